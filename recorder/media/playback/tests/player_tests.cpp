// The file player: its state table as callback sequences, photo names, the
// group by orientation, steps against the total, pause and resume, a stop
// while playing, and a failure at each start step that leaves nothing
// running.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "kz_alsa_sim.h"
#include "kz_audio.h"
#include "kz_common.h"
#include "kz_ivps.h"
#include "kz_ivps_drv.h"
#include "kz_ivps_sim.h"
#include "kz_mediacfg.h"
#include "kz_player.h"
#include "kz_sensor.h"
#include "kz_vdec.h"
#include "kz_vdec_testing.h"
#include "playback_fixture.h"

using playtest::PictureSink;

namespace {

// Upper bound for a wait, in milliseconds: 120000 is two minutes. A wait returns as soon as its
// condition holds, so the full time is spent when an event fails to come.
constexpr int kWaitMs = 120000;

// What the player told its owner, in order.
struct Events {
    // Guards `ev`, which the player's callbacks fill while the test thread reads it. The picture
    // sink has a mutex of its own.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> ev;
    PictureSink pics;

    // Events are kept as plain text so that a whole run can be compared as one string; the notify
    // wakes a test blocked in waitFor.
    void add(const std::string &s)
    {
        std::lock_guard<std::mutex> g(mu);
        ev.push_back(s);
        cv.notify_all();
    }
    static void start(uint32_t total, void *c) { static_cast<Events *>(c)->add("start:" + std::to_string(total)); }
    static void stop(uint32_t v, void *c) { static_cast<Events *>(c)->add("stop"); }
    static void step(uint32_t s, uint32_t t, void *c)
    {
        static_cast<Events *>(c)->add("step:" + std::to_string(s) + "/" + std::to_string(t));
    }
    static void status(uint32_t s, void *c) { static_cast<Events *>(c)->add("status:" + std::to_string(s)); }
    // Pictures go to the sink and leave no entry in `ev`, so their timing cannot disturb the
    // expected event sequences.
    static int frame(MediaFrame *mf, void *c) { return PictureSink::cb(mf, &static_cast<Events *>(c)->pics); }

    // `this` travels as the context pointer that the static callbacks cast back, so the Events
    // object must stay at its address and outlive the player.
    PlayerCallbacks callbacks() { return PlayerCallbacks{start, stop, step, status, frame, this}; }
    // Empties the list while returning it, so later waitFor and steps calls count from here on.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<std::string> r;
        r.swap(ev);
        return r;
    }
    // Waits for `n` events equal to `what` in the list (without taking them).
    bool waitFor(const std::string &what, int n = 1, int ms = kWaitMs)
    {
        std::unique_lock<std::mutex> lk(mu);
        // Counts over the whole list since the last take, not from the moment of the call: an
        // event that has already arrived satisfies the wait at once, and `n` must include earlier
        // equal ones.
        return cv.wait_for(lk, std::chrono::milliseconds(ms),
                           [&] { return std::count(ev.begin(), ev.end(), what) >= n; });
    }
    size_t steps()
    {
        std::lock_guard<std::mutex> g(mu);
        // rfind with position 0 can match at the start of the text alone, which makes this a
        // prefix test: "step:1/10" counts, "stop" does not.
        return (size_t)std::count_if(ev.begin(), ev.end(), [](const std::string &s) { return s.rfind("step:", 0) == 0; });
    }
};

// Puts one space between events and none at the ends, which the tests that compare fixed-length
// heads and tails rely on. An empty list gives an empty string.
std::string join(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &e : v)
        s += (s.empty() ? "" : " ") + e;
    return s;
}

