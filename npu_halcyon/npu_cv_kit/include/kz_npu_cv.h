/*
 * libkz_npu_cv_kit: the NPU vision-operator library.
 *
 * Images and matrices live in physically contiguous memory; the operators
 * read and write them through their physical addresses. Every operator
 * checks its arguments and that the NPU's hard mode (KZ_NPU_Get_Attr of the
 * NPU library) admits the caller's model type: hard mode 0 admits type 0,
 * hard mode 3 types 5 and 6. Results: 0 for success, KZ_ERR_NPU_CV_PARAM
 * for every rejected call, or the non-zero result of a failed NPU run
 * passed on unchanged. Operators that return a pointer return null instead.
 *
 * Operators that keep state take a context pointer, create the context only
 * after all checks passed, and free it only in their Destroy function,
 * which accepts null. A context is not locked: one context, one thread.
 */
#ifndef KZ_NPU_CV_H
#define KZ_NPU_CV_H

#include <stddef.h>
#include <stdint.h>

#include "kz_interpreter_external.h" /* model types and hard modes */
#include "kz_sys.h"

#ifndef KZ_BASE_TYPES_DEFINED
#define KZ_BASE_TYPES_DEFINED
typedef void KZ_VOID;
typedef uint8_t KZ_U8;
typedef int8_t KZ_S8;
typedef uint16_t KZ_U16;
typedef int16_t KZ_S16;
typedef uint32_t KZ_U32;
typedef int32_t KZ_S32;
typedef uint64_t KZ_U64;
typedef int64_t KZ_S64;
typedef float KZ_F32;
typedef double KZ_F64;
typedef int32_t KZ_BOOL; /* 32-bit: 0 false, anything else true */
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_ERR_NPU_CV_PARAM 0x80061181u

/* ---- pixel formats and data types ------------------------------------ */

/* Pixel formats (0 and values above 20 are invalid). Bytes of an image of
 * height h and row stride s pixels: RAW10 16*h*((s-1)/12+1), RAW12
 * 16*h*((s-1)/10+1), RAW16 2*s*h, NV12/NV21/YUV420_LEGACY s*h*3/2, GRAY
 * s*h, UV, YUV422, UYVY, YUYV 2*s*h, RGB, BGR, YUV444, LAB 3*s*h, RGBA
 * 4*s*h, QUAD16_13 to _16 8*s*h. */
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
    KZ_NPU_CV_FDT_UV = 11,              /* a semi-planar chroma plane on its own */
    KZ_NPU_CV_FDT_YUV422 = 12,
    KZ_NPU_CV_FDT_QUAD16_13 = 13,       /* four 16-bit channels */
    KZ_NPU_CV_FDT_QUAD16_14 = 14,
    KZ_NPU_CV_FDT_QUAD16_15 = 15,
    KZ_NPU_CV_FDT_QUAD16_16 = 16,
    KZ_NPU_CV_FDT_UYVY = 17,
    KZ_NPU_CV_FDT_YUYV = 18,
    KZ_NPU_CV_FDT_YUV420_LEGACY = 19,
    KZ_NPU_CV_FDT_LAB = 20,
} KZ_NPU_CV_FrameDataType;

/* Element types of matrices (values 1 to 10). */
typedef enum {
    KZ_NPU_CV_DT_UINT8 = 1,
    KZ_NPU_CV_DT_INT8 = 2,
    KZ_NPU_CV_DT_UINT16 = 3,
    KZ_NPU_CV_DT_INT16 = 4,
    KZ_NPU_CV_DT_UINT32 = 5,
    KZ_NPU_CV_DT_INT32 = 6,
    KZ_NPU_CV_DT_UINT64 = 7,
    KZ_NPU_CV_DT_INT64 = 8,
    KZ_NPU_CV_DT_FLOAT32 = 9,
    KZ_NPU_CV_DT_FLOAT64 = 10,
} KZ_NPU_CV_DataType;

/* ---- records ---------------------------------------------------------- */

/* An image in contiguous memory. Semi-planar chroma follows the luma plane
 * directly (nHeight x row stride bytes after pPhy). */
