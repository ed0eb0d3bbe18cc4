// kz_link_peer: binds the recorder's module link in the recorder's place and
// plays the modules the on-screen interface ("md_ui") talks to.
//
//   kz_link_peer --record FILE [--script FILE] [--fifo PATH] [--ready FILE]
//
// Every message received is appended to the record as one JSON line
// {"t":ms,"src":..,"des":..,"id":..,"ack":..,"len":..,"payload":..}
// ("payload" only when bytes came). Messages for "md_config" get the
// configuration module's answers from the peer's settings table (101 -> 102,
// 107 -> 108, 103 stores, 105 answers 105); messages for "md_filectrl" get
// the file-control module's answers from the card under the root (53 to 57
// -> 50, a page of the category's files; 58 deletes and answers 59 with the
// count); a message with an acknowledgement id is answered with that id from
// its destination. "md_wifictrl" switches the access point: 30 is answered
// with 32 (on) and 31 with 33 (off), unless the script silences it.
//
// Script lines (and FIFO lines, which act at once; each FIFO line acted on
// prints "fifo line done" on the standard output):
//   config NAME=VALUE          a setting of the table (text value)
//   answer ID REPLY [PAYLOAD]  a message ID to anyone is answered with REPLY
//   noack                      acknowledgement ids are not answered
//   wifi silent|answer         "md_wifictrl" leaves 30 and 31 unanswered, or answers them
//   send MS SRC ID [PAYLOAD]   sends ID from SRC to "md_ui" MS ms after start
//   sendlen MS SRC ID LEN      the same, the number LEN in the length, no payload
//   sendhex MS SRC ID HEX      the same with the bytes written in hexadecimal
// In a payload "\n" stands for a line feed. Runs until SIGINT or SIGTERM.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kz_common.h"
#include "kz_peer_filectrl.h"
#include "kz_peer_mdconfig.h"

namespace {

std::atomic<bool> g_stop{false};
std::mutex g_mu;
FILE *g_record = nullptr;
uint64_t g_start = 0;
bool g_ack = true;
std::atomic<bool> g_wifi_answers{true};
std::map<uint32_t, std::pair<uint32_t, std::string>> g_answers;

struct Timed {
    uint64_t at;
    std::string src;
    uint32_t id;
    std::string payload;
    int len; // -1: payload
};
std::vector<Timed> g_timed;

std::string from_hex(const std::string &s)
{
    std::string o;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        o += char(strtoul(s.substr(i, 2).c_str(), nullptr, 16));
    return o;
}

std::string unescape(const std::string &s)
{
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
            o += '\n';
            ++i;
        } else {
            o += s[i];
        }
    }
    return o;
}

void send_to_ui(const std::string &src, uint32_t id, const std::string &payload, int len)
{
    if (len >= 0)
        msg_write(src.c_str(), "md_ui", id, nullptr, len);
    else
        msg_write(src.c_str(), "md_ui", id, payload.data(), int(payload.size()));
}

void apply_line(const std::string &line, bool now)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd.empty() || cmd[0] == '#')
        return;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ')
        rest.erase(0, 1);
    if (cmd == "config") {
        size_t eq = rest.rfind('=');
        if (eq != std::string::npos)
            MdConfigPeer_SetText(rest.substr(0, eq).c_str(), rest.substr(eq + 1).c_str());
    } else if (cmd == "answer") {
        std::istringstream a(rest);
        uint32_t id = 0, reply = 0;
        a >> id >> reply;
        std::string payload;
        std::getline(a, payload);
        if (!payload.empty() && payload[0] == ' ')
            payload.erase(0, 1);
        std::lock_guard<std::mutex> g(g_mu);
        g_answers[id] = {reply, unescape(payload)};
    } else if (cmd == "noack") {
        g_ack = false;
    } else if (cmd == "wifi") {
        g_wifi_answers.store(rest != "silent");
    } else if (cmd == "send" || cmd == "sendlen" || cmd == "sendhex") {
        std::istringstream a(rest);
        Timed t;
        uint64_t ms = 0;
        if (now) {
            a >> t.src >> t.id;
        } else {
            a >> ms >> t.src >> t.id;
        }
        t.len = -1;
        if (cmd == "sendlen") {
            a >> t.len;
        } else if (cmd == "sendhex") {
            std::string hex;
            a >> hex;
            t.payload = from_hex(hex);
        } else {
            std::string payload;
            std::getline(a, payload);
            if (!payload.empty() && payload[0] == ' ')
                payload.erase(0, 1);
            t.payload = unescape(payload);
        }
        if (now) {
            send_to_ui(t.src, t.id, t.payload, t.len);
        } else {
            t.at = ms;
            std::lock_guard<std::mutex> g(g_mu);
            g_timed.push_back(t);
        }
    } else {
        fprintf(stderr, "kz_link_peer: unknown line: %s\n", line.c_str());
    }
}

