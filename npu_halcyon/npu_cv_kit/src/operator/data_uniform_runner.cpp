/*
 * Queues float arithmetic and statistics for tensors too large for one command: each method cuts
 * the source into blocks, loads a block into OCM, runs the FMA stage on it and stores the result.
 * The statistics methods leave partial results in the destination, one per block, and return their
 * number, while insert_cmd_stats_v2 also merges its partials into one value per row. Softmax and
 * the curve variant of the arithmetic evaluate the exponential through a 16-bit lookup curve. The
 * methods only add commands; compiling and running them is a separate step.
 */
#include "data_uniform_runner.h"

#include <cmath>
#include <mutex>

#include "drc_runner.h"
#include "matrix_stats_runner.h"

namespace npu_cv {

namespace ni = npu_instructor;

namespace {

std::once_flag g_exp_once;
npu_drc_param_t *g_exp_curve = nullptr;

float exp_f(float x) { return std::exp(x); }

// The channels of OCM tiles and the block width limit of a source.
void channels(const tensor_info_t &src, int32_t &cc, int32_t &limit)
{
    cc = src.c;
    limit = 8192 / src.c;
    if (src.c == 3) {
        // Three-channel data takes four channels in OCM, so the width limit is 8192 / 4 = 2048 and
        // not 8192 / 3.
        cc = 4;
        limit = 2048;
    }
}

} // namespace

npu_drc_param_t &exp_curve()
{
    std::call_once(g_exp_once, [] {
        // Covers inputs from -60 to 0 only. Callers have to bring their values into that range
        // first, as softmax does by subtracting the row maximum.
        g_exp_curve = new npu_drc_param_t(
            generate_drc_params(-60.0f, 0.0f, exp_f, 1.0f, 0.0f, 1.0f, 0.0f, STATS_NONE, true, false, 0));
    });
    return *g_exp_curve;
}

void DataUniformRunner::insert_cmd(tensor_info_t &src, float k, float b, tensor_info_t &dst)
{
    int32_t cc, limit;
    channels(src, cc, limit);
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    // 8 bytes a pixel are the two float tiles a and o of a single-channel source; 65536 bounds the
    // elements of one FMA command.
    const auto blocks =
        m_block_generator->get_blocks(res.m_ocm_size, {0, 0, src.w, src.h}, src.h, src.w, 8, limit, 65536, 1, 16);
    for (const box_t &blk : blocks) {
        const box_t t{0, 0, blk.w, blk.h};
        res.m_ocm_base_addr = 0;
        const tensor_info_t a = res.alloc_ocm_tensor(blk.h, blk.w, cc, blk.w, src.bit_width, src.color_space, 16);
        const tensor_info_t o = res.alloc_ocm_tensor(blk.h, blk.w, cc, blk.w, dst.bit_width, dst.color_space, 16);
        g.make_universal_load_cmd(src, blk, a, t, false);
        g.make_fma_arithmetic_cmd_affine(a, t, ni::FLOAT32, o, t, ni::FLOAT32, k, b);
        g.make_universal_store_cmd(o, t, dst, blk);
    }
}

// The block list used by insert_cmd_stats, whose return value is therefore the size of this list.
// The budget is lowered beforehand because tiles are later rounded up to an even height and a
// width that is a multiple of 16.
std::vector<box_t> DataUniformRunner::stats_blocks(const tensor_info_t &src) const
{
    int32_t cc, limit;
    channels(src, cc, limit);
    const int32_t budget =
        relimit_ocm_size_for_padding(m_cmds_generator->m_resource->m_ocm_size - 1, src.h, src.w, cc, 2, 16);
    return m_block_generator->get_blocks(budget, {0, 0, src.w, src.h}, src.h, src.w, cc, limit, 1, 1);
}

int DataUniformRunner::insert_cmd_stats(tensor_info_t &src, KZ_NPU_CV_DataType src_type, tensor_info_t &dst,
                                        KZ_NPU_CV_DataType dst_type, int kind)
{
    int32_t cc, limit;
    channels(src, cc, limit);
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const auto blocks = stats_blocks(src);
    int i = 0;
    for (const box_t &blk : blocks) {
        const int32_t H = get_aligned_value(blk.h, 2), W = get_aligned_value(blk.w, 16);
        res.m_ocm_base_addr = 0;
        const tensor_info_t a = res.alloc_ocm_tensor(H, W, cc, W, src.bit_width, src.color_space, 16);
        const tensor_info_t o = res.alloc_ocm_tensor(1, 1, 1, 1, dst.bit_width, src.color_space, 16);
        ni::Cmd *ld = g.make_universal_load_cmd(src, blk, a, {0, 0, W, H}, false);
        if (W != blk.w || H != blk.h)
            g.insert_padding_sub_ip(ld, blk.h, blk.w, src.c, src.bit_width, 0, W - blk.w, 0, H - blk.h, 0);
        g.make_fma_stats(a, {0, 0, W, H}, get_bit_type(src_type), o, {0, 0, 1, 1}, get_bit_type(dst_type), kind, 1.0f);
        // Partial results fill the destination row by row: with dst.w = 4, block 6 lands at x = 2,
        // y = 1. The destination needs room for as many values as there are blocks.
        g.make_universal_store_cmd(o, {0, 0, 1, 1}, dst, {i % dst.w, i / dst.w, 1, 1});
        ++i;
    }
    return i;
}

// The block list of insert_cmd_affine_square_stats. It limits the number of elements as well as
// the memory, both reduced to leave room for rounding up.
std::vector<box_t> DataUniformRunner::affine_square_blocks(const tensor_info_t &src) const
{
    int32_t cc, limit;
    channels(src, cc, limit);
    const int32_t budget =
        relimit_ocm_size_for_padding(m_cmds_generator->m_resource->m_ocm_size - 1, src.h, src.w, 2, 2, 16);
    const int32_t num = relimit_data_num_for_padding(65536, src.h, src.w, 2, 16);
    return m_block_generator->get_blocks(budget, {0, 0, src.w, src.h}, src.h, src.w, 2, limit, num, 1, 1);
}

int DataUniformRunner::insert_cmd_affine_square_stats(tensor_info_t &src, KZ_NPU_CV_DataType src_type, float k, float b,
                                                      tensor_info_t &dst, KZ_NPU_CV_DataType dst_type)
{
    int32_t cc, limit;
    channels(src, cc, limit);
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const auto blocks = affine_square_blocks(src);
    int i = 0;
    for (const box_t &blk : blocks) {
        const int32_t H = get_aligned_value(blk.h, 2), W = get_aligned_value(blk.w, 16);
        const box_t whole{0, 0, W, H};
        res.m_ocm_base_addr = 0;
        const tensor_info_t a = res.alloc_ocm_tensor(H, W, cc, W, src.bit_width, src.color_space, 16);
        const tensor_info_t t = res.alloc_ocm_tensor(H, W, cc, W, 32, src.color_space, 16);
        const tensor_info_t o = res.alloc_ocm_tensor(1, 1, 1, 1, dst.bit_width, dst.color_space, 16);
        ni::Cmd *ld = g.make_universal_load_cmd(src, blk, a, whole, false);
        const bool padded = W != blk.w || H != blk.h;
        if (padded)
            g.insert_padding_sub_ip(ld, blk.h, blk.w, src.c, src.bit_width, 0, W - blk.w, 0, H - blk.h, 0);
        g.make_fma_arithmetic_cmd_affine_square(a, whole, get_bit_type(src_type), k, b, t, whole, ni::FLOAT32);
        if (padded) {
            // The added positions square to (b / k)^2: back to 0.
            ni::Cmd *mv = g.make_universal_move_cmd(t, {0, 0, blk.w, blk.h}, t, whole);
            // Copies the real part onto itself and writes 0 around it, so the added positions
            // contribute nothing to the sum taken next.
            g.insert_padding_sub_ip(mv, blk.h, blk.w, cc, 32, 0, W - blk.w, 0, H - blk.h, 0);
        }
        g.make_fma_stats(t, whole, ni::FLOAT32, o, {0, 0, 1, 1}, get_bit_type(dst_type), STATS_SUM, 1.0f);
        // The partial sums lie side by side in row 0, so dst must be at least as wide as the
        // number of blocks.
        g.make_universal_store_cmd(o, {0, 0, 1, 1}, dst, {i, 0, 1, 1});
        ++i;
    }
    return i;
}

// Reduces each row to one value in two passes: first within each block, into one column of q per
// block column, then across those columns. `kind` is applied to its own partial results, so it has
// to be a statistic that allows this, such as a maximum or a sum. Returns the number of block
// columns.
int DataUniformRunner::insert_cmd_stats_v2(tensor_info_t &src, tensor_info_t &dst, int kind)
{
    if (src.h != dst.h)
        throw NpuCvError("src_tensor.h == dst_tensor.h");
    int32_t cc, limit;
    channels(src, cc, limit);
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    // 388 bytes a row are set aside for one channel: 96 floats in q and one in r, 97 * 4.
    const auto blocks =
        m_block_generator->get_blocks(res.m_ocm_size - 388 * dst.h, {0, 0, src.w, src.h}, src.h, src.w, 4, limit, 1, 1);
    // Done once, before the loop, because q has to survive all blocks. The loop frees a and f
    // itself instead of resetting the base address.
    res.m_ocm_base_addr = 0;
    const tensor_info_t q = res.alloc_ocm_tensor(dst.h, 96, cc, 96, dst.bit_width, dst.color_space, 16);
    int32_t n = 0, last_x = blocks.empty() ? 0 : blocks.front().x;
    for (const box_t &blk : blocks) {
        // A larger x starts a new column of q. This relies on the blocks coming column by column,
        // top to bottom within a column. q has room for 96 such columns.
        if (blk.x > last_x) {
            ++n;
            last_x = blk.x;
        }
        const int32_t H = get_aligned_value(blk.h, 2), W = get_aligned_value(blk.w, 16);
        const tensor_info_t a = res.alloc_ocm_tensor(H, W, cc, W, src.bit_width, src.color_space, 16);
        const tensor_info_t f = res.alloc_ocm_tensor(H, 1, cc, 1, src.bit_width, src.color_space, 16);
        ni::Cmd *ld = g.make_universal_load_cmd(src, blk, a, {0, 0, W, H}, false);
        if (W != blk.w || H != blk.h)
            g.insert_padding_sub_ip(ld, blk.h, blk.w, src.c, src.bit_width, 0, W - blk.w, 0, H - blk.h, 0);
        g.make_fma_stats_line(a, {0, 0, W, H}, ni::FLOAT32, f, {0, 0, 1, H}, ni::FLOAT32, kind);
        g.make_universal_move_cmd(f, {0, 0, 1, H}, q, {n, blk.y, 1, H});
        res.free_ocm_tensor(f);
        res.free_ocm_tensor(a);
    }
    // With a single block column the partial results already are the row results, and the second
    // pass is skipped.
    if (n == 0) {
        g.make_universal_store_cmd(q, {0, 0, 1, dst.h}, dst, {0, 0, 1, dst.h});
        return 1;
    }
    const tensor_info_t r = res.alloc_ocm_tensor(dst.h, 1, cc, 1, dst.bit_width, dst.color_space, 16);
    // Combines the n + 1 partials of each row: row maxima of 4, 9 and 2 from three columns become
    // 9.
    g.make_fma_stats_line(q, {0, 0, n + 1, dst.h}, ni::FLOAT32, r, {0, 0, 1, dst.h}, ni::FLOAT32, kind);
    g.make_universal_store_cmd(r, {0, 0, 1, dst.h}, dst, {0, 0, 1, dst.h});
    return n + 1;
}

int DataUniformRunner::insert_cmd_arith(tensor_info_t &src, tensor_info_t &v, tensor_info_t &dst, int op)
{
    return arith(src, v, dst, op, false);
}

int DataUniformRunner::insert_cmd_arith_drc(tensor_info_t &src, tensor_info_t &v, tensor_info_t &dst, int op)
{
    return arith(src, v, dst, op, true);
}

// Combines each row of src with one value of v. With the curve, the result d also goes through the
// exponential, so it must lie within the curve's range of -60 to 0.
int DataUniformRunner::arith(tensor_info_t &src, tensor_info_t &v, tensor_info_t &dst, int op, bool with_curve)
{
    int32_t cc, limit;
    channels(src, cc, limit);
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    // Room for rounding height and width up to multiples of 16, at most 15 each way. A 100x40
    // source gives -2100 and an element limit of 63435.
    const int32_t s = -15 * (src.h + src.w);
    // Tiles a and d take 4 + 4 = 8 bytes a pixel; the curve adds 2 for the codes m and 4 for the
    // floats p, making 14. The 4 * v.h bytes are for the tile vt.
    const auto blocks = m_block_generator->get_blocks(res.m_ocm_size + s - 4 * v.h, {0, 0, src.w, src.h}, src.h, src.w,
                                                      with_curve ? 14 : 8, limit, 65535 + s, 1, 1);
    int count = 0;
    for (const box_t &blk : blocks) {
        const int32_t H = get_aligned_value(blk.h, 16), W = get_aligned_value(blk.w, 16);
        const box_t whole{0, 0, W, H};
        res.m_ocm_base_addr = 0;
        const tensor_info_t a = res.alloc_ocm_tensor(H, W, cc, W, src.bit_width, src.color_space, 16);
        const tensor_info_t vt = res.alloc_ocm_tensor(1, H, cc, H, v.bit_width, v.color_space, 16);
        const tensor_info_t d = res.alloc_ocm_tensor(H, W, cc, W, with_curve ? src.bit_width : dst.bit_width,
                                                     with_curve ? src.color_space : dst.color_space, 16);
        ni::Cmd *ld = g.make_universal_load_cmd(src, blk, a, whole, false);
        if (W != blk.w || H != blk.h)
            g.insert_padding_sub_ip(ld, blk.h, blk.w, src.c, src.bit_width, 0, W - blk.w, 0, H - blk.h, 0);
        // Reads the blk.h values that belong to this block's rows as one line, the shape in which
        // the broadcast takes one operand per row.
        ni::Cmd *lv = g.make_universal_load_cmd(v, {0, blk.y, blk.h, 1}, vt, {0, 0, H, 1}, false);
        // The added rows have no value in v. Operation 3, with which softmax divides by its row
        // sum, gets 1 there so that no padded row is divided by 0.
        if (H != blk.h)
            g.insert_padding_sub_ip(lv, 1, blk.h, src.c, src.bit_width, 0, H - blk.h, 0, 0, op == 3 ? 1 : 0);
        g.make_fma_arithmetic_cmd_broadcast_oprand(a, whole, ni::FLOAT32, vt, {0, 0, H, 1}, ni::FLOAT32, d, whole,
                                                   ni::FLOAT32, op);
        if (!with_curve) {
            g.make_universal_store_cmd(d, {0, 0, blk.w, blk.h}, dst, blk);
        } else {
            const npu_drc_param_t &curve = exp_curve();
            const tensor_info_t m = res.alloc_ocm_tensor(H, W, cc, W, 16, src.color_space, 16);
            const tensor_info_t p = res.alloc_ocm_tensor(H, W, cc, W, dst.bit_width, dst.color_space, 16);
            g.make_fma_drc_mv_cmd(d, whole, ni::FLOAT32, m, whole, ni::UINT16, curve);
            // Turns the curve's 16-bit codes back into floats: code 0 is y_min and code 65535 is
            // y_max.
            g.make_fma_arithmetic_cmd_affine(m, whole, ni::UINT16, p, whole, ni::FLOAT32,
                                             (curve.y_max - curve.y_min) / 65535.0f, curve.y_min);
            g.make_universal_store_cmd(p, {0, 0, blk.w, blk.h}, dst, blk);
        }
        ++count;
    }
    return count;
}

void DataUniformRunner::insert_cmd_softmax(tensor_info_t &src, tensor_info_t &dst, npu_drc_param_t &curve)
{
    int32_t cc, limit;
    channels(src, cc, limit);
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    int32_t num = 65536, align_w = 16;
    if (src.w % 16 != 0) {
        const int32_t w0 = get_aligned_value(src.w, 16);
        // Counts real elements so that the padded tile still fits in 65536. For src.w = 100 the
        // padded width is 112, which allows 585 rows, cut to 576: num is 57600 and the padded tile
        // has 64512 elements.
        num = src.w * (((65536 / w0) / 16) * 16);
        align_w = 1;
    }
    const auto blocks =
        m_block_generator->get_blocks(res.m_ocm_size, {0, 0, src.w, src.h}, src.h, src.w, 10, limit, num, 1, align_w);
    const float k = (curve.y_max - curve.y_min) / 65535.0f, b0 = curve.y_min;
    for (const box_t &blk : blocks) {
        const int32_t W = get_aligned_value(blk.w, 16), H = get_aligned_value(blk.h, 16);
        const box_t B{0, 0, W, H};
        res.m_ocm_base_addr = 0;
        const tensor_info_t t1 = res.alloc_ocm_tensor(H, W, cc, W, src.bit_width, src.color_space, 16);
        const tensor_info_t t2 = res.alloc_ocm_tensor(H, 1, cc, 1, src.bit_width, src.color_space, 16);
        const tensor_info_t t3 = res.alloc_ocm_tensor(H, W, cc, W, src.bit_width, src.color_space, 16);
        ni::Cmd *ld = g.make_universal_load_cmd(src, blk, t3, B, false);
        if (W != blk.w || H != blk.h)
            g.insert_padding_sub_ip(ld, blk.h, blk.w, src.c, src.bit_width, 0, W - blk.w, 0, H - blk.h, 0);
        // The row maximum sees only real values: the added columns repeat
        // the row's first ones.
        if (W != blk.w)
            repeat_first_columns(g, t3, blk.w, W, blk.h);
        // Padding zeros would win here against negative values: a row of -3 and -1 would get the
        // maximum 0 instead of -1.
        g.make_fma_stats_line(t3, B, ni::FLOAT32, t2, {0, 0, 1, H}, ni::FLOAT32, STATS_MAX);
        tensor_info_t row_max = t2;
        // One column of H values becomes one line of H values, the operand shape of the broadcast;
        // the data stays in place.
        row_max.reshape(1, H, 1);
        // Operation 1 subtracts the row maximum, which brings the real values to 0 or below, as
        // the exponential curve requires.
        g.make_fma_arithmetic_cmd_broadcast_oprand(t3, B, ni::FLOAT32, row_max, {0, 0, H, 1}, ni::FLOAT32, t1, B,
                                                   ni::FLOAT32, 1);
        // t3 and t2 are finished, and their room goes to the codes in t4. Later t4 is freed in the
        // same way before the output tile t6 is taken.
        res.free_ocm_tensor(t3);
        res.free_ocm_tensor(t2);
        const tensor_info_t t4 = res.alloc_ocm_tensor(H, W, cc, W, 16, src.color_space, 16);
        g.make_fma_drc_mv_cmd(t1, B, ni::FLOAT32, t4, B, ni::UINT16, curve);
        g.make_fma_arithmetic_cmd_affine(t4, B, ni::UINT16, t1, B, ni::FLOAT32, k, b0);
        res.free_ocm_tensor(t4);
        tensor_info_t t5 = res.alloc_ocm_tensor(H, 1, cc, 1, src.bit_width, src.color_space, 16);
        if (W != blk.w) {
            // The added columns count nothing in the row sum.
            ni::Cmd *mv = g.make_universal_move_cmd(t1, {0, 0, blk.w, H}, t1, B);
            // Here 0 is the right filler, unlike for the maximum: the repeated columns would
            // otherwise be counted twice in the sum.
            g.insert_padding_sub_ip(mv, H, blk.w, cc, src.bit_width, 0, W - blk.w, 0, 0, 0);
        }
        g.make_fma_stats_line(t1, B, ni::FLOAT32, t5, {0, 0, 1, H}, ni::FLOAT32, STATS_SUM);
        t5.reshape(1, H, 1);
        const tensor_info_t t6 = res.alloc_ocm_tensor(H, W, cc, W, src.bit_width, src.color_space, 16);
        // Divides by the row sum. Rows added below the block hold 0 before the exponential and
        // about 1 after it, so their sums are not 0 either; the store leaves them out.
        g.make_fma_arithmetic_cmd_broadcast_oprand(t1, B, ni::FLOAT32, t5, {0, 0, H, 1}, ni::FLOAT32, t6, B,
                                                   ni::FLOAT32, 3);
        g.make_universal_store_cmd(t6, {0, 0, blk.w, blk.h}, dst, blk);
    }
}

} // namespace npu_cv
