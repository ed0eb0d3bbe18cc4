/*
 * Holds the local tone mapping parameters as float and register values and prepares the tables the
 * per-frame curve calculation reads. The constructor lays out the knots and neutral defaults; the
 * setters then replace the tile grid, weights, S curve and logarithmic mapping. Curves can be
 * computed only once set_win_size has accepted a window and set_s_curve a curve. run applies a
 * full parameter set in a working order and ends in calc_curves; input that a setter refuses
 * leaves its earlier state in force.
 */
#include "logic.h"

#include <algorithm>
#include <type_traits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "../common/common.h"

namespace kzisp {

namespace {

constexpr float kMaxIn = 4194303.0f;

// Knots of `steps` equal steps in each of the 16 octaves [0, 128),
// [128, 256) ... [2097152, 4194304), then 4194304.
std::vector<float> octave_knots(int steps)
{
    std::vector<float> k;
    for (int o = 0; o < 16; ++o) {
        double start = o == 0 ? 0.0 : 128.0 * double(1u << (o - 1));
        double end = 128.0 * double(1u << o);
        // 16 steps give 16 * 16 + 1 = 257 knots, 32 steps give 513. With 16 steps the second
        // octave runs 128, 136 up to 248; its end is left to the next octave, so no knot appears
        // twice.
        for (int j = 0; j < steps; ++j)
            k.push_back(float(start + j * (end - start) / steps));
    }
    k.push_back(4194304.0f);
    return k;
}

std::vector<float> calc_log10_lut(const std::vector<float> &knots, float o)
{
    std::vector<float> out(knots.size(), 0.0f);
    // Knot 0 has no logarithm and keeps 0. The range from o to RLTM_L is stretched to 0 to RLTM_L,
    // and knots below the offset are held at 0; o must stay below RLTM_L, where the divisor would
    // vanish.
    for (size_t k = 1; k < knots.size(); ++k)
        out[k] = float(RLTM_L * std::max(std::log10(double(knots[k])) - double(o), 0.0) / (RLTM_L - double(o)));
    return out;
}

std::vector<float> calc_pre_gamma_lut(const std::vector<float> &knots, float exponent)
{
    std::vector<float> out(knots.size(), 0.0f);
    for (size_t k = 1; k < knots.size(); ++k)
        out[k] = std::pow(knots[k] / kMaxIn, 1.0f / exponent) * 65535.0f;
    return out;
}

std::vector<uint32_t> conv(const std::vector<float> &v, float scale, uint32_t max)
{
    std::vector<uint32_t> out;
    out.reserve(v.size());
    for (float x : v)
        out.push_back(to_reg_f(x, scale, max));
    return out;
}

std::vector<std::vector<uint32_t>> conv_curves(const std::vector<Curve> &curves)
{
    std::vector<std::vector<uint32_t>> out;
    out.reserve(curves.size());
    // The register has 22 fractional bits, so a gain of 1.0 becomes 4194304; the 30-bit limit ends
    // just below 256.
    for (const auto &c : curves)
        out.push_back(conv(c, 4194304.0f, 0x3FFFFFFF));
    return out;
}

} // namespace

// Repeats the scales and limits used by the constructor and the setters, so both must change
// together. Window, mask and seed values are integers and pass through unscaled.
RltmHwParam<uint32_t> rltm_to_register(const RltmHwParam<float> &f)
{
    RltmHwParam<uint32_t> r;
    r.dither_mode = f.dither_mode;
    r.dither_scale = to_reg_f(f.dither_scale, 64.0f, 65535);
    r.dither_seed_enable = to_reg_f(f.dither_seed_enable, 1.0f, 1);
    r.dither_seed = f.dither_seed;
    r.luma_weight = conv(f.luma_weight, 128.0f, 255);
    r.win_size = f.win_size;
    r.inv_delta = to_reg_f(f.inv_delta, 4.0f, 255);
    r.curve = conv_curves(f.curve);
    r.log10_lut = conv(f.log10_lut, 8192.0f, 65535);
    r.pre_gamma_lut = conv(f.pre_gamma_lut, 64.0f, 0x3FFFFF);
    r.max_gain = to_reg_f(f.max_gain, 4194304.0f, 0x3FFFFFFF);
    r.pmask_16bit = f.pmask_16bit;
    r.pmask_15bit = f.pmask_15bit;
    r.dgain = conv(f.dgain, 64.0f, 65535);
    r.hist_win_w_global = f.hist_win_w_global;
    return r;
}

std::vector<RltmTile> build_tile_grid(int32_t height, int32_t width, int32_t win_size)
{
    // Tiles are laid out in half resolution, for the frame as well as the window. A 1080 by 1920
    // frame with window 128 gives 540 by 960 in steps of 64: 9 rows and 15 columns, the last row
    // cut to 512 to 540. The end coordinates are exclusive.
    int32_t hh = height / 2, ww = width / 2, s = win_size / 2;
    if (s < 1 || hh < 1 || ww < 1)
        return {};
    int32_t rows = (hh + s - 1) / s, cols = (ww + s - 1) / s;
    if (rows > RLTM_MAX_ROWS || cols > RLTM_MAX_COLS)
        return {};
    std::vector<RltmTile> tiles;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            RltmTile t{};
            t.first_row = r * s;
            t.last_row = std::min(t.first_row + s, hh);
            t.first_col = c * s;
            t.last_col = std::min(t.first_col + s, ww);
            t.row = r;
            t.col = c;
            tiles.push_back(t);
        }
    }
    int32_t nc = cols + 1;
    // Vertices are numbered row by row with one more column than there are tiles. With 15 columns,
    // the tile in row 1, column 2 has the corners 18, 19, 34 and 35, and neighbouring tiles share
    // theirs.
    for (auto &t : tiles) {
        t.tl = t.row * nc + t.col;
        t.tr = t.tl + 1;
        t.bl = (t.row + 1) * nc + t.col;
        t.br = t.bl + 1;
    }
    return tiles;
}

