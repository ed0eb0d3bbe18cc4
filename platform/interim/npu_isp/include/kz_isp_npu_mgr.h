/*
 * The NPU ISP manager's queries of the current model that video input reads
 * when a pipe starts: the compression mode of the IFE write and ITP read
 * DMAs, the IFE-NPU handshake and the merge of exposures.
 * Until the manager lands there is no model table and every query gives 0.
 */
#ifndef KZ_ISP_NPU_MGR_H
#define KZ_ISP_NPU_MGR_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_API int32_t isp_npu_cur_fbcdc_en_get(void *mgr, uint32_t pipe);
KZ_API int32_t isp_npu_cur_hsk_en_get(void *mgr, uint32_t pipe);
KZ_API int32_t isp_npu_cur_merge_en_get(void *mgr, uint32_t pipe);

#ifdef __cplusplus
}
#endif

#endif
