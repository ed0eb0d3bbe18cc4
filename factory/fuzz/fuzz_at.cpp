// The AT task's line assembly and command handler fed byte chunks: each
// chunk is one length byte and that many bytes (a length of 0 stands for a
// poll time-out). The port is a pipe, drained after every chunk; the record
// file lives under the scratch root; commands are answered 0, never run.
#include "kz_factory_md.h"
#include "md_internal.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

void drain()
{
    char buf[4096];
    while (read(g_pipe[0], buf, sizeof buf) > 0) {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_pipe[0] < 0) {
        if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return 0;
        kzfactory::atSetPort(g_pipe[1]);
    }
    kzfactory::atTimeout();
    size_t i = 0;
    while (i < size) {
        size_t n = data[i++];
        if (n == 0) {
            kzfactory::atTimeout();
            continue;
        }
        if (n > OTV_AT_READ_SIZE - 1)
            n = OTV_AT_READ_SIZE - 1;
        if (n > size - i)
            n = size - i;
        // A read buffer of its own, as the poll loop's.
        char buf[OTV_AT_READ_SIZE];
        memcpy(buf, data + i, n);
        kzfactory::atInput(buf, n);
        i += n;
        if (kzfactory::atStoredLength() > OTV_AT_LINE_STORE)
            __builtin_trap();
        drain();
    }
    return 0;
}
