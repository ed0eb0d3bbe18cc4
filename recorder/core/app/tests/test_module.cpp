// A loadable module for the tests. It records every call to a file next to
// its own library file ("<library>.log"), so copies of the library loaded
// from different paths keep separate records.
//   id 7001: answers the source with id 7002 and the same payload.
//   id 7003: sends a broadcast (id 7004) from "md_test_echo".
//   id 7005: its 4-byte payload is how long (ms) uninit will take.
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "kz_module.h"

namespace {

ModuleSendFn g_send = nullptr;
int g_uninitDelayMs = 0;

std::string recordPath()
{
    Dl_info info;
    if (dladdr((void *)&recordPath, &info) == 0 || !info.dli_fname)
        return "/tmp/kz_app_test_module.log";
    return std::string(info.dli_fname) + ".log";
}

void record(const std::string &line)
{
    FILE *f = fopen(recordPath().c_str(), "a");
    if (!f)
        return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

[[maybe_unused]] int onInit(ModuleSendFn send)
{
    g_send = send;
    record("init");
    return 0;
}

[[maybe_unused]] int onMsg(const char *src, uint32_t id, void *data, int len, uint32_t ack)
{
    // Short payloads are recorded as text; longer ones by size and checksum.
    std::string text;
    unsigned sum = 0;
    const unsigned char *p = (const unsigned char *)data;
    for (int i = 0; p && i < len; ++i)
        sum = sum * 31u + p[i];
    if (p && len > 0 && len <= 32)
        text.assign((const char *)p, (size_t)len);
    char head[256];
    snprintf(head, sizeof(head), "msg src=%s id=%u len=%d ack=%d sum=%u data=", src ? src : "(null)", id,
             len, (int)ack, sum);
    record(head + text);
    if (id == 7001 && g_send)
        g_send("md_test", src, 7002, data, len);
    if (id == 7003 && g_send)
        g_send("md_test_echo", "md_all", 7004, nullptr, 0);
    if (id == 7005 && p && len == 4)
        memcpy(&g_uninitDelayMs, p, 4);
    return 0;
}

[[maybe_unused]] int onUninit(void)
{
    if (g_uninitDelayMs > 0)
        usleep((useconds_t)g_uninitDelayMs * 1000);
    record("uninit");
    g_send = nullptr;
    return 0;
}

[[maybe_unused]] ModuleInterface g_api = {onInit, onMsg, onUninit};

} // namespace

#ifndef KZ_TEST_MODULE_VARIANT
#define KZ_TEST_MODULE_VARIANT 0
#endif

// Variants for the loader's failure paths: 1 exports no get_module, 2 gives
// no record, 3 gives a record without its uninit operation.
#if KZ_TEST_MODULE_VARIANT != 1
extern "C" __attribute__((visibility("default"))) ModuleInterface *get_module(void)
{
#if KZ_TEST_MODULE_VARIANT == 2
    return nullptr;
#elif KZ_TEST_MODULE_VARIANT == 3
    static ModuleInterface partial = {onInit, onMsg, nullptr};
    return &partial;
#else
    return &g_api;
#endif
}
#endif
