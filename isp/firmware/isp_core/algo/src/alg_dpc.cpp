// The defect pixel module (id 2): geometry and HDR regions, the static bad
// pixel table of the current conversion gain, the noise LUT, white-balance
// gains, the detection and interpolation strengths, colour limits, margins
// and quick-detect thresholds of the defect pixel block; manual values or
// values interpolated over gain or lux (written back into the stored
// record); full programming on a new record, group updates otherwise.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "kz_cam_pdb.h"
#include "kz_isp_alg.h"
#include "kz_isp_comm.h"
#include "kz_isp_drv_blc_dpc.h"
#include "kz_isp_pdb.h"

namespace {

// Zero means success throughout, and any other value ends the calling sequence. The entry points
// hand these codes on unchanged, except that a block call failing with its own code is mapped to
// the code of the stage it failed in.
constexpr int32_t kArg = 12289, kNoMem = 12290, kFree = 12291, kInit = 12292, kSetup = 12293, kUpdate = 12294,
                  kDeinit = 12295, kNoResult = 40965, kModNoMem = 4124;
constexpr int32_t kNull = static_cast<int32_t>(ISP_ALG_ERR_NULL);
// One table entry takes four bytes. allocBuffers uses this full size whatever the current table
// length, and set_sbpc uses the same factor to turn entry counts into bytes.
constexpr uint32_t kSbpcBytes = DPC_SBPC_MAX_ENTRIES * 4u;

// Both lookups fold a failed database call into a null pointer, so callers need just one test. The
// pointers lead to the shared records themselves, and writes through entry() change the stored
// parameters.
isp_pipe_pdb_t *attrs(uint32_t pipe) {
    isp_pipe_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0)
        return nullptr;
    return rec;
}

DpcStoredParam *entry(uint32_t pipe) {
    DpcStoredParam *e = nullptr;
    return kz_isp_pdb_get_dpc_inner(pipe, &e) == 0 ? e : nullptr;
}

bool online(const isp_pipe_pdb_t *a) { return a->ePipeDataSrc == 0; }
// The cap of 4 bounds the index into the per-frame gains and the handles. A pipe with no frames
// gives 0, and the loops over frames then do nothing.
uint32_t frames(const isp_pipe_pdb_t *a) { return std::min<uint32_t>(a->nFrameNum, 4); }
// Online, the frames arrive merged in one picture, so one hardware channel serves them all;
// otherwise each frame has its own channel. With three frames this gives 1 online and 3 offline.
uint32_t channels(const isp_pipe_pdb_t *a) { return online(a) ? std::min<uint32_t>(frames(a), 1) : frames(a); }
// Modes 1 and 2 select the LCG table and buffer, any other value the HCG ones. noiseInput and
// set_sbpc both ask here, so the noise model and the pixel table cannot disagree about the
// conversion gain.
bool lcg(uint32_t mode) { return mode == 1 || mode == 2; }

void justOnce(uint32_t pipe, uint32_t chn) {
    KZ_ISP_LOG_DBG("pipe[%d], KZ_PIPE_SOURCE_DEV_ONLINE, Just once (chn = %d)\n", static_cast<int>(pipe),
                   static_cast<int>(chn));
}

uint32_t get_dpc_device_id(uint32_t pipe, const isp_pipe_pdb_t *a) {
    KZ_ISP_LOG_DBG("pipe[%d], KZ_ISP_PIPE_SOURCE_E = %d, KZ_PRE_OUTPUT_ID_E = %d, pipe_attr->sns_dol_num = %d\n",
                   static_cast<int>(pipe), static_cast<int>(a->ePipeDataSrc), static_cast<int>(a->ePreOutput),
                   static_cast<int>(a->nFrameNum));
    uint32_t id = a->ePreOutput;
    // The device id must be 0 or 1. Any other output falls back to 0 with a logged error, and the
    // caller carries on normally.
    if (id > 1) {
        KZ_ISP_LOG_ERR("pipe[%d], not full or lite !!! use default device_id (full:0)\n", static_cast<int>(pipe));
        id = 0;
    }
    KZ_ISP_LOG_DBG("pipe[%d], %d (full:0 lite:1)\n", static_cast<int>(pipe), static_cast<int>(id));
    return id;
}

// The frame's inputs: from the result area, or the remembered values.
struct FrameIn {
    // A null r means that no frame has been measured yet, as during init. Reads then fall back to
    // the last_* fields, which isp_mod_dpc_init must therefore fill before programming.
    const DpcCtx *c;
    const IspAlgResultArea *r;
    uint32_t gain(uint32_t k) const { return r ? r->tAe.nTotalGain[k] : c->last_total_gain[k]; }
    uint32_t lux() const { return r ? r->tAe.nLux : c->last_lux; }
    uint32_t mode() const { return r ? r->tAe.nHcgLcgMode : c->last_hcg_lcg_mode; }
    uint32_t wbR() const { return r ? r->tAwb.nRGain : c->last_wb_gain_r; }
    uint32_t wbB() const { return r ? r->tAwb.nBGain : c->last_wb_gain_b; }
};

uint32_t reference(const DpcStoredParam *p, const FrameIn &in, uint32_t k) {
    // The gain belongs to frame k, while lux is one value for the whole scene. In lux mode every
    // channel therefore gets the same interpolation point.
    return p->nRefMode == 1 ? in.gain(k) : in.lux();
}

