// The purple-fringe removal task of the ISP firmware: the newest frame of
// the IFE end-of-frame handler, one NPU run per input on the worker
// "FW_PFR_TASK" into a block of the pipe's mask pool, the masks queued for
// the HDR-NR routing, which takes the mask of its frame or the pipe's last.
#include <stdlib.h>
#include <string.h>

#include "eis_pfr_inner.h"

namespace {

using namespace kzeispfr;

// A null slot and an empty slot both give null, so callers need one check for either case.
NpuPfrCtx *ctxOf(void **slot) { return slot ? static_cast<NpuPfrCtx *>(*slot) : nullptr; }

// For the entry points that get no slot: the context is looked up through the global VIN context,
// and null means either of the two is not there.
NpuPfrCtx *fwCtx() {
    VinGlobalCtx *g = isp_fw_vin_ctx();
    return g ? static_cast<NpuPfrCtx *>(g->pPfrCtx) : nullptr;
}

// Reads a node field by byte offset. Copying with memcpy keeps this valid for offsets that are not
// aligned for T; the caller must pass the T that matches the field's width.
template <typename T> T at(const void *node, size_t off) {
    T v;
    memcpy(&v, static_cast<const uint8_t *>(node) + off, sizeof v);
    return v;
}
template <typename T> void put(void *node, size_t off, T v) { memcpy(static_cast<uint8_t *>(node) + off, &v, sizeof v); }

// Gives an input's frame back (source 3, id = pipe x 4 + the frame's
// index, + 2 for the raw-scaler copy) and frees the record.
int32_t __isp_fw_pfr_del_input(NpuPfrCtx *c, NpuFrameInput *in) {
    if (!in)
        return 0;
    KZ_ISP_LOG_INFO("free pfr_input overwrite node: addr=%p, pipe=%d, frame_node=%p\n", static_cast<void *>(in),
                    int(in->nPipe), in->pFrame);
    if (in->pFrame) {
        // Pipe 2 with frame index 1 gives id 2 x 4 + 1 = 9, and 11 when the pipe is fed from the
        // raw-scaler copy.
        uint32_t id = in->nPipe * 4u + at<uint8_t>(in->pFrame, ISP_NODE_EXPO_OFF);
        // The range check guards the array: the worker also sends inputs with an invalid pipe
        // number through here.
        if (c && in->nPipe < NPU_FW_PIPE_MAX && c->nInputSrc[in->nPipe] == 1)
            id += 2;
        if (ISP_SYS_FRAME_RELEASE(id & 0xFFu, NPU_PFR_FRAME_SRC, in->pFrame) != 0) {
            KZ_ISP_LOG_ERR("release pfr input frame buf failed, pipe=%d\n", int(in->nPipe));
            return -1;
        }
    }
    free(in);
    return 0;
}

// The queue calls this for an input displaced by a newer one, so the displaced frame still goes
// back. The argument is the slot, not the context, and is resolved at the time of the call.
void __isp_fw_pfr_input_overwrite_cb(void *element, void *arg) {
    if (element)
        __isp_fw_pfr_del_input(ctxOf(static_cast<void **>(arg)), static_cast<NpuFrameInput *>(element));
}

// A mask block of the pipe's pool with its frame node filled and one
// reference; -1 without.
int32_t __isp_fw_pfr_mask_buf_get(NpuPfrCtx *c, uint32_t pipe, void **node) {
    *node = nullptr;
    // This call gives the first of the block's two references. The error paths below return only
    // this one, because the module's reference is not taken until the end.
    const KZ_BLK blk = KZ_POOL_GetBlock(static_cast<KZ_POOL>(c->nMaskPool[pipe]), c->nMaskBlkSize[pipe], nullptr);
    if (blk == KZ_INVALID_BLOCKID) {
        KZ_ISP_LOG_ERR("KZ_POOL_GetBlock fail!\n");
        return -1;
    }
    void *n = KZ_POOL_GetMetaVirAddr(blk);
    if (!n) {
        KZ_ISP_LOG_ERR("KZ_POOL_GetMetaVirAddr mask_pbuf_node ptr null!\n");
        KZ_POOL_ReleaseBlock(blk);
        return -1;
    }
    // Clears the whole node, so the fields not written below read as zero whatever the block's
    // metadata held before.
    memset(n, 0, ISP_NODE_SIZE);
    const uint64_t phys = KZ_POOL_Handle2PhysAddr(blk);
    if (phys == 0) {
        KZ_ISP_LOG_ERR("frame phy_addr get fail\n");
        KZ_POOL_ReleaseBlock(blk);
        return -1;
    }
    put<uint64_t>(n, ISP_NODE_PHYS_OFF, phys);
    put<uint32_t>(n, NPU_NODE_POOL_OFF, c->nMaskPool[pipe]);
    put<int32_t>(n, ISP_NODE_BLK_OFF, blk);
    put<uint32_t>(n, ISP_NODE_FRAME_SIZE_OFF, c->nMaskBlkSize[pipe]);
    // The second reference, counted for the module. From here on the block must go back through
    // __isp_fw_pfr_mask_buf_release, which drops both.
    KZ_POOL_IncreaseRefCnt(blk, NPU_PFR_MASK_MODULE);
    *node = n;
    return static_cast<int32_t>(blk);
}

// Gives back what __isp_fw_pfr_mask_buf_get took: the module's reference and the block.
int32_t __isp_fw_pfr_mask_buf_release(int32_t blk) {
    // A negative handle means that no block is held. The last-mask record starts with -1 and
    // relies on this being a harmless success.
    if (blk < 0)
        return 0;
    KZ_POOL_DecreaseRefCnt(blk, NPU_PFR_MASK_MODULE);
    const int32_t r = KZ_POOL_ReleaseBlock(blk);
    if (r != 0)
        KZ_ISP_LOG_ERR("KZ_POOL_ReleaseBlock fail!Error Code:0x%X\n", static_cast<unsigned>(r));
    return r;
}

// Frees an output record together with the block it owns. It serves both for records displaced
// from the full queue and for those left over at deinit.
void __isp_fw_pfr_output_overwrite_cb(void *element, void *) {
    auto *o = static_cast<PfrOutput *>(element);
    if (!o)
        return;
    __isp_fw_pfr_mask_buf_release(o->nMaskBlk);
    free(o);
}

// Unlocks the input queue, the one the worker pops from, so that a worker ended inside the pop
// does not leave it locked for others.
void __isp_fw_pfr_task_cleanup(void *arg) {
    NpuPfrCtx *c = ctxOf(static_cast<void **>(arg));
    if (c)
        ll_queue_unlock(c->pInputQueue);
}

// Ends the pass that __isp_fw_pfr_task_process opened. It must run once main_proc has returned,
// whatever the result, or dropPipe would wait forever for this pipe.
void passEnd(NpuPfrCtx *c) {
    pthread_mutex_lock(&c->tLock);
    c->nPassPipe = -1;
    pthread_cond_broadcast(&c->tPassEnd);
    pthread_mutex_unlock(&c->tLock);
}

// Queues a heap copy of the record. On success the queued copy owns the mask block; on failure
// nothing has been taken over and the caller still has to release it.
int32_t __isp_fw_npu_pfr_add_output(NpuPfrCtx *c, const PfrOutput &o) {
    auto *copy = static_cast<PfrOutput *>(malloc(sizeof(PfrOutput)));
    if (!copy) {
        KZ_ISP_LOG_ERR("npu pfr malloc output data failed\n");
        return static_cast<int32_t>(KZ_ISP_ERR_FAILED);
    }
    *copy = o;
    if (ll_queue_push(c->pOutputQueue, copy) != 0) {
        free(copy);
        KZ_ISP_LOG_ERR("npu pfr push output data failed\n");
        return static_cast<int32_t>(KZ_ISP_ERR_FAILED);
    }
    KZ_ISP_LOG_INFO("add pfr output data: node=%p, pipe=%d, mask_frame=%p u64FrameNum %llu\n",
                    static_cast<void *>(copy), int(o.nPipe), o.pMaskNode, static_cast<unsigned long long>(o.nFrameNum));
    return 0;
}

// A mask of the pipe's pool for the input, the NPU run into it and the
// result queued; the input's frame goes back on every path.
int32_t __isp_fw_pfr_main_proc(NpuPfrCtx *c, uint32_t pipe, NpuFrameInput *in, const PfrMaskGeometry &geo) {
    // The clock starts before the mask block is taken, so the first logged time covers the pool as
    // well as the NPU run; the second adds the frame's return and the queueing.
    const uint64_t t0 = kz_isp_get_monotonic_us();
    void *mask = nullptr;
    const int32_t blk = __isp_fw_pfr_mask_buf_get(c, pipe, &mask);
    if (blk < 0) {
        KZ_ISP_LOG_ERR("get pfr mask buffer failed\n");
        __isp_fw_pfr_del_input(c, in);
        KZ_ISP_LOG_ERR("__isp_fw_pfr_main_proc failed\n");
        return -1;
    }
    // Zeroed as a whole, so the request members that are not set below reach the NPU run as 0.
    IspNpuRunInput req;
    memset(&req, 0, sizeof req);
    IspNpuPfrRunInput &r = req.pfr;
    r.caller[0] = pipe;
    r.caller[1] = in->nWidth;
    r.caller[2] = in->nHeight;
    r.in_size = in->nSize;
    r.in_frame = static_cast<KZ_VIDEO_FRAME_T *>(in->pFrame);
    r.out_size = geo.nMaskSize;
    r.out_frame = static_cast<KZ_VIDEO_FRAME_T *>(mask);
    const int32_t ran = kz_isp_npu_run(static_cast<IspNpuManager *>(c->pMgr), pipe, &req);
    const uint64_t t1 = kz_isp_get_monotonic_us();
    // The sequence number is saved here because __isp_fw_pfr_del_input frees the record before the
    // output is filled. It becomes the key by which the receiver finds this mask.
    const uint64_t seq = in->nSeqNum;
    if (ran != 0) {
        KZ_ISP_LOG_ERR("kz_isp_npu_run failed\n");
        __isp_fw_pfr_mask_buf_release(blk);
        __isp_fw_pfr_del_input(c, in);
        KZ_ISP_LOG_INFO("fw_pfr main proc run time 0: %d\n", int(t1 - t0));
        KZ_ISP_LOG_ERR("__isp_fw_pfr_main_proc failed\n");
        return -1;
    }
    // The run is over, so the input frame goes back before the result is queued and is not held
    // any longer than needed.
    __isp_fw_pfr_del_input(c, in);
    PfrOutput o{};
    o.nPipe = pipe;
    o.nFrameNum = seq;
    o.tGeo = geo;
    o.pMaskNode = mask;
    o.nMaskBlk = blk;
    // The push did not take ownership, so the block is released here. The function still returns
    // 0, as the run itself succeeded.
    if (__isp_fw_npu_pfr_add_output(c, o) != 0)
        __isp_fw_pfr_mask_buf_release(blk);
    const uint64_t t2 = kz_isp_get_monotonic_us();
    KZ_ISP_LOG_INFO("fw_pfr main proc run time 0: %d\n", int(t1 - t0));
    KZ_ISP_LOG_INFO("fw_pfr task main run time %d\n", int(t2 - t0));
    return 0;
}

// Handles at most one input per call. Every exit after a non-null input was popped hands it to
// __isp_fw_pfr_del_input, here or in main_proc, since nothing else refers to it any more.
void __isp_fw_pfr_task_process(void *arg) {
    void **slot = static_cast<void **>(arg);
    if (!slot) {
        KZ_ISP_LOG_ERR("pfr contex is invalid\n");
        // The pause keeps repeated calls without a context from spinning.
        kz_clock_sleep_us(1000);
        return;
    }
    NpuPfrCtx *c = ctxOf(slot);
    if (!c) {
        KZ_ISP_LOG_ERR("fw pfr contex is invalid\n");
        kz_clock_sleep_us(1000);
        return;
    }
    void *e = nullptr;
    if (ll_queue_pop(c->pInputQueue, &e, NPU_PFR_POP_MS) != 0) {
        KZ_ISP_LOG_DBG("pop pfr input node timeout\n");
        kz_clock_sleep_us(1000);
        return;
    }
    auto *in = static_cast<NpuFrameInput *>(e);
    if (!in)
        return; // the stop's wake-up
    const uint32_t pipe = in->nPipe;
    // isp_fw_npu_pfr_add_input queues the pipe number unchecked, so it is checked here before it
    // indexes the context's arrays.
    if (pipe >= NPU_FW_PIPE_MAX) {
        KZ_ISP_LOG_ERR("pipe %d invalid.\n", int(pipe));
        __isp_fw_pfr_del_input(c, in);
        return;
    }
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    if (!p || !p->pFsm) {
        KZ_ISP_LOG_ERR("pipe %d pctx_pipe is NULL.\n", int(pipe));
        __isp_fw_pfr_del_input(c, in);
        return;
    }
    IspFsmState ps{0, 0};
    _isp_fsm_state_get(p->pFsm, &ps);
    // Both values must match for the input to be dropped: state 5 without busy, or busy in another
    // state, still goes on to the run.
    if (ps.busy == 1 && ps.state == 5) {
        KZ_ISP_LOG_ERR("pipe %d state is invalid, process_busy:%d, pipe_state:%d.\n", int(pipe), int(ps.busy),
                       int(ps.state));
        __isp_fw_pfr_del_input(c, in);
        return;
    }
    // Checking nCreated and setting nPassPipe under one lock makes them a single step against
    // dropPipe: either the pipe is already dropped and the input is refused, or dropPipe sees the
    // pass and waits for its end.
    pthread_mutex_lock(&c->tLock);
    if (!c->nCreated[pipe]) {
        // A destroyed pipe (or one without PFR values) makes no mask.
        pthread_mutex_unlock(&c->tLock);
        KZ_ISP_LOG_ERR("pipe %d pctx_pipe is NULL.\n", int(pipe));
        __isp_fw_pfr_del_input(c, in);
        return;
    }
    // A copy, because the run works without the lock and a later create may rewrite the pipe's
    // geometry.
    const PfrMaskGeometry geo = c->tGeo[pipe];
    c->nPassPipe = static_cast<int32_t>(pipe);
    pthread_mutex_unlock(&c->tLock);

    // Called without the lock, so other pipes can be created, dropped or asked for masks during
    // the NPU run. Only nPassPipe protects this pipe meanwhile.
    __isp_fw_pfr_main_proc(c, pipe, in, geo);
    passEnd(c);
}

// Shared argument check of the pipe entry points: 0 when usable, -1 otherwise. The record is only
// checked when needRec is set; valid pipes run from 0 to NPU_FW_PIPE_MAX - 1.
int32_t pipeArgs(void **slot, uint32_t pipe, bool needRec, const void *rec) {
    if (!slot || (needRec && !rec)) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    if (pipe >= NPU_FW_PIPE_MAX) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID] error: value:%d beyond the range:(%d, %d)\n", int(pipe), 0, 7);
        return -1;
    }
    return 0;
}

