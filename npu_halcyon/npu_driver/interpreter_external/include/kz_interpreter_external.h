/*
 * libkz_interpreter_external: the NPU driver interface.
 *
 * Compiled models (dot-neu buffers) become model handles that describe their
 * inputs and outputs and run on the NPU, synchronously or with a completion
 * callback; models compiled for several batch sizes run through execution
 * contexts (KZ_NPU_SDK_EX2_*). The NPU itself is driven by the NPU
 * interpreter library underneath.
 *
 * Results: 0 for success, KZ_NPU_SDK_EX_ERR_INVALID_ARG for a null pointer, a
 * zero count, an enumeration out of range or a malformed model or run
 * request, KZ_NPU_SDK_EX_ERR_UNSUPPORTED for a request the model cannot serve
 * (dynamic-batch type or size); any other code comes from the NPU
 * interpreter library unchanged.
 *
 * Asynchronous runs: the completion callback runs exactly once per queued
 * task, on a worker thread of its own, with the task's result: 0,
 * KZ_NPU_SDK_EX_ERR_TASK_SOFT (outputs written) or a failure code, a
 * cancelled task among them. Callers release what they hold for the task on
 * every result.
 *
 * Log lines go to standard output as "[NPU SDK][<tag>][<operation> <line>]: "
 * and the message, tags ERR, WRN and DBG; the environment variable
 * KZ_NPU_SDK_LOG_LEVEL (ERROR, WARNING, INFO or DEBUG, any case; read once at
 * load) chooses what is printed: errors from ERROR, warnings from WARNING (the
 * default), debug lines from DEBUG. SELECT_SCRIPT_CTRL_BW=enabled (any case)
 * switches on bandwidth control for KZ_NPU_SDK_EX_Init and
 * KZ_NPU_SDK_EX_Init_with_attr.
 *
 * Records holding addresses keep the device's 32-bit layout where pointers
 * are 32 bits (sizes asserted below); on a 64-bit host the pointers widen.
 */
#ifndef KZ_INTERPRETER_EXTERNAL_H
#define KZ_INTERPRETER_EXTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "kz_root.h" /* KZ_API */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes --------------------------------------------------- */

#define KZ_NPU_SDK_EX_SUCCESS          0
#define KZ_NPU_SDK_EX_ERR_INVALID_ARG  0x80060084u
#define KZ_NPU_SDK_EX_ERR_UNSUPPORTED  0x80060088u
/* A task result of the NPU that still means "outputs written". */
#define KZ_NPU_SDK_EX_ERR_TASK_SOFT    0x8006008Au

#define KZ_NPU_SDK_INVALID_HANDLE 0xFFFFFFFFu

/* ---- modes and attributes ------------------------------------------- */

/* Model type of a compiled model: the NPU partition it runs on. */
typedef enum {
    KZ_NPU_MODEL_TYPE_DEFAULT = 0,  /* whole NPU */
    KZ_NPU_MODEL_TYPE_1_1 = 1,      /* hard mode 1 */
    KZ_NPU_MODEL_TYPE_1_2 = 2,      /* hard mode 1 */
    KZ_NPU_MODEL_TYPE_2_1 = 3,      /* hard mode 2 */
    KZ_NPU_MODEL_TYPE_2_2 = 4,      /* hard mode 2 */
    KZ_NPU_MODEL_TYPE_1_1_1 = 5,    /* hard mode 3, first virtual partition */
    KZ_NPU_MODEL_TYPE_1_1_2 = 6,    /* hard mode 3, second virtual partition */
} KZ_NPU_SDK_EX_MODEL_TYPE_T;

/* How the NPU is partitioned (valid values 0 to 3). */
typedef enum {
    KZ_NPU_VIRTUAL_DISABLE = 0,     /* admits model type 0 only */
    KZ_NPU_VIRTUAL_MODE_1 = 1,
    KZ_NPU_VIRTUAL_MODE_2 = 2,
    KZ_NPU_VIRTUAL_1_1 = 3,         /* admits model types 5 and 6 */
} KZ_NPU_SDK_EX_HARD_MODE_T;

