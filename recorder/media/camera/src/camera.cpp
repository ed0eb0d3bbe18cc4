// The front camera object (log tag "Camera").
#include <atomic>
#include <cinttypes>
#include <cstring>

#include "kz_camera.h"
#include "camera_internal.h"
#include "kz_common.h"
#include "kz_deadchk.h"
#include "kz_frmmon.h"
#include "kz_mediacfg.h"
#include "kz_mfsink.h"
#include "kz_mvcmsg.h"

// Runs the front sensor on one pipe: one thread keeps the ISP going while another pulls YUV frames
// from the video-input channels and hands each to the sinks of its logical channel. Callers go
// through CreateCamera, InitCamera, OpenCamera and StartCamera in that order, and RestartCamera
// repeats the last three while the sinks stay in place. The channel setup writes g_chnMap and the
// YUV thread reads it on every pass. OpenCamera may override image-quality settings, which the YUV
// thread puts back at a chosen frame number. A stalled stream ends in ReportStreamCut, which the
// rear camera shares.
struct TCamera {
    uint32_t nPipeId;
    uint32_t nSnsId;
    uint32_t nDevId;
    uint32_t nState;        // bit 0 sensor attached, bit 1 pipe open
    // Set only once InitCamera has succeeded in full; DeInitCamera destroys the handle and clears
    // the pointer.
    SnsHandle *pSns;
    HANDLE hIspTrd;
    HANDLE hYuvTrd;
    MFSinkList *pSink[CAMERA_SINK_MAX];
    TFrmMonitor *hFrmMon;
    // Raised around a deliberate stream stop, so that CamaraReboot does not take the missing
    // frames for a failure.
    std::atomic<uint32_t> bStreamOff;
    // Nonzero while the RLTM override is in force and nSavedRltm holds the values to put back. The
    // LSC and CLC pairs below work alike, but the YUV thread tests only this flag before it
    // restores the three.
    uint32_t bRltmRestore;
    uint8_t nSavedRltm[3];  // nAutoMode, nRltmEn, nAlgMode
    uint32_t bLscRestore;
    uint8_t nSavedLsc;
    uint32_t bClcRestore;
    uint8_t nSavedClc;
    // Sequence number of the frame from which the YUV thread restores the saved settings. It
    // starts at 10 and GetRltmCfg may replace it.
    int32_t nResetCnt;
};

KZ_OBJT_DEFINE(TCamera)

