// Video decoder channel over group 0 of libkz_vdec.
#include "kz_vdecobjt.h"

#include <cinttypes>
#include <cstring>

#include "kz_common.h"
#include "kz_mfsink.h"
#include "kz_sys.h"
#include "media_thread.h"

// Turns compressed video into pictures: StartVDec sets up the decoder group and starts a fetch
// thread, SendMF2VDec feeds stream data in, and the thread hands each decoded picture to the
// registered sinks. A picture travels as a reference-counted media frame, and DelVDecFrame returns
// it to the decoder when the last reference goes. CreateVDec makes the memory pool and sink list,
// which outlast a single run, so StartVDec and StopVDec may alternate on one object. The picture
// count and the end flag are shared with the fetch thread and accessed atomically.
#define TAG "vdec"

namespace {
// These limits size both the pool blocks and the decoder group, so the two must change together.
constexpr uint32_t kMaxWidth = 1920;
constexpr uint32_t kMaxHeight = 1080;
} // namespace

struct KZVDecObjt {
    KZ_POOL nPool;
    // The decoder group in use, or -1 when there is none; StopVDec relies on that to know whether
    // there is anything to take down.
    int32_t nGrp;
    HANDLE hThread;
    MFSinkList *hSinks;
    // Wait passed with each stream packet, chosen by StartVDec from the payload: -1 for JPEG, 0
    // otherwise.
    int32_t nTimeout;
    uint32_t u32Pictures;  // handed to the sinks since the start (atomic)
    uint32_t bEnded;       // the fetch thread has ended (atomic)
};

namespace {

KZ_POOL createDecPool()
{
    KZ_POOL_CONFIG_T cfg;
    std::memset(&cfg, 0, sizeof cfg);
    // Sized for H.264 at the largest picture: 120 x 68 macroblocks x 64 = 522240, plus 1920 x 1088
    // x 3 / 2 = 3133440, plus 32, which makes 3655712 bytes per block.
    const uint32_t size = GetVDecBufSize(VDEC_PT_H264, kMaxWidth, kMaxHeight);
    cfg.u64MetaSize = 512;
    cfg.u64BlkSize = size;
    cfg.u32BlkCnt = VDEC_POOL_BLK_CNT;
    // The structure was zeroed and the copy stops one byte short, so the name stays terminated.
    std::strncpy(cfg.szPartitionName, "anonymous", sizeof cfg.szPartitionName - 1);
    KZ_POOL pool = KZ_POOL_CreatePool(&cfg);
    if (pool == KZ_INVALID_POOLID) {
        KZ_LOGE(TAG, "Create pool fail: %d, frame size: %u.", (int)pool, size);
        return KZ_INVALID_POOLID;
    }
    KZ_LOGD(TAG, "CreateDecPool successfully: %u", (unsigned)pool);
    return pool;
}

// Fetches pictures until the thread is told to end, the end-of-stream picture arrives, or the
// decoder reports that the group or stream is gone. A frame is allocated before each fetch because
// the decoder writes its description straight into it.
void *getDecTrd(void *arg)
{
    auto *o = static_cast<KZVDecObjt *>(arg);
    if (!o) {
        KZ_LOGE(TAG, "Video decode object is NULL in play thread.");
        return nullptr;
    }
    HANDLE self = GetCurThread();
    KZ_LOGI(TAG, "Get Decode thread started+++");
    while (!IsTerminate(self)) {
        MediaFrame *mf = MFAlloc(MF_TYPE_VDEC, DelVDecFrame, o);
        if (!mf) {
            KZ_LOGE(TAG, "Allocate media frame fail.");
            msSleep(10);
            continue;
        }
        auto *pic = MF_DESC(mf, KZ_VDEC_FRAME_T);
        const int32_t r = KZ_VDEC_GetFrame(o->nGrp, pic, -1);
        if (r == 0) {
            mf->nGrp = (uint32_t)o->nGrp;
            // The end marker is not a picture for the sinks. It is freed before bit 0 of
            // nEngineFrm is set, so DelVDecFrame does not hand it back to the decoder.
            if (pic->bEndOfStream) {
                MFFree(mf);
                KZ_LOGI(TAG, "end of frame GRP=%d", (int)o->nGrp);
                break;
            }
            // Bit 0 records that the decoder owns the picture's memory and must get it back. The
            // frame also keeps its own group number, so the release does not need this object.
            mf->nEngineFrm |= 1;
            mf->u64PTS = pic->stVFrame.u64PTS;
            mf->u64SeqNum = pic->stVFrame.u64SeqNum;
            mf->nWidth = pic->stVFrame.u32Width;
            // Counted before the sinks run, so a sink that asks for the count already finds its
            // own picture in it.
            __atomic_add_fetch(&o->u32Pictures, 1u, __ATOMIC_RELEASE);
            const int kept = MFNotify(o->hSinks, mf);
            // The keepers took their references; this one goes now (and with
            // it the picture when nobody kept it).
            (void)kept;
            MFFree(mf);
            continue;
        }
        // Nothing was fetched and bit 0 is unset, so this drops the frame without a release to the
        // decoder.
        MFFree(mf);
        if ((uint32_t)r == KZ_ERR_VDEC_BUF_EMPTY) {
            KZ_LOGD(TAG, "KZ_VDEC_GetFrame: KZ_ERR_VDEC_BUF_EMPTY");
            msSleep(20);
        } else if ((uint32_t)r == KZ_ERR_VDEC_UNEXIST || (uint32_t)r == KZ_ERR_VDEC_END_OF_STREAM) {
            KZ_LOGI(TAG, "KZ_VDEC_GetFrame channel unexist or stream end: 0x%x, GRP=%d", (unsigned)r,
                    (int)o->nGrp);
            break;
        } else {
            KZ_LOGE(TAG, "KZ_VDEC_GetFrame error: 0x%x, chnl: %d", (unsigned)r, (int)o->nGrp);
        }
    }
    // Set however the loop ended, so IsVDecEnded also reports an end that came from the stream
    // itself.
    __atomic_store_n(&o->bEnded, 1u, __ATOMIC_RELEASE);
    KZ_LOGI(TAG, "Get Decode thread stopped---");
    return nullptr;
}

void destroyGroup(KZVDecObjt *o)
{
    KZ_VDEC_DestroyGrp(o->nGrp);
    o->nGrp = -1;
}

} // namespace

