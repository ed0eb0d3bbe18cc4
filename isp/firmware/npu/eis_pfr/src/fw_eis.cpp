// The stabilisation task of the ISP firmware: inputs queued by the IFE
// end-of-frame handler and the HDR-NR routing, one NPU run per input on the
// worker "FW_EIS_TASK" (the motion grid against the pipe's previous frame),
// the geometry's three channel matrices queued for the frame path.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "eis_pfr_inner.h"
#include "kz_isp_pdb.h"

namespace {

using namespace kzeispfr;

// The worker and the callbacks get the address of the context word rather than the context, so the
// context is looked up afresh on each use; a null slot and an emptied slot both give null.
NpuEisCtx *ctxOf(void **slot) { return slot ? static_cast<NpuEisCtx *>(*slot) : nullptr; }

// The frame path's entry points carry no slot, so they reach the context through the video input's
// global record; null before an init or once freeCtx has cleared the word.
NpuEisCtx *fwCtx() {
    VinGlobalCtx *g = isp_fw_vin_ctx();
    return g ? static_cast<NpuEisCtx *>(g->pEisCtx) : nullptr;
}

// Gives an input's frame back (source 5, id = pipe) and frees the record;
// a failed release keeps the record (-1).
int32_t __isp_fw_eis_del_input(NpuFrameInput *in, bool overwritten = false) {
    if (!in)
        return 0;
    // A record without a frame skips the release and is simply freed. The driver must get back the
    // same pipe and source number the frame was handed over with, so the record may be freed only
    // after this call.
    if (in->pFrame && ISP_SYS_FRAME_RELEASE(in->nPipe, NPU_EIS_FRAME_SRC, in->pFrame) != 0) {
        if (overwritten)
            KZ_ISP_LOG_ERR("release eis input frame buf failed, pipe=%d\n", int(in->nPipe));
        else
            KZ_ISP_LOG_ERR(" pipe [%d] npu eis release frame buf fail\n", int(in->nPipe));
        return -1;
    }
    free(in);
    return 0;
}

// Registered on the input queue for elements it drops to make room. The frame has to go back here,
// because the worker will not see the record any more. The null check matters, since stopWorker
// queues a null element as its wake-up.
void __isp_fw_eis_input_overwrite_cb(void *element, void *) {
    auto *in = static_cast<NpuFrameInput *>(element);
    if (in)
        __isp_fw_eis_del_input(in, true);
}

// A dropped matrix record holds no frame or other reference, so freeing it is enough. A later
// request for that frame number then finds nothing and falls back to the pipe's last matrix.
void __isp_fw_eis_output_overwrite_cb(void *element, void *) {
    auto *o = static_cast<EisOutput *>(element);
    if (!o)
        return;
    KZ_ISP_LOG_INFO("free eis_output overwrite node, addr=%p, pipe=%d, chnn=%d, frame_num=%d\n", element,
                    int(o->nPipe), int(o->nChn), int(o->nFrameNum));
    free(o);
}

// The clean-up operation of the worker record. It unlocks the input queue, so that a worker ended
// while holding that lock does not leave it held for the deinit, which still drains and destroys
// the queue.
void __isp_fw_eis_task_cleanup(void *arg) {
    NpuEisCtx *c = ctxOf(static_cast<void **>(arg));
    if (c)
        ll_queue_unlock(c->pInputQueue);
}

// The input becomes the pipe's previous input; the one it replaces goes
// back. Under the context's lock.
void setPrevLocked(NpuEisCtx *c, uint32_t pipe, NpuFrameInput *in) {
    NpuFrameInput *old = c->pPrev[pipe];
    c->pPrev[pipe] = in;
    // Storing the record that is already there must not release it, as it stays the pipe's
    // previous input. Otherwise the pipe holds one input frame here until the next one replaces it
    // or dropPipe takes it.
    if (old && old != in)
        __isp_fw_eis_del_input(old);
}

// Channel sizes into the down-scale factors: a channel that is off gets
// 1.0 and forgets its cached size, so that it is computed again when the
// channel comes back (also at its former size).
void refreshScale(EisAlgoRecord *a, const isp_chn_pdb_t *chn) {
    // Starts at 1: channel 0 keeps the fixed 2.0 that create gives it. For the others the factor
    // is the channel size over the image size, width in f[0] and height in f[1]: a 1280x720
    // channel of a 2560x1440 image gets 0.5 and 0.5.
    for (uint32_t k = 1; k < NPU_EIS_CHN_NUM; ++k) {
        const isp_chn_entry_pdb_t &e = chn->tChn[k];
        float *f = a->tParam.downScale[k];
        if (!e.bEnable) {
            f[0] = f[1] = 1.0f;
            a->nChnWidth[k] = a->nChnHeight[k] = 0;
            continue;
        }
        // The factor is computed again just when the size differs from the cached one, so imgWidth
        // and imgHeight must be set before the first call: with an image size of 0 the factor
        // becomes 1.0 and stays so while the channel keeps its size.
        if (e.nWidth != a->nChnWidth[k]) {
            a->nChnWidth[k] = e.nWidth;
            f[0] = a->tParam.imgWidth ? float(e.nWidth) / float(a->tParam.imgWidth) : 1.0f;
        }
        if (e.nHeight != a->nChnHeight[k]) {
            a->nChnHeight[k] = e.nHeight;
            f[1] = a->tParam.imgHeight ? float(e.nHeight) / float(a->tParam.imgHeight) : 1.0f;
        }
    }
}

void logParams(const KZ_EIS_SET_PARAM_T &p) {
    KZ_ISP_LOG_INFO("eis_algo params: videoNum=%d, inHeight=%d, inWidth=%d, outHeight=%d, outWidth=%d, imgHeight=%d, "
                    "imgWidth=%d, delayNum=%d, preFrameNum=%d\n",
                    int(p.videoNum), int(p.inHeight), int(p.inWidth), int(p.outHeight), int(p.outWidth),
                    int(p.imgHeight), int(p.imgWidth), int(p.delayNum), int(p.preFrameNum));
    KZ_ISP_LOG_INFO("eis_algo params: downScale[0]=%f, downScale[1]=%f, downScale[2]=%f, downScale[3]=%f, "
                    "downScale[4]=%f, downScale[5]=%f, cropRatioH=%f, cropRatioW=%f\n",
                    double(p.downScale[0][0]), double(p.downScale[0][1]), double(p.downScale[1][0]),
                    double(p.downScale[1][1]), double(p.downScale[2][0]), double(p.downScale[2][1]),
                    double(p.cropRatioH), double(p.cropRatioW));
}

// The parameters refreshed from the channel sizes and the IQ values, the
// geometry over the motion grid.
int32_t __isp_fw_eis_algo_calculate(uint32_t pipe, EisAlgoRecord *a, EisMaskBuffer *m, const isp_chn_pdb_t *chn,
                                    KZ_EIS_RESULT_T *out) {
    refreshScale(a, chn);
    // The tuning values are read again on each pass, so a change of enable, delay or crop takes
    // effect with the next frame. Without a state for the pipe the values of the previous pass
    // stay in force.
    if (const IqPipeState *iq = kz_isp_iq_pipe_state(pipe)) {
        a->nEnable = iq->nEis[0];
        a->nDelayNum = iq->nEis[1];
        a->tParam.delayNum = iq->nEis[1];
        // The stored crop values are scaled by 255: 255 gives 1.0, 51 gives 0.2.
        a->tParam.cropRatioH = float(iq->nEis[2]) / 255.0f;
        a->tParam.cropRatioW = float(iq->nEis[3]) / 255.0f;
    }
    logParams(a->tParam);
    // The geometry works from its own state, so the refreshed parameters have to be handed over
    // before KZ_runEIS; a change made in tParam alone would not reach the run that follows.
    if (KZ_EISSetParam(&a->tState, &a->tParam) != 0) {
        KZ_ISP_LOG_ERR("KZ_EISSetParam error\n");
        KZ_ISP_LOG_ERR("__isp_fw_eis_algo_calculate error\n");
        return -1;
    }
    if (!m->pVirAddr) {
        KZ_ISP_LOG_ERR("eis mask buffer is NULL\n");
        KZ_ISP_LOG_ERR("__isp_fw_eis_algo_calculate error\n");
        return -1;
    }
    // Reads the grid from the buffer the NPU run has just filled, so this must follow a successful
    // __isp_fw_eis_main_proc on the same pipe and the same mask record.
    if (KZ_runEIS(static_cast<const KZ_EIS_GRID_CELL_T *>(m->pVirAddr), &a->tState, out) != 0) {
        KZ_ISP_LOG_ERR("KZ_runEIS error\n");
        KZ_ISP_LOG_ERR("__isp_fw_eis_algo_calculate error\n");
        return -1;
    }
    return 0;
}

// Queues a heap copy, as the caller's record lives on its stack. Once pushed, the copy belongs to
// the queue until get_output removes it, the overwrite callback drops it or the deinit drains it;
// if the push fails it is still ours and is freed here.
int32_t __isp_fw_eis_add_output(NpuEisCtx *c, const EisOutput &o) {
    auto *copy = static_cast<EisOutput *>(malloc(sizeof(EisOutput)));
    if (!copy) {
        KZ_ISP_LOG_ERR("npu eis output node malloc failed\n");
        return static_cast<int32_t>(KZ_ISP_ERR_FAILED);
    }
    *copy = o;
    const int32_t r = ll_queue_push(c->pOutputQueue, copy);
    if (r != 0) {
        free(copy);
        KZ_ISP_LOG_ERR("npu eis add task failed.[%d]\n", int(r));
        return static_cast<int32_t>(KZ_ISP_ERR_FAILED);
    }
    KZ_ISP_LOG_INFO("add eis output data: node=%p, pipe=%d, chnn=%d, frame_num=%llu\n", static_cast<void *>(copy),
                    int(o.nPipe), int(o.nChn), static_cast<unsigned long long>(o.nFrameNum));
    return 0;
}

// The geometry over the motion grid and the three matrices queued.
int32_t __isp_fw_eis_post_proc(NpuEisCtx *c, uint32_t pipe, const NpuFrameInput *in, EisAlgoRecord *a, EisMaskBuffer *m) {
    const uint64_t t0 = kz_isp_get_monotonic_us();
    isp_chn_pdb_t *chn = nullptr;
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    if (kz_cam_pdb_get_chn_attr_inner(pipe, &chn) != 0 || !chn || !p) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    KZ_EIS_RESULT_T res{};
    // On a failure no matrix of this frame is queued, and a request for its number gets the last
    // matrix of the channel instead.
    if (__isp_fw_eis_algo_calculate(pipe, a, m, chn, &res) != 0)
        return -1;
    for (uint32_t ch = 0; ch < NPU_EIS_CHN_NUM; ++ch) {
        const float *x = res.matrix[ch];
        KZ_ISP_LOG_INFO("eis_algo result: chn%u matrix value = %f %f %f %f %f %f %f %f %f\n", ch, double(x[0]),
                        double(x[1]), double(x[2]), double(x[3]), double(x[4]), double(x[5]), double(x[6]),
                        double(x[7]), double(x[8]));
    }
    KZ_ISP_LOG_INFO("eis_algo result: delay_num=%d, crop_ratio_h=%f, crop_ratio_w=%f\n", int(res.delayNum),
                    double(res.cropRatioH), double(res.cropRatioW));
    // Must be read after __isp_fw_eis_algo_calculate, which refreshes nDelayNum from the tuning
    // values; read earlier, it could differ from the delay the geometry has just used.
    const uint64_t delay = a->nDelayNum;
    // The comparison keeps the unsigned subtraction from wrapping. With a delay of 5, input 100 is
    // filed under frame 95, while inputs 0 to 5 are all filed under frame 0.
    const uint64_t frame = in->nSeqNum >= delay ? in->nSeqNum - delay : 0;
    KZ_ISP_LOG_INFO("frame absolute seqnum = %llu, frame relative seqnum = %llu, delay num = %d\n",
                    static_cast<unsigned long long>(in->nSeqNum), static_cast<unsigned long long>(frame), int(delay));
    const uint64_t t1 = kz_isp_get_monotonic_us();
    // One record per channel, all three under the same frame number, since the frame path asks for
    // the channels one by one. If a push fails, the channels queued before it stay queued.
    for (uint32_t ch = 0; ch < NPU_EIS_CHN_NUM; ++ch) {
        EisOutput o{};
        o.nPipe = static_cast<uint16_t>(pipe);
        o.nChn = static_cast<uint8_t>(ch);
        o.nFrameNum = frame;
        for (int k = 0; k < 9; ++k) {
            // Fixed point with six decimals: 1.0 becomes 1000000 and -0.25 becomes -250000. The
            // cast cuts towards zero and does not round.
            const float v = res.matrix[ch][k] * 1000000.0f;
            o.nMatrix[k] = static_cast<int64_t>(v);
        }
        if (__isp_fw_eis_add_output(c, o) != 0) {
            KZ_ISP_LOG_ERR("__isp_fw_eis_add_output error\n");
            return -1;
        }
    }
    const uint64_t t2 = kz_isp_get_monotonic_us();
    KZ_ISP_LOG_INFO("fw_eis post proc run time 0: %d\n", int(t1 - t0));
    KZ_ISP_LOG_INFO("fw_eis post proc run time 1: %d\n", int(t2 - t1));
    return 0;
}

// The pairs of busy and state used in this task: 1,1 while init builds the queues, 0,2 once they
// exist, 0,3 when ready for an input, 1,4 during a pass, 0,0 at the end of the deinit. The worker
// starts a pass in state 3; add_input queues in 3 and 4.
void setState(NpuEisCtx *c, uint32_t busy, uint32_t state) { _isp_fsm_state_set(c->pFsm, busy, state); }

// Without a state machine the result is state 0 and busy 0, which callers treat as not ready.
uint32_t stateOf(NpuEisCtx *c, uint32_t *busy = nullptr) {
    IspFsmState s{0, 0};
    if (c->pFsm)
        _isp_fsm_state_get(c->pFsm, &s);
    if (busy)
        *busy = s.busy;
    return s.state;
}

// Ends a pass on a pipe: the destroy waiting for it may go on.
void passEnd(NpuEisCtx *c) {
    // The mark is cleared under the same lock that dropPipe holds while testing it, so the wake-up
    // cannot fall between its test and its wait.
    pthread_mutex_lock(&c->tLock);
    c->nPassPipe = -1;
    pthread_cond_broadcast(&c->tPassEnd);
    pthread_mutex_unlock(&c->tLock);
}

// Main stage: the NPU's motion grid of the input against the pipe's
// previous frame; the input becomes the previous frame whatever the result.
int32_t __isp_fw_eis_main_proc(NpuEisCtx *c, uint32_t pipe, NpuFrameInput *in, const NpuFrameInput *prev,
                               const EisMaskBuffer *m, const VinPipeCtx *p, uint64_t *elapsedUs) {
    const uint64_t t0 = kz_isp_get_monotonic_us();
    IspNpuRunInput req;
    // The zeroed request is what tells the first frame of a pipe apart: without a previous input,
    // prev_frame stays null and prev_size 0.
    memset(&req, 0, sizeof req);
    IspNpuEisRunInput &r = req.eis;
    r.caller[0] = pipe;
    r.caller[1] = in->nWidth;
    r.caller[2] = in->nHeight;
    r.cur_size = in->nSize;
    // The frame step writes the black levels under the pipe's database
    // lock, on the host's ISP thread: they are read under it.
    uint32_t bl[4];
    // The four levels are copied out and the lock is dropped at once, so the ISP thread is not
    // held up for the length of the NPU run.
    kz_isp_pdb_lock(pipe);
    for (int k = 0; k < 4; ++k)
        bl[k] = p->tResult.black_level[k][0];
    kz_isp_pdb_unlock(pipe);
    KZ_ISP_LOG_INFO("frame black_level:%u-%u-%u-%u\n", bl[0], bl[1], bl[2], bl[3]);
    // The NPU gets the levels times four, that is shifted up by two bits: 64 becomes 256.
    for (int k = 0; k < 4; ++k)
        r.black_level[k] = bl[k] * 4u;
    r.cur_frame = static_cast<KZ_VIDEO_FRAME_T *>(in->pFrame);
    if (prev) {
        r.prev_size = prev->nSize;
        r.prev_frame = static_cast<KZ_VIDEO_FRAME_T *>(prev->pFrame);
    }
    // The NPU writes into the pipe's own grid buffer, which the next run on the pipe overwrites.
    // __isp_fw_eis_post_proc therefore has to read it within the same pass, as the single worker
    // does.
    r.result.vir = m->pVirAddr;
    r.result.phy = m->nPhyAddr;
    r.result.size = m->nSize;
    const uint64_t t1 = kz_isp_get_monotonic_us();
    // Runs without the context's lock, so matrix requests and status queries are not blocked
    // meanwhile. The grid buffer and both frames stay alive because nPassPipe is set, which makes
    // dropPipe wait.
    const int32_t ran = kz_isp_npu_run(static_cast<IspNpuManager *>(c->pMgr), pipe, &req);
    if (ran != 0)
        KZ_ISP_LOG_ERR("kz_isp_npu_run failed\n");
    // The next run compares against this frame whatever the result.
    pthread_mutex_lock(&c->tLock);
    // Has to come after the run: this gives the old previous frame back to the driver, and the NPU
    // reads it until then. From here on the input belongs to pPrev, so the caller must not release
    // it, even when the run failed.
    setPrevLocked(c, pipe, in);
    pthread_mutex_unlock(&c->tLock);
    const uint64_t t2 = kz_isp_get_monotonic_us();
    KZ_ISP_LOG_INFO("fw_eis main proc run time 0: %d\n", int(t1 - t0));
    KZ_ISP_LOG_INFO("fw_eis main proc run time 1: %d\n", int(t2 - t1));
    *elapsedUs = t2 - t0;
    return ran;
}

// One call takes at most one input through the whole chain: pop, checks, NPU run, geometry,
// matrices queued. Up to the point where the pipe is marked, a rejected input is either given back
// or stored as the pipe's previous one; after that, main_proc takes it over.
void __isp_fw_eis_task_process(void *arg) {
    NpuEisCtx *c = ctxOf(static_cast<void **>(arg));
    // The short sleep keeps the worker from spinning when it is called again while there is no
    // context.
    if (!c) {
        KZ_ISP_LOG_ERR("fw eis contex is invalid\n");
        kz_clock_sleep_us(1000);
        return;
    }
    void *e = nullptr;
    if (ll_queue_pop(c->pInputQueue, &e, NPU_EIS_POP_MS) != 0) {
        KZ_ISP_LOG_DBG("pop eis input node timeout\n");
        kz_clock_sleep_us(1000);
        return;
    }
    auto *in = static_cast<NpuFrameInput *>(e);
    if (!in)
        return; // the stop's wake-up
    const uint32_t pipe = in->nPipe;
    const uint32_t st = stateOf(c);
    if (st != 3) {
        KZ_ISP_LOG_ERR("npu eis task state %d error.\n", int(st));
        // A pipe beyond the table has no previous input to become.
        if (pipe >= NPU_FW_PIPE_MAX) {
            KZ_ISP_LOG_ERR("pipe %d invalid.\n", int(pipe));
            __isp_fw_eis_del_input(in);
            return;
        }
        // The frame is not processed but still becomes the previous one, so the next pass on this
        // pipe compares against the newest frame received.
        pthread_mutex_lock(&c->tLock);
        setPrevLocked(c, pipe, in);
        pthread_mutex_unlock(&c->tLock);
        return;
    }
    // State 4 marks a pass under way; add_input goes on queueing in it. Each exit below has to set
    // 0,3 again, or the next input would be met with the state error above.
    setState(c, 1, 4);
    if (pipe >= NPU_FW_PIPE_MAX) {
        KZ_ISP_LOG_ERR("pipe %d invalid.\n", int(pipe));
        __isp_fw_eis_del_input(in);
        setState(c, 0, 3);
        return;
    }
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    IspFsmState ps{0, 0};
    if (!p || !p->pFsm) {
        KZ_ISP_LOG_ERR("pipe %d pctx_pipe is NULL.\n", int(pipe));
        __isp_fw_eis_del_input(in);
        setState(c, 0, 3);
        return;
    }
    _isp_fsm_state_get(p->pFsm, &ps);
    // An input of a pipe that is itself busy in state 4 is given back without a run. The previous
    // frame is left as it was, so the next accepted input is compared with an older one.
    if (ps.busy == 1 && ps.state == 4) {
        KZ_ISP_LOG_ERR("pipe %d state is invalid, process_busy:%d, pipe_state:%d.\n", int(pipe), int(ps.busy),
                       int(ps.state));
        __isp_fw_eis_del_input(in);
        setState(c, 0, 3);
        return;
    }
    // Reading the pointers and setting nPassPipe must happen in one locked section. dropPipe then
    // either has removed the records already, and the pass finds null here, or it sees the mark
    // and waits for the pass to end.
    pthread_mutex_lock(&c->tLock);
    EisAlgoRecord *a = c->pAlgo[pipe];
    EisMaskBuffer *m = c->pMask[pipe];
    NpuFrameInput *prev = c->pPrev[pipe];
    // Also the normal way out for a pipe created without EIS values: it has no records, so its
    // inputs go straight back to the driver. The three pointers are set and cleared together under
    // the lock.
    if (!a || !m || !c->pLastMatrix[pipe]) {
        pthread_mutex_unlock(&c->tLock);
        KZ_ISP_LOG_ERR("eis pipe ctx is NULL\n");
        __isp_fw_eis_del_input(in);
        setState(c, 0, 3);
        return;
    }
    c->nPassPipe = static_cast<int32_t>(pipe);
    pthread_mutex_unlock(&c->tLock);

    uint64_t mainUs = 0;
    const int32_t ran = __isp_fw_eis_main_proc(c, pipe, in, prev, m, p, &mainUs);
    const uint64_t t2 = kz_isp_get_monotonic_us();
    // After a failed run the grid does not belong to this frame, so the geometry is skipped. The
    // input is not released here, because main_proc has already made it the previous frame.
    if (ran != 0) {
        KZ_ISP_LOG_ERR("__isp_fw_eis_main_proc failed\n");
    } else if (__isp_fw_eis_post_proc(c, pipe, in, a, m) != 0) {
        KZ_ISP_LOG_ERR("__isp_fw_eis_post_proc failed\n");
    } else {
        const uint64_t t3 = kz_isp_get_monotonic_us();
        KZ_ISP_LOG_INFO("fw_eis task main run time %d\n", int(mainUs));
        KZ_ISP_LOG_INFO("fw_eis task post run time %d\n", int(t3 - t2));
    }
    // passEnd comes last: once the mark is cleared, a waiting dropPipe may free the algorithm
    // record, the grid and the input, so nothing of the pipe may be touched after it.
    setState(c, 0, 3);
    passEnd(c);
}

// The pipe's records out of the context (under the lock, after the
// worker's pass on the pipe), then released; whether the pipe had them.
bool dropPipe(NpuEisCtx *c, uint32_t pipe) {
    // Waits just for a pass on this very pipe; a pass on another pipe does not hold it up. It must
    // not be called from the worker within a pass on the pipe, as it would wait for itself.
    pthread_mutex_lock(&c->tLock);
    while (c->nPassPipe == static_cast<int32_t>(pipe))
        pthread_cond_wait(&c->tPassEnd, &c->tLock);
    EisAlgoRecord *a = c->pAlgo[pipe];
    EisMaskBuffer *m = c->pMask[pipe];
    int64_t *last = c->pLastMatrix[pipe];
    NpuFrameInput *prev = c->pPrev[pipe];
    // The pointers are cleared under the lock and what they pointed to is released after it. A
    // pass or a request that takes the lock later finds null, and the calls into the driver and
    // the memory manager do not run with the lock held.
    c->pAlgo[pipe] = nullptr;
    c->pMask[pipe] = nullptr;
    c->pLastMatrix[pipe] = nullptr;
    c->pPrev[pipe] = nullptr;
    pthread_mutex_unlock(&c->tLock);
    if (a) {
        KZ_EISRelease(&a->tState);
        free(a);
    }
    if (m) {
        if (m->pVirAddr)
            KZ_SYS_MemFree(m->nPhyAddr, m->pVirAddr);
        free(m);
    }
    free(last);
    // Done even when there is no algorithm record: an input that met a wrong task state can be
    // stored as previous for a pipe that was never created, and its frame has to go back too.
    __isp_fw_eis_del_input(prev);
    return a != nullptr;
}

// The pipe's records and then its model in the manager, which this context
// holds exactly while it holds the records (a pipe without them, created
// without EIS values or before the context was made again, has none): 0 or
// the manager's code.
int32_t releasePipe(NpuEisCtx *c, uint32_t pipe) {
    // The records go first, since a pass needs them to reach the NPU run; once they are gone no
    // pass can use the model that is destroyed next.
    if (!dropPipe(c, pipe))
        return 0;
    const int32_t r = kz_isp_npu_destroy(static_cast<IspNpuManager *>(c->pMgr), pipe);
    if (r != 0)
        KZ_ISP_LOG_ERR("[PIPE:%d] kz_isp_npu_destroy failed\n", int(pipe));
    return r;
}

// Pipes 0 to 7 pass, which is the size of the per-pipe tables indexed afterwards. The record is
// checked just for the create; the destroy passes none.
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

// Undoes an init from the worker back (the slot's pointer is cleared).
void freeCtx(void **slot, NpuEisCtx *c) {
    // Also serves an init that stopped half way: the context is zeroed when allocated, so a step
    // not reached left a null pointer that is skipped here. The worker goes first because it uses
    // the queues, the state machine and the lock. The manager is left to the caller.
    if (c->pTask) {
        isp_fw_task_destroy(c->pTask);
        free(c->pTask);
    }
    if (c->pInputQueue)
        ll_queue_destroy(c->pInputQueue);
    if (c->pOutputQueue)
        ll_queue_destroy(c->pOutputQueue);
    if (c->pFsm)
        kz_isp_fsm_destroy(c->pFsm);
    pthread_cond_destroy(&c->tPassEnd);
    pthread_mutex_destroy(&c->tLock);
    free(c);
    *slot = nullptr;
}

} // namespace

