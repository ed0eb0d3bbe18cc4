// The test control of the NPU ISP manager (kz_isp_npu_testing.h): the
// wrappers of the manager's entry points (linked with --wrap), which record
// each call, fail, gate, delay or hold it as a test asked and otherwise pass
// it on to the manager; the host control of a pipe's model record.
#include "kz_isp_npu_testing.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kz_isp_comm.h"
#include "kz_isp_fw_hdrnr_testing.h"

extern "C" {
// The linker's --wrap option sends undefined references to a name to its __wrap_ form and resolves
// the __real_ form to the original. The names have C linkage and carry no types, so each
// declaration here must match the manager's signature by hand; a mismatch would still link.
int32_t __real_kz_isp_npu_init(IspNpuManager *mgr);
int32_t __real_kz_isp_npu_deinit(IspNpuManager *mgr);
int32_t __real_kz_isp_npu_create(IspNpuManager *mgr, uint32_t pipe, void *param);
int32_t __real_kz_isp_npu_destroy(IspNpuManager *mgr, uint32_t pipe);
int32_t __real_kz_isp_npu_cancel(IspNpuManager *mgr, uint32_t pipe);
int32_t __real_kz_isp_npu_run(IspNpuManager *mgr, uint32_t pipe, IspNpuRunInput *input);
int32_t __real_isp_npu_bypass_set(IspNpuManager *mgr, uint32_t pipe, uint32_t v);
int32_t __real_isp_npu_auto_mode_set(IspNpuManager *mgr, uint32_t pipe, uint32_t v);
int32_t __real_isp_npu_ref_mode_set(IspNpuManager *mgr, uint32_t pipe, uint32_t v);
int32_t __real_isp_npu_cur_member_get(IspNpuManager *mgr, uint32_t pipe, char *wbt, char *model, uint8_t *l2d,
                                      uint8_t *l3d, uint8_t *smr, uint8_t *sbr, uint8_t *tmr, uint8_t *tbr,
                                      int16_t *bin, int16_t *bout);
int32_t __real_isp_npu_cur_member_set(IspNpuManager *mgr, uint32_t pipe, const char *model, uint8_t l2d, uint8_t l3d,
                                      uint8_t smr, uint8_t sbr, uint8_t tmr, uint8_t tbr, int16_t bin, int16_t bout);
int32_t __real_isp_npu_table_param_update(IspNpuManager *mgr, uint32_t pipe, const IspNpuTableParam *param);
int32_t __real_isp_npu_table_affine_param_update(IspNpuManager *mgr, uint32_t pipe, const IspNpuTableParam *param);
int32_t __real_isp_npu_table_param_get(IspNpuManager *mgr, uint32_t pipe, IspNpuTableParam *out);
// The three enable queries take an untyped manager and share one signature, which lets query
// receive any of them as a function pointer.
int32_t __real_isp_npu_cur_fbcdc_en_get(void *mgr, uint32_t pipe);
int32_t __real_isp_npu_cur_hsk_en_get(void *mgr, uint32_t pipe);
int32_t __real_isp_npu_cur_merge_en_get(void *mgr, uint32_t pipe);
void __real_kz_isp_fw_hdrnr_reset(void);
int32_t __real_kz_isp_fw_hdrnr_fail(const char *entry, int times);
}

