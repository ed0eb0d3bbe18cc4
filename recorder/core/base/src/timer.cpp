// The timer thread "KZDC-Timer": periodic callbacks added and removed
// through the bus messages MsgAddTimer / MsgDelTimer.

#include "kz_timer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kz_common.h"

// Runs periodic callbacks on one thread, paced by a sleep tick that shrinks to suit the shortest
// period added. KZAddTimer and KZDelTimer send bus messages to OnAddTimer and OnDelTimer, which
// edit the list under mu, while OnTimerTrd wakes up and lets timerStep call the due items with
// that lock released. A mark on the running callback lets a removal wait for it. StartTimer has to
// come first, since it creates the shared TimerObj and subscribes both handlers; g_startMu guards
// its lifetime.
#define TAG "Timer"

namespace {

// 20 wake-ups of 50000 us make one pass per second, which holds until a period below 1000 ms
// lowers the tick.
constexpr uint32_t kStartTick = 50000; // us: one pass per 20 wake-ups
constexpr uint32_t kMinTick = 1000;    // us: a 0 or tiny period does not spin

struct TimerItem {
    uint32_t period;  // ms
    uint64_t last;    // ms, 0 when added
    KZTimerProc proc;
    void *ctx;
};

struct TimerObj {
    // Guards the list, the running mark and timerThread; tick is atomic because the thread reads
    // it without this lock.
    std::mutex mu; // the list lock
    std::condition_variable cv;
    std::vector<TimerItem> list;
    HANDLE thread = nullptr;
    uint64_t now = 0;
    std::atomic<uint32_t> tick{kStartTick};
    // The item whose callback runs right now on the timer thread.
    KZTimerProc runProc = nullptr;
    void *runCtx = nullptr;
    std::thread::id timerThread;
};

std::mutex g_startMu;
TimerObj *g_timer = nullptr;

bool isDue(uint64_t now, const TimerItem &it)
{
    // Unsigned, so a clock that went back still counts as due: last 5000 and now 4000 wrap to a
    // value far above UINT32_MAX. Otherwise, with period 100 and last 1000, 1099 is too early and
    // 1100 is due. A new item has last 0 and is due as soon as the clock itself has reached its
    // period.
    uint64_t diff = now - it.last;
    return diff > UINT32_MAX || diff >= it.period;
}

void timerStep(TimerObj *t, uint64_t now)
{
    std::vector<TimerItem> copy;
    {
        std::lock_guard<std::mutex> g(t->mu);
        // Working on a copy lets callbacks add and remove timers without disturbing the loop.
        copy = t->list;
    }
    if (copy.empty())
        return;
    std::vector<TimerItem> called;
    for (const TimerItem &it : copy) {
        if (!isDue(now, it))
            continue;
        {
            // Skip an item removed since the copy was taken; mark the one
            // that runs so that a removal waits for it.
            std::lock_guard<std::mutex> g(t->mu);
            auto f = std::find_if(t->list.begin(), t->list.end(),
                                  [&](const TimerItem &x) { return x.proc == it.proc && x.ctx == it.ctx; });
            if (f == t->list.end())
                continue;
            t->runProc = it.proc;
            t->runCtx = it.ctx;
        }
        // Called without mu, which is not recursive, so a callback may itself add or delete
        // timers.
        it.proc(it.ctx, now);
        called.push_back(it);
        {
            std::lock_guard<std::mutex> g(t->mu);
            t->runProc = nullptr;
            t->runCtx = nullptr;
        }
        // Wakes a remover waiting in OnDelTimer, after the mark has been cleared.
        t->cv.notify_all();
    }
    std::lock_guard<std::mutex> g(t->mu);
    for (TimerItem &x : t->list) {
        for (const TimerItem &c : called) {
            // The copy's last is of no use afterwards, so the live entry is stamped. It is found
            // by its pair because positions may have shifted, and tested again because an item
            // removed and added anew during the pass may have another period.
            if (x.proc == c.proc && x.ctx == c.ctx && isDue(now, x)) {
                x.last = now;
                break;
            }
        }
    }
}

void *OnTimerTrd(void *arg)
{
    TimerObj *t = static_cast<TimerObj *>(arg);
    HANDLE self = GetCurThread();
    {
        std::lock_guard<std::mutex> g(t->mu);
        // Lets OnDelTimer recognise a callback that removes a timer from this very thread.
        t->timerThread = std::this_thread::get_id();
    }
    KZ_LOGI(TAG, "Before timer thread run.");
    unsigned wakeups = 0;
    while (!IsTerminate(self)) {
        // Read once, so the sleep and the test below use the same value even if OnAddTimer lowers
        // the tick in between.
        uint32_t tick = t->tick.load();
        usSleep(tick);
        // Checked again after the sleep, so a stop requested meanwhile does not cost another pass.
        if (IsTerminate(self))
            break;
        // At the starting tick, wake-ups 1 to 19 are skipped and the 20th runs a pass; with a
        // lowered tick each wake-up does.
        if (tick == kStartTick && ++wakeups % 20 != 0)
            continue;
        uint64_t now = GetClockTime();
        {
            std::lock_guard<std::mutex> g(t->mu);
            t->now = now;
        }
        timerStep(t, now);
    }
    KZ_LOGI(TAG, "After timer thread run: %u.", t->tick.load());
    return nullptr;
}

} // namespace

