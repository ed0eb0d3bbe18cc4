/*
 * libkz_velarn: the public video-input (KZ_VIN_*), ISP (KZ_ISP_*) and
 * image-quality (KZ_ISP_IQ_*) interface of the SoC's camera path.
 *
 * Pipes 0..7, capture devices 0..3, video-input channels 0..2. Results are 0
 * or one of the KZ_ERR_VIN_* codes.
 */
#ifndef KZ_VELARN_H
#define KZ_VELARN_H

#include <stdint.h>

#include "kz_root.h" /* KZ_API */
#include "kz_velarn_iq.h"
#include "kz_sys.h"  /* KZ_VIDEO_FRAME_T */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes --------------------------------------------------- */

#define KZ_ERR_VIN_ILLEGAL_PARAM 0x8001010Au /* pipe, device or value out of range */
#define KZ_ERR_VIN_NULL_PTR      0x8001010Bu /* null argument or missing context */
#define KZ_ERR_VIN_FW_FAILED     0x80010112u /* a firmware step failed */
#define KZ_ERR_VIN_NOT_SUPPORT   0x80010114u
#define KZ_ERR_VIN_NOMEM         0x80010118u
#define KZ_ERR_VIN_TIMEOUT       0x80010127u /* no frame within the wait */
#define KZ_ERR_VIN_FAILED        0x80010180u
#define KZ_ERR_VIN_STATE         0x80010184u /* wrong state */
#define KZ_ERR_VIN_BUSY          0x80010185u

#define KZ_VIN_MAX_PIPE 8
#define KZ_VIN_MAX_DEV  4
#define KZ_VIN_MAX_CHN  3
#define KZ_VIN_MAX_CLK  6

/* ---- attribute records ---------------------------------------------- */

typedef struct {
    uint32_t nWidth;              /*  0 */
    uint32_t nHeight;             /*  4 */
    uint32_t nFrameRate;          /*  8 */
    uint32_t eSnsMode;            /* 12 1 linear, else exposures per frame */
    uint32_t eRawType;            /* 16 */
    uint32_t eBayerPattern;       /* 20 */
    uint32_t eMasterSlaveSel;     /* 24 */
    uint32_t bTestPatternEnable;  /* 28 */
    uint32_t eSnsHcgLcg;          /* 32 2: no HCG table */
} KZ_VIN_SNS_ATTR_T;              /* 36 */

typedef struct {
    uint32_t nStartX;
    uint32_t nStartY;
    uint32_t nWidth;
    uint32_t nHeight;
} KZ_VIN_IMG_RGN_T;

/* Interface attributes of the sensor's bus (MIPI line information words,
 * the LVDS, DVP and BT variants share the space). */
typedef struct {
    uint32_t eLineInfoMode;
    uint32_t nLineInfoMask[4];
    uint32_t nLineInfoSet[4];
    uint32_t nReserved[7];
} KZ_VIN_INTF_ATTR_T;             /* 64 */

typedef struct {
    uint32_t eDevWorkMode;        /*  0 */
    uint32_t bImgDataEnable;      /*  4 */
    uint32_t eSnsType;            /*  8 */
    uint32_t eSnsMode;            /* 12 */
    uint32_t eSnsGainMode;        /* 16 */
    uint32_t eBayerPattern;       /* 20 */
    uint32_t ePixelFmt;           /* 24 */
    uint32_t nReserved0[2];       /* 28 */
    KZ_VIN_IMG_RGN_T tDevImgRgn;  /* 36 words 9..12 */
    uint32_t bHMirror;            /* 52 */
    uint32_t bDolSplit;           /* 56 */
    uint32_t eSkipFrame;          /* 60 word 15: 0..2 */
    uint32_t eSnsOutputMode;      /* 64 */
    KZ_VIN_INTF_ATTR_T tIntfAttr; /* 68 */
    uint32_t bNonImgEnable;       /* 132 */
    uint32_t nNonImgWidth;        /* 136 */
    uint32_t nNonImgHeight;       /* 140 */
    uint32_t eNonPixelFmt;        /* 144 */
    uint8_t nNonImgDT;            /* 148 */
    uint8_t nNonImgVC;            /* 149 */
    uint8_t nPad[2];
    uint32_t bIspBypass;          /* 152 */
} KZ_VIN_DEV_ATTR_T;              /* 156 */

/* Bypass bits of the pipe attribute. */
#define KZ_VIN_BYPASS_IFE     0x01u /* bitIFEBypass */
#define KZ_VIN_BYPASS_NPU     0x02u /* bitNPUBypass */
#define KZ_VIN_BYPASS_ITP     0x04u /* bitITPBypass */
#define KZ_VIN_BYPASS_ITP_RAW 0x08u /* bitITPRAWBypass */
#define KZ_VIN_BYPASS_ITP_RGB 0x10u /* bitITPRGBBypass */
#define KZ_VIN_BYPASS_ITP_YUV 0x20u /* bitITPYUVBypass */
#define KZ_VIN_BYPASS_RSV29_SHIFT 6          /* bitRsv29: bits 6 to 31 */
#define KZ_VIN_BYPASS_RSV29_MASK  0xFFFFFFC0u

