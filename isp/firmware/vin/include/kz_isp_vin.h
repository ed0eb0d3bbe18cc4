/*
 * Video input inside the library: the firmware context and its pipes, the
 * sensor contexts, the pools, and the functions the exported interface is
 * built from (pipe wiring, sensor steps, frame dispatch).
 */
#ifndef KZ_ISP_VIN_H
#define KZ_ISP_VIN_H

#include <pthread.h>
#include <stdint.h>

#include "kz_cam_pdb.h"
#include "kz_isp_alg.h"
#include "kz_isp_comm.h"
#include "kz_isp_drv.h"
#include "kz_isp_fw_stat.h"
#include "kz_isp_list.h"
#include "kz_velarn.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VIN_ERR_FW_INIT      0x80110112u /* the firmware system init failed */
#define VIN_ERR_NO_HANDLE    0x80110113u /* a record was missing for the pipe control */
#define VIN_ERR_NOT_SUPPORT  0x80010114u
#define VIN_ERR_IRQ_QUERY    0x80010188u
#define VIN_ERR_NO_DEFAULTS  0x80010183u
#define VIN_EVENT_SOURCE     17u          /* suspend and resume */
#define VIN_WAKE_LOCK        17u
#define VIN_FRAME_WAIT_MS    1100u

/* Sleep states. */
typedef enum {
    ISP_AWAKE = 0,
    ISP_ENTERING_SLEEP = 1,
    ISP_ASLEEP = 2,
    ISP_WAKING = 3,
} IspSleepState;

typedef struct {
    uint32_t nPipe;      /* left 0: pools are shared */
    uint32_t nPoolId;
    uint32_t nBlkSize;
} IspPoolNode;

typedef struct {
    uint32_t nReserved[3];
    KZ_SNS_OBJ_T tSnsObj;
    SnsDefaultParams tDefault;
    SnsRegSyncRecord tRegSync;
} SensorCtx;

typedef struct {
    IspFsm *pFsm;                 /* "isp_fw_pipe", states 0..6 */
    IspFwModCtx *pModCtx;         /* between KZ_ISP_Open and KZ_ISP_Close */
    IspDrvHandle *hDrv;           /* from the pipe's start */
    IspFwStatCtx tStat;           /* the statistics area */
    IspAlgResultArea tResult;     /* the 3A result area */
    uint32_t nSnsRegistered;
    uint8_t nEisEnable;
    uint8_t nPfrEnable;
    uint8_t nNpuBypass;           /* set at the start: no Bayer raw captures for the NPU */
    uint8_t nYuvSource;
    uint32_t nRawSclPoolId;
    uint32_t nFrameSrc[3];        /* per frame-source index */
    uint8_t nRawSclMode;          /* chosen at start */
    uint8_t nPfrMask;             /* the PFR mask is needed */
    uint8_t nFeofChn;             /* channel bits of the capture in progress */
    uint8_t nStatCreated;
    uint8_t nNpuStarted;          /* the NPU contexts of the start exist */
    uint8_t nPad[3];
    void *pIqState;               /* the image-quality state (IqPipeState), from the first record */
    uint32_t nPfrMaskRatio;       /* input width / PFR mask width, from the PFR model; 0 without */
    uint8_t nNpuCreated;          /* the pipe's HDR-NR models exist */
    uint8_t nPad2[3];
    uint32_t nNpuRunMode;         /* the model version the last HDR-NR run reported */
    /* The WNR area (NpuWnrParam of the AI-ISP records): exposure summary,
     * changed flag, the IQ WNR record. */
    uint64_t aNpuWnr[(16 + sizeof(KZ_ISP_IQ_WNR_PARAM_T) + 7) / 8];
} VinPipeCtx;

typedef struct {
    IspFsm *isp_fw_fsm;           /* first: the interrupt thread reads it */
    VinPipeCtx *pPipe[KZ_VIN_MAX_PIPE];
    void *pHdrNrCtx;
    void *pNpuModelTable;
    uint8_t nNpuPipeNum;
    uint8_t nDdrFlag;             /* 1 when the DDR width is not the full one */
    uint8_t nPad[2];
    void *pEisCtx;
    void *pPfrCtx;
    pthread_mutex_t tMutex;
    uint32_t nTxWord;
    kz_dlist_t *pPoolList;
} VinGlobalCtx;

/* The context, or null before KZ_VIN_Init. */
KZ_API VinGlobalCtx *isp_fw_vin_ctx(void);
KZ_API VinPipeCtx *isp_fw_vin_pipe(uint32_t pipe);
KZ_API IspSleepState isp_fw_sleep_state(void);

/* Positive internal codes become 0x80010100 + k; negative stay. */
KZ_API int32_t isp_fw_conv_code(int32_t code);

