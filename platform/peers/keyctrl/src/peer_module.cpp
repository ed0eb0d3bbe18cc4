// A recording peer module of the recorder, named after its own file:
// "libkz_peer_<x>.so" is the module "md_<x>" (the loader opens modules by
// path, so each copy under another file name is a module of its own: the
// key, G-sensor, Wi-Fi, e-dog, monitoring, screen-off and factory modules).
// It records every message it receives (source, id, payload) in the
// recorder's log and in "/tmp/<name>.log", one line each:
//   recv <src> id <id> len <len> ack <ack>[ <payload>]
// and sends the messages written to its FIFO "/tmp/<name>.fifo" (under the
// root), one per line: "ID" (to "md_ui", no payload, as the key module
// presses the interface's keys) or "ID DEST [PAYLOAD]".
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "kz_common.h"
#include "kz_module.h"
#include "kz_peer_fifo.h"

namespace {

constexpr const char *kPrefix = "libkz_peer_";
constexpr size_t kNameMax = 63;

std::string g_name = "md_peer";
std::string g_fifo, g_log;
std::atomic<ModuleSendFn> g_send{nullptr};
std::atomic<bool> g_stop{false};
std::thread g_reader;
std::mutex g_logMu;

void anchor() {}

// The module's name from the file it was loaded from.
std::string nameFromFile()
{
    Dl_info info;
    memset(&info, 0, sizeof info);
    if (!dladdr(reinterpret_cast<void *>(&anchor), &info) || !info.dli_fname)
        return "md_peer";
    std::string base = info.dli_fname;
    size_t slash = base.rfind('/');
    if (slash != std::string::npos)
        base.erase(0, slash + 1);
    std::string x;
    if (base.compare(0, strlen(kPrefix), kPrefix) == 0 && base.size() > strlen(kPrefix) + 3 &&
        base.compare(base.size() - 3, 3, ".so") == 0) {
        x = "md_" + base.substr(strlen(kPrefix), base.size() - strlen(kPrefix) - 3);
    } else {
        x = base.substr(0, base.find('.'));
    }
    if (x.empty() || x.size() > kNameMax || x.find_first_of(" \t\n/") != std::string::npos)
        return "md_peer";
    return x;
}

void logLine(const std::string &line)
{
    std::lock_guard<std::mutex> g(g_logMu);
    if (FILE *fp = fopen(g_log.c_str(), "ae")) {
        fprintf(fp, "%s\n", line.c_str());
        fclose(fp);
    }
}

void sendLine(const std::string &line)
{
    kzpeer::SendLine m;
    if (!kzpeer::parseSendLine(line, "md_ui", &m)) {
        KZ_LOGW(g_name.c_str(), "not a message line: %s", kzpeer::printablePayload(line.data(), int(line.size())).c_str());
        return;
    }
    ModuleSendFn send = g_send.load();
    if (!send)
        return;
    KZ_LOGI(g_name.c_str(), "send %u to %s", m.id, m.dest.c_str());
    logLine("send " + std::to_string(m.id) + " to " + m.dest);
    send(g_name.c_str(), m.dest.c_str(), m.id, m.payload.empty() ? nullptr : m.payload.data(), int(m.payload.size()));
}

int init(ModuleSendFn send)
{
    g_name = nameFromFile();
    g_fifo = "/tmp/" + g_name + ".fifo";
    g_log = kz::path("/tmp/" + g_name + ".log");
    g_send.store(send);
    g_stop.store(false);
    g_reader = std::thread([] {
        kzpeer::readFifoLines(g_fifo.c_str(), g_name.c_str(), g_stop, [](const std::string &l) { sendLine(l); });
    });
    KZ_LOGI(g_name.c_str(), "peer module ready, FIFO %s", g_fifo.c_str());
    return 0;
}

int onMsg(const char *src, uint32_t id, void *data, int len, uint32_t ack)
{
    std::string payload = kzpeer::printablePayload(data, len);
    KZ_LOGI(g_name.c_str(), "receive message: %u from: %s, len: %d, ack: %d, payload: %s", id, src ? src : "", len,
            int(ack), payload.c_str());
    logLine("recv " + std::string(src ? src : "") + " id " + std::to_string(id) + " len " + std::to_string(len) +
            " ack " + std::to_string(int(ack)) + (payload.empty() ? "" : " " + payload));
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

ModuleInterface g_module = {init, onMsg, uninit};

} // namespace

extern "C" KZ_API ModuleInterface *get_module(void) { return &g_module; }
