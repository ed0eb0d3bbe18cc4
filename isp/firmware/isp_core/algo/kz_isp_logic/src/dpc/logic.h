// Defect pixel correction tuning logic: the block's parameters as float
// working values and as register values, the white-balance gains, the
// strength-driven margins and the noise model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kzisp {

template <typename T> struct DpcParam {
    std::vector<T> offset;
    std::vector<uint32_t> region_enable;
    std::vector<std::vector<uint32_t>> region_roi;
    std::vector<std::vector<T>> noise_lut;
    std::vector<T> tuned_param;
    uint32_t quick_det_enable = 0;
    std::vector<T> quick_det_th;
    uint32_t calc_limit_bypass = 0;
    std::vector<T> wb_gain;
    std::vector<T> margin_u;
    std::vector<T> margin_l;
    std::vector<T> color_limit_ratio;
};
using DpcFloatParam = DpcParam<float>;
using DpcRegParam = DpcParam<uint32_t>;

struct DpcParamSet {
    uint32_t quick_det_enable = 0;
    std::vector<float> quick_det_th;
    float strength = 0;
    std::vector<std::vector<float>> shot_noise; // {A, B}
    std::vector<std::vector<float>> read_noise; // {A, B, C}
};

// The whole float set in register form.
DpcRegParam dpc_to_register(const DpcFloatParam &f);
// Converts a float set into register form and prints it with the labels of
// DPCLogic::print_param.
void print_dpc_register_param(const DpcFloatParam &f);

class DPCLogic {
public:
    DPCLogic(uint32_t rows, uint32_t cols, const std::vector<float> &offset);

    DpcRegParam set_wb_gain(float r_gain, float b_gain);
    DpcRegParam set_strength(float strength);
    // A model without coefficient pairs, or with unequal pair and triple
    // counts, is refused: nothing changes (`ok` cleared when given).
    DpcRegParam calc_noise_lut(const std::vector<std::vector<float>> &shot_noise,
                               const std::vector<std::vector<float>> &read_noise, uint32_t quick_det_enable,
                               const std::vector<float> &quick_det_th, float total_gain, bool *ok = nullptr);
    DpcRegParam update_all(const DpcParamSet &set, float total_gain, float r_gain, float b_gain);
    DpcRegParam get_param() const { return reg_; }
    const DpcFloatParam &float_param() const { return flt_; }
    void print_param() const;

private:
    DpcFloatParam flt_;
    DpcRegParam reg_;
};

} // namespace kzisp
