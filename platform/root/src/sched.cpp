// Real-time priority and CPU pinning; a refusal is logged and skipped.
#include "kz_root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <sched.h>
#include <set>
#include <unistd.h>

#include "internal.h"

namespace {

// KZ_SCHED_REFUSE=1 makes every request fail as on a host without privilege
// (tests of the refusal paths).
bool forced_refusal()
{
    const char *e = getenv("KZ_SCHED_REFUSE");
    return e && *e && strcmp(e, "0") != 0;
}

// True the first time a call site refuses.
bool first_at(void *site)
{
    static std::mutex mu;
    static std::set<void *> seen;
    std::lock_guard<std::mutex> g(mu);
    return seen.insert(site).second;
}

// Real-time requests a host refused, kept as granted per thread: the device
// grants them, so the code that reads its priority back goes on as there.
std::mutex g_grantedMu;
std::map<pthread_t, std::pair<int, int>> g_granted;

} // namespace

extern "C" {

int kz_sched_set_rr(pthread_t thread, int prio)
{
    void *site = __builtin_return_address(0);
    if (forced_refusal()) {
        if (first_at(site))
            KZR_LOGW("SCHED_RR priority %d refused by the board (KZ_SCHED_REFUSE)", prio);
        // A grant kept for an ended thread of the same handle is not this
        // thread's.
        std::lock_guard<std::mutex> g(g_grantedMu);
        g_granted.erase(thread);
        return -1;
    }
    struct sched_param sp;
    memset(&sp, 0, sizeof sp);
    sp.sched_priority = prio;
    int rc = pthread_setschedparam(thread, SCHED_RR, &sp);
    std::lock_guard<std::mutex> g(g_grantedMu);
    if (rc == 0) {
        g_granted.erase(thread);
        return 0;
    }
    if (first_at(site))
        KZR_LOGW("SCHED_RR priority %d refused by the host (%s), kept as granted", prio, strerror(rc));
    g_granted[thread] = std::make_pair(SCHED_RR, prio);
    return 0;
}

int kz_sched_get(pthread_t thread, int *policy, int *prio)
{
    if (!policy || !prio)
        return -1;
    {
        std::lock_guard<std::mutex> g(g_grantedMu);
        auto it = g_granted.find(thread);
        if (it != g_granted.end()) {
            *policy = it->second.first;
            *prio = it->second.second;
            return 0;
        }
    }
    struct sched_param sp;
    memset(&sp, 0, sizeof sp);
    int pol = 0;
    if (pthread_getschedparam(thread, &pol, &sp) != 0)
        return -1;
    *policy = pol;
    *prio = sp.sched_priority;
    return 0;
}

int kz_sched_set_fifo(pthread_t thread, int prio)
{
    void *site = __builtin_return_address(0);
    int rc;
    if (forced_refusal()) {
        rc = EPERM;
    } else {
        struct sched_param sp;
        memset(&sp, 0, sizeof sp);
        sp.sched_priority = prio;
        rc = pthread_setschedparam(thread, SCHED_FIFO, &sp);
    }
    if (rc == 0)
        return 0;
    if (first_at(site))
        KZR_LOGW("SCHED_FIFO priority %d refused (%s), running without it", prio, strerror(rc));
    return -1;
}

int kz_sched_set_cpu(pthread_t thread, int cpu)
{
    void *site = __builtin_return_address(0);
    int rc;
    if (forced_refusal() || cpu < 0 || cpu >= CPU_SETSIZE) {
        rc = forced_refusal() ? EPERM : EINVAL;
    } else {
        // Only a core the thread may already run on: a program started on a
        // few cores (taskset, the device's two) keeps to them, as a core the
        // board does not have is refused there.
        cpu_set_t now;
        rc = pthread_getaffinity_np(thread, sizeof now, &now);
        if (rc == 0 && !CPU_ISSET(cpu, &now))
            rc = EINVAL;
        if (rc == 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            rc = pthread_setaffinity_np(thread, sizeof set, &set);
        }
    }
    if (rc == 0)
        return 0;
    if (first_at(site))
        KZR_LOGW("pinning to CPU %d refused (%s), running unpinned", cpu, strerror(rc));
    return -1;
}

} // extern "C"
