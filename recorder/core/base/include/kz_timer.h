/*
 * The timer thread "KZDC-Timer" (module tag "Timer").
 *
 * Timers are added and removed through the bus messages MsgAddTimer
 * (period, context, callback) and MsgDelTimer (context, callback); an item is
 * identified by (callback, context). A callback runs on the timer thread as
 * (context, current time in ms) at the first pass after it was added and
 * then whenever its period has passed, measured at pass granularity: one
 * pass per second while the tick is 50 ms, a pass per tick once a timer with
 * a short period lowered it (tick = period / 20).
 *
 * After MsgDelTimer has been delivered the callback is not called any more
 * and no call of it is still running on the timer thread (unless the
 * removal comes from the callback itself).
 */
#ifndef KZ_TIMER_H
#define KZ_TIMER_H

#include <stdint.h>

#include "kz_mvcmsg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the timer runs, 0 otherwise (a repeat start answers 1). */
KZ_API int StartTimer(void);
/* Stops and joins the thread and releases the timer. */
KZ_API void StopTimer(void);
/* Bus handlers of MsgAddTimer / MsgDelTimer (context: the timer object). */
KZ_API int OnAddTimer(void *msg, void *ctx);
KZ_API int OnDelTimer(void *msg, void *ctx);
/* Current tick in microseconds (0 when stopped) and number of timers. */
KZ_API uint32_t GetTimerTick(void);
KZ_API int GetTimerCount(void);

/* Convenience senders of MsgAddTimer / MsgDelTimer. 0, or -1 when no
 * message could be had. */
KZ_API int KZAddTimer(uint32_t periodMs, KZTimerProc proc, void *ctx);
KZ_API int KZDelTimer(KZTimerProc proc, void *ctx);

#ifdef __cplusplus
}
#endif

#endif /* KZ_TIMER_H */
