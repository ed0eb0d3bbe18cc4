// What the stabilisation and purple-fringe tasks share.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include "kz_ai_isp.h"
#include "kz_cam_pdb.h"
#include "kz_isp_comm.h"
#include "kz_isp_fw_eis_pfr.h"
#include "kz_isp_hal.h"
#include "kz_isp_iq.h"
#include "kz_isp_ioctl.h"
#include "kz_isp_npu_mgr.h"
#include "kz_isp_vin.h"
#include "kz_sys.h"

namespace kzeispfr {

// Asks the worker to stop and wakes it from its input wait with a null
// element (the process operation returns on it), so that the join that
// follows does not wait out the time-out of the pop.
inline void stopWorker(IspFwTask *task, LlQueue *input) {
    __atomic_store_n(&task->stop, static_cast<uint8_t>(1), __ATOMIC_RELEASE);
    if (input)
        ll_queue_push(input, nullptr);
}

// The NPU ISP manager of a task, initialised for its task type; null when
// it cannot be had (logged), with *code the reason: `nomem` or the init's.
inline IspNpuManager *newManager(IspNpuTaskType type, int32_t nomem, int32_t *code) {
    auto *mgr = static_cast<IspNpuManager *>(calloc(1, sizeof(IspNpuManager)));
    if (!mgr) {
        KZ_ISP_LOG_ERR("malloc buffer failed.\n");
        *code = nomem;
        return nullptr;
    }
    mgr->task_type = type;
    const int32_t r = kz_isp_npu_init(mgr);
    if (r != 0) {
        KZ_ISP_LOG_ERR("isp npu context init failed\n");
        kz_isp_npu_deinit(mgr);
        free(mgr);
        *code = r;
        return nullptr;
    }
    return mgr;
}

// Takes a task's manager down and frees it (null: nothing).
inline void dropManager(void *mgr) {
    if (!mgr)
        return;
    kz_isp_npu_deinit(static_cast<IspNpuManager *>(mgr));
    free(mgr);
}

// The worker record of a task: its thread name, and the pass and clean-up
// operations, both with the task's slot; null when it cannot be had
// (logged). The thread is not started yet.
inline IspFwTask *newWorker(const char *name, IspFwTaskFn process, IspFwTaskFn cleanup, void **slot) {
    auto *t = static_cast<IspFwTask *>(calloc(1, sizeof(IspFwTask)));
    if (!t) {
        KZ_ISP_LOG_ERR("malloc buffer failed.\n");
        return nullptr;
    }
    snprintf(t->name, sizeof t->name, "%s", name);
    t->process = process;
    t->process_arg = slot;
    t->cleanup = cleanup;
    t->cleanup_arg = slot;
    return t;
}

} // namespace kzeispfr
