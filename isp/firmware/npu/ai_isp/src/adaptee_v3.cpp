// The version-3 path of the HDR-NR adaptee: one entry buffer per entry of
// the model's entry lists, filled by the entry's type and role from the
// task and the pipe's stores, then the kit's generic inference.
#include <string.h>

#include "ai_isp_inner.h"

using ai_isp::costUs;
using ai_isp::nowUs;

// haarEntry copies the bytes ahead of gain straight from the full record into the compact one. If
// strength_lut moved in just one of the two structs, that copy would shift fields; the build stops
// instead.
static_assert(offsetof(haar_entry_params_t, strength_lut) == offsetof(KZ_AI_KIT_HAAR_Params, strength_lut),
              "the compact HAAR entry is the head of the full record");

namespace {

// Zeroed at start, with its internal pointers still null. Go through kz_isp_KitV3_getCtxHandle,
// which sets them on first use, and do not index this array directly.
KitV3PipeContext g_v3[ISP_NPU_PIPE_MAX];

// Entry names come from the model's lists and may be null, which must not reach a %s conversion.
const char *nameOf(const char *n) { return n ? n : "(null)"; }

// The role is looked up by the entry's position in the model's input list. Without meta data, or
// with an index past the role table, the result is 0.
uint32_t inRole(const JointExtraInfo *e, uint32_t i)
{
    return e && i < AI_KIT_JOINT_INPUT_MAX ? e->input_roles[i] : 0u;
}
uint32_t outRole(const JointExtraInfo *e, uint32_t j)
{
    return e && j < AI_KIT_JOINT_OUTPUT_MAX ? e->output_roles[j] : 0u;
}

// First free slot of a kind, marked taken; -1 when all are taken.
int take(uint8_t *used, int n)
{
    // With two slots marked {1, 0} this returns 1 and leaves {1, 1}; the next call then returns
    // -1.
    for (int k = 0; k < n; ++k)
        if (!used[k]) {
            used[k] = 1;
            return k;
        }
    return -1;
}

// Every slot of the pool is free again when a call returns.
struct SlotRelease {
    KitV3ItemPool *p;
    // Runs on every return that follows the guard's creation, so a frame given up halfway does not
    // leave slots taken for the next one.
    ~SlotRelease()
    {
        memset(p->blob_used, 0, sizeof p->blob_used);
        memset(p->wb_used, 0, sizeof p->wb_used);
        memset(p->black_used, 0, sizeof p->black_used);
        memset(p->offset_used, 0, sizeof p->offset_used);
    }
};

void wrongName(const char *name, uint32_t type)
{
    KZ_ISP_LOG_ERR("wrong name [%s], type:[%d]need to check\n", nameOf(name), static_cast<int>(type));
}

// A single store is enough: several entries of this type would share the address, but they would
// also hold the same value.
void *exposureRatio(IspNpuHdrnrTask *t, KitV3ItemPool *p, uint32_t *size)
{
    p->exposure_ratio = t->hdr.exp_ratio[0];
    *size = sizeof p->exposure_ratio;
    return &p->exposure_ratio;
}

// The role selects input or output gains, and a task without meta data gets the output gains.
// Returns null for an unknown role or when no slot is left, which makes the caller give up the
// frame.
void *wbGain(const char *name, uint32_t role, IspNpuHdrnrTask *t, KitV3PipeContext *v, uint32_t *size)
{
    const JointExtraInfo *e = t->meta;
    bool input;
    if (!e)
        input = false;
    else if (role == AI_KIT_ROLE_IN_WB_GAIN)
        input = true;
    else if (role == AI_KIT_ROLE_OUT_WB_GAIN)
        input = false;
    else {
        wrongName(name, KZ_AI_KIT_ENTRY_TYPE_WB_GAIN);
        return nullptr;
    }
    // A model can list both input and output gains, and both must exist when the kit runs, so each
    // entry takes a slot of its own. The role is checked first, so a bad one uses up no slot.
    int k = take(v->pool->wb_used, KIT_V3_PAIR_SLOTS);
    if (k < 0) {
        KZ_ISP_LOG_ERR("wb gain has been exhusted. need to check\n");
        KZ_ISP_LOG_ERR("Error, get free wb gain buffer failed\n");
        return nullptr;
    }
    const double *g = input ? t->hdr.in_wb : t->hdr.out_wb;
    double *saved = input ? v->saved_in_wb : v->saved_out_wb;
    double *out = v->pool->wb_gain[k];
    for (int i = 0; i < 4; ++i) {
        // Per channel, a gain of at least 1 replaces the stored one, and the stored one is what
        // gets sent. After 1.7, a frame with 0.5 still sends 1.7. Input and output gains have
        // separate stores, so neither overwrites the other.
        if (g[i] >= 1.0)
            saved[i] = g[i];
        out[i] = saved[i];
    }
    *size = sizeof v->pool->wb_gain[k];
    return out;
}

void *whiteLevel(IspNpuHdrnrTask *t, KitV3ItemPool *p, uint32_t *size)
{
    p->white_level = t->hdr.white_level;
    *size = sizeof p->white_level;
    return &p->white_level;
}

// Long or short levels by role, and the short ones when the task has no meta data. Like the gains,
// each entry gets its own slot, and null makes the caller give up the frame.
void *blackLevel(const char *name, uint32_t role, IspNpuHdrnrTask *t, KitV3ItemPool *p, uint32_t *size)
{
    const uint32_t *src;
    if (!t->meta)
        src = t->hdr.short_bl;
    else if (role == AI_KIT_ROLE_LONG_BLACK_LEVEL)
        src = t->hdr.long_bl;
    else if (role == AI_KIT_ROLE_SHORT_BLACK_LEVEL)
        src = t->hdr.short_bl;
    else {
        wrongName(name, KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL);
        return nullptr;
    }
    int k = take(p->black_used, KIT_V3_PAIR_SLOTS);
    if (k < 0) {
        KZ_ISP_LOG_ERR("[%s], get free black level buffer failed\n", nameOf(name));
        return nullptr;
    }
    // The length is that of the slot, so the source arrays in the task must hold at least as many
    // levels.
    memcpy(p->black_level[k], src, sizeof p->black_level[k]);
    *size = sizeof p->black_level[k];
    return p->black_level[k];
}

// The role picks the offset before or after the model; without meta data the one after it is used.
// The value is copied to a slot because the kit takes an address.
void *offset(const char *name, uint32_t role, IspNpuHdrnrTask *t, KitV3ItemPool *p, uint32_t *size)
{
    uint32_t v;
    if (!t->meta)
        v = t->post_offset;
    else if (role == AI_KIT_ROLE_OFFSET_IN)
        v = t->pre_offset;
    else if (role == AI_KIT_ROLE_OFFSET_OUT)
        v = t->post_offset;
    else {
        wrongName(name, KZ_AI_KIT_ENTRY_TYPE_OFFSET);
        return nullptr;
    }
    int k = take(p->offset_used, KIT_V3_PAIR_SLOTS);
    if (k < 0) {
        KZ_ISP_LOG_ERR("offsets has been exhusted. need to check\n");
        KZ_ISP_LOG_ERR("Error, get free offset buffer failed\n");
        return nullptr;
    }
    p->offset[k] = v;
    *size = sizeof p->offset[k];
    return &p->offset[k];
}

// A YDRC record when renewed; null and size 0 otherwise.
void *ydrcRecord(uint32_t type, bool renew, IspNpuHdrnrTask *t, KitV3ItemPool *p, uint32_t *size)
{
    *size = 0;
    // Null is no failure here: the caller still passes the entry on, with no data, and the dump
    // reports it as not updated.
    if (!renew || !t->drc.ydrc)
        return nullptr;
    // The whole set is converted for each entry, but just the requested part is copied to the
    // pool. Records already handed out for other YDRC entries of this frame therefore stay
    // untouched.
    AiKitYdrcRecords fresh;
    ai_isp::fillYdrc(fresh, *t->drc.ydrc);
    switch (type) {
    case KZ_AI_KIT_ENTRY_TYPE_YDRC_CONTEXT:
        p->ydrc.ctx = fresh.ctx;
        *size = sizeof p->ydrc.ctx;
        return &p->ydrc.ctx;
    case KZ_AI_KIT_ENTRY_TYPE_YDRC_DITHER:
        p->ydrc.dither = fresh.dither;
        *size = sizeof p->ydrc.dither;
        return &p->ydrc.dither;
    case KZ_AI_KIT_ENTRY_TYPE_YDRC_LUT:
        p->ydrc.lut = fresh.lut;
        *size = sizeof p->ydrc.lut;
        return &p->ydrc.lut;
    // Stands for the offset type: the caller sends just the four YDRC types here, and the other
    // three are handled above.
    default:
        p->ydrc.offset = fresh.offset;
        *size = sizeof p->ydrc.offset;
        return &p->ydrc.offset;
    }
}

// Fills the compact HAAR entry from the pipe's full record. As with YDRC, null with size 0 means
// that there is nothing new, and the frame goes on.
void *haarEntry(bool changed, uint32_t pipe, IspNpuHdrnrTask *t, KitV3PipeContext *v, uint32_t *size)
{
    *size = 0;
    if (!t->wnr || !(t->wnr->changed == 1 || changed))
        return nullptr;
    // Raised in the caller's record before the loader gets the task. It stays set, so a further
    // HAAR entry in the same list would be renewed as well.
    t->wnr->changed = 1;
    load_haar_params(v->haar, pipe, t);
    haar_entry_params_t &c = v->pool->haar;
    // Copies the common head up to, but not including, gain. That field is assigned by name below
    // because its position in the full record need not match.
    memcpy(&c, v->haar, offsetof(haar_entry_params_t, gain));
    c.gain = v->haar->gain;
    KZ_ISP_LOG_INFO("mode: %d\n", static_cast<int>(c.mode));
    KZ_ISP_LOG_INFO("offset: %f\n", c.offset);
    KZ_ISP_LOG_INFO("again: %f\n", c.gain);
    *size = sizeof c;
    return &c;
}

// Walks the finished task as the kit will see it, so it must run after the lists and counts are
// set. A null run option is printed as 0.
void dumpTask(const KZ_AI_KIT_Task &k)
{
    KZ_ISP_LOG_INFO("    pHandle: %p\n", k.handle);
    for (uint32_t i = 0; i < k.nInputSize; ++i) {
        KZ_ISP_LOG_INFO("    item[%d]\n", static_cast<int>(i));
        __ai_kit_dump_item(&k.pInputs[i]);
    }
    KZ_ISP_LOG_INFO("    OutBuffer dump---- \n");
    for (uint32_t j = 0; j < k.nOutputSize; ++j) {
        KZ_ISP_LOG_INFO("    item[%d]\n", static_cast<int>(j));
        __ai_kit_dump_item(&k.pOutputs[j]);
    }
    KZ_ISP_LOG_INFO("    IOSetting wnt[%d]---- \n", k.pRunOption ? static_cast<int>(*k.pRunOption) : 0);
}

} // namespace

