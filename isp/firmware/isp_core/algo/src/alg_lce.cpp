// The luma and chroma enhancement module (15) of the module list: the
// sharpening, colour set, luma and chroma noise reduction stages and the
// YC range folded with the YC processing into the luma and chroma clips.
#include <math.h>
#include <string.h>

#include "kz_isp_alg.h"
#include "kz_isp_comm.h"
#include "kz_isp_drv_lce.h"
#include "kz_isp_pdb.h"

namespace {

// Each stage has its own block of codes, 256 apart (57601, 57857, 58113, 58369, 58625), with the
// setup failure 2 above the first code of the block. kShpArg also serves isp_mod_lce_process() and
// the registration as their argument error.
constexpr int32_t kInitArg = 57345, kInitFailed = 57346, kProcFailed = 57347, kDeinitFailed = 57348;
constexpr int32_t kShpArg = 57601, kShpSetup = 57603;
constexpr int32_t kCsetInvalid = 57857, kCsetSetup = 57859;
constexpr int32_t kLumaInvalid = 58113, kLumaSetup = 58115;
constexpr int32_t kYcInvalid = 58369, kYcSetup = 58371;
constexpr int32_t kChromaInvalid = 58625, kChromaSetup = 58627;
constexpr int32_t kNoResult = 40965;
constexpr int32_t kNoMem = 4124;
constexpr int32_t kNull = static_cast<int32_t>(ISP_ALG_ERR_NULL);

// This is 1.0 in unsigned 1.15. factor() turns it into exactly 1 (15 · 1 − 14, or 3 · 1 − 2), and
// as a hue it gives the angle 0, so a record with this value in all four fields changes nothing.
constexpr uint16_t kNeutral = 32768;

// The integer and fraction bits of a signed field (the sign bit above them).
struct Bits {
    // The field is 1 + i + f bits wide: {1, 8} is a 10-bit field, {4, 4} a 9-bit one. Raw integers
    // carry the fraction, so 4 in {7, 2} means 1.0.
    uint8_t i, f;
};

// A value of a field: itself when not negative, else its two's complement.
uint32_t encode(int32_t v, Bits b) { return v >= 0 ? static_cast<uint32_t>(v) : kz_int_convert_to_fixed(v, 1, b.i, b.f); }

// The reference of a frame: the total gain of exposure frame 0 and the lux;
// both 0 without a result area.
struct Ref {
    uint32_t gain, lux;
};
// Init runs the stages without a result area, so the tables loaded there remember 0/0. The first
// frame with a non-zero gain or lux then counts as moved.
Ref referenceOf(const IspAlgResultArea *res) { return res ? Ref{res->tAe.nTotalGain[0], res->tAe.nLux} : Ref{0, 0}; }

// A table cleared by initCtx() or loaded with a count outside the limits has nNum 0 and fails
// here. A reference mode above 1 fails too, as interpolateAll() can only choose between gain and
// lux.
bool usable(const LceAutoTable &t) { return t.nNum >= 1 && t.nNum <= LCE_AUTO_POINTS && t.nRefMode <= 1; }

// Loads a stage's working table at a full programming in auto mode: the
// flags, the reference, and the first N points when N is 1 to 16 (the
// count stays 0 otherwise: the table is never interpolated).
template <class Load>
void loadTable(LceAutoTable &t, uint8_t en0, uint8_t en1, uint8_t refMode, uint32_t n, const uint32_t *refVal, Ref ref,
               Load value) {
    // A stage with a single switch passes 0 for en1. Luma and chroma noise reduction pass both of
    // theirs, and their per-frame updates read them back from here.
    t.nEnable[0] = en0;
    t.nEnable[1] = en1;
    t.nRefMode = refMode;
    // The values about to be programmed belong to this reference, so storing it keeps moved()
    // false until a later frame brings another gain or lux.
    t.last_total_gain = ref.gain;
    t.last_lux = ref.lux;
    memset(t.nValue, 0, sizeof t.nValue);
    // A count of 17 becomes 0, not 16: a table that is too long is refused as a whole instead of
    // being cut.
    t.nNum = n >= 1 && n <= LCE_AUTO_POINTS ? n : 0;
    for (uint32_t p = 0; p < t.nNum; ++p) {
        t.nRefVal[p] = refVal[p];
        // The stage's loader copies point p from its stored layout into one flat row. The index a
        // value gets there must be the same in the stage's Bits table and in its calculation
        // function.
        value(p, t.nValue[p]);
    }
}

// Every value of a usable working table at the frame's reference, plain
// (`plain`) and encoded for its field (`reg`); false (nothing written) for
// a table that is not usable.
bool interpolateAll(const LceAutoTable &t, Ref ref, uint32_t count, const Bits *bits, int32_t *plain, uint32_t *reg) {
    // The callers start with plain and reg zeroed, so a caller that goes on after false programs
    // zeros and not leftover stack contents.
    if (!usable(t))
        return false;
    const uint32_t x = t.nRefMode == 1 ? ref.gain : ref.lux;
    // The table is stored by point, but the interpolation needs one value over all points, so
    // column k is gathered into ys first.
    int32_t ys[LCE_AUTO_POINTS];
    for (uint32_t k = 0; k < count; ++k) {
        for (uint32_t p = 0; p < t.nNum; ++p)
            ys[p] = t.nValue[p][k];
        reg[k] = lce_interpo_calc(x, t.nNum, t.nRefVal, ys, bits[k].i, bits[k].f, &plain[k]);
    }
    return true;
}

// A per-frame update is due: the reference moved, the enables are set and
// the stage is in auto mode.
bool moved(const LceAutoTable &t, Ref ref, bool enabled) {
    // Both references are compared, whichever one nRefMode selects, and any difference counts;
    // there is no dead band. nAutoMode is set only by a full programming, so a stage in manual
    // mode, or not yet programmed, is never updated per frame.
    return (ref.gain != t.last_total_gain || ref.lux != t.last_lux) && enabled && t.nAutoMode == 1;
}

// A failing getter and a getter that succeeds but leaves the pointer null both end as nullptr, so
// the stages need a single test.
template <class E, class G> E *entryOf(uint32_t pipe, G get) {
    E *e = nullptr;
    if (get(pipe, &e) != 0)
        return nullptr;
    return e;
}

// ---- sharpening -------------------------------------------------------------

constexpr uint32_t kShpValues = 20; // coring, slope, offset, limit, gains 2, limits 2, overshoot limits 2,
                                    // overshoot gain, kernel 9
const Bits kShpBits[kShpValues] = {{4, 4}, {1, 7}, {1, 6}, {0, 8}, {4, 4}, {4, 4}, {8, 2}, {8, 2}, {5, 2}, {5, 2},
                                   {1, 3}, {1, 8}, {1, 8}, {1, 8}, {1, 8}, {1, 8}, {1, 8}, {1, 8}, {1, 8}, {1, 8}};

// This order is the contract with kShpBits and shp_auto_calculation(): 0 to 3 coring and edge
// values, 4 to 9 three pairs, 10 the overshoot gain, 11 to 19 the kernel by rows, so k = 5 is
// entry [1][2] at index 16.
void shpLoad(const ShpAutoStored &a, uint32_t p, int32_t *v) {
    v[0] = a.nShpCoring[p];
    v[1] = a.tShpEd[p].nSlope;
    v[2] = a.tShpEd[p].nOffset;
    v[3] = a.tShpEd[p].nLimit;
    for (int i = 0; i < 2; ++i) {
        v[4 + i] = a.tGain[p].nShpGain[i];
        v[6 + i] = a.tGain[p].nShpLimit[i];
        v[8 + i] = a.tGain[p].nShpOsLimit[i];
    }
    v[10] = a.tGain[p].nShpOsGain;
    for (int k = 0; k < 9; ++k)
        v[11 + k] = a.tHpfLut[p].nShpHpfLut[k / 3][k % 3];
}

// The interpolated values to the driver record and, as interpolated, into
// the stored manual fields; the kernel corrected to sum to zero.
void shp_auto_calculation(LceShpParam &d, ShpManualStored &m, const int32_t *v, const uint32_t *reg) {
    // The driver record takes the encoded values in reg, the stored fields the plain ones in v.
    // The kernel is the exception: it is encoded again from v below, because its first entry
    // changes after the interpolation, so reg[11] to reg[19] are not used.
    d.v44 = static_cast<uint8_t>(reg[0]);
    d.v48[0] = static_cast<uint8_t>(reg[1]);
    d.v48[1] = static_cast<uint8_t>(reg[2]);
    d.v48[2] = static_cast<uint8_t>(reg[3]);
    KZ_ISP_LOG_DBG("shp coring:%d\n", static_cast<int>(d.v44));
    KZ_ISP_LOG_DBG("shp shp_ed slope:%d\n", static_cast<int>(d.v48[0]));
    KZ_ISP_LOG_DBG("shp shp_ed offset:%d\n", static_cast<int>(d.v48[1]));
    KZ_ISP_LOG_DBG("shp shp_ed limit:%d\n", static_cast<int>(d.v48[2]));
    for (int i = 0; i < 2; ++i) {
        d.v4c[i] = static_cast<uint8_t>(reg[4 + i]);
        d.v50[i] = static_cast<uint16_t>(reg[6 + i]);
        d.v54[i] = static_cast<uint16_t>(reg[8 + i]);
        KZ_ISP_LOG_DBG("shp gain[%d]:%d\n", i, static_cast<int>(d.v4c[i]));
        KZ_ISP_LOG_DBG("shp shp_limit[%d]:%d\n", i, static_cast<int>(d.v50[i]));
        KZ_ISP_LOG_DBG("shp shp_os_limit[%d]:%d\n", i, static_cast<int>(d.v54[i]));
    }
    d.v58 = static_cast<uint8_t>(reg[10]);
    KZ_ISP_LOG_DBG("shp shp_os_gain[%d]:%d\n", 2, static_cast<int>(d.v58));
    int32_t c[3][3];
    for (int k = 0; k < 9; ++k) {
        c[k / 3][k % 3] = v[11 + k];
        KZ_ISP_LOG_DBG("shp calc_lut[%d][%d]:%d\n", k / 3, k % 3, static_cast<int>(v[11 + k]));
    }
    // The weights 1, 2 and 4 are how often each entry occurs when this quarter is mirrored into a
    // symmetric 5×5 kernel: 1 + 4 · 2 + 4 · 4 = 25. Entries interpolated one by one need not sum
    // to zero even if each table point does.
    const int32_t s = c[0][0] + 2 * (c[0][1] + c[0][2] + c[1][0] + c[2][0]) + 4 * (c[1][1] + c[1][2] + c[2][1] + c[2][2]);
    // Entry [0][0] has weight 1, so taking off the whole sum brings the total to exactly 0. With
    // [0][0] = 100, [0][1] = −30 and the rest 0, s is 100 − 60 = 40; the entry becomes 60, and 60
    // + 2 · (−30) = 0.
    c[0][0] -= s;
    KZ_ISP_LOG_DBG("shp hpf_sum:%d, delta:%d, calc_lut[0][0]:%d\n", static_cast<int>(s), static_cast<int>(s),
                   static_cast<int>(c[0][0]));
    for (int k = 0; k < 9; ++k) {
        d.kernel[k] = static_cast<uint16_t>(encode(c[k / 3][k % 3], kShpBits[11 + k]));
        KZ_ISP_LOG_DBG("shp shp_hpf_lut[%d][%d]:%d\n", k / 3, k % 3, static_cast<int>(d.kernel[k]));
    }
    m.nShpCoring = static_cast<uint8_t>(v[0]);
    m.tShpEd.nSlope = static_cast<uint8_t>(v[1]);
    m.tShpEd.nOffset = static_cast<int8_t>(v[2]);
    m.tShpEd.nLimit = static_cast<uint8_t>(v[3]);
    for (int i = 0; i < 2; ++i) {
        m.tGain.nShpGain[i] = static_cast<uint8_t>(v[4 + i]);
        m.tGain.nShpLimit[i] = static_cast<int16_t>(v[6 + i]);
        m.tGain.nShpOsLimit[i] = static_cast<int8_t>(v[8 + i]);
    }
    m.tGain.nShpOsGain = static_cast<uint8_t>(v[10]);
    // The uncorrected kernel is kept here, so [0][0] of the stored fields and of the driver record
    // differ by the sum s.
    for (int k = 0; k < 9; ++k)
        m.tHpfLut.nShpHpfLut[k / 3][k % 3] = static_cast<int16_t>(v[11 + k]);
}

// These flags are filled only for a full programming. The per-frame path hands lce_shp_update() a
// record in which they are still 0.
void shp_register_comm_para_convert(LceShpParam &d, const LceShpStoredParam &e) {
    d.enable = e.nShpEn;
    d.auto_mode = e.nAutoMode;
    d.ref_mode = e.nRefMode;
    KZ_ISP_LOG_DBG("shp shp_en:%d, nAutoMode:%d, nRefMode:%d\n", e.nShpEn, e.nAutoMode, e.nRefMode);
}

// Unsigned fields are copied as they are; only the signed ones (offset, limits, overshoot limits,
// kernel) go through encode(). The formats written out here must stay equal to those in kShpBits,
// or manual and auto mode would encode the same value differently.
void shp_register_manual_para_convert(LceShpParam &d, const ShpManualStored &m) {
    d.v44 = m.nShpCoring;
    d.v48[0] = m.tShpEd.nSlope;
    d.v48[1] = static_cast<uint8_t>(encode(m.tShpEd.nOffset, {1, 6}));
    d.v48[2] = m.tShpEd.nLimit;
    for (int i = 0; i < 2; ++i) {
        d.v4c[i] = m.tGain.nShpGain[i];
        KZ_ISP_LOG_DBG("shp shp_gain[%d]:%d\n", i, static_cast<int>(d.v4c[i]));
        d.v50[i] = static_cast<uint16_t>(encode(m.tGain.nShpLimit[i], {8, 2}));
        d.v54[i] = static_cast<uint16_t>(encode(m.tGain.nShpOsLimit[i], {5, 2}));
    }
    d.v58 = m.tGain.nShpOsGain;
    // The kernel is programmed just as stored: the zero-sum correction belongs to the auto
    // calculation alone.
    for (int k = 0; k < 9; ++k) {
        d.kernel[k] = static_cast<uint16_t>(encode(m.tHpfLut.nShpHpfLut[k / 3][k % 3], {1, 8}));
        KZ_ISP_LOG_DBG("shp shp_hpf_lut[%d][%d]:%d\n", k / 3, k % 3, static_cast<int>(d.kernel[k]));
    }
}

// ---- colour set -----------------------------------------------------------

constexpr uint32_t kCsetValues = 11; // colours 2, centre Y, U, V, radii 3, gradients 3
// One format per index, in the order csetLoad() fills: only the colours and the U and V centre can
// be negative in the stored manual fields, and for the others encode() returns the value
// unchanged.
const Bits kCsetBits[kCsetValues] = {{7, 2}, {7, 2}, {8, 2}, {7, 2}, {7, 2}, {7, 2},
                                     {7, 2}, {7, 2}, {4, 0}, {4, 0}, {4, 0}};

// The centre is split over indices 2 (Y) and 3 to 4 (U, V) because Y has a wider format, {8, 2}
// against {7, 2}. Radii follow at 5 to 7 and gradients at 8 to 10.
void csetLoad(const CsetAutoStored &a, uint32_t p, int32_t *v) {
    v[0] = a.tColor[p].nCsetColor[0];
    v[1] = a.tColor[p].nCsetColor[1];
    v[2] = a.tCenter[p].nCsetCenterY;
    v[3] = a.tCenter[p].nCsetCenterUv[0];
    v[4] = a.tCenter[p].nCsetCenterUv[1];
    for (int i = 0; i < 3; ++i) {
        v[5 + i] = a.tRadius[p].nSetRadius[i];
        v[8 + i] = a.tGrad[p].nCsetGrad[i];
    }
}

// It always writes both outputs. At a full programming the caller therefore passes a copy of the
// manual fields and keeps it only if the table was usable.
void cset_auto_calculation(LceCsetParam &d, CsetManualStored &m, const int32_t *v, const uint32_t *reg) {
    for (int i = 0; i < 2; ++i) {
        d.vb0[i] = static_cast<uint16_t>(reg[i]);
        KZ_ISP_LOG_DBG("cset color[%d]:%d\n", i, static_cast<int>(d.vb0[i]));
        m.tColor.nCsetColor[i] = static_cast<int16_t>(v[i]);
    }
    d.vb4[0] = static_cast<uint16_t>(reg[2]);
    KZ_ISP_LOG_DBG("cset center Y:%d\n", static_cast<int>(d.vb4[0]));
    m.tCenter.nCsetCenterY = static_cast<uint16_t>(v[2]);
    for (int i = 0; i < 2; ++i) {
        d.vb4[1 + i] = static_cast<uint16_t>(reg[3 + i]);
        KZ_ISP_LOG_DBG("cset center UV[%d]:%d\n", i, static_cast<int>(d.vb4[1 + i]));
        m.tCenter.nCsetCenterUv[i] = static_cast<int16_t>(v[3 + i]);
    }
    for (int i = 0; i < 3; ++i) {
        d.vb8[i] = static_cast<uint16_t>(reg[5 + i]);
        KZ_ISP_LOG_DBG("cset radius[%d]:%d\n", i, static_cast<int>(d.vb8[i]));
        m.tRadius.nSetRadius[i] = static_cast<uint16_t>(v[5 + i]);
    }
    for (int i = 0; i < 3; ++i) {
        d.vbc[i] = static_cast<uint8_t>(reg[8 + i]);
        KZ_ISP_LOG_DBG("cset grad[%d]:%d\n", i, static_cast<int>(d.vbc[i]));
        m.tGrad.nCsetGrad[i] = static_cast<uint8_t>(v[8 + i]);
    }
}

void cset_register_comm_para_convert(LceCsetParam &d, const LceCsetStoredParam &e) {
    d.enable = e.nCsetEn;
    d.auto_mode = e.nAutoMode;
    d.ref_mode = e.nRefMode;
    d.vac = e.nCsetIoFlag;
    KZ_ISP_LOG_DBG("cset cst_en:%d, nAutoMode:%d, nRefMode:%d, nCsetIoFlag:%d\n", e.nCsetEn, e.nAutoMode,
                   e.nRefMode, e.nCsetIoFlag);
}

// Gives the same register layout as the auto calculation, with Y in vb4[0] and U, V in vb4[1] and
// vb4[2]. Colours and U, V are signed and need the 10-bit {7, 2} form; the rest is unsigned and
// copied.
void cset_register_manual_para_convert(LceCsetParam &d, const CsetManualStored &m) {
    for (int i = 0; i < 2; ++i) {
        d.vb0[i] = static_cast<uint16_t>(encode(m.tColor.nCsetColor[i], {7, 2}));
        KZ_ISP_LOG_DBG("cset cset_color[%d]:%d\n", i, static_cast<int>(d.vb0[i]));
    }
    d.vb4[0] = m.tCenter.nCsetCenterY;
    KZ_ISP_LOG_DBG("cset cset_center[0]:%d\n", static_cast<int>(d.vb4[0]));
    for (int i = 0; i < 2; ++i) {
        d.vb4[1 + i] = static_cast<uint16_t>(encode(m.tCenter.nCsetCenterUv[i], {7, 2}));
        KZ_ISP_LOG_DBG("cset cset_center[%d]:%d\n", 1 + i, static_cast<int>(d.vb4[1 + i]));
    }
    for (int i = 0; i < 3; ++i) {
        d.vb8[i] = m.tRadius.nSetRadius[i];
        KZ_ISP_LOG_DBG("cset cset_radius[%d]:%d\n", i, static_cast<int>(d.vb8[i]));
    }
    for (int i = 0; i < 3; ++i) {
        d.vbc[i] = m.tGrad.nCsetGrad[i];
        KZ_ISP_LOG_DBG("cset cset_t_grad[%d]:%d\n", i, static_cast<int>(d.vbc[i]));
    }
}

// ---- luma noise reduction -----------------------------------------------

constexpr uint32_t kLumaValues = 13; // strength LUT 4, inverse noise LUT 4, slope, offset LUT 4
const Bits kLumaBits[kLumaValues] = {{0, 8},  {0, 8},  {0, 8},  {0, 8}, {1, 10}, {1, 10}, {1, 10},
                                     {1, 10}, {4, 4}, {8, 2}, {8, 2}, {8, 2}, {8, 2}};

// The single slope sits at index 8, between the two tables, which is why the offsets start at 9
// and not at 8.
void lumaLoad(const LumaNrAutoStored &a, uint32_t p, int32_t *v) {
    for (int i = 0; i < 4; ++i) {
        v[i] = a.nYnrSfLut[p][i];
        v[4 + i] = a.tNrLut[p].nYnrInvNrLut[i];
        v[9 + i] = a.tDbpcEdLut[p].nDbpcEdOffsetLut[i];
    }
    v[8] = a.nDbpcEdSlope[p];
}

// For example v = 300 is stored as 44 in value and 1 in unused (1 · 256 + 44). Entries up to 255
// leave unused at 0.
void setSf(LceLumaNrParam &d, int i, uint32_t v) {
    // a 16-bit entry: the register byte, then the byte the driver skips
    d.v24[i].value = static_cast<uint8_t>(v);
    d.v24[i].unused = static_cast<uint8_t>(v >> 8);
}

// Manual and auto mode both end here, so the mapping from index to driver field exists once.
// Whoever fills reg must use the order of lumaLoad().
void lumaValues(LceLumaNrParam &d, const uint32_t *reg) {
    for (int i = 0; i < 4; ++i) {
        setSf(d, i, reg[i]);
        KZ_ISP_LOG_DBG("luma ynr_sf_lut[%d]:%d\n", i, static_cast<int>(reg[i] & 0xFFFFu));
    }
    for (int i = 0; i < 4; ++i) {
        d.v28_2c[i] = static_cast<uint16_t>(reg[4 + i]);
        KZ_ISP_LOG_DBG("luma ynr_inv_noise_lut[%d]:%d\n", i, static_cast<int>(d.v28_2c[i]));
    }
    d.v68 = static_cast<uint8_t>(reg[8]);
    KZ_ISP_LOG_DBG("luma dbpc_ed_slope:%d\n", static_cast<int>(d.v68));
    for (int i = 0; i < 4; ++i) {
        d.v6c_70[i] = static_cast<uint16_t>(reg[9 + i]);
        KZ_ISP_LOG_DBG("luma dbpc_ed_offset_lut[%d]:%d\n", i, static_cast<int>(d.v6c_70[i]));
    }
}

// Takes the plain values, unlike chromaWriteBack(), which stores the encoded ones.
void lumaWriteBack(LumaNrManualStored &m, const int32_t *v) {
    for (int i = 0; i < 4; ++i) {
        m.nYnrSfLut[i] = static_cast<uint8_t>(v[i]);
        m.tNrLut.nYnrInvNrLut[i] = static_cast<uint16_t>(v[4 + i]);
        m.tDbpcEdLut.nDbpcEdOffsetLut[i] = static_cast<uint16_t>(v[9 + i]);
    }
    m.nDbpcEdSlope = static_cast<uint8_t>(v[8]);
}

// No encode() step is needed: the stored entries are placed in reg as they are, in the layout of
// lumaLoad().
void luma_nr_register_manual_para_convert(LceLumaNrParam &d, const LumaNrManualStored &m) {
    uint32_t reg[kLumaValues];
    for (int i = 0; i < 4; ++i) {
        reg[i] = m.nYnrSfLut[i];
        reg[4 + i] = m.tNrLut.nYnrInvNrLut[i];
        reg[9 + i] = m.tDbpcEdLut.nDbpcEdOffsetLut[i];
    }
    reg[8] = m.nDbpcEdSlope;
    lumaValues(d, reg);
}

// The values at the reference (0 when the table is not usable), written
// back as interpolated.
bool luma_nr_auto_calculation(LceLumaNrParam &d, LceLumaNrStoredParam &e, const LceAutoTable &t, Ref ref) {
    // Without a usable table both arrays stay 0: the driver record is still filled, with zeros,
    // and the stored manual fields keep their content. That is why the per-frame path tests
    // usable() before it calls this.
    int32_t v[kLumaValues] = {};
    uint32_t reg[kLumaValues] = {};
    const bool done = interpolateAll(t, ref, kLumaValues, kLumaBits, v, reg);
    if (done)
        lumaWriteBack(e.tManualParam, v);
    lumaValues(d, reg);
    return done;
}

// ---- chroma noise reduction ---------------------------------------------

constexpr uint32_t kChromaValues = 21; // level, inverse noise LUT 4, compensation LUTs 8 + 8
// Index 0 is the level, 1 to 4 the inverse noise entries, and 5 to 20 the two compensation tables,
// which share one format.
Bits chromaBits(uint32_t k) { return k == 0 ? Bits{1, 4} : k < 5 ? Bits{1, 10} : Bits{1, 9}; }

// The two compensation tables are interleaved in the loop but not in v: the Y table fills 5 to 12
// and the saturation table 13 to 20.
void chromaLoad(const ChromaNrAutoStored &a, uint32_t p, int32_t *v) {
    v[0] = a.nCnrLevel[p];
    for (int i = 0; i < 4; ++i)
        v[1 + i] = a.tCnrLut[p].nCnrInvNrLut[i];
    for (int i = 0; i < 8; ++i) {
        v[5 + i] = a.tYLut[p].nCcmpYLut[i];
        v[13 + i] = a.tSatLut[p].nCcmpSatLut[i];
    }
}

void chromaValues(LceChromaNrParam &d, const uint32_t *reg) {
    d.v80 = static_cast<uint8_t>(reg[0]);
    KZ_ISP_LOG_DBG("chroma cnr_level:%d\n", static_cast<int>(d.v80));
    for (int i = 0; i < 4; ++i) {
        d.v84_88[i] = static_cast<uint16_t>(reg[1 + i]);
        KZ_ISP_LOG_DBG("chroma cnr_inv_noise_lut[%d]:%d\n", i, static_cast<int>(d.v84_88[i]));
    }
    for (int i = 0; i < 8; ++i) {
        d.ccmp_a[i] = static_cast<uint16_t>(reg[5 + i]);
        KZ_ISP_LOG_DBG("chroma ccmp_y_lut[%d]:%d\n", i, static_cast<int>(d.ccmp_a[i]));
    }
    for (int i = 0; i < 8; ++i) {
        d.ccmp_b[i] = static_cast<uint16_t>(reg[13 + i]);
        KZ_ISP_LOG_DBG("chroma ccmp_sat_lut[%d]:%d\n", i, static_cast<int>(d.ccmp_b[i]));
    }
}

// The stored fields keep the encoded values (what the block holds).
void chromaWriteBack(ChromaNrManualStored &m, const uint32_t *reg) {
    // encode() returns non-negative values unchanged, so the stored value differs from the
    // interpolated one only where that was negative.
    m.nCnrLevel = static_cast<uint8_t>(reg[0]);
    for (int i = 0; i < 4; ++i)
        m.tCnrLut.nCnrInvNrLut[i] = static_cast<uint16_t>(reg[1 + i]);
    for (int i = 0; i < 8; ++i) {
        m.tYLut.nCcmpYLut[i] = static_cast<uint16_t>(reg[5 + i]);
        m.tSatLut.nCcmpSatLut[i] = static_cast<uint16_t>(reg[13 + i]);
    }
}

// The stored fields hold the register form already, as chromaWriteBack() leaves it, so encoding
// here would be a second conversion. Values written back in auto mode give the same register
// contents when the stage is switched to manual.
void chroma_nr_register_manual_para_convert(LceChromaNrParam &d, const ChromaNrManualStored &m) {
    uint32_t reg[kChromaValues];
    reg[0] = m.nCnrLevel;
    for (int i = 0; i < 4; ++i)
        reg[1 + i] = m.tCnrLut.nCnrInvNrLut[i];
    for (int i = 0; i < 8; ++i) {
        reg[5 + i] = m.tYLut.nCcmpYLut[i];
        reg[13 + i] = m.tSatLut.nCcmpSatLut[i];
    }
    chromaValues(d, reg);
}

// The values at the reference (0 when the table is not usable); the stored
// fields keep them as written.
bool chroma_nr_auto_calculation(LceChromaNrParam &d, LceChromaNrStoredParam &e, const LceAutoTable &t, Ref ref) {
    // interpolateAll() wants an array of formats, so the rule of chromaBits() is spread out into
    // one here.
    Bits bits[kChromaValues];
    for (uint32_t k = 0; k < kChromaValues; ++k)
        bits[k] = chromaBits(k);
    int32_t v[kChromaValues] = {};
    uint32_t reg[kChromaValues] = {};
    const bool done = interpolateAll(t, ref, kChromaValues, bits, v, reg);
    if (done)
        chromaWriteBack(e.tManualParam, reg);
    chromaValues(d, reg);
    return done;
}

// ---- YC range and processing --------------------------------------------

constexpr uint32_t kYcValues = 4; // brightness, contrast, saturation, hue
// The formats matter only to a negative value, as encode() passes others through. The results are
// not read in these formats later: factor() and the hue angle both take the raw number divided by
// 32768.
const Bits kYcBits[kYcValues] = {{6, 10}, {6, 10}, {4, 12}, {1, 15}};

void ycLoad(const YcprocAutoStored &a, uint32_t p, int32_t *v) {
    v[0] = a.nBrightness[p];
    v[1] = a.nContrast[p];
    v[2] = a.nSaturation[p];
    v[3] = a.nHue[p];
}

// The YC range working copy: the record's clip and offsets with its clip
// enable, its ranges with its compression enable, the defaults otherwise.
void ycrtCopy(const LceCtx &c, const LceYcrtStoredParam &r, LceYcInput &in) {
    in.nYcrtEn = r.nYcrtEn;
    // The range stage's own enable gates both parts, so a clip or compression enable has no effect
    // while nYcrtEn is not 1. The context defaults have equal input and output ranges, which gives
    // a gain of 1.
    const bool clip = r.nYcrtEn == 1 && r.nClipEn == 1;
    const bool compress = r.nYcrtEn == 1 && r.nCompressEn == 1;
    for (int i = 0; i < 2; ++i) {
        in.nYrt[i] = clip ? r.nYrt[i] : c.nYrt[i];
        in.nCrt[i] = clip ? r.nCrt[i] : c.nCrt[i];
        in.nYInputRange[i] = compress ? r.tYRange.nYcrtInputRange[i] : c.nYInputRange[i];
        in.nYOutputRange[i] = compress ? r.tYRange.nYcrtOutputRange[i] : c.nYOutputRange[i];
        in.nCInputRange[i] = compress ? r.tCbCrRange.nYcrtInputRange[i] : c.nCInputRange[i];
        in.nCOutputRange[i] = compress ? r.tCbCrRange.nYcrtOutputRange[i] : c.nCOutputRange[i];
    }
}

// Stands in for the processing when it is switched off. The shared gain, offset and matrix are
// computed anyway, and with these values they carry the range conversion alone.
void neutral(const LceCtx &c, LceYcInput &in) {
    in.nBrightness = c.nBrightness;
    in.nContrast = c.nContrast;
    in.nSaturation = c.nSaturation;
    in.nHue = c.nHue;
}

void ycproc_auto_calculation(LceYcInput &in, const uint32_t *reg) {
    in.nBrightness = static_cast<uint16_t>(reg[0]);
    in.nContrast = static_cast<uint16_t>(reg[1]);
    in.nSaturation = static_cast<uint16_t>(reg[2]);
    in.nHue = static_cast<uint16_t>(reg[3]);
    KZ_ISP_LOG_DBG("ycproc nBrightness:%d\n", static_cast<int>(in.nBrightness));
    KZ_ISP_LOG_DBG("ycproc nContrast:%d\n", static_cast<int>(in.nContrast));
    KZ_ISP_LOG_DBG("ycproc nSaturation:%d\n", static_cast<int>(in.nSaturation));
    KZ_ISP_LOG_DBG("ycproc nHue:%d\n", static_cast<int>(in.nHue));
}

// This only logs. The caller reads the enable and the modes from the record itself.
void ycproc_register_comm_para_convert(const LceYcprocStoredParam &p) {
    KZ_ISP_LOG_DBG("ycproc ycproc_en:%d, nAutoMode:%d, nRefMode:%d\n", p.nCprocEn, p.nAutoMode, p.nRefMode);
}

// A factor of unsigned 1.15: v, or `a` · v − `b` from 1.0 up.
float factor(uint16_t raw, float a, float b) {
    // Since a − b is 1 in both uses, the two branches meet at 1.0 without a step. Raw 49152 is
    // 1.5: it gives 15 · 1.5 − 14 = 8.5 for brightness and contrast, and 3 · 1.5 − 2 = 2.5 for
    // saturation. Raw 16384 stays 0.5.
    const float v = static_cast<float>(raw) / 32768.0f;
    return v >= 1.0f ? a * v - b : v;
}

// Holds the value in the range of an unsigned 8.2 field and rounds it to the nearest quarter:
// 10.13 gives floor(40.52 + 0.5) / 4 = 10.25. The later conversion to fixed point then has no
// fraction left to drop.
float quarter(double v) {
    if (v < 0.0)
        v = 0.0;
    if (v > 255.75)
        v = 255.75;
    return static_cast<float>(floor(4.0 * v + 0.5) / 4.0);
}

// The gain of the range k, or 1 (the default ranges' gain) for an empty
// input range, which has none.
float rangeGain(const uint8_t in[2], const uint8_t out[2], const char *plane) {
    // The test keeps the division below from dividing by zero. The differences are taken as int,
    // so a reversed range gives a negative gain; [16, 235] to [0, 255] gives 255 / 219, about
    // 1.164.
    if (in[1] == in[0]) {
        KZ_ISP_LOG_WARN("%s input range [%d, %d] is empty, gain 1 used\n", plane, in[0], in[1]);
        return 1.0f;
    }
    return static_cast<float>(out[1] - out[0]) / static_cast<float>(in[1] - in[0]);
}

// Folds brightness b, contrast c and range gain k into one line, out = g · x + q. Written out it
// is k · (c · (b · (x − i0) − d) + d) + o0: brightness scales from the input's lower end, contrast
// pivots where b · (x − i0) equals d, and the range maps the result to o0.
void yclip_convert_setting(const LceYcInput &in, LceYclipParam &y) {
    const float b = factor(in.nBrightness, 15.0f, 14.0f), c = factor(in.nContrast, 15.0f, 14.0f);
    KZ_ISP_LOG_DBG("ycrt_ycproc birght:%f, contrast:%f\n", static_cast<double>(b), static_cast<double>(c));
    const int i0 = in.nYInputRange[0], o0 = in.nYOutputRange[0];
    KZ_ISP_LOG_DBG("yclip: inputR[0];%d, inputR[1]:%d, outputR[0]:%d, outputR[1]:%d\n", i0, in.nYInputRange[1], o0,
                   in.nYOutputRange[1]);
    const float k = rangeGain(in.nYInputRange, in.nYOutputRange, "luma");
    const float g = b * c * k;
    const float d = static_cast<float>(128 - i0);
    // With b = c = 1 the two terms in d cancel and q is o0 − k · i0, the plain range conversion.
    // With the default ranges that is 16 − 16 = 0.
    const float q = -(k * b) * c * static_cast<float>(i0) - c * d * k + d * k + static_cast<float>(o0);
    double t, u;
    // Both branches split q so that g · (x − t) + u equals g · x + q. Here t + u = 256 and the
    // divisor is at least 1. For [16, 235] to [0, 255] with b = c = 1, g is 1.164 and q −18.63, so
    // t is 126.89 and u 129.11, rounded to 127.0 and 129.0. The neutral case gives 128.0 twice.
    if (g >= 0.0f) {
        t = (256.0 - static_cast<double>(q)) / (static_cast<double>(g) + 1.0);
        u = 256.0 - t;
    } else {
        // factor() never returns a negative value here, so g is negative only when one of the two
        // ranges is reversed. The divisor 1 − g is then above 1, and t = u again satisfies g · (x
        // − t) + u = g · x + q.
        t = u = static_cast<double>(q) / (1.0 - static_cast<double>(g));
    }
    y.v74[0] = static_cast<uint16_t>(kz_float_convert_to_fixed(0, 8, 2, quarter(t)));
    y.v74[1] = static_cast<uint16_t>(kz_float_convert_to_fixed(0, 8, 2, quarter(u)));
    // The cap 15.999542 is what factor() gives for raw 65535, 15 · 65535 / 32768 − 14. It is
    // needed because b, c and k multiply: two factors of 8.5 alone make 72.25. A negative gain is
    // held at −16 and converted as a signed field.
    if (g >= 0.0f)
        y.v78 = static_cast<uint16_t>(kz_float_convert_to_fixed(0, 4, 8, g < 15.999542f ? g : 15.999542f));
    else
        y.v78 = static_cast<uint16_t>(kz_float_convert_to_fixed(1, 4, 8, g > -16.0f ? g : -16.0f));
    y.range[0] = in.nYrt[0];
    y.range[1] = in.nYrt[1];
    KZ_ISP_LOG_DBG("yclip yclip_gain:%d, yclip_offset[0]:%d, yclip_offset[1]:%d, yclip_clip[0];%d, yclip_clip[1];%d\n",
                   y.v78, y.v74[0], y.v74[1], y.range[0], y.range[1]);
}

// After a product: an entry just below 0 is 0.
void flush(float m[2][2]) {
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            if (m[i][j] > -0.000001f && m[i][j] < 0.0f)
                m[i][j] = 0.0f;
}

// out must not be the same array as a or b: entries are written while the inputs are still being
// read.
void product(const float a[2][2], const float b[2][2], float out[2][2]) {
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j];
    // An entry such as −0.0000005, left over from rounding, becomes 0, while −0.00001 is kept.
    flush(out);
}

