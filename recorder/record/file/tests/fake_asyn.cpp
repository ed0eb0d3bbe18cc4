// A stand-in asynchronous file for the muxer tests: data bytes go straight
// to a descriptor behind the reserved head, head writes go to offset 0.
#include "fake_asyn.h"

#include <unistd.h>

namespace {

int fakeWrite(void *h, const void *p, int n)
{
    auto *f = static_cast<FakeAsyn *>(h);
    if (!f || !p || n < 1)
        return 0;
    // Counted before the budget check, so refused writes count too.
    f->dataWrites++;
    // With a budget of 100, a 300-byte write stores and returns 100; the next one returns 0.
    if (f->budget >= 0 && n > f->budget)
        n = int(f->budget);
    if (n < 1)
        return 0;
    // The explicit offset keeps data apart from head writes, and a failed write returns -1 without
    // moving `pos`.
    ssize_t w = pwrite(f->fd, p, size_t(n), off_t(f->pos));
    if (w > 0) {
        f->pos += uint32_t(w);
        f->dataBytes += uint32_t(w);
        if (f->budget >= 0)
            f->budget -= w;
    }
    return int(w);
}

void fakeLock(void *h)
{
    if (auto *f = static_cast<FakeAsyn *>(h))
        f->locked = true;
}

void fakeUnlock(void *h, int n, int flush)
{
    auto *f = static_cast<FakeAsyn *>(h);
    if (!f)
        return;
    f->locked = false;
    // `n` only decides whether to write: the whole head goes out, before this call returns.
    if (flush && n > 0) {
        f->headWrites++;
        if (pwrite(f->fd, f->head, f->headSize, 0) != ssize_t(f->headSize))
            f->headErrors++;
    }
}

int fakeIsWriteHead(void *h)
{
    // Head writes finish inside fakeUnlock, so a test simulates a running one by setting
    // `busyHead`.
    auto *f = static_cast<FakeAsyn *>(h);
    return f && f->busyHead ? 1 : 0;
}

void fakeFinish(void *h)
{
    if (auto *f = static_cast<FakeAsyn *>(h))
        f->finished++;
}

const TMp4AsynOps kFakeOps = {fakeWrite, fakeLock, fakeUnlock, fakeIsWriteHead, fakeFinish};

} // namespace

FakeAsynScope::FakeAsynScope() { KZ_Mp4SetAsynOps(&kFakeOps); }
// Sets null, not the previous table, so scopes must not nest.
FakeAsynScope::~FakeAsynScope() { KZ_Mp4SetAsynOps(nullptr); }
