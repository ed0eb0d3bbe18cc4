// Image-processing groups on the simulated engine: the camera into groups 0
// and 1 frame for frame, feeding rules and sinks, resizing, dewarp settings
// and mesh files, and a bring-up that fails half-way. Every test ends with
// the engine holding no block, every media frame and pool block back.
#include <atomic>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <mutex>
#include <vector>

#include "camera_fixture.h"
#include "kz_ivps_drv.h"
#include "kz_ivps_sim.h"
#include "kz_frmmon.h"
#include "kz_ivpsinfo.h"
#include "kz_osd.h"

using camtest::Bench;
using camtest::CamCfg;
using camtest::onFrame;
using camtest::Sink;

namespace {

// Feeds pictures into image-processing groups on a simulated engine and checks what comes out, how
// the groups are configured and what is left after they are destroyed. Pictures come either from a
// real camera object or from feed, which plays the producer with a block of its own. A group's
// fetch thread takes the finished picture from the engine and hands it to the sinks of the group's
// list, so results are waited for and not read at once. The simulator can count commands, report
// blocks it holds and fail a chosen call, which the tests use to check refused frames and
// clean-up. Pools must be set up before pictures flow, and kept frames released before the final
// check that nothing is outstanding.
constexpr int kWaitMs = 120000;

// Release callback for frames made by feed. It does nothing because feed owns the pool block and
// releases it itself.
void noRelease(MediaFrame *) {}

// Base configuration of one group, which tests then alter. The sink index picks the list
// AddIVPSSink adds to, and the stream number is what output frames carry in nStream.
IVPSGroupCfg groupCfg(int id, uint32_t w, uint32_t h, int sink, int stream)
{
    IVPSGroupCfg c;
    memset(&c, 0, sizeof c);
    c.nGrpId = id;
    c.nEngine = KZ_IVPS_ENGINE_TDP;
    c.nWidth = w;
    c.nHeight = h;
    // Equal source and target rates, so the group passes every frame on and a test can expect one
    // output for each input.
    c.nSrcFrmRate = c.nDstFrmRate = 30;
    c.nPicFmt = 1;
    c.bOSD = 1;
    // Has to be set after the memset: -1 means no dewarp setting, while a zero left behind is a
    // kind of its own.
    c.stDewrap.nDewrapType = -1;
    c.nSinkIdx = sink;
    c.nStream = stream;
    c.nFrmType = MF_TYPE_IVPS;
    return c;
}

KZ_POOL_CONFIG_T poolEntry(uint64_t size, uint32_t count)
{
    KZ_POOL_CONFIG_T e;
    memset(&e, 0, sizeof e);
    e.u64MetaSize = 4096;
    e.u64BlkSize = size;
    e.u32BlkCnt = count;
    strcpy(e.szPartitionName, "anonymous");
    return e;
}

// Bytes of a picture with a full luma plane and half as much chroma, without row padding: 640 x
// 360 gives 345600. The cast comes first so that the whole product is computed in 64 bits.
uint64_t nv12(uint32_t w, uint32_t h)
{
    return uint64_t(w) * h * 3 / 2;
}

// Reads the attributes back from the driver, so tests compare what the engine was given and not
// what the object remembers. The result is a copy: call it again after a change.
KZ_IVPS_PIPELINE_ATTR_T pipeline(uint32_t grp)
{
    KZ_IVPS_PIPELINE_ATTR_T p;
    memset(&p, 0, sizeof p);
    EXPECT_EQ(KZ_IVPS_GetPipelineAttr(grp, &p), 0);
    return p;
}

// Counts the entries of the process's descriptor directory. The number includes the two dot
// entries and the descriptor opendir itself uses, so it is meaningful just in comparison with
// another call.
int openDescriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

class Groups : public Bench {
protected:
    // Runs after each test of this fixture. Driver descriptors are closed and the simulator's
    // counters cleared before the base class takes its own set-up down.
    void TearDown() override
    {
        KZ_IVPS_CloseAllFd();
        kz_ivps_sim_reset_counts();
        Bench::TearDown();
    }
    // Pools of the given sizes (merged by size).
    void pools(std::initializer_list<std::pair<uint64_t, uint32_t>> entries)
    {
        KZ_POOL_FLOORPLAN_T plan;
        memset(&plan, 0, sizeof plan);
        uint8_t n = 0;
        for (const auto &e : entries) {
            KZ_POOL_CONFIG_T c = poolEntry(e.first, e.second);
            // The returned count is the next free entry. Sizes that are already in the plan are
            // merged, so n can stay the same after a call.
            n = AddPool2Plan(&plan, n, &c);
        }
        ASSERT_EQ(BuffPoolInit(&plan, n), 1);
    }
    // A w x h NV12 picture in a pool block, handed to the object as a
    // producer would (group index, stream number); the producer's reference
    // and block go after the call.
    void feed(TIVPSInfo *obj, uint32_t grpIdx, int stream, uint32_t w, uint32_t h, uint64_t seq)
    {
        // No pool is named, so the request goes by size: the test must have set up a pool with
        // blocks large enough for this picture.
        KZ_BLK blk = KZ_POOL_GetBlock(KZ_INVALID_POOLID, nv12(w, h), nullptr);
        ASSERT_NE(blk, KZ_INVALID_BLOCKID);
        auto *p = static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(blk));
        // Luma depends on the sequence number but stays between 64 and 127, for example 65 for
        // frame 1. That is well under the 200 the on-screen text test takes as the mark of a text
        // pixel.
        memset(p, static_cast<int>(0x40 + seq % 64), size_t(w) * h);
        // Chroma of 128 is neutral, which makes the picture plain grey.
        memset(p + size_t(w) * h, 128, size_t(w) * h / 2);
        MediaFrame *mf = MFAlloc(MF_TYPE_CAMERA, noRelease, nullptr);
        ASSERT_NE(mf, nullptr);
        KZ_VIDEO_FRAME_T &f = mf->desc.stVFrame;
        f.u32Width = w;
        f.u32Height = h;
        f.enImgFormat = 1;
        f.u32PicStride[0] = f.u32PicStride[1] = w;
        f.u64PhyAddr[0] = KZ_POOL_Handle2PhysAddr(blk);
        // Both planes lie in one block, with the chroma directly after w * h bytes of luma; the
        // virtual addresses below follow the same layout.
        f.u64PhyAddr[1] = f.u64PhyAddr[0] + uint64_t(w) * h;
        f.u64VirAddr[0] = reinterpret_cast<uintptr_t>(p);
        f.u64VirAddr[1] = reinterpret_cast<uintptr_t>(p + size_t(w) * h);
        // One block carries the whole picture, so just the first id is set. The other two must be
        // marked invalid, since the memory is not spread over further blocks.
        f.u32BlkId[0] = blk;
        f.u32BlkId[1] = f.u32BlkId[2] = KZ_INVALID_BLOCKID;
        f.u64SeqNum = seq;
        f.u64PTS = seq * 33333;
        // This is the position in the array given to CreateIVPS, not the group id: the dewarp test
        // feeds index 0 to reach group 5.
        mf->nGrp = grpIdx;
        mf->nStream = stream;
        // The return value is 0 for refused frames as well, so a test that wants to know whether a
        // frame went in has to look at the simulator's send count.
        EXPECT_EQ(SendMF2IVPS(mf, obj), 0);
        // Drops the producer's reference at once, while the engine may still be working. The
        // picture survives just as long as the group holds references of its own, which is part of
        // what feed exercises.
        MFFree(mf);
        KZ_POOL_ReleaseBlock(blk);
    }
    // Nothing of the object is left: no engine block, media frame or pool
    // block.
    void allBack()
    {
        // Call it after the object is destroyed and kept frames are released. The three counts
        // separate the layers: blocks in the engine, media frames, and pool blocks held by anyone.
        EXPECT_EQ(kz_ivps_sim_held_blocks(), 0);
        EXPECT_EQ(GetMFOutstanding(), 0);
        KZ_SYS_USAGE_T u;
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32PoolBlocks, 0u);
    }
};

