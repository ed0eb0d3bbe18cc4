// logctl_proc_write with texts from the fuzz bytes, a daemon socket bound
// under a temporary root: any datagram sent carries the text's two numbers,
// and a text whose level is not 0 to 7 sends none.
#include "kz_logctl.h"
#include "kz_osal_user.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int g_sock = -1;

void setup()
{
    static char dir[] = "/tmp/kzlogfuzzXXXXXX";
    if (!mkdtemp(dir))
        abort();
    atexit([] {
        std::error_code ec; // nothing thrown at exit
        std::filesystem::remove_all(dir, ec);
    });
    setenv("KZ_ROOT", dir, 1);
    kz_root_reload();
    std::string dev = std::string(dir) + "/dev";
    mkdir(dev.c_str(), 0755);
    g_sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s/kzlog", dev.c_str());
    if (g_sock < 0 || bind(g_sock, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        abort();
    kz_osal_user_set_proc_dir(1);
    if (kz_logctl_init() != 0)
        abort();
}

// The n-th blank-separated word of text (words longer than 127 characters
// split as the driver splits them).
std::string word(const std::string &text, int n)
{
    size_t at = 0;
    std::string w;
    for (int i = 0; i <= n; i++) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            at++;
        size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] && end - at < 127)
            end++;
        w = text.substr(at, end - at);
        at = end;
    }
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_sock < 0)
        setup();
    if (size > 400)
        return 0;
    // The write copies exactly `size` bytes: a heap copy of that length lets
    // the sanitizer catch a read past the user buffer.
    char *buf = static_cast<char *>(malloc(size ? size : 1));
    memcpy(buf, data, size);
    long r = kz_osal_user_proc_write(KZ_LOGCTL_PROC, buf, size);
    free(buf);
    kz_osal_user_log_clear();
    if (r != long(size))
        abort();
    char got[256];
    ssize_t n = recv(g_sock, got, sizeof got - 1, MSG_DONTWAIT);
    if (n < 0)
        return 0;
    got[n] = 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    text = text.substr(0, strnlen(text.c_str(), text.size()));
    long cmd = 0;
    int level = -1;
    char tail = 0;
    if (sscanf(got, "{KZ_LOG_CTL}: %ld %d%c", &cmd, &level, &tail) != 2 || level < 0 || level > 7)
        abort();
    // Each number whole (the kernel's kstrtol allows one line feed after it).
    std::string w0 = word(text, 0), w1 = word(text, 1);
    char *end = nullptr;
    errno = 0;
    long c = strtol(w0.c_str(), &end, 10);
    if (errno || (*end && strcmp(end, "\n") != 0) || c != cmd)
        abort();
    long l = strtol(w1.c_str(), &end, 10);
    if ((*end && strcmp(end, "\n") != 0) || l != level)
        abort();
    return 0;
}
