// A pipe of the simulated sensor and ISP (the algorithm tests' pipe) whose
// black level, defect pixel and tone-mapping modules a case drives one call
// at a time, with their block-driver calls kept by the spy.
#pragma once

#include <stdlib.h>

#include <memory>

#include "../alg/alg_fixture.h"
#include "drv_spy.h"
#include "kz_isp_drv_blc_dpc.h"
#include "kz_isp_drv_rltm.h"

namespace bayertest {

struct CtxFree {
    void operator()(IspFwModCtx *c) const { free(c); }
};

class Bayer : public isptest::AlgPipe {
protected:
    void SetUp() override {
        AlgPipe::SetUp();
        KZ_SYS_GetUsage(&before);
        ctx.reset(static_cast<IspFwModCtx *>(calloc(1, sizeof(IspFwModCtx))));
        arg = {0, ctx.get(), stat.get(), nullptr, drv};
        spy::clear();
        result = IspAlgResultArea{};
        for (uint32_t k = 0; k < 4; ++k) {
            result.tAe.nAgain[k] = 1024;
            result.tAe.nDgain[k] = 1024;
            result.tAe.nIntTime[k] = 29999;
            result.tAe.nTotalGain[k] = 1024;
        }
        result.tAe.nIspGain = 1024;
        result.tAe.nHcgLcgMode = 1;
        result.tAe.nLux = 51200;
        result.tAwb.nRGain = result.tAwb.nBGain = 256;
    }
    void TearDown() override {
        spy::clear();
        ctx.reset();
        AlgPipe::TearDown();
    }
    // The contiguous memory the modules hold beyond what SetUp left.
    uint32_t heldBlocks() {
        KZ_SYS_USAGE_T u{};
        KZ_SYS_GetUsage(&u);
        return u.u32MemBlocks - before.u32MemBlocks;
    }

    KZ_SYS_USAGE_T before{};
    std::unique_ptr<IspFwModCtx, CtxFree> ctx;
    IspModArg arg{};
};

} // namespace bayertest
