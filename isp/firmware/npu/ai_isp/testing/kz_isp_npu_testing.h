/* Test control of the NPU ISP manager in a program that links
 * kz_velarn_core: the manager's entry points are wrapped at link time
 * (kz_isp_npu_testing), so every call is recorded with its arguments and
 * then goes on to the manager, unless a test made it fail, hold or wait.
 * The models themselves are the manager's: the pipe's IQ table names the
 * model files, which the test writes under its root. Besides, a host
 * control of a pipe's model record, the feature queries' answers, and the
 * record of every EIS and PFR run.
 *
 * kz_isp_fw_hdrnr_reset clears everything here as well;
 * kz_isp_fw_hdrnr_fail("isp_fw_npu_hdrnr_init" / "_create" /
 * "_model_table_param_get" / "_bypass_set") fails the manager operation
 * each of them calls (kz_isp_npu_init, kz_isp_npu_create,
 * isp_npu_cur_member_get, isp_npu_bypass_set). */
#ifndef KZ_ISP_NPU_TESTING_H
#define KZ_ISP_NPU_TESTING_H

#include <stdint.h>

#include "kz_isp_npu_mgr.h"
#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the HDR-NR pipes -------------------------------------------------- */

/* Host control: the pipe's current model table becomes a copy of `table`
 * (table A of the pipe's model record, made when absent), without a
 * current member; a null table leaves the record without a current table.
 * 0, or -1 (no model manager, pipe above 7, out of memory). */
int32_t kz_isp_npu_host_set_table(IspNpuManager *mgr, uint32_t pipe, const IspNpuModelTable *table);
/* Frees the pipe's model record (its slot empty again; models it loaded
 * are not released); 0 or -1. */
int32_t kz_isp_npu_host_drop_pipe(IspNpuManager *mgr, uint32_t pipe);

typedef struct {
    uint32_t fail;     /* 1: an HDR-NR run fails (-1) after the manager ran it */
    uint32_t delay_ms; /* the run's NPU time on the platform clock, after the run */
    uint32_t hold;     /* 1: a run waits after its work until kz_isp_npu_release (at most 10 s) */
    int32_t hsk, fbcdc, merge; /* nonzero: what the query answers; 0: the manager's answer */
} kz_isp_npu_script_t;

void kz_isp_npu_script(uint32_t pipe, const kz_isp_npu_script_t *script);
/* Scripts, failures, holds, the EIS and PFR controls and every record
 * cleared. */
void kz_isp_npu_testing_reset(void);
/* The next `times` calls of the operation `name` (one of the wrapped entry
 * points) fail with -1 before they reach the manager. */
void kz_isp_npu_fail(const char *name, int times);
/* Releases held runs; kz_isp_npu_wait_held waits at most timeout_ms until a
 * run of the pipe is inside its hold: 0, or -1 at the deadline. */
void kz_isp_npu_release(void);
int32_t kz_isp_npu_wait_held(uint32_t pipe, uint32_t timeout_ms);

/* One call as the manager received it. kz_isp_npu_create of HDR-NR:
 * width, height, raw type, HDR mode, NPU mode, bayer, strategy, dummy,
 * automatic and dummy entry counts; kz_isp_npu_run of HDR-NR: HDR mode,
 * the three caller words, raw bits, the two offsets, the previous version,
 * handshake callback and summary present (1/0); the mode sets: the value;
 * isp_npu_cur_member_set: the levels, strengths and biases, the model name
 * as text; the table updates: strategy, dummy, reference mode and the two
 * entry counts. */
typedef struct {
    char name[48];
    uint32_t pipe;
    int64_t arg[10];
    char text[256];
} kz_isp_npu_call_t;
/* Calls of `name` (all with null) recorded since the reset. */
uint32_t kz_isp_npu_call_count(const char *name);
/* The n-th recorded call of `name` (from 0): 0, or -1 when there is none. */
int32_t kz_isp_npu_call_get(const char *name, uint32_t n, kz_isp_npu_call_t *out);

/* ---- the EIS and PFR stages ------------------------------------------- */

/* The next `times` calls of `op` ("init", "create", "run") for managers of
 * task type `kind` (1 EIS, 2 PFR) fail with -1 before they reach the
 * manager. */
void kz_isp_npu_script_fail(uint32_t kind, const char *op, int times);

/* The IO sizes a PFR pipe's creation reports instead of its model's; zeros
 * keep the model's (input, then mask a quarter of it, 8 bits). */
typedef struct {
    uint32_t in_width;
    uint32_t in_height;
    uint32_t mask_width;
    uint32_t mask_height;
} kz_npu_pfr_model_t;
void kz_isp_npu_script_pfr_model(uint32_t pipe, const kz_npu_pfr_model_t *model);

/* hold 1: runs of `kind` wait before they reach the manager until hold 0
 * (at most 20 s). */
void kz_isp_npu_script_hold(uint32_t kind, int hold);
/* Runs of `kind` waiting at the gate now. */
uint32_t kz_isp_npu_runs_waiting(uint32_t kind);

/* One EIS or PFR run as the manager received it. */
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
uint32_t kz_isp_npu_runs(kz_npu_run_record_t *out, uint32_t max);

/* Withdraws the EIS and PFR failures, sizes and gates and forgets the
 * runs. */
void kz_isp_npu_script_reset(void);

#ifdef __cplusplus
}
#endif

#endif
