// Task runs: the records the NPU library is handed, outputs, asynchronous
// completions, cancel, and the warp-tile rewrite of runtime variables.
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <set>

#include "kz_test.h"
#include "npu_test_util.h"

namespace npu_test {
namespace {

using RunTest = NpuTest;

// The task records hold addresses as 64-bit integers; going through uintptr_t first widens a
// shorter pointer with zeros, so the comparison holds on a 32-bit target too.
uint64_t address(const void *p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// Completions of asynchronous tasks, one slot per task.
struct Tally {
    // The vectors get their full size here and must not grow later: atomics cannot be moved, and
    // the addresses of the slots are handed out as user data. Each slot points back at this very
    // object, so a Tally has to stay in place until its last completion has come.
    explicit Tally(size_t n) : calls(n), results(n), ids(n), seen(n), slots(n) {
        for (size_t i = 0; i < n; ++i)
            slots[i] = {this, i};
    }
    // A completion gets one user pointer only, so the slot carries both the tally and the number
    // of the task.
    struct Slot {
        Tally *tally;
        size_t index;
    };
    // The values of the slot are stored before `finished` goes up under the lock, so a waiter that
    // sees the new count also sees them.
    static void done(KZ_NPU_SDK_EX_HANDLE_T h, KZ_NPU_SDK_EX_TASK_ID_T id, int32_t result, void *user) {
        Slot *s = static_cast<Slot *>(user);
        Tally *t = s->tally;
        t->calls[s->index]++;
        t->results[s->index] = result;
        t->seen[s->index] = id;
        if (h != t->handle)
            t->wrongHandle++;
        // Notifying with the mutex held keeps a waiter from returning, and from destroying the
        // condition variable, while notify_all still runs.
        std::lock_guard<std::mutex> g(t->mu);
        t->finished++;
        t->cv.notify_all();
    }
    // `n` is the total since the tally was made, not a number of further completions, and it does
    // not say which tasks ended. There is no timeout: a completion that never comes blocks the
    // test here.
    void waitFinished(size_t n) {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return finished >= n; });
    }
    // Waits until fewer than `window` tasks are open.
    void waitOpen(size_t submitted, size_t window) {
        // With 64 tasks submitted and a window of 64 this blocks until the first completion, as 64
        // - 0 is not below 64. The difference is unsigned, so `submitted` must not be smaller than
        // the number of completions.
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return submitted - finished < window; });
    }
    void *user(size_t i) { return &slots[i]; }

    // A count and not a flag, so that a second completion of one task shows.
    std::vector<std::atomic<int>> calls;
    std::vector<std::atomic<int32_t>> results;
    // Filled on the submitting thread through the out pointer of the asynchronous call, and not
    // atomic. The callback leaves them alone and stores its own id in `seen`; the two are compared
    // after the wait.
    std::vector<KZ_NPU_SDK_EX_TASK_ID_T> ids;
    std::vector<std::atomic<uint32_t>> seen;
    std::vector<Slot> slots;
    // Counted in the callback and checked later on the test's thread, where a failed expectation
    // can end or mark the test.
    std::atomic<int> wrongHandle{0};
    // The callback reads it without the lock, so it has to be set before the first submission.
    KZ_NPU_SDK_EX_HANDLE_T handle = nullptr;
    std::mutex mu;
    std::condition_variable cv;
    // Guarded by `mu`; both waits test it under that lock.
    size_t finished = 0;
};

// The entry point a case goes through. AdvAsync is the one form that ends with a completion.
enum class Form { Sync, SyncMicro, SyncParams, Adv, AdvAsync };

