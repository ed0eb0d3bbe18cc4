// The interim NPU ISP manager: the manager's records without the kit, a
// pipe's model table from its table parameters or as a host sets it, an
// HDR-NR run that averages the long exposure with the reference frame, and
// what a test scripts for the model queries and the runs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "kz_isp_comm.h"
#include "kz_isp_hal.h"
#include "kz_isp_ioctl.h"
#include "kz_isp_npu_mgr.h"
#include "kz_isp_npu_mgr_testing.h"

namespace {

// Keeps the heap records of an ISP NPU manager, which are a kit context and two tables with a slot
// per pipe, and answers HDR-NR runs on the CPU from scripted state. Init must come first, because
// create needs both tables; create then fills a pipe's state and model table, a run takes output
// frames and writes them, and destroy and deinit free the records. EIS and PFR managers branch off
// to their own functions in create, destroy and run. Scripts, the call log and injected failures
// belong to the process, not to a manager, and sit behind one non-recursive mutex.
template <typename Cfg> Cfg *newConfig(AiKitContext *kit, IspNpuTaskType type) {
    Cfg *c = static_cast<Cfg *>(calloc(1, sizeof(Cfg)));
    if (c) {
        c->kit_ctx = kit;
        c->task_type = type;
    }
    return c;
}

// A table's per-pipe records, then the table.
template <typename Cfg> void freeConfig(Cfg *c) {
    // Deinit passes null here when init stopped before this table was made.
    if (!c)
        return;
    for (void *&p : c->pipe) {
        free(p);
        p = nullptr;
    }
    free(c);
}

// Returns null for a missing manager, a missing table or a pipe out of range. With make set, an
// empty slot gets a zeroed record, so its cur_table is null until a table is put in; without it,
// an empty slot stays empty and null comes back.
IspNpuModelPipe *modelPipe(IspNpuManager *mgr, uint32_t pipe, bool make) {
    if (!mgr || !mgr->model_mgr_cfg || pipe >= ISP_NPU_PIPE_MAX)
        return nullptr;
    // A reference to the slot, so the allocation below lands in the manager's table.
    void *&slot = mgr->model_mgr_cfg->pipe[pipe];
    if (!slot && make)
        slot = calloc(1, sizeof(IspNpuModelPipe));
    return static_cast<IspNpuModelPipe *>(slot);
}

// What a test scripted (below).
bool failing(const char *name);
int32_t scriptedQuery(uint32_t pipe, int which);

} // namespace

extern "C" {

// The test script's failure of an operation, and the EIS and PFR
// operations of the manager (npu_isp_eis_pfr.cpp).
bool kz_npu_isp_script_fails(uint32_t kind, const char *op);
int32_t kz_npu_isp_eis_pfr_create(IspNpuManager *mgr, uint32_t pipe, void *param);
int32_t kz_npu_isp_eis_pfr_destroy(IspNpuManager *mgr, uint32_t pipe);
int32_t kz_npu_isp_eis_pfr_run(IspNpuManager *mgr, uint32_t pipe, IspNpuRunInput *in);

// The second argument picks the scripted field: 0 is hsk, 1 is fbcdc and 2 is merge. The handle is
// ignored, so managers that use the same pipe number get the same answer.
int32_t isp_npu_cur_fbcdc_en_get(void *, uint32_t pipe) { return scriptedQuery(pipe, 1); }
int32_t isp_npu_cur_hsk_en_get(void *, uint32_t pipe) { return scriptedQuery(pipe, 0); }
int32_t isp_npu_cur_merge_en_get(void *, uint32_t pipe) { return scriptedQuery(pipe, 2); }

int32_t kz_isp_npu_init(IspNpuManager *mgr) {
    if (!mgr) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    // If the first script fails the call, failing() is not reached and its count is not used up.
    if (kz_npu_isp_script_fails(static_cast<uint32_t>(mgr->task_type), "init") || failing("kz_isp_npu_init"))
        return -1;
    AiKitContext *kit = static_cast<AiKitContext *>(calloc(1, sizeof(AiKitContext)));
    if (!kit) {
        KZ_ISP_LOG_ERR("malloc ai kit config failed!\n");
        return -1;
    }
    // The kit is made and stored before the tables because both tables keep a pointer to it. If a
    // later allocation fails, what is already stored in the manager is left for kz_isp_npu_deinit
    // to free.
    kit->task_type = mgr->task_type;
    free(mgr->kit_ctx);
    mgr->kit_ctx = kit;
    IspNpuModelMgrConfig *model = newConfig<IspNpuModelMgrConfig>(kit, mgr->task_type);
    if (!model) {
        KZ_ISP_LOG_ERR("malloc npu_model_mgr_cfg failed!\n");
        return -1;
    }
    free(mgr->model_mgr_cfg);
    mgr->model_mgr_cfg = model;
    IspNpuMgrConfig *npu = newConfig<IspNpuMgrConfig>(kit, mgr->task_type);
    if (!npu) {
        KZ_ISP_LOG_ERR("malloc npu manager config failed!\n");
        return -1;
    }
    free(mgr->npu_mgr_cfg);
    mgr->npu_mgr_cfg = npu;
    return 0;
}

// Frees the tables before the kit they point to. Each pointer is cleared, so a second call finds
// only nulls and returns 0 again.
int32_t kz_isp_npu_deinit(IspNpuManager *mgr) {
    if (!mgr)
        return -1;
    freeConfig(mgr->npu_mgr_cfg);
    mgr->npu_mgr_cfg = nullptr;
    freeConfig(mgr->model_mgr_cfg);
    mgr->model_mgr_cfg = nullptr;
    free(mgr->kit_ctx);
    mgr->kit_ctx = nullptr;
    return 0;
}

// Works before kz_isp_npu_create, since the model record is made on demand, but needs the model
// table from init. A null table detaches the current one and keeps the record, after which the
// mode and member setters return -1.
int32_t kz_isp_npu_host_set_table(IspNpuManager *mgr, uint32_t pipe, const IspNpuModelTable *table) {
    IspNpuModelPipe *p = modelPipe(mgr, pipe, true);
    if (!p)
        return -1;
    if (!table) {
        p->cur_table = nullptr;
        p->cur_member = nullptr;
        return 0;
    }
    memcpy(&p->table_a, table, sizeof p->table_a);
    p->cur_table = &p->table_a;
    // The old member pointer referred to the previous contents of the table.
    // isp_npu_cur_member_get returns -1 until isp_npu_cur_member_set picks a member again.
    p->cur_member = nullptr;
    return 0;
}

// Frees only the model record; the pipe's state in npu_mgr_cfg stays. An HDR-NR run needs both, so
// it returns -1 until a model record exists again.
int32_t kz_isp_npu_host_drop_pipe(IspNpuManager *mgr, uint32_t pipe) {
    if (!modelPipe(mgr, pipe, false))
        return -1;
    free(mgr->model_mgr_cfg->pipe[pipe]);
    mgr->model_mgr_cfg->pipe[pipe] = nullptr;
    return 0;
}

} // extern "C"

