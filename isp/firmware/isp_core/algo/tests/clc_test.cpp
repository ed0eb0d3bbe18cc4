// Colour correction logic: the process-wide holder, the table interpolation
// and value selection against the reference values, the colour space, the
// matrix composition and blend, and the register encodings.
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "clc/logic.h"
#include "expected.h"

using namespace kzisptest;
using kzisp::ClcMatrix;
using kzisp::ClcSix;
using kzisp::ClcXcmLogic;
using kzisp::ColorSingleton;

namespace {

// The tests fill the colour objects with reference tables, let locate turn a colour temperature
// and a reference value into stored indices and weights, and then call the selections, which read
// that stored state. Selected values are composed into sector matrices and encoded by the refresh
// calls; the global matrix takes a separate path through blend_ccm. Only the holder tests use the
// process-wide instance, while the others work on local objects and so do not affect one another.
// The constant is the length of the table lists and also the number of sectors.
constexpr size_t kN = 16;

// Joins the rows in order, because the reference keeps matrices as flat lists.
std::vector<float> flat(const ClcMatrix &m)
{
    std::vector<float> r;
    for (const auto &row : m)
        r.insert(r.end(), row.begin(), row.end());
    return r;
}

// The same row order for nested lists of any element type, used for both float sectors and
// register values.
template <typename T> std::vector<T> flat(const std::vector<std::vector<T>> &m)
{
    std::vector<T> r;
    for (const auto &row : m)
        r.insert(r.end(), row.begin(), row.end());
    return r;
}

// Cuts a flat list into rows of n values, the reverse of flat. A remainder shorter than n is
// dropped: 13 values with n = 6 give two rows. n must be above 0, or the loop would not advance.
std::vector<std::vector<float>> rows_of(const std::vector<float> &v, size_t n)
{
    std::vector<std::vector<float>> r;
    for (size_t i = 0; i + n <= v.size(); i += n)
        r.emplace_back(v.begin() + long(i), v.begin() + long(i + n));
    return r;
}

::testing::AssertionResult near_identity(const ClcMatrix &m, float tol)
{
    // The test is written as a negated "within tolerance" so that a NaN element fails; a plain
    // "greater than tolerance" would let it pass.
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            if (!(std::fabs(m[i][j] - (i == j ? 1.0f : 0.0f)) <= tol))
                return ::testing::AssertionFailure() << "[" << i << "][" << j << "] = " << m[i][j];
    return ::testing::AssertionSuccess();
}

// The holder's lists sized as the colour module sizes them, the reference's
// auto table and special light sources filled in.
void load_reference(ClcXcmLogic &x)
{
    x.luma_coef = exp().f("clc.space0.luma");
    // The lists get their full length of 16 here and are filled from the front below; the counts,
    // not the list sizes, tell how much is in use.
    x.cur_ccm.assign(6, 0.0f);
    x.cur_sector_ccm.assign(kN, ClcSix(6));
    x.cur_xcm_level.assign(kN, 0.0f);
    x.cur_xcm_sat.assign(kN, 0.0f);
    x.cur_xcm_hue.assign(kN, 0.0f);
    x.ct_list.assign(kN, 0);
    x.ref_lists.assign(kN, std::vector<int32_t>(kN));
    x.ref_counts.assign(kN, 0);
    // Indexed by colour temperature, reference value, sector and then coefficient, with six
    // coefficients per sector.
    x.tab_sector_ccm.assign(kN, std::vector<ClcXcmLogic::Sectors>(kN, ClcXcmLogic::Sectors(kN, ClcSix(6))));
    x.tab_ccm.assign(kN, std::vector<ClcSix>(kN, ClcSix(6)));
    for (auto *t : {&x.tab_xcm_level, &x.tab_xcm_sat, &x.tab_xcm_hue})
        t->assign(kN, std::vector<std::vector<float>>(kN, std::vector<float>(kN)));
    for (auto *t : {&x.tab_ccm_level, &x.tab_ccm_sat, &x.tab_ccm_hue})
        t->assign(kN, std::vector<float>(kN));

    std::vector<int32_t> cts = exp().i("clc.in.ct_list");
    x.ct_count = int32_t(cts.size());
    for (size_t c = 0; c < cts.size(); ++c) {
        x.ct_list[c] = cts[c];
        std::vector<int32_t> refs = exp().i("clc.in.ref" + std::to_string(c));
        // Each colour temperature has its own reference list and its own count, so the lists may
        // differ in length.
        x.ref_counts[c] = int32_t(refs.size());
        // Copies over the front of a row already 16 long, leaving zeros behind it. The reference
        // list must not hold more than 16 values, or the copy would run past the row.
        std::copy(refs.begin(), refs.end(), x.ref_lists[c].begin());
        auto tab = [&](const char *key) { return exp().f("clc.in.tab_" + std::string(key) + "." + std::to_string(c)); };
        // A row of 96 is 16 sectors of 6 coefficients; it is cut once per reference value here and
        // again into sectors in the loop below.
        auto ccm = rows_of(tab("ccm"), 6), sector = rows_of(tab("sector"), 96);
        auto lv = rows_of(tab("xlevel"), kN), sat = rows_of(tab("xsat"), kN), hue = rows_of(tab("xhue"), kN);
        auto glv = tab("level"), gsat = tab("sat"), ghue = tab("hue");
        for (size_t r = 0; r < refs.size(); ++r) {
            x.tab_ccm[c][r] = ccm[r];
            x.tab_sector_ccm[c][r] = rows_of(sector[r], 6);
            x.tab_xcm_level[c][r] = lv[r];
            x.tab_xcm_sat[c][r] = sat[r];
            x.tab_xcm_hue[c][r] = hue[r];
            x.tab_ccm_level[c][r] = glv[r];
            x.tab_ccm_sat[c][r] = gsat[r];
            x.tab_ccm_hue[c][r] = ghue[r];
        }
    }
    // Special light sources have one entry each and no colour temperature or reference axis, so a
    // single index selects from these lists.
    auto spc = [](const char *key) { return exp().f("clc.in.spc_" + std::string(key)); };
    x.spc_ccm = rows_of(spc("ccm"), 6);
    // This list is appended to while the others are assigned, so the function expects an object
    // whose special sector list is still empty; a second call would leave double the entries.
    for (const auto &s : rows_of(spc("sector"), 96))
        x.spc_sector_ccm.push_back(rows_of(s, 6));
    x.spc_xcm_level = rows_of(spc("xlevel"), kN);
    x.spc_xcm_sat = rows_of(spc("xsat"), kN);
    x.spc_xcm_hue = rows_of(spc("xhue"), kN);
    x.spc_ccm_level = spc("level");
    x.spc_ccm_sat = spc("sat");
    x.spc_ccm_hue = spc("hue");
    x.sat_gain = exp().f1("clc.in.sat_gain");
    // Without automatic mode the selections would return the current values and ignore the tables
    // just loaded.
    x.auto_mode = 1;
}

} // namespace

