// The NPU interpreter library on the host: a table of loaded models parsed
// from their dot-neu buffers, tasks run on the CPU with the documented output
// function (a raw noise-reduction model's first output keeps its picture),
// and one task thread that completes queued tasks.
#include "kz_interpreter.h"
#include "kz_interpreter_host.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "dot_neu_generated.h"
#include "kz_sys.h"
#include "npu_state.h"
#include "raw_rows.h"

namespace {

namespace dn = tarnwick::dot_neu;
using kz_interp::RawCopy;
using kz_interp::rawCopy;
using kz_interp::rawRowBytes;
using kz_interp::unitSamples;

// The error constants go in as unsigned numbers and the API returns int32_t, so one above
// 0x7FFFFFFF comes back negative with the same bits.
constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

// One loaded model: its own copy of the buffer plus the facts fillFacts derives from it once, so
// later queries and task checks need no further parsing.
struct Model {
    uint32_t handle = 0;
    // wbtList points into this storage, so it must be filled before fillFacts runs and must not be
    // resized or reassigned afterwards.
    std::vector<uint8_t> bytes;
    std::string name;
    bool hasName = false;
    // The number of sources the caller passed; of these, just the first is kept in `shared`.
    uint32_t sharedCount = 0;
    KZ_NPU_SHARED_SOURCE_T shared{};
    bool prealloc = false;
    KZ_NPU_PREALLOC_T preallocMem{};
    uint32_t inputs = 0;
    uint32_t outputs = 0;
    // 1 when tasks must bring a runtime-variable buffer after the outputs, else 0; prepareTask
    // adds it straight into the buffer count it expects.
    uint32_t dynamic = 0;
    // A nonzero count means each task ends with a 4-byte index buffer.
    uint32_t wbtCount = 0;
    uint32_t wbtBytes = 0;
    uint32_t type = 0;
    // Turned on by rawCopyOf; it replaces the arithmetic output function for the first output.
    RawCopy raw;
    std::vector<const dn::ModelParam *> wbtList;
};

// A kept copy of a submitted task. The pointers in `view` lead into `bufs` and `rtv` of the same
// object, so it is held by unique_ptr and its address stays fixed while the deque changes.
struct Recorded {
    KZ_NPU_HOST_TASK_T view{};
    std::vector<KZ_NPU_BUF_T> bufs;
    std::vector<uint8_t> rtv;
};

// Carries copies of what it needs from its Model, so a queued task can still run after its handle
// has been destroyed. The memory the buffers describe is not copied and must stay valid until the
// task completes.
struct Task {
    uint32_t id = 0;
    uint32_t handle = 0;
    std::vector<KZ_NPU_BUF_T> bufs;
    uint32_t ios = 0;         // inputs + outputs
    uint32_t inputs = 0;
    uint32_t wbt = 0;
    RawCopy raw;
    // Starts as the scripted result from nextResult; cancelling or dropping the task overwrites it
    // with the code its callback receives.
    int32_t result = 0;
    KZ_NPU_TASK_CALLBACK_T cb = nullptr;
    void *arg = nullptr;
};

// A one-shot failure: `skip` calls pass, the next returns `code`, then the script is off again.
struct Script {
    bool active = false;
    uint32_t skip = 0;
    int32_t code = 0;
};

// The whole library's shared state, guarded by `mu`. The one condition variable serves both the
// task thread waiting for work and a reset waiting for `inFlight` to reach zero, hence notify_all
// throughout.
struct State {
    std::mutex mu;
    std::condition_variable cv;
    uint32_t initCount = 0;
    KZ_NPU_ATTR_T attr{};
    std::map<uint32_t, std::unique_ptr<Model>> models;
    uint32_t nextHandle = 1;
    std::deque<Task> queue;   // waiting to run
    std::deque<Task> done;    // cancelled or dropped, completion still due
    uint32_t inFlight = 0;    // taken by the thread, completion not yet returned
    uint32_t nextTask = 1;
    std::thread worker;
    bool stop = false;
    // Keeps the thread from starting queued tasks; completions in `done` are still delivered.
    bool hold = false;
    bool recording = true;
    std::deque<std::unique_ptr<Recorded>> records; // the newest kz_interp::kKeptRecords
    // Failure scripts, overrides and call counters are indexed by operation, so the host functions
    // range-check `op` before using it.
    Script fail[KZ_NPU_HOST_OP_COUNT];
    bool overrideOn[KZ_NPU_HOST_OP_COUNT] = {};
    uint32_t overrideValue[KZ_NPU_HOST_OP_COUNT] = {};
    uint32_t calls[KZ_NPU_HOST_OP_COUNT] = {};
    // Results for coming tasks, taken in order, one per accepted task, whether synchronous or
    // queued.
    std::deque<int32_t> results;
    uint64_t totalCycles = 0;
    uint64_t euCycles[KZ_NPU_MAX_EU] = {};
    uint32_t validEu = KZ_NPU_MAX_EU;
};

// The object is not deleted, so its mutex and condition variable outlive the static destructors.
// Initialisation of a local static is thread-safe, so the first call may come from any thread.
State &st() {
    static State *s = new State; // completions may run from exit paths
    return *s;
}

// Counts the call and tells whether it is scripted to fail (then *rc is the code).
bool scriptedFailure(State &s, KZ_NPU_HOST_OP_E op, int32_t *rc) {
    // Counted before the script is looked at, so failed calls show up in KZ_NPU_HOST_CallCount
    // too. The caller must hold the mutex.
    ++s.calls[op];
    Script &f = s.fail[op];
    if (!f.active)
        return false;
    // With skip = 2 the first and second calls pass, leaving skip at 0, and the third fails.
    if (f.skip > 0) {
        --f.skip;
        return false;
    }
    f.active = false;
    *rc = f.code;
    return true;
}

// Consumes a one-shot override. *value is left alone when none is set, so callers either write the
// real value first or write it when this returns false.
bool takeOverride(State &s, KZ_NPU_HOST_OP_E op, uint32_t *value) {
    if (!s.overrideOn[op])
        return false;
    s.overrideOn[op] = false;
    *value = s.overrideValue[op];
    return true;
}

// A model counts as dynamic when at least one of these patch lists has an entry; a missing table,
// a missing list and an empty list all count as none.
bool hasRuntimeVars(const dn::ModelPatchTable *pt) {
    if (!pt)
        return false;
    const flatbuffers::Vector<flatbuffers::Offset<dn::RuntimePatchInfoList>> *lists[] = {
        pt->warp_patches(),          pt->haar_blend_coeff_patches(),
        pt->haar_shrinkage_weight_patches(), pt->haar_strength_lut_patches(),
        pt->haar_blend_weight_patches(), pt->haar_offset_patches(),
        pt->affine_patches(),        pt->wb_src_ratio_patches(),
        pt->ydrc_context_patches(),  pt->ydrc_dither_patches(),
        pt->ydrc_offset_patches(),   pt->ydrc_lut_patches(),
        pt->wb_clip_patches(),       pt->wb_mask_ratio_patches(),
        pt->wb_ccm_patches(),        pt->wb_drc_base_patches(),
        pt->wb_drc_lut_patches(),    pt->wait_ife_done_patches(),
        pt->hsk_ocm_wait_itp_eus_patches(),
    };
    for (auto *l : lists)
        if (l && l->size() > 0)
            return true;
    return false;
}

// Returns null for a null, empty or malformed buffer. The root points into `bytes`, so it is
// usable just as long as they are.
const dn::DotNeu *parse(const void *bytes, uint32_t length) {
    if (!bytes || length == 0)
        return nullptr;
    // Verification comes before GetDotNeu, which does no checking itself: it would follow whatever
    // offsets the bytes hold.
    flatbuffers::Verifier v(static_cast<const uint8_t *>(bytes), length);
    if (!dn::VerifyDotNeuBuffer(v))
        return nullptr;
    return dn::GetDotNeu(bytes);
}

bool bayer(const vortex_iometa::KZ590ALayerMeta *l) {
    const int f = l->data_format();
    // Works as a range test, which relies on the four raw formats having consecutive values.
    return f >= vortex_iometa::KZ590ALayerDataFormat_BAYER_1 && f <= vortex_iometa::KZ590ALayerDataFormat_BAYER_4;
}

// The raw copy of a model whose first input and first output layers are
// raw images (shape N, H, W, C) of the same N, H and W at supported depths.
RawCopy rawCopyOf(const vortex_iometa::KZ590ALayerMeta *in, const vortex_iometa::KZ590ALayerMeta *out) {
    // Each early return hands back this default object, which leaves the model on the arithmetic
    // output function.
    RawCopy r;
    if (!in || !out || !bayer(in) || !bayer(out) || !unitSamples(in->bit()) || !unitSamples(out->bit()))
        return r;
    const flatbuffers::Vector<int32_t> *a = in->shape(), *b = out->shape();
    if (!a || !b || a->size() != 4 || b->size() != 4)
        return r;
    // Compares N, H and W; the channel count may differ. Because the input's sizes must be
    // positive and the output's equal to them, the casts to unsigned below lose nothing.
    for (uint32_t d = 0; d < 3; ++d)
        if (a->Get(d) <= 0 || a->Get(d) != b->Get(d))
            return r;
    // Batch and height fold into one row count: shape {2, 1080, 1920, 1} gives 2160 rows of width
    // 1920. The product is taken in 64 bits so that one too big for `rows` can be refused rather
    // than wrapped.
    const uint64_t rows = static_cast<uint64_t>(a->Get(0)) * static_cast<uint64_t>(a->Get(1));
    if (rows > 0xFFFFFFFFull)
        return r;
    r.on = true;
    r.rows = static_cast<uint32_t>(rows);
    r.width = static_cast<uint32_t>(a->Get(2));
    r.inBits = in->bit();
    r.outBits = out->bit();
    r.inBytes = rows * rawRowBytes(r.width, r.inBits); // below 2^32 x 2^32
    r.outBytes = rows * rawRowBytes(r.width, r.outBits);
    return r;
}

// Needs m.bytes already verified by parse, and the sharing and prealloc fields already set,
// because the weight counts depend on them. Called once per model: the input, output and byte
// counts accumulate.
void fillFacts(State &s, Model &m) {
    const dn::DotNeu *root = dn::GetDotNeu(m.bytes.data());
    m.type = root->npu_codes() ? root->npu_codes()->code0() : 0;
    m.dynamic = hasRuntimeVars(root->patch_table()) ? 1 : 0;
    uint32_t own = 0;
    if (auto *params = root->model_params()) {
        for (const dn::ModelParam *p : *params) {
            bool filled = p->wbt() && p->wbt()->size() > 0;
            if (filled) {
                m.wbtBytes += p->wbt()->size();
                ++own;
            }
            // Without preallocated memory the list holds just the parameters with data; with it,
            // it holds every parameter, so that its length matches the count set below.
            if (filled || m.prealloc)
                m.wbtList.push_back(p);
        }
        if (m.prealloc)
            own = params->size();
    }
    m.wbtCount = own;
    // A model with no weights of its own takes the count of its first source, so its tasks must
    // carry the index buffer too. Only the count is inherited: the list and byte total stay its
    // own.
    if (own == 0 && m.sharedCount > 0) {
        auto it = s.models.find(m.shared.nHandle);
        if (it != s.models.end())
            m.wbtCount = it->second->wbtCount;
    }
    if (m.prealloc)
        m.wbtBytes = 0; // the caller holds them
    const flatbuffers::Vector<uint8_t> *extra = root->model_extra();
    if (extra && extra->size() > 0) {
        const vortex_iometa::KZ590ATensorMeta *meta = root->model_extra_nested_root();
        if (meta->layer_metas()) {
            const vortex_iometa::KZ590ALayerMeta *firstIn = nullptr, *firstOut = nullptr;
            for (const vortex_iometa::KZ590ALayerMeta *l : *meta->layer_metas()) {
                if (l->io_type() == vortex_iometa::KZ590ALayerType_INPUT) {
                    // The post-increment both counts the layer and picks out the first one, whose
                    // number is 0 before the increment.
                    if (m.inputs++ == 0)
                        firstIn = l;
                } else if (l->io_type() == vortex_iometa::KZ590ALayerType_OUTPUT) {
                    if (m.outputs++ == 0)
                        firstOut = l;
                }
            }
            // With no input or no output layer the pointer is still null, which rawCopyOf accepts
            // and answers with the copy turned off.
            m.raw = rawCopyOf(firstIn, firstOut);
        }
    }
}

// Checks a task's records against its model; fills the task on success.
int32_t prepareTask(State &s, uint32_t handle, const KZ_NPU_BUF_T *bufs, uint32_t count,
                    Task *t) {
    auto it = s.models.find(handle);
    if (it == s.models.end())
        return code(KZ_NPU_ERR_INVALID_HANDLE);
    const Model &m = *it->second;
    uint32_t ios = m.inputs + m.outputs;
    // Buffers come in a fixed order: inputs, outputs, runtime variables if dynamic, weight index
    // if there are weights. One input, two outputs and both extras make 3 + 1 + 1 = 5, and any
    // other count is refused.
    uint32_t want = ios + m.dynamic + (m.wbtCount ? 1 : 0);
    if (!bufs || count != want || m.inputs == 0 || m.outputs == 0)
        return code(KZ_NPU_ERR_ILLEGAL_PARAM);
    // Refusing zero lengths here matters later: compute takes an index modulo each input's length,
    // which would divide by zero.
    for (uint32_t i = 0; i < ios; ++i)
        if (bufs[i].u64Addr == 0 || bufs[i].u32Len == 0)
            return code(KZ_NPU_ERR_ILLEGAL_PARAM);
    // Index of the next optional buffer; it moves past the runtime variables when present, so the
    // weight index is found at either position.
    uint32_t next = ios;
    if (m.dynamic) {
        if (bufs[next].u64Addr == 0 || bufs[next].u32Len == 0)
            return code(KZ_NPU_ERR_ILLEGAL_PARAM);
        ++next;
    }
    // A raw picture is read and written whole: records shorter than its rows
    // are refused before anything is written.
    if (m.raw.on && (bufs[0].u32Len < m.raw.inBytes || bufs[m.inputs].u32Len < m.raw.outBytes))
        return code(KZ_NPU_ERR_ILLEGAL_PARAM);
    t->wbt = 0;
    if (m.wbtCount) {
        if (bufs[next].u64Addr == 0 || bufs[next].u32Len != 4)
            return code(KZ_NPU_ERR_ILLEGAL_PARAM);
        // The index is read now, at submission, so the caller's later changes to that buffer don't
        // affect a queued task. memcpy puts no alignment demand on the address.
        std::memcpy(&t->wbt, reinterpret_cast<const void *>(static_cast<uintptr_t>(bufs[next].u64Addr)), 4);
    }
    t->handle = handle;
    t->bufs.assign(bufs, bufs + count);
    t->ios = ios;
    t->inputs = m.inputs;
    t->raw = m.raw;
    return 0;
}

// An empty list means success, so tasks succeed unless a test has pushed something else.
int32_t nextResult(State &s) {
    if (s.results.empty())
        return 0;
    int32_t r = s.results.front();
    s.results.pop_front();
    return r;
}

// Called under the lock before the task runs, so the result kept is the scripted one, not a
// mapping error found later by compute.
void record(State &s, const Task &t, bool async, const void *micro, bool dynamic) {
    if (!s.recording)
        return;
    auto r = std::make_unique<Recorded>();
    r->bufs = t.bufs;
    // The runtime variables sit right after the inputs and outputs. Their contents are copied, so
    // the record still shows what was submitted once the caller reuses the buffer.
    if (dynamic) {
        const KZ_NPU_BUF_T &b = t.bufs[t.ios];
        const uint8_t *p = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(b.u64Addr));
        r->rtv.assign(p, p + b.u32Len);
    }
    KZ_NPU_HOST_TASK_T &v = r->view;
    v.nHandle = t.handle;
    v.nTaskId = async ? t.id : 0;
    v.bAsync = async ? 1 : 0;
    v.nResult = t.result;
    // Set after `bufs` and `rtv` have their final contents, since growing a vector may move its
    // storage.
    v.pBufs = r->bufs.data();
    v.nBufNum = static_cast<uint32_t>(r->bufs.size());
    v.pRtv = dynamic ? r->rtv.data() : nullptr;
    v.nRtvLen = static_cast<uint32_t>(r->rtv.size());
    // Any buffer beyond the inputs, outputs and runtime variables is the weight index. With 3
    // inputs and outputs, a dynamic model and 5 buffers, 5 > 4 gives 1.
    v.bHasWbt = t.bufs.size() > t.ios + (dynamic ? 1u : 0u) ? 1 : 0;
    v.nWbtIndex = t.wbt;
    v.pMicroCode = micro;
    s.records.push_back(std::move(r));
    // A long-running process (the recorder) keeps no more than the newest.
    if (s.records.size() > kz_interp::kKeptRecords)
        s.records.pop_front();
}