// Signed 2.5 in a byte: the magnitude × 32 cut, held at the field's limits
// (-4.0 .. 3.96875).
uint8_t cmtxByte(float v) {
    // The conversion yields the magnitude, so the sign is put back by hand as 256 − m: −1.0 gives
    // 32 and then 224. The limits differ by one, as two's complement reaches −128 but only +127:
    // 5.0 is held at 127 and −4.5 at 128, the byte for −4.0.
    uint32_t m = kz_float_convert_to_fixed(0, 2, 5, v);
    if (v < 0.0f) {
        if (m > 128u)
            m = 128u;
        return static_cast<uint8_t>(m == 0 ? 0u : 256u - m);
    }
    return static_cast<uint8_t>(m > 127u ? 127u : m);
}

// Builds the 2×2 chroma matrix as saturation times rotation times range gain. Only the widths of
// the chroma ranges enter, through rangeGain(); their lower ends are not used. Neutral input gives
// the identity, the bytes 32, 0, 0, 32.
void cclip_convert_setting(const LceYcInput &in, LceCclipParam &c) {
    const float s = factor(in.nSaturation, 3.0f, 2.0f);
    // Raw 0 is −3.14159, 32768 is 0 and 65535 just below +3.14159. Raw 49152 is a quarter turn:
    // cosine 0 and sine 1 give, at saturation and gain 1, the bytes 0, 224, 32, 0.
    const float a = (static_cast<float>(in.nHue) / 32768.0f - 1.0f) * 3.14159f;
    KZ_ISP_LOG_DBG("ycrt_ycproc sat:%f, hue:%f\n", static_cast<double>(s), static_cast<double>(a));
    KZ_ISP_LOG_DBG("cclip: inputR[0];%d, inputR[1]:%d, outputR[0]:%d, outputR[1]:%d\n", in.nCInputRange[0],
                   in.nCInputRange[1], in.nCOutputRange[0], in.nCOutputRange[1]);
    const float kc = rangeGain(in.nCInputRange, in.nCOutputRange, "chroma");
    const float co = static_cast<float>(cos(static_cast<double>(a))), si = static_cast<float>(sin(static_cast<double>(a)));
    const float id[2][2] = {{1.0f, 0.0f}, {0.0f, 1.0f}};
    const float sat[2][2] = {{s, 0.0f}, {0.0f, s}};
    const float rot[2][2] = {{co, -si}, {si, co}};
    float m1[2][2], m2[2][2];
    product(id, sat, m1);
    product(m1, rot, m2);
    float e[4];
    for (int k = 0; k < 4; ++k) {
        // The range gain is applied after flush() and before the cut to 2.5, so cmtxByte() limits
        // the full product and not each factor.
        e[k] = m2[k / 2][k % 2] * kc;
        c.vc0[k] = cmtxByte(e[k]);
        KZ_ISP_LOG_DBG("cclip set lce_set_ycproc_cmtx_val cclip_cmtx[%d][%d]:%d\n", k / 2, k % 2, c.vc0[k]);
    }
    KZ_ISP_LOG_DBG("cclip cclip cmtx[0];%f, cmtx[1]:%f, cmtx[2]:%f, cmtx[3]:%f\n", static_cast<double>(e[0]),
                   static_cast<double>(e[1]), static_cast<double>(e[2]), static_cast<double>(e[3]));
    // The limits have two fraction bits, so the defaults −508 and 504 stand for −127 and 126. The
    // lower one is negative and needs the encoded form.
    for (int i = 0; i < 2; ++i)
        c.range[i] = static_cast<uint16_t>(encode(in.nCrt[i], {7, 2}));
}

