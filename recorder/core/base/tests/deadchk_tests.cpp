// Thread watchdog: a stalled thread is reported once per report, -1 never
// times out, the table holds 40 threads.

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kz_common.h"
#include "kz_deadchk.h"
#include "kz_test.h"

namespace {

// These tests drive the thread checker from outside: worker threads report themselves with
// UpdateTrd, go quiet or leave with DelChkTrd, and the tests read the outcome from captured log
// lines, the entry count and g_stalls. The fixture starts the checker on a clock ten times faster
// than normal, so timeouts counted in seconds pass quickly. Workers are held in place by a
// condition variable or a stop flag, which lets each test decide when a thread reports again or
// leaves. Each worker is joined before the final count is read.
std::atomic<int> g_stalls{0};
void OnStall(void *arg)
{
    g_stalls++;
    // Every registration that uses OnStall passes &g_stalls, so a different pointer here means the
    // checker mixed up or lost the argument.
    EXPECT_EQ((void *)&g_stalls, arg);
}

class DeadCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset before the checker starts, as the count is shared by all tests of the fixture.
        g_stalls = 0;
        kz_clock_set_speed(10.0);
        // The capture must end before a test body begins its own, since gtest allows one stdout
        // capture at a time.
        testing::internal::CaptureStdout();
        ASSERT_EQ(1, StartTrdCheck());
        EXPECT_EQ("Start thread check.\n", testing::internal::GetCapturedStdout());
    }
    void TearDown() override
    {
        // RepeatStartKeepsTheThread has already stopped the checker, so this call must also work
        // as a second stop.
        StopTrdCheck();
        kz_clock_set_speed(1.0);
    }
};

TEST_F(DeadCheck, StalledThreadIsReportedOnceAndReArmed)
{
    kztest::LogCapture log;
    std::mutex mu;
    std::condition_variable cv;
    int step = 0; // main tells the worker what to do next
    std::thread worker([&] {
        // The name is set before the first report because the checklist lines are expected to
        // carry it. Linux limits it to 15 characters; this one has 12.
        pthread_setname_np(pthread_self(), "stall-worker");
        // A timeout of 0 selects the default, which the log line below shows as 2000.
        UpdateTrd("step-one", OnStall, &g_stalls, 0);
        std::unique_lock<std::mutex> g(mu);
        // The predicate also covers a notify that arrives before the wait. While waiting, the
        // worker makes no report, and that is the stall under test.
        cv.wait(g, [&] { return step == 1; });
        UpdateTrd("step-two", OnStall, &g_stalls, 0);
        cv.wait(g, [&] { return step == 2; });
        DelChkTrd();
    });
    ASSERT_TRUE(log.waitFor("stall-worker] to checklist.", 2000));
    // 2,000 ms of platform time pass in 200 ms; the report comes once.
    ASSERT_TRUE(kztest::waitUntil([] { return g_stalls.load() == 1; }, 3000));
    EXPECT_TRUE(log.contains("time out, timeout(2000) last desp: step-one, befTime "));
    // Leaves the checker time to report the same stall again, which it must not do.
    msSleep(1500);
    EXPECT_EQ(1, g_stalls.load());
    EXPECT_EQ(1, log.count("time out, timeout("));

    // Reporting again re-arms it.
    {
        std::lock_guard<std::mutex> g(mu);
        step = 1;
    }
    cv.notify_all();
    ASSERT_TRUE(kztest::waitUntil([] { return g_stalls.load() == 2; }, 3000));
    EXPECT_TRUE(log.contains("last desp: step-two"));
    {
        std::lock_guard<std::mutex> g(mu);
        step = 2;
    }
    cv.notify_all();
    worker.join();
    EXPECT_TRUE(log.contains("stall-worker] from checklist."));
    EXPECT_EQ(0, GetChkTrdCount());
}

TEST_F(DeadCheck, NeverTimeOutAndDescriptionlessReports)
{
    kztest::LogCapture log;
    std::atomic<bool> stop{false};
    std::thread quiet([&] {
        // The callback is given so that a wrong time-out would show up in g_stalls.
        UpdateTrd("forever", OnStall, &g_stalls, TRD_CHK_NEVER);
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        DelChkTrd();
    });
    std::thread silent([&] {
        // Without a callback a stall is still logged, with "(NULL)" in place of the missing
        // description.
        UpdateTrd(nullptr, nullptr, nullptr, 300);
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        DelChkTrd();
    });
    ASSERT_TRUE(log.waitFor("last desp: (NULL)", 3000));
    // 4000 is twice the default of 2000, so a TRD_CHK_NEVER mistaken for the default would be
    // noticed.
    msSleep(4000);
    stop = true;
    quiet.join();
    silent.join();
    EXPECT_EQ(0, g_stalls.load());
    EXPECT_EQ(1, log.count("time out, timeout("));
}

TEST_F(DeadCheck, TableHoldsFortyThreads)
{
    kztest::LogCapture log;
    std::mutex mu;
    std::condition_variable cv;
    // -1 matches no thread, and 99 lies above the highest index, 40.
    int leave = -1; // index of the thread that is to leave; 99: all
    std::vector<std::thread> ts;
    std::atomic<int> registered{0};
    for (int i = 0; i < TRD_CHK_MAX + 1; i++) {
        ts.emplace_back([&, i] {
            UpdateTrd("wait", nullptr, nullptr, TRD_CHK_NEVER);
            // Raised for the refused thread too, so the count reaches 41 while the table holds 40.
            registered++;
            std::unique_lock<std::mutex> g(mu);
            cv.wait(g, [&] { return leave == i || leave == 99; });
            DelChkTrd();
        });
        // One at a time, so that the 41st is the last.
        ASSERT_TRUE(kztest::waitUntil([&] { return registered.load() == i + 1; }, 2000));
    }
    EXPECT_EQ(TRD_CHK_MAX, GetChkTrdCount());
    EXPECT_EQ(1, log.count("Update thread, no space for thread: "));

    {
        std::lock_guard<std::mutex> g(mu);
        leave = 3;
    }
    // All threads wait on one condition variable, so waking just one could pick a thread other
    // than number 3.
    cv.notify_all();
    ts[3].join();
    EXPECT_EQ(TRD_CHK_MAX - 1, GetChkTrdCount());
    std::thread late([] {
        UpdateTrd("late", nullptr, nullptr, TRD_CHK_NEVER);
        DelChkTrd();
    });
    late.join();
    // Still one refusal: the late thread got the slot that thread 3 gave back.
    EXPECT_EQ(1, log.count("Update thread, no space for thread: "));
    {
        std::lock_guard<std::mutex> g(mu);
        leave = 99;
    }
    cv.notify_all();
    // Thread 3 is already joined, and joining it twice would throw.
    for (size_t i = 0; i < ts.size(); i++)
        if (ts[i].joinable())
            ts[i].join();
    EXPECT_EQ(0, GetChkTrdCount());
}

TEST_F(DeadCheck, RepeatStartKeepsTheThread)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, StartTrdCheck());
    EXPECT_EQ("Repeat start dead check.\n", testing::internal::GetCapturedStdout());
    testing::internal::CaptureStdout();
    StopTrdCheck();
    EXPECT_EQ("Enter stop thread check.\nStop thread check.\n", testing::internal::GetCapturedStdout());
    // Stopped: reports are not kept.
    UpdateTrd("x", nullptr, nullptr, 0);
    EXPECT_EQ(0, GetChkTrdCount());
}

} // namespace
