// The other end of the IPC tests, in a process of its own: connects as the
// client, says hello with a length-only frame, echoes every message back with
// id + 1000 and exits on message 999.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "kz_common.h"

static std::atomic<bool> g_done{false};

static int on_msg(const char *src, const char *des, uint32_t id, void *data, int len)
{
    if (id == 999) {
        g_done = true;
        return 0;
    }
    msg_write(des, src, id + 1000, data, len);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: kz_msg_peer <url>\n");
        return 2;
    }
    if (msg_init_client(argv[1], on_msg) < 0 || msg_run() < 0)
        return 1;
    // nanomsg connects in the background: say hello until it gets through.
    while (msg_write("md_ui", "md_media", 100, nullptr, 3) < 0)
        msSleep(10);
    uint64_t end = GetClockTime() + 10000;
    while (!g_done && GetClockTime() < end)
        msSleep(5);
    msg_uninit();
    return g_done ? 0 : 3;
}
