// The register command queue of the warp device type.
#include "queue_forms.h"

namespace Tarnwick {

KZ_NPU_DEFINE_QUEUE_FORMS(warp, warp_dev_t, "arch/kz580/warp_x86")

} // namespace Tarnwick
