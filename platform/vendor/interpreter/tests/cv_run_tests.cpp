// Vision tasks through KZ_NPU_CV_run: the task checks, the attached models,
// the records, scripted results, one run at a time, the unit scheduling
// with syncs and hazards, and bad models.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "cv_test_util.h"
#include "dot_neu_generated.h"
#include "io_meta_generated.h"

namespace {

using namespace cvt;

// Results come back as int32_t, so the error codes are cast once here and compare with them as the
// same signed type.
constexpr int32_t kIllegal = static_cast<int32_t>(KZ_NPU_ERR_ILLEGAL_PARAM);
constexpr int32_t kBadModel = static_cast<int32_t>(KZ_NPU_ERR_BAD_MODEL);
constexpr int32_t kBadAddr = static_cast<int32_t>(KZ_NPU_ERR_BAD_ADDR);
constexpr int32_t kNotInit = static_cast<int32_t>(KZ_NPU_ERR_NOT_INIT);

// A model that loads `n` bytes of DDR at `from` to OCM `at` on DMA unit `eu`
// and stores them back to DDR `to`.
Model roundTrip(int eu, uint64_t from, uint64_t to, uint32_t at, int32_t n) {
    // Both commands sit on one unit and so run in the order they were added, which is why the
    // store needs no sync on the load. Each access is a single row: with one repetition the pitch
    // adds n * (1 - 1) = 0, so the address size is just n.
    Model m;
    box(m.add(eu)->mutable_ld()->mutable_from_ddr(), from, n, 1, n);
    box(m.m.mutable_cmds()->mutable_cmds(0)->mutable_ld()->mutable_to_ocm(), at, n, 1, n);
    ni::Cmd *st = m.add(eu);
    box(st->mutable_st()->mutable_from_ocm(), at, n, 1, n);
    box(st->mutable_st()->mutable_to_ddr(), to, n, 1, n);
    return m;
}

// Machine code with its model attached, and a task over it.
struct Attached {
    // Each unit gets its own 16 bytes of the 64-byte code block: units {3, 4} would take bytes 0
    // to 15 and 16 to 31. The block holds four such ranges, so a fifth unit would point past its
    // end.
    Attached(const Model &m, std::vector<uint32_t> units) : code(64, 0x5A) {
        for (size_t i = 0; i < units.size(); ++i)
            entries.push_back({units[i], reinterpret_cast<uintptr_t>(code.data()) + 16 * i, 16});
        // Taken only after the last push_back, since growing the vector may move its storage. A
        // copied Attached would still point at the entries of its source, so tests that edit a
        // task copy the entries too and set this pointer again.
        task.entries = entries.data();
        task.count = static_cast<uint32_t>(entries.size());
        model = m.bytes();
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor. A failed attachment is reported but the object still
        // exists.
        EXPECT_EQ(KZ_NPU_CV_AttachModel(code.data(), static_cast<uint32_t>(code.size()), model.data(),
                                        static_cast<uint32_t>(model.size())),
                  0);
    }
    int32_t run() { return KZ_NPU_CV_run(&task); }
    Bytes code;
    Bytes model;
    std::vector<KZ_NPU_CV_EU_TASK_T> entries;
    KZ_NPU_CV_TASK_T task{};
};

class CvRunTest : public CvTest {};

// Each case starts from a task that would be accepted and makes one change to it. The first two
// rows run it unchanged in hard modes 0 and 3, so a refusal further down comes from the edit and
// not from the base task. The expected code also tells the stages apart: kIllegal for a malformed
// task, kBadModel for a well-formed one that does not match what is attached.
TEST_F(CvRunTest, TaskChecksRefuseBadRecords) {
    Buf a(64), b(64);
    struct Case {
        const char *name;
        uint32_t hardMode;
        std::function<void(KZ_NPU_CV_TASK_T &, std::vector<KZ_NPU_CV_EU_TASK_T> &)> edit;
        int32_t want;
    };
    const Case cases[] = {
        {"accepted", 0, [](auto &, auto &) {}, 0},
        {"accepted in the first partition", 3, [](auto &, auto &) {}, 0},
        {"no entries", 0, [](auto &t, auto &) { t.entries = nullptr; }, kIllegal},
        {"count 0", 0, [](auto &t, auto &) { t.count = 0; }, kIllegal},
        {"count 6", 0, [](auto &t, auto &) { t.count = 6; }, kIllegal},
        {"unit 5", 0, [](auto &, auto &e) { e[0].eu_idx = 5; }, kIllegal},
        {"size 0", 0, [](auto &, auto &e) { e[0].mcode_size = 0; }, kIllegal},
        {"size not a multiple of 8", 0, [](auto &, auto &e) { e[0].mcode_size = 12; }, kIllegal},
        {"null address", 0, [](auto &, auto &e) { e[0].mcode_addr = 0; }, kIllegal},
        {"units not increasing", 0,
         [](auto &t, auto &e) {
             // Copying the first entry gives units 3 and 3, so equal neighbours are refused as
             // well as falling ones. The push may move the vector, so the task's pointer has to be
             // set again after it.
             e.push_back(e[0]);
             t.entries = e.data();
             t.count = 2;
         },
         kIllegal},
        {"units of both partitions", 3,
         [](auto &t, auto &e) {
             // Units 3 and 4 do increase, so the order rule is met; what refuses the pair is hard
             // mode 3, where the two units belong to different partitions.
             e.push_back(e[0]);
             e[1].eu_idx = 4;
             t.entries = e.data();
             t.count = 2;
         },
         kIllegal},
        {"a unit the model has no commands for", 0,
         [](auto &t, auto &e) {
             // The same pair, 3 and 4, passes the task checks in hard mode 0. It fails later,
             // against the model, whose two commands are both on unit 3, hence kBadModel and not
             // kIllegal.
             e.push_back(e[0]);
             e[1].eu_idx = 4;
             t.entries = e.data();
             t.count = 2;
         },
         kBadModel},
        {"the model's unit missing from the task", 0, [](auto &, auto &e) { e[0].eu_idx = 4; },
         kBadModel},
        {"code outside the attached block", 0, [](auto &, auto &e) { e[0].mcode_addr += 64; },
         kBadModel},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case chooses its own hard mode, so the NPU returns to its uninitialised state
        // before init is called again.
        KZ_NPU_HOST_Reset();
        init(c.hardMode);
        Attached at(roundTrip(3, a.ddr(), b.ddr(), 0, 16), {3});
        std::vector<KZ_NPU_CV_EU_TASK_T> entries = at.entries;
        KZ_NPU_CV_TASK_T task = at.task;
        // The copied task still points at the entries inside `at`. Without this line an edit of
        // e[0] would change a vector that the run never reads.
        task.entries = entries.data();
        c.edit(task, entries);
        EXPECT_EQ(KZ_NPU_CV_run(&task), c.want);
    }
    EXPECT_EQ(KZ_NPU_CV_run(nullptr), kIllegal);
    // Attaching a model works without initialisation, as the constructor expects 0 here too; only
    // the run is refused.
    KZ_NPU_HOST_Reset();
    Attached at(roundTrip(3, a.ddr(), b.ddr(), 0, 16), {3});
    EXPECT_EQ(at.run(), kNotInit);
}

TEST_F(CvRunTest, AcceptedTaskIsRecordedApartFromModelTasks) {
    init(0);
    Buf a(64), b(64);
    Bytes in = pattern(32);
    std::memcpy(a.data, in.data(), 32);
    // Three different offsets, 0 in the source, 64 in OCM and 16 in the destination, so that
    // ignoring or swapping any of them shows up in the byte checks below.
    Attached at(roundTrip(3, a.ddr(), b.ddr(16), 64, 32), {3});
    ASSERT_EQ(at.run(), 0);
    EXPECT_EQ(Bytes(b.data + 16, b.data + 48), in);
    EXPECT_EQ(ocm(64, 32), in);

    ASSERT_EQ(KZ_NPU_HOST_CvTaskCount(), 1u);
    KZ_NPU_HOST_CV_TASK_T r;
    ASSERT_EQ(KZ_NPU_HOST_GetCvTask(0, &r), 0);
    EXPECT_EQ(r.nResult, 0);
    ASSERT_EQ(r.nEntries, 1u);
    EXPECT_EQ(r.pEntries[0].eu_idx, 3u);
    EXPECT_EQ(r.pEntries[0].mcode_addr, at.entries[0].mcode_addr);
    EXPECT_EQ(r.pEntries[0].mcode_size, 16u);
    // The record identifies the calling thread by the standard hash of its id, so the test has to
    // compute the same hash on the thread that made the run.
    EXPECT_EQ(r.nThread, std::hash<std::thread::id>()(std::this_thread::get_id()));
    EXPECT_NE(r.nCodeHash, 0u);
    ASSERT_EQ(r.nModelLen, at.model.size());
    EXPECT_EQ(0, std::memcmp(r.pModel, at.model.data(), r.nModelLen));
    EXPECT_EQ(r.nCommands, 2u);
    EXPECT_EQ(r.nHazards, 0u);
    // Vision runs and model tasks are counted apart: the run raised the vision count to 1 and left
    // this one at 0.
    EXPECT_EQ(KZ_NPU_HOST_TaskCount(), 0u);
    EXPECT_EQ(KZ_NPU_HOST_CallCount(KZ_NPU_HOST_OP_CV_RUN), 1u);

    KZ_NPU_WORK_CYCLE_T cyc{};
    ASSERT_EQ(KZ_NPU_Get_Work_Cycle(&cyc), 0);
    // Each command costs 16 cycles plus one for every 16 bytes moved, counting both directions: 32
    // in and 32 out make 64, so 16 + 4 = 20, and the load and the store together take 40.
    EXPECT_EQ(cyc.nEuCycles[3], 2u * (16 + 64 / 16)); // two commands of 32 bytes in, 32 out
    EXPECT_EQ(cyc.nTotalCycle, cyc.nEuCycles[3]);

    KZ_NPU_HOST_ClearCvTasks();
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

// A dot-neu of one input and one output of 4 bytes.
Bytes plainDotNeu() {
    namespace dn = tarnwick::dot_neu;
    namespace iom = vortex_iometa;
    // The layer description is a flatbuffer of its own, finished in a separate builder and then
    // carried as plain bytes in the outer model's model_extra. It must be finished before its
    // bytes are copied. Shape {1, 4} at 8 bits gives the 4 bytes that the caller's buffers hold.
    iom::KZ590ATensorMetaT meta;
    for (int i = 0; i < 2; ++i) {
        auto l = std::make_unique<iom::KZ590ALayerMetaT>();
        l->name = i ? "out" : "in";
        l->io_type = i ? iom::KZ590ALayerType_OUTPUT : iom::KZ590ALayerType_INPUT;
        l->shape = {1, 4};
        l->bit = 8;
        meta.layer_metas.push_back(std::move(l));
    }
    flatbuffers::FlatBufferBuilder mb;
    mb.Finish(iom::KZ590ATensorMeta::Pack(mb, &meta));
    dn::DotNeuT m;
    m.model_extra.assign(mb.GetBufferPointer(), mb.GetBufferPointer() + mb.GetSize());
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(dn::DotNeu::Pack(fbb, &m));
    return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

// Two kinds of scripted result are set up together to show that they do not mix: one queued for
// model tasks, the other tied to a vision run by its call index.
TEST_F(CvRunTest, ScriptedFailureExecutesNothingAndLeavesModelTaskResults) {
    init(0);
    Buf a(64, 0x11), b(64, 0);
    Attached at(roundTrip(3, a.ddr(), b.ddr(), 0, 16), {3});
    KZ_NPU_HOST_PushTaskResult(static_cast<int32_t>(KZ_NPU_ERR_TASK_SOFT));
    // The index counts from 0, so 1 means the second run. The first still executes and leaves 0x11
    // in OCM and in b.
    KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_CV_RUN, 1, 0x12345);
    ASSERT_EQ(at.run(), 0);
    // Changing the source between the runs makes execution visible: had the failing run moved
    // anything, OCM and b would hold 0x22 instead of 0x11.
    std::memset(a.data, 0x22, 64);
    EXPECT_EQ(at.run(), 0x12345);
    EXPECT_EQ(b.data[0], 0x11); // the failing run stored nothing
    EXPECT_EQ(ocm(0, 1)[0], 0x11);
    // The scripted failure still counts as a call and still gets a record, with its result and
    // with no commands executed.
    EXPECT_EQ(KZ_NPU_HOST_CallCount(KZ_NPU_HOST_OP_CV_RUN), 2u);
    KZ_NPU_HOST_CV_TASK_T r;
    ASSERT_EQ(KZ_NPU_HOST_GetCvTask(1, &r), 0);
    EXPECT_EQ(r.nResult, 0x12345);
    EXPECT_EQ(r.nCommands, 0u);

    // The pushed result goes to the next model task.
    Bytes dn = plainDotNeu();
    uint32_t h = 0;
    ASSERT_EQ(KZ_NPU_Create_handle_v3(&h, nullptr, 0, dn.data(), static_cast<uint32_t>(dn.size()),
                                      nullptr, nullptr),
              0);
    Buf in(4), out(4);
    KZ_NPU_BUF_T bufs[2] = {{in.phys, 4, 0}, {out.phys, 4, 0}};
    KZ_NPU_TASK_T t{bufs, 2};
    EXPECT_EQ(KZ_NPU_Run_task_with_cv(h, &t, nullptr), static_cast<int32_t>(KZ_NPU_ERR_TASK_SOFT));
}

TEST_F(CvRunTest, RunsFromTwoThreadsNeverOverlap) {
    // Hard mode 0 matters here: offset 0 is then the same OCM byte for both units. In mode 3 the
    // second partition starts at 0x200000, and the tasks would share nothing.
    init(0);
    // Both tasks pass their bytes through the same OCM bytes: an overlap
    // would mix them.
    constexpr int kRounds = 25;
    Buf a(256), b(256), c(256), d(256);
    Bytes pa = pattern(256, 1), pc = pattern(256, 2);
    std::memcpy(a.data, pa.data(), 256);
    std::memcpy(c.data, pc.data(), 256);
    Attached t1(roundTrip(3, a.ddr(), b.ddr(), 0, 256), {3});
    Attached t2(roundTrip(4, c.ddr(), d.ddr(), 0, 256), {4});
    // One counter for each thread, read only after the join, so neither needs to be atomic.
    int bad1 = 0, bad2 = 0;
    std::thread th([&] {
        for (int i = 0; i < kRounds; ++i)
            bad1 += t1.run() != 0 || b.bytes() != pa;
    });
    for (int i = 0; i < kRounds; ++i)
        bad2 += t2.run() != 0 || d.bytes() != pc;
    th.join();
    EXPECT_EQ(bad1, 0);
    EXPECT_EQ(bad2, 0);
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 2u * kRounds);
    // Timing decides whether calls from the two threads meet, so both 1 and 2 are accepted. The
    // byte comparisons in the loops are what show that the transfers did not mix.
    EXPECT_GE(KZ_NPU_HOST_CvMaxOverlap(), 1u);
    EXPECT_LE(KZ_NPU_HOST_CvMaxOverlap(), 2u);
}

// The records a process keeps are the newest: the recorder runs the rear
// camera's colour conversion 25 times a second for hours.
TEST_F(CvRunTest, RecordsKeepTheNewestRuns) {
    init(0);
    Buf a(64), b(64);
    Attached t(roundTrip(3, a.ddr(), b.ddr(), 0, 32), {3});
    constexpr uint32_t kRuns = 1024 + 2;
    for (uint32_t i = 0; i < kRuns; ++i) {
        // A new first byte for each run ties the destination to the latest one: the last i is
        // 1025, which wraps to 1, while the run before it leaves 0.
        a.data[0] = static_cast<uint8_t>(i);
        ASSERT_EQ(t.run(), 0);
    }
    // The two runs beyond 1024 do not raise the count, so the highest valid index stays 1023 and
    // refers to the last run.
    ASSERT_EQ(KZ_NPU_HOST_CvTaskCount(), 1024u);
    KZ_NPU_HOST_CV_TASK_T r;
    ASSERT_EQ(KZ_NPU_HOST_GetCvTask(1023, &r), 0);
    EXPECT_EQ(r.nResult, 0);
    EXPECT_EQ(r.nCommands, 2u);
    EXPECT_EQ(b.data[0], static_cast<uint8_t>(kRuns - 1));
}

// A run finds its model through the address range of the code and also needs the code bytes to be
// those that were attached. The test breaks each condition in turn and attaches again in between,
// so that every refusal starts from a working state.
TEST_F(CvRunTest, WithdrawnOrChangedCodeIsRefused) {
    init(0);
    Buf a(64), b(64);
    Attached at(roundTrip(3, a.ddr(), b.ddr(), 0, 16), {3});
    ASSERT_EQ(at.run(), 0);
    // Byte 3 lies inside the entry's 16 bytes, so one flipped bit there is enough for a refusal,
    // which is recorded like any other result.
    at.code[3] ^= 1;
    EXPECT_EQ(at.run(), kBadModel);
    KZ_NPU_HOST_CV_TASK_T r;
    ASSERT_EQ(KZ_NPU_HOST_GetCvTask(1, &r), 0);
    EXPECT_EQ(r.nResult, kBadModel);
    // Attaching again takes the new code; an overlapping attachment
    // replaces it; a null model withdraws it.
    ASSERT_EQ(KZ_NPU_CV_AttachModel(at.code.data(), 64, at.model.data(),
                                    static_cast<uint32_t>(at.model.size())),
              0);
    EXPECT_EQ(at.run(), 0);
    Bytes other = roundTrip(3, a.ddr(), b.ddr(), 0, 16).bytes();
    // Bytes 8 to 15 overlap the attachment of bytes 0 to 63 and replace all of it, not just the
    // shared part. The entry needs bytes 0 to 15, half of which now belong to no attachment.
    ASSERT_EQ(KZ_NPU_CV_AttachModel(at.code.data() + 8, 8, other.data(), static_cast<uint32_t>(other.size())), 0);
    EXPECT_EQ(at.run(), kBadModel); // the entry's range is no longer inside one attachment
    ASSERT_EQ(KZ_NPU_CV_AttachModel(at.code.data(), 64, at.model.data(),
                                    static_cast<uint32_t>(at.model.size())),
              0);
    EXPECT_EQ(at.run(), 0);
    ASSERT_EQ(KZ_NPU_CV_AttachModel(at.code.data(), 64, nullptr, 0), 0);
    EXPECT_EQ(at.run(), kBadModel);

    // Only the latest 256 attachments are kept.
    Bytes blocks(257 * 16, 3);
    for (int i = 0; i < 257; ++i)
        ASSERT_EQ(KZ_NPU_CV_AttachModel(blocks.data() + 16 * i, 16, at.model.data(),
                                        static_cast<uint32_t>(at.model.size())),
                  0);
    // All 257 blocks hold the same bytes and the same model, so only the address tells them apart.
    // Block 0 was pushed out by the last attachment; block 256, at offset 4096, is the newest.
    KZ_NPU_CV_EU_TASK_T first{3, reinterpret_cast<uintptr_t>(blocks.data()), 16};
    KZ_NPU_CV_EU_TASK_T last{3, reinterpret_cast<uintptr_t>(blocks.data() + 16 * 256), 16};
    KZ_NPU_CV_TASK_T oldest{&first, 1}, newest{&last, 1};
    EXPECT_EQ(KZ_NPU_CV_run(&oldest), kBadModel);
    EXPECT_EQ(KZ_NPU_CV_run(&newest), 0);

    // A null address or a size of 0 is an illegal parameter, while bytes that do not parse as a
    // model are a bad model.
    EXPECT_EQ(KZ_NPU_CV_AttachModel(nullptr, 32, other.data(), static_cast<uint32_t>(other.size())), kIllegal);
    EXPECT_EQ(KZ_NPU_CV_AttachModel(at.code.data(), 0, other.data(), static_cast<uint32_t>(other.size())), kIllegal);
    const uint8_t junk[] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(KZ_NPU_CV_AttachModel(at.code.data(), 32, junk, sizeof junk), kBadModel);
}

// Unit 3 loads A into OCM as its second job; unit 4 stores that OCM to B,
// with or without waiting for the load.
Model producerConsumer(const Buf &a, const Buf &b, bool withSync) {
    // The extra load to 0x1000 only keeps unit 3 busy, so that the load that matters is its second
    // job, with id 2. Without a sync, unit 4 then reaches its store first and reads OCM before it
    // is filled.
    Model m;
    ni::Cmd *first = m.add(3);
    box(first->mutable_ld()->mutable_from_ddr(), a.ddr(), 16, 1, 16);
    box(first->mutable_ld()->mutable_to_ocm(), 0x1000, 16, 1, 16);
    ni::Cmd *ld = m.add(3);
    box(ld->mutable_ld()->mutable_from_ddr(), a.ddr(), 64, 1, 64);
    box(ld->mutable_ld()->mutable_to_ocm(), 0, 64, 1, 64);
    if (withSync)
        m.sync(4, ld);
    ni::Cmd *st = m.add(4);
    box(st->mutable_st()->mutable_from_ocm(), 0, 64, 1, 64);
    box(st->mutable_st()->mutable_to_ddr(), b.ddr(), 64, 1, 64);
    return m;
}

TEST_F(CvRunTest, SyncOrdersUnitsAndUnsyncedAccessesAreHazards) {
    Buf a(64), b(64);
    Bytes in = pattern(64);
    std::memcpy(a.data, in.data(), 64);
    KZ_NPU_HOST_CV_STATS_T st{};
    ASSERT_EQ(execute(producerConsumer(a, b, true), 0, 0, &st), 0);
    EXPECT_EQ(b.bytes(), in);
    EXPECT_EQ(st.nHazards, 0u);
    EXPECT_EQ(st.nCommands, 4u);

    // The reset also clears the OCM. Otherwise the pattern from the synced run would still be at
    // offset 0, and the early store would copy the right bytes by accident.
    KZ_NPU_HOST_Reset();
    std::memset(b.data, 0, 64);
    ASSERT_EQ(execute(producerConsumer(a, b, false), 0, 0, &st), 0);
    EXPECT_EQ(b.bytes(), Bytes(64, 0)); // the store ran before the load
    EXPECT_EQ(st.nHazards, 1u);
    // By default a hazard is only counted and the run returns 0. In strict mode the same model
    // fails, so the setting is turned off again before the next part.
    KZ_NPU_HOST_SetStrictHazards(1);
    EXPECT_EQ(execute(producerConsumer(a, b, false)), kBadModel);
    KZ_NPU_HOST_SetStrictHazards(0);

    // What a unit knows passes on through syncs: unit 4 waits for unit 3's
    // sync on unit 4's own store... here unit 3 stores after waiting for
    // unit 4, which waited for unit 3's load: no hazard.
    Model chain;
    // The data goes from a to OCM 0 on unit 3, on to 0x100 on unit 4, and back to unit 3 for the
    // store to b. Each change of unit has its own sync: unit 4 waits for command 1 of unit 3, then
    // unit 3 waits for command 2 of unit 4.
    ni::Cmd *ld = chain.add(3);
    box(ld->mutable_ld()->mutable_from_ddr(), a.ddr(), 64, 1, 64);
    box(ld->mutable_ld()->mutable_to_ocm(), 0, 64, 1, 64);
    chain.sync(4, ld);
    ni::Cmd *mv = chain.add(4);
    box(mv->mutable_mv()->mutable_from_ocm(), 0, 64, 1, 64);
    box(mv->mutable_mv()->mutable_to_ocm(), 0x100, 64, 1, 64);
    chain.sync(3, mv);
    ni::Cmd *st2 = chain.add(3);
    box(st2->mutable_st()->mutable_from_ocm(), 0x100, 64, 1, 64);
    box(st2->mutable_st()->mutable_to_ddr(), b.ddr(), 64, 1, 64);
    std::memset(b.data, 0, 64);
    ASSERT_EQ(execute(chain, 0, 0, &st), 0);
    EXPECT_EQ(b.bytes(), in);
    EXPECT_EQ(st.nHazards, 0u);
}

TEST_F(CvRunTest, DeadlockedSyncsFail) {
    Model m;
    ni::Cmd *x = m.add(3);
    ni::Cmd *y = m.add(4);
    // The ids are written by hand because Model::sync can only wait for a command that already
    // exists, and a cycle needs one that comes later. Command 1 of unit 3 waits for command 1 of
    // unit 4 and the reverse, so neither can start.
    x->mutable_sync()->add_sync_eus()->set_eu_idx(4);
    x->mutable_sync()->mutable_sync_eus(0)->set_sync_id(1);
    y->mutable_sync()->add_sync_eus()->set_eu_idx(3);
    y->mutable_sync()->mutable_sync_eus(0)->set_sync_id(1);
    EXPECT_EQ(execute(m), kBadModel);
    // A sync on a unit without commands never becomes ready either.
    Model lone;
    lone.add(3)->mutable_sync()->add_sync_eus()->set_eu_idx(0);
    EXPECT_EQ(execute(lone), kBadModel);
}

TEST_F(CvRunTest, OcmAccessesStayInThePartitionWindow) {
    Buf a(64);
    Bytes in = pattern(32);
    std::memcpy(a.data, in.data(), 32);
    struct Case {
        uint32_t hardMode, partition, at;
        int32_t want;
        uint32_t absolute;
    };
    // Each window is tried with the last 32-byte access that fits and with one 16 bytes further
    // on. In mode 0, 0x4FFFE0 + 0x20 ends exactly at 0x500000. In mode 3 the first partition ends
    // at 0x200000; the second is 0x300000 long and starts there, so its offset 0x2FFFE0 is
    // absolute 0x4FFFE0.
    const Case cases[] = {
        {0, 0, 0x4FFFE0, 0, 0x4FFFE0},  {0, 0, 0x4FFFF0, kBadAddr, 0},
        {3, 0, 0x1FFFE0, 0, 0x1FFFE0},  {3, 0, 0x1FFFF0, kBadAddr, 0},
        {3, 1, 0x2FFFE0, 0, 0x4FFFE0},  {3, 1, 0x2FFFF0, kBadAddr, 0},
        {3, 1, 0, 0, 0x200000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.hardMode << "/" << c.partition << " at " << c.at);
        KZ_NPU_HOST_Reset();
        Model m;
        ni::Cmd *ld = m.add(c.partition ? 4 : 3);
        box(ld->mutable_ld()->mutable_from_ddr(), a.ddr(), 32, 1, 32);
        box(ld->mutable_ld()->mutable_to_ocm(), c.at, 32, 1, 32);
        EXPECT_EQ(execute(m, c.hardMode, c.partition), c.want);
        if (c.want == 0) {
            EXPECT_EQ(ocm(c.absolute, 32), in);
        }
    }
}

TEST_F(CvRunTest, BadModelsFailWithACode) {
    Buf a(4096), b(256); // blocks are whole pages
    // Builds a load of two 32-byte rows and lets the case spoil it, so a row below shows only what
    // differs from this base.
    auto ldTo = [&](std::function<void(ni::LdCmd *)> f) {
        Model m;
        ni::LdCmd *ld = m.add(3)->mutable_ld();
        box(ld->mutable_from_ddr(), a.ddr(), 32, 2, 32);
        box(ld->mutable_to_ocm(), 0, 32, 2, 32);
        f(ld);
        return m.bytes();
    };
    auto withStage = [&](std::function<void(ni::SubIP *)> f) {
        return ldTo([&](ni::LdCmd *ld) { f(ld->mutable_dma_stream()->add_sub_ips()); });
    };
    struct Case {
        const char *name;
        Bytes model;
        int32_t want;
    };
    Model unit7;
    unit7.add(3);
    // The unit is changed after the command is added, because Model::add counts ids in an array of
    // five and would index past it with 7.
    unit7.m.mutable_cmds()->mutable_cmds(0)->set_eu_idx(7);
    Model remap;
    remap.add(2)->mutable_remap();
    // Convolutions over the OCM: a 2304-byte kernel and its pairs at 0.
    const ConvForm form{8, 8, 8, 16, 23, 4, 3, true, true, true, true, 8, false, 0, 0x1000, 0x2000, 0, 2368, 0, 0};
    // `change` edits the form before the messages are built, so derived sizes follow it. `after`
    // edits the finished messages, which is how a case makes one field disagree with the others.
    auto conv = [&](std::function<void(ConvForm *)> change, std::function<void(Model *)> after = nullptr) {
        ConvForm f = form;
        if (change)
            change(&f);
        Model m;
        addConv(m, 0, f);
        if (after)
            after(&m);
        return m.bytes();
    };
    // Index 1, since addConv puts the FETCH at 0 and the CONV after it.
    auto convCmd = [](Model *m) { return m->m.mutable_cmds()->mutable_cmds(1)->mutable_conv(); };
    std::vector<float> nan(16, 0.5f);
    // One NaN among the 16 floats placed right behind the kernel. The OCM is not reset between
    // cases, so it stays there until the values are written again at the end.
    nan[6] = NAN;
    ASSERT_EQ(KZ_NPU_HOST_WriteOcm(2304, nan.data(), 64), 0);
    Model warpOnDma;
    warpOnDma.add(3)->mutable_warp();
    Model ldOnConv;
    ldOnConv.add(0)->mutable_ld();
    const Case cases[] = {
        {"unparsable bytes", Bytes{0x0A, 0xFF, 0xFF, 0xFF, 0x0F}, kBadModel},
        {"a unit outside 0 to 4", unit7.bytes(), kBadModel},
        {"a command the simulation has not", remap.bytes(), kBadModel},
        {"a convolution before any FETCH",
         conv(nullptr, [](Model *m) { m->m.mutable_cmds()->mutable_cmds()->DeleteSubrange(0, 1); }), kBadModel},
        {"a FETCH on a DMA unit",
         conv(nullptr,
              [](Model *m) {
                  // Drops the CONV, so the FETCH is the only command left to be moved to unit 3.
                  m->m.mutable_cmds()->mutable_cmds()->DeleteSubrange(1, 1);
                  m->m.mutable_cmds()->mutable_cmds(0)->set_eu_idx(3);
              }),
         kBadModel},
        {"a kernel cut short", conv([](ConvForm *f) { f->blockBytes = 2304; }), kBadModel},
        {"weights of a width the unit has not", conv([](ConvForm *f) { f->wBit = 2; }), kBadModel},
        {"a non-finite bias", conv(nullptr), kBadModel},
        {"an output that does not fit the input",
         conv(nullptr, [&](Model *m) { convCmd(m)->set_output_width(5); }), kBadModel},
        {"a strided convolution", conv(nullptr, [&](Model *m) { convCmd(m)->set_l_stride(2); }), kBadModel},
        {"an add mode without its input", conv([](ConvForm *f) { f->mode = 25; },
                                               [&](Model *m) { convCmd(m)->clear_add_input(); }),
         kBadModel},
        {"a curve table too long",
         conv(nullptr,
              [&](Model *m) {
                  ni::ConvDrcParam *d = convCmd(m)->mutable_drc();
                  d->set_output_bitwidth(16);
                  d->set_lut_replace(1);
                  for (int i = 0; i < 258; ++i)
                      d->add_lut_data(i);
              }),
         kBadModel},
        {"a warp on a DMA unit", warpOnDma.bytes(), kBadModel},
        {"a load on a convolution unit", ldOnConv.bytes(), kBadModel},
        {"no destination", ldTo([](ni::LdCmd *ld) { ld->clear_to_ocm(); }), kBadModel},
        {"negative subsize", ldTo([](ni::LdCmd *ld) { ld->mutable_to_ocm()->set_subsize(-1); }), kBadModel},
        {"counts that overflow",
         ldTo([](ni::LdCmd *ld) {
             // A step of 0 keeps every access at the same address, so only the number of accesses
             // is extreme: 2 * 0x7FFFFFFF * 0x7FFFFFFF is just below 2^63, and multiplied by 32
             // bytes it no longer fits in 64 bits.
             ld->mutable_from_ddr()->add_step(0);
             ld->mutable_from_ddr()->add_times(0x7FFFFFFF);
             ld->mutable_from_ddr()->add_step(0);
             ld->mutable_from_ddr()->add_times(0x7FFFFFFF);
         }),
         kBadModel},
        {"more counts than steps", ldTo([](ni::LdCmd *ld) { ld->mutable_from_ddr()->add_times(2); }), kBadModel},
        {"sizes that differ", ldTo([](ni::LdCmd *ld) { ld->mutable_to_ocm()->set_subsize(16); }), kBadModel},
        {"DDR outside contiguous memory",
         ldTo([](ni::LdCmd *ld) { ld->mutable_from_ddr()->set_addr(0, 0x10); }), kBadAddr},
        {"DDR past the block's end",
         ldTo([&](ni::LdCmd *ld) { ld->mutable_from_ddr()->set_addr(0, a.ddr(4096 - 32)); }), kBadAddr},
        {"several addresses without their sizes",
         ldTo([&](ni::LdCmd *ld) { ld->mutable_from_ddr()->add_addr(b.ddr()); }), kBadModel},
        {"OCM past the window", ldTo([](ni::LdCmd *ld) { ld->mutable_to_ocm()->set_addr(0, 0x4FFFF0); }), kBadAddr},
        {"a compressed frame buffer", ldTo([](ni::LdCmd *ld) { ld->mutable_to_ocm()->mutable_fbc(); }), kBadModel},
        {"a stage needing longer lines",
         withStage([](ni::SubIP *s) {
             auto *r = s->mutable_bilinear_resize();
             r->set_resize_ch(1);
             r->set_resize_in_w(17);
             r->set_resize_in_h(2);
             r->set_resize_out_w(16);
             r->set_resize_out_h(2);
         }),
         kBadModel},
        {"a non-finite matrix",
         withStage([](ni::SubIP *s) {
             auto *c = s->mutable_ccm();
             c->set_ccm_bit(8);
             for (int i = 0; i < 9; ++i)
                 c->mutable_ccm_mat33()->add_immediate_values(i == 4 ? NAN : 1.0);
         }),
         kBadModel},
        {"a matrix cut short",
         withStage([](ni::SubIP *s) {
             auto *c = s->mutable_ccm();
             c->set_ccm_bit(8);
             for (int i = 0; i < 8; ++i)
                 c->mutable_ccm_mat33()->add_immediate_values(1.0);
         }),
         kBadModel},
        {"an area ratio without a block size",
         withStage([](ni::SubIP *s) {
             auto *r = s->mutable_area_resize();
             r->set_resize_ch(1);
             r->set_resize_w_ratio(0.3f);
             r->set_resize_h_ratio(0.5f);
         }),
         kBadModel},
        {"an FMA stage", withStage([](ni::SubIP *s) { s->mutable_fma(); }), kBadModel},
        {"a stage with no case", withStage([](ni::SubIP *) {}), kBadModel},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(execute(c.model), c.want);
        // A refused model must release whatever it had mapped. Checking after each case names the
        // one that leaks, where the check in TearDown would only see the total.
        KZ_SYS_USAGE_T u;
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32Mappings, 0u);
    }
    // The convolution the cases spoil runs once its pairs are finite.
    nan[6] = 0.5f;
    ASSERT_EQ(KZ_NPU_HOST_WriteOcm(2304, nan.data(), 64), 0);
    EXPECT_EQ(execute(conv(nullptr)), 0);
}

} // namespace
