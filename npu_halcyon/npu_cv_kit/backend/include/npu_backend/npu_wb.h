// The warp and blend unit model (unit 2, "wb"). Until its loaders land every
// command is refused; the record and the base members are in place.
#pragma once

#include <cstdint>
#include <string>

#include "cmd.pb.h"
#include "npu_backend/npu_base.h"
#include "npu_backend/npu_wb_config.h"

class npu_wb : public npu_base {
public:
    npu_wb(const std::string &name, int32_t eu_idx) : npu_base(name, eu_idx), cfg() {}
    ~npu_wb() override = default;

    void load(const npu_instructor::Cmd &cmd) override;
    void *getCfg() override { return &cfg; }
    void setCfg(const void *c) override;
    void checkCfg() override {}

    Tarnwick::npu_wb_config_t cfg;
};
