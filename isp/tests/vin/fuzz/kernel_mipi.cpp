// The MIPI driver of the simulated board in the fuzz target, with the
// kernel's view of the ISP module (the ISP library's public header of the
// same name is on the target's include path).
#include "../../../../platform/kernel/include/kz_velarn.h"
#include "../../../../drivers/kz_mipi/kz_mipi.c"
