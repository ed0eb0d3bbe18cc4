// Recording files through the whole writer path: media file, file manager,
// asynchronous file and its writer thread, onto a simulated card with the
// file index up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "card_fixture.h"
#include "kz_asyn_file.h"
#include "kz_asyn_file_mgr.h"
#include "kz_common.h"
#include "kz_es_fixture.h"
#include "kz_md_file_mgr.h"
#include "kz_media_file.h"
#include "kz_mp4mux.h"
#include "kz_space_check.h"
#include "kz_videomgr.h"
#include "kzdc_tsmux.h"

using rectest::Card;

namespace {

struct Page {
    uint32_t size = uint32_t(sysconf(_SC_PAGESIZE));
};

// Feeds `secs` seconds of H.264 video and 16 kHz AAC, with frame heads, to
// `write` in time order. Stops early when `stopAfterVideo` frames are fed.
template <typename F>
bool feedFrames(const std::string &dir, int secs, F write, size_t stopAfterVideo = SIZE_MAX)
{
    std::string v = kzfix::makeVideo(dir, false, secs);
    std::string a = kzfix::makeAudio(dir, 16000, 1, secs);
    if (v.empty() || a.empty())
        return false;
    auto aus = kzfix::accessUnits(kzfix::readBytes(v), false);
    auto afr = kzfix::adtsFrames(kzfix::readBytes(a));
    const uint64_t base = 7000000000ull;
    size_t vi = 0, ai = 0;
    while ((vi < aus.size() || ai < afr.size()) && vi < stopAfterVideo) {
        uint64_t vt = vi < aus.size() ? base + vi * 1000000ull / 30 : UINT64_MAX;
        uint64_t at = ai < afr.size() ? base + ai * 64000ull : UINT64_MAX;
        std::vector<uint8_t> buf(KZ_FRAME_HEAD_SIZE, 0);
        ESDataInfo es{};
        if (vt <= at) {
            buf.insert(buf.end(), aus[vi].data.begin(), aus[vi].data.end());
            es.uFlags = aus[vi].key ? ES_FLAG_KEY : 0;
            es.u64PTS = vt;
            ++vi;
        } else {
            buf.insert(buf.end(), afr[ai].begin(), afr[ai].end());
            es.uFlags = ES_FLAG_AUDIO;
            es.u64PTS = at;
            ++ai;
        }
        es.pData = buf.data();
        es.uLen = uint32_t(buf.size());
        write(es);
    }
    return true;
}

TAVMuxCfg muxCfg(bool thumb)
{
    TAVMuxCfg c{};
    c.uWidth = 320;
    c.uHeight = 240;
    c.uFrameRate = 30;
    c.uVBufSize = 2048;
    c.uSampleRate = 16000;
    c.uChannels = 1;
    c.uAudioOn = 1;
    c.uSamplesPerFrm = 1024;
    c.pszFormat = "mp4";
    c.bThumb = thumb;
    return c;
}

uint32_t be32(const std::vector<uint8_t> &b, size_t o)
{
    return (uint32_t(b[o]) << 24) | (uint32_t(b[o + 1]) << 16) | (uint32_t(b[o + 2]) << 8) |
           b[o + 3];
}

double probeDuration(const std::string &file)
{
    std::string s = kzfix::sh("ffprobe -v error -show_entries format=duration -of default=nw=1 '" +
                              file + "' 2>&1");
    auto p = s.find("duration=");
    return p == std::string::npos ? -1.0 : atof(s.c_str() + p + 9);
}

std::string decodeErrors(const std::string &file)
{
    return kzfix::sh("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1");
}

} // namespace

TEST(AsynFileLayout, HeadSizeFollowsDurationAndThumbnail)
{
    struct {
        uint32_t dur;
        int thumb;
        uint32_t want;
    } cases[] = {
        {59, 0, 69632},  {601, 0, 69632}, {60, 0, 69632},      {600, 0, 512000},
        {60, 1, 110592}, {300, 1, 307200}, {120, 0, 118784},   {0, 0, 69632},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AsynHeadSize(c.dur, c.thumb, 4096), c.want) << c.dur << " " << c.thumb;
}

TEST(AsynFileLayout, WriteChunkIsWholePages)
{
    struct {
        uint32_t queued, bitrate, want;
    } cases[] = {
        {0, 1000, 0},          {100, 1000, 4096},      {5000, 1000, 4096},
        {32768, 10000, 32768}, {65536, 20000, 65536},  {131072, 20001, 131072},
        {40000, 20001, 36864},
        // a backlog goes in writes of up to 1 MiB, whole pages
        {40000, 1000, 36864},  {1 << 20, 10000, 1 << 20}, {3 << 20, 20001, 1 << 20},
        {(1 << 20) + 5000, 1000, 1 << 20}, {200000, 10000, 196608},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetWriteChunk(c.queued, c.bitrate, 4096), c.want) << c.queued << " " << c.bitrate;
}

TEST(AsynFileGuard, InvalidHandlesAreRefused)
{
    kztest::LogCapture log;
    int bogus = 0;
    EXPECT_EQ(WriteAsynMediaFile(&bogus, "x", 1), -1);
    EXPECT_TRUE(log.contains("is not type: TAsynMediaFile."));
    EXPECT_EQ(IsAsynFileFinish(&bogus), 1);
    EXPECT_EQ(GetAsynFileSize(&bogus), 0u);
    EXPECT_EQ(HasFreeSpace(&bogus, 1), 0);
    EXPECT_EQ(IsAsynWriteHead(&bogus), 0);
    uint8_t *head = nullptr;
    EXPECT_EQ(GetHeadBuffer(&bogus, &head), 0);
    FinishAsynMediaFile(&bogus);
    CloseAsynMediaFile(nullptr);
    EXPECT_EQ(OpenAsynMediaFile(nullptr, nullptr, 60, 0, 0), nullptr);
    EXPECT_TRUE(log.contains("Bitrate parameter error: 0."));
}

