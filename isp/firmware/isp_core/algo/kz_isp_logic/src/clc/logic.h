// Colour correction (CLC) tuning logic: the one process-wide holder of the
// colour state, the interpolation of its tables over colour temperature and
// a brightness reference, the composition of the global and per-hue-sector
// matrices and their encoding into the block's register values.
//
// Locking: the holder has one process-wide, non-recursive mutex
// (ColorSingleton::holder_mutex). get_instance takes it only while it
// creates the instance; none of the operations of the classes below takes
// it. The colour module takes it around each of its operations on the
// holder (update, register fill, write-back) and keeps one pipe's whole
// sequence apart from another pipe's with a lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kzisp {

// 3 rows of 3 floats, row = output channel R, G, B, column = input channel.
using ClcMatrix = std::vector<std::vector<float>>;
// A row-sum-one matrix by its six off-diagonal entries, or the first two
// columns of a matrix in row order.
using ClcSix = std::vector<float>;

// ---- matrix helpers -------------------------------------------------------

ClcMatrix clc_identity();
// Rows [1 - e0 - e1, e0, e1], [e2, 1 - e2 - e3, e3], [e4, e5, 1 - e4 - e5];
// missing values read as 0.
ClcMatrix expand_six(const ClcSix &e);
// A x B in float, each entry summed from 0 over k = 0, 1, 2; missing entries
// read as 0.
ClcMatrix mat_mul(const ClcMatrix &a, const ClcMatrix &b);
// [P00, P01, P10, P11, P20, P21], values of magnitude below 1/256 as 0.
ClcSix two_columns(const ClcMatrix &p);
// Inverse through the adjugate and 1 / (determinant + 1e-15) in double.
ClcMatrix invert_matrix(const ClcMatrix &m);

// ---- register encodings (nearest, halves away from zero) ------------------

// 12-bit two's complement of magnitude at most 2047/256.
uint32_t encode_s3_8(float v);
// 9-bit two's complement of magnitude at most 255/128.
uint32_t encode_s1_7(float v);
// 8 bits, 0 for negative values.
uint32_t encode_u1_7(float v);
// 14 bits, 0 for negative values.
uint32_t encode_u8_6(float v);

// ---- hue/saturation and sector matrices ------------------------------------

class ClcXcmLogic {
public:
    using Sectors = std::vector<ClcSix>;               // 16 six-value matrices
    using TableList = std::vector<std::vector<std::vector<float>>>; // [ct][ref] -> 6 or 16
    using Table1 = std::vector<std::vector<float>>;    // [ct][ref] -> 1
    using TableSectors = std::vector<std::vector<Sectors>>; // [ct][ref] -> 16 x 6

    ClcXcmLogic();

    uint8_t xcm_enable = 0;
    uint8_t sector_mode = 0;

private:
    uint8_t fixed_flag_ = 1; // never changes: read through fixed_flag()

public:
    uint8_t auto_mode = 0;
    uint8_t light_source = 0;
    std::vector<float> luma_coef;
    float sat_gain = 0;
    std::vector<int32_t> ct_list;
    std::vector<std::vector<int32_t>> ref_lists;
    std::vector<int32_t> ref_counts;
    int32_t ct_count = 0;
    int32_t reserved_count = 0;
    std::vector<int32_t> reserved_list;
    ClcSix cur_ccm;
    float cur_ccm_level = 0;
    float cur_ccm_sat = 0;
    float cur_ccm_hue = 0;
    Sectors cur_sector_ccm;
    std::vector<float> cur_xcm_level;
    std::vector<float> cur_xcm_sat;
    std::vector<float> cur_xcm_hue;
    TableSectors tab_sector_ccm;
    TableList tab_ccm;
    std::vector<std::vector<std::vector<float>>> tab_reserved_a, tab_reserved_b;
    TableList tab_xcm_level;
    TableList tab_xcm_sat;
    TableList tab_xcm_hue;
    Table1 tab_ccm_level;
    Table1 tab_ccm_sat;
    Table1 tab_ccm_hue;
    std::vector<Sectors> spc_sector_ccm;
    std::vector<ClcSix> spc_ccm;
    std::vector<std::vector<float>> spc_reserved_a, spc_reserved_b;
    std::vector<std::vector<float>> spc_xcm_level, spc_xcm_sat, spc_xcm_hue;
    std::vector<float> spc_ccm_level, spc_ccm_sat, spc_ccm_hue;
    std::vector<float> filter_taps;
    std::vector<float> pair_gain;
    uint32_t ct_lower = 0, ct_upper = 0;
    float w_ct = 0;
    uint32_t ref_lower_a = 0, ref_upper_a = 0;
    uint32_t ref_lower_b = 0, ref_upper_b = 0;
    float w_ref_a = 0, w_ref_b = 0;
    ClcMatrix to_chroma;
    ClcMatrix from_chroma;

    // Always 1.
    uint8_t fixed_flag() const { return fixed_flag_; }

    // Finds the two colour temperatures around `ct` and within each the two
    // reference values around `ref`, with the lower entries' weights. Counts
    // are limited to their lists (a reference count below 1 counts as 1);
    // equal bracketing values give weight 0 (the upper entry). An empty
    // colour-temperature table clears auto_mode.
    void locate(int32_t ct, int32_t ref);
    // to_chroma from luma_coef (a luma row, B - G and R - G), from_chroma its
    // inverse.
    void refresh_chroma_space();

