/*
 * The ISP-parameter converter: turns the native runtime-variable record of
 * a run into the runtime-variable flatbuffer that the NPU driver interface
 * reads (corvane.runtime_var.AllRunTimeVar, npu_halcyon/schemas). Linked
 * into the NPU libraries; none of them exports it.
 */
#ifndef KZ_CORVANE_H
#define KZ_CORVANE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_CORVANE_NAME_LEN 64
#define KZ_CORVANE_ERR_NULL (-7000)  /* null argument or unsupported version */
#define KZ_CORVANE_ERR_NOMEM (-7001) /* the result block cannot be allocated */
#define KZ_CORVANE_VERSION 1u

/* Every entry ends with the variable's index in its model and its name
 * (zero-terminated), except the param-block and param-words entries, which
 * end with the name alone. */
typedef struct {
    double scale[4];
    double offset[4];
    int32_t clip[4];
    int32_t index;
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_Affine;

typedef struct {
    uint16_t lower[4];
    uint16_t upper[4];
    int32_t index;
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_WbClip;

typedef struct {
    double w0;
    double w1;
    int32_t index;
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_WbMaskRatio;

typedef struct {
    double scale0;
    double scale1;
    int32_t short_clip[4];
    int32_t long_clip[4];
    int32_t index;
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_WbSrcRatio;

typedef struct {
    double matrix[9];
    int32_t bias[3];
    int32_t index;
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_WbCcm;

typedef struct {
    double matrix[9];
    int32_t index;
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_WarpMat33;

typedef struct {
    int32_t nYdrcOrDrc;
    int32_t nClipValue[4];
    double fYCoeff[5];
    double fYRatio;
    int32_t index;
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_YdrcContext;

typedef struct {
    int32_t nPreOffset;
    int32_t nPostOffset;
    int32_t index;
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_YdrcOffset;

typedef struct {
    int32_t nDitherEn;
    double fDitherScale;
    int32_t nDitherLsfr[8];
    int32_t nDitherPmask[8];
    int32_t index;
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_YdrcDither;

typedef struct {
    uint32_t lut[257];
    int32_t index;
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_YdrcLut;

typedef struct {
    uint32_t mode; /* 1 or 2; anything else is written as 0 */
    int32_t index;
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_WaitIfeDone;

/* The HAAR shrinkage and blend coefficients. */
typedef struct {
    uint16_t lower[4];
    uint16_t upper[4];
    int32_t index;
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_HaarCoeff;

typedef struct {
    uint16_t lut[128];
    int32_t index;
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_HaarStrengthLut;

/* The HAAR blend and shrinkage weights. */
typedef struct {
    uint8_t weight[256];
    int32_t index;
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_HaarWeight;

typedef struct {
    uint32_t value;
    int32_t index;
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_HaarOffset;

typedef struct {
    uint32_t first;
    uint32_t second;
} KZ_CORVANE_SyncEuPair;

typedef struct {
    uint32_t nPairs;
    const KZ_CORVANE_SyncEuPair *pairs; /* nPairs pairs */
    int32_t index;
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_HskOcmWaitItpEus;

typedef struct {
    uint32_t a;
    uint32_t b;
    uint32_t c;
    int32_t values[4];
    uint32_t d;
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_ParamBlock;

typedef struct {
    uint32_t w[15];
    char name[KZ_CORVANE_NAME_LEN];
} KZ_CORVANE_ParamWords;

#define KZ_CORVANE_LIST(type, field) \
    uint32_t field##_count;          \
    const type *field

/* The native record: 20 lists, each a count and its first entry; the
 * caller owns the record and the entries. */
typedef struct {
    KZ_CORVANE_LIST(KZ_CORVANE_Affine, affine);
    KZ_CORVANE_LIST(KZ_CORVANE_WbClip, wb_clip);
    KZ_CORVANE_LIST(KZ_CORVANE_WbMaskRatio, wb_mask_ratio);
    KZ_CORVANE_LIST(KZ_CORVANE_WbSrcRatio, wb_src_ratio);
    KZ_CORVANE_LIST(KZ_CORVANE_WbCcm, wb_ccm);
    KZ_CORVANE_LIST(KZ_CORVANE_WarpMat33, warp_mat33);
    KZ_CORVANE_LIST(KZ_CORVANE_YdrcContext, ydrc_context);
    KZ_CORVANE_LIST(KZ_CORVANE_YdrcOffset, ydrc_offset);
    KZ_CORVANE_LIST(KZ_CORVANE_YdrcDither, ydrc_dither);
    KZ_CORVANE_LIST(KZ_CORVANE_YdrcLut, ydrc_lut);
    KZ_CORVANE_LIST(KZ_CORVANE_WaitIfeDone, wait_ife_done);
    KZ_CORVANE_LIST(KZ_CORVANE_HaarCoeff, haar_shrinkage_coeff);
    KZ_CORVANE_LIST(KZ_CORVANE_HaarCoeff, haar_blend_coeff);
    KZ_CORVANE_LIST(KZ_CORVANE_HaarStrengthLut, haar_strength_lut);
    KZ_CORVANE_LIST(KZ_CORVANE_HaarWeight, haar_blend_weight);
    KZ_CORVANE_LIST(KZ_CORVANE_HaarWeight, haar_shrinkage_weight);
    KZ_CORVANE_LIST(KZ_CORVANE_HaarOffset, haar_offset);
    KZ_CORVANE_LIST(KZ_CORVANE_HskOcmWaitItpEus, hsk_ocm_wait_itp_eus);
    KZ_CORVANE_LIST(KZ_CORVANE_ParamBlock, param_block);
    KZ_CORVANE_LIST(KZ_CORVANE_ParamWords, param_words);
    uint32_t version; /* KZ_CORVANE_VERSION */
} KZ_CORVANE_NativeParams;

#undef KZ_CORVANE_LIST

/* Writes the flatbuffer of `params` into a block allocated with malloc
 * (*out; the caller frees it) and its length into *size (size may be null).
 * 0, or KZ_CORVANE_ERR_NULL for a null record, a null out or a version
 * other than 1, KZ_CORVANE_ERR_NOMEM when the block cannot be had (*out
 * left as it was). Failures are reported on standard output. */
int KZ_CORVANE_ConvertNativeParams(const KZ_CORVANE_NativeParams *params, void **out, int *size);

#ifdef __cplusplus
}
#endif

/* Record layouts: the entries are the model runner's parameter records. */
#ifdef __cplusplus
#define KZ_CORVANE_ASSERT(c, m) static_assert(c, m)
#else
#define KZ_CORVANE_ASSERT(c, m) _Static_assert(c, m)
#endif
#define KZ_CORVANE_ENTRY(type, bytes, idx)                                   \
    KZ_CORVANE_ASSERT(sizeof(type) == (bytes), #type " size");               \
    KZ_CORVANE_ASSERT(offsetof(type, index) == (idx), #type " index offset"); \
    KZ_CORVANE_ASSERT(offsetof(type, name) == (idx) + 4, #type " name offset")
KZ_CORVANE_ENTRY(KZ_CORVANE_Affine, 152, 80);
KZ_CORVANE_ENTRY(KZ_CORVANE_WbClip, 84, 16);
KZ_CORVANE_ENTRY(KZ_CORVANE_WbMaskRatio, 88, 16);
KZ_CORVANE_ENTRY(KZ_CORVANE_WbSrcRatio, 120, 48);
KZ_CORVANE_ENTRY(KZ_CORVANE_WbCcm, 152, 84);
KZ_CORVANE_ENTRY(KZ_CORVANE_WarpMat33, 144, 72);
KZ_CORVANE_ENTRY(KZ_CORVANE_YdrcContext, 144, 72);
KZ_CORVANE_ENTRY(KZ_CORVANE_YdrcOffset, 76, 8);
KZ_CORVANE_ENTRY(KZ_CORVANE_YdrcDither, 152, 80);
KZ_CORVANE_ENTRY(KZ_CORVANE_YdrcLut, 1096, 1028);
KZ_CORVANE_ENTRY(KZ_CORVANE_WaitIfeDone, 72, 4);
KZ_CORVANE_ENTRY(KZ_CORVANE_HaarCoeff, 84, 16);
KZ_CORVANE_ENTRY(KZ_CORVANE_HaarStrengthLut, 324, 256);
KZ_CORVANE_ENTRY(KZ_CORVANE_HaarWeight, 324, 256);
KZ_CORVANE_ENTRY(KZ_CORVANE_HaarOffset, 72, 4);
#if UINTPTR_MAX == 0xffffffffu
KZ_CORVANE_ENTRY(KZ_CORVANE_HskOcmWaitItpEus, 76, 8);
KZ_CORVANE_ASSERT(sizeof(KZ_CORVANE_NativeParams) == 164, "KZ_CORVANE_NativeParams size");
KZ_CORVANE_ASSERT(offsetof(KZ_CORVANE_NativeParams, wb_clip_count) == 8, "wb_clip offset");
KZ_CORVANE_ASSERT(offsetof(KZ_CORVANE_NativeParams, param_words) == 156, "param_words offset");
KZ_CORVANE_ASSERT(offsetof(KZ_CORVANE_NativeParams, version) == 160, "version offset");
#else
KZ_CORVANE_ENTRY(KZ_CORVANE_HskOcmWaitItpEus, 88, 16);
KZ_CORVANE_ASSERT(sizeof(KZ_CORVANE_NativeParams) == 328, "KZ_CORVANE_NativeParams size");
KZ_CORVANE_ASSERT(offsetof(KZ_CORVANE_NativeParams, version) == 320, "version offset");
#endif
KZ_CORVANE_ASSERT(sizeof(KZ_CORVANE_ParamBlock) == 96, "KZ_CORVANE_ParamBlock size");
KZ_CORVANE_ASSERT(offsetof(KZ_CORVANE_ParamBlock, values) == 12, "ParamBlock values offset");
KZ_CORVANE_ASSERT(offsetof(KZ_CORVANE_ParamBlock, d) == 28, "ParamBlock d offset");
KZ_CORVANE_ASSERT(offsetof(KZ_CORVANE_ParamBlock, name) == 32, "ParamBlock name offset");
KZ_CORVANE_ASSERT(sizeof(KZ_CORVANE_ParamWords) == 124, "KZ_CORVANE_ParamWords size");
KZ_CORVANE_ASSERT(offsetof(KZ_CORVANE_ParamWords, name) == 60, "ParamWords name offset");
#undef KZ_CORVANE_ENTRY
#undef KZ_CORVANE_ASSERT

#endif /* KZ_CORVANE_H */
