// Thumbnails: scale, turn and JPEG-encode one picture per request.
#include "kz_thumb.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kz_common.h"
#include "kz_ivps.h"
#include "kz_mediautil.h"
#include "kz_sys.h"
#include "kz_venc.h"

// Turns queued pictures into small JPEGs and keeps the latest one per slot in memory. Senders push
// media frames and set an event; one worker thread per object wakes, takes the oldest frame,
// scales it, turns it if upright, encodes it and copies the result into the slot. Readers fetch it
// by slot number without needing the object. Each object guards its images and its task names with
// separate locks, and each slot has its own. Task names do not drive the worker: they only answer
// whether a thumbnail is wanted.
#define TAG "VideoThumb"

namespace {

// The lock is created on first use and outlives the thumb objects, because readers know only the
// slot number.
struct Slot {
    HANDLE hLock;
    ThumbFileInfo info;
};
Slot g_slots[THUMB_SLOTS];

constexpr uint32_t kImageSize = 199680;  // 320 x 208, 24 bits, 64-byte aligned

} // namespace

struct KZThumbObjt {
    HANDLE hWake;
    HANDLE hThread;
    HANDLE hImgLock;
    HLIST hImages;   // MediaFrame pointers, oldest first
    HANDLE hTaskLock;
    HLIST hTasks;    // 256-byte names
    uint32_t u32ImageSize;
    // Set while the worker drains the queue. Read and written atomically, since ClearThumbTask
    // polls it without a lock.
    int32_t bBusy;
    // Index into g_slots, checked at creation and used unchecked afterwards.
    int32_t nSlot;
};