TEST_F(Card, Mp4RecordingReachesTheCardAndTheIndex)
{
    ASSERT_TRUE(kzfix::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/setup installs them)";
    bringUp();
    up = true;
    kztest::LogCapture log;
    HMEDIAFILE mf = CreateMediaFile(0, 0);
    ASSERT_NE(mf, nullptr);
    MDOpenInfo open{0, nullptr, nullptr, 1, KZ_MUX_MP4};
    MDFileInfo *rec = OpenAsynMediaFile(mf, &open, 60, 1000, uint64_t(kz_clock_wall_s()));
    ASSERT_NE(rec, nullptr);
    std::string name = rec->szFileName;
    uint8_t *head = nullptr;
    int headSize = GetHeadBuffer(rec->hAsynFile, &head);
    ASSERT_EQ(headSize, int(AsynHeadSize(60, 1, Page().size)));
    TAVMuxCfg cfg = muxCfg(true);
    HAVMUX mux = KZ_NewAVMux(&cfg);
    ASSERT_EQ(KZ_CreateEsToMp4(mux, rec, 0, head, uint32_t(headSize)), 0);
    MDMuxInfo mi{mux, KZ_MUX_MP4, nullptr, 0};
    root->mkdirs("/tmp");
    size_t frames = 0;
    ASSERT_TRUE(feedFrames(root->path("/tmp"), 4, [&](const ESDataInfo &es) {
        EXPECT_EQ(WriteMediaFile(mf, rec, &mi, &es), int(es.uLen));
        ++frames;
    }));
    // The index flush after 3 s of video reaches the card by itself, before
    // the file is closed. The size reported then is what the writer had put
    // on the card at its first head write (the head alone when the writer
    // got to the head before the data), so the head's bytes on the card are
    // what shows the flush.
    HASYNFILE af = rec->hAsynFile;
    const std::string path = kz::path(name);
    EXPECT_TRUE(kztest::waitUntil(
        [&] {
            std::vector<uint8_t> on(32);
            std::ifstream in(path, std::ios::binary);
            in.read(reinterpret_cast<char *>(on.data()), std::streamsize(on.size()));
            return in.gcount() == 32 && be32(on, 24 + 4) == be32(std::vector<uint8_t>{'m', 'o', 'o', 'v'}, 0);
        },
        10000));
    // The writer stores the size and logs its first head once the head's
    // bytes are on the card: a moment after they show.
    EXPECT_TRUE(log.waitFor("Write first head:", 10000));
    EXPECT_GE(GetAsynFileSize(af), uint32_t(headSize));
    KZ_DestroyEsToMp4(mux);
    ASSERT_TRUE(waitWriters());
    EXPECT_EQ(GetAsynFileCnt(), 0);
    KZ_DelAVMux(mux);
    EXPECT_TRUE(log.contains("Save video thread enter: 0-0."));
    EXPECT_TRUE(log.contains("Write first head:"));
    EXPECT_TRUE(log.contains("Close asyn media file."));

    EXPECT_NEAR(probeDuration(path), 4.0, 0.1);
    EXPECT_EQ(decodeErrors(path), "");
    auto b = kzfix::readBytes(path);
    ASSERT_GT(b.size(), size_t(headSize));
    EXPECT_EQ(b.size() % Page().size, 0u);
    EXPECT_EQ(std::string(b.begin() + headSize - 4, b.begin() + headSize), "mdat");
    EXPECT_EQ(be32(b, 24 + 4), be32(std::vector<uint8_t>{'m', 'o', 'o', 'v'}, 0));

    // the index knows the file with its reserved size
    MVF_Lock();
    EXPECT_EQ(MVF_GetDBFileCnt(0, 0), 1);
    EXPECT_GE(MVF_GetUsedSizeByDB(0), int64_t(b.size()));
    MVF_UnLock();
    CloseAllFile(mf); // the parked sub-stream twin
    DestroyMediaFile(mf);

    // The row's written size is the closed file's (not the size reported at
    // the first index flush), and a row rebuilt from the folders after the
    // index was lost ends where the recording's own index says it ends.
    bringDown();
    up = false;
    const std::string db = root->path("/mnt/sd/file.db");
    auto row = [&] {
        return kztest::run("sqlite3 -separator ' ' '" + db +
                           "' \"select realFileSize, fileEndTime - fileStartTime from filetable where fileName = '" +
                           name + "'\"");
    };
    std::string closed = row();
    EXPECT_EQ(closed.substr(0, closed.find(' ')), std::to_string(b.size())) << closed;
    ASSERT_EQ(unlink(db.c_str()), 0);
    ASSERT_EQ(MVF_Init(), 1);
    ASSERT_NE(MVF_OpenDB(), nullptr);
    ASSERT_EQ(MVF_Mount(), 0);
    MVF_UnMount();
    MVF_CloseDB();
    MVF_UnInit();
    EXPECT_EQ(row(), std::to_string(b.size()) + " 4\n");
}

TEST_F(Card, SeveralFilesWrittenAtOnceKeepEveryByte)
{
    bringUp();
    up = true;
    struct Chan {
        int cam, kind;
    } chans[] = {{1, 0}, {1, 1}, {1, 4}, {0, 1}};
    std::vector<HMEDIAFILE> mfs;
    std::vector<MDFileInfo *> recs;
    std::vector<std::string> names;
    for (auto &c : chans) {
        HMEDIAFILE mf = CreateMediaFile(c.cam, c.kind);
        ASSERT_NE(mf, nullptr);
        MDOpenInfo open{0, nullptr, nullptr, 0, KZ_MUX_TS};
        // a small ring (500 kbit/s: 1 MB) so the producers wait for the writers
        MDFileInfo *r = OpenAsynMediaFile(mf, &open, 60, 500, uint64_t(kz_clock_wall_s()));
        ASSERT_NE(r, nullptr);
        mfs.push_back(mf);
        recs.push_back(r);
        names.push_back(r->szFileName);
    }
    EXPECT_EQ(GetAsynFileCnt(), 4);
    std::vector<std::vector<uint8_t>> fed(recs.size());
    std::vector<std::thread> producers;
    for (size_t i = 0; i < recs.size(); ++i) {
        producers.emplace_back([&, i] {
            std::mt19937 rng(uint32_t(i + 1));
            std::vector<uint8_t> &mine = fed[i];
            while (mine.size() < 3u * 1024 * 1024) {
                std::vector<uint8_t> chunk(1 + rng() % 60000);
                for (auto &x : chunk)
                    x = uint8_t(rng());
                int n = WriteAsynMediaFile(recs[i]->hAsynFile, chunk.data(), int(chunk.size()));
                EXPECT_EQ(n, int(chunk.size()));
                mine.insert(mine.end(), chunk.begin(), chunk.end());
            }
            FinishAsynMediaFile(recs[i]->hAsynFile);
        });
    }
    for (auto &t : producers)
        t.join();
    ASSERT_TRUE(waitWriters(20000));
    EXPECT_EQ(GetAsynFileCnt(), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        std::string onCard = kztest::readFile(kz::path(names[i]));
        ASSERT_EQ(onCard.size(), fed[i].size()) << names[i];
        std::string fedFile = root->path("/tmp/fed" + std::to_string(i));
        root->mkdirs("/tmp");
        FILE *f = fopen(fedFile.c_str(), "wb");
        fwrite(fed[i].data(), 1, fed[i].size(), f);
        fclose(f);
        std::string a = kzfix::sh("md5sum < '" + fedFile + "'");
        std::string b = kzfix::sh("md5sum < '" + kz::path(names[i]) + "'");
        EXPECT_EQ(a, b) << names[i];
    }
    for (auto mf : mfs) {
        CloseAllFile(mf);
        DestroyMediaFile(mf);
    }
}

