// Asynchronous media file: the producer queues bytes into a ring buffer and
// edits the reserved head; one writer thread per file puts them on the card.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "kz_asyn_file.h"
#include "kz_asyn_file_mgr.h"
#include "kz_common.h"
#include "kz_deadchk.h"
#include "kz_md_file_mgr.h"
#include "kz_media_file.h"
#include "kz_mvcmsg.h"
#include "kz_objt.h"
#include "kz_space_check.h"
#include "record_internal.h"

#define TAG "AsynMDFil"

enum : uint32_t {
    IO_FINISH = 0x01,
    IO_DONE = 0x02,
    IO_FORCE = 0x04,
    IO_CLOSED = 0x08,
    IO_HEADLOCK = 0x10,
    IO_HEADWR = 0x20,
    IO_EXITED = 0x80,
};

struct TAsynMediaFile {
    MDFileInfo *pFileInfo;
    void *hMediaFile;
    int32_t nBitrate;
    int32_t eMuxType;
    int32_t nHeadSize;
    uint8_t *pHeadBuf;
    int32_t nHeadLen;
    int32_t nHeadReq;
    // One byte per kHeadPiece bytes of the head: changed since the last
    // head write (under hLock); a head write puts only these on the card.
    uint8_t *pHeadDirty;
    uint32_t uHeadPages; // pieces of the head

    HANDLE hRingBuf;
    pthread_t tThread;
    pthread_cond_t tCond;
    pthread_mutex_t tMutex;
    int32_t bWaiting;
    uint64_t u64LastWrite;
    uint32_t nWritePos;
    std::atomic<uint32_t> uIOStatus;
    HANDLE hLock;
    uint32_t nDataTotal;
    std::atomic<int32_t> bFirstHead;
    uint64_t u64StartTime;
    uint64_t u64EndTime;
    uint64_t u64FirstData;
    uint64_t u64FinishReq;
    std::atomic<int32_t> nWriteStep;
    // beyond the record: what the release needs to know
    int32_t bSyncInit;
    int32_t bThreadStarted;
    // producers copying into the ring buffer outside the asynchronous-file
    // mutex; the release waits until none is left
    std::atomic<int32_t> nUsers;
};

KZ_OBJT_DECLARE(TAsynMediaFile)
KZ_OBJT_DEFINE(TAsynMediaFile)

namespace {

pthread_mutex_t g_asynMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// Objects not yet released, with the serial number of their open (under
// g_asynMutex): an address handed out again is a different object.
std::map<const void *, uint64_t> g_live;
uint64_t g_serial = 0;
std::set<uint64_t> g_dying; // serials of objects being released
std::atomic<int> g_writers{0};
uint32_t g_page = 0;
// A backlog is written in chunks of up to this many bytes (whole pages).
constexpr uint32_t kMaxChunk = 1u << 20;
// The head is marked changed, and written, in pieces of this many bytes:
// an index flush changes a few bytes in many places of the head.
constexpr uint32_t kHeadPiece = 64;
constexpr uint32_t kHeadGap = 1024 / kHeadPiece;
thread_local const void *t_writerOf = nullptr; // the object of this writer thread

// The release event: broadcast after an object left g_live. A closer takes
// g_relMutex before it looks at g_live, so no release slips between its look
// and its wait (g_relMutex, then g_asynMutex; the releaser holds only one).
pthread_mutex_t g_relMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_relCond;
pthread_once_t g_relOnce = PTHREAD_ONCE_INIT;

void initRelCond()
{
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&g_relCond, &ca);
    pthread_condattr_destroy(&ca);
}

pthread_cond_t *relCond()
{
    pthread_once(&g_relOnce, initRelCond);
    return &g_relCond;
}

// Releases waiting for the producers of their object to leave (the use
// count is the object's; this count is global, so a producer that gave its
// use back never touches the object again to learn whether to wake them).
std::atomic<int> g_useWaiters{0};

// The program's close status (0 while running): none outside the recorder.
std::atomic<int (*)(void)> g_closeStatus{nullptr};

struct AsynGuard {
    AsynGuard() { pthread_mutex_lock(&g_asynMutex); }
    ~AsynGuard() { pthread_mutex_unlock(&g_asynMutex); }
};

// True for a live object; the caller holds g_asynMutex.
bool liveLocked(const void *h) { return h && g_live.count(h) != 0; }

// True while the object opened as `serial` is not released; the caller holds
// g_asynMutex.
bool liveSerialLocked(const void *h, uint64_t serial)
{
    auto it = g_live.find(h);
    return it != g_live.end() && it->second == serial;
}

TAsynMediaFile *checked(HASYNFILE h)
{
    AsynGuard g;
    if (!liveLocked(h)) {
        KZ_OBJT_LOG_WRONG(TAG, h, TAsynMediaFile);
        return nullptr;
    }
    return static_cast<TAsynMediaFile *>(h);
}

uint32_t page()
{
    if (!g_page) {
        int p = getpagesize();
        g_page = p > 0 ? uint32_t(p) : 4096;
    }
    return g_page;
}

