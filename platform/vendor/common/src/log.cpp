// The application log: one formatted line at a time to standard error and/or
// the program's log file, and to a hook that tests read.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace {

// Formats each message once and passes the same text to the hook, standard error and the log file,
// in that order. One shared state holds the settings: the level and target are atomic and can
// change without the lock, while the mutex guards the file, path and hook and keeps lines from
// mixing. OpenAppLog() chooses the file and its limit, and a file that would outgrow the limit is
// moved aside just before the write.
struct LogState {
    std::recursive_mutex mu; // recursive: a hook may log
    std::atomic<int> level{APP_LOG_DEBUG};
    std::atomic<int> target{APP_LOG_TARGET_CONSOLE};
    int fd = -1;
    std::string path;
    char path_buf[4096] = {0};
    off_t limit = 0; // bytes; 0: none
    AppLogHook hook = nullptr;
    void *hook_ctx = nullptr;
};

LogState &st()
{
    static LogState *s = new LogState; // lives through static destruction
    return *s;
}

void write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        // write may accept only part of the data, so the loop goes on with the remainder. An
        // interrupted call is repeated; any other error drops the rest of the line.
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

// Caller holds s.mu. Keeps the file under its limit by moving it aside.
void rotate_if_needed(LogState &s, size_t add)
{
    if (s.fd < 0 || s.limit <= 0)
        return;
    struct stat sb;
    // With a limit of 1048576 and a file of 1048500 bytes, a line of 76 still fits exactly, while
    // one of 77 triggers the move.
    if (fstat(s.fd, &sb) != 0 || sb.st_size + off_t(add) <= s.limit)
        return;
    // The rename replaces an earlier ".old" file, so at most one older log is kept.
    std::string old = s.path + ".old";
    rename(s.path.c_str(), old.c_str());
    int fd = open(s.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // If the new file cannot be opened, the old descriptor stays in use and lines continue into
    // the renamed file.
    if (fd >= 0) {
        close(s.fd);
        s.fd = fd;
    }
}

} // namespace

extern "C" {

void SetAppLogLevel(int level) { st().level.store(level); }
void SetAppLogTarget(int target) { st().target.store(target); }
int GetAppLogLevel(void) { return st().level.load(); }

int OpenAppLog(const char *name, int mode)
{
    // The name becomes one component of the file name, so it may not contain a slash.
    if (!name || !*name || strchr(name, '/') || strcmp(name, "..") == 0)
        return 0;
    std::string path = kz::path(std::string("/tmp/") + name + ".log");
    LogState &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Only a missing directory is worth a second attempt, after creating it.
    if (fd < 0 && errno == ENOENT && kzc::make_dirs(path.substr(0, path.rfind('/'))))
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    // The previous file is closed only once the new one is open, so a failed call leaves the
    // current log running.
    if (s.fd >= 0)
        close(s.fd);
    s.fd = fd;
    s.path = path;
    // Copied to a fixed array so that the pointer GetAppLogPath() returns keeps its address when
    // the log is reopened or closed.
    snprintf(s.path_buf, sizeof s.path_buf, "%s", path.c_str());
    // `mode` is the limit in units of 1048576 bytes: 2 gives 2097152. Zero or less means no limit.
    s.limit = mode > 0 ? off_t(mode) * 1024 * 1024 : 0;
    return 1;
}

void CloseAppLog(void)
{
    LogState &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    if (s.fd >= 0)
        close(s.fd);
    s.fd = -1;
    s.path.clear();
    s.path_buf[0] = 0;
}

const char *GetAppLogPath(void) { return st().path_buf; }

const char *AppLogSafeText(const char *text, char *buf, size_t size)
{
    static const char hex[] = "0123456789abcdef";
    if (!buf || size == 0)
        return buf;
    size_t o = 0;
    for (const unsigned char *p = (const unsigned char *)(text ? text : ""); *p; ++p) {
        // Control bytes become four visible characters, so a newline turns into \x0a and cannot
        // break a log line. Bytes from 0x80 up pass unchanged.
        bool ctl = *p < 0x20 || *p == 0x7f;
        size_t need = ctl ? 4 : 1;
        // Keeps one byte for the final NUL and does not split an escape: a newline fits in a
        // buffer of 5 but is left out of one of 4.
        if (o + need >= size)
            break;
        if (ctl) {
            buf[o++] = '\\';
            buf[o++] = 'x';
            buf[o++] = hex[*p >> 4];
            buf[o++] = hex[*p & 15];
        } else {
            buf[o++] = (char)*p;
        }
    }
    buf[o] = '\0';
    return buf;
}

void SetAppLogHook(AppLogHook hook, void *ctx)
{
    LogState &s = st();
    // The hook and its context change together under the lock, so a logging thread cannot pair one
    // with the other's predecessor.
    std::lock_guard<std::recursive_mutex> g(s.mu);
    s.hook = hook;
    s.hook_ctx = ctx;
}

void AddAppLogV(int level, const char *fmt, va_list ap)
{
    if (!fmt)
        return;
    LogState &s = st();
    if (level > s.level.load())
        return;
    char small[1024];
    va_list ap2;
    // Formatting uses up an argument list, so the first pass works on a copy and leaves `ap` for a
    // second pass.
    va_copy(ap2, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap2);
    va_end(ap2);
    if (n < 0)
        return;
    std::string big;
    const char *line = small;
    // `n` is the full length without the NUL: 1023 characters fit the small buffer, while 1024
    // need the larger one. That one gets an extra byte for the NUL, which the second resize trims.
    if (size_t(n) >= sizeof small) {
        big.resize(size_t(n) + 1);
        vsnprintf(&big[0], big.size(), fmt, ap);
        big.resize(size_t(n));
        line = big.c_str();
    }
    int target = s.target.load();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    // The hook sees every line that passes the level check, whatever the target, and runs with the
    // lock held, so a slow hook delays other logging threads.
    if (s.hook)
        s.hook(level, line, s.hook_ctx);
    if (target & APP_LOG_TARGET_CONSOLE)
        write_all(STDERR_FILENO, line, size_t(n));
    if ((target & APP_LOG_TARGET_FILE) && s.fd >= 0) {
        rotate_if_needed(s, size_t(n));
        write_all(s.fd, line, size_t(n));
    }
}

void AddAppLog(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    AddAppLogV(level, fmt, ap);
    va_end(ap);
}

} // extern "C"