// ---- the holder -------------------------------------------------------------

TEST(ClcHolder, OneInstanceUnderConcurrentFirstUse)
{
    // Drops an instance left by an earlier test, so that the threads below really compete for the
    // first creation.
    ColorSingleton::release_instance();
    constexpr int kThreads = 8;
    // A start gate: each thread reports ready and spins until go is set, which brings the eight
    // first calls as close together as possible.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    ColorSingleton *seen[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            // Each thread writes only its own slot, so the array needs no lock, and join makes the
            // writes visible to the main thread. Keeping the raw pointer leaves the reference
            // count alone.
            seen[t] = ColorSingleton::get_instance().get();
        });
    // The gate opens only when all threads are waiting at it; otherwise early ones could finish
    // before late ones start.
    while (ready.load() < kThreads)
        std::this_thread::yield();
    go.store(true);
    for (auto &t : threads)
        t.join();
    std::shared_ptr<ColorSingleton> later = ColorSingleton::get_instance();
    ASSERT_NE(nullptr, later);
    for (ColorSingleton *p : seen)
        EXPECT_EQ(later.get(), p);
    EXPECT_EQ(later, ColorSingleton::get_instance());
    // The slot and this copy.
    EXPECT_EQ(2, later.use_count());
}

TEST(ClcHolder, DestroyedOnlyWithTheLastCopy)
{
    // The weak pointer watches the object without keeping it alive. Release gives up only the
    // holder's reference, so the object lasts until a is reset, and the next get_instance builds a
    // new one whose sat_gain is 0 again, not the 2.0 written to the old one.
    std::shared_ptr<ColorSingleton> a = ColorSingleton::get_instance();
    std::weak_ptr<ColorSingleton> w = a;
    ColorSingleton::release_instance();
    EXPECT_FALSE(w.expired());
    a->xcm_logic.sat_gain = 2.0f; // still usable
    a.reset();
    EXPECT_TRUE(w.expired());
    std::shared_ptr<ColorSingleton> b = ColorSingleton::get_instance();
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0.0f, b->xcm_logic.sat_gain);
}

// The holder mutex is the one process-wide plain mutex: free while nobody
// creates, and get_instance does not take it once the instance exists.
TEST(ClcHolder, MutexHeldOnlyWhileCreating)
{
    // The instance must exist before the mutex is taken. A first use under the lock would have to
    // take it again in the same thread, and std::mutex is not recursive.
    auto keep = ColorSingleton::get_instance();
    std::mutex &m = ColorSingleton::holder_mutex();
    EXPECT_EQ(&m, &ColorSingleton::holder_mutex());
    ASSERT_TRUE(m.try_lock());
    // As the module's operations do: the lock held, the instance reached.
    EXPECT_EQ(keep, ColorSingleton::get_instance());
    m.unlock();
}

