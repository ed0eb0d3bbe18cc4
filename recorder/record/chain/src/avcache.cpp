// Pre-record AV cache: a byte ring of whole encoded frames.
#include "kz_avcache.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kz_common.h"
#include "kz_mediacfg.h"

// Stores encoded frames back to back in one buffer, from the read index uRIndex up to the write
// index uWIndex, wrapping at the end. CacheFrame writes through try2Cache and, when that finds no
// room, has try2Free drop the oldest records before a second attempt. A reader alternates
// LockFrame, which hands out a pointer into the ring and raises the record's lock count, with
// UnLockFrame, which lowers it and returns the next position. The lock count is what stops
// try2Free, and hLock guards the indices and record heads. Equal indices mean an empty ring, so a
// write must not make them meet.
#define TAG "AVCache"

namespace {

constexpr uint32_t kMagic = 0xBAD12345u;
constexpr uint32_t kHeadSize = 20;                       // magic, lock count, flags, length, time stamp
constexpr uint32_t kFrameHeadSize = sizeof(FrameHead);   // 44
// The length field counts the 44-byte frame head and the data but not the 20-byte record head: a
// frame of 100 bytes is stored with length 144 and takes 164 bytes.
constexpr uint32_t kRecOverhead = kHeadSize + kFrameHeadSize;  // 64
constexpr uint32_t kNone = AVCACHE_POS_NONE;

// Record head fields (little-endian byte layout).
constexpr uint32_t kOffMagic = 0, kOffLock = 4, kOffFlags = 6, kOffLen = 8, kOffPts = 12;

int g_unlockInvalidLogs = 0;  // "Invalid frame index" once every 31

} // namespace

// Reader positions are not kept here; each reader carries its own. uLastLocked is a single slot
// for the whole cache and serves only warnings and diagnostics, while the real protection of a
// held frame is the lock count in its record head.
struct TCacheObjt {
    HANDLE hLock;
    uint8_t *pBuf;
    uint32_t uSize;
    uint32_t uRIndex;
    uint32_t uWIndex;
    int32_t bWaitKey;
    int32_t nKeyCount;
    int32_t nMaxKeys;
    int32_t nInvalidLogs;
    int32_t nZeroLenLogs;
    uint32_t uLastLocked;
    uint64_t uEvtPts;
    // The time stamp of the last frame taken: written under the cache's
    // lock, read without it by the tape's save thread, so a whole word.
    std::atomic<uint64_t> uCurPts;
    // Start position for event readers. It has to lie between uRIndex and uWIndex, so try2Free
    // pulls it up to the new uRIndex when the record it points to is dropped.
    uint32_t uEvtLocked;
};

KZ_OBJT_DEFINE(TCacheObjt)

namespace {

// Holds the lock for a scope. try2Cache and try2Free each open their own Guard, so CacheFrame
// calls them without holding the lock, and readers can run in between.
struct Guard {
    HANDLE h;
    explicit Guard(HANDLE l) : h(l) { if (h) Lock(h); }
    ~Guard() { if (h) UnLock(h); }
};

// Records start at any byte offset, so the fields go through memcpy rather than through possibly
// misaligned pointers.
uint32_t rd32(const uint8_t *p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
uint16_t rd16(const uint8_t *p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
uint64_t rd64(const uint8_t *p) { uint64_t v; std::memcpy(&v, p, 8); return v; }
void wr32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
void wr16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }
void wr64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, 8); }

// The flag is tested in try2Cache before the lock is taken, while ResetAVCache may set it from
// another thread, hence the atomic access.
int getWaitKey(const TCacheObjt *c) { return __atomic_load_n(&c->bWaitKey, __ATOMIC_RELAXED); }
void setWaitKey(TCacheObjt *c, int v) { __atomic_store_n(&c->bWaitKey, v, __ATOMIC_RELAXED); }

// An audio record does not count as a key frame even if it carries the key flag; only a video key
// frame can start a decodable group.
bool isVideoKey(uint32_t flags) { return (flags & ES_FLAG_KEY) && !(flags & ES_FLAG_AUDIO); }

