/*
 * Turns a compression ratio into 513 gains and holds the block's scalar settings as float and
 * register values. The constructor fixes the input scale, clip level, luma weights and sample
 * grid; calc_curve then reads an inverted tone curve at the grid points and stores the gains in
 * both forms. get_register_params collects the scalars without the curve, which callers take from
 * calc_curve or reg_params.
 */
#include "logic.h"

#include <cstdio>

#include "../common/common.h"

namespace kzisp {

namespace {

uint32_t curve_reg(float g) { return to_reg_f(g, 16384.0f, 2147483647u); }

} // namespace

IDRCLogic::IDRCLogic(float offset_in, float offset_out, float max_in, float clip_in)
    : offset_in_(offset_in), offset_out_(offset_out), max_in_(max_in), clip_in_(clip_in)
{
    float_params_.luma_weight = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    reg_params_.luma_weight = {0, 0, 0, 0, 128};
    // max_in has to exceed offset_in: a negative scale would be stored as 0. The register has 16
    // fractional bits and ends just below 4.
    float_params_.ratio = 255.99609375f / (max_in - offset_in);
    reg_params_.ratio = to_reg_f(float_params_.ratio, 65536.0f, 262143);
    float_params_.clip_level = clip_in;
    reg_params_.clip_level = to_reg_f(clip_in, 64.0f, 4194303);

    sample_points_.reserve(kPoints);
    // Octave 0 covers 0 to 2, octave o covers 2^o to 2^(o + 1), each in 32 equal steps: octave 3
    // gives 8, 8.25 up to 15.75. With the closing 65536 that makes 16 * 32 + 1 = 513 points, then
    // scaled to 0 to 1.
    for (int o = 0; o < 16; ++o) {
        float s = o == 0 ? 0.0f : float(1u << o);
        float e = float(1u << (o + 1));
        for (int j = 0; j < 32; ++j)
            sample_points_.push_back(s + float(j) * ((e - s) * 0.03125f));
    }
    sample_points_.push_back(65536.0f);
    for (float &p : sample_points_)
        p *= 1.52587890625e-05f;
}

void IDRCLogic::set_mode(int32_t mode)
{
    float_params_.ydrc_mode = mode;
    reg_params_.idrc_mode = uint32_t(mode);
}

float IDRCLogic::get_drc_value(const std::vector<float> &x, const std::vector<float> &y, float val) const
{
    return kzisp::get_drc_value(x, y, val);
}

std::vector<uint32_t> IDRCLogic::calc_curve(float ratio)
{
    auto curve = calc_drc_curve(ratio, true);
    if (curve.first.empty() || sample_points_.size() < 2)
        return reg_params_.curve;
    // The curve inverted: its outputs are the lookup's inputs.
    const std::vector<float> &x = curve.second;
    const std::vector<float> &y = curve.first;
    std::vector<float> gains(1, 0.0f);
    // Point 0 is zero and cannot be a divisor, so the loop starts at 1 and the first gain is
    // copied from its neighbour afterwards. v / val is the gain on normalised values; the other
    // factors bring in the output and input ranges.
    for (size_t i = 1; i < sample_points_.size(); ++i) {
        float val = sample_points_[i];
        float v = get_drc_value(x, y, val);
        gains.push_back(((clip_in_ - offset_out_) * (v / val)) / (max_in_ - offset_in_));
    }
    gains[0] = gains[1];
    reg_params_.curve.clear();
    for (float g : gains)
        reg_params_.curve.push_back(curve_reg(g));
    // Moved only after the register loop has read the gains.
    float_params_.curve = std::move(gains);
    return reg_params_.curve;
}

std::vector<uint32_t> IDRCLogic::get_register_params()
{
    // The offsets have no field in reg_params_ and are encoded on each call, the input offset in
    // steps of 1/256 and the output offset in steps of 1/64.
    reg_list_ = {reg_params_.idrc_mode, to_reg_f(offset_in_, 256.0f, 65535), to_reg_f(offset_out_, 64.0f, 4194303),
                 reg_params_.ratio, reg_params_.clip_level};
    reg_list_.insert(reg_list_.end(), reg_params_.luma_weight.begin(), reg_params_.luma_weight.end());
    return reg_list_;
}

void IDRCLogic::print_params() const
{
    std::printf("ydrc_mode: %d\n", float_params_.ydrc_mode);
    print_float_list("luma_weight", float_params_.luma_weight);
    print_float_list("curve", float_params_.curve);
    std::printf("ratio: %g\n", double(float_params_.ratio));
    std::printf("clip_level: %g\n", double(float_params_.clip_level));
    std::printf("idrc_mode: %u\n", reg_params_.idrc_mode);
    print_int_list("luma_weight", reg_params_.luma_weight);
    print_int_list("curve", reg_params_.curve);
    std::printf("ratio: %u\n", reg_params_.ratio);
    std::printf("clip_level: %u\n", reg_params_.clip_level);
}

} // namespace kzisp
