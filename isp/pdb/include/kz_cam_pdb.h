/*
 * The camera parameter database: the records of sensors, video-input
 * devices, their receive/transmit parameters, video-out devices, pipes,
 * channels, IDRC parameters, device-to-pipe and IFE-device bindings, dump
 * attributes, pipe control flags and the 3A statistics configuration, as
 * the public interface stores them and the ISP driver receives them.
 *
 * The pipe and channel records (and the proc buffers) cross the device
 * boundary by physical address: they hold no pointers and have one layout
 * on every target. The database itself stays in the process; its two tables
 * of pipe and channel record pointers make it 20,376 bytes on the 32-bit
 * device and 20,440 bytes on a 64-bit host.
 *
 * Public records are those of kz_velarn.h, read by their named fields: the
 * device record's work mode, sensor type, modes, region, mirror, split and
 * skip-frame fields, its interface block, the non-image enable with its
 * geometry, format and the two data-type and channel bytes, and the ISP
 * bypass word.
 *
 * Results are 0, 0x8001010A (index out of range), 0x8001010B (null pointer
 * or missing record), 4112 (a slot that cannot be reached) and 4108 (the
 * database cannot be allocated).
 */
#ifndef KZ_CAM_PDB_H
#define KZ_CAM_PDB_H

#include <stddef.h>
#include <stdint.h>

#include "kz_root.h"   /* KZ_API */
#include "kz_velarn.h" /* public attribute records */

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_CAM_PDB_ERR_MALLOC 4108u /* 0x100C "cam pdb malloc failed" */
#define KZ_CAM_PDB_ERR_GET    4112u /* 0x1010 "cam pdb get failed" */
#define KZ_CAM_PDB_ERR_DEV_UNBOUND 0x80010112u

#define KZ_CAM_PDB_PIPES   8
#define KZ_CAM_PDB_SNS     8
#define KZ_CAM_PDB_DEVS    4
#define KZ_CAM_PDB_VOUTS   2
#define KZ_CAM_PDB_RXTX    4
#define KZ_CAM_PDB_IDRC    8
#define KZ_CAM_PDB_BINDS   4
#define KZ_CAM_PDB_IFE     2
#define KZ_CAM_PDB_3A      8
#define KZ_CAM_PDB_DUMPS   5
#define KZ_CAM_PDB_CTRL_FIRST 60 /* pipe record word of the first control flag */
#define KZ_CAM_PDB_CTRL_WORDS 46 /* words 60 to 105 */

/* ---- records -------------------------------------------------------- */

typedef struct {
    uint32_t bValid;
    uint32_t nReserved;
    uint32_t nWidth;          /*  8 */
    uint32_t nHeight;         /* 12 */
    uint32_t nFrameRate;      /* 16 */
    uint32_t eRawType;        /* 20 */
    uint32_t eSnsMode;        /* 24 */
    uint32_t eMasterSlaveSel; /* 28 */
    uint32_t eBayerPattern;   /* 32 */
    uint32_t bTestPatternEnable; /* 36 */
    uint32_t eSnsHcgLcg;      /* 40 */
    uint8_t nClkIdx;          /* 44 */
    uint8_t nPad[3];
    uint32_t nClkFreq;        /* 48 Hz */
} isp_sns_pdb_t;              /* 52 */

typedef struct {
    uint32_t nEnable;
    uint32_t nDepth;
} isp_pdb_word_pair_t;

