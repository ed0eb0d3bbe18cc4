// Black level logic: the auto-mode tables of the black level block
// interpolated bilinearly over gain and exposure time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kzisp {

struct AeParam {
    float exp_time; // microseconds
    float again;    // plain factor, 1.0 = unity
};

struct TuningParamBlc {
    std::vector<float> sbl_again_list;
    std::vector<float> sbl_exp_time_list;
    std::vector<float> ds_again_list;
    std::vector<float> ds_exp_time_list;
    std::vector<float> fpn_again_list;
    std::vector<std::vector<std::vector<float>>> again_exptime_sbl;            // [gain][exp][4]
    std::vector<std::vector<float>> again_fpn_clip_range;                       // [gain][2]
    std::vector<float> again_fpn_iir_rate;                                      // [gain]
    std::vector<std::vector<std::vector<std::vector<float>>>> again_exptime_mesh_table; // [gain][exp][row][col]

    // Each replaces its group; false (nothing changed) when the sizes or the
    // IIR rates do not fit.
    bool set_sbl_init_para(const std::vector<float> &again, const std::vector<float> &exp_time,
                           const std::vector<std::vector<std::vector<float>>> &sbl);
    bool set_ds_init_para(const std::vector<float> &again, const std::vector<float> &exp_time,
                          const std::vector<std::vector<std::vector<std::vector<float>>>> &mesh);
    bool set_fpn_init_para(const std::vector<float> &again, const std::vector<std::vector<float>> &clip_range,
                           const std::vector<float> &iir_rate);
};

template <typename T> struct BlcParams {
    std::vector<T> sbl;
    std::vector<std::vector<T>> mesh;
    std::vector<T> fpn_clip_range;
    T fpn_iir_rate = 0;
};
using BlcSrcParams = BlcParams<float>;
using BlcUnsignedParams = BlcParams<uint32_t>;

struct BlcLogicResult {
    std::vector<uint32_t> sbl;
    std::vector<std::vector<uint32_t>> mesh;
    std::vector<uint32_t> fpn_clip_range;
    uint32_t fpn_iir_rate = 0;
};

// Register encodings; a value that is not a number gives 0.
uint32_t blc_encode_sbl(float x);
uint32_t blc_encode_mesh(float x);
uint32_t blc_encode_clip(float x);
uint32_t blc_encode_iir(float x);

class BLCLogic {
public:
    BLCLogic(uint32_t clip_range_mode, uint32_t iir_rate_mode);

    // Each interpolation of a group that holds no table leaves the results
    // as they were and clears `ok` (when given).
    std::vector<uint32_t> interpolate_sbl(AeParam ae, bool *ok = nullptr);
    std::vector<std::vector<uint32_t>> interpolate_mesh_table(AeParam ae, bool *ok = nullptr);
    std::vector<uint32_t> interpolate_fpn_clip_range(AeParam ae, bool *ok = nullptr);
    uint32_t interpolate_iir_rate(AeParam ae, bool *ok = nullptr);

    BlcLogicResult run(const TuningParamBlc &param, AeParam ae);
    void update(TuningParamBlc param, AeParam ae);
    void set_tuning_param(const TuningParamBlc &param);

    void print_src_params() const;
    void print_unsigned_params(const BlcSrcParams &src) const;

    TuningParamBlc &tuning() { return tuning_; }
    const BlcSrcParams &src() const { return src_; }
    const BlcUnsignedParams &reg() const { return reg_; }
    int32_t again_idx() const { return again_idx_; }
    int32_t exp_time_idx() const { return exp_time_idx_; }
    float again_ratio() const { return again_ratio_; }
    float exp_ratio() const { return exp_ratio_; }

private:
    void find_index_ratio(const std::vector<float> &gains, const std::vector<float> &exps, AeParam ae);
    float blend(float t00, float t01, float t10, float t11) const;

    uint32_t clip_range_mode_;
    uint32_t iir_rate_mode_;
    BlcSrcParams src_;
    BlcUnsignedParams reg_;
    TuningParamBlc tuning_;
    int32_t again_idx_ = -1;
    int32_t exp_time_idx_ = -1;
    float again_ratio_ = -1.0f;
    float exp_ratio_ = -1.0f;
};

} // namespace kzisp