// Connects a camera to two groups, channel 0 to group 0 and channel 2 to group 1, and keeps both
// sides in step so that each input frame can be matched with its output by position.
TEST_F(Groups, CameraIntoGroupsZeroAndOneFrameForFrame)
{
    CamCfg cfg;
    cfg.type = 2;
    configure(cfg);
    TCamera *cam = CreateCamera();
    ASSERT_NE(cam, nullptr);
    KZ_POOL_FLOORPLAN_T plan;
    memset(&plan, 0, sizeof plan);
    CameraInitReq req;
    memset(&req, 0, sizeof req);
    req.pPlan = &plan;
    ASSERT_EQ(InitCamera(cam, &req), 1);
    // The camera's pools (the raw frames, the NPU stage's 16-bit outputs,
    // the channels) and the groups'.
    {
        KZ_POOL_FLOORPLAN_T chans;
        memset(&chans, 0, sizeof chans);
        uint8_t n = 0;
        for (uint8_t i = 0; i < req.nPoolCnt; ++i)
            n = AddPool2Plan(&chans, n, &plan.CommPool[i]);
        // Output pools for the two groups, 1382400 bytes a block for 1280 x 720 and 777600 for 960
        // x 540. They join the camera's plan because a single BuffPoolInit sets up everything.
        KZ_POOL_CONFIG_T g0 = poolEntry(nv12(1280, 720), 8), g1 = poolEntry(nv12(960, 540), 8);
        n = AddPool2Plan(&chans, n, &g0);
        n = AddPool2Plan(&chans, n, &g1);
        ASSERT_EQ(BuffPoolInit(&chans, n), 1);
    }
    ASSERT_EQ(OpenCamera(cam), 1);

    IVPSGroupCfg gc[2] = {groupCfg(0, 1280, 720, 0, 0), groupCfg(1, 960, 540, 1, 1)};
    TIVPSInfo *obj = CreateIVPS(gc, 2);
    ASSERT_NE(obj, nullptr);
    // The camera's sinks after the groups' wait until the engine has taken
    // each frame in, as a busy engine slows its producer (the engine drops
    // what queues up beyond its input depth).
    Sink in0, in2, out0, out1;
    // The engine drops what queues past its input depth, and the oldest
    // picture of an output FIFO that its fetch thread has not emptied: each
    // frame waits for its group to be idle and for the group's fetch thread
    // to have handed its picture on.
    const auto handedOn = [](uint32_t grp, Sink &in, Sink &out) {
        kz_ivps_sim_wait_idle(grp, kWaitMs);
        kztest::waitUntil([&] { return out.count() > in.count(); }, kWaitMs);
    };
    in0.before = [&] { handedOn(0, in0, out0); };
    in2.before = [&] { handedOn(1, in2, out1); };
    out1.keep = 2; // a keeper holds frames past the fetch thread's call
    // The order of registration matters: the group's sink comes before the recording sink on each
    // channel. The other way round, the hook would wait for the output of a frame that had not
    // been sent yet.
    ASSERT_EQ(AddCameraSink(cam, 0, SendMF2IVPS, obj), 1);
    ASSERT_EQ(AddCameraSink(cam, 0, onFrame, &in0), 1);
    ASSERT_EQ(AddCameraSink(cam, 2, SendMF2IVPS, obj), 1);
    ASSERT_EQ(AddCameraSink(cam, 2, onFrame, &in2), 1);
    ASSERT_EQ(AddIVPSSink(obj, 0, onFrame, &out0), 1);
    ASSERT_EQ(AddIVPSSink(obj, 1, onFrame, &out1), 1);
    // The groups are started first, so that they are ready when the camera delivers its first
    // frame.
    ASSERT_EQ(StartIVPS(obj), 1);
    ASSERT_EQ(StartCamera(cam), 1);
    const size_t kFrames = 8;
    ASSERT_TRUE(kztest::waitUntil([&] { return in0.count() >= kFrames && in2.count() >= kFrames; }, kWaitMs));
    // Stopping the camera fixes the number of input frames; the wait that follows lets the last
    // outputs arrive before the two sides are compared.
    StopCamera(cam);
    ASSERT_TRUE(kztest::waitUntil([&] { return out0.count() >= in0.count() && out1.count() >= in2.count(); },
                                  kWaitMs));
    EXPECT_EQ(GetIVPSFrameCount(obj), 2) << "the keeper's frames are out";
    out1.releaseAll();
    // Frames handed to a keeper are still counted by the object, and the count falls to zero once
    // the keeper has let go.
    EXPECT_EQ(GetIVPSFrameCount(obj), 0);
    StopIVPS(obj);

    // One path through the test: the sink that recorded the camera side, the sink behind the
    // group, and the group id, size and stream number expected of each output.
    struct Road {
        Sink *in, *out;
        uint32_t grp, w, h;
        int stream;
    } roads[] = {{&in0, &out0, 0, 1280, 720, 0}, {&in2, &out1, 1, 960, 540, 1}};
    for (const Road &r : roads) {
        SCOPED_TRACE("group " + std::to_string(r.grp));
        KZ_IVPS_SIM_GRP_STATS_T st;
        kz_ivps_sim_grp_stats(r.grp, &st);
        EXPECT_EQ(st.nDropped, 0u);
        // Fatal on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(r.out->seen.size(), r.in->seen.size()) << "N frames in give N out";
        for (size_t i = 0; i < r.in->seen.size(); ++i) {
            const MediaFrame &o = r.out->seen[i];
            EXPECT_EQ(o.u64SeqNum, r.in->seen[i].u64SeqNum) << "frame " << i;
            EXPECT_EQ(o.u64PTS, r.in->seen[i].u64PTS) << "frame " << i;
            EXPECT_EQ(o.nType, MF_TYPE_IVPS);
            EXPECT_EQ(o.nStream, r.stream);
            EXPECT_EQ(o.nGrp, r.grp);
            EXPECT_EQ(o.nChn, 0);
            EXPECT_EQ(o.nEngineFrm, 1u);
            // An output frame goes back through the groups' own release function, whatever
            // callback its input frame had.
            EXPECT_EQ(o.pfnRelease, DelMF4IVPS);
            EXPECT_EQ(o.desc.stVFrame.u32Width, r.w);
            EXPECT_EQ(o.nWidth, r.w);
            EXPECT_EQ(o.desc.stVFrame.u32Height, r.h);
            EXPECT_EQ(o.desc.stVFrame.u32PicStride[0], r.w);
        }
    }
    // The groups go before the camera, since the camera's channels must have all their frames back
    // when the counts are read.
    DestroyIVPS(obj);
    DestroyCamera(cam);
    for (uint8_t c = 0; c < 3; ++c) {
        KZ_VIN_CHN_COUNTS_T k;
        kz_velarn_counts(0, c, &k);
        EXPECT_EQ(k.u64Gets, k.u64Releases) << "channel " << int(c);
        EXPECT_EQ(k.u32Out, 0u) << "channel " << int(c);
    }
    allBack();
    EXPECT_EQ(BuffPoolExit(), 1);
}

