/*
 * Turns an HDR ratio into a gain curve over a fixed luma grid and keeps the block's settings
 * twice, as floats and as register integers. The constructor derives the input and output ranges
 * and the grid, which get_curve later uses to scale its gains. The setters write both copies
 * together so that they stay in step. get_param_list and get_float_list pack the current state in
 * a fixed word order; the curve is in neither and comes from get_curve.
 */
#include "logic.h"

#include "../common/common.h"

namespace kzisp {

namespace {
constexpr float kInHigh = 65535.984375f;
}

YDRCLogic::YDRCLogic(float npu_offset_in, float npu_offset_out, float out_low, float pre_max_v)
{
    in_low_ = float((65535.984375 / double(pre_max_v)) * double(npu_offset_in));
    out_low_ = out_low;
    in_high_ = kInHigh;
    out_high_ = pre_max_v - npu_offset_in + out_low;

    param_.luma_weight = {0, 0, 0, 0, 1.0f};
    reg_.luma_weight = {0, 0, 0, 0, 128};
    param_.ratio = kInHigh / (in_high_ - in_low_);
    reg_.ratio = to_reg_f(param_.ratio, 16384.0f, 0x7FFFFF);
    param_.clip_level.assign(4, out_high_);
    reg_.clip_level.assign(4, to_reg_f(out_high_, 256.0f, 65535));
    param_.pmask_16bit = {0xC9A6, 0xA0D7, 0xBA43, 0xBF68};
    param_.pmask_15bit = {0x5131, 0x4F97, 0x790E, 0x7FB9};
    reg_.pmask_16bit.assign(param_.pmask_16bit.begin(), param_.pmask_16bit.end());
    reg_.pmask_15bit.assign(param_.pmask_15bit.begin(), param_.pmask_15bit.end());

    // Sixteen segments of 16 points: 0 to 128 in steps of 8, then one segment per octave up to
    // 4194304 (128 to 256 by 8, 256 to 512 by 16). With the end point this gives 257 knots, scaled
    // below to 0 to 1.
    for (int k = 1; k <= 16; ++k) {
        float start = k == 1 ? 0.0f : 128.0f * float(1u << (k - 2));
        float end = k == 1 ? 128.0f : 128.0f * float(1u << (k - 1));
        for (int j = 0; j < 16; ++j)
            grid_.push_back(start + float(j) * (end - start) / 16.0f);
    }
    grid_.push_back(4194304.0f);
    for (float &g : grid_)
        g *= 1.0f / 4194304.0f;
}

void YDRCLogic::set_mode(int32_t v)
{
    param_.ydrc_mode = v;
    reg_.ydrc_mode = uint32_t(v);
}

void YDRCLogic::set_dither_enable(int32_t v)
{
    param_.dither_enable = v;
    reg_.dither_enable = uint32_t(v);
}

void YDRCLogic::set_dither_scale(float s)
{
    param_.dither_scale = s;
    reg_.dither_scale = to_reg_f(s, 32768.0f, 65535);
}

std::vector<uint32_t> YDRCLogic::get_curve(float ratio)
{
    auto xy = calc_drc_curve(ratio, true);
    if (xy.first.empty())
        return reg_.curve;
    std::vector<float> c(1, 0.0f);
    for (size_t i = 1; i < grid_.size(); ++i) {
        float g = get_drc_value(xy.first, xy.second, grid_[i]) / grid_[i];
        c.push_back((out_high_ - out_low_) * g / (in_high_ - in_low_));
    }
    // grid_[0] is 0, so no quotient can be formed there; the first knot takes its neighbour's
    // gain.
    c[0] = c[1];
    reg_.curve.clear();
    for (float v : c)
        reg_.curve.push_back(to_reg_f(v, 4194304.0f, 0x3FFFFFFF));
    param_.curve = std::move(c);
    return reg_.curve;
}

std::vector<uint32_t> YDRCLogic::get_param_list()
{
    param_list_ = {reg_.ydrc_mode, to_reg_f(in_low_, 64.0f, 0x3FFFFF), to_reg_f(out_low_, 256.0f, 65535),
                   reg_.dither_enable};
    param_list_.insert(param_list_.end(), reg_.clip_level.begin(), reg_.clip_level.end());
    param_list_.insert(param_list_.end(), reg_.pmask_16bit.begin(), reg_.pmask_16bit.end());
    param_list_.insert(param_list_.end(), reg_.pmask_15bit.begin(), reg_.pmask_15bit.end());
    return param_list_;
}

std::vector<uint32_t> YDRCLogic::get_float_list()
{
    float_list_ = {float_bits(param_.ratio), float_bits(param_.dither_scale)};
    for (float w : param_.luma_weight)
        float_list_.push_back(float_bits(w));
    return float_list_;
}

} // namespace kzisp
