// The stream stages, one table each: fields, the byte count passed on and
// the routing link.
#include "backend_test_util.h"

#include "npu_backend/dma_loaders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace ni = npu_instructor;
using namespace Tarnwick;

namespace {

// The value 1.0 with 32 fraction bits, the scale of the bilinear steps and offsets below.
constexpr uint64_t kOne = 1ull << 32;

using Loader = uint32_t (*)(const ni::SubIP &, teng_stream_cfg_t &, route_link &, uint32_t);

// Result of one stage: the configuration it filled, the byte count it passes on, and the link,
// which the stage leaves at the mux field where the next stage's code belongs.
struct Ran {
    teng_stream_cfg_t cfg{};
    uint32_t out = 0;
    uint16_t *link = nullptr;
};

// Runs one stage behind a read channel, so that its code lands in dma_mux_rdma.
Ran run(Loader f, const std::string &sub, uint32_t count)
{
    Ran r;
    // The link has to be set before the call, since the stage writes its own code through it and
    // then moves it on to its own mux field.
    r.link = &r.cfg.dma_mux_sel_cfg.dma_mux_rdma;
    r.out = f(nbt::parseSubIP(sub), r.cfg, r.link, count);
    return r;
}

// Fixed point with twelve fraction bits, cut towards zero: 1.772 gives 7258 and -0.344136 gives
// -1409, not -1410.
int32_t q12(double v) { return static_cast<int32_t>(v * 4096); }

} // namespace

// A padded line is left padding, data and right padding in 16-byte beats, and the three lengths
// add up to the beats put out. In the last row 40 + 10 + 20 = 70 bytes take five beats: two of
// header, two that the data at bytes 40 to 49 touches, and one of footer, so 80 bytes are passed
// on.
TEST(DmaStage, Padding)
{
    // offset is the left padding modulo 16 and bytes_max the data bytes less one, or 0 without
    // data. An 8-bit padding value is repeated in both halves of the constant, 255 becoming
    // 0xFFFF, while a 16-bit value such as 1000 stays as it is.
    const struct {
        const char *sub;
        uint16_t hdr, data, footer, offset, bytes_max, konst;
        uint32_t out;
    } rows[] = {
        {"padding { padding_ch: 3 padding_fbit: 8 padding_left: 1 padding_right: 1 src_feat_width: 10 src_feat_height: 4 padding_top: 1 padding_bottom: 2 }",
         0, 3, 0, 3, 29, 0, 48},
        {"padding { padding_value: 255 padding_ch: 3 padding_fbit: 8 padding_left: 1 padding_right: 1 src_feat_width: 10 }", 0, 3, 0, 3, 29, 0xFFFF, 48},
        {"padding { padding_ch: 1 padding_fbit: 8 padding_left: 20 }", 2, 0, 0, 4, 0, 0, 32},
        {"padding { padding_value: 1000 padding_ch: 1 padding_fbit: 16 padding_left: 3 padding_right: 5 src_feat_width: 8 }", 0, 2, 0, 6, 15, 1000, 32},
        {"padding { padding_ch: 1 padding_fbit: 8 padding_left: 40 padding_right: 20 src_feat_width: 10 }", 2, 2, 1, 8, 9, 0, 80},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.sub);
        const Ran x = run(load_padding, r.sub, 0);
        const auto &p = x.cfg.dma_padding_cfg;
        EXPECT_EQ(p.padding_hdr_len, r.hdr);
        EXPECT_EQ(p.padding_data_len, r.data);
        EXPECT_EQ(p.padding_footer_len, r.footer);
        EXPECT_EQ(p.padding_offset, r.offset);
        EXPECT_EQ(p.padding_bytes_max, r.bytes_max);
        EXPECT_EQ(p.padding_const, r.konst);
        EXPECT_EQ(x.out, r.out);
        EXPECT_EQ(x.cfg.dma_enables_cfg.padding_en, 1u);
        // The stage's code must land in the read channel's field, and the link must then point at
        // the padding stage's own field, ready for the next stage.
        EXPECT_EQ(x.cfg.dma_mux_sel_cfg.dma_mux_rdma, 32);
        EXPECT_EQ(x.link, &x.cfg.dma_mux_sel_cfg.dma_mux_padding);
    }
    // Line counts are stored as given, without the subtraction of one that bytes_max has.
    const Ran x = run(load_padding, rows[0].sub, 0);
    EXPECT_EQ(x.cfg.dma_padding_cfg.padding_top_line, 1);
    EXPECT_EQ(x.cfg.dma_padding_cfg.padding_bottom_line, 2);
    EXPECT_EQ(x.cfg.dma_padding_cfg.padding_data_line, 4);
}

