// The serial run: turn order, syncs, job numbers, lookup-table slots and
// the failures that end a run.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "mini_planner.h"
#include "npu_backend/isp_proc.h"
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

// A handshake fixture of the back end as a model, with its IO meta built
// from the fixture's JSON.
npu_instructor::VortexModel handshake_fixture(const std::string &name)
{
    const std::string dir = std::string(KZ_NPU_BACKEND_SOURCE) + "/tests/fixtures/" + name;
    npu_instructor::VortexModel m;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(mgt::slurp(dir + ".txt"), &m)) << name;
    m.set_io_meta(mgt::io_meta_from_json(mgt::slurp(dir + "_iometa.json")));
    return m;
}

// The image constructor's SimPar over a model (machine code in memory, no
// dump directory, no checks).
std::unique_ptr<SimPar> image_sim_par(const npu_instructor::VortexModel &m, std::vector<uint8_t> &ddr)
{
    return std::make_unique<SimPar>(ddr.data(), ddr.size(), nullptr, 0, m.SerializeAsString(), "", false, false, false,
                                    true, false, 1, 0);
}

// "cmds { id: I eu_idx: E itp {...} }": the ITP reads rows [0, 8) and the
// given columns of the 16 x 8 output "y" of the on-chip-memory fixture.
std::string itp(int id, int eu, int col_start, int col_end)
{
    return "cmds { id: " + std::to_string(id) + " eu_idx: " + std::to_string(eu) +
           " itp { from_ocm { addr: " + std::to_string(4096 + 128 * col_start) +
           " } io_name: \"y\" row_range: [0, 8] col_range: [" + std::to_string(col_start) + ", " +
           std::to_string(col_end) + "] } }\n";
}

