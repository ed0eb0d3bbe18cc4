// Sub-pixel patches: for each key point one load of the patch around it,
// padded with 0 outside the source and shifted by the point's fraction with
// a bilinear stage, and one store of the top-left part of the patch.
#pragma once

#include <vector>

#include "base_runner.h"

namespace npu_cv {

// The integer geometry of one key point's patch for a W x H destination.
struct subpixel_patch_t {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0; // patch corners, x1 and y1 exclusive
    float fx = 0, fy = 0;                   // fraction of the point
};
// False for a coordinate that is not finite or too large to convert.
bool subpixel_patch(const KZ_NPU_CV_Point &p, int32_t W, int32_t H, subpixel_patch_t &out);

class CropSubpixelRunner : public BaseRunner {
public:
    explicit CropSubpixelRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~CropSubpixelRunner() override = default;
    void insert_cmd(const tensor_info_t &src, KZ_NPU_CV_Point **points, const std::vector<box_t> &dst_boxes,
                    const std::vector<tensor_info_t> &dsts);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

} // namespace npu_cv
