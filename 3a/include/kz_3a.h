/*
 * libkz_3a: auto exposure, white balance and continuous focus of the camera
 * pipes (0..7).
 *
 * The AE keeps one instance per pipe. A host registers the pipe's sensor
 * object (and, with a controllable aperture, one or two lens iris tables),
 * then hands KZ_ISP_ALG_AeInit, KZ_ISP_ALG_AeRun and KZ_ISP_ALG_AeDeInit to
 * video input, whose AE module calls them on the ISP run thread.
 *
 * Locks: one mutex per pipe around each run, parameter set, parameter get
 * and status query; no other lock is taken under it, with one exception:
 * the gain-table build of an init or set takes the library-wide build mutex
 * (the build's scratch tables are shared), only inside the build.
 * Registration, the hardware-limit query, the lux-K calibration and the
 * sync-mode query take no lock and are meant for an idle pipe.
 * The AWB has its own mutex per pipe around each init, run, deinit,
 * parameter set and get and status query; the dual-camera average reads
 * pipe 0's and pipe 2's smoothed white points from copies each pipe
 * publishes after its run, without the other pipe's lock. The continuous AF
 * has a mutex per pipe around its state (parameters, motor plan, scan
 * record), taken by the parameter set and get and by the debug commands.
 *
 * Fixed point: S.10 / U.10 words are value x 1024, S.20 value x 1048576;
 * "S.10 + 1" fields hold (value x 1024) - 1.
 */
#ifndef KZ_3A_H
#define KZ_3A_H

#include <stdint.h>

#include "kz_root.h"    /* KZ_API */
#include "kz_velarn.h"  /* KZ_SNS_OBJ_T */

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the sensor and iris registration. */
#define KZ_3A_ERR_NULL_PTR   2 /* null object, or it lacks an exposure operation */
#define KZ_3A_ERR_PIPE       5 /* pipe out of range */
#define KZ_3A_ERR_REGISTER   6 /* the registration failed */
#define KZ_3A_ERR_IRIS_ALLOC 7 /* no memory for the iris table */

#define KZ_3A_PIPES 8
#define KZ_ISP_IQ_AE_PARAM_SIZE 9944

/* ---- records exchanged with the ISP's AE module -------------------- */

/* Handed to init: {-1, 0, 0, 0}; not read. */
typedef struct {
    int32_t nWord[4];
} AeAlgInitParam;

/* One statistics cell: channel sums with 2 fraction bits, pixel counts. */
typedef struct {
    uint32_t nSumR;
    uint32_t nSumB;
    uint32_t nSumGr;
    uint32_t nSumGb;
    uint16_t nCntR;
    uint16_t nCntB;
    uint16_t nCntGr;
    uint16_t nCntGb;
} AeGridCell;

/* One frame's grid; cell index = row x column count + column. The AE
 * reads up to 4096 cells from nCell on (past the block's 3,072 into the
 * next one). */
typedef struct {
    uint8_t nReserved0;
    uint8_t nRows;               /* 0 counts as 1 */
    uint8_t nCols;               /* 0 counts as 1 */
    uint8_t nReserved1;
    uint16_t nOffsetH;
    uint16_t nOffsetV;
    uint16_t nWidth;
    uint16_t nHeight;
    uint8_t nReserved2[4];
    AeGridCell tCell[3072];
} AeGridBlock;

typedef struct {
    uint32_t nCnt[4];            /* the AE uses nCnt[2] */
} AeHistBin;

typedef struct {
    AeHistBin tRaw[256];
    uint8_t nPassThrough[256];
    AeHistBin tStretched[256];
    uint16_t nHistBinNum;
    uint16_t nReserved0;
    AeHistBin tClipped[256];
    uint32_t nReserved1;
} AeHistBlock;

/* The frame's AE statistics (345,208 bytes), read in place. */
typedef struct {
    uint32_t nSeqNum;
    uint32_t nReserved0;
    uint32_t nHeader[2];
    uint32_t nSkipNum;           /* the AE runs on frames whose number is a multiple of skip + 1 */
    AeGridBlock tGrid[4];        /* long frame first */
    uint32_t nReserved1;
    AeHistBlock tHist[4];
} AeAlgInput;

/* What init and every run write (30 words; U.10 gains). */
typedef struct {
    uint32_t nIntTime[4];        /* microseconds, with the frame's offset */
    uint32_t nAgain[4];          /* register gain x HCG factor */
    uint32_t nDgain[4];
    uint32_t nIspGain;
    uint32_t nTotalGain[4];
    uint32_t nHcgLcgMode;        /* 0 HCG, 1 LCG, 2 no dual conversion gain */
    uint32_t nHcgRatio;
    uint32_t nHdrRatio[3];       /* long/short, short/very short, 1.0 */
    uint32_t nLux;
    uint32_t nLuma;
    uint32_t nReserved[6];
} AeAlgResult;

/* ---- the AE parameter record ("IQ_AE", 9,944 bytes) ---------------- */

typedef struct {
    uint32_t intTime;            /* microseconds */
    int32_t gain;                /* S.10 */
    uint8_t incrementPriority;   /* 0 shutter first, 1 gain first */
    uint8_t nPad[3];
} IqAeRouteNode;

typedef struct {
    char name[32];               /* zero-terminated */
    uint8_t nodeNum;             /* at most 16 */
    uint8_t nPad[3];
    IqAeRouteNode node[16];
} IqAeRouteTable;

typedef struct {
    int32_t nodeNum;             /* at most 16 */
    int32_t lumaDiff[16];        /* S.10 */
    int32_t kp[16];              /* S.10 */
    int32_t kd[16];              /* S.10 */
    uint32_t skip[16];
} IqAeSpeedTable;

/* Fields marked "get" are written by KZ_ISP_IQ_GetAeParam and ignored by
 * the set; "manual" fields are applied by the set only when nEnable is 0. */
