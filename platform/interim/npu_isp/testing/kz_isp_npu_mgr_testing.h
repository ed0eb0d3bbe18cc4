/* Test control of the interim NPU ISP manager: a script per pipe, failures
 * of the next calls of an operation by name, and the record of every call
 * with its arguments. */
#ifndef KZ_ISP_NPU_MGR_TESTING_H
#define KZ_ISP_NPU_MGR_TESTING_H

#include <stdint.h>

#include "kz_isp_npu_mgr.h"
#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t fail;       /* 1: the HDR-NR run fails after taking its outputs */
    uint32_t model_type; /* 0: 1 */
    uint32_t version;    /* 0: 2; 3 reports a version-3 meta block */
    uint32_t out_count;  /* outputs of a version-3 model (0: 1) */
    uint32_t delay_ms;   /* the run's NPU time on the platform clock */
    uint32_t hold;       /* 1: a run waits until kz_isp_npu_release (at most 10 s) */
    uint32_t no_pixels;  /* 1: output 0 keeps its bytes (a run that answers at once) */
    uint32_t mean;       /* 1: output 0 is the rounded mean of the long exposure and the
                            reference; 0: a copy of the long exposure */
    int32_t hsk, fbcdc, merge; /* what the three queries answer */
} kz_isp_npu_script_t;

/* Host control: pipe's current model table becomes a copy of `table`
 * (table A of the pipe's model record, made when absent); a null table
 * leaves the record without a current table. 0, or -1 (no model manager,
 * pipe above 7, out of memory). */
KZ_API int32_t kz_isp_npu_host_set_table(IspNpuManager *mgr, uint32_t pipe, const IspNpuModelTable *table);
/* Frees the pipe's model record (its slot empty again); 0 or -1. */
KZ_API int32_t kz_isp_npu_host_drop_pipe(IspNpuManager *mgr, uint32_t pipe);

KZ_API void kz_isp_npu_script(uint32_t pipe, const kz_isp_npu_script_t *script);
/* Scripts, failures and the call record cleared. */
KZ_API void kz_isp_npu_testing_reset(void);
/* The next `times` calls of the operation `name` fail (-1). */
KZ_API void kz_isp_npu_fail(const char *name, int times);
/* Releases held runs; waits at most timeout_ms until a run of the pipe is
 * inside its hold: 0, or -1 at the deadline. */
KZ_API void kz_isp_npu_release(void);
KZ_API int32_t kz_isp_npu_wait_held(uint32_t pipe, uint32_t timeout_ms);

typedef struct {
    char name[48];
    uint32_t pipe;
    int64_t arg[10];
    char text[256];
} kz_isp_npu_call_t;
/* Calls of `name` (all with null) recorded since the reset. */
KZ_API uint32_t kz_isp_npu_call_count(const char *name);
/* The n-th recorded call of `name` (from 0): 0, or -1 when there is none. */
KZ_API int32_t kz_isp_npu_call_get(const char *name, uint32_t n, kz_isp_npu_call_t *out);

#ifdef __cplusplus
}
#endif

#endif
