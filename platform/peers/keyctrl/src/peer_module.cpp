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
//
// An answer table "/tmp/<name>.answers" (under the root), read at init and
// again whenever it changes, answers the sender of every message <id> it
// lists, one line each: "<id> <reply id> [<payload>]" (a payload "hex:..."
// is given as hex digits, for binary records); so a test chooses what the
// G-sensor, key, screen-off or e-dog module answers the factory module.
//
// Two of the modules also do what the device's module does:
// - md_keyctrl has the photo key: the FIFO line "photo [KIND]" sends 301
//   with KIND (1 front, 2 rear, 3 both; 1 when left out) to "md_media",
//   which takes the photo, and 301 to "md_ui", which plays the shutter sound.
// - md_wifictrl switches the Wi-Fi access point: 30 (on) and 31 (off) from
//   the interface's Wi-Fi page, or the FIFO lines "on" and "off", are
//   answered with the state, 32 (on) or 33 (off), to "md_media" (which starts
//   or stops the RTSP server and its streams) and to "md_ui" (its Wi-Fi
//   icon and page). The parking's 30 and 31 from "md_media" are only logged.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// The answer table and the file state it was read at.
struct Answer {
    uint32_t id, reply;
    std::string payload;
};
std::mutex g_answerMu;
std::vector<Answer> g_answers;
std::string g_answerFile;
struct timespec g_answerTime = {0, 0};
off_t g_answerSize = -1;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A decimal number of at most 32 bits at `i` (moved past it).
bool number(const std::string &line, size_t *i, uint32_t *out)
{
    uint64_t v = 0;
    size_t start = *i;
    while (*i < line.size() && line[*i] >= '0' && line[*i] <= '9') {
        v = v * 10 + uint64_t(line[*i] - '0');
        if (v > 0xFFFFFFFFull)
            return false;
        ++*i;
    }
    *out = uint32_t(v);
    return *i > start;
}

// "<id> <reply id> [payload]" (the payload the rest of the line after one
// blank; "hex:" and hex digits for bytes); false for any other line.
bool parseAnswer(const std::string &line, Answer *out)
{
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || !number(line, &i, &out->id) || i >= line.size() ||
        (line[i] != ' ' && line[i] != '\t'))
        return false;
    i = line.find_first_not_of(" \t", i);
    if (i == std::string::npos || !number(line, &i, &out->reply))
        return false;
    if (i < line.size() && line[i] != ' ' && line[i] != '\t')
        return false;
    std::string payload = i < line.size() ? line.substr(i + 1) : "";
    if (payload.compare(0, 4, "hex:") == 0) {
        if ((payload.size() - 4) % 2 != 0)
            return false;
        std::string bin;
        for (size_t k = 4; k + 1 < payload.size(); k += 2) {
            int hi = hexDigit(payload[k]), lo = hexDigit(payload[k + 1]);
            if (hi < 0 || lo < 0)
                return false;
            bin.push_back(char(hi << 4 | lo));
        }
        payload = bin;
    }
    out->payload = payload;
    return true;
}

// Reads the table again when its file changed (or is gone).
void refreshAnswers()
{
    struct stat st;
    std::lock_guard<std::mutex> g(g_answerMu);
    if (stat(g_answerFile.c_str(), &st) != 0) {
        g_answers.clear();
        g_answerSize = -1;
        return;
    }
    if (st.st_size == g_answerSize && st.st_mtim.tv_sec == g_answerTime.tv_sec &&
        st.st_mtim.tv_nsec == g_answerTime.tv_nsec)
        return;
    g_answerSize = st.st_size;
    g_answerTime = st.st_mtim;
    g_answers.clear();
    FILE *fp = fopen(g_answerFile.c_str(), "re");
    if (!fp)
        return;
    char buf[4096];
    while (fgets(buf, sizeof buf, fp)) {
        std::string line = buf;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        Answer a;
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        if (parseAnswer(line, &a))
            g_answers.push_back(a);
        else
            KZ_LOGW(g_name.c_str(), "not an answer line: %s", kzpeer::printablePayload(line.data(), int(line.size())).c_str());
    }
    fclose(fp);
}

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

void sendMsg(const std::string &dest, uint32_t id, const std::string &payload)
{
    ModuleSendFn send = g_send.load();
    if (!send)
        return;
    KZ_LOGI(g_name.c_str(), "send %u to %s", id, dest.c_str());
    logLine("send " + std::to_string(id) + " to " + dest);
    send(g_name.c_str(), dest.c_str(), id, payload.empty() ? nullptr : payload.data(), int(payload.size()));
}

constexpr uint32_t kMsgWifiOnReq = 30, kMsgWifiOffReq = 31, kMsgWifiOn = 32, kMsgWifiOff = 33, kMsgPhoto = 301;

// The access point's state, reported to the media module and the interface.
void reportWifi(bool on)
{
    for (const char *dest : {"md_media", "md_ui"})
        sendMsg(dest, on ? kMsgWifiOn : kMsgWifiOff, "");
}

// The FIFO's words of the module's own keys and switches; false for a line
// that is none of them.
bool ownLine(const std::string &line)
{
    std::string w = line;
    while (!w.empty() && (w.back() == '\r' || w.back() == ' ' || w.back() == '\t'))
        w.pop_back();
    size_t lead = w.find_first_not_of(" \t");
    w.erase(0, lead == std::string::npos ? w.size() : lead);
    if (g_name == "md_keyctrl" && w.compare(0, 5, "photo") == 0 && (w.size() == 5 || w[5] == ' ' || w[5] == '\t')) {
        std::string kind = w.size() > 5 ? w.substr(w.find_first_not_of(" \t", 5)) : "1";
        if (kind != "1" && kind != "2" && kind != "3") {
            KZ_LOGW(g_name.c_str(), "photo kind %s is not 1, 2 or 3", kzpeer::printablePayload(kind.data(), int(kind.size())).c_str());
            return true;
        }
        sendMsg("md_media", kMsgPhoto, kind);
        sendMsg("md_ui", kMsgPhoto, "");
        return true;
    }
    if (g_name == "md_wifictrl" && (w == "on" || w == "off")) {
        reportWifi(w == "on");
        return true;
    }
    return false;
}

void sendLine(const std::string &line)
{
    if (ownLine(line))
        return;
    kzpeer::SendLine m;
    if (!kzpeer::parseSendLine(line, "md_ui", &m)) {
        KZ_LOGW(g_name.c_str(), "not a message line: %s", kzpeer::printablePayload(line.data(), int(line.size())).c_str());
        return;
    }
    sendMsg(m.dest, m.id, m.payload);
}

int init(ModuleSendFn send)
{
    g_name = nameFromFile();
    g_fifo = "/tmp/" + g_name + ".fifo";
    g_log = kz::path("/tmp/" + g_name + ".log");
    g_answerFile = kz::path("/tmp/" + g_name + ".answers");
    refreshAnswers();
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
    if (g_name == "md_wifictrl" && src && strcmp(src, "md_ui") == 0 && (id == kMsgWifiOnReq || id == kMsgWifiOffReq))
        reportWifi(id == kMsgWifiOnReq);
    refreshAnswers();
    std::vector<Answer> answers;
    {
        std::lock_guard<std::mutex> g(g_answerMu);
        for (const Answer &a : g_answers)
            if (a.id == id)
                answers.push_back(a);
    }
    if (src && *src)
        for (const Answer &a : answers)
            sendMsg(src, a.reply, a.payload);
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
