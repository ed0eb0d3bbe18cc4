// libkz_nt_stream: the image stream link.
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>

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

// Sends one frame; false when the client must be dropped.
bool sendFrame(int fd, int32_t pipe, const KZ_VIDEO_FRAME_T &f)
{
    const uint32_t stride = f.u32PicStride[0] ? f.u32PicStride[0] : f.u32Width;
    const uint64_t luma = uint64_t(stride) * f.u32Height;
    const uint64_t bytes = luma * 3 / 2;
    const uint8_t *y = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr[0]));
    const uint8_t *uv = f.u64VirAddr[1] ? reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr[1]))
                                        : y + luma;
    if (!y || (f.u32FrameSize && bytes > f.u32FrameSize && !f.u64VirAddr[1]))
        return true; // nothing that can be sent whole: skip it
    KZ_NT_FRAME_HEAD_T h = {KZ_NT_FRAME_MAGIC, static_cast<uint32_t>(pipe), f.u32Width, f.u32Height, stride,
                            static_cast<uint32_t>(f.enImgFormat), static_cast<uint32_t>(bytes)};
    return g_server.writeAll(fd, &h, sizeof h, 2000) && g_server.writeAll(fd, y, luma, 2000) &&
           g_server.writeAll(fd, uv, luma / 2, 2000);
}

void serve(int fd)
{
    GetFn get = reinterpret_cast<GetFn>(dlsym(RTLD_DEFAULT, "KZ_VIN_GetYuvFrame"));
    RelFn rel = reinterpret_cast<RelFn>(dlsym(RTLD_DEFAULT, "KZ_VIN_ReleaseYuvFrame"));
    // A bounded send queue: a client that stops reading is noticed within
    // a few frames, not after the kernel has queued megabytes for it.
    int queue = 256 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &queue, sizeof queue);
    char sink[64];
    for (;;) {
        // The client sends nothing; readable means it went.
        int r = g_server.wait(fd, POLLIN, 0);
        if (r < 0 || (r == 1 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0))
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
            bool ok = sendFrame(fd, pipe, f);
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
