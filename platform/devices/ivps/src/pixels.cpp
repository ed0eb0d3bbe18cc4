// Scaling, quarter turns and flips of 4:2:0 pictures for the simulated
// image-processing engines.
#include "kz_ivps_pixels.h"

#include <algorithm>
#include <vector>

namespace kz {
namespace ivpspix {

namespace {

// Source positions (16.16 fixed point) of `n` output samples over [off, off + len).
std::vector<int64_t> positions(uint32_t n, uint32_t off, uint32_t len)
{
    std::vector<int64_t> pos(n);
    for (uint32_t i = 0; i < n; ++i) {
        int64_t p = (int64_t(2 * i + 1) * len * 65536) / (2 * int64_t(n)) - 32768;
        pos[i] = std::max<int64_t>(0, p) + int64_t(off) * 65536;
    }
    return pos;
}

template <typename Get>
uint8_t bilinear(Get get, int64_t px, int64_t py, uint32_t maxX, uint32_t maxY)
{
    uint32_t x0 = static_cast<uint32_t>(px >> 16), y0 = static_cast<uint32_t>(py >> 16);
    uint32_t fx = static_cast<uint32_t>(px & 0xFFFF), fy = static_cast<uint32_t>(py & 0xFFFF);
    x0 = std::min(x0, maxX);
    y0 = std::min(y0, maxY);
    uint32_t x1 = std::min(x0 + 1, maxX), y1 = std::min(y0 + 1, maxY);
    uint64_t top = uint64_t(get(x0, y0)) * (65536 - fx) + uint64_t(get(x1, y0)) * fx;
    uint64_t bot = uint64_t(get(x0, y1)) * (65536 - fx) + uint64_t(get(x1, y1)) * fx;
    uint64_t v = (top * (65536 - fy) + bot * fy + (1ull << 31)) >> 32;
    return static_cast<uint8_t>(std::min<uint64_t>(v, 255));
}

} // namespace

bool isYuv420(int fmt)
{
    return fmt == KZ_FORMAT_YUV420_PLANAR || fmt == KZ_FORMAT_YUV420_SEMIPLANAR ||
           fmt == KZ_FORMAT_YUV420_SEMIPLANAR_VU;
}

void scale(const Yuv420 &src, Rect from, Yuv420 &dst, Rect to)
{
    if (!from.w || !from.h || !to.w || !to.h)
        return;
    const uint32_t cx = from.x, cy = from.y, cw = from.w, ch = from.h;
    const uint32_t lastX = cx + cw - 1, lastY = cy + ch - 1;
    std::vector<int64_t> xs = positions(to.w, cx, cw), ys = positions(to.h, cy, ch);
    for (uint32_t r = 0; r < to.h; ++r) {
        uint8_t *out = dst.luma(to.x, to.y + r);
        for (uint32_t c = 0; c < to.w; ++c)
            out[c] = bilinear([&](uint32_t x, uint32_t y) { return *src.luma(x, y); }, xs[c], ys[r], lastX, lastY);
    }
    // Chroma: the same mapping at half resolution.
    const uint32_t ccx = cx / 2, ccy = cy / 2, ccw = std::max(1u, (cw + 1) / 2), cch = std::max(1u, (ch + 1) / 2);
    const uint32_t cmaxX = std::min(ccx + ccw, (src.w + 1) / 2) - 1, cmaxY = std::min(ccy + cch, (src.h + 1) / 2) - 1;
    const uint32_t oow = (to.w + 1) / 2, ooh = (to.h + 1) / 2;
    std::vector<int64_t> cxs = positions(oow, ccx, ccw), cys = positions(ooh, ccy, cch);
    for (uint32_t r = 0; r < ooh; ++r) {
        for (uint32_t c = 0; c < oow; ++c) {
            *dst.u(to.x / 2 + c, to.y / 2 + r) =
                bilinear([&](uint32_t x, uint32_t y) { return *src.u(x, y); }, cxs[c], cys[r], cmaxX, cmaxY);
            *dst.v(to.x / 2 + c, to.y / 2 + r) =
                bilinear([&](uint32_t x, uint32_t y) { return *src.v(x, y); }, cxs[c], cys[r], cmaxX, cmaxY);
        }
    }
}

void flipRotate(const Yuv420 &src, Yuv420 &dst, unsigned rot, bool flip, bool mirror)
{
    rot &= 3u;
    const bool swap = rot == 1 || rot == 3;
    const uint32_t sw = src.w, sh = src.h, ow = dst.w, oh = dst.h;
    if (!sw || !sh || !ow || !oh)
        return;
    // Output (x, y) in turned-picture units -> source coordinates.
    auto srcOf = [&](uint32_t x, uint32_t y, uint32_t outW, uint32_t outH, uint32_t turnW, uint32_t turnH,
                     uint32_t srcW, uint32_t srcH, uint32_t &sx, uint32_t &sy) {
        uint32_t tx = uint32_t(uint64_t(x) * turnW / outW), ty = uint32_t(uint64_t(y) * turnH / outH);
        if (mirror)
            tx = turnW - 1 - tx;
        if (flip)
            ty = turnH - 1 - ty;
        switch (rot) {
        case 0: sx = tx; sy = ty; break;
        case 1: sx = ty; sy = srcH - 1 - tx; break;          // 90 degrees clockwise
        case 2: sx = srcW - 1 - tx; sy = srcH - 1 - ty; break;
        default: sx = srcW - 1 - ty; sy = tx; break;         // 270 degrees clockwise
        }
    };
    const uint32_t tw = swap ? sh : sw, th = swap ? sw : sh;
    for (uint32_t y = 0; y < oh; ++y)
        for (uint32_t x = 0; x < ow; ++x) {
            uint32_t sx, sy;
            srcOf(x, y, ow, oh, tw, th, sw, sh, sx, sy);
            *dst.luma(x, y) = *src.luma(sx, sy);
        }
    const uint32_t cw = ow / 2, chh = oh / 2, scw = sw / 2, sch = sh / 2;
    if (!cw || !chh || !scw || !sch)
        return;
    const uint32_t tcw = swap ? sch : scw, tch = swap ? scw : sch;
    for (uint32_t y = 0; y < chh; ++y)
        for (uint32_t x = 0; x < cw; ++x) {
            uint32_t sx, sy;
            srcOf(x, y, cw, chh, tcw, tch, scw, sch, sx, sy);
            *dst.u(x, y) = *src.u(sx, sy);
            *dst.v(x, y) = *src.v(sx, sy);
        }
}

bool MappedYuv420::map(const KZ_VIDEO_FRAME_T &f, uint32_t w, uint32_t h, uint32_t stride)
{
    Yuv420 &p = pic_;
    p.fmt = f.enImgFormat;
    if (!isYuv420(p.fmt))
        return false;
    p.w = w;
    p.h = h;
    p.ys = stride;
    const uint32_t ch = (h + 1) / 2;
    const bool planar = p.planar();
    p.cs = f.u32PicStride[1] ? f.u32PicStride[1] : (planar ? (stride + 1) / 2 : stride);
    if (p.ys < w || p.cs < (planar ? (w + 1) / 2 : ((w + 1) / 2) * 2))
        return false;
    const uint64_t a0 = f.u64PhyAddr[0];
    const uint64_t a1 = f.u64PhyAddr[1] ? f.u64PhyAddr[1] : a0 + uint64_t(stride) * h;
    if (!y_.map(a0, uint64_t(stride) * h) || !c1_.map(a1, uint64_t(p.cs) * ch))
        return false;
    p.y = y_.get();
    p.c1 = c1_.get();
    if (planar) {
        const uint64_t a2 = f.u64PhyAddr[2] ? f.u64PhyAddr[2] : a1 + uint64_t(p.cs) * ch;
        const uint32_t s2 = f.u32PicStride[2] ? f.u32PicStride[2] : p.cs;
        if (s2 != p.cs || !c2_.map(a2, uint64_t(p.cs) * ch))
            return false;
        p.c2 = c2_.get();
    }
    return true;
}

} // namespace ivpspix
} // namespace kz
