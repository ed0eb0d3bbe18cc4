/*
 * The NPU tasks of the ISP firmware as video input calls them: HDR noise
 * reduction (its task context, per-pipe contexts, reference buffers, the
 * task node queue and the idle test) and the noise-reduction parameters of
 * a pipe; the YUV scaler update of a channel change comes from the scaler
 * module (kz_isp_alg_yuv.h, included here).
 *
 * Until the noise reduction runs on the NPU these entry points keep the
 * codes and the hand-over rules: a noise-reduction node hands exposure 0 to
 * the back end as a pipe without the NPU does and gives the other exposures
 * back. The stabilisation and purple-fringe tasks are the real ones
 * (kz_isp_fw_eis_pfr.h, included below).
 */
#ifndef KZ_ISP_FW_NPU_H
#define KZ_ISP_FW_NPU_H

#include <stdint.h>

#include "kz_isp_alg_yuv.h" /* kz_isp_mod_yuv_scale_update */
#include "kz_root.h" /* KZ_API */

#ifdef __cplusplus
extern "C" {
#endif

/* What a pipe's NPU contexts are created from. */
typedef struct {
    uint32_t nWidth;
    uint32_t nHeight;   /* rounded up to 16 for the noise reduction */
    uint32_t nRawType;
    uint32_t nHdrMode;  /* exposures */
    uint32_t nBayer;
    uint32_t nWord7;    /* the pipe attribute's word after eSnsMode */
    void *pVinCtx;
} NpuPipeRecord;

/* A capture handed to the noise-reduction task: the pipe, the exposure
 * count, the device's size and the exposures' frame nodes, long first. */
typedef struct {
    uint32_t nPipe;
    uint32_t nFrameNum;
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nReserved[4];
    void *pFrame[3];
} HdrNrTaskNode;

#ifdef __cplusplus
}
#endif

/* The stabilisation and purple-fringe tasks (isp/firmware/npu/eis_pfr). */
#include "kz_isp_fw_eis_pfr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- noise reduction --------------------------------------------------- */
/* The HDR-NR slot is two words: the task context, then the NPU manager of
 * the HDR-NR model set (IspNpuManager, kind 0), which init makes through the
 * manager's kz_isp_npu_init (0x8001010B without the firmware context or a
 * slot, 0x80010118 out of memory) and deinit frees. */
KZ_API int32_t isp_fw_npu_hdrnr_init(void **slot);
KZ_API int32_t isp_fw_npu_hdrnr_deinit(void **slot);
KZ_API int32_t isp_fw_npu_hdrnr_create(void **slot, uint32_t pipe, const NpuPipeRecord *rec);
KZ_API int32_t isp_fw_npu_hdrnr_destory(void **slot, uint32_t pipe);
KZ_API int32_t isp_fw_npu_hdrnr_prepare_buf(void **slot, uint32_t pipe);
KZ_API int32_t isp_fw_npu_hdrnr_release_prepare_buf(void **slot, uint32_t pipe);
/* 1 idle, 0 busy. */
KZ_API int32_t npu_task_status_check(void *task);
/* Queues the node (copied); timeout 0 never waits. */
KZ_API int32_t npu_hdrnr_add_task(void *task, const HdrNrTaskNode *node, int32_t timeout);
/* The task's mode and model table as the image-quality path sets them
 * (pipe 0..7 else -1, a null slot or record -1): the table calls keep a
 * per-pipe copy of the IQ NPU record (KZ_ISP_IQ_NPU_PARAM_T), the get hands
 * it back with bUpdateTable 0 (the zeroed record before any set, logged);
 * the member set refuses in automatic mode. */
KZ_API int32_t isp_fw_npu_hdrnr_created(void *slot, uint32_t pipe);
KZ_API int32_t isp_fw_npu_hdrnr_model_table_param_set(void **slot, uint32_t pipe, const void *iq_npu);
KZ_API int32_t isp_fw_npu_hdrnr_model_table_affine_param_update(void **slot, uint32_t pipe, const void *iq_npu);
KZ_API int32_t isp_fw_npu_hdrnr_model_table_param_get(void **slot, uint32_t pipe, void *iq_npu);
KZ_API int32_t isp_fw_npu_hdrnr_auto_mode_set(void **slot, uint32_t pipe, uint32_t on);
KZ_API int32_t isp_fw_npu_hdrnr_ref_mode_set(void **slot, uint32_t pipe, uint32_t mode);
KZ_API int32_t isp_fw_npu_hdrnr_bypass_set(void **slot, uint32_t pipe, uint32_t bypass);
KZ_API int32_t isp_fw_npu_hdrnr_cur_member_set(void **slot, uint32_t pipe, const char *model, uint32_t level2d,
                                               uint32_t level3d, uint32_t spatial_mr, uint32_t spatial_br,
                                               uint32_t temporal_mr, uint32_t temporal_br, int32_t bias_in,
                                               int32_t bias_out);
KZ_API int32_t isp_fw_npu_hdrnr_cur_member_get(void **slot, uint32_t pipe, char *wbt_model, char *model,
                                               uint32_t *level2d, uint32_t *level3d, uint32_t *spatial_mr,
                                               uint32_t *spatial_br, uint32_t *temporal_mr, uint32_t *temporal_br,
                                               int32_t *bias_in, int32_t *bias_out);
/* What the mode calls stored for a pipe (test use). */
typedef struct {
    uint32_t nAutoMode, nRefMode, nBypass, nSets;
    uint32_t nMember[6];
    int32_t nBias[2];
    char szModel[256];
} NpuHdrNrModes;
KZ_API int32_t isp_fw_npu_hdrnr_modes(uint32_t pipe, NpuHdrNrModes *out);
KZ_API int32_t isp_fw_wnr_param_set(uint32_t pipe, const void *param, uint32_t size);
KZ_API int32_t isp_fw_wnr_param_get(uint32_t pipe, void *param, uint32_t size);

/* ---- YUV scaler -------------------------------------------------------- */
/* kz_isp_mod_yuv_scale_update: the YUV scaler module's (kz_isp_alg_yuv.h). */

#ifdef __cplusplus
}
#endif

#endif /* KZ_ISP_FW_NPU_H */
