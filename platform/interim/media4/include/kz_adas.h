/*
 * The driver-assistance binding (log tag "ADAS"): lane-departure,
 * forward-collision and stop-and-go warnings from small pictures of the
 * front view, which the display hands to SendMF2ADAS.
 */
#ifndef KZ_ADAS_H
#define KZ_ADAS_H

#include "kz_mframe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the run thread "adas_run_task" was started, else -1. */
KZ_API int ADAS_StartRun(void);
/* Ends the run thread. */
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
