// The interim NPU ISP manager's pipe creation, destruction and runs of the
// EIS and PFR models, without the kit: an EIS run writes an all-zero motion
// grid into the result buffer; a PFR run fills the mask block, every byte
// the low byte of the input frame's sequence number. The model a PFR pipe
// reports is the pipe's stored size with a quarter-size 8-bit mask unless a
// test scripts another (testing/kz_isp_npu_eis_pfr_testing.h).
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kz_cam_pdb.h"
#include "kz_isp_comm.h"
#include "kz_isp_ioctl.h"
#include "kz_isp_npu_eis_pfr_testing.h"
#include "kz_isp_npu_mgr.h"
#include "kz_sys.h"

namespace {

// State shared by the test hooks and the runs, which may be on different threads; every access
// takes mu. A run held at the gate sleeps on cv until its kind's hold is lifted.
struct Script {
    std::mutex mu;
    std::condition_variable cv;
    // Failures still to be delivered, keyed by kind and operation name ("create" or "run").
    std::map<std::pair<uint32_t, std::string>, int> fails;
    std::map<uint32_t, kz_npu_pfr_model_t> models;
    // Both arrays are indexed by kind, so a kind above 2 must be turned away before indexing.
    bool hold[3] = {};
    uint32_t waiting[3] = {};
    std::vector<kz_npu_run_record_t> runs;
};

// A function-local static is built on first use, and C++ makes that construction thread-safe.
Script &script() {
    static Script s;
    return s;
}

// The pipe is unsigned, so a negative number passed by a caller arrives as a huge value and is
// refused too. It must pass before any pipe[] slot is indexed.
bool checkPipe(uint32_t pipe) {
    if (pipe >= ISP_NPU_PIPE_MAX) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID] error: value:%d beyond the range:(%d, %d)\n", int(pipe), 0, 7);
        return false;
    }
    return true;
}

// Copying the bytes avoids an unaligned or type-punned read through a cast pointer. T must be
// trivially copyable, and off + sizeof(T) must lie within the node.
template <typename T> T at(const void *node, size_t off) {
    T v;
    memcpy(&v, static_cast<const uint8_t *>(node) + off, sizeof v);
    return v;
}

// Waits at the gate of the kind while it is held (at most 20 s).
void gate(uint32_t kind) {
    Script &s = script();
    std::unique_lock<std::mutex> l(s.mu);
    if (kind > 2 || !s.hold[kind])
        return;
    // Counted under the lock and before sleeping, so a test that sees the count rise knows the run
    // has reached the gate.
    ++s.waiting[kind];
    s.cv.notify_all();
    // The wait releases mu, which lets the hooks change the script meanwhile. The predicate is
    // checked again after each wake-up, since notifications are shared by all kinds; on timeout
    // the run goes on although still held.
    s.cv.wait_for(l, std::chrono::seconds(20), [&] { return !s.hold[kind]; });
    --s.waiting[kind];
}

void record(const kz_npu_run_record_t &r) {
    Script &s = script();
    std::lock_guard<std::mutex> g(s.mu);
    s.runs.push_back(r);
}

// Fills in the PFR geometry field by field: a non-zero scripted value wins, a zero one falls back.
// With nothing scripted and a stored pipe size of 1920x1080, the mask becomes 480x270.
int32_t createPfr(IspNpuManager *mgr, uint32_t pipe, IspNpuPfrModelParam *p) {
    kz_npu_pfr_model_t m{};
    {
        Script &s = script();
        std::lock_guard<std::mutex> g(s.mu);
        auto it = s.models.find(pipe);
        if (it != s.models.end())
            m = it->second;
    }
    isp_pipe_pdb_t *rec = nullptr;
    // The stored pipe attributes are fetched only if an input dimension is unscripted. When both
    // are scripted rec stays null, and the two selections below never read it.
    if ((!m.in_width || !m.in_height) && (kz_cam_pdb_get_pipe_attr_inner(pipe, &rec) != 0 || !rec)) {
        KZ_ISP_LOG_ERR("[PIPE:%d] model:%s load failed!\n", int(pipe), p->name);
        p->loaded = 0;
        return -1;
    }
    p->in_width = m.in_width ? m.in_width : rec->nWidth;
    p->in_height = m.in_height ? m.in_height : rec->nHeight;
    p->in_size = static_cast<uint32_t>(kz_comm_calc_buf_size(static_cast<int32_t>(p->in_width), p->in_height, 10, 0));
    p->out_width = m.mask_width ? m.mask_width : p->in_width / 4;
    p->out_height = m.mask_height ? m.mask_height : p->in_height / 4;
    const int32_t size = kz_comm_calc_buf_size(static_cast<int32_t>(p->out_width), p->out_height, 8, 0);
    // A zero or negative size becomes 0; cast directly, a negative one would turn into a huge
    // unsigned size.
    p->out_size = size > 0 ? static_cast<uint32_t>(size) : 0;
    p->loaded = 1;
    (void)mgr;
    return 0;
}

