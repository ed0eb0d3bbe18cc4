// Dynamic batch: execution contexts that pick the handle of the best-fitting
// batch size and spread the caller's buffers over its tensors.
#include <cstring>

#include "npu_sdk_internal.h"

namespace kz_npu {
namespace {

// State behind one KZ_NPU_SDK_EX2_CONTEXT_T. The two handle pointers are borrowed: selected is
// either root or one of its sub_handles, so the handle has to outlive the context. The remaining
// fields change together at the end of setBatch, which keeps dynamic_io_info in step with the
// buffer layout that spread expects for this type, size and handle.
struct Context {
    Handle *root = nullptr;
    Handle *selected = nullptr;
    KZ_NPU_SDK_EX2_BATCH_TYPE_E batch_type = KZ_NPU_SDK_EX2_BATCH_TYPE_SPLIT;
    uint32_t batch_size = 0;
    IoInfoPtr dynamic_io_info;
};

Context *toContext(KZ_NPU_SDK_EX2_CONTEXT_T c) { return static_cast<Context *>(c); }

// Both directions have to be split, because spread hands out one buffer per batch item on the
// input and the output side alike.
bool dynamicBatch(const Handle &h) {
    return h.input_batch_type == KZ_NPU_SDK_EX2_BATCH_TYPE_SPLIT &&
           h.output_batch_type == KZ_NPU_SDK_EX2_BATCH_TYPE_SPLIT;
}

// Covers the handle itself as well as its sub_handles, so the result is the largest batch that
// setBatch can place.
uint32_t maxBatch(const Handle &h) {
    uint32_t m = h.batch_size;
    for (const auto &s : h.sub_handles)
        if (s->batch_size > m)
            m = s->batch_size;
    return m;
}

// Multiplies in 64 bits so that a product past 32 bits is noticed instead of wrapping: 0x80000000
// times 2 is 0x100000000, which returns false and leaves out untouched.
bool scaled(uint32_t v, uint32_t b, uint32_t *out) {
    uint64_t r = static_cast<uint64_t>(v) * b;
    if (r > 0xFFFFFFFFull)
        return false;
    *out = static_cast<uint32_t>(r);
    return true;
}

// The metas a caller's buffers follow for one direction of handle H.
bool dynamicMetas(const std::vector<StructedIoInfo> &entries, KZ_NPU_SDK_EX2_BATCH_TYPE_E type,
                  uint32_t b, std::vector<KZ_NPU_SDK_EX_TENSOR_META_T> *out) {
    for (const StructedIoInfo &e : entries) {
        // Guards the indexing by k below. As setBatch refuses a batch of 0, passing this check
        // also means that front() has a meta to return.
        if (e.tensor_metas.size() < b) {
            NPU_LOGE("tensor %s has %zu batch items, %u needed\n", e.name.c_str(),
                     e.tensor_metas.size(), b);
            return false;
        }
        if (type == KZ_NPU_SDK_EX2_BATCH_TYPE_N) {
            const KZ_NPU_SDK_EX_TENSOR_META_T &first = *e.tensor_metas.front();
            KZ_NPU_SDK_EX_TENSOR_META_T m{};
            copyMeta(&m, first);
            // Stored before the checks below, so that on failure the copied contents are already
            // in out, where dynamicIoInfo frees them through dropMetas.
            out->push_back(m);
            KZ_NPU_SDK_EX_TENSOR_META_T &n = out->back();
            // One buffer can hold the batch only if the leading dimension is 1 and can be replaced
            // by b. A shape of 1x224x224x3 with nSize 150528 and b = 4 becomes 4x224x224x3 with
            // nSize 602112. Because both products must fit in 32 bits, the smaller offsets that
            // spread computes from the same sizes fit too.
            if (first.nShapeNDim < 1 || first.pShape[0] != 1 || !scaled(first.nSize, b, &n.nSize) ||
                !scaled(first.nInnerSize, b, &n.nInnerSize)) {
                NPU_LOGE("tensor %s can not hold a batch of %u in one buffer\n", e.name.c_str(), b);
                return false;
            }
            // The copy owns its name, so that string is released before the entry's name, which
            // stands for the whole batch and not just item 0, takes its place.
            delete[] n.pName;
            n.pName = dupString(e.name.c_str());
            n.pShape[0] = static_cast<int32_t>(b);
            n.nOcmBeginAddr = n.nOcmEndAddr = 0;
        } else {
            // Puts the b metas of one entry next to each other. spread relies on this order when
            // it looks up buffer b * i + k.
            for (uint32_t k = 0; k < b; ++k) {
                KZ_NPU_SDK_EX_TENSOR_META_T m{};
                copyMeta(&m, *e.tensor_metas[k]);
                out->push_back(m);
            }
        }
    }
    return true;
}

// Hands the metas over by plain struct copy. The pointers inside them belong to the array
// afterwards, and clear() drops the old records without freeing what they point to.
KZ_NPU_SDK_EX_TENSOR_META_T *toArray(std::vector<KZ_NPU_SDK_EX_TENSOR_META_T> &v) {
    auto *a = new KZ_NPU_SDK_EX_TENSOR_META_T[v.size()]();
    for (size_t i = 0; i < v.size(); ++i)
        a[i] = v[i];
    v.clear();
    return a;
}

// Used when the metas never reach an IO info. The records do not free their own contents, so
// clear() alone would leak the copied strings and shapes.
void dropMetas(std::vector<KZ_NPU_SDK_EX_TENSOR_META_T> &v) {
    for (auto &m : v)
        freeMetaContents(&m);
    v.clear();
}

// Describes the buffers a caller has to supply to run batch b on handle h. out is assigned only on
// success, and setBatch depends on that to keep the former info after an error.
int32_t dynamicIoInfo(const Handle &h, KZ_NPU_SDK_EX2_BATCH_TYPE_E type, uint32_t b, IoInfoPtr *out) {
    if (!dynamicBatch(h)) {
        NPU_LOGE("invalid batch type: INPUT batch type %d, OUTPUT batch type %d\n",
                 static_cast<int>(h.input_batch_type), static_cast<int>(h.output_batch_type));
        return kUnsupported;
    }
    if (b > h.batch_size) {
        NPU_LOGE("dynamic batch size(%d) exceeded dot-neu batch size(%d)\n", static_cast<int>(b),
                 static_cast<int>(h.batch_size));
        return kUnsupported;
    }
    std::vector<KZ_NPU_SDK_EX_TENSOR_META_T> in, outm;
    // A failure may leave either vector empty or partly filled, so both are dropped whichever
    // direction failed.
    if (!dynamicMetas(h.input_infos, type, b, &in) || !dynamicMetas(h.output_infos, type, b, &outm)) {
        dropMetas(in);
        dropMetas(outm);
        return kUnsupported;
    }
    IoInfoPtr info(new KZ_NPU_SDK_EX_IO_INFO_T{});
    // The counts are taken first because toArray empties the vector it is given.
    info->nInputSize = static_cast<uint32_t>(in.size());
    info->nOutputSize = static_cast<uint32_t>(outm.size());
    info->pInputs = toArray(in);
    info->pOutputs = toArray(outm);
    *out = std::move(info);
    return 0;
}

// Selects the smallest handle that can hold the requested batch and builds the matching IO info.
// The context is written only after every step has succeeded, so a refused request leaves the
// previous batch settings usable.
int32_t setBatch(Context *c, const KZ_NPU_SDK_EX2_BATCH_INFO_T *info) {
    if (!c || !info)
        return kInvalidArg;
    // Tested as a plain number before being cast back to the enum, so a caller's value outside the
    // two known types is refused here.
    uint32_t type = enumWord(info->eBatchType);
    if (type != KZ_NPU_SDK_EX2_BATCH_TYPE_N && type != KZ_NPU_SDK_EX2_BATCH_TYPE_SPLIT)
        return kInvalidArg;
    if (info->nBatchSize == 0) {
        NPU_LOGE("batch size 0 can not run\n");
        return kInvalidArg;
    }
    uint32_t max = maxBatch(*c->root);
    if (info->nBatchSize > max) {
        NPU_LOGE("batch size %u exceeded MAX batch size %u\n", info->nBatchSize, max);
        return kUnsupported;
    }
    Handle *best = nullptr;
    auto consider = [&](Handle *h) {
        // With a root of batch 1 and sub_handles of 2, 4 and 8, a request for 3 ends at the handle
        // of 4. The strict comparison keeps the first of equal sizes, and root is considered
        // first, so it wins a tie.
        if (h->batch_size >= info->nBatchSize && (!best || h->batch_size < best->batch_size))
            best = h;
    };
    consider(c->root);
    for (const auto &s : c->root->sub_handles)
        consider(s.get());
    if (!best) {
        NPU_LOGE("can not find appropriate handle for batch size %u\n", info->nBatchSize);
        return kUnsupported;
    }
    IoInfoPtr io;
    auto batchType = static_cast<KZ_NPU_SDK_EX2_BATCH_TYPE_E>(type);
    // The chosen handle may be a sub handle, so its own batch types and metas are checked here,
    // even though root already passed dynamicBatch when the context was created.
    int32_t rc = dynamicIoInfo(*best, batchType, info->nBatchSize, &io);
    if (rc != 0) {
        NPU_LOGE("create_dynamic_batch_io_info failed, error code 0x%x\n", static_cast<unsigned>(rc));
        return rc;
    }
    c->selected = best;
    c->batch_type = batchType;
    c->batch_size = info->nBatchSize;
    c->dynamic_io_info = std::move(io);
    return 0;
}

// Spreads the caller's buffers of one direction over all tensors of the
// selected handle.
void spread(const Context &c, const std::vector<StructedIoInfo> &entries,
            const KZ_NPU_SDK_EX_BUF_T *bufs, std::vector<KZ_NPU_SDK_EX_BUF_T> *full) {
    uint32_t b = c.batch_size;
    for (size_t i = 0; i < entries.size(); ++i) {
        const StructedIoInfo &e = entries[i];
        // Runs over all items of the handle and not just the first b, since the selected handle
        // may be larger than the batch and still needs a buffer for each of its tensors.
        for (size_t k = 0; k < e.tensor_metas.size(); ++k) {
            KZ_NPU_SDK_EX_BUF_T s;
            if (c.batch_type == KZ_NPU_SDK_EX2_BATCH_TYPE_N) {
                // The caller gives one buffer per entry, which is cut into item-sized slices. With
                // nSize 100, b = 3 and a handle of batch 4, items 0 to 2 start at offsets 0, 100
                // and 200, and item 3 goes back to offset 0.
                s = bufs[i];
                if (k < b) {
                    uint32_t sz = e.tensor_metas.front()->nSize;
                    uint32_t in = e.tensor_metas.front()->nInnerSize;
                    uint32_t kk = static_cast<uint32_t>(k);
                    s.phyAddr += kk * sz;
                    // A null virtual address has to stay null. Adding the offset would turn it
                    // into a non-null pointer to nothing.
                    s.pVirAddr = s.pVirAddr ? static_cast<uint8_t *>(s.pVirAddr) + static_cast<size_t>(kk) * sz : nullptr;
                    s.nSize = sz;
                    s.innerPhyAddr += kk * in;
                    s.pInnerVirAddr = s.pInnerVirAddr ? static_cast<uint8_t *>(s.pInnerVirAddr) + static_cast<size_t>(kk) * in : nullptr;
                    s.nInnerSize = in;
                } else {
                    // The addresses stay at the start of the caller's buffer, but the size must
                    // shrink from the whole batch to one item.
                    s.nSize = e.tensor_metas.front()->nSize;
                    s.nInnerSize = e.tensor_metas.front()->nInnerSize;
                }
            } else {
                // The caller gives b buffers per entry. With b = 3, item 2 of entry 1 takes
                // bufs[5], while item 3 of a larger handle falls back to bufs[3], the first buffer
                // of that entry.
                s = bufs[b * i + (k < b ? k : 0)];
            }
            full->push_back(s);
        }
    }
}

struct FullSet {
    std::vector<KZ_NPU_SDK_EX_BUF_T> inputs, outputs;
};

int32_t spreadAll(const Context &c, const KZ_NPU_SDK_EX_BUF_T *in, uint32_t nin,
                  const KZ_NPU_SDK_EX_BUF_T *out, uint32_t nout, FullSet *full) {
    const KZ_NPU_SDK_EX_IO_INFO_T &d = *c.dynamic_io_info;
    // spread indexes the caller's arrays without bounds checks, so the counts must equal those of
    // the dynamic IO info: one per entry for type N, b per entry for split.
    if (!in || !out || nin != d.nInputSize || nout != d.nOutputSize) {
        NPU_LOGE("invalid IO params\n");
        return kInvalidArg;
    }
    if (c.batch_type != KZ_NPU_SDK_EX2_BATCH_TYPE_N && c.batch_type != KZ_NPU_SDK_EX2_BATCH_TYPE_SPLIT) {
        NPU_LOGE("unknown batch type %d\n", static_cast<int>(c.batch_type));
        return kUnsupported;
    }
    spread(c, c.selected->input_infos, in, &full->inputs);
    spread(c, c.selected->output_infos, out, &full->outputs);
    return 0;
}

// The entries point into bufs, so that vector must neither grow nor go away while they are in use.
std::vector<KZ_NPU_SDK_EX_ADV_BUF_T> advEntries(std::vector<KZ_NPU_SDK_EX_BUF_T> &bufs) {
    std::vector<KZ_NPU_SDK_EX_ADV_BUF_T> v;
    for (auto &b : bufs)
        v.push_back(KZ_NPU_SDK_EX_ADV_BUF_T{&b, {}});
    return v;
}

int32_t runContext(KZ_NPU_SDK_EX2_CONTEXT_T context, const KZ_NPU_SDK_EX_BUF_T *in, uint32_t nin,
                   const KZ_NPU_SDK_EX_BUF_T *out, uint32_t nout, RunRequest req,
                   const KZ_NPU_SDK_EX_PREPROCESS_MICRO_CODE_T *micro, bool async,
                   KZ_NPU_SDK_EX_TASK_ID_T *task_id) {
    Context *c = toContext(context);
    if (!c)
        return kInvalidArg;
    // Owns the spread buffer records that ain and aout point to, and is not changed again once
    // those are built.
    FullSet full;
    int32_t rc = spreadAll(*c, in, nin, out, nout, &full);
    if (rc != 0)
        return rc;
    std::vector<KZ_NPU_SDK_EX_ADV_BUF_T> ain = advEntries(full.inputs), aout = advEntries(full.outputs);
    // req is a copy, so filling in the buffers here adds to the settings prepared by
    // runContextPlain or runContextAdv without touching theirs.
    req.inputs = ain.data();
    req.nInputs = static_cast<uint32_t>(ain.size());
    req.outputs = aout.data();
    req.nOutputs = static_cast<uint32_t>(aout.size());
    return runTask(c->selected, req, micro, async, task_id);
}

// The caller's buffers of an advanced set, one record each.
bool advBuffers(const KZ_NPU_SDK_EX_ADV_BUF_T *list, uint32_t n, std::vector<KZ_NPU_SDK_EX_BUF_T> *out) {
    // A null list is refused even when n is 0.
    if (!list)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!list[i].pBuf)
            return false;
        out->push_back(*list[i].pBuf);
    }
    return true;
}

