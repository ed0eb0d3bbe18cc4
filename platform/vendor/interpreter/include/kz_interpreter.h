/*
 * libkz_interpreter: the NPU interpreter library. It owns the NPU, loads
 * compiled models (dot-neu buffers) as driver model handles, runs their tasks
 * and reports model facts and attributes.
 *
 * Results are 0 for success and a KZ_NPU_ERR_* code otherwise.
 *
 * A task hands the library one buffer record per tensor and extra records,
 * in this order: every input, every output (the tensor's physical address and
 * length), then one runtime-variable record when the model takes runtime
 * variables (CPU address and length of the runtime-variable buffer), then one
 * weight-selection record when the model has weight blocks (CPU address of a
 * 32-bit weight-selection word, length 4).
 *
 * What this NPU computes: output j (0 for the first output) is written over
 * its whole length with
 *     out_j[k] = (17 * (j + 1) + wbt + sum over inputs i of in_i[k mod len_i]) mod 256
 * where wbt is the weight-selection word (0 without that record). Outputs are
 * written for the results 0 and KZ_NPU_ERR_TASK_SOFT only.
 *
 * Raw noise reduction keeps the picture: when the first input layer and the
 * first output layer of the model's IO meta are both raw images (data format
 * BAYER_1 .. BAYER_4, shape N, H, W, C) of the same N, H and W, each of 8,
 * 10, 12, 14 or 16 bits, output 0 holds input 0's samples instead of the
 * formula (the other outputs keep it). Both are in the ISP's packed raw
 * layout: N x H rows, each of ceil(W / p) units of 16 bytes with p samples a
 * unit (16 of 8 bits, 12 of 10, 10 of 12, 9 of 14, 8 of 16); a unit is four
 * little-endian 32-bit words, its first sample in the lowest bits of the
 * first word, each next sample in the bits above (one that crosses a word
 * boundary goes on in the next word), so 16-bit rows are plain
 * little-endian u16 samples. A sample of bi input bits becomes the output
 * sample of bo bits s x 2^(bo - bi): shifted left by bo - bi, or right by
 * bi - bo when the output has fewer bits. The unused slots of a row's last
 * unit are written 0; bytes past the last row are left as they are. A task
 * whose input 0 or output 0 record is shorter than its rows is refused with
 * KZ_NPU_ERR_ILLEGAL_PARAM and writes nothing.
 *
 * Model facts taken from the dot-neu: the model type is npu_codes.code0; the
 * model takes runtime variables when a runtime-variable list of its patch
 * table has an entry; its weight-block count is the number of model_params
 * (all of them with preallocated weight memory, else those with bytes), or,
 * for a model without weight bytes of its own that shares another model's
 * weights, that model's count. The CMM report is {dot-neu bytes, 0, weight
 * bytes held, 0}.
 */
#ifndef KZ_INTERPRETER_H
#define KZ_INTERPRETER_H

#include <stdint.h>

#include "kz_root.h" /* KZ_API */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes --------------------------------------------------- */

#define KZ_NPU_ERR_TASK_SOFT      0x8006008Au /* the task ran and wrote its outputs; completions still run */
#define KZ_NPU_ERR_NULL_PTR       0x800600A1u
#define KZ_NPU_ERR_ILLEGAL_PARAM  0x800600A2u /* argument or task records out of range */
#define KZ_NPU_ERR_NOT_INIT       0x800600A3u /* KZ_NPU_Init_with_attr not done */
#define KZ_NPU_ERR_INVALID_HANDLE 0x800600A4u /* no model of that handle */
#define KZ_NPU_ERR_BAD_MODEL      0x800600A5u /* the dot-neu does not parse */
#define KZ_NPU_ERR_UNEXIST_TASK   0x800600A6u /* no queued task of that id */
#define KZ_NPU_ERR_CANCELED       0x800600A7u /* task result: cancelled before it ran */
#define KZ_NPU_ERR_RESET          0x800600A8u /* task result: dropped by a hard reset or deinit */
#define KZ_NPU_ERR_BAD_ADDR       0x800600A9u /* a tensor address is not held contiguous memory */

#define KZ_NPU_INVALID_HANDLE 0xFFFFFFFFu

/* ---- records -------------------------------------------------------- */

/* Initialisation attribute: hard (partition) mode 0..3, 0, bandwidth code. */
typedef struct {
    uint32_t nHardMode;             /* 0 */
    uint32_t nReserved;             /* 4 */
    uint32_t nBandwidthCode;        /* 8 */
} KZ_NPU_ATTR_T;                    /* 12 */

/* One buffer record of a task. */
typedef struct {
    uint64_t u64Addr;               /* 0 */
    uint32_t u32Len;                /* 8 bytes */
    uint32_t u32Pad;                /* 12 */
} KZ_NPU_BUF_T;                     /* 16 */

/* A model whose weights a new model reuses. */
typedef struct {
    uint32_t nHandle;               /* driver model handle */
    uint32_t nAttr;                 /* passed through */
} KZ_NPU_SHARED_SOURCE_T;

/* Caller-owned memory that holds a model's weight blocks. */
typedef struct {
    uint64_t u64PhyAddr;
    const void *pVirAddr;
    uint32_t u32Size;
} KZ_NPU_PREALLOC_T;

