// Logging, clock and per-run settings of kzhttpd.
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <atomic>
#include <mutex>
#include <string>

#include "httpd_internal.h"

namespace {
// Writes log lines to a hook or to syslog, reads the clock and holds the web root with the file
// lookups that depend on it. A root set by kzhttpd_set_web_root waits in g_root_setting until
// httpd_settings_load makes it current, derives the host root and drops what was cached for the
// old one. httpd_path_stat and httpd_real_host_root build on that host root, so the load has to
// come first.
std::mutex g_hook_mu;
HttpdLogHook g_hook = nullptr;
void *g_hook_ctx = nullptr;

std::mutex g_root_mu;
std::string g_root_setting = "/mnt/sd";
std::string g_web_root = "/mnt/sd";
std::string g_host_root;
std::string g_real_host_root; // empty until resolved

// The last walk of a request's file name.
struct PathWalk {
    bool valid = false;
    std::string host;
    int rc = -1;
    int err = 0;
    // True when the walk reached the file, or a component that lstat() failed on, without meeting
    // a link. False also covers names that were not walked.
    bool linkfree = false;
    struct stat sb;
};
PathWalk g_walk;

// The part of `host` below the host root, when the walk can take it.
bool walkable(const std::string &host, std::string *below)
{
    const std::string &root = g_host_root;
    // The '/' test keeps out siblings: with root "/a/sd", the name "/a/sdx/f" has 'x' at that
    // place.
    if (root.empty() || host.size() <= root.size() + 1 || host.compare(0, root.size(), root) != 0 ||
        host[root.size()] != '/')
        return false;
    *below = host.substr(root.size() + 1);
    size_t start = 0;
    for (;;) {
        size_t sl = below->find('/', start);
        size_t len = (sl == std::string::npos ? below->size() : sl) - start;
        // Empty parts come from "a//b" or a trailing slash. Without them and the dot names, each
        // longer prefix in httpd_path_stat adds just one real name.
        if (len == 0 || (len == 1 && (*below)[start] == '.') ||
            (len == 2 && (*below)[start] == '.' && (*below)[start + 1] == '.'))
            return false;
        if (sl == std::string::npos)
            return true;
        start = sl + 1;
    }
}

// Expands "%m" into the text of errno (as syslog does).
std::string expand_m(const char *fmt, int err)
{
    std::string out;
    for (const char *p = fmt; *p; ++p) {
        if (p[0] == '%' && p[1] == 'm') {
            out += strerror(err);
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            // Both characters are copied and skipped together, so "%%m" still prints "%m" and is
            // not expanded.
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
    // Null or empty gives the default; "sd/" becomes "/sd", and "/" stays as it is.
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
    // Unsigned bytes keep the hex index within 0 to 15 and let bytes from 0x80 up pass unchanged;
    // a newline becomes \x0a.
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
    // Saved before other calls can change it, for "%m" and so that logging leaves the caller's
    // errno alone.
    int err = errno;
    std::string f = expand_m(fmt, err);
    char line[2048];
    va_list ap;
    va_start(ap, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // "%m" takes no argument, so the expanded format still matches ap. Longer text is cut to 2047
    // bytes.
    vsnprintf(line, sizeof(line), f.c_str(), ap);
#pragma GCC diagnostic pop
    va_end(ap);
    // Requests put their bytes into log lines: no control character of
    // theirs reaches the log as it is.
    std::string safe = httpd_log_escape(line);
    {
        // Held while the hook runs, so a hook must not log through httpd_syslog or set another
        // hook: either would lock this mutex again.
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
    // walkable expects the separator right after the root, so the root itself must not end in one.
    while (g_host_root.size() > 1 && g_host_root.back() == '/')
        g_host_root.pop_back();
    g_real_host_root.clear();
    g_walk.valid = false;
}

const char *httpd_real_host_root(void)
{
    if (g_real_host_root.empty()) {
        char real[PATH_MAX];
        // A failure is not remembered; the next call tries again.
        if (realpath(g_host_root.c_str(), real) == nullptr)
            return nullptr;
        g_real_host_root = real;
    }
    return g_real_host_root.c_str();
}

int httpd_path_stat(const std::string &host, struct stat *sb, bool *linkfree)
{
    // A repeated name is answered from the last walk, failures included, until httpd_path_forget
    // or a new load.
    if (!(g_walk.valid && g_walk.host == host)) {
        g_walk.valid = true;
        g_walk.host = host;
        g_walk.linkfree = false;
        std::string below;
        bool walked = false;
        if (walkable(host, &below)) {
            // Component by component below the root: as long as none is a
            // link, the last lstat() is the file's stat().
            walked = true;
            size_t at = g_host_root.size() + 1;
            for (;;) {
                size_t sl = host.find('/', at);
                std::string prefix = host.substr(0, sl);
                g_walk.rc = lstat(prefix.c_str(), &g_walk.sb);
                g_walk.err = errno;
                // A missing component ends the walk with its error, and stat() is not needed.
                if (g_walk.rc != 0) {
                    g_walk.linkfree = true;
                    break;
                }
                // The walk cannot answer for a link's target, so stat() below follows it and
                // linkfree stays false.
                if (S_ISLNK(g_walk.sb.st_mode)) {
                    walked = false;
                    break;
                }
                if (sl == std::string::npos) {
                    g_walk.linkfree = true;
                    break;
                }
                at = sl + 1;
            }
        }
        if (!walked) {
            g_walk.rc = stat(host.c_str(), &g_walk.sb);
            g_walk.err = errno;
        }
    }
    if (linkfree)
        *linkfree = g_walk.linkfree;
    // Replays the stored error, and *sb is left untouched.
    if (g_walk.rc != 0) {
        errno = g_walk.err;
        return -1;
    }
    *sb = g_walk.sb;
    return 0;
}

// Needed when the file last asked about may have changed, since httpd_path_stat would otherwise
// repeat its old answer.
void httpd_path_forget(void)
{
    g_walk.valid = false;
}

// The pointer holds until the next httpd_settings_load assigns the string.
const char *httpd_web_root(void) { return g_web_root.c_str(); }

const std::string &httpd_host_root(void) { return g_host_root; }
