// Pixel work of the one-shot engines over every layout they take: colour
// conversion (BT.601, limited range), scaling, quarter turns, blending and
// remapping.
#include "kz_ivps_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kz {
namespace ivpspix {

namespace {

// Works on pictures that are either 4:2:0 views or packed buffers with a fixed number of bytes per
// pixel, and isYuv() picks the path in each operation. Packed pixels pass through unpackPixel into
// four bytes in the order R, G, B, A and back through packPixel, so a layout is described in those
// two places and in packedBytes. Scaling and turning of 4:2:0 pictures is handed on to scale and
// flipRotate. remap asks a callback for each source point, and perspectivePoint and meshPoint
// compute such points. Callers provide the destination memory, and nothing is kept between calls.
uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// YUV -> RGB, 16.16 fixed point.
void yuvToRgb(int y, int u, int v, uint8_t &r, uint8_t &g, uint8_t &b)
{
    // Luma 16 is black and 235 is white: 219 * 76309 plus the rounding half 32768, shifted by 16,
    // gives 255. Luma outside that range and strong chroma can leave 0 to 255, hence the clamping.
    const int c = (y - 16) * 76309, d = u - 128, e = v - 128;
    r = clamp8((c + 104597 * e + 32768) >> 16);
    g = clamp8((c - 25675 * d - 53279 * e + 32768) >> 16);
    b = clamp8((c + 132201 * d + 32768) >> 16);
}

// White gives (220 * 255 + 128) >> 8 = 219, plus 16 makes 235. The chroma weights below each add
// up to 0, so every grey gives exactly 128.
uint8_t lumaOf(int r, int g, int b) { return clamp8(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
uint8_t cbOf(int r, int g, int b) { return clamp8(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128); }
uint8_t crOf(int r, int g, int b) { return clamp8(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128); }

// Reads the low byte first, one byte at a time, so the result depends neither on alignment nor on
// the host's byte order.
uint16_t rd16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void wr16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Widens 4 bits so that 15 becomes 255 and 8 becomes 136. The mask lets callers pass a shifted
// word with higher fields still in it.
uint8_t x4(uint32_t v) { return static_cast<uint8_t>((v & 15) * 17); }
// Repeats the top bits at the bottom, so 31 becomes 255 and 16 becomes 132. A plain shift would
// stop at 248.
uint8_t x5(uint32_t v) { return static_cast<uint8_t>(((v & 31) << 3) | ((v & 31) >> 2)); }

// Source sample positions (16.16) of n outputs over len inputs, centres aligned.
std::vector<int32_t> positions(uint32_t n, uint32_t len)
{
    std::vector<int32_t> pos(n);
    for (uint32_t i = 0; i < n; ++i) {
        // For 2 outputs over 4 inputs the positions are 0.5 and 2.5. The sum is done in 64 bits
        // because the product outgrows 32.
        int64_t p = (int64_t(2 * i + 1) * len * 65536) / (2 * int64_t(n)) - 32768;
        // When enlarging, the outer centres fall outside the input: 4 outputs over 2 inputs start
        // at -0.25 and end at 1.25, which become 0 and 1. The int32_t result holds lengths up to
        // 32768, and len must not be 0.
        pos[i] = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(p, int64_t(len - 1) * 65536)));
    }
    return pos;
}

} // namespace

uint32_t packedBytes(int fmt)
{
    // 0 means a layout that is not packed or not known here. PicBuf then ends up with no pixel
    // memory for it.
    switch (fmt) {
    case 65: case 72: case 83: return 3;
    case 71: case 73: return 4;
    case 69: case 70: case 80: case 81: return 2;
    default: return 0;
    }
}

// Returns a view into the same memory, so writes through it change the parent and the parent's
// memory must outlive it. The rectangle is not checked against the picture.
Pic Pic::sub(uint32_t x, uint32_t y, uint32_t sw, uint32_t sh) const
{
    Pic p = *this;
    p.w = sw;
    p.h = sh;
    if (isYuv()) {
        p.yuv.w = sw;
        p.yuv.h = sh;
        p.yuv.y = yuv.y + size_t(y) * yuv.ys + x;
        if (yuv.planar()) {
            p.yuv.c1 = yuv.c1 + size_t(y / 2) * yuv.cs + x / 2;
            p.yuv.c2 = yuv.c2 + size_t(y / 2) * yuv.cs + x / 2;
        } else {
            // Chroma bytes lie in pairs, so the offset must be even: x = 7 starts at byte 6. An
            // odd offset would exchange the two components.
            p.yuv.c1 = yuv.c1 + size_t(y / 2) * yuv.cs + (x & ~1u);
        }
    } else {
        p.data = px(x, y);
    }
    return p;
}

PicBuf::PicBuf(int fmt, uint32_t w, uint32_t h)
{
    pic_.fmt = fmt;
    pic_.w = w;
    pic_.h = h;
    if (isYuv420(fmt)) {
        // Odd sizes are rounded up for storage so that the last column and row have chroma. A 5 x
        // 3 picture gets 6 x 4 luma, 24 bytes, plus 12 of chroma; when planar, the second chroma
        // plane starts at byte 30. w and h keep the requested size.
        const uint32_t ew = (w + 1) & ~1u, eh = (h + 1) & ~1u;
        mem_.resize(size_t(ew) * eh * 3 / 2);
        Yuv420 &y = pic_.yuv;
        y.fmt = fmt;
        y.w = w;
        y.h = h;
        // The view points into mem_, which must not be resized after this.
        y.y = mem_.data();
        y.ys = ew;
        y.c1 = mem_.data() + size_t(ew) * eh;
        y.cs = y.planar() ? ew / 2 : ew;
        if (y.planar())
            y.c2 = y.c1 + size_t(ew / 2) * (eh / 2);
    } else {
        pic_.bpp = packedBytes(fmt);
        pic_.stride = w * pic_.bpp;
        mem_.resize(size_t(pic_.stride) * h);
        pic_.data = mem_.data();
    }
}

void unpackPixel(int fmt, const uint8_t *s, uint8_t c[4])
{
    // Layouts without alpha count as opaque.
    c[3] = 255;
    switch (fmt) {
    case 83: c[0] = s[2], c[1] = s[1], c[2] = s[0]; break;        // B, G, R in memory
    case 65: case 72: c[0] = s[0], c[1] = s[1], c[2] = s[2]; break; // R, G, B
    case 71: c[2] = s[0], c[1] = s[1], c[0] = s[2], c[3] = s[3]; break; // word a << 24 | rgb
    case 73: c[3] = s[0], c[2] = s[1], c[1] = s[2], c[0] = s[3]; break; // word rgb << 8 | a
    // 0xF8C4 gives alpha 255, red 136, green 204 and blue 68.
    case 69: { uint32_t v = rd16(s); c[3] = x4(v >> 12), c[0] = x4(v >> 8), c[1] = x4(v >> 4), c[2] = x4(v); break; }
    case 70: { uint32_t v = rd16(s); c[3] = (v & 0x8000) ? 255 : 0, c[0] = x5(v >> 10), c[1] = x5(v >> 5), c[2] = x5(v); break; }
    case 80: { uint32_t v = rd16(s); c[0] = x4(v >> 12), c[1] = x4(v >> 8), c[2] = x4(v >> 4), c[3] = x4(v); break; }
    case 81: { uint32_t v = rd16(s); c[0] = x5(v >> 11), c[1] = x5(v >> 6), c[2] = x5(v >> 1), c[3] = (v & 1) ? 255 : 0; break; }
    // An unknown layout reads as opaque black.
    default: c[0] = c[1] = c[2] = 0; break;
    }
}

void packPixel(int fmt, uint8_t *d, const uint8_t c[4])
{
    const uint32_t r = c[0], g = c[1], b = c[2], a = c[3];
    switch (fmt) {
    case 83: d[0] = c[2], d[1] = c[1], d[2] = c[0]; break;
    case 65: case 72: d[0] = c[0], d[1] = c[1], d[2] = c[2]; break;
    case 71: d[0] = c[2], d[1] = c[1], d[2] = c[0], d[3] = c[3]; break;
    case 73: d[0] = c[3], d[1] = c[2], d[2] = c[1], d[3] = c[0]; break;
    // Keeps the top four bits without rounding. Values widened by x4 survive the way back
    // unchanged: 136 becomes 8 and then 136 again.
    case 69: wr16(d, (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4)); break;
    // One alpha bit is left, set from 128 upwards.
    case 70: wr16(d, (a >= 128 ? 0x8000u : 0u) | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)); break;
    case 80: wr16(d, (r >> 4) << 12 | (g >> 4) << 8 | (b >> 4) << 4 | (a >> 4)); break;
    case 81: wr16(d, (r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | (a >= 128 ? 1u : 0u)); break;
    // An unknown layout leaves the destination bytes as they were.
    default: break;
    }
}

void rgbaOf(const Pic &p, uint32_t x, uint32_t y, uint8_t c[4])
{
    if (p.isYuv()) {
        // One chroma sample serves a block of two by two pixels.
        yuvToRgb(*p.yuv.luma(x, y), *p.yuv.u(x / 2, y / 2), *p.yuv.v(x / 2, y / 2), c[0], c[1], c[2]);
        c[3] = 255;
    } else {
        unpackPixel(p.fmt, p.px(x, y), c);
    }
}

void convert(const Pic &src, Pic &dst)
{
    // Converts only the area both pictures share, from the top-left corner. Nothing is scaled.
    const uint32_t w = std::min(src.w, dst.w), h = std::min(src.h, dst.h);
    if (src.isYuv() && dst.isYuv()) {
        for (uint32_t r = 0; r < h; ++r)
            std::memcpy(dst.yuv.luma(0, r), src.yuv.luma(0, r), w);
        // Chroma goes sample by sample, because one side may be planar and the other interleaved.
        for (uint32_t r = 0; r < h / 2; ++r)
            for (uint32_t x = 0; x < w / 2; ++x) {
                *dst.yuv.u(x, r) = *src.yuv.u(x, r);
                *dst.yuv.v(x, r) = *src.yuv.v(x, r);
            }
        return;
    }
    if (src.isYuv()) {
        uint8_t c[4] = {0, 0, 0, 255};
        for (uint32_t r = 0; r < h; ++r) {
            const uint8_t *yl = src.yuv.luma(0, r);
            uint8_t *out = dst.px(0, r);
            for (uint32_t x = 0; x < w; ++x, out += dst.bpp) {
                yuvToRgb(yl[x], *src.yuv.u(x / 2, r / 2), *src.yuv.v(x / 2, r / 2), c[0], c[1], c[2]);
                // A shortcut for one layout. It writes the same bytes as packPixel and must stay
                // in step with it.
                if (dst.fmt == 65)
                    out[0] = c[0], out[1] = c[1], out[2] = c[2];
                else
                    packPixel(dst.fmt, out, c);
            }
        }
        return;
    }
    if (dst.isYuv()) {
        uint8_t c[4];
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t x = 0; x < w; ++x) {
                unpackPixel(src.fmt, src.px(x, r), c);
                *dst.yuv.luma(x, r) = lumaOf(c[0], c[1], c[2]);
            }
        // The r / 2 and x / 2 conditions admit only whole blocks, so the four reads below stay
        // inside the picture: with h = 5, rows 0 and 2 start a block and row 4 does not.
        for (uint32_t r = 0; r + 1 < h + 1 && r / 2 < h / 2; r += 2)
            for (uint32_t x = 0; x / 2 < w / 2; x += 2) {
                // Chroma comes from the mean colour of the block, rounded to nearest: a sum of 10
                // gives 3.
                int sr = 0, sg = 0, sb = 0;
                for (uint32_t k = 0; k < 4; ++k) {
                    unpackPixel(src.fmt, src.px(x + (k & 1), r + (k >> 1)), c);
                    sr += c[0], sg += c[1], sb += c[2];
                }
                *dst.yuv.u(x / 2, r / 2) = cbOf((sr + 2) / 4, (sg + 2) / 4, (sb + 2) / 4);
                *dst.yuv.v(x / 2, r / 2) = crOf((sr + 2) / 4, (sg + 2) / 4, (sb + 2) / 4);
            }
        return;
    }
    uint8_t c[4];
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t x = 0; x < w; ++x) {
            unpackPixel(src.fmt, src.px(x, r), c);
            packPixel(dst.fmt, dst.px(x, r), c);
        }
}

