/*
 * RTSP binding (module tag "RTSP"): loads the outside RTSP library by path,
 * starts and stops its server, creates one live channel per camera and
 * forwards encoded video to it. Without the library (or with one that lacks
 * a function) RTSP stays off and nothing else is affected.
 */
#ifndef KZ_RTSP_H
#define KZ_RTSP_H

#include <stdint.h>

#include "kz_mframe.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RTSP_CHN_MAX 3

/* A channel entry; handles given out point to these. */
typedef struct TRTSPChn {
    uint32_t uChn;
    uint32_t bStarted; /* a key frame was sent since the channel was (re)created */
} TRTSPChn;

typedef int (*RTSPIFrameReqFn)(void *ctx);

/* 1 when the server was started, else 0. */
KZ_API int StartRTSPSvr(void);
/* Stops and de-initialises the server and unloads the library. */
KZ_API void StopRTSPSvr(void);
KZ_API void PauseRTSPSvr(void);
KZ_API void ResumeRTSPSvr(void);
/* Channel 0 to 2; NULL on failure. */
KZ_API TRTSPChn *CreateRTSPChn(uint32_t uChn, int nType, RTSPIFrameReqFn pfnReq, void *pCtx);
/* The library's result, 0 when it is not loaded. */
KZ_API int RemoveRTSPChn(TRTSPChn *hChn);
/* Encoded-frame sink (frame, channel handle); never keeps the frame. */
KZ_API int SendMF2RTSP(MediaFrame *mf, void *hChn);

#ifdef __cplusplus
}
#endif

#endif /* KZ_RTSP_H */
