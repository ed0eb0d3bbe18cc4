// Black level logic against the reference values, through the handle
// functions the black level module uses.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "blc/logic.h"
#include "expected.h"
#include "kz_isp_logic.h"

using namespace kzisptest;
using kzisp::BLCLogic;

namespace {

// Each table name leads to a set of reference inputs and results; load turns it into the three
// table records, loaded pushes them into a new handle, and expect_case asks that handle for one
// gain and exposure time. The getters return register values and leave the matching floats in the
// object, so the tests call a getter first and then read src() through a cast of the same handle.
// Further tests cover fixed modes, encodings, refused tables, absent tables, null arguments and
// printing. The caller of loaded owns the handle and ends it with blc_logic_destroy.
const char *kTables[] = {"n_by_m", "one_by_one", "one_by_m", "n_by_one", "zero_width", "overflow"};

// The records live on the heap because they are large: the ds record alone holds 576 floats for
// each gain and exposure pair. The unique pointers make the struct movable but not copyable, so
// each set has one owner.
struct Tables {
    std::unique_ptr<BlcSblTable> sbl = std::make_unique<BlcSblTable>();
    std::unique_ptr<BlcDsTable> ds = std::make_unique<BlcDsTable>();
    std::unique_ptr<BlcFpnTable> fpn = std::make_unique<BlcFpnTable>();
};

// The fixture's three tables as the black level module hands them in.
Tables load(const std::string &name)
{
    const std::string k = "blc." + name;
    Tables t;
    // Zero the records first, so that entries past the loaded counts hold 0 rather than stray
    // values.
    std::memset(t.sbl.get(), 0, sizeof *t.sbl);
    std::memset(t.ds.get(), 0, sizeof *t.ds);
    std::memset(t.fpn.get(), 0, sizeof *t.fpn);
    // The first count is the number of gain points, the second the number of exposure points; both
    // bound the loops below and the offsets into the flat lists.
    auto counts = exp().u(k + ".counts");
    uint32_t n = counts[0], m = counts[1];
    auto gains = exp().f(k + ".gains"), exps = exp().f(k + ".exps");
    auto sbl = exp().f(k + ".sbl"), mesh = exp().f(k + ".mesh");
    auto upper = exp().f(k + ".upper"), lower = exp().f(k + ".lower"), iir = exp().f(k + ".iir");
    // The gain count goes to all three records, the exposure count to sbl and ds only, since the
    // fpn values vary with gain alone.
    t.sbl->gain_num = t.ds->gain_num = t.fpn->gain_num = n;
    t.sbl->exp_num = t.ds->exp_num = m;
    for (uint32_t g = 0; g < n; ++g) {
        t.sbl->gains[g] = t.ds->gains[g] = t.fpn->gains[g] = gains[g];
        t.fpn->upper_clip[g] = upper[g];
        t.fpn->lower_clip[g] = lower[g];
        t.fpn->iir_rate[g] = iir[g];
        for (uint32_t e = 0; e < m; ++e) {
            // The flat list runs over exposures within each gain, four levels per pair in the
            // order r, gr, gb, b. With m = 2, the pair g = 1, e = 1 starts at (1 * 2 + 1) * 4 =
            // 12.
            const float *lv = &sbl[(g * m + e) * 4];
            t.sbl->r[g][e] = lv[0];
            t.sbl->gr[g][e] = lv[1];
            t.sbl->gb[g][e] = lv[2];
            t.sbl->b[g][e] = lv[3];
            // Same pair order as the levels, but 576 values per step: with m = 2, the pair g = 1,
            // e = 1 starts at 3 * 576 = 1728.
            std::memcpy(t.ds->mesh[g][e], &mesh[(g * m + e) * 576], 576 * sizeof(float));
        }
    }
    // Exposure points are shared by all gains, so they are filled once, outside the gain loop.
    for (uint32_t e = 0; e < m; ++e)
        t.sbl->exp_times[e] = t.ds->exp_times[e] = exps[e];
    return t;
}

// Returns a handle the caller must destroy. The records are freed on return, so later calls on the
// handle depend on it having its own copy of the values. The checks are EXPECT because a fatal
// ASSERT needs a function that returns void.
void *loaded(const std::string &name)
{
    // Both mode flags are 0, so clip range and IIR rate come from the fpn table instead of the
    // fixed values.
    void *h = blc_logic_create(0, 0);
    Tables t = load(name);
    EXPECT_EQ(0, blc_logic_set_sbl_table(h, t.sbl.get()));
    EXPECT_EQ(0, blc_logic_set_ds_table(h, t.ds.get()));
    EXPECT_EQ(0, blc_logic_set_fpn_table(h, t.fpn.get()));
    return h;
}

// Every result of one case, float and register form, against the reference.
void expect_case(void *h, const std::string &key)
{
    // The reference stores the gain first and the exposure time second, the same order the getters
    // take.
    auto ae = exp().f(key + ".ae");
    float gain = ae[0], et = ae[1];
    // The handle is the BLCLogic object itself. Holding a reference rather than a copy lets the
    // checks below see what each getter has just written.
    const BLCLogic &l = *static_cast<BLCLogic *>(h);

    std::vector<uint32_t> sbl(4);
    blc_logic_get_sbl(h, sbl.data(), gain, et);
    EXPECT_TRUE(lists_equal(sbl, exp().u(key + ".sbl_u"))) << key;
    EXPECT_TRUE(floats_equal(l.src().sbl, exp().f(key + ".sbl_f"))) << key;

    std::vector<uint16_t> mesh(576);
    blc_logic_get_mesh(h, mesh.data(), gain, et);
    // Widened to 32 bits because the reference list holds uint32_t values.
    std::vector<uint32_t> mesh32(mesh.begin(), mesh.end());
    EXPECT_TRUE(lists_equal(mesh32, exp().u(key + ".mesh_u"))) << key;
    std::vector<float> meshf;
    for (const auto &row : l.src().mesh)
        meshf.insert(meshf.end(), row.begin(), row.end());
    EXPECT_TRUE(floats_equal(meshf, exp().f(key + ".mesh_f"))) << key;

    std::vector<uint32_t> clip(2);
    // The clip range takes no exposure time; the upper limit comes first and the lower one second.
    blc_logic_get_fpn_clip_range(h, clip.data(), gain);
    EXPECT_TRUE(lists_equal(clip, exp().u(key + ".clip_u"))) << key;
    EXPECT_TRUE(floats_equal(l.src().fpn_clip_range, exp().f(key + ".clip_f"))) << key;

    // The rate is returned instead of written to an array. This check must stay ahead of the next
    // one, which reads the float this call leaves behind.
    EXPECT_EQ(exp().u1(key + ".iir_u"), blc_logic_get_iir_rate(h, gain)) << key;
    EXPECT_TRUE(same_float(l.src().fpn_iir_rate, exp().f1(key + ".iir_f"))) << key;
}

} // namespace