typedef struct {
    uint8_t eDevWorkMode;     /*   0 */
    uint8_t bEnable;          /*   1 set while the device is set up */
    uint8_t bHMirror;         /*   2 */
    uint8_t eSkipFrame;       /*   3 */
    uint8_t bHdr;             /*   4 eSnsMode >= 2 */
    uint8_t bDolSplit;        /*   5 */
    uint8_t nPad0[2];
    uint32_t nDevId;          /*   8 */
    uint32_t eSnsType;        /*  12 */
    uint32_t bImgDataEnable;  /*  16 */
    uint32_t nStartX;         /*  20 */
    uint32_t nStartY;         /*  24 */
    uint32_t nWidth;          /*  28 */
    uint32_t nHeight;         /*  32 */
    uint32_t nRawBits;        /*  36 private format of ePixelFmt */
    uint32_t eSnsMode;        /*  40 */
    uint32_t eBayerPattern;   /*  44 */
    uint32_t eSnsGainMode;    /*  48 */
    uint32_t eSnsOutputMode;  /*  52 */
    uint32_t nPreSrc;         /*  56 the bound pipe's data source */
    uint32_t bNonImgEnable;   /*  60 */
    uint32_t nNonImgWidth;    /*  64 */
    uint32_t nNonImgHeight;   /*  68 */
    uint32_t nNonImgRawBits;  /*  72 private format of eNonPixelFmt */
    uint8_t nNonImgDT;        /*  76 */
    uint8_t nNonImgVC;        /*  77 */
    uint8_t nPad1[2];
    uint32_t bIspBypass;      /*  80 */
    uint8_t eLineInfoMode;    /*  84 */
    uint8_t nPad2;
    uint16_t nLineInfo[8];    /*  86 mask 0, set 0, ... mask 3, set 3 */
    uint8_t nIntfBytes[3];    /* 102 the LVDS and BT mode bytes */
    uint8_t nPad3;
    uint8_t nIntfAttr[256];   /* 106 the public interface block as stored */
    uint8_t nReserved[258];   /* 362 */
    uint8_t nIntfCopy0[14];   /* 620 the driver's copies of the interface */
    uint8_t nPad4[2];
    uint8_t nIntfCopy1[14];   /* 636 */
    uint8_t nPad5[2];
    isp_pdb_word_pair_t tSnsDump;   /* 652 */
    isp_pdb_word_pair_t tNonImg;    /* 660 */
} isp_dev_pdb_t;              /* 668 */

typedef struct {
    uint32_t nWord0;          /*  0 */
    uint32_t nWord1;          /*  4 */
    uint32_t nReserved0;
    uint8_t nMode;            /* 12 */
    uint8_t nByte13;          /* 13 */
    uint8_t nPad[2];
    uint32_t nWord4;          /* 16 */
    uint32_t nWord5;          /* 20 */
    uint32_t nWord6;          /* 24 */
    uint32_t nReserved1;
    uint32_t nWord8;          /* 32 */
} isp_vout_pdb_t;             /* 36 */

typedef struct {
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nDataBits;
} isp_rxtx_pdb_t;             /* 12 */

#define KZ_CAM_IDRC_PARAM_LEN 2052
typedef struct {
    uint32_t nWords[10];
    uint8_t nParams[KZ_CAM_IDRC_PARAM_LEN];
} kz_cam_idrc_attr_t;         /* 2092: the public IDRC record */

typedef struct {
    kz_cam_idrc_attr_t tAttr;
    uint8_t bPending;         /* 2092 */
    uint8_t nPad[3];
} isp_idrc_pdb_t;             /* 2096 */

typedef struct {
    uint32_t bEnable;
    uint32_t nNum;            /* at most 8 */
    uint32_t nPipeId[KZ_CAM_PDB_PIPES]; /* unused entries all ones */
} isp_dev_bind_pdb_t;         /* 40 */

typedef struct {
    uint8_t nIfeDev;
    uint8_t nPad[3];
    uint32_t nIrqBits[12];    /* words 1 to 12: the status bits this device raises */
    uint32_t nWord13;
} isp_ife_bind_pdb_t;         /* 56 */

typedef struct {
    uint32_t nMode;
    uint32_t nWord1;
} isp_3a_stat_pdb_t;          /* 8 */

