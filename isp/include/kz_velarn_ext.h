/*
 * The video-input extension interface of libkz_velarn: a second process
 * takes frames out of a running video-input pipeline and gives them back,
 * reads the device and pipe attributes as the driver holds them, changes the
 * depth of the driver's frame queues and selects the I2C pad, on a
 * descriptor of the ISP device of its own.
 *
 * Frames come in the system library's video frame record inside a frame
 * descriptor area of KZ_SYS_FRAME_DESC_SIZE bytes (the words past the video
 * frame record carry the raw frame's details), filled by word: 0 width,
 * 1 height, 2 format, 8 stride, 9 second-plane stride (format 1), 28/29
 * physical address, 30/31 the second plane's (format 1), 52 block id, 58 to
 * 61 time stamp and sequence number, 136 raw type, 137 and 138 the frame
 * node's two bytes.
 *
 * Queues and sources of the frame kinds:
 *   YUV of pipe p, channel 3, 4, 5     queue p, source 8, 10, 12 (others 0);
 *                                      release: the caller's source
 *   raw of device d, channel c         queue 2 (d + c), + 1 when the device
 *                                      has no non-image data; source 1
 *   IFE raw of device d, channel c     queue c + 6 d; source 4, release 3
 *   NPU raw of device d                queue d; source 6
 */
#ifndef KZ_VELARN_EXT_H
#define KZ_VELARN_EXT_H

#include <stddef.h>
#include <stdint.h>

#include "kz_root.h"   /* KZ_API */
#include "kz_sys.h"    /* KZ_VIDEO_FRAME_T */
#include "kz_velarn.h" /* attribute records */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    KZ_VIDEO_FRAME_T tFrame;  /* words 0 to 131 */
    uint32_t nExt[(KZ_SYS_FRAME_DESC_SIZE - sizeof(KZ_VIDEO_FRAME_T)) / 4]; /* words 132 on */
} KZ_VIN_EXT_FRAME_T;

/* The driver's device attributes (command 0x29). */
typedef struct {
    uint32_t nReserved0;
    uint32_t eDevWorkMode;   /*  4 */
    uint32_t eSnsMode;       /*  8 */
    uint32_t nRawType;       /* 12 */
    uint32_t eBayerPattern;  /* 16 */
    uint32_t nRgn[4];        /* 20 x, y, width, height */
    uint32_t bNonImgEnable;  /* 36 */
    uint32_t nNonImgWidth;   /* 40 */
    uint32_t nNonImgHeight;  /* 44 */
    uint32_t nNonImgRawType; /* 48 */
    uint8_t nNonImgDT;       /* 52 */
    uint8_t nNonImgVC;       /* 53 */
    uint8_t nPad[6];
} KZ_VIN_EXT_DEV_ATTR_T;     /* 60 */

/* The driver's pipe attributes (command 0x27). */
typedef struct {
    uint32_t nReserved0;
    uint32_t ePreOutput;     /*  4 */
    uint32_t nWidth;         /*  8 */
    uint32_t nHeight;        /* 12 */
    uint32_t nReserved1[4];
    uint32_t nRawType;       /* 32 */
    uint32_t ePipeDataSrc;   /* 36 */
    uint32_t nReserved2;
    uint32_t eBayerPattern;  /* 44 */
    uint32_t eSnsMode;       /* 48 */
    uint32_t nReserved3;
    uint32_t nReserved;      /* 56 */
    uint32_t nReserved4;
    uint8_t nBypass;         /* 64 bits 0 to 2 */
    uint8_t nPad0[3];
    int8_t nSrcFrameRate;    /* 68 */
    int8_t nDstFrameRate;    /* 69 */
    uint8_t nPad1[2];
} KZ_VIN_EXT_PIPE_ATTR_T;    /* 72 */

KZ_API int32_t KZ_VIN_EXT_Init(void);
KZ_API int32_t KZ_VIN_EXT_Deinit(void);
/* Pads 0 to 3; only pad 1 changes the selection. */
KZ_API int32_t KZ_VIN_EXT_I2CPadSel(uint32_t pad);
KZ_API int32_t KZ_VIN_EXT_GetAttr(uint32_t dev, KZ_VIN_DEV_ATTR_T *attr);
KZ_API int32_t KZ_VIN_EXT_GetPipeAttr(uint32_t pipe, KZ_VIN_PIPE_ATTR_T *attr);
KZ_API int32_t KZ_VIN_EXT_GetYuvFrame(uint32_t pipe, uint32_t chn, KZ_VIN_EXT_FRAME_T *frame, int32_t timeoutMs);
KZ_API int32_t KZ_VIN_EXT_ReleaseYuvFrame(uint32_t pipe, uint32_t src, const KZ_VIN_EXT_FRAME_T *frame);
KZ_API int32_t KZ_VIN_EXT_GetRawFrame(uint32_t dev, uint32_t chn, KZ_VIN_EXT_FRAME_T *frame, int32_t timeoutMs);
KZ_API int32_t KZ_VIN_EXT_ReleaseRawFrame(uint32_t dev, uint32_t chn, const KZ_VIN_EXT_FRAME_T *frame);
KZ_API int32_t KZ_VIN_EXT_GetIfeRawFrame(uint32_t dev, uint32_t chn, KZ_VIN_EXT_FRAME_T *frame, int32_t timeoutMs);
KZ_API int32_t KZ_VIN_EXT_ReleaseIfeRawFrame(uint32_t dev, uint32_t chn, const KZ_VIN_EXT_FRAME_T *frame);
KZ_API int32_t KZ_VIN_EXT_GetNpuRawFrame(uint32_t dev, uint32_t index, KZ_VIN_EXT_FRAME_T *frame, int32_t timeoutMs);
KZ_API int32_t KZ_VIN_EXT_ReleaseNpuRawFrame(uint32_t dev, uint32_t index, const KZ_VIN_EXT_FRAME_T *frame);
KZ_API int32_t KZ_VIN_EXT_FifoDepthChange(uint32_t pipe, uint32_t depth);
/* The depth, or -1. */
KZ_API int32_t KZ_VIN_EXT_GetFifoDepth(uint32_t queue, uint32_t pipe, uint32_t direct);
KZ_API int32_t KZ_VIN_EXT_SetFifoDepth(uint32_t queue, uint32_t pipe, uint32_t direct, uint32_t depth);

#ifdef __cplusplus
}
static_assert(sizeof(KZ_VIN_EXT_FRAME_T) == KZ_SYS_FRAME_DESC_SIZE, "extension frame record");
static_assert(sizeof(KZ_VIN_EXT_DEV_ATTR_T) == 60 && offsetof(KZ_VIN_EXT_DEV_ATTR_T, nRgn) == 20 &&
                  offsetof(KZ_VIN_EXT_DEV_ATTR_T, nNonImgDT) == 52,
              "driver device attributes");
static_assert(sizeof(KZ_VIN_EXT_PIPE_ATTR_T) == 72 && offsetof(KZ_VIN_EXT_PIPE_ATTR_T, nRawType) == 32 &&
                  offsetof(KZ_VIN_EXT_PIPE_ATTR_T, eBayerPattern) == 44 &&
                  offsetof(KZ_VIN_EXT_PIPE_ATTR_T, nReserved) == 56 &&
                  offsetof(KZ_VIN_EXT_PIPE_ATTR_T, nBypass) == 64 &&
                  offsetof(KZ_VIN_EXT_PIPE_ATTR_T, nSrcFrameRate) == 68,
              "driver pipe attributes");
#endif

#endif /* KZ_VELARN_EXT_H */
