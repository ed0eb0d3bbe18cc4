// The exported functions of the model runtime.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "archive_helper.h"
#include "joint_executor.h"
#include "joint_token.h"
#include "kz_run_joint.h"
#include "kz_sys.h"
#include "topo_proxy.h"

using kz590a::joint::ContextHolder;
using kz590a::joint::JointExecutionContext;
using kz590a::joint::JointExecutor;
using kz590a::joint::TaskHandle;

namespace {

// Runs f; a failure prints its message as one line and gives `code`.
template <typename F> KZ_S32 guarded(KZ_S32 code, F &&f) {
    // The callers are C functions, so no exception may leave them; whatever f throws ends here as
    // a return code. A code that f itself returns passes through without a message.
    try {
        return f();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "unknown failure\n");
    }
    return code;
}

// An unchecked cast: the handle must come from KZ_JOINT_CreateHandle or its V2 form, and callers
// test for null before using the result.
JointExecutor *exec(KZ_JOINT_HANDLE h) { return static_cast<JointExecutor *>(h); }

// Takes a reference of its own, so the context stays alive while the calling function works with
// it, even if the holder's reference is dropped meanwhile. A null handle gives a null pointer,
// which the callers refuse.
std::shared_ptr<JointExecutionContext> ctxOf(KZ_JOINT_EXECUTION_CONTEXT c) {
    return c ? std::atomic_load(&static_cast<ContextHolder *>(c)->ctx) : nullptr;
}

} // namespace

