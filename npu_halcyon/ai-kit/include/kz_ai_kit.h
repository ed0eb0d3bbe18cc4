/*
 * libkz_ai_kit: the NPU image-algorithm kit.
 *
 * An algorithm comes as a kit package (a FlatBuffers buffer around a joint
 * model for the model runtime). A package that passes
 * KZ_AI_KIT_PassCompatibilityChecker is a second-version package and becomes
 * a generic handle (KZ_AI_KIT_CreateHandle), whose tensors the generic
 * inference fills from named entries; any other is a first-version package
 * and becomes a semantic handle (KZ_AI_KIT_Create_Semantic_Handle), which
 * the algorithm inferences run (EIS, HDR-NR, NR, HAAR, RGB-IR, de-purple,
 * optical flow, SuperPoint, detection). The model runtime's functions
 * resolve from the process: load libkz_run_joint (and the NPU driver
 * interface) before this library is used.
 *
 * Log lines go to standard output; KZ_AI_KIT_LOG_LEVEL (ERROR, WARNING, INFO,
 * DEBUG, any case; read once at load) sets the level. With
 * AI_KIT_DUMP_JOINT_IO_DIR naming a folder, every run of the generic, HDR-NR,
 * NR and HAAR inferences first writes the bytes of each input tensor to
 * <folder>/<tensor name>.bin ("/" in the name becomes "_").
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

/* How the entries of a tensor's IO description fill it (its filling_type). */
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

/* ---- algorithm inferences -------------------------------------------- */

/* One frame (image or mask buffer) of the caller; tasks point to arrays of
 * them. The kit reads frame 0 and, for some tensors, frame 1 of a group,
 * never beyond, and hands the NPU the low 32 bits of pPhy. */
typedef struct {
    KZ_U32 id;                            /*  0 not read by the inferences */
    void *pVir;                           /*  4 may be null */
    KZ_U64 pPhy;                          /*  8 contiguous memory */
    KZ_U32 nSize;                         /* 16 bytes */
} KZ_AI_KIT_Frame;                        /* 24 */

/* HDR noise-reduction parameters, as the ISP side fills them (levels on the
 * 16-bit scale). */
typedef struct {
    KZ_S32 eHdrMode;                      /*   0 2: two exposures; 3: three (refused by the packing) */
    KZ_U32 nRunOption;                    /*   4 the run setting's run option */
    KZ_S32 nRawBits;                      /*   8 bit width n of the raw frames */
    KZ_U32 nReserved;                     /*  12 not read */
    KZ_F64 fExposureRatio[2];             /*  16 [0] long to short */
    KZ_F64 fInWbgain[4];                  /*  32 */
    KZ_F64 fOutWbgain[4];                 /*  64 */
    KZ_U32 nWhiteLevel;                   /*  96 */
    KZ_U32 nLongBlackLevel[4];            /* 100 */
    KZ_U32 nShortBlackLevel[4];           /* 116 */
    KZ_U32 nVeryShortBlackLevel[4];       /* 132 not read */
    KZ_AI_KIT_RTV_YDRC_Context *pYdrcContext;          /* 148 blending records, each may be null */
    KZ_AI_KIT_RTV_YDRC_Dither *pYdrcDither;            /* 152 */
    KZ_AI_KIT_RTV_YDRC_Lut *pYdrcLut;                  /* 156 */
    KZ_AI_KIT_RTV_YDRC_Offset *pYdrcOffset;            /* 160 */
    KZ_AI_KIT_RTV_YDRC_Context *pDrcCompressContext;   /* 164 */
    KZ_AI_KIT_RTV_YDRC_Context *pDrcDecompressContext; /* 168 */
    KZ_AI_KIT_RTV_YDRC_Dither *pDrcCompressDither;     /* 172 */
    KZ_AI_KIT_RTV_YDRC_Dither *pDrcDecompressDither;   /* 176 */
    KZ_AI_KIT_RTV_YDRC_Offset *pDrcCompressOffset;     /* 180 */
    KZ_AI_KIT_RTV_YDRC_Offset *pDrcDecompressOffset;   /* 184 */
    KZ_AI_KIT_RTV_YDRC_Lut *pDrcCompressLut;           /* 188 */
    KZ_AI_KIT_RTV_YDRC_Lut *pDrcDecompressLut;         /* 192 */
    KZ_AI_KIT_SyncEus *pHskOcmWaitItpEus;              /* 196 may be null */
    KZ_F64 fBlend2DAffineKBT[3];          /* 200 K, B, T */
    KZ_F64 fBlend3DAffineKBT[3];          /* 224 */
    KZ_U32 nOffset[2];                    /* 248 output offset, previous-output offset */
} KZ_AI_KIT_HDRNR_Params;                 /* 256 */