// The argument handed through ll_queue_remove_all to the two callbacks below; it lives on the
// caller's stack for the length of that call.
struct PipeMatch {
    NpuPfrCtx *c;
    uint32_t pipe;
    uint64_t below; // outputs: frames below this one (UINT64_MAX: all)
};

// Returns 1 for an input of the pipe after freeing it here, so the queue must not touch the
// element afterwards; 0 leaves the element alone.
int32_t inputOfPipe(void *element, void *arg) {
    auto *in = static_cast<NpuFrameInput *>(element);
    const auto *m = static_cast<const PipeMatch *>(arg);
    if (!in || in->nPipe != m->pipe)
        return 0;
    __isp_fw_pfr_del_input(m->c, in);
    return 1;
}

int32_t outputOfPipe(void *element, void *arg) {
    auto *o = static_cast<PfrOutput *>(element);
    const auto *m = static_cast<const PipeMatch *>(arg);
    if (!o)
        return 0;
    if (m->below == UINT64_MAX) // a pipe's destruction looks at every record
        KZ_ISP_LOG_ERR("u16PipeID %d pipe %d\n", int(o->nPipe & 0xFFFFu), int(m->pipe));
    // The limit itself is excluded: with below = 12, the pipe's frames 10 and 11 are released
    // while 12 and 13 stay queued.
    if ((o->nPipe & 0xFFFFu) != m->pipe || o->nFrameNum >= m->below)
        return 0;
    __isp_fw_pfr_mask_buf_release(o->nMaskBlk);
    free(o);
    return 1;
}

