/*
 * Test hooks of the host's video-decoder library: injected results and call
 * counts of its operations, and what its groups have handed out.
 */
#ifndef KZ_VDEC_TESTING_H
#define KZ_VDEC_TESTING_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes every later call of `name` ("KZ_VDEC_Init", "KZ_VDEC_DeInit" or a
 * group operation such as "KZ_VDEC_CreateGrp") return
 * `code` without doing anything; 0 restores the normal behaviour. */
KZ_API void kz_vdec_testing_fail(const char *name, int32_t code);
/* Calls of `name` so far, failed ones included. */
KZ_API uint32_t kz_vdec_testing_calls(const char *name);
/* Whether the library is initialised. */
KZ_API int kz_vdec_testing_inited(void);
/* Clears injected results and counts (the initialised state stays). */
KZ_API void kz_vdec_testing_reset(void);

/* Picture blocks handed out by the groups and not yet released. */
KZ_API uint32_t kz_vdec_testing_blocks_out(void);
/* Stream records decoded so far and records that failed to decode. */
KZ_API uint32_t kz_vdec_testing_decoded(void);
KZ_API uint32_t kz_vdec_testing_decode_errors(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_VDEC_TESTING_H */
