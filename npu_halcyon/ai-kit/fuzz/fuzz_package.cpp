// Kit packages from outside: the checker, the user-data reader, both handle
// creations, the NPU mode and (on buffers that pass the first-version
// verifier) the meta info of a package, over fuzzed buffers. The model
// runtime is a small stub here that accepts any joint bytes and describes a
// fixed set of tensors; contiguous memory comes from the runtime fuzz
// targets' system stand-in.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kit_internal.h"
#include "kz_ai_kit.h"

namespace {

// Feeds each fuzzed buffer to the kit's package entry points, with the joint runtime replaced by
// the stubs below. Joint is what a stub handle points to: it describes two inputs and one output
// that do not depend on the buffer, and keeps only the buffer's first byte, from which the NPU
// mode is derived. The kit's parsing therefore sees varied bytes while the tensors it is told
// about stay the same. info points into the object itself, so a Joint must stay where it was
// created and not be copied.
struct Joint {
    KZ_JOINT_IOMETA_T in[2], out[1];
    KZ_JOINT_EXTRA_META_T extra[3];
    int32_t shape[2] = {1, 16};
    KZ_JOINT_IO_INFO_T info;
    uint8_t type;
    Joint(uint8_t t) : type(t) {
        std::memset(in, 0, sizeof in);
        std::memset(out, 0, sizeof out);
        std::memset(extra, 0, sizeof extra);
        std::memset(&info, 0, sizeof info);
        const char *names[3] = {"img", "aff", "out"};
        KZ_JOINT_IOMETA_T *m[3] = {&in[0], &in[1], &out[0]};
        // The three tensors share one shape, 1 by 16 of one-byte elements, which gives the 16 in
        // nSize. Each has its own extra meta, so one can be made a runtime variable without
        // touching the others.
        for (int i = 0; i < 3; ++i) {
            m[i]->pName = const_cast<char *>(names[i]);
            m[i]->pShape = shape;
            m[i]->nShapeSize = 2;
            m[i]->pExtraMeta = &extra[i];
            m[i]->nSize = 16;
            m[i]->eDataType = KZ_JOINT_DT_UINT8;
        }
        // Only "aff" becomes a runtime variable. Its size of 96 has to be set after the loop,
        // which wrote 16 for all three.
        extra[1].eRtvType = KZ_JOINT_RTV_AFFINE;
        in[1].nSize = 96;
        info.pInputs = in;
        info.nInputSize = 2;
        info.pOutputs = out;
        info.nOutputSize = 1;
        info.nMaxBatchSize = 1;
    }
};

} // namespace

