// Packets of the SDIO simulator (see sdio_wire.h).
#include "sdio_wire.h"

#include "kz_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

namespace kz_sdio_wire {

std::string socket_path()
{
    std::string p = kz::path("/.host/sdio.sock");
    struct sockaddr_un a;
    // The test is >= because the path also needs its terminating NUL inside sun_path.
    if (p.size() >= sizeof a.sun_path) {
        fprintf(stderr, "sdio: the socket path %s is %zu bytes, more than a socket address holds (%zu): "
                        "use a shorter root\n",
                p.c_str(), p.size(), sizeof a.sun_path - 1);
        return "";
    }
    return p;
}

int send_packet(int fd, uint8_t type, uint8_t flags, const void *data, size_t n)
{
    // The vector starts zeroed, so head bytes 2 and 3 go out as 0.
    std::vector<uint8_t> pkt(kHead + n);
    pkt[0] = type;
    pkt[1] = flags;
    if (n)
        memcpy(pkt.data() + kHead, data, n);
    for (;;) {
        ssize_t r = send(fd, pkt.data(), pkt.size(), MSG_NOSIGNAL);
        // A sequenced-packet socket keeps message boundaries, so a short count is an error and
        // never a remainder to send.
        if (r == ssize_t(pkt.size()))
            return 0;
        if (r < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

int send_block(int fd, uint8_t more, uint8_t last, uint8_t flags, const void *data, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // Strictly greater: 130000 bytes go as 60000 and 60000 under `more`, then 10000 under `last`;
    // exactly 60000, or none, is a single `last` packet.
    while (n > kPiece) {
        if (send_packet(fd, more, flags, p, kPiece) != 0)
            return -1;
        p += kPiece;
        n -= kPiece;
    }
    return send_packet(fd, last, flags, p, n);
}

} // namespace kz_sdio_wire
