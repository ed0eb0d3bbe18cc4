/*
 * The NPU ISP manager as the ISP firmware reaches it: the manager record
 * (IspNpuManager, kz_ai_isp.h) with its model manager configuration whose
 * per-pipe slots hold each pipe's model record (IspNpuModelPipe) and its
 * current model table, and the queries of the current model that video
 * input reads when a pipe starts (the compression mode of the IFE write and
 * ITP read DMAs, the IFE-NPU handshake and the merge of exposures).
 *
 * Until the manager lands there is no kit and no model file: init makes the
 * kit context and both configuration tables; a pipe's records exist from
 * kz_isp_npu_create (the model table built from the table parameters, its
 * first entry the current member) or when a host sets its table
 * (kz_isp_npu_host_set_table); every query gives 0 unless a test scripts it
 * (testing/kz_isp_npu_mgr_testing.h). An HDR-NR run takes its output
 * buffers from the device (ISP_SYS_BUF_GET, source 5), writes output 0 as
 * a copy of the long exposure or, scripted, the per-sample rounded mean of
 * the long exposure and the reference frame (both in the raw layout of the
 * pipe's frames), and reports model version 2, model type 1 and one output; with the handshake it calls the early
 * wake-up callback with output 0 before it returns.
 * The EIS and PFR runs write an all-zero motion grid and a mask of the
 * input's sequence number (npu_isp_eis_pfr.cpp).
 */
#ifndef KZ_ISP_NPU_MGR_H
#define KZ_ISP_NPU_MGR_H

#include <stdint.h>

#include "kz_ai_isp.h"
#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_API int32_t isp_npu_cur_fbcdc_en_get(void *mgr, uint32_t pipe);
KZ_API int32_t isp_npu_cur_hsk_en_get(void *mgr, uint32_t pipe);
KZ_API int32_t isp_npu_cur_merge_en_get(void *mgr, uint32_t pipe);

/* The kit context {task type, 0, 0} and the two configuration tables of a
 * manager whose task type the caller set; 0, or -1 (null manager, or out
 * of memory after its message). */
KZ_API int32_t kz_isp_npu_init(IspNpuManager *mgr);
/* Frees every per-pipe record of both tables, both tables and the kit
 * context; 0, -1 for null. */
KZ_API int32_t kz_isp_npu_deinit(IspNpuManager *mgr);

/* A pipe's NPU state and model record: for HDR-NR from the table
 * parameters (IspNpuTableParam); for EIS or PFR from the model record of
 * that kind (IspNpuEisModelParam or IspNpuPfrModelParam, whose PFR model
 * geometry the call fills in). A former pipe's records are replaced; 0 or
 * -1. */
KZ_API int32_t kz_isp_npu_create(IspNpuManager *mgr, uint32_t pipe, void *param);
KZ_API int32_t kz_isp_npu_destroy(IspNpuManager *mgr, uint32_t pipe);
/* One run of the pipe (the run input of the manager's kind): 0, or -1 (no
 * model for the pipe, an unknown kind: "error task type!"). */
KZ_API int32_t kz_isp_npu_run(IspNpuManager *mgr, uint32_t pipe, IspNpuRunInput *input);
KZ_API int32_t isp_npu_bypass_set(IspNpuManager *mgr, uint32_t pipe, uint32_t bypass);
/* mode: 1 automatic, 2 manual. */
KZ_API int32_t isp_npu_auto_mode_set(IspNpuManager *mgr, uint32_t pipe, uint32_t mode);
KZ_API int32_t isp_npu_ref_mode_set(IspNpuManager *mgr, uint32_t pipe, uint32_t mode);
KZ_API int32_t isp_npu_cur_member_get(IspNpuManager *mgr, uint32_t pipe, char *wbt_name, char *model_name,
                                      uint8_t *level_2d, uint8_t *level_3d, uint8_t *spatial_mr, uint8_t *spatial_br,
                                      uint8_t *temporal_mr, uint8_t *temporal_br, int16_t *bias_in,
                                      int16_t *bias_out);
KZ_API int32_t isp_npu_cur_member_set(IspNpuManager *mgr, uint32_t pipe, const char *model_name, uint8_t level_2d,
                                      uint8_t level_3d, uint8_t spatial_mr, uint8_t spatial_br, uint8_t temporal_mr,
                                      uint8_t temporal_br, int16_t bias_in, int16_t bias_out);
KZ_API int32_t isp_npu_table_param_update(IspNpuManager *mgr, uint32_t pipe, const IspNpuTableParam *param);
KZ_API int32_t isp_npu_table_affine_param_update(IspNpuManager *mgr, uint32_t pipe, const IspNpuTableParam *param);
KZ_API int32_t isp_npu_table_param_get(IspNpuManager *mgr, uint32_t pipe, IspNpuTableParam *out);

/* Host control for tests: pipe's current model table becomes a copy of
 * `table` (table A of the pipe's model record, made when absent); a null
 * table leaves the record without a current table. 0, or -1 (no model
 * manager, pipe above 7, out of memory). */
KZ_API int32_t kz_isp_npu_host_set_table(IspNpuManager *mgr, uint32_t pipe, const IspNpuModelTable *table);
/* Frees the pipe's model record (its slot empty again); 0 or -1. */
KZ_API int32_t kz_isp_npu_host_drop_pipe(IspNpuManager *mgr, uint32_t pipe);

#ifdef __cplusplus
}
#endif

#endif
