/*
 * The statistics getters' histogram post-processing and the NPU capability
 * builder as plain functions over caller buffers, for the tests and the
 * fuzz targets (the getters call the same code).
 *
 * Every function is safe for arbitrary bytes: the post-processing reads
 * and writes only inside the AE statistics record for any offset and gain;
 * the capability builder reads each list's count bounded by 16, each name
 * within its 256 bytes, and adds at most 64 entries.
 */
#ifndef KZ_ISP_IQ_STATS_TESTING_H
#define KZ_ISP_IQ_STATS_TESTING_H

#include <stddef.h>
#include <stdint.h>

#include "kz_ai_isp.h"     /* IspNpuModelMember, IspNpuModelTable */
#include "kz_root.h"
#include "kz_velarn_iq.h"  /* the statistics and capability records */

#ifdef __cplusplus
extern "C" {
#endif

/* Where the four histogram blocks of an AE statistics record lie. */
#define KZ_ISP_IQ_AE_HIST_BLOCK0 295000u
#define KZ_ISP_IQ_AE_HIST_BLOCK 12552u
#define KZ_ISP_IQ_AE_HIST_RAW 0u          /* 256 bins of four u32 */
#define KZ_ISP_IQ_AE_HIST_STRETCHED 4352u /* 256 bins of four u32 */
#define KZ_ISP_IQ_AE_HIST_BIN_NUM 8448u   /* u16 */
#define KZ_ISP_IQ_AE_HIST_CLIPPED 8452u   /* 256 bins of four u32 */

/* The clip point K of an ISP gain (U.10): the first bin that the gain lifts
 * to 255, or 255 when none does (a gain below 1.0). */
KZ_API uint32_t kz_isp_iq_ae_clip_point(uint32_t isp_gain);
/* The post-processing of a copied AE statistics record of `size` bytes (at
 * least 345,208, any alignment) for the black offset `offset` and the ISP
 * gain `isp_gain`: spreading, the bin count in all four blocks, the clipped
 * histogram. 0, or -1 for a null or short buffer (nothing written). */
KZ_API int32_t kz_isp_iq_ae_hist_process(void *stat, size_t size, uint16_t offset, uint32_t isp_gain);

/* One model into the capability record with the black offset `offset`: 1
 * added, 0 not (its name is listed already, or the record is full), -1 for
 * a null argument. */
KZ_API int32_t kz_isp_iq_npu_cap_add(KZ_ISP_IQ_NPU_CAPABILITY_T *cap, const IspNpuModelMember *model,
                                     uint16_t offset);
/* The same with the pipe's first ISP offset. */
KZ_API int32_t kz_isp_add_npu_capability(uint32_t pipe, KZ_ISP_IQ_NPU_CAPABILITY_T *cap,
                                         const IspNpuModelMember *model);
/* The record of a model table: the count set to 0, then the dummy HCG,
 * dummy LCG, HCG and LCG lists in that order. The count, or 0 for a null
 * argument. */
KZ_API uint32_t kz_isp_iq_npu_cap_build(KZ_ISP_IQ_NPU_CAPABILITY_T *cap, const IspNpuModelTable *table,
                                        uint16_t offset);

#ifdef __cplusplus
}
#endif

#endif