// Each case makes a handle, runs one task and compares its record with the buffers it was given.
// The expected order of the records is inputs, outputs, runtime variables, weight table, the last
// two only where the case or the model has them.
TEST_F(RunTest, RecordsInOrderAndOutputsOfTheNpu) {
    Bytes plain = fixtureModel("plain");
    Bytes rtvModel = fixtureModel("rtv");
    Bytes vars = fixtureRtv("warp_rtv");
    // Taken before the first run and compared after the last, so one check covers all the cases.
    std::string varsSum = md5(vars.data(), vars.size());
    // Static storage gives an address that stays valid through the run; the record is checked for
    // this very pointer, not for the value behind it.
    static const int micro = 0;
    const auto *microCode = reinterpret_cast<const KZ_NPU_SDK_EX_PREPROCESS_MICRO_CODE_T *>(&micro);
    struct Case {
        const char *what;
        const Bytes *model;
        Form form;
        // Not zero only for forms whose arguments can carry an index; the two plain synchronous
        // calls take none.
        uint32_t wbt;
        bool rtv;
    } cases[] = {
        {"sync", &plain, Form::Sync, 0, false},
        {"sync with micro code", &plain, Form::SyncMicro, 0, false},
        {"sync with parameters", &plain, Form::SyncParams, 3, false},
        {"advanced sync", &plain, Form::Adv, 5, false},
        {"advanced async", &plain, Form::AdvAsync, 6, false},
        {"runtime variables, parameters", &rtvModel, Form::SyncParams, 9, true},
        {"runtime variables, advanced", &rtvModel, Form::Adv, 0, true},
        {"runtime variables, advanced async", &rtvModel, Form::AdvAsync, 0, true},
    };
    // Goes up by one for each case, so the cases do not share one input seed.
    uint8_t seed = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KZ_NPU_SDK_EX_HANDLE_T h = create(*c.model);
        ASSERT_NE(h, nullptr);
        // Decides whether one more record is expected at the end and whether the index of the case
        // counts for the outputs.
        const bool weights = KZ_NPU_SDK_EX_ADV_Get_io_info(h)->nWbtNum != 0;
        IoBuffers b(KZ_NPU_SDK_EX_Get_io_info(h));
        b.fillInputs(seed++);
        // Drops the records of the case before, so that the one task found below is that of this
        // case.
        KZ_NPU_HOST_ClearTasks();
        KZ_NPU_SDK_EX_IO_T io = b.io();
        KZ_NPU_SDK_EX_RUN_PARAMS_T params{};
        params.nWbtIndex = c.wbt;
        if (c.rtv) {
            params.pRtvBuf = vars.data();
            params.nRtvSize = static_cast<uint32_t>(vars.size());
        }
        // The advanced calls take pointers to the buffers. The loops go by reference so that these
        // point into `b` itself and not at a loop copy.
        std::vector<KZ_NPU_SDK_EX_ADV_BUF_T> ain, aout;
        for (auto &x : b.inputs)
            ain.push_back({&x, {}});
        for (auto &x : b.outputs)
            aout.push_back({&x, {}});
        KZ_NPU_SDK_EX_ADV_RESOURCE_T res{};
        // Without runtime variables the pointer and the size come from the zeroed `params`, so the
        // advanced forms then hand null and 0.
        res.tIo = {ain.data(), static_cast<uint32_t>(ain.size()), aout.data(),
                   static_cast<uint32_t>(aout.size()), c.wbt, params.pRtvBuf, params.nRtvSize, {}};
        Tally tally(1);
        tally.handle = h;
        // Set for every form, but only the asynchronous call is given `res` whole; the advanced
        // synchronous call gets `res.tIo` and so no callback.
        res.pfnCallback = &Tally::done;
        res.pUserData = tally.user(0);
        // A form the switch does not handle would leave -1 and fail the check below.
        int32_t rc = -1;
        switch (c.form) {
        case Form::Sync: rc = KZ_NPU_SDK_EX_Run_task_sync(h, &io); break;
        case Form::SyncMicro: rc = KZ_NPU_SDK_EX_Run_task_sync_v2(h, microCode, &io); break;
        case Form::SyncParams: rc = KZ_NPU_SDK_EX_Run_task_sync_v3(h, &io, &params); break;
        case Form::Adv: rc = KZ_NPU_SDK_EX_ADV_Run_task_sync(h, &res.tIo); break;
        case Form::AdvAsync: rc = KZ_NPU_SDK_EX_ADV_Run_task_async(h, &res, &tally.ids[0]); break;
        }
        ASSERT_EQ(rc, 0);
        if (c.form == Form::AdvAsync) {
            // The wait comes before anything is read back: until the completion the outputs and
            // the slot may still change.
            tally.waitFinished(1);
            EXPECT_EQ(tally.results[0], 0);
            EXPECT_EQ(tally.seen[0], tally.ids[0]);
            EXPECT_EQ(tally.wrongHandle, 0);
        }
        std::vector<KZ_NPU_HOST_TASK_T> tasks = recordedTasks();
        ASSERT_EQ(tasks.size(), 1u);
        const KZ_NPU_HOST_TASK_T &t = tasks[0];
        // Each case destroys its handle at its end, so the model of this case is the first one
        // loaded. The record names the model by the handle of the NPU library, not by `h`.
        EXPECT_EQ(t.nHandle, loadedModels()[0]);
        EXPECT_EQ(t.bAsync, c.form == Form::AdvAsync ? 1u : 0u);
        EXPECT_EQ(t.pMicroCode, c.form == Form::SyncMicro ? static_cast<const void *>(microCode) : nullptr);
        size_t n = b.inputs.size() + b.outputs.size();
        // A model of one input and one output that takes runtime variables and has no weight
        // tables gives 2 + 1 + 0 = 3 records.
        ASSERT_EQ(t.nBufNum, n + (c.rtv ? 1 : 0) + (weights ? 1 : 0));
        // Runs on through all the blocks below; each block must advance it by the records it
        // checked, or the next one compares the wrong record.
        size_t r = 0;
        for (const auto &x : b.inputs) {
            EXPECT_EQ(t.pBufs[r].u64Addr, x.innerPhyAddr) << "input record " << r;
            EXPECT_EQ(t.pBufs[r].u32Len, x.nInnerSize);
            ++r;
        }
        for (const auto &x : b.outputs) {
            EXPECT_EQ(t.pBufs[r].u64Addr, x.innerPhyAddr) << "output record " << r;
            EXPECT_EQ(t.pBufs[r].u32Len, x.nInnerSize);
            ++r;
        }
        // An equal address shows that no copy was made, and the bytes read through `pRtv` show
        // what the task was given.
        if (c.rtv) {
            EXPECT_EQ(t.pBufs[r].u64Addr, address(vars.data())) << "the caller's bytes go as they are";
            EXPECT_EQ(t.pBufs[r].u32Len, vars.size());
            EXPECT_EQ(Bytes(static_cast<const uint8_t *>(t.pRtv), static_cast<const uint8_t *>(t.pRtv) + t.nRtvLen),
                      vars);
            ++r;
        }
        // The weight record comes last, so `r` is not advanced after it.
        if (weights) {
            EXPECT_EQ(t.pBufs[r].u32Len, 4u);
            EXPECT_EQ(t.bHasWbt, 1u);
            EXPECT_EQ(t.nWbtIndex, c.wbt);
        }
        // For a model without weight tables the outputs are expected as for index 0, whatever
        // index the case passed.
        for (uint32_t j = 0; j < b.outputs.size(); ++j)
            EXPECT_EQ(b.output(j), b.expectedOutput(j, weights ? c.wbt : 0)) << "output " << j;
        EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
    }
    EXPECT_EQ(md5(vars.data(), vars.size()), varsSum) << "the caller's runtime variables were written";
}

