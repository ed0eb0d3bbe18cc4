// The media module's message rows over a captured bus (what each id raises
// and sends), the acknowledgements, and the bus handlers of power, parking,
// write-error, GUI, key, photo and configuration-read events.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kz_adas.h"
#include "kz_board.h"
#include "kz_bus.h"
#include "kz_capture.h"
#include "kz_common.h"
#include "kz_mediacfg.h"
#include "kz_modmsgid.h"
#include "kz_mvcmsg.h"
#include "kz_root.h"
#include "kz_vo_testing.h"
#include "md_media_internal.h"
#include "media_fixture.h"

using namespace kzmedia;
using mdtest::BusLog;
using mdtest::Raised;
using mdtest::SendLog;

namespace {

const std::vector<std::string> kRaised = {
    "MsgKeyPowerOff",    "MsgKeyPowerOn",      "MsgKeyPowerShort",   "MsgSendIPCMsg",     "MsgWifiStatusSave",
    "MsgWifiStatus",     "MsgScreenReady",     "MsgStartUrgentVideo", "MsgStartPlayer",   "MsgStopPlayer",
    "MsgPausePlayer",    "MsgResumePlayer",    "MsgARecordMuteSet",  "MsgARecordMuteGet", "MsgASpkVolumeGet",
    "MsgAudioStartPlayer", "MsgAudioStopPlayer", "MsgMediaReady",    "MsgGSnrPowerOff",   "MsgGSnrParkCrash",
    "MsgGSnrParkMove",   "MsgParkingMode",     "MsgTMLapseStat",     "MsgACCStatus",      "MsgStopParkVideo",
    "MsgAddCapTask",     "MsgGuiReady",        "MsgMoveDetEvent",    "MsgAddARecSink",    "MsgMoveDetectStat",
    "MsgStopUrgentVideo",
};

// The module loaded as far as its message operation cares, sending into
// the log; put back at the end.
struct ReadyModule {
    explicit ReadyModule(uint32_t extra = 0)
    {
        SendLog::clear();
        g_tMediaObjt.pMsgSend.store(SendLog::send);
        g_tMediaObjt.uStatus.store(msModuleReady | msPowerOn | extra);
    }
    ~ReadyModule()
    {
        g_tMediaObjt.pMsgSend.store(nullptr);
        g_tMediaObjt.uStatus.store(0);
        g_tMediaObjt.bGuiReady.store(0);
        g_tMediaObjt.bMDEnable.store(0);
    }
};

std::vector<std::string> names(const std::vector<Raised> &rs)
{
    std::vector<std::string> n;
    for (const Raised &r : rs)
        n.push_back(r.name);
    return n;
}

std::vector<std::pair<uint32_t, std::string>> sent()
{
    std::vector<std::pair<uint32_t, std::string>> v;
    for (const mdtest::Sent &s : SendLog::all())
        v.push_back({s.id, s.des});
    return v;
}

int commandCount(const std::string &line)
{
    std::string log = kztest::readFile(kz_command_log_path());
    int n = 0;
    for (size_t p = 0; (p = log.find(line, p)) != std::string::npos; p += line.size())
        ++n;
    return n;
}

} // namespace

