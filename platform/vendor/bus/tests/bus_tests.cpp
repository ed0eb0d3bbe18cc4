// The in-process bus: registration, sends, posts run through event values,
// sinks and message ownership.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "kz_bus.h"
#include "kz_common.h"
#include "kz_test.h"

namespace {

// Checks the bus through a small message of head plus one integer, 40 bytes in all. The fixture
// registers a name of its own for each test, because the bus lives as long as the process and
// keeps sinks even after a name is unregistered. Sends reach recording sinks directly, while the
// hooks only note event values, which the tests then run themselves to control order and thread.
// Each test must remove sinks whose context is on its stack and use up every message it got, since
// the teardown expects none outstanding.
struct TstMsg {
    MVCMsgHead head;
    int32_t value;
};

std::atomic<int> g_dispatchSize{-1};

int TstDispatch(MVCSinkFn cb, void *msg, int size, void *ctx)
{
    g_dispatchSize = size;
    // The size is compared before the call because the sinks cast the bare pointer to TstMsg.
    return (cb && size == (int)sizeof(TstMsg)) ? cb(msg, ctx) : 0;
}

// Behaves like TstDispatch but has another address, so the bus counts it as a separate
// registration.
int TstDispatch2(MVCSinkFn cb, void *msg, int size, void *ctx)
{
    return TstDispatch(cb, msg, size, ctx);
}

struct Seen {
    std::mutex mu;
    std::vector<std::pair<int, int>> calls; // (sink tag, value)
};

struct SinkCtx {
    Seen *seen;
    int tag;
};

int RecordSink(void *msg, void *ctx)
{
    auto *c = static_cast<SinkCtx *>(ctx);
    std::lock_guard<std::mutex> g(c->seen->mu);
    c->seen->calls.emplace_back(c->tag, static_cast<TstMsg *>(msg)->value);
    return 1;
}

// Has no lock, so this hook suits only tests that post from one thread; the threaded test installs
// QueueHook instead.
std::vector<uint32_t> g_events;
void RecordHook(uint32_t evt)
{
    g_events.push_back(evt);
}

class Bus : public ::testing::Test {
protected:
    void SetUp() override
    {
        name_ = std::string("Tst") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(0, RegMVCMsg(name_.c_str(), sizeof(TstMsg), TstDispatch));
        g_events.clear();
        SetAsynEvt(RecordHook);
    }
    void TearDown() override
    {
        SetAsynEvt(nullptr);
        UnRegMVCMsg(name_.c_str(), TstDispatch);
        // The count covers the whole process, so a message leaked by the test body shows up here.
        EXPECT_EQ(0, GetMVCMsgOutstanding());
    }
    // Gives null when the name is not registered; the bus refuses a null pointer with -1, so the
    // result can be passed straight on.
    TstMsg *get(int value)
    {
        auto *m = static_cast<TstMsg *>(GetMVCMsg(name_.c_str()));
        if (m)
            m->value = value;
        return m;
    }
    std::string name_;
};

TEST_F(Bus, SendReachesEverySinkInOrderOnCallerThread)
{
    Seen seen;
    SinkCtx a{&seen, 1}, b{&seen, 2};
    ASSERT_EQ(0, AddMVCSink(name_.c_str(), RecordSink, &a));
    ASSERT_EQ(0, AddMVCSink(name_.c_str(), RecordSink, &b));
    ASSERT_EQ(0, AddMVCSink(name_.c_str(), RecordSink, &a)); // kept once

    TstMsg *m = get(7);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(MVC_ACK_NONE, m->head.nAckId);
    EXPECT_EQ(0, m->head.szModule[0]);
    EXPECT_STREQ(name_.c_str(), GetMVCMsgName(m));
    EXPECT_EQ(1, GetMVCMsgOutstanding());
    EXPECT_EQ(0, SendMVCMsg(m));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 7}, {2, 7}}), seen.calls);
    EXPECT_EQ((int)sizeof(TstMsg), g_dispatchSize.load());

    EXPECT_EQ(0, DelMVCSink(name_.c_str(), RecordSink, &a));
    EXPECT_EQ(-1, DelMVCSink(name_.c_str(), RecordSink, &a));
    EXPECT_EQ(0, SendMVCMsg(get(8)));
    // Two calls came from the first send and one from this send, as only the second sink is left.
    EXPECT_EQ(3u, seen.calls.size());
    EXPECT_EQ(std::make_pair(2, 8), seen.calls.back());
    DelMVCSink(name_.c_str(), RecordSink, &b);
}

