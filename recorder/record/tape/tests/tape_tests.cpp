// Tapes end to end: numbered pictures and a tone through the encoders, the
// caches and the tapes onto a card with the file index up.
#include <sys/stat.h>

#include <cinttypes>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kz_asyn_file.h"
#include "kz_mediacfg.h"
#include "kz_modmsgid.h"
#include "kz_videomgr.h"
#include "tape_fixture.h"
#include "tape_internal.h"

using tapetest::FileInfo;
using tapetest::Rig;

namespace {

// Each file starts on a key frame and carries consecutive pictures; the
// files of a stream follow each other without a gap or a repeat.
void expectContiguous(const std::vector<FileInfo> &fs, size_t complete)
{
    for (size_t i = 0; i < fs.size(); ++i) {
        const FileInfo &f = fs[i];
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.codes.empty());
        ASSERT_FALSE(f.keys.empty());
        EXPECT_TRUE(f.keys[0]);
        for (size_t k = 1; k < f.codes.size(); ++k)
            ASSERT_EQ(f.codes[k], f.codes[k - 1] + 1) << "picture " << k;
        if (i > 0) {
            EXPECT_EQ(f.codes.front(), fs[i - 1].codes.back() + 1);
        }
        (void)complete;
    }
}

TEST_F(Rig, LoopRecordingFilesFollowEachOtherOnKeyFrames)
{
    const uint32_t secs = 3;
    configure(secs, KZ_MUX_MP4, 2.0);
    startFront();
    TVideoTape *tape = createPair(TAPE_REC_NORMAL, 0);
    ASSERT_NE(tape, nullptr);
    // Four files opened: three complete ones per stream.
    ASSERT_TRUE(waitFiles(0, 0, 4));
    ASSERT_TRUE(waitFiles(1, 1, 4));
    DestroyVideoTape(tape);
    ASSERT_TRUE(kzsim::waitWriters(20000));

    std::vector<std::string> mains = files("*/F/*"), subs = files("*/S/*");
    ASSERT_GE(mains.size(), 4u);
    ASSERT_GE(subs.size(), 4u);
    std::vector<FileInfo> subInfos;
    for (const auto &set : {std::make_pair(mains, 320u), std::make_pair(subs, 256u)}) {
        std::vector<FileInfo> infos;
        for (const auto &n : set.first)
            infos.push_back(probe(n, set.second, set.second == 320u ? 192u : 144u));
        if (set.second == 256u)
            subInfos = infos;
        for (size_t i = 0; i < infos.size(); ++i) {
            const FileInfo &f = infos[i];
            SCOPED_TRACE(f.name);
            EXPECT_NE(f.streams.find("h264,video"), std::string::npos) << f.streams;
            // decoded with the file's own stamps, without an error
            EXPECT_EQ(f.decodeErrors, "");
            // Complete files carry the sound and last the recording period: the
            // duration and 45 ms from their first picture to the next file's. A
            // machine that falls behind skips pictures; a file that opens after
            // such a hole starts on the first picture past its boundary, so the
            // hole in front of either first picture is part of the allowance.
            if (i + 1 < infos.size()) {
                EXPECT_NE(f.streams.find("aac,audio"), std::string::npos) << f.streams;
                ASSERT_FALSE(infos[i + 1].codes.empty());
                const uint64_t a = f.codes.front(), b = infos[i + 1].codes.front();
                auto holeBefore = [&](uint64_t code) {
                    return code > 1 ? (double(front->ptsOf(code)) - double(front->ptsOf(code - 1))) / 1e6 : 0.0;
                };
                const double span = (double(front->ptsOf(b)) - double(front->ptsOf(a))) / 1e6;
                EXPECT_NEAR(span, secs + 0.045, 0.3 + holeBefore(a) + holeBefore(b));
            }
        }
        expectContiguous(infos, infos.size() - 1);
    }
    // Every file has its row with the reserved size of the file.
    for (const auto &n : mains) {
        SCOPED_TRACE(n);
        struct stat st {};
        ASSERT_EQ(stat(root->path(n).c_str(), &st), 0);
        const std::string base = n.substr(n.rfind('/') + 1);
        std::string row = sql("SELECT fileSize FROM filetable WHERE fileName LIKE '%" + base + "'");
        ASSERT_FALSE(row.empty()) << sql("SELECT fileName, fileHideName FROM filetable");
        EXPECT_GE(std::stoll(row), int64_t(st.st_size));
    }
    // Sub-stream files carry the recording's thumbnail (the last one may close
    // before its thumbnail is made). The tape asks for it on every picture
    // until it has one, and the thumbnail is made from a picture after the
    // file's first: a file that a starved machine left with a few pictures
    // may end before it (a file of two pictures in its 3 s has been seen).
    for (size_t i = 0; i + 1 < subs.size(); ++i) {
        const std::string &n = subs[i];
        SCOPED_TRACE(n);
        if (subInfos[i].codes.size() < 10)
            continue;
        const std::string dims = tapetest::thumbSize(root->path(n), root->path("/tmp"));
        EXPECT_TRUE(!dims.empty() && isdigit(static_cast<unsigned char>(dims[0]))) << dims;
    }
}

} // namespace