// ---- the manager's operations until it lands -------------------------------

namespace {

struct Interim {
    std::mutex mu;
    // Signalled both when a run starts to be held and when held runs are let go, so waiters of
    // both kinds share it and each checks its own predicate.
    std::condition_variable cv;
    kz_isp_npu_script_t script[ISP_NPU_PIPE_MAX]{};
    // Operation name and how many more times it is to fail.
    std::vector<std::pair<std::string, int>> fail;
    std::vector<kz_isp_npu_call_t> calls;
    IspNpuTableParam param[ISP_NPU_PIPE_MAX]{};
    uint32_t bypass[ISP_NPU_PIPE_MAX]{};
    // Number of runs now waiting in waitHold, per pipe.
    uint32_t held[ISP_NPU_PIPE_MAX]{};
    // Counts releases instead of flagging them, so that a held run can tell a release made after
    // it arrived from an earlier one.
    uint64_t releases = 0;
    // An HDR-NR run of version 3 hands out a pointer to its pipe's element, which is why it lives
    // here and not on the stack; the next run on that pipe overwrites it.
    JointExtraInfo meta[ISP_NPU_PIPE_MAX]{};
};

// Made on first use and never deleted, so threads still running at process exit do not meet a
// destroyed mutex.
Interim &im() {
    static Interim *s = new Interim;
    return *s;
}

// Appends a call to the log. Arguments after the tenth are dropped, unused ones stay zero, and
// long text is cut to the field. Takes the mutex itself, so a caller that already holds it would
// deadlock.
void record(const char *name, uint32_t pipe, std::initializer_list<int64_t> args, const char *text = nullptr) {
    kz_isp_npu_call_t c{};
    snprintf(c.name, sizeof c.name, "%s", name);
    c.pipe = pipe;
    size_t i = 0;
    for (int64_t a : args)
        if (i < 10)
            c.arg[i++] = a;
    if (text)
        snprintf(c.text, sizeof c.text, "%s", text);
    std::lock_guard<std::mutex> g(im().mu);
    im().calls.push_back(c);
}

// Uses up one scripted failure of the name. After kz_isp_npu_fail(name, 2) the next two calls
// return true and the third false; a spent entry stays in the list and is skipped. Must be called
// without the mutex held.
bool failing(const char *name) {
    std::lock_guard<std::mutex> g(im().mu);
    for (auto &f : im().fail)
        if (f.first == name && f.second > 0) {
            --f.second;
            return true;
        }
    return false;
}

int32_t scriptedQuery(uint32_t pipe, int which) {
    if (pipe >= ISP_NPU_PIPE_MAX)
        return 0;
    std::lock_guard<std::mutex> g(im().mu);
    const kz_isp_npu_script_t &s = im().script[pipe];
    return which == 0 ? s.hsk : which == 1 ? s.fbcdc : s.merge;
}

// Accepts 0 to ISP_NPU_PIPE_MAX - 1 and logs anything else, whereas modelPipe and npuPipe return
// null silently.
bool pipeOk(uint32_t pipe) {
    if (pipe >= ISP_NPU_PIPE_MAX) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID] error: value:%d beyond the range:(%d, %d)\n", int(pipe), 0, 7);
        return false;
    }
    return true;
}