typedef struct {
    uint32_t bValid;          /*   0 */
    uint32_t nWidth;          /*   4 */
    uint32_t nHeight;         /*   8 */
    uint32_t eBayerPattern;   /*  12 */
    uint32_t nPrivFmt;        /*  16 */
    uint32_t nFrameNum;       /*  20 eSnsMode: HDR frames, IFE channels */
    uint8_t ePipeDataSrc;     /*  24 non-zero: a multi-frame pipe */
    uint8_t eDataFlowType;    /*  25 */
    uint8_t eDevSource;       /*  26 */
    uint8_t nIfeDev;          /*  27 ePreOutput: the IFE device feeding the pipe */
    uint8_t nFbcDc;           /*  28 */
    uint8_t nHsk;             /*  29 */
    uint8_t nEis;             /*  30 */
    uint8_t nPfr;             /*  31 */
    uint8_t nMerge;           /*  32 */
    uint8_t nPad0[3];
    uint32_t nRslMode;        /*  36 */
    uint32_t nReserved0[3];
    uint32_t ePreOutput;      /*  52 */
    uint8_t ePipeDataSrc2;    /*  56 */
    uint8_t nPad1[3];
    uint32_t nReserved;       /*  60 */
    uint8_t nModeBits;        /*  64 bypass bits 0 to 5 */
    uint8_t nPad2[3];
    uint32_t nIfeImgDump[3];  /*  68 */
    isp_pdb_word_pair_t tDump[KZ_CAM_PDB_DUMPS]; /* 80 */
    int8_t nSrcFrameRate;     /* 120 */
    int8_t nDstFrameRate;     /* 121 */
    uint8_t nPad3[2];
    uint32_t nRunMode;        /* 124 */
    uint32_t nReserved1[28];  /* 128 */
    uint32_t nCtrl[KZ_CAM_PDB_CTRL_WORDS]; /* 240: words 60 to 105 */
} isp_pipe_pdb_t;             /* 424 */

typedef struct {
    uint16_t nWidthStride;
    uint16_t nWidth;
    uint16_t nHeight;
    uint16_t nReserved;
    uint32_t bEnable;
    uint32_t eImgFormat;
    uint32_t nDepth;
    uint32_t nWord6;          /* channel 0 only */
} isp_chn_entry_pdb_t;        /* 24 */

typedef struct {
    uint32_t bValid;
    isp_chn_entry_pdb_t tChn[KZ_VIN_MAX_CHN];    /*  4 */
    uint32_t nDayNight[KZ_VIN_MAX_CHN];          /* 76 */
} isp_chn_pdb_t;              /* 88 */

typedef struct {
    isp_sns_pdb_t tSns[KZ_CAM_PDB_SNS];
    isp_dev_pdb_t tDev[KZ_CAM_PDB_DEVS];
    isp_vout_pdb_t tVout[KZ_CAM_PDB_VOUTS];
    isp_rxtx_pdb_t tRxTx[KZ_CAM_PDB_RXTX];
    isp_pipe_pdb_t *pPipe[KZ_CAM_PDB_PIPES];
    isp_chn_pdb_t *pChn[KZ_CAM_PDB_PIPES];
    isp_idrc_pdb_t tIdrc[KZ_CAM_PDB_IDRC];
    isp_dev_bind_pdb_t tDevBind[KZ_CAM_PDB_BINDS];
    isp_ife_bind_pdb_t tIfeBind[KZ_CAM_PDB_IFE];
    isp_3a_stat_pdb_t t3aStat[KZ_CAM_PDB_3A];
} cam_pdb_t;

/* The public video-out record: a byte and two words. */
typedef struct {
    uint8_t nMode;
    uint8_t nPad[3];
    uint32_t nWord0;
    uint32_t nWord1;
} kz_cam_vout_attr_t;

/* ---- life cycle ----------------------------------------------------- */

KZ_API uint32_t kz_cam_pdb_init(void);
KZ_API uint32_t kz_cam_pdb_deinit(void);
KZ_API uint32_t kz_cam_pdb_pipe_create(uint32_t pipe);
KZ_API uint32_t kz_cam_pdb_pipe_destory(uint32_t pipe);
KZ_API uint32_t kz_cam_pdb_pipe_reset(uint32_t pipe);
KZ_API uint32_t kz_cam_pdb_chn_create(uint32_t pipe);
KZ_API uint32_t kz_cam_pdb_chn_destory(uint32_t pipe);
KZ_API uint32_t kz_cam_pdb_chn_reset(uint32_t pipe);
KZ_API uint32_t kz_cam_pdb_get_paddr(uint64_t *paddr);
KZ_API uint32_t kz_cam_pdb_get_pipe_paddr(uint32_t pipe, uint64_t *paddr);
/* The channel record's address as a 32-bit value (high word zero). */
KZ_API uint32_t kz_cam_pdb_get_chn_paddr(uint32_t pipe, uint64_t *paddr);