typedef struct {
    uint32_t nWidth;              /*  0 */
    uint32_t nHeight;             /*  4 */
    uint32_t nWidthStride;        /*  8 0: the width */
    uint32_t eBayerPattern;       /* 12 */
    uint32_t ePxlFmt;             /* 16 */
    uint32_t eSnsMode;            /* 20 */
    uint32_t nReserved;           /* 24 handed to the noise-reduction task */
    uint32_t ePipeDataSrc;        /* 28 0 sensor, 1 memory */
    uint32_t eDataFlowType;       /* 32 */
    uint32_t eDevSource;          /* 36 */
    uint32_t ePreOutput;          /* 40 */
    uint32_t tBypass;             /* 44 KZ_VIN_BYPASS_* */
    int8_t nSrcFrameRate;         /* 48 */
    int8_t nDstFrameRate;         /* 49 */
    uint8_t nPad[2];
} KZ_VIN_PIPE_ATTR_T;             /* 52 */

typedef struct {
    uint32_t bEnable;
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nWidthStride;
    uint32_t eImgFormat;          /* KZ_IMG_FORMAT_E */
    uint32_t nDepth;              /* frames queued at most */
    uint32_t nReserved;           /* the seventh word */
} KZ_VIN_CHN_ENTRY_T;             /* 28 */

typedef struct {
    KZ_VIN_CHN_ENTRY_T tChnAttr[KZ_VIN_MAX_CHN];
} KZ_VIN_CHN_ATTR_T;              /* 84 */

typedef struct {
    uint32_t nNum;
    uint32_t nPipeId[KZ_VIN_MAX_PIPE];
} KZ_VIN_DEV_BIND_PIPE_T;

typedef struct {
    uint32_t bEnable;
    uint32_t nDepth;
} KZ_VIN_DUMP_ATTR_T;

/* The sensor's own YUV output (a sensor that delivers YUV frames). */
typedef struct {
    uint32_t bEnable;             /*  0 */
    uint16_t nWidth;              /*  4 */
    uint16_t nHeight;             /*  6 */
    uint16_t nWidthStride;        /*  8 */
    uint16_t nReserved;           /* 10 */
    uint32_t eImgFormat;          /* 12 KZ_IMG_FORMAT_E */
    uint32_t nDepth;              /* 16 */
} KZ_VIN_SNS_YUV_ATTR_T;          /* 20 */

/* 3A statistics configuration (KZ_ISP_Set3AStatConfig): both words go to
 * the driver. */
typedef struct {
    uint32_t eStatMode;           /* 0 1: the fixed-grid merge */
    uint32_t eStatFrameType;      /* 4 */
} KZ_ISP_3A_STAT_CFG_T;           /* 8 */

/* The output (CSI TX) attribute of a TX device: a mode byte and two words
 * (the bound flag is set by KZ_VIN_SetDevBindTx). */
typedef struct {
    uint8_t nMode;
    uint8_t nPad[3];
    uint32_t nWord0;
    uint32_t nWord1;
} KZ_VIN_OUT_ATTR_T;              /* 12 */

/* KZ_VIN_TxOpen: the TX word (bit 0 into the module control key), the
 * common format of the data (0..4: 8 to 16 bits), its size. */
typedef struct {
    uint32_t nTxWord;
    uint32_t eFormat;
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nLaneNum;
    uint32_t nDataRate;          /* Mbit/s per lane */
} KZ_VIN_TX_ATTR_T;               /* 24 */

/* KZ_VIN_QueryDevState: the driver's three frame counters and a state
 * (2 while frames come, else 1). */
typedef struct {
    uint32_t nCount[3];
    uint32_t eState;
} KZ_VIN_DEV_STATE_T;

/* KZ_ISP_SetPubAttr: only the black-level offset is read. */
typedef struct {
    uint16_t nOffset;
    uint16_t nReserved;
    uint32_t nReserved1[7];
} KZ_ISP_PUB_ATTR_T;

typedef struct {
    uint32_t nMajor;
    uint32_t nMinor;
    uint32_t nPatch;
    char szBuildTime[32];
    char szVersion[32];
} KZ_ISP_VERSION_T;

/* ---- sensor object -------------------------------------------------- */

/* The sensor's bus: the I2C device node (low 4 bits of the word). */
typedef union {
    int8_t I2cDev;
    uint8_t nByte;
} KZ_SNS_COMMBUS_T;

typedef int32_t (*KZ_SNS_PFN_PIPE)(uint8_t pipe);
typedef int32_t (*KZ_SNS_PFN_INT)(uint8_t pipe, int32_t value);
typedef int32_t (*KZ_SNS_PFN_PTR)(uint8_t pipe, void *record);

/* The exposure parameters a sensor reports (pfn_sensor_get_param, 320
 * bytes). Per-frame arrays are long, short, very short (and a fourth
 * frame); times and line periods are microseconds with 10 fraction bits. */