// Writes the outputs of a task (outside the lock: it touches only the task's
// memory). Returns the result the task ends with.
int32_t compute(const Task &t) {
    uint64_t bytes = 0;
    std::vector<uint8_t *> maps(t.ios, nullptr);
    int32_t rc = 0;
    // Goes on after a failed mapping, so that the single loop further down can release whatever
    // was mapped. In that case no output is written and no cycles are counted.
    for (uint32_t i = 0; i < t.ios; ++i) {
        maps[i] = static_cast<uint8_t *>(KZ_SYS_Mmap(t.bufs[i].u64Addr, t.bufs[i].u32Len));
        if (!maps[i])
            rc = code(KZ_NPU_ERR_BAD_ADDR);
        bytes += t.bufs[i].u32Len;
    }
    if (rc == 0) {
        for (uint32_t j = 0; t.inputs + j < t.ios; ++j) {
            uint8_t *out = maps[t.inputs + j];
            // Only the first output can be a picture copy; further outputs of the same model still
            // get the arithmetic pattern.
            if (j == 0 && t.raw.on) {
                rawCopy(t.raw, maps[0], out);
                continue;
            }
            uint32_t len = t.bufs[t.inputs + j].u32Len;
            // Separates outputs and weight sets: with index 0 the first output starts from 17 and
            // the second from 34, and index 2 makes these 19 and 36.
            uint32_t base = 17u * (j + 1) + t.wbt;
            for (uint32_t k = 0; k < len; ++k) {
                uint32_t v = base;
                // Adds one byte of each input, repeating inputs shorter than the output. A single
                // input {10, 20}, index 0 and a first output of 3 bytes give 27, 37, 27. The sum
                // is cut to its low 8 bits when stored.
                for (uint32_t i = 0; i < t.inputs; ++i)
                    v += maps[i][k % t.bufs[i].u32Len];
                out[k] = static_cast<uint8_t>(v);
            }
        }
    }
    for (uint32_t i = 0; i < t.ios; ++i)
        if (maps[i])
            KZ_SYS_Munmap(maps[i], t.bufs[i].u32Len);
    // The lock is taken here just for the counters, so callers must not hold the mutex, which is
    // not recursive.
    if (rc == 0) {
        State &s = st();
        std::lock_guard<std::mutex> g(s.mu);
        // A made-up but repeatable cost: 1600 bytes of input and output give 1000 + 100 = 1100
        // cycles. Unit 0 gets all of them and each further unit half of the one before, so unit 1
        // gets 550.
        uint64_t cycles = 1000 + bytes / 16;
        s.totalCycles += cycles;
        for (int i = 0; i < KZ_NPU_MAX_EU; ++i)
            s.euCycles[i] += cycles >> i;
    }
    return rc;
}

