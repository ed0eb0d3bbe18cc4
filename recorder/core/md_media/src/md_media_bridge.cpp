// The bus bridge (bus to module messages, posted bus work to the main
// thread), the record check and the cache clearing.
#include <mutex>

#include "kz_asyn_file_mgr.h"
#include "kz_bus.h"
#include "kz_common.h"
#include "kz_md_file_mgr.h"
#include "kz_mediacfg.h"
#include "kz_modmsgid.h"
#include "kz_mvcmsg.h"
#include "kz_rtsp.h"
#include "kz_space_check.h"
#include "md_media_internal.h"

namespace kzmedia {

namespace {
// The record check runs on the main thread, the parking thread and the
// close thread: one at a time, each on the flags' latest values.
std::recursive_mutex g_checkLock;
} // namespace

int OnSendIPCMsg(void *msg, void *ctx)
{
    (void)ctx;
    const MsgSendIPCMsg_T *m = static_cast<const MsgSendIPCMsg_T *>(msg);
    ModuleSendFn send = g_tMediaObjt.pMsgSend.load();
    if (m && send)
        send(MD_NAME_MEDIA, m->pszDest, m->nMsgId, m->pData, (int)m->nLen);
    return 0;
}

int OnCheckRecordMsg(void *msg, void *ctx)
{
    (void)msg;
    (void)ctx;
    CheckRecord();
    return 0;
}

void OnFreeMVCMemEvt(uint32_t evt)
{
    SendModuleMsg(MD_NAME_MEDIA, MD_MSG_BUS_ASYN_EVT, &evt, (int)sizeof evt);
}

} // namespace kzmedia

using namespace kzmedia;

extern "C" void CheckRecord(void)
{
    std::lock_guard<std::recursive_mutex> g(g_checkLock);
    uint32_t status = Status();
    TKZPreview *prev = g_tMediaObjt.hPreview.load();
    TKZExtCam *rear = g_tMediaObjt.hRearCam.load();
    if ((status & msRecordCond) == msRecordCond) {
        StartSpaceCheck();
        if (rear)
            EnableRecordEx(rear);
        if (prev) {
            EnableRecord(prev);
            ResumeRTSPSvr();
        }
        SetSendCardMsg(1);
        SetCanEncode(1);
        KZ_LOGI(MEDIA_TAG, "Can record, enable record.");
        return;
    }
    int sdReady = (status & msSDReady) ? 1 : 0;
    int filming = (status & msFilming) ? 1 : 0;
    SetSendCardMsg(0);
    if (rear)
        DisableRecordEx(rear, filming, 1);
    if (prev) {
        DisableRecord(prev, sdReady, filming, 1);
        if (!IsKeepEncoding())
            PauseRTSPSvr();
    }
    KZ_LOGI(MEDIA_TAG, "g_tMediaObjt.uStatus:0x%x.", status);
    KZ_LOGI(MEDIA_TAG, "enter CloseAllAsynFile ,bSDReady = %d", sdReady);
    CloseAllAsynFile(sdReady ? 0 : 1);
    KZ_LOGI(MEDIA_TAG, "exit CloseAllAsynFile ,bSDReady = %d", sdReady);
    WaitAllDelete();
    ClearFileName();
    KZ_LOGI(MEDIA_TAG, "Can not record, disable record.");
}

extern "C" void ClearCache(void)
{
    if (TKZPreview *prev = g_tMediaObjt.hPreview.load())
        ClearMainCache(prev, 0);
    if (TKZExtCam *rear = g_tMediaObjt.hRearCam.load())
        ClearRearCache(rear, 0);
    KZ_LOGI(MEDIA_TAG, "Clear all data in cache.");
}
