/*
 * The per-frame ISP algorithm modules of a pipe: the module list (an
 * ordered, circular list of module records that a pipe's init, process and
 * deinit traverse), the per-pipe firmware module context that owns the
 * list and the private state of every module, the three registration
 * orders (full, IFE-only, YUV-only), the frame-skip convention of the
 * modules with an algorithm mode, and the binding of the 3A algorithm
 * libraries that hosts register (AE, AWB, continuous AF, lens shading)
 * with the AE, AWB and AF modules that drive them.
 *
 * A module joins the list through the registration function of its
 * position (kz_isp_mod_register_<m>): it allocates its IspAlgModule, fills
 * id, init, deinit and process and hands it to the inserter; its private
 * state is a record in IspFwModCtx (zero at creation). A position whose
 * module is not built registers nothing.
 *
 * Threads: the list lock guards insertion and destruction only; init,
 * process and deinit of one pipe run on the thread of the pipe's
 * lifecycle and ISP run loop, never at once. Library slots are written by
 * the registrations without a lock while the pipe's run loop is stopped.
 */
#ifndef KZ_ISP_ALG_H
#define KZ_ISP_ALG_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "kz_3a.h"
#include "kz_isp_alg_bayer.h"
#include "kz_isp_drv.h"
#include "kz_isp_fw_stat.h"
#include "kz_root.h"
#include "kz_velarn.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Module ids. */
#define ISP_ALG_BLC 1u
#define ISP_ALG_DPC 2u
#define ISP_ALG_LSC_BILINEAR 3u
#define ISP_ALG_LTM 4u
#define ISP_ALG_AWB 5u
#define ISP_ALG_AE 6u
#define ISP_ALG_AF 7u
#define ISP_ALG_CAC 8u
#define ISP_ALG_DEM 9u
#define ISP_ALG_CLC 10u
#define ISP_ALG_LSC_BICUBIC 11u
#define ISP_ALG_CSC0 12u
#define ISP_ALG_CSC1 13u
#define ISP_ALG_GAMMA 14u
#define ISP_ALG_LCE 15u
#define ISP_ALG_YUV_SCL 16u
#define ISP_ALG_DRC 17u /* YDRC and IDRC; not timed */
#define ISP_ALG_ID_NUM 18u
#define ISP_ALG_TIMING_CALLS 1800u

/* Traversal operations. */
#define ISP_ALG_OP_INIT 0u
#define ISP_ALG_OP_DEINIT 1u
#define ISP_ALG_OP_PROCESS 2u

/* Pipeline types. */
#define ISP_PPL_IFE_ONLY 1u
#define ISP_PPL_FULL 3u
#define ISP_PPL_YUV_ONLY 4u

#define ISP_ALG_ERR_RANGE 0x8001010Au
#define ISP_ALG_ERR_NULL 0x8001010Bu
#define ISP_ALG_ERR_TRAVEL 0x80010112u
#define ISP_ALG_ERR_NOMEM 0x80010118u
#define ISP_ALG_ERR_FAILED 0x80010180u
#define ISP_ALG_ERR_LSC_REG 0x80010117u

typedef struct IspModArg IspModArg;

typedef struct {
    uint32_t nId;
    int32_t (*init)(IspModArg *arg);
    int32_t (*deinit)(IspModArg *arg);
    int32_t (*process)(IspModArg *arg, void *result); /* result not looked at */
    uint64_t nElapsedUs[ISP_ALG_ID_NUM];
    uint32_t nCalls[ISP_ALG_ID_NUM];
} IspAlgModule;

typedef struct IspAlgNode {
    uint32_t nId;
    IspAlgModule *pModule;
    struct IspAlgNode *pPrev;
    struct IspAlgNode *pNext;
} IspAlgNode;

typedef struct {
    IspAlgNode *pHead; /* null while empty */
    pthread_mutex_t tLock;
} IspAlgList;

typedef int32_t (*IspAlgInsertFn)(IspAlgList *list, uint32_t id, IspAlgModule *module);
typedef int32_t (*IspAlgRegisterFn)(IspAlgList *list, IspAlgInsertFn insert);

/* A host's algorithm library: init, run, deinit (the public record). */
typedef KZ_ISP_ALG_LIB_FUNCS_T IspAlgLibFuncs;

typedef struct {
    uint32_t nRegistered;
    IspAlgLibFuncs tFuncs;
} IspAlgLibSlot;