void scalePic(const Pic &src, Pic &dst)
{
    if (!src.w || !src.h || !dst.w || !dst.h)
        return;
    // Source and destination must share a layout here and below, since only the source's is looked
    // at and samples are copied as they are.
    if (src.isYuv()) {
        // Copies the view, not the samples, so the scaled picture still lands in dst.
        Yuv420 d = dst.yuv;
        scale(src.yuv, Rect{0, 0, src.w, src.h}, d, Rect{0, 0, dst.w, dst.h});
        return;
    }
    const uint32_t bpp = src.bpp;
    if (src.w == dst.w && src.h == dst.h) {
        for (uint32_t r = 0; r < dst.h; ++r)
            std::memcpy(dst.px(0, r), src.px(0, r), size_t(dst.w) * bpp);
        return;
    }
    // Colour fields cross byte borders in 16-bit pixels, so blending byte by byte would mix them
    // up. The nearest lower source pixel is copied whole instead: going from 4 to 2 columns takes
    // columns 0 and 2.
    if (bpp == 2) {
        for (uint32_t r = 0; r < dst.h; ++r)
            for (uint32_t x = 0; x < dst.w; ++x)
                std::memcpy(dst.px(x, r), src.px(uint32_t(uint64_t(x) * src.w / dst.w), uint32_t(uint64_t(r) * src.h / dst.h)), 2);
        return;
    }
    const std::vector<int32_t> xs = positions(dst.w, src.w), ys = positions(dst.h, src.h);
    for (uint32_t r = 0; r < dst.h; ++r) {
        // The upper 16 bits name the source row and the lower ones the share of the next row. On
        // the last row both neighbours are the same.
        const uint32_t y0 = uint32_t(ys[r] >> 16), y1 = std::min(y0 + 1, src.h - 1), fy = uint32_t(ys[r] & 0xFFFF);
        const uint8_t *r0 = src.px(0, y0), *r1 = src.px(0, y1);
        uint8_t *out = dst.px(0, r);
        for (uint32_t x = 0; x < dst.w; ++x) {
            const uint32_t x0 = uint32_t(xs[x] >> 16), x1 = std::min(x0 + 1, src.w - 1), fx = uint32_t(xs[x] & 0xFFFF);
            for (uint32_t k = 0; k < bpp; ++k) {
                // The weights add up to 65536 in each direction, so the final sum is scaled by
                // 2^32 and needs 64 bits; 1ull << 31 rounds it. Bytes 10 and 20 at fx = 32768 and
                // fy = 0 give 15. Alpha is blended like a colour.
                const uint64_t t = uint64_t(r0[x0 * bpp + k]) * (65536 - fx) + uint64_t(r0[x1 * bpp + k]) * fx;
                const uint64_t b = uint64_t(r1[x0 * bpp + k]) * (65536 - fx) + uint64_t(r1[x1 * bpp + k]) * fx;
                out[x * bpp + k] = static_cast<uint8_t>((t * (65536 - fy) + b * fy + (1ull << 31)) >> 32);
            }
        }
    }
}