namespace {

const char *const kTag = "Camera";
constexpr uint32_t kStateSns = 0x1, kStateOpen = 0x2;
// The video-input channel a frame came from, kept in the media frame's
// descriptor area after the video-input record.
constexpr size_t kVinChnAt = sizeof(KZ_VIDEO_FRAME_T);

// Indexed by video-input channel; the value is the logical channel it feeds, or -1 when it is
// switched off. Atomic because the YUV thread reads it while UpdateCameraChnAttr may be rewriting
// it.
std::atomic<int> g_chnMap[KZ_VIN_MAX_CHN] = {{0}, {-1}, {2}};
std::atomic<int> g_frontCam{0};
// Keeps FreeYUVFrame from repeating its stack dump: only the first frame without the flag is
// reported in the life of the process.
std::atomic<int> g_noFlagReported{0};

bool isCamera(const void *h)
{
    if (!h || !IsObjtTCamera(h)) {
        KZ_OBJT_LOG_WRONG(kTag, h, TCamera);
        return false;
    }
    return true;
}

// Hands a frame to the sinks of a logical channel. Keepers add their own
// reference; the camera's goes after the call either way.
void OnMediaFrame(TCamera *cam, int lch, MediaFrame *mf)
{
    // A frame whose logical channel is out of range or has no sink list is simply freed. Since the
    // reference is given up on every path, the caller must not touch the frame after this call.
    if (lch >= 0 && lch < CAMERA_SINK_MAX && cam->pSink[lch])
        MFNotify(cam->pSink[lch], mf);
    MFFree(mf);
}

// Release callback given to MFAlloc for camera frames. It returns the picture buffer to the driver
// and takes the frame off the monitor's count, undoing what GetYuvThread did when the frame
// arrived.
void FreeYUVFrame(MediaFrame *mf)
{
    if (!mf) {
        KZ_LOGE(kTag, "Trying to free a NULL YUV frame.");
        return;
    }
    // Bit 0 of nEngineFrm says that the driver's buffer is still held. It is set only after a
    // successful get, so a frame that never received a picture is not released to the driver.
    if (mf->nEngineFrm & 1u) {
        // The driver needs the video-input channel, and nChn holds the logical one. With the
        // second resolution path in use, input channel 1 feeds logical channel 0, so releasing by
        // nChn would name channel 0 instead of 1.
        uint8_t vinChn = mf->desc.raw[kVinChnAt];
        int32_t r = KZ_VIN_ReleaseYuvFrame(static_cast<uint8_t>(mf->nPipe), vinChn, &mf->desc.stVFrame);
        if (r != 0)
            KZ_LOGE(kTag, "Camera free frame fail: 0x%x, pipe: %d chnl: %d.", static_cast<unsigned>(r), mf->nPipe,
                    vinChn);
        // Cleared even when the release failed, so a second call cannot hand the same buffer back
        // again.
        mf->nEngineFrm &= ~1u;
        auto *cam = static_cast<TCamera *>(mf->pRelCtx);
        if (isCamera(cam))
            UpdateFrame(cam->hFrmMon, -1);
        return;
    }
    if (g_noFlagReported.exchange(1) == 0) {
        ShowStack(1);
        KZ_LOGE(kTag, "FreeYUVFrame, no flag, MFType: %d FrmType: %d Chnl: %d Pipe: %d.", mf->nType,
                mf->desc.stVFrame.enImgFormat, mf->nChn, mf->nPipe);
    }
}

// Applies (restore 0) or undoes (1) one byte-wide IQ override.
template <typename Rec>
int setOneByte(TCamera *cam, int restore, const char *name, uint32_t &flag, uint8_t &saved,
               uint32_t (*get)(uint32_t, Rec *), uint32_t (*set)(uint32_t, const Rec *), int (*cfg)(uint8_t *))
{
    // The name only selects the log texts; the record type and the three function pointers decide
    // which setting is read and written.
    bool lsc = name[0] == 'l';
    if (restore && !flag) {
        {
            if (lsc)
                KZ_LOGI(kTag, "No need to restore lsc param.");
            else
                KZ_LOGI(kTag, "No need to restore clc param.");
        }
        return 0;
    }
    Rec *rec = static_cast<Rec *>(calloc(1, sizeof(Rec)));
    if (!rec)
        return 0;
    // Stays 0 for a failure and for "nothing to change" alike, so the caller cannot tell the two
    // apart from the result.
    int ok = 0;
    uint32_t r = get(cam->nPipeId, rec);
    if (r != 0) {
        {
            if (lsc)
                KZ_LOGE(kTag, "KZ_ISP_IQ_GetLscParam fail with code: 0x%x.",
                r);
            else
                KZ_LOGE(kTag, "KZ_ISP_IQ_GetClcParam fail with code: 0x%x.",
                r);
        }
        free(rec);
        return 0;
    }
    // The whole record is read first and written back with one byte changed, so the other fields
    // keep the values the ISP reported.
    if (restore) {
        rec->nAlgMode = saved;
    } else {
        uint8_t want = 0;
        if (!cfg(&want)) {
            if (lsc)
                KZ_LOGE(kTag, "");
            else
                KZ_LOGE(kTag, "Get clc AlgMode fail.");
            free(rec);
            return 0;
        }
        // Saved before the record is altered. If the ISP reports 2 and the configuration wants 0,
        // 2 is saved, 0 is written and the flag goes up; the later restore writes 2 and lowers the
        // flag.
        saved = rec->nAlgMode;
        // An equal value ends the call without a write and without raising the flag, so there is
        // nothing to restore later.
        if (want == saved) {
            if (lsc)
                KZ_LOGI(kTag, "LscParam not changed, nAlgMode: %u.", want);
            free(rec);
            return 0;
        }
        {
            if (lsc)
                KZ_LOGI(kTag, "KZ_ISP_IQ_GetLscParam, nAlgMode: %u => %u.",
                saved, want);
            else
                KZ_LOGI(kTag, "KZ_ISP_IQ_GetClcParam, nAlgMode: %u => %u.",
                saved, want);
        }
        rec->nAlgMode = want;
    }
    r = set(cam->nPipeId, rec);
    if (r != 0) {
        {
            if (lsc)
                KZ_LOGE(kTag, "KZ_ISP_IQ_SetLscParam fail with code: 0x%x.",
                r);
            else
                KZ_LOGE(kTag, "KZ_ISP_IQ_SetClcParam fail with code: 0x%x.",
                r);
        }
    } else {
        // The flag moves only after a successful write. A failed restore therefore leaves it
        // raised, and the saved byte is still usable for another attempt.
        flag = restore ? 0 : 1;
        if (lsc)
            KZ_LOGI(kTag, "KZ_ISP_IQ_SetLscParam success: %d.", rec->nAlgMode);
        else
            KZ_LOGI(kTag, "KZ_ISP_IQ_SetClcParam success, nAlgMode: %u.", rec->nAlgMode);
        ok = 1;
    }
    free(rec);
    return ok;
}

// Keeps calling KZ_ISP_Run for the camera's pipe until the thread is told to terminate, yielding
// after each call so that other threads get their turn.
void *ISPRunThread(void *arg)
{
    auto *cam = static_cast<TCamera *>(arg);
    if (!cam) {
        KZ_LOGE(kTag, "ISP thread loop, camera object is NULL.");
        return nullptr;
    }
    HANDLE self = GetCurThread();
    KZ_LOGI(kTag, "ISP thread %p start for pipe: %d +++", self, cam->nPipeId);
    while (!IsTerminate(self)) {
        KZ_ISP_Run(static_cast<uint8_t>(cam->nPipeId));
        Yield();
    }
    KZ_LOGI(kTag, "ISP thread %p wil stop for pipe: %d ---", self, cam->nPipeId);
    return nullptr;
}

// Visits the enabled video-input channels in turn, labels each frame and passes it to
// OnMediaFrame. Every allocated frame leaves the loop body through MFFree, directly or inside
// OnMediaFrame.
void *GetYuvThread(void *arg)
{
    auto *cam = static_cast<TCamera *>(arg);
    if (!cam) {
        KZ_LOGW(kTag, "In get YUV thread function, camera object is NULL.");
        return nullptr;
    }
    if (!isCamera(cam))
        return nullptr;
    HANDLE self = GetCurThread();
    uint8_t pipe = static_cast<uint8_t>(cam->nPipeId);
    KZ_LOGI(kTag, "GetYUV thread %p for pipe %d start +++", self, pipe);
    // Counted separately for each input channel, so each one drops its own first
    // CAMERA_SKIP_FRAMES frames.
    int skip[KZ_VIN_MAX_CHN] = {CAMERA_SKIP_FRAMES, CAMERA_SKIP_FRAMES, CAMERA_SKIP_FRAMES};
    bool first = true;
    const int64_t never = static_cast<int64_t>(~0ull);
    while (!IsTerminate(self)) {
        for (int vin = 0; vin < KZ_VIN_MAX_CHN; ++vin) {
            // Loaded once per pass, so the frame is labelled with one consistent value even if the
            // map changes while the driver is being waited on.
            int lch = g_chnMap[vin].load();
            if (lch == -1)
                continue;
            UpdateTrd("BefMFAlloc", nullptr, nullptr, never);
            MediaFrame *mf = MFAlloc(MF_TYPE_CAMERA, FreeYUVFrame, cam);
            UpdateTrd("AftMFAlloc", nullptr, nullptr, never);
            if (!mf) {
                KZ_LOGE(kTag, "Allocate buffer for YuvGetThread failed.");
                msSleep(10);
                continue;
            }
            // The checkpoint before the blocking get is the one that carries CamaraReboot and the
            // camera; the others in this loop pass null for both. The one straight after the get
            // thus ends the period in which the callback applies.
            UpdateTrd("BefGetYUV", CamaraReboot, cam, never);
            int32_t r = KZ_VIN_GetYuvFrame(pipe, static_cast<uint8_t>(vin), &mf->desc.stVFrame, CAMERA_GET_TIMEOUT_MS);
            UpdateTrd("AftGetYUV", nullptr, nullptr, never);
            if (r != 0) {
                UpdateTrd("BefMFFree", nullptr, nullptr, never);
                MFFree(mf);
                UpdateTrd("AftMFFree", nullptr, nullptr, never);
                if (IsTerminate(self)) {
                    KZ_LOGI(kTag, "[%d][%d] GetYUV thread terminated.", pipe, vin);
                    // Leaves only the channel loop; the outer loop then sees the same terminate
                    // request and ends, so the clean-up below still runs.
                    break;
                }
                msSleep(1);
                continue;
            }
            UpdateFrame(cam->hFrmMon, 1);
            const KZ_VIDEO_FRAME_T &f = mf->desc.stVFrame;
            mf->nChn = static_cast<uint8_t>(lch);
            mf->nPipe = pipe;
            mf->u64SeqNum = f.u64SeqNum;
            mf->u64PTS = f.u64PTS;
            // Takes the line stride of the first plane, which may be larger than the visible
            // width.
            mf->nWidth = f.u32PicStride[0];
            if (lch == 0) {
                mf->nGrp = 0;
            } else if (lch == 2) {
                mf->nGrp = 1;
            } else {
                KZ_LOGW(kTag, "nChnl:%d is not correct.", lch);
                mf->nGrp = 0;
            }
            mf->nStream = lch;
            // From here on the driver's buffer belongs to this frame, so the flag, the pipe and
            // the input channel must be in place before any MFFree below.
            mf->nEngineFrm = 1;
            mf->desc.raw[kVinChnAt] = static_cast<uint8_t>(vin);

            // The restore is tested before the skip, so dropped frames count too. With nResetCnt
            // at 10, the first frame numbered 10 or more triggers it, and success clears the flag
            // so it happens once. A negative count becomes a huge unsigned number here, which in
            // practice puts the restore off for good.
            if (cam->bRltmRestore && f.u64SeqNum >= static_cast<uint64_t>(static_cast<int64_t>(cam->nResetCnt))) {
                KZ_LOGI(kTag, "Need to restore rltm config: %llu / %d.", static_cast<unsigned long long>(f.u64SeqNum),
                        cam->nResetCnt);
                SetRltmCfg(cam, 1);
                SetLscCfg(cam, 1);
                SetClcCfg(cam, 1);
            }
            if (skip[vin] > 0) {
                // Copied out because f refers into the frame, which must not be read once MFFree
                // has been called.
                uint64_t seq = f.u64SeqNum;
                UpdateTrd("BefFMFree", nullptr, nullptr, never);
                MFFree(mf);
                UpdateTrd("AftMFFree", nullptr, nullptr, never);
                --skip[vin];
                KZ_LOGI(kTag, "Skip frame, seq: %llu, chnl: %d skip count: %d.", static_cast<unsigned long long>(seq),
                        vin, skip[vin]);
                msSleep(1);
                continue;
            }
            if (first) {
                first = false;
                KZ_LOGI(kTag, "[QS][F] First frame PTS is: %llu (SeqNo: %llu).",
                        static_cast<unsigned long long>(f.u64PTS), static_cast<unsigned long long>(f.u64SeqNum));
                // Announced only when a frame has survived the skip. CheckPool in the rear camera
                // waits for this status before it creates its conversion pool.
                SetCamStatus(1, 1);
            }
            UpdateTrd("BefFMSink", nullptr, nullptr, never);
            OnMediaFrame(cam, lch, mf);
            UpdateTrd("AftFMSink", nullptr, nullptr, never);
            msSleep(1);
        }
    }
    // The thread withdraws from the checker before it ends, so that its silence is not taken for a
    // stall.
    DelChkTrd();
    SetCamStatus(1, 0);
    KZ_LOGI(kTag, "GetYUV thread %p for Pipe %d will exit ---", self, pipe);
    return nullptr;
}

} // namespace

