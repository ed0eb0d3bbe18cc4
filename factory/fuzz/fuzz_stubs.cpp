// The platform calls of the factory core for the fuzz targets: a private
// root under /tmp, log lines formatted and dropped, no commands, no devices.
#include "kz_common.h"
#include "kz_factory.h"
#include "kz_root.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {
std::string g_root;
}

const std::string &fuzzRoot()
{
    if (g_root.empty()) {
        char tmpl[] = "/tmp/kz_factory_fuzz.XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        g_root = tmpl;
        atexit([] { std::filesystem::remove_all(g_root); });
        mkdir((g_root + "/mnt").c_str(), 0755);
        mkdir((g_root + "/mnt/sd").c_str(), 0755);
    }
    return g_root;
}

extern "C" {
const char *kz_root(void) { return fuzzRoot().c_str(); }
void AddAppLog(int, const char *fmt, ...)
{
    char line[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
}
int kz_run_command(const char *) { return 0; }
int kz_dev_open(const char *, int, ...) { return -1; }
int kz_dev_ioctl(int, unsigned long, void *) { return -1; }
int kz_net_hwaddr(const char *, unsigned char *) { return -2; }
uint64_t kz_clock_ms(void) { return 0; }
void kz_clock_sleep_us(uint64_t) {}
uint64_t GetClockTime(void) { return 0; }
const char *OtvGetDashcamVer(void) { return "KZ580_DC_V1.0.0"; }
uint64_t MVF_GetSDTotalSize(void) { return UINT64_MAX; }
}
