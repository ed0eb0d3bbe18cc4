// The black level module (id 1): static black level, dark shading, fixed
// pattern noise and global black level on the full engine's black level
// block, or the black levels alone on the defect pixel block (lite engine,
// online HDR pipes); manual levels or levels interpolated by the black level
// logic over gain and exposure, written back into the stored record; the
// frame's white and black levels in the 3A result area.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "kz_cam_pdb.h"
#include "kz_isp_alg.h"
#include "kz_isp_comm.h"
#include "kz_isp_drv.h"
#include "kz_isp_drv_blc_dpc.h"
#include "kz_isp_pdb.h"

namespace {

// A driver call refused during a setup or update returns that stage's own code, so the value tells
// which stage failed. The defect pixel path reuses kSblSetup and kSblUpdate, and a required record
// without default parameters gives -1 instead of one of these.
constexpr int32_t kArg = 8193, kInit = 8194, kSblSetup = 8195, kDsSetup = 8196, kFpnSetup = 8197, kGblSetup = 8198,
                  kSblUpdate = 8199, kDsUpdate = 8200, kDeinit = 8201, kNoResult = 40965, kNoMem = 4124;
// Shared answer for a missing stored record or pipe attribute. blc_init_all and blc_config_all
// differ: they answer kInit when the attributes are missing.
constexpr int32_t kNull = static_cast<int32_t>(ISP_ALG_ERR_NULL);

// With 12 fraction bits, 4096 is one level step, so a level of 64.0 is stored as 262144. As a
// function parameter the array decays to a pointer, so the converters below fill the caller's copy
// in place.
typedef uint32_t Levels[4][4]; // [group][R, Gr, Gb, B], U8.12

// A failed lookup and a lookup that leaves the pointer null look the same to the caller, so one
// null test is enough.
isp_pipe_pdb_t *attrs(uint32_t pipe) {
    isp_pipe_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0)
        return nullptr;
    return rec;
}

// The record comes back writable on purpose: the auto modes store their levels through it and the
// stages clear its updated flag.
BlcStoredParam *blcEntry(uint32_t pipe) {
    BlcStoredParam *e = nullptr;
    return kz_isp_pdb_get_blc_inner(pipe, &e) == 0 ? e : nullptr;
}
// Writable for the same reason as the black level record: ds_interpolate_mesh stores the latest
// mesh through it.
DsStoredParam *dsEntry(uint32_t pipe) {
    DsStoredParam *e = nullptr;
    return kz_isp_pdb_get_ds_inner(pipe, &e) == 0 ? e : nullptr;
}
FpnStoredParam *fpnEntry(uint32_t pipe) {
    FpnStoredParam *e = nullptr;
    return kz_isp_pdb_get_fpn_inner(pipe, &e) == 0 ? e : nullptr;
}
GblStoredParam *gblEntry(uint32_t pipe) {
    GblStoredParam *e = nullptr;
    return kz_isp_pdb_get_gbl_inner(pipe, &e) == 0 ? e : nullptr;
}

// This test decides how frames map to hardware: an online pipe handles all its frames on channel
// 0, any other pipe gives each frame its own channel.
bool online(const isp_pipe_pdb_t *a) { return a->ePipeDataSrc == 0; }
// The cap matches the four per-frame slots that deinit walks, so a larger nFrameNum cannot index
// past them. A count of 0 stays 0, and the channel loops then do nothing.
uint32_t frames(const isp_pipe_pdb_t *a) { return std::min<uint32_t>(a->nFrameNum, 4); }
// The channels programmed: one for an online pipe, one per frame otherwise.
uint32_t channels(const isp_pipe_pdb_t *a) { return online(a) ? std::min<uint32_t>(frames(a), 1) : frames(a); }

// Init, process and deinit each ask again rather than remember the answer, so ePreOutput must stay
// the same while the pipe runs or they would pick different paths. A value of 2, for example, is
// logged and becomes 0.
uint32_t get_blc_device_id(uint32_t pipe, const isp_pipe_pdb_t *a) {
    uint32_t id = a->ePreOutput;
    if (id > 1) {
        KZ_ISP_LOG_ERR("pipe[%d], not full or lite !!! use default device_id (full:0)\n", static_cast<int>(pipe));
        id = 0;
    }
    KZ_ISP_LOG_DBG("pipe[%d], %d (full:0 lite:1)\n", static_cast<int>(pipe), static_cast<int>(id));
    return id;
}

// True on the full engine for an offline pipe with any frame count, or an online pipe with exactly
// one frame. Device 0, online, with 3 frames gives false and goes to the defect pixel block, as
// does anything on device 1.
bool blcEnginePath(uint32_t dev, const isp_pipe_pdb_t *a) { return dev == 0 && (!online(a) || a->nFrameNum == 1); }

// Of the pair the database hands out, only the second value is used here. Both start at 0, so a
// lookup that writes nothing yields an offset of 0.
uint16_t blackOffset(uint32_t pipe) {
    uint16_t first = 0, second = 0;
    kz_isp_pdb_get_offset(pipe, &first, &second);
    return second;
}

// The inputs of frame k: from the 3A result, or the remembered values.
struct FrameIn {
    // Gains are plain multipliers, 1.0 being unity; the exposure time keeps the unit of the 3A
    // result, microseconds according to the log texts.
    float again, inttime, isp, dgain;
    uint32_t mode;
    // The gain axis of the tables is searched with this product, not with the analog gain alone:
    // again 2.0, dgain 1.5 and isp 1.0 look up 3.0.
    float total() const { return isp * (again * dgain); }
};

// A null result means that no 3A output exists yet, which is the case during init. The values
// seeded there then give a gain of 1.0 and an exposure of 29999.
FrameIn frameIn(const BlcState *st, const IspAlgResultArea *r, uint32_t k) {
    FrameIn f;
    if (r) {
        // Gains arrive as integers with 10 fraction bits: 1024 becomes 1.0 and 2560 becomes 2.5.
        f.again = static_cast<float>(r->tAe.nAgain[k]) / 1024.0f;
        f.inttime = static_cast<float>(r->tAe.nIntTime[k]);
        f.isp = static_cast<float>(r->tAe.nIspGain) / 1024.0f;
        f.dgain = static_cast<float>(r->tAe.nDgain[k]) / 1024.0f;
        f.mode = r->tAe.nHcgLcgMode;
    } else {
        f.again = static_cast<float>(st->last_again[k]) / 1024.0f;
        f.inttime = static_cast<float>(st->last_inttime[k]);
        // Unity for both other factors makes total() equal to the remembered analog gain.
        f.isp = 1.0f;
        f.dgain = 1.0f;
        f.mode = st->last_hcg_lcg_mode;
    }
    return f;
}

