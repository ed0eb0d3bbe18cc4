// The pixel-format tables and the small helpers every part of the library
// shares (no state of their own).
#include "ivps_core.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>

#include "kz_root.h"

namespace kzivps {

// ---- pixel formats ---------------------------------------------------------

namespace {

// Translates pixel-format identifiers to driver codes and back, derives buffer sizes from them,
// and wraps border filling and epoll for the rest of the library. One switch holds the facts about
// each format, and the accessors and buf_size_calc read from it, so a new layout goes there and,
// for the way back, in ivps_fmt_from_drv. The epoll helpers belong together: create a descriptor,
// register others on it, wait, then release it.
struct FmtInfo {
    uint32_t drv;   // driver code
    uint32_t bits;  // bits per pixel (0: no size)
    uint32_t bytes; // bytes per pixel
    bool draw;      // drawn by the software renderer
};

// Identifiers with a layout of their own; every other one is driver code 6,
// no size, one byte per pixel, not drawn.
FmtInfo fmtInfo(uint32_t fmt)
{
    switch (fmt) {
    case 0: return {6, 12, 1, false};
    case 1: return {0x00000, 12, 1, true};
    case 2: return {0x10000, 12, 1, true};
    case 3:
    case 4: return {6, 16, 1, false};
    case 5: return {6, 24, 1, false};
    case 64: return {5, 0, 2, false};
    case 65: return {6, 24, 3, false};
    case 69: return {2, 16, 2, true};
    case 70: return {1, 16, 2, true};
    case 71: return {4, 32, 4, true};
    case 72: return {3, 24, 3, false};
    case 73: return {9, 32, 4, true};
    case 80: return {7, 16, 2, true};
    case 81: return {8, 16, 2, true};
    case 82: return {0xF, 1, 1, true};
    case 83: return {0x10006, 24, 3, false};
    default: return {6, 0, 1, false};
    }
}

} // namespace

uint32_t ivps_fmt_to_drv(uint32_t fmt) { return fmtInfo(fmt).drv; }

// Not a full inverse of ivps_fmt_to_drv: several identifiers share code 6, which comes back as 65.
// The low byte selects the format, and a value from 0x10000 up matters just for codes 0 and 6, so
// 0x10006 gives 83.
uint32_t ivps_fmt_from_drv(uint32_t drv)
{
    const bool high = drv >= 0x10000;
    switch (drv & 0xFF) {
    case 0: return high ? 2 : 1;
    case 1: return 70;
    case 2: return 69;
    case 3: return 72;
    case 4: return 71;
    case 5: return 64;
    case 6: return high ? 83 : 65;
    case 7: return 80;
    case 8: return 81;
    case 9: return 73;
    default: return 82;
    }
}

uint32_t ivps_fmt_bits(uint32_t fmt) { return fmtInfo(fmt).bits; }

uint32_t ivps_fmt_pixel_bytes(uint32_t fmt) { return fmtInfo(fmt).bytes; }

bool ivps_fmt_drawable(uint32_t fmt) { return fmtInfo(fmt).draw; }

// ---- helpers ---------------------------------------------------------------

uint32_t buf_size_calc(uint32_t width, uint32_t height, uint32_t stride, uint32_t align, uint32_t fmt)
{
    if (width == 0 || height == 0) {
        IVPS_LOGE("Invalid width %d or height %d!", static_cast<int>(width), static_cast<int>(height));
        return 0;
    }
    if (stride != 0) {
        if (align != 0 && stride % align != 0) {
            IVPS_LOGE("stride: %u not %u aligned.!", stride, align);
            return 0;
        }
        // The stride counts pixels, not bytes, because the format's bits multiply it below.
        width = stride;
    } else if (align != 0) {
        // The mask needs a power-of-two alignment: width 100 with align 16 gives 115 & ~15 = 112.
        width = (width + align - 1) & ~(align - 1);
    }
    if (fmt > KZ_IVPS_FMT_MAX)
        return 0;
    // 64 x 32 at 12 bits gives 3072 bytes; a format without a size has 0 bits and so yields 0,
    // like rejected input.
    return height * width * ivps_fmt_bits(fmt) / 8;
}

// right and bottom are positions where the padding starts, not thicknesses: width 64 with left 8
// and right 56 fills columns 0-7 and 56-63.
void ivps_pad_fill(uint8_t *buf, uint32_t bpp, uint32_t stride, uint32_t width, uint32_t height, int32_t left,
                   int32_t right, int32_t top, int32_t bottom, uint8_t value)
{
    if (!buf || !bpp || !stride || !width || !height)
        return;
    width = std::min(width, stride);
    // Negative edges become 0 and large ones stop at the picture size, so the loops below stay
    // within its rows and columns.
    auto clamp = [](int32_t v, uint32_t hi) { return static_cast<uint32_t>(std::min<int64_t>(std::max(v, 0), hi)); };
    const uint32_t l = clamp(left, width), r = clamp(right, width);
    const uint32_t t = clamp(top, height), b = clamp(bottom, height);
    const size_t row = size_t(stride) * bpp;
    // Top and bottom rows are filled over the full stride, while the side strips stop at width.
    for (uint32_t y = 0; y < t; ++y)
        std::memset(buf + y * row, value, row);
    for (uint32_t y = b; y < height; ++y)
        std::memset(buf + y * row, value, row);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *line = buf + y * row;
        if (l)
            std::memset(line, value, size_t(l) * bpp);
        if (r < width)
            std::memset(line + size_t(r) * bpp, value, size_t(width - r) * bpp);
    }
}

uint64_t ivps_now_us() { return kz_clock_us(); }

int32_t ivps_efd_create(int32_t size)
{
    int efd = kz_dev_epoll_create(size);
    if (efd < 0) {
        IVPS_LOGE("failed to create epoll");
        return -1;
    }
    return efd;
}

void ivps_efd_release(int32_t efd)
{
    // The -1 of a failed create may be passed in and is ignored.
    if (efd >= 0)
        kz_dev_close(efd);
}

int32_t ivps_fd_listen(int32_t efd, int32_t fd)
{
    struct epoll_event ev;
    std::memset(&ev, 0, sizeof ev);
    // Edge-triggered: readiness is reported when it changes, so a reader must drain the descriptor
    // before it waits again.
    ev.events = 0x80000001u; // EPOLLIN | EPOLLET
    ev.data.fd = fd;
    if (kz_dev_epoll_ctl(efd, EPOLL_CTL_ADD, fd, &ev) != 0)
        IVPS_LOGI("listen efd:%d fd:%d errno:%d", efd, fd, errno);
    return 0;
}

int32_t ivps_epoll_wait(int32_t efd, int32_t max, int32_t timeoutMs)
{
    constexpr int kMaxEvents = 32;
    struct epoll_event events[kMaxEvents];
    // epoll_wait rejects a count below 1 and the array holds 32 events, hence the clamp on both
    // sides.
    const int n = kz_dev_epoll_wait(efd, events, std::min<int32_t>(std::max<int32_t>(max, 1), kMaxEvents), timeoutMs);
    for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd < 0) {
            IVPS_LOGE("fd invalid errno:%d", errno);
            continue;
        }
        // Such a descriptor leaves the epoll set but is not closed here, and it still counts in
        // the returned n.
        if ((events[i].events & (EPOLLERR | EPOLLHUP)) || !(events[i].events & EPOLLIN)) {
            IVPS_LOGE("epoll error");
            kz_dev_epoll_ctl(efd, EPOLL_CTL_DEL, fd, nullptr);
        }
    }
    return n;
}

} // namespace kzivps
