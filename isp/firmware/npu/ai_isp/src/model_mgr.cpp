// The NPU model manager's records: creation and destruction by task type,
// HDR-NR table configuration, the table switch and the standby-table update,
// the strength update in place, the read-back, the current member, the mode
// words and the group features of the current table.
#include <stdlib.h>
#include <string.h>

#include "model_mgr_inner.h"

using namespace npu_model;

namespace {

// Common entry guard of the HDR-NR calls. The pipe number is checked before it indexes the slot
// array. The slot is cast without a look at task_type, so the configuration must be one whose
// slots hold IspNpuModelPipe records, not the single-model records of EIS or PFR.
IspNpuModelPipe *hdrnrPipe(IspNpuModelMgrConfig *cfg, uint32_t pipe)
{
    if (!checkPtr(cfg) || !checkPipe(pipe))
        return nullptr;
    auto *p = static_cast<IspNpuModelPipe *>(cfg->pipe[pipe]);
    if (!checkPipePtr(pipe, p))
        return nullptr;
    return p;
}

// The pipe's current table, with the guard messages when there is none.
IspNpuModelTable *currentOf(IspNpuModelMgrConfig *cfg, uint32_t pipe)
{
    IspNpuModelPipe *p = hdrnrPipe(cfg, pipe);
    if (!p)
        return nullptr;
    IspNpuModelTable *t = curTable(p);
    if (!checkPtr(t))
        return nullptr;
    return t;
}

// Tells by address alone whether m is a member slot of t. The span from the start of auto_lcg to
// the end of dummy_hcg is treated as one run of members, so the four lists must stay adjacent in
// the table. An address two member sizes past the start passes; one a few bytes further fails the
// remainder test.
bool inTable(const IspNpuModelTable *t, const IspNpuModelMember *m)
{
    auto *lo = reinterpret_cast<const uint8_t *>(&t->auto_lcg[0]);
    auto *hi = reinterpret_cast<const uint8_t *>(&t->dummy_hcg[ISP_NPU_GRP_MEMBER_MAX]);
    auto *at = reinterpret_cast<const uint8_t *>(m);
    return at >= lo && at < hi && (at - lo) % sizeof(IspNpuModelMember) == 0;
}

// An entry the configuration takes into the table (the loading walks the
// same entries, so members and handles agree).
bool accepted(const IspNpuModelTable *t, const IspNpuTableEntry &e, bool dummy)
{
    // The HDR mode is compared first, so the member type is judged only for entries that belong to
    // this table's mode.
    if (e.hdr_mode != t->hdr_mode)
        return false;
    return dummy ? e.member_type == ISP_NPU_ENTRY_DUMMY
                 : (e.member_type == ISP_NPU_ENTRY_SDR || e.member_type == ISP_NPU_ENTRY_HDR);
}

// One pass for both groups, with dummy choosing the entry list and the member lists. An entry of
// the wrong mode or type is only skipped, while too many reference points or a full member list
// end the pass with -1. Members already added stay in t on that exit, and the caller clears them.
int32_t configGroup(uint32_t pipe, const IspNpuTableParam *param, IspNpuModelTable *t, bool dummy)
{
    const IspNpuTableEntry *entries = dummy ? param->dummy_entry : param->auto_entry;
    uint32_t n = dummy ? param->dummy_num : param->auto_num;
    for (uint32_t i = 0; i < n; ++i) {
        const IspNpuTableEntry &e = entries[i];
        char name[ISP_NPU_NAME_LEN], path[ISP_NPU_NAME_LEN];
        copyName(name, e.name);
        copyName(path, e.path);
        // This test repeats the one in accepted() so that a mode mismatch gets its own message
        // with the model name. What reaches accepted() afterwards can fail only on its type.
        if (e.hdr_mode != t->hdr_mode) {
            KZ_ISP_LOG_ERR("[PIPE:%d] model[%s] hdr_mode:%d is unmatched!\n", static_cast<int>(pipe), name,
                           static_cast<int>(e.hdr_mode));
            continue;
        }
        KZ_ISP_LOG_INFO("[PIPE:%d] idx:%d, hcg_mode:%d, rawbits:%d, hdr:%d, member_type:%d, iso:%d %d\n",
                        static_cast<int>(pipe), static_cast<int>(i), e.cg_mode, e.raw_bits,
                        static_cast<int>(e.hdr_mode), static_cast<int>(e.member_type), static_cast<int>(e.iso_min),
                        static_cast<int>(e.iso_max));
        KZ_ISP_LOG_INFO("[PIPE:%d] path:%s\n", static_cast<int>(pipe), path);
        if (!accepted(t, e, dummy)) {
            KZ_ISP_LOG_ERR("[PIPE:%d] ISP_NPU_MODEL_TYPE:%d invalid!\n", static_cast<int>(pipe),
                           static_cast<int>(e.member_type));
            continue;
        }
        // The loading copies this many reference points into lists of 16.
        if (e.ref_num > ISP_NPU_REF_POINT_MAX) {
            KZ_ISP_LOG_ERR("[PIPE:%d] model[%s] ref num:%d above %d\n", static_cast<int>(pipe), name, e.ref_num,
                           ISP_NPU_REF_POINT_MAX);
            return -1;
        }
        // Dummy members are stored under one member type of their own, while auto members keep the
        // SDR or HDR type of their entry.
        uint32_t type = dummy ? ISP_NPU_MEMBER_DUMMY : e.member_type;
        // After the auto pass last_type holds the type of the last accepted auto entry. The dummy
        // pass leaves it alone.
        if (!dummy)
            t->last_type = e.member_type;
        if (isp_npu_model_mgr_add_member(pipe, t, dummy ? 1u : 0u, &e, type, 3u) != 0)
            return -1;
    }
    return 0;
}

// Gives back what a loaded EIS or PFR record holds but not the record itself, which the caller
// frees. Handles are touched only in the LOADED state, and the state ends as UNLOADED in either
// case, so a second call releases nothing twice.
void releaseSingle(AiKitContext *kit, IspNpuSingleModel *m)
{
    if (m->state == ISP_NPU_TABLE_LOADED) {
        if (m->handle) {
            // The version stored in the record picks the destroy call that goes with its handle,
            // so it must not change between load and release.
            if (m->version == 3)
                kz_ai_kit_destroy_handle(kit, m->handle);
            else
                kz_ai_kit_destroy_semantic_handle(kit, m->handle);
        }
        if (m->meta)
            kz_instract_v2_mode_meta_data_free(static_cast<InstractMetaInfo *>(m->meta));
        fileBufFree(m->file_buf);
        m->handle = nullptr;
        m->v3_handle = nullptr;
        m->meta = nullptr;
        m->file_buf = nullptr;
    }
    m->state = ISP_NPU_TABLE_UNLOADED;
}

// The kit's resources go first because the handles are read from the record. The slot is cleared
// last, which leaves it ready for a new create.
int32_t singleDestroy(IspNpuModelMgrConfig *cfg, uint32_t pipe)
{
    auto *m = static_cast<IspNpuSingleModel *>(cfg->pipe[pipe]);
    if (!checkPipePtr(pipe, m))
        return -1;
    releaseSingle(cfg->kit_ctx, m);
    KZ_ISP_LOG_INFO("NPU_MODEL_MGR_CTX pipe cfg:%d destroy!\n", static_cast<int>(pipe));
    free(m);
    cfg->pipe[pipe] = nullptr;
    return 0;
}

// Unloads whichever of the two tables is loaded, then frees the record. Both must be looked at,
// because a standby table may be loaded and waiting for its switch. A failed unload returns before
// the free, so cfg->pipe still points to a valid record.
int32_t hdrnrDestroy(IspNpuModelMgrConfig *cfg, uint32_t pipe)
{
    auto *p = static_cast<IspNpuModelPipe *>(cfg->pipe[pipe]);
    if (!checkPipePtr(pipe, p))
        return -1;
    IspNpuModelTable *tables[2] = {&p->table_a, &p->table_b};
    for (IspNpuModelTable *t : tables) {
        // On a repeated destroy this also passes over a table that an earlier try already took out
        // of the LOADED state.
        if (t->state != ISP_NPU_TABLE_LOADED)
            continue;
        int32_t rc = __isp_npu_model_mgr_table_unload(cfg, pipe, t);
        if (rc != 0) {
            // The record stays, with what it still holds, for another try.
            KZ_ISP_LOG_ERR("[PIPE:%d] model table unload faile!\n", static_cast<int>(pipe));
            return rc;
        }
    }
    p->table_a.state = ISP_NPU_TABLE_EMPTY;
    p->table_b.state = ISP_NPU_TABLE_EMPTY;
    curTableSet(p, nullptr);
    curMemberSet(p, nullptr);
    pendingSet(p, 0);
    p->strategy = nullptr;
    KZ_ISP_LOG_INFO("NPU_MODEL_MGR_CTX pipe cfg:%d destroy!\n", static_cast<int>(pipe));
    free(p);
    cfg->pipe[pipe] = nullptr;
    return 0;
}

// The record's real type is known only from cfg->task_type, so the task type must stay as it was
// at creation for as long as a slot is filled. Otherwise the record would be cast to the wrong
// structure.
int32_t destroyAny(IspNpuModelMgrConfig *cfg, uint32_t pipe)
{
    switch (cfg->task_type) {
    case ISP_NPU_TASK_HDRNR: return hdrnrDestroy(cfg, pipe);
    case ISP_NPU_TASK_EIS:
    case ISP_NPU_TASK_PFR: return singleDestroy(cfg, pipe);
    default: KZ_ISP_LOG_ERR("error task type:%d!\n", static_cast<int>(cfg->task_type)); return -1;
    }
}

// Makes room for a new record of the pipe: the previous one is destroyed.
bool dropPrevious(IspNpuModelMgrConfig *cfg, uint32_t pipe)
{
    // An empty slot counts as success here. On failure the old record remains in the slot, and the
    // caller has to free the new one it has allocated.
    if (!cfg->pipe[pipe])
        return true;
    if (destroyAny(cfg, pipe) != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] previous model record destroy failed!\n", static_cast<int>(pipe));
        return false;
    }
    return true;
}

