// Recording control of the front pipeline, read from the module messages it
// sends through "MsgSendIPCMsg": announcements only on change and in order,
// every recording kind, the emergency paths per urgent lock type, a
// time-lapse change during a mark, disabling with and without the card, and
// the parking boot clips once per process.
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "front_sim.h"
#include "kz_board.h"
#include "kz_velarn_testing.h"
#include "kz_mediacfg.h"
#include "kz_mvcmsg.h"
#include "kz_objt.h"
#include "preview_fixture.h"
#include "preview_internal.h"

using namespace prevtest;

namespace {

const char kCfgFmt[] = "{\"name\":\"video.rec.status\", \"parameter\":\"%d\"}";

// What one change of the tape status to `s` sends, in order; with
// `film` the recording notice (210 or 211) follows.
std::vector<Ipc> announce(int s, bool film)
{
    char item[96];
    std::snprintf(item, sizeof item, kCfgFmt, s);
    const std::string n = std::to_string(s);
    std::vector<Ipc> v = {
        {"md_config", 109, item, 0}, {"md_ui", 212, n, 0}, {"md_monitoring", 212, n, 0}, {"md_wifictrl", 212, n, 0},
    };
    if (film) {
        const uint32_t id = s ? 210 : 211;
        for (const char *d : {"md_ui", "md_storage", "md_edog"})
            v.push_back({d, id, "", 0});
    }
    return v;
}

const std::vector<Ipc> kNothing;

void startEvent(int type)
{
    ASSERT_TRUE(sendBus("MsgStartEventVideo", [&](void *m) { static_cast<MsgStartEventVideo_T *>(m)->nRecType = type; }));
}

void stopUrgent(int flag)
{
    ASSERT_TRUE(sendBus("MsgStopUrgentVideo", [&](void *m) { static_cast<MsgStopUrgentVideo_T *>(m)->bStop = uint8_t(flag); }));
}

void timeLapse(int on)
{
    ASSERT_TRUE(sendBus("MsgTMLapseStat", [&](void *m) { static_cast<MsgTMLapseStat_T *>(m)->bEnable = uint8_t(on); }));
}

class Rec : public Bench {
protected:
    void SetUp() override
    {
        BenchCfg c;
        c.card = true;
        up(c);
        p = runPipeline();
        live_ = nullptr; // stopped here
        ASSERT_NE(p, nullptr);
        take();
    }
    void TearDown() override
    {
        if (p)
            StopPreview(p);
        p = nullptr;
        EXPECT_EQ(KZObjtOutstanding(), 0);
        Bench::TearDown();
    }
    // The messages collected since the last call without the tapes' own
    // clip progress reports (201 to 203).
    std::vector<Ipc> sent()
    {
        std::vector<Ipc> v;
        for (Ipc &m : take())
            if (m.id < 201 || m.id > 203)
                v.push_back(m);
        return v;
    }
    TVideoTape *normal() const { return p->hNormalTape; }
    TVideoTape *event() const { return p->hEventTape; }
    TKZPreview *p = nullptr;
};

TEST_F(Rec, StatusIsAnnouncedOnlyOnChangeAndInOrder)
{
    EnableRecord(p);
    std::vector<Ipc> got = sent();
    EXPECT_EQ(got, announce(1, true));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].recStatus, 1) << "the recorder's own status changes before 109 leaves";
    EXPECT_EQ(count("MsgVideoTapeStatus"), 1);
    ASSERT_NE(normal(), nullptr);

    // Again: nothing changes, nothing is sent.
    EnableRecord(p);
    EXPECT_TRUE(log_->contains("Record is already enabled."));
    ASSERT_TRUE(sendBus("MsgStartNormalVideo"));
    EXPECT_EQ(sent(), kNothing);

    // An emergency mark on the loop tape: 3 is announced, recording goes on.
    ASSERT_TRUE(sendBus("MsgStartUrgentVideo"));
    EXPECT_EQ(sent(), announce(3, false));
    EXPECT_EQ(GetUrgentVideo(p), 1);

    // The wifi control asks again: the last status.
    NotifyWifiTapeStatus(p);
    EXPECT_EQ(sent(), std::vector<Ipc>({{"md_wifictrl", 212, "3", 0}}));

    DisableRecord(p, 1, 1, 1);
    EXPECT_EQ(sent(), announce(0, true));
    DisableRecord(p, 1, 1, 1);
    EXPECT_TRUE(log_->contains("Record is already disabled."));
    EXPECT_EQ(sent(), kNothing);
    // A tape cannot be made while recording is disabled.
    ASSERT_TRUE(sendBus("MsgStartNormalVideo"));
    EXPECT_EQ(sent(), kNothing);
    EXPECT_EQ(count("MsgVideoTapeStatus"), 3);
}

