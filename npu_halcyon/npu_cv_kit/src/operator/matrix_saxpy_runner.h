// C = alpha x A + B, block by block, by the FMA stage of the DMA unit.
#pragma once

#include "base_runner.h"

namespace npu_cv {

class MatrixSaxpyRunner : public BaseRunner {
public:
    explicit MatrixSaxpyRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~MatrixSaxpyRunner() override = default;
    void insert_cmd(float alpha, const tensor_info_t &A, const tensor_info_t &B, const tensor_info_t &C);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

} // namespace npu_cv