// The expected values are worked out from width, height and depth for both directions. Function 0
// goes from the subsampled form to 4:4:4 and function 1 goes back, so the same two pairs of limits
// change places between input and output.
TEST(DmaStage, YuvFormatter)
{
    const struct {
        int fmt, func, bit, w, h;
    } rows[] = {{0, 0, 8, 64, 32}, {1, 1, 8, 64, 32}, {2, 0, 8, 1920, 448}, {3, 1, 16, 40, 10}, {0, 1, 16, 100, 6}};
    for (const auto &r : rows) {
        const std::string sub = "yuv_format { yuv_format_in_h: " + std::to_string(r.h) + " yuv_format_in_w: " +
                                std::to_string(r.w) + " yuv_format_bit: " + std::to_string(r.bit) +
                                " yuv_format_func_select: " + std::to_string(r.func) +
                                " yuv_format_42x: " + std::to_string(r.fmt) + " }";
        SCOPED_TRACE(sub);
        const Ran x = run(load_yuv_format, sub, 0);
        // Beats of 128 bits for one line of single samples, rounded up: 100 samples of 16 bits are
        // 1600 bits and need 13 beats.
        const uint32_t f = (static_cast<uint32_t>(r.bit * r.w) + 127) / 128;
        const bool semi = r.fmt < 2;
        const uint32_t c444 = 4 * f - 1, l444 = r.h - 1;
        // Formats 0 and 1 keep the line length and add half as many lines for chroma; formats 2
        // and 3 keep the line count and double the beats. All the limits are counts less one.
        const uint32_t c42x = semi ? f - 1 : 2 * f - 1, l42x = semi ? r.h * 3 / 2 - 1 : r.h - 1;
        const auto &y = x.cfg.dma_yuv_formatter_cfg;
        EXPECT_EQ(y.yuv_format, r.fmt);
        EXPECT_EQ(y.yuv_select_func, r.func);
        EXPECT_EQ(y.yuv_data_width, r.bit == 16 ? 1 : 0);
        EXPECT_EQ(y.yuv_input_cycle_max, r.func ? c444 : c42x);
        EXPECT_EQ(y.yuv_input_line_max, r.func ? l444 : l42x);
        EXPECT_EQ(y.yuv_output_cycle_max, r.func ? c42x : c444);
        EXPECT_EQ(y.yuv_output_line_max, r.func ? l42x : l444);
        // The stage passes on the bytes of one output line, whole beats included, so the result
        // depends on the direction.
        EXPECT_EQ(x.out, r.func ? (c42x + 1) * 16 : 4 * f * 16);
        EXPECT_EQ(x.cfg.dma_mux_sel_cfg.dma_mux_rdma, 8192);
        EXPECT_EQ(x.cfg.dma_enables_cfg.yuv_format_en, 1u);
    }
    // The example of NV12 to 4:4:4, 8 bits, 64 x 32.
    const Ran x = run(load_yuv_format, "yuv_format { yuv_format_in_h: 32 yuv_format_in_w: 64 yuv_format_bit: 8 }", 0);
    // 64 samples of 8 bits fill four beats, hence cycle limit 3. The 32 lines grow to 48 with
    // chroma, hence line limit 47, and a 4:4:4 line takes 4 * 4 beats of 16 bytes, which is 256.
    EXPECT_EQ(x.cfg.dma_yuv_formatter_cfg.yuv_input_cycle_max, 3);
    EXPECT_EQ(x.cfg.dma_yuv_formatter_cfg.yuv_input_line_max, 47);
    EXPECT_EQ(x.out, 256u);
}