RLTMLogic::RLTMLogic(int32_t height, int32_t width, float input_offset, float output_offset, float input_max)
    : height_(height), width_(width), input_offset_(input_offset), output_offset_(output_offset)
{
    fp_.dither_seed_enable = 1.0f;
    rp_.dither_seed_enable = 1;
    fp_.luma_weight = {0, 0, 0, 0, 1.0f};
    rp_.luma_weight = {0, 0, 0, 0, 128};
    fp_.inv_delta = 10.0f;
    rp_.inv_delta = 40;

    // The register tables use the coarse knots and the curves the fine ones. Both must exist
    // before set_base_gain and build_interp_info, which read curve_knots_.
    lut_knots_ = octave_knots(16);
    curve_knots_ = octave_knots(32);
    set_base_gain(1.0f);
    build_interp_info(0.0f);
    fp_.log10_lut = calc_log10_lut(lut_knots_, 0.0f);
    rp_.log10_lut = conv(fp_.log10_lut, 8192.0f, 65535);

    // Scales the input range to full scale, with 64 steps per input unit; input_max must exceed
    // input_offset. A range of 65535.984375 gives a gain of 1.0, register 64.
    float d = kMaxIn / ((input_max - input_offset) * 64.0f);
    fp_.dgain = {d, d};
    rp_.dgain = conv(fp_.dgain, 64.0f, 65535);

    coeff_.assign(curve_knots_.size(), 0.0f);
    // Knot 0 is zero and has no reciprocal, so its coefficient stays 0.
    for (size_t k = 1; k < curve_knots_.size(); ++k) {
        float q = 1.0f / curve_knots_[k];
        coeff_[k] = float(double(q) * (255.99609375 - double(output_offset)) / 255.9960375 * 16383.0);
    }
    roi_weights_.assign(HIST_BIN_NUM, 1.0f);
    highlight_weights_.assign(HIST_BIN_NUM, 1.0f);
}

