// Mux cost: CPU time per frame of the MP4 muxer turning H.264 access units
// and AAC frames (each behind its frame head, as the tape hands them over)
// into an MP4 file, beside ffmpeg remuxing the same elementary streams into
// MP4 with -c copy.
//
// The streams are made once by ffmpeg: 320x240 H.264 at 30 fps (GOP 30, no
// B-frames) and 16 kHz mono AAC, 60 s each, the length of one clip. The
// muxer writes through a stand-in asynchronous file, either into memory
// (the muxer's own work) or straight into a file with write/pwrite (the
// same work plus the system calls that ffmpeg also pays). ffmpeg's CPU time
// is that of the child (wait4's resource usage, user + system), once for the
// 60 s streams and once for 1 s streams, whose cost is taken as its start-up
// and probing; the difference divided by the difference in frames is its
// cost per frame. ffmpeg also parses the streams into frames, which the
// muxer is given already cut.
//
// Flags: the Google Benchmark ones; without --benchmark_repetitions every
// benchmark runs 5 times and the table shows the medians.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kz_bench_util.h"
#include "kz_es_fixture.h"
#include "kz_mp4mux.h"
#include "kz_record_types.h"
#include "kz_test.h"


namespace {

constexpr int kSecs = 60;
constexpr int kShortSecs = 1;
constexpr uint32_t kRate = 16000;
constexpr uint32_t kChannels = 1;
constexpr uint32_t kHeadSize = 69632; // head of a 60 s clip without thumbnail

using kzbench::cpuSeconds;

double selfCpu() { return kzbench::selfCpuSeconds(); }

// ---- the streams ---------------------------------------------------------

struct Frame {
    std::vector<uint8_t> buf; // frame head + stream bytes
    uint32_t flags;
    uint64_t pts;
};

struct Streams {
    std::string video, audio; // elementary-stream files
    std::vector<Frame> frames; // in time order
    size_t videoFrames = 0, audioFrames = 0;
};

struct Fixture {
    kztest::TempRoot root;
    Streams full, shortOne;
    bool ok = false;
};
Fixture *g_fx = nullptr;

bool makeStreams(const std::string &dir, int secs, Streams *s)
{
    s->video = kzfix::makeVideo(dir, false, secs);
    s->audio = kzfix::makeAudio(dir, int(kRate), int(kChannels), secs);
    if (s->video.empty() || s->audio.empty())
        return false;
    auto aus = kzfix::accessUnits(kzfix::readBytes(s->video), false);
    auto afr = kzfix::adtsFrames(kzfix::readBytes(s->audio));
    s->videoFrames = aus.size();
    s->audioFrames = afr.size();
    const uint64_t base = 5000000000ull; // SoC time stamps do not start at 0
    size_t vi = 0, ai = 0;
    while (vi < aus.size() || ai < afr.size()) {
        uint64_t vt = vi < aus.size() ? base + vi * 1000000ull / 30 : UINT64_MAX;
        uint64_t at = ai < afr.size() ? base + ai * 1024ull * 1000000ull / kRate : UINT64_MAX;
        Frame f;
        f.buf.assign(KZ_FRAME_HEAD_SIZE, 0);
        const std::vector<uint8_t> &es = vt <= at ? aus[vi].data : afr[ai];
        f.buf.insert(f.buf.end(), es.begin(), es.end());
        if (vt <= at) {
            f.flags = aus[vi].key ? ES_FLAG_KEY : 0;
            f.pts = vt;
            ++vi;
        } else {
            f.flags = ES_FLAG_AUDIO;
            f.pts = at;
            ++ai;
        }
        s->frames.push_back(std::move(f));
    }
    return !s->frames.empty();
}

Fixture *fixture()
{
    if (g_fx)
        return g_fx->ok ? g_fx : nullptr;
    g_fx = new Fixture();
    if (!kzfix::haveFfmpeg()) {
        fprintf(stderr, "ffmpeg missing\n");
        return nullptr;
    }
    g_fx->root.mkdirs("/tmp/full");
    g_fx->root.mkdirs("/tmp/short");
    g_fx->root.mkdirs("/mnt/sd");
    g_fx->ok = makeStreams(g_fx->root.path("/tmp/full"), kSecs, &g_fx->full) &&
               makeStreams(g_fx->root.path("/tmp/short"), kShortSecs, &g_fx->shortOne);
    if (!g_fx->ok)
        fprintf(stderr, "making the streams failed\n");
    return g_fx->ok ? g_fx : nullptr;
}

// ---- the stand-in asynchronous file --------------------------------------

struct Sink {
    int fd = -1; // -1: bytes stay in memory
    uint8_t *head = nullptr;
    uint32_t pos = kHeadSize;
    uint64_t bytes = 0;
    int headWrites = 0;
    int errors = 0;
};

int sinkWrite(void *h, const void *p, int n)
{
    auto *s = static_cast<Sink *>(h);
    if (!s || !p || n < 1)
        return 0;
    if (s->fd >= 0 && write(s->fd, p, size_t(n)) != ssize_t(n)) {
        s->errors++;
        return 0;
    }
    s->pos += uint32_t(n);
    s->bytes += uint32_t(n);
    return n;
}

void sinkLock(void *) {}

void sinkUnlock(void *h, int n, int flush)
{
    auto *s = static_cast<Sink *>(h);
    if (!s || !flush || n < 1)
        return;
    s->headWrites++;
    if (s->fd >= 0 && pwrite(s->fd, s->head, size_t(n), 0) != ssize_t(n))
        s->errors++;
}

int sinkIsWriteHead(void *) { return 0; }
void sinkFinish(void *) {}

const TMp4AsynOps kSinkOps = {sinkWrite, sinkLock, sinkUnlock, sinkIsWriteHead, sinkFinish};

// Muxes every frame of `s` into one file; returns the CPU seconds spent, < 0
// on failure.
double muxOnce(const Streams &s, const std::string &path)
{
    KZ_Mp4SetAsynOps(&kSinkOps);
    std::vector<uint8_t> head(kHeadSize, 0);
    Sink sink;
    sink.head = head.data();
    double t0 = selfCpu();
    if (!path.empty()) {
        sink.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (sink.fd < 0 || lseek(sink.fd, kHeadSize, SEEK_SET) != off_t(kHeadSize)) {
            KZ_Mp4SetAsynOps(nullptr);
            return -1;
        }
    }
    MDFileInfo rec{};
    rec.hAsynFile = &sink;
    rec.nDuration = kSecs;
    TAVMuxCfg cfg{};
    cfg.uWidth = 320;
    cfg.uHeight = 240;
    cfg.uFrameRate = 30;
    cfg.uVBufSize = 2048;
    cfg.uSampleRate = kRate;
    cfg.uChannels = kChannels;
    cfg.uAudioOn = 1;
    cfg.uSamplesPerFrm = 1024;
    cfg.pszFormat = "mp4";
    HAVMUX m = KZ_NewAVMux(&cfg);
    int bad = 0;
    if (!m || KZ_CreateMuxCtx(m, &rec, 0, head.data(), kHeadSize) != 0) {
        bad = 1;
    } else {
        for (const Frame &f : s.frames) {
            ESDataInfo es{};
            es.pData = const_cast<uint8_t *>(f.buf.data());
            es.uLen = uint32_t(f.buf.size());
            es.uFlags = f.flags;
            es.u64PTS = f.pts;
            if (KZ_WriteMp4Frame(m, &es) < 0)
                bad++;
        }
        KZ_DestroyMuxCtx(m);
    }
    if (m)
        KZ_DelAVMux(m);
    if (sink.fd >= 0)
        close(sink.fd);
    double t = selfCpu() - t0;
    KZ_Mp4SetAsynOps(nullptr);
    if (bad || sink.errors || sink.headWrites == 0) {
        fprintf(stderr, "mux: %d frame errors, %d write errors, %d head writes\n", bad, sink.errors,
                sink.headWrites);
        return -1;
    }
    return t;
}

// ---- ffmpeg --------------------------------------------------------------

// Remuxes the streams of `s` into `out` with ffmpeg -c copy; returns the
// child's CPU seconds, < 0 on failure.
double ffmpegOnce(const Streams &s, const std::string &out)
{
    return kzbench::ffmpegCopyCpu(s.video, s.audio, out);
}

// ---- benchmarks ----------------------------------------------------------

enum { MUX_MEMORY = 0, MUX_FILE = 1 };
enum { FF_FULL = 0, FF_SHORT = 1 };

void BM_Mp4Mux(benchmark::State &state)
{
    Fixture *fx = fixture();
    if (!fx) {
        state.SkipWithError("no streams");
        return;
    }
    std::string path = state.range(0) == MUX_FILE ? fx->root.path("/mnt/sd/mux.mp4") : std::string();
    for (auto _ : state) {
        double s = muxOnce(fx->full, path);
        if (s < 0) {
            state.SkipWithError("mux failed");
            break;
        }
        state.SetIterationTime(s);
    }
    // the file must be a playable MP4 of the whole clip, or the figure means nothing
    if (!path.empty() && !state.error_occurred()) {
        std::string d = kzfix::sh("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" +
                                  path + "' 2>&1");
        std::string e = kzfix::sh("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1");
        double secs = atof(d.c_str());
        if (secs < kSecs - 0.2 || secs > kSecs + 0.2 || !e.empty()) {
            fprintf(stderr, "muxed file: duration %s, decode errors: %s\n", d.c_str(), e.c_str());
            state.SkipWithError("muxed file is broken");
        }
    }
    state.counters["frames"] = double(fx->full.frames.size());
}

void BM_Ffmpeg(benchmark::State &state)
{
    Fixture *fx = fixture();
    if (!fx) {
        state.SkipWithError("no streams");
        return;
    }
    const Streams &s = state.range(0) == FF_FULL ? fx->full : fx->shortOne;
    std::string out = fx->root.path("/mnt/sd/ffmpeg.mp4");
    for (auto _ : state) {
        double c = ffmpegOnce(s, out);
        if (c < 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        state.SetIterationTime(c);
    }
    state.counters["frames"] = double(s.frames.size());
}

BENCHMARK(BM_Mp4Mux)->ArgName("file")->Arg(MUX_MEMORY)->Arg(MUX_FILE)->UseManualTime()->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ffmpeg)->ArgName("short")->Arg(FF_FULL)->Arg(FF_SHORT)->UseManualTime()->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// ---- summary -------------------------------------------------------------

using kzbench::Collector;

std::string us(double s)
{
    if (s < 0)
        return "-";
    char b[32];
    snprintf(b, sizeof b, "%.2f", s * 1e6);
    return b;
}

std::string ms(double s)
{
    if (s < 0)
        return "-";
    char b[32];
    snprintf(b, sizeof b, "%.1f", s * 1e3);
    return b;
}

void printSummary(const Collector &col)
{
    if (!g_fx || !g_fx->ok)
        return;
    const Streams &f = g_fx->full, &sh = g_fx->shortOne;
    double n = double(f.frames.size());
    double memory = col.seconds("BM_Mp4Mux/file:0"), file = col.seconds("BM_Mp4Mux/file:1");
    double ffFull = col.seconds("BM_Ffmpeg/short:0"), ffShort = col.seconds("BM_Ffmpeg/short:1");
    double ffPer = (ffFull >= 0 && ffShort >= 0) ? (ffFull - ffShort) / (n - double(sh.frames.size())) : -1;
    double ffWhole = ffFull >= 0 ? ffFull / n : -1;
    printf("\nMP4 mux cost: %d s of 320x240 H.264 (%zu frames) + 16 kHz mono AAC (%zu frames) = %.0f frames;"
           " CPU time (user + system)\n",
           kSecs, f.videoFrames, f.audioFrames, n);
    printf("%-40s %12s %14s %22s %22s\n", "", "CPU ms/file", "CPU us/frame", "ffmpeg(whole)/this",
           "ffmpeg(per frame)/this");
    auto row = [&](const char *what, double s) {
        double per = s >= 0 ? s / n : -1;
        char r1[32] = "-", r2[32] = "-";
        if (per > 0 && ffWhole >= 0)
            snprintf(r1, sizeof r1, "%.1f", ffWhole / per);
        if (per > 0 && ffPer >= 0)
            snprintf(r2, sizeof r2, "%.1f", ffPer / per);
        printf("%-40s %12s %14s %22s %22s\n", what, ms(s).c_str(), us(per).c_str(), r1, r2);
    };
    row("muxer into memory", memory);
    row("muxer into a file (write/pwrite)", file);
    printf("%-40s %12s %14s\n", "ffmpeg -c copy, whole run", ms(ffFull).c_str(), us(ffWhole).c_str());
    printf("%-40s %12s %14s\n", "ffmpeg -c copy, 1 s streams (start-up)", ms(ffShort).c_str(),
           us(ffShort >= 0 ? ffShort / double(sh.frames.size()) : -1).c_str());
    printf("%-40s %12s %14s\n", "ffmpeg -c copy, per frame past start-up", "", us(ffPer).c_str());
}

} // namespace

int main(int argc, char **argv)
{
    int rc = kzbench::runBenchmarks(std::vector<char *>(argv, argv + argc), 5, printSummary);
    delete g_fx;
    return rc;
}