// The record's data size is set by the producer and the writer thread and read
// by the space check; these keep each access whole.
uint32_t loadDataSize(const MDFileInfo *r)
{
    return __atomic_load_n(&r->nDataSize, __ATOMIC_RELAXED);
}

void storeDataSize(MDFileInfo *r, uint32_t v)
{
    __atomic_store_n(&r->nDataSize, v, __ATOMIC_RELAXED);
}

bool IsClosed(const TAsynMediaFile *o)
{
    return !o || (o->uIOStatus.load() & (IO_CLOSED | IO_FORCE));
}

// Takes a use of a live object that is not closed: its ring buffer and its
// wake-up stay until the use is given back. The liveness is checked under
// the asynchronous-file mutex; what the use covers runs outside it.
bool useObject(TAsynMediaFile *o)
{
    AsynGuard g;
    if (!liveLocked(o) || IsClosed(o))
        return false;
    o->nUsers.fetch_add(1);
    return true;
}

void unuseObject(TAsynMediaFile *o)
{
    if (o->nUsers.fetch_sub(1) == 1 && g_useWaiters.load() > 0) {
        pthread_mutex_lock(&g_relMutex);
        pthread_cond_broadcast(relCond());
        pthread_mutex_unlock(&g_relMutex);
    }
}

// Waits until no producer uses the object; it has left the live list, so no
// new use begins. A use covers one copy into the ring buffer, never a sleep.
void waitUnused(TAsynMediaFile *o)
{
    if (o->nUsers.load() == 0)
        return;
    g_useWaiters++;
    pthread_mutex_lock(&g_relMutex);
    while (o->nUsers.load() > 0) {
        struct timespec ts = kz_deadline_after_ns(10000000);
        pthread_cond_timedwait(relCond(), &g_relMutex, &ts);
    }
    pthread_mutex_unlock(&g_relMutex);
    g_useWaiters--;
}

// Writes into every page of a new ring buffer before the file is used, so
// that the producer's first pass through it does not fault them in.
void touchRing(HANDLE ring)
{
    static const uint8_t zeros[65536] = {};
    while (WriteRingBuf(ring, zeros, sizeof(zeros)) > 0) {
    }
    ResetRingBuf(ring);
}

void setBits(TAsynMediaFile *o, uint32_t bits)
{
    if (o->hLock)
        Lock(o->hLock);
    o->uIOStatus.fetch_or(bits);
    if (o->hLock)
        UnLock(o->hLock);
}

void clearBits(TAsynMediaFile *o, uint32_t bits)
{
    if (o->hLock)
        Lock(o->hLock);
    o->uIOStatus.fetch_and(~bits);
    if (o->hLock)
        UnLock(o->hLock);
}

void NotifyWriter(TAsynMediaFile *o)
{
    if (!o->bSyncInit)
        return;
    pthread_mutex_lock(&o->tMutex);
    if (o->bWaiting == 1) {
        o->bWaiting = 0;
        pthread_cond_signal(&o->tCond);
    }
    pthread_mutex_unlock(&o->tMutex);
}

void NotifyFileStatus(TAsynMediaFile *o, int status)
{
    if (!o->pFileInfo) {
        KZ_LOGE(TAG, "File information is NULL, Send file status fail: %d", status);
        return;
    }
    MsgMDFileStatus_T *m = GetMsgMDFileStatus();
    if (!m) {
        KZ_LOGE(TAG, "Get file status message fail: %d", status);
        return;
    }
    strncpy(m->szFile, o->pFileInfo->szFileName, sizeof(m->szFile));
    m->nStatus = status;
    m->nCamId = o->pFileInfo->nCamera;
    m->nStream = o->pFileInfo->eFileIdx;
    PostMVCMsg(m);
    KZ_LOGI(TAG, "Notify file %s status %d camera: %d index: %d", o->pFileInfo->szFileName, status,
            int(o->pFileInfo->nCamera), int(o->pFileInfo->eFileIdx));
}

void queueIndexUpdate(TAsynMediaFile *o, uint32_t size, int duration)
{
    MDFileInfo *r = o->pFileInfo;
    AddUpdateDBTask(r->dbType, r->nCamera, r->nFileIdx, r->szFileName, size, duration,
                    r->eFileIdx == 1, r->nRecordId);
}

