// Image dynamic range compression logic: the sample grid, the gain curves
// against the single-precision reference (bit for bit) and a double
// precision inversion of the same curve, the register words and the print.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "expected.h"
#include "idrc/logic.h"

using namespace kzisptest;
using kzisp::IDRCLogic;

TEST(IdrcLogic, SampleGrid)
{
    IDRCLogic l(0.0f, 0.0f, 255.99609375f, 65535.984375f);
    const std::vector<float> &g = l.sample_points();
    // 16 stretches of 32 steps plus the closing point make 16 x 32 + 1 = 513 samples. The first
    // stretch starts at zero and the others each span one octave.
    ASSERT_EQ(513u, g.size());
    EXPECT_TRUE(floats_equal(g, exp().f("idrc.grid")));
    EXPECT_EQ(0.0f, g[0]);
    EXPECT_EQ(std::ldexp(1.0f, -20), g[1]);
    EXPECT_EQ(1.0f, g[512]);
    // 32 equal steps in every octave from 2^-15 on: point 32 o is 2^(o - 16).
    for (int o = 1; o < 16; ++o) {
        // An octave starting at 2^(o - 16) is as long as its start value, so a 32nd of it is 2^(o
        // - 21). For o = 15 that is a start of 0.5 and steps of 1/64, which end at 1.0 in point
        // 512.
        float start = std::ldexp(1.0f, o - 16), step = std::ldexp(1.0f, o - 21);
        EXPECT_EQ(start, g[size_t(32 * o)]) << o;
        for (int j = 1; j < 32; ++j)
            EXPECT_EQ(step, g[size_t(32 * o + j)] - g[size_t(32 * o + j - 1)]) << o << " " << j;
    }
}

TEST(IdrcLogic, FreshObject)
{
    // The defaults show the register scales: weight 1.0 becomes 128 (7 fraction bits), ratio 1.0
    // becomes 65536 (16 bits), and clip level 65535.984375 x 64 becomes 4194303.
    IDRCLogic l(0.0f, 0.0f, 255.99609375f, 65535.984375f);
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0, 128}), l.reg_params().luma_weight);
    EXPECT_EQ(1.0f, l.float_params().ratio);
    EXPECT_EQ(65536u, l.reg_params().ratio);
    EXPECT_EQ(4194303u, l.reg_params().clip_level);
    // 65535.99609375 x 64 is 4194303.75, which would round up to 4194304 and need a 23rd bit; the
    // word has to stay at the 22-bit maximum.
    EXPECT_EQ(4194303u, IDRCLogic(0, 0, 255.99609375f, 65535.99609375f).reg_params().clip_level);
    EXPECT_TRUE(l.float_params().curve.empty());
}

// Every ratio of both objects: the gains and register words bit for bit
// against the reference's single-precision steps, and within a float's
// precision (one register unit after encoding) of the same inversion done
// in double precision.
TEST(IdrcLogic, CurvesMatchReference)
{
    for (const char *name : {"bits12", "bits16"}) {
        std::string key = std::string("idrc.") + name;
        auto in = exp().f(key + ".in");
        IDRCLogic l(in[0], in[1], in[2], in[3]);
        l.set_mode(0);
        EXPECT_TRUE(lists_equal(l.get_register_params(), exp().u(key + ".params"))) << key;
        auto ratios = exp().f(key + ".ratios");
        for (size_t k = 0; k < ratios.size(); ++k) {
            std::string ck = key + " ratio " + std::to_string(ratios[k]);
            std::vector<uint32_t> c = l.calc_curve(ratios[k]);
            ASSERT_EQ(513u, c.size()) << ck;
            // The grid's first sample is 0.0, and the gain stored for it has to repeat the gain of
            // the next sample.
            EXPECT_EQ(c[0], c[1]) << ck;
            EXPECT_EQ(c, l.reg_params().curve) << ck;
            EXPECT_TRUE(floats_equal(l.float_params().curve, exp().f(key + ".gain" + std::to_string(k)))) << ck;
            EXPECT_TRUE(lists_equal(c, exp().u(key + ".curve" + std::to_string(k)))) << ck;
            EXPECT_TRUE(lists_match(l.float_params().curve, exp().f(key + ".dgain" + std::to_string(k)),
                                    [](float a, float b) {
                                        // The tolerance is relative, about eight float epsilons. A
                                        // not-a-number on either side makes the comparison false
                                        // and so counts as a failure.
                                        if (std::fabs(a - b) <= 1e-6f * std::fabs(b))
                                            return ::testing::AssertionSuccess();
                                        return ::testing::AssertionFailure() << a << " vs " << b;
                                    }))
                << ck;
            EXPECT_TRUE(regs_near(c, exp().u(key + ".dcurve" + std::to_string(k)))) << ck;
        }
    }
}

