// The kit's log, version and package readers, the generic inference, the
// run protocol shared by the inferences, the task functions and the joint IO
// dump.
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kit_internal.h"
#include "kit_log.h"
#include "kz_ai_kit_testing.h"
#include "rtv_inner.h"

namespace kz_ai_kit {

// Matches whole names without regard to case, so "debug" gives 5 while "debug2", an unknown word
// or an unset variable (null) falls through to 3, the WARNING level.
int32_t log_level_of(const char *value) {
    static const struct {
        const char *name;
        int32_t level;
    } names[] = {{"ERROR", 2}, {"WARNING", 3}, {"INFO", 4}, {"DEBUG", 5}};
    if (value)
        for (const auto &n : names)
            if (strcasecmp(value, n.name) == 0)
                return n.level;
    return 3;
}

// Set once, when the library's globals are initialised, so a change to the environment variable
// after that has no effect on it.
int32_t g_ai_kit_loglevel = log_level_of(getenv("KZ_AI_KIT_LOG_LEVEL"));

// Returns `out` so that the call can stand directly among printf arguments, as in log_line. The
// text needs 9 bytes with its terminator.
const char *ai_kit_format_time(char *out, size_t size) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    // strftime returns 0 when the text does not fit and leaves the contents unspecified, so the
    // buffer is made an empty string. With size 0 there is no byte to write.
    if (strftime(out, size, "%H:%M:%S", &tm) == 0 && size)
        out[0] = '\0';
    return out;
}

// The level is not tested here, so the caller has to do it first, as algo_error does. A message
// longer than 1023 characters is cut by vsnprintf.
void log_line(const char *colour, char letter, const char *func, const char *fmt, ...) {
    char when[20];
    char message[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    printf("%s%s [%c]%s: %s\033[0m\r\n", colour, ai_kit_format_time(when, sizeof when), letter, func, message);
}

void param_error(const char *file, int line, const char *func) { printf("parameter error in [%s:%d %s]\n", file, line, func); }

// The size limits come before the verifier is built: a buffer of 4 bytes or fewer holds no more
// than the root offset, and FlatBuffers offsets are signed 32-bit, hence the upper bound. The
// verifier then allows tables nested 64 deep and 1000000 tables in total, with alignment checks
// on.
bool verify_v2(const uint8_t *buf, uint32_t size) {
    if (!buf || size <= 4 || size >= 0x7FFFFFFFu)
        return false;
    flatbuffers::Verifier v(buf, size, 64, 1000000, true);
    return kz_model_v2::VerifyKZModelBuffer(v);
}

// The same limits as verify_v2, applied to the first-version schema. Accessors of one schema
// should follow only the verifier of that schema.
bool verify_v1(const uint8_t *buf, uint32_t size) {
    if (!buf || size <= 4 || size >= 0x7FFFFFFFu)
        return false;
    flatbuffers::Verifier v(buf, size, 64, 1000000, true);
    return kz_model::VerifyKZModelBuffer(v);
}

// The copy belongs to the caller and is released with free. Null stands both for an absent string
// and for a failed allocation; an empty string gives a one-byte copy holding the terminator.
char *copy_string(const flatbuffers::String *s) {
    if (!s)
        return nullptr;
    char *c = static_cast<char *>(malloc(s->size() + 1));
    if (c) {
        memcpy(c, s->c_str(), s->size());
        c[s->size()] = '\0';
    }
    return c;
}

// On success the caller owns the array and releases it with free_wbt_metas. On failure the outputs
// stay null and 0, which lets the half-built meta info be destroyed without a special case.
bool build_wbt_metas(const flatbuffers::Vector<flatbuffers::Offset<kz_model::KZModelWbtInfo>> *infos,
                     KZ_AI_KIT_WBT_Meta **out, uint32_t *count) {
    *out = nullptr;
    *count = 0;
    // No entries is a success with a null array, not an error.
    if (!infos || infos->size() == 0)
        return true;
    uint32_t n = infos->size();
    auto *m = static_cast<KZ_AI_KIT_WBT_Meta *>(calloc(n, sizeof(KZ_AI_KIT_WBT_Meta)));
    if (!m)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        const kz_model::KZModelWbtInfo *w = infos->Get(i);
        // A range is either absent, which leaves both ends at the zero from calloc, or has exactly
        // two elements, low then high. Any other length rejects the whole list.
        if (w->iso_range() && w->iso_range()->size() != 2) {
            // Only the entries before i own a name so far: a bad range at i = 2 frees the names of
            // entries 0 and 1, then the array.
            free_wbt_metas(m, i);
            return false;
        }
        m[i].nIndex = w->wbt_index();
        if (w->iso_range()) {
            m[i].nIsoLow = w->iso_range()->Get(0);
            m[i].nIsoHigh = w->iso_range()->Get(1);
        }
        m[i].nNnStrength = w->nn_strength();
        m[i].nDarkSceneMode = w->dark_scene_mode() ? 1 : 0;
        m[i].nHcgLcgMode = w->hcg_lcg_mode();
        m[i].pName = copy_string(w->name());
    }
    *out = m;
    *count = n;
    return true;
}