// ITP commands and syncs on the image-pipeline units through the image
// constructor's processor: the key of each ITP command (unit + 256 x (id + 1))
// pairs with (unit, sync_id + 1) of a single-entry sync. Whichever of the two
// comes first sets the way: syncs first, every ITP command takes the last
// sync's pair; ITP first, every later sync entry replaces the last ITP
// command's pair. The processor receives every ITP command and every entry
// in run order (its sync code lists them) and packs what the back end's
// stand-in planner packs for the same model.
TEST(SerialRun, ItpCommandsAndSyncsPairWithTheHandshakeProcessor)
{
    using Pairs = std::unordered_map<int, std::pair<int, int>>;
    using Jobs = std::vector<std::pair<int, int>>; // (unit, id) of ITP commands, (unit, sync_id) of entries
    const npu_instructor::VortexModel fixture = handshake_fixture("itp_mode3");
    const std::string fixture_head = "itp_hsk_mode: OCM_SYNC_RDONLY output_slice_infos { infos { io_name: \"y\" "
                                     "width_partition: [8, 8] height_partition: [8] } }\n";
    const struct {
        const char *name;
        std::string cmds; // empty: the fixture's own commands
        Pairs pairs;
        Jobs itps, entries;
        Jobs itp_waits; // (unit, id + 1) of the syncs of units 0 to 4 on ITP jobs
    } cases[] = {
        {"the fixture: a two-entry sync before three ITP commands", "",
         Pairs{{7 + 256 * 4, {4, 2}}, {7 + 256 * 5, {4, 2}}, {7 + 256 * 6, {4, 2}}}, Jobs{{7, 3}, {7, 4}, {7, 5}},
         Jobs{{4, 0}, {4, 1}}, Jobs{}},
        {"syncs first: each ITP command takes the sync before it",
         mgt::st(1, 4) + mgt::st(2, 4) + mgt::sync(3, 7, {{4, 1}}) + itp(4, 7, 0, 8) + mgt::sync(5, 7, {{4, 2}}) +
             itp(6, 7, 8, 16),
         Pairs{{7 + 256 * 5, {4, 2}}, {7 + 256 * 7, {4, 3}}}, Jobs{{7, 4}, {7, 6}}, Jobs{{4, 1}, {4, 2}}, Jobs{}},
        {"each ITP command before the sync of its rows",
         mgt::st(1, 4) + mgt::st(2, 4) + itp(3, 7, 0, 8) + mgt::sync(4, 7, {{4, 1}}) + itp(5, 7, 8, 16) +
             mgt::sync(6, 7, {{4, 2}}),
         Pairs{{7 + 256 * 4, {4, 2}}, {7 + 256 * 6, {4, 3}}}, Jobs{{7, 3}, {7, 5}}, Jobs{{4, 1}, {4, 2}}, Jobs{}},
        {"ITP first: later entries replace its pair, the next ITP command waits unpaired",
         mgt::st(1, 4) + mgt::st(2, 4) + itp(1, 6, 0, 8) + mgt::sync(2, 6, {{4, 1}, {4, 2}}) +
             mgt::sync(3, 6, {{5, 7}}) + itp(4, 6, 8, 16),
         Pairs{{6 + 256 * 2, {5, 8}}}, Jobs{{6, 1}, {6, 4}}, Jobs{{4, 1}, {4, 2}, {5, 7}}, Jobs{}},
        {"a DMA sync holds until the ITP job it names ran; the sync pairs with the last ITP command",
         mgt::sync(1, 4, {{7, 3}}) + mgt::st(2, 4) + itp(0, 6, 0, 8) + itp(3, 7, 8, 16) + mgt::sync(4, 7, {{4, 2}}),
         Pairs{{7 + 256 * 4, {4, 3}}}, Jobs{{6, 0}, {7, 3}}, Jobs{{4, 2}}, Jobs{{7, 4}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        npu_instructor::VortexModel m = fixture;
        if (!k.cmds.empty()) {
            m = *mgt::model(fixture_head + k.cmds);
            m.set_io_meta(fixture.io_meta());
        }
        std::vector<uint8_t> ddr(1 << 16);
        const std::unique_ptr<SimPar> run = image_sim_par(m, ddr);
        SimPar &sp = *run;
        ASSERT_TRUE(sp.m_isp_proc);
        sp.run_serial();
        EXPECT_EQ(sp.m_itp_sync, k.pairs);
        EXPECT_EQ(sp.m_itp_wait_keys, k.itp_waits);

        // Kind 1 words name ITP jobs, kind 2 words NPU jobs, each by id + 1.
        auto words = [](uint32_t kind, const Jobs &jobs) {
            std::vector<uint64_t> w;
            for (const auto &j : jobs)
                w.push_back(make_sync_word(kind, static_cast<uint32_t>(j.second) + 1u, static_cast<uint32_t>(j.first)));
            return w;
        };
        EXPECT_EQ(sp.m_isp_proc->sync_mcode(), make_sync_mcode(words(1, k.itps), words(2, k.entries)));

        const mini_planner::result_t ref = mini_planner::plan(m, "");
        ASSERT_TRUE(ref.isp);
        EXPECT_FALSE(sp.m_isp_proc->isp_params_fbs().empty());
        EXPECT_EQ(sp.m_isp_proc->isp_params_fbs(), ref.isp->isp_params_fbs());
        // Only the syncs of units 0 to 4 become DMA jobs, as in the stand-in's run.
        EXPECT_EQ(sp.m_model_file_param.dma_cfg_num, ref.file_param.dma_cfg_num);
        EXPECT_FALSE(sp.m_mcode.empty());
    }
    // The DDR modes build their slices at construction: the run hands them
    // nothing more and the buffer is the stand-in's.
    for (const char *name : {"itp_mode1", "itp_mode2"}) {
        SCOPED_TRACE(name);
        const npu_instructor::VortexModel m = handshake_fixture(name);
        std::vector<uint8_t> ddr(1 << 16);
        const std::unique_ptr<SimPar> sp = image_sim_par(m, ddr);
        sp->run_serial();
        EXPECT_TRUE(sp->m_itp_sync.empty());
        EXPECT_EQ(sp->m_isp_proc->isp_params_fbs(), mini_planner::plan(m, "").isp->isp_params_fbs());
    }
}

TEST(SerialRun, FailingCommandsEndTheRunWithTheirText)
{
    const struct {
        std::string cmds;
        const char *text;
    } cases[] = {
        {"cmds { id: 1 eu_idx: 5 conv { } }",
         "[sim_par.cpp:# run_serial]\n\tCmd Error!! eu_idx can't bigger than 4, now cmd->eu_idx() = 5"},
        {"cmds { id: 1 eu_idx: 0 conv { } }",
         "[npu_conv_lib:# load_conv]\n\tassert(pb_fetch && \"conv need fetch info\") error in npu_conv_lib  load_conv() at "
         "line 827 "},
        {"cmds { id: 1 eu_idx: 6 itp { } }",
         "ITP command 1 needs the ITP/IFE handshake processor (the model sets no handshake mode)"},
        {"itp_hsk_mode: OCM_SYNC_RDONLY cmds { id: 1 eu_idx: 6 itp { } }",
         "ITP command 1 needs the ITP/IFE handshake processor (the vision path makes none)"},
        {"ife_hsk_mode: IFE_ONE_EU cmds { id: 1 eu_idx: 8 sync { sync_eus { eu_idx: 5 sync_id: 0 } } }",
         "sync on EU 8 needs the ITP/IFE handshake processor (the vision path makes none)"},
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