extern "C" {

int GetSnsChnMap(int vinChn) { return vinChn >= 0 && vinChn < KZ_VIN_MAX_CHN ? g_chnMap[vinChn].load() : -1; }

// Chooses which input channel feeds logical channel 0, then switches each channel on or off to
// match the map. It is called after InitSns, whose channel record it adjusts, and again from
// UpdateCameraChnAttr.
int _SetSnsChnAttr_(SnsHandle *sns)
{
    if (!sns)
        return 0;
    // With a nonzero resolution index, input channel 1 delivers the configured size as logical
    // channel 0 and input channel 0 is off; with index 0 it is the other way round. Exactly one of
    // the two is on.
    if (GetResIdx() != 0) {
        MediaVideoRes res = GetVideoRes();
        KZ_VIN_CHN_ENTRY_T &c1 = sns->tChnAttr.tChnAttr[1];
        c1.nWidth = res.u32Width;
        c1.nHeight = res.u32Height;
        // Rounds the stride up to a multiple of 64: a width of 1080 gives 1143 / 64 = 17, so 1088,
        // while 1920 is already a multiple and stays 1920.
        c1.nWidthStride = (res.u32Width + 63u) / 64u * 64u;
        g_chnMap[0] = -1;
        g_chnMap[1] = 0;
    } else {
        g_chnMap[0] = 0;
        g_chnMap[1] = -1;
    }
    g_chnMap[2] = 2;
    for (int c = 0; c < KZ_VIN_MAX_CHN; ++c) {
        if (g_chnMap[c] != -1) {
            KZ_LOGI(kTag, "enable sns chn: %d.", c);
            EnableSnsChn(sns, c);
        } else {
            KZ_LOGI(kTag, "disable sns chn: %d.", c);
            DisableSnsChn(sns, c);
        }
    }
    return 1;
}

// Builds the object with its sink lists and frame monitor but no sensor. A sink list that cannot
// be created is logged and left null, and OnMediaFrame skips it.
TCamera *CreateCamera(void)
{
    TCamera *cam = NewTCamera();
    if (!cam) {
        KZ_LOGE(kTag, "Create camera object fail.");
        return nullptr;
    }
    for (int i = 0; i < CAMERA_SINK_MAX; ++i) {
        cam->pSink[i] = CreateMFSink("CameraSink");
        if (!cam->pSink[i])
            KZ_LOGE(kTag, "Create notify sink object %d fail.", i);
    }
    cam->hFrmMon = CreateFrmMonitor(CAMERA_FRM_MON_LIMIT, "camera");
    cam->bStreamOff = 0;
    cam->nResetCnt = 10;
    return cam;
}

// Creates and configures the sensor handle, attaching it only if each step succeeds. An earlier
// handle must have gone through DeInitCamera first, because pSns is overwritten here.
int InitCamera(TCamera *cam, CameraInitReq *req)
{
    if (!isCamera(cam) || !req)
        return 0;
    cam->nPipeId = req->nPipeId;
    cam->nSnsId = req->nSnsId;
    cam->nDevId = req->nDevId;
    KZ_LOGI(kTag, "Initialize camera, SnsID: %d PipeID: %d", cam->nSnsId, cam->nPipeId);
    SnsHandle *sns = CreateSns(req->nSnsId);
    if (!sns) {
        KZ_LOGE(kTag, "Initialize sensor instance failed.");
        return 0;
    }
    SnsInitReq sreq;
    memset(&sreq, 0, sizeof sreq);
    sreq.nSnsId = req->nSnsId;
    sreq.nDevId = req->nDevId;
    sreq.nPipeId = req->nPipeId;
    sreq.pPlan = req->pPlan;
    sreq.nPoolCnt = req->nPoolCnt;
    // The channel setup changes the record that InitSns fills, so it has to come second, and it is
    // skipped when InitSns fails.
    int ok = InitSns(sns, &sreq) && _SetSnsChnAttr_(sns);
    // nPoolCnt travels both ways: the caller's count goes in with the request and the updated one
    // comes back, even if the initialisation failed.
    req->nPoolCnt = sreq.nPoolCnt;
    if (!ok) {
        KZ_LOGE(kTag, "Initialize  camera failed.");
        KZ_LOGE(kTag, "Initialize camera return false.");
        DestroySns(sns);
        return 0;
    }
    KZ_LOGI(kTag, "Initialize camera success, SnsID: %d, DevID: %d, Pipe: %d", cam->nSnsId, cam->nDevId, cam->nPipeId);
    cam->pSns = sns;
    cam->nState |= kStateSns;
    return 1;
}

// With restore 0 it saves the three current bytes and applies the configured ones; with 1 it
// writes the saved ones back. It returns 1 only when something was written, and OpenCamera uses
// that to decide about LSC and CLC.
int SetRltmCfg(TCamera *cam, int restore)
{
    if (!isCamera(cam))
        return 0;
    if (restore && !cam->bRltmRestore) {
        KZ_LOGI(kTag, "Rltm not changed, not need to restore.");
        return 0;
    }
    auto *rec = static_cast<KZ_ISP_IQ_RLTM_PARAM_T *>(calloc(1, sizeof(KZ_ISP_IQ_RLTM_PARAM_T)));
    if (!rec)
        return 0;
    uint32_t r = KZ_ISP_IQ_GetRltmParam(cam->nPipeId, rec);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_ISP_IQ_GetRltmParam fail with code: 0x%x.", r);
        free(rec);
        return 0;
    }
    if (restore) {
        rec->nAutoMode = cam->nSavedRltm[0];
        rec->nRltmEn = cam->nSavedRltm[1];
        rec->nAlgMode = cam->nSavedRltm[2];
    } else {
        cam->nSavedRltm[0] = rec->nAutoMode;
        cam->nSavedRltm[1] = rec->nRltmEn;
        cam->nSavedRltm[2] = rec->nAlgMode;
        // Passed in holding the present count, and stored only if the configuration could be read.
        int32_t resetCnt = cam->nResetCnt;
        if (!GetRltmCfg(&rec->nRltmEn, &rec->nAutoMode, &rec->nAlgMode, &resetCnt)) {
            KZ_LOGE(kTag, "Get Rltm config fail.");
            free(rec);
            return 0;
        }
        cam->nResetCnt = resetCnt;
        // If the three bytes match what the ISP already has, the write is left out. For example,
        // saved 1, 1, 0 against a configured 1, 0, 0 differs in nRltmEn, so the record is written
        // and the restore flag raised.
        if (rec->nAutoMode == cam->nSavedRltm[0] && rec->nRltmEn == cam->nSavedRltm[1] &&
            rec->nAlgMode == cam->nSavedRltm[2]) {
            KZ_LOGI(kTag, "RLTM not changed, nRltmEn: %u, nAutoMode: %u, nAlgMode: %u.", rec->nRltmEn, rec->nAutoMode,
                    rec->nAlgMode);
            free(rec);
            return 0;
        }
        KZ_LOGI(kTag, "Get old rltm config, nRltmEn: %u, nAutoMode: %u, nAlgMode: %u.", cam->nSavedRltm[1],
                cam->nSavedRltm[0], cam->nSavedRltm[2]);
    }
    r = KZ_ISP_IQ_SetRltmParam(cam->nPipeId, rec);
    if (r != 0) {
        KZ_LOGE(kTag, "KZ_ISP_IQ_SetRltmParam fail with code: 0x%x.", r);
        free(rec);
        return 0;
    }
    // Changed only after a successful write, so a failed restore is tried again on the next frame
    // the YUV thread receives.
    cam->bRltmRestore = restore ? 0 : 1;
    KZ_LOGI(kTag, "KZ_ISP_IQ_SetRltmParam, nRltmEn: %u, nAutoMode: %u, nAlgMode: %u.", rec->nRltmEn, rec->nAutoMode,
            rec->nAlgMode);
    free(rec);
    return 1;
}