// The bracket of x in the table: -1 below the first point, -2 at or above the
// last, -3 when the scan fails (not ascending), else i with x[i] <= x < x[i+1].
int32_t bracket(uint32_t x, const uint32_t *ref, uint32_t n) {
    // The table needs at least one point, because n - 1 is used as an index; autoUsable guards the
    // callers. With a single point, each x ends in -1 or -2, and both lead to that one value.
    if (x < ref[0])
        return -1;
    if (x >= ref[n - 1])
        return -2;
    // For points 1024, 2048, 4096, an x of 3000 passes 2048 and stops at i = 1. An x equal to a
    // point opens the bracket that starts there: 2048 also gives 1, but 4096 has already returned
    // -2.
    uint32_t i = 0;
    while (i + 1 < n && x >= ref[i + 1])
        ++i;
    if (i + 1 >= n || x < ref[i])
        return -3;
    return static_cast<int32_t>(i);
}

template <typename T> uint32_t interpolate(uint32_t x, const uint32_t *ref, uint32_t n, int32_t i, T y0, T y1, T yi,
                                          T yj) {
    // y0, y1: first and last point; yi, yj: the bracket's points.
    if (i == -1)
        return static_cast<uint32_t>(y0);
    if (i == -2)
        return static_cast<uint32_t>(y1);
    if (i == -3)
        return 0;
    // The bracket guarantees lo <= x < hi, so hi - lo is not zero and neither unsigned difference
    // wraps.
    const uint32_t lo = ref[i], hi = ref[i + 1];
    const float a = static_cast<float>(hi - x) / static_cast<float>(hi - lo);
    const float b = static_cast<float>(x - lo) / static_cast<float>(hi - lo);
    // The two weights add up to 1. With x = 3000 between 2048 and 4096 and the values 10 and 20,
    // they are about 0.535 and 0.465, so v is about 14.65 and the result 15.
    const float v = a * static_cast<float>(yi) + b * static_cast<float>(yj);
    (void)n;
    const double d = static_cast<double>(v) + 0.5;
    // Adding 0.5 before the cast rounds to nearest. Results at or below zero are cut to 0 first,
    // since converting a negative value of -1 or less to an unsigned type is undefined.
    return d <= 0.0 ? 0u : static_cast<uint32_t>(d);
}

template <typename T> uint32_t interpo_calc(uint32_t x, const DpcAutoStored &t, const T *y, uint32_t chn) {
    const uint32_t n = t.nParamGrpNum;
    const int32_t i = bracket(x, t.nRefVal, n);
    // Outside the table i is negative and must not index y, so y[0] stands in for both bracket
    // points; interpolate ignores them in that case.
    const uint32_t v = interpolate<T>(x, t.nRefVal, n, i, y[0], y[n - 1], i >= 0 ? y[i] : y[0], i >= 0 ? y[i + 1] : y[0]);
    KZ_ISP_LOG_DBG("chn[%d], iq_param_out = %d\n", static_cast<int>(chn), static_cast<int>(v));
    return v;
}

template <typename T> void interpo_calc_array(uint32_t x, const DpcAutoStored &t, const T (*y)[3], uint32_t out[3],
                                              uint32_t chn) {
    const uint32_t n = t.nParamGrpNum;
    // One scan serves all three colours because they share the reference points; only the column
    // of y changes in the loop.
    const int32_t i = bracket(x, t.nRefVal, n);
    for (uint32_t c = 0; c < 3; ++c)
        out[c] = interpolate<T>(x, t.nRefVal, n, i, y[0][c], y[n - 1][c], i >= 0 ? y[i][c] : y[0][c],
                                i >= 0 ? y[i + 1][c] : y[0][c]);
    KZ_ISP_LOG_DBG("chn[%d], iq_param_out[0] = %d, iq_param_out[1] = %d, iq_param_out[2] = %d\n", static_cast<int>(chn),
                   static_cast<int>(out[0]), static_cast<int>(out[1]), static_cast<int>(out[2]));
}

// An auto table with no point reads nothing: the manual values stay.
bool autoUsable(const DpcStoredParam *p) { return p->nAutoMode == 1 && p->tAutoParam.nParamGrpNum > 0; }

void interpo_calc_quickdetthreshold(DpcStoredParam *p, const FrameIn &in, uint32_t chn, uint16_t th[3]) {
    uint32_t t[3];
    // Without merging, a channel handles one frame, so the first threshold is the table column of
    // that frame. Channel 1 ends with {t[1], t[1], t[2]}. A channel index of 3 has no column and
    // leaves th[0] as the caller set it.
    interpo_calc_array(reference(p, in, chn), p->tAutoParam, p->tAutoParam.nQuickDetThreshold, t, chn);
    if (chn < 3)
        th[0] = static_cast<uint16_t>(t[chn]);
    th[1] = static_cast<uint16_t>(t[1]);
    th[2] = static_cast<uint16_t>(t[2]);
    KZ_ISP_LOG_DBG("chn[%d], quick_det_th_0 = %d, quick_det_th_1 = %d, quick_det_th_2 = %d\n", static_cast<int>(chn),
                   th[0], th[1], th[2]);
    // The result goes back into the manual part of the stored record, so that part shows what is
    // in force. The record is shared by all channels, and the last one processed determines what
    // remains.
    memcpy(p->tManualParam.nQuickDetThreshold, th, 3 * sizeof(uint16_t));
}