// Refusals come first, with one count of zero tasks over all of them. Only then are tasks let
// through, to show how a result of the NPU library travels back.
TEST_F(RunTest, RefusedRunsNeverReachTheNpu) {
    KZ_NPU_SDK_EX_HANDLE_T plain = create(fixtureModel("plain"));
    KZ_NPU_SDK_EX_HANDLE_T rtvModel = create(fixtureModel("rtv"));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(rtvModel, nullptr);
    IoBuffers b(KZ_NPU_SDK_EX_Get_io_info(plain));
    IoBuffers r(KZ_NPU_SDK_EX_Get_io_info(rtvModel));
    KZ_NPU_SDK_EX_IO_T io = b.io();
    KZ_NPU_SDK_EX_IO_T rio = r.io();
    // Copies of a valid IO with one field changed each, so that nothing else can be the reason for
    // the refusal.
    KZ_NPU_SDK_EX_IO_T noInputs = io;
    noInputs.nInputSize = 0;
    KZ_NPU_SDK_EX_IO_T nullOutputs = io;
    nullOutputs.pOutputs = nullptr;
    // The second output entry has no buffer, and the output count of 2 below puts it inside the
    // range that is read.
    std::vector<KZ_NPU_SDK_EX_ADV_BUF_T> ain{{&b.inputs[0], {}}}, aout{{&b.outputs[0], {}}, {nullptr, {}}};
    KZ_NPU_SDK_EX_ADV_IO_T advNull{ain.data(), 1, aout.data(), 2, 0, nullptr, 0, {}};
    uint8_t someVars[16] = {};
    // A pointer without a size here and a size without a pointer next: either half alone has to
    // count as missing variables.
    KZ_NPU_SDK_EX_RUN_PARAMS_T sizeless{};
    sizeless.pRtvBuf = someVars;
    KZ_NPU_SDK_EX_RUN_PARAMS_T pointerless{};
    pointerless.nRtvSize = 16;
    KZ_NPU_SDK_EX_TASK_ID_T id = 0;
    const char *noRtv = "model need RuntimeVar but not provided";
    struct Case {
        const char *what;
        // The closures hold references to the locals above and are run inside this test only.
        std::function<int32_t()> run;
        const char *message;
    } cases[] = {
        {"null handle", [&] { return KZ_NPU_SDK_EX_Run_task_sync(nullptr, &io); }, nullptr},
        {"null IO", [&] { return KZ_NPU_SDK_EX_Run_task_sync(plain, nullptr); }, nullptr},
        {"no inputs", [&] { return KZ_NPU_SDK_EX_Run_task_sync(plain, &noInputs); }, nullptr},
        {"null outputs", [&] { return KZ_NPU_SDK_EX_Run_task_async(plain, &nullOutputs, &id); }, nullptr},
        {"null advanced IO", [&] { return KZ_NPU_SDK_EX_ADV_Run_task_sync(plain, nullptr); }, nullptr},
        {"entry without a buffer", [&] { return KZ_NPU_SDK_EX_ADV_Run_task_sync(plain, &advNull); }, nullptr},
        {"async without a task id", [&] { return KZ_NPU_SDK_EX_Run_task_async(plain, &io, nullptr); }, nullptr},
        {"runtime variables missing", [&] { return KZ_NPU_SDK_EX_Run_task_sync(rtvModel, &rio); }, noRtv},
        {"runtime variables of no size", [&] { return KZ_NPU_SDK_EX_Run_task_sync_v3(rtvModel, &rio, &sizeless); },
         noRtv},
        {"runtime variables at null", [&] { return KZ_NPU_SDK_EX_Run_task_async_v3(rtvModel, &rio, &id, &pointerless); },
         noRtv},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A message left by the case before would otherwise satisfy the search below.
        log->clear();
        // The calls return a signed value while the error codes are compared as unsigned, hence
        // the cast.
        EXPECT_EQ(static_cast<uint32_t>(c.run()), KZ_NPU_SDK_EX_ERR_INVALID_ARG);
        if (c.message) {
            EXPECT_TRUE(log->contains(c.message));
        }
    }
    // Holds for all the cases together, and has to be read before the runs below create tasks.
    EXPECT_EQ(KZ_NPU_HOST_TaskCount(), 0u);

    // The NPU library's results come back unchanged.
    KZ_NPU_HOST_PushTaskResult(0x3333);
    log->clear();
    EXPECT_EQ(KZ_NPU_SDK_EX_Run_task_sync(plain, &io), 0x3333);
    EXPECT_TRUE(log->contains("KZ_NPU_Run_task_with_cv failed, error code 0x3333"));
    // A pushed result serves one task, so the second run needs its own.
    KZ_NPU_HOST_PushTaskResult(static_cast<int32_t>(KZ_NPU_SDK_EX_ERR_TASK_SOFT));
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Run_task_sync(plain, &io)), KZ_NPU_SDK_EX_ERR_TASK_SOFT);
    KZ_NPU_SDK_EX_IO_T oneOutput = io;
    // Only the count shrinks; the array behind it is unchanged. The code expected here is one of
    // the NPU library's own, unlike the refusals above.
    oneOutput.nOutputSize = 1;
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Run_task_sync(plain, &oneOutput)), KZ_NPU_ERR_ILLEGAL_PARAM);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(plain), 0);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(rtvModel), 0);
}