TEST_F(Groups, FeedingRulesSinksAndWrongObjects)
{
    // The larger pool feeds the frame of the wrong size; the smaller one serves both the 640 x 360
    // inputs and the outputs of the two groups.
    pools({{nv12(1280, 720), 4}, {nv12(640, 360), 12}});
    IVPSGroupCfg gc[2] = {groupCfg(0, 640, 360, 0, 0), groupCfg(1, 640, 360, 1, 1)};
    gc[1].bOSD = 0;
    kztest::LogCapture log;
    TIVPSInfo *obj = CreateIVPS(gc, 2);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(log.count("OSD disabled for group: 1."), 1);
    EXPECT_EQ(log.count("OSD disabled for group: 0."), 0);
    EXPECT_TRUE(log.contains("IVPS Group: 0 chnl: 1 engine: 1 w: 640(640) h: 360 rotate: 0"));

    Sink all, one;
    // Index -1 puts the sink on every list, so it receives the output of both groups, while index
    // 1 receives that of the second group alone.
    EXPECT_EQ(AddIVPSSink(obj, -1, onFrame, &all), 1);
    EXPECT_EQ(AddIVPSSink(obj, 5, onFrame, &one), 0);
    EXPECT_TRUE(log.contains("Stream type out of range: 5/5."));
    EXPECT_EQ(AddIVPSSink(obj, 1, onFrame, &one), 1);
    ASSERT_EQ(StartIVPS(obj), 1);

    // Clears the command counts so that the send counts below belong to the frames fed here.
    kz_ivps_sim_reset_counts();
    feed(obj, 0, 5, 640, 360, 1); // stream 5 and above: not for a group
    EXPECT_EQ(kz_ivps_sim_commands("/dev/ivps_grp0", KZ_IVPS_IOC_GRP_SEND), 0);
    EXPECT_EQ(log.count("not 960&540"), 0);
    feed(obj, 1, 2, 1280, 720, 2); // a sub-stream frame of the wrong size still goes
    EXPECT_EQ(log.count("IVPS get (1280*720)not 960&540"), 1);
    EXPECT_EQ(kz_ivps_sim_commands("/dev/ivps_grp1", KZ_IVPS_IOC_GRP_SEND), 1);
    feed(obj, 0, 0, 640, 360, 3);
    // Two of the three frames went in: number 2 through group 1 and number 3 through group 0. The
    // sink on every list therefore gets two and the sink on list 1 gets one.
    ASSERT_TRUE(kztest::waitUntil([&] { return all.count() >= 2 && one.count() >= 1; }, kWaitMs));
    StopIVPS(obj);
    EXPECT_EQ(all.count(), 2u) << "each frame reaches its group's list once";
    EXPECT_EQ(one.seen.at(0).u64SeqNum, 2u);
    // The input carried stream 2; the output carries the 1 from the group's configuration.
    EXPECT_EQ(one.seen.at(0).nStream, 1);

    // One removal takes the sink off every list it was added to, which is why the second one finds
    // nothing.
    EXPECT_EQ(DelIVPSSink(obj, onFrame, &all), 1);
    EXPECT_EQ(DelIVPSSink(obj, onFrame, &all), 0);

    // Another typed object in place of the groups.
    TFrmMonitor *other = CreateFrmMonitor(4, "other");
    // Passing a monitor through a void pointer gives the calls a valid object of the wrong type,
    // so the refusal comes from the type check and not from a null test.
    void *notIVPS = other;
    log.clear();
    EXPECT_EQ(SendMF2IVPS(nullptr, notIVPS), 0);
    EXPECT_EQ(StartIVPS(nullptr), 0);
    EXPECT_TRUE(log.contains("Trying to start a NULL IVPS object."));
    EXPECT_EQ(AddIVPSSink(static_cast<TIVPSInfo *>(notIVPS), 0, onFrame, &all), 0);
    EXPECT_EQ(ResizeIVPS(static_cast<TIVPSInfo *>(notIVPS), 0, 640, 360, nullptr), 0);
    EXPECT_TRUE(log.contains("is not type: TIVPSInfo."));
    DestroyFrmMonitor(other);
    DelMF4IVPS(nullptr);
    EXPECT_TRUE(log.contains("Delete MF for IVPS, frame is NULL."));
    DestroyIVPS(obj);
    allBack();
}

