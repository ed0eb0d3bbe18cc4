// Model handles: creation from a dot-neu buffer with its sub-models, the
// tensors grouped per batch, destruction and the per-handle queries.
#include <cstdlib>
#include <cstring>

#include "kz_interpreter.h"
#include "npu_sdk_internal.h"

namespace kz_npu {
namespace {

// Weight blocks with bytes.
uint32_t filledWeightBlocks(const dn::DotNeuT &model, bool log) {
    // Null entries and entries with an empty wbt both count as unfilled; log only decides whether
    // they are reported, never the result. Three params of which one has bytes give 1.
    uint32_t n = 0;
    for (size_t i = 0; i < model.model_params.size(); ++i) {
        const dn::ModelParamT *p = model.model_params[i].get();
        if (p && !p->wbt.empty())
            ++n;
        else if (log)
            NPU_LOGD("empty WBT in model_params[%u]\n", static_cast<unsigned>(i));
    }
    return n;
}

// Groups the metas per base name (the part before the last "_batch").
bool groupMetas(KZ_NPU_SDK_EX_TENSOR_META_T *metas, uint32_t count,
                std::vector<StructedIoInfo> *out) {
    // The list is searched linearly per tensor, so entries keep the order in which their base
    // names first appear, and the metas of an entry keep table order. The stored pointers lead
    // into the handle's io_info arrays and are valid only as long as those.
    for (uint32_t i = 0; i < count; ++i) {
        std::string name = metas[i].pName;
        std::string base = name;
        // rfind takes the last "_batch", so a base name may itself contain that text. "img_batch0"
        // and "img_batch1" both give the base "img" and end up in one entry with two metas; "img"
        // alone forms an entry with one meta.
        size_t pos = name.rfind("_batch");
        if (pos != std::string::npos) {
            std::string idx = name.substr(pos + 6);
            // A name that ends in "_batch" with nothing behind it is refused, which fails the
            // creation of the whole handle.
            if (idx.empty()) {
                NPU_LOGE("no batch idx in tensor name\n");
                return false;
            }
            (void)strtoul(idx.c_str(), nullptr, 10); // the slot number is not needed
            base = name.substr(0, pos);
        }
        bool found = false;
        for (StructedIoInfo &e : *out) {
            if (e.name == base) {
                e.tensor_metas.push_back(&metas[i]);
                found = true;
            }
        }
        if (!found)
            out->push_back(StructedIoInfo{base, {&metas[i]}});
    }
    // Every entry holds the same number of metas, all of one batch dimension.
    if (out->empty() || out->front().tensor_metas.empty())
        return false;
    // The first meta of the first entry is the yardstick for the rest. Its rank is checked before
    // pShape[0] is read, since fillMeta accepts a tensor without dimensions.
    const KZ_NPU_SDK_EX_TENSOR_META_T *first = out->front().tensor_metas.front();
    if (!first || first->nShapeNDim < 1) {
        NPU_LOGE("tensor %s has no batch dimension\n", first ? first->pName : "");
        return false;
    }
    // batchOf looks at the first entry only, so a uniform list has to be proven here. Two metas
    // for "a" and one for "b" fail on the count; shapes starting with 1 and 4 fail on the batch
    // dimension.
    for (const StructedIoInfo &e : *out) {
        if (e.tensor_metas.size() != out->front().tensor_metas.size()) {
            NPU_LOGE("tensor %s has %zu batch items, %zu expected\n", e.name.c_str(),
                     e.tensor_metas.size(), out->front().tensor_metas.size());
            return false;
        }
        for (const KZ_NPU_SDK_EX_TENSOR_META_T *m : e.tensor_metas) {
            if (!m || m->nShapeNDim < 1 || m->pShape[0] != first->pShape[0]) {
                NPU_LOGE("tensor %s does not share the batch dimension of %s\n",
                         m ? m->pName : "", first->pName);
                return false;
            }
        }
    }
    return true;
}

// Derives the batch from the front entry, so the list must have passed groupMetas. One meta of
// shape [4,224,224,3] gives size 4 and type N; four metas "img_batch0" to "img_batch3" give size 4
// and type SPLIT, whatever their first dimension is. A single meta with first dimension 1 counts
// as SPLIT too.
void batchOf(const std::vector<StructedIoInfo> &list, KZ_NPU_SDK_EX2_BATCH_TYPE_E *type,
             uint32_t *size) {
    const StructedIoInfo &e = list.front();
    if (e.tensor_metas.size() == 1) {
        *size = static_cast<uint32_t>(e.tensor_metas.front()->pShape[0]);
        *type = *size == 1 ? KZ_NPU_SDK_EX2_BATCH_TYPE_SPLIT : KZ_NPU_SDK_EX2_BATCH_TYPE_N;
    } else {
        *size = static_cast<uint32_t>(e.tensor_metas.size());
        *type = KZ_NPU_SDK_EX2_BATCH_TYPE_SPLIT;
    }
}

// IO infos, grouped lists and batch of one record from its IO meta table.
bool fillModelExtra(Handle *h, const iom::KZ590ATensorMeta *meta, const dn::DotNeuT &model,
                    bool prealloc) {
    if (!meta) {
        NPU_LOGE("invalid handle or extra_root\n");
        return false;
    }
    // This number must equal what the driver later reports in checkDriverReport. A sub-model takes
    // over the root's number, so root_handle has to be set, and the root's adv_io_info built,
    // before this runs for a sub-model. With preallocated weights the root counts its params even
    // if they are empty, because the bytes then live outside the model; otherwise only filled
    // blocks count.
    uint32_t wbtNum;
    if (h->root_handle)
        wbtNum = h->root_handle->adv_io_info->nWbtNum;
    else if (prealloc)
        wbtNum = static_cast<uint32_t>(model.model_params.size());
    else
        wbtNum = filledWeightBlocks(model, true);
    bool needRtv = needsRuntimeVars(model.patch_table.get());
    // The order matters: groupMetas stores pointers into io_info, so the plain info is built
    // first. A failure at a later step leaves the earlier results in the handle, whose owner
    // discards it.
    if (!buildIoInfo(meta->layer_metas(), &h->io_info))
        return false;
    if (!buildAdvIoInfo(meta->layer_metas(), wbtNum, needRtv, &h->adv_io_info))
        return false;
    if (!groupMetas(h->io_info->pInputs, h->io_info->nInputSize, &h->input_infos))
        return false;
    if (!groupMetas(h->io_info->pOutputs, h->io_info->nOutputSize, &h->output_infos))
        return false;
    // Inputs and outputs may differ in type, such as N on one side and SPLIT on the other, as long
    // as both sizes agree.
    uint32_t in = 0, out = 0;
    batchOf(h->input_infos, &h->input_batch_type, &in);
    batchOf(h->output_infos, &h->output_batch_type, &out);
    if (in != out) {
        NPU_LOGE("input batch size(%u) is not same as outpu batch size(%u)!\n", in, out);
        return false;
    }
    h->batch_size = in;
    return true;
}

// Checks the NPU library's report on a new driver handle against the record.
int32_t checkDriverReport(Handle *h) {
    // Needs both a live driver handle and a filled adv_io_info. On a mismatch the driver handle
    // stays in the record, and ~Handle destroys it when the caller drops the record.
    uint32_t flag = 0;
    int32_t rc = KZ_NPU_Model_has_dynamic_params(h->handle, &flag);
    if (rc != 0) {
        NPU_LOGE("KZ_NPU_Model_has_dynamic_params failed, error code %x\n", static_cast<unsigned>(rc));
        return rc;
    }
    // The two values are compared as numbers, and the record holds exactly 0 or 1, so the driver's
    // flag has to be 1, not merely nonzero, to agree with a model that needs runtime variables.
    if (flag != h->adv_io_info->bNeedRuntimeVar) {
        NPU_LOGE("RuntimeVar existence conflicted: interpreter %d, external %d\n",
                 static_cast<int>(flag), static_cast<int>(h->adv_io_info->bNeedRuntimeVar));
        return kInvalidArg;
    }
    void *list = nullptr;
    uint32_t count = 0;
    rc = KZ_NPU_Model_wbt_params_list(h->handle, &list, &count);
    if (rc != 0) {
        NPU_LOGE("KZ_NPU_Model_wbt_params_list failed, error code %x\n", static_cast<unsigned>(rc));
        return rc;
    }
    if (count != h->adv_io_info->nWbtNum) {
        NPU_LOGE("WBT num conflicted: interpreter %u, external %u\n", count, h->adv_io_info->nWbtNum);
        return kInvalidArg;
    }
    return 0;
}

// The arguments of a creation call, passed along unchanged to the root and sub-model steps. It
// owns nothing: the pointers belong to the caller or, for bytes, possibly to the aligned copy in
// createHandle. wbtPhy decides whether preallocated weights are handed to the driver, while
// wbtSize decides how fillModelExtra counts the blocks.
struct RootSource {
    const void *bytes;
    uint32_t length;
    uint64_t wbtPhy;
    const void *wbtVir;
    int32_t wbtSize;
    const KZ_NPU_EX_MODEL_SHARED_SOURCE_T *shared;
    uint32_t sharedCount;
    const char *name;
};

// Does nothing if the record already has a driver handle, so it can be called again when a
// sub-model needs the root. The record's IO infos must be filled beforehand, as the closing check
// compares against them.
int32_t createRootDriverHandle(Handle *h, const RootSource &src) {
    if (h->handle != KZ_NPU_SDK_INVALID_HANDLE)
        return 0;
    NPU_LOGD("create interpreter handle for root dot-neu\n");
    std::vector<KZ_NPU_SHARED_SOURCE_T> shared;
    // The callers' public handles are turned into the driver handles behind them. A null source
    // list leaves the vector empty, and the driver then gets a null pointer with count 0.
    for (uint32_t i = 0; src.shared && i < src.sharedCount; ++i)
        shared.push_back({toHandle(src.shared[i].hModel)->handle, src.shared[i].nAttr});
    KZ_NPU_PREALLOC_T pre{src.wbtPhy, src.wbtVir, static_cast<uint32_t>(src.wbtSize)};
    int32_t rc = KZ_NPU_Create_handle_v3(&h->handle, shared.empty() ? nullptr : shared.data(),
                                         static_cast<uint32_t>(shared.size()), src.bytes,
                                         src.length, src.wbtPhy ? &pre : nullptr, src.name);
    if (rc != 0) {
        // The field is reset in case the failed call wrote to it; otherwise ~Handle would try to
        // destroy a handle that was never created.
        h->handle = KZ_NPU_SDK_INVALID_HANDLE;
        NPU_LOGE("KZ_NPU_Create_handle_v3 for root dot-neu failed, error code 0x%x\n",
                 static_cast<unsigned>(rc));
        return rc;
    }
    return checkDriverReport(h);
}

// Creates the driver handle of a sub-model, either on its own weights or sharing those of the
// root. Needs root_handle and batch_size set and the IO infos filled.
int32_t createSubDriverHandle(Handle *h, const dn::DotNeuT &own, const void *bytes, uint32_t length,
                              const dn::DotNeuT *parent, const RootSource &root) {
    if (h->handle != KZ_NPU_SDK_INVALID_HANDLE)
        return 0;
    NPU_LOGD("create interpreter handle for sub dot-neu\n");
    uint32_t ownCount = filledWeightBlocks(own, false);
    bool ownWeights;
    // With preallocated weights, a sub-model without filled blocks shares the root's. Without them
    // it shares only if the parent really has blocks: own 0 and parent 2 means sharing, own 0 and
    // parent 0 means a handle of its own, as there is nothing to share.
    if (root.wbtPhy) {
        NPU_LOGD("sub dot-neu(batchsize %u) using parent WBT num %d\n", h->batch_size, 1);
        ownWeights = ownCount != 0;
    } else {
        NPU_LOGD("no prealloc_wbt, get parent_WBT_num from dot-neu\n");
        if (!parent)
            return kInvalidArg;
        ownWeights = ownCount != 0 || filledWeightBlocks(*parent, false) == 0;
    }
    int32_t rc;
    if (ownWeights) {
        rc = KZ_NPU_Create_handle_v3(&h->handle, nullptr, 0, bytes, length, nullptr, root.name);
    } else {
        Handle *r = h->root_handle;
        // The root must exist in the driver before it can be named as a shared source.
        // createHandle has already made it by then, so this branch serves calls in another order.
        if (r->handle == KZ_NPU_SDK_INVALID_HANDLE) {
            rc = createRootDriverHandle(r, root);
            if (rc != 0)
                return rc;
        }
        KZ_NPU_SHARED_SOURCE_T shared{r->handle, 0};
        rc = KZ_NPU_Create_handle_v3(&h->handle, &shared, 1, bytes, length, nullptr, root.name);
    }
    if (rc != 0) {
        h->handle = KZ_NPU_SDK_INVALID_HANDLE;
        NPU_LOGE("KZ_NPU_Create_handle_v3 for sub dot-neu(batchsize %u) failed, error code %d\n",
                 h->batch_size, rc);
        return rc;
    }
    return checkDriverReport(h);
}

// Packs a model's object form. As the generated pack, except that the nested
// IO meta is placed on an 8-byte boundary so that its 64-bit fields stay
// aligned in the new buffer.
flatbuffers::Offset<dn::DotNeu> packDotNeu(flatbuffers::FlatBufferBuilder &fbb, const dn::DotNeuT &o) {
    // FlatBuffers does not allow a table or vector to be started while another table is open, so
    // the children are written first and CreateDotNeu comes last. An offset of 0 means the field
    // is left out, which is how missing objects and empty vectors are stored.
    auto npuCodes = o.npu_codes ? dn::CreateNpuCodes(fbb, o.npu_codes.get()) : 0;
    auto enumPair = o.enum_pair ? dn::CreateEnumPair(fbb, o.enum_pair.get()) : 0;
    auto addressPlan = o.address_plan ? dn::CreateAddressPlan(fbb, o.address_plan.get()) : 0;
    auto settings = o.model_settings ? dn::CreateModelSettings(fbb, o.model_settings.get()) : 0;
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<dn::ModelParam>>> params = 0;
    if (!o.model_params.empty()) {
        std::vector<flatbuffers::Offset<dn::ModelParam>> v;
        for (const auto &p : o.model_params)
            v.push_back(dn::CreateModelParam(fbb, p.get()));
        params = fbb.CreateVector(v);
    }
    auto patch = o.patch_table ? dn::CreateModelPatchTable(fbb, o.patch_table.get()) : 0;
    auto aux = o.aux_table ? dn::CreateAuxTable(fbb, o.aux_table.get()) : 0;
    flatbuffers::Offset<flatbuffers::Vector<uint8_t>> extra = 0;
    if (!o.model_extra.empty()) {
        // ForceVectorAlignment affects the very next vector only and must get the same length, so
        // no other write may come between these two calls.
        fbb.ForceVectorAlignment(o.model_extra.size(), sizeof(uint8_t), 8);
        extra = fbb.CreateVector(o.model_extra);
    }
    auto auxBytes = o.aux_bytes.empty() ? 0 : fbb.CreateVector(o.aux_bytes);
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<dn::DotNeu>>> subs = 0;
    // Nested sub-models are packed by recursion into the same builder, each finished before the
    // vector of their offsets is written.
    if (!o.sub_models.empty()) {
        std::vector<flatbuffers::Offset<dn::DotNeu>> v;
        for (const auto &s : o.sub_models)
            v.push_back(packDotNeu(fbb, *s));
        subs = fbb.CreateVector(v);
    }
    return dn::CreateDotNeu(fbb, npuCodes, enumPair, addressPlan, settings, params, patch, aux,
                            extra, auxBytes, subs);
}

// The result points into extra, so that vector must outlive it and stay unmodified. GetRoot merely
// follows the root offset without checks; the bytes must have gone through the verification in
// createHandle. Empty bytes give null, which fillModelExtra rejects.
const iom::KZ590ATensorMeta *ioMetaOf(const std::vector<uint8_t> &extra) {
    return extra.empty() ? nullptr : flatbuffers::GetRoot<iom::KZ590ATensorMeta>(extra.data());
}

// The verifier checks where a vector's length lies, not that its 64-bit
// elements are aligned for their loads (which fault on the device's cores).
// The model is read from an 8-byte aligned start and its IO meta from the
// unpacked (aligned) copy of its bytes, so every vector of 8-byte elements
// must lie on a multiple of 8 from the start of its buffer.
bool aligned8(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 7u) == 0; }

// Measures the distance from the buffer's start, not the absolute address. Elements starting at
// offset 24 pass, at offset 20 they fail since 20 & 7 is 4. An absent vector passes.
template <class V> bool elementsAligned(const V *v, const uint8_t *base) {
    return !v || ((reinterpret_cast<const uint8_t *>(v->Data()) - base) & 7) == 0;
}

// Checks the four lists of each layer's value_lists. The base is the first byte of the nested IO
// meta rather than of the model, because the meta is later read from a separate copy of those
// bytes.
bool ioMetaAligned(const iom::KZ590ATensorMeta *meta, const uint8_t *base) {
    if (!meta || !meta->layer_metas())
        return true;
    for (const iom::KZ590ALayerMeta *l : *meta->layer_metas()) {
        const iom::ValueLists *v = l->value_lists();
        if (v && !(elementsAligned(v->list_a(), base) && elementsAligned(v->list_b(), base) &&
                   elementsAligned(v->list_c(), base) && elementsAligned(v->list_d(), base)))
            return false;
    }
    return true;
}

// The root is depth 0, so up to eight levels of nested sub-models are accepted. UnPack and
// packDotNeu also recurse over sub_models and run after this check, so the limit bounds them as
// well. Must only be called on a verified buffer, as it follows offsets freely.
bool dotNeuAligned(const dn::DotNeu *t, const uint8_t *base, int depth) {
    if (depth > 8)
        return false;
    if (t->aux_table() && !elementsAligned(t->aux_table()->words(), base))
        return false;
    if (const auto *extra = t->model_extra()) {
        if (extra->size() && !ioMetaAligned(t->model_extra_nested_root(), extra->data()))
            return false;
    }
    if (const auto *subs = t->sub_models()) {
        for (const dn::DotNeu *sub : *subs)
            if (!dotNeuAligned(sub, base, depth + 1))
                return false;
    }
    return true;
}

// Builds the root record with its driver handle, then one record per direct sub-model. *out is
// written at the very end, so on failure the caller's value is unchanged and the records made so
// far are released, sub-models before the root.
int32_t createHandle(KZ_NPU_SDK_EX_HANDLE_T *out, const RootSource &given) {
    if (!out || !given.bytes || given.length < 1)
        return kInvalidArg;
    // Offsets inside the model are aligned from its start: bytes that lie off
    // an 8-byte boundary are read from an aligned copy.
    RootSource src = given;
    std::vector<uint64_t> copy;
    if (!aligned8(given.bytes)) {
        // The length is rounded up to whole 8-byte words: 13 bytes need (13 + 7) / 8 = 2 words.
        // From here on src must be used instead of given, because its bytes may point to the copy.
        copy.resize((size_t(given.length) + 7) / 8);
        memcpy(copy.data(), given.bytes, given.length);
        src.bytes = copy.data();
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(src.bytes);
    flatbuffers::Verifier verifier(bytes, src.length);
    // The verifier has to come first: the alignment check reads through the table's offsets and
    // relies on them staying inside the buffer.
    if (!dn::VerifyDotNeuBuffer(verifier) || !dotNeuAligned(dn::GetDotNeu(bytes), bytes, 0)) {
        NPU_LOGE("can not parse dot-neu, data error!\n");
        return kInvalidArg;
    }
    const dn::DotNeu *table = dn::GetDotNeu(bytes);
    std::unique_ptr<dn::DotNeuT> model(table->UnPack());

    auto root = std::make_unique<Handle>();
    const iom::KZ590ATensorMeta *meta =
        table->model_extra() && table->model_extra()->size() ? table->model_extra_nested_root() : nullptr;
    if (!meta) {
        NPU_LOGE("invalid handle or extra_root\n");
        return kInvalidArg;
    }
    // The IO meta is read from the unpacked copy of its bytes, which is
    // aligned for its 64-bit fields wherever they lie in the caller's model.
    meta = ioMetaOf(model->model_extra);
    // The object form is kept in the record because meta points into model, which is gone when
    // this function returns.
    root->io_meta.reset(meta->UnPack());
    // One layer with tiles is enough to mark the model; the warp details are then required, and
    // the creation fails if findWarpLayer can't supply them.
    if (const LayerVector *layers = meta->layer_metas()) {
        for (const iom::KZ590ALayerMeta *l : *layers) {
            if (l->warp_tiles() && l->warp_tiles()->size() > 0) {
                root->has_warp_tiles = true;
                break;
            }
        }
    }
    if (root->has_warp_tiles && !findWarpLayer(*root->io_meta, &root->warp))
        return kInvalidArg;
    // Must precede the driver handle: checkDriverReport compares the driver's answers with the
    // adv_io_info filled here.
    if (!fillModelExtra(root.get(), meta, *model, src.wbtSize > 0))
        return kInvalidArg;
    root->rtv_info = buildRtvInfo(model->patch_table.get());
    int32_t rc = createRootDriverHandle(root.get(), src);
    if (rc != 0)
        return rc;

    // Only direct sub-models get a record. Deeper ones merely travel along inside the packed bytes
    // of their parent.
    for (const auto &sub : model->sub_models) {
        auto h = std::make_unique<Handle>();
        h->root_handle = root.get();
        if (!fillModelExtra(h.get(), ioMetaOf(sub->model_extra), *sub, false))
            return kInvalidArg;
        h->rtv_info = buildRtvInfo(sub->patch_table.get());
        // The driver takes a model as one contiguous buffer, so the sub-model is packed again from
        // its object form into a buffer that lasts for this iteration.
        flatbuffers::FlatBufferBuilder fbb(1024);
        fbb.Finish(packDotNeu(fbb, *sub));
        rc = createSubDriverHandle(h.get(), *sub, fbb.GetBufferPointer(), fbb.GetSize(), model.get(),
                                   src);
        if (rc != 0)
            return rc;
        root->sub_handles.push_back(std::move(h));
    }
    *out = toPublic(root.release());
    return 0;
}

} // namespace

// Sub-model records go first, since their driver handles may share the weights of this one; the
// member would otherwise be destroyed only after this body, when the driver handle is already
// gone.
Handle::~Handle() {
    sub_handles.clear();
    if (handle != KZ_NPU_SDK_INVALID_HANDLE) {
        KZ_NPU_Destroy_handle(handle);
        handle = KZ_NPU_SDK_INVALID_HANDLE;
    }
}

} // namespace kz_npu