// Modes 1 and 2 select tLcgAutoTable; any other value, 0 included, selects tHcgAutoTable.
bool lcg(uint32_t mode) { return mode == 1 || mode == 2; }

// Auto results land in the manual fields of the record. A later switch to manual mode therefore
// starts from the last interpolated levels of frame 0, and process reads the same fields when it
// reports black levels for a merging pipe. The order of lv must stay R, Gr, Gb, B.
void writeBack(BlcStoredParam *p, uint32_t k, const uint32_t lv[4]) {
    p->tManualParam.nSblRValue[k] = lv[0];
    p->tManualParam.nSblGrValue[k] = lv[1];
    p->tManualParam.nSblGbValue[k] = lv[2];
    p->tManualParam.nSblBValue[k] = lv[3];
}

// The selected table to the logic object `h`.
void setSblTable(void *h, const BlcStoredParam *p, uint32_t mode) {
    // The mode comes from the frame being set up, not from the state, so that a mode switch takes
    // effect in the same frame.
    const BlcAutoTableStored &t = lcg(mode) ? p->tLcgAutoTable : p->tHcgAutoTable;
    BlcSblTable s;
    memset(&s, 0, sizeof s);
    s.gain_num = t.nGainGrpNum;
    s.exp_num = t.nExposeTimeGrpNum;
    // Every slot is converted, whether in use or not; the two counts above travel with the table
    // to say how many entries hold data.
    for (uint32_t g = 0; g < BLC_MAX_GAINS; ++g)
        s.gains[g] = static_cast<float>(t.nGain[g]) / 1024.0f;
    for (uint32_t e = 0; e < BLC_MAX_EXPS; ++e)
        s.exp_times[e] = static_cast<float>(t.nExposeTime[e]);
    for (uint32_t g = 0; g < BLC_MAX_GAINS; ++g)
        for (uint32_t e = 0; e < BLC_MAX_EXPS; ++e) {
            // Removes the 12 fraction bits, so a stored 262144 is handed over as 64.0.
            s.r[g][e] = static_cast<float>(t.nAutoSblRValue[g][e]) / 4096.0f;
            s.gr[g][e] = static_cast<float>(t.nAutoSblGrValue[g][e]) / 4096.0f;
            s.gb[g][e] = static_cast<float>(t.nAutoSblGbValue[g][e]) / 4096.0f;
            s.b[g][e] = static_cast<float>(t.nAutoSblBValue[g][e]) / 4096.0f;
        }
    // The table is a local variable, so its address is good only for the duration of this call.
    blc_logic_set_sbl_table(h, &s);
}

// Entry 0 of the manual record goes into all four groups whatever the channel is; chn only labels
// the log line. Unlike the auto converters, this one leaves no group at zero unless the record
// itself holds zero.
void blc_register_manual_para_convert(BlcStoredParam *p, Levels sbl, uint32_t chn) {
    BlcManualStored &m = p->tManualParam;
    for (uint32_t g = 0; g < 4; ++g) {
        sbl[g][0] = m.nSblRValue[0];
        sbl[g][1] = m.nSblGrValue[0];
        sbl[g][2] = m.nSblGbValue[0];
        sbl[g][3] = m.nSblBValue[0];
        KZ_ISP_LOG_DBG("chn[%d]: SBL_GROUP[%d], nSblRValue = %d, nSblGrValue = %d, nSblGbValue = %d, nSblBValue = %d\n",
                       static_cast<int>(chn), static_cast<int>(g), static_cast<int>(sbl[g][0]),
                       static_cast<int>(sbl[g][1]), static_cast<int>(sbl[g][2]), static_cast<int>(sbl[g][3]));
    }
    // Frame 1 of the record mirrors frame 0, which matters because process copies the record's
    // per-frame entries into black_level on a merging pipe.
    m.nSblRValue[1] = m.nSblRValue[0];
    m.nSblGrValue[1] = m.nSblGrValue[0];
    m.nSblGbValue[1] = m.nSblGbValue[0];
    m.nSblBValue[1] = m.nSblBValue[0];
}

// Serves pipes that are not online, where channel k has its own logic object and carries a single
// frame. Only group 0 is written; the other groups keep the zeros the caller cleared them to.
void blc_register_auto_para_convert(BlcState *st, BlcStoredParam *p, const IspAlgResultArea *r, uint32_t k,
                                    Levels sbl) {
    const FrameIn f = frameIn(st, r, k);
    KZ_ISP_LOG_DBG("chn[%d], again = %f, inttime(us) = %f, hcg_lcg_mode = %d isp_gain =%f dgain =%f\n",
                   static_cast<int>(k), f.again, f.inttime, static_cast<int>(f.mode), f.isp, f.dgain);
    // The table has to be loaded before the lookup below, or the levels would be interpolated from
    // the table of the previous mode.
    setSblTable(st->handle[k], p, f.mode);
    uint32_t lv[4] = {};
    blc_logic_get_sbl(st->handle[k], lv, f.total(), f.inttime);
    memcpy(sbl[0], lv, sizeof lv);
    // Stored under index k, so every channel keeps its own levels in the record although each one
    // writes group 0 of its own configuration.
    writeBack(p, k, lv);
}

