// The AI kit layer: binds a kit context to the adaptee of its task type,
// wraps the kit's handle operations, reads what a model declares about
// itself (meta information, model type, entry lists and their roles) and
// keeps the per-pipe NPU states of the manager.
#include <stdlib.h>
#include <string.h>

#include "ai_isp_inner.h"

using ai_isp::costUs;
using ai_isp::nowUs;

namespace {

// Indexed by the numeric model type, so the order is part of the contract. The two nullptr slots,
// at 27 and 31, hold places for values without a name: dropping one would shift the names after
// it, and 28 would no longer read SDR_HAAR_OFFSET. A new name goes at the index equal to its type
// value.
const char *const kModelTypeNames[] = {"INVALID",
                                       "FAKE_SDRNCNR",
                                       "DETECTION",
                                       "HAAR",
                                       "SDR_HAAR",
                                       "DUMMY_NR",
                                       "PYRAMID_NR",
                                       "HDRNR",
                                       "HDRNR_HAAR",
                                       "HDR",
                                       "EIS",
                                       "EIS_NR",
                                       "HDRNR_EIS",
                                       "HAAR_SHRINKAGE",
                                       "HAAR_BLEND",
                                       "HAAR_BLEND_SHRINKAGE",
                                       "CONDITIONAL_NR",
                                       "HAAR_HDRNR",
                                       "SUPERPOINT",
                                       "RGB_IR",
                                       "HDRNR_HAAR_FBC",
                                       "HDRNR_HAAR_NPU_ITP_FBC_OCM_HSK",
                                       "CONDITIONAL_NR_HAAR_SHRINKAGE",
                                       "NR_HAAR_SHRINKAGE_OCM_HSK",
                                       "RGB_IR_HAAR_SHRINKAGE",
                                       "DEPURPLE",
                                       "RGB_IR_WARP",
                                       nullptr,
                                       "SDR_HAAR_OFFSET",
                                       "SDR_HAAR_AFFINE",
                                       "HDRNR_HAAR_AFFINE",
                                       nullptr,
                                       "SDRNR_HAAR_AFFINE_4_OFFSET",
                                       "HDRNR_HAAR_AFFINE_4_OFFSET"};

// Indexed by the entry type value, from INVALID at 0 to OFFSET at 12. There are no gaps here, and
// get_entry_type_name relies on that: it checks the range but not the element for null.
const char *const kEntryTypeNames[] = {"INVALID",     "BLOB",        "EXPOSURE_RATIO",       "WB_GAIN",
                                       "WHITE_LEVEL", "BLACK_LEVEL", "YDRC_CONTEXT",         "YDRC_DITHER",
                                       "YDRC_LUT",    "YDRC_OFFSET", "HSK_OCM_WAIT_ITP_EUS", "HAAR",
                                       "OFFSET"};

const char *hcgLcgName(uint32_t m)
{
    switch (m) {
    case 0: return "INVALID";
    case 1: return "LCG";
    case 2: return "HCG";
    case 3: return "LCG_UNSUPPORTED";
    default: return "Unknown";
    }
}

// A null on either side counts as no match, even when both are null. The lookups below can
// therefore pass a model name or a table name that was not given, without testing it first.
bool same(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }

// Maps a task type to the object its getter returns. The caller keeps that pointer rather than a
// copy, so the state written by kz_ai_kit_init and kz_ai_kit_deinit lands on the getter's own
// object.
AiKitAdaptee *adapteeOf(uint32_t type)
{
    switch (type) {
    case ISP_NPU_TASK_HDRNR: return ai_kit_adaptee_hdrnr_get_instance();
    case ISP_NPU_TASK_EIS: return ai_kit_adaptee_eis_get_instance();
    case ISP_NPU_TASK_PFR: return ai_kit_adaptee_pfr_get_instance();
    default: return nullptr;
    }
}

// The wrappers need an adaptee bound by kz_ai_kit_init.
bool bound(const AiKitContext *ctx)
{
    // Only the binding is tested, not the adaptee's state. kz_ai_kit_deinit leaves the pointer in
    // the context, so handles can still be destroyed through the wrappers after it, while
    // kz_ai_kit_inference refuses by state.
    if (!ctx || !ctx->adaptee) {
        KZ_ISP_LOG_ERR("invalid param, ai_kit_adaptee:0x%x!\n",
                       ctx ? static_cast<unsigned>(reinterpret_cast<uintptr_t>(ctx->adaptee)) : 0u);
        return false;
    }
    return true;
}

void __brief_meta_wbt(const KZ_AI_KIT_WBT_Meta &w)
{
    KZ_ISP_LOG_INFO("Index: %d\n", static_cast<int>(w.nIndex));
    KZ_ISP_LOG_INFO("IsoRange: [%u, %u]\n", w.nIsoLow, w.nIsoHigh);
    KZ_ISP_LOG_INFO("NNStrength: %u\n", w.nNnStrength);
    // Only the value 1 prints as "yes"; 0 and 2 alike print as "no".
    KZ_ISP_LOG_INFO("DarkScenceMode: %s\n", w.nDarkSceneMode == 1 ? "yes" : "no");
    KZ_ISP_LOG_INFO("HcgLcgMode: %s\n", hcgLcgName(w.nHcgLcgMode));
    KZ_ISP_LOG_INFO("pName: %s\n", w.pName ? w.pName : "(null)");
}

void logEntry(uint32_t i, const KZ_AI_KIT_EntryMeta &e)
{
    // The null case has its own line because passing a null pointer to %s is undefined in C.
    if (e.pName)
        KZ_ISP_LOG_INFO("Entry[%u]: %s\n", i, e.pName);
    else
        KZ_ISP_LOG_INFO("Entry[%u]: null\n", i);
    KZ_ISP_LOG_INFO("    Type: %s\n", get_entry_type_name(e.eType));
}

void logAttrs(const KZ_AI_KIT_BlobMeta &m)
{
    KZ_ISP_LOG_INFO("    FBCDC: %s\n", kz_ai_kit_fbc_name(m.nFbcdcType));
    KZ_ISP_LOG_INFO("    HSK Type: %s\n", kz_ai_kit_hsk_name(m.nHskType));
    KZ_ISP_LOG_INFO("    HAAR Mode: %s\n", kz_ai_kit_haar_mode_name(m.nHaarMode));
}

// Writes the role code at the entry's own position in the model's list, so a role array lines up
// with that list index by index. With "long" at 0, an unknown name at 1 and "short" at 2, slots 0
// and 2 are written and slot 1 keeps what the caller had there.
void setRole(uint32_t *roles, uint32_t max, uint32_t pos, uint32_t code)
{
    // Positions past the record's codes are not written; the blob counts
    // stay true, so the version-3 path refuses such a model.
    if (pos < max)
        roles[pos] = code;
}

bool checkPipe(uint32_t pipe)
{
    // The value is unsigned, so one upper bound is enough: a caller's -1 arrives as 4294967295 and
    // is refused. The log casts it back to int, which makes it readable as -1 again.
    if (!ai_isp::pipeValid(pipe)) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID] error: value:%d beyond the range:(%d, %d)\n", static_cast<int>(pipe),
                       0, ISP_NPU_PIPE_MAX - 1);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