/* ---- slot accessors ------------------------------------------------- */

KZ_API uint32_t kz_cam_get_sns_pdb_handle(uint32_t sns, isp_sns_pdb_t **out);
KZ_API uint32_t kz_cam_get_dev_pdb_handle(uint32_t dev, isp_dev_pdb_t **out);
KZ_API uint32_t kz_cam_get_vout_pdb_handle(uint32_t vout, isp_vout_pdb_t **out);
KZ_API uint32_t kz_cam_get_rxtx_pdb_handle(uint32_t dev, isp_rxtx_pdb_t **out);
KZ_API uint32_t kz_cam_get_pipe_pdb_handle(uint32_t pipe, isp_pipe_pdb_t **out);
KZ_API uint32_t kz_cam_get_chn_pdb_handle(uint32_t pipe, isp_chn_pdb_t **out);
KZ_API uint32_t kz_cam_get_idrc_pdb_handle(uint32_t idx, isp_idrc_pdb_t **out);
KZ_API uint32_t kz_cam_get_dev_bind_handle(uint32_t dev, isp_dev_bind_pdb_t **out);
KZ_API uint32_t kz_cam_get_ife_bind_handle(uint32_t ife, isp_ife_bind_pdb_t **out);
KZ_API uint32_t kz_cam_get_3a_stat_handle(uint32_t pipe, isp_3a_stat_pdb_t **out);

/* ---- sensors -------------------------------------------------------- */

KZ_API uint32_t kz_cam_pdb_set_sns_attr(uint32_t sns, const KZ_VIN_SNS_ATTR_T *attr);
KZ_API uint32_t kz_cam_pdb_get_sns_attr(uint32_t sns, KZ_VIN_SNS_ATTR_T *attr);
KZ_API uint32_t kz_cam_pdb_get_sns_attr_inner(uint32_t sns, isp_sns_pdb_t **out);
KZ_API uint32_t kz_cam_pdb_set_mclk(uint32_t sns, uint8_t clk, uint32_t freq);

/* ---- devices -------------------------------------------------------- */

/* The device records' lock of this process (recursive): setting or
 * reading a device record or a device binding holds it, and so does a
 * device's setup while it reads every device's record and rewrites the
 * registers the devices share, so two cameras set up at once from two
 * threads see each other's records whole and lose none of each other's
 * bits. */
KZ_API void kz_cam_pdb_dev_lock(void);
KZ_API void kz_cam_pdb_dev_unlock(void);
KZ_API uint32_t kz_cam_pdb_set_dev_attr(uint32_t dev, const KZ_VIN_DEV_ATTR_T *attr);
KZ_API uint32_t kz_cam_pdb_get_dev_attr(uint32_t dev, KZ_VIN_DEV_ATTR_T *attr);
KZ_API uint32_t kz_cam_pdb_get_dev_attr_inner(uint32_t dev, isp_dev_pdb_t **out);
/* Byte 0 of the device record, or an error code. */
KZ_API uint32_t kz_cam_pdb_get_work_mode(uint32_t dev);
KZ_API uint32_t kz_cam_pdb_set_rxtx_attr(uint32_t dev, const KZ_VIN_DEV_ATTR_T *attr);
KZ_API uint32_t kz_cam_pdb_get_rxtx_attr(uint32_t dev, isp_rxtx_pdb_t *out);
KZ_API uint32_t kz_cam_pdb_get_rxtx_attr_inner(uint32_t dev, isp_rxtx_pdb_t **out);
KZ_API uint32_t kz_cam_pdb_set_vout_attr(uint32_t vout, const kz_cam_vout_attr_t *attr);
KZ_API uint32_t kz_cam_pdb_get_vout_attr(uint32_t vout, kz_cam_vout_attr_t *attr);
KZ_API uint32_t kz_cam_pdb_set_vout_attr_inner(uint32_t vout, const isp_vout_pdb_t *rec);
KZ_API uint32_t kz_cam_pdb_get_vout_attr_inner(uint32_t vout, isp_vout_pdb_t **out);
KZ_API uint32_t kz_cam_pdb_set_sns_dump_attr(uint32_t dev, const KZ_VIN_DUMP_ATTR_T *attr);
KZ_API uint32_t kz_cam_pdb_get_sns_dump_attr(uint32_t dev, KZ_VIN_DUMP_ATTR_T *attr);
KZ_API uint32_t kz_cam_pdb_set_sns_non_img_attr(uint32_t dev, const KZ_VIN_DUMP_ATTR_T *attr);
KZ_API uint32_t kz_cam_pdb_get_sns_non_img_attr(uint32_t dev, KZ_VIN_DUMP_ATTR_T *attr);

