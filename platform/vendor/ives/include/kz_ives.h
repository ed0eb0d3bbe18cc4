/*
 * libkz_ives: the SoC's video-analysis library and its motion-detection
 * part. Results are 0 or an error code of the library.
 */
#ifndef KZ_IVES_H
#define KZ_IVES_H

#include <stdint.h>

#include "kz_root.h" /* KZ_API */

#ifdef __cplusplus
extern "C" {
#endif

KZ_API int32_t KZ_IVES_Init(void);
KZ_API int32_t KZ_IVES_DeInit(void);

KZ_API int32_t KZ_IVES_MD_Init(void);
KZ_API int32_t KZ_IVES_MD_DeInit(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_IVES_H */
