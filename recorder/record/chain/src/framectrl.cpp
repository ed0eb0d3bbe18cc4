// Frame-rate control: two save lists, two send threads, five sink lists.
#include "kz_framectrl.h"

#include <cstring>

#include "kz_common.h"
#include "kz_mfsink.h"

// Turns a 25 fps picture stream into 27.5 fps by sending every tenth picture twice and restamping
// them all evenly. SendMF2SaveList takes a reference to each picture and queues it on the main or
// sub list; one thread per list pops the pictures, renumbers them, notifies sink list 0 or 1 and
// drops the reference. Each list has its own lock, shared by the producer and its thread. Call
// CreateFrameCtrl, then StartFrameCtrl, and StopFrameCtrl before DestroyFrameCtrl.
#define TAG "Framectrl"
#define SRC "framectrl"

#include "framectrl_internal.h"

namespace {

// Writes number and stamp to both the media frame and the video record inside it, so sinks get the
// same values whichever they read.
void retime(MediaFrame *mf, uint64_t seq, uint64_t pts)
{
    mf->nReserved = 1;
    mf->u64SeqNum = seq;
    mf->u64PTS = pts;
    KZ_VIDEO_FRAME_T *f = MF_DESC(mf, KZ_VIDEO_FRAME_T);
    f->u64SeqNum = seq;
    f->u64PTS = pts;
}

// Null on an empty list. The reference taken by SendMF2SaveList passes to the caller, who has to
// call MFFree. The lock covers the pop alone, so slow sinks do not hold up the producer.
MediaFrame *takeFrame(TFrameCtrl *o, int s)
{
    MediaFrame *mf = nullptr;
    Lock(o->hLock[s]);
    if (!LLPopHead(o->hSaveList[s], &mf))
        mf = nullptr;
    UnLock(o->hLock[s]);
    return mf;
}

// Waits `ms` from now in 5 ms steps; false when the thread is asked to stop.
bool waitRepeat(HANDLE self, uint32_t ms)
{
    const uint64_t end = GetClockTime() + ms;
    while (GetClockTime() < end) {
        if (IsTerminate(self))
            return false;
        msSleep(5);
    }
    return !IsTerminate(self);
}

void *SendChnYuvThread(void *arg)
{
    FrameCtrlArg *a = static_cast<FrameCtrlArg *>(arg);
    TFrameCtrl *o = a ? a->pObj : nullptr;
    if (!o) {
        KZ_LOGE(TAG, "FrameCtrl object is NULL.");
        return nullptr;
    }
    HANDLE self = GetCurThread();
    // Index 0 is the main stream and 1 the sub-stream, the same split that SendMF2SaveList makes.
    const int s = a->bMain == 1 ? 0 : 1;
    if (s == 0)
        KZ_LOGI(TAG, "Main SendYUV thread %p start +++", self);
    else
        KZ_LOGI(TAG, "Sub SendYUV thread %p start +++", self);
    bool haveBase = false;
    uint64_t baseSeq = 0, basePts = 0, n = 0, in = 0;
    while (!IsTerminate(self)) {
        MediaFrame *mf = takeFrame(o, s);
        if (!mf) {
            msSleep(10);
            continue;
        }
        // No repeat pattern is set, so pictures go out with their own numbers and stamps. This
        // branch also keeps the modulo below from dividing by zero.
        if (o->u8RepeatPeriod == 0) {
            MFNotify(o->hSinks[s], mf);
            MFFree(mf);
            msSleep(30);
            continue;
        }
        // The first picture fixes the start of the new numbering. Later pictures are placed by
        // count alone, so their original stamps no longer matter.
        if (!haveBase) {
            baseSeq = mf->u64SeqNum;
            basePts = mf->u64PTS;
            haveBase = true;
        }
        // `n` counts pictures sent and `in` pictures taken from the list. After ten inputs both
        // are 10, the repeat makes n 11, and the next input goes out as number baseSeq + 11.
        ++n;
        ++in;
        retime(mf, baseSeq + n - 1, basePts + (n - 1) * o->u64FrameIntv);
        MFNotify(o->hSinks[s], mf);
        // The tenth picture is sent again under the next number and stamp. Ten inputs last 10 * 40
        // = 400 ms at 25 fps, and eleven outputs span 11 * 36363 = 399993 us, so the new stamps
        // keep pace with the source.
        if (in % o->u8RepeatPeriod == 0) {
            if (!waitRepeat(self, o->uRepeatWait)) {
                MFFree(mf);
                break;
            }
            ++n;
            retime(mf, baseSeq + n - 1, basePts + (n - 1) * o->u64FrameIntv);
            MFNotify(o->hSinks[s], mf);
        }
        // Paces the output. Ten inputs cost ten of these sleeps plus one 30 ms repeat wait, about
        // 330 ms against the 400 ms in which they arrive, so a backlog can shrink.
        msSleep(30);
        // Freed after the repeat, which sends the same buffer again.
        MFFree(mf);
    }
    KZ_LOGI(TAG, "SendYUV thread %p exit ---", self);
    return nullptr;
}

} // namespace