// Creates the record and loads its model in one call. The new record is allocated before the
// previous one is dropped, so running out of memory leaves the old model in place.
int32_t eisCreate(IspNpuModelMgrConfig *cfg, uint32_t pipe, const IspNpuEisModelParam *param)
{
    auto *m = static_cast<IspNpuSingleModel *>(calloc(1, sizeof(IspNpuSingleModel)));
    if (!m) {
        KZ_ISP_LOG_ERR("[PIPE:%d] malloc p_model_mgr_pipe_cfg failed!\n", static_cast<int>(pipe));
        return -1;
    }
    if (!dropPrevious(cfg, pipe)) {
        free(m);
        return -1;
    }
    m->width = param->width;
    m->height = param->height;
    copyName(m->path, param->path);
    copyName(m->name, param->name);
    m->state = ISP_NPU_TABLE_EMPTY;
    // The slot owns the record from here on, before the load. If the load fails, the record is not
    // freed here but stays in the slot until a destroy or the next create removes it.
    cfg->pipe[pipe] = m;
    if (__isp_npu_model_mgr_eis_member_load(cfg, pipe, m) != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] model:%s load failed!\n", static_cast<int>(pipe), m->name);
        return -1;
    }
    return 0;
}

// Works as eisCreate does, except that param is also an output: the loader receives it, and its
// loaded field reports the outcome.
int32_t pfrCreate(IspNpuModelMgrConfig *cfg, uint32_t pipe, IspNpuPfrModelParam *param)
{
    // Cleared before the first thing that can fail, so an early return does not leave an old value
    // from the caller.
    param->loaded = 0;
    auto *m = static_cast<IspNpuSingleModel *>(calloc(1, sizeof(IspNpuSingleModel)));
    if (!m) {
        KZ_ISP_LOG_ERR("[PIPE:%d] malloc p_model_mgr_pipe_cfg failed!\n", static_cast<int>(pipe));
        return -1;
    }
    if (!dropPrevious(cfg, pipe)) {
        free(m);
        return -1;
    }
    copyName(m->path, param->path);
    copyName(m->name, param->name);
    m->state = ISP_NPU_TABLE_EMPTY;
    cfg->pipe[pipe] = m;
    if (__isp_npu_model_mgr_pfr_member_load(cfg, pipe, m, param) != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] model:%s load failed!\n", static_cast<int>(pipe), m->name);
        // The loader had write access to param, so the flag is cleared again to agree with the
        // error return.
        param->loaded = 0;
        return -1;
    }
    return 0;
}

