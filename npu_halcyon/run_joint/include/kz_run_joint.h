/*
 * libkz_run_joint: the NPU model runtime.
 *
 * A joint model package (a gzip-compressed tar archive holding a topology
 * and compiled NPU models) becomes a handle with the graph's input and output
 * description; execution contexts hold the state of one run (intermediate
 * buffers, the models' per-run records); runs go synchronously or, for a
 * one-model graph, asynchronously with a completion on the NPU driver's
 * thread. The NPU driver interface's functions resolve from the process:
 * load libkz_interpreter_external before this library is used.
 *
 * Every function catches the runtime's failures, prints the failure's
 * message as one line on standard error and returns its result code.
 *
 * The 128-byte records keep the device's 32-bit layout where pointers are
 * 32 bits (sizes and offsets asserted below); on a 64-bit host the pointers
 * widen and the records grow.
 */
#ifndef KZ_RUN_JOINT_H
#define KZ_RUN_JOINT_H

#include <stddef.h>
#include <stdint.h>

#include "kz_interpreter_external.h"
#include "kz_root.h" /* KZ_API */

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t KZ_S32;
typedef uint32_t KZ_U32;
typedef uint8_t KZ_U8;
typedef char KZ_CHAR;

/* ---- result codes --------------------------------------------------- */

#define KZ_ERR_NPU_JOINT_SUCCESS         0
#define KZ_ERR_NPU_JOINT_INVALID_PARAM   ((KZ_S32)0x80061082u)
#define KZ_ERR_NPU_JOINT_INIT_FAILED     ((KZ_S32)0x80061083u)
#define KZ_ERR_NPU_JOINT_MODEL_INVALID   ((KZ_S32)0x80061084u)
#define KZ_ERR_NPU_JOINT_CONTEXT_FAILED  ((KZ_S32)0x80061085u)
#define KZ_ERR_NPU_JOINT_RUN_FAILED      ((KZ_S32)0x80061086u)

/* ---- enumerations (32-bit) ------------------------------------------ */

typedef enum {
    KZ_JOINT_MT_INVALID = 0,
    KZ_JOINT_MT_PHYSICAL = 1,   /* contiguous (CMM) memory with a physical address */
    KZ_JOINT_MT_VIRTUAL = 2,    /* ordinary process memory */
} KZ_JOINT_MEMORY_TYPE_T;

typedef enum {
    JOINT_TENSOR_LAYOUT_UNKNOWN = 0,
    JOINT_TENSOR_LAYOUT_NHWC = 1,
    JOINT_TENSOR_LAYOUT_NCHW = 2,
} KZ_JOINT_TENSOR_LAYOUT_T;

typedef enum {
    KZ_JOINT_ABST_DEFAULT = 0,  /* uncached CMM */
    KZ_JOINT_ABST_CACHED = 1,   /* cached CMM */
} KZ_JOINT_ALLOC_BUFFER_STRATEGY_T;

typedef enum {
    KZ_JOINT_CS_FEATUREMAP = 0,
    KZ_JOINT_CS_NV12 = 4,
    KZ_JOINT_CS_NV21 = 5,
    KZ_JOINT_CS_RGB = 6,
    KZ_JOINT_CS_BGR = 7,
    KZ_JOINT_CS_GRAY = 9,
    KZ_JOINT_CS_YUV444 = 10,
} KZ_JOINT_COLOR_SPACE_T;

typedef enum {
    KZ_JOINT_DT_UNKNOWN = 0,
    KZ_JOINT_DT_UINT8 = 1,
    KZ_JOINT_DT_UINT16 = 2,
    KZ_JOINT_DT_FLOAT32 = 3,
    KZ_JOINT_DT_INT16 = 4,
    KZ_JOINT_DT_INT8 = 5,
    KZ_JOINT_DT_INT32 = 6,
    KZ_JOINT_DT_UINT32 = 7,
    KZ_JOINT_DT_FLOAT64 = 8,
    KZ_JOINT_DT_INT64 = 9,
    KZ_JOINT_DT_UINT64 = 10,
    KZ_JOINT_DT_UINT10_PACKED = 100,
    KZ_JOINT_DT_UINT12_PACKED = 101,
    KZ_JOINT_DT_UINT14_PACKED = 102,
    KZ_JOINT_DT_UINT16_PACKED = 103,
} KZ_JOINT_DATA_TYPE_T;