typedef struct {
    uint32_t nReserved0[2];      /*   0 */
    uint32_t nFrameRate;         /*   8 nominal frame rate */
    int32_t nHdrMode;            /*  12 1 linear, 2 two-frame, 3 three-frame */
    uint32_t nReserved1;         /*  16 */
    int32_t nHcgLcgMode;         /*  20 0 HCG, 1 LCG, 2 no dual conversion gain */
    uint32_t nReserved2[6];      /*  24 */
    float fMinAgain[4];          /*  48 */
    float fMaxAgain[4];          /*  64 */
    float fMinDgain[4];          /*  80 */
    float fMaxDgain[4];          /*  96 */
    float nMinratio;             /* 112 HDR ratio floor */
    float nMaxratio;             /* 116 HDR ratio ceiling */
    uint32_t nReserved3[2];      /* 120 */
    int32_t nMinIntTime[4];      /* 128 */
    int32_t nMaxIntTime[4];      /* 144 */
    uint32_t nLimitWord;         /* 160 passed on by the AE's limit query */
    float fAgain[3];             /* 164 current analogue gain */
    uint32_t nReserved4;         /* 176 */
    float fDgain[3];             /* 180 current digital gain */
    uint32_t nReserved5[5];      /* 192 */
    int32_t nIntTime[3];         /* 212 current integration time */
    uint32_t nReserved6;         /* 224 */
    float fGainWordA[4];         /* 228 passed on (three frames) */
    float fGainWordB[4];         /* 244 passed on (three frames) */
    float fLimitFloatA;          /* 260 passed on */
    uint32_t nReserved7[3];      /* 264 */
    uint32_t nLinePeriod[4];     /* 276 line period */
    float fFrameRate;            /* 292 current frame rate */
    float fLimitFloatB;          /* 296 passed on */
    uint32_t nReserved8;         /* 300 */
    float fIntTimeOffset[4];     /* 304 integration-time offset in lines */
} SnsAeParam;

/* Gains handed to pfn_sensor_set_again and pfn_sensor_set_dgain. */
typedef struct {
    float fGain[4];
    float fHdrRatio[4];
} SnsGainRecord;

/* Integration times (microseconds, 10 fraction bits) for pfn_sensor_set_shutter. */
typedef struct {
    uint32_t nIntTime[4];
    float fHdrRatio[4];
} SnsShutterRecord;

/* The sensor's gain tables (ascending; the sensor owns the arrays). */
typedef struct {
    int32_t nAgainCnt;
    float *pAgainTable;
    int32_t nDgainCnt;
    float *pDgainTable;
} SnsGainTable;

/* Slow-shutter nodes, longest time first (at most 30). */
typedef struct {
    struct {
        int32_t nIntTime;        /* microseconds, 10 fraction bits */
        float fFrameRate;
    } tNode[31];
    uint32_t nNodeNum;           /* 248 */
} SnsSlowShutterParam;

/* The sensor's default-parameter table (pfn_sensor_get_default_params):
 * slots 0 to 24 the ISP modules' records, 25 the IQ_AE record and 26 the
 * IQ_AWB record; a slot is null where the driver has no record. */
typedef struct {
    const void *pIspParam[25];
    const void *pAeParam;
    const void *pAwbParam;
} SnsDefaultParams;

/* The 28 operations a sensor driver library exports ("gSns<part>Obj"); each
 * takes the pipe first and gives 0 on success. Slots 1, 2, 3, 4, 5, 10 and 13
 * are mandatory. */
typedef struct {
    KZ_SNS_PFN_PIPE pfn_sensor_get_id;                                       /*  0 */
    KZ_SNS_PFN_INT pfn_sensor_init;                                          /*  1 */
    KZ_SNS_PFN_INT pfn_sensor_exit;                                          /*  2 */
    KZ_SNS_PFN_INT pfn_sensor_set_streaming;                                 /*  3 */
    int32_t (*pfn_sensor_set_mode)(uint8_t pipe, const KZ_VIN_SNS_ATTR_T *attr); /*  4 */
    int32_t (*pfn_sensor_get_mode)(uint8_t pipe, KZ_VIN_SNS_ATTR_T *attr);   /*  5 */
    KZ_SNS_PFN_INT pfn_sensor_set_wdr_mode;                                  /*  6 */
    void *pfn_reserved7;                                                     /*  7 */
    int32_t (*pfn_sensor_set_test_pattern)(uint8_t pipe, int32_t mode, void *record); /* 8 */
    void *pfn_reserved9;                                                     /*  9 */
    int32_t (*pfn_sensor_set_bus_info)(uint8_t pipe, KZ_SNS_COMMBUS_T bus);  /* 10 */
    void *pfn_reserved11;                                                    /* 11 */
    int32_t (*pfn_sensor_read_register)(int32_t dev, int32_t addr);          /* 12 */
    KZ_SNS_PFN_PTR pfn_sensor_get_default_params;                            /* 13 SnsDefaultParams */
    KZ_SNS_PFN_PTR pfn_sensor_get_black_level;                               /* 14 */
    int32_t (*pfn_sensor_set_param)(uint8_t pipe, uint32_t word0, uint32_t word1); /* 15 */
    int32_t (*pfn_sensor_get_param)(uint8_t pipe, SnsAeParam *param);        /* 16 */
    int32_t (*pfn_sensor_get_gain_table)(uint8_t pipe, SnsGainTable *table); /* 17 */
    int32_t (*pfn_sensor_set_again)(uint8_t pipe, SnsGainRecord *gain);      /* 18 */
    void *pfn_reserved19;                                                    /* 19 */
    int32_t (*pfn_sensor_set_dgain)(uint8_t pipe, SnsGainRecord *gain);      /* 20 */
    void *pfn_reserved21;                                                    /* 21 */
    /* The low word of the result is the status. */
    uint64_t (*pfn_sensor_set_shutter)(uint8_t pipe, SnsShutterRecord *shutter); /* 22 */
    void *pfn_reserved23;                                                    /* 23 */
    /* mode 0 HCG, 1 LCG; the sensor may adjust the analogue gain. */
    int32_t (*pfn_sensor_set_lcg_hcg)(uint8_t pipe, int32_t mode, float *again); /* 24 */
    /* scratch: 320 bytes the sensor may use. */
    int32_t (*pfn_sensor_set_fps)(uint8_t pipe, void *scratch, float fps);   /* 25 */
    int32_t (*pfn_sensor_get_slow_shutter_param)(uint8_t pipe, SnsSlowShutterParam *param); /* 26 */
    KZ_SNS_PFN_PTR pfn_sensor_update_sns_reg;                                /* 27 */
} KZ_SNS_OBJ_T;