using namespace kz_npu;

extern "C" {

// No preallocated weights, no shared source and no name. The size of 0 also makes fillModelExtra
// count just the filled weight blocks.
int32_t KZ_NPU_SDK_EX_Create_handle(KZ_NPU_SDK_EX_HANDLE_T *handle, const void *dot_neu,
                                    uint32_t length) {
    return KZ_NPU_SDK_EX_Create_handle_prealloc_wbt_v3(handle, dot_neu, length, 0, nullptr, 0,
                                                       nullptr, 0, nullptr);
}

int32_t KZ_NPU_SDK_EX_Create_handle_prealloc_wbt(KZ_NPU_SDK_EX_HANDLE_T *handle, const void *dot_neu,
                                                 uint32_t length, uint64_t wbt_phy,
                                                 const void *wbt_vir, int32_t wbt_size) {
    return KZ_NPU_SDK_EX_Create_handle_prealloc_wbt_v3(handle, dot_neu, length, wbt_phy, wbt_vir,
                                                       wbt_size, nullptr, 0, nullptr);
}

int32_t KZ_NPU_SDK_EX_Create_handle_prealloc_wbt_v2(KZ_NPU_SDK_EX_HANDLE_T *handle,
                                                    const void *dot_neu, uint32_t length,
                                                    uint64_t wbt_phy, const void *wbt_vir,
                                                    int32_t wbt_size, const char *name) {
    return KZ_NPU_SDK_EX_Create_handle_prealloc_wbt_v3(handle, dot_neu, length, wbt_phy, wbt_vir,
                                                       wbt_size, nullptr, 0, name);
}

int32_t KZ_NPU_SDK_EX_Create_handle_prealloc_wbt_v3(
    KZ_NPU_SDK_EX_HANDLE_T *handle, const void *dot_neu, uint32_t length, uint64_t wbt_phy,
    const void *wbt_vir, int32_t wbt_size, const KZ_NPU_EX_MODEL_SHARED_SOURCE_T *shared,
    uint32_t shared_count, const char *name) {
    // At most one shared source is accepted, and it must carry a model handle because
    // createRootDriverHandle reads through it. With a count of 0 the shared pointer is ignored,
    // even if it is set.
    if (shared_count > 1 || (shared_count == 1 && (!shared || !shared->hModel)))
        return kInvalidArg;
    RootSource src{dot_neu, length, wbt_phy, wbt_vir, wbt_size, shared_count ? shared : nullptr,
                   shared_count, name};
    return createHandle(handle, src);
}

// Ends the ownership that creation gave to the caller. The infos returned by the queries below
// belong to the record and become invalid with it.
int32_t KZ_NPU_SDK_EX_Destroy_handle(KZ_NPU_SDK_EX_HANDLE_T handle) {
    delete toHandle(handle);
    return 0;
}

int32_t KZ_NPU_SDK_EX_Get_Model_type(KZ_NPU_SDK_EX_HANDLE_T handle, KZ_NPU_SDK_EX_MODEL_TYPE_T *type) {
    if (!handle || !type)
        return kInvalidArg;
    uint32_t t = 0;
    int32_t rc = KZ_NPU_Get_Model_type(toHandle(handle)->handle, &t);
    if (rc != 0)
        return rc;
    // Only driver values from 0 to 6 are stored; for a higher one *type keeps the caller's value
    // and the result is still 0.
    if (t <= 6)
        *type = static_cast<KZ_NPU_SDK_EX_MODEL_TYPE_T>(t);
    return 0;
}

// Works on the model bytes directly, without creating a handle.
int32_t KZ_NPU_SDK_EX_Get_Dot_neu_type(const void *dot_neu, uint32_t length,
                                       KZ_NPU_SDK_EX_MODEL_TYPE_T *type) {
    uint32_t t = 0;
    int32_t rc = KZ_NPU_Get_Dot_neu_type(dot_neu, length, type ? &t : nullptr);
    if (rc != 0)
        return rc;
    if (t <= 6)
        *type = static_cast<KZ_NPU_SDK_EX_MODEL_TYPE_T>(t);
    return 0;
}

// The caller must not free the result: it is the record's own info, valid until the handle is
// destroyed. A null handle gives null.
const KZ_NPU_SDK_EX_IO_INFO_T *KZ_NPU_SDK_EX_Get_io_info(KZ_NPU_SDK_EX_HANDLE_T handle) {
    return handle ? toHandle(handle)->io_info.get() : nullptr;
}

const KZ_NPU_SDK_EX_ADV_IO_INFO_T *KZ_NPU_SDK_EX_ADV_Get_io_info(KZ_NPU_SDK_EX_HANDLE_T handle) {
    return handle ? toHandle(handle)->adv_io_info.get() : nullptr;
}

const KZ_NPU_SDK_EX_RTV_INFO_T *KZ_NPU_SDK_EX_Get_RTV_info(KZ_NPU_SDK_EX_HANDLE_T handle) {
    return handle ? toHandle(handle)->rtv_info.get() : nullptr;
}

int32_t KZ_NPU_SDK_EX_Get_extra_parameters_info(KZ_NPU_SDK_EX_HANDLE_T handle,
                                                KZ_NPU_SDK_EX_EXTRA_PARAMETERS_INFO_T *info) {
    if (!handle || !info)
        return kInvalidArg;
    Handle *h = toHandle(handle);
    // One input with a nonzero start address is enough to set the flag. The plain io_info is read
    // on purpose, since buildAdvIoInfo clears these addresses in the advanced metas.
    info->bInputOcmPrealloc = 0;
    for (uint32_t i = 0; i < h->io_info->nInputSize; ++i)
        if (h->io_info->pInputs[i].nOcmBeginAddr != 0)
            info->bInputOcmPrealloc = 1;
    info->bNeedRuntimeVar = h->adv_io_info->bNeedRuntimeVar;
    info->nWbtNum = h->adv_io_info->nWbtNum;
    return 0;
}

int32_t KZ_NPU_SDK_EX_Get_wbt_params_list(KZ_NPU_SDK_EX_HANDLE_T handle, void **list,
                                          uint32_t *count) {
    if (!handle || !list || !count)
        return kInvalidArg;
    return KZ_NPU_Model_wbt_params_list(toHandle(handle)->handle, list, count);
}

int32_t KZ_NPU_SDK_EX_Get_model_cmm_info(KZ_NPU_SDK_EX_HANDLE_T handle,
                                         KZ_NPU_SDK_EX_MODEL_CMM_INFO_T *info) {
    if (!handle || !info)
        return kInvalidArg;
    // The driver fills a local first, so info is left as it was if the query fails.
    KZ_NPU_MODEL_CMM_INFO_T cur{};
    int32_t rc = KZ_NPU_Get_model_cmm_info(toHandle(handle)->handle, &cur);
    if (rc != 0)
        return rc;
    info->nMcodeSize = cur.nMcode;
    info->nCvPreProcessMcodeSize = cur.nCvPreProcessMcode;
    info->nWbtSize = cur.nWbt;
    info->nRingBufferSize = cur.nRingBuffer;
    return 0;
}

int32_t KZ_NPU_SDK_EX_Get_model_vm_consumption(KZ_NPU_SDK_EX_HANDLE_T handle, uint32_t *bytes) {
    if (!handle)
        return kInvalidArg;
    return KZ_NPU_Get_model_vm_consumption(toHandle(handle)->handle, bytes);
}

} // extern "C"
