// Photo capture: the capture object, its thread and the photo steps; the
// encoded-audio dump.

#include "kz_capture.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "capture_hooks.h"
#include "kz_common.h"
#include "kz_exif.h"
#include "kz_mediautil.h"
#include "kz_mfsink.h"
#include "kz_space_check.h"
#include "kz_thumb.h"
#include "kz_videomgr.h"
#include "media_thread.h"

// Turns photo requests into JPEG files on one worker thread. AddCaptureTask queues a request per
// stream, and SendMF2Capture keeps a frame only while that stream has more requests than waiting
// frames, then wakes the thread. Each pass pairs the oldest request of a stream with its oldest
// frame, enters the photo in the file index, encodes and writes it, and then either records its
// size or removes the entry. Stream locks guard the request lists, while the index has its own
// lock, taken only around index calls. The audio dump at the end shares none of this state.
struct TCapObjt {
    HANDLE hLock[CAP_STREAM_MAX];        // guards the stream's task list
    HLIST hTasks[CAP_STREAM_MAX];        // CapTask records, oldest first
    MFQueue *pFrames[CAP_STREAM_MAX];    // frames waiting to be photographed
    // Atomic because the worker reads it without the stream's lock while it waits for a frame, so
    // that DisableCapture can cut that wait short.
    std::atomic<int32_t> bEnable[CAP_STREAM_MAX];
    HANDLE hThread;
    HANDLE hWake;                        // set by SendMF2Capture and DestroyCapture
};

KZ_OBJT_DEFINE(TCapObjt)

