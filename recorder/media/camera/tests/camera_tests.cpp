// The camera object on the simulated sensor: channels per resolution index,
// the dropped first frames, delivery order, keepers, the image-quality
// overrides and their restore, stream switches, stop, restart and the
// stream-cut handler. Every test ends with gets equal to releases on every
// channel and every frame and block back.
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "camera_fixture.h"
#include "kz_mvcmsg.h"

using camtest::Bench;
using camtest::CamCfg;
using camtest::onFrame;
using camtest::Sink;

namespace {

// Runs the camera object through its whole life on a simulated video input and checks what its
// sinks receive. The tests that need frames call bringUp, which creates the camera, sizes the
// block pools from what InitCamera reports and opens it; they then add sinks, start the camera and
// wait for frames. Frames arrive while the test thread goes on, so a sink's lists are read after
// StopCamera or under the sink's mutex. tearDown destroys the camera first and compares the get
// and release counts afterwards, so kept frames have to be let go before it. The demo test at the
// end works on a separate process and judges it by exit status, output and the picture it writes.
constexpr int kWaitMs = 120000;

class Camera : public Bench {
protected:
    // A GC4653 front camera with pools for its channels and its raw frames
    // (a started pipe holds the noise reduction's reference buffer).
    TCamera *bringUp(const CamCfg &c, uint32_t resIdx = 0)
    {
        configure(c);
        // The resolution index has to be in the media configuration before the camera is created
        // and initialised, because it decides which video-input channel serves logical channel 0.
        GetMediaCfg()->uResIdx = resIdx;
        TCamera *cam = CreateCamera();
        EXPECT_NE(cam, nullptr);
        KZ_POOL_FLOORPLAN_T plan;
        memset(&plan, 0, sizeof plan);
        CameraInitReq req;
        memset(&req, 0, sizeof req);
        req.pPlan = &plan;
        // InitCamera reports its needs through the request: it fills the plan that pPlan points to
        // and sets nPoolCnt to the number of entries to look at.
        EXPECT_EQ(InitCamera(cam, &req), 1);
        KZ_POOL_FLOORPLAN_T chans;
        memset(&chans, 0, sizeof chans);
        uint8_t n = 0;
        // Entries without blocks are skipped; the rest go into a second plan. AddPool2Plan returns
        // the new entry count, which has to be carried into the next call and finally into
        // BuffPoolInit.
        for (uint8_t i = 0; i < req.nPoolCnt; ++i)
            if (plan.CommPool[i].u32BlkCnt)
                n = AddPool2Plan(&chans, n, &plan.CommPool[i]);
        // The pools must exist before OpenCamera, and BuffPoolInit takes the finished plan in one
        // call.
        EXPECT_EQ(BuffPoolInit(&chans, n), 1);
        EXPECT_EQ(OpenCamera(cam), 1);
        return cam;
    }
    // Called by the tests themselves as their last step; it is not the framework's TearDown hook,
    // which is spelled with a capital T. A test that kept frames must release them before this
    // call, or the outstanding counts below are not zero.
    void tearDown(TCamera *cam)
    {
        DestroyCamera(cam);
        for (uint8_t c = 0; c < 3; ++c) {
            KZ_VIN_CHN_COUNTS_T k;
            kz_velarn_counts(0, c, &k);
            EXPECT_EQ(k.u64Gets, k.u64Releases) << "channel " << int(c);
            EXPECT_EQ(k.u32Out, 0u) << "channel " << int(c);
        }
        EXPECT_EQ(GetMFOutstanding(), 0);
        KZ_SYS_USAGE_T u;
        KZ_SYS_GetUsage(&u);
        // Checked before BuffPoolExit, while the usage figures still describe the pools this test
        // set up.
        EXPECT_EQ(u.u32PoolBlocks, 0u);
        EXPECT_EQ(BuffPoolExit(), 1);
    }
    static bool waitFor(Sink &s, size_t n)
    {
        // The limit of 120000 ms is an upper bound and not a delay: the wait ends as soon as the
        // sink has counted n frames.
        return kztest::waitUntil([&] { return s.count() >= n; }, kWaitMs);
    }
};

// Runs the camera once per resolution index. Index 0 serves logical channel 0 from video-input
// channel 0, index 1 from video-input channel 1, and logical channel 2 stays on input 2 in both
// cases.
TEST_F(Camera, ChannelsPerResolutionIndexAndTheFramesTheyCarry)
{
    struct Case {
        uint32_t resIdx;
        int vin0;                // video-input channel of logical channel 0
        uint32_t w0, h0, stride0;
    } table[] = {{0, 0, 2560, 1440, 2560}, {1, 1, 2560, 1440, 2560}};
    for (const Case &c : table) {
        SCOPED_TRACE("resolution index " + std::to_string(c.resIdx));
        CamCfg cfg;
        cfg.type = 2;
        kztest::LogCapture log;
        // The counters outlive a camera, so they are cleared for each case; otherwise the check
        // that the unused channel had no gets would see the case before.
        kz_velarn_reset_counts();
        TCamera *cam = bringUp(cfg, c.resIdx);
        // GetSnsChnMap goes from video-input channel to logical channel, with -1 for an unused
        // input. For index 1 this gives -1 for input 0 and 0 for input 1.
        EXPECT_EQ(GetSnsChnMap(0), c.vin0 == 0 ? 0 : -1);
        EXPECT_EQ(GetSnsChnMap(1), c.vin0 == 1 ? 0 : -1);
        EXPECT_EQ(GetSnsChnMap(2), 2);
        const KZ_VIN_CHN_ENTRY_T *ch = GetCameraChnlAttr(cam);
        EXPECT_EQ(ch[c.vin0].nWidthStride, c.stride0);
        EXPECT_EQ(ch[1 - c.vin0].bEnable, 0u);
        Sink s0, s2, other;
        ASSERT_EQ(AddCameraSink(cam, 0, onFrame, &s0), 1);
        ASSERT_EQ(AddCameraSink(cam, 2, onFrame, &s2), 1);
        // Logical channel 1 has no input in either case: adding a sink to it succeeds, but the
        // sink must stay empty.
        ASSERT_EQ(AddCameraSink(cam, 1, onFrame, &other), 1);
        ASSERT_EQ(StartCamera(cam), 1);
        EXPECT_EQ(GetFrontCamInfo(), 1);
        ASSERT_TRUE(waitFor(s0, 8));
        ASSERT_TRUE(waitFor(s2, 8));
        // Stopping first lets the loops below read the sinks' frame lists without taking their
        // mutex.
        StopCamera(cam);
        EXPECT_EQ(other.count(), 0u);
        for (Sink *s : {&s0, &s2}) {
            int lch = s == &s0 ? 0 : 2;
            int vin = s == &s0 ? c.vin0 : 2;
            uint64_t last = 0;
            for (size_t i = 0; i < s->seen.size(); ++i) {
                const MediaFrame &mf = s->seen[i];
                EXPECT_EQ(mf.nType, MF_TYPE_CAMERA);
                EXPECT_EQ(mf.nChn, lch);
                EXPECT_EQ(mf.nStream, lch);
                EXPECT_EQ(mf.nGrp, lch == 0 ? 0u : 1u);
                EXPECT_EQ(mf.nPipe, 0u);
                // The media frame's width is the line stride of the picture, which can differ from
                // u32Width.
                EXPECT_EQ(mf.nWidth, mf.desc.stVFrame.u32PicStride[0]);
                EXPECT_EQ(mf.u64SeqNum, mf.desc.stVFrame.u64SeqNum);
                EXPECT_EQ(mf.u64PTS, mf.desc.stVFrame.u64PTS);
                EXPECT_EQ(mf.desc.stVFrame.u32Width, lch == 0 ? c.w0 : 640u);
                EXPECT_GE(mf.u64SeqNum, 10u) << "the first ten frames are dropped";
                // Numbers have to rise but may leave gaps, so a frame lost between two deliveries
                // does not fail the test; a repeated or reordered one does.
                if (i > 0) {
                    EXPECT_GT(mf.u64SeqNum, last);
                }
                last = mf.u64SeqNum;
            }
            // The log names the video-input channel, not the logical one, so index 1 is searched
            // as channel 1.
            EXPECT_EQ(log.count("chnl: " + std::to_string(vin) + " skip count:"), 10);
        }
        // Two channels deliver frames, yet the first-frame line may appear once per camera run and
        // not once per channel.
        EXPECT_EQ(log.count("[QS][F] First frame PTS is:"), 1);
        KZ_VIN_CHN_COUNTS_T unused;
        kz_velarn_counts(0, static_cast<uint8_t>(1 - c.vin0), &unused);
        EXPECT_EQ(unused.u64Gets, 0u);
        tearDown(cam);
    }
}

// Two sinks share channel 0, one holding up to three frames and one holding none. The channel must
// count a held frame as out until the keeper lets go, even though the other sink has finished with
// it.
TEST_F(Camera, KeepersHoldFramesUntilTheyLetGo)
{
    for (int keep : {0, 1, 3}) {
        SCOPED_TRACE("keep " + std::to_string(keep));
        CamCfg cfg;
        cfg.type = 2;
        TCamera *cam = bringUp(cfg);
        Sink a, b;
        a.keep = keep;
        ASSERT_EQ(AddCameraSink(cam, 0, onFrame, &a), 1);
        ASSERT_EQ(AddCameraSink(cam, 0, onFrame, &b), 1);
        ASSERT_EQ(StartCamera(cam), 1);
        ASSERT_TRUE(waitFor(a, 6));
        ASSERT_TRUE(waitFor(b, 6));
        {
            // The camera is still running here, so the kept list is read under the sink's mutex.
            std::lock_guard<std::mutex> g(a.mu);
            EXPECT_EQ(a.kept.size(), static_cast<size_t>(keep));
        }
        StopCamera(cam);
        KZ_VIN_CHN_COUNTS_T k;
        kz_velarn_counts(0, 0, &k);
        EXPECT_EQ(k.u32Out, static_cast<uint32_t>(keep)) << "kept frames stay out after the stop";
        // Has to come before tearDown, which expects no frame out on the channel and no media
        // frame outstanding.
        a.releaseAll();
        tearDown(cam);
    }
}

// The first case changes the tone-mapping modes and must see them restored; the second asks for
// the values already in force, which counts as no change and also holds back the LSC and CLC
// overrides.
TEST_F(Camera, StartUpOverridesAreUndoneAtTheResetCount)
{
    struct Case {
        const char *rltm;
        bool applied;
    } table[] = {
        {R"({"nRltmEn": 0, "nAutoMode": 0, "nAlgMode": 2, "nResetCnt": 14})", true},
        {R"({"nRltmEn": 1, "nAutoMode": 1, "nAlgMode": 0, "nResetCnt": 14})", false}, // as the IQ bin has them
    };
    for (const Case &c : table) {
        SCOPED_TRACE(c.rltm);
        CamCfg cfg;
        cfg.type = 2;
        cfg.rltm = c.rltm;
        cfg.lsc = R"({"nAlgMode": 2})";
        cfg.clc = R"({"nAlgMode": 1})";
        kztest::LogCapture log;
        TCamera *cam = bringUp(cfg);
        KZ_ISP_IQ_RLTM_PARAM_T *r = new KZ_ISP_IQ_RLTM_PARAM_T;
        KZ_ISP_IQ_LSC_PARAM_T *l = new KZ_ISP_IQ_LSC_PARAM_T;
        KZ_ISP_IQ_CLC_PARAM_T *k = new KZ_ISP_IQ_CLC_PARAM_T;
        // Read before StartCamera: the overrides are already in place once the camera is open.
        ASSERT_EQ(KZ_ISP_IQ_GetRltmParam(0, r), 0u);
        ASSERT_EQ(KZ_ISP_IQ_GetLscParam(0, l), 0u);
        ASSERT_EQ(KZ_ISP_IQ_GetClcParam(0, k), 0u);
        if (c.applied) {
            EXPECT_EQ(r->nRltmEn, 0);
            EXPECT_EQ(r->nAutoMode, 0);
            EXPECT_EQ(r->nAlgMode, 2);
            EXPECT_EQ(l->nAlgMode, 2);
            EXPECT_EQ(k->nAlgMode, 1);
        } else {
            EXPECT_TRUE(log.contains("RLTM not changed, nRltmEn: 1, nAutoMode: 1, nAlgMode: 0."));
            EXPECT_EQ(l->nAlgMode, 0) << "no LSC override without an RLTM one";
            EXPECT_EQ(k->nAlgMode, 0);
        }
        Sink s;
        ASSERT_EQ(AddCameraSink(cam, 0, onFrame, &s), 1);
        ASSERT_EQ(StartCamera(cam), 1);
        // Eight frames are enough to pass the reset count of 14: the first ten are dropped, so
        // delivery begins at number 10 or later and the eighth frame is number 17 or later.
        ASSERT_TRUE(waitFor(s, 8));
        StopCamera(cam);
        ASSERT_EQ(KZ_ISP_IQ_GetRltmParam(0, r), 0u);
        ASSERT_EQ(KZ_ISP_IQ_GetLscParam(0, l), 0u);
        ASSERT_EQ(KZ_ISP_IQ_GetClcParam(0, k), 0u);
        EXPECT_EQ(r->nRltmEn, 1);
        EXPECT_EQ(r->nAutoMode, 1);
        EXPECT_EQ(r->nAlgMode, 0);
        EXPECT_EQ(l->nAlgMode, 0);
        EXPECT_EQ(k->nAlgMode, 0);
        // The first frame numbered 14 or more brings the saved modes back.
        EXPECT_EQ(log.count("Need to restore rltm config: "), c.applied ? 1 : 0);
        delete r;
        delete l;
        delete k;
        tearDown(cam);
    }
}

// Holds the id of the last message sent to md_ui; -1 stands for none since the last reset.
std::atomic<int> g_ipcId{-1};
// Message sink that notes ids addressed to md_ui and ignores other destinations, including a null
// one.
int onIpc(void *msg, void *)
{
    auto *m = static_cast<MsgSendIPCMsg_T *>(msg);
    if (m->pszDest && std::string(m->pszDest) == "md_ui")
        g_ipcId = static_cast<int>(m->nMsgId);
    return 0;
}

TEST_F(Camera, StreamOffAndOnStopAndRestartAndTheStreamCutHandler)
{
    CamCfg cfg;
    cfg.type = 2;
    kztest::LogCapture log;
    TCamera *cam = bringUp(cfg);
    Sink s;
    ASSERT_EQ(AddCameraSink(cam, -1, onFrame, &s), 1);
    ASSERT_EQ(StartCamera(cam), 1);
    ASSERT_TRUE(waitFor(s, 4));

    // The message calls report success with 0, unlike the camera calls around them, which return
    // 1.
    ASSERT_EQ(AddMVCSink("MsgSendIPCMsg", onIpc, nullptr), 0);
    g_ipcId = -1;
    ASSERT_EQ(CameraStreamOff(cam), 1);
    EXPECT_EQ(kz_velarn_pipe_state(0), 5);
    CamaraReboot(cam);
    EXPECT_EQ(g_ipcId.load(), -1) << "a stream switched off is no cut";
    ASSERT_EQ(CameraStreamOn(cam), 1);
    size_t before = s.count();
    ASSERT_TRUE(waitFor(s, before + 4)) << "frames come again after stream-on";
    CamaraReboot(cam);
    // Read without a wait, so the test relies on the message sink having run by the time
    // CamaraReboot returns.
    EXPECT_EQ(g_ipcId.load(), 9) << "a cut stream asks for a reboot";
    EXPECT_TRUE(log.contains("The YUV stream cut off !!!!!!"));
    DelMVCSink("MsgSendIPCMsg", onIpc, nullptr);

    // Stopping after stream-off returns: the YUV thread's get is bounded.
    ASSERT_EQ(CameraStreamOff(cam), 1);
    StopCamera(cam);
    EXPECT_EQ(kz_velarn_pipe_state(0), 0);
    // StopCamera has already closed the camera; closing again still returns 1 and just logs that
    // it is not open.
    EXPECT_EQ(CloseCamera(cam), 1);
    EXPECT_TRUE(log.contains("Camera not open."));

    // A restart builds the sensor again and drops ten frames again.
    log.clear();
    ASSERT_EQ(RestartCamera(cam), 1);
    before = s.count();
    ASSERT_TRUE(waitFor(s, before + 4));
    EXPECT_EQ(log.count("chnl: 0 skip count:"), 10);
    EXPECT_TRUE(log.contains("ISP started!"));
    tearDown(cam);
}

// Covers refused arguments without starting a stream, so no pools are set up and the test ends
// with an object count in place of tearDown.
TEST_F(Camera, SinksAndWrongObjects)
{
    CamCfg cfg;
    cfg.type = 2;
    configure(cfg);
    TCamera *cam = CreateCamera();
    ASSERT_NE(cam, nullptr);
    Sink s;
    kztest::LogCapture log;
    EXPECT_EQ(AddCameraSink(cam, 5, onFrame, &s), 0);
    EXPECT_TRUE(log.contains("Add media data sink, type out of range: 5/5."));
    // Type -1 registers the sink for every channel at once, and a single DelCameraSink undoes it;
    // the second removal finds nothing and returns 0.
    EXPECT_EQ(AddCameraSink(cam, -1, onFrame, &s), 1);
    EXPECT_EQ(DelCameraSink(cam, onFrame, &s), 1);
    EXPECT_EQ(DelCameraSink(cam, onFrame, &s), 0);
    std::vector<uint64_t> notACamera(32, 0);
    // The pointer is to the middle of 256 zeroed bytes, leaving 128 readable bytes on either side
    // for the type check to look at.
    EXPECT_EQ(OpenCamera(reinterpret_cast<TCamera *>(&notACamera[16])), 0);
    EXPECT_EQ(StartCamera(nullptr), 0);
    EXPECT_TRUE(log.contains("is not type: TCamera."));
    // The camera was created but never initialised, so there is no sensor to open.
    EXPECT_EQ(OpenCamera(cam), 0);
    EXPECT_TRUE(log.contains("Open sensor, sensor is NULL."));
    StopCamera(cam); // never started: only closes
    EXPECT_TRUE(log.contains("Camera not open."));
    EXPECT_EQ(GetCameraSnsAttr(nullptr), nullptr);
    DestroyCamera(cam);
    EXPECT_EQ(KZObjtOutstanding(), 0);
}

} // namespace