// `count` covers the entries whose names are to be released; it may be smaller than the allocated
// length, as when build_wbt_metas gives up halfway.
void free_wbt_metas(KZ_AI_KIT_WBT_Meta *metas, uint32_t count) {
    if (!metas)
        return;
    for (uint32_t i = 0; i < count; ++i)
        free(metas[i].pName);
    free(metas);
}

// Builds a self-contained copy: strings and the WBT array are duplicated, so the result does not
// depend on the package staying in memory. It is released with kz_ai_kit_destroy_meta_info_v2.
KZ_AI_KIT_Meta_Info_V2 *kz_ai_kit_create_meta_info_v2(const kz_model::KZModel *root, KZ_JOINT_HANDLE joint) {
    if (!root)
        return nullptr;
    // Zeroed memory gives every field without a source in the package the value 0 or null, and
    // lets the destroy function run on a partly filled struct.
    auto *m = static_cast<KZ_AI_KIT_Meta_Info_V2 *>(calloc(1, sizeof(KZ_AI_KIT_Meta_Info_V2)));
    if (!m)
        return nullptr;
    m->nNpuModeType = KZ_AI_KIT_NPU_MODE_UNKNOWN;
    m->pModelName = copy_string(root->name());
    m->nModelType = root->model_type();
    if (root->joint_model()) {
        KZ_NPU_SDK_EX_MODEL_TYPE_T type = KZ_NPU_MODEL_TYPE_DEFAULT;
        // A live joint handle is asked directly; without one, the type is read from the model
        // bytes embedded in the package.
        KZ_S32 rc = joint ? KZ_JOINT_GetVNPUMode(joint, &type)
                          : KZ_JOINT_GetJointModelType(root->joint_model()->data(), root->joint_model()->size(), &type);
        // A failed query is not fatal: the mode stays KZ_AI_KIT_NPU_MODE_UNKNOWN and the other
        // fields are still filled.
        if (rc == 0)
            m->nNpuModeType = model_type_word(type);
        else
            KIT_LOG_F("KZ_JOINT_GetJointModelType failed, error code %x", static_cast<unsigned>(rc));
    }
    bool isp = root->isp_params() && root->isp_params()->size() > 0;
    bool hsk = false;
    if (const kz_model::KZModelMetaInfo *mi = root->meta_info()) {
        m->nHdrMode = mi->hdr_mode();
        m->nWidth = mi->width();
        m->nHeight = mi->height();
        m->nRawBits = mi->raw_bits();
        m->nFbcdc = mi->fbcdc() ? 1 : 0;
        // The accessor returns the schema default for a field that was not stored, so presence is
        // tested separately. A stored 0 is therefore kept as 0 and does not reach the fallback
        // below.
        if (flatbuffers::IsFieldPresent(mi, kz_model::KZModelMetaInfo::VT_HSK_TYPE)) {
            m->nHskType = mi->hsk_type();
            hsk = true;
        }
        if (!build_wbt_metas(mi->wbt_infos(), &m->pWbtMetas, &m->nWbtSize)) {
            KIT_PARAM_ERROR();
            kz_ai_kit_destroy_meta_info_v2(m);
            return nullptr;
        }
        m->pMetaText12 = copy_string(mi->meta_text_12());
        m->pMetaText13 = copy_string(mi->meta_text_13());
    }
    // The fallback also applies when there is no meta info table at all: a package with non-empty
    // ISP parameters gets 0xFFFFFFFF, one without gets 0.
    if (!hsk)
        m->nHskType = isp ? 0xFFFFFFFFu : 0u;
    if (const kz_model::KZModelConditionLevels *cl = root->condition_levels()) {
        m->n2DLevelSize = cl->levels_2d() ? cl->levels_2d()->size() : 0;
        m->n3DLevelSize = cl->levels_3d() ? cl->levels_3d()->size() : 0;
    }
    return m;
}

