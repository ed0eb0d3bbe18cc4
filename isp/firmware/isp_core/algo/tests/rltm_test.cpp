// Local tone mapping logic against the reference values: the constructor's
// tables, the setters and the per-frame curves.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "expected.h"
#include "kz_isp_logic.h"
#include "rltm/logic.h"

using namespace kzisptest;
using kzisp::RLTMLogic;

namespace {

// The C handle is the address of the C++ object, so tests can read state through it that the C
// functions do not hand out. There is no null check, so h must come from rltm_logic_create and not
// be destroyed yet.
RLTMLogic &obj(void *h) { return *static_cast<RLTMLogic *>(h); }

constexpr size_t kCurve = RLTM_CURVE_POINTS;
// The marker has to differ from every count a test passes on purpose; -1, for one, is used as a
// real bad count.
constexpr int kGridWindows = -1000; // as many windows as the histograms hold

// The scene objects of the reference: a 128 x 96 picture in windows of 32
// (3 x 4 windows, 4 x 5 vertices: 4 curve columns), default class flags over the weight sets,
// the highlight suppression and the S-curve of the fixture.
void *scene_object(bool class_weights = true)
{
    void *h = rltm_logic_create(128, 96, 0.25f, 0.25f, 255.9375f);
    // The return value is the number of vertex columns, one more than the window columns: (96 / 2)
    // / (32 / 2) = 3 windows across give 4. EXPECT is used because ASSERT cannot return from a
    // function that yields a value.
    EXPECT_EQ(4, rltm_logic_set_win_size(h, 32));
    // Skipping the class weights leaves the constructor's own in place, which the abandoned-frame
    // test needs so that the 68th bin still counts.
    if (class_weights) {
        float w[16][67];
        auto ws = exp().f("rltm.weight_sets");
        std::memcpy(w, ws.data(), sizeof w);
        uint8_t flags[16][16];
        rltm_logic_get_default_hist_flag(h, flags);
        rltm_logic_set_histogram_weight(h, w, flags);
    }
    auto p = exp().f("rltm.scene.params");
    rltm_logic_set_highlight_suppress(h, p[12]);
    rltm_logic_set_s_curve(h, exp().f("rltm.s_curve_in").data(), p[11]);
    return h;
}

// Runs one frame with the fixture's parameters. A negative k_max, sw_gain or out_offset means
// "take the fixture's value", so 0.0 can still be passed as a real setting. Returns the C
// function's result and leaves the curves in out.
int calc(void *h, const std::vector<float> &hist, std::vector<uint32_t> &out, float k_max = -1, uint8_t sw = 0,
         int windows = kGridWindows, float sw_gain = -1, float out_offset = -1)
{
    auto p = exp().f("rltm.scene.params");
    auto b = exp().f("rltm.scene.bounds");
    if (windows == kGridWindows)
        windows = int(hist.size() / 68);
    // The fill pattern makes a value that the call did not write show up as a mismatch. The size
    // follows the object's current grid, so any window change has to come before this call.
    out.assign(obj(h).vertex_count() * kCurve, 0xDEADBEEF);
    // The bounds array holds three groups of four: low, high and threshold, starting at b[0], b[4]
    // and b[8].
    return rltm_logic_calc_curves(h, hist.data(), windows, sw, out.data(), &b[0], &b[4], &b[8], p[0], p[1], p[2],
                                  k_max >= 0 ? k_max : p[3], out_offset >= 0 ? out_offset : p[4],
                                  sw_gain >= 0 ? sw_gain : p[5], p[6], p[7], p[8], p[9], p[10]);
}

// Curves pass through library powers at every step: one register unit of
// slack per value, as for the other power results.
::testing::AssertionResult curves_match(const std::vector<uint32_t> &got, const std::string &key)
{
    return regs_near(got, exp().u(key + ".u"), 1);
}

} // namespace

