// Sink lists (producer -> consumers) and media-frame queues.

#include "kz_mfsink.h"

#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "kz_common.h"

// Passes media frames from a producer to its registered consumers, and keeps frames in arrival
// order for later use. MFNotify walks an MFSinkList under its lock and runs the callbacks in list
// order on the caller's thread, so a slow callback holds up both the producer and other threads
// using that list. An MFQueue is a separate first-in, first-out store: PushMF takes over the
// caller's reference, and FreeTopMF or ClearMFQueue gives it back through MFFree.
#define TAG_SINK "MediaSink"
#define TAG_QUEUE "MediaQueue"

namespace {
// The pair of cb and ctx identifies a sink, so one callback may be registered several times with
// different contexts.
struct SinkItem {
    void *ctx;
    MFSinkCallback cb;
};
} // namespace

struct MFSinkList {
    // Recursive so that a callback may notify another frame through the
    // same list; adding or removing from inside a callback is refused.
    std::recursive_mutex mu;
    std::vector<SinkItem> items;
    // The pointer is stored, not the text, so the string must outlive the list.
    const char *name;
    int notifying = 0; // walks running (only ever seen by the lock's owner)
};

// Each entry stands for one reference owned by the queue; pushing does not raise the count.
struct MFQueue {
    std::mutex mu;
    std::deque<MediaFrame *> frames;
};

static const char *sinkName(const MFSinkList *s)
{
    return s->name ? s->name : "(NULL)";
}

