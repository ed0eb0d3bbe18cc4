/* Test hooks of the interim NPU tasks: failures of the next calls by name,
 * what is alive, what was handed over. */
#ifndef KZ_ISP_FW_NPU_TESTING_H
#define KZ_ISP_FW_NPU_TESTING_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The next `times` calls of the entry point `name` fail (-1). */
KZ_API void kz_isp_fw_npu_fail(const char *name, int times);
/* The noise-reduction task reports busy (1) or idle (0). */
KZ_API void kz_isp_fw_npu_set_busy(int busy);
typedef struct {
    uint32_t tasks;        /* HDR-NR task contexts initialised */
    uint32_t contexts;     /* per-pipe contexts created, not destroyed */
    uint32_t buffers;      /* prepared buffer sets, not released */
    uint32_t nodes;        /* noise-reduction nodes taken */
} kz_isp_fw_npu_counters_t;
KZ_API void kz_isp_fw_npu_counters(kz_isp_fw_npu_counters_t *out);
KZ_API void kz_isp_fw_npu_reset(void);

#ifdef __cplusplus
}
#endif

#endif