extern "C" {

int InitFrameInfo(TFrameCtrl *o, uint8_t fps)
{
    if (!o) {
        KZ_LOGE(TAG, "framectrl object is null");
        return 0;
    }
    KZ_LOGI(TAG, "original fps:%d", int(fps));
    o->u8SrcFps = fps;
    // For other rates the repeat fields are left untouched. CreateFrameCtrl ignores the 0, and a
    // repeat period still at 0 makes the threads pass pictures through unchanged.
    if (fps != 25) {
        KZ_LOGW(TAG, "UnSupport source frame rate:%d", int(fps));
        return 0;
    }
    o->u8RepeatPeriod = 10;
    o->uRepeatWait = 30;
    // Microseconds per picture at 27.5 fps: 1000000 / 27.5 = 36363.6, cut to a whole number.
    o->u64FrameIntv = 36363;
    KZ_LOGI(TAG, "change frame-rate from source:%dfps -> target:27.5fps", int(fps));
    return 1;
}

int CreateFrameSaveList(TFrameCtrl *o)
{
    if (!o)
        return 0;
    // The lists hold frame pointers, not pictures. A list that already exists is kept, so a second
    // call creates just what is missing.
    for (HLIST &l : o->hSaveList)
        if (!l)
            l = LLCreate(int(sizeof(MediaFrame *)), 0);
    return o->hSaveList[0] && o->hSaveList[1] ? 1 : 0;
}

void DelFrameSaveList(TFrameCtrl *o)
{
    if (!o)
        return;
    for (int s = 0; s < 2; ++s) {
        HLIST l = o->hSaveList[s];
        if (!l)
            continue;
        if (!LLIsEmpty(l)) {
            if (s == 0)
                KZ_LOGI(TAG, "left %lu frames in chn0 frame save list", (unsigned long)LLGetSize(l));
            else
                KZ_LOGI(TAG, "left %lu frames in chn1 frame save list", (unsigned long)LLGetSize(l));
        }
        unsigned long count = 0;
        MediaFrame *mf = nullptr;
        // Each queued pointer still owns the reference taken in SendMF2SaveList, so it has to be
        // freed before the list goes.
        while (LLPopHead(l, &mf)) {
            ++count;
            if (s == 0)
                KZ_LOGI(TAG, "free %lu rd frame in chn0 frame save list", count);
            else
                KZ_LOGI(TAG, "free %lu rd frame in chn1 frame save list", count);
            MFFree(mf);
        }
        LLDestroy(l);
        o->hSaveList[s] = nullptr;
    }
}

TFrameCtrl *CreateFrameCtrl(uint8_t fps)
{
    TFrameCtrl *o = static_cast<TFrameCtrl *>(MallocNew(SRC, "CreateFrameCtrl", sizeof(TFrameCtrl)));
    if (!o) {
        KZ_LOGE(TAG, "malloc memory for framectrl fail");
        return nullptr;
    }
    for (int i = 0; i < FRAMECTRL_SINKS; ++i) {
        o->hSinks[i] = CreateMFSink("FCSink");
        if (!o->hSinks[i]) {
            KZ_LOGE(TAG, "Create notify sink object %d fail", i);
            // DestroyFrameCtrl tests each handle, so a half-built object can be passed to it as
            // long as the memory from MallocNew starts out zeroed.
            DestroyFrameCtrl(o);
            return nullptr;
        }
    }
    if (!CreateFrameSaveList(o)) {
        KZ_LOGE(TAG, "create frame save list fail");
        DestroyFrameCtrl(o);
        return nullptr;
    }
    KZ_LOGI(TAG, "create frame save list");
    o->tArg[0] = {o, 1};
    o->tArg[1] = {o, 0};
    InitFrameInfo(o, fps);
    return o;
}

int StartFrameCtrl(TFrameCtrl *o)
{
    if (!o) {
        KZ_LOGE(TAG, "Trying to start a NULL framectrl");
        return 0;
    }
    // Handles that exist are kept. The threads take hLock in takeFrame, so they are resumed
    // further down, once both locks are known to exist.
    for (int s = 0; s < 2; ++s)
        if (!o->hTrd[s])
            o->hTrd[s] = CreateThread(SendChnYuvThread, 1, &o->tArg[s]);
    for (int s = 0; s < 2; ++s)
        if (!o->hLock[s])
            o->hLock[s] = CreateLock();
    if (o->hTrd[0] && o->hTrd[1] && o->hLock[0] && o->hLock[1]) {
        SetThreadName(o->hTrd[0], "KZDC-Chn0YUV");
        SetThreadName(o->hTrd[1], "KZDC-Chn1YUV");
        ResumeThread(o->hTrd[0]);
        ResumeThread(o->hTrd[1]);
        return 1;
    }
    KZ_LOGE(TAG, "Start framectrl module fail");
    // Undoes whatever part of the start did succeed.
    StopFrameCtrl(o);
    return 0;
}

void StopFrameCtrl(TFrameCtrl *o)
{
    if (!o) {
        KZ_LOGE(TAG, "Trying to stop a NULL framectrl");
        return;
    }
    KZ_LOGI(TAG, "Before stop chn0 send frame thread");
    // Both threads end before the locks are destroyed, as takeFrame uses them. Pictures still
    // queued stay in the lists until the next start or DestroyFrameCtrl.
    if (o->hTrd[0])
        DestroyThread(o->hTrd[0]);
    o->hTrd[0] = nullptr;
    KZ_LOGI(TAG, "After stop chn0 send frame thread");
    KZ_LOGI(TAG, "Before stop chn1 send frame thread");
    if (o->hTrd[1])
        DestroyThread(o->hTrd[1]);
    o->hTrd[1] = nullptr;
    KZ_LOGI(TAG, "After stop chn1 send frame thread");
    for (HANDLE &l : o->hLock) {
        if (l)
            DestroyLock(l);
        l = nullptr;
    }
}

void DestroyFrameCtrl(TFrameCtrl *o)
{
    if (!o)
        return;
    // Neither the threads nor the locks are handled here, so StopFrameCtrl has to come first if
    // the object was started.
    DelFrameSaveList(o);
    for (MFSinkList *&s : o->hSinks) {
        if (s)
            DestroyMFSink(s);
        s = nullptr;
    }
    std::memset(o, 0, sizeof *o);
    FreeNew(o);
}

int SendMF2SaveList(MediaFrame *mf, void *obj)
{
    TFrameCtrl *o = static_cast<TFrameCtrl *>(obj);
    if (!o || !mf)
        return 0;
    // The sub-stream's pictures come from a channel of their own (a group
    // with two channels) or from a group of their own (its channel 0, with
    // the group's stream index 1): either way they go to the sub-stream.
    const int s = (mf->nChn != 0 || mf->nStream != 0) ? 1 : 0;
    // The locks exist between start and stop, so pictures offered outside that time are refused
    // and no reference is taken.
    if (!o->hLock[s] || !o->hSaveList[s])
        return 0;
    // Taken before the push: once the lock is released, the send thread may pop the picture and
    // free it at once. A failed push gives the reference back.
    MFAddRef(mf, 1);
    Lock(o->hLock[s]);
    const int ok = LLPushBack(o->hSaveList[s], mf);
    UnLock(o->hLock[s]);
    if (!ok) {
        MFFree(mf);
        return 0;
    }
    return 1;
}

int AddFrameCtrlSink(TFrameCtrl *o, int type, MFSinkCallback cb, void *ctx)
{
    if (!o) {
        KZ_LOGE(TAG, "Add frame control sink, FrameCrtl object is NULL.");
        return 0;
    }
    // Type -1 registers the callback on every list; the result is non-zero if at least one list
    // reported success.
    if (type == -1) {
        int r = 0;
        for (MFSinkList *s : o->hSinks)
            r |= AddMFSink(s, cb, ctx);
        return r;
    }
    if (type < 0 || type >= FRAMECTRL_SINKS || !o->hSinks[type]) {
        KZ_LOGE(TAG, "Add frame control sink, type out of range: %d/%d.", type, FRAMECTRL_SINKS);
        return 0;
    }
    return AddMFSink(o->hSinks[type], cb, ctx);
}

int DelFrameCtrlSink(TFrameCtrl *o, MFSinkCallback cb, void *ctx)
{
    if (!o) {
        KZ_LOGE(TAG, "Delete media data sink, framectrl object is NULL.");
        return 0;
    }
    // The caller does not say which list the callback is on, so all are tried. The single results
    // are dropped and 1 is returned even if nothing was found.
    for (MFSinkList *s : o->hSinks)
        DelMFSink(s, cb, ctx);
    return 1;
}

} // extern "C"
