// Recording control of the front pipeline, read from the module messages it
// sends through "MsgSendIPCMsg": announcements only on change and in order,
// every recording kind, the emergency paths per urgent lock type, a
// time-lapse change during a mark, no tape built while the pipeline stops,
// disabling with and without the card, the sub-stream twin showing the main stream's pictures while the display runs,
// and the parking boot clips once per process.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>

#include "front_sim.h"
#include "kz_board.h"
#include "kz_display.h"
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

// The file manager starts normal video once an emergency's files are moved;
// the tape's stop, posted before, may reach the bus only after that start.
// The late stop must not take the loop away: it ends the marked tape, then
// the loop goes on in a new one.
TEST_F(Rec, EmergencyStopHandedOverAfterTheNextLoopStartLeavesTheLoopRecording)
{
    EnableRecord(p);
    GetMediaCfg()->uUrgLockType = 0;
    ASSERT_TRUE(sendBus("MsgStartUrgentVideo"));
    ASSERT_NE(normal(), nullptr);
    ASSERT_EQ(GetTapesUrgentVideo(normal()), 1);
    take();
    ASSERT_TRUE(sendBus("MsgStartNormalVideo"));
    stopUrgent(1);
    EXPECT_EQ(p->bUrgent.load(), 0);
    ASSERT_NE(normal(), nullptr) << "the late stop removed the new loop tape";
    EXPECT_EQ(GetTapesUrgentVideo(normal()), 0);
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

// A tape asked for while the pipeline stops (on the device, the closing of
// a mark's last file asks for the loop again, from the writer's thread) is
// never built: here the ask comes while the encoders are being deleted.
std::atomic<int> g_stopAsks{0};

int askForLoop(void *, void *)
{
    g_stopAsks++;
    sendBus("MsgStartNormalVideo");
    return 0;
}

TEST_F(Rec, ATapeAskedForWhileThePipelineStopsIsNeverBuilt)
{
    EnableRecord(p);
    ASSERT_NE(normal(), nullptr);
    g_stopAsks = 0;
    ASSERT_EQ(AddMVCSink("MsgDelARecSink", askForLoop, nullptr), 0);
    StopPreview(p);
    p = nullptr;
    DelMVCSink("MsgDelARecSink", askForLoop, nullptr);
    EXPECT_GT(g_stopAsks.load(), 0) << "the encoders' deletion sends their sink removal";
    EXPECT_EQ(KZObjtOutstanding(), 0) << "no tape is left on the deleted encoders";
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

// A recording's pictures as `w` x `h` luma (ffmpeg scales them), kept in a
// file under `work`, with the number each one carries (-1 when unreadable).
struct Decoded {
    std::string raw;
    std::vector<int64_t> numbers;
    uint32_t w, h;
    Decoded(const std::string &path, uint32_t width, uint32_t height, const std::string &work, const std::string &tag)
        : raw(work + "/" + tag + ".gray"), w(width), h(height)
    {
        int st = -1;
        // Each picture with the file's own time stamp: a loaded host's
        // uneven spacing puts no two on one tick of a guessed rate.
        kztest::run("ffmpeg -nostdin -v error -i '" + path + "' -vsync 0 -enc_time_base -1 -vf scale=" +
                        std::to_string(w) + ":" + std::to_string(h) + " -f rawvideo -pix_fmt gray -y '" + raw + "'",
                    &st);
        if (st != 0)
            return;
        std::ifstream in(raw, std::ios::binary);
        std::vector<uint8_t> y(size_t(w) * h);
        while (in.read(reinterpret_cast<char *>(y.data()), std::streamsize(y.size())))
            numbers.push_back(kz_velarn_read_counter(y.data(), w, h, w));
    }
    ~Decoded() { unlink(raw.c_str()); }
    std::vector<uint8_t> frame(size_t i) const
    {
        std::vector<uint8_t> y(size_t(w) * h);
        std::ifstream in(raw, std::ios::binary);
        in.seekg(std::streamoff(i * y.size()));
        in.read(reinterpret_cast<char *>(y.data()), std::streamsize(y.size()));
        return y;
    }
};

// The picture numbers of a recording's video frames (-1 for a frame whose
// number cannot be read).
std::vector<int64_t> pictureNumbers(const std::string &path, uint32_t w, uint32_t h, const std::string &work)
{
    return Decoded(path, w, h, work, "frames").numbers;
}

// Encoded time (us) the sub encoder has reached.
uint64_t subPts(TKZPreview *p)
{
    return KZDC_AVEC_GetCurFrmPTS(p->hSubEnc);
}

TEST_F(Rec, EventClipReplacesTheLoopAndTheNextLoopStartsPastItsEnd)
{
    // Each part goes on until the sub-stream tape of its kind (channel 1 for
    // the loop, 4 for the clip) and the main-stream tape beside it (0, 3)
    // have saved their `nth` first picture, then for `us` more of encoded
    // time: a loaded host may keep a new tape's thread waiting well past the
    // encoder, and the main stream's encoder behind the sub-stream's (a
    // pair whose main file got no picture is deleted with its twin at the
    // stop).
    auto waitRecorded = [&](int chnl, int nth, uint64_t us) {
        const std::string first = "Save first frame for chnl: " + std::to_string(chnl) + "(";
        const std::string mainFirst = "Save first frame for chnl: " + std::to_string(chnl - 1) + "(";
        if (!kztest::waitUntil([&] { return log_->count(first) >= nth && log_->count(mainFirst) >= nth; }, 300000))
            return false;
        const uint64_t from = subPts(p);
        return kztest::waitUntil([&] { return subPts(p) >= from + us; }, 300000);
    };
    EnableRecord(p);
    ASSERT_TRUE(waitRecorded(1, 1, 2000000));
    startEvent(7);
    ASSERT_NE(event(), nullptr);
    ASSERT_TRUE(waitRecorded(4, 1, 2000000));
    ASSERT_TRUE(sendBus("MsgStopEventVideo"));
    ASSERT_NE(normal(), nullptr);
    ASSERT_TRUE(waitRecorded(1, 2, 2000000));
    DisableRecord(p, 1, 1, 1);
    StopPreview(p);
    p = nullptr;
    ASSERT_TRUE(kzsim::waitWriters(120000));

    // The sub-stream files (960 x 540) of the card: the two loop files in
    // the order of their names (the tape's count), and the clip. (Not all
    // three in the order of their last pictures: a clip stopped while its
    // tape is still writing the pictures cached before its event ends at the
    // stop, which may come before the last picture of the loop it replaced;
    // the pictures it had not written yet are dropped with the caches.)
    int st = -1;
    std::istringstream list(kztest::run(
        "cd '" + root_->dir() + "' && find mnt/sd -type f -iname '*.mp4' -path '*/S/*' | sort", &st));
    std::vector<std::vector<int64_t>> loops, clips;
    std::vector<std::string> clipNames;
    for (std::string l; std::getline(list, l);) {
        if (l.empty())
            continue;
        const std::string f = root_->path("/" + l);
        std::vector<int64_t> n = pictureNumbers(f, 960, 540, root_->dir());
        ASSERT_FALSE(n.empty()) << f;
        const auto unread = std::find(n.begin(), n.end(), -1);
        if (unread != n.end()) {
            // Kept beside the test tree, with what the decoder says of it,
            // for a look after the run (the root goes with the case).
            const std::string kept = kztest::keptDir();
            kztest::run("cp '" + f + "' '" + kept + "/'");
            const size_t at = size_t(unread - n.begin());
            std::string around;
            for (size_t k = at > 3 ? at - 3 : 0; k < std::min(n.size(), at + 4); ++k)
                around += " " + std::to_string(n[k]);
            ADD_FAILURE() << f << ": picture " << at << " of " << n.size() << " carries no number (kept in "
                          << kept << "); the numbers around it:" << around << "\n"
                          << kztest::run("ffmpeg -nostdin -v warning -i '" + f + "' -f null - 2>&1");
            return;
        }
        const std::string name = f.substr(f.rfind('/') + 1);
        if (name.compare(0, 2, "NO") == 0) {
            loops.push_back(n);
        } else {
            clips.push_back(n);
            clipNames.push_back(name);
        }
    }
    ASSERT_EQ(loops.size(), 2u) << "loop, clip, loop";
    ASSERT_EQ(clips.size(), 1u) << "loop, clip, loop: " << ::testing::PrintToString(clipNames);
    const std::vector<std::vector<int64_t>> nums = {loops[0], clips[0], loops[1]};
    // No frame is repeated in a file, and the loop after the clip begins
    // after the clip's last picture.
    for (auto &n : nums)
        for (size_t i = 1; i < n.size(); i++)
            ASSERT_GT(n[i], n[i - 1]);
    EXPECT_GT(nums[2].front(), nums[1].back());
    EXPECT_GT(nums[2].front(), nums[0].back());
    // The clip takes over where the loop stopped, with the pictures cached
    // before its start: no picture is lost between the two.
    EXPECT_LE(nums[1].front(), nums[0].back() + 1);
}

double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

int countVideo(MediaFrame *mf, void *ctx)
{
    if (mf && mf->nType == MF_TYPE_VENC)
        ++*static_cast<std::atomic<int> *>(ctx);
    return 0;
}

// With the display turning every camera picture onto the panel, the hidden
// sub-stream twin shows what the main stream shows: each picture of the
// recording that both files carry (matched by the number the camera drew
// into it; a loaded host drops different pictures in each) agrees, the
// main one scaled to the twin's size, from the first picture to the last.
TEST_F(Rec, SubStreamTwinShowsTheMainPicturesWhileTheDisplayRuns)
{
    KZ_NATIVE_ONLY("seconds of the front pipeline, the display and both encoders, every picture decoded and compared");
    TVOObjt *vo = InitDisplay();
    ASSERT_NE(vo, nullptr);
    SetDisplay(p, vo);
    std::atomic<int> encoded{0};
    ASSERT_TRUE(AddEncESSink(p->hMainEnc, countVideo, &encoded));
    EnableRecord(p);
    // Seconds of pictures in the main file, well past the display's black
    // frames, while the display turns each camera picture in a block of the
    // common pools the camera's channels take theirs from.
    auto mainPts = [&] { return KZDC_AVEC_GetCurFrmPTS(p->hMainEnc); };
    ASSERT_TRUE(kztest::waitUntil([&] { return mainPts() != 0; }, 600000));
    const uint64_t from = mainPts();
    const int before = encoded.load();
    ASSERT_TRUE(
        kztest::waitUntil([&] { return mainPts() >= from + 6000000 && encoded.load() >= before + 60; }, 600000));
    DisableRecord(p, 1, 1, 1);
    DelEncESSink(p->hMainEnc, countVideo, &encoded);
    StopPreview(p);
    p = nullptr;
    DeinitDisplay(vo);
    ASSERT_TRUE(kzsim::waitWriters(120000));

    auto only = [&](const char *folder) {
        int st = -1;
        std::istringstream list(kztest::run(
            "cd '" + root_->dir() + "' && find mnt/sd/NORMAL -type f -iname '*.mp4' -path '*/" + folder + "/*'", &st));
        std::vector<std::string> files;
        for (std::string l; std::getline(list, l);)
            if (!l.empty())
                files.push_back(root_->path("/" + l));
        return files;
    };
    // A host slow enough to take longer than a loop file for those pictures
    // has switched to the next pair of files: each twin is compared with
    // the main file of its name (the last main file may have none yet, when
    // the stop came before the sub stream switched).
    const std::vector<std::string> mains = only("F"), subs = only("S");
    ASSERT_GE(mains.size(), 1u);
    ASSERT_GE(subs.size(), 1u);
    ASSERT_LE(subs.size(), mains.size());
    size_t pairs = 0;
    int64_t first = -1, last = -1;
    std::string unlike;
    for (const std::string &twin : subs) {
        const std::string name = twin.substr(twin.rfind('/'));
        const auto mainOf = std::find_if(mains.begin(), mains.end(), [&](const std::string &m) {
            return m.size() > name.size() && m.compare(m.size() - name.size(), name.size(), name) == 0;
        });
        ASSERT_NE(mainOf, mains.end()) << twin << " has no main file";
        SCOPED_TRACE(name);
        // At half the twin's size the decoded pictures stay small and the
        // camera's numbers legible.
        const Decoded main(*mainOf, 480, 270, root_->dir(), "main"), sub(twin, 480, 270, root_->dir(), "sub");
        ASSERT_FALSE(main.numbers.empty());
        ASSERT_FALSE(sub.numbers.empty());
        std::map<int64_t, size_t> inMain;
        for (size_t i = 0; i < main.numbers.size(); i++) {
            ASSERT_GE(main.numbers[i], 0) << "main picture " << i;
            inMain.emplace(main.numbers[i], i);
        }
        for (size_t i = 0; i < sub.numbers.size(); i++) {
            ASSERT_GE(sub.numbers[i], 0) << "twin picture " << i;
            auto m = inMain.find(sub.numbers[i]);
            if (m == inMain.end())
                continue;
            const double db = psnr(main.frame(m->second), sub.frame(i));
            if (db < 30.0)
                unlike += " " + std::to_string(sub.numbers[i]) + " (" + std::to_string(db) + " dB)";
            ++pairs;
            if (first < 0 || sub.numbers[i] < first)
                first = sub.numbers[i];
            last = std::max(last, sub.numbers[i]);
        }
    }
    EXPECT_EQ(unlike, "") << "pictures unlike their main ones, of " << pairs << " compared";
    // Pictures from all over the recording were compared.
    EXPECT_GE(pairs, 10u);
    EXPECT_GE(last - first, 90) << "camera pictures between the first and the last compared one";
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