typedef struct {
    const KZ_NPU_BUF_T *pBufs;
    uint32_t nBufNum;
} KZ_NPU_TASK_T;

/* Completion of a queued task: called once, from the library's own thread. */
typedef void (*KZ_NPU_TASK_CALLBACK_T)(uint32_t handle, uint32_t task_id, int32_t result,
                                       void *arg);

typedef struct {
    const KZ_NPU_BUF_T *pBufs;      /* copied before KZ_NPU_Create_task_with_cv returns */
    uint32_t nBufNum;
    KZ_NPU_TASK_CALLBACK_T pfnCallback;
    void *pArg;
} KZ_NPU_ASYNC_TASK_T;

#define KZ_NPU_MAX_EU 9

typedef struct {
    uint64_t nTotalCycle;
    uint32_t nEuCycles[KZ_NPU_MAX_EU];
    uint32_t nValidEuNum;
} KZ_NPU_WORK_CYCLE_T;

/* Contiguous memory a loaded model holds, in bytes. */
typedef struct {
    uint32_t nMcode;
    uint32_t nCvPreProcessMcode;
    uint32_t nWbt;
    uint32_t nRingBuffer;
} KZ_NPU_MODEL_CMM_INFO_T;

/* ---- operations ----------------------------------------------------- */

/* Counts: each Init needs one Deinit; the last Deinit drops queued tasks
 * (their completions run with KZ_NPU_ERR_RESET) and stops the task thread.
 * A later Init while initialised takes the new attribute. */
KZ_API int32_t KZ_NPU_Init_with_attr(const KZ_NPU_ATTR_T *attr);
KZ_API int32_t KZ_NPU_Deinit(void);
/* Fails with KZ_NPU_ERR_NOT_INIT before KZ_NPU_Init_with_attr. */
KZ_API int32_t KZ_NPU_Get_Attr(KZ_NPU_ATTR_T *attr);

/* shared: null or shared_count sources; prealloc: null or the weight memory;
 * name: null or a string. The bytes need not outlive the call. */
KZ_API int32_t KZ_NPU_Create_handle_v3(uint32_t *handle, const KZ_NPU_SHARED_SOURCE_T *shared,
                                       uint32_t shared_count, const void *dot_neu,
                                       uint32_t length, const KZ_NPU_PREALLOC_T *prealloc,
                                       const char *name);
KZ_API int32_t KZ_NPU_Destroy_handle(uint32_t handle);
KZ_API int32_t KZ_NPU_Model_has_dynamic_params(uint32_t handle, uint32_t *flag);
/* list: an opaque list of the weight blocks, valid while the model is loaded. */
KZ_API int32_t KZ_NPU_Model_wbt_params_list(uint32_t handle, void **list, uint32_t *count);
KZ_API int32_t KZ_NPU_Get_Model_type(uint32_t handle, uint32_t *type);
KZ_API int32_t KZ_NPU_Get_Dot_neu_type(const void *dot_neu, uint32_t length, uint32_t *type);
KZ_API int32_t KZ_NPU_Get_model_cmm_info(uint32_t handle, KZ_NPU_MODEL_CMM_INFO_T *info);
/* Bytes of CPU memory the loaded model holds. */
KZ_API int32_t KZ_NPU_Get_model_vm_consumption(uint32_t handle, uint32_t *bytes);
KZ_API int32_t KZ_NPU_Get_Work_Cycle(KZ_NPU_WORK_CYCLE_T *cycle);

/* Runs one task and returns its result. micro_code: a pre-processing
 * program or null, passed through. */
KZ_API int32_t KZ_NPU_Run_task_with_cv(uint32_t handle, const KZ_NPU_TASK_T *task,
                                       const void *micro_code);
/* Queues a task and writes its id (ids count from 1). Its completion is
 * called exactly once, with the task's result. */
KZ_API int32_t KZ_NPU_Create_task_with_cv(uint32_t handle, const KZ_NPU_ASYNC_TASK_T *task,
                                          uint32_t *task_id, const void *micro_code);
/* A queued task that has not started completes with KZ_NPU_ERR_CANCELED;
 * any other id gives KZ_NPU_ERR_UNEXIST_TASK. */
KZ_API int32_t KZ_NPU_Cancel_task(uint32_t task_id);
/* Drops every queued task (completions with KZ_NPU_ERR_RESET) and clears
 * the work cycles; models stay loaded. */
KZ_API int32_t KZ_NPU_Hard_reset(void);

#ifdef __cplusplus
}
#define KZ_NPU_STATIC_ASSERT static_assert
#else
#define KZ_NPU_STATIC_ASSERT _Static_assert
#endif

KZ_NPU_STATIC_ASSERT(sizeof(KZ_NPU_ATTR_T) == 12, "KZ_NPU_ATTR_T layout");
KZ_NPU_STATIC_ASSERT(sizeof(KZ_NPU_BUF_T) == 16, "KZ_NPU_BUF_T layout");
KZ_NPU_STATIC_ASSERT(sizeof(KZ_NPU_WORK_CYCLE_T) == 48, "KZ_NPU_WORK_CYCLE_T layout");
KZ_NPU_STATIC_ASSERT(sizeof(KZ_NPU_MODEL_CMM_INFO_T) == 16, "KZ_NPU_MODEL_CMM_INFO_T layout");

#endif /* KZ_INTERPRETER_H */
