// Sink lists and media-frame queues.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kz_mfsink.h"
#include "kz_test.h"

namespace {

// Callbacks that note their name and may keep the frame show how a sink list hands a frame round,
// and a release counter shows when its last reference goes. A producer allocates a frame, passes
// it to MFNotify and then frees its own reference; a consumer that wants the frame longer takes
// its own reference inside the callback. The queue tests follow the same counts through push, pop,
// clear and delete. The fixture sets up the pool and one list for each test, and requires all
// frames to be back at the end.
struct Consumer {
    // Shared by the consumers of a test, so that it records the order of calls across them.
    std::vector<std::string> *order;
    std::string name;
    int keep; // non-zero: keeps the frame (adds its reference)
    // Each entry stands for one reference that the test must free itself.
    std::vector<MediaFrame *> kept;
};

int ConsumerCb(MediaFrame *mf, void *ctx)
{
    auto *c = static_cast<Consumer *>(ctx);
    c->order->push_back(c->name);
    if (c->keep) {
        // The list takes no reference for a keeper, so it is taken here, before the producer can
        // drop its own.
        MFAddRef(mf, 1);
        c->kept.push_back(mf);
    }
    // MFNotify adds up the non-zero results, so this value must agree with whether a reference was
    // taken.
    return c->keep;
}

// A second function to tell pairs apart. It returns 1 without taking a reference, which is
// harmless as no frame reaches it in these tests.
int OtherCb(MediaFrame *, void *)
{
    return 1;
}

// A plain int is enough, as these tests start no threads.
int g_released = 0;
void Release(MediaFrame *)
{
    g_released++;
}

class Sinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_released = 0;
        ASSERT_EQ(1, InitMFPool());
        list_ = CreateMFSink("front");
        ASSERT_NE(nullptr, list_);
    }
    void TearDown() override
    {
        // The list goes first, then the frame count is checked while the pool still exists.
        DestroyMFSink(list_);
        EXPECT_EQ(0, GetMFOutstanding());
        UninitMFPool();
    }
    MFSinkList *list_ = nullptr;
    std::vector<std::string> order_;
};

TEST_F(Sinks, AddKeepsOnePairAndFrontGoesFirst)
{
    kztest::LogCapture log;
    Consumer a{&order_, "a", 0}, b{&order_, "b", 0}, c{&order_, "c", 0};
    EXPECT_EQ(1, AddMFSink(list_, ConsumerCb, &a));
    EXPECT_EQ(1, AddMFSink(list_, ConsumerCb, &b));
    // A repeated pair counts as success, but is logged and not added, so the size stays 2.
    EXPECT_EQ(1, AddMFSink(list_, ConsumerCb, &a));
    EXPECT_TRUE(log.contains("Repeat add same sink: front."));
    EXPECT_EQ(2, GetMFSinkCount(list_));
    // The last argument, 1, puts the sink at the front, which gives the order c, a, b.
    EXPECT_EQ(1, AddMFSinkEx(list_, ConsumerCb, &c, 1));

    MediaFrame *mf = MFAlloc(MF_TYPE_CAMERA, Release, nullptr);
    ASSERT_NE(nullptr, mf);
    EXPECT_EQ(0, MFNotify(list_, mf));
    EXPECT_EQ((std::vector<std::string>{"c", "a", "b"}), order_);
    // No consumer kept the frame, so the producer's reference is the only one and this call
    // releases it.
    MFFree(mf);
    EXPECT_EQ(1, g_released);

    EXPECT_EQ(0, AddMFSink(nullptr, ConsumerCb, &a));
    EXPECT_TRUE(log.contains("Add media frame sink, object is NULL."));
    EXPECT_EQ(0, AddMFSink(list_, nullptr, &a));
}

TEST_F(Sinks, DeleteMatchesPairOrCallbackAlone)
{
    kztest::LogCapture log;
    Consumer a{&order_, "a", 0}, b{&order_, "b", 0};
    AddMFSink(list_, OtherCb, &a);
    AddMFSink(list_, ConsumerCb, &a);
    AddMFSink(list_, ConsumerCb, &b);

    EXPECT_EQ(0, DelMFSink(list_, OtherCb, &b));   // context differs
    EXPECT_EQ(1, DelMFSink(list_, ConsumerCb, &b)); // exact pair
    EXPECT_EQ(2, GetMFSinkCount(list_));
    // A null context matches the callback with any context. It removes the pair with &a, so the
    // repeat below finds nothing and only the OtherCb entry is left.
    EXPECT_EQ(1, DelMFSink(list_, ConsumerCb, nullptr)); // any context
    EXPECT_EQ(0, DelMFSink(list_, ConsumerCb, nullptr));
    EXPECT_EQ(1, GetMFSinkCount(list_));

    EXPECT_EQ(0, DelMFSink(nullptr, ConsumerCb, nullptr));
    EXPECT_TRUE(log.contains("Find media frame sink, object is NULL."));
}

