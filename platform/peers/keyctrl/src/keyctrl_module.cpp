// "md_keyctrl", the key module as a recording peer module of the recorder:
// it logs every message it receives (source, id, payload) and sends the
// messages written to its FIFO "/tmp/md_keyctrl.fifo" (under the root), one
// per line: "ID" (to "md_ui", no payload) or "ID DEST [PAYLOAD]".
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "kz_common.h"
#include "kz_module.h"
#include "kz_peer_fifo.h"

namespace {

constexpr const char *kName = "md_keyctrl";
constexpr const char *kFifo = "/tmp/md_keyctrl.fifo";

std::atomic<ModuleSendFn> g_send{nullptr};
std::atomic<bool> g_stop{false};
std::thread g_reader;

void send_line(const std::string &line)
{
    std::istringstream in(line);
    long id = -1;
    std::string des = "md_ui", payload;
    if (!(in >> id) || id < 0)
        return;
    std::string d;
    if (in >> d)
        des = d;
    std::getline(in, payload);
    if (!payload.empty() && payload[0] == ' ')
        payload.erase(0, 1);
    ModuleSendFn send = g_send.load();
    if (!send)
        return;
    KZ_LOGI(kName, "send %ld to %s", id, des.c_str());
    send(kName, des.c_str(), uint32_t(id), payload.empty() ? nullptr : payload.data(), int(payload.size()));
}

void reader()
{
    kzpeer::readFifoLines(kFifo, kName, g_stop, [](const std::string &l) { send_line(l); });
}

int init(ModuleSendFn send)
{
    g_send.store(send);
    g_stop.store(false);
    g_reader = std::thread(reader);
    KZ_LOGI(kName, "key module ready, FIFO %s", kFifo);
    return 0;
}

int on_msg(const char *src, uint32_t id, void *data, int len, uint32_t ack)
{
    std::string payload = data && len > 0 ? std::string(static_cast<const char *>(data), size_t(len)) : "";
    KZ_LOGI(kName, "receive message: %u from: %s, len: %d, ack: %d, payload: %s", id, src ? src : "", len, int(ack),
            payload.c_str());
    return 0;
}

int uninit(void)
{
    g_stop.store(true);
    if (g_reader.joinable())
        g_reader.join();
    g_send.store(nullptr);
    return 0;
}

ModuleInterface g_module = {init, on_msg, uninit};

} // namespace

extern "C" KZ_API ModuleInterface *get_module(void) { return &g_module; }