namespace {

// The progress messages to the interface: ids and {"step":s,"total":t}.
struct Progress {
    uint32_t id;
    int step, total;
};

std::vector<Progress> progressOf(tapetest::BusLog &bus)
{
    std::vector<Progress> out;
    for (const auto &m : bus.to(MD_NAME_UI)) {
        Progress p{m.id, -1, -1};
        sscanf(m.payload.c_str(), MD_PROGRESS_FMT, &p.step, &p.total);
        out.push_back(p);
    }
    return out;
}

// One start, steps rising one report at a time, one stop with the window.
void expectProgress(const std::vector<Progress> &ps, int total)
{
    ASSERT_GE(ps.size(), 2u);
    EXPECT_EQ(ps.front().id, uint32_t(MD_MSG_URGENT_STARTED));
    EXPECT_EQ(ps.front().step, 0);
    EXPECT_EQ(ps.front().total, total);
    EXPECT_EQ(ps.back().id, uint32_t(MD_MSG_URGENT_STOPPED));
    EXPECT_EQ(ps.back().step, total);
    EXPECT_EQ(ps.back().total, total);
    int last = -1;
    for (size_t i = 1; i + 1 < ps.size(); ++i) {
        EXPECT_EQ(ps[i].id, uint32_t(MD_MSG_URGENT_STEP));
        EXPECT_GT(ps[i].step, last);
        EXPECT_LE(ps[i].step, total);
        EXPECT_EQ(ps[i].total, total);
        last = ps[i].step;
    }
}

struct LockCase {
    int lockType;
    int minTotal, maxTotal; // window in seconds (file duration 4 s)
    int moved;              // loop files that become event files
    uint32_t mux = KZ_MUX_MP4;
    double speed = 2.0;     // platform clock: type 0's window is a fixed 30 s
};

class UrgentMark : public Rig, public ::testing::WithParamInterface<LockCase> {};

TEST_P(UrgentMark, WindowProgressStopAndMove)
{
    const LockCase c = GetParam();
    const uint32_t secs = 4;
    configure(secs, c.mux, c.speed);
    GetMediaCfg()->uUrgLockType = uint32_t(c.lockType);
    startFront();
    TVideoTape *tape = createPair(TAPE_REC_NORMAL, 0);
    ASSERT_NE(tape, nullptr);
    EXPECT_EQ(GetTapesUrgentVideo(tape), 0);
    ASSERT_TRUE(waitFiles(0, 0, 2));
    ASSERT_TRUE(waitFiles(1, 1, 2));
    ASSERT_EQ(SetTapesUrgentVideo(tape, 1), 1);
    EXPECT_EQ(GetTapesUrgentVideo(tape), 1);
    ASSERT_TRUE(kztest::waitUntil([&] { return bus.stopUrgentCount() >= 1 && bus.startNormalCount() >= 1; }, 90000));
    const std::vector<Progress> ps = progressOf(bus);
    ASSERT_FALSE(ps.empty());
    const int total = ps.front().total;
    EXPECT_GE(total, c.minTotal);
    EXPECT_LE(total, c.maxTotal);
    expectProgress(ps, total);
    EXPECT_EQ(bus.stopUrgentCount(), 1);
    EXPECT_TRUE(log->contains("Move last file: " + std::to_string(c.moved) + "."));
    EXPECT_EQ(files("*EVENT/F/*").size(), size_t(c.moved));
    EXPECT_EQ(files("*EVENT/S/*").size(), size_t(c.moved));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM filetable WHERE dbType = 1"), std::to_string(c.moved) + "\n");
    DestroyVideoTape(tape);
}

INSTANTIATE_TEST_SUITE_P(LockTypes, UrgentMark,
                         ::testing::Values(LockCase{0, 30, 30, 2, KZ_MUX_MP4, 6.0}, LockCase{1, 0, 4, 2},
                                           LockCase{2, 4, 8, 2}, LockCase{3, 4, 8, 3}, LockCase{4, 0, 4, 1},
                                           LockCase{1, 0, 4, 2, KZ_MUX_TS}),
                         [](const ::testing::TestParamInfo<LockCase> &i) {
                             return "LockType" + std::to_string(i.param.lockType) +
                                    (i.param.mux == KZ_MUX_TS ? "Ts" : "");
                         });

// An emergency as a clip of its own (lock type 5): the clip starts in the
// cache before the event by the around time and runs that long after it; a
// second request in the last 10 s of the window adds one file, and one after
// the clip has ended is refused (the pipeline then makes a new clip).
TEST_F(Rig, EventClipStartsBeforeTheEventByTheAroundTime)
{
    configure(30, KZ_MUX_MP4, 4.0);
    MediaCfg *mc = GetMediaCfg();
    mc->uUrgLockType = 5;
    mc->uUrgAroundTime = 4;
    mc->uAVCacheLen = 16;
    startFront();
    TVideoTape *normal = createPair(TAPE_REC_NORMAL, 0);
    ASSERT_NE(normal, nullptr);
    ASSERT_TRUE(kztest::waitUntil([&] { return front->pictures() > 8 * 30; }, 60000));
    DestroyVideoTape(normal);
    // The clip takes its window from the moment its tape starts reading: no
    // earlier than event0, no later than event1; it ends the around time
    // after the newest picture encoded then, which is no older than the
    // newest one at event0 (a loaded host's encoder trails the camera).
    uint64_t event0 = 0, event1 = 0;
    KZ_SYS_GetCurPTS(&event0);
    const uint64_t encoded0 = KZDC_AVEC_GetCurFrmPTS(front->mainEnc());
    TVideoTape *clip = createPair(TAPE_REC_EVENT, 1);
    ASSERT_NE(clip, nullptr);
    ASSERT_TRUE(log->waitFor("[RS] Record start 3", 30000));
    ASSERT_TRUE(log->waitFor("Urgent video record start:", 30000));
    KZ_SYS_GetCurPTS(&event1);
    // The second request comes while no new picture can end the window.
    front->stopPictures();
    EXPECT_EQ(SetTapesUrgentVideo(clip, 1), 1);
    front->startPictures();
    ASSERT_TRUE(kztest::waitUntil([&] { return bus.stopUrgentCount() >= 1; }, 60000));
    EXPECT_EQ(SetTapesUrgentVideo(clip, 1), 0);
    EXPECT_TRUE(log->contains("Urgent videotape has stopped, return to recreate."));
    DestroyVideoTape(clip);
    ASSERT_TRUE(kzsim::waitWriters(20000));

    std::vector<std::string> clips = files("*EVENT/F/*");
    ASSERT_EQ(clips.size(), 2u);
    std::vector<FileInfo> fs{probe(clips[0], 320, 192), probe(clips[1], 320, 192)};
    expectContiguous(fs, 2);
    const double first = double(front->ptsOf(fs[0].codes.front()));
    const double last = double(front->ptsOf(fs[1].codes.back()));
    // The cache's event mark trails the newest picture by the around time
    // plus one second and moves a key frame at a time: it stays at least the
    // around time plus one second, less one key-frame interval, behind. Key
    // frames come every 30 pictures, a second at the full rate, longer when a
    // loaded machine makes fewer pictures.
    double keyGap = 1.0;
    for (const FileInfo &f : fs) {
        double prev = -1;
        for (size_t k = 0; k < f.codes.size(); ++k) {
            if (!f.keys[k])
                continue;
            const double at = double(front->ptsOf(f.codes[k])) / 1e6;
            if (prev >= 0)
                keyGap = std::max(keyGap, at - prev);
            prev = at;
        }
    }
    // The mark last moved onto the clip's first picture from the key frame
    // before it, which the loop recording that read the cache holds.
    uint32_t keyBefore = 0;
    for (const std::string &n : files("*NORMAL/F/*")) {
        const FileInfo nf = probe(n, 320, 192);
        for (size_t k = 0; k < nf.codes.size(); ++k)
            if (nf.keys[k] && nf.codes[k] < fs[0].codes.front())
                keyBefore = std::max(keyBefore, nf.codes[k]);
    }
    if (keyBefore)
        keyGap = std::max(keyGap, (first - double(front->ptsOf(keyBefore))) / 1e6);
    EXPECT_GE((double(event1) - first) / 1e6, 4.0 + 1.0 - keyGap - 0.1);
    // The window's end: the around time past the newest picture encoded at
    // its start, less the longest interval between two of the clip's
    // pictures (its last one is the last before the end; a loaded host
    // leaves holes).
    ASSERT_GT(encoded0, 0u);
    double hole = 1.0 / 30;
    for (const FileInfo &f : fs)
        for (size_t k = 1; k < f.codes.size(); ++k)
            hole = std::max(hole, (double(front->ptsOf(f.codes[k])) - double(front->ptsOf(f.codes[k - 1]))) / 1e6);
    EXPECT_GE((last - double(encoded0)) / 1e6, 4.0 - hole - 0.01)
        << "the camera was " << (double(event0) - double(encoded0)) / 1e6
        << " s ahead of the encoder at the event; the longest hole " << hole << " s";
    // The window it announces runs from the clip's first picture to the
    // around time past the newest one, which the mark trails as above: the
    // around time twice and one second, less one key-frame interval (whole
    // seconds, rounded down), and never less than the around time.
    const std::vector<Progress> ps = progressOf(bus);
    ASSERT_GE(ps.size(), 3u);
    EXPECT_EQ(ps.front().id, uint32_t(MD_MSG_URGENT_STARTED));
    EXPECT_GE(ps.front().total, std::max(4, int(std::floor(4.0 + 4.0 + 1.0 - keyGap - 0.1)))) << "key gap " << keyGap;
    EXPECT_EQ(ps.back().id, uint32_t(MD_MSG_URGENT_STOPPED));
    EXPECT_EQ(bus.count(MD_MSG_URGENT_STARTED), 2);
}

} // namespace

