// Mux cost: CPU time per frame of the MP4 muxer turning H.264 access units
// and AAC frames (each behind its frame head, as the tape hands them over)
// into an MP4 file, beside libavformat's MP4 muxer fed the same cut packets
// into a file, and beside ffmpeg remuxing the same elementary streams into
// MP4 with -c copy.
//
// The streams are made once by ffmpeg: 320x240 H.264 at 30 fps (GOP 30, no
// B-frames) and 16 kHz mono AAC, 60 s each, the length of one clip. The
// muxer writes through a stand-in asynchronous file: into memory (the
// muxer's own work); into a file with one write per call of the muxer (the
// system calls a frame costs when each of its writes reached the disk on its
// own); or into a file in writes of 1 MiB, as the asynchronous file's writer
// drains its ring buffer, with the head written by pwrite (the muxer's work
// plus the system calls of the real path). libavformat gets the access units
// as they are (Annex B, which its muxer converts) and the AAC frames without
// their ADTS header, and writes through its own buffered I/O into a file of
// the same folder; it is the fair peer of the last row, and the table's row
// takes the two in turn on each clip (BM_Paired). ffmpeg's CPU time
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

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#if KZ_HAVE_AVFORMAT
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}
#endif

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
    bool chunked = false; // into the file in writes of kChunk, as the writer
    std::vector<uint8_t> queued;
    uint8_t *head = nullptr;
    uint32_t pos = kHeadSize;
    uint64_t bytes = 0;
    int headWrites = 0;
    uint64_t headBytes = 0;
    std::vector<uint8_t> marked; // head pieces changed (kPiece bytes each)
    int errors = 0;
};

constexpr uint32_t kPiece = 64; // the asynchronous file's head piece
constexpr uint32_t kGap = 1024 / kPiece; // runs closer than this are joined

constexpr size_t kChunk = 1u << 20;
constexpr int kMuxIterations = 20; // clips per repetition of the muxer's and libavformat's rows

bool sinkDrain(Sink *s, size_t atLeast)
{
    if (s->queued.size() < atLeast || s->queued.empty())
        return true;
    bool ok = write(s->fd, s->queued.data(), s->queued.size()) == ssize_t(s->queued.size());
    s->queued.clear();
    return ok;
}

int sinkWrite(void *h, const void *p, int n)
{
    auto *s = static_cast<Sink *>(h);
    if (!s || !p || n < 1)
        return 0;
    if (s->fd >= 0 && s->chunked) {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        s->queued.insert(s->queued.end(), b, b + n);
        if (!sinkDrain(s, kChunk)) {
            s->errors++;
            return 0;
        }
    } else if (s->fd >= 0 && write(s->fd, p, size_t(n)) != ssize_t(n)) {
        s->errors++;
        return 0;
    }
    s->pos += uint32_t(n);
    s->bytes += uint32_t(n);
    return n;
}

void sinkLock(void *) {}

void sinkMark(void *h, uint32_t off, uint32_t len);

void sinkUnlock(void *h, int n, int flush)
{
    auto *s = static_cast<Sink *>(h);
    if (!s || !flush)
        return;
    if (n > 0)
        sinkMark(h, 0, uint32_t(n));
    bool any = false;
    for (uint8_t m : s->marked)
        any = any || m;
    if (!any)
        return;
    s->headWrites++;
    // the runs of changed pieces, the last first, as the asynchronous
    // file's writer puts them on the card
    for (uint32_t j = uint32_t(s->marked.size()); j > 0;) {
        if (!s->marked[j - 1]) {
            --j;
            continue;
        }
        uint32_t i = j - 1;
        for (;;) {
            while (i > 0 && s->marked[i - 1])
                --i;
            uint32_t k = i; // a gap of unchanged pieces shorter than kGap joins the run, as the writer does
            while (k > 0 && !s->marked[k - 1] && i - k < kGap)
                --k;
            if (k == 0 || i - k >= kGap || !s->marked[k - 1])
                break;
            i = k;
        }
        const uint32_t from = i * kPiece, to = std::min(j * kPiece, kHeadSize);
        s->headBytes += to - from;
        if (s->fd >= 0 && pwrite(s->fd, s->head + from, to - from, off_t(from)) != ssize_t(to - from))
            s->errors++;
        std::fill(s->marked.begin() + i, s->marked.begin() + j, 0);
        j = i;
    }
}