// Each id raises its bus message with its payload (and sends what the row
// sends); peers' payloads are read only within their length, and a text
// payload is the length's bytes, terminated or not.
TEST(MediaMessageRows, RaisesAsATable)
{
    using Check = std::function<void(const std::vector<Raised> &)>;
    struct Case {
        uint32_t id;
        const char *data; // nullptr: no payload
        int len;
        uint32_t status; // beside module ready and power
        std::vector<std::string> raised;
        std::vector<std::pair<uint32_t, std::string>> sends;
        Check check;
    };
#define AT(T, f) offsetof(T, f)
    const Case cases[] = {
        {5, nullptr, 0, 0, {"MsgKeyPowerOff"}, {{232, "md_gsensor"}}, nullptr},
        {6, nullptr, 0, 0, {"MsgKeyPowerOn"}, {}, nullptr},
        {7, nullptr, 0, 0, {"MsgKeyPowerShort", "MsgSendIPCMsg"}, {},
         [](const std::vector<Raised> &r) {
             EXPECT_STREQ(static_cast<const char *>(r[1].ptr(AT(MsgSendIPCMsg_T, pszDest))), "md_keyctrl");
             EXPECT_EQ(r[1].word(AT(MsgSendIPCMsg_T, nMsgId)), 313u);
             EXPECT_EQ(r[1].ptr(AT(MsgSendIPCMsg_T, pData)), nullptr);
             EXPECT_EQ(r[1].word(AT(MsgSendIPCMsg_T, nLen)), 0u);
         }},
        {32, nullptr, 0, 0, {"MsgWifiStatusSave", "MsgWifiStatus"}, {},
         [](const std::vector<Raised> &r) {
             EXPECT_EQ(r[0].word(AT(MsgWifiStatusSave_T, nOn)), 1u);
             EXPECT_EQ(r[1].word(AT(MsgWifiStatus_T, nOn)), 1u);
         }},
        {33, nullptr, 0, 0, {"MsgWifiStatusSave", "MsgWifiStatus"}, {},
         [](const std::vector<Raised> &r) {
             EXPECT_EQ(r[0].word(AT(MsgWifiStatusSave_T, nOn)), 0u);
             EXPECT_EQ(r[1].word(AT(MsgWifiStatus_T, nOn)), 0u);
         }},
        {34, "17", 2, 0, {"MsgWifiStatusSave"}, {},
         [](const std::vector<Raised> &r) { EXPECT_EQ(r[0].word(AT(MsgWifiStatusSave_T, nOn)), 17u); }},
        {34, "x1", 2, 0, {"MsgWifiStatusSave"}, {},
         [](const std::vector<Raised> &r) { EXPECT_EQ(r[0].word(AT(MsgWifiStatusSave_T, nOn)), 0u); }},
        // only the payload's first byte is the number
        {34, "19", 1, 0, {"MsgWifiStatusSave"}, {},
         [](const std::vector<Raised> &r) { EXPECT_EQ(r[0].word(AT(MsgWifiStatusSave_T, nOn)), 1u); }},
        {43, nullptr, 0, 0, {"MsgScreenReady"}, {}, nullptr},
        {200, nullptr, 0, msSDReady | msFilming, {"MsgStartUrgentVideo"}, {}, nullptr},
        {200, nullptr, 0, msSDReady, {}, {}, nullptr},
        {204, "/mnt/sd/a.mp4", 14, 0, {"MsgStartPlayer"}, {},
         [](const std::vector<Raised> &r) { EXPECT_EQ(r[0].text, "/mnt/sd/a.mp4"); }},
        // as the interface sends it: the length without a terminator
        {204, "/mnt/sd/a.mp4", 13, 0, {"MsgStartPlayer"}, {},
         [](const std::vector<Raised> &r) { EXPECT_EQ(r[0].text, "/mnt/sd/a.mp4"); }},
        {204, "/mnt/sd/a.mp4", 8, 0, {"MsgStartPlayer"}, {},
         [](const std::vector<Raised> &r) { EXPECT_EQ(r[0].text, "/mnt/sd/"); }},
        {204, "", 0, 0, {"MsgStartPlayer"}, {}, [](const std::vector<Raised> &r) { EXPECT_TRUE(r[0].nullText); }},
        {205, nullptr, 0, 0, {"MsgStopPlayer"}, {},
         [](const std::vector<Raised> &r) {
             EXPECT_EQ(r[0].module, "md_ui");
             EXPECT_EQ(r[0].ack, 44u);
         }},
        {206, nullptr, 0, 0, {"MsgPausePlayer"}, {}, nullptr},
        {207, nullptr, 0, 0, {"MsgResumePlayer"}, {}, nullptr},
        {213, "1", 1, 0, {"MsgARecordMuteSet"}, {}, [](const std::vector<Raised> &r) { EXPECT_EQ(r[0].text, "1"); }},
        {214, nullptr, 0, 0, {"MsgARecordMuteGet"}, {}, nullptr},
        {216, nullptr, 0, 0, {"MsgASpkVolumeGet"}, {}, nullptr},
        {217, "/opt/dashcam/sounds/a.aac", 26, 0, {"MsgAudioStartPlayer"}, {},
         [](const std::vector<Raised> &r) {
             EXPECT_EQ(r[0].text, "/opt/dashcam/sounds/a.aac");
             EXPECT_EQ(r[0].module, "md_ui");
             EXPECT_EQ(r[0].ack, 44u);
         }},
        {217, "/opt/dashcam/sounds/a.aac", 25, 0, {"MsgAudioStartPlayer"}, {},
         [](const std::vector<Raised> &r) { EXPECT_EQ(r[0].text, "/opt/dashcam/sounds/a.aac"); }},
        {213, "0", 1, 0, {"MsgARecordMuteSet"}, {}, [](const std::vector<Raised> &r) { EXPECT_EQ(r[0].text, "0"); }},
        {218, nullptr, 0, 0, {"MsgAudioStopPlayer"}, {}, nullptr},
        {227, nullptr, 0, 0, {"MsgMediaReady"}, {}, nullptr},
        {228, nullptr, 0, 0, {"MsgGSnrPowerOff"}, {}, nullptr},
        {229, nullptr, 0, 0, {"MsgGSnrParkCrash"}, {}, nullptr},
        {230, nullptr, 0, 0, {"MsgGSnrParkMove"}, {}, nullptr},
        {233, nullptr, 0, 0, {"MsgParkingMode"}, {}, nullptr},
        {235, "0", 1, 0, {"MsgTMLapseStat"}, {{307, "md_wifictrl"}},
         [](const std::vector<Raised> &r) { EXPECT_EQ(r[0].byte(AT(MsgTMLapseStat_T, bEnable)), 0); }},
        {235, "2", 1, 0, {"MsgTMLapseStat"}, {},
         [](const std::vector<Raised> &r) { EXPECT_EQ(r[0].byte(AT(MsgTMLapseStat_T, bEnable)), 1); }},
        {237, "5", 1, 0, {"MsgACCStatus"}, {},
         [](const std::vector<Raised> &r) { EXPECT_EQ(r[0].byte(AT(MsgACCStatus_T, bAccOn)), 1); }},
        {237, "off", 3, 0, {"MsgACCStatus"}, {},
         [](const std::vector<Raised> &r) { EXPECT_EQ(r[0].byte(AT(MsgACCStatus_T, bAccOn)), 0); }},
        {241, nullptr, 0, 0, {"MsgStopParkVideo"}, {},
         [](const std::vector<Raised> &r) { EXPECT_EQ(r[0].word(AT(MsgStopParkVideo_T, nRecType)), 6u); }},
        {301, "3", 1, msSDReady, {"MsgAddCapTask"}, {},
         [](const std::vector<Raised> &r) { EXPECT_EQ(r[0].word(AT(MsgAddCapTask_T, nKind)), 3u); }},
        {301, "2", 1, 0, {}, {}, nullptr},
        {301, "4", 1, msSDReady, {}, {}, nullptr},
        {301, "0", 1, msSDReady, {}, {}, nullptr},
        {303, nullptr, 0, 0, {"MsgGuiReady"}, {}, nullptr},
        {305, nullptr, 0, 0, {"MsgMoveDetEvent"}, {}, nullptr},
        // no card index: the cleared name
        {345, nullptr, 0, 0, {"MsgStartPlayer"}, {}, [](const std::vector<Raised> &r) { EXPECT_EQ(r[0].text, ""); }},
        {366, nullptr, 0, 0, {}, {{313, "md_keyctrl"}, {41, "md_screen_off"}}, nullptr},
        {374, nullptr, 0, 0, {}, {}, nullptr},
    };
    mdtest::LaidOutRoot laid;
    BusLog bus(kRaised);
    for (const Case &c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id) + " payload " + (c.data ? std::string(c.data, size_t(c.len)) : "-"));
        ReadyModule ready(c.status);
        bus.clear();
        // Past the length comes junk, not a terminator: only the length
        // tells where the payload ends.
        std::string payload = c.data ? std::string(c.data, strlen(c.data) + 1) + "#junk" : "";
        if (c.data && size_t(c.len) < payload.size() && size_t(c.len) <= strlen(c.data))
            payload[size_t(c.len)] = '#';
        OnModuleMsg("md_ui", c.id, c.data ? &payload[0] : nullptr, c.len, 44);
        std::vector<Raised> r = bus.all();
        ASSERT_EQ(names(r), c.raised);
        EXPECT_EQ(sent(), c.sends);
        if (c.check)
            c.check(r);
    }
}

