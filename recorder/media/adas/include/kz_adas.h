/*
 * The driver-assistance binding (log tag "ADAS"): lane-departure,
 * forward-collision and stop-and-go warnings from small pictures of the
 * front view, which the display hands to SendMF2ADAS. Every third frame
 * offered while recording runs and a warning is switched on is scaled to
 * 480 x 288 and converted to packed RGB into one buffer, which the run
 * thread "adas_run_task" hands to the ADAS library with the vehicle speed;
 * the library's results become module messages 383 (lane departure), 384
 * (forward collision) and 385 (stop and go) from "md_media" to "md_ui".
 *
 * ADAS_StopRun ends the binding: the run thread is joined, the picture
 * buffer freed under its lock and the library handle destroyed; frames
 * offered afterwards are not converted.
 */
#ifndef KZ_ADAS_H
#define KZ_ADAS_H

#include "kz_mframe.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ADAS_CONFIG_FILE "/opt/dashcam/bin/config/adas_config.json"
#define ADAS_ALG_WIDTH 480
#define ADAS_ALG_HEIGHT 288
#define ADAS_MSG_LDW 383
#define ADAS_MSG_FCW 384
#define ADAS_MSG_STOPGO 385

/* 0 when the run thread "adas_run_task" was started, else -1. */
KZ_API int ADAS_StartRun(void);
/* Ends the run thread, frees the picture buffer and the library handle. */
KZ_API void ADAS_StopRun(void);
/* Warning switches: on for any non-zero value. */
KZ_API void ADAS_SetLDWOpen(int on);
KZ_API void ADAS_SetFCWOpen(int on);
KZ_API void ADAS_SetStopGoOpen(int on);
/* 1 when any warning is switched on. */
KZ_API int ADAS_IsOpen(void);
/* Sink-style entry of the display; 0. */
KZ_API int SendMF2ADAS(MediaFrame *mf, void *ctx);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ADAS_H */
