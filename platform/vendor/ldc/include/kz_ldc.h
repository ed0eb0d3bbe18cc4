/*
 * Lens-distortion completion of a GDC filter: turns the lens-distortion
 * values of a sensor's external file into the GDC engine words that the
 * image-processing library reads.
 */
#ifndef KZ_LDC_H
#define KZ_LDC_H

#include <stdint.h>

#include "kz_ivps.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The lens-distortion values: a byte the function does not read, the
 * aspect switch and six ratios. */
typedef struct {
    uint8_t nReserved;
    uint8_t bAspect;
    int16_t nXRatio;
    int16_t nYRatio;
    int16_t nXYRatio;
    int16_t nCenterXOffset;
    int16_t nCenterYOffset;
    int16_t nDistortionRatio;
} KZ_LDC_VALUES_T;                /* 14 */

#define KZ_LDC_DEWARP_TYPE 3      /* the GDC's lens-distortion correction */

/* Sets the dewarp enable, the lens-distortion type, the aspect and the six
 * ratios of `cfg`; every other byte stays as it is. 0, or -1 for a null
 * argument. */
KZ_API int32_t TransferLDCCfg(const KZ_LDC_VALUES_T *values, KZ_IVPS_GDC_CFG_T *cfg);

#ifdef __cplusplus
}
static_assert(sizeof(KZ_LDC_VALUES_T) == 14 && offsetof(KZ_LDC_VALUES_T, bAspect) == 1 &&
              offsetof(KZ_LDC_VALUES_T, nDistortionRatio) == 12, "lens-distortion values");
#endif

#endif /* KZ_LDC_H */
