/*
 * The sensor layer (log tag "Sensor"; its utilities "SnsUtil"): one camera of
 * the media configuration turned into a running video-input pipe, and the
 * sensor catalogue behind it.
 *
 * CreateSns picks the catalogue entry of the camera's sensor type (0 OS04a10,
 * 1 IMX334, 2 GC4653, 3 OS08A20, 4 IMX415, 5 TP9950, 6 XS9950, 7 TP9951);
 * the entry fills the video-input records of the handle and loads the
 * sensor's driver library "libsns_<part>.so". InitSns sets the ids, fills
 * the records, initialises the NPU and plans the pools; OpenSns (front
 * camera) or OpenDev (rear raw capture) brings the pipe up step by step,
 * each step recorded in nOpenFlags, and CloseSns undoes exactly the
 * recorded steps. The functions give 1 for success and 0 for failure unless
 * stated otherwise.
 */
#ifndef KZ_SENSOR_H
#define KZ_SENSOR_H

#include <stdint.h>

#include "kz_mediacfg.h"
#include "kz_mipi.h"
#include "kz_sys.h"
#include "kz_velarn.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sensor type codes ("sns_type"). */
enum {
    SNS_TYPE_OS04A10 = 0,
    SNS_TYPE_IMX334 = 1,
    SNS_TYPE_GC4653 = 2,
    SNS_TYPE_OS08A20 = 3,
    SNS_TYPE_IMX415 = 4,
    SNS_TYPE_TP9950 = 5,
    SNS_TYPE_XS9950 = 6,
    SNS_TYPE_TP9951 = 7,
    SNS_TYPE_COUNT = 8,
};

/* Progress bits of nOpenFlags. */
#define SNS_OPEN_CREATE       0x00001u
#define SNS_OPEN_REG_SENSOR   0x00002u
#define SNS_OPEN_RUN_MODE     0x00004u
#define SNS_OPEN_SNS_ATTR     0x00008u
#define SNS_OPEN_SNS_CLK      0x00010u
#define SNS_OPEN_DEV_ATTR     0x00020u
#define SNS_OPEN_MIPI_RESET   0x00040u
#define SNS_OPEN_MIPI_ATTR    0x00080u
#define SNS_OPEN_CHN_ATTR     0x00100u
#define SNS_OPEN_PIPE_ATTR    0x00200u
#define SNS_OPEN_BIND_PIPE    0x00400u
#define SNS_OPEN_ISP_OPEN     0x00800u
#define SNS_OPEN_REG_AE       0x01000u
#define SNS_OPEN_REG_AWB      0x02000u
#define SNS_OPEN_VIN_START    0x04000u
#define SNS_OPEN_ENABLE_DEV   0x08000u
#define SNS_OPEN_STREAM_ON    0x10000u

/* IQ bin types (nBinType). */
#define SNS_BIN_NONE    0u
#define SNS_BIN_NORMAL  1u
#define SNS_BIN_PARKING 2u

/* The I2C select register whose bit 0 the front bring-up sets. */
#define SNS_I2C_SEL_REG 0x049BA140u

typedef struct SnsHandle SnsHandle;

typedef void (*SnsInitAttrFn)(SnsHandle *sns);
typedef int32_t (*SnsRegFn)(SnsHandle *sns, uint8_t pipe);
typedef int32_t (*SnsPipeFn)(uint8_t pipe);

/* One camera's sensor: made by a catalogue entry, owned by the caller of
 * CreateSns, freed by DestroySns. */
struct SnsHandle {
    SnsInitAttrFn pfnInitSnsAttr;
    SnsInitAttrFn pfnInitDevAttr;
    SnsInitAttrFn pfnInitPipeAttr;
    SnsInitAttrFn pfnInitMipiRxAttr;
    SnsInitAttrFn pfnInitChnAttr;
    SnsRegFn pfnRegisterSensor;
    SnsRegFn pfnUnRegisterSensor;
    SnsRegFn pfnRegisterAeAlgLib;
    SnsPipeFn pfnUnRegisterAeAlgLib;
    SnsPipeFn pfnRegisterAwbAlgLib;
    SnsPipeFn pfnUnRegisterAwbAlgLib;
    KZ_SNS_OBJ_T *pSnsObj;       /* from the driver library; NULL until registered */
    void *hSnsLib;               /* the loaded driver library, NULL when none */
    uint8_t nSnsId;              /* camera number (the front camera is 0) */
    uint8_t nDevId;              /* capture device and MIPI receiver */
    uint8_t nPipeId;             /* video-input pipe */
    uint8_t pad0;
    uint32_t nRunMode;           /* 0 normal, 1 without NPU */
    uint32_t nSnsType;           /* SNS_TYPE_* */
    uint32_t nSnsMode;           /* "sns_mode"; 2 is special in the catalogue */
    uint32_t nFrameRate;
    uint32_t nSpare[2];
    KZ_VIN_SNS_ATTR_T tSnsAttr;
    KZ_VIN_DEV_ATTR_T tDevAttr;
    KZ_VIN_PIPE_ATTR_T tPipeAttr;
    KZ_MIPI_RX_ATTR_T tMipiAttr;
    KZ_VIN_CHN_ATTR_T tChnAttr;
    uint8_t nSnsClkIdx;
    uint8_t pad1[3];
    uint32_t eSnsClkRate;        /* Hz */
    uint32_t nOpenFlags;         /* SNS_OPEN_* */
    uint32_t nBinType;           /* SNS_BIN_*, set only by TryLoadBin */
};

