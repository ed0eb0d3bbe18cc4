// The display object: video output set-up, black frames, scaling and the
// quarter turn onto the portrait panel, the filter stack, the framebuffer.
#include "kz_display.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kz_adas.h"
#include "kz_common.h"
#include "kz_display_testing.h"
#include "kz_ivps.h"
#include "kz_mediacfg.h"
#include "kz_mediamsg.h"
#include "kz_mediautil.h"
#include "kz_mfsink.h"
#include "kz_vo.h"

// Runs the panel's video output and decides which pictures reach it. InitDisplay fills the shared
// output configuration, makes one pool per layer and starts the output; DeinitDisplay undoes this
// and must be the last call on the object. Offered frames enter at SendMF2Display, which spends
// the black-frame countdown first and then passes matching frames on to be scaled if needed,
// turned if landscape, and sent on window 0. The filter calls change a small stack under one lock
// and, after releasing it, blacken the screen under a second lock that guards the single reusable
// black frame. The framebuffer code keeps its own state and does not need the object.
#define TAG "Display"
#define TAG_FB "FbDev"

namespace {

// Also the size of the block array in ClearVOPool, which has to hold a whole pool at once.
constexpr uint32_t kPoolBlocks = 8;
constexpr uint64_t kMetaSize = 512;
constexpr uint32_t kScaledW = 960, kScaledH = 540;
constexpr uint32_t kScaledBlock = kScaledW * kScaledH * 3 / 2; // 777,600
// Tries in all, so a failed first request is repeated at most twice.
constexpr int kScaleTries = 3;

// Works for any non-zero step, not just powers of two: 540 to a step of 64 gives 603 / 64 = 9, so
// 576.
uint32_t alignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// One window per video layer.
struct Window {
    HANDLE hRender;     // render thread (none in this system)
    uint32_t u32Layer;  // video layer
    uint32_t u32Index;  // window index = channel
    KZ_POOL nPool;      // the layer's buffer pool
    MFQueue *pQueue;    // frame queue (none in this system)
};

// The video-output configuration: one for the recorder, the graphic layer
// bound by default.
VOConfig g_voCfg = [] {
    VOConfig c{};
    c.bGraphicLayer = 1;
    c.u32GraphicLayer = 0;
    return c;
}();

// State shared by InitFb and DeInitFb. An fd of -1 and a null mem mean there is nothing to close
// or unmap.
struct FbState {
    int fd = -1;
    struct fb_var_screeninfo var;
    struct fb_fix_screeninfo fix;
    void *mem = nullptr;
    size_t size = 0;
};
FbState g_fb;

// Belongs to the process and not to the object, so it outlives DeinitDisplay.
std::atomic<bool> g_firstPicture{false};

} // namespace

struct TVOObjt {
    Window *pWindows;
    uint32_t u32WinNum;
    uint32_t bRunning;
    // The filter in force, compared with the kind of each offered frame; normally the top entry of
    // anFilter, and -1 when the stack is empty.
    int32_t nFilter;
    // Black frames still to be shown; SendMF2Display and DisplayShowOn count down the same number.
    int32_t nBlackLeft;
    KZ_VIDEO_FRAME_T *pBlack;
    // The pool block behind pBlack, held from NewBlkFrame until DelBlkFrame.
    KZ_BLK nBlackBlk;
    HANDLE hFilterLock;
    int32_t anFilter[DISP_FILTER_DEPTH];
    // Entries in use, so the top is anFilter[nDepth - 1] and the next free slot is
    // anFilter[nDepth].
    int32_t nDepth;
    // The size as configured. The layers use the width rounded up to 16, so a configured 470 would
    // give layers 480 wide.
    uint32_t u32Width;
    uint32_t u32Height;
    HANDLE hBlackLock; // the black frame is made and blackened by any sender
};

KZ_OBJT_DEFINE(TVOObjt)

