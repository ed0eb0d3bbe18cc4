/*
 * libkz_npu_cv_kit: the NPU vision-operator library (colour conversion,
 * crop and resize).
 *
 * Images live in contiguous memory; the operators read and write them
 * through their physical addresses. Every operator first checks that the
 * NPU's hard mode (KZ_NPU_Get_Attr of the NPU library) admits the model
 * type: hard mode 0 admits type 0, hard mode 3 types 5 and 6. Every
 * rejected call returns KZ_ERR_NPU_CV_PARAM; 0 is success.
 */
#ifndef KZ_NPU_CV_H
#define KZ_NPU_CV_H

#include <stdint.h>

#include "kz_interpreter_external.h" /* model types and hard modes */
#include "kz_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_ERR_NPU_CV_PARAM 0x80061181u

typedef enum {
    KZ_NPU_CV_FDT_RAW10 = 1,
    KZ_NPU_CV_FDT_RAW12 = 2,
    KZ_NPU_CV_FDT_RAW16 = 3,
    KZ_NPU_CV_FDT_NV12 = 4,
    KZ_NPU_CV_FDT_NV21 = 5,
    KZ_NPU_CV_FDT_RGB = 6,
    KZ_NPU_CV_FDT_BGR = 7,
    KZ_NPU_CV_FDT_RGBA = 8,
    KZ_NPU_CV_FDT_GRAY = 9,
    KZ_NPU_CV_FDT_YUV444 = 10,
    KZ_NPU_CV_FDT_UV = 11,
    KZ_NPU_CV_FDT_YUV422 = 12,
    KZ_NPU_CV_FDT_QUAD16_13 = 13,
    KZ_NPU_CV_FDT_QUAD16_14 = 14,
    KZ_NPU_CV_FDT_QUAD16_15 = 15,
    KZ_NPU_CV_FDT_QUAD16_16 = 16,
    KZ_NPU_CV_FDT_UYVY = 17,
    KZ_NPU_CV_FDT_YUYV = 18,
    KZ_NPU_CV_FDT_YUV420_LEGACY = 19,
    KZ_NPU_CV_FDT_LAB = 20,
} KZ_NPU_CV_FrameDataType;

/* An image in contiguous memory. Semi-planar chroma follows the luma plane
 * directly (nHeight x row stride bytes after pPhy). */
typedef struct {
    uint8_t *pVir;                  /* CPU address (informative) */
    uint64_t pPhy;                  /* physical address the NPU uses */
    uint32_t nSize;                 /* bytes */
    uint32_t nWidth;
    uint32_t nHeight;
    KZ_NPU_CV_FrameDataType eDtype;
    uint32_t nReserved0;
    uint32_t nStrideW;              /* row stride in pixels, 0: nWidth */
    uint32_t nReserved1;
} KZ_NPU_CV_Image;

/* A region of an image, in its pixels (truncated toward zero). */
typedef struct {
    float fX;
    float fY;
    float fW;
    float fH;
} KZ_NPU_CV_Box;

/* Placement of a resized box in its destination, one value per axis. */
typedef enum {
    KZ_NPU_CV_RESIZE_ALIGN_NONE = 0,   /* stretched to the whole destination */
    KZ_NPU_CV_RESIZE_ALIGN_START = 1,  /* aspect kept, at the left or top */
    KZ_NPU_CV_RESIZE_ALIGN_CENTER = 2, /* aspect kept, centred */
    KZ_NPU_CV_RESIZE_ALIGN_END = 3,    /* aspect kept, at the right or bottom */
} KZ_NPU_CV_ImageResizeAlignParam;

/* Fill of a destination around a box whose aspect is kept: element 0 for
 * single-plane images and luma planes (all three channels of RGB and BGR),
 * element 1 for UV planes. */
typedef struct {
    uint8_t au8Color[3];
} KZ_NPU_CV_Color;

/* Converts src into dst's format (same width and height). */
KZ_API int KZ_NPU_CV_CSC(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src,
                         KZ_NPU_CV_Image *dst);
KZ_API const char *KZ_NPU_CV_Version(void);

/* Crops each box (a null list or entry: the whole source) out of an NV12,
 * NV21, RGB, BGR or GRAY source and resizes it into its destination (all of
 * one size and of the source's format). */
KZ_API int KZ_NPU_CV_CropResizeImage(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src,
                                     uint32_t count, KZ_NPU_CV_Image **dst, KZ_NPU_CV_Box **boxes,
                                     KZ_NPU_CV_ImageResizeAlignParam horizontal,
                                     KZ_NPU_CV_ImageResizeAlignParam vertical, KZ_NPU_CV_Color color);
/* The same for a 4:2:0 picture given as a GRAY luma image and a UV chroma
 * image of half its size (boxes in luma pixels). */
KZ_API int KZ_NPU_CV_CropResizeImageForSplitYUV(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src_y,
                                                const KZ_NPU_CV_Image *src_uv, uint32_t count,
                                                KZ_NPU_CV_Image **dst_y, KZ_NPU_CV_Image **dst_uv,
                                                KZ_NPU_CV_Box **boxes, KZ_NPU_CV_ImageResizeAlignParam horizontal,
                                                KZ_NPU_CV_ImageResizeAlignParam vertical, KZ_NPU_CV_Color color);

/* Messages are written while the level is above 2 (environment variable
 * KZ_NPU_CV_LOG_LEVEL: ERROR, WARNING, INFO or DEBUG; default WARNING). */
KZ_API extern int g_npu_cv_log_level;


#ifdef __cplusplus
}
#endif

#endif /* KZ_NPU_CV_H */
