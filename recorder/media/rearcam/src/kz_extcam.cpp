// The rear camera object (log tag "ExtCam").
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "kz_avencode.h"
#include "kz_camera_ex.h"
#include "kz_common.h"
#include "kz_extcam.h"
#include "kz_extcam_testing.h"
#include "kz_ivpsinfo.h"
#include "kz_media_file.h"
#include "kz_mediacfg.h"
#include "kz_mvcmsg.h"
#include "kz_rtsp.h"
#include "kz_tape.h"
#include "rearprev_link.h"

namespace {

// What is to be sent once the pipeline lock is given back: "MsgRearStatus"
// (to the media module) or a full connection report.
struct Outgoing {
    // The two kinds differ in reach: kRearStatus becomes a single MsgRearStatus on the bus, while
    // kNotify runs NotifyRearStatus, which updates the shared record, sets the pending report and
    // informs two programs.
    enum Kind { kRearStatus, kNotify } kind;
    int value;
};

} // namespace

// The parts form a chain: pRawCam feeds pRecIvps and pRtspIvps, these feed hRecEnc and hRtspEnc,
// and the encoders supply the tape and the RTSP channel. A null pointer means that the part does
// not exist at the moment; the helpers below test for it, so creating or deleting a part twice
// does no harm. Parts are built from the camera outwards and taken down in the opposite direction,
// under the pipeline lock.
struct TKZExtCam {
    int32_t nSnsId;
    // Made by IsDecOpen on the first low reading of the detect line and kept through unplugging;
    // DestroyRearCam frees it.
    TCameraEx *pRawCam;
    // Owned by this object and not by the tape: StopRearTape destroys the tape first, then the
    // file it was given.
    HMEDIAFILE hMediaFile;
    TTape *pTape;
    HANDLE hChkTrd;
    std::atomic<uint32_t> nFlags; // bit 0 recording, 1 active, 2 switching, 3 plugged
    // Copied into the configuration of each new tape, so an urgent request that finds no tape
    // still marks the next one.
    std::atomic<int32_t> bUrgent;
    HANDLE hUrgLock;
    TAVEncObjt *hRecEnc;
    TAVEncObjt *hRtspEnc;
    std::atomic<int32_t> bMediaReady;
    std::atomic<int32_t> bGuiReady;
    TRearPrev *pPrev;
    // Guards pTape and hMediaFile. Where both locks are needed the pipeline lock is taken first
    // and this one second; the opposite order could deadlock against StartRearTape. Code that just
    // looks at the tape takes this lock alone and so need not wait for a pipeline change.
    std::recursive_mutex *pTapeLock;
    // Kind of the last tape started or event asked for. It outlives the tape, so a test for a
    // running event tape must look at pTape as well.
    int32_t eRecType;
    // The setting from MsgTMLapseStat. Besides the kind of tape it decides the frame rate the
    // encoders are created with (encFps).
    int32_t bTimeLapse;
    TRTSPChn *hRtsp;
    // Remembers the request for RTSP while its encoder is away: NewVEncRtspObjt and EnableRecordEx
    // start the channel again when this is set.
    std::atomic<int32_t> bRtspWanted;
    TCapObjt *pCapture;
    TIVPSInfo *pRecIvps;
    TIVPSInfo *pRtspIvps;
    // The pipeline lock, the depth it is held to and what waits for its
    // release.
    std::recursive_mutex *pPipeLock;
    int nPipeDepth;
    std::vector<Outgoing> *pOutbox;
};

KZ_OBJT_DEFINE(TKZExtCam)

