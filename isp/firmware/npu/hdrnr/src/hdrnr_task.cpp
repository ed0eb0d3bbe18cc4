// The HDR noise-reduction task: its context, node queue, state machine and
// thread, the hand-over of nodes, and the pipes' reference buffers.
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "hdrnr_inner.h"
#include "kz_isp_hal.h"
#include "kz_sys.h"

namespace hdrnr {

// Runs HDR noise reduction on one thread fed by a node queue. npu_hdrnr_add_task copies the
// caller's node, counts it under the mutex and pushes it; the loop thread pops it, drops it or
// runs it through isp_fw_npu_hdrnr_main_proc, gives the frames back and wakes the waiters through
// finishNode. The mutex guards the counters and run_pipe, while the state machine decides whether
// nodes are accepted. Creation comes before everything else, and destruction joins the thread
// before it frees what the thread uses. The buffers in pre_buf carry each pipe's previous output
// into its next run.
std::atomic<uint32_t> g_nodes_taken{0};

// A null machine reads as state 0, not busy.
IspFsmState fsmState(IspFsm *fsm) {
    IspFsmState s{0, 0};
    if (fsm)
        _isp_fsm_state_get(fsm, &s);
    return s;
}

// Each present frame of the node goes back to the driver under the id
// pipe x 4 + index: 0, or -1 at the first failed release (the pointers of
// the frames given back are cleared, the rest stay).
int32_t releaseFrames(HdrNrTaskNode *node, const char *what) {
    // Goes over all three slots rather than nFrameNum, so a node rejected for its count or for a
    // gap still gives back each frame it has.
    for (uint32_t i = 0; i < 3; ++i) {
        KZ_ISP_LOG_DBG("%s idx:%d frame:%p\n", what, int(i), node->pFrame[i]);
        if (!node->pFrame[i])
            continue;
        // Pipe 2 with index 1 gives id 9. The mask keeps the id to eight bits even for a rejected
        // node whose pipe is out of range.
        const uint32_t id = (node->nPipe * 4u + i) & 0xFFu;
        if (ISP_SYS_FRAME_RELEASE(id, NPU_HDRNR_SRC_FRAME, node->pFrame[i]) != 0) {
            KZ_ISP_LOG_ERR(" pipe [%d] npu hdrnr release frame buf fail, idx:%d\n", int(node->nPipe), int(i));
            return -1;
        }
        // A cleared slot is skipped by a later call, so a frame is not given back twice.
        node->pFrame[i] = nullptr;
    }
    return 0;
}

} // namespace hdrnr

using namespace hdrnr;

