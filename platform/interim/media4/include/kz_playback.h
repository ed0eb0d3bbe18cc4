/*
 * The playback object TKZPlayback: plays recordings, photos and prompt
 * sounds on the bus's requests and shows the decoded pictures on the
 * display it was created with.
 */
#ifndef KZ_PLAYBACK_H
#define KZ_PLAYBACK_H

#include "kz_display.h"
#include "kz_objt.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_OBJT_DECLARE(TKZPlayback)

/* The object, or NULL when the player cannot be created. */
KZ_API TKZPlayback *InitPlayback(TVOObjt *display);
/* Removes the bus handlers, destroys the players and frees the object. */
KZ_API void DeinitPlayback(TKZPlayback *obj);

#ifdef __cplusplus
}
#endif

#endif /* KZ_PLAYBACK_H */
