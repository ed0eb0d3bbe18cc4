// Luma dynamic range compression logic and the shared compression curve
// against the reference values.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/common.h"
#include "expected.h"
#include "kz_isp_logic.h"
#include "ydrc/logic.h"

using namespace kzisptest;
using kzisp::YDRCLogic;

namespace {

// Checks the shared compression curve and the handle functions of the luma compression against
// stored reference values and expected printed lines. The curve tests call calc_drc_curve and
// get_drc_value directly, passing the pair of x and y lists from one to the other. The logic tests
// create a handle, change its settings, read the parameter block and the curve back as plain
// words, and then destroy it. Some cast the handle to YDRCLogic to look at values that the handle
// functions do not give out. Output buffers are often filled with a marker first, so that a word
// left unwritten can be told from one written.
std::string ratio_name(float r)
{
    char b[32];
    // The %g form drops trailing zeros, so 32.0f gives "32" and the key becomes "ydrc.drc32.0";
    // std::to_string would give "32.000000" and miss the stored key.
    std::snprintf(b, sizeof b, "%g", double(r));
    return b;
}

} // namespace

TEST(DrcCurve, MatchesReferenceWithAndWithoutTruncation)
{
    for (float r : {1.0f, 3.0f, 32.0f, 256.0f}) {
        for (int tr = 0; tr < 2; ++tr) {
            std::string key = "ydrc.drc" + ratio_name(r) + "." + std::to_string(tr);
            auto xy = kzisp::calc_drc_curve(r, tr != 0);
            // Truncation shortens the lists from 1025 to 577 points, yet the x values must still
            // run from 0 to 1 and the curve must still end at 1.
            EXPECT_EQ(tr ? 577u : 1025u, xy.first.size()) << key;
            EXPECT_EQ(0.0f, xy.first.front());
            EXPECT_EQ(1.0f, xy.first.back());
            EXPECT_EQ(1.0f, xy.second.back());
            EXPECT_TRUE(floats_equal(xy.first, exp().f(key + ".x"))) << key;
            EXPECT_TRUE(floats_equal(xy.second, exp().f(key + ".y"))) << key;
        }
    }
}

// A ratio outside 1 .. 256 (or not a number) is refused with empty lists;
// the process goes on.
TEST(DrcCurve, RefusedRatios)
{
    // 0.5 and 256.5 lie just outside the two bounds; NAN and INFINITY cover the values that are
    // not finite.
    for (float r : {0.5f, 0.0f, -3.0f, 256.5f, 300.0f, NAN, INFINITY}) {
        auto xy = kzisp::calc_drc_curve(r, true);
        EXPECT_TRUE(xy.first.empty()) << r;
        EXPECT_TRUE(xy.second.empty()) << r;
    }
    bool ok = true;
    // Empty lists are what a refused ratio returns, so looking up in them must give 0 and clear
    // the flag. The flag starts as true to show that the call itself clears it.
    EXPECT_EQ(0.0f, kzisp::get_drc_value({}, {}, 0.5f, &ok));
    EXPECT_FALSE(ok);
    auto xy = kzisp::calc_drc_curve(2.0f, true);
    // The x list starts at 0, so a lookup there must return the first y value exactly, without
    // rounding from interpolation.
    EXPECT_EQ(xy.second[0], kzisp::get_drc_value(xy.first, xy.second, 0.0f, &ok));
    EXPECT_TRUE(ok);
    // The x list ends at 1, so 1.5 is out of range and is reported through the flag.
    kzisp::get_drc_value(xy.first, xy.second, 1.5f, &ok);
    EXPECT_FALSE(ok);
}

// Two threads asking for the first curve at once build the table once.
TEST(DrcCurve, TableBuiltOnceUnderConcurrentFirstUse)
{
    std::vector<float> a, b;
    std::thread t1([&] { a = kzisp::calc_drc_curve(4.0f, false).second; });
    std::thread t2([&] { b = kzisp::calc_drc_curve(4.0f, false).second; });
    // Both threads write to captured locals, so they must be joined before a and b are compared.
    t1.join();
    t2.join();
    // The count must be 1 even if earlier tests in the same process have already asked for curves.
    EXPECT_EQ(1, kzisp::drc_table_builds());
    EXPECT_EQ(a, b);
    EXPECT_EQ(1025u, a.size());
}

