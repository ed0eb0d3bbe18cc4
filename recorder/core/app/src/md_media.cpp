// Minimal built-in media module: bridges the bus's posted messages back to
// the main thread and logs every message it receives.
#include "md_media.h"

#include <atomic>
#include <cstring>

#include "app_util.h"
#include "kz_bus.h"
#include "kz_common.h"
#include "kz_modmsgid.h"

namespace {
std::atomic<ModuleSendFn> g_send{nullptr};

// Posted bus work is pending: hand its event value to the main thread as a
// 4-byte message 219 from and to "md_media".
void OnFreeMVCMemEvt(uint32_t evt)
{
    ModuleSendFn send = g_send.load();
    if (send)
        send("md_media", "md_media", MD_MSG_BUS_ASYN_EVT, &evt, (int)sizeof evt);
}
} // namespace

extern "C" int InitModule(ModuleSendFn send)
{
    g_send.store(send);
    SetAsynEvt(OnFreeMVCMemEvt);
    KZ_LOGI("md_media", "media module init");
    return 0;
}

extern "C" int OnModuleMsg(const char *src, uint32_t id, void *data, int len, uint32_t ack)
{
    KZ_LOGI("md_media", "receive message: %u from: %s, len: %d, ack: %d", id, kzapp::LogName(src).c_str(),
            len, (int)ack);
    if (id == MD_MSG_BUS_ASYN_EVT) {
        // Only the bus bridge itself may run posted work: a 219 from another
        // module (it can arrive over the IPC link) is ignored, as is one
        // whose value the bus does not know (any more).
        if (!src || strcmp(src, "md_media") != 0 || !data || len != (int)sizeof(uint32_t)) {
            KZ_LOGW("md_media", "ignore bus event from: %s, len: %d", kzapp::LogName(src).c_str(), len);
            return 0;
        }
        uint32_t evt;
        memcpy(&evt, data, sizeof evt);
        OnMVCAsynEvt(evt);
    }
    return 0;
}

extern "C" int UninitModule(void)
{
    SetAsynEvt(nullptr);
    DropMVCAsynEvt();
    g_send.store(nullptr);
    KZ_LOGI("md_media", "media module uninit");
    return 0;
}

extern "C" void DelDisplay(void)
{
}