namespace {

constexpr const char *kTag = "Capture";
constexpr int kFrameTries = 10;       // frame wait: 10 tries ...
constexpr uint32_t kFrameWaitMs = 10; // ... 10 ms apart
// Passed through AF_SaveJpeg into the horizontal and vertical resolution tags, where it is stored
// as the rational 1/1.
constexpr uint32_t kPhotoResolution = 1;
constexpr size_t kBaseNameLen = 64;

std::atomic<CapNameFn> g_nameFn{nullptr};

bool streamOk(int s) { return s >= 0 && s < CAP_STREAM_MAX; }

int newFileName(char *base, int32_t *idx)
{
    // Loaded once, so the null test and the call see the same pointer even if CaptureSetNameFn
    // runs in between.
    CapNameFn fn = g_nameFn.load();
    return (fn ? fn : MVF_NewFileName)(MVF_DB_TYPE_PHOTO, base, kz_clock_wall_s(), idx);
}

// The count is a snapshot: the list may change as soon as the lock is released.
int taskCount(TCapObjt *o, int s)
{
    Lock(o->hLock[s]);
    int n = LLGetSize(o->hTasks[s]);
    UnLock(o->hLock[s]);
    return n;
}

// The object and stream of EnableCapture / DisableCapture.
bool switchable(TCapObjt *o, int stream)
{
    if (!IsObjtTCapObjt(o)) {
        KZ_OBJT_LOG_WRONG(kTag, o, TCapObjt);
        return false;
    }
    if (!streamOk(stream)) {
        KZ_LOGE(kTag, "param is invalid");
        return false;
    }
    return true;
}

// Also serves objects that CreateCapture could only build in part, hence the null check before
// each release. The thread goes first because it uses the lists, locks and queues freed below.
void destroyObject(TCapObjt *o)
{
    if (o->hThread) {
        Terminate(o->hThread);
        // The thread sleeps without a time limit, so the terminate request must be followed by a
        // wake-up. In this order the woken thread already finds the request.
        SetEvent(o->hWake);
        DestroyThread(o->hThread);
        o->hThread = nullptr;
        KZ_LOGI(kTag, "Stop capture thread success.");
    }
    for (int s = 0; s < CAP_STREAM_MAX; ++s) {
        if (o->hTasks[s]) {
            if (o->hLock[s])
                Lock(o->hLock[s]);
            LLDestroy(o->hTasks[s]);
            o->hTasks[s] = nullptr;
            if (o->hLock[s])
                UnLock(o->hLock[s]);
        }
        if (o->hLock[s]) {
            DestroyLock(o->hLock[s]);
            o->hLock[s] = nullptr;
        }
        if (o->pFrames[s]) {
            DelMFQueue(o->pFrames[s]);
            o->pFrames[s] = nullptr;
        }
    }
    if (o->hWake)
        DestroyEvent(o->hWake);
    o->hWake = nullptr;
    DelTCapObjt(o);
    KZ_LOGI(kTag, "Destroy capture object success.");
}

// The head task of one stream, photographed with the head frame. The task
// leaves the list whatever happens.
void captureStream(TCapObjt *o, int s, CapTask &task, const char *base, int32_t nameIdx)
{
    MFQueue *q = o->pFrames[s];
    MediaFrame *mf = GetTopMF(q);
    // The first look does not wait. After that the loop sleeps up to ten times for 10 ms, about
    // 100 ms in all, and gives up early when the stream is disabled.
    for (int i = 0; !mf && i < kFrameTries && o->bEnable[s].load(); ++i) {
        msSleep(kFrameWaitMs);
        mf = GetTopMF(q);
    }
    if (!mf) {
        KZ_LOGE(kTag, "timeout happen, no frame:%d to capture, enable:%d", s, int(o->bEnable[s].load()));
    } else {
        KZ_LOGI(kTag, "stream %d has frame to cap", s);
        // Stream 3 is filed under index side 1, all other streams under side 0.
        const int cam = mf->nStream == 3 ? 1 : 0;
        uint32_t rowId = UINT32_MAX;
        int added = 0;
        char path[MVF_PATH_LEN] = "";
        // Naming the file and adding its row happen under one hold of the index lock. It is
        // released before the encoding, so slow picture work does not block other users of the
        // index.
        MVF_Lock();
        if (MVF_GetFileName(MVF_DB_TYPE_PHOTO, cam, path, base, nullptr, "jpg") == 0) {
            // The strict comparison leaves room for the terminator that the copy below includes.
            if (strlen(path) < sizeof task.szPath) {
                memcpy(task.szPath, path, strlen(path) + 1);
                added = MVF_AddFile(MVF_DB_TYPE_PHOTO, cam, task.szPath, task.szPath, nameIdx, &rowId);
            } else {
                KZ_LOGE(kTag, "Photo path too long: %s.", path);
            }
        }
        MVF_UnLock();
        if (added) {
            uint32_t size = 0;
            if (SaveCapFrame(o, &task, mf, &size)) {
                // The row was added before the file existed, so its size can only be filled in
                // now, found again through rowId.
                MVF_Lock();
                MVF_UpdateFileSizeByIdx(MVF_DB_TYPE_PHOTO, cam, nameIdx, task.szPath, int64_t(size), rowId);
                MVF_UpdateRealFileSize(MVF_DB_TYPE_PHOTO, cam, nameIdx, task.szPath, int64_t(size), rowId);
                MVF_UnLock();
                CheckRecSpace(MVF_DB_TYPE_PHOTO);
            } else {
                MVF_Lock();
                // Without this the index would keep a row for a photo whose save failed.
                MVF_DeleteFileByDatabaseId(MVF_DB_TYPE_PHOTO, cam, rowId, nullptr);
                MVF_UnLock();
                KZ_LOGE(kTag, "Save photo to file: %s fail.", task.szPath);
            }
        }
        // The frame has stayed at the head of the queue during the save, which kept it alive for
        // SaveCapFrame.
        FreeTopMF(q);
    }
    Lock(o->hLock[s]);
    LLPopHead(o->hTasks[s], nullptr);
    UnLock(o->hLock[s]);
}

// One pass over the streams; true when it ended with a task and its frame
// still waiting (the wake-ups that queued them may have been one).
bool capturePass(TCapObjt *o, HANDLE self)
{
    // -1 means that no name has been made in this pass. The first stream with a task makes one and
    // later streams reuse it, so photos taken together share base name and index.
    int32_t nameIdx = -1;
    char base[kBaseNameLen] = "";
    for (int s = 0; s < CAP_STREAM_MAX; ++s) {
        if (IsTerminate(self)) {
            KZ_LOGI(kTag, "Capture thread terminated, break loop.");
            return false;
        }
        CapTask task;
        bool has = false;
        Lock(o->hLock[s]);
        if (const void *head = LLHead(o->hTasks[s])) {
            // Copied out so that the lock is not held during the save, while DisableCapture may
            // clear the list.
            memcpy(&task, head, sizeof task);
            has = true;
        }
        UnLock(o->hLock[s]);
        if (!has) {
            // Frames without a task are dropped, otherwise a later request could be answered with
            // an old picture.
            ClearMFQueue(o->pFrames[s]);
            continue;
        }
        if (nameIdx == -1) {
            MVF_Lock();
            int r = newFileName(base, &nameIdx);
            MVF_UnLock();
            if (r != 0) {
                KZ_LOGE(kTag, "Create file name fial: %d.", r);
                // The tasks stay queued and the pass reports false, so the thread sleeps until the
                // next wake-up instead of spinning on a failing name maker.
                return false;
            }
        }
        captureStream(o, s, task, base, nameIdx);
    }
    // Say two tasks and two frames of one stream arrive before the thread runs: the event may wake
    // it once, and the pass above handles one pair. This check finds the second pair. A task
    // without a frame does not count, since its frame will bring its own wake-up.
    for (int s = 0; s < CAP_STREAM_MAX; ++s)
        if (taskCount(o, s) > 0 && GetMFSize(o->pFrames[s]) > 0)
            return true;
    return false;
}

void *CapThread(void *arg)
{
    TCapObjt *o = static_cast<TCapObjt *>(arg);
    if (!o) {
        KZ_LOGE(kTag, "In capture thread, object is NULL.");
        return nullptr;
    }
    HANDLE self = GetCurThread();
    while (!IsTerminate(self)) {
        WaitEvent(o->hWake, -1);
        // The thread wakes itself for leftover pairs, and the loop condition is checked again
        // before the next pass.
        if (capturePass(o, self))
            SetEvent(o->hWake);
    }
    KZ_LOGI(kTag, "Capture thread terminated exit.");
    return nullptr;
}

} // namespace

