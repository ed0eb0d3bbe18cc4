// The front pipeline: camera, image-processing groups, encoders, audio,
// frame-rate control and the front RTSP channel, created, run, rebuilt and
// stopped as one object.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>

#include "kz_astreamout.h"
#include "kz_capture.h"
#include "kz_display.h"
#include "kz_mediacfg.h"
#include "kz_modmsgid.h"
#include "kz_movedetect.h"
#include "kz_mvcmsg.h"
#include "kz_sensor.h"
#include "kz_timesync.h"
#include "kz_venc.h"
#include "preview_internal.h"

// Builds and owns one front recording pipeline around a shared TKZPreview object. StartPreview
// brings the camera up on the calling thread while a load thread makes the image groups, audio,
// bus handlers and encoders; the two halves are linked once both are done, and RunPreview then
// starts them. Frames go from the camera to the groups, through frame-rate control if it is on,
// and into a main and a sub encoder, the latter also feeding RTSP. Settings messages arrive at
// OnMDCfgChange, which may call RebuildPPL to replace the encoders under a living camera.
// StopPreview undoes everything and deletes the object.
#define TAG PREV_TAG

// Supplies the object type's support code; NewTKZPreview, DelTKZPreview and IsObjtTKZPreview are
// the calls used on it below.
KZ_OBJT_DEFINE(TKZPreview)