#define KZ_SNS_OBJ_SLOTS 28

/* The sensor's register writes for the coming frame boundaries
 * (pfn_sensor_update_sns_reg fills it; the ISP driver reads it): a
 * hand-over flag (1 once the library handed the entries to the driver),
 * the entry count (at most 52), the sensor's I2C bus and slave address,
 * then the entries, each written once its frame delay has passed. */
#define KZ_SNS_REG_SYNC_ENTRIES 52
typedef struct {
    uint32_t nRegister;
    uint32_t nValue;
    uint32_t nFrameDelay;        /* frame starts before the write */
    uint32_t nFlags;
} SnsRegSyncEntry;

typedef struct {
    uint32_t nHandOver;          /*   0 */
    uint32_t nNum;               /*   4 */
    uint32_t nBus;               /*   8 */
    uint32_t nSlaveAddr;         /*  12 */
    SnsRegSyncEntry tEntry[KZ_SNS_REG_SYNC_ENTRIES]; /* 16 */
} SnsRegSyncRecord;              /* 848 */

/* ---- algorithm library callbacks ------------------------------------ */

typedef struct {
    int32_t (*pfnAlg_Init)(uint32_t pipe, void *initParam, void *result);
    int32_t (*pfnAlg_Run)(uint32_t pipe, void *input, void *result);
    int32_t (*pfnAlg_Exit)(uint32_t pipe);
} KZ_ISP_ALG_LIB_FUNCS_T;

/* ---- image-quality records: kz_velarn_iq.h ------------------------- */

/* ---- video input ---------------------------------------------------- */

KZ_API int32_t KZ_VIN_Init(void);
KZ_API int32_t KZ_VIN_Deinit(void);
KZ_API int32_t KZ_VIN_Create(uint8_t pipe);
KZ_API int32_t KZ_VIN_Destory(uint8_t pipe);
KZ_API int32_t KZ_VIN_Start(uint8_t pipe);
KZ_API int32_t KZ_VIN_Stop(uint8_t pipe);
KZ_API int32_t KZ_VIN_StreamOn(uint8_t pipe);
KZ_API int32_t KZ_VIN_StreamOff(uint8_t pipe);
KZ_API int32_t KZ_VIN_EnableDev(uint8_t dev);
KZ_API int32_t KZ_VIN_DisableDev(uint8_t dev);
/* A frequency of all ones leaves the rate unchanged. */
KZ_API int32_t KZ_VIN_OpenSnsClk(uint8_t pipe, uint8_t clk, uint32_t rate);
KZ_API int32_t KZ_VIN_CloseSnsClk(uint8_t clk);

KZ_API int32_t KZ_VIN_RegisterSensor(uint8_t pipe, const KZ_SNS_OBJ_T *obj);
KZ_API int32_t KZ_VIN_UnRegisterSensor(uint8_t pipe);