// Changes group 0 while both groups run and checks the engine's new attributes, the untouched
// second group and that both still deliver. It then looks at a failing resize and at the mark for
// unscaled output.
TEST_F(Groups, ResizeGivesTheGroupItsNewSizeAndRestartsTheThreads)
{
    // The second pool is for the output after the resize: a width of 1000 is rounded up to 1024,
    // so a block needs 1024 * 562 * 3 / 2 = 863232 bytes.
    pools({{nv12(640, 360), 8}, {nv12(1024, 562), 6}});
    IVPSGroupCfg gc[2] = {groupCfg(0, 640, 360, 0, 0), groupCfg(1, 640, 360, 1, 1)};
    TIVPSInfo *obj = CreateIVPS(gc, 2);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(pipeline(0).tFilter[1][0].tTdpCfg.nMode, 2u) << "group 0's mode word";
    EXPECT_EQ(pipeline(1).tFilter[1][0].tTdpCfg.nMode, 0u);
    Sink s0, s1;
    ASSERT_EQ(AddIVPSSink(obj, 0, onFrame, &s0), 1);
    ASSERT_EQ(AddIVPSSink(obj, 1, onFrame, &s1), 1);
    ASSERT_EQ(StartIVPS(obj), 1);

    kztest::LogCapture log;
    MediaDewrapCfg off;
    memset(&off, 0, sizeof off);
    off.nDewrapType = -1;
    // Index 2 is one past the last of the two groups. This call and the one with a null object are
    // each refused with the same message, hence the count of two.
    EXPECT_EQ(ResizeIVPS(obj, 2, 1000, 562, &off), 0);
    EXPECT_EQ(ResizeIVPS(nullptr, 0, 1000, 562, &off), 0);
    EXPECT_EQ(log.count("Resize IVPS group, parameter error:"), 2);

    ASSERT_EQ(ResizeIVPS(obj, 0, 1000, 562, &off), 1);
    EXPECT_TRUE(log.contains("Resize IVPS group: 0 chnl: 0 to : 1024 x 562."));
    const KZ_IVPS_FILTER_T f = pipeline(0).tFilter[1][0];
    // The rounded width goes into the picture width, the stride and the frame width alike, while
    // the height of 562 is taken as given.
    EXPECT_EQ(f.nDstPicWidth, 1024u);
    EXPECT_EQ(f.nDstPicStride, 1024u);
    EXPECT_EQ(f.nDstFrameWidth, 1024u);
    EXPECT_EQ(f.nDstPicHeight, 562u);
    EXPECT_EQ(f.nDstFrameHeight, 562u);
    EXPECT_EQ(f.tTdpCfg.bNoScale, 0u);
    // The mode word set at creation has to survive the resize.
    EXPECT_EQ(f.tTdpCfg.nMode, 2u);
    EXPECT_EQ(pipeline(1).tFilter[1][0].nDstPicWidth, 640u) << "the other group stays";

    // Both groups are fed although one was resized, because a resize stops the fetch threads of
    // the whole object and has to start them again.
    feed(obj, 0, 0, 640, 360, 7);
    feed(obj, 1, 1, 640, 360, 8);
    ASSERT_TRUE(kztest::waitUntil([&] { return s0.count() >= 1 && s1.count() >= 1; }, kWaitMs))
        << "both fetch threads run again";
    EXPECT_EQ(s0.seen.at(0).desc.stVFrame.u32Width, 1024u);
    EXPECT_EQ(s0.seen.at(0).desc.stVFrame.u32Height, 562u);
    EXPECT_EQ(s0.seen.at(0).u64SeqNum, 7u);
    EXPECT_EQ(s1.seen.at(0).desc.stVFrame.u32Width, 640u);

    // A failing engine call leaves the threads stopped.
    kz_ivps_sim_fail("/dev/ivps_grp1", KZ_IVPS_IOC_PPL_ATTR_SET, EIO, 1);
    EXPECT_EQ(ResizeIVPS(obj, 1, 640, 360, &off), 0);
    EXPECT_TRUE(log.contains("Set pipe line attribute fail:"));
    DestroyIVPS(obj);

    // Only an output of exactly 3840 x 2160 is marked as left unscaled.
    for (auto sz : {std::make_pair(3840u, 2160u), std::make_pair(3840u, 2176u), std::make_pair(1920u, 1080u)}) {
        IVPSGroupCfg big = groupCfg(3, sz.first, sz.second, 0, 3);
        // A non-zero group filter switches on the first filter stage, and its value turns up there
        // as the filter tag; the second stage keeps tag 0.
        big.nGrpFilter = 7;
        TIVPSInfo *o = CreateIVPS(&big, 1);
        ASSERT_NE(o, nullptr);
        const KZ_IVPS_PIPELINE_ATTR_T p = pipeline(3);
        const uint32_t mark = sz.first == 3840 && sz.second == 2160 ? 1u : 0u;
        EXPECT_EQ(p.tFilter[1][0].tTdpCfg.bNoScale, mark) << sz.first << "x" << sz.second;
        EXPECT_EQ(p.tFilter[0][0].bEnable, 1u);
        EXPECT_EQ(p.tFilter[0][0].tTdpCfg.bNoScale, mark);
        EXPECT_EQ(p.tFilter[0][0].tTdpCfg.nFilterTag, 7u);
        EXPECT_EQ(p.tFilter[0][0].tTdpCfg.nMode, 0u);
        EXPECT_EQ(p.tFilter[1][0].tTdpCfg.nFilterTag, 0u);
        EXPECT_EQ(p.nOutPoolId, -1);
        EXPECT_EQ(p.nOutChnNum, 1u);
        EXPECT_EQ(p.nOutFifoDepth[0], 2u);
        DestroyIVPS(o);
    }
    allBack();
}

