// Space check "KZDC-SpaceChk": loop deletion, the writers' index updates,
// queued deletions and the card messages.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kz_asyn_file_mgr.h"
#include "kz_common.h"
#include "kz_md_file_mgr.h"
#include "kz_mvcmsg.h"
#include "kz_space_check.h"
#include "kz_videomgr.h"

#define TAG "space_chk"
#define SRC "space_check"

namespace {

struct DeleteItem {
    int32_t dbType;
    int32_t nCamera;
    int32_t nFileIdx;
    int32_t eFileIdx;
    char szName[128];
    int32_t nRecordId;
};

struct UpdateTask {
    uint32_t flags; // 1 size, 2 times
    int32_t dbType, nCamera, nFileIdx;
    char szName[64];
    uint64_t u64Size;
    int32_t nRecordId;
    uint32_t uStart, uEnd;
};

struct State {
    HANDLE thread;
    HANDLE event;
    volatile int32_t flags[5];
    HANDLE delLock;
    HLIST delList;
    volatile int32_t bCanSendMsg;
    volatile int32_t bErrSent;
    volatile int32_t bSlowSent;
    HLIST updList;
    HANDLE updLock;
};

State g;

// The card-message flags are set by the media module and read by the writer
// and watchdog threads.
int32_t loadFlag(const volatile int32_t &f) { return __atomic_load_n(&f, __ATOMIC_RELAXED); }

constexpr int kAttempts = 6;

bool terminating()
{
    HANDLE t = GetCurThread();
    return t && IsTerminate(t);
}

// The camera with the most files of the kind; the caller holds the index lock.
int GetMaxFolder(int kind)
{
    int best = 0, bestCnt = -1;
    for (int cam = 0; cam < 3; ++cam) {
        int n = MVF_GetDBFileCnt(kind, cam);
        if (n > bestCnt) {
            best = cam;
            bestCnt = n;
        }
    }
    printf("Get max folder: %d, count: %d.\n", best, bestCnt < 0 ? 0 : bestCnt);
    return best;
}

// True when the file of camera `cam` that `path` names (its pair) is
// protected; the caller holds the index lock.
bool pairProtected(int kind, int cam, const char *path)
{
    const char *pair = MVF_GetPairFileName(path, cam);
    if (!pair)
        return false;
    int count = MVF_GetDBFileCnt(kind, cam);
    for (int pos = 0; pos < count; ++pos) {
        const char *n = MVF_GetFileNameByIdx(kind, cam, pos);
        if (n && strcmp(n, pair) == 0)
            return MVF_IsProtectFileByIdx(kind, cam, pos) != 0;
    }
    return false;
}

// The first position of the camera whose file is not protected and, when
// `withPairs`, whose paired files of the other cameras are not protected
// either (a recording goes whole or not at all); `count` when there is none.
// The caller holds the index lock.
int firstUnprotected(int kind, int cam, int count, bool withPairs)
{
    int pos = 0;
    for (; pos < count; ++pos) {
        if (MVF_IsProtectFileByIdx(kind, cam, pos))
            continue;
        if (!withPairs)
            break;
        const char *n = MVF_GetFileNameByIdx(kind, cam, pos);
        char name[MVF_PATH_LEN] = {0};
        if (n)
            snprintf(name, sizeof(name), "%s", n);
        bool pairProt = false;
        for (int other = 0; other < 3 && name[0] && !pairProt; ++other)
            pairProt = other != cam && pairProtected(kind, other, name);
        if (!pairProt)
            break;
    }
    return pos;
}

// Deletes one file by position, up to six attempts; the last result. The
// caller holds the index lock.
int deleteByIdx(int kind, int cam, int pos, bool logEach)
{
    int ret = -1;
    for (int i = 0; i < kAttempts && ret < 0; ++i) {
        ret = MVF_DeleteFileByIdx(kind, cam, pos, "");
        if (logEach)
            KZ_LOGI(TAG, "Delete old file: %d-%d-%d(%d).", kind, cam, pos, ret);
    }
    return ret;
}

// One pass: deletes the oldest unprotected file of the kind (and its pairs).
// Returns false when the deletion ends: nothing left to delete, or a file
// that could not be deleted (the pass ends; the next check tries again).
// The choice, the pairs and the file go in one hold of the index lock: a
// file protected or taken meanwhile by another thread is never half deleted.
bool deleteOldestLocked(int kind)
{
    int cam = GetMaxFolder(kind);
    int count = MVF_GetDBFileCnt(kind, cam);
    if (count == 0) {
        KZ_LOGI(TAG, "DB %d camera 0 is empty.", kind);
        return false;
    }
    int pos = firstUnprotected(kind, cam, count, true);
    if (pos >= count)
        return false;
    char name[MVF_PATH_LEN] = {0};
    if (MVF_GetDBFileCntByDB(kind) > 0) {
        const char *n = MVF_GetFileNameByIdx(kind, cam, pos);
        while (!n && pos + 1 < count)
            n = MVF_GetFileNameByIdx(kind, cam, ++pos);
        if (n)
            snprintf(name, sizeof(name), "%s", n);
    }
    printf("Get current camera to delete: %d.\n", cam);
    if (!name[0]) {
        KZ_LOGE(TAG, "Get file name fail: %d - %d - %d.", kind, cam, pos);
    } else {
        for (int other = 0; other < 3; ++other) {
            if (other == cam)
                continue;
            char pair[MVF_PATH_LEN] = {0};
            const char *p = MVF_GetPairFileName(name, other);
            if (p)
                snprintf(pair, sizeof(pair), "%s", p);
            if (!pair[0]) {
                KZ_LOGE(TAG, "Not find sync file: %s - camdId: %d", name, other);
                continue;
            }
            int ret = -1;
            for (int i = 0; i < kAttempts && ret < 0; ++i)
                ret = MVF_DeleteFileByFileName(pair, "");
            KZ_LOGI(TAG, "[CRS] Delete file by name: %d - %s result: %d.", other, pair, ret);
        }
    }
    if (deleteByIdx(kind, cam, pos, false) < 0) {
        KZ_LOGE(TAG, "Delete old file fail, end this pass: %d-%d-%d.", kind, cam, pos);
        return false;
    }
    return true;
}

bool deleteOldest(int kind)
{
    MVF_Lock();
    bool more = deleteOldestLocked(kind);
    MVF_UnLock();
    return more;
}

// The bytes of the kind's recordings in the index; the caller holds the
// index lock.
uint64_t indexedBytes(int kind)
{
    int64_t used = MVF_GetUsedSizeByDB(kind);
    return used < 0 ? 0 : uint64_t(used);
}

// Bytes of the kind's recordings plus those being written, in KiB (the sum
// stops at the largest value rather than wrapping). The open files are asked
// outside the index lock.
uint64_t usedKiB(int kind)
{
    MVF_Lock();
    uint64_t used = indexedBytes(kind);
    MVF_UnLock();
    uint64_t writing = GetTtlWriteFileSize();
    used = UINT64_MAX - used < writing ? UINT64_MAX : used + writing;
    return used >> 10;
}

// The kind's share of a card of `cardKiB`, in KiB. A share outside 0 to
// 100 % is taken as the nearer end.
uint64_t allowedKiB(uint64_t cardKiB, int share)
{
    if (share < 0)
        share = 0;
    if (share > 100)
        share = 100;
    float fshare = float(double(share) / 100.0);
    float allowed = float(cardKiB) * fshare;
    // the float of a size near the largest may round above it
    return allowed >= 18446744073709551615.0f ? UINT64_MAX : uint64_t(allowed);
}

void DeleteOldFileForSpace(int kind)
{
    MVF_Lock();
    uint64_t total = MVF_GetSDTotalSize();
    int share = MVF_GetSdUsage(kind);
    const char *folder = MVF_GetDBFolderName(kind);
    int files = MVF_GetDBFileCntByDB(kind);
    MVF_UnLock();
    if (total == UINT64_MAX) {
        // The card cannot be measured: nothing to judge the kind by.
        KZ_LOGE(TAG, "Folder: %s, SDCard size unknown, no loop deletion.", folder ? folder : "");
        return;
    }
    // A card not larger than the reserve has 0 usable bytes: it is full, and
    // every recording of the kind that may go goes.
    uint64_t card = total >> 10;
    uint64_t used = usedKiB(kind);
    uint64_t allowed = allowedKiB(card, share);
    KZ_LOGI(TAG, "Folder: %s, SDCard: %" PRIu64 " MB, All file: %" PRIu64 " MB, Can use: %" PRIu64
            " MB",
            folder ? folder : "", card >> 10, used >> 10, allowed >> 10);
    if (card <= used)
        KZ_LOGE(TAG, "Sd card size error, please format Sd card: %" PRIu64 " < %" PRIu64 "!!!",
                card, used);
    // Every file of the kind at most once per pass. Once the kind's
    // recordings in the index count no bytes, what is left are files still
    // being written (their bytes are counted from the writers): deleting them
    // frees nothing and loses the recording under way.
    for (int guard = files + 1; used >= allowed && guard > 0; --guard) {
        MVF_Lock();
        bool left = indexedBytes(kind) > 0;
        MVF_UnLock();
        if (!left || !deleteOldest(kind))
            break;
        used = usedKiB(kind);
    }
}

void DeleteOldFileForNum(int kind, int limit)
{
    MVF_Lock();
    int count = MVF_GetDBFileCntByDB(kind);
    const char *folder = MVF_GetDBFolderName(kind);
    MVF_UnLock();
    KZ_LOGI(TAG, "Folder: %s, All File num:%d, Max file num:%d", folder ? folder : "", count, limit);
    for (int guard = count + 1; count > limit && guard > 0; --guard) {
        if (!deleteOldest(kind))
            break;
        MVF_Lock();
        count = MVF_GetDBFileCntByDB(kind);
        MVF_UnLock();
    }
}

void DelFmtFreeFile(int kind)
{
    for (int cam = 0; cam < 3; ++cam) {
        for (;;) {
            MVF_Lock();
            int empty = MVF_IsDBFormatFreeEmpty(kind, cam);
            MVF_UnLock();
            if (!empty)
                break;
            // the choice and the deletion in one hold of the index lock
            MVF_Lock();
            int count = MVF_GetDBFileCnt(kind, cam);
            int pos = firstUnprotected(kind, cam, count, false);
            int ret = pos < count ? deleteByIdx(kind, cam, pos, true) : -1;
            MVF_UnLock();
            if (pos >= count || ret < 0)
                return; // all protected, or refused six times: the next check retries
        }
    }
}

void CheckDiskSpace()
{
    for (int kind = 0; kind < 5; ++kind) {
        // Taken before the pass: a request made while the kind is being
        // checked marks it again and is served by the next pass.
        if (!__atomic_exchange_n(&g.flags[kind], 0, __ATOMIC_ACQ_REL))
            continue;
        MVF_Lock();
        int ff = MVF_IsDBFormatFree(kind);
        MVF_UnLock();
        if (ff)
            DelFmtFreeFile(kind);
        else if (kind == 2)
            DeleteOldFileForNum(kind, MVF_GetPhotoMaxFileNum());
        else
            DeleteOldFileForSpace(kind);
    }
}

void applyUpdate(const UpdateTask *t)
{
    MVF_Lock();
    if (t->flags & 1)
        MVF_UpdateRealFileSize(t->dbType, t->nCamera, t->nFileIdx, t->szName, int64_t(t->u64Size),
                               uint32_t(t->nRecordId));
    if (t->flags & 2) {
        MVF_UpdateVideoTimeByIdx(t->dbType, t->nCamera, t->nFileIdx, 1, int32_t(t->uStart),
                                 uint32_t(t->nRecordId));
        MVF_UpdateVideoTimeByIdx(t->dbType, t->nCamera, t->nFileIdx, 0, int32_t(t->uEnd),
                                 uint32_t(t->nRecordId));
    }
    MVF_UnLock();
}

int OnUpdateDB(void *data, void *)
{
    UpdateTask *t = static_cast<UpdateTask *>(data);
    applyUpdate(t);
    FreeNew(t);
    return 0;
}

// Applies every queued index update.
void applyQueuedUpdates()
{
    for (;;) {
        UpdateTask *t = nullptr;
        if (g.updLock)
            Lock(g.updLock);
        if (g.updList)
            LLPopHead(g.updList, &t);
        if (g.updLock)
            UnLock(g.updLock);
        if (!t)
            break;
        applyUpdate(t);
        KZ_LOGI(TAG, "Update file %s information.", t->szName);
        FreeNew(t);
        if (terminating())
            break;
    }
}

void CheckInfoList()
{
    KZ_LOGI(TAG, "CheckInfoList+++");
    applyQueuedUpdates();
    KZ_LOGI(TAG, "CheckInfoList---");
}

void deleteWithRetry(const char *name, int *result)
{
    int ret = -1;
    for (int i = 0; i < kAttempts && ret < 0; ++i) {
        ret = MVF_DeleteFileByFileName(name, "");
        msSleep(10);
    }
    *result = ret;
}

int OnDelFile(void *data, void *)
{
    const DeleteItem *it = static_cast<const DeleteItem *>(data);
    int ok = KZ_MDF_DeleteFile(it->dbType, it->nCamera, it->eFileIdx, it->szName);
    MVF_Lock();
    if (!ok) {
        KZ_LOGI(TAG, "File %d - %d - %d is protected.", it->dbType, it->nCamera, it->nFileIdx);
    } else if (!MVF_IsDBFormatFree(it->dbType)) {
        if (!it->szName[0]) {
            KZ_LOGI(TAG, "[DF] Get file name by index fail: %d - 0 - %d.", it->dbType,
                    it->nFileIdx);
        } else {
            for (int other = 0; other < 3; ++other) {
                if (other == it->nCamera)
                    continue;
                const char *p = MVF_GetPairFileName(it->szName, other);
                if (!p) {
                    KZ_LOGI(TAG, "[DF] Sync-file name not find: %s - camdId: %d", it->szName, other);
                    continue;
                }
                char pair[MVF_PATH_LEN];
                snprintf(pair, sizeof(pair), "%s", p);
                int ret;
                deleteWithRetry(pair, &ret);
                KZ_LOGI(TAG, "[DF] Delete file by name: %s result: %d.", it->szName, ret);
            }
        }
        int ret = -1;
        if (it->szName[0])
            deleteWithRetry(it->szName, &ret);
        KZ_LOGI(TAG, "[DF] Delete file by index: %d - %d - %d result: %d.", it->dbType,
                it->nCamera, it->nFileIdx, ret);
    } else {
        int ret = MVF_DeleteFileByDatabaseId(it->dbType, it->nCamera, uint32_t(it->nRecordId), "");
        if (ret == 0)
            KZ_LOGI(TAG, "Delete format free by index: %d - %d - %d.", it->dbType, it->nCamera,
                    it->nFileIdx);
        else
            KZ_LOGE(TAG, "Delete format free by index fail: %d - %d - %d, code: %d.", it->dbType,
                    it->nCamera, it->nFileIdx, ret);
    }
    MVF_UnLock();
    return 0;
}

void runDeleteQueue()
{
    if (!g.delLock || !g.delList)
        return;
    Lock(g.delLock);
    LLVisite(g.delList, OnDelFile, nullptr);
    LLClear(g.delList);
    UnLock(g.delLock);
}

void *CheckThread(void *)
{
    KZ_LOGI(TAG, "Space check task thread start.");
    for (;;) {
        WaitEvent(g.event, -1);
        if (terminating())
            break;
        // Index updates go first: the one after a new file's first head
        // write would otherwise wait behind the loop deletions that the same
        // file switch asks for (card work of seconds on a full card), and a
        // power cut meanwhile would find the file written but its row empty.
        applyQueuedUpdates();
        CheckDiskSpace();
        CheckInfoList();
        runDeleteQueue();
        if (terminating())
            break;
    }
    KZ_LOGI(TAG, "Space check task thread stop.");
    return nullptr;
}

} // namespace