typedef struct {
    uint8_t *pVir;                  /*  0 CPU address */
    uint64_t pPhy;                  /*  8 physical address the NPU uses */
    uint32_t nSize;                 /* 16 bytes */
    uint32_t nWidth;                /* 20 */
    uint32_t nHeight;               /* 24 */
    KZ_NPU_CV_FrameDataType eDtype; /* 28 */
    uint32_t nReserved0;            /* 32 callers set 0 */
    uint32_t nStrideW;              /* 36 row stride in pixels, 0: nWidth */
    uint32_t nReserved1;            /* 40 callers set 0 */
} KZ_NPU_CV_Image;                  /* 48 */

/* A row-major matrix in contiguous memory; rows are contiguous (element
 * (r, c) at byte (r * nColumns + c) * element bytes). */
typedef struct _KZ_NPU_CV_Matrix2D {
    void *pVir;                     /*  0 */
    uint64_t pPhy;                  /*  8 */
    uint32_t nRows;                 /* 16 */
    uint32_t nColumns;              /* 20 */
    KZ_NPU_CV_DataType eDataType;   /* 24 */
} KZ_NPU_CV_Matrix2D;               /* 32 */

/* A region of an image, in its pixels (truncated toward zero). */
typedef struct {
    float fX;
    float fY;
    float fW;
    float fH;
} KZ_NPU_CV_Box;                    /* 16 */

/* A point with sub-pixel precision, in pixels. */
typedef struct {
    float fX;
    float fY;
} KZ_NPU_CV_Point;                  /* 8 */

/* Placement of a resized box in its destination, one value per axis. The
 * aspect ratio is kept only when both values are non-zero. */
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
} KZ_NPU_CV_Color;                  /* 3 */

/* Interpolation of the warp: 0 bilinear, any other value nearest. */
typedef enum {
    KZ_NPU_CV_INTERP_BILINEAR = 0,
    KZ_NPU_CV_INTERP_NEAREST = 1,
} KZ_NPU_CV_Interp;

/* The DMA copy: enMode 0 copies stBox of the source into a destination of
 * the box's size; enMode 1 keeps one row of every u8VerSegRows rows and, of
 * every row, the first u8ElemSize pixels of every u8HorSegSize pixels. */
typedef struct {
    int32_t enMode;                 /* 0 */
    union {                         /* 4 */
        KZ_NPU_CV_Box stBox;
        struct {
            uint8_t u8VerSegRows;
            uint8_t u8HorSegSize;
            uint8_t u8ElemSize;
        };
    };
} KZ_NPU_CV_DMA_CTRL;               /* 20 */

/* The 3 x 3 kernel of the Laplacian, weights in the order given. */
typedef struct {
    int8_t as8Kernel[9];
} KZ_NPU_CV_LaplacianParams;        /* 9 */

/* Threshold rule: ranges x <= LowThresh, LowThresh < x <= HighThresh and
 * x > HighThresh become MinValue, MidValue, MaxValue or keep x, by
 * ThreshMode 0 to 7. */
typedef struct {
    int32_t LowThresh;
    int32_t HighThresh;
    int32_t MinValue;
    int32_t MidValue;
    int32_t MaxValue;
    int32_t ThreshMode;
} KZ_NPU_CV_ThreshParams;           /* 24 */

/* The kernel buffer of the matrix addition and subtraction. */
typedef struct _conv_context_t {
    void *vir_addr;                 /*  0 */
    uint64_t phy_addr;              /*  8 */
    int32_t size;                   /* 16 */
} conv_context_t;                   /* 24 */

/* The kernel buffer of the threshold operator. */
typedef struct _thresh_context_t {
    void *vir_addr;                 /*  0 */
    uint64_t phy_addr;              /*  8 */
    int32_t size;                   /* 16 */
} _thresh_context_t;                /* 24 */

/* Opaque contexts, owned by the caller between calls. */
typedef KZ_VOID *KZ_NPU_CV_PyramidDownContext;
typedef KZ_VOID *KZ_NPU_CV_AlphaBlendingContext;
typedef KZ_VOID *KZ_NPU_CV_LaplacianContext;

/* ---- library ---------------------------------------------------------- */

/* "KZ580A_NPU_CV_KIT_v1.2.3" */
KZ_API const char *KZ_NPU_CV_Version(void);
/* The local time "%H:%M:%S" in one static buffer (the same on every call). */
KZ_API char *npu_cv_format_time(void);
/* Messages are written while the level is above 2 (from the environment
 * variable KZ_NPU_CV_LOG_LEVEL at load: ERROR 3, WARNING 4, INFO 6,
 * DEBUG 7, any other or none 4). The host program may change it. */
