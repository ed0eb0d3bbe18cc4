// Listening sockets and a stoppable server thread shared by both links.
#pragma once

#include <stddef.h>

#include <atomic>
#include <functional>
#include <thread>

namespace kznt {

class Server {
public:
    // Listens on 127.0.0.1 at the host port of device port `port` and runs
    // `serve` for each accepted client, one at a time. false on failure.
    bool start(int port, std::function<void(int fd)> serve);
    void stop();
    bool running() const { return thread_.joinable(); }
    bool stopping() const { return stop_.load(); }
    // Waits until fd is readable (events POLLIN) or writable (POLLOUT):
    // 1 ready, 0 the time ran out, -1 the server stops or the socket failed.
    int wait(int fd, short events, int timeoutMs) const;
    // Reads / writes exactly n bytes; a pause of more than idleMs (-1: none)
    // or the stop ends it with false.
    bool readAll(int fd, void *buf, size_t n, int idleMs) const;
    bool writeAll(int fd, const void *buf, size_t n, int idleMs) const;

private:
    void loop();
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::function<void(int)> serve_;
    std::thread thread_;
};

} // namespace kznt