TEST(RltmLogic, FreshObject)
{
    // Input range 0 .. 65535.984375: digital gain 1.0.
    void *h = rltm_logic_create(1080, 1920, 0.0f, 0.0f, 65535.984375f);
    RltmFixParam fix{};
    rltm_logic_get_fix_param(h, &fix);
    // 10.0 in the float parameters becomes 40 here, which is two fraction bits.
    EXPECT_EQ(40u, fix.inv_delta);
    EXPECT_EQ(32991u, fix.pmask_16bit);
    EXPECT_EQ(20953u, fix.pmask_15bit);
    EXPECT_TRUE(lists_equal(std::vector<uint32_t>(fix.luma_weight, fix.luma_weight + 5),
                            std::vector<uint32_t>{0, 0, 0, 0, 128}));
    // A digital gain of 1.0 is 64, which is six fraction bits, and both entries hold the same
    // value.
    EXPECT_EQ(64u, fix.dgain[0]);
    EXPECT_EQ(64u, fix.dgain[1]);
    EXPECT_TRUE(regs_near(std::vector<uint32_t>(fix.log10_lut, fix.log10_lut + 257), exp().u("rltm.log10_0.reg")));
    const auto &f = obj(h).float_param();
    EXPECT_EQ((std::vector<float>{0, 0, 0, 0, 1.0f}), f.luma_weight);
    EXPECT_EQ(10.0f, f.inv_delta);
    EXPECT_EQ(1.0f, f.dither_seed_enable);
    EXPECT_EQ(256, f.win_size);
    // reset and stop start at the opposite of the expected values, so a getter that wrote nothing
    // would be noticed.
    float a = 0;
    uint8_t reset = 0, stop = 1;
    rltm_logic_get_smooth(h, &a, &reset, &stop);
    EXPECT_EQ(0.015625f, a);
    // The reset flag is set from the start, so the first frame has no earlier curves to be blended
    // with.
    EXPECT_EQ(1, reset);
    EXPECT_EQ(0, stop);
    // A window size of 256 is already stored, but no grid exists until rltm_logic_set_win_size is
    // called.
    EXPECT_TRUE(obj(h).tiles().empty());
    EXPECT_TRUE(obj(h).s_curve().empty());
    rltm_logic_destroy(h);
}

TEST(RltmLogic, KnotsCoefficientsAndLuts)
{
    void *h = rltm_logic_create(128, 192, 0.25f, 0.25f, 255.9375f);
    EXPECT_TRUE(floats_equal(obj(h).curve_knots(), exp().f("rltm.curve_knots")));
    EXPECT_TRUE(floats_equal(obj(h).lut_knots(), exp().f("rltm.lut_knots")));
    EXPECT_TRUE(floats_equal(obj(h).coeff(), exp().f("rltm.coeff")));
    EXPECT_EQ(0.0f, obj(h).coeff()[0]);
    std::vector<uint32_t> lut(257);
    rltm_logic_get_pre_gamma_lut(h, lut.data(), 2.2f);
    EXPECT_TRUE(lists_equal(lut, exp().u("rltm.pre_gamma")));
    for (int k = 0; k < 2; ++k) {
        std::string key = "rltm.base_gain" + std::to_string(k);
        // The base gain is set twice on one object, so the normalised knots must be rebuilt from
        // scratch and not scaled on top of the former ones.
        rltm_logic_set_base_gain(h, exp().f1(key + ".in"));
        EXPECT_TRUE(floats_equal(obj(h).norm_knots(), exp().f(key + ".norm"))) << key;
    }
    // The log10 LUT and the bin mapping of every curve knot at two offsets.
    for (int k = 0; k < 2; ++k) {
        std::string key = "rltm.log10_" + std::to_string(k);
        // Despite its name this call also changes the object: the float table and the bin mapping
        // read below are those of the offset passed here.
        rltm_logic_get_log10_lut(h, lut.data(), exp().f1(key + ".in"));
        EXPECT_TRUE(regs_near(lut, exp().u(key + ".reg"))) << key;
        EXPECT_TRUE(lists_match(obj(h).float_param().log10_lut, exp().f(key + ".lut"),
                                [](float a, float b) { return near_float(a, b, 1); }))
            << key;
        const auto &info = obj(h).interp_info_list();
        // The fixture stores the bins and weights as pairs, so knot i has its lower value at 2i
        // and its upper value at 2i + 1.
        auto y = exp().f(key + ".info_y");
        auto bins = exp().i(key + ".info_bins");
        auto w = exp().f(key + ".info_w");
        ASSERT_EQ(513u, info.size());
        for (size_t i = 0; i < info.size(); ++i) {
            EXPECT_TRUE(near_float(info[i].y, y[i], 1)) << key << " knot " << i;
            EXPECT_EQ(bins[2 * i], info[i].lower_bin) << key << " knot " << i;
            EXPECT_EQ(bins[2 * i + 1], info[i].upper_bin) << key << " knot " << i;
            // The weights get an absolute tolerance because they can be close to zero, where a
            // distance counted in float steps would be far too strict.
            EXPECT_NEAR(w[2 * i], info[i].lower_weight, 1e-5) << key << " knot " << i;
            EXPECT_NEAR(w[2 * i + 1], info[i].upper_weight, 1e-5) << key << " knot " << i;
        }
    }
    rltm_logic_destroy(h);

    // The digital gain of two input ranges.
    for (int k = 0; k < 2; ++k) {
        std::string key = "rltm.dgain" + std::to_string(k);
        auto in = exp().f(key + ".in");
        // Only the input offset and the input clip level vary here. The float form is read from
        // the first entry and the register form from the second.
        RLTMLogic l(64, 64, in[0], 0.0f, in[1]);
        EXPECT_TRUE(same_float(l.float_param().dgain[0], exp().f1(key + ".f"))) << key;
        EXPECT_EQ(exp().u1(key + ".u"), l.reg_param().dgain[1]) << key;
    }
}