KZ_API extern int g_npu_cv_log_level;

/* ---- colour conversion and lookup curves ------------------------------- */

/* Converts src into dst's format (same width and height). */
KZ_API int KZ_NPU_CV_CSC(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src,
                         KZ_NPU_CV_Image *dst);
/* dst = 1 / (1 + e^-src) element-wise, FLOAT32. */
KZ_API int KZ_NPU_CV_Sigmoid(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Matrix2D *src,
                             KZ_NPU_CV_Matrix2D *dst);
/* Row-wise softmax, FLOAT32. */
KZ_API int KZ_NPU_CV_Softmax(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Matrix2D *src,
                             KZ_NPU_CV_Matrix2D *dst);
/* The variance of all elements of a UINT8 matrix, as one FLOAT32 in the
 * first element of result. */
KZ_API int KZ_NPU_CV_Variance(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Matrix2D *src,
                              KZ_NPU_CV_Matrix2D *result);

/* ---- crop, resize, warp, pyramids -------------------------------------- */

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
/* Copies each box unscaled into a destination of exactly its size. */
KZ_API int KZ_NPU_CV_CropImage(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src, uint32_t count,
                               KZ_NPU_CV_Image **dst, KZ_NPU_CV_Box **boxes);
/* Perspective warp by the destination-to-source 3 x 3 matrix (row-major);
 * positions outside the source take const_value. */
KZ_API int KZ_NPU_CV_Warp(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src,
                          const KZ_NPU_CV_Image *dst, const float *mat33, KZ_NPU_CV_Interp interp,
                          int const_value);
/* For each point, a patch of its destination's size centred on it. */
KZ_API int KZ_NPU_CV_CropSubpixel(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src, uint32_t count,
                                  KZ_NPU_CV_Point **points, KZ_NPU_CV_Image **dst);
/* dst[0] is the box (null: the whole source), each further level the one
 * before halved; max_level + 1 destinations. */
KZ_API int KZ_NPU_CV_PyramidDown(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Image *src,
                                 const KZ_NPU_CV_Box *box, uint32_t max_level, KZ_NPU_CV_Image **dst);
/* The same into max_level + 1 images the context holds (returned), the
 * compiled task kept for later calls with the same source and box; null on
 * failure. */
KZ_API KZ_NPU_CV_Image *KZ_NPU_CV_FastPyramidDown(KZ_VOID **context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type,
                                                  const KZ_NPU_CV_Image *src, const KZ_NPU_CV_Box *box,
                                                  uint32_t max_level);
KZ_API void KZ_NPU_CV_DestroyPyramidDownContext(KZ_NPU_CV_PyramidDownContext context);

/* ---- blending and copies ----------------------------------------------- */

/* An RGBA foreground blended by its alpha at (x, y) onto an RGBA or NV12
 * background, into an RGBA destination. */
KZ_API int KZ_NPU_CV_AlphaBlending(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Image *background,
                                   const KZ_NPU_CV_Image *foreground, KZ_NPU_CV_Image *dst, KZ_U32 x, KZ_U32 y);
/* The foreground blended through a GRAY mask (resized into buffers the
 * context keeps) onto a background of its format, into dst. */
KZ_API int KZ_NPU_CV_AlphaBlendingWithMaskV2(KZ_VOID **context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type,
                                             const KZ_NPU_CV_Image *background, const KZ_NPU_CV_Image *foreground,
                                             const KZ_NPU_CV_Image *mask, KZ_NPU_CV_Image *dst, KZ_U32 x, KZ_U32 y);
/* The same with the background as destination. */
KZ_API int KZ_NPU_CV_AlphaBlendingWithMask(KZ_VOID **context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type,
                                           KZ_NPU_CV_Image *background, const KZ_NPU_CV_Image *foreground,
                                           const KZ_NPU_CV_Image *mask, KZ_U32 x, KZ_U32 y);
KZ_API void KZ_NPU_CV_DestroyAlphaBlendingContext(KZ_NPU_CV_AlphaBlendingContext context);
/* Direct or interval copy on the DMA unit (KZ_NPU_CV_DMA_CTRL). */
KZ_API int YV_MPI_IVE_DMA(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Image *src, KZ_NPU_CV_Image *dst,
                          KZ_NPU_CV_DMA_CTRL *ctrl);

