// The fused multiply-add block: input channels, crossbar, results,
// statistics, segment jumps, tone curves and the float bit patterns.
#include "backend_test_util.h"

#include "npu_backend/dma_loaders.h"

#include <google/protobuf/text_format.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>

namespace ni = npu_instructor;
using namespace Tarnwick;

namespace {

// Copies the bytes instead of casting the pointer, since reading a float through a uint32_t
// pointer breaks the aliasing rules. For example 1.0f gives 0x3F800000, so expectations compare
// exact bit patterns and can tell -0.0 from 0.0.
uint32_t bitsOf(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// A stream with split_details -1 holds a channel's place in the message without switching it on.
// The trailing space lets copies be joined into one valid text message.
const char *kUnused = "input_stream { split_details: -1 } ";

// The outcome of one load. cfg starts zeroed, so a field that still reads 0 was either left alone
// or written as 0.
struct Ran {
    teng_stream_cfg_t cfg{};
    uint32_t out = 0;
    uint16_t *link = nullptr;
};

// Parses the body as one fma block and loads it straight through load_fma, without a surrounding
// job. The link starts at dma_mux_rdma and load_fma may re-aim it, so a test can check both where
// it ends and what was written through it on the way.
Ran runFma(const std::string &body, uint32_t count = 64)
{
    Ran r;
    r.link = &r.cfg.dma_mux_sel_cfg.dma_mux_rdma;
    r.out = load_fma(nbt::parseSubIP("fma { " + body + " }"), r.cfg, r.link, count);
    return r;
}

// Tests that are not about inputs put four of these first, which fills channels 0 to 3 without a
// memory read or a stream.
std::string unusedStreams(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += kUnused;
    return s;
}

} // namespace

TEST(DmaFma, InputChannels)
{
    // One message covers four kinds of channel: 0 reads OCM and broadcasts, 1 reads DDR, 2 takes
    // the incoming stream, and 3 is off although it carries a source and a broadcast.
    const Ran x = runFma(
        "input_stream { from_ocm { addr: 4096 subsize: 64 step: 64 step: 128 times: 2 times: 3 } data_mode: UINT8 offset: [1, 2, 3]"
        "  broad_info { window_num: 4 window_stride: 32 window_length: 16 line_repeat_num: 2 pixel_repeat_num: 3 data_mode: UINT8 } }"
        "input_stream { from_ddr { addr: 8192 subsize: 64 step: 64 times: 1 } data_mode: FLOAT32 }"
        "input_stream { split_details: 7 data_mode: INT16 }"
        "input_stream { from_ocm { addr: 0 subsize: 16 } split_details: -1 offset: [9]"
        "  broad_info { window_length: 5000 line_repeat_num: 1 } }");
    const auto &g = x.cfg.fma_cfg.data_gen_cfg;
    const auto &r1 = x.cfg.fma_rdma_cfg[0];
    EXPECT_EQ(x.out, 64u);
    EXPECT_EQ(x.cfg.dma_enables_cfg.fma_en, 1u);
    // Addresses and strides are held in 16-byte units, so 4096 becomes 256 and the step of 128
    // below becomes 8. Sizes and counts are held as the value minus one: subsize 64 gives 63 and
    // times 3 gives 2.
    EXPECT_EQ(r1.start_addr, 4096u >> 4);
    EXPECT_EQ(r1.src_sel, 1);
    EXPECT_EQ(r1.boundary_max, 0);
    EXPECT_EQ(r1.byte_max, 63u);
    EXPECT_EQ(r1.num_max[1], 2u);
    EXPECT_EQ(r1.stride[1], 8);
    // Each channel owns eight offset slots, so channel 0 starts at 0 and channel 3 at 24. The
    // three offsets 1, 2 and 3 sum to 6.
    EXPECT_EQ(g.src_offset[0] + g.src_offset[1] + g.src_offset[2], 6);
    EXPECT_EQ(g.src_offset[24], 9); // channel 3's offsets, nothing else of it
    EXPECT_EQ(g.src_ch_mode[0], ni::UINT8);
    EXPECT_EQ(g.line_brd_en[0], 1);
    EXPECT_EQ(g.window_repeat_max[0], 1u);
    // Widths are counted in 128-bit words, minus one. A window of 16 elements of 8 bits is exactly
    // 128 bits, and (128 - 1) >> 7 is 0, meaning one word. The stride of 32 elements is 256 bits
    // and gives 1.
    EXPECT_EQ(g.window_cycle_max[0], (8 * 16 - 1) >> 7);
    EXPECT_EQ(g.window_stride_max[0], (8 * 32 - 1) >> 7);
    EXPECT_EQ(g.window_num_max[0], 3u);
    // A line runs from the start of the first window to the end of the last: three strides of 32
    // plus one length of 16 make 112 elements, or 896 bits. (896 - 1) >> 7 is 6, which stands for
    // seven words.
    EXPECT_EQ(g.line_cycle_max[0], (8 * (16 + 32 * 3) - 1) >> 7);
    EXPECT_EQ(g.pixel_brd_en[0], 1);
    EXPECT_EQ(g.pixel_repeat_max[0], 2u);
    // The number of elements in one 128-bit word, minus one: 128 / 8 - 1 is 15.
    EXPECT_EQ(g.pixel_ch_max[0], 128 / 8 - 1u);

    const auto &r2 = x.cfg.fma_rdma_cfg[1];
    // A DDR address gets the base 0x40000000 added before the shift, so 8192 becomes 0x40002000
    // and then 0x4000200. The OCM address of channel 0 is shifted without a base.
    EXPECT_EQ(r2.start_addr, (0x40000000u + 8192) >> 4);
    EXPECT_EQ(r2.src_sel, 0);
    EXPECT_EQ(r2.boundary_max, 15);
    // Channel 2 takes the stream: the code goes through the link, which stays.
    EXPECT_EQ(x.cfg.dma_mux_sel_cfg.dma_mux_rdma, 16384);
    EXPECT_EQ(x.link, &x.cfg.dma_mux_sel_cfg.dma_mux_rdma);
    EXPECT_EQ(x.cfg.fma_cfg.split_cfg.split_ch_en[2], 1);
    EXPECT_EQ(x.cfg.fma_cfg.split_cfg.split_ch_cycle_max[2], 7);
    // Channel 2 has no broad_info, yet line broadcast is on because it takes the stream. Channel 3
    // asks for a broadcast with a window of 5000, and it stays off because the channel is unused.
    EXPECT_EQ(g.line_brd_en[2], 1);
    EXPECT_EQ(g.src_ch_mode[2], ni::INT16);
    EXPECT_EQ(x.cfg.fma_cfg.split_cfg.split_ch_en[3], 0);
    EXPECT_EQ(g.line_brd_en[3], 0);
    EXPECT_EQ(x.cfg.dma_enables_cfg.rdma1_en, 1u);
    EXPECT_EQ(x.cfg.dma_enables_cfg.rdma2_en, 1u);
    // Channels 0 and 1 read memory and so enable their readers. Channel 2 is fed by the stream, so
    // the third reader must stay off.
    EXPECT_EQ(x.cfg.dma_enables_cfg.rdma3_en, 0u);
}

TEST(DmaFma, CrossbarSelections)
{
    // Each entry joins a destination on the left to a source on the right, or to constants. The
    // order matters here, because Add and Sub share one source group and the later entry replaces
    // the earlier one.
    const Ran c = runFma(unusedStreams(4) +
                         "crossbar_list { left: Add0 const_data: [1.5, 2, 3] }"
                         "crossbar_list { left: Add1 right: Add } crossbar_list { left: Mult0 right: Sub }"
                         "crossbar_list { left: Mult1 right: Square } crossbar_list { left: IDRC right: Sqrt }"
                         "crossbar_list { left: FMA0_l right: Stats } crossbar_list { left: Div0 right: Ch3 }"
                         "crossbar_list { left: FMA1_l right: FMA0_r } crossbar_list { left: Div1 const_data: [-0.25] }"
                         "compare: [1, 2, 3, 4]");
    const auto &cr = c.cfg.fma_cfg.crs_cfg;
    const uint32_t pat[3] = {bitsOf(1.5f), bitsOf(2.0f), bitsOf(3.0f)};
    for (int i = 0; i < 8; ++i) {
        // A short constant list is repeated over the eight lanes. Three values give 1.5, 2, 3,
        // 1.5, 2, 3, 1.5, 2, and the single -0.25 fills all eight lanes of the divider.
        EXPECT_EQ(cr.adder_cfg.consts[i], pat[i % 3]) << i;
        EXPECT_EQ(cr.div_cfg.consts[i], bitsOf(-0.25f)) << i;
    }
    // The constants sit on Add0, so a_sel is 1, while Add1 takes a crossbar source and b_sel stays
    // 0. In the divider the constants are on Div1, so there b_sel is the one that is set.
    EXPECT_EQ(cr.adder_cfg.a_sel, 1);
    EXPECT_EQ(cr.adder_cfg.b_sel, 0);
    EXPECT_EQ(cr.adder_cfg.en, 1);
    EXPECT_EQ(cr.adder_cfg.op, 1);            // Sub after Add, same source group
    EXPECT_EQ(cr.sel_cfg.sel[6], 1u << 4);    // only the later destination, Mult0
    // sel is indexed by the source and holds a single bit for the destination. Here source 7
    // drives bit 5, and the sel checks below follow the same scheme.
    EXPECT_EQ(cr.sel_cfg.sel[7], 1u << 5);    // Square drives Mult1
    EXPECT_EQ(cr.mult_cfg.b_sel, 2);
    EXPECT_EQ(cr.mult_cfg.en, 1);
    EXPECT_EQ(cr.sel_cfg.sel[9], 1u << 8);
    EXPECT_EQ(cr.idrc_cfg.sqrt_en, 1);
    EXPECT_EQ(cr.idrc_cfg.en, 1);
    // No idrc_exp_offset is given, and the stored byte is the offset minus 128. An offset of 0
    // therefore reads 0x80 rather than 0.
    for (uint8_t o : cr.idrc_cfg.src_offset)
        EXPECT_EQ(o, 0x80);
    EXPECT_EQ(cr.sel_cfg.sel[4], 1u << 0);
    // Naming Stats, Ch3 or FMA0_r as a source must also open the path that brings that signal into
    // the crossbar. That is why stats_fma_en, src_fma_en and res0_alu_en are set along with their
    // sel bits.
    EXPECT_EQ(cr.sel_cfg.stats_fma_en, 1);
    EXPECT_EQ(cr.sel_cfg.sel[3], 1u << 6);
    EXPECT_EQ(c.cfg.fma_cfg.data_gen_cfg.src_fma_en, 1);
    EXPECT_EQ(cr.sel_cfg.sel[5], 1u << 1);
    EXPECT_EQ(cr.sel_cfg.res0_alu_en, 1);
    EXPECT_EQ(cr.div_cfg.b_sel, 1);
    EXPECT_EQ(cr.div_cfg.en, 1);
    // The first three compare values go to less, equal and greater in that order.
    EXPECT_EQ(cr.adder_cfg.comp_less, bitsOf(1));
    EXPECT_EQ(cr.adder_cfg.comp_equal, bitsOf(2));
    EXPECT_EQ(cr.adder_cfg.comp_greater, bitsOf(3));

    // Constants on Mult1 before a square source need no check.
    const Ran s = runFma(unusedStreams(4) + "crossbar_list { left: Mult1 const_data: 2 } crossbar_list { left: Mult1 right: Square }");
    EXPECT_EQ(s.cfg.fma_cfg.crs_cfg.mult_cfg.b_sel, 2);
}

TEST(DmaFma, ResultsAndStatistics)
{
    const struct {
        const char *mode;
        int num;
        // With data_num 0 the limit is the number of elements in 256 bits, minus one: UINT8 gives
        // 256 / 8 - 1 = 31 and UINT4 gives 63. A data_num above 0 replaces that, so 10 gives 9 and
        // 65536 gives 65535, which still fits in 16 bits.
        uint32_t ch_max;
    } rows[] = {{"UINT8", 0, 31}, {"FLOAT32", 0, 7}, {"UINT4", 0, 63}, {"INT16", 65536, 65535}, {"UINT8", 10, 9}};
    for (const auto &r : rows) {
        const std::string ri = std::string("res_info { data_mode: ") + r.mode + " data_num: " + std::to_string(r.num) + " }";
        const Ran x = runFma(unusedStreams(4) + ri);
        SCOPED_TRACE(ri);
        EXPECT_EQ(x.cfg.fma_cfg.res_cfg.ch_max, r.ch_max);
        // A res_info moves the link on to the FMA block's own field, so whatever is loaded next
        // writes its code there and not in dma_mux_rdma.
        EXPECT_EQ(x.link, &x.cfg.dma_mux_sel_cfg.dma_mux_fma);
        EXPECT_EQ(x.cfg.dma_mux_sel_cfg.dma_mux_rdma, 0); // no code written where the link was
        EXPECT_EQ(x.cfg.fma_cfg.crs_cfg.sel_cfg.res0_wdma_en, 1);
        EXPECT_EQ(x.cfg.fma_cfg.res_cfg.exp_offset[7], 0x80);
        // The same res_info nested in stats follows the same rule, but its limit goes to the
        // statistics output and not to the main result.
        const Ran s = runFma(unusedStreams(4) + "stats { shape: [8, 1] to_addr { addr: 4096 subsize: 32 step: 32 times: 2 } " + ri + " }");
        EXPECT_EQ(s.cfg.fma_cfg.stats_out_cfg.ch_max, r.ch_max);
    }

    const Ran s = runFma(unusedStreams(4) +
                         "stats { method: MIN abs: 3 input: FMA1 shape: [64, 4] times: 2"
                         "  res_info { data_mode: UINT8 data_num: 10 } to_addr { addr: 4096 addr: 8192 addrsize: 256 addrsize: 256 subsize: 32 step: 32 times: 2 }"
                         "  broad_info { window_num: 2 window_stride: 16 window_length: 32 line_repeat_num: 4 pixel_repeat_num: 1 data_mode: INT16 } }");
    const auto &st = s.cfg.fma_cfg.crs_cfg.stats_cfg;
    EXPECT_EQ(st.en, 1);
    EXPECT_EQ(st.stats_cfg.fun_type, 2);
    // abs is stored as a single flag, so 3 comes out as 1.
    EXPECT_EQ(st.stats_cfg.abs_en, 1);
    EXPECT_EQ(st.stats_cfg.HW_max, 31u);
    // C_type is the base-2 logarithm of the second shape entry: 4 gives 2 here, and 32 gives 5 in
    // the ARGMAX run below.
    EXPECT_EQ(st.stats_cfg.C_type, 2u);
    EXPECT_EQ(st.stats_cfg.cycle_max, 63u);
    // Without a scale the factor is the bit pattern of 1.0f, so the result is left unscaled.
    // Without an equal_value the comparison value is 0.
    EXPECT_EQ(st.stats_cfg.K_fp, 0x3F800000u);
    EXPECT_EQ(st.stats_cfg.cmp_value, 0u);
    EXPECT_EQ(s.cfg.fma_cfg.crs_cfg.sel_cfg.res1_stats_en, 1);
    EXPECT_EQ(s.cfg.fma_cfg.crs_cfg.sel_cfg.stats_wdma_en, 1);
    EXPECT_EQ(s.cfg.dma_enables_cfg.wdma1_en, 1u);
    EXPECT_EQ(s.cfg.wdma1_cfg.start_addr, 256u);
    EXPECT_EQ(s.cfg.wdma1_cfg.byte_max, 31u);
    EXPECT_EQ(s.cfg.wdma1_cfg.stride[0], 2);
    EXPECT_EQ(s.cfg.wdma1_jump_cfg.jump_en, 1u);
    // Two addresses make the write jump once the first segment is full, at 4096 + 256 = 4352.
    // JumpConfiguration covers the rule in full.
    EXPECT_EQ(s.cfg.wdma1_jump_cfg.jump_thr[0], 4096u + 256);
    EXPECT_EQ(st.brd_cfg.line_brd_en, 1);
    EXPECT_EQ(st.brd_cfg.window_repeat_max, 3u);
    // The line is counted in 8-bit elements, matching the UINT8 of res_info, even though
    // broad_info says INT16: 8 * 48 - 1 = 383, and 383 >> 7 is 2. With 16 bits it would be 5. Only
    // the pixel fields below use INT16.
    EXPECT_EQ(st.brd_cfg.line_cycle_max, (8 * (32 + 16 * 1) - 1) >> 7);
    EXPECT_EQ(st.brd_cfg.pixel_ch_mode, static_cast<uint32_t>(ni::INT16));
    EXPECT_EQ(st.brd_cfg.pixel_ch_max, 128 / 16 - 1u);

    const Ran e = runFma(unusedStreams(4) + "stats { method: ARGMAX input: INPUT4 shape: [4, 32] times: 1 scale: 0.5 equal_value: -2 }");
    EXPECT_EQ(e.cfg.fma_cfg.crs_cfg.stats_cfg.stats_cfg.fun_type, 5);
    EXPECT_EQ(e.cfg.fma_cfg.crs_cfg.stats_cfg.stats_cfg.K_fp, bitsOf(0.5f));
    EXPECT_EQ(e.cfg.fma_cfg.crs_cfg.stats_cfg.stats_cfg.cmp_value, bitsOf(-2.0f));
    EXPECT_EQ(e.cfg.fma_cfg.crs_cfg.stats_cfg.stats_cfg.C_type, 5u);
    EXPECT_EQ(e.cfg.fma_cfg.data_gen_cfg.src_stats_en, 1);

    // Through load the final code lands in the FMA block's field.
    const auto job = nbt::loadJob("mv { from_ocm { addr: 0 subsize: 64 step: 64 times: 1 } dma_stream { sub_ips { fma { " + unusedStreams(4) +
                                  "res_info { data_mode: UINT8 } } } } to_ocm { addr: 0 subsize: 32 step: 32 times: 1 } }");
    // The direct runs check only where the link points. Here a whole job is loaded, so the code 1
    // must be found in the field the link was moved to, with the old field still 0.
    EXPECT_EQ(job.hw_dma_config.dma_mux_sel_cfg.dma_mux_fma, 1);
    EXPECT_EQ(job.hw_dma_config.dma_mux_sel_cfg.dma_mux_rdma, 0);
    EXPECT_EQ(job.hw_dma_config.dma_enables_cfg.bilinear_en, 0u); // no width check behind the FMA block
}

TEST(DmaFma, JumpConfiguration)
{
    // A threshold is the first address plus the sizes of the segments so far, and its skip is the
    // next segment's address minus that threshold. In the first row 4096 + 256 = 0x1100 and 12288
    // - 0x1100 = 0x1F00.
    const struct {
        const char *detail;
        uint32_t en, thr[3];
        int32_t skip[3];
    } rows[] = {
        {"addr: 4096 addr: 12288 addrsize: 256 addrsize: 256", 1, {0x1100, 0x1100, 0x1100}, {0x1F00, 0x1F00, 0x1F00}},
        {"addr: 4096 addrsize: 256", 0, {0, 0, 0}, {0, 0, 0}},
        {"addr: 0 addr: 1024 addr: 512 addrsize: 256 addrsize: 256 addrsize: 256", 1, {256, 512, 512}, {768, 0, 0}},
        {"addr: 0 addr: 1024 addr: 4096 addr: 8192 addr: 99 addrsize: 16 addrsize: 32 addrsize: 48",
         1, {16, 48, 96}, {1008, 4048, 8096}},
    };
    // The rows also cover the edges. Spare slots repeat the last pair, one segment means no jump,
    // and a third segment at 512 needs a skip of 0 because the running address is already 512.
    // With three slots, the fifth address of the last row is ignored.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.detail);
        ni::Detail d;
        ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(r.detail, &d));
        dma_jump_cfg_t j{};
        load_jump_cfg(d, j);
        EXPECT_EQ(j.jump_en, r.en);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(j.jump_thr[i], r.thr[i]) << i;
            EXPECT_EQ(j.jump_skip[i], r.skip[i]) << i;
        }
    }
}