/* DDR bandwidth limit of KZ_NPU_SDK_EX_Init_with_attr_v1, 0 to 12 (level 3,
 * 3.5 GB, is taken for any other value). */
typedef enum {
    KZ_NPU_DDR_LIMIT_NONE = 0,
    KZ_NPU_DDR_LIMIT_DEFAULT = 3,
    KZ_NPU_DDR_LIMIT_MAX = 12,
} KZ_NPU_SDK_EX_DDR_LIMIT_T;

typedef struct {
    KZ_NPU_SDK_EX_HARD_MODE_T eHardMode;  /* 0 */
    KZ_NPU_SDK_EX_DDR_LIMIT_T eDdrLimit;  /* 4 read by _v1 only */
} KZ_NPU_SDK_EX_ATTR_T;                   /* 8 */

#define KZ_NPU_SDK_EX_MAX_EU 9

typedef struct {
    uint64_t nTotalCycle;                       /*  0 */
    uint32_t nEuCycles[KZ_NPU_SDK_EX_MAX_EU];   /*  8 unit i at index i */
    uint32_t nValidEuNum;                       /* 44 */
} KZ_NPU_SDK_EX_WORK_CYCLE_T;                   /* 48 */

/* ---- tensors and IO descriptions ------------------------------------ */

typedef enum {
    KZ_NPU_MT_PHYSICAL = 1,   /* contiguous memory the NPU reads directly */
    KZ_NPU_MT_VIRTUAL = 2,    /* the caller sees an ordinary heap copy */
} KZ_NPU_SDK_EX_MEMORY_TYPE_T;

typedef struct {
    char *pName;                              /*  0 */
    int32_t *pShape;                          /*  4 NHWC where four are needed */
    uint8_t nShapeNDim;                       /*  8 entries of pShape */
    uint32_t nBit;                            /* 12 bits per element */
    uint32_t nInnerBit;                       /* 16 bits per element in NPU memory */
    uint32_t nSize;                           /* 20 bytes as the caller sees them */
    uint32_t nInnerSize;                      /* 24 bytes in NPU memory */
    KZ_NPU_SDK_EX_MEMORY_TYPE_T eMemoryType;  /* 28 */
    int32_t nOcmBeginAddr;                    /* 32 preallocated on-chip range, 0 none */
    int32_t nOcmEndAddr;                      /* 36 */
} KZ_NPU_SDK_EX_TENSOR_META_T;                /* 40 */

typedef struct {
    KZ_NPU_SDK_EX_TENSOR_META_T *pInputs;     /*  0 */
    uint32_t nInputSize;                      /*  4 at least 1 */
    KZ_NPU_SDK_EX_TENSOR_META_T *pOutputs;    /*  8 */
    uint32_t nOutputSize;                     /* 12 at least 1 */
} KZ_NPU_SDK_EX_IO_INFO_T;                    /* 16 */

/* Data-type codes of the advanced tensor infos. */
#define KZ_NPU_SDK_EX_DT_8BIT   1
#define KZ_NPU_SDK_EX_DT_16BIT  2
#define KZ_NPU_SDK_EX_DT_U16    3
#define KZ_NPU_SDK_EX_DT_32BIT  6

typedef struct {
    KZ_NPU_SDK_EX_TENSOR_META_T *pTensorMeta; /*  0 the layout the NPU uses */
    uint32_t eDataType;                       /*  4 KZ_NPU_SDK_EX_DT_* */
    uint32_t nReserved[6];                    /*  8 */
} KZ_NPU_SDK_EX_ADV_TENSOR_INFO_T;            /* 32 */

typedef struct {
    KZ_NPU_SDK_EX_ADV_TENSOR_INFO_T *pInputs; /*  0 */
    uint32_t nInputSize;                      /*  4 */
    KZ_NPU_SDK_EX_ADV_TENSOR_INFO_T *pOutputs;/*  8 */
    uint32_t nOutputSize;                     /* 12 */
    uint32_t nReserved0;                      /* 16 */
    uint32_t nWbtNum;                         /* 20 weight blocks */
    uint32_t bNeedRuntimeVar;                 /* 24 */
    uint32_t nReserved[9];                    /* 28 */
} KZ_NPU_SDK_EX_ADV_IO_INFO_T;                /* 64 */