int SetLscCfg(TCamera *cam, int restore)
{
    if (!isCamera(cam))
        return 0;
    return setOneByte<KZ_ISP_IQ_LSC_PARAM_T>(cam, restore, "lsc", cam->bLscRestore, cam->nSavedLsc,
                                             KZ_ISP_IQ_GetLscParam, KZ_ISP_IQ_SetLscParam, GetLscCfg);
}

int SetClcCfg(TCamera *cam, int restore)
{
    if (!isCamera(cam))
        return 0;
    return setOneByte<KZ_ISP_IQ_CLC_PARAM_T>(cam, restore, "clc", cam->bClcRestore, cam->nSavedClc,
                                             KZ_ISP_IQ_GetClcParam, KZ_ISP_IQ_SetClcParam, GetClcCfg);
}

// Opens the sensor and then applies the image-quality overrides. Their outcome does not affect the
// result, which is that of OpenSns.
int OpenCamera(TCamera *cam)
{
    if (!isCamera(cam))
        return 0;
    KZ_LOGI(kTag, "Start open camera[%d][%d]", cam->nSnsId, cam->nPipeId);
    if (!cam->pSns) {
        KZ_LOGE(kTag, "Open sensor, sensor is NULL.");
        return 0;
    }
    int r = OpenSns(cam->pSns);
    KZ_LOGI(kTag, "Open camera[%d][%d] result: %d", cam->nSnsId, cam->nPipeId, r);
    if (r) {
        cam->nState |= kStateOpen;
        // LSC and CLC are overridden only if RLTM really changed. The YUV thread relies on this,
        // as it looks at the RLTM flag alone before restoring the three.
        if (SetRltmCfg(cam, 0)) {
            SetLscCfg(cam, 0);
            SetClcCfg(cam, 0);
        }
    }
    return r;
}