TEST(DmaFma, BuiltInCurvesFromTheirFormulas)
{
    // Seventeen knots bound sixteen segments of uneven width, and each segment is sampled at
    // sixteen even points. That makes 256 table entries plus one end value.
    const double tanhX[17] = {-16, -11.02444, -9.349832844, -7.646903444, -5.873011088, -3.8921362464, -2, -1, 0,
                              1,   2,         3.8921362464, 5.873011088,  7.646903444,  9.349832844,   11.02444, 16};
    const double expX[17] = {0, 1.011, 2.022, 3.033, 4.044, 5.055, 6.066, 7.077, 8.673, 12.333, 32, 32, 32, 32, 32, 32, 32};
    double sqrtX[17];
    sqrtX[0] = 16384;
    for (int k = 1; k <= 16; ++k)
        sqrtX[k] = (128.0 + 8 * k) * (128.0 + 8 * k) - 1;
    const struct {
        const idrc_curve_t &c;
        const double *x;
        int kind; // 0 tanh, 1 exp, 2 sqrt
    } rows[] = {{idrc_tanh_curve(), tanhX, 0}, {idrc_exp_curve(), expX, 1}, {idrc_sqrt_curve(), sqrtX, 2}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.kind);
        for (int i = 0; i < 16; ++i) {
            const double d = r.x[i + 1] - r.x[i];
            // A position is the knot on the 16-bit input scale, rounded by the added 0.5. tanh and
            // exp use 2048 steps per unit, and tanh is shifted by 32768 so that x = 0 lies in the
            // middle. The knot 32 would give 65536 and is clamped to 65535.
            const double pos = r.kind == 2 ? std::min(r.x[i] + 0.5, 65535.0)
                                           : std::min(0.5 + 2048 * r.x[i] + (r.kind == 0 ? 32768 : 0), 65535.0);
            EXPECT_EQ(r.c.position[i], static_cast<uint16_t>(std::max(pos, 0.0))) << i;
            // The step is 2^36 divided by the segment's width in position units. For tanh and exp
            // that width is 2048 * d, which leaves 2^25 / d. A segment of zero width, as in the
            // tail of exp, takes the largest 32-bit value instead of a division by zero.
            const uint64_t step = d == 0 ? 0xFFFFFFFFull
                                         : static_cast<uint64_t>(static_cast<uint32_t>((r.kind == 2 ? 68719476736.0 : 33554432.0) / d));
            EXPECT_EQ(r.c.step[i], step) << i;
            for (int j = 0; j < 16; ++j) {
                const double x = r.x[i] + j * d / 16;
                // The rounding differs by curve and must match exactly: exp adds 0.5 before the
                // cast, while tanh and sqrt are cut off and clamped to 65535. At x = 0 tanh gives
                // 32768 and exp gives 65535.
                const double v = r.kind == 0 ? std::min(32768 + 32768 * std::tanh(x), 65535.0)
                                 : r.kind == 1 ? 0.5 + 65535 * std::exp(-x)
                                               : std::min(std::floor(256 * std::sqrt(x)), 65535.0);
                EXPECT_EQ(r.c.lut_data[16 * i + j], static_cast<uint16_t>(v)) << i << "," << j;
            }
        }
        // The end value closes the last segment: exp has decayed to 0 by x = 32, while the other
        // two have reached full scale.
        EXPECT_EQ(r.c.lut_data[256], r.kind == 1 ? 0 : 65535);
    }
    // Written-out numbers hold the curves in place independently of the formulas above. For
    // example 1.011 * 2048 + 0.5 is 2071.03, stored as 2071.
    const uint16_t expPos[16] = {0, 2071, 4141, 6212, 8282, 10353, 12423, 14494, 17762, 25258,
                                 65535, 65535, 65535, 65535, 65535, 65535};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(idrc_exp_curve().position[i], expPos[i]) << i;
    EXPECT_EQ(idrc_exp_curve().step[0], 33189349u);
    EXPECT_EQ(idrc_exp_curve().step[7], 21024080u);
    EXPECT_EQ(idrc_exp_curve().step[8], 9167877u);
    EXPECT_EQ(idrc_exp_curve().step[9], 1706128u);
    EXPECT_EQ(idrc_exp_curve().step[12], 0xFFFFFFFFu);
    EXPECT_EQ(idrc_exp_curve().lut_data[0], 65535);
    EXPECT_EQ(idrc_tanh_curve().position[8], 32768);
    EXPECT_EQ(idrc_tanh_curve().step[8], 33554432u);
    EXPECT_EQ(idrc_tanh_curve().lut_data[128], 32768);
    EXPECT_EQ(idrc_tanh_curve().lut_data[0], 0);
}

