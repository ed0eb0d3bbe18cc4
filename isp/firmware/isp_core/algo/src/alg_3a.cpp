// The 3A library binding: the four library slots of a pipe's module
// context and their registration, and the AE (6), AWB (5) and AF (7)
// modules of the module list that program the statistics engines, build
// the libraries' inputs from the frame's snapshots, run the libraries and
// write their gains back to the white balance block.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "kz_cam_pdb.h"
#include "kz_isp_alg.h"
#include "kz_isp_comm.h"
#include "kz_isp_drv_color.h"
#include "kz_isp_hal.h"
#include "kz_isp_pdb.h"

namespace {

// Module codes.
constexpr int32_t kAeArg = 0xA005, kAeCtx = 0xA003, kAeParam = 0xA001, kAeSetup = 0xA006;
constexpr int32_t kAwbArg = 0xA104, kAwbCtx = 0xA102, kAwbParam = 0xB002, kAwbSetup = 0xA105, kAwbGain = 0xB003;
constexpr int32_t kAfArg = 0xA201, kAfCtx = 0xA204, kAfParam = 0xA202;
// The AWB and AF handlers return this when the pipe has no record, except afDeinit, which like the
// AE handlers returns kNull. A caller cannot detect a missing pipe by one code.
constexpr int32_t kNoPipe = 0x100F;
constexpr int32_t kNull = static_cast<int32_t>(ISP_ALG_ERR_NULL);
constexpr int32_t kNoLib = static_cast<int32_t>(ISP_ALG_ERR_FAILED);

// Folds a failed lookup and a lookup that leaves no record into one null result, so the handlers
// need a single test.
const isp_pipe_pdb_t *pipeRecord(uint32_t pipe) {
    isp_pipe_pdb_t *rec = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0)
        return nullptr;
    return rec;
}

// The HDR frames of a pipe, as far as the snapshots have blocks.
uint32_t framesOf(const isp_pipe_pdb_t *rec) { return std::min<uint32_t>(rec->nFrameNum, 4); }

// In the compact layout awbReprogram skips AWB engine 0 and sets up engine 1 alone.
bool compactLayout() { return kz_isp_ddr_bits_check() != 0; }

