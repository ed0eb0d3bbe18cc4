/*
 * The rear preview (log tag "RearPrev"): the typed object TRearPrev takes
 * the rear camera's converted frames, scales each one to 960 x 540 with a
 * one-shot crop-resize into a block of its own pool (4 blocks of 777,600
 * bytes) and hands it at once to the display as a media frame of kind 5,
 * the display filter the preview pushes while it runs. A frame that arrives
 * while the preview is stopped is ignored.
 *
 * The object also has a display thread "RearPreTrd" with a frame queue;
 * nothing queues frames (the sink shows them directly), so the thread only
 * wakes when the object goes.
 */
#ifndef KZ_REARPREV_H
#define KZ_REARPREV_H

#include <stdint.h>

#include "kz_display.h"
#include "kz_mframe.h"
#include "kz_objt.h"
#include "kz_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_OBJT_DECLARE(TRearPrev)

#define REARPREV_WIDTH 960
#define REARPREV_HEIGHT 540
#define REARPREV_BLOCKS 4
#define REARPREV_BLOCK_SIZE (REARPREV_WIDTH * REARPREV_HEIGHT * 3 / 2)

/* The object with its pool (a pool that cannot be made is logged; the
 * object is still returned) and its thread, or NULL. */
KZ_API TRearPrev *CreateRearPrev(void);
KZ_API void DestroyRearPrev(TRearPrev *obj);
/* Shows the preview on `display` as filter 5; 1, or 0 for a null display
 * or a pool that cannot be made. */
KZ_API int StartRearPrev(TRearPrev *obj, TVOObjt *display, KZ_POOL rearPool, uint32_t rearBlkSize);
/* Takes filter 5 off the display (every 5 when `del`, the current one
 * otherwise) and forgets the display. */
KZ_API void StopRearPrev(TRearPrev *obj, int del);
/* Sink callback (context: the object): scales and shows the frame while a
 * display is set; keeps nothing (0). */
KZ_API int SendMF2RearPrev(MediaFrame *mf, void *obj);
/* The preview pool, -1 when none. */
KZ_API KZ_POOL GetRearPrevPool(TRearPrev *obj);

#ifdef __cplusplus
}
#endif

#endif /* KZ_REARPREV_H */
