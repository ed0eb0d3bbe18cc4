// The rear preview: rear frames scaled to 960 x 540 and shown as filter 5.
#include "kz_rearprev.h"

#include <cstring>

#include "kz_common.h"
#include "kz_ivps.h"
#include "kz_mediautil.h"

// Scales rear pictures into blocks of a private pool and passes them to the display as frames of
// type MF_TYPE_REARPREV. SendMF2RearPrev does this on the caller's thread, while a thread made by
// CreateRearPrev runs the same DoResize on records popped from hQueue. StartRearPrev stores the
// display that both paths read and sets its filter; StopRearPrev clears it again, after which
// arriving pictures are not shown. DestroyRearPrev ends the thread before it frees what the thread
// uses.
#define TAG "RearPrev"

struct TRearPrev {
    KZ_POOL nRearPool;
    uint32_t u32RearBlkSize;
    KZ_POOL nPool;
    uint32_t u32BlkSize;
    TVOObjt *hDisplay;
    HANDLE hThread;
    HANDLE hEvent;
    HLIST hQueue;   // 528-byte frame records
    HANDLE hLock;
};

KZ_OBJT_DEFINE(TRearPrev)

namespace {

bool check(const void *obj)
{
    if (IsObjtTRearPrev(obj))
        return true;
    KZ_OBJT_LOG_WRONG(TAG, obj, TRearPrev);
    return false;
}

// Returns 1 on success. On failure nPool stays KZ_INVALID_POOLID, which is what makes
// StartRearPrev try again.
int CreatePool(TRearPrev *o)
{
    KZ_POOL_CONFIG_T c{};
    c.u64MetaSize = 512;
    c.u64BlkSize = REARPREV_BLOCK_SIZE;
    c.u32BlkCnt = REARPREV_BLOCKS;
    c.u32Reserved0 = 1;
    snprintf(c.szPartitionName, sizeof c.szPartitionName, "anonymous");
    o->nPool = KZ_POOL_CreatePool(&c);
    if (o->nPool == KZ_INVALID_POOLID) {
        KZ_LOGE(TAG, "Create pool for rear camera fail.");
        o->u32BlkSize = 0;
        return 0;
    }
    o->u32BlkSize = REARPREV_BLOCK_SIZE;
    return 1;
}

// Scales one rear picture into a preview block and shows it; the block goes
// back once the display is done with it.
int DoResize(TRearPrev *o, const KZ_VIDEO_FRAME_T *src, TVOObjt *display)
{
    uint64_t phys = 0;
    void *vir = nullptr;
    KZ_BLK blk = KZ_INVALID_BLOCKID;
    int r = BufPoolBlockAddrGet(o->nPool, o->u32BlkSize, &phys, &vir, &blk);
    if (r != 0) {
        KZ_LOGE(TAG, "Get block fail with code: 0x%x.", (unsigned)r);
        return 0;
    }
    KZ_VIDEO_FRAME_T d{};
    // Rounds down to a multiple of 64. A width of 960 is 15 x 64, so no pixel is lost; a width
    // that is not a multiple would give a stride shorter than the picture.
    const uint32_t stride = REARPREV_WIDTH / 64 * 64;
    d.enImgFormat = src->enImgFormat;
    d.u32Width = REARPREV_WIDTH;
    d.u32Height = REARPREV_HEIGHT;
    d.u32PicStride[0] = d.u32PicStride[1] = stride;
    d.u64PhyAddr[0] = phys;
    d.u64VirAddr[0] = uint64_t(uintptr_t(vir));
    // Chroma follows luma in the same block: for 960 x 540 it starts at byte 518400, and the whole
    // frame takes 777600 bytes, which has to fit into u32BlkSize.
    d.u64PhyAddr[1] = phys + uint64_t(stride) * REARPREV_HEIGHT;
    d.u64VirAddr[1] = d.u64VirAddr[0] + uint64_t(stride) * REARPREV_HEIGHT;
    d.u32BlkId[0] = blk;
    // Both planes share one block, so only the first entry carries an id.
    d.u32BlkId[1] = d.u32BlkId[2] = KZ_INVALID_BLOCKID;
    d.u32FrameSize = stride * REARPREV_HEIGHT * 3 / 2;
    d.u64PTS = src->u64PTS;
    d.u64SeqNum = src->u64SeqNum;
    KZ_IVPS_CROP_RESIZE_ATTR_T noCrop{};
    r = KZ_IVPS_CropResize(src, &d, &noCrop);
    bool ok = r == 0;
    if (!ok) {
        KZ_LOGE(TAG, "KZ_IVPS_CropResize fail with code: 0x%x.", (unsigned)r);
    } else {
        MediaFrame mf;
        memset(&mf, 0, sizeof mf);
        mf.nType = MF_TYPE_REARPREV;
        mf.nStream = 3;
        mf.u64PTS = d.u64PTS;
        mf.u64SeqNum = d.u64SeqNum;
        mf.nWidth = stride;
        mf.nRef = 1;
        *MF_DESC(&mf, KZ_VIDEO_FRAME_T) = d;
        SendMF2Display(&mf, display);
    }
    // Reached after a failed resize as well as after a shown picture, so the block taken above
    // goes back exactly once. It must stay below SendMF2Display, which reads the block.
    KZ_POOL_ReleaseBlock(blk);
    return ok ? 1 : 0;
}

void *OnShowFrame(void *arg)
{
    TRearPrev *o = static_cast<TRearPrev *>(arg);
    KZ_LOGI(TAG, "rear show frame thread will run---");
    HANDLE self = GetCurThread();
    while (!IsTerminate(self)) {
        // DestroyRearPrev sets this event after Terminate, so that a waiting thread wakes up and
        // the loop condition sees the request.
        WaitEvent(o->hEvent, -1);
        KZ_VIDEO_FRAME_T f;
        bool have = false;
        // Held just long enough to take one record and the display pointer. Scaling runs unlocked,
        // so starting or stopping the preview need not wait for it.
        Lock(o->hLock);
        if (!LLIsEmpty(o->hQueue))
            have = LLPopHead(o->hQueue, &f) != 0;
        TVOObjt *display = o->hDisplay;
        UnLock(o->hLock);
        if (!have)
            continue;
        if (display)
            DoResize(o, &f, display);
        // The popped record brings its own block along, which goes back even when no display is
        // set and nothing was scaled.
        if (f.u32BlkId[0] != KZ_INVALID_BLOCKID) {
            int32_t r = KZ_POOL_ReleaseBlock(f.u32BlkId[0]);
            if (r != 0)
                KZ_LOGE(TAG, "release block fail with err:%x", (unsigned)r);
        }
    }
    // Records still queued at the end are not shown, but their blocks are returned before the
    // queue is destroyed.
    Lock(o->hLock);
    KZ_VIDEO_FRAME_T f;
    while (!LLIsEmpty(o->hQueue) && LLPopHead(o->hQueue, &f)) {
        if (f.u32BlkId[0] != KZ_INVALID_BLOCKID)
            KZ_POOL_ReleaseBlock(f.u32BlkId[0]);
    }
    UnLock(o->hLock);
    KZ_LOGI(TAG, "rear show frame thread will exit---");
    return nullptr;
}

} // namespace

