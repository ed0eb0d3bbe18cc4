/*
 * Exposes internals of the joint runtime as plain C functions: data type helpers, tensor hashing,
 * the runtime-variable batch choice, the completion registry and the state of a loaded model's
 * NEURunner. The data type calls that report errors go through wrap, which turns an exception into
 * -1 and a message. The runner queries go through runnerOf and answer -1, null or 0 when no
 * NEURunner matches.
 */
#include "joint_testing.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "joint_dtype.h"
#include "joint_executor.h"
#include "neu_runner.h"

using kz590a::joint::JointExecutor;
using kz590a::joint::NEURunner;

namespace {

// Per thread, so a message handed out by wrap stays valid until the next exception caught on the
// same thread.
thread_local std::string t_error;

// Keeps C++ exceptions from crossing the C boundary. The text is copied into t_error because the
// exception object dies with the catch block; on success *error is left untouched.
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

// Gives null for a null argument, an unknown model name or a runner of another type. The pointer
// is borrowed: the executor's m_runners owns the runner. The handle must really point to a
// JointExecutor, as the static_cast cannot check it.
NEURunner *runnerOf(KZ_JOINT_HANDLE handle, const char *model) {
    if (!handle || !model)
        return nullptr;
    auto *exec = static_cast<JointExecutor *>(handle);
    auto it = exec->m_runners.find(model);
    return it == exec->m_runners.end() ? nullptr : dynamic_cast<NEURunner *>(it->second.get());
}

} // namespace

extern "C" {

int kz_joint_testing_dtype_bits(int32_t dtype, uint32_t *bits, const char **error) {
    return wrap(error, [&] { *bits = kz590a::joint::dtype_bits(dtype); });
}

int kz_joint_testing_dtype_is_packed(int32_t dtype, int *packed, const char **error) {
    return wrap(error, [&] { *packed = kz590a::joint::dtype_is_packed(dtype) ? 1 : 0; });
}

int kz_joint_testing_dtype_from_bits(uint32_t bits, uint64_t count, uint64_t size, int32_t *dtype,
                                     const char **error) {
    return wrap(error, [&] { *dtype = kz590a::joint::dtype_from_bits(bits, count, size); });
}

int kz_joint_testing_merge_dtype(int32_t *slot, int32_t driver, const char **error) {
    return wrap(error, [&] { kz590a::joint::merge_dtype(slot, driver); });
}

int32_t kz_joint_testing_dtype_from_topology(int32_t topo) { return kz590a::joint::dtype_from_topology(topo); }

int kz_joint_testing_transpose_and_affine(const uint8_t *src, float *dst, const int32_t *shape, uint8_t ndim) {
    return kz590a::joint::transpose_and_affine_neon(src, dst, shape, ndim);
}

uint32_t kz_joint_testing_choose_rtv_batch(const int32_t *sizes, uint32_t count, uint32_t max_batch,
                                           uint32_t batch) {
    // A null sizes pointer leaves the list empty, and an empty list makes the choice max_batch.
    std::vector<int> list;
    if (sizes)
        list.assign(sizes, sizes + count);
    return NEURunner::choose_rtv_batch_of(list, max_batch, batch);
}

uint64_t kz_joint_testing_tensor_hash(const char *inner) { return kz590a::joint::tensor_hash(inner ? inner : ""); }

size_t kz_joint_testing_pending_completions(void) { return kz590a::joint::pending_completions(); }

void kz_joint_testing_task_done(uint32_t id, int32_t status) {
    // Plays the driver's part: the id is packed into the user data pointer as run_async does it,
    // so the matching closure runs on the calling thread.
    kz590a::joint::neu_task_done_callback(nullptr, 0, status, reinterpret_cast<void *>(static_cast<uintptr_t>(id)));
}

int kz_joint_testing_runner(KZ_JOINT_HANDLE handle, const char *model, KZ_JOINT_TESTING_RUNNER_T *runner) {
    NEURunner *r = runnerOf(handle, model);
    if (!r || !runner)
        return -1;
    *runner = KZ_JOINT_TESTING_RUNNER_T{};
    runner->hDriver = r->driver_handle();
    runner->nMaxBatchSize = r->max_batch_size;
    runner->bDynamicBatch = r->dynamic_batch ? 1 : 0;
    runner->nDriverContexts = static_cast<uint32_t>(r->driver_context_count());
    runner->bPostProcess = r->post_process() ? 1 : 0;
    runner->nInputs = static_cast<uint32_t>(r->inputs.size());
    runner->nOutputs = static_cast<uint32_t>(r->outputs.size());
    runner->nWbtSize = r->wbt_size;
    runner->eModelType = r->model_type();
    return 0;
}

KZ_NPU_SDK_EX2_CONTEXT_T kz_joint_testing_runner_context(KZ_JOINT_HANDLE handle, const char *model,
                                                         uint32_t batch) {
    NEURunner *r = runnerOf(handle, model);
    return r ? r->driver_context(batch) : nullptr;
}

uint32_t kz_joint_testing_runner_rtv_batch(KZ_JOINT_HANDLE handle, const char *model, uint32_t batch) {
    NEURunner *r = runnerOf(handle, model);
    // 0 means either no such runner or no listed size large enough for batch.
    return r ? r->choose_rtv_batch(batch) : 0;
}

} // extern "C"
