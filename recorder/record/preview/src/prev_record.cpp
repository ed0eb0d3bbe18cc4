// Recording control of the front pipeline: which front tape exists (loop,
// time-lapse loop or one event clip), how each kind starts, switches and
// stops, and how every change of the tape status is announced.
#include <cstdio>
#include <cstring>

#include "kz_mediacfg.h"
#include "kz_modmsgid.h"
#include "kz_movedetect.h"
#include "kz_mvcmsg.h"
#include "kz_timesync.h"
#include "preview_internal.h"

// Decides which front tape exists and keeps encoders, tapes and the announced status in step. Bus
// handlers and the enable and disable calls end in StartNormalVideo or StartEventVideo, which
// obtain tapes through NewVideoTape, and NotifyTapeStatus then spreads the result. bCanTape gates
// the creation of tapes, while bEnLapse and bUrgent shape the ones created. The loop tape and the
// event tape have a lock of their own; the two are taken one after the other, not nested, and
// hUrgentLock goes outside them. Encoders are usually paused with a reset and resumed before a new
// loop tape follows an old one.
#define TAG PREV_TAG

namespace {

// Process-wide: each parking boot step decides once.
std::atomic<int> g_nParkingType{-1};
std::atomic<int> g_nPKUrgentType{-1};

// Sends one text to a module through the bus. When no message record is available the text is
// dropped silently. A NULL text gives length 0, and the length leaves out the terminating zero.
void sendIPC(const char *dest, uint32_t id, const char *text)
{
    MsgSendIPCMsg_T *m = GetMsgSendIPCMsg();
    if (!m)
        return;
    m->pszDest = dest;
    m->nMsgId = id;
    m->pData = text;
    m->nLen = text ? uint32_t(std::strlen(text)) : 0;
    SendMVCMsg(m);
}

// Posts the message type that OnStartEvtVideo takes. Sent after a boot clip has started, it makes
// that handler find the tape already there and announce the status, which StartEventVideo itself
// does not do.
void sendStartEvent(int type)
{
    if (MsgStartEventVideo_T *m = GetMsgStartEventVideo()) {
        m->nRecType = type;
        SendMVCMsg(m);
    }
}

// Sets the parking flag before the camera reloads its bin file. Status 4 (time lapse) counts as
// parking like status 2, and 1 and 3 count as driving. Status 0 returns early, so stopping a
// recording keeps the last mode and causes no reload.
void OnModeChange(TKZPreview *o, int s)
{
    if (s == 1 || s == 3)
        SetIsParkingMode(0);
    else if (s == 2 || s == 4)
        SetIsParkingMode(1);
    else
        return;
    ReloadBinFile(o->hCamera);
    KZ_LOGI(TAG, "Mode switch: %d, reload bin file.", s);
}

// Pauses whichever encoders exist and ORs their results. RTSP is fed by the sub encoder, so its
// channel is stopped first unless encoding is to be kept up. bRTSPOn is not cleared here: it holds
// the wish from which ResumePrevEncode brings the channel back.
int PausePrevEncode(TKZPreview *o, int reset)
{
    int r = 0;
    if (o->hMainEnc)
        r |= PauseAVEncode(o->hMainEnc, reset);
    if (o->hSubEnc) {
        if (o->bRTSPOn == 1 && !IsKeepEncoding())
            PrevStopFrontRTSP(o);
        r |= PauseAVEncode(o->hSubEnc, reset);
    }
    if (reset)
        ResetSync();
    return r;
}

// Counterpart of PausePrevEncode. The RTSP channel is started only after the sub encoder has been
// resumed, and only while the wish bRTSPOn stands.
int ResumePrevEncode(TKZPreview *o)
{
    int r = 0;
    if (o->hMainEnc)
        r |= ResumeAVEncode(o->hMainEnc);
    if (o->hSubEnc) {
        r |= ResumeAVEncode(o->hSubEnc);
        if (o->bRTSPOn == 1)
            PrevStartFrontRTSP(o);
    }
    return r;
}

// Pause with reset, then resume: the encoders go on with empty caches, so a tape started next gets
// no frames from before this point. The result is the OR of both steps.
int ResetPrevEncode(TKZPreview *o)
{
    int r = PausePrevEncode(o, 1);
    ResetSync();
    r |= ResumePrevEncode(o);
    return r;
}

void DelVideoTape(TVideoTape *tape)
{
    if (!tape) {
        KZ_LOGD(TAG, "Delete video tape, object is NULL.");
        return;
    }
    DestroyVideoTape(tape);
}

// Creates a tape of record type t, or returns NULL when recording is disabled, the video size is 0
// or creation fails. It neither stores the tape nor locks: the caller holds the lock of the slot
// that will own it, and it announces no status.
TVideoTape *NewVideoTape(TKZPreview *o, int t)
{
    if (!o->bCanTape) {
        KZ_LOGW(TAG, "New video tape, can not tape.");
        return nullptr;
    }
    const MediaVideoRes res = GetVideoRes();
    if (res.u32Width == 0 || res.u32Height == 0) {
        KZ_LOGE(TAG, "Get camera parameter fail: %p.", (void *)o);
        return nullptr;
    }
    // A clip is recorded at normal speed even while time lapse is on, so both encoders are
    // switched out of it here; StopEventVideo switches them back. For a loop tape the encoders
    // follow bEnLapse.
    const bool clip = t == TAPE_REC_EVENT || t == TAPE_REC_PARK4 || t == TAPE_REC_PARK5 || t == TAPE_REC_PARK6 ||
                      t == TAPE_REC_MOTION;
    if (clip && o->bEnLapse) {
        SetEncTMLapseStat(o->hMainEnc, 0);
        SetEncTMLapseStat(o->hSubEnc, 0);
    } else {
        SetEncTMLapseStat(o->hMainEnc, o->bEnLapse);
        SetEncTMLapseStat(o->hSubEnc, o->bEnLapse);
    }
    TVideoTapeCfg req;
    std::memset(&req, 0, sizeof req);
    req.nCamera = 0;
    req.eRecType = t;
    req.uWidth = res.u32Width;
    req.uHeight = res.u32Height;
    req.uFPS = o->uFPS;
    req.hMainEnc = o->hMainEnc;
    req.hSubEnc = o->hSubEnc;
    req.bTimeLapse = o->bEnLapse;
    // The tape takes over a standing emergency's mark. bUrgent must therefore be cleared before a
    // plain loop tape is created, as OnStopUgtVideo does before it calls StopEventVideo.
    req.bUrgent = o->bUrgent;
    TVideoTape *tape = CreateVideoTape(&req);
    if (!tape)
        KZ_LOGE(TAG, "Create video tape fail.");
    return tape;
}

void destroyEventTape(TKZPreview *o)
{
    Lock(o->hEventLock);
    if (o->hEventTape) {
        DelVideoTape(o->hEventTape);
        o->hEventTape = nullptr;
    }
    UnLock(o->hEventLock);
}

// Creates the loop tape if there is none, enables it and announces status 1, or 4 with time lapse.
// An existing tape is enabled again whatever type it was made with, so a change of bEnLapse needs
// the old tape destroyed first. On failure status 0 is announced and 0 returned.
int StartNormalVideo(TKZPreview *o)
{
    const int t = o->bEnLapse == 1 ? TAPE_REC_TIMELAPSE : TAPE_REC_NORMAL;
    Lock(o->hNormalLock);
    if (!o->hNormalTape) {
        o->hNormalTape = NewVideoTape(o, t);
        if (!o->hNormalTape)
            KZ_LOGE(TAG, "Create normal video tape FAILED.");
    }
    TVideoTape *tape = o->hNormalTape;
    if (!tape) {
        // The lock is released before the announcement, so the messages and the camera reload do
        // not run while the loop tape is locked.
        UnLock(o->hNormalLock);
        NotifyTapeStatus(o, PREV_TAPE_NONE);
        KZ_LOGE(TAG, "Start normal video fail.");
        return 0;
    }
    EnableVideoTape(tape, 1, 1);
    UnLock(o->hNormalLock);
    NotifyTapeStatus(o, t == TAPE_REC_NORMAL ? PREV_TAPE_NORMAL : PREV_TAPE_LAPSE);
    return 1;
}

void StopNormalVideo(TKZPreview *o)
{
    Lock(o->hNormalLock);
    if (o->hNormalTape) {
        DelVideoTape(o->hNormalTape);
        o->hNormalTape = nullptr;
    }
    UnLock(o->hNormalLock);
}

// Replaces the loop by an event tape of type t and returns 1 when an event tape exists afterwards.
// The status is left to the caller. If no tape can be made, the loop is tried again and 0
// returned, so the caller must not announce an event then.
int StartEventVideo(TKZPreview *o, int t)
{
    StopNormalVideo(o);
    Lock(o->hEventLock);
    if (!o->hEventTape) {
        KZ_LOGI(TAG, "eType %d", t);
        o->hEventTape = NewVideoTape(o, t);
        const bool ok = o->hEventTape != nullptr;
        UnLock(o->hEventLock);
        if (!ok) {
            KZ_LOGE(TAG, "Start event video fail, trying to restart normal video");
            StartNormalVideo(o);
            return 0;
        }
        return 1;
    }
    // A clip is already running. Only an emergency (type 1) changes it: the tape is marked urgent,
    // and if that returns 0 it is replaced by a new type 1 tape. For example, type 7 arriving
    // during a type 4 clip leaves that clip as it is and returns 1.
    if (t == TAPE_REC_EVENT && !SetTapesUrgentVideo(o->hEventTape, 1)) {
        DelVideoTape(o->hEventTape);
        o->hEventTape = NewVideoTape(o, TAPE_REC_EVENT);
        const bool ok = o->hEventTape != nullptr;
        // The event lock must be free before the fallback, because StartNormalVideo takes the loop
        // lock and announces the status.
        UnLock(o->hEventLock);
        if (!ok) {
            KZ_LOGE(TAG, "Start event video fail, trying to restart normal video");
            StartNormalVideo(o);
            return 0;
        }
        return 1;
    }
    UnLock(o->hEventLock);
    KZ_LOGI(TAG, "Repeat start event video tape.");
    return 1;
}

// Ends the clip and goes back to the loop. Without an event tape it returns at once and leaves the
// loop and the encoders untouched, so a repeated stop does no harm to a running loop.
void StopEventVideo(TKZPreview *o)
{
    Lock(o->hEventLock);
    if (!o->hEventTape) {
        UnLock(o->hEventLock);
        KZ_LOGI(TAG, "Event video already stopped.");
        return;
    }
    DelVideoTape(o->hEventTape);
    o->hEventTape = nullptr;
    UnLock(o->hEventLock);
    // Undoes the switch NewVideoTape made for the clip, before the encoders are emptied and the
    // loop starts.
    if (o->bEnLapse) {
        SetEncTMLapseStat(o->hMainEnc, 1);
        SetEncTMLapseStat(o->hSubEnc, 1);
    }
    PausePrevEncode(o, 1);
    ResetSync();
    ResumePrevEncode(o);
    StartNormalVideo(o);
    KZ_LOGI(TAG, "Change event video to normal video.");
}

// The parking boot clip of a parking wake-up (types 4 and 6): 1 when one
// started.
int StartParkingVideo(TKZPreview *o)
{
    if (!o || g_nParkingType.load() != -1) {
        KZ_LOGI(TAG, "No need to record parking video.");
        return 0;
    }
    const int type = GetParkingEventType();
    // Stored before the type is tested, so a boot without a parking event also uses up the single
    // decision and later enables go straight to the loop.
    g_nParkingType = type;
    if (type == 0)
        return 0;
    StopNormalVideo(o);
    destroyEventTape(o);
    KZ_LOGI(TAG, "Start record parking video, nParkingType %d.", type);
    // Type 4 keeps its type; other nonzero values are recorded as type 6. OnStartEvtVideo then
    // announces 4 as status 2 and 6 as status 1.
    const int t = type == TAPE_REC_PARK4 ? TAPE_REC_PARK4 : TAPE_REC_PARK6;
    StartEventVideo(o, t);
    sendStartEvent(t);
    return 1;
}

// The parking emergency boot clip (type 5): 1 when it started.
int StartPKUrgentVideo(TKZPreview *o)
{
    if (!o || g_nPKUrgentType.load() != -1) {
        KZ_LOGI(TAG, "No need to record parking video.");
        return 0;
    }
    const int type = GetParkingEventType();
    g_nPKUrgentType = type;
    if (type != TAPE_REC_PARK5)
        return 0;
    StopNormalVideo(o);
    destroyEventTape(o);
    KZ_LOGI(TAG, "Start record parking video.");
    StartEventVideo(o, TAPE_REC_PARK5);
    sendStartEvent(TAPE_REC_PARK5);
    return 1;
}

} // namespace

