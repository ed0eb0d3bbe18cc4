// The DMA emission loop: what each job kind appends, the recorded command
// ranges, the end-of-list interrupt and the statistics, idle and
// pre- and post-processing entries around the jobs.
#include "mcode_decoder.h"
#include "npu_backend/kz_npu.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/potato_cfg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Tarnwick;

namespace {

// Gives a record whose only non-zero field is its unit, so a test sets just the fields it is
// about: command type 0, no wait, update, done flags or skip.
std::unique_ptr<teng_job_cfg_t> zeroJob(uint32_t eu)
{
    auto j = std::make_unique<teng_job_cfg_t>();
    *j = teng_job_cfg_t{};
    j->eu_id = eu;
    return j;
}

// "write 0x092=1", "nop", "wait 3:0:3", ... for the entries of one unit.
std::vector<std::string> listing(const dma_dev_t &d)
{
    // The decoder takes each entry as its pair of command word and value, in queue order. Listing
    // lines therefore have the same indexes as the queue entries, which the range checks and the
    // skip lookup below depend on.
    std::vector<std::pair<uint32_t, uint32_t>> w;
    for (const cmd_entry_t &e : d.cmd_queue.entries)
        w.emplace_back(e.cmd_l, e.value);
    std::vector<std::string> out;
    for (const mcdec::entry &e : mcdec::decode_words(w)) {
        EXPECT_EQ(e.unit, d.eu_index) << e.index;
        char buf[64];
        switch (e.k) {
        case mcdec::kind::reg: std::snprintf(buf, sizeof buf, "w%03x=%x", e.reg, e.value); break;
        case mcdec::kind::update: std::snprintf(buf, sizeof buf, "update %u:%u", e.task, e.job); break;
        case mcdec::kind::wait: std::snprintf(buf, sizeof buf, "wait %u:%u:%u", e.wait_eu, e.task, e.job); break;
        // Kinds without a case of their own print their name alone, so a skip shows as "skip"; its
        // count and address have to be read from the decoded entry.
        default: std::snprintf(buf, sizeof buf, "%s", mcdec::kind_name(e.k)); break;
        }
        out.push_back(buf);
    }
    return out;
}

// The registers of a stream with no block enabled, then job end and fence.
std::vector<std::string> bareStream(bool teng)
{
    // The counts matter as well as the texts, because the tests derive command ranges from size().
    // Without the flag there are 6 + 9 + 3 = 18 entries; with it, 7 more make 25. The tests use
    // the longer form for unit 3 and the shorter one for unit 4.
    std::vector<std::string> s;
    for (int r = 0x152; r <= 0x157; ++r)
        s.push_back(string_format("w%03x=0", r));
    if (teng) {
        for (int r = 0x148; r <= 0x14c; ++r)
            s.push_back(string_format("w%03x=0", r));
        s.push_back("w14d=3d04");
        s.push_back("w14e=1e1014"); // depth 0: a = 16
    }
    for (int r = 0x025; r <= 0x02d; ++r)
        s.push_back(string_format("w%03x=0", r));
    s.push_back("w023=0");
    s.push_back("w008=1");
    s.push_back("fence");
    return s;
}

// Joins the parts in order. An empty part adds nothing, which is how an optional leading "nop"
// drops out of an expected list.
std::vector<std::string> cat(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(Emission, JobsWaitsDoneFlagsAndTheClosingSequence)
{
    // The two modes are opposites, so each run shows one optional piece present and the other
    // absent: pre-processing adds a leading nop, while post-processing drops the interrupt and
    // adds four nops at the very end.
    const struct {
        uint8_t pre, post;
    } modes[] = {{1, 0}, {0, 1}};
    for (const auto &m : modes) {
        SCOPED_TRACE(std::to_string(m.pre) + "/" + std::to_string(m.post));
        std::vector<teng_job_cfg_t> jobs(3);
        for (auto &j : jobs)
            j = *zeroJob(4);
        jobs[0].dma_cmd_type = 1;
        // With task 0 and job 1 this becomes "update 0:1", behind a nop. The done flags follow as
        // one register write, 0x0a001234: the low half holds 0x1234, and bits 25 and 27 are set.
        jobs[0].update_job_cfg = update_job_cfg_t{1, 0, 1, 4, 0};
        jobs[0].hw_dma_config.dma_dones_cfg = dma_dones_cfg_t{0x1234, 1, 0, 1};
        jobs[1].dma_cmd_type = 0;
        jobs[1].wait_job_cfg = wait_job_cfg_t{1, 1, 3, 0, 3, 0};
        jobs[2].dma_cmd_type = 0; // a wait job without wait_en
        KZ_NPU npu;
        model_file_param_t &fp = npu.model_param.file_param;
        fp.dma_cfg_num = 3;
        fp.runtime_var = 1;
        fp.cv_pre_process = m.pre;
        fp.cv_post_process = m.post;
        fp.last_eu_id = 4;
        npu_gen_teng_cmds(npu, jobs.data());

        // The emitter writes back into the job records: a wait job is marked only if its wait was
        // really emitted. Waiting on unit 3 does not mark unit 3 as used.
        EXPECT_EQ(jobs[1].wait_emitted, 1u);
        EXPECT_EQ(jobs[2].wait_emitted, 0u);
        EXPECT_EQ(npu.eu_used[4], 1u);
        EXPECT_EQ(npu.eu_used[3], 0u);
        EXPECT_EQ(npu.intr_count, m.post ? 0u : 1u);
        std::vector<std::string> want = cat({m.pre ? std::vector<std::string>{"nop"} : std::vector<std::string>{},
                                             {"w092=1"},
                                             bareStream(false),
                                             {"nop", "update 0:1", "w044=a001234"},
                                             {"nop", "wait 3:0:3"}});
        // Ranges are half-open entry indexes. With pre-processing, job 0 covers 2 to 20, the 18
        // stream entries without its update and done flags. Those three entries put the wait at
        // 23, so job 1 covers 23 to 25, its nop included, and job 2, which emits nothing, gets the
        // empty range 25 to 25.
        const uint32_t first = m.pre ? 2 : 1;
        const uint32_t stream_end = first + static_cast<uint32_t>(bareStream(false).size());
        const uint32_t wait_at = stream_end + 3;
        if (!m.post)
            want.insert(want.end(), {"nop", "interrupt"});
        want.push_back("w092=0");
        // Padding places the closing write at an index of the form 4n + 3, so the list up to it is
        // a multiple of four. In the first mode 28 entries grow to 31 and the write makes 32; in
        // the second 25 grow to 27, then 28, and the four trailing nops give 32.
        while (want.size() % 4 != 3)
            want.push_back("nop");
        want.push_back("w1ff=af00af");
        if (m.post)
            want.insert(want.end(), {"nop", "nop", "nop", "nop"});
        EXPECT_EQ(listing(npu.dma_dev[1]), want);
        const cmd_positions_t expect{{0, {first, stream_end}}, {1, {wait_at, wait_at + 2}}, {2, {wait_at + 2, wait_at + 2}}};
        EXPECT_EQ(npu.cmd_positions[4], expect);
        EXPECT_TRUE(npu.cmd_positions[3].empty());

        // A second pass over the same jobs leaves the recorded ranges alone.
        npu_gen_teng_cmds(npu, jobs.data());
        EXPECT_EQ(npu.cmd_positions[4], expect);
    }
}

TEST(Emission, TwoUnitsOpenSkipsAndNoRangesWithoutRuntimeVariables)
{
    std::vector<teng_job_cfg_t> jobs(2);
    jobs[0] = *zeroJob(3);
    jobs[0].dma_cmd_type = 1;
    // Nothing later on unit 3 ends this skip, so the emitter must patch the entry's count when it
    // closes the list.
    jobs[0].skip_cfg = skip_cfg_t{1, 0x100, 0, 5};
    jobs[1] = *zeroJob(4);
    jobs[1].dma_cmd_type = 1;
    jobs[1].update_job_cfg = update_job_cfg_t{1, 1, 2, 4, 0};
    KZ_NPU npu;
    npu.model_param.file_param.dma_cfg_num = 2;
    npu.model_param.file_param.last_eu_id = 3;
    npu_gen_teng_cmds(npu, jobs.data());
    // Unit 3: the skip region stays open to the end of the list and is closed
    // there, over the stream and the interrupt (before the statistics go off).
    const std::vector<std::string> l3 = listing(npu.dma_dev[0]);
    ASSERT_GE(l3.size(), 3u);
    EXPECT_EQ(l3[1], "skip");
    const cmd_entry_t skip = npu.dma_dev[0].cmd_queue.entries[1];
    std::vector<std::pair<uint32_t, uint32_t>> w{{skip.cmd_l, skip.value}};
    // The count leaves out the skip entry itself: 25 stream entries plus the nop and the interrupt
    // make 27. The interrupt is in this list because last_eu_id is 3.
    const size_t covered = bareStream(true).size() + 2;
    EXPECT_EQ(mcdec::decode_words(w)[0].skip_count, covered);
    EXPECT_EQ(mcdec::decode_words(w)[0].skip_addr, 0x100u);
    // Unit 4: a job update across the task change.
    const std::vector<std::string> l4 = listing(npu.dma_dev[1]);
    // Moving from task 0 to task 1 takes two updates: task 0 is first taken to job 65535, the
    // largest 16-bit number, and only then does "update 1:2" set the new task and job.
    const std::vector<std::string> head = cat({{"w092=1"}, bareStream(false), {"nop", "update 0:65535", "nop", "update 1:2"}});
    EXPECT_EQ(std::vector<std::string>(l4.begin(), l4.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    EXPECT_EQ(npu.intr_count, 1u);
    // runtime_var is still 0 here, and that alone keeps the ranges from being recorded.
    for (const auto &m : npu.cmd_positions)
        EXPECT_TRUE(m.empty());
}

TEST(Emission, JobOnAUnitOfAnotherKindIsRefused)
{
    // Unit 2 takes no DMA job and unit 3 no convolution job. The final loop shows that both
    // refusals come before any unit is marked as used.
    auto j = zeroJob(2);
    KZ_NPU npu;
    npu.model_param.file_param.dma_cfg_num = 1;
    EXPECT_THROW(npu_gen_teng_cmds(npu, j.get()), npu_instructor::InvalidParamsError);
    potato_cfg_t conv{};
    conv.eu_id = 3;
    npu.model_param.file_param.potato_cfg_num = 1;
    EXPECT_THROW(npu_gen_potato_cmds(npu, &conv), npu_instructor::InvalidParamsError);
    for (const uint8_t used : npu.eu_used)
        EXPECT_EQ(used, 0u);
}