extern "C" {

// The size check comes before the first byte is read. Any non-empty buffer yields a handle, so
// rejecting malformed packages is left to the kit's own checks.
KZ_S32 KZ_JOINT_CreateHandle(KZ_JOINT_HANDLE *h, const void *pkg, KZ_U32 size) {
    if (!h || !pkg || size == 0)
        return KZ_ERR_NPU_JOINT_INVALID_PARAM;
    *h = new Joint(static_cast<const uint8_t *>(pkg)[0]);
    return 0;
}
KZ_S32 KZ_JOINT_DestroyHandle(KZ_JOINT_HANDLE h) {
    delete static_cast<Joint *>(h);
    return 0;
}
// The result points into the handle and is good only until KZ_JOINT_DestroyHandle.
const KZ_JOINT_IO_INFO_T *KZ_JOINT_GetIOInfo(KZ_JOINT_HANDLE h) { return h ? &static_cast<Joint *>(h)->info : nullptr; }
KZ_S32 KZ_JOINT_CreateExecutionContextV2(KZ_JOINT_HANDLE h, KZ_JOINT_EXECUTION_CONTEXT *c,
                                         const KZ_JOINT_EXECUTION_CONTEXT_CONFIG_T *) {
    *c = new int(1);
    return 0;
}
KZ_S32 KZ_JOINT_DestroyExecutionContext(KZ_JOINT_EXECUTION_CONTEXT c) {
    delete static_cast<int *>(c);
    return 0;
}
KZ_S32 KZ_JOINT_GetVNPUMode(KZ_JOINT_HANDLE h, KZ_NPU_SDK_EX_MODEL_TYPE_T *t) {
    *t = static_cast<KZ_NPU_SDK_EX_MODEL_TYPE_T>(static_cast<Joint *>(h)->type % 7);
    return 0;
}
KZ_S32 KZ_JOINT_GetJointModelType(const void *pkg, KZ_U32 size, KZ_NPU_SDK_EX_MODEL_TYPE_T *t) {
    // Stricter than KZ_JOINT_CreateHandle: first bytes 0 to 10 are returned as the type and larger
    // ones fail, so callers meet both outcomes.
    if (!pkg || size == 0 || static_cast<const uint8_t *>(pkg)[0] > 10)
        return KZ_ERR_NPU_JOINT_MODEL_INVALID;
    *t = static_cast<KZ_NPU_SDK_EX_MODEL_TYPE_T>(static_cast<const uint8_t *>(pkg)[0]);
    return 0;
}
// Hands out zeroed heap memory of the tensor's size and leaves the remaining fields zero.
// KZ_JOINT_FreeBuffer releases it with free and clears the pointer, so a repeated call frees
// nothing.
KZ_S32 KZ_JOINT_AllocBuffer(const KZ_JOINT_IOMETA_T *m, KZ_JOINT_IO_BUFFER_T *b, KZ_JOINT_ALLOC_BUFFER_STRATEGY_T) {
    std::memset(b, 0, sizeof *b);
    b->pVirAddr = std::calloc(1, m->nSize);
    b->nSize = m->nSize;
    return 0;
}
KZ_S32 KZ_JOINT_FreeBuffer(KZ_JOINT_IO_BUFFER_T *b) {
    std::free(b->pVirAddr);
    b->pVirAddr = nullptr;
    return 0;
}
KZ_S32 KZ_JOINT_RunSync(KZ_JOINT_HANDLE, KZ_JOINT_EXECUTION_CONTEXT, const KZ_JOINT_IO_T *) { return 0; }
KZ_S32 KZ_JOINT_RunAsync(KZ_JOINT_HANDLE, KZ_JOINT_EXECUTION_CONTEXT, const KZ_JOINT_IO_T *, KZ_JOINT_ASYNC_CALLBACK,
                         void *, KZ_JOINT_TASK_HANDLE *) {
    return KZ_ERR_NPU_JOINT_RUN_FAILED;
}
KZ_S32 KZ_JOINT_CancelTask(KZ_JOINT_HANDLE, KZ_JOINT_EXECUTION_CONTEXT, KZ_JOINT_TASK_HANDLE) { return 0; }
KZ_S32 KZ_JOINT_DestroyTaskHandle(KZ_JOINT_HANDLE, KZ_JOINT_EXECUTION_CONTEXT, KZ_JOINT_TASK_HANDLE) { return 0; }

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Keeps the narrowing to KZ_U32 below from losing any of the length.
    if (size > 0x7FFFFFFE)
        return 0;
    std::vector<uint8_t> buf(data, data + size);  // aligned as a caller's buffer is
    // An empty input is passed as a null pointer with length 0, so that case is exercised too.
    const uint8_t *p = buf.empty() ? nullptr : buf.data();
    KZ_U32 n = static_cast<KZ_U32>(size);
    KZ_AI_KIT_PassCompatibilityChecker(p, n);
    const KZ_U8 *d = nullptr;
    KZ_U32 len = 0;
    KZ_AI_KIT_GetUserData(p, n, &d, &len);
    if (d && len) {
        // The volatile read cannot be optimised away, so an address sanitizer can report a range
        // that ends outside buf.
        volatile uint8_t last = d[len - 1];  // the answer lies inside the buffer
        (void)last;
    }
    KZ_AI_KIT_GetNPUMode(p, n);
    void *h = nullptr;
    if (KZ_AI_KIT_CreateHandle(&h, p, n) == 0)
        KZ_AI_KIT_DestroyHandle(h);
    // Cleared so that the second creation does not start with the pointer just destroyed.
    h = nullptr;
    if (KZ_AI_KIT_Create_Semantic_Handle(&h, p, n, 0) == 0)
        KZ_AI_KIT_Destroy_Semantic_Handle(h);
    // The two calls inside take the package without its length and cannot check it against the
    // buffer's end, so they run only on buffers the verifier has accepted with its size.
    if (kz_ai_kit::verify_v1(p, n)) {
        KZ_AI_KIT_DestroyMetaInfoV2(KZ_AI_KIT_CreateMetaInfoV2FromProData(p));
        KZ_AI_KIT_GetISPParams(p, &d, &len);
    }
    return 0;
}

} // extern "C"
