// The warp and blend unit model (unit 2, "wb"): one warp, remap, blend,
// ydrc or sync command (or the JSON form of one) into one job record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cmd.pb.h"
#include "npu_backend/npu_base.h"
#include "npu_backend/npu_wb_config.h"

class npu_wb : public npu_base {
public:
    npu_wb(const std::string &name, int32_t eu_idx) : npu_base(name, eu_idx), cfg(), crc_wb() {}
    ~npu_wb() override = default;

    // Clears `cfg`, copies the EU index and fills the record from the
    // command; failures are exceptions of the npu_instructor family (or
    // "map::at" of a table lookup), after which `cfg` holds a partial job.
    void load(const npu_instructor::Cmd &cmd) override;
    void *getCfg() override { return &cfg; }
    void setCfg(const void *c) override;
    // Runs the warp and blend configuration checker on `cfg`
    // (AssertionError at the first broken rule).
    void checkCfg() override;
    // The text dump of `cfg`; jobs of modes 0 to 3 need the four CRCs of
    // `crc_wb` (AssertionError otherwise).
    void toFile(FILE *f, const std::string &prefix) override;

    Tarnwick::npu_wb_config_t cfg;
    // Expected CRCs of the slice, displacement, alpha and destination
    // channels of the current job; empty at construction.
    std::vector<uint32_t> crc_wb;
};
