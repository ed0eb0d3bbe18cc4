// The chromatic aberration (8), demosaic (9) and colour correction (10)
// modules of the module list.
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "clc/ops.h"
#include "kz_cam_pdb.h"
#include "kz_isp_alg.h"
#include "kz_isp_comm.h"
#include "kz_isp_drv_dem_clc.h"
#include "kz_isp_drv_lsc_cac.h"
#include "kz_isp_pdb.h"
#include "kz_isp_vin.h"

namespace {

// Each stage has its own code, so the returned number tells which driver step failed. The Arg
// codes also stand for a stored record whose valid flag is 0.
constexpr int32_t kCacArg = 16385, kCacInit = 16386, kCacSetup = 16387, kCacUpdate = 16388, kCacDeinit = 16389;
constexpr int32_t kDemArg = 20737, kDemInit = 20738, kDemSetup = 20739, kDemUpdate = 20740, kDemDeinit = 20741;
constexpr int32_t kClcArg = 53249, kClcInit = 53250, kClcSetup = 53251, kClcDeinit = 53252;
constexpr int32_t kNoResult = 40965;
constexpr int32_t kNull = static_cast<int32_t>(ISP_ALG_ERR_NULL);
constexpr int32_t kNoMem = 4124;

// The pointer starts as null and a failed lookup returns null too, so callers have a single test
// to make.
const isp_pipe_pdb_t *pipeOf(uint32_t pipe) {
    isp_pipe_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0)
        return nullptr;
    return rec;
}

// ---- chromatic aberration -----------------------------------------------

uint32_t enc23(int32_t v) { return (static_cast<uint32_t>(v) & 0x3FFFFFu) | (v < 0 ? 0x400000u : 0u); }

CacStoredParam *cacOf(uint32_t pipe) {
    CacStoredParam *e = nullptr;
    if (kz_isp_pdb_get_cac_inner(pipe, &e) != 0)
        return nullptr;
    return e;
}

// Fills the part of the configuration that does not depend on the manual or automatic mode. The
// stored record is looked up only to prove that it exists; its values are copied later by
// cacManual.
int32_t cacCommon(uint32_t pipe, CacCfg &cfg) {
    const isp_pipe_pdb_t *attr = pipeOf(pipe);
    if (!attr || !cacOf(pipe)) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    cfg.bayer_pattern = attr->eBayerPattern;
    kz_isp_pdb_get_offset(pipe, &cfg.offset_in, &cfg.offset_out);
    KZ_ISP_LOG_DBG("cac_setup->bayer = %d, cac_offset_in = %d, cac_offset_out = %d\n",
                   static_cast<int>(cfg.bayer_pattern), cfg.offset_in, cfg.offset_out);
    return 0;
}

void cacManual(const CacStoredParam &e, CacParamCfg &p) {
    const CacManualStored &m = e.tManualParam;
    p.r_x = m.nRXCoord;
    p.r_y = m.nRYCoord;
    p.b_x = m.nBXCoord;
    p.b_y = m.nBYCoord;
    // enc23 keeps the low 22 bits and puts the sign in bit 22: 5 stays 5, and -1 becomes 0x7FFFFF.
    // A value that needs more than 22 bits beside its sign loses its upper bits.
    p.r_a = enc23(m.nRAParam);
    p.r_b = enc23(m.nRBParam);
    p.r_c = enc23(m.nRCParam);
    p.b_a = enc23(m.nBAParam);
    p.b_b = enc23(m.nBBParam);
    p.b_c = enc23(m.nBCParam);
    p.a_shift = m.nAParamLeftShift;
    p.b_shift = m.nBParamLeftShift;
    p.c_shift = m.nCParamLeftShift;
    p.r_max_rad_inv = m.nRMaxRadInv;
    p.b_max_rad_inv = m.nBMaxRadInv;
    // The destination sets the length, so the stored scaler tables must be at least as large as
    // those of the driver configuration.
    memcpy(p.r_scaler, m.tRScaler.nScaler, sizeof p.r_scaler);
    memcpy(p.b_scaler, m.tBScaler.nScaler, sizeof p.b_scaler);
}

