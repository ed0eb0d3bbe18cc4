/* Test hooks of the platform clock (not part of the seams' interface). */
#ifndef KZ_CLOCK_TESTING_H
#define KZ_CLOCK_TESTING_H

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Threads asleep in kz_clock_sleep_us now: a test that advances a manual
 * clock waits for its sleepers to be asleep first. */
KZ_API int kz_clock_sleepers(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_CLOCK_TESTING_H */
