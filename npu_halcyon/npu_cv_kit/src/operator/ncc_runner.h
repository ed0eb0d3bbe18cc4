// One block of the normalised cross-correlation of two 8-bit images: the
// sums of a x b, a^2 and b^2 over the block into a 3 x 1 FLOAT32 matrix.
#pragma once

#include "base_runner.h"

namespace npu_cv {

class NCCRunner : public BaseRunner {
public:
    explicit NCCRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~NCCRunner() override = default;
    void insert_cmd(const tensor_info_t &src0, box_t src0_box, KZ_NPU_CV_DataType src0_type, const tensor_info_t &src1,
                    box_t src1_box, KZ_NPU_CV_DataType src1_type, const tensor_info_t &sums,
                    KZ_NPU_CV_DataType sums_type);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

} // namespace npu_cv