int32_t runOne(const Task &t) {
    // A result other than KZ_NPU_ERR_TASK_SOFT ends the task with its outputs untouched. A soft
    // error still has its outputs written and is then returned, unless the mapping failed, whose
    // code takes precedence.
    if (t.result != 0 && t.result != code(KZ_NPU_ERR_TASK_SOFT))
        return t.result;
    int32_t rc = compute(t);
    return rc != 0 ? rc : t.result;
}

// Holds the lock except while computing and calling back, so submissions, cancellations and
// queries go on during a task.
void taskThread() {
    State &s = st();
    std::unique_lock<std::mutex> lk(s.mu);
    for (;;) {
        // Waiting with a predicate covers spurious wake-ups and the many notify_all calls that
        // concern someone else.
        s.cv.wait(lk, [&] { return !s.done.empty() || (!s.queue.empty() && !s.hold) || s.stop; });
        Task t;
        bool ran;
        // Due completions go first, ahead of the hold and of stopping, so a cancelled task is
        // reported even while tasks are held and before the thread exits.
        if (!s.done.empty()) {
            t = std::move(s.done.front());
            s.done.pop_front();
            ran = false;
        } else if (!s.queue.empty() && !s.hold) {
            t = std::move(s.queue.front());
            s.queue.pop_front();
            ran = true;
        } else {
            break; // stop, nothing left to complete
        }
        // Raised before unlocking, so a task that has left both queues still counts as pending
        // until its callback has returned.
        ++s.inFlight;
        lk.unlock();
        int32_t result = ran ? runOne(t) : t.result;
        // Called without the lock, which lets a completion use the API, for example to create the
        // next task.
        if (t.cb)
            t.cb(t.handle, t.id, result, t.arg);
        lk.lock();
        --s.inFlight;
        // Wakes KZ_NPU_HOST_Reset, which waits for inFlight to become 0.
        s.cv.notify_all();
    }
}

