/*
 * The generic worker thread of the ISP firmware's NPU tasks (stabilisation
 * and purple-fringe removal): a record naming the thread, with a process
 * operation that the loop calls over and over at SCHED_RR priority 98 until
 * it is asked to stop, and a clean-up operation that runs only when the
 * thread is cancelled inside the loop. The process operation does its own
 * blocking (a queue wait with a time-out): a stop takes effect when the
 * current call returns.
 *
 * The owner allocates the record zero-filled, fills in the name, the two
 * operations and their arguments, calls isp_fw_task_create, and calls
 * isp_fw_task_destroy before freeing the record or anything the process
 * operation uses.
 */
#ifndef KZ_ISP_FW_TASK_H
#define KZ_ISP_FW_TASK_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ISP_FW_TASK_NAME_LEN 64
#define ISP_FW_TASK_PRIORITY 98

typedef void (*IspFwTaskFn)(void *arg);

typedef struct {
    char name[ISP_FW_TASK_NAME_LEN]; /* the kernel thread name (15 characters are kept) */
    uint8_t stop;                    /* 1 asks the loop to end */
    void *cleanup_arg;
    IspFwTaskFn cleanup;             /* run if the thread is cancelled in the loop */
    void *process_arg;
    IspFwTaskFn process;             /* once per pass of the loop */
    uint32_t busy;                   /* 0 from the loop's start; the owner's word */
    pthread_t thread;                /* 0 while no thread runs */
    pthread_condattr_t cond_attr;
    pthread_cond_t cond;             /* monotonic clock */
    pthread_mutexattr_t mutex_attr;
    pthread_mutex_t mutex;           /* priority inheritance */
} IspFwTask;

/* Starts the worker of a filled-in record: 0, or -1 (null record, an
 * operation or argument missing, a thread already running, no thread, or
 * a priority other than 98 read back; then no thread is left). */
KZ_API int32_t isp_fw_task_create(IspFwTask *task);
/* Stops and joins the thread and destroys the synchronisation objects: 0,
 * or -1 (null record; a failed join keeps the handle for a second try). */
KZ_API int32_t isp_fw_task_destroy(IspFwTask *task);

#ifdef __cplusplus
}

static_assert(offsetof(IspFwTask, stop) == 64, "worker record head");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(IspFwTask, cleanup_arg) == 68 && offsetof(IspFwTask, busy) == 84 &&
                  offsetof(IspFwTask, thread) == 88,
              "worker record (32-bit)");
#else
static_assert(offsetof(IspFwTask, cleanup_arg) == 72 && offsetof(IspFwTask, busy) == 104 &&
                  offsetof(IspFwTask, thread) == 112,
              "worker record (64-bit)");
#endif
#endif

#endif /* KZ_ISP_FW_TASK_H */
