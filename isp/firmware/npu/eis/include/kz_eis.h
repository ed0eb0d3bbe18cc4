/*
 * Stabilisation geometry of the EIS task: the motion grid of the EIS model
 * becomes one stabilising, border-cropping 3 x 3 matrix per output channel
 * for the frame a fixed delay behind the newest. Internal to libkz_velarn;
 * C linkage.
 */
#ifndef KZ_EIS_H
#define KZ_EIS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_EIS_RING_LEN 20
#define KZ_EIS_CHANNEL_MAX 5     /* matrices in the result */
#define KZ_EIS_SET_CHANNEL_MAX 3 /* channels a parameter record may set */

/* The parameters (defaults of KZ_EISInit in brackets). */
typedef struct {
    uint32_t videoNum;                      /* channel count (1) */
    uint32_t delayNum;                      /* (4) */
    uint32_t preFrameNum;                   /* (5) */
    uint32_t windowNum;                     /* delay + previous frames, at most 20 (9) */
    uint32_t inWidth;                       /* (672) */
    uint32_t inHeight;                      /* (380) */
    uint32_t outWidth;                      /* grid cells (42) */
    uint32_t outHeight;                     /* (24) */
    uint32_t imgWidth;                      /* (2688) */
    uint32_t imgHeight;                     /* (1520) */
    float downScale[KZ_EIS_CHANNEL_MAX][2]; /* x, y per channel (2.0, 2.0; others 0) */
    float cropRatioH;                       /* (0.1) */
    float cropRatioW;                       /* (0.1) */
    float shiftLimitX;                      /* inWidth x cropRatioW */
    float shiftLimitY;                      /* inHeight x cropRatioH */
} KZ_EIS_PARAM_T;

typedef struct {
    int32_t pos; /* ring position */
    float pathX;
    float pathY;
    float pathAngle;
    float ringX[KZ_EIS_RING_LEN];
    float ringY[KZ_EIS_RING_LEN];
    float ringAngle[KZ_EIS_RING_LEN];
} KZ_EIS_STATE_T;

typedef struct {
    KZ_EIS_STATE_T *state;
    KZ_EIS_PARAM_T *param;
} KZ_EIS_HANDLE_T;

/* What the EIS task hands KZ_EISSetParam. */
typedef struct {
    uint32_t delayNum;
    uint32_t preFrameNum;
    uint32_t videoNum;
    uint32_t inWidth;
    uint32_t inHeight;
    uint32_t outWidth;
    uint32_t outHeight;
    uint32_t imgWidth;
    uint32_t imgHeight;
    float downScale[KZ_EIS_SET_CHANNEL_MAX][2];
    uint32_t reserved[4];
    float cropRatioH;
    float cropRatioW;
} KZ_EIS_SET_PARAM_T;

typedef struct {
    float matrix[KZ_EIS_CHANNEL_MAX][9]; /* row-major, last element 1 */
    uint32_t delayNum;
    float cropRatioH;
    float cropRatioW;
} KZ_EIS_RESULT_T;

/* One motion-grid cell: displacements in 1/512 pixel. */
typedef struct {
    int16_t a, b, c, d;
} KZ_EIS_GRID_CELL_T;

int32_t KZ_EISInit(KZ_EIS_HANDLE_T *handle);
/* 0; -1 (parameters kept) for a delay or previous-frame count outside 0 to
 * 20, a window (their sum) of 0 or above 20, or a channel count of 0 or
 * above 3. */
int32_t KZ_EISSetParam(KZ_EIS_HANDLE_T *handle, const KZ_EIS_SET_PARAM_T *param);
/* `grid` holds outHeight x outWidth cells. */
int32_t KZ_runEIS(const KZ_EIS_GRID_CELL_T *grid, KZ_EIS_HANDLE_T *handle, KZ_EIS_RESULT_T *result);
int32_t KZ_EISGetDelayNum(const KZ_EIS_HANDLE_T *handle, uint32_t *delay);
/* Float bit patterns. */
int32_t KZ_EISGetCropRatio(const KZ_EIS_HANDLE_T *handle, uint32_t *ratioH, uint32_t *ratioW);
int32_t KZ_EISRelease(KZ_EIS_HANDLE_T *handle);
int32_t kz_eis_calc_matrix_multy(const float *a, const float *b, uint32_t n, float *out);
int32_t kz_eis_calc_scale(const float m[9], const KZ_EIS_PARAM_T *param, uint32_t width, uint32_t height, float out[9]);

#ifdef __cplusplus
}
#endif

#endif /* KZ_EIS_H */