TEST(RltmLogic, WeightsAndFlags)
{
    void *h = rltm_logic_create(128, 192, 0.25f, 0.25f, 255.9375f);
    // The three strengths go to the same object, so each call has to replace the weights of the
    // one before.
    for (int k = 0; k < 3; ++k) {
        std::string key = "rltm.highlight" + std::to_string(k);
        rltm_logic_set_highlight_suppress(h, exp().f1(key + ".in"));
        EXPECT_TRUE(lists_match(obj(h).highlight_weights(), exp().f(key + ".w"),
                                [](float a, float b) { return near_float(a, b, 1); }))
            << key;
    }
    uint8_t flags[16][16];
    rltm_logic_get_default_hist_flag(h, flags);
    EXPECT_TRUE(lists_equal(std::vector<uint32_t>(&flags[0][0], &flags[0][0] + 256), exp().u("rltm.default_flags")));

    float w[16][67];
    auto ws = exp().f("rltm.weight_sets");
    std::memcpy(w, ws.data(), sizeof w);
    struct {
        // Each entry names the reference flags and the class weights that the 16 weight sets must
        // combine to under them.
        const char *flags, *weights;
    } sets[] = {{"rltm.default_flags", "rltm.class_weights_default"}, {"rltm.odd_flags", "rltm.class_weights_odd"}};
    for (const auto &s : sets) {
        auto fl = exp().u(s.flags);
        // Flags are passed as 0x80 and not 1, so any non-zero byte has to count as set; a test of
        // the lowest bit alone would fail here.
        for (int i = 0; i < 256; ++i)
            flags[i / 16][i % 16] = uint8_t(fl[size_t(i)] ? 0x80 : 0);
        rltm_logic_set_histogram_weight(h, w, flags);
        std::vector<float> got;
        for (const auto &c : obj(h).class_weights())
            got.insert(got.end(), c.begin(), c.end());
        EXPECT_TRUE(floats_equal(got, exp().f(s.weights))) << s.weights;
    }
    rltm_logic_destroy(h);
}

