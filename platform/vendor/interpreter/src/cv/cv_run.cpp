// KZ_NPU_CV_run and the attached command models: task checks, the model
// that a task's code came from, records of the runs, host controls.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cv_machine.h"
#include "kz_interpreter.h"
#include "kz_interpreter_host.h"
#include "kz_npu_cv_run.h"
#include "kz_sys.h"
#include "npu_sim_model.pb.h"
#include "npu_state.h"

namespace {

// Turns an unsigned error constant into the int32_t the entry points return, so a constant with
// its top bit set comes out negative.
constexpr int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

// Attachments kept at most: code blocks are attached before each run and
// freed by their runners without a word, so the oldest go first.
constexpr size_t kMaxAttached = 256;

// Folds in one byte at a time, XOR first and multiply second, wrapping modulo 2^64; with len 0 the
// starting constant comes back unchanged. Attaching and running must both use this same function,
// since their results are compared.
uint64_t fnv1a(const void *data, size_t len) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < len; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// One code block, [addr, addr + size), tied to the command model that stands for it. The code
// itself is not copied here: `hash` fingerprints it at attach time, while `bytes` keeps the
// serialized model for the records. Copies share the parsed model through the shared_ptr.
struct Attached {
    uintptr_t addr = 0;
    uint32_t size = 0;
    uint64_t hash = 0;
    std::vector<uint8_t> bytes;
    std::shared_ptr<const npu_sim::VortexModel> model;
};

// Owns what `view` points at. The vectors must stay as they are once record() has filled the view,
// or its pointers would dangle.
struct Record {
    KZ_NPU_HOST_CV_TASK_T view{};
    std::vector<KZ_NPU_CV_EU_TASK_T> entries;
    std::vector<uint8_t> model;
    std::vector<uint8_t> code;
};

// Where both locks are needed, `run` is taken before `mu`; the reverse order could deadlock
// against KZ_NPU_CV_run.
struct CvState {
    std::mutex run;      // one run at a time; guards the OCM
    std::mutex mu;       // attachments, records, settings
    std::vector<Attached> attached;
    std::deque<std::unique_ptr<Record>> records; // the newest kz_interp::kKeptRecords
    std::vector<uint8_t> ocm;
    std::atomic<uint32_t> inside{0};
    std::atomic<uint32_t> maxInside{0};
    bool strict = false;
};

// Allocated once and never destroyed, so calls made during static destruction at process exit
// still find live state.
CvState &cv() {
    static CvState *s = new CvState;
    return *s;
}

// Allocates the zeroed OCM on first use. Callers hold s.run, which guards both the allocation and
// the contents.
std::vector<uint8_t> &ocmOf(CvState &s) {
    if (s.ocm.empty())
        s.ocm.assign(kz_cv::kOcmSize, 0);
    return s.ocm;
}

// Returns null when the bytes do not parse. The length is narrowed to int for protobuf, so callers
// first reject anything above INT32_MAX.
std::shared_ptr<npu_sim::VortexModel> parseModel(const void *bytes, uint32_t len) {
    auto m = std::make_shared<npu_sim::VortexModel>();
    if (!m->ParseFromArray(bytes, static_cast<int>(len)))
        return nullptr;
    return m;
}

// The format attribute makes the compiler check the arguments against the format string. Text
// beyond 511 characters is cut off.
void logLine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    KZ_SYS_LogPrint_Ex(3, "NPU-SIM", 6, "%s\n", buf);
}

// Returns 0 and the set of units used, bit i for unit i; on an error the mask is not meaningful.
// Entries for units 0 and 3 give 0x01 | 0x08 = 0x09.
int32_t checkTask(const KZ_NPU_CV_TASK_T *t, uint32_t hardMode, uint32_t *mask) {
    if (!t || !t->entries || t->count == 0 || t->count > 5)
        return code(KZ_NPU_ERR_ILLEGAL_PARAM);
    *mask = 0;
    // Signed and starting at -1, so that unit 0 passes the first comparison. Units must then
    // strictly rise, which also rules out duplicates.
    int64_t prev = -1;
    for (uint32_t i = 0; i < t->count; ++i) {
        const KZ_NPU_CV_EU_TASK_T &e = t->entries[i];
        if (e.eu_idx > 4 || static_cast<int64_t>(e.eu_idx) <= prev || e.mcode_addr == 0 ||
            e.mcode_size == 0 || e.mcode_size % 8 != 0 ||
            e.mcode_addr + e.mcode_size < e.mcode_addr)
            return code(KZ_NPU_ERR_ILLEGAL_PARAM);
        prev = e.eu_idx;
        *mask |= 1u << e.eu_idx;
    }
    // 0x09 is units 0 and 3, 0x16 is units 1, 2 and 4. In hard mode 3 each group has its own OCM
    // window, so one task may not span both.
    if (hardMode == 3 && (*mask & 0x09u) != 0 && (*mask & 0x16u) != 0)
        return code(KZ_NPU_ERR_ILLEGAL_PARAM);
    return 0;
}

