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
/* Sleeps begun in kz_clock_sleep_us since the process started: a test that
 * advanced past a sleeper's deadline waits for the count to grow to see that
 * the thread did its work and sleeps again. */
KZ_API uint64_t kz_clock_sleeps(void);
/* The platform time (kz_clock_us) at which the first sleeper wakes, rounded
 * up to a whole microsecond; 0 when nobody sleeps. */
KZ_API uint64_t kz_clock_next_wake_us(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_CLOCK_TESTING_H */
