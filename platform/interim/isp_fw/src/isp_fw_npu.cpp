// The interim NPU tasks of the ISP firmware: contexts and buffers counted,
// a noise-reduction node handed to the back end on the direct path, EIS and
// PFR inputs given back at once.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "kz_isp_comm.h"
#include "kz_isp_fw_npu.h"
#include "kz_isp_fw_npu_testing.h"
#include "kz_isp_hal.h"
#include "kz_isp_vin.h"
#include "kz_sys.h"

namespace {

std::mutex g_lock;
std::map<std::string, int> g_fail;
kz_isp_fw_npu_counters_t g_count{};
std::atomic<int> g_busy{0};
uint8_t g_wnr[KZ_VIN_MAX_PIPE][256];

// The task context of each kind (its address is what the slot holds).
struct Task {
    uint32_t kind;
    uint32_t pipes;  // bit per pipe with a context
    uint32_t bufs;   // bit per pipe with buffers
};

bool failing(const char *name) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_fail.find(name);
    if (it == g_fail.end() || it->second <= 0)
        return false;
    --it->second;
    return true;
}

int32_t init(void **slot, uint32_t kind, const char *name) {
    if (!slot)
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    if (failing(name))
        return -1;
    Task *t = nullptr;
    if (kind == 2) {
        auto *p = static_cast<NpuPfrCtx *>(calloc(1, sizeof(NpuPfrCtx) + sizeof(Task)));
        if (!p)
            return static_cast<int32_t>(KZ_ISP_ERR_NOMEM);
        *slot = p;
        t = reinterpret_cast<Task *>(p + 1);
    } else {
        t = static_cast<Task *>(calloc(1, sizeof(Task)));
        if (!t)
            return static_cast<int32_t>(KZ_ISP_ERR_NOMEM);
        *slot = t;
    }
    t->kind = kind;
    std::lock_guard<std::mutex> g(g_lock);
    ++g_count.tasks;
    return 0;
}

Task *taskOf(void *slot, uint32_t kind) {
    if (!slot)
        return nullptr;
    return kind == 2 ? reinterpret_cast<Task *>(static_cast<NpuPfrCtx *>(slot) + 1) : static_cast<Task *>(slot);
}

int32_t deinit(void **slot, uint32_t kind, const char *name) {
    if (!slot || !*slot)
        return -1;
    if (failing(name))
        return -1;
    Task *t = taskOf(*slot, kind);
    std::lock_guard<std::mutex> g(g_lock);
    g_count.contexts -= __builtin_popcount(t->pipes);
    g_count.buffers -= __builtin_popcount(t->bufs);
    --g_count.tasks;
    free(*slot);
    *slot = nullptr;
    return 0;
}

int32_t create(void **slot, uint32_t kind, uint32_t pipe, const NpuPipeRecord *rec, const char *name) {
    if (!slot || !*slot || !rec)
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    if (pipe >= KZ_VIN_MAX_PIPE)
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    if (failing(name))
        return -1;
    Task *t = taskOf(*slot, kind);
    std::lock_guard<std::mutex> g(g_lock);
    if (!(t->pipes & (1u << pipe))) {
        t->pipes |= 1u << pipe;
        ++g_count.contexts;
    }
    return 0;
}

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

// An input's frame reference goes back at once.
void dropInput(const NpuFrameInput *in) {
    if (!in || !in->pFrame)
        return;
    int32_t blk;
    memcpy(&blk, static_cast<const uint8_t *>(in->pFrame) + ISP_NODE_BLK_OFF, 4);
    KZ_POOL_DecreaseRefCnt(blk, KZ_ID_VIN);
}

} // namespace

