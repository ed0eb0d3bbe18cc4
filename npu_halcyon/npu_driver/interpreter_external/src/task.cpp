// Task runs: buffer records for the NPU library, runtime variables and the
// weight selection riding along, and the worker thread that delivers the
// completion of a queued task.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "kz_interpreter.h"
#include "npu_sdk_internal.h"

namespace kz_npu {
namespace {

// The 64-bit record address of a CPU address (sign-extended, as the NPU
// library takes 32-bit addresses).
uint64_t recordAddress(const void *p) {
    // On a 32-bit CPU, 0x80001000 becomes 0xFFFFFFFF80001000.
    return static_cast<uint64_t>(static_cast<int64_t>(reinterpret_cast<intptr_t>(p)));
}

// What an asynchronous task keeps of the caller's request until it is
// delivered.
struct RequestCopy {
    // Only the buffer pointers are copied; the buffer descriptors they point to stay the caller's.
    std::vector<KZ_NPU_SDK_EX_ADV_BUF_T> inputs;
    std::vector<KZ_NPU_SDK_EX_ADV_BUF_T> outputs;
    // The weight record of a queued task points at this very field, so the copy must stay alive
    // until the task completes.
    uint32_t wbtIndex = 0;
    // The pointer alone is kept, not the bytes behind it.
    const void *rtvBuf = nullptr;
    uint32_t rtvSize = 0;
    KZ_NPU_SDK_EX_TASK_CALLBACK_T callback = nullptr;
    void *userData = nullptr;
};

// Shared by the completion hook and the worker; freed when both let go.
struct ThreadSync {
    // Guards the handover: the hook sets `result` and `done` under it, and deliver waits on `done`
    // with it held.
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<bool> done{false};
    std::atomic<int32_t> result{0};
};

// One is allocated per queued task. completionHook deletes it, or runTask does when the task could
// not be created.
struct HookArg {
    std::shared_ptr<ThreadSync> sync;
};

// Owns what a queued task still needs after runTask returns. The task's records can point into
// `copy` and `rewritten`, so neither may be freed before completion.
struct Job {
    std::shared_ptr<ThreadSync> sync;
    KZ_NPU_SDK_EX_HANDLE_T handle = nullptr;
    std::unique_ptr<RequestCopy> copy;
    // The caller's own variable, read again by deliver for the callback, so it must still exist
    // then.
    KZ_NPU_SDK_EX_TASK_ID_T *taskId = nullptr;
    std::unique_ptr<flatbuffers::FlatBufferBuilder> rewritten;
};

// Called by the NPU library on completion, possibly before deliver has begun to wait; the `done`
// flag stays set, so that early signal is not lost.
void completionHook(uint32_t, uint32_t, int32_t result, void *arg) {
    HookArg *a = static_cast<HookArg *>(arg);
    {
        std::lock_guard<std::mutex> g(a->sync->mu);
        a->sync->result = result;
        a->sync->done = true;
        a->sync->cv.notify_all();
    }
    // Comes after the lock guard's scope, because this may drop the last reference to the mutex.
    delete a;
}

// Waits for the task's completion and hands its result to the caller's
// callback, whatever the result is: the caller then knows the task is over.
void deliver(std::unique_ptr<Job> job) {
    std::unique_lock<std::mutex> lk(job->sync->mu);
    // The predicate covers both spurious wake-ups and a task that finished before this point.
    job->sync->cv.wait(lk, [&] { return job->sync->done.load(); });
    int32_t result = job->sync->result;
    // kTaskSoft is left out of the log line only; the callback receives it like any other result.
    if (result != 0 && result != kTaskSoft)
        NPU_LOGD("task ended with error code 0x%x\n", static_cast<unsigned>(result));
    if (job->copy->callback)
        job->copy->callback(job->handle, *job->taskId, result, job->copy->userData);
    // Released only now: the task is over, and the callback and its user data were read from the
    // copy.
    job->copy.reset();
    job->rewritten.reset();
    // Unlocked while `job` still holds its reference, since destroying a locked mutex is
    // undefined.
    lk.unlock();
}

// An empty list is refused as well as a null one. Only the buffer pointers are looked at, not the
// addresses or sizes behind them.
bool validBuffers(const KZ_NPU_SDK_EX_ADV_BUF_T *list, uint32_t n) {
    if (n == 0 || !list)
        return false;
    for (uint32_t i = 0; i < n; ++i)
        if (!list[i].pBuf)
            return false;
    return true;
}

// The runtime-variable record of a warp model: the caller's bytes, or the
// rewritten ones when they carry a warp matrix.
int32_t warpRecord(const Handle &h, const void *buf, uint32_t size,
                   std::unique_ptr<flatbuffers::FlatBufferBuilder> *rewritten, KZ_NPU_BUF_T *rec) {
    // FlatBuffers accessors follow offsets without bounds checks, so the bytes are verified before
    // anything is read from them.
    flatbuffers::Verifier verifier(static_cast<const uint8_t *>(buf), size);
    if (!rtv::VerifyAllRunTimeVarBuffer(verifier)) {
        NPU_LOGE("can not parse RuntimeVar buffer, data error!\n");
        return kInvalidArg;
    }
    const rtv::AllRunTimeVar *vars = rtv::GetAllRunTimeVar(buf);
    const auto *mats = vars->warp_mat33();
    size_t values = 0;
    if (mats && mats->size() > 0) {
        // No matrix, or one without values, leaves `values` at 0 and the caller's bytes go through
        // unchanged. One matrix of 9 values triggers the rewrite; two matrices, or one of 6
        // values, are refused.
        const flatbuffers::Vector<double> *v = mats->size() == 1 ? mats->Get(0)->values() : nullptr;
        values = v ? v->size() : 0;
        if (mats->size() != 1 || (values != 0 && values != 9)) {
            NPU_LOGE("RuntimeVar(mat33) must be one matrix of 9 values\n");
            return kInvalidArg;
        }
    }
    if (values == 0) {
        *rec = KZ_NPU_BUF_T{recordAddress(buf), size, 0};
        return 0;
    }
    auto start = std::chrono::steady_clock::now();
    // Unpacking makes a separate object, so the caller's buffer is never modified. The changed
    // object is packed into a new buffer owned by `rewritten`, which must outlive the task because
    // `rec` points into it.
    std::unique_ptr<rtv::AllRunTimeVarT> obj(vars->UnPack());
    rewriteWarpTiles(h.warp, obj.get());
    auto fbb = std::make_unique<flatbuffers::FlatBufferBuilder>(1024);
    fbb->Finish(rtv::AllRunTimeVar::Pack(*fbb, obj.get()));
    if (logLevel() >= kLevelDebug) {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        NPU_LOGD("new rtv took %ld us \n\n", static_cast<long>(us));
    }
    *rec = KZ_NPU_BUF_T{reinterpret_cast<uintptr_t>(fbb->GetBufferPointer()), fbb->GetSize(), 0};
    *rewritten = std::move(fbb);
    return 0;
}

} // namespace

// The `async` flag picks the path; task_id is merely required when it is set. The record order is
// inputs, outputs, runtime variables, weight index. A non-zero return from the asynchronous path
// means the callback will not be called.
int32_t runTask(Handle *h, const RunRequest &req, const KZ_NPU_SDK_EX_PREPROCESS_MICRO_CODE_T *micro,
                bool async, KZ_NPU_SDK_EX_TASK_ID_T *task_id) {
    if (!h || !validBuffers(req.inputs, req.nInputs) || !validBuffers(req.outputs, req.nOutputs))
        return kInvalidArg;
    if (h->handle == KZ_NPU_SDK_INVALID_HANDLE || (async && !task_id))
        return kInvalidArg;
    bool needRtv = h->adv_io_info->bNeedRuntimeVar == 1;
    // A pointer with size 0 counts as not given. A buffer given to a model that needs none is
    // ignored, as no record is added for it.
    bool given = req.rtvBuf && req.rtvSize;
    if (needRtv && !given) {
        NPU_LOGE("model need RuntimeVar but not provided\n");
        return kInvalidArg;
    }
    // The runtime-variable record is only added under needRtv, so a warp model without that flag
    // is refused whether or not a buffer came.
    if (!needRtv && h->has_warp_tiles) {
        if (!given)
            NPU_LOGE("model need RuntimeVar(mat33) but not provided\n");
        else
            NPU_LOGE("model need RuntimeVar but not provided\n");
        return kInvalidArg;
    }

    std::unique_ptr<RequestCopy> copy;
    RunRequest r = req;
    // The caller's lists, or the PlainRun on the stack of runPlain, may be gone before a queued
    // task ends, so `r` is pointed at heap copies. data() is taken after the last push_back, which
    // could move the storage; moving `copy` into the job later does not.
    if (async) {
        copy = std::make_unique<RequestCopy>();
        for (uint32_t i = 0; i < req.nInputs; ++i)
            copy->inputs.push_back(KZ_NPU_SDK_EX_ADV_BUF_T{req.inputs[i].pBuf, {}});
        for (uint32_t i = 0; i < req.nOutputs; ++i)
            copy->outputs.push_back(KZ_NPU_SDK_EX_ADV_BUF_T{req.outputs[i].pBuf, {}});
        copy->wbtIndex = req.wbtIndex;
        copy->rtvBuf = req.rtvBuf;
        copy->rtvSize = req.rtvSize;
        copy->callback = req.callback;
        copy->userData = req.userData;
        r.inputs = copy->inputs.data();
        r.outputs = copy->outputs.data();
    }
    // The NPU gets the address of the index, not its value. A synchronous run can use the
    // request's own field, but a queued one needs the field in the copy, which lasts until
    // deliver.
    const uint32_t *wbtWord = copy ? &copy->wbtIndex : &req.wbtIndex;

    uint32_t wbtNum = h->adv_io_info->nWbtNum;
    std::vector<KZ_NPU_BUF_T> recs;
    // Two extra places for the optional records: 2 inputs and 3 outputs with both make 7, runtime
    // variables at position 5 and the weight index at 6.
    recs.reserve(r.nInputs + r.nOutputs + 2);
    for (uint32_t i = 0; i < r.nInputs; ++i)
        recs.push_back({r.inputs[i].pBuf->innerPhyAddr, r.inputs[i].pBuf->nInnerSize, 0});
    for (uint32_t i = 0; i < r.nOutputs; ++i)
        recs.push_back({r.outputs[i].pBuf->innerPhyAddr, r.outputs[i].pBuf->nInnerSize, 0});
    std::unique_ptr<flatbuffers::FlatBufferBuilder> rewritten;
    if (needRtv) {
        KZ_NPU_BUF_T rec{recordAddress(r.rtvBuf), r.rtvSize, 0};
        // For a warp model the plain record is replaced, and a refused buffer ends the call before
        // anything is submitted.
        if (h->has_warp_tiles) {
            int32_t rc = warpRecord(*h, r.rtvBuf, r.rtvSize, &rewritten, &rec);
            if (rc != 0)
                return rc;
        }
        recs.push_back(rec);
    }
    if (wbtNum != 0)
        recs.push_back({recordAddress(wbtWord), 4, 0});

    // The locals behind the records live until the call returns, so nothing is copied here. The
    // request's callback is not used on this path; the result is the return value.
    if (!async) {
        KZ_NPU_TASK_T task{recs.data(), static_cast<uint32_t>(recs.size())};
        int32_t rc = KZ_NPU_Run_task_with_cv(h->handle, &task, micro);
        if (rc != 0)
            NPU_LOGE("KZ_NPU_Run_task_with_cv failed, error code 0x%x\n", static_cast<unsigned>(rc));
        return rc;
    }

    auto sync = std::make_shared<ThreadSync>();
    // Once the task is created this belongs to the hook, which may already have run and deleted
    // it, so it is not touched after success.
    HookArg *arg = new HookArg{sync};
    KZ_NPU_ASYNC_TASK_T task{recs.data(), static_cast<uint32_t>(recs.size()), completionHook, arg};
    int32_t rc = KZ_NPU_Create_task_with_cv(h->handle, &task, task_id, micro);
    if (rc != 0) {
        NPU_LOGE("KZ_NPU_Create_task failed, error code %d\n", rc);
        delete arg;
        return rc;
    }
    auto job = std::make_unique<Job>();
    job->sync = std::move(sync);
    job->handle = toPublic(h);
    job->copy = std::move(copy);
    job->taskId = task_id;
    job->rewritten = std::move(rewritten);
    // Ownership is taken out of the unique_ptr because the thread constructor can throw. Were the
    // job owned by the lambda, it would be destroyed with it while the task still uses its memory.
    Job *raw = job.release();
    try {
        // The thread is detached and frees the job itself. If it cannot start, the handler below
        // blocks this call until the task completes, and the callback runs on the caller's thread
        // before 0 is returned.
        std::thread([raw] { deliver(std::unique_ptr<Job>(raw)); }).detach();
    } catch (const std::system_error &) {
        // No thread to spare: deliver from here, so the completion still
        // arrives exactly once.
        deliver(std::unique_ptr<Job>(raw));
    }
    return 0;
}

} // namespace kz_npu

