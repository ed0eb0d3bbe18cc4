/*
 * Stands in for the runtime's two run functions and keeps a log of the calls. Each wrapper passes
 * its arguments to note(), which appends a Run and decides whether the call is answered here or
 * goes on to the __real_ function. Scripted codes wait in a queue that outlives a single test, so
 * a case that needs a clean log and queue calls reset() first.
 */
#include "joint_spy.h"

#include <deque>
#include <mutex>

extern "C" {
KZ_S32 __real_KZ_JOINT_RunSync(KZ_JOINT_HANDLE h, KZ_JOINT_EXECUTION_CONTEXT ctx, const KZ_JOINT_IO_T *io);
KZ_S32 __real_KZ_JOINT_RunAsync(KZ_JOINT_HANDLE h, KZ_JOINT_EXECUTION_CONTEXT ctx, const KZ_JOINT_IO_T *io,
                                KZ_JOINT_ASYNC_CALLBACK cb, void *user, KZ_JOINT_TASK_HANDLE *task);
KZ_S32 __wrap_KZ_JOINT_RunSync(KZ_JOINT_HANDLE h, KZ_JOINT_EXECUTION_CONTEXT ctx, const KZ_JOINT_IO_T *io);
KZ_S32 __wrap_KZ_JOINT_RunAsync(KZ_JOINT_HANDLE h, KZ_JOINT_EXECUTION_CONTEXT ctx, const KZ_JOINT_IO_T *io,
                                KZ_JOINT_ASYNC_CALLBACK cb, void *user, KZ_JOINT_TASK_HANDLE *task);
}

namespace spy {

const KZ_JOINT_HANDLE kFakeJoint = reinterpret_cast<KZ_JOINT_HANDLE>(static_cast<uintptr_t>(0x5A17));

namespace {

// Guards both g_runs and g_script, as runs may come from several threads.
std::mutex g_mu;
std::vector<Run> g_runs;
std::deque<KZ_S32> g_script;

// Records the run; true with the scripted code when one answers it.
bool note(bool async, KZ_JOINT_HANDLE h, const KZ_JOINT_IO_T *io, KZ_JOINT_TASK_HANDLE *task, KZ_S32 *code) {
    Run r;
    r.async = async;
    r.joint = h;
    r.taskOut = task != nullptr;
    if (io) {
        r.batch = io->nBatchSize;
        r.setting = io->pIoSetting != nullptr;
        r.option = io->pIoSetting ? io->pIoSetting->nRunOption : 0;
        if (io->pInputs)
            r.ins.assign(io->pInputs, io->pInputs + io->nInputSize);
        if (io->pOutputs)
            r.outs.assign(io->pOutputs, io->pOutputs + io->nOutputSize);
        for (const KZ_JOINT_IO_BUFFER_T &b : r.ins) {
            const uint8_t *p = static_cast<const uint8_t *>(b.pVirAddr);
            // An entry is pushed even when nothing is copied, so bytes[i] stays paired with
            // ins[i]; an input with phyAddr set gets an empty one.
            r.bytes.push_back(p && b.phyAddr == 0 ? Bytes(p, p + b.nSize) : Bytes());
        }
    }
    std::lock_guard<std::mutex> l(g_mu);
    g_runs.push_back(std::move(r));
    // The script is consulted before the fake handle: after script(5), a run on kFakeJoint returns
    // 5 and the next one 0.
    if (!g_script.empty()) {
        *code = g_script.front();
        g_script.pop_front();
        return true;
    }
    if (h == kFakeJoint) {
        *code = 0;
        return true;
    }
    return false;
}

} // namespace

void reset() {
    std::lock_guard<std::mutex> l(g_mu);
    g_runs.clear();
    g_script.clear();
}

std::vector<Run> runs() {
    std::lock_guard<std::mutex> l(g_mu);
    return g_runs;
}

void script(KZ_S32 code) {
    std::lock_guard<std::mutex> l(g_mu);
    g_script.push_back(code);
}

} // namespace spy

KZ_S32 __wrap_KZ_JOINT_RunSync(KZ_JOINT_HANDLE h, KZ_JOINT_EXECUTION_CONTEXT ctx, const KZ_JOINT_IO_T *io) {
    KZ_S32 code = 0;
    if (spy::note(false, h, io, nullptr, &code))
        return code;
    return __real_KZ_JOINT_RunSync(h, ctx, io);
}

KZ_S32 __wrap_KZ_JOINT_RunAsync(KZ_JOINT_HANDLE h, KZ_JOINT_EXECUTION_CONTEXT ctx, const KZ_JOINT_IO_T *io,
                                KZ_JOINT_ASYNC_CALLBACK cb, void *user, KZ_JOINT_TASK_HANDLE *task) {
    KZ_S32 code = 0;
    if (spy::note(true, h, io, task, &code)) {
        // note() has released the mutex by now, so the callback may call runs() or start another
        // run without deadlock. A nonzero code leaves *task unwritten and cb uncalled.
        if (code == 0) {
            if (task)
                *task = reinterpret_cast<KZ_JOINT_TASK_HANDLE>(static_cast<uintptr_t>(0x7A5C));
            if (cb)
                cb(0, user);
        }
        return code;
    }
    return __real_KZ_JOINT_RunAsync(h, ctx, io, cb, user, task);
}