/* ---- pipes ---------------------------------------------------------- */

KZ_API uint32_t kz_cam_pdb_set_pipe_attr(uint32_t pipe, const KZ_VIN_PIPE_ATTR_T *attr);
KZ_API uint32_t kz_cam_pdb_get_pipe_attr(uint32_t pipe, KZ_VIN_PIPE_ATTR_T *attr);
KZ_API uint32_t kz_cam_pdb_get_pipe_attr_inner(uint32_t pipe, isp_pipe_pdb_t **out);
KZ_API uint32_t kz_cam_pdb_set_pipe_attr_fbcdc(uint32_t pipe, uint8_t value);
KZ_API uint32_t kz_cam_pdb_set_pipe_attr_hsk(uint32_t pipe, uint8_t value);
KZ_API uint32_t kz_cam_pdb_set_pipe_attr_eis(uint32_t pipe, uint8_t value);
KZ_API uint32_t kz_cam_pdb_set_pipe_attr_pfr(uint32_t pipe, uint8_t value);
KZ_API uint32_t kz_cam_pdb_get_pipe_attr_pfr(uint32_t pipe, uint8_t *value);
KZ_API uint32_t kz_cam_pdb_set_pipe_attr_merge(uint32_t pipe, uint8_t value);
KZ_API uint32_t kz_cam_pdb_set_pipe_attr_rsl(uint32_t pipe, uint32_t value);
KZ_API uint32_t kz_cam_pdb_set_pipe_run_mode(uint32_t pipe, uint32_t value);
/* Four flag bytes; the table of words is in the source. */
KZ_API uint32_t kz_cam_pdb_set_pipe_ctrl(uint32_t pipe, const uint8_t flags[4]);
KZ_API uint32_t kz_cam_pdb_get_pipe_ctrl(uint32_t pipe, uint8_t flags[4]);
/* Points at word 60 of the pipe record, the first control word. */
KZ_API uint32_t kz_cam_pdb_get_pipe_ctrl_inner(uint32_t pipe, uint32_t **out);
KZ_API uint32_t kz_cam_pdb_set_pipe_dump_attr(uint32_t pipe, uint32_t kind, const KZ_VIN_DUMP_ATTR_T *attr);
KZ_API uint32_t kz_cam_pdb_get_pipe_dump_attr(uint32_t pipe, uint32_t kind, KZ_VIN_DUMP_ATTR_T *attr);
KZ_API uint32_t kz_cam_pdb_set_pipe_ife_img_dump_attr(uint32_t pipe, const uint32_t words[3]);

/* ---- channels ------------------------------------------------------- */

KZ_API uint32_t kz_cam_pdb_set_chn_attr(uint32_t pipe, const KZ_VIN_CHN_ATTR_T *attr);
KZ_API uint32_t kz_cam_pdb_get_chn_attr(uint32_t pipe, KZ_VIN_CHN_ATTR_T *attr);
KZ_API uint32_t kz_cam_pdb_get_chn_attr_inner(uint32_t pipe, isp_chn_pdb_t **out);
KZ_API uint32_t kz_cam_pdb_set_daynight_mode(uint32_t pipe, uint32_t chn, uint32_t mode);
KZ_API uint32_t kz_cam_pdb_get_daynight_mode(uint32_t pipe, uint32_t chn, uint32_t *mode);

/* ---- IDRC ----------------------------------------------------------- */