namespace {

// Size of the arrays indexed by task type; EIS is 1 and PFR is 2, so both fit, and code taking a
// kind from a test checks it against this bound first.
constexpr uint32_t kKinds = 3;

// State shared by the wrappers, which run on the threads calling the manager, and by the controls,
// which a test calls. Every access goes through mu. The lock is not recursive, so helpers that
// lock for themselves must be called without it, and it is not held across a call into the
// manager.
struct Control {
    std::mutex mu;
    // One condition serves holds, gates and kz_isp_npu_wait_held, so changes are announced with
    // notify_all and each waiter checks its own predicate again.
    std::condition_variable cv;
    // HDR-NR pipes.
    kz_isp_npu_script_t script[ISP_NPU_PIPE_MAX]{};
    // Pending failures by operation name. Entries for the same name add up: 2 and then 3 give five
    // failing calls.
    std::vector<std::pair<std::string, int>> fail;
    std::vector<kz_isp_npu_call_t> calls;
    // Runs now inside holdRun, per pipe; kz_isp_npu_wait_held watches it.
    uint32_t held[ISP_NPU_PIPE_MAX]{};
    // Grows with each release and is never set back, so a waiting run only has to see that it
    // changed.
    uint64_t releases = 0;
    // EIS and PFR stages.
    std::map<std::pair<uint32_t, std::string>, int> kindFail;
    // An entry with all zeros still counts as set: pfrSizes then keeps the input size but derives
    // the mask from it.
    std::map<uint32_t, kz_npu_pfr_model_t> pfrModels;
    bool hold[kKinds] = {};
    uint32_t waiting[kKinds] = {};
    // Appended when a run finishes, so the order is that of completion and a run still at the gate
    // is not in it.
    std::vector<kz_npu_run_record_t> runs;
};

// The object is created on first use and never destroyed, so a thread still in a wrapper while the
// program exits finds a live mutex.
Control &ctl() {
    static Control *c = new Control;
    return *c;
}

// Takes one pending failure of the key; `list` under the lock.
template <typename Fails, typename Key> bool take(Fails &list, const Key &key) {
    // Works for the vector and the map alike, since the elements of both are pairs of key and
    // remaining count. Used-up entries stay with count 0 and are skipped, as are entries given a
    // zero or negative count.
    for (auto &f : list)
        if (f.first == key && f.second > 0) {
            --f.second;
            return true;
        }
    return false;
}

// Asking uses up one failure, so a wrapper must ask once per call. It takes the lock itself.
bool failing(const char *name) {
    std::lock_guard<std::mutex> g(ctl().mu);
    return take(ctl().fail, std::string(name));
}

// Counterpart of failing for failures set per task type. It reads task_type from the manager, so
// even for "init" the caller must have set the type beforehand.
bool kindFailing(const IspNpuManager *mgr, const char *op) {
    if (!mgr)
        return false;
    std::lock_guard<std::mutex> g(ctl().mu);
    return take(ctl().kindFail, std::make_pair(static_cast<uint32_t>(mgr->task_type), std::string(op)));
}

void record(const char *name, uint32_t pipe, std::initializer_list<int64_t> args, const char *text = nullptr) {
    // The entry starts zeroed, so arguments that were not given read as 0. Arguments past the
    // tenth are dropped, and snprintf cuts the name to 47 and the text to 255 characters, always
    // terminated.
    kz_isp_npu_call_t c{};
    snprintf(c.name, sizeof c.name, "%s", name);
    c.pipe = pipe;
    size_t i = 0;
    for (int64_t a : args)
        if (i < 10)
            c.arg[i++] = a;
    if (text)
        snprintf(c.text, sizeof c.text, "%s", text);
    std::lock_guard<std::mutex> g(ctl().mu);
    ctl().calls.push_back(c);
}

bool hdrnr(const IspNpuManager *mgr) { return mgr && mgr->task_type == ISP_NPU_TASK_HDRNR; }
bool eisPfr(const IspNpuManager *mgr) {
    return mgr && (mgr->task_type == ISP_NPU_TASK_EIS || mgr->task_type == ISP_NPU_TASK_PFR);
}

// Returns a copy, so the caller can sleep or wait on its values without the lock. A pipe out of
// range gets the empty script, which changes nothing.
kz_isp_npu_script_t scriptOf(uint32_t pipe) {
    if (pipe >= ISP_NPU_PIPE_MAX)
        return kz_isp_npu_script_t{};
    std::lock_guard<std::mutex> g(ctl().mu);
    return ctl().script[pipe];
}

// An HDR-NR run that holds waits here after its work until a release.
void holdRun(uint32_t pipe) {
    Control &c = ctl();
    std::unique_lock<std::mutex> g(c.mu);
    // Taken under the lock on entry, so only a later release counts. With releases at 4 the run
    // waits until it sees 5 or more; a release given before the run got here does not free it.
    const uint64_t seen = c.releases;
    ++c.held[pipe];
    // Wakes kz_isp_npu_wait_held, which can take the lock once the wait below gives it up.
    c.cv.notify_all();
    // A timeout is not reported: after 10 s the run goes on as if released.
    c.cv.wait_for(g, std::chrono::seconds(10), [&] { return c.releases != seen; });
    --c.held[pipe];
}

// EIS and PFR runs of a held kind wait here before the manager.
void gate(uint32_t kind) {
    Control &c = ctl();
    std::unique_lock<std::mutex> l(c.mu);
    // The bound is tested before the array is read. A kind that is not held passes without delay.
    if (kind >= kKinds || !c.hold[kind])
        return;
    ++c.waiting[kind];
    c.cv.notify_all();
    // The predicate reads the hold flag itself, not a counter, so the gate stays closed to new
    // runs as well until the flag is cleared. After 20 s the run goes on to the manager anyway.
    c.cv.wait_for(l, std::chrono::seconds(20), [&] { return !c.hold[kind]; });
    --c.waiting[kind];
}

int32_t hdrnrRun(IspNpuManager *mgr, uint32_t pipe, IspNpuRunInput *input) {
    const IspNpuHdrnrRunInput &in = input->hdrnr;
    // Recorded before the failure check, so a call that is made to fail is counted too.
    record("kz_isp_npu_run", pipe,
           {in.hdr_mode, in.caller0[0], in.caller0[1], in.caller0[2], static_cast<int64_t>(in.raw_bits), in.offset[0],
            in.offset[1], in.prev_version, in.hsk_callback ? 1 : 0, in.summary ? 1 : 0});
    if (failing("kz_isp_npu_run"))
        return -1;
    const int32_t r = __real_kz_isp_npu_run(mgr, pipe, input);
    // Read after the manager's run, so a script set while the run was in progress still applies to
    // it.
    const kz_isp_npu_script_t s = scriptOf(pipe);
    // The delay comes before the hold, so kz_isp_npu_wait_held sees the run only once the delay is
    // over. A delay_ms of 5 sleeps 5000 us on the platform clock.
    if (s.delay_ms)
        kz_clock_sleep_us(static_cast<uint64_t>(s.delay_ms) * 1000u);
    if (s.hold)
        holdRun(pipe);
    // A scripted failure hides the manager's result but not its work: the outputs are already
    // written as the manager left them.
    return s.fail ? -1 : r;
}

int32_t eisPfrRun(IspNpuManager *mgr, uint32_t pipe, IspNpuRunInput *in) {
    const uint32_t kind = static_cast<uint32_t>(mgr->task_type);
    // The gate comes before the input is read, so the record shows the input as it is when the run
    // is let through.
    gate(kind);
    // Only addresses and sizes are kept, not the contents of the frames; a test may follow the
    // pointers only while the caller's buffers live.
    kz_npu_run_record_t rec{};
    rec.kind = kind;
    rec.pipe = pipe;
    if (kind == ISP_NPU_TASK_EIS) {
        const IspNpuEisRunInput &e = in->eis;
        memcpy(rec.caller, e.caller, sizeof rec.caller);
        memcpy(rec.black_level, e.black_level, sizeof rec.black_level);
        rec.cur_size = e.cur_size;
        rec.prev_size = e.prev_size;
        rec.cur_frame = e.cur_frame;
        rec.prev_frame = e.prev_frame;
        rec.result_vir = e.result.vir;
        rec.result_size = e.result.size;
    } else {
        // PFR fills the same record fields as EIS: the cur fields hold its input and the prev
        // fields its mask. The black levels and the result buffer stay zero.
        const IspNpuPfrRunInput &p = in->pfr;
        memcpy(rec.caller, p.caller, sizeof rec.caller);
        rec.cur_size = p.in_size;
        rec.prev_size = p.out_size;
        rec.cur_frame = p.in_frame;
        rec.prev_frame = p.out_frame;
    }
    // Decided without the lock, because kindFailing takes it and the manager's run may last long.
    // A failed run is recorded as well, with result -1.
    rec.result = kindFailing(mgr, "run") ? -1 : __real_kz_isp_npu_run(mgr, pipe, in);
    std::lock_guard<std::mutex> g(ctl().mu);
    ctl().runs.push_back(rec);
    return rec.result;
}

// The sizes a test set for a PFR pipe's model, over what the model reported.
void pfrSizes(uint32_t pipe, IspNpuPfrModelParam *p) {
    // The entry is copied out in an inner scope so that the lock is gone before the sizes are
    // computed. Without an entry the model's sizes stay untouched.
    kz_npu_pfr_model_t m{};
    {
        std::lock_guard<std::mutex> g(ctl().mu);
        auto it = ctl().pfrModels.find(pipe);
        if (it == ctl().pfrModels.end())
            return;
        m = it->second;
    }
    // The input is replaced only when both sides are given; a single nonzero side leaves the
    // model's input as it was. The size is computed for 10 bits.
    if (m.in_width && m.in_height) {
        p->in_width = m.in_width;
        p->in_height = m.in_height;
        p->in_size = static_cast<uint32_t>(kz_comm_calc_buf_size(static_cast<int32_t>(m.in_width), m.in_height, 10, 0));
    }
    // Uses the input width settled above, so a 1920x1080 input without a mask size gives a 480x270
    // mask. Width and height fall back separately.
    p->out_width = m.mask_width ? m.mask_width : p->in_width / 4;
    p->out_height = m.mask_height ? m.mask_height : p->in_height / 4;
    const int32_t size = kz_comm_calc_buf_size(static_cast<int32_t>(p->out_width), p->out_height, 8, 0);
    // A result that is zero or negative becomes 0, so it cannot turn into a huge unsigned size.
    p->out_size = size > 0 ? static_cast<uint32_t>(size) : 0;
}

// A mode set, a member read or a table call: recorded, then failed or
// passed on.
template <typename F> int32_t passed(const char *name, uint32_t pipe, std::initializer_list<int64_t> args, F real,
                                     const char *text = nullptr) {
    // The real call comes in as a callable, so on a scripted failure it is never made and the
    // manager's state does not change.
    record(name, pipe, args, text);
    return failing(name) ? -1 : real();
}

template <typename F> int32_t tableUpdate(const char *name, uint32_t pipe, const IspNpuTableParam *p, F real) {
    // A null parameter block is not read; the call is recorded with zero arguments and the null
    // still goes to the manager.
    if (!p)
        return passed(name, pipe, {}, real);
    return passed(name, pipe, {p->strategy_mode, p->dummy, p->ref_mode, p->auto_num, p->dummy_num}, real);
}

// The member pointer picks which scripted answer to use. As 0 means "ask the manager", a script
// cannot force the answer 0. These queries are not recorded.
int32_t query(void *mgr, uint32_t pipe, int32_t kz_isp_npu_script_t::*field, int32_t (*real)(void *, uint32_t)) {
    const int32_t scripted = scriptOf(pipe).*field;
    return scripted ? scripted : real(mgr, pipe);
}

IspNpuModelPipe *modelPipe(IspNpuManager *mgr, uint32_t pipe, bool make) {
    if (!mgr || !mgr->model_mgr_cfg || pipe >= ISP_NPU_PIPE_MAX)
        return nullptr;
    // A reference to the manager's own slot, so a record made here is at once the one the manager
    // finds. It is zeroed by calloc, and when memory runs out the slot stays null.
    void *&slot = mgr->model_mgr_cfg->pipe[pipe];
    if (!slot && make)
        slot = calloc(1, sizeof(IspNpuModelPipe));
    return static_cast<IspNpuModelPipe *>(slot);
}

} // namespace

