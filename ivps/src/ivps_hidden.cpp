// The hidden TDP and GDC channels of the one-shot operations. They are
// opened by the first job that needs them; these entries of the library's
// start and end have nothing to open or close ahead of that.
#include "ivps_core.h"

namespace kzivps {

int32_t tdp_hidden_init() { return 0; }
int32_t tdp_hidden_deinit() { return 0; }
int32_t gdc_hidden_init() { return 0; }
int32_t gdc_hidden_deinit() { return 0; }

} // namespace kzivps