int StartCamera(TCamera *cam)
{
    if (!isCamera(cam))
        return 0;
    // An existing handle is kept, so a call after a partial failure creates only the thread that
    // is missing.
    if (!cam->hIspTrd)
        cam->hIspTrd = CreateThread(ISPRunThread, 1, cam);
    if (!cam->hYuvTrd)
        cam->hYuvTrd = CreateThread(GetYuvThread, 1, cam);
    // Checked before either thread is resumed, so neither is resumed by a call in which one could
    // not be created.
    if (!cam->hIspTrd || !cam->hYuvTrd) {
        KZ_LOGE(kTag, "Start camera[%d][%d] fail", cam->nSnsId, cam->nPipeId);
        return 0;
    }
    SetThreadName(cam->hIspTrd, "KZDC-ISPRuner");
    SetThreadName(cam->hYuvTrd, "KZDC-VinGetYUV");
    ResumeThread(cam->hIspTrd);
    ResumeThread(cam->hYuvTrd);
    KZ_LOGD(kTag, "Start camera[%d][%d] success", cam->nSnsId, cam->nPipeId);
    g_frontCam = 1;
    return 1;
}

// Closes the sensor only if the open bit is set, then clears the bit. A second call just logs and
// still returns 1, which StopCamera and RestartCamera depend on.
int CloseCamera(TCamera *cam)
{
    if (!isCamera(cam))
        return 0;
    if (cam->pSns && (cam->nState & kStateOpen)) {
        CloseSns(cam->pSns);
        cam->nState &= ~kStateOpen;
    } else {
        KZ_LOGI(kTag, "Camera not open.");
    }
    return 1;
}