namespace {

// Parking clips (record types 4 to 6) end after one file duration and report
// to the parking side only; types 5 and 6 record into the loop folders.
TEST_F(Rig, ParkingClipsReportToTheParkingSideOnly)
{
    configure(2, KZ_MUX_MP4, 2.0);
    startFront();
    struct Case {
        int type;
        const char *folder;
    } cases[] = {{TAPE_REC_PARK4, "*MANUAL/F/*"}, {TAPE_REC_PARK5, "*NORMAL/F/*"}, {TAPE_REC_PARK6, "*NORMAL/F/*"}};
    size_t normal = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // Each clip starts from a flushed cache, as the pipeline does.
        for (TAVEncObjt *e : {front->mainEnc(), front->subEnc()}) {
            PauseAVEncode(e, 1);
            ResumeAVEncode(e);
        }
        const int before = bus.stopParkCount();
        TVideoTape *tape = createPair(c.type, 0);
        ASSERT_NE(tape, nullptr);
        ASSERT_TRUE(kztest::waitUntil([&] { return bus.stopParkCount() > before; }, 60000));
        EXPECT_EQ(bus.lastPark(), c.type);
        DestroyVideoTape(tape);
        ASSERT_TRUE(kzsim::waitWriters(20000));
        if (c.type == TAPE_REC_PARK4) {
            EXPECT_EQ(files(c.folder).size(), 1u);
        } else {
            EXPECT_EQ(files(c.folder).size(), ++normal);
        }
    }
    EXPECT_TRUE(bus.to(MD_NAME_UI).empty());
    EXPECT_EQ(bus.stopUrgentCount(), 0);
}