// Dereferences pModCtx without a test. The module's init and process check it before any stage
// runs, and a direct caller of a stage must do the same.
LceCtx &ctxOf(IspModArg *arg) { return arg->pModCtx->tLce; }

} // namespace

extern "C" {

// Linear interpolation of one value at x, held at the end points outside the table. It returns the
// encoded value, and the plain one through `plain` if that is given. A count of 0 or above
// LCE_AUTO_POINTS gives 0 for both without touching the tables.
uint32_t lce_interpo_calc(uint32_t x, uint32_t n, const uint32_t *xs, const int32_t *ys, uint32_t ibits, uint32_t fbits,
                          int32_t *plain) {
    if (n == 0 || n > LCE_AUTO_POINTS) {
        if (plain)
            *plain = 0;
        return 0;
    }
    KZ_ISP_LOG_DBG("interpo_calc-x_len:%d, x_table[0]:%d, x_table[x_len -1]:%d\n", static_cast<int>(n),
                   static_cast<int>(xs[0]), static_cast<int>(xs[n - 1]));
    int32_t r;
    // With one point these two tests cover every x, so the interpolation below, which reads xs[i +
    // 1], is reached only with two or more.
    if (x < xs[0]) {
        r = ys[0];
    } else if (x >= xs[n - 1]) {
        r = ys[n - 1];
    } else {
        // x[0] <= x < x[n - 1]: some i < n - 1 has x[i] <= x < x[i + 1],
        // however the table is ordered, so the walk stays inside it.
        uint32_t i = 0;
        while (i + 2 < n && !(xs[i] <= x && x < xs[i + 1]))
            ++i;
        // Because xs[i] <= x < xs[i + 1], the unsigned differences cannot wrap and the divisor is
        // at least 1, so two equal neighbours are never divided by. For points 1024 and 2048 with
        // values 10 and 21, x = 1536 gives 512 · 11 / 1024 + 10 = 15.5.
        const float f = static_cast<float>(x - xs[i]) * static_cast<float>(ys[i + 1] - ys[i]) /
                            static_cast<float>(xs[i + 1] - xs[i]) +
                        static_cast<float>(ys[i]);
        // The cast cuts towards zero, so adding half with the value's own sign rounds halves away
        // from zero: 15.5 becomes 16 and −15.5 becomes −16.
        const double h = f >= 0.0f ? static_cast<double>(f) + 0.5 : static_cast<double>(f) - 0.5;
        r = static_cast<int32_t>(h);
        KZ_ISP_LOG_DBG("interpo_calc-lux or gain:%d, lux_0:%d, lux_1:%d, y0:%d, y1:%d, out_val:%d, iq_param_out:%d\n",
                       static_cast<int>(x), static_cast<int>(xs[i]), static_cast<int>(xs[i + 1]),
                       static_cast<int>(ys[i]), static_cast<int>(ys[i + 1]), static_cast<int>(r),
                       static_cast<int>(encode(r, {static_cast<uint8_t>(ibits), static_cast<uint8_t>(fbits)})));
    }
    if (plain)
        *plain = r;
    return encode(r, {static_cast<uint8_t>(ibits), static_cast<uint8_t>(fbits)});
}

// Both results are computed even if neither part is on. One enabled part is enough to switch on
// both clips, which works because ycrtCopy() and neutral() have replaced the other part's values
// by ones that change nothing.
void ycrt_ycproc_coalesce_calc(const LceYcInput *in, LceYclipParam *y, LceCclipParam *c) {
    yclip_convert_setting(*in, *y);
    cclip_convert_setting(*in, *c);
    const uint8_t on = in->nYcrtEn == 1 || in->nCprocEn == 1 ? 1 : 0;
    y->yclip_enable = on;
    c->cclip_enable = on;
}

// One call does one of three things: a full programming if the stored record is pending, a
// per-frame update if the reference moved in auto mode, or nothing. The other four stages follow
// the same pattern.
int32_t lce_shp_proc(IspModArg *arg, IspAlgResultArea *res) {
    LceShpStoredParam *e = entryOf<LceShpStoredParam>(arg->nPipe, kz_isp_pdb_get_lce_shp_inner);
    if (!e) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (e->valid == 0)
        return kShpArg;
    LceCtx &c = ctxOf(arg);
    LceAutoTable &t = c.tShp;
    const Ref ref = referenceOf(res);
    int32_t v[kShpValues] = {};
    uint32_t reg[kShpValues] = {};
    LceShpParam d{};
    if (e->updated == 1) {
        shp_register_comm_para_convert(d, *e);
        if (e->nAutoMode == 1) {
            const ShpAutoStored &a = e->tAutoParam;
            loadTable(t, e->nShpEn, 0, e->nRefMode, a.nParamGrpNum, a.nRefVal, ref,
                      [&](uint32_t p, int32_t *out) { shpLoad(a, p, out); });
            // shp_auto_calculation() also writes the manual fields, with zeros if the table was
            // not usable. Working on a copy and keeping it only for a usable table protects the
            // stored manual settings.
            ShpManualStored m = e->tManualParam;
            interpolateAll(t, ref, kShpValues, kShpBits, v, reg);
            shp_auto_calculation(d, m, v, reg);
            if (usable(t))
                e->tManualParam = m;
        } else {
            shp_register_manual_para_convert(d, e->tManualParam);
        }
        // Set after the load, so that moved() judges the next frames by the mode just programmed.
        // In manual mode the old points stay in the table but are not used.
        t.nAutoMode = e->nAutoMode;
        // Set before the driver call, so runStages() pushes the partition even if that call fails
        // after part of the block was written.
        c.changed = 1;
        if (lce_shp_setup(arg->hDrv, arg->nPipe, &d) != 0) {
            KZ_ISP_LOG_ERR("lce shp setup failed\n");
            return kShpSetup; // the record stays pending
        }
        e->updated = 0;
        return 0;
    }
    // The order matters: moved() is cheap and keeps the interpolation away from frames with an
    // unchanged reference. An unusable table returns here with the remembered reference untouched.
    if (!moved(t, ref, t.nEnable[0] == 1) || !interpolateAll(t, ref, kShpValues, kShpBits, v, reg))
        return 0;
    // The stored fields can be written directly, as the table has proved usable. They then show
    // the values in force for this frame.
    shp_auto_calculation(d, e->tManualParam, v, reg);
    // Stored before the driver's result is known: after a failure the next update comes when the
    // reference moves again.
    t.last_total_gain = ref.gain;
    t.last_lux = ref.lux;
    c.changed = 1;
    if (lce_shp_update(arg->hDrv, arg->nPipe, &d) != 0) {
        KZ_ISP_LOG_ERR("lce shp setup failed\n");
        return kShpSetup;
    }
    return 0;
}

int32_t lce_cset_proc(IspModArg *arg, IspAlgResultArea *res) {
    LceCsetStoredParam *e = entryOf<LceCsetStoredParam>(arg->nPipe, kz_isp_pdb_get_lce_cset_inner);
    if (!e) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (e->valid == 0)
        return kCsetInvalid;
    LceCtx &c = ctxOf(arg);
    LceAutoTable &t = c.tCset;
    const Ref ref = referenceOf(res);
    int32_t v[kCsetValues] = {};
    uint32_t reg[kCsetValues] = {};
    LceCsetParam d{};
    if (e->updated == 1) {
        cset_register_comm_para_convert(d, *e);
        if (e->nAutoMode == 1) {
            const CsetAutoStored &a = e->tAutoParam;
            loadTable(t, e->nCsetEn, 0, e->nRefMode, a.nParamGrpNum, a.nRefVal, ref,
                      [&](uint32_t p, int32_t *out) { csetLoad(a, p, out); });
            // A copy for the same reason as in the sharpening stage: an unusable table would put
            // zeros over the stored manual fields.
            CsetManualStored m = e->tManualParam;
            interpolateAll(t, ref, kCsetValues, kCsetBits, v, reg);
            cset_auto_calculation(d, m, v, reg);
            if (usable(t))
                e->tManualParam = m;
        } else {
            cset_register_manual_para_convert(d, e->tManualParam);
        }
        t.nAutoMode = e->nAutoMode;
        c.changed = 1;
        const uint32_t r = lce_cset_setup(arg->hDrv, arg->nPipe, &d);
        // Cleared before the result is looked at, so a request is tried once. The sharpening stage
        // instead keeps its record pending after a failure.
        e->updated = 0;
        if (r != 0) {
            KZ_ISP_LOG_ERR("lce cset setup failed\n");
            return kCsetSetup;
        }
        return 0;
    }
    if (!moved(t, ref, t.nEnable[0] == 1) || !interpolateAll(t, ref, kCsetValues, kCsetBits, v, reg))
        return 0;
    cset_auto_calculation(d, e->tManualParam, v, reg); // the four flag bytes stay 0
    t.last_total_gain = ref.gain;
    t.last_lux = ref.lux;
    c.changed = 1;
    if (lce_cset_update(arg->hDrv, arg->nPipe, &d) != 0) {
        KZ_ISP_LOG_ERR("lce_cset_update failed\n");
        return kCsetSetup;
    }
    return 0;
}

int32_t lce_luma_nr_proc(IspModArg *arg, IspAlgResultArea *res) {
    LceLumaNrStoredParam *e = entryOf<LceLumaNrStoredParam>(arg->nPipe, kz_isp_pdb_get_lce_luma_nr_inner);
    if (!e) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (e->valid == 0)
        return kLumaInvalid;
    LceCtx &c = ctxOf(arg);
    LceAutoTable &t = c.tLumaNr;
    const Ref ref = referenceOf(res);
    LceLumaNrParam d{};
    if (e->updated == 1) {
        d.auto_mode = e->nAutoMode;
        d.ref_mode = e->nRefMode;
        d.ynr_enable = e->nYnrEn;
        d.dbpc_enable = e->nDbpcEn;
        if (e->nAutoMode == 1) {
            const LumaNrAutoStored &a = e->tAutoParam;
            loadTable(t, e->nYnrEn, e->nDbpcEn, e->nRefMode, a.nParamGrpNum, a.nRefVal, ref,
                      [&](uint32_t p, int32_t *out) { lumaLoad(a, p, out); });
            // The bool is not needed here: the setup follows either way, with zero values if the
            // table could not be used, and the manual fields are replaced only for a usable one.
            luma_nr_auto_calculation(d, *e, t, ref);
        } else {
            luma_nr_register_manual_para_convert(d, e->tManualParam);
        }
        t.nAutoMode = e->nAutoMode;
        c.changed = 1;
        const uint32_t r = lce_luma_nr_setup(arg->hDrv, arg->nPipe, &d);
        e->updated = 0;
        if (r != 0) {
            KZ_ISP_LOG_ERR("lce_luma_nr_setup failed\n");
            return kLumaSetup;
        }
        return 0;
    }
    // Per-frame updates need both switches on. With only one on, the values of the last full
    // programming stay in force. usable() is tested apart because the calculation below would
    // otherwise fill the record with zeros.
    if (!moved(t, ref, t.nEnable[0] == 1 && t.nEnable[1] == 1) || !usable(t))
        return 0;
    // This stage uses the same setup call for both paths, and d starts as all zeros, so the
    // enables must be restored from the working table or the update would pass them as off.
    d.ynr_enable = t.nEnable[0];
    d.dbpc_enable = t.nEnable[1];
    luma_nr_auto_calculation(d, *e, t, ref);
    t.last_total_gain = ref.gain;
    t.last_lux = ref.lux;
    c.changed = 1;
    if (lce_luma_nr_setup(arg->hDrv, arg->nPipe, &d) != 0) {
        KZ_ISP_LOG_ERR("lce_luma_nr_setup failed\n");
        return kLumaSetup;
    }
    return 0;
}

int32_t lce_chroma_nr_proc(IspModArg *arg, IspAlgResultArea *res) {
    LceChromaNrStoredParam *e = entryOf<LceChromaNrStoredParam>(arg->nPipe, kz_isp_pdb_get_lce_chroma_nr_inner);
    if (!e) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (e->valid == 0)
        return kChromaInvalid;
    LceCtx &c = ctxOf(arg);
    LceAutoTable &t = c.tChromaNr;
    const Ref ref = referenceOf(res);
    LceChromaNrParam d{};
    if (e->updated == 1) {
        d.auto_mode = e->nAutoMode;
        d.ref_mode = e->nRefMode;
        d.cnr_enable = e->nCnrEn;
        d.ccmp_enable = e->nCcmpEn;
        if (e->nAutoMode == 1) {
            const ChromaNrAutoStored &a = e->tAutoParam;
            loadTable(t, e->nCnrEn, e->nCcmpEn, e->nRefMode, a.nParamGrpNum, a.nRefVal, ref,
                      [&](uint32_t p, int32_t *out) { chromaLoad(a, p, out); });
            // Writes the encoded values into the stored manual fields, so these are register
            // values and not plain numbers when the table holds negative entries.
            chroma_nr_auto_calculation(d, *e, t, ref);
        } else {
            chroma_nr_register_manual_para_convert(d, e->tManualParam);
        }
        t.nAutoMode = e->nAutoMode;
        c.changed = 1;
        const uint32_t r = lce_chroma_nr_setup(arg->hDrv, arg->nPipe, &d);
        e->updated = 0;
        if (r != 0) {
            KZ_ISP_LOG_ERR("lce_chroma_nr_setup failed\n");
            return kChromaSetup;
        }
        return 0;
    }
    if (!moved(t, ref, t.nEnable[0] == 1 && t.nEnable[1] == 1) || !usable(t))
        return 0;
    // The enables come from the table as loaded at the last full programming, since the zeroed
    // record would otherwise carry them as off into the setup.
    d.cnr_enable = t.nEnable[0];
    d.ccmp_enable = t.nEnable[1];
    chroma_nr_auto_calculation(d, *e, t, ref);
    t.last_total_gain = ref.gain;
    t.last_lux = ref.lux;
    c.changed = 1;
    if (lce_chroma_nr_setup(arg->hDrv, arg->nPipe, &d) != 0) {
        KZ_ISP_LOG_ERR("lce_chroma_nr_setup failed\n");
        return kChromaSetup;
    }
    return 0;
}

// Serves two stored records with one driver call, because gain, offset and matrix mix the range
// with the processing. A change in either record therefore rebuilds both outputs from both
// records.
int32_t lce_ycrt_ycproc_proc(IspModArg *arg, IspAlgResultArea *res) {
    LceYcprocStoredParam *p = entryOf<LceYcprocStoredParam>(arg->nPipe, kz_isp_pdb_get_lce_ycproc_inner);
    LceYcrtStoredParam *r = entryOf<LceYcrtStoredParam>(arg->nPipe, kz_isp_pdb_get_lce_ycrt_inner);
    if (!p || !r) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (p->valid == 0 || r->valid == 0)
        return kYcInvalid;
    LceCtx &c = ctxOf(arg);
    LceAutoTable &t = c.tYcproc;
    const Ref ref = referenceOf(res);
    int32_t v[kYcValues] = {};
    uint32_t reg[kYcValues] = {};
    LceYcInput in{};
    LceYclipParam y{};
    LceCclipParam cc{};
    if (p->updated == 1 || r->updated == 1) {
        ycrtCopy(c, *r, in);
        ycproc_register_comm_para_convert(*p);
        // The per-frame path tests this copy in the context in place of the table's enable flag,
        // so it must be refreshed here in manual mode too, when loadTable() is not called.
        c.nCprocEn = p->nCprocEn;
        in.nCprocEn = p->nCprocEn;
        if (p->nAutoMode == 1) {
            const YcprocAutoStored &a = p->tAutoParam;
            // The table is loaded even with the processing off; the values are then taken from
            // neutral(), and moved() stays false because of the enable.
            loadTable(t, p->nCprocEn, 0, p->nRefMode, a.nParamGrpNum, a.nRefVal, ref,
                      [&](uint32_t k, int32_t *out) { ycLoad(a, k, out); });
            if (p->nCprocEn == 1) {
                interpolateAll(t, ref, kYcValues, kYcBits, v, reg);
                ycproc_auto_calculation(in, reg);
                // The stored manual values are replaced only when the table gave real ones; zeros
                // from an unusable table do not reach the record.
                if (usable(t))
                    p->tManualParam = {in.nBrightness, in.nContrast, in.nSaturation, in.nHue};
            } else {
                neutral(c, in);
            }
        } else if (p->nCprocEn == 1) {
            in.nBrightness = p->tManualParam.nBrightness;
            in.nContrast = p->tManualParam.nContrast;
            in.nSaturation = p->tManualParam.nSaturation;
            in.nHue = p->tManualParam.nHue;
        } else {
            neutral(c, in);
        }
        t.nAutoMode = p->nAutoMode;
        KZ_ISP_LOG_DBG("ycrt_ycproc nYcrtEn:%d, nCprocEn:%d, nClipEn:%d, nCompressEn:%d\n", r->nYcrtEn, p->nCprocEn,
                       r->nClipEn, r->nCompressEn);
        ycrt_ycproc_coalesce_calc(&in, &y, &cc);
        c.changed = 1;
        const uint32_t rr = lce_ycrt_ycproc_setup(arg->hDrv, arg->nPipe, &y, &cc, 1, 1);
        // One setup covered both records, so both requests end here, whatever its result.
        p->updated = 0;
        r->updated = 0;
        if (rr != 0) {
            KZ_ISP_LOG_ERR("lce_ycrt_ycproc_setup failed\n");
            return kYcSetup;
        }
        return 0;
    }
    if (!moved(t, ref, c.nCprocEn == 1) || !interpolateAll(t, ref, kYcValues, kYcBits, v, reg))
        return 0;
    // `in` is local and nothing of it survives between frames, so the range part must be taken
    // from the stored record again; without it the new factors would be combined with empty
    // ranges.
    ycrtCopy(c, *r, in);
    in.nCprocEn = c.nCprocEn;
    ycproc_auto_calculation(in, reg);
    p->tManualParam = {in.nBrightness, in.nContrast, in.nSaturation, in.nHue};
    ycrt_ycproc_coalesce_calc(&in, &y, &cc);
    t.last_total_gain = ref.gain;
    t.last_lux = ref.lux;
    c.changed = 1;
    if (lce_ycproc_updae(arg->hDrv, arg->nPipe, &y, &cc) != 0) {
        KZ_ISP_LOG_ERR("lce_ycproc_updae failed\n");
        return kYcSetup;
    }
    return 0;
}

} // extern "C"

