/*
 * libkz_ai_kit: the NPU image-algorithm kit.
 *
 * An algorithm comes as a kit package (a FlatBuffers buffer around a joint
 * model for the model runtime). A package that passes
 * KZ_AI_KIT_PassCompatibilityChecker is a second-version package and becomes
 * a generic handle (KZ_AI_KIT_CreateHandle), whose tensors the generic
 * inference fills from named entries; any other is a first-version package
 * and becomes a semantic handle (KZ_AI_KIT_Create_Semantic_Handle), which
 * the algorithm inferences run. The model runtime's functions resolve from
 * the process: load libkz_run_joint (and the NPU driver interface) before
 * this library is used.
 *
 * Log lines go to standard output; KZ_AI_KIT_LOG_LEVEL (ERROR, WARNING, INFO,
 * DEBUG, any case; read once at load) sets the level. With
 * AI_KIT_DUMP_JOINT_IO_DIR naming a folder, every run first writes the bytes
 * of each input tensor to <folder>/<tensor name>.bin ("/" in the name
 * becomes "_").
 *
 * The records keep the device's 32-bit layout where pointers are 32 bits
 * (sizes and offsets asserted below); on a 64-bit host the records with
 * pointers widen.
 */
#ifndef KZ_AI_KIT_H
#define KZ_AI_KIT_H

#include <stddef.h>
#include <stdint.h>

#include "kz_run_joint.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t KZ_U16;
typedef uint64_t KZ_U64;
typedef float KZ_F32;
typedef double KZ_F64;

/* ---- result codes --------------------------------------------------- */

#define KZ_AI_KIT_SUCCESS               0
#define KZ_AI_KIT_ERR_NULL_ARGUMENT     (-1)                  /* handle creation: null out, package or size 0 */
#define KZ_AI_KIT_ERR_INVALID_PARAM     ((KZ_S32)0x80061181u)
#define KZ_AI_KIT_ERR_NULL_HANDLE       ((KZ_S32)0x80061184u) /* task functions */
#define KZ_AI_KIT_ERR_RUN_FAILED        ((KZ_S32)0x80061185u)
#define KZ_AI_KIT_ERR_UNSUPPORTED_INPUT ((KZ_S32)0x80061190u)

/* ---- handles ---------------------------------------------------------- */

typedef void *KZ_AI_KIT_HANDLE;           /* generic handle (second-version package) */
typedef void *KZ_AI_KIT_SemanticHandle;   /* semantic handle (first-version package) */

/* ---- enumerations (32-bit) ------------------------------------------ */

typedef enum {
    KZ_AI_KIT_ENTRY_TYPE_INVALID = 0,
    KZ_AI_KIT_ENTRY_TYPE_BLOB = 1,                  /* KZ_AI_KIT_BlobBuffer */
    KZ_AI_KIT_ENTRY_TYPE_EXPOSURE_RATIO = 2,        /* one double */
    KZ_AI_KIT_ENTRY_TYPE_WB_GAIN = 3,               /* double[4] */
    KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL = 4,           /* int32, 16-bit scale */
    KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL = 5,           /* int32[4], 16-bit scale */
    KZ_AI_KIT_ENTRY_TYPE_YDRC_CONTEXT = 6,          /* KZ_AI_KIT_RTV_YDRC_Context */
    KZ_AI_KIT_ENTRY_TYPE_YDRC_DITHER = 7,           /* KZ_AI_KIT_RTV_YDRC_Dither */
    KZ_AI_KIT_ENTRY_TYPE_YDRC_LUT = 8,              /* KZ_AI_KIT_RTV_YDRC_Lut */
    KZ_AI_KIT_ENTRY_TYPE_YDRC_OFFSET = 9,           /* KZ_AI_KIT_RTV_YDRC_Offset */
    KZ_AI_KIT_ENTRY_TYPE_HSK_OCM_WAIT_ITP_EUS = 10, /* KZ_AI_KIT_SyncEus */
    KZ_AI_KIT_ENTRY_TYPE_HAAR = 11,                 /* haar_entry_params_t */
    KZ_AI_KIT_ENTRY_TYPE_OFFSET = 12,               /* uint32, 16-bit scale */
} KZ_AI_KIT_EntryType;