namespace {

bool check(const void *obj)
{
    if (IsObjtTVOObjt(obj))
        return true;
    KZ_OBJT_LOG_WRONG(TAG, obj, TVOObjt);
    return false;
}

uint32_t GetWinNum(uint32_t mode)
{
    if (mode > VO_CHN_MODE_MAX) {
        KZ_LOGE(TAG, "Video mode error: %d.", (int)mode);
        // An unknown mode counts as one window here, unlike the 0 of GetVOChnNum; StartVOChnl
        // still refuses that mode later, which makes StartVO fail.
        return 1;
    }
    return GetVOChnNum(mode);
}

int CreateVOPool(uint32_t blkCnt, uint64_t blkSize, uint64_t metaSize, KZ_POOL *pool)
{
    KZ_POOL_CONFIG_T c{};
    c.u64MetaSize = metaSize;
    c.u64BlkSize = blkSize;
    c.u32BlkCnt = blkCnt;
    snprintf(c.szPartitionName, sizeof c.szPartitionName, "anonymous");
    *pool = KZ_POOL_CreatePool(&c);
    if (*pool == KZ_INVALID_POOLID) {
        KZ_LOGE(TAG, "KZ_POOL_CreatePool failed, u32BlkCnt = %d, u64BlkSize = 0x%" PRIx64 ", u64MetaSize = 0x%" PRIx64,
                (int)blkCnt, blkSize, metaSize);
        return 0;
    }
    return 1;
}

void DestroyVOPool(KZ_POOL pool)
{
    // Skipping the invalid id lets InitDisplay clean up every slot, including those for which no
    // pool was made.
    if (pool != KZ_INVALID_POOLID)
        KZ_POOL_MarkDestroyPool(pool);
}

// Blackens an NV12 picture in place: luma 16, chroma 128.
int FillBlack(KZ_VIDEO_FRAME_T *f)
{
    // Counted by stride, so the padding at the end of each row is blackened too. Only plane 0 is
    // mapped, so the chroma must follow the luma directly: for 480 x 960 that is 460,800 bytes of
    // luma, then 230,400 of chroma.
    const uint32_t luma = f->u32Height * f->u32PicStride[0];
    const uint32_t size = luma * 3 / 2;
    void *p = KZ_SYS_Mmap(f->u64PhyAddr[0], size);
    if (!p) {
        KZ_LOGE(TAG, "Map address fail: %llu.", (unsigned long long)f->u64PhyAddr[0]);
        return 0;
    }
    memset(p, 16, luma);
    memset(static_cast<uint8_t *>(p) + luma, 128, luma / 2);
    KZ_SYS_Munmap(p, size);
    return 1;
}

void markRear(TVOObjt *o, KZ_VIDEO_FRAME_T *f)
{
    // The mark follows the current filter and not the frame's own kind; SendToVO reads it to
    // choose the direction of the turn.
    if (o->nFilter == DISP_FILTER_REARPREV)
        f->u64UserData = DISP_REAR_PICTURE;
}

// Makes the black frame or blackens it again; 1 when it exists afterwards.
// Under the black lock.
int NewBlkFrame(TVOObjt *o)
{
    if (o->pBlack) {
        // A refill that fails is only logged: the frame still exists and the caller goes on to
        // send it.
        if (!FillBlack(o->pBlack))
            KZ_LOGE(TAG, "Fill frame with black fail.");
        return 1;
    }
    if (o->u32WinNum == 0)
        return 0;
    auto *f = static_cast<KZ_VIDEO_FRAME_T *>(MallocNew(__FILE__, __FUNCTION__, sizeof(KZ_VIDEO_FRAME_T)));
    if (!f)
        return 0;
    f->enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
    f->u32Width = o->u32Width;
    f->u32Height = o->u32Height;
    f->u32PicStride[0] = f->u32PicStride[1] = o->u32Width;
    f->u32FrameSize = o->u32Width * o->u32Height * 3 / 2;
    f->u32BlkId[0] = f->u32BlkId[1] = f->u32BlkId[2] = KZ_INVALID_BLOCKID;
    const KZ_POOL pool = o->pWindows[0].nPool;
    // The frame fits window 0's blocks because they are sized with the rounded-up width and the
    // same height: 691,200 bytes for 480 x 960.
    KZ_BLK blk = KZ_POOL_GetBlock(pool, f->u32FrameSize, nullptr);
    if (blk == KZ_INVALID_BLOCKID) {
        KZ_LOGE(TAG, "Get memory block from pool %d fail.", (int)pool);
        FreeNew(f);
        return 0;
    }
    f->u64PhyAddr[0] = KZ_POOL_Handle2PhysAddr(blk);
    // The chroma plane starts right after the luma, as FillBlack expects.
    f->u64PhyAddr[1] = f->u64PhyAddr[0] + uint64_t(f->u32PicStride[0]) * f->u32Height;
    f->u32BlkId[0] = blk;
    if (!FillBlack(f)) {
        // Not kept: a black frame whose block went back would show whatever
        // the pool's next user writes there.
        KZ_POOL_ReleaseBlock(blk);
        KZ_LOGE(TAG, "Map address fail: %llu.", (unsigned long long)f->u64PhyAddr[0]);
        FreeNew(f);
        return 0;
    }
    // From here the object owns both the frame and its block; DelBlkFrame gives them back.
    o->pBlack = f;
    o->nBlackBlk = blk;
    return 1;
}

void DelBlkFrame(TVOObjt *o)
{
    Lock(o->hBlackLock);
    if (o->nBlackBlk != KZ_INVALID_BLOCKID)
        KZ_POOL_ReleaseBlock(o->nBlackBlk);
    // Resetting both fields makes a repeated call harmless and lets NewBlkFrame start afresh.
    o->nBlackBlk = KZ_INVALID_BLOCKID;
    if (o->pBlack)
        FreeNew(o->pBlack);
    o->pBlack = nullptr;
    UnLock(o->hBlackLock);
    KZ_LOGI(TAG, "Free black frame.");
}

// Shows a picture on window 0; a landscape one turned a quarter into a
// block of its own. The send result, -1 when nothing was sent.
int SendToVO(TVOObjt *o, const KZ_VIDEO_FRAME_T *pic, int16_t offset)
{
    if (o->u32WinNum == 0) {
        KZ_LOGE(TAG, "Display list is empty.");
        return -1;
    }
    const Window &w = o->pWindows[0];
    int32_t r;
    // Portrait and square pictures are sent from their own memory; the copy is there so that the
    // offset can be set without touching the caller's frame.
    if (pic->u32Width <= pic->u32Height) {
        KZ_VIDEO_FRAME_T f = *pic;
        // A picture as wide as the panel, such as the black frame, gets no offset; a 540-wide one
        // on a 480-wide panel does.
        if (f.u32Width != o->u32Width)
            f.s16OffsetLeft = offset;
        r = KZ_VO_SendFrame(w.u32Layer, w.u32Index, &f, 0);
    } else {
        // The turn swaps the sides: 960 x 540 becomes 540 x 960 with a stride of 576, so the
        // chroma plane starts 576 x 960 = 552,960 bytes into the block.
        const uint32_t nw = pic->u32Height, nh = pic->u32Width;
        const uint32_t stride = alignUp(nw, 64);
        const uint32_t size = CalcImgSize(stride, nw, nh, pic->enImgFormat, 64);
        uint64_t phys = 0;
        void *vir = nullptr;
        KZ_BLK blk = KZ_INVALID_BLOCKID;
        // A computed size of 0 counts as a failure without asking for a block.
        int g = size ? BufPoolBlockAddrGet(-1, size, &phys, &vir, &blk) : -1;
        if (g != 0) {
            KZ_LOGE(TAG, "Get memory block fail with code: 0x%x.", (unsigned)g);
            return -1;
        }
        KZ_VIDEO_FRAME_T t{};
        t.u32Width = nw;
        t.u32Height = nh;
        t.enImgFormat = pic->enImgFormat;
        t.u32FrameSize = pic->u32FrameSize;
        t.u32PicStride[0] = t.u32PicStride[1] = stride;
        t.u64PhyAddr[0] = phys;
        t.u64PhyAddr[1] = phys + uint64_t(stride) * nh;
        t.u64VirAddr[0] = uint64_t(uintptr_t(vir));
        t.u64VirAddr[1] = t.u64VirAddr[0] + uint64_t(stride) * nh;
        t.u32BlkId[0] = blk;
        t.u32BlkId[1] = t.u32BlkId[2] = KZ_INVALID_BLOCKID;
        // The mark in the picture decides, not the current filter, so a picture that already
        // arrives with it is turned the same way.
        const bool rear = pic->u64UserData == DISP_REAR_PICTURE;
        r = rear ? KZ_IVPS_FlipAndRotation(pic, 2, 1, &t) : KZ_IVPS_FlipAndRotation(pic, 0, 3, &t);
        if (r != 0) {
            // The block holds no turned picture: nothing is sent from it.
            KZ_LOGE(TAG, "KZ_IVPS_FlipAndRotation fail with code: 0x%x.", (unsigned)r);
            KZ_POOL_ReleaseBlock(blk);
            return -1;
        }
        t.u64UserData = pic->u64UserData;
        t.s16OffsetLeft = offset;
        r = KZ_VO_SendFrame(w.u32Layer, w.u32Index, &t, 0);
        // Reached whether the send worked or not, so this function's hold on the block ends in
        // both cases.
        KZ_POOL_ReleaseBlock(blk);
    }
    if (r != 0)
        KZ_LOGE(TAG, "layer%d-chn%d KZ_VO_SendFrame failed, code = 0x%x", (int)w.u32Layer, (int)w.u32Index,
                (unsigned)r);
    return r;
}

// A 960- or 540-wide picture as it is, any other scaled to 960 x 540 (or
// 540 x 960 when it is portrait) first.
int SendFrame(TVOObjt *o, const KZ_VIDEO_FRAME_T *pic)
{
    // Only the width is tested; the height may be anything. The copy is needed because markRear
    // writes to the frame and the caller's picture is const.
    if (pic->u32Width == kScaledW || pic->u32Width == kScaledH) {
        KZ_VIDEO_FRAME_T f = *pic;
        markRear(o, &f);
        return SendToVO(o, &f, DISP_CROP_OFFSET);
    }
    KZ_LOGW(TAG, "Need resize frame: %u x %u.", pic->u32Width, pic->u32Height);
    // 1920 x 1080 goes to 960 x 540 and 1080 x 1920 to 540 x 960; a square picture is treated as
    // portrait.
    const bool landscape = pic->u32Width > pic->u32Height;
    const uint32_t tw = landscape ? kScaledW : kScaledH, th = landscape ? kScaledH : kScaledW;
    const uint32_t stride = alignUp(tw, 64);
    // 777,600 bytes hold the landscape target; a portrait one needs its
    // 64-aligned stride's worth.
    uint32_t size = stride * th * 3 / 2;
    if (size < kScaledBlock)
        size = kScaledBlock;
    uint64_t phys = 0;
    void *vir = nullptr;
    KZ_BLK blk = KZ_INVALID_BLOCKID;
    int g = BufPoolBlockAddrGet(-1, size, &phys, &vir, &blk);
    // Blocks may be in use for a moment, so the request is repeated after 5 ms; this holds up the
    // calling sender for about 10 ms at most.
    for (int i = 1; g != 0 && i < kScaleTries; ++i) {
        msSleep(5);
        g = BufPoolBlockAddrGet(-1, size, &phys, &vir, &blk);
    }
    if (g != 0) {
        KZ_LOGE(TAG, "Get block fail with code: 0x%x.", (unsigned)g);
        return -1;
    }
    KZ_VIDEO_FRAME_T t{};
    t.u32Width = tw;
    t.u32Height = th;
    t.enImgFormat = pic->enImgFormat;
    t.u32PicStride[0] = t.u32PicStride[1] = stride;
    t.u64PhyAddr[0] = phys;
    t.u64PhyAddr[1] = phys + uint64_t(stride) * th;
    t.u64VirAddr[0] = uint64_t(uintptr_t(vir));
    t.u64VirAddr[1] = t.u64VirAddr[0] + uint64_t(stride) * th;
    t.u32BlkId[0] = blk;
    t.u32BlkId[1] = t.u32BlkId[2] = KZ_INVALID_BLOCKID;
    t.u32FrameSize = stride * th * 3 / 2;
    t.u64PTS = pic->u64PTS;
    t.u64SeqNum = pic->u64SeqNum;
    // Carries a rear-camera mark over to the scaled picture, where SendToVO looks for it.
    t.u64UserData = pic->u64UserData;
    KZ_IVPS_CROP_RESIZE_ATTR_T noCrop{};
    int r = KZ_IVPS_CropResize(pic, &t, &noCrop);
    if (r != 0) {
        KZ_LOGE(TAG, "KZ_IVPS_CropResize fail with code: 0x%x.", (unsigned)r);
    } else {
        markRear(o, &t);
        r = SendToVO(o, &t, DISP_CROP_OFFSET);
    }
    // Given back after a failed scaling as well as after a send. It must stay held until SendToVO
    // returns, which reads the scaled picture from it.
    KZ_POOL_ReleaseBlock(blk);
    return r;
}

void ClearScreen(TVOObjt *o)
{
    // With filter -1 frames of every kind are shown, so the next one replaces the old picture and
    // no black is needed.
    if (o->nFilter == DISP_FILTER_ALL || o->u32WinNum == 0)
        return;
    // The filter calls release their own lock before coming here, so the two locks are not held
    // together and cannot deadlock.
    Lock(o->hBlackLock);
    if (!NewBlkFrame(o)) {
        KZ_LOGE(TAG, "Clear screen, new black frame fail.");
    } else {
        markRear(o, o->pBlack);
        SendToVO(o, o->pBlack, 0);
    }
    UnLock(o->hBlackLock);
}

} // namespace