namespace {

const char *const kTag = "ExtCam";
// kFlagSwitch keeps the check thread and StartRearCam from touching the tape while a handler
// replaces it; left set after a handler returns, it holds off a new tape until another handler
// clears it.
constexpr uint32_t kFlagRecord = 0x1, kFlagActive = 0x2, kFlagSwitch = 0x4, kFlagPlugged = 0x8;
constexpr int kFps = 25;

// Process-wide values of the rear camera.
std::atomic<int> g_reportRearStat{-1};
// Set on the first successful start after plugging and left set on unplugging.
std::atomic<int> g_connected{0};
// Exchanged to 0 by the first StartRearTape that finds an encoder; that one call may be turned
// into a parking event.
std::atomic<int> g_firstTape{1};
std::atomic<int> g_accState{0}; // 0 not read, 1 on, 2 off
// Consecutive check passes in which kz_gpio_ChkVBusPower gave 1; any other reading starts the
// count again.
std::atomic<int> g_vbusCnt{0};
std::atomic<int> g_powerOff{0};
std::atomic<int> g_switchLog{0};

bool isExtCam(const void *h)
{
    if (!h || !IsObjtTKZExtCam(h)) {
        KZ_OBJT_LOG_WRONG(kTag, h, TKZExtCam);
        return false;
    }
    return true;
}

// Kinds 1 and 4 to 7 are events: they get clip tapes without time-lapse, and CheckRearCam does not
// bring up a newly plugged camera while one is current.
bool isEventKind(int t) { return t == 1 || t == 4 || t == 5 || t == 6 || t == 7; }

bool has(TKZExtCam *c, uint32_t bit) { return (c->nFlags.load() & bit) != 0; }
void setFlag(TKZExtCam *c, uint32_t bit) { c->nFlags.fetch_or(bit); }
void clrFlag(TKZExtCam *c, uint32_t bit) { c->nFlags.fetch_and(~bit); }

// The length leaves out the terminating zero, so "1" goes out with nLen 1; a null text gives
// length 0.
void sendIpc(const char *dest, uint32_t id, const char *text)
{
    MsgSendIPCMsg_T *m = GetMsgSendIPCMsg();
    if (!m)
        return;
    m->pszDest = dest;
    m->nMsgId = id;
    m->pData = text;
    m->nLen = text ? static_cast<uint32_t>(strlen(text)) : 0;
    SendMVCMsg(m);
}

void sendRearStatus(int status)
{
    MsgRearStatus_T *m = GetMsgRearStatus();
    if (!m)
        return;
    m->nStatus = status;
    SendMVCMsg(m);
}

// Holds the pipeline lock; the outermost holder sends what was queued for
// the media module after giving it back.
class PipeGuard {
public:
    // The lock is recursive, so a function holding it can call others that take it too; the depth
    // tells the outermost guard from the nested ones.
    explicit PipeGuard(TKZExtCam *c) : c_(c)
    {
        c_->pPipeLock->lock();
        ++c_->nPipeDepth;
    }
    // The queue is emptied under the lock but sent after unlock, so a receiver that calls back or
    // waits for another thread does not meet a held pipeline lock. Example: CheckRearCam holds
    // depth 1 and StartRearCam depth 2; when StartRearCam returns the depth falls to 1 and its
    // message stays queued, and it leaves when CheckRearCam's guard falls to 0.
    ~PipeGuard()
    {
        std::vector<Outgoing> out;
        if (--c_->nPipeDepth == 0)
            out.swap(*c_->pOutbox);
        c_->pPipeLock->unlock();
        for (const Outgoing &o : out) {
            if (o.kind == Outgoing::kRearStatus)
                sendRearStatus(o.value);
            else
                NotifyRearStatus(o.value);
        }
    }
    PipeGuard(const PipeGuard &) = delete;
    PipeGuard &operator=(const PipeGuard &) = delete;

private:
    TKZExtCam *c_;
};

// Call it with the pipeline lock held: the lock protects the vector, and the release of the
// outermost guard does the sending.
void queue(TKZExtCam *c, Outgoing::Kind kind, int value) { c->pOutbox->push_back(Outgoing{kind, value}); }

// Read when an encoder or a tape is created, so a changed time-lapse setting reaches the frame
// rate only through a new encoder.
int encFps(TKZExtCam *c) { return c->bTimeLapse ? GetSnsFPSCfg(1) : kFps; }

// Source and destination rate are both 25, so the group is not asked to drop frames; a lower
// time-lapse rate is set at the encoder.
IVPSGroupCfg groupCfg(int grp, uint32_t w, uint32_t h, int grpFilter, int stream)
{
    IVPSGroupCfg g;
    memset(&g, 0, sizeof g);
    g.nGrpId = grp;
    g.nEngine = 1;
    g.nWidth = w;
    g.nHeight = h;
    g.nSrcFrmRate = kFps;
    g.nDstFrmRate = kFps;
    g.nGrpFilter = grpFilter;
    g.nPicFmt = KZ_FORMAT_YUV420_SEMIPLANAR;
    g.bOSD = 1;
    g.stDewrap.nDewrapType = -1;
    g.nSinkIdx = 0;
    g.nStream = stream;
    g.nFrmType = MF_TYPE_REAR;
    return g;
}

// Creates (or reuses) one group fed from the raw camera's sink list 0.
bool startGroup(TKZExtCam *c, TIVPSInfo **slot, const IVPSGroupCfg &cfg)
{
    // The group enters the slot only after its sink is registered; if that fails it is destroyed
    // here and the slot stays null. An existing group is just started again, without a second
    // sink.
    if (!*slot) {
        TIVPSInfo *g = CreateIVPS(&cfg, 1);
        if (!g)
            return false;
        if (!AddCameraExSink(c->pRawCam, 0, SendMF2IVPS, g)) {
            DestroyIVPS(g);
            return false;
        }
        *slot = g;
    }
    return StartIVPS(*slot) != 0;
}

void stopGroup(TKZExtCam *c, TIVPSInfo **slot)
{
    if (!*slot)
        return;
    // The sink goes first, so the raw camera has no registration left that points at the destroyed
    // group.
    if (c->pRawCam)
        DelCameraExSink(c->pRawCam, SendMF2IVPS, *slot);
    DestroyIVPS(*slot);
    *slot = nullptr;
}

void startRTSPLocked(TKZExtCam *c)
{
    // The encoder must exist because it is both the source of the stream and the context of the
    // channel's RequestIFrame callback. An existing channel is left as it is.
    if (!c->hRtspEnc) {
        KZ_LOGE(kTag, "AVEncode not created.");
        return;
    }
    if (c->hRtsp) {
        KZ_LOGW(kTag, "Repeat create RTSP server.");
        return;
    }
    c->hRtsp = CreateRTSPChn(1, 1, RequestIFrame, c->hRtspEnc);
    if (!c->hRtsp) {
        KZ_LOGE(kTag, "Create RTSP server fail.");
        return;
    }
    if (!AddEncESSink(c->hRtspEnc, SendMF2RTSP, c->hRtsp))
        KZ_LOGE(kTag, "Add RTSP sink fail.");
}

void stopRTSPLocked(TKZExtCam *c)
{
    if (!c->hRtsp)
        return;
    // The encoder may already be gone; then there is no sink to take off and just the channel is
    // removed.
    if (c->hRtspEnc)
        DelEncESSink(c->hRtspEnc, SendMF2RTSP, c->hRtsp);
    RemoveRTSPChn(c->hRtsp);
    c->hRtsp = nullptr;
}

// Gives a started encoder or null. One that was created but would not start is destroyed here, so
// callers have nothing to clean up.
TAVEncObjt *newEncoder(TKZExtCam *c, int chn, uint32_t w, uint32_t h)
{
    if (!GetMediaCfg()) {
        KZ_LOGE(kTag, "Create video encode, get media config fail.");
        return nullptr;
    }
    TAVEncCfg cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.nChn = chn;
    cfg.bH264 = 1;
    cfg.u32Width = w;
    cfg.u32Height = h;
    cfg.u32FrameRate = static_cast<uint32_t>(encFps(c));
    cfg.bUseCache = 1;
    cfg.bThumbSrc = 1;
    cfg.nThumbType = 3;
    TAVEncObjt *e = CreateEncode(&cfg);
    if (!e) {
        KZ_LOGE(kTag, "Create video encode fail: %d.", chn);
        return nullptr;
    }
    if (!StartAVEncode(e)) {
        KZ_LOGE(kTag, "Start AV encoder fail.");
        DestroyEncode(e);
        return nullptr;
    }
    return e;
}

int NewVEncObjt(TKZExtCam *c)
{
    // An existing encoder counts as success, which lets callers ask for one before each tape
    // without knowing whether it was deleted.
    if (c->hRecEnc)
        return 1;
    if (!c->pRecIvps) {
        KZ_LOGE(kTag, "IVPS object not created.");
        return 0;
    }
    TAVEncObjt *e = newEncoder(c, 2, 1920, 1080);
    if (!e)
        return 0;
    // The photo capture hangs on the same group but is attached and detached together with the
    // recording encoder.
    c->hRecEnc = e;
    AddIVPSSink(c->pRecIvps, 0, SendMF2AVEnc, e);
    if (c->pCapture)
        AddIVPSSink(c->pRecIvps, 0, SendMF2Capture, c->pCapture);
    KZ_LOGI(kTag, "Create rear record encoder success.");
    return 1;
}

int NewVEncRtspObjt(TKZExtCam *c)
{
    if (c->hRtspEnc)
        return 1;
    if (!c->pRtspIvps) {
        KZ_LOGE(kTag, "IVPS object not created.");
        return 0;
    }
    TAVEncObjt *e = newEncoder(c, 6, 960, 540);
    if (!e)
        return 0;
    c->hRtspEnc = e;
    AddIVPSSink(c->pRtspIvps, 0, SendMF2AVEnc, e);
    KZ_LOGI(kTag, "Create rear rtsp encoder success.");
    // A request made by StartRearRTSP before the encoder existed, or one that outlived an
    // unplugging, is carried out here.
    if (c->bRtspWanted)
        startRTSPLocked(c);
    return 1;
}

void DelVEncObjt(TKZExtCam *c)
{
    if (!c->hRecEnc)
        return;
    // Both sinks come off before the encoder is destroyed, so the group cannot hand a frame to an
    // object that is gone.
    if (c->pRecIvps) {
        DelIVPSSink(c->pRecIvps, SendMF2AVEnc, c->hRecEnc);
        if (c->pCapture)
            DelIVPSSink(c->pRecIvps, SendMF2Capture, c->pCapture);
    }
    DestroyEncode(c->hRecEnc);
    c->hRecEnc = nullptr;
}

void DelVEncRtspObjt(TKZExtCam *c)
{
    if (!c->hRtspEnc)
        return;
    // The RTSP channel goes before the encoder it refers to. bRtspWanted is left alone, so the
    // next encoder gets a channel again.
    if (c->bRtspWanted)
        stopRTSPLocked(c);
    if (c->pRtspIvps)
        DelIVPSSink(c->pRtspIvps, SendMF2AVEnc, c->hRtspEnc);
    DestroyEncode(c->hRtspEnc);
    c->hRtspEnc = nullptr;
}

int normalType(TKZExtCam *c) { return c->bTimeLapse == 1 ? TAPE_REC_TIMELAPSE : TAPE_REC_NORMAL; }

// The camera counts as present with the detect line low and a signal at
// the decoder; the raw camera is made on the first low reading.
bool IsDecOpen(TKZExtCam *c)
{
    // The level is tested first, so the decoder is not asked, nor a raw camera made, while the
    // line is high.
    if (kz_gpio_get_val(EXTCAM_DETECT_GPIO) != 0)
        return false;
    if (!c->pRawCam) {
        c->pRawCam = CreateExtCamera(c->nSnsId, 1, 1);
        if (!c->pRawCam) {
            KZ_LOGE(kTag, "Create ext camera instance fail.");
            return false;
        }
    }
    return GetSensorDecodeStatus(c->pRawCam) == 1;
}

// One pass of the plug state machine, called by the check thread. It compares what the hardware
// shows with the plugged flag and acts on the difference; with the camera steadily present it
// brings the tape into line with the record flag. Messages produced on the way are queued and
// leave when the guard ends.
void CheckRearCam(TKZExtCam *c)
{
    PipeGuard g(c);
    bool present = IsDecOpen(c);
    bool plugged = has(c, kFlagPlugged);
    if (!present) {
        if (plugged) {
            // Queued ahead of StopRearCam, so the full report of 0 goes out before the
            // MsgRearStatus 0 that StopRearCam queues.
            queue(c, Outgoing::kNotify, 0);
            StopRearCam(c);
            KZ_LOGI(kTag, "Check rear camera unplugin.");
            clrFlag(c, kFlagPlugged);
        } else if (c->pTape) {
            StopRearTape(c);
        }
        return;
    }
    if (!plugged) {
        // The plugged flag stays clear here, so later passes try again; the camera is brought up
        // once a stop-event or normal-video message has set eRecType back.
        if (isEventKind(c->eRecType))
            return;
        KZ_LOGI(kTag, "Check rear camera plugin.");
        setFlag(c, kFlagPlugged);
        if (StartRearCam(c)) {
            // StartRearCam has queued its MsgRearStatus 1 by now if the camera was not running, so
            // on plugging that message precedes the full report.
            queue(c, Outgoing::kNotify, 1);
            g_connected = 1;
        } else {
            KZ_LOGE(kTag, "Start rear camera fail.");
        }
        return;
    }
    // A handler that leaves the switch flag set on purpose, as after a stopped urgent clip, relies
    // on this test to keep the tape away.
    if (has(c, kFlagSwitch)) {
        KZ_LOGD(kTag, "Is switch record, do not create rear tape.");
        return;
    }
    if (has(c, kFlagRecord) && !c->pTape) {
        // The recording encoder goes while recording is disabled.
        NewVEncObjt(c);
        StartRearTape(c, normalType(c));
    } else if (!has(c, kFlagRecord) && c->pTape) {
        // DisableRecordEx only disables a normal tape and leaves it open; it is closed here on the
        // next pass.
        StopRearTape(c);
    }
}

void SendMsgACCStatus(const char *text)
{
    KZ_LOGI(kTag, "SendMsgACCStatus, pData %s, nData %d.", text, static_cast<int>(strlen(text)));
    sendIpc("md_ui", EXTCAM_MSG_ACC, text);
}

void postAcc(int on)
{
    MsgACCStatus_T *m = GetMsgACCStatus();
    if (!m)
        return;
    m->bAccOn = static_cast<uint8_t>(on);
    PostMVCMsg(m);
}

void ChkAccPower(TKZExtCam *c)
{
    // Waits for both the media and the interface program's ready messages, so the first reading is
    // not reported before they have come.
    if (!c->bMediaReady || !c->bGuiReady)
        return;
    int v = kz_gpio_ChkACCPower();
    int st = g_accState.load();
    // The report is the inverse of the reading: 1 is sent as "0" and 0 as "1". The state keeps the
    // last reading so that just changes are sent. Readings 1, 1, 0 give "0", nothing, "1"; the
    // first valid reading is reported whatever it is, because the state starts at 0.
    if (v == 1) {
        if (st == 0 || st == 2) {
            postAcc(0);
            SendMsgACCStatus("0");
            g_accState = 1;
        }
    } else if (v == 0) {
        if (st == 0 || st == 1) {
            postAcc(1);
            SendMsgACCStatus("1");
            g_accState = 2;
        }
    } else {
        KZ_LOGE(kTag, "Get ACC gpio status fail !");
    }
}

void ChkVbusPower(TKZExtCam *c)
{
    if (!c->bGuiReady)
        return;
    if (kz_gpio_ChkVBusPower() == 1)
        ++g_vbusCnt;
    else
        g_vbusCnt = 0;
    // More than 8 means the ninth reading of 1 in a row. With a 50 ms sleep between passes that is
    // at least 400 ms, so a short dip does not switch the recorder off. g_powerOff makes the
    // shutdown messages go out once.
    if (g_vbusCnt > 8 && !g_powerOff) {
        ScreenPower_Off();
        MsgVBusOnOff_T *m = GetMsgVBusOnOff();
        if (m) {
            m->bPowerOff = 1;
            SendMVCMsg(m);
        }
        if (!DebugMode_IsDebug()) {
            MsgPWCordChange_T *p = GetMsgPWCordChange();
            if (p) {
                p->bPowerOff = 1;
                PostMVCMsg(p);
            }
        }
        g_powerOff = 1;
    }
}

void *OnRearChkTrd(void *arg)
{
    auto *c = static_cast<TKZExtCam *>(arg);
    HANDLE self = GetCurThread();
    // Start of the 4.5 s wait. Until it is over a state is just kept, and a newer one replaces it:
    // plugging at 1 s and unplugging at 3 s gives a single 224.
    uint64_t start = GetClockTime();
    kz_gpio_export(EXTCAM_DETECT_GPIO);
    while (!IsTerminate(self)) {
        if (GetClockTime() - start > EXTCAM_REPORT_AFTER_MS) {
            int st = OtvGetRearStatus();
            if (st != -1) {
                MsgSendIPCMsg_T *m = GetMsgSendIPCMsg();
                if (m) {
                    m->pszDest = "md_ui";
                    m->nMsgId = st == 1 ? EXTCAM_MSG_CONNECTED : EXTCAM_MSG_DISCONNECTED;
                    m->pData = nullptr;
                    m->nLen = 0;
                    SendMVCMsg(m);
                }
                // Back to -1 so that the same state is not sent again on the next pass.
                OtvSetRearStatus(-1);
            }
        }
        CheckRearCam(c);
        ChkVbusPower(c);
        // g_powerOff belongs to the process and was set by ChkVbusPower just above; the thread
        // ends for good, skipping the ACC check and the sleep.
        if (g_powerOff) {
            kz_gpio_unexport(EXTCAM_POWER_GPIO);
            break;
        }
        ChkAccPower(c);
        msSleep(EXTCAM_CHECK_MS);
    }
    kz_gpio_unexport(EXTCAM_DETECT_GPIO);
    KZ_LOGI(kTag, "Rear camera check thread exit.");
    return nullptr;
}

// ---- bus handlers ----

int StartEventVideoEx(TKZExtCam *c, int type)
{
    PipeGuard g(c);
    KZ_LOGI(kTag, "eRecType %d, uStatus %d", type, static_cast<int>(c->nFlags.load()));
    // An event overrides disabled recording while the camera is plugged. EnableRecordEx may open a
    // tape of the current kind first; it is replaced further down.
    if (isEventKind(type) && has(c, kFlagPlugged) && !has(c, kFlagRecord)) {
        KZ_LOGI(kTag, "Enable rear camera record !");
        EnableRecordEx(c);
    }
    if (!has(c, kFlagRecord) || !has(c, kFlagPlugged)) {
        KZ_LOGW(kTag, "Rear camera recording be disabled !");
        return 0;
    }
    // Kinds 4 to 7 do not interrupt one another: with a tape of kind 5 running, a request for kind
    // 6 leaves it alone. Kind 1 is outside this test.
    if (c->pTape && c->eRecType >= 4 && c->eRecType <= 7) {
        KZ_LOGW(kTag, "Repeat start event video tape.");
        return 1;
    }
    setFlag(c, kFlagSwitch);
    int marked = 0;
    {
        std::lock_guard<std::recursive_mutex> t(*c->pTapeLock);
        // A tape that already records an urgent video is marked again instead of being cut; a
        // result of 0 means that it was not accepted and a new tape is needed.
        if (c->pTape && c->bUrgent && GetUrgLockType() == 5 && GetTapeUrgentVideo(c->pTape))
            marked = SetTapeUrgentVideo(c->pTape, 1);
    }
    if (marked == 0) {
        StopRearTape(c);
        NewVEncObjt(c);
        if (!StartRearTape(c, type)) {
            KZ_LOGE(kTag, "Start event video fail, trying to restart normal rear video");
            StartRearTape(c, normalType(c));
        }
    }
    clrFlag(c, kFlagSwitch);
    return 1;
}

int StopEventVideoEx(TKZExtCam *c)
{
    PipeGuard g(c);
    if (c->pTape && isEventKind(c->eRecType)) {
        setFlag(c, kFlagSwitch);
        StopRearTape(c);
        c->eRecType = TAPE_REC_NORMAL;
        // Both encoders are reset between the event tape and the normal one, after the tape that
        // used the recording encoder has gone.
        if (c->hRecEnc)
            ResetAVEncode(c->hRecEnc);
        if (c->hRtspEnc)
            ResetAVEncode(c->hRtspEnc);
        if (has(c, kFlagRecord) && has(c, kFlagPlugged))
            StartRearTape(c, normalType(c));
        else
            KZ_LOGW(kTag, "Event video stopped, can not record.");
        clrFlag(c, kFlagSwitch);
        return 1;
    }
    c->eRecType = TAPE_REC_NORMAL;
    KZ_LOGI(kTag, "Event video already stopped.");
    return 1;
}

TKZExtCam *ctxCam(void *ctx) { return isExtCam(ctx) ? static_cast<TKZExtCam *>(ctx) : nullptr; }

int MsgStartEventVideoCb(void *msg, void *ctx)
{
    TKZExtCam *c = ctxCam(ctx);
    if (!c || !msg)
        return 0;
    // The type is read before the guard, and eRecType is set even if no tape could start, so an
    // event asked for without a camera is remembered.
    int type = static_cast<MsgStartEventVideo_T *>(msg)->nRecType;
    PipeGuard g(c);
    StartEventVideoEx(c, type);
    c->eRecType = type;
    return 1;
}

int MsgStopEventVideoExCb(void *msg, void *ctx)
{
    (void)msg;
    TKZExtCam *c = ctxCam(ctx);
    return c ? StopEventVideoEx(c) : 0;
}

int MsgStartUrgentVideoCb(void *msg, void *ctx)
{
    (void)msg;
    TKZExtCam *c = ctxCam(ctx);
    if (!c)
        return 0;
    PipeGuard g(c);
    // Just the flag is written under the urgent lock; it is given back before any tape work, so
    // the two locks are not nested.
    Lock(c->hUrgLock);
    c->bUrgent = 1;
    UnLock(c->hUrgLock);
    if (GetUrgLockType() == 5) {
        StartEventVideoEx(c, TAPE_REC_EVENT);
    } else {
        std::lock_guard<std::recursive_mutex> t(*c->pTapeLock);
        if (c->pTape)
            SetTapeUrgentVideo(c->pTape, 1);
    }
    KZ_LOGI(kTag, "Start urgent video success.");
    return 1;
}

int MsgStopUrgentVideoCb(void *msg, void *ctx)
{
    TKZExtCam *c = ctxCam(ctx);
    if (!c || !msg)
        return 0;
    int stop = static_cast<MsgStopUrgentVideo_T *>(msg)->bStop;
    PipeGuard g(c);
    Lock(c->hUrgLock);
    c->bUrgent = 0;
    UnLock(c->hUrgLock);
    // Without bStop the running tape keeps its mark; just the tapes that follow are no longer
    // urgent.
    if (!stop)
        return 1;
    if (GetUrgLockType() == 5) {
        StopEventVideoEx(c);
    } else if (c->pTape && GetTapeUrgentVideo(c->pTape)) {
        // No tape until the next normal-video message.
        setFlag(c, kFlagSwitch);
        StopRearTape(c);
    }
    return 1;
}

// Ends whatever tape is running and starts a normal or time-lapse one. It also clears a switch
// flag that a stopped urgent clip left behind, which is what allows tapes again.
int MsgStartNormalVideoExCb(void *msg, void *ctx)
{
    (void)msg;
    TKZExtCam *c = ctxCam(ctx);
    if (!c)
        return 0;
    PipeGuard g(c);
    if (!has(c, kFlagRecord) || !has(c, kFlagPlugged)) {
        setFlag(c, kFlagSwitch);
        c->eRecType = TAPE_REC_NORMAL;
        StopRearTape(c);
        clrFlag(c, kFlagSwitch);
        KZ_LOGW(kTag, "Rear camera recording be disabled !");
        return 1;
    }
    setFlag(c, kFlagSwitch);
    StopRearTape(c);
    // Done between the old tape and the new one, while no tape is attached to the recording
    // encoder.
    for (TAVEncObjt *e : {c->hRecEnc, c->hRtspEnc}) {
        if (e) {
            PauseAVEncode(e, 1);
            ResumeAVEncode(e);
        }
    }
    // The encoder may have been deleted while recording was disabled; StartRearTape would refuse
    // without it.
    NewVEncObjt(c);
    if (StartRearTape(c, normalType(c)))
        KZ_LOGI(kTag, "Start rear normal video success.");
    else
        KZ_LOGE(kTag, "Start rear normal video fail.");
    clrFlag(c, kFlagSwitch);
    return 1;
}

int MsgTMLapseStatCb(void *msg, void *ctx)
{
    TKZExtCam *c = ctxCam(ctx);
    if (!c || !msg)
        return 0;
    int v = static_cast<MsgTMLapseStat_T *>(msg)->bEnable;
    PipeGuard g(c);
    bool urgentClip;
    {
        std::lock_guard<std::recursive_mutex> t(*c->pTapeLock);
        // With no tape there is nothing to replace; the value is stored and the next tape takes it
        // up.
        if (!c->pTape) {
            c->bTimeLapse = v;
            KZ_LOGI(kTag, "Set time lapse status, tape object is NULL.");
            return 1;
        }
        if (c->bTimeLapse == v) {
            KZ_LOGI(kTag, "bEnLapse is same: %d.", v);
            return 1;
        }
        c->bTimeLapse = v;
        setFlag(c, kFlagSwitch);
        // Must be read before StopRearTape, which clears pTape.
        urgentClip = GetTapeUrgentVideo(c->pTape) != 0;
        StopRearTape(c);
    }
    // The switch flag stays set on this path, so the check thread makes no tape until a later
    // message clears it.
    if (urgentClip)
        return 1;
    // The frame rate is fixed when an encoder is created, so both are made anew to take the rate
    // encFps now gives.
    DelVEncObjt(c);
    DelVEncRtspObjt(c);
    if (!NewVEncObjt(c) || !NewVEncRtspObjt(c)) {
        clrFlag(c, kFlagSwitch);
        return 1;
    }
    if (has(c, kFlagRecord))
        StartRearTape(c, v ? TAPE_REC_TIMELAPSE : TAPE_REC_NORMAL);
    clrFlag(c, kFlagSwitch);
    return 1;
}

int MsgMediaCfgChangeCb(void *msg, void *ctx)
{
    TKZExtCam *c = ctxCam(ctx);
    if (!c || !msg)
        return 0;
    uint32_t mask = static_cast<MsgMediaCfgChange_T *>(msg)->nMask;
    if (mask & MEDIA_CHG_TIMELAPSE) {
        uint32_t tl = GetTimeLapse();
        PipeGuard g(c);
        if (c->hRecEnc)
            SetEncTimeLapse(c->hRecEnc, tl);
        if (c->hRtspEnc)
            SetEncTimeLapse(c->hRtspEnc, tl);
        KZ_LOGI(kTag, "Receive time lapse message: %d.", static_cast<int>(tl));
    }
    return 1;
}

int MsgMediaReadyCb(void *msg, void *ctx)
{
    (void)msg;
    TKZExtCam *c = ctxCam(ctx);
    if (c)
        c->bMediaReady = 1;
    return c ? 1 : 0;
}

int MsgGuiReadyCb(void *msg, void *ctx)
{
    (void)msg;
    TKZExtCam *c = ctxCam(ctx);
    if (c)
        c->bGuiReady = 1;
    return c ? 1 : 0;
}

int MsgMDEventTimeCb(void *msg, void *ctx)
{
    (void)msg;
    TKZExtCam *c = ctxCam(ctx);
    if (!c)
        return 0;
    // The tape lock alone is enough: it keeps the tape from being destroyed during the call.
    std::lock_guard<std::recursive_mutex> t(*c->pTapeLock);
    if (c->pTape)
        KZDC_REC_UpdateMDTime(c->pTape);
    return 1;
}

struct BusEntry {
    const char *name;
    MVCSinkFn fn;
};
// One table serves both CreateRearCam and DestroyRearCam, so a handler added here is registered
// and removed with the same context.
const BusEntry kBus[] = {
    {"MsgMediaCfgChange", MsgMediaCfgChangeCb},     {"MsgStartEventVideo", MsgStartEventVideoCb},
    {"MsgStopEventVideoEx", MsgStopEventVideoExCb}, {"MsgStartUrgentVideo", MsgStartUrgentVideoCb},
    {"MsgStopUrgentVideo", MsgStopUrgentVideoCb},   {"MsgStartNormalVideoEx", MsgStartNormalVideoExCb},
    {"MsgTMLapseStat", MsgTMLapseStatCb},           {"MsgMediaReady", MsgMediaReadyCb},
    {"MsgGuiReady", MsgGuiReadyCb},                 {"MsgMDEventTime", MsgMDEventTimeCb},
};

// Also used on half-built objects: deleting a null pointer does nothing, and the urgent lock is
// tested. The pipeline must be down and its lock released by now.
void freeObject(TKZExtCam *c)
{
    delete c->pTapeLock;
    delete c->pPipeLock;
    delete c->pOutbox;
    if (c->hUrgLock)
        DestroyLock(c->hUrgLock);
    DelTKZExtCam(c);
}

} // namespace

