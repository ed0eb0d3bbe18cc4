// The front pipeline over the camera road's objects, the display and motion
// detection:
// build, run, rebuild and stop release everything; the camera's pools follow
// the display settings; a failing run destroys the object once; failed
// encoder tries end in a reboot request; one configuration change per
// message.
#include <atomic>
#include <cinttypes>
#include <cstring>

#include "kz_alsa_sim.h"
#include "kz_bus.h"
#include "kz_display.h"
#include "kz_ives_testing.h"
#include "kz_mediacfg.h"
#include "kz_mframe.h"
#include "kz_movedetect.h"
#include "kz_mvcmsg.h"
#include "kz_objt.h"
#include "kz_sensor.h"
#include "kz_sys.h"
#include "kz_venc.h"
#include "kz_vo_testing.h"
#include "preview_fixture.h"
#include "preview_internal.h"

using namespace prevtest;

namespace {

int countFrame(MediaFrame *, void *ctx)
{
    ++*static_cast<std::atomic<int> *>(ctx);
    return 0;
}

// Pictures the display's window (layer 0, channel 0) took, black ones
// included: one per frame offered while the filter lets it through.
uint32_t shownFrames()
{
    KZ_VO_TESTING_PIC_T pic{};
    kz_vo_testing_picture(0, 0, &pic);
    return pic.u32Sends;
}

// Motion camera 0 is down: an area added now opens no engine channel.
void expectMDCameraDown()
{
    const int area = IVES_MD_ADD_AREA(0, 0, 0, 64, 64, 0, 0);
    EXPECT_GE(area, 0);
    EXPECT_EQ(kz_ives_testing_open_channels(), 0) << "motion camera 0 still initialised";
    IVES_MD_REMOVE_AREA(area);
}

// Every object, frame, block, bus message and encoder init is back.
void expectAllReleased()
{
    EXPECT_EQ(KZObjtOutstanding(), 0);
    EXPECT_EQ(GetMFOutstanding(), 0);
    KZ_SYS_USAGE_T use{};
    KZ_SYS_GetUsage(&use);
    EXPECT_EQ(use.u32PoolBlocks, 0u);
    EXPECT_EQ(GetMVCMsgOutstanding(), 0);
    EXPECT_EQ(KZ_VENC_GetInitCount(), 0);
    EXPECT_EQ(kz_ives_testing_open_channels(), 0) << "a motion area was left";
    expectMDCameraDown();
}

// The messages whose handlers the pipeline registered.
const char *const kHandled[] = {
    "MsgStartEventVideo", "MsgStopEventVideo", "MsgStartUrgentVideo", "MsgStopUrgentVideo",
    "MsgStartNormalVideo", "MsgAddARecSink", "MsgDelARecSink", "MsgARecordMuteSet",
    "MsgARecordMuteGet", "MsgMediaCfgChange", "MsgTMLapseStat", "MsgExitParking", "MsgMDEventTime",
};

TEST_F(Bench, BuildRunRebuildAndStopReleaseEveryStage)
{
    up();
    TVOObjt *vo = InitDisplay();
    ASSERT_NE(vo, nullptr);
    TKZPreview *p = runPipeline();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(log_->contains("Create all preview object success."));
    ASSERT_EQ(DelayLoadPrev(p), 1);
    EXPECT_EQ(kz_ives_testing_open_channels(), 1) << "one area over the whole picture";
    SetDisplay(p, vo);

    // Motion detection: the sink's context is the pipeline's slot number.
    // Only camera 0 has an area (engine channel 0), so the engine sees a
    // picture only when the sink read camera id 0 from its context; the
    // first one it sees fails with a result no real picture gives.
    KZ_IVES_MD_CHN_ATTR_T area{};
    ASSERT_EQ(kz_ives_testing_channel(0, &area), 1);
    EXPECT_EQ(area.nMDCam, 0);
    kz_ives_testing_fail_chn("KZ_IVES_MD_Process", 0, int32_t(KZ_ERR_IVES_NOMEM), 1);
    const char *const processed = "MD process area 0 fail, ret = 0x801c000c";
    g_movedetect = 1;
    KZDC_PREV_MDEnable(p, 1);
    EXPECT_EQ(g_movedetect, 0) << "switching on clears the armed flag";
    EXPECT_EQ(IsMoveDetectTape(p), 1);
    ASSERT_TRUE(kztest::waitUntil([&] { return shownFrames() > 0 && log_->contains(processed); }, 120000));
    // The area covers the small picture the sink gets: the pictures after
    // the injected failure are processed, none refused for its size.
    const uint64_t seen = shownFrames();
    ASSERT_TRUE(kztest::waitUntil([&] { return shownFrames() > seen + 10; }, 120000));
    EXPECT_FALSE(log_->contains("MD process area 0 fail, ret = 0x801c0003"));
    const KZ_VIN_CHN_ENTRY_T *chn = GetCameraChnlAttr(p->hCamera);
    ASSERT_NE(chn, nullptr);
    // The area is the picture cut down to whole macroblocks.
    EXPECT_EQ(area.u32Width, chn[2].nWidth / area.stMbSize.u32Width * area.stMbSize.u32Width);
    EXPECT_EQ(area.u32Height, chn[2].nHeight / area.stMbSize.u32Height * area.stMbSize.u32Height);
    KZDC_PREV_MDEnable(p, 0);
    EXPECT_EQ(IsMoveDetectTape(p), 0);

    // Both encoders produce: their audio-record sinks reached the encoder.
    EXPECT_EQ(log_->count("Add audio encode sink success."), 2);

    // A rebuild with a resize: the pictures keep coming to the display.
    ASSERT_EQ(RebuildPPL(p, 1), 1);
    EXPECT_TRUE(log_->contains("Restart PipeLine success."));
    EXPECT_EQ(p->hNormalTape, nullptr);
    EXPECT_EQ(p->hEventTape, nullptr);
    EXPECT_EQ(p->eTapeStatus.load(), 0);
    const uint32_t shown = shownFrames();
    ASSERT_TRUE(kztest::waitUntil([&] { return shownFrames() > shown + 5; }, 120000));

    // The display moves with SetDisplay and a rebuild reconnects it.
    SetDisplay(p, nullptr);
    SetDisplay(p, vo);
    ASSERT_EQ(RebuildPPL(p, 0), 1);
    const uint32_t again = shownFrames();
    ASSERT_TRUE(kztest::waitUntil([&] { return shownFrames() > again + 5; }, 120000));

    stopPipeline();
    DeinitDisplay(vo);
    EXPECT_EQ(log_->count("Stop preview success."), 1);
    expectAllReleased();
    // No handler is left with the freed object as its context.
    for (const char *name : kHandled)
        EXPECT_TRUE(sendBus(name)) << name;
    EXPECT_EQ(KZObjtOutstanding(), 0);
}

TEST_F(Bench, CameraPoolsFollowTheDisplaySettings)
{
    up();
    const unsigned long long full = (unsigned long long)CalcImgBufSize(1920, 1080, 4, 1);
    struct {
        uint32_t w, h;
        int exPools;
    } cases[] = {{480, 960, 2}, {470, 950, 2}, {0, 0, 1}};
    int pools[3] = {};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        GetDisplayCfg()->u32Width = cases[i].w;
        GetDisplayCfg()->u32Height = cases[i].h;
        log_->clear();
        TKZPreview *p = startPipeline();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(log_->count("ExPool "), cases[i].exPools);
        char line[128];
        std::snprintf(line, sizeof line, ", 1920 x 1080, BlkSize: %llu.", full);
        EXPECT_EQ(log_->count(line), 1);
        if (cases[i].w) {
            const uint32_t w = (cases[i].w + 15) / 16 * 16, h = (cases[i].h + 15) / 16 * 16;
            std::snprintf(line, sizeof line, ", %u x %u, BlkSize: %llu.", w, h,
                          (unsigned long long)CalcImgBufSize(w, h, 1, 1));
            EXPECT_EQ(log_->count(line), 1) << line;
        }
        for (const std::string &l : log_->lines()) {
            const size_t at = l.find("pool count: ");
            if (at != std::string::npos)
                pools[i] = std::atoi(l.c_str() + at + 12);
        }
        stopPipeline();
    }
    EXPECT_EQ(pools[0], pools[2] + 1);
    EXPECT_EQ(pools[1], pools[0]);
    expectAllReleased();
}

