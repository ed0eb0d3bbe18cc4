// The chip half of the SDIO simulator (see kz_sdio_sim.h): listens on the
// socket under the root, takes the host's blocks, presents replies, raises
// the function interrupt and the notify and reset-out lines.
#include "kz_sdio_sim.h"

#include "kz_sdio_host_ioctl.h"
#include "sdio_wire.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kz_sdio_wire;

// Plays the chip's end of the bus over a local packet socket, with one background thread doing the
// receiving. The thread accepts one host at a time, joins incoming packets into blocks and records
// line and clock changes, while the exported functions read that state or send packets back. A
// read takes the oldest block, tells the host so and then waits for the host's answer before it
// returns. Blocks, counters and line state are guarded by mu, and send_mu is taken before mu.
// Closing stops the thread first and frees the object last.
struct kz_sdio_chip {
    int lfd = -1;
    int cfd = -1;
    int wake_pipe[2] = {-1, -1};
    std::string path;
    std::thread thread;
    std::mutex mu;
    // Held over a whole send, so that the packets of one reply are not mixed with another
    // thread's. A thread must not hold mu when it takes this lock.
    std::mutex send_mu;
    std::condition_variable cv;
    bool closing = false;
    int readers = 0; // threads inside kz_sdio_chip_read
    // Counts the host's answers to kTaken. A read compares it with takes to learn that its own
    // message was answered.
    uint64_t takes_seen = 0;
    uint64_t takes = 0;
    std::deque<std::vector<uint8_t>> blocks;
    // Pieces of a block whose last packet has not arrived yet.
    std::vector<uint8_t> assembling;
    int reset_level = 1;
    unsigned resets = 0; // falls of the reset line
    unsigned hosts = 0;  // host connections taken
    uint32_t clock = 0;
    unsigned wakes = 0;
    // Stays empty until a node is registered, which tells close whether there is one to
    // unregister.
    std::string slave_path;
};

