// The DMA unit register writer, the DMA emission loop and the diagnostics of
// a live DMA register block.
#include <cinttypes>
#include <cstdio>

#include "npu_backend/dma_writer.h"
#include "npu_backend/kz_npu.h"
#include "npu_backend/npu_errors.h"

namespace Tarnwick {

namespace {

// Turns filled-in DMA job configurations into register-write commands for EU 3 and EU 4, and reads
// the live register block for diagnostics. npu_gen_teng_cmds walks the job list, picks the device
// of each job and hands stream jobs to dma_write_stream, which packs configuration fields into
// 32-bit words and ends in dma_write_reg through W. Registers of a disabled unit are mostly not
// written, so they keep what an earlier job left there. The shadow table in dma_dev_t remembers
// the last value per register, and dma_shadow_update uses it to tell whether a write is needed.
// The diagnostic functions mostly bypass the command path and access the block at reg_base
// directly.
const char *const kModule = "driver/kz580/dma";

// A shift by 32 is undefined for a 32-bit value, so full-width fields take the separate branch.
// For n = 14 the result is 0x3fff.
inline uint32_t mask(unsigned n) { return n >= 32 ? 0xffffffffu : (1u << n) - 1u; }
// Bits `from`.. (n of them) of a field, placed at bit `at`.
inline uint32_t f(uint64_t v, unsigned at, unsigned n, unsigned from = 0)
{
    // The right shift is done in 64 bits before the cast, which lets from = 32 reach the upper
    // half of a long address. Bits beyond n are dropped silently, so an oversized value is
    // truncated rather than spilling into the neighbouring field.
    return (static_cast<uint32_t>(v >> from) & mask(n)) << at;
}
// Keeps the low 32 bits in two's complement, so -1 becomes 0xffffffff.
inline uint32_t s64(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }
// Sign-extends to 64 bits before slicing, so f can cut a negative stride to any width: -4 in a
// 31-bit field becomes 0x7ffffffc.
inline uint64_t u(int64_t v) { return static_cast<uint64_t>(v); }

// The shift binds tighter than the OR, so the register number lands from bit 20 upwards and
// CMD_REG_WRITE fills the bits below. Register 0x152 contributes 0x15200000.
inline void W(dma_dev_t *dev, uint32_t reg, uint32_t value) { dma_write_reg(dev, reg << 20 | CMD_REG_WRITE, value); }

// Packs three 19-bit thresholds, an enable bit and three 20-bit skips into four consecutive
// registers. The middle threshold and the middle skip straddle a register boundary, so the four
// writes belong together.
void write_jump(dma_dev_t *dev, uint32_t reg, const dma_jump_cfg_t &j)
{
    W(dev, reg, f(j.jump_thr[0], 0, 19) | f(j.jump_thr[1], 19, 13));
    // Takes the upper 6 bits of jump_thr[1], whose low 13 bits went into the previous register. A
    // threshold of 0x2001 puts 1 at bit 19 there and 1 at bit 0 here.
    W(dev, reg + 1, f(j.jump_thr[1], 0, 6, 13) | f(j.jump_thr[2], 6, 19) | f(j.jump_en, 25, 1));
    // Skips may be negative; they are stored as 20-bit two's complement. jump_skip[1] is cut into
    // 12 low bits here and 8 high bits in the next register.
    W(dev, reg + 2, f(u(j.jump_skip[0]), 0, 20) | f(u(j.jump_skip[1]), 20, 12));
    W(dev, reg + 3, f(u(j.jump_skip[1]), 0, 8, 12) | f(u(j.jump_skip[2]), 8, 20));
}

// Fills the eight-register layout shared by the FMA read channels and the wdma1 channel. src_sel
// tells whether the channel has a source selector; when false, bit 27 stays zero whatever
// c.src_sel holds.
void write_chn(dma_dev_t *dev, uint32_t reg, const dma_chn_cfg_t &c, bool src_sel)
{
    W(dev, reg, f(c.byte_max, 0, 16) | f(c.boundary_max, 16, 5) | f(c.start_id, 24, 3) | (src_sel ? f(c.src_sel, 27, 1) : 0));
    W(dev, reg + 1, f(c.start_addr, 0, 31));
    for (uint32_t i = 0; i < 4; ++i)
        W(dev, reg + 2 + i, f(u(c.stride[i]), 0, 31));
    W(dev, reg + 6, f(c.num_max[0], 0, 14) | f(c.num_max[1], 16, 14));
    W(dev, reg + 7, f(c.num_max[2], 0, 14) | f(c.num_max[3], 16, 14));
}

// Only the low 16 bits of each argument survive, so signed 16-bit coefficients passed through u
// keep their two's complement pattern.
inline uint32_t pair16(uint64_t lo, uint64_t hi) { return f(lo, 0, 16) | f(hi, 16, 16); }
inline uint32_t quad8(const uint8_t *v) { return f(v[0], 0, 8) | f(v[1], 8, 8) | f(v[2], 16, 8) | f(v[3], 24, 8); }

} // namespace

// Derives one register word from a table value a, chosen by depth and halved for tile_width 1.
// Depth 4 with tile_width 0 gives a = 32 and 512 / 32 - 2 = 14, hence 0x000e2014. Depth 1 with
// tile_width 1 gives a = 10 and 51 - 2 = 49, hence 0x00310a14.
uint32_t teng_fbc_reg14e(uint32_t depth, uint32_t tile_width)
{
    static const uint32_t kA[] = {20, 24, 28, 32, 8, 8};
    // Depth 0 and depths above 6 fall back to 16, which keeps the index inside the table. After
    // halving, a lies between 4 and 32, so the division is never by zero and the subtraction of 2
    // cannot wrap.
    uint32_t a = depth >= 1 && depth <= 6 ? kA[depth - 1] : 16;
    if (tile_width == 1)
        a /= 2;
    return (a << 8) | 0x14u | ((512u / a - 2u) << 16);
}

// Emits the writes for one stream, unit by unit, guarded by the enable flags. The reorder, mux and
// enable words are written whatever the flags say. It does not end the job: dma_write_stream adds
// the job end and the fence.
void dma_create_stream(dma_dev_t *dev, dma_stream_cfg_t *cfg)
{
    const dma_enables_cfg_t &en = cfg->dma_enables_cfg;
    // The main and sub read channels share these two registers, so either one being enabled is
    // enough to need them.
    if (en.rdma0_en || en.rdma0_sub_en) {
        const auto &c = cfg->dma_rdma_common_cfg;
        W(dev, 0x009, f(c.rdma_boundary_max, 0, 5) | f(c.rdma_cmd_len_max, 8, 4) | f(c.rdma_cmd_patten, 16, 16));
        W(dev, 0x00a, f(c.rdma_bytes_max, 0, 16) | f(c.rdma_start_id, 16, 3) | f(c.rdma_src_sel, 24, 1));
    }
    {
        const auto &c = cfg->dma_reorder_cfg;
        W(dev, 0x152, f(c.reorder_depth[0], 0, 10) | f(c.reorder_depth[1], 16, 10));
        W(dev, 0x153, f(c.reorder_depth[2], 0, 10) | f(c.reorder_depth[3], 16, 10));
        W(dev, 0x154, f(c.reorder_start_addr[0], 0, 9) | f(c.reorder_start_addr[1], 16, 9));
        W(dev, 0x155, f(c.reorder_start_addr[2], 0, 9) | f(c.reorder_start_addr[3], 16, 9));
        W(dev, 0x156, f(c.reorder_end_addr[0], 0, 9) | f(c.reorder_end_addr[1], 16, 9));
        W(dev, 0x157, f(c.reorder_end_addr[2], 0, 9) | f(c.reorder_end_addr[3], 16, 9));
    }
    if (en.rdma0_en) {
        const auto &c = cfg->dma_rdma0_cfg;
        W(dev, 0x00b, f(c.rdma0_bytes_max, 0, 24));
        // The main read address is 35 bits wide: 32 low bits here and bits 32 to 34 in the next
        // register. Stride 0 is split the same way, while strides 1 to 3 have only 31 bits.
        W(dev, 0x00c, f(c.rdma0_start_addr, 0, 32));
        W(dev, 0x00d, f(c.rdma0_start_addr, 0, 3, 32));
        W(dev, 0x00e, f(c.rdma0_stride_0, 0, 32));
        W(dev, 0x00f, f(c.rdma0_stride_0, 0, 3, 32));
        W(dev, 0x010, f(c.rdma0_stride_1, 0, 31));
        W(dev, 0x011, f(c.rdma0_stride_2, 0, 31));
        W(dev, 0x012, f(c.rdma0_stride_3, 0, 31));
        W(dev, 0x013, f(c.rdma0_num_0_max, 0, 14) | f(c.rdma0_num_1_max, 16, 14));
        W(dev, 0x014, f(c.rdma0_num_2_max, 0, 14) | f(c.rdma0_num_3_max, 16, 14));
        // Element 0 of the jump configuration belongs to the main channel and element 1 to the sub
        // channel. Each takes four registers, so 0x178 to 0x17b is followed directly by 0x17c.
        write_jump(dev, 0x178, cfg->dma_rdma0_jump_cfg[0]);
    }
    if (en.rdma0_sub_en) {
        const auto &c = cfg->dma_rdma0_sub_cfg;
        // The sub channel is narrower than the main one: 16 bits instead of 24 for the byte
        // maximum, and a 31-bit address that fits one register.
        W(dev, 0x030, f(c.rdma0_sub_bytes_max, 0, 16) | f(c.rdma0_sub_src_sel, 16, 1));
        W(dev, 0x031, f(c.rdma0_sub_start_addr, 0, 31));
        W(dev, 0x032, f(c.rdma0_sub_stride_0, 0, 31));
        W(dev, 0x033, f(c.rdma0_sub_stride_1, 0, 31));
        W(dev, 0x034, f(c.rdma0_sub_stride_2, 0, 31));
        W(dev, 0x035, f(c.rdma0_sub_stride_3, 0, 31));
        W(dev, 0x036, f(c.rdma0_sub_num_0_max, 0, 14) | f(c.rdma0_sub_num_1_max, 16, 14));
        W(dev, 0x037, f(c.rdma0_sub_num_2_max, 0, 14) | f(c.rdma0_sub_num_3_max, 16, 14));
        write_jump(dev, 0x17c, cfg->dma_rdma0_jump_cfg[1]);
    }
    // This unit is set up only together with the main read channel; rbyte_en alone writes none of
    // these registers.
    if (en.rbyte_en && en.rdma0_en) {
        const auto &c = cfg->dma_rbyte_cfg;
        W(dev, 0x0ab, f(c.rbyte_bubble_byte, 0, 16) | f(c.rbyte_stride, 16, 4));
        W(dev, 0x0ac, pair16(c.rbyte_input_valid_byte_max, c.rbyte_output_valid_byte_max));
        W(dev, 0x0ad, f(c.rbyte_line_max, 0, 14));
    }
    // Both modes live in one register, so enabling either unit writes both fields. The mode of the
    // idle unit must therefore hold a sensible value too.
    if (en.rgb_pack_en || en.rgb0_unpack_en) {
        const auto &c = cfg->dma_rgb_unpack_pack_cfg;
        W(dev, 0x059, f(c.rgb_pack_data_mode, 0, 1) | f(c.rgb0_unpack_data_mode, 1, 1));
    }
    if (en.pack_en)
        W(dev, 0x046, f(cfg->dma_pack_cfg.pack_data_mode, 0, 2) | f(cfg->dma_pack_cfg.pack_pad_mode, 8, 1));
    if (en.extr_en) {
        const auto &c = cfg->dma_extract_cfg;
        W(dev, 0x048,
          f(c.dma_extr_sel, 0, 4) | f(c.dma_extr_inch, 8, 5) | f(c.dma_extr_outch, 16, 4) | f(c.dma_extr_rate, 24, 2));
    }
    if (en.padding_en) {
        const auto &c = cfg->dma_padding_cfg;
        W(dev, 0x05b, f(c.padding_hdr_len, 0, 13) | f(c.padding_data_len, 16, 13));
        W(dev, 0x05c, f(c.padding_footer_len, 0, 13));
        W(dev, 0x05d, f(c.padding_top_line, 0, 15) | f(c.padding_data_line, 16, 16));
        W(dev, 0x05e, f(c.padding_bottom_line, 0, 15) | f(c.padding_const, 16, 16));
        W(dev, 0x05f, f(c.padding_bytes_max, 0, 16) | f(c.padding_offset, 16, 4));
        W(dev, 0x060, f(c.latch_patten_en, 0, 1) | f(c.latch_patten, 4, 4) | f(c.latch_patten_cycle_max, 16, 16));
    }
    if (en.rggb_en) {
        const auto &c = cfg->dma_byr2rggb_cfg;
        W(dev, 0x04a, f(c.bayer_cycle_max, 0, 10) | f(c.bayer_line_max, 16, 16));
        W(dev, 0x04b, f(c.bayer_data_width, 0, 3) | f(c.bayer_select_func, 8, 1) | f(c.bayer_format, 16, 2) |
                          f(c.bayer_bgr0_enable, 24, 1));
    }
    if (en.bilinear_en) {
        const auto &c = cfg->dma_bilinear_cfg;
        W(dev, 0x061, f(c.bilinear_effect_cycle_max, 0, 16));
        W(dev, 0x062, f(c.bilinear_channel_bit, 0, 2) | f(c.bilinear_unused_pixel, 2, 3) | f(c.bilinear_tail_cycle, 5, 3) |
                          f(c.bilinear_repeat_first_pixel, 8, 1) | f(c.bilinear_repeat_first_line, 9, 1) |
                          f(c.bilinear_repeat_last_line, 10, 1) | f(c.bilinear_last_mask, 11, 8));
        W(dev, 0x063, f(c.bilinear_input_cycle_max, 0, 10) | f(c.bilinear_input_line_max, 16, 16));
        W(dev, 0x064, pair16(c.bilinear_output_cycle_max, c.bilinear_output_line_max));
        W(dev, 0x065, c.bilinear_v_offset);
        // Steps and offsets wider than 32 bits take two registers, with the upper part in the
        // second one. The widths differ: 33 bits for v_step and h_step, 34 for h_offset_1, 35 for
        // h_offset_2 and h_offset_3, and 37 for h_step_large.
        W(dev, 0x066, f(c.bilinear_v_step, 0, 32));
        W(dev, 0x067, f(c.bilinear_v_step, 0, 1, 32));
        W(dev, 0x068, c.bilinear_h_offset_0);
        W(dev, 0x069, f(c.bilinear_h_offset_1, 0, 32));
        W(dev, 0x06a, f(c.bilinear_h_offset_1, 0, 2, 32));
        W(dev, 0x06b, f(c.bilinear_h_offset_2, 0, 32));
        W(dev, 0x06c, f(c.bilinear_h_offset_2, 0, 3, 32));
        W(dev, 0x06d, f(c.bilinear_h_offset_3, 0, 32));
        W(dev, 0x06e, f(c.bilinear_h_offset_3, 0, 3, 32));
        W(dev, 0x06f, f(c.bilinear_h_step, 0, 32));
        W(dev, 0x070, f(c.bilinear_h_step, 0, 1, 32));
        W(dev, 0x071, f(c.bilinear_h_step_large, 0, 32));
        W(dev, 0x072, f(c.bilinear_h_step_large, 0, 5, 32));
        W(dev, 0x073, pair16(c.bilinear_mask_value0, c.bilinear_mask_value1));
        W(dev, 0x074, pair16(c.bilinear_mask_value2, c.bilinear_mask_value3));
        W(dev, 0x075, pair16(c.bilinear_mask_value4, c.bilinear_mask_value5));
        W(dev, 0x076, pair16(c.bilinear_mask_value6, c.bilinear_mask_value7));
    }
    if (en.unpack_en)
        W(dev, 0x057, f(cfg->dma_unpack_cfg.unpack_data_mode, 0, 2) | f(cfg->dma_unpack_cfg.unpack_pad_mode, 8, 1));
    if (en.area_en) {
        const auto &c = cfg->dma_resize_cfg;
        W(dev, 0x04d, f(c.area_channel_bit, 0, 2) | f(c.area_pixel_exp, 8, 3) | f(c.area_line_exp, 16, 3) |
                          f(c.area_mask, 24, 8));
        W(dev, 0x04e, pair16(c.area_input_line_max, c.area_input_cycle_max));
        W(dev, 0x04f, pair16(c.area_mask_value0, c.area_mask_value1));
        W(dev, 0x050, pair16(c.area_mask_value2, c.area_mask_value3));
        W(dev, 0x051, pair16(c.area_mask_value4, c.area_mask_value5));
        W(dev, 0x052, pair16(c.area_mask_value6, c.area_mask_value7));
    }
    // Both resizers keep their signed masks in this one register, so it is written when either is
    // enabled and always carries both halves.
    if (en.bilinear_en || en.area_en)
        W(dev, 0x0af, pair16(cfg->dma_resize_signed_cfg.bilinear_signed_enable,
                             cfg->dma_resize_signed_cfg.area_signed_enable));
    // Four sets of factor, maximum and offset are written; set 0 sits at 0x054 and the other three
    // start at 0x088. Each offset is a 33-bit two's complement number, so -1 is written as
    // 0xffffffff followed by 1.
    if (en.affine_en) {
        const auto &a0 = cfg->dma_affine0_cfg;
        const auto &a1 = cfg->dma_affine1_cfg;
        W(dev, 0x054, pair16(a0.affine_k0, a0.affine_max0));
        W(dev, 0x055, f(u(a0.affine_b0), 0, 32));
        W(dev, 0x056, f(u(a0.affine_b0), 0, 1, 32));
        W(dev, 0x088, pair16(a1.affine_k1, a1.affine_max1));
        W(dev, 0x089, f(u(a1.affine_b1), 0, 32));
        W(dev, 0x08a, f(u(a1.affine_b1), 0, 1, 32));
        W(dev, 0x08b, pair16(a1.affine_k2, a1.affine_max2));
        W(dev, 0x08c, f(u(a1.affine_b2), 0, 32));
        W(dev, 0x08d, f(u(a1.affine_b2), 0, 1, 32));
        W(dev, 0x08e, pair16(a1.affine_k3, a1.affine_max3));
        W(dev, 0x08f, f(u(a1.affine_b3), 0, 32));
        W(dev, 0x090, f(u(a1.affine_b3), 0, 1, 32));
        W(dev, 0x091, f(a1.affine_sign0, 0, 1) | f(a1.affine_sign1, 1, 1) | f(a1.affine_sign2, 2, 1) |
                          f(a1.affine_sign3, 3, 1));
    }
    if (en.ccm_en) {
        const auto &c = cfg->dma_ccm_cfg;
        W(dev, 0x07a, f(c.ccm_data_width, 0, 1) | f(c.ccm_precision, 1, 1) | f(c.ccm_C_exp, 2, 3) | f(c.ccm_B_exp, 5, 3) |
                          f(c.ccm_input_signed, 16, 4) | f(c.ccm_output_signed, 24, 4));
        W(dev, 0x07b, pair16(c.ccm_cycle_max, c.ccm_line_max));
        // The order of this array is the register layout. Entries 2i and 2i + 1 become the low and
        // high half of register 0x07c + i, so for i = 1 CRB and CXB share 0x07d. Reordering the
        // list would move coefficients to other positions.
        const int16_t m[16] = {c.ccm_CBB, c.ccm_CGB, c.ccm_CRB, c.ccm_CXB, c.ccm_CBG, c.ccm_CGG, c.ccm_CRG, c.ccm_CXG,
                               c.ccm_CBR, c.ccm_CGR, c.ccm_CRR, c.ccm_CXR, c.ccm_CBX, c.ccm_CGX, c.ccm_CRX, c.ccm_CXX};
        for (uint32_t i = 0; i < 8; ++i)
            W(dev, 0x07c + i, pair16(u(m[2 * i]), u(m[2 * i + 1])));
        W(dev, 0x084, s64(c.ccm_biasB));
        W(dev, 0x085, s64(c.ccm_biasG));
        W(dev, 0x086, s64(c.ccm_biasR));
        W(dev, 0x087, s64(c.ccm_biasX));
    }
    if (en.yuv_format_en) {
        const auto &c = cfg->dma_yuv_formatter_cfg;
        W(dev, 0x077, pair16(c.yuv_input_cycle_max, c.yuv_input_line_max));
        W(dev, 0x078, pair16(c.yuv_output_cycle_max, c.yuv_output_line_max));
        W(dev, 0x079, f(c.yuv_format, 0, 2) | f(c.yuv_data_width, 8, 1) | f(c.yuv_select_func, 16, 1));
    }
    if (en.wdma0_en || en.wdma0_sub_en) {
        const auto &c = cfg->dma_wdma_common_cfg;
        W(dev, 0x016, f(c.wdma_boundary_max, 0, 5) | f(c.wdma_cmd_len_max, 8, 4) | f(c.wdma_cmd_patten, 16, 16));
        W(dev, 0x017, f(c.wdma_bytes_max, 0, 16) | f(c.wdma_start_id, 16, 3));
    }
    if (en.wdma0_en) {
        const auto &c = cfg->dma_wdma0_cfg;
        W(dev, 0x018, f(c.wdma0_bytes_max, 0, 24));
        W(dev, 0x019, f(c.wdma0_start_addr, 0, 32));
        W(dev, 0x01a, f(c.wdma0_start_addr, 0, 3, 32));
        W(dev, 0x01b, f(c.wdma0_stride_0, 0, 32));
        W(dev, 0x01c, f(c.wdma0_stride_0, 0, 3, 32));
        W(dev, 0x01d, f(c.wdma0_stride_1, 0, 31));
        W(dev, 0x01e, f(c.wdma0_stride_2, 0, 31));
        W(dev, 0x01f, f(c.wdma0_stride_3, 0, 31));
        W(dev, 0x020, f(c.wdma0_num_0_max, 0, 14) | f(c.wdma0_num_1_max, 16, 14));
        W(dev, 0x021, f(c.wdma0_num_2_max, 0, 14) | f(c.wdma0_num_3_max, 16, 14));
        write_jump(dev, 0x19b, cfg->dma_wdma0_jump_cfg[0]);
    }
    if (en.wdma0_sub_en) {
        const auto &c = cfg->dma_wdma0_sub_cfg;
        W(dev, 0x039, f(c.wdma0_sub_bytes_max, 0, 16));
        W(dev, 0x03a, f(c.wdma0_sub_start_addr, 0, 31));
        // The register numbers of this channel have gaps: 0x03b and 0x03d are skipped, so the
        // addresses cannot be derived by counting up as in the read channel.
        W(dev, 0x03c, f(c.wdma0_sub_stride_0, 0, 31));
        W(dev, 0x03e, f(c.wdma0_sub_stride_1, 0, 31));
        W(dev, 0x03f, f(c.wdma0_sub_stride_2, 0, 31));
        W(dev, 0x040, f(c.wdma0_sub_stride_3, 0, 31));
        W(dev, 0x041, f(c.wdma0_sub_num_0_max, 0, 14) | f(c.wdma0_sub_num_1_max, 16, 14));
        W(dev, 0x042, f(c.wdma0_sub_num_2_max, 0, 14) | f(c.wdma0_sub_num_3_max, 16, 14));
        write_jump(dev, 0x19f, cfg->dma_wdma0_jump_cfg[1]);
    }
    // Parameters and tables are reloaded only on request. With haar_update clear, the unit runs
    // with what an earlier job loaded.
    if (en.haar_en && cfg->dma_haar_cfg.haar_update)
        dma_haar_config(dev, &cfg->dma_haar_cfg);
    if (en.fma_en)
        dma_fma_config(dev, cfg);
    if (en.transpos_en)
        W(dev, 0x150, f(cfg->dma_transpos_cfg.mode, 0, 3));
    // These registers are written for EU 3 only; a stream for EU 4 ignores teng_fbc_cfg.
    if (dev->eu_index == 3) {
        const auto &c = cfg->teng_fbc_cfg;
        W(dev, 0x148, f(c.aw_raw_bits_depth_0, 0, 3) | f(c.aw_hor_subimage_subtile_num_0, 3, 10) |
                          f(c.aw_subimage_subtile_start_pos_x_0, 13, 9) | f(c.aw_hor_subtile_num_0, 22, 10));
        W(dev, 0x149, f(c.aw_raw_bits_depth_1, 0, 3) | f(c.aw_hor_subimage_subtile_num_1, 3, 10) |
                          f(c.aw_subimage_subtile_start_pos_x_1, 13, 9) | f(c.aw_hor_subtile_num_1, 22, 10));
        W(dev, 0x14a, f(c.aw_subimage_tile_start_pos_y_0, 0, 11) | f(c.aw_subimage_tile_start_pos_y_1, 11, 11) |
                          f(c.fbc_en, 22, 1) | f(c.fbdc_en, 23, 1) | f(c.aw_req_property_0, 24, 1) |
                          f(c.aw_req_property_1, 25, 1) | f(c.ar_req_property_0, 26, 1) | f(c.ar_req_property_1, 27, 1) |
                          f(c.aw_tile_width_0, 28, 1) | f(c.aw_tile_width_1, 29, 1));
        W(dev, 0x14b, f(c.ar_tile_width_0, 0, 1) | f(c.ar_raw_bits_depth_0, 1, 3) | f(c.ar_hor_subtile_num_0, 4, 10) |
                          f(c.ar_hor_tile_start_pos_0, 14, 7) | f(c.ar_ver_tile_start_pos_0, 21, 11));
        W(dev, 0x14c, f(c.ar_tile_width_1, 0, 1) | f(c.ar_raw_bits_depth_1, 1, 3) | f(c.ar_hor_subtile_num_1, 4, 10) |
                          f(c.ar_hor_tile_start_pos_1, 14, 7) | f(c.ar_ver_tile_start_pos_1, 21, 11));
        W(dev, 0x14d, 0x3d04);
        // The word is derived from the depth and tile width of read side 0; side 1 has no
        // influence on it.
        W(dev, 0x14e, teng_fbc_reg14e(c.ar_raw_bits_depth_0, c.ar_tile_width_0));
    }
    {
        // Each unit has a 16-bit selector here. All of them are written even for disabled units,
        // so no routing from an earlier stream survives.
        const auto &m = cfg->dma_mux_sel_cfg;
        W(dev, 0x025, pair16(m.dma_mux_rdma, m.dma_mux_rbyte));
        W(dev, 0x026, pair16(m.dma_mux_rgb_pack, m.dma_mux_pack));
        W(dev, 0x027, pair16(m.dma_mux_extr, m.dma_mux_padding));
        W(dev, 0x028, pair16(m.dma_mux_rggb, m.dma_mux_bilinear));
        W(dev, 0x029, pair16(m.dma_mux_unpack, m.dma_mux_rgb0_unpack));
        W(dev, 0x02a, pair16(m.dma_mux_area, m.dma_mux_affine));
        W(dev, 0x02b, pair16(m.dma_mux_ccm, m.dma_mux_yuv));
        W(dev, 0x02c, pair16(m.dma_mux_haar, m.dma_mux_fma));
        W(dev, 0x02d, f(m.dma_mux_transpos, 0, 16));
    }
    {
        // The position in this list is the bit number in register 0x023: rdma0_en is bit 0,
        // wdma0_en bit 14 and null_en bit 27. Inserting or moving an entry shifts the bits after
        // it.
        const uint32_t bits[] = {en.rdma0_en,        en.rbyte_en,     en.rgb_pack_en,   en.pack_en,      en.extr_en,
                                 en.padding_en,      en.rggb_en,      en.bilinear_en,   en.unpack_en,    en.rgb0_unpack_en,
                                 en.area_en,         en.affine_en,    en.ccm_en,        en.yuv_format_en, en.wdma0_en,
                                 en.rdma0_sub_en,    en.wdma0_sub_en, en.haar_en,       en.fma_en,       en.rdma_stream_en,
                                 en.rdma_stats_en,   en.stream_stats_en, en.rdma1_en,   en.rdma2_en,     en.rdma3_en,
                                 en.wdma1_en,        en.transpos_en,  en.null_en};
        uint32_t v = 0;
        // Only bit 0 of each flag is kept, whereas the tests above accept any nonzero value. Flags
        // must therefore be 0 or 1, or a unit would be configured without being enabled.
        for (unsigned i = 0; i < sizeof bits / sizeof bits[0]; ++i)
            v |= f(bits[i], i, 1);
        W(dev, 0x023, v);
    }
}

// The same value is written for each job. That is why dma_shadow_init marks 0x008 as always:
// compared by value alone, the second job end would look redundant.
void dma_write_job_end(dma_dev_t *dev) { W(dev, 0x008, 1); }

// The job end has to follow the complete register set, and the fence comes after it.
// npu_gen_teng_cmds relies on all three being queued when it reads q_total again.
void dma_write_stream(dma_dev_t *dev, dma_stream_cfg_t *cfg)
{
    dma_create_stream(dev, cfg);
    dma_write_job_end(dev);
    dma_write_fence(dev);
}

// Puts the 25-bit information field and the three done flags into one write of 0x044, the register
// that dma_write_wdone and dma_write_rdone also use.
void dma_write_dones(dma_dev_t *dev, const dma_dones_cfg_t *c)
{
    W(dev, 0x044, f(c->frame_wdone_info, 0, 25) | f(c->frame_wdone_isp, 25, 1) | f(c->frame_rdone_isp1, 26, 1) |
                      f(c->frame_rdone_isp2, 27, 1));
}

// Writes the parameters unconditionally and each of the three tables only if its own update flag
// is set. Table entries go through index registers 0x13b and 0x13c, which are set back to zero at
// the end of their use.
void dma_haar_config(dma_dev_t *dev, dma_haar_cfg_t *c)
{
    W(dev, 0x131, f(c->haar_cmd_mode_type, 0, 1) | f(c->haar_use_blend_weight, 1, 1) | f(c->haar_blend_switch, 2, 1) |
                      f(c->haar_cmd_tile_index_max, 16, 16));
    W(dev, 0x132, f(c->haar_param_offset, 0, 16));
    const uint32_t p[8] = {c->haar_param_kp_0,    c->haar_param_kp_1,    c->haar_param_bg_0,    c->haar_param_bg_1,
                           c->haar_param_kp_sp_0, c->haar_param_kp_sp_1, c->haar_param_bg_sp_0, c->haar_param_bg_sp_1};
    for (uint32_t i = 0; i < 8; ++i)
        W(dev, 0x133 + i, p[i]);
    // One write carries both data and index: the entry is in the upper half, the index starts at
    // bit 1 and bit 0 is set. Entry 3 has 7 in its lower half.
    if (c->haar_ftz_update)
        for (uint32_t k = 0; k < 128; ++k)
            W(dev, 0x13b, static_cast<uint32_t>(c->haar_ftz_data[k]) << 16 | (2 * k + 1));
    W(dev, 0x13b, 0);
    if (c->haar_alpha_weight_update)
        for (uint32_t k = 0; k < 16; ++k) {
            // The index word must precede the four data words, since it selects the row they go
            // to. Here the row starts at bit 1 with bit 0 set, so row 5 is 11.
            W(dev, 0x13c, 2 * k + 1);
            W(dev, 0x13d, c->haar_alpha_weight_data0[k]);
            W(dev, 0x13e, c->haar_alpha_weight_data1[k]);
            W(dev, 0x13f, c->haar_alpha_weight_data2[k]);
            W(dev, 0x140, c->haar_alpha_weight_data3[k]);
        }
    if (c->haar_shrinkage_weight_update)
        for (uint32_t k = 0; k < 16; ++k) {
            // Shares index register 0x13c with the alpha weights but uses other bits: the row
            // starts at bit 6 and bit 5 is set, so row 2 is 160. The data goes to 0x141 to 0x144.
            W(dev, 0x13c, 64 * k + 32);
            W(dev, 0x141, c->haar_shrinkage_weight_data0[k]);
            W(dev, 0x142, c->haar_shrinkage_weight_data1[k]);
            W(dev, 0x143, c->haar_shrinkage_weight_data2[k]);
            W(dev, 0x144, c->haar_shrinkage_weight_data3[k]);
        }
    W(dev, 0x13c, 0);
}

// Writes the whole FMA state, including its three read channels and the wdma1 channel. Apart from
// the lookup tables, nothing depends on the enable flags inside the configuration, so unused
// fields are emitted as well.
void dma_fma_config(dma_dev_t *dev, dma_stream_cfg_t *cfg)
{
    const fma_cfg_t &m = cfg->fma_cfg;
    const fma_crs_cfg_t &crs = m.crs_cfg;
    const fma_sel_cfg_t &sel = crs.sel_cfg;
    const fma_data_gen_cfg_t &dg = m.data_gen_cfg;
    const fma_brd_cfg_t &brd = crs.stats_cfg.brd_cfg;
    const fma_idrc_cfg_t &idrc = crs.idrc_cfg;
    const fma_idrc_teng_cfg_t &tc = idrc.teng_cfg;

    // Selectors are 9 bits wide. The low 8 bits are packed four to a register, and the ninth bits
    // are collected in 0x0b7. A value of 0x105 in sel[4] gives 5 in the lowest byte of 0x0b5 and
    // sets bit 4 of 0x0b7.
    W(dev, 0x0b4, f(sel.sel[0], 0, 8) | f(sel.sel[1], 8, 8) | f(sel.sel[2], 16, 8) | f(sel.sel[3], 24, 8));
    W(dev, 0x0b5, f(sel.sel[4], 0, 8) | f(sel.sel[5], 8, 8) | f(sel.sel[6], 16, 8) | f(sel.sel[7], 24, 8));
    W(dev, 0x0b6, f(sel.sel[8], 0, 8) | f(sel.sel[9], 8, 8));
    {
        uint32_t v = 0;
        for (unsigned k = 0; k < 10; ++k)
            v |= f(sel.sel[k], k, 1, 8);
        W(dev, 0x0b7, v);
    }
    W(dev, 0x0b8, pair16(m.split_cfg.split_ch_cycle_max[0], m.split_cfg.split_ch_cycle_max[1]));
    W(dev, 0x0b9, pair16(m.split_cfg.split_ch_cycle_max[2], m.split_cfg.split_ch_cycle_max[3]));
    {
        const uint8_t *se = m.split_cfg.split_ch_en;
        // The flags are shifted without being masked one by one, so each must be 0 or 1. The final
        // mask only protects the fields from bit 4 upwards.
        const uint32_t split = (static_cast<uint32_t>(se[0]) | static_cast<uint32_t>(se[1]) << 1 |
                                static_cast<uint32_t>(se[2]) << 2 | static_cast<uint32_t>(se[3]) << 3) &
                               0xfu;
        W(dev, 0x0ba, split | f(dg.src_stats_en, 4, 1) | f(dg.src_fma_en, 5, 1) | f(sel.res0_alu_en, 6, 1) |
                          f(sel.res0_wdma_en, 7, 1) | f(sel.res1_stats_en, 8, 1) | f(sel.stats_fma_en, 9, 1) |
                          f(sel.stats_wdma_en, 10, 1));
    }
    {
        // From here on, settings come in five slots: four from data_gen_cfg and a fifth from the
        // broadcast settings of stats_cfg. In this word the fifth slot uses bits 19 and 24 for its
        // enables, and bits 12 to 14 repeat src_ch_mode[3].
        uint32_t v = 0;
        for (unsigned j = 0; j < 4; ++j)
            v |= f(dg.src_ch_mode[j], 3 * j, 3) | f(dg.pixel_brd_en[j], 15 + j, 1) | f(dg.line_brd_en[j], 20 + j, 1);
        v |= f(dg.src_ch_mode[3], 12, 3) | f(brd.pixel_brd_en, 19, 1) | f(brd.line_brd_en, 24, 1);
        W(dev, 0x0bc, v);
    }
    for (unsigned j = 0; j < 4; ++j)
        W(dev, 0x0bd + j, f(dg.pixel_repeat_max[j], 0, 18) | f(dg.pixel_ch_mode[j], 24, 3));
    W(dev, 0x0c1, f(brd.pixel_repeat_max, 0, 18) | f(brd.pixel_ch_mode, 24, 3));
    // Each 12-bit channel maximum is split into 6 low bits in 0x0c2 and 6 high bits in 0x0c3. A
    // value of 69 is stored as 5 in the first register and 1 in the second.
    for (unsigned half = 0; half < 2; ++half) {
        uint32_t v = 0;
        for (unsigned j = 0; j < 4; ++j)
            v |= f(dg.pixel_ch_max[j], 6 * j, 6, 6 * half);
        W(dev, 0x0c2 + half, v | f(brd.pixel_ch_max, 24, 6, 6 * half));
    }
    W(dev, 0x0c4, pair16(dg.line_cycle_max[0], dg.line_cycle_max[1]));
    W(dev, 0x0c5, pair16(dg.line_cycle_max[2], dg.line_cycle_max[3]));
    W(dev, 0x0c6, f(brd.line_cycle_max, 0, 16));
    for (unsigned j = 0; j < 4; ++j)
        W(dev, 0x0c7 + j, f(dg.window_repeat_max[j], 0, 18));
    W(dev, 0x0cb, f(brd.window_repeat_max, 0, 18));
    for (unsigned j = 0; j < 4; ++j)
        W(dev, 0x0cc + j,
          f(dg.window_stride_max[j], 0, 8) | f(dg.window_cycle_max[j], 8, 8) | f(dg.window_num_max[j], 16, 16));
    W(dev, 0x0d0, f(brd.window_stride_max, 0, 8) | f(brd.window_cycle_max, 8, 8) | f(brd.window_num_max, 16, 16));
    W(dev, 0x0d2, f(crs.adder_cfg.en, 0, 1) | f(crs.adder_cfg.op, 1, 2) | f(crs.adder_cfg.a_sel, 3, 1) |
                      f(crs.adder_cfg.b_sel, 4, 1) | f(crs.mult_cfg.en, 8, 1) | f(crs.mult_cfg.a_sel, 9, 1) |
                      f(crs.mult_cfg.b_sel, 10, 2) | f(crs.div_cfg.en, 16, 1) | f(crs.div_cfg.a_sel, 17, 1) |
                      f(crs.div_cfg.b_sel, 18, 1) | f(idrc.en, 19, 1) | f(crs.stats_cfg.en, 20, 1));
    // Three banks of eight constants follow one another without a gap: adder from 0x0d3,
    // multiplier from 0x0db and divider from 0x0e3.
    for (unsigned i = 0; i < 8; ++i)
        W(dev, 0x0d3 + i, crs.adder_cfg.consts[i]);
    for (unsigned i = 0; i < 8; ++i)
        W(dev, 0x0db + i, crs.mult_cfg.consts[i]);
    for (unsigned i = 0; i < 8; ++i)
        W(dev, 0x0e3 + i, crs.div_cfg.consts[i]);
    W(dev, 0x0eb, crs.adder_cfg.comp_greater);
    W(dev, 0x0ec, crs.adder_cfg.comp_equal);
    W(dev, 0x0ed, crs.adder_cfg.comp_less);
    W(dev, 0x0ee, f(m.res_cfg.ch_mode, 0, 3) | f(m.res_cfg.ch_max, 16, 16));
    // The tables are needed only when idrc is enabled and not in square root mode. Testing bit 0
    // matches the single bit of idrc.en placed in 0x0d2.
    if ((idrc.en & 1u) && !idrc.sqrt_en) {
        // Entry 256 of each table has a register field of its own; entries 0 to 255 are loaded
        // through the indexed port below. These last entries are written for all four tables, even
        // when lut_replace is clear.
        W(dev, 0x0f3, pair16(tc.lut_data[0][256], tc.lut_data[1][256]));
        W(dev, 0x0f4, pair16(tc.lut_data[2][256], tc.lut_data[3][256]));
        W(dev, 0x0f5, f(tc.sel, 0, 16) | f(tc.input_signed, 16, 8) | f(tc.output_signed, 24, 8));
        if (tc.lut_replace) {
            // The index selects rows of position, lut_data and step, so it is checked before the
            // first access. The registers above have already been emitted by then.
            if (!(tc.lut_index < 4))
                throw_assertion(kModule, __LINE__, "dma_fma_config", "lut_index < 4");
            const uint32_t t = tc.lut_index;
            const uint32_t T = (t & 3u) << 16;
            // Each entry takes three writes: the data, then its index with a strobe bit set, then
            // the same index with the strobe clear. The data must come first. For table 1 and k =
            // 5 the index words are 0x10054 and 0x10050.
            for (uint32_t k = 0; k < 16; ++k) {
                W(dev, 0x0f7, tc.position[t][k]);
                W(dev, 0x0f6, T | k << 4 | 4u);
                W(dev, 0x0f6, T | k << 4);
            }
            for (uint32_t i = 0; i < 16; ++i)
                for (uint32_t j = 0; j < 16; ++j) {
                    // The entry number is split into row i at bit 4 and column j at bit 8, with
                    // bit 0 as strobe. Entry 35 of table 0 is i = 2 and j = 3, so its index word
                    // is 0x321.
                    W(dev, 0x0f7, tc.lut_data[t][16 * i + j]);
                    W(dev, 0x0f6, T | j << 8 | i << 4 | 1u);
                    W(dev, 0x0f6, T | j << 8 | i << 4);
                }
            for (uint32_t k = 0; k < 16; ++k) {
                // Steps use data register 0x0f8 instead of 0x0f7, and strobe bit 1.
                W(dev, 0x0f8, static_cast<uint32_t>(tc.step[t][k]));
                W(dev, 0x0f6, T | k << 4 | 2u);
                W(dev, 0x0f6, T | k << 4);
            }
        }
    }
    W(dev, 0x0f9, f(idrc.src_ch_mode, 0, 1) | f(idrc.res_ch_mode, 1, 1) | f(idrc.sqrt_en, 2, 1) |
                      f(idrc.exp_epsilon, 8, 8));
    W(dev, 0x0fe, f(m.stats_out_cfg.ch_mode, 0, 3) | f(m.stats_out_cfg.ch_max, 16, 16));
    const fma_stats_inner_cfg_t &st = crs.stats_cfg.stats_cfg;
    W(dev, 0x0ff, f(st.abs_en, 0, 1) | f(st.fun_type, 1, 3) | f(st.C_type, 4, 3));
    W(dev, 0x100, st.cmp_value);
    W(dev, 0x101, st.HW_max);
    W(dev, 0x102, st.K_fp);
    W(dev, 0x103, st.cycle_max);
    for (unsigned i = 0; i < 16; ++i)
        W(dev, 0x104 + i, pair16(dg.src_offset[2 * i], dg.src_offset[2 * i + 1]));
    for (unsigned i = 0; i < 4; ++i)
        W(dev, 0x114 + i, pair16(crs.stats_cfg.src_offset[2 * i], crs.stats_cfg.src_offset[2 * i + 1]));
    for (unsigned i = 0; i < 4; ++i)
        W(dev, 0x118 + i, pair16(m.res_cfg.data_offset[2 * i], m.res_cfg.data_offset[2 * i + 1]));
    for (unsigned i = 0; i < 2; ++i)
        W(dev, 0x11c + i, quad8(&m.res_cfg.exp_offset[4 * i]));
    for (unsigned i = 0; i < 4; ++i)
        W(dev, 0x11e + i, pair16(m.stats_out_cfg.data_offset[2 * i], m.stats_out_cfg.data_offset[2 * i + 1]));
    for (unsigned i = 0; i < 2; ++i)
        W(dev, 0x122 + i, quad8(&m.stats_out_cfg.exp_offset[4 * i]));
    for (unsigned i = 0; i < 2; ++i)
        W(dev, 0x124 + i, quad8(&idrc.src_offset[4 * i]));
    // Channels are spaced eight registers apart, the size written by write_chn. Their start
    // addresses land in 0x15d, 0x165 and 0x16d, the same numbers that dma_shadow_init marks as
    // always.
    for (uint32_t c = 0; c < 3; ++c)
        write_chn(dev, 0x15c + 8 * c, cfg->fma_rdma_cfg[c], true);
    for (uint32_t c = 0; c < 3; ++c)
        write_jump(dev, 0x180 + 4 * c, cfg->fma_rdma_jump_cfg[c]);
    write_chn(dev, 0x192, cfg->wdma1_cfg, false);
    write_jump(dev, 0x1a3, cfg->wdma1_jump_cfg);
}

// Queues a fence ahead of the done write. The fields are added rather than masked, so they must
// stay in range: a of 0 or 1, c below 256 and b from 0 to 0xffff. With a = 1, b = 5 and c = 2 the
// word is 0x03020005; a = 2 would carry into bit 26.
void dma_write_wdone(dma_dev_t *dev, uint32_t a, int32_t b, uint32_t c)
{
    dma_write_fence(dev);
    W(dev, 0x044, 0x02000000u + (a << 24) + (c << 16) + static_cast<uint32_t>(b));
}

void dma_write_rdone(dma_dev_t *dev, uint32_t n)
{
    // Values 0 to 5 select bits 26 to 31. The range test avoids an undefined shift, so n = 6
    // writes 0.
    W(dev, 0x044, n + 26u < 32u ? 1u << (n + 26u) : 0u);
    dma_write_delay(dev, 1);
    dma_write_delay(dev, 1);
}

void dma_write_six_words(dma_dev_t *dev, const dma_six_word_cfg_t *cfg)
{
    for (uint32_t i = 0; i < 6; ++i)
        W(dev, 0x09e + i, cfg->word[i]);
}

// Resets table 0, which makes the first write of each register count as new, and then marks
// registers that must be sent even if unchanged. Clearing has to come first because it also erases
// the marks. Table 1 is not touched.
void dma_shadow_init(dma_dev_t *dev)
{
    for (auto &e : dev->reg_shadow[0])
        e = dma_shadow_entry_t{0, 0, 0};
    // Both bounds are inclusive, so a single register is marked with lo equal to hi.
    auto mark = [dev](uint32_t lo, uint32_t hi) {
        for (uint32_t r = lo; r <= hi; ++r)
            dev->reg_shadow[0][r].always = 1;
    };
    // Besides the job end and done registers, this list holds start addresses, including both
    // halves of the 35-bit main ones.
    for (uint32_t r : {0x008u, 0x00cu, 0x00du, 0x019u, 0x01au, 0x031u, 0x03au, 0x044u, 0x15du, 0x165u, 0x16du, 0x1ffu})
        mark(r, r);
    // Each flag adds the registers of one group to the set that is always sent: flag 1 covers the
    // affine factors and offsets, for example, and flag 8 sizes, strides and counts.
    const uint8_t *fl = dev->rtv_flags;
    if (fl[1]) {
        mark(0x054, 0x056);
        mark(0x088, 0x090);
    }
    if (fl[8])
        for (uint32_t r : {0x00au, 0x00bu, 0x00eu, 0x013u, 0x0abu, 0x0acu, 0x0adu, 0x04au, 0x017u, 0x018u, 0x01bu, 0x020u})
            mark(r, r);
    if (fl[0])
        mark(0x0ab, 0x0ac);
    // The remaining flags concern the haar parameter and table registers and are considered for EU
    // 4 only.
    if (dev->eu_index == 4) {
        if (fl[14])
            mark(0x133, 0x136);
        if (fl[15])
            mark(0x137, 0x13a);
        if (fl[17])
            mark(0x13c, 0x140);
        if (fl[18])
            mark(0x141, 0x144);
        if (fl[16])
            mark(0x13b, 0x13b);
        if (fl[19])
            mark(0x132, 0x132);
    }
}

// Returns 1 if the write has to be sent and 0 if the register already holds the value. Writing 7
// twice to an unmarked register gives 1 and then 0; a marked register gives 1 both times. The
// table is updated as if a needed write were really sent, so a caller must not drop it.
int dma_shadow_update(dma_dev_t *dev, uint32_t table, uint32_t reg, uint32_t value)
{
    // Registers beyond the table are not tracked and must always be sent.
    if (reg >= DMA_SHADOW_REGS)
        return 1;
    dma_shadow_entry_t &e = dev->reg_shadow[table & 1u][reg];
    // The written flag is needed because a cleared entry holds 0: without it, a first write of 0
    // would be taken for redundant.
    if (e.always || !e.written || e.value != value) {
        e.value = value;
        e.written = 1;
        return 1;
    }
    return 0;
}

// --- The emission loop --------------------------------------------------------

void npu_gen_teng_cmds(KZ_NPU &npu, teng_job_cfg_t *jobs)
{
    // Works in three stages: emit all jobs in list order, raise the closing interrupt if one is
    // due, then shut down each EU that was used. The jobs array must hold at least dma_cfg_num
    // entries.
    model_file_param_t &fp = npu.model_param.file_param;
    for (uint32_t i = 0; i < fp.dma_cfg_num; ++i) {
        teng_job_cfg_t &job = jobs[i];
        // Rejects other engines before the id is used as an index into eu_used and cast to a DMA
        // device.
        if (job.eu_id != 3 && job.eu_id != 4)
            throw_invalid_params(kModule, __LINE__, "npu_gen_teng_cmds", "DMA job %" PRIu32 " names EU %" PRIu32, i,
                                 job.eu_id);
        const uint8_t eu = static_cast<uint8_t>(job.eu_id);
        dma_dev_t *dev = static_cast<dma_dev_t *>(npu_get_eu_ptr(npu, eu));
        // Runs once per EU, at its first job. The flag also tells the shutdown loop below which
        // engines to close.
        if (!npu.eu_used[eu]) {
            npu.eu_used[eu] = 1;
            if (fp.cv_pre_process)
                dma_write_nop(dev);
            npu_enable_stat(npu, eu, 1);
        }
        dma_set_skip(dev, &job.skip_cfg);
        // Sampled after the skip command, so the recorded range does not include it.
        const uint32_t before = dev->q_total;
        uint32_t after = before;
        bool record = false;
        // Type 1 emits a full stream and type 0 at most a wait. For any other type only the skip
        // setting is issued and no range is recorded.
        if (job.dma_cmd_type == 1) {
            dma_write_stream(dev, &job.hw_dma_config);
            // Taken before the job update and done writes, so the recorded range covers the
            // registers, job end and fence but not those trailing commands.
            after = dev->q_total;
            record = true;
            if (job.update_job_cfg.update_en)
                dma_write_job_update(dev, job.update_job_cfg.task_id, job.update_job_cfg.job_id);
            const dma_dones_cfg_t &d = job.hw_dma_config.dma_dones_cfg;
            if (d.frame_wdone_isp || d.frame_rdone_isp1 || d.frame_rdone_isp2)
                dma_write_dones(dev, &d);
        } else if (job.dma_cmd_type == 0) {
            if (job.wait_job_cfg.wait_en) {
                // Written back into the caller's job, so the array cannot be const.
                job.wait_emitted = 1;
                dma_write_job_wait(dev, job.wait_job_cfg.wait_task_id, job.wait_job_cfg.wait_job_id,
                                   job.wait_job_cfg.wait_eu_id, 1, 1);
            }
            // Without wait_en nothing was queued, and the job is recorded with an empty range
            // where before equals after.
            after = dev->q_total;
            record = true;
        }
        if (record && fp.runtime_var)
            npu.cmd_positions[eu].emplace(i, std::make_pair(before, after));
    }
    // The interrupt is generated only if no post-processing follows and the last engine is a DMA
    // one. It is queued after all jobs but before that engine is set idle.
    if (fp.cv_post_process == 0 && (fp.last_eu_id == 3 || fp.last_eu_id == 4)) {
        npu_gen_intr(npu, fp.last_eu_id);
        npu.intr_count += 1;
    }
    for (uint8_t eu = 3; eu <= 4; ++eu) {
        if (!npu.eu_used[eu])
            continue;
        dma_dev_t *dev = static_cast<dma_dev_t *>(npu_get_eu_ptr(npu, eu));
        // The skip setting of the last job would otherwise still apply to the closing commands.
        const skip_cfg_t none{};
        dma_set_skip(dev, &none);
        npu_enable_stat(npu, eu, 0);
        npu_set_eu_idle(npu, eu);
        if (fp.cv_post_process)
            for (int k = 0; k < 4; ++k)
                dma_write_nop(dev);
    }
}

// --- Diagnostics of a live register block -------------------------------------

namespace {
// The pointer is volatile so that each access really reaches the hardware. Access through it is
// immediate and does not pass through the command path used by W.
inline volatile uint32_t *regs(dma_dev_t *dev)
{
    return reinterpret_cast<volatile uint32_t *>(static_cast<uintptr_t>(dev->reg_base));
}
// Takes a byte offset, which should be a multiple of 4: 588 reads word 147.
inline uint32_t rd(dma_dev_t *dev, uint32_t byte) { return regs(dev)[byte / 4]; }
const char *const kDashes = "---------------------------------------------------------\n";
} // namespace

// Prints a message for ids from 0xf000 upwards; lower ids are silently ignored. Ids without a
// text, such as 0xf004, are printed in hexadecimal.
void dma_check_error_id(dma_dev_t *dev, uint32_t id)
{
    if (id <= 0xefff)
        return;
    const char *what = nullptr;
    switch (id) {
    case 0xf001: what = "AXI Read Response Error."; break;
    case 0xf002: what = "AXI Write Response Error."; break;
    case 0xf003: what = "Start error."; break;
    case 0xf006: what = "Qstart Error."; break;
    case 0xf007: what = "Qjump Error."; break;
    case 0xf008: what = "Wdone Error."; break;
    default: break;
    }
    if (what)
        std::printf("[%s]%s: DMA EU[%d]: %s\r\n", "Error", "dma_check_error_id", dev->eu_index, what);
    else
        std::printf("[%s]%s: DMA EU[%d]: Undefine Error:%04x.\r\n", "Error", "dma_check_error_id", dev->eu_index, id);
}

// The id is in the low 16 bits of word 2. It is read and reported before 1 is written to word 3,
// so the report reflects the state before that write.
void dma_error_handler(dma_dev_t *dev)
{
    dma_check_error_id(dev, rd(dev, 8) & 0xffffu);
    regs(dev)[3] = 1;
}

void dma_dump_regs(dma_dev_t *dev)
{
    std::printf("----------------Dump DMA EU[%d] Regs----------------------\n", dev->eu_index);
    // Covers byte offsets 0 to 679, which includes the statistic counters and the status word at
    // 668 but not the word polled by dma_wait_done.
    for (int i = 0; i < 170; ++i)
        std::printf("Index:%d, \t Value:0x%08x\n", i, regs(dev)[i]);
    std::printf("%s", kDashes);
}

void dma_print_statistic(dma_dev_t *dev)
{
    std::printf("--------------DMA EU[%d] Statistic---------------------\n", dev->eu_index);
    // The counters are five consecutive words. The cast to int means a count of 2^31 or more is
    // printed as negative.
    std::printf("idle_cnt = %0d\n", static_cast<int>(rd(dev, 588)));
    std::printf("wait_cnt = %0d\n", static_cast<int>(rd(dev, 592)));
    std::printf("rdma_cnt = %0d\n", static_cast<int>(rd(dev, 596)));
    std::printf("wdma_cnt = %0d\n", static_cast<int>(rd(dev, 600)));
    std::printf("sm_wait_cnt = %0d\n", static_cast<int>(rd(dev, 604)));
    std::printf("%s", kDashes);
}

// Unlike the neighbouring functions, this one goes through the command path, so it takes its place
// in order with the other queued writes.
void dma_statistic_config(dma_dev_t *dev, const dma_statistic_cfg_t *cfg)
{
    W(dev, 0x092, f(cfg->statistic_en, 0, 1) | f(cfg->crc_en, 4, 1) | f(cfg->statistic_eu_id_dest, 8, 4));
}

dma_version_t dma_get_version(dma_dev_t *dev)
{
    const uint32_t w = rd(dev, 0);
    // The initialiser is positional, so it depends on the member order of dma_version_t. A word of
    // 0x00123400 yields 3, 4 and 0x12.
    return dma_version_t{(w >> 12) & 0xfu, (w >> 8) & 0xfu, (w >> 16) & 0xffu};
}

dma_status_t dma_get_status(dma_dev_t *dev)
{
    // The word is read once, so all eleven flags come from the same moment.
    const uint32_t w = rd(dev, 668);
    dma_status_t s{};
    for (unsigned i = 0; i < 11; ++i)
        s.flag[i] = static_cast<uint8_t>((w >> i) & 1u);
    return s;
}

// Polls without sleeping and returns only when the word at byte 2044 becomes nonzero, so the work
// must already have been submitted.
void dma_wait_done(dma_dev_t *dev)
{
    while (rd(dev, 2044) == 0) {
    }
}

} // namespace Tarnwick