// Loads text files of hexadecimal values into a pool block. Each value becomes eight bytes, and
// the room for them is the file's size in bytes, so a file of short lines can hold more values
// than fit.
TEST_F(Groups, MeshFiles)
{
    pools({{4096, 2}});
    struct Case {
        const char *name;
        const char *text; // nullptr: no file
        int ok;
        const char *logged;
        // Expected values in file order. In the long line the first 13 characters are read as 0x1
        // and the remaining 234567 as a second value. The 28-byte file fails at its fourth value,
        // which would need 32 bytes; the 9-byte file has room for exactly one.
        std::vector<uint64_t> values;
    } table[] = {
        {"good", "0000001a2b\n00000000ff\n", 1, "success, size: 22", {0x1A2B, 0xFF}},
        {"long line in pieces", "0000000000001234567\n", 1, "success, size: 20", {0x1, 0x234567}},
        {"exactly full", "0000000a\n", 1, "success, size: 9", {0xA}},
        {"short lines", "1\n2\n3\n", 0, "holds more values than its 6 bytes", {}},
        {"too many values", "0000001a2b\n00000000ff\n0\n0\n0\n", 0, "holds more values than its 28 bytes", {}},
        {"empty", "", 0, "file size error, 0", {}},
        {"missing", nullptr, 0, "Open mesh file", {}},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(c.name);
        const std::string path = root_->path("/opt/dashcam/mesh.txt");
        // Removes the file of the case before, so that the case without text really finds none.
        unlink(path.c_str());
        if (c.text)
            root_->write("/opt/dashcam/mesh.txt", c.text);
        kztest::LogCapture log;
        uint32_t size = 0;
        KZ_BLK blk = KZ_INVALID_BLOCKID;
        uint64_t phys = 0;
        void *virt = nullptr;
        ASSERT_EQ(LoadMeshFile(path.c_str(), &size, &blk, &phys, &virt), c.ok);
        EXPECT_TRUE(log.contains(c.logged));
        KZ_SYS_USAGE_T u;
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32PoolBlocks, c.ok ? 1u : 0u) << "a refused file leaves no block";
        if (!c.ok)
            continue;
        // The reported size is that of the text file, not eight bytes times the number of values.
        EXPECT_EQ(size, strlen(c.text));
        EXPECT_NE(phys, 0u);
        auto *p = static_cast<const uint8_t *>(virt);
        for (size_t i = 0; i < c.values.size(); ++i) {
            uint64_t v = 0;
            // Puts the value together from its highest byte down, which checks that the block
            // holds it with the lowest byte first.
            for (int b = 7; b >= 0; --b)
                v = v << 8 | p[i * 8 + size_t(b)];
            EXPECT_EQ(v, c.values[i]) << "value " << i;
        }
        // After a successful load the block belongs to the caller; releasing it here lets the next
        // case start from zero blocks.
        EXPECT_EQ(KZ_POOL_ReleaseBlock(blk), 0);
    }
    kztest::LogCapture log;
    uint32_t size = 0;
    KZ_BLK blk;
    uint64_t phys;
    void *virt;
    EXPECT_EQ(LoadMeshFile("", &size, &blk, &phys, &virt), 0);
    EXPECT_TRUE(log.contains("Mesh file invalid."));
    allBack();
}

