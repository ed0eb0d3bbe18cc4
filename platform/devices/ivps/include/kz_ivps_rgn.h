/*
 * The simulated engine's overlay regions behind /dev/ivps_rgn0 to
 * /dev/ivps_rgn63: each region's canvas, its display record and its
 * attachments to the filters of groups, registered with the other nodes
 * when libkz_ivps loads on a host.
 *
 * The canvas of a region covers the shown elements of its last display
 * record (lines, rectangles, polygons, bitmaps; its x offset a multiple of 8,
 * its width a multiple of 8 and its height even, at most 4096 x 4096) in the
 * record's canvas format, unless the host fixes its place and size. The
 * update command shows the canvas as it is at that moment; the group engine
 * blends what is shown into the frames of the filters it is attached to.
 *
 * Host and engine side only: nothing of the device's programs calls this.
 */
#ifndef KZ_IVPS_RGN_H
#define KZ_IVPS_RGN_H

#include <cstdint>
#include <vector>

#include "kz_ivps_pixels.h"
#include "kz_root.h"

namespace kz {
namespace ivpsrgn {

/*
 * Blends the canvases shown by the regions attached to `filter` of group
 * `grp` (low byte of the filter, as the attach command carries it) into the
 * NV12 or NV21 picture `pic`, whose top-left pixel is (0, 0) of the
 * elements' picture space. Regions go from the lowest layer (record word 4)
 * up, equal layers by handle. A canvas pixel of alpha a weighs
 * a / max x min(record word 12, 1024) / 1024 against the picture (colours
 * BT.601 limited range); 1555 and 5551 pixels are opaque or transparent by
 * their bit, set bits of a 1-bit canvas are white, and a YUV canvas pixel
 * with luma 0 is transparent. Chroma takes the mean of its four pixels'
 * weights. Returns the number of canvases blended.
 */
KZ_API int blend(uint32_t grp, uint32_t filter, ivpspix::Yuv420 &pic);

/* ---- host controls (tests) ------------------------------------------ */

/* The next region command `cmd` (any node) fails with errno `err`. */
KZ_API void failNext(unsigned long cmd, int err);
/* Region commands `cmd` served or failed since the last reset. */
KZ_API uint32_t commandCount(unsigned long cmd);
/* Fixes the canvas of `handle` at (x, y) of the picture with w x h pixels
 * (w or h 0: the elements' bounding box again). */
KZ_API void setCanvas(uint32_t handle, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
/* The canvas information of `handle` says the engine draws its rectangles. */
KZ_API void setNoRect(uint32_t handle, bool on);
/* The canvas information of `handle` gives an address that maps nothing. */
KZ_API void setUnmappable(uint32_t handle, bool on);
/* True while the guard bytes around the canvas of `handle` hold their
 * pattern (true when it has no canvas). */
KZ_API bool guardsIntact(uint32_t handle);

/* A canvas as the last update command showed it. */
struct Shown {
    uint16_t x = 0, y = 0, w = 0, h = 0; /* place in the picture, size */
    uint32_t stride = 0, format = 0;      /* pixels, public identifier */
    std::vector<uint8_t> bytes;
};
/* False when `handle` has shown nothing. */
KZ_API bool shown(uint32_t handle, Shown *out);
/* The (group << 8) | filter values `handle` is attached to, in order. */
KZ_API std::vector<int32_t> attachments(uint32_t handle);
/* Destroys every region (their canvases freed) and clears failures and
 * counts. */
KZ_API void reset();

} // namespace ivpsrgn
} // namespace kz

#endif /* KZ_IVPS_RGN_H */
