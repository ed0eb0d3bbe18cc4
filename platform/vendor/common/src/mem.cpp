// Tracked allocation: a count of outstanding blocks and, while tracing, the
// caller of each block.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <mutex>
#include <string>

#include "internal.h"

namespace {

// Wraps the C allocator with a running count of live blocks and, between StartMemTrace() and
// StopMemTrace(), a table of who allocated each one. MallocNew() adds to the count and FreeNew()
// subtracts, while ReallocNew() leaves it alone for an existing block and only moves the table
// entry. The count and the tracing flag are atomic; the table is guarded by the mutex.
struct Origin {
    std::string src, func;
    size_t size;
};

std::atomic<long> g_outstanding{0};
std::atomic<bool> g_tracing{false};
std::mutex g_trace_mu;
std::map<void *, Origin> &trace()
{
    // Allocated once and not destroyed, so blocks can still be freed while static objects are torn
    // down at exit.
    static auto *m = new std::map<void *, Origin>;
    return *m;
}

} // namespace

extern "C" {

void *MallocNew(const char *src, const char *func, size_t size)
{
    // Blocks start zeroed, and a request for 0 bytes gets 1, so null means only that memory ran
    // out.
    void *p = calloc(1, size ? size : 1);
    if (!p)
        return nullptr;
    g_outstanding.fetch_add(1);
    if (g_tracing.load()) {
        std::lock_guard<std::mutex> g(g_trace_mu);
        trace()[p] = Origin{src ? src : "?", func ? func : "?", size};
    }
    return p;
}

void FreeNew(void *block)
{
    if (!block)
        return;
    g_outstanding.fetch_sub(1);
    {
        // The entry goes before the block: once freed, the address could be given to another
        // thread, whose new entry would then be erased.
        std::lock_guard<std::mutex> g(g_trace_mu);
        trace().erase(block);
    }
    free(block);
}

void *ReallocNew(void *block, size_t size)
{
    if (!block)
        return MallocNew("ReallocNew", "ReallocNew", size);
    // This is the allocator's usable size, which can exceed what was asked for. If it is 24 and
    // the block grows to 40, bytes 24 to 39 are cleared below.
    size_t old = malloc_usable_size(block);
    // The trace entry moves with the block (looked up before the old one goes).
    std::lock_guard<std::mutex> g(g_trace_mu);
    auto it = trace().find(block);
    bool traced = it != trace().end();
    Origin o = traced ? it->second : Origin{};
    // Runs under the lock because realloc may release the old address for reuse by another thread.
    // On failure the old block and its table entry both stay valid.
    void *p = realloc(block, size ? size : 1);
    if (!p)
        return nullptr;
    if (size > old)
        memset(static_cast<char *>(p) + old, 0, size - old);
    if (traced) {
        trace().erase(it);
        o.size = size;
        trace()[p] = o;
    }
    return p;
}

long GetMemOutstanding(void) { return g_outstanding.load(); }

void StartMemTrace(void)
{
    std::lock_guard<std::mutex> g(g_trace_mu);
    // Starts from an empty table, so blocks allocated earlier are counted but not listed.
    trace().clear();
    g_tracing.store(true);
}

void StopMemTrace(void)
{
    std::lock_guard<std::mutex> g(g_trace_mu);
    g_tracing.store(false);
    for (auto &kv : trace())
        KZ_LOGW(KZC_TAG, "outstanding block %p of %zu bytes from %s:%s", kv.first, kv.second.size,
                kv.second.src.c_str(), kv.second.func.c_str());
    // The second number also includes blocks allocated while tracing was off, so it can be larger
    // than the first.
    KZ_LOGI(KZC_TAG, "%zu traced blocks outstanding, %ld in all", trace().size(), g_outstanding.load());
    trace().clear();
}

} // extern "C"
