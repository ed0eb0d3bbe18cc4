// The playback object on the bus: start, stop with and without an
// acknowledgement, pause, resume, the volume query and setting, a missing
// file, refused paths and prompt acknowledgements. The module messages it
// sends are read from the bus (as the media module would send them) and
// their JSON payloads parsed.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "kz_alsa_sim.h"
#include "kz_audio.h"
#include "kz_common.h"
#include "kz_display.h"
#include "kz_ivps.h"
#include "kz_vo.h"
#include "kz_vo_testing.h"
#include "kz_mediacfg.h"
#include "kz_mvcmsg.h"
#include "kz_playback.h"
#include "kz_sensor.h"
#include "kz_vdec_testing.h"
#include "playback_fixture.h"

namespace {

constexpr int kWaitMs = 120000;

struct ModMsg {
    std::string dest;
    uint32_t id;
    std::string data;
};

// The module messages and the posted MsgPlayback flags, as they reach the
// bus.
struct Wire {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<ModMsg> msgs;
    std::vector<uint32_t> events;  // posted work, run by drain()
    std::vector<int> playback;     // MsgPlayback flags

    static Wire *self;
    static int onIPC(void *m, void *ctx)
    {
        auto *msg = static_cast<MsgSendIPCMsg_T *>(m);
        auto *w = static_cast<Wire *>(ctx);
        std::lock_guard<std::mutex> g(w->mu);
        w->msgs.push_back({msg->pszDest ? msg->pszDest : "", msg->nMsgId,
                           msg->pData ? std::string(static_cast<const char *>(msg->pData), msg->nLen) : ""});
        w->cv.notify_all();
        return 1;
    }
    static int onPlayback(void *m, void *ctx)
    {
        auto *w = static_cast<Wire *>(ctx);
        std::lock_guard<std::mutex> g(w->mu);
        w->playback.push_back(static_cast<MsgPlayback_T *>(m)->bStarted);
        return 1;
    }
    static void hook(uint32_t evt)
    {
        std::lock_guard<std::mutex> g(self->mu);
        self->events.push_back(evt);
    }
    void drain()
    {
        std::vector<uint32_t> e;
        {
            std::lock_guard<std::mutex> g(mu);
            e.swap(events);
        }
        for (uint32_t v : e)
            OnMVCAsynEvt(v);
    }
    // Waits for a message matching (dest, id) and, when `payload` is given,
    // with that exact payload; returns how many such came.
    bool waitFor(const std::string &dest, uint32_t id, const std::string &payload = "\x01", int n = 1,
                 int ms = kWaitMs)
    {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return count(dest, id, payload) >= n; });
    }
    int count(const std::string &dest, uint32_t id, const std::string &payload = "\x01")
    {
        int c = 0;
        for (const ModMsg &m : msgs)
            if (m.dest == dest && m.id == id && (payload == "\x01" || m.data == payload))
                ++c;
        return c;
    }
    std::vector<ModMsg> take()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<ModMsg> r;
        r.swap(msgs);
        return r;
    }
};
Wire *Wire::self = nullptr;

// The integer members of a JSON object ("" on a parse failure).
std::map<std::string, int> json(const std::string &text)
{
    std::map<std::string, int> r;
    cJSON *root = cJSON_ParseWithLength(text.data(), text.size());
    if (!root || !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return r;
    }
    for (cJSON *it = root->child; it; it = it->next)
        if (cJSON_IsNumber(it))
            r[it->string] = it->valueint;
    cJSON_Delete(root);
    return r;
}

// Statuses of the 208 reports in order.
std::vector<int> statuses(const std::vector<ModMsg> &msgs)
{
    std::vector<int> s;
    for (const ModMsg &m : msgs)
        if (m.dest == "md_ui" && m.id == 208) {
            auto j = json(m.data);
            EXPECT_EQ(j.size(), 1u) << m.data;
            s.push_back(j.count("status") ? j["status"] : -1);
        }
    return s;
}