void interpo_calc_quickdetthreshold_merge_mode(DpcStoredParam *p, const FrameIn &in, const isp_pipe_pdb_t *a,
                                               uint16_t th[3]) {
    for (uint32_t k = 0; k < frames(a); ++k) {
        uint32_t t[3];
        interpo_calc_array(reference(p, in, k), p->tAutoParam, p->tAutoParam.nQuickDetThreshold, t, k);
        // Each frame overwrites the thresholds from its own index upwards, so threshold j ends up
        // with the gain of frame j, or of the last frame if there are fewer. With two frames,
        // th[0] follows frame 0, and th[1] and th[2] follow frame 1.
        for (uint32_t j = k; j < 3; ++j)
            th[j] = static_cast<uint16_t>(t[j]);
    }
    KZ_ISP_LOG_DBG("merge mode, quick_det_th_0 = %d, quick_det_th_1 = %d, quick_det_th_2 = %d\n", th[0], th[1], th[2]);
    memcpy(p->tManualParam.nQuickDetThreshold, th, 3 * sizeof(uint16_t));
}

void quickDet(DpcStoredParam *p, const FrameIn &in, const isp_pipe_pdb_t *a, uint32_t chn, uint16_t th[3]) {
    if (online(a))
        interpo_calc_quickdetthreshold_merge_mode(p, in, a, th);
    else
        interpo_calc_quickdetthreshold(p, in, chn, th);
}

// Items 1 to 3 of the auto conversion: strengths, colour ratios, margins.
void autoStrengths(DpcStoredParam *p, const FrameIn &in, uint32_t chn, uint8_t m[4], DpcLimit *lim) {
    const DpcAutoStored &t = p->tAutoParam;
    // All strengths, ratios and margins of a channel come from this one reference value, so they
    // always belong to the same gain or lux.
    const uint32_t x = reference(p, in, chn);
    m[0] = static_cast<uint8_t>(interpo_calc(x, t, t.nDetM1, chn));
    m[1] = static_cast<uint8_t>(interpo_calc(x, t, t.nDetM2, chn));
    m[2] = static_cast<uint8_t>(interpo_calc(x, t, t.nInterpolateM3, chn));
    m[3] = static_cast<uint8_t>(interpo_calc(x, t, t.nInterpolateM4, chn));
    for (uint32_t i = 0; i < 4; ++i)
        KZ_ISP_LOG_DBG("chn[%d], m%d = %d\n", static_cast<int>(chn), static_cast<int>(i + 1), m[i]);
    uint32_t v[3];
    interpo_calc_array(x, t, t.nColorLimitRatio, v, chn);
    for (uint32_t c = 0; c < 3; ++c)
        lim->color_limit_ratio[c] = static_cast<uint8_t>(v[c]);
    KZ_ISP_LOG_DBG("chn[%d], color_limit_ratio[0] = %d, color_limit_ratio[1] = %d, color_limit_ratio[2] = %d\n",
                   static_cast<int>(chn), v[0], v[1], v[2]);
    uint32_t u[3], l[3];
    interpo_calc_array(x, t, t.nMarginU, u, chn);
    interpo_calc_array(x, t, t.nMarginL, l, chn);
    for (uint32_t c = 0; c < 3; ++c) {
        // Upper and lower margins are interleaved as {u0, l0, u1, l1, u2, l2}. manualStrengths and
        // the write-back below depend on the same order.
        lim->margin[2 * c] = static_cast<uint16_t>(u[c]);
        lim->margin[2 * c + 1] = static_cast<uint16_t>(l[c]);
    }
    KZ_ISP_LOG_DBG("chn[%d], marginu[0] = %d, marginu[1] = %d, marginu[2] = %d\n", static_cast<int>(chn), u[0], u[1],
                   u[2]);
    KZ_ISP_LOG_DBG("chn[%d], marginl[0] = %d, marginl[1] = %d, marginl[2] = %d\n", static_cast<int>(chn), l[0], l[1],
                   l[2]);
    // The interpolated values replace the stored manual ones. If auto mode is later turned off
    // without new manual values, manualStrengths picks up the last interpolated set and not the
    // values entered before.
    DpcManualStored &mp = p->tManualParam;
    mp.nDetM1 = m[0];
    mp.nDetM2 = m[1];
    mp.nInterpolateM3 = m[2];
    mp.nInterpolateM4 = m[3];
    for (uint32_t c = 0; c < 3; ++c) {
        mp.nColorLimitRatio[c] = lim->color_limit_ratio[c];
        mp.nMarginU[c] = lim->margin[2 * c];
        mp.nMarginL[c] = lim->margin[2 * c + 1];
    }
}

void manualStrengths(const DpcStoredParam *p, uint32_t chn, DpcSetupParam *s) {
    const DpcManualStored &m = p->tManualParam;
    s->m1 = m.nDetM1;
    s->m2 = m.nDetM2;
    s->m3 = m.nInterpolateM3;
    s->m4 = m.nInterpolateM4;
    for (uint32_t c = 0; c < 3; ++c) {
        s->limit.margin[2 * c] = m.nMarginU[c];
        s->limit.margin[2 * c + 1] = m.nMarginL[c];
        s->limit.color_limit_ratio[c] = m.nColorLimitRatio[c];
    }
    // The first threshold depends on the channel here too, matching
    // interpo_calc_quickdetthreshold. The caller's zero stays for a channel without a stored
    // threshold.
    if (chn < 3)
        s->quick_det.th[0] = m.nQuickDetThreshold[chn];
    s->quick_det.th[1] = m.nQuickDetThreshold[1];
    s->quick_det.th[2] = m.nQuickDetThreshold[2];
}

