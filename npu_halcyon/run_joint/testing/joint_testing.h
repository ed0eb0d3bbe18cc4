/*
 * Test hooks of libkz_run_joint: the runtime's internal functions that the
 * tests check on their own, and a look at the model runners of a handle.
 * Exported by the library beside its interface, used by tests and fuzz
 * targets only; not part of the installed header.
 */
#ifndef KZ_JOINT_TESTING_H
#define KZ_JOINT_TESTING_H

#include <stddef.h>
#include <stdint.h>

#include "kz_root.h" /* KZ_API */
#include "kz_run_joint.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each of the next four returns 0, or -1 after storing the failure's message
 * in *error (when error is not null; the text stays valid until the calling
 * thread's next failing hook). */
KZ_API int kz_joint_testing_dtype_bits(int32_t dtype, uint32_t *bits, const char **error);
/* *packed becomes 1 for a packed type, 0 otherwise. */
KZ_API int kz_joint_testing_dtype_is_packed(int32_t dtype, int *packed, const char **error);
KZ_API int kz_joint_testing_dtype_from_bits(uint32_t bits, uint64_t count, uint64_t size, int32_t *dtype,
                                            const char **error);
KZ_API int kz_joint_testing_merge_dtype(int32_t *slot, int32_t driver, const char **error);
/* The topology's data type number as a runtime type (0 when not listed). */
KZ_API int32_t kz_joint_testing_dtype_from_topology(int32_t topo);
/* The post-processing conversion; non-zero when a precondition fails. */
KZ_API int kz_joint_testing_transpose_and_affine(const uint8_t *src, float *dst, const int32_t *shape,
                                                 uint8_t ndim);
/* The smallest of the `count` listed batch sizes that is at least `batch` (0
 * when none is), or `max_batch` for an empty list. */
KZ_API uint32_t kz_joint_testing_choose_rtv_batch(const int32_t *sizes, uint32_t count, uint32_t max_batch,
                                                  uint32_t batch);
/* The hash of a tensor's inner name ("model:tensor"). */
KZ_API uint64_t kz_joint_testing_tensor_hash(const char *inner);

/* Asynchronous completions registered and not yet called. */
KZ_API size_t kz_joint_testing_pending_completions(void);
/* The completion the driver calls, as the driver calls it, for run id `id`. */
KZ_API void kz_joint_testing_task_done(uint32_t id, int32_t status);

/* The model runner of one model of a handle. */
typedef struct {
    KZ_NPU_SDK_EX_HANDLE_T hDriver;       /* its driver model handle */
    uint32_t nMaxBatchSize;
    uint32_t bDynamicBatch;
    uint32_t nDriverContexts;             /* driver contexts, one per batch size */
    uint32_t bPostProcess;
    uint32_t nInputs;                     /* tensor metas of the runner */
    uint32_t nOutputs;
    uint64_t nWbtSize;                    /* bytes of its preallocated weight block */
    KZ_NPU_SDK_EX_MODEL_TYPE_T eModelType;
} KZ_JOINT_TESTING_RUNNER_T;

/* 0 after filling *runner for model `model` of the handle; -1 when the
 * handle has no such model. */
KZ_API int kz_joint_testing_runner(KZ_JOINT_HANDLE handle, const char *model, KZ_JOINT_TESTING_RUNNER_T *runner);
/* The driver context the runner of a dynamic-batch model runs `batch`
 * items on (null when it has none). */
KZ_API KZ_NPU_SDK_EX2_CONTEXT_T kz_joint_testing_runner_context(KZ_JOINT_HANDLE handle, const char *model,
                                                                uint32_t batch);
/* The rtv batch the runner of `model` takes for a run of `batch` items
 * (0 for an unknown model). */
KZ_API uint32_t kz_joint_testing_runner_rtv_batch(KZ_JOINT_HANDLE handle, const char *model, uint32_t batch);

#ifdef __cplusplus
}
#endif

#endif /* KZ_JOINT_TESTING_H */