/* Given to InitSns. */
typedef struct SnsInitReq {
    uint8_t nSnsId;
    uint8_t nDevId;
    uint8_t nPipeId;
    uint8_t pad;
    KZ_POOL_FLOORPLAN_T *pPlan;  /* NULL skips the pool plan */
    uint8_t nPoolCnt;            /* out: entries filled */
} SnsInitReq;

/* ---- sensor layer ---- */

KZ_API SnsHandle *CreateSns(uint8_t snsId);
KZ_API void DestroySns(SnsHandle *sns);
KZ_API int InitSns(SnsHandle *sns, SnsInitReq *req);
KZ_API uint8_t CalcBufSize(SnsHandle *sns, KZ_POOL_FLOORPLAN_T *plan, uint32_t rawBase, uint32_t raw16Cnt);
KZ_API int InitISP(SnsHandle *sns);
KZ_API int InitNPU(SnsHandle *sns);
KZ_API int OpenSns(SnsHandle *sns);
KZ_API int OpenDev(SnsHandle *sns);
KZ_API int CloseSns(SnsHandle *sns);
KZ_API int SnsStreamOn(SnsHandle *sns);
KZ_API int SnsStreamOff(SnsHandle *sns);
KZ_API int TryLoadBin(SnsHandle *sns);
/* The IQ bin file of the present parking state, or NULL. */
KZ_API const char *GetBinConfig(SnsHandle *sns);
KZ_API int LoadISPBin(uint8_t pipe, const char *file);
KZ_API int Load3ABin(uint8_t pipe, const char *file);
KZ_API int EnableDepurple(SnsHandle *sns, int enable);
KZ_API void EnableSnsChn(SnsHandle *sns, int chn);
KZ_API void DisableSnsChn(SnsHandle *sns, int chn);
KZ_API KZ_VIN_SNS_ATTR_T *GetSnsAttr(SnsHandle *sns);
KZ_API KZ_VIN_CHN_ENTRY_T *GetChnAttr(SnsHandle *sns);
KZ_API void UpdateSnsMode(SnsHandle *sns, uint32_t mode);
KZ_API int UpdateChnAttr(SnsHandle *sns);
/* NPU hard mode of a sensor type and mode (GetNpuAttr is the same). */
KZ_API int32_t GetNpuHdrMode(uint32_t snsType, uint32_t snsMode);
KZ_API int32_t GetNpuAttr(uint32_t snsType, uint32_t snsMode);
KZ_API void EnableAE(uint8_t pipe, int enable);
/* I2C device of a pipe: 0, 1, or -1 for other pipes. */
KZ_API int8_t GetI2cDevNode(uint8_t pipe);

/* Physical registers through /dev/mem: width 8, 16, 32 or 64 bits; a NULL
 * `out` writes `value`. 0 or -1. */
KZ_API int devmem(uint64_t phys, int width, uint32_t *out, uint32_t value);
KZ_API uint32_t reg_read(uint64_t phys);
KZ_API int reg_write(uint64_t phys, uint32_t value);

/* ---- catalogue ---- */

#define KZ_SNS_ENTRY(X)                                              \
    KZ_API SnsHandle *GetSns##X(const MediaCameraCfg *cfg);            \
    KZ_API void InitSnsAttr##X(SnsHandle *sns);                      \
    KZ_API void InitDevAttr##X(SnsHandle *sns);                      \
    KZ_API void InitPipeAttr##X(SnsHandle *sns);                     \
    KZ_API void InitMipiRxAttr##X(SnsHandle *sns);                   \
    KZ_API void InitChnAttr##X(SnsHandle *sns);                      \
    KZ_API int32_t RegisterSensor##X(SnsHandle *sns, uint8_t pipe);  \
    KZ_API int32_t UnRegisterSensor##X(SnsHandle *sns, uint8_t pipe);\
    KZ_API int32_t RegisterAeAlgLib##X(SnsHandle *sns, uint8_t pipe);\
    KZ_API int32_t UnRegisterAeAlgLib##X(uint8_t pipe);              \
    KZ_API int32_t RegisterAwbAlgLib##X(uint8_t pipe);               \
    KZ_API int32_t UnRegisterAwbAlgLib##X(uint8_t pipe);

KZ_SNS_ENTRY(OS04a10)
KZ_SNS_ENTRY(IMX334)
KZ_SNS_ENTRY(GC4653)
KZ_SNS_ENTRY(OS08A20)
KZ_SNS_ENTRY(IMX415)
KZ_SNS_ENTRY(TP9950)
KZ_SNS_ENTRY(XS9950)
KZ_SNS_ENTRY(TP9951)

/* ---- image buffer pools ---- */

KZ_API uint64_t CalcImgBufSize(uint32_t first, uint32_t second, int32_t format, int32_t extra);
KZ_API uint8_t AddPool2Plan(KZ_POOL_FLOORPLAN_T *plan, uint8_t used, const KZ_POOL_CONFIG_T *entry);
/* One description: a word the plan ignores, width, height, format, blocks. */
typedef struct SnsImgDesc {
    uint32_t nReserved;
    uint32_t nWidth;
    uint32_t nHeight;
    int32_t eFormat;
    uint32_t nBlkCnt;
} SnsImgDesc;
KZ_API uint8_t CalcISPPool(const SnsImgDesc *desc, uint8_t count, KZ_POOL_FLOORPLAN_T *plan);
KZ_API int BuffPoolInit(KZ_POOL_FLOORPLAN_T *plan, uint8_t used);
KZ_API int BuffPoolExit(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_SENSOR_H */