// Covers a matrix of nine values with short offset and sign lists, then one of sixteen values with
// 16-bit data.
TEST(DmaStage, ColourMatrix)
{
    // BT.601 full-range YUV to BGR, with offsets.
    const double m[9] = {1.0, 1.772, 0.0, 1.0, -0.344136, -0.714136, 1.0, 0.0, 1.402};
    std::string vals;
    for (double v : m)
        vals += (vals.empty() ? "" : ", ") + std::to_string(v);
    const Ran x = run(load_ccm,
                      "ccm { ccm_bit: 8 ccm_h: 16 ccm_output_format: BGR0 ccm_mat33 { immediate_values: [" + vals +
                          "] } ccm_offset { immediate_values: [-0.5, 0.25] } input_signed: [false, true, true] output_signed: [true] }",
                      256);
    const auto &c = x.cfg.dma_ccm_cfg;
    // In these field names the last letter follows the matrix row and the middle letter the
    // column: ccm_CGB takes entry 1 of row 0. The arrays put the fields back into the order of the
    // given list.
    const int16_t row0[4] = {c.ccm_CBB, c.ccm_CGB, c.ccm_CRB, c.ccm_CXB};
    const int16_t row1[4] = {c.ccm_CBG, c.ccm_CGG, c.ccm_CRG, c.ccm_CXG};
    const int16_t row2[4] = {c.ccm_CBR, c.ccm_CGR, c.ccm_CRR, c.ccm_CXR};
    const int16_t *rows[3] = {row0, row1, row2};
    for (int r = 0; r < 3; ++r) {
        // The expected coefficient goes through the same text conversion as the input. to_string
        // keeps six decimals, and comparing with the unrounded number could differ by one after
        // the cut.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(rows[r][k], q12(std::stod(std::to_string(m[3 * r + k])))) << r << "," << k;
        // Nine values form a 3 x 3 matrix, so the fourth column and, below, the fourth row must be
        // zero.
        EXPECT_EQ(rows[r][3], 0);
    }
    EXPECT_EQ(c.ccm_CBX | c.ccm_CGX | c.ccm_CRX | c.ccm_CXX, 0);
    // Offsets use the same scale of 4096: -0.5 gives -2048 and 0.25 gives 1024. The third offset
    // is not given and reads as 0.
    EXPECT_EQ(c.ccm_biasB, -2048);
    EXPECT_EQ(c.ccm_biasG, 1024);
    EXPECT_EQ(c.ccm_biasR, 0);
    // Each list entry sets the bit of its position, so false, true, true is binary 110, or 6.
    // Channels that a list does not reach stay unsigned, which leaves just bit 0 for the output.
    EXPECT_EQ(c.ccm_input_signed, 6);
    EXPECT_EQ(c.ccm_output_signed, 1);
    // The cycle limit comes from the incoming byte count, 256 / 16 - 1, and the line limit from
    // ccm_h.
    EXPECT_EQ(c.ccm_cycle_max, 15);
    EXPECT_EQ(c.ccm_line_max, 15);
    EXPECT_EQ(c.ccm_data_width, 0);
    EXPECT_EQ(c.ccm_precision, 0);
    EXPECT_EQ(x.out, 256u);
    EXPECT_EQ(x.cfg.dma_mux_sel_cfg.dma_mux_rdma, 4096);

    // The values alternate by position, even ones 1.0 and odd ones -0.5, so with sixteen values
    // the last, at position 15, must reach ccm_CXX as -2048.
    std::string sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen += (i ? ", " : "") + std::to_string(i % 2 ? -0.5 : 1.0);
    const Ran y = run(load_ccm, "ccm { ccm_bit: 16 ccm_output_format: BGRX ccm_mat33 { immediate_values: [" + sixteen + "] } }", 64);
    EXPECT_EQ(y.cfg.dma_ccm_cfg.ccm_CBB, 4096);
    EXPECT_EQ(y.cfg.dma_ccm_cfg.ccm_CGB, -2048);
    EXPECT_EQ(y.cfg.dma_ccm_cfg.ccm_CXX, -2048);
    EXPECT_EQ(y.cfg.dma_ccm_cfg.ccm_data_width, 1);
}