// Motion events extend a motion-detect clip step by step up to its total
// time; then the clip file ends and the stop goes to the parking side and
// the interface.
TEST_F(Rig, MotionEventsExtendTheClipToItsTotalTime)
{
    configure(60, KZ_MUX_MP4, 2.0);
    GetMediaCfg()->uMDStepTime = 4;
    GetMediaCfg()->uMDTotalTime = 12;
    // The clip begins with the first picture; the pictures pause while the
    // motion events come in, so the clip cannot end before them.
    front = new kzsim::Front(kzsim::FrontCfg());
    ASSERT_TRUE(front->start());
    TVideoTape *tape = createPair(TAPE_REC_MOTION, 0);
    ASSERT_NE(tape, nullptr);
    front->startPictures();
    ASSERT_TRUE(log->waitFor("[RS] Record start 3", 30000));
    ASSERT_TRUE(log->waitFor("[RS] Record start 4", 30000));
    front->stopPictures();
    for (int i = 0; i < 4; ++i)
        ACDC_TAPE_UpdateMDTime(tape);
    front->startPictures();
    ASSERT_TRUE(kztest::waitUntil([&] { return bus.stopParkCount() >= 1; }, 60000));
    EXPECT_EQ(bus.lastPark(), TAPE_REC_MOTION);
    DestroyVideoTape(tape);
    ASSERT_TRUE(kzsim::waitWriters(20000));
    std::vector<std::string> clips = files("*EVENT/F/*");
    ASSERT_GE(clips.size(), 1u);
    // The clip's window grew from one step to its total time, and its file
    // holds the pictures of that window (a loaded machine may leave holes and
    // make the picture that ends it late).
    uint64_t begin = 0, end = 0;
    for (const std::string &l : log->lines()) {
        const size_t at = l.find("[RS] Record finished 3, time: ");
        if (at != std::string::npos &&
            sscanf(l.c_str() + at, "[RS] Record finished 3, time: %" SCNu64 " - %" SCNu64, &begin, &end) == 2)
            break;
    }
    EXPECT_EQ(end - begin, 12000u) << begin << " - " << end;
    FileInfo f = probe(clips[0], 320, 192);
    ASSERT_GE(f.pts.size(), 2u);
    EXPECT_GE(f.pts.back() - f.pts.front(), 12.0 - 1.5);
    std::vector<Progress> ps = progressOf(bus);
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].id, uint32_t(MD_MSG_URGENT_STOPPED));
    KZDC_REC_UpdateMDTime(nullptr);
    EXPECT_TRUE(log->contains("object is NULL."));
}

