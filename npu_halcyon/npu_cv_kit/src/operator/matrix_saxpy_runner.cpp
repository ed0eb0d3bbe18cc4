/*
 * Queues the commands for a scaled matrix sum, tile by tile: two loads from A and B into on-chip
 * memory, one multiply-add over the whole tile, and a store into C. Tiles are rounded up to an
 * even height and a width of 16, with zeros in the added part. insert_cmd only fills the command
 * generator, so it has to run before run_npu_cv_task turns the commands into machine code.
 */
#include "matrix_saxpy_runner.h"

namespace npu_cv {

namespace ni = npu_instructor;

void MatrixSaxpyRunner::insert_cmd(float alpha, const tensor_info_t &A, const tensor_info_t &B, const tensor_info_t &C)
{
    if (A.c != 1 || B.c != 1 || C.c != 1 || m_npu_mode == NPU_MODE_VNPU_2)
        NPU_CV_PARAM_ERROR();
    ni::BitType ta, tb, tc;
    if (A.bit_width == 32 && B.bit_width == 32 && C.bit_width == 32) {
        ta = tb = tc = ni::FLOAT32;
    } else if (A.bit_width == 8 && B.bit_width == 8 && (C.bit_width == 16 || C.bit_width == 8)) {
        ta = tb = ni::INT8;
        tc = C.bit_width == 16 ? ni::INT16 : ni::INT8;
    } else {
        NPU_CV_LOG("Unsupported data type of matrix.");
        NPU_CV_PARAM_ERROR();
    }
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    // Memory per element over the three tiles: 12 bytes for FLOAT32, 4 for INT8 into INT16, 3 for
    // INT8 into INT8.
    const int32_t bytes = A.bit_width / 8 + B.bit_width / 8 + C.bit_width / 8;
    for (const box_t &b :
         m_block_generator->get_blocks(res.m_ocm_size, {0, 0, A.w, A.h}, A.h, A.w, bytes, 8192, 65536, 2, 16)) {
        // A 5 x 37 block, for example, gets a 6 x 48 tile: one extra row and eleven extra columns.
        const int32_t bh2 = get_aligned_value(b.h, 2), bw16 = get_aligned_value(b.w, 16);
        const box_t t0{0, 0, bw16, bh2};
        // Starting each tile at address 0 reuses the same memory; without it the allocations would
        // pile up from block to block.
        res.m_ocm_base_addr = 0;
        const tensor_info_t at = res.alloc_ocm_tensor(bh2, bw16, 1, bw16, A.bit_width, A.color_space, 32);
        const tensor_info_t bt = res.alloc_ocm_tensor(bh2, bw16, 1, bw16, B.bit_width, B.color_space, 32);
        const tensor_info_t ct = res.alloc_ocm_tensor(bh2, bw16, 1, bw16, C.bit_width, C.color_space, 32);
        const bool pad = b.h != bh2 || b.w != bw16;
        ni::Cmd *ld = g.make_universal_load_cmd(A, b, at, t0, false);
        if (pad)
            g.insert_padding_sub_ip(ld, b.h, b.w, A.c, A.bit_width, 0, bw16 - b.w, 0, bh2 - b.h, 0);
        ld = g.make_universal_load_cmd(B, b, bt, t0, false);
        if (pad)
            g.insert_padding_sub_ip(ld, b.h, b.w, B.c, B.bit_width, 0, bw16 - b.w, 0, bh2 - b.h, 0);
        g.make_fma_arithmetic_mv_cmd_saxpy(alpha, at, t0, ta, bt, t0, tb, ct, t0, tc);
        // Only b.w x b.h elements are stored, so results from the padding do not reach C.
        g.make_universal_store_cmd(ct, {0, 0, b.w, b.h}, C, b);
    }
}

} // namespace npu_cv