typedef struct {
    uint8_t nEnable;             /* 0x0000 1 automatic exposure, 0 manual */
    uint8_t nPad0[3];
    int32_t ispGain;             /* 0x0004 S.10 manual / get */
    int32_t again;               /* 0x0008 S.10 manual / get */
    int32_t dgain;               /* 0x000c S.10 manual / get */
    uint32_t snsTotalGain;       /* 0x0010 U.10 get */
    uint8_t hcgLcg;              /* 0x0014 manual / get */
    uint8_t nPad1[3];
    uint32_t shutter;            /* 0x0018 manual / get, microseconds */
    int32_t irisDuty;            /* 0x001c S.10 percent */
    uint32_t hdrRealRatioLtoS;   /* 0x0020 U.10 get */
    uint32_t hdrRealRatioStoVS;  /* 0x0024 U.10 get */
    uint32_t targetLuma;         /* 0x0028 U.10 get */
    uint8_t nReserved0[24];      /* 0x002c */
    uint32_t curHdrRatio;        /* 0x0044 U.10 get */
    uint32_t hdrHwMaxShutter;    /* 0x0048 get */
    uint32_t algoMaxShutter;     /* 0x004c get */
    int32_t setpoint;            /* 0x0050 S.10 */
    int32_t tolerance;           /* 0x0054 percent S.20 */
    int32_t hcgOnGain;           /* 0x0058 S.10 + 1 */
    int32_t hcgOffGain;          /* 0x005c S.10 + 1 */
    int32_t hcgRatio;            /* 0x0060 S.10 */
    int32_t hcgSplitRatio;       /* 0x0064 S.10 */
    uint32_t luxK;               /* 0x0068 */
    int32_t maxIspGain;          /* 0x006c S.10 */
    int32_t minIspGain;          /* 0x0070 S.10 */
    int32_t maxDgain;            /* 0x0074 S.10 + 1 */
    int32_t minDgain;            /* 0x0078 S.10 + 1 */
    int32_t maxAgain;            /* 0x007c S.10 + 1 */
    int32_t minAgain;            /* 0x0080 S.10 + 1 */
    int32_t maxTotalGain;        /* 0x0084 S.10 */
    int32_t minTotalGain;        /* 0x0088 S.10 */
    uint32_t maxShutter;         /* 0x008c */
    uint32_t minShutter;         /* 0x0090 */
    uint8_t gridWeightMode;      /* 0x0094 0 flat, 1 table, 2 window */
    uint8_t nPad2[3];
    int32_t roiX;                /* 0x0098 S.10 fractions of the grid */
    int32_t roiY;
    int32_t roiWidth;
    int32_t roiHeight;
    int32_t roiWeight;
    int32_t backgroundWeight;
    uint8_t gridRows;            /* 0x00b0 at most 48 */
    uint8_t gridCols;            /* 0x00b1 at most 64 */
    uint16_t gridWeights[48][64]; /* 0x00b2 U.10 */
    uint8_t nPad3[2];
    uint8_t antiFlickerEnable;   /* 0x18b4 */
    uint8_t flickerFreq;         /* 0x18b5 0 50 Hz, 1 60 Hz */
    uint8_t nPad4[2];
    uint32_t flickerTolerance;   /* 0x18b8 microseconds */
    uint8_t minShutterFree;      /* 0x18bc */
    uint8_t maxShutterFree;      /* 0x18bd */
    uint8_t nPad5[2];
    uint32_t setpointMode;       /* 0x18c0 0 fixed, 1 by total gain, 2 by lux */
    uint32_t strategy;           /* 0x18c4 KZAE_STRATEGY_* */
    uint8_t tableNum;            /* 0x18c8 at most 8 */
    uint8_t usedTableId;         /* 0x18c9 */
    uint8_t nPad6[2];
    IqAeRouteTable routeTable[8]; /* 0x18cc */
    uint8_t setpointCurveNum;    /* 0x1fec at most 10 */
    uint8_t nPad7[3];
    int32_t refVal[10];          /* 0x1ff0 S.10 */
    int32_t setpointVal[10];     /* 0x2018 S.10 */
    uint8_t hdrDynamicRatioEnable; /* 0x2040 */
    uint8_t nPad8[3];
    int32_t MinRatio;            /* 0x2044 S.10 */
    int32_t MaxRatio;            /* 0x2048 S.10 */
    uint32_t histCumThreshold;   /* 0x204c parts per ten thousand */
    int32_t targetBin;           /* 0x2050 S.10 */
    int32_t ratioTolerance;      /* 0x2054 percent S.20 */
    uint8_t ratioConvergeFrames; /* 0x2058 */
    uint8_t nPad9[3];
    int32_t ratioSmooth;         /* 0x205c S.10 */
    int32_t hdrRatio;            /* 0x2060 S.10 */
    uint32_t syncType;           /* 0x2064 0 independent, 1 and 2 pipe 0 master / pipe 2 slave */
    int32_t slaveExpRatio;       /* 0x2068 S.20 */
    uint8_t snsDelayFrame;       /* 0x206c 0 to 4 */
    uint8_t slowShutterEnable;   /* 0x206d */
    uint8_t slowShutterExitFrames; /* 0x206e */
    uint8_t nPad10;
    uint32_t irisType;           /* 0x2070 0 fixed aperture, 1 DC iris */
    int32_t bkp;                 /* 0x2074 S.20 */
    int32_t skp;                 /* S.20 */
    int32_t irisBrightThr;       /* S.10 */
    int32_t irisDarkThr;         /* S.10 */
    int32_t irisSpeedThr;        /* S.10 */
    int32_t irisKd;              /* S.20 */
    int32_t irisMinDuty;         /* S.10 */
    int32_t irisMaxDuty;         /* S.10 */
    int32_t irisOpenDuty;        /* S.10 */
    int32_t irisStableLumaRatio; /* S.20 */
    uint32_t irisStableFrames;   /* 0x209c */
    uint8_t lumaWeightEnable;    /* 0x20a0 */
    uint8_t nPad11[3];
    int32_t lumaWeightNum;       /* 0x20a4 1 to 64 while enabled */
    int32_t lumaWeightX[64];     /* 0x20a8 S.10 */
    int32_t lumaWeightY[64];     /* 0x21a8 S.10 */
    int32_t fastBrightThr;       /* 0x22a8 S.10 */
    int32_t fastDarkThr;
    int32_t slowBrightThr;
    int32_t slowDarkThr;
    int32_t slowEnterFrames;     /* 0x22b8 */
    int32_t convergeEnterFrames; /* 0x22bc */
    IqAeSpeedTable fastBrightSpeed; /* 0x22c0 */
    IqAeSpeedTable fastDarkSpeed;
    IqAeSpeedTable slowBrightSpeed;
    IqAeSpeedTable slowDarkSpeed;
    int32_t logLevel;            /* 0x26d0 */
    int32_t logTarget;           /* 0x26d4 1 standard error, 2 system log */
} IqAeParam;

/* The name the hosts use. */
typedef IqAeParam KZ_ISP_IQ_AE_PARAM_T;

#define KZAE_STRATEGY_SHUTTER_PRIOR 0
#define KZAE_STRATEGY_GAIN_PRIOR    1
#define KZAE_AEROUTE                2