extern "C" {

// Returns the pipe's context, or null for a pipe out of range. The first call ties the working
// pointers to the stores inside the same object, so nothing is allocated and nothing has to be
// freed.
KitV3PipeContext *kz_isp_KitV3_getCtxHandle(uint32_t pipe)
{
    if (!ai_isp::pipeValid(pipe))
        return nullptr;
    KitV3PipeContext *v = &g_v3[pipe];
    if (!v->inited) {
        v->inited = 1;
        v->pool = &v->pool_store;
        v->inputs = v->input_store;
        v->outputs = v->output_store;
        v->haar = &v->haar_store;
    }
    return v;
}

// Finds the frame that the entry's role stands for and describes it in a pool slot. Returns null
// for missing meta data, an input role it does not know, a missing frame or a full pool; the
// caller then gives up the frame.
KZ_AI_KIT_BlobBuffer *__ai_kit_get_blob_entry_buffer(uint32_t type, const char *name, uint32_t is_output,
                                                     IspNpuHdrnrTask *t, KitV3ItemPool *pool, uint32_t index)
{
    if (!t || !pool)
        return nullptr;
    const JointExtraInfo *e = t->meta;
    const KZ_VIDEO_FRAME_T *f = nullptr;
    // Frames can be told apart just by role, so there is no fallback here, unlike the gains,
    // levels and offsets. A model with blob entries therefore cannot run without meta data.
    if (!e) {
        KZ_ISP_LOG_ERR("Error, input frame error\n");
        return nullptr;
    }
    if (!is_output) {
        switch (inRole(e, index)) {
        case AI_KIT_ROLE_CURRENT: f = t->sdr.current.frame; break;
        case AI_KIT_ROLE_LONG: f = t->drc.long_frame.frame; break;
        case AI_KIT_ROLE_SHORT: f = t->drc.short_frame.frame; break;
        // In hdr_mode 1 the previous output comes from the sdr part of the task, in the other
        // modes from the drc part.
        case AI_KIT_ROLE_PREV_OUTPUT: f = t->hdr_mode == 1 ? t->sdr.prev_output.frame : t->drc.prev_output.frame; break;
        default: wrongName(name, type); return nullptr;
        }
    } else {
        switch (outRole(e, index)) {
        case AI_KIT_ROLE_OUTPUT: f = t->out_buf[0]; break;
        case AI_KIT_ROLE_OUTPUT_HAAR:
            // With one output buffer in use, this role gets out_buf[0], the same frame as the
            // plain output role. With two it gets out_buf[1]. A count of 0 or 3, for example, is
            // logged and leads to the null return below.
            if (t->use_out_count == 1) {
                f = t->out_buf[0];
            } else if (t->use_out_count == 2) {
                f = t->out_buf[1];
            } else {
                KZ_ISP_LOG_ERR("error noutput size:%d, %s\n", static_cast<int>(t->use_out_count), nameOf(name));
                f = nullptr;
            }
            break;
        // An unknown output role is not reported by name as an input role is; it ends in the
        // general frame error below.
        default: f = nullptr; break;
        }
    }
    if (!f) {
        KZ_ISP_LOG_ERR("Error, input frame error\n");
        return nullptr;
    }
    // Taken after the frame is known to exist, so a failed lookup does not use up a slot.
    int k = take(pool->blob_used, KIT_V3_BLOB_SLOTS);
    if (k < 0) {
        KZ_ISP_LOG_ERR("blob has been exhusted. need to check\n");
        KZ_ISP_LOG_ERR("[%s]Error, get free blob buffer failed\n", nameOf(name));
        return nullptr;
    }
    KZ_AI_KIT_BlobBuffer &b = pool->blob[k];
    // Just the first plane's addresses are passed, together with the size of the whole frame.
    b.u64PhyAddr = f->u64PhyAddr[0];
    b.pVirAddr = reinterpret_cast<void *>(static_cast<uintptr_t>(f->u64VirAddr[0]));
    b.nSize = f->u32FrameSize;
    return &b;
}

// Reads the data through a cast chosen by eType, so type and data must have been set as a pair, as
// the inference loops below do.
void __ai_kit_dump_item(const KZ_AI_KIT_EntryBuffer *item)
{
    // A normal case for YDRC and HAAR entries on frames that do not renew them.
    if (!item || !item->pData) {
        KZ_ISP_LOG_INFO("this item no update\n");
        return;
    }
    KZ_ISP_LOG_INFO("item[%s], type[%s] , size:%d\n", nameOf(item->pName), get_entry_type_name(item->eType),
                    static_cast<int>(item->nSize));
    const void *d = item->pData;
    switch (item->eType) {
    case KZ_AI_KIT_ENTRY_TYPE_BLOB: {
        const auto *b = static_cast<const KZ_AI_KIT_BlobBuffer *>(d);
        KZ_ISP_LOG_INFO("pPhy %llx, pVier: %x, nsize: %x\n", static_cast<unsigned long long>(b->u64PhyAddr),
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(b->pVirAddr)), b->nSize);
        break;
    }
    case KZ_AI_KIT_ENTRY_TYPE_EXPOSURE_RATIO:
        KZ_ISP_LOG_INFO("expose_ratio: %f\n", *static_cast<const double *>(d));
        break;
    case KZ_AI_KIT_ENTRY_TYPE_WB_GAIN: {
        const auto *g = static_cast<const double *>(d);
        KZ_ISP_LOG_INFO("Wb_gain: %f, %f, %f, %f\n", g[0], g[1], g[2], g[3]);
        break;
    }
    case KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL:
        KZ_ISP_LOG_INFO("%d\n", static_cast<int>(*static_cast<const uint32_t *>(d)));
        break;
    case KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL: {
        const auto *b = static_cast<const uint32_t *>(d);
        KZ_ISP_LOG_INFO("Black_level: %d, %d, %d, %d\n", static_cast<int>(b[0]), static_cast<int>(b[1]),
                        static_cast<int>(b[2]), static_cast<int>(b[3]));
        break;
    }
    case KZ_AI_KIT_ENTRY_TYPE_YDRC_CONTEXT: {
        const auto *c = static_cast<const KZ_AI_KIT_RTV_YDRC_Context *>(d);
        KZ_ISP_LOG_INFO("nYdrcOrDrc:%d, nClipValue:%d-%d-%d-%d, fYCoeff:%lf-%lf-%lf-%lf-%lf, fYRatio:%lf\n",
                        c->nYdrcOrDrc, c->nClipValue[0], c->nClipValue[1], c->nClipValue[2], c->nClipValue[3],
                        c->fYCoeff[0], c->fYCoeff[1], c->fYCoeff[2], c->fYCoeff[3], c->fYCoeff[4], c->fYRatio);
        break;
    }
    case KZ_AI_KIT_ENTRY_TYPE_YDRC_DITHER: {
        const auto *y = static_cast<const KZ_AI_KIT_RTV_YDRC_Dither *>(d);
        const KZ_S32 *l = y->nDitherLsfr;
        const KZ_S32 *m = y->nDitherPmask;
        KZ_ISP_LOG_INFO("v3_dump: nDitherEn:%d, fDitherScale:%lf, nDitherLsfr:%d-%d-%d-%d-%d-%d-%d-%d, "
                        "nDitherPmask:%d-%d-%d-%d-%d-%d-%d-%d\n",
                        y->nDitherEn, y->fDitherScale, l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], m[0], m[1], m[2],
                        m[3], m[4], m[5], m[6], m[7]);
        break;
    }
    case KZ_AI_KIT_ENTRY_TYPE_YDRC_OFFSET: {
        const auto *o = static_cast<const KZ_AI_KIT_RTV_YDRC_Offset *>(d);
        KZ_ISP_LOG_INFO("v3_dump: preoff:%d, postoff:%d\n", o->nPreOffset, o->nPostOffset);
        break;
    }
    case KZ_AI_KIT_ENTRY_TYPE_HAAR: {
        const auto *h = static_cast<const haar_entry_params_t *>(d);
        const float *k = h->lin_coeff;
        const float *b = h->quad_coeff;
        KZ_ISP_LOG_INFO("haar: mode %d\n", static_cast<int>(h->mode));
        KZ_ISP_LOG_INFO("fk  :[%8f,%8f,%8f,%8f,%8f,%8f,%8f,%8f]\n", k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7]);
        KZ_ISP_LOG_INFO("fb-1:[%8f,%8f,%8f,%8f,%8f,%8f]\n", b[0], b[1], b[2], b[3], b[4], b[5]);
        KZ_ISP_LOG_INFO("fb-2:[%8f,%8f,%8f,%8f,%8f,%8f]\n", b[6], b[7], b[8], b[9], b[10], b[11]);
        KZ_ISP_LOG_INFO("ratio:[%8f,%8f,%8f,%8f\n", h->band_weight[0], h->band_weight[1], h->band_weight[2],
                        h->band_weight[3]);
        KZ_ISP_LOG_INFO("blend_strength: %f\n", h->strength_scale);
        KZ_ISP_LOG_INFO("Shrinkage_strength: %f\n", h->shrinkage_scale);
        KZ_ISP_LOG_INFO("deghost_strength: %f\n", h->blend_scale);
        KZ_ISP_LOG_INFO("again: %f\n", h->gain);
        break;
    }
    case KZ_AI_KIT_ENTRY_TYPE_OFFSET: KZ_ISP_LOG_INFO("offset: 0x%x\n", *static_cast<const uint32_t *>(d)); break;
    // YDRC tables end up here, so for them the log shows just the name, type and size line above.
    default: break;
    }
}

