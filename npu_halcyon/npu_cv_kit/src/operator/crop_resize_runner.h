// Crop and crop-resize: every box one DDR-to-DDR command on the DMA unit,
// the resize done by the command's stages while the data streams.
#pragma once

#include <vector>

#include "base_runner.h"

namespace npu_cv {

// How one box is resized.
enum resize_plan_t : int32_t {
    RESIZE_BILINEAR = 0,
    RESIZE_AREA = 1,
    RESIZE_TWO_STAGE = 2,
};

// The box a resized source box takes in a dst_w x dst_h destination, and
// its ratios.
struct aligned_dst_box_t {
    box_t box;
    float w_ratio = 0;
    float h_ratio = 0;
};
aligned_dst_box_t get_aligned_dst_box(int32_t horizontal, int32_t vertical, int32_t dst_w, int32_t dst_h, int32_t sw,
                                      int32_t sh);

// The plan of ratios w_ratio, h_ratio; `with_one` puts 1 into the area
// plan's set of ratios.
resize_plan_t choose_resize_plan(float w_ratio, float h_ratio, bool with_one);
// floor(log2(src / dst)) of the integer quotient; a quotient of 0 gives the
// most negative integer.
int32_t two_stage_log2(int32_t src, int32_t dst);
// dst shifted left by the low byte of k; 0 for a shift of 32 or more.
int32_t two_stage_shift(int32_t dst, int32_t k);

class CropResizeRunner : public BaseRunner {
public:
    explicit CropResizeRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~CropResizeRunner() override = default;
    void insert_cmd(const tensor_info_t &src, const std::vector<box_t> &src_boxes,
                    const std::vector<tensor_info_t> &dsts, const std::vector<box_t> &dst_boxes, int32_t horizontal,
                    int32_t vertical, KZ_NPU_CV_Color color);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

class CropRunner : public BaseRunner {
public:
    explicit CropRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~CropRunner() override = default;
    void insert_cmd(const tensor_info_t &src, const std::vector<box_t> &boxes, const std::vector<tensor_info_t> &dsts);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

} // namespace npu_cv