TRearPrev *CreateRearPrev(void)
{
    TRearPrev *o = NewTRearPrev();
    if (!o) {
        KZ_LOGE(TAG, "Create rear preview fail.");
        return nullptr;
    }
    o->nRearPool = KZ_INVALID_POOLID;
    o->nPool = KZ_INVALID_POOLID;
    // The result is not checked: without a pool the object is still usable, because StartRearPrev
    // creates a missing one.
    CreatePool(o);
    o->hLock = CreateLock();
    o->hQueue = LLCreate(sizeof(KZ_VIDEO_FRAME_T), 1);
    o->hEvent = CreateEvent();
    // OnShowFrame uses the lock, queue and event without testing them, so the thread is made only
    // when all three exist. Any failure ends in the one cleanup below.
    o->hThread = o->hLock && o->hQueue && o->hEvent ? CreateThread(OnShowFrame, 1, o) : nullptr;
    if (!o->hThread) {
        KZ_LOGE(TAG, "Create rear preview fail.");
        if (o->hEvent)
            DestroyEvent(o->hEvent);
        if (o->hQueue)
            LLDestroy(o->hQueue);
        if (o->hLock)
            DestroyLock(o->hLock);
        if (o->nPool != KZ_INVALID_POOLID)
            KZ_POOL_MarkDestroyPool(o->nPool);
        DelTRearPrev(o);
        return nullptr;
    }
    SetThreadName(o->hThread, "RearPreTrd");
    ResumeThread(o->hThread);
    return o;
}