TEST_F(Bus, RegistrationRepeatsAndSizes)
{
    // Repeats with the same size, by the same or another dispatcher.
    EXPECT_EQ(0, RegMVCMsg(name_.c_str(), sizeof(TstMsg), TstDispatch));
    EXPECT_EQ(0, RegMVCMsg(name_.c_str(), sizeof(TstMsg), TstDispatch2));
    // 44 bytes against the registered 40 is refused although the dispatcher is already known.
    EXPECT_EQ(-1, RegMVCMsg(name_.c_str(), sizeof(TstMsg) + 4, TstDispatch));
    EXPECT_EQ(-1, RegMVCMsg("TstSmall", MVC_MSG_HEAD_SIZE - 1, TstDispatch));
    EXPECT_EQ(-1, RegMVCMsg(nullptr, 40, TstDispatch));
    EXPECT_EQ(-1, RegMVCMsg("TstNoDisp", 40, nullptr));
    EXPECT_EQ((int)sizeof(TstMsg), GetMVCMsgSize(name_.c_str()));
    EXPECT_EQ(-1, GetMVCMsgSize("TstUnknown"));
    EXPECT_EQ(nullptr, GetMVCMsg("TstUnknown"));
    EXPECT_EQ(-1, AddMVCSink("TstUnknown", RecordSink, nullptr));

    Seen seen;
    SinkCtx a{&seen, 1};
    ASSERT_EQ(0, AddMVCSink(name_.c_str(), RecordSink, &a));
    // Every registration must be dropped before the name is gone.
    EXPECT_EQ(0, UnRegMVCMsg(name_.c_str(), TstDispatch));
    // TstDispatch was counted twice, in SetUp and above, and has just gone down to one. The name
    // therefore survives this drop as well, and the message below can still be got.
    EXPECT_EQ(0, UnRegMVCMsg(name_.c_str(), TstDispatch2));
    EXPECT_EQ(-1, UnRegMVCMsg(name_.c_str(), TstDispatch2));
    TstMsg *m = get(1);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(0, UnRegMVCMsg(name_.c_str(), TstDispatch));
    EXPECT_EQ(-1, GetMVCMsgSize(name_.c_str()));
    EXPECT_EQ(nullptr, GetMVCMsg(name_.c_str()));
    // A message got before the name lost its registration is freed unsent.
    EXPECT_EQ(-1, SendMVCMsg(m));
    EXPECT_TRUE(seen.calls.empty());

    // Registered again: the sink is still there.
    ASSERT_EQ(0, RegMVCMsg(name_.c_str(), sizeof(TstMsg), TstDispatch));
    EXPECT_EQ(0, SendMVCMsg(get(2)));
    EXPECT_EQ(1u, seen.calls.size());
    DelMVCSink(name_.c_str(), RecordSink, &a);
}

TEST_F(Bus, PostRunsOnceThroughItsEventValue)
{
    Seen seen;
    SinkCtx a{&seen, 1};
    ASSERT_EQ(0, AddMVCSink(name_.c_str(), RecordSink, &a));

    ASSERT_EQ(0, PostMVCMsg(get(10)));
    ASSERT_EQ(0, PostMVCMsg(get(11)));
    ASSERT_EQ(2u, g_events.size());
    EXPECT_NE(g_events[0], g_events[1]);
    EXPECT_TRUE(seen.calls.empty()); // nothing runs before its event
    EXPECT_EQ(2, GetMVCMsgPending());

    // Values that were never handed out are ignored.
    EXPECT_EQ(0, OnMVCAsynEvt(0));
    // Values are handed out in rising order, so one 1000 past the latest has not been used yet.
    EXPECT_EQ(0, OnMVCAsynEvt(g_events[1] + 1000));
    EXPECT_TRUE(seen.calls.empty());

    // Events may run in any order; each runs its own message exactly once.
    EXPECT_EQ(1, OnMVCAsynEvt(g_events[1]));
    EXPECT_EQ(1, OnMVCAsynEvt(g_events[0]));
    EXPECT_EQ(0, OnMVCAsynEvt(g_events[0]));
    EXPECT_EQ(0, OnMVCAsynEvt(g_events[1]));
    // The second event was run first, so 11 comes before 10, and the two repeated runs added
    // nothing.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 11}, {1, 10}}), seen.calls);
    EXPECT_EQ(0, GetMVCMsgPending());

    // Dropped events free their messages and are unknown afterwards.
    ASSERT_EQ(0, PostMVCMsg(get(13)));
    EXPECT_EQ(1, DropMVCAsynEvt());
    EXPECT_EQ(0, OnMVCAsynEvt(g_events.back()));
    EXPECT_EQ(2u, seen.calls.size());

    // Without a hook nobody could run the event: the post is refused.
    SetAsynEvt(nullptr);
    // The refused message is freed by the bus, which keeps the outstanding count at zero for the
    // teardown.
    EXPECT_EQ(-1, PostMVCMsg(get(12)));
    EXPECT_EQ(2u, seen.calls.size());
    DelMVCSink(name_.c_str(), RecordSink, &a);
}