// Removes both tapes without announcing a status or touching the encoders; RestartTape can start
// one again.
void PrevDestroyTapes(TKZPreview *o)
{
    StopNormalVideo(o);
    destroyEventTape(o);
}

// The loop announces its own status, but an event tape does not, so status 3 is sent here once the
// clip has started.
int RestartTape(TKZPreview *o, int normal)
{
    if (normal)
        return StartNormalVideo(o);
    if (!StartEventVideo(o, TAPE_REC_EVENT))
        return 0;
    NotifyTapeStatus(o, PREV_TAPE_EVENT);
    return 1;
}

extern "C" {

// Announces a status once: a repeat of the last one ends here. The order is camera mode, media
// configuration, then the modules, and last the film start or stop messages.
void NotifyTapeStatus(TKZPreview *o, int s)
{
    PREV_CHECK(o, );
    const int old = o->eTapeStatus.load();
    if (s == old)
        return;
    OnModeChange(o, s);
    char text[128];
    std::snprintf(text, sizeof text, MD_CFG_ITEM_FMT, "video.rec.status", s);
    OnMediaCfg(text, int(std::strlen(text)), 0);
    sendIPC(MD_NAME_CONFIG, MD_MSG_STATUS_ITEM, text);
    if (MsgVideoTapeStatus_T *m = GetMsgVideoTapeStatus()) {
        m->nStatus = s;
        SendMVCMsg(m);
    }
    char num[16];
    std::snprintf(num, sizeof num, "%d", s);
    sendIPC(MD_NAME_UI, MD_MEDIA_VIDEO_REC_STATUS, num);
    sendIPC(MD_NAME_MONITORING, MD_MEDIA_VIDEO_REC_STATUS, num);
    KZ_LOGI(TAG, "Video tape status [%d] change to: %d.", old, s);
    // Must be stored before the next call, because NotifyWifiTapeStatus reads eTapeStatus instead
    // of taking the status as a parameter.
    o->eTapeStatus = s;
    NotifyWifiTapeStatus(o);
    // Film start and stop are sent only when recording begins or ends as a whole. Going from 1 to
    // 3 sends neither, as both count as recording; going from 3 to 0 sends the stop.
    const int isTape = s != 0 ? 1 : 0;
    if (isTape != o->bIsTape.load()) {
        o->bIsTape = isTape;
        const uint32_t id = isTape ? MD_MSG_FILM_START : MD_MSG_FILM_STOP;
        sendIPC(MD_NAME_UI, id, nullptr);
        sendIPC(MD_NAME_STORAGE, id, nullptr);
        sendIPC(MD_NAME_EDOG, id, nullptr);
    } else {
        KZ_LOGI(TAG, "Video bIsTape no change: %d.", isTape);
    }
}

void NotifyWifiTapeStatus(TKZPreview *o)
{
    PREV_CHECK(o, );
    char num[16];
    std::snprintf(num, sizeof num, "%d", o->eTapeStatus.load());
    sendIPC(MD_NAME_WIFICTRL, MD_MEDIA_VIDEO_REC_STATUS, num);
}

void EnableRecord(TKZPreview *o)
{
    PREV_CHECK(o, );
    if (o->bCanTape == 1) {
        KZ_LOGI(TAG, "Record is already enabled.");
        return;
    }
    KZ_LOGI(TAG, "Enable record.");
    // Set before any tape is started, since NewVideoTape refuses while it is 0. The encoders are
    // resumed next because DisableRecord may have left them paused.
    o->bCanTape = 1;
    destroyEventTape(o);
    ResumePrevEncode(o);
    if (!StartParkingVideo(o))
        StartPKUrgentVideo(o);
    // A parking boot clip may have just filled the event slot. Then that clip is enabled and the
    // loop stays off until the clip is stopped.
    Lock(o->hEventLock);
    if (!o->hEventTape) {
        UnLock(o->hEventLock);
        StartNormalVideo(o);
    } else {
        KZ_LOGI(TAG, "Enable record, event video is running.");
        EnableVideoTape(o->hEventTape, 1, 1);
        UnLock(o->hEventLock);
    }
    if (o->bRTSPOn == 1)
        PrevStartFrontRTSP(o);
}

void DisableRecord(TKZPreview *o, int sdReady, int closeFiles, int pause)
{
    PREV_CHECK(o, );
    if (o->bCanTape == 0) {
        KZ_LOGI(TAG, "Record is already disabled.");
        return;
    }
    KZ_LOGI(TAG, "Disable record, SD: %d UI: %d Pause: %d.", sdReady, closeFiles, pause);
    // Cleared first, so a start arriving during the shutdown can't create a new tape.
    o->bCanTape = 0;
    destroyEventTape(o);
    if (pause == 0)
        ResetPrevEncode(o);
    else
        PausePrevEncode(o, 1);
    Lock(o->hNormalLock);
    if (!o->hNormalTape) {
        KZ_LOGI(TAG, "Disable normal video tape, object not created.");
    } else if (sdReady == 0) {
        DelVideoTape(o->hNormalTape);
        o->hNormalTape = nullptr;
    } else {
        // With the card present the tape is kept, only disabled; the next StartNormalVideo finds
        // it and enables it again instead of creating one.
        const uint64_t t = GetClockTime();
        EnableVideoTape(o->hNormalTape, 0, closeFiles);
        KZ_LOGI(TAG, "Waiting disable video tape, cost: %llu ms.", (unsigned long long)(GetClockTime() - t));
    }
    UnLock(o->hNormalLock);
    NotifyTapeStatus(o, PREV_TAPE_NONE);
}

int GetUrgentVideo(TKZPreview *o)
{
    PREV_CHECK(o, 0);
    int r = 0;
    Lock(o->hNormalLock);
    if (o->hNormalTape && GetTapesUrgentVideo(o->hNormalTape))
        r = 1;
    UnLock(o->hNormalLock);
    if (!r) {
        Lock(o->hEventLock);
        if (o->hEventTape && GetTapesUrgentVideo(o->hEventTape))
            r = 1;
        UnLock(o->hEventLock);
    }
    return r;
}

int ClearMainCache(TKZPreview *o, int keepPaused)
{
    PREV_CHECK(o, 0);
    return keepPaused == 0 ? ResetPrevEncode(o) : PausePrevEncode(o, 1);
}

int IsEventTape(TKZPreview *o)
{
    PREV_CHECK(o, 0);
    Lock(o->hEventLock);
    const int r = o->hEventTape ? 1 : 0;
    UnLock(o->hEventLock);
    return r;
}

// Reports the time-lapse setting, not a tape: it is 1 even while nothing is recorded or an event
// clip runs.
int IsTimeLapseTape(TKZPreview *o)
{
    PREV_CHECK(o, 0);
    return o->bEnLapse.load();
}

int IsMoveDetectTape(TKZPreview *o)
{
    PREV_CHECK(o, 0);
    return o->bMoveDetect.load();
}

void KZDC_PREV_MDEnable(TKZPreview *o, int enable)
{
    PREV_CHECK(o, );
    // A missing camera or an eMDCamID outside 0 to 3 changes nothing, neither the sink nor
    // bMoveDetect, also when switching off.
    if (!o->hCamera || o->eMDCamID > 3 || o->eMDCamID < 0) {
        KZ_LOGE(TAG, "Start move detect fail, hCamera %p, eMDCamID %d .", (void *)o->hCamera, o->eMDCamID);
        return;
    }
    o->bMoveDetect = enable ? 1 : 0;
    if (enable) {
        g_movedetect = 0;
        // The address of eMDCamID is the sink's context. Removal passes the same function and
        // address, so the pipeline object must outlive the sink.
        AddCameraSink(o->hCamera, 2, SendMF2MD, &o->eMDCamID);
    } else {
        DelCameraSink(o->hCamera, SendMF2MD, &o->eMDCamID);
    }
}

int OnStartEvtVideo(void *msg, void *ctx)
{
    auto *o = static_cast<TKZPreview *>(ctx);
    auto *m = static_cast<MsgStartEventVideo_T *>(msg);
    if (!o || !m) {
        KZ_LOGE(TAG, "Start event video, object is NULL.");
        return 0;
    }
    PREV_CHECK(o, 0);
    const int t = m->nRecType;
    if (!StartEventVideo(o, t)) {
        KZ_LOGE(TAG, "Start event video fail.");
        return 0;
    }
    // Types 4 and 5 are announced as 2, 7 as 3 and 6 as 1. Type 1 is not announced here;
    // OnStartUgtVideo and RestartTape send its status themselves.
    if (t == TAPE_REC_PARK4 || t == TAPE_REC_PARK5)
        NotifyTapeStatus(o, PREV_TAPE_PARKING);
    else if (t == TAPE_REC_MOTION)
        NotifyTapeStatus(o, PREV_TAPE_EVENT);
    else if (t == TAPE_REC_PARK6)
        NotifyTapeStatus(o, PREV_TAPE_NORMAL);
    KZ_LOGI(TAG, "Start event video success.");
    return 0;
}

int OnStopEvtVideo(void *msg, void *ctx)
{
    auto *o = static_cast<TKZPreview *>(ctx);
    PREV_CHECK(o, 0);
    StopEventVideo(o);
    KZ_LOGI(TAG, "Stop event video record.");
    return 0;
}

int OnStartUgtVideo(void *msg, void *ctx)
{
    auto *o = static_cast<TKZPreview *>(ctx);
    if (!o) {
        KZ_LOGE(TAG, "Start urgent video, object is NULL.");
        return 0;
    }
    PREV_CHECK(o, 0);
    Lock(o->hUrgentLock);
    // Set before a tape is started, so a clip created below already carries the mark. Lock type 5
    // records the emergency as a clip of its own; otherwise the running loop tape is marked.
    o->bUrgent = 1;
    if (GetUrgLockType() == 5) {
        StartEventVideo(o, TAPE_REC_EVENT);
    } else {
        Lock(o->hNormalLock);
        SetTapesUrgentVideo(o->hNormalTape, 1);
        UnLock(o->hNormalLock);
    }
    UnLock(o->hUrgentLock);
    NotifyTapeStatus(o, PREV_TAPE_EVENT);
    KZ_LOGI(TAG, "Start urgent video success.");
    return 0;
}

int OnStopUgtVideo(void *msg, void *ctx)
{
    auto *o = static_cast<TKZPreview *>(ctx);
    auto *m = static_cast<MsgStopUrgentVideo_T *>(msg);
    if (!o || !m) {
        KZ_LOGE(TAG, "Stop urgent video, object is NULL.");
        return 0;
    }
    PREV_CHECK(o, 0);
    Lock(o->hUrgentLock);
    // The emergency ends here even when bStop is 0, and before StopEventVideo starts the loop,
    // which would otherwise inherit the mark.
    const int wasUrgent = o->bUrgent.exchange(0);
    if (m->bStop) {
        if (GetUrgLockType() == 5) {
            StopEventVideo(o);
        } else {
            Lock(o->hNormalLock);
            // The marked loop tape holds the emergency, so it is removed whole. The loop is not
            // restarted here unless bNormalDue says a start request came earlier.
            if (o->hNormalTape && GetTapesUrgentVideo(o->hNormalTape)) {
                KZ_LOGI(TAG, "Stop urgent video record.");
                DelVideoTape(o->hNormalTape);
                o->hNormalTape = nullptr;
            } else if (wasUrgent == 0) {
                char text[64];
                std::snprintf(text, sizeof text, MD_PROGRESS_FMT, 60, 60);
                sendIPC(MD_NAME_UI, MD_MSG_URGENT_STOPPED, text);
            }
            UnLock(o->hNormalLock);
        }
    }
    // The deferred start is used up under the lock, and it is dropped rather than kept if
    // recording has been disabled meanwhile.
    const bool due = o->bNormalDue != 0 && o->bCanTape;
    o->bNormalDue = 0;
    UnLock(o->hUrgentLock);
    if (due) {
        KZ_LOGI(TAG, "Start normal video record after the urgent video's stop.");
        ResetPrevEncode(o);
        StartNormalVideo(o);
    }
    return 0;
}

int OnStartNormalVideo(void *msg, void *ctx)
{
    auto *o = static_cast<TKZPreview *>(ctx);
    if (!o || !IsObjtTKZPreview(o) || o->bCanTape == 0) {
        KZ_LOGI(TAG, "Start normal video, object is NULL.");
        return 0;
    }
    KZ_LOGI(TAG, "Start normal video record, bEnLapse[%d].", o->bEnLapse.load());
    // The file manager asks for normal video once the files of an urgent
    // clip are closed and moved; the clip's tape posted its stop before
    // that, but a busy bus may hand the stop over only after this start.
    // Started now, the loop would go on in the marked tape (or a new tape
    // would take the running emergency's mark), which the late stop then
    // removes: no loop recording after the clip. So while the emergency
    // still stands on the marked loop tape, the stop starts normal video
    // once it has removed that tape, as when it comes first.
    if (GetUrgLockType() != 5) {
        // hUrgentLock orders this test against OnStopUgtVideo: either the stop has already cleared
        // bUrgent and the loop starts now, or the stop runs later and finds bNormalDue set.
        Lock(o->hUrgentLock);
        Lock(o->hNormalLock);
        const bool due = o->bUrgent.load() && o->hNormalTape && GetTapesUrgentVideo(o->hNormalTape);
        UnLock(o->hNormalLock);
        if (due)
            o->bNormalDue = 1;
        UnLock(o->hUrgentLock);
        if (due) {
            KZ_LOGI(TAG, "Start normal video after the urgent video's stop.");
            return 0;
        }
    }
    ResetPrevEncode(o);
    StartNormalVideo(o);
    return 0;
}

// Switches between loop and time lapse by replacing the tape; a message that repeats the current
// state is ignored.
int OnMsgTMLapseStat(void *msg, void *ctx)
{
    auto *o = static_cast<TKZPreview *>(ctx);
    auto *m = static_cast<MsgTMLapseStat_T *>(msg);
    PREV_CHECK(o, 0);
    if (!m)
        return 0;
    const int on = m->bEnable ? 1 : 0;
    if (on == o->bEnLapse.load())
        return 0;
    KZ_LOGI(TAG, "Receive time lapse status message: %d.", on);
    // The mark is read before the tape is destroyed, because it decides below whether a new loop
    // starts.
    Lock(o->hNormalLock);
    const int urgent = o->hNormalTape && GetTapesUrgentVideo(o->hNormalTape) ? 1 : 0;
    UnLock(o->hNormalLock);
    StopNormalVideo(o);
    Lock(o->hEventLock);
    if (o->hEventTape) {
        DelVideoTape(o->hEventTape);
        o->hEventTape = nullptr;
        ResetPrevEncode(o);
    }
    UnLock(o->hEventLock);
    // Changed only after both tapes are gone, so StartNormalVideo creates one of the new type:
    // with 1 a tape of type 3 and status 4. If the removed loop tape was marked urgent, no loop is
    // started here.
    o->bEnLapse = on;
    if (!urgent)
        StartNormalVideo(o);
    return 0;
}

int OnMsgExitParking(void *msg, void *ctx)
{
    return 0;
}

int OnMsgMDEventTime(void *msg, void *ctx)
{
    auto *o = static_cast<TKZPreview *>(ctx);
    PREV_CHECK(o, 0);
    // Only an event tape gets the new motion time. Holding the lock keeps it from being destroyed
    // during the update.
    Lock(o->hEventLock);
    if (o->hEventTape)
        ACDC_TAPE_UpdateMDTime(o->hEventTape);
    UnLock(o->hEventLock);
    return 0;
}

} // extern "C"
