// The interim NPU ISP manager: the manager's records without the kit, a
// pipe's model table only as a host sets it, and no model asking for
// compression, handshake or merge.
#include <stdlib.h>
#include <string.h>

#include "kz_isp_comm.h"
#include "kz_isp_npu_mgr.h"

namespace {

template <typename Cfg> Cfg *newConfig(AiKitContext *kit, IspNpuTaskType type) {
    Cfg *c = static_cast<Cfg *>(calloc(1, sizeof(Cfg)));
    if (c) {
        c->kit_ctx = kit;
        c->task_type = type;
    }
    return c;
}

// A table's per-pipe records, then the table.
template <typename Cfg> void freeConfig(Cfg *c) {
    if (!c)
        return;
    for (void *&p : c->pipe) {
        free(p);
        p = nullptr;
    }
    free(c);
}

IspNpuModelPipe *modelPipe(IspNpuManager *mgr, uint32_t pipe, bool make) {
    if (!mgr || !mgr->model_mgr_cfg || pipe >= ISP_NPU_PIPE_MAX)
        return nullptr;
    void *&slot = mgr->model_mgr_cfg->pipe[pipe];
    if (!slot && make)
        slot = calloc(1, sizeof(IspNpuModelPipe));
    return static_cast<IspNpuModelPipe *>(slot);
}

} // namespace

extern "C" {

// The test script's failure of an operation (npu_isp_eis_pfr.cpp).
bool kz_npu_isp_script_fails(uint32_t kind, const char *op);

int32_t isp_npu_cur_fbcdc_en_get(void *, uint32_t) { return 0; }
int32_t isp_npu_cur_hsk_en_get(void *, uint32_t) { return 0; }
int32_t isp_npu_cur_merge_en_get(void *, uint32_t) { return 0; }

int32_t kz_isp_npu_init(IspNpuManager *mgr) {
    if (!mgr) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    if (kz_npu_isp_script_fails(static_cast<uint32_t>(mgr->task_type), "init"))
        return -1;
    AiKitContext *kit = static_cast<AiKitContext *>(calloc(1, sizeof(AiKitContext)));
    if (!kit) {
        KZ_ISP_LOG_ERR("malloc ai kit config failed!\n");
        return -1;
    }
    kit->task_type = mgr->task_type;
    free(mgr->kit_ctx);
    mgr->kit_ctx = kit;
    IspNpuModelMgrConfig *model = newConfig<IspNpuModelMgrConfig>(kit, mgr->task_type);
    if (!model) {
        KZ_ISP_LOG_ERR("malloc npu_model_mgr_cfg failed!\n");
        return -1;
    }
    free(mgr->model_mgr_cfg);
    mgr->model_mgr_cfg = model;
    IspNpuMgrConfig *npu = newConfig<IspNpuMgrConfig>(kit, mgr->task_type);
    if (!npu) {
        KZ_ISP_LOG_ERR("malloc npu manager config failed!\n");
        return -1;
    }
    free(mgr->npu_mgr_cfg);
    mgr->npu_mgr_cfg = npu;
    return 0;
}

int32_t kz_isp_npu_deinit(IspNpuManager *mgr) {
    if (!mgr)
        return -1;
    freeConfig(mgr->npu_mgr_cfg);
    mgr->npu_mgr_cfg = nullptr;
    freeConfig(mgr->model_mgr_cfg);
    mgr->model_mgr_cfg = nullptr;
    free(mgr->kit_ctx);
    mgr->kit_ctx = nullptr;
    return 0;
}

int32_t kz_isp_npu_host_set_table(IspNpuManager *mgr, uint32_t pipe, const IspNpuModelTable *table) {
    IspNpuModelPipe *p = modelPipe(mgr, pipe, true);
    if (!p)
        return -1;
    if (!table) {
        p->cur_table = nullptr;
        p->cur_member = nullptr;
        return 0;
    }
    memcpy(&p->table_a, table, sizeof p->table_a);
    p->cur_table = &p->table_a;
    p->cur_member = nullptr;
    return 0;
}

int32_t kz_isp_npu_host_drop_pipe(IspNpuManager *mgr, uint32_t pipe) {
    if (!modelPipe(mgr, pipe, false))
        return -1;
    free(mgr->model_mgr_cfg->pipe[pipe]);
    mgr->model_mgr_cfg->pipe[pipe] = nullptr;
    return 0;
}

} // extern "C"