class PlaybackObj : public playtest::PlayFixture {
protected:
    void SetUp() override
    {
        PlayFixture::SetUp();
        kz_alsa_sim_reset();
        ResetMediaCfg();
        kz_vdec_testing_reset();
        ASSERT_EQ(KZ_VO_Init(), 0);
        kz_vo_testing_reset();
        Wire::self = &wire_;
        SetAsynEvt(Wire::hook);
        ASSERT_EQ(AddMVCSink("MsgSendIPCMsg", Wire::onIPC, &wire_), 0);
        ASSERT_EQ(AddMVCSink("MsgPlayback", Wire::onPlayback, &wire_), 0);
        display_ = InitDisplay();
        ASSERT_NE(display_, nullptr);
        pb_ = InitPlayback(display_);
        ASSERT_NE(pb_, nullptr);
    }
    void TearDown() override
    {
        DeinitPlayback(pb_);
        DeinitDisplay(display_);
        EXPECT_EQ(KZ_VO_Deinit(), 0);
        kz_vo_testing_forget();
        wire_.drain();
        DelMVCSink("MsgSendIPCMsg", Wire::onIPC, &wire_);
        DelMVCSink("MsgPlayback", Wire::onPlayback, &wire_);
        SetAsynEvt(nullptr);
        DropMVCAsynEvt();
        EXPECT_EQ(GetMVCMsgOutstanding(), 0);
        EXPECT_EQ(KZObjtOutstanding(), 0);
        EXPECT_EQ(kz_vdec_testing_blocks_out(), 0u);
        EXPECT_EQ(KZ_AUDIO_GetOutstanding(), 0);
        KZ_IVPS_CloseAllFd();
        kz_alsa_sim_reset();
        PlayFixture::TearDown();
    }
    // Bus requests as the media module posts them for module messages.
    void start(const std::string &path)
    {
        MsgStartPlayer_T *m = GetMsgStartPlayer();
        ASSERT_NE(m, nullptr);
        m->pszFile = path.c_str();
        ASSERT_EQ(SendMVCMsg(m), 0);
    }
    void stop(const char *module, uint32_t ack)
    {
        MsgStopPlayer_T *m = GetMsgStopPlayer();
        ASSERT_NE(m, nullptr);
        MVCMsgSetHead(m, module, ack);
        ASSERT_EQ(SendMVCMsg(m), 0);
    }
    void simple(void *m) { ASSERT_NE(m, nullptr); ASSERT_EQ(SendMVCMsg(m), 0); }
    void prompt(const std::string &path, const char *module, uint32_t ack)
    {
        MsgAudioStartPlayer_T *m = GetMsgAudioStartPlayer();
        ASSERT_NE(m, nullptr);
        MVCMsgSetHead(&m->head, module, ack);
        m->pszFile = path.c_str();
        ASSERT_EQ(SendMVCMsg(m), 0);
    }
    std::string recording(const std::string &name, const std::string &secs)
    {
        const std::string dev = "/mnt/sd/Normal/" + name;
        EXPECT_TRUE(playtest::makeInput(*root_,
                                        "-f lavfi -i testsrc=size=240x320:rate=25 -f lavfi -i sine=frequency=440:sample_rate=16000 -t " + secs +
                                            " -pix_fmt yuv420p -c:v libx264 -g 25 -bf 0 -ac 1 -c:a aac -b:a 32k",
                                        "pbobj_" + name, dev));
        return dev;
    }
    std::string promptFile(const std::string &name, const std::string &secs)
    {
        const std::string dev = "/opt/dashcam/sounds/" + name;
        EXPECT_TRUE(playtest::makeInput(*root_,
                                        "-f lavfi -i sine=frequency=880:sample_rate=16000 -t " + secs +
                                            " -ac 1 -c:a aac -b:a 32k -f adts",
                                        "pbobj_" + name, dev));
        return dev;
    }
    int dispFilter() { return GetDispFilter(display_); }
    Wire wire_;
    TVOObjt *display_ = nullptr;
    TKZPlayback *pb_ = nullptr;
};

