// Test hooks of libkz_run_joint: the runtime's internal functions that the
// tests check on their own. Exported by the library, used by tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kz_root.h"

namespace kz590a {
namespace joint {
namespace testing {

// Each returns 0, or -1 after storing the failure's message in *error.
KZ_API int dtype_bits(int32_t dtype, uint32_t *bits, const char **error);
KZ_API int dtype_is_packed(int32_t dtype, bool *packed, const char **error);
KZ_API int dtype_from_bits(uint32_t bits, uint64_t count, uint64_t size, int32_t *dtype, const char **error);
KZ_API int merge_dtype(int32_t *slot, int32_t driver, const char **error);
KZ_API int32_t dtype_from_topology(int32_t topo);
KZ_API int transpose_and_affine(const uint8_t *src, float *dst, const int32_t *shape, uint8_t ndim);
// The smallest listed batch size at least `batch` (0 when none is), or
// `max_batch` for an empty list.
KZ_API uint32_t choose_rtv_batch(const std::vector<int> &batch_sizes, uint32_t max_batch, uint32_t batch);
// The hash of a tensor's inner name.
KZ_API uint64_t tensor_hash(const char *inner);
// Asynchronous completions registered and not yet called.
KZ_API size_t pending_completions();
// The completion the driver calls, as the driver calls it.
KZ_API void task_done(uint32_t id, int32_t status);

} // namespace testing
} // namespace joint
} // namespace kz590a
