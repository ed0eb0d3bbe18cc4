// Thread watchdog: registered threads report with UpdateTrd; the thread
// "KZDC-DeadChk" logs a thread that stayed silent past its time-out once
// and runs its action.

#include "kz_deadchk.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "kz_common.h"

// Keeps a fixed table of threads that must report in regularly, and a watchdog thread that scans
// it about every 50 ms. A thread enters the table with its first UpdateTrd, renews its time stamp
// with later calls and leaves with DelChkTrd. Each pass hands the slots to CheckTimeOut, which
// logs an overdue thread and runs its action. One mutex guards the table, and reports made before
// StartTrdCheck or after StopTrdCheck are ignored.
#define TAG "DeadCheck"

namespace {

struct CheckTable {
    TrdChkEntry entries[TRD_CHK_MAX];
    // High-water mark: it grows as slots are taken and does not shrink when a thread leaves.
    int32_t count; // entries in use, free ones included
    HANDLE thread;
};

// The table's lock; the table is only used while the watchdog runs.
std::mutex g_mu;
CheckTable g_tab;
bool g_running = false;

int32_t kernelTid()
{
    return (int32_t)syscall(SYS_gettid);
}

// Clearing bTimeOut re-arms the entry, so a thread that recovers can be reported again. A timeOut
// of 0 selects the default; a negative one such as -1 becomes a huge unsigned limit, so it never
// expires. Only the desp pointer is stored, so the text must outlive the entry's use of it.
void fillEntry(TrdChkEntry *e, const char *desp, TrdChkAction action, void *arg, int64_t timeOut)
{
    e->u64Last = GetClockTime();
    e->pszDesp = desp;
    e->bTimeOut = 0;
    e->pfnAction = action;
    e->pArg = arg;
    e->nKTid = kernelTid();
    e->s64TimeOut = timeOut == 0 ? TRD_CHK_DEF_TIMEOUT : timeOut;
}

void *ChkTrd(void *arg)
{
    HANDLE self = GetCurThread();
    KZ_LOGI(TAG, "Dead check thread start: %p.", self);
    while (!IsTerminate(self)) {
        uint64_t now = GetClockTime();
        {
            // Held for the whole scan, so actions run under this lock and must not call functions
            // here that take it, such as UpdateTrd.
            std::lock_guard<std::mutex> g(g_mu);
            for (int i = 0; i < g_tab.count; i++)
                CheckTimeOut(&g_tab.entries[i], now);
        }
        msSleep(50);
    }
    KZ_LOGI(TAG, "Dead check thread will exit: %p.", self);
    return nullptr;
}

} // namespace