// The result the NPU library is told to give task i.
int32_t scriptedResult(size_t i) {
    // This test comes first, so a task that meets both conditions gets the soft error: 31 % 5 is 1
    // and 31 % 7 is 3. Task 10 meets only the second and gets 0x0BAD000A; having its number in the
    // result shows a result that reached the wrong task.
    if (i % 5 == 1)
        return static_cast<int32_t>(KZ_NPU_SDK_EX_ERR_TASK_SOFT);
    if (i % 7 == 3)
        return 0x0BAD0000 + static_cast<int32_t>(i);
    return 0;
}

// Submits with at most 64 tasks open, each with a scripted result, and checks every slot after the
// last completion. The failing results are there to show that a task that fails still completes
// once, with its own id.
TEST_F(RunTest, TenThousandTasksCompleteExactlyOnceWhateverTheirResult) {
    KZ_NPU_SDK_EX_HANDLE_T h = create(fixtureModel("plain"));
    ASSERT_NE(h, nullptr);
    IoBuffers b(KZ_NPU_SDK_EX_Get_io_info(h));
    b.fillInputs(9);
    // This test reads no task records, so none need to be kept for its thousands of tasks.
    KZ_NPU_HOST_SetRecording(0);
    // Taken before the first asynchronous run, so that threads left over by the tasks stand out at
    // the end.
    const uint32_t baseline = threadCount();
    // Under user-mode emulation ten thousand tasks take about a minute: a
    // fifth of them there still keeps the window of 64 full for thousands of
    // hand-overs.
    constexpr size_t kTasks = KZ_TEST_EMULATED ? 2000 : 10000, kWindow = 64;
    Tally tally(kTasks);
    tally.handle = h;
    KZ_NPU_SDK_EX_IO_T io = b.io();
    io.pfnCallback = &Tally::done;
    for (size_t i = 0; i < kTasks; ++i) {
        // Exactly `i` tasks have been submitted at this point, so the first turn that can block is
        // that of task 64.
        tally.waitOpen(i, kWindow);
        // Pushed right before its own submission, which keeps the results in the order of the
        // tasks.
        KZ_NPU_HOST_PushTaskResult(scriptedResult(i));
        // The one IO is rewritten each turn while earlier tasks may still be open, so the test
        // relies on the call having taken the pointer before it returns.
        io.pUserData = tally.user(i);
        ASSERT_EQ(KZ_NPU_SDK_EX_Run_task_async(h, &io, &tally.ids[i]), 0) << i;
    }
    tally.waitFinished(kTasks);
    std::set<KZ_NPU_SDK_EX_TASK_ID_T> ids;
    for (size_t i = 0; i < kTasks; ++i) {
        // The wait only counts completions: one task completing twice and another not at all would
        // give the same total, and shows here as 2 and 0.
        ASSERT_EQ(tally.calls[i], 1) << "task " << i;
        ASSERT_EQ(tally.results[i], scriptedResult(i)) << "task " << i;
        ASSERT_EQ(tally.seen[i], tally.ids[i]) << "task " << i;
        ids.insert(tally.ids[i]);
    }
    // The set drops duplicates, so a full size means that no two tasks had the same id.
    EXPECT_EQ(ids.size(), kTasks);
    EXPECT_EQ(tally.wrongHandle, 0);
    // A thread may still be ending after its callback has counted, so the number is polled for up
    // to a minute instead of compared once.
    EXPECT_TRUE(kztest::waitUntil([&] { return threadCount() <= baseline; }, 60000))
        << threadCount() << " threads, " << baseline << " before";
    // All the tasks read the same inputs and write the same outputs, so the content does not
    // depend on which ran last.
    for (uint32_t j = 0; j < b.outputs.size(); ++j)
        EXPECT_EQ(b.output(j), b.expectedOutput(j, 0));
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
}