/* ---- filters ----------------------------------------------------------- */

/* A UINT8 matrix filtered by a 3 x 3 signed kernel into UINT16 or INT16. */
KZ_API int KZ_NPU_CV_Laplacian(KZ_NPU_CV_LaplacianContext *context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type,
                               const KZ_NPU_CV_Matrix2D *src, KZ_NPU_CV_Matrix2D *dst,
                               KZ_NPU_CV_LaplacianParams *params);
KZ_API void KZ_NPU_CV_DestroyLaplacianContext(KZ_NPU_CV_LaplacianContext context);
/* Every element of an 8- or 16-bit matrix through a threshold rule. */
KZ_API int KZ_NPU_CV_Thresh(_thresh_context_t **context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type,
                            KZ_NPU_CV_Matrix2D *src, KZ_NPU_CV_ThreshParams *params, KZ_NPU_CV_Matrix2D *dst);
KZ_API void KZ_NPU_CV_DestroyThreshContext(_thresh_context_t *context);

/* ---- matrices ---------------------------------------------------------- */

/* C = scale * A * B^T (A M x K, B N x K, C M x N). */
KZ_API int KZ_NPU_CV_MatMul(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_F32 scale, const KZ_NPU_CV_Matrix2D *A,
                            const KZ_NPU_CV_Matrix2D *B, KZ_NPU_CV_Matrix2D *C);
/* D = alpha * op(A) * op(B)^T (+ beta * C), the transposes kept in the
 * context. */
KZ_API int KZ_NPU_CV_Sgemm(KZ_VOID **context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_BOOL transpose_a,
                           KZ_BOOL transpose_b, KZ_F32 alpha, const KZ_NPU_CV_Matrix2D *A,
                           const KZ_NPU_CV_Matrix2D *B, KZ_F32 beta, const KZ_NPU_CV_Matrix2D *C,
                           KZ_NPU_CV_Matrix2D *D);
KZ_API void KZ_NPU_CV_DestroySgemmContext(KZ_VOID *context);
/* dst = src0 * src1 / 128 element-wise (16-bit by UINT8). */
KZ_API int KZ_NPU_CV_HadamardProduct(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Matrix2D *src0,
                                     KZ_NPU_CV_Matrix2D *src1, KZ_NPU_CV_Matrix2D *dst);
/* C = alpha * A + B. */
KZ_API int KZ_NPU_CV_Saxpy(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Matrix2D *A, KZ_NPU_CV_Matrix2D *B,
                           KZ_NPU_CV_Matrix2D *C, float alpha);
/* Dst = A + B and Dst = A - B on 8-bit matrices (kernel in the context). */
KZ_API int KZ_NPU_CV_MatAdd(conv_context_t **context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Matrix2D *A,
                            KZ_NPU_CV_Matrix2D *B, KZ_NPU_CV_Matrix2D *Dst);
KZ_API int KZ_NPU_CV_MatSub(conv_context_t **context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Matrix2D *A,
                            KZ_NPU_CV_Matrix2D *B, KZ_NPU_CV_Matrix2D *Dst);
KZ_API void KZ_NPU_CV_DestroyConvArithContext(conv_context_t *context);
/* dst = ratio * src on 16-bit matrices. */
KZ_API int KZ_NPU_CV_MultRatio(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Matrix2D *src,
                               KZ_NPU_CV_Matrix2D *dst, double ratio);
/* dst = src / |src| (FLOAT32), partial sums in the context. */
KZ_API int KZ_NPU_CV_L2Normalize(KZ_VOID **context, KZ_NPU_SDK_EX_MODEL_TYPE_T model_type,
                                 const KZ_NPU_CV_Matrix2D *src, KZ_NPU_CV_Matrix2D *dst);
KZ_API void KZ_NPU_CV_DestroyL2NormalizeContext(KZ_NPU_CV_Matrix2D *context);
/* result[0] = sum a*b, result[1] = sum a*a, result[2] = sum b*b. */
KZ_API int KZ_NPU_CV_NCC(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, KZ_NPU_CV_Image *src0, KZ_NPU_CV_Image *src1,
                         int64_t *result);