/* How the entries of a tensor's IO spec fill it (filling_type of the spec). */
typedef enum {
    KZ_AI_KIT_FILLING_TYPE_NONE = 0,
    KZ_AI_KIT_FILLING_TYPE_DIRECT = 1,
    KZ_AI_KIT_FILLING_TYPE_SHORT_WB_AFFINE = 2,
    KZ_AI_KIT_FILLING_TYPE_LONG_AFFINE = 3,
    KZ_AI_KIT_FILLING_TYPE_LONG_AFFINE_FBDC = 4,
    KZ_AI_KIT_FILLING_TYPE_LONG_WB_AFFINE = 5,
    KZ_AI_KIT_FILLING_TYPE_LONG_WB_AFFINE_FBDC = 6,
    KZ_AI_KIT_FILLING_TYPE_WB_SRC_RATIO = 7,
    KZ_AI_KIT_FILLING_TYPE_HAAR_SHRINKAGE_COEFF = 8,
    KZ_AI_KIT_FILLING_TYPE_HAAR_BLEND_COEFF = 9,
    KZ_AI_KIT_FILLING_TYPE_HAAR_STRENGTH_LUT = 10,
    KZ_AI_KIT_FILLING_TYPE_HAAR_BLEND_WEIGHT = 11,
    KZ_AI_KIT_FILLING_TYPE_HAAR_SHRINKAGE_WEIGHT = 12,
    KZ_AI_KIT_FILLING_TYPE_HAAR_OFFSET = 13,
    KZ_AI_KIT_FILLING_TYPE_OFFSET_AFFINE = 14,
    KZ_AI_KIT_FILLING_TYPE_BLEND_AFFINE = 15,
} KZ_AI_KIT_FillingType;

