// Parking surveillance: the object, its bus handlers and the power-off task.
//
// ACC off with the power cord present puts the recorder in one of three
// parked states, by priority motion-detect recording, time-lapse recording
// or G-sensor wake-up (announce parking, power off 3 s later). ACC back on
// returns to normal recording. Handlers run on the thread of each message's
// sender; the clip state (bCrash, u64MDTime) is changed under hLock only.
#include <cinttypes>
#include <cstring>
#include <unistd.h>

#include "kz_mediacfg.h"
#include "kz_modmsgid.h"
#include "kz_mvcmsg.h"
#include "parking_internal.h"

// Turns power, key, sensor, setting and tape messages into parked recording, a delayed power-off
// or normal recording. The handlers in kHandlers share one TParkingObjt: its working settings
// (eParking, uTMLapse, bMDOn), its running states (bEnLapse, bEnMD) and the flags in uPKFlag. An
// ACC change goes through OnMsgACCStatus to ParkingACCStatus, which starts a parked state or calls
// StartNormalRecord. A crash or motion event opens a clip, and the later stop message decides
// whether the device stays up. The wake-up path hands over to a task thread, which waits out the
// delay and then requests the shutdown.
#define TAG PARK_TAG

// The media module's switches and flags; without a media module in the
// program the card counts as not ready, parking may shut down, and the
// motion-detect switch and the film start are skipped.
extern "C" void KZDC_MEDI_MDEnable(int on) __attribute__((weak));
extern "C" void KZDC_MEDI_StartRecordSync(void) __attribute__((weak));
extern "C" int GetMediaSDCardIsReady(void) __attribute__((weak));
extern "C" int IsNeedParkingShutdown(void) __attribute__((weak));

KZ_OBJT_DEFINE(TParkingObjt)