int WriteFileHead(TAsynMediaFile *o)
{
    MDFileInfo *r = o->pFileInfo;
    // The request, its length and the head lock are read, and the head
    // write marked, in one hold of hLock, under which the producer sets them:
    // a producer that locks the head after this sees 0x20 (and waits or
    // skips its edit), one that locked it before is seen here. Only a pass
    // that writes the head marks it: the muxer leaves an index flush that
    // finds 0x20 for the next period, which a pass with nothing to write
    // must not make it do.
    Lock(o->hLock);
    if (IsClosed(o)) {
        o->nHeadReq = 0;
        UnLock(o->hLock);
        o->nWriteStep = 4;
        return 0;
    }
    // A head write is asked for and the head is not locked.
    const bool writes = o->nHeadReq >= 1 && (o->uIOStatus.load() & IO_HEADLOCK) == 0;
    if (writes)
        o->uIOStatus.fetch_or(IO_HEADWR);
    // The pieces changed since the last head write are taken, and cleared,
    // with the request: pieces marked while this write runs wait for the next.
    std::vector<uint8_t> dirty;
    if (writes && o->pHeadDirty) {
        dirty.assign(o->pHeadDirty, o->pHeadDirty + o->uHeadPages);
        memset(o->pHeadDirty, 0, o->uHeadPages);
    }
    UnLock(o->hLock);
    uint32_t written = 0, wanted = 0;
    bool wrote = false;
    if (!writes) {
        if (o->eMuxType == KZ_MUX_TS)
            storeDataSize(r, o->nWritePos);
    } else {
        uint64_t t0 = GetClockTime();
        o->nWriteStep = 1;
        const uint32_t pg = kHeadPiece, size = uint32_t(o->nHeadSize);
        // Runs of changed pieces, the last one first: an index table's new
        // entries (behind it) reach the card before the count in front of
        // it that takes them in, so an interrupted head write leaves every
        // table reading whole entries.
        for (uint32_t j = uint32_t(dirty.size()); j > 0;) {
            if (!dirty[j - 1]) {
                --j;
                continue;
            }
            uint32_t i = j - 1;
            for (;;) {
                while (i > 0 && dirty[i - 1])
                    --i;
                // a gap of unchanged pieces shorter than kHeadGap joins the
                // run: one system call costs more than copying them again
                uint32_t k = i;
                while (k > 0 && !dirty[k - 1] && i - k < kHeadGap)
                    --k;
                if (k == 0 || i - k >= kHeadGap || !dirty[k - 1])
                    break;
                i = k;
            }
            const uint32_t from = i * pg, to = j * pg < size ? j * pg : size;
            wanted += to - from;
            uint32_t done = 0;
            while (from + done < to) {
                ssize_t n = pwrite(r->fd, o->pHeadBuf + from + done, size_t(to - from - done),
                                   off_t(from + done));
                if (n <= 0) {
                    KZ_LOGE(TAG, "Write file head fail: %d.", n < 0 ? errno : 0);
                    break;
                }
                done += uint32_t(n);
            }
            written += done;
            if (from + done < to) { // failed: the pieces stay marked for the next head write
                Lock(o->hLock);
                memset(o->pHeadDirty + i, 1, j - i);
                UnLock(o->hLock);
            }
            j = i;
        }
        Lock(o->hLock);
        o->uIOStatus.fetch_and(~uint32_t(IO_HEADWR));
        o->nHeadReq--;
        UnLock(o->hLock);
        uint64_t cost = GetClockTime() - t0;
        if (cost > 100)
            printf("[MFA] write head to file %d size %u cost %lld ms.\n", r->fd, written,
                   (long long)cost);
        if (written != wanted)
            KZ_LOGE(TAG, "Write file header error: %d-%d", int(r->nCamera), int(r->eFileIdx));
        o->nWriteStep = 2;
        wrote = true;
    }
    if (wrote && o->bFirstHead == 1) {
        o->bFirstHead = 0;
        storeDataSize(r, o->nWritePos);
        KZ_LOGI(TAG, "Write first head: %d - %s size: %lu Byte.", r->fd, r->szFileName,
                (unsigned long)o->nWritePos);
        o->nWriteStep = 3;
        uint64_t t0 = GetClockTime();
        queueIndexUpdate(o, o->nWritePos, o->nHeadSize / 49152 * 60);
        uint64_t cost = GetClockTime() - t0;
        if (cost > 100)
            KZ_LOGW(TAG, "Update DB cost: %" PRIu64 " ms.", cost);
    }
    clearBits(o, IO_HEADWR);
    o->nWriteStep = 4;
    return written;
}

void RellocMediaFileSize(TAsynMediaFile *o, MDFileInfo *r)
{
    CheckRecSpace(r->dbType);
    uint64_t t0 = GetClockTime();
    int ret = IncrFileSize(r->dbType, r->fd, &r->nAllocSize);
    if (ret < 0)
        KZ_LOGE(TAG, "WriteMediaFile, Relloc File Size fail: %d.", ret);
    uint64_t cost = GetClockTime() - t0;
    if (cost > 50)
        KZ_LOGD(TAG, "Resize file cost: %" PRIu64 " ms.", cost);
    printf("Reallocate size: %u => %u, file: %d.\n", o->nWritePos, r->nAllocSize, r->fd);
}

