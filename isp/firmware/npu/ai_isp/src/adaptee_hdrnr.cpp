// The HDR-NR adaptee: its task records, the router by model version and
// type, and the HDR and RGB-IR paths.
#include <stdlib.h>
#include <string.h>

#include "ai_isp_inner.h"

using ai_isp::costUs;
using ai_isp::fillFrame;
using ai_isp::nowUs;

namespace {

// Passes the run call on unchanged. The ctx handed over is cast to HdrnrAdapteeTasks further down,
// so a caller must supply the context pointer that init stored in g_hdrnr.
int32_t hdrnrInference(void *task, uint32_t pipe, void *ctx) { return ai_kit_adaptee_hdrnr_inference(task, pipe, ctx); }

// The one instance shared by all callers. Its context stays null until init has allocated the
// whole set of task records.
AiKitAdaptee g_hdrnr = {
    AI_KIT_ADAPTEE_NEVER, ai_kit_adaptee_hdrnr_init, ai_kit_adaptee_hdrnr_deinit, {hdrnrInference}, 0, nullptr};

// State per pipe that outlives a frame: the last model handle, the last good gains, the parameter
// block and the YDRC and HAAR records. Static storage starts it zeroed, which is why inited reads
// 0 on a pipe's first frame.
HdrPipeContext g_hdr[ISP_NPU_PIPE_MAX];
// The RGB-IR parameter area: no code fills it.
uint8_t g_rgb_ir_area[256];

// The struct pointer itself must not be null, but its members may be, since free ignores null.
// Init relies on that to clean up a half-built set.
void freeTasks(HdrnrAdapteeTasks *t)
{
    free(t->nr_task);
    free(t->hdr_task);
    free(t->haar_task);
    free(t->rgb_ir_task);
    free(t->v3_kit_task);
    // Last, because the member pointers above are read out of this block.
    free(t);
}

// A group of two descriptors from a slot: the first with `size` (0: its
// own), the second with its own size.
struct Group {
    // The kit receives this array by address, so a Group has to stay alive until the inference
    // call has returned.
    AiKitFrameBuffer d[2];
    void set(const IspNpuFrameSlot &s, uint32_t size)
    {
        fillFrame(d[0], s.frame, false, false, size);
        fillFrame(d[1], s.frame2, false, false);
    }
};

void logFrame(const char *what, const AiKitFrameBuffer *f, uint32_t n)
{
    // The count is tested before the pointer is followed. A descriptor that exists but has neither
    // a physical address nor a size is also logged as NULL, and of a pair just the first is
    // printed.
    if (n && f && (f->pPhy || f->nSize))
        KZ_ISP_LOG_INFO("hdrnr_task: %s vaddr = %p, paddr = %p, size = %d\n", what, f->pVir,
                        reinterpret_cast<void *>(static_cast<uintptr_t>(f->pPhy)), static_cast<int>(f->nSize));
    else
        KZ_ISP_LOG_INFO("hdrnr_task: %s is NULL!\n", what);
}

} // namespace