/* Kind of a runtime-variable input (a small tensor of ISP parameters). */
typedef enum {
    KZ_JOINT_RTV_NONE = 0,
    KZ_JOINT_RTV_AFFINE = 1,
    KZ_JOINT_RTV_WB_CLIP = 3,
    KZ_JOINT_RTV_WB_MASK_RATIO = 4,
    KZ_JOINT_RTV_WB_SRC_RATIO = 6,
    KZ_JOINT_RTV_WB_CCM = 7,
    KZ_JOINT_RTV_WARP = 8,
    KZ_JOINT_RTV_YDRC_CONTEXT = 9,
    KZ_JOINT_RTV_YDRC_OFFSET = 10,
    KZ_JOINT_RTV_YDRC_DITHER = 11,
    KZ_JOINT_RTV_YDRC_LUT = 12,
    KZ_JOINT_RTV_WAIT_IFE_DONE = 13,
    KZ_JOINT_RTV_HAAR_SHRINKAGE_COEFF = 14,
    KZ_JOINT_RTV_HAAR_BLEND_COEFF = 15,
    KZ_JOINT_RTV_HAAR_STRENGTH_LUT = 16,
    KZ_JOINT_RTV_HAAR_BLEND_WEIGHT = 17,
    KZ_JOINT_RTV_HAAR_SHRINKAGE_WEIGHT = 18,
    KZ_JOINT_RTV_HAAR_OFFSET = 19,
    KZ_JOINT_RTV_WB_DRC_BASE = 20,
    KZ_JOINT_RTV_WB_DRC_LUT = 21,
    KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS = 22,
} KZ_JOINT_RTV_TYPE_T;

/* ---- records -------------------------------------------------------- */

typedef struct {
    KZ_JOINT_COLOR_SPACE_T eColorSpace;   /*  0 */
    KZ_JOINT_RTV_TYPE_T eRtvType;         /*  4 0 for an ordinary tensor */
    KZ_U32 nReserved[14];                 /*  8 */
} KZ_JOINT_EXTRA_META_T;                  /* 64 */

typedef struct {
    KZ_CHAR *pName;                       /*   0 */
    KZ_S32 *pShape;                       /*   4 nShapeSize entries */
    KZ_U8 nShapeSize;                     /*   8 */
    KZ_JOINT_TENSOR_LAYOUT_T eLayout;     /*  12 */
    KZ_JOINT_MEMORY_TYPE_T eMemoryType;   /*  16 */
    KZ_JOINT_DATA_TYPE_T eDataType;       /*  20 */
    KZ_JOINT_EXTRA_META_T *pExtraMeta;    /*  24 never null in the runtime's metas */
    KZ_U32 nSize;                         /*  28 bytes (graph: at the maximum batch) */
    KZ_S32 nQuantizationValue;            /*  32 */
    KZ_U32 nReserved[23];                 /*  36 */
} KZ_JOINT_IOMETA_T;                      /* 128 */

typedef struct {
    KZ_JOINT_IOMETA_T *pInputs;           /*   0 */
    KZ_U32 nInputSize;                    /*   4 */
    KZ_JOINT_IOMETA_T *pOutputs;          /*   8 */
    KZ_U32 nOutputSize;                   /*  12 */
    KZ_U32 nMaxBatchSize;                 /*  16 0 when no model states one */
    KZ_U32 bDynamicBatchSize;             /*  20 */
    KZ_U32 eQuantizationKind;             /*  24 0 to 4 */
    KZ_U32 nReserved[25];                 /*  28 */
} KZ_JOINT_IO_INFO_T;                     /* 128 */

