/*
 * On-screen text (log tag "OSD"): the font slots loaded once by InitOSD and
 * freed by UnInitOSD, and one OSD object per image-processing group that
 * draws the logo, the date and time and the position into the group's
 * output through overlay regions attached to one of its filters.
 *
 * The group code creates, starts, stops and destroys an object while the
 * group's fetch thread is stopped; the fetch thread calls UpdateOSDHW for
 * every processed frame before handing the frame on.
 */
#ifndef KZ_OSD_H
#define KZ_OSD_H

#include <stdint.h>

#include "kz_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OSDObject OSDObject;

/* 1 when the loader thread started, else the result of loading on the
 * caller's thread. */
KZ_API int InitOSD(int instance);
KZ_API void UnInitOSD(void);

/* The object, or NULL; `size` is replaced by the size index of the output
 * size. */
KZ_API OSDObject *CreateOSD(int32_t grp, int32_t filter, uint32_t width, uint32_t height, int32_t rotated,
                            int32_t size);
/* 1 when the three regions exist. */
KZ_API int StartOSD(OSDObject *osd);
KZ_API void StopOSD(OSDObject *osd);
KZ_API void DestroyOSD(OSDObject *osd);
KZ_API void UpdateOSDHW(OSDObject *osd);

#ifdef __cplusplus
}
#endif

#endif /* KZ_OSD_H */