// Moves every queued task to the completions due, with `result`.
void dropQueued(State &s, int32_t result) {
    while (!s.queue.empty()) {
        Task t = std::move(s.queue.front());
        s.queue.pop_front();
        t.result = result;
        s.done.push_back(std::move(t));
    }
    s.cv.notify_all();
}

// Stops the task thread after it has delivered every completion due.
void stopThread(State &s, std::unique_lock<std::mutex> &lk) {
    dropQueued(s, code(KZ_NPU_ERR_RESET));
    s.stop = true;
    s.cv.notify_all();
    // Moving the thread out leaves s.worker empty, which a later init needs: assigning to a
    // std::thread that is still joinable terminates the process.
    std::thread w = std::move(s.worker);
    // The thread needs this mutex to take and finish its remaining completions, so joining it with
    // the lock held would deadlock.
    lk.unlock();
    if (w.joinable()) {
        if (w.get_id() == std::this_thread::get_id())
            w.detach(); // deinit from a completion: the thread ends after it
        else
            w.join();
    }
    lk.lock();
    s.stop = false;
}

} // namespace

namespace kz_interp {

// Weak: a build of this file without the vision runs (the driver
// interface's fuzz target) has none to reset.
void cvReset() __attribute__((weak));
void cvHostReset() __attribute__((weak));

// False when the NPU is not open, with *mode left as it was.
bool npuHardMode(uint32_t *mode) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.initCount == 0)
        return false;
    *mode = s.attr.nHardMode;
    return true;
}