extern "C" {

// ---- the wrapped entry points ---------------------------------------------

int32_t __wrap_kz_isp_npu_init(IspNpuManager *mgr) {
    // A kind failure is taken first, and the short circuit then leaves a pending failure by name
    // for a later call. Init is not recorded.
    if (kindFailing(mgr, "init") || failing("kz_isp_npu_init"))
        return -1;
    return __real_kz_isp_npu_init(mgr);
}

int32_t __wrap_kz_isp_npu_deinit(IspNpuManager *mgr) {
    // Deinit has no pipe, so it is recorded under pipe 0.
    record("kz_isp_npu_deinit", 0, {});
    return __real_kz_isp_npu_deinit(mgr);
}

int32_t __wrap_kz_isp_npu_create(IspNpuManager *mgr, uint32_t pipe, void *param) {
    // The type of param depends on the manager's task, so it is read as a table parameter for
    // HDR-NR only; other creations are recorded without arguments.
    if (hdrnr(mgr) && param) {
        const auto *t = static_cast<const IspNpuTableParam *>(param);
        record("kz_isp_npu_create", pipe, {t->width, t->height, t->raw_type, t->hdr_mode, t->npu_mode, t->bayer,
                                           t->strategy_mode, t->dummy, t->auto_num, t->dummy_num});
    } else {
        record("kz_isp_npu_create", pipe, {});
    }
    if (kindFailing(mgr, "create") || failing("kz_isp_npu_create"))
        return -1;
    const int32_t r = __real_kz_isp_npu_create(mgr, pipe, param);
    // Must follow the manager's creation, which reports the model's sizes in param and would
    // otherwise overwrite the scripted ones.
    if (r == 0 && param && mgr->task_type == ISP_NPU_TASK_PFR)
        pfrSizes(pipe, static_cast<IspNpuPfrModelParam *>(param));
    return r;
}

int32_t __wrap_kz_isp_npu_destroy(IspNpuManager *mgr, uint32_t pipe) {
    record("kz_isp_npu_destroy", pipe, {});
    // Unlike the other wrappers, the manager is called first and a scripted failure only replaces
    // its result, so the pipe has been through destroy even when -1 comes back.
    const int32_t r = __real_kz_isp_npu_destroy(mgr, pipe);
    return failing("kz_isp_npu_destroy") ? -1 : r;
}

int32_t __wrap_kz_isp_npu_cancel(IspNpuManager *mgr, uint32_t pipe) {
    return passed("kz_isp_npu_cancel", pipe, {}, [&] { return __real_kz_isp_npu_cancel(mgr, pipe); });
}

int32_t __wrap_kz_isp_npu_run(IspNpuManager *mgr, uint32_t pipe, IspNpuRunInput *input) {
    // The handlers below read the input and index the per-pipe arrays without checks, so a null
    // input or a pipe out of range goes straight to the manager, neither recorded nor failed.
    if (!input || pipe >= ISP_NPU_PIPE_MAX)
        return __real_kz_isp_npu_run(mgr, pipe, input);
    if (hdrnr(mgr))
        return hdrnrRun(mgr, pipe, input);
    if (eisPfr(mgr))
        return eisPfrRun(mgr, pipe, input);
    return __real_kz_isp_npu_run(mgr, pipe, input);
}

int32_t __wrap_isp_npu_bypass_set(IspNpuManager *mgr, uint32_t pipe, uint32_t v) {
    return passed("isp_npu_bypass_set", pipe, {v}, [&] { return __real_isp_npu_bypass_set(mgr, pipe, v); });
}

int32_t __wrap_isp_npu_auto_mode_set(IspNpuManager *mgr, uint32_t pipe, uint32_t v) {
    return passed("isp_npu_auto_mode_set", pipe, {v}, [&] { return __real_isp_npu_auto_mode_set(mgr, pipe, v); });
}

int32_t __wrap_isp_npu_ref_mode_set(IspNpuManager *mgr, uint32_t pipe, uint32_t v) {
    return passed("isp_npu_ref_mode_set", pipe, {v}, [&] { return __real_isp_npu_ref_mode_set(mgr, pipe, v); });
}

int32_t __wrap_isp_npu_cur_member_get(IspNpuManager *mgr, uint32_t pipe, char *wbt, char *model, uint8_t *l2d,
                                      uint8_t *l3d, uint8_t *smr, uint8_t *sbr, uint8_t *tmr, uint8_t *tbr,
                                      int16_t *bin, int16_t *bout) {
    return passed("isp_npu_cur_member_get", pipe, {}, [&] {
        return __real_isp_npu_cur_member_get(mgr, pipe, wbt, model, l2d, l3d, smr, sbr, tmr, tbr, bin, bout);
    });
}

int32_t __wrap_isp_npu_cur_member_set(IspNpuManager *mgr, uint32_t pipe, const char *model, uint8_t l2d, uint8_t l3d,
                                      uint8_t smr, uint8_t sbr, uint8_t tmr, uint8_t tbr, int16_t bin, int16_t bout) {
    return passed(
        "isp_npu_cur_member_set", pipe, {l2d, l3d, smr, sbr, tmr, tbr, bin, bout},
        [&] { return __real_isp_npu_cur_member_set(mgr, pipe, model, l2d, l3d, smr, sbr, tmr, tbr, bin, bout); },
        model);
}

int32_t __wrap_isp_npu_table_param_update(IspNpuManager *mgr, uint32_t pipe, const IspNpuTableParam *param) {
    return tableUpdate("isp_npu_table_param_update", pipe, param,
                       [&] { return __real_isp_npu_table_param_update(mgr, pipe, param); });
}

int32_t __wrap_isp_npu_table_affine_param_update(IspNpuManager *mgr, uint32_t pipe, const IspNpuTableParam *param) {
    return tableUpdate("isp_npu_table_affine_param_update", pipe, param,
                       [&] { return __real_isp_npu_table_affine_param_update(mgr, pipe, param); });
}

int32_t __wrap_isp_npu_table_param_get(IspNpuManager *mgr, uint32_t pipe, IspNpuTableParam *out) {
    return passed("isp_npu_table_param_get", pipe, {}, [&] { return __real_isp_npu_table_param_get(mgr, pipe, out); });
}

int32_t __wrap_isp_npu_cur_fbcdc_en_get(void *mgr, uint32_t pipe) {
    return query(mgr, pipe, &kz_isp_npu_script_t::fbcdc, __real_isp_npu_cur_fbcdc_en_get);
}

int32_t __wrap_isp_npu_cur_hsk_en_get(void *mgr, uint32_t pipe) {
    return query(mgr, pipe, &kz_isp_npu_script_t::hsk, __real_isp_npu_cur_hsk_en_get);
}

int32_t __wrap_isp_npu_cur_merge_en_get(void *mgr, uint32_t pipe) {
    return query(mgr, pipe, &kz_isp_npu_script_t::merge, __real_isp_npu_cur_merge_en_get);
}

// The task's reset clears the manager's controls too; the task's entries
// whose failures are the manager's fail through it.
void __wrap_kz_isp_fw_hdrnr_reset(void) {
    __real_kz_isp_fw_hdrnr_reset();
    // Also releases held runs and opens the gates, so runs waiting from an earlier test can
    // finish.
    kz_isp_npu_testing_reset();
}

int32_t __wrap_kz_isp_fw_hdrnr_fail(const char *entry, int times) {
    struct Map {
        const char *entry;
        const char *op;
    } const map[] = {
        {"isp_fw_npu_hdrnr_init", "kz_isp_npu_init"},
        {"isp_fw_npu_hdrnr_create", "kz_isp_npu_create"},
        {"isp_fw_npu_hdrnr_model_table_param_get", "isp_npu_cur_member_get"},
        {"isp_fw_npu_hdrnr_bypass_set", "isp_npu_bypass_set"},
    };
    // A translated entry fails through the manager's wrapper and reports 0; other names, and null,
    // go to the real function, which decides the result.
    for (const Map &m : map)
        if (entry && strcmp(entry, m.entry) == 0) {
            kz_isp_npu_fail(m.op, times);
            return 0;
        }
    return __real_kz_isp_fw_hdrnr_fail(entry, times);
}

// ---- the controls ---------------------------------------------------------

int32_t kz_isp_npu_host_set_table(IspNpuManager *mgr, uint32_t pipe, const IspNpuModelTable *table) {
    IspNpuModelPipe *p = modelPipe(mgr, pipe, true);
    if (!p)
        return -1;
    // Cleared before the table changes, so a member chosen from the old table is not left paired
    // with the new one.
    p->cur_member = nullptr;
    if (!table) {
        p->cur_table = nullptr;
        return 0;
    }
    // A bytewise copy: the caller may change its table afterwards, but anything the table points
    // to is shared.
    memcpy(&p->table_a, table, sizeof p->table_a);
    p->cur_table = &p->table_a;
    return 0;
}

int32_t kz_isp_npu_host_drop_pipe(IspNpuManager *mgr, uint32_t pipe) {
    if (!modelPipe(mgr, pipe, false))
        return -1;
    // Must match the allocation: modelPipe makes records with calloc. Clearing the slot lets a
    // later kz_isp_npu_host_set_table make a fresh one.
    free(mgr->model_mgr_cfg->pipe[pipe]);
    mgr->model_mgr_cfg->pipe[pipe] = nullptr;
    return 0;
}

void kz_isp_npu_script(uint32_t pipe, const kz_isp_npu_script_t *script) {
    if (pipe >= ISP_NPU_PIPE_MAX || !script)
        return;
    std::lock_guard<std::mutex> g(ctl().mu);
    ctl().script[pipe] = *script;
}

void kz_isp_npu_testing_reset(void) {
    // Called before the lock is taken, because it locks the same mutex itself.
    kz_isp_npu_script_reset();
    Control &c = ctl();
    std::lock_guard<std::mutex> g(c.mu);
    for (auto &s : c.script)
        s = kz_isp_npu_script_t{};
    c.fail.clear();
    c.calls.clear();
    // Counts as a release for runs still held. The held counts are not zeroed, since each run
    // lowers its own on leaving.
    ++c.releases;
    c.cv.notify_all();
}

void kz_isp_npu_fail(const char *name, int times) {
    if (!name)
        return;
    std::lock_guard<std::mutex> g(ctl().mu);
    ctl().fail.emplace_back(name, times);
}

void kz_isp_npu_release(void) {
    Control &c = ctl();
    std::lock_guard<std::mutex> g(c.mu);
    ++c.releases;
    c.cv.notify_all();
}

int32_t kz_isp_npu_wait_held(uint32_t pipe, uint32_t timeout_ms) {
    if (pipe >= ISP_NPU_PIPE_MAX)
        return -1;
    Control &c = ctl();
    std::unique_lock<std::mutex> g(c.mu);
    // Returns 0 at once if a run is already held, so a test may call it after the run got there.
    return c.cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return c.held[pipe] > 0; }) ? 0 : -1;
}