int32_t runContextAdv(KZ_NPU_SDK_EX2_CONTEXT_T context, const KZ_NPU_SDK_EX_ADV_IO_T *io,
                      KZ_NPU_SDK_EX_TASK_CALLBACK_T cb, void *user, bool async,
                      KZ_NPU_SDK_EX_TASK_ID_T *task_id) {
    if (!context || !io)
        return kInvalidArg;
    std::vector<KZ_NPU_SDK_EX_BUF_T> in, out;
    if (!advBuffers(io->pInputs, io->nInputSize, &in) || !advBuffers(io->pOutputs, io->nOutputSize, &out)) {
        NPU_LOGE("invalid IO params\n");
        return kInvalidArg;
    }
    // Only settings other than the buffers are filled in, because runContext replaces those with
    // the spread set.
    RunRequest req;
    req.wbtIndex = io->nWbtIndex;
    req.rtvBuf = io->pRtvBuf;
    req.rtvSize = io->nRtvSize;
    req.callback = cb;
    req.userData = user;
    return runContext(context, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                      static_cast<uint32_t>(out.size()), req, nullptr, async, task_id);
}

int32_t runContextPlain(KZ_NPU_SDK_EX2_CONTEXT_T context, const KZ_NPU_SDK_EX_IO_T *io,
                        const KZ_NPU_SDK_EX_RUN_PARAMS_T *params, bool async,
                        KZ_NPU_SDK_EX_TASK_ID_T *task_id) {
    if (!context || !io)
        return kInvalidArg;
    RunRequest req;
    // params is optional. Without it the RunRequest defaults stay and no micro code is passed on.
    if (params) {
        req.wbtIndex = params->nWbtIndex;
        req.rtvBuf = params->pRtvBuf;
        req.rtvSize = params->nRtvSize;
    }
    req.callback = io->pfnCallback;
    req.userData = io->pUserData;
    return runContext(context, io->pInputs, io->nInputSize, io->pOutputs, io->nOutputSize, req,
                      params ? params->pMicroCode : nullptr, async, task_id);
}

} // namespace
} // namespace kz_npu