// Curves at several ratios over two sensor ranges, the parameter words and
// the float words of the block the NPU reads.
TEST(YdrcLogic, CurvesAndParametersMatchReference)
{
    for (const char *name : {"bits12", "bits16"}) {
        std::string key = std::string("ydrc.") + name;
        auto in = exp().f(key + ".in");
        // The first value serves as both offsets, because creation refuses offsets that differ.
        void *h = ydrc_logic_create(in[0], in[0], in[1], in[2]);
        ASSERT_NE(nullptr, h);
        YDRCLogic &l = *static_cast<YDRCLogic *>(h);
        auto fields = exp().f(key + ".fields");
        EXPECT_TRUE(floats_equal(std::vector<float>{l.in_low(), l.out_low(), l.in_high(), l.out_high()}, fields));
        EXPECT_TRUE(floats_equal(l.grid(), exp().f(key + ".grid")));
        EXPECT_EQ(exp().u1(key + ".ratio_reg"), l.reg().ratio);

        ydrc_logic_set_mode(h, 0);
        ydrc_logic_set_dither_enable(h, 0);
        ydrc_logic_set_dither_scale(h, 0.0f);
        YdrcHwParam p;
        // The fill value makes the words that ydrc_logic_get_param leaves alone recognisable
        // afterwards.
        std::memset(&p, 0xA5, sizeof p);
        ydrc_logic_get_param(h, &p);
        // The block is 1120 bytes, which is 280 words of 4 bytes; copying it into an array lets
        // the test compare by word index.
        uint32_t words[280];
        std::memcpy(words, &p, sizeof words);
        std::vector<uint32_t> want = exp().u(key + ".param_list");
        std::vector<uint32_t> fl = exp().u(key + ".float_list");
        // Words 0-3 and 6-17 from the parameter list, 4, 5 and 18-22 from
        // the float list; the curve's words untouched.
        std::vector<uint32_t> expect_words = {want[0], want[1], want[2], want[3], fl[1], fl[0]};
        expect_words.insert(expect_words.end(), want.begin() + 4, want.end());
        expect_words.insert(expect_words.end(), fl.begin() + 2, fl.end());
        EXPECT_TRUE(lists_equal(std::vector<uint32_t>(words, words + 23), expect_words)) << key;
        // Word 23 is the first curve word; it must still hold the fill, since the curve is written
        // by a separate call.
        EXPECT_EQ(0xA5A5A5A5u, words[23]);

        auto ratios = exp().f(key + ".ratios");
        for (size_t k = 0; k < ratios.size(); ++k) {
            ydrc_logic_get_curve(h, p.curve, ratios[k]);
            auto wc = exp().u(key + ".curve" + std::to_string(k));
            EXPECT_TRUE(lists_equal(std::vector<uint32_t>(p.curve, p.curve + 257), wc)) << key << " ratio " << ratios[k];
            EXPECT_EQ(p.curve[0], p.curve[1]);
        }
        ydrc_logic_destroy(h);
    }
}

TEST(YdrcLogic, ConstructionValues)
{
    void *h = ydrc_logic_create(16.0f, 16.0f, 0.0f, 255.9375f);
    YDRCLogic &l = *static_cast<YDRCLogic *>(h);
    EXPECT_FLOAT_EQ(4096.999f, l.in_low());
    // The upper output level is the maximum less the offset: 255.9375 - 16 = 239.9375.
    EXPECT_EQ(239.9375f, l.out_high());
    YdrcHwParam p{};
    ydrc_logic_get_param(h, &p);
    EXPECT_EQ(262208u, p.input_offset);
    // This is the same level in steps of 1/256: 239.9375 * 256 = 61424.
    EXPECT_EQ(61424u, p.clip_level[3]);
    float ratio;
    // The word holds the bits of a float, so it is copied, not converted; the expected value
    // equals 255.9375 / 239.9375.
    std::memcpy(&ratio, &p.ratio, 4);
    EXPECT_NEAR(1.066684, ratio, 1e-6);
    ydrc_logic_set_dither_scale(h, 0.5f);
    // The register form counts in steps of 1/32768, so 0.5 gives 16384. The next two calls show it
    // held at 65535 for 3.0 and at 0 for -1.0.
    EXPECT_EQ(16384u, l.reg().dither_scale);
    ydrc_logic_set_dither_scale(h, 3.0f);
    EXPECT_EQ(65535u, l.reg().dither_scale);
    ydrc_logic_set_dither_scale(h, -1.0f);
    EXPECT_EQ(0u, l.reg().dither_scale);
    ydrc_logic_set_mode(h, 2);
    ydrc_logic_set_dither_enable(h, 1);
    ydrc_logic_get_param(h, &p);
    EXPECT_EQ(2u, p.ydrc_mode);
    EXPECT_EQ(1u, p.dither_enable);
    float scale;
    std::memcpy(&scale, &p.dither_scale, 4);
    // The block carries the scale as it was set, -1, and not the limited register value of 0.
    EXPECT_EQ(-1.0f, scale);
    ydrc_logic_destroy(h);
}