namespace {

// The five stages in order, then the partition push when any wrote the
// block; 57347 when anything failed (every stage runs regardless).
int32_t runStages(IspModArg *arg, IspAlgResultArea *res) {
    // The codes are merged bit by bit, so the logged number only tells that something failed:
    // 57603 and 57859 together read 58115, which is also the code of another stage.
    uint32_t r = 0;
    r |= static_cast<uint32_t>(lce_shp_proc(arg, res));
    r |= static_cast<uint32_t>(lce_cset_proc(arg, res));
    r |= static_cast<uint32_t>(lce_luma_nr_proc(arg, res));
    r |= static_cast<uint32_t>(lce_chroma_nr_proc(arg, res));
    r |= static_cast<uint32_t>(lce_ycrt_ycproc_proc(arg, res));
    LceCtx &c = ctxOf(arg);
    // One push covers the whole frame, however many stages wrote. The flag is cleared even if the
    // push fails, so the next push waits for another change.
    if (c.changed) {
        r |= lce_partition_setup(arg->nPipe);
        c.changed = 0;
    }
    if (r != 0) {
        KZ_ISP_LOG_ERR("lce_setup proc failed. kzRet = 0x%x\n", r);
        return kProcFailed;
    }
    return 0;
}

// Must run before the first runStages(): the stages read the tables and defaults. A zeroed table
// has count 0 and auto mode 0, so neither usable() nor moved() accepts it before a full
// programming.
void initCtx(LceCtx &c) {
    c.changed = 0;
    c.nCprocEn = 0;
    c.nBrightness = c.nContrast = c.nSaturation = c.nHue = kNeutral;
    c.nYrt[0] = 4;
    c.nYrt[1] = 1016;
    c.nCrt[0] = -508;
    c.nCrt[1] = 504;
    // Input and output are set equal on purpose of the arithmetic: rangeGain() gives exactly 1 and
    // the luma offset q is 0, so a disabled compression leaves the picture as it is.
    c.nYInputRange[0] = c.nYOutputRange[0] = 16;
    c.nYInputRange[1] = c.nYOutputRange[1] = 235;
    c.nCInputRange[0] = c.nCOutputRange[0] = 16;
    c.nCInputRange[1] = c.nCOutputRange[1] = 240;
    for (LceAutoTable *t : {&c.tShp, &c.tCset, &c.tLumaNr, &c.tChromaNr, &c.tYcproc})
        memset(t, 0, sizeof *t);
    for (LceAutoTable *t : {&c.tShp, &c.tLumaNr}) {
        // These starting references have no effect on moved() while the auto mode is 0, and
        // loadTable() overwrites them before that mode is set to 1.
        t->last_total_gain = 1024;
        t->last_lux = 51200;
    }
}

} // namespace