// Rows that change state: key power off clears the power flag, 366 lets
// parking no longer power the device down, the speaker follows the
// configured volume, the lane, collision and stop-and-go switches, and the
// front camera stream off.
TEST(MediaMessageRows, StateRows)
{
    mdtest::LaidOutRoot laid;
    ReadyModule ready(msSDReady | msFilming);
    OnModuleMsg("md_keyctrl", 5, nullptr, 0, MD_ACK_NONE);
    EXPECT_EQ(Status() & msPowerOn, 0u);

    EXPECT_EQ(IsNeedParkingShutdown(), 1);
    GetMediaCfg()->nSpkVolume = 3;
    OnModuleMsg("md_ui", 366, nullptr, 0, MD_ACK_NONE);
    EXPECT_EQ(IsNeedParkingShutdown(), 0);
    SetDisableParkingShutdown(0);
    EXPECT_EQ(commandCount("DAC VOLUME=185"), 1);
    GetMediaCfg()->nSpkVolume = 1;
    OnModuleMsg("md_ui", 374, nullptr, 0, MD_ACK_NONE);
    EXPECT_EQ(commandCount("DAC VOLUME=160"), 1);

    for (uint32_t id : {380u, 381u, 382u}) {
        SCOPED_TRACE(id);
        char on[] = "1", off[] = "0", text[] = "x";
        OnModuleMsg("md_ui", id, on, 1, MD_ACK_NONE);
        EXPECT_EQ(ADAS_IsOpen(), 1);
        OnModuleMsg("md_ui", id, off, 1, MD_ACK_NONE);
        EXPECT_EQ(ADAS_IsOpen(), 0);
        OnModuleMsg("md_ui", id, on, 1, MD_ACK_NONE);
        OnModuleMsg("md_ui", id, text, 1, MD_ACK_NONE);
        EXPECT_EQ(ADAS_IsOpen(), 0);
    }

    // the camera stream off releases the video output without the objects
    kz_vo_testing_reset();
    for (uint32_t id : {239u, 309u})
        OnModuleMsg("md_ui", id, nullptr, 0, MD_ACK_NONE);
    EXPECT_EQ(kz_vo_testing_calls("KZ_VO_Deinit"), 2u);
}

