// Root prefix, IPC address mapping and the shared internal helpers.
#include "kz_root.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "internal.h"

namespace kzroot {
const char *keep(const std::string &s);
}

namespace {

// Root strings are never freed: a pointer handed out by kz_root() stays valid
// even when another thread reloads the root.
std::atomic<const char *> g_root{nullptr};
std::mutex g_root_mu;

// Trailing slashes go so that an absolute path can be appended directly: "/tmp/xyz///" becomes
// "/tmp/xyz", and "/" alone becomes the empty prefix, as when KZ_ROOT is unset.
const char *load_root()
{
    // (strings handed out are kept reachable for the life of the process)
    const char *env = getenv("KZ_ROOT");
    std::string r = env ? env : "";
    while (!r.empty() && r.back() == '/')
        r.pop_back();
    return kzroot::keep(r);
}

const char *colour_of(int level)
{
    switch (level) {
    case 1: return "\033[33;1m";
    case 2: return "\033[31;1m";
    case 3: return "\033[35;1m";
    default: return "\033[30;1m";
    }
}

} // namespace

extern "C" {

const char *kz_root(void)
{
    // The acquire pairs with the release stores, so the characters are visible along with the
    // pointer. An empty root is a non-null pointer to "", so it counts as loaded.
    const char *r = g_root.load(std::memory_order_acquire);
    if (r)
        return r;
    std::lock_guard<std::mutex> g(g_root_mu);
    // Another thread may have loaded the root while this one waited for the lock.
    r = g_root.load(std::memory_order_acquire);
    if (!r) {
        r = load_root();
        g_root.store(r, std::memory_order_release);
    }
    return r;
}

// Once a root is loaded, a change of KZ_ROOT takes effect only through this call.
void kz_root_reload(void)
{
    std::lock_guard<std::mutex> g(g_root_mu);
    g_root.store(load_root(), std::memory_order_release);
}

char *kz_path(const char *abs, char *buf, size_t size)
{
    if (!abs || !buf || size == 0)
        return nullptr;
    const char *root = abs[0] == '/' ? kz_root() : "";
    size_t rl = strlen(root), al = strlen(abs);
    // The extra byte is the terminator: root "/tmp/r" and path "/a" need 6 + 2 + 1 = 9. A refusal
    // leaves buf untouched.
    if (rl + al + 1 > size)
        return nullptr;
    memcpy(buf, root, rl);
    memcpy(buf + rl, abs, al + 1);
    return buf;
}

int kz_ipc_addr(const char *url, char *buf, size_t size)
{
    if (!url || !buf || size == 0)
        return -1;
    static const char kIpc[] = "ipc://";
    const size_t pl = sizeof kIpc - 1;
    std::string out;
    if (strncmp(url, kIpc, pl) == 0 && url[pl] == '/') {
        std::string sock = std::string(kz_root()) + (url + pl);
        // Equality is refused too, as the terminator needs a byte: of the 108 in Linux's sun_path,
        // 107 are left for the path.
        if (sock.size() >= sizeof(((struct sockaddr_un *)nullptr)->sun_path)) {
            fprintf(stderr, "kz_ipc_addr: socket path \"%s\" is %zu bytes, longer than the %zu Linux allows; "
                            "use a shorter KZ_ROOT\n",
                    sock.c_str(), sock.size(), sizeof(((struct sockaddr_un *)nullptr)->sun_path) - 1);
            return -1;
        }
        out = std::string(kIpc) + sock;
    } else {
        out = url;
    }
    if (out.size() + 1 > size) {
        fprintf(stderr, "kz_ipc_addr: address \"%s\" does not fit a buffer of %zu bytes\n", out.c_str(), size);
        return -1;
    }
    memcpy(buf, out.c_str(), out.size() + 1);
    return 0;
}

} // extern "C"

namespace kzroot {

std::string root_string() { return kz_root(); }

const char *keep(const std::string &s)
{
    static std::mutex mu;
    static auto *kept = new std::vector<char *>; // reachable: no leak reports
    std::lock_guard<std::mutex> g(mu);
    // The vector may move its pointers as it grows, but not the copies they point to. Equal
    // strings are stored again on each call.
    kept->push_back(strdup(s.c_str()));
    return kept->back();
}

bool mkdirs(const std::string &dir)
{
    if (dir.empty())
        return false;
    // "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4; starting at 1 skips the empty prefix before
    // a leading slash.
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            std::string p = dir.substr(0, i);
            if (mkdir(p.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    // EEXIST also comes from a plain file of that name, so the final test is whether the path is a
    // folder.
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void log(int level, const char *func, int line, const char *fmt, ...)
{
    typedef void (*AddAppLogFn)(int, const char *, ...);
    // Looked up until found: libkz_common may be loaded after this library.
    static std::atomic<AddAppLogFn> add{nullptr};
    if (!add.load(std::memory_order_acquire))
        add.store(reinterpret_cast<AddAppLogFn>(dlsym(RTLD_DEFAULT, "AddAppLog")), std::memory_order_release);
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The message is passed as a %s argument, so percent signs in it are not read as a format
    // again.
    std::string lfmt = std::string(colour_of(level)) + "[%10s][%20s] %d %s\033[0m\n";
    AddAppLogFn fn = add.load(std::memory_order_acquire);
    if (fn)
        fn(level, lfmt.c_str(), "kz_root", func, line, text);
    else
        fprintf(stderr, lfmt.c_str(), "kz_root", func, line, text);
}

} // namespace kzroot
