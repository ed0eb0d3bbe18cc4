/*
 * Lens shading correction: the bilinear module (id 3, front end), which
 * computes the four gain meshes per frame through the built-in algorithm or
 * a registered lens-shading library, and the bicubic module (id 11, back
 * end), which applies the meshes of the same frame to its stage.
 *
 * Meshes are 15 x 19 cells of unsigned 4.14 gains (16384 = 1.0, at most
 * 262143), one per Bayer channel in the order R, Gr, Gb, B.
 *
 * Locks: the pipe's LSC mutex (created by the bilinear init, destroyed by
 * its deinit) is held by both process steps; a per-pipe status lock that
 * lives from load to exit is held by the bilinear step while it publishes
 * the output set (made in a working copy, so no library call runs under it)
 * and by KZ_ISP_IQ_GetLscStatus while it copies it.
 */
#ifndef KZ_ISP_ALG_LSC_H
#define KZ_ISP_ALG_LSC_H

#include <pthread.h>
#include <stdint.h>

#include "kz_isp_drv_lsc_cac.h"
#include "kz_velarn_iq.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LSC_MESH_CELLS 285u          /* 15 x 19 */
#define LSC_CT_GROUPS 10u
#define LSC_LUMA_GROUPS 16u
#define LSC_GAIN_MAX 262143u
#define LSC_ALG_INPUT_SIZE 73792u

/* The 3A values of a frame, as the lens-shading run sees them; the rest of
 * the record is never written. 8-byte aligned. */
typedef struct __attribute__((aligned(8))) {
    uint32_t nTotalGain[4];
    uint32_t nLux;
    uint32_t nColorTemp;
    uint8_t nRsv24[LSC_ALG_INPUT_SIZE - 24];
} LscAlgInput;

/* The built-in algorithm's state of a pipe. */
typedef struct {
    uint32_t nLastGain;
    uint32_t nLastLux;
    uint32_t nLastColorTemp;
    /* per colour temperature interval, channel and cell: T + x * S */
    float fSlope[LSC_CT_GROUPS - 1][4][LSC_MESH_CELLS];
    float fBias[LSC_CT_GROUPS - 1][4][LSC_MESH_CELLS];
    float fLumaRatio;            /* percent */
    lsc_gain_tables tColorMesh;  /* the interpolated colour mesh set */
    float fPrev[4][LSC_MESH_CELLS]; /* the damping memory */
} LscAlgState;

/* The LSC part of a pipe's module context (the library slot is the
 * context's tLscLib). */
typedef struct {
    uint32_t nBicubicSkip;
    uint32_t nBilinearSkip;
    uint32_t nMeshUpdated;
    LscAlgState tAlg;
    lsc_gain_tables tOut;        /* handed to both stages and to the status */
    uint32_t bMutexReady;
    pthread_mutex_t tMutex;
} IspLscModCtx;

/* A registered library's entries, in their lens-shading shape (registered
 * through the generic record of KZ_ISP_RegisterLscLibCallback). */
typedef int32_t (*LscLibInitFn)(uint32_t pipe, uint32_t *mesh);
typedef int32_t (*LscLibRunFn)(uint32_t pipe, LscAlgInput input, uint32_t *updated, uint32_t *mesh);
typedef int32_t (*LscLibExitFn)(uint32_t pipe, uint32_t pipe2);

/* The stored record as the parameter database keeps it: the update word,
 * the valid word, then the record. */
typedef struct {
    uint32_t updated;
    uint32_t valid;
    KZ_ISP_IQ_LSC_PARAM_T tParam;
} LscStoredEntry;

KZ_API int32_t kz_isp_alg_lsc_init(uint32_t pipe, LscAlgState *state, const KZ_ISP_IQ_LSC_PARAM_T *param,
                                   uint32_t *mesh);
KZ_API int32_t kz_isp_alg_lsc_run(uint32_t pipe, LscAlgState *state, LscStoredEntry *stored,
                                  const KZ_ISP_IQ_LSC_PARAM_T *param, LscAlgInput input, uint32_t *updated,
                                  uint32_t *mesh);
KZ_API int32_t kz_isp_alg_lsc_deinit(uint32_t pipe);

/* The pipe's status pointer (bilinear module only). */
KZ_API int32_t KZ_ISP_IQ_SetLscStatus(uint32_t pipe, const uint32_t *mesh);

/* The steps of the algorithm, for the tests. */
KZ_API void __kz_isp_alg_lsc_sort_colortemp(KZ_ISP_IQ_LSC_AUTO_T *autoParam);
KZ_API void __kz_isp_alg_lsc_cct_weight_bias(LscAlgState *state, const KZ_ISP_IQ_LSC_AUTO_T *autoParam);
KZ_API void __kz_isp_alg_lsc_prepare_para(LscAlgState *state, KZ_ISP_IQ_LSC_AUTO_T *autoParam);
KZ_API int32_t __kz_isp_alg_lsc_check_para(const KZ_ISP_IQ_LSC_AUTO_T *autoParam);
KZ_API void __kz_isp_alg_lsc_luma_interpo(const KZ_ISP_IQ_LSC_PARAM_T *param, const LscAlgInput *input,
                                          float *ratio);
KZ_API void __kz_isp_alg_lsc_cct_interpo(const LscAlgState *state, const KZ_ISP_IQ_LSC_PARAM_T *param,
                                         const KZ_ISP_IQ_LSC_AUTO_T *sorted, const LscAlgInput *input,
                                         lsc_gain_tables *colour);
KZ_API void __kz_isp_alg_lsc_mesh_blend(LscAlgState *state, const uint32_t *luma, const lsc_gain_tables *colour,
                                        uint32_t *out, float ratio, float damping);

#ifdef __cplusplus
}
static_assert(sizeof(LscAlgInput) == LSC_ALG_INPUT_SIZE && alignof(LscAlgInput) == 8, "lens shading input");
#endif

#endif /* KZ_ISP_ALG_LSC_H */
