// The DMA and the warp and blend configuration checkers: from a record that
// passes, each row breaks one rule and must get that rule's text from its
// step; the first broken rule decides; a wait job is not checked.
#include "backend_test_util.h"
#include "npu_backend/cfg_checkers.h"
#include "npu_backend/npu_dma.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/npu_wb.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using Tarnwick::npu_wb_config_t;
using Tarnwick::teng_stream_cfg_t;

namespace {

// All zero but the write byte count, which must be one short of 16 bytes.
teng_stream_cfg_t passing()
{
    // Value initialisation zeroes the fields, so a row's setter accounts for all that differs from
    // a record that passes.
    teng_stream_cfg_t s{};
    // The count is stored less one: 15 stands for 16 bytes, and 15 + 1 is divisible by 16.
    s.dma_wdma_common_cfg.wdma_bytes_max = 15;
    return s;
}

// Runs one check and turns its outcome into text, so that passing and failing rows go through the
// same comparison. Only AssertionError is caught; another exception type escapes and fails the
// test. Line numbers are masked, which lets the checkers be edited without touching the expected
// texts.
template <typename F> std::string refusal(F check)
{
    try {
        check();
    } catch (const npu_instructor::AssertionError &e) {
        return nbt::maskLines(e.what());
    }
    return "passes";
}

// Must match the layout of the exception text character for character: module, masked line, step,
// then a newline and a tab before the message.
std::string dmaText(const char *step, const std::string &text)
{
    return std::string("[dma_cfg_checker:# ") + step + "]\n\t" + text;
}

} // namespace