TEST_F(Rec, EveryRecordingKindAnnouncesItsStatus)
{
    EnableRecord(p);
    take();
    // Each event kind replaces the loop tape; its stop brings the loop back.
    struct {
        int type;
        int status; // -1: none announced (the loop's 1 stays)
    } cases[] = {{4, 2}, {5, 2}, {7, 3}, {6, -1}, {1, -1}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_NE(normal(), nullptr);
        startEvent(c.type);
        EXPECT_EQ(normal(), nullptr);
        ASSERT_NE(event(), nullptr);
        EXPECT_EQ(IsEventTape(p), 1);
        EXPECT_EQ(sent(), c.status < 0 ? kNothing : announce(c.status, false));
        // A second start of another kind keeps the running clip and
        // announces the status of the kind asked for.
        TVideoTape *clip = event();
        const int again = c.type == 7 ? 4 : 7;
        startEvent(again);
        EXPECT_EQ(event(), clip);
        EXPECT_TRUE(log_->contains("Repeat start event video tape."));
        EXPECT_EQ(sent(), announce(again == 7 ? 3 : 2, false));
        // The stop brings the loop back.
        ASSERT_TRUE(sendBus("MsgStopEventVideo"));
        EXPECT_EQ(event(), nullptr);
        EXPECT_NE(normal(), nullptr);
        EXPECT_EQ(sent(), announce(1, false));
        EXPECT_TRUE(log_->contains("Change event video to normal video."));
    }
    log_->clear();
    ASSERT_TRUE(sendBus("MsgStopEventVideo"));
    EXPECT_TRUE(log_->contains("Event video already stopped."));
}

TEST_F(Rec, EmergencyPerUrgentLockType)
{
    EnableRecord(p);
    take();
    // Lock type 0: the loop tape carries the mark; the stop cuts it off and
    // starts no loop tape.
    GetMediaCfg()->uUrgLockType = 0;
    ASSERT_TRUE(sendBus("MsgStartUrgentVideo"));
    EXPECT_EQ(p->bUrgent.load(), 1);
    EXPECT_EQ(GetTapesUrgentVideo(normal()), 1);
    EXPECT_EQ(event(), nullptr);
    take();
    stopUrgent(1);
    EXPECT_EQ(p->bUrgent.load(), 0);
    EXPECT_EQ(normal(), nullptr);
    EXPECT_EQ(event(), nullptr);
    EXPECT_EQ(sent(), kNothing);
    // A stop with no mark and no emergency since the last stop closes the
    // interface's progress: 60 of 60.
    stopUrgent(1);
    EXPECT_EQ(take(), std::vector<Ipc>({{"md_ui", 203, "{\"step\":60,\"total\":60}", 0}}));
    // A stop without its flag only clears the emergency.
    ASSERT_TRUE(sendBus("MsgStartNormalVideo"));
    ASSERT_NE(normal(), nullptr);
    ASSERT_TRUE(sendBus("MsgStartUrgentVideo"));
    stopUrgent(0);
    EXPECT_EQ(p->bUrgent.load(), 0);
    EXPECT_NE(normal(), nullptr);
    take();

    // Lock type 5: the emergency is a clip of its own (record type 1).
    GetMediaCfg()->uUrgLockType = 5;
    stopUrgent(1); // the mark left on the loop tape is cut off
    ASSERT_TRUE(sendBus("MsgStartNormalVideo"));
    take();
    ASSERT_TRUE(sendBus("MsgStartUrgentVideo"));
    EXPECT_EQ(normal(), nullptr);
    ASSERT_NE(event(), nullptr);
    EXPECT_EQ(sent(), announce(3, false));
    // Another emergency marks the running clip.
    TVideoTape *clip = event();
    ASSERT_TRUE(sendBus("MsgStartUrgentVideo"));
    EXPECT_EQ(event(), clip);
    EXPECT_EQ(GetUrgentVideo(p), 1);
    stopUrgent(1);
    EXPECT_EQ(event(), nullptr);
    EXPECT_NE(normal(), nullptr);
    EXPECT_EQ(sent(), announce(1, false));
}

