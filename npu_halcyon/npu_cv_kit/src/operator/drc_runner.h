// Lookup curves: sampling a function into a 257-point curve, and the runner
// that applies a curve to a matrix tile by tile on the DMA unit.
#pragma once

#include "base_runner.h"

namespace npu_cv {

typedef float (*DrcCallBackFun)(float);

// The curve of f over [x_min, x_max], normalised to 0..65535 between
// f(x_min) and f(x_max); a function equal at both ends is an internal error.
npu_drc_param_t generate_drc_params(float x_min, float x_max, DrcCallBackFun f, float in_scale, float in_offset,
                                    float out_scale, float out_offset, int stats, bool input_sign, bool output_sign,
                                    int idrc_exp_offset);

class DrcRunner : public BaseRunner {
public:
    explicit DrcRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~DrcRunner() override = default;
    // dst = the curve of every element of src (FLOAT32 DDR tensors).
    void insert_cmd(npu_drc_param_t &p, tensor_info_t src, tensor_info_t dst);
    // One reduction (p.stats) of the curve per block of src into dst;
    // returns the block count.
    int32_t insert_cmd_stats(npu_drc_param_t &p, tensor_info_t src, tensor_info_t dst);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

} // namespace npu_cv