namespace {

// The second image group and the sub encoder both take this size, so the encoder gets pictures of
// the size it was created for.
constexpr uint32_t kSubW = 960, kSubH = 540;
// Upper bound for entries in a floor plan's CommPool list; addExPool checks it before it writes.
constexpr int kPoolList = KZ_MAX_COMM_POOLS;
// Counts whole attempts at loading the codec and making both encoders. The third failure asks for
// a reboot.
constexpr int kEncTries = 3;
// The front camera's index in the media configuration's camera getters.
constexpr int kFrontCam = 0;

// Both script paths go through kz::path before they are run, so the file opened need not be this
// literal path.
const char kLoadDrv[] = "/etc/init.d/delay_load_codec_drv.sh";
const char kUnloadDrv[] = "/etc/init.d/delay_unload_codec_drv.sh";

// Time passed since an earlier GetClockTime() value, cast to match the %llu of the cost lines.
unsigned long long since(uint64_t t0)
{
    return (unsigned long long)(GetClockTime() - t0);
}

// The thirteen bus handlers of the load step; `audio` ones take the
// microphone stream as their context.
// `tapes` ones start, end or rebuild tapes and the encoders under them: the
// stop removes them before it takes anything down.
struct Handler {
    const char *name;
    MVCSinkFn fn;
    // Selects the context pointer: the saved audio stream when true, the preview object when
    // false. The handler casts its context accordingly, so a wrong flag hands it the wrong type.
    bool audio;
    bool tapes;
};
// Registration and removal both walk this table, so name, function and context match in each. A
// new handler needs just a row here, with `tapes` set if it can touch tapes or encoders.
const Handler kHandlers[] = {
    {"MsgStartEventVideo", OnStartEvtVideo, false, true},
    {"MsgStopEventVideo", OnStopEvtVideo, false, true},
    {"MsgStartUrgentVideo", OnStartUgtVideo, false, true},
    {"MsgStopUrgentVideo", OnStopUgtVideo, false, true},
    {"MsgStartNormalVideo", OnStartNormalVideo, false, true},
    {"MsgAddARecSink", OnAddARecSink, false, false},
    {"MsgDelARecSink", OnDelARecSink, false, false},
    {"MsgARecordMuteSet", OnMsgARecordMuteSet, true, false},
    {"MsgARecordMuteGet", OnMsgARecordMuteGet, true, false},
    {"MsgMediaCfgChange", OnMDCfgChange, false, true},
    {"MsgTMLapseStat", OnMsgTMLapseStat, false, true},
    {"MsgExitParking", OnMsgExitParking, false, false},
    {"MsgMDEventTime", OnMsgMDEventTime, false, true},
};

// Tries every row even after one fails, so the log names each handler that could not be added. A
// single failure still makes the result 0, and the rows that did register stay until StopPreview
// removes them.
int addHandlers(TKZPreview *o)
{
    int ok = 1;
    // StopPreview sets hAudioIn to null before the second removal pass, so this copy keeps the
    // context value the audio rows were registered with.
    o->hMuteCtx = o->hAudioIn;
    for (const Handler &h : kHandlers) {
        if (AddMVCSink(h.name, h.fn, h.audio ? (void *)o->hMuteCtx : (void *)o) != 0) {
            KZ_LOGE(TAG, "Add bus handler fail: %s.", h.name);
            ok = 0;
        }
    }
    return ok;
}

// Removes the handlers of one kind; a removal returns once no other thread
// is inside the handler.
void delHandlers(TKZPreview *o, bool tapes)
{
    for (const Handler &h : kHandlers)
        if (h.tapes == tapes)
            DelMVCSink(h.name, h.fn, h.audio ? (void *)o->hMuteCtx : (void *)o);
    // The audio rows are all non-tape rows, so the saved context is needed until this pass ends;
    // the earlier tape pass must leave it alone.
    if (!tapes)
        o->hMuteCtx = nullptr;
}

// The "common" entry's "fps_ctrl": frame-rate control between the groups
// and the encoders (0 unless configured).
int fpsCtrlOption()
{
    const cJSON *common = static_cast<const cJSON *>(GetCommonCfg());
    const cJSON *v = common ? cJSON_GetObjectItemCaseSensitive(common, "fps_ctrl") : nullptr;
    // A missing section, a missing key or a value that is not a number all give 0. The test uses
    // the integer part: 2 gives 1, while 0.5 has valueint 0 and gives 0.
    return cJSON_IsNumber(v) && v->valueint != 0 ? 1 : 0;
}

// A display setting to size a pool for: a record with a picture size.
bool haveDisplayCfg(uint32_t *w, uint32_t *h)
{
    const MediaDisplayCfg *d = GetDisplayCfg();
    if (!d || d->u32Width == 0 || d->u32Height == 0)
        return false;
    *w = d->u32Width;
    *h = d->u32Height;
    return true;
}

// Appends one pool at index *cnt and then raises the count, so calls chain on from the pools
// already listed. A full list is logged and the request dropped, leaving the count as it was.
void addExPool(KZ_POOL_FLOORPLAN_T *plan, uint8_t *cnt, uint32_t w, uint32_t h, uint64_t blk, uint32_t blocks)
{
    if (*cnt >= kPoolList) {
        KZ_LOGE(TAG, "ExPool list full: %u.", (unsigned)*cnt);
        return;
    }
    KZ_POOL_CONFIG_T &e = plan->CommPool[*cnt];
    // Clearing the entry first also ends the partition name with a zero, since the strncpy below
    // copies at most one byte less than the field holds.
    std::memset(&e, 0, sizeof e);
    e.u64MetaSize = 4096;
    e.u64BlkSize = blk;
    e.u32BlkCnt = blocks;
    std::strncpy(e.szPartitionName, "anonymous", sizeof e.szPartitionName - 1);
    KZ_LOGI(TAG, "ExPool %d, %d x %d, BlkSize: %llu.", (int)*cnt, (int)w, (int)h, (unsigned long long)blk);
    (*cnt)++;
}

// Adds a display-sized pool only if a usable display setting exists, then a fixed 1920 x 1080 pool
// in every case, so the count grows by one or two while the list has room.
void AddExPool(KZ_POOL_FLOORPLAN_T *plan, uint8_t *cnt)
{
    uint32_t dw = 0, dh = 0;
    if (haveDisplayCfg(&dw, &dh)) {
        // Rounds both sides up to a multiple of 16: 854 becomes (854 + 15) / 16 * 16 = 864, and
        // 1920 stays 1920.
        const uint32_t w = (dw + 15) / 16 * 16, h = (dh + 15) / 16 * 16;
        addExPool(plan, cnt, w, h, CalcImgBufSize(w, h, 1, 1), 4);
    }
    addExPool(plan, cnt, 1920, 1080, CalcImgBufSize(1920, 1080, 4, 1), 8);
}

// Destroys the camera before its buffer pools. BuffPoolExit runs even when there is no camera, so
// a failed start gets there twice: from NewCamera and again from StopPreview.
void DelCamera(TKZPreview *o)
{
    if (o->hCamera) {
        DestroyCamera(o->hCamera);
        o->hCamera = nullptr;
    }
    BuffPoolExit();
    KZ_LOGI(TAG, "Delete camera success.");
}

// The order is fixed: InitCamera yields the camera's own pool count, AddExPool appends to it, the
// pools are set up from the combined plan, and only then is the camera opened. A failure after
// creation goes through DelCamera, so hCamera is null again on return 0.
int NewCamera(TKZPreview *o, int snsId)
{
    o->hCamera = CreateCamera();
    if (!o->hCamera) {
        KZ_LOGE(TAG, "Create camera instance fail.");
        return 0;
    }
    KZ_POOL_FLOORPLAN_T plan;
    std::memset(&plan, 0, sizeof plan);
    CameraInitReq req;
    std::memset(&req, 0, sizeof req);
    // The request points at the local plan, so the camera's pools and the extra ones added below
    // end up in the same list.
    req.pPlan = &plan;
    req.nPoolCnt = 0;
    req.nSnsId = uint8_t(snsId);
    req.nDevId = 0;
    req.nPipeId = 0;
    if (!InitCamera(o->hCamera, &req)) {
        KZ_LOGE(TAG, "Initialize camera fail.");
        DelCamera(o);
        return 0;
    }
    // Appending starts at the count left in the request; starting at 0 would overwrite the
    // camera's own entries.
    uint8_t cnt = req.nPoolCnt;
    AddExPool(&plan, &cnt);
    if (!BuffPoolInit(&plan, cnt)) {
        KZ_LOGE(TAG, "Initialize buffer pools fail.");
        DelCamera(o);
        return 0;
    }
    KZ_LOGI(TAG, "Create camera success, pool count: %d.", (int)cnt);
    if (!OpenCamera(o->hCamera)) {
        KZ_LOGE(TAG, "Open camera fail.");
        DelCamera(o);
        return 0;
    }
    KZ_LOGI(TAG, "Open camera success.");
    KZ_LOGI(TAG, "Create camera success.");
    return 1;
}

// Fills one group's settings. The group number doubles as its sink and stream index, and source
// and destination rates are equal, so no rate change is asked of the group itself.
void groupCfg(IVPSGroupCfg *g, int grp, uint32_t w, uint32_t h, uint8_t fps)
{
    std::memset(g, 0, sizeof *g);
    g->nGrpId = grp;
    g->nEngine = 1;
    g->nWidth = w;
    g->nHeight = h;
    g->nSrcFrmRate = fps;
    g->nDstFrmRate = fps;
    g->nRotate = 0;
    g->nGrpFilter = 0;
    g->nPicFmt = 1;
    g->bPassThrough = 0;
    g->bOSD = 1;
    // -1 means no dewrap; NewIVPSObjt may replace it for group 0, and group 1 keeps it.
    g->stDewrap.nDewrapType = -1;
    g->nSinkIdx = grp;
    g->nStream = grp;
    g->nFrmType = MF_TYPE_IVPS;
}

// Makes two groups: 0 at the configured recording size for the main encoder, 1 at the small fixed
// size for the sub encoder.
int NewIVPSObjt(TKZPreview *o)
{
    const MediaVideoRes res = GetVideoRes();
    IVPSGroupCfg g[2];
    groupCfg(&g[0], 0, res.u32Width, res.u32Height, uint8_t(o->uFPS));
    groupCfg(&g[1], 1, kSubW, kSubH, uint8_t(o->uFPS));
    if (!GetDewrapCfg(&g[0].stDewrap, 0)) {
        // Wipes whatever the failed getter may have written and goes on without dewrap, so a
        // missing setting does not stop the pipeline from being built.
        std::memset(&g[0].stDewrap, 0, sizeof g[0].stDewrap);
        g[0].stDewrap.nDewrapType = -1;
        KZ_LOGW(TAG, "Get dewrap config fail, disable dewrap.");
    } else {
        KZ_LOGI(TAG, "Dewrap config, mode: %d.", g[0].stDewrap.nDewrapType);
    }
    o->hIVPS = CreateIVPS(g, 2);
    return o->hIVPS ? 1 : 0;
}

int NewAudioStreamIn(TKZPreview *o)
{
    const MediaAudioInCfg *a = GetAudioInCfg();
    if (!a)
        return 0;
    AStreamParam p;
    std::memset(&p, 0, sizeof p);
    p.u32SampleRate = a->u32SampleRate;
    p.u32Channels = a->u8PcmChn;
    p.u32Format = a->u32Format;
    o->hAudioIn = KZ_CreateAudioStreamIn(&p);
    return o->hAudioIn ? 1 : 0;
}

// Needs hAudioIn, so it runs after NewAudioStreamIn. Input and encoded sides share sample rate and
// format; only the channel counts can differ.
int NewAEncObjt(TKZPreview *o)
{
    const MediaAudioInCfg *a = GetAudioInCfg();
    if (a) {
        AEncCfg c;
        std::memset(&c, 0, sizeof c);
        c.u32Chn = 0;
        c.u32InChns = a->u8PcmChn;
        c.u32InRate = a->u32SampleRate;
        c.u32InFormat = a->u32Format;
        c.u32EncChns = a->u8EncChn;
        c.u32EncRate = a->u32SampleRate;
        c.u32EncFormat = a->u32Format;
        c.u32BitRate = a->u32EncBitrate;
        o->hAEnc = KZ_CreateAEncoder(&c);
    }
    // Covers both a missing audio setting and a failed creation, since hAEnc is still null in
    // either case.
    if (!o->hAEnc) {
        KZ_LOGE(TAG, "Create audio encoder fail.");
        return 0;
    }
    KZ_AddAStreamInSink(o->hAudioIn, KZ_SendMF2AEnc, o->hAEnc);
    KZ_LOGI(TAG, "Create audio encoder success.");
    return 1;
}

// Detaches from the groups before stopping and destroying, so they have no sink left pointing at a
// dead object. Encoders attached to this control must be gone already; StopPreview and RebuildPPL
// both call DelAVEncode first.
void DelFPSCtrl(TKZPreview *o)
{
    if (!o->hFPSCtrl)
        return;
    DelIVPSSink(o->hIVPS, SendMF2SaveList, o->hFPSCtrl);
    StopFrameCtrl(o->hFPSCtrl);
    DestroyFrameCtrl(o->hFPSCtrl);
    o->hFPSCtrl = nullptr;
}

// Returns success when the option is off or the control already exists, so repeated calls are
// harmless. The rate is fixed at creation, which is why a rebuild deletes the control and makes a
// new one from uFPS.
int NewFPSCtrl(TKZPreview *o)
{
    if (!o->bFPSCtrlOn || o->hFPSCtrl)
        return 1;
    o->hFPSCtrl = CreateFrameCtrl(uint8_t(o->uFPS));
    if (!o->hFPSCtrl) {
        KZ_LOGE(TAG, "Create FrameCtrl Fail");
        return 0;
    }
    if (!AddIVPSSink(o->hIVPS, -1, SendMF2SaveList, o->hFPSCtrl)) {
        // DelFPSCtrl clears the pointer too, so attachEnc cannot pick a control that failed to
        // attach or start.
        DelFPSCtrl(o);
        KZ_LOGE(TAG, "Add IVPS sink for FPS control fail.");
        return 0;
    }
    KZ_LOGI(TAG, "Create FrameCtrl Sucessful.");
    if (!StartFrameCtrl(o->hFPSCtrl)) {
        KZ_LOGE(TAG, "Start framectrl fail");
        DelFPSCtrl(o);
        return 0;
    }
    KZ_LOGI(TAG, "Start framectrl sucess");
    return 1;
}

// Encoder `enc` on output `out` of the frame-rate control when it runs,
// else of the groups.
int attachEnc(TKZPreview *o, int out, TAVEncObjt *enc)
{
    // The choice is made once, at attach time. Frame-rate control must therefore exist before the
    // encoders are made, or they would take their frames straight from the groups.
    if (o->bFPSCtrlOn && o->hFPSCtrl)
        return AddFrameCtrlSink(o->hFPSCtrl, out, SendMF2AVEnc, enc);
    return AddIVPSSink(o->hIVPS, out, SendMF2AVEnc, enc);
}

// Tries both possible sources because nothing records which one attachEnc used.
void detachEnc(TKZPreview *o, TAVEncObjt *enc)
{
    if (o->hFPSCtrl)
        DelFrameCtrlSink(o->hFPSCtrl, SendMF2AVEnc, enc);
    if (o->hIVPS)
        DelIVPSSink(o->hIVPS, SendMF2AVEnc, enc);
}

// Deletes both encoders and accepts either being null, so it serves half-built states too. bRTSPOn
// is left set, which lets NewAVEncode bring the channel back after a rebuild.
void DelAVEncode(TKZPreview *o)
{
    // The RTSP channel is a sink of the sub encoder and holds it as the context for key frame
    // requests, so it has to go before that encoder does.
    if (o->bRTSPOn == 1)
        PrevStopFrontRTSP(o);
    // Addresses of the fields, not copies of them, so the loop can null the object's own pointers.
    TAVEncObjt **encs[2] = {&o->hMainEnc, &o->hSubEnc};
    for (TAVEncObjt **e : encs) {
        if (!*e)
            continue;
        // Cuts the frame supply before the encoder is destroyed, so no source still holds it as a
        // sink.
        detachEnc(o, *e);
        DestroyEncode(*e);
        *e = nullptr;
    }
}

// Creates only the encoders that are missing. If the sub encoder fails, the main one is deleted as
// well, so the caller never keeps a main encoder alone after that failure.
int NewAVEncode(TKZPreview *o)
{
    const MediaCfg *cfg = GetMediaCfg();
    if (!cfg) {
        KZ_LOGE(TAG, "Get media config fail.");
        return 0;
    }
    if (!o->hMainEnc) {
        const MediaVideoRes res = GetVideoRes();
        if (res.u32Width == 0 || res.u32Height == 0) {
            KZ_LOGE(TAG, "Get parameter fail.");
            return 0;
        }
        TAVEncCfg m;
        std::memset(&m, 0, sizeof m);
        m.nChn = 0;
        // The main stream follows the configured codec, while the sub stream below sets this field
        // to 1 whatever the configuration says.
        m.bH264 = cfg->uEncType;
        m.u32Width = res.u32Width;
        m.u32Height = res.u32Height;
        m.u32FrameRate = o->uFPS;
        m.bUseCache = uint32_t(GetUseCache());
        m.bThumbSrc = 0;
        m.nThumbType = 0;
        o->hMainEnc = CreateEncode(&m);
        if (!o->hMainEnc) {
            KZ_LOGE(TAG, "Create main record fail.");
            return 0;
        }
        attachEnc(o, 0, o->hMainEnc);
        KZ_LOGI(TAG, "Create main record success, w: %u h: %u.", m.u32Width, m.u32Height);
    }
    if (!o->hSubEnc) {
        TAVEncCfg s;
        std::memset(&s, 0, sizeof s);
        s.nChn = 1;
        s.bH264 = 1;
        s.u32Width = kSubW;
        s.u32Height = kSubH;
        s.u32FrameRate = o->uFPS;
        s.bUseCache = uint32_t(GetUseCache());
        s.bThumbSrc = 1;
        s.nThumbType = 2;
        o->hSubEnc = CreateEncode(&s);
        if (!o->hSubEnc) {
            DelAVEncode(o);
            KZ_LOGE(TAG, "Create main record fail.");
            return 0;
        }
        attachEnc(o, 1, o->hSubEnc);
        // A new sub encoder has no RTSP sink yet, so a stream that was on before a rebuild is
        // started again here.
        if (o->bRTSPOn == 1)
            PrevStartFrontRTSP(o);
        KZ_LOGI(TAG, "Create sub record success, w: %u h: %u.", s.u32Width, s.u32Height);
    }
    return 1;
}

// Fails unless both camera and groups exist. hDisplay is null during StartPreview, so the display
// branch matters for a rebuild made after SetDisplay.
int ConnFilter(TKZPreview *o)
{
    if (!o->hCamera || !o->hIVPS)
        return 0;
    int r = AddCameraSink(o->hCamera, -1, SendMF2IVPS, o->hIVPS);
    if (o->hDisplay)
        r = AddCameraSink(o->hCamera, 2, SendMF2Display, o->hDisplay);
    return r;
}

// Leaves hDisplay in place, so that ConnFilter can attach the same display again.
void DisconnFilter(TKZPreview *o)
{
    if (!o->hCamera)
        return;
    DelCameraSink(o->hCamera, SendMF2IVPS, nullptr);
    DelCameraSink(o->hCamera, SendMF2Display, nullptr);
}

// Body of the load thread. Each step runs only if those before it succeeded, and later ones rely
// on earlier ones: the audio encoder and handlers need the stream, and the video encoders need the
// groups and any frame-rate control. Parts made before a failure stay in the object for
// StopPreview to release.
void *OnPalLoad(void *arg)
{
    auto *o = static_cast<TKZPreview *>(arg);
    uint64_t t = GetClockTime();
    int ok = NewIVPSObjt(o);
    if (ok)
        KZ_LOGI(TAG, "Create IVPS filter success.");
    else
        KZ_LOGE(TAG, "Create IVPS filter fail.");
    KZ_LOGW(TAG, "Create IVPS cost: %llu.", since(t));
    if (ok) {
        t = GetClockTime();
        ok = NewAudioStreamIn(o);
        if (ok)
            KZ_LOGI(TAG, "Open audio stream in success.");
        else
            KZ_LOGE(TAG, "Open audio stream in fail.");
        KZ_LOGW(TAG, "Open audio stream in cost: %llu.", since(t));
    }
    if (ok) {
        t = GetClockTime();
        ok = NewAEncObjt(o);
        KZ_LOGW(TAG, "Create audio encoder cost: %llu.", since(t));
    }
    if (ok) {
        t = GetClockTime();
        ok = addHandlers(o);
        KZ_LOGW(TAG, "Register bus handlers cost: %llu.", since(t));
    }
    if (ok && o->bFPSCtrlOn) {
        t = GetClockTime();
        ok = NewFPSCtrl(o);
        if (!ok)
            KZ_LOGE(TAG, "Create FrameCtrl Fail.");
        KZ_LOGW(TAG, "Create FrameCtrl cost: %llu.", since(t));
    }
    if (ok) {
        t = GetClockTime();
        // Failures one and two wait 20 ms, delete any encoders, unload the codec and try again. If
        // unloading fails, the loop ends at once with ok still 0 and no reboot is requested;
        // failure three requests one.
        for (int tries = 1; tries <= kEncTries; tries++) {
            ok = InitVEncode() && NewAVEncode(o);
            if (ok)
                break;
            if (tries == kEncTries) {
                ok = 0;
                KZ_LOGE(TAG, "NewAVEncode failed and must be restarted.");
                KZ_AutoReboot();
            }
            msSleep(20);
            // Encoders have to be deleted before the encoder module under them is shut down.
            DelAVEncode(o);
            if (!DeInitVEncode())
                break;
        }
        KZ_LOGW(TAG, "Create av encode cost: %llu.", since(t));
    }
    // StartPreview reads this only after waiting for the thread, so the result is complete by
    // then.
    o->bLoadOK = ok;
    return nullptr;
}

} // namespace

