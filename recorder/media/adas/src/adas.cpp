// The ADAS binding (log tag "ADAS"): pictures of the display scaled and
// converted for the ADAS library, the run thread that hands them over, and
// the results turned into module messages for the interface program.
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <mutex>

#include "kz_adas.h"
#include "kz_adas_testing.h"
#include "kz_common.h"
#include "kz_ivps.h"
#include "kz_mediacfg.h"
#include "kz_mediautil.h"
#include "kz_module.h"
#include "kz_root.h"
#include "kz_sys.h"
#include "media_thread.h"
#include "tx_adas.h"

// The media module's record-start flag and module send function; the
// binding runs without them (recording counts as not started, warnings go
// unsent) when the program has no media module.
extern "C" int MediaGetRecStartFlag(void) __attribute__((weak));
extern "C" ModuleSendFn MediaGetMsgHandle(void) __attribute__((weak));

namespace {

const char *const kTag = "ADAS";
constexpr uint32_t kScaledBytes = ADAS_ALG_WIDTH * ADAS_ALG_HEIGHT * 3 / 2; // 207,360
constexpr int kRgbFormat = KZ_FORMAT_RGB888;
// Below this speed the vehicle counts as standing: ADAS_SendFrame reports 0 to the library and the
// stop-and-go warning may be sent.
constexpr float kStillSpeed = 0.2f;

} // namespace

// Process-wide state of the binding.
uint64_t g_HandleAdas = 0;
int32_t g_bAdasInitFlag = 0;
// Counts the pictures handed to the library, not those offered or converted. ADAS_Init starts it
// at 0 again.
uint64_t g_FrameIndex = 0;
// Atomic because the setters, the display's offers and the library callback may run on different
// threads without a common lock.
std::atomic<int32_t> g_bAdasLDWOpen{0}, g_bAdasFCWOpen{0}, g_bAdasStopGoOpen{0};
KZ_VIDEO_FRAME_T g_stVidewoFrame;
// 1 while a converted picture waits for the run thread. Guarded by s_AdasMetux together with
// g_stVidewoFrame, which must not be rewritten while this is set.
int32_t g_bAdasHasNewFrame = 0;
std::mutex s_AdasMetux;
std::atomic<int32_t> g_bAdasExitFlag{0};
HANDLE g_tidAdasRun = nullptr;
TX_ADAS_RESULT_T g_stAdasRes;
MediaPosInfo g_pData;

