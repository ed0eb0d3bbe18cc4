// The platform calls of the 3A sources in a fuzz target, which links no
// platform library: paths stay as given and waits return at once.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kz_root.h"

extern "C" char *kz_path(const char *abs, char *buf, size_t size)
{
    int n = snprintf(buf, size, "%s", abs);
    return n >= 0 && static_cast<size_t>(n) < size ? buf : nullptr;
}

extern "C" void kz_clock_sleep_us(uint64_t) {}