typedef struct {
    KZ_AI_KIT_SemanticHandle handle;      /*  0 */
    KZ_AI_KIT_HDRNR_Params *pHdrnrParams; /*  4 may be null */
    KZ_AI_KIT_HAAR_Params *pHaarParams;   /*  8 may be null */
    KZ_U32 nLongNum;                      /* 12 */
    KZ_AI_KIT_Frame *pLong;               /* 16 */
    KZ_U32 nShortNum;                     /* 20 */
    KZ_AI_KIT_Frame *pShort;              /* 24 */
    KZ_U32 nVeryShortNum;                 /* 28 */
    KZ_AI_KIT_Frame *pVeryShort;          /* 32 */
    KZ_U32 nPreviousNum;                  /* 36 */
    KZ_AI_KIT_Frame *pPrevious;           /* 40 */
    KZ_U32 nOutputNum;                    /* 44 */
    KZ_AI_KIT_Frame *pOutput;             /* 48 */
} KZ_AI_KIT_HDRNR_Task;                   /* 52 */

/* Noise-reduction parameters (offsets on the 16-bit scale). */
typedef struct {
    KZ_U32 nRunOption;                    /*   0 the run setting's run option */
    KZ_AI_KIT_SyncEus *pHskOcmWaitItpEus; /*   4 may be null */
    KZ_U32 n2DLevel;                      /*   8 index into the handle's 2D condition levels */
    KZ_U32 n3DLevel;                      /*  12 */
    KZ_U32 nBits;                         /*  16 data bit width n (at most 16 where the clip uses it) */
    KZ_U32 nOffset[2];                    /*  20 input offset, previous and output offset */
    KZ_U32 nReserved;                     /*  28 not read */
    KZ_F64 fBlend2DAffineKBT[3];          /*  32 K, B, T */
    KZ_F64 fBlend3DAffineKBT[3];          /*  56 */
    KZ_U32 nChannelOffset[4];             /*  80 per-channel input offsets */
    KZ_AI_KIT_RTV_YDRC_Context *pYdrcCompressContext;   /*  96 each may be null */
    KZ_AI_KIT_RTV_YDRC_Context *pYdrcDecompressContext; /* 100 */
    KZ_AI_KIT_RTV_YDRC_Dither *pYdrcCompressDither;     /* 104 */
    KZ_AI_KIT_RTV_YDRC_Dither *pYdrcDecompressDither;   /* 108 */
    KZ_AI_KIT_RTV_YDRC_Offset *pYdrcCompressOffset;     /* 112 */
    KZ_AI_KIT_RTV_YDRC_Offset *pYdrcDecompressOffset;   /* 116 */
    KZ_AI_KIT_RTV_YDRC_Lut *pYdrcCompressLut;           /* 120 */
    KZ_AI_KIT_RTV_YDRC_Lut *pYdrcDecompressLut;         /* 124 */
} KZ_AI_KIT_NR_Params;                    /* 128 */

