// The user-space stand-in of the ISP kernel module in the fuzz target, with
// the kernel's view of the module (the ISP library's public header of the
// same name is on the target's include path).
#include "../../../../platform/kernel/include/kz_velarn.h"
#include "../../../../platform/kernel/kz_velarn/user/velarn_user.cpp"
