/*
 * Test hooks of the host's video-analysis library: injected results and call
 * counts of its library-wide operations.
 */
#ifndef KZ_IVES_TESTING_H
#define KZ_IVES_TESTING_H

#include <stdint.h>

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

#ifdef __cplusplus
}
#endif

#endif /* KZ_IVES_TESTING_H */