TEST_F(Bench, FailingRunDestroysTheObjectOnce)
{
    up();
    TKZPreview *p = startPipeline();
    ASSERT_NE(p, nullptr);
    kz_alsa_sim_fail_open(0, 0, 1);
    EXPECT_EQ(RunPreview(p), 0);
    live_ = nullptr; // destroyed by the failed run
    EXPECT_TRUE(log_->contains("Start audio stream in fail."));
    EXPECT_EQ(log_->count("Stop preview success."), 1);
    expectAllReleased();
}

TEST_F(Bench, FailedEncoderTriesEndInARebootRequest)
{
    struct {
        const char *load, *unload;
        int tries;
        int reboots;
    } cases[] = {
        {"exit 1", "exit 0", 3, 1}, // the driver never loads: three tries
        {"exit 1", "exit 1", 1, 0}, // it cannot be unloaded either: no second try
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.unload);
        BenchCfg cfg;
        cfg.loadScript = c.load;
        cfg.unloadScript = c.unload;
        up(cfg);
        EXPECT_EQ(StartPreview(GetSnsID(0)), nullptr);
        EXPECT_EQ(log_->count("Load codec driver fail."), c.tries);
        EXPECT_EQ(log_->count("NewAVEncode failed and must be restarted."), c.reboots);
        const std::string cmds = root_->read("/.host/commands.log");
        int reboots = 0;
        for (size_t at = cmds.find("KZ_AutoReboot"); at != std::string::npos; at = cmds.find("KZ_AutoReboot", at + 1))
            reboots++;
        EXPECT_EQ(reboots, c.reboots);
        EXPECT_TRUE(log_->contains("Create some preview object fail."));
        expectAllReleased();
        down();
    }
}

