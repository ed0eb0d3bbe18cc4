// Writer throughput: the bytes per second the asynchronous file's writer
// threads put on a file of this machine's disk, with 1, 2 and 4 recordings
// open at once, beside dd writing the same amount with the same block size
// to the same folder (conv=fdatasync, so both end with the data on the disk).
//
// The recordings use the largest encoder bit rate of the shipped media
// configuration (read through the media configuration), which fixes the writer's ring buffer and its
// write chunk. The producers queue frame-sized pieces (one frame at 30 fps)
// as fast as the ring buffer takes them, so the figure is what the writer
// can sustain, not what the encoder asks of it; the last columns say how
// many times the encoder's rate that is per recording, and how many times
// the 30 MB/s of the card all recordings together write.
//
// The simulated card lives under a temporary root (KZ_ROOT) in TMPDIR
// (default /tmp); point TMPDIR at another disk to measure that one.
//
// Flags: the Google Benchmark ones, plus --mib=<n> for the data per
// recording (default 128). Without --benchmark_repetitions every benchmark
// runs 3 times and the table shows the medians.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kz_asyn_file.h"
#include "kz_asyn_file_mgr.h"
#include "kz_bench_util.h"
#include "kz_common.h"
#include "kz_media_file.h"
#include "kz_mediacfg.h"
#include "kz_space_check.h"
#include "kz_test.h"
#include "kz_videomgr.h"

extern char **environ;

namespace {

constexpr uint32_t kFps = 30;
constexpr uint32_t kDuration = 60;            // clip length in seconds (fixes the head size)
constexpr int kMaxFiles = 4;

// The recording channels used side by side: front and rear, normal and event.
constexpr struct {
    int cam, kind;
} kChannels[kMaxFiles] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

uint64_t g_dataBytes = 128ull << 20; // per recording
uint32_t g_bitrate = 0;               // kbit/s: the largest encoder bit rate of the configuration
std::string g_cfgFile;                // the configuration it came from

using Clock = std::chrono::steady_clock;

const char *kConfig = R"({"modules": [
  {"type": "media", "instance": []},
  {"type": "dcf", "instance": [
    {"streamId": 0, "StreamType": "NORMAL", "FileNamePrefix": "NO", "LoopDelUsage": 30,
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 1, "StreamType": "EVENT", "FileNamePrefix": "EV", "LoopDelUsage": 30,
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 2, "StreamType": "PHOTO", "FileNamePrefix": "PH", "LoopDelUsage": 5,
     "CamFolder": [{"CamId": 0, "MainFolder": "F"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 3, "StreamType": "PARK", "FileNamePrefix": "PA", "LoopDelUsage": 10,
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 4, "StreamType": "MANUAL", "FileNamePrefix": "MA",
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]}
  ]}
]})";

uint32_t pageSize() { return uint32_t(sysconf(_SC_PAGESIZE)); }

// The head plus the data of one recording, as the writer puts them on disk.
uint64_t recordingBytes()
{
    return AsynHeadSize(kDuration, 0, pageSize()) + g_dataBytes;
}

// The writer's chunk at this bit rate with a full ring buffer.
uint32_t writeChunk() { return GetWriteChunk(1u << 30, g_bitrate, pageSize()); }

// ---- the card ------------------------------------------------------------

struct Card {
    kztest::TempRoot root;
    std::string oldCwd;
    bool up = false;
    HMEDIAFILE media[kMaxFiles] = {};
};
Card *g_card = nullptr;

