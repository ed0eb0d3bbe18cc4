// Alpha blending: an RGBA foreground by its own alpha (AlphaBlendRunner) or
// any foreground through a GRAY mask (AlphaBlendWithMaskRunner), block by
// block, on the warp/blend unit, or with two FMA commands on the DMA unit
// in the partition that has no warp/blend unit.
#pragma once

#include <vector>

#include "base_runner.h"

namespace npu_cv {

class AlphaBlendRunner : public BaseRunner {
public:
    explicit AlphaBlendRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~AlphaBlendRunner() override = default;
    void insert_cmd(const tensor_info_t &bg, const tensor_info_t &fg, const tensor_info_t &dst, const box_t &box);
    void do_rgba_blend(const tensor_info_t &bg, const tensor_info_t &fg, const tensor_info_t &dst, const box_t &box);
    // The NV12 picture under `box` as four-channel RGB (BT.601 limited range).
    void nv12_to_rgb0(const tensor_info_t &nv12, const tensor_info_t &dst, const box_t &box);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

class AlphaBlendWithMaskRunner : public BaseRunner {
public:
    explicit AlphaBlendWithMaskRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~AlphaBlendWithMaskRunner() override = default;
    void insert_cmd(const tensor_info_t &bg, const tensor_info_t &fg, const tensor_info_t &mask,
                    const tensor_info_t &dst, const box_t &box);
    void do_blend_on_warp(const tensor_info_t &bg, const tensor_info_t &fg, const tensor_info_t &mask,
                          const tensor_info_t &dst, const box_t &box);
    void do_blend_on_teng(const tensor_info_t &bg, const tensor_info_t &fg, const tensor_info_t &mask,
                          const tensor_info_t &dst, const box_t &box);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

} // namespace npu_cv