// Expects non-null tables and a pipe already in range. Both slots must be filled; the model's
// state is not read.
bool hasModel(IspNpuManager *mgr, uint32_t pipe) {
    if (!mgr->model_mgr_cfg->pipe[pipe] || !mgr->npu_mgr_cfg->pipe[pipe]) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID_WITH_PIPE] [PIPE:%d] error: pointer is null!\n", int(pipe));
        return false;
    }
    return true;
}

int32_t eisRun(IspNpuEisRunInput *in) {
    KZ_ISP_LOG_INFO("cur_input_frame: %p, pre_input_frame: %p, eis_result_info: %p - %llx size = %d\n",
                    static_cast<void *>(in->cur_frame), static_cast<void *>(in->prev_frame), in->result.vir,
                    static_cast<unsigned long long>(in->result.phy), int(in->result.size));
    // Without a result buffer nothing is written and the run still succeeds.
    if (in->result.vir)
        memset(in->result.vir, 0, in->result.size);
    return 0;
}

int32_t pfrRun(IspNpuPfrRunInput *in) {
    KZ_ISP_LOG_INFO("cur_input_frame: %p, size = %d, cur_output_frame: %p, size = %d\n",
                    static_cast<void *>(in->in_frame), in->in_frame ? int(in->in_size) : 0,
                    static_cast<void *>(in->out_frame), in->out_frame ? int(in->out_size) : 0);
    if (!in->in_frame || !in->out_frame)
        return -1;
    // Sequence 255 fills with 255 and 256 wraps to 0, so masks of frames 256 apart look the same.
    const uint8_t fill = static_cast<uint8_t>(at<uint64_t>(in->in_frame, ISP_NODE_SEQ_OFF) & 0xFFu);
    void *data = KZ_POOL_GetBlockVirAddr(at<int32_t>(in->out_frame, ISP_NODE_BLK_OFF));
    if (!data)
        return -1;
    // The length is the caller's out_size, which must fit the block behind the output frame.
    memset(data, fill, in->out_size);
    return 0;
}

} // namespace