namespace {

bool slotOk(int slot) { return slot >= 0 && slot < THUMB_SLOTS; }

// 1 when `prep` is a 320 x 208 NV12 picture in its own block.
int ProcImage(KZThumbObjt *o, const KZ_VIDEO_FRAME_T *pic, KZ_VIDEO_FRAME_T *prep)
{
    *prep = *pic;
    KZ_VIDEO_FRAME_T conv;
    bool converted = false;
    // The steps below work on NV12, so other formats are converted first. From here each exit must
    // release conv if it was filled.
    if (pic->enImgFormat != KZ_FORMAT_YUV420_SEMIPLANAR) {
        if (!UV422ToNV12Get(pic, &conv)) {
            KZ_LOGE(TAG, "UV422ToNV12Get fail");
            return 0;
        }
        converted = true;
    }
    const KZ_VIDEO_FRAME_T *src = converted ? &conv : pic;
    // Already at thumbnail size: 0 makes SaveThumb encode the original picture, so here it does
    // not mean an error.
    if (src->u32Width == THUMB_WIDTH && src->u32Height == THUMB_HEIGHT) {
        if (converted)
            UV422ToNV12Release(&conv);
        KZ_LOGI(TAG, "no need proc");
        return 0;
    }
    KZ_VIDEO_FRAME_T scaled;
    int ok = ResizeFrameGet(src, &scaled, THUMB_WIDTH, THUMB_HEIGHT);
    if (!ok)
        KZ_LOGE(TAG, "ResizeFrameGet fail");
    if (converted)
        UV422ToNV12Release(&conv);
    if (!ok)
        return 0;
    // An upright picture has been scaled to 320 x 208 like the others and is turned afterwards
    // into a block of its own.
    if (pic->u32Height > pic->u32Width) {
        KZ_LOGI(TAG, "do rotate");
        uint64_t phys = 0;
        void *vir = nullptr;
        KZ_BLK blk = KZ_INVALID_BLOCKID;
        int r = BufPoolBlockAddrGet(-1, o->u32ImageSize, &phys, &vir, &blk);
        // Up to 100 further tries follow each other without a pause, 101 in all.
        for (int i = 0; r != 0 && i < 100; ++i)
            r = BufPoolBlockAddrGet(-1, o->u32ImageSize, &phys, &vir, &blk);
        if (r != 0) {
            KZ_LOGE(TAG, "Allocate memory for rotation fail with code: 0x%x.", (unsigned)r);
            ResizeFrameRelease(&scaled);
            return 0;
        }
        KZ_VIDEO_FRAME_T turned;
        std::memset(&turned, 0, sizeof turned);
        turned.u32Width = THUMB_WIDTH;
        turned.u32Height = THUMB_HEIGHT;
        turned.u32PicStride[0] = THUMB_WIDTH;
        turned.u64PhyAddr[0] = phys;
        turned.u64VirAddr[0] = (uint64_t)(uintptr_t)vir;
        turned.u32BlkId[0] = blk;
        turned.u32BlkId[1] = turned.u32BlkId[2] = KZ_INVALID_BLOCKID;
        int32_t rr = KZ_IVPS_FlipAndRotation(&scaled, 3, 3, &turned);
        ResizeFrameRelease(&scaled);
        if (rr != 0) {
            KZ_LOGE(TAG, "Rotation image fail with code: 0x%x", (unsigned)rr);
            KZ_POOL_ReleaseBlock(blk);
            return 0;
        }
        // Set again after the call, because SaveThumb releases the block named here.
        turned.u32BlkId[0] = blk;
        if (!turned.u32FrameSize)
            turned.u32FrameSize = o->u32ImageSize;
        *prep = turned;
    } else {
        *prep = scaled;
    }
    // Scaling and turning build new frames, so the time of the source picture is carried over by
    // hand.
    prep->u64PTS = pic->u64PTS;
    return 1;
}

// Encodes into a temporary pool block and copies the result into the slot under its lock, so
// readers wait for the copy but not for the encoder. Returns 1 only when a JPEG was stored.
int saveThumbToJpeg(KZThumbObjt *o, const KZ_VIDEO_FRAME_T *pic)
{
    KZ_VENC_JPEG_PARAM_T p;
    std::memset(&p, 0, sizeof p);
    p.u32Width = pic->u32Width;
    p.u32Height = pic->u32Height;
    p.enImgFormat = pic->enImgFormat;
    for (int i = 0; i < 3; ++i) {
        p.u32PicStride[i] = pic->u32PicStride[i];
        p.u64PhyAddr[i] = pic->u64PhyAddr[i];
    }
    p.u32Qfactor = 50;
    const uint32_t h = pic->u32Height;
    uint32_t size;
    switch (pic->enImgFormat) {
    case KZ_FORMAT_YUV420_PLANAR:
        // The output block is as large as the raw picture. For NV12 at 320 x 208 with both strides
        // 320 that is 66,560 + 33,280 = 99,840 bytes.
        size = h * pic->u32PicStride[0] + h * pic->u32PicStride[1] / 2 + h * pic->u32PicStride[2] / 2;
        break;
    case KZ_FORMAT_YUV420_SEMIPLANAR:
    case KZ_FORMAT_YUV420_SEMIPLANAR_VU:
        size = h * pic->u32PicStride[0] + h * pic->u32PicStride[1] / 2;
        break;
    default:
        KZ_LOGE(TAG, "unknow input type:%d", (int)pic->enImgFormat);
        return 0;
    }
    KZ_BLK blk = KZ_POOL_GetBlock(-1, size, nullptr);
    if (blk == KZ_INVALID_BLOCKID) {
        KZ_LOGE(TAG, "Get block fail.");
        return 0;
    }
    p.u64OutPhyAddr = KZ_POOL_Handle2PhysAddr(blk);
    void *outVir = KZ_POOL_GetBlockVirAddr(blk);
    p.u64OutVirAddr = (uint64_t)(uintptr_t)outVir;
    // Goes in as the room in the output block and is read back as the length of the JPEG.
    p.u32Len = size;
    int32_t r = KZ_VENC_JpegEncodeOneFrame(&p);
    int result = 0;
    // The limit is checked before the copy, because the slot buffer has a fixed size.
    if (r == 0 && p.u32Len <= THUMB_MAX_JPEG && outVir) {
        Slot &s = g_slots[o->nSlot];
        Lock(s.hLock);
        if (s.info.pData) {
            std::memcpy(s.info.pData, outVir, p.u32Len);
            s.info.u32Len = p.u32Len;
            s.info.u64PTS = pic->u64PTS / 1000;
            KZ_LOGI(TAG, "save thumb file pts: %" PRIu64 ", len:%u", s.info.u64PTS, p.u32Len);
            result = 1;
        } else {
            KZ_LOGE(TAG, "zThumbFile is NULL");
        }
        UnLock(s.hLock);
    } else {
        KZ_LOGE(TAG, "encode error, ret = %x. stJpegParam.u32Len:%d", (unsigned)r, (int)p.u32Len);
    }
    KZ_POOL_ReleaseBlock(blk);
    return result;
}

// Handles the oldest image and returns 1 if its JPEG was stored. Both an empty queue and a failure
// give 0, which ends the worker's inner loop.
int SaveThumb(KZThumbObjt *o)
{
    // Held through scaling and encoding, since the frame stays in the list meanwhile and
    // ClearThumbTask could otherwise free it. SendMF2Thumb therefore waits while a picture is
    // being worked on.
    Lock(o->hImgLock);
    MediaFrame *mf = static_cast<MediaFrame *>(LLHead(o->hImages));
    if (!mf) {
        UnLock(o->hImgLock);
        return 0;
    }
    const KZ_VIDEO_FRAME_T *pic = MF_DESC(mf, KZ_VIDEO_FRAME_T);
    KZ_VIDEO_FRAME_T prep;
    int r;
    if (ProcImage(o, pic, &prep)) {
        r = saveThumbToJpeg(o, &prep);
        // A prepared picture owns its block and must give it back; the original belongs to the
        // media frame.
        if (prep.u32BlkId[0] != KZ_INVALID_BLOCKID)
            KZ_POOL_ReleaseBlock(prep.u32BlkId[0]);
    } else {
        KZ_LOGW(TAG, "proc image fail");
        r = saveThumbToJpeg(o, pic);
    }
    // The frame leaves the queue whatever the result, so a bad picture is not tried again.
    LLPopHead(o->hImages, nullptr);
    MFFree(mf);
    UnLock(o->hImgLock);
    return r;
}

void *OnSaveThumb(void *arg)
{
    KZThumbObjt *o = static_cast<KZThumbObjt *>(arg);
    if (!o) {
        KZ_LOGE(TAG, "In save thread, object is NULL.");
        return nullptr;
    }
    HANDLE self = GetCurThread();
    KZ_LOGI(TAG, "Save thumb task will run---");
    while (!IsTerminate(self)) {
        WaitEvent(o->hWake, -1);
        __atomic_store_n(&o->bBusy, 1, __ATOMIC_RELEASE);
        // One event may stand for several queued images, so the queue is drained before the next
        // wait.
        while (!IsTerminate(self) && SaveThumb(o)) {
        }
        __atomic_store_n(&o->bBusy, 0, __ATOMIC_RELEASE);
    }
    KZ_LOGI(TAG, "Save thumb task will exit---");
    return nullptr;
}

// Drops the reference held for each queued frame. The caller must hold hImgLock.
void releaseQueued(KZThumbObjt *o)
{
    void *p = nullptr;
    while (LLPopHead(o->hImages, &p))
        MFFree(static_cast<MediaFrame *>(p));
}

} // namespace

