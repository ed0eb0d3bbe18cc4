/*
 * Defines the allocation token string that neu_runner.cpp passes to KZ_SYS allocators.
 */
#include "joint_token.h"

extern "C" const char *const KZ_JOINT_TOKEN = "joint";