TEST(DmaChecker, EachRuleWithItsStepAndText)
{
    using S = teng_stream_cfg_t;
    // The step is left empty in rows that pass, where it is not used. Several rows come in pairs
    // around a limit, one refused and one passing, so a change to such a limit has to move both.
    const struct {
        const char *name;
        std::function<void(S &)> set;
        const char *step;
        std::string text; // empty: passes
    } rows[] = {
        {"the passing record", [](S &) {}, "", ""},
        {"all zero fails at the write byte count", [](S &s) { s.dma_wdma_common_cfg.wdma_bytes_max = 0; },
         "dma_wdma_common_check", "[wdma_bytes] + 1 must be divisible by 16, now [wdma_bytes] is 0"},
        {"read boundary 2", [](S &s) { s.dma_rdma_common_cfg.rdma_boundary_max = 2; }, "dma_rdma_check",
         "[rdma_boundary] must be inside {0, 1, 3, 7, 15, 31}, now [rdma_boundary] is 2"},
        {"read boundary 31 passes", [](S &s) { s.dma_rdma_common_cfg.rdma_boundary_max = 31; }, "", ""},
        {"read start past 35 bits", [](S &s) { s.dma_rdma0_cfg.rdma0_start_addr = 1ull << 35; }, "dma_rdma_check",
         "[rdma0_start_addr] must NOT be greater than (1 << 35) - 1, now [rdma0_start_addr] is 34359738368"},
        {"read line count 3", [](S &s) { s.dma_rdma0_cfg.rdma0_num_3_max = 1 << 14; }, "dma_rdma_check",
         "[rdma0_num_3_max] must NOT be greater than (1 << 14) - 1, now [rdma0_num_3_max] is 16384"},
        {"sub-channel stride unchecked without a command length",
         [](S &s) { s.dma_rdma0_sub_cfg.rdma0_sub_stride_1 = 0x80000000u; }, "", ""},
        {"sub-channel stride 1 with a command length", [](S &s) {
             // A non-zero command length brings the sub-channel under the check; the row above has
             // the same stride and passes with length 0. 0x80000000 is 2147483648, one past the
             // limit.
             s.dma_rdma_common_cfg.rdma_cmd_len_max = 1;
             s.dma_rdma0_sub_cfg.rdma0_sub_stride_1 = 0x80000000u;
         }, "dma_rdma_check",
         "[rdma1_stride_1] must NOT be greater than (1 << 31) - 1, now [rdma0_sub_stride_1] is 2147483648"},
        {"write boundary 63", [](S &s) { s.dma_wdma_common_cfg.wdma_boundary_max = 63; }, "dma_wdma_check",
         "[wdma_boundary] must be inside {0, 1, 3, 7, 15,31}, now [wdma_boundary] is 63"},
        {"write stride 0 past 35 bits", [](S &s) { s.dma_wdma0_cfg.wdma0_stride_0 = ~0ull; }, "dma_wdma_check",
         "[wdma0_stride_0] must NOT be greater than (1 << 35) - 1, now [wdma0_stride_0] is 18446744073709551615"},
        {"write enable 2", [](S &s) { s.dma_enables_cfg.wdma0_en = 2; }, "dma_wdma_check",
         "[wdma0_en] must be inside {0, 1}, now [wdma0_en] is 2"},
        {"pack pad mode", [](S &s) { s.dma_pack_cfg.pack_pad_mode = 2; }, "dma_pack_unpack_check",
         "[pack_pad_mode] must be inside {0, 1}, now [pack_pad_mode] is 2"},
        {"extract selection 16 without the stage", [](S &s) { s.dma_extract_cfg.dma_extr_sel = 16; },
         "dma_extract_check", "[dma_extr_sel] must NOT be greater than 15, now [dma_extr_sel] is 16"},
        {"extract inputs 3 pass without the stage", [](S &s) { s.dma_extract_cfg.dma_extr_inch = 3; }, "", ""},
        {"extract 8 to 2 at rate 2", [](S &s) {
             s.dma_enables_cfg.extr_en = 1;
             s.dma_extract_cfg.dma_extr_inch = 8;
             s.dma_extract_cfg.dma_extr_outch = 2;
             s.dma_extract_cfg.dma_extr_sel = 3;
             // 1 << (2 + 1) is 8, while 8 / 2 is 4.
             s.dma_extract_cfg.dma_extr_rate = 2;
         }, "dma_extract_check",
         "\"1 << ([dma_extr_rate] + 1)\" must be equal to \"[dma_extr_inch] / [dma_extr_outch]\", now [dma_extr_inch] "
         "is 8 and [dma_extr_outch] is 2, BUT [dma_extr_rate] is 2"},
        {"extract 8 to 2 at rate 1 passes", [](S &s) {
             s.dma_enables_cfg.extr_en = 1;
             s.dma_extract_cfg.dma_extr_inch = 8;
             s.dma_extract_cfg.dma_extr_outch = 2;
             s.dma_extract_cfg.dma_extr_sel = 3;
             // 1 << (1 + 1) is 4 and equals 8 / 2.
             s.dma_extract_cfg.dma_extr_rate = 1;
         }, "", ""},
        {"extract as many outputs as inputs", [](S &s) {
             // Rate 0 would ask for a ratio of 2 where 4 / 4 gives 1, so the ratio rule is broken
             // too; the expected text shows that the comparison of the two counts comes first.
             s.dma_enables_cfg.extr_en = 1;
             s.dma_extract_cfg.dma_extr_inch = 4;
             s.dma_extract_cfg.dma_extr_outch = 4;
         }, "dma_extract_check",
         "[dma_extr_outch] must be less than [dma_extr_inch], now [dma_extr_inch] is 4 BUT [dma_extr_outch] is 4"},
        {"bayer width", [](S &s) { s.dma_byr2rggb_cfg.bayer_data_width = 5; }, "dma_byr2rggb_check",
         "[bayer_data_width] must be less than 5, now [bayer_data_width] is 5"},
        {"area line exponent", [](S &s) { s.dma_resize_cfg.area_line_exp = 5; }, "dma_area_resize_check",
         "[area_line_exp] must NOT be greater than 4, now [area_line_exp] is 5"},
        {"affine offset below its range", [](S &s) { s.dma_affine1_cfg.affine_b2 = -(1ll << 32); }, "dma_affine_check",
         "[affine_b2] must NOT be greater than (1 << 32) - 1 and NOT less than 1 - (1 << 32), now [affine_b2] is "
         "-4294967296"},
        {"rgb unpack mode", [](S &s) { s.dma_rgb_unpack_pack_cfg.rgb0_unpack_data_mode = 2; },
         "dma_rgb_pack_unpack_check", "[rgb0_unpack_data_mode] must be inside {0, 1}, now [rgb0_unpack_data_mode] is 2"},
        {"padding offset 16", [](S &s) { s.dma_padding_cfg.padding_offset = 16; }, "dma_padding_check",
         "[padding_offset] must be less than 16, now [padding_offset] is 16"},
        {"padding offset 15 passes", [](S &s) { s.dma_padding_cfg.padding_offset = 15; }, "", ""},
        {"bilinear vertical step past 33 bits", [](S &s) { s.dma_bilinear_cfg.bilinear_v_step = 1ull << 33; },
         "dma_bilinear_resize_check",
         "[bilinear_v_step] must NOT be greater than (1 << 33) - 1, now [bilinear_v_step] is 8589934592"},
        {"yuv selection", [](S &s) { s.dma_yuv_formatter_cfg.yuv_select_func = 2; }, "dma_yuv_format_check",
         "[yuv_select_func] must be inside {0, 1}, now [yuv_select_func] is 2"},
        {"ccm precision", [](S &s) { s.dma_ccm_cfg.ccm_precision = 3; }, "dma_ccm_check",
         "[ccm_precision] must be inside {0, 1}, now [ccm_precision] is 3"},
        {"odd read start without the byte crop", [](S &s) { s.dma_rdma0_cfg.rdma0_start_addr = 0x11; },
         "dma_rdma_common_check",
         "[rbyte_en] must be True when [rdma0_start_addr] or [rdma0_stride_0] are NOT 16B alignment, now "
         "[rdma0_start_addr] is 17 and [rdma0_stride_0] is 0 BUT [rbyte_en] is False"},
        {"odd read start with the byte crop on its link passes", [](S &s) {
             // 0x11 is 17, so the start is not a multiple of 16. It passes because the byte crop
             // is both enabled and selected in the mux; the row before lacks both settings and the
             // row after lacks the second.
             s.dma_rdma0_cfg.rdma0_start_addr = 0x11;
             s.dma_enables_cfg.rbyte_en = 1;
             s.dma_mux_sel_cfg.dma_mux_rdma = 2;
         }, "", ""},
        {"odd read start, byte crop not linked", [](S &s) {
             // Enabling the byte crop satisfies dma_rdma_common_check, so the refusal now comes
             // from dma_enables_cfg_check, which looks at the mux.
             s.dma_rdma0_cfg.rdma0_start_addr = 0x11;
             s.dma_enables_cfg.rbyte_en = 1;
         }, "dma_enables_cfg_check",
         "[dma_mux_rdma] must be IP_RBYTE(2) when [rdma0_start_addr] or [rdma0_stride_0] is NOT 16B alignment, now "
         "[rdma0_start_addr] is 17 and [rdma0_stride_0] is 0 BUT [dma_mux_rdma] is 0"},
        {"even unaligned read start needs no link", [](S &s) {
             // 0x12 is 18, just as unaligned as 0x11, yet the mux may stay at 0: of the two
             // starts, only the odd one needs the link.
             s.dma_rdma0_cfg.rdma0_start_addr = 0x12;
             s.dma_enables_cfg.rbyte_en = 1;
         }, "", ""},
        {"unaligned stride and a long line", [](S &s) {
             // 0x12 leaves the stride unaligned, which is what puts the limit on the line length;
             // 0xfff0 is 65520, the first value refused. The byte crop is enabled so that its own
             // rule holds.
             s.dma_rdma0_cfg.rdma0_stride_0 = 0x12;
             s.dma_rdma0_cfg.rdma0_bytes_max = 0xfff0;
             s.dma_enables_cfg.rbyte_en = 1;
         }, "dma_rdma_common_check",
         "[rdma0_bytes] must be less than 0xfff0 when [rdma0_stride_0] is NOT 16B alignment, now [rdma0_bytes] is 65520"},
        {"a pattern on a lone read channel", [](S &s) {
             s.dma_enables_cfg.rdma0_en = 1;
             s.dma_rdma_common_cfg.rdma_cmd_patten = 4;
         }, "dma_rdma_common_check",
         "[rdma_cmd_patten] must be equal to 0 when [rdma0_en] is True and [rdma1_en] is False, now [rdma_cmd_patten] is 4"},
        {"read pattern of all ones", [](S &s) {
             s.dma_enables_cfg.rdma0_en = 1;
             s.dma_enables_cfg.rdma0_sub_en = 1;
             s.dma_rdma_common_cfg.rdma_cmd_len_max = 3;
             // Length 3 stands for a pattern of 4 bits, all of them ones here, so the count of
             // zeros, rdma_patten_num0, is 0 and that of ones is 4.
             s.dma_rdma_common_cfg.rdma_cmd_patten = 0xf;
         }, "dma_rdma_common_check",
         "[rdma_patten_num0] and [rdma_patten_num1] must NOT be equal to 0, now [rdma_patten_num0] is 0 and "
         "[rdma_patten_num1] is 4"},
        {"read pattern with the bits above its length", [](S &s) {
             s.dma_enables_cfg.rdma0_en = 1;
             s.dma_enables_cfg.rdma0_sub_en = 1;
             s.dma_rdma_common_cfg.rdma_cmd_len_max = 3;
             // Of 0xfff5 only the low four bits, 0101, belong to the pattern, which gives two
             // zeros and two ones. Counting the upper twelve bits as well would change the numbers
             // in the text.
             s.dma_rdma_common_cfg.rdma_cmd_patten = 0xfff5;
             // A stored 1 means 2 lines, against 1 for the sub-channel: 2 * 2 is not equal to 1 *
             // 2.
             s.dma_rdma0_cfg.rdma0_num_0_max = 1;
         }, "dma_rdma_common_check",
         "\"[rdma_line_num_prod0] * [rdma_patten_num1]\" must be equal to \"[rdma_line_num_prod1] * "
         "[rdma_patten_num0]\", now [rdma_patten_num0] is 2 and [rdma_patten_num1] is 2 BUT [rdma_line_num_prod0] is 2 "
         "and [rdma_line_num_prod1] is 1"},
        {"read channel byte sums", [](S &s) {
             s.dma_enables_cfg.rdma0_en = 1;
             s.dma_enables_cfg.rdma0_sub_en = 1;
             s.dma_rdma_common_cfg.rdma_cmd_len_max = 1;
             // Over 2 bits, pattern 1 holds one one and one zero, and both channels have a single
             // line, so the line rule of the row above is met.
             s.dma_rdma_common_cfg.rdma_cmd_patten = 1;
             s.dma_rdma0_cfg.rdma0_bytes_max = 15;
             s.dma_rdma0_sub_cfg.rdma0_sub_bytes_max = 31;
             // Both channels together carry 16 * 1 + 32 * 1 = 48 bytes, which is not divisible by
             // 31 + 1 = 32.
             s.dma_rdma_common_cfg.rdma_bytes_max = 31;
         }, "dma_rdma_common_check",
         "\"([rdma0_bytes] + 1) * [rdma_patten_num0] + ([rdma1_bytes] + 1) * [rdma_patten_num1]\" must be divisible "
         "by \"[rdma_bytes] + 1\", now [rdma0_bytes] is 15 and [rdma1_bytes] is 31 and [rdma_patten_num0] is 1 and "
         "[rdma_patten_num1] is 1 BUT [rdma_bytes] is 31"},
        {"a write length without a pattern", [](S &s) { s.dma_wdma_common_cfg.wdma_cmd_len_max = 2; },
         "dma_wdma_common_check",
         "[wdma_cmd_len] must be equal to 0 when [wdma_cmd_patten] is equal to 0, now [wdma_cmd_len] is 2"},
        {"a lone write channel with a byte count of its own", [](S &s) {
             s.dma_enables_cfg.wdma0_en = 1;
             // passing() leaves the common count at 15, so 31 here makes the two disagree.
             s.dma_wdma0_cfg.wdma0_bytes_max = 31;
         }, "dma_wdma_common_check",
         "[wdma_bytes] must be equal to [wdma0_bytes] when [wdma0_en] is True and [wdma1_en] is False, now "
         "[wdma0_bytes] is 31 BUT [wdma_bytes] is 15"},
        {"a write pattern on a lone channel", [](S &s) {
             s.dma_enables_cfg.wdma0_en = 1;
             // A non-zero pattern avoids the rule that ties pattern 0 to length 0, and the byte
             // counts of 15 match the common one, so the length is what gets refused.
             s.dma_wdma_common_cfg.wdma_cmd_patten = 2;
             s.dma_wdma_common_cfg.wdma_cmd_len_max = 1;
             s.dma_wdma0_cfg.wdma0_bytes_max = 15;
             s.dma_wdma0_sub_cfg.wdma0_sub_bytes_max = 15;
         }, "dma_wdma_common_check",
         "[wdma_cmd_len] must be equal to 0 when [wdma0_en] is True and [wdma1_en] is False, now [wdma_cmd_len] is 1"},
        {"two frame-done signals", [](S &s) {
             // At most one of the three frame-done fields may be set; the next row sets a single
             // one and passes.
             s.dma_dones_cfg.frame_rdone_isp1 = 1;
             s.dma_dones_cfg.frame_wdone_isp = 1;
         }, "dma_enables_cfg_check",
         "[frame_done_info] is wrong, now [frame_rdone_isp1] is 1 and [frame_rdone_isp2] is 0 and [frame_wdone_isp] is 1"},
        {"one frame-done signal passes", [](S &s) { s.dma_dones_cfg.frame_rdone_isp2 = 1; }, "", ""},
        {"even bayer line count", [](S &s) {
             s.dma_enables_cfg.rggb_en = 1;
             // The passing record holds 0 here, also even, and is accepted with rggb_en off, so
             // the rule depends on the stage being enabled.
             s.dma_byr2rggb_cfg.bayer_line_max = 4;
         }, "dma_enables_cfg_check", "[bayer_line_max] must be odd, now [bayer_line_max] is 4"},
        {"area signed lanes", [](S &s) {
             s.dma_enables_cfg.area_en = 1;
             // The rule pairs bits: 1 & 0x202 is 0, but (1 & 0x101) << 1 is 2, so bit 1 would have
             // to be set along with bit 0.
             s.dma_resize_signed_cfg.area_signed_enable = 0x1;
         }, "dma_enables_cfg_check",
         "\"[area_signed_enable] & 0x202\"  must be equal to  \"([area_signed_enable] & 0x101) << 1\" when "
         "[area_channel_bit] is less than 1, now [area_channel_bit] is 0 BUT [area_signed_enable] is 1"},
        {"padding data length", [](S &s) {
             s.dma_enables_cfg.padding_en = 1;
             // (16 + 0) / 16 + 1 is 2, so a data length of 3 is refused.
             s.dma_padding_cfg.padding_data_len = 3;
             s.dma_padding_cfg.padding_bytes_max = 16;
             s.dma_padding_cfg.padding_data_line = 1;
         }, "dma_enables_cfg_check",
         "[padding_data_len] must be equal to \"([padding_len] + [padding_offset]) / 16 + 1\" when [padding_data_len] "
         "is greater than 0, now [padding_len] is 16 and [padding_offset] is 0 BUT [padding_data_len] is 3"},
        {"padding of nothing", [](S &s) { s.dma_enables_cfg.padding_en = 1; }, "dma_enables_cfg_check",
         "\"[padding_hdr_len] + [padding_data_len] + [padding_footer_len]\" must NOT be equal to 0, now "
         "[padding_hdr_len] is 0 and [padding_data_len] is 0 and [padding_footer_len] is 0"},
        {"bilinear lane offsets at three channel bits skip the lanes", [](S &s) {
             s.dma_enables_cfg.bilinear_en = 1;
             auto &b = s.dma_bilinear_cfg;
             // With three channel bits the lane offsets are not compared, so the stray 77 below is
             // accepted. The next row has two channel bits and is refused for the same offset.
             b.bilinear_channel_bit = 3;
             // Non-zero because a vertical offset and step of 0 together are refused, as a later
             // row shows.
             b.bilinear_v_step = 1ull << 32;
             // Satisfies the coverage rule quoted further down: its left side is (1 * (0 + 2 - 1)
             // - 1) << 32 = 0, and the right side is 0 as well with a step and offset of 0.
             b.bilinear_input_cycle_max = 2;
             b.bilinear_h_offset_1 = 77;
         }, "", ""},
        {"bilinear lane offset 1 at two channel bits", [](S &s) {
             s.dma_enables_cfg.bilinear_en = 1;
             auto &b = s.dma_bilinear_cfg;
             b.bilinear_channel_bit = 2;
             b.bilinear_v_step = 1ull << 32;
             b.bilinear_input_cycle_max = 2;
             // Offset 0 and step 0 call for 0 + 0 = 0 here.
             b.bilinear_h_offset_1 = 77;
             s.dma_resize_signed_cfg.bilinear_signed_enable = 0;
         }, "dma_enables_cfg_check",
         "[bilinear_h_offset_1] must be equal to \"[bilinear_h_offset_0] + [bilinear_h_step]\" when "
         "[bilinear_channel_bit] is less than 3, now [bilinear_h_offset_0] is 0 and [bilinear_h_step] is 0 BUT "
         "[bilinear_h_offset_1] is 77"},
        {"bilinear without a vertical step", [](S &s) {
             s.dma_enables_cfg.bilinear_en = 1;
             s.dma_bilinear_cfg.bilinear_channel_bit = 3;
             // Meets the horizontal rule, so that the missing vertical step is the broken one.
             s.dma_bilinear_cfg.bilinear_input_cycle_max = 2;
         }, "dma_enables_cfg_check",
         "[bilinear_v_offset] and [bilinear_v_step] are both less than or equal to 0, now [bilinear_v_offset] is 0 and "
         "[bilinear_v_step] is 0"},
        {"bilinear horizontal coverage", [](S &s) {
             s.dma_enables_cfg.bilinear_en = 1;
             auto &b = s.dma_bilinear_cfg;
             b.bilinear_channel_bit = 3;
             b.bilinear_v_step = 1ull << 32;
             // Left side of the rule: (1 * (0 + 1 - 1) - 1) << 32, that is -1 on a scale where 1
             // << 32 is one. Right side: (1 * (4 + 1) - 1) steps of 1 << 32, that is 4. The input
             // falls short of the output.
             b.bilinear_input_cycle_max = 1;
             b.bilinear_output_cycle_max = 4;
             b.bilinear_h_step = 1ull << 32;
             b.bilinear_h_step_large = 1ull << 32;
         }, "dma_enables_cfg_check",
         "\"((1 << (3 - [bilinear_channel_bit])) * ([bilinear_tail_cycle] + [bilinear_input_cycle_max] - 1) - 1) << "
         "32\" must NOT be less than \"((1 << (3 - [bilinear_channel_bit])) * ([bilinear_output_cycle_max] + 1) - 1) * "
         "[bilinear_h_step] + [bilinear_h_offset_0]\", now [bilinear_channel_bit] is 3 and [bilinear_tail_cycle] is 0 "
         "and [bilinear_input_cycle_max] is 1 BUT [bilinear_output_cycle_max] is 4 and [bilinear_h_step] is "
         "4294967296 and [bilinear_h_offset_0] is 0"},
        {"a 16-bit ccm bias ignores the 24-bit range", [](S &s) {
             s.dma_enables_cfg.ccm_en = 1;
             // Selects the data width for which a bias of 1 << 24 is accepted; the next row keeps
             // width 0 and is refused for the same bias.
             s.dma_ccm_cfg.ccm_data_width = 1;
             s.dma_ccm_cfg.ccm_biasG = 1 << 24;
         }, "", ""},
        {"an 8-bit ccm bias past 24 bits", [](S &s) {
             s.dma_enables_cfg.ccm_en = 1;
             s.dma_ccm_cfg.ccm_biasG = 1 << 24;
         }, "dma_enables_cfg_check",
         "[ccm_bias] is invalid when [ccm_data_width] is 8bits, now [ccm_biasB] is 0, [ccm_biasG] is 16777216, "
         "[ccm_biasR] is 0"},
        {"yuv 4:2:0 output lines", [](S &s) {
             s.dma_enables_cfg.yuv_format_en = 1;
             auto &y = s.dma_yuv_formatter_cfg;
             y.yuv_format = 1;
             // (5 + 1) * 2 / 3 - 1 is 3, so the 2 given below is refused; the next row differs
             // from this one in that value alone.
             y.yuv_input_line_max = 5;
             y.yuv_output_cycle_max = 3;
             y.yuv_output_line_max = 2;
         }, "dma_enables_cfg_check",
         "[yuv_output_line_max] must be equal to \"([yuv_input_line_max] + 1) * 2 / 3 - 1\" when [yuv_select_func] "
         "is equal to 0, now [yuv_input_line_max] is 5 BUT [yuv_output_line_max] is 2"},
        {"yuv 4:2:0 output lines 3 pass", [](S &s) {
             s.dma_enables_cfg.yuv_format_en = 1;
             auto &y = s.dma_yuv_formatter_cfg;
             y.yuv_format = 1;
             y.yuv_input_line_max = 5;
             y.yuv_output_cycle_max = 3;
             y.yuv_output_line_max = 3;
         }, "", ""},
        {"the first broken rule decides", [](S &s) {
             // Three fields are broken at once and the expected text is that of the read check, so
             // moving another of these checks ahead of it shows up here.
             s.dma_rdma_common_cfg.rdma_boundary_max = 2;
             s.dma_pack_cfg.pack_pad_mode = 2;
             s.dma_wdma_common_cfg.wdma_bytes_max = 0;
         }, "dma_rdma_check", "[rdma_boundary] must be inside {0, 1, 3, 7, 15, 31}, now [rdma_boundary] is 2"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        S s = passing();
        r.set(s);
        // The full text is compared, not just the fact of a refusal, which also catches a rule
        // that fires in the wrong step.
        EXPECT_EQ(refusal([&] { dma_cfg_check(s); }), r.text.empty() ? "passes" : dmaText(r.step, r.text));
    }
}

// The job type has to be looked at before the rules are applied: for both DMA units the same bad
// record passes as a wait job and throws as a DMA job.
TEST(DmaChecker, TheUnitChecksDmaJobsOnly)
{
    for (int eu : {3, 4}) {
        SCOPED_TRACE(eu);
        std::unique_ptr<npu_dma> unit = eu == 3 ? std::make_unique<npu_teng>("teng", 3) : std::make_unique<npu_dma>("dma", 4);
        Tarnwick::teng_job_cfg_t job{};
        job.eu_id = static_cast<uint32_t>(eu);
        // The table above shows that a boundary of 2 is refused. With the job type still 0 the
        // unit has to let it pass.
        job.hw_dma_config.dma_rdma_common_cfg.rdma_boundary_max = 2;
        unit->setCfg(&job);
        EXPECT_NO_THROW(unit->checkCfg()) << "a wait job";
        job.dma_cmd_type = 1;
        // Handed over again after the change, so the test does not depend on whether the unit
        // keeps a copy or the pointer.
        unit->setCfg(&job);
        EXPECT_THROW(unit->checkCfg(), npu_instructor::AssertionError);
        // A job loaded from a real command passes: the colour conversion.
        npu_instructor::Cmd csc = nbt::readFixture("typical_ops").cmds(0);
        // The same command serves both units, so its index is set to the unit under test.
        csc.set_eu_idx(eu);
        unit->load(csc);
        EXPECT_NO_THROW(unit->checkCfg());
    }
}

// A zeroed record is a warp job: wp_mode 0 is warp, 1 remap, 2 blend, 3 lsc and 4 a wait job. The
// mode decides which addresses and which configuration block are checked. In the slice row, the
// low 32 bits of 0x1fffffff1 are 0xfffffff1, which reads as -15 when signed.
TEST(WbChecker, EachRuleWithItsCheckAndText)
{
    using C = npu_wb_config_t;
    const struct {
        const char *name;
        std::function<void(C &)> set;
        const char *check;
        std::string text;
    } rows[] = {
        {"a wait job with aligned addresses", [](C &c) {
             c.wp_mode = 4;
             // Pixel mode 9 would break the warp rule, which accepts 0 and 1, but a wait job is
             // not held to it.
             c.warp_config.pixel_mode = 9;
         }, "", ""},
        {"a warp into 0x20 passes", [](C &c) { c.wb_addr_config.dst_addr.start_addr = 0x20; }, "", ""},
        {"a warp into 0x30", [](C &c) { c.wb_addr_config.dst_addr.start_addr = 0x30; }, "wb_addr_check",
         "[cv-engine] Dst start_addr must 32byte align, but dst_start_addr = 48"},
        {"a slice start prints its low 32 bits signed",
         [](C &c) { c.wb_addr_config.slice_addr.start_addr = 0x1fffffff1ull; }, "wb_addr_check",
         "[cv-engine] Slice start_addr must 32byte align, but slice_start_addr = -15"},
        {"remap displacement stride", [](C &c) {
             c.wp_mode = 1;
             c.wb_addr_config.dxdy_addr.stride = 48;
         }, "wb_addr_check", "[remap] Dxdy stride must 32byte align, but dxdy_stride = 48"},
        {"remap ignores the alpha channel", [](C &c) {
             c.wp_mode = 1;
             // This address is not checked for remap, so 3 is accepted; the masked blend further
             // down refuses an alpha address of 16.
             c.wb_addr_config.alpha_addr.start_addr = 3;
         }, "", ""},
        {"blend slice stride", [](C &c) {
             c.wp_mode = 2;
             c.wb_addr_config.slice_addr.stride = 8;
         }, "wb_addr_check", "[blend] Slice stride must 32byte align, but slice_stride = 8"},
        {"blend without the second source ignores it", [](C &c) {
             c.wp_mode = 2;
             c.blend_ydrc_config.blend_config.dst_width_upper = 31;
             // For blend, dxdy_addr describes the second source, and it is checked when
             // blend_enable is set: the misaligned 8 passes here, while the 40 in the next row
             // does not.
             c.wb_addr_config.dxdy_addr.start_addr = 8;
         }, "", ""},
        {"blend second source", [](C &c) {
             c.wp_mode = 2;
             c.blend_ydrc_config.blend_enable = 1;
             c.wb_addr_config.dxdy_addr.line_length = 40;
         }, "wb_addr_check", "[blend] Src1 subsize must 32byte align, but src1_subsize = 40"},
        {"blend alpha under the mask", [](C &c) {
             c.wp_mode = 2;
             // Brings the alpha address under the check; 16 is not a multiple of 32.
             c.blend_ydrc_config.blend_config.mask_ext_en = 1;
             c.wb_addr_config.alpha_addr.start_addr = 16;
         }, "wb_addr_check", "[blend] Alpha start_addr must 32byte align, but alpha_start_addr = 16"},
        {"warp 16-bit at 8 channels passes", [](C &c) { c.warp_config.channel_num = 3; }, "", ""},
        {"warp 16-bit at 16 channels", [](C &c) { c.warp_config.channel_num = 4; }, "warp_check",
         "[warp] channel_num must in {1,2,4,8} when pixel is 16bit, but channel_num = 16"},
        {"warp 8-bit at 32 channels", [](C &c) {
             // channel_num is an exponent for warp: 5 means 1 << 5 = 32. Mode 1 allows up to 16
             // channels and mode 0 up to 8, so the 4 that fails in the row above would be in range
             // here.
             c.warp_config.pixel_mode = 1;
             c.warp_config.channel_num = 5;
         }, "warp_check", "[warp] channel_num must in {1,2,4,8,16} when pixel is 8bit, but channel_num = 32"},
        {"warp pixel mode -1", [](C &c) { c.warp_config.pixel_mode = -1; }, "warp_check",
         "[warp] pixel_mode must in {0,1}, but pixel_mode = -1"},
        {"remap pixel mode", [](C &c) {
             c.wp_mode = 1;
             c.remap_config.pixel_mode = 2;
         }, "remap_check", "[remap] pixel_mode must in {0,1}, but pixel_mode = 2"},
        {"lsc channels before its pixel mode", [](C &c) {
             c.wp_mode = 3;
             // Unlike in warp, the number is taken as it stands, so 4 means four channels. Both
             // fields are wrong in this row, and the text shows that the channel count is looked
             // at first.
             c.lsc_config.channel_num = 2;
             c.lsc_config.pixel_mode = 5;
         }, "lsc_check", "[lsc] channel_num must be equal to 4, but channel_num = 2"},
        {"lsc pixel mode", [](C &c) {
             c.wp_mode = 3;
             c.lsc_config.channel_num = 4;
             c.lsc_config.pixel_mode = 5;
         }, "lsc_check", "[lsc] pixel_mode must in {0,1}, but pixel_mode = 5"},
        {"blend 32 x 1 at 8 bits passes", [](C &c) {
             c.wp_mode = 2;
             c.blend_ydrc_config.pixel_mode = 1;
             // The field holds the width less one, so 31 is 32 pixels: 32 bytes at 8 bits, and 64
             // at 16 bits in the next row.
             c.blend_ydrc_config.blend_config.dst_width_upper = 31;
         }, "", ""},
        {"blend 32 x 1 at 16 bits passes", [](C &c) {
             c.wp_mode = 2;
             c.blend_ydrc_config.blend_config.dst_width_upper = 31;
         }, "", ""},
        {"blend 32 x 1 at pixel mode 2", [](C &c) {
             c.wp_mode = 2;
             // The same 32 pixels come to 16 bytes at mode 2, which is not a multiple of 32. The
             // refusal thus comes through the byte count and not through a rule on the mode
             // itself.
             c.blend_ydrc_config.pixel_mode = 2;
             c.blend_ydrc_config.blend_config.dst_width_upper = 31;
         }, "blend_check", "[blend] Byte_size must 32byte align, but byte_size = 16"},
        {"blend at 256 channels", [](C &c) {
             c.wp_mode = 2;
             // Also an exponent: 1 << 8 is 256, one step past the end of the list.
             c.blend_ydrc_config.channel_num = 8;
         }, "blend_check", "[blend] channel_num must in {1,2,4,8,16,32,64,128}, but channel_num = 256"},
        {"blend destination height", [](C &c) {
             c.wp_mode = 2;
             c.blend_ydrc_config.blend_config.dst_height_upper = 8192;
         }, "blend_check", "[blend] dst_height_upper must be less than 8192, but dst_height_upper = 8192"},
        {"mask upsize width 512 without the second mask", [](C &c) {
             c.wp_mode = 2;
             c.blend_ydrc_config.blend_config.dst_width_upper = 31;
             auto &b = c.blend_ydrc_config.blend_config;
             b.mask_upsize_en = 1;
             b.upsize_src_height_m1 = 1;
             // 512 stands for a width of 513, one past the limit without the second mask. The
             // height of 1 + 1 = 2 lines keeps the rule on single lines out of the way.
             b.upsize_src_width_m1 = 512;
         }, "blend_check", "[blend] mask_upsize_src_width must be NOT greater than 512, but mask_upsize_src_width = 513"},
        {"mask upsize width 512 with the second mask passes", [](C &c) {
             c.wp_mode = 2;
             c.blend_ydrc_config.blend_config.dst_width_upper = 31;
             auto &b = c.blend_ydrc_config.blend_config;
             // The width of 513 is the same as in the row above; mask1_gen_en is what lets it
             // through.
             b.mask_upsize_en = b.mask1_gen_en = 1;
             b.upsize_src_height_m1 = 1;
             b.upsize_src_width_m1 = 512;
         }, "", ""},
        {"mask upsize of one line", [](C &c) {
             c.wp_mode = 2;
             c.blend_ydrc_config.blend_config.dst_width_upper = 31;
             auto &b = c.blend_ydrc_config.blend_config;
             b.mask_upsize_en = 1;
             // The height field is left at 0, which stands for one line.
             b.upsize_src_width_m1 = 7;
         }, "blend_check", "[blend] mask_upsize_src_height must be greater than 1, but mask_upsize_src_height = 1"},
        {"bayer mask height", [](C &c) {
             c.wp_mode = 2;
             c.blend_ydrc_config.blend_config.dst_width_upper = 31;
             auto &b = c.blend_ydrc_config.blend_config;
             b.mask_byr2rggb_en = 1;
             b.byr2rggb_src_height_m1 = 4096;
         }, "blend_check", "[blend] byr2rggb_src_height must be NOT greater than 4096, but byr2rggb_src_height = 4097"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        C c{};
        r.set(c);
        const std::string want =
            r.text.empty() ? "passes" : std::string("[wb_cfg_checker:# ") + r.check + "]\n\t" + r.text;
        EXPECT_EQ(refusal([&] { wb_cfg_check(c); }), want);
        npu_wb unit("wb", 2);
        unit.setCfg(&c);
        // The second pass, through unit 2, shows that checkCfg gives the same outcome and text as
        // the direct call, the wait job included.
        EXPECT_EQ(refusal([&] { unit.checkCfg(); }), want) << "through the unit";
    }
}
