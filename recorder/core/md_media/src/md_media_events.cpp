// The media module's bus handlers of power, parking, write-error, GUI,
// rear-camera, frame-rate, key, Wi-Fi, photo and configuration-read events,
// and the functions the parking object calls on the module.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kz_asyn_file_mgr.h"
#include "kz_astreamout.h"
#include "kz_bus.h"
#include "kz_common.h"
#include "kz_md_file_mgr.h"
#include "kz_mediacfg.h"
#include "kz_modmsgid.h"
#include "kz_mvcmsg.h"
#include "kz_rtsp.h"
#include "md_media_internal.h"

namespace kzmedia {

namespace {

// Serialises the motion-detect switch and the short key press.
std::mutex g_mdLock;
// 366 sets it: parking does not power the device down.
std::atomic<int32_t> g_disableParkingShutdown{0};

// True only when all the bits of the mask are set, not just some: card and filming without power
// give false. The status is read afresh on each call.
bool RecordCond() { return (Status() & msRecordCond) == msRecordCond; }

// Falls back to volume 0 when there is no configuration, since loading goes on after InitConfig
// fails.
void SpeakerToConfiguredVolume()
{
    const MediaCfg *cfg = GetMediaCfg();
    KZ_SetAudioStreamOutVol(cfg ? cfg->nSpkVolume : 0);
}

// Cable pulled: tell the G-sensor and the configuration.
void NotifyPowerCableUnplug()
{
    SendModuleMsg(MD_NAME_GSENSOR, MD_MSG_POWER_GOING);
    char item[128];
    // The item name is part of the message, so changing its spelling changes what the
    // configuration module receives.
    snprintf(item, sizeof item, MD_CFG_ITEM_FMT, "Power unpluged", 1);
    KZ_LOGI(MEDIA_TAG, "CONFIG_STATUS_REQUEST [%s].", item);
    // The length sent leaves out the terminating zero, as it does in OnMsgReadCfg.
    SendModuleMsg(MD_NAME_CONFIG, MD_MSG_STATUS_ITEM, item, (int)strlen(item));
    SendModuleMsg(MD_NAME_CONFIG, MD_MSG_POWER_UNPLUGGED);
}

} // namespace

// Only IsNeedParkingShutdown reads this value, and it turns it round: 1 here gives 0 there. It
// starts at 0, so parking may power the device down until told otherwise.
void SetDisableParkingShutdown(int on) { g_disableParkingShutdown.store(on); }

// Wraps the caller's key list in a small JSON object and sends it to the configuration module.
// Nothing is built when the send function is gone.
int OnMsgReadCfg(void *msg, void *ctx)
{
    (void)ctx;
    const MsgReadConfig_T *m = static_cast<const MsgReadConfig_T *>(msg);
    if (!m || !g_tMediaObjt.pMsgSend.load())
        return 0;
    static const char kOpen[] = "{\"config\":[";
    static const char kClose[] = "]}";
    char buf[256];
    // The key list is cut where it would push the closing brackets out.
    const size_t room = sizeof buf - (sizeof kOpen - 1) - (sizeof kClose - 1) - 1;
    // A null list is sent as an empty array.
    const char *keys = m->pszKeys ? m->pszKeys : "";
    // The room is 256 - 11 - 2 - 1 = 242 characters. A list of 300 is cut to 242, and the text
    // then has 255 characters plus its zero.
    const size_t n = strnlen(keys, room);
    int len = snprintf(buf, sizeof buf, "%s%.*s%s", kOpen, (int)n, keys, kClose);
    SendModuleMsg(MD_NAME_CONFIG, MD_MSG_CFG_READ, buf, len);
    printf("Send read config message: %s - %d.\n", buf, len);
    fflush(stdout);
    return 0;
}

// Updates the power bit, lets the record check act on it, and only then tells the other modules
// about a power loss.
int OnMsgPWCordChange(void *msg, void *ctx)
{
    (void)ctx;
    const MsgPWCordChange_T *m = static_cast<const MsgPWCordChange_T *>(msg);
    if (!m)
        return 0;
    const int off = m->bPowerOff ? 1 : 0;
    if (off)
        ClearStatus(msPowerOn);
    else
        SetStatus(msPowerOn);
    // Runs before the notices below, so on power-off the open recording files are closed before
    // other modules react.
    CheckRecord();
    if (off) {
        KZ_LOGI(MEDIA_TAG, "charge off -> power off");
        const char *dbg = getenv("KZ_DASHCAM_DEBUG");
        // A non-zero number in the variable holds back the power-off notices, though recording has
        // still stopped. Unset, "0" or text that is not a number lets them go out.
        if (!dbg || atoi(dbg) == 0) {
            if (dbg)
                KZ_LOGE(MEDIA_TAG, "dont_shutdwon:%s", dbg);
            if (g_tMediaObjt.pMsgSend.load()) {
                NotifyPowerCableUnplug();
                SendModuleMsg(MD_NAME_UI, MD_MSG_POWER_CABLE_PULLED);
            }
        }
        // Flushes cached file data to storage, after CheckRecord has closed the files. It runs in
        // the debug case too.
        kz_run_command("sync");
    }
    KZ_LOGI(MEDIA_TAG, "Recevie power change (off: %d) message.", off);
    return 0;
}

int OnParkingShutdownMsg(void *msg, void *ctx)
{
    (void)msg;
    (void)ctx;
    // Only the bit changes here; the next record check then takes its disable branch.
    ClearStatus(msPowerOn);
    KZ_LOGI(MEDIA_TAG, "del msPowerOn.g_tMediaObjt.uStatus:0x%x", Status());
    // Until the GUI has reported ready, the shutdown goes to all modules rather than to the UI
    // alone.
    const char *des = g_tMediaObjt.bGuiReady.load() ? MD_NAME_UI : MD_NAME_ALL;
    SendModuleMsg(des, MD_MSG_PARK_POWER_OFF);
    SendModuleMsg(des, WM_SHUTDOWN);
    return 0;
}

int OnWriteFileError(void *msg, void *ctx)
{
    (void)msg;
    (void)ctx;
    // Without a send function the status bits and the recording are left as they are.
    if (!g_tMediaObjt.pMsgSend.load()) {
        KZ_LOGE(MEDIA_TAG, "Send write error message, event sink is NULL.");
        return 0;
    }
    SendModuleMsg(MD_NAME_STORAGE, MD_MSG_WRITE_FAIL);
    KZ_LOGI(MEDIA_TAG, "Recevie write file error message, disable record.");
    // All three record conditions are dropped, so a card that becomes ready again does not restart
    // recording by itself; filming and power must be set again as well.
    ClearStatus(msSDReady | msFilming | msPowerOn);
    CheckRecord();
    return 0;
}

int OnMsgGuiReady(void *msg, void *ctx)
{
    (void)msg;
    (void)ctx;
    // Set first, because OnParkingShutdownMsg chooses its destination by this flag.
    g_tMediaObjt.bGuiReady.store(1);
    if (!GetCanEncode()) {
        // The display is created in the delayed stage, so the GUI can be ready before it exists.
        if (TVOObjt *disp = g_tMediaObjt.hDisplay.load()) {
            KZ_LOGI(MEDIA_TAG, "show one blk frame");
            DisplayShowOn(disp, 1);
        } else {
            KZ_LOGW(MEDIA_TAG, "g_tMediaObjt.hDisplay is not created");
        }
        if (GetBootReason() != 1)
            ScreenPower_On();
    }
    KZ_LOGI(MEDIA_TAG, "Receive GUI module ready message.");
    return 0;
}

// Photo capture for the rear camera follows the new status first. Then an urgent video on either
// camera is asked to stop, an event recording is left alone, and a running normal recording is
// stopped and checked again.
int OnRearStatus(void *msg, void *ctx)
{
    (void)ctx;
    const MsgRearStatus_T *m = static_cast<const MsgRearStatus_T *>(msg);
    if (!m)
        return 0;
    KZ_LOGI(MEDIA_TAG, "Rear status change, trying to start record.");
    TCapObjt *cap = g_tMediaObjt.hCapture.load();
    // Only the value 1 counts as present; any other value disables index 3.
    if (m->nStatus == 1) {
        if (cap)
            EnableCapture(cap, 3);
        KZ_LOGI(MEDIA_TAG, "EnableCapture for rear cam");
    } else {
        if (cap)
            DisableCapture(cap, 3);
        KZ_LOGI(MEDIA_TAG, "DisableCapture for rear cam");
    }
    TKZPreview *prev = g_tMediaObjt.hPreview.load();
    TKZExtCam *rear = g_tMediaObjt.hRearCam.load();
    if ((prev && GetUrgentVideo(prev)) || (rear && GetUrgentVideoEx(rear))) {
        // The stop is requested over the bus, and this branch runs no record check of its own.
        if (MsgStopUrgentVideo_T *stop = GetMsgStopUrgentVideo()) {
            stop->bStop = 1;
            SendMVCMsg(stop);
        }
        ClearFileName();
    } else if (!(prev && IsEventTape(prev)) && !(rear && IsEventTapeEx(rear)) && GetVideoRecStatus() != 0) {
        const uint32_t status = Status();
        // Taken once, so the encode lock set below is released again even if the card bit changes
        // in between.
        const bool sdReady = (status & msSDReady) != 0;
        if (sdReady)
            SetCanEncode(0);
        if (prev)
            DisableRecord(prev, sdReady ? 1 : 0, (status & msFilming) ? 1 : 0, RecordCond() ? 1 : 0);
        ClearFileName();
        KZ_LOGI(MEDIA_TAG, "Rear camera status changed, clear all cached file name.");
        CheckRecord();
        // CheckRecord allows encoding itself when it starts recording. This covers a ready card
        // with filming or power missing, where it would otherwise stay forbidden.
        if (sdReady)
            SetCanEncode(1);
    }
    KZ_LOGI(MEDIA_TAG, "Rear status change, enable tape success.");
    return 0;
}

// Handles both ends of a frame-rate change: nFinished 0 stops both cameras and closes the files,
// and a non-zero value starts them again.
int OnFPSChange(void *msg, void *ctx)
{
    (void)ctx;
    const MsgFPSChange_T *m = static_cast<const MsgFPSChange_T *>(msg);
    if (!m)
        return 0;
    TKZPreview *prev = g_tMediaObjt.hPreview.load();
    TKZExtCam *rear = g_tMediaObjt.hRearCam.load();
    if (m->nFinished == 0) {
        const uint32_t status = Status();
        const int filming = (status & msFilming) ? 1 : 0;
        if (prev)
            DisableRecord(prev, (status & msSDReady) ? 1 : 0, filming, 1);
        if (rear)
            DisableRecordEx(rear, filming, 1);
        // The same argument that CheckRecord passes when the card is ready.
        CloseAllAsynFile(0);
        // The flags may have changed between the two messages, so recording resumes only if they
        // still hold.
        ClearFileName();
    } else if (RecordCond()) {
        if (prev)
            EnableRecord(prev);
        if (rear)
            EnableRecordEx(rear);
    } else {
        KZ_LOGI(MEDIA_TAG, "FPS change finished, can not tape.");
    }
    KZ_LOGI(MEDIA_TAG, "Receive FPS change message, finish: %d.", (int)m->nFinished);
    return 0;
}

// Ends an event, time-lapse or motion-detect recording and returns to what the status flags allow.
// With none of these active it only restores the speaker volume and reports the recording state
// over Wi-Fi.
int OnKeyPowerShort(void *msg, void *ctx)
{
    (void)msg;
    (void)ctx;
    // Keeps KZDC_MEDI_MDEnable out while the modes are switched. The mutex is not recursive, so
    // nothing called from here on the same thread may enter that function.
    std::lock_guard<std::mutex> g(g_mdLock);
    KZ_LOGI(MEDIA_TAG, "Key power short press, trying to start record.");
    TKZPreview *prev = g_tMediaObjt.hPreview.load();
    TKZExtCam *rear = g_tMediaObjt.hRearCam.load();
    // One camera in a special mode is enough, and so is motion detection being switched on.
    const bool special = (prev && (IsEventTape(prev) || IsTimeLapseTape(prev))) ||
                         (rear && (IsEventTapeEx(rear) || IsTimeLapseTapeEx(rear))) ||
                         g_tMediaObjt.bMDEnable.load() != 0;
    if (!special) {
        SpeakerToConfiguredVolume();
        if (prev)
            NotifyWifiTapeStatus(prev);
        return 0;
    }
    if (prev)
        KZDC_PREV_MDEnable(prev, 0);
    g_tMediaObjt.bMDEnable.store(0);
    // Remembered so that forbidding and allowing the encoder stay paired. The encoder is held off
    // while the old recording stops.
    const bool forbid = (Status() & msSDReady) != 0;
    if (forbid)
        SetCanEncode(0);
    ClearGSensorBootReason();

    char video[8] = {0};
    if (GetMediaConfigByKey("parking.video", video, (int)sizeof video)) {
        // The buffer holds 7 characters and a zero; the last byte is forced to zero before atoi
        // reads it. "3" sends the notice, while "0" or an empty value does not.
        video[sizeof video - 1] = '\0';
        const int n = atoi(video);
        KZ_LOGI(MEDIA_TAG, "There is new parking video [%d].", n);
        if (n > 0)
            SendModuleMsg(MD_NAME_UI, MD_MEDIA_NEW_PARKING_VIDEO);
    }
    SendModuleMsg(MD_NAME_UI, MD_MSG_SPECIAL_REC_ENDED);

    // Read again instead of reusing the earlier test, so the stop works with the current bits.
    const uint32_t status = Status();
    const int filming = (status & msFilming) ? 1 : 0;
    if (prev)
        DisableRecord(prev, (status & msSDReady) ? 1 : 0, filming, RecordCond() ? 1 : 0);
    if (rear)
        DisableRecordEx(rear, filming, 1);
    SendModuleMsg(MD_NAME_GSENSOR, MD_MSG_TMLAPSE_STATUS);

    // Both mode messages go out with bEnable 0 before the record check, so listeners hear that the
    // modes have ended before normal recording can resume.
    if (MsgTMLapseStat_T *tl = GetMsgTMLapseStat()) {
        tl->bEnable = 0;
        SendMVCMsg(tl);
    }
    if (MsgMoveDetectStat_T *md = GetMsgMoveDetectStat()) {
        md->bEnable = 0;
        SendMVCMsg(md);
    }
    CheckRecord();
    if (forbid)
        SetCanEncode(1);
    KZ_LOGI(MEDIA_TAG, "Key power short press, enable tape success.");
    return 0;
}

// Only the value 1 means on. The server starts before the camera streams join it, and the streams
// leave before it stops.
int OnWifiStatus(void *msg, void *ctx)
{
    (void)ctx;
    const MsgWifiStatus_T *m = static_cast<const MsgWifiStatus_T *>(msg);
    if (!m)
        return 0;
    KZ_LOGI(MEDIA_TAG, "OnWifiStatus change: %d.", (int)m->nOn);
    TKZPreview *prev = g_tMediaObjt.hPreview.load();
    TKZExtCam *rear = g_tMediaObjt.hRearCam.load();
    if (m->nOn == 1) {
        // If the server does not start, neither camera stream is started.
        if (StartRTSPSvr() == 1) {
            if (prev)
                StartFrontRTSP(prev);
            if (rear)
                StartRearRTSP(rear);
        }
        return 0;
    }
    if (prev)
        StopFrontRTSP(prev);
    if (rear)
        StopRearRTSP(rear);
    StopRTSPSvr();
    return 0;
}

// Turns the photo kind into capture indexes: 1 gives index 0, 2 gives index 3, and 3 queues both,
// index 0 first. Other values are logged and queue nothing.
int OnAddCapTask(void *msg, void *ctx)
{
    (void)ctx;
    const MsgAddCapTask_T *m = static_cast<const MsgAddCapTask_T *>(msg);
    if (!m)
        return 0;
    KZ_LOGI(MEDIA_TAG, "On add capture task, photo:%d", (int)m->nKind);
    TCapObjt *cap = g_tMediaObjt.hCapture.load();
    if (!cap) {
        KZ_LOGE(MEDIA_TAG, "On add capture task, capture object is NULL.");
        return 0;
    }
    switch (m->nKind) {
    case 1:
        AddCaptureTask(cap, 0, 0);
        break;
    case 2:
        AddCaptureTask(cap, 3, 0);
        break;
    case 3:
        AddCaptureTask(cap, 0, 0);
        AddCaptureTask(cap, 3, 0);
        break;
    default:
        KZ_LOGE(MEDIA_TAG, "photo type:%d is not correct.", (int)m->nKind);
        break;
    }
    return 0;
}

} // namespace kzmedia