/* Model type of a first-version package (model_type). */
typedef enum {
    KZ_AI_KIT_MODEL_TYPE_INVALID = 0,
    KZ_AI_KIT_MODEL_TYPE_FAKE_SDRNCNR = 1,
    KZ_AI_KIT_MODEL_TYPE_DETECTION = 2,
    KZ_AI_KIT_MODEL_TYPE_HAAR = 3,
    KZ_AI_KIT_MODEL_TYPE_SDR_HAAR = 4,
    KZ_AI_KIT_MODEL_TYPE_DUMMY_NR = 5,
    KZ_AI_KIT_MODEL_TYPE_PYRAMID_NR = 6,
    KZ_AI_KIT_MODEL_TYPE_HDRNR = 7,
    KZ_AI_KIT_MODEL_TYPE_HDRNR_HAAR = 8,
    KZ_AI_KIT_MODEL_TYPE_HDR = 9,
    KZ_AI_KIT_MODEL_TYPE_EIS = 10,
    KZ_AI_KIT_MODEL_TYPE_EIS_NR = 11,
    KZ_AI_KIT_MODEL_TYPE_HDRNR_EIS = 12,
    KZ_AI_KIT_MODEL_TYPE_HAAR_SHRINKAGE = 13,
    KZ_AI_KIT_MODEL_TYPE_HAAR_BLEND = 14,
    KZ_AI_KIT_MODEL_TYPE_HAAR_BLEND_SHRINKAGE = 15,
    KZ_AI_KIT_MODEL_TYPE_CONDITIONAL_NR = 16,
    KZ_AI_KIT_MODEL_TYPE_HAAR_HDRNR = 17,
    KZ_AI_KIT_MODEL_TYPE_SUPERPOINT = 18,
    KZ_AI_KIT_MODEL_TYPE_RGB_IR = 19,
    KZ_AI_KIT_MODEL_TYPE_HDRNR_HAAR_FBC = 20,
    KZ_AI_KIT_MODEL_TYPE_HDRNR_HAAR_NPU_ITP_FBC_OCM_HSK = 21,
    KZ_AI_KIT_MODEL_TYPE_CONDITIONAL_NR_HAAR_SHRINKAGE = 22,
    KZ_AI_KIT_MODEL_TYPE_NR_HAAR_SHRINKAGE_OCM_HSK = 23,
    KZ_AI_KIT_MODEL_TYPE_RGB_IR_HAAR_SHRINKAGE = 24,
    KZ_AI_KIT_MODEL_TYPE_DEPURPLE = 25,
    KZ_AI_KIT_MODEL_TYPE_RGB_IR_WARP = 26,
    KZ_AI_KIT_MODEL_TYPE_SDR_HAAR_OFFSET = 28,
    KZ_AI_KIT_MODEL_TYPE_SDR_HAAR_AFFINE = 29,
    KZ_AI_KIT_MODEL_TYPE_HDRNR_HAAR_AFFINE = 30,
    KZ_AI_KIT_MODEL_TYPE_SDRNR_HAAR_AFFINE_4_OFFSET = 32,
    KZ_AI_KIT_MODEL_TYPE_HDRNR_HAAR_AFFINE_4_OFFSET = 33,
    KZ_AI_KIT_MODEL_TYPE_SDRNR_AFFINE = 34,
    KZ_AI_KIT_MODEL_TYPE_SDRNR_AFFINE_4_OFFSET = 35,
    KZ_AI_KIT_MODEL_TYPE_SDRNR_AFFINE_4_OFFSET_DRC = 40,
    KZ_AI_KIT_MODEL_TYPE_SDRNR_AFFINE_DRC = 42,
    KZ_AI_KIT_MODEL_TYPE_SDRNR_AFFINE_REFMASK = 46,
    KZ_AI_KIT_MODEL_TYPE_SDRNR_AFFINE_4_OFFSET_REFMASK = 47,
    KZ_AI_KIT_MODEL_TYPE_DUMMY_NR_DRC = 48,
} KZ_AI_KIT_ModelType;

/* ---- entry records -------------------------------------------------- */

typedef struct {
    const KZ_JOINT_IOMETA_T *pMeta;       /*  0 the joint tensor the blob is bound to */
    KZ_U32 nFbcdcType;                    /*  4 0 none, 1 FBC, 2 FBDC */
    KZ_U32 nHskType;                      /*  8 0 none, 1 OCM, 2 DDR */
    KZ_U32 nHaarMode;                     /* 12 0 none, 1 mode 0, 2 mode 1, 3 mode 10 */
} KZ_AI_KIT_BlobMeta;                     /* 16 */

typedef struct {
    KZ_AI_KIT_EntryType eType;            /*  0 */
    KZ_CHAR *pName;                       /*  4 */
    KZ_AI_KIT_BlobMeta *pBlobMeta;        /*  8 BLOB entries only */
} KZ_AI_KIT_EntryMeta;                    /* 12 */

typedef struct {
    KZ_AI_KIT_EntryMeta *pInputs;         /*  0 every distinct entry of the inputs */
    KZ_U32 nInputSize;                    /*  4 */
    KZ_AI_KIT_EntryMeta *pOutputs;        /*  8 */
    KZ_U32 nOutputSize;                   /* 12 */
} KZ_AI_KIT_EntryInfo;                    /* 16 */

typedef struct {
    KZ_AI_KIT_EntryType eType;            /*  0 */
    const KZ_CHAR *pName;                 /*  4 */
    void *pData;                          /*  8 the value, by eType */
    KZ_U32 nSize;                         /* 12 filled by the caller, not read */
} KZ_AI_KIT_EntryBuffer;                  /* 16 */

