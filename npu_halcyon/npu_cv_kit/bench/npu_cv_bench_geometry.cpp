// Warp, alpha blending, the DMA interval copy, the threshold and the fast
// pyramid on the simulated NPU: command-list build and compilation per call,
// the run, and the fast pyramid's first call beside its later ones.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "alpha_blend_runner.h"
#include "dma_runner.h"
#include "kz_interpreter_host.h"
#include "kz_npu_cv.h"
#include "kz_npu_cv_host.h"
#include "kz_npu_cv_testing.h"
#include "kz_sys.h"
#include "thresh_runner.h"
#include "warp_runner.h"

namespace {

using Clock = std::chrono::steady_clock;
// Reads the clock on entry, so it is called straight after the work being measured.
double since(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

constexpr int32_t kW = 1920, kH = 1080;

// Owns a raw block with no image attached. Tensors made from it carry only its physical address,
// so the Mem has to outlive every runner and task that uses them.
struct Mem {
    void *vir = nullptr;
    uint64_t phy = 0;
    explicit Mem(uint32_t bytes)
    {
        KZ_SYS_MemAlloc(&phy, &vir, bytes, 128, "bench");
        for (uint32_t i = 0; i < bytes; ++i)
            static_cast<uint8_t *>(vir)[i] = static_cast<uint8_t>(i * 13 + i / 2048);
    }
    ~Mem() { KZ_SYS_MemFree(phy, vir); }
};

npu_cv::tensor_info_t tensor(int32_t w, int32_t h, int32_t c, int32_t bits, npu_cv::color_space_t cs, const Mem &m)
{
    npu_cv::tensor_info_t t;
    // The stride equals the width, so rows are taken as packed, which is how the Mem sizes below
    // are worked out.
    t.w = t.stride_w = w;
    t.h = h;
    t.c = c;
    t.bit_width = bits;
    t.color_space = cs;
    t.phy_addr = m.phy;
    return t;
}

void up()
{
    // The initialiser of a local static runs once, so repeated calls cost nothing more. Benchmarks
    // call up() before their first Mem, which allocates through KZ_SYS.
    static bool once = [] {
        KZ_SYS_Init();
        KZ_NPU_CV_SetHardMode(0);
        KZ_NPU_HOST_SetRecording(0);
        return true;
    }();
    (void)once;
}

enum Phase { kBuild, kCompile, kRun };

// The phase of one operator: the runner is made by `make` and filled by
// `fill` on every iteration (build and compile), or once (run).
template <typename R, typename Make, typename Fill>
void phases(benchmark::State &st, Make make, Fill fill, double pixels)
{
    up();
    const auto phase = static_cast<Phase>(st.range(0));
    // Made, filled and compiled outside the loop for every phase, though only the run phase uses
    // it; the same task is then run on each iteration.
    std::unique_ptr<R> kept(make());
    fill(*kept);
    auto task = kept->generate_npu_cv_task(false);
    double total = 0;
    for (auto _ : st) {
        if (phase == kRun) {
            auto t0 = Clock::now();
            if (kept->directly_run_npu_cv_task(task) != 0)
                st.SkipWithError("- the run failed");
            total += since(t0);
            continue;
        }
        std::unique_ptr<R> r(make());
        // Read after make(), so constructing the runner is not counted as build time.
        auto t0 = Clock::now();
        fill(*r);
        const double built = since(t0);
        if (phase == kBuild) {
            total += built;
            continue;
        }
        auto t1 = Clock::now();
        // The task is a temporary that dies at the end of this statement, so its destruction is
        // inside the compile time.
        benchmark::DoNotOptimize(r->generate_npu_cv_task(false));
        total += since(t1);
    }
    st.counters["ms_per_call"] = total / double(st.iterations()) * 1e3;
    // The rate is given for the run phase only, from the hand-timed total; passing 0 pixels leaves
    // it out.
    if (phase == kRun && pixels > 0)
        st.counters["pixels_per_s"] = pixels * double(st.iterations()) / total;
}

// A 3 x 3 matrix stored row by row: a scale of 0.9 on both axes, with no shift and no perspective.
const float kZoom[9] = {0.9f, 0, 0, 0, 0.9f, 0, 0, 0, 1};

void Warp1080pNv12(benchmark::State &st)
{
    up();
    Mem src(kW * kH * 3 / 2), dst(kW * kH * 3 / 2);
    const auto s = tensor(kW, kH, 1, 8, npu_cv::COLOR_SPACE_NV12, src),
               d = tensor(kW, kH, 1, 8, npu_cv::COLOR_SPACE_NV12, dst);
    float uv[9];
    npu_cv::convert_mat33_for_uv(kZoom, uv);
    // Covers the frame block by block, with a luma and a chroma command for each. It runs again
    // for every new runner, so it keeps no state of its own between calls.
    auto fill = [&](npu_cv::WarpRunner &r) {
        npu_cv::NPUResource &res = *r.m_cmds_generator->m_resource;
        for (const auto &row : r.m_block_generator->get_sequence_blocks({0, 0, kW, kH}, 512, 512))
            for (npu_cv::box_t t : row) {
                // Set back to 0 once a block, before its luma command. The chroma command then
                // starts from whatever value the luma one leaves.
                res.m_ocm_base_addr = 0;
                r.insert_cmd(s, d, kZoom, t, npu_cv::block_warp(kH, kW, t, kZoom), npu_cv::INTERP_BILINEAR, 0);
                npu_cv::box_t ct = npu_cv::make_uv_bounding_box(t);
                // The chroma plane is 960 x 540, so the box, the frame size and the matrix all
                // have to be the halved versions; mixing in a luma value would address the wrong
                // area.
                r.insert_cmd(npu_cv::make_uv_tensor(s), npu_cv::make_uv_tensor(d), uv, ct,
                             npu_cv::block_warp(kH / 2, kW / 2, ct, uv), npu_cv::INTERP_BILINEAR, 128);
            }
    };
    phases<npu_cv::WarpRunner>(
        st, [] { return new npu_cv::WarpRunner(npu_cv::NPU_MODE_FULL); }, fill, double(kW) * kH);
}
BENCHMARK(Warp1080pNv12)->ArgName("phase")->DenseRange(kBuild, kRun)->UseRealTime()->Unit(benchmark::kMillisecond);

// libswscale scaling the frame by the same zoom: the sanity peer of the
// warp's pixel rate.
void Warp1080pSwscale(benchmark::State &st)
{
    // Gives 1728 x 972. Clearing the lowest bit keeps the height even, so that the half-height
    // chroma plane has whole rows; 972 is unchanged by it.
    const int sw = int(kW * 0.9), sh = int(kH * 0.9) & ~1;
    std::vector<uint8_t> in(size_t(sw) * sh * 3 / 2, 90), out(size_t(kW) * kH * 3 / 2);
    SwsContext *c =
        sws_getContext(sw, sh, AV_PIX_FMT_NV12, kW, kH, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t *sp[4] = {in.data(), in.data() + size_t(sw) * sh};
    int ss[4] = {sw, sw};
    uint8_t *dp[4] = {out.data(), out.data() + size_t(kW) * kH};
    int ds[4] = {kW, kW};
    for (auto _ : st)
        sws_scale(c, sp, ss, 0, sh, dp, ds);
    sws_freeContext(c);
    // Counts output pixels, 2073600 a frame, the same figure the warp passes to phases, so the two
    // rates compare directly.
    st.counters["pixels_per_s"] = benchmark::Counter(double(kW) * kH, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(Warp1080pSwscale)->UseRealTime()->Unit(benchmark::kMillisecond);

void AlphaBlend1080p(benchmark::State &st)
{
    up();
    // RGBA takes 4 bytes a pixel, 8294400 bytes for each image.
    Mem bg(kW * kH * 4), fg(kW * kH * 4);
    const auto b = tensor(kW, kH, 4, 8, npu_cv::COLOR_SPACE_RGBA, bg),
               f = tensor(kW, kH, 4, 8, npu_cv::COLOR_SPACE_RGBA, fg);
    phases<npu_cv::AlphaBlendRunner>(
        st, [] { return new npu_cv::AlphaBlendRunner(npu_cv::NPU_MODE_FULL); },
        [&](npu_cv::AlphaBlendRunner &r) {
            // The background tensor is passed as the third one too, so there is no separate output
            // buffer.
            r.insert_cmd(b, f, b, {0, 0, kW, kH});
        },
        double(kW) * kH);
}
BENCHMARK(AlphaBlend1080p)->ArgName("phase")->DenseRange(kBuild, kRun)->UseRealTime()->Unit(benchmark::kMillisecond);

void DmaIntervalCopy1080p(benchmark::State &st)
{
    up();
    // The destination holds a quarter of the source: 960 x 540 = 518400 bytes out of 2073600.
    Mem src(kW * kH), dst(kW * kH / 4);
    // Fields not set below stay zero. The runner is given a pointer to this object, which lives
    // until phases has returned.
    KZ_NPU_CV_DMA_CTRL ctrl{};
    ctrl.enMode = 1;
    ctrl.u8VerSegRows = 2;
    ctrl.u8HorSegSize = 4;
    ctrl.u8ElemSize = 2;
    const auto d = tensor(kW / 2, kH / 2, 1, 8, npu_cv::COLOR_SPACE_GRAY, dst);
    phases<npu_cv::DMARunner>(
        st, [] { return new npu_cv::DMARunner(npu_cv::NPU_MODE_FULL); },
        [&](npu_cv::DMARunner &r) {
            // Made afresh on each fill and not const, so a change made to it during the insert
            // cannot reach the next runner.
            auto s = tensor(kW, kH, 1, 8, npu_cv::COLOR_SPACE_GRAY, src);
            r.insert_interval_copy_cmd(s, {0, 0, kW, kH}, d, {0, 0, d.w, d.h}, &ctrl);
        },
        double(kW) * kH);
}
BENCHMARK(DmaIntervalCopy1080p)
    ->ArgName("phase")
    ->DenseRange(kBuild, kRun)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void Thresh1024(benchmark::State &st)
{
    up();
    Mem src(1024 * 1024), dst(1024 * 1024);
    KZ_NPU_CV_Matrix2D s{src.vir, src.phy, 1024, 1024, KZ_NPU_CV_DT_UINT8},
        d{dst.vir, dst.phy, 1024, 1024, KZ_NPU_CV_DT_UINT8};
    // The kernel buffer of a context made by one call.
    _thresh_context_t *ctx = nullptr;
    // The first five values are repeated in the insert_cmd below; keep them in step, so that the
    // context and the measured command describe the same operation.
    KZ_NPU_CV_ThreshParams p{60, 180, 0, 128, 255, 3};
    if (KZ_NPU_CV_Thresh(&ctx, KZ_NPU_SDK_EX_MODEL_TYPE_T(0), &s, &p, &d) != 0) {
        st.SkipWithError("- the call failed");
        return;
    }
    npu_cv::tensor_info_t k;
    // Describes the context's buffer as a single row of ctx->size 8-bit elements. The memory still
    // belongs to ctx.
    k.h = 1;
    k.w = k.stride_w = ctx->size;
    k.c = 1;
    k.bit_width = 8;
    k.phy_addr = ctx->phy_addr;
    const auto ts = npu_cv::make_tensor_from_matrix(&s), td = npu_cv::make_tensor_from_matrix(&d);
    phases<npu_cv::ThreshRunner>(
        st, [] { return new npu_cv::ThreshRunner(npu_cv::NPU_MODE_FULL); },
        [&](npu_cv::ThreshRunner &r) {
            r.insert_cmd(ts, k, td, 60, 180, 0, 128, 255, false, false, false, false, false);
        },
        1024.0 * 1024);
    // Only after phases has returned, because the tasks it runs use the kernel address held by
    // ctx.
    KZ_NPU_CV_DestroyThreshContext(ctx);
}
BENCHMARK(Thresh1024)->ArgName("phase")->DenseRange(kBuild, kRun)->UseRealTime()->Unit(benchmark::kMillisecond);

// The fast pyramid: the first call (build, compile, run) beside a later
// call (the kept task only); the ratio is what the context saves.
void FastPyramid1080p(benchmark::State &st)
{
    up();
    Mem src(kW * kH);
    KZ_NPU_CV_Image img{};
    img.pVir = static_cast<uint8_t *>(src.vir);
    img.pPhy = src.phy;
    img.nSize = kW * kH;
    img.nWidth = kW;
    img.nHeight = kH;
    img.eDtype = KZ_NPU_CV_FDT_GRAY;
    // Argument 0 measures first calls and 1 measures later ones, matching the name "later" given
    // at registration.
    const bool first = st.range(0) == 0;
    KZ_VOID *ctx = nullptr;
    double total = 0;
    uint64_t compiled = 0;
    for (auto _ : st) {
        // Dropping the previous iteration's context makes the next call start from nothing again.
        // This is done before the clock is read, so the teardown is not timed.
        if (first && ctx) {
            KZ_NPU_CV_DestroyPyramidDownContext(ctx);
            ctx = nullptr;
        }
        // An untimed call that fills the context on the first iteration only; after it ctx is set,
        // and each timed call is a later one.
        if (!first && !ctx)
            KZ_NPU_CV_FastPyramidDown(&ctx, KZ_NPU_SDK_EX_MODEL_TYPE_T(0), &img, nullptr, 3);
        // Read after the warm-up call above, so the compilations made there are not counted
        // against the timed call.
        const uint64_t c0 = KZ_NPU_CV_TEST_CompileCount();
        auto t0 = Clock::now();
        // Zero means failure here, the reverse of KZ_NPU_CV_Thresh above, where anything but zero
        // does.
        if (!KZ_NPU_CV_FastPyramidDown(&ctx, KZ_NPU_SDK_EX_MODEL_TYPE_T(0), &img, nullptr, 3))
            st.SkipWithError("- the call failed");
        total += since(t0);
        compiled += KZ_NPU_CV_TEST_CompileCount() - c0;
    }
    // In both modes the last iteration leaves its context alive, and this releases it.
    KZ_NPU_CV_DestroyPyramidDownContext(ctx);
    st.counters["ms_per_call"] = total / double(st.iterations()) * 1e3;
    // An average over the iterations, which is 0 when the timed calls compile nothing.
    st.counters["compilations_per_call"] = double(compiled) / double(st.iterations());
}
BENCHMARK(FastPyramid1080p)->ArgName("later")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