// Interpolates every frame of an online pipe and collects the results in one set of groups, frame
// k in group k. It relies on the table already being loaded in logic object 0.
void sbl_interpolate_merge_mode(BlcState *st, BlcStoredParam *p, const IspAlgResultArea *r, const isp_pipe_pdb_t *a,
                                Levels sbl) {
    for (uint32_t k = 0; k < frames(a); ++k) {
        const FrameIn f = frameIn(st, r, k);
        KZ_ISP_LOG_DBG("chn[%d], again = %f, inttime(us) = %f dgain =%f ispgain =%f\n", static_cast<int>(k), f.again,
                       f.inttime, f.dgain, f.isp);
        uint32_t lv[4] = {};
        // Object 0 serves all frames here because the merge mode loads the table only into that
        // one; using object k would look up a table that this path does not set.
        blc_logic_get_sbl(st->handle[0], lv, f.total(), f.inttime);
        writeBack(p, k, lv);
        // Frames 0 to 2 have a group to go to. The levels of a fourth frame reach the stored
        // record only, and group 3 stays as the caller cleared it.
        if (k < 3)
            memcpy(sbl[k], lv, sizeof lv);
    }
    for (uint32_t g = 0; g < 4; ++g)
        KZ_ISP_LOG_DBG("SBL_GROUP[%d], nSblRValue = %d, nSblGrValue = %d, nSblGbValue = %d, nSblBValue = %d\n",
                       static_cast<int>(g), static_cast<int>(sbl[g][0]), static_cast<int>(sbl[g][1]),
                       static_cast<int>(sbl[g][2]), static_cast<int>(sbl[g][3]));
}

// Loads the table that fits the current mode into object 0 and then interpolates all frames from
// it. One load is enough because the 3A result holds a single mode for all frames.
void blc_register_auto_para_convert_merge_mode(BlcState *st, BlcStoredParam *p, const IspAlgResultArea *r,
                                               const isp_pipe_pdb_t *a, Levels sbl) {
    // Frame 0 supplies the mode and the log values; the gains and times of each frame are read
    // again during interpolation.
    const FrameIn f = frameIn(st, r, 0);
    KZ_ISP_LOG_DBG("chn[%d], again = %f, inttime(us) = %f, hcg_lcg_mode = %d isp_gain =%f dgain =%f\n", 0, f.again,
                   f.inttime, static_cast<int>(f.mode), f.isp, f.dgain);
    setSblTable(st->handle[0], p, f.mode);
    sbl_interpolate_merge_mode(st, p, r, a, sbl);
}

// The levels of channel k at a full setup.
void setupLevels(BlcState *st, BlcStoredParam *p, const IspAlgResultArea *r, const isp_pipe_pdb_t *a, uint32_t k,
                 Levels sbl) {
    if (p->nAutoMode == 1) {
        // An online pipe has just one channel, so its setup must bring in the levels of all frames
        // at once; otherwise each channel fetches its own.
        if (online(a))
            blc_register_auto_para_convert_merge_mode(st, p, r, a, sbl);
        else
            blc_register_auto_para_convert(st, p, r, k, sbl);
    } else {
        blc_register_manual_para_convert(p, sbl, k);
    }
}

// The raw integers are compared, so a change of a single step counts and float rounding plays no
// part. The ISP gain is optional because it is one value shared by all frames and need not be
// tested for each.
bool inputsChanged(const BlcState *st, const IspAlgResultArea *r, uint32_t k, bool withIsp) {
    return r->tAe.nAgain[k] != st->last_again[k] || r->tAe.nIntTime[k] != st->last_inttime[k] ||
           (withIsp && r->tAe.nIspGain != st->last_isp_gain);
}

bool onlineChanged(const BlcState *st, const IspAlgResultArea *r, const isp_pipe_pdb_t *a) {
    const uint32_t n = frames(a);
    if (n == 0)
        return false;
    // The shared ISP gain is tested once, together with frame 0; the remaining frames only need
    // their own gain and exposure time compared.
    if (inputsChanged(st, r, 0, true))
        return true;
    for (uint32_t k = 1; k < n; ++k)
        if (inputsChanged(st, r, k, false))
            return true;
    return false;
}

// The levels of a changed frame on an online pipe (both paths).
void mergeUpdateLevels(BlcState *st, BlcStoredParam *p, const IspAlgResultArea *r, const isp_pipe_pdb_t *a,
                       Levels sbl) {
    // With the mode unchanged, the table in object 0 is still the right one and reloading it can
    // be skipped. Any difference reloads, even a step from 1 to 2, where both modes select the
    // same table.
    if (r->tAe.nHcgLcgMode != st->last_hcg_lcg_mode)
        blc_register_auto_para_convert_merge_mode(st, p, r, a, sbl);
    else
        sbl_interpolate_merge_mode(st, p, r, a, sbl);
}

// The levels of a changed channel k on any other pipe (both paths).
void channelUpdateLevels(BlcState *st, BlcStoredParam *p, const IspAlgResultArea *r, uint32_t k, Levels sbl) {
    // Same saving as on the online path, but for logic object k: only a mode change rebuilds its
    // table.
    if (r->tAe.nHcgLcgMode == st->last_hcg_lcg_mode) {
        const FrameIn f = frameIn(st, r, k);
        uint32_t lv[4] = {};
        blc_logic_get_sbl(st->handle[k], lv, f.total(), f.inttime);
        // A single frame per channel needs group 0 only; the update structure was zeroed by the
        // caller, so the other groups go out as zero.
        memcpy(sbl[0], lv, sizeof lv);
        writeBack(p, k, lv);
    } else {
        blc_register_auto_para_convert(st, p, r, k, sbl);
    }
}

// ---- static black level ------------------------------------------------------------

void blc_register_common_para_convert(const BlcStoredParam *p, const isp_pipe_pdb_t *a, uint16_t offset,
                                      BlcSblCfg *cfg) {
    cfg->enable = p->nBlcEnable;
    // The first region spans the whole frame with a leading 1; the other two carry 0 there and a
    // fixed 256 x 256 size that does not depend on the frame.
    cfg->region[0] = {1, 0, 0, a->nWidth, a->nHeight};
    cfg->region[1] = {0, 0, 0, 256, 256};
    cfg->region[2] = {0, 0, 0, 256, 256};
    cfg->offset_enable = 1;
    for (uint16_t &o : cfg->offset)
        o = offset;
}