void DestroyRearPrev(TRearPrev *o)
{
    if (!check(o))
        return;
    Lock(o->hLock);
    if (o->nPool != KZ_INVALID_POOLID)
        KZ_POOL_MarkDestroyPool(o->nPool);
    o->nPool = o->nRearPool = KZ_INVALID_POOLID;
    o->u32BlkSize = o->u32RearBlkSize = 0;
    o->hDisplay = nullptr;
    UnLock(o->hLock);
    // The order matters: the flag first, then the event that wakes the thread to see it. The
    // event, queue and lock may go only after DestroyThread, since the thread uses them up to its
    // last drain.
    Terminate(o->hThread);
    SetEvent(o->hEvent);
    DestroyThread(o->hThread);
    DestroyEvent(o->hEvent);
    LLDestroy(o->hQueue);
    DestroyLock(o->hLock);
    DelTRearPrev(o);
    KZ_LOGI(TAG, "Destroy rear camera preview.");
}

int StartRearPrev(TRearPrev *o, TVOObjt *display, KZ_POOL rearPool, uint32_t rearBlkSize)
{
    if (!check(o))
        return 0;
    // A null display is refused before any pool is created.
    if (!display || (o->nPool == KZ_INVALID_POOLID && !CreatePool(o))) {
        KZ_LOGE(TAG, "Start rear preview, display is NULL.");
        return 0;
    }
    Lock(o->hLock);
    o->nRearPool = rearPool;
    o->u32RearBlkSize = rearBlkSize;
    o->hDisplay = display;
    UnLock(o->hLock);
    SetDispFilter(display, DISP_FILTER_REARPREV);
    KZ_LOGI(TAG, "Start rear preview.");
    return 1;
}

// With del set, the filter is taken out wherever it stands in the display's stack; otherwise it is
// popped, which works only while it is the current one. A second stop finds no display and leaves
// the filters alone.
void StopRearPrev(TRearPrev *o, int del)
{
    if (!check(o))
        return;
    Lock(o->hLock);
    TVOObjt *display = o->hDisplay;
    o->hDisplay = nullptr;
    UnLock(o->hLock);
    if (display) {
        if (del)
            DelDispFilter(display, DISP_FILTER_REARPREV);
        else
            PopDispFilter(display, DISP_FILTER_REARPREV);
    }
    KZ_LOGI(TAG, "Stop rear preview.");
}

// Returns 0 whether or not a picture was shown, so the result tells the caller nothing. The
// picture is scaled before the call returns.
int SendMF2RearPrev(MediaFrame *mf, void *obj)
{
    if (!mf || !check(obj))
        return 0;
    TRearPrev *o = static_cast<TRearPrev *>(obj);
    TVOObjt *display = o->hDisplay;
    if (display)
        DoResize(o, MF_DESC(mf, KZ_VIDEO_FRAME_T), display);
    return 0;
}

// Also invalid for a proper object whose pool could not be created.
KZ_POOL GetRearPrevPool(TRearPrev *o) { return check(o) ? o->nPool : KZ_INVALID_POOLID; }