VOConfig *GetVOConfig(void) { return &g_voCfg; }

void ClearVOPool(KZ_POOL pool, uint64_t size)
{
    printf("Clear VO pool: %u, size: %llu++++.\n", (unsigned)pool, (unsigned long long)size);
    const uint64_t blkSize = size * 3 / 2;
    KZ_BLK blks[kPoolBlocks];
    uint32_t n = 0;
    // All blocks are taken before the first is released. Taking and releasing them one by one
    // could hand out the same block again and leave others uncleared.
    for (uint32_t i = 0; i < kPoolBlocks; ++i) {
        KZ_BLK b = KZ_POOL_GetBlock(pool, blkSize, nullptr);
        // Requests that fail are skipped, so n counts just the blocks that have to be filled and
        // released.
        if (b != KZ_INVALID_BLOCKID)
            blks[n++] = b;
    }
    printf("Before fill black.\n");
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t phys = KZ_POOL_Handle2PhysAddr(blks[i]);
        // The mapping call is given a 32-bit size; a larger block is treated as a failed mapping
        // instead of being cut short.
        void *p = blkSize <= 0xFFFFFFFFull ? KZ_SYS_Mmap(phys, uint32_t(blkSize)) : nullptr;
        if (!p) {
            KZ_LOGE(TAG, "Map address fail: %llu.", (unsigned long long)phys);
        } else {
            memset(p, 16, size);
            memset(static_cast<uint8_t *>(p) + size, 128, size / 2);
            KZ_LOGD(TAG, "Draw black frame success.");
            KZ_SYS_Munmap(p, uint32_t(blkSize));
        }
        KZ_POOL_ReleaseBlock(blks[i]);
    }
    printf("Clear VO pool-----------.\n");
}