extern "C" {

KZ_API int StartTrdCheck(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (g_tab.thread) {
        printf("Repeat start dead check.\n");
        fflush(stdout);
        return 1;
    }
    memset(&g_tab, 0, sizeof(g_tab));
    g_running = true;
    // The thread takes the lock held here, so it starts on a clean table.
    g_tab.thread = CreateThread(ChkTrd, 0, nullptr);
    if (!g_tab.thread) {
        g_running = false;
        return 0;
    }
    SetThreadName(g_tab.thread, "KZDC-DeadChk");
    printf("Start thread check.\n");
    fflush(stdout);
    return 1;
}

KZ_API void StopTrdCheck(void)
{
    printf("Enter stop thread check.\n");
    fflush(stdout);
    HANDLE thread;
    {
        std::lock_guard<std::mutex> g(g_mu);
        thread = g_tab.thread;
        g_running = false;
    }
    // The lock is released by now because the watchdog needs it to finish a pass and reach its
    // termination check.
    if (thread)
        DestroyThread(thread);
    {
        std::lock_guard<std::mutex> g(g_mu);
        memset(&g_tab, 0, sizeof(g_tab));
    }
    printf("Stop thread check.\n");
    fflush(stdout);
}

// Finds the caller's slot by pthread id, else takes the first freed slot, else extends the table.
// With count 3 and slot 1 freed, a new thread gets slot 1 and count stays 3.
KZ_API void UpdateTrd(const char *desp, TrdChkAction action, void *arg, int64_t timeOut)
{
    const unsigned long tid = (unsigned long)pthread_self();
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_running)
        return;
    TrdChkEntry *freeEnt = nullptr;
    for (int i = 0; i < g_tab.count; i++) {
        TrdChkEntry *e = &g_tab.entries[i];
        if (e->nTid == tid) {
            fillEntry(e, desp, action, arg, timeOut);
            return;
        }
        if (!freeEnt && e->nTid == 0)
            freeEnt = e;
    }
    if (!freeEnt && g_tab.count == 0)
        freeEnt = &g_tab.entries[0];
    if (freeEnt && g_tab.count == 0)
        g_tab.count = 1;
    if (!freeEnt && g_tab.count < TRD_CHK_MAX)
        freeEnt = &g_tab.entries[g_tab.count++];
    if (!freeEnt) {
        printf("Thread check, no space for new thread: %lu.\n", tid);
        fflush(stdout);
        KZ_LOGE(TAG, "Update thread, no space for thread: %lu.", tid);
        return;
    }
    memset(freeEnt, 0, sizeof(*freeEnt));
    fillEntry(freeEnt, desp, action, arg, timeOut);
    freeEnt->nTid = tid;
    int err = pthread_getname_np(pthread_self(), freeEnt->szName, sizeof(freeEnt->szName));
    freeEnt->szName[sizeof(freeEnt->szName) - 1] = 0;
    if (err)
        KZ_LOGI(TAG, "Get thread %d name fail: %d.", freeEnt->nKTid, err);
    else
        KZ_LOGI(TAG, "Add thread %d(%lu) [%16s] to checklist.", freeEnt->nKTid, tid, freeEnt->szName);
}

KZ_API void DelChkTrd(void)
{
    const unsigned long tid = (unsigned long)pthread_self();
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_running)
        return;
    for (int i = 0; i < g_tab.count; i++) {
        TrdChkEntry *e = &g_tab.entries[i];
        if (e->nTid == tid) {
            KZ_LOGI(TAG, "Delete thread %d (%lu) [%16s] from checklist.", e->nKTid, tid, e->szName);
            e->nTid = 0;
            e->nKTid = 0;
            // Marks the freed slot as already handled, so CheckTimeOut stays silent about its zero
            // id.
            e->bTimeOut = 1;
            return;
        }
    }
}

KZ_API void CheckTimeOut(TrdChkEntry *e, uint64_t now)
{
    if (!e)
        return;
    if (e->nTid == 0) {
        if (!e->bTimeOut) {
            e->bTimeOut = 1;
            KZ_LOGD(TAG, "Thread ID invalid, flag timeout.");
        }
        return;
    }
    // With u64Last 1000 and a limit of 5000, 6000 still passes and 6001 is late. A stamp renewed
    // after now was read makes the unsigned difference wrap, which the second test catches.
    if (now - e->u64Last <= (uint64_t)e->s64TimeOut || e->u64Last >= now || e->bTimeOut)
        return;
    // Limits the report to one per silence, until UpdateTrd clears the flag.
    e->bTimeOut = 1;
    KZ_LOGE(TAG, "Thread %d(%lu) [%16s] time out, timeout(%lld) last desp: %s, befTime %llu curTime %llu.",
            e->nKTid, e->nTid, e->szName, (long long)e->s64TimeOut, e->pszDesp ? e->pszDesp : "(NULL)",
            (unsigned long long)e->u64Last, (unsigned long long)now);
    if (e->pfnAction)
        e->pfnAction(e->pArg);
}

KZ_API int GetChkTrdCount(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    int n = 0;
    for (int i = 0; i < g_tab.count; i++)
        if (g_tab.entries[i].nTid)
            n++;
    return n;
}

} // extern "C"
