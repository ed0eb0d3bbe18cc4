/*
 * The NPU ISP manager of the AI-ISP: one manager record (IspNpuManager,
 * kz_ai_isp.h) per NPU stage (HDR-NR, EIS or PFR) serving pipes 0 to 7. It
 * owns the kit context of the AI kit layer, the table of NPU pipe states and
 * the table of model manager records (kz_isp_npu_model_mgr.h); everything
 * per pipe lives in those two records. Runs are synchronous on the calling
 * task thread; no lock (the model tables are double-buffered and switched by
 * the HDR-NR run itself).
 *
 * Every operation returns 0 or -1 unless said otherwise; pipes above 7 are
 * refused. Every name has C linkage.
 */
#ifndef KZ_ISP_NPU_MGR_H
#define KZ_ISP_NPU_MGR_H

#include <stdint.h>

#include "kz_ai_isp.h"
#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What isp_npu_config_get reports of a pipe's NPU state. */
typedef struct {
    uint16_t width;
    uint16_t height;
    uint32_t raw_type;
    uint32_t hdr_mode;
    uint32_t bayer;
    uint32_t cfg_a;
    YdrcHwParam *ydrc;
    IspNpuLastTask *last_task;
} IspNpuConfig;

/* The kit context {task type, 0, 0} and the two configuration tables of a
 * manager whose task type the caller set; a second init replaces them. */
KZ_API int32_t kz_isp_npu_init(IspNpuManager *mgr);
/* Frees every per-pipe record of both tables (pipes must have been
 * destroyed: their models are not released here), both tables and the kit
 * context; harmless twice. */
KZ_API int32_t kz_isp_npu_deinit(IspNpuManager *mgr);

/* The pipe's NPU state and model record: `param` is IspNpuTableParam for
 * HDR-NR, IspNpuEisModelParam for EIS, IspNpuPfrModelParam for PFR (whose IO
 * sizes and loaded flag are written back). A former pipe's records are
 * replaced. The model manager's result. */
KZ_API int32_t kz_isp_npu_create(IspNpuManager *mgr, uint32_t pipe, void *param);
KZ_API int32_t kz_isp_npu_destroy(IspNpuManager *mgr, uint32_t pipe);
KZ_API int32_t kz_isp_npu_cancel(IspNpuManager *mgr, uint32_t pipe);
/* One task of the manager's type: 0, -1 or the kit layer's code. */
KZ_API int32_t kz_isp_npu_run(IspNpuManager *mgr, uint32_t pipe, IspNpuRunInput *input);

KZ_API int32_t isp_npu_bypass_set(IspNpuManager *mgr, uint32_t pipe, uint32_t bypass);
KZ_API int32_t isp_npu_bypass_get(IspNpuManager *mgr, uint32_t pipe, uint8_t *bypass);
/* mode: 1 automatic, 2 manual. */
KZ_API int32_t isp_npu_auto_mode_set(IspNpuManager *mgr, uint32_t pipe, uint32_t mode);
KZ_API int32_t isp_npu_auto_mode_get(IspNpuManager *mgr, uint32_t pipe, uint32_t *mode);
KZ_API int32_t isp_npu_ref_mode_set(IspNpuManager *mgr, uint32_t pipe, uint32_t mode);
KZ_API int32_t isp_npu_ref_mode_get(IspNpuManager *mgr, uint32_t pipe, uint8_t *mode);

/* The current member's weight-table (model) name and file path (256 bytes
 * each), its selected levels, current NR strengths and biases. */
KZ_API int32_t isp_npu_cur_member_get(IspNpuManager *mgr, uint32_t pipe, char *wbt_name, char *model_name,
                                      uint8_t *level_2d, uint8_t *level_3d, uint8_t *spatial_mr, uint8_t *spatial_br,
                                      uint8_t *temporal_mr, uint8_t *temporal_br, int16_t *bias_in,
                                      int16_t *bias_out);
/* Manual mode only: the member named `model_name` gets these values and
 * becomes current. */
KZ_API int32_t isp_npu_cur_member_set(IspNpuManager *mgr, uint32_t pipe, const char *model_name, uint8_t level_2d,
                                      uint8_t level_3d, uint8_t spatial_mr, uint8_t spatial_br, uint8_t temporal_mr,
                                      uint8_t temporal_br, int16_t bias_in, int16_t bias_out);
KZ_API int32_t isp_npu_table_param_update(IspNpuManager *mgr, uint32_t pipe, const IspNpuTableParam *param);
KZ_API int32_t isp_npu_table_affine_param_update(IspNpuManager *mgr, uint32_t pipe, const IspNpuTableParam *param);
/* The pipe's geometry from its NPU state, the rest from the current table
 * (the NPU mode word is not written back). */
KZ_API int32_t isp_npu_table_param_get(IspNpuManager *mgr, uint32_t pipe, IspNpuTableParam *out);
KZ_API int32_t isp_npu_config_get(IspNpuManager *mgr, uint32_t pipe, IspNpuConfig *out);

/* Features of the current table that video input programs at pipe start
 * (`mgr` is the IspNpuManager): frame compression 0 to 3 (-1 without a
 * current table), IFE-NPU handshake 1 or 0, HDR merge 1 or 0. */
KZ_API int32_t isp_npu_cur_fbcdc_en_get(void *mgr, uint32_t pipe);
KZ_API int32_t isp_npu_cur_hsk_en_get(void *mgr, uint32_t pipe);
KZ_API int32_t isp_npu_cur_merge_en_get(void *mgr, uint32_t pipe);
/* Nothing to do; 0. */
KZ_API int32_t isp_npu_cur_table_get(void);

/* The HDR-NR run of a pipe and its output buffers (kz_isp_npu_run's work
 * for task type 0). */
int32_t __isp_npu_hdrnr_run(IspNpuManager *mgr, uint32_t pipe, IspNpuRunInput *input);
int32_t __isp_npu_get_buffer(IspNpuManager *mgr, uint32_t pipe, IspNpuHdrnrRunInput *input, IspNpuHdrnrTask *task);
int32_t __isp_npu_eis_run(IspNpuManager *mgr, uint32_t pipe, IspNpuRunInput *input);
int32_t __isp_npu_pfr_run(IspNpuManager *mgr, uint32_t pipe, IspNpuRunInput *input);
/* An NR strength from the member's reference points: x is gain x 1024 for
 * reference mode 1, else lux x 1024. */
uint8_t kz_isp_npu_calc_ref_interp(uint8_t ref_mode, uint8_t count, uint32_t gain_1024, uint32_t lux_1024,
                                   const uint32_t *ref_values, const uint8_t *strengths);

/* Output buffers an HDR-NR run waits for: one try and five more, each after
 * a 1 ms sleep on the platform clock. */
#define ISP_NPU_BUF_ATTEMPTS 6
#define ISP_NPU_BUF_WAIT_US 1000u
/* The pipe's NPU frame pool (ISP_SYS_BUF_GET source). */
#define ISP_NPU_BUF_SOURCE 5u

#ifdef __cplusplus
}
#endif

#endif /* KZ_ISP_NPU_MGR_H */