#pragma pack(push, 4)
/* KZ_ISP_IQ_GetAeStatus (U.10 values). */
typedef struct {
    uint32_t meanLuma;
    uint32_t weightedMeanLuma;
    uint32_t lux;
    uint32_t nReserved0;
    uint64_t totalEV;
    uint32_t frameRate;
    uint32_t nReserved1;
    uint32_t ispGain;
    uint32_t again;
    uint32_t dgain;
    uint32_t snsTotalGain;
    uint8_t hcgLcg;
    uint8_t nPad0[3];
    uint32_t shutter;            /* microseconds */
    uint32_t irisDuty;
    uint32_t hdrRealRatioLtoS;
    uint32_t hdrRealRatioStoVS;
    uint32_t targetLuma;
    uint32_t nReserved2[7];
    uint32_t hdrHwMaxShutter;
    uint32_t algoMaxShutter;
} IqAeStatus;

/* One frame's limits in KZ_ISP_IQ_GetAeHwLimit. */
typedef struct {
    uint32_t maxAgain;
    uint32_t minAgain;
    uint32_t gainWordA;
    uint32_t maxDgain;
    uint32_t minDgain;
    uint32_t gainWordB;
} IqAeHwGains;

typedef struct {
    uint32_t maxShutter;
    uint32_t minShutter;
    uint32_t linePeriod;
} IqAeHwTimes;

/* KZ_ISP_IQ_GetAeHwLimit: the sensor's limits as init captured them. */
typedef struct {
    uint8_t limitWord;
    uint8_t dcgSupport;
    uint8_t nPad0[2];
    uint32_t limitFloatB;
    uint64_t minEV;
    uint64_t maxEV;
    uint32_t minTotalGain;
    uint32_t maxTotalGain;
    uint32_t minRatio;
    uint32_t maxRatio;
    uint32_t minSensorGain;
    uint32_t maxSensorGain;
    uint32_t maxIspGain;
    uint32_t minIspGain;
    uint32_t limitFloatA;
    IqAeHwTimes longTimes;
    IqAeHwGains longGains;
    IqAeHwTimes slowShutter;     /* longest slow time, long minimum, long line period */
    IqAeHwGains shortGains;
    IqAeHwTimes shortTimes;
    IqAeHwGains veryShortGains;
    IqAeHwTimes veryShortTimes;
} IqAeHwLimit;
#pragma pack(pop)

/* Ten calibration samples for KZ_ISP_IQ_CalibrateAeLuxK. */
typedef struct {
    uint64_t ev[10];             /* U.10 */
    int32_t lux[10];             /* S.10 */
    int32_t luma[10];            /* S.10 */
} IqAeLuxKCalib;

/* The lens iris driver's table (12 slots, each 0 on success). */
typedef struct {
    int32_t (*iris_init)(uint8_t pipe);
    int32_t (*iris_set_param)(uint8_t pipe, void *record);
    int32_t (*iris_get_param)(uint8_t pipe, void *record);
    int32_t (*dciris_set_param)(uint8_t pipe, void *record);
    int32_t (*dciris_get_param)(uint8_t pipe, void *record);
    int32_t (*piris_set_aperture_pos)(uint8_t pipe, int32_t position);
    int32_t (*piris_get_aperture_pos)(uint8_t pipe, int32_t *position);
    int32_t (*piris_set_param)(uint8_t pipe, void *record);
    int32_t (*piris_get_param)(uint8_t pipe, void *record);
    int32_t (*iris_exit)(uint8_t pipe);
    int32_t (*dciris_set_duty)(uint8_t pipe, float duty);
    int32_t (*dciris_get_duty)(uint8_t pipe, float *duty);
} LensIrisObj;

/* ---- records exchanged with the ISP's AWB module -------------------- */

#define KZ_ISP_IQ_AWB_PARAM_SIZE 59248
#define KZ_AWB_MAX_BLOCKS 4096      /* rows x columns beyond it fail the run */

/* One statistics cell: channel sums with 6 fraction bits (black level
 * subtracted, ISP gain applied) and pixel counts, R, B, first green, second
 * green; the rest is the engine's and not read. */
typedef struct {
    uint32_t nSumR;
    uint32_t nSumB;
    uint32_t nSumGr;
    uint32_t nSumGb;
    uint16_t nCntR;
    uint16_t nCntB;
    uint16_t nCntGr;
    uint16_t nCntGb;
    uint8_t nPassThrough[24];
} AwbGridCell;

/* One frame's grid; cell index = row x column count + column. The run reads
 * up to 4096 cells from tCell on (past the block's 3,888 into the next). */
typedef struct {
    uint8_t nReserved0;
    uint8_t nRows;               /* at most 54 from the module */
    uint8_t nCols;               /* at most 72 from the module */
    uint8_t nReserved1;
    uint16_t nOffsetH;
    uint16_t nOffsetV;
    uint16_t nWidth;
    uint16_t nHeight;
    AwbGridCell tCell[3888];
} AwbGridBlock;

/* The AWB module's input (746,576 bytes), read in place: two AE result
 * words, then the frame's AWB statistics. */
typedef struct {
    uint32_t nLux;               /* U.10 */
    uint32_t nLuma;              /* not read */
    uint32_t nSeqNum;
    uint32_t nReserved0;
    uint32_t nHeader[2];
    uint32_t nSkipNum;           /* runs on frames whose number is a multiple of skip + 1 */
    AwbGridBlock tGrid[4];       /* long frame first; only tGrid[0] is read */
    uint32_t nReserved1;
} AwbAlgInput;

/* What a run writes: gains with 8 fraction bits, greens first. */
typedef struct {
    uint32_t nGrGain;
    uint32_t nGbGain;
    uint32_t nRGain;
    uint32_t nBGain;
    uint32_t nColorTemp;         /* kelvin */
    uint32_t nSatDiscount;       /* percent */
} AwbAlgResult;

/* ---- the AWB parameter record ("IQ_AWB", 59,248 bytes) -------------- */

/* Forms: U.10 / U.20 unsigned value x 1024 / x 1048576, S.10 / S.20 signed,
 * K kelvin. Points are (rg, bg) pairs. */
typedef struct {
    char name[32];               /* zero-terminated */
    uint32_t cct;                /* K */
    uint32_t radius;             /* U.20 */
    uint32_t rg;                 /* U.20 */
    uint32_t bg;                 /* U.20 */
} IqAwbIlluminant;

typedef struct {
    uint32_t rgMin, rgMax, bgMin, bgMax; /* U.20 bounding box */
    int32_t vertexNum;           /* at most 64 */
    uint32_t vertex[64][2];      /* U.20 */
} IqAwbPolygon;

