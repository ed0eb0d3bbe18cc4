/*
 * Video encoder channel (module tag "VEnc", typed object TVEncObjt): one
 * channel of the SoC video encoder library, fed YUV media frames and cutting
 * its stream into recording periods in step with the record time sync. The
 * first frame of every period is an IDR frame whose stream record carries
 * user data 1. Encoded frames leave as media frames of type MF_TYPE_VENC
 * whose descriptor is the library's KZ_VENC_STREAM_T.
 */
#ifndef KZ_VENCOBJT_H
#define KZ_VENCOBJT_H

#include <stdint.h>

#include "kz_mediacfg.h"
#include "kz_mframe.h"
#include "kz_objt.h"
#include "kz_venc.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_OBJT_DECLARE(TVEncObjt)

/* Record-start callback: called once the first frame of a new period has
 * been handed out. */
typedef void (*VEncRecStartFn)(void *ctx);

typedef struct VEncResolution {
    uint32_t u32Width;
    uint32_t u32Height;
} VEncResolution;

/* Coded-frame type of an encoded stream: 0 for an IDR (key) frame. */
static inline uint32_t VEncCodedType(const KZ_VENC_STREAM_T *st) { return st->bKeyFrame ? 0u : 1u; }

KZ_API TVEncObjt *CreateVEncoder(const MediaVideoCfg *cfg, VEncRecStartFn recStart, void *ctx);
KZ_API void DestroyVEncoder(TVEncObjt *obj);
KZ_API int StartVEncoder(TVEncObjt *obj);
KZ_API void StopVEncoder(TVEncObjt *obj);
KZ_API int AddVEncSink(TVEncObjt *obj, MFSinkCallback cb, void *ctx);
KZ_API int DelVEncSink(TVEncObjt *obj, MFSinkCallback cb, void *ctx);
/* Sink callback (frame, encoder): sends one YUV frame; never keeps it. */
KZ_API int SendMF2VEnc(MediaFrame *mf, void *obj);
KZ_API int ReqIFrame(TVEncObjt *obj);
KZ_API int ResetVEnc(TVEncObjt *obj);
KZ_API uint64_t KZDC_VENC_GetBegTime(TVEncObjt *obj);
KZ_API int KZDC_VENC_GetResolution(TVEncObjt *obj, VEncResolution *out);
KZ_API uint32_t CalcFrameSize(const MediaVideoCfg *cfg);

/* Counters (frames accepted by the library, streams fetched). */
KZ_API uint64_t KZDC_VENC_GetInCount(TVEncObjt *obj);
KZ_API uint64_t KZDC_VENC_GetOutCount(TVEncObjt *obj);

#ifdef __cplusplus
}
#endif

#endif /* KZ_VENCOBJT_H */