const char *kz_ai_kit_model_type_name(uint32_t type)
{
    // The range test has to come before the element test, or a type of 34 would read past the
    // table. Types 27 and 31 are in range but hold null, so they end up as "Unknown" like the
    // values beyond 33.
    if (type < sizeof kModelTypeNames / sizeof kModelTypeNames[0] && kModelTypeNames[type])
        return kModelTypeNames[type];
    return "Unknown";
}

const char *get_entry_type_name(uint32_t type)
{
    return type < sizeof kEntryTypeNames / sizeof kEntryTypeNames[0] ? kEntryTypeNames[type] : "UNKNOWN";
}

const char *kz_ai_kit_fbc_name(uint32_t kind)
{
    switch (kind) {
    case 0: return "NONE_FBCDC";
    case 1: return "FBC";
    case 2: return "FBDC";
    default: return "UNKNOWN";
    }
}

const char *kz_ai_kit_hsk_name(uint32_t kind)
{
    switch (kind) {
    case 0: return "NONE_HSK";
    case 1: return "HSK_OCM";
    case 2: return "HSK_DDR";
    default: return "UNKNOWN";
    }
}

// The printed number is not the mode value: 1 prints as HAAR_MODE0, 2 as HAAR_MODE1 and 3 as
// HAAR_MODE10.
const char *kz_ai_kit_haar_mode_name(uint32_t mode)
{
    switch (mode) {
    case 0: return "NONE_HAAR";
    case 1: return "HAAR_MODE0";
    case 2: return "HAAR_MODE1";
    case 3: return "HAAR_MODE10";
    default: return "UNKNOWN";
    }
}