// A file plays to its end: 208 {"status":3} from the stop that opens the
// first start, {"status":1}, the steps as 209, {"status":3}; MsgPlayback 1
// then 0; the display shows filter 4 and receives the pictures.
TEST_F(PlaybackObj, StartPlaysToTheEnd)
{
    const std::string dev = recording("r2.mp4", "2.4");
    const int before = dispFilter();
    start(dev);
    EXPECT_EQ(dispFilter(), 4);
    ASSERT_TRUE(wire_.waitFor("md_ui", 208, "{\"status\":3}", 2));
    std::vector<ModMsg> msgs = wire_.take();
    EXPECT_EQ(statuses(msgs), (std::vector<int>{3, 1, 3}));
    std::vector<std::pair<int, int>> steps;
    for (const ModMsg &m : msgs)
        if (m.id == 209) {
            auto j = json(m.data);
            EXPECT_EQ(j.size(), 2u) << m.data;
            steps.emplace_back(j["step"], j["total"]);
        }
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
    // The stop callback posts right after the status report.
    EXPECT_TRUE(kztest::waitUntil([&] {
        wire_.drain();
        std::lock_guard<std::mutex> g(wire_.mu);
        return wire_.playback.size() >= 3;
    }, kWaitMs));
    EXPECT_EQ(wire_.playback, (std::vector<int>{0, 1, 0}));
    EXPECT_GT(kz_vo_testing_calls("KZ_VO_SendFrame"), 0u);
    // The stop pops the filter and, without an acknowledgement id, answers
    // nothing.
    stop("md_ui", MVC_ACK_NONE);
    EXPECT_EQ(dispFilter(), before);
    for (const ModMsg &m : wire_.take())
        EXPECT_EQ(m.id, 208u) << "no acknowledgement";
}

TEST_F(PlaybackObj, PauseResumeAndStopWithAcknowledgement)
{
    const std::string dev = recording("r10.mp4", "10");
    start(dev);
    ASSERT_TRUE(wire_.waitFor("md_ui", 209));
    simple(GetMsgPausePlayer());
    ASSERT_TRUE(wire_.waitFor("md_ui", 208, "{\"status\":2}"));
    simple(GetMsgResumePlayer());
    ASSERT_TRUE(wire_.waitFor("md_ui", 208, "{\"status\":1}", 2));
    stop("md_ui", 77);
    std::vector<ModMsg> msgs = wire_.take();
    EXPECT_EQ(statuses(msgs), (std::vector<int>{3, 1, 2, 1, 3}));
    ASSERT_FALSE(msgs.empty());
    // The acknowledgement comes once the stop is done: last, empty.
    EXPECT_EQ(msgs.back().dest, "md_ui");
    EXPECT_EQ(msgs.back().id, 77u);
    EXPECT_EQ(msgs.back().data, "");
    // A stop of a stopped player still answers.
    stop("md_album", 78);
    msgs = wire_.take();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].dest, "md_album");
    EXPECT_EQ(msgs[0].id, 78u);
}

