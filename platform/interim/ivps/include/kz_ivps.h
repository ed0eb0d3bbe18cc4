/*
 * libkz_ivps: the image-processing library (one-shot operations).
 *
 * Frames are libkz_sys video frame records; the engine reads and writes
 * them through their physical plane addresses. Results are 0 or a
 * 0x800D0000-based code.
 */
#ifndef KZ_IVPS_H
#define KZ_IVPS_H

#include <stdint.h>

#include "kz_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_ERR_IVPS_ILLEGAL_PARAM 0x800D010Au /* sizes, alignment, zero address, bad mode */
#define KZ_ERR_IVPS_NULL_PTR      0x800D010Bu /* null pointer, or a frame that cannot be mapped */
#define KZ_ERR_IVPS_NO_DATA       0x800D0120u /* the engine produced no frame */

#define KZ_IVPS_MIN_SIZE 32
#define KZ_IVPS_MAX_SIZE 4096

/* Crop-resize attributes. Aspect mode 0 stretches to the output, 2 scales
 * into the output window (x0 rounded up to 16, y0 to even; a zero width or
 * height means the whole output); mode 1 (aligned aspect) is stretched by
 * the CPU implementation. */
typedef struct {
    uint32_t eAspectMode;           /*  0 0, 1 or 2 */
    uint32_t u32BorderColor;        /*  4 0xRRGGBB */
    uint32_t u32HorAlign;           /*  8 mode 1 */
    uint32_t u32VerAlign;           /* 12 mode 1 */
    uint16_t u16X0;                 /* 16 output window (mode 2) */
    uint16_t u16Y0;                 /* 18 */
    uint16_t u16Width;              /* 20 */
    uint16_t u16Height;             /* 22 */
} KZ_IVPS_CROP_RESIZE_ATTR_T;       /* 24 */

KZ_API int32_t KZ_IVPS_Init(void);
KZ_API int32_t KZ_IVPS_Deinit(void);

/*
 * Scales the source (or its crop rectangle: the frame's valid window when
 * its right and bottom are non-zero) into the destination's buffer, in the
 * destination's format, at the destination's width and height (the
 * source's when either is 0). A destination stride of 0 becomes the output
 * width rounded up to 16; a non-zero one must be a multiple of 16.
 */
KZ_API int32_t KZ_IVPS_CropResize(const KZ_VIDEO_FRAME_T *src, KZ_VIDEO_FRAME_T *dst,
                                  const KZ_IVPS_CROP_RESIZE_ATTR_T *attr);

/* ---- flip and rotation (CPU implementation until the engine library
 * lands; same interface and codes) ---------------------------------------- */

/*
 * Turns the source by `rotation` quarter turns clockwise (0 to 3) and flips
 * it (`flipMode` 1 upside down, 2 mirrored, 3 both, other values neither)
 * into the destination's buffer. Output size: the destination's width and
 * height when both are non-zero, otherwise the source's, exchanged for
 * rotation 1 and 3 (a turned picture that does not match the output size is
 * scaled to it). Output format is the source's (NV12, NV21 or planar 4:2:0);
 * a destination stride of 0 becomes the output width rounded up to 16, a
 * non-zero one must be a multiple of 16. The destination record is filled
 * (size, stride, format, plane addresses, time stamp, sequence number).
 */
KZ_API int32_t KZ_IVPS_FlipAndRotation(const KZ_VIDEO_FRAME_T *src, int32_t flipMode, int32_t rotation,
                                       KZ_VIDEO_FRAME_T *dst);

#ifdef __cplusplus
}
static_assert(sizeof(KZ_IVPS_CROP_RESIZE_ATTR_T) == 24, "KZ_IVPS_CROP_RESIZE_ATTR_T layout");
#endif

#endif /* KZ_IVPS_H */
