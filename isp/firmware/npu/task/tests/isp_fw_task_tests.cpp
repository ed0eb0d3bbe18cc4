// The firmware worker thread: refused records, the priority read back
// through the scheduling seam, a stop during a blocking process call, and
// the clean-up of a cancelled worker.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kz_isp_fw_task.h"
#include "kz_root.h"
#include "kz_test.h"

namespace {

using namespace std::chrono_literals;

using kztest::threadNames;

bool hasThread(const std::string &name) {
    for (const std::string &n : threadNames())
        if (n == name)
            return true;
    return false;
}

// A joined thread leaves the task list a moment after its joiner wakes (the
// kernel wakes the joiner before it reaps the thread): wait for that, with a
// deadline.
bool leavesTaskList(const std::string &name, size_t atMost = SIZE_MAX) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        const bool ok = !hasThread(name) && threadNames().size() <= atMost;
        if (ok || std::chrono::steady_clock::now() >= deadline)
            return ok;
        std::this_thread::yield();
    }
}

// A process operation that blocks until the test opens its gate, counting
// calls and the order of events.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int calls = 0;
    int cleanups = 0;
    std::atomic<int> seq{0};
    int processReturned = -1;
    int fd[2] = {-1, -1};

    static void process(void *arg) {
        auto *g = static_cast<Gate *>(arg);
        std::unique_lock<std::mutex> l(g->mu);
        ++g->calls;
        g->cv.notify_all();
        g->cv.wait(l, [g] { return g->open; });
        g->processReturned = g->seq++;
    }
    // Blocks in read(), a cancellation point, until cancelled.
    static void processRead(void *arg) {
        auto *g = static_cast<Gate *>(arg);
        {
            std::lock_guard<std::mutex> l(g->mu);
            ++g->calls;
            g->cv.notify_all();
        }
        char b;
        while (read(g->fd[0], &b, 1) < 0) {
        }
    }
    static void cleanup(void *arg) {
        auto *g = static_cast<Gate *>(arg);
        std::lock_guard<std::mutex> l(g->mu);
        ++g->cleanups;
    }
    bool waitCalls(int n) {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, 20s, [&] { return calls >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> l(mu);
        open = true;
        cv.notify_all();
    }
};

