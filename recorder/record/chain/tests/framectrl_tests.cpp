// Frame-rate control: repeats, sequence numbers and the time-stamp grid of a
// 25 fps source, pass-through of other rates, stop and destroy with pictures
// in hand.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "framectrl_internal.h"
#include "kz_common.h"
#include "kz_mframe.h"
#include "kz_test.h"

namespace {

// Checks how the frame-rate control passes pictures on: it raises a 25 fps source by repeating
// pictures on a new time grid and leaves other rates alone. Tests queue pictures, the control's
// own threads send them to the sinks, and each sink notes what arrived and when. Since sinks run
// on those threads, their list is guarded by a mutex, and tests poll its size before they compare.
// Every test must end with all pictures given back, which the fixture checks at teardown.
struct Out {
    uint64_t seq, pts, at; // at: platform ms when it was sent
    uint32_t retimed;
};

// Pass its address as the context of cb; it must outlive the frame control it is added to.
struct Sink {
    std::mutex mu;
    std::vector<Out> outs;
    int stopAt = -1; // ask the thread to stop once this many pictures are out
    // Runs on the sending thread and copies the values, so nothing refers to the picture after the
    // return. Sequence number and time stamp exist both in the frame header and in the video
    // descriptor, and both copies must agree after a retiming.
    static int cb(MediaFrame *mf, void *ctx)
    {
        auto *s = static_cast<Sink *>(ctx);
        std::lock_guard<std::mutex> g(s->mu);
        s->outs.push_back({mf->u64SeqNum, mf->u64PTS, GetClockTime(), mf->nReserved});
        const KZ_VIDEO_FRAME_T *f = MF_DESC(mf, KZ_VIDEO_FRAME_T);
        EXPECT_EQ(f->u64SeqNum, mf->u64SeqNum);
        EXPECT_EQ(f->u64PTS, mf->u64PTS);
        // The equality makes the request happen once, at exactly that picture. Terminate is aimed
        // at the current thread because that is the sender itself.
        if (s->stopAt >= 0 && int(s->outs.size()) == s->stopAt)
            Terminate(GetCurThread());
        return 0;
    }
    // Takes the lock, so it must not be called by code that already holds mu; cb therefore reads
    // outs directly.
    size_t size()
    {
        std::lock_guard<std::mutex> g(mu);
        return outs.size();
    }
};

// Pictures are counted while the pool still exists, and memory only after the pool has been taken
// down, as its own memory would otherwise count too.
struct FrameCtrl : ::testing::Test {
    void SetUp() override { ASSERT_EQ(InitMFPool(), 1); }
    void TearDown() override
    {
        EXPECT_EQ(GetMFOutstanding(), 0);
        UninitMFPool();
        EXPECT_EQ(GetMemOutstanding(), 0);
    }
    // A picture of stream `chn` with sequence number and time stamp.
    static MediaFrame *picture(int chn, uint64_t seq, uint64_t pts)
    {
        // The caller gets the one reference and has to free it or hand it over.
        MediaFrame *mf = MFAlloc(MF_TYPE_IVPS, nullptr, nullptr);
        if (!mf)
            return nullptr;
        mf->nChn = uint8_t(chn);
        mf->u64SeqNum = seq;
        mf->u64PTS = pts;
        KZ_VIDEO_FRAME_T *f = MF_DESC(mf, KZ_VIDEO_FRAME_T);
        f->u64SeqNum = seq;
        f->u64PTS = pts;
        return mf;
    }
    // Queues `n` pictures of stream `chn` as the image-processing group does.
    static void feed(TFrameCtrl *fc, int chn, int n, uint64_t seq0, uint64_t pts0, uint64_t step)
    {
        for (int i = 0; i < n; ++i) {
            MediaFrame *mf = picture(chn, seq0 + i, pts0 + i * step);
            ASSERT_NE(mf, nullptr);
            EXPECT_EQ(SendMF2SaveList(mf, fc), 1);
            // The queue keeps its own reference, so the test's can go at once.
            MFFree(mf);
        }
    }
};

TEST_F(FrameCtrl, TwentyFiveFpsIsRaisedOnTheGridAtItsPace)
{
    kztest::LogCapture log;
    TFrameCtrl *fc = CreateFrameCtrl(25);
    ASSERT_NE(fc, nullptr);
    // 27.5 is 25 * 11 / 10: one picture in ten is sent twice. So 10 pictures become 11, and 20
    // become 22.
    EXPECT_TRUE(log.contains("change frame-rate from source:25fps -> target:27.5fps"));
    Sink main, sub;
    ASSERT_EQ(AddFrameCtrlSink(fc, 0, Sink::cb, &main), 1);
    ASSERT_EQ(AddFrameCtrlSink(fc, 1, Sink::cb, &sub), 1);
    ASSERT_EQ(StartFrameCtrl(fc), 1);
    feed(fc, 0, 10, 100, 5000000, 40000);
    feed(fc, 1, 20, 7, 9000000, 40000);
    ASSERT_TRUE(kztest::waitUntil([&] { return main.size() >= 11 && sub.size() >= 22; }, 20000));
    StopFrameCtrl(fc);
    for (Sink *s : {&main, &sub}) {
        // Each stream keeps its own numbering and its own grid, both starting at its first
        // picture.
        const uint64_t seq0 = s == &main ? 100 : 7, pts0 = s == &main ? 5000000 : 9000000;
        std::lock_guard<std::mutex> g(s->mu);
        ASSERT_EQ(s->outs.size(), s == &main ? 11u : 22u);
        for (size_t k = 0; k < s->outs.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(s->outs[k].seq, seq0 + k);
            // The step is 1000000 / 27.5 = 36363 us, rounded down. The main stream's eleventh
            // picture gets number 110 and stamp 5000000 + 10 * 36363 = 5363630, although the last
            // one put in was number 109 at 5360000.
            EXPECT_EQ(s->outs[k].pts, pts0 + k * 36363);
            EXPECT_EQ(s->outs[k].retimed, 1u);
            // About one picture per 30 ms, never a burst.
            if (k > 0) {
                EXPECT_GE(s->outs[k].at - s->outs[k - 1].at, 25u);
            }
        }
    }
    DestroyFrameCtrl(fc);
}

// The front pipeline's sub-stream comes from a group of its own, whose
// channel is 0 too: its stream index sends it to the sub-stream, so the main
// encoder never gets its pictures.
TEST_F(FrameCtrl, EachStreamGetsOnlyItsOwnPictures)
{
    // At 30 fps pictures pass without repeats or new numbers, so the numbers seen at a sink tell
    // which pictures it got.
    TFrameCtrl *fc = CreateFrameCtrl(30);
    ASSERT_NE(fc, nullptr);
    Sink main, sub;
    ASSERT_EQ(AddFrameCtrlSink(fc, 0, Sink::cb, &main), 1);
    ASSERT_EQ(AddFrameCtrlSink(fc, 1, Sink::cb, &sub), 1);
    ASSERT_EQ(StartFrameCtrl(fc), 1);
    // A picture belongs to the sub-stream if its stream index is 1 or its channel is 1: number 2
    // gets there by the first rule, number 3 by the second.
    struct { int chn, stream; uint64_t seq; } cases[] = {{0, 0, 1}, {0, 1, 2}, {1, 0, 3}, {0, 0, 4}, {0, 1, 5}};
    for (auto &c : cases) {
        MediaFrame *mf = picture(c.chn, c.seq, c.seq * 1000);
        ASSERT_NE(mf, nullptr);
        mf->nStream = c.stream;
        EXPECT_EQ(SendMF2SaveList(mf, fc), 1);
        MFFree(mf);
    }
    ASSERT_TRUE(kztest::waitUntil([&] { return main.size() >= 2 && sub.size() >= 3; }, 20000));
    StopFrameCtrl(fc);
    auto seqs = [](Sink &s) {
        std::lock_guard<std::mutex> g(s.mu);
        std::vector<uint64_t> v;
        for (auto &o : s.outs)
            v.push_back(o.seq);
        return v;
    };
    EXPECT_EQ(seqs(main), (std::vector<uint64_t>{1, 4}));
    EXPECT_EQ(seqs(sub), (std::vector<uint64_t>{2, 3, 5}));
    DestroyFrameCtrl(fc);
}

TEST_F(FrameCtrl, OtherRatesPassUnchanged)
{
    kztest::LogCapture log;
    TFrameCtrl *fc = CreateFrameCtrl(30);
    ASSERT_NE(fc, nullptr);
    EXPECT_TRUE(log.contains("original fps:30"));
    EXPECT_TRUE(log.contains("UnSupport source frame rate:30"));
    // An unsupported rate is refused here, yet creation above succeeded: such a control simply
    // works without repeats.
    EXPECT_EQ(InitFrameInfo(fc, 30), 0);
    EXPECT_EQ(InitFrameInfo(nullptr, 25), 0);
    EXPECT_TRUE(log.contains("framectrl object is null"));
    Sink main;
    ASSERT_EQ(AddFrameCtrlSink(fc, 0, Sink::cb, &main), 1);
    ASSERT_EQ(StartFrameCtrl(fc), 1);
    feed(fc, 0, 12, 50, 1000, 33333);
    ASSERT_TRUE(kztest::waitUntil([&] { return main.size() >= 12; }, 20000));
    StopFrameCtrl(fc);
    {
        std::lock_guard<std::mutex> g(main.mu);
        ASSERT_EQ(main.outs.size(), 12u);
        for (size_t k = 0; k < 12; ++k) {
            EXPECT_EQ(main.outs[k].seq, 50 + k);
            EXPECT_EQ(main.outs[k].pts, 1000 + k * 33333);
            // The mark that a retimed picture carries stays 0 here.
            EXPECT_EQ(main.outs[k].retimed, 0u);
        }
    }
    DestroyFrameCtrl(fc);
}

TEST_F(FrameCtrl, SinkListsByType)
{
    kztest::LogCapture log;
    TFrameCtrl *fc = CreateFrameCtrl(25);
    ASSERT_NE(fc, nullptr);
    Sink s;
    // Valid types are 0 to 4.
    EXPECT_EQ(AddFrameCtrlSink(fc, 5, Sink::cb, &s), 0);
    EXPECT_TRUE(log.contains("Add frame control sink, type out of range: 5/5."));
    EXPECT_EQ(AddFrameCtrlSink(fc, -2, Sink::cb, &s), 0);
    // -1 stands for all types and adds the sink to each list, while -2 is refused. Removal takes
    // no type and clears the sink from all lists.
    EXPECT_EQ(AddFrameCtrlSink(fc, -1, Sink::cb, &s), 1);
    for (MFSinkList *l : fc->hSinks)
        EXPECT_EQ(GetMFSinkCount(l), 1);
    EXPECT_EQ(DelFrameCtrlSink(fc, Sink::cb, &s), 1);
    for (MFSinkList *l : fc->hSinks)
        EXPECT_EQ(GetMFSinkCount(l), 0);
    EXPECT_EQ(AddFrameCtrlSink(nullptr, 0, Sink::cb, &s), 0);
    EXPECT_TRUE(log.contains("Add frame control sink, FrameCrtl object is NULL."));
    EXPECT_EQ(DelFrameCtrlSink(nullptr, Sink::cb, &s), 0);
    EXPECT_EQ(StartFrameCtrl(nullptr), 0);
    StopFrameCtrl(nullptr);
    EXPECT_TRUE(log.contains("Trying to stop a NULL framectrl"));
    DestroyFrameCtrl(fc);
}

// A stop while a thread waits to repeat a picture ends the thread without the
// repeat and gives the picture back.
TEST_F(FrameCtrl, StopDuringTheRepeatWaitFreesThePicture)
{
    kztest::LogCapture log;
    TFrameCtrl *fc = CreateFrameCtrl(25);
    ASSERT_NE(fc, nullptr);
    Sink main;
    main.stopAt = 10; // the tenth picture: the one that is to be repeated
    ASSERT_EQ(AddFrameCtrlSink(fc, 0, Sink::cb, &main), 1);
    ASSERT_EQ(StartFrameCtrl(fc), 1);
    feed(fc, 0, 10, 1, 0, 40000);
    ASSERT_TRUE(log.waitFor("SendYUV thread", 20000));
    // The thread has to end by itself here; StopFrameCtrl is called only after the checks.
    ASSERT_TRUE(kztest::waitUntil([&] { return log.count("exit ---") >= 1; }, 20000));
    // Ten, not eleven: the repeat that was due is left out. With no picture outstanding, the
    // thread has also released the one it held for it.
    EXPECT_EQ(main.size(), 10u);
    EXPECT_EQ(GetMFOutstanding(), 0);
    StopFrameCtrl(fc);
    DestroyFrameCtrl(fc);
}

// Pictures still queued at destruction are given back once each.
TEST_F(FrameCtrl, DestroyFreesQueuedPicturesOnce)
{
    kztest::LogCapture log;
    TFrameCtrl *fc = CreateFrameCtrl(25);
    ASSERT_NE(fc, nullptr);
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 3; ++i) {
            MediaFrame *mf = picture(s, i, 0);
            ASSERT_NE(mf, nullptr);
            // Pushed straight into the list without a free afterwards, so the list takes over the
            // test's reference. The threads were not started, so nothing drains the 2 * 3 = 6
            // pictures before the destroy.
            ASSERT_EQ(LLPushBack(fc->hSaveList[s], mf), 1);
        }
    EXPECT_EQ(GetMFOutstanding(), 6);
    DestroyFrameCtrl(fc);
    EXPECT_EQ(GetMFOutstanding(), 0);
    EXPECT_TRUE(log.contains("left 3 frames in chn0 frame save list"));
    EXPECT_TRUE(log.contains("free 3 rd frame in chn1 frame save list"));
}

} // namespace