// Paths off the card (or escaping it) and missing files answer
// {"status":4} and open nothing; the display filter stays.
TEST_F(PlaybackObj, MissingFileAndRefusedPaths)
{
    const std::string ok = recording("ok.mp4", "1");
    root_->write("/opt/dashcam/outside.mp4", root_->read(ok));
    ASSERT_EQ(symlink(root_->path("/opt/dashcam/outside.mp4").c_str(), root_->path("/mnt/sd/Normal/link.mp4").c_str()), 0);
    ASSERT_EQ(symlink(root_->path("/opt/dashcam").c_str(), root_->path("/mnt/sd/dir").c_str()), 0);
    root_->mkdirs("/mnt/sdx");
    root_->write("/mnt/sdx/a.mp4", root_->read(ok));
    const int before = dispFilter();
    struct Case {
        std::string path;
        bool refused;  // refused before anything is opened
    } cases[] = {
        {"/mnt/sd/Normal/missing.mp4", true},
        {"/mnt/sd/Normal/../../../opt/dashcam/outside.mp4", true},
        {"/mnt/sd/Normal/link.mp4", true},
        {"/mnt/sd/dir/outside.mp4", true},
        {"/mnt/sdx/a.mp4", true},
        {"mnt/sd/Normal/ok.mp4", true},
        {"/mnt/sd/./Normal/ok.mp4", true},
        {"/mnt/sd/", true},
        {"/mnt/sd/" + std::string(260, 'n') + ".mp4", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        kztest::LogCapture log;
        start(c.path);
        std::vector<ModMsg> msgs = wire_.take();
        EXPECT_EQ(statuses(msgs), (std::vector<int>{4}));
        EXPECT_FALSE(log.contains("Could not open source file"));
        EXPECT_TRUE(log.contains("Play path refused"));
        EXPECT_EQ(dispFilter(), before);
    }
    // A file on the card that is no recording fails in the player.
    root_->write("/mnt/sd/Normal/bad.mp4", std::string(3000, 'z'));
    kztest::LogCapture log;
    start("/mnt/sd/Normal/bad.mp4");
    EXPECT_EQ(statuses(wire_.take()), (std::vector<int>{3, 4}));
    EXPECT_TRUE(log.contains("Start play file /mnt/sd/Normal/bad.mp4 fail."));
    EXPECT_EQ(dispFilter(), before);
}

TEST_F(PlaybackObj, VolumeQueryAndSetting)
{
    struct Case {
        uint32_t type;
        double number;
        const char *text;
        int want;
    } cases[] = {{CFG_VAL_NUMBER, 4, nullptr, 4}, {CFG_VAL_TEXT, 0, "2", 2}, {CFG_VAL_NUMBER, 0, nullptr, 0}};
    for (const Case &c : cases) {
        MsgCfgChange_T *m = GetMsgCfgChange();
        ASSERT_NE(m, nullptr);
        m->pszKey = "Speaker volume";
        m->nValType = c.type;
        m->pValue = c.text ? static_cast<const void *>(c.text) : static_cast<const void *>(&c.number);
        ASSERT_EQ(SendMVCMsg(m), 0);
        simple(GetMsgASpkVolumeGet());
        std::vector<ModMsg> msgs = wire_.take();
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].dest, "md_ui");
        EXPECT_EQ(msgs[0].id, 216u);
        EXPECT_EQ(json(msgs[0].data), (std::map<std::string, int>{{"volume", c.want}}));
    }
    // Another setting leaves the volume alone.
    MsgCfgChange_T *m = GetMsgCfgChange();
    const double four = 4;
    m->pszKey = "Date format";
    m->nValType = CFG_VAL_NUMBER;
    m->pValue = &four;
    ASSERT_EQ(SendMVCMsg(m), 0);
    simple(GetMsgASpkVolumeGet());
    EXPECT_EQ(json(wire_.take().at(0).data)["volume"], 0);
}

// Two prompts from "md_ui" with acknowledgement ids 401 and 402 are answered
// in turn, each after its prompt; a refused path and a stop are answered at
// once.
TEST_F(PlaybackObj, PromptAcknowledgements)
{
    const std::string a = promptFile("a.aac", "0.6");
    const std::string b = promptFile("b.aac", "0.6");
    prompt(a, "md_ui", 401);
    prompt(b, "md_ui", 402);
    ASSERT_TRUE(wire_.waitFor("md_ui", 402));
    std::vector<ModMsg> msgs = wire_.take();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].id, 401u);
    EXPECT_EQ(msgs[1].id, 402u);
    EXPECT_EQ(msgs[0].data, "");
    // Off the sounds folder: answered at once, nothing played.
    root_->write("/mnt/sd/x.aac", root_->read(a));
    kztest::LogCapture log;
    prompt("/mnt/sd/x.aac", "md_ui", 403);
    prompt("/opt/dashcam/sounds/../../../mnt/sd/x.aac", "md_ui", 404);
    msgs = wire_.take();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].id, 403u);
    EXPECT_EQ(msgs[1].id, 404u);
    EXPECT_EQ(log.count("Prompt path refused"), 2);
    // The recorder's own microphone-test file is allowed.
    root_->write("/tmp/AAC.aac", root_->read(a));
    prompt("/tmp/AAC.aac", "md_factory", 405);
    ASSERT_TRUE(wire_.waitFor("md_factory", 405));
    wire_.take();
    // No acknowledgement id: nothing is answered.
    prompt(a, "md_ui", MVC_ACK_NONE);
    simple(GetMsgAudioStopPlayer());
    prompt(b, "md_ui", 406);
    ASSERT_TRUE(wire_.waitFor("md_ui", 406));
    msgs = wire_.take();
    ASSERT_EQ(msgs.size(), 1u) << "only 406";
}