extern "C" {

KZ_API MFSinkList *CreateMFSink(const char *name)
{
    MFSinkList *s = new (std::nothrow) MFSinkList();
    if (!s) {
        KZ_LOGE(TAG_SINK, "Allocate memory fail.");
        return nullptr;
    }
    s->name = name;
    return s;
}

KZ_API void DestroyMFSink(MFSinkList *sink)
{
    if (!sink)
        return;
    {
        // Wait for a running notification.
        std::lock_guard<std::recursive_mutex> g(sink->mu);
        sink->items.clear();
    }
    // Deleted after the guard's scope has closed, because a mutex must not be destroyed while it
    // is locked.
    delete sink;
}

KZ_API int AddMFSink(MFSinkList *sink, MFSinkCallback cb, void *ctx)
{
    return AddMFSinkEx(sink, cb, ctx, 0);
}

KZ_API int AddMFSinkEx(MFSinkList *sink, MFSinkCallback cb, void *ctx, int front)
{
    if (!sink) {
        KZ_LOGE(TAG_SINK, "Add media frame sink, object is NULL.");
        return 0;
    }
    if (!cb) {
        KZ_LOGE(TAG_SINK, "Add media sink: %s, callback is NULL.", sinkName(sink));
        return 0;
    }
    std::lock_guard<std::recursive_mutex> g(sink->mu);
    // Another thread would still be blocked on the lock, so a non-zero value means the call comes
    // from a callback. Changing the vector then could invalidate the item and index that MFNotify
    // is using.
    if (sink->notifying) {
        KZ_LOGE(TAG_SINK, "Add media sink: %s, refused inside its notification.", sinkName(sink));
        return 0;
    }
    for (const SinkItem &it : sink->items) {
        // A repeat reports success but leaves the existing entry where it is, even if front is
        // set.
        if (it.cb == cb && it.ctx == ctx) {
            KZ_LOGW(TAG_SINK, "Repeat add same sink: %s.", sinkName(sink));
            return 1;
        }
    }
    SinkItem item{ctx, cb};
    // With A and B in the list, adding C in front gives C, A, B, which is also the call order.
    if (front)
        sink->items.insert(sink->items.begin(), item);
    else
        sink->items.push_back(item);
    KZ_LOGD(TAG_SINK, "Add media sink: %s.", sinkName(sink));
    return 1;
}

KZ_API int DelMFSink(MFSinkList *sink, MFSinkCallback cb, void *ctx)
{
    if (!sink) {
        KZ_LOGE(TAG_SINK, "Find media frame sink, object is NULL.");
        return 0;
    }
    std::lock_guard<std::recursive_mutex> g(sink->mu);
    if (sink->notifying) {
        KZ_LOGE(TAG_SINK, "Delete media sink: %s, refused inside its notification.", sinkName(sink));
        return 0;
    }
    for (auto it = sink->items.begin(); it != sink->items.end(); ++it) {
        // A null ctx matches whatever context is stored, but one entry goes at most: with (f, a)
        // and (f, b) listed, deleting f with null removes (f, a).
        if (it->cb == cb && (!ctx || it->ctx == ctx)) {
            sink->items.erase(it);
            return 1;
        }
    }
    return 0;
}

KZ_API int MFNotify(MFSinkList *sink, MediaFrame *mf)
{
    if (!sink) {
        KZ_LOGE(TAG_SINK, "Media frame notify, handle is NULL.");
        return 0;
    }
    int kept = 0;
    // Held for the whole walk, so a DelMFSink on another thread returns only after the running
    // callbacks are done.
    std::lock_guard<std::recursive_mutex> g(sink->mu);
    // A counter rather than a flag: a nested notification goes from 1 to 2 and back to 1, and
    // changes stay refused until the outer walk ends.
    sink->notifying++;
    for (size_t i = 0; i < sink->items.size(); i++) {
        const SinkItem &it = sink->items[i];
        if (!it.cb) {
            KZ_LOGE(TAG_SINK, "Callback data, sink is NULL.");
            continue;
        }
        // Counts callbacks that return non-zero: results 1, 0, 1 give 2. No reference is added or
        // dropped here.
        if (it.cb(mf, it.ctx))
            kept++;
    }
    sink->notifying--;
    return kept;
}

KZ_API int GetMFSinkCount(MFSinkList *sink)
{
    if (!sink)
        return 0;
    std::lock_guard<std::recursive_mutex> g(sink->mu);
    return (int)sink->items.size();
}

KZ_API MFQueue *NewMFQueue(void)
{
    MFQueue *q = new (std::nothrow) MFQueue();
    if (!q)
        KZ_LOGE(TAG_QUEUE, "Allocate memory fail.");
    return q;
}

KZ_API int PushMF(MFQueue *queue, MediaFrame *mf)
{
    if (!queue) {
        KZ_LOGE(TAG_QUEUE, "Trying to push a frame to NULL object.");
        return 0;
    }
    // Null frames are kept out so that a null from GetTopMF on a valid queue means it is empty.
    if (!mf)
        return 0;
    std::lock_guard<std::mutex> g(queue->mu);
    queue->frames.push_back(mf);
    return 1;
}

KZ_API MediaFrame *GetTopMF(MFQueue *queue)
{
    if (!queue) {
        KZ_LOGE(TAG_QUEUE, "Trying to get frame from a NULL object.");
        return nullptr;
    }
    std::lock_guard<std::mutex> g(queue->mu);
    // Only a look at the front: the queue keeps its reference, and the pointer is covered by it
    // until FreeTopMF or ClearMFQueue removes the entry.
    return queue->frames.empty() ? nullptr : queue->frames.front();
}

KZ_API void FreeTopMF(MFQueue *queue)
{
    if (!queue)
        return;
    MediaFrame *mf = nullptr;
    {
        std::lock_guard<std::mutex> g(queue->mu);
        if (queue->frames.empty())
            return;
        mf = queue->frames.front();
        queue->frames.pop_front();
    }
    // Done after unlocking, because MFFree may run a release callback, and one that used this
    // queue would deadlock on its mutex.
    MFFree(mf);
}

KZ_API int GetMFSize(MFQueue *queue)
{
    if (!queue)
        return 0;
    std::lock_guard<std::mutex> g(queue->mu);
    return (int)queue->frames.size();
}

KZ_API void ClearMFQueue(MFQueue *queue)
{
    if (!queue)
        return;
    std::deque<MediaFrame *> frames;
    {
        std::lock_guard<std::mutex> g(queue->mu);
        // The swap empties the queue in one step, so the frames are freed without the lock and a
        // frame pushed meanwhile stays queued.
        frames.swap(queue->frames);
    }
    for (MediaFrame *mf : frames)
        MFFree(mf);
}

KZ_API void DelMFQueue(MFQueue *queue)
{
    if (!queue)
        return;
    ClearMFQueue(queue);
    {
        // Taking and dropping the lock lets a call that already holds it finish before the queue
        // is deleted.
        std::lock_guard<std::mutex> g(queue->mu);
    }
    delete queue;
}

} // extern "C"
