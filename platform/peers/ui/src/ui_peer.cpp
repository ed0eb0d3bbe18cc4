// kz_ui_peer: the on-screen interface as a peer program. It connects to the
// recorder's module link as "md_ui", reports itself ready (303 to
// md_media), asks the storage module for the card's state (78 to
// md_storage, which answers with it), starts filming (210 to md_media)
// whenever the card is reported ready (70 or 73), as the interface does, and
// prints every message it receives, one line each:
//   recv <src> -> <des> id <id> len <len> [payload]
// It also sends the messages written to its command FIFO "/tmp/md_ui.fifo"
// (under the root), one per line: "ID" (to md_media, no payload) or
// "ID DEST [PAYLOAD]", and prints "sent <id> to <dest>" for each.
// It runs until SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "kz_msg.h"
#include "kz_peer_fifo.h"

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

// The command FIFO's lines, sent as they come.
void sendLine(const std::string &line)
{
    kzpeer::SendLine m;
    if (!kzpeer::parseSendLine(line, "md_media", &m)) {
        printf("not a message line: %s\n", kzpeer::printablePayload(line.data(), int(line.size())).c_str());
        fflush(stdout);
        return;
    }
    int rc = msg_write(kName, m.dest.c_str(), m.id, m.payload.empty() ? nullptr : m.payload.data(),
                       int(m.payload.size()));
    printf("%s %u to %s\n", rc >= 0 ? "sent" : "not sent", m.id, m.dest.c_str());
    fflush(stdout);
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
    std::thread commands([] { kzpeer::readFifoLines("/tmp/md_ui.fifo", kName, g_stop, sendLine); });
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
    commands.join();
    msg_uninit();
    return 0;
}