typedef struct {
    KZ_AI_KIT_SemanticHandle handle;      /*  0 */
    KZ_AI_KIT_NR_Params *pNrParams;       /*  4 may be null */
    KZ_AI_KIT_HAAR_Params *pHaarParams;   /*  8 may be null */
    KZ_U32 nCurrentNum;                   /* 12 */
    KZ_AI_KIT_Frame *pCurrent;            /* 16 */
    KZ_U32 nPreviousNum;                  /* 20 the previous outputs fed back */
    KZ_AI_KIT_Frame *pPrevious;           /* 24 */
    KZ_U32 nOutputNum;                    /* 28 */
    KZ_AI_KIT_Frame *pOutput;             /* 32 */
} KZ_AI_KIT_NR_Task;                      /* 36 */

typedef struct {
    KZ_AI_KIT_SemanticHandle handle;      /*  0 */
    KZ_AI_KIT_HAAR_Params *pHaarParams;   /*  4 may be null */
    KZ_U32 nInputNum;                     /*  8 two frames: 0 the reference, 1 the frame to denoise */
    KZ_AI_KIT_Frame *pInput;              /* 12 */
    KZ_U32 nOutputNum;                    /* 16 */
    KZ_AI_KIT_Frame *pOutput;             /* 20 */
} KZ_AI_KIT_HAAR_Task;                    /* 24 */

typedef struct {
    KZ_AI_KIT_SemanticHandle handle;      /*  0 */
    void *pContext;                       /*  4 the caller's RGB-IR context, not read */
    KZ_AI_KIT_HAAR_Params *pHaarParams;   /*  8 may be null */
    void *pWarpMatrix;                    /* 12 3 x 3 four-byte elements (36 bytes), handed on unchanged */
    KZ_U32 nRgbNum;                       /* 16 */
    KZ_AI_KIT_Frame *pRgb;                /* 20 */
    KZ_U32 nIrNum;                        /* 24 */
    KZ_AI_KIT_Frame *pIr;                 /* 28 */
    KZ_U32 nPreviousNum;                  /* 32 */
    KZ_AI_KIT_Frame *pPrevious;           /* 36 */
    KZ_U32 nOutputNum;                    /* 40 */
    KZ_AI_KIT_Frame *pOutput;             /* 44 */
} KZ_AI_KIT_RGB_IR_Task;                  /* 48 */

typedef struct {
    KZ_AI_KIT_SemanticHandle handle;      /*  0 */
    KZ_U32 nCurrentNum;                   /*  4 must be 1 */
    KZ_AI_KIT_Frame *pCurrent;            /*  8 */
    KZ_U32 nPreviousNum;                  /* 12 must be 1 */
    KZ_AI_KIT_Frame *pPrevious;           /* 16 */
    KZ_U32 nBlackLevel[4];                /* 20 per channel, on the scale of the model's data */
    KZ_U32 nOutputNum;                    /* 36 must be 1 */
    KZ_AI_KIT_Frame *pOutput;             /* 40 */
} KZ_AI_KIT_EIS_Task;                     /* 44 */

typedef struct {
    KZ_AI_KIT_SemanticHandle handle;      /*  0 */
    KZ_U32 nReserved;                     /*  4 not read */
    KZ_U32 nLeftNum;                      /*  8 */
    KZ_AI_KIT_Frame *pLeft;               /* 12 */
    KZ_U32 nRightNum;                     /* 16 */
    KZ_AI_KIT_Frame *pRight;              /* 20 */
    KZ_U32 nOutputNum;                    /* 24 */
    KZ_AI_KIT_Frame *pOutput;             /* 28 */
} KZ_AI_KIT_OPTICAL_FLOW_Task;            /* 32 */

typedef struct {
    KZ_AI_KIT_SemanticHandle handle;      /*  0 */
    KZ_U32 nInputNum;                     /*  4 */
    KZ_AI_KIT_Frame *pInput;              /*  8 */
    KZ_U32 nOutputNum;                    /* 12 */
    KZ_AI_KIT_Frame *pOutput;             /* 16 */
} KZ_AI_KIT_SUPERPOINT_Task;              /* 20 */