TVOObjt *InitDisplay(void)
{
    const MediaDisplayCfg *dc = GetDisplayCfg();
    const uint32_t width = dc->u32Width, height = dc->u32Height;
    if (g_voCfg.bGraphicLayer) {
        // A failure here is only logged; the video output is still brought up.
        if (InitDevFb(width, height))
            KZ_LOGI(TAG, "Initialize frame buffer success.");
        else
            KZ_LOGE(TAG, "Initialize frame buffer fail.");
    } else {
        KZ_LOGW(TAG, "Graphic Layer is not enabled.");
    }
    // Pools, layers and the device's public attributes use this rounded width, while the object
    // keeps the configured one.
    const uint32_t rw = alignUp(width, 16);
    const uint32_t output = dc->u32Output & 0xFF;
    VOConfig &c = g_voCfg;
    c.stPubAttr.u32Mode = dc->u32DevMode;
    c.stPubAttr.u32Width = rw;
    c.stPubAttr.u32Height = height;
    c.stPubAttr.u32IntfSync = output;
    c.u32FifoDepth = dc->u32FifoDepth;
    uint32_t layers = GetWinNum(dc->u32VideoMode);
    // A mode can have more windows than there are layers: mode 2 asks for 4 and gets 2. Layer 0
    // still keeps the mode itself and is tiled into 4 channels.
    if (layers > VO_MAX_LAYERS) {
        KZ_LOGW(TAG, "Video mode %u asks for %u layers, %d used.", dc->u32VideoMode, layers, VO_MAX_LAYERS);
        layers = VO_MAX_LAYERS;
    }
    c.u32LayerNum = layers;
    KZ_POOL pools[VO_MAX_LAYERS] = {KZ_INVALID_POOLID, KZ_INVALID_POOLID};
    bool poolsOk = true;
    for (uint32_t i = 0; i < layers; ++i) {
        VOLayerCfg &l = c.astLayer[i];
        // The configuration outlives the object, so values from an earlier start are wiped first.
        memset(&l, 0, sizeof l);
        l.u32LayerId = i;
        // The second layer is a single full-size channel, whatever the configured mode.
        l.u32ChnMode = i == 1 ? 0 : dc->u32VideoMode;
        // The second layer lies just right of the first, at x = 480 for a 480-wide panel.
        l.stAttr.stDispRect.s32X = i == 1 ? int32_t(rw) : 0;
        l.stAttr.stDispRect.s32Y = 0;
        l.stAttr.stDispRect.u32Width = rw;
        l.stAttr.stDispRect.u32Height = height;
        l.stAttr.stImageSize.u32Width = rw;
        l.stAttr.stImageSize.u32Height = height;
        l.stAttr.u32IntfSync = output;
        l.stAttr.enPixFmt = KZ_FORMAT_YUV420_SEMIPLANAR;
        l.stAttr.u32FifoDepth = dc->u32FifoDepth;
        l.stAttr.u32ChnNr = GetWinNum(l.u32ChnMode);
        // The pool has to exist before StartVO, because its id is part of the layer attributes set
        // there.
        if (!CreateVOPool(kPoolBlocks, uint64_t(rw) * height * 3 / 2, kMetaSize, &pools[i])) {
            KZ_LOGE(TAG, "create pool for layer %d failed", (int)i);
            poolsOk = false;
            break;
        }
        l.stAttr.s32PoolId = pools[i];
        ClearVOPool(pools[i], uint64_t(rw) * height);
        KZ_LOGI(TAG, "Create layer %d pool id = 0x%x, block: %u.", (int)i, (unsigned)pools[i], kPoolBlocks);
    }
    TVOObjt *o = nullptr;
    if (poolsOk) {
        // The screen stays dark until SendMF2Display has handled its first matching picture.
        ScreenPower_Off();
        int32_t r = StartVO(&c);
        if (r == 0) {
            KZ_LOGI(TAG, "Start VO success.");
            o = NewTVOObjt();
            Window *w = o ? static_cast<Window *>(MallocNew(__FILE__, __FUNCTION__, sizeof(Window) * layers)) : nullptr;
            // Without the window array the object is of no use, so it is dropped here and the
            // branch below stops the output.
            if (o && !w) {
                DelTVOObjt(o);
                o = nullptr;
            }
            if (o) {
                o->pWindows = w;
                o->u32WinNum = layers;
                o->bRunning = 1;
                o->nFilter = DISP_FILTER_ALL;
                o->nBlackLeft = DISP_BLACK_FRAMES;
                o->pBlack = nullptr;
                o->nBlackBlk = KZ_INVALID_BLOCKID;
                o->u32Width = width;
                o->u32Height = height;
                for (uint32_t i = 0; i < layers; ++i) {
                    w[i].u32Layer = c.astLayer[i].u32LayerId;
                    w[i].u32Index = i;
                    w[i].nPool = pools[i];
                    KZ_LOGI(TAG, "Create object for window: %d, object: %#x.", (int)i,
                            (unsigned)(uintptr_t)&w[i]);
                }
            } else {
                // The output is already running and no object will be returned to stop it later.
                StopVO(&c);
            }
        } else {
            KZ_LOGE(TAG, "StartVO failed, s32Ret = 0x%x", (unsigned)r);
            media_control_reboot();
        }
    }
    if (!o) {
        KZ_LOGE(TAG, "Create display object fail.");
        // Goes over all slots, not just the layers in use; those without a pool still hold the
        // invalid id from their initialisation.
        for (uint32_t i = 0; i < VO_MAX_LAYERS; ++i)
            DestroyVOPool(pools[i]);
    } else {
        // Created once the object is certain to be returned. Until then no other code has the
        // pointer, so no lock is needed.
        o->hFilterLock = CreateLock();
        o->hBlackLock = CreateLock();
        o->anFilter[0] = DISP_FILTER_ALL;
        o->nDepth = 1;
        o->nFilter = DISP_FILTER_ALL;
    }
    KZ_LOGI(TAG, "Initialize display finished: %#x.", (unsigned)(uintptr_t)o);
    return o;
}

