// Locks, threads and events.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sched.h>

#include "internal.h"

namespace {

enum : uint32_t {
    kLockMagic = 0x4B5A4C4B,   // "KZLK"
    kThreadMagic = 0x4B5A5448, // "KZTH"
    kEventMagic = 0x4B5A4556,  // "KZEV"
};

// The platform-time deadline `ms` platform milliseconds from now.
uint64_t deadline_of(int ms) { return kz_clock_deadline_us(uint64_t(ms) * 1000ULL); }

// The CLOCK_MONOTONIC time up to which a wait for `deadline` may block before
// it looks at the clock again; false once the deadline has passed. (The
// platform clock may be sped up, or moved by hand in tests.)
bool next_wait(uint64_t deadline, struct timespec *ts)
{
    uint64_t ns = kz_clock_wait_ns(deadline);
    if (ns == 0)
        return false;
    *ts = kz_deadline_after_ns(ns);
    return true;
}

// Timed waits on a default condition variable use the realtime clock. The deadlines from next_wait
// are CLOCK_MONOTONIC times, so the variable must be set to that clock.
void init_mono_cond(pthread_cond_t *c)
{
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(c, &a);
    pthread_condattr_destroy(&a);
}

struct LockObj {
    uint32_t magic;
    pthread_mutex_t mu;
};

// mu guards suspended and done. The one cv serves both the start gate in trampoline and the
// callers of WaitFor, so changes are broadcast. terminate is atomic because IsTerminate reads it
// without the lock.
struct ThreadObj {
    uint32_t magic;
    pthread_t tid;
    ThreadProc proc;
    void *arg;
    std::atomic<int> terminate{0};
    pthread_mutex_t mu;
    pthread_cond_t cv;
    bool suspended;
    bool done = false;
};

// Set by trampoline, so GetCurThread gives null on a thread that CreateThread did not start.
thread_local ThreadObj *t_current = nullptr;

void *trampoline(void *p)
{
    auto *t = static_cast<ThreadObj *>(p);
    t_current = t;
    pthread_mutex_lock(&t->mu);
    // Rechecked after every wakeup, since condition waits may return spuriously. Terminate ends
    // the wait too, which lets DestroyThread join a thread that was never resumed.
    while (t->suspended && !t->terminate.load())
        pthread_cond_wait(&t->cv, &t->mu);
    // A thread destroyed before it was resumed never runs its body.
    bool run = !t->suspended;
    pthread_mutex_unlock(&t->mu);
    void *ret = nullptr;
    if (run)
        ret = t->proc(t->arg);
    // done changes under mu, so a WaitFor caller cannot miss the broadcast between its test and
    // its wait.
    pthread_mutex_lock(&t->mu);
    t->done = true;
    pthread_cond_broadcast(&t->cv);
    pthread_mutex_unlock(&t->mu);
    return ret;
}

ThreadObj *thread_of(HANDLE h)
{
    auto *t = static_cast<ThreadObj *>(h);
    return (t && t->magic == kThreadMagic) ? t : nullptr;
}

// set is a signal that stays until one waiter takes it. pulses counts releases of everyone waiting
// at that moment, and waiters tells PulseEvent whether there is anyone to release. All three are
// guarded by mu.
struct EventObj {
    uint32_t magic;
    pthread_mutex_t mu;
    pthread_cond_t cv;
    bool set = false;
    int waiters = 0;
    uint64_t pulses = 0;
};

EventObj *event_of(HANDLE h)
{
    auto *e = static_cast<EventObj *>(h);
    return (e && e->magic == kEventMagic) ? e : nullptr;
}

} // namespace

extern "C" {

/* ---- locks ---------------------------------------------------------- */

HANDLE CreateLock(void)
{
    auto *l = new (std::nothrow) LockObj;
    if (!l)
        return nullptr;
    l->magic = kLockMagic;
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    // Recursive, so the owning thread may call Lock again without blocking itself; each Lock then
    // needs its own UnLock.
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&l->mu, &a);
    pthread_mutexattr_destroy(&a);
    return l;
}