TEST(ClcHolder, ConstructedDefaults)
{
    // Built directly rather than through the holder, so nothing an earlier test wrote to the
    // shared instance can show here.
    ColorSingleton s;
    const auto &r = s.reg_values;
    EXPECT_EQ(0u, r.xcm_enable_flag + r.fixed_flag + r.ccm_enable_flag);
    EXPECT_EQ(std::vector<std::vector<uint32_t>>(3, std::vector<uint32_t>(3)), r.ccm_matrix);
    EXPECT_EQ(std::vector<std::vector<uint32_t>>(16, std::vector<uint32_t>(6)), r.sector_matrices);
    EXPECT_EQ(std::vector<uint32_t>(5), r.filter_taps);
    EXPECT_EQ(std::vector<uint32_t>(8), r.ctrl_list8);
    EXPECT_EQ(std::vector<uint32_t>(16), r.ctrl_list16);
    EXPECT_EQ(std::vector<uint32_t>(3), r.luma_row);
    EXPECT_EQ(std::vector<uint32_t>(2), r.pair_gain);

    const ClcXcmLogic &x = s.xcm_logic;
    // The logic already has its fixed flag at 1, while the stored register value checked above is
    // 0 until a refresh.
    EXPECT_EQ(1, x.fixed_flag());
    EXPECT_EQ(0, x.auto_mode + x.light_source + x.xcm_enable + x.sector_mode);
    EXPECT_EQ(0.0f, x.w_ct + x.w_ref_a + x.w_ref_b + x.sat_gain);
    EXPECT_TRUE(x.ct_list.empty() && x.tab_ccm.empty() && x.luma_coef.empty());
    EXPECT_EQ((std::vector<float>{0.125f, 0.25f, 0.25f, 0.25f, 0.125f}), x.filter_taps);
    EXPECT_EQ((std::vector<float>{16.0f, 16.0f}), x.pair_gain);
    const auto &c = s.ccm_logic;
    EXPECT_EQ(kzisp::clc_identity(), c.manual_matrix);
    EXPECT_EQ(kzisp::clc_identity(), c.out_matrix);
    EXPECT_EQ(kzisp::clc_identity(), s.src_matrix());
    EXPECT_EQ((kzisp::ClcFactors{0.0f, 0.0f}), s.factors());

    // Taps are in units of 1/128: 0.125 gives 16 and 0.25 gives 32. The pair gain is in units of
    // 1/64, so 16.0 gives 1024.
    EXPECT_EQ((std::vector<uint32_t>{16, 32, 32, 32, 16}), s.refresh_filter_taps());
    EXPECT_EQ((std::vector<uint32_t>{1024, 1024}), s.refresh_pair_gain());
}

// Whatever the module writes and runs, the register switch flag is 1.
TEST(ClcHolder, FixedFlagStaysOne)
{
    ColorSingleton s;
    load_reference(s.xcm_logic);
    s.xcm_logic.xcm_enable = 0;
    // 255 is neither of the sector modes used elsewhere, which shows that an odd mode does not
    // reach the flag.
    s.xcm_logic.sector_mode = 255;
    s.ccm_logic.ccm_enable = 0;
    s.xcm_logic.locate(4000, 800);
    s.refresh_sector_matrices();
    s.xcm_logic = ClcXcmLogic(s.xcm_logic); // a copy the module may keep and put back
    EXPECT_EQ(0u, s.refresh_xcm_enable());
    EXPECT_EQ(1u, s.refresh_fixed_flag());
    EXPECT_EQ(0u, s.refresh_ccm_enable());
    // Any nonzero enable, here 7 and 2, reads back as 1 in the register value.
    s.xcm_logic.xcm_enable = 7;
    s.ccm_logic.ccm_enable = 2;
    EXPECT_EQ(1u, s.refresh_xcm_enable());
    EXPECT_EQ(1u, s.refresh_fixed_flag());
    EXPECT_EQ(1u, s.refresh_ccm_enable());
}

// ---- locate and the selections ---------------------------------------------

// Inputs below, at, between and above the table's colour temperatures and
// reference values: the corners, the weights, every interpolated selection
// (the global saturation times sat_gain) and the composed sectors.
TEST(ClcInterpolation, LocateAndSelectionsMatchReference)
{
    ColorSingleton s;
    ClcXcmLogic &x = s.xcm_logic;
    load_reference(x);
    // Mode 1 lets the per-sector values take part in the composition; mode 0 would leave them out.
    x.sector_mode = 1;
    for (int k = 0; k < 8; ++k) {
        std::string key = "clc.loc" + std::to_string(k);
        auto in = exp().i(key + ".in");
        // Has to come before the selections, which use the corners and weights it stores. The
        // first input is the colour temperature, the second the reference value.
        x.locate(in[0], in[1]);
        // Because each colour temperature has its own reference list, the same reference value is
        // bracketed twice, once as pair a and once as pair b.
        EXPECT_EQ(exp().u(key + ".idx"), (std::vector<uint32_t>{x.ct_lower, x.ct_upper, x.ref_lower_a, x.ref_upper_a,
                                                                 x.ref_lower_b, x.ref_upper_b}))
            << key;
        EXPECT_TRUE(floats_equal(std::vector<float>{x.w_ct, x.w_ref_a, x.w_ref_b}, exp().f(key + ".w"))) << key;
        EXPECT_TRUE(floats_equal(x.select_ccm(), exp().f(key + ".ccm"))) << key;
        // Called one by one into locals and then listed as saturation, hue, level, the order of
        // the reference triple.
        float sat = x.select_ccm_sat(), hue = x.select_ccm_hue(), level = x.select_ccm_level();
        EXPECT_TRUE(floats_equal(std::vector<float>{sat, hue, level}, exp().f(key + ".global"))) << key;
        EXPECT_TRUE(floats_equal(x.select_xcm_level(), exp().f(key + ".xlevel"))) << key;
        EXPECT_TRUE(floats_equal(x.select_xcm_sat(), exp().f(key + ".xsat"))) << key;
        EXPECT_TRUE(floats_equal(x.select_xcm_hue(), exp().f(key + ".xhue"))) << key;
        EXPECT_TRUE(floats_equal(flat(x.select_sector_ccm()), exp().f(key + ".sector"))) << key;
        EXPECT_TRUE(floats_equal(flat(x.compose_sectors()), exp().f(key + ".sectors"))) << key;
        // x refers to the logic inside s, so this refresh works on the values located above.
        EXPECT_TRUE(lists_equal(flat(s.refresh_sector_matrices()), exp().u(key + ".sector_regs"))) << key;
        // The same frame with one matrix for every sector.
        x.sector_mode = 0;
        std::vector<uint32_t> mode0 = exp().u(key + ".mode0_regs");
        // The reference holds a single row for mode 0, and each sector's row must equal it.
        for (const auto &row : s.refresh_sector_matrices())
            EXPECT_EQ(mode0, row) << key;
        // Restored for the next round, whose sector checks expect mode 1.
        x.sector_mode = 1;
    }
}