KZ_API uint32_t kz_cam_pdb_set_idrc_attr(uint32_t idx, const kz_cam_idrc_attr_t *attr);
/* -1 when nothing is pending; a stored record is delivered once. */
KZ_API uint32_t kz_cam_pdb_get_idrc_attr(uint32_t idx, kz_cam_idrc_attr_t *attr);

/* ---- bindings ------------------------------------------------------- */

KZ_API uint32_t kz_cam_pdb_set_dev_bind_attr(uint32_t dev, const KZ_VIN_DEV_BIND_PIPE_T *bind);
KZ_API uint32_t kz_cam_pdb_get_dev_bind_attr(uint32_t dev, KZ_VIN_DEV_BIND_PIPE_T *bind);
KZ_API uint32_t kz_cam_pdb_get_devid_by_pipeid(uint32_t pipe, uint32_t *dev);
KZ_API uint32_t kz_cam_pdb_get_pipeid_by_devid(uint32_t dev, uint32_t *pipe);
KZ_API int32_t kz_cam_pdb_get_pipeid_by_ife_dev(uint32_t ife, uint32_t *pipe);
KZ_API uint32_t kz_cam_pdb_set_ife_dev_bind_attr(uint32_t ife, const uint32_t words[14]);
KZ_API int32_t kz_cam_pdb_get_ife_dev_by_irq_bit(uint32_t bit, uint32_t *ife);

/* ---- 3A statistics -------------------------------------------------- */

KZ_API uint32_t kz_cam_pdb_set_3a_stat_cfg(uint32_t pipe, const isp_3a_stat_pdb_t *cfg);
KZ_API uint32_t kz_cam_pdb_get_3a_stat_cfg(uint32_t pipe, isp_3a_stat_pdb_t *cfg);
/* Word 0 of the slot, or 4112. */
KZ_API uint32_t kz_cam_pdb_get_3a_stat_mode(uint32_t pipe);

#ifdef __cplusplus
}

static_assert(sizeof(isp_sns_pdb_t) == 52, "sensor record");
static_assert(offsetof(isp_sns_pdb_t, nWidth) == 8 && offsetof(isp_sns_pdb_t, eSnsHcgLcg) == 40, "sensor words");
static_assert(offsetof(isp_sns_pdb_t, nClkIdx) == 44 && offsetof(isp_sns_pdb_t, nClkFreq) == 48, "sensor clock");
static_assert(sizeof(isp_dev_pdb_t) == 668, "device record");
static_assert(offsetof(isp_dev_pdb_t, bDolSplit) == 5 && offsetof(isp_dev_pdb_t, nDevId) == 8, "device bytes");
static_assert(offsetof(isp_dev_pdb_t, nStartX) == 20 && offsetof(isp_dev_pdb_t, nWidth) == 28, "device region");
static_assert(offsetof(isp_dev_pdb_t, nRawBits) == 36 && offsetof(isp_dev_pdb_t, eSnsOutputMode) == 52,
              "device formats");
static_assert(offsetof(isp_dev_pdb_t, bNonImgEnable) == 60 && offsetof(isp_dev_pdb_t, nNonImgRawBits) == 72,
              "device non-image");
static_assert(offsetof(isp_dev_pdb_t, nNonImgDT) == 76 && offsetof(isp_dev_pdb_t, bIspBypass) == 80,
              "device non-image bytes");
static_assert(offsetof(isp_dev_pdb_t, eLineInfoMode) == 84 && offsetof(isp_dev_pdb_t, nLineInfo) == 86,
              "device line information");
static_assert(offsetof(isp_dev_pdb_t, nIntfBytes) == 102 && offsetof(isp_dev_pdb_t, nIntfAttr) == 106,
              "device interface");
static_assert(offsetof(isp_dev_pdb_t, nIntfCopy0) == 620 && offsetof(isp_dev_pdb_t, nIntfCopy1) == 636,
              "device interface copies");
static_assert(offsetof(isp_dev_pdb_t, tSnsDump) == 652 && offsetof(isp_dev_pdb_t, tNonImg) == 660, "device dumps");
static_assert(sizeof(isp_vout_pdb_t) == 36 && offsetof(isp_vout_pdb_t, nMode) == 12 &&
                  offsetof(isp_vout_pdb_t, nWord4) == 16 && offsetof(isp_vout_pdb_t, nWord8) == 32,
              "video-out record");
