// Parking notices to the other modules, the write-back of parking settings,
// the user's parking choices, and the screen, Wi-Fi and speaker control of
// parking: the delayed dark screen and the resume.
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <cjson/cJSON.h>

#include "kz_astreamout.h"
#include "kz_mediacfg.h"
#include "kz_modmsgid.h"
#include "kz_mvcmsg.h"
#include "parking_internal.h"

#define TAG PARK_TAG

namespace {

constexpr int kTimerValue = 105;
constexpr uint64_t kDelayCloseUs = 2500000; // 2 s and 500,000,000 ns

// Handed as v with the screen notices: 0 makes screenNotice switch the screen itself and tell the
// key module, 1 leaves the switching to the screen-off module.
std::atomic<int> g_bScreenOffReady{0};
std::atomic<int> g_bParkTapeStarted{0};

// The delayed close: one armed delay at a time, run by a thread that waits
// on the platform clock. g_ParkTimer is the armed delay's id (0 none).
struct DelayClose {
    // Taken before mu wherever both are needed. It stays held across the join, so two callers
    // cannot arm or join at the same time.
    std::mutex armMu;     // serialises arming and cancelling (joins)
    std::mutex mu;        // the timer mutex: guards g_ParkTimer
    std::condition_variable cv;
    // Doubles as the cancel signal: the waiting thread goes on only while this still equals the id
    // it was started with.
    int g_ParkTimer = 0;
    int nextId = 1;
    pthread_t thread{};
    // Tells whether thread holds something to join, since a pthread_t has no portable empty value.
    // It stays true after an expiry, and the next cancel then joins the finished thread.
    bool hasThread = false;
};

DelayClose &delay()
{
    static DelayClose *d = new DelayClose; // outlives every caller at exit
    return *d;
}

// Allocated by ParkingDelayCloseDevice and owned by the new thread once pthread_create succeeds;
// if that fails, the creator deletes it.
struct DelayArg {
    int id;
    uint64_t deadlineUs;
};

// Sleeps until its deadline passes or its id is no longer the armed one, and calls
// ParkingTimerFunc only in the first case.
void *delayThread(void *p)
{
    DelayArg arg = *static_cast<DelayArg *>(p);
    delete static_cast<DelayArg *>(p);
    DelayClose &d = delay();
    {
        std::unique_lock<std::mutex> lk(d.mu);
        uint64_t ns;
        // The remaining time is worked out again after each wake-up, so a spurious or early one
        // just waits for the rest. A wait of 0 ns means that the deadline is reached.
        while (d.g_ParkTimer == arg.id && (ns = kz_clock_wait_ns(arg.deadlineUs)) != 0)
            d.cv.wait_for(lk, std::chrono::nanoseconds(ns));
        if (d.g_ParkTimer != arg.id)
            return nullptr; // cancelled or replaced
    }
    // The block above has released mu by now, which it must, because ParkingTimerFunc locks the
    // same non-recursive mutex. A cancel can slip in between, so that function checks g_ParkTimer
    // once more.
    ParkingTimerFunc(kTimerValue);
    return nullptr;
}

// Disarms the delay and joins its thread. Called with armMu held.
void cancelDelayLocked(DelayClose &d)
{
    {
        // Clearing the id under mu means that the thread either sees 0 before it waits or is woken
        // by the notify. The lock has to be released before the join below, since the thread needs
        // mu to finish.
        std::lock_guard<std::mutex> lk(d.mu);
        d.g_ParkTimer = 0;
    }
    d.cv.notify_all();
    if (d.hasThread) {
        d.hasThread = false;
        if (pthread_equal(d.thread, pthread_self()))
            pthread_detach(d.thread); // a notice sink of the expiry itself
        else
            pthread_join(d.thread, nullptr);
    }
}

// Value as decimal text in buf; returns its length.
uint32_t decimal(int v, char *buf, size_t size)
{
    int n = std::snprintf(buf, size, "%d", v);
    if (n < 0)
        return 0;
    // snprintf returns the length the full text would have had, so a cut text is clamped to what
    // is in the buffer: 123456789 in 8 bytes leaves "1234567" and returns 7.
    return uint32_t(size_t(n) < size ? size_t(n) : size - 1);
}

void sendNumber(const char *dest, int id, int v, bool log)
{
    // Wide enough for any 32-bit value: "-2147483648" takes 11 characters and the terminator. The
    // length sent excludes that terminator.
    char text[16];
    uint32_t n = decimal(v, text, sizeof text);
    if (log)
        KZ_LOGI(TAG, "pMsg->pData %s, pMsg->nData %u.", text, unsigned(n));
    ParkingSendModMsg(dest, uint32_t(id), text, n);
}

// Builds {"name": name, "parameter": text} and sends it; `apply` also hands
// it to the recorder's own configuration.
void sendCfgItem(const char *dest, int id, const char *name, const char *text, bool apply, bool logData)
{
    cJSON *item = cJSON_CreateObject();
    if (!item)
        return;
    // A null name or text becomes "", so both members are still present as strings in the JSON.
    cJSON_AddStringToObject(item, "name", name ? name : "");
    cJSON_AddStringToObject(item, "parameter", text ? text : "");
    char *json = cJSON_PrintUnformatted(item);
    // The printed text is an allocation of its own, so the tree can go now. The text is needed by
    // the send, the log and OnMediaCfg, and is freed last.
    cJSON_Delete(item);
    if (!json)
        return;
    uint32_t len = uint32_t(std::strlen(json));
    ParkingSendModMsg(dest, uint32_t(id), json, len);
    if (logData)
        KZ_LOGI(TAG, "pMsg->pData %s, pMsg->nData %u.", json, unsigned(len));
    else
        KZ_LOGD(TAG, "pData %s, nData %u.", json, unsigned(len));
    if (apply)
        OnMediaCfg(json, int(len), 1);
    cJSON_free(json);
}

// The user's choice of `key` (8-byte value buffer, read as a number);
// false when the key has no value.
bool userChoice(const char *key, char *text, int *value)
{
    // The caller's buffer must hold at least 8 bytes. It is cleared first so that nothing from an
    // earlier use is read as part of a short value.
    std::memset(text, 0, 8);
    if (!GetMediaConfigByKey(key, text, 8))
        return false;
    // Keeps atoi inside the buffer whatever was written there. A stored "123456789" is thus read
    // as 1234567, and text without a leading number, such as "on", gives 0.
    text[7] = '\0';
    *value = std::atoi(text);
    return true;
}

// v chooses who acts: with 0 the screen is switched here before the key module is told, otherwise
// the screen-off module gets the request and the screen is not touched.
void screenNotice(int id, int v)
{
    if (v == 0) {
        if (id == MD_MSG_SCREEN_ON)
            ScreenPower_On();
        else
            ScreenPower_Off();
        ParkingSendModMsg(MD_NAME_KEYCTRL, uint32_t(id), nullptr, 0);
    } else {
        ParkingSendModMsg(MD_NAME_SCREEN_OFF, uint32_t(id), nullptr, 0);
    }
}

} // namespace