// Manual values stay as written (no sat_gain); a special light source's
// entry replaces every value (its saturation times sat_gain); a light
// source beyond the lists keeps the current values.
TEST(ClcInterpolation, ManualAndSpecialLightSelections)
{
    ClcXcmLogic x;
    load_reference(x);
    // These current values stand apart from the tables, so a selection that reads the wrong source
    // gives a visible difference.
    x.cur_ccm = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    x.cur_ccm_sat = 0.5f;
    x.cur_ccm_hue = 12.0f;
    x.cur_ccm_level = 0.25f;
    x.cur_xcm_sat.assign(kN, 0.125f);
    x.cur_xcm_hue.assign(kN, -3.0f);
    x.cur_xcm_level.assign(kN, 0.75f);
    x.cur_sector_ccm.assign(kN, ClcSix(6, 0.0625f));
    // The selections store their result as the current value, so each case starts again from this
    // copy.
    const ClcXcmLogic manual = x;

    // Light source numbers start at 1: source 3 takes entry 2 and source 1 takes entry 0. Sources
    // 4 and 200 lie beyond the entries and give -1, as does manual mode even with source 3 set.
    struct Case {
        uint8_t auto_mode, light_source;
        int spc; // special entry taken, -1 none
    } cases[] = {{0, 0, -1}, {0, 3, -1}, {1, 3, 2}, {1, 1, 0}, {1, 4, -1}, {1, 200, -1}};
    for (const Case &c : cases) {
        x = manual;
        x.auto_mode = c.auto_mode;
        x.light_source = c.light_source;
        x.locate(4600, 150);
        std::string what = "auto " + std::to_string(c.auto_mode) + " light " + std::to_string(c.light_source);
        // In these cases the saturation must stay 0.5 exactly; a product with sat_gain would show
        // as a different value.
        if (c.spc < 0) {
            EXPECT_EQ(manual.cur_ccm, x.select_ccm()) << what;
            EXPECT_EQ(manual.cur_ccm_sat, x.select_ccm_sat()) << what;
            EXPECT_EQ(manual.cur_ccm_hue, x.select_ccm_hue()) << what;
            EXPECT_EQ(manual.cur_ccm_level, x.select_ccm_level()) << what;
            EXPECT_EQ(manual.cur_xcm_sat, x.select_xcm_sat()) << what;
            EXPECT_EQ(manual.cur_xcm_hue, x.select_xcm_hue()) << what;
            EXPECT_EQ(manual.cur_xcm_level, x.select_xcm_level()) << what;
            EXPECT_EQ(manual.cur_sector_ccm, x.select_sector_ccm()) << what;
            continue;
        }
        size_t k = size_t(c.spc);
        EXPECT_EQ(x.spc_ccm[k], x.select_ccm()) << what;
        // Of the special values only the global saturation is scaled; the sixteen sector
        // saturations below are compared unscaled.
        EXPECT_EQ(x.spc_ccm_sat[k] * x.sat_gain, x.select_ccm_sat()) << what;
        EXPECT_EQ(x.spc_ccm_hue[k], x.select_ccm_hue()) << what;
        EXPECT_EQ(x.spc_ccm_level[k], x.select_ccm_level()) << what;
        EXPECT_EQ(x.spc_xcm_sat[k], x.select_xcm_sat()) << what;
        EXPECT_EQ(x.spc_xcm_hue[k], x.select_xcm_hue()) << what;
        EXPECT_EQ(x.spc_xcm_level[k], x.select_xcm_level()) << what;
        EXPECT_EQ(x.spc_sector_ccm[k], x.select_sector_ccm()) << what;
        // The current value is the product: a second selection multiplies
        // the entry again, not the stored value.
        EXPECT_EQ(x.spc_ccm_sat[k] * x.sat_gain, x.select_ccm_sat()) << what;
    }
}