// Below, on and between the points, above the last, a zero-width bracket,
// values and points that are not finite, and differences that overflow, over
// 1 x 1, 1 x m, n x 1 and n x m tables.
TEST(BlcLogic, InterpolationsMatchReference)
{
    for (const char *name : kTables) {
        void *h = loaded(name);
        // The number of cases comes from the reference, so a case added there is run without a
        // change here.
        uint32_t cases = exp().u1(std::string("blc.") + name + ".cases");
        for (uint32_t c = 0; c < cases; ++c)
            expect_case(h, std::string("blc.") + name + ".case" + std::to_string(c));
        blc_logic_destroy(h);
    }
}

// Gain 3.0 lies between gain points 1 and 2, and 15000 between exposure points 0 and 1. The
// indices name the lower point, and a ratio of 0.5 on each axis gives both neighbours the same
// weight. 0.5 is exact in binary, so plain equality works.
TEST(BlcLogic, BracketOfEqualWeights)
{
    void *h = loaded("n_by_m");
    uint32_t sbl[4];
    blc_logic_get_sbl(h, sbl, 3.0f, 15000.0f);
    const BLCLogic &l = *static_cast<BLCLogic *>(h);
    EXPECT_EQ(1, l.again_idx());
    EXPECT_EQ(0, l.exp_time_idx());
    EXPECT_EQ(0.5f, l.again_ratio());
    EXPECT_EQ(0.5f, l.exp_ratio());
    blc_logic_destroy(h);
}

