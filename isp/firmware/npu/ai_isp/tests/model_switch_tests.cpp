// HDR-NR model records: creation and destruction, the standby-table update
// and the switch at the next run, the strength update in place, the
// read-back, the modes and the group features, and an update on one thread
// while another switches and runs frames.
#include <atomic>
#include <chrono>
#include <thread>

#include "model_mgr_inner.h"
#include "model_test_util.h"

namespace {

using namespace mgrt;

// Fixture that works on whole pipe records through the manager's calls. A creation fills table_a,
// an update fills the standby table and marks a switch as pending, and
// isp_npu_model_mgr_table_cur_update makes the standby table current and unloads the other.
class ModelSwitch : public ModelTest {
protected:
    // A table of an LCG and an HCG member named prefix + "_lcg" / "_hcg",
    // one file each, and a dummy member, plus `extra` auto LCG members.
    std::unique_ptr<IspNpuTableParam> table(const std::string &prefix, uint32_t strategy = ISP_NPU_STRATEGY_AUTO,
                                            const char *extra = nullptr)
    {
        // Without `extra` a table has three files, and so the three handles and three buffers that
        // the tests count per loaded table. Tests also rely on the order: auto entry 0 is the LCG
        // member and entry 1 the HCG member.
        auto p = param(1, strategy);
        entry(*p, false, model(prefix + "l", semantic(7)), prefix + "_lcg", 0, 0, 800);
        entry(*p, false, model(prefix + "h", semantic(7)), prefix + "_hcg", 1, 0, 800);
        if (extra)
            entry(*p, false, model(prefix + "x", semantic(7)), extra, 0, 800, 6400);
        entry(*p, true, model(prefix + "d", semantic(5)), prefix + "_dummy", 0);
        return p;
    }
    IspNpuModelMember *current()
    {
        // The result stays null when the pipe has no current member. EXPECT is used because a
        // fatal ASSERT cannot stand in a function that returns a value.
        IspNpuModelMember *m = nullptr;
        EXPECT_EQ(isp_npu_model_mgr_cur_member_get(&cfg, 0, &m), 0);
        return m;
    }
};

TEST_F(ModelSwitch, UpdateWaitsForTheSwitchOfTheNextRun)
{
    // The prefixes differ, so no file is common to two tables and the handle counts below simply
    // add up.
    auto a = table("a"), b = table("b"), c = table("c");
    ASSERT_EQ(isp_npu_model_mgr_create(&cfg, 0, a.get()), 0) << kitd::dump();
    IspNpuModelPipe *p = pipeRec();
    EXPECT_EQ(p->cur_table, &p->table_a);
    EXPECT_STREQ(current()->name, "a_lcg");
    EXPECT_EQ(kitd::liveHandles(), 3u);
    ASSERT_EQ(isp_npu_model_mgr_table_param_update(&cfg, 0, b.get()), 0);
    EXPECT_EQ(p->switch_pending, 1u);
    EXPECT_EQ(p->table_b.state, ISP_NPU_TABLE_LOADED);
    EXPECT_EQ(p->cur_table, &p->table_a) << "the update touches only the standby table";
    // Both tables are held between the update and the switch, 3 + 3 handles, so the running table
    // stays usable while the new one loads.
    EXPECT_EQ(kitd::liveHandles(), 6u);
    // The standby table already holds b for the pending switch, so another update has no free
    // table to load into.
    EXPECT_EQ(isp_npu_model_mgr_table_param_update(&cfg, 0, c.get()), -1);
    EXPECT_TRUE(kitd::logged("[PIPE:0] table switch is running, please wait a minute!"));
    ASSERT_EQ(isp_npu_model_mgr_table_cur_update(&cfg, 0), 0);
    EXPECT_EQ(p->cur_table, &p->table_b);
    EXPECT_EQ(p->switch_pending, 0u);
    // The old table is unloaded within the switch itself, which brings the handles from 6 back to
    // 3.
    EXPECT_EQ(p->table_a.state, ISP_NPU_TABLE_UNLOADED);
    EXPECT_EQ(kitd::liveHandles(), 3u);
    EXPECT_STREQ(current()->name, "b_lcg");
    EXPECT_EQ(isp_npu_model_mgr_table_cur_update(&cfg, 0), 0) << "nothing pending";
    ASSERT_EQ(isp_npu_model_mgr_table_param_update(&cfg, 0, c.get()), 0) << "accepted after the switch";
    // The roles have changed: table_b is current now, so c is loaded into table_a.
    EXPECT_EQ(p->table_a.state, ISP_NPU_TABLE_LOADED);
    // Created again over the pipe: everything of the old record released.
    ASSERT_EQ(isp_npu_model_mgr_create(&cfg, 0, a.get()), 0);
    // Six handles were live and a switch was pending before this creation, so 3 means that both
    // old tables were released.
    EXPECT_EQ(kitd::liveHandles(), 3u);
}

TEST_F(ModelSwitch, TheCurrentMemberFollowsIntoTheNewTable)
{
    // One strategy for the new table, whether it has a member named "shared" like the old one, and
    // the member expected to be current after the switch.
    struct Row {
        const char *what;
        uint32_t strategy;
        bool sameName;
        const char *want; // null: no member
    } rows[] = {
        {"a member of the same name", ISP_NPU_STRATEGY_MANUAL, true, "shared"},
        {"auto mode, no such name: the first auto LCG member", ISP_NPU_STRATEGY_AUTO, false, "n_lcg"},
        {"manual mode, no such name: none", ISP_NPU_STRATEGY_MANUAL, false, nullptr},
    };
    for (const Row &r : rows) {
        // The old table is in manual mode in every row, because a current member can be set only
        // in that mode.
        auto a = table("o", ISP_NPU_STRATEGY_MANUAL, "shared");
        auto b = table("n", r.strategy, r.sameName ? "shared" : "other");
        ASSERT_EQ(isp_npu_model_mgr_create(&cfg, 0, a.get()), 0) << r.what;
        IspNpuModelMember *pick = nullptr;
        ASSERT_EQ(isp_npu_model_mgr_find_model_by_name(&cfg, 0, "shared", &pick), 0);
        ASSERT_EQ(isp_npu_model_mgr_cur_member_set(&cfg, 0, pick), 0);
        ASSERT_EQ(isp_npu_model_mgr_table_param_update(&cfg, 0, b.get()), 0) << r.what;
        ASSERT_EQ(isp_npu_model_mgr_table_cur_update(&cfg, 0), 0) << r.what;
        IspNpuModelPipe *p = pipeRec();
        IspNpuModelMember *m = current();
        if (r.want) {
            ASSERT_NE(m, nullptr) << r.what;
            EXPECT_STREQ(m->name, r.want) << r.what;
            // With the same name in both tables, the name cannot tell old from new. An address at
            // or past the start of table_b marks the member as one of the new table.
            EXPECT_GE(reinterpret_cast<uint8_t *>(m), reinterpret_cast<uint8_t *>(&p->table_b)) << r.what;
            // The switch destroyed the old table's handles, so a member carried over without
            // change would fail here.
            EXPECT_TRUE(kitd::isLive(m->semantic_handle)) << r.what;
        } else {
            EXPECT_EQ(m, nullptr) << r.what;
            IspNpuImgInfo info{};
            info.again = info.dgain = info.isp_gain = 1.0f;
            uint8_t autoMode = 9, refMode = 9;
            EXPECT_EQ(isp_npu_model_mgr_auto_select(&cfg, 0, &info, &autoMode, &refMode, &m), -1)
                << "the next run fails its selection";
        }
        ASSERT_EQ(isp_npu_model_mgr_destroy(&cfg, 0), 0);
        expectNothingHeld();
    }
}

TEST_F(ModelSwitch, FailedUpdateLeavesTheCurrentTableAndReleasesTheStandby)
{
    auto a = table("a");
    ASSERT_EQ(isp_npu_model_mgr_create(&cfg, 0, a.get()), 0);
    IspNpuModelPipe *p = pipeRec();
    // Kept as a pointer, so the later comparison shows that the current member is the same object
    // and not just one of the same name.
    IspNpuModelMember *before = current();
    auto bad = table("b");
    entry(*bad, false, modelPath("missing"), "gone", 1); // read after b's files
    EXPECT_EQ(isp_npu_model_mgr_table_param_update(&cfg, 0, bad.get()), -1);
    EXPECT_TRUE(kitd::logged("[PIPE:0] table load failed!"));
    EXPECT_EQ(p->table_b.state, ISP_NPU_TABLE_UNLOADED);
    EXPECT_EQ(p->switch_pending, 0u);
    // The handles of b's good files were created before the missing file stopped the load, and the
    // failed update has to release them itself.
    EXPECT_EQ(kitd::liveHandles(), 3u) << "only the current table's handles";
    EXPECT_EQ(npu_model::fileBufsLive() - fileBufsAtStart, 3u);
    EXPECT_EQ(current(), before);
    EXPECT_TRUE(kitd::isLive(before->semantic_handle));
    auto over = table("b");
    // A count that is too large fails in the configuration, a step before the missing file above,
    // and so logs the other line.
    over->auto_num = 40;
    EXPECT_EQ(isp_npu_model_mgr_table_param_update(&cfg, 0, over.get()), -1);
    EXPECT_TRUE(kitd::logged("[PIPE:0] table config failed!"));
    EXPECT_EQ(kitd::liveHandles(), 3u);
    // The standby table takes the next update.
    ASSERT_EQ(isp_npu_model_mgr_table_param_update(&cfg, 0, table("c").get()), 0);
}

TEST_F(ModelSwitch, FailedCreationAndDestructionKeepWhatTheyCouldNotRelease)
{
    auto bad = table("a");
    entry(*bad, false, modelPath("missing"), "gone", 0);
    // No destroy follows this call: the failing creation has to release what it loaded before it
    // reached the missing file.
    EXPECT_EQ(isp_npu_model_mgr_create(&cfg, 0, bad.get()), -1);
    EXPECT_TRUE(kitd::logged("[PIPE:0] model table load failed!"));
    expectNothingHeld();
    ASSERT_EQ(isp_npu_model_mgr_create(&cfg, 0, table("b").get()), 0);
    // An unload that fails is returned and the record stays for another try.
    cfg.kit_ctx = nullptr;
    // The kit context is gone, so the handles cannot be given back. The destruction must fail
    // without dropping the record, which is the only place that still names them.
    EXPECT_EQ(isp_npu_model_mgr_destroy(&cfg, 0), -1);
    EXPECT_TRUE(kitd::logged("[PIPE:0] model table unload faile!"));
    EXPECT_NE(cfg.pipe[0], nullptr);
    EXPECT_EQ(kitd::liveHandles(), 3u);
    // With the context restored the same record can be released, so the second try succeeds.
    cfg.kit_ctx = &kit;
    EXPECT_EQ(isp_npu_model_mgr_destroy(&cfg, 0), 0);
    EXPECT_EQ(cfg.pipe[0], nullptr);
    // The record is already gone, which is an error and not a silent success.
    EXPECT_EQ(isp_npu_model_mgr_destroy(&cfg, 0), -1);
    EXPECT_TRUE(kitd::logged("[CHECK_PTR_VALID_WITH_PIPE] [PIPE:0] error: pointer is null!"));
    EXPECT_EQ(isp_npu_model_mgr_destroy(&cfg, 8), -1);
    EXPECT_TRUE(kitd::logged("value:8 beyond the range:(0, 7)"));
}

TEST_F(ModelSwitch, StrengthsChangeInPlaceAndOversizedCountsAreRefused)
{
    auto a = table("a");
    // Level 2 and bias 7 differ from the 9 and -1 that the update sends below, so the test can
    // tell values left alone from values copied.
    a->auto_entry[0].level_2d = 2;
    a->auto_entry[0].bias_in = 7;
    ASSERT_EQ(isp_npu_model_mgr_create(&cfg, 0, a.get()), 0);
    IspNpuModelTable *t = pipeRec()->cur_table;
    auto u = param();
    // Entries are matched to loaded members by name and the path is empty, as no file is read. The
    // ISO range 5 to 6 is there to be ignored: the member keeps its maximum of 800.
    IspNpuTableEntry &l = entry(*u, false, "", "a_lcg", 0, 5, 6);
    l.ref_num = 2;
    l.ref_value[0] = 1024;
    l.ref_value[1] = 4096;
    l.spatial_mr[1] = 200;
    l.temporal_br[0] = 9;
    l.level_2d = 9;
    l.bias_in = -1;
    entry(*u, false, "", "a_hcg", 1).spatial_br[0] = 50;
    // No member has this name. The entry is skipped, and the update still returns 0.
    entry(*u, false, "", "nobody", 0).spatial_mr[0] = 77;
    entry(*u, true, "", "a_dummy", 0).temporal_mr[3] = 11;
    ASSERT_EQ(isp_npu_model_mgr_table_affine_param_update(&cfg, 0, u.get()), 0);
    const IspNpuModelMember &ml = t->auto_lcg[0];
    EXPECT_EQ(ml.ref_num, 2);
    EXPECT_EQ(ml.ref_value[1], 4096u);
    EXPECT_EQ(ml.spatial_mr[1], 200);
    EXPECT_EQ(ml.temporal_br[0], 9);
    EXPECT_EQ(ml.level_2d, 2) << "levels unchanged";
    EXPECT_EQ(ml.bias_in, 7) << "biases unchanged";
    EXPECT_EQ(ml.iso_max, 800u) << "ISO range unchanged";
    EXPECT_EQ(t->auto_hcg[0].spatial_br[0], 50);
    EXPECT_EQ(t->dummy_lcg[0].temporal_mr[3], 11);
    // Oversized counts: refused before anything is copied.
    const struct {
        const char *what;
        uint32_t autoNum, dummyNum;
        uint8_t refNum;
    } refused[] = {{"auto count 33", 33, 1, 2}, {"dummy count 33", 3, 33, 2}, {"17 reference points", 3, 1, 17}};
    for (const auto &r : refused) {
        auto v = param();
        // This entry is valid and comes before the one that can carry 17 points. If the copying
        // started before all counts were checked, a_lcg would already have 3 points and a strength
        // of 1 when the update is refused.
        IspNpuTableEntry &e = entry(*v, false, "", "a_lcg", 0);
        e.ref_num = 3;
        e.spatial_mr[1] = 1;
        entry(*v, false, "", "a_hcg", 1).ref_num = r.refNum;
        entry(*v, true, "", "a_dummy", 0);
        v->auto_num = r.autoNum;
        v->dummy_num = r.dummyNum;
        // Each round expects the same line, so the one from the round before must not be left in
        // the log.
        kitd::lines().clear();
        EXPECT_EQ(isp_npu_model_mgr_table_affine_param_update(&cfg, 0, v.get()), -1) << r.what;
        EXPECT_TRUE(kitd::logged("[PIPE:0] table config failed!")) << r.what;
        EXPECT_EQ(ml.ref_num, 2) << r.what;
        EXPECT_EQ(ml.spatial_mr[1], 200) << r.what;
    }
}

TEST_F(ModelSwitch, ReadBackModesAndCurrentMember)
{
    auto a = table("a", ISP_NPU_STRATEGY_MANUAL);
    a->ref_mode = 1;
    a->auto_entry[1].ref_num = 1;
    a->auto_entry[1].ref_value[0] = 2048;
    a->auto_entry[1].bias_out = -3;
    ASSERT_EQ(isp_npu_model_mgr_create(&cfg, 0, a.get()), 0);
    // The record starts with another mode than the table's, so the hdr_mode2 of 1 below has to
    // come from the read-back.
    auto r = param(3);
    ASSERT_EQ(isp_npu_model_mgr_table_param_get(&cfg, 0, r.get()), 0);
    EXPECT_EQ(r->width2, 1920u);
    EXPECT_EQ(r->height2, 1080u);
    // The count reads back as 2 auto members plus 1 dummy = 3, not the 2 auto entries that were
    // passed in, so it does not match the input record.
    EXPECT_EQ(r->auto_num, 3u) << "the member total";
    EXPECT_EQ(r->dummy_num, 1u);
    EXPECT_EQ(r->raw_type2, 12u);
    EXPECT_EQ(r->hdr_mode2, 1u);
    EXPECT_EQ(r->ref_mode, 1);
    EXPECT_EQ(r->strategy_mode, ISP_NPU_STRATEGY_MANUAL);
    // The name is that of the current member, which after a creation is the first auto LCG one.
    EXPECT_STREQ(r->manual_name, "a_lcg");
    EXPECT_STREQ(r->auto_entry[0].name, "a_lcg");
    EXPECT_STREQ(r->auto_entry[1].name, "a_hcg");
    EXPECT_EQ(r->auto_entry[1].cg_mode, 1);
    EXPECT_EQ(r->auto_entry[1].member_type, ISP_NPU_ENTRY_SDR);
    EXPECT_EQ(r->auto_entry[1].ref_value[0], 2048u);
    EXPECT_EQ(r->auto_entry[1].bias_out, -3);
    EXPECT_EQ(r->auto_entry[1].width, 1920u);
    EXPECT_EQ(r->auto_entry[1].iso_max, 800u);
    EXPECT_EQ(r->auto_entry[1].path, modelPath("ah"));
    EXPECT_STREQ(r->dummy_entry[0].name, "a_dummy");
    EXPECT_EQ(r->dummy_entry[0].member_type, ISP_NPU_ENTRY_DUMMY);

    // Modes.
    uint8_t b = 9, ref = 9;
    uint32_t mode = 0;
    // Accepted because table() adds a dummy member; the next test shows the refusal without one.
    EXPECT_EQ(isp_npu_model_mgr_bypass_set(&cfg, 0, 1), 0);
    EXPECT_EQ(isp_npu_model_mgr_bypass_get(&cfg, 0, &b), 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(isp_npu_model_mgr_ref_mode_set(&cfg, 0, 0), 0);
    EXPECT_EQ(isp_npu_model_mgr_ref_mode_get(&cfg, 0, &ref), 0);
    EXPECT_EQ(ref, 0);
    // Manual selection: the member must be one of the current table's.
    IspNpuModelMember *m = nullptr, outside{};
    ASSERT_EQ(isp_npu_model_mgr_find_model_by_name(&cfg, 0, "a_dummy", &m), 0);
    EXPECT_EQ(isp_npu_model_mgr_cur_member_set(&cfg, 0, m), 0);
    EXPECT_EQ(current(), m);
    EXPECT_EQ(isp_npu_model_mgr_cur_member_set(&cfg, 0, &outside), -1);
    EXPECT_EQ(isp_npu_model_mgr_cur_member_set(&cfg, 0, nullptr), -1);
    // The two failed lookups must leave `m` pointing at a_dummy, because the last check of this
    // test compares the current member with it.
    EXPECT_EQ(isp_npu_model_mgr_find_model_by_name(&cfg, 0, "nobody", &m), -1);
    EXPECT_EQ(isp_npu_model_mgr_find_model_by_name(&cfg, 0, nullptr, &m), -1);
    EXPECT_TRUE(kitd::logged("[CHECK_PARAM_VALID] p_mgr_ctx:"));
    EXPECT_EQ(isp_npu_model_mgr_auto_mode_set(&cfg, 0, ISP_NPU_STRATEGY_AUTO), 0);
    EXPECT_EQ(isp_npu_model_mgr_auto_mode_get(&cfg, 0, &mode), 0);
    EXPECT_EQ(mode, ISP_NPU_STRATEGY_AUTO);
    EXPECT_TRUE(kitd::logged("[PIPE:0] set strategy mode:1"));
    // The member is valid and was accepted a few steps earlier, so the only reason left for the
    // refusal is the auto mode set just before.
    EXPECT_EQ(isp_npu_model_mgr_cur_member_set(&cfg, 0, m), -1);
    EXPECT_TRUE(kitd::logged("[PIPE:0] Please switch to manual mode first!"));
    EXPECT_EQ(current(), m) << "the refused set changes nothing";
}

TEST_F(ModelSwitch, BypassNeedsADummyMember)
{
    bareTable(cfg, 0, {{0, "a", 0, 0, 100}});
    uint8_t v = 9;
    // The table has no dummy member, yet the call succeeds: a value that changes nothing is
    // accepted before a dummy member is asked for.
    EXPECT_EQ(isp_npu_model_mgr_bypass_set(&cfg, 0, 0), 0) << "the value it has";
    EXPECT_EQ(isp_npu_model_mgr_bypass_set(&cfg, 0, 1), -1);
    EXPECT_TRUE(kitd::logged("[PIPE:0] dummy model invalid!"));
    EXPECT_EQ(isp_npu_model_mgr_bypass_get(&cfg, 0, &v), 0);
    EXPECT_EQ(v, 0);
}

TEST_F(ModelSwitch, GroupFeaturesOfTheCurrentTable)
{
    // The values of the first member of each of the four lists, with the group results expected
    // from them.
    struct Row {
        const char *what;
        uint8_t fbc[4], hsk[4], merge[4]; // auto LCG, auto HCG, dummy LCG, dummy HCG
        // Compression prefers 1, then 2, then 3, in whichever list it stands, so {2, 3, 1, 0}
        // gives 1. One handshake flag in any list is enough. Merge counts the auto lists only: {0,
        // 0, 1, 1} gives 0.
        int32_t wantFbc, wantHsk, wantMerge;
    } rows[] = {
        {"nothing", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, 0},
        {"1 first, wherever it is", {2, 3, 1, 0}, {0, 0, 0, 1}, {0, 0, 1, 1}, 1, 1, 0},
        {"then 2 before 3", {3, 2, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, 2, 1, 1},
        {"3 alone", {0, 0, 0, 3}, {1, 0, 0, 0}, {0, 1, 0, 0}, 3, 1, 1},
    };
    for (const Row &r : rows) {
        IspNpuModelPipe *p = bareTable(cfg, 0, {{0, "l", 0, 0, 1}, {1, "h", 1, 0, 1}, {2, "dl", 0, 0, 1},
                                                {3, "dh", 1, 0, 1}, {0, "second", 0, 0, 1}});
        IspNpuModelTable &t = p->table_a;
        IspNpuModelMember *first[4] = {&t.auto_lcg[0], &t.auto_hcg[0], &t.dummy_lcg[0], &t.dummy_hcg[0]};
        for (int k = 0; k < 4; ++k) {
            first[k]->fbcdc = r.fbc[k];
            first[k]->hsk = r.hsk[k];
            first[k]->merge = r.merge[k];
        }
        // In the first row all first members are 0, so counting this second member would turn the
        // three expected zeros into ones.
        t.auto_lcg[1].fbcdc = 1; // only first members count
        t.auto_lcg[1].hsk = 1;
        t.auto_lcg[1].merge = 1;
        EXPECT_EQ(isp_npu_model_mgr_cur_grp_fbcdc_en_get(&cfg, 0), r.wantFbc) << r.what;
        EXPECT_EQ(isp_npu_model_mgr_cur_grp_ocm_hsk_en_get(&cfg, 0), r.wantHsk) << r.what;
        EXPECT_EQ(isp_npu_model_mgr_cur_grp_merge_en_get(&cfg, 0), r.wantMerge) << r.what;
        // Without a current table the compression call returns -1 and the other two return 0, so
        // only the first tells a missing table from a feature that is off.
        p->cur_table = nullptr;
        EXPECT_EQ(isp_npu_model_mgr_cur_grp_fbcdc_en_get(&cfg, 0), -1) << r.what;
        EXPECT_EQ(isp_npu_model_mgr_cur_grp_ocm_hsk_en_get(&cfg, 0), 0) << r.what;
        EXPECT_EQ(isp_npu_model_mgr_cur_grp_merge_en_get(&cfg, 0), 0) << r.what;
        freeBare(cfg, 0);
    }
}

// Two IQ threads update the table while the task thread switches and runs
// frames: the updates take the standby table one at a time, and every member
// the task thread chooses names a live handle.
TEST_F(ModelSwitch, UpdatesOnTwoThreadsWhileAnotherSwitchesAndRuns)
{
    auto a = table("a"), b = table("b");
    ASSERT_EQ(isp_npu_model_mgr_create(&cfg, 0, a.get()), 0);
    IspNpuModelPipe *p = pipeRec();
    const int kUpdates = 10; // per updating thread
    // Each waiting loop also tests this deadline, so a switch that never comes ends in failed
    // checks and not in a hung test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
    std::atomic<bool> done{false};
    std::atomic<int> frames{0}, dead{0}, misses{0}, accepted{0};
    std::thread task([&] {
        IspNpuImgInfo info{};
        info.again = info.dgain = 1.0f;
        while (!done.load() && !late()) {
            // The switch is made on the same thread as the selection and before it. The table that
            // a member is chosen from therefore cannot be unloaded between the choice and the
            // check of its handle.
            if (isp_npu_model_mgr_table_cur_update(&cfg, 0) != 0)
                ++misses;
            info.cg_mode = static_cast<uint8_t>(frames.load() & 1);
            // The other gains are 1, so the ISO runs from 0 to 900 in steps of 100. At 800 and 900
            // it is past the range of both auto members, and the last member of the list serves.
            info.isp_gain = static_cast<float>(frames.load() % 10);
            uint8_t autoMode = 0, refMode = 0;
            IspNpuModelMember *m = nullptr;
            // The order of the two tests matters: `m` is read only when the selection has
            // succeeded.
            if (isp_npu_model_mgr_auto_select(&cfg, 0, &info, &autoMode, &refMode, &m) != 0 ||
                !kitd::isLive(m->semantic_handle))
                ++dead;
            ++frames;
        }
    });
    auto updater = [&](const IspNpuTableParam *rec) {
        int mine = 0;
        while (mine < kUpdates && !late()) {
            // Waits for the task thread's switch (the real condition), up to the deadline.
            if (npu_model::pendingGet(p)) {
                std::this_thread::yield();
                continue;
            }
            // Both updaters can see no pending switch at the same moment. One then takes the
            // standby table, and the other is refused and tries again, so only accepted updates
            // are counted.
            if (isp_npu_model_mgr_table_param_update(&cfg, 0, rec) == 0)
                ++mine;
        }
        accepted += mine;
    };
    // The two threads read separate parameter records and share only the pipe, which is what the
    // test puts under load.
    std::thread iq1(updater, a.get()), iq2(updater, b.get());
    iq1.join();
    iq2.join();
    // The last accepted update may still wait for its switch. The task thread has to go on running
    // until that is done, or two tables would be loaded and the final count would be 6 handles
    // instead of 3.
    while (npu_model::pendingGet(p) && !late())
        std::this_thread::yield();
    done = true;
    task.join();
    EXPECT_FALSE(late()) << "the threads ran past their deadline";
    // Ten updates from each of the two threads, 20 in all; fewer means that a thread gave up at
    // the deadline.
    EXPECT_EQ(accepted.load(), 2 * kUpdates);
    EXPECT_EQ(dead.load(), 0) << "a chosen member named no live handle";
    EXPECT_EQ(misses.load(), 0);
    EXPECT_GT(frames.load(), 0);
    // The task thread has ended, so nothing can change this count while it is read.
    EXPECT_EQ(kitd::liveHandles(), 3u) << "the one current table";
    EXPECT_EQ(npu_model::fileBufsLive() - fileBufsAtStart, 3u);
}

} // namespace