void fixedRow(uint16_t row[9]) {
    static const double kRow[9] = {2.0, 2.0, 2.0, 2.0, 2.0, 4.0, 5.46484375, 7.29296875, 9.74609375};
    // The nine values are constants, so the rows are the same for every channel, frame and gain.
    for (uint32_t i = 0; i < 9; ++i)
        row[i] = static_cast<uint16_t>(kz_double_convert_to_fixed(0, 8, 6, kRow[i]));
}

void noiseInput(const DpcStoredParam *p, uint32_t mode, DpcNoiseInput *in) {
    const DpcTableStored &t = lcg(mode) ? p->tLcgTable : p->tHcgTable;
    // Clearing the structure first keeps fields that are not set below from carrying stack
    // contents into the noise model.
    memset(in, 0, sizeof *in);
    in->quick_det_enable = 1;
    for (float &v : in->quick_det_th)
        v = 2.0f;
    // The stored coefficients are fractions scaled by 2^31: a stored 1073741824 becomes 0.5.
    const float s = 2147483648.0f;
    for (uint32_t i = 0; i < 4; ++i) {
        in->shot_noise[i][0] = static_cast<float>(t.nShotNoiseCoeffsA[i]) / s;
        in->shot_noise[i][1] = static_cast<float>(t.nShotNoiseCoeffsB[i]) / s;
        in->read_noise[i][0] = static_cast<float>(t.nReadNoiseCoeffsA[i]) / s;
        in->read_noise[i][1] = static_cast<float>(t.nReadNoiseCoeffsB[i]) / s;
        in->read_noise[i][2] = static_cast<float>(t.nReadNoiseCoeffsC[i]) / s;
    }
}

void set_noise_lut(const DpcCtx *c, const DpcStoredParam *p, const FrameIn &in, uint32_t chn, uint16_t lut[3][9]) {
    DpcNoiseInput ni;
    noiseInput(p, in.mode(), &ni);
    // Total gain counts in steps of 1/1024, so 1024 is a gain of 1.0 and 4096 a gain of 4.0.
    const float g = static_cast<float>(in.gain(chn)) / 1024.0f;
    KZ_ISP_LOG_DBG("chn[%d], KZ_F32 totalgain = %f\n", static_cast<int>(chn), g);
    DpcNoiseOutput out;
    memset(&out, 0, sizeof out);
    bpc_calc_noise_lut(c->handle[chn], &ni, &out, g);
    for (uint32_t j = 0; j < 3; ++j)
        for (uint32_t i = 0; i < 9; ++i)
            KZ_ISP_LOG_DBG("chn[%d], index=[%d][%d], noise->noise_lut[j][i] = %d\n", static_cast<int>(chn),
                           static_cast<int>(j), static_cast<int>(i), static_cast<int>(out.noise_lut[j][i]));
    // The block takes the fixed rows; the model's values reach the log.
    for (uint32_t j = 0; j < 3; ++j)
        fixedRow(lut[j]);
}

void set_noise_lut_merge_mode(const DpcCtx *c, const DpcStoredParam *p, const FrameIn &in, const isp_pipe_pdb_t *a,
                              uint16_t lut[3][9]) {
    DpcNoiseInput ni;
    noiseInput(p, in.mode(), &ni);
    // The table has three rows, one per merged frame, so a fourth frame gets none. With fewer than
    // three frames, the remaining rows keep the zeros from the caller's memset.
    const uint32_t n = std::min<uint32_t>(3, frames(a));
    for (uint32_t k = 0; k < n; ++k) {
        DpcNoiseOutput out;
        memset(&out, 0, sizeof out);
        // Each merged frame is evaluated with its own handle and its own gain. That is why init
        // creates a handle per frame even when only one hardware channel is used.
        bpc_calc_noise_lut(c->handle[k], &ni, &out, static_cast<float>(in.gain(k)) / 1024.0f);
        for (uint32_t i = 0; i < 9; ++i)
            KZ_ISP_LOG_DBG("noise->noise_lut[%d][%d]= %d\n", static_cast<int>(k), static_cast<int>(i),
                           static_cast<int>(out.noise_lut[k][i]));
        fixedRow(lut[k]);
    }
}

void noiseLut(const DpcCtx *c, const DpcStoredParam *p, const FrameIn &in, const isp_pipe_pdb_t *a, uint32_t chn,
              uint16_t lut[3][9]) {
    if (online(a))
        set_noise_lut_merge_mode(c, p, in, a, lut);
    else
        set_noise_lut(c, p, in, chn, lut);
}

void set_wbgain(const DpcCtx *c, const FrameIn &in, uint32_t chn, uint8_t wb[4]) {
    // White-balance gains count in steps of 1/256: 256 is 1.0, and the start value 500 is about
    // 1.95.
    const float r = static_cast<float>(in.wbR()) / 256.0f, b = static_cast<float>(in.wbB()) / 256.0f;
    KZ_ISP_LOG_DBG("chn[%d], KZ_F32 wb_gain_r = %f, wb_gain_b = %f\n", static_cast<int>(chn), r, b);
    uint32_t g[4] = {};
    bpc_set_wb_gain(c->handle[chn], g, r, b);
    for (uint32_t i = 0; i < 4; ++i)
        wb[i] = static_cast<uint8_t>(g[i]);
}

bool hasTable(const DpcStoredParam *p) { return p->tHcgTable.nSbpcLength > 0 || p->tLcgTable.nSbpcLength > 0; }