void StopCamera(TCamera *cam)
{
    if (!isCamera(cam))
        return;
    // The frame thread goes first, while the ISP loop is still being served, and the sensor is
    // closed only after both, since both loops work on its pipe.
    if (cam->hYuvTrd) {
        printf("Before stop YUV thread.\n");
        DestroyThread(cam->hYuvTrd);
        cam->hYuvTrd = nullptr;
        printf("After stop YUV thread.\n");
    }
    if (cam->hIspTrd) {
        printf("Before stop ISP thread.\n");
        DestroyThread(cam->hIspTrd);
        cam->hIspTrd = nullptr;
        printf("After stop ISP thread.\n");
    }
    CloseCamera(cam);
    KZ_LOGI(kTag, "Stop camera[%d][%d]---", cam->nSnsId, cam->nPipeId);
}

void DeInitCamera(TCamera *cam)
{
    if (!isCamera(cam))
        return;
    if (cam->pSns) {
        DestroySns(cam->pSns);
        cam->pSns = nullptr;
        cam->nState &= ~kStateSns;
    }
}

// The threads are stopped before the monitor, sensor and sink lists go, because GetYuvThread uses
// them; the object itself is deleted last.
void DestroyCamera(TCamera *cam)
{
    if (!isCamera(cam))
        return;
    StopCamera(cam);
    DestroyFrmMonitor(cam->hFrmMon);
    cam->hFrmMon = nullptr;
    DeInitCamera(cam);
    for (MFSinkList *&s : cam->pSink) {
        DestroyMFSink(s);
        s = nullptr;
    }
    DelTCamera(cam);
}