// Refused ratios keep the previous curve; unequal offsets give no object.
TEST(YdrcLogic, RefusalsLeaveTheProcessRunning)
{
    EXPECT_EQ("ydrc offsets differ\n", stdout_of([] { EXPECT_EQ(nullptr, ydrc_logic_create(16, 15, 0, 255.9375f)); }));
    // NaN compares unequal even to itself, so two NaN offsets count as different.
    EXPECT_EQ("ydrc offsets differ\n", stdout_of([] { EXPECT_EQ(nullptr, ydrc_logic_create(NAN, NAN, 0, 255)); }));

    void *h = ydrc_logic_create(16, 16, 0, 255.9375f);
    uint32_t curve[257];
    std::memset(curve, 0x5A, sizeof curve);
    ydrc_logic_get_curve(h, curve, 0.5f); // nothing computed yet: nothing written
    EXPECT_EQ(0x5A5A5A5Au, curve[0]);
    ydrc_logic_get_curve(h, curve, 8.0f);
    std::vector<uint32_t> good(curve, curve + 257);
    for (float r : {0.5f, 300.0f, NAN}) {
        // Clearing the array first proves that the refused call writes the previous curve again,
        // instead of merely leaving the old words in place.
        std::memset(curve, 0, sizeof curve);
        ydrc_logic_get_curve(h, curve, r);
        EXPECT_EQ(good, std::vector<uint32_t>(curve, curve + 257)) << r;
    }
    ydrc_logic_destroy(h);
}

TEST(YdrcLogic, NullReports)
{
    YdrcHwParam p{};
    // The marker 7 and the zeroed block are checked after the calls to show that none of them
    // wrote to those places.
    uint32_t curve[257] = {7};
    void *h = ydrc_logic_create(0, 0, 0, 255.0f);
    struct {
        std::function<void()> call;
        const char *line;
    } cases[] = {
        {[] { ydrc_logic_set_mode(nullptr, 1); }, "ydrc handle is NULL\n"},
        {[] { ydrc_logic_set_dither_enable(nullptr, 1); }, "ydrc handle is NULL\n"},
        {[] { ydrc_logic_set_dither_scale(nullptr, 1); }, "ydrc handle is NULL\n"},
        {[&] { ydrc_logic_get_curve(nullptr, curve, 2); }, "ydrc handle is NULL or curve_arr is NULL\n"},
        {[&] { ydrc_logic_get_curve(h, nullptr, 2); }, "ydrc handle is NULL or curve_arr is NULL\n"},
        {[&] { ydrc_logic_get_param(nullptr, &p); }, "ydrc handle is NULL or ydrc_param is NULL\n"},
        {[&] { ydrc_logic_get_param(h, nullptr); }, "ydrc handle is NULL or ydrc_param is NULL\n"},
        {[] { ydrc_logic_destroy(nullptr); }, ""},
    };
    // Destroying a null handle is the one case that expects no output; the others expect their
    // exact line.
    for (const auto &c : cases)
        EXPECT_EQ(c.line, stdout_of(c.call));
    EXPECT_EQ(7u, curve[0]);
    EXPECT_EQ(0u, p.clip_level[0]);
    ydrc_logic_destroy(h);
}