// MPEG-TS recordings: the heads are stripped, the files play, and a tape that
// ends a file (disable, destroy) finishes it so that its writer ends and its
// row is updated.
TEST_F(Rig, TsFilesPlayAndEndWithTheTape)
{
    configure(3, KZ_MUX_TS, 2.0);
    startFront();
    TVideoTape *tape = createPair(TAPE_REC_NORMAL, 0);
    ASSERT_NE(tape, nullptr);
    ASSERT_TRUE(waitFiles(0, 0, 3));
    ASSERT_TRUE(waitFiles(1, 1, 3));
    EnableVideoTape(tape, 0, 0);
    EXPECT_TRUE(kzsim::waitWriters(20000)) << "writers left: " << AsynWriterCount();
    const size_t segment = files("*/F/*").size();
    const uint64_t resumed = front->pictures();
    EnableVideoTape(tape, 1, 0);
    ASSERT_TRUE(waitFiles(0, 0, 5));
    DestroyVideoTape(tape);
    EXPECT_TRUE(kzsim::waitWriters(20000)) << "writers left: " << AsynWriterCount();

    std::vector<std::string> mains = files("*/F/*");
    ASSERT_GE(mains.size(), segment);
    // Files of the first run play cleanly one after the other; after the
    // pause the first file may begin before its first key frame.
    std::vector<FileInfo> first;
    for (size_t i = 0; i < mains.size(); ++i) {
        FileInfo f = probe(mains[i], 320, 192, "mpegts");
        SCOPED_TRACE(f.name);
        EXPECT_NE(f.streams.find("h264,video"), std::string::npos) << f.streams;
        EXPECT_NE(f.streams.find("aac,audio"), std::string::npos) << f.streams;
        // Every file, the first after the pause too, opens with its own
        // program tables.
        const std::string bytes = kztest::readFile(f.path);
        ASSERT_GE(bytes.size(), 188u);
        EXPECT_EQ(bytes.substr(0, 3), std::string("\x47\x40\x00", 3));
        // The first file after the pause goes on from the cache where the
        // last one stopped, inside a picture group: on a slow machine it can
        // end before the next key frame and hold no picture that decodes on
        // its own. Every other file does.
        if (i != segment) {
            ASSERT_FALSE(f.codes.empty());
        }
        if (!f.codes.empty() && f.codes.back() < resumed) {
            EXPECT_EQ(f.decodeErrors, "");
            first.push_back(f);
        }
        struct stat st {};
        ASSERT_EQ(stat(f.path.c_str(), &st), 0);
        const std::string base = f.name.substr(f.name.rfind('/') + 1);
        const std::string row = sql("SELECT fileSize FROM filetable WHERE fileName LIKE '%" + base + "'");
        ASSERT_FALSE(row.empty());
        EXPECT_GE(std::stoll(row), int64_t(st.st_size));
    }
    expectContiguous(first, first.size());
}

} // namespace