// On a card smaller than the reserve (full) the loop deletion runs: the
// closed file goes (at the next file's start at the latest: a pass asked for
// earlier may already take it once its closed size is indexed), while the
// file being written stays.
TEST_F(Card, FullCardDeletesTheClosedLoopFileAndKeepsTheOneBeingWritten)
{
    ASSERT_EQ(kz_fs_set_size("/mnt/sd", 400000000ull, KZ_FS_SIZE_REAL), 0);
    bringUp();
    up = true;
    kztest::LogCapture log;
    HMEDIAFILE mf = CreateMediaFile(1, 0);
    ASSERT_NE(mf, nullptr);
    std::vector<uint8_t> chunk(256 * 1024, 0x47);
    auto write = [&](MDFileInfo *r) {
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(WriteAsynMediaFile(r->hAsynFile, chunk.data(), int(chunk.size())), int(chunk.size()));
    };
    MDOpenInfo open{0, nullptr, nullptr, 0, KZ_MUX_TS};
    MDFileInfo *first = OpenAsynMediaFile(mf, &open, 60, 1000, uint64_t(kz_clock_wall_s()));
    ASSERT_NE(first, nullptr);
    std::string firstName = first->szFileName;
    write(first);
    FinishAsynMediaFile(first->hAsynFile);
    ASSERT_TRUE(waitWriters());

    MDFileInfo *second = OpenAsynMediaFile(mf, &open, 60, 1000, uint64_t(kz_clock_wall_s()) + 60);
    ASSERT_NE(second, nullptr);
    std::string secondName = second->szFileName;
    write(second);
    // the pass that deletes it has ended once the update queue after it ran
    const std::string gone = "Rm file:[" + firstName + "]";
    EXPECT_TRUE(kztest::waitUntil(
        [&] {
            std::vector<std::string> lines = log.lines();
            auto at = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string &l) { return l.find(gone) != std::string::npos; });
            return at != lines.end() && std::any_of(at, lines.end(), [](const std::string &l) {
                       return l.find("CheckInfoList---") != std::string::npos;
                   });
        },
        20000));
    EXPECT_TRUE(log.contains("SDCard: 0 MB"));
    EXPECT_FALSE(root->exists(firstName));
    EXPECT_TRUE(root->exists(secondName));
    MVF_Lock();
    EXPECT_EQ(MVF_GetDBFileCnt(0, 1), 1);
    const char *left = MVF_GetFileNameByIdx(0, 1, 0);
    EXPECT_EQ(std::string(left ? left : ""), secondName);
    MVF_UnLock();
    FinishAsynMediaFile(second->hAsynFile);
    ASSERT_TRUE(waitWriters());
    CloseAllFile(mf);
    DestroyMediaFile(mf);
    kz_fs_set_size("/mnt/sd", KZ_FS_SIZE_REAL, KZ_FS_SIZE_REAL);
}

TEST_F(Card, NextTsFileFinishesThePreviousOne)
{
    bringUp();
    up = true;
    kztest::LogCapture log;
    HMEDIAFILE mf = CreateMediaFile(1, 0);
    ASSERT_NE(mf, nullptr);
    MDOpenInfo open{0, nullptr, nullptr, 0, KZ_MUX_TS};
    MDFileInfo *first = OpenAsynMediaFile(mf, &open, 60, 1000, uint64_t(kz_clock_wall_s()));
    ASSERT_NE(first, nullptr);
    std::string firstName = first->szFileName;
    // the writer thread names itself after camera and stream when it starts
    EXPECT_TRUE(kztest::waitUntil(
        [] {
            for (const std::string &comm : kztest::threadNames())
                if (comm == "KZDC-AsycF1-0")
                    return true;
            return false;
        },
        5000));
    std::vector<uint8_t> data(100000, 0x47);
    ASSERT_EQ(WriteAsynMediaFile(first->hAsynFile, data.data(), int(data.size())),
              int(data.size()));
    open.pPrevFile = first;
    MDFileInfo *second =
        OpenAsynMediaFile(mf, &open, 60, 1000, uint64_t(kz_clock_wall_s()) + 60);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(std::string(second->szFileName), firstName);
    // the first writer ends by itself: the list holds only the second file
    EXPECT_TRUE(kztest::waitUntil([] { return GetAsynFileCnt() == 1; }, 5000));
    EXPECT_TRUE(log.contains("Finish previous file: " + firstName + "."));
    EXPECT_EQ(kztest::readFile(kz::path(firstName)).size(), data.size());
    FinishAsynMediaFile(second->hAsynFile);
    ASSERT_TRUE(waitWriters());
    DestroyMediaFile(mf);
}