// Looks up a pipe's state without making one, so the result is null before create and after
// destroy.
IspNpuPipeState *npuPipe(IspNpuManager *mgr, uint32_t pipe) {
    if (!mgr || !mgr->npu_mgr_cfg || pipe >= ISP_NPU_PIPE_MAX)
        return nullptr;
    return static_cast<IspNpuPipeState *>(mgr->npu_mgr_cfg->pipe[pipe]);
}

void memberFrom(IspNpuModelMember &m, const IspNpuTableEntry &e, uint32_t type) {
    // Clearing first leaves the cur_ strengths at zero, since nothing below sets them; they hold
    // values only after isp_npu_cur_member_set.
    memset(&m, 0, sizeof m);
    m.hdr_mode = static_cast<uint8_t>(e.hdr_mode);
    m.raw_bits = e.raw_bits;
    m.cg_mode = e.cg_mode;
    m.iso_min = e.iso_min;
    m.iso_max = e.iso_max;
    m.type = type;
    m.version = 2;
    snprintf(m.path, sizeof m.path, "%s", e.path);
    snprintf(m.name, sizeof m.name, "%s", e.name);
    m.model_type = 1;
    m.level_2d = e.level_2d;
    m.level_3d = e.level_3d;
    m.ref_num = e.ref_num;
    memcpy(m.ref_value, e.ref_value, sizeof m.ref_value);
    memcpy(m.spatial_mr, e.spatial_mr, sizeof m.spatial_mr);
    memcpy(m.spatial_br, e.spatial_br, sizeof m.spatial_br);
    memcpy(m.temporal_mr, e.temporal_mr, sizeof m.temporal_mr);
    memcpy(m.temporal_br, e.temporal_br, sizeof m.temporal_br);
    m.bias_in = e.bias_in;
    m.bias_out = e.bias_out;
}

// The model table of the parameters: the automatic entries in the LCG list,
// the dummy entries in the dummy LCG list; the first member of the list
// that runs is current.
void tableFrom(IspNpuModelPipe &p, const IspNpuTableParam &t) {
    // The table is rebuilt in place inside the pipe's record, so pointers to members from before
    // now see the new contents.
    IspNpuModelTable &tb = p.table_a;
    // The appends below use the counts as indexes and rely on them starting at zero.
    memset(&tb, 0, sizeof tb);
    tb.dummy = t.dummy;
    tb.hdr_mode = static_cast<uint8_t>(t.hdr_mode);
    tb.ref_mode = t.ref_mode;
    tb.raw_bits = static_cast<uint8_t>(t.raw_type);
    tb.width = t.width;
    tb.height = t.height;
    tb.strategy_mode = t.strategy_mode;
    tb.state = 1;
    // Entries beyond the array size are dropped, and the count tells what was stored, not what was
    // asked for. The type is 1 when hdr_mode is 1 and 2 otherwise; dummy entries get 8.
    for (uint32_t i = 0; i < t.auto_num && i < ISP_NPU_GRP_MEMBER_MAX; ++i)
        memberFrom(tb.auto_lcg[tb.auto_lcg_num++], t.auto_entry[i], t.hdr_mode == 1 ? 1 : 2);
    for (uint32_t i = 0; i < t.dummy_num && i < ISP_NPU_GRP_MEMBER_MAX; ++i)
        memberFrom(tb.dummy_lcg[tb.dummy_lcg_num++], t.dummy_entry[i], 8);
    tb.total_num = tb.auto_lcg_num + tb.dummy_lcg_num;
    p.cur_table = &tb;
    // The dummy flag wins only if there are dummy entries: dummy 1 with no dummy entries and three
    // automatic ones gives auto_lcg[0]. With no automatic entries the first dummy is taken even
    // when the flag is 0, and with no entries at all the member is null.
    IspNpuModelMember *first = tb.dummy && tb.dummy_lcg_num ? &tb.dummy_lcg[0]
                               : tb.auto_lcg_num       ? &tb.auto_lcg[0]
                               : tb.dummy_lcg_num      ? &tb.dummy_lcg[0]
                                                       : nullptr;
    p.cur_member = first;
}

// Matches either the name or the path, and the first hit in list order wins when there are
// duplicates. The result points into the table, so changes through it alter the table itself.
IspNpuModelMember *findMember(IspNpuModelTable *t, const char *name) {
    IspNpuModelMember *lists[4] = {t->auto_lcg, t->auto_hcg, t->dummy_lcg, t->dummy_hcg};
    const uint32_t counts[4] = {t->auto_lcg_num, t->auto_hcg_num, t->dummy_lcg_num, t->dummy_hcg_num};
    // The index is also held below the array size because a table copied in from a host brings its
    // own counts.
    for (int l = 0; l < 4; ++l)
        for (uint32_t i = 0; i < counts[l] && i < ISP_NPU_GRP_MEMBER_MAX; ++i)
            if (strcmp(lists[l][i].name, name) == 0 || strcmp(lists[l][i].path, name) == 0)
                return &lists[l][i];
    return nullptr;
}