// Float to u32: truncating, saturating (NaN and negatives 0).
uint32_t satU32(float v) {
    // Written as a negated comparison because a NaN fails v > 0 and so lands here too.
    if (!(v > 0.0f))
        return 0;
    // 2^32 is exact as a float. Converting a float outside the integer's range is undefined in
    // C++, so this test has to come before the cast.
    if (v >= 4294967296.0f)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

// The handlers call all three functions without testing them, so a table with a gap must be
// refused at registration.
bool complete(const IspAlgLibFuncs *f) { return f && f->pfnAlg_Init && f->pfnAlg_Run && f->pfnAlg_Exit; }

// The member pointer picks the slot, so AE, AWB and CAF share the same checks: context, complete
// table, free slot. The table is copied, so the caller's struct may go away afterwards, but the
// functions it points to must stay loaded. A filled slot is refused, not replaced; unregLib has to
// clear it first.
int32_t regLib(uint32_t pipe, IspFwModCtx *ctx, IspAlgLibSlot IspFwModCtx::*slot, const IspAlgLibFuncs *funcs,
               int32_t noCtx, const char *paramErr) {
    if (!ctx) {
        KZ_ISP_LOG_ERR("Mod context is invalid!\n");
        return noCtx;
    }
    if (!complete(funcs)) {
        KZ_ISP_LOG_ERR("%s", paramErr);
        return kNoLib;
    }
    IspAlgLibSlot &s = ctx->*slot;
    if (s.nRegistered) {
        KZ_ISP_LOG_ERR("pipe:%d has already registered!\n", static_cast<int>(pipe));
        return kNoLib;
    }
    s.tFuncs = *funcs;
    s.nRegistered = 1;
    return 0;
}

// Clears the slot without calling the library's exit function. The deinit handlers find the
// library through this slot, so they must run before it is cleared if the library is to be shut
// down. Clearing an empty slot also returns 0.
int32_t unregLib(IspFwModCtx *ctx, IspAlgLibSlot IspFwModCtx::*slot, int32_t noCtx) {
    if (!ctx) {
        KZ_ISP_LOG_ERR("Mod context is invalid!\n");
        return noCtx;
    }
    ctx->*slot = IspAlgLibSlot{};
    return 0;
}

const IspAlgLibFuncs *libOf(const IspAlgLibSlot &s) { return s.nRegistered ? &s.tFuncs : nullptr; }

// Allocates the zeroed input on first use and stores it through the reference, so later calls get
// the same buffer. Both init and process call it, which lets process work even when init returned
// early. The memory comes from calloc and the deinit handlers release it with free.
template <class T> T *inputOf(T *&p) {
    if (!p) {
        p = static_cast<T *>(calloc(1, sizeof(T)));
        if (!p)
            KZ_ISP_LOG_ERR("malloc failed.[%m]\n");
    }
    return p;
}

// Shared by the AE and AWB init. Each passes a local copy, so a library that writes to its
// argument cannot change this constant.
const AeAlgInitParam kInitParam = {{-1, 0, 0, 0}};

// ---- AE ------------------------------------------------------------------

int32_t aeReprogram(const IspModArg *a, const isp_pipe_pdb_t *rec, const AeStatStoredParam *p, bool init) {
    // A refused frame does not stop the loop: the remaining frames are still programmed, and one
    // failure among them is enough to return kAeSetup.
    int32_t result = 0;
    for (uint32_t f = 0; f < framesOf(rec); ++f) {
        if (init)
            isp_fw_ae_stat_init(a->hDrv, a->nPipe, a->pStatCtx, f);
        if (isp_fw_ae_stat_config(a->hDrv, a->nPipe, f, p) != 0) {
            KZ_ISP_LOG_ERR("ae %d chn stat setup failed\n", static_cast<int>(f));
            result = kAeSetup;
        }
    }
    return result;
}

// Goes from stored record to input buffer, engines and library. The engines are programmed before
// the library is looked up, so a pipe without a library returns kNoLib with its engines set up and
// its buffer allocated; aeDeinit undoes both. An engine that refuses its setup is logged in
// aeReprogram and does not end the init.
int32_t aeInit(IspModArg *a) {
    if (!a) {
        KZ_ISP_LOG_ERR("Arg param is invalid!\n");
        return kAeArg;
    }
    if (!a->pModCtx || !a->pStatCtx || !a->pResult) {
        KZ_ISP_LOG_ERR("Mod context is invalid!\n");
        return kAeCtx;
    }
    const isp_pipe_pdb_t *rec = pipeRecord(a->nPipe);
    if (!rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    AeStatStoredParam *p = nullptr;
    // Leaves before the buffer is allocated or an engine is touched when there is no valid record.
    if (kz_isp_pdb_get_ae_stat_inner(a->nPipe, &p) != 0 || !p || !p->valid)
        return kAeParam;
    if (!inputOf(a->pModCtx->tAe.pInput))
        return static_cast<int32_t>(ISP_ALG_ERR_NOMEM);
    aeReprogram(a, rec, p, true);
    const IspAlgLibFuncs *lib = libOf(a->pModCtx->tAeLib);
    if (!lib) {
        KZ_ISP_LOG_ERR("pipe[%d] AE no default param\n", static_cast<int>(a->nPipe));
        return kNoLib;
    }
    AeAlgInitParam init = kInitParam;
    lib->pfnAlg_Init(a->nPipe, &init, &a->pResult->tAe);
    return 0;
}

// Runs one AE frame: copies the snapshot, compensates the copy, lets the library write its result,
// sends the gain to the white balance block and then programs a changed statistics setup. As that
// comes last, the library has already run on statistics taken with the old setup.
int32_t aeProcess(IspModArg *a, void *result) {
    if (!a) {
        KZ_ISP_LOG_ERR("Arg param is invalid!\n");
        return kAeArg;
    }
    if (!a->pModCtx) {
        KZ_ISP_LOG_ERR("Mod context is invalid!\n");
        return kAeCtx;
    }
    const isp_pipe_pdb_t *rec = pipeRecord(a->nPipe);
    if (!rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    IspAlgResultArea *res = static_cast<IspAlgResultArea *>(result);
    if (!res || !a->pStatCtx) {
        KZ_ISP_LOG_ERR("3A alg result is NULL\n");
        return kAeArg;
    }
    AeAlgInput *in = inputOf(a->pModCtx->tAe.pInput);
    if (!in)
        return static_cast<int32_t>(ISP_ALG_ERR_NOMEM);
    // The compensation below changes the copy and leaves the snapshot raw, so a frame that sees
    // the same snapshot again does not apply the gain twice. The input's layout has to match the
    // start of tAeStat, since the bytes are copied as they are.
    memcpy(in, &a->pStatCtx->tAeStat, sizeof *in);
    // The previous frame's ISP gain.
    isp_alg_ae_prepare_input(in, framesOf(rec), res->tAe.nIspGain, isp_fw_stat_black_offset(a->nPipe));
    // A missing library is logged but the frame goes on with the gain already in the result area.
    // A library that fails ends the step with -1, before the gain update and the reprogramming.
    if (const IspAlgLibFuncs *lib = libOf(a->pModCtx->tAeLib)) {
        const int32_t r = lib->pfnAlg_Run(a->nPipe, in, &res->tAe);
        if (r != 0) {
            KZ_ISP_LOG_ERR("AE Run failed![err_code: %d]\n", static_cast<int>(r));
            return -1;
        }
    } else {
        KZ_ISP_LOG_ERR("The user's AE algorithm is not registered.n\n");
    }
    // nIspGain counts 1024 as 1.0 and the shift makes that 256: a gain of 1.5 is 1536 and goes out
    // as 384. Values up to 262143, just under 256 times, fit the 16-bit argument.
    kz_wbc_dgain_update(a->nPipe, ISP_WBC_INSTANCE, static_cast<uint16_t>(res->tAe.nIspGain >> 2));

    AeStatStoredParam *p = nullptr;
    if (kz_isp_pdb_get_ae_stat_inner(a->nPipe, &p) != 0 || !p) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (!p->valid)
        return kAeParam;
    if (p->updated != 1)
        return 0;
    // An update is programmed once: one the engines refuse (never set up,
    // as when the init found no record) is not tried again every frame.
    const int32_t r = aeReprogram(a, rec, p, false);
    p->updated = 0;
    return r;
}

// The library is shut down first, then the engines of the pipe's frames, then the input buffer
// goes. Setting the pointer to null makes a repeated deinit free nothing and lets a later init
// allocate afresh.
int32_t aeDeinit(IspModArg *a) {
    if (!a) {
        KZ_ISP_LOG_ERR("Arg param is invalid!\n");
        return kAeArg;
    }
    if (!a->pModCtx) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return kAeCtx;
    }
    const isp_pipe_pdb_t *rec = pipeRecord(a->nPipe);
    if (!rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (const IspAlgLibFuncs *lib = libOf(a->pModCtx->tAeLib))
        lib->pfnAlg_Exit(a->nPipe);
    else
        KZ_ISP_LOG_ERR("pipe[%d] AE no default param\n", static_cast<int>(a->nPipe));
    for (uint32_t f = 0; f < framesOf(rec); ++f)
        kz_ae_deinit(a->hDrv, a->nPipe, f);
    free(a->pModCtx->tAe.pInput);
    a->pModCtx->tAe.pInput = nullptr;
    return 0;
}

// ---- AWB -----------------------------------------------------------------

int32_t awbReprogram(const IspModArg *a, const isp_pipe_pdb_t *rec, const AwbStatStoredParam *p, bool init) {
    int32_t result = 0;
    // Each frame has two AWB engines. With 4 frames the full layout programs 8 of them and the
    // compact one 4. Engine 1 is set up in both layouts, which is why awbProcess can read snapshot
    // 1 without asking for the layout.
    const bool compact = compactLayout();
    for (uint32_t f = 0; f < framesOf(rec); ++f)
        for (uint32_t e = compact ? 1u : 0u; e < 2; ++e) {
            if (init)
                isp_fw_awb_stat_init(a->hDrv, a->nPipe, a->pStatCtx, f, e);
            if (isp_fw_awb_stat_config(a->hDrv, a->nPipe, f, e, p) != 0) {
                KZ_ISP_LOG_ERR("%s", e ? "awb1 stat setup failed\n" : "awb0 stat setup failed\n");
                result = kAwbSetup;
            }
        }
    return result;
}

// Needs two valid records, the white balance gains and the statistics setup, and touches no
// hardware until both are there. As in aeInit, a missing library is found after the engines are
// programmed, and awbDeinit does the cleanup.
int32_t awbInit(IspModArg *a) {
    if (!a) {
        KZ_ISP_LOG_ERR("Arg param is invalid!\n");
        return kAwbArg;
    }
    if (!a->pModCtx) {
        KZ_ISP_LOG_ERR("Mod context is invalid!\n");
        return kAwbCtx;
    }
    if (!a->pStatCtx) {
        KZ_ISP_LOG_ERR("pctx_stat is NULL!\n");
        return kAwbCtx;
    }
    const isp_pipe_pdb_t *rec = pipeRecord(a->nPipe);
    if (!rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNoPipe;
    }
    WbGainStoredParam *wb = nullptr;
    AwbStatStoredParam *p = nullptr;
    if (kz_isp_pdb_get_wb_gain_inner(a->nPipe, &wb) != 0 || !wb || !wb->valid ||
        kz_isp_pdb_get_awb_stat_inner(a->nPipe, &p) != 0 || !p || !p->valid)
        return kAwbParam;
    if (!inputOf(a->pModCtx->tAwb.pInput))
        return static_cast<int32_t>(ISP_ALG_ERR_NOMEM);
    isp_fw_wbc_init(a->nPipe, wb);
    awbReprogram(a, rec, p, true);
    const IspAlgLibFuncs *lib = libOf(a->pModCtx->tAwbLib);
    if (!lib) {
        KZ_ISP_LOG_ERR("pipe[%d] AWB no default param\n", static_cast<int>(a->nPipe));
        return kNoLib;
    }
    AeAlgInitParam init = kInitParam;
    // The last argument is not the address of a result area, unlike in aeInit. An AWB library must
    // not read or write through it during its init.
    lib->pfnAlg_Init(a->nPipe, &init, reinterpret_cast<void *>(static_cast<uintptr_t>(0xFFFFFFFFu)));
    return 0;
}

// Unlike aeProcess, this programs a changed setup before the library runs, and a refused one ends
// the step, so neither the library nor the gain update runs in that frame. After that come
// compensation, the library and the white balance gains.
int32_t awbProcess(IspModArg *a, void *result) {
    IspAlgResultArea *res = static_cast<IspAlgResultArea *>(result);
    if (!res) {
        KZ_ISP_LOG_ERR("3A alg result is NULL in clc\n");
        return kAeArg;
    }
    if (!a) {
        KZ_ISP_LOG_ERR("Arg param is invalid!\n");
        return kAwbArg;
    }
    if (!a->pModCtx) {
        KZ_ISP_LOG_ERR("Mod context is invalid!\n");
        return kAwbCtx;
    }
    const isp_pipe_pdb_t *rec = pipeRecord(a->nPipe);
    if (!rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNoPipe;
    }
    AwbStatStoredParam *p = nullptr;
    if (kz_isp_pdb_get_awb_stat_inner(a->nPipe, &p) != 0 || !p) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (!p->valid)
        return kAwbParam;
    if (p->updated == 1) {
        // Programmed once, as the AE update (a refused one ends this step).
        const int32_t r = awbReprogram(a, rec, p, false);
        p->updated = 0;
        if (r != 0)
            return r;
    }
    if (!a->pStatCtx) {
        KZ_ISP_LOG_ERR("isp stat context is NULL.\n");
        return kAwbArg;
    }
    AwbAlgInput *in = inputOf(a->pModCtx->tAwb.pInput);
    if (!in)
        return static_cast<int32_t>(ISP_ALG_ERR_NOMEM);
    // Compensated once per snapshot: a frame without new statistics runs
    // on the snapshot as it stands. The snapshot changes under the
    // statistics lock, so a copy taken on another thread sees it either
    // raw or compensated, never in between.
    IspFwStatCtx *st = a->pStatCtx;
    if (!st->nAwbCompensated) {
        const uint16_t black = isp_fw_stat_black_offset(a->nPipe);
        isp_fw_stat_lock(st);
        isp_alg_awb_compensate(&st->tAwbStat[1], res->tAe.nIspGain, black);
        st->nAwbCompensated = 1;
        isp_fw_stat_unlock(st);
    }
    // The AWB library also gets the AE result's lux and luma, read from the shared result area as
    // they stand at this moment.
    in->nLux = res->tAe.nLux;
    in->nLuma = res->tAe.nLuma;
    // Fills the input from nSeqNum onwards with a whole snapshot, so the fields from there on must
    // keep the order and size of AwbStatSnapshot. nLux and nLuma lie outside the copied range and
    // are set separately.
    memcpy(&in->nSeqNum, &st->tAwbStat[1], sizeof(AwbStatSnapshot));
    // As with AE, no library means the gains already in the result area are used below, while a
    // failing library returns before they are written.
    if (const IspAlgLibFuncs *lib = libOf(a->pModCtx->tAwbLib)) {
        const int32_t r = lib->pfnAlg_Run(a->nPipe, in, &res->tAwb);
        if (r != 0) {
            KZ_ISP_LOG_ERR("AWB Run failed![err_code: %d]\n", static_cast<int>(r));
            return -1;
        }
    } else {
        KZ_ISP_LOG_ERR("The user's AWB algorithm is not registered.n\n");
    }
    WbGainStoredParam *wb = nullptr;
    if (kz_isp_pdb_get_wb_gain_inner(a->nPipe, &wb) != 0 || !wb) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    // Once a gain record was stored the library's gains go out every
    // frame (the update word stays set).
    if (wb->updated != 1)
        return 0;
    // Filled by position, so the order R, Gr, B, Gb has to match the declaration of wbc_gains. The
    // statistics code below lists its channels as R, B, Gr, Gb, so the two orders must not be
    // mixed. Each gain is cut to its low 16 bits.
    const wbc_gains g{static_cast<uint16_t>(res->tAwb.nRGain), static_cast<uint16_t>(res->tAwb.nGrGain),
                      static_cast<uint16_t>(res->tAwb.nBGain), static_cast<uint16_t>(res->tAwb.nGbGain)};
    if (kz_wbc_gain_update(a->nPipe, ISP_WBC_INSTANCE, &g) != 0) {
        KZ_ISP_LOG_ERR("wbc gain setup failed\n");
        return kAwbGain;
    }
    return 0;
}

// Here the engines are shut down before the library, the reverse of aeDeinit and afDeinit. The
// buffer is freed last and its pointer cleared, so a second call frees nothing.
int32_t awbDeinit(IspModArg *a) {
    if (!a) {
        KZ_ISP_LOG_ERR("Arg param is invalid!\n");
        return kAwbArg;
    }
    if (!a->pModCtx) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return kAwbCtx;
    }
    const isp_pipe_pdb_t *rec = pipeRecord(a->nPipe);
    if (!rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNoPipe;
    }
    for (uint32_t f = 0; f < framesOf(rec); ++f)
        kz_awb_deinit(a->hDrv, a->nPipe, f);
    if (const IspAlgLibFuncs *lib = libOf(a->pModCtx->tAwbLib))
        lib->pfnAlg_Exit(a->nPipe);
    else
        KZ_ISP_LOG_ERR("pipe[%d] AWB no default param\n", static_cast<int>(a->nPipe));
    free(a->pModCtx->tAwb.pInput);
    a->pModCtx->tAwb.pInput = nullptr;
    return 0;
}

// ---- AF ------------------------------------------------------------------

int32_t afProgram(const IspModArg *a, const isp_pipe_pdb_t *rec, const AfStatStoredParam *p, bool init) {
    // The stored record is converted once and the same configuration goes to the pipe's frames. A
    // failed conversion returns before an engine is touched, and it is the one error reported from
    // here.
    af_stat_config cfg{};
    if (af_stat_param_convert(a->nPipe, p, &cfg) != 0) {
        KZ_ISP_LOG_ERR("af stat param covert fail.\n");
        return kAfArg;
    }
    for (uint32_t f = 0; f < framesOf(rec); ++f) {
        if (init)
            isp_fw_af_stat_init(a->hDrv, a->nPipe, a->pStatCtx, f);
        isp_fw_af_stat_config(a->hDrv, a->nPipe, f, &cfg);
    }
    return 0;
}

// AF has no input buffer, so nothing is allocated. A setup that cannot be converted ends the init
// before the library is started, where AE and AWB would carry on.
int32_t afInit(IspModArg *a) {
    if (!a) {
        KZ_ISP_LOG_ERR("Arg param is invalid!\n");
        return kAfArg;
    }
    if (!a->pModCtx) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return kAfCtx;
    }
    if (!a->pStatCtx) {
        KZ_ISP_LOG_ERR("pctx_stat is NULL!\n");
        return kAfArg;
    }
    const isp_pipe_pdb_t *rec = pipeRecord(a->nPipe);
    if (!rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNoPipe;
    }
    AfStatStoredParam *p = nullptr;
    if (kz_isp_pdb_get_af_stat_inner(a->nPipe, &p) != 0 || !p || !p->valid)
        return kAfParam;
    if (const int32_t r = afProgram(a, rec, p, true))
        return r;
    const IspAlgLibFuncs *lib = libOf(a->pModCtx->tCafLib);
    if (!lib) {
        KZ_ISP_LOG_ERR("pipe[%d] caf no default param\n", static_cast<int>(a->nPipe));
        return kNoLib;
    }
    // The CAF library gets neither parameters nor a result area, here or in its run call, so it
    // must accept null for both.
    lib->pfnAlg_Init(a->nPipe, nullptr, nullptr);
    return 0;
}

int32_t afProcess(IspModArg *a, void *result) {
    (void)result;
    if (!a) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return kAfArg;
    }
    if (!a->pModCtx) {
        KZ_ISP_LOG_ERR("Mod context is invalid!\n");
        return kAfCtx;
    }
    const isp_pipe_pdb_t *rec = pipeRecord(a->nPipe);
    if (!rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNoPipe;
    }
    AfStatStoredParam *p = nullptr;
    if (kz_isp_pdb_get_af_stat_inner(a->nPipe, &p) != 0 || !p || !p->valid)
        return kAfParam;
    // The update word is cleared after success alone. A record that fails to convert stays marked,
    // is tried again on the next frame and keeps the library from running until then. AE and AWB
    // clear the word whatever the outcome.
    if (p->updated == 1) {
        if (const int32_t r = afProgram(a, rec, p, false))
            return r;
        p->updated = 0;
    }
    const IspAlgLibFuncs *lib = libOf(a->pModCtx->tCafLib);
    // Running without a CAF library counts as success and is logged at debug level, whereas afInit
    // reports kNoLib for the same state.
    if (!lib) {
        KZ_ISP_LOG_DBG("The user's CAf algorithm is not registered.n\n");
        return 0;
    }
    // The library's own code goes straight to the caller; AE and AWB replace a failure with -1.
    return lib->pfnAlg_Run(a->nPipe, nullptr, nullptr);
}