void sinkMark(void *h, uint32_t off, uint32_t len)
{
    auto *s = static_cast<Sink *>(h);
    if (!s || off >= kHeadSize || len == 0)
        return;
    if (s->marked.empty())
        s->marked.assign((kHeadSize + kPiece - 1) / kPiece, 0);
    const uint32_t end = kHeadSize - off < len ? kHeadSize : off + len;
    for (uint32_t i = off / kPiece; i * kPiece < end; ++i)
        s->marked[i] = 1;
}

int sinkIsWriteHead(void *) { return 0; }
void sinkFinish(void *) {}

const TMp4AsynOps kSinkOps = {sinkWrite, sinkLock, sinkUnlock, sinkIsWriteHead, sinkFinish, sinkMark};

// Head bytes and head writes of the last clip muxed.
uint64_t g_headBytes = 0;
int g_headWrites = 0;

// Muxes every frame of `s` into one file; returns the CPU seconds spent, < 0
// on failure.
double muxOnce(const Streams &s, const std::string &path, bool chunked)
{
    KZ_Mp4SetAsynOps(&kSinkOps);
    std::vector<uint8_t> head(kHeadSize, 0);
    Sink sink;
    sink.head = head.data();
    sink.chunked = chunked;
    // written through before the clip, as the asynchronous file writes its
    // ring through at open, before any frame comes
    sink.queued.assign(kChunk + 65536, 0);
    sink.queued.clear();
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
    if (sink.fd >= 0 && !sinkDrain(&sink, 0))
        sink.errors++;
    if (sink.fd >= 0)
        close(sink.fd);
    double t = selfCpu() - t0;
    KZ_Mp4SetAsynOps(nullptr);
    g_headBytes = sink.headBytes;
    g_headWrites = sink.headWrites;
    if (bad || sink.errors || sink.headWrites == 0) {
        fprintf(stderr, "mux: %d frame errors, %d write errors, %d head writes\n", bad, sink.errors,
                sink.headWrites);
        return -1;
    }
    return t;
}

// ---- libavformat ---------------------------------------------------------

#if KZ_HAVE_AVFORMAT
// The parameter sets of the first access unit, in Annex B, as the video
// stream's extradata.
std::vector<uint8_t> parameterSets(const std::vector<uint8_t> &au)
{
    std::vector<uint8_t> out;
    const size_t n = au.size();
    size_t i = 0;
    auto start = [&](size_t k) { return k + 3 <= n && au[k] == 0 && au[k + 1] == 0 && au[k + 2] == 1; };
    while (i < n && !start(i))
        ++i;
    while (i < n) {
        size_t b = i + 3, e = b;
        while (e < n && !start(e))
            ++e;
        size_t end = e;
        while (end > b && au[end - 1] == 0)
            --end;
        int type = b < n ? au[b] & 0x1F : 0;
        if (type == 7 || type == 8) {
            static const uint8_t code[4] = {0, 0, 0, 1};
            out.insert(out.end(), code, code + 4);
            out.insert(out.end(), au.begin() + long(b), au.begin() + long(end));
        }
        i = e;
    }
    return out;
}

bool setExtradata(AVCodecParameters *par, const uint8_t *p, size_t n)
{
    par->extradata = static_cast<uint8_t *>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata)
        return false;
    memcpy(par->extradata, p, n);
    par->extradata_size = int(n);
    return true;
}

