// The generic handle of a second-version package and the semantic handle of
// a first-version one, their getters and the NPU mode of a package.
#include <cstdlib>
#include <cstring>
#include <set>

#include "kit_internal.h"
#include "kit_log.h"
#include "kz_sys.h"

namespace kz_ai_kit {

// Builds, queries and destroys two kinds of handle that share one head with the kind, the joint
// handle and its context. The outside holds a pointer to that head; head_of() checks the kind
// before generic_of() or semantic_of() casts down, so a getter given the other kind returns null
// or zero. Both create calls verify the package, open its joint model and then fill the handle,
// which a unique_ptr destroys on an early return. The caller's pointer is written at the very end,
// so it stays unchanged on failure.
handle_head *head_of(void *handle) {
    auto *h = static_cast<handle_head *>(handle);
    if (!h || (h->kind != KIND_GENERIC && h->kind != KIND_SEMANTIC))
        return nullptr;
    return h;
}

ai_kit_handle_t *generic_of(void *handle) {
    handle_head *h = head_of(handle);
    return h && h->kind == KIND_GENERIC ? static_cast<ai_kit_handle_t *>(h) : nullptr;
}

ai_kit_semantic_handle_t *semantic_of(void *handle) {
    handle_head *h = head_of(handle);
    return h && h->kind == KIND_SEMANTIC ? static_cast<ai_kit_semantic_handle_t *>(h) : nullptr;
}

namespace {

const char *layout_name(uint32_t v) {
    switch (v) {
    case 1:
        return "NHWC";
    case 2:
        return "NCHW";
    default:
        return "unknown";
    }
}

const char *dtype_name(uint32_t v) {
    switch (v) {
    case 1:
        return "uint8";
    case 2:
        return "uint16";
    case 3:
        return "float32";
    case 4:
        return "sint16";
    case 5:
        return "sint8";
    case 6:
        return "sint32";
    case 7:
        return "uint32";
    case 8:
        return "float64";
    case 100:
        return "uint10_packed";
    case 101:
        return "uint12_packed";
    case 102:
        return "uint14_packed";
    case 103:
        return "uint16_packed";
    default:
        return "unknown";
    }
}

// Inputs without extra metadata print an empty colour. The table is indexed by the colour-space
// value itself, so its order is fixed; the 13 names cover 0 to 12.
const char *colour_name(const KZ_JOINT_EXTRA_META_T *x) {
    static const char *const names[] = {"FeatureMap", "RAW10", "RAW12", "RAW16",  "NV12", "NV21", "RGB",
                                        "BGR",        "RGBA",  "GRAY",  "YUV444", "RAW14", "RAW8"};
    if (!x)
        return "";
    uint32_t v = x->eColorSpace;
    return v < sizeof names / sizeof names[0] ? names[v] : "unknown";
}

const char *memory_name(uint32_t v) {
    switch (v) {
    case 1:
        return "Physical";
    case 2:
        return "Virtual";
    default:
        return "unknown";
    }
}

// Writes to standard output, not through the log macros. Side 0 is the inputs and side 1 the
// outputs; the colour space is printed for inputs alone.
void print_summary(const KZ_JOINT_IO_INFO_T *info) {
    printf("Max Batch Size %d\n", static_cast<int>(info->nMaxBatchSize));
    printf("Support Dynamic Batch? %s\n\n", info->bDynamicBatchSize ? "Yes" : "No");
    for (int side = 0; side < 2; ++side) {
        const KZ_JOINT_IOMETA_T *metas = side ? info->pOutputs : info->pInputs;
        uint32_t n = side ? info->nOutputSize : info->nInputSize;
        for (uint32_t i = 0; i < n; ++i) {
            const KZ_JOINT_IOMETA_T &m = metas[i];
            printf(side ? "Output[%d]: %s\n" : "Input[%d]: %s\n", static_cast<int>(i), m.pName ? m.pName : "");
            printf("    Shape [");
            // A null shape prints as empty brackets. The separator goes before every dimension but
            // the first, so 1 and 3 print as "1, 3".
            for (unsigned d = 0; m.pShape && d < m.nShapeSize; ++d)
                printf(d ? ", %d" : "%d", static_cast<int>(m.pShape[d]));
            if (side)
                printf("] %s %s\n", layout_name(m.eLayout), dtype_name(m.eDataType));
            else
                printf("] %s %s %s\n", layout_name(m.eLayout), dtype_name(m.eDataType), colour_name(m.pExtraMeta));
            printf("    Size %d\n", static_cast<int>(m.nSize));
            printf("    Memory %s\n", memory_name(m.eMemoryType));
        }
    }
}

// A times-33 string hash that adds the entry type at every character, so one name used with two
// types gives two keys. For "a" with type 1 the result is 5381 * 33 + 97 + 1 = 177671.
uint64_t entry_key(const KZ_AI_KIT_EntryMeta &e) {
    uint64_t key = 5381;
    uint64_t type = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(e.eType)));
    for (const char *p = e.pName; p && *p; ++p)
        key = key * 33 + static_cast<unsigned char>(*p) + type;
    return key;
}

