// A bare echo module for the link benchmark: answers every message to its
// source at once, with the acknowledgement id and no payload when the
// message carries one, else with the same id and payload.
#include <cstdint>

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