// Muxes every frame of `s` with libavformat's MP4 muxer into `path`;
// returns the CPU seconds spent, < 0 on failure.
double avMuxOnce(const Streams &s, const std::string &path)
{
    av_log_set_level(AV_LOG_ERROR);
    double t0 = selfCpu();
    AVFormatContext *oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "mp4", path.c_str()) < 0 || !oc)
        return -1;
    bool ok = true;
    AVStream *vs = avformat_new_stream(oc, nullptr), *as = avformat_new_stream(oc, nullptr);
    ok = vs && as;
    const Frame *firstVideo = nullptr;
    for (const Frame &f : s.frames)
        if (!(f.flags & ES_FLAG_AUDIO)) {
            firstVideo = &f;
            break;
        }
    if (ok && firstVideo) {
        vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        vs->codecpar->codec_id = AV_CODEC_ID_H264;
        vs->codecpar->width = 320;
        vs->codecpar->height = 240;
        vs->time_base = AVRational{1, 90000};
        std::vector<uint8_t> ps = parameterSets(
            std::vector<uint8_t>(firstVideo->buf.begin() + KZ_FRAME_HEAD_SIZE, firstVideo->buf.end()));
        ok = !ps.empty() && setExtradata(vs->codecpar, ps.data(), ps.size());
        as->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        as->codecpar->codec_id = AV_CODEC_ID_AAC;
        as->codecpar->sample_rate = int(kRate);
        av_channel_layout_default(&as->codecpar->ch_layout, int(kChannels));
        as->codecpar->frame_size = 1024;
        as->time_base = AVRational{1, int(kRate)};
        uint8_t dsi[5];
        int dn = KZ_Mp4AacDsi(kRate, kChannels, dsi);
        ok = ok && setExtradata(as->codecpar, dsi, size_t(dn));
    } else {
        ok = false;
    }
    ok = ok && avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(oc, nullptr) >= 0;
    AVPacket *pkt = ok ? av_packet_alloc() : nullptr;
    const uint64_t base = s.frames.empty() ? 0 : s.frames.front().pts;
    const AVRational us{1, 1000000};
    for (size_t i = 0; ok && pkt && i < s.frames.size(); ++i) {
        const Frame &f = s.frames[i];
        bool audio = (f.flags & ES_FLAG_AUDIO) != 0;
        size_t skip = KZ_FRAME_HEAD_SIZE + (audio ? 7 : 0);
        if (f.buf.size() <= skip)
            continue;
        AVStream *st = audio ? as : vs;
        av_packet_unref(pkt);
        pkt->data = const_cast<uint8_t *>(f.buf.data()) + skip;
        pkt->size = int(f.buf.size() - skip);
        pkt->stream_index = st->index;
        pkt->pts = pkt->dts = av_rescale_q(int64_t(f.pts - base), us, st->time_base);
        pkt->duration = audio ? av_rescale_q(1024, AVRational{1, int(kRate)}, st->time_base)
                              : av_rescale_q(1, AVRational{1, 30}, st->time_base);
        if (audio || (f.flags & ES_FLAG_KEY))
            pkt->flags |= AV_PKT_FLAG_KEY;
        ok = av_write_frame(oc, pkt) >= 0;
    }
    if (pkt) {
        pkt->data = nullptr;
        pkt->size = 0;
        av_packet_free(&pkt);
    }
    if (oc->pb) {
        if (ok)
            ok = av_write_trailer(oc) >= 0;
        avio_closep(&oc->pb);
    }
    avformat_free_context(oc);
    double t = selfCpu() - t0;
    return ok ? t : -1;
}
#endif

// ---- ffmpeg --------------------------------------------------------------

// Remuxes the streams of `s` into `out` with ffmpeg -c copy; returns the
// child's CPU seconds, < 0 on failure.
double ffmpegOnce(const Streams &s, const std::string &out)
{
    return kzbench::ffmpegCopyCpu(s.video, s.audio, out);
}

// ---- benchmarks ----------------------------------------------------------

enum { MUX_MEMORY = 0, MUX_FILE = 1, MUX_FILE_CHUNKED = 2 };
enum { FF_FULL = 0, FF_SHORT = 1 };

void checkFile(benchmark::State &state, const std::string &path);

