// Media file manager: names, registers and opens the recording files of one
// camera and file kind, and parks the file of the stream that did not ask.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "kz_common.h"
#include "kz_md_file_mgr.h"
#include "kz_mediacfg.h"
#include "kz_space_check.h"
#include "kz_videomgr.h"

#define TAG "FileMgr"
#define SRC "media_file_mgr"

struct TMDFileMgr {
    int32_t nCamera;
    int32_t dbType;
    int32_t bSubStream;
    const char *szExt;
    HANDLE hLock;
    HLIST hFileList;
    int32_t fiMain;
    int32_t fiSub;
};

namespace {

constexpr int kKinds = 8;
constexpr int kSlots = 3;

struct NameSlot {
    uint32_t time;
    char zFileName[64];
    int32_t nFileIdx;
    uint32_t valid;
    int32_t nNewCnt[3][2];
    // Cameras (bit values as in `valid`) that made a file of this name: a
    // camera never takes the name a second time, so a new file never opens
    // (and writes over, or at a close without data deletes) a file of
    // another recording.
    uint32_t taken;
};

struct NameCache {
    int32_t cur;
    uint32_t lastTime;
    NameSlot slots[kSlots];
};

NameCache g_cache[kKinds];
pthread_mutex_t g_nameMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_reallocMutex = PTHREAD_MUTEX_INITIALIZER;

TMDFileMgr *asMgr(HMDFILEMGR h) { return static_cast<TMDFileMgr *>(h); }

// Mode of a recording file the manager creates itself, whatever the
// process's file-creation mask: owner-writable (the index reads a file
// without owner write as protected) and readable by all.
constexpr mode_t kFileMode = 0644;

MDFileInfo *NewFileInfo(const char *name, TMDFileMgr *m, int32_t nameIdx, int stream,
                        int32_t recId, bool ownName, bool indexMade)
{
    char real[512];
    int fd = -1;
    bool created = false;
    if (kz_path(name, real, sizeof(real))) {
        fd = open(real, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
        if (fd >= 0) {
            created = true;
            fchmod(fd, kFileMode);
        } else if (errno == EEXIST) {
            fd = open(real, O_RDWR | O_CLOEXEC);
        }
    }
    KZ_LOGI(TAG, "Open file name: %s, fd: %d.", name, fd);
    if (fd < 0) {
        KZ_LOGE(TAG, "Open file %s fail %d.", name, errno);
        return nullptr;
    }
    MDFileInfo *r = static_cast<MDFileInfo *>(MallocNew(SRC, __FUNCTION__, sizeof(MDFileInfo)));
    if (!r) {
        close(fd);
        return nullptr;
    }
    memset(r, 0, sizeof(*r));
    r->dbType = uint8_t(m->dbType);
    r->nCamera = uint8_t(m->nCamera);
    r->nFileIdx = nameIdx;
    r->fd = fd;
    r->eFileIdx = stream;
    r->nRecordId = recId;
    // A placeholder type's file is made by the index when it names it.
    r->bOwnFile = ownName && (created || indexMade) ? 1 : 0;
    snprintf(r->szFileName, sizeof(r->szFileName), "%s", name);
    r->u64CreateTime = GetClockTime();
    return r;
}

NameSlot *AddNewFileName(TMDFileMgr *m, NameCache *c, uint32_t t)
{
    if (c->lastTime + 1 == t)
        t = t - 1; // one second after the last name counts as the same second
    if (t != c->lastTime)
        c->cur = (c->cur + 1) % kSlots;
    NameSlot *s = &c->slots[c->cur];
    uint32_t bit = 1u << m->nCamera;
    // Reused only by a camera that has no file of the name yet: the same
    // camera asking again in the same second (recording stopped and started
    // again, a file switch right after the start) gets a name of its own.
    if (t == c->lastTime && s->nNewCnt[0][0] > 0 && s->nNewCnt[0][1] > 0 && !(s->taken & bit)) {
        s->nNewCnt[m->nCamera][0]++;
        s->nNewCnt[m->nCamera][1]++;
        KZ_LOGW(TAG, "Current time equal, nNewCnt:%d/%d, zFileName %s.", s->nNewCnt[m->nCamera][0],
                s->nNewCnt[m->nCamera][1], s->zFileName);
        return s;
    }
    char base[64] = {0};
    int32_t idx = 0;
    int ret = MVF_NewFileName(m->dbType, base, int64_t(t), &idx);
    if (ret != 0) {
        KZ_LOGE(TAG, "Add new file name fail: %d.", ret);
        return nullptr;
    }
    snprintf(s->zFileName, sizeof(s->zFileName), "%s", base);
    s->nFileIdx = idx;
    // A slot that takes a new name starts its counters afresh: counters left
    // by the slot's earlier name would let the next request reuse that name.
    memset(s->nNewCnt, 0, sizeof(s->nNewCnt));
    s->taken = 0;
    s->nNewCnt[m->nCamera][0] = 1;
    s->nNewCnt[m->nCamera][1] = 1;
    return s;
}

// Makes the main and sub paths (each at most 63 characters) of a new file.
bool GenFileName(TMDFileMgr *m, char *mainOut, char *subOut, int32_t *nameIdx, uint64_t time)
{
    uint32_t bit = 0;
    switch (m->nCamera) {
    case 0: bit = 1; break;
    case 1: bit = 2; break;
    case 2: bit = 4; break;
    default:
        KZ_LOGE(TAG, "Record type error: %d.", m->nCamera);
        return false;
    }
    uint32_t maxDelay = 10;
    if (m->dbType == 3) {
        maxDelay = 200;
        KZ_LOGI(TAG, "Time-lapse max delay time: %u.", maxDelay);
    }
    uint32_t t = uint32_t(time);
    NameCache *c = &g_cache[m->dbType];
    bool ok = false;
    MVF_Lock();
    NameSlot *found = nullptr;
    for (int i = 0; i < kSlots; ++i) {
        NameSlot *s = &c->slots[i];
        if (!(s->valid & bit) || (s->taken & bit))
            continue;
        if (!(s->time > t || t - s->time <= maxDelay))
            continue;
        if (!found || s->nFileIdx > found->nFileIdx)
            found = s;
    }
    NameSlot *slot = found;
    if (found) {
        found->valid &= ~bit;
        found->nNewCnt[m->nCamera][0] = 1;
        found->nNewCnt[m->nCamera][1] = 1;
        KZ_LOGI(TAG, "Find file name: %s, index: %d.", found->zFileName, found->nFileIdx);
    } else {
        KZ_LOGI(TAG, "File name not find: %u.", t);
        slot = AddNewFileName(m, c, t);
        if (slot) {
            slot->time = t;
            c->lastTime = t;
            slot->valid = 7u & ~bit;
            KZ_LOGI(TAG, "Add new file name: %s, valid: %u.", slot->zFileName, slot->valid);
        }
    }
    if (slot)
        slot->taken |= bit;
    if (!slot) {
        KZ_LOGE(TAG, "Create new file name fail.");
    } else {
        // the index writes paths of up to MVF_PATH_LEN bytes; a record
        // holds 64, so a longer path is refused rather than cut
        char mainPath[MVF_PATH_LEN] = {0}, subPath[MVF_PATH_LEN] = {0};
        int ret = MVF_GetFileName(m->dbType, m->nCamera, mainPath, slot->zFileName, subPath,
                                  m->szExt);
        if (ret == 0 && strlen(mainPath) < 64 && strlen(subPath) < 64) {
            memcpy(mainOut, mainPath, strlen(mainPath) + 1);
            memcpy(subOut, subPath, strlen(subPath) + 1);
            *nameIdx = slot->nFileIdx;
            KZ_LOGI(TAG, "Get file name success: %s, index: %d.", mainOut, *nameIdx);
            ok = true;
        } else {
            KZ_LOGE(TAG, "Get file name fail: %s.", mainPath);
        }
    }
    MVF_UnLock();
    return ok;
}

MDFileInfo *AddMediaFile(TMDFileMgr *m, uint32_t stream, uint64_t time)
{
    if (stream == 1 && !m->bSubStream) {
        KZ_LOGE(TAG, "Sub video is not needed, but trying to add sub-media file.");
        return nullptr;
    }
    char mainName[64] = {0}, subName[64] = {0};
    int32_t nameIdx = 0;
    uint32_t recId = 0;
    pthread_mutex_lock(&g_nameMutex);
    if (!GenFileName(m, mainName, subName, &nameIdx, time)) {
        pthread_mutex_unlock(&g_nameMutex);
        KZ_LOGE(TAG, "Generate file name fail: %d.", int(stream));
        return nullptr;
    }
    NameCache *c = &g_cache[m->dbType];
    NameSlot *s = &c->slots[c->cur];
    int cnt = s->nNewCnt[m->nCamera][stream];
    KZ_LOGI(TAG, "FileName: %s, eIdx: %d, nCamer: %d, nNewCnt %d.", s->zFileName, int(stream),
            m->nCamera, cnt);
    bool skip = s->zFileName[0] && strstr(mainName, s->zFileName) && cnt > 1;
    pthread_mutex_unlock(&g_nameMutex);
    bool indexMade = false;
    if (!skip) {
        MVF_Lock();
        int ok = MVF_AddFile(m->dbType, m->nCamera, mainName, m->bSubStream ? subName : mainName,
                             nameIdx, &recId);
        indexMade = ok != 0 && MVF_IsDBFormatFree(m->dbType) == 1;
        MVF_UnLock();
        if (ok == 0) {
            KZ_LOGE(TAG, "MVF_AddFile fail: %s.", mainName);
            return nullptr;
        }
    }
    MDFileInfo *mainRec = NewFileInfo(mainName, m, nameIdx, 0, int32_t(recId), !skip, indexMade);
    if (!mainRec) {
        KZ_LOGE(TAG, "fopen video file fail: %s.", mainName);
        return nullptr;
    }
    if (!m->bSubStream)
        return mainRec;
    MDFileInfo *subRec = NewFileInfo(subName, m, nameIdx, 1, int32_t(recId), !skip, indexMade);
    if (!subRec) {
        FreeMDFile(m, mainRec);
        KZ_LOGE(TAG, "fopen video file fail: %s", subName);
        return nullptr;
    }
    KZ_LOGD(TAG, "Add new media file (index: %d) success: %s.", nameIdx, mainName);
    if (stream == 0) {
        LLPushBack(m->hFileList, subRec);
        m->fiSub++;
        return mainRec;
    }
    LLPushBack(m->hFileList, mainRec);
    m->fiMain++;
    return subRec;
}

void CleanOldFile(TMDFileMgr *m)
{
    if (LLGetSize(m->hFileList) <= 3)
        return;
    bool again = true;
    while (again) {
        again = false;
        uint64_t now = GetClockTime();
        for (HNODE n = LLGetHead(m->hFileList); n; n = LLGetNext(n)) {
            MDFileInfo *r = static_cast<MDFileInfo *>(LLGetData(n));
            if (r->u64OpenTime != 0 || now - r->u64CreateTime <= 120000)
                continue;
            KZ_LOGI(TAG, "File %s not used for %" PRIu64 " ms, close it: %d.", r->szFileName,
                    now - r->u64CreateTime, r->fd);
            if (r->hAsynFile)
                KZ_LOGE(TAG, "Asyn-file handler is not NULL, maybe memoery leak.");
            if (r->fd >= 0)
                close(r->fd);
            if (r->eFileIdx == 0)
                m->fiMain--;
            else
                m->fiSub--;
            LLErase(m->hFileList, n);
            memset(r, 0, sizeof(*r));
            FreeNew(r);
            again = true;
            break;
        }
    }
}

MDFileInfo *GetFileInfo(TMDFileMgr *m, uint32_t stream, uint64_t time)
{
    Lock(m->hLock);
    MDFileInfo *taken = nullptr;
    if (!LLIsEmpty(m->hFileList)) {
        for (HNODE n = LLGetHead(m->hFileList); n; n = LLGetNext(n)) {
            MDFileInfo *r = static_cast<MDFileInfo *>(LLGetData(n));
            if (uint32_t(r->eFileIdx) == stream) {
                taken = r;
                LLErase(m->hFileList, n);
                if (stream == 0)
                    m->fiMain--;
                else
                    m->fiSub--;
                break;
            }
        }
        if (!taken)
            KZ_LOGI(TAG, "File not find: %d, size: %d, Main: %d Sub: %d [%p].", int(stream),
                    LLGetSize(m->hFileList), m->fiMain, m->fiSub, m->hFileList);
    }
    if (!taken)
        taken = AddMediaFile(m, stream, time);
    else
        CleanOldFile(m);
    UnLock(m->hLock);
    return taken;
}

// A parked record, the file of the stream that had not switched yet, let go
// before its stream opened it (a stop or a close of all files just after the
// other stream's switch): a file this manager made that holds nothing does
// not stay behind an index row. An empty main file takes its row and twin
// with it: the twin recorded only moments that the main stream's previous
// file, which went on until then, holds too. An empty twin goes alone, its
// row keeping the main file that recorded. A placeholder of the index stays
// its own.
void dropUnopened(TMDFileMgr *m, MDFileInfo *r)
{
    struct stat st;
    if (r->u64OpenTime != 0 || !r->bOwnFile || r->fd < 0 || fstat(r->fd, &st) != 0 || st.st_size != 0)
        return;
    MVF_Lock();
    if (MVF_IsDBFormatFree(m->dbType) == 0) {
        if (r->eFileIdx == 0) {
            MVF_DeleteFileByFileName(r->szFileName, "");
            KZ_LOGW(TAG, "Parked file never written, its row goes: %s.", r->szFileName);
        } else {
            char real[512];
            if (kz_path(r->szFileName, real, sizeof(real)))
                unlink(real);
            KZ_LOGW(TAG, "Parked twin never written, removed: %s.", r->szFileName);
        }
    }
    MVF_UnLock();
}

int freeParked(void *data, void *arg)
{
    MDFileInfo *r = static_cast<MDFileInfo *>(data);
    dropUnopened(static_cast<TMDFileMgr *>(arg), r);
    FreeMDFile(arg, r);
    return 0;
}

} // namespace

extern "C" {

HMDFILEMGR NewMDFileMgr(int nCamera, int dbType)
{
    if (dbType < 0 || dbType >= kKinds || nCamera < 0 || nCamera > 2) {
        KZ_LOGE(TAG, "Create some object fail for file manger.");
        return nullptr;
    }
    TMDFileMgr *m = static_cast<TMDFileMgr *>(MallocNew(SRC, __FUNCTION__, sizeof(TMDFileMgr)));
    if (!m)
        return nullptr;
    memset(m, 0, sizeof(*m));
    m->nCamera = nCamera;
    m->dbType = dbType;
    m->bSubStream = nCamera == 0 ? 1 : 0;
    m->hLock = CreateLock();
    m->hFileList = LLCreate(sizeof(void *), 0);
    m->szExt = GetAVMuxType() == 1 ? "ts" : "mp4";
    if (!m->hLock || !m->hFileList) {
        KZ_LOGE(TAG, "Create some object fail for file manger.");
        DelMDFileMgr(m);
        return nullptr;
    }
    KZ_LOGI(TAG, "Create file manager success: %p.", static_cast<void *>(m));
    return m;
}

void DelMDFileMgr(HMDFILEMGR hMgr)
{
    TMDFileMgr *m = asMgr(hMgr);
    if (!m) {
        KZ_LOGE(TAG, "Trying to delete NULL object.");
        return;
    }
    if (m->hLock)
        Lock(m->hLock);
    if (m->hFileList) {
        LLVisite(m->hFileList, freeParked, m);
        LLDestroy(m->hFileList);
        m->hFileList = nullptr;
    }
    if (m->hLock) {
        UnLock(m->hLock);
        DestroyLock(m->hLock);
    }
    memset(m, 0, sizeof(*m));
    FreeNew(m);
    KZ_LOGI(TAG, "Destroy file manager success: %p.", hMgr);
}

MDFileInfo *GetNextMDFile(HMDFILEMGR hMgr, uint32_t eIdx, uint64_t u64Time)
{
    TMDFileMgr *m = asMgr(hMgr);
    if (!m) {
        KZ_LOGE(TAG, "Trying to get a file %d from NULL object.", int(eIdx));
        return nullptr;
    }
    if (eIdx >= 2) {
        KZ_LOGE(TAG, "Trying to get a file %d dosen't exit.", int(eIdx));
        return nullptr;
    }
    CheckRecSpace(m->dbType);
    uint64_t t0 = GetClockTime();
    MDFileInfo *r = GetFileInfo(m, eIdx, u64Time);
    uint64_t cost = GetClockTime() - t0;
    if (cost > 50)
        KZ_LOGW(TAG, "Get next media file eIdx: %d, cost: %" PRIu64 " ms .", int(eIdx), cost);
    // the counters as they are under the lock that the other stream's tape
    // changes them under
    Lock(m->hLock);
    const int fiMain = m->fiMain, fiSub = m->fiSub;
    UnLock(m->hLock);
    KZ_LOGD(TAG, "%s, record type: %d, fiMain [%d] fiSub [%d] .", "After pop", m->dbType, fiMain, fiSub);
    if (!r) {
        KZ_LOGE(TAG, "Get next file for %d fail.", int(eIdx));
    } else {
        KZ_LOGI(TAG, "Get next file: %s.", r->szFileName);
        r->u64OpenTime = GetClockTime();
    }
    return r;
}

void FreeMDFile(HMDFILEMGR hMgr, MDFileInfo *r)
{
    (void)hMgr;
    if (!r)
        return;
    uint64_t now = GetClockTime();
    if (r->fd >= 0) {
        KZ_LOGW(TAG, "Close file: %s, fd %d, write cost: %" PRIu64 ".", r->szFileName, r->fd,
                r->u64OpenTime ? now - r->u64OpenTime : 0);
        close(r->fd);
        r->fd = -1;
    }
    bool recent = r->u64OpenTime > now || now - r->u64OpenTime <= 1000;
    bool span = r->u64FirstPTS && r->u64LastPTS && r->u64LastPTS >= r->u64FirstPTS &&
                r->u64LastPTS - r->u64FirstPTS >= 1000000;
    if (r->nDataSize != 0 && recent && !span)
        KZ_LOGI(TAG,
                "Not calling AddDeleteTask func to Delete media file: %s, size: %lu, index: %d, "
                "eFileIdx: %d OpenTime: %" PRIu64 " - %" PRIu64 " VideoTime: %" PRIu64
                " - %" PRIu64 ".",
                r->szFileName, (unsigned long)r->nDataSize, r->nFileIdx, r->eFileIdx,
                r->u64OpenTime, now, r->u64FirstPTS, r->u64LastPTS);
    KZ_LOGI(TAG, "File: %s will be free.", r->szFileName);
    memset(r, 0, sizeof(*r));
    FreeNew(r);
}

int OnDelFileItem(void *pInfo, void *hMgr)
{
    FreeMDFile(hMgr, static_cast<MDFileInfo *>(pInfo));
    return 0;
}

void CloseAllMDFile(HMDFILEMGR hMgr)
{
    TMDFileMgr *m = asMgr(hMgr);
    if (!m) {
        KZ_LOGE(TAG, "Close all media file, object is NULL.");
        return;
    }
    Lock(m->hLock);
    LLVisite(m->hFileList, freeParked, m);
    LLClear(m->hFileList);
    m->fiMain = m->fiSub = 0;
    UnLock(m->hLock);
}

void EnableMDFile(HMDFILEMGR hMgr, int bEnable)
{
    if (hMgr && bEnable)
        CheckRecSpace(asMgr(hMgr)->dbType);
}

void CheckSpace(HMDFILEMGR hMgr)
{
    if (!hMgr)
        return;
    CheckRecSpace(asMgr(hMgr)->dbType);
    KZ_LOGD(TAG, "Notify need check disk space.");
}

int IncrFileSize(int dbType, int fd, uint32_t *pAllocSize)
{
    if (!pAllocSize)
        return -1;
    uint32_t step = GetPreAllocMBSize();
    pthread_mutex_lock(&g_reallocMutex);
    int ret = MVF_RellocFileSize(dbType, fd, int64_t(*pAllocSize), int64_t(step));
    if (ret < 0)
        KZ_LOGE(TAG, "RellocFile fail: %d.", ret);
    else
        *pAllocSize += step;
    pthread_mutex_unlock(&g_reallocMutex);
    return ret;
}

void ClearFileName(void)
{
    pthread_mutex_lock(&g_nameMutex);
    for (auto &c : g_cache)
        for (auto &s : c.slots)
            s.valid = 0;
    pthread_mutex_unlock(&g_nameMutex);
    KZ_LOGI(TAG, "Clear all file name.");
}

int KZ_MDF_DeleteFile(int dbType, int nCamera, int eStmType, const char *pszName)
{
    if (dbType < 0 || dbType >= kKinds || nCamera < 0 || nCamera > 2 || eStmType < 0 ||
        eStmType > 1 || !pszName)
        return 1;
    pthread_mutex_lock(&g_nameMutex);
    NameCache *c = &g_cache[dbType];
    NameSlot *s = &c->slots[c->cur];
    KZ_LOGI(TAG, "nCamera %d, eStmType %d, Cnt %d, pFName %s, zFileName %s.", nCamera, eStmType,
            s->nNewCnt[nCamera][eStmType], pszName, s->zFileName);
    int ret = 1;
    if (s->zFileName[0] && strstr(pszName, s->zFileName)) {
        if (--s->nNewCnt[nCamera][eStmType] < 1)
            memset(s->nNewCnt, 0, sizeof(s->nNewCnt));
        else
            ret = 0;
    }
    pthread_mutex_unlock(&g_nameMutex);
    return ret;
}

int GetMDFileParked(HMDFILEMGR hMgr, int eIdx)
{
    TMDFileMgr *m = asMgr(hMgr);
    if (!m)
        return 0;
    Lock(m->hLock);
    int n = eIdx == 0 ? m->fiMain : m->fiSub;
    UnLock(m->hLock);
    return n;
}

} // extern "C"