TEST(RltmLogic, RoiFlagsOfTiles)
{
    void *h = rltm_logic_create(128, 192, 0.25f, 0.25f, 255.9375f);
    // Halved sizes give 64 / 32 = 2 rows by 96 / 32 = 3 columns of windows. This is an ASSERT
    // because the flags below are read per tile and need the grid.
    ASSERT_EQ(4, rltm_logic_set_win_size(h, 64));
    float weight[67];
    // Every bin gets a different weight, so a shifted or shortened copy is noticed; bin 66, the
    // last one given, becomes 66.5.
    for (int b = 0; b < 67; ++b)
        weight[b] = 0.5f + float(b);
    for (int k = 0; k < 5; ++k) {
        std::string key = "rltm.roi" + std::to_string(k);
        auto roi = exp().i(key + ".in");
        // Each rectangle is applied over the former one, so tiles that the new one does not select
        // must lose their flag.
        rltm_logic_set_roi(h, roi.data(), weight);
        std::vector<uint32_t> got;
        for (const auto &t : obj(h).tiles())
            got.push_back(t.in_roi);
        EXPECT_TRUE(lists_equal(got, exp().u(key + ".flags"))) << key;
    }
    // A flat ROI (top = bottom, left < right) still stores its weights.
    EXPECT_EQ(66.5f, obj(h).roi_weights()[66]);
    // Callers pass 67 weights, and the 68th is filled in as zero.
    EXPECT_EQ(0.0f, obj(h).roi_weights()[67]);
    rltm_logic_destroy(h);
}

TEST(RltmLogic, SCurveRebuild)
{
    void *h = rltm_logic_create(128, 192, 0.25f, 0.25f, 255.9375f);
    auto in = exp().f("rltm.s_curve_in");
    for (int k = 0; k < 3; ++k) {
        std::string key = "rltm.s_curve" + std::to_string(k);
        // The same input is applied at three strengths on one object; the result must depend on
        // the input and strength and not on the curve already stored.
        rltm_logic_set_s_curve(h, in.data(), exp().f1(key + ".strength"));
        EXPECT_TRUE(floats_equal(obj(h).s_curve(), exp().f(key + ".out"))) << key;
    }
    EXPECT_EQ(1.0f, obj(h).s_curve().back());
    rltm_logic_destroy(h);
}

TEST(RltmLogic, TileGrids)
{
    for (int k = 0; k < 3; ++k) {
        std::string key = "rltm.grid" + std::to_string(k);
        auto in = exp().i(key + ".in");
        void *h = rltm_logic_create(in[0], in[1], 0.0f, 0.0f, 255.0f);
        EXPECT_EQ(exp().i(key + ".hist_win_w_global")[0], rltm_logic_set_win_size(h, in[2])) << key;
        std::vector<int32_t> got;
        for (const auto &t : obj(h).tiles()) {
            // Every tile adds ten numbers in this order: its pixel bounds, its place in the grid,
            // then its four corner vertices. The fixture is flattened the same way, so the order
            // must not change.
            for (int32_t v : {t.first_row, t.last_row, t.first_col, t.last_col, t.row, t.col, t.tl, t.tr, t.bl, t.br})
                got.push_back(v);
            // A newly built grid has no region of interest until one is set.
            EXPECT_EQ(0, t.in_roi);
        }
        EXPECT_TRUE(lists_equal(got, exp().i(key + ".tiles"))) << key;
        EXPECT_EQ(in[2], obj(h).float_param().win_size);
        rltm_logic_destroy(h);
    }
}

