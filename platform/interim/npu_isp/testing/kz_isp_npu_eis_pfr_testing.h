/* Test hooks of the interim NPU ISP manager's EIS and PFR runs: failures
 * by kind and operation, the PFR model a pipe's creation reports, a gate
 * that holds the runs of a kind, and the record of every run. */
#ifndef KZ_ISP_NPU_EIS_PFR_TESTING_H
#define KZ_ISP_NPU_EIS_PFR_TESTING_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The next `times` calls of `op` ("init", "create", "run") for managers of
 * task type `kind` (1 EIS, 2 PFR) fail with -1. */
KZ_API void kz_isp_npu_script_fail(uint32_t kind, const char *op, int times);

/* What a PFR model reports at the pipe's creation; zeros take the
 * defaults: the input is the pipe's stored width and height, the mask a
 * quarter of the input in each direction (8 bits). */
typedef struct {
    uint32_t in_width;
    uint32_t in_height;
    uint32_t mask_width;
    uint32_t mask_height;
} kz_npu_pfr_model_t;
KZ_API void kz_isp_npu_script_pfr_model(uint32_t pipe, const kz_npu_pfr_model_t *model);

/* hold 1: runs of `kind` wait at their start until hold 0 (at most 20 s). */
KZ_API void kz_isp_npu_script_hold(uint32_t kind, int hold);
/* Runs of `kind` waiting at the gate now. */
KZ_API uint32_t kz_isp_npu_runs_waiting(uint32_t kind);

/* One run as the manager received it. */
typedef struct {
    uint32_t kind;
    uint32_t pipe;
    uint32_t caller[3];
    uint32_t black_level[4]; /* EIS */
    uint32_t cur_size, prev_size; /* EIS; PFR: input and mask size */
    const void *cur_frame;   /* EIS current frame; PFR input frame */
    const void *prev_frame;  /* EIS previous frame; PFR mask frame */
    void *result_vir;        /* EIS motion grid */
    uint32_t result_size;
    int32_t result;
} kz_npu_run_record_t;
/* Copies up to `max` runs (oldest first) and returns how many there are. */
KZ_API uint32_t kz_isp_npu_runs(kz_npu_run_record_t *out, uint32_t max);

/* Withdraws failures, models and the gate and forgets the runs. */
KZ_API void kz_isp_npu_script_reset(void);

#ifdef __cplusplus
}
#endif

#endif