// The locks and the object are freed here, so the picture sources must have stopped calling
// SendMF2Display before this runs.
void DeinitDisplay(TVOObjt *o)
{
    if (!check(o))
        return;
    KZ_LOGI(TAG, "Begin stop video output");
    // Lets a thread waiting in DisplayRun leave its loop.
    o->bRunning = 0;
    for (uint32_t i = 0; i < o->u32WinNum; ++i) {
        if (o->pWindows[i].hRender)
            DestroyThread(o->pWindows[i].hRender);
        if (o->pWindows[i].pQueue)
            DelMFQueue(o->pWindows[i].pQueue);
    }
    // The output is stopped before the black frame's block and the pools go, since it shows
    // pictures from that memory.
    StopVO(&g_voCfg);
    DelBlkFrame(o);
    for (uint32_t i = 0; i < o->u32WinNum; ++i)
        DestroyVOPool(o->pWindows[i].nPool);
    FreeNew(o->pWindows);
    o->pWindows = nullptr;
    o->u32WinNum = 0;
    DestroyLock(o->hFilterLock);
    DestroyLock(o->hBlackLock);
    DelTVOObjt(o);
    KZ_LOGI(TAG, "Stop video output success.");
    // InitDevFb has already closed the framebuffer during InitDisplay, so this has work to do only
    // after a separate InitFb.
    if (g_voCfg.bGraphicLayer)
        DeInitFb();
}

