// kz_ui_peer: the on-screen interface as a peer program. It connects to the
// recorder's module link as "md_ui", reports itself ready (303 to
// md_media), asks the storage module for the card's state (78 to
// md_storage, which answers with it), starts filming (210 to md_media)
// whenever the card is reported ready (70 or 73), as the interface does, and
// prints every message it receives, one line each:
//   recv <src> -> <des> id <id> len <len> [payload]
// It runs until SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "kz_msg.h"

namespace {

constexpr const char *kName = "md_ui";
constexpr const char *kUrl = "ipc:///tmp/pair1.ipc";

std::atomic<bool> g_stop{false};
std::atomic<int> g_filmStarts{0};

void onSignal(int) { g_stop.store(true); }

int onMsg(const char *src, const char *des, uint32_t id, void *data, int len)
{
    std::string payload;
    if (data && len > 0)
        payload.assign(static_cast<const char *>(data), size_t(len));
    for (char &c : payload)
        if (c == '\n' || c == '\0')
            c = ' ';
    printf("recv %s -> %s id %u len %d%s%s\n", src ? src : "", des ? des : "", id, len, payload.empty() ? "" : " ",
           payload.c_str());
    fflush(stdout);
    if (id == 70 || id == 73)
        g_filmStarts.fetch_add(1);
    return 0;
}

// Sends until the link takes it (the recorder may not be listening yet).
bool sendRetry(const char *des, uint32_t id)
{
    while (!g_stop.load()) {
        if (msg_write(kName, des, id, nullptr, 0) >= 0) {
            printf("sent %u to %s\n", id, des);
            fflush(stdout);
            return true;
        }
        usleep(100 * 1000);
    }
    return false;
}

} // namespace

int main()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (msg_init_client(kUrl, onMsg) < 0) {
        fprintf(stderr, "kz_ui_peer: cannot connect to %s\n", kUrl);
        return 1;
    }
    msg_run();
    sendRetry("md_media", 303);
    // the card may have been announced before this program was linked
    sendRetry("md_storage", 78);
    while (!g_stop.load()) {
        if (g_filmStarts.load() > 0) {
            g_filmStarts.fetch_sub(1);
            sendRetry("md_media", 210);
        }
        usleep(20 * 1000);
    }
    msg_uninit();
    return 0;
}