typedef struct {
    KZ_AI_KIT_SemanticHandle handle;      /*  0 */
    KZ_U32 nRgbNum;                       /*  4 frame 0 is read */
    KZ_AI_KIT_Frame *pRgb;                /*  8 */
    KZ_U32 nOutputNum;                    /* 12 */
    KZ_AI_KIT_Frame *pOutput;             /* 16 */
} KZ_AI_KIT_Depurple_Task;                /* 20 */

/* ---- detection and tracking ------------------------------------------- */

/* The detection result holds placeholder data: its boxes and lists are
 * made of rand() values (and fixed scores), not read from the model's
 * outputs. */
typedef struct {
    KZ_F32 fBox[4];                       /*  0 rand() % 128 each */
    KZ_F32 fScore[4];                     /* 16 0.1, 0.2, 0.3, 0.4 */
    KZ_U32 nLabel;                        /* 32 1 */
} KZ_AI_KIT_FHVP_DetectionBox;            /* 36 */

typedef struct {
    KZ_F32 fValue[4];                     /*  0 */
    KZ_U32 nLabel;                        /* 16 */
} KZ_AI_KIT_FHVP_DetectionList;           /* 20 */

typedef struct {
    KZ_U32 nUserData[2];                  /*  0 the task's user words */
    KZ_U32 nReserved[2];                  /*  8 zero */
    KZ_U32 nFrameId;                      /* 16 the task frame's id */
    KZ_AI_KIT_FHVP_DetectionBox *pBoxes;  /* 20 */
    KZ_U32 nBoxNum;                       /* 24 2 */
    KZ_AI_KIT_FHVP_DetectionList *pList1; /* 28 */
    KZ_U32 nList1Num;                     /* 32 1 */
    KZ_AI_KIT_FHVP_DetectionList *pList2; /* 36 */
    KZ_U32 nList2Num;                     /* 40 1 */
    KZ_AI_KIT_FHVP_DetectionList *pList3; /* 44 */
    KZ_U32 nList3Num;                     /* 48 1 */
} KZ_AI_KIT_FHVP_DetectionResult;         /* 52 heap; released by KZ_AI_KIT_FHVP_DetectionDestroyResult */

typedef struct {
    KZ_U32 nUserData[2];                  /*  0 copied into the result */
    KZ_U32 nReserved[2];                  /*  8 not read */
    KZ_AI_KIT_SemanticHandle handle;      /* 16 a DETECTION model */
    KZ_U32 nReserved2;                    /* 20 not read */
    KZ_AI_KIT_Frame stFrame;              /* 24 */
    KZ_AI_KIT_FHVP_DetectionResult *pResult; /* 48 null when given; set by a successful run */
} KZ_AI_KIT_FHVP_DetectionTask;           /* 56 */

/* Four arrays with their counts; the arrays and the record come from
 * malloc and are freed by KZ_AI_KIT_TrackDestroyResult. */
typedef struct {
    void *pArray0;                        /*  0 */
    KZ_U32 nArray0Num;                    /*  4 */
    void *pArray1;                        /*  8 */
    KZ_U32 nArray1Num;                    /* 12 */
    void *pArray2;                        /* 16 */
    KZ_U32 nArray2Num;                    /* 20 */
    void *pArray3;                        /* 24 */
    KZ_U32 nArray3Num;                    /* 28 */
} KZ_AI_KIT_TrackResult;                  /* 32 */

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

/* The algorithm inferences run a semantic handle once on the task's frames
 * (bound by tensor name, HDR-NR's images by position) and the runtime
 * variables built from its parameter records. The task and its records are
 * read during the call only; an asynchronous run (non-null resource) returns
 * once submitted, writes its task handle through the out pointer, calls the
 * resource's callback once on the runtime's thread with the runtime's own
 * result, and the frames must stay valid until then (release the task
 * handle with KZ_AIKIT_DestroyTaskHandle afterwards). The synchronous form
 * is the asynchronous one with a null resource; the out pointer is then not
 * used. 0 on success, 0x80061181 for a refused task; a failed run gives
 * 0x80061185 for the runtime's run error and 0x80061181 otherwise, except
 * HDR-NR, which returns the runtime's code unchanged (and 0x80061190 for a
 * runtime-variable affine input it does not know). */