// The pipe's last mask and its queued inputs and outputs released (under
// the lock, after the worker's pass on the pipe); whether the pipe was
// created, that is whether the manager holds its model.
bool dropPipe(NpuPfrCtx *c, uint32_t pipe) {
    // The removal callbacks below run with this lock held, so __isp_fw_pfr_del_input and the mask
    // release must not take it themselves.
    pthread_mutex_lock(&c->tLock);
    // Waits only for a pass on this very pipe: dropping pipe 3 while the worker is on pipe 5 goes
    // straight on. The loop checks again after each wake-up, as passEnd wakes all waiters.
    while (c->nPassPipe == static_cast<int32_t>(pipe))
        pthread_cond_wait(&c->tPassEnd, &c->tLock);
    const bool created = c->nCreated[pipe] != 0;
    // Cleared under the same lock hold that saw the pass end, so the worker cannot start another
    // pass on the pipe before the queues are emptied.
    c->nCreated[pipe] = 0;
    PfrOutput *last = c->pLastOut[pipe];
    c->pLastOut[pipe] = nullptr;
    PipeMatch m{c, pipe, UINT64_MAX};
    ll_queue_remove_all(c->pInputQueue, inputOfPipe, &m);
    // The outputs go after the wait, since the pass that just ended may have queued one more mask.
    ll_queue_remove_all(c->pOutputQueue, outputOfPipe, &m);
    pthread_mutex_unlock(&c->tLock);
    // The record is already detached from the context, so no other thread can reach it and it can
    // be released without the lock.
    if (last) {
        __isp_fw_pfr_mask_buf_release(last->nMaskBlk);
        free(last);
    }
    return created;
}