// The affine values are scaled by 256: 1.5 gives 384 and -1.25 gives -320, while the limit 100 is
// stored unscaled. Channel 0 sits in the first register group and the others in the second.
// Entries not given fall back to a stored 1 for the factor, 0 for the offset and 0xFFFF for the
// limit.
TEST(DmaStage, AffineBayerPackUnpackExtract)
{
    const Ran a = run(load_affine, "affine { affine_k { immediate_values: [1.5, 2] } affine_b { immediate_values: [-1.25] } affine_th { immediate_values: [100] } affine_signed: true }", 48);
    EXPECT_EQ(a.cfg.dma_affine0_cfg.affine_k0, 384);
    EXPECT_EQ(a.cfg.dma_affine0_cfg.affine_b0, -320);
    EXPECT_EQ(a.cfg.dma_affine0_cfg.affine_max0, 100);
    EXPECT_EQ(a.cfg.dma_affine1_cfg.affine_k1, 512);
    EXPECT_EQ(a.cfg.dma_affine1_cfg.affine_k3, 1);
    EXPECT_EQ(a.cfg.dma_affine1_cfg.affine_b2, 0);
    EXPECT_EQ(a.cfg.dma_affine1_cfg.affine_max3, 0xFFFF);
    EXPECT_EQ(a.cfg.dma_affine1_cfg.affine_sign2, 1u);
    EXPECT_EQ(a.out, 48u);
    EXPECT_EQ(a.cfg.dma_mux_sel_cfg.dma_mux_rdma, 2048);

    // Each row gives the bytes in, the bytes out and the routing code. Packing BGR turns three
    // channels into four, 48 to 64 bytes, and unpacking does the reverse. Extracting 2 of every 8
    // bytes from 100 leaves 25, which is rounded up to whole beats, 32.
    const struct {
        Loader f;
        const char *sub;
        uint32_t in, out;
        uint16_t code;
    } rows[] = {
        {load_bayer2rggb, "bayer2rggb { bayer_width: 64 bayer_height: 32 bayer_bit: 8 bayer_pattern: GRBG }", 0, 4 * 32, 64},
        {load_bayer2rggb, "bayer2rggb { bayer_width: 9 bayer_bit: 16 bayer_func_select: RGGB2BAYER var_bayer_width { immediate_values: 32 } var_bayer_height { immediate_values: 6 } }", 0, 4 * 16, 64},
        {load_pack, "pack { pack_bit: 12 pack_mode: MSB }", 64, 80, 8},
        {load_unpack, "unpack { unpack_bit: 10 }", 64, 48, 256},
        {load_bgr_pack, "bgr_pack { bgr_pack_bit: 8 }", 48, 64, 4},
        {load_bgr_pack, "bgr_pack { bgr_pack_bit: 16 }", 60, 80, 4},
        {load_bgr_unpack, "bgr_unpack { bgr_unpack_bit: 8 }", 64, 48, 512},
        {load_extract, "extract { in_byte: 4 out_byte: 1 pos: 2 }", 64, 16, 16},
        {load_extract, "extract { in_byte: 8 out_byte: 2 pos: 5 }", 100, 32, 16},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.sub);
        const Ran x = run(r.f, r.sub, r.in);
        EXPECT_EQ(x.out, r.out);
        EXPECT_EQ(x.cfg.dma_mux_sel_cfg.dma_mux_rdma, r.code);
    }
    // These reruns pick table rows by position, so a row inserted above them shifts the indexes.
    // In this one the var_ width of 32 wins over the plain width of 9: 32 samples of 16 bits are
    // 64 bytes, four beats, hence limit 3.
    const Ran b = run(load_bayer2rggb, rows[1].sub, 0);
    EXPECT_EQ(b.cfg.dma_byr2rggb_cfg.bayer_cycle_max, 3);
    EXPECT_EQ(b.cfg.dma_byr2rggb_cfg.bayer_line_max, 5);
    EXPECT_EQ(b.cfg.dma_byr2rggb_cfg.bayer_data_width, 2);
    EXPECT_EQ(b.cfg.dma_byr2rggb_cfg.bayer_select_func, 1);
    const Ran p = run(load_pack, rows[2].sub, 64);
    EXPECT_EQ(p.cfg.dma_pack_cfg.pack_data_mode, 2u);
    EXPECT_EQ(p.cfg.dma_pack_cfg.pack_pad_mode, 1u);
    const Ran e = run(load_extract, rows[7].sub, 64);
    EXPECT_EQ(e.cfg.dma_extract_cfg.dma_extr_sel, 2);
    EXPECT_EQ(e.cfg.dma_extract_cfg.dma_extr_rate, 1);
    EXPECT_EQ(e.cfg.dma_extract_cfg.dma_extr_inch, 4);
    EXPECT_EQ(e.cfg.dma_extract_cfg.dma_extr_outch, 1);
}

