// The potato unit's emission loop; its register writer is not built yet, so
// the loop refuses every job list.
#include "npu_backend/kz_npu.h"
#include "npu_backend/npu_errors.h"

namespace Tarnwick {

void npu_gen_potato_cmds(KZ_NPU &, potato_cfg_t *)
{
    throw_invalid_params("driver/kz580/potato", __LINE__, "npu_gen_potato_cmds", "convolution emission is not available");
}

} // namespace Tarnwick
