// The media frame pool: at most MF_POOL_MAX records, recycled through the
// free-list, counted and released under the pool lock.

#include "kz_mframe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "kz_common.h"

// Hands out reference-counted frame records from a bounded pool and takes them back when the count
// falls to zero. MFAlloc reuses a record from g_free or allocates a new one, and the MFAddRef call
// that drops the last reference runs the release callback without the lock, then puts the record
// back on g_free. Records keep their memory until UninitMFPool, which frees them through g_all.
// InitMFPool has to run before MFAlloc can succeed.
#define TAG "MFPool"

namespace {

// Releasing covers the time when the count is zero but the callback still runs: the record cannot
// be reused yet, and further reference changes are refused.
enum class RecState { InUse, Releasing, Free };

struct Rec {
    MediaFrame mf; // first member: a frame pointer is its record's address
    RecState state;
};

std::mutex g_mu;                      // the pool lock
bool g_haveLock = false;              // the pool lock is set up
// Taken from the front and returned at the back, so the record that has been free longest is
// reused first.
std::deque<Rec *> *g_free = nullptr;  // free-list
std::vector<Rec *> *g_all = nullptr;  // every record ever allocated

// Compares addresses and never reads through mf, so a stale or foreign pointer can be tested. The
// caller holds g_mu.
Rec *findRec(MediaFrame *mf)
{
    if (!g_all)
        return nullptr;
    for (Rec *r : *g_all)
        if (&r->mf == mf)
            return r;
    return nullptr;
}

void printTable()
{
    // Takes g_mu itself, and that mutex is not recursive, so callers must have released it. Free
    // records are counted too, under the type they still carry; types outside 0 to 9 are skipped
    // to keep the index in the array.
    int counts[10] = {0};
    {
        std::lock_guard<std::mutex> g(g_mu);
        if (g_all)
            for (Rec *r : *g_all)
                if (r->mf.nType >= 0 && r->mf.nType < 10)
                    counts[r->mf.nType]++;
    }
    printf("|  ISP | IVPS | VENC | VDEC | AUDI | AENC | ADEC | PCM\n");
    printf("  %4d   %4d   %4d   %4d   %4d   %4d   %4d   %4d\n", counts[0], counts[1], counts[2], counts[3],
           counts[4], counts[5], counts[6], counts[7]);
    fflush(stdout);
}

} // namespace

