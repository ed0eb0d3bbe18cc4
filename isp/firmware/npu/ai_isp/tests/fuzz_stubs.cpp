// The platform clock and root prefix for the fuzz targets, which link no
// platform library.
#include <stdint.h>
#include <time.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" uint64_t kz_clock_us(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The root prefix for the fuzz targets: KZ_ROOT in front of an absolute path.
extern "C" char *kz_path(const char *abs, char *buf, size_t size)
{
    const char *root = getenv("KZ_ROOT");
    int n = abs[0] == '/' && root ? snprintf(buf, size, "%s%s", root, abs) : snprintf(buf, size, "%s", abs);
    return n >= 0 && static_cast<size_t>(n) < size ? buf : nullptr;
}