/* ---- IO buffers ----------------------------------------------------- */

/* The buffer as the caller sees it and the block the NPU uses; for a
 * physical tensor both describe the same block. */
typedef struct {
    uint32_t phyAddr;                         /*  0 */
    void *pVirAddr;                           /*  4 */
    uint32_t nSize;                           /*  8 */
    uint32_t innerPhyAddr;                    /* 12 */
    void *pInnerVirAddr;                      /* 16 */
    uint32_t nInnerSize;                      /* 20 */
} KZ_NPU_SDK_EX_BUF_T;                        /* 24 */

typedef enum {
    KZ_NPU_AB_STRATEGY_DEFAULT = 0,   /* non-cached contiguous memory */
    KZ_NPU_AB_STRATEGY_CACHED = 1,    /* cached contiguous memory */
} KZ_NPU_SDK_EX_ALLOC_BUFFER_STRATEGY_T;

/* ---- model handles -------------------------------------------------- */

typedef void *KZ_NPU_SDK_EX_HANDLE_T;
typedef uint32_t KZ_NPU_SDK_EX_TASK_ID_T;

/* A model whose weights a new model reuses. */
typedef struct {
    KZ_NPU_SDK_EX_HANDLE_T hModel;
    uint32_t nAttr;                 /* passed to the NPU library unchanged */
} KZ_NPU_EX_MODEL_SHARED_SOURCE_T;

typedef struct {
    uint32_t bInputOcmPrealloc;     /* some input has a preallocated on-chip range */
    uint32_t bNeedRuntimeVar;
    uint32_t nWbtNum;
} KZ_NPU_SDK_EX_EXTRA_PARAMETERS_INFO_T;

/* Contiguous memory a loaded model holds, in bytes. */
typedef struct {
    uint32_t nMcodeSize;
    uint32_t nCvPreProcessMcodeSize;
    uint32_t nWbtSize;
    uint32_t nRingBufferSize;
} KZ_NPU_SDK_EX_MODEL_CMM_INFO_T;

/* ---- runtime variables ---------------------------------------------- */

/* Runtime-variable kinds (0 is invalid). */
typedef enum {
    KZ_NPU_RTV_TYPE_INVALID = 0,
    KZ_NPU_RTV_TYPE_WARP = 1,
    KZ_NPU_RTV_TYPE_HAAR_SHRINKAGE_COEFF = 2,
    KZ_NPU_RTV_TYPE_HAAR_BLEND_COEFF = 3,
    KZ_NPU_RTV_TYPE_HAAR_STRENGTH_LUT = 4,
    KZ_NPU_RTV_TYPE_HAAR_BLEND_WEIGHT = 5,
    KZ_NPU_RTV_TYPE_HAAR_SHRINKAGE_WEIGHT = 6,
    KZ_NPU_RTV_TYPE_HAAR_OFFSET = 7,
    KZ_NPU_RTV_TYPE_AFFINE = 8,
    KZ_NPU_RTV_TYPE_WB_SRC_RATIO = 9,
    KZ_NPU_RTV_TYPE_YDRC_CONTEXT = 10,
    KZ_NPU_RTV_TYPE_YDRC_OFFSET = 11,
    KZ_NPU_RTV_TYPE_YDRC_DITHER = 12,
    KZ_NPU_RTV_TYPE_YDRC_LUT = 13,
    KZ_NPU_RTV_TYPE_WB_CLIP = 14,
    KZ_NPU_RTV_TYPE_WB_MASK_RATIO = 15,
    KZ_NPU_RTV_TYPE_WB_CCM = 16,
    KZ_NPU_RTV_TYPE_WB_DRC_BASE = 17,
    KZ_NPU_RTV_TYPE_WB_DRC_LUT = 18,
    KZ_NPU_RTV_TYPE_WAIT_IFE_DONE = 19,
    KZ_NPU_RTV_TYPE_HSK_OCM_WAIT_ITP_EUS = 20,
} KZ_NPU_SDK_EX_RTV_TYPE_E;

