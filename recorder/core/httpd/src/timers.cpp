// Timers of the server loop: 67 buckets, each sorted by expiry.
#include <stdlib.h>
#include <syslog.h>

#include "httpd_internal.h"

namespace {
// Runs callbacks when their time has come, once or periodically. A Timer sits either in the bucket
// its expiry hashes to or on the free list, from which tmr_create takes blocks before it turns to
// malloc. Because the buckets are sorted, tmr_mstimeout and tmr_run need to look only at their
// heads. A timer's time may change only together with a move to its new bucket, which l_resort
// does.
constexpr int HASH_SIZE = 67;
Timer *timers[HASH_SIZE];
Timer *free_timers = nullptr;
int alloc_count = 0, active_count = 0, free_count = 0;

// For 100 s and 5 us, 100 ^ 5 is 97, and 97 % 67 gives bucket 30.
int hash(Timer *t)
{
    return (int)(((unsigned long)t->time.tv_sec ^ (unsigned long)t->time.tv_usec) % HASH_SIZE);
}

bool later(const struct timeval &a, const struct timeval &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec > b.tv_usec);
}

void l_add(Timer *t)
{
    int h = t->hash;
    Timer *t2 = timers[h];
    if (t2 == nullptr || !later(t->time, t2->time)) {
        // New head (an equal expiry goes before the one already there).
        timers[h] = t;
        t->prev = nullptr;
        t->next = t2;
        if (t2)
            t2->prev = t;
        return;
    }
    // Stops at the first timer that does not expire before t, or at the end of the list.
    for (Timer *t2prev = t2, *cur = t2->next; ; t2prev = cur, cur = cur->next) {
        if (cur == nullptr || !later(t->time, cur->time)) {
            t2prev->next = t;
            t->prev = t2prev;
            t->next = cur;
            if (cur)
                cur->prev = t;
            return;
        }
    }
}

void l_remove(Timer *t)
{
    // No predecessor means that t is the head of bucket t->hash, so that field must still name the
    // bucket t was added to.
    if (t->prev == nullptr)
        timers[t->hash] = t->next;
    else
        t->prev->next = t->next;
    if (t->next != nullptr)
        t->next->prev = t->prev;
}

void l_resort(Timer *t)
{
    // Unlinking comes first because it needs the old hash.
    l_remove(t);
    t->hash = hash(t);
    l_add(t);
}

void add_msecs(struct timeval *tv, long msecs)
{
    tv->tv_sec += msecs / 1000L;
    tv->tv_usec += (msecs % 1000L) * 1000L;
    // Carries whole seconds: 700000 us plus 1500 ms is 1200000 us after the lines above, which
    // becomes one more second and 200000 us.
    if (tv->tv_usec >= 1000000L) {
        tv->tv_sec += tv->tv_usec / 1000000L;
        tv->tv_usec %= 1000000L;
    }
}
} // namespace

void tmr_init(void)
{
    for (int h = 0; h < HASH_SIZE; ++h)
        timers[h] = nullptr;
    free_timers = nullptr;
    alloc_count = active_count = free_count = 0;
}

Timer *tmr_create(struct timeval *nowP, TimerProc *timer_proc, ClientData client_data, long msecs,
                  int periodic)
{
    Timer *t;
    if (free_timers != nullptr) {
        t = free_timers;
        free_timers = t->next;
        --free_count;
    } else {
        t = (Timer *)malloc(sizeof(Timer));
        // Nothing has been counted or linked yet, so a failed allocation leaves the state as it
        // was.
        if (t == nullptr)
            return nullptr;
        ++alloc_count;
    }
    t->timer_proc = timer_proc;
    t->client_data = client_data;
    t->msecs = msecs;
    t->periodic = periodic;
    if (nowP != nullptr)
        t->time = *nowP;
    else
        httpd_now(&t->time);
    add_msecs(&t->time, msecs);
    t->hash = hash(t);
    l_add(t);
    ++active_count;
    return t;
}

struct timeval *tmr_timeout(struct timeval *nowP)
{
    // The result points here and is overwritten by the next call.
    static struct timeval timeout;
    long msecs = tmr_mstimeout(nowP);
    if (msecs == -1)
        return nullptr;
    timeout.tv_sec = msecs / 1000L;
    timeout.tv_usec = (msecs % 1000L) * 1000L;
    return &timeout;
}

long tmr_mstimeout(struct timeval *nowP)
{
    int gotone = 0;
    long msecs = 0;
    for (int h = 0; h < HASH_SIZE; ++h) {
        Timer *t = timers[h];
        if (t == nullptr)
            continue;
        // From 10.9 s to 12.1 s this is 2000 - 800 = 1200 ms.
        long m = (long)(t->time.tv_sec - nowP->tv_sec) * 1000L +
                 (long)(t->time.tv_usec - nowP->tv_usec) / 1000L;
        if (!gotone || m < msecs) {
            msecs = m;
            gotone = 1;
        }
    }
    if (!gotone)
        return -1;
    // An overdue timer gives 0, so -1 is left to mean that there are no timers.
    return msecs < 0 ? 0 : msecs;
}

void tmr_run(struct timeval *nowP)
{
    for (int h = 0; h < HASH_SIZE; ++h) {
        // Always take the bucket's head: a callback may cancel or create timers.
        for (Timer *t = timers[h]; t != nullptr && !later(t->time, *nowP); t = timers[h]) {
            (t->timer_proc)(t->client_data, nowP);
            // t is used again after its callback has returned: a one-shot timer is cancelled here,
            // not by its callback.
            if (t->periodic) {
                // Counts from the old expiry, not from now, so late runs do not shift the
                // schedule.
                add_msecs(&t->time, t->msecs);
                l_resort(t);
            } else {
                tmr_cancel(t);
            }
        }
    }
}

void tmr_reset(struct timeval *nowP, Timer *t)
{
    t->time = *nowP;
    add_msecs(&t->time, t->msecs);
    l_resort(t);
}

void tmr_cancel(Timer *t)
{
    // Must come before next is reused as the free list's link.
    l_remove(t);
    --active_count;
    t->next = free_timers;
    t->prev = nullptr;
    free_timers = t;
    ++free_count;
}

void tmr_cleanup(void)
{
    while (free_timers != nullptr) {
        Timer *t = free_timers;
        // The link has to be read before the block is freed.
        free_timers = t->next;
        --free_count;
        free(t);
        --alloc_count;
    }
}

void tmr_term(void)
{
    // tmr_cancel unlinks the head, so the loop ends with the bucket empty and its blocks on the
    // free list for tmr_cleanup.
    for (int h = 0; h < HASH_SIZE; ++h)
        while (timers[h] != nullptr)
            tmr_cancel(timers[h]);
    tmr_cleanup();
}

void tmr_logstats(long secs)
{
    httpd_syslog(LOG_NOTICE, "  timers - %d allocated, %d active, %d free", alloc_count,
                 active_count, free_count);
    // A block is counted as allocated until tmr_cleanup frees it, and meanwhile is either active
    // or free.
    if (active_count + free_count != alloc_count)
        httpd_syslog(LOG_ERR, "timer counts don't add up!");
}

void tmr_counts(int *alloc, int *active, int *fc)
{
    *alloc = alloc_count;
    *active = active_count;
    *fc = free_count;
}