KZ_API int32_t KZ_VIN_SetRunMode(uint8_t pipe, uint32_t mode);
KZ_API int32_t KZ_VIN_GetRunMode(uint8_t pipe, uint32_t *mode);
KZ_API int32_t KZ_VIN_SetSnsAttr(uint8_t pipe, const KZ_VIN_SNS_ATTR_T *attr);
KZ_API int32_t KZ_VIN_GetSnsAttr(uint8_t pipe, KZ_VIN_SNS_ATTR_T *attr);
KZ_API int32_t KZ_VIN_SetDevAttr(uint8_t dev, const KZ_VIN_DEV_ATTR_T *attr);
KZ_API int32_t KZ_VIN_GetDevAttr(uint8_t dev, KZ_VIN_DEV_ATTR_T *attr);
KZ_API int32_t KZ_VIN_SetChnAttr(uint8_t pipe, const KZ_VIN_CHN_ATTR_T *attr);
KZ_API int32_t KZ_VIN_GetChnAttr(uint8_t pipe, KZ_VIN_CHN_ATTR_T *attr);
KZ_API int32_t KZ_VIN_SetPipeAttr(uint8_t pipe, const KZ_VIN_PIPE_ATTR_T *attr);
KZ_API int32_t KZ_VIN_GetPipeAttr(uint8_t pipe, KZ_VIN_PIPE_ATTR_T *attr);
KZ_API int32_t KZ_VIN_SetDevBindPipe(uint8_t dev, const KZ_VIN_DEV_BIND_PIPE_T *bind);
KZ_API int32_t KZ_VIN_GetDevBindPipe(uint8_t dev, KZ_VIN_DEV_BIND_PIPE_T *bind);
KZ_API int32_t KZ_VIN_SetSnsDumpAttr(uint8_t dev, const KZ_VIN_DUMP_ATTR_T *attr);
KZ_API int32_t KZ_VIN_GetSnsDumpAttr(uint8_t dev, KZ_VIN_DUMP_ATTR_T *attr);
/* Frame-source index 0..2; source 0 the sensor, 1 frames the user sends. */
KZ_API int32_t KZ_VIN_SetPipeFrameSource(uint8_t pipe, uint32_t index, uint32_t source);
KZ_API int32_t KZ_VIN_GetPipeFrameSource(uint8_t pipe, uint32_t index, uint32_t *source);

/* Time-out in ms, -1 without limit. Every frame got is released on the
 * pipe and channel it came from. */
KZ_API int32_t KZ_VIN_GetYuvFrame(uint8_t pipe, uint8_t chn, KZ_VIDEO_FRAME_T *frame, int32_t timeoutMs);
KZ_API int32_t KZ_VIN_ReleaseYuvFrame(uint8_t pipe, uint8_t chn, const KZ_VIDEO_FRAME_T *frame);
KZ_API int32_t KZ_VIN_GetSnsFrame(uint8_t pipe, uint8_t chn, KZ_VIDEO_FRAME_T *frame, int32_t timeoutMs);
KZ_API int32_t KZ_VIN_ReleaseSnsFrame(uint8_t pipe, uint8_t chn, const KZ_VIDEO_FRAME_T *frame);

KZ_API int32_t KZ_VIN_SetOutAttr(uint8_t tx, const KZ_VIN_OUT_ATTR_T *attr);
KZ_API int32_t KZ_VIN_GetOutAttr(uint8_t tx, KZ_VIN_OUT_ATTR_T *attr);
KZ_API int32_t KZ_VIN_SetPipeDumpAttr(uint8_t pipe, const KZ_VIN_DUMP_ATTR_T *attr);
KZ_API int32_t KZ_VIN_GetPipeDumpAttr(uint8_t pipe, KZ_VIN_DUMP_ATTR_T *attr);
KZ_API int32_t KZ_VIN_SetNonImageAttr(uint8_t dev, const KZ_VIN_DUMP_ATTR_T *attr);
KZ_API int32_t KZ_VIN_GetNonImageAttr(uint8_t dev, KZ_VIN_DUMP_ATTR_T *attr);
KZ_API int32_t KZ_VIN_SetDevBindTx(uint8_t dev, uint8_t tx);
KZ_API int32_t KZ_VIN_GetDevBindTx(uint8_t dev, uint8_t *tx);
KZ_API int32_t KZ_VIN_SetChnDayNightMode(uint8_t pipe, uint8_t chn, uint32_t mode);
KZ_API int32_t KZ_VIN_GetChnDayNightMode(uint8_t pipe, uint8_t chn, uint32_t *mode);
KZ_API int32_t KZ_VIN_QueryDevState(uint8_t dev, KZ_VIN_DEV_STATE_T *state);

/* Raw frames of source 0..4 (source 4: index 0 only). */
KZ_API int32_t KZ_VIN_GetRawFrame(uint8_t pipe, uint32_t src, uint32_t index, KZ_VIDEO_FRAME_T *frame, int32_t timeoutMs);
KZ_API int32_t KZ_VIN_ReleaseRawFrame(uint8_t pipe, uint32_t src, uint32_t index, const KZ_VIDEO_FRAME_T *frame);
KZ_API int32_t KZ_VIN_GetIfeRawFrame(uint8_t pipe, uint8_t chn, KZ_VIDEO_FRAME_T *frame, int32_t timeoutMs);
KZ_API int32_t KZ_VIN_ReleaseIfeRawFrame(uint8_t pipe, uint8_t chn, const KZ_VIDEO_FRAME_T *frame);
KZ_API int32_t KZ_VIN_GetIfeRawSclFrame(uint8_t pipe, uint8_t chn, KZ_VIDEO_FRAME_T *frame, int32_t timeoutMs);
KZ_API int32_t KZ_VIN_ReleaseIfeRawSclFrame(uint8_t pipe, uint8_t chn, const KZ_VIDEO_FRAME_T *frame);
/* Kind 1: each frame to the pipe's input; kind 2: 1 to 3 exposures (long
 * first) together to the noise-reduction task. */
KZ_API int32_t KZ_VIN_SendRawFrame(uint8_t pipe, uint32_t kind, uint32_t count, const KZ_VIDEO_FRAME_T *frames[],
                                   int32_t timeoutMs);