// 100, 102, 215 and 211 answer a given acknowledgement once, with that id
// and no payload; status messages and "none" answer nothing; unknown ids
// only log, within their payload.
TEST(MediaMessageRows, AcknowledgementsAnsweredOnce)
{
    mdtest::LaidOutRoot laid;
    struct Case {
        uint32_t id;
        uint32_t ack;
        int answers;
    } cases[] = {
        {100, 9, 1}, {102, 0, 1}, {215, 77, 1}, {211, 302, 1}, {100, MD_ACK_NONE, 0},
        {102, MD_ACK_NONE, 0}, {107, 9, 0},  {109, 9, 0},   {240, 9, 0},
    };
    char item[] = "{\"name\":\"Speaker volume\", \"parameter\":\"2\"}";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " ack " + std::to_string(c.ack));
        ReadyModule ready;
        OnModuleMsg("md_ui", c.id, item, (int)strlen(item), c.ack);
        std::vector<mdtest::Sent> all = SendLog::all();
        int answers = 0;
        for (const mdtest::Sent &s : all)
            if (s.id == c.ack) {
                ++answers;
                EXPECT_EQ(s.des, "md_ui");
                EXPECT_EQ(s.src, "md_media");
                EXPECT_EQ(s.data, "");
            }
        EXPECT_EQ(answers, c.answers);
    }
    ReadyModule ready;
    kztest::LogCapture log;
    char text[] = "abcdef";
    OnModuleMsg("md_ui", 240, text, 3, MD_ACK_NONE);
    OnModuleMsg("md_ui", 0x10000, nullptr, 0, MD_ACK_NONE);
    EXPECT_TRUE(log.contains("Unknown message: 240(abc)"));
    EXPECT_TRUE(log.contains("Unknown message: 65536"));
    EXPECT_TRUE(SendLog::all().empty());
}

// The factory camera query is answered with the cameras' states in 14
// bytes, without a terminating zero.
TEST(MediaMessageRows, FactoryCameraTest)
{
    ReadyModule ready;
    OnModuleMsg("md_factory", 346, nullptr, 0, MD_ACK_NONE);
    std::vector<mdtest::Sent> all = SendLog::all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].des, "md_factory");
    EXPECT_EQ(all[0].id, 346u);
    EXPECT_EQ(all[0].data, "Rear:F,Front:F");
    EXPECT_EQ(all[0].data.size(), 14u);
}

