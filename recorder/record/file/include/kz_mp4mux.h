/*
 * MP4 recording muxer: the AV mux object of a tape, its MP4 file context,
 * tracks, samples and the index written into the file's reserved head.
 */
#ifndef KZ_MP4MUX_H
#define KZ_MP4MUX_H

#include <stdint.h>

#include "kz_record_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *HAVMUX;   /* TAVMux */
typedef void *HMP4CTX;  /* TMp4Mux, the file context inside a mux */

/* Track kinds */
enum {
    KZ_TRK_VIDEO = 0,
    KZ_TRK_AUDIO = 1,
    KZ_TRK_SUBVIDEO = 2,
    KZ_TRK_POSITION = 3,
    KZ_TRK_GSENSOR = 4,
    KZ_TRK_FIRSTFRAME = 5,
};

/* Description of a track (seven words). */
typedef struct TMp4TrackCfg {
    uint32_t uObjType;   /* 0x21 H.264, 0x23 H.265, 0x40 AAC, 0xC0 data */
    char szLang[4];      /* "und" or four zero bytes */
    uint32_t uKind;      /* KZ_TRK_* */
    uint32_t uTimeScale;
    uint32_t uDefDur;    /* default sample duration */
    uint32_t uWidth;     /* video width or audio channel count */
    uint32_t uHeight;    /* video height */
} TMp4TrackCfg;

/* The parameter record of a tape (eleven words). */
typedef struct TMp4EncParam {
    uint32_t uWidth, uHeight, uFrameRate;
    uint32_t uVBufSize;      /* 2048 */
    uint32_t uSampleRate;
    uint32_t uSamplesPerFrm; /* 1024 */
    uint32_t bH264;
    uint32_t bThumb;
    uint32_t uSubWidth, uSubHeight, bSubH264;
} TMp4EncParam;

/* The AV mux configuration (sixteen words). */
typedef struct TAVMuxCfg {
    uint32_t bHevc;
    uint32_t uWidth, uHeight;
    uint32_t uReserved;      /* 0 */
    uint32_t uFrameRate;
    uint32_t uVBufSize;      /* must be non-zero */
    uint32_t uSampleRate;    /* must be non-zero */
    uint32_t uChannels;
    uint32_t uAudioOn;       /* 1 */
    uint32_t uSamplesPerFrm; /* 1024 */
    uint32_t uAudioFmt;      /* the audio configuration's third word */
    const char *pszFormat;   /* "mp4" */
    uint32_t bThumb;
    uint32_t uSubWidth, uSubHeight, bSubHevc;
} TAVMuxCfg;

#define KZ_MP4_THUMB_BOX_SIZE 40960
#define KZ_MP4_THUMB_MAX_JPEG (KZ_MP4_THUMB_BOX_SIZE - 12)

/* ---- tape side ---- */
KZ_API HAVMUX KZ_NewMp4Encode(const TMp4EncParam *pParam);
KZ_API void KZ_DelMp4Encode(HAVMUX hMux);
KZ_API int KZ_CreateEsToMp4(HAVMUX hMux, MDFileInfo *pFile, int bTimeLapse, uint8_t *pHeadBuf,
                            uint32_t uHeadSize);
KZ_API void KZ_DestroyEsToMp4(HAVMUX hMux);
KZ_API int KZ_WriteMp4Frame(HAVMUX hMux, const ESDataInfo *pFrame);

/* ---- mux ---- */
KZ_API HAVMUX KZ_NewAVMux(const TAVMuxCfg *pCfg);
KZ_API void KZ_DelAVMux(HAVMUX hMux);
KZ_API int KZ_CreateMuxCtx(HAVMUX hMux, MDFileInfo *pFile, int bTimeLapse, uint8_t *pHeadBuf,
                           uint32_t uHeadSize);
KZ_API void KZ_DestroyMuxCtx(HAVMUX hMux);
KZ_API int KZ_WriteVideoFrame(HAVMUX hMux, const uint8_t *pData, uint32_t uLen, uint64_t u64PTS);
KZ_API int KZ_WriteVSubFrame(HAVMUX hMux, const uint8_t *pData, uint32_t uLen, uint64_t u64PTS);
KZ_API int KZ_WriteAudioFrame(HAVMUX hMux, const uint8_t *pData, uint32_t uLen, uint64_t u64PTS);
KZ_API int KZ_WriteThumbFrame(HAVMUX hMux, const uint8_t *pData, uint32_t uLen);
/* The MP4 file context of a mux (NULL for none). */
KZ_API HMP4CTX KZ_GetMp4Ctx(HAVMUX hMux);

/* ---- MP4 file context ---- */
KZ_API int KZ_Mp4Open(HMP4CTX hCtx);
KZ_API int KZ_Mp4Close(HMP4CTX hCtx);
KZ_API int KZ_Mp4AddTrack(HMP4CTX hCtx, const TMp4TrackCfg *pCfg);
KZ_API int KZ_MP4PutSample(HMP4CTX hCtx, int nTrack, const uint8_t *pData, uint32_t uLen,
                           uint32_t uDuration, int nKind);
KZ_API int KZ_Mp4SetDsi(HMP4CTX hCtx, int nTrack, const uint8_t *pDsi, uint32_t uLen);
KZ_API int KZ_Mp4SetTextComment(HMP4CTX hCtx, const char *pszText);
KZ_API int KZ_Mp4FlushIndex(HMP4CTX hCtx);
KZ_API void KZ_Mp4PageAlign(HMP4CTX hCtx);

/* Where the muxer's bytes go: by default the asynchronous file's functions.
 * Tests put a stand-in here; NULL restores the default. */
typedef struct TMp4AsynOps {
    int (*write)(void *hFile, const void *pData, int nLen);
    void (*lockHead)(void *hFile);
    void (*unlockHead)(void *hFile, int nLen, int bFlush);
    int (*isWriteHead)(void *hFile);
    void (*finish)(void *hFile);
} TMp4AsynOps;
KZ_API void KZ_Mp4SetAsynOps(const TMp4AsynOps *pOps);

/* AAC decoder configuration (AudioSpecificConfig, LC) for a sample rate and
 * channel count; returns its length (2, or 5 for a rate outside the table). */
KZ_API int KZ_Mp4AacDsi(uint32_t uSampleRate, uint32_t uChannels, uint8_t *pOut);

#ifdef __cplusplus
}
#endif

#endif /* KZ_MP4MUX_H */