// Slots 0 to 2 serve the cancel, slot 3 the refused submission, slots 4 and 5 the reset. The waits
// use running totals: 1 after the cancel, 3 after the release, 5 after the reset.
TEST_F(RunTest, CancelResetAndFailedSubmission) {
    KZ_NPU_SDK_EX_HANDLE_T h = create(fixtureModel("plain"));
    ASSERT_NE(h, nullptr);
    IoBuffers b(KZ_NPU_SDK_EX_Get_io_info(h));
    Tally tally(6);
    tally.handle = h;
    KZ_NPU_SDK_EX_IO_T io = b.io();
    io.pfnCallback = &Tally::done;
    const uint32_t baseline = threadCount();

    // Holding keeps the three tasks queued, so that task 1 is certain to be still there when it is
    // cancelled.
    KZ_NPU_HOST_HoldTasks(1);
    for (size_t i = 0; i < 3; ++i) {
        io.pUserData = tally.user(i);
        ASSERT_EQ(KZ_NPU_SDK_EX_Run_task_async(h, &io, &tally.ids[i]), 0);
    }
    EXPECT_EQ(KZ_NPU_SDK_EX_Cancel_task(tally.ids[1]), 0);
    // The first cancel removed the task, so its id is no longer known.
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Cancel_task(tally.ids[1])), KZ_NPU_ERR_UNEXIST_TASK);
    tally.waitFinished(1);
    EXPECT_EQ(tally.calls[1], 1);
    EXPECT_EQ(static_cast<uint32_t>(tally.results[1].load()), KZ_NPU_ERR_CANCELED);
    // The hold is still on: the completion of the cancelled task must not bring those of its
    // neighbours with it.
    EXPECT_EQ(tally.calls[0], 0) << "held tasks ran";
    EXPECT_EQ(tally.calls[2], 0);

    // A refused submission has no completion.
    KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_CREATE_TASK, 0, 0x6666);
    io.pUserData = tally.user(3);
    log->clear();
    EXPECT_EQ(KZ_NPU_SDK_EX_Run_task_async(h, &io, &tally.ids[3]), 0x6666);
    // 26214 is 0x6666 in decimal; this message prints the code in decimal, unlike the one of a
    // failed run.
    EXPECT_TRUE(log->contains("KZ_NPU_Create_task failed, error code 26214"));

    KZ_NPU_HOST_HoldTasks(0);
    // The cancelled task and the two released ones make 3; the refused one adds nothing, so
    // waiting for 4 would never end.
    tally.waitFinished(3);
    EXPECT_EQ(tally.results[0], 0);
    EXPECT_EQ(tally.results[2], 0);

    // A hard reset ends the queued tasks, each with its completion.
    KZ_NPU_HOST_HoldTasks(1);
    for (size_t i = 4; i < 6; ++i) {
        io.pUserData = tally.user(i);
        ASSERT_EQ(KZ_NPU_SDK_EX_Run_task_async(h, &io, &tally.ids[i]), 0);
    }
    EXPECT_EQ(KZ_NPU_SDK_EX_Hard_reset(), 0);
    // The hold is lifted only after this wait, so both completions must come from the reset and
    // not from the tasks having run.
    tally.waitFinished(5);
    KZ_NPU_HOST_HoldTasks(0);
    EXPECT_EQ(static_cast<uint32_t>(tally.results[4].load()), KZ_NPU_ERR_RESET);
    EXPECT_EQ(static_cast<uint32_t>(tally.results[5].load()), KZ_NPU_ERR_RESET);

    EXPECT_TRUE(kztest::waitUntil([&] { return threadCount() <= baseline; }, 60000));
    // Read once the threads are back at the baseline, when a late callback would already have
    // counted.
    EXPECT_EQ(tally.calls[3], 0) << "no worker exists for the refused task";
    for (size_t i : {0, 1, 2, 4, 5})
        EXPECT_EQ(tally.calls[i], 1) << i;
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
}