// Programs the complete static black level configuration of every channel. The result may be null
// during init, in which case auto levels come from the remembered inputs; manual levels do not
// look at it at all.
int32_t sbl_setup(IspModArg *arg, const IspAlgResultArea *r) {
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    if (!a) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return kNull;
    }
    BlcStoredParam *p = blcEntry(arg->nPipe);
    if (!p) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    BlcState *st = &arg->pModCtx->tBlc;
    for (uint32_t k = 0; k < channels(a); ++k) {
        // A fresh, cleared configuration for each channel matters because setupLevels may fill
        // group 0 only, and stale levels from the previous channel would otherwise go out in the
        // other groups.
        BlcSblCfg cfg;
        memset(&cfg, 0, sizeof cfg);
        blc_register_common_para_convert(p, a, blackOffset(arg->nPipe), &cfg);
        setupLevels(st, p, r, a, k, cfg.sbl);
        // Failure ends the loop with earlier channels already programmed. During processing the
        // caller then leaves the updated flag set, so the next frame repeats the whole setup.
        if (kz_blc_sbl_setup(arg->hDrv, arg->nPipe, k, &cfg) != 0) {
            KZ_ISP_LOG_ERR("blc setup failed\n");
            return kSblSetup;
        }
    }
    return 0;
}

// The light path for a frame whose stored record has not changed: it sends levels only, and only
// for inputs that moved since the last successful frame.
int32_t sbl_update(IspModArg *arg, const IspAlgResultArea *r) {
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    BlcStoredParam *p = blcEntry(arg->nPipe);
    if (!a || !p) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    // Disabled or manual levels do not depend on gain or exposure, so nothing can change until the
    // record is marked updated and goes through sbl_setup.
    if (!(p->nBlcEnable && p->nAutoMode))
        return 0;
    BlcState *st = &arg->pModCtx->tBlc;
    if (online(a)) {
        if (!onlineChanged(st, r, a))
            return 0;
        BlcSblUpdate upd;
        memset(&upd, 0, sizeof upd);
        mergeUpdateLevels(st, p, r, a, upd.sbl);
        // On failure process returns before it remembers the new inputs, so the next frame with
        // the same gain and exposure still counts as changed and the update is tried again.
        if (kz_blc_sbl_update(arg->hDrv, arg->nPipe, 0, &upd) != 0) {
            KZ_ISP_LOG_ERR("blc update failed\n");
            return kSblUpdate;
        }
        return 0;
    }
    for (uint32_t k = 0; k < channels(a); ++k) {
        // Each channel is judged on its own frame, apart from the ISP gain, whose change refreshes
        // all channels.
        if (!inputsChanged(st, r, k, true))
            continue;
        BlcSblUpdate upd;
        memset(&upd, 0, sizeof upd);
        channelUpdateLevels(st, p, r, k, upd.sbl);
        if (kz_blc_sbl_update(arg->hDrv, arg->nPipe, k, &upd) != 0) {
            KZ_ISP_LOG_ERR("blc update failed\n");
            return kSblUpdate;
        }
    }
    return 0;
}

// ---- dark shading ------------------------------------------------------------------

void ds_interpolate_mesh(void *h, DsStoredParam *p, float gain, float exp, uint16_t mesh[24][24]) {
    blc_logic_get_mesh(h, &mesh[0][0], gain, exp);
    // The record keeps the last interpolated mesh, and ds_setup loads that same field in manual
    // mode, so leaving auto mode holds the current shading. With several channels the one
    // processed last remains.
    memcpy(p->nMeshLut, mesh, sizeof p->nMeshLut);
}

// The table of frame k to its logic object (built on the heap: up to 24 x 10
// meshes, freed once the object has it), then the mesh.
int32_t ds_register_auto_para_convert(BlcState *st, DsStoredParam *p, const IspAlgResultArea *r, uint32_t k,
                                      uint16_t mesh[24][24]) {
    const FrameIn f = frameIn(st, r, k);
    KZ_ISP_LOG_DBG("chn[%d], again = %f, inttime(us) = %f, hcg_lcg_mode = %d ispgain =%f dgain =%f\n",
                   static_cast<int>(k), f.again, f.inttime, static_cast<int>(f.mode), f.isp, f.dgain);
    const DsAutoTableStored &t = lcg(f.mode) ? p->tLcgAutoTable : p->tHcgAutoTable;
    // With 24 x 24 points in each mesh, a full table holds 24 x 10 x 576 = 138240 values, too many
    // for a comfortable stack frame.
    BlcDsTable *d = static_cast<BlcDsTable *>(calloc(1, sizeof(BlcDsTable)));
    if (!d) {
        KZ_ISP_LOG_ERR("malloc failed.[%m]\n");
        return kNoMem;
    }
    d->gain_num = t.nGainGrpNum;
    d->exp_num = t.nExposeTimeGrpNum;
    for (uint32_t g = 0; g < BLC_MAX_GAINS; ++g)
        d->gains[g] = static_cast<float>(t.nGain[g]) / 1024.0f;
    for (uint32_t e = 0; e < BLC_MAX_EXPS; ++e)
        d->exp_times[e] = static_cast<float>(t.nExposeTime[e]);
    // Mesh points carry 8 fraction bits, so 256 becomes 1.0 and 384 becomes 1.5.
    for (uint32_t g = 0; g < BLC_MAX_GAINS; ++g)
        for (uint32_t e = 0; e < BLC_MAX_EXPS; ++e)
            for (uint32_t y = 0; y < BLC_MESH_SIZE; ++y)
                for (uint32_t x = 0; x < BLC_MESH_SIZE; ++x)
                    d->mesh[g][e][y][x] = static_cast<float>(t.nMeshLut[g][e][y][x]) / 256.0f;
    blc_logic_set_ds_table(st->handle[k], d);
    // Releasing the table before the interpolation is fine because the lookup below goes through
    // the logic object alone.
    free(d);
    ds_interpolate_mesh(st->handle[k], p, f.total(), f.inttime, mesh);
    return 0;
}