// Accepts null and partly built structs. The members are freed before the struct that holds their
// pointers.
void kz_ai_kit_destroy_meta_info_v2(KZ_AI_KIT_Meta_Info_V2 *m) {
    if (!m)
        return;
    free(m->pModelName);
    free_wbt_metas(m->pWbtMetas, m->nWbtSize);
    free(m->pMetaText12);
    free(m->pMetaText13);
    free(m);
}

// The bits are copied, not converted, and the assertion stops the build if the type ever ceases to
// be the size of one 32-bit word.
uint32_t model_type_word(const KZ_NPU_SDK_EX_MODEL_TYPE_T &type) {
    uint32_t w = 0;
    static_assert(sizeof type == sizeof w, "model type word");
    memcpy(&w, &type, sizeof w);
    return w;
}

// Only the runtime's run failure keeps its meaning; every other non-zero code is reported as an
// invalid parameter.
KZ_S32 map_run_result(KZ_S32 rc) {
    if (rc == 0)
        return 0;
    return rc == KZ_ERR_NPU_JOINT_RUN_FAILED ? KZ_AI_KIT_ERR_RUN_FAILED : KZ_AI_KIT_ERR_INVALID_PARAM;
}

// Owns the record made by run_joint_io and deletes it after the user's callback, which may be
// null. The record serves one completion only.
void joint_finish_callback(KZ_S32 result, void *record) {
    auto *r = static_cast<ai_kit_callback_t *>(record);
    if (!r)
        return;
    if (r->callback)
        r->callback(result, r->user);
    delete r;
}

// `task` is used only on the asynchronous path. The result is the runtime's own code, which
// callers map themselves.
KZ_S32 run_joint_io(const handle_head *h, const KZ_JOINT_IO_T *io, const KZ_AI_KIT_ASYNC_RESOURCE *resource,
                    KZ_JOINT_TASK_HANDLE *task) {
    if (!resource)
        return KZ_JOINT_RunSync(h->joint, h->ctx, io);
    auto *r = new ai_kit_callback_t{resource->pfnCallback, resource->pUserData};
    KZ_S32 rc = KZ_JOINT_RunAsync(h->joint, h->ctx, io, joint_finish_callback, r, task);
    // A refused submission leaves the record here to delete. After an accepted one it belongs to
    // joint_finish_callback, which may already have deleted it, so `r` must not be touched again.
    if (rc != 0)
        delete r;
    return rc;
}

// Both texts are used as printf formats in dump_joint_inputs and must take the input index (%u)
// and then the name (%s).
const char *const kSkipLineGeneric = "skipped dump joint input[%u] buffer %s skipped\n";
const char *const kSkipLineAlgorithm = "skipped dump joint input[%u] buffer %s\n";

// Read at every call, so dumping can be switched on or off between runs. An empty result means no
// dump.
std::string get_dump_joint_io_dir() {
    const char *d = getenv("AI_KIT_DUMP_JOINT_IO_DIR");
    return d ? d : "";
}

bool save_file(const char *path, const void *data, uint32_t size) {
    FILE *f = fopen(path, "wb+");
    if (!f)
        return false;
    // Written as one item of `size` bytes, so n is 1 only for a complete write; a size of 0 gives
    // n = 0 and counts as a failure. fclose is tested too, because buffered data may reach the
    // disk only there.
    size_t n = fwrite(data, size, 1, f);
    bool ok = fclose(f) == 0 && n == 1;
    return ok;
}

// Has to run after the buffers are filled and before the run. A failed write is only printed and
// does not stop the inference. With the folder "/tmp", an input named "a/b" goes to
// "/tmp/a_b.bin", replacing the file of an earlier run.
void dump_joint_inputs(const KZ_JOINT_IO_INFO_T *info, const KZ_JOINT_IO_T &io, const char *skip_line) {
    std::string dir = get_dump_joint_io_dir();
    if (dir.empty() || !info || info->nInputSize == 0)
        return;
    for (uint32_t i = 0; i < info->nInputSize && i < io.nInputSize; ++i) {
        const char *name = info->pInputs[i].pName ? info->pInputs[i].pName : "";
        // A "/" in the name would leave the folder: each becomes "_".
        std::string file = name;
        for (char &c : file)
            if (c == '/')
                c = '_';
        file = dir + "/" + file + ".bin";
        const KZ_JOINT_IO_BUFFER_T &b = io.pInputs[i];
        if (b.pVirAddr) {
            bool ok = save_file(file.c_str(), b.pVirAddr, b.nSize);
            printf(ok ? "dump joint input[%u] buffer %s as %s success\n" : "dump joint input[%u] buffer %s as %s failed\n",
                   i, name, file.c_str());
        } else {
            printf(skip_line, i, name);
        }
    }
}

} // namespace kz_ai_kit

