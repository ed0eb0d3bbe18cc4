// Record time sync: the shared clock of recording periods.
#include "kz_timesync.h"

#include <cerrno>
#include <cinttypes>

#include "kz_common.h"
#include "kz_mediacfg.h"

// Counts recording periods on one clock, so that all encoder channels change files together. Each
// channel compares GetRecCount with the count its period began under. The count moves on when the
// timer runs out or when a channel reaches its end first and calls SyncRecTime. InitTimeSync
// creates the lock.
#define TAG "TimeSync"

namespace {
HANDLE g_hSyncLock = nullptr;
uint64_t g_u64SyncCount = 0;
uint64_t g_u64SyncBase = 0;

// Does nothing while there is no lock, so calls before InitTimeSync work, but unprotected.
struct SyncGuard {
    SyncGuard() { if (g_hSyncLock) Lock(g_hSyncLock); }
    ~SyncGuard() { if (g_hSyncLock) UnLock(g_hSyncLock); }
};
} // namespace

extern "C" {

void InitTimeSync(void)
{
    if (!g_hSyncLock)
        g_hSyncLock = CreateLock();
    g_u64SyncCount = 0;
    g_u64SyncBase = 0;
    KZ_LOGI(TAG, "[RS] Initialize record time-sync: %" PRIu64 ".", (uint64_t)0);
}

void UnInitTimeSync(void)
{
    HANDLE lock = g_hSyncLock;
    g_hSyncLock = nullptr;
    if (lock)
        DestroyLock(lock);
    g_u64SyncCount = 0;
    g_u64SyncBase = 0;
    KZ_LOGI(TAG, "[RS] Uninitialize record time sync.");
}

void ResetSync(void)
{
    SyncGuard g;
    g_u64SyncCount = 0;
    g_u64SyncBase = 0;
    KZ_LOGI(TAG, "[RS] Reset time.");
}

uint64_t GetRecCount(void)
{
    SyncGuard g;
    uint64_t now = GetClockTime();
    if (now == 0) {
        KZ_LOGE(TAG, "[RS] Get current time fail with code: %d.", errno);
        return g_u64SyncCount;
    }
    // 45 ms longer than the period SendMF2VEnc measures in picture stamps, which gives a channel
    // room to finish first and call SyncRecTime.
    uint64_t period = (uint64_t)GetCurRecTime() + 45;
    if (period == 0) {
        KZ_LOGE(TAG, "[RS] Record time error: %lu.", (unsigned long)period);
        period = 60045;
    }
    if (g_u64SyncBase == 0) {
        g_u64SyncCount = 0;
        g_u64SyncBase = now;
        KZ_LOGI(TAG, "[RS] TimeBase is zero, change to: %" PRIu64 ".", now);
    } else if (now >= g_u64SyncBase) {
        if (now - g_u64SyncBase >= period) {
            // Advances by the period, not to `now`, so late calls add no drift: base 1000, period
            // 60045 and a call at 61100 give base 61045. One call advances one period at most.
            g_u64SyncBase += period;
            ++g_u64SyncCount;
            KZ_LOGI(TAG, "[RS] Timeout, switch to next file: %" PRIu64 ", time: %lu, count: %" PRIu64 ".",
                    g_u64SyncBase, (unsigned long)period, g_u64SyncCount);
        }
    } else {
        KZ_LOGE(TAG, "[RS] Time error: %" PRIu64 " / %" PRIu64 ".", now, g_u64SyncBase);
        g_u64SyncCount = 0;
        g_u64SyncBase = now;
    }
    return g_u64SyncCount;
}

void SyncRecTime(void)
{
    SyncGuard g;
    ++g_u64SyncCount;
    // Restarting the timer here keeps GetRecCount from counting the same file change twice.
    g_u64SyncBase = GetClockTime();
    KZ_LOGI(TAG, "[RS] SyncRecord time, count: %d, time: %" PRIu64 ".", (int)g_u64SyncCount, g_u64SyncBase);
}

} // extern "C"