static_assert(sizeof(isp_rxtx_pdb_t) == 12, "receive/transmit record");
static_assert(sizeof(kz_cam_idrc_attr_t) == 2092, "public IDRC record");
static_assert(sizeof(isp_idrc_pdb_t) == 2096 && offsetof(isp_idrc_pdb_t, bPending) == 2092, "IDRC record");
static_assert(sizeof(isp_dev_bind_pdb_t) == 40, "device-binding record");
static_assert(sizeof(isp_ife_bind_pdb_t) == 56 && offsetof(isp_ife_bind_pdb_t, nIrqBits) == 4,
              "IFE-binding record");
static_assert(sizeof(isp_3a_stat_pdb_t) == 8, "3A statistics record");
static_assert(sizeof(isp_pipe_pdb_t) == 424, "pipe record");
static_assert(offsetof(isp_pipe_pdb_t, nPrivFmt) == 16 && offsetof(isp_pipe_pdb_t, nFrameNum) == 20, "pipe words");
static_assert(offsetof(isp_pipe_pdb_t, ePipeDataSrc) == 24 && offsetof(isp_pipe_pdb_t, nIfeDev) == 27, "pipe bytes");
static_assert(offsetof(isp_pipe_pdb_t, nFbcDc) == 28 && offsetof(isp_pipe_pdb_t, nMerge) == 32, "pipe settings");
static_assert(offsetof(isp_pipe_pdb_t, nRslMode) == 36 && offsetof(isp_pipe_pdb_t, ePreOutput) == 52, "pipe modes");
static_assert(offsetof(isp_pipe_pdb_t, ePipeDataSrc2) == 56 && offsetof(isp_pipe_pdb_t, nReserved) == 60,
              "pipe copies");
static_assert(offsetof(isp_pipe_pdb_t, nModeBits) == 64 && offsetof(isp_pipe_pdb_t, nIfeImgDump) == 68,
              "pipe mode bits");
static_assert(offsetof(isp_pipe_pdb_t, tDump) == 80 && offsetof(isp_pipe_pdb_t, nSrcFrameRate) == 120,
              "pipe dumps");
static_assert(offsetof(isp_pipe_pdb_t, nRunMode) == 124 && offsetof(isp_pipe_pdb_t, nCtrl) == 240,
              "pipe control words");
static_assert(sizeof(isp_chn_pdb_t) == 88 && offsetof(isp_chn_pdb_t, tChn) == 4 &&
                  offsetof(isp_chn_pdb_t, nDayNight) == 76,
              "channel record");
static_assert(sizeof(isp_chn_entry_pdb_t) == 24 && offsetof(isp_chn_entry_pdb_t, bEnable) == 8, "channel entry");
static_assert(offsetof(cam_pdb_t, tDev) == 416 && offsetof(cam_pdb_t, tVout) == 3088 &&
                  offsetof(cam_pdb_t, tRxTx) == 3160 && offsetof(cam_pdb_t, pPipe) == 3208,
              "database: records before the pointer tables");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(cam_pdb_t) == 20376 && offsetof(cam_pdb_t, pChn) == 3240 &&
                  offsetof(cam_pdb_t, tIdrc) == 3272 && offsetof(cam_pdb_t, tDevBind) == 20040 &&
                  offsetof(cam_pdb_t, tIfeBind) == 20200 && offsetof(cam_pdb_t, t3aStat) == 20312,
              "database on the 32-bit device");
#else
static_assert(sizeof(cam_pdb_t) == 20440 && offsetof(cam_pdb_t, pChn) == 3272 &&
                  offsetof(cam_pdb_t, tIdrc) == 3336 && offsetof(cam_pdb_t, tDevBind) == 20104 &&
                  offsetof(cam_pdb_t, tIfeBind) == 20264 && offsetof(cam_pdb_t, t3aStat) == 20376,
              "database on a 64-bit host: the pointer tables 64 bytes longer");
#endif
#endif

#endif /* KZ_CAM_PDB_H */
