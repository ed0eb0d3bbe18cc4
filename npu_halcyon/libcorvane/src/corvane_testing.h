// Test hook of the converter: the allocation of the result block.
#pragma once

#include <cstddef>

namespace corvane {
// malloc unless a test replaces it.
extern void *(*result_alloc)(size_t size);
} // namespace corvane