namespace {

uint32_t g_nOffered = 0;      // frames offered since the last one taken
bool g_bBufAllocated = false; // guarded by s_AdasMetux
bool g_bStopped = false;      // after ADAS_StopRun; guarded by s_AdasMetux

bool recStarted()
{
    // A weak function that is not linked in has a null address, so the address is tested before
    // the call.
    return MediaGetRecStartFlag && MediaGetRecStartFlag() != 0;
}

ModuleSendFn msgHandle()
{
    return MediaGetMsgHandle ? MediaGetMsgHandle() : nullptr;
}

// The source scaled to 480 x 288 into a block of a common pool. 1 with the
// block in dst, 0 when none was kept.
int convertFrameToAlgSize(const KZ_VIDEO_FRAME_T *src, KZ_VIDEO_FRAME_T *dst)
{
    uint64_t phys = 0;
    void *virt = nullptr;
    KZ_BLK blk = KZ_INVALID_BLOCKID;
    const int r = BufPoolBlockAddrGet(KZ_INVALID_POOLID, kScaledBytes, &phys, &virt, &blk);
    if (r != 0) {
        KZ_LOGE(kTag, "Get block fail with code: 0x%x.", unsigned(r));
        return 0;
    }
    memset(dst, 0, sizeof *dst);
    dst->u32Width = ADAS_ALG_WIDTH;
    dst->u32Height = ADAS_ALG_HEIGHT;
    // Scaling keeps the source format; the change to RGB is a separate step. The block size and
    // the plane offset assume a 4:2:0 layout with two planes.
    dst->enImgFormat = src->enImgFormat;
    dst->u32PicStride[0] = dst->u32PicStride[1] = (ADAS_ALG_WIDTH + 15) / 16 * 16;
    dst->u64PhyAddr[0] = phys;
    // The second plane starts at 480 * 288 = 138,240. This is right because the stride equals the
    // width; an algorithm width that is not a multiple of 16 would need the stride here.
    dst->u64PhyAddr[1] = phys + uint64_t(ADAS_ALG_WIDTH) * ADAS_ALG_HEIGHT;
    dst->u64VirAddr[0] = uint64_t(uintptr_t(virt));
    dst->u64VirAddr[1] = dst->u64VirAddr[0] + uint64_t(ADAS_ALG_WIDTH) * ADAS_ALG_HEIGHT;
    dst->u32BlkId[0] = blk;
    dst->u32BlkId[1] = dst->u32BlkId[2] = KZ_INVALID_BLOCKID;
    dst->u64PTS = src->u64PTS;
    dst->u64SeqNum = src->u64SeqNum;
    dst->u32FrameSize = kScaledBytes;
    KZ_IVPS_CROP_RESIZE_ATTR_T attr;
    memset(&attr, 0, sizeof attr);
    const int32_t ret = KZ_IVPS_CropResize(src, dst, &attr);
    if (ret != 0) {
        KZ_LOGE(kTag, "KZ_IVPS_CropResize fail with code: 0x%x.", unsigned(ret));
        // The block is given back here, so a caller has something to release only after a result
        // of 1.
        KZ_POOL_ReleaseBlock(blk);
        dst->u32BlkId[0] = KZ_INVALID_BLOCKID;
        return 0;
    }
    return 1;
}

bool otv_alloc_adas_mem(const KZ_VIDEO_FRAME_T *scaled)
{
    // Width and height stay zero here. ADAS_SendFrame refuses the picture if they are still zero
    // after the conversion.
    memset(&g_stVidewoFrame, 0, sizeof g_stVidewoFrame);
    g_stVidewoFrame.enImgFormat = kRgbFormat;
    // 480 x 288 pixels of three bytes make 414,720 bytes.
    const uint32_t size = CalcImgSize(scaled->u32PicStride[0], ADAS_ALG_WIDTH, ADAS_ALG_HEIGHT, kRgbFormat, 16);
    uint64_t phys = 0;
    void *virt = nullptr;
    if (size == 0 || KZ_SYS_MemAlloc(&phys, &virt, size, 8, "anonymous") != 0) {
        phys = 0;
        virt = nullptr;
    }
    g_stVidewoFrame.u64PhyAddr[0] = phys;
    g_stVidewoFrame.u64VirAddr[0] = uint64_t(uintptr_t(virt));
    g_stVidewoFrame.u32BlkId[0] = g_stVidewoFrame.u32BlkId[1] = g_stVidewoFrame.u32BlkId[2] = KZ_INVALID_BLOCKID;
    KZ_LOGI(kTag, "otv_alloc_adas_mem (%llx, %llx, %d)", (unsigned long long)phys,
            (unsigned long long)uintptr_t(virt), int(size));
    // Once set, later pictures reuse the same buffer until otv_free_adas_mem runs.
    g_bBufAllocated = phys != 0 || virt != nullptr;
    return g_bBufAllocated;
}

// Under s_AdasMetux: frees the RGB buffer and drops a pending picture.
void otv_free_adas_mem()
{
    // The flag makes a second call harmless, which matters because both the run thread and
    // ADAS_StopRun call this.
    if (g_bBufAllocated)
        KZ_SYS_MemFree(g_stVidewoFrame.u64PhyAddr[0], reinterpret_cast<void *>(uintptr_t(g_stVidewoFrame.u64VirAddr[0])));
    g_stVidewoFrame.u64PhyAddr[0] = 0;
    g_stVidewoFrame.u64VirAddr[0] = 0;
    g_bBufAllocated = false;
    g_bAdasHasNewFrame = 0;
}

// Under s_AdasMetux: the picture as RGB in g_stVidewoFrame. 1 when written.
int convertFrameToRGB888(const KZ_VIDEO_FRAME_T *src)
{
    KZ_VIDEO_FRAME_T scaled;
    if (!convertFrameToAlgSize(src, &scaled))
        return 0;
    int ok = 0;
    // The buffer is allocated with the first picture that gets this far, so a binding that is
    // never used costs no memory.
    if (g_bBufAllocated || otv_alloc_adas_mem(&scaled)) {
        const int32_t ret = KZ_IVPS_CSC(&scaled, &g_stVidewoFrame);
        if (ret == 0)
            ok = 1;
        else
            KZ_LOGE(kTag, "KZ_IVPS_CSC fail with code: 0x%x.", unsigned(ret));
    }
    // The scaled picture is just an intermediate step; its block goes back whether the conversion
    // worked or not.
    KZ_POOL_ReleaseBlock(scaled.u32BlkId[0]);
    return ok;
}

int ADAS_VideoFrameCache(const KZ_VIDEO_FRAME_T *src)
{
    return convertFrameToRGB888(src);
}

void ADAS_Callback(const TX_ADAS_RESULT_T *res, void *)
{
    if (!res) {
        KZ_LOGE(kTag, "Input param error");
        return;
    }
    memcpy(&g_stAdasRes, res, sizeof g_stAdasRes);
    const TX_ADAS_RESULT_T &r = g_stAdasRes;
    KZ_LOGI(kTag, "Recv adas_callback u32ObjectNum = %d, u8FlagLDW = %d, u8FlagFCW = %d, u8FlagFrontCarGo = %d",
            int(r.u32ObjectNum), int(r.u8FlagLDW), int(r.u8FlagFCW), int(r.u8FlagFrontCarGo));
    // Without a detected object no warning is sent, even if a flag is set.
    if (r.u32ObjectNum == 0)
        return;
    ModuleSendFn send = msgHandle();
    if (g_bAdasLDWOpen && r.u8FlagLDW) {
        // Flag value 1 is sent as "0" and any other non-zero value as "1", with a length of 1 that
        // leaves out the terminator.
        const char *text = r.u8FlagLDW == 1 ? "0" : "1";
        if (send)
            send("md_media", "md_ui", ADAS_MSG_LDW, text, 1);
        KZ_LOGI(kTag, "adas_callback LDWS(%d)", int(r.u8FlagLDW));
    }
    if (g_bAdasFCWOpen && r.u8FlagFCW) {
        if (send)
            send("md_media", "md_ui", ADAS_MSG_FCW, nullptr, 0);
        KZ_LOGI(kTag, "adas_callback FCWS");
    }
    if (g_bAdasStopGoOpen && r.u8FlagFrontCarGo) {
        MediaPosInfo pos;
        // Zeroed first, so that a missing position reads as not valid and no message goes out.
        memset(&pos, 0, sizeof pos);
        if (const MediaPosInfo *p = GetPosInfo())
            pos = *p;
        // Sent while the own vehicle stands and its position is valid: a speed of 0.1 passes, 0.2
        // does not. The log line below is written in either case.
        if (pos.u32Flags && pos.fSpeed < kStillSpeed && send)
            send("md_media", "md_ui", ADAS_MSG_STOPGO, nullptr, 0);
        KZ_LOGI(kTag, "adas_callback FSW (stop & go), uValid=%d, fSpeed=%f", int(pos.u32Flags), double(pos.fSpeed));
    }
}

int ADAS_Init()
{
    g_FrameIndex = 0;
    char path[256];
    g_HandleAdas = TxCreatAdasHandle(kz_path(ADAS_CONFIG_FILE, path, sizeof path));
    if (g_HandleAdas == 0) {
        KZ_LOGE(kTag, "TxCreatAdasHandle fail!");
    } else if (TxAdasRegistCallback(g_HandleAdas, ADAS_Callback, nullptr) == 0) {
        g_bAdasInitFlag = 1;
        KZ_LOGI(kTag, "Adas alg init success!");
        return 0;
    }
    // Reached when the handle could not be created and also when the callback was refused; in the
    // second case the handle exists and has to be destroyed.
    g_bAdasInitFlag = 0;
    KZ_LOGE(kTag, "Adas alg init fail!");
    if (g_HandleAdas)
        TxAdasDestroy(g_HandleAdas);
    g_HandleAdas = 0;
    return -1;
}

void ADAS_SendFrame(const KZ_VIDEO_FRAME_T *pic)
{
    if (!pic || !pic->u64PhyAddr[0] || !pic->u64VirAddr[0] || !pic->u32Width || !pic->u32Height) {
        KZ_LOGE(kTag, "Input param error!");
        return;
    }
    if (!g_bAdasInitFlag) {
        KZ_LOGE(kTag, "The adas algorithm has not been initialized!");
        return;
    }
    memset(&g_pData, 0, sizeof g_pData);
    if (const MediaPosInfo *p = GetPosInfo())
        g_pData = *p;
    // Without a valid position there is no speed to pass on, so the picture is dropped and
    // g_FrameIndex does not advance.
    if (!g_pData.u32Flags) {
        KZ_LOGD(kTag, "ADAS_SendFrame: no valid position.");
        return;
    }
    // Small values while standing become exactly 0: 0.15 turns into 0, while 0.2 is passed on
    // unchanged.
    float speed = g_pData.fSpeed < kStillSpeed ? 0.0f : g_pData.fSpeed;
    KZ_LOGD(kTag, "ADAS_SendFrame: width*height = %d*%d, f32Speed = %f", int(pic->u32Width), int(pic->u32Height),
            double(speed));
    TX_ADAS_INPUT_T in;
    memset(&in, 0, sizeof in);
    in.u32Height = pic->u32Height;
    in.u32Width = pic->u32Width;
    in.pVirAddr = uintptr_t(pic->u64VirAddr[0]);
    in.u32PhyAddr = uint32_t(pic->u64PhyAddr[0]);
    TxAdasSetInput(g_HandleAdas, &in, g_FrameIndex, &speed);
    ++g_FrameIndex;
}

void *ADAS_RunThread(void *)
{
    // On failure the thread ends at once, but g_tidAdasRun stays set until ADAS_StopRun has joined
    // it.
    if (ADAS_Init() != 0) {
        KZ_LOGE(kTag, "ADAS_Init fail!");
        return nullptr;
    }
    while (!g_bAdasExitFlag) {
        {
            // Held during the whole hand-over, so SendMF2ADAS cannot write the buffer while the
            // picture is being passed on. The sleep is outside the lock to give it a chance.
            std::lock_guard<std::mutex> g(s_AdasMetux);
            if (g_bAdasHasNewFrame) {
                ADAS_SendFrame(&g_stVidewoFrame);
                // Cleared even when ADAS_SendFrame dropped the picture; otherwise no newer one
                // could replace it.
                g_bAdasHasNewFrame = 0;
            }
        }
        msSleep(10);
    }
    std::lock_guard<std::mutex> g(s_AdasMetux);
    otv_free_adas_mem();
    return nullptr;
}

} // namespace

