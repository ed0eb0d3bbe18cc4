// The threshold on a convolution unit: an identity kernel on eight lanes
// passes each element through, and the unit's lookup curve, built from the
// thresholds, maps it to its range's value or keeps it.
#pragma once

#include <cstdint>

#include "base_runner.h"

namespace npu_cv {

// The piecewise-linear curve of a threshold rule over unsigned 16-bit
// values (thresholds and values already in the caller's types).
struct thresh_curve_t {
    uint16_t start[16];
    uint32_t step[16];
    uint16_t curve[257];
};
thresh_curve_t make_thresh_curve(int32_t low, int32_t high, int32_t min_value, int32_t mid_value, int32_t max_value,
                                 bool keep_low, bool keep_mid, bool keep_high, bool src_signed, bool dst_signed);

class ThreshRunner : public BaseRunner {
public:
    explicit ThreshRunner(npu_mode_t mode) : BaseRunner(mode) {}
    ~ThreshRunner() override = default;
    void insert_cmd(const tensor_info_t &src, const tensor_info_t &kernel, const tensor_info_t &dst, int32_t low,
                    int32_t high, int32_t min_value, int32_t mid_value, int32_t max_value, bool keep_low, bool keep_mid,
                    bool keep_high, bool src_signed, bool dst_signed);
    int run_npu_cv_task(bool dump) override { return generate_mcode(dump); }
};

} // namespace npu_cv

// The threshold parameters against the matrix types: 0, or 0x80061181
// after the first failing check's line.
int _thresh_param_check(KZ_NPU_CV_ThreshParams params, KZ_NPU_CV_DataType src_type, KZ_NPU_CV_DataType dst_type);