typedef struct {
    KZ_U32 phyAddr;                       /*   0 0 for process memory */
    void *pVirAddr;                       /*   4 */
    KZ_U32 nSize;                         /*   8 */
    KZ_U8 *pAuxArray;                     /*  12 released by KZ_JOINT_FreeBuffer */
    KZ_U32 nReserved[28];                 /*  16 */
} KZ_JOINT_IO_BUFFER_T;                   /* 128 */

typedef struct {
    KZ_U32 nRunOption;                    /*  0 handed to every model run */
    KZ_U32 nReserved[15];                 /*  4 */
} KZ_JOINT_IO_SETTING_T;                  /* 64 */

typedef struct {
    KZ_JOINT_IO_BUFFER_T *pInputs;        /*   0 in the IO info's order */
    KZ_U32 nInputSize;                    /*   4 */
    KZ_JOINT_IO_BUFFER_T *pOutputs;       /*   8 */
    KZ_U32 nOutputSize;                   /*  12 */
    KZ_U32 nBatchSize;                    /*  16 0: derived from the buffers */
    KZ_JOINT_IO_SETTING_T *pIoSetting;    /*  20 may be null */
    KZ_U32 nReserved[26];                 /*  24 */
} KZ_JOINT_IO_T;                          /* 128 */

typedef struct {
    const KZ_CHAR *pCmmTokenName;         /*  0 names the weight blocks "joint_w_<name>" */
    KZ_U32 nReserved[15];                 /*  4 never read */
} KZ_JOINT_HANDLE_CONFIG_T;               /* 64 */

typedef struct {
    KZ_U32 nReserved0;                    /*  0 */
    KZ_U32 eIntermediateBufferMode;       /*  4 1: uncached context */
    KZ_U32 nReserved[14];                 /*  8 */
} KZ_JOINT_EXECUTION_CONTEXT_CONFIG_T;    /* 64 */

typedef struct {
    KZ_U32 eType;                         /*   0 1: NPU model runner */
    const KZ_CHAR *pName;                 /*   4 valid while the handle lives */
    KZ_U32 aTiming[16];                   /*   8 run us, driver us, load us */
    KZ_NPU_SDK_EX_MODEL_TYPE_T eModelType;/*  72 */
    KZ_U32 nReserved[13];                 /*  76 */
} KZ_JOINT_COMPONENT_T;                   /* 128 */

typedef void *KZ_JOINT_HANDLE;
typedef void *KZ_JOINT_EXECUTION_CONTEXT;
typedef void *KZ_JOINT_TASK_HANDLE;
typedef void (*KZ_JOINT_ASYNC_CALLBACK)(KZ_S32 result, void *pUserData);

/* "joint", the token of the runtime's own contiguous-memory blocks. */
KZ_API extern const char *const KZ_JOINT_TOKEN;

/* ---- functions ------------------------------------------------------ */

/* "0.5.17" */
KZ_API const KZ_CHAR *KZ_JOINT_GetVersion(void);
KZ_API KZ_S32 KZ_JOINT_Adv_Init(const KZ_NPU_SDK_EX_ATTR_T *pAttr);
KZ_API KZ_S32 KZ_JOINT_Adv_Deinit(void);
/* Passes the driver's result through unchanged. */
KZ_API KZ_S32 KZ_JOINT_GetVNPUHardMode(KZ_NPU_SDK_EX_HARD_MODE_T *pMode);

KZ_API KZ_S32 KZ_JOINT_CreateHandle(KZ_JOINT_HANDLE *pHandle, const void *pPackage, KZ_U32 nPackageSize);
KZ_API KZ_S32 KZ_JOINT_CreateHandleV2(KZ_JOINT_HANDLE *pHandle, const void *pPackage, KZ_U32 nPackageSize,
                                      const KZ_JOINT_HANDLE_CONFIG_T *pConfig);
