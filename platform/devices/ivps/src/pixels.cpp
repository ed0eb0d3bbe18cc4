// Scaling, quarter turns and flips of 4:2:0 pictures for the simulated
// image-processing engines.
#include "kz_ivps_pixels.h"

#include <algorithm>
#include <cstring>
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

// One plane of a picture: sample (x, r) at base + r * stride + x * step.
struct Plane {
    uint8_t *base;
    size_t stride;
    uint32_t step;
    uint8_t *at(uint32_t x, uint32_t r) const { return base + r * stride + size_t(x) * step; }
};

Plane lumaPlane(const Yuv420 &p) { return Plane{p.y, p.ys, 1}; }
Plane uPlane(const Yuv420 &p) { return Plane{p.u(0, 0), p.cs, p.planar() ? 1u : 2u}; }
Plane vPlane(const Yuv420 &p) { return Plane{p.v(0, 0), p.cs, p.planar() ? 1u : 2u}; }

// Columns of a bilinear scale: the two source samples and the weight of the
// second, per output sample (positions clamped to [0, maxX]).
struct Taps {
    std::vector<uint32_t> i0, i1, f;
    Taps(const std::vector<int64_t> &pos, uint32_t maxX) : i0(pos.size()), i1(pos.size()), f(pos.size())
    {
        for (size_t k = 0; k < pos.size(); ++k) {
            const uint32_t x0 = std::min(static_cast<uint32_t>(pos[k] >> 16), maxX);
            i0[k] = x0;
            i1[k] = std::min(x0 + 1, maxX);
            f[k] = static_cast<uint32_t>(pos[k] & 0xFFFF);
        }
    }
};

// Whether every output sample falls on a source sample (weight 0), and, for
// `consecutive`, on the ones one after the other.
bool onSamples(const Taps &t, bool consecutive)
{
    for (size_t k = 0; k < t.f.size(); ++k)
        if (t.f[k] != 0 || (consecutive && t.i0[k] != t.i0[0] + k))
            return false;
    return true;
}