namespace {

bool stopAsked(const HdrNrTask *t) { return __atomic_load_n(&t->stop, __ATOMIC_ACQUIRE) != 0; }
// The release store pairs with the acquire load in stopAsked: what was written before the stop
// request is visible to the thread that sees it.
void setStop(HdrNrTask *t, uint32_t v) { __atomic_store_n(&t->stop, v, __ATOMIC_RELEASE); }

// A node of `pipe` leaves the task (under the mutex).
void nodeGone(HdrNrTask *t, uint32_t pipe) {
    // The zero checks keep both counters from wrapping below zero.
    if (t->pending)
        --t->pending;
    // The range check comes first because nodes dropped for a bad pipe number also end up here.
    if (pipe < NPU_HDRNR_PIPE_MAX && t->queued[pipe])
        --t->queued[pipe];
}

// The queue calls this with the context registered in npu_hdrnr_task_create. It locks the task
// mutex, which is not recursive, so whoever triggers it must not hold that mutex. It leaves
// finished alone, as that counts only nodes the loop thread has handled.
void __npu_hdrnr_overwrite_cb(void *element, void *ctx) {
    if (!element)
        return;
    // Read before the delete, which frees the element.
    const uint32_t pipe = static_cast<HdrNrTaskNode *>(element)->nPipe;
    npu_hdrnr_del_task(ctx, static_cast<HdrNrTaskNode *>(element));
    auto *fw = static_cast<VinGlobalCtx *>(ctx);
    if (auto *t = fw ? static_cast<HdrNrTask *>(fw->pHdrNrCtx) : nullptr) {
        pthread_mutex_lock(&t->mutex);
        nodeGone(t, pipe);
        pthread_cond_broadcast(&t->cond);
        pthread_mutex_unlock(&t->mutex);
    }
}

// Changes everything a waiter looks at in one critical section. The wake-up is a broadcast because
// callers of npu_hdrnr_add_task and waitPipeIdle sleep on the same condition for different
// reasons.
void finishNode(HdrNrTask *t, uint32_t pipe) {
    pthread_mutex_lock(&t->mutex);
    t->finish = 1;
    t->run_pipe = NPU_HDRNR_NO_PIPE;
    // npu_hdrnr_add_task compares this with a value it saved before its push; only the change
    // matters, not the size.
    ++t->finished;
    nodeGone(t, pipe);
    pthread_cond_broadcast(&t->cond);
    pthread_mutex_unlock(&t->mutex);
}

// Why a node cannot run now, or null when it can.
bool dropNode(HdrNrTask *t, VinGlobalCtx *fw, const HdrNrTaskNode *node) {
    // True means the caller must delete the node and call finishNode. The checks run in this order
    // because each one makes the next access valid: the pipe range before the pPipe index, the
    // pipe context before its state machine.
    const IspFsmState s = fsmState(t->fsm);
    if (s.state != NPU_HDRNR_ST_RUNNING) {
        KZ_ISP_LOG_ERR("npu hdrnr task state %d error.\n", int(s.state));
        return true;
    }
    if (node->nPipe >= NPU_HDRNR_PIPE_MAX) {
        KZ_ISP_LOG_ERR("pipe %d invalid.\n", int(node->nPipe));
        return true;
    }
    VinPipeCtx *p = fw->pPipe[node->nPipe];
    if (!p || !p->pFsm) {
        KZ_ISP_LOG_ERR("pipe %d pctx_pipe is NULL.\n", int(node->nPipe));
        return true;
    }
    // Both conditions are needed: a pipe in state 5 that is not busy still runs its node.
    const IspFsmState ps = fsmState(p->pFsm);
    if (ps.busy == 1 && ps.state == 5) {
        KZ_ISP_LOG_ERR("pipe %d state is invalid, process_busy:%d, pipe_state:%d.\n", int(node->nPipe),
                       int(ps.busy), int(ps.state));
        return true;
    }
    // A node that arrives while the firmware sleeps is dropped without an error message.
    return isp_fw_sleep_state() == ISP_ASLEEP;
}

// Takes ownership of the node. Each way out calls finishNode and then restores the RUNNING state,
// without which dropNode would refuse the next node.
void runNode(HdrNrTask *t, VinGlobalCtx *fw, HdrNrTaskNode *node) {
    // Kept in a local because the node is freed before the pipe number is last used.
    const uint32_t pipe = node->nPipe;
    _isp_fsm_state_set(t->fsm, 1, NPU_HDRNR_ST_BUSY);
    // A node of a pipe whose destruction is under way is not run: the
    // destruction frees the pipe's model state once no node of it runs.
    pthread_mutex_lock(&t->mutex);
    // closing holds one bit per pipe: with the value 4, pipe 2 gives 4 >> 2 & 1 = 1 and is
    // closing. The range check keeps the shift count small.
    const bool closing = pipe < NPU_HDRNR_PIPE_MAX && (t->closing >> pipe & 1u);
    if (!closing) {
        // Testing closing and setting run_pipe under one lock leaves no gap: code that sets the
        // bit under this mutex and then calls waitPipeIdle is either seen here or waits for this
        // node.
        t->finish = 0;
        t->run_pipe = static_cast<uint8_t>(pipe);
    }
    pthread_mutex_unlock(&t->mutex);
    isp_pipe_pdb_t *attr = nullptr;
    if (closing || kz_cam_pdb_get_pipe_attr_inner(pipe, &attr) != 0 || !attr) {
        // The node goes with its frames and the task stays ready for the next.
        if (!closing)
            KZ_ISP_LOG_ERR("Get pipe attr failed.\n");
        npu_hdrnr_del_task(fw, node);
        finishNode(t, pipe);
        _isp_fsm_state_set(t->fsm, 0, NPU_HDRNR_ST_RUNNING);
        return;
    }
    // Must come before the run, since main_proc clears the frame pointers of a pipe fed with YUV.
    // The frame is treated as plain bytes, hence the copy from an offset.
    if (node->pFrame[0])
        memcpy(&t->out_seq[pipe], static_cast<const uint8_t *>(node->pFrame[0]) + ISP_NODE_SEQ_OFF, 8);
    const uint64_t t0 = kz_isp_get_monotonic_us();
    KZ_ISP_LOG_INFO("NPU HDRNR TASK[%d]: process task - %p: in: %p %p %p\n", int(pipe), static_cast<void *>(node),
                    node->pFrame[0], node->pFrame[1], node->pFrame[2]);
    // The address of pHdrNrCtx is passed as an array of slots: the callee reads slot 0 as this
    // task and slot 1 as the NPU manager. The field after pHdrNrCtx in VinGlobalCtx must therefore
    // stay the manager.
    if (isp_fw_npu_hdrnr_main_proc(&fw->pHdrNrCtx, pipe, node) == 0) {
        isp_proc_get_stats(&t->out_stats[pipe]);
        KZ_ISP_LOG_DBG("NPU HDRNR TASK[%d]: Run npu finish.\n", int(pipe));
    } else {
        KZ_ISP_LOG_ERR("NPU HDRNR TASK[%d]: Run npu failed.\n", int(pipe));
    }
    const uint64_t t1 = kz_isp_get_monotonic_us();
    // The input frames go back whether the run succeeded or failed; slots that main_proc has
    // cleared are skipped.
    if (npu_hdrnr_del_task(fw, node) != 0)
        KZ_ISP_LOG_ERR("NPU HDRNR TASK[%d]: Del buf failed.\n", int(pipe));
    else
        KZ_ISP_LOG_DBG("NPU HDRNR TASK[%d]: Del buf finish.\n", int(pipe));
    // Comes after the delete, so a waiter that wakes knows the node's frames have already been
    // handed to the driver.
    finishNode(t, pipe);
    KZ_ISP_LOG_DBG("NPU HDRNR TASK[%d]: finish task.\n", int(pipe));
    const uint64_t t2 = kz_isp_get_monotonic_us();
    KZ_ISP_LOG_INFO("npu_hdrnr task proc run time %d\n", int(t1 - t0));
    KZ_ISP_LOG_INFO("npu_hdrnr task post run time %d\n", int(t2 - t1));
    _isp_fsm_state_set(t->fsm, 0, NPU_HDRNR_ST_RUNNING);
}

// Starts only from the CREATED state and returns to it at the end, which npu_hdrnr_task_destroy
// checks after the join.
void *__npu_hdrnr_loop_thread(void *arg) {
    auto *fw = static_cast<VinGlobalCtx *>(arg);
    pthread_setname_np(pthread_self(), "NN_HDRNR_Task");
    auto *t = static_cast<HdrNrTask *>(fw->pHdrNrCtx);
    if (!t || !t->fsm) {
        KZ_ISP_LOG_ERR("npu hdrnr task fsm is null.\n");
        return nullptr;
    }
    const IspFsmState s = fsmState(t->fsm);
    if (s.state != NPU_HDRNR_ST_CREATED) {
        KZ_ISP_LOG_ERR("npu hdrnr task state %d error.\n", int(s.state));
        return nullptr;
    }
    _isp_fsm_state_set(t->fsm, 0, NPU_HDRNR_ST_RUNNING);
    // Unlocks the queue if the thread is cancelled or exits inside the loop. The push and pop
    // macros form one block, so no return may be added between them.
    pthread_cleanup_push(ll_queue_unlock, t->queue);
    pthread_mutex_lock(&t->mutex);
    t->finish = 0;
    pthread_mutex_unlock(&t->mutex);
    while (!stopAsked(t)) {
        void *e = nullptr;
        // The null element pushed to stop the thread also takes this branch, and the loop
        // condition then ends the loop. Otherwise the short sleep keeps a pop that fails at once
        // from spinning.
        if (ll_queue_pop(t->queue, &e, NPU_HDRNR_POP_MS) != 0 || !e) {
            // A time-out or a failed wait: the next pass waits again.
            if (!stopAsked(t))
                kz_clock_sleep_us(1000);
            continue;
        }
        auto *node = static_cast<HdrNrTaskNode *>(e);
        if (dropNode(t, fw, node)) {
            // Read first, because the delete frees the node.
            const uint32_t pipe = node->nPipe;
            npu_hdrnr_del_task(fw, node);
            // Waiters of add_task see the node gone.
            finishNode(t, pipe);
            continue;
        }
        runNode(t, fw, node);
    }
    // The argument 0 removes the handler without running it, as the queue is not locked here.
    pthread_cleanup_pop(0);
    _isp_fsm_state_set(t->fsm, 0, NPU_HDRNR_ST_CREATED);
    return nullptr;
}

// Undoes a creation from its step 3 on.
int32_t createFailed(VinGlobalCtx *fw, HdrNrTask *t, bool syncInit) {
    // The thread is joined first because it uses the queue, the mutex and the state machine
    // destroyed below.
    if (t->thread_started) {
        setStop(t, 1);
        ll_queue_push(t->queue, nullptr);
        pthread_join(t->thread, nullptr);
        t->thread = 0;
        t->thread_started = 0;
    }
    if (t->queue)
        ll_queue_destroy(t->queue);
    // False when creation failed before the mutex and condition were initialised; destroying them
    // then would be undefined.
    if (syncInit) {
        pthread_cond_destroy(&t->cond);
        pthread_mutex_destroy(&t->mutex);
        pthread_mutexattr_destroy(&t->mutex_attr);
        pthread_condattr_destroy(&t->cond_attr);
    }
    kz_isp_fsm_destroy(t->fsm);
    free(t);
    // With the pointer cleared, a later creation can start afresh.
    fw->pHdrNrCtx = nullptr;
    return -1;
}

// Deadline of a wait of ms milliseconds on the monotonic clock.
timespec deadline(uint32_t ms) {
    // Uses the clock that cond is set to in npu_hdrnr_task_create; the two must match.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000u;
    ts.tv_nsec += static_cast<long>(ms % 1000u) * 1000000L;
    // At 700000000 ns, a wait of 1500 ms adds 1 s and 500000000 ns, giving 1200000000 ns, which
    // becomes one more second and 200000000 ns. Both parts are below one second, so one carry is
    // enough.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

} // namespace

namespace hdrnr {

// The deadline is fixed once, so wake-ups for other pipes do not lengthen the wait. With ms at 0 a
// busy pipe gives -1 almost at once.
int32_t waitPipeIdle(HdrNrTask *t, uint32_t pipe, uint32_t ms) {
    const timespec ts = deadline(ms);
    int32_t r = 0;
    pthread_mutex_lock(&t->mutex);
    // queued counts a node from just before its push until finishNode, so nodes still waiting in
    // the queue hold the caller here too.
    while ((t->run_pipe == pipe || (pipe < NPU_HDRNR_PIPE_MAX && t->queued[pipe] != 0)) && r == 0)
        r = pthread_cond_timedwait(&t->cond, &t->mutex, &ts) == ETIMEDOUT ? -1 : 0;
    pthread_mutex_unlock(&t->mutex);
    return r;
}

} // namespace hdrnr

extern "C" {

int32_t npu_hdrnr_task_create(void *vfw) {
    auto *fw = static_cast<VinGlobalCtx *>(vfw);
    if (!fw) {
        KZ_ISP_LOG_ERR("handle is invalid.\n");
        return -1;
    }
    if (fw->pHdrNrCtx) {
        KZ_ISP_LOG_ERR("npu hdrnr task has been created.\n");
        return NPU_HDRNR_ERR_CREATED;
    }
    // The zeroed memory matters: createFailed relies on a null queue and a clear thread_started
    // for the steps not yet reached.
    auto *t = static_cast<HdrNrTask *>(calloc(1, sizeof(HdrNrTask)));
    if (!t) {
        KZ_ISP_LOG_ERR("npu hdrnr task malloc failed.\n");
        return -1;
    }
    t->fsm = kz_isp_fsm_create(2, 1, "npu_hdrnr_fsm");
    if (!t->fsm) {
        KZ_ISP_LOG_ERR("npu hdrnr fsm malloc failed.\n");
        free(t);
        return -1;
    }
    _isp_fsm_state_set(t->fsm, 1, NPU_HDRNR_ST_CREATING);
    t->fw = fw;
    // Zero would mean that pipe 0 is running, so the idle value has to be set.
    t->run_pipe = NPU_HDRNR_NO_PIPE;
    if (t->thread) {
        KZ_ISP_LOG_ERR("npu hdrnr task is already start.![%d]\n", int(t->thread));
        return createFailed(fw, t, false);
    }
    // The queue holds a single node when nDdrFlag is set.
    t->queue = ll_queue_create(NPU_HDRNR_QUEUE_ID, 0, fw->nDdrFlag ? 1u : NPU_HDRNR_QUEUE_DEPTH, "NpuHdrNrTask");
    if (!t->queue) {
        KZ_ISP_LOG_ERR("npu hdrnr task queue creat fail.\n");
        return createFailed(fw, t, false);
    }
    ll_queue_register_overwrite_cb(t->queue, __npu_hdrnr_overwrite_cb, fw);
    // Published before the thread starts, since the thread finds its task through this pointer.
    fw->pHdrNrCtx = t;
    KZ_ISP_LOG_INFO("create npu hdrnr task thread start\n");
    pthread_condattr_init(&t->cond_attr);
    // Timed waits then follow the monotonic clock and are not moved by changes to the wall clock.
    pthread_condattr_setclock(&t->cond_attr, CLOCK_MONOTONIC);
    pthread_mutexattr_init(&t->mutex_attr);
    // A low-priority caller that holds the mutex is raised to the priority of the real-time loop
    // thread while that thread waits for it.
    pthread_mutexattr_setprotocol(&t->mutex_attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&t->mutex, &t->mutex_attr);
    pthread_cond_init(&t->cond, &t->cond_attr);
    // Must be set before pthread_create, because the thread leaves at once in any other state.
    _isp_fsm_state_set(t->fsm, 0, NPU_HDRNR_ST_CREATED);
    setStop(t, 0);
    pthread_t th;
    if (pthread_create(&th, nullptr, __npu_hdrnr_loop_thread, fw) != 0) {
        KZ_ISP_LOG_ERR("__loop_thread error!\n");
        return createFailed(fw, t, true);
    }
    t->thread = th;
    // A separate flag, as pthread_t has no portable value for "no thread"; the join depends on it.
    t->thread_started = 1;
    if (kz_sched_set_rr(th, NPU_HDRNR_PRIORITY) != 0)
        fprintf(stderr, "pthread_setschedparam: %s\n", strerror(EPERM));
    int policy = 0, prio = -1;
    // The priority is read back, and a thread that did not get it makes the whole creation fail.
    if (kz_sched_get(th, &policy, &prio) != 0 || prio != NPU_HDRNR_PRIORITY) {
        KZ_ISP_LOG_ERR("set realtime schedule error \n");
        return createFailed(fw, t, true);
    }
    return 0;
}

// Returns 0 when there is no task, so a repeated call is harmless. The buffers in pre_buf are not
// given back here, and npu_hdrnr_task_release_prepare_buf needs the task, so it must be called for
// the pipes beforehand.
int32_t npu_hdrnr_task_destroy(void *vfw) {
    auto *fw = static_cast<VinGlobalCtx *>(vfw);
    if (!fw) {
        KZ_ISP_LOG_ERR("handle is invalid.\n");
        return -1;
    }
    auto *t = static_cast<HdrNrTask *>(fw->pHdrNrCtx);
    if (!t)
        return 0;
    if (!t->fsm) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    if (t->thread_started) {
        // Set before the empty element is pushed; otherwise the thread could take the element, see
        // no stop request and go back to waiting.
        setStop(t, 1);
        // An empty element ends the thread's wait for a node.
        ll_queue_push(t->queue, nullptr);
        const int r = pthread_join(t->thread, nullptr);
        // After a failed join nothing is freed, since the thread may still be using it.
        if (r != 0) {
            KZ_ISP_LOG_ERR("__loop_thread failed\n");
            return r;
        }
        t->thread = 0;
        t->thread_started = 0;
    }
    const IspFsmState s = fsmState(t->fsm);
    if (s.busy != 0 || s.state != NPU_HDRNR_ST_CREATED) {
        KZ_ISP_LOG_WARN("destroy has been done.\n");
        return 0;
    }
    _isp_fsm_state_set(t->fsm, 1, NPU_HDRNR_ST_NONE);
    // Nodes still queued give their frames back (the overwrite callback's
    // rule for every node the task drops).
    void *e = nullptr;
    // Pops without waiting until the queue reports failure. Empty elements, such as an unused
    // wake-up, are skipped.
    while (ll_queue_pop(t->queue, &e, 0) == 0)
        if (e)
            npu_hdrnr_del_task(fw, static_cast<HdrNrTaskNode *>(e));
    ll_queue_destroy(t->queue);
    pthread_cond_destroy(&t->cond);
    pthread_condattr_destroy(&t->cond_attr);
    pthread_mutex_destroy(&t->mutex);
    pthread_mutexattr_destroy(&t->mutex_attr);
    _isp_fsm_state_set(t->fsm, 0, NPU_HDRNR_ST_NONE);
    kz_isp_fsm_destroy(t->fsm);
    free(t);
    fw->pHdrNrCtx = nullptr;
    return 0;
}

// The caller keeps its own node struct, but once the null checks have passed the frames are no
// longer its own: they are queued or given back. A positive timeout waits that many milliseconds,
// -1 waits without limit and other values return after the push. A time-out does not withdraw the
// node.
int32_t npu_hdrnr_add_task(void *task, const HdrNrTaskNode *node, int32_t timeout) {
    auto *t = static_cast<HdrNrTask *>(task);
    if (!t || !node || !t->fw) {
        KZ_ISP_LOG_ERR("param is invalid.\n");
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    }
    if (!t->fsm) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    // A node the task cannot hold (a pipe out of range, an exposure count
    // outside 1 to 3, a missing exposure) goes back with its frames.
    bool bad = node->nPipe >= NPU_HDRNR_PIPE_MAX || node->nFrameNum < 1 || node->nFrameNum > 3;
    // With a count of 2 and an empty slot 1 the node is rejected, and frame 0 still goes back.
    for (uint32_t i = 0; !bad && i < node->nFrameNum; ++i)
        bad = node->pFrame[i] == nullptr;
    if (bad) {
        KZ_ISP_LOG_ERR("param is invalid.\n");
        // releaseFrames clears the pointers it has handled, so it works on a copy and leaves the
        // caller's const node untouched.
        HdrNrTaskNode copy = *node;
        releaseFrames(&copy, "IFW WDMA OUTPUT");
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    }
    const uint32_t pipe = node->nPipe;
    isp_pipe_pdb_t *attr = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &attr) != 0 || !attr) {
        KZ_ISP_LOG_ERR("Get pipe attr failed.\n");
        HdrNrTaskNode back = *node;
        releaseFrames(&back, "IFW WDMA OUTPUT");
        return static_cast<int32_t>(KZ_ISP_ERR_FAILED);
    }
    isp_proc_get_stats(&t->in_stats[pipe]);
    const IspFsmState s = fsmState(t->fsm);
    // BUSY is accepted as well, because nodes can queue up while another one runs.
    if ((s.state == NPU_HDRNR_ST_RUNNING || s.state == NPU_HDRNR_ST_BUSY) && isp_fw_sleep_state() != ISP_ASLEEP) {
        auto *copy = static_cast<HdrNrTaskNode *>(malloc(sizeof(HdrNrTaskNode)));
        if (!copy) {
            KZ_ISP_LOG_ERR("npu task node malloc failed\n");
            HdrNrTaskNode back = *node;
            releaseFrames(&back, "IFW WDMA OUTPUT");
            return static_cast<int32_t>(KZ_ISP_ERR_FAILED);
        }
        *copy = *node;
        // The task owns the copy once it is queued (it may be gone at once).
        KZ_ISP_LOG_DBG("NPU HDRNR TASK[%d]: add task - %p: %p %p %p, hdr_mode:%d\n", int(pipe),
                       static_cast<void *>(copy), node->pFrame[0], node->pFrame[1], node->pFrame[2],
                       int(node->nFrameNum));
        uint64_t seen = 0;
        pthread_mutex_lock(&t->mutex);
        // A pipe being destroyed takes no more nodes: its frames go back now,
        // before the destruction (and the pools after it) end.
        const bool closing = (t->closing >> pipe & 1u) != 0;
        if (!closing) {
            // Saved before the push: the thread may finish the node before this function gets to
            // its wait, and a later reading would miss that.
            seen = t->finished;
            // Counted before the push, so the loop thread cannot subtract the node before it was
            // added and waitPipeIdle sees it from the start.
            ++t->pending;
            ++t->queued[pipe];
        }
        pthread_mutex_unlock(&t->mutex);
        if (closing) {
            free(copy);
            HdrNrTaskNode back = *node;
            return releaseFrames(&back, "IFW WDMA OUTPUT");
        }
        // Pushed without the mutex, which the overwrite callback takes itself.
        const int32_t r = ll_queue_push(t->queue, copy);
        if (r != 0) {
            // The push did not take the copy, so its counts are undone and the copy is freed here.
            pthread_mutex_lock(&t->mutex);
            nodeGone(t, pipe);
            pthread_mutex_unlock(&t->mutex);
            free(copy);
            KZ_ISP_LOG_ERR("npu hdrnr add task failed.[%d]\n", int(r));
            HdrNrTaskNode back = *node;
            releaseFrames(&back, "IFW WDMA OUTPUT");
            return static_cast<int32_t>(KZ_ISP_ERR_FAILED);
        }
        g_nodes_taken.fetch_add(1);
        if (timeout > 0 || timeout == -1) {
            // For -1 the deadline is computed but not used.
            const timespec ts = deadline(timeout > 0 ? static_cast<uint32_t>(timeout) : 0u);
            pthread_mutex_lock(&t->mutex);
            // The wait ends at the next finish of any node.
            int w = 0;
            while (t->finished == seen && w == 0)
                w = timeout > 0 ? pthread_cond_timedwait(&t->cond, &t->mutex, &ts) : pthread_cond_wait(&t->cond, &t->mutex);
            pthread_mutex_unlock(&t->mutex);
            if (w == ETIMEDOUT)
                return static_cast<int32_t>(KZ_ISP_ERR_TIMEOUT);
        }
        return 0;
    }
    // Not processed: the frames go back, the caller keeps its node.
    HdrNrTaskNode copy = *node;
    // Here 0 means that the frames went back to the driver, not that the node was queued.
    for (uint32_t i = 0; i < 3; ++i) {
        if (!copy.pFrame[i])
            continue;
        KZ_ISP_LOG_DBG("IFW WDMA OUTPUT\n");
        if (ISP_SYS_FRAME_RELEASE((pipe * 4u + i) & 0xFFu, NPU_HDRNR_SRC_FRAME, copy.pFrame[i]) != 0) {
            KZ_ISP_LOG_ERR(" pipe [%d] npu hdrnr release frame buf fail\n", int(pipe));
            return -1;
        }
        copy.pFrame[i] = nullptr;
    }
    return 0;
}