// The full programming of the block; 0 or the failure's code.
int32_t cacSetup(IspModArg *arg, CacStoredParam &e) {
    // The zero initialisation matters in automatic mode, where cacManual is not called and
    // cfg.param goes to the driver as zeros.
    CacCfg cfg{};
    if (int32_t r = cacCommon(arg->nPipe, cfg)) {
        KZ_ISP_LOG_ERR("cac para convert failed\n");
        return r;
    }
    if (e.nAutoMode == 1)
        KZ_ISP_LOG_WARN("Do not support AutoMode now !!!\n");
    else
        cacManual(e, cfg.param);
    isp_itp_cac_bypass_set(arg->nPipe, e.nCacEnable);
    if (kz_cac_setup(arg->hDrv, arg->nPipe, &cfg) != 0) {
        KZ_ISP_LOG_ERR("cac setup failed\n");
        return kCacSetup;
    }
    // Cleared only once the driver has accepted the configuration. After a failure a raised flag
    // stays up, and cacProcess runs the full setup again on the next frame.
    e.updated = 0;
    return 0;
}

// Brings the block up from the stored record alone, as no 3A result exists yet. The driver init
// must succeed before cacSetup programs the block, and a record that is not marked valid ends the
// init with the setup code.
int32_t cacInit(IspModArg *arg) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return kCacArg;
    }
    CacStoredParam *e = cacOf(arg->nPipe);
    if (!e) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (kz_cac_init(arg->hDrv, arg->nPipe) != 0) {
        KZ_ISP_LOG_ERR("cac init failed\n");
        return kCacInit;
    }
    // Gives the first frame a temperature to compare with: in automatic mode a first result of
    // exactly 5000 counts as unchanged.
    arg->pModCtx->tCac.nLastColorTemp = 5000;
    if (e->valid != 1) {
        KZ_ISP_LOG_ERR("pipe[%d] no default param\n", static_cast<int>(arg->nPipe));
        return kCacSetup;
    }
    return cacSetup(arg, *e);
}

// Takes one of three paths per frame: a full cacSetup when the record was changed, a driver update
// when automatic mode sees a new colour temperature, or nothing but remembering the temperature.
int32_t cacProcess(IspModArg *arg, void *result) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return kCacArg;
    }
    const IspAlgResultArea *res = static_cast<const IspAlgResultArea *>(result);
    if (!res) {
        KZ_ISP_LOG_ERR("3A alg result is NULL in cac\n");
        return kNoResult;
    }
    CacStoredParam *e = cacOf(arg->nPipe);
    if (!e) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    // Only 0 is refused here, while cacInit insists on exactly 1.
    if (e->valid == 0)
        return kCacArg;
    IspCacModCtx &c = arg->pModCtx->tCac;
    const uint32_t ct = res->tAwb.nColorTemp;
    // A changed record comes first, because cacSetup rewrites the whole configuration and leaves
    // nothing for the temperature path to add.
    if (e->updated == 1) {
        if (int32_t r = cacSetup(arg, *e))
            return r;
        e->updated = 0;
        KZ_ISP_LOG_DBG("nColorTemp= %d\n", static_cast<int>(ct));
    } else if (e->nCacEnable == 1 && e->nAutoMode == 1 && ct != c.nLastColorTemp) {
        KZ_ISP_LOG_WARN("Do not support AutoMode now !!!\n");
        CacParamCfg p{};
        if (kz_cac_update(arg->hDrv, arg->nPipe, &p) != 0) {
            KZ_ISP_LOG_ERR("cac update failed\n");
            return kCacUpdate;
        }
        KZ_ISP_LOG_DBG("nColorTemp= %d\n", static_cast<int>(ct));
    }
    // The error returns above skip this line, so after a failed update the old temperature stays
    // and the next frame still sees a difference and tries again.
    c.nLastColorTemp = ct;
    return 0;
}

// Needs only the driver handle and the pipe number, so unlike init and process it accepts a null
// pModCtx.
int32_t cacDeinit(IspModArg *arg) {
    if (!arg) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return kCacArg;
    }
    if (kz_cac_deinit(arg->hDrv, arg->nPipe) != 0) {
        KZ_ISP_LOG_ERR("cac deinit failed\n");
        return kCacDeinit;
    }
    return 0;
}

// ---- demosaic --------------------------------------------------------------

DemStoredParam *demOf(uint32_t pipe) {
    DemStoredParam *e = nullptr;
    if (kz_isp_pdb_get_dem_inner(pipe, &e) != 0)
        return nullptr;
    return e;
}