void freeBuffers(DpcCtx *c) {
    for (DpcSbpcBuf &b : c->sbpc_buf) {
        // A zero physical address marks an entry without memory. Resetting the entry after the
        // release prevents a second free and lets allocBuffers fill it again.
        if (b.phyaddr)
            KZ_SYS_MemFree(b.phyaddr, b.pviraddr);
        b = DpcSbpcBuf{};
    }
}

// Both buffers at the full table size whenever a table exists, so that any
// record stored later fits: 0 or 12290.
int32_t allocBuffers(DpcCtx *c, const DpcStoredParam *p) {
    if (c->sbpc_buf[0].phyaddr && c->sbpc_buf[1].phyaddr)
        return 0;
    // With neither table filled this succeeds without allocating, and set_sbpc then skips its
    // work. One filled table is enough to allocate both buffers, since the conversion gain can
    // change at run time.
    if (!hasTable(p)) {
        KZ_ISP_LOG_INFO("sbpc_buf->size = %d. no sbp. skip.\n", 0);
        return 0;
    }
    for (DpcSbpcBuf &b : c->sbpc_buf) {
        if (b.phyaddr)
            continue;
        if (KZ_SYS_MemAlloc(&b.phyaddr, &b.pviraddr, kSbpcBytes, 128, "dpc-sbpc") != 0) {
            KZ_ISP_LOG_ERR("KZ_SYS_MemAlloc(%d) failed\n", static_cast<int>(kSbpcBytes));
            // The failed entry is cleared before freeBuffers runs, so no address from the failed
            // call is released. Afterwards the context holds either both buffers or none.
            b = DpcSbpcBuf{};
            freeBuffers(c);
            return kNoMem;
        }
        b.size = kSbpcBytes;
    }
    return 0;
}

void set_sbpc(DpcCtx *c, const DpcStoredParam *p, uint32_t mode, DpcSbpc *s) {
    if (!c->sbpc_buf[0].phyaddr || !c->sbpc_buf[1].phyaddr) {
        KZ_ISP_LOG_INFO("No sbp. tLcgTable.nSbpcLength = %d, tHcgTable.nSbpcLength = %d.\n",
                        static_cast<int>(p->tLcgTable.nSbpcLength), static_cast<int>(p->tHcgTable.nSbpcLength));
        return;
    }
    const bool l = lcg(mode);
    const DpcTableStored &t = l ? p->tLcgTable : p->tHcgTable;
    // Each conversion gain has its own buffer, so a switch of mode fills the other one and leaves
    // the table used until then untouched.
    DpcSbpcBuf &b = c->sbpc_buf[l ? DPC_NOSIE_SBPC_LCG : DPC_NOSIE_SBPC_HCG];
    // The stored length is limited by both the table's capacity and the buffer size, so the copy
    // cannot run past either. A table of 100 entries copies 400 bytes; an empty one copies nothing
    // and reports size 0.
    const uint32_t n = std::min<uint32_t>(std::min<uint32_t>(t.nSbpcLength, DPC_SBPC_MAX_ENTRIES), b.size / 4u);
    memcpy(b.pviraddr, t.nSbpcTable, n * 4u);
    s->sbp_size = 4u * n;
    // The block is given the address relative to 0x40000000: a buffer at 0x50000000 is passed as
    // 0x10000000. The unshifted address stays in the context, because freeing needs it.
    s->sbpc_phy_addr = b.phyaddr - 0x40000000ull;
    KZ_ISP_LOG_INFO("%s: sbpc->sbp_size = %d. sbpc->sbpc_phy_addr = 0x%llx, "
                    "pctx_dpc->sbpc_buf[DPC_NOSIE_SBPC_%s].pviraddr = %p\n",
                    l ? "LCG" : "HCG", static_cast<int>(s->sbp_size),
                    static_cast<unsigned long long>(s->sbpc_phy_addr), l ? "LCG" : "HCG", b.pviraddr);
}

