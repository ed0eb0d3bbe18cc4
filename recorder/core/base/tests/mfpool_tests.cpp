// Media frame pool: the limit, reference counts, release callbacks and the
// counters coming back to zero.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kz_mframe.h"
#include "kz_test.h"

namespace {

// A counting release callback and the pool's own counters together show when a media frame really
// goes back to the pool. Each test allocates records, moves their reference counts with MFAddRef
// and MFFree, and compares the number of callbacks with the frames it gave up. The fixture creates
// the pool for each test and requires that nothing is outstanding before it is torn down, so a
// test must drop every reference it takes. The count is atomic because one test releases frames
// from several threads.
std::atomic<int> g_released{0};
void CountRelease(MediaFrame *mf)
{
    g_released++;
    // The callback sees its own record, context included.
    EXPECT_EQ((void *)&g_released, mf->pRelCtx);
}

class MFPool : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_released = 0;
        ASSERT_EQ(1, InitMFPool());
    }
    void TearDown() override
    {
        // Checked while the pool still exists, since uninitializing it resets the counters.
        EXPECT_EQ(0, GetMFOutstanding());
        UninitMFPool();
    }
    // Frames from here carry &g_released as context, the value CountRelease checks.
    MediaFrame *alloc(int type) { return MFAlloc(type, CountRelease, &g_released); }
};

TEST_F(MFPool, FiftyRecordsAtMostAndReuse)
{
    std::vector<MediaFrame *> frames;
    for (int i = 0; i < MF_POOL_MAX; i++) {
        MediaFrame *mf = alloc(MF_TYPE_CAMERA);
        ASSERT_NE(nullptr, mf) << i;
        // The caller starts with the single reference and owes one MFFree.
        EXPECT_EQ(1, mf->nRef);
        frames.push_back(mf);
    }
    testing::internal::CaptureStdout();
    // The 51st request fails and prints the usage table, with all 50 records in the first column.
    EXPECT_EQ(nullptr, alloc(MF_TYPE_VENC));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Media frame reach max: 50, type: 3.\n")) << out;
    EXPECT_NE(std::string::npos, out.find("|  ISP | IVPS | VENC | VDEC | AUDI | AENC | ADEC | PCM\n"));
    EXPECT_NE(std::string::npos, out.find("    50      0      0      0      0      0      0      0\n")) << out;
    EXPECT_EQ(MF_POOL_MAX, GetMFOutstanding());

    // Dirty the record, release it: the next allocation reuses it cleared.
    MediaFrame *victim = frames[17];
    // Fills the record with junk so that leftovers would show after reuse.
    memset(&victim->desc, 0xAB, sizeof(victim->desc));
    victim->nStream = 3;
    victim->u64PTS = 99;
    MFFree(victim);
    EXPECT_EQ(1, g_released.load());
    int ctx2 = 0;
    // The free list holds just the victim, so this allocation has to return the same address.
    MediaFrame *again = MFAlloc(MF_TYPE_PCM, nullptr, &ctx2);
    ASSERT_EQ(victim, again);
    MediaFrame expect;
    // Clearing with memset also zeroes the padding, which memcmp compares as well.
    memset(&expect, 0, sizeof(expect));
    expect.nType = MF_TYPE_PCM;
    expect.pRelCtx = &ctx2;
    expect.nRef = 1;
    EXPECT_EQ(0, memcmp(&expect, again, sizeof(expect)));
    frames[17] = again;

    testing::internal::CaptureStdout();
    DumpMFPool();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, out.find("MFPool status, FreeList: 0, AllList: 50.\n")) << out;

    for (MediaFrame *mf : frames)
        MFFree(mf);
    // 49 released now with a callback, the reused one has none, plus the
    // victim earlier.
    EXPECT_EQ(MF_POOL_MAX, g_released.load());
    // Released records stay with the pool: all 50 are free, and the total is still 50.
    EXPECT_EQ(MF_POOL_MAX, GetMFPoolFreeCount());
    EXPECT_EQ(MF_POOL_MAX, GetMFPoolAllCount());
}

TEST_F(MFPool, ReleaseRunsOnceAndRepeatFreeIsReported)
{
    MediaFrame *mf = alloc(MF_TYPE_AENC);
    ASSERT_NE(nullptr, mf);
    // The count goes to 2, so the first MFFree below leaves 1 and the second reaches 0 and runs
    // the callback.
    MFAddRef(mf, +1);
    MFFree(mf);
    EXPECT_EQ(0, g_released.load());
    MFFree(mf);
    EXPECT_EQ(1, g_released.load());

    testing::internal::CaptureStdout();
    // A free at count 0 is reported, runs no callback and leaves the count at 0 instead of -1.
    MFFree(mf);
    EXPECT_EQ("!!!!!Repeat free same frame, type: 7.\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(1, g_released.load());
    EXPECT_EQ(0, mf->nRef);

    kztest::LogCapture log;
    MFAddRef(nullptr, 1);
    EXPECT_TRUE(log.contains("Trying to AddRef to a NULL frame object."));
    EXPECT_TRUE(log.contains("[    MFPool]"));
    // A reference taken on a released frame does not bring it back.
    MFAddRef(mf, +1);
    EXPECT_EQ(0, GetMFOutstanding());
}

TEST_F(MFPool, RepeatInitLogsEveryPartAndUninitForgetsThePool)
{
    kztest::LogCapture log;
    // A repeated init still returns 1 and keeps the existing parts, logging each one.
    EXPECT_EQ(1, InitMFPool());
    EXPECT_TRUE(log.contains("Repeat initialize MF free list."));
    EXPECT_TRUE(log.contains("Repeat initialize MF pool all list."));
    EXPECT_TRUE(log.contains("Repeat initialize MF pool lock."));

    // Gives the pool one record, so that the total of 0 after the uninit means something.
    MediaFrame *mf = alloc(MF_TYPE_ADEC);
    ASSERT_NE(nullptr, mf);
    MFFree(mf);
    UninitMFPool();
    EXPECT_EQ(nullptr, alloc(MF_TYPE_ADEC));
    EXPECT_EQ(0, GetMFPoolAllCount());
    // Puts the pool back for TearDown, which uninitializes it again.
    ASSERT_EQ(1, InitMFPool());
}

TEST_F(MFPool, ThreadsShareThePoolAndEveryFrameIsReleasedOnce)
{
    constexpr int kThreads = 4, kRounds = 200;
    std::atomic<int> allocated{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < kRounds; i++) {
                MediaFrame *mf = alloc(t);
                if (!mf)
                    continue;
                allocated++;
                // The second reference must exist before the other thread starts; otherwise its
                // MFFree could release the frame while this thread still uses it.
                MFAddRef(mf, 1);
                std::thread other([mf] { MFFree(mf); });
                MFFree(mf);
                // Joining in each round means a thread holds one frame at a time. At most 4 are
                // out at once, far below 50, so no allocation should fail.
                other.join();
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(kThreads * kRounds, allocated.load());
    // Either of the two MFFree calls may come last, yet the callback runs once per frame.
    EXPECT_EQ(allocated.load(), g_released.load());
    EXPECT_LE(GetMFPoolAllCount(), MF_POOL_MAX);
}

} // namespace