// Programs the whole dark shading configuration, mesh included, for every channel. In auto mode
// the mesh is built from the tables; otherwise the stored mesh is sent as it is.
int32_t ds_setup(IspModArg *arg, const IspAlgResultArea *r) {
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    if (!a) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return kNull;
    }
    DsStoredParam *p = dsEntry(arg->nPipe);
    if (!p) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    BlcState *st = &arg->pModCtx->tBlc;
    for (uint32_t k = 0; k < channels(a); ++k) {
        BlcDsCfg cfg;
        memset(&cfg, 0, sizeof cfg);
        cfg.enable = p->nDsEnable;
        cfg.load_mesh = 1;
        cfg.mesh_rows = cfg.mesh_cols = 24;
        cfg.width = a->nWidth;
        cfg.height = a->nHeight;
        cfg.x1 = a->nWidth;
        cfg.y1 = a->nHeight;
        if (p->nAutoMode == 1) {
            // Online pipes use frame 0 for their single channel. The error is passed on unchanged,
            // so a failed allocation reaches the caller as kNoMem rather than as a setup failure.
            const int32_t e = ds_register_auto_para_convert(st, p, r, online(a) ? 0 : k, cfg.mesh);
            if (e != 0)
                return e;
        } else {
            // The length is that of the destination, so the stored mesh must hold at least as many
            // points as the driver's.
            memcpy(cfg.mesh, p->nMeshLut, sizeof cfg.mesh);
        }
        if (kz_blc_ds_setup(arg->hDrv, arg->nPipe, k, &cfg) != 0) {
            KZ_ISP_LOG_ERR("darkshading setup failed\n");
            return kDsSetup;
        }
    }
    return 0;
}

// Refreshes only the mesh, channel by channel, when the frame's analog gain or exposure time has
// moved; the frame size and enable bit are left to ds_setup.
int32_t ds_update(IspModArg *arg, const IspAlgResultArea *r) {
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    DsStoredParam *p = dsEntry(arg->nPipe);
    if (!a || !p) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (!(p->nDsEnable && p->nAutoMode))
        return 0;
    BlcState *st = &arg->pModCtx->tBlc;
    for (uint32_t k = 0; k < channels(a); ++k) {
        if (!inputsChanged(st, r, k, false))
            continue;
        BlcDsUpdate upd;
        memset(&upd, 0, sizeof upd);
        upd.mesh_rows = upd.mesh_cols = 24;
        // An unchanged mode avoids allocating and converting the large table for every exposure
        // step; only the interpolation runs.
        if (r->tAe.nHcgLcgMode == st->last_hcg_lcg_mode) {
            const FrameIn f = frameIn(st, r, k);
            ds_interpolate_mesh(st->handle[k], p, f.total(), f.inttime, upd.mesh);
        } else {
            const int32_t e = ds_register_auto_para_convert(st, p, r, k, upd.mesh);
            if (e != 0)
                return e;
        }
        if (kz_blc_ds_update(arg->hDrv, arg->nPipe, k, &upd) != 0) {
            KZ_ISP_LOG_ERR("darkshading update failed\n");
            return kDsUpdate;
        }
    }
    return 0;
}

// ---- fixed pattern noise and global black level ------------------------------------

uint32_t range17(int32_t v) { return (static_cast<uint32_t>(v) & 0xFFFFu) | (v < 0 ? 0x10000u : 0u); }

// Takes no 3A result, as nothing here depends on gain or exposure. That is why this stage has no
// update counterpart and runs again only when its record is marked updated.
int32_t fpn_setup(IspModArg *arg) {
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    const FpnStoredParam *p = fpnEntry(arg->nPipe);
    if (!a || !p) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    for (uint32_t k = 0; k < channels(a); ++k) {
        BlcFpnCfg cfg;
        memset(&cfg, 0, sizeof cfg);
        cfg.enable = p->nFpnEnable;
        cfg.ctrl[0] = 0;
        cfg.ctrl[1] = 1;
        cfg.ctrl[2] = 1;
        cfg.iir_rate = p->nIirRate;
        // The limits are signed and are packed as 17-bit two's complement: the low 16 bits are
        // kept and bit 16 holds the sign. Thus 5 stays 0x00005 and -5 becomes 0x1FFFB.
        cfg.range_min = range17(p->nRangeMin);
        cfg.range_max = range17(p->nRangeMax);
        cfg.window = {0, 0, 32, 32};
        // The three weights halve at each step and are fixed here, not taken from the record.
        cfg.weight[0] = 128;
        cfg.weight[1] = 64;
        cfg.weight[2] = 32;
        for (BlcWindow &w : cfg.windows)
            w = {0, 0, 256, 256};
        if (kz_blc_fpn_setup(arg->hDrv, arg->nPipe, k, &cfg) != 0) {
            KZ_ISP_LOG_ERR("fpn setup failed\n");
            return kFpnSetup;
        }
    }
    return 0;
}

// Like the fixed pattern noise stage, this one depends on the stored record alone, so it has a
// setup and no per-frame update.
int32_t gbl_setup(IspModArg *arg) {
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    const GblStoredParam *p = gblEntry(arg->nPipe);
    if (!a || !p) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    // One constant window is reused for both window sets and for every region, so none of them
    // follows the frame size.
    const BlcWindow full = {0, 0, 256, 256};
    for (uint32_t k = 0; k < channels(a); ++k) {
        BlcGblCfg cfg;
        memset(&cfg, 0, sizeof cfg);
        cfg.enable = p->nGblEnable;
        cfg.ctrl = 1;
        cfg.det_sel = p->nBlcDetSel;
        for (uint32_t i = 0; i < 4; ++i)
            cfg.win_a[i] = cfg.win_b[i] = full;
        for (BlcGblRegion &g : cfg.region)
            g.window = full;
        // Both copies take their length from the driver structure, so the arrays in the stored
        // record have to be at least that long.
        memcpy(cfg.iir_rate, p->nGblIirRate, sizeof cfg.iir_rate);
        memcpy(cfg.iir_th, p->nGblIirTh, sizeof cfg.iir_th);
        if (kz_blc_gbl_setup(arg->hDrv, arg->nPipe, k, &cfg) != 0) {
            KZ_ISP_LOG_ERR("gbl setup failed\n");
            return kGblSetup;
        }
    }
    return 0;
}

// ---- the defect pixel block's black levels -------------------------------------------