// Creates group 5 on the dewarp engine with each dewarp kind. Kind 2 needs a mesh file that loads
// and kind 3 works from its numbers alone; the others leave dewarp off. A mesh that cannot be
// loaded must not stop the group from coming up.
TEST_F(Groups, DewarpKindsOnTheDewarpEngine)
{
    pools({{4096, 4}, {nv12(640, 360), 8}});
    root_->write("/opt/dashcam/good.mesh", "0000001a2b\n00000000ff\n");
    root_->write("/opt/dashcam/bad.mesh", "1\n2\n3\n");
    struct Case {
        int kind;
        const char *mesh;
        uint32_t enabled, type;
        const char *logged;
    } table[] = {
        {2, "good.mesh", 1, KZ_IVPS_DEWARP_USER_MESH, "Enable dewrap[USER] for group: 5 channel: 0."},
        {2, "bad.mesh", 0, 0, "Dewrap disabled(grp: 5), config: 2."},
        {2, "none.mesh", 0, 0, "Dewrap disabled(grp: 5), config: 2."},
        {3, "", 1, 3, "[Grp: 5, chnl: 0, LDC Param]: aspect: 1 XRatio: 14 YRatio: 40"},
        {0, "good.mesh", 0, 0, "Dewrap disabled(grp: 5), config: 0."},
        {1, "good.mesh", 0, 0, "Dewrap disabled(grp: 5), config: 1."},
        {-1, "good.mesh", 0, 0, "Dewrap disabled."},
        {4, "good.mesh", 0, 0, "Dewrap disabled."},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(std::string("kind ") + std::to_string(c.kind) + " " + c.mesh);
        IVPSGroupCfg g = groupCfg(5, 640, 360, 2, 4);
        g.nEngine = KZ_IVPS_ENGINE_GDC;
        g.nRotate = 2;
        g.bOSD = 0;
        MediaDewrapCfg &d = g.stDewrap;
        // The parameters of both working kinds are filled in for every case, so the kind alone
        // decides which of them reach the engine.
        d.nDewrapType = c.kind;
        d.nAspect = 1;
        d.nXRatio = 14;
        d.nYRatio = 40;
        d.nCenterYOffset = -83;
        d.nMeshTable = 1188;
        d.nInterStartX = 32;
        d.nMeshWidth = 47;
        snprintf(d.szMeshFile, sizeof d.szMeshFile, "%s", c.mesh[0] ? root_->path(std::string("/opt/dashcam/") + c.mesh).c_str() : "");
        kztest::LogCapture log;
        TIVPSInfo *obj = CreateIVPS(&g, 1);
        ASSERT_NE(obj, nullptr) << "the group comes up either way";
        EXPECT_TRUE(log.contains(c.logged));
        const KZ_IVPS_FILTER_T f = pipeline(5).tFilter[1][0];
        EXPECT_EQ(f.eEngine, uint32_t(KZ_IVPS_ENGINE_GDC));
        EXPECT_EQ(f.tGdcCfg.bDewarpEnable, c.enabled);
        // Rotation is passed on whether or not dewarp is enabled.
        EXPECT_EQ(f.tGdcCfg.eRotation, 2u);
        EXPECT_EQ(f.tGdcCfg.nWord1, 1u);
        KZ_SYS_USAGE_T u;
        KZ_SYS_GetUsage(&u);
        const bool mesh = c.enabled && c.type == KZ_IVPS_DEWARP_USER_MESH;
        // The mesh block stays with the group for as long as it exists, because the engine is
        // given its address; allBack at the end of the case shows that DestroyIVPS returns it.
        EXPECT_EQ(u.u32PoolBlocks, mesh ? 1u : 0u) << "the group holds its mesh";
        if (c.enabled) {
            EXPECT_EQ(f.tGdcCfg.eDewarpType, c.type);
        }
        if (mesh) {
            EXPECT_EQ(f.tGdcCfg.nMeshTable, 1188u);
            EXPECT_EQ(f.tGdcCfg.nInterStartX, 32u);
            EXPECT_EQ(f.tGdcCfg.nMeshWidth, 47u);
            EXPECT_NE(f.tGdcCfg.nMeshPhyAddr, 0u);
            // The first eight bytes at the address given to the engine are the first line of
            // good.mesh, so it points at the loaded values.
            EXPECT_EQ(*reinterpret_cast<const uint64_t *>(static_cast<uintptr_t>(f.tGdcCfg.nMeshVirAddr)), 0x1A2Bu);
        }
        if (c.enabled && c.type == 3) {
            EXPECT_EQ(f.tGdcCfg.eAspect, 1u);
            EXPECT_EQ(f.tGdcCfg.nXRatio, 14);
            EXPECT_EQ(f.tGdcCfg.nYRatio, 40);
            EXPECT_EQ(f.tGdcCfg.nCenterYOffset, -83);
        }
        // Frames go through with or without dewarp.
        Sink s;
        ASSERT_EQ(AddIVPSSink(obj, 2, onFrame, &s), 1);
        ASSERT_EQ(StartIVPS(obj), 1);
        feed(obj, 0, 0, 640, 360, 1);
        EXPECT_TRUE(kztest::waitUntil([&] { return s.count() >= 1; }, kWaitMs));
        // There is no StopIVPS before this: destroying a running object has to end its fetch
        // threads too.
        DestroyIVPS(obj);
        allBack();
    }
}

