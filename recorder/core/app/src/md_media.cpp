// Minimal built-in media module: logs every message it receives.
#include "md_media.h"

#include <atomic>

#include "kz_common.h"

namespace {
std::atomic<ModuleSendFn> g_send{nullptr};
}

extern "C" int InitModule(ModuleSendFn send)
{
    g_send.store(send);
    KZ_LOGI("md_media", "media module init");
    return 0;
}

extern "C" int OnModuleMsg(const char *src, uint32_t id, void *data, int len, uint32_t ack)
{
    KZ_LOGI("md_media", "receive message: %u from: %s, len: %d, ack: %d", id, src ? src : "", len,
            (int)ack);
    return 0;
}

extern "C" int UninitModule(void)
{
    g_send.store(nullptr);
    KZ_LOGI("md_media", "media module uninit");
    return 0;
}

extern "C" void DelDisplay(void)
{
}
