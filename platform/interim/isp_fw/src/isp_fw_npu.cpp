// The interim NPU tasks of the ISP firmware: contexts and buffers counted,
// a noise-reduction node handed to the back end on the direct path.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kz_isp_comm.h"
#include "kz_isp_fw_npu.h"
#include "kz_isp_fw_npu_testing.h"
#include "kz_isp_hal.h"
#include "kz_isp_npu_mgr.h"
#include "kz_isp_vin.h"
#include "kz_sys.h"
#include "kz_velarn_iq.h"

namespace {

std::mutex g_lock;
// Failures still to deliver, by entry point name; a count that has reached 0 stays in the map and
// has no effect. Guarded by g_lock, as are the counters and the per-pipe records below.
std::map<std::string, int> g_fail;
kz_isp_fw_npu_counters_t g_count{};
// Atomic so that the idle test can poll it without taking g_lock.
std::atomic<int> g_busy{0};
// The WNR record of each pipe (the whole IQ WNR record).
constexpr uint32_t kWnrSize = sizeof(KZ_ISP_IQ_WNR_PARAM_T);
// Empty until the first set, then always kWnrSize bytes long; the get relies on both.
std::vector<uint8_t> g_wnr[KZ_VIN_MAX_PIPE];
// The noise-reduction task's IQ record copy and modes of each pipe.
struct HdrNrPipe {
    // Tells a stored record from the zeroed initial one.
    bool has = false;
    KZ_ISP_IQ_NPU_PARAM_T rec{};
    NpuHdrNrModes modes{};
};
HdrNrPipe g_nr[KZ_VIN_MAX_PIPE];

// The task context of each kind (its address is what the slot holds).
struct Task {
    // Allocated with calloc, so both masks start empty. Callers check the pipe against
    // KZ_VIN_MAX_PIPE before shifting by it.
    uint32_t kind;
    uint32_t pipes;  // bit per pipe with a context
    uint32_t bufs;   // bit per pipe with buffers
};

// Uses up one injected failure per call: after a count of 2, two calls return true and the third
// false. It locks g_lock itself, and std::mutex is not recursive, so callers must ask before
// taking the lock. They also ask after their argument checks, so a call refused for its arguments
// does not consume a failure.
bool failing(const char *name) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_fail.find(name);
    if (it == g_fail.end() || it->second <= 0)
        return false;
    --it->second;
    return true;
}

// Stores the new context in *slot only once nothing can fail any more, so an error leaves the slot
// as it was.
int32_t init(void **slot, uint32_t kind, const char *name) {
    if (!slot)
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    if (failing(name))
        return -1;
    Task *t = static_cast<Task *>(calloc(1, sizeof(Task)));
    if (!t)
        return static_cast<int32_t>(KZ_ISP_ERR_NOMEM);
    *slot = t;
    t->kind = kind;
    std::lock_guard<std::mutex> g(g_lock);
    ++g_count.tasks;
    return 0;
}

Task *taskOf(void *slot, uint32_t) { return static_cast<Task *>(slot); }

int32_t deinit(void **slot, uint32_t kind, const char *name) {
    if (!slot || !*slot)
        return -1;
    if (failing(name))
        return -1;
    Task *t = taskOf(*slot, kind);
    std::lock_guard<std::mutex> g(g_lock);
    // Contexts and buffers still held go away with the task, so their bits are taken off the
    // counters: a mask of 0b101 removes 2. This has to happen before the free, because the masks
    // live in the task.
    g_count.contexts -= __builtin_popcount(t->pipes);
    g_count.buffers -= __builtin_popcount(t->bufs);
    --g_count.tasks;
    free(*slot);
    *slot = nullptr;
    return 0;
}

// Only the presence of `rec` is checked; its sizes and modes are not used here.
int32_t create(void **slot, uint32_t kind, uint32_t pipe, const NpuPipeRecord *rec, const char *name) {
    if (!slot || !*slot || !rec)
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    if (pipe >= KZ_VIN_MAX_PIPE)
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    if (failing(name))
        return -1;
    Task *t = taskOf(*slot, kind);
    std::lock_guard<std::mutex> g(g_lock);
    // The bit keeps the count exact: creating the same pipe twice succeeds but counts one context.
    if (!(t->pipes & (1u << pipe))) {
        t->pipes |= 1u << pipe;
        ++g_count.contexts;
    }
    return 0;
}

// Destroying a pipe that has no context succeeds and changes nothing. Prepared buffers are tracked
// apart and stay until they are released or the task is deinitialised.
int32_t destroy(void **slot, uint32_t kind, uint32_t pipe, const char *name) {
    if (!slot || !*slot)
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    if (pipe >= KZ_VIN_MAX_PIPE)
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    if (failing(name))
        return -1;
    Task *t = taskOf(*slot, kind);
    std::lock_guard<std::mutex> g(g_lock);
    if (t->pipes & (1u << pipe)) {
        t->pipes &= ~(1u << pipe);
        --g_count.contexts;
    }
    return 0;
}