// A whole run takes the tables and gives the four results of one exposure.
TEST(BlcLogic, RunInterpolatesEveryGroup)
{
    void *h = loaded("n_by_m");
    BLCLogic l(0, 0);
    // The second object starts without tables; they are taken from the loaded handle and passed to
    // run.
    kzisp::TuningParamBlc tables = static_cast<BLCLogic *>(h)->tuning();
    const std::string key = "blc.n_by_m.case4";
    auto ae = exp().f(key + ".ae");
    // The exposure argument of run has the time first and the gain second, the reverse of the
    // reference and the getters, hence ae[1] before ae[0].
    kzisp::BlcLogicResult r = l.run(tables, {ae[1], ae[0]});
    EXPECT_TRUE(lists_equal(r.sbl, exp().u(key + ".sbl_u")));
    std::vector<uint32_t> mesh;
    for (const auto &row : r.mesh)
        mesh.insert(mesh.end(), row.begin(), row.end());
    EXPECT_TRUE(lists_equal(mesh, exp().u(key + ".mesh_u")));
    EXPECT_TRUE(lists_equal(r.fpn_clip_range, exp().u(key + ".clip_u")));
    EXPECT_EQ(exp().u1(key + ".iir_u"), r.fpn_iir_rate);
    blc_logic_destroy(h);
}

// With both flags set the limits are 16 and -16 and the rate is 0.984375. In units of 1/256 these
// are 4096, -4096 and 252; the negative limit is stored as 17-bit two's complement, 131072 - 4096
// = 0x1F000.
TEST(BlcLogic, ModeFlagsFixClipRangeAndIirRate)
{
    // No FPN table at all: the fixed values need none.
    void *h = blc_logic_create(1, 1);
    uint32_t clip[2] = {0, 0};
    blc_logic_get_fpn_clip_range(h, clip, 7.0f);
    EXPECT_EQ(4096u, clip[0]);
    EXPECT_EQ(0x1F000u, clip[1]);
    EXPECT_EQ(252u, blc_logic_get_iir_rate(h, 7.0f));
    const BLCLogic &l = *static_cast<BLCLogic *>(h);
    EXPECT_EQ(16.0f, l.src().fpn_clip_range[0]);
    EXPECT_EQ(-16.0f, l.src().fpn_clip_range[1]);
    EXPECT_EQ(0.984375f, l.src().fpn_iir_rate);
    blc_logic_destroy(h);

    // With the flags set the tables are ignored.
    h = blc_logic_create(1, 1);
    // A table with values of its own is accepted, yet the results at gain 2.0 stay the fixed ones.
    Tables t = load("n_by_m");
    ASSERT_EQ(0, blc_logic_set_fpn_table(h, t.fpn.get()));
    blc_logic_get_fpn_clip_range(h, clip, 2.0f);
    EXPECT_EQ(4096u, clip[0]);
    EXPECT_EQ(0x1F000u, clip[1]);
    EXPECT_EQ(252u, blc_logic_get_iir_rate(h, 2.0f));
    blc_logic_destroy(h);
}

