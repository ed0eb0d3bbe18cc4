/*
 * The front pipeline (log tag "Preview"): the typed object TKZPreview owns
 * every stage between the front sensor and the recording tapes: the camera,
 * the image-processing object with the main stream (group 0, the video
 * resolution) and the sub-stream (group 1, 960 x 540), the two AV encode
 * objects, the microphone stream and the audio encoder, the optional
 * frame-rate control, the front RTSP channel, and the connections to the
 * display, the photo capture object and motion detection.
 *
 * Frame routing: camera (every output) -> SendMF2IVPS; camera output 2 ->
 * the display and, while motion recording is wanted, SendMF2MD; IVPS
 * outputs 0 and 1 (or the frame-rate control's) -> the main and sub
 * encoders; IVPS output 0 -> photo capture; the sub encoder's streams ->
 * RTSP channel 0; microphone -> audio encoder -> every sink asked for with
 * "MsgAddARecSink".
 *
 * Life: StartPreview (camera opened, the rest created and connected,
 * nothing running) -> RunPreview (everything started) -> DelayLoadPrev and
 * SetDisplay -> StopPreview. RebuildPPL recreates the encoders of a running
 * pipeline after a configuration change.
 *
 * Recording control: at most one loop tape (record type 0, or 3 with time
 * lapse) and one event clip (1 emergency, 4 to 6 parking, 7 motion) exist;
 * recording runs only between EnableRecord and DisableRecord, and every
 * change of the tape status (0 off, 1 loop, 2 parking clip, 3 emergency or
 * event clip, 4 time-lapse loop) is announced to the other modules through
 * "MsgSendIPCMsg" (109 to md_config, 212 to md_ui, md_monitoring and
 * md_wifictrl, 210 / 211 to md_ui, md_storage and md_edog as recording
 * starts or stops).
 *
 * Every operation but StartPreview tests its object first ("Object %p is
 * not type: %s.") and then returns 0 or does nothing.
 */
#ifndef KZ_PREVIEW_H
#define KZ_PREVIEW_H

#include <stdint.h>

#include "kz_astreamin.h"
#include "kz_objt.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_OBJT_DECLARE(TKZPreview)

/* The display object (kz_display.h) and the photo capture object
 * (kz_capture.h). */
typedef struct TVOObjt TVOObjt;
typedef struct TCapObjt TCapObjt;

/* Tape status announced to the other modules. */
enum {
    PREV_TAPE_NONE = 0,     /* not recording */
    PREV_TAPE_NORMAL = 1,   /* loop recording (and the parking boot clip of type 6) */
    PREV_TAPE_PARKING = 2,  /* parking clip, record types 4 and 5 */
    PREV_TAPE_EVENT = 3,    /* emergency or event clip */
    PREV_TAPE_LAPSE = 4,    /* time-lapse loop recording */
};

/* ---- the pipeline ---- */

/* A new pipeline with every stage created and connected, or NULL. */
KZ_API TKZPreview *StartPreview(int snsId);
/* 1 when every stage runs; on failure the object is destroyed and 0 is
 * returned: the caller must forget its handle. */
KZ_API int RunPreview(TKZPreview *obj);
/* Stops and destroys every stage and frees the object. */
KZ_API void StopPreview(TKZPreview *obj);
/* 1 when motion detection is prepared (slot 0 over the whole picture). */
KZ_API int DelayLoadPrev(TKZPreview *obj);
KZ_API void DelayUnloadPrev(TKZPreview *obj);
/* Connects the display (NULL disconnects) to camera output 2. */
KZ_API void SetDisplay(TKZPreview *obj, TVOObjt *display);
/* The sink result of photo capture on the main stream. */
KZ_API int PreviewAddCapture(TKZPreview *obj, TCapObjt *cap);
KZ_API void PreviewRemoveCapture(TKZPreview *obj, TCapObjt *cap);
/* 1 when the front RTSP channel exists; the wish is kept either way, so the
 * channel follows the sub encoder when it is made again. */
