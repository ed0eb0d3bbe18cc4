// The few platform functions the server uses, for the fuzz build (which
// links nothing of the g++ tree). The root points nowhere, so no file is found.
#include <stdint.h>
#include <time.h>
#include <unistd.h>

#include "kz_root.h"

extern "C" {
const char *kz_root(void) { return "/nonexistent-kzfuzz-root"; }
void kz_root_reload(void) {}
int64_t kz_clock_wall_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}
int64_t kz_clock_wall_s(void) { return kz_clock_wall_us() / 1000000; }
void kz_clock_sleep_us(uint64_t us) { usleep((useconds_t)us); }
uint64_t kz_clock_real_ns(uint64_t platform_us) { return platform_us * 1000; }
}
