/*
 * Builds the two halves of an L2 normalisation of a one-channel 32-bit matrix. The first reduces
 * each block to one sum of squares; the caller adds these up, takes the root and passes the norm
 * to the second, which scales the matrix block by block. The norm is a plain argument fixed when
 * the commands are built, so the first half must have run before the second can be generated.
 */
#include "l2_normalize_runner.h"

namespace npu_cv {

namespace ni = npu_instructor;

// The format checks live in the two insert_cmd overloads only; calling the do_ methods directly
// bypasses them.
int L2NormalizeRunner::insert_cmd(const tensor_info_t &src, const tensor_info_t &sums)
{
    if (src.bit_width != 32 || sums.bit_width != 32 || src.c != 1 || sums.c != 1)
        NPU_CV_PARAM_ERROR();
    return do_l2_normalize_on_teng(src, sums);
}

void L2NormalizeRunner::insert_cmd(float norm, const tensor_info_t &src, const tensor_info_t &dst)
{
    if (src.bit_width != 32 || dst.bit_width != 32 || src.c != 1 || dst.c != 1)
        NPU_CV_PARAM_ERROR();
    do_l2_normalize_on_teng_v2(norm, src, dst);
}

// The command builder takes its blocks from here too, so a caller can size the sums tensor in
// advance and get the same count and order.
std::vector<box_t> L2NormalizeRunner::sum_blocks(int32_t h, int32_t w) const
{
    return m_block_generator->get_blocks(m_cmds_generator->m_resource->m_ocm_size, {0, 0, w, h}, h, w, 9, 8192, 1, 1);
}

int L2NormalizeRunner::do_l2_normalize_on_teng(const tensor_info_t &src, const tensor_info_t &sums)
{
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const auto blocks = sum_blocks(src.h, src.w);
    int i = 0;
    for (const box_t &b : blocks) {
        const int32_t bh2 = get_aligned_value(b.h, 2), bw16 = get_aligned_value(b.w, 16);
        res.m_ocm_base_addr = 0;
        const tensor_info_t s = res.alloc_ocm_tensor(bh2, bw16, src.c, bw16, src.bit_width, src.color_space, 16);
        const tensor_info_t one = res.alloc_ocm_tensor(1, 1, 1, 1, sums.bit_width, sums.color_space, 16);
        ni::Cmd *ld = g.make_universal_load_cmd(src, b, s, {0, 0, bw16, bh2}, false);
        // Only blocks that were rounded up need filling. The fill is zero, which adds nothing to a
        // sum of squares, so a block 30 wide and 5 high gives the same sum as its 32 by 6 tile.
        if (bh2 != b.h || bw16 != b.w)
            g.insert_padding_sub_ip(ld, b.h, b.w, src.c, src.bit_width, 0, bw16 - b.w, 0, bh2 - b.h, 0);
        g.make_fma_arithmetic_cmd_v4(s, {0, 0, bw16, bh2}, ni::FLOAT32, one, {0, 0, 1, 1}, ni::FLOAT32, false);
        // Sums are laid out row by row, so sums may be a single row or a rectangle, provided it
        // holds all the blocks.
        g.make_universal_store_cmd(one, {0, 0, 1, 1}, sums, {i % sums.w, i / sums.w, 1, 1});
        ++i;
    }
    return i;
}

// Source and result tiles have the same shape, and each block returns to the position it was read
// from. The block split differs from that of the sums, which is harmless because the norm covers
// the whole matrix.
void L2NormalizeRunner::do_l2_normalize_on_teng_v2(float norm, const tensor_info_t &src, const tensor_info_t &dst)
{
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    // One FMA command writes at most 65536 results: blocks hold no more.
    const auto blocks =
        m_block_generator->get_blocks(res.m_ocm_size, {0, 0, src.w, src.h}, src.h, src.w, 9, 8192, 65536, 2, 16);
    for (const box_t &b : blocks) {
        const box_t t{0, 0, b.w, b.h};
        res.m_ocm_base_addr = 0;
        const tensor_info_t s = res.alloc_ocm_tensor(b.h, b.w, src.c, b.w, src.bit_width, src.color_space, 16);
        const tensor_info_t d = res.alloc_ocm_tensor(b.h, b.w, dst.c, b.w, dst.bit_width, dst.color_space, 32);
        g.make_universal_load_cmd(src, b, s, t, false);
        ni::Cmd *f = g.make_fma_arithmetic_cmd_v5(norm, s, t, d, t, false);
        // The maker leaves the count open, which the unit reads as one word.
        f->mutable_mv()->mutable_dma_stream()->mutable_sub_ips(0)->mutable_fma()->mutable_res_info()->set_data_num(b.w *
                                                                                                                   b.h);
        g.make_universal_store_cmd(d, t, dst, b);
    }
}

} // namespace npu_cv
