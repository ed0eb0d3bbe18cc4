/*
 * Test hooks of the host's video-output library: injected results and call
 * counts of its library-wide operations.
 */
#ifndef KZ_VO_TESTING_H
#define KZ_VO_TESTING_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes every later call of `name` ("KZ_VO_Init", "KZ_VO_Deinit") return
 * `code` without doing anything; 0 restores the normal behaviour. */
KZ_API void kz_vo_testing_fail(const char *name, int32_t code);
/* Calls of `name` so far, failed ones included. */
KZ_API uint32_t kz_vo_testing_calls(const char *name);
/* Whether the library is initialised. */
KZ_API int kz_vo_testing_inited(void);
/* Clears injected results and counts (the initialised state stays). */
KZ_API void kz_vo_testing_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_VO_TESTING_H */