// The area part uses ratios that are powers of two, and the bilinear part recomputes the
// fixed-point steps for each row of its table.
TEST(DmaStage, AreaAndBilinearResize)
{
    ni::AreaResizeSubIP a;
    a.set_resize_ch(2);
    a.set_resize_w_ratio(0.25f);
    a.set_resize_h_ratio(0.5f);
    a.set_resize_in_w(100);
    a.set_resize_in_h(50);
    a.set_resize_in_signed(true);
    teng_stream_cfg_t c{};
    route_link link = &c.dma_mux_sel_cfg.dma_mux_rdma;
    // The resize counts 16 bits per channel: 2 * 100 * 16 bits round up to 25 beats, so the limit
    // is 24. A width ratio of 0.25 divides that by four, which gives 24 / 4 + 1 = 7 beats or 112
    // bytes out.
    const uint32_t cyc = ((2 * 100 * 16 + 127) >> 7) - 1;
    EXPECT_EQ(load_area_resize(a, c, link, 0), (cyc / 4 + 1) * 16);
    EXPECT_EQ(c.dma_resize_cfg.area_input_cycle_max, cyc);
    EXPECT_EQ(c.dma_resize_cfg.area_pixel_exp, 2);
    EXPECT_EQ(c.dma_resize_cfg.area_line_exp, 1);
    EXPECT_EQ(c.dma_resize_cfg.area_channel_bit, 1);
    EXPECT_EQ(c.dma_resize_cfg.area_input_line_max, 49);
    // Input sign alone sets the low byte. The bilinear rows below set the output sign alone and
    // expect the high byte.
    EXPECT_EQ(c.dma_resize_signed_cfg.area_signed_enable, 0x00FF);
    EXPECT_EQ(c.dma_mux_sel_cfg.dma_mux_rdma, 1024);

    const struct {
        int ch, in_w, in_h, out_w, out_h, tot_ilc, tot_olc, olc0;
        uint32_t w_off, h_off;
    } rows[] = {
        {1, 64, 16, 32, 8, 0, 0, 0, 0, 0},
        {2, 65, 9, 33, 5, 0, 0, 0, 1000, 0},   // steps of exactly 2.0
        {4, 20, 12, 20, 12, 0, 0, 0, 0, 77},   // same height with an offset
        {1, 30, 40, 1, 20, 11, 4, 2, 0, 0},    // context totals, one output column
    };
    for (const auto &r : rows) {
        ni::BilinearResizeSubIP b;
        b.set_resize_ch(r.ch);
        b.set_resize_in_w(r.in_w);
        b.set_resize_in_h(r.in_h);
        b.set_resize_out_w(r.out_w);
        b.set_resize_out_h(r.out_h);
        b.set_resize_context_tot_ilc(r.tot_ilc);
        b.set_resize_context_tot_olc(r.tot_olc);
        b.add_resize_context_olc_range(r.olc0);
        b.set_resize_w_offset(r.w_off);
        b.set_resize_h_offset(r.h_off);
        b.set_resize_out_signed(true);
        SCOPED_TRACE(b.ShortDebugString());
        teng_stream_cfg_t s{};
        route_link l = nullptr;
        const uint32_t count = 256;
        const uint32_t out = load_bilinear_resize(b, s, l, count);
        const auto &bl = s.dma_bilinear_cfg;
        // v is the pixels in one beat, e the last input beat that holds data and oc the last
        // output beat. For two channels, 65 pixels in and 33 out, these are 4, 16 and 8.
        const uint32_t v = 8 / r.ch, e = (r.in_w * r.ch * 16 - 1) >> 7, oc = (r.ch * r.out_w * 16 - 1) >> 7;
        // The step maps last pixel to last pixel, (in - 1) / (out - 1). Equal widths give exactly
        // 1.0, and a single output column would divide by zero, so it takes the largest value
        // instead.
        uint64_t h = r.out_w == r.in_w ? kOne : r.out_w == 1 ? ~0ull : (uint64_t(r.in_w - 1) << 32) / (r.out_w - 1);
        uint64_t vs;
        uint32_t voff;
        if (r.tot_ilc && r.tot_olc) {
            vs = (uint64_t(r.tot_ilc - 1) << 32) / (r.tot_olc - 1);
            voff = static_cast<uint32_t>(vs * r.olc0);
        } else {
            vs = r.in_h == r.out_h ? kOne : (uint64_t(r.in_h - 1) << 32) / (r.out_h - 1);
            voff = r.h_off;
        }
        // A step of exactly 2.0 is lowered by one unit in the last place, vertically here and
        // horizontally further down.
        if (vs == 2 * kOne)
            vs -= 1;
        // Position of the last pixel in the last output beat, unused places included, since the
        // hardware limit counts whole beats.
        const double last = v * (oc + 1.0) - 1;
        const double tail = std::ceil((1 + (last * double(h) + r.w_off) / 4294967296.0) / v + 2 - (e + 1.0));
        // Lowered after the tail has been computed, which uses the full step. The offsets and the
        // large step checked below use the lowered one.
        if (h == 2 * kOne)
            h -= 1;
        EXPECT_EQ(out, (oc + 1) * 16);
        // The input limit follows the bytes that arrive, 256 / 16 - 1 = 15, and the effective
        // limit follows the pixel width, so the two can differ.
        EXPECT_EQ(bl.bilinear_input_cycle_max, count / 16 - 1);
        EXPECT_EQ(bl.bilinear_effect_cycle_max, e);
        EXPECT_EQ(bl.bilinear_output_cycle_max, oc);
        EXPECT_EQ(bl.bilinear_input_line_max, r.in_h - 1);
        EXPECT_EQ(bl.bilinear_output_line_max, r.out_h - 1);
        EXPECT_EQ(bl.bilinear_h_step, h);
        EXPECT_EQ(bl.bilinear_h_offset_0, r.w_off);
        // The offsets are the start plus whole multiples of the step. In the row with one output
        // column the step is all ones, and the sums and products wrap in 64 bits.
        EXPECT_EQ(bl.bilinear_h_offset_1, r.w_off + h);
        EXPECT_EQ(bl.bilinear_h_offset_3, r.w_off + 3 * h);
        EXPECT_EQ(bl.bilinear_h_step_large, h * (2 * v - 1));
        EXPECT_EQ(bl.bilinear_v_step, vs);
        EXPECT_EQ(bl.bilinear_v_offset, voff);
        // The single output column makes the tail far larger than 255, so it shows the upper
        // bound; a negative result becomes 0.
        EXPECT_EQ(bl.bilinear_tail_cycle, tail > 255 ? 255 : tail > 0 ? static_cast<uint8_t>(tail) : 0); // saturated
        // Places in the used beats that hold no pixel: 17 beats of eight values are 68 two-channel
        // pixels, and 65 of them are used, so 3 remain.
        EXPECT_EQ(bl.bilinear_unused_pixel, static_cast<uint8_t>(((e + 1) * 128 / 16) / r.ch - r.in_w));
        EXPECT_EQ(bl.bilinear_repeat_last_line, r.in_h == r.out_h && r.h_off ? 1 : 0);
        EXPECT_EQ(s.dma_resize_signed_cfg.bilinear_signed_enable, 0xFF00);
    }
}