extern "C" {

// Builds the manager, then the context, its state machine, the two queues and finally the worker,
// which needs all that came before. A slot already in use gives 4150 and is left alone. No pipe
// exists afterwards; isp_fw_npu_eis_create adds them.
int32_t isp_fw_npu_eis_init(void **slot) {
    if (!slot) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    if (*slot) {
        KZ_ISP_LOG_ERR("npu eixt task has been created.\n");
        return 4150;
    }
    int32_t r = 0;
    IspNpuManager *mgr = newManager(ISP_NPU_TASK_EIS, static_cast<int32_t>(KZ_ISP_ERR_NOMEM), &r);
    if (!mgr)
        return r;
    auto *c = static_cast<NpuEisCtx *>(calloc(1, sizeof(NpuEisCtx)));
    if (!c) {
        KZ_ISP_LOG_ERR("malloc buffer failed.\n");
        dropManager(mgr);
        return static_cast<int32_t>(KZ_ISP_ERR_NOMEM);
    }
    pthread_mutex_init(&c->tLock, nullptr);
    pthread_cond_init(&c->tPassEnd, nullptr);
    // Needed because 0 is a valid pipe: the zeroed context would otherwise look as if a pass on
    // pipe 0 were running, and dropPipe on it would wait without end.
    c->nPassPipe = -1;
    *slot = c;
    r = -1;
    // Runs once; a break at any step leaves r at -1 and leads to the common clean-up below.
    do {
        c->pFsm = kz_isp_fsm_create(2, 1, "npu_eis_fsm");
        if (!c->pFsm) {
            KZ_ISP_LOG_ERR("npu eis fsm malloc failed.\n");
            break;
        }
        setState(c, 1, 1);
        c->pInputQueue = ll_queue_create(255, 0, NPU_EIS_INPUT_DEPTH, "NpuEisInput");
        if (!c->pInputQueue) {
            KZ_ISP_LOG_ERR("create fw eis input queue failed\n");
            break;
        }
        ll_queue_register_overwrite_cb(c->pInputQueue, __isp_fw_eis_input_overwrite_cb, slot);
        // Shared by the pipes, with three records per frame: 192 records are 64 frames of one
        // pipe, or 8 frames each for eight pipes. This has to cover the time between a matrix
        // being made and its frame asking for it.
        c->pOutputQueue = ll_queue_create(255, 0, NPU_EIS_OUTPUT_DEPTH, "NpuEisOutput");
        if (!c->pOutputQueue) {
            KZ_ISP_LOG_ERR("create fw eis output queue failed\n");
            break;
        }
        ll_queue_register_overwrite_cb(c->pOutputQueue, __isp_fw_eis_output_overwrite_cb, slot);
        setState(c, 0, 2);
        c->pTask = newWorker("FW_EIS_TASK", __isp_fw_eis_task_process, __isp_fw_eis_task_cleanup, slot);
        if (!c->pTask)
            break;
        // Set before the thread starts, as the worker accepts an input in state 3 and may pop one
        // at once.
        setState(c, 0, 3);
        if (isp_fw_task_create(c->pTask) != 0) {
            KZ_ISP_LOG_ERR("create fw eis task failed\n");
            break;
        }
        r = 0;
    } while (false);
    if (r != 0) {
        freeCtx(slot, c);
        KZ_ISP_LOG_ERR("__isp_fw_eis_ctx_init failed\n");
        // Dropped apart from the context, which does not know the manager yet: pMgr is set after
        // the last step that can fail.
        dropManager(mgr);
        return -1;
    }
    // The worker is already running here but cannot need the manager yet: it gets to the NPU run
    // just for a pipe with records, and those come from a create after this init.
    c->pMgr = mgr;
    KZ_ISP_LOG_INFO("init fw eis ctx: input_queue=%p, output_queue=%p, task=%p\n",
                    static_cast<void *>(c->pInputQueue), static_cast<void *>(c->pOutputQueue),
                    static_cast<void *>(c->pTask));
    return 0;
}

int32_t isp_fw_npu_eis_deinit(void **slot) {
    NpuEisCtx *c = ctxOf(slot);
    if (!c || !c->pFsm) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        KZ_ISP_LOG_ERR("__isp_fw_eis_ctx_deinit failed\n");
        return -1;
    }
    // The worker ends first (it may be inside a run): the stop is asked and
    // a wake-up queued, so it does not sit out its input wait.
    if (c->pTask) {
        stopWorker(c->pTask, c->pInputQueue);
        isp_fw_task_destroy(c->pTask);
        free(c->pTask);
        // Cleared so that freeCtx does not take the worker down a second time and the busy query
        // answers 0.
        c->pTask = nullptr;
    }
    uint32_t busy = 0;
    // Read after the worker has ended, so a pass that was under way has already set its final
    // state.
    const uint32_t st = stateOf(c, &busy);
    // The manager frees its pipe records without their models: the pipes
    // still started go first.
    for (uint32_t pipe = 0; pipe < NPU_FW_PIPE_MAX; ++pipe)
        releasePipe(c, pipe);
    dropManager(c->pMgr);
    c->pMgr = nullptr;
    if (busy != 0 || st != 3) {
        KZ_ISP_LOG_WARN("destroy has been done.\n");
        return 0;
    }
    void *e = nullptr;
    // With the worker gone, the inputs it did not reach still hold driver frames and are given
    // back here. The stop's null element may still be among them; the release takes null as
    // nothing to do.
    while (ll_queue_pop(c->pInputQueue, &e, 0) == 0)
        __isp_fw_eis_del_input(static_cast<NpuFrameInput *>(e));
    while (ll_queue_pop(c->pOutputQueue, &e, 0) == 0)
        free(e);
    setState(c, 0, 0);
    freeCtx(slot, c);
    return 0;
}