// Translates the model's own entry lists into buffers, inputs first and then outputs, and runs the
// kit once both are complete. Any entry that cannot be served stops the frame before the kit is
// called. Returns the kit's code, KZ_ISP_NULL_PTR_CODE for missing lists, or -1 for the other
// refusals.
int32_t kz_ai_kit_adaptee_v3_inference(IspNpuHdrnrTask *t, uint32_t pipe, HdrnrAdapteeTasks *tasks)
{
    KitV3PipeContext *v = kz_isp_KitV3_getCtxHandle(pipe);
    if (!t || !tasks || !tasks->v3_kit_task || !v) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    uint64_t t0 = nowUs();
    // Compared before last_handle is updated below. The first frame of a pipe counts as a change
    // as well, because its stored handle is still null.
    bool changed = v->last_handle != t->v3_handle || t->version_switched;
    if (changed)
        KZ_ISP_LOG_ERR("model_change_flag with to v3+++++++++-\n");
    KZ_ISP_LOG_INFO("npu handle: old_handler = %p, new_handler = %p, outbuf_count:%d, %d, v_change %d\n",
                    v->last_handle, t->v3_handle, static_cast<int>(t->out_count), static_cast<int>(t->use_out_count),
                    static_cast<int>(t->version_switched));
    v->last_handle = t->v3_handle;
    const JointExtraInfo *e = t->meta;
    if (!e)
        KZ_ISP_LOG_WARN("npu_v3 meta info is null\n");
    // The lists belong to the handle: they are taken from it on every call,
    // so that a new handle made where a destroyed one was (same address, no
    // change seen) is never walked through the old one's freed lists.
    {
        KZ_AI_KIT_EntryInfo *info = kz_ai_kit_get_entry_info(t->v3_handle);
        v->entry_info = info;
        // The role tables end at these limits, and the input and output arrays are filled by the
        // same index, so a larger model is refused as a whole rather than cut short.
        if (info && (info->nInputSize > AI_KIT_JOINT_INPUT_MAX || info->nOutputSize > AI_KIT_JOINT_OUTPUT_MAX)) {
            KZ_ISP_LOG_ERR("input size[%d] or outbut size[%d] exceed max\n", static_cast<int>(info->nInputSize),
                           static_cast<int>(info->nOutputSize));
            // Not kept: the next frame reads the lists again and refuses too.
            v->entry_info = nullptr;
            // With the handle forgotten, the next frame with a real handle is again treated as a
            // model change.
            v->last_handle = nullptr;
            return -1;
        }
    }
    const KZ_AI_KIT_EntryInfo *info = v->entry_info;
    // A null list is accepted as long as its count is 0.
    if (!info || (info->nInputSize && !info->pInputs) || (info->nOutputSize && !info->pOutputs)) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return KZ_ISP_NULL_PTR_CODE;
    }
    // YDRC records are renewed on request or after a model change. HAAR entries get just the
    // change flag and look at the task's own flag themselves.
    bool renew = changed || t->drc.ydrc_recalc == 1;
    KitV3ItemPool *pool = v->pool;
    // Created after the early returns, none of which has taken a slot. It lives to the end of the
    // function, so the slots stay reserved while the kit reads them.
    SlotRelease release{pool};
    bool abort = false, error = false;
    uint32_t nIn = info->nInputSize;
    // The type selects the helper, the role selects the source within it. A null result stops the
    // loop for blobs, gains, black levels and offsets, whereas YDRC and HAAR entries may be null,
    // meaning not updated.
    for (uint32_t i = 0; i < nIn && !abort; ++i) {
        const KZ_AI_KIT_EntryMeta &m = info->pInputs[i];
        uint32_t type = m.eType;
        void *data = nullptr;
        uint32_t size = 0;
        switch (type) {
        case KZ_AI_KIT_ENTRY_TYPE_BLOB:
            data = __ai_kit_get_blob_entry_buffer(type, m.pName, 0, t, pool, i);
            size = sizeof(KZ_AI_KIT_BlobBuffer);
            abort = !data;
            break;
        case KZ_AI_KIT_ENTRY_TYPE_EXPOSURE_RATIO: data = exposureRatio(t, pool, &size); break;
        case KZ_AI_KIT_ENTRY_TYPE_WB_GAIN:
            data = wbGain(m.pName, inRole(e, i), t, v, &size);
            abort = !data;
            break;
        case KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL: data = whiteLevel(t, pool, &size); break;
        case KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL:
            data = blackLevel(m.pName, inRole(e, i), t, pool, &size);
            abort = !data;
            break;
        case KZ_AI_KIT_ENTRY_TYPE_YDRC_CONTEXT:
        case KZ_AI_KIT_ENTRY_TYPE_YDRC_DITHER:
        case KZ_AI_KIT_ENTRY_TYPE_YDRC_LUT:
        case KZ_AI_KIT_ENTRY_TYPE_YDRC_OFFSET: data = ydrcRecord(type, renew, t, pool, &size); break;
        case KZ_AI_KIT_ENTRY_TYPE_HAAR: data = haarEntry(changed, pipe, t, v, &size); break;
        case KZ_AI_KIT_ENTRY_TYPE_OFFSET:
            data = offset(m.pName, inRole(e, i), t, pool, &size);
            abort = !data;
            break;
        default:
            KZ_ISP_LOG_ERR("error type[%d], need new support\n", static_cast<int>(type));
            abort = true;
            break;
        }
        if (abort)
            break;
        if (i >= AI_KIT_JOINT_INPUT_MAX) {
            KZ_ISP_LOG_ERR("index exceed max input item\n");
            error = true;
            continue;
        }
        // Stored at the index of the model's list, so the kit gets the entries in the model's
        // order. The name is borrowed from that list, which belongs to the handle, and is
        // rewritten on the next frame.
        v->inputs[i] = {m.eType, m.pName, data, size};
        KZ_ISP_LOG_INFO("[%s],size:%d\n", nameOf(m.pName), static_cast<int>(size));
    }
    if (abort)
        KZ_ISP_LOG_ERR("err happend, can't find sutiable pbuffer\n");
    // A partly filled list must not reach the kit. Slots taken so far are released by the guard on
    // the way out.
    if (abort || error) {
        KZ_ISP_LOG_ERR("error happend. return\n");
        return -1;
    }
    uint32_t nOut = info->nOutputSize;
    // Outputs draw on the same blob slots as the inputs above, so the pool has to cover both lists
    // together.
    for (uint32_t j = 0; j < nOut && !abort; ++j) {
        const KZ_AI_KIT_EntryMeta &m = info->pOutputs[j];
        if (m.eType != KZ_AI_KIT_ENTRY_TYPE_BLOB) {
            KZ_ISP_LOG_ERR("error type[%d], out put only support blob\n", static_cast<int>(m.eType));
            abort = true;
            break;
        }
        void *data = __ai_kit_get_blob_entry_buffer(m.eType, m.pName, 1, t, pool, j);
        if (!data) {
            abort = true;
            break;
        }
        if (j >= AI_KIT_JOINT_OUTPUT_MAX) {
            KZ_ISP_LOG_ERR("index exceed max out item\n");
            error = true;
            continue;
        }
        v->outputs[j] = {m.eType, m.pName, data, static_cast<KZ_U32>(sizeof(KZ_AI_KIT_BlobBuffer))};
        KZ_ISP_LOG_INFO("[%s],size:%d\n", nameOf(m.pName), static_cast<int>(sizeof(KZ_AI_KIT_BlobBuffer)));
    }
    if (abort)
        KZ_ISP_LOG_ERR("err happend, can't find sutiable pbuffer\n");
    if (abort || error) {
        KZ_ISP_LOG_ERR("error happend. return\n");
        return -1;
    }
    // Kept in the pool because the task holds a pointer to it, not the value.
    pool->io_setting = t->model_file_index;
    KZ_ISP_LOG_INFO("ai_kit configure run time %d\n", costUs(t0));
    KZ_ISP_LOG_INFO("ai_kit task ready and start inference!!!\n");
    t0 = nowUs();
    // One record serves all pipes, so each call sets these six fields anew. They point into the
    // stores of the current pipe, and they are not cleared afterwards because those stores are
    // static.
    KZ_AI_KIT_Task &k = *tasks->v3_kit_task;
    k.handle = t->v3_handle;
    k.nInputSize = nIn;
    k.pInputs = v->inputs;
    k.nOutputSize = nOut;
    k.pOutputs = v->outputs;
    k.pRunOption = &pool->io_setting;
    // Runs after the timer was restarted, so the inference time logged below includes the time
    // spent on this dump.
    dumpTask(k);
    KZ_S32 rc = KZ_AI_KIT_Inference(&k);
    // The failure is logged and then passed to the caller through rc, with no second attempt.
    if (rc != 0)
        KZ_ISP_LOG_ERR("KZ_AI_KIT_HDRNR_Inference failed, ret=%d\n", static_cast<int>(rc));
    KZ_ISP_LOG_INFO("ai_kit inference run time %d\n", costUs(t0));
    return rc;
}

} // extern "C"
