// Clock and sleeps, process helpers and the stack dump.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <execinfo.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "internal.h"

namespace kzc {

// Maps an absolute device path below kz_root(): with root "/tmp/r", "/mnt/a" becomes
// "/tmp/r/mnt/a". Null gives an empty string; a relative path, or any path when the root is empty,
// comes back unchanged.
std::string devpath(const char *path)
{
    if (!path)
        return std::string();
    std::string root = kz_root();
    if (path[0] != '/' || root.empty())
        return path;
    // A path already below the root is kept, so mapping twice adds the root once. Checking the
    // next character stops root "/tmp/r" from matching "/tmp/rx/a".
    if (strncmp(path, root.c_str(), root.size()) == 0 && (path[root.size()] == '/' || path[root.size()] == 0))
        return path;
    return root + path;
}

bool make_dirs(const std::string &dir)
{
    // Starting at 1 skips the empty prefix before a leading slash: "/a/b" makes "/a" at i = 2 and
    // "/a/b" at i = 4.
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (mkdir(dir.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

} // namespace kzc

extern "C" {

/* ---- time ----------------------------------------------------------- */

uint64_t GetClockTime(void) { return kz_clock_ms(); }
uint64_t GetTimeStamp(void) { return uint64_t(kz_clock_wall_us() / 1000); }
// The cast comes before the multiplication because 32 bits would overflow above 4294967 ms.
void msSleep(uint32_t ms) { kz_clock_sleep_us(uint64_t(ms) * 1000ULL); }
void usSleep(uint32_t us) { kz_clock_sleep_us(us); }

/* ---- processes ------------------------------------------------------ */

char *GetCurPath(char *buf, int size)
{
    if (!buf || size <= 0)
        return nullptr;
    if (!getcwd(buf, size_t(size)))
        return nullptr;
    // Trailing slashes go, so the root directory "/" ends up as an empty string.
    size_t n = strlen(buf);
    while (n > 0 && buf[n - 1] == '/')
        buf[--n] = 0;
    return buf;
}

int GetProcessPid(const char *name, int *pid)
{
    if (pid)
        *pid = 0;
    if (!name || !*name)
        return -1;
    // The kernel keeps at most 15 characters of a process name in comm, so the wanted name is cut
    // to the same length before the comparison.
    char want[16];
    snprintf(want, sizeof want, "%s", name);
    // A simulated root may fake the process table; without one, the real table.
    std::string proc = kz::path("/proc");
    DIR *d = opendir(proc.c_str());
    if (!d) {
        proc = "/proc";
        d = opendir(proc.c_str());
    }
    if (!d)
        return -1;
    int found = 0;
    while (struct dirent *de = readdir(d)) {
        const char *p = de->d_name;
        if (!*p)
            continue;
        // Only all-digit entries are processes. This also skips "self", for which atoi would give
        // 0.
        bool digits = true;
        for (const char *q = p; *q; ++q)
            digits = digits && isdigit(static_cast<unsigned char>(*q));
        if (!digits)
            continue;
        std::string comm = proc + "/" + p + "/comm";
        FILE *f = fopen(comm.c_str(), "re");
        // A process can exit between readdir and fopen; its entry is passed over and the scan goes
        // on.
        if (!f)
            continue;
        char line[64] = {0};
        bool ok = fgets(line, sizeof line, f) != nullptr;
        fclose(f);
        if (!ok)
            continue;
        line[strcspn(line, "\n")] = 0;
        if (strcmp(line, want) == 0) {
            found = atoi(p);
            break;
        }
    }
    closedir(d);
    if (!found)
        return -1;
    if (pid)
        *pid = found;
    return 0;
}

int CreateProcesss(const char *program, char *const argv[])
{
    if (!program)
        return -1;
    return kz_run_program_closefds(program, argv) == 0 ? 0 : 1;
}

int CreateProcWithoutCloseFD(const char *program, char *const argv[])
{
    if (!program)
        return -1;
    return kz_run_program(program, argv) == 0 ? 0 : 1;
}

void ShowStack(int toLog)
{
    void *frames[64];
    int n = backtrace(frames, 64);
    // The array and its strings are one malloc block, so a single free releases both. If it is
    // null, the frames are still listed, each as "?".
    char **syms = backtrace_symbols(frames, n);
    for (int i = 0; i < n; ++i) {
        const char *s = syms ? syms[i] : "?";
        if (toLog)
            KZ_LOGE(KZC_TAG, "#%d %s", i, s);
        else
            fprintf(stderr, "#%d %s\n", i, s);
    }
    free(syms);
}

} // extern "C"