int32_t isp_fw_npu_eis_create(void **slot, uint32_t pipe, const NpuPipeRecord *rec) {
    if (pipeArgs(slot, pipe, true, rec) != 0)
        return -1;
    NpuEisCtx *c = ctxOf(slot);
    isp_chn_pdb_t *chn = nullptr;
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    if (!c || kz_cam_pdb_get_chn_attr_inner(pipe, &chn) != 0 || !chn || !p) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    const IqPipeState *iq = kz_isp_iq_pipe_state(pipe);
    // Not an error: the pipe simply runs without stabilisation. No model and no records are made,
    // and the worker gives its inputs back.
    if (!iq || !iq->bEisLoaded) {
        KZ_ISP_LOG_INFO("don't have eis iq param and don't create eis pipe ctx\n");
        return 0;
    }
    KZ_ISP_LOG_INFO("Pipe[%d] iq param: bEisEnable=%d, nEisDelayNum=%d, nCropRatioH=%d, nCropRatioW=%d\n", int(pipe),
                    int(iq->nEis[0]), int(iq->nEis[1]), int(iq->nEis[2]), int(iq->nEis[3]));
    KZ_ISP_LOG_INFO("Pipe[%d] iq param: WbtModelName=%s\n", int(pipe), iq->szEisWbtModel);
    KZ_ISP_LOG_INFO("Pipe[%d] iq param: ModelName=%s\n", int(pipe), iq->szEisModel);
    const uint32_t w = rec->nWidth, h = rec->nHeight;
    // One grid cell per 64x64 pixels, rounded up so that a partial cell at the edge counts:
    // 1920x1080 gives 30 cells across and 17 down, as 1080 / 64 is 16.875.
    const uint32_t gw = (w + 63) / 64, gh = (h + 63) / 64;
    IspNpuEisModelParam model;
    memset(&model, 0, sizeof model);
    model.width = w / 2;
    model.height = h / 2;
    model.grid_w = gw;
    model.grid_h = gh;
    model.word[0] = rec->nRawType;
    model.word[1] = rec->nBayer;
    // Both copies take the full length of the destination array, so the tuning state's name arrays
    // must be at least as long as the model's.
    memcpy(model.path, iq->szEisWbtModel, sizeof model.path);
    memcpy(model.name, iq->szEisModel, sizeof model.name);
    // A pipe created twice keeps nothing of the first; the worker's pass on
    // it ends before the manager replaces its model.
    dropPipe(c, pipe);
    // From here on the manager holds a model for the pipe, which a later failure has to destroy
    // again. If this call fails, the pipe is left without records, as the old ones are gone.
    int32_t r = kz_isp_npu_create(static_cast<IspNpuManager *>(c->pMgr), pipe, &model);
    if (r != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] kz_isp_npu_create failed\n", int(pipe));
        return r;
    }
    auto *a = static_cast<EisAlgoRecord *>(calloc(1, sizeof(EisAlgoRecord)));
    auto *m = static_cast<EisMaskBuffer *>(calloc(1, sizeof(EisMaskBuffer)));
    // Three channels of nine values, all zero: until the first matrix is fetched, a request that
    // finds none queued gets zeros.
    auto *last = static_cast<int64_t *>(calloc(NPU_EIS_CHN_NUM * 9, sizeof(int64_t)));
    r = 0;
    if (!a || !m || !last) {
        KZ_ISP_LOG_ERR("malloc buffer failed.\n");
        r = static_cast<int32_t>(KZ_ISP_ERR_NOMEM);
    }
    if (r == 0) {
        a->nEnable = iq->nEis[0];
        a->nDelayNum = iq->nEis[1];
        // The geometry's state must be initialised before the first KZ_EISSetParam on it.
        KZ_EISInit(&a->tState);
        KZ_EIS_SET_PARAM_T &q = a->tParam;
        q.delayNum = iq->nEis[1];
        q.preFrameNum = 5;
        q.videoNum = NPU_EIS_CHN_NUM;
        q.inWidth = w / 4;
        q.inHeight = h / 4;
        q.outWidth = gw;
        q.outHeight = gh;
        // Set before refreshScale, which divides by the image size and remembers the channel sizes
        // it has handled.
        q.imgWidth = w;
        q.imgHeight = h;
        q.downScale[0][0] = q.downScale[0][1] = 2.0f;
        a->nChnWidth[0] = chn->tChn[0].nWidth;
        a->nChnHeight[0] = chn->tChn[0].nHeight;
        refreshScale(a, chn);
        q.cropRatioH = float(iq->nEis[2]) / 255.0f;
        q.cropRatioW = float(iq->nEis[3]) / 255.0f;
        logParams(q);
        KZ_EISSetParam(&a->tState, &q);
        KZ_EISSetParam(&a->tState, &q);
        // Cells times the cell size; for 1920x1080 that is 30 x 17 x 8 = 4080 bytes.
        m->nSize = gw * gh * static_cast<uint32_t>(sizeof(KZ_EIS_GRID_CELL_T));
        KZ_ISP_LOG_INFO("eis output buffer height = %d, width = %d, size = %d\n", int(gh), int(gw), int(m->nSize));
        if (KZ_SYS_MemAlloc(&m->nPhyAddr, &m->pVirAddr, m->nSize, 128, "eis_mask_buf") != 0 || !m->pVirAddr) {
            KZ_ISP_LOG_ERR("malloc isp npu eis mask buffer failed.\n");
            m->pVirAddr = nullptr;
            r = -1;
        }
    }
    // The records are not in the context yet, so they can be freed without the lock. The model is
    // destroyed as well, to keep the rule releasePipe relies on: a pipe has a model exactly when
    // it has records.
    if (r != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] __isp_fw_eis_pipe_ctx_create failed\n", int(pipe));
        if (a)
            KZ_EISRelease(&a->tState);
        free(a);
        free(m);
        free(last);
        kz_isp_npu_destroy(static_cast<IspNpuManager *>(c->pMgr), pipe);
        return r;
    }
    // The three records become visible to the worker together and fully set up, so a pass finds
    // either none or a complete pipe.
    pthread_mutex_lock(&c->tLock);
    c->pAlgo[pipe] = a;
    c->pMask[pipe] = m;
    c->pLastMatrix[pipe] = last;
    pthread_mutex_unlock(&c->tLock);
    KZ_ISP_LOG_INFO("fw_eis_pipe_ctx: pipe[%d], eis_algo=%p, eis_mask=%p, eis_temp=%p, pnode_frame_pre=%p\n", int(pipe),
                    static_cast<void *>(a), static_cast<void *>(m), static_cast<void *>(last), nullptr);
    return 0;
}