int32_t dpc_register_common_para_convert(uint32_t pipe, const isp_pipe_pdb_t *a, const DpcStoredParam *p,
                                         uint32_t dev, DpcSetupParam *s) {
    const uint32_t W = a->nWidth, H = a->nHeight;
    // The size is checked before anything is written to s, so a refused format or size leaves the
    // caller's structure untouched.
    if (W % 4 != 0 || H % 2 != 0) {
        KZ_ISP_LOG_ERR("dpc do not support this width or height !\n");
        return kArg;
    }
    // A format value from 8 to 16 is taken as the bit depth; anything else counts as 16 and is
    // refused just below.
    const uint32_t bits = a->nPrivFmt >= 8 && a->nPrivFmt <= 16 ? a->nPrivFmt : 16;
    if (bits == 16) {
        KZ_ISP_LOG_ERR("dpc do not support RAW16 !\n");
        return kArg;
    }
    s->bayer_pattern = a->eBayerPattern;
    // Depths of 8, 10, 12 and 14 bits give 0, 1, 2 and 3.
    s->data_acc = (bits - 8) / 2;
    KZ_ISP_LOG_DBG("width= %d, height=%d, bayer_parttern=%d, data_acc=%d\n", static_cast<int>(W), static_cast<int>(H),
                   static_cast<int>(s->bayer_pattern), static_cast<int>(s->data_acc));
    // The sensor register record carries no line offsets: the default ones.
    const uint32_t l2s[2] = {94, 94};
    KZ_ISP_LOG_DBG("l2s[0]= %d, %d(online 0), %d dol\n", static_cast<int>(l2s[0]), static_cast<int>(a->ePipeDataSrc),
                   static_cast<int>(a->nFrameNum));
    auto u16 = [](uint32_t v) { return static_cast<uint16_t>(v); };
    if (online(a) && a->nFrameNum == 2) {
        // Two merged frames lie side by side, each with four extra columns on either side, and the
        // second starts l2s[0] lines lower. For 1920x1080 the picture is 3856 wide and 1174 high.
        // The regions, given as top, left, bottom, right, are {0, 4, 1080, 1924} and {94, 1932,
        // 1174, 3852}, each exactly 1920 by 1080.
        s->width = (W + 8) * 2;
        s->height = H + l2s[0];
        s->region[0] = {0, 4, u16(H), u16(W + 4)};
        s->region[1] = {u16(l2s[0]), u16(W + 12), u16(H + l2s[0]), u16((W + 6) * 2)};
        s->region_enable[0] = s->region_enable[1] = 1;
    } else if (online(a) && a->nFrameNum == 3) {
        // The third frame continues the pattern, with its line offset the sum of both entries. For
        // 1920x1080 the picture is 5784 by 1268, and the third region is {188, 3860, 1268, 5780},
        // again 1920 columns wide.
        s->width = 3 * W + 24;
        s->height = H + l2s[0] + l2s[1];
        s->region[0] = {0, 4, u16(H), u16(W + 4)};
        s->region[1] = {u16(l2s[0]), u16(W + 12), u16(H + l2s[0]), u16((W + 6) * 2)};
        s->region[2] = {u16(l2s[0] + l2s[1]), u16((W + 10) * 2), u16(H + l2s[0] + l2s[1]), u16(3 * W + 20)};
        s->region_enable[0] = s->region_enable[1] = s->region_enable[2] = 1;
    } else {
        // Offline each channel sees a plain picture of one frame, so one region covers it
        // entirely. An online pipe with a frame count other than 2 or 3 also ends here.
        s->width = W;
        s->height = H;
        s->region[0] = {0, 0, u16(H), u16(W)};
        s->region_enable[0] = 1;
    }
    // Both start at 0, so they have a defined value even if the lookup writes nothing. The first
    // becomes the black level of the colour limits, the second the offset chosen below.
    uint16_t first = 0, second = 0;
    kz_isp_pdb_get_offset(pipe, &first, &second);
    s->enable = 1;
    s->sbpc.enable = p->nSbpcEnable;
    s->sbpc.flag_b21 = 1;
    s->sbpc.flag_b18 = 1;
    s->quick_det.enable = p->nQuickDetEnable;
    s->limit.enable = 1;
    s->limit.black_level = first;
    if (online(a) && a->nFrameNum != 1) {
        s->pdaf_enable = 1;
        s->pdaf_win[3] = 8191;
    }
    // For a single frame or an offline pipe, the offset depends on the device: only device 1 takes
    // the second value. For several online frames the device does not matter, and the offset is 0
    // when nMerge is 1.
    if (!online(a) || a->nFrameNum == 1)
        s->offset = dev == 1 ? second : 0;
    else
        s->offset = a->nMerge == 1 ? 0 : second;
    return 0;
}

// The full programming of every channel (init: kz_dpc_init_set without a
// result area; a new record: kz_dpc_setup with the frame's).
int32_t programAll(IspModArg *arg, const IspAlgResultArea *r, bool atInit) {
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    DpcStoredParam *p = entry(arg->nPipe);
    if (!a || !p) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    const uint32_t dev = get_dpc_device_id(arg->nPipe, a);
    if (frames(a) == 0)
        return 0;
    DpcCtx *c = &arg->pModCtx->tDpc;
    // A record with a table that came after an init without one.
    int32_t e = allocBuffers(c, p);
    if (e != 0)
        return e;
    const FrameIn in{c, r};
    for (uint32_t chn = 0; chn < frames(a); ++chn) {
        DpcSetupParam s;
        // The conversion below sets only the fields that apply, so unused regions, enables and
        // table rows rely on this clearing.
        memset(&s, 0, sizeof s);
        if ((e = dpc_register_common_para_convert(arg->nPipe, a, p, dev, &s)) != 0) {
            KZ_ISP_LOG_ERR("dpc para convert failed\n");
            return e;
        }
        // Manual values go in first as the base, and a usable auto table then overwrites them. An
        // empty auto table therefore still gives a complete set of strengths.
        manualStrengths(p, chn, &s);
        if (autoUsable(p)) {
            uint8_t m[4];
            autoStrengths(p, in, chn, m, &s.limit);
            s.m1 = m[0];
            s.m2 = m[1];
            s.m3 = m[2];
            s.m4 = m[3];
            quickDet(p, in, a, chn, s.quick_det.th);
        }
        // Switching the function off does not clear the block's enable; fixed strengths replace
        // the computed ones. This must come after the auto step, or the interpolated values would
        // win. They stay in force because isp_mod_dpc_process skips group updates unless
        // nDpcEnable is 1.
        if (p->nDpcEnable == 0) {
            s.m1 = 255;
            s.m2 = 0;
            s.m3 = 102;
            s.m4 = 32;
        }
        noiseLut(c, p, in, a, chn, s.noise_lut);
        set_wbgain(c, in, chn, s.wb_gain);
        set_sbpc(c, p, in.mode(), &s.sbpc);
        const uint32_t rc = atInit ? kz_dpc_init_set(arg->hDrv, arg->nPipe, chn, dev, &s)
                                   : kz_dpc_setup(arg->hDrv, arg->nPipe, chn, dev, &s);
        if (rc != 0) {
            KZ_ISP_LOG_ERR("dpc setup failed\n");
            return kSetup;
        }
        // Channel 0 already carries all merged frames online, so programming the other frames as
        // channels would be wrong.
        if (online(a)) {
            justOnce(arg->nPipe, chn);
            break;
        }
    }
    return 0;
}

