// The convolution unit model (units 0 and 1, "conv"). Until its loaders land
// every command is refused; the record and the base members are in place.
#pragma once

#include <cstdint>
#include <string>

#include "cmd.pb.h"
#include "npu_backend/npu_base.h"
#include "npu_backend/potato_cfg.h"

class npu_conv : public npu_base {
public:
    npu_conv(const std::string &name, int32_t eu_idx) : npu_base(name, eu_idx), cfg() {}
    ~npu_conv() override = default;

    void load(const npu_instructor::Cmd &cmd) override;
    void *getCfg() override { return &cfg; }
    void setCfg(const void *c) override;
    void checkCfg() override {}

    Tarnwick::potato_cfg_t cfg;
};
