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
