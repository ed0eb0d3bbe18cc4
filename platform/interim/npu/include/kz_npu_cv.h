/*
 * libkz_npu_cv_kit: the NPU vision-operator library (colour conversion).
 *
 * Images live in contiguous memory; the operators read and write them
 * through their physical addresses. Every rejected call returns
 * KZ_ERR_NPU_CV_PARAM; 0 is success.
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

/* Converts src into dst's format (same width and height). */
KZ_API int KZ_NPU_CV_CSC(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src,
                         KZ_NPU_CV_Image *dst);
KZ_API const char *KZ_NPU_CV_Version(void);

/* Messages are written while the level is above 2 (environment variable
 * KZ_NPU_CV_LOG_LEVEL: ERROR, WARNING, INFO or DEBUG; default WARNING). */
KZ_API extern int g_npu_cv_log_level;

/* Host: the hard mode of the simulated NPU (default KZ_NPU_VIRTUAL_1_1). */
KZ_API void KZ_NPU_CV_SetHardMode(int hard_mode);

#ifdef __cplusplus
}
#endif

#endif /* KZ_NPU_CV_H */