extern "C" {

KZThumbObjt *CreateThumbObjt(int slot, uint32_t width, uint32_t height)
{
    if (!slotOk(slot)) {
        KZ_LOGE(TAG, "Thumb slot out of range: %d.", slot);
        return nullptr;
    }
    auto *o = static_cast<KZThumbObjt *>(MallocNew("kz_thumb", __FUNCTION__, sizeof(KZThumbObjt)));
    if (!o) {
        KZ_LOGE(TAG, "Allocate thumb object fail.");
        return nullptr;
    }
    o->u32ImageSize = kImageSize;
    o->hImgLock = CreateLock();
    o->hImages = LLCreate(sizeof(void *), 0);
    o->hTaskLock = CreateLock();
    o->hTasks = LLCreate(THUMB_TASK_NAME_LEN, 1);
    o->hWake = CreateEvent();
    o->hThread = CreateThread(OnSaveThumb, 1, o);
    // Must be set before the failure check below, because DestroyThumbObjt clears the slot with
    // this index.
    o->nSlot = slot;
    Slot &s = g_slots[slot];
    if (!s.hLock)
        s.hLock = CreateLock();
    Lock(s.hLock);
    // A new object on a used slot discards the earlier thumbnail; a length of zero then marks the
    // slot as empty.
    FreeNew(s.info.pData);
    std::memset(&s.info, 0, sizeof s.info);
    s.info.pData = static_cast<uint8_t *>(MallocNew("kz_thumb", __FUNCTION__, THUMB_BUF_SIZE));
    UnLock(s.hLock);
    if (!o->hImgLock || !o->hImages || !o->hTaskLock || !o->hTasks || !o->hWake || !o->hThread) {
        DestroyThumbObjt(o);
        return nullptr;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%s%d", "KZDC-Thumb", slot);
    SetThreadName(o->hThread, name);
    // The worker is let go only when its lists, locks, slot buffer and name are in place.
    ResumeThread(o->hThread);
    return o;
}

void DestroyThumbObjt(KZThumbObjt *o)
{
    if (!o)
        return;
    if (o->hThread) {
        // The order matters: the request to end comes first, then the event, so that a worker
        // waiting without a time limit wakes and sees it. The lists and locks go only after the
        // thread.
        Terminate(o->hThread);
        SetEvent(o->hWake);
        DestroyThread(o->hThread);
        o->hThread = nullptr;
    }
    if (o->hImgLock)
        Lock(o->hImgLock);
    if (o->hImages) {
        releaseQueued(o);
        LLDestroy(o->hImages);
    }
    if (o->hImgLock)
        UnLock(o->hImgLock);
    if (o->hTaskLock)
        Lock(o->hTaskLock);
    if (o->hTasks)
        LLDestroy(o->hTasks);
    if (o->hTaskLock) {
        UnLock(o->hTaskLock);
        DestroyLock(o->hTaskLock);
    }
    if (o->hWake)
        DestroyEvent(o->hWake);
    if (o->hImgLock)
        DestroyLock(o->hImgLock);
    Slot &s = g_slots[o->nSlot];
    if (s.hLock)
        Lock(s.hLock);
    // The thumbnail goes with the object, and pointers handed out by GetThumbFile end here too.
    FreeNew(s.info.pData);
    std::memset(&s.info, 0, sizeof s.info);
    if (s.hLock)
        UnLock(s.hLock);
    std::memset(o, 0, sizeof *o);
    FreeNew(o);
    KZ_LOGI(TAG, "DestroyThumbObjt success.");
}

int SendMF2Thumb(MediaFrame *mf, void *obj)
{
    KZThumbObjt *o = static_cast<KZThumbObjt *>(obj);
    if (!o) {
        KZ_LOGE(TAG, "Thumb object is NULL.");
        return 0;
    }
    if (!mf)
        return 0;
    Lock(o->hImgLock);
    int r = LLPushBack(o->hImages, mf);
    // The queue takes its own reference. Pushing and counting happen under one lock, so the worker
    // cannot take the frame in between.
    if (r)
        MFAddRef(mf, 1);
    UnLock(o->hImgLock);
    SetEvent(o->hWake);
    return r ? 1 : 0;
}

namespace {
// Shared by both readers. A null buf gives out the slot's own pointer, otherwise the bytes are
// copied under the lock and pData points to buf. On failure *out is left alone.
int takeThumb(int slot, ThumbFileInfo *out, uint8_t *buf, uint32_t size)
{
    if (!slotOk(slot) || !out) {
        KZ_LOGE(TAG, "stream:%d, thumb file is invalid.", slot);
        return 0;
    }
    Slot &s = g_slots[slot];
    int ok = 0;
    if (s.hLock)
        Lock(s.hLock);
    // A length of zero means no thumbnail yet. A buffer of 5,000 bytes for a JPEG of 6,000 is
    // refused, not filled in part.
    if (s.info.u32Len && (!buf || (s.info.pData && s.info.u32Len <= size))) {
        *out = s.info;
        if (buf) {
            std::memcpy(buf, s.info.pData, s.info.u32Len);
            out->pData = buf;
        }
        ok = 1;
    }
    if (s.hLock)
        UnLock(s.hLock);
    if (!ok)
        KZ_LOGE(TAG, "stream:%d, thumb file is invalid.", slot);
    return ok;
}
} // namespace

// The pData returned points into the slot, where the next thumbnail overwrites it; CopyThumbFile
// gives the caller bytes of its own.
int GetThumbFile(int slot, ThumbFileInfo *out) { return takeThumb(slot, out, nullptr, 0); }

int CopyThumbFile(int slot, ThumbFileInfo *out, uint8_t *buf, uint32_t size)
{
    return buf ? takeThumb(slot, out, buf, size) : 0;
}

int AddThumbTask(KZThumbObjt *o, const char *name)
{
    if (!o) {
        KZ_LOGE(TAG, "Add thumb, object is NULL.");
        return 0;
    }
    size_t n = name ? std::strlen(name) : 0;
    // Equal length is refused as well, since the end mark needs a byte: with 256-byte entries the
    // longest name has 255 characters.
    if (!name || n >= THUMB_TASK_NAME_LEN) {
        KZ_LOGE(TAG, "Add thumb task, file name length %d > %d.", (int)n, THUMB_TASK_NAME_LEN);
        return 0;
    }
    char task[THUMB_TASK_NAME_LEN] = {};
    std::memcpy(task, name, n);
    Lock(o->hTaskLock);
    int r = LLPushBack(o->hTasks, task);
    UnLock(o->hTaskLock);
    KZ_LOGI(TAG, "Add thumb task: %s.", name);
    return r;
}

void ClearThumbTask(KZThumbObjt *o)
{
    if (!o)
        return;
    Lock(o->hTaskLock);
    LLClear(o->hTasks);
    UnLock(o->hTaskLock);
    Lock(o->hImgLock);
    releaseQueued(o);
    UnLock(o->hImgLock);
    // Waits at most 100 times 10 ms, about a second, for the worker to finish, then returns even
    // if it is still busy.
    for (int i = 0; i < 100 && __atomic_load_n(&o->bBusy, __ATOMIC_ACQUIRE); ++i)
        msSleep(10);
}

int NeedThumb(KZThumbObjt *o)
{
    if (!o)
        return 0;
    Lock(o->hTaskLock);
    int r = !LLIsEmpty(o->hTasks) && !IsTerminate(o->hThread);
    UnLock(o->hTaskLock);
    return r;
}

int CanSave(KZThumbObjt *o)
{
    if (!o)
        return 0;
    Lock(o->hImgLock);
    // The only place that holds both locks: images first, then tasks. New code that needs both
    // should keep this order to avoid a deadlock.
    Lock(o->hTaskLock);
    int r = !LLIsEmpty(o->hImages) && !LLIsEmpty(o->hTasks);
    UnLock(o->hTaskLock);
    UnLock(o->hImgLock);
    return r;
}

// Returns 0 on success and 1 on failure, the reverse of the other functions here. With no data the
// file is still created or emptied, and the result is 1.
int SaveToFile(const void *data, uint32_t len, const char *path)
{
    if (!path)
        return 1;
    std::string full = kz::path(path);
    FILE *f = std::fopen(full.c_str(), "wbe");
    if (!f) {
        KZ_LOGE(TAG, "Open thumb file fail: %s.", path);
        return 1;
    }
    size_t w = data && len ? std::fwrite(data, 1, len, f) : 0;
    if (w < 1) {
        std::fflush(f);
        KZ_LOGE(TAG, "Write PNG file with code: %d(size: %d).", (int)w, (int)len);
    } else {
        KZ_LOGI(TAG, "Save thumb to file %s success, size: %d.", path, (int)len);
    }
    std::fclose(f);
    return w < 1 ? 1 : 0;
}

} // extern "C"
