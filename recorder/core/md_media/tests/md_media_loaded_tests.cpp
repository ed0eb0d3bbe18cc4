// The media module loaded over the front pipeline: its bus handlers reached
// through the bus while it lives (Wi-Fi with the RTSP server and channels,
// a frame-rate change, a rear-camera change during an urgent video, the
// microphone test) and gone after uninit.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "kz_bus.h"
#include "kz_common.h"
#include "kz_modmsgid.h"
#include "kz_mvcmsg.h"
#include "kz_root.h"
#include "md_media_internal.h"
#include "media_fixture.h"

using namespace kzmedia;
using mdtest::BusLog;
using mdtest::SendLog;

namespace {

void raiseWifi(int on)
{
    MsgWifiStatus_T *m = GetMsgWifiStatus();
    ASSERT_NE(m, nullptr);
    m->nOn = on;
    SendMVCMsg(m);
}

void raiseFps(int finished)
{
    MsgFPSChange_T *m = GetMsgFPSChange();
    ASSERT_NE(m, nullptr);
    m->nFinished = finished;
    SendMVCMsg(m);
}

void raiseRear(int status)
{
    MsgRearStatus_T *m = GetMsgRearStatus();
    ASSERT_NE(m, nullptr);
    m->nStatus = status;
    SendMVCMsg(m);
}

} // namespace

TEST(MediaLoadedHandlers, WifiFpsRearCameraAndRemoval)
{
    mdtest::LaidOutRoot laid;
    SendLog::clear();
    kztest::LogCapture log;
    ASSERT_EQ(InitModule(SendLog::send), 0);
    ASSERT_EQ(Status() & msModuleReady, msModuleReady) << "the load step failed";
    BusLog bus({"MsgStopUrgentVideo"});

    // Wi-Fi on: the server, then the front channel; off: channel, server.
    raiseWifi(1);
    EXPECT_TRUE(log.contains("OnWifiStatus change: 1."));
    EXPECT_TRUE(log.contains("StartRTSPSvr enter."));
    EXPECT_TRUE(log.contains("Start RTSP success.")) << "front channel";
    raiseWifi(0);
    EXPECT_TRUE(log.contains("StopFrontRTSP enter."));
    EXPECT_TRUE(log.contains("Delete RTSP server success."));

    // A frame-rate change closes the files unforced; its end without the
    // record condition does not record.
    raiseFps(0);
    EXPECT_TRUE(log.contains("Begin close all asyn-file, force close: 0."));
    raiseFps(1);
    EXPECT_TRUE(log.contains("FPS change finished, can not tape."));

    // Recording with an urgent video: a rear-camera change stops the urgent
    // video and does not restart recording.
    OnModuleMsg("md_storage", 70, nullptr, 0, MD_ACK_NONE);
    OnModuleMsg("md_ui", 210, nullptr, 0, MD_ACK_NONE);
    ASSERT_EQ(Status() & msRecordCond, msRecordCond);
    OnModuleMsg("md_ui", 200, nullptr, 0, MD_ACK_NONE);
    ASSERT_EQ(GetUrgentVideo(g_tMediaObjt.hPreview.load()), 1);
    log.clear();
    raiseRear(1);
    EXPECT_TRUE(log.contains("EnableCapture for rear cam"));
    ASSERT_EQ(bus.count("MsgStopUrgentVideo"), 1);
    EXPECT_EQ(bus.all()[0].byte(offsetof(MsgStopUrgentVideo_T, bStop)), 1);
    EXPECT_FALSE(log.contains("Rear camera status changed, clear all cached file name."));
    EXPECT_FALSE(log.contains("Can record, enable record."));
    EXPECT_TRUE(log.contains("Rear status change, enable tape success."));

    // Without an urgent video it re-runs the record check.
    ASSERT_EQ(GetUrgentVideo(g_tMediaObjt.hPreview.load()), 0);
    log.clear();
    raiseRear(0);
    EXPECT_TRUE(log.contains("DisableCapture for rear cam"));
    EXPECT_TRUE(log.contains("Rear camera status changed, clear all cached file name."));
    EXPECT_TRUE(log.contains("Can record, enable record."));

    // A frame-rate change's end with the record condition records again.
    raiseFps(0);
    log.clear();
    raiseFps(1);
    EXPECT_FALSE(log.contains("FPS change finished, can not tape."));
    EXPECT_TRUE(log.contains("Receive FPS change message, finish: 1."));

    UninitModule();
    log.clear();
    raiseWifi(1);
    raiseRear(1);
    raiseFps(0);
    MsgAsynFileErr_T *err = GetMsgAsynFileErr();
    ASSERT_NE(err, nullptr);
    SendMVCMsg(err);
    EXPECT_FALSE(log.contains("OnWifiStatus change"));
    EXPECT_FALSE(log.contains("Rear status change"));
    EXPECT_FALSE(log.contains("Receive FPS change message"));
    EXPECT_FALSE(log.contains("Send write error message"));
}

// The microphone test: 375 adds the dump of the encoded microphone audio
// and plays the prompt with 376 as its answer; a second 375 does nothing;
// 376 closes the dump, which then holds AAC, and plays it back.
TEST(MediaLoadedHandlers, MicrophoneTestLeavesAac)
{
    KZ_NATIVE_ONLY("the whole front pipeline and its encoders");
    mdtest::LaidOutRoot laid;
    SendLog::clear();
    kztest::LogCapture log;
    ASSERT_EQ(InitModule(SendLog::send), 0);
    ASSERT_EQ(Status() & msModuleReady, msModuleReady) << "the load step failed";
    BusLog bus({"MsgAddARecSink", "MsgAudioStartPlayer"});
    RearmMicTest();

    OnModuleMsg("md_factory", 375, nullptr, 0, MD_ACK_NONE);
    OnModuleMsg("md_factory", 375, nullptr, 0, MD_ACK_NONE);
    std::vector<mdtest::Raised> r = bus.all();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].name, "MsgAddARecSink");
    EXPECT_EQ(r[0].ptr(offsetof(MsgAddARecSink_T, pfnSink)), reinterpret_cast<const void *>(&OpenAACFrame));
    EXPECT_EQ(r[1].name, "MsgAudioStartPlayer");
    EXPECT_EQ(r[1].text, "/opt/dashcam/sounds/audo_adas.aac");
    EXPECT_EQ(r[1].module, "md_media");
    EXPECT_EQ(r[1].ack, 376u);

    // some encoded audio reaches the dump
    const std::string aac = laid.root.path("/tmp/AAC.aac");
    const uint64_t start = GetClockTime();
    while (kztest::readFile(aac).size() < 4096 && GetClockTime() < start + 60000)
        msSleep(50);
    bus.clear();
    OnModuleMsg("md_media", 376, nullptr, 0, MD_ACK_NONE);
    r = bus.all();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text, "/tmp/AAC.aac");
    EXPECT_EQ(r[0].module, "md_media");
    EXPECT_EQ(r[0].ack, MD_ACK_NONE);

    int status = 0;
    std::string out = kztest::run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + aac + "' 2>&1",
                                  &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("aac"), std::string::npos) << out;
    UninitModule();
}