// Serves both prepare (`take` true) and release. Only a real change of the pipe's bit moves the
// counter, so repeated calls return 0 without effect. A pipe context is not required.
int32_t bufs(void **slot, uint32_t kind, uint32_t pipe, bool take, const char *name) {
    if (!slot || !*slot)
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    if (pipe >= KZ_VIN_MAX_PIPE)
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    if (failing(name))
        return -1;
    Task *t = taskOf(*slot, kind);
    std::lock_guard<std::mutex> g(g_lock);
    const bool has = t->bufs & (1u << pipe);
    if (take && !has) {
        t->bufs |= 1u << pipe;
        ++g_count.buffers;
    } else if (!take && has) {
        t->bufs &= ~(1u << pipe);
        --g_count.buffers;
    }
    return 0;
}

} // namespace

extern "C" {

// The HDR-NR slot is the task context and, beside it, the NPU manager of
// the HDR-NR model set.
static_assert(offsetof(VinGlobalCtx, pNpuModelTable) == offsetof(VinGlobalCtx, pHdrNrCtx) + sizeof(void *),
              "the HDR-NR slot: task context, then the manager");

// `slot` must point at two adjacent pointers, since the manager goes into slot[1]. The manager is
// built first and the task context last, so on any error both words keep their old values.
int32_t isp_fw_npu_hdrnr_init(void **slot) {
    if (!isp_fw_vin_ctx() || !slot) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    auto *mgr = static_cast<IspNpuManager *>(calloc(1, sizeof(IspNpuManager)));
    if (!mgr)
        return static_cast<int32_t>(KZ_ISP_ERR_NOMEM);
    mgr->task_type = ISP_NPU_TASK_HDRNR;
    int32_t r = kz_isp_npu_init(mgr);
    if (r != 0) {
        // The manager is torn down even when its own init failed, before its memory is freed.
        kz_isp_npu_deinit(mgr);
        free(mgr);
        return r;
    }
    if ((r = init(slot, 0, "isp_fw_npu_hdrnr_init")) != 0) {
        kz_isp_npu_deinit(mgr);
        free(mgr);
        return r;
    }
    slot[1] = mgr;
    return 0;
}
// The shared deinit runs first and guards the rest: on failure both words stay in place and the
// call can be repeated. After success slot[0] is null, so a second call returns -1 before it
// reaches the manager.
int32_t isp_fw_npu_hdrnr_deinit(void **slot) {
    const int32_t r = deinit(slot, 0, "isp_fw_npu_hdrnr_deinit");
    if (r != 0)
        return r;
    auto *mgr = static_cast<IspNpuManager *>(slot[1]);
    kz_isp_npu_deinit(mgr);
    free(mgr);
    slot[1] = nullptr;
    return 0;
}
int32_t isp_fw_npu_hdrnr_create(void **slot, uint32_t pipe, const NpuPipeRecord *rec) {
    return create(slot, 0, pipe, rec, "isp_fw_npu_hdrnr_create");
}
int32_t isp_fw_npu_hdrnr_destory(void **slot, uint32_t pipe) { return destroy(slot, 0, pipe, "isp_fw_npu_hdrnr_destory"); }
int32_t isp_fw_npu_hdrnr_prepare_buf(void **slot, uint32_t pipe) {
    return bufs(slot, 0, pipe, true, "isp_fw_npu_hdrnr_prepare_buf");
}
int32_t isp_fw_npu_hdrnr_release_prepare_buf(void **slot, uint32_t pipe) {
    return bufs(slot, 0, pipe, false, "isp_fw_npu_hdrnr_release_prepare_buf");
}
// The sense is inverted against the hook: a busy value of 1 reports 0, and idle reports 1. The
// task argument plays no part.
int32_t npu_task_status_check(void *) { return g_busy.load() ? 0 : 1; }

// Nothing is queued: the node is handed over within the call, the timeout is ignored, and the
// result is that of the direct path.
int32_t npu_hdrnr_add_task(void *task, const HdrNrTaskNode *node, int32_t) {
    if (!task || !node)
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    if (node->nPipe >= KZ_VIN_MAX_PIPE || node->nFrameNum < 1 || node->nFrameNum > 3)
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    {
        // The lock covers only the counter and is released before the call into video input. The
        // node counts as taken even if that call fails.
        std::lock_guard<std::mutex> g(g_lock);
        ++g_count.nodes;
    }
    return isp_fw_ife_itp_direct(node->nPipe, node->pFrame, node->nFrameNum);
}

int32_t isp_fw_wnr_param_set(uint32_t pipe, const void *param, uint32_t size) {
    if (!param)
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    if (pipe >= KZ_VIN_MAX_PIPE || size > kWnrSize)
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    if (failing("isp_fw_wnr_param_set"))
        return -1;
    std::lock_guard<std::mutex> g(g_lock);
    // Refilled with zeros first, so a `size` below the full record leaves the tail at 0 and not at
    // bytes from an earlier set.
    g_wnr[pipe].assign(kWnrSize, 0);
    memcpy(g_wnr[pipe].data(), param, size);
    return 0;
}
int32_t isp_fw_wnr_param_get(uint32_t pipe, void *param, uint32_t size) {
    if (!param)
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    if (pipe >= KZ_VIN_MAX_PIPE || size > kWnrSize)
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    // The WNR area lives in the pipe's context.
    if (!isp_fw_vin_pipe(pipe)) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    std::lock_guard<std::mutex> g(g_lock);
    // Before any set the caller gets zeros. Afterwards the stored record is full length, so any
    // `size` accepted above stays within it.
    if (g_wnr[pipe].empty())
        memset(param, 0, size);
    else
        memcpy(param, g_wnr[pipe].data(), size);
    return 0;
}

// Takes the task pointer itself, not the address of the slot as the other calls do. A null task or
// a bad pipe reads as "not created", not as an error.
int32_t isp_fw_npu_hdrnr_created(void *slot, uint32_t pipe) {
    if (!slot || pipe >= KZ_VIN_MAX_PIPE)
        return 0;
    std::lock_guard<std::mutex> g(g_lock);
    return (taskOf(slot, 0)->pipes >> pipe) & 1u;
}

// Shared argument check; `needP` is false for the mode calls, which carry no record. It tests the
// slot's address but not its content, so these settings can be stored before a task exists: they
// are kept by pipe, not by task.
static int32_t nrArgs(void **slot, uint32_t pipe, const void *p, bool needP = true) {
    if (pipe >= KZ_VIN_MAX_PIPE) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID] error: value:%d beyond the range:(%d, %d)\n", int(pipe), 0, 7);
        return -1;
    }
    if (!slot || (needP && !p)) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    return 0;
}