extern "C" {

void CaptureSetNameFn(CapNameFn fn) { g_nameFn.store(fn); }

TCapObjt *CreateCapture(void)
{
    TCapObjt *o = NewTCapObjt();
    if (!o) {
        KZ_LOGE(kTag, "Create capture object fail.");
        return nullptr;
    }
    for (int s = 0; s < CAP_STREAM_MAX; ++s) {
        o->pFrames[s] = NewMFQueue();
        if (!o->pFrames[s]) {
            KZ_LOGE(kTag, "Create queue fail: %d.", s);
            destroyObject(o);
            return nullptr;
        }
        o->hLock[s] = CreateLock();
        if (!o->hLock[s]) {
            KZ_LOGE(kTag, "Create lock fail: %d.", s);
            destroyObject(o);
            return nullptr;
        }
        o->hTasks[s] = LLCreate(sizeof(CapTask), 1);
        if (!o->hTasks[s]) {
            KZ_LOGE(kTag, "Create list fail: %d.", s);
            destroyObject(o);
            return nullptr;
        }
    }
    o->hWake = CreateEvent();
    // Started last because the thread uses the event, locks, lists and queues at once.
    if (!o->hWake || !startNamedThread(o->hThread, CapThread, o, "KZDC-Capturer")) {
        KZ_LOGE(kTag, "Create capture thread fail.");
        destroyObject(o);
        return nullptr;
    }
    return o;
}

// No other call may still be using the object, SendMF2Capture from a producer included: its locks
// and queues are freed here and nothing waits for such a call.
int DestroyCapture(TCapObjt *obj)
{
    if (!IsObjtTCapObjt(obj)) {
        KZ_OBJT_LOG_WRONG(kTag, obj, TCapObjt);
        return 0;
    }
    KZ_LOGI(kTag, "Enter DestroyCapture.");
    destroyObject(obj);
    return 1;
}

int EnableCapture(TCapObjt *obj, int stream)
{
    if (!switchable(obj, stream))
        return 0;
    obj->bEnable[stream].store(1);
    return 1;
}

int DisableCapture(TCapObjt *obj, int stream)
{
    if (!switchable(obj, stream))
        return 0;
    // The flag falls before the list is cleared, so an AddCaptureTask that starts afterwards is
    // refused.
    obj->bEnable[stream].store(0);
    Lock(obj->hLock[stream]);
    LLClear(obj->hTasks[stream]);
    UnLock(obj->hLock[stream]);
    return 1;
}

// Only queues the request and does not wake the thread; the frame that SendMF2Capture accepts for
// it does that.
int AddCaptureTask(TCapObjt *obj, int stream, uint32_t value)
{
    if (!IsObjtTCapObjt(obj)) {
        KZ_OBJT_LOG_WRONG(kTag, obj, TCapObjt);
        return 0;
    }
    // The range is tested first because stream indexes the array; a bad stream is logged as not
    // enabled.
    const int enabled = streamOk(stream) ? obj->bEnable[stream].load() : 0;
    if (!streamOk(stream) || !enabled) {
        KZ_LOGE(kTag, "Add capture task, parameter error: %d, enable:%d.", stream, enabled);
        return 0;
    }
    CapTask task;
    memset(&task, 0, sizeof task);
    task.u32Value = value;
    Lock(obj->hLock[stream]);
    int r = LLPushBack(obj->hTasks[stream], &task);
    UnLock(obj->hLock[stream]);
    KZ_LOGI(kTag, "Add capture stream:%d task result: %d.", stream, r);
    return r;
}

// Returns 1 when the frame was kept and 0 when it was not. The caller's own reference is untouched
// in both cases.
int SendMF2Capture(MediaFrame *mf, void *ctx)
{
    TCapObjt *o = static_cast<TCapObjt *>(ctx);
    if (!IsObjtTCapObjt(o)) {
        KZ_OBJT_LOG_WRONG(kTag, o, TCapObjt);
        return 0;
    }
    if (!mf)
        return 0;
    const int s = mf->nStream;
    if (!streamOk(s)) {
        KZ_LOGE(kTag, "Send media frame to capture, stream type error: %d.", s);
        return 0;
    }
    // With two tasks and one waiting frame, 2 <= 1 is false and the frame is taken; the next one
    // meets 2 <= 2 and is refused.
    if (taskCount(o, s) <= GetMFSize(o->pFrames[s]))
        return 0;
    // The reference must be taken before the push, because the worker may use and release the
    // frame as soon as it is queued. A failed push gives it back.
    MFAddRef(mf, 1);
    if (!PushMF(o->pFrames[s], mf)) {
        MFAddRef(mf, -1);
        return 0;
    }
    SetEvent(o->hWake);
    KZ_LOGD(kTag, "capture stream type: %d", s);
    return 1;
}

// The outcome is in thumb->u32Len, which is 0 when nothing was encoded; the return value is 1
// either way. The buffer at pData must hold up to THUMB_MAX_JPEG bytes.
int VideoFrameToJpeg(TCapObjt *obj, const KZ_VIDEO_FRAME_T *frame, CapThumb *thumb)
{
    JpegFrameBuf jpeg;
    memset(&jpeg, 0, sizeof jpeg);
    int ret = (frame && thumb && thumb->pData) ? JpegFrameGet(frame, &jpeg, THUMB_MAX_JPEG) : 0;
    if (ret) {
        memcpy(thumb->pData, jpeg.pData, jpeg.u32Len);
        thumb->u32Len = jpeg.u32Len;
        JpegFrameRelease(&jpeg);
    } else {
        KZ_LOGE(kTag, "encode error, ret = %x. tJpegFrameInfo.u32Len:%d", unsigned(ret), int(jpeg.u32Len));
        if (thumb)
            thumb->u32Len = 0;
    }
    return 1;
}

int Save2File(const char *path, const uint8_t *jpeg, uint32_t len, const CapThumb *thumb)
{
    int r = AF_SaveJpeg(path, jpeg, len, thumb ? thumb->pData : nullptr, thumb ? thumb->u32Len : 0,
                        kPhotoResolution, THUMB_WIDTH, THUMB_HEIGHT);
    if (r > 0)
        KZ_LOGI(kTag, "Save to file OK.");
    else
        KZ_LOGE(kTag, "Save to file failed: %d.", r);
    return r;
}

// Returns 1 only when the file was written, with its length in size. The frame's reference remains
// the caller's.
int SaveCapFrame(TCapObjt *obj, CapTask *task, MediaFrame *mf, uint32_t *size)
{
    if (!task || !mf)
        return 0;
    // A copy of the descriptor, so that switching to a converted picture below leaves the queued
    // frame unchanged.
    KZ_VIDEO_FRAME_T src = *MF_DESC(mf, KZ_VIDEO_FRAME_T);
    bool converted = false;
    if (src.enImgFormat != KZ_FORMAT_YUV420_SEMIPLANAR) {
        KZ_VIDEO_FRAME_T nv12;
        if (!UV422ToNV12Get(&src, &nv12)) {
            KZ_LOGE(kTag, "UV422ToNV12Get fail");
            return 0;
        }
        src = nv12;
        converted = true;
    }

    // A missing thumbnail does not stop the photo: its length stays 0 and AF_SaveJpeg then writes
    // the file without one.
    CapThumb thumb = {static_cast<uint8_t *>(MallocNew(__FILE__, __func__, THUMB_BUF_SIZE)), 0};
    if (!thumb.pData) {
        KZ_LOGE(kTag, "Get thumb file memory fail!");
    } else {
        memset(thumb.pData, 0, THUMB_BUF_SIZE);
        KZ_VIDEO_FRAME_T small;
        memset(&small, 0, sizeof small);
        if (ResizeFrameGet(&src, &small, THUMB_WIDTH, THUMB_HEIGHT)) {
            VideoFrameToJpeg(obj, &small, &thumb);
            ResizeFrameRelease(&small);
        }
    }

    int ok = 0;
    KZ_VIDEO_FRAME_T plain;
    memset(&plain, 0, sizeof plain);
    bool copied = false;
    const KZ_VIDEO_FRAME_T *pic = &src;
    if (src.enCompressMode != KZ_COMPRESS_MODE_NONE) {
        // Resizing to the same width and height is used to get an uncompressed picture. If that
        // fails, pic is null and nothing is saved.
        copied = ResizeFrameGet(&src, &plain, src.u32Width, src.u32Height) != 0;
        pic = copied ? &plain : nullptr;
    }
    if (pic) {
        JpegFrameBuf jpeg;
        memset(&jpeg, 0, sizeof jpeg);
        // Two bytes per pixel, computed in 64 bits and capped at the 32-bit maximum: 1920 x 1080
        // gives 4147200.
        const uint64_t limit = uint64_t(pic->u32Width) * pic->u32Height * 2;
        if (!JpegFrameGet(pic, &jpeg, limit > UINT32_MAX ? UINT32_MAX : uint32_t(limit))) {
            KZ_LOGE(kTag, "get jpeg frame fail");
        } else {
            if (!size) {
                KZ_LOGE(kTag, "Size parameter is NULL, save fail.");
            } else {
                int r = Save2File(task->szPath, jpeg.pData, jpeg.u32Len, &thumb);
                if (r > 0) {
                    *size = uint32_t(r);
                    ok = 1;
                }
            }
            JpegFrameRelease(&jpeg);
        }
    }

    if (copied)
        ResizeFrameRelease(&plain);
    if (thumb.pData)
        FreeNew(thumb.pData);
    // Only a converted picture is released here; otherwise src still describes the queue's frame.
    if (converted)
        UV422ToNV12Release(&src);
    return ok;
}

} // extern "C"