// Configures and loads table_a of a fresh record and makes it current. table_b stays unused until
// a parameter update fills it as the standby table. The calloc matters beyond tidiness:
// table_config reads the table's state before it clears the table.
int32_t hdrnrCreate(IspNpuModelMgrConfig *cfg, uint32_t pipe, const IspNpuTableParam *param)
{
    auto *p = static_cast<IspNpuModelPipe *>(calloc(1, sizeof(IspNpuModelPipe)));
    if (!p) {
        KZ_ISP_LOG_ERR("[PIPE:%d] malloc model_mgr_pipe_cfg failed!\n", static_cast<int>(pipe));
        return -1;
    }
    if (!dropPrevious(cfg, pipe)) {
        free(p);
        return -1;
    }
    // The pointers are set to null before the record enters the slot. Until the load has
    // succeeded, calls on this pipe find no current table and are refused.
    pendingSet(p, 0);
    curTableSet(p, nullptr);
    curMemberSet(p, nullptr);
    p->strategy = __isp_npu_model_mgr_strategy_default;
    cfg->pipe[pipe] = p;
    if (__isp_npu_model_mgr_table_config(pipe, param, &p->table_a) != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] model table config failed!\n", static_cast<int>(pipe));
        return -1;
    }
    if (__isp_npu_model_mgr_table_load(cfg, pipe, param, &p->table_a) != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] model table load failed!\n", static_cast<int>(pipe));
        // Gives back the part of the table that was loaded before the failure. The record stays in
        // the slot without a current table, so it can still be destroyed or replaced.
        __isp_npu_model_mgr_table_unload(cfg, pipe, &p->table_a);
        return -1;
    }
    // The table becomes current only now that it is fully loaded. A table with high-gain members
    // alone, where auto_lcg_num is 0, starts without a current member.
    curTableSet(p, &p->table_a);
    curMemberSet(p, p->table_a.auto_lcg_num ? &p->table_a.auto_lcg[0] : nullptr);
    pendingSet(p, 0);
    return 0;
}

// Builds the entry form of a member for the read-back. Size and raw bits come from the table, the
// rest from the member. The lists are copied whole, whatever ref_num says, so the lists of both
// structures must have the same size.
void entryFrom(IspNpuTableEntry &e, const IspNpuModelTable &t, const IspNpuModelMember &m, uint32_t type)
{
    // The target lies in the caller's buffer, so it is cleared first to keep old content out of
    // fields that are not set below.
    memset(&e, 0, sizeof e);
    e.member_type = type;
    e.width = t.width;
    e.height = t.height;
    e.raw_bits = t.raw_bits;
    e.cg_mode = m.cg_mode;
    e.hdr_mode = m.hdr_mode;
    e.iso_min = m.iso_min;
    e.iso_max = m.iso_max;
    e.level_2d = m.level_2d;
    e.level_3d = m.level_3d;
    e.ref_num = m.ref_num;
    memcpy(e.ref_value, m.ref_value, sizeof e.ref_value);
    memcpy(e.spatial_mr, m.spatial_mr, sizeof e.spatial_mr);
    memcpy(e.spatial_br, m.spatial_br, sizeof e.spatial_br);
    memcpy(e.temporal_mr, m.temporal_mr, sizeof e.temporal_mr);
    memcpy(e.temporal_br, m.temporal_br, sizeof e.temporal_br);
    e.bias_in = m.bias_in;
    e.bias_out = m.bias_out;
    copyName(e.path, m.path);
    copyName(e.name, m.name);
}

