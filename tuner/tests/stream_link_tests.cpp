// The tuning server's stream link against a frame source of its own: small
// frames at a low rate, so that a client that takes nothing would need half
// a minute to fill the link's send queue.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "kz_nt.h"
#include "kz_root.h"
#include "kz_sys.h"
#include "kz_test.h"

namespace {

constexpr uint32_t kW = 64, kH = 32;
constexpr auto kPeriod = std::chrono::milliseconds(200);

int connectTo(int port, int rcvbuf)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(kz_tcp_port(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Bytes until the link closes or nothing comes for 10 s (then -1).
long readToEnd(int fd)
{
    long total = 0;
    char buf[4096];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return -1;
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            return r == 0 ? total : -1;
        total += r;
    }
}

} // namespace

// The video-input calls the link finds in the process: a frame of kW x kH
// every kPeriod on any pipe.
extern "C" KZ_API int32_t KZ_VIN_GetYuvFrame(uint8_t, uint8_t, KZ_VIDEO_FRAME_T *f, int32_t timeoutMs)
{
    static std::mutex mu;
    static auto due = std::chrono::steady_clock::now();
    static std::vector<uint8_t> picture(kW * kH * 3 / 2, 0x80);
    std::lock_guard<std::mutex> g(mu);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (due > limit) {
        std::this_thread::sleep_until(limit);
        return -1;
    }
    std::this_thread::sleep_until(due);
    due = std::max(due + kPeriod, std::chrono::steady_clock::now());
    f->u32Width = kW;
    f->u32Height = kH;
    f->u32PicStride[0] = kW;
    f->enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
    f->u32FrameSize = static_cast<uint32_t>(picture.size());
    f->u64VirAddr[0] = reinterpret_cast<uintptr_t>(picture.data());
    return 0;
}

extern "C" KZ_API int32_t KZ_VIN_ReleaseYuvFrame(uint8_t, uint8_t, const KZ_VIDEO_FRAME_T *) { return 0; }

TEST(StreamLink, AClientThatTakesNothingMakesWayForTheNext)
{
    kztest::TempRoot root;
    const int port = kztest::freeTcpPort();
    ASSERT_GT(port, 0);
    ASSERT_EQ(kz_tcp_set_port(7000, port), 0);
    ASSERT_EQ(KZ_NT_SetStreamSource(0), 0);
    ASSERT_EQ(KZ_NT_StreamInit(7000), 0);
    // One client at a time: the second waits while the first, which never
    // reads, is served.
    const int idle = connectTo(7000, 4096);
    const int next = connectTo(7000, 0);
    ASSERT_GE(idle, 0);
    ASSERT_GE(next, 0);

    // The first is dropped two seconds after it stopped taking frames, and
    // the second served.
    KZ_NT_FRAME_HEAD_T h{};
    char *b = reinterpret_cast<char *>(&h);
    for (size_t got = 0; got < sizeof h;) {
        pollfd p = {next, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1) << "the second client is not served";
        ssize_t r = recv(next, b + got, sizeof h - got, 0);
        ASSERT_GT(r, 0);
        got += static_cast<size_t>(r);
    }
    EXPECT_EQ(h.u32Magic, KZ_NT_FRAME_MAGIC);
    EXPECT_EQ(h.u32Width, kW);
    EXPECT_EQ(h.u32Bytes, kW * kH * 3 / 2);
    // The first finds the frames it was sent, then the end of its link.
    EXPECT_GT(readToEnd(idle), 0);

    KZ_NT_StreamDeInit();
    close(idle);
    close(next);
}
