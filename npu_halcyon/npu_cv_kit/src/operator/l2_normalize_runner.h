// L2 normalisation on the DMA unit's FMA stage, in two tasks: the sums of
// squares of the blocks (one per block), then the division by the norm the
// CPU took from them.
#pragma once

#include "base_runner.h"

namespace npu_cv {

class L2NormalizeRunner : public BaseRunner {
public:
    explicit L2NormalizeRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~L2NormalizeRunner() override = default;
    // Sum of squares of block i into element i of sums; the block count.
    int insert_cmd(const tensor_info_t &src, const tensor_info_t &sums);
    // dst = src / norm.
    void insert_cmd(float norm, const tensor_info_t &src, const tensor_info_t &dst);
    int do_l2_normalize_on_teng(const tensor_info_t &src, const tensor_info_t &sums);
    void do_l2_normalize_on_teng_v2(float norm, const tensor_info_t &src, const tensor_info_t &dst);
    // The blocks of the first task, for a source of h x w.
    std::vector<box_t> sum_blocks(int32_t h, int32_t w) const;
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

} // namespace npu_cv