// Where the record of position `pos` begins: fewer than 20 bytes before the
// end put it at 0.
uint32_t recAt(const TCacheObjt *c, uint32_t pos) { return c->uSize - pos < kHeadSize ? 0 : pos; }

// A copy of one record head. `at` differs from the position asked for when the tail was too short
// to hold a head and the record went to offset 0.
struct Rec {
    uint32_t at;     // where the head is
    uint32_t magic;
    int16_t lock;
    uint16_t flags;
    uint32_t len;
    uint64_t pts;
};

Rec readRec(const TCacheObjt *c, uint32_t pos)
{
    Rec r;
    r.at = recAt(c, pos);
    const uint8_t *h = c->pBuf + r.at;
    r.magic = rd32(h + kOffMagic);
    r.lock = (int16_t)rd16(h + kOffLock);
    r.flags = rd16(h + kOffFlags);
    r.len = rd32(h + kOffLen);
    r.pts = rd64(h + kOffPts);
    return r;
}

// A length that cannot belong to a record of this ring.
bool badLen(const TCacheObjt *c, const Rec &r)
{
    if (r.len < 1 || r.len > c->uSize)
        return true;
    if (r.flags & ES_FLAG_WRAP)
        return r.len > c->uSize;
    return (uint64_t)r.at + kHeadSize + r.len > c->uSize;
}

// A wrapped record has its head at the end of the ring and its body from offset 0, so its length
// is also its end. The result may equal uSize when a record ends exactly at the end of the buffer;
// callers fold that back to 0.
uint32_t nextPos(const TCacheObjt *c, const Rec &r)
{
    if (r.flags & ES_FLAG_WRAP)
        return r.len;
    return r.at + kHeadSize + r.len;
}

// Tests whether `pos` lies in the filled stretch from `base` up to, but not including, uWIndex.
// With base 600, uWIndex 200 and size 1000, the valid positions are 600 to 999 and 0 to 199. An
// empty stretch has none. It checks the range only, not that a record begins there, which is why
// callers test the magic as well.
bool isValidPos(const TCacheObjt *c, uint32_t pos, uint32_t base)
{
    const uint32_t w = c->uWIndex;
    if (base < w)
        return base <= pos && pos < w;
    if (base > w)
        return (pos >= base && pos < c->uSize) || pos < w;
    return false;
}

// Needs uRIndex to be final, as it copies it. An uEvtPts of 0 makes the next successful LockFrame
// set the event lock anew at the frame it reads.
void resetEvtLock(TCacheObjt *c)
{
    c->uEvtLocked = c->uRIndex;
    c->uEvtPts = 0;
    c->uCurPts.store(0);
    KZ_LOGD(TAG, "Reset event locked success.");
}

void writeHead(TCacheObjt *c, uint32_t at, uint16_t flags, uint32_t len, uint64_t pts)
{
    uint8_t *h = c->pBuf + at;
    wr32(h + kOffMagic, kMagic);
    wr16(h + kOffLock, 0);
    wr16(h + kOffFlags, flags);
    wr32(h + kOffLen, len);
    wr64(h + kOffPts, pts);
}

void writeBody(TCacheObjt *c, uint32_t at, const ESDataInfo *f, const void *gps, const void *gsns)
{
    uint8_t *fh = c->pBuf + at;
    // Video frames carry no head data, but the bytes are cleared all the
    // same: a stale record head left there would look valid to a reader
    // whose position predates a reset of the ring.
    std::memset(fh, 0, kFrameHeadSize);
    // GPS fills bytes 0 to 29 and the G-sensor values bytes 32 to 43; bytes 30 and 31 stay zero.
    if (f->uFlags & ES_FLAG_AUDIO) {
        if (gps)
            std::memcpy(fh, gps, 30);
        if (gsns)
            std::memcpy(fh + 32, gsns, 12);
    }
    std::memcpy(fh + kFrameHeadSize, f->pData, f->uLen);
}