// Gains of one half everywhere (equal curves at ratio 1), and saturated
// gains when the input range is empty.
TEST(IdrcLogic, GainEncodings)
{
    // The output range 128.5 - 0.5 = 128 over the input range 256 is a gain of 0.5, and 0.5 x
    // 16384 = 8192 in a word with 14 fraction bits.
    IDRCLogic half(0.0f, 0.5f, 256.0f, 128.5f);
    for (uint32_t v : half.calc_curve(1.0f))
        EXPECT_EQ(8192u, v);
    // With offset and clip level both 16 the input range is zero. The ratio then has to saturate
    // at 2^18 - 1 and the gains at 2^31 - 1 instead of wrapping.
    IDRCLogic empty(16.0f, 0.0f, 16.0f, 65535.984375f);
    EXPECT_EQ(262143u, empty.reg_params().ratio);
    for (uint32_t v : empty.calc_curve(4.0f))
        EXPECT_EQ(2147483647u, v);
}

// A ratio the curve generator refuses keeps the previous curve.
TEST(IdrcLogic, RefusedRatioKeepsTheCurve)
{
    IDRCLogic l(0.25f, 0.25f, 255.9375f, 65535.984375f);
    // With no earlier curve to fall back on, a refusal returns an empty list.
    EXPECT_TRUE(l.calc_curve(0.5f).empty());
    std::vector<uint32_t> good = l.calc_curve(8.0f);
    std::vector<float> gains = l.float_params().curve;
    for (float r : {0.5f, 0.0f, 256.5f, NAN, INFINITY, -1.0f}) {
        EXPECT_EQ(good, l.calc_curve(r)) << r;
        EXPECT_EQ(gains, l.float_params().curve) << r;
    }
}

TEST(IdrcLogic, RegisterWordsOfOffsets)
{
    // word1 has 8 fraction bits and word2 has 6, both rounded to nearest and clamped. 1.0 x 256 =
    // 256 and 0.25 x 64 = 16; 0.5 rounds up to 1 and 0.49 down to 0. Negative offsets give 0,
    // while 300 x 256 = 76800 and 70000 x 64 = 4480000 stop at 65535 and 4194303.
    struct Case {
        float offset_in, offset_out;
        uint32_t word1, word2;
    } cases[] = {
        {1.0f, 0.25f, 256, 16},
        {0.5f / 256, 1.5f / 64, 1, 2},
        {0.49f / 256, 0.49f / 64, 0, 0},
        {-1.0f, -0.25f, 0, 0},
        {300.0f, 70000.0f, 65535, 4194303},
    };
    for (const Case &c : cases) {
        IDRCLogic l(c.offset_in, c.offset_out, 255.99609375f, 65535.984375f);
        l.set_mode(3);
        std::vector<uint32_t> w = l.get_register_params();
        // The order of the words is fixed: mode, input offset, output offset, ratio, clip level,
        // then the five luma weights. The curve is not among them.
        ASSERT_EQ(10u, w.size());
        EXPECT_EQ(3u, w[0]);
        EXPECT_EQ(c.word1, w[1]) << c.offset_in;
        EXPECT_EQ(c.word2, w[2]) << c.offset_out;
        EXPECT_EQ(l.reg_params().ratio, w[3]);
        EXPECT_EQ(4194303u, w[4]);
        EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0, 128}), std::vector<uint32_t>(w.begin() + 5, w.end()));
    }
    IDRCLogic l(1.0f, 0.25f, 255.99609375f, 65535.984375f);
    // A negative mode is not clamped; it reaches the register word as its two's complement bits.
    l.set_mode(-1);
    EXPECT_EQ(-1, l.float_params().ydrc_mode);
    EXPECT_EQ(0xFFFFFFFFu, l.get_register_params()[0]);
}

TEST(IdrcLogic, PrintsBothBlocks)
{
    IDRCLogic l(0.0f, 0.0f, 255.99609375f, 65535.984375f);
    l.set_mode(0);
    // The float block comes first, then the register block. Numbers print with six significant
    // digits, so clip level 65535.984375 appears as 65536, and an empty curve still takes its own
    // blank line.
    EXPECT_EQ("ydrc_mode: 0\n"
              "luma_weight (5items) :\n0,0,0,0,1,\n"
              "curve (0items) :\n\n"
              "ratio: 1\n"
              "clip_level: 65536\n"
              "idrc_mode: 0\n"
              "luma_weight (5items) :\n0,0,0,0,128,\n"
              "curve (0items) :\n\n"
              "ratio: 65536\n"
              "clip_level: 4194303\n",
              stdout_of([&] { l.print_params(); }));
    IDRCLogic half(0.0f, 0.5f, 256.0f, 128.5f);
    half.set_mode(2);
    half.calc_curve(1.0f);
    std::string out = stdout_of([&] { half.print_params(); });
    std::string gains = "curve (513items) :\n";
    std::string words = gains;
    for (int i = 0; i < 513; ++i) {
        gains += "0.5,";
        words += "8192,";
    }
    EXPECT_NE(std::string::npos, out.find("ydrc_mode: 2\n")) << out;
    // 0.999985 is 255.99609375 / 256 at six digits, and times 65536 it gives the 65535 of the
    // register block. The clip level 128.5 x 64 is 8224.
    EXPECT_NE(std::string::npos, out.find(gains + "\nratio: 0.999985\nclip_level: 128.5\nidrc_mode: 2\n")) << out;
    EXPECT_NE(std::string::npos, out.find(words + "\nratio: 65535\nclip_level: 8224\n")) << out;
}
