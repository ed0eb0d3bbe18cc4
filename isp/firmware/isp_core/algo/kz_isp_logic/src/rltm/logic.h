// Local tone mapping logic: the fixed geometry of the tone curves, the tile
// grid of the histogram windows, the per-frame weights and settings, and the
// curves of the last frame in float and register form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kzisp {

constexpr int HIST_BIN_NUM = 68;
constexpr int FLAG_NUM = 16;
constexpr int RLTM_CURVE_LEN = 513;
constexpr int RLTM_LUT_LEN = 257;
constexpr int RLTM_S_CURVE_LEN = 1025;
constexpr int RLTM_MAX_COLS = 16;
constexpr int RLTM_MAX_ROWS = 12;
// log10 of the largest 22-bit input.
constexpr double RLTM_L = 6.622659904607587;

using Hist = std::vector<float>;
using Curve = std::vector<float>;

struct RltmInterpInfo {
    float y;
    int32_t lower_bin;
    int32_t upper_bin;
    float lower_weight;
    float upper_weight;
};

struct RltmTile {
    int32_t first_row, last_row, first_col, last_col; // half resolution, last exclusive
    int32_t row, col;
    int32_t tl, tr, bl, br; // corner vertices
    uint8_t in_roi;
};

template <typename T> struct RltmHwParam {
    int32_t dither_mode = 0;
    T dither_scale = 0;
    T dither_seed_enable = 0;
    std::vector<int32_t> dither_seed = {0, 0};
    std::vector<T> luma_weight;
    int32_t win_size = 256;
    T inv_delta = 0;
    std::vector<std::vector<T>> curve;
    std::vector<T> log10_lut;
    std::vector<T> pre_gamma_lut;
    T max_gain = 0;
    int32_t pmask_16bit = 32991;
    int32_t pmask_15bit = 20953;
    std::vector<T> dgain;
    int32_t hist_win_w_global = 0;
};

// The per-frame tuning values of the curve computation.
struct RltmCurveParam {
    std::vector<float> low, high, threshold; // 4 each
    float pre_gamma = 1, post_gamma = 1, local_factor = 0, k_max = 1, output_offset = 0;
    float sw_tm_gain = 1, extra_gain = 1, strength = 0, dr_upper = 1, dr_lower = 0, contrast_strength = 1;
};

// A whole parameter set for `run`.
struct RltmRunParam {
    int32_t dither_mode = 0;
    float dither_scale = 0;
    int32_t win_size = 256;
    float max_gain = 0;
    std::vector<Hist> weight;               // FLAG_NUM x HIST_BIN_NUM
    std::vector<std::vector<bool>> flags;   // FLAG_NUM x FLAG_NUM
    std::vector<int32_t> roi;               // top, bottom, left, right
    Hist roi_weight;                        // HIST_BIN_NUM
    float highlight_suppress = 0;
    std::vector<float> s_curve;             // 1025
    float dehaze_strength = 0;
    float log10_offset = 0;
    float base_gain = 1;
    uint8_t sw_tm_enable = 0;
    RltmCurveParam curve;
};

void hist_add(Hist &h0, const Hist &h1);
Hist hist_mean(const std::vector<Hist> &hists);
void hist_pow(Hist &h, float e);
uint32_t calc_region_flags(const Hist &h, const std::vector<float> &low, const std::vector<float> &high,
                           const std::vector<float> &threshold);
std::vector<Curve> make_flat_curves(const std::vector<RltmTile> &tiles, float gain, float output_offset);
float get_s_curve_value(const std::vector<float> &s_curve, float m);
// Tiles of a picture for a window (full-resolution pixels); empty when the
// window is below 2 or the grid would exceed 16 x 12 windows.
std::vector<RltmTile> build_tile_grid(int32_t height, int32_t width, int32_t win_size);

class RLTMLogic {
public:
    RLTMLogic(int32_t height, int32_t width, float input_offset, float output_offset, float input_max);

