// "md_storage", the storage module as a peer module of the recorder (loaded
// by path from the module file). At init it brings the card's file index up
// as the storage module does (MVF_Init, MVF_OpenDB, MVF_Format on a card
// that holds nothing yet, MVF_Mount) and tells md_media and md_ui that the
// card is ready (70); at uninit it takes the index down again. It answers
// the card check (78) with the card's state (to md_ui as well when md_media
// asks) and logs every message.
//
// Script: lines written to the FIFO "/tmp/md_storage.fifo" (under the root)
// change the card's state and announce it to md_media and md_ui:
//   out         the card was pulled (74)
//   notready N  the card is not usable, with the id N (71, 72, 76 to 85)
//   ready       the card is back and ready (70)
#include <dirent.h>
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
#include "kz_videomgr.h"

namespace {

constexpr const char *kName = "md_storage";
constexpr const char *kFifo = "/tmp/md_storage.fifo";
constexpr const char *kCard = "/mnt/sd";

std::atomic<ModuleSendFn> g_send{nullptr};
std::atomic<bool> g_stop{false};
// The id that describes the card now: 70 ready, else the last not-ready id.
std::atomic<uint32_t> g_cardState{74};
std::atomic<bool> g_mounted{false};
std::thread g_reader;

void send(const char *des, uint32_t id)
{
    ModuleSendFn fn = g_send.load();
    if (!fn)
        return;
    KZ_LOGI(kName, "send %u to %s", id, des);
    fn(kName, des, id, nullptr, 0);
}

void announce(uint32_t id)
{
    g_cardState.store(id);
    send("md_media", id);
    send("md_ui", id);
}

// A card that holds nothing but hidden entries (no folders, no database)
// is fresh and is formatted before it is mounted.
bool cardIsEmpty()
{
    DIR *d = opendir(kz::path(kCard).c_str());
    if (!d)
        return true;
    bool empty = true;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] != '.') {
            empty = false;
            break;
        }
    }
    closedir(d);
    return empty;
}

bool bringUp()
{
    mkdir(kz::path(kCard).c_str(), 0755);
    // looked at before the database is opened (which creates it)
    bool fresh = cardIsEmpty();
    MVF_Lock();
    bool ok = MVF_Init() == 1 && MVF_OpenDB() != nullptr;
    if (ok && fresh) {
        KZ_LOGI(kName, "fresh card, format it");
        ok = MVF_Format(0) == 0;
    }
    if (ok)
        ok = MVF_Mount() == 0;
    MVF_UnLock();
    g_mounted.store(ok);
    KZ_LOGI(kName, "card index %s", ok ? "mounted" : "failed");
    return ok;
}

void bringDown()
{
    MVF_Lock();
    if (g_mounted.exchange(false))
        MVF_UnMount();
    MVF_CloseDB();
    MVF_UnInit();
    MVF_UnLock();
    KZ_LOGI(kName, "card index down");
}

void scriptLine(const std::string &line)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "out") {
        announce(74);
    } else if (cmd == "notready") {
        long id = 71;
        in >> id;
        if (id < 71 || id > 85 || id == 73 || id == 74 || id == 75 || id == 78)
            id = 71;
        announce(uint32_t(id));
    } else if (cmd == "ready") {
        announce(70);
    } else if (!cmd.empty()) {
        KZ_LOGW(kName, "unknown script line: %s", line.c_str());
    }
}

void reader()
{
    kzpeer::readFifoLines(kFifo, kName, g_stop, [](const std::string &l) { scriptLine(l); });
}

int init(ModuleSendFn fn)
{
    g_send.store(fn);
    g_stop.store(false);
    announce(bringUp() ? 70 : 71);
    g_reader = std::thread(reader);
    KZ_LOGI(kName, "storage module ready, FIFO %s", kFifo);
    return 0;
}

int on_msg(const char *src, uint32_t id, void *data, int len, uint32_t ack)
{
    std::string payload = data && len > 0 ? std::string(static_cast<const char *>(data), size_t(len)) : "";
    KZ_LOGI(kName, "receive message: %u from: %s, len: %d, ack: %d, payload: %s", id, src ? src : "", len, int(ack),
            payload.c_str());
    // The card check: the state to the asker, and to the interface too when
    // md_media asks (the interface may have linked after the first notice).
    if (id == 78 && src && *src) {
        send(src, g_cardState.load());
        if (strcmp(src, "md_ui") != 0)
            send("md_ui", g_cardState.load());
    }
    return 0;
}

int uninit(void)
{
    g_stop.store(true);
    if (g_reader.joinable())
        g_reader.join();
    g_send.store(nullptr);
    bringDown();
    return 0;
}

ModuleInterface g_module = {init, on_msg, uninit};

} // namespace

extern "C" KZ_API ModuleInterface *get_module(void) { return &g_module; }