int32_t dpc_update_all(IspModArg *arg, const IspAlgResultArea *r) {
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    DpcStoredParam *p = entry(arg->nPipe);
    if (!a || !p) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    const uint32_t dev = get_dpc_device_id(arg->nPipe, a);
    DpcCtx *c = &arg->pModCtx->tDpc;
    const FrameIn in{c, r};
    bool gainsChanged = false;
    // Online, a single set of noise rows and thresholds covers all merged frames, so a gain change
    // in any of them counts, not just in frame 0.
    if (online(a))
        for (uint32_t k = 0; k < frames(a); ++k)
            gainsChanged |= r->tAe.nTotalGain[k] != c->last_total_gain[k];
    for (uint32_t chn = 0; chn < frames(a); ++chn) {
        DpcUpdateParam u;
        // Groups without an update flag stay zero, and kz_dpc_update is called only if at least
        // one flag is set. An unchanged frame thus causes no register update.
        memset(&u, 0, sizeof u);
        const bool own = r->tAe.nTotalGain[chn] != c->last_total_gain[chn];
        // All comparisons use the values of the previous frame, which snapshot replaces only after
        // every channel is done. Updating them inside this loop would hide the change from the
        // later channels.
        if (p->nSbpcEnable == 1 && r->tAe.nHcgLcgMode != c->last_hcg_lcg_mode) {
            set_sbpc(c, p, r->tAe.nHcgLcgMode, &u.sbpc);
            u.sbpc_update = 1;
        }
        if ((!online(a) && own) || (online(a) && gainsChanged)) {
            noiseLut(c, p, in, a, chn, u.noise_lut);
            u.lut_update = 1;
        }
        if (r->tAwb.nRGain != c->last_wb_gain_r || r->tAwb.nBGain != c->last_wb_gain_b) {
            set_wbgain(c, in, chn, u.wb_gain);
            u.wb_update = 1;
        }
        if (autoUsable(p)) {
            // The trigger watches the quantity that the table is interpolated over: lux in mode 0,
            // otherwise the gain. A gain change in lux mode still refreshes the noise rows above,
            // but not the strengths.
            const bool trigger =
                p->nRefMode == 0 ? r->tAe.nLux != c->last_lux : (own || (online(a) && gainsChanged));
            if (trigger) {
                if (p->nQuickDetEnable == 1) {
                    u.quick_det.enable = 1;
                    quickDet(p, in, a, chn, u.quick_det.th);
                    u.qd_update = 1;
                }
                // In gain mode the strengths follow only the gain of this channel's own frame. If
                // only frame 1 changes online, the thresholds are recalculated and the strengths
                // of channel 0 stay as they are.
                if (p->nRefMode == 0 || own) {
                    uint8_t m[4];
                    u.limit.enable = 1;
                    autoStrengths(p, in, chn, m, &u.limit);
                    u.m1 = m[0];
                    u.m2 = m[1];
                    u.m3 = m[2];
                    u.m4 = m[3];
                    u.limit_update = 1;
                }
            }
        }
        if (u.qd_update || u.lut_update || u.limit_update || u.wb_update || u.sbpc_update) {
            if (kz_dpc_update(arg->hDrv, arg->nPipe, chn, dev, &u) != 0) {
                KZ_ISP_LOG_ERR("chn[%d], dpc update failed\n", static_cast<int>(chn));
                return kUpdate;
            }
        }
        if (online(a)) {
            justOnce(arg->nPipe, chn);
            break;
        }
    }
    return 0;
}

void snapshot(DpcCtx *c, const isp_pipe_pdb_t *a, const IspAlgResultArea *r) {
    // These values serve as the comparison base for the next dpc_update_all, so this must run
    // after the update and not before it.
    for (uint32_t k = 0; k < frames(a); ++k)
        c->last_total_gain[k] = r->tAe.nTotalGain[k];
    c->last_hcg_lcg_mode = r->tAe.nHcgLcgMode;
    c->last_lux = r->tAe.nLux;
    c->last_wb_gain_r = r->tAwb.nRGain;
    c->last_wb_gain_b = r->tAwb.nBGain;
    KZ_ISP_LOG_DBG("nTotalGain[0]= %d, nTotalGain[1]= %d, nTotalGain[2]= %d, nTotalGain[3]= %d, nLux = %d, "
                   "nHcgLcgMode= %d\n",
                   static_cast<int>(r->tAe.nTotalGain[0]), static_cast<int>(r->tAe.nTotalGain[1]),
                   static_cast<int>(r->tAe.nTotalGain[2]), static_cast<int>(r->tAe.nTotalGain[3]),
                   static_cast<int>(r->tAe.nLux), static_cast<int>(r->tAe.nHcgLcgMode));
}

} // namespace