// The pipe's model out of the manager: 0 or the manager's code.
int32_t destroyModel(NpuPfrCtx *c, uint32_t pipe) {
    const int32_t r = kz_isp_npu_destroy(static_cast<IspNpuManager *>(c->pMgr), pipe);
    if (r != 0)
        KZ_ISP_LOG_ERR("[PIPE:%d] kz_isp_npu_destroy failed\n", int(pipe));
    return r;
}

// Takes a partly built context, skipping members that are still null. The task goes before the
// queues it pops from and pushes to. Queued elements and the manager are not handled here; the
// caller has to deal with both.
void freeCtx(void **slot, NpuPfrCtx *c) {
    if (c->pTask) {
        isp_fw_task_destroy(c->pTask);
        free(c->pTask);
    }
    if (c->pInputQueue)
        ll_queue_destroy(c->pInputQueue);
    if (c->pOutputQueue)
        ll_queue_destroy(c->pOutputQueue);
    pthread_cond_destroy(&c->tPassEnd);
    pthread_mutex_destroy(&c->tLock);
    free(c);
    *slot = nullptr;
}

// Fills a request from an output record and takes the receiver's reference.
void answer(NpuPfrMaskRequest *req, const PfrOutput &o) {
    // The frame number is that of the mask, not of the request, so the receiver can tell an exact
    // match from an older mask.
    req->nFrameNum = o.nFrameNum;
    req->tGeo = o.tGeo;
    req->pMaskNode = o.pMaskNode;
    req->nMaskBlk = o.nMaskBlk;
    // This reference belongs to the receiver, who must drop it when done with the mask. A record
    // without a block (-1) gives none.
    if (o.nMaskBlk >= 0)
        KZ_POOL_IncreaseRefCnt(o.nMaskBlk, NPU_PFR_MASK_MODULE);
}

} // namespace

