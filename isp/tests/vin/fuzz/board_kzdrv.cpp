// The simulated board's driver loader in the fuzz target, with the system
// driver's own header (the system library's header of the same name is on
// the target's include path).
#include "../../../../drivers/kz_sys/kz_sys.h"
#include "../../../../platform/devices/kzdrv/src/kzdrv.cpp"