// The deleter of the entries held in the specs. These own their name and blob metadata, unlike the
// copies in the entry info.
void free_entry_meta(KZ_AI_KIT_EntryMeta *e) {
    free(e->pName);
    free(e->pBlobMeta);
    free(e);
}

// Frees the arrays but not the names or blob metadata inside them: those pointers belong to the
// spec entries, and freeing them here would free them twice.
void free_entry_info(KZ_AI_KIT_EntryInfo *info) {
    if (!info)
        return;
    free(info->pInputs);
    free(info->pOutputs);
    free(info);
}

// Destroys the context and the joint handle, reporting a refusal and going
// on.
void release_joint(handle_head *h) {
    // The context goes first because it was created from the joint handle. Both pointers are
    // cleared, so a second call would do nothing.
    if (h->ctx && KZ_JOINT_DestroyExecutionContext(h->ctx) != 0)
        KIT_PARAM_ERROR();
    h->ctx = nullptr;
    if (h->joint && KZ_JOINT_DestroyHandle(h->joint) != 0)
        KIT_PARAM_ERROR();
    h->joint = nullptr;
}

// The joint handle of the package's joint model, its uncached context and
// its IO info; false after the lines of the failure.
bool open_joint(handle_head *h, KZ_JOINT_EXECUTION_CONTEXT_CONFIG_T *config, const KZ_JOINT_IO_INFO_T **info,
                const flatbuffers::Vector<uint8_t> *joint_model) {
    KZ_S32 rc = KZ_JOINT_CreateHandle(&h->joint, joint_model->data(), joint_model->size());
    if (rc != 0) {
        // Cleared so that release_joint does not try to destroy something a failed call may have
        // left in the field. The context gets the same treatment below.
        h->joint = nullptr;
        KIT_LOG_E("KZ_JOINT_CreateHandle failed, error code %x", static_cast<unsigned>(rc));
        KIT_PARAM_ERROR();
        return false;
    }
    // The config sits in the caller's handle rather than on this stack, and zeroing it gives the
    // fields not set here a defined value.
    memset(config, 0, sizeof *config);
    config->eIntermediateBufferMode = 1;
    if (KZ_JOINT_CreateExecutionContextV2(h->joint, &h->ctx, config) != 0) {
        h->ctx = nullptr;
        KIT_PARAM_ERROR();
        return false;
    }
    *info = KZ_JOINT_GetIOInfo(h->joint);
    // Later code relies on both counts being above zero, for instance when it allocates the IO
    // arrays and takes null to mean failure.
    if (!*info || (*info)->nInputSize == 0 || (*info)->nOutputSize == 0) {
        KIT_PARAM_ERROR();
        return false;
    }
    return true;
}