using namespace kzmedia;

extern "C" {

void KZDC_MEDI_MDEnable(int on)
{
    TKZPreview *prev = g_tMediaObjt.hPreview.load();
    // Returns before the flag is touched, so bMDEnable is not switched on without a front pipeline
    // to do the detecting.
    if (!prev) {
        KZ_LOGE(MEDIA_TAG, "hPreview is NULL.");
        return;
    }
    // CheckRecord takes its own lock while this one is held, so code running under that lock must
    // not wait for this one.
    std::lock_guard<std::mutex> g(g_mdLock);
    g_tMediaObjt.bMDEnable.store(on);
    if (on) {
        const uint32_t status = Status();
        const int filming = (status & msFilming) ? 1 : 0;
        // Normal recording on both cameras stops before the front pipeline takes over with motion
        // detection.
        DisableRecord(prev, (status & msSDReady) ? 1 : 0, filming, RecordCond() ? 1 : 0);
        if (TKZExtCam *rear = g_tMediaObjt.hRearCam.load())
            DisableRecordEx(rear, filming, 1);
        KZDC_PREV_MDEnable(prev, 1);
    } else {
        KZDC_PREV_MDEnable(prev, 0);
        // Recording returns only if the flags allow it; with the card not ready it stays off.
        CheckRecord();
    }
}

void KZDC_MEDI_StartRecordSync(void)
{
    KZ_LOGI(MEDIA_TAG, "Film start, trying to enable video tape.");
    // SetStatus returns the old bits, so this branch is entered only when filming was off. If
    // msFilmOff was also set, it is cleared and the caches are emptied, which keeps earlier frames
    // out of the new recording.
    if (!(SetStatus(msFilming) & msFilming)) {
        if (ClearStatus(msFilmOff) & msFilmOff)
            ClearCache();
    } else {
        KZ_LOGI(MEDIA_TAG, "Filming start, already started.");
    }
    // Runs even when filming was already on, so a repeated call can still start recording once
    // card and power are there.
    CheckRecord();
}

int IsNeedParkingShutdown(void) { return g_disableParkingShutdown.load() == 0 ? 1 : 0; }

} // extern "C"
