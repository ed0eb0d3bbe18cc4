/*
 * Host control of the NPU interpreter stand-in, for tests and benchmarks:
 * what the library was handed (loaded models, task records, runtime-variable
 * bytes), scripted results and failures, and a pause of the task thread.
 * Not part of the device library.
 */
#ifndef KZ_INTERPRETER_HOST_H
#define KZ_INTERPRETER_HOST_H

#include <stdint.h>

#include "kz_interpreter.h"
#include "kz_npu_cv_run.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Operations whose next calls can be made to fail or report other values. */
typedef enum {
    KZ_NPU_HOST_OP_INIT = 0,
    KZ_NPU_HOST_OP_GET_ATTR,
    KZ_NPU_HOST_OP_CREATE_HANDLE,
    KZ_NPU_HOST_OP_HAS_DYNAMIC_PARAMS,
    KZ_NPU_HOST_OP_WBT_PARAMS_LIST,
    KZ_NPU_HOST_OP_GET_MODEL_TYPE,
    KZ_NPU_HOST_OP_GET_CMM_INFO,
    KZ_NPU_HOST_OP_CREATE_TASK,
    KZ_NPU_HOST_OP_CV_RUN,          /* KZ_NPU_CV_run: a scripted failure returns
                                     * its code without executing */
    KZ_NPU_HOST_OP_COUNT
} KZ_NPU_HOST_OP_E;

/* Back to the state after loading: no models, no tasks, no scripts, not
 * initialised, recording on; no vision-task records, no attached models,
 * the OCM, the DMA units' lookup-table slots and the convolution units'
 * curve tables cleared, strict hazards off. Only while no task is queued. */
KZ_API void KZ_NPU_HOST_Reset(void);

/* The call of `op` after `skip` further successful calls fails with `code`
 * (once). */
KZ_API void KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_E op, uint32_t skip, int32_t code);
/* The next successful call of `op` reports `value` instead of the model's
 * fact (flag, weight-block count or model type; the hard mode for
 * KZ_NPU_HOST_OP_GET_ATTR). */
KZ_API void KZ_NPU_HOST_OverrideValue(KZ_NPU_HOST_OP_E op, uint32_t value);
/* Calls of `op` since the last reset. */
KZ_API uint32_t KZ_NPU_HOST_CallCount(KZ_NPU_HOST_OP_E op);

/* Results of the next tasks (sync and queued), one per task in submission
 * order; tasks beyond the script end with 0. */
KZ_API void KZ_NPU_HOST_PushTaskResult(int32_t result);
/* While held, queued tasks wait; releasing lets the task thread go on. */
KZ_API void KZ_NPU_HOST_HoldTasks(int hold);
/* Queued tasks not yet completed. */
KZ_API uint32_t KZ_NPU_HOST_PendingTasks(void);
/* The count of valid units the work-cycle report states (default 9; a value
 * above 9 is reported as it is). */
KZ_API void KZ_NPU_HOST_SetValidEuNum(uint32_t count);

/* Initialises the NPU with hard mode `hard_mode` (0 to 3), ending the
 * initialisation this call made before; a negative mode only ends it. The
 * vision operators' callers reach it through kz_npu_cv_host.h. */
KZ_API void KZ_NPU_CV_SetHardMode(int hard_mode);

/* ---- loaded models -------------------------------------------------- */

typedef struct {
    uint32_t nHandle;
    uint32_t nSharedCount;
    KZ_NPU_SHARED_SOURCE_T stShared;     /* first shared source, if any */
    uint32_t bPrealloc;
    KZ_NPU_PREALLOC_T stPrealloc;
    const char *pName;                   /* null when none was given */
    const void *pDotNeu;                 /* the library's copy of the bytes */
    uint32_t nDotNeuLen;
    uint32_t nInputs;
    uint32_t nOutputs;
} KZ_NPU_HOST_MODEL_T;

/* Models loaded now. */
KZ_API uint32_t KZ_NPU_HOST_ModelCount(void);
/* The model of a handle; pointers stay valid until it is destroyed. */
KZ_API int32_t KZ_NPU_HOST_GetModel(uint32_t handle, KZ_NPU_HOST_MODEL_T *model);
/* Handles of the models loaded now, in creation order; returns how many
 * exist (at most `max` are written). */
