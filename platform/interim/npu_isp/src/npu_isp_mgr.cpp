// The interim NPU ISP manager: no model table, so no model asks for
// compression, handshake or merge.
#include "kz_isp_npu_mgr.h"

extern "C" {
int32_t isp_npu_cur_fbcdc_en_get(void *, uint32_t) { return 0; }
int32_t isp_npu_cur_hsk_en_get(void *, uint32_t) { return 0; }
int32_t isp_npu_cur_merge_en_get(void *, uint32_t) { return 0; }
}