bool waitWriters(int ms)
{
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (AsynWriterCount() != 0) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

Card *card()
{
    if (g_card)
        return g_card;
    setenv("TZ", "UTC", 1);
    tzset();
    auto *c = new Card();
    char buf[4096];
    c->oldCwd = getcwd(buf, sizeof buf) ? buf : "/";
    c->root.mkdirs("/opt/dashcam/config");
    c->root.mkdirs("/mnt/sd");
    c->root.write("/opt/dashcam/config/dcf_config.json", kConfig);
    // a roomy card, so that the space check never deletes while we write
    kz_fs_set_size("/mnt/sd", 256ull << 30, 200ull << 30);
    if (chdir(c->root.path("/opt/dashcam").c_str()) != 0 || MVF_Init() != 1 || !MVF_OpenDB() ||
        MVF_Format(0) != 0 || MVF_Mount() != 0 || StartSpaceCheck() != 1 || InitAsynFileMgr() != 1) {
        fprintf(stderr, "card bring-up failed\n");
        delete c;
        return nullptr;
    }
    c->up = true;
    // the shipped media configuration, where the recorder reads it from its
    // working folder: its largest encoder bit rate and its allocation step
    g_cfgFile = std::string(KZ_SOURCE_DIR) + "/recorder/core/media/config/imx415_config.json";
    std::string cfg = kztest::readFile(g_cfgFile);
    if (cfg.empty()) {
        fprintf(stderr, "cannot read %s\n", g_cfgFile.c_str());
        return g_card = c; // torn down at exit
    }
    c->root.write(std::string("/opt/dashcam") + MEDIA_CFG_FILE, cfg);
    InitConfig();
    for (int i = 0; i < 16; ++i) {
        MediaVideoCfg v{};
        if (GetVideoCfg(&v, i, 1) && v.u32BitRate > g_bitrate)
            g_bitrate = v.u32BitRate;
    }
    if (g_bitrate == 0) {
        fprintf(stderr, "no encoder bit rate in %s\n", g_cfgFile.c_str());
        return g_card = c;
    }
    for (int i = 0; i < kMaxFiles; ++i) {
        c->media[i] = CreateMediaFile(kChannels[i].cam, kChannels[i].kind);
        if (!c->media[i]) {
            fprintf(stderr, "media file %d failed\n", i);
            return g_card = c; // torn down at exit
        }
    }
    return g_card = c;
}

void cardDown()
{
    if (!g_card)
        return;
    if (g_card->up) {
        waitWriters(10000);
        for (auto &m : g_card->media)
            if (m)
                DestroyMediaFile(m);
        DeinitAsynFileMgr();
        DeinitConfig();
        StopSpaceCheck();
        MVF_UnMount();
        MVF_CloseDB();
        MVF_UnInit();
    }
    if (chdir(g_card->oldCwd.c_str()) != 0) {
    }
    delete g_card;
    g_card = nullptr;
}

// Removes the recordings of the last run (they would fill the disk).
void removeRecordings()
{
    std::string cmd = "find '" + g_card->root.path("/mnt/sd") + "' -type f -name '*.mp4' -delete";
    if (system(cmd.c_str()) != 0) {
    }
}

// ---- the library's writer ------------------------------------------------

// Opens `n` recordings, queues the data of each from its own producer thread
// and waits until every writer has finished its file. With `drain` set each
// producer waits for its ring buffer to empty before it asks for the finish,
// as at the end of a recording, where the encoder's rate keeps the ring
// buffer nearly empty, and then flushes the file itself with one fdatasync,
// which tells when the bytes were on the disk (the writer's own sync at the
// end finds nothing left; dd ends with the same single flush). Without it
// the finish comes with a full ring buffer, which the writer drains and
// then syncs once (a card that fell behind mid-burst). Returns the seconds
// from the first queued byte to the last writer's end; < 0 on failure. With
// `drain`, *drained and *synced are the seconds until the last ring buffer
// emptied and the last flush ended.
double runWriters(int n, bool drain, double *drained, double *synced)
{
    Card *c = card();
    if (!c || !c->media[n - 1] || g_bitrate == 0)
        return -1;
    removeRecordings();
    MDFileInfo *rec[kMaxFiles] = {};
    for (int i = 0; i < n; ++i) {
        MDOpenInfo open{0, nullptr, nullptr, 0, KZ_MUX_MP4};
        rec[i] = OpenAsynMediaFile(c->media[i], &open, kDuration, g_bitrate, uint64_t(kz_clock_wall_s()));
        if (!rec[i]) {
            fprintf(stderr, "open %d failed\n", i);
            for (int k = 0; k < i; ++k)
                FinishAsynMediaFile(rec[k]->hAsynFile);
            waitWriters(30000);
            return -1;
        }
    }
    std::vector<uint8_t> piece(g_bitrate * 1000 / 8 / kFps); // one frame's bytes
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = uint8_t(i * 131 + 7);

    std::atomic<int> failed{0};
    std::atomic<bool> go{false};
    Clock::time_point drainedAt[kMaxFiles], syncedAt[kMaxFiles];
    std::vector<std::thread> producers;
    for (int i = 0; i < n; ++i) {
        HASYNFILE h = rec[i]->hAsynFile;
        std::string file = kz::path(rec[i]->szFileName);
        Clock::time_point *dAt = &drainedAt[i], *sAt = &syncedAt[i];
        producers.emplace_back([h, file, drain, dAt, sAt, &piece, &failed, &go] {
            const int empty = GetDataBufFree(h);
            while (!go.load())
                std::this_thread::yield();
            // the head goes to the disk once, as after the muxer's first index
            uint8_t *head = nullptr;
            int headSize = GetHeadBuffer(h, &head);
            AsynLockHeadBuf(h);
            if (head && headSize > 0)
                memset(head, 0x5A, size_t(headSize));
            AsynUnlockHeadBuf(h, headSize, 1);
            uint64_t left = g_dataBytes;
            while (left > 0) {
                int len = int(left < piece.size() ? left : piece.size());
                if (WriteAsynMediaFile(h, piece.data(), len) != len) {
                    failed++;
                    break;
                }
                left -= uint64_t(len);
            }
            if (drain) {
                kzbench::Deadline deadline(kzbench::kWaitSecs);
                while (!failed && GetDataBufFree(h) < empty) {
                    if (deadline.passed()) {
                        failed++;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                *dAt = Clock::now();
                int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || fdatasync(fd) != 0)
                    failed++;
                if (fd >= 0)
                    close(fd);
                *sAt = Clock::now();
            }
            FinishAsynMediaFile(h);
        });
    }
    auto t0 = Clock::now();
    go = true;
    for (auto &t : producers)
        t.join();
    bool done = waitWriters(600000);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!done || failed)
        return -1;
    if (drain) {
        *drained = *synced = 0;
        for (int i = 0; i < n; ++i) {
            *drained = std::max(*drained, std::chrono::duration<double>(drainedAt[i] - t0).count());
            *synced = std::max(*synced, std::chrono::duration<double>(syncedAt[i] - t0).count());
        }
    }
    return s;
}

// ---- dd ------------------------------------------------------------------

// Runs `n` dd processes at once, each writing one recording's bytes in the
// writer's chunk size into the card folder. Returns the wall seconds.
double runDd(int n)
{
    Card *c = card();
    if (!c || g_bitrate == 0)
        return -1;
    std::string dir = c->root.path("/mnt/sd");
    uint32_t bs = writeChunk();
    uint64_t count = (recordingBytes() + bs - 1) / bs;
    std::vector<std::string> outs;
    for (int i = 0; i < n; ++i) {
        outs.push_back(dir + "/dd" + std::to_string(i) + ".bin");
        unlink(outs.back().c_str());
    }
    std::vector<pid_t> pids;
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        std::string of = "of=" + outs[i], bsArg = "bs=" + std::to_string(bs),
                    countArg = "count=" + std::to_string(count);
        const char *argv[] = {"dd", "if=/dev/zero", of.c_str(), bsArg.c_str(), countArg.c_str(),
                              "conv=fdatasync", "status=none", nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "dd", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
            return -1;
        pids.push_back(pid);
    }
    bool ok = true;
    for (pid_t p : pids) {
        int st = 0;
        if (waitpid(p, &st, 0) != p || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
            ok = false;
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    for (const auto &o : outs)
        unlink(o.c_str());
    return ok ? s : -1;
}

// ---- benchmarks ----------------------------------------------------------

void report(benchmark::State &state, double s, int n)
{
    state.SetIterationTime(s);
    state.SetBytesProcessed(int64_t(recordingBytes()) * n);
}

void BM_AsynWriter(benchmark::State &state)
{
    int n = int(state.range(0));
    bool drain = state.range(1) != 0;
    double drained = 0, synced = 0;
    for (auto _ : state) {
        double s = runWriters(n, drain, &drained, &synced);
        if (s < 0) {
            state.SkipWithError("writer run failed");
            break;
        }
        report(state, s, n);
    }
    if (drain) {
        state.counters["drained_ms"] = drained * 1e3;
        state.counters["synced_ms"] = synced * 1e3;
    }
    removeRecordings();
}

void BM_Dd(benchmark::State &state)
{
    int n = int(state.range(0));
    for (auto _ : state) {
        double s = runDd(n);
        if (s < 0) {
            state.SkipWithError("dd failed");
            break;
        }
        report(state, s, n);
    }
}

BENCHMARK(BM_AsynWriter)->ArgNames({"files", "drain"})->ArgsProduct({{1, 2, 4}, {1, 0}})->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dd)->ArgName("files")->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- summary -------------------------------------------------------------

using kzbench::Collector;

std::string mbps(double bytes, double s)
{
    if (s <= 0)
        return "-";
    char b[32];
    snprintf(b, sizeof b, "%.1f", bytes / s / 1e6);
    return b;
}

void printSummary(const Collector &col)
{
    if (g_bitrate == 0)
        return;
    const double need = g_bitrate * 1000.0 / 8; // encoder bytes per second per recording
    const double cardRate = 30e6;                // what the card takes, bytes per second
    printf("\nAsynchronous writer vs dd: %" PRIu64 " bytes per recording (head %u + data %" PRIu64
           "), chunk %u bytes;\nbit rate %u kbit/s (%.2f MB/s, the largest of %s);\nfolder %s\n",
           recordingBytes(), AsynHeadSize(kDuration, 0, pageSize()), g_dataBytes, writeChunk(), g_bitrate,
           need / 1e6, g_cfgFile.c_str(), g_card ? g_card->root.path("/mnt/sd").c_str() : "?");
    printf("%-6s %-26s %12s %10s %10s %14s %15s %15s %12s %12s\n", "files", "finish", "writer MB/s", "dd MB/s",
           "writer/dd", "per file MB/s", "x encoder rate", "x card 30 MB/s", "drained ms", "flushed ms");
    for (int n : {1, 2, 4}) {
        std::string a = "files:" + std::to_string(n);
        double d = col.seconds("BM_Dd/" + a);
        double bytes = double(recordingBytes()) * n;
        for (int drain : {1, 0}) {
            std::string name = "BM_AsynWriter/" + a + "/drain:" + std::to_string(drain);
            double w = col.seconds(name);
            char dr[32] = "-", sy[32] = "-";
            if (drain && col.counter(name, "drained_ms") >= 0) {
                snprintf(dr, sizeof dr, "%.0f", col.counter(name, "drained_ms"));
                snprintf(sy, sizeof sy, "%.0f", col.counter(name, "synced_ms"));
            }
            char ratio[32] = "-", times[32] = "-", card[32] = "-";
            if (w > 0 && d > 0)
                snprintf(ratio, sizeof ratio, "%.2f", d / w);
            if (w > 0) {
                snprintf(times, sizeof times, "%.0f", double(recordingBytes()) / w / need);
                snprintf(card, sizeof card, "%.1f", bytes / w / cardRate);
            }
            printf("%-6d %-26s %12s %10s %10s %14s %15s %15s %12s %12s\n", n,
                   drain ? "after the ring drained" : "with a full ring buffer", mbps(bytes, w).c_str(),
                   mbps(bytes, d).c_str(), ratio, mbps(double(recordingBytes()), w).c_str(), times, card,
                   dr, sy);
            // The rows of the `make bench` table (scripts/bench-table).
            if (w > 0 && d > 0)
                kzbench::printRow("async writer, " + std::to_string(n) + " recording(s), " +
                                      (drain ? "ring drained" : "full ring finished") + ", MB/s",
                                  bytes / w / 1e6, "dd, same bytes and block size", bytes / d / 1e6, "MB/s",
                                  "higher");
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && strncmp(argv[i], "--mib=", 6) == 0) {
            long v = atol(argv[i] + 6);
            if (v < 1 || v > 2000) {
                fprintf(stderr, "--mib takes 1 to 2000\n");
                return 1;
            }
            g_dataBytes = uint64_t(v) << 20;
            continue;
        }
        args.push_back(argv[i]);
    }
    int rc = kzbench::runBenchmarks(args, 3, printSummary);
    cardDown();
    return rc;
}