extern "C" {

// Passes the library's code through: 0 is success here, the opposite of the 1-for-success used by
// InitVEncode.
int KZDC_VENC_Init(void)
{
    KZ_VENC_MOD_PARAM_T p;
    std::memset(&p, 0, sizeof p);
    p.u32VencType = 3;
    return KZ_VENC_Init(&p);
}

int KZDC_VENC_DeInit(void)
{
    return KZ_VENC_Deinit();
}

// Runs the driver script before initialising the encoder module; DeInitVEncode goes in reverse.
// Returns 1 only if both steps work.
int InitVEncode(void)
{
    // The argument list takes writable char pointers, so the name is a local array and not a
    // string literal.
    char arg0[] = "./delay_load_codec_drv.sh";
    char *argv[] = {arg0, nullptr};
    if (CreateProcWithoutCloseFD(kz::path(kLoadDrv).c_str(), argv) != 0) {
        KZ_LOGE(TAG, "Load codec driver fail.");
        return 0;
    }
    int r = KZDC_VENC_Init();
    if (r != 0) {
        KZ_LOGE(TAG, "KZDC_VENC_Init fail [0x%x].", (unsigned)r);
        return 0;
    }
    return 1;
}

// If the module will not shut down, the unload script is not run and the drivers stay. StopPreview
// calls KZDC_VENC_DeInit directly, so a normal stop does not run that script either.
int DeInitVEncode(void)
{
    int r = KZDC_VENC_DeInit();
    if (r != 0) {
        KZ_LOGW(TAG, "KZDC_VENC_DeInit fail [0x%x].", (unsigned)r);
        return 0;
    }
    char arg0[] = "./delay_unload_codec_drv.sh";
    char *argv[] = {arg0, nullptr};
    if (CreateProcWithoutCloseFD(kz::path(kUnloadDrv).c_str(), argv) != 0) {
        KZ_LOGE(TAG, "Unload codec driver fail.");
        return 0;
    }
    return 1;
}

// Returns a linked but not yet running pipeline, or null once everything built so far has been
// released.
TKZPreview *StartPreview(int snsId)
{
    TKZPreview *o = NewTKZPreview();
    if (!o)
        return nullptr;
    o->bCanTape = 0;
    o->hDisplay = nullptr;
    // The rate and the options below are read by the load thread, so they must be set before it is
    // created.
    o->uFPS = uint32_t(GetSnsFPSCfg(kFrontCam));
    o->bRTSPOn = 0;
    o->bFPSCtrlOn = fpsCtrlOption();
    o->hEventLock = CreateLock();
    o->hNormalLock = CreateLock();
    o->hUrgentLock = CreateLock();
    o->bUrgent = 0;
    o->bNormalDue = 0;
    int ok = o->hEventLock && o->hNormalLock && o->hUrgentLock;

    // LoadPal: the load thread builds the groups, audio and encoders while
    // this thread brings the camera up.
    o->bLoadOK = 0;
    if (ok) {
        o->hLoadTrd = CreateThread(OnPalLoad, 0, o);
        ok = o->hLoadTrd != nullptr;
    }
    if (ok) {
        KZ_LOGI(TAG, "Start create camera.");
        uint64_t t = GetClockTime();
        ok = NewCamera(o, snsId);
        KZ_LOGW(TAG, "Create camera cost: %llu.", since(t));
    }
    // Waits even when the camera failed: the load thread is still writing to the object, and
    // StopPreview would otherwise free it underneath.
    if (o->hLoadTrd) {
        WaitFor(o->hLoadTrd, -1);
        DestroyThread(o->hLoadTrd);
        o->hLoadTrd = nullptr;
        // Takes the load result only if the camera came up, so a good load cannot hide a camera
        // failure.
        if (ok)
            ok = o->bLoadOK;
    }
    if (ok) {
        // Linking needs both hCamera and hIVPS, which come from different threads, so it has to
        // follow the wait.
        ok = ConnFilter(o);
        KZ_LOGI(TAG, "Connect filter result: %d.", ok);
    }
    if (!ok) {
        KZ_LOGE(TAG, "Create some preview object fail.");
        StopPreview(o);
        return nullptr;
    }
    KZ_LOGI(TAG, "Create all preview object success.");
    return o;
}

// Starts the parts in sequence and stops at the first failure. A failed step calls StopPreview,
// which deletes the object, so the caller must not use the pointer after that.
int RunPreview(TKZPreview *o)
{
    PREV_CHECK(o, 0);
    // What each step is called in its cost line and its failure line.
    struct Step {
        const char *name;
        const char *fail;
    };
    // Only the texts live here; the switch below does the work by index, so both must keep the
    // same order and count.
    const Step steps[] = {
        {"Start IVPS", "Start IVPS fail."},
        {"Start camera", "Start camera fail."},
        {"Enable av encode", "Enable av encode fail."},
        {"Start audio stream in", "Start audio stream in fail."},
        {"Start audio encoder", "Start audio encoder fail."},
        {"Create IVPS control", "Create IVPS control fail."},
    };
    for (int i = 0; i < 6; i++) {
        uint64_t t = GetClockTime();
        int r = 0;
        switch (i) {
        case 0: r = StartIVPS(o->hIVPS); break;
        case 1: r = StartCamera(o->hCamera); break;
        case 2: r = EnableEncode(o, 1); break;
        case 3: r = KZ_StartAudioStreamIn(o->hAudioIn); break;
        case 4: r = KZ_StartAEncoder(o->hAEnc); break;
        // Normally finds the control made during loading, or the option off, and returns 1 without
        // doing anything.
        default: r = NewFPSCtrl(o); break;
        }
        KZ_LOGW(TAG, "%s cost: %llu.", steps[i].name, since(t));
        if (!r) {
            KZ_LOGE(TAG, "%s", steps[i].fail);
            StopPreview(o);
            return 0;
        }
    }
    return 1;
}

// Works on a half-built object as well, since StartPreview calls it on failure. Sources are
// stopped first, then tapes, encoders and the groups that feed them are taken down; the pointer is
// dead afterwards.
void StopPreview(TKZPreview *o)
{
    PREV_CHECK(o, );
    // No tape starts from here on: a file closing while the tapes go down
    // (the last one of a mark asks for the loop again) must not build a
    // tape on encoders about to be deleted.
    o->bCanTape = 0;
    delHandlers(o, true);
    if (o->hLoadTrd) {
        DestroyThread(o->hLoadTrd);
        o->hLoadTrd = nullptr;
    }
    // Cuts the camera off from groups and display first, so no new frames enter while the rest is
    // being stopped.
    DisconnFilter(o);
    KZ_LOGI(TAG, "Disconnect filter finish.");
    DelayUnloadPrev(o);
    KZ_LOGI(TAG, "Delay unload finish.");
    if (o->hCamera)
        StopCamera(o->hCamera);
    KZ_LOGI(TAG, "Stop camera finish.");
    if (o->hIVPS)
        StopIVPS(o->hIVPS);
    KZ_LOGI(TAG, "Stop IVPS finish.");
    if (o->hAudioIn)
        KZ_StopAudioStreamIn(o->hAudioIn);
    if (o->hAEnc)
        KZ_StopAEncoder(o->hAEnc);
    KZ_LOGI(TAG, "Stop audio finish.");
    // Tapes go before the encoders they record from, and the encoders before the encoder module
    // and frame-rate control.
    PrevDestroyTapes(o);
    KZ_LOGI(TAG, "Destroy video tapes finish.");
    DelAVEncode(o);
    KZ_LOGI(TAG, "Delete av encode finish.");
    KZDC_VENC_DeInit();
    KZ_LOGI(TAG, "Deinit video encoder finish.");
    DelFPSCtrl(o);
    KZ_LOGI(TAG, "Delete FrameCtrl finish.");
    NotifyTapeStatus(o, PREV_TAPE_NONE);
    if (o->hIVPS) {
        DestroyIVPS(o->hIVPS);
        o->hIVPS = nullptr;
    }
    KZ_LOGI(TAG, "Destroy IVPS finish.");
    DelCamera(o);
    if (o->hAudioIn) {
        // The stream delivers into the audio encoder, so that link is removed and the stream
        // destroyed before the encoder.
        KZ_DelAStremInSink(o->hAudioIn, KZ_SendMF2AEnc);
        KZ_DestroyAudioStreamIn(o->hAudioIn);
        o->hAudioIn = nullptr;
    }
    if (o->hAEnc) {
        KZ_DestroyAEncoder(o->hAEnc);
        o->hAEnc = nullptr;
    }
    KZ_LOGI(TAG, "Destroy audio finish.");
    // These handlers hold the object or the saved audio context, so they must be unregistered
    // before DelTKZPreview frees the object.
    delHandlers(o, false);
    KZ_LOGI(TAG, "Remove bus handlers finish.");
    DestroyLock(o->hEventLock);
    DestroyLock(o->hNormalLock);
    DestroyLock(o->hUrgentLock);
    DelTKZPreview(o);
    KZ_LOGI(TAG, "Stop preview success.");
}

// Enabling starts the sub encoder only if the main one started. If the sub encoder fails, the main
// one is left running and the caller has to clean up. Disabling skips missing encoders and always
// reports 1.
int EnableEncode(TKZPreview *o, int enable)
{
    PREV_CHECK(o, 0);
    if (enable) {
        int r = StartAVEncode(o->hMainEnc);
        if (r)
            r = StartAVEncode(o->hSubEnc);
        KZ_LOGI(TAG, "Enable encode result: %d.", r);
        return r ? 1 : 0;
    }
    if (o->hMainEnc)
        StopAVEncode(o->hMainEnc);
    if (o->hSubEnc)
        StopAVEncode(o->hSubEnc);
    KZ_LOGI(TAG, "Disable encode result.");
    return 1;
}

// Replaces tapes, encoders and frame-rate control while camera and groups stay alive. A nonzero
// `resize` also applies a new recording size to both of those. If resizing or frame-rate control
// fails, it returns before encoders, tapes and camera links are made again.
int RebuildPPL(TKZPreview *o, int resize)
{
    if (!IsObjtTKZPreview(o)) {
        KZ_LOGE(TAG, "RebuildPPL, object is NULL.");
        return 0;
    }
    const MediaVideoRes res = GetVideoRes();
    if (res.u32Width == 0 || res.u32Height == 0) {
        KZ_LOGE(TAG, "Get video size fail.");
        return 0;
    }
    KZ_LOGD(TAG, "Before delete tape.");
    // Tapes sit on the encoders, so they are destroyed before DelAVEncode takes those away.
    PrevDestroyTapes(o);
    NotifyTapeStatus(o, PREV_TAPE_NONE);
    KZ_LOGD(TAG, "Before delete avencode.");
    DelAVEncode(o);
    KZ_LOGD(TAG, "After delete avencode.");
    DelFPSCtrl(o);
    DisconnFilter(o);
    KZ_LOGD(TAG, "All cleanup.");
    int ok = 1;
    if (resize) {
        // The channel attributes are updated while the camera is closed, between a full stop and a
        // fresh open and start.
        StopCamera(o->hCamera);
        CloseCamera(o->hCamera);
        UpdateCameraChnAttr(o->hCamera);
        OpenCamera(o->hCamera);
        StartCamera(o->hCamera);
        const uint32_t idx = GetResIdx();
        MediaDewrapCfg d;
        if (!GetDewrapCfg(&d, int(idx))) {
            std::memset(&d, 0, sizeof d);
            d.nDewrapType = -1;
            KZ_LOGW(TAG, "Get dewrap config fail:%d", (int)idx);
        } else {
            KZ_LOGI(TAG, "Get dewrap config: %d, mode: %d.", (int)idx, d.nDewrapType);
        }
        // Only group 0 follows the recording size; group 1 keeps its fixed small picture.
        ok = ResizeIVPS(o->hIVPS, 0, res.u32Width, res.u32Height, &d) ? 1 : 0;
    }
    ResetSync();
    // Comes before NewAVEncode so that attachEnc finds the new control and does not attach to the
    // groups.
    if (ok)
        ok = NewFPSCtrl(o);
    if (!ok) {
        KZ_LOGE(TAG, "Resize IVPS object fail: %u x %u.", res.u32Width, res.u32Height);
        return 0;
    }
    if (!NewAVEncode(o) || !EnableEncode(o, 1)) {
        ok = 0;
        KZ_LOGE(TAG, "Enable av encode fail.");
    }
    // Tapes come back only when taping is currently allowed; StopPreview clears this flag first.
    if (ok && o->bCanTape) {
        if (RestartTape(o, 1))
            KZ_LOGI(TAG, "Restart video tape success.");
        else
            KZ_LOGE(TAG, "Restart video tape fail.");
    }
    // The camera is linked again last, once the consumers exist, and also when the encoders
    // failed. Its outcome is only logged and does not change the return value.
    if (ConnFilter(o))
        KZ_LOGI(TAG, "Restart PipeLine success.");
    else
        KZ_LOGE(TAG, "Connect filter fail.");
    return ok;
}

int DelayLoadPrev(TKZPreview *o)
{
    if (!IsObjtTKZPreview(o)) {
        KZ_LOGE(TAG, "Lazy load preview module, object is NULL.");
        return 0;
    }
    const uint64_t t = GetClockTime();
    const KZ_VIN_CHN_ENTRY_T *chn = GetCameraChnlAttr(o->hCamera);
    if (!chn)
        return 0;
    // Motion detection sees the camera's output 2, the small picture its
    // sink is attached to: the area covers that picture (the main channel
    // when output 2 is off).
    const KZ_VIN_CHN_ENTRY_T &md = chn[2].nWidth && chn[2].nHeight ? chn[2] : chn[0];
    const uint32_t w = md.nWidth, h = md.nHeight;
    o->eMDCamID = 0;
    int ok = IVES_MD_INIT(0, w, h) == 0;
    // The two calls report differently: init succeeds with 0 only, adding an area with zero or
    // more. The area starts at 0,0 and spans the full picture, so a 640 x 360 output gives an area
    // of 640 x 360.
    if (ok)
        ok = IVES_MD_ADD_AREA(0, 0, 0, w, h, w, h) >= 0;
    KZ_LOGW(TAG, "Init MD cost: %llu.", since(t));
    return ok ? 1 : 0;
}

// Removes the area before shutting the detector down, the reverse of DelayLoadPrev.
void DelayUnloadPrev(TKZPreview *o)
{
    PREV_CHECK(o, );
    IVES_MD_REMOVE_AREA(0);
    IVES_MD_UNINIT(0);
}

// Null disconnects the current display. The object only borrows the pointer: StopPreview does not
// destroy the display.
void SetDisplay(TKZPreview *o, TVOObjt *display)
{
    PREV_CHECK(o, );
    if (o->hCamera) {
        if (display) {
            if (AddCameraSink(o->hCamera, 2, SendMF2Display, display))
                KZ_LOGI(TAG, "Connect display to camera success.");
            else
                KZ_LOGE(TAG, "Connect display to camera fail.");
        } else if (o->hDisplay) {
            DelCameraSink(o->hCamera, SendMF2Display, o->hDisplay);
        }
    }
    // Stored even when there is no camera or attaching failed, so a later ConnFilter can try
    // again. The old pointer is needed for the removal above, so this comes last.
    o->hDisplay = display;
}

// Takes frames from groups output 0, the index the main encoder uses, bypassing frame-rate
// control. A rebuild keeps the groups, so the capture stays attached through it.
int PreviewAddCapture(TKZPreview *o, TCapObjt *cap)
{
    PREV_CHECK(o, 0);
    if (!cap || !o->hIVPS)
        return 0;
    return AddIVPSSink(o->hIVPS, 0, SendMF2Capture, cap);
}

void PreviewRemoveCapture(TKZPreview *o, TCapObjt *cap)
{
    PREV_CHECK(o, );
    if (!cap || !o->hIVPS)
        return;
    DelIVPSSink(o->hIVPS, SendMF2Capture, cap);
}

} // extern "C"

