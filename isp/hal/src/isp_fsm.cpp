// The spin-locked state machine of the firmware, the pipes and the NPU tasks.
#include <stdlib.h>
#include <string.h>

#include "kz_isp_comm.h"

namespace {

// Highest state of types 1, 2 and 3; 0 for a type that is not one of them.
uint32_t highestState(uint32_t type) {
    switch (type) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 6;
    default: return 0;
    }
}

} // namespace

extern "C" {

// Refuses any type outside 1 to 3 and any mode but 1 before allocating, so these failures leave
// nothing to free. The caller owns the result and ends it with kz_isp_fsm_destroy.
IspFsm *kz_isp_fsm_create(uint32_t type, uint32_t mode, const char *name) {
    const char *shown = name ? name : "";
    if (highestState(type) == 0) {
        KZ_ISP_LOG_ERR("isp fsm [%s]:fsm type not support.\n", shown);
        return nullptr;
    }
    if (mode != 1) {
        KZ_ISP_LOG_ERR("isp fsm [%s]:fsm mode not support.\n", shown);
        return nullptr;
    }
    // The zero fill gives the machine its starting point, not busy and in state 0, and an empty
    // name when none was passed.
    IspFsm *fsm = static_cast<IspFsm *>(calloc(1, sizeof(IspFsm)));
    if (!fsm)
        return nullptr;
    if (name) {
        strncpy(fsm->name, name, KZ_ISP_FSM_NAME_LEN - 1);
        fsm->name[KZ_ISP_FSM_NAME_LEN - 1] = '\0';
    }
    pthread_spin_init(&fsm->lock, PTHREAD_PROCESS_SHARED);
    fsm->type = type;
    fsm->mode = mode;
    fsm->state_set = _isp_fsm_state_set;
    fsm->state_get = _isp_fsm_state_get;
    return fsm;
}

// Stores busy even when the state is refused, so -1 does not mean that nothing changed. For type 2
// the highest state is 4: state 4 is stored, while 5 returns -1 and keeps the old state.
int32_t _isp_fsm_state_set(IspFsm *fsm, uint32_t busy, uint32_t state) {
    if (!fsm)
        return -1;
    pthread_spin_lock(&fsm->lock);
    fsm->busy = busy;
    uint32_t type = fsm->type;
    uint32_t highest = highestState(type);
    int32_t ret = 0;
    if (highest == 0 || state > highest)
        ret = -1;
    else
        fsm->state = state;
    pthread_spin_unlock(&fsm->lock);
    // Printed after the unlock so that other threads do not spin while the message is written.
    if (highest == 0)
        KZ_ISP_LOG_ERR("isp fsm [%s]:fsm type %d not support.\n", fsm->name, static_cast<int>(type));
    return ret;
}

int32_t _isp_fsm_state_get(IspFsm *fsm, IspFsmState *out) {
    if (!fsm || !out)
        return -1;
    // Both fields are copied under one lock, so the pair comes from the same moment.
    pthread_spin_lock(&fsm->lock);
    out->busy = fsm->busy;
    out->state = fsm->state;
    pthread_spin_unlock(&fsm->lock);
    return 0;
}

void kz_isp_fsm_destroy(IspFsm *fsm) {
    if (!fsm)
        return;
    pthread_spin_destroy(&fsm->lock);
    free(fsm);
}

} // extern "C"