extern "C" {

// Builds the manager, the context, both queues and then the worker, and undoes all of it on
// failure. The slot has to outlive the context, because the queue callbacks and the worker get the
// slot and look the context up on each call.
int32_t isp_fw_npu_pfr_init(void **slot) {
    if (!slot) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    int32_t r = 0;
    IspNpuManager *mgr = newManager(ISP_NPU_TASK_PFR, 4148, &r);
    if (!mgr)
        return r;
    auto *c = static_cast<NpuPfrCtx *>(calloc(1, sizeof(NpuPfrCtx)));
    if (!c) {
        KZ_ISP_LOG_ERR("malloc buffer failed.\n");
        KZ_ISP_LOG_ERR("__isp_fw_pfr_ctx_init failed\n");
        dropManager(mgr);
        return 4148;
    }
    pthread_mutex_init(&c->tLock, nullptr);
    pthread_cond_init(&c->tPassEnd, nullptr);
    // Set explicitly because the zero from calloc would mean a pass on pipe 0, and dropPipe would
    // wait for it.
    c->nPassPipe = -1;
    for (uint32_t p = 0; p < NPU_FW_PIPE_MAX; ++p)
        c->nMaskPool[p] = static_cast<uint32_t>(KZ_INVALID_POOLID);
    *slot = c;
    VinGlobalCtx *g = isp_fw_vin_ctx();
    // Without a global VIN context the normal depth is used.
    const uint32_t depth = g && g->nDdrFlag ? NPU_PFR_OUTPUT_DEPTH_DDR : NPU_PFR_OUTPUT_DEPTH;
    // Failure is assumed until the last step sets 0, so each break below leads to the one cleanup
    // after the loop.
    r = -1;
    do {
        c->pInputQueue = ll_queue_create(255, 0, NPU_PFR_INPUT_DEPTH, "NpuPfrInput");
        if (!c->pInputQueue) {
            KZ_ISP_LOG_ERR("create fw pfr input queue failed\n");
            break;
        }
        ll_queue_register_overwrite_cb(c->pInputQueue, __isp_fw_pfr_input_overwrite_cb, slot);
        c->pOutputQueue = ll_queue_create(255, 0, depth, "NpuPfrOutput");
        if (!c->pOutputQueue) {
            KZ_ISP_LOG_ERR("create fw pfr output queue failed\n");
            break;
        }
        ll_queue_register_overwrite_cb(c->pOutputQueue, __isp_fw_pfr_output_overwrite_cb, slot);
        // Made after both queues, since the worker pops from the input queue as soon as it runs.
        c->pTask = newWorker("FW_PFR_TASK", __isp_fw_pfr_task_process, __isp_fw_pfr_task_cleanup, slot);
        if (!c->pTask)
            break;
        if (isp_fw_task_create(c->pTask) != 0) {
            KZ_ISP_LOG_ERR("create fw pfr task failed\n");
            break;
        }
        r = 0;
    } while (false);
    // The context does not hold the manager yet, so freeCtx leaves it alone and it is dropped
    // separately here.
    if (r != 0) {
        freeCtx(slot, c);
        KZ_ISP_LOG_ERR("__isp_fw_pfr_ctx_init failed\n");
        dropManager(mgr);
        return -1;
    }
    c->pMgr = mgr;
    KZ_ISP_LOG_INFO("init fw pfr ctx: input_queue=%p, output_queue=%p, task=%p\n",
                    static_cast<void *>(c->pInputQueue), static_cast<void *>(c->pOutputQueue),
                    static_cast<void *>(c->pTask));
    return 0;
}

// Takes the context down in order: worker, models, manager, last masks, queued elements, then the
// context itself, which also empties the slot. A second call finds the slot empty and returns -1.
int32_t isp_fw_npu_pfr_deinit(void **slot) {
    NpuPfrCtx *c = ctxOf(slot);
    if (!slot || !c) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    // The worker ends first: it may be inside a run of the manager.
    if (c->pTask) {
        stopWorker(c->pTask, c->pInputQueue);
        isp_fw_task_destroy(c->pTask);
        free(c->pTask);
        // Nulled so that freeCtx does not destroy the task a second time.
        c->pTask = nullptr;
    }
    // The manager frees its pipe records without their models: the models
    // of the pipes still started go first.
    for (uint32_t p = 0; p < NPU_FW_PIPE_MAX; ++p)
        if (c->nCreated[p]) {
            c->nCreated[p] = 0;
            destroyModel(c, p);
        }
    dropManager(c->pMgr);
    c->pMgr = nullptr;
    for (uint32_t p = 0; p < NPU_FW_PIPE_MAX; ++p) {
        PfrOutput *last = c->pLastOut[p];
        c->pLastOut[p] = nullptr;
        if (last) {
            __isp_fw_pfr_mask_buf_release(last->nMaskBlk);
            free(last);
        }
    }
    KZ_ISP_LOG_ERR("pfr_input_queue destory.\n");
    void *e = nullptr;
    // Emptied while the context still exists, because returning a frame needs the pipe's
    // nInputSrc. Null elements are wake-ups for the worker and own nothing.
    while (ll_queue_pop(c->pInputQueue, &e, 1) == 0) {
        if (!e)
            continue;
        KZ_ISP_LOG_ERR("pfr_input_queue free node.\n");
        __isp_fw_pfr_del_input(c, static_cast<NpuFrameInput *>(e));
    }
    while (ll_queue_pop(c->pOutputQueue, &e, 0) == 0)
        __isp_fw_pfr_output_overwrite_cb(e, nullptr);
    freeCtx(slot, c);
    return 0;
}

// Loads the pipe's model, derives the mask geometry from it and publishes the pipe to the worker
// last. Until nCreated is set, the worker gives the pipe's inputs back without a run.
int32_t isp_fw_npu_pfr_create(void **slot, uint32_t pipe, const NpuPipeRecord *rec) {
    if (pipeArgs(slot, pipe, true, rec) != 0)
        return -1;
    NpuPfrCtx *c = ctxOf(slot);
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    if (!c || !p) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    const IqPipeState *iq = kz_isp_iq_pipe_state(pipe);
    // A pipe without loaded PFR values is no error: the call succeeds and creates no model.
    if (!iq || !iq->bPfrLoaded) {
        KZ_ISP_LOG_INFO("don't have prf iq param and don't create prf pipe ctx\n");
        return 0;
    }
    KZ_ISP_LOG_INFO("Pipe[%d] iq param: bPfrEnable=%d\n", int(pipe), int(iq->nPfrEnable));
    KZ_ISP_LOG_INFO("Pipe[%d] iq param: WbtModelName=%s\n", int(pipe), iq->szPfrWbtModel);
    KZ_ISP_LOG_INFO("Pipe[%d] iq param: ModelName=%s\n", int(pipe), iq->szPfrModel);
    IspNpuPfrModelParam model;
    memset(&model, 0, sizeof model);
    model.word[0] = rec->nRawType;
    model.word[1] = rec->nBayer;
    // Copies the full size of the destination arrays, so the source arrays in the IQ state must be
    // at least as large.
    memcpy(model.path, iq->szPfrWbtModel, sizeof model.path);
    memcpy(model.name, iq->szPfrModel, sizeof model.name);
    // This also has to come before nInputSrc is rewritten below: inputs still queued must go back
    // with the id of the source they came from.
    dropPipe(c, pipe); // a pipe created twice keeps nothing of the first
    // The model is both input and output: the raw type, Bayer order and names go in, and the sizes
    // and the loaded value used below come back in it.
    int32_t r = kz_isp_npu_create(static_cast<IspNpuManager *>(c->pMgr), pipe, &model);
    if (r != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] kz_isp_npu_create failed\n", int(pipe));
        return r;
    }
    KZ_ISP_LOG_INFO("pfr input width = %d, height = %d, input size = %d\n", int(model.in_width), int(model.in_height),
                    int(model.in_size));
    KZ_ISP_LOG_INFO("pfr output mask width = %d, mask height = %d, mask size = %d\n", int(model.out_width),
                    int(model.out_height), int(model.out_size));
    PfrMaskGeometry geo{};
    geo.nPipeWidth = rec->nWidth;
    geo.nPipeHeight = rec->nHeight;
    geo.nMaskWidth = model.out_width;
    geo.nMaskHeight = model.out_height;
    const int32_t size = kz_comm_calc_buf_size(static_cast<int32_t>(model.out_width), model.out_height, 8, 0);
    // A negative result of the calculation becomes 0 instead of wrapping to a huge unsigned size.
    geo.nMaskSize = size > 0 ? static_cast<uint32_t>(size) : 0;
    geo.nMaskBits = NPU_PFR_MASK_BITS;
    // On a mismatch the model's own size wins, as this value is passed to the NPU run as the
    // output size.
    if (geo.nMaskSize != model.out_size) {
        KZ_ISP_LOG_ERR("error: pfr mask size mismatch\n");
        geo.nMaskSize = model.out_size;
    }
    // Whole-number ratio of pipe width to mask width: 3840 over 960 gives 4. A model width of 0
    // gives 0 instead of a division by zero.
    p->nPfrMaskRatio = model.out_width ? rec->nWidth / model.out_width : 0;
    auto *last = static_cast<PfrOutput *>(calloc(1, sizeof(PfrOutput)));
    if (!last) {
        KZ_ISP_LOG_ERR("malloc buffer failed.\n");
        KZ_ISP_LOG_ERR("[PIPE:%d] __isp_fw_eis_pipe_ctx_create failed\n", int(pipe));
        // The manager already holds the model but nCreated is still 0, so no later destroy would
        // remove it; it has to go here.
        kz_isp_npu_destroy(static_cast<IspNpuManager *>(c->pMgr), pipe);
        return 4148;
    }
    last->nPipe = pipe;
    // No block yet: isp_fw_pfr_mask_prepare_buf or the first fetched output brings one. The zero
    // from calloc would be taken for a real handle.
    last->nMaskBlk = -1;
    // All fields change under one lock hold, so the worker, which reads nCreated and tGeo under
    // it, cannot see a created pipe with old geometry.
    pthread_mutex_lock(&c->tLock);
    // A model input width other than the pipe's means that frames come from the raw-scaler copy.
    // With a 1920 pipe and a 960 model this is 1, and index 0 of pipe 1 goes back as id 6 instead
    // of 4.
    c->nInputSrc[pipe] = rec->nWidth != model.in_width ? 1u : 0u;
    c->nMode[pipe] = model.loaded;
    c->tGeo[pipe] = geo;
    c->pLastOut[pipe] = last;
    c->nCreated[pipe] = 1;
    pthread_mutex_unlock(&c->tLock);
    KZ_ISP_LOG_DBG("[PIPE:%d] __isp_fw_eis_pipe_ctx_create finish\n", int(pipe));
    return 0;
}