extern "C" {

// Rounds both sides up to multiples of 16 and works in 64 bits. JPEG at 1920 x 1080 gives 1920 x
// 1088 x 3 / 2 = 3133440. An unknown payload, or a size that does not fit 32 bits, gives 0.
uint32_t GetVDecBufSize(int payload, uint32_t w, uint32_t h)
{
    const uint64_t w16 = (w + 15u) / 16u * 16u, h16 = (h + 15u) / 16u * 16u;
    uint64_t size = 0;
    if (payload == VDEC_PT_H264)
        size = (uint64_t)((h + 15u) / 16u) * ((w + 15u) / 16u) * 64u + w16 * h16 * 3u / 2u + 32u;
    else if (payload == VDEC_PT_JPEG || payload == 360)
        size = w16 * h16 * 3u / 2u;
    return size > UINT32_MAX ? 0 : (uint32_t)size;
}

KZVDecObjt *CreateVDec(void)
{
    auto *o = static_cast<KZVDecObjt *>(MallocNew("vdec", __FUNCTION__, sizeof(KZVDecObjt)));
    if (!o) {
        KZ_LOGE(TAG, "Malloc video DEC object fail.");
        return nullptr;
    }
    o->nPool = createDecPool();
    if (o->nPool == KZ_INVALID_POOLID) {
        KZ_LOGE(TAG, "Create video DEC pool fail.");
        FreeNew(o);
        return nullptr;
    }
    o->nGrp = -1;
    o->hThread = nullptr;
    o->nTimeout = 0;
    o->hSinks = CreateMFSink("KZ-VDEC");
    if (!o->hSinks) {
        KZ_LOGE(TAG, "Create video DEC sink list fail.");
        KZ_POOL_MarkDestroyPool(o->nPool);
        FreeNew(o);
        return nullptr;
    }
    KZ_LOGI(TAG, "Create video decode success.");
    return o;
}

void DestroyVDec(KZVDecObjt *o)
{
    if (!o)
        return;
    // The fetch thread uses the sink list and the pool's pictures, so it has to be gone before
    // either is destroyed.
    StopVDec(o);
    if (o->nPool != KZ_INVALID_POOLID) {
        const int32_t r = KZ_POOL_MarkDestroyPool(o->nPool);
        if (r)
            KZ_LOGE(TAG, "Free memory pool %d fail: 0x%x.", (int)o->nPool, (unsigned)r);
        else
            KZ_LOGD(TAG, "Free memory pool success: %d.", (int)o->nPool);
        o->nPool = KZ_INVALID_POOLID;
    }
    DestroyMFSink(o->hSinks);
    std::memset(o, 0, sizeof *o);
    FreeNew(o);
}

// Steps that fail before the thread is created undo what was set up so far and return 0. JPEG runs
// without the shared pool, so it is neither attached nor detached here.
int StartVDec(KZVDecObjt *o, int payload)
{
    if (!o) {
        KZ_LOGE(TAG, "Start vdec object, object is NULL.");
        return 0;
    }
    KZ_VDEC_GRP_ATTR_T attr;
    std::memset(&attr, 0, sizeof attr);
    attr.enType = (uint32_t)payload;
    attr.enInputMode = 1;
    attr.u32MaxPicWidth = kMaxWidth;
    attr.u32MaxPicHeight = kMaxHeight;
    attr.u32StreamBufSize = kMaxWidth * kMaxHeight * 3 / 2;
    attr.u32FrameBufCnt = 4;
    const int32_t grp = 0;
    int32_t r = KZ_VDEC_CreateGrp(grp, &attr);
    if (r) {
        KZ_LOGE(TAG, "Create instance failed: 0x%x", (unsigned)r);
        return 0;
    }
    // Stored as soon as the group exists, because destroyGroup takes the number from the object.
    o->nGrp = grp;
    if (payload != VDEC_PT_JPEG) {
        r = KZ_VDEC_AttachPool(grp, o->nPool);
        if (r) {
            destroyGroup(o);
            KZ_LOGE(TAG, "KZ_VDEC_AttachPool: 0x%x", (unsigned)r);
            return 0;
        }
        KZ_LOGD(TAG, "KZ_VDEC_AttachPool successfully: %d", (int)o->nPool);
    }
    KZ_VDEC_SetDisplayMode(grp, 1);
    int32_t mode = -1;
    KZ_VDEC_GetDisplayMode(grp, &mode);
    KZ_LOGI(TAG, "Vdec Get Display Mode is %d", (int)mode);
    r = KZ_VDEC_StartRecvStream(grp);
    if (r) {
        KZ_LOGE(TAG, "KZ_VDEC_StartRecvStream failed: 0x%x", (unsigned)r);
        if (payload != VDEC_PT_JPEG)
            KZ_VDEC_DetachPool(grp);
        destroyGroup(o);
        return 0;
    }
    o->nTimeout = payload == VDEC_PT_JPEG ? -1 : 0;
    // Both are reset before the thread starts; later, the reset could wipe out the new thread's
    // first count or its end flag.
    __atomic_store_n(&o->u32Pictures, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&o->bEnded, 0u, __ATOMIC_RELEASE);
    if (!startNamedThread(o->hThread, getDecTrd, o, "KZDC-PlayerDec")) {
        KZ_LOGE(TAG, "Create decode thread fail.");
        return 0;
    }
    KZ_LOGI(TAG, "Start video decode, playload: %d.", payload);
    return 1;
}

void StopVDec(KZVDecObjt *o)
{
    if (!o)
        return;
    if (o->hThread) {
        // The order matters: the thread is told to end, then the empty end-of-stream packet gives
        // its pending fetch something to return, and only then is it waited for. Without the
        // packet the join could hang on a fetch that never returns.
        Terminate(o->hThread);
        KZ_VDEC_STREAM_T eos;
        std::memset(&eos, 0, sizeof eos);
        eos.bEndOfFrame = 1;
        eos.bEndOfStream = 1;
        const int32_t r = KZ_VDEC_SendStream(o->nGrp, &eos, o->nTimeout);
        KZ_LOGI(TAG, "Send end of stream, group: %d result: 0x%x.", (int)o->nGrp, (unsigned)r);
        DestroyThread(o->hThread);
        o->hThread = nullptr;
    }
    // Reached after the thread is gone, so no fetch uses the group while it is taken down. Setting
    // nGrp to -1 makes a second call skip this block.
    if (o->nGrp >= 0) {
        int32_t r = KZ_VDEC_StopRecvStream(o->nGrp);
        if (r)
            KZ_LOGE(TAG, "KZ_VDEC_StopRecvStream %d fail: 0x%x.", (int)o->nGrp, (unsigned)r);
        r = KZ_VDEC_DetachPool(o->nGrp);
        if (r)
            KZ_LOGE(TAG, "KZ_VDEC_DetachPool %d fail: 0x%x.", (int)o->nGrp, (unsigned)r);
        r = KZ_VDEC_DestroyGrp(o->nGrp);
        if (r)
            KZ_LOGE(TAG, "KZ_VDEC_DestroyGrp %d fail: 0x%x.", (int)o->nGrp, (unsigned)r);
        o->nGrp = -1;
        KZ_LOGI(TAG, "Stop receive stream.");
    }
    KZ_LOGI(TAG, "Stop video decode, playload.");
}

int32_t SendMF2VDec(KZVDecObjt *o, const KZ_VDEC_STREAM_T *stream)
{
    if (!o) {
        KZ_LOGE(TAG, "Send MF to video decoder, decoder is NULL.");
        return (int32_t)KZ_ERR_VDEC_NULL_PTR;
    }
    return KZ_VDEC_SendStream(o->nGrp, stream, o->nTimeout);
}

int AddVDecSink(KZVDecObjt *o, MFSinkCallback cb, void *ctx)
{
    if (!o) {
        KZ_LOGE(TAG, "Add video decode sink, object is NULL.");
        return 0;
    }
    return AddMFSink(o->hSinks, cb, ctx);
}

int DelVDecSink(KZVDecObjt *o, MFSinkCallback cb)
{
    if (!o) {
        KZ_LOGE(TAG, "Delete video decode sink, object is NULL.");
        return 0;
    }
    return DelMFSink(o->hSinks, cb, nullptr);
}

// The destructor given to MFAlloc. It returns the picture to the decoder if bit 0 says one was
// fetched, using the group number stored in the frame.
void DelVDecFrame(MediaFrame *mf)
{
    if (!mf) {
        KZ_LOGE(TAG, "Trying to delete an empty frame.");
        return;
    }
    if (!(mf->nEngineFrm & 1)) {
        KZ_LOGD(TAG, "No need to release frame.");
        return;
    }
    auto *pic = MF_DESC(mf, KZ_VDEC_FRAME_T);
    const int32_t r = KZ_VDEC_ReleaseFrame((int32_t)mf->nGrp, pic);
    if (r)
        KZ_LOGE(TAG, "KZ_VDEC_ReleaseFrame %lld, BlkId[0] = %u, BlkId[1] = %u fail: 0x%x",
                (long long)pic->stVFrame.u64PTS, (unsigned)pic->stVFrame.u32BlkId[0],
                (unsigned)pic->stVFrame.u32BlkId[1], (unsigned)r);
    // Cleared even when the release failed, so the same picture is never released twice.
    mf->nEngineFrm &= ~1u;
}

int32_t GetVDecGroup(KZVDecObjt *o) { return o ? o->nGrp : -1; }

uint32_t GetVDecPictures(KZVDecObjt *o) { return o ? __atomic_load_n(&o->u32Pictures, __ATOMIC_ACQUIRE) : 0; }

// A null object counts as ended, so a caller polling for the end does not wait on it for ever.
int IsVDecEnded(KZVDecObjt *o) { return !o || __atomic_load_n(&o->bEnded, __ATOMIC_ACQUIRE) ? 1 : 0; }

} // extern "C"
