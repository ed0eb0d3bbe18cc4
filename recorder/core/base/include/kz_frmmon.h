/*
 * Frame monitors ("FrameCheck", typed object TFrmMonitor) and the
 * frame-size monitor ("FrameSizeMonitor", thread "KZDC-FSizeMon", debug mode
 * only).
 *
 * A producer's monitor counts the frames handed out (+1) and given back
 * (-1); a count below 0 or at the limit or above logs a warning on the first
 * of every 301 such updates.
 */
#ifndef KZ_FRMMON_H
#define KZ_FRMMON_H

#include <stdint.h>

#include "kz_objt.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_OBJT_DECLARE(TFrmMonitor)

#define FRM_MON_NAME_LEN 16
#define FRM_MON_DEF_LIMIT 10
#define FS_MON_PATH_LEN 128

/* limit <= 0 becomes FRM_MON_DEF_LIMIT; the name is cut to 15 characters. */
KZ_API TFrmMonitor *CreateFrmMonitor(int limit, const char *name);
KZ_API void DestroyFrmMonitor(TFrmMonitor *mon);
KZ_API void UpdateFrame(TFrmMonitor *mon, int change);
/* Outstanding count and limit (0 for a wrong handle). */
KZ_API int GetFrmMonitorCount(TFrmMonitor *mon);
KZ_API int GetFrmMonitorLimit(TFrmMonitor *mon);

/* 1 when the monitor thread exists. */
KZ_API int FSMonitor_StartTrd(void);
KZ_API void FSMonitor_StopTrd(void);
/* Asks for one debug information dump (nothing when not running). */
KZ_API void FSMonitor_DumpVenc(void);
/* Queues a recording for moving to the card's root (nothing when not
 * running; a path of FS_MON_PATH_LEN bytes or more is refused). */
KZ_API void FSMonitor_BackFile(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* KZ_FRMMON_H */