int32_t isp_fw_npu_pfr_destory(void **slot, uint32_t pipe) {
    if (pipeArgs(slot, pipe, false, nullptr) != 0)
        return -1;
    NpuPfrCtx *c = ctxOf(slot);
    if (!c || !isp_fw_vin_pipe(pipe)) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    const IqPipeState *iq = kz_isp_iq_pipe_state(pipe);
    if (!iq || !iq->bPfrLoaded) {
        KZ_ISP_LOG_INFO("don't have pfr iq param and don't destroy pfr pipe ctx\n");
        return 0;
    }
    // The worker's pass on the pipe ends first; the last mask's block goes
    // back with the record (also when the stop skipped its release). A pipe
    // this context did not create (without PFR values at its start, or
    // before the context was made again) has no model in the manager.
    if (dropPipe(c, pipe)) {
        const int32_t r = destroyModel(c, pipe);
        // The pipe's records are gone and nCreated is cleared by now, whatever the manager
        // answers, so a repeated call does not ask it again.
        if (r != 0)
            return r;
    }
    KZ_ISP_LOG_DBG("[PIPE:%d] __isp_fw_pfr_pipe_ctx_destory finish\n", int(pipe));
    return 0;
}

// Gives the pipe's last-mask record a block of its own, so that a request can be answered before
// the first real mask is there. It needs the record made by isp_fw_npu_pfr_create.
int32_t isp_fw_pfr_mask_prepare_buf(void **slot, uint32_t pipe) {
    if (pipeArgs(slot, pipe, false, nullptr) != 0)
        return -1;
    NpuPfrCtx *c = ctxOf(slot);
    if (!c) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return -1;
    }
    pthread_mutex_lock(&c->tLock);
    PfrOutput *last = c->pLastOut[pipe];
    void *node = nullptr;
    // A pipe created without PFR values has no last output: no block taken.
    const int32_t blk = last ? __isp_fw_pfr_mask_buf_get(c, pipe, &node) : -1;
    if (blk < 0) {
        pthread_mutex_unlock(&c->tLock);
        KZ_ISP_LOG_ERR("get pfr mask prepare buffer failed\n");
        return -1;
    }
    // The old block goes only after the new one was obtained, so a failed call leaves the previous
    // last mask in place.
    __isp_fw_pfr_mask_buf_release(last->nMaskBlk);
    last->nPipe = pipe;
    // A request answered from this block reports frame number 0.
    last->nFrameNum = 0;
    last->tGeo = c->tGeo[pipe];
    last->pMaskNode = node;
    last->nMaskBlk = blk;
    pthread_mutex_unlock(&c->tLock);
    return 0;
}