// Decoding leaves out fields at their default, so a zero word must have no key here: a list with 0
// at position 10 gives an object without "word10".
Json ldDetail(const std::vector<int32_t> &words, const char *name) {
    Json j = Json::object();
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i] != 0)
            j["word" + std::to_string(i)] = words[i];
    j["name"] = name;
    return j;
}

// Tile index 0 is left out for the same reason as a zero word, so the block of the first tile has
// no "tile_index". Both spans take the one value.
Json warpBlock(std::vector<uint32_t> box, uint32_t span, uint32_t rows, uint32_t index, const char *name) {
    Json j = {{"box", box}, {"span_a", span}, {"span_b", span}, {"rows", rows}};
    if (index)
        j["tile_index"] = index;
    j["name"] = name;
    return j;
}

// EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value, so
// the return below guards the index. The result is a copy and stays valid after the records are
// cleared.
Bytes recordedRtv(size_t task) {
    std::vector<KZ_NPU_HOST_TASK_T> tasks = recordedTasks();
    EXPECT_GT(tasks.size(), task);
    if (tasks.size() <= task)
        return {};
    const uint8_t *p = static_cast<const uint8_t *>(tasks[task].pRtv);
    return Bytes(p, p + tasks[task].nRtvLen);
}

// Runs one matrix synchronously and asynchronously. The rewritten buffer must differ from the
// caller's only in the warp blocks and the load details, and the bytes of the caller must stay as
// they were.
TEST_F(RunTest, WarpTilesAreRewrittenFromTheMatrix) {
    Bytes model = fixtureModel("warp");
    Bytes vars = fixtureRtv("warp_rtv");
    std::string modelSum = md5(model.data(), model.size()), varsSum = md5(vars.data(), vars.size());
    KZ_NPU_SDK_EX_HANDLE_T h = create(model);
    ASSERT_NE(h, nullptr);
    IoBuffers b(KZ_NPU_SDK_EX_Get_io_info(h));
    b.fillInputs(3);
    KZ_NPU_SDK_EX_IO_T io = b.io();
    KZ_NPU_SDK_EX_RUN_PARAMS_T params{};
    params.pRtvBuf = vars.data();
    params.nRtvSize = static_cast<uint32_t>(vars.size());
    ASSERT_EQ(KZ_NPU_SDK_EX_Run_task_sync_v3(h, &io, &params), 0);
    std::vector<KZ_NPU_HOST_TASK_T> tasks = recordedTasks();
    ASSERT_EQ(tasks.size(), 1u);
    // Inputs and outputs take records 0 and 1, so the runtime variables are record 2.
    ASSERT_EQ(tasks[0].nBufNum, 3u);
    EXPECT_NE(tasks[0].pBufs[2].u64Addr, address(vars.data())) << "a rewritten buffer goes instead";
    Bytes rewritten = recordedRtv(0);
    EXPECT_EQ(tasks[0].pBufs[2].u32Len, rewritten.size());

    // Both buffers are compared as decoded JSON, which does not depend on where the fields lie in
    // the bytes.
    Json before = flatcDecode(rtvSchema(), vars.data(), vars.size());
    Json after = flatcDecode(rtvSchema(), rewritten.data(), rewritten.size());
    // The corners of a box are inclusive: 8 to 22 makes 15 rows and a span of 15 * 8 = 120, 0 to
    // 10 makes 11 and 88, 28 to 31 makes 4 and 32.
    Json blocks = Json::array({warpBlock({8, 8, 22, 22}, 120, 15, 0, "t0"),
                               warpBlock({0, 0, 10, 10}, 88, 11, 1, "t1"),
                               warpBlock({28, 28, 31, 31}, 32, 4, 2, "t2")});
    // Words 5, 7 and 14 repeat the span, the rows and the index of the block of the same name:
    // 120, 15, 0 for t0, 88, 11, 1 for t1 and 32, 4, 2 for t2. A change to one list needs the same
    // change in the other.
    Json details = Json::array({ldDetail({1040, 1, 64, 32, 30, 120, 128, 15, 32, 30, 0, 0, 64, 29, 0}, "t0"),
                                ldDetail({0, 1, 64, 32, 22, 88, 128, 11, 32, 22, 0, 0, 64, 21, 1}, "t1"),
                                ldDetail({3632, 1, 64, 16, 8, 32, 32, 4, 8, 8, 16, 0, 16, 7, 2}, "t2")});
    EXPECT_EQ(after["warp_blocks"], blocks);
    EXPECT_EQ(after["ld_details"], details);
    // With the two rewritten lists taken out of both sides, whatever is left has to be equal.
    for (Json *j : {&before, &after}) {
        j->erase("warp_blocks");
        j->erase("ld_details");
    }
    EXPECT_EQ(after, before) << "the other variables stay as they were";
    EXPECT_EQ(after["wait_ife_done_vars"][0]["mode"], 1) << "the one-byte mode reads back";
    // Finished without a file identifier: packing its object again gives the same bytes.
    std::unique_ptr<rtv::AllRunTimeVarT> obj(rtv::GetAllRunTimeVar(rewritten.data())->UnPack());
    EXPECT_EQ(packRtv(*obj), rewritten);

    // The asynchronous run hands the same bytes and keeps them until it ends.
    Tally tally(1);
    tally.handle = h;
    io.pfnCallback = &Tally::done;
    io.pUserData = tally.user(0);
    ASSERT_EQ(KZ_NPU_SDK_EX_Run_task_async_v3(h, &io, &tally.ids[0], &params), 0);
    tally.waitFinished(1);
    EXPECT_EQ(tally.results[0], 0);
    // Index 1, because the record of the synchronous run above was not cleared.
    EXPECT_EQ(recordedRtv(1), rewritten);

    EXPECT_EQ(md5(model.data(), model.size()), modelSum);
    EXPECT_EQ(md5(vars.data(), vars.size()), varsSum);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
}