    // The two-axis interpolation of one auto table at the located corners;
    // entries missing from a table read as 0. A list table gives `elements`
    // values (6 for tab_ccm, 16 for the per-sector tables).
    std::vector<float> interpolate_ct_ref(const TableList &t, size_t elements) const;
    float interpolate_ct_ref(const Table1 &t) const;
    Sectors interpolate_ct_ref(const TableSectors &t) const;

    // Each updates its current value (kept in manual mode, the special light
    // source's entry, or the interpolation; a light source beyond its list
    // keeps it) and returns a copy. A derived global saturation is
    // multiplied by sat_gain.
    ClcSix select_ccm();
    float select_ccm_sat();
    float select_ccm_hue();
    float select_ccm_level();
    std::vector<float> select_xcm_sat();
    std::vector<float> select_xcm_hue();
    std::vector<float> select_xcm_level();
    Sectors select_sector_ccm();

    // I * (1 - level) + from_chroma x R(sat, hue) x to_chroma * level, the
    // hue in degrees turned with 3.14 for pi.
    ClcMatrix hs_matrix(float sat, float hue, float level) const;
    // The sixteen sector matrices in two-column form.
    std::vector<ClcSix> compose_sectors();
};

// ---- global matrix blend --------------------------------------------------

class ClcCcmLogic {
public:
    ClcCcmLogic();

    uint8_t ccm_enable = 0;
    uint8_t ccm_mode = 0;
    std::vector<float> luma_row;
    std::vector<float> ctrl_list8;
    std::vector<float> ctrl_list16;
    float blend_strength = 0;
    float manual_ref_factor = 0;
    float manual_ct_factor = 0;
    ClcMatrix manual_matrix;
    std::vector<int32_t> ct_points;
    std::vector<int32_t> ref_points;
    int32_t ct_point_count = 0;
    int32_t ref_point_count = 0;
    std::vector<float> ref_factors;
    std::vector<float> ct_factors;
    ClcMatrix out_matrix;
    ClcMatrix src_matrix;
    float ref_factor = 0;
    float ct_factor = 0;

    // ct_factor and ref_factor from the piecewise-linear factor curves;
    // counts are limited to the lists (below 1 counts as 1), a curve
    // without points keeps its factor.
    void interpolate_factors(int32_t ct, int32_t ref);
    // src_matrix from the six values, the factors by ccm_mode (0 manual,
    // 1 interpolated, others kept), out_matrix blended toward luma_row.
    void blend_ccm(int32_t ct, int32_t ref, const ClcSix &m6);
    // manual_matrix in mode 2, otherwise out_matrix.
    const ClcMatrix &ccm_register_matrix() const;
};

// ---- encoded register values ---------------------------------------------

struct ClcRegisterValues {
    ClcRegisterValues();

    uint32_t xcm_enable_flag = 0;
    uint32_t fixed_flag = 0;
    uint32_t ccm_enable_flag = 0;
    std::vector<std::vector<uint32_t>> ccm_matrix;      // 3 x 3
    std::vector<std::vector<uint32_t>> sector_matrices; // 16 x 6
    std::vector<uint32_t> filter_taps;                  // 5
    std::vector<uint32_t> ctrl_list8;                   // 8
    std::vector<uint32_t> ctrl_list16;                  // 16
    std::vector<uint32_t> luma_row;                     // 3
    std::vector<uint32_t> pair_gain;                    // 2
};

// ---- the holder -----------------------------------------------------------

struct ClcFactors {
    float ct_factor;
    float ref_factor;
    bool operator==(const ClcFactors &o) const { return ct_factor == o.ct_factor && ref_factor == o.ref_factor; }
};

class ColorSingleton {
public:
    ColorSingleton() = default;

    ClcXcmLogic xcm_logic;
    ClcCcmLogic ccm_logic;
    ClcRegisterValues reg_values;

    // The one instance, created on first use (under holder_mutex); the
    // caller keeps its copy while it works. Allocation failure propagates.
    static std::shared_ptr<ColorSingleton> get_instance();
    // The process-wide, non-recursive holder mutex, for the colour module.
    static std::mutex &holder_mutex();
    // Drops the process-wide reference, as at unload or exit: the instance
    // goes with the last copy, and a later get_instance creates a new one.
    static void release_instance();

    // The module's report of effective values.
    ClcMatrix src_matrix() const { return ccm_logic.src_matrix; }
    ClcFactors factors() const { return {ccm_logic.ct_factor, ccm_logic.ref_factor}; }

    // Each rewrites one field of reg_values and returns it.
    uint32_t refresh_xcm_enable();
    uint32_t refresh_fixed_flag();
    uint32_t refresh_ccm_enable();
    const std::vector<std::vector<uint32_t>> &refresh_sector_matrices();
    const std::vector<std::vector<uint32_t>> &refresh_ccm_matrix();
    const std::vector<uint32_t> &refresh_filter_taps();
    const std::vector<uint32_t> &refresh_ctrl_list8();
    const std::vector<uint32_t> &refresh_ctrl_list16();
    const std::vector<uint32_t> &refresh_luma_row();
    const std::vector<uint32_t> &refresh_pair_gain();
};

} // namespace kzisp