void flipRotatePic(const Pic &src, Pic &dst, unsigned rot, bool flip, bool mirror)
{
    if (src.isYuv()) {
        Yuv420 d = dst.yuv;
        flipRotate(src.yuv, d, rot, flip, mirror);
        return;
    }
    rot &= 3u;
    const uint32_t sw = src.w, sh = src.h;
    // Goes over the output and looks up each pixel's source, which leaves no holes. The two
    // pictures must not share memory, as a pixel could be overwritten before it is read.
    for (uint32_t y = 0; y < dst.h; ++y)
        for (uint32_t x = 0; x < dst.w; ++x) {
            // Undoing mirror and flip on output coordinates first makes them act on the picture as
            // already turned.
            uint32_t tx = mirror ? dst.w - 1 - x : x, ty = flip ? dst.h - 1 - y : y, sx, sy;
            switch (rot) {
            case 0: sx = tx, sy = ty; break;
            // A clockwise quarter turn: for a 4 x 3 source, output (0, 0) takes source (0, 2), the
            // bottom-left corner. The default case turns the other way and starts from the
            // top-right corner.
            case 1: sx = ty, sy = sh - 1 - tx; break;
            case 2: sx = sw - 1 - tx, sy = sh - 1 - ty; break;
            default: sx = sw - 1 - ty, sy = tx; break;
            }
            // The limits keep reads inside the source when dst is larger than the turned picture,
            // including differences that wrapped below 0.
            std::memcpy(dst.px(x, y), src.px(std::min(sx, sw - 1), std::min(sy, sh - 1)), src.bpp);
        }
}

