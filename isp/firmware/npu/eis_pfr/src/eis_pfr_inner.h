// What the stabilisation and purple-fringe tasks share.
#pragma once

#include <stdio.h>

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

} // namespace kzeispfr
