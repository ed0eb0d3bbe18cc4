/*
 * libkz_vdec: the SoC's video-decoder library (decoding channels).
 * Results are 0 or an error code of the library.
 */
#ifndef KZ_VDEC_H
#define KZ_VDEC_H

#include <stdint.h>

#include "kz_root.h" /* KZ_API */

#ifdef __cplusplus
extern "C" {
#endif

KZ_API int32_t KZ_VDEC_Init(void);
KZ_API int32_t KZ_VDEC_DeInit(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_VDEC_H */
