// Listening sockets and the one-client-at-a-time server thread.
#include "nt_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "kz_root.h"

namespace kznt {

// Runs one background thread that accepts loopback clients and hands each to the given callback,
// one at a time. The socket, the wake pipe and the callback are set before the thread starts,
// because the loop uses them at once. The I/O helpers wait through one poll on both the socket and
// the pipe, so a single byte from stop() ends whichever wait is pending. A stopped server can be
// started again.
bool Server::start(int port, std::function<void(int fd)> serve)
{
    if (running() || port <= 0 || port > 65535)
        return false;
    const int hostPort = kz_tcp_port(port);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(hostPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    listen_ = fd;
    stop_ = false;
    serve_ = std::move(serve);
    thread_ = std::thread(&Server::loop, this);
    return true;
}

void Server::stop()
{
    if (!running())
        return;
    stop_ = true;
    char c = 1;
    ssize_t w = ::write(wake_[1], &c, 1);
    (void)w;
    // Joining comes before the closes, since the thread still polls these descriptors. It also
    // means stop() must not be called from inside the serve callback.
    thread_.join();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    listen_ = wake_[0] = wake_[1] = -1;
}

int Server::wait(int fd, short events, int timeoutMs) const
{
    // The wake byte is never read out, so after stop() each later wait fails at once too.
    pollfd p[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        if (stop_)
            return -1;
        int r = poll(p, 2, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || p[1].revents || stop_)
            return -1;
        if (r == 0)
            return 0;
        if (p[0].revents & (POLLERR | POLLNVAL))
            return -1;
        return 1; // readable, writable or hung up: the call tells which
    }
}

bool Server::readAll(int fd, void *buf, size_t n, int idleMs) const
{
    char *b = static_cast<char *>(buf);
    while (n) {
        // The limit applies to each pause, not to the whole transfer: with idleMs 2000, a peer
        // sending one byte a second is never cut off.
        if (wait(fd, POLLIN, idleMs) != 1)
            return false;
        ssize_t r = recv(fd, b, n, 0);
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (r <= 0)
            return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool Server::writeAll(int fd, const void *buf, size_t n, int idleMs) const
{
    const char *b = static_cast<const char *>(buf);
    while (n) {
        if (wait(fd, POLLOUT, idleMs) != 1)
            return false;
        // MSG_DONTWAIT sends only what fits now; a blocking send could sit in the kernel where the
        // wake pipe cannot reach it. MSG_NOSIGNAL turns a vanished peer into an error instead of
        // SIGPIPE.
        ssize_t r = send(fd, b, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (r <= 0)
            return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void Server::loop()
{
    while (!stop_) {
        // No time limit is needed here, as stop() ends the wait through the pipe.
        if (wait(listen_, POLLIN, -1) != 1)
            break;
        int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        // Answers are small lines followed by records: no waiting for more.
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        serve_(c);
        // The answer goes out before the link closes: what the client sent
        // beyond it is read away, so the close does not reset the link.
        shutdown(c, SHUT_WR);
        char sink[4096];
        while (recv(c, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        ::close(c);
    }
}

} // namespace kznt