KZ_API int32_t KZ_VIN_SendFrame(uint8_t pipe, uint32_t src, const KZ_VIDEO_FRAME_T *frame, int32_t timeoutMs);
KZ_API int32_t KZ_VIN_SendYuvFrame(uint8_t pipe, const KZ_VIDEO_FRAME_T *frame, int32_t timeoutMs);
KZ_API int32_t KZ_VIN_TxOpen(uint8_t tx, const KZ_VIN_TX_ATTR_T *attr);
KZ_API int32_t KZ_VIN_TxClose(uint8_t tx);
KZ_API int32_t KZ_VIN_TxSendData(uint8_t pipe, const KZ_VIDEO_FRAME_T *frame, int32_t timeoutMs);

/* ---- ISP ------------------------------------------------------------ */

KZ_API int32_t KZ_ISP_Open(uint8_t pipe);
KZ_API int32_t KZ_ISP_Close(uint8_t pipe);
/* One frame step: waits for the pipe's next frame (KZ_ERR_VIN_TIMEOUT after
 * 1100 ms). */
KZ_API int32_t KZ_ISP_Run(uint8_t pipe);
KZ_API int32_t KZ_ISP_LoadBinParams(uint8_t pipe, const char *path);
KZ_API int32_t KZ_ISP_GetIRQTimeOut(uint8_t pipe, uint32_t unused, uint32_t timeoutMs);
KZ_API int32_t KZ_ISP_SetPubAttr(uint8_t pipe, const KZ_ISP_PUB_ATTR_T *attr);
KZ_API int32_t KZ_ISP_GetPubAttr(uint8_t pipe, KZ_ISP_PUB_ATTR_T *attr);
KZ_API int32_t KZ_ISP_GetVersion(uint8_t pipe, KZ_ISP_VERSION_T *version);
KZ_API int32_t KZ_ISP_Set3AStatConfig(uint8_t pipe, const KZ_ISP_3A_STAT_CFG_T *cfg);
KZ_API int32_t KZ_ISP_Get3AStatConfig(uint8_t pipe, KZ_ISP_3A_STAT_CFG_T *cfg);
/* Does nothing (0). */
KZ_API int32_t KZ_ISP_SetModuleControl(uint8_t pipe, const uint8_t *key);
KZ_API int32_t KZ_ISP_GetModuleControl(uint8_t pipe, uint8_t key[4]);
KZ_API int32_t KZ_ISP_RegisterCAfLibCallback(uint8_t pipe, const KZ_ISP_ALG_LIB_FUNCS_T *funcs);
KZ_API int32_t KZ_ISP_UnRegisterCAfLibCallback(uint8_t pipe);
KZ_API int32_t KZ_ISP_RegisterLscLibCallback(uint8_t pipe, const KZ_ISP_ALG_LIB_FUNCS_T *funcs);
KZ_API int32_t KZ_ISP_UnRegisterLscLibCallback(uint8_t pipe);

KZ_API int32_t KZ_ISP_RegisterAeLibCallback(uint8_t pipe, const KZ_ISP_ALG_LIB_FUNCS_T *funcs);
KZ_API int32_t KZ_ISP_UnRegisterAeLibCallback(uint8_t pipe);
KZ_API int32_t KZ_ISP_RegisterAwbLibCallback(uint8_t pipe, const KZ_ISP_ALG_LIB_FUNCS_T *funcs);
KZ_API int32_t KZ_ISP_UnRegisterAwbLibCallback(uint8_t pipe);

/* ---- image-quality parameters ----------------------------------------
 * The record of one ISP module of one pipe (0 to 7), byte for byte the
 * module's payload in an IQ bin file. A Set validates the caller's record
 * field by field and stores it whole for the module's next frame step (a
 * refused record leaves the stored one); a Get copies the stored record
 * back. Neither keeps the caller's pointer, and a Set never writes into the
 * caller's record. A null record gives 0x8001010B (checked first), a pipe
 * above 7 0x8001010A; the dark shading, FPN and GBL pairs always answer
 * 0x80010114 (their records are still stored). A Set waits at most for the
 * pipe's frame step in progress. */