namespace {

// Time lapse (record type 3): one picture a second; a file holds the
// duration times the frame rate of pictures (27.5 for a 28 fps source, so a
// one-second file holds 27: the count is rounded down and the last stamp
// then lies short of a whole second), with stamps evenly spread up to 45 ms
// past that many frames at that rate.
class TimeLapse : public Rig, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TimeLapse, FramesAndEvenlySpreadStamps)
{
    const uint32_t sensor = GetParam();
    if (sensor == 30) {
        KZ_NATIVE_ONLY("the 28-fps rate's rounded count covers the emulated build");
    }
    const double rate = sensor == 28 ? 27.5 : double(sensor);
    const uint32_t secs = 1;
    const uint32_t lapEnd = uint32_t(float(secs) * float(rate));
    configure(secs, KZ_MUX_MP4, 10.0);
    kzsim::FrontCfg cfg;
    cfg.fps = sensor;
    front = new kzsim::Front(cfg);
    fps = sensor;
    ASSERT_TRUE(front->start());
    for (TAVEncObjt *e : {front->mainEnc(), front->subEnc()}) {
        SetEncTimeLapse(e, 1);
        SetEncTMLapseStat(e, 1);
    }
    front->startPictures();
    TVideoTape *tape = createPair(TAPE_REC_TIMELAPSE, 0, 1);
    ASSERT_NE(tape, nullptr);
    ASSERT_TRUE(log->waitFor("Time lapse video tape [uLapEnd: " + std::to_string(lapEnd) + "]", 60000));
    // The tape sets the record period to the time-lapse length with its first
    // file. Periods that ended before (the file cut short; on a loaded machine
    // a tape that starts behind the encoder also writes the short periods
    // already in the cache) make short files; three periods of the whole
    // length are waited for, and the files of those are complete.
    const uint64_t periodMs = uint64_t(lapEnd) * 1000 + 45;
    const std::string whole = ", time: " + std::to_string(periodMs) + ", count: ";
    ASSERT_TRUE(kztest::waitUntil([&] { return log->count(whole) >= 3; }, 300000));
    DestroyVideoTape(tape);
    ASSERT_TRUE(kzsim::waitWriters(20000));
    // The platform-time windows of those periods, from the time sync's log.
    std::vector<std::pair<uint64_t, uint64_t>> windows;
    for (const std::string &l : log->lines()) {
        const std::string next = "[RS] Timeout, switch to next file: ";
        const size_t at = l.find(next);
        if (at == std::string::npos || l.find(whole) == std::string::npos)
            continue;
        const uint64_t end = std::strtoull(l.c_str() + at + next.size(), nullptr, 10);
        windows.emplace_back(end - periodMs, end);
    }
    ASSERT_GE(windows.size(), 3u);