// The strengths of one group's entries into the members of the same name.
void affineGroup(const IspNpuTableEntry *entries, uint32_t n, IspNpuModelMember *lcg, uint32_t lcgNum,
                 IspNpuModelMember *hcg, uint32_t hcgNum)
{
    // Entries are taken in order, so if two carry the same name the later one decides. A name that
    // matches no member is passed over without an error.
    for (uint32_t i = 0; i < n; ++i) {
        const IspNpuTableEntry &e = entries[i];
        IspNpuModelMember *m = nullptr;
        // The !m condition ends the search at the first hit. The lcg list comes first, so a name
        // present in both lists changes only the lcg member.
        for (uint32_t k = 0; !m && k < lcgNum; ++k)
            if (fieldIs(e.name, lcg[k].name))
                m = &lcg[k];
        for (uint32_t k = 0; !m && k < hcgNum; ++k)
            if (fieldIs(e.name, hcg[k].name))
                m = &hcg[k];
        if (!m)
            continue;
        // Only the reference points and strengths are replaced. The gain mode, ISO range, path and
        // whatever was loaded for the member stay as they are, which is why no reload follows.
        m->ref_num = e.ref_num;
        memcpy(m->ref_value, e.ref_value, sizeof m->ref_value);
        memcpy(m->spatial_mr, e.spatial_mr, sizeof m->spatial_mr);
        memcpy(m->spatial_br, e.spatial_br, sizeof m->spatial_br);
        memcpy(m->temporal_mr, e.temporal_mr, sizeof m->temporal_mr);
        memcpy(m->temporal_br, e.temporal_br, sizeof m->temporal_br);
    }
}

// Entry and reference-point counts that fit the record's lists.
bool countsFit(uint32_t pipe, const IspNpuTableParam *param)
{
    // The counts are checked first because the loop below uses them to index the entry lists. With
    // both bounded, their sum cannot overflow either.
    if (param->auto_num > ISP_NPU_TABLE_ENTRY_MAX || param->dummy_num > ISP_NPU_TABLE_ENTRY_MAX) {
        KZ_ISP_LOG_ERR("[PIPE:%d] entry num auto:%u dummy:%u above %d\n", static_cast<int>(pipe), param->auto_num,
                       param->dummy_num, ISP_NPU_TABLE_ENTRY_MAX);
        return false;
    }
    // One index runs over both lists. With auto_num 3 and dummy_num 2, i from 0 to 2 reads the
    // auto entries, and i of 3 and 4 reads dummy_entry[0] and dummy_entry[1].
    for (uint32_t i = 0; i < param->auto_num + param->dummy_num; ++i) {
        const IspNpuTableEntry &e = i < param->auto_num ? param->auto_entry[i] : param->dummy_entry[i - param->auto_num];
        if (e.ref_num > ISP_NPU_REF_POINT_MAX) {
            KZ_ISP_LOG_ERR("[PIPE:%d] entry:%u ref num:%d above %d\n", static_cast<int>(pipe), i, e.ref_num,
                           ISP_NPU_REF_POINT_MAX);
            return false;
        }
    }
    return true;
}

} // namespace

namespace npu_model {

// Searches the auto lists before the dummy lists, and lcg before hcg within each, and returns the
// first match. The pointer leads into the table itself, so it is of use only while that table
// stays loaded.
IspNpuModelMember *findByName(IspNpuModelTable *t, const char *name)
{
    struct {
        IspNpuModelMember *list;
        uint32_t n;
    } lists[4] = {{t->auto_lcg, t->auto_lcg_num},
                  {t->auto_hcg, t->auto_hcg_num},
                  {t->dummy_lcg, t->dummy_lcg_num},
                  {t->dummy_hcg, t->dummy_hcg_num}};
    for (auto &l : lists)
        for (uint32_t k = 0; k < l.n && k < ISP_NPU_GRP_MEMBER_MAX; ++k)
            if (fieldIs(name, l.list[k].name))
                return &l.list[k];
    return nullptr;
}

} // namespace npu_model