void record(const char *src, const char *des, uint32_t id, const void *data, int len, uint32_t ack)
{
    cJSON *o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "t", double(GetClockTime() - g_start));
    cJSON_AddStringToObject(o, "src", src ? src : "");
    cJSON_AddStringToObject(o, "des", des ? des : "");
    cJSON_AddNumberToObject(o, "id", id);
    cJSON_AddNumberToObject(o, "ack", ack);
    cJSON_AddNumberToObject(o, "len", len);
    if (data && len > 0)
        cJSON_AddStringToObject(o, "payload", std::string(static_cast<const char *>(data), size_t(len)).c_str());
    char *t = cJSON_PrintUnformatted(o);
    {
        std::lock_guard<std::mutex> g(g_mu);
        if (g_record && t) {
            fprintf(g_record, "%s\n", t);
            fflush(g_record);
        }
    }
    cJSON_free(t);
    cJSON_Delete(o);
}

int on_message(const char *src, const char *des, uint32_t id, void *data, int len, uint32_t ack)
{
    record(src, des, id, data, len, ack);
    std::string text = data && len > 0 ? std::string(static_cast<const char *>(data), size_t(len)) : "";
    if (des && strcmp(des, "md_config") == 0) {
        if (id == 101 || id == 107) {
            char *reply = MdConfigPeer_Answer(text.c_str());
            if (reply)
                msg_write("md_config", src, id + 1, reply, int(strlen(reply)));
            free(reply);
        } else if (id == 103) {
            cJSON *o = cJSON_Parse(text.c_str());
            const cJSON *n = cJSON_GetObjectItemCaseSensitive(o, "name");
            const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, "parameter");
            if (cJSON_IsString(n) && cJSON_IsString(v))
                MdConfigPeer_SetText(n->valuestring, v->valuestring);
            cJSON_Delete(o);
        } else if (id == 105) {
            msg_write("md_config", src, 105, nullptr, 0);
        }
    }
    if (des && strcmp(des, "md_wifictrl") == 0 && (id == 30 || id == 31) && g_wifi_answers.load())
        msg_write("md_wifictrl", src, id == 30 ? 32 : 33, nullptr, 0);
    if (des && strcmp(des, "md_filectrl") == 0) {
        if (id >= 53 && id <= 57) {
            char *reply = FileCtrlPeer_List(id, text.c_str());
            if (reply)
                msg_write("md_filectrl", src, 50, reply, int(strlen(reply)));
            free(reply);
        } else if (id == 58) {
            int32_t n = FileCtrlPeer_Delete(text.c_str());
            msg_write("md_filectrl", src, 59, &n, int(sizeof n));
        }
    }
    std::pair<uint32_t, std::string> ans;
    bool has = false;
    {
        std::lock_guard<std::mutex> g(g_mu);
        auto it = g_answers.find(id);
        if (it != g_answers.end()) {
            ans = it->second;
            has = true;
        }
    }
    if (has)
        msg_write(des, src, ans.first, ans.second.empty() ? nullptr : ans.second.data(), int(ans.second.size()));
    if (g_ack && ack != MSG_ACK_NONE && des && strcmp(des, "md_all") != 0)
        msg_write(des, src, ack, nullptr, 0);
    return 0;
}

void on_signal(int) { g_stop.store(true); }

} // namespace

int main(int argc, char **argv)
{
    std::string record_path, script, fifo, ready;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--record")
            record_path = argv[i + 1];
        else if (a == "--script")
            script = argv[i + 1];
        else if (a == "--fifo")
            fifo = argv[i + 1];
        else if (a == "--ready")
            ready = argv[i + 1];
    }
    if (record_path.empty()) {
        fprintf(stderr, "usage: kz_link_peer --record FILE [--script FILE] [--fifo PATH] [--ready FILE]\n");
        return 2;
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGPIPE, SIG_IGN);
    g_record = fopen(record_path.c_str(), "ae");
    if (!g_record) {
        perror("kz_link_peer: record");
        return 1;
    }
    if (!script.empty()) {
        std::ifstream in(script);
        std::string line;
        while (std::getline(in, line))
            apply_line(line, false);
    }
    g_start = GetClockTime();
    if (msg_init_server("ipc:///tmp/pair1.ipc", on_message) < 0 || msg_run() < 0) {
        fprintf(stderr, "kz_link_peer: cannot bind the link\n");
        return 1;
    }
    int fd = -1;
    if (!fifo.empty()) {
        mkfifo(fifo.c_str(), 0600);
        fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    if (!ready.empty()) {
        FILE *r = fopen(ready.c_str(), "we");
        if (r)
            fclose(r);
    }
    std::string pending;
    while (!g_stop.load()) {
        std::vector<Timed> due;
        {
            std::lock_guard<std::mutex> g(g_mu);
            uint64_t now = GetClockTime() - g_start;
            for (auto it = g_timed.begin(); it != g_timed.end();) {
                if (it->at <= now) {
                    due.push_back(*it);
                    it = g_timed.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto &t : due)
            send_to_ui(t.src, t.id, t.payload, t.len);
        if (fd >= 0) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[4096];
                ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0)
                    pending.append(buf, size_t(n));
                size_t nl;
                while ((nl = pending.find('\n')) != std::string::npos) {
                    apply_line(pending.substr(0, nl), true);
                    pending.erase(0, nl + 1);
                    // the one who wrote the line can wait for this
                    printf("fifo line done\n");
                    fflush(stdout);
                }
            }
        } else {
            usleep(10000);
        }
    }
    msg_uninit();
    if (fd >= 0)
        close(fd);
    fclose(g_record);
    return 0;
}