/* The value of a BLOB entry. */
typedef struct {
    KZ_U64 u64PhyAddr;                    /*  0 its low word is used */
    void *pVirAddr;                       /*  8 */
    KZ_U32 nSize;                         /* 12 */
} KZ_AI_KIT_BlobBuffer;                   /* 16 */

/* The value of a HSK_OCM_WAIT_ITP_EUS entry: nSyncEuSize pairs of words. */
typedef struct {
    KZ_U32 *pEus;                         /*  0 */
    KZ_U32 nSyncEuSize;                   /*  4 */
} KZ_AI_KIT_SyncEus;                      /*  8 */

typedef struct {
    KZ_S32 nYdrcOrDrc;                    /*  0 */
    KZ_S32 nClipValue[4];                 /*  4 */
    KZ_F64 fYCoeff[5];                    /* 24 */
    KZ_F64 fYRatio;                       /* 64 */
} KZ_AI_KIT_RTV_YDRC_Context;             /* 72 */

typedef struct {
    KZ_S32 nDitherEn;                     /*  0 */
    KZ_F64 fDitherScale;                  /*  8 */
    KZ_S32 nDitherLsfr[8];                /* 16 */
    KZ_S32 nDitherPmask[8];               /* 48 */
} KZ_AI_KIT_RTV_YDRC_Dither;              /* 80 */

typedef struct {
    KZ_U32 nLut[257];                     /*  0 copied as it is */
} KZ_AI_KIT_RTV_YDRC_Lut;                 /* 1028 */

typedef struct {
    KZ_S32 nPreOffset;                    /*  0 */
    KZ_S32 nPostOffset;                   /*  4 */
} KZ_AI_KIT_RTV_YDRC_Offset;              /*  8 */

/* HAAR-domain noise-reduction parameters, as the ISP side fills them. */
typedef struct {
    KZ_S32 mode;                          /*     0 positive odd: shrinkage; 2 or 3: blending */
    KZ_F32 lin_coeff[8];                  /*     4 per band (slope, intercept) */
    KZ_F32 quad_coeff[12];                /*    36 per band (q2, q1, q0) */
    KZ_F32 offset;                        /*    84 */
    KZ_F32 band_weight[4];                /*    88 */
    KZ_F32 strength_scale;                /*   104 */
    KZ_F32 shrinkage_scale;               /*   108 */
    KZ_F32 blend_scale;                   /*   112 */
    KZ_F32 blend_weight[256];             /*   116 values in [0, 2) */
    KZ_F32 shrinkage_weight[256];         /*  1140 */
    KZ_F32 strength_lut[128];             /*  2164 */
    KZ_U8 interpolate;                    /*  2676 nonzero: by gain from the tables below */
    KZ_F32 band_weight_by_gain[9][4];     /*  2680 */
    KZ_F32 strength_scale_by_gain[9];     /*  2824 */
    KZ_F32 shrinkage_scale_by_gain[9];    /*  2860 */
    KZ_F32 blend_scale_by_gain[9];        /*  2896 */
    KZ_F32 blend_weight_by_gain[9][256];  /*  2932 */
    KZ_F32 shrinkage_weight_by_gain[9][256]; /* 12148 */
    KZ_F32 reserved[1152];                /* 21364 not read */
    KZ_F32 gain_points[9];                /* 25972 ascending */
    KZ_F32 gain;                          /* 26008 */
} KZ_AI_KIT_HAAR_Params;                  /* 26012 */

/* The value of a HAAR entry: KZ_AI_KIT_HAAR_Params up to strength_lut, then
 * the gain (no interpolation). */
typedef struct {
    KZ_S32 mode;                          /*    0 */
    KZ_F32 lin_coeff[8];                  /*    4 */
    KZ_F32 quad_coeff[12];                /*   36 */
    KZ_F32 offset;                        /*   84 */
    KZ_F32 band_weight[4];                /*   88 */
    KZ_F32 strength_scale;                /*  104 */
    KZ_F32 shrinkage_scale;               /*  108 */
    KZ_F32 blend_scale;                   /*  112 */
    KZ_F32 blend_weight[256];             /*  116 */
    KZ_F32 shrinkage_weight[256];         /* 1140 */
    KZ_F32 strength_lut[128];             /* 2164 */
    KZ_F32 gain;                          /* 2676 */
} haar_entry_params_t;                    /* 2680 */