// Covers limits, rounding and NaN, which gives 0 in the encoders tried with it. The clip code is
// signed with 17 bits in units of 1/256: -1.0 becomes 131072 - 256 = 0x1FF00, and -1000 is limited
// to -65535, which is 0x10001. The rate uses the same unit with a ceiling of 511, so 3.0 (768)
// gives 511.
TEST(BlcLogic, RegisterEncodings)
{
    struct {
        uint32_t (*enc)(float);
        float x;
        uint32_t want;
    } cases[] = {
        {kzisp::blc_encode_sbl, -0.1f, 0},          {kzisp::blc_encode_sbl, 300.0f, 0xFFFFF},
        {kzisp::blc_encode_sbl, NAN, 0},            {kzisp::blc_encode_sbl, 1.0f / 8192, 1},
        {kzisp::blc_encode_mesh, 255.998f, 65535},  {kzisp::blc_encode_mesh, -3.0f, 0},
        {kzisp::blc_encode_clip, -1.0f, 0x1FF00},   {kzisp::blc_encode_clip, 1.0f, 256},
        {kzisp::blc_encode_clip, -1000.0f, 0x10001}, {kzisp::blc_encode_clip, -0.001f, 0},
        {kzisp::blc_encode_clip, NAN, 0},           {kzisp::blc_encode_iir, 1.0f, 256},
        {kzisp::blc_encode_iir, 3.0f, 511},         {kzisp::blc_encode_iir, -0.5f, 0},
        {kzisp::blc_encode_iir, INFINITY, 511},     {kzisp::blc_encode_iir, NAN, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.want, c.enc(c.x)) << c.x;
}

TEST(BlcLogic, SettingOneGroupLeavesTheOthers)
{
    void *h = loaded("n_by_m");
    Tables one = load("one_by_one");
    ASSERT_EQ(0, blc_logic_set_sbl_table(h, one.sbl.get()));
    // SBL follows the new table; mesh, clip range and IIR rate the old ones.
    const std::string key = "blc.n_by_m.case0";
    // The point belongs to the larger table. For the new 1 x 1 table any gain and time lead to
    // entry [0][0], so the expected levels can be read straight from the record.
    auto ae = exp().f(key + ".ae");
    uint32_t sbl[4];
    blc_logic_get_sbl(h, sbl, ae[0], ae[1]);
    const BLCLogic &l = *static_cast<BLCLogic *>(h);
    EXPECT_TRUE(floats_equal(l.src().sbl, std::vector<float>{one.sbl->r[0][0], one.sbl->gr[0][0],
                                                             one.sbl->gb[0][0], one.sbl->b[0][0]}));
    std::vector<uint16_t> mesh(576);
    blc_logic_get_mesh(h, mesh.data(), ae[0], ae[1]);
    EXPECT_TRUE(lists_equal(std::vector<uint32_t>(mesh.begin(), mesh.end()), exp().u(key + ".mesh_u")));
    uint32_t clip[2];
    blc_logic_get_fpn_clip_range(h, clip, ae[0]);
    EXPECT_TRUE(lists_equal(std::vector<uint32_t>(clip, clip + 2), exp().u(key + ".clip_u")));
    EXPECT_EQ(exp().u1(key + ".iir_u"), blc_logic_get_iir_rate(h, ae[0]));
    blc_logic_destroy(h);
}

// Counts beyond the records and IIR rates outside 0 .. 1 are refused with a
// line, and the object's tables stay as they were.
TEST(BlcLogic, RefusedTablesLeaveTheTables)
{
    void *h = loaded("n_by_m");
    struct {
        const char *what;
        uint32_t gains, exps;
        float iir;
    } cases[] = {
        {"no gains", 0, 2, 0.5f}, {"25 gains", 25, 2, 0.5f},  {"no exposures", 3, 0, 0.5f},
        {"11 exposures", 3, 11, 0.5f}, {"huge count", 0xFFFFFFFFu, 2, 0.5f}, {"rate above 1", 3, 2, 1.5f},
        {"negative rate", 3, 2, -0.1f}, {"rate not a number", 3, 2, NAN},
    };
    for (const auto &c : cases) {
        // A new load for each case keeps one bad value from carrying over into the next.
        Tables t = load("n_by_m");
        t.sbl->gain_num = t.ds->gain_num = t.fpn->gain_num = c.gains;
        t.sbl->exp_num = t.ds->exp_num = c.exps;
        // Index 1 lies within the three gains of the rate cases, so the bad rate is one the setter
        // has to look at.
        t.fpn->iir_rate[1] = c.iir;
        // The accepted ranges are 1 to 24 gains and 1 to 10 exposures.
        bool counts_bad = c.gains < 1 || c.gains > 24 || c.exps < 1 || c.exps > 10;
        std::string out = stdout_of([&] {
            if (counts_bad) {
                EXPECT_EQ(-1, blc_logic_set_sbl_table(h, t.sbl.get())) << c.what;
                EXPECT_EQ(-1, blc_logic_set_ds_table(h, t.ds.get())) << c.what;
            }
            // The fpn record has no exposure count, so 11 exposures alone do not make it invalid.
            // The negated range test also catches NaN, for which both comparisons are false.
            if (c.gains < 1 || c.gains > 24 || !(c.iir >= 0 && c.iir <= 1)) {
                EXPECT_EQ(-1, blc_logic_set_fpn_table(h, t.fpn.get())) << c.what;
            }
        });
        EXPECT_NE(std::string::npos, out.find("refused")) << c.what << ": " << out;
    }
    // Run after all the refusals, so a setter that stored part of a bad table before refusing it
    // would show up here.
    for (int k = 0; k < 9; ++k)
        expect_case(h, "blc.n_by_m.case" + std::to_string(k));
    blc_logic_destroy(h);
}

// A group without a table: a line, the caller's array and the results as
// they were.
TEST(BlcLogic, GroupWithoutTableLeavesTheArray)
{
    void *h = blc_logic_create(0, 0);
    // The fill values, and the starting rate of 1, differ from 0, so a cleared or written output
    // can be told from an untouched one.
    uint32_t sbl[4] = {7, 7, 7, 7};
    std::vector<uint16_t> mesh(576, 9);
    uint32_t clip[2] = {5, 5};
    uint32_t rate = 1;
    std::string out = stdout_of([&] {
        blc_logic_get_sbl(h, sbl, 2.0f, 100.0f);
        blc_logic_get_mesh(h, mesh.data(), 2.0f, 100.0f);
        blc_logic_get_fpn_clip_range(h, clip, 2.0f);
        rate = blc_logic_get_iir_rate(h, 2.0f);
    });
    // The fpn line appears twice because clip range and IIR rate both read that table.
    EXPECT_EQ("blc sbl table is empty\nblc ds table is empty\nblc fpn table is empty\nblc fpn table is empty\n", out);
    for (uint32_t v : sbl)
        EXPECT_EQ(7u, v);
    for (uint16_t v : mesh)
        EXPECT_EQ(9u, v);
    EXPECT_EQ(5u, clip[0]);
    EXPECT_EQ(5u, clip[1]);
    EXPECT_EQ(0u, rate);
    const BLCLogic &l = *static_cast<BLCLogic *>(h);
    EXPECT_TRUE(l.src().sbl.empty());
    EXPECT_TRUE(l.reg().mesh.empty());
    blc_logic_destroy(h);
}

// Each entry pairs a call with the exact text it must print, so an extra line fails as well.
// Setters answer -1 and the rate getter 0.
TEST(BlcLogic, NullReports)
{
    void *h = blc_logic_create(0, 0);
    BlcFpnTable fpn{};
    uint32_t arr[4];
    uint16_t mesh[576];
    struct {
        std::function<void()> call;
        const char *line;
    } cases[] = {
        {[] { blc_logic_print(nullptr); }, "blc handle is NULL\n"},
        {[] { EXPECT_EQ(-1, blc_logic_set_sbl_table(nullptr, nullptr)); }, "blc handle is NULL or sbl is NULL\n"},
        {[&] { EXPECT_EQ(-1, blc_logic_set_sbl_table(h, nullptr)); }, "blc handle is NULL or sbl is NULL\n"},
        {[] { EXPECT_EQ(-1, blc_logic_set_ds_table(nullptr, nullptr)); }, "blc handle is NULL or ds is NULL\n"},
        {[&] { EXPECT_EQ(-1, blc_logic_set_fpn_table(nullptr, &fpn)); }, "blc handle is NULL or fpn is NULL\n"},
        {[&] { blc_logic_get_sbl(h, nullptr, 1, 1); }, "blc handle is NULL or sbl_arr is NULL\n"},
        {[&] { blc_logic_get_sbl(nullptr, arr, 1, 1); }, "blc handle is NULL or sbl_arr is NULL\n"},
        {[&] { blc_logic_get_mesh(nullptr, mesh, 1, 1); }, "blc handle is NULL or mesh_table_arr is NULL\n"},
        {[&] { blc_logic_get_fpn_clip_range(h, nullptr, 1); }, "blc handle is NULL or fpn_clip_range_arr is NULL\n"},
        {[] { EXPECT_EQ(0u, blc_logic_get_iir_rate(nullptr, 1)); }, "blc handle is NULL\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.line, stdout_of(c.call));
    // Destroying a null handle counts as success.
    EXPECT_EQ(0, blc_logic_destroy(nullptr));
    // The null calls left the object untouched.
    EXPECT_EQ(-1, static_cast<BLCLogic *>(h)->again_idx());
    EXPECT_TRUE(static_cast<BLCLogic *>(h)->tuning().sbl_again_list.empty());
    blc_logic_destroy(h);
}

// Only clip range and rate are requested before printing, so the sbl and mesh sections are empty.
// Position 0 from find means the output must begin with this text.
TEST(BlcLogic, PrintsSourceParams)
{
    void *h = loaded("one_by_one");
    uint32_t clip[2];
    blc_logic_get_fpn_clip_range(h, clip, 2.0f);
    blc_logic_get_iir_rate(h, 2.0f);
    std::string out = stdout_of([&] { blc_logic_print(h); });
    EXPECT_EQ(0u, out.find("src params\nsbl (0items) :\n\nmesh table  (0, 0) items:\nfpn clip range  (2items) :\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("fpn iir rate 0.100000\n")) << out;
    blc_logic_destroy(h);
}