typedef struct {
    uint8_t en;
    uint8_t nPad[3];
    uint32_t minCctTh;           /* K, the zone is [min, max) */
    uint32_t maxCctTh;           /* K */
    uint32_t Dom2AllTh;          /* U.10 */
    uint32_t Dom2MinorTh;        /* U.10 */
    uint32_t minWt;              /* U.10 */
    uint32_t Smooth;             /* U.10 */
} IqAwbDomZone;

typedef struct {
    uint8_t enable;              /* 0x0000 1 automatic, 0 manual gains */
    uint8_t nPad0[3];
    uint32_t manualGain[4];      /* 0x0004 U.10 R, first green, second green, B */
    uint32_t circleRg;           /* 0x0014 U.20 */
    uint32_t circleBg;           /* 0x0018 U.20 */
    uint32_t circleRadius;       /* 0x001c U.20 */
    uint32_t lowCut;             /* 0x0020 */
    uint32_t highCut;            /* 0x0024 */
    uint32_t maxCCT;             /* 0x0028 K */
    uint32_t minCCT;             /* 0x002c K */
    uint32_t sampleNum;          /* 0x0030 */
    uint32_t sliceNum;           /* 0x0034 2 to 512 */
    uint32_t borderNum;          /* 0x0038 */
    uint32_t sliceCct[512];      /* 0x003c K, increasing */
    int32_t chordK;              /* 0x083c S.10 */
    int32_t chordB;              /* 0x0840 S.10 */
    uint32_t chordPoint[512][2]; /* 0x0844 U.20 */
    uint32_t arcPoint[512][2];   /* 0x1844 U.20, on the locus */
    int32_t radiusLine[512][2];  /* 0x2844 S.10 (k, b) */
    uint32_t border1[512][2];    /* 0x3844 U.20 */
    uint32_t border2[512][2];    /* 0x4844 */
    uint32_t border3[512][2];    /* 0x5844 */
    uint32_t border4[512][2];    /* 0x6844 */
    uint32_t calibNum;           /* 0x7844 3 to 16 */
    IqAwbIlluminant calib[16];   /* 0x7848 */
    uint32_t calibExtNum;        /* 0x7b48 at most 16 */
    IqAwbIlluminant calibExt[32]; /* 0x7b4c */
    uint32_t polyNum;            /* 0x814c at most 32 */
    IqAwbPolygon poly[32];       /* 0x8150 exclusion polygons */
    uint8_t nReserved0[8];       /* 0xc3d0 */
    uint32_t smoothAlpha;        /* 0xc3d8 U.20 */
    uint32_t rgTolerance;        /* 0xc3dc U.20 */
    uint32_t bgTolerance;        /* 0xc3e0 U.20 */
    uint32_t luxBase;            /* 0xc3e4 U.10 */
    uint32_t luxTrans[7][2];     /* 0xc3e8 U.10 (start, end) between types j and j + 1 */
    uint32_t CctMinInner;        /* 0xc420 K */
    uint32_t CctMaxInner;
    uint32_t CctMinOuter;
    uint32_t CctMaxOuter;
    uint32_t HtoA;
    uint32_t AtoF;
    uint32_t FtoD5;
    uint32_t D5toD6;
    uint32_t D6toS;              /* 0xc440 */
    uint8_t roiSwitch;           /* 0xc444 */
    uint8_t roiRows;             /* 0xc445 at most 27 */
    uint8_t roiCols;             /* 0xc446 at most 36 */
    uint8_t nPad1;
    uint16_t roiWeight[27][36];  /* 0xc448 U.10 */
    int32_t PlkLxWt[24][8];      /* 0xcbe0 zone x lux type */
    int32_t extLxWt[32][8];      /* 0xcee0 extra illuminant x lux type */
    uint8_t agzLumaWeightNum;    /* 0xd2e0 1 to 32 */
    uint8_t nPad2[3];
    uint32_t splitLuma[32];      /* 0xd2e4 U.10, increasing */
    uint32_t lumaWeight[8][32];  /* 0xd364 U.10 */
    uint8_t mixLightEn;          /* 0xd764 */
    uint8_t nPad3[3];
    int32_t Proba_0_CctStd[8];   /* 0xd768 */
    int32_t Proba_100_CctStd[8]; /* 0xd788 */
    int32_t Proba_100_SatDiscnt[8]; /* 0xd7a8 percent */
    uint32_t mixWeightNum;       /* 0xd7c8 at most 32 */
    uint32_t mixCct[32];         /* 0xd7cc K, increasing */
    uint32_t mixWeight[8][32];   /* 0xd84c U.10 */
    IqAwbDomZone dom[4];         /* 0xdc4c */
    uint32_t agzMinAvgBlkWt;     /* 0xdcbc */
    uint8_t PlkLocusProjEn;      /* 0xdcc0 */
    uint8_t nPad4[3];
    uint32_t PlkLocusNotProjLx;  /* 0xdcc4 U.10 */
    uint32_t agzPlkLocusFullProjLx; /* 0xdcc8 U.10 */
    int32_t spatialNum;          /* 0xdccc at most 32 */
    uint32_t startLux[32];       /* 0xdcd0 U.10 */
    uint32_t endLux[32];         /* 0xdd50 U.10 */
    uint32_t spatialRg[32];      /* 0xddd0 U.20 */
    uint32_t spatialBg[32];      /* 0xde50 U.20 */
    int32_t fusAgzConfid_0_AvgBlkWt;   /* 0xded0 */
    int32_t fusAgzConfid_100_AvgBlkWt; /* 0xded4 */
    uint32_t fusSpatConfid_0_Lx;       /* 0xded8 U.10 */
    uint32_t fusSpatConfid_100_Lx;     /* 0xdedc U.10 */
    uint32_t fusWeightAgz;       /* 0xdee0 U.10 */
    uint32_t fusWeightSpat;      /* 0xdee4 U.10 */
    int32_t prefNum;             /* 0xdee8 at most 32 */
    uint32_t prefSrcCct[32];     /* 0xdeec K, increasing */
    uint32_t prefTgtCct[8][32];  /* 0xdf6c K */
    int32_t prefGreenShift[8][32]; /* 0xe36c S.20 */
    uint32_t dualCamMode;        /* 0xe76c 1: pipes 0 and 2 share one white point */
} IqAwbParam;

typedef IqAwbParam KZ_ISP_IQ_AWB_PARAM_T;