// Rebuilds the sensor and threads inside the same object, so registered sinks stay valid. If a
// step fails it returns 0 at once and leaves the earlier steps in place.
int RestartCamera(TCamera *cam)
{
    if (!isCamera(cam))
        return 0;
    KZ_LOGW(kTag, "Trying to stop camera...");
    StopCamera(cam);
    CloseCamera(cam);
    DeInitCamera(cam);
    KZ_LOGI(kTag, "Starting camera...");
    // The request starts from an empty plan and a pool count of zero; only the three ids are
    // carried over from the camera.
    KZ_POOL_FLOORPLAN_T plan;
    memset(&plan, 0, sizeof plan);
    CameraInitReq req;
    memset(&req, 0, sizeof req);
    req.pPlan = &plan;
    req.nSnsId = static_cast<uint8_t>(cam->nSnsId);
    req.nDevId = static_cast<uint8_t>(cam->nDevId);
    req.nPipeId = static_cast<uint8_t>(cam->nPipeId);
    if (!InitCamera(cam, &req)) {
        KZ_LOGE(kTag, "Restart, initialize camera fail.");
        return 0;
    }
    if (!OpenCamera(cam)) {
        KZ_LOGE(kTag, "Restart camera, open camera fail.");
        return 0;
    }
    if (!StartCamera(cam)) {
        KZ_LOGE(kTag, "Restart camera, start camera fail.");
        return 0;
    }
    KZ_LOGW(kTag, "ISP started!");
    return 1;
}

