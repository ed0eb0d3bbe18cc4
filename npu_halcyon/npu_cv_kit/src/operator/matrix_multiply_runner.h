// The element-wise product dst = src0 x src1 / 128 of a 16-bit and a UINT8
// matrix: on the DMA unit's FMA stage in the first partition, on the warp
// and blend unit (a blend whose mask is src1) otherwise.
#pragma once

#include "base_runner.h"

namespace npu_cv {

class MatrixMultiplyRunner : public BaseRunner {
public:
    explicit MatrixMultiplyRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~MatrixMultiplyRunner() override = default;
    void insert_cmd(const tensor_info_t &src0, const tensor_info_t &src1, const tensor_info_t &dst, bool src0_signed,
                    bool dst_signed);
    void do_multiply_on_teng(const tensor_info_t &src0, const tensor_info_t &src1, const tensor_info_t &dst,
                             bool src0_signed, bool dst_signed);
    void do_multiply_on_warp(const tensor_info_t &src0, const tensor_info_t &src1, const tensor_info_t &dst,
                             bool src0_signed, bool dst_signed);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

} // namespace npu_cv