int SendMF2Display(MediaFrame *mf, void *obj)
{
    // Runs before the checks, so the ADAS binding is offered every frame, even with a wrong
    // display object or during the black frames.
    SendMF2ADAS(mf, nullptr);
    if (!mf || !check(obj))
        return 0;
    TVOObjt *o = static_cast<TVOObjt *>(obj);
    if (o->u32WinNum == 0) {
        KZ_LOGE(TAG, "Send frame:%#x to display, object is NULL.", (unsigned)(uintptr_t)mf);
        return 0;
    }
    if (o->nBlackLeft > 0) {
        Lock(o->hBlackLock);
        if (NewBlkFrame(o)) {
            markRear(o, o->pBlack);
            SendToVO(o, o->pBlack, 0);
        }
        UnLock(o->hBlackLock);
        // Counts down even when no black frame could be made, so a lack of memory does not hold
        // back the real pictures for good.
        --o->nBlackLeft;
        return 0;
    }
    // Read once, so both comparisons below see the same value even if the filter changes
    // meanwhile.
    const int32_t filter = o->nFilter;
    if (filter == DISP_FILTER_ALL || filter == mf->nType) {
        SendFrame(o, MF_DESC(mf, KZ_VIDEO_FRAME_T));
        // The exchange returns the old value, so just one call gets in even with several senders.
        // A parking boot uses up the flag too, and later pictures then do not switch the screen on
        // here.
        if (!g_firstPicture.exchange(true)) {
            if (GetBootReason() != 1)
                ScreenPower_On();
            else
                KZ_LOGI(TAG, "Boot by parking event, keep screen off.");
        }
    }
    return 0;
}