// The entries in the specs go with the handle itself, when delete runs its destructor.
void destroy_generic(ai_kit_handle_t *h) {
    release_joint(h);
    free_entry_info(h->entry_info);
    delete h;
}

// Builds a separate copy for callers, with its own names and shapes. Inputs with a non-zero
// runtime type are left out, so an index here can differ from the tensor index: with runtime types
// 0, 5 and 0 the copy has two inputs, and its second is tensor 2.
KZ_AI_KIT_IO_Info *create_io_info(const KZ_JOINT_IO_INFO_T *info) {
    auto *k = static_cast<KZ_AI_KIT_IO_Info *>(calloc(1, sizeof(KZ_AI_KIT_IO_Info)));
    if (!k)
        return nullptr;
    auto fill = [](KZ_AI_KIT_IOMeta &o, const KZ_JOINT_IOMETA_T &m) {
        const char *name = m.pName ? m.pName : "";
        o.pName = static_cast<char *>(malloc(strlen(name) + 1));
        if (o.pName)
            strcpy(o.pName, name);
        if (m.pShape && m.nShapeSize) {
            o.pShape = static_cast<KZ_S32 *>(malloc(m.nShapeSize * sizeof(KZ_S32)));
            if (o.pShape) {
                memcpy(o.pShape, m.pShape, m.nShapeSize * sizeof(KZ_S32));
                // Set after the copy has succeeded, so the count does not promise dimensions that
                // are not there.
                o.nShapeSize = m.nShapeSize;
            }
        }
        o.nSize = m.nSize;
        o.eDataType = m.eDataType;
    };
    // At least one element is requested, so a null result means failure and not an empty side.
    k->pInputs = static_cast<KZ_AI_KIT_IOMeta *>(calloc(info->nInputSize ? info->nInputSize : 1, sizeof(KZ_AI_KIT_IOMeta)));
    k->pOutputs = static_cast<KZ_AI_KIT_IOMeta *>(calloc(info->nOutputSize ? info->nOutputSize : 1, sizeof(KZ_AI_KIT_IOMeta)));
    if (k->pInputs)
        for (uint32_t i = 0; i < info->nInputSize; ++i) {
            const KZ_JOINT_IOMETA_T &m = info->pInputs[i];
            if (m.pExtraMeta && m.pExtraMeta->eRtvType != 0)
                continue;
            // The count grows with each filled element, which keeps the list dense when inputs are
            // skipped.
            fill(k->pInputs[k->nInputSize++], m);
        }
    if (k->pOutputs)
        for (uint32_t i = 0; i < info->nOutputSize; ++i)
            fill(k->pOutputs[k->nOutputSize++], info->pOutputs[i]);
    return k;
}

void destroy_io_info(KZ_AI_KIT_IO_Info *k) {
    if (!k)
        return;
    // The counts cover filled elements only. A name or shape that could not be allocated is null,
    // which free() accepts.
    for (uint32_t i = 0; k->pInputs && i < k->nInputSize; ++i) {
        free(k->pInputs[i].pName);
        free(k->pInputs[i].pShape);
    }
    for (uint32_t i = 0; k->pOutputs && i < k->nOutputSize; ++i) {
        free(k->pOutputs[i].pName);
        free(k->pOutputs[i].pShape);
    }
    free(k->pInputs);
    free(k->pOutputs);
    free(k);
}

void free_levels(KZ_JOINT_IO_BUFFER_T *levels, int32_t count) {
    // count is the array length, not the number of filled levels, so a level with no address is
    // skipped. A refused release is reported and the loop goes on.
    for (int32_t i = 0; levels && i < count; ++i)
        if (levels[i].pVirAddr && KZ_SYS_MemFree(levels[i].phyAddr, levels[i].pVirAddr) != 0)
            KIT_PARAM_ERROR();
    free(levels);
}