extern "C" {

int32_t isp_mod_lce_init(IspModArg *arg) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return kInitArg;
    }
    if (lce_init(arg->hDrv, arg->nPipe) != 0) {
        KZ_ISP_LOG_ERR("lce shp init failed\n");
        return kInitFailed;
    }
    initCtx(ctxOf(arg));
    // Without a result area the reference is 0/0. As the tables were just cleared, only records
    // marked as updated are programmed. A stage failure makes init return 57347, after lce_init()
    // has already succeeded.
    return runStages(arg, nullptr);
}

int32_t isp_mod_lce_process(IspModArg *arg, void *result) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("invalid params\n");
        return kShpArg;
    }
    // A null result is refused here because the stages would accept it: referenceOf() would turn
    // it into 0/0, and auto mode would program the values for that reference.
    if (!result) {
        KZ_ISP_LOG_ERR("3A alg result is NULL\n");
        return kNoResult;
    }
    return runStages(arg, static_cast<IspAlgResultArea *>(result));
}

int32_t isp_mod_lce_deinit(IspModArg *arg) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return kInitArg;
    }
    // The context is left as it is; the next init resets it before any stage reads it.
    if (lce_deinit(arg->hDrv, arg->nPipe) != 0) {
        KZ_ISP_LOG_ERR("lce shp deinit failed\n");
        return kDeinitFailed;
    }
    return 0;
}

int32_t kz_isp_mod_register_lce(IspAlgList *list, IspAlgInsertFn insert) {
    return kz_isp_mod_register(list, insert, ISP_ALG_LCE, isp_mod_lce_init, isp_mod_lce_deinit, isp_mod_lce_process,
                               kShpArg, kNoMem, "malloc failed.", 1, 1);
}

} // extern "C"