// Ratios decide the chain. A half in both directions needs the area stage alone, 0.75 the bilinear
// stage alone. For a height ratio of 0.4 the bilinear stage makes 80 lines and the area stage
// halves them to 40, while the width is finished by the bilinear stage. A -1 in the table marks a
// value that is not compared.
TEST(DmaStage, ResizeChoosesItsStages)
{
    const struct {
        const char *sub;
        bool bilinear, area;
        uint16_t bilinearNext;
        int outLines, lineExp, pixelExp;
    } rows[] = {
        {"resize { resize_ch: 1 resize_w_ratio: 0.5 resize_h_ratio: 0.5 resize_in_w: 64 resize_in_h: 32 resize_out_w: 32 resize_out_h: 16 }", false, true, 0, -1, 1, 1},
        {"resize { resize_ch: 1 resize_w_ratio: 0.75 resize_h_ratio: 0.75 resize_in_w: 100 resize_in_h: 100 resize_out_w: 75 resize_out_h: 75 }", true, false, 0, 74, -1, -1},
        {"resize { resize_ch: 1 resize_w_ratio: 0.75 resize_h_ratio: 0.4 resize_in_w: 100 resize_in_h: 100 resize_out_w: 75 resize_out_h: 40 resize_signed: true }", true, true, 1024, 79, 1, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.sub);
        const Ran x = run(load_resize, r.sub, 128);
        EXPECT_EQ(x.cfg.dma_enables_cfg.bilinear_en, r.bilinear ? 1u : 0u);
        EXPECT_EQ(x.cfg.dma_enables_cfg.area_en, r.area ? 1u : 0u);
        // When both stages run, the bilinear one comes first: its code 128 goes to the read
        // channel, and the area code 1024 goes to the bilinear stage's own mux field.
        if (r.bilinear) {
            EXPECT_EQ(x.cfg.dma_mux_sel_cfg.dma_mux_rdma, 128);
            EXPECT_EQ(x.cfg.dma_mux_sel_cfg.dma_mux_bilinear, r.bilinearNext);
            EXPECT_EQ(x.cfg.dma_bilinear_cfg.bilinear_output_line_max, r.outLines);
        } else {
            EXPECT_EQ(x.cfg.dma_mux_sel_cfg.dma_mux_rdma, 1024);
        }
        if (r.area) {
            EXPECT_EQ(x.cfg.dma_resize_cfg.area_line_exp, r.lineExp);
            EXPECT_EQ(x.cfg.dma_resize_cfg.area_pixel_exp, r.pixelExp);
        }
    }
    const Ran two = run(load_resize, rows[2].sub, 128);
    // The area stage has to expect exactly the lines the bilinear stage puts out, so this equals
    // outLines of the same row and not the source height.
    EXPECT_EQ(two.cfg.dma_resize_cfg.area_input_line_max, 79);
    EXPECT_EQ(two.cfg.dma_resize_signed_cfg.area_signed_enable, 0xFFFF);
    EXPECT_EQ(two.cfg.dma_resize_signed_cfg.bilinear_signed_enable, 0xFFFF);
}