// Also clears up after a creation that stopped halfway, so each array is tested before it is
// walked. The joint context and handle go first, then the buffers, then the copied metadata, and
// the handle itself last.
void destroy_semantic(ai_kit_semantic_handle_t *h) {
    release_joint(h);
    // The flags tell who owns the addresses. Creation leaves inputs_allocated false, because
    // detection stores the caller's frame in this array and that memory must not be freed here.
    for (uint32_t i = 0; h->io.pInputs && i < h->io.nInputSize; ++i)
        if (h->inputs_allocated && h->io.pInputs[i].pVirAddr && KZ_JOINT_FreeBuffer(&h->io.pInputs[i]) != 0)
            KIT_PARAM_ERROR();
    free(h->io.pInputs);
    for (uint32_t i = 0; h->io.pOutputs && i < h->io.nOutputSize; ++i)
        if (h->outputs_allocated && h->io.pOutputs[i].pVirAddr && KZ_JOINT_FreeBuffer(&h->io.pOutputs[i]) != 0)
            KIT_PARAM_ERROR();
    free(h->io.pOutputs);
    if (h->meta_info) {
        free_wbt_metas(h->meta_info->pWbtMetas, h->meta_info->nWbtSize);
        free(h->meta_info);
    }
    free_levels(h->levels_2d, h->levels_2d_size);
    free_levels(h->levels_3d, h->levels_3d_size);
    destroy_io_info(h->io_info_kit);
    kz_ai_kit_destroy_meta_info_v2(h->meta_info_v2);
    delete h;
}

// The condition levels of one dimension in CMM by level; false after the
// lines of the failure (what was allocated stays in the array for the
// caller's release).
bool copy_levels(const flatbuffers::Vector<flatbuffers::Offset<kz_model::KZModelConditionLevelParam>> *v,
                 KZ_JOINT_IO_BUFFER_T **out, int32_t *count, const char *line) {
    // A package without levels for this dimension is valid; the array stays as it was and the
    // count too.
    if (!v || v->size() == 0)
        return true;
    int32_t n = static_cast<int32_t>(v->size());
    *out = static_cast<KZ_JOINT_IO_BUFFER_T *>(calloc(n, sizeof(KZ_JOINT_IO_BUFFER_T)));
    if (!*out) {
        KIT_PARAM_ERROR();
        return false;
    }
    *count = n;
    // The array and its length are already stored in the handle at this point, so buffers made
    // before a failure in this loop are found by destroy_semantic.
    for (int32_t k = 0; k < n; ++k) {
        const kz_model::KZModelConditionLevelParam *p = v->Get(k);
        int32_t level = p->level();
        // The level is used as an index into an array with one slot per element: with three
        // elements, a level of 3 is refused.
        if (level >= n) {
            KIT_LOG_E(line, static_cast<int>(level), static_cast<int>(n));
            KIT_PARAM_ERROR();
            return false;
        }
        if (!p->data()) {
            KIT_PARAM_ERROR();
            return false;
        }
        uint64_t phy = 0;
        void *vir = nullptr;
        if (KZ_SYS_MemAlloc(&phy, &vir, p->data()->size(), 128, "AI-KIT") != 0) {
            KIT_PARAM_ERROR();
            return false;
        }
        // The data is copied out of the package, so the stored levels do not refer back to its
        // memory.
        memcpy(vir, p->data()->data(), p->data()->size());
        // Placed by level and not by position: elements with levels 1 and 0 end up in slots 1 and
        // 0.
        KZ_JOINT_IO_BUFFER_T &b = (*out)[level];
        // A later element of the same level takes the buffer.
        if (b.pVirAddr && KZ_SYS_MemFree(b.phyAddr, b.pVirAddr) != 0)
            KIT_PARAM_ERROR();
        b.phyAddr = static_cast<KZ_U32>(phy);
        b.pVirAddr = vir;
        b.nSize = p->data()->size();
    }
    return true;
}

} // namespace

} // namespace kz_ai_kit

using namespace kz_ai_kit;