KZ_API KZ_S32 KZ_AI_KIT_HDRNR_Async_Inference(KZ_AI_KIT_HDRNR_Task *pTask, KZ_AI_KIT_ASYNC_RESOURCE *pResource,
                                              void **pTaskHandle);
KZ_API KZ_S32 KZ_AI_KIT_HDRNR_Inference(KZ_AI_KIT_HDRNR_Task *pTask);
KZ_API KZ_S32 KZ_AI_KIT_NR_Async_Inference(KZ_AI_KIT_NR_Task *pTask, KZ_AI_KIT_ASYNC_RESOURCE *pResource,
                                           void **pTaskHandle);
KZ_API KZ_S32 KZ_AI_KIT_NR_Inference(KZ_AI_KIT_NR_Task *pTask);
KZ_API KZ_S32 KZ_AI_KIT_HAAR_Async_Inference(KZ_AI_KIT_HAAR_Task *pTask, KZ_AI_KIT_ASYNC_RESOURCE *pResource,
                                             void **pTaskHandle);
KZ_API KZ_S32 KZ_AI_KIT_HAAR_Inference(KZ_AI_KIT_HAAR_Task *pTask);
/* Every failed run gives 0x80061185. */
KZ_API KZ_S32 KZ_AI_KIT_RGB_IR_Inference(KZ_AI_KIT_RGB_IR_Task *pTask);
KZ_API KZ_S32 KZ_AI_KIT_EIS_Async_Inference(KZ_AI_KIT_EIS_Task *pTask, KZ_AI_KIT_ASYNC_RESOURCE *pResource,
                                            void **pTaskHandle);
KZ_API KZ_S32 KZ_AI_KIT_EIS_Inference(KZ_AI_KIT_EIS_Task *pTask);
/* The batch is left to the runtime to derive from the buffers. */
KZ_API KZ_S32 KZ_AI_KIT_OPTICAL_FLOW_Inference(KZ_AI_KIT_OPTICAL_FLOW_Task *pTask);
KZ_API KZ_S32 KZ_AI_KIT_SUPERPOINT_Inference(KZ_AI_KIT_SUPERPOINT_Task *pTask);
KZ_API KZ_S32 KZ_AI_KIT_Depurple_Async_Inference(KZ_AI_KIT_Depurple_Task *pTask, KZ_AI_KIT_ASYNC_RESOURCE *pResource,
                                                 void **pTaskHandle);
KZ_API KZ_S32 KZ_AI_KIT_Depurple_Inference(KZ_AI_KIT_Depurple_Task *pTask);

/* One run of a DETECTION handle on the task's frame; a new (placeholder)
 * result goes into the task, which must not hold one: a task that still
 * holds a result is refused after the run and keeps it. */
KZ_API KZ_S32 KZ_AI_KIT_FHVP_DetectionInference(KZ_AI_KIT_FHVP_DetectionTask *pTask);
/* Frees the result and its arrays; null is ignored. */
KZ_API void KZ_AI_KIT_FHVP_DetectionDestroyResult(KZ_AI_KIT_FHVP_DetectionResult *pResult);
/* Not supported: 0x80061184 for null, else 0x80061181. */
KZ_API KZ_S32 KZ_AI_KIT_FHVP_SetInnerPoolParams(const void *pParams);
/* The tracking entry points keep their interface and do no work: the
 * handle creations answer 0 and write nothing, the tracking refuses with
 * 0x80061181, the destructions do nothing. */