// ---- encoded-audio dump -------------------------------------------------

namespace {

std::mutex g_aacMu;       // the file, against the close
FILE *s_fdaac = nullptr;
std::atomic<int> s_aacStop{0}; // never cleared: one dump per run

} // namespace

extern "C" {

// Opens the file at the first frame and appends each later one. Returns -1 only when the file
// cannot be opened, otherwise 0, even if nothing was written.
int OpenAACFrame(MediaFrame *mf, void *ctx)
{
    if (s_aacStop.load())
        return 0;
    {
        std::lock_guard<std::mutex> g(g_aacMu);
        if (!s_fdaac) {
            char real[512];
            s_fdaac = kz_path("/tmp/AAC.aac", real, sizeof real) ? fopen(real, "w+e") : nullptr;
            if (!s_fdaac) {
                printf("s_fdaac == NULL\n");
                fflush(stdout);
                return -1;
            }
        }
    }
    msSleep(100);
    const KZ_AUDIO_STREAM_T *a = mf ? MF_DESC(mf, KZ_AUDIO_STREAM_T) : nullptr;
    const uint32_t len = a && a->u64VirAddr ? a->u32Len : 0;
    printf("OnAACFrame len =%d\n", int(len));
    long count = 0;
    {
        std::lock_guard<std::mutex> g(g_aacMu);
        // The lock was free during the sleep, so CloseAACFrame may have closed the file meanwhile;
        // file and stop flag are tested again.
        if (s_fdaac && len && !s_aacStop.load())
            count = long(fwrite(reinterpret_cast<const void *>(uintptr_t(a->u64VirAddr)), 1, len, s_fdaac));
    }
    printf("OnAACFrame count =%ld\n", count);
    fflush(stdout);
    return 0;
}

// Blocks for about six seconds: five in which the dump goes on, then one after the stop flag for
// calls still in their 100 ms sleep. The lock covers a write still running.
int CloseAACFrame(void)
{
    msSleep(5000);
    s_aacStop.store(1);
    msSleep(1000);
    std::lock_guard<std::mutex> g(g_aacMu);
    if (s_fdaac) {
        fclose(s_fdaac);
        s_fdaac = nullptr;
    }
    return 0;
}

} // extern "C"