namespace {

// The demo program for every sensor type, under a root of its own: the
// catalogue's eight types run camera and groups, balance their frames and
// write a picture of group 1; type 8 is refused.
TEST(CameraDemo, EveryTypeRunsAndTypeEightIsRefused)
{
    // Each run has a deadline of its own: a demo that hangs fails here.
    const int budget = KZ_TEST_EMULATED ? 180 : 60;
    for (int type = 0; type <= 8; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        // A fresh root for each type keeps a grp1.yuv written by one run from satisfying the size
        // check of the next.
        kztest::TempRoot root;
        int status = -1;
        // The timeout command ends the demo after the budget and kills it ten seconds later if it
        // is still there; it reports an expired limit as status 124. Error output is discarded, so
        // the searches below see standard output.
        std::string out = kztest::run("timeout -k 10 " + std::to_string(budget) + " " +
                                          kztest::programCommand(std::string(KZ_BINARY_DIR) + "/bin/kz_camera_demo",
                                                                 {std::to_string(type), "12", "--dump", root.dir()}) +
                                          " 2>/dev/null",
                                      &status);
        ASSERT_NE(status, 124) << "no end within " << budget << " s:\n" << out;
        if (type == 8) {
            EXPECT_NE(out.find("sensor type 8 refused"), std::string::npos) << out;
            EXPECT_NE(status, 0);
            continue;
        }
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("pool plan of the sensor"), std::string::npos) << out;
        EXPECT_NE(out.find("gets == releases"), std::string::npos) << out;
        EXPECT_NE(out.find("1        960x540"), std::string::npos) << out;
        // One 960 x 540 picture with half-size chroma: 960 * 540 * 3 / 2 = 777600 bytes.
        EXPECT_EQ(kztest::readFile(root.dir() + "/grp1.yuv").size(), 960u * 540 * 3 / 2);
    }
}

} // namespace