extern "C" {

int StartSpaceCheck(void)
{
    if (!g.event) {
        g.event = CreateEvent();
        if (!g.event) {
            KZ_LOGE(TAG, "Create check evnet fail.");
            return 0;
        }
    }
    if (!g.delLock)
        g.delLock = CreateLock();
    if (!g.delList)
        g.delList = LLCreate(sizeof(DeleteItem), 1);
    if (!g.updLock)
        g.updLock = CreateLock();
    if (!g.updList)
        g.updList = LLCreate(sizeof(void *), 0);
    if (!g.thread) {
        g.thread = CreateThread(CheckThread, 0, nullptr);
        if (!g.thread) {
            KZ_LOGE(TAG, "Create space check thread fail.");
            StopSpaceCheck();
            return 0;
        }
        SetThreadName(g.thread, "KZDC-SpaceChk");
    }
    KZ_LOGI(TAG, "Start space check thread success.");
    return 1;
}

void StopSpaceCheck(void)
{
    if (g.thread) {
        Terminate(g.thread);
        SetEvent(g.event);
        DestroyThread(g.thread);
        g.thread = nullptr;
    }
    if (g.event)
        DestroyEvent(g.event);
    g.event = nullptr;
    if (g.delList) {
        if (g.delLock)
            Lock(g.delLock);
        LLVisite(g.delList, OnDelFile, nullptr);
        LLDestroy(g.delList);
        g.delList = nullptr;
        if (g.delLock)
            UnLock(g.delLock);
    }
    if (g.delLock)
        DestroyLock(g.delLock);
    g.delLock = nullptr;
    if (g.updLock)
        Lock(g.updLock);
    if (g.updList) {
        LLVisite(g.updList, OnUpdateDB, nullptr);
        LLDestroy(g.updList);
        g.updList = nullptr;
    }
    if (g.updLock) {
        UnLock(g.updLock);
        DestroyLock(g.updLock);
    }
    memset(&g, 0, sizeof(g));
    KZ_LOGI(TAG, "Destory space check.");
}

void CheckRecSpace(int dbType)
{
    if (dbType < 0 || dbType > 4) {
        KZ_LOGE(TAG, "DB type out of range: %d.", dbType);
        return;
    }
    __atomic_store_n(&g.flags[dbType], 1, __ATOMIC_RELEASE);
    if (g.event)
        SetEvent(g.event);
}

void AddUpdateDBTask(int dbType, int nCamera, int nFileIdx, const char *pszName, uint64_t u64Size,
                     int nDuration, int bSubStream, int nRecordId)
{
    UpdateTask *t = static_cast<UpdateTask *>(MallocNew(SRC, __FUNCTION__, sizeof(UpdateTask)));
    if (!t)
        return;
    memset(t, 0, sizeof(*t));
    t->dbType = dbType;
    t->nCamera = nCamera;
    t->nFileIdx = nFileIdx;
    snprintf(t->szName, sizeof(t->szName), "%s", pszName ? pszName : "");
    t->nRecordId = nRecordId;
    if (nCamera == 1 || !bSubStream) {
        t->flags |= 1;
        t->u64Size = u64Size;
    }
    if (nCamera == 1 || bSubStream) {
        t->flags |= 2;
        t->uStart = uint32_t(kz_clock_wall_s());
        t->uEnd = t->uStart + uint32_t(nDuration);
    }
    bool queued = false;
    if (g.updLock) {
        Lock(g.updLock);
        if (g.updList)
            queued = LLPushBack(g.updList, t) != 0;
        UnLock(g.updLock);
    }
    if (!queued) {
        FreeNew(t);
        return;
    }
    if (g.event)
        SetEvent(g.event);
}

void AddRealSizeTask(int dbType, int nCamera, int nFileIdx, const char *pszName, uint64_t u64Size,
                     int nRecordId)
{
    UpdateTask t{};
    t.flags = 1;
    t.dbType = dbType;
    t.nCamera = nCamera;
    t.nFileIdx = nFileIdx;
    snprintf(t.szName, sizeof(t.szName), "%s", pszName ? pszName : "");
    t.u64Size = u64Size;
    t.nRecordId = nRecordId;
    UpdateTask *q = static_cast<UpdateTask *>(MallocNew(SRC, __FUNCTION__, sizeof(UpdateTask)));
    bool queued = false;
    if (q) {
        *q = t;
        if (g.updLock) {
            Lock(g.updLock);
            if (g.updList)
                queued = LLPushBack(g.updList, q) != 0;
            UnLock(g.updLock);
        }
        if (!queued)
            FreeNew(q);
    }
    if (!queued) {
        applyUpdate(&t);
        return;
    }
    if (g.event)
        SetEvent(g.event);
}

void AddDeleteTask(const MDFileInfo *pInfo)
{
    if (!pInfo) {
        KZ_LOGE(TAG, "pInfo is NULL.");
        return;
    }
    if (!g.delList || !g.delLock) {
        KZ_LOGE(TAG, "Trying to delete file, but list not created.");
        return;
    }
    DeleteItem it{};
    it.dbType = pInfo->dbType;
    it.nCamera = pInfo->nCamera;
    it.nFileIdx = pInfo->nFileIdx;
    it.eFileIdx = pInfo->eFileIdx;
    snprintf(it.szName, sizeof(it.szName), "%s", pInfo->szFileName);
    it.nRecordId = pInfo->nRecordId;
    Lock(g.delLock);
    LLPushBack(g.delList, &it);
    UnLock(g.delLock);
    if (g.event)
        SetEvent(g.event);
}

void WaitAllDelete(void)
{
    KZ_LOGI(TAG, "Wait delete file list empty.");
    int n = 0;
    for (; n < 1000; ++n) {
        bool empty = true;
        if (g.delLock && g.delList) {
            Lock(g.delLock);
            empty = LLIsEmpty(g.delList) != 0;
            UnLock(g.delLock);
        }
        if (empty)
            break;
        msSleep(10);
    }
    KZ_LOGI(TAG, "Wait delete file list empty finish: %d.", n);
}

void SetSendCardMsg(int bAllowed)
{
    __atomic_store_n(&g.bCanSendMsg, bAllowed, __ATOMIC_RELAXED);
    KZ_LOGI(TAG, "Set can send card message: %d.", bAllowed);
}

void SendSDCardSlow(void)
{
    if (!loadFlag(g.bCanSendMsg) || loadFlag(g.bSlowSent) || loadFlag(g.bErrSent))
        return;
    MsgSendIPCMsg_T *m = GetMsgSendIPCMsg();
    if (!m)
        return;
    KZ_LOGI(TAG, "Media write file slow, send msg to MD_STORAGE.");
    m->pszDest = "md_storage";
    m->nMsgId = 225;
    m->pData = nullptr;
    m->nLen = 0;
    PostMVCMsg(m);
    __atomic_store_n(&g.bSlowSent, 1, __ATOMIC_RELAXED);
}

void SendSDCardError(void)
{
    if (!loadFlag(g.bCanSendMsg) || loadFlag(g.bErrSent))
        return;
    MsgAsynFileErr_T *m = GetMsgAsynFileErr();
    if (!m) {
        KZ_LOGE(TAG, "Send error message, GetMsgAsynFileErr fail.");
        return;
    }
    __atomic_store_n(&g.bErrSent, 1, __ATOMIC_RELAXED);
    KZ_LOGE(TAG, "Send SD card write error message.");
    PostMVCMsg(m);
}

} // extern "C"
