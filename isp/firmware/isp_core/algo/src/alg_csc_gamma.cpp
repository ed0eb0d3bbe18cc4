// Colour space converter 0 (id 12: RGB to YUV matrix, offsets from the
// black level, horizontal decimation), converter 1 (id 13: vertical chroma
// decimation) and gamma (id 14: a 65-point LUT re-sampled for the black
// level, blended between the tuned LUTs by gain or lux in automatic mode).
// Each reads the pipe's stored record by field name and writes its block
// on init and when the record's `updated` flag is set; gamma writes every
// frame from its working LUT.
#include <math.h>
#include <string.h>

#include "kz_isp_alg_yuv_mods.h"
#include "kz_isp_comm.h"

namespace {

constexpr int32_t kNull = static_cast<int32_t>(ISP_ALG_ERR_NULL);
constexpr float kMax = 255.984375f; // the U8.6 maximum

// Takes function name and line from the caller, so the message points at the failed check and not
// at this helper.
void nullMessage(const char *fn, int line) {
    kz_isp_print(3, "[E][%32s][%4d]: [CHECK_PTR_VALID]:error: pointer is null!\n", fn, line);
}

// A stored value as an unsigned field of `bits` (two's complement of a
// negative one with the sign bit set).
uint16_t signedField(int32_t v, uint32_t bits) {
    // Values of zero or more pass through unmasked, so the caller must keep them within the field.
    if (v >= 0)
        return static_cast<uint16_t>(v);
    // For 10 bits the mask is 511: -3 becomes 509, and with the sign bit 512 the field holds 1021.
    // Values below -512 would wrap.
    const uint32_t mag = (1u << (bits - 1)) - 1u;
    return static_cast<uint16_t>((static_cast<uint32_t>(v) & mag) | (1u << (bits - 1)));
}

void print_conv_para(const csc0_config *c) {
    for (int i = 0; i < 3; ++i)
        KZ_ISP_LOG_DBG("rgb_offset[%d] = %d\n", i, c->offset[i]);
    for (int i = 0; i < 3; ++i)
        KZ_ISP_LOG_DBG("yuv_offset[%d] = %d\n", i, c->offset[3 + i]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            KZ_ISP_LOG_DBG("matrix[%d][%d] = %d\n", i, j, c->matrix[3 * i + j]);
    for (int i = 0; i < 7; ++i)
        KZ_ISP_LOG_DBG("deci_h[%d] = %d\n", i, c->clip[i]);
    KZ_ISP_LOG_DBG("uv_seq_sel = %d\n", c->ctrl);
}

// The key points of a LUT mode.
const float *keys(uint32_t mode) {
    // The table is built once, on the first call, and is only read afterwards. Initialisation of a
    // function-local static is thread-safe in C++, so pipes can share it without a lock.
    static const struct Keys {
        float k[2][ISP_GAMMA_LUT_POINTS];
        Keys() {
            // The first row is evenly spaced, 0, 4, 8 and so on up to 256.
            for (uint32_t i = 0; i < ISP_GAMMA_LUT_POINTS; ++i)
                k[0][i] = static_cast<float>(4 * i);
            uint32_t n = 0;
            // Both ends of a segment are included, so each one starts a step beyond the end of the
            // last. The steps are exact in binary floating point, which makes the comparison with
            // the end reliable.
            auto seg = [&](float from, float to, float step) {
                for (float v = from; v <= to; v += step)
                    k[1][n++] = v;
            };
            // The second row is dense near black and coarser towards white. The segments yield 17
            // points and then six times 8, which is exactly 65; a changed step or limit must keep
            // that sum or the row is overrun or left short.
            seg(0.0f, 4.0f, 0.25f);
            seg(4.5f, 8.0f, 0.5f);
            seg(9.0f, 16.0f, 1.0f);
            seg(18.0f, 32.0f, 2.0f);
            seg(36.0f, 64.0f, 4.0f);
            seg(72.0f, 128.0f, 8.0f);
            seg(144.0f, 256.0f, 16.0f);
        }
    } t;
    // Any mode other than 1 falls back to the even spacing.
    return t.k[mode == 1 ? 1 : 0];
}

GammaStoredParam *gammaRecord(uint32_t pipe) {
    GammaStoredParam *g = nullptr;
    if (kz_isp_pdb_get_gamma_inner(pipe, &g) != 0)
        return nullptr;
    return g;
}

// The driver record from the working state and the stored manual LUT.
void gammaConfig(const GammaStoredParam *g, const IspGammaModCtx *st, uint8_t first, gamma_config *cfg) {
    memset(cfg, 0, sizeof *cfg);
    cfg->unused = g->nGammaEn;          // enable
    cfg->seed_enable = first;           // first configuration
    cfg->flag = g->nLutMode;            // LUT mode
    // The offsets are kept as floats in whole code values. Times 64 restores the raw pipe value,
    // while times 4 keeps two fractional bits and truncates: raw 1027 is 16.046875 and gives 1027
    // in the first form and 64 in the second.
    cfg->value14 = static_cast<uint16_t>(st->fOffset[0] * 64.0f);
    cfg->value10 = static_cast<uint16_t>(st->fOffset[1] * 4.0f);
    // The LUT comes from the record, not from the working copy in st. An automatic curve therefore
    // reaches the driver only if writeBack has run before this call.
    __gammma_lut_convert(g->nLutMode, g->tGammaLut.nGammaLut, cfg->lut, st->fOffset[0]);
}

// The working LUT over the stored manual LUT.
void writeBack(GammaStoredParam *g, const IspGammaModCtx *st) {
    memcpy(g->tGammaLut.nGammaLut, st->nLut, sizeof st->nLut);
}

void manualLut(const GammaStoredParam *g, IspGammaModCtx *st) {
    memcpy(st->nLut, g->tGammaLut.nGammaLut, sizeof st->nLut);
}

// The automatic curve of reference x into the working LUT: false with no
// groups (the manual LUT is kept then).
bool autoCurve(GammaStoredParam *g, IspGammaModCtx *st, uint32_t x) {
    // Without groups nothing has been interpolated, so the working LUT is refilled from the
    // record. The false result tells the caller to leave the record and the last reference alone.
    if (__gamma_curve_interpo(&g->tAutoParam, x, st->nLut) != 0) {
        manualLut(g, st);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

// ---- colour space converter 0 -------------------------------------------

void __csc0_param_convert(uint32_t pipe, const Csc0StoredParam *rec, csc0_config *out) {
    // Turns the stored matrix and decimation taps into register fields. The offsets come from the
    // pipe and not from the record, as raw values in units of 1/64.
    uint16_t o[2] = {0, 0};
    kz_isp_pdb_get_offset(pipe, &o[0], &o[1]);
    const float f0 = static_cast<float>(o[0]) / 64.0f, f1 = static_cast<float>(o[1]) / 64.0f;
    // Rounds to quarters and limits the result to 10 bits. Raw 1027 is 16.046875 and gives 64; raw
    // 16383 would round to 1024 and is held at 1023.
    auto fix82 = [](float v) {
        const float r = roundf(v * 4.0f);
        return static_cast<uint16_t>(r > 1023.0f ? 1023.0f : r < 0.0f ? 0.0f : r);
    };
    memset(out, 0, sizeof *out);
    // The three RGB channels share the input offset, while the output offset goes to the first YUV
    // entry alone. The other two keep the zero from memset.
    out->offset[0] = out->offset[1] = out->offset[2] = fix82(f0);
    out->offset[3] = fix82(f1);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out->matrix[3 * i + j] = signedField(rec->nMatrix[i][j], 10);
    // The taps are 7-bit signed fields, so -1 is stored as 127.
    for (int i = 0; i < 7; ++i)
        out->clip[i] = static_cast<uint8_t>(signedField(rec->nDeciH[i], 7));
    out->ctrl = rec->nUvSeqSel;
}

// Checks the record, initialises the driver, then converts and programs. A record that is not
// valid stops the sequence after the driver init, before any setup.
int32_t isp_mod_csc0_init(IspModArg *arg) {
    if (!arg) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return ISP_CSC0_ERR_PARAM;
    }
    Csc0StoredParam *rec = nullptr;
    if (kz_isp_pdb_get_csc0_inner(arg->nPipe, &rec) != 0 || !rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (csc0_init(arg->nPipe) != 0) {
        KZ_ISP_LOG_ERR("csc0 init failed\n");
        return ISP_CSC0_ERR_INIT;
    }
    if (rec->valid != 1) {
        KZ_ISP_LOG_ERR("pipe[%d] no default param\n", arg->nPipe);
        return -1;
    }
    csc0_config cfg;
    __csc0_param_convert(arg->nPipe, rec, &cfg);
    print_conv_para(&cfg);
    if (csc0_setup(arg->nPipe, &cfg) != 0) {
        KZ_ISP_LOG_ERR("csc0 setup failed\n");
        return ISP_CSC0_ERR_SETUP;
    }
    // Init has just written the record, so the flag is dropped and the first frame does not
    // program the same values again.
    rec->updated = 0;
    return 0;
}

// The 3A result is not used, as the conversion depends only on the record and the pipe offsets.
int32_t isp_mod_csc0_process(IspModArg *arg, void *) {
    if (!arg) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return ISP_CSC0_ERR_PARAM;
    }
    Csc0StoredParam *rec = nullptr;
    if (kz_isp_pdb_get_csc0_inner(arg->nPipe, &rec) != 0 || !rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (rec->valid == 0)
        return ISP_CSC0_ERR_PARAM;
    // The offsets are read during the conversion, so a new pipe offset takes effect only once the
    // record is flagged as well.
    if (rec->updated != 1)
        return 0;
    csc0_config cfg;
    __csc0_param_convert(arg->nPipe, rec, &cfg);
    if (csc0_setup(arg->nPipe, &cfg) != 0) {
        KZ_ISP_LOG_ERR("csc0 setup failed\n");
        return ISP_CSC0_ERR_SETUP;
    }
    // Stays set when the setup fails, so the next frame tries again.
    rec->updated = 0;
    return 0;
}

int32_t isp_mod_csc0_deinit(IspModArg *arg) {
    if (!arg) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return ISP_CSC0_ERR_PARAM;
    }
    if (csc0_deinit(arg->nPipe) != 0) {
        KZ_ISP_LOG_ERR("csc0 deinit failed\n");
        return ISP_CSC0_ERR_DEINIT;
    }
    return 0;
}

int32_t kz_isp_mod_register_csc0(IspAlgList *list, IspAlgInsertFn insert) {
    return kz_isp_mod_register(list, insert, ISP_ALG_CSC0, isp_mod_csc0_init, isp_mod_csc0_deinit,
                               isp_mod_csc0_process, ISP_CSC0_ERR_PARAM, ISP_MOD_ERR_MALLOC, "malloc failed.", 1, 0);
}

// ---- colour space converter 1 -------------------------------------------

int32_t isp_mod_csc1_init(IspModArg *arg) {
    if (!arg) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return ISP_CSC1_ERR_PARAM;
    }
    Csc1StoredParam *rec = nullptr;
    if (kz_isp_pdb_get_csc1_inner(arg->nPipe, &rec) != 0 || !rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (csc1_init(arg->nPipe) != 0) {
        KZ_ISP_LOG_ERR("%s, csc1 init failed\n", __func__);
        return ISP_CSC1_ERR_INIT;
    }
    if (rec->valid != 1) {
        KZ_ISP_LOG_ERR("pipe[%d] no default param\n", arg->nPipe);
        return -1;
    }
    rec->updated = 0;
    // The two vertical decimation values are the whole configuration. Init hands them over through
    // csc1_setup, and later changes go through csc1_update.
    const csc1_config cfg{rec->nDeciV0, rec->nDeciV1};
    if (csc1_setup(arg->nPipe, &cfg) != 0) {
        KZ_ISP_LOG_ERR("%s, csc1 setup failed\n", __func__);
        return ISP_CSC1_ERR_SETUP;
    }
    return 0;
}

int32_t isp_mod_csc1_process(IspModArg *arg, void *) {
    if (!arg) {
        KZ_ISP_LOG_ERR("invalid params\n");
        return ISP_CSC1_ERR_PARAM;
    }
    Csc1StoredParam *rec = nullptr;
    if (kz_isp_pdb_get_csc1_inner(arg->nPipe, &rec) != 0 || !rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (rec->valid == 0)
        return ISP_CSC1_ERR_PARAM;
    // A valid flag of 0 was refused above as an error; any other value except 1 makes the frame a
    // quiet no-op.
    if (rec->valid != 1 || rec->updated != 1)
        return 0;
    const csc1_config cfg{rec->nDeciV0, rec->nDeciV1};
    if (csc1_update(arg->nPipe, &cfg) != 0) {
        KZ_ISP_LOG_ERR("csc1 update failed\n");
        return ISP_CSC1_ERR_SETUP;
    }
    // Cleared after the driver call, so a failed update is repeated on the next frame.
    rec->updated = 0;
    return 0;
}

int32_t isp_mod_csc1_deinit(IspModArg *arg) {
    if (!arg) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return ISP_CSC1_ERR_PARAM;
    }
    if (csc1_deinit(arg->nPipe) != 0) {
        KZ_ISP_LOG_ERR("csc1 deinit failed\n");
        return ISP_CSC1_ERR_DEINIT;
    }
    return 0;
}

int32_t kz_isp_mod_register_csc1(IspAlgList *list, IspAlgInsertFn insert) {
    return kz_isp_mod_register(list, insert, ISP_ALG_CSC1, isp_mod_csc1_init, isp_mod_csc1_deinit,
                               isp_mod_csc1_process, ISP_CSC1_ERR_PARAM, ISP_MOD_ERR_MALLOC, "malloc failed.", 1, 0);
}

// ---- gamma ----------------------------------------------------------------

// Single precision throughout, each product and sum rounded on its own.
void __gammma_lut_convert(uint32_t lut_mode, const uint16_t *in, uint16_t *out, float offset) {
    // Each key is stretched from the range left above the offset to the full range, the curve is
    // interpolated there, and the result is shrunk back by the same ratio. A straight line
    // survives this: with offset 16 and input 64 times the key, key 4 moves to about 4.27 and
    // still yields 256.
    const float *K = keys(lut_mode);
    // The offset must stay below kMax, because the next step divides by this span.
    const float span = kMax - offset;
    for (uint32_t i = 0; i < ISP_GAMMA_LUT_POINTS; ++i) {
        const float k = K[i] / span * kMax;
        KZ_ISP_LOG_DBG("pgamma_lut[%d]: %d, key_norm = %f\n", static_cast<int>(i), in[i], static_cast<double>(k));
        uint32_t j = 0;
        // A k beyond the last key fits no interval and leaves j on the last index. With offset 16
        // this happens to key 256, which is stretched to about 273.
        while (j < ISP_GAMMA_LUT_POINTS - 1 && !(K[j] <= k && k < K[j + 1]))
            ++j;
        float v;
        if (j < ISP_GAMMA_LUT_POINTS - 1) {
            const float w = K[j + 1] - K[j];
            const float a = (K[j + 1] - k) / w * static_cast<float>(in[j]);
            const float b = (k - K[j]) / w * static_cast<float>(in[j + 1]);
            v = 0.5f + (a + b) / kMax * span;
        } else {
            // Past the end of the curve the output is the full remaining range in units of 1/64,
            // so offset 16 gives 15359.
            v = span * 64.0f;
        }
        out[i] = static_cast<uint16_t>(v < 0.0f ? 0.0f : v);
        KZ_ISP_LOG_DBG("pgamma_lut_result[%d]: %d\n", static_cast<int>(i), out[i]);
    }
}

// Requires each group's start, its end and the next group's start to be in non-descending order;
// equal values are allowed. The end of the last group is not compared, and counts of 0 or 1 pass.
int32_t __gamma_check_para(const GammaAutoStored *p) {
    const uint32_t n = p->nParamGrpNum > 3 ? 3u : p->nParamGrpNum;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        if (p->nRefValStart[i] > p->nRefValEnd[i] || p->nRefValEnd[i] > p->nRefValStart[i + 1]) {
            KZ_ISP_LOG_ERR("gamma check value error:  Start[%d] > End[%d] || Start[%d + 1] < End[%d]\n",
                           static_cast<int>(i), static_cast<int>(i), static_cast<int>(i), static_cast<int>(i));
            return -1;
        }
    }
    return 0;
}

// A group count of 0 has no LUT to take (the group before the first would
// be read): nothing is written.
int32_t __gamma_curve_interpo(const GammaAutoStored *p, uint32_t x, uint16_t *out) {
    const uint32_t n = p->nParamGrpNum > 3 ? 3u : p->nParamGrpNum;
    KZ_ISP_LOG_DBG("gamma x:%d\n", static_cast<int>(x));
    KZ_ISP_LOG_DBG("gamma x_len:%d\n", static_cast<int>(n));
    if (n == 0)
        return -1;
    KZ_ISP_LOG_DBG("gamma auto_param.nRefVal[0]:%d\n", static_cast<int>(p->nRefValEnd[0]));
    KZ_ISP_LOG_DBG("gamma auto_param.nRefVal[x_len - 1]:%d\n", static_cast<int>(p->nRefValStart[n - 1]));
    const size_t bytes = ISP_GAMMA_LUT_POINTS * sizeof(uint16_t);
    // Below the end of the first group, or from the start of the last one, a single tuned LUT is
    // copied as it is. This also covers references outside all the groups.
    if (x < p->nRefValEnd[0]) {
        memcpy(out, p->tGammaLut[0].nGammaLut, bytes);
    } else if (x >= p->nRefValStart[n - 1]) {
        memcpy(out, p->tGammaLut[n - 1].nGammaLut, bytes);
    } else {
        for (uint32_t j = 0; j + 1 < n; ++j) {
            // Inside a group's own range the LUT is constant; blending takes place only in the gap
            // between two groups.
            if (x >= p->nRefValStart[j] && x < p->nRefValEnd[j]) {
                memcpy(out, p->tGammaLut[j].nGammaLut, bytes);
                break;
            }
            if (x >= p->nRefValEnd[j] && x < p->nRefValStart[j + 1]) {
                // The condition above holds only if the next start is greater than this end, so
                // groups that touch never cause a division by zero.
                const float span = static_cast<float>(p->nRefValStart[j + 1] - p->nRefValEnd[j]);
                // With a gap from 100 to 200 and x at 125, the weights are 0.75 and 0.25. Entries
                // 1000 and 2000 then blend to 1250.
                const float w0 = static_cast<float>(p->nRefValStart[j + 1] - x) / span;
                const float w1 = static_cast<float>(x - p->nRefValEnd[j]) / span;
                for (uint32_t i = 0; i < ISP_GAMMA_LUT_POINTS; ++i) {
                    const float a = w0 * static_cast<float>(p->tGammaLut[j].nGammaLut[i]);
                    const float b = w1 * static_cast<float>(p->tGammaLut[j + 1].nGammaLut[i]);
                    out[i] = static_cast<uint16_t>(a + b + 0.5f);
                }
                break;
            }
        }
    }
    KZ_ISP_LOG_DBG("gamma_lut->lut[1]:%d\n", out[1]);
    return 0;
}

// Programs the stored manual LUT even in automatic mode, since there is no gain or lux to choose a
// curve by yet.
int32_t isp_mod_gamma_init(IspModArg *arg) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return ISP_GAMMA_ERR_PARAM;
    }
    const uint32_t pipe = arg->nPipe;
    GammaStoredParam *g = gammaRecord(pipe);
    if (!g) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (kz_gamma_config_init(arg->hDrv, pipe) != 0)
        return -1;
    if (g->valid != 1) {
        KZ_ISP_LOG_ERR("pipe[%d] no default param\n", static_cast<int>(pipe));
        return -1;
    }
    IspGammaModCtx *st = &arg->pModCtx->tGamma;
    uint16_t o[2] = {0, 0};
    kz_isp_pdb_get_offset(pipe, &o[0], &o[1]);
    // The process step never reads the pipe offsets again, so these values serve every later frame
    // until the next init.
    st->fOffset[0] = static_cast<float>(o[0]) / 64.0f;
    st->fOffset[1] = static_cast<float>(o[1]) / 64.0f;
    gamma_config cfg;
    gammaConfig(g, st, 1, &cfg);
    isp_itp_gamma_bypass_set(pipe, g->nGammaEn);
    if (kz_gamma_config_setup(arg->hDrv, pipe, &cfg) != 0) {
        KZ_ISP_LOG_ERR("pipe[%d] kz_gamma_config_setup error\n", static_cast<int>(pipe));
        return -1;
    }
    g->updated = 0;
    return 0;
}