void blc_sbl_to_dpc_level(const Levels sbl, DpcBlcLevel *out) {
    // The defect pixel block is given three groups, so group 3 of the source is dropped.
    for (uint32_t g = 0; g < 3; ++g)
        for (uint32_t c = 0; c < 4; ++c) {
            // Goes from 12 to 6 fraction bits, the added 0.5 rounding to nearest: 262144 (64.0)
            // gives 4096, and 100 gives 2.0625, cut to 2.
            const double v = static_cast<double>(sbl[g][c]) / 4096.0 * 64.0 + 0.5;
            // Limits the value to 14 bits. A level of 256.0 would come to 16384 and is held at
            // 16383 instead of spilling into a 15th bit.
            out->level[g][c] = static_cast<uint16_t>(std::min<double>(static_cast<uint32_t>(v), 16383.0));
        }
}

// Counterpart of sbl_setup for the defect pixel block. It obtains the levels in the same way, then
// sends just an enable flag and the reduced levels, with no regions or offsets.
int32_t dpc_blc_setup(IspModArg *arg, const IspAlgResultArea *r, uint32_t dev) {
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    if (!a) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return kNull;
    }
    BlcStoredParam *p = blcEntry(arg->nPipe);
    if (!p) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    BlcState *st = &arg->pModCtx->tBlc;
    for (uint32_t k = 0; k < channels(a); ++k) {
        Levels sbl;
        memset(sbl, 0, sizeof sbl);
        setupLevels(st, p, r, a, k, sbl);
        DpcBlcLevel lv;
        memset(&lv, 0, sizeof lv);
        blc_sbl_to_dpc_level(sbl, &lv);
        uint32_t enable = p->nBlcEnable;
        // Merging several online frames switches the block's own black level off. The levels are
        // still computed above, because their write-back feeds the black_level and ife offset that
        // process publishes for this case.
        if (online(a) && a->nFrameNum > 1 && a->nMerge == 1)
            enable = 0;
        // The level call runs only if the enable call succeeded; either failure gives the same
        // code.
        if (isp_dpc_set_blc_enable(arg->nPipe, k, dev, enable) != 0 || dpc_set_blc_level(arg->nPipe, k, dev, &lv) != 0) {
            KZ_ISP_LOG_ERR("dpc blc setup failed\n");
            return kSblSetup;
        }
    }
    return 0;
}

// Per-frame refresh of the levels alone; the enable flag stays as dpc_blc_setup left it.
int32_t dpc_blc_update(IspModArg *arg, const IspAlgResultArea *r, uint32_t dev) {
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    BlcStoredParam *p = blcEntry(arg->nPipe);
    if (!a || !p) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (!(p->nBlcEnable && p->nAutoMode))
        return 0;
    BlcState *st = &arg->pModCtx->tBlc;
    for (uint32_t k = 0; k < channels(a); ++k) {
        Levels sbl;
        memset(sbl, 0, sizeof sbl);
        if (online(a)) {
            // Returning from inside the loop skips nothing, since an online pipe has one channel
            // at most.
            if (!onlineChanged(st, r, a))
                return 0;
            mergeUpdateLevels(st, p, r, a, sbl);
        } else {
            if (!inputsChanged(st, r, k, false))
                continue;
            channelUpdateLevels(st, p, r, k, sbl);
        }
        DpcBlcLevel lv;
        memset(&lv, 0, sizeof lv);
        blc_sbl_to_dpc_level(sbl, &lv);
        if (dpc_set_blc_level(arg->nPipe, k, dev, &lv) != 0) {
            KZ_ISP_LOG_ERR("dpc blc update failed\n");
            return kSblUpdate;
        }
    }
    return 0;
}

// ---- the engine's stages --------------------------------------------------------------

int32_t blc_init_all(IspModArg *arg) {
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    if (!a) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kInit;
    }
    KZ_ISP_LOG_INFO("pipe[%d], pipe_attr->pre_src = %d, hdr_dol_num_e = %d\n", static_cast<int>(arg->nPipe),
                    static_cast<int>(a->ePipeDataSrc), static_cast<int>(a->nFrameNum));
    // Stops at the first channel that fails; channels brought up before it are left initialised.
    for (uint32_t k = 0; k < channels(a); ++k)
        if (kz_blc_init(arg->hDrv, arg->nPipe, k) != 0)
            return kInit;
    return 0;
}

// Sends one common frame description to every channel. It runs after blc_init_all and before the
// individual stages are set up.
int32_t blc_config_all(IspModArg *arg) {
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    if (!a) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        KZ_ISP_LOG_ERR("blc common_para_convert failed\n");
        return kInit;
    }
    BlcCommonCfg cfg;
    memset(&cfg, 0, sizeof cfg);
    // An online channel is told the real number of frames it carries; on any other pipe each
    // channel sees one frame, whatever nFrameNum says.
    cfg.frame_num = online(a) ? a->nFrameNum : 1;
    cfg.bayer_pattern = a->eBayerPattern;
    cfg.width = a->nWidth;
    cfg.height = a->nHeight;
    for (BlcWindow &w : cfg.region)
        w = {0, 0, a->nWidth, a->nHeight};
    KZ_ISP_LOG_DBG("width= %d, height=%d ,bayer_parttern=%d, sns_dol_num= %d\n", static_cast<int>(a->nWidth),
                   static_cast<int>(a->nHeight), static_cast<int>(a->eBayerPattern), static_cast<int>(a->nFrameNum));
    for (uint32_t k = 0; k < channels(a); ++k)
        if (kz_blc_config(arg->hDrv, arg->nPipe, k, &cfg) != 0)
            return kInit;
    return 0;
}

