// The convolution unit model (units 0 and 1, "conv"): one fetch, conv or
// sync command into one convolution job record. A fetch also configures
// every later convolution on the same unit, which repeats its weight and
// bias-table reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cmd.pb.h"
#include "npu_backend/npu_base.h"
#include "npu_backend/potato_cfg.h"

class npu_conv : public npu_base {
public:
    npu_conv(const std::string &name, int32_t eu_idx) : npu_base(name, eu_idx), cfg() {}
    ~npu_conv() override = default;

    // Rebuilds `cfg` from one command; failures are exceptions of the
    // npu_instructor family (or "map::at" of the shuffle table), after which
    // `cfg` holds a partial job and `last_fetch` is unchanged.
    void load(const npu_instructor::Cmd &cmd) override;
    void *getCfg() override { return &cfg; }
    void setCfg(const void *c) override;
    // The convolution unit has no configuration checker.
    void checkCfg() override {}
    // The text dump of `cfg`; a fetch needs two words in `crc_fetch`, a
    // convolution nine in `crc_conv` (AssertionError otherwise).
    void toFile(FILE *f, const std::string &prefix) override;

    // The most recent fetch loaded on this unit (none at construction).
    std::unique_ptr<npu_instructor::FetchCmd> last_fetch;
    // Golden CRCs of a convolution (eight read channels, then the output)
    // and of a fetch (weights, then bias table); empty at construction.
    std::vector<uint32_t> crc_conv;
    std::vector<uint32_t> crc_fetch;
    Tarnwick::potato_cfg_t cfg;
};