/* The pipe's 3A result area (53 words). */
typedef struct {
    AeAlgResult tAe;             /* words 0-29 */
    AwbAlgResult tAwb;           /* words 30-35 */
    uint32_t white_level;        /* 36 */
    uint32_t black_level[4][4];  /* 37-52: [R, Gr, Gb, B][exposure frame] */
} IspAlgResultArea;

/* The AE and AWB modules' per-pipe inputs (allocated at their init,
 * freed at deinit or with the context). */
typedef struct {
    AeAlgInput *pInput;
} IspAeModCtx;

typedef struct {
    AwbAlgInput *pInput;
} IspAwbModCtx;

#include "kz_isp_alg_color.h"
#include "kz_isp_alg_lsc.h"
#include "kz_isp_alg_lce.h"
#include "kz_isp_alg_yuv.h"

typedef struct {
    IspAlgList *pList;
    uint32_t eType;              /* ISP_PPL_* */
    /* the 3A library slots */
    IspAlgLibSlot tAeLib;
    IspAlgLibSlot tAwbLib;
    IspAlgLibSlot tCafLib;
    IspAlgLibSlot tLscLib;
    /* the private state of the modules */
    IspAeModCtx tAe;
    IspAwbModCtx tAwb;
    BlcState tBlc;
    DpcCtx tDpc;
    LtmModCtx tLtm;
    IspLscModCtx tLsc;
    IspCacModCtx tCac;
    IspDemModCtx tDem;
    IspClcModCtx tClc;
    LceCtx tLce;
    IspGammaModCtx tGamma;
} IspFwModCtx;

struct IspModArg {
    uint8_t nPipe;
    IspFwModCtx *pModCtx;
    IspFwStatCtx *pStatCtx;
    IspAlgResultArea *pResult; /* init and deinit; null for process (its second argument) */
    IspDrvHandle *hDrv;
};

/* The input of kz_isp_fw_mod_init, _deinit and _process. */
typedef struct {
    uint8_t nPipe;
    IspDrvHandle *hDrv;
    IspFwStatCtx *pStatCtx;
    IspAlgResultArea *pResult;
} IspFwModInput;

/* ---- the list ----------------------------------------------------------- */

KZ_API IspAlgList *isp_alg_create(void);
KZ_API int32_t isp_alg_destroy(IspAlgList *list);
KZ_API int32_t isp_alg_register(IspAlgList *list);
KZ_API int32_t isp_alg_register_ife(IspAlgList *list);
KZ_API int32_t isp_alg_register_yuv(IspAlgList *list);
KZ_API int32_t __insert_alg_list_tail(IspAlgList *list, uint32_t id, IspAlgModule *module);
KZ_API int32_t isp_alg_travel(IspAlgList *list, uint32_t op, void *arg, void *arg2);
KZ_API int32_t __travel_run(uint32_t op, IspAlgModule *module, void *arg, void *arg2);

/* ---- the firmware module context --------------------------------------- */

KZ_API uint32_t kz_isp_fw_mod_create(IspFwModCtx **out, uint32_t type);
KZ_API uint32_t kz_isp_fw_mod_destory(IspFwModCtx *ctx);
KZ_API uint32_t kz_isp_fw_mod_get_type(const IspFwModCtx *ctx);
KZ_API uint32_t isp_fw_mod_select_ppl_mode_type(uint32_t pipe, uint32_t *type);
KZ_API uint32_t kz_isp_fw_mod_init(IspFwModCtx *ctx, const IspFwModInput *input);
KZ_API uint32_t kz_isp_fw_mod_deinit(IspFwModCtx *ctx, const IspFwModInput *input);
KZ_API uint32_t kz_isp_fw_mod_process(IspFwModCtx *ctx, const IspFwModInput *input);

/* The frame-skip convention ("nAlgMode") of the CLC, LSC and RLTM
 * modules: 1 when the module skips this frame (its counter advanced and
 * "<name> skip num %d" logged), 0 when it runs (m = 0 every frame, m = 1
 * or 2 one frame out of m + 1; any other m logs the mode error and runs). */
KZ_API int32_t isp_alg_frame_skip(const char *name, uint32_t mode, uint32_t *counter);

/* ---- 3A library binding ------------------------------------------------ */