// Copies everything except the gradient ratio and the noise LUT. Those two depend on the mode, and
// demSetup fills them in afterwards.
int32_t demCommon(uint32_t pipe, const DemStoredParam *e, DemCfg &cfg) {
    const isp_pipe_pdb_t *attr = pipeOf(pipe);
    if (!attr || !e) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    cfg.bayer_pattern = attr->eBayerPattern;
    cfg.mode = e->nMode;
    memcpy(cfg.gamma_lut, e->nGammaLut, sizeof cfg.gamma_lut);
    cfg.clip_level = e->nClipLevel;
    cfg.rb_clip_enable = e->nRbclipEnable;
    cfg.fcs_enable = e->nFcsEnable;
    kz_isp_pdb_get_offset(pipe, &cfg.offset_in, &cfg.offset_out);
    KZ_ISP_LOG_DBG("dem_setup->bayer_pattern = %d\n", static_cast<int>(cfg.bayer_pattern));
    return 0;
}

// The auto gradient ratio and strength for the frame's reference (the last
// seen values without a result area), written back into the manual fields.
void demAuto(const IspDemModCtx &c, DemStoredParam &e, const IspAlgResultArea *res, uint8_t *ratio, uint16_t lut[8]) {
    // Mode 1 follows the first total gain and any other mode the lux value. Without a result area,
    // as during demInit, the reference comes from the module context, which must be seeded by
    // then.
    const uint32_t x = e.nRefMode == 1 ? (res ? res->tAe.nTotalGain[0] : c.nLastGain) : (res ? res->tAe.nLux : c.nLastLux);
    const DemosaicAutoStored &a = e.tAutoParam;
    // The count is limited to 16 groups before it is used as an index, so a stored count of 20
    // works with the first 16.
    const uint32_t n = a.nParamGrpNum > 16 ? 16u : a.nParamGrpNum;
    uint32_t g = e.nGradfRatio, s = e.nStrength; // no points: the manual values
    if (n > 0) {
        // Outside the tuned range the nearest end point holds, with no extrapolation. A single
        // group is covered by these two tests alone and never reaches the search.
        if (x < a.nRefVal[0]) {
            g = a.nGradfRatio[0];
            s = a.nStrength[0];
        } else if (x >= a.nRefVal[n - 1]) {
            g = a.nGradfRatio[n - 1];
            s = a.nStrength[n - 1];
        } else {
            // The zeros are only a start value. Here x is at least the first reference and below
            // the last, so some neighbouring pair must enclose it and the loop overwrites both.
            g = s = 0;
            for (uint32_t i = 0; i + 1 < n; ++i) {
                const uint32_t r0 = a.nRefVal[i], r1 = a.nRefVal[i + 1];
                if (r0 <= x && x < r1) {
                    // The enclosing test makes r1 greater than r0, so the span is never zero. With
                    // references 1000 and 3000 and x at 1500, the weights are 0.75 and 0.25;
                    // ratios 10 and 20 then give 12.5.
                    const float span = static_cast<float>(r1 - r0);
                    const float wl = static_cast<float>(r1 - x) / span;
                    const float wh = static_cast<float>(x - r0) / span;
                    const float gf = static_cast<float>(a.nGradfRatio[i]) * wl + static_cast<float>(a.nGradfRatio[i + 1]) * wh;
                    const float sf = static_cast<float>(a.nStrength[i]) * wl + static_cast<float>(a.nStrength[i + 1]) * wh;
                    // Adding a half before the truncating cast rounds to nearest, so 12.5 becomes
                    // 13.
                    g = static_cast<uint32_t>(static_cast<double>(gf) + 0.5);
                    s = static_cast<uint32_t>(static_cast<double>(sf) + 0.5);
                    break;
                }
            }
        }
    }
    // The record is changed on purpose: its manual fields follow the automatic result, so a switch
    // to manual mode, or a group count of 0, carries on from the last computed values.
    e.nGradfRatio = static_cast<uint8_t>(g);
    e.nStrength = static_cast<uint8_t>(s);
    KZ_ISP_LOG_DBG("gradf_ratio = %d, strength = %d\n", static_cast<int>(g), static_cast<int>(s));
    dem_set_inv_noise_lut(s, lut);
    *ratio = static_cast<uint8_t>(g);
}

