// Read-only queries for tests (kz_velarn_query.h): the pipe's state, its
// sensor registration and its 3A library slots.
#include "kz_isp_alg.h"
#include "kz_isp_comm.h"
#include "kz_isp_vin.h"
#include "kz_velarn_query.h"

extern "C" {

// Answers test questions from the live pipe contexts without changing them. Each call checks the
// pipe number and the global context before it fetches the pipe's own context. The state query
// returns -1 when no state can be read, while the two registration queries return 0 both for "not
// registered" and for "cannot tell".
int kz_vin_query_pipe_state(uint8_t pipe) {
    if (pipe >= KZ_VIN_MAX_PIPE || !isp_fw_vin_ctx())
        return -1;
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    IspFsmState s{};
    if (!p || !p->pFsm || _isp_fsm_state_get(p->pFsm, &s) != 0)
        return -1;
    return static_cast<int>(s.state);
}

int kz_vin_query_sensor_registered(uint8_t pipe) {
    if (pipe >= KZ_VIN_MAX_PIPE || !isp_fw_vin_ctx())
        return 0;
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    return p && p->nSnsRegistered ? 1 : 0;
}

int kz_isp_query_alg_registered(uint8_t pipe, int slot) {
    if (pipe >= KZ_VIN_MAX_PIPE || !isp_fw_vin_ctx())
        return 0;
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    if (!p || !p->pModCtx)
        return 0;
    const IspFwModCtx *m = p->pModCtx;
    // A slot number other than these four yields a null pointer and so the answer 0.
    const IspAlgLibSlot *s = slot == KZ_ISP_QUERY_AE    ? &m->tAeLib
                             : slot == KZ_ISP_QUERY_AWB ? &m->tAwbLib
                             : slot == KZ_ISP_QUERY_CAF ? &m->tCafLib
                             : slot == KZ_ISP_QUERY_LSC ? &m->tLscLib
                                                        : nullptr;
    return s && s->nRegistered ? 1 : 0;
}

} // extern "C"
