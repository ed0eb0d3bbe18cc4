// Handle functions of the defect pixel correction logic.
#include <cstdio>

#include "kz_isp_logic.h"
#include "dpc/logic.h"

using kzisp::DPCLogic;

extern "C" {

// Wraps a DPCLogic object in plain C functions, with its address as the opaque handle that
// bpc_destroy later frees. Each setting call passes its values to the object, receives a set of
// register values back and copies them into the caller's array or struct. A missing handle or
// output is reported and leaves the output untouched.
void *bpc_create(uint32_t rows, uint32_t cols, float offset0, float offset1)
{
    return new DPCLogic(rows, cols, {offset0, offset1});
}

int bpc_destroy(void *handle)
{
    // A null handle is accepted: deleting it does nothing.
    delete static_cast<DPCLogic *>(handle);
    return 0;
}

void bpc_print_param(void *handle)
{
    if (!handle) {
        std::printf("bpc handle is NULL\n");
        return;
    }
    static_cast<DPCLogic *>(handle)->print_param();
}

void bpc_set_wb_gain(void *handle, uint32_t *wb_gain_arr, float r_gain, float b_gain)
{
    if (!handle || !wb_gain_arr) {
        std::printf("bpc handle is NULL or wb_gain_arr is NULL\n");
        return;
    }
    auto reg = static_cast<DPCLogic *>(handle)->set_wb_gain(r_gain, b_gain);
    // Four words are written, so the caller's array must hold at least four.
    for (size_t i = 0; i < 4; ++i)
        wb_gain_arr[i] = reg.wb_gain[i];
}

void bpc_set_strength(void *handle, DpcStrengthOutput *dpc_strength, float strength)
{
    if (!handle || !dpc_strength) {
        std::printf("bpc handle is NULL or dpc_strength is NULL\n");
        return;
    }
    auto reg = static_cast<DPCLogic *>(handle)->set_strength(strength);
    dpc_strength->calc_limit_bypass = int32_t(reg.calc_limit_bypass);
    for (size_t i = 0; i < 3; ++i) {
        dpc_strength->margin_u[i] = reg.margin_u[i];
        dpc_strength->margin_l[i] = reg.margin_l[i];
        dpc_strength->color_limit_ratio[i] = reg.color_limit_ratio[i];
    }
    for (size_t i = 0; i < 4; ++i)
        dpc_strength->tuned_param[i] = reg.tuned_param[i];
}

void bpc_calc_noise_lut(void *handle, const DpcNoiseInput *input, DpcNoiseOutput *param_dpc, float total_gain)
{
    // A missing input is refused with the same printed line as a missing handle or output.
    if (!handle || !param_dpc || !input) {
        std::printf("bpc handle is NULL or param_dpc is NULL\n");
        return;
    }
    std::vector<std::vector<float>> shot, read;
    // The four rows of fixed arrays become vectors, two coefficients per row for shot noise and
    // three for read noise.
    for (int i = 0; i < 4; ++i) {
        shot.push_back({input->shot_noise[i][0], input->shot_noise[i][1]});
        read.push_back({input->read_noise[i][0], input->read_noise[i][1], input->read_noise[i][2]});
    }
    // The three thresholds are passed on even when quick detection is switched off; the enable
    // value goes along separately.
    std::vector<float> th(input->quick_det_th, input->quick_det_th + 3);
    auto reg = static_cast<DPCLogic *>(handle)->calc_noise_lut(shot, read, input->quick_det_enable, th, total_gain);
    param_dpc->quick_det_enable = reg.quick_det_enable;
    // Four noise rows go in, but three tables of nine words come out, one beside each threshold.
    for (size_t i = 0; i < 3; ++i) {
        param_dpc->quick_det_th[i] = reg.quick_det_th[i];
        for (size_t k = 0; k < 9; ++k)
            param_dpc->noise_lut[i][k] = reg.noise_lut[i][k];
    }
}

} // extern "C"