// A window below 2 (which would never end building its grid) or one giving
// more than 16 x 12 windows changes nothing.
TEST(RltmLogic, RefusedWindows)
{
    void *h = rltm_logic_create(1080, 1920, 0.0f, 0.0f, 255.0f);
    // Halved sizes over half the window give 540 / 120 = 4.5, rounded up to 5 rows, and 960 / 120
    // = 8 columns, hence 9 vertex columns.
    ASSERT_EQ(9, rltm_logic_set_win_size(h, 240)); // 5 x 8 windows
    // auto without a reference makes a copy, so the earlier tiles are still there to compare after
    // the calls below.
    const auto tiles = obj(h).tiles();
    // A refusal returns the vertex columns of the grid still in place. A window of 100 would need
    // 960 / 50, rounded up to 20 columns, and a window of 2 would need 960.
    for (int32_t w : {1, 0, -64, 100, 2})
        EXPECT_EQ(9, rltm_logic_set_win_size(h, w)) << w;
    EXPECT_EQ(tiles.size(), obj(h).tiles().size());
    EXPECT_EQ(240, obj(h).float_param().win_size);
    // 16 x 12 windows are the most the grid holds.
    EXPECT_EQ(17, rltm_logic_set_win_size(h, 120)); // 9 x 16 windows
    // Half of 119 is 59, and 960 / 59 rounds up to 17 columns. Had the window been accepted the
    // result would be 18, so 17 shows that the former grid was kept.
    EXPECT_EQ(17, rltm_logic_set_win_size(h, 119)); // 10 x 17
    rltm_logic_destroy(h);
    // A picture too small for one window row.
    h = rltm_logic_create(1, 64, 0.0f, 0.0f, 255.0f);
    EXPECT_EQ(0, rltm_logic_set_win_size(h, 32));
    rltm_logic_destroy(h);
}

TEST(RltmLogic, DitherAndSmoothingSettings)
{
    void *h = rltm_logic_create(128, 192, 0.0f, 0.0f, 255.0f);
    // The returned register form is clamped at zero while the float parameter keeps the value as
    // given.
    EXPECT_EQ(0, rltm_logic_set_dither_scale(h, -1.0f));
    EXPECT_EQ(-1.0f, obj(h).float_param().dither_scale);
    // The scale has six fraction bits: 2000 x 64 = 128000 is over 16 bits and saturates, and 1.5 x
    // 64 is 96.
    EXPECT_EQ(65535, rltm_logic_set_dither_scale(h, 2000.0f));
    EXPECT_EQ(96, rltm_logic_set_dither_scale(h, 1.5f));
    EXPECT_EQ(3, rltm_logic_set_dither_mode(h, 3));
    EXPECT_EQ(3, obj(h).reg_param().dither_mode);
    for (int k = 0; k < 2; ++k) {
        int32_t seed[2] = {0, 0};
        rltm_logic_get_dither_seed(h, seed);
        for (int32_t s : seed) {
            // Seeds must be positive and fit 15 bits; zero is excluded.
            EXPECT_GE(s, 1);
            EXPECT_LE(s, 32767);
        }
        EXPECT_EQ(seed[0], obj(h).reg_param().dither_seed[0]);
    }
    EXPECT_EQ(0, rltm_logic_set_smooth(h, 0.5f, 0, 1));
    // The refused calls pass reset 1 and stop 0, the opposite of what is stored, so a partial
    // update would be seen even though the factor itself is rejected. Not-a-number has to be
    // refused as well.
    for (float bad : {1.5f, -0.25f, NAN}) {
        EXPECT_EQ(-1, rltm_logic_set_smooth(h, bad, 1, 0)) << bad;
        float a;
        uint8_t r, s;
        rltm_logic_get_smooth(h, &a, &r, &s);
        EXPECT_EQ(0.5f, a);
        EXPECT_EQ(0, r);
        EXPECT_EQ(1, s);
    }
    // Reset curves: flat values, register form.
    rltm_logic_reset_curves(h, 20, 0);
    // 20 curves were asked for above, and the getter copies them all, so the buffer must hold that
    // many.
    std::vector<uint32_t> curves(20 * kCurve, 0);
    rltm_logic_get_curves(h, curves.data());
    for (uint32_t v : curves)
        ASSERT_EQ(16384u, v);
    rltm_logic_destroy(h);
}

