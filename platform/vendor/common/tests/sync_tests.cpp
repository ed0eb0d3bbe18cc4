#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "kz_clock_testing.h"
#include "kz_common.h"
#include "kz_test.h"

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t0)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

TEST(Threads, NameIsCutTo15Characters)
{
    static char name[32];
    HANDLE t = CreateThread(
        [](void *) -> void * {
            while (!IsTerminate(GetCurThread()))
                msSleep(1);
            return nullptr;
        },
        0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(SetThreadName(t, "KZDC-VeryLongThreadName"), 0);
    ASSERT_EQ(pthread_getname_np(GetThreadId(t), name, sizeof name), 0);
    EXPECT_STREQ(name, "KZDC-VeryLongTh");
    EXPECT_EQ(SetThreadName(t, "short"), 0);
    ASSERT_EQ(pthread_getname_np(GetThreadId(t), name, sizeof name), 0);
    EXPECT_STREQ(name, "short");
    DestroyThread(t); // asks, then joins
}

TEST(Threads, SuspendedTerminateAndWaitFor)
{
    static std::atomic<int> runs{0};
    runs = 0;
    auto body = [](void *arg) -> void * {
        ++runs;
        HANDLE self = GetCurThread();
        *static_cast<std::atomic<HANDLE> *>(arg) = self;
        while (!IsTerminate(self))
            msSleep(1);
        return nullptr;
    };
    std::atomic<HANDLE> seen{nullptr};
    HANDLE t = CreateThread(body, 1, &seen);
    ASSERT_NE(t, nullptr);
    msSleep(30);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(IsTerminate(t), 0);
    EXPECT_EQ(ResumeThread(t), 0);
    // a busy machine may start the body late: wait for it, then see that it keeps running
    for (auto t0 = Clock::now(); seen.load() == nullptr && ms_since(t0) < 10000;)
        msSleep(1);
    EXPECT_EQ(seen.load(), t);
    EXPECT_EQ(WaitFor(t, 30), 1); // still running
    EXPECT_EQ(runs.load(), 1);
    Terminate(t);
    EXPECT_EQ(IsTerminate(t), 1);
    EXPECT_EQ(WaitFor(t, -1), 0);
    DestroyThread(t);

    // destroyed before it was resumed: the body never runs
    HANDLE never = CreateThread(body, 1, &seen);
    DestroyThread(never);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(GetCurThread(), nullptr);
}

TEST(Locks, RecursiveAndExclusive)
{
    HANDLE l = CreateLock();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(Lock(l), 0);
    EXPECT_EQ(Lock(l), 0);
    std::atomic<bool> got{false};
    std::thread other([&] {
        Lock(l);
        got = true;
        UnLock(l);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(got.load());
    UnLock(l);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load()); // still held once
    UnLock(l);
    other.join();
    EXPECT_TRUE(got.load());
    DestroyLock(l);
    EXPECT_EQ(Lock(nullptr), -1);
}

TEST(Events, SetStaysSetUntilTaken)
{
    HANDLE e = CreateEvent();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(SetEvent(e), 0);
    EXPECT_EQ(SetEvent(e), 0); // not counted
    msSleep(10);
    EXPECT_EQ(WaitEvent(e, 0), 0);
    EXPECT_EQ(WaitEvent(e, 0), 1);
    auto t0 = Clock::now();
    EXPECT_EQ(WaitEvent(e, 60), 1);
    EXPECT_GE(ms_since(t0), 55);
    EXPECT_EQ(WaitEvent(nullptr, 0), -1);
    DestroyEvent(e);
}

TEST(Events, SetWakesOneWaiterPulseWakesPresentOnes)
{
    HANDLE e = CreateEvent();
    std::atomic<int> woken{0}, started{0};
    int wait_ms = 1000; // the waiter that a set leaves waiting times out
    auto waiter = [&] {
        ++started;
        if (WaitEvent(e, wait_ms) == 0) // 0: woken, not timed out
            ++woken;
    };
    auto both_waiting = [&] {
        while (started.load() < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    {
        std::thread a(waiter), b(waiter);
        both_waiting();
        SetEvent(e);
        a.join();
        b.join();
        EXPECT_EQ(woken.load(), 1);
    }
    woken = 0;
    started = 0;
    wait_ms = 10000; // a pulse wakes both long before
    {
        std::thread a(waiter), b(waiter);
        both_waiting();
        PulseEvent(e);
        a.join();
        b.join();
        EXPECT_EQ(woken.load(), 2);
    }
    // a pulse with nobody waiting leaves nothing behind
    PulseEvent(e);
    EXPECT_EQ(WaitEvent(e, 0), 1);
    DestroyEvent(e);
}

TEST(Time, SleepsFollowTheClockSpeed)
{
    double old = kz_clock_speed();
    // Sped up 600 times, a minute of platform time is a tenth of a second.
    kz_clock_set_speed(600.0);
    uint64_t c0 = GetClockTime();
    uint64_t s0 = GetTimeStamp();
    auto t0 = Clock::now();
    msSleep(60000);
    EXPECT_GE(ms_since(t0), 95);
    EXPECT_GE(GetClockTime() - c0, 60000u);
    EXPECT_GE(GetTimeStamp() - s0, 59999u);
    // timed waits run on platform time too
    HANDLE e = CreateEvent();
    c0 = GetClockTime();
    t0 = Clock::now();
    EXPECT_EQ(WaitEvent(e, 60000), 1);
    EXPECT_GE(GetClockTime() - c0, 59990u);
    EXPECT_GE(ms_since(t0), 95);
    DestroyEvent(e);
    kz_clock_set_speed(old);
    EXPECT_GT(GetTimeStamp(), 1600000000000ull);
}

// On a manual clock a sleep or a timed wait ends when the clock is advanced
// past its end, not before, however long that takes in real time.
TEST(Time, SleepsAndWaitsEndWhenTheManualClockPassesThem)
{
    kz_clock_set_manual(0);
    uint64_t c0 = GetClockTime();
    std::atomic<int> slept{0};
    std::thread s([&] {
        msSleep(60000);
        slept = 1;
    });
    EXPECT_TRUE(kztest::waitUntil([] { return kz_clock_sleepers() == 1; }, 60000));
    kz_clock_advance_us(59999000);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(slept.load(), 0);
    kz_clock_advance_us(1000);
    s.join();
    EXPECT_EQ(GetClockTime() - c0, 60000u);

    // A wait that times out: the clock is moved on in steps until it has.
    HANDLE e = CreateEvent();
    uint64_t c1 = GetClockTime();
    std::atomic<int> rc{-1};
    std::thread w([&] { rc = WaitEvent(e, 1000); });
    for (int step = 0; step < 19; ++step) { // 950 ms: too early
        kz_clock_advance_us(50000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(rc.load(), -1) << step;
    }
    while (rc.load() < 0) {
        kz_clock_advance_us(50000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    w.join();
    EXPECT_EQ(rc.load(), 1);
    EXPECT_GE(GetClockTime() - c1, 1000u);
    // One that its event ends, with the clock standing still.
    rc = -1;
    uint64_t c2 = GetClockTime();
    std::thread w2([&] { rc = WaitEvent(e, 1000); });
    SetEvent(e);
    w2.join();
    EXPECT_EQ(rc.load(), 0);
    EXPECT_EQ(GetClockTime(), c2);
    DestroyEvent(e);

    // Waiting for a thread: it ends when the clock has passed the time-out.
    std::atomic<int> stop{0};
    HANDLE t = CreateThread(
        [](void *p) -> void * {
            while (!static_cast<std::atomic<int> *>(p)->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return nullptr;
        },
        0, &stop);
    ASSERT_NE(t, nullptr);
    rc = -1;
    std::thread j([&] { rc = WaitFor(t, 500); });
    for (int step = 0; step < 9; ++step) { // 450 ms: too early
        kz_clock_advance_us(50000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(rc.load(), -1) << step;
    }
    while (rc.load() < 0) {
        kz_clock_advance_us(50000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    j.join();
    EXPECT_EQ(rc.load(), 1);
    stop = 1;
    EXPECT_EQ(WaitFor(t, -1), 0);
    DestroyThread(t);
    kz_clock_set_speed(1.0);
}

TEST(Memory, OutstandingCountReturnsToZero)
{
    long base = GetMemOutstanding();
    StartMemTrace();
    char *a = static_cast<char *>(MallocNew(__FILE__, __FUNCTION__, 64));
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(a[i], 0);
    void *b = MallocNew(__FILE__, __FUNCTION__, 10);
    EXPECT_EQ(GetMemOutstanding(), base + 2);
    a = static_cast<char *>(ReallocNew(a, 4096));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[4095], 0);
    FreeNew(a);
    StopMemTrace();
    FreeNew(b);
    FreeNew(nullptr);
    EXPECT_EQ(GetMemOutstanding(), base);
}

} // namespace