/* ---- semantic-handle records ---------------------------------------- */

typedef struct {
    KZ_CHAR *pName;                       /*   0 */
    KZ_S32 *pShape;                       /*   4 */
    KZ_U32 nShapeSize;                    /*   8 0 when no shape */
    KZ_U32 nSize;                         /*  12 bytes */
    KZ_JOINT_DATA_TYPE_T eDataType;       /*  16 */
    KZ_U32 nReserved[27];                 /*  20 */
} KZ_AI_KIT_IOMeta;                       /* 128 */

typedef struct {
    KZ_AI_KIT_IOMeta *pInputs;            /*   0 the inputs the caller feeds */
    KZ_U32 nInputSize;                    /*   4 */
    KZ_AI_KIT_IOMeta *pOutputs;           /*   8 */
    KZ_U32 nOutputSize;                   /*  12 */
    KZ_U32 nReserved[28];                 /*  16 */
} KZ_AI_KIT_IO_Info;                      /* 128 */

typedef struct {
    KZ_U32 nIndex;                        /*   0 */
    KZ_U32 nIsoLow;                       /*   4 */
    KZ_U32 nIsoHigh;                      /*   8 */
    KZ_U32 nNnStrength;                   /*  12 */
    KZ_U32 nDarkSceneMode;                /*  16 0 or 1 */
    KZ_U32 nHcgLcgMode;                   /*  20 0 invalid, 1 LCG, 2 HCG, 3 LCG unsupported */
    KZ_CHAR *pName;                       /*  24 null when absent */
    KZ_U32 nReserved[25];                 /*  28 */
} KZ_AI_KIT_WBT_Meta;                     /* 128 */

typedef struct {
    KZ_AI_KIT_WBT_Meta *pWbtMetas;        /*   0 */
    KZ_U32 nWbtSize;                      /*   4 */
    KZ_U32 nMetaByte1;                    /*   8 */
    KZ_U32 nHdrMode;                      /*  12 */
    KZ_U16 nWidth;                        /*  16 */
    KZ_U16 nHeight;                       /*  18 */
    KZ_U16 nRawBits;                      /*  20 */
    KZ_U16 nMetaHalf8;                    /*  22 */
    KZ_U16 nMetaHalf9;                    /*  24 */
    KZ_U32 nFbcdc;                        /*  28 0 or 1 */
    KZ_U32 nReserved[23];                 /*  32 */
} KZ_AI_KIT_Meta_Info;                    /* 124 */

typedef struct {
    KZ_CHAR *pModelName;                  /*   0 null when absent */
    KZ_U32 nModelType;                    /*   4 */
    KZ_U32 nNpuModeType;                  /*   8 999999 when unknown */
    KZ_U32 nHdrMode;                      /*  12 */
    KZ_U32 nWidth;                        /*  16 */
    KZ_U32 nHeight;                       /*  20 */
    KZ_U32 nRawBits;                      /*  24 */
    KZ_U32 nFbcdc;                        /*  28 */
    KZ_U32 nHskType;                      /*  32 0xFFFFFFFF: unknown, the package has ISP parameters */
    KZ_U32 n2DLevelSize;                  /*  36 */
    KZ_U32 n3DLevelSize;                  /*  40 */
    KZ_AI_KIT_WBT_Meta *pWbtMetas;        /*  44 */
    KZ_U32 nWbtSize;                      /*  48 */
    KZ_CHAR *pMetaText12;                 /*  52 */
    KZ_CHAR *pMetaText13;                 /*  56 */
    KZ_U32 nReserved[17];                 /*  60 */
} KZ_AI_KIT_Meta_Info_V2;                 /* 128 */

