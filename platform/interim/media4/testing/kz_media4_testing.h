/*
 * Test hooks of the stand-ins for playback and the rear camera: make a
 * creation fail, and read what the callers did.
 */
#ifndef KZ_MEDIA4_TESTING_H
#define KZ_MEDIA4_TESTING_H

#include <stdint.h>

#include "kz_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KZ_M4_PLAYBACK = 0, /* InitPlayback */
    KZ_M4_REARCAM,      /* CreateRearCam */
    KZ_M4_COUNT
} KZMedia4Obj;

typedef struct KZMedia4Stats {
    int32_t nLive[KZ_M4_COUNT]; /* objects made and not destroyed */
    int32_t nMade[KZ_M4_COUNT]; /* successful creations */
} KZMedia4Stats;

/* 1 makes the object's next creations fail until set back to 0. */
KZ_API void KZMedia4SetFail(KZMedia4Obj obj, int fail);
KZ_API void KZMedia4GetStats(KZMedia4Stats *out);
/* Clears the failures and the counters (not the live counts). */
KZ_API void KZMedia4Reset(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_MEDIA4_TESTING_H */