extern "C" {

// Nothing is kept outside the caller's IspNpuModelMgrConfig, so there is nothing to set up or take
// down here.
int32_t isp_npu_model_mgr_init(void) { return 0; }
int32_t isp_npu_model_mgr_deinit(void) { return 0; }

// The type behind param depends on cfg->task_type, and the caller must pass the structure that
// goes with it. Calling this on a filled slot replaces the record there. For PFR the structure is
// also written to.
int32_t isp_npu_model_mgr_create(IspNpuModelMgrConfig *cfg, uint32_t pipe, void *param)
{
    if (!checkPtr(cfg) || !checkPtr(param) || !checkPipe(pipe))
        return -1;
    KZ_ISP_LOG_INFO("create npu model manager, npu task type:%d\n", static_cast<int>(cfg->task_type));
    switch (cfg->task_type) {
    case ISP_NPU_TASK_HDRNR: return hdrnrCreate(cfg, pipe, static_cast<const IspNpuTableParam *>(param));
    case ISP_NPU_TASK_EIS: return eisCreate(cfg, pipe, static_cast<const IspNpuEisModelParam *>(param));
    case ISP_NPU_TASK_PFR: return pfrCreate(cfg, pipe, static_cast<IspNpuPfrModelParam *>(param));
    default: KZ_ISP_LOG_ERR("error task type:%d!\n", static_cast<int>(cfg->task_type)); return -1;
    }
}

// An empty slot is an error here, unlike in dropPrevious, so a second destroy of the same pipe
// returns -1.
int32_t isp_npu_model_mgr_destroy(IspNpuModelMgrConfig *cfg, uint32_t pipe)
{
    if (!checkPtr(cfg) || !checkPipe(pipe))
        return -1;
    KZ_ISP_LOG_INFO("destroy npu model manager, npu task type:%d\n", static_cast<int>(cfg->task_type));
    if (!checkPipePtr(pipe, cfg->pipe[pipe]))
        return -1;
    return destroyAny(cfg, pipe);
}

// Appends one member to one of the table's four lists. The HDR mode and raw bits come from the
// table, not from the entry, so the caller must already have matched the entry's mode. Reference
// points and strengths are not taken over here and stay zero.
int32_t isp_npu_model_mgr_add_member(uint32_t pipe, IspNpuModelTable *table, uint32_t dummy_group,
                                     const IspNpuTableEntry *entry, uint32_t type, uint32_t type2)
{
    if (!checkPtr(table) || !checkPtr(entry))
        return -1;
    // Gain modes 0 and 2 go to the lcg list, other values to hcg. An entry with cg_mode 1 and
    // dummy_group 1 therefore lands in dummy_hcg.
    bool lcg = entry->cg_mode == 0 || entry->cg_mode == 2;
    IspNpuModelMember *list;
    uint32_t *num;
    if (dummy_group) {
        list = lcg ? table->dummy_lcg : table->dummy_hcg;
        num = lcg ? &table->dummy_lcg_num : &table->dummy_hcg_num;
    } else {
        list = lcg ? table->auto_lcg : table->auto_hcg;
        num = lcg ? &table->auto_lcg_num : &table->auto_hcg_num;
    }
    // The count is also the index of the next free slot, so it has to be below the list size
    // before the slot is written.
    if (*num >= ISP_NPU_GRP_MEMBER_MAX) {
        KZ_ISP_LOG_ERR("[PIPE:%d] %s %s list full (%d members)\n", static_cast<int>(pipe),
                       dummy_group ? "dummy" : "auto", lcg ? "lcg" : "hcg", ISP_NPU_GRP_MEMBER_MAX);
        return -1;
    }
    IspNpuModelMember &m = list[*num];
    memset(&m, 0, sizeof m);
    m.hdr_mode = table->hdr_mode;
    m.raw_bits = table->raw_bits;
    m.cg_mode = entry->cg_mode;
    m.iso_min = entry->iso_min;
    m.iso_max = entry->iso_max;
    m.type = type;
    m.type2 = type2;
    copyName(m.path, entry->path);
    copyName(m.name, entry->name);
    // Counted only once the slot is filled, so the count does not cover a half-written member.
    ++*num;
    return 0;
}

// Turns the parameters into member lists without loading a model. On success the table is
// CONFIGURED; the load is a separate call that the callers make next with the same param.
int32_t __isp_npu_model_mgr_table_config(uint32_t pipe, const IspNpuTableParam *param, IspNpuModelTable *t)
{
    if (!checkPtr(param) || !checkPtr(t))
        return -1;
    // A configured or loaded table is refused, because the memset below would wipe the only record
    // of what it holds. Such a table has to be unloaded first.
    if (t->state != ISP_NPU_TABLE_EMPTY && t->state != ISP_NPU_TABLE_UNLOADED) {
        KZ_ISP_LOG_ERR("[PIPE:%d] model_tbl table_stat:%d is invalid\n", static_cast<int>(pipe),
                       static_cast<int>(t->state));
        return -1;
    }
    memset(t, 0, sizeof *t);
    t->hdr_mode = static_cast<uint8_t>(param->hdr_mode);
    t->raw_bits = static_cast<uint8_t>(param->raw_type);
    t->width = param->width;
    t->height = param->height;
    t->strategy_mode = param->strategy_mode;
    t->dummy = param->dummy;
    t->ref_mode = param->ref_mode;
    // The raw type arrives twice in the parameters and both values must agree. On a mismatch the
    // table is left without members.
    if (param->raw_type2 != param->raw_type) {
        KZ_ISP_LOG_ERR("[PIPE:%d] raw type:%d is unmatched!\n", static_cast<int>(pipe),
                       static_cast<int>(param->raw_type2));
        return -1;
    }
    // Counts beyond the record's 32 entries, reference points beyond 16 or
    // a seventeenth member of a list leave the table empty.
    if (param->auto_num > ISP_NPU_TABLE_ENTRY_MAX || param->dummy_num > ISP_NPU_TABLE_ENTRY_MAX ||
        configGroup(pipe, param, t, false) != 0 || configGroup(pipe, param, t, true) != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] model table config failed!\n", static_cast<int>(pipe));
        memset(t, 0, sizeof *t);
        return -1;
    }
    // The total includes the dummy members. With 4 auto lcg, 2 auto hcg and 1 dummy lcg member,
    // dummy_num is 1 and total_num is 7.
    t->dummy_num = t->dummy_lcg_num + t->dummy_hcg_num;
    KZ_ISP_LOG_INFO("__isp_npu_model_mgr_table_config model_tbl->model_grp.dummy_model_valid_num:%d\n",
                    static_cast<int>(t->dummy_num));
    t->total_num = t->auto_lcg_num + t->auto_hcg_num + t->dummy_num;
    // Reached with zero when the entry lists were empty or each entry was skipped for its mode or
    // type. Skipping is tolerated only as long as one member remains.
    if (t->total_num == 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] model_valid_num:%d configure model table list failed\n", static_cast<int>(pipe),
                       static_cast<int>(t->total_num));
        return -1;
    }
    t->state = ISP_NPU_TABLE_CONFIGURED;
    return 0;
}

