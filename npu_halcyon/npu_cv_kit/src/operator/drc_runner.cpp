/*
 * Samples a scalar function into a lookup curve and builds the commands that run matrix blocks
 * through it. The curve holds only normalised 16-bit values, so the end values of the function
 * travel with it in the parameters, and the elementwise path uses them to scale the looked-up
 * values back to floats. The reducing path instead leaves one number per block for the caller to
 * combine. Both restart on-chip allocation for each block, so a block's result must be stored
 * before the next one is loaded.
 */
#include "drc_runner.h"

namespace npu_cv {

npu_drc_param_t generate_drc_params(float x_min, float x_max, DrcCallBackFun f, float in_scale, float in_offset,
                                    float out_scale, float out_offset, int stats, bool input_sign, bool output_sign,
                                    int idrc_exp_offset)
{
    const float y1 = f(x_min), y2 = f(x_max);
    const float d = y2 - y1;
    // The difference is the divisor of the normalisation below, so a function with equal end
    // values cannot be represented, even if it varies in between.
    if (d == 0.0f)
        throw NpuCvError("y2-y1 != 0");
    npu_drc_param_t p;
    p.x_min = x_min;
    p.x_max = x_max;
    p.y_min = y1;
    p.y_max = y2;
    p.in_scale = in_scale;
    p.in_offset = in_offset;
    p.out_scale = out_scale;
    p.out_offset = out_offset;
    p.stats = stats;
    p.input_sign = input_sign;
    p.output_sign = output_sign;
    p.idrc_exp_offset = idrc_exp_offset;
    const float span = x_max - x_min;
    for (int i = 0; i < 256; ++i) {
        // The step is 1/256 of the span. For f(x) = x over [0, 1], i = 128 gives x = 0.5 and v =
        // 32767.5, stored as 32768. A falling function also maps to 0..65535, because both
        // differences are then negative. The loop stops short of x_max, so the last point is set
        // by hand after it.
        const float x = static_cast<float>(double(x_min) + double(i) * (double(span) * 0.00390625));
        const float v = ((f(x) - y1) / d) * 65535.0f;
        p.lut[i] = static_cast<int32_t>(double(v) + 0.5);
        if (i % 16 == 0) {
            p.start[i / 16] = 256 * i;
            p.step[i / 16] = 16777216u;
        }
    }
    p.lut[256] = 65535;
    return p;
}

void DrcRunner::insert_cmd(npu_drc_param_t &p, tensor_info_t src, tensor_info_t dst)
{
    int32_t cc = src.c, limit = 8192 / src.c;
    if (src.c == 3) {
        cc = 4;
        // A three-channel pixel takes four elements on chip, so the width limit is 8192 / 4 and
        // not 8192 / 3.
        limit = 2048;
    }
    NPUResource &res = *m_cmds_generator->m_resource;
    const auto blocks = m_block_generator->get_blocks(res.m_ocm_size, {0, 0, src.w, src.h}, src.h, src.w, 10, limit,
                                                      65536, 1, 16);
    CmdsGenerator &g = *m_cmds_generator;
    for (const box_t &b : blocks) {
        res.m_ocm_base_addr = 0;
        const box_t box0{0, 0, b.w, b.h};
        const tensor_info_t t1 = res.alloc_ocm_tensor(b.h, b.w, cc, b.w, src.bit_width, src.color_space, 16);
        const tensor_info_t t2 = res.alloc_ocm_tensor(b.h, b.w, cc, b.w, 16, src.color_space, 16);
        const tensor_info_t t3 = res.alloc_ocm_tensor(b.h, b.w, cc, b.w, dst.bit_width, dst.color_space, 16);
        g.make_universal_load_cmd(src, b, t1, box0, false);
        g.make_fma_drc_mv_cmd(t1, box0, npu_instructor::FLOAT32, t2, box0, npu_instructor::UINT16, p);
        // Undoes the normalisation and applies the output scale and offset in one affine step.
        // With y_min = 1, y_max = 3, out_scale = 1 and out_offset = 0, a looked-up 65535 becomes 2
        // + 1 = 3 and a 0 becomes 1.
        const float k = p.out_scale * ((p.y_max - p.y_min) / 65535.0f);
        const float off = p.out_offset + p.y_min * p.out_scale;
        g.make_fma_arithmetic_cmd_affine(t2, box0, npu_instructor::UINT16, t3, box0, npu_instructor::FLOAT32, k, off);
        g.make_universal_store_cmd(t3, box0, dst, b);
    }
}

int32_t DrcRunner::insert_cmd_stats(npu_drc_param_t &p, tensor_info_t src, tensor_info_t dst)
{
    if (p.stats == STATS_NONE)
        throw NpuCvError("param.stats != STATS_NONE");
    int32_t cc = src.c, limit = 8192 / src.c;
    if (src.c == 3) {
        cc = 4;
        limit = 2048;
    }
    NPUResource &res = *m_cmds_generator->m_resource;
    CmdsGenerator &g = *m_cmds_generator;
    const auto blocks = m_block_generator->get_blocks(res.m_ocm_size - 400, {0, 0, src.w, src.h}, src.h, src.w, 4,
                                                      limit, 1, 1);
    int32_t i = 0;
    for (const box_t &b : blocks) {
        // The reduction works on an even height and a width that is a multiple of 16: a block 30
        // wide and 5 high is filled up to 32 by 6.
        const int32_t hp = get_aligned_value(b.h, 2), wp = get_aligned_value(b.w, 16);
        res.m_ocm_base_addr = 0;
        const tensor_info_t a = res.alloc_ocm_tensor(hp, wp, cc, wp, src.bit_width, src.color_space, 16);
        const tensor_info_t r = res.alloc_ocm_tensor(1, 1, 1, 1, dst.bit_width, src.color_space, 16);
        auto *ld = g.make_universal_load_cmd(src, b, a, {0, 0, wp, hp}, false);
        if (wp != b.w || hp != b.h)
            g.insert_padding_sub_ip(ld, b.h, b.w, src.c, src.bit_width, 0, wp - b.w, 0, hp - b.h, 0);
        g.make_fma_drc_mv_cmd_stats(a, {0, 0, wp, hp}, r, {0, 0, 1, 1}, p);
        // Results fill dst row by row: with dst.w = 4, block 6 lands in column 2 of row 1. dst
        // needs room for as many elements as there are blocks.
        g.make_universal_store_cmd(r, {0, 0, 1, 1}, dst, {i % dst.w, i / dst.w, 1, 1});
        ++i;
    }
    return i;
}

} // namespace npu_cv