// Four scenes on the small grid; every vertex curve and region class.
TEST(RltmCurves, ScenesMatchReference)
{
    // name selects the expected results and scene the histograms. They differ for "roi", which
    // runs the mixed scene with a region of interest.
    struct {
        const char *name, *scene;
        bool roi;
    } cases[] = {{"dark", "dark", false}, {"bright", "bright", false}, {"roi", "mixed", true},
                 {"regions", "regions", false}};
    uint32_t bits_seen = 0;
    for (const auto &c : cases) {
        // Each scene gets a new object, so no curves of the scene before are blended in.
        void *h = scene_object();
        if (c.roi)
            rltm_logic_set_roi(h, exp().i("rltm.scene.roi").data(), exp().f("rltm.scene.roi_w").data());
        std::vector<uint32_t> out;
        std::string key = std::string("rltm.case.") + c.name;
        ASSERT_EQ(0, calc(h, exp().f(std::string("rltm.scene.") + c.scene + ".hist"), out,
                          exp().f1(key + ".k_max")));
        EXPECT_TRUE(curves_match(out, key)) << key;
        // One class per vertex, 4 x 5 = 20. The 0xFF fill would show an entry left unwritten.
        std::vector<uint8_t> flags(20, 0xFF);
        rltm_logic_get_hist_flag(h, flags.data());
        EXPECT_TRUE(lists_equal(std::vector<uint32_t>(flags.begin(), flags.end()), exp().u(key + ".classes"))) << key;
        if (std::string(c.name) == "regions")
            for (uint8_t f : flags)
                bits_seen |= f;
        rltm_logic_destroy(h);
    }
    EXPECT_EQ(15u, bits_seen) << "the region scene sets every class bit somewhere";
}

// One call applying a whole parameter set gives the curves of the same
// settings applied one by one.
TEST(RltmCurves, RunAppliesAWholeSet)
{
    auto p = exp().f("rltm.scene.params");
    auto b = exp().f("rltm.scene.bounds");
    RLTMLogic l(128, 96, 0.25f, 0.25f, 255.9375f);
    // Mirrors what scene_object and calc set through the C functions for the dark scene, so the
    // two must be changed together for the curves to stay equal.
    kzisp::RltmRunParam set;
    set.dither_mode = 1;
    set.dither_scale = 2.0f;
    set.win_size = 32;
    set.max_gain = 4.0f;
    auto ws = exp().f("rltm.weight_sets");
    for (int s = 0; s < 16; ++s) {
        set.weight.emplace_back(&ws[size_t(s) * 67], &ws[size_t(s) * 67] + 67);
        // This interface takes all 68 weights, while the fixture has 67, so the last bin is given
        // an explicit zero.
        set.weight.back().push_back(0.0f);
    }
    set.flags = l.get_default_hist_flag();
    // The dark scene has no region of interest; an empty rectangle with weights of 1.0 has to
    // leave its curves unchanged.
    set.roi = {0, 0, 0, 0};
    set.roi_weight.assign(68, 1.0f);
    set.highlight_suppress = p[12];
    set.s_curve = exp().f("rltm.s_curve_in");
    set.dehaze_strength = p[11];
    // The same three groups of four bounds that calc passes as b[0], b[4] and b[8].
    set.curve.low.assign(b.begin(), b.begin() + 4);
    set.curve.high.assign(b.begin() + 4, b.begin() + 8);
    set.curve.threshold.assign(b.begin() + 8, b.end());
    set.curve.pre_gamma = p[0];
    set.curve.post_gamma = p[1];
    set.curve.local_factor = p[2];
    set.curve.k_max = exp().f1("rltm.case.dark.k_max");
    set.curve.output_offset = p[4];
    set.curve.extra_gain = p[6];
    set.curve.strength = p[7];
    set.curve.dr_upper = p[8];
    set.curve.dr_lower = p[9];
    set.curve.contrast_strength = p[10];
    auto hist = exp().f("rltm.scene.dark.hist");
    std::vector<kzisp::Hist> hists;
    // The flat fixture is cut into one histogram of 68 bins for each of the 12 windows.
    for (size_t t = 0; t < 12; ++t)
        hists.emplace_back(&hist[t * 68], &hist[t * 68] + 68);
    std::vector<uint32_t> got;
    for (const auto &c : l.run(set, hists))
        got.insert(got.end(), c.begin(), c.end());
    EXPECT_TRUE(curves_match(got, "rltm.case.dark"));
    EXPECT_EQ(16777216u, l.reg_param().max_gain); // 4.0 with 22 fraction bits
    // 2.0 x 64 with six fraction bits, the same scale as the C setter's.
    EXPECT_EQ(128u, l.reg_param().dither_scale);
    EXPECT_EQ(4, l.reg_param().hist_win_w_global);
}