typedef struct {
    uint32_t eType;                 /*  0 KZ_NPU_SDK_EX_RTV_TYPE_E */
    uint32_t nIndex;                /*  4 position in its patch-table list */
    char *pName;                    /*  8 null when the name is empty */
    uint32_t nReserved[5];          /* 12 */
} KZ_NPU_SDK_EX_RTV_T;              /* 32 */

typedef struct {
    KZ_NPU_SDK_EX_RTV_T *pRtvs;     /*  0 */
    uint32_t nRtvNum;               /*  4 at least 1 */
    uint32_t nReserved[6];          /*  8 */
} KZ_NPU_SDK_EX_RTV_INFO_T;         /* 32 */

/* ---- task runs ------------------------------------------------------ */

/* A pre-processing program, handed to the NPU library unchanged. */
typedef struct KZ_NPU_SDK_EX_PREPROCESS_MICRO_CODE KZ_NPU_SDK_EX_PREPROCESS_MICRO_CODE_T;

typedef void (*KZ_NPU_SDK_EX_TASK_CALLBACK_T)(KZ_NPU_SDK_EX_HANDLE_T handle,
                                              KZ_NPU_SDK_EX_TASK_ID_T task_id,
                                              int32_t result, void *user_data);

typedef struct {
    KZ_NPU_SDK_EX_BUF_T *pBuf;      /*  0 */
    uint32_t nReserved[15];         /*  4 */
} KZ_NPU_SDK_EX_ADV_BUF_T;          /* 64 */

typedef struct {
    KZ_NPU_SDK_EX_ADV_BUF_T *pInputs;   /*   0 */
    uint32_t nInputSize;                /*   4 */
    KZ_NPU_SDK_EX_ADV_BUF_T *pOutputs;  /*   8 */
    uint32_t nOutputSize;               /*  12 */
    uint32_t nWbtIndex;                 /*  16 weight selection */
    const void *pRtvBuf;                /*  20 runtime-variable buffer or null */
    uint32_t nRtvSize;                  /*  24 its bytes */
    uint32_t nReserved[25];             /*  28 */
} KZ_NPU_SDK_EX_ADV_IO_T;               /* 128 */

typedef struct {
    KZ_NPU_SDK_EX_ADV_IO_T tIo;                 /*   0 */
    KZ_NPU_SDK_EX_TASK_CALLBACK_T pfnCallback;  /* 128 null for none */
    void *pUserData;                            /* 132 handed back to the callback */
    uint32_t nReserved[30];                     /* 136 */
} KZ_NPU_SDK_EX_ADV_RESOURCE_T;                 /* 256 */

typedef struct {
    KZ_NPU_SDK_EX_BUF_T *pInputs;               /*  0 */
    uint32_t nInputSize;                        /*  4 */
    KZ_NPU_SDK_EX_BUF_T *pOutputs;              /*  8 */
    uint32_t nOutputSize;                       /* 12 */
    KZ_NPU_SDK_EX_TASK_CALLBACK_T pfnCallback;  /* 16 asynchronous runs only */
    void *pUserData;                            /* 20 */
} KZ_NPU_SDK_EX_IO_T;                           /* 24 */

typedef struct {
    const KZ_NPU_SDK_EX_PREPROCESS_MICRO_CODE_T *pMicroCode;  /*  0 */
    const void *pRtvBuf;                                      /*  4 */
    uint32_t nWbtIndex;                                       /*  8 */
    uint32_t nRtvSize;                                        /* 12 */
    uint32_t nReserved[12];                                   /* 16 */
} KZ_NPU_SDK_EX_RUN_PARAMS_T;                                 /* 64 */

/* ---- dynamic batch -------------------------------------------------- */

