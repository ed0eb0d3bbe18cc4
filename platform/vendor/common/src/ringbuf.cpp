// Byte ring buffers: one writer and one reader may work at the same time.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "internal.h"

namespace {

// The two counters only grow, and a position in buf is the counter modulo size. Their difference
// is the fill level, so a full ring (difference equal to size) and an empty one (0) stay distinct
// without a spare byte. The writer stores only wr and the reader only rd, which is why no lock is
// needed for one of each.
struct Ring {
    uint32_t magic;
    uint32_t size;
    unsigned char *buf;
    std::atomic<uint64_t> wr{0}; // bytes ever written
    std::atomic<uint64_t> rd{0}; // bytes ever read
};

constexpr uint32_t kRingMagic = 0x4B5A5242; // "KZRB"

Ring *ring_of(HANDLE h)
{
    auto *r = static_cast<Ring *>(h);
    return (r && r->magic == kRingMagic) ? r : nullptr;
}

uint32_t used(Ring *r) { return uint32_t(r->wr.load(std::memory_order_acquire) - r->rd.load(std::memory_order_acquire)); }

// Writes all of [p, p+n) to fd. Returns bytes written; *err set on failure.
size_t write_fd(int fd, const unsigned char *p, size_t n, int *err)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, p + done, n - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            *err = errno;
            break;
        }
        // A write that makes no progress is turned into an error, otherwise this loop could spin
        // forever.
        if (w == 0) {
            *err = EIO;
            break;
        }
        done += size_t(w);
    }
    return done;
}

} // namespace

extern "C" {

HANDLE CreateRingBuf(uint32_t size)
{
    if (size == 0)
        return nullptr;
    auto *r = new (std::nothrow) Ring;
    if (!r)
        return nullptr;
    r->buf = static_cast<unsigned char *>(malloc(size));
    if (!r->buf) {
        delete r;
        return nullptr;
    }
    r->magic = kRingMagic;
    r->size = size;
    return r;
}

// Takes as much as fits and returns that count, which may be less than len or 0; unread bytes are
// not overwritten.
int WriteRingBuf(HANDLE ring, const void *data, uint32_t len)
{
    Ring *r = ring_of(ring);
    if (!r || (!data && len))
        return 0;
    uint64_t wr = r->wr.load(std::memory_order_relaxed);
    uint32_t n = std::min(len, r->size - used(r));
    // The count is returned as an int, so it is capped at the largest positive one.
    n = std::min<uint32_t>(n, 0x7FFFFFFF);
    uint32_t pos = uint32_t(wr % r->size);
    // Splits the copy at the end of the buffer. With size 8, wr 14 and rd 10 there are 4 free
    // bytes and pos is 6: a 4-byte write puts 2 bytes at 6 and 2 at the start.
    uint32_t first = std::min(n, r->size - pos);
    memcpy(r->buf + pos, data, first);
    memcpy(r->buf, static_cast<const unsigned char *>(data) + first, n - first);
    // Published after the copies: a reader that sees the new count through the acquire load in
    // used() also sees the bytes.
    r->wr.store(wr + n, std::memory_order_release);
    return int(n);
}

int ReadRingBuf(HANDLE ring, void *buf, uint32_t len)
{
    Ring *r = ring_of(ring);
    if (!r || (!buf && len))
        return 0;
    uint64_t rd = r->rd.load(std::memory_order_relaxed);
    uint32_t n = std::min(len, used(r));
    n = std::min<uint32_t>(n, 0x7FFFFFFF);
    uint32_t pos = uint32_t(rd % r->size);
    uint32_t first = std::min(n, r->size - pos);
    memcpy(buf, r->buf + pos, first);
    memcpy(static_cast<unsigned char *>(buf) + first, r->buf, n - first);
    // Advancing rd hands the space to the writer, so it must follow the copies; earlier, the
    // writer could overwrite bytes still being read.
    r->rd.store(rd + n, std::memory_order_release);
    return int(n);
}

int ReadRingBufToFile(HANDLE ring, int fd, uint32_t len, int flush)
{
    Ring *r = ring_of(ring);
    if (!r)
        return -EINVAL;
    if (fd < 0)
        return -EBADF;
    uint64_t rd = r->rd.load(std::memory_order_relaxed);
    uint32_t n = std::min(len, used(r));
    n = std::min<uint32_t>(n, 0x7FFFFFFF);
    uint32_t pos = uint32_t(rd % r->size);
    uint32_t first = std::min(n, r->size - pos);
    int err = 0;
    size_t done = write_fd(fd, r->buf + pos, first, &err);
    // The wrapped part is written only after the first part went out whole, which keeps the byte
    // order in the file.
    if (!err && n > first)
        done += write_fd(fd, r->buf, n - first, &err);
    // What reached the file leaves the queue, so a retry never writes it twice;
    // the rest stays queued.
    r->rd.store(rd + done, std::memory_order_release);
    // After a partial write the count is returned instead of the error.
    if (err && done == 0)
        return -err;
    // A descriptor that cannot be synchronised (a pipe) is not a failure.
    if (flush && done > 0 && fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS)
        return -errno;
    return int(done);
}

uint32_t GetRingBufFree(HANDLE ring)
{
    Ring *r = ring_of(ring);
    return r ? r->size - used(r) : 0;
}

uint32_t GetRingBufDataSize(HANDLE ring)
{
    Ring *r = ring_of(ring);
    return r ? used(r) : 0;
}

int IsEmpty(HANDLE ring)
{
    Ring *r = ring_of(ring);
    return (!r || used(r) == 0) ? 1 : 0;
}

// Drops the queued bytes by moving rd up to wr. As it stores rd, it belongs to the reader's side:
// a ReadRingBuf running at the same time could store its older position over it.
void ResetRingBuf(HANDLE ring)
{
    Ring *r = ring_of(ring);
    if (r)
        r->rd.store(r->wr.load(std::memory_order_acquire), std::memory_order_release);
}

void DestroyRingBuf(HANDLE ring)
{
    Ring *r = ring_of(ring);
    if (!r)
        return;
    r->magic = 0;
    free(r->buf);
    delete r;
}

} // extern "C"