#define KZ_AI_KIT_NPU_MODE_UNKNOWN 999999u

/* ---- tasks ------------------------------------------------------------ */

typedef struct {
    KZ_AI_KIT_HANDLE handle;              /*  0 */
    KZ_U32 nInputSize;                    /*  4 */
    KZ_AI_KIT_EntryBuffer *pInputs;       /*  8 */
    KZ_U32 nOutputSize;                   /* 12 */
    KZ_AI_KIT_EntryBuffer *pOutputs;      /* 16 */
    KZ_U32 *pRunOption;                   /* 20 may be null (run option 0) */
} KZ_AI_KIT_Task;                         /* 24 */

typedef struct {
    void *pUserData;                      /*  0 */
    void (*pfnCallback)(KZ_S32 result, void *pUserData); /* 4 the runtime's result */
} KZ_AI_KIT_ASYNC_RESOURCE;               /*  8 */

/* ---- functions -------------------------------------------------------- */

/* "KZ_AI_KIT_v3.14.6" */
KZ_API const KZ_CHAR *KZ_AI_KIT_Version(void);

/* 1 when the buffer verifies as a second-version package, else 0. */
KZ_API KZ_U32 KZ_AI_KIT_PassCompatibilityChecker(const KZ_U8 *pBuffer, KZ_U32 nSize);
/* Field 3 of the root table (the ISP parameters of a first-version package,
 * the user data of a second-version one). Takes no size and so cannot
 * verify: give it only a package already verified (through the checker,
 * KZ_AI_KIT_GetUserData or a handle). */
KZ_API KZ_S32 KZ_AI_KIT_GetISPParams(const KZ_U8 *pPackage, const KZ_U8 **ppData, KZ_U32 *pSize);
/* The user data of a package of either version (verified here). */
KZ_API KZ_S32 KZ_AI_KIT_GetUserData(const KZ_U8 *pPackage, KZ_U32 nSize, const KZ_U8 **ppData, KZ_U32 *pSize);
/* The meta info of a first-version package, owned by the caller (null for a
 * null package or a broken weight-table range). Reads only a package already
 * verified, as KZ_AI_KIT_GetISPParams. */
KZ_API KZ_AI_KIT_Meta_Info_V2 *KZ_AI_KIT_CreateMetaInfoV2FromProData(const KZ_U8 *pPackage);
KZ_API void KZ_AI_KIT_DestroyMetaInfoV2(KZ_AI_KIT_Meta_Info_V2 *pMeta);

/* Generic handle of a second-version package (verified first). */
KZ_API KZ_S32 KZ_AI_KIT_CreateHandle(void **pHandle, const KZ_U8 *pPackage, KZ_U32 nSize);
KZ_API void KZ_AI_KIT_DestroyHandle(KZ_AI_KIT_HANDLE handle);
/* Null for a null or a semantic handle. */
KZ_API KZ_AI_KIT_EntryInfo *KZ_AI_KIT_GetEntryInfo(KZ_AI_KIT_HANDLE handle);
/* The NPU hard mode (0 to 3) a second-version package's joint model needs;
 * 0 (no virtual NPU) when it cannot be told. */
KZ_API KZ_NPU_SDK_EX_HARD_MODE_T KZ_AI_KIT_GetNPUMode(const KZ_U8 *pPackage, KZ_U32 nSize);

/* Semantic handle of a first-version package (verified first). */
KZ_API KZ_S32 KZ_AI_KIT_Create_Semantic_Handle(void **pHandle, const KZ_U8 *pPackage, KZ_U32 nSize, int nUnused);
KZ_API void KZ_AI_KIT_Destroy_Semantic_Handle(KZ_AI_KIT_SemanticHandle handle);
/* The getters answer null (0) for a null or a generic handle. */
KZ_API KZ_AI_KIT_IO_Info *KZ_AI_KIT_GetIOInfo(KZ_AI_KIT_SemanticHandle handle);
KZ_API KZ_U32 KZ_AI_KIT_GetModelType(KZ_AI_KIT_SemanticHandle handle);
KZ_API KZ_AI_KIT_Meta_Info *KZ_AI_KIT_GetMetaInfo(KZ_AI_KIT_SemanticHandle handle);
KZ_API KZ_AI_KIT_Meta_Info_V2 *KZ_AI_KIT_GetMetaInfoV2(KZ_AI_KIT_SemanticHandle handle);