// 0 cached, 1 waiting for a key frame, 2 no room.
int try2Cache(TCacheObjt *c, const ESDataInfo *f, const void *gps, const void *gsns)
{
    const uint32_t n = f->uLen;
    // The wrap flag describes where this ring put the body, so a caller's bit is removed. The
    // record head has only 16 bits for flags.
    const uint16_t flags = (uint16_t)(f->uFlags & ~ES_FLAG_WRAP & 0xFFFF);
    // While waiting, audio is turned away too, so the first record after a gap is a video key
    // frame.
    if (getWaitKey(c)) {
        if (!isVideoKey(f->uFlags)) {
            KZ_LOGD(TAG, "Waiting for key frame, but receive is not key frame.");
            return 1;
        }
        setWaitKey(c, 0);
    }
    Guard g(c->hLock);
    const uint32_t r = c->uRIndex, w = c->uWIndex;
    const uint64_t m = (uint64_t)n + kRecOverhead;
    if (w < r) {
        // Strictly less: filling the gap exactly would bring uWIndex up to uRIndex, and the full
        // ring would read as empty.
        if (m < r - w) {
            writeHead(c, w, flags, n + kFrameHeadSize, f->u64PTS);
            writeBody(c, w + kHeadSize, f, gps, gsns);
            c->uWIndex = w + (uint32_t)m;
            return 0;
        }
        return 2;
    }
    uint32_t t = c->uSize - w;
    if (r == 0)
        t -= 1;  // a full ring never looks empty
    if (m <= t) {
        writeHead(c, w, flags, n + kFrameHeadSize, f->u64PTS);
        writeBody(c, w + kHeadSize, f, gps, gsns);
        // The modulo matters when the record ends exactly at the buffer's end: uWIndex becomes 0,
        // which differs from uRIndex because the case uRIndex 0 gave up one byte above.
        c->uWIndex = (uint32_t)((w + m) % c->uSize);
        return 0;
    }
    // The tail cannot hold a record head, so the whole record goes to offset 0. Readers reach it
    // from the old position because recAt applies the same 20-byte rule.
    if (t < kHeadSize) {
        if (m < r) {
            writeHead(c, 0, flags, n + kFrameHeadSize, f->u64PTS);
            writeBody(c, kHeadSize, f, gps, gsns);
            c->uWIndex = (uint32_t)m;
            return 0;
        }
        return 2;
    }
    // Only the head fits at the tail. With size 1000, uWIndex 900, uRIndex 400 and 200 data bytes,
    // the record needs 264 bytes but 100 are left; 244 is below 400, so the head goes to 900, the
    // body to 0 to 243, and uWIndex becomes 244.
    if ((uint64_t)n + kFrameHeadSize < r) {
        writeHead(c, w, (uint16_t)(flags | ES_FLAG_WRAP), n + kFrameHeadSize, f->u64PTS);
        writeBody(c, 0, f, gps, gsns);
        c->uWIndex = n + kFrameHeadSize;
        return 0;
    }
    return 2;
}

