// Luma dynamic range compression logic: the gain curve of an HDR ratio over
// a logarithmic grid of normalised luma, and the block's register values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kzisp {

template <typename F, typename I> struct YdrcParam {
    I ydrc_mode = 0;
    std::vector<F> luma_weight;
    std::vector<F> curve;
    I dither_enable = 0;
    F dither_scale = 0;
    std::vector<I> pmask_16bit;
    std::vector<I> pmask_15bit;
    F ratio = 0;
    std::vector<F> clip_level;
};

class YDRCLogic {
public:
    // The offsets must be equal (offsets_fit); pre_max_v is the sensor's
    // largest value on the 8.8 scale.
    YDRCLogic(float npu_offset_in, float npu_offset_out, float out_low, float pre_max_v);
    static bool offsets_fit(float npu_offset_in, float npu_offset_out) { return npu_offset_in == npu_offset_out; }

    void set_mode(int32_t v);
    void set_dither_enable(int32_t v);
    void set_dither_scale(float s);
    // A refused ratio (outside 1 to 256) keeps the previous curve.
    std::vector<uint32_t> get_curve(float ratio);
    std::vector<uint32_t> get_param_list();
    std::vector<uint32_t> get_float_list();

    float in_low() const { return in_low_; }
    float out_low() const { return out_low_; }
    float in_high() const { return in_high_; }
    float out_high() const { return out_high_; }
    const std::vector<float> &grid() const { return grid_; }
    const YdrcParam<float, int32_t> &param() const { return param_; }
    const YdrcParam<uint32_t, uint32_t> &reg() const { return reg_; }

private:
    float in_low_, out_low_, in_high_, out_high_;
    std::vector<float> grid_;
    std::vector<uint32_t> param_list_;
    std::vector<uint32_t> float_list_;
    YdrcParam<float, int32_t> param_;
    YdrcParam<uint32_t, uint32_t> reg_;
};

} // namespace kzisp
