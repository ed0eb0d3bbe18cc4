/*
 * Sink lists (module tag "MediaSink") and media-frame queues (module tag
 * "MediaQueue").
 *
 * A sink list is a producer's locked list of consumers (callback, context);
 * MFNotify hands one frame to each, in order, under the list's lock, and
 * returns how many kept it. Reference counts are not touched by the list:
 * a keeping consumer adds its own reference inside the callback, and the
 * producer drops its own after notifying.
 *
 * A media-frame queue is a locked FIFO of frames that owns one reference of
 * every frame in it.
 */
#ifndef KZ_MFSINK_H
#define KZ_MFSINK_H

#include "kz_mframe.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MFSinkList MFSinkList;
typedef struct MFQueue MFQueue;

/* `name` is kept by reference (used in log lines). NULL when out of memory. */
KZ_API MFSinkList *CreateMFSink(const char *name);
KZ_API void DestroyMFSink(MFSinkList *sink);
/* AddMFSinkEx(sink, cb, ctx, 0). */
KZ_API int AddMFSink(MFSinkList *sink, MFSinkCallback cb, void *ctx);
/* 1 when the pair is present already (kept once) or was inserted (at the
 * front when `front` is non-zero); 0 for a missing list or a failure. */
KZ_API int AddMFSinkEx(MFSinkList *sink, MFSinkCallback cb, void *ctx, int front);
/* Removes the first item (ctx, cb), or with a NULL context the first item
 * with that callback. 1 when an item was removed, else 0. Waits for a
 * running notification. */
KZ_API int DelMFSink(MFSinkList *sink, MFSinkCallback cb, void *ctx);
/* Number of callbacks that returned non-zero (0 for a missing list). */
KZ_API int MFNotify(MFSinkList *sink, MediaFrame *mf);
/* Number of items (0 for a missing list). */
KZ_API int GetMFSinkCount(MFSinkList *sink);

KZ_API MFQueue *NewMFQueue(void);
/* Appends; the caller's reference passes to the queue. 1, or 0 for a
 * missing queue or frame. */
KZ_API int PushMF(MFQueue *queue, MediaFrame *mf);
/* The oldest frame, still queued, no reference added; NULL when empty. */
KZ_API MediaFrame *GetTopMF(MFQueue *queue);
/* Removes the oldest frame and drops the queue's reference. */
KZ_API void FreeTopMF(MFQueue *queue);
KZ_API int GetMFSize(MFQueue *queue);
/* Drops every frame's reference and empties the queue. */
KZ_API void ClearMFQueue(MFQueue *queue);
/* Clears and frees the queue. */
KZ_API void DelMFQueue(MFQueue *queue);

#ifdef __cplusplus
}
#endif

#endif /* KZ_MFSINK_H */
