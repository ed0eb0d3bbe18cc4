// The script FIFO of a peer module: each line written to the FIFO under the
// root is handed to the peer, until it is asked to stop; and the one form of
// a message line, "ID [DEST [PAYLOAD]]".
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kz_common.h"

namespace kzpeer {

// Reads lines from `fifo` (a device path, put under the root) and calls
// `onLine` for each, polling `stop` every 50 ms; `tag` names the log lines.
template <typename OnLine>
void readFifoLines(const char *fifo, const char *tag, const std::atomic<bool> &stop, OnLine onLine)
{
    std::string path = kz::path(fifo);
    mkfifo(path.c_str(), 0600);
    // read and write, so the FIFO stays open between writers
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        KZ_LOGE(tag, "cannot open %s", path.c_str());
        return;
    }
    std::string pending;
    while (!stop.load()) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            continue;
        pending.append(buf, size_t(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            onLine(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
        if (pending.size() > 4096)
            pending.clear();
    }
    close(fd);
}

// One message to send, as written on a line of a peer's FIFO.
struct SendLine {
    uint32_t id = 0;
    std::string dest;
    std::string payload; // empty: no payload
};

// Parses "ID [DEST [PAYLOAD]]": ID in decimal digits (at most a 32-bit
// value), DEST a module name (`defDest` when the line has none), PAYLOAD the
// rest of the line after one space, taken as it is. Words are separated by
// spaces or tabs. False for a line whose first word is not such a number, or
// whose DEST is longer than `destMax` characters (a cut name could reach
// another module).
inline bool parseSendLine(const std::string &line, const char *defDest, SendLine *out, size_t destMax = 63)
{
    size_t i = 0, n = line.size();
    auto blank = [&](size_t k) { return k < n && (line[k] == ' ' || line[k] == '\t' || line[k] == '\r'); };
    while (blank(i))
        ++i;
    size_t idStart = i;
    uint64_t id = 0;
    while (i < n && line[i] >= '0' && line[i] <= '9') {
        id = id * 10 + uint64_t(line[i] - '0');
        if (id > 0xFFFFFFFFull)
            return false;
        ++i;
    }
    if (i == idStart || (i < n && !blank(i)))
        return false;
    while (blank(i))
        ++i;
    size_t destStart = i;
    while (i < n && !blank(i))
        ++i;
    std::string dest = line.substr(destStart, i - destStart);
    if (dest.size() > destMax)
        return false;
    std::string payload;
    if (i < n) {
        payload = line.substr(i + 1);
        while (!payload.empty() && payload.back() == '\r')
            payload.pop_back();
    }
    out->id = uint32_t(id);
    out->dest = dest.empty() ? std::string(defDest ? defDest : "") : dest;
    out->payload = payload;
    return true;
}

// A payload as one log line: at most `max` bytes of it, line ends, zeros and
// other control bytes shown as '.'.
inline std::string printablePayload(const void *data, int len, size_t max = 1024)
{
    std::string s;
    if (!data || len <= 0)
        return s;
    size_t n = size_t(len) < max ? size_t(len) : max;
    s.assign(static_cast<const char *>(data), n);
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '.';
    return s;
}

} // namespace kzpeer
