// The colour module's operations on the colour holder (see ops.h).
//
// Record to holder: the colour record's switches, manual values, auto
// tables and special light sources feed the zone part (ClcXcmLogic); the
// purple-fringe record kept under the colour record's flags feeds the
// matrix part (ClcCcmLogic): enable, mode, strength, the luma row and the
// two control lists (/ 128), the manual matrix (/ 256), the two manual
// factors (the bytes after the matrix, / 128), the reference and colour
// temperature points with their factors (/ 128). The write-back goes to
// the colour record's manual fields only.
#include "clc/ops.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

#include "clc/logic.h"

namespace {

using kzisp::ColorSingleton;

// kEntries sizes the tables by colour temperature and by special light source, and the point lists
// of the matrix part; a record fills at most 12 entries of the first two. kRefs is the number of
// reference columns per colour temperature.
constexpr size_t kEntries = 16, kRefs = 5, kSectors = 16;

// Existing elements keep their values, surplus ones are dropped, and z fills only the new ones. A
// row that is already there but has the wrong length therefore needs a fit of its own.
template <class T> void fit(std::vector<T> &v, size_t n, const T &z = T()) { v.resize(n, z); }

// Divides n consecutive fixed-point values by the field's scale; v must point at n readable
// elements. At 256, a stored 384 gives 1.5 and -128 gives -0.5. The overloads differ only in the
// element type.
std::vector<float> scaled(const int16_t *v, size_t n, float div) {
    std::vector<float> r(n);
    for (size_t i = 0; i < n; ++i)
        r[i] = static_cast<float>(v[i]) / div;
    return r;
}
std::vector<float> scaled(const int8_t *v, size_t n, float div) {
    std::vector<float> r(n);
    for (size_t i = 0; i < n; ++i)
        r[i] = static_cast<float>(v[i]) / div;
    return r;
}
std::vector<float> scaled(const uint16_t *v, size_t n, float div) {
    std::vector<float> r(n);
    for (size_t i = 0; i < n; ++i)
        r[i] = static_cast<float>(v[i]) / div;
    return r;
}
std::vector<float> scaled(const uint8_t *v, size_t n, float div) {
    std::vector<float> r(n);
    for (size_t i = 0; i < n; ++i)
        r[i] = static_cast<float>(v[i]) / div;
    return r;
}

kzisp::ClcMatrix matrixOf(const int16_t (&m)[3][3]) {
    kzisp::ClcMatrix r(3, std::vector<float>(3));
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            r[i][j] = static_cast<float>(m[i][j]) / 256.0f;
    return r;
}

// Toward zero, saturating at the field.
template <class T> T fixedOf(float v, float scale) {
    // The product is limited in double before the cast, since converting a value outside the range
    // of T is undefined. At scale 64 an int8_t field turns 2.5 (160) into 127; at scale 256, -0.01
    // (-2.56) becomes -2.
    const double x = static_cast<double>(v) * scale;
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    // Only NaN differs from itself; it would pass both limit comparisons below and reach the cast.
    if (!(x == x))
        return 0;
    return static_cast<T>(x < lo ? lo : x > hi ? hi : x);
}

float at(const std::vector<float> &v, size_t i) { return i < v.size() ? v[i] : 0.0f; }

// Gives the holder's tables the sizes that loadAuto and loadMatrixPart index without checks, so it
// has to run before them. Repeating it is harmless to loaded values, because fit keeps what is
// already there.
void shape(ColorSingleton &h) {
    kzisp::ClcXcmLogic &x = h.xcm_logic;
    fit(x.cur_ccm, 6);
    // Fitted before the sector tables below, which copy this list as the pattern for their new
    // entries.
    fit(x.cur_sector_ccm, kSectors, kzisp::ClcSix(6));
    fit(x.cur_xcm_level, kSectors);
    fit(x.cur_xcm_sat, kSectors);
    fit(x.cur_xcm_hue, kSectors);
    fit(x.ct_list, kEntries);
    fit(x.ref_lists, kEntries, std::vector<int32_t>(kRefs));
    // The fit above gives kRefs columns only to new rows; this pass corrects the rows that were
    // there before.
    for (auto &l : x.ref_lists)
        fit(l, kRefs);
    fit(x.ref_counts, kEntries);
    fit(x.reserved_list, kEntries);
    const std::vector<std::vector<float>> list6(kRefs, std::vector<float>(6)), list16(kRefs, std::vector<float>(16)),
        one(kRefs, std::vector<float>(1));
    fit(x.tab_ccm, kEntries, list6);
    fit(x.tab_xcm_level, kEntries, list16);
    fit(x.tab_xcm_sat, kEntries, list16);
    fit(x.tab_xcm_hue, kEntries, list16);
    fit(x.tab_ccm_level, kEntries, std::vector<float>(kRefs));
    fit(x.tab_ccm_sat, kEntries, std::vector<float>(kRefs));
    fit(x.tab_ccm_hue, kEntries, std::vector<float>(kRefs));
    fit(x.tab_sector_ccm, kEntries, std::vector<kzisp::ClcXcmLogic::Sectors>(kRefs, x.cur_sector_ccm));
    fit(x.spc_sector_ccm, kEntries, x.cur_sector_ccm);
    fit(x.spc_ccm, kEntries, kzisp::ClcSix(6));
    fit(x.spc_xcm_level, kEntries, std::vector<float>(kSectors));
    fit(x.spc_xcm_sat, kEntries, std::vector<float>(kSectors));
    fit(x.spc_xcm_hue, kEntries, std::vector<float>(kSectors));
    fit(x.spc_ccm_level, kEntries);
    fit(x.spc_ccm_sat, kEntries);
    fit(x.spc_ccm_hue, kEntries);
    (void)one;
    kzisp::ClcCcmLogic &c = h.ccm_logic;
    fit(c.luma_row, 3);
    fit(c.ctrl_list8, 8);
    fit(c.ctrl_list16, 16);
    fit(c.ct_points, kEntries);
    fit(c.ref_points, kEntries);
    fit(c.ct_factors, kEntries);
    fit(c.ref_factors, kEntries);
}

// Sets auto_mode anew on each update, which also undoes locate having cleared it earlier for an
// empty colour-temperature table.
void setParam(ColorSingleton &h, const ClcStoredParam &p) {
    kzisp::ClcXcmLogic &x = h.xcm_logic;
    x.xcm_enable = p.nClcEn;
    x.sector_mode = p.nClcMode;
    x.auto_mode = p.nAutoMode;
    x.light_source = p.nLightSourceMode;
    x.sat_gain = p.fSatDiscount;
    x.luma_coef = scaled(p.nSatHueCtrlLuma, 3, 128.0f);
    // Derives both chroma matrices from luma_coef, so it has to follow the assignment above.
    x.refresh_chroma_space();
}

// Converts the record's auto tables and special light sources in place. Colour-temperature entries
// past n keep their old contents, and ct_count keeps locate away from them.
void loadAuto(kzisp::ClcXcmLogic &x, const ClcStoredParam &p) {
    const ClcAutoStored &a = p.tAutoParam;
    const size_t n = std::min<size_t>(a.nNumCt, 12);
    x.ct_count = static_cast<int32_t>(n);
    // The sector matrices are not taken from the record. Six zeros are the identity in the form
    // expand_six reads.
    const kzisp::ClcXcmLogic::Sectors zero(kSectors, kzisp::ClcSix(6));
    for (size_t t = 0; t < n; ++t) {
        const ClcCtParamStored &c = a.tColTempParam[t];
        x.ct_list[t] = static_cast<int32_t>(c.nColorTemp);
        // Stored as read: all kRefs columns are loaded whatever the count says, and locate limits
        // it to the list.
        x.ref_counts[t] = static_cast<int32_t>(c.nSaturationNum);
        for (size_t s = 0; s < kRefs; ++s) {
            x.ref_lists[t][s] = static_cast<int32_t>(c.nRefVal[s]);
            x.tab_ccm[t][s] = scaled(&c.tClcCcmList[s].nMatrix[0][0], 6, 256.0f);
            x.tab_ccm_level[t][s] = static_cast<float>(c.tClcCtrlLevelList[s].nCtrlLevelCcm) / 256.0f;
            x.tab_xcm_level[t][s] = scaled(c.tClcCtrlLevelList[s].nCtrlLevelXcm, 16, 256.0f);
            // Saturation and hue have 64 for 1.0, unlike the levels and matrices with 256: a
            // stored hue of 5760 is 90 degrees.
            x.tab_ccm_sat[t][s] = static_cast<float>(c.tClcHsList[s].tHsCcm.nSat) / 64.0f;
            x.tab_ccm_hue[t][s] = static_cast<float>(c.tClcHsList[s].tHsCcm.nHue) / 64.0f;
            x.tab_xcm_sat[t][s] = scaled(c.tClcHsList[s].tHsXcm.nSat, 16, 64.0f);
            x.tab_xcm_hue[t][s] = scaled(c.tClcHsList[s].tHsXcm.nHue, 16, 64.0f);
            x.tab_sector_ccm[t][s] = zero;
        }
    }
    const ClcSpcLightStored &l = p.tSpcLightSource;
    for (size_t k = 0; k < std::min<size_t>(l.nNumSpc, 12); ++k) {
        const ClcSpcParamStored &s = l.tSpcParam[k];
        x.spc_ccm[k] = scaled(&s.tClcCcm.nMatrix[0][0], 6, 256.0f);
        x.spc_ccm_level[k] = static_cast<float>(s.tClcCtrlLevel.nCtrlLevelCcm) / 256.0f;
        x.spc_xcm_level[k] = scaled(s.tClcCtrlLevel.nCtrlLevelXcm, 16, 256.0f);
        x.spc_ccm_sat[k] = static_cast<float>(s.tClcHs.tHsCcm.nSat) / 64.0f;
        x.spc_ccm_hue[k] = static_cast<float>(s.tClcHs.tHsCcm.nHue) / 64.0f;
        x.spc_xcm_sat[k] = scaled(s.tClcHs.tHsXcm.nSat, 16, 64.0f);
        x.spc_xcm_hue[k] = scaled(s.tClcHs.tHsXcm.nHue, 16, 64.0f);
        x.spc_sector_ccm[k] = zero;
    }
}

// Puts the manual values into the current values. A selection keeps them in manual mode or for a
// light source beyond its list and overwrites them otherwise, so this has to run before
// select_ccm; run later, it would replace the interpolated matrix.
void loadManual(kzisp::ClcXcmLogic &x, const ClcStoredParam &p) {
    const ClcManualStored &m = p.tManualParam;
    x.cur_ccm = scaled(&m.tClcCcm.nMatrix[0][0], 6, 256.0f);
    x.cur_ccm_level = static_cast<float>(m.tClcCtrlLevel.nCtrlLevelCcm) / 256.0f;
    x.cur_xcm_level = scaled(m.tClcCtrlLevel.nCtrlLevelXcm, 16, 256.0f);
    x.cur_ccm_sat = static_cast<float>(m.tClcHs.tHsCcm.nSat) / 64.0f;
    x.cur_ccm_hue = static_cast<float>(m.tClcHs.tHsCcm.nHue) / 64.0f;
    x.cur_xcm_sat = scaled(m.tClcHs.tHsXcm.nSat, 16, 64.0f);
    x.cur_xcm_hue = scaled(m.tClcHs.tHsXcm.nHue, 16, 64.0f);
    x.cur_sector_ccm.assign(kSectors, kzisp::ClcSix(6));
}

void loadMatrixPart(kzisp::ClcCcmLogic &c, const PfrStoredParam &f) {
    c.ccm_enable = f.nPfrEn;
    c.ccm_mode = f.nProcessMode;
    c.blend_strength = static_cast<float>(f.nDepurpleStength) / 128.0f;
    c.luma_row = scaled(f.nLumaRatio, 3, 128.0f);
    c.ctrl_list8 = scaled(f.nLumaLut, 8, 128.0f);
    c.ctrl_list16 = scaled(f.nAngleRatioLut, 16, 128.0f);
    c.manual_ct_factor = static_cast<float>(f.nRsv50[0]) / 128.0f;
    c.manual_ref_factor = static_cast<float>(f.nRsv50[1]) / 128.0f;
    c.manual_matrix = matrixOf(f.nCcmMatrix);
    // The points are written by index into lists sized by shape, while the factor lists below are
    // replaced whole. The record's lists are used in full, so both counts are kEntries.
    for (size_t g = 0; g < kEntries; ++g) {
        c.ref_points[g] = static_cast<int32_t>(f.tAutoParam.nRefLuxOrGain[g]);
        c.ct_points[g] = static_cast<int32_t>(f.tAutoParam.nRefCct[g]);
    }
    c.ref_point_count = c.ct_point_count = static_cast<int32_t>(kEntries);
    c.ref_factors = scaled(f.tAutoParam.nLuxConfidenceLevel, 16, 128.0f);
    c.ct_factors = scaled(f.tAutoParam.nCctConfidenceLevel, 16, 128.0f);
}

// Runs f on the holder with the mutex held. The instance is fetched before locking because
// get_instance takes the same non-recursive mutex when it has to create it; the other order would
// deadlock on first use. The copy in h keeps the instance alive until f is done.
template <class F> void withHolder(F f) {
    std::shared_ptr<ColorSingleton> h = ColorSingleton::get_instance();
    std::lock_guard<std::mutex> l(ColorSingleton::holder_mutex());
    f(*h);
}

} // namespace

