/*
 * The rear camera (log tag "ExtCam"): the typed object TKZExtCam watches for
 * the analogue-HD rear camera (detect line GPIO 64 low and a signal at its
 * video decoder) on a check thread "KZDC-RearChk" (one pass every 50 ms),
 * and while it is plugged runs its pipeline: the raw camera (kz_camera_ex.h)
 * on device 1, pipe 1, image-processing group 3 (1920 x 1080, recording and
 * photos) and group 4 (960 x 540, RTSP), the recording encoder (channel 2)
 * and the RTSP encoder (channel 6), RTSP channel 1, the rear preview on the
 * screen and one tape of its own media file (camera 1). The tape follows
 * the recording bus messages (event, urgent, normal, time-lapse,
 * motion-detect time).
 *
 * Plugging reports "MsgRearStatus" 1 on the bus, module messages 103
 * ({"name":"camera.backup", "parameter":"1"}) to "md_config" and 365 ("1")
 * to "md_ap_cgi", the rear field (twelfth word) of the 48-byte shared record,
 * and, once the check thread has run 4.5 s, module message 223 to "md_ui";
 * unplugging reports the same with 0 and 224. The check thread also watches
 * the ACC line (module message 237 to "md_ui") and the power cord.
 *
 * One pipeline lock serialises every change of the pipeline between the
 * check thread, the bus handlers and the callers; no bus message that
 * reaches the media module is sent while it is held.
 *
 * The functions give 1 for success and 0 for failure (or a wrong object)
 * unless stated otherwise.
 */
#ifndef KZ_EXTCAM_H
#define KZ_EXTCAM_H

#include <stdint.h>

#include "kz_capture.h"
#include "kz_objt.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_OBJT_DECLARE(TKZExtCam)

/* The display (kz_display.h). */
typedef struct TVOObjt TVOObjt;

/* GPIO lines the check thread uses: the rear-detect line, and the line it
 * unexports when the power cord has gone. */
#define EXTCAM_DETECT_GPIO 64
#define EXTCAM_POWER_GPIO 77
/* One pass of the check thread (ms), and the thread time before the first
 * connection report reaches the interface program. */
#define EXTCAM_CHECK_MS 50
#define EXTCAM_REPORT_AFTER_MS 4500
/* Module messages. */
#define EXTCAM_MSG_CONNECTED 223
#define EXTCAM_MSG_DISCONNECTED 224
#define EXTCAM_MSG_CONFIG 103
#define EXTCAM_MSG_AP_CGI 365
#define EXTCAM_MSG_ACC 237
/* The shared record: 48 bytes at offset 0, the rear field its twelfth word. */
#define EXTCAM_RECINFO_SIZE 48
#define EXTCAM_RECINFO_REAR_WORD 11

/* snsId: the rear camera's media-configuration instance; cap: the photo
 * capture object or NULL. */
KZ_API TKZExtCam *CreateRearCam(int snsId, TCapObjt *cap);
KZ_API void DestroyRearCam(TKZExtCam *cam);
KZ_API int StartRearRTSP(TKZExtCam *cam);
KZ_API int StopRearRTSP(TKZExtCam *cam);
KZ_API int EnableRecordEx(TKZExtCam *cam);
KZ_API int DisableRecordEx(TKZExtCam *cam, int closeFiles, int keepCache);
/* keep 0 resets both encoders (and their caches), else pauses them. */
KZ_API int ClearRearCache(TKZExtCam *cam, int keep);
/* Non-zero while the rear tape records an urgent, event or time-lapse video. */
KZ_API int GetUrgentVideoEx(TKZExtCam *cam);
KZ_API int IsEventTapeEx(TKZExtCam *cam);
KZ_API int IsTimeLapseTapeEx(TKZExtCam *cam);
/* The rear picture on the display (filter 5) instead of the front one;
 * StopPrevEx takes it off again (del: delete the filter, else pop it) and
 * gives 1 when a preview was there to stop. */
KZ_API int StartPrevEx(TKZExtCam *cam, TVOObjt *display);
KZ_API int StopPrevEx(TKZExtCam *cam, int del);
KZ_API int RearCamAddCapture(TKZExtCam *cam, TCapObjt *cap);
KZ_API int RearCamRemoveCapture(TKZExtCam *cam, TCapObjt *cap);
/* Non-zero once a rear camera has been connected in this process (never
 * cleared), respectively once the front camera works. */
KZ_API int GetRearCamInfo(void);
KZ_API int GetFrontCamInfo(void);

/* The rear tape's start, stop and wait, and the pipeline's start and stop
 * (the check thread and the bus handlers use them). */
KZ_API int StartRearTape(TKZExtCam *cam, int recType);
KZ_API void StopRearTape(TKZExtCam *cam);
KZ_API int WaitRecordReady(TKZExtCam *cam);
KZ_API int StartRearCam(TKZExtCam *cam);
KZ_API void StopRearCam(TKZExtCam *cam);
/* Reports a connection state (1 or 0) to the rest of the system. */
KZ_API void NotifyRearStatus(int state);
/* The connection state still to be reported to the interface program (1, 0,
 * or -1 for none). */
KZ_API void OtvSetRearStatus(int state);
KZ_API int OtvGetRearStatus(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_EXTCAM_H */