KZ_API uint32_t KZ_NPU_HOST_ListModels(uint32_t *handles, uint32_t max);

/* ---- recorded tasks ------------------------------------------------- */

typedef struct {
    uint32_t nHandle;
    uint32_t nTaskId;                    /* 0 for synchronous runs */
    uint32_t bAsync;
    int32_t nResult;                     /* the result it was given */
    const KZ_NPU_BUF_T *pBufs;           /* copy of the records */
    uint32_t nBufNum;
    const void *pRtv;                    /* copy of the runtime-variable bytes, or null */
    uint32_t nRtvLen;
    uint32_t bHasWbt;
    uint32_t nWbtIndex;                  /* the weight-selection word read */
    const void *pMicroCode;
} KZ_NPU_HOST_TASK_T;

/* Keep records of tasks (default on). The newest 1024 model tasks and the
 * newest 1024 vision runs are kept, so a process that runs for hours does not
 * grow by them; indexes count from the oldest kept. */
KZ_API void KZ_NPU_HOST_SetRecording(int on);
KZ_API uint32_t KZ_NPU_HOST_TaskCount(void);
/* Task `index` in submission order; pointers stay valid until the records
 * are cleared or the record is dropped for a newer one. */
KZ_API int32_t KZ_NPU_HOST_GetTask(uint32_t index, KZ_NPU_HOST_TASK_T *task);
KZ_API void KZ_NPU_HOST_ClearTasks(void);

/* ---- vision tasks (KZ_NPU_CV_run) ------------------------------------ */

/* One vision run as it was called (kept apart from the model tasks). */
typedef struct {
    const KZ_NPU_CV_EU_TASK_T *pEntries; /* copy of the entries */
    uint32_t nEntries;
    int32_t nResult;
    uint64_t nThread;                    /* a number of the calling thread */
    uint64_t nCodeHash;                  /* hash of the attached code block (0: none found) */
    const void *pModel;                  /* copy of the attached model bytes, or null */
    uint32_t nModelLen;
    uint32_t nCommands;                  /* commands executed */
    uint32_t nHazards;                   /* accesses unordered against another unit */
    const void *pCode;                   /* copy of the attached code block, or null */
    uint32_t nCodeLen;
    uintptr_t nCodeAddr;                 /* where the block lay (entries point into it) */
} KZ_NPU_HOST_CV_TASK_T;

KZ_API uint32_t KZ_NPU_HOST_CvTaskCount(void);
/* Run `index` in call order; pointers stay valid until the records are
 * cleared or the record is dropped for a newer one. */
KZ_API int32_t KZ_NPU_HOST_GetCvTask(uint32_t index, KZ_NPU_HOST_CV_TASK_T *task);
KZ_API void KZ_NPU_HOST_ClearCvTasks(void);
/* The most vision runs seen inside KZ_NPU_CV_run at once. */
KZ_API uint32_t KZ_NPU_HOST_CvMaxOverlap(void);
/* With strict hazards a hazard fails the run with KZ_NPU_ERR_BAD_MODEL. */
KZ_API void KZ_NPU_HOST_SetStrictHazards(int on);

/* What a direct execution did. */
typedef struct {
    uint32_t nCommands;
    uint32_t nHazards;
} KZ_NPU_HOST_CV_STATS_T;

/* Executes serialised model bytes as a task would, in `hard_mode` (3: the
 * partition `partition`, 0 for units 0 and 3, 1 for units 1, 2 and 4;
 * otherwise the whole NPU), without a task record or attachment and
 * without the initialisation check. stats may be null. */
KZ_API int32_t KZ_NPU_HOST_CvExecuteModel(const void *model, uint32_t model_len,
                                          uint32_t hard_mode, uint32_t partition,
                                          KZ_NPU_HOST_CV_STATS_T *stats);
/* The simulated OCM (0x500000 bytes, absolute offsets). 0, or
 * KZ_NPU_ERR_ILLEGAL_PARAM for a range outside it or a null pointer. */
KZ_API int32_t KZ_NPU_HOST_ReadOcm(uint32_t offset, void *data, uint32_t length);
KZ_API int32_t KZ_NPU_HOST_WriteOcm(uint32_t offset, const void *data, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif /* KZ_INTERPRETER_HOST_H */