class PlayerTest : public playtest::PlayFixture {
protected:
    void SetUp() override
    {
        PlayFixture::SetUp();
        kz_alsa_sim_reset();
        ResetMediaCfg();
        kz_vdec_testing_reset();
        kz_ivps_sim_reset_counts();
        // If this or the next assertion fails, gtest skips the test body but still runs TearDown,
        // with `player_` still null; DestroyPlayer accepts that and logs it.
        ASSERT_TRUE(playtest::initGroupOutputPool());
        player_ = CreatePlayer(&cbs_);
        ASSERT_NE(player_, nullptr);
    }
    void TearDown() override
    {
        // The order matters: the player goes first so that it is done with the sink, then the sink
        // gives back the pictures it kept, and then the counts must be zero. Checked earlier, the
        // counts would include the kept pictures. The resets follow the checks so that these see
        // what the test left behind.
        DestroyPlayer(player_);
        ev_.pics.releaseAll();
        EXPECT_EQ(kz_vdec_testing_blocks_out(), 0u);
        EXPECT_EQ(kz_ivps_sim_held_blocks(), 0);
        EXPECT_EQ(KZ_AUDIO_GetOutstanding(), 0);
        KZ_IVPS_CloseAllFd();
        BuffPoolExit();
        kz_vdec_testing_reset();
        kz_alsa_sim_reset();
        kz_clock_set_speed(1.0);
        PlayFixture::TearDown();
    }
    // A recording of `secs` seconds, `w` x `h`, H.264 and 16 kHz mono AAC.
    std::string recording(const std::string &name, uint32_t w, uint32_t h, const std::string &secs)
    {
        const std::string dev = "/mnt/sd/Normal/" + name;
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        // EXPECT is used because gtest's ASSERT macros need a void function. With 25 pictures a
        // second, `-g 25` gives a key frame at least once a second, and `-bf 0` leaves out
        // B-frames.
        EXPECT_TRUE(playtest::makeInput(*root_,
                                        "-f lavfi -i testsrc=size=" + size + ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=16000 -t " + secs +
                                            " -pix_fmt yuv420p -c:v libx264 -g 25 -bf 0 -ac 1 -c:a aac -b:a 32k",
                                        "player_" + name, dev));
        return dev;
    }
    std::string photo(const std::string &name, uint32_t w, uint32_t h)
    {
        const std::string dev = "/mnt/sd/Photo/" + name;
        EXPECT_TRUE(playtest::makeInput(*root_,
                                        "-f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
                                            " -frames:v 1 -q:v 3",
                                        "player_" + name, dev));
        return dev;
    }
    // Must stay declared before `cbs_`: members are initialised in declaration order, and the
    // initialiser of `cbs_` calls into `ev_`.
    Events ev_;
    PlayerCallbacks cbs_ = ev_.callbacks();
    KZPlayer *player_ = nullptr;
};