// Whole samples that fit in 128 bits: 10-bit data gives 12 samples with 8 bits to spare, 14-bit
// gives 9 with 2 to spare. Zero marks a depth that cannot be unpacked.
uint32_t unitPixels(uint32_t bits) {
    return bits == 8 ? 16 : bits == 10 ? 12 : bits == 12 ? 10 : bits == 14 ? 9 : bits == 16 ? 8 : 0;
}

// Samples of one 16-byte unit of packed raw data, little-endian words,
// the first sample in the lowest bits.
void unpackUnit(const uint8_t *in, uint32_t bits, uint32_t n, uint16_t *out) {
    // Built byte by byte, so the result does not depend on the host's byte order or on the
    // alignment of the input.
    uint32_t word[4];
    for (uint32_t k = 0; k < 4; ++k)
        word[k] = static_cast<uint32_t>(in[4 * k]) | static_cast<uint32_t>(in[4 * k + 1]) << 8 |
                  static_cast<uint32_t>(in[4 * k + 2]) << 16 | static_cast<uint32_t>(in[4 * k + 3]) << 24;
    const uint32_t m = (1u << bits) - 1u;
    for (uint32_t i = 0, pos = 0; i < n; ++i, pos += bits) {
        // For 10-bit data, sample 3 starts at bit 30, so j is 0 and sh is 30: two bits come from
        // word 0 and the other eight from word 1, shifted left by 2.
        const uint32_t j = pos >> 5, sh = pos & 31u;
        uint32_t v = word[j] >> sh;
        // The test also keeps the shift below 32, which would be undefined at sh 0, and keeps the
        // last sample of a unit from reading past word 3.
        if (sh + bits > 32)
            v |= word[j + 1] << (32 - sh);
        out[i] = static_cast<uint16_t>(v & m);
    }
}

// The inverse of unpackUnit. Samples are not masked, so each must already fit in the given bits or
// it would spill into its neighbour. Spare bits at the end of the unit come out as zero.
void packUnit(const uint16_t *in, uint32_t bits, uint32_t n, uint8_t *out) {
    uint32_t word[4] = {0, 0, 0, 0};
    for (uint32_t i = 0, pos = 0; i < n; ++i, pos += bits) {
        const uint32_t j = pos >> 5, sh = pos & 31u;
        word[j] |= static_cast<uint32_t>(in[i]) << sh;
        if (sh + bits > 32)
            word[j + 1] |= static_cast<uint32_t>(in[i]) >> (32 - sh);
    }
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t b = 0; b < 4; ++b)
            out[4 * k + b] = static_cast<uint8_t>(word[k] >> (8 * b));
}

// Reads the pool block handle stored in a frame node; memcpy avoids any demand on the alignment of
// the node.
int32_t blkOf(const void *node) {
    int32_t b;
    memcpy(&b, static_cast<const uint8_t *>(node) + ISP_NODE_BLK_OFF, 4);
    return b;
}

// Output 0: a copy of the long exposure or the rounded mean of the long
// exposure and the reference, in the packed layout of the long exposure;
// its node takes the long exposure's geometry, depth, time and sequence
// number.
void meanFrame(const void *lng, const void *ref, void *out, uint32_t w, uint32_t h, uint32_t bits, bool pixels,
               bool mean) {
    const uint32_t p = unitPixels(bits);
    uint8_t *dst = static_cast<uint8_t *>(KZ_POOL_GetBlockVirAddr(blkOf(out)));
    const uint8_t *a = static_cast<const uint8_t *>(KZ_POOL_GetBlockVirAddr(blkOf(lng)));
    const uint8_t *b = ref ? static_cast<const uint8_t *>(KZ_POOL_GetBlockVirAddr(blkOf(ref))) : nullptr;
    uint8_t *on = static_cast<uint8_t *>(out);
    const uint8_t *ln = static_cast<const uint8_t *>(lng);
    // The node is filled in before the pixel checks, so a run scripted without pixels still hands
    // out a described frame.
    memcpy(on + ISP_NODE_WIDTH_OFF, &w, 4);
    memcpy(on + ISP_NODE_HEIGHT_OFF, &h, 4);
    memcpy(on + ISP_NODE_TIME_OFF, ln + ISP_NODE_TIME_OFF, 16);
    on[ISP_NODE_RAW_OFF] = static_cast<uint8_t>(bits);
    on[ISP_NODE_EXPO_OFF] = 0;
    // The physical address is that of the output's own block, not one carried over from the long
    // exposure.
    const uint64_t phys = KZ_POOL_Handle2PhysAddr(blkOf(out));
    memcpy(on + ISP_NODE_PHYS_OFF, &phys, 8);
    if (!dst || !a || !pixels)
        return;
    // An unknown depth has p of 0 and cannot be averaged, so it is copied as two bytes per sample.
    // Otherwise a row is rounded up to whole units: at 10 bits a width of 1920 makes 160 units or
    // 2560 bytes, and 1921 makes 161 units or 2576 bytes.
    if (!mean || !p) {
        // A copy of the long exposure (any layout: its rows of the pipe's size).
        const size_t bytes = p ? (w + p - 1) / p * static_cast<size_t>(h) * 16 : static_cast<size_t>(w) * h * 2;
        memcpy(dst, a, bytes);
        return;
    }
    // Rows follow each other with no padding beyond the whole unit, so the frame can be walked as
    // one run of units.
    const size_t units = (w + p - 1) / p * static_cast<size_t>(h);
    // Sixteen is the largest count unitPixels returns, for 8-bit data.
    uint16_t sa[16], sb[16];
    for (size_t u = 0; u < units; ++u) {
        unpackUnit(a + 16 * u, bits, p, sa);
        // Without a reference the second operand is zero, so the output is about half the long
        // exposure: 101 becomes 51.
        if (b)
            unpackUnit(b + 16 * u, bits, p, sb);
        else
            memset(sb, 0, sizeof sb);
        // The sum is taken in 32 bits because two 16-bit samples can overflow 16. Halves round up,
        // so 100 and 101 give 101, and the mean never exceeds the larger input, which keeps it
        // within the depth packUnit expects.
        for (uint32_t i = 0; i < p; ++i)
            sa[i] = static_cast<uint16_t>((static_cast<uint32_t>(sa[i]) + sb[i] + 1u) >> 1);
        packUnit(sa, bits, p, dst + 16 * u);
    }
}