/* Per row of src one value into the R x 1 dst: method SUM 0, MAX 1,
 * ARGMAX 2, MIN 3, ARGMIN 4, EQUAL_VALUE 5. */
KZ_API int KZ_NPU_CV_Stats(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, int method, KZ_NPU_CV_Matrix2D *src,
                           KZ_NPU_CV_Matrix2D *dst);

#ifdef __cplusplus
}

/* A FLOAT32 transpose on the CPU; exported under its C++ name. */
KZ_API int KZ_NPU_CV_Transpose(KZ_NPU_SDK_EX_MODEL_TYPE_T model_type, const KZ_NPU_CV_Matrix2D *src,
                               KZ_NPU_CV_Matrix2D *dst);

#define KZ_NPU_CV_ASSERT_LAYOUT(cond, what) static_assert(cond, what)
#else
#define KZ_NPU_CV_ASSERT_LAYOUT(cond, what) _Static_assert(cond, what)
#endif

KZ_NPU_CV_ASSERT_LAYOUT(sizeof(KZ_NPU_CV_Image) == 48, "KZ_NPU_CV_Image is 48 bytes");
KZ_NPU_CV_ASSERT_LAYOUT(offsetof(KZ_NPU_CV_Image, pPhy) == 8 && offsetof(KZ_NPU_CV_Image, nSize) == 16 &&
                            offsetof(KZ_NPU_CV_Image, nWidth) == 20 && offsetof(KZ_NPU_CV_Image, nHeight) == 24 &&
                            offsetof(KZ_NPU_CV_Image, eDtype) == 28 && offsetof(KZ_NPU_CV_Image, nReserved0) == 32 &&
                            offsetof(KZ_NPU_CV_Image, nStrideW) == 36 && offsetof(KZ_NPU_CV_Image, nReserved1) == 40,
                        "KZ_NPU_CV_Image field offsets");
KZ_NPU_CV_ASSERT_LAYOUT(sizeof(KZ_NPU_CV_Matrix2D) == 32 && offsetof(KZ_NPU_CV_Matrix2D, pPhy) == 8 &&
                            offsetof(KZ_NPU_CV_Matrix2D, nRows) == 16 && offsetof(KZ_NPU_CV_Matrix2D, nColumns) == 20 &&
                            offsetof(KZ_NPU_CV_Matrix2D, eDataType) == 24,
                        "KZ_NPU_CV_Matrix2D layout");
KZ_NPU_CV_ASSERT_LAYOUT(sizeof(KZ_NPU_CV_Box) == 16 && sizeof(KZ_NPU_CV_Point) == 8 && sizeof(KZ_NPU_CV_Color) == 3,
                        "box, point and colour records");
KZ_NPU_CV_ASSERT_LAYOUT(sizeof(KZ_NPU_CV_DMA_CTRL) == 20 && offsetof(KZ_NPU_CV_DMA_CTRL, stBox) == 4 &&
                            offsetof(KZ_NPU_CV_DMA_CTRL, u8VerSegRows) == 4 &&
                            offsetof(KZ_NPU_CV_DMA_CTRL, u8ElemSize) == 6,
                        "KZ_NPU_CV_DMA_CTRL layout");
KZ_NPU_CV_ASSERT_LAYOUT(sizeof(KZ_NPU_CV_LaplacianParams) == 9 && sizeof(KZ_NPU_CV_ThreshParams) == 24 &&
                            offsetof(KZ_NPU_CV_ThreshParams, ThreshMode) == 20,
                        "parameter records");
KZ_NPU_CV_ASSERT_LAYOUT(sizeof(conv_context_t) == 24 && offsetof(conv_context_t, phy_addr) == 8 &&
                            offsetof(conv_context_t, size) == 16 && sizeof(_thresh_context_t) == 24 &&
                            offsetof(_thresh_context_t, size) == 16,
                        "kernel contexts");
KZ_NPU_CV_ASSERT_LAYOUT(sizeof(KZ_NPU_CV_ImageResizeAlignParam) == 4 && sizeof(KZ_NPU_CV_Interp) == 4 &&
                            sizeof(KZ_NPU_CV_FrameDataType) == 4 && sizeof(KZ_NPU_CV_DataType) == 4,
                        "enumerations are 32-bit");

#undef KZ_NPU_CV_ASSERT_LAYOUT

#endif /* KZ_NPU_CV_H */