// Builds the full configuration in two steps, the common fields first and then ratio and noise LUT
// by mode. A null res is allowed and makes demAuto use the last seen references.
int32_t demSetup(IspModArg *arg, DemStoredParam &e, const IspAlgResultArea *res) {
    DemCfg cfg{};
    if (int32_t r = demCommon(arg->nPipe, &e, cfg)) {
        KZ_ISP_LOG_ERR("dem para convert failed\n");
        return r;
    }
    if (e.nAutoMode == 1) {
        demAuto(arg->pModCtx->tDem, e, res, &cfg.gradf_ratio, cfg.inv_noise_lut);
    } else {
        dem_set_inv_noise_lut(e.nStrength, cfg.inv_noise_lut);
        cfg.gradf_ratio = e.nGradfRatio;
    }
    isp_itp_dem_bypass_set(arg->nPipe, e.nDemosaicEn);
    if (kz_demosaic_setup(arg->hDrv, arg->nPipe, &cfg) != 0) {
        KZ_ISP_LOG_ERR("demosaic setup failed\n");
        return kDemSetup;
    }
    // Reached only after the driver took the setup, so a failed attempt leaves the flag as it was
    // for demProcess to act on.
    e.updated = 0;
    return 0;
}

int32_t demInit(IspModArg *arg) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return kDemArg;
    }
    DemStoredParam *e = demOf(arg->nPipe);
    if (!e) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (kz_demosaic_init(arg->hDrv, arg->nPipe) != 0) {
        KZ_ISP_LOG_ERR("demosaic init failed\n");
        return kDemInit;
    }
    // Must come before demSetup: that call gets no result area, and in automatic mode demAuto then
    // reads its reference from this context.
    arg->pModCtx->tDem = IspDemModCtx{1024, 51200, 1};
    if (e->valid != 1) {
        KZ_ISP_LOG_ERR("pipe[%d] no default param\n", static_cast<int>(arg->nPipe));
        return kDemSetup;
    }
    return demSetup(arg, *e, nullptr);
}

// A changed record leads to a full demSetup. Otherwise the block is touched only when it is
// enabled, in automatic mode, and the reference chosen by nRefMode differs from the last frame's.
int32_t demProcess(IspModArg *arg, void *result) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return kDemArg;
    }
    const IspAlgResultArea *res = static_cast<const IspAlgResultArea *>(result);
    if (!res) {
        KZ_ISP_LOG_ERR("3A alg result is NULL in demosaic\n");
        return kNoResult;
    }
    DemStoredParam *e = demOf(arg->nPipe);
    if (!e) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (e->valid == 0)
        return kDemArg;
    IspDemModCtx &c = arg->pModCtx->tDem;
    const AeAlgResult &ae = res->tAe;
    if (e->updated == 1) {
        if (int32_t r = demSetup(arg, *e, res))
            return r;
        e->updated = 0;
    } else if (e->nDemosaicEn == 1 && e->nAutoMode == 1 &&
               ((e->nRefMode == 0 && ae.nLux != c.nLastLux) || (e->nRefMode == 1 && ae.nTotalGain[0] != c.nLastGain))) {
        // The update carries just the two values demAuto derives, each announced by its own flag.
        // Gamma LUT, clip level and mode travel with demSetup alone.
        DemUpdateCfg u{};
        demAuto(c, *e, res, &u.gradf_ratio, u.inv_noise_lut);
        u.gradf_update = 1;
        u.lut_update = 1;
        if (kz_demosaic_update(arg->hDrv, arg->nPipe, &u) != 0) {
            KZ_ISP_LOG_ERR("demosaic update failed\n");
            return kDemUpdate;
        }
    }
    KZ_ISP_LOG_DBG("nTotalGain[0]= %d, nTotalGain[1]= %d, nTotalGain[2]= %d, nTotalGain[3]= %d, nLux = %d, "
                   "nHcgLcgMode= %d\n",
                   static_cast<int>(ae.nTotalGain[0]), static_cast<int>(ae.nTotalGain[1]),
                   static_cast<int>(ae.nTotalGain[2]), static_cast<int>(ae.nTotalGain[3]), static_cast<int>(ae.nLux),
                   static_cast<int>(ae.nHcgLcgMode));
    // Gain and lux are both remembered whichever one is the reference, so after a change of
    // nRefMode the comparison still uses the previous frame. A failed setup or update returns
    // earlier and keeps the old values, which leads to a retry.
    c.nLastGain = ae.nTotalGain[0];
    c.nLastLux = ae.nLux;
    c.nLastHcgLcg = ae.nHcgLcgMode;
    return 0;
}