TEST_F(Card, PowerCutKeepsTheFilePlayableUpToTheLastIndexFlush)
{
    ASSERT_TRUE(kzfix::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/setup installs them)";
    root->mkdirs("/tmp");
    // fixtures are made before the fork
    std::string work = root->path("/tmp");
    kzfix::makeVideo(work, false, 8);
    kzfix::makeAudio(work, 16000, 1, 8);
    // 4.5 s of video: one index flush (the whole head) after 3 s; 7.5 s: a
    // second one after 6 s, which writes only the head's pages that changed.
    // The pictures come at once, far faster than the camera's rate: the child
    // halts after the first flush until that head is on the card, as a flush
    // that finds the head still being written is left for the next period,
    // which a recording cut before it never reaches.
    struct Cut {
        size_t frames;
        double lo, hi;
    };
    const size_t halt = 100; // 3.3 s: past the first flush
    for (const Cut &c : {Cut{135, 2.9, 3.5}, Cut{225, 5.9, 6.5}}) {
        SCOPED_TRACE(c.frames);
        // Each cut records on an empty card: the last cut's recording left
        // files the next bring-up's format could not clear.
        std::filesystem::remove_all(root->path("/mnt/sd"));
        root->mkdirs("/mnt/sd");
        int up[2], down[2];
        ASSERT_EQ(pipe(up), 0);
        ASSERT_EQ(pipe(down), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(up[0]);
            close(down[1]);
            bringUp();
            if (::testing::Test::HasFatalFailure())
                _exit(3); // no card: the parent hears no name
            HMEDIAFILE mf = CreateMediaFile(1, 0);
            MDOpenInfo open{0, nullptr, nullptr, 0, KZ_MUX_MP4};
            MDFileInfo *rec = OpenAsynMediaFile(mf, &open, 60, 1000, uint64_t(kz_clock_wall_s()));
            if (!rec)
                _exit(2);
            std::string name = rec->szFileName;
            uint8_t *head = nullptr;
            int hs = GetHeadBuffer(rec->hAsynFile, &head);
            TAVMuxCfg cfg = muxCfg(false);
            HAVMUX mux = KZ_NewAVMux(&cfg);
            KZ_CreateEsToMp4(mux, rec, 0, head, uint32_t(hs));
            MDMuxInfo mi{mux, KZ_MUX_MP4, nullptr, 0};
            size_t video = 0;
            feedFrames(
                work, 8,
                [&](const ESDataInfo &es) {
                    if (!(es.uFlags & ES_FLAG_AUDIO) && video++ == halt) {
                        ssize_t w = write(up[1], name.c_str(), name.size() + 1);
                        char go = 0;
                        ssize_t r = read(down[0], &go, 1);
                        (void)w;
                        (void)r;
                    }
                    WriteMediaFile(mf, rec, &mi, &es);
                },
                c.frames);
            ssize_t w = write(up[1], "!", 1); // every picture given
            (void)w;
            for (;;)
                pause();
        }
        close(up[1]);
        close(down[0]);
        // Waits up to 25 s for the child's word; false if it never came.
        auto hear = [&](char *buf, size_t size) {
            struct pollfd p = {up[0], POLLIN, 0};
            return poll(&p, 1, 25000) == 1 && read(up[0], buf, size) > 0;
        };
        // Waits up to 25 s until ffprobe gives the file more than `secs`.
        auto playsPast = [&](const std::string &path, double secs) {
            return kztest::waitUntil([&] { return probeDuration(path) > secs; }, 25000);
        };
        char name[256] = {0};
        const bool named = hear(name, sizeof(name) - 1);
        const std::string path = named ? kz::path(name) : std::string();
        const bool firstOnCard = named && playsPast(path, 2.9);
        char done = 0;
        if (firstOnCard) {
            ssize_t w = write(down[1], "g", 1);
            (void)w;
        }
        const bool fed = firstOnCard && hear(&done, 1);
        // The power goes once the last index flush is on the card (the
        // writer puts the queued bytes there in its own time; no later flush
        // comes, as no more pictures do).
        const bool lastOnCard = fed && playsPast(path, c.lo);
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        close(up[0]);
        close(down[1]);
        ASSERT_TRUE(named) << "the recording child did not report";
        ASSERT_TRUE(firstOnCard) << "the first index flush never reached the card";
        ASSERT_TRUE(fed) << "the recording child did not give every picture";
        EXPECT_TRUE(lastOnCard) << "the last index flush never reached the card";
        double d = probeDuration(path);
        EXPECT_GT(d, c.lo);
        EXPECT_LT(d, c.hi);
        EXPECT_EQ(decodeErrors(path), "");
    }
}

TEST_F(Card, SpaceCheckDeletesTheOldestLoopRecordings)
{
    // usable card: 100 MiB (the index holds 400 MiB back); loop share 30 %
    ASSERT_EQ(kz_fs_set_size("/mnt/sd", 524288000ull, KZ_FS_SIZE_REAL), 0);
    bringUp();
    up = true;
    kztest::LogCapture log;
    HMEDIAFILE mf = CreateMediaFile(1, 0);
    ASSERT_NE(mf, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
        MDOpenInfo open{0, nullptr, nullptr, 0, KZ_MUX_TS};
        MDFileInfo *r =
            OpenAsynMediaFile(mf, &open, 60, 1000, uint64_t(kz_clock_wall_s()) + 60 * i);
        ASSERT_NE(r, nullptr);
        names.push_back(r->szFileName);
        std::vector<uint8_t> data(200000, 0x47);
        WriteAsynMediaFile(r->hAsynFile, data.data(), int(data.size()));
        FinishAsynMediaFile(r->hAsynFile);
        ASSERT_TRUE(waitWriters());
    }
    // two files of 20 MiB reserved each exceed 30 MiB: the older one goes
    CheckRecSpace(0);
    EXPECT_TRUE(kztest::waitUntil(
        [] {
            MVF_Lock();
            int n = MVF_GetDBFileCnt(0, 1);
            MVF_UnLock();
            return n == 1;
        },
        5000));
    EXPECT_TRUE(log.contains("Folder: "));
    EXPECT_FALSE(root->exists(names[0]));
    EXPECT_TRUE(root->exists(names[1]));
    DestroyMediaFile(mf);
}

TEST(SpaceCheckQueue, OutOfRangeKindAndEmptyLists)
{
    kztest::LogCapture log;
    CheckRecSpace(5);
    CheckRecSpace(-1);
    EXPECT_EQ(log.count("DB type out of range:"), 2);
    AddDeleteTask(nullptr);
    EXPECT_TRUE(log.contains("pInfo is NULL."));
    WaitAllDelete();
    EXPECT_TRUE(log.contains("Wait delete file list empty finish: 0."));
}