KZ_API uint32_t KZ_ISP_IQ_SetDpcParam(uint32_t pipe, const KZ_ISP_IQ_DPC_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetDpcParam(uint32_t pipe, KZ_ISP_IQ_DPC_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetBlcParam(uint32_t pipe, const KZ_ISP_IQ_BLC_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetBlcParam(uint32_t pipe, KZ_ISP_IQ_BLC_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetDarkShadingParam(uint32_t pipe, const KZ_ISP_IQ_DARKSHADING_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetDarkShadingParam(uint32_t pipe, KZ_ISP_IQ_DARKSHADING_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetFpnParam(uint32_t pipe, const KZ_ISP_IQ_FPN_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetFpnParam(uint32_t pipe, KZ_ISP_IQ_FPN_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetGblParam(uint32_t pipe, const KZ_ISP_IQ_GBL_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetGblParam(uint32_t pipe, KZ_ISP_IQ_GBL_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetLscParam(uint32_t pipe, const KZ_ISP_IQ_LSC_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetLscParam(uint32_t pipe, KZ_ISP_IQ_LSC_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetCacParam(uint32_t pipe, const KZ_ISP_IQ_CAC_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetCacParam(uint32_t pipe, KZ_ISP_IQ_CAC_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetDemosaicParam(uint32_t pipe, const KZ_ISP_IQ_DEMOSAIC_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetDemosaicParam(uint32_t pipe, KZ_ISP_IQ_DEMOSAIC_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetCsc0Param(uint32_t pipe, const KZ_ISP_IQ_CSC0_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetCsc0Param(uint32_t pipe, KZ_ISP_IQ_CSC0_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetCsc1Param(uint32_t pipe, const KZ_ISP_IQ_CSC1_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetCsc1Param(uint32_t pipe, KZ_ISP_IQ_CSC1_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetGammaParam(uint32_t pipe, const KZ_ISP_IQ_GAMMA_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetGammaParam(uint32_t pipe, KZ_ISP_IQ_GAMMA_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetWbGainParam(uint32_t pipe, const KZ_ISP_IQ_WB_GAIN_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetWbGainParam(uint32_t pipe, KZ_ISP_IQ_WB_GAIN_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetPfrParam(uint32_t pipe, const KZ_ISP_IQ_PFR_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetPfrParam(uint32_t pipe, KZ_ISP_IQ_PFR_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetClcParam(uint32_t pipe, const KZ_ISP_IQ_CLC_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetClcParam(uint32_t pipe, KZ_ISP_IQ_CLC_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetRltmParam(uint32_t pipe, const KZ_ISP_IQ_RLTM_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetRltmParam(uint32_t pipe, KZ_ISP_IQ_RLTM_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetDehazeParam(uint32_t pipe, const KZ_ISP_IQ_DEHAZE_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetDehazeParam(uint32_t pipe, KZ_ISP_IQ_DEHAZE_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetAeStatParam(uint32_t pipe, const KZ_ISP_IQ_AE_STAT_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetAeStatParam(uint32_t pipe, KZ_ISP_IQ_AE_STAT_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetAwbStatParam(uint32_t pipe, const KZ_ISP_IQ_AWB_STAT_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetAwbStatParam(uint32_t pipe, KZ_ISP_IQ_AWB_STAT_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetAfStatParam(uint32_t pipe, const KZ_ISP_IQ_AF_STAT_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetAfStatParam(uint32_t pipe, KZ_ISP_IQ_AF_STAT_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetAFIirRefList(uint32_t pipe, const KZ_ISP_IQ_AF_IIR_REF_LIST_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetAFIirRefList(uint32_t pipe, KZ_ISP_IQ_AF_IIR_REF_LIST_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetNpuParam(uint32_t pipe, const KZ_ISP_IQ_NPU_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetNpuParam(uint32_t pipe, KZ_ISP_IQ_NPU_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetEisParam(uint32_t pipe, const KZ_ISP_IQ_EIS_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetEisParam(uint32_t pipe, KZ_ISP_IQ_EIS_PARAM_T *param);
/* No record: the common checks, then 0. */
KZ_API uint32_t KZ_ISP_IQ_SetRGBIRParam(uint32_t pipe, const void *param);
KZ_API uint32_t KZ_ISP_IQ_GetRGBIRParam(uint32_t pipe, void *param);
KZ_API uint32_t KZ_ISP_IQ_SetWnrParam(uint32_t pipe, const KZ_ISP_IQ_WNR_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetWnrParam(uint32_t pipe, KZ_ISP_IQ_WNR_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetShpParam(uint32_t pipe, const KZ_ISP_IQ_SHP_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetShpParam(uint32_t pipe, KZ_ISP_IQ_SHP_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetCsetParam(uint32_t pipe, const KZ_ISP_IQ_CSET_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetCsetParam(uint32_t pipe, KZ_ISP_IQ_CSET_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetLumaNrParam(uint32_t pipe, const KZ_ISP_IQ_LUMA_NR_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetLumaNrParam(uint32_t pipe, KZ_ISP_IQ_LUMA_NR_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetYcprocParam(uint32_t pipe, const KZ_ISP_IQ_YCPROC_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetYcprocParam(uint32_t pipe, KZ_ISP_IQ_YCPROC_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetChromaNrParam(uint32_t pipe, const KZ_ISP_IQ_CHROMA_NR_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetChromaNrParam(uint32_t pipe, KZ_ISP_IQ_CHROMA_NR_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_SetYcrtParam(uint32_t pipe, const KZ_ISP_IQ_YCRT_PARAM_T *param);
KZ_API uint32_t KZ_ISP_IQ_GetYcrtParam(uint32_t pipe, KZ_ISP_IQ_YCRT_PARAM_T *param);
/* The local tone mapping's region class of each curve vertex of the last
 * frame, one byte each: `buf` must hold KZ_ISP_IQ_DEBUG_PARAM_SIZE bytes. */
#define KZ_ISP_IQ_DEBUG_PARAM_SIZE 221
KZ_API uint32_t KZ_ISP_IQ_GetDebugParam(uint32_t pipe, uint8_t *buf);

#ifdef __cplusplus
}
static_assert(sizeof(KZ_VIN_SNS_ATTR_T) == 36, "sensor attribute layout");
static_assert(sizeof(KZ_VIN_DEV_ATTR_T) == 156, "device attribute layout");
static_assert(offsetof(KZ_VIN_DEV_ATTR_T, tDevImgRgn) == 36, "device region at word 9");
static_assert(offsetof(KZ_VIN_DEV_ATTR_T, eSkipFrame) == 60, "device mode at word 15");
static_assert(sizeof(KZ_VIN_PIPE_ATTR_T) == 52, "pipe attribute layout");
static_assert(sizeof(KZ_VIN_CHN_ATTR_T) == 84, "channel attribute layout");
static_assert(sizeof(KZ_VIN_SNS_YUV_ATTR_T) == 20 && offsetof(KZ_VIN_SNS_YUV_ATTR_T, eImgFormat) == 12,
              "sensor YUV output layout");
static_assert(sizeof(KZ_ISP_3A_STAT_CFG_T) == 8, "3A statistics configuration layout");
static_assert(sizeof(KZ_SNS_OBJ_T) == KZ_SNS_OBJ_SLOTS * sizeof(void *), "sensor object slots");
static_assert(offsetof(KZ_SNS_OBJ_T, pfn_sensor_set_bus_info) == 10 * sizeof(void *), "bus slot");
static_assert(offsetof(KZ_SNS_OBJ_T, pfn_sensor_update_sns_reg) == 27 * sizeof(void *), "last slot");
static_assert(sizeof(void *) != 4 || sizeof(KZ_SNS_OBJ_T) == 112, "sensor object on the 32-bit target");
static_assert(offsetof(KZ_SNS_OBJ_T, pfn_sensor_set_param) == 15 * sizeof(void *), "first exposure slot");
static_assert(offsetof(KZ_SNS_OBJ_T, pfn_sensor_get_slow_shutter_param) == 26 * sizeof(void *), "slow-shutter slot");
static_assert(sizeof(SnsAeParam) == 320, "sensor exposure parameters");
static_assert(offsetof(SnsAeParam, nFrameRate) == 8 && offsetof(SnsAeParam, nHdrMode) == 12 &&
              offsetof(SnsAeParam, nHcgLcgMode) == 20, "sensor modes");
static_assert(offsetof(SnsAeParam, fMinAgain) == 48 && offsetof(SnsAeParam, fMaxAgain) == 64 &&
              offsetof(SnsAeParam, fMinDgain) == 80 && offsetof(SnsAeParam, fMaxDgain) == 96, "sensor gain limits");
static_assert(offsetof(SnsAeParam, nMinratio) == 112 && offsetof(SnsAeParam, nMaxratio) == 116, "sensor HDR ratios");
static_assert(offsetof(SnsAeParam, nMinIntTime) == 128 && offsetof(SnsAeParam, nMaxIntTime) == 144 &&
              offsetof(SnsAeParam, nLimitWord) == 160, "sensor time limits");
static_assert(offsetof(SnsAeParam, fAgain) == 164 && offsetof(SnsAeParam, fDgain) == 180 &&
              offsetof(SnsAeParam, nIntTime) == 212, "sensor current exposure");
static_assert(offsetof(SnsAeParam, fGainWordA) == 228 && offsetof(SnsAeParam, fGainWordB) == 244 &&
              offsetof(SnsAeParam, fLimitFloatA) == 260, "sensor passed-on words");
static_assert(offsetof(SnsAeParam, nLinePeriod) == 276 && offsetof(SnsAeParam, fFrameRate) == 292 &&
              offsetof(SnsAeParam, fLimitFloatB) == 296 && offsetof(SnsAeParam, fIntTimeOffset) == 304,
              "sensor line period, rate and offsets");
static_assert(sizeof(SnsGainRecord) == 32 && sizeof(SnsShutterRecord) == 32, "sensor gain and shutter records");
static_assert(sizeof(SnsGainTable) == 4 * sizeof(void *) && (sizeof(void *) != 4 || sizeof(SnsGainTable) == 16),
              "sensor gain tables");
static_assert(sizeof(SnsRegSyncRecord) == 848 && offsetof(SnsRegSyncRecord, tEntry) == 16, "sensor register sync record");
static_assert(sizeof(KZ_SNS_OBJ_T) == 28 * sizeof(void *) && (sizeof(void *) != 8 || sizeof(KZ_SNS_OBJ_T) == 224),
              "sensor object on the 64-bit host");
static_assert(sizeof(SnsSlowShutterParam) == 252 && offsetof(SnsSlowShutterParam, nNodeNum) == 248, "slow shutter");
static_assert(sizeof(SnsDefaultParams) == 27 * sizeof(void *) && offsetof(SnsDefaultParams, pAeParam) == 25 * sizeof(void *),
              "sensor default parameters");
static_assert(sizeof(void *) != 4 || (sizeof(SnsDefaultParams) == 108 && offsetof(SnsDefaultParams, pAeParam) == 100 &&
              offsetof(SnsDefaultParams, pAwbParam) == 104), "sensor default parameters on the 32-bit target");
#endif

#endif /* KZ_VELARN_H */