// Frees the oldest records (whole groups of pictures) for a frame of `n`
// data bytes. 1 on success.
int try2Free(TCacheObjt *c, uint32_t n)
{
    Guard g(c->hLock);
    const uint32_t oldR = c->uRIndex, oldW = c->uWIndex;
    uint64_t need = (uint64_t)n + kHeadSize;
    uint64_t count = 0;
    bool enough = false;
    int keysFreed = 0;
    uint32_t pos = c->uRIndex;
    bool corrupt = false;
    while (pos != c->uWIndex) {
        Rec rec = readRec(c, pos);
        if (rec.magic != kMagic || badLen(c, rec)) {
            KZ_LOGE(TAG, "Magic code error: 0x%x - 0x%x.", rec.magic, kMagic);
            corrupt = true;
            break;
        }
        if (rec.lock > 0) {
            KZ_LOGD(TAG, "Frame %p is locked: %d, RIdx: %u break.", (void *)(c->pBuf + rec.at), rec.lock,
                    c->uRIndex);
            break;
        }
        if (isVideoKey(rec.flags)) {
            // Even with enough bytes found, the walk goes on to the next video key frame, so that
            // the oldest remaining record can be decoded without the dropped ones.
            if (enough)
                break;
            ++keysFreed;
        }
        uint32_t next = nextPos(c, rec);
        // Past the end of the buffer the earlier bytes no longer join up with the free stretch, so
        // the count restarts from offset 0. A wrapped record of length 244 leaves a count of 244.
        if (rec.flags & ES_FLAG_WRAP) {
            count = next;
            need = n;
        } else if (rec.at != pos) {
            count = next;
        } else {
            count += kHeadSize + rec.len;
        }
        if (next >= c->uSize)
            next -= c->uSize;
        pos = next;
        if (need <= count)
            enough = true;
    }
    // Either every record was passed or the chain of lengths is broken and the rest cannot be
    // reached. Both cases empty the ring and put the indices at 0, which gives the next frame the
    // longest unbroken stretch. Waiting for a key frame is switched on because the group in
    // progress lost its start.
    if (corrupt || pos == c->uWIndex) {
        if (c->uLastLocked != kNone)
            KZ_LOGW(TAG, "Free unlocked position: %u.", c->uLastLocked);
        KZ_LOGD(TAG, "RIdx == WIdx(OldR: %u OldW: %d Key: %d), frame: %u buffer: %u key: %d Reset cache: %d.",
                oldR, (int)oldW, c->nKeyCount, n, c->uSize, keysFreed, 1);
        c->uEvtLocked = c->uWIndex = c->uRIndex = 0;
        setWaitKey(c, 1);
        c->nKeyCount = 0;
        return (uint64_t)n + kHeadSize < c->uSize;
    }
    if (!enough) {
        std::printf("Try2Free fail, frame: %u, Free: %u, RIdx: %u WIdx: %u Buff: %u.\n", n, (unsigned)count,
                    c->uRIndex, c->uWIndex, c->uSize);
        std::fflush(stdout);
        return 0;
    }
    c->nKeyCount -= keysFreed;
    c->uRIndex = pos;
    // The record under the event lock may just have been dropped; event readers then start at the
    // oldest record left.
    if (!isValidPos(c, c->uEvtLocked, c->uRIndex))
        c->uEvtLocked = c->uRIndex;
    if (c->uLastLocked != kNone && !isValidPos(c, c->uLastLocked, c->uRIndex))
        KZ_LOGW(TAG, "Free key frame, unlocked position: %u, RIdx: %u WIdx: %u.", c->uLastLocked, c->uRIndex,
                c->uWIndex);
    if (c->nKeyCount < 0)
        KZ_LOGE(TAG, "After free, key count error: %d(delt: %d) RIdx: %u WIdx: %u", c->nKeyCount, keysFreed,
                c->uRIndex, c->uWIndex);
    return 1;
}

// Moves the event lock forward by one group of pictures (lock held).
void try2EvtLock(TCacheObjt *c)
{
    uint32_t pos = c->uEvtLocked;
    if (!isValidPos(c, pos, c->uRIndex)) {
        KZ_LOGW(TAG, "Event lock invalid, EvtIdx: %u, RIdx: %u WIdx: %u Buff: %u.", c->uEvtLocked, c->uRIndex,
                c->uWIndex, c->uSize);
        pos = c->uRIndex;
    }
    int keys = 0;
    while (pos != c->uWIndex) {
        Rec rec = readRec(c, pos);
        if (rec.magic != kMagic || badLen(c, rec)) {
            KZ_LOGE(TAG, "Magic code error: 0x%x - 0x%x.", rec.magic, kMagic);
            resetEvtLock(c);
            return;
        }
        if (isVideoKey(rec.flags) && ++keys == 2) {
            c->uEvtLocked = pos;
            c->uEvtPts = rec.pts;
            return;
        }
        uint32_t next = nextPos(c, rec);
        pos = next >= c->uSize ? next - c->uSize : next;
    }
    KZ_LOGD(TAG, "Event lock fail, EvtIdx: %u, RIdx: %u WIdx: %u Buff: %u.", c->uEvtLocked, c->uRIndex, c->uWIndex,
            c->uSize);
}

// Limits repeated messages: it is true at counter 0, and the counter runs to 60 before it returns
// to 0, so one call in 61 logs.
bool logEvery60(int32_t &counter)
{
    bool log = counter == 0;
    if (++counter > 60)
        counter = 0;
    return log;
}

} // namespace