KZ_API KZ_S32 KZ_JOINT_DestroyHandle(KZ_JOINT_HANDLE hHandle);
KZ_API const KZ_JOINT_IO_INFO_T *KZ_JOINT_GetIOInfo(KZ_JOINT_HANDLE hHandle);
KZ_API const KZ_CHAR *KZ_JOINT_GetModelToolsVersion(KZ_JOINT_HANDLE hHandle);
KZ_API KZ_S32 KZ_JOINT_GetVNPUMode(KZ_JOINT_HANDLE hHandle, KZ_NPU_SDK_EX_MODEL_TYPE_T *pMode);
/* Prints no line of its own. */
KZ_API KZ_S32 KZ_JOINT_GetJointModelType(const void *pPackage, KZ_U32 nPackageSize,
                                         KZ_NPU_SDK_EX_MODEL_TYPE_T *pType);

KZ_API KZ_S32 KZ_JOINT_CreateExecutionContext(KZ_JOINT_HANDLE hHandle, KZ_JOINT_EXECUTION_CONTEXT *pCtx);
KZ_API KZ_S32 KZ_JOINT_CreateExecutionContextV2(KZ_JOINT_HANDLE hHandle, KZ_JOINT_EXECUTION_CONTEXT *pCtx,
                                                const KZ_JOINT_EXECUTION_CONTEXT_CONFIG_T *pCtxConfig);
KZ_API KZ_S32 KZ_JOINT_DestroyExecutionContext(KZ_JOINT_EXECUTION_CONTEXT hCtx);

KZ_API KZ_S32 KZ_JOINT_AllocBuffer(const KZ_JOINT_IOMETA_T *pMeta, KZ_JOINT_IO_BUFFER_T *pBuf,
                                   KZ_JOINT_ALLOC_BUFFER_STRATEGY_T eStrategy);
KZ_API KZ_S32 KZ_JOINT_FreeBuffer(KZ_JOINT_IO_BUFFER_T *pBuf);

KZ_API KZ_S32 KZ_JOINT_RunSync(KZ_JOINT_HANDLE hHandle, KZ_JOINT_EXECUTION_CONTEXT hCtx, const KZ_JOINT_IO_T *pIo);
/* One-model graphs only; the callback comes once, on the driver's thread. The run writes its
 * timing into the context when it completes: keep the context until the callback has come. */
KZ_API KZ_S32 KZ_JOINT_RunAsync(KZ_JOINT_HANDLE hHandle, KZ_JOINT_EXECUTION_CONTEXT hCtx, const KZ_JOINT_IO_T *pIo,
                                KZ_JOINT_ASYNC_CALLBACK pfnCallback, void *pUserData, KZ_JOINT_TASK_HANDLE *pTask);
KZ_API KZ_S32 KZ_JOINT_CancelTask(KZ_JOINT_HANDLE hHandle, KZ_JOINT_EXECUTION_CONTEXT hCtx,
                                  KZ_JOINT_TASK_HANDLE hTask);
KZ_API KZ_S32 KZ_JOINT_DestroyTaskHandle(KZ_JOINT_HANDLE hHandle, KZ_JOINT_EXECUTION_CONTEXT hCtx,
                                         KZ_JOINT_TASK_HANDLE hTask);
KZ_API KZ_S32 KZ_JOINT_ADV_GetComponents(KZ_JOINT_EXECUTION_CONTEXT hCtx, KZ_JOINT_COMPONENT_T **ppComponents,
                                         KZ_U32 *pCount);
KZ_API KZ_S32 KZ_JOINT_GetCMMUsage(KZ_JOINT_HANDLE hHandle, KZ_U32 *pUsage);

/* Loads the package, runs it once on one input and hands back the outputs
 * (new arrays; KZ_JOINT_DestroyShortcutRunOutput releases them). */
KZ_API KZ_S32 KZ_JOINT_ShortcutRun(const void *pPackage, KZ_U32 nPackageSize, const void *pInput, KZ_U32 nInputSize,
                                   KZ_JOINT_IOMETA_T **ppOutputMetas, KZ_JOINT_IO_BUFFER_T **ppOutputBuffers,
                                   KZ_U32 *pOutputCount);