KZ_API KZ_S32 KZ_AI_KIT_CreateTrackHandleV1(void **pHandle, const void *pParams);
KZ_API KZ_S32 KZ_AI_KIT_CreateTrackHandleV2(void **pHandle, const void *pParams);
KZ_API KZ_S32 KZ_AI_KIT_FHVP_Tracking(void *handle, const void *pTask, KZ_AI_KIT_TrackResult **ppResult);
KZ_API void KZ_AI_KIT_DestroyTrackHandle(void *handle);
KZ_API void KZ_AI_KIT_DestroyTrackHandleV1(void *handle);
/* Frees each array that is set, then the record; null is ignored. */
KZ_API void KZ_AI_KIT_TrackDestroyResult(KZ_AI_KIT_TrackResult *pResult);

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
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_FHVP_DetectionBox) == 36, "detection box layout");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_FHVP_DetectionList) == 20, "detection list layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_FHVP_DetectionTask, stFrame) % 8 == 0, "detection task frame alignment");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_HDRNR_Params, fExposureRatio) == 16, "HDR-NR ratio offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_HDRNR_Params, nWhiteLevel) == 96, "HDR-NR white level offset");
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
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_Frame) == 24, "frame layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_Frame, pVir) == 4, "frame address offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_Frame, pPhy) == 8, "frame physical address offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_Frame, nSize) == 16, "frame size offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_HDRNR_Params) == 256, "HDR-NR parameters layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_HDRNR_Params, pYdrcContext) == 148, "HDR-NR record pointers offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_HDRNR_Params, pDrcDecompressLut) == 192, "HDR-NR DRC pointers offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_HDRNR_Params, pHskOcmWaitItpEus) == 196, "HDR-NR handshake offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_HDRNR_Params, fBlend2DAffineKBT) == 200, "HDR-NR blend offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_HDRNR_Params, nOffset) == 248, "HDR-NR offsets offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_HDRNR_Task) == 52, "HDR-NR task layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_HDRNR_Task, pOutput) == 48, "HDR-NR task output offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_NR_Params) == 128, "NR parameters layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_NR_Params, nOffset) == 20, "NR offsets offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_NR_Params, fBlend2DAffineKBT) == 32, "NR blend offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_NR_Params, nChannelOffset) == 80, "NR channel offsets offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_NR_Params, pYdrcCompressContext) == 96, "NR YDRC pointers offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_NR_Task) == 36, "NR task layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_NR_Task, pOutput) == 32, "NR task output offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_HAAR_Task) == 24, "HAAR task layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_HAAR_Task, pOutput) == 20, "HAAR task output offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_RGB_IR_Task) == 48, "RGB-IR task layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_RGB_IR_Task, pWarpMatrix) == 12, "RGB-IR task warp offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_RGB_IR_Task, pOutput) == 44, "RGB-IR task output offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_EIS_Task) == 44, "EIS task layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_EIS_Task, nBlackLevel) == 20, "EIS task black level offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_EIS_Task, pOutput) == 40, "EIS task output offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_OPTICAL_FLOW_Task) == 32, "optical flow task layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_OPTICAL_FLOW_Task, pLeft) == 12, "optical flow task left offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_SUPERPOINT_Task) == 20, "SuperPoint task layout");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_Depurple_Task) == 20, "de-purple task layout");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_FHVP_DetectionTask) == 56, "detection task layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_FHVP_DetectionTask, stFrame) == 24, "detection task frame offset");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_FHVP_DetectionTask, pResult) == 48, "detection task result offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_FHVP_DetectionResult) == 52, "detection result layout");
KZ_AI_KIT_STATIC_ASSERT(offsetof(KZ_AI_KIT_FHVP_DetectionResult, pList3) == 44, "detection result list offset");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_TrackResult) == 32, "track result layout");
#else
/* 64-bit pointers: the records with pointers widen. */
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_BlobBuffer) == 24, "blob buffer layout");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_Frame) == 32, "frame layout");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_HDRNR_Params) == 312, "HDR-NR parameters layout");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_NR_Params) == 168, "NR parameters layout");
KZ_AI_KIT_STATIC_ASSERT(sizeof(KZ_AI_KIT_FHVP_DetectionTask) == 72, "detection task layout");
#endif

#endif /* KZ_AI_KIT_H */