// Gives 1 once the latest node is finished, and 0 before the first one or while a node runs.
int32_t npu_task_status_check(void *task) {
    auto *t = static_cast<HdrNrTask *>(task);
    if (!t)
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    pthread_mutex_lock(&t->mutex);
    const int32_t f = t->finish;
    pthread_mutex_unlock(&t->mutex);
    return f;
}

// Frees the node only when all its frames went back. After a failure the node stays allocated with
// the remaining pointers, so another call carries on from there.
int32_t npu_hdrnr_del_task(void *fw, HdrNrTaskNode *node) {
    (void)fw;
    if (!node)
        return -1;
    if (releaseFrames(node, "del task") != 0)
        return -1;
    free(node);
    return 0;
}

// Returns 0 also when the pipe is left without a reference. The loop thread reads and replaces
// pre_buf without the mutex, so this must not be called while a node of the pipe runs.
int32_t npu_hdrnr_task_prepare_buf(void *vfw, uint32_t pipe) {
    auto *fw = static_cast<VinGlobalCtx *>(vfw);
    HdrNrTask *t = fw ? static_cast<HdrNrTask *>(fw->pHdrNrCtx) : nullptr;
    if (!t) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    if (pipe >= NPU_HDRNR_PIPE_MAX)
        return -1;
    isp_pipe_pdb_t *attr = nullptr;
    // Stays 0 when the pipe has no attributes; the mapping below is then skipped and the call
    // fails.
    uint32_t size = 0;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &attr) == 0 && attr) {
        // A pipe fed with YUV (a video decoder's) has no raw frame for the
        // noise reduction and no reference buffer. The reference is an
        // output of the noise reduction: 16-bit raw whatever the sensor's
        // depth, of the stage's rows (the height rounded up to 16).
        const int32_t n = rawDepth(attr->nPrivFmt) ? kz_comm_calc_buf_size(static_cast<int32_t>(attr->nWidth),
                                                                            (attr->nHeight + 15u) & ~15u, 16, 0)
                                                   : -1;
        // A height of 1080 is sized as 1088 rows: 1095 with its low four bits cleared. Formats
        // that are not raw carry -1 and leave here.
        if (n <= 0) {
            KZ_ISP_LOG_INFO("pipe: %d, raw type %d: no pre_buffer\n", int(pipe), int(attr->nPrivFmt));
            return 0;
        }
        size = static_cast<uint32_t>(n);
    }
    uint8_t *node = static_cast<uint8_t *>(ISP_SYS_BUF_GET(pipe, NPU_HDRNR_SRC_NPU_BUF));
    if (!node) {
        // Without a free buffer of the pipe's raw size the pipe starts
        // without a reference: its first run reads none and its output
        // becomes the reference.
        KZ_ISP_LOG_WARN(" pipe [%d] get prepare frame buf failed\n", int(pipe));
        return 0;
    }
    int32_t blk;
    memcpy(&blk, node + ISP_NODE_BLK_OFF, 4);
    // A zero address or size skips the mapping. The requested test failure is checked last, so it
    // is used up only when a mapping would really have been tried.
    const uint64_t phys = KZ_POOL_Handle2PhysAddr(blk);
    void *map = phys && size && !takeFailure(g_buf_fail) ? KZ_SYS_Mmap(phys, size) : nullptr;
    if (!map) {
        KZ_ISP_LOG_ERR(" pipe [%d] io map frame buf failed\n", int(pipe));
        // Only the new buffer goes back; a reference from an earlier start stays in place.
        ISP_SYS_BUF_RELEASE(pipe, NPU_HDRNR_SRC_NPU_BUF, node);
        return -1;
    }
    KZ_ISP_LOG_INFO("pipe: %d, pre_buffer addr: %p, pre_buffer size: %d\n", int(pipe), map, int(size));
    // Each 16-bit sample becomes 0x0F0F, which is 3855, so the first run reads a uniform frame
    // instead of old contents. The mapping is needed for this fill only.
    memset(map, 0x0F, size);
    KZ_SYS_Munmap(map, size);
    memset(node + ISP_NODE_TIME_OFF, 0, 16);
    memcpy(node + ISP_NODE_PHYS_OFF, &phys, 8);
    snprintf(t->task_name[pipe], sizeof t->task_name[pipe], "NPU_HDRNR_Task_%d", int(pipe));
    // A buffer held from an earlier start goes back first.
    if (t->pre_buf[pipe])
        ISP_SYS_BUF_RELEASE(pipe, NPU_HDRNR_SRC_NPU_BUF, t->pre_buf[pipe]);
    // From here the task owns the buffer until a newer output replaces it or
    // npu_hdrnr_task_release_prepare_buf gives it back.
    t->pre_buf[pipe] = node;
    return 0;
}

// Like the preparation, this needs a pipe with no running node. A pipe that is out of range or
// holds no buffer gives 0.
int32_t npu_hdrnr_task_release_prepare_buf(void *vfw, uint32_t pipe) {
    auto *fw = static_cast<VinGlobalCtx *>(vfw);
    HdrNrTask *t = fw ? static_cast<HdrNrTask *>(fw->pHdrNrCtx) : nullptr;
    if (!t) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    if (pipe >= NPU_HDRNR_PIPE_MAX || !t->pre_buf[pipe])
        return 0;
    const int32_t r = ISP_SYS_BUF_RELEASE(pipe, NPU_HDRNR_SRC_NPU_BUF, t->pre_buf[pipe]);
    // Cleared even when the release failed, so the same buffer is not released again.
    t->pre_buf[pipe] = nullptr;
    return r;
}

} // extern "C"