// Bilinear scale of one plane: output rows [0, rows), columns [0, cols).
void scalePlane(const Plane &src, const Taps &xs, const Taps &ys, const Plane &dst, uint32_t cols, uint32_t rows)
{
    // every column on a source sample, one after the other
    bool identity = cols > 0;
    for (uint32_t c = 0; identity && c < cols; ++c)
        identity = xs.f[c] == 0 && xs.i0[c] == xs.i0[0] + c;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t *r0 = src.at(0, ys.i0[r]), *r1 = src.at(0, ys.i1[r]);
        const uint64_t fy = ys.f[r];
        uint8_t *out = dst.at(0, r);
        const uint32_t ss = src.step, ds = dst.step;
        if (fy == 0 && identity && ss == 1 && ds == 1) { // same size: the row as it is
            std::memcpy(out, r0 + xs.i0[0], cols);
            continue;
        }
        if (fy == 0) { // on a source row: (top * 65536 + 2^31) >> 32 is (top + 2^15) >> 16
            for (uint32_t c = 0; c < cols; ++c) {
                const uint32_t fx = xs.f[c];
                const uint32_t top = uint32_t(r0[xs.i0[c] * ss]) * (65536 - fx) + uint32_t(r0[xs.i1[c] * ss]) * fx;
                out[size_t(c) * ds] = static_cast<uint8_t>((top + 32768) >> 16);
            }
            continue;
        }
        for (uint32_t c = 0; c < cols; ++c) {
            const uint32_t a = xs.i0[c] * ss, b = xs.i1[c] * ss, fx = xs.f[c];
            const uint64_t top = uint64_t(r0[a]) * (65536 - fx) + uint64_t(r0[b]) * fx;
            const uint64_t bot = uint64_t(r1[a]) * (65536 - fx) + uint64_t(r1[b]) * fx;
            const uint64_t v = (top * (65536 - fy) + bot * fy + (1ull << 31)) >> 32;
            out[size_t(c) * ds] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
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
    // the taps are worked out once per picture, not per sample
    const Taps xs(positions(to.w, cx, cw), lastX), ys(positions(to.h, cy, ch), lastY);
    Plane out = lumaPlane(dst);
    out.base = dst.luma(to.x, to.y);
    scalePlane(lumaPlane(src), xs, ys, out, to.w, to.h);
    // Chroma: the same mapping at half resolution.
    const uint32_t ccx = cx / 2, ccy = cy / 2, ccw = std::max(1u, (cw + 1) / 2), cch = std::max(1u, (ch + 1) / 2);
    const uint32_t cmaxX = std::min(ccx + ccw, (src.w + 1) / 2) - 1, cmaxY = std::min(ccy + cch, (src.h + 1) / 2) - 1;
    const uint32_t oow = (to.w + 1) / 2, ooh = (to.h + 1) / 2;
    const Taps cxs(positions(oow, ccx, ccw), cmaxX), cys(positions(ooh, ccy, cch), cmaxY);
    if (!src.planar() && src.fmt == dst.fmt && onSamples(cxs, true) && onSamples(cys, false)) {
        // Interleaved chroma in the same order, every sample taken as it is
        // (a picture of the same size): its pairs row by row, the same bytes
        // the scale below would make.
        for (uint32_t r = 0; r < ooh; ++r)
            std::memcpy(dst.c1 + size_t(to.y / 2 + r) * dst.cs + 2 * size_t(to.x / 2),
                        src.c1 + size_t(cys.i0[r]) * src.cs + 2 * size_t(cxs.i0[0]), 2 * size_t(oow));
        return;
    }
    Plane ou = uPlane(dst), ov = vPlane(dst);
    ou.base = dst.u(to.x / 2, to.y / 2);
    ov.base = dst.v(to.x / 2, to.y / 2);
    scalePlane(uPlane(src), cxs, cys, ou, oow, ooh);
    scalePlane(vPlane(src), cxs, cys, ov, oow, ooh);
}

namespace {

// Turns and flips one plane: output (x, y) of outW x outH takes the source
// sample its turned-picture position maps to. The positions are worked out
// per column and per row, so the sample loop has no division.
void turnPlane(const Plane &src, const Plane &dst, uint32_t outW, uint32_t outH, uint32_t turnW, uint32_t turnH,
               uint32_t srcW, uint32_t srcH, unsigned rot, bool flip, bool mirror)
{
    std::vector<uint32_t> txs(outW);
    for (uint32_t x = 0; x < outW; ++x) {
        uint32_t tx = uint32_t(uint64_t(x) * turnW / outW);
        txs[x] = mirror ? turnW - 1 - tx : tx;
    }
    for (uint32_t y = 0; y < outH; ++y) {
        uint32_t ty = uint32_t(uint64_t(y) * turnH / outH);
        if (flip)
            ty = turnH - 1 - ty;
        uint8_t *out = dst.at(0, y);
        switch (rot) {
        case 0: { // sx = tx, sy = ty
            const uint8_t *row = src.at(0, ty);
            for (uint32_t x = 0; x < outW; ++x)
                out[size_t(x) * dst.step] = row[size_t(txs[x]) * src.step];
            break;
        }
        case 1: { // 90 degrees clockwise: sx = ty, sy = srcH - 1 - tx
            const uint8_t *col = src.at(ty, 0);
            for (uint32_t x = 0; x < outW; ++x)
                out[size_t(x) * dst.step] = col[size_t(srcH - 1 - txs[x]) * src.stride];
            break;
        }
        case 2: { // sx = srcW - 1 - tx, sy = srcH - 1 - ty
            const uint8_t *row = src.at(0, srcH - 1 - ty);
            for (uint32_t x = 0; x < outW; ++x)
                out[size_t(x) * dst.step] = row[size_t(srcW - 1 - txs[x]) * src.step];
            break;
        }
        default: { // 270 degrees clockwise: sx = srcW - 1 - ty, sy = tx
            const uint8_t *col = src.at(srcW - 1 - ty, 0);
            for (uint32_t x = 0; x < outW; ++x)
                out[size_t(x) * dst.step] = col[size_t(txs[x]) * src.stride];
            break;
        }
        }
    }
}

} // namespace

void flipRotate(const Yuv420 &src, Yuv420 &dst, unsigned rot, bool flip, bool mirror)
{
    rot &= 3u;
    const bool swap = rot == 1 || rot == 3;
    const uint32_t sw = src.w, sh = src.h, ow = dst.w, oh = dst.h;
    if (!sw || !sh || !ow || !oh)
        return;
    const uint32_t tw = swap ? sh : sw, th = swap ? sw : sh;
    turnPlane(lumaPlane(src), lumaPlane(dst), ow, oh, tw, th, sw, sh, rot, flip, mirror);
    const uint32_t cw = ow / 2, chh = oh / 2, scw = sw / 2, sch = sh / 2;
    if (!cw || !chh || !scw || !sch)
        return;
    const uint32_t tcw = swap ? sch : scw, tch = swap ? scw : sch;
    turnPlane(uPlane(src), uPlane(dst), cw, chh, tcw, tch, scw, sch, rot, flip, mirror);
    turnPlane(vPlane(src), vPlane(dst), cw, chh, tcw, tch, scw, sch, rot, flip, mirror);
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
