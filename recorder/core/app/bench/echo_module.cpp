// A bare echo module for the benchmarks: answers every message to its
// source at once, with the acknowledgement id and no payload when the
// message carries one, else with the same id and payload. A message without
// a source gets no answer; a bus event (its 4-byte value, from md_echo
// itself) runs the posted bus work on the calling thread, as md_media does.
#include <cstdint>
#include <cstring>

#include "kz_bus.h"
#include "kz_modmsgid.h"
#include "kz_module.h"
#include "kz_root.h"

namespace {

ModuleSendFn g_send = nullptr;

int init(ModuleSendFn send)
{
    g_send = send;
    return 0;
}

int onMsg(const char *src, uint32_t id, void *data, int len, uint32_t ack)
{
    if (id == MD_MSG_BUS_ASYN_EVT && src && std::strcmp(src, "md_echo") == 0 && data && len == 4) {
        uint32_t evt;
        std::memcpy(&evt, data, sizeof evt);
        OnMVCAsynEvt(evt);
        return 0;
    }
    if (!g_send || !src || !*src)
        return 0;
    if (ack != 0xFFFFFFFFu)
        g_send("md_echo", src, ack, nullptr, 0);
    else
        g_send("md_echo", src, id, data, len);
    return 0;
}

int uninit(void)
{
    g_send = nullptr;
    return 0;
}

ModuleInterface g_module = {init, onMsg, uninit};

} // namespace

extern "C" KZ_API ModuleInterface *get_module(void) { return &g_module; }
