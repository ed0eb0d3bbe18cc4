// A pipe of the simulated sensor and ISP (the algorithm tests' pipe, 192 x
// 96, the default partition grid) whose colour space, gamma, scaler and
// dynamic range compression modules a case drives one call at a time, with
// their driver and device calls kept by the spy.
#pragma once

#include <stdlib.h>

#include <memory>

#include "../alg/alg_fixture.h"
#include "kz_isp_alg_yuv_mods.h"
#include "yuv_spy.h"

namespace yuvtest {

struct CtxFree {
    void operator()(IspFwModCtx *c) const { free(c); }
};

class Yuv : public isptest::AlgPipe {
protected:
    void SetUp() override {
        AlgPipe::SetUp();
        ctx.reset(static_cast<IspFwModCtx *>(calloc(1, sizeof(IspFwModCtx))));
        arg = {0, ctx.get(), stat.get(), nullptr, drv};
        yspy::clear();
        yspy::tapLog(true);
        isp_mod_yuv_scl_testing_reset();
        result = IspAlgResultArea{};
        for (uint32_t k = 0; k < 4; ++k)
            result.tAe.nTotalGain[k] = 1024;
        result.tAe.nLux = 51200;
    }
    void TearDown() override {
        for (uint8_t p = 0; p < 8; ++p) {
            IspModArg a{p, nullptr, nullptr, nullptr, nullptr};
            isp_mod_ydrc_idrc_deinit(&a);
        }
        isp_mod_yuv_scl_testing_reset();
        yspy::clear();
        yspy::tapLog(false);
        if (drv)
            kz_gamma_config_deinit(drv, 0);
        ctx.reset();
        AlgPipe::TearDown();
    }

    std::unique_ptr<IspFwModCtx, CtxFree> ctx;
    IspModArg arg{};
};

} // namespace yuvtest