extern "C" {

void clc_logic_init(void) { withHolder([](ColorSingleton &h) { shape(h); }); }

// Takes no lock itself. Within clc_logic_update the instance already exists, so get_instance does
// not try for the mutex that is held.
void clc_logic_set_param(const ClcStoredParam *p) { setParam(*ColorSingleton::get_instance(), *p); }

void clc_logic_update(ClcStoredParam *p, uint32_t ct, uint32_t lv) {
    withHolder([&](ColorSingleton &h) {
        shape(h); // an update before any init still finds its tables
        clc_logic_set_param(p);
        kzisp::ClcXcmLogic &x = h.xcm_logic;
        // In manual mode the auto tables keep their last load, as the selection does not read them
        // then.
        if (p->nAutoMode)
            loadAuto(x, *p);
        loadManual(x, *p);
        // Has to precede select_ccm, which interpolates at the corners and weights found here. If
        // the table is empty this clears auto_mode, and the manual matrix loaded above stays in
        // use.
        x.locate(static_cast<int32_t>(ct), static_cast<int32_t>(lv));
        const kzisp::ClcSix m6 = x.select_ccm();
        // blend_ccm reads the mode, strength, luma row and factor curves, so they must come from
        // this record first.
        loadMatrixPart(h.ccm_logic, p->tPfr);
        h.ccm_logic.blend_ccm(static_cast<int32_t>(ct), static_cast<int32_t>(lv), m6);
    });
}

// Multiplies by the scales that loadManual divides by, so a value no selection has changed comes
// back exactly: a level of 300 loads as 1.171875 and is stored as 300. Interpolated values are cut
// toward zero.
void clc_logic_write_back(ClcStoredParam *p) {
    withHolder([&](ColorSingleton &h) {
        const kzisp::ClcXcmLogic &x = h.xcm_logic;
        ClcManualStored &m = p->tManualParam;
        m.tClcCtrlLevel.nCtrlLevelCcm = fixedOf<uint16_t>(x.cur_ccm_level, 256.0f);
        m.tClcHs.tHsCcm.nSat = fixedOf<int8_t>(x.cur_ccm_sat, 64.0f);
        m.tClcHs.tHsCcm.nHue = fixedOf<int16_t>(x.cur_ccm_hue, 64.0f);
        for (size_t k = 0; k < kSectors; ++k) {
            m.tClcCtrlLevel.nCtrlLevelXcm[k] = fixedOf<uint16_t>(at(x.cur_xcm_level, k), 256.0f);
            m.tClcHs.tHsXcm.nSat[k] = fixedOf<int8_t>(at(x.cur_xcm_sat, k), 64.0f);
            m.tClcHs.tHsXcm.nHue[k] = fixedOf<int16_t>(at(x.cur_xcm_hue, k), 64.0f);
        }
        // Mirrors the read in loadManual, six consecutive values from the first element. After an
        // update in auto mode these are the values select_ccm chose.
        for (size_t i = 0; i < 6; ++i)
            (&m.tClcCcm.nMatrix[0][0])[i] = fixedOf<int16_t>(at(x.cur_ccm, i), 256.0f);
        // The matrix part's factors and matrices stay out of the record: its
        // source is the purple-fringe record under the same flags, which
        // the purple-fringe task reads as the host stored it.
    });
}

void clc_logic_get_enable(ClcHwConfig *cfg) {
    cfg->enable = static_cast<uint8_t>(ColorSingleton::get_instance()->refresh_xcm_enable());
}
void clc_logic_get_switch(ClcHwConfig *cfg) {
    cfg->fixed_flag = static_cast<uint8_t>(ColorSingleton::get_instance()->refresh_fixed_flag());
}
void clc_logic_get_matrix_enable(ClcHwConfig *cfg) {
    cfg->ccm_enable = static_cast<uint8_t>(ColorSingleton::get_instance()->refresh_ccm_enable());
}
void clc_logic_get_zone_table(ClcHwConfig *cfg) {
    // The reference points into reg_values, and the pointer returned here is gone after this
    // statement. Another copy, such as the one withHolder keeps during clc_logic_get_config, has
    // to hold the instance through the loop.
    const auto &t = ColorSingleton::get_instance()->refresh_sector_matrices();
    // The register record is transposed, value index first: value 2 of sector 5 goes to
    // sector[2][5]. Cells beyond a short table keep what cfg held.
    for (size_t z = 0; z < 16 && z < t.size(); ++z)
        for (size_t j = 0; j < 6 && j < t[z].size(); ++j)
            cfg->sector[j][z] = static_cast<uint16_t>(t[z][j]);
}
void clc_logic_get_matrix(ClcHwConfig *cfg) {
    const auto &m = ColorSingleton::get_instance()->refresh_ccm_matrix();
    // Flattens in row order, so row 1, column 2 lands at index 5.
    for (size_t i = 0; i < 3 && i < m.size(); ++i)
        for (size_t j = 0; j < 3 && j < m[i].size(); ++j)
            cfg->ccm_matrix[3 * i + j] = static_cast<uint16_t>(m[i][j]);
}
void clc_logic_get_list5(ClcHwConfig *cfg) {
    const auto &v = ColorSingleton::get_instance()->refresh_filter_taps();
    for (size_t i = 0; i < 5 && i < v.size(); ++i)
        cfg->filter_taps[i] = static_cast<uint16_t>(v[i]);
}
void clc_logic_get_list8(ClcHwConfig *cfg) {
    const auto &v = ColorSingleton::get_instance()->refresh_ctrl_list8();
    for (size_t i = 0; i < 8 && i < v.size(); ++i)
        cfg->ctrl_list8[i] = static_cast<uint8_t>(v[i]);
}
void clc_logic_get_list16(ClcHwConfig *cfg) {
    const auto &v = ColorSingleton::get_instance()->refresh_ctrl_list16();
    for (size_t i = 0; i < 16 && i < v.size(); ++i)
        cfg->ctrl_list16[i] = static_cast<uint8_t>(v[i]);
}
void clc_logic_get_list3(ClcHwConfig *cfg) {
    const auto &v = ColorSingleton::get_instance()->refresh_luma_row();
    for (size_t i = 0; i < 3 && i < v.size(); ++i)
        cfg->luma_row[i] = static_cast<uint8_t>(v[i]);
}
void clc_logic_get_list2(ClcHwConfig *cfg) {
    const auto &v = ColorSingleton::get_instance()->refresh_pair_gain();
    for (size_t i = 0; i < 2 && i < v.size(); ++i)
        cfg->pair_gain[i] = static_cast<uint16_t>(v[i]);
}

// Holds the mutex over all the steps, so cfg is filled from one state of the holder and no update
// falls between two fields. The steps fetch the holder themselves and must not lock, as the mutex
// is not recursive.
void clc_logic_get_config(ClcHwConfig *cfg) {
    withHolder([&](ColorSingleton &) {
        clc_logic_get_enable(cfg);
        clc_logic_get_switch(cfg);
        clc_logic_get_matrix_enable(cfg);
        clc_logic_get_zone_table(cfg);
        clc_logic_get_matrix(cfg);
        clc_logic_get_list5(cfg);
        clc_logic_get_list8(cfg);
        clc_logic_get_list16(cfg);
        clc_logic_get_list3(cfg);
        clc_logic_get_list2(cfg);
    });
}

} // extern "C"
