// The rear raw camera object (log tag "CameraEx").
#include <atomic>
#include <cinttypes>
#include <cstring>

#include "kz_camera_ex.h"
#include "camera_internal.h"
#include "kz_common.h"
#include "kz_deadchk.h"
#include "kz_frmmon.h"
#include "kz_mediacfg.h"
#include "kz_mediautil.h"
#include "kz_mfsink.h"
#include "kz_mvcmsg.h"

// Runs the rear sensor with one thread that takes raw frames from the driver, relabels them as
// 4:2:2, converts them to NV12 in a pool block and delivers them to sink list 0. CreateExtCamera
// creates, initialises and opens in one go, and StartExtCamera then starts the thread.
// DestroyExtCamera undoes whatever was reached, so it also serves as the failure path of creation.
// The first frames are not shown: their time stamps are kept and replayed with the first converted
// picture. Conversion waits for the front camera's status.
struct TCameraEx {
    int32_t nPipe;
    int32_t nSnsId;
    uint8_t nDevId;
    uint8_t pad[3];
    // Tells DestroyExtCamera which sensor steps have to be undone, so a half-built object can be
    // torn down too.
    std::atomic<uint32_t> nFlags; // bit 0 sensor created, bit 1 sensor opened
    SnsHandle *pSns;
    HANDLE hThread;
    MFSinkList *pSink[CAMERA_EX_SINK_MAX];
    TFrmMonitor *hFrmMon;
    // Written by the raw thread when the pool is made and read through GetRearPoolID and
    // GetRearPoolSize, hence atomic.
    std::atomic<int32_t> nPoolId;
    std::atomic<uint32_t> nPoolSize;
};

KZ_OBJT_DEFINE(TCameraEx)

