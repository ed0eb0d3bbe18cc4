// The vision operators' cost per call on the simulated NPU: building the
// command list, compiling it (first, and again through the same runner) and
// running it, each beside the frame time of the rear camera (25 fps) and of
// 30 fps; the simulated NPU's pixel rate beside libswscale doing the same
// conversion; the bytes allocated per call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "crop_resize_runner.h"
#include "csc_runner.h"
#include "kz_interpreter_host.h"
#include "kz_npu_cv.h"
#include "kz_npu_cv_host.h"
#include "kz_npu_cv_testing.h"
#include "kz_sys.h"

// A counting allocator: malloc and free, which the compiler cannot see once
// they are inlined into a caller.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {

// Running count of the bytes requested through operator new. Nothing subtracts from it on delete,
// so it gives bytes allocated rather than bytes held, and a caller takes the difference of two
// readings. It is atomic because allocations on any thread of the process add to it.
std::atomic<uint64_t> g_allocated{0};

} // namespace

// Replaces the global operator new for the whole program. The standard array and nothrow forms
// forward to it by default, so vector storage is counted as well, while code that calls malloc
// directly is not.
void *operator new(size_t n)
{
    // Counts the size asked for, so a zero-byte request adds 0 although one byte is taken below.
    g_allocated += n;
    // malloc(0) may return null, which would be mistaken for running out of memory, so an empty
    // request asks for one byte.
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Both delete forms have to hand the block to free, because operator new above takes it from
// malloc.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

constexpr uint32_t kW = 1920, kH = 1080;
constexpr double kFrame25 = 1.0 / 25, kFrame30 = 1.0 / 30;

// Owns one block from KZ_SYS_MemAlloc and an image that describes it by both addresses. The
// destructor frees the block, so a Buf is passed by reference or held by pointer; a copy would
// free the same block twice.
struct Buf {
    KZ_NPU_CV_Image img{};
    void *vir = nullptr;
    uint64_t phy = 0;
    uint32_t size = 0;
    // The caller works out the byte count from the format: UYVY takes 2 bytes a pixel, 4147200 at
    // 1080p, and NV12 takes 3/2, 3110400.
    Buf(KZ_NPU_CV_FrameDataType fmt, uint32_t w, uint32_t h, uint32_t bytes)
    {
        size = bytes;
        KZ_SYS_MemAlloc(&phy, &vir, bytes, 128, "bench");
        // A repeatable pattern that moves on by one every 1920 bytes, so that rows differ. Byte
        // 1920 is 13440 + 1 = 13441, which the cast to 8 bits turns into 129.
        for (uint32_t i = 0; i < bytes; ++i)
            static_cast<uint8_t *>(vir)[i] = static_cast<uint8_t>(i * 7 + i / 1920);
        img.pVir = static_cast<uint8_t *>(vir);
        img.pPhy = phy;
        img.nSize = bytes;
        img.nWidth = w;
        img.nHeight = h;
        img.eDtype = fmt;
    }
    ~Buf() { KZ_SYS_MemFree(phy, vir); }
};

// The NPU up for the whole run, as the rear camera runs it.
struct Npu {
    Npu()
    {
        KZ_SYS_Init();
        KZ_NPU_CV_SetHardMode(3);
        KZ_NPU_HOST_SetRecording(0);
    }
};
Npu &npu()
{
    // A function-local static is constructed on the first call only, so every later benchmark
    // finds the NPU already up. Each benchmark calls npu() before it makes a Buf, whose
    // constructor allocates through KZ_SYS.
    static Npu n;
    return n;
}

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Per-call time beside the frame times, from manually timed phases.
void frameCounters(benchmark::State &st, double total, int64_t calls)
{
    // Zero calls gives 0 instead of a division by zero. With 0.4 s over 100 calls, per is 0.004 s:
    // 4 ms a call, 0.1 of a frame at 25 fps and 0.12 at 30 fps.
    const double per = calls ? total / double(calls) : 0;
    st.counters["ms_per_call"] = per * 1e3;
    st.counters["of_frame_25fps"] = per / kFrame25;
    st.counters["of_frame_30fps"] = per / kFrame30;
}

npu_cv::tensor_info_t tensor(const Buf &b) { return npu_cv::make_tensor_from_image(&b.img); }

// ---- KZ_NPU_CV_CSC, UYVY to NV12 at 1080p, model type 5 ------------------

enum Phase { kBuild, kCompileFirst, kCompileAgain, kRun };

// Only the phase asked for is added to total, by hand. The library's own time covers the whole
// loop body, including the construction of a runner, so the counters and not that time give the
// cost of a phase.
void Csc(benchmark::State &st)
{
    npu();
    Buf src(KZ_NPU_CV_FDT_UYVY, kW, kH, kW * kH * 2), dst(KZ_NPU_CV_FDT_NV12, kW, kH, kW * kH * 3 / 2);
    const npu_cv::box_t all{0, 0, int32_t(kW), int32_t(kH)};
    const auto phase = static_cast<Phase>(st.range(0));
    double total = 0;
    // One runner kept for the second compilations and the runs.
    npu_cv::CscRunner kept(npu_cv::NPU_MODE_VNPU_1, tensor(src), tensor(dst), all);
    // Building and compiling once before the loop gives the run phase a task to run, and makes
    // even the first timed compilation of kCompileAgain a second one for this runner.
    kept.build_cmds();
    auto task = kept.generate_npu_cv_task(false);
    for (auto _ : st) {
        if (phase == kBuild || phase == kCompileFirst) {
            // A new runner on every iteration, made before the clock is read, so that its
            // construction is in neither the build nor the compile time.
            npu_cv::CscRunner r(npu_cv::NPU_MODE_VNPU_1, tensor(src), tensor(dst), all);
            auto t0 = Clock::now();
            r.build_cmds();
            auto t1 = Clock::now();
            if (phase == kCompileFirst) {
                // Timed from t1, so the build is left out. The task k outlives the second clock
                // reading, which keeps its destruction out as well.
                auto k = r.generate_npu_cv_task(false);
                total += seconds(t1, Clock::now());
                benchmark::DoNotOptimize(k);
            } else {
                total += seconds(t0, t1);
            }
        } else if (phase == kCompileAgain) {
            auto t0 = Clock::now();
            // The new task replaces the old one inside the timed span, so the cost of that
            // assignment is part of the figure.
            task = kept.generate_npu_cv_task(false);
            total += seconds(t0, Clock::now());
        } else {
            auto t0 = Clock::now();
            if (kept.directly_run_npu_cv_task(task) != 0)
                st.SkipWithError("- the run failed");
            total += seconds(t0, Clock::now());
        }
    }
    frameCounters(st, total, st.iterations());
    // Divides by the hand-timed total, so the rate covers the run alone. The counter has no flags
    // because the value is already a rate: 2073600 pixels in 10 ms would give about 207 million a
    // second.
    if (phase == kRun)
        st.counters["pixels_per_s"] = benchmark::Counter(double(kW) * kH * double(st.iterations()) / total);
}
// DenseRange passes 0 to 3, which Csc casts straight to Phase, so a new phase must lie between
// kBuild and kRun to be measured.
BENCHMARK(Csc)->ArgName("phase")->DenseRange(kBuild, kRun)->UseRealTime()->Unit(benchmark::kMillisecond);

// libswscale doing the same conversion.
void CscSwscale(benchmark::State &st)
{
    std::vector<uint8_t> in(kW * kH * 2, 90), out(kW * kH * 3 / 2);
    // Made outside the loop, so the set-up is not timed. Source and destination have the same
    // size, which leaves only the change of format.
    SwsContext *c = sws_getContext(kW, kH, AV_PIX_FMT_UYVY422, kW, kH, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
    // UYVY is packed into a single plane with 2 bytes a pixel, hence a stride of 3840; the other
    // plane pointers are null.
    const uint8_t *sp[4] = {in.data()};
    int ss[4] = {int(kW * 2)};
    // The interleaved chroma plane follows the luma at byte 2073600. Its stride is also 1920, as a
    // row holds 960 pairs of two bytes.
    uint8_t *dp[4] = {out.data(), out.data() + kW * kH};
    int ds[4] = {int(kW), int(kW)};
    for (auto _ : st)
        sws_scale(c, sp, ss, 0, kH, dp, ds);
    sws_freeContext(c);
    // The library multiplies this value by the iterations and divides by the elapsed time, so only
    // the pixels of one iteration are given here.
    st.counters["pixels_per_s"] =
        benchmark::Counter(double(kW) * kH, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(CscSwscale)->UseRealTime()->Unit(benchmark::kMillisecond);

// A whole KZ_NPU_CV_CSC call: time and bytes allocated.
void CscCall(benchmark::State &st)
{
    npu();
    Buf src(KZ_NPU_CV_FDT_UYVY, kW, kH, kW * kH * 2), dst(KZ_NPU_CV_FDT_NV12, kW, kH, kW * kH * 3 / 2);
    uint64_t bytes = 0;
    double total = 0;
    for (auto _ : st) {
        // Read before the clock starts and again after it stops. The count is process-wide, so
        // allocations made by other threads during the call are included.
        const uint64_t a = g_allocated;
        auto t0 = Clock::now();
        if (KZ_NPU_CV_CSC(KZ_NPU_SDK_EX_MODEL_TYPE_T(5), &src.img, &dst.img) != 0)
            st.SkipWithError("- the call failed");
        total += seconds(t0, Clock::now());
        bytes += g_allocated - a;
    }
    frameCounters(st, total, st.iterations());
    st.counters["bytes_per_call"] = double(bytes) / double(st.iterations());
}
BENCHMARK(CscCall)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- KZ_NPU_CV_CropResizeImage of a 1080p NV12 frame ----------------------

struct Boxes {
    std::vector<KZ_NPU_CV_Box> boxes;
    // Held by pointer so that growing the vector moves only pointers; the Buf objects stay where
    // they are and are freed once each.
    std::vector<std::unique_ptr<Buf>> dst;
    explicit Boxes(int n)
    {
        for (int i = 0; i < n; ++i) {
            // Lays the boxes out in rows of four: box 5 is column 1, row 1, at (480, 270). Sixteen
            // boxes tile the 1920 x 1080 frame exactly, and a seventeenth would fall below it.
            const int col = i % 4, row = i / 4;
            boxes.push_back({float(col * 480), float(row * 270), 480, 270});
            dst.emplace_back(new Buf(KZ_NPU_CV_FDT_NV12, 320, 180, 320 * 180 * 3 / 2));
        }
    }
};

// Inserts the work of all boxes as two commands, one for the luma plane and one for the chroma
// plane, the second derived from the same boxes and tensors through the uv helpers.
void insertCropResize(npu_cv::CropResizeRunner &r, const Buf &src, const Boxes &b)
{
    std::vector<npu_cv::box_t> sb, db;
    std::vector<npu_cv::tensor_info_t> ds;
    for (size_t i = 0; i < b.boxes.size(); ++i) {
        // The casts drop any fraction; the boxes made above hold whole numbers, so nothing is
        // lost.
        sb.push_back({int32_t(b.boxes[i].fX), int32_t(b.boxes[i].fY), int32_t(b.boxes[i].fW), int32_t(b.boxes[i].fH)});
        db.push_back({0, 0, 320, 180});
        ds.push_back(tensor(*b.dst[i]));
    }
    const KZ_NPU_CV_Color color = {{0, 128, 0}};
    r.insert_cmd(tensor(src), sb, ds, db, 0, 0, color);
    r.insert_cmd(npu_cv::make_uv_tensor(tensor(src)), npu_cv::make_uv_bounding_boxes(sb), npu_cv::make_uv_tensors(ds),
                 npu_cv::make_uv_bounding_boxes(db), 0, 0, color);
}

// Same phases and timing rules as Csc, with insertCropResize standing in for build_cmds as the
// build step.
void CropResize(benchmark::State &st)
{
    npu();
    Buf src(KZ_NPU_CV_FDT_NV12, kW, kH, kW * kH * 3 / 2);
    Boxes b(static_cast<int>(st.range(0)));
    const auto phase = static_cast<Phase>(st.range(1));
    npu_cv::CropResizeRunner kept(npu_cv::NPU_MODE_VNPU_1);
    insertCropResize(kept, src, b);
    auto task = kept.generate_npu_cv_task(false);
    double total = 0;
    for (auto _ : st) {
        if (phase == kBuild || phase == kCompileFirst) {
            npu_cv::CropResizeRunner r(npu_cv::NPU_MODE_VNPU_1);
            auto t0 = Clock::now();
            insertCropResize(r, src, b);
            auto t1 = Clock::now();
            if (phase == kCompileFirst) {
                auto k = r.generate_npu_cv_task(false);
                total += seconds(t1, Clock::now());
                benchmark::DoNotOptimize(k);
            } else {
                total += seconds(t0, t1);
            }
        } else if (phase == kCompileAgain) {
            auto t0 = Clock::now();
            task = kept.generate_npu_cv_task(false);
            total += seconds(t0, Clock::now());
        } else {
            auto t0 = Clock::now();
            if (kept.directly_run_npu_cv_task(task) != 0)
                st.SkipWithError("- the run failed");
            total += seconds(t0, Clock::now());
        }
    }
    frameCounters(st, total, st.iterations());
}
// Three box counts by four phases gives 12 runs. The first list arrives as range(0) and the second
// as range(1), so their order has to match the reads in CropResize.
BENCHMARK(CropResize)
    ->ArgNames({"boxes", "phase"})
    ->ArgsProduct({{1, 4, 16}, {kBuild, kCompileFirst, kCompileAgain, kRun}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void CropResizeCall(benchmark::State &st)
{
    npu();
    Buf src(KZ_NPU_CV_FDT_NV12, kW, kH, kW * kH * 3 / 2);
    Boxes b(static_cast<int>(st.range(0)));
    // The call takes arrays of pointers. These point into b, which must outlive the loop and must
    // not grow after this.
    std::vector<KZ_NPU_CV_Image *> dp;
    std::vector<KZ_NPU_CV_Box *> bp;
    for (size_t i = 0; i < b.boxes.size(); ++i) {
        dp.push_back(&b.dst[i]->img);
        bp.push_back(&b.boxes[i]);
    }
    uint64_t bytes = 0;
    double total = 0;
    for (auto _ : st) {
        const uint64_t a = g_allocated;
        auto t0 = Clock::now();
        if (KZ_NPU_CV_CropResizeImage(KZ_NPU_SDK_EX_MODEL_TYPE_T(5), &src.img, uint32_t(dp.size()), dp.data(),
                                      bp.data(), KZ_NPU_CV_RESIZE_ALIGN_NONE, KZ_NPU_CV_RESIZE_ALIGN_NONE,
                                      KZ_NPU_CV_Color{{0, 128, 0}}) != 0)
            st.SkipWithError("- the call failed");
        total += seconds(t0, Clock::now());
        bytes += g_allocated - a;
    }
    frameCounters(st, total, st.iterations());
    st.counters["bytes_per_call"] = double(bytes) / double(st.iterations());
}
BENCHMARK(CropResizeCall)->ArgName("boxes")->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// libswscale scaling the same boxes (luma and chroma), the sanity peer.
void CropResizeSwscale(benchmark::State &st)
{
    std::vector<uint8_t> in(kW * kH * 3 / 2, 90), out(320 * 180 * 3 / 2);
    // One context serves every box, since all of them scale 480 x 270 down to 320 x 180.
    SwsContext *c = sws_getContext(480, 270, AV_PIX_FMT_NV12, 320, 180, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
    const int n = static_cast<int>(st.range(0));
    for (auto _ : st)
        for (int i = 0; i < n; ++i) {
            const int x = (i % 4) * 480, y = (i / 4) * 270;
            // Cropping is done by offsetting the plane pointers and keeping the full frame's
            // stride. Box 5 starts at luma byte 270 * 1920 + 480 = 518880 and chroma byte 135 *
            // 1920 + 480 = 259680 of its plane. Only y is halved, because a chroma pair takes two
            // bytes for two pixels across; x has to be even to land on a pair.
            const uint8_t *sp[4] = {in.data() + y * kW + x, in.data() + kW * kH + (y / 2) * kW + x};
            int ss[4] = {int(kW), int(kW)};
            uint8_t *dp[4] = {out.data(), out.data() + 320 * 180};
            int ds[4] = {320, 320};
            sws_scale(c, sp, ss, 0, 270, dp, ds);
        }
    sws_freeContext(c);
    // Counts source pixels, not output: 4 boxes are 518400 an iteration.
    st.counters["pixels_per_s"] =
        benchmark::Counter(double(n) * 480 * 270, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(CropResizeSwscale)->ArgName("boxes")->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

// Defines main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
