// The tone-mapping module's debug list as KZ_ISP_IQ_GetDebugParam reads it.
// No module context holds the tone-mapping logic yet, so there is no list.
#include "kz_isp_alg.h"
#include "kz_isp_comm.h"

extern "C" uint32_t rltm_get_hist_flag(IspFwModCtx *, uint32_t *, uint32_t *count)
{
    if (count)
        *count = 0;
    KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
    return KZ_ISP_ERR_NULL;
}