namespace {

const char *const kTag = "CameraEx";
constexpr uint32_t kFlagSns = 0x1, kFlagOpen = 0x2;
constexpr int64_t kNever = TRD_CHK_NEVER;

// What one thread run keeps of the frames it held back.
struct FillState {
    // Entry i of pts and seq describes the same held-back frame, in order of arrival; the pictures
    // themselves are not kept.
    uint64_t pts[CAMERA_EX_FILL_MAX];
    uint64_t seq[CAMERA_EX_FILL_MAX];
    // Rises to CAMERA_EX_FILL_MAX and stays there; frames after that go to conversion.
    int count;
    // Set at the first successful conversion, so the replay happens once per thread run.
    bool filled;
};

bool isCameraEx(const void *h)
{
    if (!h || !IsObjtTCameraEx(h)) {
        KZ_OBJT_LOG_WRONG(kTag, h, TCameraEx);
        return false;
    }
    return true;
}

// Release callback for frames that hold a driver buffer. It gives the buffer back by pipe and
// channel, so both must be set in the frame before it is freed.
void FreeSnsFrame(MediaFrame *mf)
{
    if (!mf) {
        KZ_LOGE(kTag, "Trying to free a NULL YUV frame.");
        return;
    }
    // Without bit 0 the frame holds no driver buffer, so there is nothing to give back and the
    // monitor's count is left alone.
    if (!(mf->nEngineFrm & 1u)) {
        KZ_LOGE(kTag, "FreeSNSFrame, no flag, MFType: %d FrmType: %d Chnl: %d Pipe: %d.", mf->nType,
                mf->desc.stVFrame.enImgFormat, mf->nChn, mf->nPipe);
        return;
    }
    int32_t r = KZ_VIN_ReleaseSnsFrame(static_cast<uint8_t>(mf->nPipe), mf->nChn, &mf->desc.stVFrame);
    if (r != 0)
        KZ_LOGE(kTag, "Camera free sns frame fail: 0x%x, pipe: %d chnl: %d.", static_cast<unsigned>(r), mf->nPipe,
                mf->nChn);
    mf->nEngineFrm &= ~1u;
    auto *cam = static_cast<TCameraEx *>(mf->pRelCtx);
    if (cam && IsObjtTCameraEx(cam))
        UpdateFrame(cam->hFrmMon, -1);
}

// Release callback for converted frames, whose picture lies in a pool block and not in a driver
// buffer.
void FreeMidFrame(MediaFrame *mf)
{
    if (!mf) {
        KZ_LOGE(kTag, "Trying to free invalid frame.");
        return;
    }
    KZ_BLK blk = mf->desc.stVFrame.u32BlkId[0];
    if (blk != KZ_INVALID_BLOCKID)
        KZ_POOL_ReleaseBlock(blk);
    // Marks the block as returned, so a repeated call would not release it twice.
    mf->desc.stVFrame.u32BlkId[0] = KZ_INVALID_BLOCKID;
}

// Hands a frame to sink list `index`; keepers take their own reference and
// the caller's goes afterwards either way.
void deliver(TCameraEx *cam, int index, MediaFrame *mf)
{
    // A missing list means the frame is freed unseen. The caller loses one reference on every
    // path, which the replay in ProcRawFrame counts on.
    if (index >= 0 && index < CAMERA_EX_SINK_MAX && cam->pSink[index])
        MFNotify(cam->pSink[index], mf);
    MFFree(mf);
}

// The conversion pool, made on the first frame after the front camera's
// first frame. False while there is none.
bool CheckPool(TCameraEx *cam)
{
    if (cam->nPoolId.load() != KZ_INVALID_POOLID)
        return true;
    // Status 1 is set by the front camera's thread once a frame has passed its skip count. Until
    // then the rear camera drops its raw frames unconverted.
    if (!GetCamStatus(1))
        return false;
    // Sized for interleaved 4:2:2, which takes 2 bytes a pixel where NV12 takes 1.5. A 1280x720
    // picture would need 1,843,200 bytes against 1,382,400 before alignment, so the converted
    // picture fits with room to spare.
    uint32_t size = CalcImgSize(0, CAMERA_EX_POOL_WIDTH, CAMERA_EX_POOL_HEIGHT, KZ_FORMAT_YUV422_INTERLEAVED, 16);
    KZ_POOL_CONFIG_T cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.u64MetaSize = CAMERA_EX_POOL_META;
    cfg.u64BlkSize = size;
    cfg.u32BlkCnt = CAMERA_EX_POOL_BLOCKS;
    snprintf(cfg.szPartitionName, sizeof cfg.szPartitionName, "anonymous");
    KZ_POOL pool = KZ_POOL_CreatePool(&cfg);
    if (pool == KZ_INVALID_POOLID) {
        KZ_LOGE(kTag, "Create temp pool for preview fail: %u.", static_cast<unsigned>(pool));
        return false;
    }
    // The size is stored before the id, so another thread that already sees a valid id also sees
    // the matching size.
    cam->nPoolSize = size;
    cam->nPoolId = pool;
    KZ_LOGI(kTag, "Create pool for rear camera success: %lu, size: %lu.", static_cast<unsigned long>(pool),
            static_cast<unsigned long>(size));
    return true;
}

// Converts one re-labelled raw frame to NV12 and delivers it (the held-back
// replay on the first conversion of the run).
void ProcRawFrame(TCameraEx *cam, int index, MediaFrame *raw, FillState *fill)
{
    if (!CheckPool(cam))
        return;
    MediaFrame *mf = MFAlloc(MF_TYPE_REAR, FreeMidFrame, cam);
    if (!mf) {
        KZ_LOGE(kTag, "Allocate media frame fail.");
        return;
    }
    KZ_VIDEO_FRAME_T &dst = mf->desc.stVFrame;
    memset(&dst, 0, sizeof dst);
    // FreeMidFrame compares against this marker, so it must be set before the first error exit; a
    // failed block request then frees the frame without releasing a block.
    dst.u32BlkId[0] = dst.u32BlkId[1] = dst.u32BlkId[2] = KZ_INVALID_BLOCKID;
    uint64_t phys = 0;
    void *virt = nullptr;
    KZ_BLK blk = KZ_INVALID_BLOCKID;
    int r = BufPoolBlockAddrGet(cam->nPoolId.load(), cam->nPoolSize.load(), &phys, &virt, &blk);
    if (r != 0) {
        KZ_LOGE(kTag, "Get memory for CSC fail, pool: %d code: 0x%x.", cam->nPoolId.load(), static_cast<unsigned>(r));
        MFFree(mf);
        return;
    }
    // From here the frame owns the block, and MFFree returns it through FreeMidFrame, also when
    // the conversion fails.
    dst.u32BlkId[0] = blk;
    dst.u64PhyAddr[0] = phys;
    dst.u64VirAddr[0] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(virt));
    if (!CSC_UV422_TO_NV12(&raw->desc.stVFrame, &dst)) {
        KZ_LOGE(kTag, "KZ_NPU_CV_CSC fail.");
        MFFree(mf);
        return;
    }
    // Reports the size of the whole pool block, not the smaller amount that NV12 needs.
    dst.u32FrameSize = cam->nPoolSize.load();
    mf->nPipe = raw->nPipe;
    mf->nChn = raw->nChn;
    mf->nGrp = raw->nGrp;
    mf->u64SeqNum = raw->u64SeqNum;
    mf->u64PTS = raw->u64PTS;
    mf->nWidth = raw->nWidth;
    mf->nStream = raw->nStream;
    // Reached only after a successful conversion, so earlier failures leave the replay pending and
    // the stored stamps intact.
    if (!fill->filled) {
        fill->filled = true;
        // Each deliver gives up one reference, so one extra is added per replay. With three stamps
        // held, the frame goes from 1 to 4, the replays use up three, and the last one belongs to
        // the final deliver.
        MFAddRef(mf, fill->count);
        for (int i = 0; i < fill->count; ++i) {
            // The same picture goes out each time under the stamps of a held-back frame. The media
            // frame and the video record inside it are changed together so that they agree.
            mf->u64PTS = dst.u64PTS = fill->pts[i];
            mf->u64SeqNum = dst.u64SeqNum = fill->seq[i];
            KZ_LOGI(kTag, "Fill frame %d, PTS: %llu SeqNo: %llu, RefCnt: %d.", i,
                    static_cast<unsigned long long>(fill->pts[i]), static_cast<unsigned long long>(fill->seq[i]),
                    mf->nRef);
            deliver(cam, index, mf);
            msSleep(4);
        }
        // Puts the picture's own stamps back before it is delivered as itself.
        mf->u64PTS = dst.u64PTS = raw->u64PTS;
        mf->u64SeqNum = dst.u64SeqNum = raw->u64SeqNum;
        printf("Frame refcnt is: %d.\n", mf->nRef);
    }
    deliver(cam, index, mf);
}