// Leaves bRTSPOn to its callers and treats an existing channel as success. It needs a sub encoder,
// so a start while the encoders are absent returns 0.
int PrevStartFrontRTSP(TKZPreview *o)
{
    if (o->hRTSPChn) {
        KZ_LOGI(TAG, "Repeat create RTSP server.");
        return 1;
    }
    const MediaVideoRes res = GetVideoRes();
    if (!GetMediaCfg() || res.u32Width == 0 || res.u32Height == 0 || !GetDisplayCfg()) {
        KZ_LOGE(TAG, "Get media config fail.");
        return 0;
    }
    if (!o->hSubEnc) {
        KZ_LOGE(TAG, "AVEncode %d not created.", 1);
        return 0;
    }
    // RequestIFrame with the sub encoder as context lets the channel ask that encoder for a key
    // frame.
    o->hRTSPChn = CreateRTSPChn(0, 1, RequestIFrame, o->hSubEnc);
    if (!o->hRTSPChn) {
        KZ_LOGE(TAG, "Create RTSP server fail.");
        return 0;
    }
    if (!AddEncESSink(o->hSubEnc, SendMF2RTSP, o->hRTSPChn))
        KZ_LOGE(TAG, "Add RTSP sink fail.");
    KZ_LOGI(TAG, "Start RTSP success.");
    return 1;
}