// Lets the bring-up of group 1 fail at each stage in turn, after group 0 is already up. CreateIVPS
// must then return null and undo both groups, including the mesh block, the device nodes and the
// object itself.
TEST_F(Groups, AFailingSecondGroupLeavesNothingBehind)
{
    pools({{4096, 2}, {nv12(640, 360), 4}});
    root_->write("/opt/dashcam/good.mesh", "0000001a2b\n00000000ff\n");
    struct Case {
        const char *name;
        const char *node;
        unsigned long cmd;
        int times; // an open is tried twice
        const char *logged;
    } table[] = {
        {"create", "/dev/ivps_grp1", KZ_IVPS_IOC_GRP_CREATE, 1, "Create IPVS group fail:"},
        {"pipeline", "/dev/ivps_grp1", KZ_IVPS_IOC_PPL_ATTR_SET, 1, "Set pipe line attribute fail:"},
        {"channel", "/dev/ivps_grp1_chn0", KZ_IVPS_IOC_CHN_CREATE, 1, "Enable group 1 channel 0 fail:"},
        {"channel node", "/dev/ivps_grp1_chn0", KZ_IVPS_SIM_OPEN, 2, "Enable group 1 channel 0 fail:"},
        {"start", "/dev/ivps_grp1", KZ_IVPS_IOC_GRP_START, 1, "Start group fail with code:"},
        {"taken by another", nullptr, 0, 0, "Create IPVS group fail:"},
    };
    // The library keeps the region nodes of the groups' on-screen text open
    // once it has used them: have them open before the first count.
    {
        IVPSGroupCfg gc = groupCfg(0, 640, 360, 0, 0);
        TIVPSInfo *warm = CreateIVPS(&gc, 1);
        ASSERT_NE(warm, nullptr);
        DestroyIVPS(warm);
    }
    for (const Case &c : table) {
        SCOPED_TRACE(c.name);
        // Starts each case with the driver's descriptors closed, so that the count taken next is a
        // baseline the same call can return to after the failure.
        KZ_IVPS_CloseAllFd();
        const int fds = openDescriptors();
        IVPSGroupCfg gc[2] = {groupCfg(0, 640, 360, 0, 0), groupCfg(1, 640, 360, 1, 1)};
        // Group 1 gets a mesh, so the failing group also has a pool block to give back.
        gc[1].nEngine = KZ_IVPS_ENGINE_GDC;
        gc[1].stDewrap.nDewrapType = IVPS_DEWRAP_USERMAP;
        snprintf(gc[1].stDewrap.szMeshFile, sizeof gc[1].stDewrap.szMeshFile, "%s",
                 root_->path("/opt/dashcam/good.mesh").c_str());
        KZ_IVPS_GRP_ATTR_T other;
        memset(&other, 0, sizeof other);
        // With a node named, the simulator fails that call the given number of times. Without one,
        // the test itself creates group 1 beforehand, so the object finds the id in use.
        if (c.node)
            kz_ivps_sim_fail(c.node, c.cmd, EIO, c.times);
        else
            ASSERT_EQ(KZ_IVPS_CreateGrp(1, &other), 0);
        kztest::LogCapture log;
        EXPECT_EQ(CreateIVPS(gc, 2), nullptr);
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_TRUE(log.contains("Create group fail: 1."));
        EXPECT_TRUE(log.contains("Initialize IVPS fail."));
        // Group 0 is gone (it can be made again); another owner's group 1
        // stays.
        EXPECT_EQ(KZ_IVPS_CreateGrp(0, &other), 0);
        EXPECT_EQ(KZ_IVPS_DestoryGrp(0), 0);
        // A group 1 made by the test must still exist, so creating it again fails. In the other
        // cases the failed object had to remove its own group, so creating it works.
        if (!c.node) {
            EXPECT_NE(KZ_IVPS_CreateGrp(1, &other), 0) << "not ours to destroy";
            EXPECT_EQ(KZ_IVPS_DestoryGrp(1), 0);
        } else {
            EXPECT_EQ(KZ_IVPS_CreateGrp(1, &other), 0);
            EXPECT_EQ(KZ_IVPS_DestoryGrp(1), 0);
        }
        KZ_IVPS_CloseAllFd();
        EXPECT_EQ(kz_ivps_sim_open_fds(), 0);
        // Compared with the baseline and not with a fixed number, since the warm-up has left the
        // region nodes open.
        EXPECT_EQ(openDescriptors(), fds) << "no device pool left open";
        allBack();
        EXPECT_EQ(KZObjtOutstanding(), 0);
    }
}

} // namespace

