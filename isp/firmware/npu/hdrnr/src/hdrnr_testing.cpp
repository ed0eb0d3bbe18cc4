// The test control of the HDR noise-reduction task.
#include <string.h>
#include <time.h>

#include "hdrnr_inner.h"
#include "kz_isp_fw_hdrnr_testing.h"
#include "kz_isp_ioctl.h"

using namespace hdrnr;

namespace hdrnr {
// Tests arm these counters by entry name, and takeFailure uses up one armed failure per successful
// claim. The rest reports what is alive and waits for the task to drain, reading the task through
// the global VIN context.
std::atomic<int> g_wnr_fail{0};
std::atomic<int> g_buf_fail{0};

// A failed exchange reloads pending, so racing callers can't claim the same failure: with the
// counter at 1, one gets true and the other sees 0 and gets false. Zero or negative counts are
// left alone.
bool takeFailure(std::atomic<int> &counter) {
    int pending = counter.load();
    while (pending > 0 && !counter.compare_exchange_weak(pending, pending - 1)) {
    }
    return pending > 0;
}
}

extern "C" {

void kz_isp_fw_hdrnr_counters(kz_isp_fw_hdrnr_counters_t *out) {
    if (!out)
        return;
    *out = kz_isp_fw_hdrnr_counters_t{};
    // Read before the context check, so the node count is reported even with no VIN context.
    out->nodes = g_nodes_taken.load();
    VinGlobalCtx *fw = isp_fw_vin_ctx();
    if (!fw)
        return;
    auto *t = static_cast<HdrNrTask *>(fw->pHdrNrCtx);
    out->tasks = t ? 1 : 0;
    for (uint32_t p = 0; p < NPU_HDRNR_PIPE_MAX; ++p) {
        if (fw->pPipe[p] && fw->pPipe[p]->nNpuCreated)
            ++out->contexts;
        if (t && t->pre_buf[p])
            ++out->buffers;
    }
}

void kz_isp_fw_hdrnr_reset(void) {
    g_nodes_taken.store(0);
    g_wnr_fail.store(0);
    g_buf_fail.store(0);
}

int32_t kz_isp_fw_hdrnr_wait_idle(uint32_t timeout_ms) {
    VinGlobalCtx *fw = isp_fw_vin_ctx();
    auto *t = fw ? static_cast<HdrNrTask *>(fw->pHdrNrCtx) : nullptr;
    if (!t)
        return 0;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += timeout_ms / 1000u;
    ts.tv_nsec += static_cast<long>(timeout_ms % 1000u) * 1000000L;
    // Carries into seconds to keep tv_nsec below one second, as timedwait requires: 900000000 plus
    // 200 ms becomes 1 s and 100000000.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    int32_t r = 0;
    pthread_mutex_lock(&t->mutex);
    // Every queued node ends finished, dropped or overwritten.
    while (r == 0 && t->pending != 0) {
        timespec slice;
        clock_gettime(CLOCK_MONOTONIC, &slice);
        // Waiting in 20 ms slices rechecks pending even if no signal arrives; only a failed wait
        // in the slice reaching the deadline gives -1.
        slice.tv_nsec += 20 * 1000000L;
        if (slice.tv_nsec >= 1000000000L) {
            slice.tv_sec += 1;
            slice.tv_nsec -= 1000000000L;
        }
        const bool last = slice.tv_sec > ts.tv_sec || (slice.tv_sec == ts.tv_sec && slice.tv_nsec >= ts.tv_nsec);
        if (pthread_cond_timedwait(&t->cond, &t->mutex, last ? &ts : &slice) != 0 && last)
            r = -1;
    }
    pthread_mutex_unlock(&t->mutex);
    return r;
}

// A new count replaces the old one, so 0 disarms the entry.
int32_t kz_isp_fw_hdrnr_fail(const char *entry, int times) {
    if (!entry)
        return -1;
    if (strcmp(entry, "isp_fw_npu_hdrnr_prepare_buf") == 0) {
        g_buf_fail.store(times);
        return 0;
    }
    if (strcmp(entry, "isp_fw_wnr_param_set") == 0) {
        g_wnr_fail.store(times);
        return 0;
    }
    return -1;
}

} // extern "C"
