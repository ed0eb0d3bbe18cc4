// Dst = A + B and Dst = A - B on 8-bit matrices by a convolution unit: A
// passes an identity kernel on sixteen lanes, B (negated by a colour-matrix
// stage for the subtraction) enters as the added input, and the store's
// stages fold the 16-bit sums back into 8 bits.
#pragma once

#include "base_runner.h"

namespace npu_cv {

class ConvArithRunner : public BaseRunner {
public:
    explicit ConvArithRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~ConvArithRunner() override = default;
    // op 0 adds, 1 subtracts.
    void insert_cmd(const tensor_info_t &kernel, const tensor_info_t &A, const tensor_info_t &B,
                    const tensor_info_t &dst, int32_t op, KZ_NPU_CV_DataType dst_type);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

} // namespace npu_cv