// For each curve knot, finds the two histogram bins around its logarithmic position and their
// weights. Must run again whenever the offset changes.
void RLTMLogic::build_interp_info(float o)
{
    interp_info_list_.clear();
    int32_t lower = 0, upper = 1;
    for (size_t k = 0; k < curve_knots_.size(); ++k) {
        float y = 0.0f;
        if (k > 0)
            y = float(RLTM_L * std::max(std::log10(double(curve_knots_[k])) - double(o), 0.0) / (RLTM_L - double(o)));
        // Stretches the short remainder above 6.6 to a full bin width: with offset 0 the last
        // knot, at about 6.6227, lands on 6.7 and so on bin 67.
        if (double(y) > 6.6)
            y = float((double(y) - 6.6) * 0.1 / 0.02265980106370069 + 6.6);
        // Positions rise with k, so the bin pair only moves forward and is not reset for each
        // knot. A position of 0.25 ends between bins 2 and 3 with weights of 0.5 each.
        while (upper < HIST_BIN_NUM - 1 && double(upper) * 0.1 < double(y)) {
            lower = upper;
            ++upper;
        }
        float ty = 10.0f * y;
        interp_info_list_.push_back({y, lower, upper, float(upper) - ty, ty - float(lower)});
    }
}

size_t RLTMLogic::vertex_count() const
{
    if (tiles_.empty())
        return 0;
    return size_t(tiles_.back().col + 2) * size_t(tiles_.back().row + 2);
}

int32_t RLTMLogic::set_win_size(int32_t w)
{
    // Built apart from the stored grid, so a window that yields no usable grid leaves size, tiles
    // and registers as they were.
    std::vector<RltmTile> tiles = build_tile_grid(height_, width_, w);
    if (tiles.empty())
        return fp_.hist_win_w_global;
    win_size_ = w;
    fp_.win_size = rp_.win_size = w;
    tiles_ = std::move(tiles);
    fp_.hist_win_w_global = rp_.hist_win_w_global = tiles_.back().col + 2;
    // An empty rectangle leaves the new tiles unmarked and does not store the weights passed here.
    // A region of interest has to be set again after each change of window.
    set_roi({0, 0, 0, 0}, Hist(HIST_BIN_NUM, 1.0f));
    return fp_.hist_win_w_global;
}

void RLTMLogic::set_dither_mode(int32_t m) { fp_.dither_mode = rp_.dither_mode = m; }

uint32_t RLTMLogic::set_dither_scale(float v)
{
    fp_.dither_scale = v;
    rp_.dither_scale = to_reg_f(v, 64.0f, 65535);
    return rp_.dither_scale;
}

void RLTMLogic::set_highlight_suppress(float v)
{
    highlight_weights_.resize(HIST_BIN_NUM);
    // The exponent is v / 3: 0 gives weight 1 everywhere, 3 gives bin 33 a weight of 34 / 68 =
    // 0.5. Larger values push the dark bins down further.
    for (int b = 0; b < HIST_BIN_NUM; ++b)
        highlight_weights_[size_t(b)] = std::pow(float(double(b + 1) / 68.0), v / 3.0f);
}

void RLTMLogic::set_base_gain(float g)
{
    norm_knots_.assign(curve_knots_.size(), 0.0f);
    // A gain above 1 makes the ramp reach 1 early, and the minimum holds it there: with 2 from
    // about half of full scale.
    for (size_t k = 0; k < curve_knots_.size(); ++k)
        norm_knots_[k] = float(std::min(double(g * curve_knots_[k] / kMaxIn), 1.0));
}

std::vector<uint32_t> RLTMLogic::set_log10_offset(float o)
{
    // The table, the bin positions and the stored offset belong together, since calc_vertex_curves
    // uses the offset to undo the mapping; all three are renewed here.
    log10_offset_ = o;
    fp_.log10_lut = calc_log10_lut(lut_knots_, o);
    rp_.log10_lut = conv(fp_.log10_lut, 8192.0f, 65535);
    build_interp_info(o);
    return rp_.log10_lut;
}

std::vector<uint32_t> RLTMLogic::get_pre_gamma_lut()
{
    fp_.pre_gamma_lut = calc_pre_gamma_lut(lut_knots_, 1.0f);
    rp_.pre_gamma_lut = conv(fp_.pre_gamma_lut, 64.0f, 0x3FFFFF);
    return rp_.pre_gamma_lut;
}