void DisplayShowOn(TVOObjt *o, int count)
{
    if (!check(o))
        return;
    // Ends at whichever runs out first. With 30 left, a count of 10 takes about 300 ms and leaves
    // 20 for the frames offered later; a count of 0 or less does nothing.
    while (count > 0 && o->nBlackLeft > 0) {
        --o->nBlackLeft;
        Lock(o->hBlackLock);
        // This path uses SendFrame, so a 480 x 960 black frame is scaled to 540 x 960 first,
        // unlike the black frames sent by SendMF2Display.
        if (NewBlkFrame(o))
            SendFrame(o, o->pBlack);
        UnLock(o->hBlackLock);
        msSleep(30);
        --count;
    }
}

void SetDispFilter(TVOObjt *o, int filter)
{
    if (!check(o))
        return;
    Lock(o->hFilterLock);
    // Only the current filter is compared, so a kind can be on the stack twice: [-1, 4, 5]
    // followed by 4 gives [-1, 4, 5, 4].
    if (o->nFilter == filter) {
        UnLock(o->hFilterLock);
        KZ_LOGW(TAG, "Set same display filter: %d.", filter);
        return;
    }
    if (o->nDepth >= 0 && o->nDepth < DISP_FILTER_DEPTH) {
        o->anFilter[o->nDepth] = filter;
        KZ_LOGI(TAG, "Set display filter %d at %d.", filter, o->nDepth);
        ++o->nDepth;
    } else {
        KZ_LOGE(TAG, "Set display filter, out of range: %d.", o->nDepth);
    }
    o->nFilter = filter;
    UnLock(o->hFilterLock);
    // Called after the unlock and with the new filter already in place, which ClearScreen reads to
    // decide whether black is needed.
    ClearScreen(o);
}

void PopDispFilter(TVOObjt *o, int filter)
{
    if (!check(o))
        return;
    Lock(o->hFilterLock);
    // The stack can be empty after DelDispFilter has removed the last entry.
    if (o->nDepth < 1 || o->nDepth > DISP_FILTER_DEPTH) {
        o->nFilter = DISP_FILTER_ALL;
        UnLock(o->hFilterLock);
        KZ_LOGW(TAG, "Popup filter, statck empty.");
        return;
    }
    // Only the owner of the current filter can pop it; an entry further down needs DelDispFilter.
    if (filter != o->nFilter) {
        const int cur = o->nFilter;
        UnLock(o->hFilterLock);
        KZ_LOGW(TAG, "Popup fail: %d => %d", cur, filter);
        return;
    }
    // For [-1, 5] and filter 5, nDepth drops to 1, index is 0 and the filter becomes -1.
    --o->nDepth;
    const int index = o->nDepth - 1;
    if (index >= 0) {
        o->nFilter = o->anFilter[index];
    } else {
        o->nFilter = DISP_FILTER_ALL;
        KZ_LOGW(TAG, "Index out of range: %d, set to unknown.", index);
    }
    KZ_LOGI(TAG, "Popup filter, index: %d, filter: %d.", index, o->nFilter);
    UnLock(o->hFilterLock);
    ClearScreen(o);
}

void DelDispFilter(TVOObjt *o, int filter)
{
    if (!check(o))
        return;
    Lock(o->hFilterLock);
    const int old = o->nFilter;
    int kept = 0;
    // Keeps the loop inside anFilter whatever nDepth holds.
    const int depth = o->nDepth < 0 ? 0 : (o->nDepth > DISP_FILTER_DEPTH ? DISP_FILTER_DEPTH : o->nDepth);
    for (int i = 0; i < depth; ++i) {
        const int f = o->anFilter[i];
        if (f == filter) {
            KZ_LOGI(TAG, "Delete filter %d at %d.", filter, i);
            continue;
        }
        KZ_LOGI(TAG, "Set filter %d at %d (old: %d)", f, kept, i);
        // Closes the gaps in place; kept is never ahead of i, so no unread entry is overwritten.
        // Deleting 4 from [-1, 4, 5, 4] leaves [-1, 5] and makes 5 current.
        o->anFilter[kept++] = f;
    }
    o->nDepth = kept;
    o->nFilter = kept > 0 ? o->anFilter[kept - 1] : DISP_FILTER_ALL;
    KZ_LOGI(TAG, "After delete: %d filter is: %d, index: %d.", filter, o->nFilter, kept - 1);
    const int now = o->nFilter;
    UnLock(o->hFilterLock);
    // Removing entries below an unchanged top leaves the picture on screen alone.
    if (now != old) {
        ClearScreen(o);
        KZ_LOGI(TAG, "After delete filter, change: %d=>%d.", old, now);
    }
}