uint32_t kz_isp_npu_call_count(const char *name) {
    std::lock_guard<std::mutex> g(ctl().mu);
    uint32_t n = 0;
    for (const auto &c : ctl().calls)
        n += !name || strcmp(c.name, name) == 0;
    return n;
}

int32_t kz_isp_npu_call_get(const char *name, uint32_t n, kz_isp_npu_call_t *out) {
    std::lock_guard<std::mutex> g(ctl().mu);
    // The name is compared first, so n goes down only on matching calls: with n = 2 the third
    // match is returned. A null out just asks whether the call exists.
    for (const auto &c : ctl().calls)
        if ((!name || strcmp(c.name, name) == 0) && n-- == 0) {
            if (out)
                *out = c;
            return 0;
        }
    return -1;
}

void kz_isp_npu_script_fail(uint32_t kind, const char *op, int times) {
    if (!op)
        return;
    std::lock_guard<std::mutex> g(ctl().mu);
    // Replaces the count instead of adding to it, unlike kz_isp_npu_fail; 0 withdraws the failure.
    ctl().kindFail[{kind, op}] = times;
}

void kz_isp_npu_script_pfr_model(uint32_t pipe, const kz_npu_pfr_model_t *model) {
    std::lock_guard<std::mutex> g(ctl().mu);
    if (model)
        ctl().pfrModels[pipe] = *model;
    else
        ctl().pfrModels.erase(pipe);
}

