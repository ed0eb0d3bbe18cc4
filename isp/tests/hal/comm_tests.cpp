// State machine, log printer, conversions, buffer and DMA sizes, format
// maps, CSI-2 transmitter update and the frame-rate counter.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

#include "kz_isp_comm.h"
#include "kz_sys.h"
#include "kz_test.h"

namespace {

// Every case logs at the debug level, unless it sets another.
class IspComm : public ::testing::Test {
protected:
    void SetUp() override {
        KZ_SYS_SetLogLevel(7);
        kz_isp_set_log_level(7);
        kz_isp_set_log_target(2);
    }
    // At level 0 even a message of level 3 is dropped, as LogLevelAndTarget checks, so the next
    // test starts quiet.
    void TearDown() override { kz_isp_set_log_level(0); }
    kztest::LogCapture log;
};

TEST_F(IspComm, FsmTypesAndStates) {
    // Each type has its own highest state: 2, 4 and 6. The loop takes the highest as the last
    // accepted value and one more as the first refused.
    struct Case {
        uint32_t type, highest;
    } cases[] = {{1, 2}, {2, 4}, {3, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        IspFsm *fsm = kz_isp_fsm_create(c.type, 1, "pipe");
        ASSERT_NE(fsm, nullptr);
        // The record starts at 9 and 9, so the zeros checked below must have been written by
        // state_get.
        IspFsmState st{9, 9};
        ASSERT_EQ(fsm->state_get(fsm, &st), 0);
        EXPECT_EQ(st.busy, 0u);
        EXPECT_EQ(st.state, 0u);
        EXPECT_EQ(fsm->state_set(fsm, 0, c.highest), 0);
        // A state above the highest is refused, but its busy flag is kept.
        EXPECT_EQ(fsm->state_set(fsm, 1, c.highest + 1), -1);
        // The free functions and the pointers in the record reach the same state. After the
        // refused call, busy reads 1 and the state is still the highest one set before it.
        ASSERT_EQ(_isp_fsm_state_get(fsm, &st), 0);
        EXPECT_EQ(st.busy, 1u);
        EXPECT_EQ(st.state, c.highest);
        // The busy word is stored as given, not reduced to 0 or 1: 7 comes back as 7.
        EXPECT_EQ(_isp_fsm_state_set(fsm, 7, 1), 0);
        _isp_fsm_state_get(fsm, &st);
        EXPECT_EQ(st.busy, 7u);
        EXPECT_EQ(st.state, 1u);
        kz_isp_fsm_destroy(fsm);
    }
}

TEST_F(IspComm, FsmRefusals) {
    // Types 0 and 4 lie just outside the accepted 1 to 3. The third refusal has a valid type, so
    // it can come from mode 2 alone.
    EXPECT_EQ(kz_isp_fsm_create(0, 1, "a"), nullptr);
    EXPECT_EQ(kz_isp_fsm_create(4, 1, "b"), nullptr);
    EXPECT_TRUE(log.contains("isp fsm [b]:fsm type not support."));
    EXPECT_EQ(kz_isp_fsm_create(1, 2, "c"), nullptr);
    EXPECT_TRUE(log.contains("isp fsm [c]:fsm mode not support."));

    // Names are cut to 127 characters, so a 200-character name is accepted and shortened, not
    // refused.
    std::string longName(200, 'n');
    IspFsm *fsm = kz_isp_fsm_create(1, 1, longName.c_str());
    ASSERT_NE(fsm, nullptr);
    EXPECT_EQ(std::string(fsm->name), longName.substr(0, 127));
    fsm->type = 9; // a record overwritten behind the owner's back
    // The setter checks the type itself and does not rely on the check at creation, so a changed
    // type gives -1 and a log line.
    EXPECT_EQ(_isp_fsm_state_set(fsm, 1, 0), -1);
    EXPECT_TRUE(log.contains("fsm type 9 not support."));
    kz_isp_fsm_destroy(fsm);

    // A null name is stored as an empty string. Destroy also takes null, while the two state
    // functions answer null with -1.
    IspFsm *unnamed = kz_isp_fsm_create(2, 1, nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_STREQ(unnamed->name, "");
    kz_isp_fsm_destroy(unnamed);
    kz_isp_fsm_destroy(nullptr);
    IspFsmState st;
    EXPECT_EQ(_isp_fsm_state_set(nullptr, 0, 0), -1);
    EXPECT_EQ(_isp_fsm_state_get(nullptr, &st), -1);
}

TEST_F(IspComm, LogLevelAndTarget) {
    // A message is printed when its level is 3 to 7 and not above the set level. With level 4,
    // message 4 passes and 7 does not; with level 7, messages 2 and 8 are dropped although 2 is
    // below the limit.
    struct Case {
        uint32_t level, msg;
        bool printed;
    } cases[] = {
        {4, 7, false}, {4, 4, true}, {4, 3, true}, {7, 7, true}, {7, 2, false}, {7, 8, false}, {0, 3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " " << c.msg);
        ASSERT_EQ(kz_isp_set_log_level(c.level), 0);
        log.clear();
        // The return value is 0 for dropped messages too, so the captured log is what tells the
        // two outcomes apart.
        EXPECT_EQ(kz_isp_print(c.msg, "[E][%32s][%4d]: line %d\n", "fn", 12, 34), 0);
        EXPECT_EQ(log.contains("line 34"), c.printed);
    }
    kz_isp_set_log_level(3);
    log.clear();
    kz_isp_print(3, "[E][%32s][%4d]: %s\n", "myfunc", 7, "text");
    ASSERT_EQ(log.lines().size(), 1u);
    // The width 32 pads the six letters of "myfunc" with 26 spaces on the left, and the width 4
    // puts three spaces before the 7.
    EXPECT_NE(log.lines()[0].find("[E][" + std::string(26, ' ') + "myfunc][   7]: text"), std::string::npos);

    // Level 3 would filter out higher-numbered messages, so the level goes back up before the
    // refusal lines are looked for.
    kz_isp_set_log_level(7);
    EXPECT_EQ(kz_isp_set_log_level(8), -1);
    EXPECT_TRUE(log.contains("log level is invalid[8]"));
    // 0 and 4 are the neighbours of the accepted targets 1 to 3.
    for (uint32_t t : {0u, 4u}) {
        EXPECT_EQ(kz_isp_set_log_target(t), -1);
        EXPECT_TRUE(log.contains("log target is invalid[" + std::to_string(t) + "]"));
    }
    for (uint32_t t : {1u, 2u, 3u})
        EXPECT_EQ(kz_isp_set_log_target(t), 0);
}

TEST_F(IspComm, FixedPointConversions) {
    // Selects the function for a row. Signed results hold the value in i + f bits of two's
    // complement, with a separate sign bit at position i + f. For -0.5 in 1.4 the magnitude is 0.5
    // x 16 = 8, which gives 32 - 8 = 0x18, and with the sign 0x20 the word is 0x38.
    enum Fn { ToInt, FloatFixed, DoubleFixed, IntFixed };
    struct Case {
        Fn fn;
        uint32_t sign, i, f;
        // One double column feeds all four functions. It holds the integer inputs exactly, down to
        // -2147483648, before they are cast.
        double v;
        uint32_t want;
    } cases[] = {
        {ToInt, 1, 1, 4, -0.5, 0x38},       // magnitude 8, 0x18 in 5 bits, sign 0x20
        {ToInt, 1, 1, 4, 0.5, 8},
        {ToInt, 0, 0, 8, 1.5, 384},
        {ToInt, 0, 0, 4, -3.0, 48},         // unsigned: the magnitude
        {ToInt, 1, 2, 2, 10.0, 8},          // 40 masked to 4 bits
        {ToInt, 1, 1, 4, -0.01, 0x20},      // magnitude 0: the sign alone
        {ToInt, 0, 0, 31, 1e10, 0xFFFFFFFF}, // saturated
        {ToInt, 1, 16, 16, 1.0, 0xFFFFFFFF}, // 33 bits refused
        {FloatFixed, 1, 1, 4, -0.5, 0x38},
        {FloatFixed, 1, 1, 4, -0.01, 0},    // 0 stays 0
        {FloatFixed, 0, 3, 4, 2.99, 47},    // truncated
        {FloatFixed, 1, 3, 4, -2.99, 0xD1}, // -47 in 7 bits 0x51, sign 0x80
        {DoubleFixed, 0, 2, 2, 10.0, 15},   // 40 limited to 2^4 - 1
        {DoubleFixed, 1, 2, 2, -1.3, 27},   // round(5.2) = 5, 11 | 16
        {DoubleFixed, 0, 4, 4, 1.03, 16},   // 16.98 rounds down after + 0.5
        {DoubleFixed, 0, 4, 4, 1.04, 17},   // 17.14
        {DoubleFixed, 1, 3, 4, -0.01, 0},
        {IntFixed, 1, 4, 0, -3, 29},        // 13 | 16
        {IntFixed, 0, 4, 0, -3, 3},
        {IntFixed, 1, 2, 2, 40, 8},
        {IntFixed, 0, 0, 0, -2147483648.0, 0x80000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fn << " " << c.sign << " " << c.i << "." << c.f << " " << c.v);
        uint32_t got = 0;
        // The argument order differs between the functions: the first takes the sign after the
        // widths, the next two take it first, and the integer one starts with the value. A mix-up
        // would still compile.
        switch (c.fn) {
        case ToInt: got = kz_float_convert_to_int(c.i, c.f, c.sign, static_cast<float>(c.v)); break;
        case FloatFixed: got = kz_float_convert_to_fixed(c.sign, c.i, c.f, static_cast<float>(c.v)); break;
        case DoubleFixed: got = kz_double_convert_to_fixed(c.sign, c.i, c.f, c.v); break;
        case IntFixed: got = kz_int_convert_to_fixed(static_cast<int32_t>(c.v), c.sign, c.i, c.f); break;
        }
        EXPECT_EQ(got, c.want);
    }
    // The refused 33-bit row returns 0xFFFFFFFF, the same word as the saturated row, so the log
    // line is needed to prove the refusal.
    EXPECT_TRUE(log.contains("kz_float_convert_to_int, invalid parameters"));

    // The way back divides by 2^f: 96 with 4 fraction bits is 96 / 16 = 6. A negative input comes
    // sign-extended to 64 bits, and the refused row of 33 bits gives -1.0, which is also a
    // possible value, hence the log check after the loop.
    struct Back {
        uint64_t value;
        uint32_t i, f, sign;
        float want;
    } backs[] = {
        {96, 4, 4, 0, 6.0f},
        {static_cast<uint64_t>(-96), 4, 4, 1, -6.0f},
        {0x80, 8, 1, 0, 64.0f},
        {1, 0, 32, 0, 1.0f / 4294967296.0f},
        {5, 16, 16, 1, -1.0f}, // refused
    };
    for (const Back &b : backs) {
        SCOPED_TRACE(b.value);
        EXPECT_FLOAT_EQ(int_convert_to_float(b.value, b.i, b.f, b.sign), b.want);
    }
    EXPECT_TRUE(log.contains("int_convert_to_float, invalid parameters"));
}

TEST_F(IspComm, RawBufferSizes) {
    // Uncompressed lines are made of 16-byte units that hold whole pixels. At 10 bits a unit takes
    // 12 pixels, so 1920 pixels need 160 units, or 2560 bytes, and 1080 lines give 2764800. At 14
    // bits a unit takes 9, so 100 pixels need 12 units, or 192 bytes. The same 10-bit image with
    // comp 1 comes to 2432 bytes a line.
    struct Case {
        int32_t w;
        uint32_t h;
        int32_t bits;
        uint32_t comp;
        int32_t want;
    } cases[] = {
        {1920, 1080, 10, 0, 2764800}, {1920, 1080, 10, 1, 2626560}, {100, 2, 8, 0, 224},
        {100, 2, 12, 0, 320},         {100, 2, 14, 0, 384},         {100, 2, 16, 1, 576},
        {1, 1, 12, 1, 128},           {1920, 1080, 9, 0, -1},       {1920, 1080, 9, 1, -1},
        {1920, 1080, 7, 0, -1},       {1920, 1080, 17, 0, -1},      {-16, 4, 8, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.bits << " " << c.comp);
        EXPECT_EQ(kz_comm_calc_buf_size(c.w, c.h, c.bits, c.comp), c.want);
    }
    EXPECT_TRUE(log.contains("kz_comm_calc_buf_size, don't support RAW type"));
}

TEST_F(IspComm, DmaLineParameters) {
    // The line bytes are the full 16-byte units plus the rest rounded up to bytes. 17 pixels of 12
    // bits are one unit of 10 and 7 pixels over: 84 bits, or 11 bytes, so 27 in all. The half
    // units count both halves of each started unit, here 4, while the words count just the 8-byte
    // halves that hold data.
    struct Case {
        uint32_t w, bits;
        int32_t ret;
        uint8_t mode;
        uint32_t line, half, words;
    } cases[] = {
        {12, 12, 0, 2, 19, 4, 3}, // 24 bits fill the first half of the last unit
        {17, 12, 0, 2, 27, 4, 4}, // 84 bits do not
        {16, 8, 0, 0, 16, 2, 2},  {20, 8, 0, 0, 20, 4, 3},  {13, 10, 0, 1, 18, 4, 3},
        {9, 14, 0, 3, 16, 2, 2},  {10, 14, 0, 3, 18, 4, 3}, {4, 16, 0, 4, 8, 2, 1},
        {5, 16, 0, 4, 10, 2, 2},  {0, 8, 0, 0, 0, 0, 0},    {12, 9, -1, 0, 0, 0, 0},
        {12, 18, -1, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " px " << c.bits << " bits");
        KZ_RAW_DMA_CHN_PARAM_T p{};
        p.u32Width = c.w;
        p.u32Height = 4;
        p.u32Bits = c.bits;
        ASSERT_EQ(kz_calc_raw_dma_image_channel_parameter(&p), c.ret);
        // A refused row has no results to compare; its return code has been checked already.
        if (c.ret != 0)
            continue;
        EXPECT_EQ(p.u8Mode, c.mode);
        EXPECT_EQ(p.u32LineBytes, c.line);
        EXPECT_EQ(p.u32HalfUnits, c.half);
        EXPECT_EQ(p.u32Words, c.words);
    }
    EXPECT_TRUE(log.contains("don't support RAW type:18"));
    EXPECT_EQ(kz_calc_raw_dma_image_channel_parameter(nullptr), -1);
}

TEST_F(IspComm, FormatMaps) {
    // The two arrays pair up by index, and the loop checks each pair in both directions, so the
    // two maps must stay inverse to each other.
    const int32_t raw[] = {8, 10, 12, 14, 16, 20, 21};
    const int32_t comm[] = {16, 17, 18, 19, 20, 4, 1};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(kz_isp_rawtype_to_comm_fmt(raw[k]), comm[k]);
        EXPECT_EQ(kz_cam_comm_fmt_2_priv_fmt(comm[k]), raw[k]);
    }
    EXPECT_EQ(kz_isp_rawtype_to_comm_fmt(9), -1);
    EXPECT_TRUE(log.contains("priv not support this data type: 9"));
    EXPECT_EQ(kz_cam_comm_fmt_2_priv_fmt(2), -1);
    EXPECT_TRUE(log.contains("comm not support this data type: 2"));

    // This map has no inverse, since formats 1 and 2 both give 5. Format 4 has a raw type in the
    // pairs above but no transmitter format, so it is refused.
    struct Tx {
        int32_t fmt, want;
    } txs[] = {{1, 5}, {2, 5}, {16, 0}, {17, 1}, {18, 2}, {19, 3}, {20, 4}, {4, -1}, {0, -1}};
    for (const Tx &t : txs)
        EXPECT_EQ(kz_isp_glb_fmt_to_tx_fmt(t.fmt), t.want) << t.fmt;
    EXPECT_TRUE(log.contains("mipi tx not support this data type: 4"));
}

TEST_F(IspComm, Csi2TxUpdateParameters) {
    // In the rows that find a division, the update block covers the frame exactly. Type 1 has
    // lines of 2560 bytes, and 1280 x 2160 equals 2560 x 1080. Type 5 counts one and a half times
    // the height: 1920 x 1620 for 1080 lines, and 128 x 375 equals 16000 x 3.
    struct Case {
        uint32_t w, h, type;
        uint32_t ret, uptW, uptH;
        const char *line;
    } cases[] = {
        // 10 bits: the half width gives a FIFO level of 320.
        {1920, 1080, 1, 0, 1280, 2160, "2500M get property fifo level =320"},
        // YUV: 1620 lines of 240 half-units, the full width fits.
        {1920, 1080, 5, 0, 1920, 1620, "2500M get property fifo level =480"},
        // Too wide for every division: the unit 16 divides 16000 x 3 pixels.
        {16000, 2, 5, 0, 128, 375, "get fifo level reinitial =16"},
        // 16001 x 3 pixels has no divisor that is a multiple of 16.
        {16001, 2, 5, 0, 2000, 25, "get min_upt_time failed"},
        {0, 1080, 1, KZ_ISP_ERR_RANGE, 0, 0, nullptr},
        {1920, 1080, 6, KZ_ISP_ERR_RANGE, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " type " << c.type);
        // Without this, a row could pass on a line that an earlier row had logged.
        log.clear();
        KZ_CSI2TX_UPT_PARAM_T p{};
        p.u32Width = c.w;
        p.u32Height = c.h;
        p.u32TxType = c.type;
        ASSERT_EQ(kz_isp_sif_csi2tx_cal_upt_param(&p), c.ret);
        // Refused rows stop here, also because their expected line is null and must not reach the
        // log search.
        if (c.ret != 0)
            continue;
        EXPECT_EQ(p.u32UptWidth, c.uptW);
        EXPECT_EQ(p.u32UptHeight, c.uptH);
        EXPECT_EQ(p.u32UptUnit, 8u);
        // The height of one and a half times used for YUV stays internal; the caller's own height
        // comes back unchanged.
        EXPECT_EQ(p.u32Height, c.h);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_TRUE(log.contains("csi2tx mipi param update"));
    }
    EXPECT_EQ(kz_isp_sif_csi2tx_cal_upt_param(nullptr), KZ_ISP_ERR_NULL);
    EXPECT_TRUE(log.contains("Error: handle is invalid"));
}

TEST_F(IspComm, FrameRateNeedsHundredFramesAndTwoSeconds) {
    // With the clock in manual mode, time moves just by the advances below, so the rates come out
    // exact.
    kz_clock_set_manual(0);
    KZ_ISP_FPS_STATS_T st{};
    // The assertion returns from this lambda alone, so a failure inside it is recorded but does
    // not end the test.
    auto frames = [&](int n) {
        for (int k = 0; k < n; ++k)
            ASSERT_EQ(isp_proc_get_stats(&st), 0);
    };
    frames(1);
    // The first call opens the window. The later times are checked relative to this start, which
    // is required to be non-zero because nothing else about its value is fixed.
    uint64_t start = st.u64StartUs;
    EXPECT_NE(start, 0u);
    kz_clock_advance_us(5000000);
    frames(98); // 5 s, but only 99 frames
    EXPECT_EQ(st.u8Fps, 0);
    EXPECT_EQ(st.u64LastUs, 0u);
    // 100 frames / 5 s = 20. A new rate closes the window: the frame count returns to 0 and the
    // start moves to the present time.
    frames(1); // the 100th: 100 frames in 5 s
    EXPECT_EQ(st.u8Fps, 20);
    EXPECT_EQ(st.u32SampleFrames, 0u);
    EXPECT_EQ(st.u64StartUs, start + 5000000);
    kz_clock_advance_us(1000000);
    // The last time is updated at each hundred frames, but this window is only 1 s long, so the
    // rate of 20 stays and the 100 frames are carried on.
    frames(100); // 100 frames, but only 1 s: sampled, no new rate
    EXPECT_EQ(st.u64LastUs, start + 6000000);
    EXPECT_EQ(st.u8Fps, 20);
    EXPECT_EQ(st.u32SampleFrames, 100u);
    kz_clock_advance_us(1500000);
    // The window runs from 5 s to 7.5 s after the start, so 200 / 2.5 = 80 with no remainder. The
    // total of 300 frames is not reset with the window.
    frames(100); // 200 frames in 2.5 s
    EXPECT_EQ(st.u8Fps, 80);
    EXPECT_EQ(st.u8FpsRem, 0);
    EXPECT_EQ(st.u32SampleFrames, 0u);
    EXPECT_EQ(st.u64Frames, 300u);
    // The clock is shared by the process, so it is set running again for the tests that follow.
    kz_clock_set_speed(1.0);
    EXPECT_EQ(isp_proc_get_stats(nullptr), -1);
}

TEST_F(IspComm, RltmParametersToFloat) {
    auto in = std::make_unique<RltmRegParam>();
    auto out = std::make_unique<RltmFloatParam>();
    memset(in.get(), 0, sizeof(*in));
    memset(out.get(), 0, sizeof(*out));
    // Each field has its own fixed-point scale, and the inputs are chosen to give exact fractions:
    // 12 / 8 = 1.5 here, 96 / 64 = 1.5 for the dither scaler, 512 / 256 = 2 for KMax and 40 / 16 =
    // 2.5 for the extra gain.
    in->u8HlSuppress = 12;
    in->u16DitherScaler = 96;
    in->u8PreGamma = 48;
    in->u8PostGamma = 16;
    in->u8LocalFactor = 64;
    in->u16KMax = 512;
    in->u8SwTmEnable = 1;
    in->u16SwTmGain = 384;
    in->u16ExtraGain = 40;
    in->u8Strength = 32;
    in->u8DrUpper = 96;
    in->u8DrLower = 160;
    in->u16WinSize = 33;
    in->u8DitherMode = 2;
    in->u16Curve[0] = 16384;
    in->u16Curve[1024] = 65535;
    in->u8Log10Offset = 8;
    in->u8ContrastStrength = 192;
    in->u16BaseGain = 80;
    in->u16Weight[0][0] = 7;
    in->u16Weight[15][66] = 1000;
    // The conversion must leave these three alone; the odd preset value would show a write, even
    // one of zero.
    out->fSmooth[0] = out->fSmooth[1] = out->fSmooth[2] = 9.5f;
    ASSERT_EQ(kz_rltm_param_convert_to_float(in.get(), out.get()), 0);
    EXPECT_FLOAT_EQ(out->fHlSuppress, 1.5f);
    EXPECT_FLOAT_EQ(out->fDitherScaler, 1.5f);
    EXPECT_FLOAT_EQ(out->fPreGamma, 1.5f);
    EXPECT_FLOAT_EQ(out->fPostGamma, 0.5f);
    EXPECT_FLOAT_EQ(out->fLocalFactor, 0.5f);
    EXPECT_FLOAT_EQ(out->fKMax, 2.0f);
    EXPECT_EQ(out->u8SwTmEnable, 1);
    EXPECT_FLOAT_EQ(out->fSwTmGain, 1.5f);
    EXPECT_FLOAT_EQ(out->fExtraGain, 2.5f);
    EXPECT_FLOAT_EQ(out->fStrength, 0.25f);
    EXPECT_FLOAT_EQ(out->fDrUpper, 0.75f);
    EXPECT_FLOAT_EQ(out->fDrLower, 1.25f);
    EXPECT_EQ(out->u16WinSize, 33);
    EXPECT_EQ(out->u8DitherMode, 2);
    // Curve points are divided by 32768, so the largest input, 65535, ends just below 2. The point
    // at index 1 was left at zero and shows that its neighbour did not spill over.
    EXPECT_FLOAT_EQ(out->fCurve[0], 0.5f);
    EXPECT_FLOAT_EQ(out->fCurve[1], 0.0f);
    EXPECT_FLOAT_EQ(out->fCurve[1024], 65535.0f / 32768.0f);
    EXPECT_FLOAT_EQ(out->fLog10Offset, 0.25f);
    EXPECT_FLOAT_EQ(out->fContrastStrength, 1.5f);
    EXPECT_FLOAT_EQ(out->fBaseGain, 1.25f);
    // Weights are converted without a scale. The first and the far element checked here would
    // reveal a wrong row length.
    EXPECT_FLOAT_EQ(out->fWeight[0][0], 7.0f);
    EXPECT_FLOAT_EQ(out->fWeight[15][66], 1000.0f);
    for (float s : out->fSmooth)
        EXPECT_EQ(s, 9.5f);
}

} // namespace