// A prompt asked for while a recording plays is dropped by the prompt
// player and answered at once, not when a later prompt ends.
TEST_F(PlaybackObj, PromptWhileARecordingPlays)
{
    const std::string rec = recording("r10.mp4", "10");
    const std::string a = promptFile("a.aac", "0.5");
    start(rec);
    ASSERT_TRUE(wire_.waitFor("md_ui", 209));
    prompt(a, "md_ui", 501);
    ASSERT_TRUE(wire_.waitFor("md_ui", 501));
    EXPECT_EQ(wire_.count("md_ui", 208, "{\"status\":3}"), 1) << "still playing when answered";
    stop("md_ui", MVC_ACK_NONE);
    prompt(a, "md_ui", 502);
    ASSERT_TRUE(wire_.waitFor("md_ui", 502));
    EXPECT_EQ(wire_.count("md_ui", 501), 1);
}

// An H.265 recording of the project's own pipeline (the loop recorder demo
// with the recorder's main-stream coding) plays on the screen: 208 reports
// play and end, and the screen shows the recording's pictures, turned
// upright.
TEST_F(PlaybackObj, ProjectH265RecordingReachesTheDisplay)
{
    const std::string demo = std::string(KZ_BINARY_DIR) + "/bin/loop_record_demo";
    ASSERT_EQ(access(demo.c_str(), X_OK), 0) << demo;
    const std::string rec = root_->dir() + "/rec";
    int st = 1;
    // Under emulation on a loaded host the encoders fall far behind a clock
    // four times as fast as real time and files stay a few pictures long:
    // there the demo records on the real-time clock, and files of 4 s (one
    // whole one in 8 s) instead of 6 s keep that recording short.
    const std::string speed = KZ_TEST_EMULATED ? "KZ_CLOCK_SPEED=1 " : "";
    const std::string seconds = KZ_TEST_EMULATED ? "8" : "14", fileSeconds = KZ_TEST_EMULATED ? "4" : "6";
    kztest::run(speed + "KZ_RTSP_PORT=" + std::to_string(kztest::freeTcpPort()) + " " +
                    kztest::programCommand(demo, {rec, seconds, fileSeconds, "h265"}) + " >/dev/null 2>&1",
                &st);
    ASSERT_EQ(st, 0);
    // The largest main-stream file: the first one may end early.
    const std::string files = kztest::run("find '" + rec +
                                          "/mnt/sd/NORMAL/F' -name '*.mp4' -size +10k -printf '%s %p\\n' | sort -rn | "
                                          "cut -d' ' -f2");
    ASSERT_FALSE(files.empty());
    const std::string src = files.substr(0, files.find('\n'));
    ASSERT_EQ(kztest::run("ffprobe -v error -select_streams v -show_entries stream=codec_name -of csv=p=0 '" + src + "'"),
              "hevc\n");
    const std::string dev = "/mnt/sd/NORMAL/F/NO20260101-120000-000001F.mp4";
    root_->mkdirs("/mnt/sd/NORMAL/F");
    root_->write(dev, kztest::readFile(src));
    ASSERT_TRUE(playtest::initGroupOutputPool());
    struct PoolExit {
        ~PoolExit() { BuffPoolExit(); }
    } poolExit;

    // The display's black start frames first, so that every picture the
    // group passes (it drops some while busy) is shown.
    DisplayShowOn(display_, DISP_BLACK_FRAMES);
    KZ_VO_TESTING_PIC_T pic{}, again{};
    ASSERT_EQ(kz_vo_testing_picture(0, 0, &pic), 0);
    const uint32_t blackSends = pic.u32Sends;
    start(dev);
    ASSERT_TRUE(wire_.waitFor("md_ui", 208, "{\"status\":3}", 2));
    // The group hands pictures on after the end. The last picture shown,
    // read whole between two sends.
    // (At half size: the mean of each 2 x 2 square.)
    const uint32_t errorsBefore = kz_vdec_testing_decode_errors();
    std::vector<uint8_t> shown;
    EXPECT_TRUE(kztest::waitUntil([&] {
        if (kz_vo_testing_picture(0, 0, &pic) != 0 || pic.u32Sends <= blackSends)
            return false;
        shown.clear();
        for (uint32_t y = 0; y + 1 < pic.u32Height; y += 2)
            for (uint32_t x = 0; x + 1 < pic.u32Width; x += 2)
                shown.push_back(uint8_t((kz_vo_testing_luma(0, 0, x, y) + kz_vo_testing_luma(0, 0, x + 1, y) +
                                         kz_vo_testing_luma(0, 0, x, y + 1) + kz_vo_testing_luma(0, 0, x + 1, y + 1) + 2) /
                                        4));
        return kz_vo_testing_picture(0, 0, &again) == 0 && again.u32Sends == pic.u32Sends;
    }, kWaitMs));
    stop("md_ui", MVC_ACK_NONE);
    EXPECT_EQ(statuses(wire_.take()), (std::vector<int>{3, 1, 3}));
    EXPECT_EQ(kz_vdec_testing_decode_errors(), errorsBefore);
    ASSERT_EQ(pic.u32Width, 540u);
    ASSERT_EQ(pic.u32Height, 960u);
    // It is one of the recording's frames (the pattern moves from frame to
    // frame): ffmpeg's decode of each, turned a quarter counter-clockwise
    // and scaled to half the screen, and the closest one. Every frame once,
    // on the file's own timestamps: converted to the frame rate ffmpeg
    // guesses from a recording with uneven gaps, some frames would be
    // dropped, and the screen may show one of them.
    const std::string ref = root_->dir() + "/ref.y";
    kztest::run("ffmpeg -nostdin -v error -y -i '" + src +
                    "' -fps_mode passthrough -enc_time_base -1 -vf 'transpose=2,scale=270:480' -f rawvideo "
                    "-pix_fmt gray '" + ref + "'",
                &st);
    ASSERT_EQ(st, 0);
    const std::vector<uint8_t> all = playtest::readBytes(ref);
    ASSERT_EQ(shown.size(), 270u * 480u);
    ASSERT_GE(all.size(), shown.size());
    double best = 0;
    for (size_t at = 0; at + shown.size() <= all.size(); at += shown.size())
        best = std::max(best, playtest::psnr(shown, std::vector<uint8_t>(all.begin() + (long)at,
                                                                         all.begin() + (long)(at + shown.size()))));
    EXPECT_GT(best, 25.0);
}