TEST(DmaFma, FloatBitPatterns)
{
    // The list includes the largest float, the smallest normal one and the subnormal 1e-40, as
    // well as values such as 0.1 that must be rounded. The result has to equal the ordinary
    // conversion to float.
    for (double v : {1.0, -2.5, 0.1, 3.4028234663852886e38, 1.17549435e-38, 1e-40, 123456.789, -7e-3})
        EXPECT_EQ(to_float32_bits(v), bitsOf(static_cast<float>(v))) << v;
    EXPECT_EQ(to_float32_bits(1.0), 0x3F800000u);
    EXPECT_EQ(to_float32_bits(-0.0), 0x80000000u);
    EXPECT_EQ(to_float32_bits(0.0), 0u);
    // Values too large for a float become infinity and values too small become zero, and both keep
    // their sign.
    EXPECT_EQ(to_float32_bits(1e39), 0x7F800000u);
    EXPECT_EQ(to_float32_bits(-1e39), 0xFF800000u);
    EXPECT_EQ(to_float32_bits(1e-50), 0u);
    EXPECT_EQ(to_float32_bits(-1e-50), 0x80000000u);
    // A NaN of either sign maps to one fixed pattern. It is checked as a literal because a plain
    // cast to float usually gives another NaN pattern, such as 0x7FC00000.
    EXPECT_EQ(to_float32_bits(std::numeric_limits<double>::quiet_NaN()), 0x7F800001u);
    EXPECT_EQ(to_float32_bits(-std::numeric_limits<double>::quiet_NaN()), 0x7F800001u);
}

