/*
 * Colour space converters 0 (id 12) and 1 (id 13), gamma (id 14), the YUV
 * scaler (id 16) and the dynamic range compression module (id 17) of the
 * per-frame module list, with the steps they are built from.
 *
 * The converters and gamma turn the pipe's stored records into their
 * blocks' settings on init and when the record's `updated` flag is set
 * (gamma in automatic mode also when the gain or lux reference moves); the
 * scaler sends the channel record (kz_isp_alg_yuv.h) of the pipe's channel
 * sizes over its partition grid. The dynamic range compression module owns
 * a YDRC and an IDRC logic object per pipe (made at init, freed at deinit)
 * that the HDR noise reduction run asks for the NPU's records with
 * isp_mod_ydrc_update and isp_mod_idrc_update.
 */
#ifndef KZ_ISP_ALG_YUV_MODS_H
#define KZ_ISP_ALG_YUV_MODS_H

#include "kz_cam_pdb.h"
#include "kz_instract_pdb.h"
#include "kz_isp_alg.h"
#include "kz_isp_alg_yuv.h"
#include "kz_isp_drv_color.h"
#include "kz_isp_logic.h"
#include "kz_isp_pdb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define ISP_CSC0_ERR_PARAM 24577
#define ISP_CSC0_ERR_INIT 24578
#define ISP_CSC0_ERR_SETUP 24579
#define ISP_CSC0_ERR_DEINIT 24580
#define ISP_CSC1_ERR_PARAM 28673
#define ISP_CSC1_ERR_INIT 28674
#define ISP_CSC1_ERR_SETUP 28675
#define ISP_CSC1_ERR_DEINIT 28676
#define ISP_GAMMA_ERR_PARAM 49153
#define ISP_SCL_ERR_PARAM 65025
#define ISP_DRC_ERR_PARAM 0xA005
#define ISP_MOD_ERR_MALLOC 4124

KZ_API int32_t kz_isp_mod_register_csc0(IspAlgList *list, IspAlgInsertFn insert);
KZ_API int32_t isp_mod_csc0_init(IspModArg *arg);
KZ_API int32_t isp_mod_csc0_process(IspModArg *arg, void *result);
KZ_API int32_t isp_mod_csc0_deinit(IspModArg *arg);
KZ_API int32_t kz_isp_mod_register_csc1(IspAlgList *list, IspAlgInsertFn insert);
KZ_API int32_t isp_mod_csc1_init(IspModArg *arg);
KZ_API int32_t isp_mod_csc1_process(IspModArg *arg, void *result);
KZ_API int32_t isp_mod_csc1_deinit(IspModArg *arg);
KZ_API int32_t kz_isp_mod_register_gamma(IspAlgList *list, IspAlgInsertFn insert);
KZ_API int32_t isp_mod_gamma_init(IspModArg *arg);
KZ_API int32_t isp_mod_gamma_process(IspModArg *arg, void *result);
KZ_API int32_t isp_mod_gamma_deinit(IspModArg *arg);
KZ_API int32_t kz_isp_mod_register_yuv_scl(IspAlgList *list, IspAlgInsertFn insert);
KZ_API int32_t isp_mod_yuv_scl_init(IspModArg *arg);
KZ_API int32_t isp_mod_yuv_scl_process(IspModArg *arg, void *result);
KZ_API int32_t isp_mod_yuv_scl_deinit(IspModArg *arg);
KZ_API int32_t kz_isp_mod_register_ydrc_idrc(IspAlgList *list, IspAlgInsertFn insert);
KZ_API int32_t isp_mod_ydrc_idrc_init(IspModArg *arg);
KZ_API int32_t isp_mod_ydrc_idrc_deinit(IspModArg *arg);

/* The converter 0 driver record of a stored record: offsets from the
 * pipe's black-level offsets (8.2), negative matrix elements as 10-bit and
 * negative taps as 7-bit two's-complement fields. */
KZ_API void __csc0_param_convert(uint32_t pipe, const Csc0StoredParam *rec, csc0_config *out);

/* The 65-point LUT re-sampled for a black-level offset `offset` (8-bit
 * units) over the key points of LUT mode 0 (linear) or 1 (denser near
 * black). */
KZ_API void __gammma_lut_convert(uint32_t lut_mode, const uint16_t *in, uint16_t *out, float offset);
/* 0, or -1 when a group's range is not ordered. */
KZ_API int32_t __gamma_check_para(const GammaAutoStored *auto_param);
/* The curve of reference x: the group LUT x falls in, or the blend of the
 * two around a gap. -1 (nothing written) with no groups. */
KZ_API int32_t __gamma_curve_interpo(const GammaAutoStored *auto_param, uint32_t x, uint16_t *out);

/* x to the nearest even integer (halves away from zero first). */
KZ_API double __round_to_even(double x);
/* The scaler and write-DMA tables of every partition of the pipe's grid
 * for an input of w x h and the channel sizes: 0, -1 ("should be
 * divisible") when a size does not divide by the partition counts. A grid
 * with a count of 0 writes nothing; a channel 1 or 2 of width or height 0
 * gets zero entries for itself and the channels behind it. */
KZ_API int32_t __calc_partion_info(uint32_t w, uint32_t h, const isp_chn_pdb_t *chn, const InstractPipeParam *grid,
                                   IspSclEntry scl[ISP_SCL_NUM][ISP_SCL_PART_MAX][ISP_SCL_PART_MAX],
                                   IspWdmaEntry wdma[ISP_SCL_CHN_NUM][ISP_SCL_PART_MAX][ISP_SCL_PART_MAX]);

/* The NPU's records for an HDR ratio (1 to 32) from the pipe's objects: 0,
 * or -1 (record untouched) for a pipe above 7 or without objects. The
 * HDR-NR run's isp_npu_ydrc_calc and isp_npu_idrc_calc. */
KZ_API int32_t isp_mod_ydrc_update(uint32_t pipe, YdrcHwParam *out, float ratio);
KZ_API int32_t isp_mod_idrc_update(uint32_t pipe, IdrcHwParam *out, float ratio);

/* Test hooks: the scaler's running mark and update requests back to their
 * start; a pipe's update request (0 none, 1 or 2 pending). */
KZ_API void isp_mod_yuv_scl_testing_reset(void);
KZ_API uint32_t isp_mod_yuv_scl_testing_request(uint32_t pipe);
/* The DRC objects of a pipe (null when not made). */
KZ_API void *isp_mod_drc_testing_ydrc(uint32_t pipe);
KZ_API void *isp_mod_drc_testing_idrc(uint32_t pipe);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ISP_ALG_YUV_MODS_H */