// Takes the whole last-mask record away, not just its block. After this, prepare fails until the
// pipe is created again, and a fetched mask goes to the receiver without being kept.
int32_t isp_fw_pfr_mask_release_prepare_buf(void **slot, uint32_t pipe) {
    if (pipeArgs(slot, pipe, false, nullptr) != 0)
        return -1;
    NpuPfrCtx *c = ctxOf(slot);
    if (!c) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return -1;
    }
    pthread_mutex_lock(&c->tLock);
    PfrOutput *last = c->pLastOut[pipe];
    c->pLastOut[pipe] = nullptr;
    pthread_mutex_unlock(&c->tLock);
    if (!last) {
        KZ_ISP_LOG_ERR("pipe[%d] pre_pfr_mask is NULL\n", int(pipe));
        return 0;
    }
    const int32_t r = __isp_fw_pfr_mask_buf_release(last->nMaskBlk);
    free(last);
    return r;
}

// The caller keeps its own record, but on success the frame belongs to the queue and goes back
// through __isp_fw_pfr_del_input. On an error return the frame has not been released and stays
// with the caller.
int32_t isp_fw_npu_pfr_add_input(const NpuFrameInput *input) {
    NpuPfrCtx *c = fwCtx();
    if (!c) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    if (!input)
        return -1;
    auto *copy = static_cast<NpuFrameInput *>(malloc(sizeof(NpuFrameInput)));
    if (!copy) {
        KZ_ISP_LOG_ERR("npu pfr malloc input data failed\n");
        return static_cast<int32_t>(KZ_ISP_ERR_FAILED);
    }
    *copy = *input;
    if (ll_queue_push(c->pInputQueue, copy) != 0) {
        free(copy);
        KZ_ISP_LOG_ERR("npu pfr push input data failed\n");
        return static_cast<int32_t>(KZ_ISP_ERR_FAILED);
    }
    // Logs from the caller's record, because the worker may have freed the copy by now; only the
    // copy's address is printed.
    KZ_ISP_LOG_INFO("add pfr input data: node=%p, pipe=%d, frame=%p\n", static_cast<void *>(copy), int(input->nPipe),
                    input->pFrame);
    return 0;
}

