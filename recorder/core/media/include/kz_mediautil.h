/*
 * Media frame utilities: size classes and buffer sizes of pictures, pool
 * blocks, packed 4:2:2 to NV12 conversion, crop-resize and JPEG encoding of
 * single video frames, and writing a buffer to a file.
 *
 * Every "Get" fills a destination whose buffer is a pool block of the
 * common pools; its "Release" twin gives the block back. Log tag "MediaUtil".
 */
#ifndef KZ_MEDIAUTIL_H
#define KZ_MEDIAUTIL_H

#include <stdint.h>

#include "kz_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A JPEG picture in a pool block (JpegFrameGet). */
typedef struct JpegFrameBuf {
    uint8_t *pData;     /* the block's CPU address, JPEG bytes from the start */
    uint32_t u32Len;    /* JPEG length */
    KZ_BLK nBlkId;      /* the block, KZ_INVALID_BLOCKID for none */
} JpegFrameBuf;

/* Size class: 0 when a side is 3656 or more, 1 when a side is 2000 or more,
 * 2 for 1920 x 1080, 3 for 1080 x 720, 4 otherwise. */
KZ_API int GetVideoSize(uint32_t width, uint32_t height);

/* Buffer bytes of a picture (stride 0: width rounded up to the alignment);
 * 0 for a bad size, an unaligned stride or an unknown format. */
KZ_API uint32_t CalcImgSize(uint32_t stride, uint32_t width, uint32_t height, int32_t format, uint32_t align);

/* Takes a block of `size` bytes (pool -1: any common pool) and its two
 * addresses. 0, or -1 no block, -2 no physical address, -3 no virtual
 * address (the block is released in both). */
KZ_API int BufPoolBlockAddrGet(KZ_POOL pool, uint32_t size, uint64_t *phys, void **virt, KZ_BLK *blk);

/* Converts the packed 4:2:2 source into the NV12 destination's pool block
 * (block id and first-plane physical address set by the caller). 1 or 0. */
KZ_API int CSC_UV422_TO_NV12(const KZ_VIDEO_FRAME_T *src, KZ_VIDEO_FRAME_T *dst);

/* The source as NV12 in a new block. 1 or 0. */
KZ_API int UV422ToNV12Get(const KZ_VIDEO_FRAME_T *src, KZ_VIDEO_FRAME_T *dst);
KZ_API int UV422ToNV12Release(KZ_VIDEO_FRAME_T *frame);

/* The source scaled to width x height (rounded up to even) as NV12 in a new
 * block. 1 or 0. */
KZ_API int ResizeFrameGet(const KZ_VIDEO_FRAME_T *src, KZ_VIDEO_FRAME_T *dst, uint32_t width, uint32_t height);
KZ_API int ResizeFrameRelease(KZ_VIDEO_FRAME_T *frame);

/* The picture (planar 4:2:0, NV12 or NV21) as a JPEG of at most `limit`
 * bytes in a new block. 1 or 0 (no block kept). */
KZ_API int JpegFrameGet(const KZ_VIDEO_FRAME_T *frame, JpegFrameBuf *out, uint32_t limit);
KZ_API int JpegFrameRelease(JpegFrameBuf *out);

/* Writes the buffer to `path`. 0, or 1 after a failed write. */
KZ_API int SaveDataToFile(const void *data, uint32_t len, const char *path);

#ifdef __cplusplus
}
#endif

#endif /* KZ_MEDIAUTIL_H */