// Checks how value lists are packed into register words and what lists of less than full length
// leave behind.
TEST(DmaStage, Haar)
{
    std::string weights;
    // The remainder keeps each weight within a byte, and since 251 does not divide into the groups
    // of sixteen, the sequence restarts inside the last group.
    for (int i = 0; i < 300; ++i)
        weights += (i ? ", " : "") + std::to_string(i % 251);
    const Ran x = run(load_haar,
                      "haar { mode: 2 use_blend_weight: true blend_switch: true ftz_update: true haar_update: true"
                      " alpha_weight_update: true shrinkage_weight_update: true"
                      " kp { immediate_values: [1, 2, 3, 65535] } bg { immediate_values: [1, 2, 3] }"
                      " ftz { immediate_values: [7, 8, 9] } offset { immediate_values: 12 }"
                      " blend_weight { immediate_values: [" + weights + "] } shrinkage_weight { immediate_values: [1, 2, 3, 4, 5] } }",
                      96);
    const auto &h = x.cfg.dma_haar_cfg;
    EXPECT_EQ(x.out, 96u);
    EXPECT_EQ(x.cfg.dma_mux_sel_cfg.dma_mux_rdma, 16384);
    EXPECT_EQ(h.haar_cmd_mode_type, 2);
    // The five one-bit switches are summed, so one that was not taken over lowers the sum.
    EXPECT_EQ(h.haar_update + h.haar_use_blend_weight + h.haar_blend_switch + h.haar_ftz_update + h.haar_alpha_weight_update, 5);
    EXPECT_EQ(h.haar_shrinkage_weight_update, 1u);
    // Two 16-bit values share a word with the first in the low half: 1 and 2 give 0x00020001, 3
    // and 65535 give 0xffff0003.
    EXPECT_EQ(h.haar_param_kp_0, 1u | 2u << 16);
    EXPECT_EQ(h.haar_param_kp_1, 3u | 65535u << 16);
    // A bg list of three values leaves this word at 0, whereas the short ftz list is taken and
    // filled up with zeros.
    EXPECT_EQ(h.haar_param_bg_0, 0u);
    EXPECT_EQ(h.haar_ftz_data[2], 9);
    EXPECT_EQ(h.haar_ftz_data[3], 0);
    EXPECT_EQ(h.haar_param_offset, 12);
    // Group g of sixteen values: data0 holds values 16g .. 16g+3, data3 16g+12 .. 16g+15.
    auto w = [](int i) { return static_cast<uint32_t>(i % 251); };
    // Sixteen groups use 256 of the 300 weights given. In the last group data3 holds values 252 to
    // 255, which are 1, 2, 3 and 4, packed lowest byte first as 0x04030201.
    for (int g = 0; g < 16; ++g) {
        const int b = 16 * g;
        EXPECT_EQ(h.haar_alpha_weight_data0[g], w(b) | w(b + 1) << 8 | w(b + 2) << 16 | w(b + 3) << 24);
        EXPECT_EQ(h.haar_alpha_weight_data3[g], w(b + 12) | w(b + 13) << 8 | w(b + 14) << 16 | w(b + 15) << 24);
    }
    EXPECT_EQ(h.haar_shrinkage_weight_data0[0], 0x04030201u);
    // The fifth value goes to data1 of the same group and not to data0 of the next, since a group
    // is filled across its data words before the next one starts.
    EXPECT_EQ(h.haar_shrinkage_weight_data1[0], 5u);
    EXPECT_EQ(h.haar_shrinkage_weight_data0[1], 0u);
}