void fillBlack(Pic &p)
{
    if (p.isYuv()) {
        // Black in limited range is luma 16 with both chroma components at 128; zeros would not be
        // neutral.
        for (uint32_t r = 0; r < p.h; ++r)
            std::memset(p.yuv.luma(0, r), 16, p.w);
        for (uint32_t r = 0; r < p.h / 2; ++r)
            for (uint32_t x = 0; x < p.w / 2; ++x)
                *p.yuv.u(x, r) = *p.yuv.v(x, r) = 128;
        return;
    }
    const uint8_t c[4] = {0, 0, 0, 255};
    for (uint32_t r = 0; r < p.h; ++r)
        for (uint32_t x = 0; x < p.w; ++x)
            packPixel(p.fmt, p.px(x, r), c);
}

void blend(Pic &bg, const Pic &ov, uint32_t x0, uint32_t y0, uint32_t weight)
{
    // 1024 is full weight, and larger values count as that.
    weight = std::min(weight, 1024u);
    if (x0 >= bg.w || y0 >= bg.h)
        return;
    // The overlay is cut at the right and bottom edges of the background.
    const uint32_t w = std::min(ov.w, bg.w - x0), h = std::min(ov.h, bg.h - y0);
    // a runs from 0, background only, to 255, overlay only: 200 over 100 at a = 128 gives 150.
    auto mix = [](int o, int b, int a) { return static_cast<uint8_t>((o * a + b * (255 - a) + 127) / 255); };
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t c[4];
            int oy, ou, ov2;
            if (ov.isYuv()) {
                oy = *ov.yuv.luma(x, r), ou = *ov.yuv.u(x / 2, r / 2), ov2 = *ov.yuv.v(x / 2, r / 2);
                c[3] = 255;
                yuvToRgb(oy, ou, ov2, c[0], c[1], c[2]);
            } else {
                unpackPixel(ov.fmt, ov.px(x, r), c);
                // The overlay colour is kept both as RGB and as luma and chroma, since the
                // background may be of either kind.
                oy = lumaOf(c[0], c[1], c[2]), ou = cbOf(c[0], c[1], c[2]), ov2 = crOf(c[0], c[1], c[2]);
            }
            // Pixel alpha and overall weight multiply: an opaque pixel at weight 512 gets 127.
            const int a = int(uint32_t(c[3]) * weight / 1024);
            const uint32_t bx = x0 + x, by = y0 + r;
            if (bg.isYuv()) {
                uint8_t *py = bg.yuv.luma(bx, by);
                *py = mix(oy, *py, a);
                // Four luma pixels share a chroma sample, so it is mixed only at the even
                // background position. Mixing at each of the four would apply the overlay
                // repeatedly.
                if (!(bx & 1) && !(by & 1) && bx / 2 < bg.w / 2 && by / 2 < bg.h / 2) {
                    uint8_t *pu = bg.yuv.u(bx / 2, by / 2), *pv = bg.yuv.v(bx / 2, by / 2);
                    *pu = mix(ou, *pu, a);
                    *pv = mix(ov2, *pv, a);
                }
            } else {
                uint8_t b[4];
                uint8_t *p = bg.px(bx, by);
                unpackPixel(bg.fmt, p, b);
                for (int k = 0; k < 3; ++k)
                    b[k] = mix(c[k], b[k], a);
                // Coverage adds up: an opaque background stays at 255, and a fully transparent one
                // takes the overlay's a.
                b[3] = static_cast<uint8_t>(a + (b[3] * (255 - a) + 127) / 255);
                packPixel(bg.fmt, p, b);
            }
        }
}