using namespace kz_npu;

namespace {

// `req` points into the two vectors, so the object must outlive the run; a copy would still point
// at the original's storage.
struct PlainRun {
    std::vector<KZ_NPU_SDK_EX_ADV_BUF_T> inputs, outputs;
    RunRequest req;
};

// The advanced form of a plain IO set; false when the set is malformed.
bool fromPlain(const KZ_NPU_SDK_EX_IO_T *io, const KZ_NPU_SDK_EX_RUN_PARAMS_T *params, PlainRun *out) {
    if (!io || !io->pInputs || !io->pOutputs || io->nInputSize == 0 || io->nOutputSize == 0)
        return false;
    // Each entry refers to an element of the caller's array; no descriptor is copied.
    for (uint32_t i = 0; i < io->nInputSize; ++i)
        out->inputs.push_back(KZ_NPU_SDK_EX_ADV_BUF_T{&io->pInputs[i], {}});
    for (uint32_t i = 0; i < io->nOutputSize; ++i)
        out->outputs.push_back(KZ_NPU_SDK_EX_ADV_BUF_T{&io->pOutputs[i], {}});
    out->req.inputs = out->inputs.data();
    out->req.nInputs = io->nInputSize;
    out->req.outputs = out->outputs.data();
    out->req.nOutputs = io->nOutputSize;
    // Without parameters the request keeps its defaults: weight index 0 and no runtime variables.
    if (params) {
        out->req.wbtIndex = params->nWbtIndex;
        out->req.rtvBuf = params->pRtvBuf;
        out->req.rtvSize = params->nRtvSize;
    }
    out->req.callback = io->pfnCallback;
    out->req.userData = io->pUserData;
    return true;
}

// Leaves callback and userData null; the asynchronous entry point sets them afterwards. The buffer
// lists are borrowed and get checked in runTask.
RunRequest fromAdvanced(const KZ_NPU_SDK_EX_ADV_IO_T &io) {
    RunRequest r;
    r.inputs = io.pInputs;
    r.nInputs = io.nInputSize;
    r.outputs = io.pOutputs;
    r.nOutputs = io.nOutputSize;
    r.wbtIndex = io.nWbtIndex;
    r.rtvBuf = io.pRtvBuf;
    r.rtvSize = io.nRtvSize;
    return r;
}

// Common path of the plain entry points. `run` may live on the stack even for a queued task,
// because runTask copies the lists before queueing.
int32_t runPlain(KZ_NPU_SDK_EX_HANDLE_T handle, const KZ_NPU_SDK_EX_IO_T *io,
                 const KZ_NPU_SDK_EX_RUN_PARAMS_T *params, bool async, KZ_NPU_SDK_EX_TASK_ID_T *task_id) {
    PlainRun run;
    if (!handle || !fromPlain(io, params, &run))
        return kInvalidArg;
    return runTask(toHandle(handle), run.req, params ? params->pMicroCode : nullptr, async, task_id);
}

} // namespace