typedef enum {
    KZ_NPU_SDK_EX2_BATCH_TYPE_N = 1,        /* the batch is the N dimension of one tensor */
    KZ_NPU_SDK_EX2_BATCH_TYPE_SPLIT = 2,    /* one tensor per batch item */
} KZ_NPU_SDK_EX2_BATCH_TYPE_E;

typedef struct {
    KZ_NPU_SDK_EX2_BATCH_TYPE_E eBatchType;   /* layout of the caller's buffers */
    uint32_t nBatchSize;                      /* at least 1 */
} KZ_NPU_SDK_EX2_BATCH_INFO_T;

typedef void *KZ_NPU_SDK_EX2_CONTEXT_T;

/* ---- initialisation ------------------------------------------------- */

KZ_API int32_t KZ_NPU_SDK_EX_Init(void);
KZ_API int32_t KZ_NPU_SDK_EX_Init_with_attr(const KZ_NPU_SDK_EX_ATTR_T *attr);
KZ_API int32_t KZ_NPU_SDK_EX_Init_with_attr_v1(const KZ_NPU_SDK_EX_ATTR_T *attr);
/* Stores the current hard mode in attr->eHardMode (nothing else is written). */
KZ_API int32_t KZ_NPU_SDK_EX_Get_Attr(KZ_NPU_SDK_EX_ATTR_T *attr);
KZ_API int32_t KZ_NPU_SDK_EX_Deinit(void);
KZ_API int32_t KZ_NPU_SDK_EX_Hard_reset(void);
KZ_API const char *KZ_NPU_SDK_EX_GetVersion(void);
/* Copies the total, the valid count (at most 9) and that many unit counts. */
KZ_API int32_t KZ_NPU_SDK_EX_Get_Work_Cycle(KZ_NPU_SDK_EX_WORK_CYCLE_T *cycle);

/* ---- model handles -------------------------------------------------- */

/* The dot-neu bytes need not outlive the call and are never written. */
KZ_API int32_t KZ_NPU_SDK_EX_Create_handle(KZ_NPU_SDK_EX_HANDLE_T *handle, const void *dot_neu,
                                           uint32_t length);
/* wbt_*: caller-owned contiguous memory that already holds the model's
 * weight blocks, back to back; it stays allocated for the handle's life. */
KZ_API int32_t KZ_NPU_SDK_EX_Create_handle_prealloc_wbt(KZ_NPU_SDK_EX_HANDLE_T *handle,
                                                        const void *dot_neu, uint32_t length,
                                                        uint64_t wbt_phy, const void *wbt_vir,
                                                        int32_t wbt_size);
KZ_API int32_t KZ_NPU_SDK_EX_Create_handle_prealloc_wbt_v2(KZ_NPU_SDK_EX_HANDLE_T *handle,
                                                           const void *dot_neu, uint32_t length,
                                                           uint64_t wbt_phy, const void *wbt_vir,
                                                           int32_t wbt_size, const char *name);
/* shared: null or one model whose weights the new one reuses (shared_count 1). */
KZ_API int32_t KZ_NPU_SDK_EX_Create_handle_prealloc_wbt_v3(
    KZ_NPU_SDK_EX_HANDLE_T *handle, const void *dot_neu, uint32_t length, uint64_t wbt_phy,
    const void *wbt_vir, int32_t wbt_size, const KZ_NPU_EX_MODEL_SHARED_SOURCE_T *shared,
    uint32_t shared_count, const char *name);
/* Always 0, also for null. Execution contexts of the handle go first. */
KZ_API int32_t KZ_NPU_SDK_EX_Destroy_handle(KZ_NPU_SDK_EX_HANDLE_T handle);

KZ_API int32_t KZ_NPU_SDK_EX_Get_Model_type(KZ_NPU_SDK_EX_HANDLE_T handle,
                                            KZ_NPU_SDK_EX_MODEL_TYPE_T *type);
KZ_API int32_t KZ_NPU_SDK_EX_Get_Dot_neu_type(const void *dot_neu, uint32_t length,
                                              KZ_NPU_SDK_EX_MODEL_TYPE_T *type);
/* Owned by the handle; null for a null handle (or a model without runtime
 * variables for the last). */