KZ_API void KZ_JOINT_DestroyShortcutRunOutput(KZ_JOINT_IOMETA_T *pOutputMetas, KZ_JOINT_IO_BUFFER_T *pOutputBuffers,
                                              KZ_U32 nOutputCount);

#ifdef __cplusplus
}
#define KZ_JOINT_STATIC_ASSERT static_assert
#else
#define KZ_JOINT_STATIC_ASSERT _Static_assert
#endif

KZ_JOINT_STATIC_ASSERT(sizeof(KZ_JOINT_EXTRA_META_T) == 64, "extra meta layout");
KZ_JOINT_STATIC_ASSERT(sizeof(KZ_JOINT_IO_SETTING_T) == 64, "IO setting layout");
KZ_JOINT_STATIC_ASSERT(sizeof(KZ_JOINT_EXECUTION_CONTEXT_CONFIG_T) == 64, "context setting layout");
KZ_JOINT_STATIC_ASSERT(offsetof(KZ_JOINT_EXECUTION_CONTEXT_CONFIG_T, eIntermediateBufferMode) == 4,
                       "context setting mode offset");
#if UINTPTR_MAX == 0xFFFFFFFFu
/* The device's layouts. */
KZ_JOINT_STATIC_ASSERT(sizeof(KZ_JOINT_IOMETA_T) == 128, "meta layout");
KZ_JOINT_STATIC_ASSERT(offsetof(KZ_JOINT_IOMETA_T, nShapeSize) == 8, "meta shape size offset");
KZ_JOINT_STATIC_ASSERT(offsetof(KZ_JOINT_IOMETA_T, pExtraMeta) == 24, "meta extra offset");
KZ_JOINT_STATIC_ASSERT(offsetof(KZ_JOINT_IOMETA_T, nSize) == 28, "meta size offset");
KZ_JOINT_STATIC_ASSERT(offsetof(KZ_JOINT_IOMETA_T, nQuantizationValue) == 32, "meta quantisation offset");
KZ_JOINT_STATIC_ASSERT(sizeof(KZ_JOINT_IO_INFO_T) == 128, "IO info layout");
KZ_JOINT_STATIC_ASSERT(offsetof(KZ_JOINT_IO_INFO_T, nMaxBatchSize) == 16, "IO info batch offset");
KZ_JOINT_STATIC_ASSERT(offsetof(KZ_JOINT_IO_INFO_T, eQuantizationKind) == 24, "IO info quantisation offset");
KZ_JOINT_STATIC_ASSERT(sizeof(KZ_JOINT_IO_BUFFER_T) == 128, "buffer layout");
KZ_JOINT_STATIC_ASSERT(offsetof(KZ_JOINT_IO_BUFFER_T, nSize) == 8, "buffer size offset");
KZ_JOINT_STATIC_ASSERT(offsetof(KZ_JOINT_IO_BUFFER_T, pAuxArray) == 12, "buffer aux offset");
KZ_JOINT_STATIC_ASSERT(sizeof(KZ_JOINT_IO_T) == 128, "IO set layout");
KZ_JOINT_STATIC_ASSERT(offsetof(KZ_JOINT_IO_T, nBatchSize) == 16, "IO set batch offset");
KZ_JOINT_STATIC_ASSERT(offsetof(KZ_JOINT_IO_T, pIoSetting) == 20, "IO set setting offset");
KZ_JOINT_STATIC_ASSERT(sizeof(KZ_JOINT_HANDLE_CONFIG_T) == 64, "handle setting layout");
KZ_JOINT_STATIC_ASSERT(sizeof(KZ_JOINT_COMPONENT_T) == 128, "component layout");
KZ_JOINT_STATIC_ASSERT(offsetof(KZ_JOINT_COMPONENT_T, aTiming) == 8, "component timing offset");
KZ_JOINT_STATIC_ASSERT(offsetof(KZ_JOINT_COMPONENT_T, eModelType) == 72, "component model type offset");
#endif

#endif /* KZ_RUN_JOINT_H */