int WriteFileData(TAsynMediaFile *o)
{
    MDFileInfo *r = o->pFileInfo;
    uint32_t chunk = GetWriteChunk(GetRingBufDataSize(o->hRingBuf), uint32_t(o->nBitrate), page());
    if (chunk == 0)
        return 0;
    // A short write (an idle flush of a part page) leaves the position off a
    // page boundary behind the head; the next write ends on one again.
    const uint32_t off = o->nWritePos % page();
    if (off && chunk > off)
        chunk -= off;
    if (IsClosed(o)) {
        o->nWriteStep = 7;
        int n = ReadRingBufToFile(o->hRingBuf, r->fd, chunk, 1);
        if (n > 0)
            o->nWritePos += uint32_t(n);
        o->nWriteStep = 8;
        ResetRingBuf(o->hRingBuf);
        return 0;
    }
    if (IsEmpty(o->hRingBuf))
        return 0;
    if (!(r->nAllocSize > uint64_t(o->nWritePos) + chunk)) {
        o->nWriteStep = 6;
        RellocMediaFileSize(o, r);
    }
    o->nWriteStep = 7;
    // Data idle for a second is flushed with the next write. A finishing
    // file is not flushed chunk by chunk: the writer syncs it once after its
    // last data and head writes.
    uint64_t now = GetClockTime();
    int flush = o->u64LastWrite && now - o->u64LastWrite >= 1000 ? 1 : 0;
    int n = ReadRingBufToFile(o->hRingBuf, r->fd, chunk, flush);
    if (n > 0 && uint32_t(n) < chunk)
        KZ_LOGD(TAG, "[FG] Write fragment: %d / %d.", n, int(chunk));
    if (n < 0) {
        lseek(r->fd, off_t(o->nWritePos), SEEK_SET);
    } else if (n > 0) {
        o->nWritePos += uint32_t(n);
        o->u64LastWrite = GetClockTime();
    }
    o->nWriteStep = 9;
    return n;
}

void Wait4Data(TAsynMediaFile *o)
{
    pthread_mutex_lock(&o->tMutex);
    if (o->bWaiting == 0) {
        pthread_mutex_unlock(&o->tMutex);
        msSleep(5);
        pthread_mutex_lock(&o->tMutex);
    } else {
        struct timespec ts = kz_deadline_after_ns(kz_clock_real_ns(1000000));
        pthread_cond_timedwait(&o->tCond, &o->tMutex, &ts);
    }
    o->bWaiting = 1;
    pthread_mutex_unlock(&o->tMutex);
}

void WriteTimeout(void *arg)
{
    TAsynMediaFile *o = static_cast<TAsynMediaFile *>(arg);
    int step = o ? o->nWriteStep.load() : -1;
    if (step == 1 || step == 7) {
        SendSDCardError();
        KZ_LOGE(TAG, "Write timeout, send card error: %d.", step);
    } else {
        KZ_LOGE(TAG, "Write timeout, not write step: %d.", step);
    }
}

void ChkSDCardSpeed(TAsynMediaFile *o)
{
    uint64_t secs = (o->u64EndTime - o->u64StartTime) / 1000;
    uint64_t psecs = o->u64FinishReq > o->u64FirstData ? (o->u64FinishReq - o->u64FirstData) / 1000 : 0;
    uint32_t card = secs ? uint32_t(o->nWritePos / secs) : 0;
    uint32_t mem = psecs ? uint32_t(loadDataSize(o->pFileInfo) / psecs) : 0;
    KZ_LOGI(TAG, "File write: %u B/s, Memory write: %u B/s, file: %s.", card, mem,
            o->pFileInfo->szFileName);
}

void *OnSave2MediaFile(void *arg)
{
    TAsynMediaFile *o = static_cast<TAsynMediaFile *>(arg);
    if (!o) {
        KZ_LOGE(TAG, "Save thread object is NULL.");
        g_writers--;
        return nullptr;
    }
    MDFileInfo *r = o->pFileInfo;
    int cam = r->nCamera, idx = r->eFileIdx;
    t_writerOf = o;
    char name[17];
    snprintf(name, sizeof(name), "KZDC-AsycF%d-%d", cam, idx);
    pthread_setname_np(pthread_self(), name);
    KZ_LOGI(TAG, "Save video thread enter: %d-%d.", cam, idx);
    // front main stream: FIFO 99 on CPU 3; every other file FIFO 90 on CPU 2
    bool front = cam == 0 && idx == 0;
    kz_sched_set_fifo(pthread_self(), front ? 99 : 90);
    kz_sched_set_cpu(pthread_self(), front ? 3 : 2);

    o->nWritePos = uint32_t(o->nHeadSize);
    o->u64LastWrite = 0;
    o->u64StartTime = GetClockTime();
    lseek(r->fd, off_t(o->nWritePos), SEEK_SET);
    bool firstData = o->eMuxType == KZ_MUX_TS;
    for (;;) {
        UpdateTrd("WriteHead", WriteTimeout, o, 10000);
        o->nWriteStep = 0;
        int h = WriteFileHead(o);
        UpdateTrd("WriteData", WriteTimeout, o, 10000);
        o->nWriteStep = 5;
        int d = WriteFileData(o);
        UpdateTrd("AfterWr", nullptr, nullptr, TRD_CHK_NEVER);
        if (firstData && d > 0) {
            firstData = false;
            o->nWriteStep = 10;
            queueIndexUpdate(o, o->nWritePos, 0);
        }
        if (h <= 0 && d <= 0) {
            if (o->uIOStatus.load() & IO_FINISH) {
                setBits(o, IO_DONE);
                o->u64EndTime = GetClockTime();
                KZ_LOGI(TAG, "pObjt->uIOStatus = 0x%x", o->uIOStatus.load());
                KZ_LOGI(TAG, "IsClosed(pObjt) = %d", IsClosed(o) ? 1 : 0);
                break;
            }
            if (!IsClosed(o))
                Wait4Data(o);
        }
        if (IsClosed(o))
            break;
    }
    if (o->eMuxType == KZ_MUX_TS)
        queueIndexUpdate(o, o->nWritePos, 0);
    DelChkTrd();
    printf("Write thread exit loop: %d-%d.\n", cam, idx);
    WriteFileHead(o);
    o->u64LastWrite = 0;
    WriteFileData(o);
    // The last head (the file's index) and data reach the card with one sync
    // before the file is closed, also when the ring was already empty at the
    // finish.
    if (r->fd >= 0)
        fdatasync(r->fd);
    KZ_LOGW(TAG, "[PA] Page align: %u .", o->nWritePos);
    if (!(o->uIOStatus.load() & IO_FORCE))
        ChkSDCardSpeed(o);
    printf("Before delete asyn-file: %d-%d.\n", cam, idx);
    setBits(o, IO_EXITED);
    DelAsynFile(o, 1, o->eMuxType);
    KZ_LOGI(TAG, "Save video thread exit: %d - %d.", cam, idx);
    t_writerOf = nullptr;
    g_writers--;
    return nullptr;
}

