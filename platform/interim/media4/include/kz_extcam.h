/*
 * The rear camera object TKZExtCam: the analogue rear camera with its own
 * encoders, tape and media file, its preview on the display, its RTSP
 * channel 1 and the check thread "KZDC-RearChk" that tells when the camera
 * comes or goes.
 *
 * The queries give 0 for a wrong or missing object.
 */
#ifndef KZ_EXTCAM_H
#define KZ_EXTCAM_H

#include "kz_display.h"
#include "kz_objt.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_OBJT_DECLARE(TKZExtCam)

/* The photo capture object (kz_capture.h). */
typedef struct TCapObjt TCapObjt;

/* The object with its check thread and bus handlers, or NULL. */
KZ_API TKZExtCam *CreateRearCam(int snsId, TCapObjt *capture);
KZ_API void DestroyRearCam(TKZExtCam *obj);
KZ_API int StartRearRTSP(TKZExtCam *obj);
KZ_API int StopRearRTSP(TKZExtCam *obj);
KZ_API int EnableRecordEx(TKZExtCam *obj);
KZ_API int DisableRecordEx(TKZExtCam *obj, int closeFiles, int keepCache);
/* keep 0 resets the rear encoders (emptying the cache), else pauses them. */
KZ_API int ClearRearCache(TKZExtCam *obj, int keep);
KZ_API int GetUrgentVideoEx(TKZExtCam *obj);
KZ_API int IsEventTapeEx(TKZExtCam *obj);
KZ_API int IsTimeLapseTapeEx(TKZExtCam *obj);
/* 1 when the rear preview was started on the display. */
KZ_API int StartPrevEx(TKZExtCam *obj, TVOObjt *display);
KZ_API int StopPrevEx(TKZExtCam *obj, int del);
/* 1 once the rear camera has been connected. */
KZ_API int GetRearCamInfo(void);
/* 1 once the front camera has started (the camera object, kz_camera.h). */
KZ_API int GetFrontCamInfo(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_EXTCAM_H */