extern "C" {

// A string literal, so the caller must not free it.
const KZ_CHAR *KZ_JOINT_GetVersion(void) { return "0.5.17"; }

KZ_S32 KZ_JOINT_Adv_Init(const KZ_NPU_SDK_EX_ATTR_T *pAttr) {
    if (!pAttr)
        return KZ_ERR_NPU_JOINT_INVALID_PARAM;
    KZ_NPU_SDK_EX_ATTR_T attr;
    std::memset(&attr, 0, sizeof attr);
    // Only the hard mode crosses; it is copied as the word it is.
    std::memcpy(&attr.eHardMode, &pAttr->eHardMode, sizeof attr.eHardMode);
    // Whatever non-zero code the SDK gives is folded into one error.
    return KZ_NPU_SDK_EX_Init_with_attr(&attr) != 0 ? KZ_ERR_NPU_JOINT_INIT_FAILED : 0;
}

KZ_S32 KZ_JOINT_Adv_Deinit(void) {
    KZ_NPU_SDK_EX_Deinit();
    return 0;
}

KZ_S32 KZ_JOINT_GetVNPUHardMode(KZ_NPU_SDK_EX_HARD_MODE_T *pMode) {
    if (!pMode)
        return KZ_ERR_NPU_JOINT_INVALID_PARAM;
    KZ_NPU_SDK_EX_ATTR_T attr;
    // *pMode is written whatever Get_Attr returns, so the zeroed attr decides its value when the
    // call fills nothing in.
    std::memset(&attr, 0, sizeof attr);
    int32_t rc = KZ_NPU_SDK_EX_Get_Attr(&attr);
    *pMode = attr.eHardMode;
    return rc;
}

KZ_S32 KZ_JOINT_CreateHandle(KZ_JOINT_HANDLE *pHandle, const void *pPackage, KZ_U32 nPackageSize) {
    return KZ_JOINT_CreateHandleV2(pHandle, pPackage, nPackageSize, nullptr);
}

// Builds the executor in two guarded steps so that each has its own error code: a failure to
// construct it or load the topology gives INIT_FAILED, a rejected graph gives MODEL_INVALID. The
// unique_ptr owns the executor until both have passed, so an early return destroys it.
KZ_S32 KZ_JOINT_CreateHandleV2(KZ_JOINT_HANDLE *pHandle, const void *pPackage, KZ_U32 nPackageSize,
                               const KZ_JOINT_HANDLE_CONFIG_T *pConfig) {
    if (!pHandle || !pPackage || nPackageSize == 0)
        return KZ_ERR_NPU_JOINT_INVALID_PARAM;
    std::unique_ptr<JointExecutor> e;
    KZ_S32 rc = guarded(KZ_ERR_NPU_JOINT_INIT_FAILED, [&] {
        e.reset(new JointExecutor);
        // The token name is in place before init_topology runs; without a configured name the
        // executor keeps its own default.
        if (pConfig && pConfig->pCmmTokenName)
            e->m_token_name = pConfig->pCmmTokenName;
        e->init_topology(pPackage, nPackageSize);
        return 0;
    });
    if (rc != 0) {
        e.reset();
        *pHandle = nullptr;
        return rc;
    }
    rc = guarded(KZ_ERR_NPU_JOINT_MODEL_INVALID, [&] {
        e->check_graph();
        return 0;
    });
    if (rc != 0)
        return rc;
    *pHandle = e.release();
    return 0;
}

KZ_S32 KZ_JOINT_DestroyHandle(KZ_JOINT_HANDLE hHandle) {
    // Deleting a null handle does nothing, so that case also returns 0.
    delete exec(hHandle);
    return 0;
}

// The result points into the executor and is valid until the handle is destroyed; the caller must
// not free it.
const KZ_JOINT_IO_INFO_T *KZ_JOINT_GetIOInfo(KZ_JOINT_HANDLE hHandle) {
    return hHandle ? &exec(hHandle)->m_io_info : nullptr;
}

// The text belongs to the executor's string, so it must not be used after KZ_JOINT_DestroyHandle.
const KZ_CHAR *KZ_JOINT_GetModelToolsVersion(KZ_JOINT_HANDLE hHandle) {
    return hHandle ? exec(hHandle)->m_tools_version.c_str() : nullptr;
}

KZ_S32 KZ_JOINT_GetVNPUMode(KZ_JOINT_HANDLE hHandle, KZ_NPU_SDK_EX_MODEL_TYPE_T *pMode) {
    if (!hHandle || !pMode)
        return KZ_ERR_NPU_JOINT_INVALID_PARAM;
    *pMode = exec(hHandle)->m_model_type;
    return 0;
}

// Works from the package alone, without a handle. It first asks the SDK about the .neu file of a
// model with model_type 1, and falls back to the vnpu fields of the first model when no such file
// gives an answer. *pType holds the default type whenever an error is returned.
KZ_S32 KZ_JOINT_GetJointModelType(const void *pPackage, KZ_U32 nPackageSize, KZ_NPU_SDK_EX_MODEL_TYPE_T *pType) {
    if (!pType)
        return KZ_ERR_NPU_JOINT_MODEL_INVALID;
    *pType = KZ_NPU_MODEL_TYPE_DEFAULT;
    if (!pPackage || nPackageSize == 0)
        return KZ_ERR_NPU_JOINT_MODEL_INVALID;
    try {
        using namespace kz590a::joint;
        // A missing entry comes back as an empty vector, not as an exception, so it is the decoder
        // that meets the empty input.
        std::vector<uint8_t> topo_bin = archive_extract_tgz_by_filename(pPackage, nPackageSize, "topo.bin");
        std::shared_ptr<topo::ModelGraph> g = topo::decode_topology(topo_bin.data(), topo_bin.size());
        if (!g || g->model_infos.empty())
            return KZ_ERR_NPU_JOINT_MODEL_INVALID;
        for (const topo::ModelInfo &mi : g->model_infos) {
            // Other model types have no part in this lookup. A .neu file the SDK cannot classify
            // does not end the search; the next model is tried.
            if (mi.model_type != 1)
                continue;
            std::vector<uint8_t> neu =
                archive_extract_tgz_by_filename(pPackage, nPackageSize, (mi.name + ".neu").c_str());
            KZ_NPU_SDK_EX_MODEL_TYPE_T t = KZ_NPU_MODEL_TYPE_DEFAULT;
            if (KZ_NPU_SDK_EX_Get_Dot_neu_type(neu.data(), static_cast<uint32_t>(neu.size()), &t) == 0) {
                *pType = t;
                return 0;
            }
        }
        const topo::ModelInfo &first = g->model_infos[0];
        // Only family 1 has a mapping. Another family prints a warning and still returns 0 with
        // the default type, while an unknown type within family 1 is an error.
        if (first.vnpu_family == 1) {
            switch (first.vnpu_type) {
            case 0: *pType = KZ_NPU_MODEL_TYPE_DEFAULT; break;
            case 1: *pType = KZ_NPU_MODEL_TYPE_1_1_1; break;
            case 2: *pType = KZ_NPU_MODEL_TYPE_1_1_2; break;
            default:
                std::printf("unknown vnpu type %d\n", first.vnpu_type);
                *pType = KZ_NPU_MODEL_TYPE_DEFAULT;
                return KZ_ERR_NPU_JOINT_MODEL_INVALID;
            }
        } else {
            std::printf("WARNING: fake vnpu type %d not supported, disable vnpu\n", first.vnpu_type);
        }
        return 0;
    } catch (...) {
        *pType = KZ_NPU_MODEL_TYPE_DEFAULT;
        return KZ_ERR_NPU_JOINT_MODEL_INVALID;
    }
}

KZ_S32 KZ_JOINT_CreateExecutionContext(KZ_JOINT_HANDLE hHandle, KZ_JOINT_EXECUTION_CONTEXT *pCtx) {
    return KZ_JOINT_CreateExecutionContextV2(hHandle, pCtx, nullptr);
}

KZ_S32 KZ_JOINT_CreateExecutionContextV2(KZ_JOINT_HANDLE hHandle, KZ_JOINT_EXECUTION_CONTEXT *pCtx,
                                         const KZ_JOINT_EXECUTION_CONTEXT_CONFIG_T *pCtxConfig) {
    if (!hHandle || !pCtx)
        return KZ_ERR_NPU_JOINT_INVALID_PARAM;
    // Cached buffers are the default; only an explicit mode of 1 turns them off, and a null config
    // counts as cached.
    bool cached = !(pCtxConfig && pCtxConfig->eIntermediateBufferMode == 1);
    KZ_S32 rc = guarded(KZ_ERR_NPU_JOINT_CONTEXT_FAILED, [&] {
        // The holder stays in a unique_ptr until the context exists, so a throw from
        // create_execution_context does not leak it.
        std::unique_ptr<ContextHolder> h(new ContextHolder);
        h->ctx = exec(hHandle)->create_execution_context(cached);
        *pCtx = h.release();
        return 0;
    });
    if (rc != 0)
        *pCtx = nullptr;
    return rc;
}

KZ_S32 KZ_JOINT_DestroyExecutionContext(KZ_JOINT_EXECUTION_CONTEXT hCtx) {
    if (!hCtx)
        return 0;
    auto *h = static_cast<ContextHolder *>(hCtx);
    // Drops the holder's reference through the same atomic access that ctxOf uses. A call that
    // already took its own reference keeps the context alive until it returns; the context goes
    // with the last reference.
    std::atomic_store(&h->ctx, std::shared_ptr<JointExecutionContext>());
    delete h;
    return 0;
}

KZ_S32 KZ_JOINT_AllocBuffer(const KZ_JOINT_IOMETA_T *pMeta, KZ_JOINT_IO_BUFFER_T *pBuf,
                            KZ_JOINT_ALLOC_BUFFER_STRATEGY_T eStrategy) {
    uint32_t strategy;
    // Copying the raw word lets a value outside the enumeration be tested and refused without
    // relying on the enum's own range.
    std::memcpy(&strategy, &eStrategy, sizeof strategy);
    if (strategy > 1) {
        std::fprintf(stderr, "strategy %d not supported\n", static_cast<int>(strategy));
        return KZ_ERR_NPU_JOINT_INVALID_PARAM;
    }
    if (!pMeta || !pBuf)
        return KZ_ERR_NPU_JOINT_INVALID_PARAM;
    // Zeroed before allocating, so after a failed allocation the buffer has no addresses and
    // KZ_JOINT_FreeBuffer finds nothing to release.
    std::memset(pBuf, 0, sizeof *pBuf);
    pBuf->nSize = pMeta->nSize;
    if (pMeta->eMemoryType == KZ_JOINT_MT_VIRTUAL) {
        // nothrow turns a failed allocation into a null pointer instead of an exception crossing
        // the C interface. Size 0 still allocates one byte, so null always means failure here.
        pBuf->pVirAddr = new (std::nothrow) uint8_t[pMeta->nSize ? pMeta->nSize : 1];
        return pBuf->pVirAddr ? 0 : KZ_ERR_NPU_JOINT_INIT_FAILED;
    }
    if (pMeta->eMemoryType != KZ_JOINT_MT_PHYSICAL)
        return KZ_ERR_NPU_JOINT_INVALID_PARAM;
    uint64_t phy = 0;
    void *vir = nullptr;
    // Virtual memory ignores the strategy; it matters just for the physical kind, where it selects
    // the cached or the uncached allocator.
    bool cached = strategy == KZ_JOINT_ABST_CACHED;
    int32_t rc = cached ? KZ_SYS_MemAllocCached(&phy, &vir, pMeta->nSize, 128, KZ_JOINT_TOKEN)
                        : KZ_SYS_MemAlloc(&phy, &vir, pMeta->nSize, 128, KZ_JOINT_TOKEN);
    if (rc != 0) {
        std::fprintf(stderr, cached ? "KZ_SYS_MemAllocCached failed\n" : "KZ_SYS_MemAlloc failed\n");
        return KZ_ERR_NPU_JOINT_INIT_FAILED;
    }
    pBuf->phyAddr = static_cast<KZ_U32>(phy);
    pBuf->pVirAddr = vir;
    return 0;
}

KZ_S32 KZ_JOINT_FreeBuffer(KZ_JOINT_IO_BUFFER_T *pBuf) {
    if (!pBuf)
        return 0;
    // phyAddr tells the two kinds apart: 0 means the memory came from new[], anything else goes
    // back to the system allocator. Whoever fills a buffer by hand must keep to that.
    if (pBuf->phyAddr == 0)
        delete[] static_cast<uint8_t *>(pBuf->pVirAddr);
    else
        KZ_SYS_MemFree(pBuf->phyAddr, pBuf->pVirAddr);
    delete[] pBuf->pAuxArray;
    // Clearing the fields lets a second call on the same buffer find nothing left to free. nSize
    // is left as it was.
    pBuf->pAuxArray = nullptr;
    pBuf->phyAddr = 0;
    pBuf->pVirAddr = nullptr;
    return 0;
}

// Validates the arguments and runs to completion on the calling thread's reference to the context.
// An exception from the executor is printed and returned as RUN_FAILED.
KZ_S32 KZ_JOINT_RunSync(KZ_JOINT_HANDLE hHandle, KZ_JOINT_EXECUTION_CONTEXT hCtx, const KZ_JOINT_IO_T *pIo) {
    std::shared_ptr<JointExecutionContext> ctx = ctxOf(hCtx);
    if (!hHandle || !ctx || !pIo)
        return KZ_ERR_NPU_JOINT_INVALID_PARAM;
    return guarded(KZ_ERR_NPU_JOINT_RUN_FAILED, [&] {
        exec(hHandle)->run_sync(ctx.get(), *pIo);
        return 0;
    });
}

KZ_S32 KZ_JOINT_RunAsync(KZ_JOINT_HANDLE hHandle, KZ_JOINT_EXECUTION_CONTEXT hCtx, const KZ_JOINT_IO_T *pIo,
                         KZ_JOINT_ASYNC_CALLBACK pfnCallback, void *pUserData, KZ_JOINT_TASK_HANDLE *pTask) {
    std::shared_ptr<JointExecutionContext> ctx = ctxOf(hCtx);
    if (!hHandle || !ctx || !pIo || !pfnCallback || !pTask)
        return KZ_ERR_NPU_JOINT_INVALID_PARAM;
    return guarded(KZ_ERR_NPU_JOINT_RUN_FAILED, [&] {
        // The lambda copies the function pointer and pUserData, so it does not depend on this
        // call's stack; what pUserData points to must live until the callback has run. *pTask is
        // stored after run_async returns, so the callback must not count on finding it set.
        TaskHandle *t = exec(hHandle)->run_async(ctx.get(), *pIo,
                                                 [pfnCallback, pUserData](int status) { pfnCallback(status, pUserData); });
        *pTask = t;
        return 0;
    });
}

// The context is checked for being alive but is not passed on; the task handle alone selects the
// task. The handle is not destroyed here, which is the job of KZ_JOINT_DestroyTaskHandle.
KZ_S32 KZ_JOINT_CancelTask(KZ_JOINT_HANDLE hHandle, KZ_JOINT_EXECUTION_CONTEXT hCtx, KZ_JOINT_TASK_HANDLE hTask) {
    std::shared_ptr<JointExecutionContext> ctx = ctxOf(hCtx);
    if (!hHandle || !ctx || !hTask)
        return KZ_ERR_NPU_JOINT_INVALID_PARAM;
    return guarded(KZ_ERR_NPU_JOINT_RUN_FAILED, [&] {
        exec(hHandle)->cancel_task(static_cast<TaskHandle *>(hTask));
        return 0;
    });
}

KZ_S32 KZ_JOINT_DestroyTaskHandle(KZ_JOINT_HANDLE hHandle, KZ_JOINT_EXECUTION_CONTEXT hCtx,
                                  KZ_JOINT_TASK_HANDLE hTask) {
    std::shared_ptr<JointExecutionContext> ctx = ctxOf(hCtx);
    if (!hHandle || !ctx || !hTask)
        return KZ_ERR_NPU_JOINT_INVALID_PARAM;
    return guarded(KZ_ERR_NPU_JOINT_RUN_FAILED, [&] {
        exec(hHandle)->destroy_task(static_cast<TaskHandle *>(hTask));
        return 0;
    });
}

// Hands out the context's own array without copying. The reference taken here ends with the call,
// so the pointer is good only while the context exists and its component vector is not changed.
KZ_S32 KZ_JOINT_ADV_GetComponents(KZ_JOINT_EXECUTION_CONTEXT hCtx, KZ_JOINT_COMPONENT_T **ppComponents,
                                  KZ_U32 *pCount) {
    std::shared_ptr<JointExecutionContext> ctx = ctxOf(hCtx);
    if (!ctx || !ppComponents || !pCount)
        return KZ_ERR_NPU_JOINT_INVALID_PARAM;
    *ppComponents = ctx->m_components.data();
    *pCount = static_cast<KZ_U32>(ctx->m_components.size());
    return 0;
}

KZ_S32 KZ_JOINT_GetCMMUsage(KZ_JOINT_HANDLE hHandle, KZ_U32 *pUsage) {
    if (!hHandle || !pUsage)
        return KZ_ERR_NPU_JOINT_INVALID_PARAM;
    return guarded(KZ_ERR_NPU_JOINT_RUN_FAILED, [&] {
        *pUsage = exec(hHandle)->cmm_usage();
        return 0;
    });
}

} // extern "C"