KZ_API int32_t isp_fw_pipe_ctrl_set(uint32_t pipe, VinGlobalCtx *ctx, const uint8_t key[4]);
KZ_API int32_t isp_fw_pipe_ctrl_get(uint32_t pipe, uint8_t key[4]);
/* The key the pipe gets at its start. */
KZ_API int32_t isp_fw_pipe_ctrl_key(uint32_t pipe, VinGlobalCtx *ctx, uint8_t key[4]);
KZ_API int32_t isp_fw_sys_vreg_pipe_create(VinGlobalCtx *ctx, uint32_t pipe);
KZ_API int32_t isp_fw_sys_vreg_pipe_destory(uint32_t pipe);
KZ_API int32_t isp_fw_sys_vreg_pipe_init_finish(uint32_t pipe);
KZ_API int32_t isp_fw_sys_vreg_pipe_deinit(uint32_t pipe);
KZ_API int32_t isp_fw_pipe_raw_scaler_pool_create(uint32_t pipe);
KZ_API int32_t isp_fw_pipe_pfr_mask_pool_create(uint32_t pipe);
KZ_API int32_t isp_fw_SuspendResumeCallBack(int32_t event);
KZ_API int32_t isp_fw_pipe_entersleep(void);
KZ_API int32_t isp_fw_pipe_exitsleep(void);

/* ---- sensor ---------------------------------------------------------- */
KZ_API SensorCtx *kz_isp_sns_ctx(uint32_t pipe);
KZ_API int32_t kz_isp_sns_get_id(uint32_t pipe);
KZ_API int32_t kz_isp_sns_switch(uint32_t pipe, int32_t mode);
KZ_API int32_t kz_isp_sns_sensor_init(uint32_t pipe, int32_t mode);
KZ_API int32_t kz_isp_sns_sensor_exit(uint32_t pipe, int32_t value);
KZ_API int32_t kz_isp_sns_set_streaming(uint32_t pipe, int32_t on);
KZ_API int32_t kz_isp_sns_set_mode(uint32_t pipe, const KZ_VIN_SNS_ATTR_T *attr);
KZ_API int32_t kz_isp_sns_get_mode(uint32_t pipe, KZ_VIN_SNS_ATTR_T *attr);
KZ_API int32_t kz_isp_sns_set_wdr_mode(uint32_t pipe, int32_t mode);
KZ_API int32_t kz_isp_sns_set_testpattern(uint32_t pipe, int32_t mode, void *record);
KZ_API int32_t kz_isp_sns_get_black_level(uint32_t pipe, void *out);
KZ_API int32_t kz_isp_sns_get_default_param(uint32_t pipe, SnsDefaultParams **out);
KZ_API int32_t kz_isp_sns_update_sns_reg(uint32_t pipe);
KZ_API int32_t kz_isp_sns_get_sns_reg(uint32_t pipe, SnsRegSyncRecord **out);
KZ_API int32_t isp_sns_proc_switch_mode(uint32_t pipe, const KZ_VIN_SNS_ATTR_T *attr);
KZ_API int32_t isp_sns_proc_sensor_init(uint32_t pipe);
KZ_API int32_t isp_sns_proc_sensor_exit(uint32_t pipe);
KZ_API int32_t isp_sns_proc_regs_sync_cfg(uint32_t pipe);
/* The pipe's test-pattern record {switch mode, sensor init}. */
KZ_API const uint32_t *isp_sns_test_pattern_record(uint32_t pipe);

/* The default IQ parameters of the registered sensor (kz_isp_iq.h). */
KZ_API int32_t kz_isp_iq_load_dft_params_by_snsdrv(uint32_t pipe);

/* ---- frames ------------------------------------------------------------ */
KZ_API int32_t ife_wdma_feof_handler(uint32_t pipe, uint32_t chn, uint32_t status, void *ctx);
KZ_API int32_t itp_yuv_wdma_done_handler(uint32_t pipe, uint32_t chn, uint32_t status, void *ctx);
/* Exposure 0 of a capture to the back end (the direct path), every other
 * exposure back to the driver. */
KZ_API int32_t isp_fw_ife_itp_direct(uint32_t pipe, void *const *frames, uint32_t count);
KZ_API uint32_t isp_fw_feof_count(void);

/* The frame node's fields that the dispatch writes. */
#define VIN_NODE_DISPATCH_OFF   256 /* u32 zero, u8 Bayer pattern, u8 owner 16 */
#define VIN_NODE_OWNER_OFF      261
#define VIN_NODE_FURTHER_OFF    264
#define VIN_NODE_IDRC_FLAG_OFF  268
#define VIN_NODE_IDRC_OFF       272
#define VIN_NODE_OWNER_ITP      16

#ifdef __cplusplus
}
static_assert(VIN_NODE_IDRC_OFF + sizeof(kz_cam_idrc_attr_t) <= ISP_NODE_RAW_OFF, "IDRC block inside the node");
#endif

#endif /* KZ_ISP_VIN_H */