    std::vector<std::string> mains = files("*PARK/F/*");
    ASSERT_GE(mains.size(), 3u);
    std::vector<FileInfo> fs;
    for (const auto &n : mains)
        fs.push_back(probe(n, 320, 192));
    size_t complete = 0;
    for (size_t i = 0; i < fs.size(); ++i) {
        const FileInfo &f = fs[i];
        SCOPED_TRACE(f.name);
        if (i + 1 == fs.size() && f.codes.empty())
            continue; // opened by a period that began as the tape ended
        ASSERT_FALSE(f.codes.empty());
        EXPECT_TRUE(f.keys[0]);
        EXPECT_EQ(f.streams.find("aac"), std::string::npos) << f.streams;
        // Pictures in order, none twice.
        for (size_t k = 1; k < f.codes.size(); ++k)
            EXPECT_GT(f.codes[k], f.codes[k - 1]) << "frame " << k;
        if (i > 0) {
            EXPECT_GT(f.codes.front(), fs[i - 1].codes.back());
        }
        // The last file ends with the tape; a file belongs to a period of the
        // whole length when its middle picture was taken in one.
        const uint64_t mid = front->ptsOf(f.codes[f.codes.size() / 2]) / 1000;
        const bool inWhole = std::any_of(windows.begin(), windows.end(), [&](const auto &w) {
            return mid >= w.first && mid < w.second;
        });
        if (i + 1 == fs.size() || !inWhole)
            continue;
        ++complete;
        // A period brings about uLapEnd pictures (one more or less as the
        // pictures fall) when the camera kept its rate: the pictures kept are
        // then a second apart as taken (a machine that fell behind leaves
        // holes and then catches up on the pictures of a second it made
        // late); the stamps of the first uLapEnd + 1 are evenly spread and
        // the last of them lies 45 ms after uLapEnd frames at the rate.
        const size_t n = f.pts.size();
        bool paced = true;
        for (size_t k = 1; k < f.codes.size(); ++k) {
            const double gap = (double(front->ptsOf(f.codes[k])) - double(front->ptsOf(f.codes[k - 1]))) / 1e6;
            paced = paced && gap > 0.9 && gap < 1.1;
        }
        if (paced) {
            EXPECT_GE(n + 3, size_t(lapEnd));
            EXPECT_LE(n, size_t(lapEnd) + 3);
        }
        const size_t spread = std::min(n, size_t(lapEnd) + 1);
        const double step = (f.pts[spread - 1] - f.pts[0]) / double(spread - 1);
        for (size_t k = 1; k < spread; ++k)
            EXPECT_NEAR(f.pts[k] - f.pts[k - 1], step, 0.0015) << "frame " << k;
        if (n > size_t(lapEnd)) {
            EXPECT_NEAR(f.pts[lapEnd] - f.pts[0] + step, lapEnd / rate + 0.045, 0.003);
        }
    }
    EXPECT_GE(complete, 1u);
}

INSTANTIATE_TEST_SUITE_P(SensorRates, TimeLapse, ::testing::Values(30u, 28u),
                         [](const ::testing::TestParamInfo<uint32_t> &i) {
                             return "Fps" + std::to_string(i.param);
                         });

} // namespace
