// The token under which the model runtime names its own contiguous-memory
// allocations ("joint").
#pragma once

extern "C" const char *const KZ_JOINT_TOKEN;
