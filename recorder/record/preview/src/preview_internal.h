// The front pipeline's object, shared by the pipeline (preview.cpp) and its
// recording control (prev_record.cpp).
#ifndef PREVIEW_INTERNAL_H
#define PREVIEW_INTERNAL_H

#include <atomic>

#include "kz_aenc.h"
#include "kz_astreamin.h"
#include "kz_avencode.h"
#include "kz_camera.h"
#include "kz_common.h"
#include "kz_framectrl.h"
#include "kz_ivpsinfo.h"
#include "kz_preview.h"
#include "kz_rtsp.h"
#include "kz_tape.h"

#define PREV_TAG "Preview"

struct TKZPreview {
    TCamera *hCamera;
    KZAStreamIn *hAudioIn;
    KZAEncObjt *hAEnc;
    TIVPSInfo *hIVPS;
    TAVEncObjt *hMainEnc;
    TAVEncObjt *hSubEnc;
    TVOObjt *hDisplay;
    TVideoTape *hNormalTape;
    HANDLE hNormalLock;
    TVideoTape *hEventTape;
    HANDLE hEventLock;
    std::atomic<int32_t> bUrgent;
    HANDLE hUrgentLock;
    // Normal video asked for while the ended urgent clip's stop was still
    // on its way: the stop starts it (under hUrgentLock).
    int32_t bNormalDue;
    std::atomic<int32_t> bEnLapse;
    TRTSPChn *hRTSPChn;
    std::atomic<int32_t> bRTSPOn;
    TFrameCtrl *hFPSCtrl;
    int32_t bFPSCtrlOn;
    std::atomic<int32_t> bCanTape;
    std::atomic<int32_t> bIsTape;
    std::atomic<int32_t> eTapeStatus;
    uint32_t uFPS;
    HANDLE hLoadTrd;
    int32_t bLoadOK;
    int32_t eMDCamID;
    std::atomic<int32_t> bMoveDetect;
    // The microphone stream the two mute handlers were registered with.
    KZAStreamIn *hMuteCtx;
};

#define PREV_CHECK(o, ret)                               \
    do {                                                 \
        if (!IsObjtTKZPreview(o)) {                      \
            KZ_OBJT_LOG_WRONG(PREV_TAG, o, TKZPreview);  \
            return ret;                                  \
        }                                                \
    } while (0)

// The front RTSP channel on the sub encoder's streams: 1 when it exists.
int PrevStartFrontRTSP(TKZPreview *o);
void PrevStopFrontRTSP(TKZPreview *o);
// Destroys the loop and the event tape, each under its lock.
void PrevDestroyTapes(TKZPreview *o);
// Starts the loop tape (normal 1) or an emergency clip again after a
// rebuild; 1 on success.
int RestartTape(TKZPreview *o, int normal);

#endif