KZ_API const KZ_NPU_SDK_EX_IO_INFO_T *KZ_NPU_SDK_EX_Get_io_info(KZ_NPU_SDK_EX_HANDLE_T handle);
KZ_API const KZ_NPU_SDK_EX_ADV_IO_INFO_T *KZ_NPU_SDK_EX_ADV_Get_io_info(
    KZ_NPU_SDK_EX_HANDLE_T handle);
KZ_API const KZ_NPU_SDK_EX_RTV_INFO_T *KZ_NPU_SDK_EX_Get_RTV_info(KZ_NPU_SDK_EX_HANDLE_T handle);
KZ_API int32_t KZ_NPU_SDK_EX_Get_extra_parameters_info(KZ_NPU_SDK_EX_HANDLE_T handle,
                                                       KZ_NPU_SDK_EX_EXTRA_PARAMETERS_INFO_T *info);
KZ_API int32_t KZ_NPU_SDK_EX_Get_wbt_params_list(KZ_NPU_SDK_EX_HANDLE_T handle, void **list,
                                                 uint32_t *count);
KZ_API int32_t KZ_NPU_SDK_EX_Get_model_cmm_info(KZ_NPU_SDK_EX_HANDLE_T handle,
                                                KZ_NPU_SDK_EX_MODEL_CMM_INFO_T *info);
/* Bytes of CPU memory the loaded model holds. */
KZ_API int32_t KZ_NPU_SDK_EX_Get_model_vm_consumption(KZ_NPU_SDK_EX_HANDLE_T handle,
                                                      uint32_t *bytes);

/* ---- IO buffers ----------------------------------------------------- */

KZ_API int32_t KZ_NPU_SDK_EX_Alloc_buffer(const KZ_NPU_SDK_EX_TENSOR_META_T *meta,
                                          KZ_NPU_SDK_EX_BUF_T *buf,
                                          KZ_NPU_SDK_EX_ALLOC_BUFFER_STRATEGY_T strategy);
/* Only for buffers of KZ_NPU_SDK_EX_Alloc_buffer; zeroes the record. */
KZ_API int32_t KZ_NPU_SDK_EX_Free_buffer(KZ_NPU_SDK_EX_BUF_T *buf);
/* Describes memory the caller manages itself. */
KZ_API int32_t KZ_NPU_SDK_EX_ADV_Make_io_buffer(uint32_t phyAddr, void *pVirAddr, uint32_t nSize,
                                                uint32_t innerPhyAddr, void *pInnerVirAddr,
                                                uint32_t nInnerSize, KZ_NPU_SDK_EX_BUF_T *buf);

/* ---- task runs ------------------------------------------------------ */

/* Synchronous runs return the task's result. Asynchronous runs return 0 once
 * the task is queued, with *task_id written; the buffers and *task_id stay
 * valid until the callback has run. */
KZ_API int32_t KZ_NPU_SDK_EX_Run_task_sync(KZ_NPU_SDK_EX_HANDLE_T handle,
                                           const KZ_NPU_SDK_EX_IO_T *io);
KZ_API int32_t KZ_NPU_SDK_EX_Run_task_sync_v2(KZ_NPU_SDK_EX_HANDLE_T handle,
                                              const KZ_NPU_SDK_EX_PREPROCESS_MICRO_CODE_T *micro_code,
                                              const KZ_NPU_SDK_EX_IO_T *io);
KZ_API int32_t KZ_NPU_SDK_EX_Run_task_sync_v3(KZ_NPU_SDK_EX_HANDLE_T handle,
                                              const KZ_NPU_SDK_EX_IO_T *io,
                                              const KZ_NPU_SDK_EX_RUN_PARAMS_T *params);
KZ_API int32_t KZ_NPU_SDK_EX_ADV_Run_task_sync(KZ_NPU_SDK_EX_HANDLE_T handle,
                                               const KZ_NPU_SDK_EX_ADV_IO_T *io);