namespace {

// Releases what KZ_JOINT_ShortcutRun allocates, for its failure path and for the public destroy
// function alike. Either array may be null, and entries still zeroed are harmless because deleting
// null does nothing.
void releaseOutputs(KZ_JOINT_IOMETA_T *metas, KZ_JOINT_IO_BUFFER_T *bufs, KZ_U32 count) {
    for (KZ_U32 i = 0; i < count; ++i) {
        if (bufs)
            KZ_JOINT_FreeBuffer(&bufs[i]);
        if (metas) {
            delete[] metas[i].pName;
            delete[] metas[i].pShape;
            delete metas[i].pExtraMeta;
        }
    }
    delete[] metas;
    delete[] bufs;
}

} // namespace

extern "C" {

// Does a whole run in one call: create handle and context, check the single input, copy the output
// metas, allocate buffers, run, and tear down. On success the outputs are the caller's and go back
// through KZ_JOINT_DestroyShortcutRunOutput; on a failure after they were published they are
// released and the three results reset.
KZ_S32 KZ_JOINT_ShortcutRun(const void *pPackage, KZ_U32 nPackageSize, const void *pInput, KZ_U32 nInputSize,
                            KZ_JOINT_IOMETA_T **ppOutputMetas, KZ_JOINT_IO_BUFFER_T **ppOutputBuffers,
                            KZ_U32 *pOutputCount) {
    if (!pPackage || !pInput || !pOutputCount || !ppOutputMetas || !ppOutputBuffers)
        return KZ_ERR_NPU_JOINT_INVALID_PARAM;
    KZ_JOINT_HANDLE h = nullptr;
    KZ_S32 rc = KZ_JOINT_CreateHandle(&h, pPackage, nPackageSize);
    if (rc != 0)
        return rc;
    // Points into the executor, so it must not be read after the handle is destroyed.
    const KZ_JOINT_IO_INFO_T *info = KZ_JOINT_GetIOInfo(h);
    KZ_JOINT_EXECUTION_CONTEXT ctx = nullptr;
    rc = KZ_JOINT_CreateExecutionContext(h, &ctx);
    if (rc != 0) {
        KZ_JOINT_DestroyHandle(h);
        return rc;
    }
    // Shared exit for failures once both objects exist: the context goes before the handle that
    // created it, and the given code is passed through.
    auto done = [&](KZ_S32 result) {
        KZ_JOINT_DestroyExecutionContext(ctx);
        KZ_JOINT_DestroyHandle(h);
        return result;
    };
    if (info->nInputSize != 1) {
        std::fprintf(stderr, "only support single input joint model\n");
        return done(KZ_ERR_NPU_JOINT_INVALID_PARAM);
    }
    // The input buffer is allocated from the meta's nSize but filled with nInputSize bytes, so the
    // two must be equal.
    if (nInputSize != info->pInputs[0].nSize) {
        std::fprintf(stderr, "input size mismatch\n");
        return done(KZ_ERR_NPU_JOINT_INVALID_PARAM);
    }
    KZ_U32 n = info->nOutputSize;
    // Value-initialised, so the pointers start as null; with no outputs one element is still
    // allocated and the results are non-null.
    KZ_JOINT_IOMETA_T *metas = new KZ_JOINT_IOMETA_T[n ? n : 1]();
    for (KZ_U32 i = 0; i < n; ++i) {
        const KZ_JOINT_IOMETA_T &src = info->pOutputs[i];
        // The plain copy still shares its pointers with the executor. The three replacements below
        // make the meta independent, because it outlives the handle.
        metas[i] = src;
        size_t len = std::strlen(src.pName);
        metas[i].pName = new char[len + 1];
        std::memcpy(metas[i].pName, src.pName, len + 1);
        metas[i].pShape = new KZ_S32[src.nShapeSize ? src.nShapeSize : 1]();
        std::memcpy(metas[i].pShape, src.pShape, src.nShapeSize * sizeof(KZ_S32));
        metas[i].pExtraMeta = new KZ_JOINT_EXTRA_META_T(*src.pExtraMeta);
    }
    // The zeroing matters for clean-up: if the second of three allocations fails, releaseOutputs
    // still visits all three, and the untouched ones must read as empty.
    KZ_JOINT_IO_BUFFER_T *outs = new KZ_JOINT_IO_BUFFER_T[n ? n : 1]();
    *ppOutputMetas = metas;
    *ppOutputBuffers = outs;
    *pOutputCount = n;
    // A failure from here on takes the outputs back.
    auto failOut = [&](KZ_S32 result) {
        releaseOutputs(metas, outs, n);
        *ppOutputMetas = nullptr;
        *ppOutputBuffers = nullptr;
        *pOutputCount = 0;
        return done(result);
    };
    KZ_JOINT_IO_BUFFER_T in;
    std::memset(&in, 0, sizeof in);
    rc = KZ_JOINT_AllocBuffer(&info->pInputs[0], &in, KZ_JOINT_ABST_DEFAULT);
    if (rc != 0)
        return failOut(rc);
    std::memcpy(in.pVirAddr, pInput, nInputSize);
    for (KZ_U32 i = 0; i < n; ++i) {
        rc = KZ_JOINT_AllocBuffer(&info->pOutputs[i], &outs[i], KZ_JOINT_ABST_DEFAULT);
        if (rc != 0) {
            // failOut covers the outputs only, so the input has to be freed separately on this
            // path.
            KZ_JOINT_FreeBuffer(&in);
            return failOut(rc);
        }
    }
    KZ_JOINT_IO_T io;
    std::memset(&io, 0, sizeof io);
    io.pInputs = &in;
    io.nInputSize = 1;
    io.pOutputs = outs;
    io.nOutputSize = n;
    rc = KZ_JOINT_RunSync(h, ctx, &io);
    // Freed before the result is looked at, so success and failure both release the input.
    KZ_JOINT_FreeBuffer(&in);
    if (rc != 0)
        return failOut(rc);
    // The success path tears down the context and handle but leaves the outputs alone, since they
    // now belong to the caller.
    KZ_JOINT_DestroyExecutionContext(ctx);
    return KZ_JOINT_DestroyHandle(h);
}

// nOutputCount must be the count KZ_JOINT_ShortcutRun returned, since it sets how many metas and
// buffers are released before the arrays themselves.
void KZ_JOINT_DestroyShortcutRunOutput(KZ_JOINT_IOMETA_T *pOutputMetas, KZ_JOINT_IO_BUFFER_T *pOutputBuffers,
                                       KZ_U32 nOutputCount) {
    releaseOutputs(pOutputMetas, pOutputBuffers, nOutputCount);
}

} // extern "C"