extern "C" {

int ADAS_StartRun(void)
{
    // Starting twice is a success without effect, as the first thread goes on.
    if (g_tidAdasRun)
        return 0;
    {
        std::lock_guard<std::mutex> g(s_AdasMetux);
        g_bStopped = false;
    }
    // Cleared before the thread runs, so that a stop right after the start
    // is not lost.
    g_bAdasExitFlag = 0;
    if (!startNamedThread(g_tidAdasRun, ADAS_RunThread, nullptr, "adas_run_task")) {
        KZ_LOGE(kTag, "Create Adas run thread failed\n");
        return -1;
    }
    return 0;
}

void ADAS_StopRun(void)
{
    g_bAdasExitFlag = 1;
    if (g_tidAdasRun) {
        // The thread must be gone before its handle and the library handle are destroyed, since it
        // uses the latter. A call from the run thread itself would wait for itself.
        WaitFor(g_tidAdasRun, -1);
        DestroyThread(g_tidAdasRun);
        g_tidAdasRun = nullptr;
    }
    {
        std::lock_guard<std::mutex> g(s_AdasMetux);
        // Needed besides the free in the run thread: a frame offered after that thread let go of
        // the lock may have allocated the buffer again, or no thread was ever started.
        otv_free_adas_mem();
        // Set under the same lock as the free. A frame being converted finishes first, and a later
        // one sees the flag and returns, so no buffer is allocated after the stop.
        g_bStopped = true;
    }
    if (g_HandleAdas)
        TxAdasDestroy(g_HandleAdas);
    g_HandleAdas = 0;
    g_bAdasInitFlag = 0;
}

void ADAS_SetLDWOpen(int on)
{
    g_bAdasLDWOpen = on ? 1 : 0;
}

void ADAS_SetFCWOpen(int on)
{
    g_bAdasFCWOpen = on ? 1 : 0;
}

void ADAS_SetStopGoOpen(int on)
{
    g_bAdasStopGoOpen = on ? 1 : 0;
}

int ADAS_IsOpen(void)
{
    return g_bAdasLDWOpen || g_bAdasFCWOpen || g_bAdasStopGoOpen ? 1 : 0;
}

void kz_adas_testing_reset_count(void)
{
    g_nOffered = 0;
}

void kz_adas_testing_drop_pending(void)
{
    std::lock_guard<std::mutex> g(s_AdasMetux);
    // Drops the waiting picture but keeps the buffer allocated for the next one.
    g_bAdasHasNewFrame = 0;
}

int SendMF2ADAS(MediaFrame *mf, void *ctx)
{
    (void)ctx;
    // Every offer counts, also while recording is off, and the count is reset only at a taken
    // turn. If a warning is switched on after 7 offers, number 8 is skipped and number 9 is taken.
    // The counter is not locked, so offers should come from one thread.
    ++g_nOffered;
    if (!mf || !recStarted() || !ADAS_IsOpen() || g_nOffered % 3 != 0)
        return 0;
    // Reset before the lock is tried, so a turn lost to a busy lock or a waiting picture is not
    // repeated; the next chance comes three offers later.
    g_nOffered = 0;
    // The display must not wait for the library or for a stop, so the frame is given up if the
    // lock is taken.
    std::unique_lock<std::mutex> lk(s_AdasMetux, std::try_to_lock);
    if (!lk.owns_lock() || g_bStopped)
        return 0;
    // A picture still waiting is kept and the new one skipped. The flag is set only after a
    // successful conversion, so the run thread does not see a half-written buffer.
    if (!g_bAdasHasNewFrame && ADAS_VideoFrameCache(&mf->desc.stVFrame))
        g_bAdasHasNewFrame = 1;
    return 0;
}

} // extern "C"