// The attachment that holds every entry's code unchanged, or null.
const Attached *findModel(CvState &s, const KZ_NPU_CV_TASK_T *t, uint64_t *hash) {
    // The caller holds s.mu, and the pointer returned is good only while it does, because
    // attaching can move or erase elements. checkTask has ensured at least one entry, so `found`
    // is set once the loop ends.
    const Attached *found = nullptr;
    for (uint32_t i = 0; i < t->count; ++i) {
        const KZ_NPU_CV_EU_TASK_T &e = t->entries[i];
        const Attached *a = nullptr;
        // Attaching drops overlapping blocks, so at most one attachment can contain an entry.
        for (const Attached &c : s.attached)
            if (e.mcode_addr >= c.addr && e.mcode_addr + e.mcode_size <= c.addr + c.size)
                a = &c;
        if (!a || (found && found != a)) {
            logLine("vision task entry %u (unit %u, %u bytes) is not inside one attached code block",
                    i, e.eu_idx, e.mcode_size);
            return nullptr;
        }
        found = a;
    }
    *hash = fnv1a(reinterpret_cast<const void *>(found->addr), found->size);
    // The hash covers the whole attached block, so a change outside the entries' own ranges counts
    // too. On a mismatch the caller still gets the current hash for its record, whereas an entry
    // outside the blocks leaves it at 0.
    if (*hash != found->hash) {
        logLine("vision task entry 0 (unit %u): its code changed since it was attached",
                t->entries[0].eu_idx);
        return nullptr;
    }
    return found;
}

void addCycles(const kz_cv::Outcome &o) {
    for (uint32_t u = 0; u < kz_cv::kUnits; ++u)
        if (o.cycles[u])
            kz_interp::addWorkCycles(u, o.cycles[u]);
}

// Records a run; `t` is null unless its records passed the checks.
void record(CvState &s, const KZ_NPU_CV_TASK_T *t, int32_t rc, uint64_t hash, const Attached *a,
            const kz_cv::Outcome *o) {
    auto r = std::make_unique<Record>();
    if (t)
        r->entries.assign(t->entries, t->entries + t->count);
    if (a) {
        r->model = a->bytes;
        // Copies the code as it is in memory now, at recording time, not as it was when attached.
        const uint8_t *c = reinterpret_cast<const uint8_t *>(a->addr);
        r->code.assign(c, c + a->size);
    }
    KZ_NPU_HOST_CV_TASK_T &v = r->view;
    v.pEntries = r->entries.data();
    v.nEntries = static_cast<uint32_t>(r->entries.size());
    v.nResult = rc;
    v.nThread = std::hash<std::thread::id>()(std::this_thread::get_id());
    v.nCodeHash = hash;
    v.pModel = a ? r->model.data() : nullptr;
    v.nModelLen = static_cast<uint32_t>(r->model.size());
    v.nCommands = o ? o->commands : 0;
    v.nHazards = o ? o->hazards : 0;
    v.pCode = a ? r->code.data() : nullptr;
    v.nCodeLen = static_cast<uint32_t>(r->code.size());
    v.nCodeAddr = a ? a->addr : 0;
    // Taken only after the copying is done, which keeps the lock short. Callers must not hold
    // s.mu, as it is not recursive.
    std::lock_guard<std::mutex> g(s.mu);
    s.records.push_back(std::move(r));
    if (s.records.size() > kz_interp::kKeptRecords)
        s.records.pop_front();
}

// Counts a caller for as long as the object lives and keeps the highest count seen.
struct Inside {
    explicit Inside(CvState &s) : s_(s) {
        uint32_t now = ++s.inside;
        uint32_t seen = s.maxInside.load();
        // A failed exchange reloads `seen`, so the loop ends once this thread has stored its count
        // or another has stored one at least as high. With now = 2 and seen = 1, it stores 2.
        while (now > seen && !s.maxInside.compare_exchange_weak(seen, now)) {
        }
    }
    ~Inside() { --s_.inside; }
    CvState &s_;
};

} // namespace

