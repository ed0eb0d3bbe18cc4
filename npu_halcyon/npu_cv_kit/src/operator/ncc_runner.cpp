/*
 * Computes the three sums a correlation score needs for one pair of boxes, in a single tile: both
 * boxes are loaded and zero-padded, three accumulating commands each write one row of a small
 * result tile, and that tile is stored. There is no splitting into blocks, so the result tile and
 * both padded boxes must fit in on-chip memory together.
 */
#include "ncc_runner.h"

namespace npu_cv {

void NCCRunner::insert_cmd(const tensor_info_t &src0, box_t src0_box, KZ_NPU_CV_DataType src0_type,
                           const tensor_info_t &src1, box_t src1_box, KZ_NPU_CV_DataType src1_type,
                           const tensor_info_t &sums, KZ_NPU_CV_DataType sums_type)
{
    if (src0.c != src1.c)
        throw NpuCvError("src0_tensor.c == src1_tensor.c");
    if (src0_type != src1_type)
        throw NpuCvError("src0_data_type == src1_data_type");
    const npu_instructor::BitType t0 = get_bit_type(src0_type), t1 = get_bit_type(src1_type),
                                  ts = get_bit_type(sums_type);
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    // The tile size comes from src0_box alone and serves both images, so the two boxes need the
    // same size. A 15 x 30 (rows x columns) box takes a 16 x 32 tile.
    const int32_t bh2 = get_aligned_value(src0_box.h, 2), bw16 = get_aligned_value(src0_box.w, 16);
    const box_t t{0, 0, bw16, bh2};
    res.m_ocm_base_addr = 0;
    const tensor_info_t st = res.alloc_ocm_tensor(3, 1, src0.c, 1, sums.bit_width, sums.color_space, 16);
    const tensor_info_t a = res.alloc_ocm_tensor(bh2, bw16, src0.c, bw16, src0.bit_width, src0.color_space, 16);
    const tensor_info_t b = res.alloc_ocm_tensor(bh2, bw16, src1.c, bw16, src1.bit_width, src1.color_space, 16);
    const bool pad = bh2 != src0_box.h || bw16 != src0_box.w;
    npu_instructor::Cmd *la = g.make_universal_load_cmd(src0, src0_box, a, t, false);
    npu_instructor::Cmd *lb = g.make_universal_load_cmd(src1, src1_box, b, t, false);
    // Padding with 0 leaves the sums unchanged, as a zero adds nothing to a product or a square.
    if (pad) {
        g.insert_padding_sub_ip(la, src0_box.h, src0_box.w, src0.c, src0.bit_width, 0, bw16 - src0_box.w, 0,
                                bh2 - src0_box.h, 0);
        g.insert_padding_sub_ip(lb, src1_box.h, src1_box.w, src1.c, src1.bit_width, 0, bw16 - src1_box.w, 0,
                                bh2 - src1_box.h, 0);
    }
    // Row 0 receives the sum of products of a and b. The next two commands take one image each and
    // fill row 1 from a and row 2 from b, the order a reader of sums relies on.
    g.make_fma_matconv_mv_cmd(1.0f, a, t, t0, b, t, t1, st, {0, 0, 1, 1}, ts);
    g.make_fma_arithmetic_cmd_v4(a, t, t0, st, {0, 1, 1, 1}, ts, false);
    g.make_fma_arithmetic_cmd_v4(b, t, t1, st, {0, 2, 1, 1}, ts, false);
    g.make_universal_store_cmd(st, {0, 0, 1, 3}, sums, {0, 0, 1, 3});
}

} // namespace npu_cv