TEST_F(Card, WriteMediaFileReportsEveryOutcome)
{
    bringUp();
    up = true;
    kztest::LogCapture log;
    HMEDIAFILE mf = CreateMediaFile(1, 0);
    ASSERT_NE(mf, nullptr);
    MDOpenInfo bad{2, nullptr, nullptr, 0, KZ_MUX_TS};
    EXPECT_EQ(OpenMediaFile(mf, &bad, 1, 0), nullptr);
    EXPECT_TRUE(log.contains("Index out of range: 2."));
    // bit rate 1: a ring of 2000 bytes
    MDOpenInfo open{0, nullptr, nullptr, 0, KZ_MUX_TS};
    MDFileInfo *rec = OpenAsynMediaFile(mf, &open, 60, 1, uint64_t(kz_clock_wall_s()));
    ASSERT_NE(rec, nullptr);
    HTSENCODE ts = NewTSEncode(320, 240, 30, 1, 16000, 1024);
    std::vector<uint8_t> tsBuf(8192);
    MDMuxInfo mi{ts, KZ_MUX_TS, tsBuf.data(), uint32_t(tsBuf.size())};
    std::vector<uint8_t> small(100, 0), big(5000, 0);
    small[3] = 1;
    small[4] = 0x65;
    ESDataInfo es{small.data(), uint32_t(small.size()), 0, 0, 1000};
    int bogus = 0;
    EXPECT_EQ(WriteMediaFile(&bogus, rec, &mi, &es), 0);
    EXPECT_EQ(WriteMediaFile(mf, nullptr, &mi, &es), -3);
    EXPECT_TRUE(log.contains("WriteMediaFile input parameters error."));
    MDMuxInfo other{ts, 7, tsBuf.data(), uint32_t(tsBuf.size())};
    EXPECT_EQ(WriteMediaFile(mf, rec, &other, &es), -2);
    EXPECT_EQ(WriteMediaFile(mf, rec, &mi, &es), int(small.size()));
    EXPECT_EQ(rec->u64FirstPTS, 1000u);

    // On a clock that stands still: audio does not wait for room (a wait
    // would never end), video retries until a second has passed.
    kz_clock_set_manual(0);
    ESDataInfo audio{big.data(), uint32_t(big.size()), ES_FLAG_AUDIO, 0, 2000};
    uint64_t t0 = GetClockTime();
    EXPECT_EQ(WriteMediaFile(mf, rec, &mi, &audio), -1);
    EXPECT_EQ(GetClockTime(), t0);
    EXPECT_TRUE(log.contains("No space for data: 5000 Byte, left:"));
    log.clear();
    ESDataInfo video{big.data(), uint32_t(big.size()), 0, 0, 3000};
    std::atomic<int> videoRet{1};
    std::thread writer([&] { videoRet = WriteMediaFile(mf, rec, &mi, &video); });
    while (videoRet.load() == 1) {
        kz_clock_advance_us(10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    EXPECT_EQ(videoRet.load(), -1);
    EXPECT_GE(GetClockTime() - t0, 1000u); // a hundred tries, 10 ms apart
    EXPECT_TRUE(log.contains("No space for data: 5000 Byte, left:"));
    kz_clock_set_speed(1.0);
    FinishAsynMediaFile(rec->hAsynFile);
    ASSERT_TRUE(waitWriters());
    DelTSEncode(ts);
    DestroyMediaFile(mf);
}

TEST_F(Card, FileThatNeverGotDataIsDeletedAtClose)
{
    bringUp();
    up = true;
    kztest::LogCapture log;
    HMEDIAFILE mf = CreateMediaFile(1, 0);
    MDOpenInfo open{0, nullptr, nullptr, 0, KZ_MUX_TS};
    MDFileInfo *rec = OpenAsynMediaFile(mf, &open, 60, 1000, uint64_t(kz_clock_wall_s()));
    ASSERT_NE(rec, nullptr);
    std::string name = rec->szFileName;
    EXPECT_TRUE(root->exists(name));
    FinishAsynMediaFile(rec->hAsynFile);
    ASSERT_TRUE(waitWriters());
    EXPECT_TRUE(log.contains("Close delete file no write: " + name + "."));
    EXPECT_FALSE(root->exists(name));
    MVF_Lock();
    EXPECT_EQ(MVF_GetDBFileCnt(0, 1), 0);
    MVF_UnLock();
    DestroyMediaFile(mf);
}

// Recording stopped and started again within a second, on the front and the
// rear camera together: the new recording gets names of its own, so it
// neither writes over the first nor, closed without data, deletes it.
TEST_F(Card, RestartWithinASecondKeepsBothRecordingsWholeAndIndexed)
{
    bringUp();
    up = true;
    HMEDIAFILE cams[2] = {CreateMediaFile(0, 0), CreateMediaFile(1, 0)};
    ASSERT_NE(cams[0], nullptr);
    ASSERT_NE(cams[1], nullptr);
    // Records one file of each camera at wall time `t`; `fill` 0 writes
    // nothing. The names, front first.
    auto recordBoth = [&](uint64_t t, char fill, int32_t *idx) {
        std::vector<std::string> names;
        for (int cam = 0; cam < 2; ++cam) {
            MDOpenInfo open{0, nullptr, nullptr, 0, KZ_MUX_TS};
            MDFileInfo *r = OpenAsynMediaFile(cams[cam], &open, 60, 1000, t);
            if (!r)
                return names;
            names.push_back(r->szFileName);
            idx[cam] = r->nFileIdx;
            if (fill) {
                std::vector<uint8_t> data(200000, uint8_t(fill));
                WriteAsynMediaFile(r->hAsynFile, data.data(), int(data.size()));
            }
            FinishAsynMediaFile(r->hAsynFile);
        }
        waitWriters();
        return names;
    };
    auto indexed = [](int cam) {
        std::vector<std::string> v;
        MVF_Lock();
        for (int i = 0; i < MVF_GetDBFileCnt(0, cam); ++i)
            if (const char *n = MVF_GetFileNameByIdx(0, cam, i))
                v.push_back(n);
        MVF_UnLock();
        return v;
    };
    uint64_t base = uint64_t(kz_clock_wall_s()) + 100000;
    for (uint64_t gap : {0u, 1u}) {
        SCOPED_TRACE("restart after " + std::to_string(gap) + " s");
        uint64_t t = base + 1000 * gap;
        ClearFileName();
        int32_t idxA[2], idxB[2], idxC[2];
        std::vector<std::string> a = recordBoth(t, 'A', idxA);
        ASSERT_EQ(a.size(), 2u);
        std::vector<std::string> content;
        for (const std::string &n : a)
            content.push_back(root->read(n));
        EXPECT_EQ(idxA[0], idxA[1]); // front and rear paired
        kztest::LogCapture log;
        std::vector<std::string> b = recordBoth(t + gap, 'B', idxB);
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(idxB[0], idxB[1]);
        // and one more that gets no data before it closes
        std::vector<std::string> c = recordBoth(t + gap, 0, idxC);
        ASSERT_EQ(c.size(), 2u);
        EXPECT_EQ(idxC[0], idxC[1]);
        for (int cam = 0; cam < 2; ++cam) {
            EXPECT_NE(b[cam], a[cam]);
            EXPECT_NE(c[cam], a[cam]);
            EXPECT_NE(c[cam], b[cam]);
            EXPECT_EQ(root->read(a[cam]), content[cam]) << a[cam];
            EXPECT_NE(root->read(b[cam]).find(std::string(200000, 'B')), std::string::npos)
                << b[cam];
            EXPECT_FALSE(root->exists(c[cam])) << c[cam];
            EXPECT_TRUE(log.contains("Close delete file no write: " + c[cam] + "."));
            std::vector<std::string> ix = indexed(cam);
            EXPECT_NE(std::find(ix.begin(), ix.end(), a[cam]), ix.end()) << a[cam];
            EXPECT_NE(std::find(ix.begin(), ix.end(), b[cam]), ix.end()) << b[cam];
            EXPECT_EQ(std::find(ix.begin(), ix.end(), c[cam]), ix.end()) << c[cam];
        }
    }
    DestroyMediaFile(cams[0]);
    DestroyMediaFile(cams[1]);
}

// A close without data deletes only a file that its record made: a record
// that found its file already there (another recording's) leaves the file
// and its index entry.
TEST_F(Card, CloseWithoutDataKeepsAFileItsRecordDidNotMake)
{
    bringUp();
    up = true;
    HMEDIAFILE mf = CreateMediaFile(1, 0);
    ASSERT_NE(mf, nullptr);
    MDOpenInfo open{0, nullptr, nullptr, 0, KZ_MUX_TS};
    MDFileInfo *r = OpenAsynMediaFile(mf, &open, 60, 1000, uint64_t(kz_clock_wall_s()));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->bOwnFile, 1);
    std::string name = r->szFileName;
    std::vector<uint8_t> data(200000, 0x47);
    WriteAsynMediaFile(r->hAsynFile, data.data(), int(data.size()));
    FinishAsynMediaFile(r->hAsynFile);
    ASSERT_TRUE(waitWriters());
    std::string content = root->read(name);
    ASSERT_FALSE(content.empty());

    for (int own : {0, 1}) {
        SCOPED_TRACE("own " + std::to_string(own));
        auto *other = static_cast<MDFileInfo *>(MallocNew("test", __FUNCTION__, sizeof(MDFileInfo)));
        ASSERT_NE(other, nullptr);
        memset(other, 0, sizeof(*other));
        other->fd = -1;
        other->nCamera = 1;
        other->bOwnFile = own;
        snprintf(other->szFileName, sizeof(other->szFileName), "%s", name.c_str());
        kztest::LogCapture log;
        CloseMediaFile(mf, other);
        MVF_Lock();
        int n = MVF_GetDBFileCnt(0, 1);
        MVF_UnLock();
        if (!own) {
            EXPECT_TRUE(log.contains("Close file no write, not made by this record, keep: " + name));
            EXPECT_EQ(root->read(name), content);
            EXPECT_EQ(n, 1);
        } else {
            EXPECT_TRUE(log.contains("Close delete file no write: " + name + "."));
            EXPECT_FALSE(root->exists(name));
            EXPECT_EQ(n, 0);
        }
    }
    DestroyMediaFile(mf);
}

TEST_F(Card, FileManagerPairsStreamsAndCameras)
{
    bringUp();
    up = true;
    kztest::LogCapture log;
    ClearFileName();
    HMDFILEMGR front = NewMDFileMgr(0, 0);
    HMDFILEMGR rear = NewMDFileMgr(1, 0);
    ASSERT_NE(front, nullptr);
    ASSERT_NE(rear, nullptr);
    uint64_t t = uint64_t(kz_clock_wall_s());
    EXPECT_EQ(GetNextMDFile(front, 2, t), nullptr);
    EXPECT_TRUE(log.contains("Trying to get a file 2 dosen't exit."));
    EXPECT_EQ(GetNextMDFile(rear, 1, t), nullptr);
    EXPECT_TRUE(log.contains("Sub video is not needed, but trying to add sub-media file."));

    // the main stream's request makes both files and parks the sub one
    MDFileInfo *main = GetNextMDFile(front, 0, t);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(GetMDFileParked(front, 1), 1);
    MDFileInfo *sub = GetNextMDFile(front, 1, t);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(GetMDFileParked(front, 1), 0);
    EXPECT_EQ(sub->nFileIdx, main->nFileIdx);
    EXPECT_EQ(sub->eFileIdx, 1);
    // the rear camera 5 s later shares the name index; 11 s later it does not
    MDFileInfo *r1 = GetNextMDFile(rear, 0, t + 5);
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(r1->nFileIdx, main->nFileIdx);
    MDFileInfo *r2 = GetNextMDFile(rear, 0, t + 16);
    ASSERT_NE(r2, nullptr);
    EXPECT_NE(r2->nFileIdx, main->nFileIdx);
    // after ClearFileName the next rear request makes a new name
    ClearFileName();
    MDFileInfo *r3 = GetNextMDFile(rear, 0, t + 17);
    ASSERT_NE(r3, nullptr);
    EXPECT_NE(r3->nFileIdx, r2->nFileIdx);
    for (MDFileInfo *r : {main, sub, r1, r2, r3})
        FreeMDFile(nullptr, r);
    DelMDFileMgr(front);
    DelMDFileMgr(rear);
}

// A stop just after one stream's switch: the other stream's file of the pair
// is still parked, never opened, when the media file goes. It leaves no
// empty file behind a row: an empty main file takes its row and its twin
// with it; an empty twin goes alone beside the main file that recorded.
TEST_F(Card, StopBeforeTheOtherStreamSwitchedLeavesNoEmptyFile)
{
    bringUp();
    up = true;
    struct Case {
        const char *name;
        int recording; // the stream that switched
        bool rowStays;
    };
    const Case cases[] = {{"main stream switched", 0, true}, {"sub stream switched", 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClearFileName();
        HMEDIAFILE mf = CreateMediaFile(0, 0);
        ASSERT_NE(mf, nullptr);
        MDOpenInfo open{c.recording, nullptr, nullptr, 0, KZ_MUX_TS};
        MDFileInfo *rec = OpenAsynMediaFile(mf, &open, 60, 1000, uint64_t(kz_clock_wall_s()));
        ASSERT_NE(rec, nullptr);
        const std::string written = rec->szFileName;
        MVF_Lock();
        const std::string parked = c.recording ? MVF_GetFileNameByIdx(0, 0, MVF_GetDBFileCnt(0, 0) - 1)
                                               : MVF_GetHideFileNameByIdx(0, 0, MVF_GetDBFileCnt(0, 0) - 1);
        MVF_UnLock();
        ASSERT_NE(parked, written);
        ASSERT_TRUE(root->exists(parked)) << parked << " beside " << written;
        std::vector<uint8_t> data(100000, 0x47);
        ASSERT_EQ(WriteAsynMediaFile(rec->hAsynFile, data.data(), int(data.size())), int(data.size()));
        // the stop's order: the recording file is asked to finish, the media
        // file goes while its writer may still run
        FinishAsynMediaFile(rec->hAsynFile);
        DestroyMediaFile(mf);
        ASSERT_TRUE(waitWriters());
        EXPECT_FALSE(root->exists(parked));
        EXPECT_EQ(root->exists(written), c.rowStays);
        if (c.rowStays) {
            EXPECT_EQ(kztest::readFile(kz::path(written)).size(), data.size());
        }
        MVF_Lock();
        EXPECT_EQ(MVF_GetDBFileCnt(0, 0), c.rowStays ? 1 : 0);
        while (MVF_GetDBFileCnt(0, 0) > 0)
            MVF_DeleteFileByFileName(MVF_GetFileNameByIdx(0, 0, 0), "");
        MVF_UnLock();
    }
}

TEST(Mp4Encode, TapeParametersAreChecked)
{
    kztest::LogCapture log;
    TMp4EncParam p{320, 240, 30, 0, 16000, 1024, 1, 0, 0, 0, 0};
    EXPECT_EQ(KZ_NewMp4Encode(&p), nullptr);
    EXPECT_TRUE(log.contains("New mp4 encode, parameter error.") ||
                log.contains("Get audio config fail."));
    p.uVBufSize = 2048;
    HAVMUX m = KZ_NewMp4Encode(&p);
    if (m) {
        EXPECT_TRUE(log.contains("Create AV mux: is hevc 0."));
        KZ_DelMp4Encode(m);
        EXPECT_TRUE(log.contains("Delete mp4 encode."));
    }
    KZ_DelMp4Encode(nullptr);
    EXPECT_TRUE(log.contains("Trying to delete a NULL mp4 encode."));
}

TEST_F(Card, UrgentCountMovesTheNewestRecordingWhenTheLastWriterEnds)
{
    bringUp();
    up = true;
    kztest::LogCapture log;
    HMEDIAFILE mf = CreateMediaFile(1, 0);
    std::vector<MDFileInfo *> recs;
    for (int i = 0; i < 2; ++i) {
        MDOpenInfo open{0, nullptr, nullptr, 0, KZ_MUX_TS};
        MDFileInfo *r =
            OpenAsynMediaFile(mf, &open, 60, 1000, uint64_t(kz_clock_wall_s()) + 60 * i);
        ASSERT_NE(r, nullptr);
        std::vector<uint8_t> data(50000, 0x47);
        WriteAsynMediaFile(r->hAsynFile, data.data(), int(data.size()));
        recs.push_back(r);
    }
    SetUrgentVideoStat(0, 3);
    EXPECT_TRUE(log.contains("Set urgent video status: 0, file: 3."));
    SetUrgentVideoStat(1, 1);
    // the bytes count once a writer has put its first ones on the card
    EXPECT_TRUE(kztest::waitUntil([] { return GetTtlWriteFileSize() > 0; }, 5000));
    FinishAsynMediaFile(recs[0]->hAsynFile);
    EXPECT_TRUE(kztest::waitUntil([] { return GetAsynFileCnt() == 1; }, 5000));
    EXPECT_FALSE(log.contains("Move last file:")); // one writer still runs
    FinishAsynMediaFile(recs[1]->hAsynFile);
    ASSERT_TRUE(waitWriters());
    EXPECT_TRUE(log.contains("Move last file: 1."));
    MVF_Lock();
    EXPECT_EQ(MVF_GetDBFileCnt(1, 1), 1); // the newest loop file is an event file now
    EXPECT_EQ(MVF_GetDBFileCnt(0, 1), 1);
    MVF_UnLock();
    DestroyMediaFile(mf);
}

TEST_F(Card, CloseAllStopsEveryWriter)
{
    bringUp();
    up = true;
    kztest::LogCapture log;
    CloseAllAsynFile(1);
    EXPECT_TRUE(log.contains("Close all asyn-file: 0, force close: 1."));
    HMEDIAFILE mf = CreateMediaFile(1, 0);
    for (int i = 0; i < 3; ++i) {
        MDOpenInfo open{0, nullptr, nullptr, 0, KZ_MUX_TS};
        MDFileInfo *r =
            OpenAsynMediaFile(mf, &open, 60, 1000, uint64_t(kz_clock_wall_s()) + 60 * i);
        ASSERT_NE(r, nullptr);
        std::vector<uint8_t> data(300000, 0x47);
        WriteAsynMediaFile(r->hAsynFile, data.data(), int(data.size()));
    }
    EXPECT_EQ(GetAsynFileCnt(), 3);
    CloseAllAsynFile(0);
    EXPECT_EQ(GetAsynFileCnt(), 0);
    EXPECT_EQ(log.count("Enter FinishAsynMediaFile"), 3);
    ASSERT_TRUE(waitWriters());
    DestroyMediaFile(mf);
}

// Files forced to stop while their producers copy into full ring buffers:
// every producer returns and every file is released after the copies that
// were running.
TEST_F(Card, ForcedStopWhileProducersCopyReleasesEveryFile)
{
    bringUp();
    up = true;
    HMEDIAFILE mf[2] = {CreateMediaFile(1, 0), CreateMediaFile(1, 1)};
    std::vector<HASYNFILE> files;
    for (int i = 0; i < 4; ++i) {
        MDOpenInfo open{0, nullptr, nullptr, 0, KZ_MUX_TS};
        // 500 kbit/s: a 1 MB ring, filled at once by the producers
        MDFileInfo *r =
            OpenAsynMediaFile(mf[i % 2], &open, 60, 500, uint64_t(kz_clock_wall_s()) + 60 * (i / 2));
        ASSERT_NE(r, nullptr);
        files.push_back(r->hAsynFile);
    }
    std::atomic<int> running{0};
    std::vector<std::thread> producers;
    for (HASYNFILE h : files) {
        producers.emplace_back([h, &running] {
            std::vector<uint8_t> piece(300000, 0x47);
            running++;
            while (WriteAsynMediaFile(h, piece.data(), int(piece.size())) == int(piece.size())) {
            }
        });
    }
    ASSERT_TRUE(kztest::waitUntil([&] { return running.load() == 4; }, 10000));
    msSleep(50);
    CloseAllAsynFile(1);
    for (auto &t : producers)
        t.join();
    ASSERT_TRUE(waitWriters());
    EXPECT_EQ(GetAsynFileCnt(), 0);
    for (HASYNFILE h : files)
        EXPECT_EQ(GetHeadBuffer(h, nullptr), 0);
    for (auto m : mf) {
        CloseAllFile(m);
        DestroyMediaFile(m);
    }
}

namespace {

// The head bytes now on the card.
std::vector<uint8_t> cardHead(int fd, int size)
{
    std::vector<uint8_t> b(size_t(size), 0);
    ssize_t n = pread(fd, b.data(), b.size(), 0);
    b.resize(n > 0 ? size_t(n) : 0);
    return b;
}

// An MP4 file of camera 1's main stream opened now, with its writer.
MDFileInfo *openMp4(HMEDIAFILE mf)
{
    MDOpenInfo open{0, nullptr, nullptr, 0, KZ_MUX_MP4};
    return OpenAsynMediaFile(mf, &open, 60, 1000, uint64_t(kz_clock_wall_s()));
}

} // namespace

TEST_F(Card, CloseFromAnotherThreadReturnsOnTheWritersRelease)
{
    bringUp();
    up = true;
    kztest::LogCapture log;
    HMEDIAFILE mf = CreateMediaFile(1, 0);
    MDOpenInfo open{0, nullptr, nullptr, 0, KZ_MUX_TS};
    MDFileInfo *r = OpenAsynMediaFile(mf, &open, 60, 1000, uint64_t(kz_clock_wall_s()));
    ASSERT_NE(r, nullptr);
    HASYNFILE h = r->hAsynFile;
    std::vector<uint8_t> data(100000, 0x47);
    ASSERT_EQ(WriteAsynMediaFile(h, data.data(), int(data.size())), int(data.size()));
    // the writer has put everything on the card and waits for more
    ASSERT_TRUE(kztest::waitUntil([&] { return GetAsynFileSize(h) == data.size(); }, 10000));

    // A slow platform clock: 10 ms of it (one turn of a polling wait) last
    // 5 s. The close wakes the writer, which ends and releases the file; the
    // release itself ends the wait, long before a poll could have seen it.
    kz_clock_set_speed(0.002);
    uint64_t t0 = kz_clock_us();
    CloseAsynMediaFile(h);
    uint64_t waited = kz_clock_us() - t0;
    kz_clock_set_speed(1.0);
    EXPECT_LT(waited, 10000u);
    EXPECT_TRUE(log.contains("Wait media save thread (1 - 0) exit end: 1 Count: 0."));
    // gone: every call on it is refused
    EXPECT_EQ(GetHeadBuffer(h, nullptr), 0);
    ASSERT_TRUE(waitWriters());
    EXPECT_EQ(GetAsynFileCnt(), 0);
    DestroyMediaFile(mf);
}

TEST_F(Card, FinishLogsWhatIsQueuedOnlyWhileTheProgramCloses)
{
    bringUp();
    up = true;
    static std::atomic<int> status{0};
    struct Case {
        bool hook;
        int status;
        bool logged;
    } cases[] = {{false, 0, false}, {true, 0, false}, {true, 1, true}, {true, 2, true}};
    HMEDIAFILE mf = CreateMediaFile(1, 0);
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("hook " + std::to_string(c.hook) + " status " + std::to_string(c.status));
        status = c.status;
        SetAsynCloseStatusHook(c.hook ? +[] { return status.load(); } : nullptr);
        kztest::LogCapture log;
        MDOpenInfo open{0, nullptr, nullptr, 0, KZ_MUX_TS};
        MDFileInfo *r =
            OpenAsynMediaFile(mf, &open, 60, 1000, uint64_t(kz_clock_wall_s()) + 60 * i++);
        ASSERT_NE(r, nullptr);
        std::vector<uint8_t> data(10000, 0x47);
        WriteAsynMediaFile(r->hAsynFile, data.data(), int(data.size()));
        FinishAsynMediaFile(r->hAsynFile);
        ASSERT_TRUE(waitWriters());
        EXPECT_TRUE(log.contains("Async media file finish."));
        EXPECT_EQ(log.contains("The remaining data in the ring buffer is:"), c.logged);
    }
    SetAsynCloseStatusHook(nullptr);
    DestroyMediaFile(mf);
}

// Mended: the head shows as being written only while it is: a writer busy
// with data, with no head write asked for, never does (the muxer leaves an
// index flush that finds it so for the next period, and a recording cut
// before that one lost its last index).
TEST_F(Card, NoHeadWriteShowsWhileNoneIsAsked)
{
    bringUp();
    up = true;
    HMEDIAFILE mf = CreateMediaFile(1, 0);
    MDFileInfo *r = openMp4(mf);
    ASSERT_NE(r, nullptr);
    HASYNFILE h = r->hAsynFile;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> given{0};
    std::thread producer([&] {
        std::vector<uint8_t> chunk(32 * 1024, 0x47);
        while (!stop.load() && given.load() < 64u * 1024 * 1024)
            given += uint32_t(WriteAsynMediaFile(h, chunk.data(), int(chunk.size())));
    });
    ASSERT_TRUE(kztest::waitUntil([&] { return GetAsynFileSize(h) > 0 || given.load() > 1024 * 1024; }, 10000));
    int seen = 0;
    for (int i = 0; i < 200000 && given.load() < 64u * 1024 * 1024; ++i)
        seen += IsAsynWriteHead(h);
    stop = true;
    producer.join();
    EXPECT_EQ(seen, 0);
    FinishAsynMediaFile(h);
    ASSERT_TRUE(waitWriters());
    DestroyMediaFile(mf);
}

TEST_F(Card, HeadEditsNeverMeetAHeadWrite)
{
    bringUp();
    up = true;
    HMEDIAFILE mf = CreateMediaFile(1, 0);
    MDFileInfo *r = openMp4(mf);
    ASSERT_NE(r, nullptr);
    HASYNFILE h = r->hAsynFile;
    std::string name = r->szFileName;
    uint8_t *head = nullptr;
    const int headSize = GetHeadBuffer(h, &head);
    ASSERT_GT(headSize, 8192);
    int fd = ::open(kz::path(name).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);

    // The producer edits the head in two halves while requests of a short
    // and of the whole head keep the writer busy writing heads: between the
    // lock and the unlock (with no head write running at the lock) the head
    // on the card does not change.
    int edits = 0, busy = 0;
    uint8_t last = 0;
    for (int round = 0; round < 400; ++round) {
        AsynLockHeadBuf(h);
        if (IsAsynWriteHead(h)) {
            ++busy;
            AsynUnlockHeadBuf(h, 0, 0);
            std::this_thread::yield();
            continue;
        }
        std::vector<uint8_t> before = cardHead(fd, headSize);
        last = uint8_t(1 + round % 250);
        memset(head, last, size_t(headSize / 2));
        std::this_thread::yield();
        memset(head + headSize / 2, last, size_t(headSize - headSize / 2));
        std::vector<uint8_t> after = cardHead(fd, headSize);
        ASSERT_TRUE(before == after) << "a head write ran during edit " << round;
        ++edits;
        AsynUnlockHeadBuf(h, round % 8 == 1 ? 5000 : headSize, 1);
    }
    EXPECT_GT(edits, 0);
    // the last request (the whole head) reaches the card; the edit waits,
    // as every edit must, for a head write still running
    AsynLockHeadBuf(h);
    while (IsAsynWriteHead(h)) {
        AsynUnlockHeadBuf(h, 0, 0);
        std::this_thread::yield();
        AsynLockHeadBuf(h);
    }
    memset(head, last, size_t(headSize));
    AsynUnlockHeadBuf(h, headSize, 1);
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            std::vector<uint8_t> b = cardHead(fd, headSize);
            return b.size() == size_t(headSize) &&
                   std::all_of(b.begin(), b.end(), [&](uint8_t v) { return v == last; });
        },
        10000));
    close(fd);
    FinishAsynMediaFile(h);
    ASSERT_TRUE(waitWriters());
    RecordProperty("busy", busy);
    DestroyMediaFile(mf);
}
