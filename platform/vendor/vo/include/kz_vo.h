/*
 * libkz_vo: the SoC's video-output library (display layers and channels).
 * Results are 0 or an error code of the library.
 */
#ifndef KZ_VO_H
#define KZ_VO_H

#include <stdint.h>

#include "kz_root.h" /* KZ_API */

#ifdef __cplusplus
extern "C" {
#endif

KZ_API int32_t KZ_VO_Init(void);
KZ_API int32_t KZ_VO_Deinit(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_VO_H */
