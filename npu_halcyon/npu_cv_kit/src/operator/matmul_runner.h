// Matrix products on the DMA unit's FMA stage: C = scale x A x B^T, A and B
// cut into tiles that fill the on-chip memory (B at most half of it), one
// load-load-multiply-store group per pair of tiles.
#pragma once

#include "base_runner.h"

namespace npu_cv {

// Rows of A per task of a product of A (M x K) by B (N x K) into C with
// bit widths bA, bB and bC in `ocm` bytes of on-chip memory: B takes at most
// half of it, a task at most 65535 products of rows. 0 or less: the
// matrices cannot be handled.
int64_t matmul_chunk_rows(int64_t ocm, int64_t K, int64_t N, int64_t bA, int64_t bB, int64_t bC);

class MatMulRunner : public BaseRunner {
public:
    explicit MatMulRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~MatMulRunner() override = default;
    // A (M x K), B (N x K), C (M x N): 8-bit A and B into a 16-bit C, or
    // FLOAT32 throughout.
    void insert_cmd(float scale, const tensor_info_t &A, const tensor_info_t &B, const tensor_info_t &C);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

} // namespace npu_cv