int32_t demDeinit(IspModArg *arg) {
    if (!arg) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return kDemArg;
    }
    if (kz_demosaic_deinit(arg->hDrv, arg->nPipe) != 0) {
        KZ_ISP_LOG_ERR("demosaic deinit failed\n");
        return kDemDeinit;
    }
    return 0;
}

// ---- colour correction ------------------------------------------------------

// One pipe's colour sequence at a time (the holder is one for all pipes).
std::mutex g_clcSequence;

ClcStoredParam *clcOf(uint32_t pipe) {
    ClcStoredParam *e = nullptr;
    if (kz_isp_pdb_get_clc_inner(pipe, &e) != 0)
        return nullptr;
    return e;
}

// Sets up the driver for the pipe and resets the shared colour logic. The block is programmed here
// only if the record is already flagged as updated.
int32_t clcInit(IspModArg *arg) {
    if (!arg) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return kClcArg;
    }
    const uint32_t pipe = arg->nPipe;
    VinPipeCtx *ctx = isp_fw_vin_pipe(pipe);
    if (!ctx) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return kNull;
    }
    // A ratio of 0 means that none was set for the pipe; it is logged and replaced by 8, so the
    // driver init never receives 0.
    uint32_t scale = ctx->nPfrMaskRatio;
    if (scale == 0) {
        KZ_ISP_LOG_ERR("not load pfr model\n");
        scale = 8;
    }
    if (kz_clc_config_init(pipe, scale) != 0) {
        KZ_ISP_LOG_ERR("clc init failed\n");
        return kClcInit;
    }
    ClcStoredParam *e = clcOf(pipe);
    // A null record passes this test and is refused only after clc_logic_init, so the shared logic
    // is reset even when the lookup fails.
    if (e && e->valid == 0) {
        KZ_ISP_LOG_ERR("pipe[%d] no default param clc\n", static_cast<int>(pipe));
        return kClcArg;
    }
    // The clc_logic calls take no pipe number and hand results from one call to the next, so the
    // lock is held until return. Otherwise another pipe's update could slip in between update and
    // get_config.
    std::lock_guard<std::mutex> seq(g_clcSequence);
    clc_logic_init();
    if (!e) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    // The context is optional here, but clcProcess refuses to run without it. The reset also
    // restarts the count of skipped frames.
    if (arg->pModCtx)
        arg->pModCtx->tClc = IspClcModCtx{};
    if (e->updated != 1)
        return 0;
    isp_itp_clc_bypass_set(pipe, e->nClcEn);
    // Colour temperature and reference are passed as 0 because no 3A result is available during
    // init.
    clc_logic_update(e, 0, 0);
    ClcHwConfig cfg{};
    clc_logic_get_config(&cfg);
    if (kz_clc_config_setup(pipe, &cfg) != 0) {
        KZ_ISP_LOG_ERR("clc setup failed\n");
        return kClcSetup;
    }
    return 0; // updated stays: the first frame programs the block with its own inputs
}

