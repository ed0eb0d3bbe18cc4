/*
 * Pixel work of the simulated image-processing engines: scaling, crop and
 * resize, quarter turns, flips and mirrors of 4:2:0 pictures in memory, and
 * the mapping of a frame record's planes through their physical addresses.
 * The engines (groups, TDP, GDC) do their work with these; nothing here
 * knows a device node.
 */
#ifndef KZ_IVPS_PIXELS_H
#define KZ_IVPS_PIXELS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kz_ivps_eng.h"
#include "kz_sys.h"

namespace kz {
namespace ivpspix {

// A 4:2:0 picture in memory: NV12, NV21 (one interleaved chroma plane) or
// planar I420 (KZ_FORMAT_YUV420_*).
struct Yuv420 {
    int fmt = KZ_FORMAT_YUV420_SEMIPLANAR;
    uint32_t w = 0, h = 0;
    uint8_t *y = nullptr;
    uint32_t ys = 0;                  // luma stride, bytes
    uint8_t *c1 = nullptr;            // chroma (U plane when planar)
    uint8_t *c2 = nullptr;            // V plane (planar only)
    uint32_t cs = 0;                  // chroma stride, bytes

    bool planar() const { return fmt == KZ_FORMAT_YUV420_PLANAR; }
    uint8_t *luma(uint32_t x, uint32_t r) const { return y + size_t(r) * ys + x; }
    // U and V of chroma sample (x, r).
    uint8_t *u(uint32_t x, uint32_t r) const {
        if (planar())
            return c1 + size_t(r) * cs + x;
        return c1 + size_t(r) * cs + 2 * x + (fmt == KZ_FORMAT_YUV420_SEMIPLANAR_VU ? 1 : 0);
    }
    uint8_t *v(uint32_t x, uint32_t r) const {
        if (planar())
            return c2 + size_t(r) * cs + x;
        return c1 + size_t(r) * cs + 2 * x + (fmt == KZ_FORMAT_YUV420_SEMIPLANAR_VU ? 0 : 1);
    }
};

// True for the three 4:2:0 layouts.
bool isYuv420(int fmt);

struct Rect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

// Bilinear scale of rectangle `from` of `src` into rectangle `to` of `dst`
// (both inside their pictures; chroma at half resolution).
void scale(const Yuv420 &src, Rect from, Yuv420 &dst, Rect to);

// Turns `src` by `rot` quarter turns clockwise (0 to 3), then flips it
// upside down and/or mirrors it, into the whole of `dst`; a turned picture
// whose size differs from dst's is fitted to it (nearest sample). Both
// pictures have the same layout.
void flipRotate(const Yuv420 &src, Yuv420 &dst, unsigned rot, bool flip, bool mirror);

// ---- every layout of the one-shot engines ------------------------------

// Bytes per pixel of a packed layout (public identifiers 65, 83, 72, 71,
// 73, 69, 70, 80, 81); 0 for the 4:2:0 layouts and anything else.
uint32_t packedBytes(int fmt);

// A picture of the TDP and GDC engines: 4:2:0 (yuv) or packed (data rows of
// `stride` bytes).
struct Pic {
    int fmt = KZ_FORMAT_YUV420_SEMIPLANAR;
    uint32_t w = 0, h = 0;
    Yuv420 yuv;
    uint8_t *data = nullptr;
    uint32_t stride = 0;
    uint32_t bpp = 0;

    bool isYuv() const { return isYuv420(fmt); }
    uint8_t *px(uint32_t x, uint32_t r) const { return data + size_t(r) * stride + size_t(x) * bpp; }
    // The part [x, x + w) x [y, y + h) as a picture of its own (4:2:0: x and
    // y even).
    Pic sub(uint32_t x, uint32_t y, uint32_t sw, uint32_t sh) const;
};

// Owned memory for a picture of the given layout and size.
class PicBuf {
public:
    PicBuf(int fmt, uint32_t w, uint32_t h);
    Pic &pic() { return pic_; }

private:
    Pic pic_;
    std::vector<uint8_t> mem_;
};

// Colour of one pixel as R, G, B, A (4:2:0 by BT.601 limited range, as
// ffmpeg converts it) and back.
void rgbaOf(const Pic &p, uint32_t x, uint32_t y, uint8_t rgba[4]);
void packPixel(int fmt, uint8_t *dst, const uint8_t rgba[4]);
void unpackPixel(int fmt, const uint8_t *src, uint8_t rgba[4]);

// Same-size conversion of src into dst's layout.
void convert(const Pic &src, Pic &dst);
// Bilinear scale of src into dst, both in one layout (16-bit packed
// layouts: nearest sample).
void scalePic(const Pic &src, Pic &dst);
// Quarter turns, flip and mirror of src into dst (same layout; dst's size
// the turned picture's).
void flipRotatePic(const Pic &src, Pic &dst, unsigned rot, bool flip, bool mirror);
// Fills the picture black (opaque).
void fillBlack(Pic &p);
// Blends `ov` onto `bg` at (x, y): the overlay's own alpha times
// weight / 1024 (weight above 1024 counts as 1024).
void blend(Pic &bg, const Pic &ov, uint32_t x, uint32_t y, uint32_t weight);
// Remap of a 4:2:0 picture: output pixel (x, y) takes the source at the
// point `at` gives (bilinear, clamped to the picture).
void remap(const Yuv420 &src, Yuv420 &dst, void (*at)(void *ctx, double x, double y, double &sx, double &sy),
           void *ctx);

// Source point of output pixel (x, y) under a perspective matrix (nine
// values in row order, any common scale) and under a user mesh of mw x mh
// points spread over a w x h output (both as the engines' header lays them
// out); the mesh reads only its mw x mh points.
void perspectivePoint(const int64_t m[9], double x, double y, double &sx, double &sy);
void meshPoint(const kz_ivps_mesh_point *mesh, uint32_t mw, uint32_t mh, uint32_t w, uint32_t h, double x, double y,
               double &sx, double &sy);

// The planes of a 4:2:0 frame record, mapped through their physical
// addresses (a plane address of 0 follows the previous plane directly).
class MappedYuv420 {
public:
    // Maps a picture of w x h pixels whose luma rows are `stride` bytes; the
    // chroma stride is the record's, or the luma's (half of it when planar).
    // False when the layout is not 4:2:0 or a plane lies outside its block.
    bool map(const KZ_VIDEO_FRAME_T &f, uint32_t w, uint32_t h, uint32_t stride);
    Yuv420 &pic() { return pic_; }
    const Yuv420 &pic() const { return pic_; }

private:
    Yuv420 pic_;
    kz::SysMapping y_, c1_, c2_;
};

} // namespace ivpspix
} // namespace kz

#endif /* KZ_IVPS_PIXELS_H */