KZ_API int StartFrontRTSP(TKZPreview *obj);
KZ_API void StopFrontRTSP(TKZPreview *obj);
/* The camera's stream switch, result passed through. */
KZ_API int StreamOn(TKZPreview *obj);
KZ_API int StreamOff(TKZPreview *obj);
/* Recreates the encoders (and with `resize` the camera and main-stream
 * size) of a running pipeline; 1 on success. */
KZ_API int RebuildPPL(TKZPreview *obj, int resize);
/* Starts (1) or stops (0) both encoders; 1 on success. */
KZ_API int EnableEncode(TKZPreview *obj, int enable);

/* The encoder driver and library: 1 on success. */
KZ_API int InitVEncode(void);
KZ_API int DeInitVEncode(void);
/* The video encoder library's init (parameter record {3}) and deinit:
 * the library's code, 0 on success. */
KZ_API int KZDC_VENC_Init(void);
KZ_API int KZDC_VENC_DeInit(void);

/* Microphone mute of a stream; the get reports the state to md_ui (214). */
KZ_API void SetAudioRecordMute(KZAStreamIn *in, int mute);
KZ_API int GetAudioRecordMute(KZAStreamIn *in);

/* Bus handlers of the pipeline (message, context), registered by the load
 * step and removed by StopPreview. */
KZ_API int OnAddARecSink(void *msg, void *ctx);
KZ_API int OnDelARecSink(void *msg, void *ctx);
KZ_API int OnMsgARecordMuteSet(void *msg, void *ctx); /* context: the microphone stream */
KZ_API int OnMsgARecordMuteGet(void *msg, void *ctx); /* context: the microphone stream */
KZ_API int OnMDCfgChange(void *msg, void *ctx);

/* ---- recording control ---- */

KZ_API void EnableRecord(TKZPreview *obj);
/* sdReady 0 (the card is gone) destroys the loop tape, else it is paused
 * (closing its files with closeFiles); pause keeps the encoders paused
 * until the next enable. */
KZ_API void DisableRecord(TKZPreview *obj, int sdReady, int closeFiles, int pause);
/* 1 when either front tape carries an urgent mark. */
KZ_API int GetUrgentVideo(TKZPreview *obj);
/* 0 empties both encoders' caches and goes on encoding; otherwise pauses
 * both encoders until they resume with empty caches. */
KZ_API int ClearMainCache(TKZPreview *obj, int keepPaused);
KZ_API int IsEventTape(TKZPreview *obj);
KZ_API int IsTimeLapseTape(TKZPreview *obj);
KZ_API int IsMoveDetectTape(TKZPreview *obj);
/* Switches the motion-detect sink on camera output 2. */
KZ_API void KZDC_PREV_MDEnable(TKZPreview *obj, int enable);
/* Announces a tape status when it differs from the last one. */
KZ_API void NotifyTapeStatus(TKZPreview *obj, int status);
/* Sends the last tape status to md_wifictrl (212). */
KZ_API void NotifyWifiTapeStatus(TKZPreview *obj);

/* Bus handlers of recording control (message, context: the pipeline). */
KZ_API int OnStartEvtVideo(void *msg, void *ctx);
KZ_API int OnStopEvtVideo(void *msg, void *ctx);
KZ_API int OnStartUgtVideo(void *msg, void *ctx);
KZ_API int OnStopUgtVideo(void *msg, void *ctx);
KZ_API int OnStartNormalVideo(void *msg, void *ctx);
KZ_API int OnMsgTMLapseStat(void *msg, void *ctx);
KZ_API int OnMsgExitParking(void *msg, void *ctx);
KZ_API int OnMsgMDEventTime(void *msg, void *ctx);

#ifdef __cplusplus
}
#endif

#endif /* KZ_PREVIEW_H */