void BM_Mp4Mux(benchmark::State &state)
{
    Fixture *fx = fixture();
    if (!fx) {
        state.SkipWithError("no streams");
        return;
    }
    std::string path = state.range(0) != MUX_MEMORY ? fx->root.path("/mnt/sd/mux.mp4") : std::string();
    for (auto _ : state) {
        double s = muxOnce(fx->full, path, state.range(0) == MUX_FILE_CHUNKED);
        if (s < 0) {
            state.SkipWithError("mux failed");
            break;
        }
        state.SetIterationTime(s);
    }
    checkFile(state, path);
    state.counters["frames"] = double(fx->full.frames.size());
}

#if KZ_HAVE_AVFORMAT
void BM_AvFormat(benchmark::State &state)
{
    Fixture *fx = fixture();
    if (!fx) {
        state.SkipWithError("no streams");
        return;
    }
    std::string path = fx->root.path("/mnt/sd/avformat.mp4");
    for (auto _ : state) {
        double s = avMuxOnce(fx->full, path);
        if (s < 0) {
            state.SkipWithError("libavformat mux failed");
            break;
        }
        state.SetIterationTime(s);
    }
    checkFile(state, path);
    state.counters["frames"] = double(fx->full.frames.size());
}

// The muxer as the recorder writes (1 MiB writes) and libavformat in turn on
// each clip, the one that goes first changing every clip: both see the same
// state of the machine and its page cache, so their ratio holds still where
// the two rows above, run one after the other, move with the machine's load.
void BM_Paired(benchmark::State &state)
{
    Fixture *fx = fixture();
    if (!fx) {
        state.SkipWithError("no streams");
        return;
    }
    const std::string mine = fx->root.path("/mnt/sd/paired.mp4"), theirs = fx->root.path("/mnt/sd/paired-avf.mp4");
    double sumMux = 0, sumAvf = 0;
    int n = 0;
    for (auto _ : state) {
        double a = -1, b = -1;
        if (n % 2 == 0) {
            a = muxOnce(fx->full, mine, true);
            b = avMuxOnce(fx->full, theirs);
        } else {
            b = avMuxOnce(fx->full, theirs);
            a = muxOnce(fx->full, mine, true);
        }
        if (a < 0 || b < 0) {
            state.SkipWithError("mux failed");
            break;
        }
        sumMux += a;
        sumAvf += b;
        ++n;
        state.SetIterationTime(a);
    }
    checkFile(state, mine);
    checkFile(state, theirs);
    if (n > 0 && sumAvf > 0) {
        state.counters["avformat_s"] = sumAvf / n;
        state.counters["ratio"] = sumMux / sumAvf;
    }
}
#endif