// Shuts the library down and then the engines of the pipe's frames. There is no buffer to free, as
// AF keeps no input.
int32_t afDeinit(IspModArg *a) {
    if (!a) {
        KZ_ISP_LOG_ERR("Arg param is invalid!\n");
        return kAfArg;
    }
    if (!a->pModCtx) {
        KZ_ISP_LOG_ERR("invalid params!\n");
        return kAfCtx;
    }
    const isp_pipe_pdb_t *rec = pipeRecord(a->nPipe);
    if (!rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return kNull;
    }
    if (const IspAlgLibFuncs *lib = libOf(a->pModCtx->tCafLib))
        lib->pfnAlg_Exit(a->nPipe);
    else
        KZ_ISP_LOG_ERR("pipe[%d] caf no default param\n", static_cast<int>(a->nPipe));
    for (uint32_t f = 0; f < framesOf(rec); ++f)
        kz_af_deinit(a->hDrv, a->nPipe, f);
    return 0;
}

} // namespace

extern "C" {

int32_t kz_isp_alg_ae_regLib(uint32_t pipe, IspFwModCtx *ctx, const IspAlgLibFuncs *funcs) {
    return regLib(pipe, ctx, &IspFwModCtx::tAeLib, funcs, kAeCtx, "register user aelib param err!\n");
}
// A null context gives the AE code kAeCtx here and in the matching unregister function, not
// kAwbCtx.
int32_t isp_alg_awb_regLib(uint32_t pipe, IspFwModCtx *ctx, const IspAlgLibFuncs *funcs) {
    return regLib(pipe, ctx, &IspFwModCtx::tAwbLib, funcs, kAeCtx, "register awblib param err!\n");
}
int32_t isp_alg_caf_regLib(uint32_t pipe, IspFwModCtx *ctx, const IspAlgLibFuncs *funcs) {
    return regLib(pipe, ctx, &IspFwModCtx::tCafLib, funcs, kAfCtx, "register caflib param err!\n");
}
// Does not go through regLib because its codes differ: -1 for a null context or an incomplete
// table, and ISP_ALG_ERR_LSC_REG for a slot already taken. The table is copied in the same way.
int32_t isp_alg_lsc_regLib(uint32_t pipe, IspFwModCtx *ctx, const IspAlgLibFuncs *funcs) {
    if (!ctx || !complete(funcs)) {
        KZ_ISP_LOG_ERR("reg lsclib param err!\n");
        return -1;
    }
    if (ctx->tLscLib.nRegistered) {
        KZ_ISP_LOG_ERR("pipe:%d has already registered!\n", static_cast<int>(pipe));
        return static_cast<int32_t>(ISP_ALG_ERR_LSC_REG);
    }
    ctx->tLscLib.tFuncs = *funcs;
    ctx->tLscLib.nRegistered = 1;
    return 0;
}

int32_t kz_isp_alg_ae_unregLib(uint32_t, IspFwModCtx *ctx) { return unregLib(ctx, &IspFwModCtx::tAeLib, kAeCtx); }
int32_t isp_alg_awb_unregLib(uint32_t, IspFwModCtx *ctx) { return unregLib(ctx, &IspFwModCtx::tAwbLib, kAeCtx); }
int32_t isp_alg_caf_unregLib(uint32_t, IspFwModCtx *ctx) { return unregLib(ctx, &IspFwModCtx::tCafLib, kAfCtx); }
int32_t isp_alg_lsc_unregLib(uint32_t, IspFwModCtx *ctx) {
    if (!ctx)
        return -1;
    ctx->tLscLib = IspAlgLibSlot{};
    return 0;
}

// The handlers are passed as init, deinit, process. Init and deinit have the same signature, so
// swapping them would still compile.
int32_t kz_isp_mod_register_ae(IspAlgList *list, IspAlgInsertFn insert) {
    return kz_isp_mod_register(list, insert, ISP_ALG_AE, aeInit, aeDeinit, aeProcess, -1, -1, "malloc failed.", 1, 1);
}
int32_t kz_isp_mod_register_awb(IspAlgList *list, IspAlgInsertFn insert) {
    return kz_isp_mod_register(list, insert, ISP_ALG_AWB, awbInit, awbDeinit, awbProcess,
                               -1, -1, "malloc failed.", 1, 1);
}
int32_t kz_isp_mod_register_af(IspAlgList *list, IspAlgInsertFn insert) {
    return kz_isp_mod_register(list, insert, ISP_ALG_AF, afInit, afDeinit, afProcess, -1, -1, "malloc failed.", 0, 1);
}

// Prepares a copied snapshot in three stages per frame: raw histogram to stretched, stretched to
// clipped, then gain on the grid sums. The sums are changed in place, so call it once per copy. A
// gain of 1024 stands for 1.0, and at most 4 frames are handled.
void isp_alg_ae_prepare_input(AeAlgInput *in, uint32_t frames, uint32_t isp_gain, uint16_t black) {
    if (!in)
        return;
    const float g = static_cast<float>(isp_gain) / 1024.0f;
    // The saturation bin: the first bin that the gain lifts to 255.
    uint32_t s = 0;
    // With a gain of 2048, g is 2: bin 127 gives 254 and bin 128 gives 256, so s is 128. At 1024 s
    // is 255. A gain of at least 1024 is needed for a bin to be found.
    for (uint32_t i = 0; i < 256; ++i)
        if (static_cast<float>(i) * g >= 255.0f) {
            s = i;
            break;
        }
    // The shift drops 6 fraction bits to bring the black level to 8-bit bins. A black of 1024 is
    // 16 bins, which leaves N at 239.
    const uint32_t N = 255u - ((black >> 6) & 255u);
    for (uint32_t f = 0; f < std::min<uint32_t>(frames, 4); ++f) {
        AeHistBlock &h = in->tHist[f];
        // Stretch: the black offset's bins spread over the whole range.
        memset(h.tStretched, 0, sizeof h.tStretched);
        // Without this branch a black level of 255 bins would divide by zero below.
        if (N == 0) {
            memcpy(h.tStretched, h.tRaw, sizeof h.tStretched);
        } else {
            const float q = static_cast<float>(255.0 / N);
            // With N at 239, q is about 1.067: bin 7 goes to 7, bin 8 to 9 and bin 239 to 255,
            // while bin 8 of the output stays 0 from the memset. As q is never below 1, no two
            // bins meet in one place, so a plain assignment loses no counts.
            for (uint32_t i = 0; i <= N; ++i) {
                const float p = static_cast<float>(i) * q;
                const uint32_t j = static_cast<uint32_t>(static_cast<int32_t>(static_cast<double>(p) + 0.5)) & 255u;
                h.tStretched[j] = h.tRaw[i];
            }
        }
        // Clip: the bins from s on gathered in bin s.
        h.nHistBinNum = static_cast<uint16_t>(s + 1u);
        memset(h.tClipped, 0, sizeof h.tClipped);
        for (uint32_t i = 0; i < s; ++i)
            h.tClipped[i] = h.tStretched[i];
        // Adds up the four channels separately, so each keeps its total count through the
        // clipping.
        for (uint32_t i = s; i < 256; ++i)
            for (uint32_t c = 0; c < 4; ++c)
                h.tClipped[s].nCnt[c] += h.tStretched[i].nCnt[c];
        // Grid gain, each sum held to what its pixels can add.
        AeGridBlock &b = in->tGrid[f];
        // The cap keeps the loop within 3072 cells whatever grid size the snapshot reports.
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(b.nRows) * b.nCols, 3072);
        for (uint32_t i = 0; i < n; ++i) {
            AeGridCell &cell = b.tCell[i];
            // Sums and counts are paired by index, so both arrays must list the channels in the
            // same order.
            uint32_t *sums[4] = {&cell.nSumR, &cell.nSumB, &cell.nSumGr, &cell.nSumGb};
            const uint16_t counts[4] = {cell.nCntR, cell.nCntB, cell.nCntGr, cell.nCntGb};
            for (uint32_t c = 0; c < 4; ++c) {
                // 255.75 is the largest value with 8 integer and 2 fraction bits, so a cell cannot
                // exceed its pixel count times full scale, however large the gain.
                const uint32_t limit =
                    kz_float_convert_to_int(28, 2, 0, static_cast<float>(static_cast<double>(counts[c]) * 255.75));
                *sums[c] = std::min(satU32(static_cast<float>(*sums[c]) * g), limit);
            }
        }
    }
}

