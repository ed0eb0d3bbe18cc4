// The media module's send function for the media objects.
#include "kz_mediamsg.h"

#include <atomic>

#include "kz_common.h"

// Keeps one send function in an atomic pointer and posts the reboot message through it; before
// MediaSetMsgHandle supplies one, a request is only logged.
#define TAG "Media"

namespace {
std::atomic<ModuleSendFn> g_send{nullptr};
}

void MediaSetMsgHandle(ModuleSendFn send) { g_send.store(send); }

void media_control_reboot(void)
{
    // Loaded once, so the pointer tested is the pointer called.
    ModuleSendFn send = g_send.load();
    if (!send) {
        KZ_LOGE(TAG, "Reboot request, media module not initialized.");
        return;
    }
    send("md_media", "md_all", MEDIA_MSG_REBOOT, nullptr, 0);
}