extern "C" {

// Each hit uses up one scripted failure: with a count of 2, the next two calls return true and the
// third false. op must not be null, as it becomes a std::string key.
bool kz_npu_isp_script_fails(uint32_t kind, const char *op) {
    Script &s = script();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.fails.find({kind, op});
    if (it == s.fails.end() || it->second <= 0)
        return false;
    --it->second;
    return true;
}

// The EIS and PFR kinds of kz_isp_npu_create, _destroy and _run, which
// npu_isp_mgr.cpp forwards them to.
int32_t kz_npu_isp_eis_pfr_destroy(IspNpuManager *mgr, uint32_t pipe);
int32_t kz_npu_isp_eis_pfr_run(IspNpuManager *mgr, uint32_t pipe, IspNpuRunInput *in);

int32_t kz_npu_isp_eis_pfr_create(IspNpuManager *mgr, uint32_t pipe, void *param) {
    if (!mgr || !param || !mgr->model_mgr_cfg || !mgr->npu_mgr_cfg) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    if (!checkPipe(pipe))
        return -1;
    if (mgr->task_type != ISP_NPU_TASK_EIS && mgr->task_type != ISP_NPU_TASK_PFR) {
        KZ_ISP_LOG_ERR("task type error\n");
        return -1;
    }
    // Done only after the arguments pass, so a refused call leaves the former records in place,
    // whereas a failed allocation below leaves both slots empty.
    kz_npu_isp_eis_pfr_destroy(mgr, pipe);
    auto *state = static_cast<IspNpuSinglePipeState *>(calloc(1, sizeof(IspNpuSinglePipeState)));
    auto *model = static_cast<IspNpuSingleModel *>(calloc(1, sizeof(IspNpuSingleModel)));
    if (!state || !model) {
        free(state);
        free(model);
        KZ_ISP_LOG_ERR("[PIPE:%d] malloc p_model_mgr_pipe_cfg failed!\n", int(pipe));
        return -1;
    }
    state->pipe = static_cast<uint8_t>(pipe);
    const uint32_t kind = static_cast<uint32_t>(mgr->task_type);
    // Asked once for either kind. A scripted failure skips createPfr, so the caller's PFR
    // parameters stay as they were passed.
    int32_t r = kz_npu_isp_script_fails(kind, "create") ? -1 : 0;
    if (kind == ISP_NPU_TASK_EIS) {
        const auto *p = static_cast<const IspNpuEisModelParam *>(param);
        state->width = static_cast<uint16_t>(p->width);
        state->height = static_cast<uint16_t>(p->height);
        // The destination's size sets the length here and in the similar copies below, so the
        // parameter arrays must be at least that large.
        memcpy(state->word, p->word, sizeof state->word);
        model->width = p->width;
        model->height = p->height;
        model->kind = 10;
        memcpy(model->path, p->path, sizeof model->path);
        memcpy(model->name, p->name, sizeof model->name);
    } else {
        auto *p = static_cast<IspNpuPfrModelParam *>(param);
        if (r == 0)
            r = createPfr(mgr, pipe, p);
        // Read after createPfr, which on success has just written these dimensions into the
        // caller's record.
        state->width = static_cast<uint16_t>(p->in_width);
        state->height = static_cast<uint16_t>(p->in_height);
        memcpy(state->word, p->word, sizeof state->word);
        model->width = p->in_width;
        model->height = p->in_height;
        model->kind = 25;
        memcpy(model->path, p->path, sizeof model->path);
        memcpy(model->name, p->name, sizeof model->name);
    }
    // Stored before the result is examined, so a failed load leaves both slots filled and a later
    // destroy or create frees them.
    mgr->npu_mgr_cfg->pipe[pipe] = state;
    if (r != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] model:%s load failed!\n", int(pipe), model->name);
        mgr->model_mgr_cfg->pipe[pipe] = model; // kept in state 0, as a failed load keeps it
        return -1;
    }
    model->state = 2;
    mgr->model_mgr_cfg->pipe[pipe] = model;
    return 0;
}

// Can be repeated: free accepts null and the slots are cleared. A run already past its model
// lookup does not touch these records again.
int32_t kz_npu_isp_eis_pfr_destroy(IspNpuManager *mgr, uint32_t pipe) {
    if (!mgr || !mgr->model_mgr_cfg || !mgr->npu_mgr_cfg) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    if (!checkPipe(pipe))
        return -1;
    free(mgr->npu_mgr_cfg->pipe[pipe]);
    mgr->npu_mgr_cfg->pipe[pipe] = nullptr;
    free(mgr->model_mgr_cfg->pipe[pipe]);
    mgr->model_mgr_cfg->pipe[pipe] = nullptr;
    return 0;
}