int Lock(HANDLE lock)
{
    auto *l = static_cast<LockObj *>(lock);
    if (!l || l->magic != kLockMagic)
        return -1;
    return pthread_mutex_lock(&l->mu) == 0 ? 0 : -1;
}

int UnLock(HANDLE lock)
{
    auto *l = static_cast<LockObj *>(lock);
    if (!l || l->magic != kLockMagic)
        return -1;
    return pthread_mutex_unlock(&l->mu) == 0 ? 0 : -1;
}

void DestroyLock(HANDLE lock)
{
    auto *l = static_cast<LockObj *>(lock);
    if (!l || l->magic != kLockMagic)
        return;
    pthread_mutex_destroy(&l->mu);
    l->magic = 0;
    delete l;
}

/* ---- threads -------------------------------------------------------- */

HANDLE CreateThread(ThreadProc proc, int suspended, void *arg)
{
    if (!proc)
        return nullptr;
    auto *t = new (std::nothrow) ThreadObj;
    if (!t)
        return nullptr;
    // Everything trampoline reads must be ready before pthread_create, as the new thread may run
    // at once.
    t->magic = kThreadMagic;
    t->proc = proc;
    t->arg = arg;
    t->suspended = suspended != 0;
    pthread_mutex_init(&t->mu, nullptr);
    init_mono_cond(&t->cv);
    if (pthread_create(&t->tid, nullptr, trampoline, t) != 0) {
        KZ_LOGE(KZC_TAG, "pthread_create failed: %s", strerror(errno));
        pthread_cond_destroy(&t->cv);
        pthread_mutex_destroy(&t->mu);
        t->magic = 0;
        delete t;
        return nullptr;
    }
    return t;
}

int ResumeThread(HANDLE thread)
{
    ThreadObj *t = thread_of(thread);
    if (!t)
        return -1;
    pthread_mutex_lock(&t->mu);
    t->suspended = false;
    pthread_cond_broadcast(&t->cv);
    pthread_mutex_unlock(&t->mu);
    return 0;
}

int SetThreadName(HANDLE thread, const char *name)
{
    if (!name)
        return -1;
    pthread_t tid;
    if (thread) {
        ThreadObj *t = thread_of(thread);
        if (!t)
            return -1;
        tid = t->tid;
    } else {
        tid = pthread_self();
    }
    // Linux allows 16 bytes for a thread name, terminator included, and refuses longer ones;
    // cutting the name lets the call succeed.
    char cut[16];
    snprintf(cut, sizeof cut, "%s", name);
    return pthread_setname_np(tid, cut) == 0 ? 0 : -1;
}

// Only a request: the flag is set and a suspended thread woken, but a running body has to poll
// IsTerminate and return by itself.
void Terminate(HANDLE thread)
{
    ThreadObj *t = thread_of(thread);
    if (!t)
        return;
    t->terminate.store(1);
    // trampoline holds mu from its test of the flag until it sleeps, so a broadcast under mu
    // cannot fall in between and be lost.
    pthread_mutex_lock(&t->mu);
    pthread_cond_broadcast(&t->cv);
    pthread_mutex_unlock(&t->mu);
}

int IsTerminate(HANDLE thread)
{
    ThreadObj *t = thread_of(thread);
    // An invalid handle reads as terminated, so a loop polling it ends.
    return t ? t->terminate.load() : 1;
}

HANDLE GetCurThread(void) { return t_current; }

// Blocks until the thread's body has returned, then frees the object; the handle must not be used
// afterwards.
void DestroyThread(HANDLE thread)
{
    ThreadObj *t = thread_of(thread);
    if (!t)
        return;
    if (t == t_current) {
        KZ_LOGE(KZC_TAG, "a thread may not destroy itself");
        return;
    }
    Terminate(t);
    // The join comes first because trampoline still uses mu and cv after the body returns.
    pthread_join(t->tid, nullptr);
    pthread_cond_destroy(&t->cv);
    pthread_mutex_destroy(&t->mu);
    t->magic = 0;
    delete t;
}