// Lets work done outside the task path show up in KZ_NPU_Get_Work_Cycle. A unit number out of
// range adds to the total alone.
void addWorkCycles(uint32_t eu, uint64_t cycles) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.totalCycles += cycles;
    if (eu < KZ_NPU_MAX_EU)
        s.euCycles[eu] += cycles;
}

bool cvScriptedFailure(int32_t *rc) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return scriptedFailure(s, KZ_NPU_HOST_OP_CV_RUN, rc);
}

} // namespace kz_interp

extern "C" {

// Calls are counted and each needs its own KZ_NPU_Deinit. The task thread starts with the first.
int32_t KZ_NPU_Init_with_attr(const KZ_NPU_ATTR_T *attr) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int32_t rc;
    if (scriptedFailure(s, KZ_NPU_HOST_OP_INIT, &rc))
        return rc;
    if (!attr)
        return code(KZ_NPU_ERR_NULL_PTR);
    if (attr->nHardMode > 3)
        return code(KZ_NPU_ERR_ILLEGAL_PARAM);
    // One made while the NPU is open counts and divides an undivided NPU
    // (hard mode 0) but never undoes a division: the front camera asks for
    // virtual 1 + 1 and the rear's video decoder for the whole NPU, in
    // either order, and the front's tasks and the rear's conversions both
    // run on the divided NPU.
    if (s.initCount++ == 0) {
        s.attr = *attr;
        s.worker = std::thread(taskThread);
    } else if (s.attr.nHardMode == 0) {
        // Opening with mode 0 and then 2 ends at 2; 2 and then 0 stays at 2. The first caller's
        // other attributes are kept.
        s.attr.nHardMode = attr->nHardMode;
    }
    return 0;
}

// Only the last matching call stops the thread, and tasks still queued then complete with
// KZ_NPU_ERR_RESET. Loaded models are not touched and keep their handles.
int32_t KZ_NPU_Deinit(void) {
    State &s = st();
    std::unique_lock<std::mutex> lk(s.mu);
    if (s.initCount == 0)
        return code(KZ_NPU_ERR_NOT_INIT);
    if (--s.initCount == 0)
        stopThread(s, lk);
    return 0;
}

int32_t KZ_NPU_Get_Attr(KZ_NPU_ATTR_T *attr) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int32_t rc;
    if (scriptedFailure(s, KZ_NPU_HOST_OP_GET_ATTR, &rc))
        return rc;
    if (!attr)
        return code(KZ_NPU_ERR_NULL_PTR);
    if (s.initCount == 0)
        return code(KZ_NPU_ERR_NOT_INIT);
    *attr = s.attr;
    // An override changes the caller's copy for this one call; the stored attributes keep the real
    // mode.
    takeOverride(s, KZ_NPU_HOST_OP_GET_ATTR, &attr->nHardMode);
    return 0;
}

