/*
 * Plans and builds a tiled product of A with the transpose of B. Both matrices store vectors of
 * length K as rows, so one row of A against one row of B gives one element of C. On-chip memory is
 * split by first giving B up to half of it and then fitting as many rows of A, with their results,
 * as the rest allows. A separate function does similar arithmetic without building commands, for
 * callers that cut A into tasks.
 */
#include "matmul_runner.h"

namespace npu_cv {

int64_t matmul_chunk_rows(int64_t S, int64_t K, int64_t N, int64_t bA, int64_t bB, int64_t bC)
{
    const int64_t Kp = (K + 15) / 16 * 16, Np = (N + 7) / 8 * 8;
    int64_t n = N;
    // When B exceeds half the memory, only as many groups of 8 rows as fit in that half are
    // counted. With S = 65536, K = 64 and 8-bit B, n = (4096 / 64) * 8 = 512 rows, exactly 32768
    // bytes. If not even one group fits, n is 0 and so is the result.
    if (Np * Kp * bB / 8 > S / 2)
        n = ((S / 16) / (Kp * bB / 8)) * 8;
    const int64_t per_row = Kp * bA / 8 + n * bC / 8;
    if (n <= 0 || per_row <= 0)
        return 0;
    // Each row of A costs its own padded bytes plus n results. Continuing with 8-bit A and 16-bit
    // C, that is 64 + 1024 = 1088 bytes, so R = 32768 / 1088 = 30.
    int64_t R = (S - Kp * n * bB / 8) / per_row;
    if (R * n >= 65536)
        R = 65535 / n;
    return R;
}

void MatMulRunner::insert_cmd(float scale, const tensor_info_t &A, const tensor_info_t &B, const tensor_info_t &C)
{
    if (A.c != 1 || B.c != 1 || C.c != 1)
        NPU_CV_PARAM_ERROR();
    npu_instructor::BitType type;
    if (A.bit_width == 8 && B.bit_width == 8 && C.bit_width == 16) {
        type = npu_instructor::INT8;
    } else if (A.bit_width == 32 && B.bit_width == 32 && C.bit_width == 32) {
        type = npu_instructor::FLOAT32;
    } else {
        NPU_CV_LOG("Unsupported data type of matrix.");
        NPU_CV_PARAM_ERROR();
    }
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const int64_t S = res.m_ocm_size;
    const int32_t K = A.w, M = A.h, N = B.h;
    const int64_t Kp = get_aligned_value(K, 16);
    int64_t nb = get_aligned_value(N, 8);
    const int64_t b_row = Kp * B.bit_width / 8;
    if (nb * b_row > S / 2)
        nb = ((S / 16) / b_row) * 8;
    int64_t R = (S - nb * b_row) / (nb * C.bit_width / 8 + A.bit_width * Kp / 8);
    if (R * nb > 65536)
        R = 65536 / nb;
    // An nb of 0 reaches this check without a division by zero, because R * nb is then 0 and the
    // cap above is skipped.
    if (R < 1 || nb < 1)
        NPU_CV_PARAM_ERROR();
    const auto a_blocks = m_block_generator->get_blocks({0, 0, K, M}, M, K, int32_t(R), K, 1, 1);
    const auto b_blocks = m_block_generator->get_blocks({0, 0, K, N}, N, K, int32_t(nb), K, 8, 1);
    const int32_t kp = int32_t(Kp);
    const npu_instructor::BitType tout = type == npu_instructor::INT8 ? npu_instructor::INT16 : type;
    for (const box_t &a : a_blocks) {
        for (const box_t &b : b_blocks) {
            const int32_t bp = get_aligned_value(b.h, 8);
            res.m_ocm_base_addr = 0;
            const tensor_info_t at = res.alloc_ocm_tensor(a.h, kp, A.c, kp, A.bit_width, A.color_space, 16);
            const tensor_info_t bt = res.alloc_ocm_tensor(bp, kp, B.c, kp, B.bit_width, B.color_space, 16);
            const tensor_info_t ct = res.alloc_ocm_tensor(a.h, bp, C.c, bp, C.bit_width, C.color_space, 16);
            npu_instructor::Cmd *la = g.make_universal_load_cmd(A, a, at, {0, 0, kp, a.h}, false);
            // Zero fill up to 16 columns, and up to 8 rows for B, adds nothing to the products.
            if (K != kp)
                g.insert_padding_sub_ip(la, a.h, a.w, A.c, A.bit_width, 0, kp - a.w, 0, 0, 0);
            npu_instructor::Cmd *lb = g.make_universal_load_cmd(B, b, bt, {0, 0, kp, bp}, false);
            if (K != kp || b.h != bp)
                g.insert_padding_sub_ip(lb, b.h, b.w, B.c, B.bit_width, 0, kp - b.w, 0, bp - b.h, 0);
            g.make_fma_matmul_mv_cmd(scale, at, {0, 0, kp, a.h}, type, bt, {0, 0, kp, bp}, type, ct, {0, 0, bp, a.h},
                                     tout);
            // Rows of B become columns of C, hence b.y as the x position. Only b.h columns are
            // stored: with 10 rows of B left, the tile is 16 wide and 6 columns are dropped.
            g.make_universal_store_cmd(ct, {0, 0, b.h, a.h}, C, {b.y, a.y, b.h, a.h});
        }
    }
}

} // namespace npu_cv