// A runtime-variable buffer with these matrices (each null or its values).
Bytes varsWith(const std::vector<std::vector<double>> &mats) {
    rtv::AllRunTimeVarT v;
    v.name = "runtime_var_fbs";
    for (const auto &m : mats) {
        v.warp_mat33.push_back(std::make_unique<rtv::WarpMat33VarT>());
        v.warp_mat33.back()->values = m;
        v.warp_mat33.back()->name = "mat";
    }
    // A block that is already in the buffer tells a rewrite from a buffer passed on: a rewrite
    // replaces it with the tiles of the model, so the name "kept" is gone.
    auto block = std::make_unique<rtv::WarpBlockT>();
    block->name = "kept";
    v.warp_blocks.push_back(std::move(block));
    return packRtv(v);
}

// Converting a NaN or a double beyond the range of int is undefined in C++, so the corners have to
// be limited while they are still doubles. One handle serves all the cases.
TEST_F(RunTest, WarpMatricesOutOfRangeAreClampedBeforeConversion) {
    KZ_NPU_SDK_EX_HANDLE_T h = create(fixtureModel("warp"));
    ASSERT_NE(h, nullptr);
    IoBuffers b(KZ_NPU_SDK_EX_Get_io_info(h));
    KZ_NPU_SDK_EX_IO_T io = b.io();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *what;
        std::vector<double> m;
        // In the order x low, y low, x high, y high. The identity widens the tile by 2 on each
        // side, 10 - 2 = 8 and 20 + 2 = 22. A corner pushed past the high end gives 28 to 31; past
        // the low end, or NaN, gives 0 to 3.
        std::vector<uint32_t> box; // of tile t0 (10, 10, 20, 20)
    } cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {8, 8, 22, 22}},
        {"all NaN", {nan, nan, nan, nan, nan, nan, nan, nan, nan}, {0, 0, 3, 3}},
        {"NaN in x", {nan, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 8, 3, 22}},
        {"x at +inf", {1, 0, inf, 0, 1, 0, 0, 0, 1}, {28, 8, 31, 22}},
        {"x at -inf", {1, 0, -inf, 0, 1, 0, 0, 0, 1}, {0, 8, 3, 22}},
        {"x beyond int", {1e30, 0, 0, 0, 1, 0, 0, 0, 1}, {28, 8, 31, 22}},
        {"y beyond int", {1, 0, 0, 0, -1e30, 0, 0, 0, 1}, {8, 0, 22, 3}},
        {"all zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 3, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes vars = varsWith({c.m});
        KZ_NPU_SDK_EX_RUN_PARAMS_T params{};
        params.pRtvBuf = vars.data();
        params.nRtvSize = static_cast<uint32_t>(vars.size());
        // recordedRtv(0) below has to find the task of this case and not that of the first one.
        KZ_NPU_HOST_ClearTasks();
        ASSERT_EQ(KZ_NPU_SDK_EX_Run_task_sync_v3(h, &io, &params), 0);
        Bytes out = recordedRtv(0);
        std::unique_ptr<rtv::AllRunTimeVarT> v(rtv::GetAllRunTimeVar(out.data())->UnPack());
        // The model has three tiles, and the single block of the input buffer is not among the
        // results.
        ASSERT_EQ(v->warp_blocks.size(), 3u);
        EXPECT_EQ(v->warp_blocks[0]->box, c.box);
        EXPECT_EQ(v->warp_blocks[0]->name, "t0");
    }
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
}