pthread_t GetThreadId(HANDLE thread)
{
    ThreadObj *t = thread_of(thread);
    return t ? t->tid : pthread_t();
}

void Yield(void) { sched_yield(); }

// Returns 0 once the body has finished, 1 on timeout and -1 for a bad handle; a negative ms waits
// without limit. It neither joins nor frees, so DestroyThread is still needed.
int WaitFor(HANDLE thread, int ms)
{
    ThreadObj *t = thread_of(thread);
    if (!t)
        return -1;
    uint64_t dl = deadline_of(ms < 0 ? 0 : ms);
    int rc = 0;
    pthread_mutex_lock(&t->mu);
    while (!t->done) {
        struct timespec ts;
        if (ms < 0) {
            pthread_cond_wait(&t->cv, &t->mu);
        } else if (next_wait(dl, &ts)) {
            // The result is ignored: the loop tests done again and next_wait decides whether time
            // is up.
            pthread_cond_timedwait(&t->cv, &t->mu, &ts);
        } else {
            rc = 1;
            break;
        }
    }
    pthread_mutex_unlock(&t->mu);
    return rc;
}

/* ---- events --------------------------------------------------------- */

HANDLE CreateEvent(void)
{
    auto *e = new (std::nothrow) EventObj;
    if (!e)
        return nullptr;
    e->magic = kEventMagic;
    pthread_mutex_init(&e->mu, nullptr);
    init_mono_cond(&e->cv);
    return e;
}

// The signal is kept when nobody waits. It is a flag, not a count, so two calls before a wait
// release one waiter.
int SetEvent(HANDLE event)
{
    EventObj *e = event_of(event);
    if (!e)
        return -1;
    pthread_mutex_lock(&e->mu);
    e->set = true;
    pthread_cond_broadcast(&e->cv); // one waiter takes it, the others go back to sleep
    pthread_mutex_unlock(&e->mu);
    return 0;
}

int PulseEvent(HANDLE event)
{
    EventObj *e = event_of(event);
    if (!e)
        return -1;
    pthread_mutex_lock(&e->mu);
    // With no waiter the pulse leaves no trace. With three, one increment releases all three, as
    // each compares the counter with the value it saw on entry.
    if (e->waiters > 0) {
        ++e->pulses;
        pthread_cond_broadcast(&e->cv);
    }
    pthread_mutex_unlock(&e->mu);
    return 0;
}

int WaitEvent(HANDLE event, int ms)
{
    EventObj *e = event_of(event);
    if (!e)
        return -1;
    uint64_t dl = deadline_of(ms < 0 ? 0 : ms);
    int rc = 1;
    pthread_mutex_lock(&e->mu);
    // Taken under mu on entry, so a pulse from before this call cannot release it.
    uint64_t pulses = e->pulses;
    ++e->waiters;
    for (;;) {
        if (e->set) {
            // Clearing the flag under mu is what lets just one waiter through for each signal.
            e->set = false;
            rc = 0;
            break;
        }
        if (e->pulses != pulses) {
            rc = 0;
            break;
        }
        // A zero timeout is a poll: it takes a pending signal or returns 1 without sleeping.
        if (ms == 0)
            break;
        struct timespec ts;
        if (ms < 0)
            pthread_cond_wait(&e->cv, &e->mu);
        else if (next_wait(dl, &ts)) // the loop's top looks at the event again
            pthread_cond_timedwait(&e->cv, &e->mu, &ts);
        else
            break;
    }
    --e->waiters;
    pthread_mutex_unlock(&e->mu);
    return rc;
}

// No thread may still be waiting on the event, since destroying a condition variable in use is
// undefined.
void DestroyEvent(HANDLE event)
{
    EventObj *e = event_of(event);
    if (!e)
        return;
    pthread_cond_destroy(&e->cv);
    pthread_mutex_destroy(&e->mu);
    e->magic = 0;
    delete e;
}

} // extern "C"