std::vector<int32_t> RLTMLogic::get_dither_seed()
{
    // The process-wide generator, left unseeded.
    std::vector<int32_t> seed = {std::rand() % 32767 + 1, std::rand() % 32767 + 1};
    // Both seeds lie between 1 and 32767, so neither is ever 0.
    fp_.dither_seed = rp_.dither_seed = seed;
    return seed;
}

void RLTMLogic::set_curves(std::vector<Curve> curves)
{
    // Both calc_curves and reset_curves store through here, which keeps the float and register
    // curves in step.
    fp_.curve = std::move(curves);
    rp_.curve = conv_curves(fp_.curve);
}

std::vector<std::vector<uint32_t>> RLTMLogic::reset_curves(int32_t count, int32_t output_offset)
{
    // The limit is the vertex count of the largest grid that build_tile_grid allows. A count
    // outside it leaves the stored curves unchanged.
    if (count < 0 || count > (RLTM_MAX_COLS + 1) * (RLTM_MAX_ROWS + 1))
        return rp_.curve;
    float v = float((255.99609375 - double(output_offset)) / 65535.984375);
    set_curves(std::vector<Curve>(size_t(count), Curve(RLTM_CURVE_LEN, v)));
    return rp_.curve;
}

std::vector<std::vector<bool>> RLTMLogic::get_default_hist_flag() const
{
    std::vector<std::vector<bool>> flags(FLAG_NUM, std::vector<bool>(FLAG_NUM, false));
    flags[0][0] = true;
    // The row is the mask from calc_region_flags, the column a weight row: bit r selects column r
    // + 1, and column 0 belongs to mask 0 alone. Mask 5, bits 0 and 2, marks columns 1 and 3.
    for (int c = 1; c < FLAG_NUM; ++c)
        for (int r = 0; r < 4; ++r)
            if (c & (1 << r))
                flags[size_t(c)][size_t(r + 1)] = true;
    return flags;
}

void RLTMLogic::set_roi(const std::vector<int32_t> &roi, const Hist &weight)
{
    if (roi.size() != 4 || weight.size() != size_t(HIST_BIN_NUM))
        return;
    int32_t top = roi[0], bottom = roi[1], left = roi[2], right = roi[3];
    // A rectangle empty in both directions clears the marks but keeps the stored weights. One that
    // is empty in a single direction also marks no tile, yet its weights are stored.
    if (top >= bottom && left >= right) {
        for (auto &t : tiles_)
            t.in_roi = 0;
        return;
    }
    roi_weights_ = weight;
    for (auto &t : tiles_) {
        // The rectangle is given in full resolution and halved to match the tiles. The strict
        // comparison leaves out tiles that merely touch it; rows 200 to 300 become 100 to 150 and
        // overlap a tile at 64 to 128.
        bool rows = std::min(t.last_row, bottom / 2) > std::max(t.first_row, top / 2);
        bool cols = std::min(t.last_col, right / 2) > std::max(t.first_col, left / 2);
        t.in_roi = rows && cols;
    }
}

void RLTMLogic::set_s_curve(const std::vector<float> &s, float strength)
{
    if (s.size() != size_t(RLTM_S_CURVE_LEN))
        return;
    // The binary search relies on s rising; it finds the first point that reaches the strength.
    size_t i = size_t(std::lower_bound(s.begin(), s.end(), strength) - s.begin());
    if (i >= s.size())
        i = s.size() - 1; // no point reaches the strength: the last one
    float p = s[i];
    // A strength below the whole curve moves the break to 0, so points after the first that are
    // above 0 keep their value.
    if (i == 0 && s[0] > strength)
        p = 0.0f;
    std::vector<float> out(s.size());
    for (size_t j = 0; j < s.size(); ++j) {
        // Up to the break p the curve is pressed down to a hundredth, and the rest is stretched to
        // meet it there and still end at 1. With p = 0.5, the inputs 0.5, 0.75 and 1 become 0.005,
        // 0.5025 and 1.
        if (j <= i || s[j] <= p)
            out[j] = s[j] / 100.0f;
        else
            out[j] = p / 100.0f + (s[j] - p) / (1.0f - p) * (1.0f - p / 100.0f);
    }
    s_curve_ = std::move(out);
}