int32_t kz_npu_isp_eis_pfr_run(IspNpuManager *mgr, uint32_t pipe, IspNpuRunInput *in) {
    if (!mgr || !in || !mgr->model_mgr_cfg || !mgr->npu_mgr_cfg) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    if (!checkPipe(pipe))
        return -1;
    const uint32_t kind = static_cast<uint32_t>(mgr->task_type);
    if (kind != ISP_NPU_TASK_EIS && kind != ISP_NPU_TASK_PFR) {
        KZ_ISP_LOG_ERR("error task type!\n");
        return -1;
    }
    // The pipe's model is looked up before the NPU works; the gate holds
    // the work itself, whose buffers are the caller's.
    const bool model = hasModel(mgr, pipe);
    gate(kind);
    // Zeroed because the PFR branch sets neither a black level nor a result buffer.
    kz_npu_run_record_t rec{};
    rec.kind = kind;
    rec.pipe = pipe;
    int32_t r;
    if (kind == ISP_NPU_TASK_EIS) {
        IspNpuEisRunInput &e = in->eis;
        memcpy(rec.caller, e.caller, sizeof rec.caller);
        memcpy(rec.black_level, e.black_level, sizeof rec.black_level);
        rec.cur_size = e.cur_size;
        rec.prev_size = e.prev_size;
        rec.cur_frame = e.cur_frame;
        rec.prev_frame = e.prev_frame;
        rec.result_vir = e.result.vir;
        rec.result_size = e.result.size;
        // A missing model ends the test early, so it does not use up a scripted failure.
        r = !model || kz_npu_isp_script_fails(kind, "run") ? -1 : eisRun(&e);
        if (r != 0)
            KZ_ISP_LOG_ERR("[PIPE:%d] ai_kit eis inference failed ret:%d\n", int(pipe), int(r));
    } else {
        IspNpuPfrRunInput &p = in->pfr;
        memcpy(rec.caller, p.caller, sizeof rec.caller);
        // A PFR run has no previous frame: the "cur" fields carry its input and the "prev" fields
        // its output.
        rec.cur_size = p.in_size;
        rec.prev_size = p.out_size;
        rec.cur_frame = p.in_frame;
        rec.prev_frame = p.out_frame;
        r = !model || kz_npu_isp_script_fails(kind, "run") ? -1 : pfrRun(&p);
        if (r != 0)
            KZ_ISP_LOG_ERR("[PIPE:%d] ai_kit pfr inference failed ret:%d\n", int(pipe), int(r));
    }
    // Failed runs are recorded as well, but calls refused before the gate are not. Records follow
    // the order in which runs finish.
    rec.result = r;
    record(rec);
    return r;
}

// ---- test hooks -------------------------------------------------------------
void kz_isp_npu_script_fail(uint32_t kind, const char *op, int times) {
    // Replaces the remaining count instead of adding to it, so 0 cancels pending failures. A null
    // op is ignored.
    Script &s = script();
    std::lock_guard<std::mutex> g(s.mu);
    if (op)
        s.fails[{kind, op}] = times;
}

void kz_isp_npu_script_pfr_model(uint32_t pipe, const kz_npu_pfr_model_t *model) {
    // Keeps a copy, so the caller's model may go away. It is read when a PFR pipe is created;
    // existing pipes keep their geometry.
    Script &s = script();
    std::lock_guard<std::mutex> g(s.mu);
    if (model)
        s.models[pipe] = *model;
    else
        s.models.erase(pipe);
}

void kz_isp_npu_script_hold(uint32_t kind, int hold) {
    Script &s = script();
    std::lock_guard<std::mutex> g(s.mu);
    if (kind <= 2)
        s.hold[kind] = hold != 0;
    s.cv.notify_all();
}

uint32_t kz_isp_npu_runs_waiting(uint32_t kind) {
    Script &s = script();
    std::lock_guard<std::mutex> g(s.mu);
    return kind <= 2 ? s.waiting[kind] : 0;
}

// Copies the oldest records, at most max, but returns the total: with 5 stored and max 3, it
// copies 3 and returns 5. A null out just asks for the count.
uint32_t kz_isp_npu_runs(kz_npu_run_record_t *out, uint32_t max) {
    Script &s = script();
    std::lock_guard<std::mutex> g(s.mu);
    for (uint32_t k = 0; out && k < max && k < s.runs.size(); ++k)
        out[k] = s.runs[k];
    return static_cast<uint32_t>(s.runs.size());
}

void kz_isp_npu_script_reset(void) {
    Script &s = script();
    std::lock_guard<std::mutex> g(s.mu);
    s.fails.clear();
    s.models.clear();
    // Only the holds are cleared, not the waiting counts: each released run lowers its own count,
    // and zeroing it first would make the unsigned value wrap. Such a run adds its record after
    // the list was emptied.
    for (bool &h : s.hold)
        h = false;
    s.runs.clear();
    s.cv.notify_all();
}

} // extern "C"