int AddCameraSink(TCamera *cam, int index, MFSinkCallback cb, void *ctx)
{
    if (!isCamera(cam))
        return 0;
    // Index -1 registers the callback on each list, and the result is nonzero if at least one
    // registration was accepted.
    if (index == -1) {
        int r = 0;
        for (MFSinkList *s : cam->pSink)
            r |= AddMFSink(s, cb, ctx);
        return r;
    }
    if (index < 0 || index >= CAMERA_SINK_MAX) {
        KZ_LOGE(kTag, "Add media data sink, type out of range: %d/%d.", index, CAMERA_SINK_MAX);
        return 0;
    }
    return AddMFSink(cam->pSink[index], cb, ctx);
}

int DelCameraSink(TCamera *cam, MFSinkCallback cb, void *ctx)
{
    if (!isCamera(cam))
        return 0;
    int r = 0;
    for (MFSinkList *s : cam->pSink)
        r = DelMFSink(s, cb, ctx);
    return r;
}

int CameraStreamOff(TCamera *cam)
{
    if (!isCamera(cam))
        return 0;
    // Raised before the stream stops, so there is no moment without frames in which CamaraReboot
    // would still report a cut.
    cam->bStreamOff = 1;
    return SnsStreamOff(cam->pSns);
}

int CameraStreamOn(TCamera *cam)
{
    if (!isCamera(cam))
        return 0;
    cam->bStreamOff = 0;
    return SnsStreamOn(cam->pSns);
}

int ReloadBinFile(TCamera *cam)
{
    if (!isCamera(cam))
        return 0;
    return TryLoadBin(cam->pSns);
}

int UpdateCameraChnAttr(TCamera *cam)
{
    if (!isCamera(cam))
        return 0;
    return _SetSnsChnAttr_(cam->pSns);
}

// These two check only for null, not for the object type, and pass the null on to the caller.
KZ_VIN_SNS_ATTR_T *GetCameraSnsAttr(TCamera *cam) { return cam ? GetSnsAttr(cam->pSns) : nullptr; }
KZ_VIN_CHN_ENTRY_T *GetCameraChnlAttr(TCamera *cam) { return cam ? GetChnAttr(cam->pSns) : nullptr; }

int GetFrontCamInfo(void) { return g_frontCam.load(); }

int OnDelFrame(MediaFrame *mf, void *ctx)
{
    (void)ctx;
    return 0;
}

void CamaraReboot(void *arg)
{
    auto *cam = static_cast<TCamera *>(arg);
    if (!cam || cam->bStreamOff)
        return;
    ReportStreamCut("YUV");
}

} // extern "C"

// A camera whose stream stopped: sync the card, then ask the interface to
// reboot the board (in debug mode to show the state instead).
void ReportStreamCut(const char *stream)
{
    KZ_LOGW(kTag, "The %s stream cut off !!!!!!", stream);
    // Read once, so that the dump, the message number and the way it is sent agree with each
    // other.
    bool debug = DebugMode_IsDebug() != 0;
    if (debug)
        DebugMode_DumpInfo();
    // Comes before the message, because data still in the file cache would be lost if the board
    // restarted first.
    kz_run_command("sync");
    MsgSendIPCMsg_T *m = GetMsgSendIPCMsg();
    if (!m)
        return;
    m->pszDest = "md_ui";
    // Debug mode posts message 84 and normal operation sends message 9; neither carries a payload.
    m->nMsgId = debug ? 84 : 9;
    m->pData = nullptr;
    m->nLen = 0;
    if (debug)
        PostMVCMsg(m);
    else
        SendMVCMsg(m);
}