/* KZ_ISP_IQ_GetAwbStatus (8,497 words; U.10 / U.20 values as absolute values). */
typedef struct {
    uint32_t gain[4];            /* 0 U.10 R, first green, second green, B */
    uint32_t rows, cols;         /* 4 */
    uint32_t block[4096][2];     /* 6 U.20 rg, bg of the first rows x columns blocks */
    uint32_t cct;                /* 8198 K */
    uint32_t lux;                /* U.10 */
    uint32_t luxType;
    uint32_t cctStd;
    uint32_t mixProba;
    uint32_t satDiscount;        /* 8203 */
    uint32_t plkCnt[24], extCnt[16];           /* 8204 */
    uint32_t plkLxWt[24], extLxWt[16];         /* 8244 */
    uint32_t plkZoneWtSum[24], extZoneWtSum[16];   /* 8284 */
    uint32_t plkFinalWtSum[24], extFinalWtSum[16]; /* 8324 */
    uint32_t plkLumaSum[24], extLumaSum[16];   /* 8364 */
    uint32_t avgBlkWt;           /* 8404 */
    uint32_t agzConfid, spatConfid;            /* U.10 */
    uint32_t agzShare, spatShare;              /* U.10 */
    uint32_t agzRg, agzBg;       /* 8409 U.20 */
    uint32_t spatRg, spatBg;
    uint32_t fusRg, fusBg;
    uint32_t domCnt[4];          /* 8415 */
    uint32_t domMinorRatio[4];   /* U.10 */
    uint32_t domAllRatio[4];     /* U.10 */
    uint32_t domFlag[4];
    uint32_t lumaWt[33];         /* 8431 U.10 per bin, 0 after the last */
    uint32_t lumaCnt[33];        /* 8464 per bin, then the over-exposure count */
} IqAwbStatus;

/* ---- continuous AF -------------------------------------------------- */

/* KZ_ISP_IQ_SetCafParam / GetCafParam (15 words). */
typedef struct {
    int32_t startPos;            /* the focus moves there on a set */
    int32_t windowStep;          /* at most 50 */
    int32_t coarseStep;          /* at most 60 */
    uint32_t speedClass;         /* stored as 8, 16 or 32 */
    uint32_t fvWeight[11];       /* U.10, kept and returned */
} IqCafParam;

/* The lens driver's focus and zoom table (15 slots, each taking the pipe
 * first); a registration adds the filled slots to the pipe's table. */
typedef struct {
    int32_t (*focus_init)(uint32_t pipe, int32_t a, int32_t b);
    int32_t (*focus_rstb_status)(uint32_t pipe, int32_t a);
    int32_t (*focus_get_status)(uint32_t pipe);
    int32_t (*focus_to_dest_pos)(uint32_t pipe, int32_t position, int32_t b);
    int32_t (*focus_to_dest_pos_direction)(uint32_t pipe, int32_t steps, int32_t direction);
    int32_t (*focus_exit)(uint32_t pipe, int32_t a);
    int32_t (*zoom_init)(uint32_t pipe, int32_t a, int32_t b);
    int32_t (*zoom_rstb_status)(uint32_t pipe, int32_t a);
    int32_t (*zoom1_get_status)(uint32_t pipe);
    int32_t (*zoom2_get_status)(uint32_t pipe);
    int32_t (*zoom1_to_dest_pos)(uint32_t pipe, int32_t position, int32_t b);
    int32_t (*zoom2_to_dest_pos)(uint32_t pipe, int32_t position, int32_t b);
    int32_t (*zoom1_to_dest_pos_direction)(uint32_t pipe, int32_t steps, int32_t direction);
    int32_t (*zoom2_to_dest_pos_direction)(uint32_t pipe, int32_t steps, int32_t direction);
    int32_t (*zoom_exit)(uint32_t pipe);
} LensAfObj;

/* ---- entry points ---------------------------------------------------- */

/* Loads the IQ_AE and IQ_AWB records of an IQ bin file: 0, or -1 for a null
 * name, a pipe out of range or a file that does not load. */
KZ_API int32_t KZ_ISP_3A_LoadBinParams(uint32_t pipe, const char *path);

/* Sensor and iris registration: 0, KZ_3A_ERR_PIPE, KZ_3A_ERR_NULL_PTR
 * (a null object or a missing again, dgain, shutter, gain-table or
 * get-param slot), KZ_3A_ERR_REGISTER, KZ_3A_ERR_IRIS_ALLOC. A second
 * iris table adds its non-null slots to the first. */
KZ_API int32_t KZ_ISP_ALG_AeRegisterSensor(uint32_t pipe, const KZ_SNS_OBJ_T *obj);
KZ_API int32_t KZ_ISP_ALG_AeUnRegisterSensor(uint32_t pipe);
KZ_API int32_t KZ_ISP_ALG_AeRegisterLensIris(uint32_t pipe, const LensIrisObj *iris);
KZ_API int32_t KZ_ISP_ALG_AeUnRegisterLensIris(uint32_t pipe);

/* The algorithm entries put into KZ_ISP_ALG_LIB_FUNCS_T records: initParam
 * is an AeAlgInitParam, input an AeAlgInput, result an AeAlgResult. Init and
 * run give 0 or -1; deinit of a pipe that is not initialised gives 0. */
KZ_API int32_t KZ_ISP_ALG_AeInit(uint32_t pipe, void *initParam, void *result);
KZ_API int32_t KZ_ISP_ALG_AeRun(uint32_t pipe, void *input, void *result);
KZ_API int32_t KZ_ISP_ALG_AeDeInit(uint32_t pipe);
/* AWB: input an AwbAlgInput, result an AwbAlgResult (init reads neither).
 * Init gives -1 for a pipe above 7 or a default IQ_AWB record that is
 * missing or holds counts beyond its tables (an initialised pipe's tables
 * are freed first); run gives -1 for a pipe that is not initialised, a null
 * record or a grid of more than 4096 blocks; deinit of a pipe that is not
 * initialised gives 0 and changes nothing. */
KZ_API int32_t KZ_ISP_ALG_AwbInit(uint32_t pipe, void *initParam, void *result);
KZ_API int32_t KZ_ISP_ALG_AwbRun(uint32_t pipe, void *input, void *result);
KZ_API int32_t KZ_ISP_ALG_AwbDeInit(uint32_t pipe);

/* 0, or -1 for a null record, a pipe whose AE is not initialised, a record
 * with a count beyond its table (the set then changes nothing) or a failed
 * sensor read. */
