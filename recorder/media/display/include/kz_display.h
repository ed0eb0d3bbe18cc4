/*
 * The display (log tags "Display" and "FbDev"): the typed object TVOObjt
 * shows camera, rear-preview and playback pictures on the 480 x 960 panel
 * through the SoC's video output, and prepares the framebuffer of the
 * graphic layer on which the on-screen interface draws.
 *
 * Picture sources register SendMF2Display as a sink with the object as its
 * context. Every offered frame goes to the ADAS binding first. The first 30
 * frames offered after creation (less those DisplayShowOn used) are
 * replaced by black frames; after that a frame is shown when the current
 * display filter is -1 or the frame's kind. Landscape pictures are scaled
 * to 960 x 540 and turned a quarter (rear-camera pictures, user data 5, the
 * other way and mirrored); portrait ones 960 or 540 wide go as they are.
 * The first picture shown in the process switches the screen on, unless the
 * board woke up for a parking event (boot reason 1).
 *
 * Display filters: the kind the screen shows, -1 every kind (the front
 * camera), 4 playback, 5 the rear preview; kept on a stack of five entries
 * that starts as [-1].
 *
 * The functions log a null or wrong object ("Object %p is not type: %s.")
 * and do nothing then.
 */
#ifndef KZ_DISPLAY_H
#define KZ_DISPLAY_H

#include <stdint.h>

#include "kz_commvo.h"
#include "kz_mframe.h"
#include "kz_objt.h"
#include "kz_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_OBJT_DECLARE(TVOObjt)

#define DISP_FILTER_ALL (-1)
#define DISP_FILTER_PLAYBACK MF_TYPE_VDEC
#define DISP_FILTER_REARPREV MF_TYPE_REARPREV
#define DISP_FILTER_DEPTH 5
#define DISP_BLACK_FRAMES 30
/* User data of a rear-camera picture (turned the other way). */
#define DISP_REAR_PICTURE 5
/* Third crop offset of a scaled or turned camera picture. */
#define DISP_CROP_OFFSET 164

/* The object with the video output started, or NULL (after a failed start
 * of the video output, a reboot request). */
KZ_API TVOObjt *InitDisplay(void);
/* Stops the video output, releases pools and the framebuffer state, frees
 * the object. */
KZ_API void DeinitDisplay(TVOObjt *obj);
/* Sink callback (context: the object); never keeps the frame (0). */
KZ_API int SendMF2Display(MediaFrame *mf, void *obj);
/* Shows up to `count` of the black frames left, 30 ms apart. */
KZ_API void DisplayShowOn(TVOObjt *obj, int count);
/* Pushes `filter` and makes it current ("Set same display filter: %d." and
 * nothing else when it already is). */
KZ_API void SetDispFilter(TVOObjt *obj, int filter);
/* Pops `filter` when it is the current one; the entry below becomes current. */
KZ_API void PopDispFilter(TVOObjt *obj, int filter);
/* Removes every entry equal to `filter`; the new top becomes current. */
KZ_API void DelDispFilter(TVOObjt *obj, int filter);
/* The current filter (-1 also for a wrong object). */
KZ_API int GetDispFilter(TVOObjt *obj);
/* Blackens every block of a pool of pictures of `size` luma bytes. */
KZ_API void ClearVOPool(KZ_POOL pool, uint64_t size);
/* Returns once the object's running flag is 0. */
KZ_API void DisplayRun(TVOObjt *obj);

/* The framebuffer "/dev/fb0": 32 bits per pixel, width x height virtual,
 * mapped and cleared. 1 on success. */
KZ_API int InitFb(uint32_t width, uint32_t height);
KZ_API void DeInitFb(void);
/* InitFb then DeInitFb: only the geometry and a cleared screen stay. */
KZ_API int InitDevFb(uint32_t width, uint32_t height);

/* The one video-output configuration of the recorder (its defaults bind the
 * graphic layer 0); InitDisplay fills it. */
KZ_API VOConfig *GetVOConfig(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_DISPLAY_H */
