// The timer thread: periods at pass granularity, the tick, repeats, removal
// while a callback runs, and stop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kz_clock_testing.h"
#include "kz_common.h"
#include "kz_test.h"
#include "kz_timer.h"

namespace {

struct Calls {
    std::mutex mu;
    std::vector<uint64_t> at;
    size_t size()
    {
        std::lock_guard<std::mutex> g(mu);
        return at.size();
    }
};

void RecordProc(void *ctx, uint64_t now)
{
    auto *c = static_cast<Calls *>(ctx);
    std::lock_guard<std::mutex> g(c->mu);
    c->at.push_back(now);
}

// Runs the timer thread on a clock that stands still: the clock moves to the
// next wake-up once the thread sleeps, and on once it sleeps again, so each
// wake-up and pass sees its own time however slow the machine is. Stops when
// `done` holds (true) or when the next wake-up lies past `ms` (false).
bool runTimer(const std::function<bool()> &done, uint64_t ms)
{
    const uint64_t end = kz_clock_us() + ms * 1000;
    while (!done()) {
        if (!kztest::waitUntil([] { return kz_clock_next_wake_us() != 0; }, 60000))
            return false;
        const uint64_t at = kz_clock_next_wake_us();
        if (at > end)
            return false;
        const uint64_t sleeps = kz_clock_sleeps();
        const uint64_t now = kz_clock_us();
        if (at > now)
            kz_clock_advance_us(at - now);
        if (!kztest::waitUntil([&] { return kz_clock_sleeps() > sleeps; }, 60000))
            return false;
    }
    return true;
}

// Stops the timer thread, which sleeps on the platform clock: the clock runs
// while the stop waits for it, then stands still again.
void stopTimer()
{
    kz_clock_set_speed(1.0);
    StopTimer();
    kz_clock_set_manual(0);
}

class Timer : public ::testing::Test {
protected:
    void SetUp() override
    {
        kz_clock_set_manual(0);
        ASSERT_EQ(1, StartTimer());
        EXPECT_EQ(50000u, GetTimerTick());
    }
    void TearDown() override
    {
        kz_clock_set_speed(1.0);
        StopTimer();
        EXPECT_EQ(0, GetMVCMsgOutstanding());
    }
};

TEST_F(Timer, SlowTimerRunsAtOneSecondPasses)
{
    Calls c;
    uint64_t added = GetClockTime();
    ASSERT_EQ(0, KZAddTimer(2000, RecordProc, &c));
    EXPECT_EQ(50000u, GetTimerTick()); // 2000 / 20 ms is not below 50 ms
    ASSERT_TRUE(runTimer([&] { return c.size() >= 3; }, 10000));
    stopTimer();
    EXPECT_LE(c.at[0] - added, 1600u); // the first pass after the add
    for (size_t i = 1; i < c.at.size(); i++) {
        EXPECT_GE(c.at[i] - c.at[i - 1], 2000u);
        EXPECT_LE(c.at[i] - c.at[i - 1], 3600u);
    }
}

TEST_F(Timer, ShortPeriodLowersTheTick)
{
    Calls c;
    ASSERT_EQ(0, KZAddTimer(500, RecordProc, &c));
    EXPECT_EQ(25000u, GetTimerTick());
    ASSERT_TRUE(runTimer([&] { return c.size() >= 4; }, 10000));
    {
        std::lock_guard<std::mutex> g(c.mu);
        for (size_t i = 1; i < 4; i++) {
            EXPECT_GE(c.at[i] - c.at[i - 1], 500u);
            EXPECT_LE(c.at[i] - c.at[i - 1], 1400u);
        }
    }
    // The tick never rises again; a zero period does not make it spin.
    Calls z;
    ASSERT_EQ(0, KZAddTimer(2000, RecordProc, &z));
    EXPECT_EQ(25000u, GetTimerTick());
    Calls zero;
    ASSERT_EQ(0, KZAddTimer(0, RecordProc, &zero));
    EXPECT_EQ(1000u, GetTimerTick());
    stopTimer(); // before the records go away
}

TEST_F(Timer, RepeatsAndUnknownRemovalsAreLogged)
{
    kztest::LogCapture log;
    Calls c;
    ASSERT_EQ(0, KZAddTimer(2000, RecordProc, &c));
    ASSERT_EQ(0, KZAddTimer(1000, RecordProc, &c));
    EXPECT_EQ(1, GetTimerCount());
    EXPECT_TRUE(log.contains("Repeat add same timer: "));
    EXPECT_EQ(50000u, GetTimerTick()); // the refused repeat changed nothing

    Calls other;
    ASSERT_EQ(0, KZDelTimer(RecordProc, &other));
    char text[96];
    snprintf(text, sizeof(text), "Erase timer fail: %p - %p, 1.", (void *)RecordProc, (void *)&other);
    EXPECT_TRUE(log.contains(text));
    ASSERT_EQ(0, KZDelTimer(RecordProc, &c));
    EXPECT_TRUE(log.contains("Erase timer success."));
    EXPECT_EQ(0, GetTimerCount());
}

std::atomic<bool> g_inside{false};
std::atomic<bool> g_done{false};
std::atomic<int> g_slowCalls{0};
void SlowProc(void *, uint64_t)
{
    g_slowCalls++;
    g_inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    g_done = true;
}

TEST_F(Timer, RemovalWaitsForARunningCallback)
{
    int ctx;
    ASSERT_EQ(0, KZAddTimer(100, SlowProc, &ctx));
    // The clock moves on to the pass; the callback runs while this thread
    // removes the timer.
    std::thread pass([] { runTimer([] { return g_inside.load(); }, 5000); });
    ASSERT_TRUE(kztest::waitUntil([] { return g_inside.load(); }, 60000));
    ASSERT_EQ(0, KZDelTimer(SlowProc, &ctx));
    EXPECT_TRUE(g_done.load()); // the call had finished before the removal returned
    pass.join();
    int calls = g_slowCalls.load();
    EXPECT_FALSE(runTimer([] { return false; }, 1000));
    EXPECT_EQ(calls, g_slowCalls.load());
}

TEST_F(Timer, StopEndsTheCallsAndTheSinks)
{
    kztest::LogCapture log;
    Calls c;
    ASSERT_EQ(0, KZAddTimer(500, RecordProc, &c));
    ASSERT_TRUE(runTimer([&] { return c.size() >= 1; }, 5000));
    stopTimer();
    EXPECT_TRUE(log.contains("Stop timer."));
    EXPECT_TRUE(log.contains("After timer thread run: 25000."));
    size_t n = c.size();
    kz_clock_advance_us(1500000);
    EXPECT_EQ(n, c.size());
    EXPECT_EQ(0u, GetTimerTick());
    // Without a running timer an add reaches nobody.
    ASSERT_EQ(0, KZAddTimer(500, RecordProc, &c));
    EXPECT_EQ(0, GetTimerCount());
    ASSERT_EQ(1, StartTimer());
}

} // namespace