KZ_API int32_t kz_isp_alg_ae_regLib(uint32_t pipe, IspFwModCtx *ctx, const IspAlgLibFuncs *funcs);
KZ_API int32_t isp_alg_awb_regLib(uint32_t pipe, IspFwModCtx *ctx, const IspAlgLibFuncs *funcs);
KZ_API int32_t isp_alg_caf_regLib(uint32_t pipe, IspFwModCtx *ctx, const IspAlgLibFuncs *funcs);
KZ_API int32_t isp_alg_lsc_regLib(uint32_t pipe, IspFwModCtx *ctx, const IspAlgLibFuncs *funcs);
KZ_API int32_t kz_isp_alg_ae_unregLib(uint32_t pipe, IspFwModCtx *ctx);
KZ_API int32_t isp_alg_awb_unregLib(uint32_t pipe, IspFwModCtx *ctx);
KZ_API int32_t isp_alg_caf_unregLib(uint32_t pipe, IspFwModCtx *ctx);
KZ_API int32_t isp_alg_lsc_unregLib(uint32_t pipe, IspFwModCtx *ctx);

/* The registration step every module shares: a module record of `id` with
 * its three steps, handed to the inserter (freed again when there is none).
 * A missing list logs "invalid params!" and gives `noList`; a failed
 * allocation logs `noMemText` (with the C library's reason in brackets when
 * `withReason`) and gives `noMem`. The inserter's result is returned when
 * `insertResult` is non-zero, otherwise 0. */
int32_t kz_isp_mod_register(IspAlgList *list, IspAlgInsertFn insert, uint32_t id, int32_t (*init)(IspModArg *),
                            int32_t (*deinit)(IspModArg *), int32_t (*process)(IspModArg *, void *),
                            int32_t noList, int32_t noMem, const char *noMemText, int withReason,
                            int insertResult);

KZ_API int32_t kz_isp_mod_register_ae(IspAlgList *list, IspAlgInsertFn insert);
KZ_API int32_t kz_isp_mod_register_awb(IspAlgList *list, IspAlgInsertFn insert);
KZ_API int32_t kz_isp_mod_register_af(IspAlgList *list, IspAlgInsertFn insert);
KZ_API int32_t kz_isp_mod_register_lsc_bilinear(IspAlgList *list, IspAlgInsertFn insert);
KZ_API int32_t kz_isp_mod_register_lsc_bicubic(IspAlgList *list, IspAlgInsertFn insert);
KZ_API int32_t kz_isp_mod_register_cac(IspAlgList *list, IspAlgInsertFn insert);
KZ_API int32_t kz_isp_mod_register_dem(IspAlgList *list, IspAlgInsertFn insert);
KZ_API int32_t kz_isp_mod_register_clc(IspAlgList *list, IspAlgInsertFn insert);
/* ---- luma and chroma enhancement ---------------------------------------- */

KZ_API int32_t kz_isp_mod_register_lce(IspAlgList *list, IspAlgInsertFn insert);
KZ_API int32_t isp_mod_lce_init(IspModArg *arg);
KZ_API int32_t isp_mod_lce_process(IspModArg *arg, void *result);
KZ_API int32_t isp_mod_lce_deinit(IspModArg *arg);
/* The stages, each 0 or its code; `res` null at init (reference 0). */
KZ_API int32_t lce_shp_proc(IspModArg *arg, IspAlgResultArea *res);
KZ_API int32_t lce_cset_proc(IspModArg *arg, IspAlgResultArea *res);
KZ_API int32_t lce_luma_nr_proc(IspModArg *arg, IspAlgResultArea *res);
KZ_API int32_t lce_chroma_nr_proc(IspModArg *arg, IspAlgResultArea *res);
KZ_API int32_t lce_ycrt_ycproc_proc(IspModArg *arg, IspAlgResultArea *res);
/* The value of `n` points (`xs`, `ys`) at `x`: the end values outside the
 * table, in between by slope and offset in single precision, rounded half
 * away from zero; `*plain` gets the value, the result is its field form
 * (a negative value as two's complement over `ibits`.`fbits` and a sign
 * bit). A count outside 1 to 16 gives 0. */
KZ_API uint32_t lce_interpo_calc(uint32_t x, uint32_t n, const uint32_t *xs, const int32_t *ys, uint32_t ibits,
                                 uint32_t fbits, int32_t *plain);