extern "C" {

// With no parameters to carry them, a model that needs runtime variables is refused here with
// kInvalidArg.
int32_t KZ_NPU_SDK_EX_Run_task_sync(KZ_NPU_SDK_EX_HANDLE_T handle, const KZ_NPU_SDK_EX_IO_T *io) {
    return runPlain(handle, io, nullptr, false, nullptr);
}

int32_t KZ_NPU_SDK_EX_Run_task_sync_v2(KZ_NPU_SDK_EX_HANDLE_T handle,
                                       const KZ_NPU_SDK_EX_PREPROCESS_MICRO_CODE_T *micro_code,
                                       const KZ_NPU_SDK_EX_IO_T *io) {
    // The zeroed parameters carry the micro code alone, so weight index 0 applies, as in the call
    // without parameters.
    KZ_NPU_SDK_EX_RUN_PARAMS_T params{};
    params.pMicroCode = micro_code;
    return runPlain(handle, io, micro_code ? &params : nullptr, false, nullptr);
}

int32_t KZ_NPU_SDK_EX_Run_task_sync_v3(KZ_NPU_SDK_EX_HANDLE_T handle, const KZ_NPU_SDK_EX_IO_T *io,
                                       const KZ_NPU_SDK_EX_RUN_PARAMS_T *params) {
    return runPlain(handle, io, params, false, nullptr);
}

// The advanced calls pass no micro code, but do carry the weight index and runtime variables.
int32_t KZ_NPU_SDK_EX_ADV_Run_task_sync(KZ_NPU_SDK_EX_HANDLE_T handle, const KZ_NPU_SDK_EX_ADV_IO_T *io) {
    if (!handle || !io)
        return kInvalidArg;
    return runTask(toHandle(handle), fromAdvanced(*io), nullptr, false, nullptr);
}

// The return value only tells whether the task was queued; its outcome goes to the callback in
// `io`. A null task_id is refused by runTask.
int32_t KZ_NPU_SDK_EX_Run_task_async(KZ_NPU_SDK_EX_HANDLE_T handle, const KZ_NPU_SDK_EX_IO_T *io,
                                     KZ_NPU_SDK_EX_TASK_ID_T *task_id) {
    return runPlain(handle, io, nullptr, true, task_id);
}

int32_t KZ_NPU_SDK_EX_Run_task_async_v2(KZ_NPU_SDK_EX_HANDLE_T handle,
                                        const KZ_NPU_SDK_EX_PREPROCESS_MICRO_CODE_T *micro_code,
                                        const KZ_NPU_SDK_EX_IO_T *io, KZ_NPU_SDK_EX_TASK_ID_T *task_id) {
    KZ_NPU_SDK_EX_RUN_PARAMS_T params{};
    params.pMicroCode = micro_code;
    return runPlain(handle, io, micro_code ? &params : nullptr, true, task_id);
}

int32_t KZ_NPU_SDK_EX_Run_task_async_v3(KZ_NPU_SDK_EX_HANDLE_T handle, const KZ_NPU_SDK_EX_IO_T *io,
                                        KZ_NPU_SDK_EX_TASK_ID_T *task_id,
                                        const KZ_NPU_SDK_EX_RUN_PARAMS_T *params) {
    return runPlain(handle, io, params, true, task_id);
}

int32_t KZ_NPU_SDK_EX_ADV_Run_task_async(KZ_NPU_SDK_EX_HANDLE_T handle,
                                         const KZ_NPU_SDK_EX_ADV_RESOURCE_T *resource,
                                         KZ_NPU_SDK_EX_TASK_ID_T *task_id) {
    if (!handle || !resource)
        return kInvalidArg;
    // The callback and user data sit beside the IO set in the resource, not inside it, so they are
    // added to the converted request.
    RunRequest r = fromAdvanced(resource->tIo);
    r.callback = resource->pfnCallback;
    r.userData = resource->pUserData;
    return runTask(toHandle(handle), r, nullptr, true, task_id);
}

// Passes the library's code straight back and frees nothing: the task's job is released by
// deliver, once the completion hook has fired.
int32_t KZ_NPU_SDK_EX_Cancel_task(KZ_NPU_SDK_EX_TASK_ID_T task_id) { return KZ_NPU_Cancel_task(task_id); }

} // extern "C"