// Takes raw frames until told to terminate. The fill state lives on this thread's stack, so each
// start holds back and replays anew.
void *GetRawThread(void *arg)
{
    auto *cam = static_cast<TCameraEx *>(arg);
    if (!isCameraEx(cam))
        return nullptr;
    HANDLE self = GetCurThread();
    FillState fill;
    memset(&fill, 0, sizeof fill);
    bool first = true;
    while (!IsTerminate(self)) {
        MediaFrame *mf = MFAlloc(MF_TYPE_REAR, FreeSnsFrame, cam);
        if (!mf) {
            KZ_LOGE(kTag, "Allocate buffer for YuvGetThread failed.");
            msSleep(10);
            continue;
        }
        // CamaraExReboot is attached only for the wait on the driver; the next checkpoint removes
        // it once the call returns.
        UpdateTrd("BefGetRaw", CamaraExReboot, cam, kNever);
        int32_t r = KZ_VIN_GetSnsFrame(cam->nDevId, 0, &mf->desc.stVFrame, -1);
        UpdateTrd("AftGetRaw", nullptr, nullptr, kNever);
        if (r != 0) {
            MFFree(mf);
            if (IsTerminate(self)) {
                KZ_LOGI(kTag, "[%d]GetRaw thread terminated.", cam->nPipe);
                break;
            }
            msSleep(1);
            continue;
        }
        UpdateFrame(cam->hFrmMon, 1);
        // Set right after the successful get, so each MFFree below returns the buffer to the
        // driver.
        mf->nEngineFrm = 1;
        KZ_VIDEO_FRAME_T &f = mf->desc.stVFrame;
        if (first) {
            first = false;
            KZ_LOGI(kTag, "[QS] Get video frame for rear camera: %llu, SeqNo: %llu, Skip: %d.",
                    static_cast<unsigned long long>(f.u64PTS), static_cast<unsigned long long>(f.u64SeqNum), 0);
            KZ_LOGI(kTag, "[QS][R]First frame PTS is: %llu, SeqNo: %llu, Skip: %d.",
                    static_cast<unsigned long long>(f.u64PTS), static_cast<unsigned long long>(f.u64SeqNum), 0);
            SetCamStatus(0, 1);
        }
        // Needed before the hold-back branch, because FreeSnsFrame uses the pipe and channel when
        // that branch frees the frame.
        mf->nPipe = static_cast<uint32_t>(cam->nPipe);
        mf->nChn = 0;
        // Only the stamps are kept and the buffer goes straight back, so holding frames back does
        // not tie up the driver's buffers.
        if (fill.count < CAMERA_EX_FILL_MAX) {
            fill.pts[fill.count] = f.u64PTS;
            fill.seq[fill.count] = f.u64SeqNum;
            ++fill.count;
            MFFree(mf);
            continue;
        }
        mf->nGrp = 0;
        mf->u64SeqNum = f.u64SeqNum;
        mf->u64PTS = f.u64PTS;
        // Must be taken before the stride is doubled below, as this field keeps the stride the
        // driver reported.
        mf->nWidth = f.u32PicStride[0];
        // Sets rear frames apart from the front camera's streams 0 and 2, although they go to sink
        // list 0 here.
        mf->nStream = 3;
        f.enImgFormat = KZ_FORMAT_YUV422_INTERLEAVED;
        // The data is now described as 4:2:2 with 2 bytes a pixel, so a reported stride of 1280
        // becomes 2560 bytes a line.
        f.u32PicStride[0] *= 2;
        UpdateTrd("BefProcRaw", nullptr, nullptr, 0);
        ProcRawFrame(cam, 0, mf, &fill);
        UpdateTrd("AftProcRaw", nullptr, nullptr, kNever);
        MFFree(mf);
    }
    DelChkTrd();
    SetCamStatus(0, 0);
    KZ_LOGI(kTag, "GetRaw thread exit");
    return nullptr;
}

} // namespace