// A video the decoder makes no picture of (MPEG-4 part 2 in an MP4) does
// not report a normal end: 208 {"status":4} once its packets are sent.
TEST_F(PlaybackObj, UndecodableVideoReportsTheFailure)
{
    const std::string dev = "/mnt/sd/Normal/mpeg4.mp4";
    ASSERT_TRUE(playtest::makeInput(*root_, "-f lavfi -i testsrc=size=240x320:rate=25 -t 1.2 -c:v mpeg4",
                                    "pbobj_mpeg4.mp4", dev));
    kztest::LogCapture log;
    const uint32_t decodedBefore = kz_vdec_testing_decoded();
    start(dev);
    ASSERT_TRUE(wire_.waitFor("md_ui", 208, "{\"status\":4}"));
    EXPECT_EQ(statuses(wire_.take()), (std::vector<int>{3, 1, 4}));
    EXPECT_TRUE(log.contains("No picture decoded from"));
    EXPECT_EQ(kz_vdec_testing_decoded(), decodedBefore);
    // Stopped: the stop reports nothing more.
    stop("md_ui", MVC_ACK_NONE);
    EXPECT_EQ(statuses(wire_.take()), (std::vector<int>{}));
}

TEST(PlaybackObjWrong, HandlersRefuseAWrongContext)
{
    kztest::TempRoot root;
    kztest::LogCapture log;
    DeinitPlayback(nullptr);
    ASSERT_EQ(KZ_SYS_Init(), 0);
    ASSERT_EQ(KZ_VO_Init(), 0);
    TVOObjt *vo = InitDisplay();
    ASSERT_NE(vo, nullptr);
    DeinitPlayback(reinterpret_cast<TKZPlayback *>(vo));
    DeinitDisplay(vo);
    EXPECT_EQ(KZ_VO_Deinit(), 0);
    kz_vo_testing_forget();
    KZ_SYS_Deinit();
    EXPECT_EQ(log.count("is not type: TKZPlayback."), 2);
    EXPECT_EQ(KZObjtOutstanding(), 0);
}

} // namespace
