/*
 * AV encode object (module tag "encoder", typed object TAVEncObjt): one
 * encoded stream of a camera with everything that keeps its output: the
 * video encoder channel, the optional pre-record cache, the sink list of
 * encoded frames, the audio feed, the time-lapse picture selection and the
 * recording thumbnail of the stream that supplies them.
 */
#ifndef KZ_AVENCODE_H
#define KZ_AVENCODE_H

#include <stdint.h>

#include "kz_avcache.h"
#include "kz_mframe.h"
#include "kz_objt.h"
#include "kz_vencobjt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creation request: eight 32-bit words. */
typedef struct TAVEncCfg {
    int32_t nChn;         /* encoder channel */
    uint32_t bH264;       /* 1 H.264, 0 H.265 */
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32FrameRate;
    uint32_t bUseCache;
    uint32_t bThumbSrc;   /* 1: this stream supplies recording thumbnails */
    int32_t nThumbType;   /* thumbnail slot: 2 front sub-stream, 3 rear */
} TAVEncCfg;

/* States. */
enum { AVENC_CREATED = 1, AVENC_RUNNING = 2, AVENC_PAUSED = 3 };

KZ_OBJT_DECLARE(TAVEncObjt)

KZ_API TAVEncObjt *CreateEncode(const TAVEncCfg *cfg);
KZ_API void DestroyEncode(TAVEncObjt *obj);
KZ_API int StartAVEncode(TAVEncObjt *obj);
KZ_API void StopAVEncode(TAVEncObjt *obj);
KZ_API void ResetAVEncode(TAVEncObjt *obj);
KZ_API int PauseAVEncode(TAVEncObjt *obj, int reset);
KZ_API int ResumeAVEncode(TAVEncObjt *obj);
/* Picture sink (frame, object). */
KZ_API int SendMF2AVEnc(MediaFrame *mf, void *obj);
/* Encoded-frame sink (frame, object) of the video and audio encoders. */
KZ_API int OnEncFrame(MediaFrame *mf, void *obj);
KZ_API int AddEncESSink(TAVEncObjt *obj, MFSinkCallback cb, void *ctx);
KZ_API int DelEncESSink(TAVEncObjt *obj, MFSinkCallback cb, void *ctx);
KZ_API int AddEncYUVSink(TAVEncObjt *obj, MFSinkCallback cb, void *ctx);
KZ_API int DelEncYUVSink(TAVEncObjt *obj, MFSinkCallback cb, void *ctx);
/* The cache's LockFrame / UnLockFrame; a bad object gives 1 / all ones. */
KZ_API int LockESData(TAVEncObjt *obj, ESDataInfo *out, uint32_t pos, int event);
KZ_API uint32_t UnLockESData(TAVEncObjt *obj, uint32_t pos, int event);
KZ_API void SetEncTimeLapse(TAVEncObjt *obj, uint32_t minutes);
KZ_API void SetEncTMLapseStat(TAVEncObjt *obj, int status);
KZ_API int IsEncUseCache(TAVEncObjt *obj);
KZ_API int IsH264Enc(TAVEncObjt *obj);
KZ_API uint32_t GetEncBitrate(TAVEncObjt *obj);
KZ_API int GenThumbFile(TAVEncObjt *obj);
/* The RTSP channel's key-frame callback (context: the object). */
KZ_API int RequestIFrame(void *obj);
KZ_API uint64_t KZDC_AVEC_GetBegTime(TAVEncObjt *obj);
KZ_API uint64_t KZDC_AVEC_GetCurFrmPTS(TAVEncObjt *obj);
KZ_API int KZDC_AVEC_GetResolution(TAVEncObjt *obj, VEncResolution *out);
/* State (0 for a bad object). */
KZ_API int GetAVEncState(TAVEncObjt *obj);
/* The cache (NULL without one), for diagnostics and tests. */
KZ_API TCacheObjt *GetAVEncCache(TAVEncObjt *obj);

#ifdef __cplusplus
}
#endif

#endif /* KZ_AVENCODE_H */