namespace {

constexpr uint64_t kPowerOffDelayMs = 3000;
constexpr uint32_t kTaskStepMs = 500;
// Eleven readings with a 50 ms gap after each but the last span ten gaps, so confirming the cord
// takes about 500 ms.
constexpr int kCordChecks = 11;
constexpr uint32_t kCordCheckGapMs = 50;
constexpr uint64_t kMDRepeatMs = 15000;
constexpr int32_t kRecParkCrash = 4;
constexpr int32_t kRecMotion = 7;

// ---- the media module ------------------------------------------------

void mediaMDEnable(int on)
{
    // A weak function that nothing defines has a null address, so this test tells whether the
    // media module is linked in. Calling without the test would jump to address 0.
    if (KZDC_MEDI_MDEnable)
        KZDC_MEDI_MDEnable(on);
    else
        KZ_LOGE(TAG, "No media module, motion-detect recording not switched: %d.", on);
}

void mediaStartRecordSync()
{
    if (KZDC_MEDI_StartRecordSync)
        KZDC_MEDI_StartRecordSync();
    else
        KZ_LOGE(TAG, "No media module, filming not started.");
}

// The result is used only in a log line here. The choice to park without a card rests on
// cardDeviceExists.
int sdCardReady() { return GetMediaSDCardIsReady ? GetMediaSDCardIsReady() : 0; }
int needParkingShutdown() { return IsNeedParkingShutdown ? IsNeedParkingShutdown() : 1; }

// ---- bus messages ----------------------------------------------------

template <class T> void sendBare(T *(*get)(void))
{
    // Each getter supplies a message that needs no fields filled in. A NULL from it is logged and
    // the send is skipped, so callers go on with their next step either way.
    if (T *m = get())
        SendMVCMsg(m);
    else
        KZ_LOGE(TAG, "pMsg is NULL.");
}

void sendStartEvent(int32_t type)
{
    MsgStartEventVideo_T *m = GetMsgStartEventVideo();
    if (!m) {
        KZ_LOGE(TAG, "pMsg is NULL.");
        return;
    }
    m->nRecType = type;
    SendMVCMsg(m);
}

void stopPlayer()
{
    MsgStopPlayer_T *m = GetMsgStopPlayer();
    if (!m) {
        KZ_LOGE(TAG, "pMsg is NULL.");
        return;
    }
    m->nAckId = MVC_ACK_NONE;
    SendMVCMsg(m);
}

void stopEventVideos()
{
    sendBare(GetMsgStopEventVideo);
    sendBare(GetMsgStopEventVideoEx);
}

// ---- flags -----------------------------------------------------------

bool accOn(const TParkingObjt *o) { return (o->uPKFlag & pfACCOn) != 0; }
bool cordPresent(const TParkingObjt *o) { return (o->uPKFlag & pfPowerCord) != 0; }
bool noParkingSetting(const TParkingObjt *o) { return o->eParking == 0 && o->uTMLapse == 0 && o->bMDOn == 0; }

// The acquire load pairs with the release stores in CreateParking and DestroyParking. It is needed
// because the task also tests bRun at points where it does not hold the mutex.
bool running(const TParkingObjt *o) { return __atomic_load_n(&o->bRun, __ATOMIC_ACQUIRE) != 0; }

// F_OK asks only whether the device node exists, not whether the card is mounted or writable.
bool cardDeviceExists()
{
    char path[512];
    return access(kz_path("/dev/mmcblk1", path, sizeof path), F_OK) == 0;
}

// The device is shut down without parking: screen on, the power-off
// setting, the power-off notice, then the shutdown request.
void shutdownWithoutParking(bool noticeFirst)
{
    ParkingSendIPCMsg(MD_MSG_SCREEN_ON, 0);
    // The flag swaps the order of the two power-off messages. The missing-card case in
    // OnMsgACCStatus passes true, the other callers false.
    if (noticeFirst) {
        ParkingSendIPCMsg(MD_MSG_PARK_POWER_OFF, 0);
        ParkingSendIPCMsg(MD_MSG_PARK_POWER_OFF_CFG, 0);
    } else {
        ParkingSendIPCMsg(MD_MSG_PARK_POWER_OFF_CFG, 0);
        ParkingSendIPCMsg(MD_MSG_PARK_POWER_OFF, 0);
    }
    ParkingShutdown();
}

// ---- the power-off task ----------------------------------------------

void ParkingWakeTask(TParkingObjt *o)
{
    pthread_mutex_lock(&o->mutex);
    o->uStopTime = GetClockTime();
    pthread_cond_signal(&o->cond);
    pthread_mutex_unlock(&o->mutex);
}

// Sleeps until uStopTime passes the last time seen, then counts down to uStopTime + 3000 and asks
// for the shutdown once, after which the thread ends. With uStopTime 10000 the deadline is 13000.
// A further ParkingWakeTask during the countdown does not move the deadline, and only clearing
// bRun cuts it short.
void *OnParkingSurveilTask(void *arg)
{
    TParkingObjt *o = static_cast<TParkingObjt *>(arg);
    KZ_LOGI(TAG, "Parking surveillance task thread start");
    // A wake-up that comes before the thread runs still counts.
    uint64_t last = o->uTaskTrigger;
    while (running(o)) {
        pthread_mutex_lock(&o->mutex);
        // The loop guards against spurious wake-ups: only a later uStopTime or a cleared bRun lets
        // the task go on.
        while (o->uStopTime <= last && running(o))
            pthread_cond_wait(&o->cond, &o->mutex);
        last = o->uStopTime;
        const uint64_t deadline = last + kPowerOffDelayMs;
        // Steps of 500 ms on the platform clock (the last one ends at the
        // deadline); the destroy cuts a step short. Each step ends at a time
        // taken from the same reading as `now`: a second reading may come
        // after the clock has passed the deadline (a clock that jumps, a
        // preempted task) and would wait a step beyond it.
        uint64_t now;
        while (running(o) && (now = GetClockTime()) < deadline) {
            // At 12700 with a deadline of 13000 only 300 ms are left, less than a full step, so
            // the step ends at 13000 and not at 13200.
            const uint64_t stepEndMs = deadline - now < kTaskStepMs ? deadline : now + kTaskStepMs;
            uint64_t ns;
            // A signal or an early return from the wait does not end the step. The time left is
            // worked out again, and the loop leaves only when it is 0 or bRun is cleared.
            while (running(o) && (ns = kz_clock_wait_ns(stepEndMs * 1000)) != 0) {
                // The condition variable is set to CLOCK_MONOTONIC in CreateParking, so the
                // absolute time passed to the wait has to be on that clock.
                struct timespec ts = kz_deadline_after_ns(ns);
                pthread_cond_timedwait(&o->cond, &o->mutex, &ts);
            }
        }
        // The mutex is released before messages go out, so a handler calling ParkingWakeTask is
        // not held up by them. bRun is then tested again, because a destroy also ends the
        // countdown and must not power the device off.
        pthread_mutex_unlock(&o->mutex);
        if (running(o)) {
            ParkingSendIPCMsg(MD_MSG_PARK_POWER_OFF_CFG, 0);
            ParkingShutdown();
            break;
        }
    }
    KZ_LOGI(TAG, "Parking surveillance task thread stop");
    return nullptr;
}

// ---- parking states --------------------------------------------------

void SetParkingMoveDetectStat(TParkingObjt *o, int on)
{
    if (on == o->bEnMD)
        return;
    o->bEnMD = on;
    ParkingSendIPCMsg(MD_MSG_MD_STATUS, on != 0);
}

void SetParkingTimeLapseStat(TParkingObjt *o, int on)
{
    if (on == o->bEnLapse)
        return;
    o->bEnLapse = on;
    // When the recording status is 0, the player is stopped and filming requested before the
    // time-lapse status goes out.
    if (on && GetVideoRecStatus() == 0) {
        stopPlayer();
        ParkingSendIPCMsg(MD_MSG_FILM_START, 0);
    }
    ParkingSendIPCMsg(MD_MSG_TMLAPSE_STATUS, on != 0);
}

// The started notice is sent on each call, but the Wi-Fi pause, the delayed screen and speaker
// shutdown and the media switch happen only when bEnMD was 0. Repeating the call therefore does
// not arm the device delay again.
void ParkingStartMoveDetect(TParkingObjt *o)
{
    KZ_LOGI(TAG, "Start move detect.");
    ParkingSendIPCMsg(MD_MSG_MD_PARK_STARTED, 0);
    if (!o->bEnMD) {
        SetParkingMoveDetectStat(o, 1);
        ParkingSendIPCMsg(MD_MSG_PARK_WIFI_PAUSE, 0);
        ParkingDelayCloseDevice();
        mediaMDEnable(1);
    } else {
        KZ_LOGI(TAG, "This is already move detect video tape.");
        // bEnMD can hold a value other than 0 and 1, because onParkRecStat stores what the message
        // carried. Such a value is brought back to 1 and reported here; with 1 already stored the
        // call does nothing.
        SetParkingMoveDetectStat(o, 1);
    }
}

// Follows the same pattern as ParkingStartMoveDetect, but without a media switch: the request to
// film, if one is needed, comes from SetParkingTimeLapseStat.
void StartParkingTimeLapse(TParkingObjt *o)
{
    KZ_LOGI(TAG, "Start time lapse video tape, bEnLapse %d, enTapeStatus %d.", o->bEnLapse, o->enTapeStatus);
    ParkingSendIPCMsg(MD_MSG_TMLAPSE_STARTED, 0);
    if (!o->bEnLapse) {
        SetParkingTimeLapseStat(o, 1);
        ParkingSendIPCMsg(MD_MSG_PARK_WIFI_PAUSE, 0);
        ParkingDelayCloseDevice();
    } else {
        KZ_LOGI(TAG, "This is already time lapse video tape.");
        SetParkingTimeLapseStat(o, 1);
    }
}

// Ends the parked states and goes back to ordinary recording. The working settings, not the
// running states, choose which mode is switched off, so they must still hold the values used while
// parked when this is called.
void StartNormalRecord(TParkingObjt *o)
{
    KZ_LOGI(TAG, "Start normal video tape.");
    if (o->uTMLapse)
        SetParkingTimeLapseStat(o, 0);
    if (o->bMDOn) {
        mediaMDEnable(0);
        SetParkingMoveDetectStat(o, 0);
    }
    stopEventVideos();
    ParkingResumeDevice(o);
    sendBare(GetMsgCheckRecord);
}

// Parking by wake-up: announce it and power off 3 s later.
void enterWakeUpParking(TParkingObjt *o)
{
    ParkingEnterNotice();
    ParkingWakeTask(o);
}

// Acts on an ACC edge. It has to run before OnMsgACCStatus updates pfACCOn, since it compares the
// new value with the old flag; with the flag updated first, every change would look like a repeat.
void ParkingACCStatus(TParkingObjt *o, int acc)
{
    KZ_LOGI(TAG, "ACC status change %d.", acc);
    if ((acc != 0) == accOn(o)) {
        KZ_LOGW(TAG, "The ACC status is already %d.", acc);
        return;
    }
    if (!cordPresent(o)) {
        KZ_LOGI(TAG, "Normal mode does no processing.");
        return;
    }
    if (acc == 0) {
        bool absent = false;
        // A nonzero reading means the cord has no power. One such reading is enough to give up
        // parking, while entering it takes eleven zero readings in a row. The wait runs on the
        // message sender's thread.
        for (int i = 0; i < kCordChecks; ++i) {
            if (kz_gpio_ChkVBusPower() != 0) {
                absent = true;
                break;
            }
            if (i + 1 < kCordChecks)
                msSleep(kCordCheckGapMs);
        }
        if (absent) {
            KZ_LOGI(TAG, "Poweroff does no processing.");
            return;
        }
        if (o->bMDOn) {
            KZ_LOGI(TAG, "Parking move-detect video tape.");
            ParkingStartMoveDetect(o);
            ParkingSetTapeStarted();
        } else if (o->uTMLapse) {
            KZ_LOGI(TAG, "Parking time-lapse video tape.");
            StartParkingTimeLapse(o);
            ParkingSetTapeStarted();
        } else {
            KZ_LOGI(TAG, "Parking shutdown.");
            enterWakeUpParking(o);
        }
        return;
    }
    KZ_LOGI(TAG, "exit parking/timelapse/movedetect  start normal");
    ClearGSensorBootReason();
    PlayNewParkingVideoSound();
    ParkingSendIPCMsg(MD_MSG_KEY_SHORT_NOTICE, 0);
    ParkingSendIPCMsg(MD_MSG_PARK_LEFT, 0);
    StartNormalRecord(o);
}

void copyUserSettings(TParkingObjt *o)
{
    SetParkingConfigByUser(o);
    SetTimeLapseConfigByUser(o);
    SetMoveDetectConfigByUser(o);
    ParkingReportAutoShutdown(0);
}

// Runs with hLock held by the crash handler. A motion-detect clip already being recorded is left
// alone, so the crash does not ask for a second one.
void StartParkingCrashRecord(TParkingObjt *o)
{
    const int32_t status = GetVideoRecStatus();
    if (o->bEnMD == 1 && status == 3)
        return; // the motion-detect clip records
    KZ_LOGI(TAG, "GetVideoRecStatus()=%d", status);
    sendBare(GetMsgCheckRecord);
    KZ_LOGI(TAG, "start parking surveillance crash record.");
    // Clearing bMoved makes ParkingStopCrashVideo judge only movement reported after this point
    // when it decides whether to stay on.
    o->bMoved = 0;
    MsgStartEventVideo_T *m = GetMsgStartEventVideo();
    if (!m) {
        KZ_LOGE(TAG, "pMsg is NULL.");
        return;
    }
    m->nRecType = kRecParkCrash;
    SendMVCMsg(m);
    // Reached only after the clip request was sent, so a missing message does not mark a parking
    // video as present.
    SetParkingVideoStat(1);
}

// Runs with hLock held. u64MDTime is 0 when no motion clip is open; the first event opens one and
// stores its time, and later ones can only prolong it.
void StartMDEventRecord(TParkingObjt *o)
{
    const uint64_t now = GetClockTime();
    KZ_LOGI(TAG, "start move detect event record, begin time: %" PRIu64 ".", o->u64MDTime);
    if (o->u64MDTime == 0) {
        if (GetVideoRecStatus() == 0) {
            stopPlayer();
            mediaStartRecordSync();
        } else {
            sendBare(GetMsgCheckRecord);
        }
        o->u64MDTime = now;
        sendStartEvent(kRecMotion);
        return;
    }
    // Events within 15 s of the stored time are ignored. With a stored time of 100000, an event at
    // 110000 does nothing and one at 115000 sends the update. If GetMDStepTime() returns 10, the
    // stored time becomes 110000 and the next update is possible from 125000.
    if (now >= o->u64MDTime + kMDRepeatMs) {
        KZ_LOGI(TAG, "Update move detect event record time.");
        sendBare(GetMsgMDEventTime);
        o->u64MDTime += uint64_t(GetMDStepTime()) * 1000u;
    }
}

// Decides, with hLock held, whether the end of a clip powers the device down or lets parked
// recording go on. The caller clears bCrash and u64MDTime afterwards.
void ParkingStopCrashVideo(TParkingObjt *o, int32_t type)
{
    KZ_LOGI(TAG, "Parking uPKFlag 0x%x, uTMLapse %u, eParking %d, pObjt->bMDOn %d.", o->uPKFlag, o->uTMLapse,
            o->eParking, o->bMDOn);
    // With ACC off, the cord present and the tape started, a setup with neither time-lapse nor
    // motion detection powers down when bMoved is 0 and stays up when it is 1. With ACC on this
    // can also be true, but then no shutdown is requested.
    const bool powerDown = !ParkingIsTapeStarted() || !cordPresent(o) ||
                           (!accOn(o) && o->uTMLapse == 0 && o->bMDOn == 0 && o->bMoved == 0);
    if (powerDown) {
        if (type != kRecParkCrash)
            ParkingSendIPCMsg(MD_MSG_PARK_CLIP_END, 0);
        KZ_LOGI(TAG, "nRecType %d", type);
        if (!accOn(o)) {
            KZ_LOGI(TAG, "ACC off detected powering off parking uPKFlag  0x%x", o->uPKFlag);
            ParkingSendIPCMsg(MD_MSG_PARK_POWER_OFF_CFG, 0);
            ParkingShutdown();
        }
        return;
    }
    o->bMoved = 0;
    const int lapse = o->uTMLapse != 0;
    KZ_LOGI(TAG, "pObjt->uTMLapse=%d, pObjt->bEnLapse=%d, bEnMD=%d, bChange=%d", int(o->uTMLapse), o->bEnLapse,
            o->bEnMD, lapse);
    // A recording state is reported only where setting and running state agree. With uTMLapse 60,
    // bEnLapse 1 and bMDOn 0, both sides are 1 and state 1 is sent. Otherwise motion detection is
    // compared in the same way.
    if (lapse == o->bEnLapse && o->bMDOn == 0) {
        SetParkingTimeLapseStat(o, lapse);
        ParkingSendIPCMsg(MD_MSG_PARK_REC_STATE, lapse);
    } else {
        const int md = o->bMDOn != 0;
        KZ_LOGI(TAG, "pObjt->bMDOn=%d, pObjt->bEnMD=%d, bEnMD=%d, bChange=%d", o->bMDOn, o->bEnMD, md, md);
        if (md == o->bEnMD) {
            mediaMDEnable(md);
            SetParkingMoveDetectStat(o, md);
            ParkingSendIPCMsg(MD_MSG_PARK_REC_STATE, md);
        }
    }
    if (!o->bEnMD)
        mediaMDEnable(0);
    stopEventVideos();
}

// ---- handlers --------------------------------------------------------

int OnMediaCfgChange(void *msg, void *ctx)
{
    TParkingObjt *o = static_cast<TParkingObjt *>(ctx);
    if (!IsObjtTParkingObjt(o)) {
        KZ_OBJT_LOG_WRONG(TAG, o, TParkingObjt);
        return 0;
    }
    const MsgMediaCfgChange_T *m = static_cast<const MsgMediaCfgChange_T *>(msg);
    // The message may come without a configuration; the current one from the media configuration
    // module is used then.
    const MediaCfg *c = m->pCfg ? static_cast<const MediaCfg *>(m->pCfg) : GetMediaCfg();
    if (!c)
        return 0;
    // The mask bits are handled independently, so one message can change several settings. With
    // ACC off a nonzero setting takes effect at once; with ACC on it is only stored and used at
    // the next ACC off.
    if (m->nMask & MEDIA_CHG_PARKING) {
        o->eParking = int32_t(c->uParking);
        if (o->eParking && !accOn(o))
            enterWakeUpParking(o);
        KZ_LOGI(TAG, "Receive parking surveillance config message: %d.", o->eParking);
    }
    if (m->nMask & MEDIA_CHG_TIMELAPSE) {
        o->uTMLapse = c->uTimeLapse;
        if (o->uTMLapse && !accOn(o))
            StartParkingTimeLapse(o);
        else if (!o->uTMLapse)
            SetParkingTimeLapseStat(o, 0);
        KZ_LOGI(TAG, "Receive time lapse message: %d.", int(o->uTMLapse));
    }
    if (m->nMask & MEDIA_CHG_MOVEDETECT) {
        o->bMDOn = int32_t(c->uMoveDetect);
        if (o->bMDOn && !accOn(o))
            ParkingStartMoveDetect(o);
        else if (!o->bMDOn)
            SetParkingMoveDetectStat(o, 0);
        KZ_LOGI(TAG, "Receive move detect config message: %d.", o->bMDOn);
    }
    return 0;
}

int OnMsgVBusOnOff(void *msg, void *ctx)
{
    TParkingObjt *o = static_cast<TParkingObjt *>(ctx);
    if (!o) {
        KZ_LOGE(TAG, "Power cord change, the object is NULL.");
        return 0;
    }
    const int off = static_cast<const MsgVBusOnOff_T *>(msg)->bPowerOff;
    KZ_LOGI(TAG, "Recevie power cord change (off: %d) message.", off);
    // The message states power off, so the flag is the inverse of its value.
    if (off == 0)
        o->uPKFlag |= pfPowerCord;
    else
        o->uPKFlag &= ~pfPowerCord;
    return 0;
}

int OnMsgKeyPowerOff(void *, void *ctx)
{
    if (!ctx) {
        KZ_LOGE(TAG, "Key power off, the object is NULL.");
        return 0;
    }
    KZ_LOGI(TAG, "Key power long, shutdown.");
    ParkingShutdown();
    return 0;
}

int OnMsgKeyPowerOn(void *, void *ctx)
{
    TParkingObjt *o = static_cast<TParkingObjt *>(ctx);
    if (!o) {
        KZ_LOGE(TAG, "Key power on, the object is NULL.");
        return 0;
    }
    if (o->eParking == 0 && o->uTMLapse == 0) {
        KZ_LOGI(TAG, "Normal mode does no processing.");
        return 0;
    }
    KZ_LOGI(TAG, "Parking uPKFlag 0x%x, uTMLapse %u, eParking %d.", o->uPKFlag, o->uTMLapse, o->eParking);
    // The key leaves parking only when time-lapse is running with the cord present. A
    // motion-detect setting alone has already returned above.
    if (cordPresent(o) && o->bEnLapse)
        StartNormalRecord(o);
    return 0;
}

int OnMsgGSnrPowerOff(void *, void *ctx)
{
    if (!ctx) {
        KZ_LOGE(TAG, "G-sensor power off, the object is NULL.");
        return 0;
    }
    ParkingShutdown();
    return 0;
}

// Handles a change in a fixed order: the shutdown cases first, then ParkingACCStatus against the
// old flag, and the flag itself last.
int OnMsgACCStatus(void *msg, void *ctx)
{
    TParkingObjt *o = static_cast<TParkingObjt *>(ctx);
    if (!o) {
        KZ_LOGE(TAG, "ACC status change, the object is NULL.");
        return 0;
    }
    const int acc = static_cast<const MsgACCStatus_T *>(msg)->bAccOn;
    KZ_LOGI(TAG, "Receive ACC status change message.acc %d   sd %d\n", acc, sdCardReady());
    // Without the card's device node the parking settings are not consulted, and losing ACC leads
    // straight to the shutdown.
    if (acc != 1 && accOn(o) && !cardDeviceExists()) {
        KZ_LOGI(TAG, "Receive ACC status change message. disable gsensor monitor\n");
        shutdownWithoutParking(true);
        return 0;
    }
    if (noParkingSetting(o)) {
        if (acc != 1 && accOn(o)) {
            shutdownWithoutParking(false);
            return 0;
        }
        KZ_LOGI(TAG, "Normal mode does no processing.");
    } else {
        ParkingACCStatus(o, acc);
    }
    if (acc == 0) {
        o->uPKFlag &= ~pfACCOn;
        KZ_LOGI(TAG, "DelFlag(pObjt->uPKFlag, pfACCOn)\n");
    } else {
        o->uPKFlag |= pfACCOn;
        KZ_LOGI(TAG, "AddFlag(pObjt->uPKFlag, pfACCOn)\n");
        // The user's choices are copied only after ParkingACCStatus, because StartNormalRecord
        // needs the old working settings to know what to switch off. This also brings back
        // settings that OnMsgVideoTapeStatus set to 0.
        copyUserSettings(o);
        ClearGSensorBootReason();
    }
    return 0;
}

int OnMsgParkingMode(void *, void *ctx)
{
    TParkingObjt *o = static_cast<TParkingObjt *>(ctx);
    if (!o) {
        KZ_LOGE(TAG, "Parking mode, the object is NULL.");
        return 0;
    }
    if (o->uTMLapse)
        SetParkingTimeLapseStat(o, 0);
    if (o->eParking == 0) {
        KZ_LOGI(TAG, "Camera shutdown.");
        shutdownWithoutParking(false);
    } else {
        KZ_LOGI(TAG, "Parking shutdown.");
        enterWakeUpParking(o);
    }
    return 0;
}

int OnMsgGSnrParkMove(void *, void *ctx)
{
    TParkingObjt *o = static_cast<TParkingObjt *>(ctx);
    if (!o) {
        KZ_LOGE(TAG, "Parking move, the object is NULL.");
        return 0;
    }
    KZ_LOGI(TAG, "Receive Parking surveillance move message.");
    if (o->eParking == 0 && o->uTMLapse == 0) {
        ParkingResumeDevice(o);
        // The boot reason is cleared only for the first movement; bMoved stays 1 until a crash
        // clip starts or ParkingStopCrashVideo keeps the device up.
        if (!o->bMoved)
            ClearGSensorBootReason();
    }
    o->bMoved = 1;
    return 0;
}

int OnMsgGSnrParkCrash(void *, void *ctx)
{
    TParkingObjt *o = static_cast<TParkingObjt *>(ctx);
    if (!o) {
        KZ_LOGE(TAG, "Parking crash, the object is NULL.");
        return 0;
    }
    KZ_LOGI(TAG, "Receive GSensor parking crash message.");
    Lock(o->hLock);
    // Set even when no parking setting is on, so the next stop message is still processed.
    o->bCrash = 1;
    if (noParkingSetting(o))
        KZ_LOGI(TAG, "Normal mode does no processing.");
    else
        StartParkingCrashRecord(o);
    UnLock(o->hLock);
    return 0;
}

int OnMsgStopParkVideo(void *msg, void *ctx)
{
    TParkingObjt *o = static_cast<TParkingObjt *>(ctx);
    if (!o) {
        KZ_LOGE(TAG, "Stop parking video, the object is NULL.");
        return 0;
    }
    const int32_t type = static_cast<const MsgStopParkVideo_T *>(msg)->nRecType;
    if (!needParkingShutdown()) {
        StartNormalRecord(o);
        return 0;
    }
    KZ_LOGI(TAG, "Receive Parking surveillance stop video tape message.");
    Lock(o->hLock);
    // Both marks are cleared after a stop, so a second stop message is ignored until a new crash
    // or motion event sets one of them.
    if (!o->bCrash && o->u64MDTime == 0) {
        KZ_LOGI(TAG, "Parking do not have crash video recording.");
    } else {
        ParkingStopCrashVideo(o, type);
        ClearGSensorBootReason();
        o->bCrash = 0;
        o->u64MDTime = 0;
    }
    UnLock(o->hLock);
    return 0;
}

int OnMsgWifiStatusSave(void *msg, void *ctx)
{
    TParkingObjt *o = static_cast<TParkingObjt *>(ctx);
    if (!o) {
        KZ_LOGE(TAG, "Wifi status save, the object is NULL.");
        return 0;
    }
    o->uWifiStat = static_cast<const MsgWifiStatusSave_T *>(msg)->nOn;
    return 0;
}

int OnMsgVideoTapeStatus(void *msg, void *ctx)
{
    TParkingObjt *o = static_cast<TParkingObjt *>(ctx);
    if (!o) {
        KZ_LOGE(TAG, "Video tape status, the object is NULL.");
        return 0;
    }
    const int32_t s = static_cast<const MsgVideoTapeStatus_T *>(msg)->nStatus;
    KZ_LOGI(TAG, "Receive video tape status change message pObjt->enTapeStatus:%d, pMsg->enStatus:%d.",
            o->enTapeStatus, s);
    // The old status must be compared before it is overwritten below. A change from 2 to 1 with
    // ACC off gives up parking: the working settings are zeroed and the interface is told.
    if (o->enTapeStatus == 2 && s == 1 && !accOn(o)) {
        o->eParking = 0;
        o->uTMLapse = 0;
        o->bMDOn = 0;
        ParkingReportParkCfg(0);
        ParkingReportTMLapseCfg(0);
        ParkingSendIPCMsg(MD_MSG_PARK_LEFT, 0);
        SetAutoShutdownConfigByUser();
    }
    o->enTapeStatus = s;
    return 0;
}

// Time-lapse and motion-detect status: identical but for the field.
void onParkRecStat(TParkingObjt *o, int v, int32_t *field, bool lapse)
{
    if (lapse)
        KZ_LOGI(TAG, "Receive time lapse status message %d.  %s", v, v == 1 ? "Enter timelapse" : "Exit timelapse");
    else
        KZ_LOGI(TAG, "Receive move detect status message %d.  %s", v,
                v == 1 ? "Enter move detect " : "Exit move detect");
    ParkingSendIPCMsg(MD_MSG_PARK_REC_STATE, v);
    if (v == 1)
        ParkingSendIPCMsg(MD_MSG_PARK_ENTERED, 0);
    else if (v == 0)
        ParkingSendIPCMsg(MD_MSG_PARK_TMLAPSE_OFF, 0);
    // A value of 1 is not stored here, since the start functions set the field themselves. Any
    // other value is stored and resumes the device: a 2 does so too, but sends neither the entered
    // nor the off notice and leaves the Wi-Fi check out.
    if (v != 1) {
        *field = v;
        ParkingResumeDevice(o);
    }
    if (lapse)
        KZ_LOGI(TAG, "pObjt->bEnLapse=%d, pMsg->bEnLapse=%d", *field, v);
    else
        KZ_LOGI(TAG, "pObjt->bEnMD=%d, pMsg->bEnMD=%d", *field, v);
    if (v == 0) {
        ParkingSendModMsg(MD_NAME_WIFICTRL, MD_MSG_TMLAPSE_END_WIFI, nullptr, 0);
        if (lapse)
            KZ_LOGI(TAG, "Receive timelapse out status: %d. check wifi", v);
        else
            KZ_LOGI(TAG, "Receive move detect out status: %d. check wifi", v);
    }
}

int OnMsgTMLapseStat(void *msg, void *ctx)
{
    TParkingObjt *o = static_cast<TParkingObjt *>(ctx);
    if (!o) {
        KZ_LOGE(TAG, "Time lapse status, the object is NULL.");
        return 0;
    }
    onParkRecStat(o, static_cast<const MsgTMLapseStat_T *>(msg)->bEnable, &o->bEnLapse, true);
    return 0;
}

int OnMsgMoveDetectStat(void *msg, void *ctx)
{
    TParkingObjt *o = static_cast<TParkingObjt *>(ctx);
    if (!o) {
        KZ_LOGE(TAG, "Move detect status, the object is NULL.");
        return 0;
    }
    onParkRecStat(o, static_cast<const MsgMoveDetectStat_T *>(msg)->bEnable, &o->bEnMD, false);
    return 0;
}

int OnMsgMoveDetEvent(void *, void *ctx)
{
    TParkingObjt *o = static_cast<TParkingObjt *>(ctx);
    if (!o) {
        KZ_LOGE(TAG, "The objt is NULL.");
        return 0;
    }
    if (!o->bMDOn)
        return 0;
    // The lock keeps u64MDTime consistent with the stop handler, which reads and clears it under
    // the same lock.
    Lock(o->hLock);
    StartMDEventRecord(o);
    UnLock(o->hLock);
    return 0;
}

int OnMsgScreenReady(void *, void *)
{
    KZ_LOGI(TAG, "Receive screen off module ready.");
    ParkingSetScreenOffReady();
    return 0;
}

// One entry per bus handler. Registration and removal both walk this table, so name, function and
// context match in the two calls, and a new handler needs only a new row.
struct Handler {
    const char *name;
    MVCSinkFn fn;
    bool withCtx;
};

const Handler kHandlers[] = {
    {"MsgMediaCfgChange", OnMediaCfgChange, true},
    {"MsgVBusOnOff", OnMsgVBusOnOff, true},
    {"MsgKeyPowerOff", OnMsgKeyPowerOff, true},
    {"MsgKeyPowerOn", OnMsgKeyPowerOn, true},
    {"MsgGSnrPowerOff", OnMsgGSnrPowerOff, true},
    {"MsgACCStatus", OnMsgACCStatus, true},
    {"MsgParkingMode", OnMsgParkingMode, true},
    {"MsgGSnrParkMove", OnMsgGSnrParkMove, true},
    {"MsgGSnrParkCrash", OnMsgGSnrParkCrash, true},
    {"MsgStopParkVideo", OnMsgStopParkVideo, true},
    {"MsgWifiStatusSave", OnMsgWifiStatusSave, true},
    {"MsgVideoTapeStatus", OnMsgVideoTapeStatus, true},
    {"MsgTMLapseStat", OnMsgTMLapseStat, true},
    {"MsgMoveDetectStat", OnMsgMoveDetectStat, true},
    {"MsgMoveDetEvent", OnMsgMoveDetEvent, true},
    {"MsgScreenReady", OnMsgScreenReady, false},
};

// The pin reads 0 when ACC is on, the same inverted sense as the cord check.
bool ParkingChkACCOn() { return kz_gpio_ChkACCPower() == 0; }

} // namespace