// Three kinds of model are tried: one with tiles, whose buffers are parsed; one without tiles,
// whose buffers are not; and one with tiles but no patch table, which is refused with or without
// variables.
TEST_F(RunTest, RuntimeVariableBuffersCheckedOrPassedOn) {
    Bytes warp = fixtureModel("warp");
    KZ_NPU_SDK_EX_HANDLE_T h = create(warp);
    ASSERT_NE(h, nullptr);
    IoBuffers b(KZ_NPU_SDK_EX_Get_io_info(h));
    KZ_NPU_SDK_EX_IO_T io = b.io();
    Bytes fixture = fixtureRtv("warp_rtv");
    const char *bad = "can not parse RuntimeVar buffer, data error!";
    const char *shape = "RuntimeVar(mat33) must be one matrix of 9 values";
    struct Case {
        const char *what;
        Bytes vars;
        uint32_t rc;
        const char *message;
        // The caller's own buffer is expected in the record, by address and content, which is the
        // case when there is no matrix to work from.
        bool passedOn;
    } cases[] = {
        {"matrix without values", varsWith({{}}), 0, nullptr, true},
        {"no matrix", varsWith({}), 0, nullptr, true},
        {"two matrices", varsWith({{1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}}),
         KZ_NPU_SDK_EX_ERR_INVALID_ARG, shape, false},
        {"eight values", varsWith({{1, 0, 0, 0, 1, 0, 0, 0}}), KZ_NPU_SDK_EX_ERR_INVALID_ARG, shape, false},
        {"garbage", Bytes(64, 0xEE), KZ_NPU_SDK_EX_ERR_INVALID_ARG, bad, false},
        {"truncated", Bytes(fixture.begin(), fixture.begin() + fixture.size() / 2), KZ_NPU_SDK_EX_ERR_INVALID_ARG,
         bad, false},
        {"two bytes", Bytes{1, 2}, KZ_NPU_SDK_EX_ERR_INVALID_ARG, bad, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string sum = md5(c.vars.data(), c.vars.size());
        KZ_NPU_SDK_EX_RUN_PARAMS_T params{};
        params.pRtvBuf = c.vars.data();
        params.nRtvSize = static_cast<uint32_t>(c.vars.size());
        KZ_NPU_HOST_ClearTasks();
        log->clear();
        EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Run_task_sync_v3(h, &io, &params)), c.rc);
        if (c.message) {
            EXPECT_TRUE(log->contains(c.message));
        }
        // A refused buffer must stop the run before a task exists.
        EXPECT_EQ(KZ_NPU_HOST_TaskCount(), c.rc == 0 ? 1u : 0u);
        if (c.passedOn) {
            std::vector<KZ_NPU_HOST_TASK_T> t = recordedTasks();
            ASSERT_EQ(t.size(), 1u);
            EXPECT_EQ(t[0].pBufs[2].u64Addr, address(c.vars.data()));
            EXPECT_EQ(recordedRtv(0), c.vars);
        }
        // Checked for refused and accepted buffers alike: neither path may write to them.
        EXPECT_EQ(md5(c.vars.data(), c.vars.size()), sum);
    }
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);

    // A model of runtime variables without tiles hands any bytes on unread.
    h = create(fixtureModel("rtv"));
    ASSERT_NE(h, nullptr);
    IoBuffers r(KZ_NPU_SDK_EX_Get_io_info(h));
    io = r.io();
    // The same filler byte as in the garbage case above, which the model with tiles refuses.
    Bytes junk(40, 0xEE);
    KZ_NPU_SDK_EX_RUN_PARAMS_T params{};
    params.pRtvBuf = junk.data();
    params.nRtvSize = static_cast<uint32_t>(junk.size());
    KZ_NPU_HOST_ClearTasks();
    EXPECT_EQ(KZ_NPU_SDK_EX_Run_task_sync_v3(h, &io, &params), 0);
    EXPECT_EQ(recordedRtv(0), junk);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);

    // Tiles without runtime variables in the patch table: such a model can not run.
    auto model = unpackModel(warp);
    // The tiles stay in the model while the table that asks for runtime variables goes. The model
    // still loads; the refusal comes at the run.
    model->patch_table.reset();
    h = create(packModel(*model));
    ASSERT_NE(h, nullptr);
    IoBuffers w(KZ_NPU_SDK_EX_Get_io_info(h));
    io = w.io();
    log->clear();
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Run_task_sync(h, &io)), KZ_NPU_SDK_EX_ERR_INVALID_ARG);
    EXPECT_TRUE(log->contains("model need RuntimeVar(mat33) but not provided"));
    // These variables belong to the unchanged model, so the refusal is due to the model and not to
    // the buffer. The message differs from the one of the run without variables.
    params.pRtvBuf = fixture.data();
    params.nRtvSize = static_cast<uint32_t>(fixture.size());
    log->clear();
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Run_task_sync_v3(h, &io, &params)), KZ_NPU_SDK_EX_ERR_INVALID_ARG);
    EXPECT_TRUE(log->contains("model need RuntimeVar but not provided"));
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
}

} // namespace
} // namespace npu_test
