/*
 * Record time sync (module tag "TimeSync"): the one process-wide clock of
 * recording periods that makes every stream change files at the same moments.
 * A period lasts the current recording duration (GetCurRecTime) plus 45 ms.
 */
#ifndef KZ_TIMESYNC_H
#define KZ_TIMESYNC_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_API void InitTimeSync(void);
KZ_API void UnInitTimeSync(void);
/* The next GetRecCount starts a new time base at count 0. */
KZ_API void ResetSync(void);
/* The current period count, advanced by one first when the period ran out. */
KZ_API uint64_t GetRecCount(void);
/* Starts the next period now. */
KZ_API void SyncRecTime(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_TIMESYNC_H */