// ---- bus handlers ----------------------------------------------------------

// A write error tells the storage module, clears the three condition flags
// and stops recording; without a send function it only logs.
TEST(MediaHandlers, WriteErrorStopsRecording)
{
    mdtest::LaidOutRoot laid;
    {
        ReadyModule ready(msSDReady | msFilming | msSDOut);
        kztest::LogCapture log;
        MsgAsynFileErr_T msg{};
        OnWriteFileError(&msg, nullptr);
        EXPECT_EQ(sent(), (std::vector<std::pair<uint32_t, std::string>>{{226, "md_storage"}}));
        EXPECT_EQ(Status() & 0x7F, msModuleReady | msSDOut);
        EXPECT_TRUE(log.contains("Can not record, disable record."));
        EXPECT_TRUE(log.contains("Begin close all asyn-file, force close: 1."));
    }
    ReadyModule ready(msSDReady | msFilming);
    g_tMediaObjt.pMsgSend.store(nullptr);
    kztest::LogCapture log;
    MsgAsynFileErr_T msg{};
    OnWriteFileError(&msg, nullptr);
    EXPECT_TRUE(log.contains("Send write error message, event sink is NULL."));
    EXPECT_EQ(Status() & msRecordCond, msRecordCond);
}

// Power cord pulled: 232, the "Power unpluged" status item, 110 and 360 in
// this order and then `sync`; with KZ_DASHCAM_DEBUG non-zero only `sync`.
// Plugged in again: power back, nothing sent.
TEST(MediaHandlers, PowerCordPulledWithAndWithoutDebug)
{
    const std::vector<std::pair<uint32_t, std::string>> notice = {
        {232, "md_gsensor"}, {109, "md_config"}, {110, "md_config"}, {360, "md_ui"}};
    struct Case {
        const char *debug; // nullptr: unset
        bool notices;
    } cases[] = {{nullptr, true}, {"0", true}, {"1", false}, {"abc", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.debug ? c.debug : "unset");
        mdtest::LaidOutRoot laid;
        if (c.debug)
            setenv("KZ_DASHCAM_DEBUG", c.debug, 1);
        else
            unsetenv("KZ_DASHCAM_DEBUG");
        ReadyModule ready(msSDReady | msFilming);
        kztest::LogCapture log;
        MsgPWCordChange_T msg{};
        msg.bPowerOff = 1;
        OnMsgPWCordChange(&msg, nullptr);
        EXPECT_EQ(Status() & msPowerOn, 0u);
        EXPECT_TRUE(log.contains("Can not record, disable record."));
        const std::vector<std::pair<uint32_t, std::string>> none;
        EXPECT_EQ(sent(), c.notices ? notice : none);
        for (const mdtest::Sent &s : SendLog::all()) {
            if (s.id == 109) {
                EXPECT_EQ(s.data, "{\"name\":\"Power unpluged\", \"parameter\":\"1\"}");
            }
        }
        EXPECT_EQ(commandCount("sync"), 1);
        EXPECT_EQ(log.contains("dont_shutdwon:"), c.debug && c.notices);

        SendLog::clear();
        msg.bPowerOff = 0;
        OnMsgPWCordChange(&msg, nullptr);
        EXPECT_EQ(Status() & msPowerOn, msPowerOn);
        EXPECT_TRUE(SendLog::all().empty());
        EXPECT_EQ(commandCount("sync"), 1);
        EXPECT_TRUE(log.contains("Can record, enable record."));
    }
    unsetenv("KZ_DASHCAM_DEBUG");
}

// Parking shutdown: before the interface is ready 367 and 8 go to every
// module, after it to the interface only; the power flag goes, recording is
// left as it was.
TEST(MediaHandlers, ParkingShutdownBeforeAndAfterGuiReady)
{
    mdtest::LaidOutRoot laid;
    for (bool gui : {false, true}) {
        SCOPED_TRACE(gui ? "gui ready" : "before gui");
        ReadyModule ready(msSDReady | msFilming);
        kztest::LogCapture log;
        if (gui) {
            MsgGuiReady_T g{};
            OnMsgGuiReady(&g, nullptr);
        }
        MsgParkingShutdown_T msg{};
        OnParkingShutdownMsg(&msg, nullptr);
        const std::string des = gui ? "md_ui" : "md_all";
        EXPECT_EQ(sent(), (std::vector<std::pair<uint32_t, std::string>>{{367, des}, {8, des}}));
        EXPECT_EQ(Status() & msPowerOn, 0u);
        EXPECT_FALSE(log.contains("Can not record"));
    }
}