void ParkingSendModMsg(const char *dest, uint32_t id, const void *data, uint32_t len)
{
    MsgSendIPCMsg_T *m = GetMsgSendIPCMsg();
    if (!m) {
        KZ_LOGE(TAG, "pMsg is NULL.");
        return;
    }
    // The message receives the caller's pointers as they are. Callers such as sendCfgItem free
    // their text as soon as this function returns.
    m->pszDest = dest;
    m->nMsgId = id;
    // Pointer and length are kept consistent: data with length 0 is sent as a null pointer, and a
    // null pointer with a length is sent with length 0.
    m->pData = len ? data : nullptr;
    m->nLen = data ? len : 0;
    SendMVCMsg(m);
}

extern "C" {

void ParkingSetTapeStarted(void) { g_bParkTapeStarted = 1; }
int ParkingIsTapeStarted(void) { return g_bParkTapeStarted.load(); }
void ParkingSetScreenOffReady(void) { g_bScreenOffReady = 1; }
int ParkingScreenOffReady(void) { return g_bScreenOffReady.load(); }

void ParkingTestReset(void)
{
    // The delay is cancelled and its thread joined before the flags are cleared, so a pending dark
    // screen cannot run into the next case.
    DelayClose &d = delay();
    {
        std::lock_guard<std::mutex> lk(d.armMu);
        cancelDelayLocked(d);
    }
    g_bScreenOffReady = 0;
    g_bParkTapeStarted = 0;
}

// Picks the destination from the id. v matters just for the screen, store, recording state and the
// two status notices. The result is 0 for a known id even if no message could be built, and -1 for
// an unknown one.
int ParkingSendIPCMsg(int id, int v)
{
    switch (id) {
    case WM_SHUTDOWN:
    case MD_MSG_PARKING_MODE:
    case MD_MSG_TMLAPSE_STARTED:
    case MD_MEDIA_NEW_PARKING_VIDEO:
    case MD_MSG_PARK_ENTERED:
    case MD_MSG_PARK_TMLAPSE_OFF:
    case MD_MSG_PARK_LEFT:
    case MD_MSG_PARK_POWER_OFF:
    case MD_MSG_MD_PARK_STARTED:
        ParkingSendModMsg(MD_NAME_UI, uint32_t(id), nullptr, 0);
        break;
    case MD_MSG_PARK_WIFI_RESUME:
    case MD_MSG_PARK_WIFI_PAUSE:
        ParkingSendModMsg(MD_NAME_WIFICTRL, uint32_t(id), nullptr, 0);
        break;
    case MD_MSG_SCREEN_ON:
    case MD_MSG_SCREEN_OFF:
        screenNotice(id, v);
        break;
    // Through this function the store id writes "parking.video" and nothing else; other settings
    // use the same id by way of ParkingIPCSendCfgChange.
    case MD_MSG_CFG_STORE: {
        char text[16];
        decimal(v, text, sizeof text);
        cJSON *item = cJSON_CreateObject();
        if (!item)
            break;
        cJSON_AddStringToObject(item, "name", "parking.video");
        cJSON_AddStringToObject(item, "parameter", text);
        char *json = cJSON_PrintUnformatted(item);
        cJSON_Delete(item);
        if (!json)
            break;
        uint32_t len = uint32_t(std::strlen(json));
        KZ_LOGD(TAG, "pMsg->pData %s, pMsg->nData %u.", json, unsigned(len));
        ParkingSendModMsg(MD_NAME_CONFIG, uint32_t(id), json, len);
        cJSON_free(json);
        break;
    }
    case MD_MSG_PARK_POWER_OFF_CFG:
        ParkingSendModMsg(MD_NAME_CONFIG, uint32_t(id), nullptr, 0);
        break;
    case MD_MSG_FILM_START:
    case MD_MSG_FILM_STOP:
        ParkingSendModMsg(MD_NAME_MEDIA, uint32_t(id), nullptr, 0);
        break;
    case MD_MSG_POWER_GOING:
    case MD_MSG_PARK_CLIP_END:
        ParkingSendModMsg(MD_NAME_GSENSOR, uint32_t(id), nullptr, 0);
        break;
    case MD_MSG_KEY_SHORT_NOTICE:
        ParkingSendModMsg(MD_NAME_KEYCTRL, uint32_t(id), nullptr, 0);
        break;
    case MD_MSG_PARK_REC_STATE:
        sendNumber(MD_NAME_GSENSOR, id, v, false);
        break;
    case MD_MSG_TMLAPSE_STATUS: {
        // The status leaves in two forms: the G-sensor module gets the number as text, the bus
        // gets a 0 or 1 flag. A v of 3 is sent as "3" and as 1.
        sendNumber(MD_NAME_GSENSOR, id, v, true);
        if (MsgTMLapseStat_T *m = GetMsgTMLapseStat()) {
            m->bEnable = v != 0;
            SendMVCMsg(m);
            KZ_LOGI(TAG, "Send time lapse status: %d.", v != 0);
        } else {
            KZ_LOGE(TAG, "pMsg is NULL.");
        }
        break;
    }
    case MD_MSG_MD_STATUS: {
        sendNumber(MD_NAME_GSENSOR, id, v, true);
        if (MsgMoveDetectStat_T *m = GetMsgMoveDetectStat()) {
            m->bEnable = v != 0;
            SendMVCMsg(m);
            KZ_LOGI(TAG, "Send move detect status: %d.", v != 0);
        } else {
            KZ_LOGE(TAG, "pMsg is NULL.");
        }
        break;
    }
    default:
        KZ_LOGD(TAG, "Not a parking notice: %d.", id);
        return -1;
    }
    return 0;
}

void ParkingIPCSendCfgChange(const char *dest, int id, const char *name, int v)
{
    char text[8]; // at most 7 characters
    decimal(v, text, sizeof text);
    // A stored item is also applied to the recorder's own configuration, while the copy sent under
    // MD_MSG_CFG_ITEM is not, so reporting to both modules applies it once.
    sendCfgItem(dest, id, name, text, id == MD_MSG_CFG_STORE, true);
}

void ParkingReportParkCfg(int v)
{
    ParkingIPCSendCfgChange(MD_NAME_CONFIG, MD_MSG_CFG_STORE, "Parking surveillance", v);
    ParkingIPCSendCfgChange(MD_NAME_GSENSOR, MD_MSG_CFG_ITEM, "Parking surveillance", v);
}

void ParkingReportTMLapseCfg(int v)
{
    ParkingIPCSendCfgChange(MD_NAME_CONFIG, MD_MSG_CFG_STORE, "config.timelapse", v);
}

void ParkingReportMDCfg(int v)
{
    ParkingIPCSendCfgChange(MD_NAME_CONFIG, MD_MSG_CFG_STORE, "config.movedetect", v);
}

void ParkingReportAutoShutdown(int v)
{
    ParkingIPCSendCfgChange(MD_NAME_CONFIG, MD_MSG_CFG_STORE, "Turned off automatically in parking", v);
    ParkingIPCSendCfgChange(MD_NAME_GSENSOR, MD_MSG_CFG_ITEM, "Turned off automatically in parking", v);
}

void SetParkingConfigByUser(TParkingObjt *o)
{
    char text[8];
    int v = 0;
    if (!o || !userChoice("user.paiking", text, &v))
        return;
    char safe[40];
    KZ_LOGI(TAG, "Get user parking config [%s].", AppLogSafeText(text, safe, sizeof safe));
    // Only a positive choice replaces the working setting. With "0", "-3", a word or no value at
    // all the field stays as it was and nothing is reported.
    if (v > 0) {
        o->eParking = v;
        ParkingReportParkCfg(v);
    }
}

void SetTimeLapseConfigByUser(TParkingObjt *o)
{
    char text[8];
    int v = 0;
    if (!o || !userChoice("user.timelapse", text, &v))
        return;
    char safe[40];
    KZ_LOGE(TAG, "Get user time lapse config [%s].", AppLogSafeText(text, safe, sizeof safe));
    if (v > 0) {
        // Set before the report, because the report also applies the item to the recorder's
        // configuration, and that can change this field again: in the tests a choice of "1" ends
        // as 30.
        o->uTMLapse = uint32_t(v);
        ParkingReportTMLapseCfg(v);
    }
}

void SetMoveDetectConfigByUser(TParkingObjt *o)
{
    char text[8];
    int v = 0;
    if (!o || !userChoice("user.movedetect", text, &v))
        return;
    char safe[40];
    KZ_LOGE(TAG, "Get user Move Detect config [%s].", AppLogSafeText(text, safe, sizeof safe));
    if (v > 0) {
        o->bMDOn = v;
        ParkingReportMDCfg(v);
    }
}

void SetAutoShutdownConfigByUser(void)
{
    char text[8];
    int v = 0;
    if (!userChoice("user.park shutdown", text, &v))
        return;
    char safe[40];
    KZ_LOGI(TAG, "Get user auto shutdown config [%s].", AppLogSafeText(text, safe, sizeof safe));
    // Unlike the other user choices there is no test for a positive value, so an explicit 0 is
    // reported too.
    ParkingReportAutoShutdown(v);
}

void SetParkingTime(void)
{
    unsigned long long t = (unsigned long long)GetTimeStamp() + 10000ull;
    // The largest 64-bit number has 20 digits, which fits with its terminator.
    char text[24];
    std::snprintf(text, sizeof text, "%llu", t);
    KZ_LOGI(TAG, "param %s, uTime %llu.", text, t);
    // Sent for storing without being applied here, so the recorder's own parking time keeps its
    // value.
    sendCfgItem(MD_NAME_CONFIG, MD_MSG_CFG_STORE, "Parking time", text, false, false);
}

void PlayNewParkingVideoSound(void)
{
    char text[8];
    int v = 0;
    if (!userChoice("parking.video", text, &v))
        v = 0;
    KZ_LOGI(TAG, "There is new parking video [%d].", v);
    if (v > 0)
        ParkingSendIPCMsg(MD_MEDIA_NEW_PARKING_VIDEO, 0);
}

void SetParkingVideoStat(int v)
{
    KZ_LOGI(TAG, "We have new parking surveillance video. %d", v);
    ParkingSendIPCMsg(MD_MSG_CFG_STORE, v != 0 ? 1 : 0);
}

int Otv_SetParkingVideoStat(int v)
{
    SetParkingVideoStat(v);
    return 0;
}

void ParkingDelayCloseDevice(void)
{
    DelayClose &d = delay();
    std::lock_guard<std::mutex> arm(d.armMu);
    // A delay still armed is replaced, so one expiry darkens the device once.
    cancelDelayLocked(d);
    DelayArg *arg = new DelayArg;
    int id;
    {
        std::lock_guard<std::mutex> lk(d.mu);
        id = d.nextId++;
        if (d.nextId <= 0)
            d.nextId = 1;
        arg->id = id;
        arg->deadlineUs = kz_clock_deadline_us(kDelayCloseUs);
        // The id is armed before the thread exists. Were it set after pthread_create, the thread
        // could still find 0 there and quit as if cancelled.
        d.g_ParkTimer = id;
    }
    if (pthread_create(&d.thread, nullptr, delayThread, arg) != 0) {
        // No thread took over the argument, so it is freed here, and the id is cleared because
        // nothing would ever expire it.
        delete arg;
        std::lock_guard<std::mutex> lk(d.mu);
        d.g_ParkTimer = 0;
        KZ_LOGE(TAG, "fail to timer_create");
        return;
    }
    pthread_setname_np(d.thread, "KZDC-ParkTmr");
    d.hasThread = true;
    std::printf("timer_create timerid = %d\n", id);
    std::fflush(stdout);
}

void ParkingTimerFunc(int value)
{
    if (value != kTimerValue) {
        KZ_LOGE(TAG, "Catch a signal -- undefault(%d)", value);
        return;
    }
    DelayClose &d = delay();
    // The dark screen is sent under the timer mutex: a resume that comes at
    // the same time waits for it and so turns the screen on after it.
    std::lock_guard<std::mutex> lk(d.mu);
    // Zero means that a cancel came between the end of the wait and this lock, so the device stays
    // lit.
    if (!d.g_ParkTimer)
        return;
    d.g_ParkTimer = 0;
    KZ_LOGI(TAG, "Parking delay close device");
    KZ_SetAudioStreamOutVol(0);
    ParkingSendIPCMsg(MD_MSG_SCREEN_OFF, g_bScreenOffReady.load());
}

void ParkingResumeDevice(TParkingObjt *o)
{
    DelayClose &d = delay();
    {
        std::lock_guard<std::mutex> arm(d.armMu);
        // Joining first ensures that no earlier delay can darken the screen after the notices
        // below have turned it on.
        cancelDelayLocked(d);
    }
    // Wi-Fi is resumed only if its last saved status was on. A null object skips this step, but
    // screen and speaker are still restored.
    if (o && o->uWifiStat == 1)
        ParkingSendIPCMsg(MD_MSG_PARK_WIFI_RESUME, 0);
    ParkingSendIPCMsg(MD_MSG_SCREEN_ON, g_bScreenOffReady.load());
    const MediaCfg *c = GetMediaCfg();
    // Without a configuration the speaker is set to 0.
    KZ_SetAudioStreamOutVol(c ? c->nSpkVolume : 0);
}

void ParkingEnterNotice(void)
{
    ParkingSendIPCMsg(MD_MSG_PARKING_MODE, 0);
    SetParkingTime();
}

void ParkingShutdown(void)
{
    KZ_LOGI(TAG, "Now send MsgParkingShutdown message.");
    MsgParkingShutdown_T *m = GetMsgParkingShutdown();
    if (!m) {
        KZ_LOGE(TAG, "can't get MsgParkingShutdown.");
        return;
    }
    SendMVCMsg(m);
}

} // extern "C"
