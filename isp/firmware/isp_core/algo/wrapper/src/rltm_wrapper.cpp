// Handle functions of the local tone mapping logic.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kz_isp_logic.h"
#include "rltm/logic.h"

using kzisp::Hist;
using kzisp::RLTMLogic;

namespace {

// Wraps an RLTMLogic object in plain C functions, with its address as the opaque handle. Most
// calls pass through get, which prints a line for a null handle and still returns the null
// pointer, so the caller must test the result before using it. Fixed C arrays are turned into
// vectors on the way in and copied back on the way out. Register curves go out through
// copy_curves, both for a new computation and when the previous curves are handed back.
RLTMLogic *get(void *handle)
{
    if (!handle)
        std::printf("rltm handle is NULL\n");
    return static_cast<RLTMLogic *>(handle);
}

Hist weights67(const float *w)
{
    // The caller supplies 67 weights for 68 bins; the last bin gets a weight of zero so that the
    // list matches a full histogram.
    Hist h(w, w + kzisp::HIST_BIN_NUM - 1);
    h.push_back(0.0f);
    return h;
}

// Copies at most `max` curves of 513 words.
void copy_curves(const std::vector<std::vector<uint32_t>> &curves, uint32_t *out, size_t max)
{
    // Curves lie one after another in the output, so curve 2 starts at word 1026. Each one must
    // hold at least 513 words, because the copy does not look at its length.
    for (size_t v = 0; v < curves.size() && v < max; ++v)
        std::memcpy(out + v * RLTM_CURVE_POINTS, curves[v].data(), RLTM_CURVE_POINTS * sizeof(uint32_t));
}

} // namespace