// Every check comes before anything is stored, so a failed call leaves the model table and *handle
// unchanged. The buffer and the name are copied, and the caller may free both afterwards.
int32_t KZ_NPU_Create_handle_v3(uint32_t *handle, const KZ_NPU_SHARED_SOURCE_T *shared,
                                uint32_t shared_count, const void *dot_neu, uint32_t length,
                                const KZ_NPU_PREALLOC_T *prealloc, const char *name) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int32_t rc;
    if (scriptedFailure(s, KZ_NPU_HOST_OP_CREATE_HANDLE, &rc))
        return rc;
    if (!handle || !dot_neu)
        return code(KZ_NPU_ERR_NULL_PTR);
    if (s.initCount == 0)
        return code(KZ_NPU_ERR_NOT_INIT);
    // The count and the pointer must agree: either both are given or neither is.
    if ((shared_count > 0) != (shared != nullptr))
        return code(KZ_NPU_ERR_ILLEGAL_PARAM);
    for (uint32_t i = 0; i < shared_count; ++i)
        if (!s.models.count(shared[i].nHandle))
            return code(KZ_NPU_ERR_INVALID_HANDLE);
    if (!parse(dot_neu, length))
        return code(KZ_NPU_ERR_BAD_MODEL);
    auto m = std::make_unique<Model>();
    const uint8_t *b = static_cast<const uint8_t *>(dot_neu);
    m->bytes.assign(b, b + length);
    if (name) {
        m->name = name;
        m->hasName = true;
    }
    m->sharedCount = shared_count;
    if (shared_count)
        m->shared = shared[0];
    if (prealloc) {
        m->prealloc = true;
        m->preallocMem = *prealloc;
    }
    fillFacts(s, *m);
    m->handle = s.nextHandle++;
    // Wrapping to 1 keeps both the invalid value and 0 from being given out as handles.
    if (s.nextHandle == KZ_NPU_INVALID_HANDLE)
        s.nextHandle = 1;
    *handle = m->handle;
    // std::move is just a cast, so m->handle can still be read for the key; ownership passes in
    // the assignment itself.
    s.models[m->handle] = std::move(m);
    return 0;
}

// Frees the model's bytes, so the parameter list and the pointers from KZ_NPU_HOST_GetModel end
// here. Tasks already queued hold their own copies of the facts and still run.
int32_t KZ_NPU_Destroy_handle(uint32_t handle) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return s.models.erase(handle) ? 0 : code(KZ_NPU_ERR_INVALID_HANDLE);
}

int32_t KZ_NPU_Model_has_dynamic_params(uint32_t handle, uint32_t *flag) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int32_t rc;
    if (scriptedFailure(s, KZ_NPU_HOST_OP_HAS_DYNAMIC_PARAMS, &rc))
        return rc;
    if (!flag)
        return code(KZ_NPU_ERR_NULL_PTR);
    auto it = s.models.find(handle);
    if (it == s.models.end())
        return code(KZ_NPU_ERR_INVALID_HANDLE);
    if (!takeOverride(s, KZ_NPU_HOST_OP_HAS_DYNAMIC_PARAMS, flag))
        *flag = it->second->dynamic;
    return 0;
}

int32_t KZ_NPU_Model_wbt_params_list(uint32_t handle, void **list, uint32_t *count) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int32_t rc;
    if (scriptedFailure(s, KZ_NPU_HOST_OP_WBT_PARAMS_LIST, &rc))
        return rc;
    if (!list || !count)
        return code(KZ_NPU_ERR_NULL_PTR);
    auto it = s.models.find(handle);
    if (it == s.models.end())
        return code(KZ_NPU_ERR_INVALID_HANDLE);
    *list = it->second->wbtList.empty() ? nullptr : it->second->wbtList.data();
    if (!takeOverride(s, KZ_NPU_HOST_OP_WBT_PARAMS_LIST, count))
        *count = it->second->wbtCount;
    return 0;
}

int32_t KZ_NPU_Get_Model_type(uint32_t handle, uint32_t *type) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int32_t rc;
    if (scriptedFailure(s, KZ_NPU_HOST_OP_GET_MODEL_TYPE, &rc))
        return rc;
    if (!type)
        return code(KZ_NPU_ERR_NULL_PTR);
    auto it = s.models.find(handle);
    if (it == s.models.end())
        return code(KZ_NPU_ERR_INVALID_HANDLE);
    if (!takeOverride(s, KZ_NPU_HOST_OP_GET_MODEL_TYPE, type))
        *type = it->second->type;
    return 0;
}

// Works on the caller's buffer alone, with no handle, lock or open NPU, and verifies it on each
// call.
int32_t KZ_NPU_Get_Dot_neu_type(const void *dot_neu, uint32_t length, uint32_t *type) {
    if (!dot_neu || !type)
        return code(KZ_NPU_ERR_NULL_PTR);
    const dn::DotNeu *root = parse(dot_neu, length);
    if (!root)
        return code(KZ_NPU_ERR_BAD_MODEL);
    *type = root->npu_codes() ? root->npu_codes()->code0() : 0;
    return 0;
}

