// libkz_nt_stream: the image stream link.
#include <dlfcn.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "kz_nt.h"
#include "kz_sys.h"
#include "nt_net.h"

namespace {

using GetFn = int32_t (*)(uint8_t, uint8_t, KZ_VIDEO_FRAME_T *, int32_t);
using RelFn = int32_t (*)(uint8_t, uint8_t, const KZ_VIDEO_FRAME_T *);

std::mutex g_mu;
std::vector<int32_t> g_sources;
kznt::Server g_server;

std::vector<int32_t> sources()
{
    std::lock_guard<std::mutex> g(g_mu);
    return g_sources;
}

// How long a client may leave the bytes sent to it untaken.
constexpr std::chrono::milliseconds kTakeLimit(2000);

// What the client has taken of the bytes sent to it: those no longer in
// the socket's send queue. A send queue holds several frames, and a client
// that stops reading is noticed by this, not by a send that blocks once the
// queue is full: at a low frame rate filling it takes many seconds, and the
// client would hold the link (one client at a time) all that while.
class Taken {
public:
    // True once bytes have waited for the client for kTakeLimit without it
    // taking any of them (or the queue cannot be read).
    bool stalled(int fd)
    {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued < 0)
            return true;
        const uint64_t taken = sent - static_cast<uint64_t>(queued);
        const auto now = std::chrono::steady_clock::now();
        if (queued == 0 || taken != taken_) {
            taken_ = taken;
            since_ = now;
            return false;
        }
        return now - since_ >= kTakeLimit;
    }
    // The time left to the limit, at least 1 ms.
    int leftMs() const
    {
        const auto left = kTakeLimit - (std::chrono::steady_clock::now() - since_);
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        return ms > 0 ? static_cast<int>(ms) : 1;
    }
    uint64_t sent = 0;

private:
    uint64_t taken_ = 0;
    std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

// Writes n bytes; false when the server stops, the client went or it
// stalled while the queue was full.
bool put(int fd, const void *buf, size_t n, Taken &t)
{
    const char *b = static_cast<const char *>(buf);
    while (n) {
        const int r = g_server.wait(fd, POLLOUT, t.leftMs());
        if (r < 0)
            return false;
        if (r == 0) { // the queue did not shrink enough to wake us
            if (t.stalled(fd))
                return false;
            continue;
        }
        ssize_t w = send(fd, b, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (w <= 0)
            return false;
        t.sent += static_cast<uint64_t>(w);
        b += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Sends one frame; false when the client must be dropped.
bool sendFrame(int fd, int32_t pipe, const KZ_VIDEO_FRAME_T &f, Taken &t)
{
    const uint32_t stride = f.u32PicStride[0] ? f.u32PicStride[0] : f.u32Width;
    const uint64_t luma = uint64_t(stride) * f.u32Height;
    const uint64_t bytes = luma * 3 / 2;
    const uint8_t *y = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr[0]));
    const uint8_t *uv = f.u64VirAddr[1] ? reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr[1]))
                                        : y + luma;
    if (!y || (f.u32FrameSize && bytes > f.u32FrameSize && !f.u64VirAddr[1]))
        return true; // nothing that can be sent whole: skip it
    if (t.stalled(fd))
        return false; // dropped between frames
    KZ_NT_FRAME_HEAD_T h = {KZ_NT_FRAME_MAGIC, static_cast<uint32_t>(pipe), f.u32Width, f.u32Height, stride,
                            static_cast<uint32_t>(f.enImgFormat), static_cast<uint32_t>(bytes)};
    return put(fd, &h, sizeof h, t) && put(fd, y, luma, t) && put(fd, uv, luma / 2, t);
}

void serve(int fd)
{
    GetFn get = reinterpret_cast<GetFn>(dlsym(RTLD_DEFAULT, "KZ_VIN_GetYuvFrame"));
    RelFn rel = reinterpret_cast<RelFn>(dlsym(RTLD_DEFAULT, "KZ_VIN_ReleaseYuvFrame"));
    // A bounded send queue: not megabytes of frames queued in the kernel
    // for a client that stopped reading.
    int queue = 256 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &queue, sizeof queue);
    Taken taken;
    char sink[64];
    for (;;) {
        // The client sends nothing; readable means it went.
        int r = g_server.wait(fd, POLLIN, 0);
        if (r < 0 || (r == 1 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) || taken.stalled(fd))
            return;
        std::vector<int32_t> src = sources();
        if (src.empty() || !get || !rel) {
            if (g_server.wait(fd, POLLIN, 100) < 0)
                return;
            continue;
        }
        for (int32_t pipe : src) {
            KZ_VIDEO_FRAME_T f;
            std::memset(&f, 0, sizeof f);
            if (get(static_cast<uint8_t>(pipe), 0, &f, 100) != 0) {
                if (g_server.stopping())
                    return;
                continue;
            }
            bool ok = sendFrame(fd, pipe, f, taken);
            rel(static_cast<uint8_t>(pipe), 0, &f);
            if (!ok)
                return;
        }
    }
}

} // namespace

extern "C" {

int32_t KZ_NT_StreamInit(int32_t port) { return g_server.start(port, serve) ? 0 : -1; }

int32_t KZ_NT_SetStreamSource(int32_t pipe)
{
    if (pipe < 0 || pipe > 7)
        return -1;
    std::lock_guard<std::mutex> g(g_mu);
    g_sources.push_back(pipe);
    return 0;
}

int32_t KZ_NT_StreamDeInit(void)
{
    g_server.stop();
    std::lock_guard<std::mutex> g(g_mu);
    g_sources.clear();
    return 0;
}

int32_t KZ_NT_GetStreamSources(int32_t *pipes, int32_t max)
{
    std::lock_guard<std::mutex> g(g_mu);
    int32_t n = 0;
    for (int32_t p : g_sources)
        if (n < max && pipes)
            pipes[n++] = p;
    return n;
}

} // extern "C"
