/*
 * Host control of the NPU vision operators, for tests, tools and benchmarks:
 * the simulated NPU's own, not part of the device library.
 */
#ifndef KZ_NPU_CV_HOST_H
#define KZ_NPU_CV_HOST_H

#include "kz_npu_cv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises the simulated NPU with hard mode `hard_mode` (0 to 3), ending
 * the initialisation this call made before; a negative mode only ends it,
 * so that the NPU is not initialised. */
KZ_API void KZ_NPU_CV_SetHardMode(int hard_mode);

#ifdef __cplusplus
}
#endif

#endif /* KZ_NPU_CV_HOST_H */
