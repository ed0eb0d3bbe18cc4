/*
 * Filters a one-channel matrix with a convolution, one on-chip block at a time. The source is
 * widened from one byte per pixel to four in two steps, on the load and on a move, then convolved
 * with the weights, and part of each wide result is stored. Blocks overlap their left and upper
 * neighbours and overwrite the edge outputs those computed without a full neighbourhood, so strips
 * and rows must be stored in ascending order.
 */
#include "laplacian_runner.h"

namespace npu_cv {

void LaplacianRunner::insert_cmd(const tensor_info_t &src, const tensor_info_t &kernel, const tensor_info_t &dst,
                                 bool dst_signed)
{
    if (src.c != 1 || kernel.c != 1 || dst.c != 1)
        NPU_CV_PARAM_ERROR();
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const int32_t kernel_bytes = kernel.total_bytes();
    const auto strips = m_block_generator->get_sequence_blocks(res.m_ocm_size - kernel_bytes, {0, 0, src.w, src.h},
                                                               src.h, src.w, 14, 4096, 2048, 2, 16);
    for (size_t s = 0; s < strips.size(); ++s) {
        for (size_t i = 0; i < strips[s].size(); ++i) {
            const box_t &blk = strips[s][i];
            box_t a = blk, b = blk;
            // a is the area read and b the area written. For a block at x = 2048 the read starts
            // at 2032 and the write at 2040, so the outputs between there and 2048 replace the
            // previous strip's last 8 columns. Rows work alike: at y = 100 the read starts at 98
            // and the write at 99.
            if (s > 0) {
                a.x -= 16;
                a.w += 16;
                b.x -= 8;
                b.w += 8;
            }
            if (i > 0) {
                a.y -= 2;
                a.h += 2;
                b.y -= 1;
                b.h += 1;
            }
            // Position of b inside the output tile, whose origin is that of a: 2040 - 2032 = 8
            // columns and 99 - 98 = 1 row.
            const box_t d{s > 0 ? 8 : 0, i > 0 ? 1 : 0, b.w, b.h};
            const box_t b0{0, 0, a.w, a.h};
            const box_t kbox{0, 0, kernel.w, 1};

            res.m_ocm_base_addr = 0;
            const tensor_info_t ktile = res.alloc_ocm_tensor(1, kernel.w, 1, kernel.w, 8, COLOR_SPACE_GRAY, 32);
            if (res.m_ocm_base_addr >= res.m_ocm_size)
                NPU_CV_PARAM_ERROR();
            const tensor_info_t out =
                res.alloc_ocm_tensor(a.h, a.w, 4 * dst.c, a.w, dst.bit_width, dst.color_space, 32);
            // Shares the memory of the output tile to save space. Its content must therefore have
            // moved on to in32 before the convolution starts writing.
            const tensor_info_t in16 =
                res.reuse_ocm_tensor(out, a.h, a.w, 2 * src.c, a.w, src.bit_width, src.color_space, 32);
            const tensor_info_t in32 =
                res.alloc_ocm_tensor(a.h, a.w, 4 * src.c, a.w, src.bit_width, src.color_space, 32);

            g.make_universal_load_cmd(kernel, kbox, ktile, kbox, false);
            g.insert_pack_sub_ip(g.make_universal_load_cmd(src, a, in16, b0, false), npu_instructor::MSB, 8);
            npu_instructor::Cmd *mv = g.make_universal_move_cmd(in16, b0, in32, b0);
            g.insert_pack_sub_ip(mv, npu_instructor::MSB, 8);
            g.universal_sync_cmd(mv, true);
            g.make_universal_fetch_cmd(ktile, kbox, 4, 4, 8, 8, 23);
            npu_instructor::Cmd *conv =
                g.make_universal_conv_cmd(in32, b0, out, b0, 1, 1, 8, 1, out.bit_width, 4, a.h, a.w, 23, dst_signed,
                                          true, true, true, true, false, false, false, 1, 1, 1, 1, 1, 0, 0);
            g.universal_sync_cmd(conv, false);
            g.insert_extract_sub_ip(g.make_universal_store_cmd(out, d, dst, b), 8, 2, 0);
        }
    }
}

} // namespace npu_cv