// Blocks the run while its pipe is scripted to hold. The hold flag is not cleared by a release, so
// the next run on the pipe is held too.
void waitHold(uint32_t pipe) {
    Interim &s = im();
    std::unique_lock<std::mutex> g(s.mu);
    if (!s.script[pipe].hold)
        return;
    // Read under the same lock as the wait, so a release that comes after the run is counted as
    // held cannot be missed.
    const uint64_t seen = s.releases;
    ++s.held[pipe];
    // Wakes a test waiting in kz_isp_npu_wait_held.
    s.cv.notify_all();
    // The mutex is given up while waiting. After ten seconds the run goes on as if released, so a
    // forgotten release does not hang it.
    s.cv.wait_for(g, std::chrono::seconds(10), [&] { return s.releases != seen; });
    --s.held[pipe];
}

// Needs both records of the pipe. The order is log, take output frames, write pixels, call back,
// delay, hold, and only then report the scripted result.
int32_t hdrnrRun(IspNpuManager *mgr, uint32_t pipe, IspNpuHdrnrRunInput *in) {
    IspNpuPipeState *st = npuPipe(mgr, pipe);
    if (!st || !mgr->model_mgr_cfg->pipe[pipe]) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID_WITH_PIPE] [PIPE:%d] error: pointer is null!\n", int(pipe));
        return -1;
    }
    kz_isp_npu_script_t sc;
    {
        // A copy, so a script changed during the run does not affect it, except for the hold flag,
        // which waitHold reads afresh.
        std::lock_guard<std::mutex> g(im().mu);
        sc = im().script[pipe];
    }
    record("kz_isp_npu_run", pipe,
           {in->hdr_mode, in->caller0[0], in->caller0[1], in->caller0[2], static_cast<int64_t>(in->raw_bits),
            in->offset[0], in->offset[1], in->prev_version, in->hsk_callback ? 1 : 0, in->summary ? 1 : 0});
    // Zero in the script means the default, type 1 and version 2.
    const uint32_t type = sc.model_type ? sc.model_type : 1;
    const uint32_t version = sc.version ? sc.version : 2;
    // Version 3 takes the count from the script, with 0 read as 1; other versions derive it from
    // the model type, so type 1 gives one output and type 8 gives two. At most two frames are
    // taken, whatever the count.
    uint32_t outs = 1;
    if (version == 3)
        outs = sc.out_count ? sc.out_count : 1;
    else if (type == 4 || type == 8 || type == 11 || type == 12 || type == 14 || type == 15 || type == 20 ||
             type == 22 || type == 23 || type == 28 || type == 29 || type == 32)
        outs = 2;
    in->out_buf[0] = static_cast<KZ_VIDEO_FRAME_T *>(ISP_SYS_BUF_GET(pipe, 5));
    in->out_buf[1] = outs > 1 ? static_cast<KZ_VIDEO_FRAME_T *>(ISP_SYS_BUF_GET(pipe, 5)) : nullptr;
    in->version = version;
    in->model_type = type;
    JointExtraInfo &meta = im().meta[pipe];
    memset(&meta, 0, sizeof meta);
    meta.output_blob_count = static_cast<uint8_t>(outs);
    in->v3_meta = version == 3 ? &meta : nullptr;
    // out_buf is left as filled, so the first frame may be set even though the run returns -1 for
    // want of the second.
    if (!in->out_buf[0] || (outs > 1 && !in->out_buf[1]))
        return -1;
    uint32_t bits = in->long_frame ? static_cast<const uint8_t *>(static_cast<void *>(in->long_frame))[ISP_NODE_RAW_OFF]
                                   : 0;
    // A frame whose node has no usable depth falls back to the depth given at create.
    if (!unitPixels(bits))
        bits = st->raw_bits;
    // Without a long exposure the output frame is handed out unwritten. The first two caller0
    // values serve as width and height.
    if (in->long_frame)
        meanFrame(in->long_frame, in->prev_output, in->out_buf[0], in->caller0[0], in->caller0[1], bits,
                  !sc.no_pixels, sc.mean != 0);
    if (in->summary) {
        in->summary->again = 1;
        in->summary->iso = 100;
    }
    // Called once the output is written but before the delay and the hold, and also when the run
    // is scripted to fail. The mutex is not held here, so the callback may use the functions that
    // take it.
    if (in->hsk_callback)
        in->hsk_callback(pipe, in->out_buf[0]);
    if (sc.delay_ms)
        kz_clock_sleep_us(static_cast<uint64_t>(sc.delay_ms) * 1000u);
    waitHold(pipe);
    // The failure comes last, so a failed run still has its outputs and version fields filled.
    return sc.fail ? -1 : 0;
}

} // namespace