KZ_API int32_t KZ_ISP_IQ_GetAeParam(uint32_t pipe, KZ_ISP_IQ_AE_PARAM_T *param);
KZ_API int32_t KZ_ISP_IQ_SetAeParam(uint32_t pipe, const KZ_ISP_IQ_AE_PARAM_T *param);
KZ_API int32_t KZ_ISP_IQ_GetAeStatus(uint32_t pipe, IqAeStatus *status);
/* 0, or -1 for a null record or a pipe above 7. */
KZ_API int32_t KZ_ISP_IQ_GetAeHwLimit(uint32_t pipe, IqAeHwLimit *limit);
/* Least squares luxK from the samples (those with EV 0 skipped): 0, or -1
 * for a null record, a pipe above 7 or samples without a usable luma. */
KZ_API int32_t KZ_ISP_IQ_CalibrateAeLuxK(uint32_t pipe, const IqAeLuxKCalib *calib);
/* The pipe's luxK; 0 for a pipe above 7. */
KZ_API uint32_t KZ_ISP_IQ_GetAeLuxK(uint32_t pipe);
/* The pipe's syncType, or -1 when the pipe is out of range or not initialised. */
KZ_API int32_t kz_isp_alg_ae_get_sync_mode(uint32_t pipe);

/* 0, or -1 for a pipe above 7 or not initialised or a null record. A set
 * also refuses (changing nothing) a record with a count beyond its table or
 * beyond what init allocated, a negative count, no luma bin or mixed light
 * without a CCT point. A get returns the last run's output gains as the
 * manual gains. */
KZ_API int32_t KZ_ISP_IQ_SetAwbParam(uint32_t pipe, const KZ_ISP_IQ_AWB_PARAM_T *param);
KZ_API int32_t KZ_ISP_IQ_GetAwbParam(uint32_t pipe, KZ_ISP_IQ_AWB_PARAM_T *param);
KZ_API int32_t KZ_ISP_IQ_GetAwbStatus(uint32_t pipe, IqAwbStatus *status);

/* Continuous AF. Init and deinit give 0, or -1 for a pipe above 7 (or a
 * failed first search window); the per-frame run does nothing. One reader
 * thread serves the process's debug channel "/cam_config/afDebug" (0600):
 * the first init starts it, the last deinit stops and joins it and removes
 * the pipe. An init of an initialised pipe and a deinit of one that is not
 * initialised leave the count of pipes alone. */
KZ_API int32_t KZ_ISP_ALG_CAfInit(uint32_t pipe);
KZ_API int32_t KZ_ISP_ALG_CAfRun(uint32_t pipe);
KZ_API int32_t KZ_ISP_ALG_CAfDeInit(uint32_t pipe);
/* 0, 5 for a pipe above 7, 8 for a null table (or no memory / no table). */
KZ_API int32_t KZ_ISP_ALG_CAfRegisterLensAf(uint32_t pipe, const LensAfObj *lens);
KZ_API int32_t KZ_ISP_ALG_CAfUnRegisterLensAf(uint32_t pipe);
/* 0, or -1 for a null record or a pipe above 7 or not initialised. */
KZ_API int32_t KZ_ISP_IQ_SetCafParam(uint32_t pipe, const IqCafParam *param);
KZ_API int32_t KZ_ISP_IQ_GetCafParam(uint32_t pipe, IqCafParam *param);

#ifdef __cplusplus
}
#include <stddef.h>
static_assert(sizeof(AeAlgInitParam) == 16, "AE init record");
static_assert(sizeof(AeGridCell) == 24 && sizeof(AeGridBlock) == 73744 && sizeof(AeHistBlock) == 12552,
              "AE grid and histogram blocks");
static_assert(sizeof(AeAlgInput) == 345208, "AE statistics");
static_assert(offsetof(AeAlgInput, nSeqNum) == 0 && offsetof(AeAlgInput, nSkipNum) == 16, "AE frame words");
static_assert(offsetof(AeAlgInput, tGrid[0].nRows) == 21 && offsetof(AeAlgInput, tGrid[0].nCols) == 22 &&
              offsetof(AeAlgInput, tGrid[0].tCell) == 36, "AE long grid");
static_assert(offsetof(AeAlgInput, tGrid[1].nRows) == 73765 && offsetof(AeAlgInput, tGrid[1].nCols) == 73766 &&
              offsetof(AeAlgInput, tGrid[1].tCell) == 73780, "AE short grid");
static_assert(offsetof(AeAlgInput, tHist[0]) == 295000 && offsetof(AeAlgInput, tHist[1]) == 307552, "AE histograms");
static_assert(sizeof(AeAlgResult) == 120 && offsetof(AeAlgResult, nIspGain) == 12 * 4 &&
              offsetof(AeAlgResult, nHcgLcgMode) == 17 * 4 && offsetof(AeAlgResult, nLux) == 22 * 4 &&
              offsetof(AeAlgResult, nLuma) == 23 * 4, "AE result words");
static_assert(sizeof(IqAeRouteTable) == 228 && sizeof(IqAeSpeedTable) == 260, "IQ_AE tables");
static_assert(sizeof(IqAeParam) == KZ_ISP_IQ_AE_PARAM_SIZE, "IQ_AE record");
static_assert(offsetof(IqAeParam, ispGain) == 0x4 && offsetof(IqAeParam, hcgLcg) == 0x14 &&
              offsetof(IqAeParam, shutter) == 0x18 && offsetof(IqAeParam, targetLuma) == 0x28 &&
              offsetof(IqAeParam, curHdrRatio) == 0x44 && offsetof(IqAeParam, algoMaxShutter) == 0x4c,
              "IQ_AE live fields");
static_assert(offsetof(IqAeParam, setpoint) == 0x50 && offsetof(IqAeParam, tolerance) == 0x54 &&
              offsetof(IqAeParam, hcgOnGain) == 0x58 && offsetof(IqAeParam, hcgSplitRatio) == 0x64 &&
              offsetof(IqAeParam, luxK) == 0x68 && offsetof(IqAeParam, maxIspGain) == 0x6c &&
              offsetof(IqAeParam, minAgain) == 0x80 && offsetof(IqAeParam, minTotalGain) == 0x88 &&
              offsetof(IqAeParam, maxShutter) == 0x8c && offsetof(IqAeParam, minShutter) == 0x90,
              "IQ_AE limits");
static_assert(offsetof(IqAeParam, gridWeightMode) == 0x94 && offsetof(IqAeParam, roiX) == 0x98 &&
              offsetof(IqAeParam, backgroundWeight) == 0xac && offsetof(IqAeParam, gridRows) == 0xb0 &&
              offsetof(IqAeParam, gridCols) == 0xb1 && offsetof(IqAeParam, gridWeights) == 0xb2,
              "IQ_AE grid weights");