// Answers with the mask of exactly the requested frame, or else with the pipe's last mask. A miss
// also returns 0, so the receiver must look at nFrameNum and pMaskNode.
int32_t isp_fw_npu_pfr_get_output_mask(NpuPfrMaskRequest *req) {
    NpuPfrCtx *c = fwCtx();
    if (!c) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    if (!req)
        return -1;
    // Cleared first, so that a miss on a pipe without a last mask leaves a null node and block -1.
    req->pMaskNode = nullptr;
    req->nMaskBlk = -1;
    const uint32_t pipe = req->nPipe;
    struct Key {
        uint32_t pipe;
        uint64_t frame;
    } key{pipe, req->nSeqNum};
    // Captures nothing, which lets it convert to the plain function pointer the queue takes; the
    // key comes in through the argument.
    auto match = [](void *element, void *arg) -> int32_t {
        const auto *o = static_cast<const PfrOutput *>(element);
        const auto *k = static_cast<const Key *>(arg);
        return o && (o->nPipe & 0xFFFFu) == k->pipe && o->nFrameNum == k->frame ? 1 : 0;
    };
    // The lock keeps the pipe's destruction and the worker's queueing out
    // while the output queue and the last mask change hands.
    pthread_mutex_lock(&c->tLock);
    PfrOutput *last = pipe < NPU_FW_PIPE_MAX ? c->pLastOut[pipe] : nullptr;
    auto *found = static_cast<PfrOutput *>(ll_queue_find_remove(c->pOutputQueue, match, &key));
    if (found) {
        if (last) {
            // Released before the record is overwritten, since its handle would be lost
            // afterwards. A receiver still using the old mask holds its own reference.
            __isp_fw_pfr_mask_buf_release(last->nMaskBlk);
            *last = *found; // the found record's reference is the last mask's now
            // Taken while the lock is still held, so dropPipe cannot release the block before the
            // receiver's reference is counted.
            answer(req, *last);
        } else {
            // No last-mask record (the pipe is stopping): the receiver gets
            // its one reference and the found record gives back both of its
            // own (the block's and the module's).
            answer(req, *found);
            __isp_fw_pfr_mask_buf_release(found->nMaskBlk);
        }
        pthread_mutex_unlock(&c->tLock);
        KZ_ISP_LOG_INFO("get pfr output data: node=%p, pipe=%d, frame_num=%llu\n", static_cast<void *>(found),
                        int(pipe), static_cast<unsigned long long>(req->nFrameNum));
        // Frees only the record; its block was either moved to the last mask or released above.
        free(found);
        KZ_ISP_LOG_INFO("get pfr output finish\n");
        return 0;
    }
    // On a miss, the pipe's masks older than the requested frame are dropped and later ones stay
    // for their own requests. For frame 12, a queued 11 goes and 13 remains.
    PipeMatch m{c, pipe, req->nSeqNum};
    ll_queue_remove_all(c->pOutputQueue, outputOfPipe, &m);
    if (last && last->nMaskBlk >= 0)
        answer(req, *last);
    pthread_mutex_unlock(&c->tLock);
    KZ_ISP_LOG_WARN("get pfr output failed\n");
    return 0;
}

} // extern "C"