void RLTMLogic::set_histogram_weight(const std::vector<Hist> &weight, const std::vector<std::vector<bool>> &flags)
{
    if (weight.size() != size_t(FLAG_NUM) || flags.size() != size_t(FLAG_NUM))
        return;
    // All rows are checked before class_weights_ is touched, so a refused set leaves the earlier
    // weights whole.
    for (size_t s = 0; s < weight.size(); ++s)
        if (weight[s].size() != size_t(HIST_BIN_NUM) || flags[s].size() != size_t(FLAG_NUM))
            return;
    // Each class gets the product, bin by bin, of the weight rows its flags select; a class
    // without flags stays at 1. With the default flags, class 5 multiplies rows 1 and 3.
    class_weights_.assign(FLAG_NUM, Hist(HIST_BIN_NUM, 1.0f));
    for (size_t c = 0; c < size_t(FLAG_NUM); ++c)
        for (size_t s = 0; s < size_t(FLAG_NUM); ++s)
            if (flags[c][s])
                for (size_t b = 0; b < size_t(HIST_BIN_NUM); ++b)
                    class_weights_[c][b] *= weight[s][b];
}

namespace {

template <typename T> void print_block(const RltmHwParam<T> &p)
{
    auto list = [](const char *name, const std::vector<T> &v) {
        // The choice must be made at compile time, since the printer for one value type does not
        // accept a list of the other.
        if constexpr (std::is_same<T, float>::value)
            print_float_list(name, v);
        else
            print_int_list(name, v);
    };
    auto scalar = [](const char *label, T v) {
        if constexpr (std::is_same<T, float>::value)
            std::printf("%s%f\n", label, double(v));
        else
            std::printf("%s%u\n", label, v);
    };
    std::printf("dither_mode: %d\n", p.dither_mode);
    scalar("dither_scale: ", p.dither_scale);
    scalar("dither_seed_enable: ", p.dither_seed_enable);
    print_int_list("dither_seed", p.dither_seed);
    list("luma_weight", p.luma_weight);
    std::printf("win_size: %d\n", p.win_size);
    scalar("inv_delta: ", p.inv_delta);
    // There are no curves before the first set_curves, so the first one is read only after this
    // test.
    list("curve", p.curve.empty() ? std::vector<T>() : p.curve[0]);
    list("log10_lut", p.log10_lut);
    list("pre_gamma_lut", p.pre_gamma_lut);
    scalar("max gain: ", p.max_gain);
    std::printf("pmask_16bit: %d\n", p.pmask_16bit);
    std::printf("pmask_15bit: %d\n", p.pmask_15bit);
    list("dgain", p.dgain);
    std::printf("hist_win_w_global: %d\n", p.hist_win_w_global);
}

} // namespace

void RLTMLogic::print_param() const { print_block(fp_); }

// Converts the float values afresh and does not read rp_, so it shows what rltm_to_register makes
// of them.
void RLTMLogic::print_reg_param() const { print_block(rltm_to_register(fp_)); }

std::vector<std::vector<uint32_t>> RLTMLogic::run(const RltmRunParam &p, const std::vector<Hist> &hists)
{
    set_dither_mode(p.dither_mode);
    set_dither_scale(p.dither_scale);
    // Has to come before set_roi, because a new grid drops the marks that set_roi puts on the
    // tiles.
    set_win_size(p.win_size);
    fp_.max_gain = p.max_gain;
    rp_.max_gain = to_reg_f(p.max_gain, 4194304.0f, 0x3FFFFFFF);
    get_pre_gamma_lut();
    set_histogram_weight(p.weight, p.flags);
    set_roi(p.roi, p.roi_weight);
    set_highlight_suppress(p.highlight_suppress);
    set_s_curve(p.s_curve, p.dehaze_strength);
    get_dither_seed();
    set_log10_offset(p.log10_offset);
    set_base_gain(p.base_gain);
    // Comes last, since it reads the tiles, weights, S curve and offset set above. Whether the
    // frame was accepted is not reported here; a refused one returns the former curves.
    return calc_curves(hists, p.sw_tm_enable, p.curve);
}

} // namespace kzisp