/* The luma and chroma clips of a YC range working copy and its YC
 * processing values. */
KZ_API void ycrt_ycproc_coalesce_calc(const LceYcInput *in, LceYclipParam *y, LceCclipParam *c);

/* The demosaic inverse noise table of a strength (unsigned 2.6). */
KZ_API void dem_set_inv_noise_lut(uint32_t strength, uint16_t lut[8]);

/* The input preparations of the AE and AWB modules: the histograms and
 * grid gain of `frames` frames of `input` (a copy of the AE snapshot), and
 * the compensation of the AWB engine 1 snapshot in place, from the ISP
 * gain (U.10) and the black offset. */
KZ_API void isp_alg_ae_prepare_input(AeAlgInput *input, uint32_t frames, uint32_t isp_gain, uint16_t black);
KZ_API void isp_alg_awb_compensate(AwbStatSnapshot *snap, uint32_t isp_gain, uint16_t black);

/* ---- black level, defect pixels, local tone mapping ---------------------- */

KZ_API int32_t kz_isp_mod_register_blc(IspAlgList *list, IspAlgInsertFn insert);
KZ_API int32_t isp_mod_blc_init(IspModArg *arg);
KZ_API int32_t isp_mod_blc_process(IspModArg *arg, void *result);
KZ_API int32_t isp_mod_blc_deinit(IspModArg *arg);

KZ_API int32_t kz_isp_mod_register_dpc(IspAlgList *list, IspAlgInsertFn insert);
KZ_API int32_t isp_mod_dpc_init(IspModArg *arg);
KZ_API int32_t isp_mod_dpc_process(IspModArg *arg, void *result);
KZ_API int32_t isp_mod_dpc_deinit(IspModArg *arg);

KZ_API int32_t kz_isp_mod_register_ltm(IspAlgList *list, IspAlgInsertFn insert);
KZ_API int32_t isp_alg_ltm_init(IspModArg *arg);
KZ_API int32_t isp_alg_ltm_process(IspModArg *arg, void *result);
KZ_API int32_t isp_alg_ltm_deinit(IspModArg *arg);

/* The RLTM auto table at reference x: 0, or 0x5001 (more than 16 groups, or
 * the bound search fails). */
KZ_API int32_t rltm_interpolation_by_auto_table(uint32_t x, const RltmAutoStored *tab, RltmWorkParam *out);
KZ_API void rltm_auto_group_copy(const RltmAutoStored *tab, uint32_t group, RltmWorkParam *out);
KZ_API int32_t dehaze_interpolation_by_auto_table(uint32_t x, const DehazeAutoStored *tab, uint8_t *strength);
KZ_API int32_t isp_alg_dehaze_process(uint32_t pipe, const AeAlgResult *ae, DehazeState *state);
KZ_API void rltm_param_write_back(RltmStoredParam *rec, const RltmWorkParam *work);
KZ_API void rltm_param_to_float(const RltmWorkParam *work, RltmFloatParam *out);
KZ_API int32_t rltm_calc_glb_hist_sync(uint32_t pipe, IspFwStatCtx *stat, RltmFloatParam *fp);
KZ_API int32_t rltm_calc_curve(uint32_t pipe, LtmModCtx *ctx, IspFwStatCtx *stat, RltmFloatParam *fp);
/* The process-wide histogram store. */
KZ_API RltmHistStore *rltm_hist_store(void);

/* The region class of each curve vertex of the pipe's last curve
 * computation (at most 17 x 13), one element per vertex: 0 with `*count`
 * elements written to `list`, 0x8001010B (the null-pointer message) for a
 * null context or output. */
#define KZ_ISP_RLTM_HIST_FLAG_MAX 221u
KZ_API uint32_t rltm_get_hist_flag(IspFwModCtx *ctx, uint32_t list[KZ_ISP_RLTM_HIST_FLAG_MAX], uint32_t *count);

#ifdef __cplusplus
}

static_assert(sizeof(IspAlgResultArea) == 53 * 4 && offsetof(IspAlgResultArea, tAwb) == 30 * 4 &&
                  offsetof(IspAlgResultArea, white_level) == 36 * 4 && offsetof(IspAlgResultArea, black_level) == 37 * 4,
              "3A result area");
static_assert(sizeof(IspAlgLibFuncs) == 3 * sizeof(void *), "library record");
#endif

#endif /* KZ_ISP_ALG_H */