// Backs both table calls, which differ only in the name used for injected failures. `iq` must
// point at a whole KZ_ISP_IQ_NPU_PARAM_T, and nSets counts the two kinds together.
static int32_t tableSet(void **slot, uint32_t pipe, const void *iq, const char *name) {
    if (nrArgs(slot, pipe, iq) != 0 || failing(name))
        return -1;
    std::lock_guard<std::mutex> g(g_lock);
    memcpy(&g_nr[pipe].rec, iq, sizeof g_nr[pipe].rec);
    g_nr[pipe].has = true;
    ++g_nr[pipe].modes.nSets;
    return 0;
}
int32_t isp_fw_npu_hdrnr_model_table_param_set(void **slot, uint32_t pipe, const void *iq) {
    return tableSet(slot, pipe, iq, "isp_fw_npu_hdrnr_model_table_param_set");
}
int32_t isp_fw_npu_hdrnr_model_table_affine_param_update(void **slot, uint32_t pipe, const void *iq) {
    return tableSet(slot, pipe, iq, "isp_fw_npu_hdrnr_model_table_affine_param_update");
}
int32_t isp_fw_npu_hdrnr_model_table_param_get(void **slot, uint32_t pipe, void *iq) {
    if (nrArgs(slot, pipe, iq) != 0 || failing("isp_fw_npu_hdrnr_model_table_param_get"))
        return -1;
    std::lock_guard<std::mutex> g(g_lock);
    auto *out = static_cast<KZ_ISP_IQ_NPU_PARAM_T *>(iq);
    // Reading before any set is logged but still returns 0, with a zeroed record.
    if (g_nr[pipe].has) {
        *out = g_nr[pipe].rec;
    } else {
        KZ_ISP_LOG_ERR("[PIPE:%d] table param get failed!\n", int(pipe));
        memset(out, 0, sizeof *out);
    }
    // Cleared only in the caller's copy; the stored record keeps the flag it was set with.
    out->bUpdateTable = 0;
    return 0;
}
// The pointer to member picks which mode word to write, so the three setters share one body.
// Values are stored as given, with no range check.
static int32_t modeSet(void **slot, uint32_t pipe, uint32_t NpuHdrNrModes::*field, uint32_t v, const char *name) {
    if (nrArgs(slot, pipe, nullptr, false) != 0 || failing(name))
        return -1;
    std::lock_guard<std::mutex> g(g_lock);
    g_nr[pipe].modes.*field = v;
    return 0;
}
int32_t isp_fw_npu_hdrnr_auto_mode_set(void **slot, uint32_t pipe, uint32_t on) {
    return modeSet(slot, pipe, &NpuHdrNrModes::nAutoMode, on, "isp_fw_npu_hdrnr_auto_mode_set");
}
int32_t isp_fw_npu_hdrnr_ref_mode_set(void **slot, uint32_t pipe, uint32_t mode) {
    return modeSet(slot, pipe, &NpuHdrNrModes::nRefMode, mode, "isp_fw_npu_hdrnr_ref_mode_set");
}
int32_t isp_fw_npu_hdrnr_bypass_set(void **slot, uint32_t pipe, uint32_t bypass) {
    return modeSet(slot, pipe, &NpuHdrNrModes::nBypass, bypass, "isp_fw_npu_hdrnr_bypass_set");
}
int32_t isp_fw_npu_hdrnr_cur_member_set(void **slot, uint32_t pipe, const char *model, uint32_t l2d, uint32_t l3d,
                                        uint32_t smr, uint32_t sbr, uint32_t tmr, uint32_t tbr, int32_t bin,
                                        int32_t bout) {
    if (nrArgs(slot, pipe, model) != 0 || failing("isp_fw_npu_hdrnr_cur_member_set"))
        return -1;
    std::lock_guard<std::mutex> g(g_lock);
    NpuHdrNrModes &m = g_nr[pipe].modes;
    // Tested under the same lock as the writes below, so automatic mode cannot be switched on in
    // between.
    if (m.nAutoMode) {
        KZ_ISP_LOG_ERR("[PIPE:%d] Please switch to manual mode first!\n", int(pipe));
        return -1;
    }
    // Cuts a longer name to 255 characters and always terminates it.
    snprintf(m.szModel, sizeof m.szModel, "%s", model);
    // This order is the layout of nMember, and the get below reads the words back by the same
    // indexes.
    const uint32_t v[6] = {l2d, l3d, smr, sbr, tmr, tbr};
    memcpy(m.nMember, v, sizeof v);
    m.nBias[0] = bin;
    m.nBias[1] = bout;
    return 0;
}
int32_t isp_fw_npu_hdrnr_cur_member_get(void **slot, uint32_t pipe, char *wbt, char *model, uint32_t *l2d,
                                        uint32_t *l3d, uint32_t *smr, uint32_t *sbr, uint32_t *tmr, uint32_t *tbr,
                                        int32_t *bin, int32_t *bout) {
    if (nrArgs(slot, pipe, model) != 0 || !wbt || !l2d || !l3d || !smr || !sbr || !tmr || !tbr || !bin || !bout)
        return -1;
    std::lock_guard<std::mutex> g(g_lock);
    const NpuHdrNrModes &m = g_nr[pipe].modes;
    // Both name buffers must hold KZ_ISP_IQ_NAME_LEN bytes.
    snprintf(model, KZ_ISP_IQ_NAME_LEN, "%s", m.szModel);
    // This name comes from the stored IQ record, not from the member set, so it changes only with
    // a table call.
    snprintf(wbt, KZ_ISP_IQ_NAME_LEN, "%s", g_nr[pipe].rec.tManualParam.szWbtModelName);
    *l2d = m.nMember[0];
    *l3d = m.nMember[1];
    *smr = m.nMember[2];
    *sbr = m.nMember[3];
    *tmr = m.nMember[4];
    *tbr = m.nMember[5];
    *bin = m.nBias[0];
    *bout = m.nBias[1];
    return 0;
}
int32_t isp_fw_npu_hdrnr_modes(uint32_t pipe, NpuHdrNrModes *out) {
    if (pipe >= KZ_VIN_MAX_PIPE || !out)
        return -1;
    std::lock_guard<std::mutex> g(g_lock);
    *out = g_nr[pipe].modes;
    return 0;
}

// ---- test hooks ----------------------------------------------------------
void kz_isp_fw_npu_fail(const char *name, int times) {
    std::lock_guard<std::mutex> g(g_lock);
    // Replaces any count left over instead of adding to it; 0 switches the failure off. The name
    // must match the entry point's string exactly.
    g_fail[name] = times;
}
void kz_isp_fw_npu_set_busy(int busy) { g_busy.store(busy); }
void kz_isp_fw_npu_counters(kz_isp_fw_npu_counters_t *out) {
    std::lock_guard<std::mutex> g(g_lock);
    if (out)
        *out = g_count;
}
void kz_isp_fw_npu_reset(void) {
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (uint32_t p = 0; p < KZ_VIN_MAX_PIPE; ++p) {
            g_nr[p] = HdrNrPipe{};
            g_wnr[p].clear();
        }
    }
    std::lock_guard<std::mutex> g(g_lock);
    g_fail.clear();
    // Only the node count restarts. The other counters follow live objects that are subtracted on
    // destroy, release or deinit; zeroing them here would make those unsigned values wrap.
    g_count.nodes = 0;
    g_busy.store(0);
}
} // extern "C"