static_assert(offsetof(IqAeParam, antiFlickerEnable) == 0x18b4 && offsetof(IqAeParam, flickerFreq) == 0x18b5 &&
              offsetof(IqAeParam, flickerTolerance) == 0x18b8 && offsetof(IqAeParam, minShutterFree) == 0x18bc &&
              offsetof(IqAeParam, maxShutterFree) == 0x18bd && offsetof(IqAeParam, setpointMode) == 0x18c0 &&
              offsetof(IqAeParam, strategy) == 0x18c4 && offsetof(IqAeParam, tableNum) == 0x18c8 &&
              offsetof(IqAeParam, usedTableId) == 0x18c9 && offsetof(IqAeParam, routeTable) == 0x18cc,
              "IQ_AE flicker and route");
static_assert(offsetof(IqAeParam, setpointCurveNum) == 0x1fec && offsetof(IqAeParam, refVal) == 0x1ff0 &&
              offsetof(IqAeParam, setpointVal) == 0x2018 && offsetof(IqAeParam, hdrDynamicRatioEnable) == 0x2040 &&
              offsetof(IqAeParam, MinRatio) == 0x2044 && offsetof(IqAeParam, MaxRatio) == 0x2048 &&
              offsetof(IqAeParam, histCumThreshold) == 0x204c && offsetof(IqAeParam, targetBin) == 0x2050 &&
              offsetof(IqAeParam, ratioTolerance) == 0x2054 && offsetof(IqAeParam, ratioConvergeFrames) == 0x2058 &&
              offsetof(IqAeParam, ratioSmooth) == 0x205c && offsetof(IqAeParam, hdrRatio) == 0x2060,
              "IQ_AE curve and HDR");
static_assert(offsetof(IqAeParam, syncType) == 0x2064 && offsetof(IqAeParam, slaveExpRatio) == 0x2068 &&
              offsetof(IqAeParam, snsDelayFrame) == 0x206c && offsetof(IqAeParam, slowShutterEnable) == 0x206d &&
              offsetof(IqAeParam, slowShutterExitFrames) == 0x206e && offsetof(IqAeParam, irisType) == 0x2070 &&
              offsetof(IqAeParam, bkp) == 0x2074 && offsetof(IqAeParam, irisKd) == 0x2088 &&
              offsetof(IqAeParam, irisOpenDuty) == 0x2094 && offsetof(IqAeParam, irisStableFrames) == 0x209c,
              "IQ_AE sync, delay and iris");
static_assert(offsetof(IqAeParam, lumaWeightEnable) == 0x20a0 && offsetof(IqAeParam, lumaWeightNum) == 0x20a4 &&
              offsetof(IqAeParam, lumaWeightX) == 0x20a8 && offsetof(IqAeParam, lumaWeightY) == 0x21a8 &&
              offsetof(IqAeParam, fastBrightThr) == 0x22a8 && offsetof(IqAeParam, slowDarkThr) == 0x22b4 &&
              offsetof(IqAeParam, slowEnterFrames) == 0x22b8 && offsetof(IqAeParam, convergeEnterFrames) == 0x22bc,
              "IQ_AE luma weights and thresholds");
static_assert(offsetof(IqAeParam, fastBrightSpeed) == 0x22c0 && offsetof(IqAeParam, fastDarkSpeed) == 0x23c4 &&
              offsetof(IqAeParam, slowBrightSpeed) == 0x24c8 && offsetof(IqAeParam, slowDarkSpeed) == 0x25cc &&
              offsetof(IqAeParam, logLevel) == 0x26d0 && offsetof(IqAeParam, logTarget) == 0x26d4,
              "IQ_AE speeds and log");
static_assert(sizeof(IqAeStatus) == 108 && offsetof(IqAeStatus, totalEV) == 16 && offsetof(IqAeStatus, hcgLcg) == 48 &&
              offsetof(IqAeStatus, shutter) == 52 && offsetof(IqAeStatus, targetLuma) == 68 &&
              offsetof(IqAeStatus, hdrHwMaxShutter) == 100 && offsetof(IqAeStatus, algoMaxShutter) == 104,
              "AE status");
static_assert(sizeof(IqAeHwLimit) == 180 && offsetof(IqAeHwLimit, minEV) == 8 && offsetof(IqAeHwLimit, maxEV) == 16 &&
              offsetof(IqAeHwLimit, limitFloatA) == 56 && offsetof(IqAeHwLimit, longTimes) == 60 &&
              offsetof(IqAeHwLimit, longGains) == 72 && offsetof(IqAeHwLimit, slowShutter) == 96 &&
              offsetof(IqAeHwLimit, shortGains) == 108 && offsetof(IqAeHwLimit, shortTimes) == 132 &&
              offsetof(IqAeHwLimit, veryShortGains) == 144 && offsetof(IqAeHwLimit, veryShortTimes) == 168,
              "AE hardware limits");
static_assert(sizeof(IqAeLuxKCalib) == 160 && offsetof(IqAeLuxKCalib, lux) == 80 && offsetof(IqAeLuxKCalib, luma) == 120,
              "lux-K calibration");
static_assert(sizeof(LensIrisObj) == 12 * sizeof(void *), "iris table");
static_assert(sizeof(AwbGridCell) == 48 && sizeof(AwbGridBlock) == 186636, "AWB grid block");
static_assert(sizeof(AwbAlgInput) == 746576 && offsetof(AwbAlgInput, nLuma) == 4 &&
              offsetof(AwbAlgInput, nSeqNum) == 8 && offsetof(AwbAlgInput, nSkipNum) == 24 &&
              offsetof(AwbAlgInput, tGrid[0].nRows) == 29 && offsetof(AwbAlgInput, tGrid[0].nCols) == 30 &&
              offsetof(AwbAlgInput, tGrid[0].tCell) == 40, "AWB input");
static_assert(sizeof(AwbAlgResult) == 24 && offsetof(AwbAlgResult, nRGain) == 8 &&
              offsetof(AwbAlgResult, nSatDiscount) == 20, "AWB result words");
static_assert(sizeof(IqAwbIlluminant) == 48 && sizeof(IqAwbPolygon) == 532 && sizeof(IqAwbDomZone) == 28,
              "IQ_AWB entries");
