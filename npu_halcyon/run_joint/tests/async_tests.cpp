// Asynchronous runs: one callback per accepted run, whatever its end, on
// the driver's thread; refused submissions call nothing and keep nothing.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "joint_test_util.h"
#include "joint_testing.h"
#include "kz_test.h"

namespace {

using jt::Bytes;
using jt::neu;
using jt::npuOutput;

// One model with one input and one output, the shape of graph that asynchronous runs accept. The
// tests compare its output directly with npuOutput.
const char *kOne = R"(
model_infos { model_type: NEU name: "m" inputs: "img" outputs: "out" post_process: NONE }
inputs { model: "m" tensor: "img" }
outputs { model: "m" tensor: "out" }
original_input_names: "img"
original_output_names: "out"
)";

// Two models in a chain, used to provoke the refusal in TwoModelGraphIsRefused.
const char *const kTwo = jt::kChainTopo;

// Callbacks as they come: results in order of arrival.
struct Calls {
    std::mutex m;
    std::condition_variable cv;
    std::vector<KZ_S32> results;
    // Runs on the driver's thread. The user pointer must be a Calls that lives until the callback
    // has come.
    static void cb(KZ_S32 result, void *user) {
        auto *c = static_cast<Calls *>(user);
        std::lock_guard<std::mutex> l(c->m);
        c->results.push_back(result);
        // Notifying under the lock keeps a waiter from returning, and destroying a Calls on its
        // stack, while notify_all still uses cv.
        c->cv.notify_all();
    }
    // Gives false after 60 seconds. More than n results also satisfy it, so the tests compare the
    // whole list from get() to catch a second callback.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(60), [&] { return results.size() >= n; });
    }
    std::vector<KZ_S32> get() {
        std::lock_guard<std::mutex> l(m);
        return results;
    }
};

// Holds one handle and one context per test. Each test calls open first; TearDown then checks that
// no completion is left registered before it destroys both.
class AsyncTest : public jt::JointTest {
protected:
    void open(const char *topo = kOne) {
        Bytes pkg;
        // Compares the pointer, not the text: any topology other than kOne itself gets the
        // two-model package.
        if (topo == kOne) {
            pkg = jt::package(kOne, {{"m.neu", neu({{{"img", true, {1, 16}}, {"out", false, {1, 8}}}})}});
        } else {
            pkg = jt::package(kTwo, jt::chainEntries());
        }
        h = create(pkg);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(KZ_JOINT_CreateExecutionContext(h, &ctx), 0);
    }
    void TearDown() override {
        // A test that stopped early may have left tasks held. They must be released and finish
        // before the context and handle they run on are destroyed.
        KZ_NPU_HOST_HoldTasks(0);
        EXPECT_TRUE(kztest::waitUntil([] { return KZ_NPU_HOST_PendingTasks() == 0; }, 60000));
        EXPECT_EQ(kz_joint_testing_pending_completions(), 0u);
        KZ_JOINT_DestroyExecutionContext(ctx);
        KZ_JOINT_DestroyHandle(h);
        JointTest::TearDown();
    }
    KZ_JOINT_HANDLE h = nullptr;
    KZ_JOINT_EXECUTION_CONTEXT ctx = nullptr;
};

// The callback comes once with 0, the outputs written, the timing of the
// run in the first component; the caller released its IO records at once.
TEST_F(AsyncTest, CompletesOnceWithTheOutputs) {
    open();
    jt::Buffers b(KZ_JOINT_GetIOInfo(h));
    b.fill(5);
    Calls calls;
    KZ_JOINT_TASK_HANDLE task = nullptr;
    // Holding the task keeps the run pending while the IO records below are wiped and freed.
    KZ_NPU_HOST_HoldTasks(1);
    // With a manual clock, time moves only by the 250 us advanced below, so the timings can be
    // compared exactly.
    kz_clock_set_manual(0);
    {
        // Heap copies of the records, zeroed and deleted right after submission: a run that kept
        // pointers to them would then work on zeros or freed memory. The data buffers themselves
        // still belong to b and stay alive.
        auto *io = new KZ_JOINT_IO_T(b.io());
        auto *in = new KZ_JOINT_IO_BUFFER_T(b.inputs[0]);
        auto *out = new KZ_JOINT_IO_BUFFER_T(b.outputs[0]);
        io->pInputs = in;
        io->pOutputs = out;
        ASSERT_EQ(KZ_JOINT_RunAsync(h, ctx, io, &Calls::cb, &calls, &task), 0);
        std::memset(in, 0, sizeof *in);
        std::memset(out, 0, sizeof *out);
        delete in;
        delete out;
        delete io;
    }
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(kz_joint_testing_pending_completions(), 1u);
    // Time must advance before the task is released, or the completion could read the clock at 0.
    kz_clock_advance_us(250);
    KZ_NPU_HOST_HoldTasks(0);
    ASSERT_TRUE(calls.waitFor(1));
    kz_clock_set_speed(1.0);
    // The count is polled because waitFor only shows that the callback ran, not that its
    // completion has left the register.
    EXPECT_TRUE(kztest::waitUntil([] { return kz_joint_testing_pending_completions() == 0; }, 60000));
    EXPECT_EQ(calls.get(), std::vector<KZ_S32>{0});
    EXPECT_EQ(b.out(0), npuOutput(0, 0, {b.in(0)}, 8));
    KZ_JOINT_COMPONENT_T *comps = nullptr;
    KZ_U32 n = 0;
    ASSERT_EQ(KZ_JOINT_ADV_GetComponents(ctx, &comps, &n), 0);
    EXPECT_EQ(comps[0].aTiming[0], 250u) << "submission to completion";
    EXPECT_EQ(comps[0].aTiming[1], 250u);
    EXPECT_EQ(KZ_JOINT_DestroyTaskHandle(h, ctx, task), 0);
}