    int32_t set_win_size(int32_t w);
    void set_dither_mode(int32_t m);
    uint32_t set_dither_scale(float v);
    void set_smooth_alpha(float a) { smooth_alpha_ = a; }
    void set_reset_flag(uint8_t f) { reset_flag_ = f; }
    void set_stop_update_flag(uint8_t f) { stop_update_flag_ = f; }
    void set_highlight_suppress(float v);
    void set_base_gain(float g);
    std::vector<uint32_t> set_log10_offset(float o);
    std::vector<uint32_t> get_pre_gamma_lut();
    std::vector<int32_t> get_dither_seed();
    std::vector<std::vector<uint32_t>> reset_curves(int32_t count, int32_t output_offset);
    std::vector<std::vector<bool>> get_default_hist_flag() const;
    void set_roi(const std::vector<int32_t> &roi_top_bottom_left_right, const Hist &roi_histogram_weight);
    void set_s_curve(const std::vector<float> &s_curve, float strength);
    void set_histogram_weight(const std::vector<Hist> &weight, const std::vector<std::vector<bool>> &flags);
    void print_param() const;
    void print_reg_param() const;

    // The register curves of the frame. `ok` is cleared when the histograms
    // do not match the tiles or the S-curve is not set: the previous
    // register curves are handed back.
    std::vector<std::vector<uint32_t>> calc_curves(const std::vector<Hist> &hists, uint8_t sw_tm_enable,
                                                   const RltmCurveParam &p, bool *ok = nullptr);
    std::vector<Curve> calc_vertex_curves(const std::vector<Hist> &hists, const RltmCurveParam &p);
    std::vector<std::vector<uint32_t>> run(const RltmRunParam &p, const std::vector<Hist> &hists);

    // Read access for the handle functions and tests.
    const std::vector<RltmInterpInfo> &interp_info_list() const { return interp_info_list_; }
    const std::vector<RltmTile> &tiles() const { return tiles_; }
    const std::vector<float> &curve_knots() const { return curve_knots_; }
    const std::vector<float> &norm_knots() const { return norm_knots_; }
    const std::vector<float> &lut_knots() const { return lut_knots_; }
    const std::vector<Hist> &class_weights() const { return class_weights_; }
    const Hist &roi_weights() const { return roi_weights_; }
    const Hist &highlight_weights() const { return highlight_weights_; }
    const std::vector<float> &coeff() const { return coeff_; }
    const std::vector<float> &s_curve() const { return s_curve_; }
    const std::vector<uint32_t> &vertex_classes() const { return vertex_classes_; }
    float smooth_alpha() const { return smooth_alpha_; }
    uint8_t reset_flag() const { return reset_flag_; }
    uint8_t stop_update_flag() const { return stop_update_flag_; }
    const RltmHwParam<float> &float_param() const { return fp_; }
    const RltmHwParam<uint32_t> &reg_param() const { return rp_; }
    size_t vertex_count() const;

private:
    void build_interp_info(float o);
    void set_curves(std::vector<Curve> curves);

    int32_t height_, width_;
    int32_t win_size_ = 256;
    float input_offset_, output_offset_;
    std::vector<RltmInterpInfo> interp_info_list_;
    std::vector<RltmTile> tiles_;
    std::vector<float> curve_knots_;
    std::vector<float> norm_knots_;
    std::vector<float> lut_knots_;
    std::vector<Hist> class_weights_;
    Hist roi_weights_;
    Hist highlight_weights_;
    std::vector<float> coeff_;
    std::vector<float> s_curve_;
    std::vector<uint32_t> vertex_classes_;
    float smooth_alpha_ = 0.015625f;
    uint8_t reset_flag_ = 1;
    uint8_t stop_update_flag_ = 0;
    float log10_offset_ = 0;
    RltmHwParam<float> fp_;
    RltmHwParam<uint32_t> rp_;
};

RltmHwParam<uint32_t> rltm_to_register(const RltmHwParam<float> &f);

} // namespace kzisp
