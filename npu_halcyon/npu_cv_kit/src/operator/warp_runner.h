// The perspective warp on the warp/blend unit: per piece a load of the
// source region, a WARP and a store of the destination tile.
#pragma once

#include "base_runner.h"

namespace npu_cv {

// The source box (clamped to the source, at least 4 x 4) that the
// destination box `box` needs under the destination-to-source matrix `mat`.
// Sources narrower or lower than 4 pixels are an internal error.
box_t block_warp(int src_h, int src_w, box_t &box, const float *mat);

class WarpRunner : public BaseRunner {
public:
    explicit WarpRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~WarpRunner() override = default;
    void insert_cmd(const tensor_info_t &src, const tensor_info_t &dst, const float *mat, const box_t &dst_box,
                    const box_t &src_box, INTERP_TYPE interp, int32_t const_value);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

} // namespace npu_cv