// Tuning records with repeated or unordered values, counts beyond the lists
// or below 1: indices stay within the used lists, weights are finite, and
// equal bracketing values take the upper entry.
TEST(ClcInterpolation, BadTablesStayWithinTheLists)
{
    ClcXcmLogic base;
    load_reference(base);
    // The expected weight belongs to the lower entry: (upper - value) / (upper - lower). With 100
    // at index 14 and 500 at index 15, the value 300 gives (500 - 300) / 400 = 0.5. The extreme
    // case needs a difference of 4294967295, more than 32-bit signed arithmetic can hold. Equal
    // neighbours would divide by zero and give weight 0 instead, which selects the upper entry.
    struct Case {
        const char *what;
        std::function<void(ClcXcmLogic &)> edit;
        int32_t ct, ref;
        std::vector<uint32_t> idx; // ct_lower, ct_upper, ref_lower_a, ref_upper_a
        float w_ct, w_ref_a;
    } cases[] = {
        {"repeated colour temperatures",
         [](ClcXcmLogic &x) { x.ct_list[0] = 4000, x.ct_list[1] = 2800, x.ct_list[2] = 2800; }, 3000, 100,
         {1, 2, 0, 0}, 0.0f, 0.0f},
        {"repeated references",
         [](ClcXcmLogic &x) { x.ref_lists[0] = {900, 100, 100}; }, 2000, 500, {0, 0, 1, 2}, 0.0f, 0.0f},
        {"reference count 0 counts as 1", [](ClcXcmLogic &x) { x.ref_counts[0] = 0; }, 2000, 900, {0, 0, 0, 0},
         0.0f, 0.0f},
        {"negative reference count", [](ClcXcmLogic &x) { x.ref_counts[0] = -5; }, 2000, 900, {0, 0, 0, 0}, 0.0f,
         0.0f},
        {"reference count beyond the list",
         [](ClcXcmLogic &x) { x.ref_counts[0] = 1000, x.ref_lists[0].assign(kN, 100), x.ref_lists[0][15] = 500; },
         2000, 300, {0, 0, 14, 15}, 0.0f, 0.5f},
        {"colour temperature count beyond the list",
         [](ClcXcmLogic &x) {
             // The count is far above the list length of 16. Entries 4 to 15 become 7004 to 7015,
             // so the used part is filled to its end and 99999 lies above the last point, giving
             // index 15 twice.
             x.ct_count = 1 << 30;
             for (size_t i = 4; i < kN; ++i)
                 x.ct_list[i] = 7000 + int32_t(i);
         },
         99999, 100, {15, 15, 0, 0}, 0.0f, 0.0f},
        {"extreme values",
         [](ClcXcmLogic &x) { x.ct_list[0] = INT32_MIN, x.ct_list[1] = INT32_MAX; }, 0, INT32_MIN, {0, 1, 0, 0},
         float(2147483647.0 / 4294967295.0), 0.0f},
    };
    for (const Case &c : cases) {
        // Each edit works on a copy, so the damage of one case does not reach the next.
        ClcXcmLogic x = base;
        c.edit(x);
        x.locate(c.ct, c.ref);
        EXPECT_EQ(c.idx, (std::vector<uint32_t>{x.ct_lower, x.ct_upper, x.ref_lower_a, x.ref_upper_a})) << c.what;
        EXPECT_EQ(c.w_ct, x.w_ct) << c.what;
        EXPECT_EQ(c.w_ref_a, x.w_ref_a) << c.what;
        // Only pair a has an expected weight in the table; for pair b it is enough that no
        // division produced infinity or NaN.
        EXPECT_TRUE(std::isfinite(x.w_ref_b)) << c.what;
        for (float v : x.select_ccm())
            EXPECT_TRUE(std::isfinite(v)) << c.what;
        // With both weights 0 and one colour temperature, the result must be the upper table entry
        // itself, bit for bit. The limit on the index keeps the comparison to the first three
        // reference entries.
        if (c.w_ct == 0.0f && c.w_ref_a == 0.0f && x.ct_lower == x.ct_upper && c.idx[3] < 3) {
            EXPECT_EQ(x.tab_ccm[c.idx[1]][c.idx[3]], x.select_ccm()) << c.what;
        }
    }

    // An empty or refused colour-temperature table switches to the current
    // values.
    for (int32_t count : {0, -1}) {
        ClcXcmLogic x = base;
        x.ct_count = count;
        x.cur_ccm_sat = 0.5f;
        x.locate(4000, 100);
        // locate itself switches automatic mode off, so the following selection returns the
        // current 0.5 without sat_gain.
        EXPECT_EQ(0, x.auto_mode) << count;
        EXPECT_EQ(0.5f, x.select_ccm_sat()) << count;
        EXPECT_EQ(1.0f, x.w_ct);
    }
    // Here the count says 4 but the lists are empty, so the list length has to be looked at as
    // well as the count.
    ClcXcmLogic empty;
    empty.auto_mode = 1;
    empty.ct_count = 4;
    empty.locate(4000, 100);
    EXPECT_EQ(0, empty.auto_mode);
}

// ---- colour space and matrices ---------------------------------------------

