// The register command queue of the dma device type.
#include "queue_forms.h"

namespace Tarnwick {

KZ_NPU_DEFINE_QUEUE_FORMS(dma, dma_dev_t, "arch/kz580/dma_x86")

} // namespace Tarnwick