extern "C" {

KZ_API int InitMFPool(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    // Each part is tested on its own: a repeated call keeps what exists, and a call after a failed
    // allocation creates just the missing part.
    if (g_free)
        KZ_LOGE(TAG, "Repeat initialize MF free list.");
    else
        g_free = new (std::nothrow) std::deque<Rec *>();
    if (g_all)
        KZ_LOGE(TAG, "Repeat initialize MF pool all list.");
    else
        g_all = new (std::nothrow) std::vector<Rec *>();
    if (g_haveLock)
        KZ_LOGE(TAG, "Repeat initialize MF pool lock.");
    else
        g_haveLock = true;
    // Room for the full pool is reserved up front, so the push_back in MFAlloc does not have to
    // reallocate.
    if (g_all && g_all->capacity() < MF_POOL_MAX)
        g_all->reserve(MF_POOL_MAX);
    return (g_free && g_all && g_haveLock) ? 1 : 0;
}

KZ_API void UninitMFPool(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (g_all) {
        int inUse = 0;
        // Frames still in use are freed as well and their release callbacks are not run, so
        // holders must be done with their frames before this call.
        for (Rec *r : *g_all) {
            if (r->state != RecState::Free)
                inUse++;
            free(r);
        }
        if (inUse)
            KZ_LOGE(TAG, "Uninitialize MF pool, %d frames still in use.", inUse);
    }
    delete g_free;
    g_free = nullptr;
    delete g_all;
    g_all = nullptr;
    g_haveLock = false;
}

KZ_API MediaFrame *MFAlloc(int type, MFReleaseFn release, void *ctx)
{
    Rec *rec = nullptr;
    bool full = false;
    {
        std::lock_guard<std::mutex> g(g_mu);
        if (!g_free || !g_all || !g_haveLock) {
            KZ_LOGE(TAG, "Allocate media frame, pool is not initialized.");
            return nullptr;
        }
        // Recycling comes first, so the pool grows only when no free record is left.
        if (!g_free->empty()) {
            rec = g_free->front();
            g_free->pop_front();
        } else if (g_all->size() < MF_POOL_MAX) {
            rec = static_cast<Rec *>(calloc(1, sizeof(Rec)));
            if (rec)
                g_all->push_back(rec);
        } else {
            full = true;
        }
        if (rec)
            rec->state = RecState::InUse;
    }
    // Reached when the pool is full or calloc failed; the flag limits the message to the first
    // case.
    if (!rec) {
        if (full)
            printf("Media frame reach max: %d, type: %d.\n", MF_POOL_MAX, type);
        fflush(stdout);
        printTable();
        return nullptr;
    }
    // A recycled record still holds its last user's fields.
    memset(&rec->mf, 0, sizeof(rec->mf));
    rec->mf.nType = type;
    rec->mf.pfnRelease = release;
    rec->mf.pRelCtx = ctx;
    // The caller starts with one reference and gives it back with MFFree.
    rec->mf.nRef = 1;
    return &rec->mf;
}

KZ_API void MFAddRef(MediaFrame *mf, int delta)
{
    if (!mf) {
        KZ_LOGE(TAG, "Trying to AddRef to a NULL frame object.");
        return;
    }
    Rec *rec;
    {
        std::lock_guard<std::mutex> g(g_mu);
        // The lookup comes before any field of mf is read.
        rec = findRec(mf);
        if (!rec) {
            KZ_LOGE(TAG, "Trying to AddRef to an unknown frame object: %p.", (void *)mf);
            return;
        }
        if (rec->state != RecState::InUse) {
            // Released already (or being released): the count stays as it is.
            if (delta < 0)
                printf("!!!!!Repeat free same frame, type: %d.\n", mf->nType);
            else
                KZ_LOGE(TAG, "Trying to AddRef to a released frame, type: %d.", mf->nType);
            fflush(stdout);
            return;
        }
        // Starting from 1, a delta of 2 gives 3, and the third MFFree then reaches 0. A delta that
        // overshoots below zero also counts as the last release and is clamped to 0.
        mf->nRef += delta;
        if (mf->nRef > 0)
            return;
        mf->nRef = 0;
        // Set under the lock, so one thread alone goes on to the callback.
        rec->state = RecState::Releasing;
    }
    // Called without g_mu, since a callback that used the pool would otherwise deadlock.
    if (mf->pfnRelease)
        mf->pfnRelease(mf);
    std::lock_guard<std::mutex> g(g_mu);
    // The pool may have been torn down while the lock was free, so the record is looked up again
    // before it is touched.
    if (g_free && findRec(mf) == rec) {
        rec->state = RecState::Free;
        g_free->push_back(rec);
    }
}

KZ_API void MFFree(MediaFrame *mf)
{
    MFAddRef(mf, -1);
}

KZ_API void ShowPoolInfo(void)
{
    printTable();
}

KZ_API void DumpMFPool(void)
{
    int nFree, nAll;
    {
        std::lock_guard<std::mutex> g(g_mu);
        if (!g_free || !g_all)
            return;
        nFree = (int)g_free->size();
        nAll = (int)g_all->size();
    }
    printf("MFPool status, FreeList: %d, AllList: %d.\n", nFree, nAll);
    fflush(stdout);
    printTable();
}

KZ_API int GetMFOutstanding(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    int n = 0;
    // A record whose release callback is still running counts as outstanding.
    if (g_all)
        for (Rec *r : *g_all)
            if (r->state != RecState::Free)
                n++;
    return n;
}

KZ_API int GetMFPoolAllCount(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    return g_all ? (int)g_all->size() : 0;
}

KZ_API int GetMFPoolFreeCount(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    return g_free ? (int)g_free->size() : 0;
}

} // extern "C"
