// The platform clock for the fuzz target, which links no platform library.
#include <stdint.h>
#include <time.h>

extern "C" uint64_t kz_clock_us(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}