KZ_API int32_t KZ_NPU_SDK_EX_Run_task_async(KZ_NPU_SDK_EX_HANDLE_T handle,
                                            const KZ_NPU_SDK_EX_IO_T *io,
                                            KZ_NPU_SDK_EX_TASK_ID_T *task_id);
KZ_API int32_t KZ_NPU_SDK_EX_Run_task_async_v2(
    KZ_NPU_SDK_EX_HANDLE_T handle, const KZ_NPU_SDK_EX_PREPROCESS_MICRO_CODE_T *micro_code,
    const KZ_NPU_SDK_EX_IO_T *io, KZ_NPU_SDK_EX_TASK_ID_T *task_id);
KZ_API int32_t KZ_NPU_SDK_EX_Run_task_async_v3(KZ_NPU_SDK_EX_HANDLE_T handle,
                                               const KZ_NPU_SDK_EX_IO_T *io,
                                               KZ_NPU_SDK_EX_TASK_ID_T *task_id,
                                               const KZ_NPU_SDK_EX_RUN_PARAMS_T *params);
KZ_API int32_t KZ_NPU_SDK_EX_ADV_Run_task_async(KZ_NPU_SDK_EX_HANDLE_T handle,
                                                const KZ_NPU_SDK_EX_ADV_RESOURCE_T *resource,
                                                KZ_NPU_SDK_EX_TASK_ID_T *task_id);
KZ_API int32_t KZ_NPU_SDK_EX_Cancel_task(KZ_NPU_SDK_EX_TASK_ID_T task_id);

/* ---- dynamic batch -------------------------------------------------- */

KZ_API int32_t KZ_NPU_SDK_EX2_GetMaxBatchSize(KZ_NPU_SDK_EX_HANDLE_T handle, uint32_t *max);
/* 1 when both batch layouts of the handle are one tensor per item, else 0. */
KZ_API int32_t KZ_NPU_SDK_EX2_IsSupportDynamicBatch(KZ_NPU_SDK_EX_HANDLE_T handle);
/* info null: the handle's own layout and batch size. */
KZ_API int32_t KZ_NPU_SDK_EX2_CreateExecutionContext(KZ_NPU_SDK_EX_HANDLE_T handle,
                                                     KZ_NPU_SDK_EX2_CONTEXT_T *context,
                                                     const KZ_NPU_SDK_EX2_BATCH_INFO_T *info);
/* A failure keeps the previous batch. */
KZ_API int32_t KZ_NPU_SDK_EX2_SetBatchInfo(KZ_NPU_SDK_EX2_CONTEXT_T context,
                                           const KZ_NPU_SDK_EX2_BATCH_INFO_T *info);
KZ_API int32_t KZ_NPU_SDK_EX2_GetBatchInfo(KZ_NPU_SDK_EX2_CONTEXT_T context,
                                           KZ_NPU_SDK_EX2_BATCH_INFO_T *info);
/* The buffers a run of this context takes; owned by the context. */
KZ_API const KZ_NPU_SDK_EX_IO_INFO_T *KZ_NPU_SDK_EX2_GetIOInfo(KZ_NPU_SDK_EX2_CONTEXT_T context);
KZ_API int32_t KZ_NPU_SDK_EX2_DestroyExecutionContext(KZ_NPU_SDK_EX2_CONTEXT_T context);
KZ_API int32_t KZ_NPU_SDK_EX2_RunTaskSync(KZ_NPU_SDK_EX2_CONTEXT_T context,
                                          const KZ_NPU_SDK_EX_IO_T *io,
                                          const KZ_NPU_SDK_EX_RUN_PARAMS_T *params);
/* The callback receives the handle that ran the task (a sub-handle of the
 * context's model for other batch sizes). */
KZ_API int32_t KZ_NPU_SDK_EX2_RunTaskAsync(KZ_NPU_SDK_EX2_CONTEXT_T context,
                                           const KZ_NPU_SDK_EX_IO_T *io,
                                           KZ_NPU_SDK_EX_TASK_ID_T *task_id,
                                           const KZ_NPU_SDK_EX_RUN_PARAMS_T *params);
