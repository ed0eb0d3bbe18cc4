// The media objects' create and delete pairs, the delayed stage and the
// display switch between the front and the rear camera.
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include <sys/stat.h>

#include "kz_astreamout.h"
#include "kz_common.h"
#include "kz_mediacfg.h"
#include "kz_modmsgid.h"
#include "kz_mvcmsg.h"
#include "kz_parking.h"
#include "md_media_internal.h"

namespace kzmedia {

namespace {
// Set when the module was inited: the delayed stage waits one timer period
// from here (the timer calls a new item at its first pass already).
std::atomic<uint64_t> g_initTime{0};
constexpr uint64_t kDelayPeriodMs = 2000;

// The delayed stage runs on the timer's thread while the module's uninit
// may unload it on another: an object the stage makes after the unload
// began is not kept (it would outlive the module), and the stage stops.
std::mutex g_delayMu;
// Guarded by g_delayMu. EndDelayedStage sets it and MarkInitTime clears it for the next load.
bool g_delayUnloaded = false;

// Stores a delayed object unless the unload began; false when it did (the
// caller destroys the object).
template <typename T, typename H> bool keepDelayed(H &slot, T *obj)
{
    // Test and store share one lock. Otherwise the unload could begin between them, and the object
    // would land in a slot that had already been emptied.
    std::lock_guard<std::mutex> g(g_delayMu);
    if (g_delayUnloaded)
        return false;
    slot.store(obj);
    return true;
}

// The answer may be outdated as soon as it returns, so it serves only to stop early; keepDelayed
// makes the binding test.
bool delayUnloaded()
{
    std::lock_guard<std::mutex> g(g_delayMu);
    return g_delayUnloaded;
}
} // namespace

void MarkInitTime(uint64_t now)
{
    g_initTime.store(now);
    // a new load of the module: its delayed stage may run again
    std::lock_guard<std::mutex> g(g_delayMu);
    g_delayUnloaded = false;
}

// Returns 1 even when no capture object could be made; the handle is then null, so the result
// alone does not prove that one exists.
int NewCapture(void)
{
    TCapObjt *cap = CreateCapture();
    if (!cap)
        KZ_LOGE(MEDIA_TAG, "Create capture fail.");
    g_tMediaObjt.hCapture.store(cap);
    return 1;
}

void DelCapture(void)
{
    // The handle is swapped out before the object is destroyed, so later readers get null and a
    // second delete finds nothing. The other exchange-based deletes work the same way.
    if (TCapObjt *cap = g_tMediaObjt.hCapture.exchange(nullptr))
        DestroyCapture(cap);
}

int NewRearCam(TCapObjt *capture)
{
    // The rear camera status is reset and mirrored before the create call, so a failed create does
    // not leave an older status in the shared area.
    g_RecInfo.words[11] = 0;
    Otv_ShareInfo_Write_PartInfo(&g_RecInfo, (int)sizeof g_RecInfo, 0);
    KZ_LOGI(MEDIA_TAG, "NewRearCam:%u", g_RecInfo.words[11]);
    // Camera index 1 is the rear camera's entry (GetSnsID), 0 the front's.
    TKZExtCam *rear = CreateRearCam(GetSnsID(1), capture);
    if (!rear) {
        KZ_LOGE(MEDIA_TAG, "Create rear camera object fail.");
        return 0;
    }
    g_tMediaObjt.hRearCam.store(rear);
    KZ_LOGI(MEDIA_TAG, "Create rear camera object success.");
    return 1;
}

void DelRearCam(void)
{
    TKZExtCam *rear = g_tMediaObjt.hRearCam.exchange(nullptr);
    if (!rear)
        return;
    // Streaming uses the object, so it has to stop before the object is destroyed.
    StopRearRTSP(rear);
    DestroyRearCam(rear);
    KZ_LOGI(MEDIA_TAG, "Stop rear camera success.");
}

int NewPreview(void)
{
    TKZPreview *prev = StartPreview(GetSnsID(0));
    if (!prev) {
        KZ_LOGE(MEDIA_TAG, "Create preview object fail.");
        return 0;
    }
    g_tMediaObjt.hPreview.store(prev);
    KZ_LOGI(MEDIA_TAG, "Create preview object success.");
    return 1;
}

void DelPreview(void)
{
    TKZPreview *prev = g_tMediaObjt.hPreview.exchange(nullptr);
    if (!prev)
        return;
    StopFrontRTSP(prev);
    StopPreview(prev);
    KZ_LOGI(MEDIA_TAG, "Delete preview success.");
}

int NewDisplay(void)
{
    TVOObjt *disp = InitDisplay();
    if (!disp) {
        KZ_LOGE(MEDIA_TAG, "Create display filter fail.");
        return 0;
    }
    if (!keepDelayed(g_tMediaObjt.hDisplay, disp)) {
        // The object never reached its slot, so DelDisplay would not find it and it is destroyed
        // directly.
        DeinitDisplay(disp);
        return -1;
    }
    KZ_LOGI(MEDIA_TAG, "Create display success.");
    return 1;
}

int NewPlayback(void)
{
    // Playback is built on the current display handle, so NewDisplay has to run first and teardown
    // goes the other way round.
    TKZPlayback *pb = InitPlayback(g_tMediaObjt.hDisplay.load());
    if (!pb) {
        KZ_LOGE(MEDIA_TAG, "Create playback object fail.");
        return 0;
    }
    if (!keepDelayed(g_tMediaObjt.hPlayback, pb)) {
        DeinitPlayback(pb);
        return -1;
    }
    KZ_LOGI(MEDIA_TAG, "Create playback object success.");
    return 1;
}

void DelPlayback(void)
{
    TKZPlayback *pb = g_tMediaObjt.hPlayback.exchange(nullptr);
    if (!pb)
        return;
    DeinitPlayback(pb);
    KZ_LOGI(MEDIA_TAG, "Delete playback object success.");
}

int NewParking(void)
{
    TParkingObjt *park = CreateParking();
    if (!park) {
        KZ_LOGE(MEDIA_TAG, "Create parking surveillance object fail.");
        return 0;
    }
    if (!keepDelayed(g_tMediaObjt.hParking, park)) {
        DestroyParking(park);
        return -1;
    }
    KZ_LOGI(MEDIA_TAG, "Create parking surveillance object success.");
    return 1;
}

void DelParking(void)
{
    TParkingObjt *park = g_tMediaObjt.hParking.exchange(nullptr);
    if (!park)
        return;
    DestroyParking(park);
    KZ_LOGI(MEDIA_TAG, "Stop parking surveillance success.");
}

// Runs the stage in dependency order: APIs, display, playback, parking. The unload is tested again
// between the steps because it can begin at any moment on another thread.
int DelayLoad(void)
{
    uint64_t last = GetClockTime();
    if (delayUnloaded())
        return 0;
    if (!InitAPIs(g_DelayApis, kApiEntries)) {
        KZ_LOGE(MEDIA_TAG, "Initialize delay API fail.");
        return 1;
    }
    const int display = NewDisplay();
    if (display < 0)
        return 0;
    if (display == 0) {
        KZ_LOGE(MEDIA_TAG, "New display fail, exit.");
        KZ_AutoReboot();
        return 3;
    }
    uint64_t now = GetClockTime();
    KZ_LOGW(MEDIA_TAG, "New display cost: %" PRIu64 ".", now - last);
    last = now;

    char insmod[] = "insmod";
    char driver[] = "/soc/ko/kz_sc7a20.ko";
    // The argument list takes writable char pointers and ends with null, hence the local arrays
    // instead of string literals.
    char *argv[] = {insmod, driver, nullptr};
    CreateProcesss("/sbin/insmod", argv);

    bool gsensorBoot = GetBootReason() == 1;
    if (gsensorBoot) {
        KZ_LOGW(MEDIA_TAG, "Gsensor boot, close desplay.");
        ScreenPower_Off();
        struct stat st;
        // Woken by the G-sensor with no card device present, the recorder powers down again
        // instead of loading the rest.
        if (stat(kz::path("/dev/mmcblk1").c_str(), &st) != 0) {
            MediaCfg *cfg = GetMediaCfg();
            // A missing configuration or a level of 0 falls back to 2; a configured 3 stays 3. The
            // wake-up has to be armed before the power goes off.
            int level = (cfg && cfg->uParking) ? (int)cfg->uParking : 2;
            SetPowerOnByGsensor(level);
            KZ_PowerOff();
            return 3;
        }
    }

    SetDisplay(g_tMediaObjt.hPreview.load(), g_tMediaObjt.hDisplay.load());
    const int playback = NewPlayback();
    // A negative result means the unload has begun and will clean up itself. Only a real failure,
    // 0, undoes the display and the APIs here.
    if (playback < 0)
        return 0;
    if (playback == 0) {
        DelayUnload();
        return 5;
    }
    if (gsensorBoot) {
        KZ_LOGW(MEDIA_TAG, "Gsensor boot, mute audio speaker.");
        KZ_SetAudioStreamOutVol(0);
    }
    now = GetClockTime();
    KZ_LOGW(MEDIA_TAG, "New playback cost: %" PRIu64 ".", now - last);

    if (delayUnloaded())
        return 0;
    DelayLoadPrev(g_tMediaObjt.hPreview.load());
    // The result is not used: without a parking object the stage still reports media ready and
    // returns 0.
    NewParking();
    // Addressed to md_media itself, where OnMediaReadyRow turns it into a bus message.
    SendModuleMsg(MD_NAME_MEDIA, MD_MSG_MEDIA_READY);
    return 0;
}

// Must come before DelayUnload at uninit. Once it has returned, the stage can fill no further
// slot, so the deletes that follow find everything there is.
void EndDelayedStage(void)
{
    std::lock_guard<std::mutex> g(g_delayMu);
    g_delayUnloaded = true;
}

// Undoes the stage in reverse, playback before the display it was built on and the APIs last. It
// also fits a half-finished stage, since deletes without an object do nothing.
void DelayUnload(void)
{
    DelParking();
    DelPlayback();
    DelDisplay();
    DeInitAPIs(g_DelayApis, kApiEntries);
}

// With an init time of 10000, calls before 12000 return at once and the first one from 12000 on
// runs the stage.
void OnDelayLoad(void *ctx, uint64_t now)
{
    // The timer calls a new item at its first pass; the stage waits one
    // full period from init.
    if (now < g_initTime.load() + kDelayPeriodMs)
        return;
    // The timer item, named by its context and function, is removed before the long work starts,
    // so the stage is not meant to be called again.
    if (MsgDelTimer_T *msg = GetMsgDelTimer()) {
        msg->pCtx = ctx;
        msg->pfnProc = OnDelayLoad;
        SendMVCMsg(msg);
    }
    if (g_tMediaObjt.pMsgSend.load()) {
        SendModuleMsg(MD_NAME_STORAGE, MD_MSG_SD_CHECK);
        KZ_LOGI(MEDIA_TAG, "Send sd card check message.");
    } else {
        KZ_LOGE(MEDIA_TAG, "IPC message callback event is NULL.");
    }
    // The result is dropped, so the log line below appears whether or not the stage succeeded.
    DelayLoad();
    KZ_LOGI(MEDIA_TAG, "Delay load other modules.");
}

} // namespace kzmedia

