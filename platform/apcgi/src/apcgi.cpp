// Phone-app CGI module stand-in.
#include "kz_apcgi.h"
#include "kz_common.h"

namespace {
ModuleSendFn g_send = nullptr;
}

extern "C" int InitApCgi(ModuleSendFn send)
{
    g_send = send;
    KZ_LOGI("ap_cgi", "ap cgi module init");
    return 0;
}

extern "C" int OnModuleApCgiMsg(const char *src, uint32_t id, void *data, int len, uint32_t ack)
{
    // A null src is replaced by an empty string before it reaches %s, because formatting a null
    // pointer with %s is undefined in printf-style functions.
    KZ_LOGD("ap_cgi", "msg from %s id %u len %d", src ? src : "", id, len);
    return 0;
}

extern "C" int UnInitApCgi(void)
{
    g_send = nullptr;
    KZ_LOGI("ap_cgi", "ap cgi module uninit");
    return 0;
}