void perspectivePoint(const int64_t m[9], double x, double y, double &sx, double &sy)
{
    const double X = double(m[0]) * x + double(m[1]) * y + double(m[2]);
    const double Y = double(m[3]) * x + double(m[4]) * y + double(m[5]);
    // The matrix is used without any scale, because a factor common to all nine elements cancels
    // in the division. A divisor of exactly 0 is replaced by a tiny one, which avoids dividing by
    // zero.
    double W = double(m[6]) * x + double(m[7]) * y + double(m[8]);
    if (W == 0)
        W = 1e-9;
    sx = X / W;
    sy = Y / W;
}

void meshPoint(const kz_ivps_mesh_point *t, uint32_t mw, uint32_t mh, uint32_t w, uint32_t h, double x, double y,
               double &sx, double &sy)
{
    // Without a table each point maps to itself.
    if (!t || !mw || !mh) {
        sx = x;
        sy = y;
        return;
    }
    // Stretches the grid so that its first and last columns fall on the first and last pixels:
    // with w = 1920 and mw = 33, x = 1919 gives 32. A single column or row counts as constant.
    const double gx = mw > 1 ? x * (mw - 1) / (w > 1 ? w - 1 : 1) : 0;
    const double gy = mh > 1 ? y * (mh - 1) / (h > 1 ? h - 1 : 1) : 0;
    // Negative values are raised to 0 before the conversion, since converting them to unsigned is
    // undefined. At the last grid point both neighbours are the same entry.
    const uint32_t i0 = std::min<uint32_t>(uint32_t(std::max(0.0, gx)), mw - 1);
    const uint32_t j0 = std::min<uint32_t>(uint32_t(std::max(0.0, gy)), mh - 1);
    const uint32_t i1 = std::min(i0 + 1, mw - 1), j1 = std::min(j0 + 1, mh - 1);
    const double fx = std::min(1.0, gx - i0), fy = std::min(1.0, gy - j0);
    auto pt = [&](uint32_t i, uint32_t j) { return t[size_t(j) * mw + i]; };
    // Takes the coordinate as a member pointer, so nX and nY get the same interpolation. The
    // division turns the table's fixed-point values into pixels.
    auto lerp = [&](int32_t kz_ivps_mesh_point::*c) {
        const double top = pt(i0, j0).*c * (1 - fx) + pt(i1, j0).*c * fx;
        const double bot = pt(i0, j1).*c * (1 - fx) + pt(i1, j1).*c * fx;
        return (top * (1 - fy) + bot * fy) / KZ_IVPS_GDC_MESH_ONE;
    };
    sx = lerp(&kz_ivps_mesh_point::nX);
    sy = lerp(&kz_ivps_mesh_point::nY);
}