using namespace kz_ai_kit;

namespace {
// An absent field and an empty one give the same answer, null and 0. Otherwise the pointer leads
// into the package itself, so it is valid only as long as the package memory is.
template <typename V> void answer(const V *field, const KZ_U8 **data, KZ_U32 *size) {
    if (field && field->size() > 0) {
        *data = field->data();
        *size = field->size();
    } else {
        *data = nullptr;
        *size = 0;
    }
}
} // namespace

extern "C" {

const KZ_CHAR *KZ_AI_KIT_Version(void) { return "KZ_AI_KIT_v3.14.6"; }

KZ_U32 KZ_AI_KIT_PassCompatibilityChecker(const KZ_U8 *pBuffer, KZ_U32 nSize) {
    return verify_v2(pBuffer, nSize) ? 1u : 0u;
}


// There is no size argument, so no verifier can run here: the caller must pass a complete,
// well-formed package.
KZ_S32 KZ_AI_KIT_GetISPParams(const KZ_U8 *pPackage, const KZ_U8 **ppData, KZ_U32 *pSize) {
    if (!pPackage || !ppData || !pSize)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    // Field 3 of either root: isp_params of a first-version package,
    // user_data of a second-version one.
    answer(kz_model::GetKZModel(pPackage)->isp_params(), ppData, pSize);
    return 0;
}

// The second-version schema is tried first, and the first-version one only if that fails. A valid
// package without user data still returns 0, with null and 0 as the answer; on an error the
// outputs are left untouched.
KZ_S32 KZ_AI_KIT_GetUserData(const KZ_U8 *pPackage, KZ_U32 nSize, const KZ_U8 **ppData, KZ_U32 *pSize) {
    if (!pPackage || nSize == 0 || !ppData || !pSize)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    if (verify_v2(pPackage, nSize)) {
        answer(kz_model_v2::GetKZModel(pPackage)->user_data(), ppData, pSize);
        return 0;
    }
    if (verify_v1(pPackage, nSize)) {
        answer(kz_model::GetKZModel(pPackage)->user_data(), ppData, pSize);
        return 0;
    }
    KIT_LOG_E("Unsupported dot-pro Model");
    return KZ_AI_KIT_ERR_INVALID_PARAM;
}

// Works from the package alone, so the null joint handle makes the NPU mode come from the embedded
// model. The result is released with KZ_AI_KIT_DestroyMetaInfoV2.
KZ_AI_KIT_Meta_Info_V2 *KZ_AI_KIT_CreateMetaInfoV2FromProData(const KZ_U8 *pPackage) {
    if (!pPackage)
        return nullptr;
    return kz_ai_kit_create_meta_info_v2(kz_model::GetKZModel(pPackage), nullptr);
}

void KZ_AI_KIT_DestroyMetaInfoV2(KZ_AI_KIT_Meta_Info_V2 *pMeta) { kz_ai_kit_destroy_meta_info_v2(pMeta); }

// Binds the task's entry buffers to the joint tensors by way of the handle's specs: each tensor
// name leads to a spec, the spec's entries are looked up among the task's, and the buffers found
// fill the tensor. Nothing runs unless every input and output has been filled.
KZ_S32 KZ_AI_KIT_Inference(KZ_AI_KIT_Task *pTask) {
    if (!pTask)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    ai_kit_handle_t *h = generic_of(pTask->handle);
    if (!h || !h->io_info)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    const KZ_JOINT_IO_INFO_T *info = h->io_info;
    std::vector<KZ_JOINT_IO_BUFFER_T> ins(info->nInputSize), outs(info->nOutputSize);
    for (auto &b : ins)
        memset(&b, 0, sizeof b);
    for (auto &b : outs)
        memset(&b, 0, sizeof b);
    KZ_JOINT_IO_SETTING_T setting;
    memset(&setting, 0, sizeof setting);
    setting.nRunOption = pTask->pRunOption ? *pTask->pRunOption : 0;
    KZ_JOINT_IO_T io;
    memset(&io, 0, sizeof io);
    io.pInputs = ins.data();
    io.nInputSize = info->nInputSize;
    io.pOutputs = outs.data();
    io.nOutputSize = info->nOutputSize;
    io.nBatchSize = 1;
    io.pIoSetting = &setting;
    // One scratch vector per tensor, so that several tensors with built
    // data stay valid until the run.
    std::vector<std::vector<uint8_t>> in_scratch(info->nInputSize), out_scratch(info->nOutputSize);

    // Lets one loop serve inputs and outputs. A null entry array counts as zero entries, whatever
    // count the task gives.
    struct Side {
        const KZ_JOINT_IOMETA_T *metas;
        uint32_t count;
        KZ_JOINT_IO_BUFFER_T *bufs;
        const KZ_AI_KIT_EntryBuffer *entries;
        uint32_t nEntries;
        std::vector<std::vector<uint8_t>> *scratch;
        const char *missing;
    } sides[] = {
        {info->pInputs, info->nInputSize, ins.data(), pTask->pInputs, pTask->pInputs ? pTask->nInputSize : 0,
         &in_scratch, "Can't find input joint io tensor '%s' in io specs\n"},
        {info->pOutputs, info->nOutputSize, outs.data(), pTask->pOutputs, pTask->pOutputs ? pTask->nOutputSize : 0,
         &out_scratch, "Can't find output joint io tensor '%s' in io specs\n"},
    };
    for (const Side &s : sides) {
        for (uint32_t i = 0; i < s.count; ++i) {
            const KZ_JOINT_IOMETA_T &m = s.metas[i];
            auto it = h->specs.find(m.pName ? m.pName : "");
            if (it == h->specs.end()) {
                printf(s.missing, m.pName ? m.pName : "");
                KIT_PARAM_ERROR();
                return KZ_AI_KIT_ERR_INVALID_PARAM;
            }
            const ai_kit_joint_io_spec_t &spec = it->second;
            if (spec.entries.empty()) {
                KIT_PARAM_ERROR();
                return KZ_AI_KIT_ERR_INVALID_PARAM;
            }
            // Indexes into the task's entries, in the order of the spec and not of the task: for
            // spec entries A, B and task entries B, A the list is {1, 0}. An entry must match in
            // both type and name; an unmatched one adds nothing, and repeated matches are all
            // added.
            std::vector<int> positions;
            for (const auto &e : spec.entries)
                for (uint32_t j = 0; j < s.nEntries; ++j)
                    if (s.entries[j].eType == e->eType && s.entries[j].pName &&
                        strcmp(s.entries[j].pName, e->pName) == 0)
                        positions.push_back(static_cast<int>(j));
            if (!filling_tensor_by_entries(s.bufs[i], s.entries, positions, m.nSize, spec.bits, spec.filling_type,
                                           spec.negate_offset, spec.clip_offset, (*s.scratch)[i]))
                return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
    }
    dump_joint_inputs(info, io, kSkipLineGeneric);
    return map_run_result(KZ_JOINT_RunSync(h->joint, h->ctx, &io));
}

// The task is addressed through the joint and context of `handle`, the same pair run_joint_io
// submits with, so this must be the handle the task was started on.
KZ_S32 KZ_AIKIT_CancelTask(void *handle, void *taskHandle) {
    handle_head *h = head_of(handle);
    if (!h || !taskHandle)
        return KZ_AI_KIT_ERR_NULL_HANDLE;
    return KZ_JOINT_CancelTask(h->joint, h->ctx, taskHandle);
}

KZ_S32 KZ_AIKIT_DestroyTaskHandle(void *handle, void *taskHandle) {
    handle_head *h = head_of(handle);
    if (!h || !taskHandle)
        return KZ_AI_KIT_ERR_NULL_HANDLE;
    return KZ_JOINT_DestroyTaskHandle(h->joint, h->ctx, taskHandle);
}

int32_t kz_ai_kit_testing_log_level(void) { return g_ai_kit_loglevel; }
// Parses a value without changing the level in use.
int32_t kz_ai_kit_testing_log_level_of(const char *value) { return log_level_of(value); }

} // extern "C"