// Picks the LUT for the frame, builds the driver record under the pipe's lock and then programs
// the block, whether or not anything has changed.
int32_t isp_mod_gamma_process(IspModArg *arg, void *result) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return ISP_GAMMA_ERR_PARAM;
    }
    if (!arg->pStatCtx || !result) {
        nullMessage(__func__, __LINE__);
        return kNull;
    }
    const uint32_t pipe = arg->nPipe;
    GammaStoredParam *g = gammaRecord(pipe);
    if (!g) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (g->valid == 0)
        return ISP_GAMMA_ERR_PARAM;
    const AeAlgResult &ae = static_cast<const IspAlgResultArea *>(result)->tAe;
    IspGammaModCtx *st = &arg->pModCtx->tGamma;
    const bool byGain = g->nRefMode == 1;
    const uint32_t x = byGain ? ae.nTotalGain[0] : ae.nLux;
    // The lock covers the reading of the record, the write-back and the building of cfg, so a LUT
    // cannot be mixed from two states by others who take this lock. The driver calls come after
    // the unlock and use the local copy.
    kz_isp_pdb_lock(pipe);
    if (g->updated == 1 && g->nGammaEn == 1) {
        if (g->nAutoMode == 1) {
            // The groups are checked only when the record was changed; later automatic frames rely
            // on that result. On failure the flag stays set, so the check is repeated, and the
            // lock must be released before returning.
            if (__gamma_check_para(&g->tAutoParam) != 0) {
                kz_isp_pdb_unlock(pipe);
                KZ_ISP_LOG_ERR("pipe[%d] __gamma_check_para error\n", static_cast<int>(pipe));
                return -1;
            }
            if (autoCurve(g, st, x)) {
                // Both references are stored, so a later change of nRefMode compares with the
                // values of this frame.
                st->nLastGain = ae.nTotalGain[0];
                st->nLastLux = ae.nLux;
                writeBack(g, st);
            }
        } else {
            manualLut(g, st);
        }
        // Only an enabled block gets here. While gamma is off the flag stays raised, and the
        // change is taken up once it is enabled.
        g->updated = 0;
    } else if (g->nGammaEn == 1 && g->nAutoMode == 1) {
        // A reference to the field that matches nRefMode, so the comparison and the later
        // assignment cannot use different ones.
        uint32_t &last = byGain ? st->nLastGain : st->nLastLux;
        if (x != last) {
            if (autoCurve(g, st, x)) {
                last = x;
                writeBack(g, st);
            }
        } else {
            // With the reference unchanged the record still holds the curve written back last, so
            // copying it is enough and no blend is computed.
            manualLut(g, st);
        }
    } else {
        // Covers manual mode without a change, and gamma switched off. The LUT comes from the
        // record, so nothing has to be written back.
        manualLut(g, st);
    }
    gamma_config cfg;
    // The third argument is 0 here and 1 in init, which marks the first configuration for the
    // driver.
    gammaConfig(g, st, 0, &cfg);
    kz_isp_pdb_unlock(pipe);
    isp_itp_gamma_bypass_set(pipe, g->nGammaEn);
    return kz_gamma_config_setup(arg->hDrv, pipe, &cfg) != 0 ? -1 : 0;
}

int32_t isp_mod_gamma_deinit(IspModArg *arg) {
    if (!arg) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return ISP_GAMMA_ERR_PARAM;
    }
    return kz_gamma_config_deinit(arg->hDrv, arg->nPipe) != 0 ? -1 : 0;
}

int32_t kz_isp_mod_register_gamma(IspAlgList *list, IspAlgInsertFn insert) {
    return kz_isp_mod_register(list, insert, ISP_ALG_GAMMA, isp_mod_gamma_init, isp_mod_gamma_deinit,
                               isp_mod_gamma_process, ISP_GAMMA_ERR_PARAM, -1, "malloc failed.", 0, 0);
}

} // extern "C"