extern "C" {

AiKitAdaptee *ai_kit_adaptee_hdrnr_get_instance(void) { return &g_hdrnr; }

// Builds a complete new set first and publishes it at the end, so a failed allocation returns -1
// and leaves the context of an earlier init in place and usable.
int32_t ai_kit_adaptee_hdrnr_init(void)
{
    KZ_ISP_LOG_INFO("ai_kit adaptee hdrnr context init start\n");
    // Zeroed memory matters here: members not yet allocated read as null when freeTasks runs after
    // a failure.
    auto *t = static_cast<HdrnrAdapteeTasks *>(calloc(1, sizeof(HdrnrAdapteeTasks)));
    if (!t) {
        KZ_ISP_LOG_ERR("malloc hdrnr_task fail\n");
        return -1;
    }
    bool ok = true;
    // Once one allocation fails, ok turns false and the remaining ones are skipped, so a single
    // cleanup serves every case. If hdr_task fails, for example, haar_task, rgb_ir_task and
    // v3_kit_task are still null and freeTasks releases nr_task and the container.
    if (ok && !(t->nr_task = static_cast<KZ_AI_KIT_NR_Task *>(calloc(1, sizeof(KZ_AI_KIT_NR_Task))))) {
        KZ_ISP_LOG_ERR("malloc nr_task fail\n");
        ok = false;
    }
    if (ok && !(t->hdr_task = static_cast<KZ_AI_KIT_HDRNR_Task *>(calloc(1, sizeof(KZ_AI_KIT_HDRNR_Task))))) {
        KZ_ISP_LOG_ERR("malloc hdr_task fail\n");
        ok = false;
    }
    if (ok && !(t->haar_task = static_cast<KZ_AI_KIT_HAAR_Task *>(calloc(1, sizeof(KZ_AI_KIT_HAAR_Task))))) {
        KZ_ISP_LOG_ERR("malloc haar_task fail\n");
        ok = false;
    }
    if (ok && !(t->rgb_ir_task = static_cast<KZ_AI_KIT_RGB_IR_Task *>(calloc(1, sizeof(KZ_AI_KIT_RGB_IR_Task))))) {
        KZ_ISP_LOG_ERR("malloc rgb_ir_task fail\n");
        ok = false;
    }
    if (ok && !(t->v3_kit_task = static_cast<KZ_AI_KIT_Task *>(calloc(1, sizeof(KZ_AI_KIT_Task))))) {
        KZ_ISP_LOG_ERR("malloc v3_kit_task fail\n");
        ok = false;
    }
    if (!ok) {
        freeTasks(t);
        return -1;
    }
    // A second init of the shared instance replaces the records.
    if (g_hdrnr.context)
        freeTasks(static_cast<HdrnrAdapteeTasks *>(g_hdrnr.context));
    // Published after the old set is freed, so a context pointer fetched before a second init is
    // stale from here on.
    g_hdrnr.context = t;
    KZ_ISP_LOG_INFO("ai_kit adaptee hdrnr context init success: %p\n", static_cast<void *>(t));
    return 0;
}

// May be called without an init or twice in a row: a null context skips the release.
int32_t ai_kit_adaptee_hdrnr_deinit(void)
{
    if (g_hdrnr.context)
        freeTasks(static_cast<HdrnrAdapteeTasks *>(g_hdrnr.context));
    // Without this reset, a second deinit or a later init would free the same records again.
    g_hdrnr.context = nullptr;
    return 0;
}

// Checks the three arguments, picks one path and returns that path's result unchanged. The paths
// cast nothing again; they share the typed task and the record set.
int32_t ai_kit_adaptee_hdrnr_inference(void *task, uint32_t pipe, void *ctx)
{
    auto *t = static_cast<IspNpuHdrnrTask *>(task);
    auto *tasks = static_cast<HdrnrAdapteeTasks *>(ctx);
    if (!t || !tasks || !ai_isp::pipeValid(pipe)) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    KZ_ISP_LOG_INFO("ai_kit_adaptee run model type: %d\n", static_cast<int>(t->model_type));
    // The version is tested before the model type, so a version 3 task with type 19 takes the
    // version-3 path and not the RGB-IR one.
    if (t->version == 3)
        return kz_ai_kit_adaptee_v3_inference(t, pipe, tasks);
    switch (t->model_type) {
    case 3:
    case 13:
    case 14:
    case 15: return ai_kit_adaptee_singlewnr_inference(t, pipe, tasks);
    case 7:
    case 8:
    case 9:
    case 12:
    case 17:
    case 20:
    case 21:
    case 30:
    case 31:
    case 33:
    case 36: return ai_kit_adaptee_hdr_inference(t, pipe, tasks);
    case 19: return ai_kit_adaptee_rgb_ir_inference(t, pipe, tasks);
    // Any type not listed above lands here without an error: type 10, for instance, runs as plain
    // NR.
    default: return ai_kit_adaptee_nr_inference(t, pipe, tasks);
    }
}

// Null for a pipe out of range, which the HDR path turns into its -1 return.
HdrPipeContext *kz_isp_hdr_getCtxHandle(uint32_t pipe) { return ai_isp::pipeValid(pipe) ? &g_hdr[pipe] : nullptr; }

// The pipe is not read: every pipe gets the same area, and the result is not null even for a pipe
// out of range.
void *kz_isp_rgb_ir_getCtxHandle(uint32_t pipe) { return g_rgb_ir_area; }

int32_t load_rgb_ir_params(void *area, uint32_t pipe, IspNpuHdrnrTask *task) { return 0; }

// Rebuilds the shared hdr_task record from the task and the pipe's state, runs the kit
// synchronously as far as the descriptors are concerned, and returns the kit's code, or -1 when a
// pointer or the pipe is bad. YDRC and HAAR records are attached just on frames that renew them.
int32_t ai_kit_adaptee_hdr_inference(IspNpuHdrnrTask *t, uint32_t pipe, HdrnrAdapteeTasks *tasks)
{
    HdrPipeContext *h = kz_isp_hdr_getCtxHandle(pipe);
    if (!t || !tasks || !tasks->hdr_task || !h) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    KZ_AI_KIT_HDRNR_Task *T = tasks->hdr_task;
    uint64_t t0 = nowUs();
    // The neutral gain of 1.0 is the fallback for a first frame whose gains are below 1; without
    // it the zeroed store would supply 0.
    if (!h->inited) {
        for (double &g : h->saved_wb)
            g = 1.0;
        h->inited = 1;
    }
    // Must be worked out before last_handle is overwritten below. On a pipe's first frame the
    // stored handle is null, so any real handle counts as a change and triggers a full set of YDRC
    // and HAAR parameters if the task has them.
    bool changed = h->last_handle != t->semantic_handle || t->version_switched;
    KZ_ISP_LOG_INFO("npu semantic handle: old_handler = %d, new_handler = %d, vs=%d\n",
                    static_cast<int>(reinterpret_cast<uintptr_t>(h->last_handle)),
                    static_cast<int>(reinterpret_cast<uintptr_t>(t->semantic_handle)),
                    static_cast<int>(t->version_switched));
    h->last_handle = t->semantic_handle;
    // There is one record for all pipes, so whatever the previous call left, perhaps for another
    // pipe, has to go before this frame's fields are set.
    memset(T, 0, sizeof *T);
    T->handle = t->semantic_handle;

    // Declared at function level so that the descriptors are still alive when the kit reads them.
    Group lg, sg, vg, pg, og;
    lg.set(t->drc.long_frame, t->drc.long_size.size);
    sg.set(t->drc.short_frame, t->drc.short_size.size);
    vg.set(t->drc.vshort_frame, t->drc.vshort_size.size);
    pg.set(t->drc.prev_output, 0);
    fillFrame(og.d[0], t->out_buf[0], false, false);
    fillFrame(og.d[1], t->out_buf[1], false, false);
    // The use_ fields act both as switch and as descriptor count. With 0 the pointer is null as
    // well; since a Group holds two descriptors, the value must not exceed 2.
    T->nLongNum = t->use_long;
    T->pLong = t->use_long ? lg.d : nullptr;
    T->nShortNum = t->use_short;
    T->pShort = t->use_short ? sg.d : nullptr;
    T->nVeryShortNum = t->use_third;
    T->pVeryShort = t->use_third ? vg.d : nullptr;
    T->nPreviousNum = t->use_prev;
    T->pPrevious = t->use_prev ? pg.d : nullptr;
    T->nOutputNum = t->use_out_count;
    T->pOutput = t->use_out_count ? og.d : nullptr;

    // This block persists between frames of the pipe, so a field not written below keeps its
    // earlier value.
    KZ_AI_KIT_HDRNR_Params &P = h->params;
    P.eHdrMode = t->hdr.hdr_mode;
    P.nRunOption = t->model_file_index;
    // The second ratio, like the very short black levels further down, is written just in hdr_mode
    // 3. In other modes the block still carries what the last mode 3 frame left there.
    P.fExposureRatio[0] = t->hdr.exp_ratio[0];
    if (t->hdr_mode == 3)
        P.fExposureRatio[1] = t->hdr.exp_ratio[1];
    // Gains below 1 keep the last good ones: the input gains in saved_wb[0..3],
    // the output gains in saved_wb[4..7].
    for (int i = 0; i < 4; ++i) {
        // Decided per channel. An input gain of 1.8 is used and stored; if the next frame brings
        // 0.5 for that channel, 1.8 is used again. A first frame with 0.5 gets 1.0.
        const double in = t->hdr.in_wb[i] >= 1.0 ? t->hdr.in_wb[i] : h->saved_wb[i];
        const double out = t->hdr.out_wb[i] >= 1.0 ? t->hdr.out_wb[i] : h->saved_wb[4 + i];
        h->saved_wb[i] = in;
        h->saved_wb[4 + i] = out;
        P.fInWbgain[i] = in;
        P.fOutWbgain[i] = out;
    }
    P.nWhiteLevel = t->hdr.white_level;
    for (int i = 0; i < 4; ++i) {
        P.nLongBlackLevel[i] = t->hdr.long_bl[i];
        P.nShortBlackLevel[i] = t->hdr.short_bl[i];
        if (t->hdr_mode == 3)
            P.nVeryShortBlackLevel[i] = t->hdr.vshort_bl[i];
    }
    // A model change forces a refill even if the task does not ask for a recalculation, but
    // without source data in the task nothing is sent.
    bool ydrc = (t->drc.ydrc_recalc == 1 || changed) && t->drc.ydrc;
    if (ydrc) {
        ai_isp::fillYdrc(h->ydrc, *t->drc.ydrc);
        // These point into the pipe's own store, not the stack, so they stay valid after this call
        // returns.
        P.pYdrcContext = &h->ydrc.ctx;
        P.pYdrcDither = &h->ydrc.dither;
        P.pYdrcLut = &h->ydrc.lut;
        P.pYdrcOffset = &h->ydrc.offset;
    } else {
        // The parameter block survives from the last frame, so its pointers must be cleared;
        // otherwise the kit would be handed the old records as if they were new.
        P.pYdrcContext = nullptr;
        P.pYdrcDither = nullptr;
        P.pYdrcLut = nullptr;
        P.pYdrcOffset = nullptr;
    }
    for (int i = 0; i < 3; ++i) {
        P.fBlend2DAffineKBT[i] = t->blend2d[i];
        P.fBlend3DAffineKBT[i] = t->blend3d[i];
    }
    P.nOffset[0] = t->pre_offset;
    P.nOffset[1] = t->post_offset;
    P.nRawBits = static_cast<KZ_S32>(t->raw_bits);
    T->pHdrnrParams = &P;

    if (t->wnr && (t->wnr->changed == 1 || changed)) {
        // Set before the loader runs, since the loader receives the same task. The flag sits in
        // the caller's record and stays raised after the return.
        t->wnr->changed = 1;
        load_haar_params(&h->haar, pipe, t);
        T->pHaarParams = &h->haar;
    } else {
        T->pHaarParams = nullptr;
    }

    logFrame("input0", T->pLong, T->nLongNum);
    logFrame("input1", T->pShort, T->nShortNum);
    logFrame("input2", T->pVeryShort, T->nVeryShortNum);
    logFrame("prebuf", T->pPrevious, T->nPreviousNum);
    logFrame("output", T->pOutput, T->nOutputNum);
    KZ_ISP_LOG_INFO("hdrnr_task: eHdrMode:%d, nRawBits:%d, fExposureRatio:%lf-%lf, fInWbgain:%lf-%lf-%lf-%lf, "
                    "fOutWbgain:%lf-%lf-%lf-%lf\n",
                    static_cast<int>(P.eHdrMode), static_cast<int>(P.nRawBits), P.fExposureRatio[0],
                    P.fExposureRatio[1], P.fInWbgain[0], P.fInWbgain[1], P.fInWbgain[2], P.fInWbgain[3],
                    P.fOutWbgain[0], P.fOutWbgain[1], P.fOutWbgain[2], P.fOutWbgain[3]);
    KZ_ISP_LOG_INFO("hdrnr_task: nWhiteLevel:%u, nLongBlackLevel:%u-%u-%u-%u, nShortBlackLevel:%u-%u-%u-%u, "
                    "nVeryShortBlackLevel:%u-%u-%u-%u\n",
                    P.nWhiteLevel, P.nLongBlackLevel[0], P.nLongBlackLevel[1], P.nLongBlackLevel[2],
                    P.nLongBlackLevel[3], P.nShortBlackLevel[0], P.nShortBlackLevel[1], P.nShortBlackLevel[2],
                    P.nShortBlackLevel[3], P.nVeryShortBlackLevel[0], P.nVeryShortBlackLevel[1],
                    P.nVeryShortBlackLevel[2], P.nVeryShortBlackLevel[3]);
    KZ_ISP_LOG_INFO("hdrnr_task: fBlend2DAffineKBT = %lf %lf %lf, fBlend3DAffineKBT = %lf %lf %lf, "
                    "Offset = %d %d\n",
                    P.fBlend2DAffineKBT[0], P.fBlend2DAffineKBT[1], P.fBlend2DAffineKBT[2], P.fBlend3DAffineKBT[0],
                    P.fBlend3DAffineKBT[1], P.fBlend3DAffineKBT[2], static_cast<int>(P.nOffset[0]),
                    static_cast<int>(P.nOffset[1]));
    // Logged just when filled in this call; on other frames the store holds an older set that the
    // kit is not given.
    if (ydrc) {
        const AiKitYdrcRecords &y = h->ydrc;
        KZ_ISP_LOG_INFO("hdrnr_task: nYdrcOrDrc:%d, nClipValue:%d-%d-%d-%d, fYCoeff:%lf-%lf-%lf-%lf-%lf, "
                        "fYRatio:%lf, nPreOffset:%d, nPostOffset:%d\n",
                        y.ctx.nYdrcOrDrc, y.ctx.nClipValue[0], y.ctx.nClipValue[1], y.ctx.nClipValue[2],
                        y.ctx.nClipValue[3], y.ctx.fYCoeff[0], y.ctx.fYCoeff[1], y.ctx.fYCoeff[2], y.ctx.fYCoeff[3],
                        y.ctx.fYCoeff[4], y.ctx.fYRatio, y.offset.nPreOffset, y.offset.nPostOffset);
        const KZ_S32 *l = y.dither.nDitherLsfr;
        const KZ_S32 *m = y.dither.nDitherPmask;
        KZ_ISP_LOG_INFO("hdrnr_task: nDitherEn:%d, fDitherScale:%lf, nDitherLsfr:%d-%d-%d-%d-%d-%d-%d-%d, "
                        "nDitherPmask:%d-%d-%d-%d-%d-%d-%d-%d\n",
                        y.dither.nDitherEn, y.dither.fDitherScale, l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], m[0],
                        m[1], m[2], m[3], m[4], m[5], m[6], m[7]);
    }
    KZ_ISP_LOG_INFO("ai_kit configure run time %d\n", costUs(t0));
    KZ_ISP_LOG_INFO("ai_kit task ready and start inference!!!\n");
    // The timer restarts so that the inference time leaves out the configuration above.
    t0 = nowUs();
    KZ_S32 rc = KZ_AI_KIT_HDRNR_Inference(T);
    // A failure is logged but does not return early, so the stack pointers below are cleared in
    // that case too.
    if (rc != 0)
        KZ_ISP_LOG_ERR("KZ_AI_KIT_HDRNR_Inference failed, ret=%d\n", static_cast<int>(rc));
    KZ_ISP_LOG_INFO("KZ_AI_KIT_HDRNR_Inference run time %d\n", costUs(t0));
    // The descriptors live on this stack: nothing keeps pointing to them.
    T->pLong = T->pShort = T->pVeryShort = T->pPrevious = T->pOutput = nullptr;
    return rc;
}

