// Logging, clock and per-run settings of kzhttpd.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <atomic>
#include <mutex>
#include <string>

#include "httpd_internal.h"

namespace {
std::mutex g_hook_mu;
HttpdLogHook g_hook = nullptr;
void *g_hook_ctx = nullptr;

std::mutex g_root_mu;
std::string g_root_setting = "/mnt/sd";
std::string g_web_root = "/mnt/sd";
std::string g_host_root;

// Expands "%m" into the text of errno (as syslog does).
std::string expand_m(const char *fmt, int err)
{
    std::string out;
    for (const char *p = fmt; *p; ++p) {
        if (p[0] == '%' && p[1] == 'm') {
            out += strerror(err);
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            out += "%%";
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string normalize_root(const char *p)
{
    std::string s = (p && *p) ? p : "/mnt/sd";
    if (s[0] != '/')
        s = "/" + s;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}
} // namespace

std::string httpd_log_escape(const char *text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
        if (*p < 0x20 || *p == 0x7f) {
            out += "\\x";
            out += hex[*p >> 4];
            out += hex[*p & 15];
        } else {
            out += (char)*p;
        }
    }
    return out;
}

void httpd_set_log_hook(HttpdLogHook hook, void *ctx)
{
    std::lock_guard<std::mutex> g(g_hook_mu);
    g_hook = hook;
    g_hook_ctx = ctx;
}

void httpd_syslog(int prio, const char *fmt, ...)
{
    int err = errno;
    std::string f = expand_m(fmt, err);
    char line[2048];
    va_list ap;
    va_start(ap, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(line, sizeof(line), f.c_str(), ap);
#pragma GCC diagnostic pop
    va_end(ap);
    // Requests put their bytes into log lines: no control character of
    // theirs reaches the log as it is.
    std::string safe = httpd_log_escape(line);
    {
        std::lock_guard<std::mutex> g(g_hook_mu);
        if (g_hook) {
            g_hook(prio, safe.c_str(), g_hook_ctx);
            errno = err;
            return;
        }
    }
    syslog(prio, "%s", safe.c_str());
    errno = err;
}

void httpd_now(struct timeval *tv)
{
    int64_t us = kz_clock_wall_us();
    tv->tv_sec = (time_t)(us / 1000000);
    tv->tv_usec = (suseconds_t)(us % 1000000);
}

extern "C" void kzhttpd_set_web_root(const char *devpath)
{
    std::lock_guard<std::mutex> g(g_root_mu);
    g_root_setting = normalize_root(devpath);
}

void httpd_settings_load(void)
{
    std::lock_guard<std::mutex> g(g_root_mu);
    g_web_root = g_root_setting;
    g_host_root = kz::path(g_web_root);
    while (g_host_root.size() > 1 && g_host_root.back() == '/')
        g_host_root.pop_back();
}

const char *httpd_web_root(void) { return g_web_root.c_str(); }

const std::string &httpd_host_root(void) { return g_host_root; }
