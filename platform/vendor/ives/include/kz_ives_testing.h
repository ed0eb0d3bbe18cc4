/*
 * Test hooks of the host's video-analysis library: injected results and call
 * counts of its library-wide operations.
 */
#ifndef KZ_IVES_TESTING_H
#define KZ_IVES_TESTING_H

#include <stdint.h>

#include "kz_ives.h"
#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes every later call of `name` ("KZ_IVES_Init", "KZ_IVES_DeInit",
 * "KZ_IVES_MD_Init", "KZ_IVES_MD_DeInit") return `code` without doing
 * anything; 0 restores the normal behaviour. */
KZ_API void kz_ives_testing_fail(const char *name, int32_t code);
/* Calls of `name` so far, failed ones included. */
KZ_API uint32_t kz_ives_testing_calls(const char *name);
/* Whether the library (md 0) or its motion detection (md 1) is initialised. */
KZ_API int kz_ives_testing_inited(int md);
/* Clears injected results and counts (the initialised state stays). */
KZ_API void kz_ives_testing_reset(void);

/* The next `times` calls of `name` ("KZ_IVES_MD_CreateChn",
 * "KZ_IVES_MD_DestoryChn", "KZ_IVES_MD_Process") for channel `chn` (-1:
 * any) return `code` without doing anything. */
KZ_API void kz_ives_testing_fail_chn(const char *name, int32_t chn, int32_t code, int times);
/* Motion-detection channels open now. */
KZ_API int kz_ives_testing_open_channels(void);
/* Whether channel `chn` is open (1) and, when `attr` is given, its record. */
KZ_API int kz_ives_testing_channel(int32_t chn, KZ_IVES_MD_CHN_ATTR_T *attr);
/* Destroys every channel and clears the channel failures. */
KZ_API void kz_ives_testing_close_all(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_IVES_TESTING_H */
