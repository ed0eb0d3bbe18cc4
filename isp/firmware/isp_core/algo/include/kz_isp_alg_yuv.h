/*
 * The YUV side of the per-frame module list, what its callers outside the
 * list need: the gamma module's working state (kept in the pipe's module
 * context), the YUV scaler's channel record as the driver receives it with
 * ISP_SYS_CHN_ATTR_SET and ISP_SYS_CHN_ATTR_UPDATE, and the scaler update a
 * channel change asks for (KZ_VIN_SetChnAttr).
 *
 * The module steps of colour space converters 0 and 1, gamma, the YUV
 * scaler and the dynamic range compression module are declared in
 * kz_isp_alg_yuv_mods.h.
 */
#ifndef KZ_ISP_ALG_YUV_H
#define KZ_ISP_ALG_YUV_H

#include <stdint.h>

#include "kz_root.h" /* KZ_API */

#ifdef __cplusplus
extern "C" {
#endif

#define ISP_GAMMA_LUT_POINTS 65u

/* Gamma working state of a pipe. */
typedef struct {
    float fOffset[2];      /* black-level offsets 0 and 1, 8-bit units */
    uint32_t nLastGain;    /* total gain of the last automatic LUT */
    uint32_t nLastLux;     /* lux of the last automatic LUT */
    uint16_t nLut[ISP_GAMMA_LUT_POINTS];
} IspGammaModCtx;

/* ---- the YUV scaler's channel record ------------------------------------ */

#define ISP_SCL_PART_MAX 4u
#define ISP_SCL_NUM 2u
#define ISP_SCL_CHN_NUM 3u

/* A channel's attributes as the scaler record carries them: the stored
 * channel entry and the word that follows it (the next channel's first
 * word; after channel 2 the day/night word of channel 0). */
typedef struct {
    uint16_t nWidthStride;
    uint16_t nWidth;
    uint16_t nHeight;
    uint16_t nReserved;
    uint32_t bEnable;
    uint32_t eImgFormat;
    uint32_t nDepth;
    uint32_t nWord6;
    uint32_t nNextWord;
} IspSclChnEntry;                 /* 28 */

/* One scaler of one partition. Ratios U3.10 (lowered by 1 unless exactly
 * 1.0), inverse ratios U3.18, phases S1.10 (sign bit 11). */
typedef struct {
    uint32_t nRatioH;
    uint32_t nRatioV;
    uint32_t nInvRatioH;
    uint32_t nInvRatioV;
    uint32_t nPhase[4];           /* horizontal, vertical, their halves */
    uint32_t nInWidth;
    uint32_t nInHeight;
    uint32_t nOutWidth;
    uint32_t nOutHeight;
} IspSclEntry;                    /* 48 */

/* The write-DMA geometry of one channel of one partition. */
typedef struct {
    uint32_t nWidth;
    uint32_t nHeight;
    uint8_t nPadTop;
    uint8_t nPadBottom;
    uint8_t nPadLeft;
    uint8_t nPadRight;
} IspWdmaEntry;                   /* 12 */

typedef struct {
    uint8_t nPipe;
    uint8_t nUpdate;              /* 1: a size change applied while streaming */
    uint8_t nReserved[2];
    IspSclChnEntry tChn[ISP_SCL_CHN_NUM];
    IspSclEntry tScl[ISP_SCL_NUM][ISP_SCL_PART_MAX][ISP_SCL_PART_MAX];
    IspWdmaEntry tWdma[ISP_SCL_CHN_NUM][ISP_SCL_PART_MAX][ISP_SCL_PART_MAX];
} IspSclChnRecord;                /* 2200 */

/* A pipe's channel attributes changed: before any scaler process ran the
 * record is sent at once (update flag 1) with ISP_SYS_CHN_ATTR_UPDATE;
 * afterwards the pipe's next process applies it. 0, 0x8001010B without
 * the pipe's attributes, 0x8001010A for a pipe above 7. */
KZ_API int32_t kz_isp_mod_yuv_scale_update(uint32_t pipe);

#ifdef __cplusplus
}

#include <stddef.h>
static_assert(sizeof(IspSclChnEntry) == 28 && offsetof(IspSclChnEntry, bEnable) == 8 &&
                  offsetof(IspSclChnEntry, nNextWord) == 24,
              "scaler channel entry");
static_assert(sizeof(IspSclEntry) == 48 && offsetof(IspSclEntry, nPhase) == 16 &&
                  offsetof(IspSclEntry, nInWidth) == 32,
              "scaler entry");
static_assert(sizeof(IspWdmaEntry) == 12 && offsetof(IspWdmaEntry, nPadTop) == 8, "write-DMA entry");
static_assert(offsetof(IspSclChnRecord, tChn) == 4 && offsetof(IspSclChnRecord, tScl) == 88 &&
                  offsetof(IspSclChnRecord, tWdma) == 88 + 2 * 16 * 48 && sizeof(IspSclChnRecord) == 2200,
              "scaler channel record");
#endif

#endif /* KZ_ISP_ALG_YUV_H */