TEST_F(Bench, OneConfigurationChangePerMessage)
{
    up();
    TKZPreview *p = runPipeline();
    ASSERT_NE(p, nullptr);
    MediaCfg *cfg = GetMediaCfg();
    cfg->uTimeLapse = 30;
    cfg->uMicMute = 1;
    cfg->nSpkVolume = 3;
    struct {
        uint32_t mask;
        const char *done;
        bool rebuild;
        const char *notDone;
    } cases[] = {
        {0x12, "Receive record size change message: 2.", true, "Receive time lapse message"},
        {0x04, "Receive encode change message: 1.", true, nullptr},
        {0x80, "Video frame rate changed, restart camera.", true, nullptr},
        {0x10, "Receive time lapse message: 30.", false, nullptr},
        {0x70, "Receive time lapse message: 30.", false, "Receive audio record mute message"},
        {0x20, "Receive audio record mute message: 1.", false, nullptr},
        {0x40, "Receive audio speaker volume message: 3.", false, nullptr},
        {0x01, nullptr, false, "Receive "},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.mask);
        log_->clear();
        const size_t fps0 = fpsChange().size();
        ASSERT_TRUE(sendBus("MsgMediaCfgChange", [&](void *m) {
            static_cast<MsgMediaCfgChange_T *>(m)->nMask = c.mask;
            static_cast<MsgMediaCfgChange_T *>(m)->pCfg = cfg;
        }));
        if (c.done) {
            EXPECT_EQ(log_->count(c.done), 1);
        }
        if (c.notDone) {
            EXPECT_FALSE(log_->contains(c.notDone));
        }
        std::vector<int> fps = fpsChange();
        fps.erase(fps.begin(), fps.begin() + fps0);
        EXPECT_EQ(fps, c.rebuild ? std::vector<int>({0, 1}) : std::vector<int>()) << "finished flags";
        EXPECT_EQ(log_->contains("Restart PipeLine success."), c.rebuild);
    }
    stopPipeline();
    expectAllReleased();
}

TEST_F(Bench, FrontRtspWishOutlivesTheEncoders)
{
    up();
    TKZPreview *p = startPipeline();
    ASSERT_NE(p, nullptr);
    // Without the encoders the channel cannot be made, but the wish stays.
    TAVEncObjt *sub = p->hSubEnc;
    p->hSubEnc = nullptr;
    EXPECT_EQ(StartFrontRTSP(p), 0);
    EXPECT_TRUE(log_->contains("AVEncode 1 not created."));
    EXPECT_EQ(p->bRTSPOn.load(), 1);
    p->hSubEnc = sub;
    StopFrontRTSP(p);
    EXPECT_EQ(p->bRTSPOn.load(), 0);
    stopPipeline();
    expectAllReleased();
}

TEST_F(Bench, FrameRateControlFromTheCommonEntry)
{
    for (int on : {0, 1}) {
        SCOPED_TRACE(on);
        BenchCfg cfg;
        cfg.fpsCtrl = on;
        up(cfg);
        TKZPreview *p = runPipeline();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->hFPSCtrl != nullptr, on == 1);
        EXPECT_EQ(log_->count("Start framectrl sucess"), on);
        // Pictures reach both encoders either way.
        std::atomic<int> streams[2] = {{0}, {0}};
        ASSERT_TRUE(AddEncESSink(p->hMainEnc, countFrame, &streams[0]));
        ASSERT_TRUE(AddEncESSink(p->hSubEnc, countFrame, &streams[1]));
        EXPECT_TRUE(kztest::waitUntil([&] { return streams[0] > 5 && streams[1] > 5; }, 120000));
        DelEncESSink(p->hMainEnc, countFrame, &streams[0]);
        DelEncESSink(p->hSubEnc, countFrame, &streams[1]);
        stopPipeline();
        expectAllReleased();
        down();
    }
}

TEST_F(Bench, MicrophoneMuteIsSetAndReported)
{
    up();
    TKZPreview *p = startPipeline();
    ASSERT_NE(p, nullptr);
    struct {
        const char *set;
        bool mixerFails;
        const char *report;
    } cases[] = {{"1", false, "{\"mute\":1}"}, {"0", false, "{\"mute\":0}"}, {"0", true, "{\"mute\":1}"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_TRUE(sendBus("MsgARecordMuteSet", [&](void *m) { static_cast<MsgARecordMuteSet_T *>(m)->pszMute = c.set; }));
        kz_alsa_sim_fail_mixer(0, c.mixerFails ? 1 : 0);
        take();
        ASSERT_TRUE(sendBus("MsgARecordMuteGet"));
        EXPECT_EQ(take(), std::vector<Ipc>({{"md_ui", 214, c.report, 0}}));
        kz_alsa_sim_fail_mixer(0, 0);
    }
    stopPipeline();
    expectAllReleased();
}

} // namespace
