// The NPU ISP manager: its kit context and the two per-pipe tables, pipe
// creation and destruction through the kit layer and the model manager, the
// run dispatch with the EIS and PFR runs, and the mode, member, table and
// feature calls that the firmware's NPU tasks and video input forward.
#include <stdlib.h>
#include <string.h>

#include "ai_isp_inner.h"
#include "kz_isp_npu_mgr.h"
#include "kz_isp_npu_model_mgr.h"
#include "model_mgr_inner.h"

using namespace npu_model;

namespace {

// Runs the NPU side of the ISP for one task type. Init builds a kit context and two tables with
// one slot per pipe, one for model records and one for run state; create fills a pipe's slots, and
// the run calls refuse a pipe whose slots are empty. A run goes by the manager's task type: EIS
// and PFR gather the model handle and the caller's frames into a task record and pass it to the
// kit. The remaining calls check the manager and pipe, then mostly forward to the model manager.
// Deinit releases the tables before the kit context they point to.
template <typename Cfg> Cfg *newTable(AiKitContext *kit, IspNpuTaskType type)
{
    // Zeroed memory leaves every pipe slot null, which is how the run calls recognise a pipe that
    // was not created and what lets freeTable pass each slot to free.
    Cfg *c = static_cast<Cfg *>(calloc(1, sizeof(Cfg)));
    if (c) {
        // Both tables borrow the same context. It belongs to the manager, so freeTable leaves it
        // alone.
        c->kit_ctx = kit;
        c->task_type = type;
    }
    return c;
}

// Every per-pipe record with a plain free, then the table.
template <typename Cfg> void freeTable(Cfg *c)
{
    if (!c)
        return;
    // Only the record itself is released, not anything it points to. The slot is taken by
    // reference so that the table's own pointer is cleared.
    for (void *&p : c->pipe) {
        free(p);
        p = nullptr;
    }
    free(c);
}

// The kit context is not tested: init stores it before either table, so a manager holding both
// tables has one as well.
bool ready(const IspNpuManager *mgr)
{
    if (!mgr || !mgr->model_mgr_cfg || !mgr->npu_mgr_cfg) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return false;
    }
    return true;
}

// Callers index the pipe arrays straight after this guard, so the range check has to stay ahead of
// any slot access. A null manager stops at ready and is not dereferenced.
bool entry(const IspNpuManager *mgr, uint32_t pipe) { return ready(mgr) && checkPipe(pipe); }

// The slot is untyped, and the EIS and PFR runs cast the same slot to IspNpuSingleModel, so use
// this only where it holds an IspNpuModelPipe. The result is null for an empty slot.
IspNpuModelPipe *modelPipe(IspNpuManager *mgr, uint32_t pipe)
{
    return static_cast<IspNpuModelPipe *>(mgr->model_mgr_cfg->pipe[pipe]);
}

} // namespace