extern "C" {

TCameraEx *CreateExtCamera(int snsId, uint8_t devId, int pipe)
{
    TCameraEx *cam = NewTCameraEx();
    if (!cam) {
        KZ_LOGE(kTag, "malloc memory for ext-camera fail.");
        return nullptr;
    }
    // Set before the first step that can fail, because DestroyExtCamera compares the id with this
    // marker to decide whether there is a pool to remove.
    cam->nPoolId = KZ_INVALID_POOLID;
    cam->nPoolSize = 0;
    for (int i = 0; i < CAMERA_EX_SINK_MAX; ++i) {
        cam->pSink[i] = CreateMFSink("CameraSink");
        if (!cam->pSink[i])
            KZ_LOGE(kTag, "Create notify sink object %d fail.", i);
    }
    if (!InitExtCamera(cam, snsId, devId, pipe)) {
        DestroyExtCamera(cam);
        return nullptr;
    }
    if (!OpenExtCamera(cam)) {
        KZ_LOGE(kTag, "Open ext camera fail.");
        DestroyExtCamera(cam);
        return nullptr;
    }
    cam->hFrmMon = CreateFrmMonitor(CAMERA_EX_FRM_MON_LIMIT, "rear");
    KZ_LOGI(kTag, "Open ext camera success.");
    return cam;
}

// Creates and configures the sensor handle. The ids, the pointer and the flag are stored only on
// success; on failure the new handle is destroyed and the camera keeps its former fields.
int InitExtCamera(TCameraEx *cam, int snsId, uint8_t devId, int pipe)
{
    if (!isCameraEx(cam))
        return 0;
    SnsHandle *sns = CreateSns(static_cast<uint8_t>(snsId));
    if (!sns) {
        KZ_LOGE(kTag, "Create sensor instance failed.");
        return 0;
    }
    SnsInitReq req;
    memset(&req, 0, sizeof req);
    req.nSnsId = static_cast<uint8_t>(snsId);
    req.nDevId = devId;
    req.nPipeId = static_cast<uint8_t>(pipe);
    if (!InitSns(sns, &req)) {
        KZ_LOGE(kTag, "Initialize external camera failed.");
        DestroySns(sns);
        return 0;
    }
    cam->nSnsId = snsId;
    cam->nDevId = devId;
    cam->nPipe = pipe;
    cam->pSns = sns;
    cam->nFlags |= kFlagSns;
    return 1;
}

int OpenExtCamera(TCameraEx *cam)
{
    if (!isCameraEx(cam))
        return 0;
    if (!cam->pSns) {
        KZ_LOGE(kTag, "Open ext sensor, sensor is NULL.");
        return 0;
    }
    // Opens with OpenDev where the front camera uses OpenSns; no ISP thread is run for this
    // camera.
    int r = OpenDev(cam->pSns);
    if (r)
        cam->nFlags |= kFlagOpen;
    return r;
}

void DestroyExtCamera(TCameraEx *cam)
{
    if (!isCameraEx(cam))
        return;
    // The thread uses the monitor, the sink lists, the sensor and the pool, so it has to be
    // stopped before any of them goes.
    StopExtCamera(cam);
    DestroyFrmMonitor(cam->hFrmMon);
    cam->hFrmMon = nullptr;
    for (MFSinkList *&s : cam->pSink) {
        DestroyMFSink(s);
        s = nullptr;
    }
    // Closing comes before destroying, and each depends on its own flag, so a sensor that was
    // created but never opened is only destroyed.
    if (cam->pSns && (cam->nFlags & kFlagOpen))
        CloseSns(cam->pSns);
    if (cam->pSns && (cam->nFlags & kFlagSns))
        DestroySns(cam->pSns);
    cam->pSns = nullptr;
    cam->nFlags = 0;
    if (cam->nPoolId.load() != KZ_INVALID_POOLID)
        KZ_POOL_MarkDestroyPool(cam->nPoolId.load());
    cam->nPoolId = KZ_INVALID_POOLID;
    DelTCameraEx(cam);
}

int AddCameraExSink(TCameraEx *cam, int index, MFSinkCallback cb, void *ctx)
{
    if (!isCameraEx(cam))
        return 0;
    if (index == -1) {
        int r = 0;
        for (MFSinkList *s : cam->pSink)
            r |= AddMFSinkEx(s, cb, ctx, 1);
        return r;
    }
    if (index < 0 || index >= CAMERA_EX_SINK_MAX) {
        KZ_LOGE(kTag, "Add media data sink, type out of range: %d/%d.", index, CAMERA_EX_SINK_MAX);
        return 0;
    }
    return AddMFSinkEx(cam->pSink[index], cb, ctx, 1);
}

int DelCameraExSink(TCameraEx *cam, MFSinkCallback cb, void *ctx)
{
    if (!isCameraEx(cam))
        return 0;
    int r = 0;
    for (MFSinkList *s : cam->pSink)
        r |= DelMFSink(s, cb, ctx);
    return r;
}

int StartExtCamera(TCameraEx *cam)
{
    if (!isCameraEx(cam))
        return 0;
    // A second start while the thread exists changes nothing and counts as success.
    if (cam->hThread)
        return 1;
    cam->hThread = CreateThread(GetRawThread, 1, cam);
    if (!cam->hThread) {
        KZ_LOGE(kTag, "StartExtCamera fail");
        return 0;
    }
    SetThreadName(cam->hThread, "KZDC-RCamera");
    cam->nFlags |= kFlagOpen;
    ResumeThread(cam->hThread);
    return 1;
}

// Ends the thread but leaves the sensor open, so StartExtCamera can be called again without a new
// initialisation.
void StopExtCamera(TCameraEx *cam)
{
    if (!isCameraEx(cam))
        return;
    if (cam->hThread) {
        DestroyThread(cam->hThread);
        cam->hThread = nullptr;
    }
}

int IsExtCameraStart(TCameraEx *cam)
{
    if (!isCameraEx(cam))
        return 0;
    return cam->hThread ? 1 : 0;
}

// Asks the decoder chip over its register bus whether it reports a usable input, returning 1 or 0.
// A missing handle, sensor object or read function gives 0, as does a sensor type not listed.
int GetSensorDecodeStatus(TCameraEx *cam)
{
    if (!isCameraEx(cam))
        return 0;
    SnsHandle *sns = cam->pSns;
    if (!sns) {
        KZ_LOGE(kTag, "ExtCamera sensor object is null");
        return 0;
    }
    if (!sns->pSnsObj) {
        KZ_LOGE(kTag, "ExtCamera pSnsObj is null");
        return 0;
    }
    auto rd = sns->pSnsObj->pfn_sensor_read_register;
    if (!rd) {
        KZ_LOGE(kTag, "sensor [pfn_sensor_read_register] is null");
        return 0;
    }
    int32_t dev = sns->nDevId;
    switch (sns->nSnsType) {
    case SNS_TYPE_TP9950:
    case SNS_TYPE_TP9951:
        // Register 0x40 must read 0 before register 0x01 is consulted; then bit 7 decides. A value
        // of 0x80 gives 0 and 0x7E gives 1.
        if (rd(dev, 0x40) != 0)
            return 0;
        return (rd(dev, 0x01) & 0x80) ? 0 : 1;
    case SNS_TYPE_XS9950:
        // Bits 1 to 3 must all be set: 0x0F masked with 0x0E leaves 0x0E and gives 1, while 0x0A
        // leaves 0x0A and gives 0.
        return (rd(dev, 0x00) & 0x0E) == 0x0E ? 1 : 0;
    default:
        KZ_LOGE(kTag, "No matching back camera chip found!");
        return 0;
    }
}

// Gives KZ_INVALID_POOLID until the raw thread has made the pool, so callers must test for that
// marker.
int GetRearPoolID(TCameraEx *cam)
{
    if (!isCameraEx(cam))
        return 0;
    return cam->nPoolId.load();
}

uint32_t GetRearPoolSize(TCameraEx *cam)
{
    if (!isCameraEx(cam))
        return 0;
    return cam->nPoolSize.load();
}

// Reports the cut whatever the camera's state; unlike CamaraReboot it has no stream-off flag to
// consult.
void CamaraExReboot(void *arg)
{
    (void)arg;
    ReportStreamCut("raw");
}

} // extern "C"
