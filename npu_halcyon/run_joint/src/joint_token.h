// The token under which the model runtime names its own contiguous-memory
// allocations ("joint").
#pragma once

#include "kz_root.h" /* KZ_API */

extern "C" KZ_API const char *const KZ_JOINT_TOKEN;