extern "C" {

int32_t isp_fw_npu_hdrnr_init(void **slot) { return init(slot, 0, "isp_fw_npu_hdrnr_init"); }
int32_t isp_fw_npu_hdrnr_deinit(void **slot) { return deinit(slot, 0, "isp_fw_npu_hdrnr_deinit"); }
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
int32_t npu_task_status_check(void *) { return g_busy.load() ? 0 : 1; }

int32_t npu_hdrnr_add_task(void *task, const HdrNrTaskNode *node, int32_t) {
    if (!task || !node)
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    if (node->nPipe >= KZ_VIN_MAX_PIPE || node->nFrameNum < 1 || node->nFrameNum > 3)
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    {
        std::lock_guard<std::mutex> g(g_lock);
        ++g_count.nodes;
    }
    return isp_fw_ife_itp_direct(node->nPipe, node->pFrame, node->nFrameNum);
}

int32_t isp_fw_wnr_param_set(uint32_t pipe, const void *param, uint32_t size) {
    if (!param)
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    if (pipe >= KZ_VIN_MAX_PIPE || size > sizeof g_wnr[0])
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    memcpy(g_wnr[pipe], param, size);
    return 0;
}
int32_t isp_fw_wnr_param_get(uint32_t pipe, void *param, uint32_t size) {
    if (!param)
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    if (pipe >= KZ_VIN_MAX_PIPE || size > sizeof g_wnr[0])
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    memcpy(param, g_wnr[pipe], size);
    return 0;
}

int32_t isp_fw_npu_eis_init(void **slot) { return init(slot, 1, "isp_fw_npu_eis_init"); }
int32_t isp_fw_npu_eis_deinit(void **slot) { return deinit(slot, 1, "isp_fw_npu_eis_deinit"); }
int32_t isp_fw_npu_eis_create(void **slot, uint32_t pipe, const NpuPipeRecord *rec) {
    return create(slot, 1, pipe, rec, "isp_fw_npu_eis_create");
}
int32_t isp_fw_npu_eis_destory(void **slot, uint32_t pipe) { return destroy(slot, 1, pipe, "isp_fw_npu_eis_destory"); }
int32_t isp_fw_npu_eis_busy(void *) { return 0; }
int32_t isp_fw_npu_eis_get_status(uint32_t, uint32_t *status) {
    if (!status)
        return -1;
    *status = 0;
    return 0;
}
int32_t isp_fw_npu_eis_add_input(const NpuFrameInput *input) {
    if (!input)
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    dropInput(input);
    std::lock_guard<std::mutex> g(g_lock);
    ++g_count.eis_inputs;
    return 0;
}
int32_t isp_fw_npu_eis_get_output(NpuEisOutput *req) {
    if (req)
        memset(req->nMatrix, 0, sizeof req->nMatrix);
    return -1;
}

int32_t isp_fw_npu_pfr_init(void **slot) { return init(slot, 2, "isp_fw_npu_pfr_init"); }
int32_t isp_fw_npu_pfr_deinit(void **slot) { return deinit(slot, 2, "isp_fw_npu_pfr_deinit"); }
int32_t isp_fw_npu_pfr_create(void **slot, uint32_t pipe, const NpuPipeRecord *rec) {
    return create(slot, 2, pipe, rec, "isp_fw_npu_pfr_create");
}
int32_t isp_fw_npu_pfr_destory(void **slot, uint32_t pipe) { return destroy(slot, 2, pipe, "isp_fw_npu_pfr_destory"); }
int32_t isp_fw_npu_pfr_add_input(const NpuFrameInput *input) {
    if (!input)
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    dropInput(input);
    std::lock_guard<std::mutex> g(g_lock);
    ++g_count.pfr_inputs;
    return 0;
}
int32_t isp_fw_pfr_mask_prepare_buf(void **slot, uint32_t pipe) {
    return bufs(slot, 2, pipe, true, "isp_fw_pfr_mask_prepare_buf");
}
int32_t isp_fw_pfr_mask_release_prepare_buf(void **slot, uint32_t pipe) {
    return bufs(slot, 2, pipe, false, "isp_fw_pfr_mask_release_prepare_buf");
}

int32_t kz_isp_mod_yuv_scale_update(uint32_t pipe, const void *chn_attr) {
    if (!chn_attr)
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    if (pipe >= KZ_VIN_MAX_PIPE)
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    return failing("kz_isp_mod_yuv_scale_update") ? -1 : 0;
}

// ---- test hooks ----------------------------------------------------------
void kz_isp_fw_npu_fail(const char *name, int times) {
    std::lock_guard<std::mutex> g(g_lock);
    g_fail[name] = times;
}
void kz_isp_fw_npu_set_busy(int busy) { g_busy.store(busy); }
void kz_isp_fw_npu_counters(kz_isp_fw_npu_counters_t *out) {
    std::lock_guard<std::mutex> g(g_lock);
    if (out)
        *out = g_count;
}
void kz_isp_fw_npu_reset(void) {
    std::lock_guard<std::mutex> g(g_lock);
    g_fail.clear();
    g_count.nodes = g_count.eis_inputs = g_count.pfr_inputs = 0;
    g_busy.store(0);
}
void kz_isp_fw_npu_pfr_input_src(uint32_t pipe, uint32_t src) {
    VinGlobalCtx *ctx = isp_fw_vin_ctx();
    if (ctx && ctx->pPfrCtx && pipe < KZ_VIN_MAX_PIPE)
        static_cast<NpuPfrCtx *>(ctx->pPfrCtx)->nInputSrc[pipe] = src;
}
void kz_isp_fw_npu_pfr_mode(uint32_t pipe, uint32_t mode) {
    VinGlobalCtx *ctx = isp_fw_vin_ctx();
    if (ctx && ctx->pPfrCtx && pipe < KZ_VIN_MAX_PIPE)
        static_cast<NpuPfrCtx *>(ctx->pPfrCtx)->nMode[pipe] = mode;
}

} // extern "C"