extern "C" {

TCacheObjt *CreateAVCache(uint32_t size, int32_t maxKeys)
{
    TCacheObjt *c = NewTCacheObjt();
    if (!c) {
        KZ_LOGE(TAG, "Create cache object fail.");
        return nullptr;
    }
    c->uSize = size;
    // The smallest ring is 65 bytes: a record without data takes 64, and one byte more is asked
    // for. A smaller size leaves pBuf null and takes the failure path below.
    c->pBuf = size >= kRecOverhead + 1 ? static_cast<uint8_t *>(MallocNew("av_cache", __FUNCTION__, size)) : nullptr;
    if (!c->pBuf) {
        KZ_LOGE(TAG, "Allocate memory for video buffer fail: %u.", size);
        DelTCacheObjt(c);
        return nullptr;
    }
    c->hLock = CreateLock();
    if (!c->hLock) {
        KZ_LOGE(TAG, "Create cache object fail.");
        FreeNew(c->pBuf);
        DelTCacheObjt(c);
        return nullptr;
    }
    c->bWaitKey = 1;
    c->nMaxKeys = maxKeys < 0 ? 0 : maxKeys;
    c->nKeyCount = 0;
    c->uLastLocked = kNone;
    c->nInvalidLogs = c->nZeroLenLogs = 0;
    c->uEvtLocked = 0;
    c->uEvtPts = 0;
    c->uCurPts.store(0);
    KZ_LOGI(TAG, "Create cache, cache size: %u.", size);
    return c;
}

// Frees the buffer without taking the lock, so the encoder side and all readers must be finished
// first, including with pointers they got from LockFrame.
void DestroyAVCache(TCacheObjt *c)
{
    if (!IsObjtTCacheObjt(c)) {
        KZ_OBJT_LOG_WRONG(TAG, c, TCacheObjt);
        return;
    }
    FreeNew(c->pBuf);
    c->pBuf = nullptr;
    if (c->hLock)
        DestroyLock(c->hLock);
    DelTCacheObjt(c);
}

void ResetAVCache(TCacheObjt *c)
{
    if (!IsObjtTCacheObjt(c)) {
        KZ_OBJT_LOG_WRONG(TAG, c, TCacheObjt);
        return;
    }
    {
        Guard g(c->hLock);
        c->uRIndex = c->uWIndex = 0;
        c->nKeyCount = 0;
        setWaitKey(c, 1);
        // The first 24 bytes cover the 20-byte record head at offset 0, so its magic no longer
        // matches. Other old heads stay in the buffer and are kept out by the index checks.
        if (c->pBuf)
            std::memset(c->pBuf, 0, c->uSize < 24 ? c->uSize : 24);
        if (c->uLastLocked != kNone)
            KZ_LOGW(TAG, "Last locked frame not unlocked: %u.", c->uLastLocked);
        c->nInvalidLogs = c->nZeroLenLogs = 0;
        c->uLastLocked = kNone;
        // Comes after uRIndex was set to 0, because the event lock takes its value from it.
        resetEvtLock(c);
    }
    KZ_LOGI(TAG, "Reset AV cache success.");
}

int CacheFrame(TCacheObjt *c, const ESDataInfo *f, const void *gps, const void *gsns)
{
    if (!IsObjtTCacheObjt(c)) {
        KZ_OBJT_LOG_WRONG(TAG, c, TCacheObjt);
        return 0;
    }
    if (!f || f->uLen < 1 || !f->pData) {
        KZ_LOGE(TAG, "Trying to cache frame, length error: %u.", f ? f->uLen : 0u);
        return 0;
    }
    const uint32_t n = f->uLen;
    const bool key = isVideoKey(f->uFlags);
    const int audio = (f->uFlags & ES_FLAG_AUDIO) ? 1 : 0;
    if ((uint64_t)n + kRecOverhead >= c->uSize) {
        // Can never fit: keep what the ring holds decodable.
        setWaitKey(c, 1);
        KZ_LOGE(TAG, "Try to cache frame %u fail: %d (audio: %d bKey: %d).", n, 2, audio, key ? 1 : 0);
        return 0;
    }
    // Makes room by key count before the ring is full: with nMaxKeys 3, a key frame that arrives
    // while two are counted triggers a free first. The result is not needed, since a held record
    // may block it and the frame is tried either way.
    if (key && c->nMaxKeys > 0 && c->nKeyCount + 1 >= c->nMaxKeys)
        try2Free(c, n);
    int r = try2Cache(c, f, gps, gsns);
    if (r == 2) {
        if (!try2Free(c, n))
            msSleep(10);
        r = try2Cache(c, f, gps, gsns);
        if (r != 0) {
            // Later frames may refer to the one just lost, so nothing more is taken until the next
            // video key frame. try2Free may also have emptied the ring, in which case a frame that
            // is not a key frame ends here with result 1.
            setWaitKey(c, 1);
            KZ_LOGE(TAG, "Try to cache frame %u fail: %d(audio: %d bKey: %d).", n, r, audio, key ? 1 : 0);
        }
    } else if (r != 0 && r != 1) {
        setWaitKey(c, 1);
        KZ_LOGE(TAG, "Try to cache frame %u fail: %d (audio: %d bKey: %d).", n, r, audio, key ? 1 : 0);
    }
    if (r == 0 && key) {
        // try2Cache has released the lock by now, so the counter needs it again.
        Guard g(c->hLock);
        ++c->nKeyCount;
    }
    return r == 0;
}

int LockFrame(TCacheObjt *c, ESDataInfo *out, uint32_t pos, int event)
{
    if (!IsObjtTCacheObjt(c)) {
        KZ_OBJT_LOG_WRONG(TAG, c, TCacheObjt);
        return 3;
    }
    if (!c->pBuf || !out) {
        KZ_LOGE(TAG, "Lock frame, object(%p) is NULL or buffer empty.", (void *)c);
        return 3;
    }
    Guard g(c->hLock);
    if (c->uLastLocked != kNone)
        KZ_LOGW(TAG, "Last locked %u position not unlocked.", c->uLastLocked);
    if (pos == kNone) {
        pos = event == 1 ? c->uEvtLocked : c->uRIndex;
        KZ_LOGD(TAG, "#######bEvent: %d, uEvtLocked: %u, uRIndex %u.", event, c->uEvtLocked, c->uRIndex);
    }
    // An event reader may not go back behind the event lock; other readers may use anything from
    // the oldest record on.
    const uint32_t base = event == 1 ? c->uEvtLocked : c->uRIndex;
    if (!isValidPos(c, pos, base)) {
        // The reader has caught up with the writer. That is not an error: it keeps its position
        // and asks again later.
        if (pos == c->uWIndex)
            return 3;
        if (logEvery60(c->nInvalidLogs))
            KZ_LOGE(TAG, "Invalid position: %u, RIdx: %u WIdx: %u Buffer: %u.", pos, c->uRIndex, c->uWIndex,
                    c->uSize);
        resetEvtLock(c);
        return 2;
    }
    Rec rec = readRec(c, pos);
    if (rec.magic != kMagic) {
        KZ_LOGE(TAG, "Lock frame %u, Magic code error: 0x%x - 0x%x.", pos, rec.magic, kMagic);
        resetEvtLock(c);
        return 2;
    }
    if (badLen(c, rec)) {
        if (logEvery60(c->nZeroLenLogs))
            KZ_LOGE(TAG, "Data length ZERO: %d.", (int)rec.len);
        resetEvtLock(c);
        return 2;
    }
    // The pointer goes straight into the ring, to the 44-byte frame head with the coded data
    // behind it, and uLen covers both. It is to be used only until UnLockFrame, as the lock count
    // is what keeps try2Free from dropping the record.
    out->pData = c->pBuf + ((rec.flags & ES_FLAG_WRAP) ? 0 : rec.at + kHeadSize);
    out->uLen = rec.len;
    out->uFlags = rec.flags & ~ES_FLAG_WRAP;
    out->uReserved = 0;
    out->u64PTS = rec.pts;
    wr16(c->pBuf + rec.at + kOffLock, (uint16_t)(rec.lock + 1));
    c->uLastLocked = pos;
    c->uCurPts.store(rec.pts);
    // An event reader takes the event lock along with each frame it reads, so its next position
    // still passes the range check.
    if (c->uEvtPts == 0 || event == 1) {
        c->uEvtLocked = pos;
        c->uEvtPts = rec.pts;
    } else if (!(rec.flags & ES_FLAG_AUDIO) &&
               rec.pts - c->uEvtPts >= ((uint64_t)GetUrgAroundTime() + 1) * 1000000ull) {
        try2EvtLock(c);
    }
    return 0;
}

uint32_t UnLockFrame(TCacheObjt *c, uint32_t pos, int event)
{
    if (!IsObjtTCacheObjt(c)) {
        KZ_OBJT_LOG_WRONG(TAG, c, TCacheObjt);
        return kNone;
    }
    if (!c->pBuf)
        return kNone;
    Guard g(c->hLock);
    // Resolves to the same default start as LockFrame, so a reader that began without a position
    // can release in the same way.
    if (pos == kNone)
        pos = event == 1 ? c->uEvtLocked : c->uRIndex;
    const uint32_t base = event == 1 ? c->uEvtLocked : c->uRIndex;
    if (!isValidPos(c, pos, base)) {
        if (pos != c->uWIndex) {
            if (g_unlockInvalidLogs == 0)
                KZ_LOGE(TAG, "Invalid frame index: %u, RIndex: %u WIndex: %u.", pos, c->uRIndex, c->uWIndex);
            if (++g_unlockInvalidLogs >= 31)
                g_unlockInvalidLogs = 0;
        }
        return kNone;
    }
    if (c->uLastLocked != kNone) {
        if (c->uLastLocked != pos)
            KZ_LOGW(TAG, "Last locked %u and unlock %u not equal.", c->uLastLocked, pos);
        c->uLastLocked = kNone;
    }
    Rec rec = readRec(c, pos);
    if (rec.magic != kMagic || badLen(c, rec)) {
        KZ_LOGE(TAG, "Magic code %u error: 0x%x - 0x%x.", pos, rec.magic, kMagic);
        return kNone;
    }
    // A release without a matching LockFrame would make the count negative; it is held at 0 so
    // that the next lock still counts as 1 and protects the record.
    int16_t lock = (int16_t)(rec.lock - 1);
    if (lock < 0) {
        KZ_LOGE(TAG, "After unlock, count ERROR: %d, pos: %u RIdx: %u WIdx: %u.", lock, pos, c->uRIndex,
                c->uWIndex);
        lock = 0;
    }
    wr16(c->pBuf + rec.at + kOffLock, (uint16_t)lock);
    uint32_t next = nextPos(c, rec);
    if (next >= c->uSize) {
        KZ_LOGD(TAG, "Read position out of range: %u / %u.", next, c->uSize);
        next -= c->uSize;
    }
    // May equal uWIndex when this was the newest record; LockFrame then answers 3 until another
    // frame has been cached.
    return next;
}

uint64_t KZDC_AVCH_GetCurFrmPTS(TCacheObjt *c)
{
    if (!IsObjtTCacheObjt(c)) {
        KZ_OBJT_LOG_WRONG(TAG, c, TCacheObjt);
        return 0;
    }
    // Gives 0 until a LockFrame succeeds, and again after the event lock was reset.
    return c->uCurPts.load();
}

void DumpCache(TCacheObjt *c)
{
    if (!IsObjtTCacheObjt(c)) {
        KZ_OBJT_LOG_WRONG(TAG, c, TCacheObjt);
        return;
    }
    KZ_LOGI(TAG, "RIdx: %u WIdx: %u Buff: %u.", c->uRIndex, c->uWIndex, c->uSize);
}

int KZDC_AVCH_GetState(TCacheObjt *c, TAVCacheState *out)
{
    if (!IsObjtTCacheObjt(c) || !out)
        return 0;
    // One lock around all the copies makes the indices belong together. pBuf is the live buffer,
    // so its bytes can change as soon as the lock is released.
    Guard g(c->hLock);
    out->pBuf = c->pBuf;
    out->uSize = c->uSize;
    out->uRIndex = c->uRIndex;
    out->uWIndex = c->uWIndex;
    out->uEvtLocked = c->uEvtLocked;
    out->uLastLocked = c->uLastLocked;
    out->bWaitKey = getWaitKey(c);
    out->nKeyCount = c->nKeyCount;
    out->nMaxKeys = c->nMaxKeys;
    out->uEvtPts = c->uEvtPts;
    return 1;
}

} // extern "C"
