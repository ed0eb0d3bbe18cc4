// The warp unit's emission loop; its register writer is not built yet, so
// the loop refuses every job list.
#include "npu_backend/kz_npu.h"
#include "npu_backend/npu_errors.h"

namespace Tarnwick {

void npu_gen_wb_cmds(KZ_NPU &, npu_wb_config_t *)
{
    throw_invalid_params("driver/kz580/warp", __LINE__, "npu_gen_wb_cmds", "warp and blend emission is not available");
}

} // namespace Tarnwick