// Binds the context to the adaptee chosen by ctx->task_type, which the caller must set beforehand.
// The handle wrappers and kz_ai_kit_inference depend on this binding. The two refusals after the
// null check leave the context as it was; otherwise the result is the one from the adaptee's own
// init.
int32_t kz_ai_kit_init(AiKitContext *ctx)
{
    if (!ctx) {
        KZ_ISP_LOG_ERR("config is null!\n");
        return -1;
    }
    // ISP_NPU_TASK_PFR is taken as the highest task type. kz_ai_kit_deinit and kz_ai_kit_inference
    // use the same bound, so a type added after it needs all three changed, along with the switch
    // in adapteeOf.
    if (ctx->task_type > ISP_NPU_TASK_PFR) {
        KZ_ISP_LOG_ERR("error task type:%d!\n", static_cast<int>(ctx->task_type));
        return -1;
    }
    AiKitAdaptee *a = adapteeOf(ctx->task_type);
    if (!a) {
        KZ_ISP_LOG_ERR("adaptee get failed!\n");
        return -1;
    }
    // The init hook is optional as a pointer but not as a step: an adaptee without one yields -1.
    int32_t rc = a->init ? a->init() : -1;
    a->state = AI_KIT_ADAPTEE_INITED;
    ctx->adaptee = a;
    KZ_ISP_LOG_INFO("ai_kit_adaptee:%p, inference:%p\n", static_cast<void *>(a),
                    reinterpret_cast<void *>(a->inference.task));
    ctx->cur_task = nullptr;
    return rc;
}

// Runs the adaptee's deinit hook, if it has one, and marks it deinitialised. The context keeps its
// adaptee pointer; it is the state that makes kz_ai_kit_inference refuse until kz_ai_kit_init runs
// again.
int32_t kz_ai_kit_deinit(AiKitContext *ctx)
{
    if (!ctx) {
        KZ_ISP_LOG_ERR("config is null!\n");
        return -1;
    }
    // A context that was never bound has nothing to undo, so this counts as success and not as an
    // error.
    if (!ctx->adaptee)
        return 0;
    if (ctx->task_type <= ISP_NPU_TASK_PFR) {
        if (ctx->adaptee->deinit)
            ctx->adaptee->deinit();
        ctx->adaptee->state = AI_KIT_ADAPTEE_DEINITED;
    } else {
        KZ_ISP_LOG_ERR("error task type:%d!\n", static_cast<int>(ctx->task_type));
    }
    ctx->cur_task = nullptr;
    return 0;
}