namespace {

void chip_loop(kz_sdio_chip *c)
{
    std::vector<uint8_t> pkt(kPacketMax);
    for (;;) {
        int cfd;
        {
            std::lock_guard<std::mutex> g(c->mu);
            if (c->closing)
                break;
            // While this thread runs, nothing else changes cfd, so the copy stays good for the
            // whole round without holding mu during poll.
            cfd = c->cfd;
        }
        struct pollfd p[3] = {{c->lfd, POLLIN, 0}, {c->wake_pipe[0], POLLIN, 0}, {cfd, POLLIN, 0}};
        int n = poll(p, cfd >= 0 ? 3 : 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // The byte in the pipe comes from kz_sdio_chip_close. The poll has no timeout, so without
        // that byte the join there would not end.
        if (n < 0 || (p[1].revents & POLLIN))
            break;
        if (p[0].revents & POLLIN) {
            int fd = accept4(c->lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard<std::mutex> g(c->mu);
                if (c->cfd >= 0) {
                    close(fd); // one host at a time
                } else {
                    c->cfd = fd;
                    c->hosts++;
                    // A new host starts with both counters at zero, and pieces left by the
                    // previous host must not be joined to its first block.
                    c->assembling.clear();
                    c->takes_seen = 0;
                    c->takes = 0;
                }
            }
            c->cv.notify_all();
        }
        if (cfd >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t r = recv(cfd, pkt.data(), pkt.size(), 0);
            if (r < 0 && errno == EINTR)
                continue;
            std::lock_guard<std::mutex> g(c->mu);
            // End of stream (0), an error (-1) and a packet too short for its header all count as
            // a hang-up. Blocks nobody has read go with the connection.
            if (r < ssize_t(kHead)) {
                close(cfd);
                c->cfd = -1;
                c->blocks.clear();
                // A value this large satisfies the test of a read already waiting for its answer.
                // The next connection sets it back to 0.
                c->takes_seen = ~uint64_t(0) >> 1; // nobody to wait for
                c->cv.notify_all();
                continue;
            }
            const uint8_t *data = pkt.data() + kHead;
            size_t len = size_t(r) - kHead;
            switch (pkt[0]) {
            case kWriteMore:
            case kWrite:
                c->assembling.insert(c->assembling.end(), data, data + len);
                // Only kWrite ends a block: a kWriteMore of 512 bytes followed by a kWrite of 88
                // gives one block of 600.
                if (pkt[0] == kWrite) {
                    c->blocks.push_back(std::move(c->assembling));
                    c->assembling.clear();
                }
                break;
            case kLevel:
                // The host repeats the level even when it has not changed, so only the step from 1
                // to 0 counts. Levels 1, 0, 0, 1, 0 make two resets.
                if (c->reset_level == 1 && pkt[1] == 0)
                    c->resets++;
                c->reset_level = pkt[1];
                break;
            case kClock:
                // A payload under four bytes leaves the last known clock value in place.
                if (len >= 4)
                    memcpy(&c->clock, data, 4);
                break;
            case kWake:
                c->wakes++;
                break;
            case kTakenSeen:
                c->takes_seen++;
                break;
            default:
                break;
            }
            c->cv.notify_all();
        }
    }
}

// Sends one packet of the given type or, with block set, a reply cut into kReplyMore pieces and a
// final kReply; type is then not used. Returns -1 when no host is connected. It takes mu itself,
// so callers must have released it.
int chip_send(kz_sdio_chip *c, uint8_t type, uint8_t flags, const void *data, size_t n, bool block)
{
    std::lock_guard<std::mutex> g(c->send_mu);
    int fd;
    {
        std::lock_guard<std::mutex> g2(c->mu);
        fd = c->cfd;
    }
    if (fd < 0)
        return -1;
    return block ? send_block(fd, kReplyMore, kReply, flags, data, n) : send_packet(fd, type, flags, data, n);
}

// ---- the chip's own SDIO device ------------------------------------------------

int slave_open(void *, int, int)
{
    return 0;
}
int slave_close(void *, int)
{
    return 0;
}
ssize_t slave_read(void *ctx, int, void *buf, size_t n)
{
    // Waits without a time limit. Closing the chip ends the wait, and the caller then sees EIO.
    ssize_t r = kz_sdio_chip_read(static_cast<kz_sdio_chip *>(ctx), buf, n, -1);
    if (r < 0)
        errno = EIO;
    return r;
}
ssize_t slave_write(void *ctx, int, const void *buf, size_t n)
{
    // With both flags the host gets one interrupt when the reply arrives and another after it has
    // read the reply.
    if (kz_sdio_chip_reply(static_cast<kz_sdio_chip *>(ctx), buf, n,
                           KZ_SDIO_CHIP_IRQ_ON_REPLY | KZ_SDIO_CHIP_IRQ_ON_READ) != 0) {
        errno = EIO;
        return -1;
    }
    return ssize_t(n);
}
int slave_ioctl(void *ctx, int, unsigned long req, void *)
{
    if (req == KZ_SDIO_SLAVE_GPIO_SET) {
        if (kz_sdio_chip_notify(static_cast<kz_sdio_chip *>(ctx)) != 0) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    errno = EINVAL;
    return -1;
}
const kz_sim_dev_ops kSlaveOps = {slave_open, slave_close, slave_read, slave_write,
                                  slave_ioctl, nullptr, nullptr, nullptr};

} // namespace

extern "C" {

kz_sdio_chip *kz_sdio_chip_listen(void)
{
    std::string path = socket_path();
    if (path.empty())
        return nullptr;
    mkdir(kz::path("/.host").c_str(), 0755);
    // A socket file left from an earlier run would make bind fail.
    unlink(path.c_str());
    // SOCK_SEQPACKET keeps message boundaries, so each recv in chip_loop gives one packet with its
    // header at the start.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "sdio: socket: %s\n", strerror(errno));
        return nullptr;
    }
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 || listen(fd, 2) != 0) {
        fprintf(stderr, "sdio: cannot listen on %s: %s\n", path.c_str(), strerror(errno));
        close(fd);
        return nullptr;
    }
    kz_sdio_chip *c = new kz_sdio_chip;
    c->lfd = fd;
    c->path = path;
    if (pipe2(c->wake_pipe, O_CLOEXEC) != 0) {
        close(fd);
        delete c;
        return nullptr;
    }
    c->thread = std::thread(chip_loop, c);
    return c;
}

void kz_sdio_chip_close(kz_sdio_chip *c)
{
    if (!c)
        return;
    {
        // Set under mu so that a reader cannot test the flag, miss the change and then go to sleep
        // past the notify below.
        std::lock_guard<std::mutex> g(c->mu);
        c->closing = true;
    }
    c->cv.notify_all();
    char x = 1;
    (void)!write(c->wake_pipe[1], &x, 1);
    // The loop polls the descriptors closed further down, so it has to end first.
    c->thread.join();
    {
        // Threads counted in readers still use mu and cv, which the delete below destroys.
        std::unique_lock<std::mutex> g(c->mu);
        c->cv.wait(g, [&] { return c->readers == 0; });
    }
    if (!c->slave_path.empty())
        kz_dev_unregister(c->slave_path.c_str());
    if (c->cfd >= 0)
        close(c->cfd);
    close(c->lfd);
    close(c->wake_pipe[0]);
    close(c->wake_pipe[1]);
    unlink(c->path.c_str());
    delete c;
}

int kz_sdio_chip_connected(kz_sdio_chip *c)
{
    std::lock_guard<std::mutex> g(c->mu);
    return c->cfd >= 0 ? 1 : 0;
}

// Returns the size of the whole block even when buf is smaller: a block of 100 bytes read with n =
// 64 copies 64 and returns 100. The rest of that block is dropped. A negative timeout waits for
// ever; a timeout or a closing chip gives -1.
ssize_t kz_sdio_chip_read(kz_sdio_chip *c, void *buf, size_t n, int timeout_ms)
{
    std::vector<uint8_t> block;
    {
        std::unique_lock<std::mutex> g(c->mu);
        if (c->closing)
            return -1;
        // A chip held in reset takes no blocks; they stay queued until the line is back at 1.
        auto ready = [&] { return c->closing || (!c->blocks.empty() && c->reset_level == 1); };
        c->readers++;
        if (timeout_ms < 0)
            c->cv.wait(g, ready);
        else
            c->cv.wait_for(g, std::chrono::milliseconds(timeout_ms), ready);
        c->readers--;
        if (c->closing) {
            // Close may be waiting for readers to reach 0 and has to look again.
            c->cv.notify_all();
            return -1;
        }
        // Reached with no block when the timed wait ran out.
        if (c->blocks.empty() || c->reset_level != 1)
            return -1;
        block = std::move(c->blocks.front());
        c->blocks.pop_front();
        c->takes++;
    }
    // Sent after mu is released, because chip_send locks it and chip_loop needs it to record the
    // answer. If the send fails there is no answer to wait for, and the block is still returned.
    if (chip_send(c, kTaken, 0, nullptr, 0, false) == 0) {
        std::unique_lock<std::mutex> g(c->mu);
        uint64_t want = c->takes;
        c->readers++;
        // For the first block after a connection takes is 1, so the wait ends when the first
        // kTakenSeen raises takes_seen to 1. A hang-up or close ends it too.
        c->cv.wait(g, [&] { return c->closing || c->cfd < 0 || c->takes_seen >= want; });
        c->readers--;
        if (c->closing)
            c->cv.notify_all();
    }
    if (!block.empty() && n)
        memcpy(buf, block.data(), block.size() < n ? block.size() : n);
    return ssize_t(block.size());
}

int kz_sdio_chip_reply(kz_sdio_chip *c, const void *buf, size_t n, unsigned flags)
{
    return chip_send(c, kReply, uint8_t(flags), buf, n, true);
}

int kz_sdio_chip_irq(kz_sdio_chip *c, uint8_t value)
{
    return chip_send(c, kIrq, value, nullptr, 0, false);
}

int kz_sdio_chip_notify(kz_sdio_chip *c)
{
    return chip_send(c, kNotify, 0, nullptr, 0, false);
}

int kz_sdio_chip_panic(kz_sdio_chip *c)
{
    return chip_send(c, kPanic, 0, nullptr, 0, false);
}

int kz_sdio_chip_reset_level(kz_sdio_chip *c)
{
    std::lock_guard<std::mutex> g(c->mu);
    return c->reset_level;
}

unsigned kz_sdio_chip_resets(kz_sdio_chip *c)
{
    std::lock_guard<std::mutex> g(c->mu);
    return c->resets;
}

unsigned kz_sdio_chip_hosts(kz_sdio_chip *c)
{
    std::lock_guard<std::mutex> g(c->mu);
    return c->hosts;
}

uint32_t kz_sdio_chip_clock(kz_sdio_chip *c)
{
    std::lock_guard<std::mutex> g(c->mu);
    return c->clock;
}

unsigned kz_sdio_chip_wakes(kz_sdio_chip *c)
{
    std::lock_guard<std::mutex> g(c->mu);
    return c->wakes;
}

int kz_sdio_chip_slave_node(kz_sdio_chip *c, const char *path)
{
    if (!path || kz_dev_register(path, &kSlaveOps, c) != 0)
        return -1;
    // Stored only after the registration succeeded, so close does not unregister a node it does
    // not own.
    c->slave_path = path;
    return 0;
}

} // extern "C"
