// The tuning logic's handle functions driven from bytes: black level tables
// of any counts, gains and exposures and their interpolations; window
// histograms of any values (not-a-number and infinities included) through
// the tone curve computation on a small grid; compression ratios of any
// value. Nothing may crash, read out of bounds or end the process.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "kz_isp_logic.h"

namespace {

// Copying raw bits into a float reaches values that a draw of finite numbers would miss:
// infinities, not-a-number, denormals and negative zero. The memcpy keeps the type change within
// the language's aliasing rules.
float any_float(FuzzedDataProvider &p)
{
    uint32_t u = p.ConsumeIntegral<uint32_t>();
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Half of the draws span the full 32 bits and half stay within 0 to usual, both ends included.
// any_count(p, 25) gives either an ordinary table size or a count as large as 4294967295.
uint32_t any_count(FuzzedDataProvider &p, uint32_t usual)
{
    return p.ConsumeBool() ? p.ConsumeIntegral<uint32_t>() : p.ConsumeIntegralInRange<uint32_t>(0, usual);
}

// Spends few input bytes on a large table: two draws make a ramp, and indices 3, 10, 17 and so on
// take a raw float while input remains. With base 1 and step 2, v[0] to v[2] are 1, 3 and 5, and
// v[3] may be anything.
void fill(FuzzedDataProvider &p, float *v, size_t n)
{
    float base = any_float(p), step = any_float(p);
    for (size_t i = 0; i < n; ++i)
        v[i] = (i % 7 == 3 && p.remaining_bytes()) ? any_float(p) : base + step * float(i);
}

void black_level(FuzzedDataProvider &p)
{
    static BlcSblTable sbl;
    static BlcDsTable ds;
    static BlcFpnTable fpn;
    void *h = blc_logic_create(p.ConsumeBool(), p.ConsumeBool());
    std::memset(&sbl, 0, sizeof sbl);
    sbl.gain_num = any_count(p, 25);
    sbl.exp_num = any_count(p, 11);
    fill(p, sbl.gains, BLC_MAX_GAINS);
    fill(p, sbl.exp_times, BLC_MAX_EXPS);
    // fill walks the array flat from its first element, so the count has to be the product of the
    // array's dimensions.
    fill(p, &sbl.r[0][0], BLC_MAX_GAINS * BLC_MAX_EXPS * 4);
    blc_logic_set_sbl_table(h, &sbl);
    // When this table is skipped, the mesh lookups below run on a handle that was not given one.
    if (p.ConsumeBool()) {
        ds.gain_num = any_count(p, 25);
        ds.exp_num = any_count(p, 11);
        fill(p, ds.gains, BLC_MAX_GAINS);
        fill(p, ds.exp_times, BLC_MAX_EXPS);
        fill(p, &ds.mesh[0][0][0][0], 4 * BLC_MESH_SIZE * BLC_MESH_SIZE);
        blc_logic_set_ds_table(h, &ds);
    }
    fpn.gain_num = any_count(p, 25);
    fill(p, fpn.gains, BLC_MAX_GAINS);
    fill(p, fpn.upper_clip, BLC_MAX_GAINS);
    fill(p, fpn.lower_clip, BLC_MAX_GAINS);
    for (float &r : fpn.iir_rate)
        r = p.ConsumeBool() ? any_float(p) : p.ConsumeFloatingPointInRange<float>(0.0f, 1.0f);
    blc_logic_set_fpn_table(h, &fpn);
    // The gain and exposure are raw floats, so a lookup can land between table entries, far
    // outside them, or nowhere when the value is not a number.
    for (int k = p.ConsumeIntegralInRange(1, 4); k > 0; --k) {
        float gain = any_float(p), et = any_float(p);
        uint32_t levels[4];
        static uint16_t mesh[BLC_MESH_SIZE * BLC_MESH_SIZE];
        uint32_t clip[2];
        blc_logic_get_sbl(h, levels, gain, et);
        blc_logic_get_mesh(h, mesh, gain, et);
        blc_logic_get_fpn_clip_range(h, clip, gain);
        blc_logic_get_iir_rate(h, gain);
    }
    blc_logic_destroy(h);
}

void tone_mapping(FuzzedDataProvider &p)
{
    // A grid of c by r windows has (c + 1) x (r + 1) vertices with one curve each, so the output
    // is sized for the largest grid.
    constexpr size_t kMaxVertices = (RLTM_MAX_WIN_COLS + 1) * (RLTM_MAX_WIN_ROWS + 1);
    static std::vector<uint32_t> curves(kMaxVertices * RLTM_CURVE_POINTS);
    int32_t height = p.ConsumeIntegralInRange<int32_t>(-2, 96), width = p.ConsumeIntegralInRange<int32_t>(-2, 96);
    void *h = rltm_logic_create(height, width, any_float(p), any_float(p), any_float(p));
    int32_t win = p.ConsumeIntegralInRange<int32_t>(-4, 128);
    // The grid's window count when the window is admitted (mostly handed in
    // as such, so that the computation runs).
    int32_t grid = 0;
    // win / 2 must not be zero in these divisions, so the count is worked out only after a
    // positive return. Both quotients round up: height 96, width 64 and win 32 give (48 + 15) / 16
    // = 3 by (32 + 15) / 16 = 2, which is 6 windows.
    if (rltm_logic_set_win_size(h, win) > 0)
        grid = ((height / 2 + win / 2 - 1) / (win / 2)) * ((width / 2 + win / 2 - 1) / (win / 2));
    if (p.ConsumeBool()) {
        static float s[RLTM_S_CURVE_POINTS];
        fill(p, s, RLTM_S_CURVE_POINTS);
        rltm_logic_set_s_curve(h, s, any_float(p));
    }
    if (p.ConsumeBool()) {
        static float w[RLTM_FLAG_NUM][RLTM_HIST_BINS - 1];
        uint8_t flags[RLTM_FLAG_NUM][RLTM_FLAG_NUM];
        fill(p, &w[0][0], sizeof w / sizeof(float));
        if (p.ConsumeBool())
            rltm_logic_get_default_hist_flag(h, flags);
        else
            for (auto &row : flags)
                for (uint8_t &f : row)
                    f = p.ConsumeIntegral<uint8_t>() & 1;
        rltm_logic_set_histogram_weight(h, w, flags);
    }
    if (p.ConsumeBool()) {
        int32_t roi[4];
        for (int32_t &v : roi)
            v = p.ConsumeIntegral<int32_t>();
        float w[RLTM_HIST_BINS - 1];
        fill(p, w, RLTM_HIST_BINS - 1);
        rltm_logic_set_roi(h, roi, w);
    }
    rltm_logic_set_highlight_suppress(h, any_float(p));
    if (p.ConsumeBool())
        rltm_logic_set_base_gain(h, any_float(p));
    if (p.ConsumeBool()) {
        uint32_t lut[RLTM_LUT_POINTS];
        rltm_logic_get_log10_lut(h, lut, p.ConsumeBool() ? any_float(p) : p.ConsumeFloatingPointInRange(0.0f, 3.0f));
    }
    if (p.ConsumeBool())
        rltm_logic_reset_curves(h, p.ConsumeIntegralInRange<int32_t>(-5, 300), p.ConsumeIntegral<int32_t>());
    // The frames share one handle, so curves kept for smoothing meet the next frame's new
    // settings.
    for (int frame = p.ConsumeIntegralInRange(1, 3); frame > 0; --frame) {
        rltm_logic_set_smooth(h, any_float(p), p.ConsumeIntegral<uint8_t>(), p.ConsumeIntegral<uint8_t>());
        // -1 doubles as a marker that is swapped for the grid's count once the histogram buffer is
        // sized; a -1 drawn from the range is swapped too.
        int32_t windows = p.ConsumeBool() ? p.ConsumeIntegralInRange<int32_t>(-2, 200) : -1;
        size_t tiles = size_t(RLTM_MAX_WIN_COLS * RLTM_MAX_WIN_ROWS);
        // The buffer must cover the count passed to the computation: a count above the tile
        // maximum gets a size of its own, and a smaller one gets room for the full grid.
        std::vector<float> hist(size_t(windows > 0 ? windows : 0) > tiles ? size_t(windows) * RLTM_HIST_BINS
                                                                          : tiles * RLTM_HIST_BINS);
        fill(p, hist.data(), hist.size());
        if (windows == -1)
            windows = grid;
        float low[4], high[4], thr[4], f[14];
        fill(p, low, 4);
        fill(p, high, 4);
        fill(p, thr, 4);
        for (float &v : f)
            v = any_float(p);
        rltm_logic_calc_curves(h, hist.data(), windows, p.ConsumeBool(), curves.data(), low, high, thr, f[0], f[1],
                               f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]);
    }
    static uint8_t classes[kMaxVertices];
    rltm_logic_get_hist_flag(h, classes);
    rltm_logic_get_curves(h, curves.data());
    rltm_logic_destroy(h);
}

void compression(FuzzedDataProvider &p)
{
    float in = any_float(p);
    // Equal input and output values are a case of their own that two independent raw draws would
    // almost never hit.
    float out = p.ConsumeBool() ? in : any_float(p);
    void *h = ydrc_logic_create(in, out, any_float(p), any_float(p));
    YdrcHwParam param;
    for (int k = p.ConsumeIntegralInRange(1, 3); k > 0; --k) {
        float ratio = p.ConsumeBool() ? any_float(p) : p.ConsumeFloatingPointInRange(1.0f, 256.0f);
        ydrc_logic_get_curve(h, param.curve, ratio);
    }
    ydrc_logic_set_dither_scale(h, any_float(p));
    ydrc_logic_get_param(h, &param);
    ydrc_logic_destroy(h);
}

} // namespace

// libFuzzer calls this once before the first input. Its own messages go to stderr, so silencing
// stdout does not hide them. A failed reopen is tolerated because it costs only speed.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The refusals' lines would only slow the run down.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider p(data, size);
    // The value 3 runs all three targets on one provider, each taking the bytes the former left.
    // Exhausted input yields the lowest value of a range, so an empty input selects case 0.
    switch (p.ConsumeIntegralInRange(0, 3)) {
    case 0: black_level(p); break;
    case 1: tone_mapping(p); break;
    case 2: compression(p); break;
    default:
        black_level(p);
        tone_mapping(p);
        compression(p);
    }
    return 0;
}