// Releases everything of an object whose writer is not running (any more).
// The object first leaves the live list, so no other caller reaches it while
// its parts go; closers waiting for it learn of the end from the release
// event.
void releaseObject(TAsynMediaFile *o)
{
    uint64_t serial = 0;
    {
        AsynGuard g;
        auto it = g_live.find(o);
        if (it != g_live.end()) {
            serial = it->second;
            g_live.erase(it);
            g_dying.insert(serial);
        }
    }
    waitUnused(o);
    if (o->hRingBuf)
        DestroyRingBuf(o->hRingBuf);
    o->hRingBuf = nullptr;
    printf("Before free head buffer.\n");
    free(o->pHeadBuf);
    o->pHeadBuf = nullptr;
    free(o->pHeadDirty);
    o->pHeadDirty = nullptr;
    printf("Before close media file.\n");
    if (o->pFileInfo) {
        NotifyFileStatus(o, 1);
        o->pFileInfo->hAsynFile = nullptr;
        CloseMediaFile(o->hMediaFile, o->pFileInfo);
        o->pFileInfo = nullptr;
    }
    printf("After close media file.\n");
    if (o->bSyncInit) {
        pthread_cond_destroy(&o->tCond);
        pthread_mutex_destroy(&o->tMutex);
        o->bSyncInit = 0;
    }
    HANDLE lock = o->hLock;
    {
        AsynGuard g;
        o->hLock = nullptr;
        DelTAsynMediaFile(o);
        g_dying.erase(serial);
    }
    if (lock)
        DestroyLock(lock);
    pthread_cond_t *cv = relCond();
    pthread_mutex_lock(&g_relMutex);
    pthread_cond_broadcast(cv);
    pthread_mutex_unlock(&g_relMutex);
    KZ_LOGI(TAG, "Close asyn media file.");
}

// Waits until the object opened as `serial` is released, at most `ms`
// milliseconds of platform time. True when it is gone.
bool waitReleased(const void *o, uint64_t serial, uint64_t ms)
{
    const uint64_t deadline = kz_clock_deadline_us(ms * 1000);
    pthread_cond_t *cv = relCond();
    bool gone = false;
    pthread_mutex_lock(&g_relMutex);
    for (;;) {
        {
            AsynGuard g;
            gone = !liveSerialLocked(o, serial) && g_dying.count(serial) == 0;
        }
        // Looked at again after each slice: the platform clock may be sped
        // up, or moved by hand in tests.
        const uint64_t ns = kz_clock_wait_ns(deadline);
        if (gone || ns == 0)
            break;
        struct timespec ts = kz_deadline_after_ns(ns);
        pthread_cond_timedwait(cv, &g_relMutex, &ts);
    }
    pthread_mutex_unlock(&g_relMutex);
    return gone;
}

} // namespace