int32_t KZ_NPU_Get_model_cmm_info(uint32_t handle, KZ_NPU_MODEL_CMM_INFO_T *info) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int32_t rc;
    if (scriptedFailure(s, KZ_NPU_HOST_OP_GET_CMM_INFO, &rc))
        return rc;
    if (!info)
        return code(KZ_NPU_ERR_NULL_PTR);
    auto it = s.models.find(handle);
    if (it == s.models.end())
        return code(KZ_NPU_ERR_INVALID_HANDLE);
    info->nMcode = static_cast<uint32_t>(it->second->bytes.size());
    info->nCvPreProcessMcode = 0;
    // Zero for a model with preallocated weights, since that memory is the caller's.
    info->nWbt = it->second->wbtBytes;
    info->nRingBuffer = 0;
    return 0;
}

int32_t KZ_NPU_Get_model_vm_consumption(uint32_t handle, uint32_t *bytes) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (!bytes)
        return code(KZ_NPU_ERR_NULL_PTR);
    auto it = s.models.find(handle);
    if (it == s.models.end())
        return code(KZ_NPU_ERR_INVALID_HANDLE);
    *bytes = static_cast<uint32_t>(it->second->bytes.size() + sizeof(Model));
    return 0;
}

int32_t KZ_NPU_Get_Work_Cycle(KZ_NPU_WORK_CYCLE_T *cycle) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (!cycle)
        return code(KZ_NPU_ERR_NULL_PTR);
    cycle->nTotalCycle = s.totalCycles;
    // Per-unit counts are kept in 64 bits and reported modulo 2^32.
    for (int i = 0; i < KZ_NPU_MAX_EU; ++i)
        cycle->nEuCycles[i] = static_cast<uint32_t>(s.euCycles[i]);
    cycle->nValidEuNum = s.validEu;
    return 0;
}

// Runs the task on the calling thread, past any queued tasks and regardless of a hold. Its return
// value is the task's result.
int32_t KZ_NPU_Run_task_with_cv(uint32_t handle, const KZ_NPU_TASK_T *task, const void *micro_code) {
    State &s = st();
    Task t;
    {
        // The block ends the lock before runOne, because compute locks the same mutex to add its
        // cycles.
        std::lock_guard<std::mutex> g(s.mu);
        if (!task)
            return code(KZ_NPU_ERR_NULL_PTR);
        if (s.initCount == 0)
            return code(KZ_NPU_ERR_NOT_INIT);
        int32_t rc = prepareTask(s, handle, task->pBufs, task->nBufNum, &t);
        if (rc != 0)
            return rc;
        t.result = nextResult(s);
        record(s, t, false, micro_code, s.models[handle]->dynamic != 0);
    }
    return runOne(t);
}

int32_t KZ_NPU_Create_task_with_cv(uint32_t handle, const KZ_NPU_ASYNC_TASK_T *task,
                                   uint32_t *task_id, const void *micro_code) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    int32_t rc;
    if (scriptedFailure(s, KZ_NPU_HOST_OP_CREATE_TASK, &rc))
        return rc;
    if (!task || !task_id)
        return code(KZ_NPU_ERR_NULL_PTR);
    if (s.initCount == 0)
        return code(KZ_NPU_ERR_NOT_INIT);
    Task t;
    rc = prepareTask(s, handle, task->pBufs, task->nBufNum, &t);
    if (rc != 0)
        return rc;
    // Wraps past 0, which records use as the task number of a synchronous run.
    t.id = s.nextTask++;
    if (s.nextTask == 0)
        s.nextTask = 1;
    t.cb = task->pfnCallback;
    t.arg = task->pArg;
    t.result = nextResult(s);
    record(s, t, true, micro_code, s.models[handle]->dynamic != 0);
    *task_id = t.id;
    s.queue.push_back(std::move(t));
    s.cv.notify_all();
    return 0;
}

// Reaches tasks still waiting in the queue; one already started, finished or cancelled gives
// KZ_NPU_ERR_UNEXIST_TASK. A cancelled task still gets its callback, with KZ_NPU_ERR_CANCELED.
int32_t KZ_NPU_Cancel_task(uint32_t task_id) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        if (it->id == task_id) {
            Task t = std::move(*it);
            // Erasing invalidates the iterator, so the task is moved out first and the loop is
            // left by returning.
            s.queue.erase(it);
            t.result = code(KZ_NPU_ERR_CANCELED);
            s.done.push_back(std::move(t));
            s.cv.notify_all();
            return 0;
        }
    }
    return code(KZ_NPU_ERR_UNEXIST_TASK);
}

// A task the thread has already taken is not interrupted: it finishes normally and adds its cycles
// to the cleared counters.
int32_t KZ_NPU_Hard_reset(void) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.initCount == 0)
        return code(KZ_NPU_ERR_NOT_INIT);
    dropQueued(s, code(KZ_NPU_ERR_RESET));
    s.totalCycles = 0;
    for (auto &c : s.euCycles)
        c = 0;
    return 0;
}

// ---- host control ----

