// Arbitrary bytes as a line of the AF debug channel: the handler may only
// print its outcome; a command works on one of the eight pipes.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kzaf_internal.h"

extern "C" int32_t __kzsyslog_chk(int32_t, const char *, int32_t, int32_t, const char *, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    char line[256];
    size_t n = size < 255 ? size : 255;
    memcpy(line, data, n);
    line[n] = '\0';
    kzaf::handleLine(line);
    return 0;
}
