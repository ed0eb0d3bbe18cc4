/*
 * Thread watchdog "DeadCheck": the thread "KZDC-DeadChk" looks at every
 * registered thread every 50 ms; a thread that has not reported within its
 * time-out is logged once and its action runs once (on the watchdog thread,
 * with the table's lock held: keep it short, and never call UpdateTrd or
 * DelChkTrd from it).
 *
 * Clients call UpdateTrd from the thread itself before and after each risky
 * step, with a description that stays valid while the entry may time out
 * (only the pointer is kept), and DelChkTrd from the same thread before it
 * ends. Reports while the watchdog is stopped are dropped (the table is
 * cleared at every start and stop).
 */
#ifndef KZ_DEADCHK_H
#define KZ_DEADCHK_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TRD_CHK_MAX 40
#define TRD_CHK_DEF_TIMEOUT 2000 /* a time-out of 0 means this */
#define TRD_CHK_NEVER (-1)       /* never times out */

typedef void (*TrdChkAction)(void *arg);

typedef struct TrdChkEntry {
    unsigned long nTid;   /* thread identifier, pthread_self() (0: free entry) */
    int32_t nKTid;        /* kernel thread number */
    uint64_t u64Last;     /* time of the last report (GetClockTime ms) */
    int64_t s64TimeOut;   /* ms, -1 never */
    uint8_t bTimeOut;     /* 1 once reported for the current report, and for free entries */
    uint8_t pad[3];
    const char *pszDesp;  /* description of the last step (by reference) */
    TrdChkAction pfnAction;
    void *pArg;
    char szName[32];      /* the thread's name */
} TrdChkEntry;

/* 1 when the watchdog thread exists. */
KZ_API int StartTrdCheck(void);
KZ_API void StopTrdCheck(void);
/* Reports from the calling thread (registers it on its first report).
 * timeOut in ms: 0 means TRD_CHK_DEF_TIMEOUT, -1 never. */
KZ_API void UpdateTrd(const char *desp, TrdChkAction action, void *arg, int64_t timeOut);
/* Takes the calling thread off the table. */
KZ_API void DelChkTrd(void);
/* The per-entry test, run by the watchdog thread with the lock held. */
KZ_API void CheckTimeOut(TrdChkEntry *entry, uint64_t now);
/* Entries in use (registered threads). */
KZ_API int GetChkTrdCount(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_DEADCHK_H */
