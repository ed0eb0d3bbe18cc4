/*
 * Multiplies a 16-bit matrix by an 8-bit one, element by element, into a 16-bit result. The NPU
 * mode picks one of two routes with the same tiling idea: load both blocks, combine them on chip,
 * store the result at the same position. One route does the product in an FMA stage that takes the
 * signedness as flags. The other uses a blend, for which signed samples are shifted into unsigned
 * range on the load and shifted back on the store.
 */
#include "matrix_multiply_runner.h"

namespace npu_cv {

namespace ni = npu_instructor;

namespace {

// Rows of a 4 x 4 identity matrix: the colour conversion stage then leaves the channels unmixed
// and just adds its offsets.
const std::vector<double> kIdentity4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The FMA result of `cmd` (its only stage).
ni::FMASubIP *fma_of(ni::Cmd *cmd)
{
    return cmd->mutable_mv()->mutable_dma_stream()->mutable_sub_ips(0)->mutable_fma();
}

} // namespace

void MatrixMultiplyRunner::insert_cmd(const tensor_info_t &src0, const tensor_info_t &src1, const tensor_info_t &dst,
                                      bool src0_signed, bool dst_signed)
{
    // Both routes rely on these widths and on single-channel inputs; neither checks them again.
    if (src0.bit_width != 16 || src1.bit_width != 8 || dst.bit_width != 16)
        NPU_CV_PARAM_ERROR();
    if (src0.c != 1 || src1.c != 1 || dst.c != 1)
        NPU_CV_PARAM_ERROR();
    if (m_npu_mode == NPU_MODE_VNPU_1)
        do_multiply_on_teng(src0, src1, dst, src0_signed, dst_signed);
    else
        do_multiply_on_warp(src0, src1, dst, src0_signed, dst_signed);
}

void MatrixMultiplyRunner::do_multiply_on_teng(const tensor_info_t &src0, const tensor_info_t &src1,
                                               const tensor_info_t &dst, bool src0_signed, bool dst_signed)
{
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    // One FMA command writes at most 65536 results: blocks hold no more.
    const auto blocks =
        m_block_generator->get_blocks(res.m_ocm_size, {0, 0, src0.w, src0.h}, src0.h, src0.w, 5, 8192, 65536, 2, 16);
    // An element needs 2 + 1 + 2 = 5 bytes across the three tiles, which is the figure given to
    // the block generator.
    for (const box_t &b : blocks) {
        const box_t t{0, 0, b.w, b.h};
        res.m_ocm_base_addr = 0;
        const tensor_info_t s0 = res.alloc_ocm_tensor(b.h, b.w, src0.c, b.w, src0.bit_width, src0.color_space, 32);
        const tensor_info_t s1 = res.alloc_ocm_tensor(b.h, b.w, src1.c, b.w, src1.bit_width, src1.color_space, 32);
        const tensor_info_t d = res.alloc_ocm_tensor(b.h, b.w, dst.c, b.w, dst.bit_width, dst.color_space, 32);
        g.make_universal_load_cmd(src0, b, s0, t, false);
        g.make_universal_load_cmd(src1, b, s1, t, false);
        ni::Cmd *f = g.make_fma_arithmetic_cmd_v3(s0, t, s1, t, 128.0f, src0_signed, dst_signed, d, t, false);
        // The maker leaves the count open, which the unit reads as one word.
        fma_of(f)->mutable_res_info()->set_data_num(b.w * b.h);
        g.make_universal_store_cmd(d, t, dst, b);
    }
}

void MatrixMultiplyRunner::do_multiply_on_warp(const tensor_info_t &src0, const tensor_info_t &src1,
                                               const tensor_info_t &dst, bool src0_signed, bool dst_signed)
{
    CmdsGenerator &g = *m_cmds_generator;
    NPUResource &res = *g.m_resource;
    const auto blocks =
        m_block_generator->get_blocks(res.m_ocm_size, {0, 0, src0.w, src0.h}, src0.h, src0.w, 6, 8192, 2, 16);
    // The blend is told by how much its signed operands and result are shifted, so these must
    // match the 32768 used in the conversions on load and store.
    const double off0 = src0_signed ? 32768.0 : 0.0, offd = dst_signed ? 32768.0 : 0.0;
    for (const box_t &b : blocks) {
        // The signed paths regroup a row as pixels of four channels, so the width must divide by
        // 4. The check applies to unsigned data as well.
        if (b.w % 4 != 0)
            NPU_CV_PARAM_ERROR();
        const box_t t{0, 0, b.w, b.h}, q{0, 0, b.w / 4, b.h};
        res.m_ocm_base_addr = 0;
        tensor_info_t s0 = res.alloc_ocm_tensor(b.h, b.w, 1, b.w, src0.bit_width, src0.color_space, 16);
        const tensor_info_t s1 = res.alloc_ocm_tensor(b.h, b.w, 2, b.w, src1.bit_width, src1.color_space, 32);
        tensor_info_t d = res.alloc_ocm_tensor(b.h, b.w, 1, b.w, dst.bit_width, dst.color_space, 32);

        if (src0_signed) {
            // Signed samples move into unsigned range on the way in.
            s0.reshape(b.h, b.w / 4, 4);
            // The samples keep their place in memory; only the view changes, with 64 samples read
            // as 16 pixels of four channels. The offset turns -32768 into 0 and 32767 into 65535.
            // Afterwards the tile is viewed as single samples again for the blend.
            ni::Cmd *ld = g.make_universal_load_cmd(src0, b, s0, q, false);
            g.insert_ccm_sub_ip(ld, b.h, b.w / 4, 16, kIdentity4, {32768, 32768, 32768, 32768}, ni::CCMSubIP::BGRX,
                                ni::CCMSubIP::BGRX, true, false);
            s0.reshape(b.h, b.w, 1);
        } else {
            g.make_universal_load_cmd(src0, b, s0, t, false);
        }
        ni::Cmd *l1 = g.make_universal_load_cmd(src1, b, s1, t, false);
        // Widens the 8-bit operand to two bytes per element, which is why s1 was allocated with
        // two channels.
        g.insert_pack_sub_ip(l1, ni::LSB, 8);
        // The sync is tied to the second load, the last one before the blend, and another follows
        // the blend before the store. Keep this order, since the blend needs both tiles filled and
        // the store needs its result.
        g.universal_sync_cmd(l1, false);
        ni::Cmd *bl = g.make_universal_blend_cmd(s0, s0, s1, d, 0, 1.0, 1.0, 0.0, 1.0, false, 7, 65535.0, 4194303.0,
                                                 off0, off0, offd);
        g.universal_sync_cmd(bl, false);
        if (dst_signed) {
            // Mirror of the signed load: through the four-channel view, 65535 goes back to 32767
            // and 0 to -32768.
            d.reshape(b.h, b.w / 4, 4);
            ni::Cmd *st = g.make_universal_store_cmd(d, q, dst, b);
            g.insert_ccm_sub_ip(st, b.h, b.w / 4, 16, kIdentity4, {-32768, -32768, -32768, -32768}, ni::CCMSubIP::BGRX,
                                ni::CCMSubIP::BGRX, false, true);
        } else {
            g.make_universal_store_cmd(d, t, dst, b);
        }
    }
}

} // namespace npu_cv