extern "C" {

KZ_API int OnAddTimer(void *msg, void *ctx)
{
    TimerObj *t = static_cast<TimerObj *>(ctx);
    if (!t) {
        KZ_LOGE(TAG, "Add timer, object is NULL.");
        return 0;
    }
    const MsgAddTimer_T *m = static_cast<const MsgAddTimer_T *>(msg);
    if (!m || !m->pfnProc) {
        KZ_LOGE(TAG, "Add timer, callback is NULL.");
        return 0;
    }
    TimerItem item{m->nPeriod, 0, m->pfnProc, m->pCtx};
    std::lock_guard<std::mutex> g(t->mu);
    for (const TimerItem &x : t->list) {
        // A repeat is refused and the old period stays; to change it, delete the timer first.
        if (x.proc == item.proc && x.ctx == item.ctx) {
            KZ_LOGW(TAG, "Repeat add same timer: %p - %p.", (void *)item.proc, item.ctx);
            return 0;
        }
    }
    // The tick is a twentieth of the period in us: 100 ms gives 5000 us, while 10 ms gives 500 and
    // is raised to 1000. The ull factor keeps the product from overflowing 32 bits for long
    // periods.
    uint64_t want = 1000ull * item.period / 20;
    if (want < kMinTick)
        want = kMinTick;
    // The tick only goes down here, and OnDelTimer does not raise it again. Being below the
    // current tick, the value fits 32 bits.
    if (want < t->tick.load())
        t->tick.store((uint32_t)want);
    t->list.push_back(item);
    KZ_LOGI(TAG, "Add timer: %p - %p.", (void *)item.proc, item.ctx);
    return 1;
}

KZ_API int OnDelTimer(void *msg, void *ctx)
{
    TimerObj *t = static_cast<TimerObj *>(ctx);
    if (!t) {
        KZ_LOGE(TAG, "Delete timer, object is NULL.");
        return 0;
    }
    const MsgDelTimer_T *m = static_cast<const MsgDelTimer_T *>(msg);
    if (!m)
        return 0;
    std::unique_lock<std::mutex> g(t->mu);
    auto f = std::find_if(t->list.begin(), t->list.end(),
                          [&](const TimerItem &x) { return x.proc == m->pfnProc && x.ctx == m->pCtx; });
    if (f == t->list.end()) {
        KZ_LOGW(TAG, "Erase timer fail: %p - %p, %d.", (void *)m->pfnProc, m->pCtx, (int)t->list.size());
        return 0;
    }
    // Erased before the wait below, so timerStep no longer finds the item and cannot start it
    // again.
    t->list.erase(f);
    KZ_LOGI(TAG, "Erase timer success.");
    // A call of this item running on the timer thread ends before the
    // remover goes on (a callback removing itself does not wait).
    if (std::this_thread::get_id() != t->timerThread)
        t->cv.wait(g, [&] { return !(t->runProc == m->pfnProc && t->runCtx == m->pCtx); });
    return 1;
}

KZ_API void StopTimer(void)
{
    std::lock_guard<std::mutex> sg(g_startMu);
    TimerObj *t = g_timer;
    if (t) {
        // The sinks and the thread both use t, so they are ended first and the object is deleted
        // last.
        DelMVCSink("MsgAddTimer", OnAddTimer, t);
        DelMVCSink("MsgDelTimer", OnDelTimer, t);
        if (t->thread) {
            DestroyThread(t->thread);
            t->thread = nullptr;
        }
        {
            std::lock_guard<std::mutex> g(t->mu);
            t->list.clear();
        }
        delete t;
        g_timer = nullptr;
    }
    KZ_LOGI(TAG, "Stop timer.");
}

KZ_API int StartTimer(void)
{
    {
        std::lock_guard<std::mutex> sg(g_startMu);
        if (g_timer) {
            KZ_LOGW(TAG, "Repeat start timer.");
            return 1;
        }
        TimerObj *t = new (std::nothrow) TimerObj();
        if (t) {
            t->tick = kStartTick;
            t->now = GetClockTime();
            t->thread = CreateThread(OnTimerTrd, 0, t);
            // Published even when the thread could not be created, so that StopTimer can clean up
            // whatever part was built.
            g_timer = t;
            if (t->thread) {
                SetThreadName(t->thread, "KZDC-Timer");
                if (AddMVCSink("MsgAddTimer", OnAddTimer, t) == 0 &&
                    AddMVCSink("MsgDelTimer", OnDelTimer, t) == 0) {
                    KZ_LOGI(TAG, "Start timer success.");
                    return 1;
                }
            }
        }
    }
    // Called after the block above has released g_startMu, which StopTimer takes itself.
    StopTimer();
    KZ_LOGE(TAG, "Start timer, create object fail.");
    return 0;
}

KZ_API uint32_t GetTimerTick(void)
{
    std::lock_guard<std::mutex> sg(g_startMu);
    return g_timer ? g_timer->tick.load() : 0;
}

KZ_API int GetTimerCount(void)
{
    std::lock_guard<std::mutex> sg(g_startMu);
    if (!g_timer)
        return 0;
    // Taken after g_startMu, the same order as in StopTimer.
    std::lock_guard<std::mutex> g(g_timer->mu);
    return (int)g_timer->list.size();
}

KZ_API int KZAddTimer(uint32_t periodMs, KZTimerProc proc, void *ctx)
{
    MsgAddTimer_T *m = GetMsgAddTimer();
    if (!m)
        return -1;
    m->nPeriod = periodMs;
    m->pCtx = ctx;
    m->pfnProc = proc;
    // Sending hands the message over, so it is not freed here.
    return SendMVCMsg(m);
}

KZ_API int KZDelTimer(KZTimerProc proc, void *ctx)
{
    MsgDelTimer_T *m = GetMsgDelTimer();
    if (!m)
        return -1;
    m->pCtx = ctx;
    m->pfnProc = proc;
    return SendMVCMsg(m);
}

} // extern "C"
