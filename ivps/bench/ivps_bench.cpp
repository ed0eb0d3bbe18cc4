// One-shot crop-resize and conversion through libkz_ivps and the simulated
// TDP engine beside libswscale doing the same, and the cost of a job when
// the engine does no pixel work, from one and from four threads.
#include <cstdio>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#ifdef KZ_IVPS_BENCH_SWSCALE
extern "C" {
#include <libswscale/swscale.h>
}
#endif

#include "kz_bench_util.h"
#include "kz_ivps.h"
#include "kz_ivps_eng.h"

namespace {

constexpr uint32_t kSw = 1920, kSh = 1080, kDw = 1280, kDh = 720;

struct Cmm {
    uint64_t phys = 0;
    uint8_t *virt = nullptr;
    explicit Cmm(uint32_t n)
    {
        void *v = nullptr;
        if (KZ_SYS_MemAlloc(&phys, &v, n, 0, "anonymous") == 0)
            virt = static_cast<uint8_t *>(v);
    }
    ~Cmm() { KZ_SYS_MemFree(phys, virt); }
};

// A moving-looking NV12 picture.
void paint(uint8_t *p)
{
    for (uint32_t y = 0; y < kSh; ++y)
        for (uint32_t x = 0; x < kSw; ++x)
            p[y * kSw + x] = static_cast<uint8_t>((x * 7 + y * 3) ^ (x >> 4));
    for (uint32_t i = 0; i < kSw * kSh / 2; ++i)
        p[kSw * kSh + i] = static_cast<uint8_t>(96 + (i % 64));
}

KZ_VIDEO_FRAME_T frame(const Cmm &m, uint32_t w, uint32_t h, uint32_t stride, int fmt)
{
    KZ_VIDEO_FRAME_T f;
    std::memset(&f, 0, sizeof f);
    f.u32Width = w;
    f.u32Height = h;
    f.u32PicStride[0] = stride;
    f.enImgFormat = fmt;
    f.u64PhyAddr[0] = m.phys;
    return f;
}

void BM_Library(benchmark::State &state)
{
    Cmm src(kSw * kSh * 3 / 2), dst(kDw * kDh * 3);
    paint(src.virt);
    const KZ_VIDEO_FRAME_T s = frame(src, kSw, kSh, kSw, KZ_IVPS_FMT_NV12);
    KZ_IVPS_CROP_RESIZE_ATTR_T attr;
    std::memset(&attr, 0, sizeof attr);
    for (auto _ : state) {
        KZ_VIDEO_FRAME_T d = frame(dst, kDw, kDh, kDw, KZ_IVPS_FMT_RGB888);
        if (KZ_IVPS_CropResize(&s, &d, &attr) != 0) {
            state.SkipWithError("crop-resize failed");
            break;
        }
        benchmark::DoNotOptimize(dst.virt[0]);
    }
    state.SetItemsProcessed(state.iterations());
}

#ifdef KZ_IVPS_BENCH_SWSCALE
void BM_Swscale(benchmark::State &state)
{
    std::vector<uint8_t> src(kSw * kSh * 3 / 2), dst(kDw * kDh * 3);
    paint(src.data());
    SwsContext *ctx = sws_getContext(kSw, kSh, AV_PIX_FMT_NV12, kDw, kDh, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    const uint8_t *in[2] = {src.data(), src.data() + kSw * kSh};
    const int inStride[2] = {int(kSw), int(kSw)};
    uint8_t *out[1] = {dst.data()};
    const int outStride[1] = {int(kDw * 3)};
    for (auto _ : state) {
        sws_scale(ctx, in, inStride, 0, kSh, out, outStride);
        benchmark::DoNotOptimize(dst[0]);
    }
    sws_freeContext(ctx);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Swscale)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// Jobs whose engine does no pixel work: what the library, the node and the
// hidden channel's lock cost per job.
void BM_JobOverhead(benchmark::State &state, int)
{
    static Cmm *bufs = nullptr;
    if (state.thread_index() == 0) {
        bufs = new Cmm(64 * 64 * 3 / 2 * 2);
        kz_ivps_eng_no_work(KZ_IVPS_ENG_TDP, 1);
    }
    // Every thread starts once the buffers exist (the first iteration
    // waits for all threads).
    for (auto _ : state) {
        KZ_VIDEO_FRAME_T s = frame(*bufs, 64, 64, 64, KZ_IVPS_FMT_NV12);
        KZ_VIDEO_FRAME_T d = s;
        d.u64PhyAddr[0] = bufs->phys + 64 * 64 * 3 / 2;
        if (KZ_IVPS_Rotation(&s, 0, &d) != 0) {
            state.SkipWithError("job failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        kz_ivps_eng_no_work(KZ_IVPS_ENG_TDP, 0);
        delete bufs;
        bufs = nullptr;
    }
}

BENCHMARK(BM_Library)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_JobOverhead, threads_1, 1)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1);
BENCHMARK_CAPTURE(BM_JobOverhead, threads_4, 4)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(4);

void printSummary(const kzbench::Collector &c)
{
    const double lib = c.seconds("BM_Library"), sws = c.seconds("BM_Swscale");
    std::printf("\n1920x1080 NV12 -> 1280x720 RGB24 (crop-resize with conversion)\n");
    std::printf("%-28s %10s %10s\n", "", "ms/frame", "frames/s");
    if (lib > 0)
        std::printf("%-28s %10.2f %10.1f\n", "libkz_ivps + simulated TDP", lib * 1e3, 1 / lib);
    if (sws > 0)
        std::printf("%-28s %10.2f %10.1f\n", "libswscale bilinear", sws * 1e3, 1 / sws);
    if (lib > 0 && sws > 0)
        std::printf("%-28s %10.2f\n", "library / libswscale time", lib / sws);
    // A run's time per iteration is the wall time of one job, whatever the
    // number of threads that queue for the engine.
    const double one = c.seconds("BM_JobOverhead/threads_1"), four = c.seconds("BM_JobOverhead/threads_4");
    std::printf("\nPer-job overhead, engine without pixel work (us per job)\n%-12s %12s %10s\n", "1 thread",
                "4 threads", "4/1");
    if (one > 0 && four > 0)
        std::printf("%-12.2f %12.2f %10.2f\n", one * 1e6, four * 1e6, four / one);
    // The rows of the `make bench` table (scripts/bench-table).
    kzbench::printRow("IVPS crop-resize 1080p NV12 to 720p RGB24, ms/frame", lib > 0 ? lib * 1e3 : -1,
                      "libswscale bilinear", sws > 0 ? sws * 1e3 : -1, "ms");
    kzbench::printRow("IVPS job overhead, 4 threads, us/job", four > 0 ? four * 1e6 : -1, "1 thread",
                      one > 0 ? one * 1e6 : -1, "us");
}

} // namespace

int main(int argc, char **argv)
{
    KZ_SYS_Init();
    KZ_IVPS_Init();
    std::vector<char *> args(argv, argv + argc);
    const int rc = kzbench::runBenchmarks(args, 3, printSummary);
    KZ_SYS_Deinit();
    return rc;
}