extern "C" {

// The manager must arrive with task_type set and its three pointers either null or left by an
// earlier init, because they are tested and freed here. If a table allocation fails, the new kit
// context already belongs to the manager and deinit releases it.
int32_t kz_isp_npu_init(IspNpuManager *mgr)
{
    if (!checkPtr(mgr))
        return -1;
    auto *kit = static_cast<AiKitContext *>(calloc(1, sizeof(AiKitContext)));
    if (!kit) {
        KZ_ISP_LOG_ERR("malloc ai kit config failed!\n");
        return -1;
    }
    kit->task_type = mgr->task_type;
    // The adaptee of a task type is one per process: a former context is
    // taken down before the new one binds it, so that its deinit does not
    // leave the new context on a deinitialised adaptee.
    if (mgr->kit_ctx)
        kz_ai_kit_deinit(mgr->kit_ctx);
    if (kz_ai_kit_init(kit) != 0) {
        KZ_ISP_LOG_ERR("kz_ai_kit_init error\n");
        // The manager does not hold this context yet, so it has to be freed here.
        free(kit);
        return -1;
    }
    // The former context was deinitialised above, so just its memory is left to release; on a
    // first init this frees null.
    free(mgr->kit_ctx);
    mgr->kit_ctx = kit;
    auto *model = newTable<IspNpuModelMgrConfig>(kit, mgr->task_type);
    if (!model) {
        KZ_ISP_LOG_ERR("malloc npu_model_mgr_cfg failed!\n");
        return -1;
    }
    free(mgr->model_mgr_cfg);
    mgr->model_mgr_cfg = model;
    auto *npu = newTable<IspNpuMgrConfig>(kit, mgr->task_type);
    if (!npu) {
        KZ_ISP_LOG_ERR("malloc npu manager config failed!\n");
        return -1;
    }
    free(mgr->npu_mgr_cfg);
    mgr->npu_mgr_cfg = npu;
    return 0;
}

// Works on a partly built manager, since each pointer may be null. Clearing the pointers makes a
// second call harmless and makes the entry guard refuse later calls.
int32_t kz_isp_npu_deinit(IspNpuManager *mgr)
{
    if (!checkPtr(mgr))
        return -1;
    freeTable(mgr->npu_mgr_cfg);
    mgr->npu_mgr_cfg = nullptr;
    freeTable(mgr->model_mgr_cfg);
    mgr->model_mgr_cfg = nullptr;
    if (mgr->kit_ctx) {
        // Deinit reads the context, so it must come before the free.
        kz_ai_kit_deinit(mgr->kit_ctx);
        free(mgr->kit_ctx);
        mgr->kit_ctx = nullptr;
    }
    return 0;
}

// The pipe is set up in both tables from the same param, because a run needs the model record as
// well as the state.
int32_t kz_isp_npu_create(IspNpuManager *mgr, uint32_t pipe, void *param)
{
    if (!entry(mgr, pipe) || !checkPtr(param))
        return -1;
    isp_npu_mgr_create(mgr->npu_mgr_cfg, pipe, param);
    return isp_npu_model_mgr_create(mgr->model_mgr_cfg, pipe, param);
}

// Empties one pipe in both tables; the tables themselves and the kit context stay until deinit.
int32_t kz_isp_npu_destroy(IspNpuManager *mgr, uint32_t pipe)
{
    if (!entry(mgr, pipe))
        return -1;
    isp_npu_mgr_destroy(mgr->npu_mgr_cfg, pipe);
    return isp_npu_model_mgr_destroy(mgr->model_mgr_cfg, pipe);
}

int32_t kz_isp_npu_cancel(IspNpuManager *mgr, uint32_t pipe)
{
    if (!entry(mgr, pipe))
        return -1;
    // The kit call takes no argument: the pipe number just has to pass the guard and label the log
    // line.
    const int32_t r = kz_ai_kit_inference_cancel();
    if (r != 0)
        KZ_ISP_LOG_ERR("[PIPE:%d] task cancel failed\n", static_cast<int>(pipe));
    return r;
}

int32_t kz_isp_npu_run(IspNpuManager *mgr, uint32_t pipe, IspNpuRunInput *input)
{
    if (!entry(mgr, pipe) || !checkPtr(input))
        return -1;
    // The manager's task type, not the input, decides which part of the input is read, so the
    // caller must fill the one that matches: input->eis for EIS, input->pfr for PFR.
    switch (mgr->task_type) {
    case ISP_NPU_TASK_HDRNR: return __isp_npu_hdrnr_run(mgr, pipe, input);
    case ISP_NPU_TASK_EIS: return __isp_npu_eis_run(mgr, pipe, input);
    case ISP_NPU_TASK_PFR: return __isp_npu_pfr_run(mgr, pipe, input);
    default: KZ_ISP_LOG_ERR("error task type!\n"); return -1;
    }
}

int32_t __isp_npu_eis_run(IspNpuManager *mgr, uint32_t pipe, IspNpuRunInput *input)
{
    if (!entry(mgr, pipe) || !checkPtr(input))
        return -1;
    auto *model = static_cast<IspNpuSingleModel *>(mgr->model_mgr_cfg->pipe[pipe]);
    // The state is fetched purely to check that the pipe was created; nothing in it is used for
    // this run.
    void *state = mgr->npu_mgr_cfg->pipe[pipe];
    if (!checkPipePtr(pipe, model) || !checkPipePtr(pipe, state))
        return -1;
    IspNpuEisRunInput &in = input->eis;
    // One static record per pipe keeps runs on different pipes apart. Two runs on the same pipe
    // would overwrite each other's task, so they must not overlap.
    static IspNpuEisTask tasks[ISP_NPU_PIPE_MAX];
    IspNpuEisTask &task = tasks[pipe];
    // Clears what the previous run left. Without it, a run with no previous frame would hand the
    // kit the old prev_frame pointer.
    memset(&task, 0, sizeof task);
    task.handle = model->handle;
    task.handle2 = model->v3_handle;
    memcpy(task.black_level, in.black_level, sizeof task.black_level);
    // The task points into the caller's input, so the input has to stay valid for as long as the
    // kit uses the task.
    task.result = &in.result;
    if (in.cur_frame) {
        // The size is written into the caller's own frame structure, which the task then refers
        // to; no frame data is copied.
        in.cur_frame->u32FrameSize = in.cur_size;
        task.cur_frame = in.cur_frame;
    }
    if (in.prev_frame) {
        in.prev_frame->u32FrameSize = in.prev_size;
        task.prev_frame = in.prev_frame;
    }
    KZ_ISP_LOG_INFO("cur_input_frame: %p, pre_input_frame: %p, eis_result_info: %p - %llx size = %d\n",
                    static_cast<void *>(in.cur_frame), static_cast<void *>(in.prev_frame), in.result.vir,
                    static_cast<unsigned long long>(in.result.phy), static_cast<int>(in.result.size));
    const int32_t r = kz_ai_kit_inference(mgr->kit_ctx, pipe, &task);
    if (r != 0)
        KZ_ISP_LOG_ERR("[PIPE:%d] ai_kit eis inference failed ret:%d\n", static_cast<int>(pipe), static_cast<int>(r));
    return r;
}

int32_t __isp_npu_pfr_run(IspNpuManager *mgr, uint32_t pipe, IspNpuRunInput *input)
{
    if (!entry(mgr, pipe) || !checkPtr(input))
        return -1;
    auto *model = static_cast<IspNpuSingleModel *>(mgr->model_mgr_cfg->pipe[pipe]);
    void *state = mgr->npu_mgr_cfg->pipe[pipe];
    if (!checkPipePtr(pipe, model) || !checkPipePtr(pipe, state))
        return -1;
    IspNpuPfrRunInput &in = input->pfr;
    // Same scheme as the EIS run: a static record per pipe, cleared each time, in which a missing
    // frame stays null.
    static IspNpuPfrTask tasks[ISP_NPU_PIPE_MAX];
    IspNpuPfrTask &task = tasks[pipe];
    memset(&task, 0, sizeof task);
    task.handle = model->handle;
    if (in.in_frame) {
        in.in_frame->u32FrameSize = in.in_size;
        task.in_frame = in.in_frame;
    }
    if (in.out_frame) {
        in.out_frame->u32FrameSize = in.out_size;
        task.out_frame = in.out_frame;
    }
    KZ_ISP_LOG_INFO("cur_input_frame: %p, size = %d, cur_output_frame: %p, size = %d\n",
                    static_cast<void *>(in.in_frame), in.in_frame ? static_cast<int>(in.in_size) : 0,
                    static_cast<void *>(in.out_frame), in.out_frame ? static_cast<int>(in.out_size) : 0);
    const int32_t r = kz_ai_kit_inference(mgr->kit_ctx, pipe, &task);
    if (r != 0)
        KZ_ISP_LOG_ERR("[PIPE:%d] ai_kit pfr inference failed ret:%d\n", static_cast<int>(pipe), static_cast<int>(r));
    return r;
}

int32_t isp_npu_bypass_set(IspNpuManager *mgr, uint32_t pipe, uint32_t bypass)
{
    // The cast keeps the low 8 bits, so a bypass of 256 arrives as 0.
    return entry(mgr, pipe) ? isp_npu_model_mgr_bypass_set(mgr->model_mgr_cfg, pipe, static_cast<uint8_t>(bypass))
                            : -1;
}

int32_t isp_npu_bypass_get(IspNpuManager *mgr, uint32_t pipe, uint8_t *bypass)
{
    return entry(mgr, pipe) ? isp_npu_model_mgr_bypass_get(mgr->model_mgr_cfg, pipe, bypass) : -1;
}

int32_t isp_npu_auto_mode_set(IspNpuManager *mgr, uint32_t pipe, uint32_t mode)
{
    return entry(mgr, pipe) ? isp_npu_model_mgr_auto_mode_set(mgr->model_mgr_cfg, pipe, mode) : -1;
}

int32_t isp_npu_auto_mode_get(IspNpuManager *mgr, uint32_t pipe, uint32_t *mode)
{
    return entry(mgr, pipe) ? isp_npu_model_mgr_auto_mode_get(mgr->model_mgr_cfg, pipe, mode) : -1;
}

int32_t isp_npu_ref_mode_set(IspNpuManager *mgr, uint32_t pipe, uint32_t mode)
{
    // Narrowed to 8 bits like the bypass value: 257 arrives as 1.
    return entry(mgr, pipe) ? isp_npu_model_mgr_ref_mode_set(mgr->model_mgr_cfg, pipe, static_cast<uint8_t>(mode))
                            : -1;
}

int32_t isp_npu_ref_mode_get(IspNpuManager *mgr, uint32_t pipe, uint8_t *mode)
{
    return entry(mgr, pipe) ? isp_npu_model_mgr_ref_mode_get(mgr->model_mgr_cfg, pipe, mode) : -1;
}

// All ten outputs are required, and none is written unless a member was found. The wbt and model
// buffers must each hold ISP_NPU_NAME_LEN bytes, because the whole field is copied whatever the
// length of the text.
int32_t isp_npu_cur_member_get(IspNpuManager *mgr, uint32_t pipe, char *wbt, char *model, uint8_t *l2d, uint8_t *l3d,
                               uint8_t *smr, uint8_t *sbr, uint8_t *tmr, uint8_t *tbr, int16_t *bin, int16_t *bout)
{
    if (!entry(mgr, pipe))
        return -1;
    if (!checkPtr(wbt) || !checkPtr(model) || !checkPtr(l2d) || !checkPtr(l3d) || !checkPtr(smr) || !checkPtr(sbr) ||
        !checkPtr(tmr) || !checkPtr(tbr) || !checkPtr(bin) || !checkPtr(bout))
        return -1;
    IspNpuModelMember *m = nullptr;
    const int32_t r = isp_npu_model_mgr_cur_member_get(mgr->model_mgr_cfg, pipe, &m);
    // A zero code alone is not enough, as the member pointer is dereferenced below.
    if (r != 0 || !m) {
        KZ_ISP_LOG_ERR("[PIPE:%d] cur member get failed, model_attr:%p, ret:%d\n", static_cast<int>(pipe),
                       static_cast<void *>(m), static_cast<int>(r));
        return -1;
    }
    memcpy(wbt, m->name, ISP_NPU_NAME_LEN);
    memcpy(model, m->path, ISP_NPU_NAME_LEN);
    *l2d = m->level_2d;
    *l3d = m->level_3d;
    *smr = m->cur_spatial_mr;
    *sbr = m->cur_spatial_br;
    *tmr = m->cur_temporal_mr;
    *tbr = m->cur_temporal_br;
    *bin = m->bias_in;
    *bout = m->bias_out;
    return 0;
}

int32_t isp_npu_cur_member_set(IspNpuManager *mgr, uint32_t pipe, const char *name, uint8_t l2d, uint8_t l3d,
                               uint8_t smr, uint8_t sbr, uint8_t tmr, uint8_t tbr, int16_t bin, int16_t bout)
{
    if (!entry(mgr, pipe) || !checkPtr(name))
        return -1;
    IspNpuModelPipe *p = modelPipe(mgr, pipe);
    // A missing pipe record and a missing table both end up as null here, so one check covers
    // them.
    IspNpuModelTable *t = p ? curTable(p) : nullptr;
    if (!checkPipePtr(pipe, t))
        return -1;
    // In automatic mode the frame selection stores its own choice as current member, which would
    // replace the one set here.
    if (wordGet(t->strategy_mode) == ISP_NPU_STRATEGY_AUTO) {
        KZ_ISP_LOG_ERR("[PIPE:%d] Please switch to manual mode first!\n", static_cast<int>(pipe));
        return -1;
    }
    IspNpuModelMember *m = nullptr;
    if (isp_npu_model_mgr_find_model_by_name(mgr->model_mgr_cfg, pipe, name, &m) != 0 || !m) {
        KZ_ISP_LOG_ERR("[PIPE:%d] model[%s] isn`t in the table!\n", static_cast<int>(pipe), name);
        return -1;
    }
    // The levels are written before the member is made current, so it already carries the caller's
    // values when it is set.
    m->level_2d = l2d;
    m->level_3d = l3d;
    m->cur_spatial_mr = smr;
    m->cur_spatial_br = sbr;
    m->cur_temporal_mr = tmr;
    m->cur_temporal_br = tbr;
    m->bias_in = bin;
    m->bias_out = bout;
    return isp_npu_model_mgr_cur_member_set(mgr->model_mgr_cfg, pipe, m);
}

int32_t isp_npu_table_param_update(IspNpuManager *mgr, uint32_t pipe, const IspNpuTableParam *param)
{
    return entry(mgr, pipe) ? isp_npu_model_mgr_table_param_update(mgr->model_mgr_cfg, pipe, param) : -1;
}

int32_t isp_npu_table_affine_param_update(IspNpuManager *mgr, uint32_t pipe, const IspNpuTableParam *param)
{
    return entry(mgr, pipe) ? isp_npu_model_mgr_table_affine_param_update(mgr->model_mgr_cfg, pipe, param) : -1;
}

int32_t isp_npu_table_param_get(IspNpuManager *mgr, uint32_t pipe, IspNpuTableParam *out)
{
    if (!entry(mgr, pipe) || !checkPtr(out))
        return -1;
    const auto *st = static_cast<const IspNpuPipeState *>(mgr->npu_mgr_cfg->pipe[pipe]);
    // The slot is read as IspNpuPipeState for the HDR-NR task alone, so this test must come before
    // st is dereferenced.
    if (mgr->task_type != ISP_NPU_TASK_HDRNR || !checkPipePtr(pipe, st))
        return -1;
    out->width = st->width;
    out->height = st->height;
    out->raw_type = st->raw_bits;
    out->hdr_mode = st->hdr_mode;
    out->bayer = st->bayer;
    out->cfg_a = st->cfg_a;
    // Completes the record after the six state fields above. If it fails, those six are already
    // written to out.
    return isp_npu_model_mgr_table_param_get(mgr->model_mgr_cfg, pipe, out);
}

int32_t isp_npu_config_get(IspNpuManager *mgr, uint32_t pipe, IspNpuConfig *out)
{
    if (!entry(mgr, pipe) || !checkPtr(out))
        return -1;
    auto *st = static_cast<IspNpuPipeState *>(mgr->npu_mgr_cfg->pipe[pipe]);
    if (mgr->task_type != ISP_NPU_TASK_HDRNR || !checkPipePtr(pipe, st))
        return -1;
    out->width = st->width;
    out->height = st->height;
    out->raw_type = st->raw_bits;
    out->hdr_mode = st->hdr_mode;
    out->bayer = st->bayer;
    out->cfg_a = st->cfg_a;
    // These two are pointers into the live pipe state, not copies, so they must not be used once
    // the pipe is destroyed.
    out->ydrc = &st->ydrc;
    out->last_task = &st->last_task;
    return 0;
}

int32_t isp_npu_cur_fbcdc_en_get(void *mgr, uint32_t pipe)
{
    auto *m = static_cast<IspNpuManager *>(mgr);
    // A refused manager or pipe gives -1, which is nonzero, so a caller must rule it out before
    // using the result as a flag. The same holds for the two getters below.
    return entry(m, pipe) ? isp_npu_model_mgr_cur_grp_fbcdc_en_get(m->model_mgr_cfg, pipe) : -1;
}

int32_t isp_npu_cur_hsk_en_get(void *mgr, uint32_t pipe)
{
    auto *m = static_cast<IspNpuManager *>(mgr);
    return entry(m, pipe) ? isp_npu_model_mgr_cur_grp_ocm_hsk_en_get(m->model_mgr_cfg, pipe) : -1;
}

int32_t isp_npu_cur_merge_en_get(void *mgr, uint32_t pipe)
{
    auto *m = static_cast<IspNpuManager *>(mgr);
    return entry(m, pipe) ? isp_npu_model_mgr_cur_grp_merge_en_get(m->model_mgr_cfg, pipe) : -1;
}

int32_t isp_npu_cur_table_get(void) { return 0; }

} // extern "C"