// First setup of all stages, before any 3A result exists. Black level and dark shading must have
// default parameters or init fails, while fixed pattern noise and global black level are simply
// left out without them.
int32_t blc_setup_init(IspModArg *arg) {
    BlcStoredParam *blc = blcEntry(arg->nPipe);
    DsStoredParam *ds = dsEntry(arg->nPipe);
    FpnStoredParam *fpn = fpnEntry(arg->nPipe);
    GblStoredParam *gbl = gblEntry(arg->nPipe);
    if (!blc || !ds || !fpn || !gbl) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (blc->valid != 1) {
        KZ_ISP_LOG_ERR("pipe[%d] sbl no default param\n", static_cast<int>(arg->nPipe));
        return -1;
    }
    // The null result makes the auto modes use the values that isp_mod_blc_init has just seeded,
    // so this must not run before them.
    int32_t e = sbl_setup(arg, nullptr);
    if (e != 0) {
        KZ_ISP_LOG_ERR("sbl_setup failed\n");
        return e;
    }
    // Cleared only after the setup succeeded, here and in the stages below, so that a failure
    // leaves the change pending.
    blc->updated = 0;
    if (ds->valid != 1) {
        KZ_ISP_LOG_ERR("pipe[%d] ds no default param\n", static_cast<int>(arg->nPipe));
        return -1;
    }
    if ((e = ds_setup(arg, nullptr)) != 0) {
        KZ_ISP_LOG_ERR("ds_setup failed\n");
        return e;
    }
    ds->updated = 0;
    if (fpn->valid == 1) {
        if ((e = fpn_setup(arg)) != 0) {
            KZ_ISP_LOG_ERR("fpn_setup failed\n");
            return e;
        }
        fpn->updated = 0;
    }
    if (gbl->valid == 1) {
        if ((e = gbl_setup(arg)) != 0) {
            KZ_ISP_LOG_ERR("gbl_setup failed\n");
            return e;
        }
        gbl->updated = 0;
    }
    return 0;
}

// The per-frame run on the black level block. A stage whose record is marked updated gets a full
// setup; otherwise black level and dark shading take their light update. The first error ends the
// run, and the stages after it are not reached in that frame.
int32_t blc_setup_all(IspModArg *arg, const IspAlgResultArea *r) {
    BlcStoredParam *blc = blcEntry(arg->nPipe);
    DsStoredParam *ds = dsEntry(arg->nPipe);
    FpnStoredParam *fpn = fpnEntry(arg->nPipe);
    GblStoredParam *gbl = gblEntry(arg->nPipe);
    if (!blc || !ds || !fpn || !gbl) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    int32_t e = 0;
    // Unlike during init, a record without valid parameters is skipped here without an error.
    if (blc->valid == 1) {
        if (blc->updated == 1) {
            if ((e = sbl_setup(arg, r)) != 0) {
                KZ_ISP_LOG_ERR("sbl_setup failed\n");
                return e;
            }
            blc->updated = 0;
        } else if ((e = sbl_update(arg, r)) != 0) {
            KZ_ISP_LOG_ERR("sbl_update failed\n");
            return e;
        }
    }
    if (ds->valid == 1) {
        if (ds->updated == 1) {
            if ((e = ds_setup(arg, r)) != 0) {
                KZ_ISP_LOG_ERR("ds_setup failed\n");
                return e;
            }
            ds->updated = 0;
        } else if ((e = ds_update(arg, r)) != 0) {
            KZ_ISP_LOG_ERR("ds_update failed\n");
            return e;
        }
    }
    // These last two stages have nothing to follow from frame to frame, so an unchanged record
    // means no driver call.
    if (fpn->valid == 1 && fpn->updated == 1) {
        if ((e = fpn_setup(arg)) != 0) {
            KZ_ISP_LOG_ERR("fpn_setup failed\n");
            return e;
        }
        fpn->updated = 0;
    }
    if (gbl->valid == 1 && gbl->updated == 1) {
        if ((e = gbl_setup(arg)) != 0) {
            KZ_ISP_LOG_ERR("gbl_setup failed\n");
            return e;
        }
        gbl->updated = 0;
    }
    return 0;
}

} // namespace

extern "C" {

int32_t kz_isp_mod_register_blc(IspAlgList *list, IspAlgInsertFn insert) {
    return kz_isp_mod_register(list, insert, ISP_ALG_BLC, isp_mod_blc_init, isp_mod_blc_deinit, isp_mod_blc_process,
                               kArg, kNoMem, "malloc failed.", 1, 0);
}

// Prepares the logic objects and the remembered inputs first, because both setup paths interpolate
// from them, and then programs whichever block serves this pipe.
int32_t isp_mod_blc_init(IspModArg *arg) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return kArg;
    }
    BlcStoredParam *blc = blcEntry(arg->nPipe);
    if (!blc) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    if (!a) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return kNull;
    }
    BlcState *st = &arg->pModCtx->tBlc;
    for (uint32_t k = 0; k < frames(a); ++k) {
        // An existing object is kept, so a second init without a deinit in between does not leak
        // it.
        if (!st->handle[k])
            st->handle[k] = blc_logic_create(1, 1);
        // 1024 is a gain of 1.0. Together with the exposure time below, it is the point at which
        // the auto tables are read until the first 3A result arrives.
        st->last_again[k] = 1024;
        st->last_inttime[k] = 29999;
    }
    // Mode 1 selects tLcgAutoTable for the first setup. The next frame compares its own mode with
    // this value to decide whether a table reload is needed.
    st->last_hcg_lcg_mode = 1;
    const uint32_t dev = get_blc_device_id(arg->nPipe, a);
    if (online(a) && a->nFrameNum > 1)
        isp_ife_blc_bypass_set(arg->nPipe, 0);
    if (!blcEnginePath(dev, a)) {
        if (blc->valid != 1) {
            KZ_ISP_LOG_ERR("pipe[%d] dpc blc no default param\n", static_cast<int>(arg->nPipe));
            return -1;
        }
        const int32_t e = dpc_blc_setup(arg, nullptr, dev);
        if (e != 0) {
            KZ_ISP_LOG_ERR("dpc_blc_setup failed\n");
            return e;
        }
        blc->updated = 0;
        return 0;
    }
    // The order is fixed: channels are initialised, then given the common frame description, then
    // the single stages are set up.
    int32_t e = blc_init_all(arg);
    if (e != 0) {
        KZ_ISP_LOG_ERR("blc init failed\n");
        return e;
    }
    if ((e = blc_config_all(arg)) != 0) {
        KZ_ISP_LOG_ERR("blc config failed\n");
        return e;
    }
    return blc_setup_init(arg);
}