namespace kz_interp {

void cvReset() {
    CvState &s = cv();
    // Waits for a run in progress and holds off new ones, as resetUnitTables requires.
    std::lock_guard<std::mutex> r(s.run);
    std::lock_guard<std::mutex> g(s.mu);
    s.attached.clear();
    s.records.clear();
    if (!s.ocm.empty())
        std::fill(s.ocm.begin(), s.ocm.end(), 0);
    s.maxInside = 0;
    s.strict = false;
    kz_cv::resetUnitTables();
}

} // namespace kz_interp

extern "C" {

// A null model detaches: blocks overlapping the range are dropped and none is added. A model that
// fails to parse returns early and leaves the existing attachments alone.
int32_t KZ_NPU_CV_AttachModel(const void *mcode_addr, uint32_t mcode_size, const void *model,
                              uint32_t model_len) {
    if (!mcode_addr || mcode_size == 0)
        return code(KZ_NPU_ERR_ILLEGAL_PARAM);
    uintptr_t addr = reinterpret_cast<uintptr_t>(mcode_addr);
    if (addr + mcode_size < addr)
        return code(KZ_NPU_ERR_ILLEGAL_PARAM);
    // Parsing and hashing happen before the lock is taken, so a large model does not stall other
    // users of the table.
    Attached a;
    if (model) {
        if (model_len > INT32_MAX)
            return code(KZ_NPU_ERR_BAD_MODEL);
        a.model = parseModel(model, model_len);
        if (!a.model) {
            logLine("the attached command model (%u bytes) does not parse", model_len);
            return code(KZ_NPU_ERR_BAD_MODEL);
        }
        const uint8_t *b = static_cast<const uint8_t *>(model);
        a.bytes.assign(b, b + model_len);
        a.addr = addr;
        a.size = mcode_size;
        a.hash = fnv1a(mcode_addr, mcode_size);
    }
    CvState &s = cv();
    std::lock_guard<std::mutex> g(s.mu);
    for (auto it = s.attached.begin(); it != s.attached.end();) {
        // Half-open ranges: beside a block at [0x1000, 0x1100), a new one at 0x1100 leaves it in
        // place, while one at 0x10f8 removes it.
        if (it->addr < addr + mcode_size && addr < it->addr + it->size)
            it = s.attached.erase(it);
        else
            ++it;
    }
    if (model) {
        // New entries go to the back, so the front is the oldest.
        if (s.attached.size() >= kMaxAttached)
            s.attached.erase(s.attached.begin());
        s.attached.push_back(std::move(a));
    }
    return 0;
}

int32_t KZ_NPU_CV_run(const void *task) {
    CvState &s = cv();
    // Built before waiting for s.run, so callers queued on the lock count as overlapping even
    // though runs execute one by one.
    Inside inside(s);
    std::lock_guard<std::mutex> run(s.run);
    const KZ_NPU_CV_TASK_T *t = static_cast<const KZ_NPU_CV_TASK_T *>(task);
    int32_t rc = 0;
    // Checked before the task is read, so a scripted failure applies whatever the task holds; the
    // record then has no entries.
    if (kz_interp::cvScriptedFailure(&rc)) {
        record(s, nullptr, rc, 0, nullptr, nullptr);
        return rc;
    }
    uint32_t hardMode = 0;
    if (!kz_interp::npuHardMode(&hardMode)) {
        record(s, nullptr, code(KZ_NPU_ERR_NOT_INIT), 0, nullptr, nullptr);
        return code(KZ_NPU_ERR_NOT_INIT);
    }
    uint32_t mask = 0;
    rc = checkTask(t, hardMode, &mask);
    if (rc != 0) {
        record(s, nullptr, rc, 0, nullptr, nullptr);
        return rc;
    }
    Attached held;
    uint64_t hash = 0;
    {
        // Copies the attachment under the lock. The copy's shared_ptr keeps the model alive if
        // another thread detaches the block during the run.
        std::lock_guard<std::mutex> g(s.mu);
        const Attached *a = findModel(s, t, &hash);
        if (a)
            held = *a;
    }
    if (!held.model) {
        record(s, t, code(KZ_NPU_ERR_BAD_MODEL), hash, nullptr, nullptr);
        return code(KZ_NPU_ERR_BAD_MODEL);
    }
    uint32_t units = kz_cv::unitsOf(*held.model);
    // Must match exactly. A command for a unit outside 0..4 sets bit 5, which the mask never has,
    // so such a model is refused here too.
    if (units != mask) {
        logLine("vision task units 0x%x, its model has commands for units 0x%x", mask, units);
        record(s, t, code(KZ_NPU_ERR_BAD_MODEL), hash, &held, nullptr);
        return code(KZ_NPU_ERR_BAD_MODEL);
    }
    bool strict;
    {
        // Read once per run; a change made meanwhile takes effect from the next run.
        std::lock_guard<std::mutex> g(s.mu);
        strict = s.strict;
    }
    kz_cv::Outcome o;
    kz_cv::execute(*held.model, ocmOf(s), kz_cv::windowOf(hardMode, (mask & 0x09u) ? 0 : 1),
                   strict, &o);
    // Cycles are added even when o.rc reports a failure.
    addCycles(o);
    record(s, t, o.rc, hash, &held, &o);
    return o.rc;
}

// ---- host control ----

uint32_t KZ_NPU_HOST_CvTaskCount(void) {
    CvState &s = cv();
    std::lock_guard<std::mutex> g(s.mu);
    return static_cast<uint32_t>(s.records.size());
}

// Index 0 is the oldest record kept. The struct is copied, but its pointers still lead into the
// record, so they last only until it is pushed out, cleared or reset.
int32_t KZ_NPU_HOST_GetCvTask(uint32_t index, KZ_NPU_HOST_CV_TASK_T *task) {
    CvState &s = cv();
    std::lock_guard<std::mutex> g(s.mu);
    if (!task)
        return code(KZ_NPU_ERR_NULL_PTR);
    if (index >= s.records.size())
        return code(KZ_NPU_ERR_ILLEGAL_PARAM);
    *task = s.records[index]->view;
    return 0;
}

void KZ_NPU_HOST_ClearCvTasks(void) {
    CvState &s = cv();
    std::lock_guard<std::mutex> g(s.mu);
    s.records.clear();
}

uint32_t KZ_NPU_HOST_CvMaxOverlap(void) { return cv().maxInside.load(); }

void KZ_NPU_HOST_SetStrictHazards(int on) {
    CvState &s = cv();
    std::lock_guard<std::mutex> g(s.mu);
    s.strict = on != 0;
}

// Runs a model directly, without code block or unit check. It shares the run lock and OCM with
// KZ_NPU_CV_run but leaves no record and does not count towards the overlap. Stats are filled in
// even when the run fails.
int32_t KZ_NPU_HOST_CvExecuteModel(const void *model, uint32_t model_len, uint32_t hard_mode,
                                   uint32_t partition, KZ_NPU_HOST_CV_STATS_T *stats) {
    if (!model || model_len > INT32_MAX)
        return code(KZ_NPU_ERR_ILLEGAL_PARAM);
    std::shared_ptr<npu_sim::VortexModel> m = parseModel(model, model_len);
    if (!m) {
        logLine("the command model (%u bytes) does not parse", model_len);
        return code(KZ_NPU_ERR_BAD_MODEL);
    }
    CvState &s = cv();
    std::lock_guard<std::mutex> run(s.run);
    bool strict;
    {
        std::lock_guard<std::mutex> g(s.mu);
        strict = s.strict;
    }
    kz_cv::Outcome o;
    kz_cv::execute(*m, ocmOf(s), kz_cv::windowOf(hard_mode, partition), strict, &o);
    addCycles(o);
    if (stats) {
        stats->nCommands = o.commands;
        stats->nHazards = o.hazards;
    }
    return o.rc;
}

int32_t KZ_NPU_HOST_ReadOcm(uint32_t offset, void *data, uint32_t length) {
    // Subtracting instead of adding avoids wraparound: at offset 0x4ffff0, length 0x10 passes and
    // 0x11 fails.
    if (!data || offset > kz_cv::kOcmSize || length > kz_cv::kOcmSize - offset)
        return code(KZ_NPU_ERR_ILLEGAL_PARAM);
    CvState &s = cv();
    std::lock_guard<std::mutex> run(s.run);
    std::memcpy(data, ocmOf(s).data() + offset, length);
    return 0;
}

int32_t KZ_NPU_HOST_WriteOcm(uint32_t offset, const void *data, uint32_t length) {
    if (!data || offset > kz_cv::kOcmSize || length > kz_cv::kOcmSize - offset)
        return code(KZ_NPU_ERR_ILLEGAL_PARAM);
    CvState &s = cv();
    // Waits for the current run to finish, so a write never lands in the middle of one.
    std::lock_guard<std::mutex> run(s.run);
    std::memcpy(ocmOf(s).data() + offset, data, length);
    return 0;
}

} // extern "C"