// A run the driver fails, and a held run cancelled, each end in one
// callback with the run failure; nothing stays registered.
TEST_F(AsyncTest, FailedAndCancelledRunsCallBackOnce) {
    open();
    jt::Buffers b(KZ_JOINT_GetIOInfo(h));
    KZ_JOINT_IO_T io = b.io();
    Calls calls;
    KZ_JOINT_TASK_HANDLE t1 = nullptr, t2 = nullptr;
    // Meant for the first run, which is waited for before the second is submitted.
    KZ_NPU_HOST_PushTaskResult(static_cast<int32_t>(0x80060001u));
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(KZ_JOINT_RunAsync(h, ctx, &io, &Calls::cb, &calls, &t1), 0);
    ASSERT_TRUE(calls.waitFor(1));
    // Without the hold the second task could finish before it is cancelled.
    KZ_NPU_HOST_HoldTasks(1);
    ASSERT_EQ(KZ_JOINT_RunAsync(h, ctx, &io, &Calls::cb, &calls, &t2), 0);
    EXPECT_EQ(KZ_JOINT_CancelTask(h, ctx, t2), 0);
    KZ_NPU_HOST_HoldTasks(0);
    // Counts both runs: one result from the failed run and one from the cancelled run.
    ASSERT_TRUE(calls.waitFor(2));
    EXPECT_TRUE(kztest::waitUntil([] { return kz_joint_testing_pending_completions() == 0; }, 60000));
    // Read only once no completion is registered, so that messages from the driver's thread still
    // fall inside the capture.
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls.get(), (std::vector<KZ_S32>{KZ_ERR_NPU_JOINT_RUN_FAILED, KZ_ERR_NPU_JOINT_RUN_FAILED}));
    EXPECT_NE(err.find("KZ_NPU_SDK_EX_ADV_Run_task_sync failed " + std::to_string(static_cast<int32_t>(0x80060001u))),
              std::string::npos)
        << err;
    EXPECT_EQ(KZ_JOINT_CancelTask(h, ctx, t1), 0) << "the driver's answer for a finished task is not examined";
    EXPECT_EQ(KZ_JOINT_DestroyTaskHandle(h, ctx, t1), 0);
    EXPECT_EQ(KZ_JOINT_DestroyTaskHandle(h, ctx, t2), 0);
}

// A task handle released while its task is still held frees nothing the
// driver or the completion still use.
TEST_F(AsyncTest, TaskHandleMayGoBeforeTheCompletion) {
    open();
    jt::Buffers b(KZ_JOINT_GetIOInfo(h));
    b.fill(9);
    KZ_JOINT_IO_T io = b.io();
    Calls calls;
    KZ_JOINT_TASK_HANDLE t = nullptr;
    // The hold makes sure the handle is destroyed before the task completes.
    KZ_NPU_HOST_HoldTasks(1);
    ASSERT_EQ(KZ_JOINT_RunAsync(h, ctx, &io, &Calls::cb, &calls, &t), 0);
    EXPECT_EQ(KZ_JOINT_DestroyTaskHandle(h, ctx, t), 0);
    KZ_NPU_HOST_HoldTasks(0);
    ASSERT_TRUE(calls.waitFor(1));
    EXPECT_EQ(calls.get(), std::vector<KZ_S32>{0});
    EXPECT_EQ(b.out(0), npuOutput(0, 0, {b.in(0)}, 8));
}

