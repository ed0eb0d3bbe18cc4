// The media module: its object, the API tables, init with the load step and
// uninit with the unload step.
#include <cinttypes>
#include <cstdio>

#include "kz_adas.h"
#include "kz_asyn_file_mgr.h"
#include "kz_bus.h"
#include "kz_common.h"
#include "kz_deadchk.h"
#include "kz_frmmon.h"
#include "kz_ives.h"
#include "kz_ivps.h"
#include "kz_mediacfg.h"
#include "kz_mediamsg.h"
#include "kz_mframe.h"
#include "kz_mipi.h"
#include "kz_modmsgid.h"
#include "kz_mvcmsg.h"
#include "kz_osd.h"
#include "kz_rtsp.h"
#include "kz_space_check.h"
#include "kz_sys.h"
#include "kz_timer.h"
#include "kz_timesync.h"
#include "kz_vdec.h"
#include "kz_velarn.h"
#include "kz_vo.h"
#include "md_media_internal.h"

namespace kzmedia {

// The module's one shared state record: the object handles, the send function and the status bits.
// Handlers on several threads read it through atomic loads, so a function takes a handle into a
// local once and tests that copy; a failed load or an unload can leave a handle empty.
MediaObjt g_tMediaObjt;
RecInfo g_RecInfo;

// InitAPIs calls these from the first entry to the last. The zero is the done mark, which InitAPIs
// sets and DeInitAPIs clears; the text is used only in log lines.
ApiInitEntry g_GlobalApis[kApiEntries] = {
    {KZ_SYS_Init, KZ_SYS_Deinit, 0, "KZ_SYS"},
    {KZ_VIN_Init, KZ_VIN_Deinit, 0, "KZ_VIN"},
    {KZ_MIPI_RX_Init, KZ_MIPI_RX_DeInit, 0, "KZ_MIPI_RX"},
    {KZ_IVPS_Init, KZ_IVPS_Deinit, 0, "KZ_IVPS"},
};

// Kept apart from g_GlobalApis because GlobalAPIInit walks only that table, so LoadModule does not
// bring these libraries up.
ApiInitEntry g_DelayApis[kApiEntries] = {
    {KZ_VO_Init, KZ_VO_Deinit, 0, "KZ_VO"},
    {KZ_VDEC_Init, KZ_VDEC_DeInit, 0, "KZ_VDEC"},
    {KZ_IVES_Init, KZ_IVES_DeInit, 0, "KZ_IVES"},
    {KZ_IVES_MD_Init, KZ_IVES_MD_DeInit, 0, "KZ_MD"},
};

namespace {

// Kept from init on, never cleared: a reboot can be asked for after uninit.
std::atomic<int32_t> g_recStartFlag{0};

// Logs how long the step since `*last` took and moves `*last` on.
void LogCost(const char *what, uint64_t *last)
{
    // With `*last` at 1000 and the clock at 1250 it logs 250 and leaves `*last` at 1250, so the
    // next call measures only the step after this one.
    uint64_t now = GetClockTime();
    KZ_LOGW(MEDIA_TAG, "%s cost: %" PRIu64 ".", what, now - *last);
    *last = now;
}

} // namespace

// Sends with the media module as source. Before init and after uninit the message is dropped
// without a log line.
void SendModuleMsg(const char *des, uint32_t id, const void *data, int len)
{
    // Loaded once into a local: Uninit may store null between the test and the call.
    ModuleSendFn send = g_tMediaObjt.pMsgSend.load();
    if (send)
        send(MD_NAME_MEDIA, des, id, data, len);
}

// Returns the bits as they were before the change, so a caller can tell whether it was the one to
// set them: 0x1 with 0x4 added becomes 0x5 and returns 0x1. KZDC_MEDI_StartRecordSync depends on
// this.
uint32_t SetStatus(uint32_t bits) { return g_tMediaObjt.uStatus.fetch_or(bits); }
uint32_t ClearStatus(uint32_t bits) { return g_tMediaObjt.uStatus.fetch_and(~bits); }

// All or nothing: 1 when every entry with an init function succeeded, 0 after the first failure,
// with the earlier entries released again. It does not look at bDone, so a table must be released
// before it is run a second time.
int InitAPIs(ApiInitEntry *table, int count)
{
    for (int i = 0; i < count; ++i) {
        ApiInitEntry &e = table[i];
        if (!e.init)
            continue;
        int32_t ret = e.init();
        if (ret != 0) {
            KZ_LOGE(MEDIA_TAG, "Initialize global API %s FAIL, Code: 0x%x", e.name, (unsigned)ret);
            // The full count can be passed because the failing entry and those after it are not
            // marked done. If the third fails, only the first two are released.
            DeInitAPIs(table, count);
            return 0;
        }
        e.bDone = 1;
    }
    return 1;
}

// Can be called again: a released entry loses its mark and is skipped, while one whose release
// failed keeps it and is tried again on the next call.
void DeInitAPIs(ApiInitEntry *table, int count)
{
    for (int i = 0; i < count; ++i) {
        ApiInitEntry &e = table[i];
        if (!e.bDone || !e.deinit)
            continue;
        int32_t ret = e.deinit();
        if (ret == 0)
            e.bDone = 0;
        else
            KZ_LOGE(MEDIA_TAG, "Uninitialze global API %s FAIL, Code: 0x%x", e.name, (unsigned)ret);
    }
}

int GlobalAPIInit(void) { return InitAPIs(g_GlobalApis, kApiEntries); }
void GlobalAPIDeInit(void) { DeInitAPIs(g_GlobalApis, kApiEntries); }

// Returns 0, or 2, 4 or 6 for the step that failed. Libraries, frame pool and front pipeline are
// required; a failure of the configuration, the on-screen text or the rear camera is only logged
// and loading goes on.
int LoadModule(void)
{
    uint64_t last = GetClockTime();
    // No unload is needed on this path, since InitAPIs has already released what it started.
    if (!GlobalAPIInit()) {
        KZ_LOGE(MEDIA_TAG, "Global API initialize fail.");
        return 2;
    }
    LogCost("Global API init", &last);

    // These handlers are registered before the camera objects exist, so they must go on testing
    // each handle for null.
    AddMVCSink("MsgRearStatus", OnRearStatus, nullptr);
    AddMVCSink("MsgFPSChange", OnFPSChange, nullptr);
    AddMVCSink("MsgKeyPowerShort", OnKeyPowerShort, nullptr);

    if (InitMFPool() != 1) {
        UnLoadModule();
        KZ_LOGE(MEDIA_TAG, "Initialize MF pool fail.");
        return 2;
    }
    LogCost("Init MF pool", &last);

    if (InitConfig() != 1)
        KZ_LOGE(MEDIA_TAG, "Initialize config fail.");
    else
        KZ_LOGD(MEDIA_TAG, "Initialize config success.");
    LogCost("Init config", &last);

    if (InitOSD(GetSnsID(0)) != 1)
        KZ_LOGE(MEDIA_TAG, "Load OSD fail.");
    else
        KZ_LOGD(MEDIA_TAG, "Load OSD success.");
    LogCost("Init OSD", &last);

    InitTimeSync();
    InitAsynFileMgr();
    NewCapture();

    // The rear camera is given the capture handle, so NewCapture has to run first.
    if (!NewRearCam(g_tMediaObjt.hCapture.load()))
        KZ_LOGE(MEDIA_TAG, "Create rear camrea fail.");
    else
        KZ_LOGI(MEDIA_TAG, "Create rear camrea success.");
    LogCost("New rear camera", &last);

    if (!NewPreview()) {
        UnLoadModule();
        KZ_LOGE(MEDIA_TAG, "New preview fail, exit.");
        return 4;
    }
    LogCost("New preview", &last);

    if (!RunPreview(g_tMediaObjt.hPreview.load())) {
        // the pipeline has destroyed itself
        g_tMediaObjt.hPreview.store(nullptr);
        // The handle is cleared before this call so that the unload cannot pass the destroyed
        // pipeline to PreviewRemoveCapture.
        UnLoadModule();
        KZ_LOGE(MEDIA_TAG, "Run preview fail, exit.");
        return 6;
    }
    LogCost("Run preview", &last);

    // Photo requests are accepted only once the capture is attached to the running pipeline. Index
    // 0 is enabled here; index 3 follows the rear camera's status in OnRearStatus.
    PreviewAddCapture(g_tMediaObjt.hPreview.load(), g_tMediaObjt.hCapture.load());
    AddMVCSink("MsgAddCapTask", OnAddCapTask, nullptr);
    EnableCapture(g_tMediaObjt.hCapture.load(), 0);

    ADAS_StartRun();
    return 0;
}

// Undoes a complete or a partial load. LoadModule calls it on a failure and Uninit calls it again
// later, so every step must cope with objects that were never made or are already gone.
void UnLoadModule(void)
{
    KZ_LOGI(MEDIA_TAG, "Unload module++++++");

    // The ADAS run thread ends and frees its picture before the objects
    // that feed it go.
    ADAS_StopRun();

    // Handlers leave the bus before the objects they use are deleted. Each name and function must
    // match its AddMVCSink call in LoadModule.
    DelMVCSink("MsgRearStatus", OnRearStatus, nullptr);
    DelMVCSink("MsgFPSChange", OnFPSChange, nullptr);
    DelMVCSink("MsgKeyPowerShort", OnKeyPowerShort, nullptr);
    DelMVCSink("MsgAddCapTask", OnAddCapTask, nullptr);

    PreviewRemoveCapture(g_tMediaObjt.hPreview.load(), g_tMediaObjt.hCapture.load());
    if (TCapObjt *cap = g_tMediaObjt.hCapture.load()) {
        DisableCapture(cap, 0);
        DisableCapture(cap, 3);
    }
    // The rear camera's frames go to the capture (its group thread sends
    // them into it): the rear camera ends before the capture goes.
    DelRearCam();
    printf("Delete rear camera success.\n");
    DelCapture();
    printf("Delete capture success.\n");

    DelPreview();
    printf("Delete preview success.\n");

    DeinitAsynFileMgr();
    printf("Delete asyn-file manager success.\n");
    printf("Stop space check.\n");
    StopSpaceCheck();

    // From here the shared services go in the reverse of their start order, ending with the
    // libraries underneath them.
    UnInitTimeSync();
    printf("UninitTimeSync success.\n");
    UnInitOSD();
    printf("UnInitOSD success.\n");
    DeinitConfig();
    printf("DeinitConfig success.\n");
    UninitMFPool();
    printf("UninitMFPool success.\n");
    // Pushes the buffered progress lines out first, so they can still be seen if a library hangs
    // while shutting down.
    fflush(stdout);

    GlobalAPIDeInit();
    KZ_LOGI(MEDIA_TAG, "Unload module------");
}

namespace {

// Returns 0 even when loading fails; the failure shows only in the log and in msModuleReady
// staying clear.
int Init(ModuleSendFn send)
{
    KZ_LOGI(MEDIA_TAG, "Enter kz_media_md initialize.");
    SetAsynEvt(OnFreeMVCMemEvt);

    StartMemTrace();
    StartTrdCheck();
    StartTimer();
    if (DebugMode_IsDebug())
        FSMonitor_StartTrd();

    g_tMediaObjt.pMsgSend.store(send);
    MediaSetMsgHandle(send);
    // Replaces all bits, so an msUninit left by an earlier run goes too. Only power is set, and
    // CheckRecord also needs card and filming, so nothing records yet.
    g_tMediaObjt.uStatus.store(msPowerOn);
    g_tMediaObjt.bGuiReady.store(0);
    SetCanEncode(1);

    AddMVCSink("MsgSendIPCMsg", OnSendIPCMsg, nullptr);
    AddMVCSink("MsgReadConfig", OnMsgReadCfg, nullptr);
    AddMVCSink("MsgPWCordChange", OnMsgPWCordChange, nullptr);
    AddMVCSink("MsgParkingShutdown", OnParkingShutdownMsg, nullptr);
    AddMVCSink("MsgWifiStatus", OnWifiStatus, nullptr);
    AddMVCSink("MsgAsynFileErr", OnWriteFileError, nullptr);
    AddMVCSink("MsgGuiReady", OnMsgGuiReady, nullptr);
    AddMVCSink("MsgCheckRecord", OnCheckRecordMsg, nullptr);

    int ret = LoadModule();
    if (ret == 0) {
        SetStatus(msModuleReady);
        MarkInitTime(GetClockTime());
        // The delayed stage is asked for only after a full load; without a message object it is
        // not scheduled.
        if (MsgAddTimer_T *msg = GetMsgAddTimer()) {
            msg->nPeriod = 2000;
            msg->pCtx = &g_tMediaObjt;
            msg->pfnProc = OnDelayLoad;
            SendMVCMsg(msg);
        }
    } else {
        KZ_LOGE(MEDIA_TAG, "Load module fail with code: %d.", ret);
    }
    KZ_LOGI(MEDIA_TAG, "Exit kz_media_md initialize.");
    return 0;
}

// Recording stops while the pipeline objects still exist; then the delayed objects go, then those
// of LoadModule, then the timer and check threads, and last the bus handlers.
int Uninit(void)
{
    if (Status() & msUninit) {
        KZ_LOGE(MEDIA_TAG, "Repeat uninitModule.");
        return 0;
    }
    // From here SendModuleMsg and OnSendIPCMsg drop whatever they are given.
    g_tMediaObjt.pMsgSend.store(nullptr);
    ClearStatus(msSDReady | msFilming | msPowerOn | msModuleReady);
    SetStatus(msUninit);

    // The record bits are clear now, so this takes the disable branch: it stops both cameras and
    // closes the open files before anything is deleted.
    CheckRecord();
    KZ_LOGI(MEDIA_TAG, "Stop record success.");

    printf("UninitModule+++.\n");
    EndDelayedStage();
    DelayUnload();
    printf("After delay unload.\n");
    fflush(stdout);
    UnLoadModule();

    if (DebugMode_IsDebug())
        FSMonitor_StopTrd();
    printf("Stop timer+++.\n");
    fflush(stdout);
    StopTimer();
    printf("Stop thread check.\n");
    fflush(stdout);
    StopTrdCheck();
    printf("Stop memory check.\n");
    fflush(stdout);
    StopMemTrace();

    StopRTSPSvr();

    // Each removal pairs with a registration in Init; a handler added there needs its line here.
    DelMVCSink("MsgGuiReady", OnMsgGuiReady, nullptr);
    DelMVCSink("MsgCheckRecord", OnCheckRecordMsg, nullptr);
    DelMVCSink("MsgAsynFileErr", OnWriteFileError, nullptr);
    DelMVCSink("MsgWifiStatus", OnWifiStatus, nullptr);
    DelMVCSink("MsgPWCordChange", OnMsgPWCordChange, nullptr);
    DelMVCSink("MsgReadConfig", OnMsgReadCfg, nullptr);
    DelMVCSink("MsgSendIPCMsg", OnSendIPCMsg, nullptr);
    DelMVCSink("MsgParkingShutdown", OnParkingShutdownMsg, nullptr);
    // Posted work that never reached the main thread goes with the hook.
    SetAsynEvt(nullptr);
    DropMVCAsynEvt();
    KZ_LOGI(MEDIA_TAG, "Module kz_media_md uninitialized.");
    return 0;
}

ModuleInterface g_module = {InitModule, OnModuleMsg, UninitModule};

} // namespace
} // namespace kzmedia

using namespace kzmedia;

extern "C" {

// The record is static, so the caller must not free it.
ModuleInterface *get_module(void) { return &g_module; }

int InitModule(ModuleSendFn send) { return Init(send); }

int UninitModule(void) { return Uninit(); }

// Tests the card bit alone; 1 does not mean that recording runs, which also needs filming and
// power.
int GetMediaSDCardIsReady(void) { return (Status() & msSDReady) ? 1 : 0; }

void MediaSetRecStartFlag(int flag) { g_recStartFlag.store(flag); }

int MediaGetRecStartFlag(void) { return g_recStartFlag.load() ? 1 : 0; }

// The pointer can turn null during uninit, so callers should test and call one local copy.
ModuleSendFn MediaGetMsgHandle(void) { return g_tMediaObjt.pMsgSend.load(); }

} // extern "C"
