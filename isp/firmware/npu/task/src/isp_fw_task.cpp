// The generic worker thread of the ISP firmware's NPU tasks.
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "kz_isp_comm.h"
#include "kz_isp_fw_task.h"
#include "kz_root.h"

namespace {

// Acquire pairs with the release store in setStop, so a loop that sees 1 also sees what the
// stopping thread wrote before it.
bool stopAsked(const IspFwTask *t) { return __atomic_load_n(&t->stop, __ATOMIC_ACQUIRE) == 1; }

void setStop(IspFwTask *t, uint8_t v) { __atomic_store_n(&t->stop, v, __ATOMIC_RELEASE); }

void *mainLoop(void *arg) {
    auto *task = static_cast<IspFwTask *>(arg);
    // The kernel keeps 15 characters of a thread name.
    char name[16];
    // pthread_setname_np refuses a longer name outright instead of cutting it, so a 20-character
    // name is cut here to 15 plus the terminator.
    snprintf(name, sizeof name, "%.15s", task->name);
    pthread_setname_np(pthread_self(), name);
    // Push and pop are macros that open and close one block, so the loop between them must not
    // return or jump out.
    pthread_cleanup_push(task->cleanup, task->cleanup_arg);
    task->busy = 0;
    while (!stopAsked(task)) {
        if (task->process && task->process_arg)
            task->process(task->process_arg);
        else
            KZ_ISP_LOG_ERR("fw task process or process_arg is invalid\n");
    }
    // The 0 drops the handler without running it, so an ordinary stop skips the clean-up.
    pthread_cleanup_pop(0);
    return nullptr;
}

} // namespace

extern "C" {

// The thread body; started by isp_fw_task_create only.
void *__isp_fw_task_main_loop(void *task) { return mainLoop(task); }

int32_t isp_fw_task_create(IspFwTask *task) {
    if (!task) {
        KZ_ISP_LOG_ERR("isp fw task ctx is invalid\n");
        return -1;
    }
    if (!task->cleanup || !task->cleanup_arg || !task->process || !task->process_arg) {
        KZ_ISP_LOG_ERR("isp fw task ctx cleanup or process is invalid\n");
        return -1;
    }
    if (task->thread) {
        KZ_ISP_LOG_ERR("isp fw task is already start:[%d]\n", int(task->thread));
        return -1;
    }
    KZ_ISP_LOG_INFO("start create isp fw task thread:[%s]...\n", task->name);
    // An earlier destroy or refused priority leaves 1 here, which would end the new loop before
    // its first pass.
    setStop(task, 0);
    pthread_t th;
    if (pthread_create(&th, nullptr, __isp_fw_task_main_loop, task) != 0) {
        KZ_ISP_LOG_ERR("pthread_create error!\n");
        return -1;
    }
    task->thread = th;
    if (kz_sched_set_rr(th, ISP_FW_TASK_PRIORITY) != 0)
        fprintf(stderr, "pthread_setschedparam: %s\n", strerror(EPERM));
    // The read-back decides, not the result of the set call; -1 can never match 98.
    int policy = 0, prio = -1;
    if (kz_sched_get(th, &policy, &prio) == 0 && prio == ISP_FW_TASK_PRIORITY) {
        pthread_condattr_init(&task->cond_attr);
        // Timed waits on this condition need deadlines taken from CLOCK_MONOTONIC.
        pthread_condattr_setclock(&task->cond_attr, CLOCK_MONOTONIC);
        pthread_cond_init(&task->cond, &task->cond_attr);
        pthread_mutexattr_init(&task->mutex_attr);
        pthread_mutexattr_setprotocol(&task->mutex_attr, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&task->mutex, &task->mutex_attr);
        return 0;
    }
    KZ_ISP_LOG_ERR("set isp fw task realtime schedule error!\n");
    // The worker may already be inside its process operation, so this join lasts until that call
    // returns.
    setStop(task, 1);
    pthread_join(th, nullptr);
    task->thread = 0;
    return -1;
}

int32_t isp_fw_task_destroy(IspFwTask *task) {
    if (!task) {
        KZ_ISP_LOG_ERR("isp fw task ctx is invalid.\n");
        return -1;
    }
    if (task->thread) {
        setStop(task, 1);
        // The join comes before the objects below are destroyed, as the process operation may
        // still be using them.
        if (pthread_join(task->thread, nullptr) != 0) {
            KZ_ISP_LOG_ERR("pthread_join failed\n");
            return -1;
        }
        task->thread = 0;
    }
    pthread_cond_destroy(&task->cond);
    pthread_condattr_destroy(&task->cond_attr);
    pthread_mutex_destroy(&task->mutex);
    pthread_mutexattr_destroy(&task->mutex_attr);
    return 0;
}

} // extern "C"