// Runs one task on the bound adaptee and returns that adaptee's result unchanged. The void pointer
// must refer to the task record that belongs to ctx->task_type, since nothing here can check it.
int32_t kz_ai_kit_inference(AiKitContext *ctx, uint32_t pipe, void *task)
{
    if (!ctx || !task) {
        KZ_ISP_LOG_ERR("config or task is null!\n");
        return -1;
    }
    // Recorded before the remaining checks, so cur_task names the latest task offered even when it
    // is then refused. Only the pointer is kept, and it is not cleared after the run: it stays
    // until the next inference, init or deinit.
    ctx->cur_task = task;
    if (ctx->task_type > ISP_NPU_TASK_PFR) {
        KZ_ISP_LOG_ERR("error task type:%d!\n", static_cast<int>(ctx->task_type));
        return -1;
    }
    AiKitAdaptee *a = ctx->adaptee;
    // An adaptee that was never bound, or deinitialised since, has no
    // context to run on: refused without reaching the kit.
    if (!a || a->state != AI_KIT_ADAPTEE_INITED || !a->inference.task) {
        KZ_ISP_LOG_ERR("invalid param, ai_kit_adaptee:0x%x!\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(a)));
        return -1;
    }
    KZ_ISP_LOG_INFO("ai_kit_adaptee:0x%p, inference:0x%p\n", static_cast<void *>(a),
                    reinterpret_cast<void *>(a->inference.task));
    // HDRNR has its own call form, which also takes the pipe and the adaptee's context. The other
    // task types get the task alone, so for them the pipe argument has no effect.
    if (ctx->task_type == ISP_NPU_TASK_HDRNR)
        return a->inference.hdrnr(task, pipe, a->context);
    return a->inference.task(task);
}

// Does nothing and reports success; a task that is already running is not affected by it.
int32_t kz_ai_kit_inference_cancel(void) { return 0; }

// The kit's result is returned as it is, after the creation time has been logged in microseconds.
// The log line appears for a failed creation too.
int32_t kz_ai_kit_create_semantic_handle(AiKitContext *ctx, void **handle, const uint8_t *pkg, uint32_t size)
{
    if (!bound(ctx))
        return -1;
    uint64_t t0 = nowUs();
    int32_t rc = KZ_AI_KIT_Create_Semantic_Handle(handle, pkg, size, 0);
    KZ_ISP_LOG_INFO("KZ_AI_KIT_Create_Semantic_Handle cost_time:%d\n", costUs(t0));
    return rc;
}

// The 0 returned means that the context was bound and the kit was called; it says nothing about
// how the kit's destroy went.
int32_t kz_ai_kit_destroy_semantic_handle(AiKitContext *ctx, void *handle)
{
    if (!bound(ctx))
        return -1;
    KZ_AI_KIT_Destroy_Semantic_Handle(handle);
    return 0;
}

int32_t kz_ai_kit_create_handle(AiKitContext *ctx, void **handle, const uint8_t *pkg, uint32_t size)
{
    if (!bound(ctx))
        return -1;
    return KZ_AI_KIT_CreateHandle(handle, pkg, size);
}

int32_t kz_ai_kit_destroy_handle(AiKitContext *ctx, void *handle)
{
    if (!bound(ctx))
        return -1;
    KZ_AI_KIT_DestroyHandle(handle);
    return 0;
}

// Turns the compatibility checker's answer into a version number: 0 gives 2 and anything else
// gives 3. The 3 is an ordinary return value although it is logged at error level, so callers
// should compare against 2 and 3 rather than test for a negative result.
int32_t kz_ai_kit_get_npu_model_version(const uint8_t *pkg, uint32_t size)
{
    if (KZ_AI_KIT_PassCompatibilityChecker(pkg, size) == 0)
        return 2;
    KZ_ISP_LOG_ERR("this model is v3 version\n");
    return 3;
}

int32_t ai_kit_get_version(char *buf, uint32_t size)
{
    // Buffers below AI_KIT_VERSION_MAX are refused outright instead of receiving a shortened
    // string. This also keeps a size of 0 away from the size - 1 below, which would wrap around.
    if (!buf || size < AI_KIT_VERSION_MAX) {
        KZ_ISP_LOG_ERR("param is null or max_size < %d\n", AI_KIT_VERSION_MAX);
        return -1;
    }
    const char *v = KZ_AI_KIT_Version();
    // The search stops at size - 1 to leave room for the terminator. In an accepted buffer of 64
    // bytes at most 63 are copied, and the zero lands at index 63 at the latest. A null version
    // string gives n = 0 and so an empty string.
    size_t n = v ? strnlen(v, size - 1) : 0;
    if (n)
        memcpy(buf, v, n);
    buf[n] = '\0';
    return 0;
}

// Copies selected meta information into the caller's outputs, each of which may be null, and logs
// the rest. A model without such information is not an error: the outputs get fallback values and
// the result is still 0.
int32_t kz_ai_kit_get_meta_info(void *handle, const char *model_name, uint32_t *wbt_index, uint16_t *out16_a,
                                uint16_t *out16_b, uint8_t *fbc, uint8_t *hsk, uint8_t *level_2d_range,
                                uint8_t *level_3d_range)
{
    // The two flags are cleared up front because the code further down only ever raises them to 1.
    // Without this, a stale 1 from the caller would survive for a model that declares neither.
    if (fbc)
        *fbc = 0;
    if (hsk)
        *hsk = 0;
    KZ_AI_KIT_Meta_Info_V2 *m = KZ_AI_KIT_GetMetaInfoV2(handle);
    if (!m) {
        // Without meta information both level ranges fall back to 1, not 0, unlike the other
        // outputs.
        if (level_2d_range)
            *level_2d_range = 1;
        if (level_3d_range)
            *level_3d_range = 1;
        if (wbt_index)
            *wbt_index = 0;
        if (out16_a)
            *out16_a = 0;
        if (out16_b)
            *out16_b = 0;
        KZ_ISP_LOG_WARN("the model has no meta info v2\n");
        return 0;
    }
    if (level_2d_range)
        *level_2d_range = static_cast<uint8_t>(m->n2DLevelSize);
    if (level_3d_range)
        *level_3d_range = static_cast<uint8_t>(m->n3DLevelSize);
    if (fbc && m->nFbcdc == 1)
        *fbc = 1;
    // Only type 1 raises the flag. A model declaring type 2 leaves it at 0, so 0 does not mean
    // that the declared type was 0.
    if (hsk && m->nHskType == 1)
        *hsk = 1;
    // A null array counts as empty whatever size is declared, which keeps both loops below from
    // reading it. The WBTMetaSize log line still shows the declared number.
    uint32_t n = m->pWbtMetas ? m->nWbtSize : 0;
    // The first entry whose name equals model_name decides. If none matches, or model_name is
    // null, wbt_index keeps the value the caller put there.
    for (uint32_t u = 0; u < n; ++u)
        if (same(m->pWbtMetas[u].pName, model_name)) {
            if (wbt_index)
                *wbt_index = m->pWbtMetas[u].nIndex;
            KZ_ISP_LOG_INFO("pWbtIndex:%d\n", static_cast<int>(m->pWbtMetas[u].nIndex));
            break;
        }
    KZ_ISP_LOG_INFO("ModelName: %s\n", m->pModelName ? m->pModelName : "(null)");
    KZ_ISP_LOG_INFO("NpuModeType: %d\n", static_cast<int>(m->nNpuModeType));
    KZ_ISP_LOG_INFO("ModeType: %d\n", static_cast<int>(m->nModelType));
    KZ_ISP_LOG_INFO("HdrMode: %d\n", static_cast<int>(m->nHdrMode));
    KZ_ISP_LOG_INFO("Width: %d\n", static_cast<int>(m->nWidth));
    KZ_ISP_LOG_INFO("Height: %d\n", static_cast<int>(m->nHeight));
    KZ_ISP_LOG_INFO("RawBits: %d\n", static_cast<int>(m->nRawBits));
    KZ_ISP_LOG_INFO("bFBCDC: %d\n", static_cast<int>(m->nFbcdc));
    KZ_ISP_LOG_INFO("eHSKType: %d\n", static_cast<int>(m->nHskType));
    KZ_ISP_LOG_INFO("p2DLevelRange: %d\n", static_cast<int>(m->n2DLevelSize));
    KZ_ISP_LOG_INFO("p3DLevelRange: %d\n", static_cast<int>(m->n3DLevelSize));
    KZ_ISP_LOG_INFO("WBTMetaSize: %d\n", static_cast<int>(m->nWbtSize));
    for (uint32_t u = 0; u < n; ++u) {
        KZ_ISP_LOG_INFO("WBTMeta[%u]:\n", u);
        __brief_meta_wbt(m->pWbtMetas[u]);
    }
    return 0;
}

int32_t kz_ai_kit_get_model_type(void *handle, uint16_t *type)
{
    uint32_t t = KZ_AI_KIT_GetModelType(handle);
    // The output is cut to 16 bits, while the name lookup below uses the full value. The named
    // types end at 33, so they fit.
    if (type)
        *type = static_cast<uint16_t>(t);
    KZ_ISP_LOG_INFO("ModelType: %s\n", kz_ai_kit_model_type_name(t));
    return 0;
}

KZ_AI_KIT_EntryInfo *kz_ai_kit_get_entry_info(void *handle) { return KZ_AI_KIT_GetEntryInfo(handle); }

// Works out what each entry of the model is for, from its type and name together, and records
// roles, presence flags and blob counts in info. The record is both input (wbt_list) and output
// and is not cleared here: flags are only raised and unmatched slots are left alone, so the caller
// should pass a fresh record for each model.
int32_t kz_ai_kit_get_joint_extra_info(void *handle, const char *model_name, JointExtraInfo *info)
{
    if (!handle || !info) {
        KZ_ISP_LOG_ERR("null handle for joint, return\n");
        return -1;
    }
    const IspNpuWbtList *w = info->wbt_list;
    // The first list entry with the model's name supplies the file index. With no list or no
    // match, model_file_index stays as the caller left it.
    if (w && w->entries && w->count)
        for (uint32_t u = 0; u < w->count; ++u)
            if (same(w->entries[u].name, model_name)) {
                info->model_file_index = w->entries[u].index;
                KZ_ISP_LOG_INFO("pWbtIndex:%d\n", static_cast<int>(w->entries[u].index));
                break;
            }
    KZ_AI_KIT_EntryInfo *e = kz_ai_kit_get_entry_info(handle);
    uint32_t inBlobs = 0, outBlobs = 0;
    // A missing entry record or a null array counts as zero entries. The call then still succeeds,
    // with both blob counts at 0.
    uint32_t nIn = e && e->pInputs ? e->nInputSize : 0;
    uint32_t nOut = e && e->pOutputs ? e->nOutputSize : 0;
    for (uint32_t i = 0; i < nIn; ++i) {
        const KZ_AI_KIT_EntryMeta &m = e->pInputs[i];
        logEntry(i, m);
        // A nameless input is dropped before the switch: it gets no role, is not counted as a blob
        // and its attributes are not read. Its slot in input_roles is still its own, since the
        // next entry uses the next index.
        if (!m.pName) {
            KZ_ISP_LOG_ERR("Error~~ entry[%s] has none name\n", get_entry_type_name(m.eType));
            continue;
        }
        switch (m.eType) {
        case KZ_AI_KIT_ENTRY_TYPE_BLOB:
            // Counted before the name is looked at, so a blob with an unknown name is included.
            // The count can thus exceed the number of blob roles set, which shows that the model
            // has inputs nobody assigned.
            ++inBlobs;
            if (same(m.pName, "current")) {
                setRole(info->input_roles, AI_KIT_JOINT_INPUT_MAX, i, AI_KIT_ROLE_CURRENT);
                info->has_current = 1;
            } else if (same(m.pName, "long")) {
                setRole(info->input_roles, AI_KIT_JOINT_INPUT_MAX, i, AI_KIT_ROLE_LONG);
                // The long exposure stands in for the current frame, so both names raise
                // has_current. Code that must tell them apart has to look at the role code.
                info->has_current = 1;
            } else if (same(m.pName, "short")) {
                setRole(info->input_roles, AI_KIT_JOINT_INPUT_MAX, i, AI_KIT_ROLE_SHORT);
                info->has_short = 1;
            } else if (same(m.pName, "previous_output")) {
                setRole(info->input_roles, AI_KIT_JOINT_INPUT_MAX, i, AI_KIT_ROLE_PREV_OUTPUT);
                info->has_prev_output = 1;
            } else {
                KZ_ISP_LOG_WARN("input unkown blob name[%s]\n", m.pName);
            }
            break;
        case KZ_AI_KIT_ENTRY_TYPE_WB_GAIN:
            if (same(m.pName, "in_wb_gain"))
                setRole(info->input_roles, AI_KIT_JOINT_INPUT_MAX, i, AI_KIT_ROLE_IN_WB_GAIN);
            else if (same(m.pName, "out_wb_gain"))
                setRole(info->input_roles, AI_KIT_JOINT_INPUT_MAX, i, AI_KIT_ROLE_OUT_WB_GAIN);
            else
                KZ_ISP_LOG_WARN("input unkown wbgain name[%s]\n", m.pName);
            break;
        case KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL:
            if (same(m.pName, "long_black_level"))
                setRole(info->input_roles, AI_KIT_JOINT_INPUT_MAX, i, AI_KIT_ROLE_LONG_BLACK_LEVEL);
            else if (same(m.pName, "short_black_level"))
                setRole(info->input_roles, AI_KIT_JOINT_INPUT_MAX, i, AI_KIT_ROLE_SHORT_BLACK_LEVEL);
            else
                KZ_ISP_LOG_WARN("input unkown black_level name[%s]\n", m.pName);
            break;
        case KZ_AI_KIT_ENTRY_TYPE_OFFSET:
            if (same(m.pName, "offset_in"))
                setRole(info->input_roles, AI_KIT_JOINT_INPUT_MAX, i, AI_KIT_ROLE_OFFSET_IN);
            else if (same(m.pName, "offset_out"))
                setRole(info->input_roles, AI_KIT_JOINT_INPUT_MAX, i, AI_KIT_ROLE_OFFSET_OUT);
            else
                KZ_ISP_LOG_WARN("input unkown offset name[%s]\n", m.pName);
            break;
        // Other types, such as the exposure ratio or the YDRC entries, get no role and no warning;
        // their slots are left untouched.
        default: break;
        }
        if (m.pBlobMeta) {
            logAttrs(*m.pBlobMeta);
            // One pair of fields serves all inputs, so the last entry with blob attributes
            // decides. If two inputs declare FBC kinds 2 and then 0, input_fbc ends as 0.
            info->input_fbc = static_cast<uint8_t>(m.pBlobMeta->nFbcdcType);
            info->input_hsk = static_cast<uint8_t>(m.pBlobMeta->nHskType);
        }
    }
    for (uint32_t j = 0; j < nOut; ++j) {
        const KZ_AI_KIT_EntryMeta &m = e->pOutputs[j];
        logEntry(j, m);
        // Only blobs are given roles among the outputs. Unlike on the input side, a nameless one
        // has already been counted when its name is checked, and its attributes are still recorded
        // below.
        if (m.eType == KZ_AI_KIT_ENTRY_TYPE_BLOB) {
            ++outBlobs;
            if (!m.pName) {
                KZ_ISP_LOG_ERR("Error~~out blob type is none name\n");
            } else if (same(m.pName, "output") || same(m.pName, "output_ref")) {
                setRole(info->output_roles, AI_KIT_JOINT_OUTPUT_MAX, j, AI_KIT_ROLE_OUTPUT);
                info->has_output = 1;
            } else if (same(m.pName, "output_haar") || same(m.pName, "output_itp")) {
                setRole(info->output_roles, AI_KIT_JOINT_OUTPUT_MAX, j, AI_KIT_ROLE_OUTPUT_HAAR);
                info->has_haar_output = 1;
            } else {
                KZ_ISP_LOG_WARN("output unkown blob name[%s], need support\n", m.pName);
            }
        }
        if (m.pBlobMeta) {
            logAttrs(*m.pBlobMeta);
            info->output_fbc = static_cast<uint8_t>(m.pBlobMeta->nFbcdcType);
            info->output_hsk = static_cast<uint8_t>(m.pBlobMeta->nHskType);
        }
    }
    // Clamped because the fields are 8 bits wide: 256 blobs would otherwise be stored as 0 and
    // look like a model without any.
    info->input_blob_count = static_cast<uint8_t>(inBlobs > 255 ? 255 : inBlobs);
    info->output_blob_count = static_cast<uint8_t>(outBlobs > 255 ? 255 : outBlobs);
    return 0;
}

// Allocates the state record of one pipe and fills it from param, whose real type follows from
// cfg->task_type: IspNpuTableParam for HDRNR, IspNpuEisModelParam for EIS, IspNpuPfrModelParam for
// PFR. A mismatch cannot be detected here. The record belongs to cfg->pipe and is released by
// isp_npu_mgr_destroy.
int32_t isp_npu_mgr_create(IspNpuMgrConfig *cfg, uint32_t pipe, const void *param)
{
    if (!cfg || !param) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    if (!checkPipe(pipe))
        return -1;
    // An occupied pipe is emptied first, so creating again does not leak the old record. Pointers
    // to that record held elsewhere become invalid at this point. The old state is gone even if
    // the allocation or the task type check below then fails.
    if (cfg->pipe[pipe])
        isp_npu_mgr_destroy(cfg, pipe);
    KZ_ISP_LOG_INFO("create npu manager, npu task type:%d\n", static_cast<int>(cfg->task_type));
    switch (cfg->task_type) {
    case ISP_NPU_TASK_HDRNR: {
        // calloc rather than malloc, so that fields not assigned below start as zero.
        auto *s = static_cast<IspNpuPipeState *>(calloc(1, sizeof(IspNpuPipeState)));
        if (!s)
            return -1;
        const auto *p = static_cast<const IspNpuTableParam *>(param);
        s->pipe = static_cast<uint8_t>(pipe);
        s->width = static_cast<uint16_t>(p->width);
        s->height = static_cast<uint16_t>(p->height);
        s->ready = 1;
        s->raw_bits = p->raw_type;
        s->hdr_mode = p->hdr_mode;
        s->npu_mode = p->npu_mode;
        s->bayer = p->bayer;
        s->cfg_a = p->cfg_a;
        s->cfg_b = p->cfg_b;
        // The slot is set last, once the record is filled in. A failed allocation therefore leaves
        // the slot null, which later calls read as an unused pipe.
        cfg->pipe[pipe] = s;
        return 0;
    }
    // EIS and PFR share one state record but not one parameter layout, hence the second test of
    // the task type inside. For PFR the stored size is the input size, in_width by in_height.
    case ISP_NPU_TASK_EIS:
    case ISP_NPU_TASK_PFR: {
        auto *s = static_cast<IspNpuSinglePipeState *>(calloc(1, sizeof(IspNpuSinglePipeState)));
        if (!s)
            return -1;
        s->pipe = static_cast<uint8_t>(pipe);
        if (cfg->task_type == ISP_NPU_TASK_EIS) {
            const auto *p = static_cast<const IspNpuEisModelParam *>(param);
            s->width = static_cast<uint16_t>(p->width);
            s->height = static_cast<uint16_t>(p->height);
            s->word[0] = p->word[0];
            s->word[1] = p->word[1];
            s->last = p->last;
        } else {
            const auto *p = static_cast<const IspNpuPfrModelParam *>(param);
            s->width = static_cast<uint16_t>(p->in_width);
            s->height = static_cast<uint16_t>(p->in_height);
            s->word[0] = p->word[0];
            s->word[1] = p->word[1];
            s->last = p->last;
        }
        cfg->pipe[pipe] = s;
        return 0;
    }
    default: KZ_ISP_LOG_ERR("task type error\n"); return -1;
    }
}

// Frees the state of one pipe. An empty slot is fine and returns 0, so calling this twice for the
// same pipe does no harm.
int32_t isp_npu_mgr_destroy(IspNpuMgrConfig *cfg, uint32_t pipe)
{
    if (!cfg) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    if (!checkPipe(pipe))
        return -1;
    KZ_ISP_LOG_INFO("destroy npu manager, npu task type:%d\n", static_cast<int>(cfg->task_type));
    if (cfg->pipe[pipe]) {
        KZ_ISP_LOG_INFO("isp_npu_mgr_cfg pipe cfg:%d destroy!\n", static_cast<int>(pipe));
        free(cfg->pipe[pipe]);
        // Clearing the slot is what prevents a second free, and it is also how isp_npu_mgr_create
        // recognises that the pipe is unused.
        cfg->pipe[pipe] = nullptr;
    }
    return 0;
}

// Nothing to set up or tear down at module level: the pipe states live in the caller's
// IspNpuMgrConfig. In particular, the deinit below frees no pipe, so each one needs its own
// isp_npu_mgr_destroy.
int32_t isp_npu_mgr_init(void) { return 0; }
int32_t isp_npu_mgr_deinit(void) { return 0; }

} // extern "C"