static_assert(sizeof(IqAwbParam) == KZ_ISP_IQ_AWB_PARAM_SIZE, "IQ_AWB record");
static_assert(offsetof(IqAwbParam, manualGain) == 0x4 && offsetof(IqAwbParam, circleRg) == 0x14 &&
              offsetof(IqAwbParam, circleRadius) == 0x1c && offsetof(IqAwbParam, lowCut) == 0x20 &&
              offsetof(IqAwbParam, highCut) == 0x24 && offsetof(IqAwbParam, maxCCT) == 0x28 &&
              offsetof(IqAwbParam, minCCT) == 0x2c && offsetof(IqAwbParam, sampleNum) == 0x30 &&
              offsetof(IqAwbParam, sliceNum) == 0x34 && offsetof(IqAwbParam, borderNum) == 0x38 &&
              offsetof(IqAwbParam, sliceCct) == 0x3c && offsetof(IqAwbParam, chordK) == 0x83c &&
              offsetof(IqAwbParam, chordB) == 0x840, "IQ_AWB head");
static_assert(offsetof(IqAwbParam, chordPoint) == 0x844 && offsetof(IqAwbParam, arcPoint) == 0x1844 &&
              offsetof(IqAwbParam, radiusLine) == 0x2844 && offsetof(IqAwbParam, border1) == 0x3844 &&
              offsetof(IqAwbParam, border2) == 0x4844 && offsetof(IqAwbParam, border3) == 0x5844 &&
              offsetof(IqAwbParam, border4) == 0x6844 && offsetof(IqAwbParam, calibNum) == 0x7844 &&
              offsetof(IqAwbParam, calib) == 0x7848 && offsetof(IqAwbParam, calibExtNum) == 0x7b48 &&
              offsetof(IqAwbParam, calibExt) == 0x7b4c && offsetof(IqAwbParam, polyNum) == 0x814c &&
              offsetof(IqAwbParam, poly) == 0x8150, "IQ_AWB calibration");
static_assert(offsetof(IqAwbParam, smoothAlpha) == 0xc3d8 && offsetof(IqAwbParam, rgTolerance) == 0xc3dc &&
              offsetof(IqAwbParam, bgTolerance) == 0xc3e0 && offsetof(IqAwbParam, luxBase) == 0xc3e4 &&
              offsetof(IqAwbParam, luxTrans) == 0xc3e8 && offsetof(IqAwbParam, CctMinInner) == 0xc420 &&
              offsetof(IqAwbParam, D6toS) == 0xc440 && offsetof(IqAwbParam, roiSwitch) == 0xc444 &&
              offsetof(IqAwbParam, roiRows) == 0xc445 && offsetof(IqAwbParam, roiCols) == 0xc446 &&
              offsetof(IqAwbParam, roiWeight) == 0xc448 && offsetof(IqAwbParam, PlkLxWt) == 0xcbe0 &&
              offsetof(IqAwbParam, extLxWt) == 0xcee0, "IQ_AWB stability, lux, splits and ROI");
static_assert(offsetof(IqAwbParam, agzLumaWeightNum) == 0xd2e0 && offsetof(IqAwbParam, splitLuma) == 0xd2e4 &&
              offsetof(IqAwbParam, lumaWeight) == 0xd364 && offsetof(IqAwbParam, mixLightEn) == 0xd764 &&
              offsetof(IqAwbParam, Proba_0_CctStd) == 0xd768 && offsetof(IqAwbParam, Proba_100_CctStd) == 0xd788 &&
              offsetof(IqAwbParam, Proba_100_SatDiscnt) == 0xd7a8 && offsetof(IqAwbParam, mixWeightNum) == 0xd7c8 &&
              offsetof(IqAwbParam, mixCct) == 0xd7cc && offsetof(IqAwbParam, mixWeight) == 0xd84c &&
              offsetof(IqAwbParam, dom) == 0xdc4c && offsetof(IqAwbParam, agzMinAvgBlkWt) == 0xdcbc,
              "IQ_AWB luma, mixed light and dominance");
static_assert(offsetof(IqAwbParam, PlkLocusProjEn) == 0xdcc0 && offsetof(IqAwbParam, PlkLocusNotProjLx) == 0xdcc4 &&
              offsetof(IqAwbParam, agzPlkLocusFullProjLx) == 0xdcc8 && offsetof(IqAwbParam, spatialNum) == 0xdccc &&
              offsetof(IqAwbParam, startLux) == 0xdcd0 && offsetof(IqAwbParam, endLux) == 0xdd50 &&
              offsetof(IqAwbParam, spatialRg) == 0xddd0 && offsetof(IqAwbParam, spatialBg) == 0xde50 &&
              offsetof(IqAwbParam, fusAgzConfid_0_AvgBlkWt) == 0xded0 &&
              offsetof(IqAwbParam, fusSpatConfid_0_Lx) == 0xded8 && offsetof(IqAwbParam, fusWeightAgz) == 0xdee0 &&
              offsetof(IqAwbParam, fusWeightSpat) == 0xdee4 && offsetof(IqAwbParam, prefNum) == 0xdee8 &&
              offsetof(IqAwbParam, prefSrcCct) == 0xdeec && offsetof(IqAwbParam, prefTgtCct) == 0xdf6c &&
              offsetof(IqAwbParam, prefGreenShift) == 0xe36c && offsetof(IqAwbParam, dualCamMode) == 0xe76c,
              "IQ_AWB projection, spatial, fusion, preference and dual camera");
static_assert(sizeof(IqAwbStatus) == 8497 * 4 && offsetof(IqAwbStatus, cct) == 8198 * 4 &&
              offsetof(IqAwbStatus, satDiscount) == 8203 * 4 && offsetof(IqAwbStatus, plkCnt) == 8204 * 4 &&
              offsetof(IqAwbStatus, plkLxWt) == 8244 * 4 && offsetof(IqAwbStatus, plkZoneWtSum) == 8284 * 4 &&
              offsetof(IqAwbStatus, plkFinalWtSum) == 8324 * 4 && offsetof(IqAwbStatus, plkLumaSum) == 8364 * 4 &&
              offsetof(IqAwbStatus, avgBlkWt) == 8404 * 4 && offsetof(IqAwbStatus, agzRg) == 8409 * 4 &&
              offsetof(IqAwbStatus, domCnt) == 8415 * 4 && offsetof(IqAwbStatus, domFlag) == 8427 * 4 &&
              offsetof(IqAwbStatus, lumaWt) == 8431 * 4 && offsetof(IqAwbStatus, lumaCnt) == 8464 * 4,
              "AWB status words");
static_assert(sizeof(IqCafParam) == 15 * 4, "AF parameters");
static_assert(sizeof(LensAfObj) == 15 * sizeof(void *), "lens focus and zoom table");
#endif

#endif /* KZ_3A_H */