extern "C" {

int32_t kz_isp_npu_create(IspNpuManager *mgr, uint32_t pipe, void *param) {
    // Branches off before the null checks, so for these tasks a null param reaches their own
    // create.
    if (mgr && (mgr->task_type == ISP_NPU_TASK_EIS || mgr->task_type == ISP_NPU_TASK_PFR))
        return kz_npu_isp_eis_pfr_create(mgr, pipe, param);
    if (!mgr || !param || !mgr->model_mgr_cfg || !mgr->npu_mgr_cfg) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    if (!pipeOk(pipe))
        return -1;
    const auto *t = static_cast<const IspNpuTableParam *>(param);
    record("kz_isp_npu_create", pipe, {t->width, t->height, t->raw_type, t->hdr_mode, t->npu_mode, t->bayer,
                                       t->strategy_mode, t->dummy, t->auto_num, t->dummy_num});
    // Comes after the log entry and before any change: a scripted failure is counted as a call,
    // and the pipe keeps the records it had.
    if (failing("kz_isp_npu_create"))
        return -1;
    // Creating a pipe again replaces its state, while an existing model record is reused and its
    // table rebuilt.
    free(mgr->npu_mgr_cfg->pipe[pipe]);
    auto *st = static_cast<IspNpuPipeState *>(calloc(1, sizeof(IspNpuPipeState)));
    IspNpuModelPipe *mp = modelPipe(mgr, pipe, true);
    if (!st || !mp) {
        free(st);
        // The old state is already freed, so the slot must be cleared or destroy would free it
        // twice.
        mgr->npu_mgr_cfg->pipe[pipe] = nullptr;
        return -1;
    }
    st->pipe = static_cast<uint8_t>(pipe);
    st->width = static_cast<uint16_t>(t->width);
    st->height = static_cast<uint16_t>(t->height);
    st->ready = 1;
    st->raw_bits = t->raw_type;
    st->hdr_mode = t->hdr_mode;
    st->npu_mode = t->npu_mode;
    st->bayer = t->bayer;
    st->cfg_a = t->cfg_a;
    st->cfg_b = t->cfg_b;
    mgr->npu_mgr_cfg->pipe[pipe] = st;
    tableFrom(*mp, *t);
    std::lock_guard<std::mutex> g(im().mu);
    // Kept for isp_npu_table_param_get. The copy is per pipe, not per manager, so the last writer
    // for a pipe number wins.
    im().param[pipe] = *t;
    return 0;
}

// Frees the records before asking for a scripted failure, so -1 from that point still means the
// pipe is gone. A pipe that was never created returns 0 as well.
int32_t kz_isp_npu_destroy(IspNpuManager *mgr, uint32_t pipe) {
    if (mgr && (mgr->task_type == ISP_NPU_TASK_EIS || mgr->task_type == ISP_NPU_TASK_PFR))
        return kz_npu_isp_eis_pfr_destroy(mgr, pipe);
    if (!mgr || !mgr->model_mgr_cfg || !mgr->npu_mgr_cfg || !pipeOk(pipe))
        return -1;
    record("kz_isp_npu_destroy", pipe, {});
    free(mgr->npu_mgr_cfg->pipe[pipe]);
    mgr->npu_mgr_cfg->pipe[pipe] = nullptr;
    free(mgr->model_mgr_cfg->pipe[pipe]);
    mgr->model_mgr_cfg->pipe[pipe] = nullptr;
    return failing("kz_isp_npu_destroy") ? -1 : 0;
}

int32_t kz_isp_npu_run(IspNpuManager *mgr, uint32_t pipe, IspNpuRunInput *input) {
    if (!mgr || !input) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    if (!pipeOk(pipe))
        return -1;
    // Here, unlike in create, the pointers and the pipe range are checked before the EIS and PFR
    // branch.
    if (mgr->task_type == ISP_NPU_TASK_EIS || mgr->task_type == ISP_NPU_TASK_PFR)
        return kz_npu_isp_eis_pfr_run(mgr, pipe, input);
    if (mgr->task_type != ISP_NPU_TASK_HDRNR) {
        KZ_ISP_LOG_ERR("error task type!\n");
        return -1;
    }
    return hdrnrRun(mgr, pipe, &input->hdrnr);
}

// The name is the log entry, the failure key and the choice of field in one, so it must match the
// strings compared below. All three setters, bypass included, need a current table.
static int32_t modeSet(const char *name, IspNpuManager *mgr, uint32_t pipe, uint32_t v) {
    if (!mgr || !pipeOk(pipe))
        return -1;
    record(name, pipe, {v});
    if (failing(name))
        return -1;
    IspNpuModelPipe *mp = modelPipe(mgr, pipe, false);
    if (!mp || !mp->cur_table) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID_WITH_PIPE] [PIPE:%d] error: pointer is null!\n", int(pipe));
        return -1;
    }
    // Taken only now because record and failing lock the same mutex themselves.
    std::lock_guard<std::mutex> g(im().mu);
    if (strcmp(name, "isp_npu_auto_mode_set") == 0) {
        // The live table and the saved parameters change together, so isp_npu_table_param_get
        // reports the mode in use.
        mp->cur_table->strategy_mode = v;
        im().param[pipe].strategy_mode = v;
    } else if (strcmp(name, "isp_npu_ref_mode_set") == 0) {
        mp->cur_table->ref_mode = static_cast<uint8_t>(v);
        im().param[pipe].ref_mode = static_cast<uint8_t>(v);
    } else {
        im().bypass[pipe] = v;
    }
    return 0;
}
int32_t isp_npu_bypass_set(IspNpuManager *mgr, uint32_t pipe, uint32_t bypass) {
    return modeSet("isp_npu_bypass_set", mgr, pipe, bypass);
}
int32_t isp_npu_auto_mode_set(IspNpuManager *mgr, uint32_t pipe, uint32_t mode) {
    return modeSet("isp_npu_auto_mode_set", mgr, pipe, mode);
}
int32_t isp_npu_ref_mode_set(IspNpuManager *mgr, uint32_t pipe, uint32_t mode) {
    return modeSet("isp_npu_ref_mode_set", mgr, pipe, mode);
}