// GUI ready while encoding is forbidden: no display yet, so only the screen
// power, unless the G-sensor woke the device.
TEST(MediaHandlers, GuiReadyTurnsTheScreenOn)
{
    for (int boot : {0, 1}) {
        SCOPED_TRACE(boot);
        mdtest::LaidOutRoot laid;
        ReadyModule ready;
        kz_board_set_int("boot_reason", boot);
        SetCanEncode(0);
        kztest::LogCapture log;
        MsgGuiReady_T g{};
        OnMsgGuiReady(&g, nullptr);
        EXPECT_EQ(g_tMediaObjt.bGuiReady.load(), 1);
        EXPECT_TRUE(log.contains("g_tMediaObjt.hDisplay is not created"));
        EXPECT_EQ(commandCount("board: ScreenPower_On"), boot ? 0 : 1);
        SetCanEncode(1);
    }
}

namespace {
// The configuration's answer to a key request.
std::string g_cfgReply;
int answerCfg(void *msg, void *)
{
    MsgGetCfgList_T *m = static_cast<MsgGetCfgList_T *>(msg);
    if (!g_cfgReply.empty())
        *m->ppszReply = strdup(g_cfgReply.c_str());
    return 0;
}
} // namespace

// Short press in normal recording: the configured volume and nothing else;
// during motion-detect recording it ends it: notices to the interface and
// the G-sensor, time-lapse and motion-detect status 0 on the bus, the
// record check back to normal.
TEST(MediaHandlers, KeyShortPressInNormalAndMotionDetectRecording)
{
    mdtest::LaidOutRoot laid;
    BusLog bus({"MsgTMLapseStat", "MsgMoveDetectStat"});
    ASSERT_EQ(AddMVCSink("MsgGetCfgList", answerCfg, nullptr), 0);
    GetMediaCfg()->nSpkVolume = 4;
    {
        ReadyModule ready(msSDReady | msFilming);
        kztest::LogCapture log;
        MsgKeyPowerShort_T msg{};
        OnKeyPowerShort(&msg, nullptr);
        EXPECT_TRUE(SendLog::all().empty());
        EXPECT_TRUE(bus.all().empty());
        EXPECT_EQ(commandCount("DAC VOLUME=255"), 1);
        EXPECT_FALSE(log.contains("Can record"));
    }
    struct Case {
        const char *parkingVideo; // the "parking.video" setting, "" for no answer
        std::vector<std::pair<uint32_t, std::string>> sends;
    } cases[] = {
        {"", {{368, "md_ui"}, {235, "md_gsensor"}}},
        {"0", {{368, "md_ui"}, {235, "md_gsensor"}}},
        {"2", {{238, "md_ui"}, {368, "md_ui"}, {235, "md_gsensor"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parkingVideo);
        g_cfgReply = *c.parkingVideo
                         ? std::string("{\"name\":\"parking.video\",\"parameter\":\"") + c.parkingVideo + "\"}"
                         : "";
        ReadyModule ready(msSDReady | msFilming);
        g_tMediaObjt.bMDEnable.store(1);
        kz_board_set_int("boot_reason", 1);
        bus.clear();
        kztest::LogCapture log;
        MsgKeyPowerShort_T msg{};
        OnKeyPowerShort(&msg, nullptr);
        EXPECT_EQ(g_tMediaObjt.bMDEnable.load(), 0);
        EXPECT_EQ(sent(), c.sends);
        for (const mdtest::Sent &s : SendLog::all())
            EXPECT_EQ(s.data, "");
        std::vector<Raised> r = bus.all();
        ASSERT_EQ(names(r), (std::vector<std::string>{"MsgTMLapseStat", "MsgMoveDetectStat"}));
        EXPECT_EQ(r[0].byte(offsetof(MsgTMLapseStat_T, bEnable)), 0);
        EXPECT_EQ(r[1].byte(offsetof(MsgMoveDetectStat_T, bEnable)), 0);
        EXPECT_EQ(GetBootReason(), 0);
        EXPECT_TRUE(log.contains("Can record, enable record."));
        EXPECT_EQ(GetCanEncode(), 1);
    }
    DelMVCSink("MsgGetCfgList", answerCfg, nullptr);
}

// Photo types: 1 the front stream, 2 the rear, 3 both, others refused; no
// capture object refuses every type.
TEST(MediaHandlers, PhotoTypesAsATable)
{
    mdtest::LaidOutRoot laid;
    TCapObjt *cap = CreateCapture();
    ASSERT_NE(cap, nullptr);
    EnableCapture(cap, 0);
    EnableCapture(cap, 3);
    struct Case {
        int kind;
        int front, rear;
        bool refused;
    } cases[] = {{1, 1, 0, false}, {2, 0, 1, false}, {3, 1, 1, false}, {0, 0, 0, true}, {4, 0, 0, true}};
    for (bool withCapture : {true, false}) {
        g_tMediaObjt.hCapture.store(withCapture ? cap : nullptr);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.kind) + (withCapture ? " with capture" : " without"));
            kztest::LogCapture log;
            MsgAddCapTask_T msg{};
            msg.nKind = c.kind;
            OnAddCapTask(&msg, nullptr);
            EXPECT_EQ(log.count("Add capture stream:0 task result"), withCapture ? c.front : 0);
            EXPECT_EQ(log.count("Add capture stream:3 task result"), withCapture ? c.rear : 0);
            char line[64];
            snprintf(line, sizeof line, "photo type:%d is not correct.", c.kind);
            EXPECT_EQ(log.contains(line), withCapture && c.refused);
            EXPECT_EQ(log.contains("On add capture task, capture object is NULL."), !withCapture);
        }
    }
    g_tMediaObjt.hCapture.store(nullptr);
    DestroyCapture(cap);
}

