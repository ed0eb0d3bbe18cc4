/*
 * The luma and chroma enhancement module (id 15): its per-pipe state, kept
 * in the pipe's module context, and the steps the module is made of.
 *
 * Five stages program the pipe's LCE block, each from its own stored
 * record: sharpening, colour set, luma noise reduction, chroma noise
 * reduction, and the YC range with the YC processing (brightness,
 * contrast, saturation, hue) folded into one luma and one chroma clip. A
 * stage programs fully on a new record; in auto mode it interpolates its
 * values over a table of up to 16 points indexed by total gain or lux and
 * updates the block when the frame's reference moved. When any stage wrote
 * the block during a call, the settings are pushed to the pipe's
 * partitions once at the end of the call.
 *
 * Threads: every call for a pipe comes from the thread that opens, runs
 * and closes the pipe's ISP; nothing here takes a lock.
 */
#ifndef KZ_ISP_ALG_LCE_H
#define KZ_ISP_ALG_LCE_H

#include <stdint.h>

#include "kz_isp_drv_lce.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The block drivers' records under the names the module uses. */
typedef lce_shp_config LceShpParam;
typedef lce_cset_config LceCsetParam;
typedef lce_ynr_config LceLumaNrParam;
typedef lce_cnr_config LceChromaNrParam;
typedef lce_ycproc_y LceYclipParam;
typedef lce_ycproc_c LceCclipParam;

#define LCE_AUTO_POINTS 16u
#define LCE_AUTO_VALUES 21u /* the most values of a stage (chroma noise reduction) */

/* A stage's working auto table: the record's flags at its last full
 * programming, the point count (0 when the table is not usable: its count
 * was outside 1 to 16), the abscissae and every value widened to 32 bits,
 * and the reference of the last programming. */
typedef struct {
    uint8_t nEnable[2]; /* the stage's enable flags ([1] only for the noise reductions) */
    uint8_t nRefMode;   /* 0 lux, 1 total gain */
    uint8_t nAutoMode;
    uint32_t nNum;
    uint32_t nRefVal[LCE_AUTO_POINTS];
    int32_t nValue[LCE_AUTO_POINTS][LCE_AUTO_VALUES];
    uint32_t last_total_gain;
    uint32_t last_lux;
} LceAutoTable;

typedef struct {
    uint8_t changed;  /* a stage wrote the block during this call */
    uint8_t nCprocEn; /* the YC processing enable of the last full programming */
    /* neutral YC processing values (unsigned 1.15; hue 1.0 is no rotation) */
    uint16_t nBrightness;
    uint16_t nContrast;
    uint16_t nSaturation;
    uint16_t nHue;
    /* the YC range defaults */
    uint16_t nYrt[2];
    int16_t nCrt[2];
    uint8_t nYInputRange[2];
    uint8_t nYOutputRange[2];
    uint8_t nCInputRange[2];
    uint8_t nCOutputRange[2];
    LceAutoTable tShp;
    LceAutoTable tCset;
    LceAutoTable tLumaNr;
    LceAutoTable tChromaNr;
    LceAutoTable tYcproc;
} LceCtx;

/* The inputs of the clip folding: the YC range working copy and the four
 * YC processing values. */
typedef struct {
    uint8_t nYcrtEn;
    uint8_t nCprocEn;
    uint16_t nYrt[2];
    int16_t nCrt[2];
    uint8_t nYInputRange[2];
    uint8_t nYOutputRange[2];
    uint8_t nCInputRange[2];
    uint8_t nCOutputRange[2];
    uint16_t nBrightness;
    uint16_t nContrast;
    uint16_t nSaturation;
    uint16_t nHue;
} LceYcInput;

#ifdef __cplusplus
}
#endif

#endif /* KZ_ISP_ALG_LCE_H */