// Destroys a worker whose process call blocks at the gate: the gate opens
// once the stop is asked, so the worker never spins on an open gate.
int stopWhileBlocked(IspFwTask &t, Gate &g) {
    auto stopper = std::async(std::launch::async, [&] { return isp_fw_task_destroy(&t); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (__atomic_load_n(&t.stop, __ATOMIC_ACQUIRE) != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    g.release();
    return stopper.get();
}

IspFwTask filled(Gate &g, const char *name, IspFwTaskFn process = Gate::process) {
    IspFwTask t;
    memset(&t, 0, sizeof t);
    snprintf(t.name, sizeof t.name, "%s", name);
    t.process = process;
    t.process_arg = &g;
    t.cleanup = Gate::cleanup;
    t.cleanup_arg = &g;
    return t;
}

TEST(IspFwTask, RefusedRecordsStartNothing) {
    Gate g;
    EXPECT_EQ(isp_fw_task_create(nullptr), -1);
    EXPECT_EQ(isp_fw_task_destroy(nullptr), -1);
    const struct {
        const char *what;
        void (*clear)(IspFwTask &);
    } missing[] = {
        {"clean-up", [](IspFwTask &t) { t.cleanup = nullptr; }},
        {"clean-up argument", [](IspFwTask &t) { t.cleanup_arg = nullptr; }},
        {"process", [](IspFwTask &t) { t.process = nullptr; }},
        {"process argument", [](IspFwTask &t) { t.process_arg = nullptr; }},
    };
    const size_t before = threadNames().size();
    for (const auto &m : missing) {
        IspFwTask t = filled(g, "FW_MISSING");
        m.clear(t);
        EXPECT_EQ(isp_fw_task_create(&t), -1) << m.what;
        EXPECT_EQ(t.thread, pthread_t(0)) << m.what;
    }
    EXPECT_TRUE(leavesTaskList("FW_MISSING", before));
    // A zero-filled record that never started.
    IspFwTask idle;
    memset(&idle, 0, sizeof idle);
    EXPECT_EQ(isp_fw_task_destroy(&idle), 0);

    // A running worker is left alone by a second create.
    IspFwTask t = filled(g, "FW_TWICE");
    ASSERT_EQ(isp_fw_task_create(&t), 0);
    ASSERT_TRUE(g.waitCalls(1));
    const pthread_t first = t.thread;
    EXPECT_EQ(isp_fw_task_create(&t), -1);
    EXPECT_EQ(t.thread, first);
    EXPECT_TRUE(hasThread("FW_TWICE"));
    EXPECT_EQ(stopWhileBlocked(t, g), 0);
    EXPECT_TRUE(leavesTaskList("FW_TWICE"));
}

TEST(IspFwTask, KernelNameAndPriorityThroughTheSeam) {
    Gate g;
    IspFwTask t = filled(g, "FW_EIS_TASK");
    ASSERT_EQ(isp_fw_task_create(&t), 0);
    ASSERT_TRUE(g.waitCalls(1));
    EXPECT_TRUE(hasThread("FW_EIS_TASK"));
    int policy = -1, prio = -1;
    ASSERT_EQ(kz_sched_get(t.thread, &policy, &prio), 0);
    EXPECT_EQ(policy, SCHED_RR);
    EXPECT_EQ(prio, 98);
    EXPECT_EQ(t.busy, 0u);
    ASSERT_EQ(stopWhileBlocked(t, g), 0);
    EXPECT_EQ(t.thread, pthread_t(0));
}

TEST(IspFwTask, ARefusedPriorityLeavesNoThread) {
    Gate g;
    g.open = true; // the worker may pass before it is told to stop
    const size_t before = threadNames().size();
    setenv("KZ_SCHED_REFUSE", "1", 1);
    IspFwTask t = filled(g, "FW_REFUSED");
    const int r = isp_fw_task_create(&t);
    unsetenv("KZ_SCHED_REFUSE");
    EXPECT_EQ(r, -1);
    EXPECT_EQ(t.thread, pthread_t(0));
    EXPECT_EQ(t.stop, 1);
    EXPECT_TRUE(leavesTaskList("FW_REFUSED", before));
}

TEST(IspFwTask, AStopDuringABlockingCallEndsAfterThatCall) {
    Gate g;
    IspFwTask t = filled(g, "FW_STOP");
    ASSERT_EQ(isp_fw_task_create(&t), 0);
    ASSERT_TRUE(g.waitCalls(1));
    int destroyReturned = -1;
    auto stopper = std::async(std::launch::async, [&] {
        const int r = isp_fw_task_destroy(&t);
        destroyReturned = g.seq++;
        return r;
    });
    // The stop is asked while the call blocks.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (__atomic_load_n(&t.stop, __ATOMIC_ACQUIRE) != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(t.stop, 1);
    EXPECT_EQ(stopper.wait_for(0s), std::future_status::timeout);
    g.release();
    ASSERT_EQ(stopper.get(), 0);
    EXPECT_LT(g.processReturned, destroyReturned);
    EXPECT_EQ(g.calls, 1) << "not called again after the stop";
    EXPECT_EQ(g.cleanups, 0) << "the clean-up is for cancellation only";
}

TEST(IspFwTask, ACancelledWorkerRunsItsCleanUp) {
    Gate g;
    ASSERT_EQ(pipe(g.fd), 0);
    IspFwTask t = filled(g, "FW_CANCEL", Gate::processRead);
    ASSERT_EQ(isp_fw_task_create(&t), 0);
    ASSERT_TRUE(g.waitCalls(1));
    ASSERT_EQ(pthread_cancel(t.thread), 0);
    EXPECT_EQ(isp_fw_task_destroy(&t), 0);
    EXPECT_EQ(g.cleanups, 1);
    EXPECT_TRUE(leavesTaskList("FW_CANCEL"));
    close(g.fd[0]);
    close(g.fd[1]);
}

} // namespace