// A 68th bin that no weight clears, empty windows, and values that are not
// finite abandon the frame: every curve flat.
TEST(RltmCurves, AbandonedFrameIsFlat)
{
    const uint32_t flat = exp().u("rltm.abandon.u")[0];
    auto mixed = exp().f("rltm.scene.mixed.hist");
    auto empty = std::vector<float>(mixed.size(), 0.0f);
    auto nan = mixed;
    // One bad bin in a single window, number 3, is enough to flatten the curves of all windows.
    nan[3 * 68 + 10] = NAN;
    auto inf = mixed;
    // Window 11 is the last of the grid and bin 66 the last one with a weight from the caller, so
    // the check for finite values must reach the end of the data.
    inf[11 * 68 + 66] = INFINITY;
    struct {
        const char *what;
        std::vector<float> hist;
        bool weights;
    } cases[] = {{"hot 68th bin", exp().f("rltm.abandon.hot"), false}, {"empty windows", empty, true},
                 {"not a number", nan, true}, {"infinite", inf, true}};
    for (const auto &c : cases) {
        void *h = scene_object(c.weights);
        std::vector<uint32_t> out;
        // An abandoned frame still returns 0. It counts as handled, unlike a refused window count,
        // which returns -1.
        ASSERT_EQ(0, calc(h, c.hist, out)) << c.what;
        EXPECT_TRUE(lists_equal(out, std::vector<uint32_t>(out.size(), flat))) << c.what;
        rltm_logic_destroy(h);
    }
    // The reference itself must be flat, since only its first value was used above.
    EXPECT_TRUE(lists_equal(exp().u("rltm.abandon.u"), std::vector<uint32_t>(20 * kCurve, flat)));
}

TEST(RltmCurves, SoftwareToneMapping)
{
    void *h = scene_object();
    rltm_logic_set_smooth(h, 0.5f, 0, 1); // frozen, which the software branch ignores
    std::vector<uint32_t> out;
    // Software mode is on, with gain 1.0 and output offset 0.0. The 0.0 is taken as given because
    // only negative values fall back to the fixture.
    ASSERT_EQ(0, calc(h, exp().f("rltm.scene.dark.hist"), out, -1, 1, kGridWindows, 1.0f, 0.0f));
    EXPECT_TRUE(lists_equal(out, std::vector<uint32_t>(out.size(), exp().u1("rltm.sw.u"))));
    // A gain of 1.0 is 16384 in the curve words, which is 14 fraction bits.
    EXPECT_EQ(16384u, out[0]);
    EXPECT_TRUE(same_float(obj(h).float_param().curve[7][100], exp().f1("rltm.sw.f")));
    rltm_logic_destroy(h);
}

// Smoothing, reset and stop-updating over a sequence of frames: the first
// frame unblended, blending at 0.25, 1.0 replacing, frozen frames, a reset
// while frozen, and a change of the vertex count.
TEST(RltmCurves, SequenceOfFrames)
{
    // One object serves the whole sequence, because each frame's result depends on the curves kept
    // from the frame before. The frames cannot be reordered or run alone.
    void *h = scene_object();
    uint32_t n = exp().u1("rltm.seq.count");
    for (uint32_t k = 0; k < n; ++k) {
        std::string key = "rltm.seq" + std::to_string(k);
        auto set = exp().f(key + ".set");
        // A negative first value means that the frame keeps the smoothing settings already in
        // force.
        if (set[0] >= 0) {
            ASSERT_EQ(0, rltm_logic_set_smooth(h, set[0], uint8_t(set[1]), uint8_t(set[2])));
        }
        // The window is set only when it differs, so other frames keep their grid. It has to
        // happen before calc, which sizes its output from the vertex count.
        if (int32_t(set[3]) != obj(h).float_param().win_size)
            rltm_logic_set_win_size(h, int32_t(set[3]));
        std::vector<uint32_t> out;
        ASSERT_EQ(0, calc(h, exp().f(key + ".hist"), out)) << key;
        EXPECT_TRUE(curves_match(out, key)) << key;
    }
    rltm_logic_destroy(h);
}