TEST(ClcMatrices, ColourSpaceRoundTrips)
{
    for (int k = 0; k < 4; ++k) {
        std::string key = "clc.space" + std::to_string(k);
        ClcXcmLogic x;
        x.luma_coef = exp().f(key + ".luma");
        // Builds both conversion matrices from luma_coef, so it must follow each change of the
        // coefficients.
        x.refresh_chroma_space();
        EXPECT_TRUE(floats_equal(flat(x.from_chroma), exp().f(key + ".from"))) << key;
        // Both orders of the product are checked; the small tolerance leaves room for float
        // rounding in the inversion.
        EXPECT_TRUE(near_identity(kzisp::mat_mul(x.from_chroma, x.to_chroma), 2e-6f)) << key;
        EXPECT_TRUE(near_identity(kzisp::mat_mul(x.to_chroma, x.from_chroma), 2e-6f)) << key;
        // Level 0 is the identity itself, sat 0 and hue 0 the round trip.
        EXPECT_EQ(kzisp::clc_identity(), x.hs_matrix(0.7f, 33.0f, 0.0f)) << key;
        EXPECT_TRUE(near_identity(x.hs_matrix(0.0f, 0.0f, 1.0f), 2e-6f)) << key;
    }
    // A grey input keeps its luma on all three channels.
    ClcXcmLogic x;
    x.luma_coef = {0.25f, 0.5f, 0.25f};
    x.refresh_chroma_space();
    // The first column carries luma, so ones there add the same amount to each of the three
    // channels.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(1.0f, x.from_chroma[i][0]) << i;
}

TEST(ClcMatrices, HueSaturationMatricesMatchReference)
{
    ClcXcmLogic x;
    x.luma_coef = exp().f("clc.space0.luma");
    x.refresh_chroma_space();
    for (int k = 0; k < 6; ++k) {
        std::string key = "clc.hs" + std::to_string(k);
        // The three inputs are saturation, hue in degrees and level, in the argument order of
        // hs_matrix.
        auto in = exp().f(key + ".in");
        EXPECT_TRUE(floats_equal(flat(x.hs_matrix(in[0], in[1], in[2])), exp().f(key))) << key;
    }
    // 90 degrees turn by 1.57 radians: the rotation's cosine, seen back in
    // the colour space, is about 0.0008, not 0.
    ClcMatrix rot = kzisp::mat_mul(kzisp::mat_mul(x.to_chroma, x.hs_matrix(0.0f, 90.0f, 1.0f)), x.from_chroma);
    // Row and column 0 belong to luma, so the turn shows in rows 1 and 2. Saturation 0 leaves the
    // length of the chroma vector as it is, which makes the diagonal the plain cosine.
    EXPECT_NEAR(std::cos(1.57), rot[1][1], 2e-6);
    EXPECT_NEAR(std::cos(1.57), rot[2][2], 2e-6);
    // The negative sine of 1.57 is about -0.9999997, which is within the tolerance of -1.
    EXPECT_NEAR(-1.0, rot[1][2], 2e-6);
}

// Sector mode 0 gives sixteen equal rows; sectors with zero matrices and
// zero saturation, hue and level give the same rows in sector mode 1.
TEST(ClcMatrices, SectorModes)
{
    ColorSingleton s;
    ClcXcmLogic &x = s.xcm_logic;
    load_reference(x);
    // In manual mode the selections return the values set below, so the inputs of locate do not
    // matter.
    x.auto_mode = 0;
    x.cur_ccm = {0.2f, -0.05f, 0.1f, 0.15f, -0.125f, 0.3f};
    x.cur_ccm_sat = 0.25f;
    x.cur_ccm_hue = 20.0f;
    x.cur_ccm_level = 0.5f;
    x.locate(0, 0);
    x.sector_mode = 0;
    std::vector<std::vector<uint32_t>> mode0 = s.refresh_sector_matrices();
    ASSERT_EQ(16u, mode0.size());
    for (const auto &row : mode0)
        EXPECT_EQ(mode0[0], row);
    // Rebuilds the global product by hand: the expanded matrix on the left, the hue and saturation
    // matrix on the right. The order matters because matrix products do not commute. Sector 5
    // stands for the rest, as the rows were just found equal.
    ClcMatrix kg = kzisp::mat_mul(kzisp::expand_six(x.cur_ccm), x.hs_matrix(0.25f, 20.0f, 0.5f));
    EXPECT_EQ(kzisp::two_columns(kg), x.compose_sectors()[5]);

    // Six zeros expand to the identity and level 0 gives the identity too, so the sector part
    // multiplies by exactly 1 and the registers match without a tolerance.
    x.sector_mode = 1;
    EXPECT_EQ(mode0, s.refresh_sector_matrices());
    // A sector of its own differs from the others.
    x.cur_xcm_hue[3] = 40.0f;
    x.cur_xcm_level[3] = 1.0f;
    auto own = s.refresh_sector_matrices();
    EXPECT_NE(mode0[3], own[3]);
    EXPECT_EQ(mode0[4], own[4]);
}

TEST(ClcMatrices, HelperRules)
{
    // The six values are the off-diagonal elements row by row, and each diagonal element makes its
    // row sum to 1: 1 - 0.25 - 0.125 = 0.625 in the first row and 1 + 0.25 - 0 = 1.25 in the last.
    EXPECT_EQ((ClcMatrix{{0.625f, 0.25f, 0.125f}, {0.5f, 0.0f, 0.5f}, {-0.25f, 0.0f, 1.25f}}),
              kzisp::expand_six({0.25f, 0.125f, 0.5f, 0.5f, -0.25f, 0.0f}));
    // Below 1/256 in magnitude gives 0, from 1/256 on the value stays.
    ClcMatrix p = {{0.0039f, -0.0039f, 9.0f}, {0.00391f, -0.00391f, 0.0f}, {0.00390625f, -1.0f, 0.0f}};
    // The first two columns are kept row by row, so the 9.0 in the third does not appear. 1/256 is
    // 0.00390625: 0.0039 falls below it and becomes 0, while 0.00390625 itself stays.
    EXPECT_EQ((ClcSix{0.0f, 0.0f, 0.00391f, -0.00391f, 0.00390625f, -1.0f}), kzisp::two_columns(p));
    // The 10 in the corner gives a determinant of -3; a 9 there would make the matrix singular and
    // leave nothing to invert.
    ClcMatrix a = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
    EXPECT_EQ((ClcMatrix{{30, 36, 45}, {66, 81, 102}, {109, 134, 169}}), kzisp::mat_mul(a, a));
    EXPECT_TRUE(near_identity(kzisp::mat_mul(a, kzisp::invert_matrix(a)), 1e-5f));
}