// Runs the kit on four single frames: colour, infrared, previous output and output. All four are
// mandatory, unlike the HDR path, where an input that is not in use is passed as null.
int32_t ai_kit_adaptee_rgb_ir_inference(IspNpuHdrnrTask *t, uint32_t pipe, HdrnrAdapteeTasks *tasks)
{
    if (!t || !tasks || !tasks->rgb_ir_task) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    KZ_AI_KIT_RGB_IR_Task *T = tasks->rgb_ir_task;
    memset(T, 0, sizeof *T);
    uint64_t t0 = nowUs();
    T->handle = t->semantic_handle;
    T->pContext = kz_isp_rgb_ir_getCtxHandle(pipe);
    load_rgb_ir_params(T->pContext, pipe, t);
    const KZ_VIDEO_FRAME_T *rgb = t->rgb_ir.rgb.frame, *ir = t->rgb_ir.ir.frame;
    const KZ_VIDEO_FRAME_T *prev = t->rgb_ir.prev_output.frame, *out = t->out_buf[0];
    // Tested before any descriptor is filled, so a refused frame leaves the record without
    // descriptor pointers.
    if (!rgb || !ir || !prev || !out) {
        KZ_ISP_LOG_ERR("rgb_ir_task frame is NULL, rgb:%p, ir:%p, pre:%p, out:%p\n", static_cast<const void *>(rgb),
                       static_cast<const void *>(ir), static_cast<const void *>(prev), static_cast<const void *>(out));
        return -1;
    }
    // The order of this array has to match names below, which labels the log lines by the same
    // index.
    AiKitFrameBuffer d[4];
    fillFrame(d[0], rgb, false, true);
    fillFrame(d[1], ir, false, true);
    fillFrame(d[2], prev, false, true);
    fillFrame(d[3], out, false, true);
    T->nRgbNum = 1;
    T->pRgb = &d[0];
    T->nIrNum = 1;
    T->pIr = &d[1];
    T->nPreviousNum = 1;
    T->pPrevious = &d[2];
    T->nOutputNum = 1;
    T->pOutput = &d[3];
    const char *names[4] = {"RGB", "IR", "PreOut", "Out"};
    for (int i = 0; i < 4; ++i)
        KZ_ISP_LOG_INFO("tNrFrames %s id:%d, pVir:%p, pPhy:%p, nSize:%d\n", names[i], static_cast<int>(d[i].id),
                        d[i].pVir, reinterpret_cast<void *>(static_cast<uintptr_t>(d[i].pPhy)),
                        static_cast<int>(d[i].nSize));
    KZ_S32 rc = KZ_AI_KIT_RGB_IR_Inference(T);
    if (rc != 0)
        KZ_ISP_LOG_ERR("KZ_AI_KIT_RGB_IR_Inference failed retval:%d\n", static_cast<int>(rc));
    // The timer was started before the configuration, so this figure covers both set-up and
    // inference, unlike the one in the HDR path.
    KZ_ISP_LOG_INFO("KZ_AI_KIT_RGB_IR_Inference run time %d\n", costUs(t0));
    // The descriptors are locals of this call, while the record lives on in the adaptee's context.
    T->pRgb = T->pIr = T->pPrevious = T->pOutput = nullptr;
    return rc;
}

} // extern "C"