/* One synchronous run of a generic handle. */
KZ_API KZ_S32 KZ_AI_KIT_Inference(KZ_AI_KIT_Task *pTask);
/* Either kind of handle and the task handle of an asynchronous run. */
KZ_API KZ_S32 KZ_AIKIT_CancelTask(void *handle, void *taskHandle);
KZ_API KZ_S32 KZ_AIKIT_DestroyTaskHandle(void *handle, void *taskHandle);

#ifdef __cplusplus
}
#define KZ_AI_KIT_STATIC_ASSERT static_assert
#else
#define KZ_AI_KIT_STATIC_ASSERT _Static_assert
#endif

KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_HAAR_Params) == 26012, "HAAR parameters layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_HAAR_Params, interpolate) == 2676, "HAAR interpolate offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_HAAR_Params, band_weight_by_gain) == 2680, "HAAR gain table offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_HAAR_Params, reserved) == 21364, "HAAR reserved offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_HAAR_Params, gain_points) == 25972, "HAAR gain points offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_HAAR_Params, gain) == 26008, "HAAR gain offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(haar_entry_params_t) == 2680, "HAAR entry layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(haar_entry_params_t, gain) == 2676, "HAAR entry gain offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_RTV_YDRC_Context) == 72, "YDRC context layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_RTV_YDRC_Context, fYCoeff) == 24, "YDRC context coefficient offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_RTV_YDRC_Context, fYRatio) == 64, "YDRC context ratio offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_RTV_YDRC_Dither) == 80, "YDRC dither layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_RTV_YDRC_Dither, fDitherScale) == 8, "YDRC dither scale offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_RTV_YDRC_Dither, nDitherPmask) == 48, "YDRC dither mask offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_RTV_YDRC_Lut) == 1028, "YDRC LUT layout");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_RTV_YDRC_Offset) == 8, "YDRC offset layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_BlobBuffer, pVirAddr) == 8, "blob buffer address offset");
#if UINTPTR_MAX == 0xFFFFFFFFu
/* The device's layouts. */
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_BlobBuffer) == 16, "blob buffer layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_BlobBuffer, nSize) == 12, "blob buffer size offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_SyncEus) == 8, "sync EU layout");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_BlobMeta) == 16, "blob meta layout");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_EntryMeta) == 12, "entry meta layout");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_EntryInfo) == 16, "entry info layout");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_EntryBuffer) == 16, "entry buffer layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_EntryBuffer, nSize) == 12, "entry buffer size offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_IOMeta) == 128, "kit IO meta layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_IOMeta, eDataType) == 16, "kit IO meta data type offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_IO_Info) == 128, "kit IO info layout");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_WBT_Meta) == 128, "WBT meta layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_WBT_Meta, pName) == 24, "WBT meta name offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_Meta_Info) == 124, "meta info layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_Meta_Info, nFbcdc) == 28, "meta info FBCDC offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_Meta_Info_V2) == 128, "v2 meta info layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_Meta_Info_V2, pWbtMetas) == 44, "v2 meta info WBT offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_Meta_Info_V2, pMetaText13) == 56, "v2 meta info text offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_Task) == 24, "task layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_Task, pRunOption) == 20, "task run option offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_ASYNC_RESOURCE) == 8, "async resource layout");
#else
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_BlobBuffer) == 24, "blob buffer layout");
#endif

#endif /* KZ_AI_KIT_H */
