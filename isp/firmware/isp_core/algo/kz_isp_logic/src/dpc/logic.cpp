/*
 * Keeps the defect pixel parameters in two forms side by side, float working values and saturated
 * fixed-point register values. Each setter replaces its own fields in the float set, converts
 * those fields and returns a copy of the complete register set, so the result of the last call
 * includes what earlier calls stored. The setters touch separate fields and can run in any order;
 * update_all chains the three of them. dpc_to_register converts a whole float set at once, and one
 * print template serves both forms.
 */
#include "logic.h"

#include <cmath>
#include <cstdio>

#include "../common/common.h"

namespace kzisp {

namespace {

// Keeps length and order. With scale 64 a value of 1.5 becomes 96, and the limit 16383 holds
// anything from about 255.98 upwards.
std::vector<uint32_t> conv(const std::vector<float> &v, float scale, uint32_t max)
{
    std::vector<uint32_t> out;
    for (float x : v)
        out.push_back(to_reg_f(x, scale, max));
    return out;
}

// wb_gain and tuned_param: entries 0 and 1 in 1/16, entries 2 and 3 in 1/128.
std::vector<uint32_t> conv_gain4(const std::vector<float> &v)
{
    std::vector<uint32_t> out;
    // The position decides the step: the first pair reaches 255 / 16 = 15.9375, the second 255 /
    // 128, just under 2. The gains {2, 1.5} with reciprocals {0.5, 0.667} become {32, 24, 64, 85}.
    for (size_t i = 0; i < v.size(); ++i)
        out.push_back(to_reg_f(v[i], i < 2 ? 16.0f : 128.0f, 255));
    return out;
}

std::vector<std::vector<uint32_t>> conv_lut(const std::vector<std::vector<float>> &rows)
{
    std::vector<std::vector<uint32_t>> out;
    for (const auto &r : rows)
        out.push_back(conv(r, 64.0f, 16383));
    return out;
}

} // namespace

// Uses the same scales and limits as the constructor and the setters of DPCLogic, so a changed
// scale must be changed in both places. Enables and rectangles are integers already and are copied
// unscaled.
DpcRegParam dpc_to_register(const DpcFloatParam &f)
{
    DpcRegParam r;
    r.offset = conv(f.offset, 64.0f, 16383);
    r.region_enable = f.region_enable;
    r.region_roi = f.region_roi;
    r.noise_lut = conv_lut(f.noise_lut);
    r.tuned_param = conv_gain4(f.tuned_param);
    r.quick_det_enable = f.quick_det_enable;
    r.quick_det_th = conv(f.quick_det_th, 64.0f, 16383);
    r.calc_limit_bypass = f.calc_limit_bypass;
    r.wb_gain = conv_gain4(f.wb_gain);
    r.margin_u = conv(f.margin_u, 64.0f, 16383);
    r.margin_l = conv(f.margin_l, 64.0f, 16383);
    r.color_limit_ratio = conv(f.color_limit_ratio, 128.0f, 255);
    return r;
}

DPCLogic::DPCLogic(uint32_t rows, uint32_t cols, const std::vector<float> &offset)
{
    flt_.offset = offset;
    // Region 0 alone is switched on and spans the full rows and cols; the other two keep zero
    // rectangles so that both lists have three entries.
    flt_.region_enable = {1, 0, 0};
    flt_.region_roi = {{0, 0, rows, cols}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    reg_.offset = conv(offset, 64.0f, 16383);
    reg_.region_enable = flt_.region_enable;
    reg_.region_roi = flt_.region_roi;
}

DpcRegParam DPCLogic::set_wb_gain(float r_gain, float b_gain)
{
    // Reciprocals are stored beside the gains because the second pair of registers holds them. A
    // gain of 0 gives an infinite reciprocal, which the conversion holds at 255.
    flt_.wb_gain = {r_gain, b_gain, 1.0f / r_gain, 1.0f / b_gain};
    reg_.wb_gain = conv_gain4(flt_.wb_gain);
    return reg_;
}

DpcRegParam DPCLogic::set_strength(float s)
{
    // A strength of 100 gives margins 4.0 and 2.0 (registers 256 and 128) and a ratio of 0.11
    // (register 14). A strength of exactly 50 already takes the bypass branch.
    if (s > 50.0f) {
        flt_.margin_u.assign(3, 2.0f * (s / 50.0f));
        flt_.margin_l.assign(3, 2.0f * (s / 100.0f));
        flt_.color_limit_ratio.assign(3, float(1.0 / double(s) + 0.1));
        flt_.calc_limit_bypass = 0;
    } else {
        // With the limits bypassed, margins from an earlier, higher strength stay as they were;
        // lists that are still too short are filled with zeros to three entries, so the registers
        // get full lists.
        flt_.calc_limit_bypass = 1;
        for (auto *l : {&flt_.margin_u, &flt_.margin_l, &flt_.color_limit_ratio})
            if (l->size() < 3)
                l->resize(3, 0.0f);
    }
    // These values do not depend on the strength and fall exactly on the register steps: 19, 128,
    // 102 and 32.
    flt_.tuned_param = {1.1875f, 8.0f, 0.796875f, 0.25f};
    reg_.margin_u = conv(flt_.margin_u, 64.0f, 16383);
    reg_.margin_l = conv(flt_.margin_l, 64.0f, 16383);
    reg_.color_limit_ratio = conv(flt_.color_limit_ratio, 128.0f, 255);
    reg_.calc_limit_bypass = flt_.calc_limit_bypass;
    reg_.tuned_param = conv_gain4(flt_.tuned_param);
    return reg_;
}

DpcRegParam DPCLogic::calc_noise_lut(const std::vector<std::vector<float>> &shot_noise,
                                     const std::vector<std::vector<float>> &read_noise, uint32_t quick_det_enable,
                                     const std::vector<float> &quick_det_th, float g, bool *ok)
{
    size_t n = shot_noise.size();
    // The shape is checked before anything is written, which is what keeps a refused model from
    // changing either set. The loop ends at the first entry that is too short; coefficients beyond
    // those read below are ignored.
    bool fits = n > 0 && read_noise.size() == n;
    for (size_t i = 0; fits && i < n; ++i)
        fits = shot_noise[i].size() >= 2 && read_noise[i].size() >= 3;
    if (ok)
        *ok = fits;
    if (!fits)
        return reg_;
    // Sums over the entries, divided by n further down. The shot term is linear in the gain, the
    // read term quadratic: with g = 4, a pair {2, 1} adds 1 + 4 * 2 = 9 and a triple {2, 1, 3}
    // adds 4 + 32 + 3 = 39.
    float s = 0.0f, r = 0.0f;
    for (size_t i = 0; i < n; ++i)
        s = s + (shot_noise[i][1] + g * shot_noise[i][0]);
    for (size_t i = 0; i < n; ++i)
        r = r + (g * read_noise[i][1] + g * read_noise[i][0] * g + read_noise[i][2]);
    r = r / float(n);
    s = s / float(n);
    flt_.quick_det_enable = quick_det_enable;
    // A threshold list from the caller is taken as it is, whatever its length. Otherwise three
    // equal thresholds of three standard deviations at zero signal are used: r = 30 gives 16.43,
    // cut to 16, register 1024.
    if (!quick_det_th.empty()) {
        flt_.quick_det_th = quick_det_th;
    } else {
        float t = 3.0f * std::sqrt(r);
        // A negative variance has no threshold: 0.
        flt_.quick_det_th.assign(3, t >= 0.0f ? std::trunc(t) : 0.0f);
    }
    std::vector<float> row(9);
    // Standard deviation at the signal levels 1, 2, 4 up to 256, from the variance r + level * s.
    // With r = 4 and s = 1 the row runs from 2.236 (register 143) to 16.12 (register 1032). All
    // three table rows get this same row.
    for (int k = 0; k < 9; ++k)
        row[size_t(k)] = std::sqrt(r + float(1 << k) * s);
    flt_.noise_lut.assign(3, row);
    reg_.noise_lut = conv_lut(flt_.noise_lut);
    reg_.quick_det_enable = flt_.quick_det_enable;
    reg_.quick_det_th = conv(flt_.quick_det_th, 64.0f, 16383);
    return reg_;
}

DpcRegParam DPCLogic::update_all(const DpcParamSet &set, float total_gain, float r_gain, float b_gain)
{
    // A refused noise model leaves the former table in place while gains and strength still take
    // effect. The return value of set_strength is enough, as it carries the fields of all three
    // steps.
    calc_noise_lut(set.shot_noise, set.read_noise, set.quick_det_enable, set.quick_det_th, total_gain);
    set_wb_gain(r_gain, b_gain);
    return set_strength(set.strength);
}

namespace {

// Declared without a body: the two specialisations below are the supported value types, and they
// pick the float or the integer printer.
template <typename T> void print_list(const char *label, const std::vector<T> &v);
template <> void print_list(const char *label, const std::vector<float> &v) { print_float_list(label, v); }
template <> void print_list(const char *label, const std::vector<uint32_t> &v) { print_int_list(label, v); }

template <typename T> void print_set(const DpcParam<T> &p)
{
    // A named empty list makes both sides of the conditional below the same kind of operand, so
    // the noise row is passed by reference and not copied.
    static const std::vector<T> none;
    print_list("offset: ", p.offset);
    print_int_list("region_enable: ", p.region_enable);
    print_int_list("region_roi[0]: ", p.region_roi.empty() ? std::vector<uint32_t>() : p.region_roi[0]);
    // The table is empty until calc_noise_lut has accepted a model, so the first row may be read
    // only after this test.
    print_list("noise_lut[0]: ", p.noise_lut.empty() ? none : p.noise_lut[0]);
    print_list("tuned_param: ", p.tuned_param);
    std::printf("quick_det_enable: %u\n", p.quick_det_enable);
    print_list("quick_det_th: ", p.quick_det_th);
    std::printf("calc_limit_bypass: %u\n", p.calc_limit_bypass);
    print_list("wb_gain: ", p.wb_gain);
    print_list("margin_u: ", p.margin_u);
    print_list("margin_l: ", p.margin_l);
    print_list("color_limit_ratio: ", p.color_limit_ratio);
}

} // namespace

void DPCLogic::print_param() const { print_set(flt_); }

void print_dpc_register_param(const DpcFloatParam &f) { print_set(dpc_to_register(f)); }

} // namespace kzisp