extern "C" {

// Works in three passes: open the joint model, turn the IO specs into entry records, then match
// every tensor to its spec by name. The pointer handed out is the handle_head part of the object,
// because head_of() casts the caller's void pointer back to that type.
KZ_S32 KZ_AI_KIT_CreateHandle(void **pHandle, const KZ_U8 *pPackage, KZ_U32 nSize) {
    if (!pHandle || !pPackage || nSize == 0)
        return KZ_AI_KIT_ERR_NULL_ARGUMENT;
    // Must come before any accessor: FlatBuffers getters follow offsets without checking bounds,
    // so a damaged buffer could lead them outside the package.
    if (!verify_v2(pPackage, nSize)) {
        KIT_PARAM_ERROR();
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    const kz_model_v2::KZModel *root = kz_model_v2::GetKZModel(pPackage);
    // From here on, an early return destroys the partly built handle through this deleter.
    std::unique_ptr<ai_kit_handle_t, void (*)(ai_kit_handle_t *)> h(new ai_kit_handle_t, destroy_generic);
    h->kind = KIND_GENERIC;
    if (!root->joint_model()) {
        KIT_PARAM_ERROR();
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    if (!open_joint(h.get(), &h->config, &h->io_info, root->joint_model()))
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    print_summary(h->io_info);
    h->entry_info = static_cast<KZ_AI_KIT_EntryInfo *>(calloc(1, sizeof(KZ_AI_KIT_EntryInfo)));
    if (!h->entry_info || !root->io_specs()) {
        KIT_PARAM_ERROR();
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    for (const kz_model_v2::KZModelIOSpec *s : *root->io_specs()) {
        if (!s->name() || !s->entries()) {
            KIT_PARAM_ERROR();
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
        // Specs are keyed by tensor name. If a name occurs twice, its entries are gathered under
        // one spec and the later scalar fields replace the earlier ones.
        ai_kit_joint_io_spec_t &spec = h->specs[s->name()->str()];
        for (const kz_model_v2::KZModelEntry *e : *s->entries()) {
            // A type that is no entry type can be matched by no entry buffer.
            if (e->type() > KZ_AI_KIT_ENTRY_TYPE_OFFSET) {
                KIT_PARAM_ERROR();
                return KZ_AI_KIT_ERR_INVALID_PARAM;
            }
            // The spec owns the entry through the shared pointer, and the entry info later borrows
            // from it.
            std::shared_ptr<KZ_AI_KIT_EntryMeta> m(
                static_cast<KZ_AI_KIT_EntryMeta *>(calloc(1, sizeof(KZ_AI_KIT_EntryMeta))), free_entry_meta);
            m->eType = static_cast<KZ_AI_KIT_EntryType>(e->type());
            // An entry without a name gets an empty string, so pName can be read as text.
            m->pName = e->name() ? copy_string(e->name()) : static_cast<char *>(calloc(1, 1));
            // Blob entries alone carry this record. For other types pBlobMeta stays null, which
            // the matching pass tests before it writes the tensor pointer.
            if (m->eType == KZ_AI_KIT_ENTRY_TYPE_BLOB) {
                m->pBlobMeta = static_cast<KZ_AI_KIT_BlobMeta *>(calloc(1, sizeof(KZ_AI_KIT_BlobMeta)));
                m->pBlobMeta->nFbcdcType = s->fbcdc_type();
                m->pBlobMeta->nHskType = s->hsk_type();
                m->pBlobMeta->nHaarMode = s->haar_mode();
            }
            spec.entries.push_back(std::move(m));
        }
        spec.bits = s->bits();
        spec.filling_type = s->filling_type();
        spec.negate_offset = s->negate_offset();
        spec.clip_offset = s->clip_offset();
    }
    // Bind tensors to specs and gather the distinct entries of each side.
    for (int side = 0; side < 2; ++side) {
        const KZ_JOINT_IOMETA_T *metas = side ? h->io_info->pOutputs : h->io_info->pInputs;
        uint32_t n = side ? h->io_info->nOutputSize : h->io_info->nInputSize;
        // A new set for each side, so an entry used by both an input and an output is listed on
        // both.
        std::set<uint64_t> keys;
        std::vector<const KZ_AI_KIT_EntryMeta *> list;
        for (uint32_t i = 0; i < n; ++i) {
            const char *name = metas[i].pName ? metas[i].pName : "";
            // Every tensor needs a spec, or the package is refused. The reverse is not checked: a
            // spec that matches no tensor is accepted.
            auto it = h->specs.find(name);
            if (it == h->specs.end()) {
                printf(side ? "Can't find output tensor '%s' in io specs\n" : "Can't find input tensor '%s' in io specs\n",
                       name);
                KIT_PARAM_ERROR();
                return KZ_AI_KIT_ERR_INVALID_PARAM;
            }
            for (const auto &e : it->second.entries) {
                // Points into the IO info obtained from the joint handle. It is set before the
                // duplicate test, so entries left out of the list get it as well.
                if (e->pBlobMeta)
                    e->pBlobMeta->pMeta = &metas[i];
                // insert() reports true for a new key only, so an entry shared by several tensors
                // is listed once, at its first appearance.
                if (keys.insert(entry_key(*e)).second)
                    list.push_back(e.get());
            }
        }
        // An empty list still gets one element, so that null means the allocation failed.
        auto *arr = static_cast<KZ_AI_KIT_EntryMeta *>(calloc(list.size() ? list.size() : 1, sizeof(KZ_AI_KIT_EntryMeta)));
        if (!arr) {
            KIT_PARAM_ERROR();
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
        // Shallow copies: name and blob metadata are shared with the spec entries and live as long
        // as the handle.
        for (size_t k = 0; k < list.size(); ++k)
            arr[k] = *list[k];
        (side ? h->entry_info->pOutputs : h->entry_info->pInputs) = arr;
        (side ? h->entry_info->nOutputSize : h->entry_info->nInputSize) = static_cast<KZ_U32>(list.size());
    }
    *pHandle = static_cast<handle_head *>(h.release());
    return 0;
}

// Null or an unknown kind is ignored. The cast to the real type matters, because each kind has its
// own members and its own delete. The pointer is invalid afterwards.
void KZ_AI_KIT_DestroyHandle(KZ_AI_KIT_HANDLE handle) {
    handle_head *h = head_of(handle);
    if (!h)
        return;
    if (h->kind == KIND_SEMANTIC)
        destroy_semantic(static_cast<ai_kit_semantic_handle_t *>(h));
    else
        destroy_generic(static_cast<ai_kit_handle_t *>(h));
}

// The result belongs to the handle and ends with it; callers must not free it.
KZ_AI_KIT_EntryInfo *KZ_AI_KIT_GetEntryInfo(KZ_AI_KIT_HANDLE handle) {
    ai_kit_handle_t *h = generic_of(handle);
    return h ? h->entry_info : nullptr;
}

// Works on the raw package, so no handle is needed. Every failure returns KZ_NPU_VIRTUAL_DISABLE,
// the same value as a model of word 0, so the return value alone does not show an error.
KZ_NPU_SDK_EX_HARD_MODE_T KZ_AI_KIT_GetNPUMode(const KZ_U8 *pPackage, KZ_U32 nSize) {
    if (!pPackage || nSize == 0)
        return KZ_NPU_VIRTUAL_DISABLE;
    if (!verify_v2(pPackage, nSize)) {
        KIT_PARAM_ERROR();
        return KZ_NPU_VIRTUAL_DISABLE;
    }
    const kz_model_v2::KZModel *root = kz_model_v2::GetKZModel(pPackage);
    if (!root->joint_model() || root->joint_model()->size() < 1) {
        KIT_LOG_E("joint data is nullptr or joint size < 1, disable virtual npu!");
        return KZ_NPU_VIRTUAL_DISABLE;
    }
    KZ_NPU_SDK_EX_MODEL_TYPE_T type = KZ_NPU_MODEL_TYPE_DEFAULT;
    if (KZ_JOINT_GetJointModelType(root->joint_model()->data(), root->joint_model()->size(), &type) != 0) {
        KIT_LOG_E("get npu model type failed, disable virtual npu!\n");
        return KZ_NPU_VIRTUAL_DISABLE;
    }
    uint32_t word = model_type_word(type);
    // After 0 the words pair up, two to a mode: 3 and 4 both give KZ_NPU_VIRTUAL_MODE_2.
    switch (word) {
    case 0:
        return KZ_NPU_VIRTUAL_DISABLE;
    case 1:
    case 2:
        return KZ_NPU_VIRTUAL_MODE_1;
    case 3:
    case 4:
        return KZ_NPU_VIRTUAL_MODE_2;
    case 5:
    case 6:
        return KZ_NPU_VIRTUAL_1_1;
    default:
        KIT_LOG_E("unknown npu mode %d", static_cast<int>(word));
        KIT_PARAM_ERROR();
        return KZ_NPU_VIRTUAL_DISABLE;
    }
}

// Name and joint model are required, while meta info and condition levels may be absent. Results
// go straight into the handle as they are made, so its destroy function can release whatever
// exists when a later step fails.
KZ_S32 KZ_AI_KIT_Create_Semantic_Handle(void **pHandle, const KZ_U8 *pPackage, KZ_U32 nSize, int nUnused) {
    if (!pHandle || !pPackage || nSize == 0)
        return KZ_AI_KIT_ERR_NULL_ARGUMENT;
    if (!verify_v1(pPackage, nSize)) {
        KIT_PARAM_ERROR();
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    const kz_model::KZModel *root = kz_model::GetKZModel(pPackage);
    std::unique_ptr<ai_kit_semantic_handle_t, void (*)(ai_kit_semantic_handle_t *)> h(new ai_kit_semantic_handle_t,
                                                                                      destroy_semantic);
    h->kind = KIND_SEMANTIC;
    if (!root->name() || !root->joint_model()) {
        KIT_PARAM_ERROR();
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    if (!open_joint(h.get(), &h->config, &h->io_info, root->joint_model()))
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    h->model_name = root->name()->str();
    h->model_type = root->model_type();
    h->inputs_allocated = false;
    // The detection entry point runs on the handle's own IO arrays and binds no outputs, so its
    // output buffers are made here. For other model types these output slots stay zeroed.
    h->outputs_allocated = h->model_type == KZ_AI_KIT_MODEL_TYPE_DETECTION;
    const KZ_JOINT_IO_INFO_T *info = h->io_info;
    h->io.pInputs = static_cast<KZ_JOINT_IO_BUFFER_T *>(calloc(info->nInputSize, sizeof(KZ_JOINT_IO_BUFFER_T)));
    h->io.pOutputs = static_cast<KZ_JOINT_IO_BUFFER_T *>(calloc(info->nOutputSize, sizeof(KZ_JOINT_IO_BUFFER_T)));
    if (!h->io.pInputs || !h->io.pOutputs) {
        KIT_PARAM_ERROR();
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    // Set once both arrays exist and are zeroed, so the loops in destroy_semantic find either a
    // real buffer or a null address.
    h->io.nInputSize = info->nInputSize;
    h->io.nOutputSize = info->nOutputSize;
    if (h->outputs_allocated)
        for (uint32_t i = 0; i < info->nOutputSize; ++i)
            if (KZ_JOINT_AllocBuffer(&info->pOutputs[i], &h->io.pOutputs[i], KZ_JOINT_ABST_DEFAULT) != 0) {
                // The zeroed slot keeps destroy_semantic from freeing a buffer that was not
                // obtained; the outputs allocated before it are still released.
                memset(&h->io.pOutputs[i], 0, sizeof h->io.pOutputs[i]);
                KIT_PARAM_ERROR();
                return KZ_AI_KIT_ERR_INVALID_PARAM;
            }
    // Without this section meta_info keeps its initial value, and creation goes on.
    if (const kz_model::KZModelMetaInfo *mi = root->meta_info()) {
        h->meta_info = static_cast<KZ_AI_KIT_Meta_Info *>(calloc(1, sizeof(KZ_AI_KIT_Meta_Info)));
        if (!h->meta_info || !build_wbt_metas(mi->wbt_infos(), &h->meta_info->pWbtMetas, &h->meta_info->nWbtSize)) {
            KIT_PARAM_ERROR();
            return KZ_AI_KIT_ERR_INVALID_PARAM;
        }
        h->meta_info->nMetaByte1 = mi->meta_byte_1();
        h->meta_info->nHdrMode = mi->hdr_mode();
        h->meta_info->nWidth = mi->width();
        h->meta_info->nHeight = mi->height();
        h->meta_info->nRawBits = mi->raw_bits();
        h->meta_info->nMetaHalf8 = mi->meta_half_8();
        h->meta_info->nMetaHalf9 = mi->meta_half_9();
        h->meta_info->nFbcdc = mi->fbcdc() ? 1 : 0;
    }
    if (const kz_model::KZModelConditionLevels *cl = root->condition_levels()) {
        // The 3D levels are copied only if the 2D ones succeeded. Each call gets its own message
        // because the text is fixed to one dimension.
        if (!copy_levels(cl->levels_2d(), &h->levels_2d, &h->levels_2d_size,
                         "Condition level %d for 2D must be in [0, %d)") ||
            !copy_levels(cl->levels_3d(), &h->levels_3d, &h->levels_3d_size,
                         "Condition level %d for 3D must be in [0, %d)"))
            return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    h->io_info_kit = create_io_info(info);
    if (!h->io_info_kit) {
        KIT_PARAM_ERROR();
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    // The builder reports its own refusal.
    h->meta_info_v2 = kz_ai_kit_create_meta_info_v2(root, h->joint);
    if (!h->meta_info_v2)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    *pHandle = static_cast<handle_head *>(h.release());
    return 0;
}

// The same dispatch as KZ_AI_KIT_DestroyHandle, so either function accepts either kind of handle.
void KZ_AI_KIT_Destroy_Semantic_Handle(KZ_AI_KIT_SemanticHandle handle) { KZ_AI_KIT_DestroyHandle(handle); }

// The filtered copy without runtime-variable inputs, owned by the handle.
KZ_AI_KIT_IO_Info *KZ_AI_KIT_GetIOInfo(KZ_AI_KIT_SemanticHandle handle) {
    ai_kit_semantic_handle_t *h = semantic_of(handle);
    return h ? h->io_info_kit : nullptr;
}

// 0 also stands for a null or generic handle, so it does not prove that the model has type 0.
KZ_U32 KZ_AI_KIT_GetModelType(KZ_AI_KIT_SemanticHandle handle) {
    ai_kit_semantic_handle_t *h = semantic_of(handle);
    return h ? h->model_type : 0;
}

KZ_AI_KIT_Meta_Info *KZ_AI_KIT_GetMetaInfo(KZ_AI_KIT_SemanticHandle handle) {
    ai_kit_semantic_handle_t *h = semantic_of(handle);
    return h ? h->meta_info : nullptr;
}

// A semantic handle that was created successfully has this record, since creation fails without
// it; null therefore points to a wrong or null handle.
KZ_AI_KIT_Meta_Info_V2 *KZ_AI_KIT_GetMetaInfoV2(KZ_AI_KIT_SemanticHandle handle) {
    ai_kit_semantic_handle_t *h = semantic_of(handle);
    return h ? h->meta_info_v2 : nullptr;
}

} // extern "C"