// Runs once per 3A result: it programs the changes, remembers the inputs for the next comparison
// and finally publishes the white and black levels. An error while programming returns early, so
// neither the remembered inputs nor the published levels move on.
int32_t isp_mod_blc_process(IspModArg *arg, void *result) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("%s , invalid params!\n", __func__);
        return kArg;
    }
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    if (!a) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return kNull;
    }
    BlcStoredParam *blc = blcEntry(arg->nPipe);
    if (!blc) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    IspAlgResultArea *r = static_cast<IspAlgResultArea *>(result);
    if (!r) {
        KZ_ISP_LOG_ERR("3A alg result is NULL in blc\n");
        return kNoResult;
    }
    const AeAlgResult &ae = r->tAe;
    KZ_ISP_LOG_DBG("pAeResult: again[0] = %d, again[1] = %d, again[2] = %d, again[3] = %d, inttime[0](us) = %d, "
                   "inttime[1] = %d, inttime[2] = %d, inttime[3] = %d, hcg_lcg_mode = %d\n",
                   static_cast<int>(ae.nAgain[0]), static_cast<int>(ae.nAgain[1]), static_cast<int>(ae.nAgain[2]),
                   static_cast<int>(ae.nAgain[3]), static_cast<int>(ae.nIntTime[0]), static_cast<int>(ae.nIntTime[1]),
                   static_cast<int>(ae.nIntTime[2]), static_cast<int>(ae.nIntTime[3]), static_cast<int>(ae.nHcgLcgMode));
    BlcState *st = &arg->pModCtx->tBlc;
    const uint32_t dev = get_blc_device_id(arg->nPipe, a);
    if (blcEnginePath(dev, a)) {
        const int32_t e = blc_setup_all(arg, r);
        if (e != 0) {
            KZ_ISP_LOG_ERR("blc_setup_all failed\n");
            return e;
        }
    } else if (blc->valid == 1) {
        // A changed record needs the full setup, because the enable flag is sent only there;
        // otherwise moved inputs lead to new levels alone.
        if (blc->updated == 1) {
            const int32_t e = dpc_blc_setup(arg, r, dev);
            if (e != 0) {
                KZ_ISP_LOG_ERR("dpc_blc_setup failed\n");
                return e;
            }
            blc->updated = 0;
        } else {
            const int32_t e = dpc_blc_update(arg, r, dev);
            if (e != 0) {
                KZ_ISP_LOG_ERR("dpc_blc_update failed\n");
                return e;
            }
        }
    }
    // This has to come after programming. If it ran earlier, the updates above would compare the
    // new inputs with themselves and find nothing changed.
    for (uint32_t k = 0; k < frames(a); ++k) {
        st->last_inttime[k] = ae.nIntTime[k];
        st->last_again[k] = ae.nAgain[k];
    }
    if (a->nFrameNum > 0)
        st->last_isp_gain = ae.nIspGain;
    st->last_hcg_lcg_mode = static_cast<uint8_t>(ae.nHcgLcgMode);
    r->white_level = 1023;
    // On a merging pipe the levels differ by frame, so they are taken from the stored record,
    // which holds either the manual values or the last interpolated ones.
    if (online(a) && a->nFrameNum >= 2 && a->nMerge == 1) {
        const BlcManualStored &m = blc->tManualParam;
        for (uint32_t k = 0; k < 4; ++k) {
            // Drops 6 of the 12 fraction bits, so 262144 becomes 4096. This is the scale of the
            // defect pixel levels, but cut off rather than rounded.
            r->black_level[0][k] = m.nSblRValue[k] >> 6;
            r->black_level[1][k] = m.nSblGrValue[k] >> 6;
            r->black_level[2][k] = m.nSblGbValue[k] >> 6;
            r->black_level[3][k] = m.nSblBValue[k] >> 6;
        }
        // Averages the four colours of frame 0 for the ife offset: 4096, 4100, 4100 and 4096 add
        // up to 16392, and the shift by 2 gives 4098.
        const uint32_t sum =
            r->black_level[0][0] + r->black_level[1][0] + r->black_level[2][0] + r->black_level[3][0];
        kz_isp_pdb_set_ife_offset(arg->nPipe, static_cast<uint16_t>((sum >> 2) & 0xFFFFu));
    } else {
        // Otherwise one offset holds for all colours and frames, the same value that sbl_setup
        // writes to the block.
        const uint16_t off = blackOffset(arg->nPipe);
        for (uint32_t c = 0; c < 4; ++c)
            for (uint32_t k = 0; k < 4; ++k)
                r->black_level[c][k] = off;
    }
    return 0;
}

// Shuts down the channels on the block and then frees the logic objects. A driver failure is
// remembered in r and returned at the end, so it does not keep the objects alive.
int32_t isp_mod_blc_deinit(IspModArg *arg) {
    if (!arg || !arg->pModCtx) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return kArg;
    }
    const isp_pipe_pdb_t *a = attrs(arg->nPipe);
    if (!a) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return kNull;
    }
    BlcState *st = &arg->pModCtx->tBlc;
    int32_t r = 0;
    if (blcEnginePath(get_blc_device_id(arg->nPipe, a), a)) {
        KZ_ISP_LOG_DBG("hdr_dol_num_e = %d\n", static_cast<int>(a->nFrameNum));
        // The test on r stops the loop at the first channel that fails; the remaining channels are
        // not shut down.
        for (uint32_t k = 0; k < channels(a) && r == 0; ++k)
            if (kz_blc_deinit(arg->hDrv, arg->nPipe, k) != 0) {
                KZ_ISP_LOG_ERR("blc deinit failed\n");
                r = kDeinit;
            }
    }
    // The logic objects go whatever the block said: the pipe is stopping.
    for (uint32_t k = 0; k < 4; ++k) {
        // All four slots are checked rather than frames(a), so objects are freed even if the frame
        // count has dropped since init.
        if (st->handle[k])
            blc_logic_destroy(st->handle[k]);
        // Clearing the slot lets a later init create a new object and keeps a second deinit from
        // destroying this one twice.
        st->handle[k] = nullptr;
    }
    return r;
}

} // extern "C"