using namespace kzmedia;

extern "C" void DelDisplay(void)
{
    // Only loaded at first, unlike the other deletes: the preview is detached from the display
    // before the handle is cleared and the object destroyed.
    TVOObjt *disp = g_tMediaObjt.hDisplay.load();
    if (!disp)
        return;
    KZ_LOGI(MEDIA_TAG, "DelDisplay+++.");
    SetDisplay(g_tMediaObjt.hPreview.load(), nullptr);
    g_tMediaObjt.hDisplay.store(nullptr);
    DeinitDisplay(disp);
    KZ_LOGI(MEDIA_TAG, "DelDisplay---.");
}

extern "C" void SwitchPreview(int front)
{
    TKZExtCam *rear = g_tMediaObjt.hRearCam.load();
    // Going to the front means stopping the rear preview; without a rear camera the display filter
    // is set instead. Going to the rear without one changes nothing and is logged.
    if (front) {
        if (rear)
            StopPrevEx(rear, 0);
        else
            SetDispFilter(g_tMediaObjt.hDisplay.load(), -1);
        KZ_LOGI(MEDIA_TAG, "Display switch to front camera.");
        return;
    }
    if (!rear) {
        KZ_LOGE(MEDIA_TAG, "Start rear preview fail, object is NULL.");
        return;
    }
    if (StartPrevEx(rear, g_tMediaObjt.hDisplay.load()))
        KZ_LOGI(MEDIA_TAG, "Switch to rear preview.");
    else
        KZ_LOGE(MEDIA_TAG, "Start rear preview fail.");
}