KZ_API int32_t KZ_NPU_SDK_EX2_ADV_RunTaskSync(KZ_NPU_SDK_EX2_CONTEXT_T context,
                                              const KZ_NPU_SDK_EX_ADV_IO_T *io);
KZ_API int32_t KZ_NPU_SDK_EX2_ADV_RunTaskAsync(KZ_NPU_SDK_EX2_CONTEXT_T context,
                                               const KZ_NPU_SDK_EX_ADV_RESOURCE_T *resource,
                                               KZ_NPU_SDK_EX_TASK_ID_T *task_id);

#ifdef __cplusplus
}
#define KZ_NPU_SDK_STATIC_ASSERT static_assert
#else
#define KZ_NPU_SDK_STATIC_ASSERT _Static_assert
#endif

KZ_NPU_SDK_STATIC_ASSERT(sizeof(KZ_NPU_SDK_EX_ATTR_T) == 8, "KZ_NPU_SDK_EX_ATTR_T layout");
KZ_NPU_SDK_STATIC_ASSERT(sizeof(KZ_NPU_SDK_EX_WORK_CYCLE_T) == 48, "work cycle layout");
KZ_NPU_SDK_STATIC_ASSERT(sizeof(KZ_NPU_SDK_EX2_BATCH_INFO_T) == 8, "batch info layout");
KZ_NPU_SDK_STATIC_ASSERT(sizeof(KZ_NPU_SDK_EX_MODEL_CMM_INFO_T) == 16, "cmm info layout");
#if UINTPTR_MAX == 0xFFFFFFFFu
/* The device's layouts. */
KZ_NPU_SDK_STATIC_ASSERT(sizeof(KZ_NPU_SDK_EX_TENSOR_META_T) == 40, "tensor meta layout");
KZ_NPU_SDK_STATIC_ASSERT(sizeof(KZ_NPU_SDK_EX_IO_INFO_T) == 16, "IO info layout");
KZ_NPU_SDK_STATIC_ASSERT(sizeof(KZ_NPU_SDK_EX_BUF_T) == 24, "buffer layout");
KZ_NPU_SDK_STATIC_ASSERT(sizeof(KZ_NPU_SDK_EX_ADV_BUF_T) == 64, "advanced buffer layout");
KZ_NPU_SDK_STATIC_ASSERT(sizeof(KZ_NPU_SDK_EX_ADV_IO_T) == 128, "advanced IO layout");
KZ_NPU_SDK_STATIC_ASSERT(sizeof(KZ_NPU_SDK_EX_ADV_RESOURCE_T) == 256, "advanced request layout");
KZ_NPU_SDK_STATIC_ASSERT(offsetof(KZ_NPU_SDK_EX_ADV_RESOURCE_T, pfnCallback) == 128, "callback offset");
KZ_NPU_SDK_STATIC_ASSERT(offsetof(KZ_NPU_SDK_EX_ADV_RESOURCE_T, pUserData) == 132, "user data offset");
KZ_NPU_SDK_STATIC_ASSERT(offsetof(KZ_NPU_SDK_EX_ADV_IO_T, pRtvBuf) == 20, "runtime-variable offset");
KZ_NPU_SDK_STATIC_ASSERT(offsetof(KZ_NPU_SDK_EX_TENSOR_META_T, nOcmBeginAddr) == 32, "OCM offset");
KZ_NPU_SDK_STATIC_ASSERT(sizeof(KZ_NPU_SDK_EX_IO_T) == 24, "IO set layout");
KZ_NPU_SDK_STATIC_ASSERT(sizeof(KZ_NPU_SDK_EX_ADV_IO_INFO_T) == 64, "advanced IO info layout");
KZ_NPU_SDK_STATIC_ASSERT(sizeof(KZ_NPU_SDK_EX_RTV_INFO_T) == 32, "RTV info layout");
KZ_NPU_SDK_STATIC_ASSERT(sizeof(KZ_NPU_SDK_EX_RTV_T) == 32, "RTV layout");
#endif

#endif /* KZ_INTERPRETER_EXTERNAL_H */