// Refusals before or at submission: the code, no callback, no task handle
// written, nothing registered.
TEST_F(AsyncTest, RefusedSubmissionsCallNothing) {
    open();
    jt::Buffers b(KZ_JOINT_GetIOInfo(h));
    KZ_JOINT_IO_T io = b.io();
    Calls calls;
    // A marker that is never dereferenced. Starting from null would not show whether a refused run
    // had written null.
    KZ_JOINT_TASK_HANDLE t = reinterpret_cast<KZ_JOINT_TASK_HANDLE>(0x5);
    // A missing callback is reported as an invalid parameter; the refusals below come back as run
    // failures.
    EXPECT_EQ(KZ_JOINT_RunAsync(h, ctx, &io, nullptr, &calls, &t), KZ_ERR_NPU_JOINT_INVALID_PARAM);
    KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_CREATE_TASK, 0, static_cast<int32_t>(0x80060002u));
    std::string err = jt::stderrOf(
        [&] { EXPECT_EQ(KZ_JOINT_RunAsync(h, ctx, &io, &Calls::cb, &calls, &t), KZ_ERR_NPU_JOINT_RUN_FAILED); });
    EXPECT_NE(err.find("KZ_NPU_SDK_EX_ADV_Run_task_sync failed "), std::string::npos) << err;
    // The graph has one input, so a count of 0 does not match it.
    io.nInputSize = 0;
    err = jt::stderrOf(
        [&] { EXPECT_EQ(KZ_JOINT_RunAsync(h, ctx, &io, &Calls::cb, &calls, &t), KZ_ERR_NPU_JOINT_RUN_FAILED); });
    EXPECT_EQ(err, "io buffer mismatch\n");
    EXPECT_EQ(t, reinterpret_cast<KZ_JOINT_TASK_HANDLE>(0x5));
    EXPECT_EQ(kz_joint_testing_pending_completions(), 0u);
    EXPECT_TRUE(calls.get().empty());
    // A completion for an id that is not registered only prints a message.
    err = jt::stderrOf([] { kz_joint_testing_task_done(0xFFFFFFF0u, 0); });
    EXPECT_EQ(err, "callback id not exist\n");
}

TEST_F(AsyncTest, TwoModelGraphIsRefused) {
    open(kTwo);
    jt::Buffers b(KZ_JOINT_GetIOInfo(h));
    KZ_JOINT_IO_T io = b.io();
    Calls calls;
    KZ_JOINT_TASK_HANDLE t = nullptr;
    std::string err = jt::stderrOf(
        [&] { EXPECT_EQ(KZ_JOINT_RunAsync(h, ctx, &io, &Calls::cb, &calls, &t), KZ_ERR_NPU_JOINT_RUN_FAILED); });
    EXPECT_EQ(err, "async only support one neu runner\n");
    EXPECT_EQ(t, nullptr);
    // No task reached the driver, so the refusal comes before submission.
    EXPECT_EQ(KZ_NPU_HOST_TaskCount(), 0u);
}

// Runs from two threads on two contexts of one handle each complete once
// with their own bytes.
TEST_F(AsyncTest, ManyRunsFromTwoThreads) {
    open();
    KZ_NPU_HOST_SetRecording(0);
    KZ_JOINT_EXECUTION_CONTEXT second = nullptr;
    ASSERT_EQ(KZ_JOINT_CreateExecutionContext(h, &second), 0);
    const int kRuns = 150;
    // Both threads count here, and the total is checked on the main thread after the joins.
    std::atomic<int> wrong{0};
    // Each thread has its own context and buffers and shares only the handle. At equal i the two
    // fill seeds differ by 100 (1 and 101 at the start), so output taken from the other thread's
    // run would show.
    auto worker = [&](KZ_JOINT_EXECUTION_CONTEXT c, uint32_t seed) {
        jt::Buffers b(KZ_JOINT_GetIOInfo(h));
        for (int i = 0; i < kRuns; ++i) {
            b.fill(seed + static_cast<uint32_t>(i));
            // A new Calls per run, so a result cannot be counted for another run.
            Calls calls;
            KZ_JOINT_TASK_HANDLE t = nullptr;
            KZ_JOINT_IO_T io = b.io();
            if (KZ_JOINT_RunAsync(h, c, &io, &Calls::cb, &calls, &t) != 0 || !calls.waitFor(1)) {
                ++wrong;
                return;
            }
            if (calls.get() != std::vector<KZ_S32>{0} || b.out(0) != npuOutput(0, 0, {b.in(0)}, 8))
                ++wrong;
            KZ_JOINT_DestroyTaskHandle(h, c, t);
        }
    };
    std::thread a(worker, ctx, 1u), c(worker, second, 101u);
    a.join();
    c.join();
    EXPECT_EQ(wrong.load(), 0);
    // Completions must be gone before the second context is destroyed; TearDown knows only ctx.
    EXPECT_TRUE(kztest::waitUntil([] { return kz_joint_testing_pending_completions() == 0; }, 60000));
    KZ_JOINT_DestroyExecutionContext(second);
}

} // namespace