// Second half of a table change: table_param_update loads the standby table and sets pending to 1,
// and this call makes that table current and unloads the old one. Without a finished standby it
// does nothing and returns 0, so it can be called regularly.
int32_t isp_npu_model_mgr_table_cur_update(IspNpuModelMgrConfig *cfg, uint32_t pipe)
{
    IspNpuModelPipe *p = hdrnrPipe(cfg, pipe);
    if (!p)
        return -1;
    if (pendingGet(p) != 1)
        return 0;
    IspNpuModelTable *cur = curTable(p);
    IspNpuModelTable *other;
    if (cur == &p->table_a)
        other = &p->table_b;
    else if (cur == &p->table_b)
        other = &p->table_a;
    else {
        KZ_ISP_LOG_ERR("[PIPE:%d] model table switch failed!\n", static_cast<int>(pipe));
        return -1;
    }
    // A request whose table is not loaded is dropped, and the current table stays in use.
    if (other->state != ISP_NPU_TABLE_LOADED) {
        pendingSet(p, 0);
        return 0;
    }
    // The member follows into the new table by model name: nothing of the
    // previous table is used once it is unloaded.
    IspNpuModelMember *was = curMember(p);
    // The name is read from the old table's member, so this must come before the unload. A member
    // found as auto_hcg[2] in one table may sit at another index, or in another list, of the new
    // one.
    IspNpuModelMember *next = was ? findByName(other, was->name) : nullptr;
    // If the name is gone, the first auto lcg member takes over. In manual mode none is chosen in
    // its place, and the current member stays null until one is set.
    if (!next && wordGet(other->strategy_mode) != ISP_NPU_STRATEGY_MANUAL && other->auto_lcg_num)
        next = &other->auto_lcg[0];
    // The pointers move to the new table before the old one is unloaded, so they do not refer to
    // members whose models are being released.
    curTableSet(p, other);
    curMemberSet(p, next);
    int32_t rc = __isp_npu_model_mgr_table_unload(cfg, pipe, cur);
    if (rc != 0)
        return rc;
    pendingSet(p, 0);
    return 0;
}

// First half of a table change: configures and loads the table that is not current while the
// current one stays in use. The new table takes effect only at the next table_cur_update.
int32_t isp_npu_model_mgr_table_param_update(IspNpuModelMgrConfig *cfg, uint32_t pipe, const IspNpuTableParam *param)
{
    IspNpuModelPipe *p = hdrnrPipe(cfg, pipe);
    if (!p || !checkPtr(param))
        return -1;
    // The claim keeps a second update from writing to the standby table while one is being loaded
    // or waits for its switch. From here on each way out must set pending again, to 0 on failure
    // or 1 on success; otherwise later updates would be refused.
    if (!pendingClaim(p)) {
        KZ_ISP_LOG_ERR("[PIPE:%d] table switch is running, please wait a minute!\n", static_cast<int>(pipe));
        return -1;
    }
    IspNpuModelTable *cur = curTable(p);
    IspNpuModelTable *standby;
    if (cur == &p->table_a)
        standby = &p->table_b;
    else if (cur == &p->table_b)
        standby = &p->table_a;
    else {
        KZ_ISP_LOG_ERR("[PIPE:%d] model table update failed!\n", static_cast<int>(pipe));
        pendingSet(p, 0);
        return -1;
    }
    if (__isp_npu_model_mgr_table_config(pipe, param, standby) != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] table config failed!\n", static_cast<int>(pipe));
        pendingSet(p, 0);
        return -1;
    }
    if (__isp_npu_model_mgr_table_load(cfg, pipe, param, standby) != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] table load failed!\n", static_cast<int>(pipe));
        // Gives back what was loaded before the failure. The current table was not touched and
        // goes on working.
        __isp_npu_model_mgr_table_unload(cfg, pipe, standby);
        pendingSet(p, 0);
        return -1;
    }
    // Set last, because table_cur_update takes the value 1 to mean that the standby table is
    // ready.
    pendingSet(p, 1);
    return 0;
}

// Changes strengths directly in the current table, matched by model name, with no reload and no
// table switch. Auto entries reach only auto members, and dummy entries only dummy members.
int32_t isp_npu_model_mgr_table_affine_param_update(IspNpuModelMgrConfig *cfg, uint32_t pipe,
                                                    const IspNpuTableParam *param)
{
    IspNpuModelPipe *p = hdrnrPipe(cfg, pipe);
    if (!p || !checkPtr(param))
        return -1;
    IspNpuModelTable *t = curTable(p);
    // Both checks come before the first member is written, so parameters that do not fit change
    // nothing.
    if (!checkPtr(t) || !countsFit(pipe, param)) {
        KZ_ISP_LOG_ERR("[PIPE:%d] table config failed!\n", static_cast<int>(pipe));
        return -1;
    }
    KZ_ISP_LOG_INFO("__isp_npu_model_mgr_table_affine_config run...\n");
    KZ_ISP_LOG_INFO("model_num = %d, lcg_num = %d, hcg_num = %d\n", static_cast<int>(param->auto_num),
                    static_cast<int>(t->auto_lcg_num), static_cast<int>(t->auto_hcg_num));
    affineGroup(param->auto_entry, param->auto_num, t->auto_lcg, t->auto_lcg_num, t->auto_hcg, t->auto_hcg_num);
    KZ_ISP_LOG_INFO("model_num = %d, dummy_lcg_num = %d, dummy_hcg_num = %d\n", static_cast<int>(param->dummy_num),
                    static_cast<int>(t->dummy_lcg_num), static_cast<int>(t->dummy_hcg_num));
    affineGroup(param->dummy_entry, param->dummy_num, t->dummy_lcg, t->dummy_lcg_num, t->dummy_hcg,
                t->dummy_hcg_num);
    return 0;
}

