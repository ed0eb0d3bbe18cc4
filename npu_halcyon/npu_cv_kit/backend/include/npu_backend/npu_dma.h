// The DMA unit models: unit 4 ("dma") and unit 3 (`EU_TENG`, "teng", the
// unit with frame-buffer compression).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "cmd.pb.h"
#include "npu_backend/npu_base.h"
#include "npu_backend/teng_job_cfg.h"

constexpr int32_t EU_TENG = 3;

class npu_dma : public npu_base {
public:
    npu_dma(const std::string &name, int32_t eu_idx) : npu_base(name, eu_idx), cfg() {}
    ~npu_dma() override = default;

    // Rebuilds `cfg` from one command; failures are exceptions of the
    // npu_instructor family (or "map::at" of a table lookup), after which
    // `cfg` holds a partial job.
    void load(const npu_instructor::Cmd &cmd) override;
    void *getCfg() override { return &cfg; }
    void setCfg(const void *c) override;
    // Runs the DMA configuration checker on a DMA job's stream record
    // (AssertionError at the first broken rule); a wait job is not checked.
    void checkCfg() override;
    // The job's text form (print_dma_cfg) under the prefix.
    void toFile(FILE *f, const std::string &prefix) override;

    Tarnwick::teng_job_cfg_t cfg;
};

class npu_teng : public npu_dma {
public:
    npu_teng(const std::string &name, int32_t eu_idx) : npu_dma(name, eu_idx) {}
    ~npu_teng() override = default;
};