// wbt receives the member's name and model its path, and both buffers must hold ISP_NPU_NAME_LEN
// bytes. The four strengths are the cur_ values, zero until isp_npu_cur_member_set has set them.
int32_t isp_npu_cur_member_get(IspNpuManager *mgr, uint32_t pipe, char *wbt, char *model, uint8_t *l2d, uint8_t *l3d,
                               uint8_t *smr, uint8_t *sbr, uint8_t *tmr, uint8_t *tbr, int16_t *bin, int16_t *bout) {
    if (!mgr || !wbt || !model || !l2d || !l3d || !smr || !sbr || !tmr || !tbr || !bin || !bout || !pipeOk(pipe))
        return -1;
    record("isp_npu_cur_member_get", pipe, {});
    IspNpuModelPipe *mp = modelPipe(mgr, pipe, false);
    IspNpuModelMember *m = mp ? mp->cur_member : nullptr;
    // A missing member returns before failing() is asked, so it uses up no scripted failure.
    if (!m || failing("isp_npu_cur_member_get")) {
        KZ_ISP_LOG_ERR("[PIPE:%d] cur member get failed, model_attr:%p, ret:%d\n", int(pipe), static_cast<void *>(m),
                       -1);
        return -1;
    }
    snprintf(wbt, ISP_NPU_NAME_LEN, "%s", m->name);
    snprintf(model, ISP_NPU_NAME_LEN, "%s", m->path);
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

// Makes a member of the current table current and writes the given values into it. They stay in
// that member when another is chosen later, until the table is rebuilt or replaced.
int32_t isp_npu_cur_member_set(IspNpuManager *mgr, uint32_t pipe, const char *model, uint8_t l2d, uint8_t l3d,
                               uint8_t smr, uint8_t sbr, uint8_t tmr, uint8_t tbr, int16_t bin, int16_t bout) {
    if (!mgr || !model || !pipeOk(pipe)) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    record("isp_npu_cur_member_set", pipe, {l2d, l3d, smr, sbr, tmr, tbr, bin, bout}, model);
    if (failing("isp_npu_cur_member_set"))
        return -1;
    IspNpuModelPipe *mp = modelPipe(mgr, pipe, false);
    if (!mp || !mp->cur_table)
        return -1;
    // Strategy mode 1 refuses a manual choice; isp_npu_auto_mode_set with another value lifts
    // this.
    if (mp->cur_table->strategy_mode == 1) {
        KZ_ISP_LOG_ERR("[PIPE:%d] Please switch to manual mode first!\n", int(pipe));
        return -1;
    }
    IspNpuModelMember *m = findMember(mp->cur_table, model);
    if (!m) {
        KZ_ISP_LOG_ERR("[PIPE:%d] model[%s] isn`t in the table!\n", int(pipe), model);
        return -1;
    }
    m->level_2d = l2d;
    m->level_3d = l3d;
    m->cur_spatial_mr = smr;
    m->cur_spatial_br = sbr;
    m->cur_temporal_mr = tmr;
    m->cur_temporal_br = tbr;
    m->bias_in = bin;
    m->bias_out = bout;
    mp->cur_member = m;
    return 0;
}

// Rebuilds the table of a pipe that already has a model record and does not make one. A manual
// choice is lost: the current member goes back to the one tableFrom picks and the cur_ strengths
// to zero. The pipe state from create is untouched.
static int32_t tableUpdate(const char *name, IspNpuManager *mgr, uint32_t pipe, const IspNpuTableParam *param) {
    if (!mgr || !param || !pipeOk(pipe))
        return -1;
    record(name, pipe, {param->strategy_mode, param->dummy, param->ref_mode, param->auto_num, param->dummy_num});
    if (failing(name))
        return -1;
    IspNpuModelPipe *mp = modelPipe(mgr, pipe, false);
    if (!mp)
        return -1;
    tableFrom(*mp, *param);
    std::lock_guard<std::mutex> g(im().mu);
    im().param[pipe] = *param;
    return 0;
}
int32_t isp_npu_table_param_update(IspNpuManager *mgr, uint32_t pipe, const IspNpuTableParam *param) {
    return tableUpdate("isp_npu_table_param_update", mgr, pipe, param);
}
int32_t isp_npu_table_affine_param_update(IspNpuManager *mgr, uint32_t pipe, const IspNpuTableParam *param) {
    return tableUpdate("isp_npu_table_affine_param_update", mgr, pipe, param);
}

int32_t isp_npu_table_param_get(IspNpuManager *mgr, uint32_t pipe, IspNpuTableParam *out) {
    if (!mgr || !out || !pipeOk(pipe))
        return -1;
    record("isp_npu_table_param_get", pipe, {});
    // The saved parameters outlive destroy, so the pipe's state is checked to keep stale ones from
    // being returned.
    if (!npuPipe(mgr, pipe) || failing("isp_npu_table_param_get")) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    std::lock_guard<std::mutex> g(im().mu);
    *out = im().param[pipe];
    return 0;
}

// Replaces the pipe's whole script, so fields left at zero go back to their defaults.
void kz_isp_npu_script(uint32_t pipe, const kz_isp_npu_script_t *script) {
    if (pipe >= ISP_NPU_PIPE_MAX || !script)
        return;
    std::lock_guard<std::mutex> g(im().mu);
    im().script[pipe] = *script;
}

// Clears scripts, failures and the log, but not the saved parameters. Held runs are let go too;
// their held counts are not zeroed here because each run lowers its own as it wakes.
void kz_isp_npu_testing_reset(void) {
    Interim &s = im();
    std::lock_guard<std::mutex> g(s.mu);
    for (auto &sc : s.script)
        sc = kz_isp_npu_script_t{};
    s.fail.clear();
    s.calls.clear();
    ++s.releases;
    s.cv.notify_all();
}

// Entries for the same name add up: 1 and then 2 make three failures. A count of zero or less
// never fires.
void kz_isp_npu_fail(const char *name, int times) {
    if (!name)
        return;
    std::lock_guard<std::mutex> g(im().mu);
    im().fail.emplace_back(name, times);
}

// Lets go the runs held at this moment on every pipe; a run that arrives later waits for the next
// release.
void kz_isp_npu_release(void) {
    Interim &s = im();
    std::lock_guard<std::mutex> g(s.mu);
    ++s.releases;
    s.cv.notify_all();
}

// Returns 0 once a run is held on the pipe, at once if one already is, and -1 on timeout. Waiting
// here before kz_isp_npu_release ensures the release is not spent before the run has arrived.
int32_t kz_isp_npu_wait_held(uint32_t pipe, uint32_t timeout_ms) {
    if (pipe >= ISP_NPU_PIPE_MAX)
        return -1;
    Interim &s = im();
    std::unique_lock<std::mutex> g(s.mu);
    return s.cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return s.held[pipe] > 0; }) ? 0 : -1;
}

// A null name counts all logged calls.
uint32_t kz_isp_npu_call_count(const char *name) {
    std::lock_guard<std::mutex> g(im().mu);
    uint32_t n = 0;
    for (const auto &c : im().calls)
        n += !name || strcmp(c.name, name) == 0;
    return n;
}

// Copies the n-th matching call, counted from zero; out may be null to test only that it exists.
int32_t kz_isp_npu_call_get(const char *name, uint32_t n, kz_isp_npu_call_t *out) {
    std::lock_guard<std::mutex> g(im().mu);
    // n drops only on a match. With calls A, B, A and n of 1 for A, the first A lowers n to 0, B
    // is passed over, and the second A is returned.
    for (const auto &c : im().calls)
        if ((!name || strcmp(c.name, name) == 0) && n-- == 0) {
            if (out)
                *out = c;
            return 0;
        }
    return -1;
}

} // extern "C"