void KZ_NPU_HOST_Reset(void) {
    State &s = st();
    std::unique_lock<std::mutex> lk(s.mu);
    // Closes the NPU whatever the number of opens, so no matching deinit calls are needed.
    if (s.initCount) {
        s.initCount = 0;
        stopThread(s, lk);
    }
    // Must not be reached from a completion: that task stays in flight until its callback returns,
    // so the wait would not end.
    s.cv.wait(lk, [&] { return s.inFlight == 0; });
    s.models.clear();
    s.nextHandle = 1;
    s.nextTask = 1;
    s.hold = false;
    s.recording = true;
    s.records.clear();
    for (auto &f : s.fail)
        f = Script{};
    // The override values can stay, since they are read only when their flag is on.
    for (int i = 0; i < KZ_NPU_HOST_OP_COUNT; ++i) {
        s.overrideOn[i] = false;
        s.calls[i] = 0;
    }
    s.results.clear();
    s.totalCycles = 0;
    for (auto &c : s.euCycles)
        c = 0;
    s.validEu = KZ_NPU_MAX_EU;
    s.attr = KZ_NPU_ATTR_T{};
    // The hooks run without the lock, because npuHardMode and the functions beside it take the
    // same mutex and would deadlock if a hook used them.
    lk.unlock();
    if (kz_interp::cvReset)
        kz_interp::cvReset();
    if (kz_interp::cvHostReset)
        kz_interp::cvHostReset();
}

// A new script replaces an unfinished one for the same operation. Skip 0 makes the very next call
// fail.
void KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_E op, uint32_t skip, int32_t code) {
    if (op < 0 || op >= KZ_NPU_HOST_OP_COUNT)
        return;
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.fail[op] = Script{true, skip, code};
}

void KZ_NPU_HOST_OverrideValue(KZ_NPU_HOST_OP_E op, uint32_t value) {
    if (op < 0 || op >= KZ_NPU_HOST_OP_COUNT)
        return;
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.overrideOn[op] = true;
    s.overrideValue[op] = value;
}

uint32_t KZ_NPU_HOST_CallCount(KZ_NPU_HOST_OP_E op) {
    if (op < 0 || op >= KZ_NPU_HOST_OP_COUNT)
        return 0;
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return s.calls[op];
}

void KZ_NPU_HOST_PushTaskResult(int32_t result) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.results.push_back(result);
}

// Releasing the hold must wake the thread, which may be asleep with tasks already queued.
void KZ_NPU_HOST_HoldTasks(int hold) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.hold = hold != 0;
    s.cv.notify_all();
}

uint32_t KZ_NPU_HOST_PendingTasks(void) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    // Covers a task at each stage: waiting, completion due, and taken by the thread with its
    // callback not yet returned.
    return static_cast<uint32_t>(s.queue.size() + s.done.size()) + s.inFlight;
}

void KZ_NPU_HOST_SetValidEuNum(uint32_t count) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.validEu = count;
}

uint32_t KZ_NPU_HOST_ModelCount(void) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return static_cast<uint32_t>(s.models.size());
}

// The name and buffer pointers in the answer are borrowed from the model and end with its handle.
int32_t KZ_NPU_HOST_GetModel(uint32_t handle, KZ_NPU_HOST_MODEL_T *model) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (!model)
        return code(KZ_NPU_ERR_NULL_PTR);
    auto it = s.models.find(handle);
    if (it == s.models.end())
        return code(KZ_NPU_ERR_INVALID_HANDLE);
    const Model &m = *it->second;
    *model = KZ_NPU_HOST_MODEL_T{};
    model->nHandle = m.handle;
    model->nSharedCount = m.sharedCount;
    model->stShared = m.shared;
    model->bPrealloc = m.prealloc ? 1 : 0;
    model->stPrealloc = m.preallocMem;
    model->pName = m.hasName ? m.name.c_str() : nullptr;
    model->pDotNeu = m.bytes.data();
    model->nDotNeuLen = static_cast<uint32_t>(m.bytes.size());
    model->nInputs = m.inputs;
    model->nOutputs = m.outputs;
    return 0;
}

uint32_t KZ_NPU_HOST_ListModels(uint32_t *handles, uint32_t max) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    uint32_t n = 0;
    for (const auto &kv : s.models) {
        // Counts on past `max`: with 5 models and max 3, three handles are written, in ascending
        // order, and 5 is returned. A null array just asks for the number.
        if (handles && n < max)
            handles[n] = kv.first;
        ++n;
    }
    return n;
}

// Turning recording off keeps the records already taken.
void KZ_NPU_HOST_SetRecording(int on) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.recording = on != 0;
}

uint32_t KZ_NPU_HOST_TaskCount(void) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    return static_cast<uint32_t>(s.records.size());
}

// Index 0 is the oldest record kept. The view's pointers lead into that record, so they end when
// it is cleared or pushed out by newer tasks.
int32_t KZ_NPU_HOST_GetTask(uint32_t index, KZ_NPU_HOST_TASK_T *task) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    if (!task)
        return code(KZ_NPU_ERR_NULL_PTR);
    if (index >= s.records.size())
        return code(KZ_NPU_ERR_ILLEGAL_PARAM);
    *task = s.records[index]->view;
    return 0;
}

void KZ_NPU_HOST_ClearTasks(void) {
    State &s = st();
    std::lock_guard<std::mutex> g(s.mu);
    s.records.clear();
}

} // extern "C"