// ---- global matrix blend -----------------------------------------------

TEST(ClcBlend, FactorCurvesAndBlendMatchReference)
{
    ColorSingleton s;
    auto &c = s.ccm_logic;
    c.ct_points = exp().i("clc.fct.points");
    c.ct_factors = exp().f("clc.fct.factors");
    c.ref_points = exp().i("clc.fref.points");
    c.ref_factors = exp().f("clc.fref.factors");
    // The counts are separate from the lists and must be set too, because a count below 1 is
    // treated as a single point.
    c.ct_point_count = int32_t(c.ct_points.size());
    c.ref_point_count = int32_t(c.ref_points.size());
    auto in = exp().f("clc.blend.in");
    // The ten inputs are six matrix coefficients, three luma weights and the blend strength.
    ClcSix m6(in.begin(), in.begin() + 6);
    c.luma_row.assign(in.begin() + 6, in.begin() + 9);
    c.blend_strength = in[9];
    // Mode 1 takes both factors from the curves instead of the manual ones.
    c.ccm_mode = 1;
    for (int k = 0; k < 7; ++k) {
        std::string key = "clc.factor" + std::to_string(k);
        auto ctref = exp().i(key + ".in");
        // One call updates the factors, the expanded source matrix and the blended output; the
        // checks below read all three, and the register refresh then encodes the output.
        c.blend_ccm(ctref[0], ctref[1], m6);
        EXPECT_TRUE(floats_equal(std::vector<float>{c.ct_factor, c.ref_factor}, exp().f(key))) << key;
        EXPECT_EQ(kzisp::expand_six(m6), s.src_matrix()) << key;
        EXPECT_TRUE(floats_equal(flat(c.out_matrix), exp().f(key + ".out"))) << key;
        EXPECT_TRUE(lists_equal(flat(s.refresh_ccm_matrix()), exp().u(key + ".regs"))) << key;
    }
    // The worked curve: 2000, 4000, 6000 with 1, 0.5, 0.
    c.interpolate_factors(1500, 0);
    EXPECT_EQ(1.0f, c.ct_factor);
    c.interpolate_factors(3000, 0);
    EXPECT_EQ(0.75f, c.ct_factor);
    c.interpolate_factors(7000, 0);
    EXPECT_EQ(0.0f, c.ct_factor);

    // Counts beyond the lists are limited to them, a count below 1 uses the
    // first point, a curve without points keeps its factor.
    c.ct_point_count = 99;
    c.interpolate_factors(3000, 0);
    EXPECT_EQ(0.75f, c.ct_factor);
    // With the count taken as 1, even 7000 gets the first factor, 1, instead of the 0 it had with
    // all three points.
    c.ct_point_count = 0;
    c.interpolate_factors(7000, 0);
    EXPECT_EQ(1.0f, c.ct_factor);
    // Unordered points still give a factor between their neighbours.
    c.ct_points = {2000, 1000, 5000};
    c.ct_point_count = 3;
    c.interpolate_factors(3000, 0);
    EXPECT_EQ(0.25f, c.ct_factor);
    // One curve loses its points and the other its factors, so either list being empty must leave
    // the factor alone: 0.25 from the call above, and the first reference factor from the earlier
    // calls with reference value 0.
    c.ct_points.clear();
    c.ref_factors.clear();
    c.interpolate_factors(3000, 250);
    EXPECT_EQ(0.25f, c.ct_factor);
    EXPECT_EQ(exp().f("clc.fref.factors")[0], c.ref_factor);
}

