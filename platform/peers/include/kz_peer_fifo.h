// The script FIFO of a peer module: each line written to the FIFO under the
// root is handed to the peer, until it is asked to stop.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

} // namespace kzpeer
