// The few platform functions the server uses, for the fuzz build (which
// links nothing of the g++ tree). The root is a scratch folder of its own
// (in memory where the host has /dev/shm), removed at exit.
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "kz_root.h"

namespace {
int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

struct ScratchRoot {
    char dir[64];
    ScratchRoot()
    {
        snprintf(dir, sizeof(dir), "%s/kzfuzz-XXXXXX", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        if (mkdtemp(dir) == nullptr)
            abort();
    }
    ~ScratchRoot() { nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS); }
};

ScratchRoot &scratch()
{
    static ScratchRoot r;
    return r;
}
} // namespace

extern "C" {
const char *kz_root(void) { return scratch().dir; }
void kz_root_reload(void) {}
int64_t kz_clock_wall_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}
uint64_t kz_clock_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}
int64_t kz_clock_wall_s(void) { return kz_clock_wall_us() / 1000000; }
void kz_clock_sleep_us(uint64_t us) { usleep((useconds_t)us); }
uint64_t kz_clock_real_ns(uint64_t platform_us) { return platform_us * 1000; }
int kz_tcp_port(int port) { return port; }
}
