// The serial run: turn order, syncs, job numbers, lookup-table slots and
// the failures that end a run.
#include <gtest/gtest.h>

#include "npu_backend/npu_errors.h"
#include "npu_mcodegen/sim_par.h"
#include "mcodegen_test_util.h"

namespace {

// (unit, job id of the update, or -1 - waited unit for a wait job) of every
// configuration the run collected, in run order.
std::vector<std::pair<int, int>> jobs(const SimPar &sp)
{
    std::vector<std::pair<int, int>> v;
    for (const Tarnwick::teng_job_cfg_t &c : sp.m_dma_cfgs)
        v.push_back({static_cast<int>(c.eu_id),
                     c.dma_cmd_type == 1 ? static_cast<int>(c.update_job_cfg.job_id)
                                         : -1 - static_cast<int>(c.wait_job_cfg.wait_eu_id)});
    return v;
}

std::string failure(SimPar &sp)
{
    testing::internal::CaptureStdout();
    std::string what;
    try {
        sp.run_serial();
    } catch (const npu_instructor::QuillonException &e) {
        what = e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(what), std::string::npos) << "the failure's text follows on standard output";
    return what;
}

TEST(SerialRun, UnitsTakeTurnsAndSyncsHoldOnlyTheirUnit)
{
    using J = std::vector<std::pair<int, int>>;
    const struct {
        const char *name;
        std::string cmds;
        J order;
    } cases[] = {
        {"two units, no syncs", mgt::st(1, 3) + mgt::st(2, 3) + mgt::st(1, 4) + mgt::st(2, 4),
         J{{3, 2}, {4, 2}, {3, 3}, {4, 3}}},
        {"sync on 4 waits for job 2 of unit 3", mgt::sync(1, 4, {{3, 2}}) + mgt::st(2, 4) + mgt::st(1, 3) + mgt::st(2, 3),
         J{{3, 2}, {3, 3}, {4, -4}, {4, 3}}},
        {"entries naming units 5 and 6 do not hold", mgt::sync(1, 4, {{5, 9}, {6, 3}}) + mgt::st(2, 4) + mgt::st(1, 3),
         J{{3, 2}, {4, -6}, {4, -7}, {4, 3}}},
        {"a two-entry sync gives two waits", mgt::st(1, 3) + mgt::sync(2, 4, {{3, 1}, {3, 1}}),
         J{{3, 2}, {4, -4}, {4, -4}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        SimPar sp(mgt::model(k.cmds), false);
        sp.run_serial();
        EXPECT_EQ(jobs(sp), k.order);
        EXPECT_EQ(sp.m_model_file_param.dma_cfg_num, k.order.size());
    }
}

TEST(SerialRun, EveryUnitWaitingFailsNamingTheWaits)
{
    SimPar sp(mgt::model(mgt::sync(1, 3, {{4, 2}}) + mgt::sync(1, 4, {{3, 1}}) + mgt::st(2, 4)), false);
    EXPECT_EQ(mgt::mask_lines(failure(sp)), "[sim_par.cpp:# run_serial]\n\tevery remaining unit waits: EU 3 (command 1 "
                                             "waits for EU 4 job 2) EU 4 (command 1 waits for EU 3 job 1)");
    // A sync on a unit that has no commands at all.
    SimPar lone(mgt::model(mgt::sync(1, 4, {{0, 1}})), false);
    EXPECT_NE(failure(lone).find("EU 4 (command 1 waits for EU 0 job 1)"), std::string::npos);
}

TEST(SerialRun, JobIdsAndTheLastAction)
{
    const struct {
        int id;
        bool ok;
        uint16_t task, job;
    } cases[] = {{0, true, 0, 1},         {65533, true, 0, 65534}, {65534, true, 1, 0},
                 {262139, true, 4, 0},    {262138, true, 3, 65534},    {262140, false, 0, 0}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.id);
        SimPar sp(mgt::model(mgt::st(k.id, 4)), false);
        if (!k.ok) {
            EXPECT_EQ(mgt::mask_lines(failure(sp)),
                      "[sim_par.cpp:# run_serial]\n\tEU_4 cmds' job_id:262140 is greater than HW JOB_ID register "
                      "limit(16 bit job_id + 2bit task_id)");
            continue;
        }
        sp.run_serial();
        EXPECT_EQ(sp.m_last_action.task_id, k.task);
        EXPECT_EQ(sp.m_last_action.job_id, k.job);
        EXPECT_EQ(sp.m_last_action.eu_id, 4);
        EXPECT_EQ(sp.m_model_file_param.last_eu_task_id, k.task);
        EXPECT_EQ(sp.m_model_file_param.last_eu_job_id, k.job);
        EXPECT_EQ(sp.m_model_file_param.last_eu_id, 4);
    }
}

TEST(SerialRun, LookupTableSlotsWrapWithReplace)
{
    SimPar sp(mgt::model(""), false);
    auto fma = [](int lut) {
        return "sub_ips { fma { drc_set { drc_datas { lut_data: " + std::to_string(lut) + " start: 0 step: 1 } } } }";
    };
    // LUTs 1 2 1 3 4 5 on unit 3: the repeat reuses slot 0, the fifth new
    // one replaces slot 0.
    auto m = mgt::model("cmds { id: 1 eu_idx: 3 mv { dma_stream { " + fma(1) + fma(2) + fma(1) + fma(3) + fma(4) +
                        fma(5) + " } } }");
    npu_instructor::Cmd &c = *m->mutable_cmds()->mutable_cmds(0);
    sp.assign_drc_lut_slots(c);
    const int index[] = {0, 1, 0, 2, 3, 0}, replace[] = {1, 1, 0, 1, 1, 1};
    for (int i = 0; i < 6; ++i) {
        const npu_instructor::DrcSet &s = c.mv().dma_stream().sub_ips(i).fma().drc_set();
        EXPECT_EQ(s.lut_index(), index[i]) << i;
        EXPECT_EQ(s.lut_replace(), replace[i]) << i;
    }
    ASSERT_EQ(sp.m_drc_lut_cache.size(), 4u);
    EXPECT_EQ(sp.m_drc_lut_cache[0].lut_data(0), 5);
    // Unit 4 keeps its stages as they are.
    auto other = mgt::model("cmds { id: 1 eu_idx: 4 mv { dma_stream { " + fma(7) + " } } }");
    sp.assign_drc_lut_slots(*other->mutable_cmds()->mutable_cmds(0));
    EXPECT_EQ(other->cmds().cmds(0).mv().dma_stream().sub_ips(0).fma().drc_set().lut_replace(), 0);
}

TEST(SerialRun, FailingCommandsEndTheRunWithTheirText)
{
    const struct {
        std::string cmds;
        const char *text;
    } cases[] = {
        {"cmds { id: 1 eu_idx: 5 conv { } }",
         "[sim_par.cpp:# run_serial]\n\tCmd Error!! eu_idx can't bigger than 4, now cmd->eu_idx() = 5"},
        {"cmds { id: 1 eu_idx: 0 conv { } }", "[npu_conv:# load]\n\tconv unit model is not available"},
        {"cmds { id: 1 eu_idx: 6 itp { } }", "needs the ITP/IFE handshake processor"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.cmds);
        SimPar sp(mgt::model(k.cmds), false);
        testing::internal::CaptureStdout();
        EXPECT_THROW(sp.run_serial(), npu_instructor::QuillonException);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(mgt::mask_lines(out).find(k.text), std::string::npos) << out;
        EXPECT_NE(out.find("dump_pb_cmd: failed cmd: id: 1"), std::string::npos) << out;
    }
}

} // namespace
