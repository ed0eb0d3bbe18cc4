// The stand-in planner's serial order: units in turn, syncs holding their
// unit, split syncs, the last command's fields and the refusals.
#include "mini_planner.h"
#include "npu_backend/npu_errors.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A text that does not parse is reported with ADD_FAILURE, since FAIL cannot return from a
// function that has a result. The test then goes on with whatever c holds.
npu_instructor::Cmds cmdsOf(const std::string &text)
{
    npu_instructor::Cmds c;
    if (!google::protobuf::TextFormat::ParseFromString(text, &c))
        ADD_FAILURE() << "bad command list: " << text;
    return c;
}

// "eu:id" for a command, "eu:id>w@s" for a wait on unit w for command s.
std::string orderText(const std::vector<mini_planner::job_t> &jobs)
{
    std::string s;
    for (const auto &j : jobs) {
        s += (s.empty() ? "" : " ") + std::to_string(j.eu) + ":" + std::to_string(j.id);
        // A negative sync_eu marks a command job. Unit 0 is a unit that can be waited for, so the
        // check has to be >= 0 and not > 0.
        if (j.sync_eu >= 0)
            s += ">" + std::to_string(j.sync_eu) + "@" + std::to_string(j.sync_id);
    }
    return s;
}

} // namespace

TEST(Planner, SerialOrderAndTheLastCommand)
{
    // A command with a sync shows up only as wait jobs, one per sync entry. The last_ fields
    // describe the last job that is not a wait: in the two-entry row that is 4:1, so unit 4 and
    // job 2 are expected although two waits of unit 3 follow.
    const struct {
        const char *name, *cmds, *order;
        // Job numbers start at 1 and a task holds 65535 of them. Id 3 gives task 0, job 4; id
        // 65535 gives task 65535 / 65535 = 1 and job 65535 % 65535 + 1 = 1.
        int last_eu, last_task, last_job;
    } rows[] = {
        {"two units without syncs",
         "cmds { id: 0 eu_idx: 3 } cmds { id: 1 eu_idx: 4 } cmds { id: 2 eu_idx: 3 } cmds { id: 3 eu_idx: 4 }",
         "3:0 4:1 3:2 4:3", 4, 0, 4},
        {"a sync holds its unit while the other goes on",
         "cmds { id: 1 eu_idx: 4 } cmds { id: 2 eu_idx: 4 }"
         " cmds { id: 3 eu_idx: 3 sync { sync_eus { eu_idx: 4 sync_id: 2 } } } cmds { id: 4 eu_idx: 3 }",
         "4:1 4:2 3:3>4@2 3:4", 3, 0, 5},
        {"a two-entry sync gives two wait jobs (unit 6 is not waited for)",
         "cmds { id: 1 eu_idx: 4 }"
         " cmds { id: 2 eu_idx: 3 sync { sync_eus { eu_idx: 4 sync_id: 1 } sync_eus { eu_idx: 6 sync_id: 50 } } }",
         "4:1 3:2>4@1 3:2>6@50", 4, 0, 2},
        {"the last command run is not the last in the list",
         "cmds { id: 1 eu_idx: 3 } cmds { id: 2 eu_idx: 3 } cmds { id: 3 eu_idx: 4 }", "3:1 4:3 3:2", 3, 0, 3},
        {"job numbers past 65535", "cmds { id: 65535 eu_idx: 4 }", "4:65535", 4, 1, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const mini_planner::result_t res = mini_planner::plan(cmdsOf(r.cmds));
        EXPECT_EQ(orderText(res.order), r.order);
        EXPECT_EQ(res.file_param.last_eu_id, r.last_eu);
        EXPECT_EQ(res.file_param.last_eu_task_id, r.last_task);
        EXPECT_EQ(res.file_param.last_eu_job_id, r.last_job);
        // Waits count as jobs too: the two-entry row has two commands but three jobs.
        EXPECT_EQ(res.file_param.dma_cfg_num, res.order.size());
        EXPECT_EQ(res.dma_jobs.size(), res.order.size());
        EXPECT_EQ(res.file_param.model_ddr_base, 0x40000000u);
        for (size_t i = 0; i < res.order.size(); ++i) {
            EXPECT_EQ(res.dma_jobs[i].eu_id, static_cast<uint32_t>(res.order[i].eu));
            // Type 0 is a wait and type 1 a command; the awaited unit is compared for waits only.
            EXPECT_EQ(res.dma_jobs[i].dma_cmd_type, res.order[i].sync_eu >= 0 ? 0u : 1u);
            if (res.order[i].sync_eu >= 0) {
                EXPECT_EQ(res.dma_jobs[i].wait_job_cfg.wait_eu_id, static_cast<uint32_t>(res.order[i].sync_eu));
            }
        }
    }
}

TEST(Planner, Refusals)
{
    // In the second row unit 3 waits for command 2 and unit 4 for command 1, so neither can start.
    // The text field needs to be only a part of the message.
    const struct {
        const char *name, *cmds, *text;
    } rows[] = {
        {"job id past the register limit", "cmds { id: 262140 eu_idx: 4 }", "greater than HW JOB_ID register limit"},
        {"every unit waits",
         "cmds { id: 1 eu_idx: 3 sync { sync_eus { eu_idx: 4 sync_id: 2 } } }"
         " cmds { id: 2 eu_idx: 4 sync { sync_eus { eu_idx: 3 sync_id: 1 } } }",
         "every remaining unit waits"},
        {"a sync on command 0, which never counts as run",
         "cmds { id: 0 eu_idx: 4 } cmds { id: 1 eu_idx: 3 sync { sync_eus { eu_idx: 4 sync_id: 0 } } }",
         "every remaining unit waits"},
        {"a unit outside the NPU's five", "cmds { id: 1 eu_idx: 5 }", "EU 5 is not one of the NPU's units 0 to 4"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Only InvalidParamsError counts as a refusal. Another exception type leaves the loop and
        // fails the test without running the later rows.
        try {
            mini_planner::plan(cmdsOf(r.cmds));
            ADD_FAILURE() << "not refused";
        } catch (const npu_instructor::InvalidParamsError &e) {
            EXPECT_NE(std::string(e.what()).find(r.text), std::string::npos) << e.what();
        }
    }
    // 262140 is 4 * 65535, so 262139 is the last id that fits tasks 0 to 3.
    EXPECT_NO_THROW(mini_planner::plan(cmdsOf("cmds { id: 262139 eu_idx: 4 }")));
}
