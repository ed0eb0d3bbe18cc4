// Phone-app CGI module stand-in ("md_ap_cgi"): runs the recorder's HTTP
// server on a thread of its own and answers a few "cgi-bin/" requests.
#include "kz_apcgi.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "kz_common.h"
#include "kz_httpd.h"

namespace {
ModuleSendFn g_send = nullptr;
std::mutex g_mu;
// Never destroyed: a process that ends without UnInitApCgi (a failed test, a
// recorder that powers off with its modules loaded) must not abort on a
// joinable thread object at exit.
std::thread &g_server = *new std::thread;
std::atomic<int> g_result{0};
std::atomic<int> g_requests{0};

// The JSON texts of the "cgi-bin/" names this stand-in knows.
void cgi_proc(httpd_conn *hc)
{
    ++g_requests;
    const char *name = hc->expnfilename;
    char body[512];
    if (strstr(name, "cgi-bin/status") != nullptr) {
        snprintf(body, sizeof(body),
                 "{\"status\":\"ok\",\"module\":\"md_ap_cgi\",\"server\":\"kzhttpd/1.0\","
                 "\"requests\":%d}\n",
                 g_requests.load());
    } else if (strstr(name, "cgi-bin/echo") != nullptr) {
        std::string q;
        for (const char *p = hc->query; *p; ++p) {
            // The query is echoed as a JSON string: only plain characters pass.
            unsigned char c = (unsigned char)*p;
            q += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? (char)c : '_';
        }
        snprintf(body, sizeof(body), "{\"status\":\"ok\",\"method\":\"%s\",\"query\":\"%.300s\"}\n",
                 httpd_method_str(hc->method), q.c_str());
    } else {
        snprintf(body, sizeof(body), "{\"status\":\"error\",\"reason\":\"unknown request\"}\n");
    }
    add_response(hc, body);
}

void server_thread()
{
    int r = kzhttpd_start_main();
    g_result.store(r);
    if (r != 0)
        KZ_LOGW("ap_cgi", "http server ended with %d", r);
}
} // namespace

extern "C" int InitApCgi(ModuleSendFn send)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_send = send;
    if (g_server.joinable()) {
        KZ_LOGW("ap_cgi", "ap cgi module already started");
        return 0;
    }
    YV_HTTPD_RegisterInternalCgiProc(cgi_proc);
    __atomic_store_n(&terminate, 0, __ATOMIC_SEQ_CST);
    g_server = std::thread(server_thread);
    KZ_LOGI("ap_cgi", "ap cgi module init");
    return 0;
}

extern "C" int OnModuleApCgiMsg(const char *src, uint32_t id, void *data, int len, uint32_t ack)
{
    KZ_LOGD("ap_cgi", "msg from %s id %u len %d", src ? src : "", id, len);
    return 0;
}

extern "C" int UnInitApCgi(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (g_server.joinable()) {
        __atomic_store_n(&terminate, 1, __ATOMIC_SEQ_CST);
        g_server.join();
        YV_HTTPD_RegisterInternalCgiProc(nullptr);
    }
    g_send = nullptr;
    KZ_LOGI("ap_cgi", "ap cgi module uninit");
    return 0;
}