TEST(ClcBlend, ModesAndRegisterMatrix)
{
    ColorSingleton s;
    auto &c = s.ccm_logic;
    const ClcSix m6 = {0.125f, -0.0625f, 0.2f, 0.05f, -0.1f, 0.3f};
    c.luma_row = {0.3f, 0.59f, 0.11f};
    c.blend_strength = 1.0f;
    // Mode 0 takes its factors from these two manual values.
    c.manual_ct_factor = 1.0f;
    c.manual_ref_factor = 1.0f;
    // Mode 0 with a blend of 1: every output channel is the input's luma.
    c.ccm_mode = 0;
    c.blend_ccm(5000, 100, m6);
    for (const auto &row : c.out_matrix)
        EXPECT_EQ(c.luma_row, row);
    EXPECT_EQ((kzisp::ClcFactors{1.0f, 1.0f}), s.factors());
    // Modes other than 0, 1 and 2 keep the previous factors; a blend of 0
    // keeps the matrix.
    c.manual_ct_factor = 0.0f;
    for (uint8_t mode : {3, 2, 255}) {
        c.ccm_mode = mode;
        c.blend_ccm(5000, 100, m6);
        EXPECT_EQ((kzisp::ClcFactors{1.0f, 1.0f}), s.factors()) << int(mode);
    }
    // Back in mode 0 the new value is read. A colour temperature factor of 0 is enough to end the
    // blend although the reference factor is still 1, and the output is the expanded matrix
    // exactly.
    c.ccm_mode = 0;
    c.blend_ccm(5000, 100, m6);
    EXPECT_EQ(kzisp::expand_six(m6), c.out_matrix);

    // Mode 2: the register matrix is the manual one even though out_matrix
    // was recomputed.
    c.manual_matrix = {{1.0f, -1.0f, 9.0f}, {-0.001f, 0.5f, -8.0f}, {0.0f, 0.0f, 1.0f}};
    c.ccm_mode = 2;
    c.blend_ccm(5000, 100, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    // Comparing addresses shows that the matrix is chosen by reference, not copied.
    EXPECT_EQ(&c.manual_matrix, &c.ccm_register_matrix());
    // In units of 1/256 with 12-bit two's complement, 1.0 is 256 and -1.0 is 4096 - 256 = 3840.
    // 9.0 is limited to 2047, and -8.0 to -2047, which is stored as 2049. -0.001 rounds to 0.
    EXPECT_EQ((std::vector<std::vector<uint32_t>>{{256, 3840, 2047}, {0, 128, 2048 + 1}, {0, 0, 256}}),
              s.refresh_ccm_matrix());
    c.ccm_mode = 1;
    EXPECT_EQ(&c.out_matrix, &c.ccm_register_matrix());

    // The control lists read as zeros while the matrix part is off; the
    // luma row and the matrix still follow their values.
    c.ctrl_list8.assign(8, 0.5f);
    c.ctrl_list16.assign(16, 2.5f);
    // Turning the matrix part off affects only what the control lists read as; their float values
    // remain and appear again once it is enabled.
    c.ccm_enable = 0;
    EXPECT_EQ(std::vector<uint32_t>(8), s.refresh_ctrl_list8());
    EXPECT_EQ(std::vector<uint32_t>(16), s.refresh_ctrl_list16());
    // In units of 1/128: 0.3 is 38.4 and gives 38, 0.59 is 75.52 and gives 76, 0.11 is 14.08 and
    // gives 14.
    EXPECT_EQ((std::vector<uint32_t>{38, 76, 14}), s.refresh_luma_row());
    EXPECT_NE(std::vector<uint32_t>(3), s.refresh_ccm_matrix()[0]);
    c.ccm_enable = 1;
    // 0.5 * 128 is 64, while 2.5 * 128 is 320 and is limited to 255.
    EXPECT_EQ(std::vector<uint32_t>(8, 64), s.refresh_ctrl_list8());
    EXPECT_EQ(std::vector<uint32_t>(16, 255), s.refresh_ctrl_list16());
}

// ---- register encodings ------------------------------------------------------

TEST(ClcEncodings, RoundingSaturationAndSigns)
{
    // One float and its expected register code; fractions such as 1.5f / 256 put the value exactly
    // on a rounding boundary.
    struct Case {
        float v;
        uint32_t want;
    };
    // Halves round away from zero: 1.5 steps give 2, and -1.5 steps give -2, stored as 4096 - 2 =
    // 4094 in the 12-bit code. Signed limits are symmetric, so -9.0 gives -2047, which is 2049,
    // and in the 9-bit code -2.0 gives -255, which is 257. Unsigned codes stop at 0 below and at
    // 255 or 16383 above. NaN gives 0 where it is tried.
    struct Table {
        const char *name;
        uint32_t (*enc)(float);
        std::vector<Case> cases;
    } tables[] = {
        {"signed 3.8",
         kzisp::encode_s3_8,
         {{0.0f, 0},          {1.5f / 256, 2},     {-1.5f / 256, 4094}, {1.49f / 256, 1}, {0.5f / 256, 1},
          {-0.5f / 256, 4095}, {-0.001f, 0},       {-1.0f, 3840},       {9.0f, 2047},     {-9.0f, 2049},
          {2047.5f / 256, 2047}, {-0.0f, 0},       {NAN, 0},            {INFINITY, 2047}, {-INFINITY, 2049}}},
        {"signed 1.7",
         kzisp::encode_s1_7,
         {{0.125f, 16}, {-0.125f, 496}, {0.5f / 128, 1}, {-0.49f / 128, 0}, {2.0f, 255}, {-2.0f, 257}, {NAN, 0}}},
        {"unsigned 1.7",
         kzisp::encode_u1_7,
         {{0.5f, 64}, {2.5f, 255}, {-0.3f, 0}, {0.5f / 128, 1}, {254.5f / 128, 255}, {253.5f / 128, 254}, {NAN, 0}}},
        {"unsigned 8.6",
         kzisp::encode_u8_6,
         {{16.0f, 1024}, {300.0f, 16383}, {-1.0f, 0}, {0.5f / 64, 1}, {16382.5f / 64, 16383}, {0.49f / 64, 0}}},
    };
    for (const Table &t : tables)
        for (const Case &c : t.cases)
            EXPECT_EQ(c.want, t.enc(c.v)) << t.name << " of " << c.v;
}