extern "C" {

int32_t kz_isp_mod_register_dpc(IspAlgList *list, IspAlgInsertFn insert) {
    return kz_isp_mod_register(list, insert, ISP_ALG_DPC, isp_mod_dpc_init, isp_mod_dpc_deinit, isp_mod_dpc_process,
                               kArg, kModNoMem, "malloc failed.", 1, 0);
}

int32_t isp_mod_dpc_init(IspModArg *arg) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return kArg;
    }
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    DpcStoredParam *p = entry(arg->nPipe);
    if (!a || !p) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    const uint32_t dev = get_dpc_device_id(arg->nPipe, a);
    KZ_ISP_LOG_INFO("pipe[%d], pipe_attr->pre_src = %d, device_id = %d, hdr_dol_num_e = %d\n",
                    static_cast<int>(arg->nPipe), static_cast<int>(a->ePipeDataSrc), static_cast<int>(dev),
                    static_cast<int>(a->nFrameNum));
    for (uint32_t chn = 0; chn < channels(a); ++chn)
        if (kz_dpc_init(arg->hDrv, arg->nPipe, chn, dev) != 0) {
            KZ_ISP_LOG_ERR("dpc init failed\n");
            return kInit;
        }
    DpcCtx *c = &arg->pModCtx->tDpc;
    // Handles are created per frame, not per channel, since the merged noise calculation uses one
    // for each frame. Existing handles are kept, so a repeated init does not create them twice.
    for (uint32_t chn = 0; chn < frames(a); ++chn) {
        if (!c->handle[chn])
            c->handle[chn] = bpc_create(a->nHeight, a->nWidth, 0.0f, 0.0f);
        c->last_total_gain[chn] = 1024;
    }
    // Together with the gain of 1024, these are the inputs of the first programming, which has no
    // measured result: gain 1.0, the LCG table, lux 51200 and white-balance gains of about 1.95.
    c->last_hcg_lcg_mode = 1;
    c->last_lux = 51200;
    c->last_wb_gain_r = c->last_wb_gain_b = 500;
    int32_t e = allocBuffers(c, p);
    if (e != 0)
        return e;
    // Without a valid record there is nothing to program, so init fails and gives the buffers
    // back. The handles stay in the context, where a later init reuses them or deinit destroys
    // them.
    if (p->valid != 1) {
        KZ_ISP_LOG_ERR("pipe[%d] no default param\n", static_cast<int>(arg->nPipe));
        freeBuffers(c);
        return kSetup;
    }
    if ((e = programAll(arg, nullptr, true)) != 0) {
        KZ_ISP_LOG_ERR("dpc_init_set_all failed\n");
        freeBuffers(c);
        return e;
    }
    // The record has just been programmed in full, so the first process call need not repeat it.
    p->updated = 0;
    return 0;
}

int32_t isp_mod_dpc_process(IspModArg *arg, void *result) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return kArg;
    }
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    if (!a) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    const IspAlgResultArea *r = static_cast<const IspAlgResultArea *>(result);
    if (!r) {
        KZ_ISP_LOG_ERR("3A alg result is NULL in dpc\n");
        return kNoResult;
    }
    DpcStoredParam *p = entry(arg->nPipe);
    if (!p)
        return kNull;
    DpcCtx *c = &arg->pModCtx->tDpc;
    if (p->valid == 1) {
        // A new record is programmed in full, whatever its nDpcEnable says, because turning the
        // function off also has to reach the block. Group updates follow only while the function
        // is on.
        if (p->updated == 1) {
            const int32_t e = programAll(arg, r, false);
            if (e != 0) {
                KZ_ISP_LOG_ERR("dpc_setup_all failed\n");
                return e;
            }
            // The flag is cleared only after success, so a failed programming is tried again on
            // the next frame.
            p->updated = 0;
        } else if (p->nDpcEnable == 1) {
            const int32_t e = dpc_update_all(arg, r);
            if (e != 0) {
                KZ_ISP_LOG_ERR("dpc_update_all failed\n");
                return e;
            }
        }
    }
    // The values are remembered even if the record is invalid or the function is off, so later
    // comparisons refer to the latest frame. The error returns above skip this, so a change that
    // failed to reach the block still counts as a change next time.
    snapshot(c, a, r);
    return 0;
}

int32_t isp_mod_dpc_deinit(IspModArg *arg) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return kArg;
    }
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    if (!a) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        KZ_ISP_LOG_ERR("dpc deinit failed\n");
        return kNull;
    }
    DpcCtx *c = &arg->pModCtx->tDpc;
    const uint32_t dev = get_dpc_device_id(arg->nPipe, a);
    KZ_ISP_LOG_DBG("hdr_dol_num_e = %d\n", static_cast<int>(a->nFrameNum));
    int32_t r = 0;
    // The loop stops at the first channel that fails, but the error is only kept in r, so the
    // cleanup below still runs.
    for (uint32_t chn = 0; chn < channels(a) && r == 0; ++chn)
        if (kz_dpc_deinit(arg->hDrv, arg->nPipe, chn, dev) != 0) {
            KZ_ISP_LOG_ERR("dpc deinit failed\n");
            r = kDeinit;
        }
    // The logic objects and buffers go whatever the block said.
    for (void *&h : c->handle) {
        if (h)
            bpc_destroy(h);
        // Clearing the handle makes a later init create a new one and keeps a repeated deinit from
        // destroying it twice.
        h = nullptr;
    }
    for (DpcSbpcBuf &b : c->sbpc_buf) {
        if (b.phyaddr && KZ_SYS_MemFree(b.phyaddr, b.pviraddr) != 0) {
            KZ_ISP_LOG_ERR("free sbpc buffer failed\n");
            return kFree;
        }
        b = DpcSbpcBuf{};
    }
    return r;
}

} // extern "C"