TEST_F(Sinks, NotifyCountsKeepersAndFrameLivesUntilTheyLetGo)
{
    kztest::LogCapture log;
    MediaFrame *mf = MFAlloc(MF_TYPE_VENC, Release, nullptr);
    ASSERT_NE(nullptr, mf);
    EXPECT_EQ(0, MFNotify(list_, mf)); // empty list
    EXPECT_EQ(0, MFNotify(nullptr, mf));
    EXPECT_TRUE(log.contains("Media frame notify, handle is NULL."));

    Consumer k1{&order_, "k1", 1}, k2{&order_, "k2", 1}, skip{&order_, "skip", 0};
    AddMFSink(list_, ConsumerCb, &k1);
    AddMFSink(list_, ConsumerCb, &skip);
    AddMFSink(list_, ConsumerCb, &k2);
    // Two of the three sinks keep the frame, which now has 3 references: the producer's, k1's and
    // k2's. The frees below take it to 2, 1 and 0.
    EXPECT_EQ(2, MFNotify(list_, mf));
    MFFree(mf); // the producer's reference
    EXPECT_EQ(0, g_released);
    MFFree(k1.kept[0]);
    EXPECT_EQ(0, g_released);
    MFFree(k2.kept[0]);
    EXPECT_EQ(1, g_released);
}

struct Reenter {
    MFSinkList *list;
    // Starting at -1 tells a callback that never ran from calls that were refused with 0.
    int addResult = -1, delResult = -1;
};
// Tries both to add a sink and to remove itself while MFNotify is still walking the list.
int ReenterCb(MediaFrame *, void *ctx)
{
    auto *r = static_cast<Reenter *>(ctx);
    r->addResult = AddMFSink(r->list, OtherCb, nullptr);
    r->delResult = DelMFSink(r->list, ReenterCb, ctx);
    return 0;
}

TEST_F(Sinks, CallbackCannotChangeItsOwnList)
{
    Reenter r{list_};
    AddMFSink(list_, ReenterCb, &r);
    MediaFrame *mf = MFAlloc(MF_TYPE_VENC, Release, nullptr);
    ASSERT_NE(nullptr, mf);
    EXPECT_EQ(0, MFNotify(list_, mf));
    EXPECT_EQ(0, r.addResult);
    EXPECT_EQ(0, r.delResult);
    // Neither change took effect: ReenterCb is still the only entry.
    EXPECT_EQ(1, GetMFSinkCount(list_));
    MFFree(mf);
}

TEST_F(Sinks, QueueKeepsOrderAndOwnsOneReferencePerFrame)
{
    kztest::LogCapture log;
    MFQueue *q = NewMFQueue();
    ASSERT_NE(nullptr, q);
    FreeTopMF(q); // empty: nothing happens
    EXPECT_EQ(nullptr, GetTopMF(q));

    MediaFrame *f[3];
    for (int i = 0; i < 3; i++) {
        f[i] = MFAlloc(MF_TYPE_VENC, Release, nullptr);
        ASSERT_NE(nullptr, f[i]);
        // The queue takes over the reference from MFAlloc, so the test does not free a pushed
        // frame.
        EXPECT_EQ(1, PushMF(q, f[i]));
    }
    EXPECT_EQ(3, GetMFSize(q));
    EXPECT_EQ(f[0], GetTopMF(q));
    EXPECT_EQ(f[0], GetTopMF(q)); // still queued
    // Removes the front frame and drops the queue's reference, the only one, so the frame is
    // released.
    FreeTopMF(q);
    EXPECT_EQ(1, g_released);
    EXPECT_EQ(f[1], GetTopMF(q));

    MFAddRef(f[2], 1); // someone else holds the last one too
    // f[1] is released, but f[2] falls from 2 references to 1, so the count rises from 1 to 2 and
    // not to 3.
    ClearMFQueue(q);
    EXPECT_EQ(0, GetMFSize(q));
    EXPECT_EQ(2, g_released);
    MFFree(f[2]);
    EXPECT_EQ(3, g_released);

    // Deleting a queue that holds frames releases them.
    for (int i = 0; i < 2; i++)
        PushMF(q, MFAlloc(MF_TYPE_VENC, Release, nullptr));
    // Both queued frames are released along with the queue, taking the count from 3 to 5.
    DelMFQueue(q);
    EXPECT_EQ(5, g_released);

    // A null queue is refused with 0, and the calls below answer it with null, 0 or no action.
    EXPECT_EQ(0, PushMF(nullptr, f[0]));
    EXPECT_TRUE(log.contains("Trying to push a frame to NULL object."));
    EXPECT_EQ(nullptr, GetTopMF(nullptr));
    EXPECT_TRUE(log.contains("Trying to get frame from a NULL object."));
    EXPECT_EQ(0, GetMFSize(nullptr));
    FreeTopMF(nullptr);
    DelMFQueue(nullptr);
}

} // namespace