void checkFile(benchmark::State &state, const std::string &path)
{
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

// A clip is muxed in about 2 ms of CPU: 20 of them a repetition, so that the
// first writes of new page-cache pages and the machine's noise average out.
BENCHMARK(BM_Mp4Mux)->ArgName("file")->Arg(MUX_MEMORY)->Arg(MUX_FILE)->Arg(MUX_FILE_CHUNKED)
    ->UseManualTime()->Iterations(kMuxIterations)->Unit(benchmark::kMillisecond);
#if KZ_HAVE_AVFORMAT
BENCHMARK(BM_AvFormat)->UseManualTime()->Iterations(kMuxIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paired)->UseManualTime()->Iterations(kMuxIterations)->Unit(benchmark::kMillisecond);
#endif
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
    double chunked = col.seconds("BM_Mp4Mux/file:2");
#if KZ_HAVE_AVFORMAT
    double avf = col.seconds("BM_AvFormat");
    // paired: the median repetition's mean CPU per clip of each side, and its ratio
    double pairedMux = col.seconds("BM_Paired"), pairedAvf = col.counter("BM_Paired", "avformat_s");
    double pairedRatio = col.counter("BM_Paired", "ratio");
#else
    double avf = -1, pairedMux = -1, pairedAvf = -1, pairedRatio = -1;
#endif
    double avfPer = avf >= 0 ? avf / n : -1;
    double ffFull = col.seconds("BM_Ffmpeg/short:0"), ffShort = col.seconds("BM_Ffmpeg/short:1");
    double ffPer = (ffFull >= 0 && ffShort >= 0) ? (ffFull - ffShort) / (n - double(sh.frames.size())) : -1;
    double ffWhole = ffFull >= 0 ? ffFull / n : -1;
    printf("\nMP4 mux cost: %d s of 320x240 H.264 (%zu frames) + 16 kHz mono AAC (%zu frames) = %.0f frames;"
           " CPU time (user + system)\n",
           kSecs, f.videoFrames, f.audioFrames, n);
    printf("%-46s %12s %14s %22s %22s %18s\n", "", "CPU ms/file", "CPU us/frame", "ffmpeg(whole)/this",
           "ffmpeg(per frame)/this", "this/libavformat");
    auto row = [&](const char *what, double s) {
        double per = s >= 0 ? s / n : -1;
        char r1[32] = "-", r2[32] = "-", r3[32] = "-";
        if (per > 0 && ffWhole >= 0)
            snprintf(r1, sizeof r1, "%.1f", ffWhole / per);
        if (per > 0 && ffPer >= 0)
            snprintf(r2, sizeof r2, "%.1f", ffPer / per);
        if (per > 0 && avfPer > 0)
            snprintf(r3, sizeof r3, "%.2f", per / avfPer);
        printf("%-46s %12s %14s %22s %22s %18s\n", what, ms(s).c_str(), us(per).c_str(), r1, r2, r3);
    };
    row("muxer into memory", memory);
    row("muxer into a file (a write per call)", file);
    row("muxer into a file (1 MiB writes, as the writer)", chunked);
    row("libavformat mp4 muxer into a file", avf);
    printf("%-46s %12s %14s %22s %22s %18s\n", "paired, each clip by both in turn:", "", "", "", "",
           pairedRatio > 0 ? (std::to_string(pairedRatio).substr(0, 4)).c_str() : "-");
    printf("%-46s %12s %14s\n", "  muxer into a file (1 MiB writes)", ms(pairedMux).c_str(),
           us(pairedMux >= 0 ? pairedMux / n : -1).c_str());
    printf("%-46s %12s %14s\n", "  libavformat mp4 muxer into a file", ms(pairedAvf).c_str(),
           us(pairedAvf >= 0 ? pairedAvf / n : -1).c_str());
    // The rows of the `make bench` table (scripts/bench-table).
    if (n > 0 && avfPer > 0) {
        // The recorder's path is the second: its asynchronous file writes
        // 1 MiB at a time, measured in turn with libavformat clip by clip
        // (its ratio is the median repetition's). The first keeps a write
        // per muxer call, which no path of the recorder takes, beside
        // libavformat's buffered I/O.
        kzbench::printRow("MP4 muxer into a file, a write per muxer call, us/frame", file >= 0 ? file / n * 1e6 : -1,
                          "libavformat MP4 muxer into a file (buffered)", avfPer * 1e6, "us");
        const bool paired = pairedRatio > 0 && pairedAvf > 0;
        kzbench::printRow("MP4 muxer into a file as the recorder writes (1 MiB writes, paired), us/frame",
                          paired ? pairedRatio * pairedAvf / n * 1e6 : -1,
                          "libavformat MP4 muxer into a file (buffered)", paired ? pairedAvf / n * 1e6 : -1, "us");
    }
    printf("head of the clip: %u bytes reserved; %d index flushes wrote %" PRIu64
           " bytes of it (the 64-byte pieces each flush changed, runs under 1 KiB apart joined)\n",
           kHeadSize, g_headWrites, g_headBytes);
    printf("%-46s %12s %14s\n", "ffmpeg -c copy, whole run", ms(ffFull).c_str(), us(ffWhole).c_str());
    printf("%-46s %12s %14s\n", "ffmpeg -c copy, 1 s streams (start-up)", ms(ffShort).c_str(),
           us(ffShort >= 0 ? ffShort / double(sh.frames.size()) : -1).c_str());
    printf("%-46s %12s %14s\n", "ffmpeg -c copy, per frame past start-up", "", us(ffPer).c_str());
}

} // namespace

int main(int argc, char **argv)
{
    int rc = kzbench::runBenchmarks(std::vector<char *>(argv, argv + argc), 5, printSummary);
    delete g_fx;
    return rc;
}