// The configuration read is one request to the configuration module, its
// key list cut so that the text stays within 256 bytes.
TEST(MediaHandlers, ConfigurationReadBoundedToItsBuffer)
{
    ReadyModule ready;
    MsgReadConfig_T msg{};
    msg.pszKeys = "\"parking.video\",\"Parking time\"";
    OnMsgReadCfg(&msg, nullptr);
    std::string longKeys(400, 'k');
    msg.pszKeys = longKeys.c_str();
    OnMsgReadCfg(&msg, nullptr);
    msg.pszKeys = nullptr;
    OnMsgReadCfg(&msg, nullptr);
    std::vector<mdtest::Sent> all = SendLog::all();
    ASSERT_EQ(all.size(), 3u);
    for (const mdtest::Sent &s : all) {
        EXPECT_EQ(s.id, 101u);
        EXPECT_EQ(s.des, "md_config");
        EXPECT_LT(s.data.size(), 256u);
        EXPECT_EQ(s.data.find('\0'), std::string::npos);
        EXPECT_EQ(s.data.substr(s.data.size() - 2), "]}");
    }
    EXPECT_EQ(all[0].data, "{\"config\":[\"parking.video\",\"Parking time\"]}");
    EXPECT_EQ(all[1].data, "{\"config\":[" + std::string(255 - 13, 'k') + "]}");
    EXPECT_EQ(all[2].data, "{\"config\":[]}");

    g_tMediaObjt.pMsgSend.store(nullptr);
    msg.pszKeys = "\"a\"";
    OnMsgReadCfg(&msg, nullptr);
    EXPECT_EQ(SendLog::all().size(), 3u);
}

// The synchronous film start sets filming (clearing the caches once after a
// film stop) and runs the record check; the motion-detect switch wants a
// front pipeline.
TEST(MediaHandlers, StartRecordSyncAndMotionDetectWithoutPipeline)
{
    mdtest::LaidOutRoot laid;
    ReadyModule ready(msSDReady | msFilmOff);
    kztest::LogCapture log;
    KZDC_MEDI_StartRecordSync();
    KZDC_MEDI_StartRecordSync();
    EXPECT_EQ(Status() & (msFilming | msFilmOff), msFilming);
    EXPECT_EQ(log.count("Clear all data in cache."), 1);
    EXPECT_EQ(log.count("Filming start, already started."), 1);
    EXPECT_EQ(log.count("Can record, enable record."), 2);
    EXPECT_EQ(GetMediaSDCardIsReady(), 1);

    KZDC_MEDI_MDEnable(1);
    EXPECT_TRUE(log.contains("hPreview is NULL."));
    EXPECT_EQ(g_tMediaObjt.bMDEnable.load(), 0);
}