int GetDispFilter(TVOObjt *o)
{
    if (!check(o))
        return DISP_FILTER_ALL;
    return o->nFilter;
}

// Blocks the calling thread by polling, so bRunning has to be cleared from another thread.
void DisplayRun(TVOObjt *o)
{
    if (!check(o))
        return;
    while (o->bRunning)
        usSleep(1);
}

// ---- framebuffer -----------------------------------------------------

int InitFb(uint32_t width, uint32_t height)
{
    FbState &fb = g_fb;
    // O_CLOEXEC keeps programs started by this process from inheriting the descriptor.
    fb.fd = kz_dev_open("/dev/fb0", O_RDWR | O_CLOEXEC);
    if (fb.fd < 0) {
        KZ_LOGE(TAG_FB, "Error: cannot open framebuffer device");
        return 0;
    }
    // Closes the device and resets the state, so a later DeInitFb finds nothing to release; the 0
    // it returns is InitFb's own failure result.
    auto fail = [&fb]() {
        kz_dev_close(fb.fd);
        fb = FbState();
        return 0;
    };
    if (kz_dev_ioctl(fb.fd, FBIOGET_FSCREENINFO, &fb.fix) < 0) {
        KZ_LOGE(TAG_FB, "Error reading fixed information");
        return fail();
    }
    if (kz_dev_ioctl(fb.fd, FBIOGET_VSCREENINFO, &fb.var) < 0) {
        KZ_LOGE(TAG_FB, "Error reading variable information");
        return fail();
    }
    // Only these three fields change; the others go back as the driver reported them.
    fb.var.bits_per_pixel = 32;
    fb.var.xres_virtual = width;
    fb.var.yres_virtual = height;
    if (kz_dev_ioctl(fb.fd, FBIOPUT_VSCREENINFO, &fb.var) < 0) {
        KZ_LOGE(TAG_FB, "Error write variable information: %s", strerror(errno));
        return fail();
    }
    // The driver may adjust what was asked for, so the values are read again before the size is
    // worked out from them.
    if (kz_dev_ioctl(fb.fd, FBIOGET_VSCREENINFO, &fb.var) < 0) {
        KZ_LOGE(TAG_FB, "Error reading variable information");
        return fail();
    }
    // Bits are turned into bytes: 32 x 480 x 960 / 8 = 1,843,200. The cast comes first so that the
    // product is computed in size_t.
    fb.size = size_t(fb.var.bits_per_pixel) * fb.var.xres * fb.var.yres / 8;
    void *m = kz_dev_mmap(nullptr, fb.size, PROT_READ | PROT_WRITE, MAP_SHARED, fb.fd, 0);
    if (m == MAP_FAILED) {
        KZ_LOGE(TAG_FB, "Error: failed to map framebuffer device to memory");
        return fail();
    }
    fb.mem = m;
    memset(fb.mem, 0, fb.size);
    KZ_LOGI(TAG_FB, "Initialize fb success, w: %d h: %d, bpp: %d.", (int)fb.var.xres, (int)fb.var.yres,
            (int)fb.var.bits_per_pixel);
    return 1;
}

void DeInitFb(void)
{
    FbState &fb = g_fb;
    // Both parts are tested on their own, so the call does nothing when the framebuffer is not
    // open.
    if (fb.mem)
        kz_dev_munmap(fb.mem, fb.size);
    if (fb.fd >= 0)
        kz_dev_close(fb.fd);
    fb = FbState();
}

int InitDevFb(uint32_t width, uint32_t height)
{
    if (!InitFb(width, height))
        return 0;
    DeInitFb();
    return 1;
}

// Makes the next shown picture count as the first one again, including its check of the boot
// reason.
void DisplayTestForgetFirstPicture(void) { g_firstPicture.store(false); }

int DisplayTestFilterStack(void *display, int out[5])
{
    if (!check(display))
        return -1;
    TVOObjt *o = static_cast<TVOObjt *>(display);
    Lock(o->hFilterLock);
    const int depth = o->nDepth;
    // Only slots in use are copied; the rest of out keeps what the caller had there, so the
    // returned depth tells how many to read.
    for (int i = 0; i < depth && i < DISP_FILTER_DEPTH; ++i)
        out[i] = o->anFilter[i];
    UnLock(o->hFilterLock);
    return depth;
}

// The -1 marks a null or wrong object, since the countdown itself stops at 0.
int DisplayTestBlackLeft(void *display) { return check(display) ? static_cast<TVOObjt *>(display)->nBlackLeft : -1; }
