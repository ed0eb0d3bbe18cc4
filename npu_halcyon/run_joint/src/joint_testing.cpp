#include "joint_testing.h"

#include <stdexcept>
#include <string>

#include "joint_dtype.h"
#include "joint_executor.h"
#include "neu_runner.h"

namespace kz590a {
namespace joint {
namespace testing {

namespace {
thread_local std::string t_error;
template <typename F> int wrap(const char **error, F &&f) {
    try {
        f();
        return 0;
    } catch (const std::exception &e) {
        t_error = e.what();
        if (error)
            *error = t_error.c_str();
        return -1;
    }
}
} // namespace

int dtype_bits(int32_t dtype, uint32_t *bits, const char **error) {
    return wrap(error, [&] { *bits = joint::dtype_bits(dtype); });
}
int dtype_is_packed(int32_t dtype, bool *packed, const char **error) {
    return wrap(error, [&] { *packed = joint::dtype_is_packed(dtype); });
}
int dtype_from_bits(uint32_t bits, uint64_t count, uint64_t size, int32_t *dtype, const char **error) {
    return wrap(error, [&] { *dtype = joint::dtype_from_bits(bits, count, size); });
}
int merge_dtype(int32_t *slot, int32_t driver, const char **error) {
    return wrap(error, [&] { joint::merge_dtype(slot, driver); });
}
int32_t dtype_from_topology(int32_t topo) { return joint::dtype_from_topology(topo); }
int transpose_and_affine(const uint8_t *src, float *dst, const int32_t *shape, uint8_t ndim) {
    return joint::transpose_and_affine_neon(src, dst, shape, ndim);
}
uint32_t choose_rtv_batch(const std::vector<int> &batch_sizes, uint32_t max_batch, uint32_t batch) {
    return NEURunner::choose_rtv_batch_of(batch_sizes, max_batch, batch);
}
uint64_t tensor_hash(const char *inner) { return joint::tensor_hash(inner); }
size_t pending_completions() { return joint::pending_completions(); }
void task_done(uint32_t id, int32_t status) {
    neu_task_done_callback(nullptr, 0, status, reinterpret_cast<void *>(static_cast<uintptr_t>(id)));
}

} // namespace testing
} // namespace joint
} // namespace kz590a
