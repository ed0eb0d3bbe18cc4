/*
 * Reduces each row of a matrix to one value, block by block: load, pad to an even height and a
 * width of 16, run the statistics stage, store one column. The padding must not change a row's
 * result, which stats_padding_value and repeat_first_columns see to between them. Commands run on
 * the generator the runner owns, and the tile memory is reused by each block.
 */
#include "matrix_stats_runner.h"

#include <algorithm>

namespace npu_cv {

namespace ni = npu_instructor;

void repeat_first_columns(CmdsGenerator &g, const tensor_info_t &tile, int32_t w, int32_t w_padded, int32_t h)
{
    // With w = 5 and w_padded = 16 the moves are 5 columns to x = 5, 5 to x = 10 and 1 to x = 15.
    // Source and target do not overlap because n is at most w and x starts at w. w must be
    // positive, or x would not advance.
    for (int32_t x = w; x < w_padded;) {
        const int32_t n = std::min(w, w_padded - x);
        g.make_universal_move_cmd(tile, {0, 0, n, h}, tile, {x, 0, n, h});
        x += n;
    }
}

int32_t stats_padding_value(ni::Stats_StatsMethod method, KZ_NPU_CV_DataType type)
{
    // For an extreme the value is the type's other end, so it loses against real data: 255 for a
    // UINT8 minimum, 0x80 (-128) for an INT8 maximum. Other methods get 0, which adds nothing to a
    // sum.
    const bool low = method == ni::Stats::MIN || method == ni::Stats::ARGMIN;
    const bool high = method == ni::Stats::MAX || method == ni::Stats::ARGMAX;
    if (!low && !high)
        return 0;
    switch (type) {
    case KZ_NPU_CV_DT_UINT8: return low ? 255 : 0;
    case KZ_NPU_CV_DT_INT8: return low ? 127 : 0x80;
    case KZ_NPU_CV_DT_UINT16: return low ? 0xffff : 0;
    case KZ_NPU_CV_DT_INT16: return low ? 0x7fff : 0x8000;
    default: return 0;
    }
}

void MatrixStatsRunner::insert_cmd(const tensor_info_t &src, KZ_NPU_CV_DataType src_type, const tensor_info_t &dst,
                                   KZ_NPU_CV_DataType dst_type, ni::Stats_StatsMethod method)
{
    if (src.c != 1 || dst.c != 1 || m_npu_mode == NPU_MODE_VNPU_2)
        NPU_CV_PARAM_ERROR();
    const ni::BitType ts = get_bit_type(src_type), td = get_bit_type(dst_type);
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    int32_t E = 65536;
    if (src.w % 16 != 0)
        E = relimit_data_num_for_padding(65536, src.h, src.w, 2, 16);
    const auto blocks =
        m_block_generator->get_blocks(res.m_ocm_size, {0, 0, src.w, src.h}, src.h, src.w, 5, 8192, E, 1, 1);
    const int32_t pad_value = stats_padding_value(method, src_type);
    for (const box_t &b : blocks) {
        const int32_t bh2 = get_aligned_value(b.h, 2), bw16 = get_aligned_value(b.w, 16);
        res.m_ocm_base_addr = 0;
        const tensor_info_t s = res.alloc_ocm_tensor(bh2, bw16, 1, bw16, src.bit_width, src.color_space, 16);
        const tensor_info_t d = res.alloc_ocm_tensor(bh2, 1, 1, 1, dst.bit_width, dst.color_space, 16);
        ni::Cmd *ld = g.make_universal_load_cmd(src, b, s, {0, 0, bw16, bh2}, false);
        if (b.w != bw16 || b.h != bh2) {
            g.insert_padding_sub_ip(ld, b.h, b.w, src.c, src.bit_width, 0, bw16 - b.w, 0, bh2 - b.h, pad_value);
            // Positions matter as well as values here, so the added columns take values the row
            // already has. SUM must keep its zeros, since repeated columns would be counted twice.
            if (b.w != bw16 && method != ni::Stats::SUM)
                repeat_first_columns(g, s, b.w, bw16, b.h);
        }
        g.make_fma_stats_mv_cmd(method, s, {0, 0, bw16, bh2}, ts, d, {0, 0, 1, bh2}, td);
        // The target row is b.y and partial results are not merged, so one block has to hold
        // complete rows. The padded row is left out.
        g.make_universal_store_cmd(d, {0, 0, 1, b.h}, dst, {0, b.y, 1, b.h});
    }
}

} // namespace npu_cv