int32_t isp_fw_npu_eis_destory(void **slot, uint32_t pipe) {
    if (pipeArgs(slot, pipe, false, nullptr) != 0)
        return -1;
    NpuEisCtx *c = ctxOf(slot);
    isp_chn_pdb_t *chn = nullptr;
    if (!c || kz_cam_pdb_get_chn_attr_inner(pipe, &chn) != 0 || !chn || !isp_fw_vin_pipe(pipe)) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    const IqPipeState *iq = kz_isp_iq_pipe_state(pipe);
    if (!iq || !iq->bEisLoaded) {
        KZ_ISP_LOG_INFO("don't have eis iq param and don't destroy eis pipe ctx\n");
        return 0;
    }
    // The records leave the context once the worker's pass on the pipe has
    // ended; later inputs of the pipe find none. Then the models go.
    return releasePipe(c, pipe);
}

// Takes the context itself, not the address of its slot as init, create and destroy do. The
// worker's flag is read atomically because its thread changes it; no context or no worker counts
// as not busy.
int32_t isp_fw_npu_eis_busy(void *slot) {
    auto *c = static_cast<NpuEisCtx *>(slot);
    return c && c->pTask && __atomic_load_n(&c->pTask->busy, __ATOMIC_ACQUIRE) != 0 ? 1 : 0;
}