void remap(const Yuv420 &src, Yuv420 &dst, void (*at)(void *, double, double, double &, double &), void *ctx)
{
    if (!src.w || !src.h)
        return;
    auto sample = [](double sx, double sy, uint32_t w, uint32_t h, auto get) {
        // Points outside the source take the nearest border pixel. The clamping also has to
        // precede the unsigned conversions below.
        sx = std::min(std::max(sx, 0.0), double(w - 1));
        sy = std::min(std::max(sy, 0.0), double(h - 1));
        const uint32_t x0 = uint32_t(sx), y0 = uint32_t(sy);
        const uint32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const double fx = sx - x0, fy = sy - y0;
        const double v = (get(x0, y0) * (1 - fx) + get(x1, y0) * fx) * (1 - fy) +
                         (get(x0, y1) * (1 - fx) + get(x1, y1) * fx) * fy;
        return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v))));
    };
    for (uint32_t y = 0; y < dst.h; ++y)
        for (uint32_t x = 0; x < dst.w; ++x) {
            double sx, sy;
            // The callback must set both sx and sy, which hold nothing before the call.
            at(ctx, x, y, sx, sy);
            *dst.luma(x, y) = sample(sx, sy, src.w, src.h, [&](uint32_t a, uint32_t b) { return double(*src.luma(a, b)); });
        }
    const uint32_t cw = src.w / 2, ch = src.h / 2;
    // A source under two pixels wide or high has no whole chroma sample, and cw - 1 or ch - 1
    // would wrap; dst's chroma is then left as it was.
    if (!cw || !ch)
        return;
    for (uint32_t y = 0; y < dst.h / 2; ++y)
        for (uint32_t x = 0; x < dst.w / 2; ++x) {
            double sx, sy;
            // The callback works in luma coordinates, so the centre of the chroma block is passed
            // and the answer is turned back: x = 3 asks for 6.5, and an unchanged point returns to
            // 3.
            at(ctx, 2.0 * x + 0.5, 2.0 * y + 0.5, sx, sy);
            sx = (sx - 0.5) / 2, sy = (sy - 0.5) / 2;
            *dst.u(x, y) = sample(sx, sy, cw, ch, [&](uint32_t a, uint32_t b) { return double(*src.u(a, b)); });
            *dst.v(x, y) = sample(sx, sy, cw, ch, [&](uint32_t a, uint32_t b) { return double(*src.v(a, b)); });
        }
}

} // namespace ivpspix
} // namespace kz