void PrevStopFrontRTSP(TKZPreview *o)
{
    if (!o->hRTSPChn)
        return;
    RemoveRTSPChn(o->hRTSPChn);
    if (o->hSubEnc && DelEncESSink(o->hSubEnc, SendMF2RTSP, o->hRTSPChn))
        KZ_LOGI(TAG, "Delete RTSP sink success.");
    else
        KZ_LOGE(TAG, "Delete RTSP sink fail.");
    // Clearing the pointer lets the next start build a new channel instead of reporting a repeat.
    o->hRTSPChn = nullptr;
    KZ_LOGI(TAG, "Delete RTSP server success.");
}

extern "C" {

int StartFrontRTSP(TKZPreview *o)
{
    PREV_CHECK(o, 0);
    // Set before the attempt and kept if it fails, so NewAVEncode tries again when it next creates
    // a sub encoder.
    o->bRTSPOn = 1;
    return PrevStartFrontRTSP(o);
}

void StopFrontRTSP(TKZPreview *o)
{
    PREV_CHECK(o, );
    KZ_LOGI(TAG, "StopFrontRTSP enter.");
    // Cleared first, so an encoder rebuild does not bring the stream back.
    o->bRTSPOn = 0;
    PrevStopFrontRTSP(o);
}

int StreamOn(TKZPreview *o)
{
    PREV_CHECK(o, 0);
    return CameraStreamOn(o->hCamera);
}

int StreamOff(TKZPreview *o)
{
    PREV_CHECK(o, 0);
    return CameraStreamOff(o->hCamera);
}

void SetAudioRecordMute(KZAStreamIn *in, int mute)
{
    if (!in) {
        KZ_LOGE(TAG, "Set audio record mute, the object is NULL.");
        return;
    }
    KZ_SetAudioStreamInMute(in, mute);
}

namespace {
// Sends the mute state to the UI as text. If no message can be had, the notice is dropped.
void OnEvtARecordMute(int mute)
{
    KZ_LOGI(TAG, "audio record mute state: %d.", mute);
    MsgSendIPCMsg_T *m = GetMsgSendIPCMsg();
    if (!m)
        return;
    char text[32];
    std::snprintf(text, sizeof text, MD_MUTE_FMT, mute);
    m->pszDest = MD_NAME_UI;
    m->nMsgId = MD_MSG_MIC_MUTE_GET;
    // Points at the local buffer, which lives only until this function returns; nLen does not
    // count the closing zero.
    m->pData = text;
    m->nLen = uint32_t(std::strlen(text));
    SendMVCMsg(m);
}
} // namespace

// Besides returning the state it also reports it to the UI, and OnMsgARecordMuteGet relies on that
// report.
int GetAudioRecordMute(KZAStreamIn *in)
{
    // Starts as muted, so a null stream is reported as 1.
    int mute = 1;
    if (in)
        KZ_GetAudioStreamInMute(in, &mute);
    OnEvtARecordMute(mute);
    return mute;
}

// A null message is logged like a failed add. The bus gets 0 in both cases, so the sender learns
// the outcome only from the log.
int OnAddARecSink(void *msg, void *ctx)
{
    auto *o = static_cast<TKZPreview *>(ctx);
    auto *m = static_cast<MsgAddARecSink_T *>(msg);
    PREV_CHECK(o, 0);
    if (m && KZ_AddAEncSink(o->hAEnc, m->pfnSink, m->pCtx))
        KZ_LOGI(TAG, "Add audio encode sink success.");
    else
        KZ_LOGE(TAG, "Add audio encode sink FAILED.");
    return 0;
}

int OnDelARecSink(void *msg, void *ctx)
{
    auto *o = static_cast<TKZPreview *>(ctx);
    auto *m = static_cast<MsgDelARecSink_T *>(msg);
    PREV_CHECK(o, 0);
    if (m && KZ_DelAEncSink(o->hAEnc, m->pfnSink, m->pCtx))
        KZ_LOGI(TAG, "Remove audio encode sink success.");
    else
        KZ_LOGE(TAG, "Remove audio encode sink FAILED.");
    return 0;
}

int OnMsgARecordMuteSet(void *msg, void *ctx)
{
    auto *m = static_cast<MsgARecordMuteSet_T *>(msg);
    if (!m || !m->pszMute)
        return 0;
    KZ_LOGI(TAG, "set audio record mute: %s.", m->pszMute);
    // Any nonzero number mutes: "1" gives true. "0" and text without leading digits both parse as
    // 0 and unmute.
    SetAudioRecordMute(static_cast<KZAStreamIn *>(ctx), std::strtol(m->pszMute, nullptr, 10) != 0);
    return 0;
}

int OnMsgARecordMuteGet(void *msg, void *ctx)
{
    GetAudioRecordMute(static_cast<KZAStreamIn *>(ctx));
    return 0;
}

// Handles one kind of change per message, the first match in the order of the tests. With mask
// 0x06 only the resize branch runs, yet a changed codec is still picked up because NewAVEncode
// reads the configuration afresh.
int OnMDCfgChange(void *msg, void *ctx)
{
    auto *o = static_cast<TKZPreview *>(ctx);
    auto *m = static_cast<MsgMediaCfgChange_T *>(msg);
    PREV_CHECK(o, 0);
    if (!m)
        return 0;
    // A configuration sent with the message supplies the values used here; RebuildPPL fetches its
    // own through the getters.
    const MediaCfg *cfg = m->pCfg ? static_cast<const MediaCfg *>(m->pCfg) : GetMediaCfg();
    // Brackets a rebuild with a 0 before and a 1 after. The 1 is sent even when the rebuild fails,
    // so listeners are not left waiting.
    auto fpsChange = [](int finished) {
        if (MsgFPSChange_T *f = GetMsgFPSChange()) {
            f->nFinished = finished;
            SendMVCMsg(f);
        }
    };
    const uint32_t mask = m->nMask;
    if (mask & 0x02) {
        fpsChange(0);
        RebuildPPL(o, 1);
        fpsChange(1);
        KZ_LOGI(TAG, "Receive record size change message: %d.", (int)cfg->uResIdx);
    } else if (mask & 0x04) {
        fpsChange(0);
        RebuildPPL(o, 0);
        fpsChange(1);
        KZ_LOGI(TAG, "Receive encode change message: %d.", (int)cfg->uEncType);
    } else if (mask & 0x80) {
        fpsChange(0);
        if (RestartCamera(o->hCamera)) {
            // Read only after the camera has restarted, then used by RebuildPPL for the new
            // encoders and frame-rate control. If the restart fails, the old rate and encoders
            // stay.
            o->uFPS = uint32_t(GetSnsFPSCfg(kFrontCam));
            RebuildPPL(o, 0);
            KZ_LOGI(TAG, "Video frame rate changed, restart camera.");
        } else {
            KZ_LOGE(TAG, "Video frame rate changed, but restart camera fail.");
        }
        fpsChange(1);
    } else if (mask & 0x10) {
        // Time lapse is applied to both encoders in place, without a rebuild.
        SetEncTimeLapse(o->hMainEnc, cfg->uTimeLapse);
        SetEncTimeLapse(o->hSubEnc, cfg->uTimeLapse);
        KZ_LOGI(TAG, "Receive time lapse message: %d.", (int)cfg->uTimeLapse);
    } else if (mask & 0x20) {
        SetAudioRecordMute(o->hAudioIn, int(cfg->uMicMute));
        KZ_LOGI(TAG, "Receive audio record mute message: %d.", (int)cfg->uMicMute);
    } else if (mask & 0x40) {
        KZ_SetAudioStreamOutVol(cfg->nSpkVolume);
        KZ_LOGI(TAG, "Receive audio speaker volume message: %d.", (int)cfg->nSpkVolume);
    }
    return 0;
}

} // extern "C"