TEST_F(Rec, TimeLapseChangeDuringAMarkLeavesTheLoopStopped)
{
    EnableRecord(p);
    take();
    // Without a mark the loop restarts as time-lapse recording (type 3).
    timeLapse(1);
    EXPECT_EQ(IsTimeLapseTape(p), 1);
    ASSERT_NE(normal(), nullptr);
    EXPECT_EQ(sent(), announce(4, false));
    timeLapse(1);
    EXPECT_EQ(sent(), kNothing) << "the same status changes nothing";

    ASSERT_TRUE(sendBus("MsgStartUrgentVideo"));
    take();
    timeLapse(0);
    EXPECT_EQ(IsTimeLapseTape(p), 0);
    EXPECT_EQ(normal(), nullptr);
    EXPECT_EQ(sent(), kNothing);
    // An event clip is ended by a change too.
    ASSERT_TRUE(sendBus("MsgStartNormalVideo"));
    startEvent(7);
    ASSERT_NE(event(), nullptr);
    take();
    timeLapse(1);
    EXPECT_EQ(event(), nullptr);
    ASSERT_NE(normal(), nullptr);
    EXPECT_EQ(sent(), announce(4, false));
}

TEST_F(Rec, DisableRecordWithAndWithoutTheCard)
{
    struct {
        int sdReady;
        bool tapeKept;
    } cases[] = {{1, true}, {0, false}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.sdReady);
        EnableRecord(p);
        ASSERT_NE(normal(), nullptr);
        startEvent(7);
        ASSERT_NE(event(), nullptr);
        ASSERT_TRUE(sendBus("MsgStopEventVideo"));
        take();
        DisableRecord(p, c.sdReady, 1, 1);
        EXPECT_EQ(normal() != nullptr, c.tapeKept);
        EXPECT_EQ(event(), nullptr);
        EXPECT_EQ(sent(), announce(0, true));
        // The encoders stay paused until recording is enabled again.
        EXPECT_EQ(GetAVEncState(p->hMainEnc), AVENC_PAUSED);
        EXPECT_EQ(GetAVEncState(p->hSubEnc), AVENC_PAUSED);
    }
    EnableRecord(p);
    EXPECT_EQ(GetAVEncState(p->hMainEnc), AVENC_RUNNING);
    EXPECT_NE(normal(), nullptr);
    EXPECT_EQ(sent(), announce(1, true));
}

// The picture numbers of a recording's video frames, decoded by ffmpeg as
// `w` x `h` luma (-1 for a frame whose number cannot be read).
std::vector<int64_t> pictureNumbers(const std::string &path, uint32_t w, uint32_t h, const std::string &work)
{
    const std::string raw = work + "/frames.gray";
    int st = -1;
    kztest::run("ffmpeg -nostdin -v error -i '" + path + "' -vsync 0 -f rawvideo -pix_fmt gray -y '" + raw + "'", &st);
    std::vector<int64_t> out;
    if (st != 0)
        return out;
    std::ifstream in(raw, std::ios::binary);
    std::vector<uint8_t> y(size_t(w) * h);
    while (in.read(reinterpret_cast<char *>(y.data()), std::streamsize(y.size())))
        out.push_back(kz_velarn_read_counter(y.data(), w, h, w));
    unlink(raw.c_str());
    return out;
}

// Encoded time (us) the sub encoder has reached.
uint64_t subPts(TKZPreview *p)
{
    return KZDC_AVEC_GetCurFrmPTS(p->hSubEnc);
}