namespace {

// A 24-bit font file of 26 solid glyphs of gw x gh pixels.
std::string solidFont(int gw, int gh)
{
    const int w = 26 * gw;
    // Bitmap rows are padded to a multiple of four bytes. With 16-pixel glyphs a row is 26 * 16 *
    // 3 = 1248 bytes and needs no padding.
    const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
    // Everything starts as 0xff, which makes each pixel white; the 54 header bytes are then
    // cleared and filled in. For 16 x 16 glyphs the file has 54 + 1248 * 16 = 20022 bytes.
    std::string b(54 + stride * size_t(gh), '\xff');
    memset(&b[0], 0, 54);
    // Writes the lowest byte first, as the bitmap format requires, whatever the byte order of the
    // machine.
    auto put32 = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    // The pixels start after a 14-byte file header and a 40-byte information header.
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(gh));
    b[26] = 1;
    b[28] = 24;
    return b;
}

} // namespace

TEST_F(Groups, OnScreenTimeIsBlendedIntoTheGroupOutput)
{
    // 640 x 360 uses font slot 3; glyphs of 16 x 16, so the time text is one
    // solid bar of 19 glyphs at (20, 360 - 16 - 20).
    root_->write("/opt/dashcam/font3.bmp", solidFont(16, 16));
    ASSERT_EQ(LoadOSDFont(3, root_->path("/opt/dashcam/font3.bmp").c_str()), 1);
    // Speed is left out, so the text on the picture is just the time and the bar keeps its length
    // of 19 glyphs.
    GetMediaCfg()->uShowSpeed = 0;
    GetMediaCfg()->uTimeFmt = 1;
    pools({{nv12(640, 360), 12}});
    IVPSGroupCfg gc = groupCfg(0, 640, 360, 0, 0);
    TIVPSInfo *obj = CreateIVPS(&gc, 1);
    ASSERT_NE(obj, nullptr);
    Sink out;
    // One frame is kept so that its pixels can be read after the callback has returned. The loop
    // below relies on the last kept frame being the newest output.
    out.keep = 1;
    ASSERT_EQ(AddIVPSSink(obj, 0, onFrame, &out), 1);
    ASSERT_EQ(StartIVPS(obj), 1);
    // The fetch thread sends the text after the first frame: a later one
    // carries it.
    auto luma = [&](uint32_t x, uint32_t y) {
        // The fetch thread can change the kept list meanwhile, so the lookup and the read happen
        // under the sink's mutex.
        std::lock_guard<std::mutex> g(out.mu);
        const KZ_VIDEO_FRAME_T &f = out.kept.back()->desc.stVFrame;
        const auto *y0 = static_cast<const uint8_t *>(KZ_POOL_GetBlockVirAddr(f.u32BlkId[0]));
        return y0 ? y0[size_t(y) * f.u32PicStride[0] + x] : uint8_t(0);
    };
    bool stamped = false;
    // Feeds one frame at a time until an output carries the text, and gives up after ten.
    for (uint64_t seq = 1; seq <= 10 && !stamped; ++seq) {
        kz_ivps_sim_wait_idle(0, kWaitMs);
        // Taken before the feed, so that the wait below ends on an output that arrived after this
        // point and not on an earlier one.
        const size_t n = out.count();
        feed(obj, 0, 0, 640, 360, seq);
        ASSERT_TRUE(kztest::waitUntil([&] { return out.count() > n; }, kWaitMs));
        // One pixel inside the upper left corner of the bar, which starts at (20, 324). The grey
        // of the input is at most 74 here, so a value above 200 can come from the text alone.
        stamped = luma(21, 325) > 200;
    }
    ASSERT_TRUE(stamped) << "no output frame carries the time";
    // The bar ends before column 20 + 304 = 324.
    const uint32_t x1 = 20 + 19 * 16;
    // The window reaches past the bar on each side, so the check also finds text that is too large
    // or in the wrong place. The bar covers rows 324 to 339 and columns 20 to 323.
    for (uint32_t y = 300; y < 350; ++y)
        for (uint32_t x = 0; x < 360; ++x) {
            const bool inText = x >= 20 && x < x1 && y >= 324 && y < 340;
            ASSERT_EQ(luma(x, y) > 200, inText) << x << "," << y;
        }
    StopIVPS(obj);
    // The kept frame goes back before the groups are destroyed, so that nothing is outstanding
    // when allBack counts.
    out.releaseAll();
    DestroyIVPS(obj);
    UnLoadOSD();
    allBack();
}
