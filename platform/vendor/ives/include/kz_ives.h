/*
 * libkz_ives: the SoC's video-analysis library and its motion-detection
 * part. Results are 0 or an error code of the library.
 *
 * Motion detection: channels 0 to 7, each watching one area of a picture
 * cut into macroblocks. Each processed picture gives one byte per
 * macroblock of the area (row by row): 1 when the block's mean absolute
 * luma difference to the channel's previous picture reaches the channel's
 * luma threshold, else 0 (all 0 for a channel's first picture).
 */
#ifndef KZ_IVES_H
#define KZ_IVES_H

#include <stdint.h>

#include "kz_root.h" /* KZ_API */
#include "kz_sys.h"  /* KZ_VIDEO_FRAME_T */

#ifdef __cplusplus
extern "C" {
#endif

KZ_API int32_t KZ_IVES_Init(void);
KZ_API int32_t KZ_IVES_DeInit(void);

KZ_API int32_t KZ_IVES_MD_Init(void);
KZ_API int32_t KZ_IVES_MD_DeInit(void);

#define KZ_IVES_MD_MAX_CHN 8

#define KZ_ERR_IVES_INVALID_CHN   0x801C0002u /* channel id outside 0..7 */
#define KZ_ERR_IVES_ILLEGAL_PARAM 0x801C0003u /* area, block size or picture unusable */
#define KZ_ERR_IVES_NULL_PTR      0x801C0006u
#define KZ_ERR_IVES_EXIST         0x801C000Au /* channel already created */
#define KZ_ERR_IVES_UNEXIST       0x801C000Bu /* channel not created */
#define KZ_ERR_IVES_NOMEM         0x801C000Cu

typedef struct {
    uint32_t u32Width;
    uint32_t u32Height;
} KZ_IVES_MB_SIZE_T;

/* A channel's attributes (the recorder's motion-detect area record). */
typedef struct {
    int32_t s32Chn;               /*  0 engine channel, -1 none */
    int32_t enAlgMode;            /*  4 0 */
    KZ_IVES_MB_SIZE_T stMbSize;   /*  8 macroblock size */
    uint32_t u32X;                /* 16 area in the picture */
    uint32_t u32Y;                /* 20 */
    uint32_t u32Width;            /* 24 a multiple of the block width */
    uint32_t u32Height;           /* 28 a multiple of the block height */
    uint16_t u16ThrdY;            /* 32 luma threshold */
    uint16_t u16Reserved;         /* 34 */
    uint32_t u32TriggerCnt;       /* 36 moving blocks that make motion */
    int32_t bInUse;               /* 40 */
    int32_t nMDCam;               /* 44 motion-detect camera, -1 free */
} KZ_IVES_MD_CHN_ATTR_T;          /* 48 */

/* One byte per macroblock; the bytes stay the channel's until its next
 * picture or its destruction. */
typedef struct {
    uint32_t u32Count;
    uint8_t *pu8MbResult;
} KZ_IVES_MD_RESULT_T;

KZ_API int32_t KZ_IVES_MD_CreateChn(int32_t chn, const KZ_IVES_MD_CHN_ATTR_T *attr);
KZ_API int32_t KZ_IVES_MD_DestoryChn(int32_t chn);
/* The picture: planar or semi-planar 4:2:0 (the luma plane is read) that
 * covers the channel's area. */
KZ_API int32_t KZ_IVES_MD_Process(int32_t chn, const KZ_VIDEO_FRAME_T *pic, KZ_IVES_MD_RESULT_T *result);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(KZ_IVES_MD_CHN_ATTR_T) == 48, "motion-detect channel record");
#else
_Static_assert(sizeof(KZ_IVES_MD_CHN_ATTR_T) == 48, "motion-detect channel record");
#endif

#endif /* KZ_IVES_H */
