// The register command queue of the potato device type.
#include "queue_forms.h"

namespace Tarnwick {

KZ_NPU_DEFINE_QUEUE_FORMS(potato, potato_dev_t, "arch/kz580/potato_x86")

} // namespace Tarnwick