TEST(PlayerNames, PhotosByExtension)
{
    // The match ignores case and looks at the end of the name: "a.b.JPEG" is a photo, while
    // "x.jpeg2" and a file inside a directory called "p.jpg" are not. A bare ".jpg" counts as one.
    struct Case {
        const char *path;
        int photo;
    } cases[] = {
        {"A.JPG", 1},         {"b.jpeg", 1},        {"/mnt/sd/Photo/x.Jpg", 1}, {"/mnt/sd/a.b.JPEG", 1},
        {"c.mp4", 0},         {"d.g", 0},           {"e.", 0},                  {"noext", 0},
        {"/mnt/sd/p.jpg/f", 0}, {"x.jpeg2", 0},     {".jpg", 1},                {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsPhotoPath(c.path), c.photo) << c.path;
    EXPECT_EQ(IsPhotoPath(nullptr), 0);
}

// A portrait recording plays to its end: the stop that opens the start,
// then start and status 1, whole-second steps against the total (the last
// as total of total), status 3 and the stop; the end adds no further step.
TEST_F(PlayerTest, RecordingToItsEnd)
{
    const std::string dev = recording("p25.mp4", 240, 320, "2.5");
    ASSERT_EQ(StartPlayer(player_, dev.c_str()), 1);
    // The first stop is sent by the start itself, so the end of the file is the second one.
    ASSERT_TRUE(ev_.waitFor("stop", 2));
    // The 2.5 second file reports a total of 2: the half second is dropped, and the last step is
    // 2/2.
    EXPECT_EQ(join(ev_.take()), "status:3 stop start:2 status:1 step:1/2 step:2/2 status:3 stop");
    EXPECT_EQ(GetPlayerStatus(player_), (uint32_t)PLAYER_STATUS_STOPPED);
    EXPECT_GT(ev_.pics.count(), 0u);
    for (const playtest::Picture &p : ev_.pics.pics) {
        EXPECT_EQ(p.type, MF_TYPE_VDEC);
        EXPECT_EQ(p.width, 240u);
        EXPECT_EQ(p.height, 320u);
    }
    // The sound reached the speaker.
    char path[512];
    // A loose floor: 2.5 seconds at 16 kHz are 40000 samples, so a short burst of sound would not
    // pass 16000 bytes.
    EXPECT_GT(kztest::readFile(kz_alsa_sim_playback_path(0, 0, path, sizeof path)).size(), 16000u);
    // A stop now changes nothing: already stopped.
    StopPlayer(player_);
    EXPECT_TRUE(ev_.take().empty());
}

TEST_F(PlayerTest, PauseResumeAndStopWhilePlaying)
{
    const std::string dev = recording("p10.mp4", 240, 320, "10");
    kztest::LogCapture log;
    PausePlayer(player_);
    EXPECT_TRUE(log.contains("Pause player, not playing: 0."));
    ASSERT_EQ(StartPlayer(player_, dev.c_str()), 1);
    // Waiting for the first step puts the pause in the middle of the file, with about nine seconds
    // left to play.
    ASSERT_TRUE(ev_.waitFor("step:1/10"));
    ResumePlayer(player_);
    EXPECT_TRUE(log.contains("Resume player, not paused: 1."));
    PausePlayer(player_);
    EXPECT_EQ(GetPlayerStatus(player_), (uint32_t)PLAYER_STATUS_PAUSED);
    const size_t steps = ev_.steps();
    // Longer than the one second between steps at normal speed, so a player that ran on would have
    // added a step.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(ev_.steps(), steps) << "no progress while paused";
    ResumePlayer(player_);
    // A resume reports the start and its total again, so it shows as the second "start:10" in the
    // list, which has not been taken since the first.
    ASSERT_TRUE(ev_.waitFor("start:10", 2));
    StopPlayer(player_);
    std::vector<std::string> e = ev_.take();
    const std::string all = join(e);
    // Parts of the sequence are checked, not the whole, because the number of steps around the
    // pause and the stop depends on timing.
    EXPECT_NE(all.find("status:1 step:1/10"), std::string::npos) << all;
    EXPECT_NE(all.find("status:2 start:10 status:1"), std::string::npos) << all;
    // "status:3 stop" is 13 characters long, so this compares the very end of the sequence.
    EXPECT_EQ(all.substr(all.size() - 13), "status:3 stop") << all;
    // One stop comes from the start and one from StopPlayer; pause and resume add none.
    EXPECT_EQ(std::count(e.begin(), e.end(), "stop"), 2);
    // The last step would read "step:10/10". "step:1/10" does not match, as a slash follows its 1.
    EXPECT_EQ(all.find("step:10"), std::string::npos) << "stopped before the end";
    EXPECT_EQ(GetPlayerStatus(player_), (uint32_t)PLAYER_STATUS_STOPPED);
    // Blocks still out are exactly those of the pictures the sink keeps; the stopped player holds
    // none.
    EXPECT_EQ(kz_vdec_testing_blocks_out(), (uint32_t)ev_.pics.kept.size());
    // Nothing runs on after the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(ev_.take().empty());
}

// A new start while a file plays passes through the stop: status 3 before
// the new file's status 1.
TEST_F(PlayerTest, NewStartStopsTheFileThatPlays)
{
    const std::string a = recording("p10.mp4", 240, 320, "10");
    const std::string b = recording("p2.mp4", 240, 320, "2");
    ASSERT_EQ(StartPlayer(player_, a.c_str()), 1);
    ASSERT_TRUE(ev_.waitFor("status:1"));
    ASSERT_EQ(StartPlayer(player_, b.c_str()), 1);
    // Three stops: the one that opens the first start, the one that ends the first file, and the
    // end of the second file.
    ASSERT_TRUE(ev_.waitFor("stop", 3));
    const std::string all = join(ev_.take());
    // The 34 characters end in "st", which begins a step, status or stop alike, so it does not
    // matter how far the first file got before the second start.
    EXPECT_EQ(all.substr(0, 34), "status:3 stop start:10 status:1 st") << all;
    EXPECT_NE(all.find("status:3 stop start:2 status:1"), std::string::npos) << all;
}

// Landscape pictures pass through the 540 x 960 group; portrait ones and
// photos go straight from the decoder.
TEST_F(PlayerTest, GroupByOrientation)
{
    // `w` and `h` are the size expected at the sink, not that of the file: the 640 x 360 recording
    // arrives as 540 x 960. The landscape photo shows that orientation alone does not bring in the
    // group.
    struct Case {
        std::string dev;
        uint32_t w, h;
        bool group;
    } cases[] = {
        {recording("l.mp4", 640, 360, "1"), 540, 960, true},
        {recording("p.mp4", 360, 640, "1"), 360, 640, false},
        {photo("l.jpg", 640, 360), 640, 360, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dev);
        // Events, command counts and pictures are cleared per case, so that the checks below see
        // this file's results alone.
        ev_.take();
        kz_ivps_sim_reset_counts();
        {
            std::lock_guard<std::mutex> g(ev_.pics.mu);
            ev_.pics.pics.clear();
        }
        ASSERT_EQ(StartPlayer(player_, c.dev.c_str()), 1);
        // Only the first start passes through a stop of its own.
        ASSERT_TRUE(ev_.waitFor("stop", &c == &cases[0] ? 2 : 1));
        // The decoder and the group may hand pictures on after the end.
        ASSERT_TRUE(ev_.pics.waitCount(1, kWaitMs));
        StopPlayer(player_);
        ASSERT_GT(ev_.pics.count(), 0u);
        for (const playtest::Picture &p : ev_.pics.pics) {
            EXPECT_EQ(p.type, MF_TYPE_VDEC);
            EXPECT_EQ(p.width, c.w);
            EXPECT_EQ(p.height, c.h);
        }
        EXPECT_EQ(kz_ivps_sim_commands("/dev/ivps_grp2", KZ_IVPS_IOC_GRP_CREATE) > 0, c.group);
    }
}

TEST_F(PlayerTest, PhotoShownOnce)
{
    const std::string dev = photo("p.jpg", 320, 240);
    ASSERT_EQ(StartPlayer(player_, dev.c_str()), 1);
    ASSERT_TRUE(ev_.waitFor("stop", 2));
    // A photo has a total of 0 and therefore no steps.
    EXPECT_EQ(join(ev_.take()), "status:3 stop start:0 status:1 status:3 stop");
    EXPECT_TRUE(ev_.pics.waitCount(1, kWaitMs));
    StopPlayer(player_);
    EXPECT_EQ(ev_.pics.count(), 1u);
    // A photo larger than the decoder's stream buffer is not read.
    root_->write("/mnt/sd/Photo/big.jpg", std::string(PLAYER_IMAGE_MAX + 1, '\xff'));
    kztest::LogCapture log;
    // The start still succeeds, because the size is checked later: the refusal shows in the log
    // and in the stop. One stop is enough here, as the player was already stopped and the list was
    // emptied.
    ASSERT_EQ(StartPlayer(player_, "/mnt/sd/Photo/big.jpg"), 1);
    ASSERT_TRUE(ev_.waitFor("stop", 1));
    StopPlayer(player_);
    EXPECT_TRUE(log.contains("Image size refused: 3110401."));
    EXPECT_TRUE(log.contains("Read image /mnt/sd/Photo/big.jpg fail."));
    // The sink was not cleared, so the count of 1 is the first photo; the refused one added
    // nothing.
    EXPECT_EQ(ev_.pics.count(), 1u);
}

// Each start step that fails leaves the player stopped with nothing of the
// attempt left, and the next start plays.
TEST_F(PlayerTest, FailureAtEachStartStepLeavesNothingRunning)
{
    const std::string ok = recording("p1.mp4", 240, 320, "1");
    const std::string land = recording("l.mp4", 640, 360, "1");
    // `inject` arms the fault with true and disarms it with false; the first two cases need none,
    // as the path itself fails. The long path is 8 + 300 + 4 = 312 characters, the length given in
    // its log line.
    struct Case {
        const char *what;
        std::string path;
        std::function<void(bool)> inject;
        const char *log;
    } cases[] = {
        {"missing file", "/mnt/sd/Normal/none.mp4", [](bool) {}, "Open AV parser fail: /mnt/sd/Normal/none.mp4."},
        {"long path", "/mnt/sd/" + std::string(300, 'a') + ".mp4", [](bool) {}, "Start play file fail, path length: 312."},
        {"decoder group", ok, [](bool on) { kz_vdec_testing_fail("KZ_VDEC_CreateGrp", on ? (int32_t)KZ_ERR_VDEC_NOMEM : 0); },
         "Start video decode fail."},
        {"jpeg group", photo("f.jpg", 320, 240),
         [](bool on) { kz_vdec_testing_fail("KZ_VDEC_StartRecvStream", on ? (int32_t)KZ_ERR_VDEC_NOMEM : 0); },
         "Start jpeg decode fail."},
        {"sound card", ok, [](bool on) { kz_alsa_sim_fail_open(0, 0, on ? 1 : 0); }, "Start audio stream out fail."},
        {"group", land, [](bool on) { kz_ivps_sim_fail("/dev/ivps_grp2", KZ_IVPS_IOC_GRP_CREATE, EIO, on ? 1 : 0); },
         "Create Dec-IVPS fail."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kztest::LogCapture log;
        c.inject(true);
        EXPECT_EQ(StartPlayer(player_, c.path.c_str()), 0);
        // Disarmed before the checks, since the group created below would otherwise run into the
        // decoder fault too.
        c.inject(false);
        EXPECT_TRUE(log.contains(c.log));
        EXPECT_TRUE(log.contains("Start play file fail"));
        EXPECT_EQ(GetPlayerStatus(player_), (uint32_t)PLAYER_STATUS_STOPPED);
        EXPECT_EQ(kz_vdec_testing_blocks_out(), 0u);
        EXPECT_EQ(KZ_AUDIO_GetOutstanding(), 0);
        EXPECT_EQ(GetMFOutstanding(), 0);
        // No thread or group is left: the group can be created again.
        KZ_VDEC_GRP_ATTR_T attr{};
        attr.enType = 96;
        attr.u32MaxPicWidth = 1920;
        attr.u32MaxPicHeight = 1080;
        attr.u32StreamBufSize = 1000;
        // Succeeds if the failed start gave group 0 back. It is destroyed at once so that the next
        // case finds it free.
        EXPECT_EQ(KZ_VDEC_CreateGrp(0, &attr), 0);
        EXPECT_EQ(KZ_VDEC_DestroyGrp(0), 0);
        EXPECT_EQ(kz_ivps_sim_held_blocks(), 0);
    }
    ev_.take();
    ASSERT_EQ(StartPlayer(player_, ok.c_str()), 1);
    ASSERT_TRUE(ev_.waitFor("stop", 1));
    StopPlayer(player_);
    // No "status:3 stop" comes first here, because the failed starts left the player already
    // stopped.
    EXPECT_EQ(join(ev_.take()), "start:1 status:1 step:1/1 status:3 stop");
    // A null player only logs.
    kztest::LogCapture log;
    EXPECT_EQ(StartPlayer(nullptr, ok.c_str()), 0);
    StopPlayer(nullptr);
    PausePlayer(nullptr);
    ResumePlayer(nullptr);
    DestroyPlayer(nullptr);
    // One message for each of the five calls above, in the same order.
    for (const char *t : {"Start player, player object is NULL.", "Stop player, player object is NULL.",
                          "Pause player, player object is NULL.", "Resume player, player object is NULL.",
                          "Trying to destroy a NULL player."})
        EXPECT_TRUE(log.contains(t)) << t;
}

} // namespace