// Subtracts the black level and applies the gain in place, over the snapshot's grids. A second
// call would subtract and amplify again, which is why awbProcess marks the snapshot once this is
// done.
void isp_alg_awb_compensate(AwbStatSnapshot *snap, uint32_t isp_gain, uint16_t black) {
    if (!snap)
        return;
    const float g = static_cast<float>(isp_gain) / 1024.0f;
    for (AwbGridBlock &b : snap->tGrid) {
        // Keeps the loop within 3888 cells, a larger limit than the AE grid's.
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(b.nRows) * b.nCols, 3888);
        for (uint32_t i = 0; i < n; ++i) {
            AwbGridCell &cell = b.tCell[i];
            uint32_t *sums[4] = {&cell.nSumR, &cell.nSumB, &cell.nSumGr, &cell.nSumGb};
            const uint16_t counts[4] = {cell.nCntR, cell.nCntB, cell.nCntGr, cell.nCntGb};
            for (uint32_t c = 0; c < 4; ++c) {
                const uint32_t limit =
                    kz_float_convert_to_int(24, 6, 0, static_cast<float>(static_cast<double>(counts[c]) * 255.984375));
                // Black is used unshifted, unlike in the AE histogram. With 100 pixels and a black
                // of 1024 the floor is 102400; a sum of 200000 leaves 97600, and a gain of 2048
                // makes that 195200. The product of two 16-bit values fits 32 bits, and testing
                // against the floor first keeps the unsigned subtraction from wrapping.
                const uint32_t floor = static_cast<uint32_t>(counts[c]) * black;
                // A sum below its pixels' black level takes 0.
                *sums[c] = *sums[c] < floor
                               ? 0u
                               : std::min(satU32(static_cast<float>(*sums[c] - floor) * g), limit);
            }
        }
    }
}

} // extern "C"