extern "C" {

void *rltm_logic_create(int32_t height, int32_t width, float input_offset, float output_offset, float input_max)
{
    return new RLTMLogic(height, width, input_offset, output_offset, input_max);
}

int rltm_logic_destroy(void *handle)
{
    // Deleting a null pointer does nothing, so a null handle also returns 0.
    delete static_cast<RLTMLogic *>(handle);
    return 0;
}

int rltm_logic_print_param(void *handle)
{
    RLTMLogic *l = get(handle);
    if (!l)
        return 0;
    l->print_param();
    return 0;
}

int rltm_logic_get_fix_param(void *handle, RltmFixParam *fix_param)
{
    if (!handle || !fix_param) {
        std::printf("rltm handle is NULL or fix_param is NULL\n");
        return 0;
    }
    const auto &r = static_cast<RLTMLogic *>(handle)->reg_param();
    fix_param->inv_delta = r.inv_delta;
    fix_param->pmask_16bit = uint32_t(r.pmask_16bit);
    fix_param->pmask_15bit = uint32_t(r.pmask_15bit);
    for (size_t i = 0; i < 5; ++i)
        fix_param->luma_weight[i] = r.luma_weight[i];
    fix_param->dgain[0] = r.dgain[0];
    fix_param->dgain[1] = r.dgain[1];
    // The size is that of the destination, 257 words or 1028 bytes, so the source table must be at
    // least that long.
    std::memcpy(fix_param->log10_lut, r.log10_lut.data(), sizeof fix_param->log10_lut);
    return 0;
}

int rltm_logic_set_win_size(void *handle, int32_t win_size)
{
    RLTMLogic *l = get(handle);
    // The result is the object's own answer; a null handle gives 0.
    return l ? l->set_win_size(win_size) : 0;
}

int rltm_logic_set_roi(void *handle, const int32_t roi[4], const float weight[RLTM_HIST_BINS - 1])
{
    RLTMLogic *l = get(handle);
    if (!l || !roi || !weight)
        return 0;
    l->set_roi({roi[0], roi[1], roi[2], roi[3]}, weights67(weight));
    return 0;
}

int rltm_logic_set_highlight_suppress(void *handle, float value)
{
    RLTMLogic *l = get(handle);
    if (l)
        l->set_highlight_suppress(value);
    return 0;
}

int rltm_logic_get_hist_flag(void *handle, uint8_t *flags)
{
    RLTMLogic *l = get(handle);
    if (!l || !flags)
        return 0;
    const auto &c = l->vertex_classes();
    // One byte is written per entry, so the caller's array must be as long as the vertex list.
    for (size_t i = 0; i < c.size(); ++i)
        flags[i] = uint8_t(c[i]);
    return 0;
}

int rltm_logic_set_dither_mode(void *handle, int32_t mode)
{
    RLTMLogic *l = get(handle);
    if (!l)
        return 0;
    l->set_dither_mode(mode);
    // The value returned is the mode passed in, not one read back from the object.
    return mode;
}

int rltm_logic_set_dither_scale(void *handle, float scale)
{
    RLTMLogic *l = get(handle);
    // The result of the setter is passed back as an int; a null handle gives 0.
    return l ? int(l->set_dither_scale(scale)) : 0;
}

int rltm_logic_get_pre_gamma_lut(void *handle, uint32_t lut[RLTM_LUT_POINTS], float pre_gamma)
{
    RLTMLogic *l = get(handle);
    if (!l || !lut)
        return 0;
    std::vector<uint32_t> v = l->get_pre_gamma_lut();
    // The copy has a fixed length, so the vector must hold at least 257 words.
    std::memcpy(lut, v.data(), RLTM_LUT_POINTS * sizeof(uint32_t));
    return 0;
}

int rltm_logic_set_base_gain(void *handle, float base_gain)
{
    RLTMLogic *l = get(handle);
    if (l)
        l->set_base_gain(base_gain);
    return 0;
}

int rltm_logic_get_log10_lut(void *handle, uint32_t lut[RLTM_LUT_POINTS], float log10_offset)
{
    RLTMLogic *l = get(handle);
    if (!l || !lut)
        return 0;
    // The table comes from set_log10_offset itself, so it belongs to the offset given in this
    // call.
    std::vector<uint32_t> v = l->set_log10_offset(log10_offset);
    std::memcpy(lut, v.data(), RLTM_LUT_POINTS * sizeof(uint32_t));
    return 0;
}

int rltm_logic_get_dither_seed(void *handle, int32_t seed[2])
{
    RLTMLogic *l = get(handle);
    if (!l || !seed)
        return 0;
    std::vector<int32_t> s = l->get_dither_seed();
    seed[0] = s[0];
    seed[1] = s[1];
    return 0;
}

int rltm_logic_set_s_curve(void *handle, const float s_curve[RLTM_S_CURVE_POINTS], float strength)
{
    RLTMLogic *l = get(handle);
    if (!l || !s_curve)
        return 0;
    // The 1025 points are copied into a vector, so the caller's array has to stay valid just for
    // the duration of the call.
    l->set_s_curve(std::vector<float>(s_curve, s_curve + RLTM_S_CURVE_POINTS), strength);
    return 0;
}

int rltm_logic_set_smooth(void *handle, float weight, uint8_t reset, uint8_t stop_updating)
{
    RLTMLogic *l = get(handle);
    // The weight is checked before anything is set, so a refused one leaves both flags unchanged
    // too. The negated comparison also refuses NaN.
    if (!l || !(weight >= 0.0f && weight <= 1.0f))
        return -1;
    l->set_smooth_alpha(weight);
    l->set_reset_flag(reset);
    l->set_stop_update_flag(stop_updating);
    return 0;
}

int rltm_logic_get_smooth(void *handle, float *weight, uint8_t *reset, uint8_t *stop_updating)
{
    RLTMLogic *l = get(handle);
    if (!l)
        return 0;
    // The outputs are optional: a null pointer skips that value and the others are still written.
    if (weight)
        *weight = l->smooth_alpha();
    if (reset)
        *reset = l->reset_flag();
    if (stop_updating)
        *stop_updating = l->stop_update_flag();
    return 0;
}

int rltm_logic_reset_curves(void *handle, int32_t vertex_count, int32_t output_offset)
{
    RLTMLogic *l = get(handle);
    if (l)
        l->reset_curves(vertex_count, output_offset);
    return 0;
}

int rltm_logic_set_histogram_weight(void *handle, const float weight[RLTM_FLAG_NUM][RLTM_HIST_BINS - 1],
                                    const uint8_t flags[RLTM_FLAG_NUM][RLTM_FLAG_NUM])
{
    RLTMLogic *l = get(handle);
    if (!l || !weight || !flags)
        return 0;
    std::vector<Hist> w;
    // Both dimensions are sized up front, because the loop below assigns by index while the weight
    // rows are appended.
    std::vector<std::vector<bool>> f(RLTM_FLAG_NUM, std::vector<bool>(RLTM_FLAG_NUM));
    for (int s = 0; s < RLTM_FLAG_NUM; ++s) {
        w.push_back(weights67(weight[s]));
        // A byte other than zero counts as true, so 1 and 255 mean the same.
        for (int k = 0; k < RLTM_FLAG_NUM; ++k)
            f[size_t(s)][size_t(k)] = flags[s][k] != 0;
    }
    l->set_histogram_weight(w, f);
    return 0;
}

int rltm_logic_get_default_hist_flag(void *handle, uint8_t flags[RLTM_FLAG_NUM][RLTM_FLAG_NUM])
{
    RLTMLogic *l = get(handle);
    if (!l || !flags)
        return 0;
    auto f = l->get_default_hist_flag();
    // The flags go out as bytes of exactly 0 or 1, with the same row and column order as in the
    // object.
    for (int c = 0; c < RLTM_FLAG_NUM; ++c)
        for (int s = 0; s < RLTM_FLAG_NUM; ++s)
            flags[c][s] = f[size_t(c)][size_t(s)] ? 1 : 0;
    return 0;
}

int rltm_logic_calc_curves(void *handle, const float *win_hist, int32_t win_num, uint8_t sw_tm_enable,
                           uint32_t *curves, const float low[4], const float high[4], const float threshold[4],
                           float pre_gamma, float post_gamma, float local_factor, float k_max, float output_offset,
                           float sw_tm_gain, float extra_gain, float strength, float dr_upper, float dr_lower,
                           float contrast_strength)
{
    RLTMLogic *l = get(handle);
    if (!l)
        return -1;
    // This test comes before the window check, because a refused window count still writes the
    // previous curves into this array.
    if (!curves)
        return -1;
    // The vertex count limits the copy on both paths, so the caller's array needs 513 words for
    // each vertex of the grid.
    const size_t vertices = l->vertex_count();
    // The sign is tested before the cast to size_t, where a negative count would turn into a huge
    // one. The count must then match the grid exactly, since each histogram belongs to one window.
    if (!win_hist || !low || !high || !threshold || win_num <= 0 || size_t(win_num) != l->tiles().size()) {
        std::printf("rltm window count %d refused: the grid has %zu windows\n", win_num, l->tiles().size());
        // The caller still receives the curves held from before, so the output is usable although
        // the call returns -1.
        copy_curves(l->reg_param().curve, curves, vertices);
        return -1;
    }
    std::vector<Hist> hists;
    hists.reserve(size_t(win_num));
    // Histograms lie one after another with 68 bins each, so window 2 takes the floats from index
    // 136 up to, but not including, 204.
    for (int32_t i = 0; i < win_num; ++i)
        hists.emplace_back(win_hist + size_t(i) * RLTM_HIST_BINS, win_hist + size_t(i + 1) * RLTM_HIST_BINS);
    kzisp::RltmCurveParam p;
    // Four values are read from each of these arrays, so none of them may be shorter.
    p.low.assign(low, low + 4);
    p.high.assign(high, high + 4);
    p.threshold.assign(threshold, threshold + 4);
    p.pre_gamma = pre_gamma;
    p.post_gamma = post_gamma;
    p.local_factor = local_factor;
    p.k_max = k_max;
    p.output_offset = output_offset;
    p.sw_tm_gain = sw_tm_gain;
    p.extra_gain = extra_gain;
    p.strength = strength;
    p.dr_upper = dr_upper;
    p.dr_lower = dr_lower;
    p.contrast_strength = contrast_strength;
    bool ok = false;
    // The flag starts as false and decides the return value alone; the curves returned are copied
    // out whether or not it was set.
    auto reg = l->calc_curves(hists, sw_tm_enable, p, &ok);
    copy_curves(reg, curves, vertices);
    return ok ? 0 : -1;
}

int rltm_logic_get_curves(void *handle, uint32_t *curves)
{
    RLTMLogic *l = get(handle);
    if (!l || !curves)
        return 0;
    // The limit is the number of curves held, so the whole set is copied and the caller's array
    // must have room for 513 words per curve.
    copy_curves(l->reg_param().curve, curves, l->reg_param().curve.size());
    return 0;
}

} // extern "C"
