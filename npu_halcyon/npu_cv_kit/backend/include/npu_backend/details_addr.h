// The address list of one tensor access.
#pragma once

#include <cstdint>
#include <vector>

#include "cmd.pb.h"

// `addr` when it is not empty, else `__deprecated__addr` sign-extended; a
// Detail with neither is reported as a C-model fatal check (AssertionError).
std::vector<uint64_t> get_addr_from_details(const npu_instructor::Detail &d);