using namespace kz_npu;

extern "C" {

int32_t KZ_NPU_SDK_EX2_GetMaxBatchSize(KZ_NPU_SDK_EX_HANDLE_T handle, uint32_t *max) {
    if (!handle || !max)
        return kInvalidArg;
    *max = maxBatch(*toHandle(handle));
    return 0;
}

// Answers 1 or 0 and not an error code, so a null handle simply counts as unsupported.
int32_t KZ_NPU_SDK_EX2_IsSupportDynamicBatch(KZ_NPU_SDK_EX_HANDLE_T handle) {
    return handle && dynamicBatch(*toHandle(handle)) ? 1 : 0;
}

int32_t KZ_NPU_SDK_EX2_CreateExecutionContext(KZ_NPU_SDK_EX_HANDLE_T handle,
                                              KZ_NPU_SDK_EX2_CONTEXT_T *context,
                                              const KZ_NPU_SDK_EX2_BATCH_INFO_T *info) {
    if (!handle || !context)
        return kInvalidArg;
    Handle *h = toHandle(handle);
    if (!dynamicBatch(*h)) {
        NPU_LOGE("handle(%p): InputBatchType(%d) OutputBatchType(%d), can not create execution context!\n",
                 handle, static_cast<int>(h->input_batch_type), static_cast<int>(h->output_batch_type));
        return kUnsupported;
    }
    // Held by the unique_ptr until setBatch has succeeded, so an error frees the context and
    // leaves the caller's pointer unwritten.
    auto c = std::make_unique<Context>();
    c->root = h;
    // Used when the caller gives no info: the handle's own type and full batch size, for which
    // setBatch settles on the handle itself.
    KZ_NPU_SDK_EX2_BATCH_INFO_T own{h->input_batch_type, h->batch_size};
    int32_t rc = setBatch(c.get(), info ? info : &own);
    if (rc != 0) {
        NPU_LOGE("KZ_NPU_SDK_EX2_SetBatchInfo failed, error code 0x%x\n", static_cast<unsigned>(rc));
        return rc;
    }
    *context = c.release();
    return 0;
}

// Can be called repeatedly on one context. Each success replaces the IO info, so callers need to
// fetch it again and size their buffers from the new one.
int32_t KZ_NPU_SDK_EX2_SetBatchInfo(KZ_NPU_SDK_EX2_CONTEXT_T context, const KZ_NPU_SDK_EX2_BATCH_INFO_T *info) {
    return setBatch(toContext(context), info);
}

int32_t KZ_NPU_SDK_EX2_GetBatchInfo(KZ_NPU_SDK_EX2_CONTEXT_T context, KZ_NPU_SDK_EX2_BATCH_INFO_T *info) {
    if (!context || !info)
        return kInvalidArg;
    info->eBatchType = toContext(context)->batch_type;
    info->nBatchSize = toContext(context)->batch_size;
    return 0;
}

// The context keeps ownership of the returned info, so the caller must not free it or use it after
// the context is destroyed.
const KZ_NPU_SDK_EX_IO_INFO_T *KZ_NPU_SDK_EX2_GetIOInfo(KZ_NPU_SDK_EX2_CONTEXT_T context) {
    return context ? toContext(context)->dynamic_io_info.get() : nullptr;
}

// Deleting null does nothing, so a null context also returns 0. The handles are only borrowed and
// stay alive.
int32_t KZ_NPU_SDK_EX2_DestroyExecutionContext(KZ_NPU_SDK_EX2_CONTEXT_T context) {
    delete toContext(context);
    return 0;
}

int32_t KZ_NPU_SDK_EX2_RunTaskSync(KZ_NPU_SDK_EX2_CONTEXT_T context, const KZ_NPU_SDK_EX_IO_T *io,
                                   const KZ_NPU_SDK_EX_RUN_PARAMS_T *params) {
    return runContextPlain(context, io, params, false, nullptr);
}

int32_t KZ_NPU_SDK_EX2_RunTaskAsync(KZ_NPU_SDK_EX2_CONTEXT_T context, const KZ_NPU_SDK_EX_IO_T *io,
                                    KZ_NPU_SDK_EX_TASK_ID_T *task_id,
                                    const KZ_NPU_SDK_EX_RUN_PARAMS_T *params) {
    return runContextPlain(context, io, params, true, task_id);
}

int32_t KZ_NPU_SDK_EX2_ADV_RunTaskSync(KZ_NPU_SDK_EX2_CONTEXT_T context, const KZ_NPU_SDK_EX_ADV_IO_T *io) {
    return runContextAdv(context, io, nullptr, nullptr, false, nullptr);
}

int32_t KZ_NPU_SDK_EX2_ADV_RunTaskAsync(KZ_NPU_SDK_EX2_CONTEXT_T context,
                                        const KZ_NPU_SDK_EX_ADV_RESOURCE_T *resource,
                                        KZ_NPU_SDK_EX_TASK_ID_T *task_id) {
    if (!resource)
        return kInvalidArg;
    return runContextAdv(context, &resource->tIo, resource->pfnCallback, resource->pUserData, true,
                         task_id);
}

} // extern "C"