int32_t isp_npu_model_mgr_table_param_get(IspNpuModelMgrConfig *cfg, uint32_t pipe, IspNpuTableParam *out)
{
    IspNpuModelPipe *p = hdrnrPipe(cfg, pipe);
    if (!p || !checkPtr(out))
        return -1;
    IspNpuModelTable *t = curTable(p);
    if (!checkPtr(t))
        return -1;
    // Sizes and HDR mode are returned in width2, height2 and hdr_mode2. The fields width, height
    // and hdr_mode, which the configuration reads, keep what the caller had in them.
    out->width2 = t->width;
    out->height2 = t->height;
    out->auto_num = t->total_num;
    out->dummy_num = t->dummy_num;
    out->raw_type2 = t->raw_bits;
    out->hdr_mode2 = t->hdr_mode;
    out->dummy = wordGet(t->dummy);
    out->reserved = t->reserved;
    out->ref_mode = wordGet(t->ref_mode);
    out->strategy_mode = wordGet(t->strategy_mode);
    // Without a current member, manual_name is left as the caller passed it.
    if (IspNpuModelMember *m = curMember(p))
        copyName(out->manual_name, m->name);
    // Both loops share n, so the hcg members follow directly after the lcg ones: with 3 lcg and 2
    // hcg members they fill entries 0 to 2 and 3 to 4.
    uint32_t n = 0;
    for (uint32_t k = 0; k < t->auto_lcg_num && n < ISP_NPU_TABLE_ENTRY_MAX; ++k)
        entryFrom(out->auto_entry[n++], *t, t->auto_lcg[k], ISP_NPU_ENTRY_SDR);
    for (uint32_t k = 0; k < t->auto_hcg_num && n < ISP_NPU_TABLE_ENTRY_MAX; ++k)
        entryFrom(out->auto_entry[n++], *t, t->auto_hcg[k], ISP_NPU_ENTRY_SDR);
    // The dummy members go to a list of their own, so the index starts again at 0.
    n = 0;
    for (uint32_t k = 0; k < t->dummy_lcg_num && n < ISP_NPU_TABLE_ENTRY_MAX; ++k)
        entryFrom(out->dummy_entry[n++], *t, t->dummy_lcg[k], ISP_NPU_ENTRY_DUMMY);
    for (uint32_t k = 0; k < t->dummy_hcg_num && n < ISP_NPU_TABLE_ENTRY_MAX; ++k)
        entryFrom(out->dummy_entry[n++], *t, t->dummy_hcg[k], ISP_NPU_ENTRY_DUMMY);
    return 0;
}

// Success does not mean that there is a member: the result is null when none is selected. The
// pointer leads into the current table and must not be kept across a table switch or a destroy.
int32_t isp_npu_model_mgr_cur_member_get(IspNpuModelMgrConfig *cfg, uint32_t pipe, IspNpuModelMember **member)
{
    IspNpuModelPipe *p = hdrnrPipe(cfg, pipe);
    if (!p || !checkPtr(member))
        return -1;
    *member = curMember(p);
    return 0;
}

int32_t isp_npu_model_mgr_cur_member_set(IspNpuModelMgrConfig *cfg, uint32_t pipe, IspNpuModelMember *member)
{
    IspNpuModelPipe *p = hdrnrPipe(cfg, pipe);
    if (!p || !checkPtr(member))
        return -1;
    IspNpuModelTable *t = curTable(p);
    if (!checkPtr(t))
        return -1;
    // A member can be chosen by hand only outside automatic mode, so auto_mode_set has to be
    // called first.
    if (wordGet(t->strategy_mode) == ISP_NPU_STRATEGY_AUTO) {
        KZ_ISP_LOG_ERR("[PIPE:%d] Please switch to manual mode first!\n", static_cast<int>(pipe));
        return -1;
    }
    // A member of another table would outlive its handles.
    if (!inTable(t, member)) {
        KZ_ISP_LOG_ERR("[PIPE:%d] member %p is not in the current table\n", static_cast<int>(pipe),
                       static_cast<void *>(member));
        return -1;
    }
    KZ_ISP_LOG_INFO("pipe[%d],mgr_member_set\n", static_cast<int>(pipe));
    curMemberSet(p, member);
    return 0;
}

// A name that is not found returns -1 without a log message, and *member then keeps its old value.
int32_t isp_npu_model_mgr_find_model_by_name(IspNpuModelMgrConfig *cfg, uint32_t pipe, const char *name,
                                             IspNpuModelMember **member)
{
    if (!cfg || pipe >= ISP_NPU_PIPE_MAX || !name || !member) {
        KZ_ISP_LOG_ERR("[CHECK_PARAM_VALID] p_mgr_ctx:%p, pipe:%d!\n", static_cast<void *>(cfg),
                       static_cast<int>(pipe));
        return -1;
    }
    IspNpuModelTable *t = currentOf(cfg, pipe);
    if (!t)
        return -1;
    IspNpuModelMember *m = findByName(t, name);
    if (!m)
        return -1;
    *member = m;
    return 0;
}