extern "C" {

void OtvSetRearStatus(int state) { g_reportRearStat = state; }

int OtvGetRearStatus(void)
{
    int v = g_reportRearStat.load();
    if (v != -1)
        KZ_LOGI(kTag, "Get rear status: %d.", v);
    return v;
}

int GetRearCamInfo(void) { return g_connected.load(); }

// Called by the outermost PipeGuard after unlock. The state goes to the shared record first, then
// to the pending value the check thread reads, then to the two programs. For state 1 md_config
// gets {"name":"camera.backup", "parameter":"1"} and md_ap_cgi gets "1".
void NotifyRearStatus(int state)
{
    // The other words of the record belong to the media module: read them
    // back and change only the rear field.
    int32_t rec[EXTCAM_RECINFO_SIZE / 4];
    memset(rec, 0, sizeof rec);
    Otv_ShareInfo_Read_PartInfo(rec, EXTCAM_RECINFO_SIZE, 0);
    // 48 bytes are 12 words, so index 11 is the last one.
    rec[EXTCAM_RECINFO_REAR_WORD] = state ? 1 : 0;
    Otv_ShareInfo_Write_PartInfo(rec, EXTCAM_RECINFO_SIZE, 0);
    KZ_LOGI(kTag, "Receive NotifyRearStatus: %d.", state);
    OtvSetRearStatus(state);
    char json[64];
    snprintf(json, sizeof json, "{\"name\":\"camera.backup\", \"parameter\":\"%d\"}", state);
    sendIpc("md_config", EXTCAM_MSG_CONFIG, json);
    char text[16];
    snprintf(text, sizeof text, "%d", state);
    sendIpc("md_ap_cgi", EXTCAM_MSG_AP_CGI, text);
}

TKZExtCam *CreateRearCam(int snsId, TCapObjt *cap)
{
    TKZExtCam *c = NewTKZExtCam();
    if (!c) {
        KZ_LOGE(kTag, "Create rear camera, malloc fail.");
        return nullptr;
    }
    // These are made before anything that can fail later, because freeObject hands back exactly
    // these members.
    c->pTapeLock = new (std::nothrow) std::recursive_mutex();
    c->pPipeLock = new (std::nothrow) std::recursive_mutex();
    c->pOutbox = new (std::nothrow) std::vector<Outgoing>();
    c->hUrgLock = CreateLock();
    if (!c->pTapeLock || !c->pPipeLock || !c->pOutbox || !c->hUrgLock) {
        KZ_LOGE(kTag, "Create rear camera, malloc fail.");
        freeObject(c);
        return nullptr;
    }
    c->nSnsId = snsId;
    c->pCapture = cap;
    c->nFlags = kFlagActive;
    c->bRtspWanted = 0;
    c->bMediaReady = 0;
    c->bGuiReady = 0;
    c->pTape = nullptr;
    c->bUrgent = 0;
    c->eRecType = TAPE_REC_NORMAL;
    // Created before the sinks are registered, so the failure path has none to remove.
    // ResumeThread comes last, when the fields, the thread name and the handlers are in place.
    c->hChkTrd = CreateThread(OnRearChkTrd, 1, c);
    if (!c->hChkTrd) {
        freeObject(c);
        KZ_LOGE(kTag, "Create thread for rear camera fail.");
        return nullptr;
    }
    SetThreadName(c->hChkTrd, "KZDC-RearChk");
    for (const BusEntry &b : kBus)
        AddMVCSink(b.name, b.fn, c);
    ResumeThread(c->hChkTrd);
    KZ_LOGI(kTag, "Create rear camera success, sensor: %d.", snsId);
    return c;
}

// The order matters: first the handlers, so no message starts new work, then the check thread,
// then the pipeline, and the object last. Pass an object that no other caller still uses.
void DestroyRearCam(TKZExtCam *c)
{
    if (!isExtCam(c))
        return;
    for (const BusEntry &b : kBus)
        DelMVCSink(b.name, b.fn, c);
    if (c->hChkTrd) {
        DestroyThread(c->hChkTrd);
        c->hChkTrd = nullptr;
    }
    {
        PipeGuard g(c);
        StopPrevEx(c, 1);
        if (c->pPrev) {
            rearprev::destroy(c->pPrev);
            c->pPrev = nullptr;
        }
        // With the active flag gone StopRearCam queues no MsgRearStatus.
        c->nFlags = 0;
        StopRearCam(c);
        if (c->pRawCam) {
            DestroyExtCamera(c->pRawCam);
            c->pRawCam = nullptr;
        }
        // Whatever is still queued is dropped, since the guard would send it on release. The
        // guard's block must end before freeObject, which deletes the lock it holds.
        c->pOutbox->clear();
    }
    freeObject(c);
}

// May be called on a running pipeline: existing groups, encoders, preview and tape are reused. It
// needs the raw camera that IsDecOpen makes.
int StartRearCam(TKZExtCam *c)
{
    if (!isExtCam(c))
        return 0;
    PipeGuard g(c);
    if (!c->pRawCam) {
        KZ_LOGE(kTag, "Start rear camera fail.");
        return 0;
    }
    // Taken before the start, so that a repeated call does not queue MsgRearStatus 1 again.
    bool wasRunning = IsExtCameraStart(c->pRawCam) != 0;
    if (!startGroup(c, &c->pRecIvps, groupCfg(3, 1920, 1080, 0, 3))) {
        KZ_LOGE(kTag, "Create rear camera IVPS fail.");
        return 0;
    }
    if (!startGroup(c, &c->pRtspIvps, groupCfg(4, 960, 540, 1, 4))) {
        KZ_LOGE(kTag, "Create rear camera rtsp IVPS fail.");
        return 0;
    }
    // The camera starts after both groups are registered as its sinks, so they are there for its
    // first frames.
    if (!StartExtCamera(c->pRawCam)) {
        KZ_LOGE(kTag, "Start rear camera fail.");
        return 0;
    }
    NewVEncObjt(c);
    NewVEncRtspObjt(c);
    if (!c->pPrev && has(c, kFlagActive) && GetCamStatus(1)) {
        KZ_LOGI(kTag, "Check front camera ready, create rear preview.");
        c->pPrev = rearprev::create();
    }
    if (!has(c, kFlagSwitch)) {
        if (!has(c, kFlagRecord)) {
            if (c->pTape)
                StopRearTape(c);
            // With recording disabled the encoder made a few lines above goes again;
            // EnableRecordEx or CheckRearCam makes a new one when needed.
            DelVEncObjt(c);
        } else if (!c->pTape) {
            // fetch_add in the branch below gives the old value, so its line is logged on the 1st,
            // 31st, 61st such call and so on.
            StartRearTape(c, normalType(c));
        }
    } else if (g_switchLog.fetch_add(1) % 30 == 0) {
        KZ_LOGI(kTag, "Switch record type, do not change tape status.");
    }
    if (!wasRunning)
        queue(c, Outgoing::kRearStatus, 1);
    return 1;
}

// Takes the chain down from its ends: the tape before the encoder it reads, the encoders before
// their groups, the groups before the camera. The raw camera is stopped but not destroyed, so a
// later plugging reuses it.
void StopRearCam(TKZExtCam *c)
{
    if (!isExtCam(c))
        return;
    PipeGuard g(c);
    StopPrevEx(c, 1);
    StopRearTape(c);
    DelVEncObjt(c);
    DelVEncRtspObjt(c);
    stopRTSPLocked(c);
    stopGroup(c, &c->pRtspIvps);
    stopGroup(c, &c->pRecIvps);
    if (c->pRawCam)
        StopExtCamera(c->pRawCam);
    if (has(c, kFlagActive))
        queue(c, Outgoing::kRearStatus, 0);
}

// Opens one media file and one tape on the recording encoder. An open tape is refused with 0, so
// callers stop the old one first. The final kind may differ from the one asked for: parking and
// time-lapse can change it.
int StartRearTape(TKZExtCam *c, int recType)
{
    if (!c) {
        KZ_LOGE(kTag, "Eable rear camera tape, object is NULL.");
        return 0;
    }
    if (!isExtCam(c))
        return 0;
    PipeGuard g(c);
    if (!c->hRecEnc) {
        KZ_LOGE(kTag, "Video encode object is NULL.");
        return 0;
    }
    if (g_firstTape.exchange(0) == 1) {
        // A non-zero parking event replaces the requested kind. This comes before the event test,
        // so the tape is then set up for the event.
        int park = GetParkingEventType();
        if (park != 0)
            recType = park;
    }
    bool event = isEventKind(recType);
    // Time-lapse is switched off at the encoder for an event, matching the bTimeLapse 0 the tape
    // gets below.
    SetEncTMLapseStat(c->hRecEnc, event ? 0 : c->bTimeLapse);
    std::lock_guard<std::recursive_mutex> t(*c->pTapeLock);
    if (c->pTape) {
        KZ_LOGW(kTag, "Video tape already created.");
        return 0;
    }
    if (recType == TAPE_REC_NORMAL && c->bTimeLapse)
        recType = TAPE_REC_TIMELAPSE;
    // The file kind can differ from the tape kind: 5 and 6 use file kind 0, and 7 uses 1. The tape
    // and eRecType keep the original number.
    int kind = recType;
    if (recType == 5 || recType == 6)
        kind = 0;
    else if (recType == 7)
        kind = 1;
    HMEDIAFILE file = CreateMediaFile(1, kind);
    if (!file) {
        KZ_LOGE(kTag, "Create Tape for rear camera fail.");
        return 0;
    }
    MediaCfg *mc = GetMediaCfg();
    TTapeCfg cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.chnl = event ? 5 : 2;
    // 60 is the fallback when no media configuration is loaded.
    cfg.uDuration = mc ? mc->uRecTime : 60;
    cfg.uWidth = 1920;
    cfg.uHeight = 1080;
    cfg.uFPS = static_cast<uint32_t>(encFps(c));
    cfg.pfnStatus = nullptr;
    cfg.uFlags = TAPE_FLAG_THUMB | (event ? TAPE_FLAG_CLIP : 0u) | (GetUseCache() ? TAPE_FLAG_CACHE : 0u);
    cfg.hMediaFile = file;
    cfg.index = 0;
    cfg.hEncoder = c->hRecEnc;
    cfg.uReserved = 1;
    cfg.bTimeLapse = event ? 0 : c->bTimeLapse;
    cfg.eRecType = recType;
    cfg.bUrgent = c->bUrgent.load();
    cfg.eStreamType = TAPE_STREAM_REAR;
    c->eRecType = recType;
    TTape *tape = CreateTape(&cfg);
    // The file has not yet been stored in the object, so it must be destroyed here or StopRearTape
    // would not find it.
    if (!tape) {
        DestroyMediaFile(file);
        KZ_LOGE(kTag, "Create Tape for rear camera fail.");
        return 0;
    }
    c->hMediaFile = file;
    c->pTape = tape;
    KZ_LOGI(kTag, "Create rear tape success, type: %d.", recType);
    return 1;
}

// Does nothing without a tape and a file. eRecType and the encoder are left as they are for the
// caller to decide.
void StopRearTape(TKZExtCam *c)
{
    if (!isExtCam(c))
        return;
    std::lock_guard<std::recursive_mutex> t(*c->pTapeLock);
    if (!c->pTape && !c->hMediaFile)
        return;
    if (c->pTape)
        DestroyTape(c->pTape);
    c->pTape = nullptr;
    if (c->hMediaFile)
        DestroyMediaFile(c->hMediaFile);
    c->hMediaFile = nullptr;
    KZ_LOGI(kTag, "Stop rear tape success.");
}

int WaitRecordReady(TKZExtCam *c)
{
    if (!isExtCam(c))
        return 0;
    int i = 0;
    if (has(c, kFlagRecord) && has(c, kFlagPlugged)) {
        // Up to 20 waits of 10 ms, about 200 ms. The tape lock is released before each sleep, so
        // another thread can create the tape meanwhile. Without recording or a camera it does not
        // wait and reports the present state.
        for (; i < 20; ++i) {
            {
                std::lock_guard<std::recursive_mutex> t(*c->pTapeLock);
                if (c->pTape)
                    break;
            }
            msSleep(10);
        }
    }
    std::lock_guard<std::recursive_mutex> t(*c->pTapeLock);
    KZ_LOGI(kTag, "Wait rear tape created: %d (%p).", i, static_cast<void *>(c->pTape));
    return c->pTape ? 1 : 0;
}

int EnableRecordEx(TKZExtCam *c)
{
    if (!isExtCam(c))
        return 0;
    {
        PipeGuard g(c);
        if (has(c, kFlagRecord)) {
            KZ_LOGI(kTag, "Enable rear tape, already enabled.");
            return 1;
        }
        // A tape disabled moments ago may still be open because the check thread has not closed it
        // yet; its file and the tape are enabled again instead of starting new ones.
        if (c->hMediaFile)
            SetMediaFileEnable(c->hMediaFile, 1);
        setFlag(c, kFlagRecord);
        for (TAVEncObjt *e : {c->hRecEnc, c->hRtspEnc})
            if (e)
                ResumeAVEncode(e);
        if (c->bRtspWanted)
            startRTSPLocked(c);
        KZ_LOGI(kTag, "Enable read record.");
        {
            std::lock_guard<std::recursive_mutex> t(*c->pTapeLock);
            if (c->pTape)
                EnableTape(c->pTape, 1);
        }
        if (!isEventKind(c->eRecType) && !c->pTape && has(c, kFlagPlugged)) {
            // The recording encoder went when recording was disabled.
            NewVEncObjt(c);
            StartRearTape(c, c->eRecType);
        }
    }
    // Outside the guard's block, so that unless a caller holds the pipeline lock the check thread
    // can work during the wait.
    WaitRecordReady(c);
    return 1;
}

int DisableRecordEx(TKZExtCam *c, int closeFiles, int keepCache)
{
    if (!isExtCam(c))
        return 0;
    PipeGuard g(c);
    if (!has(c, kFlagRecord)) {
        KZ_LOGI(kTag, "Disable rear tape, already disabled.");
        return 1;
    }
    if (c->hRecEnc) {
        // With keepCache the encoders are paused, else they are reset. The RTSP channel is removed
        // only in the first case; bRtspWanted stays, and EnableRecordEx starts the channel again.
        if (keepCache)
            PauseAVEncode(c->hRecEnc, 0);
        else
            ResetAVEncode(c->hRecEnc);
    }
    if (c->hRtspEnc) {
        if (keepCache) {
            if (c->bRtspWanted)
                stopRTSPLocked(c);
            PauseAVEncode(c->hRtspEnc, 0);
        } else {
            ResetAVEncode(c->hRtspEnc);
        }
    }
    if (c->hMediaFile)
        SetMediaFileEnable(c->hMediaFile, 0);
    clrFlag(c, kFlagRecord);
    // An event tape ends at once, while a normal one is just disabled below and closed by the next
    // CheckRearCam pass.
    if (isEventKind(c->eRecType)) {
        StopRearTape(c);
        c->eRecType = TAPE_REC_NORMAL;
    }
    std::lock_guard<std::recursive_mutex> t(*c->pTapeLock);
    if (c->pTape) {
        EnableTape(c->pTape, 0);
        if (closeFiles && c->hMediaFile)
            CloseAllFile(c->hMediaFile);
    }
    return 1;
}

// The wish is stored even if this gives 0 because there is no encoder yet; NewVEncRtspObjt then
// starts the channel.
int StartRearRTSP(TKZExtCam *c)
{
    if (!isExtCam(c))
        return 0;
    PipeGuard g(c);
    c->bRtspWanted = 1;
    startRTSPLocked(c);
    return c->hRtsp ? 1 : 0;
}

int StopRearRTSP(TKZExtCam *c)
{
    if (!isExtCam(c))
        return 0;
    PipeGuard g(c);
    c->bRtspWanted = 0;
    stopRTSPLocked(c);
    return 1;
}

int ClearRearCache(TKZExtCam *c, int keep)
{
    if (!isExtCam(c))
        return 0;
    PipeGuard g(c);
    for (TAVEncObjt *e : {c->hRecEnc, c->hRtspEnc}) {
        if (!e)
            continue;
        if (keep)
            PauseAVEncode(e, 1);
        else
            ResetAVEncode(e);
    }
    return 1;
}

int GetUrgentVideoEx(TKZExtCam *c)
{
    if (!isExtCam(c))
        return 0;
    std::lock_guard<std::recursive_mutex> t(*c->pTapeLock);
    return c->pTape ? GetTapeUrgentVideo(c->pTape) : 0;
}

int IsEventTapeEx(TKZExtCam *c)
{
    if (!isExtCam(c))
        return 0;
    PipeGuard g(c);
    // The kind alone is not enough, since an event asked for without a tape also sets it.
    return isEventKind(c->eRecType) && c->pTape ? 1 : 0;
}

int IsTimeLapseTapeEx(TKZExtCam *c)
{
    if (!isExtCam(c))
        return 0;
    PipeGuard g(c);
    // Gives the stored setting, whether or not a tape is open.
    return c->bTimeLapse;
}

int StartPrevEx(TKZExtCam *c, TVOObjt *display)
{
    if (!isExtCam(c))
        return 0;
    if (!display) {
        KZ_LOGE(kTag, "Start rear preview, display is NULL.");
        return 0;
    }
    PipeGuard g(c);
    if (!has(c, kFlagPlugged) || !c->pRawCam) {
        KZ_LOGE(kTag, "Start rear camera preview, can not preview.");
        return 0;
    }
    // StartRearCam makes the preview object early only if camera status 1 was set by then, so it
    // may still be missing here.
    if (!c->pPrev)
        c->pPrev = rearprev::create();
    if (!c->pPrev) {
        KZ_LOGE(kTag, "Create rear preview object fail.");
        return 0;
    }
    if (!rearprev::start(c->pPrev, display, GetRearPoolID(c->pRawCam), GetRearPoolSize(c->pRawCam))) {
        KZ_LOGE(kTag, "Create rear preview object fail.");
        return 0;
    }
    // One registration per list, however often the preview is started.
    DelCameraExSink(c->pRawCam, rearprev::sink(), c->pPrev);
    return AddCameraExSink(c->pRawCam, -1, rearprev::sink(), c->pPrev);
}

// The sink comes off before the preview stops, so no registration feeds it afterwards. The object
// itself is kept for the next start, and the result is 1 whenever it exists, shown or not.
int StopPrevEx(TKZExtCam *c, int del)
{
    if (!isExtCam(c))
        return 0;
    PipeGuard g(c);
    if (!c->pPrev)
        return 0;
    if (c->pRawCam)
        DelCameraExSink(c->pRawCam, rearprev::sink(), c->pPrev);
    rearprev::stop(c->pPrev, del);
    return 1;
}

int RearCamAddCapture(TKZExtCam *c, TCapObjt *cap)
{
    if (!isExtCam(c))
        return 0;
    if (!cap)
        return 0;
    PipeGuard g(c);
    // Stored even when there is no group yet; NewVEncObjt attaches it along with the recording
    // encoder.
    c->pCapture = cap;
    if (c->pRecIvps) {
        DelIVPSSink(c->pRecIvps, SendMF2Capture, cap);
        AddIVPSSink(c->pRecIvps, 0, SendMF2Capture, cap);
    }
    return 1;
}

int RearCamRemoveCapture(TKZExtCam *c, TCapObjt *cap)
{
    if (!isExtCam(c))
        return 0;
    PipeGuard g(c);
    if (!c->pCapture)
        return 0;
    // A null cap stands for the object stored earlier.
    if (c->pRecIvps)
        DelIVPSSink(c->pRecIvps, SendMF2Capture, cap ? cap : c->pCapture);
    c->pCapture = nullptr;
    return 1;
}

// ---- test hooks ----

void ExtCamTestReset(void)
{
    // These values belong to the process and outlive an object; without the reset a second test
    // would inherit, say, g_powerOff 1, and its check thread would end after one pass.
    g_reportRearStat = -1;
    g_connected = 0;
    g_firstTape = 1;
    g_accState = 0;
    g_vbusCnt = 0;
    g_powerOff = 0;
    g_switchLog = 0;
}

int ExtCamTestFlags(TKZExtCam *c) { return isExtCam(c) ? static_cast<int>(c->nFlags.load()) : -1; }

int ExtCamTestRecType(TKZExtCam *c)
{
    if (!isExtCam(c))
        return -1;
    PipeGuard g(c);
    return c->eRecType;
}

int ExtCamTestHasTape(TKZExtCam *c)
{
    if (!isExtCam(c))
        return 0;
    std::lock_guard<std::recursive_mutex> t(*c->pTapeLock);
    return c->pTape ? 1 : 0;
}

TCameraEx *ExtCamTestRawCam(TKZExtCam *c)
{
    if (!isExtCam(c))
        return nullptr;
    PipeGuard g(c);
    return c->pRawCam;
}

// The output is cleared before the object is checked, so a wrong object gives all zeros. The
// handles at the end are borrowed and valid only until the pipeline changes.
void ExtCamTestParts(TKZExtCam *c, ExtCamTestState *out)
{
    if (!out)
        return;
    memset(out, 0, sizeof *out);
    if (!isExtCam(c))
        return;
    PipeGuard g(c);
    out->bRecIvps = c->pRecIvps != nullptr;
    out->bRtspIvps = c->pRtspIvps != nullptr;
    out->bRecEnc = c->hRecEnc != nullptr;
    out->bRtspEnc = c->hRtspEnc != nullptr;
    out->bRtsp = c->hRtsp != nullptr;
    out->bTape = c->pTape != nullptr;
    out->bPrev = c->pPrev != nullptr;
    out->bRawRunning = c->pRawCam && IsExtCameraStart(c->pRawCam);
    out->hRecEnc = c->hRecEnc;
    out->hRecIvps = c->pRecIvps;
}

} // extern "C"