// Reports the low 8 bits of the enable last taken from the tuning values, by the create or a pass.
// The result is set to 0 before the pipe is checked, so a pipe out of range yields 0 along with
// the -1.
int32_t isp_fw_npu_eis_get_status(uint32_t pipe, uint32_t *status) {
    if (!status)
        return -1;
    NpuEisCtx *c = fwCtx();
    if (!c) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    *status = 0;
    if (pipe >= NPU_FW_PIPE_MAX) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID] error: value:%d beyond the range:(%d, %d)\n", int(pipe), 0, 7);
        return -1;
    }
    // The lock keeps a concurrent destroy from freeing the record between the test and the read.
    pthread_mutex_lock(&c->tLock);
    if (c->pAlgo[pipe])
        *status = c->pAlgo[pipe]->nEnable & 0xFFu;
    pthread_mutex_unlock(&c->tLock);
    return 0;
}

int32_t isp_fw_npu_eis_add_input(const NpuFrameInput *input) {
    NpuEisCtx *c = fwCtx();
    if (!c || !c->pFsm) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    if (!input)
        return -1;
    const uint32_t st = stateOf(c);
    // State 4 counts as ready too, so a frame that arrives during a pass waits in the queue. On
    // success the copy and its frame belong to the queue, and the caller's record may be reused.
    if (st == 3 || st == 4) {
        auto *copy = static_cast<NpuFrameInput *>(malloc(sizeof(NpuFrameInput)));
        if (!copy) {
            KZ_ISP_LOG_ERR("npu eis malloc input data failed\n");
            return static_cast<int32_t>(KZ_ISP_ERR_FAILED);
        }
        *copy = *input;
        if (ll_queue_push(c->pInputQueue, copy) != 0) {
            free(copy);
            KZ_ISP_LOG_ERR("npu eis push input data failed\n");
            return static_cast<int32_t>(KZ_ISP_ERR_FAILED);
        }
        KZ_ISP_LOG_INFO("add eis input data: node=%p, pipe=%d, frame=%p\n", static_cast<void *>(copy),
                        int(input->nPipe), input->pFrame);
        return 0;
    }
    // In the other states the task takes no input, so the frame goes straight back to the driver
    // and the caller still gets 0. Nothing is freed, as the record is the caller's.
    if (input->pFrame && ISP_SYS_FRAME_RELEASE(input->nPipe, NPU_EIS_FRAME_SRC, input->pFrame) != 0) {
        KZ_ISP_LOG_ERR(" pipe [%d] npu eis release frame buf fail\n", int(input->nPipe));
        return -1;
    }
    KZ_ISP_LOG_DBG("IFW WDMA OUTPUT\n");
    return 0;
}