int32_t isp_npu_model_mgr_bypass_set(IspNpuModelMgrConfig *cfg, uint32_t pipe, uint8_t value)
{
    IspNpuModelTable *t = currentOf(cfg, pipe);
    if (!t)
        return -1;
    // Setting the value already in force succeeds even for a table without dummy members.
    if (wordGet(t->dummy) == value)
        return 0;
    // A change in either direction needs at least one dummy member in the current table.
    if (t->dummy_num == 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] dummy model invalid!\n", static_cast<int>(pipe));
        return -1;
    }
    wordSet(t->dummy, value);
    return 0;
}

int32_t isp_npu_model_mgr_bypass_get(IspNpuModelMgrConfig *cfg, uint32_t pipe, uint8_t *value)
{
    IspNpuModelTable *t = currentOf(cfg, pipe);
    if (!t || !checkPtr(value))
        return -1;
    *value = wordGet(t->dummy);
    return 0;
}

// The mode is stored in the current table, not in the pipe. After a table switch, the
// strategy_mode given with the new table's parameters applies. The current member is not changed
// here.
int32_t isp_npu_model_mgr_auto_mode_set(IspNpuModelMgrConfig *cfg, uint32_t pipe, uint32_t mode)
{
    IspNpuModelTable *t = currentOf(cfg, pipe);
    if (!t)
        return -1;
    KZ_ISP_LOG_INFO("[PIPE:%d] set strategy mode:%d\n", static_cast<int>(pipe), static_cast<int>(mode));
    wordSet(t->strategy_mode, mode);
    return 0;
}

int32_t isp_npu_model_mgr_auto_mode_get(IspNpuModelMgrConfig *cfg, uint32_t pipe, uint32_t *mode)
{
    IspNpuModelTable *t = currentOf(cfg, pipe);
    if (!t || !checkPtr(mode))
        return -1;
    *mode = wordGet(t->strategy_mode);
    return 0;
}

// Like the strategy mode, this belongs to the current table and does not carry over to the next
// one.
int32_t isp_npu_model_mgr_ref_mode_set(IspNpuModelMgrConfig *cfg, uint32_t pipe, uint8_t mode)
{
    IspNpuModelTable *t = currentOf(cfg, pipe);
    if (!t)
        return -1;
    KZ_ISP_LOG_INFO("[PIPE:%d] set ref mode:%d\n", static_cast<int>(pipe), mode);
    wordSet(t->ref_mode, mode);
    return 0;
}

int32_t isp_npu_model_mgr_ref_mode_get(IspNpuModelMgrConfig *cfg, uint32_t pipe, uint8_t *mode)
{
    IspNpuModelTable *t = currentOf(cfg, pipe);
    if (!t || !checkPtr(mode))
        return -1;
    *mode = wordGet(t->ref_mode);
    return 0;
}

// Looks only at the first member of each list, which speaks for its whole list. Returns 1 to 3 for
// the mode found, 0 when none of them has one, and -1 without a current table, so callers must
// tell a negative result from a mode.
int32_t isp_npu_model_mgr_cur_grp_fbcdc_en_get(IspNpuModelMgrConfig *cfg, uint32_t pipe)
{
    IspNpuModelTable *t = currentOf(cfg, pipe);
    if (!t)
        return -1;
    // An empty list gives a null pointer, because its slot 0 is not a valid member.
    const IspNpuModelMember *first[4] = {t->auto_hcg_num ? &t->auto_hcg[0] : nullptr,
                                         t->auto_lcg_num ? &t->auto_lcg[0] : nullptr,
                                         t->dummy_hcg_num ? &t->dummy_hcg[0] : nullptr,
                                         t->dummy_lcg_num ? &t->dummy_lcg[0] : nullptr};
    // The mode is the outer loop, so the lowest mode wins over list order. If auto_hcg[0] has 3
    // and dummy_lcg[0] has 2, the result is 2.
    for (uint8_t mode = 1; mode <= 3; ++mode)
        for (const IspNpuModelMember *m : first)
            if (m && m->fbcdc == mode)
                return mode;
    return 0;
}

// One first member with hsk equal to 1 is enough to turn the feature on for the group. A missing
// table reads as 0 here, not as -1, so the result can be used directly as a flag.
int32_t isp_npu_model_mgr_cur_grp_ocm_hsk_en_get(IspNpuModelMgrConfig *cfg, uint32_t pipe)
{
    IspNpuModelTable *t = currentOf(cfg, pipe);
    if (!t)
        return 0;
    if ((t->auto_hcg_num && t->auto_hcg[0].hsk == 1) || (t->auto_lcg_num && t->auto_lcg[0].hsk == 1) ||
        (t->dummy_hcg_num && t->dummy_hcg[0].hsk == 1) || (t->dummy_lcg_num && t->dummy_lcg[0].hsk == 1))
        return 1;
    return 0;
}

// Only the auto lists are asked; the merge field of dummy members has no influence. A missing
// table also reads as off.
int32_t isp_npu_model_mgr_cur_grp_merge_en_get(IspNpuModelMgrConfig *cfg, uint32_t pipe)
{
    IspNpuModelTable *t = currentOf(cfg, pipe);
    if (!t)
        return 0;
    if ((t->auto_hcg_num && t->auto_hcg[0].merge == 1) || (t->auto_lcg_num && t->auto_lcg[0].merge == 1))
        return 1;
    return 0;
}

} // extern "C"
