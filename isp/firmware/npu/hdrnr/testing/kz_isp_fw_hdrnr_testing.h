/* Test control of the HDR noise-reduction task: what is alive, the nodes
 * taken, a wait until the task has nothing left to do, and failures of the
 * next calls of an entry point by name. */
#ifndef KZ_ISP_FW_HDRNR_TESTING_H
#define KZ_ISP_FW_HDRNR_TESTING_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t tasks;    /* 1 while the task context exists */
    uint32_t contexts; /* pipes whose NPU models were created */
    uint32_t buffers;  /* pipes holding a reference buffer */
    uint32_t nodes;    /* nodes queued since the reset */
} kz_isp_fw_hdrnr_counters_t;
KZ_API void kz_isp_fw_hdrnr_counters(kz_isp_fw_hdrnr_counters_t *out);
/* Counters and failures cleared (with the manager's test control, when the
 * program links it, its scripts and records too). */
KZ_API void kz_isp_fw_hdrnr_reset(void);
/* Waits until no node is queued or running: 0, or -1 at the deadline. */
KZ_API int32_t kz_isp_fw_hdrnr_wait_idle(uint32_t timeout_ms);
/* The next `times` calls of isp_fw_npu_hdrnr_prepare_buf fail through the
 * mapping of the reference buffer; of isp_fw_wnr_param_set at once. -1 for
 * any other (the manager's test control, kz_isp_npu_testing.h, adds
 * isp_fw_npu_hdrnr_init, _create, _model_table_param_get and _bypass_set,
 * which fail through the manager operation each calls). */
KZ_API int32_t kz_isp_fw_hdrnr_fail(const char *entry, int times);

#ifdef __cplusplus
}
#endif

#endif