extern "C" {

// Builds the object in dependency order: fields, lock, mutex, condition, thread, and the handlers
// last, so that no message finds it half made. On failure the parts already made are undone and
// NULL is returned.
TParkingObjt *CreateParking(void)
{
    TParkingObjt *o = NewTParkingObjt();
    if (!o)
        return nullptr;
    o->uStopTime = GetClockTime();
    // Equal times mean no power-off is pending. The task starts from uTaskTrigger, so it sleeps
    // until ParkingWakeTask stores a later time.
    o->uTaskTrigger = o->uStopTime;
    o->bEnLapse = 0;
    o->bMoved = 0;
    o->u64MDTime = 0;
    o->enTapeStatus = GetVideoRecStatus();
    // Starting at 1 lets the first stop message after creation be processed even if no crash
    // message came before it.
    o->bCrash = 1;
    if (const MediaCfg *c = GetMediaCfg()) {
        o->eParking = int32_t(c->uParking);
        o->uTMLapse = c->uTimeLapse;
        o->bMDOn = int32_t(c->uMoveDetect);
    }
    const int boot = GetACCStatusFromUboot();
    // A negative value means the boot loader gave no ACC status, and the pin is read then;
    // otherwise 0 is off and anything else on.
    const bool on = boot < 0 ? ParkingChkACCOn() : boot != 0;
    if (!on) {
        // The cord is taken as present from the start, until a MsgVBusOnOff says otherwise.
        o->uPKFlag = pfPowerCord;
    } else {
        o->uPKFlag = pfPowerCord | pfACCOn;
        copyUserSettings(o);
    }
    o->hLock = CreateLock();
    KZ_LOGI(TAG, "eParking = %d, uTMLapse = %d.", o->eParking, int(o->uTMLapse));

    // The flags ok, condOk and thread record how far the setup got, so the clean-up below destroys
    // only what was initialised.
    bool ok = o->hLock != nullptr && pthread_mutex_init(&o->mutex, nullptr) == 0;
    bool condOk = false;
    if (ok) {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        // The monotonic clock keeps timed waits unaffected when the system time is set.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        condOk = pthread_cond_init(&o->cond, &attr) == 0;
        pthread_condattr_destroy(&attr);
    }
    bool thread = false;
    if (condOk) {
        // Has to be set before the thread exists, or the task could find bRun at 0 and end at
        // once.
        __atomic_store_n(&o->bRun, 1, __ATOMIC_RELEASE);
        thread = pthread_create(&o->hTrd, nullptr, OnParkingSurveilTask, o) == 0;
        if (thread)
            pthread_setname_np(o->hTrd, "KZDC-Park");
    }
    if (!thread) {
        KZ_LOGE(TAG, "Create some object fail for file manger.");
        if (condOk)
            pthread_cond_destroy(&o->cond);
        if (ok)
            pthread_mutex_destroy(&o->mutex);
        if (o->hLock)
            DestroyLock(o->hLock);
        DelTParkingObjt(o);
        return nullptr;
    }
    for (const Handler &h : kHandlers)
        AddMVCSink(h.name, h.fn, h.withCtx ? o : nullptr);
    KZ_LOGI(TAG, "Create parking surveillance success.");
    return o;
}

// Takes the object apart in the reverse order: handlers first, so messages stop reaching it, then
// the task, and the locks only after the thread has been joined.
void DestroyParking(TParkingObjt *o)
{
    if (!IsObjtTParkingObjt(o)) {
        KZ_OBJT_LOG_WRONG(TAG, o, TParkingObjt);
        return;
    }
    KZ_LOGI(TAG, "Destroy parking surveillance begining.");
    for (const Handler &h : kHandlers)
        DelMVCSink(h.name, h.fn, h.withCtx ? o : nullptr);
    // Cleared before the wake-up, so the woken task sees the stop and leaves without a shutdown
    // request.
    __atomic_store_n(&o->bRun, 0, __ATOMIC_RELEASE);
    ParkingWakeTask(o);
    pthread_join(o->hTrd, nullptr);
    pthread_cond_destroy(&o->cond);
    pthread_mutex_destroy(&o->mutex);
    DestroyLock(o->hLock);
    DelTParkingObjt(o);
    KZ_LOGI(TAG, "Destroy parking surveillance success.");
}

} // extern "C"