// A window count other than the grid's is refused: the previous register
// curves come back unchanged.
TEST(RltmCurves, RefusedWindowCount)
{
    void *h = scene_object();
    auto hist = exp().f("rltm.scene.dark.hist");
    std::vector<uint32_t> first;
    ASSERT_EQ(0, calc(h, hist, first));
    // The grid has 12 windows: 11 and 13 are its neighbours, and 192 is the largest grid of 16 x
    // 12. The histogram buffer holds only 12 windows, so accepting a larger count would read past
    // its end.
    for (int count : {11, 13, 0, -1, 192}) {
        std::vector<uint32_t> out;
        std::string line = stdout_of([&] { EXPECT_EQ(-1, calc(h, hist, out, -1, 0, count)) << count; });
        EXPECT_NE(std::string::npos, line.find("refused")) << line;
        // out was filled with a pattern before the call, so equality shows that the kept curves
        // were copied into it despite the -1.
        EXPECT_EQ(first, out) << count;
    }
    std::vector<uint32_t> kept(20 * kCurve);
    rltm_logic_get_curves(h, kept.data());
    EXPECT_EQ(first, kept);
    rltm_logic_destroy(h);
}

TEST(RltmLogic, NullReports)
{
    RltmFixParam fix{};
    uint32_t lut[257];
    const std::string msg = "rltm handle is NULL\n";
    // Each case pairs a call on a null handle with the exact line it prints and the value it
    // returns. Most return 0; rltm_logic_set_smooth returns -1, and rltm_logic_destroy accepts
    // null without printing.
    struct {
        std::function<int()> call;
        std::string line;
        int result;
    } cases[] = {
        {[] { return rltm_logic_print_param(nullptr); }, msg, 0},
        {[] { return rltm_logic_set_win_size(nullptr, 64); }, msg, 0},
        {[] { return rltm_logic_set_dither_mode(nullptr, 2); }, msg, 0},
        {[] { return rltm_logic_set_dither_scale(nullptr, 2); }, msg, 0},
        {[] { return rltm_logic_set_smooth(nullptr, 0.5f, 0, 0); }, msg, -1},
        {[&] { return rltm_logic_get_log10_lut(nullptr, lut, 0); }, msg, 0},
        {[] { return rltm_logic_reset_curves(nullptr, 4, 0); }, msg, 0},
        {[&] { return rltm_logic_get_fix_param(nullptr, &fix); }, "rltm handle is NULL or fix_param is NULL\n", 0},
        {[] { return rltm_logic_destroy(nullptr); }, "", 0},
    };
    for (const auto &c : cases) {
        // 99 is none of the expected results, so r must really have been assigned by the call.
        int r = 99;
        EXPECT_EQ(c.line, stdout_of([&] { r = c.call(); }));
        EXPECT_EQ(c.result, r);
    }
    void *h = rltm_logic_create(64, 64, 0, 0, 255.0f);
    // A valid handle with a null output pointer is reported with the same line as a null handle.
    EXPECT_EQ("rltm handle is NULL or fix_param is NULL\n", stdout_of([&] { rltm_logic_get_fix_param(h, nullptr); }));
    std::string out = stdout_of([&] { rltm_logic_print_param(h); });
    // A position of 0 means that the output starts with these lines; the checks further on only
    // need the text to occur somewhere.
    EXPECT_EQ(0u, out.find("dither_mode: 0\ndither_scale: 0.000000\ndither_seed_enable: 1.000000\n")) << out;
    EXPECT_NE(std::string::npos, out.find("max gain: 0.000000\npmask_16bit: 32991\npmask_15bit: 20953\n")) << out;
    out = stdout_of([&] { obj(h).print_reg_param(); });
    EXPECT_NE(std::string::npos, out.find("inv_delta: 40\n")) << out;
    rltm_logic_destroy(h);
}
