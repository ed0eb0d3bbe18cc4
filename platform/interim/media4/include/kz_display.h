/*
 * The display (video output) object TVOObjt: shows camera, rear-preview and
 * playback pictures on the panel. Picture sources register SendMF2Display
 * as a sink with the object as its context.
 *
 * Filters select the stream the screen shows: -1 the front camera, 4
 * playback, 5 the rear preview.
 */
#ifndef KZ_DISPLAY_H
#define KZ_DISPLAY_H

#include <stdint.h>

#include "kz_mframe.h"
#include "kz_objt.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_OBJT_DECLARE(TVOObjt)

/* The object with the video output started, or NULL. */
KZ_API TVOObjt *InitDisplay(void);
/* Stops the output and frees the object. */
KZ_API void DeinitDisplay(TVOObjt *obj);
/* Sink callback (context: the object): shows the frame, never keeps it (0). */
KZ_API int SendMF2Display(MediaFrame *mf, void *obj);
/* Shows up to `count` black frames. */
KZ_API void DisplayShowOn(TVOObjt *obj, int count);
/* Pushes a filter as the current one ("Set same display filter: %d." when
 * it already is). */
KZ_API void SetDispFilter(TVOObjt *obj, int filter);
KZ_API void PopDispFilter(TVOObjt *obj, int filter);
KZ_API void DelDispFilter(TVOObjt *obj, int filter);

#ifdef __cplusplus
}
#endif

#endif /* KZ_DISPLAY_H */