TEST_F(Rec, EventClipReplacesTheLoopAndTheNextLoopStartsPastItsEnd)
{
    auto waitRecorded = [&](uint64_t us) {
        const uint64_t from = subPts(p);
        return kztest::waitUntil([&] { return subPts(p) >= from + us; }, 300000);
    };
    EnableRecord(p);
    ASSERT_TRUE(waitRecorded(2000000));
    startEvent(7);
    ASSERT_NE(event(), nullptr);
    ASSERT_TRUE(waitRecorded(2000000));
    ASSERT_TRUE(sendBus("MsgStopEventVideo"));
    ASSERT_NE(normal(), nullptr);
    ASSERT_TRUE(waitRecorded(2000000));
    DisableRecord(p, 1, 1, 1);
    StopPreview(p);
    p = nullptr;
    ASSERT_TRUE(kzsim::waitWriters(120000));

    // The sub-stream files (960 x 540) of the card, in the order of their
    // last pictures (a clip begins with pictures from before its event).
    int st = -1;
    std::istringstream list(
        kztest::run("cd '" + root_->dir() + "' && find mnt/sd -type f -iname '*.mp4' -path '*/S/*'", &st));
    std::vector<std::pair<std::vector<int64_t>, std::string>> recs;
    for (std::string l; std::getline(list, l);) {
        if (l.empty())
            continue;
        const std::string f = root_->path("/" + l);
        recs.push_back({pictureNumbers(f, 960, 540, root_->dir()), f});
        ASSERT_FALSE(recs.back().first.empty()) << f;
        for (int64_t n : recs.back().first)
            ASSERT_GE(n, 0) << f;
    }
    ASSERT_EQ(recs.size(), 3u) << "loop, clip, loop";
    std::sort(recs.begin(), recs.end(), [](const auto &a, const auto &b) { return a.first.back() < b.first.back(); });
    std::vector<std::vector<int64_t>> nums;
    std::vector<std::string> files;
    for (auto &r : recs) {
        nums.push_back(r.first);
        files.push_back(r.second);
    }
    const std::string clipName = files[1].substr(files[1].rfind('/') + 1);
    EXPECT_NE(files[0].find("/NO"), std::string::npos);
    EXPECT_NE(files[2].find("/NO"), std::string::npos);
    EXPECT_EQ(clipName.find("NO"), std::string::npos) << "the clip is not a loop file: " << clipName;
    // No frame is repeated in a file, and the loop after the clip begins
    // after the clip's last picture.
    for (auto &n : nums)
        for (size_t i = 1; i < n.size(); i++)
            ASSERT_GT(n[i], n[i - 1]);
    EXPECT_GT(nums[2].front(), nums[1].back());
    // The clip takes over where the loop stopped, with the pictures cached
    // before its start: no picture is lost between the two.
    EXPECT_LE(nums[1].front(), nums[0].back() + 1);
}

// The boot after a parking wake-up records one clip, once per process: the
// case runs in a process of its own.
TEST_F(Rec, ParkingBootClipOncePerProcess)
{
#if KZ_TEST_EMULATED
    // The fresh process is this program started again, which user-mode
    // emulation without a registered interpreter cannot do.
    GTEST_SKIP() << "a re-executed test program does not start under emulation";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            kz_board_set_int("boot_reason", 1);
            GetMediaCfg()->uParking = 0; // a wake-up without parking surveillance: type 6
            EnableRecord(p);
            EXPECT_NE(event(), nullptr);
            EXPECT_EQ(normal(), nullptr);
            EXPECT_TRUE(log_->contains("Start record parking video, nParkingType 6."));
            EXPECT_EQ(startEventTypes(), std::vector<int>({6}));
            EXPECT_TRUE(log_->contains("Repeat start event video tape."));
            EXPECT_TRUE(log_->contains("Enable record, event video is running."));
            EXPECT_EQ(sent(), announce(1, true));

            // Later enables record the loop: the first step has decided,
            // the emergency step decides at its first call (type 6 is not
            // its type) and then has decided too.
            for (int pass : {1, 2}) {
                DisableRecord(p, 1, 1, 1);
                log_->clear();
                EnableRecord(p);
                EXPECT_EQ(log_->count("No need to record parking video."), pass) << pass;
                EXPECT_EQ(event(), nullptr);
                EXPECT_NE(normal(), nullptr);
            }
            EXPECT_EQ(startEventTypes(), std::vector<int>({6}));
            StopPreview(p);
            p = nullptr;
            kz_board_set_int("boot_reason", 0);
            const bool failed = ::testing::Test::HasFailure();
            down();
            std::exit(failed ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
