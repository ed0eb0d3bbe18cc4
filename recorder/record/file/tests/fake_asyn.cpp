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
    f->dataWrites++;
    if (f->budget >= 0 && n > f->budget)
        n = int(f->budget);
    if (n < 1)
        return 0;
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
    if (flush && n > 0)
        f->marked.emplace_back(0u, f->headSize);
    if (!flush || f->marked.empty())
        return;
    f->headWrites++;
    // only the marked parts, as the asynchronous file writes them
    for (const auto &r : f->marked) {
        f->headBytes += r.second;
        if (pwrite(f->fd, f->head + r.first, r.second, off_t(r.first)) != ssize_t(r.second))
            f->headErrors++;
    }
    f->marked.clear();
}

void fakeMark(void *h, uint32_t off, uint32_t len)
{
    auto *f = static_cast<FakeAsyn *>(h);
    if (f && off < f->headSize)
        f->marked.emplace_back(off, f->headSize - off < len ? f->headSize - off : len);
}

int fakeIsWriteHead(void *h)
{
    auto *f = static_cast<FakeAsyn *>(h);
    return f && f->busyHead ? 1 : 0;
}

void fakeFinish(void *h)
{
    if (auto *f = static_cast<FakeAsyn *>(h))
        f->finished++;
}

const TMp4AsynOps kFakeOps = {fakeWrite, fakeLock, fakeUnlock, fakeIsWriteHead, fakeFinish, fakeMark};

} // namespace

FakeAsynScope::FakeAsynScope() { KZ_Mp4SetAsynOps(&kFakeOps); }
FakeAsynScope::~FakeAsynScope() { KZ_Mp4SetAsynOps(nullptr); }