void kz_isp_npu_script_hold(uint32_t kind, int hold) {
    std::lock_guard<std::mutex> g(ctl().mu);
    if (kind < kKinds)
        ctl().hold[kind] = hold != 0;
    ctl().cv.notify_all();
}

uint32_t kz_isp_npu_runs_waiting(uint32_t kind) {
    std::lock_guard<std::mutex> g(ctl().mu);
    return kind < kKinds ? ctl().waiting[kind] : 0;
}

uint32_t kz_isp_npu_runs(kz_npu_run_record_t *out, uint32_t max) {
    std::lock_guard<std::mutex> g(ctl().mu);
    const auto &runs = ctl().runs;
    // Copies no more than max but returns the full count: 5 runs with max 3 copy three and return
    // 5. A null out only counts.
    for (uint32_t k = 0; out && k < max && k < runs.size(); ++k)
        out[k] = runs[k];
    return static_cast<uint32_t>(runs.size());
}

void kz_isp_npu_script_reset(void) {
    Control &c = ctl();
    std::lock_guard<std::mutex> g(c.mu);
    c.kindFail.clear();
    c.pfrModels.clear();
    for (bool &h : c.hold)
        h = false;
    c.runs.clear();
    // Wakes the runs at the gates, which then see their flag cleared; each lowers its own waiting
    // count.
    c.cv.notify_all();
}

} // extern "C"
