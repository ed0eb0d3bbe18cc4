// Crop-resize of the image-processing library, done on the CPU: the frames
// are reached through their physical addresses (libkz_sys mappings), as the
// engine would read and write them.

#include "kz_ivps.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kz_common.h"

namespace {

// Callers must have a local string named fn in scope, because the macro passes it as the function
// name. The letter must be a string literal, since it is joined to the format at compile time.
#define IVPS_LOG(lvl, letter, fmt, ...)                                                                  \
    KZ_SYS_LogPrint_Ex(lvl, "IVPS", 13, "[" letter "][%32s][%4d]: " fmt "\n", fn, __LINE__, ##__VA_ARGS__)
#define IVPS_ERR(fmt, ...) IVPS_LOG(3, "E", fmt, ##__VA_ARGS__)
#define IVPS_INFO(fmt, ...) IVPS_LOG(6, "I", fmt, ##__VA_ARGS__)

// The codes start at 0x800D0000, above the int32_t range, so callers receive them as negative
// numbers.
int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

using Mapped = kz::SysMapping;

// Both frames must pass this test before Picture::map, which treats every format other than planar
// as interleaved chroma.
bool yuv420(int fmt) {
    return fmt == KZ_FORMAT_YUV420_PLANAR || fmt == KZ_FORMAT_YUV420_SEMIPLANAR ||
           fmt == KZ_FORMAT_YUV420_SEMIPLANAR_VU;
}

// A mapped 4:2:0 picture in one of the three layouts.
struct Picture {
    // Holds one of the three layouts so that scale() can read and write U and V without knowing
    // which it is. c2 stays unmapped for the interleaved layouts, where c1 carries both
    // components.
    int fmt = 0;
    uint32_t w = 0, h = 0;
    uint32_t ys = 0, cs = 0;           // luma and chroma strides
    Mapped y, c1, c2;

    // Maps the planes of a frame whose luma is w x h rows of stride `stride`.
    bool map(const KZ_VIDEO_FRAME_T &f, uint32_t width, uint32_t height, uint32_t stride) {
        fmt = f.enImgFormat;
        w = width;
        h = height;
        ys = stride;
        // Rounding up keeps the chroma row of an odd last luma row: 33 rows need 17.
        const uint32_t ch = (h + 1) / 2;
        const bool planar = fmt == KZ_FORMAT_YUV420_PLANAR;
        // A missing chroma stride follows from the luma stride: half of it for planar, all of it
        // for interleaved pairs. A luma stride of 1920 gives 960 or 1920.
        cs = f.u32PicStride[1] ? f.u32PicStride[1] : (planar ? (ys + 1) / 2 : ys);
        // A chroma row must hold its samples, with the width rounded up to whole pairs. An
        // interleaved picture 33 wide needs 34 bytes, so a stride of 33 is refused.
        if (cs < (planar ? (w + 1) / 2 : ((w + 1) / 2) * 2))
            return false;
        uint64_t a0 = f.u64PhyAddr[0];
        // A zero chroma address means the plane directly follows the luma rows. With stride 1920
        // and 1080 rows it starts 2073600 bytes after a0.
        uint64_t a1 = f.u64PhyAddr[1] ? f.u64PhyAddr[1] : a0 + uint64_t(ys) * h;
        if (!y.map(a0, uint64_t(ys) * h) || !c1.map(a1, uint64_t(cs) * ch))
            return false;
        if (planar) {
            uint64_t a2 = f.u64PhyAddr[2] ? f.u64PhyAddr[2] : a1 + uint64_t(cs) * ch;
            // u() and v() share the single stride cs, so a V plane with a different stride can't
            // be addressed and is refused.
            uint32_t s2 = f.u32PicStride[2] ? f.u32PicStride[2] : cs;
            if (s2 != cs || !c2.map(a2, uint64_t(cs) * ch))
                return false;
        }
        return true;
    }
    // No bounds are checked here or in u() and v(); callers must stay inside the mapped rows and
    // strides.
    uint8_t *luma(uint32_t x, uint32_t r) const { return y.get() + size_t(r) * ys + x; }
    // U and V of chroma sample (x, r).
    uint8_t *u(uint32_t x, uint32_t r) const {
        if (fmt == KZ_FORMAT_YUV420_PLANAR)
            return c1.get() + size_t(r) * cs + x;
        // An interleaved sample takes two bytes. U is the first of the pair, or the second in the
        // VU order; v() picks the other one.
        return c1.get() + size_t(r) * cs + 2 * x + (fmt == KZ_FORMAT_YUV420_SEMIPLANAR_VU ? 1 : 0);
    }
    uint8_t *v(uint32_t x, uint32_t r) const {
        if (fmt == KZ_FORMAT_YUV420_PLANAR)
            return c2.get() + size_t(r) * cs + x;
        return c1.get() + size_t(r) * cs + 2 * x + (fmt == KZ_FORMAT_YUV420_SEMIPLANAR_VU ? 0 : 1);
    }
};

// Source positions (16.16 fixed point) of `n` output samples over [off, off + len).
std::vector<int64_t> positions(uint32_t n, uint32_t off, uint32_t len) {
    std::vector<int64_t> pos(n);
    for (uint32_t i = 0; i < n; ++i) {
        // Sample centres are aligned: the position is (i + 0.5) * len / n - 0.5. Reducing 4
        // samples to 2 gives 0.5 and 2.5, stored as 32768 and 163840.
        int64_t p = (int64_t(2 * i + 1) * len * 65536) / (2 * int64_t(n)) - 32768;
        // Enlarging puts the first positions below zero: 2 samples to 4 starts at -0.25. Clamping
        // before the offset is added keeps them inside the rectangle; the far end is left for
        // bilinear() to clamp.
        pos[i] = std::max<int64_t>(0, p) + int64_t(off) * 65536;
    }
    return pos;
}

// Blends the four samples around a 16.16 position. maxX and maxY are the last usable indexes, not
// sizes.
template <typename Get>
uint8_t bilinear(Get get, int64_t px, int64_t py, uint32_t maxX, uint32_t maxY) {
    uint32_t x0 = static_cast<uint32_t>(px >> 16), y0 = static_cast<uint32_t>(py >> 16);
    uint32_t fx = static_cast<uint32_t>(px & 0xFFFF), fy = static_cast<uint32_t>(py & 0xFFFF);
    // At the last column or row both neighbours become the same sample, so the edge is repeated
    // and nothing beyond it is read.
    x0 = std::min(x0, maxX);
    y0 = std::min(y0, maxY);
    uint32_t x1 = std::min(x0 + 1, maxX), y1 = std::min(y0 + 1, maxY);
    uint64_t top = uint64_t(get(x0, y0)) * (65536 - fx) + uint64_t(get(x1, y0)) * fx;
    uint64_t bot = uint64_t(get(x0, y1)) * (65536 - fx) + uint64_t(get(x1, y1)) * fx;
    // Each pair of weights sums to 65536, so the result carries a factor of 2^32 and adding 2^31
    // rounds to nearest. Halfway between 10 and 21 is 15.5, which becomes 16.
    uint64_t v = (top * (65536 - fy) + bot * fy + (1ull << 31)) >> 32;
    return static_cast<uint8_t>(std::min<uint64_t>(v, 255));
}

// Scales the rectangle (cx, cy, cw, ch) of `src` into the window (ox, oy, ow, oh) of `dst`.
void scale(const Picture &src, uint32_t cx, uint32_t cy, uint32_t cw, uint32_t ch, Picture &dst, uint32_t ox,
           uint32_t oy, uint32_t ow, uint32_t oh) {
    // These inclusive limits stop the interpolation from mixing in pixels outside the crop. cw and
    // ch must not be zero, or the subtraction wraps.
    const uint32_t lastX = cx + cw - 1, lastY = cy + ch - 1;
    // Column and row positions are independent, so each is computed once and not per pixel.
    std::vector<int64_t> xs = positions(ow, cx, cw), ys = positions(oh, cy, ch);
    for (uint32_t r = 0; r < oh; ++r) {
        uint8_t *out = dst.luma(ox, oy + r);
        for (uint32_t c = 0; c < ow; ++c)
            out[c] = bilinear([&](uint32_t x, uint32_t y) { return *src.luma(x, y); }, xs[c], ys[r], lastX, lastY);
    }
    // Chroma: the same mapping at half resolution.
    const uint32_t ccx = cx / 2, ccy = cy / 2, ccw = std::max(1u, (cw + 1) / 2), cch = std::max(1u, (ch + 1) / 2);
    // The limit also respects the source's chroma plane, whose size rounds up: a width of 33 has
    // 17 samples, so the last index is 16.
    const uint32_t cmaxX = std::min(ccx + ccw, (src.w + 1) / 2) - 1, cmaxY = std::min(ccy + cch, (src.h + 1) / 2) - 1;
    // Rounding up gives an odd last luma column or row its chroma. The window origin must be even
    // for ox / 2 and oy / 2 to match the luma exactly.
    const uint32_t oow = (ow + 1) / 2, ooh = (oh + 1) / 2;
    std::vector<int64_t> cxs = positions(oow, ccx, ccw), cys = positions(ooh, ccy, cch);
    for (uint32_t r = 0; r < ooh; ++r) {
        for (uint32_t c = 0; c < oow; ++c) {
            *dst.u(ox / 2 + c, oy / 2 + r) =
                bilinear([&](uint32_t x, uint32_t y) { return *src.u(x, y); }, cxs[c], cys[r], cmaxX, cmaxY);
            *dst.v(ox / 2 + c, oy / 2 + r) =
                bilinear([&](uint32_t x, uint32_t y) { return *src.v(x, y); }, cxs[c], cys[r], cmaxX, cmaxY);
        }
    }
}

} // namespace

extern "C" {

// The operations keep no state between calls, so neither this nor the Deinit call affects them.
int32_t KZ_IVPS_Init(void) { return 0; }
int32_t KZ_IVPS_Deinit(void) { return 0; }

// Checks the arguments, settles the crop, output size and stride, maps both frames, then calls
// scale(). Every error return comes before the first pixel is written. The destination record
// itself is not updated, so a size or stride chosen by default is not reported back.
int32_t KZ_IVPS_CropResize(const KZ_VIDEO_FRAME_T *src, KZ_VIDEO_FRAME_T *dst, const KZ_IVPS_CROP_RESIZE_ATTR_T *attr) {
    static const char fn[] = "KZ_IVPS_CropResize";
    IVPS_INFO("%s enter", fn);
    if (!src || !dst || !attr) {
        IVPS_ERR("null pointer");
        return code(KZ_ERR_IVPS_NULL_PTR);
    }
    if (!src->u64PhyAddr[0] || !dst->u64PhyAddr[0]) {
        IVPS_ERR("Is not postive interger %lld",
                 static_cast<long long>(!src->u64PhyAddr[0] ? src->u64PhyAddr[0] : dst->u64PhyAddr[0]));
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }
    if (src->u32Width < KZ_IVPS_MIN_SIZE || src->u32Width > KZ_IVPS_MAX_SIZE) {
        IVPS_ERR("Invalid width %d, [%d - %d]", static_cast<int>(src->u32Width), KZ_IVPS_MIN_SIZE, KZ_IVPS_MAX_SIZE);
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }
    if (src->u32Height < KZ_IVPS_MIN_SIZE || src->u32Height > KZ_IVPS_MAX_SIZE) {
        IVPS_ERR("Invalid height %d, [%d - %d]", static_cast<int>(src->u32Height), KZ_IVPS_MIN_SIZE,
                 KZ_IVPS_MAX_SIZE);
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }
    // A zero source stride means rows without padding.
    const uint32_t sstride = src->u32PicStride[0] ? src->u32PicStride[0] : src->u32Width;

    // Crop rectangle: the source's valid window when right and bottom are set.
    uint32_t cx = 0, cy = 0, cw = src->u32Width, ch = src->u32Height;
    const int left = src->s16OffsetLeft, top = src->s16OffsetTop;
    const int right = src->s16OffsetRight, bottom = src->s16OffsetBottom;
    // Both edges must be set; if either is zero, the offsets are ignored and the whole picture is
    // used.
    if (right != 0 && bottom != 0) {
        if (left >= right || top >= bottom) {
            IVPS_ERR("Invalid rectangle [%d,%d] [%d,%d]", left, top, right, bottom);
            return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
        }
        // A negative right or bottom becomes a huge unsigned value in the cast and is refused here
        // too.
        if (sstride < static_cast<uint32_t>(right) || src->u32Height < static_cast<uint32_t>(bottom)) {
            IVPS_ERR("(Right:%d Bottom:%d) is out of range (W:%d,H:%d)", right, bottom, static_cast<int>(sstride),
                     static_cast<int>(src->u32Height));
            return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
        }
        // Needed before the casts below, which would turn a negative origin into a huge one.
        if (left < 0 || top < 0) {
            IVPS_ERR("Invalid rectangle [%d,%d] [%d,%d]", left, top, right, bottom);
            return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
        }
        cx = static_cast<uint32_t>(left);
        cy = static_cast<uint32_t>(top);
        cw = static_cast<uint32_t>(right - left);
        ch = static_cast<uint32_t>(bottom - top);
        // The stride bounds the rectangle; the picture itself may be narrower.
        if (cx + cw > src->u32Width)
            cw = src->u32Width > cx ? src->u32Width - cx : 0;
        // Happens when the rectangle lies wholly in the row padding: width 100, stride 112, left
        // 104 and right 110 leave no columns.
        if (cw == 0) {
            IVPS_ERR("(Right:%d Bottom:%d) is out of range (W:%d,H:%d)", right, bottom, static_cast<int>(sstride),
                     static_cast<int>(src->u32Height));
            return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
        }
    }

    // Aspect rule and the output window.
    if (attr->eAspectMode > 2) {
        IVPS_ERR("Aspect Mode:%d is illegal!", static_cast<int>(attr->eAspectMode));
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }
    uint32_t wx = 0, wy = 0, ww = 0, wh = 0;
    if (attr->eAspectMode == 2) {
        // A window at 17 moves to 32. The even results of both roundings keep the chroma origin on
        // a whole sample.
        wx = (attr->u16X0 + 15u) & 0xFFF0u;
        wy = (attr->u16Y0 + 1u) & 0xFFFEu;
        ww = attr->u16Width;
        wh = attr->u16Height;
    }
    IVPS_INFO("dst_x0:%d dst_y0:%d", static_cast<int>(wx), static_cast<int>(wy));
    IVPS_INFO("dst_w:%d dst_h:%d", static_cast<int>(ww), static_cast<int>(wh));

    // The default is the full source size, not the crop's, so a smaller crop is enlarged to it.
    uint32_t ow = src->u32Width, oh = src->u32Height;
    if (dst->u32Width && dst->u32Height) {
        ow = dst->u32Width;
        oh = dst->u32Height;
    }
    uint32_t ostride = dst->u32PicStride[0];
    if (ostride % 16 != 0) {
        IVPS_ERR("stride[%d] is not 16 aligned!", static_cast<int>(ostride));
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }
    // A width of 100 gives a stride of 112.
    if (ostride == 0)
        ostride = (ow + 15) & ~15u;
    if (ostride < ow || ow > 8192 || oh > 8192) {
        IVPS_ERR("stride[%d] is smaller than width %d", static_cast<int>(ostride), static_cast<int>(ow));
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }
    // The two formats need not match; Picture hides the layout, so scaling can also convert
    // between the three.
    if (!yuv420(src->enImgFormat) || !yuv420(dst->enImgFormat)) {
        IVPS_ERR("format %d -> %d not supported", src->enImgFormat, dst->enImgFormat);
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }

    Picture in, out;
    if (!in.map(*src, src->u32Width, src->u32Height, sstride) || !out.map(*dst, ow, oh, ostride)) {
        IVPS_ERR("frame can not be mapped");
        return code(KZ_ERR_IVPS_NULL_PTR);
    }
    // Without a usable window the picture covers the whole output.
    if (attr->eAspectMode != 2 || ww == 0 || wh == 0) {
        wx = wy = 0;
        ww = ow;
        wh = oh;
    }
    // Must come before the clamping below, where ow - wx and oh - wy would otherwise wrap.
    if (wx >= ow || wy >= oh) {
        IVPS_ERR("dst_x0:%d dst_y0:%d out of the output", static_cast<int>(wx), static_cast<int>(wy));
        return code(KZ_ERR_IVPS_ILLEGAL_PARAM);
    }
    // An oversized window is cut at the output's edge: x 608 and width 100 in a 640 wide output
    // leave 32 columns. The source is scaled to the cut size, not cropped.
    ww = std::min(ww, ow - wx);
    wh = std::min(wh, oh - wy);
    scale(in, cx, cy, cw, ch, out, wx, wy, ww, wh);
    return 0;
}

} // extern "C"