TEST(DmaFma, ToneCurveTables)
{
    // The drc_set switches the block on without any crossbar entry. Its two drc_datas both end up
    // in table slot 2, the lut_index, with the second laid over the first.
    const Ran x = runFma(unusedStreams(4) +
                         "idrc_exp_offset: 100 drc_set { select: [1, 2] input_sign: [1, 0, 1] output_sign: [0, 1] lut_index: 2 lut_replace: 5"
                         "  drc_datas { lut_type: TANH } drc_datas { lut_type: INVALID lut_data: [7, 8] step: [100, 200] start: [1, 2, 3] } }");
    const auto &i = x.cfg.fma_cfg.crs_cfg.idrc_cfg;
    // input 1,0,1,1,0,1,1,0; output 0,1 repeated; select 1,2 repeated in 2-bit lanes.
    EXPECT_EQ(i.teng_cfg.input_signed, 0b01101101);
    // Lane 0 is the lowest bit, so a list starting with 0 has its first 1 in bit 1. For select,
    // lanes 1 and 2 pack to 0b1001, repeated four times.
    EXPECT_EQ(i.teng_cfg.output_signed, 0b10101010);
    EXPECT_EQ(i.teng_cfg.sel, 0b1001100110011001);
    EXPECT_EQ(i.src_ch_mode, 1);
    EXPECT_EQ(i.res_ch_mode, 0);
    EXPECT_EQ(i.en, 1);
    for (uint8_t o : i.src_offset)
        EXPECT_EQ(o, static_cast<uint8_t>(100 - 128));
    EXPECT_EQ(i.teng_cfg.lut_index, 2);
    EXPECT_EQ(i.teng_cfg.lut_replace, 5);
    EXPECT_EQ(i.teng_cfg.lut_data[2][0], 7); // the message's table over the curve
    EXPECT_EQ(i.teng_cfg.lut_data[2][1], 8);
    // An overlay replaces only as many entries as it lists. Entry 2 of the table and position 8
    // still come from the tanh curve, while entries 0 and 1 and positions 0 to 2 come from the
    // message.
    EXPECT_EQ(i.teng_cfg.lut_data[2][2], idrc_tanh_curve().lut_data[2]);
    EXPECT_EQ(i.teng_cfg.step[2][1], 200u);
    EXPECT_EQ(i.teng_cfg.position[2][2], 3);
    EXPECT_EQ(i.teng_cfg.position[2][8], 32768);
    EXPECT_EQ(i.teng_cfg.lut_data[0][0], 0);

    fma_cfg_t f{};
    // The JSON form names curves in lower case, and a null lut_type keeps the curve already loaded
    // and only overlays it. Without a lut_index the slot is 0, and one-element lists fill all
    // eight lanes, so select 3 gives 0xFFFF.
    load_idrc(nlohmann::json::parse(R"({"input_sign": [1], "output_sign": [0], "select": [3],
        "drc_datas": [{"lut_type": "sqrt"}, {"lut_type": null, "lut_data": [5], "step": [9], "start": [4]}]})"),
              f);
    const auto &t = f.crs_cfg.idrc_cfg.teng_cfg;
    EXPECT_EQ(t.input_signed, 0xFF);
    EXPECT_EQ(t.sel, 0xFFFF);
    EXPECT_EQ(t.lut_data[0][0], 5);
    EXPECT_EQ(t.lut_data[0][1], idrc_sqrt_curve().lut_data[1]);
    EXPECT_EQ(t.step[0][0], 9u);
    EXPECT_EQ(t.position[0][0], 4);
    EXPECT_EQ(t.position[0][1], idrc_sqrt_curve().position[1]);
    EXPECT_EQ(t.lut_index, 0);
    fma_cfg_t e{};
    load_idrc(nlohmann::json::parse(R"({"input_sign": [0], "output_sign": [0], "select": [0], "drc_datas": [{"lut_type": "exp"}]})"), e);
    // With no overlay the whole table must equal the built-in curve, including the end value.
    EXPECT_EQ(std::memcmp(e.crs_cfg.idrc_cfg.teng_cfg.lut_data[0], idrc_exp_curve().lut_data, sizeof idrc_exp_curve().lut_data), 0);
}

TEST(DmaFma, ConditionSkipFromJson)
{
    teng_job_cfg_t job{};
    load_condition_skip(nlohmann::json::parse(R"({"condition_skip_en": 1, "condition_skip_addr": -64,
        "condition_skip_offset": 12, "bridle_id": 3})"),
                        job);
    EXPECT_EQ(job.skip_cfg.skip_en, 1u);
    // The address is sign-extended to 64 bits, so -64 becomes 2^64 - 64 and not a 32-bit value
    // padded with zeros.
    EXPECT_EQ(job.skip_cfg.skip_addr, 0xFFFFFFFFFFFFFFC0ull);
    EXPECT_EQ(job.skip_cfg.skip_offset, 12u);
    EXPECT_EQ(job.skip_cfg.bridle_id, 3u);
    teng_job_cfg_t off{};
    // When the skip is off the other keys may be absent, and the address stays 0.
    load_condition_skip(nlohmann::json::parse(R"({"condition_skip_en": 0})"), off);
    EXPECT_EQ(off.skip_cfg.skip_addr, 0u);
}
