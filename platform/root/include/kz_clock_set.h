/*
 * Setting the wall clock: the device's system clock, or on a host this
 * process's platform wall clock (the clock of kz_root.h).
 */
#ifndef KZ_CLOCK_SET_H
#define KZ_CLOCK_SET_H

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the wall clock to `sec` seconds since 1970 (microseconds 0). On the
 * device (no root) this is settimeofday(2). On a host the set is recorded in
 * the command log as "clock: settimeofday <sec>" and applied to this
 * process's platform wall clock only, never to the host's; platform
 * monotonic time is not touched. 0, or -1 with errno (EPERM while the host
 * refuses sets, kz_clock_set_refused). */
KZ_API int kz_clock_set_wall_s(int64_t sec);
/* Host only: while `on`, every kz_clock_set_wall_s of the processes under the
 * root fails (a clock that cannot be set); "<root>/.host/clock_refused".
 * 0, or -1 (no root, or the file could not be written). */
KZ_API int kz_clock_set_refused(int on);

#ifdef __cplusplus
}
#endif

#endif /* KZ_CLOCK_SET_H */
