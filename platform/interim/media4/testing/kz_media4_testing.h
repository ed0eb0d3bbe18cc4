/*
 * Test hooks of the stand-ins for the display, playback, rear camera,
 * motion detection and ADAS: make a creation fail, and read what the
 * callers did.
 */
#ifndef KZ_MEDIA4_TESTING_H
#define KZ_MEDIA4_TESTING_H

#include <stdint.h>

#include "kz_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KZ_M4_DISPLAY = 0, /* InitDisplay */
    KZ_M4_PLAYBACK,    /* InitPlayback */
    KZ_M4_REARCAM,     /* CreateRearCam */
    KZ_M4_MD,          /* IVES_MD_INIT */
    KZ_M4_ADAS,        /* ADAS_StartRun */
    KZ_M4_COUNT
} KZMedia4Obj;

typedef struct KZMedia4Stats {
    int32_t nLive[KZ_M4_COUNT]; /* objects made and not destroyed (MD: cameras
                                   initialised, ADAS: run started) */
    int32_t nMade[KZ_M4_COUNT]; /* successful creations */
    uint64_t u64DispFrames;     /* frames offered to SendMF2Display */
    uint64_t u64MDFrames;       /* frames offered to SendMF2MD */
    int32_t nMDLastCam;         /* camera id read from the last SendMF2MD context, -1 */
    int32_t nMDAreas;           /* areas added and not removed */
    int32_t nDispFilter;        /* current display filter of the last display */
    int32_t nShowOn;            /* black frames asked for by DisplayShowOn */
    int32_t bLDW, bFCW, bStopGo;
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