int32_t isp_fw_npu_eis_get_output(NpuEisOutput *req) {
    NpuEisCtx *c = fwCtx();
    if (!c) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    if (!req)
        return -1;
    // The output queue mixes pipes, channels and frames, so all three must match. The number asked
    // for is compared with the delayed one: with a delay of 5, the matrix made from input 100
    // answers a request for 95.
    struct Key {
        uint32_t pipe, chn;
        uint64_t frame;
    } key{req->nPipe, req->nChn, req->nSeqNum};
    auto match = [](void *element, void *arg) -> int32_t {
        const auto *o = static_cast<const EisOutput *>(element);
        const auto *k = static_cast<const Key *>(arg);
        return o && o->nPipe == k->pipe && o->nChn == k->chn && o->nFrameNum == k->frame ? 1 : 0;
    };
    // The record leaves the queue and belongs to this call, which frees it at the end. A second
    // request for the same frame finds nothing and gets the remembered copy with -1.
    auto *o = static_cast<EisOutput *>(ll_queue_find_remove(c->pOutputQueue, match, &key));
    // The request's pipe and channel come from outside and index the last matrices, so numbers
    // beyond the tables use none and end in the zero matrix.
    const bool known = req->nPipe < NPU_FW_PIPE_MAX && req->nChn < NPU_EIS_CHN_NUM;
    // Held over the copies, since dropPipe takes the last matrices out under this lock and frees
    // them afterwards.
    pthread_mutex_lock(&c->tLock);
    int64_t *last = known ? c->pLastMatrix[req->nPipe] : nullptr;
    if (o) {
        // The channels lie one after another with nine values each, so channel 2 starts at value
        // 18. The matrix is remembered when it is fetched, not when it is made, so the fallback
        // repeats what the frame path last used.
        if (last)
            memcpy(last + 9 * req->nChn, o->nMatrix, sizeof o->nMatrix);
        memcpy(req->nMatrix, o->nMatrix, sizeof req->nMatrix);
    } else if (last) {
        memcpy(req->nMatrix, last + 9 * req->nChn, sizeof req->nMatrix);
    } else {
        memset(req->nMatrix, 0, sizeof req->nMatrix);
    }
    pthread_mutex_unlock(&c->tLock);
    if (!o) {
        KZ_ISP_LOG_INFO("get eis output failed\n");
        return -1;
    }
    KZ_ISP_LOG_INFO("get eis output data: node=%p, pipe=%d, chnn=%d, frame_num=%llu\n", static_cast<void *>(o),
                    int(o->nPipe), int(o->nChn), static_cast<unsigned long long>(o->nFrameNum));
    const int64_t *x = o->nMatrix;
    KZ_ISP_LOG_INFO("get eis output data: sPerspectiveMatrix=%lld %lld %lld %lld %lld %lld %lld %lld %lld\n",
                    static_cast<long long>(x[0]), static_cast<long long>(x[1]), static_cast<long long>(x[2]),
                    static_cast<long long>(x[3]), static_cast<long long>(x[4]), static_cast<long long>(x[5]),
                    static_cast<long long>(x[6]), static_cast<long long>(x[7]), static_cast<long long>(x[8]));
    free(o);
    KZ_ISP_LOG_INFO("get eis output finish\n");
    return 0;
}

} // extern "C"