extern "C" {

uint32_t AsynHeadSize(uint32_t uDuration, int bThumb, uint32_t nPage)
{
    uint32_t h = (uDuration < 60 || uDuration > 600) ? 69632u : uDuration / 60 * 49152 + 20480;
    if (bThumb == 1)
        h += 40960;
    if (nPage && h % nPage)
        h += nPage - h % nPage;
    return h;
}

uint32_t GetWriteChunk(uint32_t uQueued, uint32_t uBitrate, uint32_t nPage)
{
    if (uQueued == 0)
        return 0;
    uint32_t pages = uBitrate <= 10000 ? 8 : uBitrate <= 20000 ? 16 : 32;
    uint32_t chunk = pages * nPage;
    if (uQueued < chunk) {
        chunk = uQueued / nPage * nPage;
        if (chunk < nPage)
            chunk = nPage;
    } else if (uQueued > chunk) {
        // a backlog goes in fewer, larger writes: all of it up to 1 MiB
        uint32_t most = kMaxChunk / nPage * nPage;
        uint32_t all = uQueued / nPage * nPage;
        chunk = std::max(chunk, std::min(all, most));
    }
    return chunk;
}

int AsynWriterCount(void) { return g_writers.load(); }

void SetAsynCloseStatusHook(int (*pfnCloseStatus)(void)) { g_closeStatus = pfnCloseStatus; }

MDFileInfo *OpenAsynMediaFile(void *hMediaFile, const MDOpenInfo *pOpen, uint32_t uDuration,
                              uint32_t uBitrate, uint64_t u64WallTime)
{
    if (uBitrate < 1) {
        KZ_LOGE(TAG, "Bitrate parameter error: %u.", uBitrate);
        return nullptr;
    }
    if (!pOpen) {
        KZ_LOGE(TAG, "Open asyn media file, request is NULL.");
        return nullptr;
    }
    page();
    // An MPEG-TS tape only restarts its muxer at a switch: end the file it
    // leaves so that its writer finishes and its record reaches the index.
    if (pOpen->uMuxType == KZ_MUX_TS && pOpen->pPrevFile)
        FinishAsynFileOfRecord(hMediaFile, pOpen->pPrevFile, pOpen->eIdx);

    TAsynMediaFile *o = NewTAsynMediaFile();
    if (!o) {
        KZ_LOGE(TAG, "Asyn media file malloc fail");
        return nullptr;
    }
    // Other threads find the object in the live list (a finishing tape reads
    // its record, handle and mux type there): it is listed once these are
    // set, or for its close after a failure.
    auto publish = [o] {
        AsynGuard g;
        g_live[o] = ++g_serial;
    };
    MDFileInfo *r = OpenMediaFile(hMediaFile, pOpen, 1, u64WallTime);
    if (!r) {
        KZ_LOGE(TAG, "Open media file fail");
        DelTAsynMediaFile(o);
        return nullptr;
    }
    r->hAsynFile = o;
    o->hMediaFile = hMediaFile;
    o->pFileInfo = r;
    o->nBitrate = int32_t(uBitrate);
    o->uIOStatus = 0;
    o->nDataTotal = 0;
    o->bFirstHead = 1;
    o->bWaiting = 1;
    o->eMuxType = pOpen->uMuxType;
    o->hLock = CreateLock();
    if (o->eMuxType == KZ_MUX_MP4) {
        o->nHeadSize = int32_t(AsynHeadSize(uDuration, pOpen->bThumb, page()));
        o->nHeadLen = o->nHeadSize;
        o->nHeadReq = 0;
        o->pHeadBuf = static_cast<uint8_t *>(calloc(1, size_t(o->nHeadSize)));
        o->uHeadPages = (uint32_t(o->nHeadSize) + kHeadPiece - 1) / kHeadPiece;
        o->pHeadDirty = static_cast<uint8_t *>(calloc(1, o->uHeadPages ? o->uHeadPages : 1));
    }
    uint64_t ring = uint64_t(uBitrate) * 2000;
    o->hRingBuf = ring <= 0xFFFFFFFFull ? CreateRingBuf(uint32_t(ring)) : nullptr;
    if (o->hRingBuf)
        touchRing(o->hRingBuf);
    if ((o->eMuxType == KZ_MUX_MP4 && (!o->pHeadBuf || !o->pHeadDirty)) || !o->hRingBuf || !o->hLock) {
        publish();
        CloseAsynMediaFile(o);
        KZ_LOGE(TAG, "CreateRingBuf, Open asyn media file fail.");
        return nullptr;
    }
    pthread_condattr_t ca;
    bool ok = pthread_condattr_init(&ca) == 0;
    ok = ok && pthread_condattr_setclock(&ca, CLOCK_MONOTONIC) == 0;
    ok = ok && pthread_cond_init(&o->tCond, &ca) == 0;
    if (ok && pthread_mutex_init(&o->tMutex, nullptr) != 0) {
        pthread_cond_destroy(&o->tCond);
        ok = false;
    }
    pthread_condattr_destroy(&ca);
    if (!ok) {
        publish();
        CloseAsynMediaFile(o);
        KZ_LOGE(TAG, "Init phtread event fail.");
        return nullptr;
    }
    o->bSyncInit = 1;
    o->u64StartTime = o->u64EndTime = o->u64FirstData = o->u64FinishReq = 0;
    publish();

    // The writer is counted and listed before it runs: it may end (and
    // release the object) at once.
    int cam = r->nCamera, idx = r->eFileIdx, fd = r->fd;
    char name[sizeof(r->szFileName)];
    memcpy(name, r->szFileName, sizeof(name));
    AddAsynFile(o);
    NotifyFileStatus(o, 0);
    g_writers++;
    o->bThreadStarted = 1;
    pthread_attr_t ta;
    pthread_attr_init(&ta);
    pthread_attr_setdetachstate(&ta, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int rc = pthread_create(&tid, &ta, OnSave2MediaFile, o);
    // from here on the writer owns the object
    pthread_attr_destroy(&ta);
    if (rc != 0) {
        g_writers--;
        o->bThreadStarted = 0;
        DelAsynFile(o, 1, o->eMuxType);
        KZ_LOGE(TAG, "pthread_create, Open asyn media file fail.");
        return nullptr;
    }
    (void)cam;
    (void)idx;
    KZ_LOGI(TAG, "Open asyn media file: %d - %s size: %u.", fd, name, uint32_t(ring));
    return r;
}

int WriteAsynMediaFile(HASYNFILE h, const void *pData, int nLen)
{
    TAsynMediaFile *o = nullptr;
    {
        AsynGuard g;
        o = checked(h);
        if (!o)
            return -1;
        if ((o->uIOStatus.load() & IO_EXITED) || !pData || nLen < 1) {
            KZ_LOGE(TAG, "Thread exit %d or parameter error: %p - %d.", int(o->uIOStatus.load()),
                    pData, nLen);
            return 0;
        }
        // The bytes are copied under a use of the object, outside the
        // asynchronous-file mutex, so producers of different files copy at
        // once.
        if (IsClosed(o))
            return 0;
        o->nUsers.fetch_add(1);
    }
    if (o->u64FirstData == 0)
        o->u64FirstData = GetClockTime();
    const uint8_t *p = static_cast<const uint8_t *>(pData);
    int left = nLen, queued = 0;
    for (;;) {
        int n = WriteRingBuf(o->hRingBuf, p + queued, uint32_t(left));
        if (n > 0) {
            queued += n;
            left -= n;
        }
        if (left <= 0)
            break;
        if (n <= 0) {
            // full: the writer drains it; the use is given back while this
            // producer sleeps, and a closed or released object ends the wait
            NotifyWriter(o);
            unuseObject(o);
            msSleep(3);
            if (!useObject(o))
                return queued;
        }
    }
    o->nDataTotal += uint32_t(queued);
    if (o->bFirstHead == 0)
        storeDataSize(o->pFileInfo, uint32_t(o->nHeadSize) + o->nDataTotal);
    NotifyWriter(o);
    unuseObject(o);
    return queued;
}

int GetHeadBuffer(HASYNFILE h, uint8_t **ppHeadBuf)
{
    TAsynMediaFile *o = checked(h);
    if (!o)
        return 0;
    if (ppHeadBuf)
        *ppHeadBuf = o->pHeadBuf;
    printf("Header buffer is: %p.\n", static_cast<void *>(o->pHeadBuf));
    return o->nHeadSize;
}

void AsynLockHeadBuf(HASYNFILE h)
{
    AsynGuard g;
    if (TAsynMediaFile *o = checked(h))
        setBits(o, IO_HEADLOCK);
}

namespace {
// Marks the head's pieces that [off, off + len) touches; under hLock.
bool markHeadPages(TAsynMediaFile *o, uint32_t off, uint32_t len)
{
    if (!o->pHeadDirty || len == 0 || off >= uint32_t(o->nHeadSize))
        return false;
    uint32_t end = uint32_t(o->nHeadSize) - off < len ? uint32_t(o->nHeadSize) : off + len;
    for (uint32_t i = off / kHeadPiece; i < o->uHeadPages && i * kHeadPiece < end; ++i)
        o->pHeadDirty[i] = 1;
    return true;
}

bool anyHeadDirty(const TAsynMediaFile *o)
{
    for (uint32_t i = 0; o->pHeadDirty && i < o->uHeadPages; ++i)
        if (o->pHeadDirty[i])
            return true;
    return false;
}
} // namespace

void AsynMarkHeadPart(HASYNFILE h, uint32_t uOff, uint32_t uLen)
{
    AsynGuard g;
    TAsynMediaFile *o = checked(h);
    if (!o)
        return;
    Lock(o->hLock);
    markHeadPages(o, uOff, uLen);
    UnLock(o->hLock);
}

void AsynUnlockHeadBuf(HASYNFILE h, int nLen, int bFlush)
{
    AsynGuard g;
    TAsynMediaFile *o = checked(h);
    if (!o)
        return;
    Lock(o->hLock);
    o->uIOStatus.fetch_and(~uint32_t(IO_HEADLOCK));
    bool go = !(o->uIOStatus.load() & IO_EXITED) && bFlush && nLen >= 0;
    if (go && nLen > 0)
        markHeadPages(o, 0, uint32_t(nLen));
    go = go && anyHeadDirty(o);
    if (go)
        o->nHeadReq++;
    UnLock(o->hLock);
    if (go)
        NotifyWriter(o);
    else
        KZ_LOGD(TAG, "Thread exit %d or parameter: nDataLen %d, bFlush %d.",
                int(o->uIOStatus.load() & IO_EXITED), nLen, bFlush);
}

int IsAsynWriteHead(HASYNFILE h)
{
    AsynGuard g;
    TAsynMediaFile *o = checked(h);
    return o && (o->uIOStatus.load() & IO_HEADWR) ? 1 : 0;
}

int GetDataBufFree(HASYNFILE h)
{
    AsynGuard g;
    if (!liveLocked(h)) {
        KZ_OBJT_LOG_WRONG(TAG, h, TAsynMediaFile);
        return 0;
    }
    return int(GetRingBufFree(static_cast<TAsynMediaFile *>(h)->hRingBuf));
}

int HasFreeSpace(HASYNFILE h, uint32_t uLen)
{
    AsynGuard g;
    if (!liveLocked(h))
        return 0;
    return GetRingBufFree(static_cast<TAsynMediaFile *>(h)->hRingBuf) > uLen ? 1 : 0;
}

void FinishAsynMediaFile(HASYNFILE h)
{
    AsynGuard g;
    if (!liveLocked(h))
        return;
    TAsynMediaFile *o = static_cast<TAsynMediaFile *>(h);
    if (IsClosed(o) || !o->hLock)
        return;
    o->u64FinishReq = GetClockTime();
    setBits(o, IO_FINISH);
    KZ_LOGI(TAG, "Flag set 0x%x", o->uIOStatus.load());
    int (*closeStatus)(void) = g_closeStatus.load();
    if (closeStatus && closeStatus() > 0)
        KZ_LOGI(TAG, "The remaining data in the ring buffer is: %d Byte.",
                int(GetRingBufDataSize(o->hRingBuf)));
    NotifyWriter(o);
    KZ_LOGI(TAG, "Async media file finish.");
}

void SetForceExit(HASYNFILE h)
{
    AsynGuard g;
    if (!liveLocked(h))
        return;
    TAsynMediaFile *o = static_cast<TAsynMediaFile *>(h);
    if (IsClosed(o)) {
        KZ_LOGI(TAG, "Set force exit, but already closed.");
        return;
    }
    setBits(o, IO_FORCE);
    KZ_LOGI(TAG, "Set force exit: %d-%d.", int(o->pFileInfo->nCamera),
            int(o->pFileInfo->eFileIdx));
    NotifyWriter(o);
}

int IsAsynFileFinish(HASYNFILE h)
{
    AsynGuard g;
    if (!liveLocked(h))
        return 1;
    uint32_t s = static_cast<TAsynMediaFile *>(h)->uIOStatus.load();
    return (s & IO_FINISH) && (s & IO_DONE) ? 1 : 0;
}

uint32_t GetAsynFileSize(HASYNFILE h)
{
    AsynGuard g;
    if (!liveLocked(h))
        return 0;
    TAsynMediaFile *o = static_cast<TAsynMediaFile *>(h);
    if ((o->uIOStatus.load() & IO_CLOSED) || !o->pFileInfo)
        return 0;
    return loadDataSize(o->pFileInfo);
}

void CloseAsynMediaFile(HASYNFILE h)
{
    bool self = false, running = false, started = false;
    int cam = 0, idx = 0;
    uint64_t serial = 0;
    TAsynMediaFile *o = nullptr;
    {
        AsynGuard g;
        o = checked(h);
        if (!o)
            return;
        serial = g_live[o];
        setBits(o, IO_CLOSED);
        started = o->bThreadStarted != 0;
        running = started && !(o->uIOStatus.load() & IO_EXITED);
        self = t_writerOf == o;
        if (o->pFileInfo) {
            cam = o->pFileInfo->nCamera;
            idx = o->pFileInfo->eFileIdx;
        }
        NotifyWriter(o);
    }
    KZ_LOGI(TAG, "Wait media save thread (%d - %d) exit: %d.", cam, idx, int(running));
    if (started && !self) {
        // Another thread asks while the writer runs: the writer ends its
        // loop at the next check and releases the object itself; the release
        // event ends this wait, which gives up after about one second.
        uint64_t t0 = GetClockTime();
        bool gone = waitReleased(o, serial, 990);
        uint64_t waited = (GetClockTime() - t0) / 10;
        KZ_LOGI(TAG, "Wait media save thread (%d - %d) exit end: %d Count: %d.", cam, idx,
                gone ? 1 : int(running), int(waited < 99 ? waited : 99));
        return;
    }
    KZ_LOGI(TAG, "Wait media save thread (%d - %d) exit end: %d Count: %d.", cam, idx, 1, 0);
    releaseObject(o);
}

} // extern "C"

void FinishAsynFileOfRecord(void *hMediaFile, const MDFileInfo *pRec, int eIdx)
{
    AsynGuard g;
    for (const auto &live : g_live) {
        TAsynMediaFile *o = static_cast<TAsynMediaFile *>(const_cast<void *>(live.first));
        if (o->pFileInfo == pRec && o->hMediaFile == hMediaFile && pRec->eFileIdx == eIdx &&
            o->eMuxType == KZ_MUX_TS) {
            KZ_LOGI(TAG, "Finish previous file: %s.", pRec->szFileName);
            FinishAsynMediaFile(o);
            return;
        }
    }
}