TEST_F(Bus, OwnershipOfMessages)
{
    TstMsg *m = get(1);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(0, FreeMVCMsg(m));
    // The pointer is no message any more: nothing is touched.
    EXPECT_EQ(-1, FreeMVCMsg(m));
    // The stale pointer serves only as a lookup key and is not dereferenced. No message is got in
    // between, so the address cannot have become a live one again.
    EXPECT_EQ(-1, SendMVCMsg(m));
    EXPECT_EQ(-1, PostMVCMsg(m));
    int local = 0;
    EXPECT_EQ(-1, SendMVCMsg(&local));
    EXPECT_EQ(-1, FreeMVCMsg(nullptr));

    // A posted message belongs to the bus until its event ran.
    TstMsg *p = get(2);
    ASSERT_EQ(0, PostMVCMsg(p));
    // Posting moved the pointer from the live table to the pending one, and free and send look
    // only in the first. The outstanding count covers both, hence the 1 below.
    EXPECT_EQ(-1, FreeMVCMsg(p));
    EXPECT_EQ(-1, SendMVCMsg(p));
    EXPECT_EQ(1, GetMVCMsgOutstanding());
    ASSERT_EQ(1u, g_events.size());
    EXPECT_EQ(1, OnMVCAsynEvt(g_events[0]));
}

namespace {
std::atomic<int> g_inSink{0};
std::atomic<bool> g_release{false};
std::atomic<bool> g_sinkDone{false};
// Stays inside the callback until released, then 20 ms longer before setting the done flag. A
// removal that returned too early would find that flag still false.
int BlockingSink(void *, void *)
{
    g_inSink = 1;
    while (!g_release)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_sinkDone = true;
    return 1;
}

struct SelfRemove {
    const char *name;
    int calls = 0;
};
// Calls the removal from inside the sink's own delivery. The thread is listed as active there, and
// waiting for itself would never end.
int SelfRemovingSink(void *, void *ctx)
{
    auto *s = static_cast<SelfRemove *>(ctx);
    s->calls++;
    EXPECT_EQ(0, DelMVCSink(s->name, SelfRemovingSink, ctx));
    return 1;
}
} // namespace

TEST_F(Bus, SinkRemovalWaitsForRunningDelivery)
{
    int ctx = 0;
    ASSERT_EQ(0, AddMVCSink(name_.c_str(), BlockingSink, &ctx));
    std::thread sender([&] { SendMVCMsg(get(1)); });
    // The removal must start while the callback is running, otherwise there would be nothing to
    // wait for.
    ASSERT_TRUE(kztest::waitUntil([] { return g_inSink.load() == 1; }, 2000));
    // A separate thread opens the gate because this one is about to block in DelMVCSink.
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        g_release = true;
    });
    EXPECT_EQ(0, DelMVCSink(name_.c_str(), BlockingSink, &ctx));
    // The context may be released now: the callback has returned.
    EXPECT_TRUE(g_sinkDone.load());
    sender.join();
    releaser.join();

    // A callback may remove its own sink without waiting for itself.
    SelfRemove s{name_.c_str()};
    ASSERT_EQ(0, AddMVCSink(name_.c_str(), SelfRemovingSink, &s));
    EXPECT_EQ(0, SendMVCMsg(get(2)));
    // The sink removed itself during the first send, so this one reaches nobody yet still
    // succeeds, and the call count stays at 1.
    EXPECT_EQ(0, SendMVCMsg(get(3)));
    EXPECT_EQ(1, s.calls);
}

namespace {
std::mutex g_evMu;
std::vector<uint32_t> g_evQueue;
// Runs on whichever thread posts, so the queue needs the lock.
void QueueHook(uint32_t evt)
{
    std::lock_guard<std::mutex> g(g_evMu);
    g_evQueue.push_back(evt);
}
std::atomic<int> g_count{0};
int CountSink(void *, void *)
{
    g_count++;
    return 1;
}
} // namespace

TEST_F(Bus, ManyThreadsPostAndSendWhileMainThreadRunsEvents)
{
    g_count = 0;
    SetAsynEvt(QueueHook);
    ASSERT_EQ(0, AddMVCSink(name_.c_str(), CountSink, nullptr));
    constexpr int kThreads = 4, kPer = 200;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < kPer; i++) {
                // Odd numbers are posted and even ones sent, 100 of each per thread: 400 events to
                // run and 800 sink calls in total.
                if (i % 2)
                    EXPECT_EQ(0, PostMVCMsg(get(i)));
                else
                    EXPECT_EQ(0, SendMVCMsg(get(i)));
            }
        });
    int ran = 0;
    auto drain = [&] {
        std::vector<uint32_t> evs;
        {
            std::lock_guard<std::mutex> g(g_evMu);
            // Takes the whole queue at once, so posting threads are not held up while the events
            // run.
            evs.swap(g_evQueue);
        }
        for (uint32_t e : evs)
            ran += OnMVCAsynEvt(e);
    };
    // A lost event then ends in a failed comparison instead of an endless loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ran < kThreads * kPer / 2 && std::chrono::steady_clock::now() < deadline) {
        drain();
        std::this_thread::yield();
    }
    for (auto &t : ts)
        t.join();
    // With all posters joined no new events can come, so this picks up whatever the loop left if
    // it stopped at the deadline.
    drain();
    EXPECT_EQ(kThreads * kPer / 2, ran);
    EXPECT_EQ(kThreads * kPer, g_count.load());
    DelMVCSink(name_.c_str(), CountSink, nullptr);
}

} // namespace
