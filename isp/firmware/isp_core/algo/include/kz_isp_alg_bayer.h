/*
 * The private state of the black level (BLC), defect pixel (DPC) and local
 * tone mapping (LTM, with dehaze) modules of a pipe, kept in the pipe's
 * IspFwModCtx (zero when the context is created), and the module functions
 * the module list and the image-quality interface reach.
 *
 * Records handed to the block drivers hold no pointers: addresses are
 * 64-bit words, one layout on both targets.
 */
#ifndef KZ_ISP_ALG_BAYER_H
#define KZ_ISP_ALG_BAYER_H

#include <pthread.h>
#include <stdint.h>

#include "kz_isp_comm.h"
#include "kz_isp_logic.h"
#include "kz_isp_pdb_entries.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- black level ---------------------------------------------------- */

typedef struct {
    void *handle[4];             /* BLCLogic per exposure frame */
    uint32_t last_again[4];      /* U22.10; 1024 after init */
    uint32_t last_inttime[4];    /* microseconds; 29999 after init */
    uint32_t last_isp_gain;      /* U22.10; 0 until the first frame */
    uint8_t last_hcg_lcg_mode;   /* 1 after init */
    uint8_t pad[3];
} BlcState;

/* ---- defect pixels -------------------------------------------------- */

#define DPC_NOSIE_SBPC_HCG 0u
#define DPC_NOSIE_SBPC_LCG 1u
#define DPC_SBPC_MAX_ENTRIES 8192u

typedef struct {
    uint32_t size;               /* bytes */
    uint32_t pad;
    uint64_t phyaddr;
    void *pviraddr;
} DpcSbpcBuf;

typedef struct {
    void *handle[4];             /* DPCLogic per exposure frame */
    uint32_t last_total_gain[4]; /* U22.10; 1024 after init */
    uint32_t last_hcg_lcg_mode;  /* 1 after init */
    uint32_t last_lux;           /* 51200 after init */
    uint32_t last_wb_gain_r;     /* U4.8; 500 after init */
    uint32_t last_wb_gain_b;
    DpcSbpcBuf sbpc_buf[2];      /* HCG, LCG */
} DpcCtx;

/* ---- local tone mapping and dehaze ---------------------------------- */

#define RLTM_MAX_VERTICES 221u   /* 17 x 13 */
#define RLTM_MAX_WINDOWS 192u    /* 16 x 12 */
#define RLTM_STORE_WINDOWS 221u
#define RLTM_SLOT_BYTES 2056u
#define RLTM_CURVE_BUF_BYTES (RLTM_MAX_VERTICES * RLTM_SLOT_BYTES + 4u)

/* The frame's RLTM tuning values: the manual block of the record. */
typedef struct {
    uint8_t nLocalFactor;
    uint8_t nHighlightSup;
    uint16_t nKMax;
    uint8_t nPreGamma;
    uint8_t nPostGamma;
    uint8_t nDynamicRangeUpper;
    uint8_t nDynamicRangeLower;
    uint16_t nExtraDgain;
    uint16_t nWinSize;
    uint8_t nRltmStrength;
    uint8_t nLog10Offset;
    uint8_t nContrastStrength;
    uint16_t nBaseGain;
    uint8_t nDitherMode;
    uint16_t nDitherScaler;
    uint8_t nGtmSwEn;
    uint16_t nGtmSwDgain;
    uint16_t nSCurveList[1025];
    RltmHistWeightStored tHWeight[16];
} RltmWorkParam;

typedef struct {
    uint32_t size;
    uint32_t valid;              /* 1 once allocated */
    uint64_t phyaddr;
    void *viraddr;
} RltmCurveBuf;

typedef struct {
    uint32_t last_gain_ref;
    uint32_t last_lux_ref;
    float fDehazeStrength;
} DehazeState;

/* The per-frame arrays of a pipe, allocated once at init. */
typedef struct {
    RltmFloatParam tFloat;
    float fHist[RLTM_MAX_WINDOWS * RLTM_HIST_BINS];
    uint32_t nCurves[RLTM_MAX_VERTICES * RLTM_CURVE_POINTS];
} LtmScratch;

typedef struct {
    void *handle;                /* RLTMLogic; null when none */
    float in_offset;
    float out_offset;
    float in_max;
    uint32_t last_gain_ref;      /* 1024 after init */
    uint32_t last_lux_ref;       /* 51200 after init */
    uint32_t skip;
    RltmWorkParam cached;        /* the last auto interpolation */
    RltmFixParam fix;
    uint8_t buf_index;
    uint8_t pad[3];
    uint32_t vertices;           /* of the last curve computation */
    RltmCurveBuf buf[2];
    DehazeState dehaze;
    LtmScratch *scratch;
} LtmModCtx;

/* Shared by every pipe: the LTM-active flags and each pipe's raw and
 * synchronised window histograms; each pipe entry has its own lock, held
 * while its pipe writes its raw table and while another pipe copies it. */
typedef struct {
    uint32_t active[8];
    uint32_t raw[8][RLTM_STORE_WINDOWS * RLTM_HIST_BINS];
    uint32_t sync[8][RLTM_STORE_WINDOWS * RLTM_HIST_BINS];
    pthread_mutex_t lock[8];
} RltmHistStore;

#ifdef __cplusplus
}
#endif

#endif /* KZ_ISP_ALG_BAYER_H */
