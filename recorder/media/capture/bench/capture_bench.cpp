// Photo capture: time per photo from task to indexed file at 1920 x 1080
// and 3840 x 2160, split into its steps (4:2:2 conversion, thumbnail,
// encode, EXIF write), the EXIF write beside a plain write of the same
// bytes to the same folder; the capture sink's cost per offered frame
// without and with a pending task, beside an empty sink call.
#include "kz_npu_cv_host.h"
#include <benchmark/benchmark.h>

#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "capture_hooks.h"
#include "kz_bench_util.h"
#include "kz_capture.h"
#include "kz_common.h"
#include "kz_exif.h"
#include "kz_mediautil.h"
#include "kz_mfsink.h"
#include "kz_thumb.h"
#include "kz_videomgr.h"
#include "photo_sim.h"

namespace {

using kzbench::Collector;

// The whole bench runs on one card under one root.
struct Board {
    // Stays empty when mkdtemp fails, and the destructor removes a folder only when this is set.
    std::string root;
    bool up = false;
    // The new folder is put in KZ_ROOT and re-read by kz_root_reload before anything is brought
    // up, so that all device paths resolve below it. `up` becomes true only when the system, the
    // frame pool and the card have all come up, in that order.
    Board()
    {
        char tmpl[] = "/tmp/kzcapb.XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        root = tmpl;
        setenv("KZ_ROOT", root.c_str(), 1);
        kz_root_reload();
        SetAppLogTarget(0);
        SetAppLogLevel(APP_LOG_INFO);
        // The pools are sized for the larger bench picture; the 1920 x 1080 and 640 x 360 ones
        // need less.
        up = photosim::sysUp(3840, 2160) && InitMFPool() == 1 && photosim::cardUp();
    }
    // Takes things down in the reverse order of the constructor. Setting KZ_KEEP_ROOT to any
    // value, even an empty one, leaves the folder on disk for a look at the photos.
    ~Board()
    {
        if (up) {
            photosim::cardDown();
            UninitMFPool();
            photosim::sysDown();
        }
        if (!root.empty() && !getenv("KZ_KEEP_ROOT")) {
            std::string cmd = "rm -rf '" + root + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
};

struct Size {
    uint32_t w, h;
};
const Size kSizes[] = {{1920, 1080}, {3840, 2160}};

// The photo's file is indexed once the index has its real size.
std::mutex g_mu;
std::condition_variable g_cv;
// Guarded by g_mu and never reset, so a waiter compares it with a value it read earlier rather
// than with zero.
int g_indexed = 0;

// Log hook that turns the index's log line into a wake-up. Both texts must occur in the same line;
// if that wording changes, nothing is counted and BM_TaskToIndexedFile ends in its time limit.
void watchLog(int, const char *line, void *)
{
    if (strstr(line, "end update file:") && strstr(line, "real size:")) {
        std::lock_guard<std::mutex> l(g_mu);
        ++g_indexed;
        g_cv.notify_all();
    }
}

// One iteration is one whole photo: the task and the frame are handed over here, the capture
// thread does the work, and this thread sleeps until watchLog has seen the index line.
void BM_TaskToIndexedFile(benchmark::State &state)
{
    const Size s = kSizes[state.range(0)];
    photosim::Picture pic(s.w, s.h);
    TCapObjt *cap = CreateCapture();
    EnableCapture(cap, 0);
    SetAppLogHook(watchLog, nullptr);
    uint64_t seq = 0;
    for (auto _ : state) {
        int before;
        {
            std::lock_guard<std::mutex> l(g_mu);
            // Read before the task is queued, because the photo may be indexed before the wait
            // below begins. With 4 photos counted here and a fast fifth, the predicate sees 5 > 4
            // and returns at once instead of missing the notification.
            before = g_indexed;
        }
        // The task has to come before the frame: the sink refuses a frame for which no task is
        // pending.
        AddCaptureTask(cap, 0, 0);
        MediaFrame *mf = pic.frame(0, ++seq);
        SendMF2Capture(mf, cap);
        // Gives back this function's own reference; the queued frame lives on through the one the
        // sink took.
        MFFree(mf);
        std::unique_lock<std::mutex> l(g_mu);
        if (!g_cv.wait_for(l, kzbench::waitLimit(), [&] { return g_indexed > before; })) {
            state.SkipWithError("the photo was not indexed in time");
            break;
        }
    }
    SetAppLogHook(nullptr, nullptr);
    DestroyCapture(cap);
}
// Real time is needed because the photo is made on another thread, whose work the CPU time of this
// one would not show.
BENCHMARK(BM_TaskToIndexedFile)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Conversion(benchmark::State &state)
{
    const Size s = kSizes[state.range(0)];
    photosim::Picture pic(s.w, s.h, KZ_FORMAT_YUV422_INTERLEAVED);
    KZ_VIDEO_FRAME_T src = pic.desc();
    for (auto _ : state) {
        KZ_VIDEO_FRAME_T nv12;
        if (!UV422ToNV12Get(&src, &nv12)) {
            state.SkipWithError("conversion failed");
            break;
        }
        // Inside the timed loop, so the figure covers obtaining and returning the converted
        // picture.
        UV422ToNV12Release(&nv12);
    }
}
BENCHMARK(BM_Conversion)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Thumbnail(benchmark::State &state)
{
    const Size s = kSizes[state.range(0)];
    photosim::Picture pic(s.w, s.h);
    KZ_VIDEO_FRAME_T src = pic.desc();
    std::vector<uint8_t> buf(THUMB_BUF_SIZE);
    for (auto _ : state) {
        CapThumb thumb = {buf.data(), 0};
        KZ_VIDEO_FRAME_T small;
        if (!ResizeFrameGet(&src, &small, THUMB_WIDTH, THUMB_HEIGHT)) {
            state.SkipWithError("resize failed");
            break;
        }
        // The return value is 1 even when encoding fails; failure shows only as a length of 0.
        VideoFrameToJpeg(nullptr, &small, &thumb);
        ResizeFrameRelease(&small);
        benchmark::DoNotOptimize(thumb.u32Len);
    }
}
BENCHMARK(BM_Thumbnail)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Encode(benchmark::State &state)
{
    const Size s = kSizes[state.range(0)];
    photosim::Picture pic(s.w, s.h);
    KZ_VIDEO_FRAME_T src = pic.desc();
    for (auto _ : state) {
        JpegFrameBuf jpeg;
        if (!JpegFrameGet(&src, &jpeg, s.w * s.h * 2)) {
            state.SkipWithError("encode failed");
            break;
        }
        // Overwritten in each iteration, so the report carries the size of the last stream.
        state.counters["bytes"] = jpeg.u32Len;
        JpegFrameRelease(&jpeg);
    }
}
BENCHMARK(BM_Encode)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The encoder's stream and thumbnail of a picture, for the two writes.
struct Encoded {
    std::vector<uint8_t> jpeg, thumb;
    // Encodes the full picture and a thumbnail-sized one in the same way; the address of the
    // picture decides which vector gets the stream. A failed encode leaves its vector empty:
    // AF_SaveJpeg then refuses an empty main stream, but merely leaves out an empty thumbnail.
    explicit Encoded(Size s)
    {
        photosim::Picture pic(s.w, s.h), small(THUMB_WIDTH, THUMB_HEIGHT);
        for (auto *p : {&pic, &small}) {
            KZ_VIDEO_FRAME_T f = p->desc();
            JpegFrameBuf b;
            if (JpegFrameGet(&f, &b, p->w * p->h * 2)) {
                (p == &pic ? jpeg : thumb).assign(b.pData, b.pData + b.u32Len);
                JpegFrameRelease(&b);
            }
        }
    }
};

// Both are device paths. AF_SaveJpeg adds the root prefix itself, while the plain write has to go
// through kz_path before fopen.
const char *kPhotoDev = "/mnt/sd/PHOTO/F/bench.jpg";
const char *kPlainDev = "/mnt/sd/PHOTO/F/plain.jpg";

void BM_ExifWrite(benchmark::State &state)
{
    Encoded e(kSizes[state.range(0)]);
    for (auto _ : state) {
        int n = AF_SaveJpeg(kPhotoDev, e.jpeg.data(), uint32_t(e.jpeg.size()), e.thumb.data(),
                            uint32_t(e.thumb.size()), 1, THUMB_WIDTH, THUMB_HEIGHT);
        if (n <= 0) {
            state.SkipWithError("write failed");
            break;
        }
        state.counters["bytes"] = n;
    }
}
BENCHMARK(BM_ExifWrite)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same number of bytes written plainly to the same folder.
void BM_PlainWrite(benchmark::State &state)
{
    Encoded e(kSizes[state.range(0)]);
    // One untimed EXIF write, made only to learn how many bytes the plain write must match.
    int n = AF_SaveJpeg(kPhotoDev, e.jpeg.data(), uint32_t(e.jpeg.size()), e.thumb.data(), uint32_t(e.thumb.size()),
                        1, THUMB_WIDTH, THUMB_HEIGHT);
    char real[512];
    std::vector<uint8_t> bytes(size_t(n > 0 ? n : 1), 0x5A);
    kz_path(kPlainDev, real, sizeof real);
    for (auto _ : state) {
        FILE *f = fopen(real, "wb+e");
        if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            state.SkipWithError("write failed");
            if (f)
                fclose(f);
            break;
        }
        // Closing is part of the measured time, since stdio may hold back data until then.
        fclose(f);
    }
}
BENCHMARK(BM_PlainWrite)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sink: 0 no task, 1 a pending task whose frame is queued (the thread
// held in its pass meanwhile), 2 an empty sink.
std::mutex g_gateMu;
std::condition_variable g_gateCv;
// Both guarded by g_gateMu once the capture thread can call gatedName: g_gateIn tells that the
// thread has arrived, g_gateOpen lets it go on.
bool g_gateOpen = false, g_gateIn = false;

// Name function that parks the capture thread in the middle of a photo, then passes the call to
// the real one. The gate stays open once opened, so the front photo queued behind the rear one
// goes straight through.
int gatedName(int type, char *base, int64_t t, int32_t *idx)
{
    std::unique_lock<std::mutex> l(g_gateMu);
    g_gateIn = true;
    g_gateCv.notify_all();
    g_gateCv.wait(l, [] { return g_gateOpen; });
    return MVF_NewFileName(type, base, t, idx);
}

int emptySink(MediaFrame *, void *) { return 0; }

// Times one sink call with the same frame offered again and again. In mode 1 the front stream
// holds one task and one queued frame, and as 1 is not more than 1, each timed offer is refused
// and the queue does not grow.
void BM_Sink(benchmark::State &state)
{
    photosim::Picture pic(640, 360);
    TCapObjt *cap = CreateCapture();
    EnableCapture(cap, 0);
    EnableCapture(cap, 3);
    SetAppLogLevel(APP_LOG_WARN);
    const int mode = int(state.range(0));
    if (mode == 1) {
        // A rear photo holds the thread; a front task gets its frame queued.
        g_gateOpen = g_gateIn = false;
        // Installed before the rear task exists, so that its photo cannot slip past the gate.
        CaptureSetNameFn(gatedName);
        AddCaptureTask(cap, 3, 0);
        MediaFrame *r = pic.frame(3, 0);
        SendMF2Capture(r, cap);
        MFFree(r);
        std::unique_lock<std::mutex> l(g_gateMu);
        // The front task may be added only once the thread is held; earlier, the thread could take
        // the front frame too and leave nothing pending for the timed loop.
        if (!g_gateCv.wait_for(l, kzbench::waitLimit(), [] { return g_gateIn; }))
            state.SkipWithError("the rear photo never reached its file name");
        l.unlock();
        AddCaptureTask(cap, 0, 0);
        MediaFrame *f = pic.frame(0, 0);
        SendMF2Capture(f, cap);
        MFFree(f);
    }
    MediaFrame *mf = pic.frame(0, 1);
    // The volatile pointer keeps the compiler from resolving the call, so the empty sink is paid
    // for as a real indirect call like the other two.
    MFSinkCallback volatile sink = mode == 2 ? emptySink : SendMF2Capture;
    for (auto _ : state)
        benchmark::DoNotOptimize(sink(mf, cap));
    MFFree(mf);
    if (mode == 1) {
        {
            std::lock_guard<std::mutex> l(g_gateMu);
            // The gate must open before DestroyCapture, which has to stop a thread that would
            // otherwise still be waiting in gatedName.
            g_gateOpen = true;
        }
        g_gateCv.notify_all();
        CaptureSetNameFn(nullptr);
    }
    DestroyCapture(cap);
    SetAppLogLevel(APP_LOG_INFO);
}
BENCHMARK(BM_Sink)->DenseRange(0, 2)->Unit(benchmark::kNanosecond);

// Looks results up by benchmark name plus argument, so "/0" and "/1" have to match both the
// DenseRange values and the order of kSizes. Renaming a benchmark means changing its name here
// too.
void printSummary(const Collector &c)
{
    printf("\nPhoto capture (ms per photo; each step alone, on the CPU stand-ins of the encoder and engines)\n");
    printf("%-10s %12s %10s %8s %11s %12s %11s %16s\n", "picture", "4:2:2->NV12", "thumbnail", "encode",
           "EXIF write", "plain write", "EXIF/plain", "task to indexed");
    for (int i = 0; i < 2; ++i) {
        const std::string a = "/" + std::to_string(i);
        const double exif = c.ms("BM_ExifWrite" + a), plain = c.ms("BM_PlainWrite" + a);
        char size[32], ratio[32] = "-";
        snprintf(size, sizeof size, "%ux%u", kSizes[i].w, kSizes[i].h);
        // The ratio stays "-" unless both times are there; 12 ms against 8 ms gives 1.50.
        if (exif > 0 && plain > 0)
            snprintf(ratio, sizeof ratio, "%.2f", exif / plain);
        printf("%-10s %12.2f %10.2f %8.2f %11.3f %12.3f %11s %16.2f\n", size, c.ms("BM_Conversion" + a),
               c.ms("BM_Thumbnail" + a), c.ms("BM_Encode" + a), exif, plain, ratio, c.ms("BM_TaskToIndexedFile" + a));
    }
    for (int i = 0; i < 2; ++i) {
        const std::string a = "/" + std::to_string(i);
        char what[64];
        snprintf(what, sizeof what, "photo write with EXIF %ux%u", kSizes[i].w, kSizes[i].h);
        kzbench::printRow(what, c.ms("BM_ExifWrite" + a), "plain write of the same JPEG", c.ms("BM_PlainWrite" + a),
                          "ms");
    }
    // Seconds to nanoseconds: 0.000000025 s prints as 25.0. The ratios below print 0 when the
    // empty sink has no time.
    const double idle = c.seconds("BM_Sink/0") * 1e9, pending = c.seconds("BM_Sink/1") * 1e9,
                 empty = c.seconds("BM_Sink/2") * 1e9;
    printf("\nCapture sink per offered frame (ns)\n%-12s %14s %12s %10s %12s\n", "no task", "pending task",
           "empty sink", "no task/x", "pending/x");
    printf("%-12.1f %14.1f %12.1f %10.1f %12.1f\n", idle, pending, empty, empty > 0 ? idle / empty : 0,
           empty > 0 ? pending / empty : 0);
}

} // namespace

int main(int argc, char **argv)
{
    KZ_NPU_CV_SetHardMode(KZ_NPU_VIRTUAL_1_1); // the NPU partitioned as the recorder runs it
    // Lives until main returns, so the card and the pools outlast the benchmarks and their
    // summary.
    Board board;
    if (!board.up) {
        fprintf(stderr, "capture_bench: bring-up failed under %s\n", board.root.c_str());
        return 1;
    }
    std::vector<char *> args(argv, argv + argc);
    return kzbench::runBenchmarks(args, 3, printSummary);
}
