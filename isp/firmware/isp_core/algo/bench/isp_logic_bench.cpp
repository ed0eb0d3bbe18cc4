// The tuning logic's per-frame costs beside the frame budget at 30 frames
// per second: the tone curves of the largest grid (16 x 12 windows, 17 x 13
// vertices) on a realistic histogram set, the 24 x 24 dark-shading
// interpolation and one compression curve per ratio change.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "kz_bench_util.h"
#include "kz_isp_logic.h"

namespace {

constexpr double kFrameBudgetMs = 1000.0 / 30.0;

// A 1440 x 1920 picture in windows of 120: 12 rows of 16 windows of
// 60 x 60 half-resolution pixels, a scene darker at the top left.
struct ToneScene {
    // The handle is set by this initialiser, so it exists before the constructor body runs and
    // passes it to each setter.
    void *h = rltm_logic_create(1440, 1920, 0.25f, 0.25f, 255.9375f);
    std::vector<float> hist;
    std::vector<uint32_t> curves;
    int windows = 0;

    ToneScene()
    {
        // The call's result is taken as one more than the window columns: 17 gives 16 columns and
        // 192 windows. The histogram layout and the curve buffer both depend on this number.
        int cols = rltm_logic_set_win_size(h, 120) - 1;
        windows = cols * 12;
        float w[RLTM_FLAG_NUM][RLTM_HIST_BINS - 1];
        // Row 0 is flat at 1.0 because the sine is scaled by s; each later row ripples more, by up
        // to 0.05 * s around 1.0.
        for (int s = 0; s < RLTM_FLAG_NUM; ++s)
            for (int b = 0; b < RLTM_HIST_BINS - 1; ++b)
                w[s][b] = 1.0f + 0.05f * float(s) * std::sin(0.3f * float(b) + float(s));
        uint8_t flags[RLTM_FLAG_NUM][RLTM_FLAG_NUM];
        // The array has no initial values, so the defaults are fetched before the weight setter
        // receives it.
        rltm_logic_get_default_hist_flag(h, flags);
        rltm_logic_set_histogram_weight(h, w, flags);
        rltm_logic_set_highlight_suppress(h, 1.5f);
        std::vector<float> s(RLTM_S_CURVE_POINTS);
        // Smoothstep 3x^2 - 2x^3 over x = j / 1024: j = 256 gives 0.15625 and j = 512 gives 0.5.
        for (int j = 0; j < RLTM_S_CURVE_POINTS; ++j) {
            float x = float(j) / 1024.0f;
            s[size_t(j)] = 3 * x * x - 2 * x * x * x;
        }
        rltm_logic_set_s_curve(h, s.data(), 0.02f);
        rltm_logic_set_smooth(h, 0.25f, 1, 0);
        // The zero fill matters for the last bin of each window, which the loop below leaves
        // untouched.
        hist.assign(size_t(windows) * RLTM_HIST_BINS, 0.0f);
        for (int t = 0; t < windows; ++t) {
            int row = t / cols, col = t % cols;
            // The peak bin moves from 20 in the top left window to 20 + 22 + 22.5 = 64.5 at row
            // 11, column 15. Counts reach 905 at a peak on a whole bin, drop to 79 ten bins away
            // and level off at 5; rounding keeps them whole like real pixel counts.
            float centre = 20.0f + 2.0f * float(row) + 1.5f * float(col);
            for (int b = 0; b < RLTM_HIST_BINS - 1; ++b) {
                float d = float(b) - centre;
                float v = std::round(900.0f * std::exp(-d * d / 40.0f) + 5.0f);
                hist[size_t(t) * RLTM_HIST_BINS + size_t(b)] = v;
            }
        }
        // Curves belong to window corners, not windows, hence one extra column and 13 rows for 12
        // rows of windows.
        curves.resize(size_t(cols + 1) * 13 * RLTM_CURVE_POINTS);
    }
    // The scene owns the raw handle, so it must not be copied: each copy would destroy the same
    // one.
    ~ToneScene() { rltm_logic_destroy(h); }
};

void BM_ToneCurves(benchmark::State &state)
{
    // Built outside the timed loop, so scene setup does not count towards the result.
    ToneScene sc;
    const float low[4] = {0, 20, 40, 55}, high[4] = {15, 39, 54, 66}, thr[4] = {0.2f, 0.35f, 0.3f, 0.25f};
    for (auto _ : state) {
        int r = rltm_logic_calc_curves(sc.h, sc.hist.data(), sc.windows, 0, sc.curves.data(), low, high, thr, 2.2f,
                                       0.8333f, 0.7f, 6.0f, 0.25f, 1.0f, 1.1f, 0.8f, 0.95f, 0.02f, 0.9f);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(sc.curves.data());
    }
    state.counters["windows"] = sc.windows;
}
BENCHMARK(BM_ToneCurves)->Unit(benchmark::kMillisecond);

void BM_DarkShadingMesh(benchmark::State &state)
{
    auto ds = std::make_unique<BlcDsTable>();
    std::memset(ds.get(), 0, sizeof *ds);
    ds->gain_num = 8;
    ds->exp_num = 4;
    // Gains double from 1 to 128, and the exposure times below run from 1000 to 4000.
    for (uint32_t g = 0; g < ds->gain_num; ++g)
        ds->gains[g] = float(1u << g);
    for (uint32_t e = 0; e < ds->exp_num; ++e)
        ds->exp_times[e] = 1000.0f * float(e + 1);
    for (uint32_t g = 0; g < ds->gain_num; ++g)
        for (uint32_t e = 0; e < ds->exp_num; ++e)
            for (int r = 0; r < BLC_MESH_SIZE; ++r)
                for (int c = 0; c < BLC_MESH_SIZE; ++c)
                    ds->mesh[g][e][r][c] = 0.5f * float(g + 1) + 0.01f * float(r + c) + 0.1f * float(e);
    void *h = blc_logic_create(1, 1);
    blc_logic_set_ds_table(h, ds.get());
    uint16_t mesh[BLC_MESH_SIZE * BLC_MESH_SIZE];
    float gain = 1.0f;
    for (auto _ : state) {
        // Gain climbs 7 % per call to about 106.5, then restarts at 1, so it stays within the
        // table's 1 to 128 and mostly falls between entries. The fixed exposure of 2500 lies
        // halfway between the 2000 and 3000 entries.
        gain = gain > 100.0f ? 1.0f : gain * 1.07f;
        blc_logic_get_mesh(h, mesh, gain, 2500.0f);
        benchmark::DoNotOptimize(mesh);
    }
    blc_logic_destroy(h);
}
BENCHMARK(BM_DarkShadingMesh)->Unit(benchmark::kMicrosecond);

void BM_CompressionCurve(benchmark::State &state)
{
    void *h = ydrc_logic_create(16.0f, 16.0f, 0.0f, 255.9375f);
    YdrcHwParam p;
    float ratio = 1.0f;
    for (auto _ : state) {
        // The ratio changes on every call, so no call repeats the previous one's input: 1.75, 2.5
        // and so on up to 32.5, then back to 1.
        ratio = ratio >= 32.0f ? 1.0f : ratio + 0.75f;
        ydrc_logic_get_curve(h, p.curve, ratio);
        benchmark::DoNotOptimize(p.curve);
    }
    ydrc_logic_destroy(h);
}
BENCHMARK(BM_CompressionCurve)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    return kzbench::runBenchmarks(args, 3, [](const kzbench::Collector &c) {
        // Results are looked up by benchmark function name, so renaming a function means changing
        // its string here too.
        const double tone = c.ms("BM_ToneCurves"), mesh = c.ms("BM_DarkShadingMesh"),
                     ydrc = c.ms("BM_CompressionCurve");
        std::printf("\n%-52s %10s %10s\n", "per frame", "ms", "of 33.3 ms");
        // The last column is a fraction of the frame budget, not a percentage: 3.333 ms prints as
        // 0.1000.
        std::printf("%-52s %10.3f %10.4f\n", "tone curves, 16 x 12 windows (17 x 13 vertices)", tone,
                    tone / kFrameBudgetMs);
        std::printf("%-52s %10.3f %10.4f\n", "dark shading 24 x 24 interpolation", mesh, mesh / kFrameBudgetMs);
        std::printf("%-52s %10.3f %10.4f\n", "compression curve per ratio change", ydrc, ydrc / kFrameBudgetMs);
        kzbench::printRow("tone curves 16x12 windows per frame", tone, "frame budget at 30 fps", kFrameBudgetMs, "ms");
        kzbench::printRow("dark shading 24x24 interpolation", mesh, "frame budget at 30 fps", kFrameBudgetMs, "ms");
        kzbench::printRow("compression curve per ratio change", ydrc, "frame budget at 30 fps", kFrameBudgetMs, "ms");
    });
}