// Collects the frame's inputs, leaves out frames according to nAlgMode, runs the shared logic, and
// writes to the driver only when the record is flagged or an automatic input has changed.
int32_t clcProcess(IspModArg *arg, void *result) {
    if (!arg) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return kClcArg;
    }
    if (!arg->pModCtx) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return kNull;
    }
    const IspAlgResultArea *res = static_cast<const IspAlgResultArea *>(result);
    if (!res) {
        KZ_ISP_LOG_ERR("3A alg result is NULL in clc\n");
        return kNoResult;
    }
    const uint32_t pipe = arg->nPipe;
    IspClcModCtx &c = arg->pModCtx->tClc;
    // The inputs are gathered as plain words so that a single comparison with tPrev finds a change
    // in any of them. This is done on skipped frames too.
    for (int i = 0; i < 4; ++i)
        c.tCur.nWord[i] = res->tAe.nTotalGain[i];
    c.tCur.nWord[4] = res->tAe.nLux;
    c.tCur.nWord[5] = res->tAwb.nColorTemp;
    c.tCur.nWord[6] = res->tAwb.nSatDiscount;
    ClcStoredParam *e = clcOf(pipe);
    if (e && e->valid == 0)
        return kClcArg;
    if (e) {
        const uint32_t m = e->nAlgMode;
        // Mode 1 processes every second frame and mode 2 every third. In mode 2 the counter goes
        // 0, 1, 2: two calls return early, the third runs and resets it.
        if ((m == 1 || m == 2) && c.nSkip < m) {
            KZ_ISP_LOG_ERR("clc Skip num %d \n", static_cast<int>(c.nSkip));
            ++c.nSkip;
            return 0;
        }
        // A larger mode is logged but skips nothing, so every frame is processed.
        if (m > 2)
            KZ_ISP_LOG_ERR("nAlgMode skip num match error \n");
        c.nSkip = 0;
    }
    if (!e) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    std::lock_guard<std::mutex> seq(g_clcSequence);
    // The discount arrives in percent, so 80 becomes 0.8. It must be in the record before
    // clc_logic_update, which is given that record.
    e->fSatDiscount = static_cast<float>(res->tAwb.nSatDiscount) / 100.0f;
    clc_logic_update(e, res->tAwb.nColorTemp, e->nRefMode ? res->tAe.nTotalGain[0] : res->tAe.nLux);
    // In automatic mode a changed input raises the same flag as a changed record. In manual mode
    // only the flag itself leads to a new setup.
    if (e->nAutoMode == 1 && memcmp(&c.tCur, &c.tPrev, sizeof c.tCur) != 0)
        e->updated = 1;
    if (e->updated != 1)
        return 0;
    isp_itp_clc_bypass_set(pipe, e->nClcEn);
    ClcHwConfig cfg{};
    clc_logic_get_config(&cfg);
    // Results of the shared logic go back into the record and then to the parameter store. Both
    // steps stay under the lock, while the logic still holds this pipe's values.
    clc_logic_write_back(e);
    kz_isp_pdb_set_clc_inner(pipe, e);
    // Remembers the inputs this configuration was built from, so a later automatic frame with
    // equal inputs ends at the updated test.
    c.tPrev = c.tCur;
    e->updated = 0;
    if (kz_clc_config_setup(pipe, &cfg) != 0) {
        KZ_ISP_LOG_ERR("clc setup failed\n");
        return kClcSetup;
    }
    return 0;
}

int32_t clcDeinit(IspModArg *arg) {
    if (!arg) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return kClcArg;
    }
    if (kz_clc_config_deinit(arg->nPipe) != 0) {
        KZ_ISP_LOG_ERR("clc deinit failed\n");
        return kClcDeinit;
    }
    return 0;
}

} // namespace

extern "C" {

// Scales eight fixed steps by the strength, where 64 means a factor of 1, and converts to units of
// 1/256 with rounding. Strength 64 gives 51, 102, 154, 205, 256, 307, 358 and 410.
void dem_set_inv_noise_lut(uint32_t strength, uint16_t lut[8]) {
    static const float b[8] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.2f, 1.4f, 1.6f};
    const float s = static_cast<float>(strength) / 64.0f;
    for (int i = 0; i < 8; ++i) {
        const float p = b[i] * s;
        const double v = 0.5 + 256.0 * static_cast<double>(p);
        // Entries are capped at 4095. A strength of 255 reaches only 1632 in the last entry, so
        // the cap matters for strengths from 640 upwards.
        lut[i] = static_cast<uint16_t>(v > 4095.0 ? 4095u : static_cast<uint32_t>(v));
        KZ_ISP_LOG_DBG("get inv_moise_lut[%d]:%d\n", i, lut[i]);
    }
}

// The helper takes the entry points in the order init, deinit, process, which is not the order in
// which they are defined above.
int32_t kz_isp_mod_register_cac(IspAlgList *list, IspAlgInsertFn insert) {
    return kz_isp_mod_register(list, insert, ISP_ALG_CAC, cacInit, cacDeinit, cacProcess,
                               kCacArg, kNoMem, "malloc failed.", 1, 1);
}
int32_t kz_isp_mod_register_dem(IspAlgList *list, IspAlgInsertFn insert) {
    return kz_isp_mod_register(list, insert, ISP_ALG_DEM, demInit, demDeinit, demProcess,
                               kDemArg, kNoMem, "malloc failed.", 1, 1);
}
// Passes -1 for both error codes, where the other two modules pass their argument code and kNoMem.
int32_t kz_isp_mod_register_clc(IspAlgList *list, IspAlgInsertFn insert) {
    return kz_isp_mod_register(list, insert, ISP_ALG_CLC, clcInit, clcDeinit, clcProcess,
                               -1, -1, "malloc failed.", 1, 1);
}

} // extern "C"
