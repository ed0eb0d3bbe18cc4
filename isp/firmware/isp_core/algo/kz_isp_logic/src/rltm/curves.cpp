// The per-frame tone curves of the local tone mapping logic.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "../common/common.h"
#include "logic.h"

namespace kzisp {

namespace {

constexpr double kTopOut = 255.99609375;
constexpr double kTopIn = 65535.984375;

// The constant gain that maps kTopIn onto kTopOut less the output offset, about 0.003906 for an
// offset of 0.
float flat_value(float output_offset) { return float((kTopOut - double(output_offset)) / kTopIn); }

float hist_sum(const Hist &h)
{
    float s = 0.0f;
    for (float v : h)
        s += v;
    return s;
}

void hist_div(Hist &h, float d)
{
    for (float &v : h)
        v = v / d;
}

} // namespace

void hist_add(Hist &h0, const Hist &h1)
{
    if (h0.size() != h1.size())
        return;
    for (size_t b = 0; b < h0.size(); ++b)
        h0[b] += h1[b];
}

// Needs at least one histogram, since it divides by their number; calc_curves makes sure of that
// by matching the count against a tile list that is not empty.
Hist hist_mean(const std::vector<Hist> &hists)
{
    Hist m(HIST_BIN_NUM, 0.0f);
    for (const Hist &h : hists)
        hist_add(m, h);
    for (float &v : m)
        v = v / float(hists.size());
    return m;
}

void hist_pow(Hist &h, float e)
{
    for (float &v : h)
        v = std::pow(v, e);
}

// Sets bit r when the bins from low[r] to high[r], both included, hold at least threshold[r].
// Bounds 2 and 4.5 add up bins 2, 3 and 4. The three lists need four entries each, which
// calc_curves checks; the mask of 0 to 15 later selects a row of class_weights_.
uint32_t calc_region_flags(const Hist &h, const std::vector<float> &low, const std::vector<float> &high,
                           const std::vector<float> &threshold)
{
    uint32_t mask = 0;
    for (size_t r = 0; r < 4; ++r) {
        // Bounds outside the bins are held to them.
        int start = low[r] >= 0.0f ? (low[r] < float(HIST_BIN_NUM) ? int(low[r]) : HIST_BIN_NUM) : 0;
        float share = 0.0f;
        if (high[r] >= float(start))
            for (int b = start; b < HIST_BIN_NUM && float(b) <= high[r]; ++b)
                share += h[size_t(b)];
        if (threshold[r] <= share)
            mask |= 1u << r;
    }
    return mask;
}

std::vector<Curve> make_flat_curves(const std::vector<RltmTile> &tiles, float gain, float output_offset)
{
    // The last tile has the highest row and column, and the vertex grid is one larger than the
    // tile grid each way: 3 rows of 4 tiles give 5 * 4 = 20 curves.
    size_t n = tiles.empty() ? 0 : size_t(tiles.back().col + 2) * size_t(tiles.back().row + 2);
    return std::vector<Curve>(n, Curve(RLTM_CURVE_LEN, flat_value(output_offset) * gain));
}

float get_s_curve_value(const std::vector<float> &s, float m)
{
    if (s.size() != size_t(RLTM_S_CURVE_LEN) || std::isnan(m))
        return NAN;
    if (m < 0.0f)
        return s[0];
    if (m >= 1.0f)
        return s[RLTM_S_CURVE_LEN - 1];
    // With m below 1 the index is at most 1023, so the point above it is at most 1024. An m of 1.5
    // / 1024 gives the midpoint of s[1] and s[2].
    float f = m * 1024.0f;
    int i = int(f);
    float w = f - float(i);
    return s[size_t(i) + 1] * w + s[size_t(i)] * (1.0f - w);
}

// Sums the tile histograms at the grid vertices, weights them, and integrates each into a
// slope-limited curve that the S curve then shapes into gains. Needs tiles and one histogram of
// HIST_BIN_NUM bins per tile, which calc_curves checks beforehand.
std::vector<Curve> RLTMLogic::calc_vertex_curves(const std::vector<Hist> &hists, const RltmCurveParam &p)
{
    const int nc = tiles_.back().col + 2, nr = tiles_.back().row + 2;
    const size_t nv = size_t(nc) * size_t(nr);
    // A quarter of the pre-gamma's distance from 1 is used: 2 gives g0 = 1.25 and e = 0.2. A
    // pre-gamma of 1 gives e = 0, and the level weights below become neutral.
    const float g0 = 1.0f + (p.pre_gamma - 1.0f) * 0.25f;
    const float e = 1.0f - 1.0f / g0;

    vertex_classes_.resize(nv, 0);
    // A window holding a value that is not finite gives no usable frame.
    for (const Hist &h : hists)
        for (float v : h)
            if (!std::isfinite(v))
                return std::vector<Curve>(nv, Curve(RLTM_CURVE_LEN, flat_value(p.output_offset)));

    std::vector<Hist> vh(nv, Hist(HIST_BIN_NUM, 0.0f));
    std::vector<bool> roi(nv, false);
    for (size_t t = 0; t < tiles_.size(); ++t) {
        const RltmTile &tile = tiles_[t];
        // Each tile counts fully at its four corners, so a vertex gathers up to four tiles, and
        // one tile in the region of interest marks all four of its vertices.
        for (int32_t v : {tile.tl, tile.tr, tile.bl, tile.br}) {
            hist_add(vh[size_t(v)], hists[t]);
            if (tile.in_roi)
                roi[size_t(v)] = true;
        }
    }

    // Brought to a sum of 1, as the vertex histograms are, so that the blend with local_factor
    // mixes two distributions of equal weight.
    Hist g = hist_mean(hists);
    hist_div(g, hist_sum(g));

    const double o = double(log10_offset_);
    float level[HIST_BIN_NUM], w[HIST_BIN_NUM];
    // Undoes the logarithmic mapping of build_interp_info to find the linear level of each bin,
    // relative to full scale. Both must use the same offset, or bins and curve knots no longer
    // match.
    for (int i = 0; i < HIST_BIN_NUM; ++i) {
        double t = double(float(0.1 * i)) / RLTM_L;
        float ex = float(o + t * (RLTM_L - o));
        level[i] = std::pow(10.0f, ex) / 4194303.0f;
        float x = std::pow(level[i], e);
        w[i] = x > 1.0f ? 1.0f : (x > 0.0f ? x : 0.0f);
    }

    // The outer rows and columns are left out here and filled by copying at the end. The maximum
    // keeps one row or column when the grid is a single tile high or wide.
    std::vector<int> rows, cols;
    for (int r = 1; r <= std::max(1, nr - 2); ++r)
        rows.push_back(r);
    for (int c = 1; c <= std::max(1, nc - 2); ++c)
        cols.push_back(c);

    std::vector<Curve> curves(nv, Curve(RLTM_CURVE_LEN, 0.0f));
    bool abandoned = false;
    static const Hist ones(HIST_BIN_NUM, 1.0f);
    for (int r : rows) {
        for (int c : cols) {
            size_t vi = size_t(r) * size_t(nc) + size_t(c);
            Hist h = vh[vi];
            hist_div(h, hist_sum(h));
            uint32_t cls = calc_region_flags(h, p.low, p.high, p.threshold);
            vertex_classes_[vi] = cls;
            // A local_factor of 1 uses the vertex's own histogram alone, 0 the frame's mean alone.
            // The class was taken before this, from the unblended local shares.
            for (size_t b = 0; b < h.size(); ++b)
                h[b] = p.local_factor * h[b] + (1.0f - p.local_factor) * g[b];
            hist_pow(h, p.contrast_strength);
            const Hist &cw = class_weights_.empty() ? ones : class_weights_[cls];
            for (size_t b = 0; b < h.size(); ++b) {
                h[b] *= cw[b];
                h[b] *= highlight_weights_[b];
                h[b] *= w[b];
                if (roi[vi])
                    h[b] *= roi_weights_[b];
            }
            hist_div(h, hist_sum(h));
            // A last bin that is not zero, or NaN after dividing by a zero sum, makes the whole
            // frame fall back to flat curves. The break ends this row only; later rows are still
            // computed and then dropped.
            if (h[HIST_BIN_NUM - 1] != 0.0f || std::isnan(h[HIST_BIN_NUM - 1])) {
                abandoned = true;
                break;
            }
            float cum[HIST_BIN_NUM];
            cum[0] = 0.0f;
            float x = 0.0f, u = 1.0f;
            // Running sum with a slope limit: u is the mass still to come and x the extra share
            // given to it. Where the sum exceeds k_max times the level it is cut, and the excess
            // is spread over the rest: 0.1 cut with u = 0.5 raises x by 0.2, and 0.5 * 0.2 brings
            // the 0.1 back.
            for (int i = 1; i < HIST_BIN_NUM; ++i) {
                u = u - h[size_t(i) - 1];
                cum[i] = cum[i - 1] + (x + 1.0f) * h[size_t(i) - 1];
                if (cum[i] / level[i] > p.k_max) {
                    float clipped = level[i] * p.k_max;
                    x = x + (cum[i] - clipped) / u;
                    cum[i] = clipped;
                }
            }
            Curve &out = curves[vi];
            for (size_t k = 1; k < size_t(RLTM_CURVE_LEN); ++k) {
                const RltmInterpInfo &in = interp_info_list_[k];
                float v = cum[in.upper_bin] * in.upper_weight + cum[in.lower_bin] * in.lower_weight;
                float y = std::pow(v, p.post_gamma);
                float t;
                // Stretches dr_lower to dr_upper onto 0 to 1: bounds 0.1 and 0.9 turn 0.3 into
                // 0.25. Equal bounds never reach the division, because one of the outer branches
                // takes every value.
                if (y <= p.dr_lower)
                    t = 0.0f;
                else if (y < p.dr_upper)
                    t = (y - p.dr_lower) / (p.dr_upper - p.dr_lower);
                else
                    t = 1.0f;
                // A strength of 1 follows the histogram curve, 0 the plain ramp of norm_knots_.
                // The factor coeff_, which holds the reciprocal of the knot, then turns the output
                // level into a gain.
                float m = p.strength * t + (1.0f - p.strength) * norm_knots_[k];
                float s = get_s_curve_value(s_curve_, m);
                out[k] = s * (p.extra_gain * coeff_[k]);
            }
        }
    }

    if (abandoned)
        return std::vector<Curve>(nv, Curve(RLTM_CURVE_LEN, flat_value(p.output_offset)));

    auto at = [&](int r, int c) -> Curve & { return curves[size_t(r) * size_t(nc) + size_t(c)]; };
    // Corners copy their diagonal neighbour, edges the nearest computed row or column. With a size
    // of 2 the computed line is itself the last one, hence the tests before writing the far side.
    at(0, 0) = at(1, 1);
    if (nc > 2)
        at(0, nc - 1) = at(1, nc - 2);
    if (nr > 2) {
        at(nr - 1, 0) = at(nr - 2, 1);
        if (nc > 2)
            at(nr - 1, nc - 1) = at(nr - 2, nc - 2);
    }
    for (int c : cols) {
        at(0, c) = at(1, c);
        if (nr > 2)
            at(nr - 1, c) = at(nr - 2, c);
    }
    for (int r : rows) {
        at(r, 0) = at(r, 1);
        if (nc > 2)
            at(r, nc - 1) = at(r, nc - 2);
    }
    return curves;
}

// Input of the wrong shape keeps the stored curves and reports failure. Software tone mapping is
// tested before the stop flag, so its flat curves are stored even while updates are stopped.
std::vector<std::vector<uint32_t>> RLTMLogic::calc_curves(const std::vector<Hist> &hists, uint8_t sw_tm_enable,
                                                          const RltmCurveParam &p, bool *ok)
{
    if (ok)
        *ok = false;
    if (tiles_.empty() || hists.size() != tiles_.size() || p.low.size() != 4 || p.high.size() != 4 ||
        p.threshold.size() != 4)
        return rp_.curve;
    for (const Hist &h : hists)
        if (h.size() != size_t(HIST_BIN_NUM))
            return rp_.curve;
    if (sw_tm_enable) {
        set_curves(make_flat_curves(tiles_, p.sw_tm_gain, p.output_offset));
        if (ok)
            *ok = true;
        return rp_.curve;
    }
    // Holding the curves counts as success. A pending reset overrides the stop flag, so one newly
    // computed frame still gets through before the hold applies.
    if (!reset_flag_ && stop_update_flag_) {
        if (ok)
            *ok = true;
        return rp_.curve;
    }
    if (s_curve_.size() != size_t(RLTM_S_CURVE_LEN)) {
        std::printf("rltm s curve is not set\n");
        return rp_.curve;
    }
    std::vector<Curve> prev = fp_.curve;
    std::vector<Curve> next = calc_vertex_curves(hists, p);
    // A different vertex count means the old curves cannot be blended point by point, so the new
    // ones are stored unsmoothed, as after a reset. Otherwise alpha weighs the new frame: with
    // 0.25, old 0.4 and new 0.8 give 0.5.
    if (next.size() != prev.size()) {
        reset_flag_ = 0;
    } else if (reset_flag_) {
        reset_flag_ = 0;
    } else if (smooth_alpha_ != 1.0f) {
        const float a = smooth_alpha_;
        for (size_t v = 0; v < next.size(); ++v)
            for (size_t k = 0; k < next[v].size(); ++k)
                next[v][k] = prev[v][k] * (1.0f - a) + next[v][k] * a;
    }
    set_curves(std::move(next));
    if (ok)
        *ok = true;
    return rp_.curve;
}

} // namespace kzisp
