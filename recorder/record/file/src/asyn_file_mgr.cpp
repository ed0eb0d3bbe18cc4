// The list of open asynchronous files.
#include <atomic>
#include <cinttypes>

#include <pthread.h>

#include "kz_asyn_file_mgr.h"
#include "kz_common.h"
#include "kz_mvcmsg.h"
#include "kz_space_check.h"
#include "kz_videomgr.h"

// Keeps one process-wide list of open asynchronous file handles, with a mutex guarding the list
// and a pending urgent file count. Init creates the list, Add and Del maintain it, and the size
// and count queries read it under the same lock. SetUrgentVideoStat stores a count that stays
// pending until DelAsynFile removes the last listed file, which triggers the move and the messages
// that follow it. Shutdown signals each listed file, then waits for other code to remove the
// entries through DelAsynFile.
#define TAG "AsynMFMgr"

namespace {

// Null before Init and after Deinit, so users test it under g_mutex first.
HLIST g_list = nullptr;
int g_urgent = 0;
// The file lock has static storage: the space check thread sums the open files
// until it is stopped, which may be after DeinitAsynFileMgr, and must never meet
// a destroyed lock. g_haveLock tells whether the manager is set up.
pthread_mutex_t g_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// Atomic because AddAsynFile reads it before locking. There it only selects log lines; the null
// test on g_list decides whether a file is added.
std::atomic<bool> g_haveLock{false};

void lockFiles() { pthread_mutex_lock(&g_mutex); }
void unlockFiles() { pthread_mutex_unlock(&g_mutex); }

void OnMoveFile(int camId, int isTwin, const char *oldPath, const char *newPath)
{
    MsgMDFileStatus_T *m = GetMsgMDFileStatus();
    if (!m) {
        KZ_LOGI(TAG, "[FN] Camera: %d file: %d Move: %s=>%s, no sink.", camId, isTwin, oldPath,
                newPath);
        return;
    }
    m->nCamId = camId;
    m->nStream = isTwin;
    m->nStatus = 2;
    strncpy(m->szFile, newPath ? newPath : "", sizeof(m->szFile));
    PostMVCMsg(m);
    KZ_LOGI(TAG, "[FN] Move file: %s=>%s.", oldPath, newPath);
}

int OnSetFileExit(void *data, void *arg)
{
    // Only exactly 1 forces the exit; any other value, 2 included, takes the finishing path.
    int force = *static_cast<int *>(arg);
    if (force == 1) {
        SetForceExit(data);
    } else {
        KZ_LOGI(TAG, "Enter FinishAsynMediaFile");
        FinishAsynMediaFile(data);
        KZ_LOGI(TAG, "Exit FinishAsynMediaFile");
    }
    return 0;
}

// Appends the file unless it is listed already; the caller holds the lock.
int Try2AddFile(HASYNFILE hFile)
{
    if (!g_list) {
        KZ_LOGE(TAG, "File list is NULL, add same asyn-file fail: %p.", hFile);
        return 0;
    }
    if (LLFind(g_list, hFile)) {
        KZ_LOGE(TAG, "Repeat add same asyn-file: %p.", hFile);
        return 0;
    }
    return LLPushBack(g_list, hFile);
}

} // namespace

extern "C" {

int InitAsynFileMgr(void)
{
    lockFiles();
    g_haveLock = true;
    // A repeated Init keeps the existing list and its entries.
    if (!g_list)
        g_list = LLCreate(sizeof(void *), 0);
    bool ok = g_list != nullptr;
    unlockFiles();
    if (!ok) {
        DeinitAsynFileMgr();
        KZ_LOGE(TAG, "Create file lock and list fail.");
        return 0;
    }
    KZ_LOGI(TAG, "Create asyn-file manager success.");
    return 1;
}

void DeinitAsynFileMgr(void)
{
    KZ_LOGI(TAG, "calling CloseAllAsynFile");
    // Must run before the list is destroyed, and without the lock held, so that other threads can
    // still remove their files while it waits.
    CloseAllAsynFile(1);
    lockFiles();
    if (g_list)
        LLDestroy(g_list);
    g_list = nullptr;
    g_haveLock = false;
    g_urgent = 0;
    unlockFiles();
    KZ_LOGI(TAG, "DeinitAsynFileMgr finished.");
}

int AddAsynFile(HASYNFILE hFile)
{
    int added = 0;
    bool haveLock = g_haveLock;
    if (!haveLock)
        KZ_LOGE(TAG, "File lock invalid, add file: %p.", hFile);
    lockFiles();
    added = Try2AddFile(hFile);
    unlockFiles();
    if (haveLock)
        KZ_LOGI(TAG, "Add file: %p.", hFile);
    return added ? 1 : 0;
}

int DelAsynFile(HASYNFILE hFile, int bClose, int nMuxType)
{
    if (bClose) {
        CloseAsynMediaFile(hFile);
        KZ_LOGI(TAG, "CloseAsynMediaFile: %p.", hFile);
    }
    int found = 0, count = 0;
    lockFiles();
    HNODE n = g_list ? LLFind(g_list, hFile) : nullptr;
    if (!n) {
        KZ_LOGE(TAG, "Trying to delete unknown file: %p.", hFile);
    } else {
        KZ_LOGI(TAG, "Erase asyn-file from list: %p.", hFile);
        LLErase(g_list, n);
        found = 1;
        if (LLIsEmpty(g_list)) {
            // Taken and cleared under the lock, so one request is served once. With a count of 2
            // and files A and B listed, deleting A leaves count at 0; deleting B empties the list
            // and yields 2.
            count = g_urgent;
            g_urgent = 0;
        }
    }
    unlockFiles();
    // The move and the space check run after the list lock is released, so they don't hold up
    // threads that add or sum files.
    if (found && count > 0) {
        MVF_Lock();
        MVF_MoveLastFile(0, 1, nMuxType == 1 ? "ts" : "mp4", count, OnMoveFile);
        MVF_UnLock();
        CheckRecSpace(1);
        KZ_LOGI(TAG, "Move last file: %d.", count);
        if (MsgStartNormalVideo_T *m = GetMsgStartNormalVideo())
            SendMVCMsg(m);
        if (MsgStartNormalVideoEx_T *m = GetMsgStartNormalVideoEx())
            SendMVCMsg(m);
    }
    return found;
}

void CloseAllAsynFile(int bForce)
{
    KZ_LOGI(TAG, "Begin close all asyn-file, force close: %d.", bForce);
    bool empty = true;
    lockFiles();
    if (g_list) {
        KZ_LOGI(TAG, "calling OnSetFileExit");
        LLVisite(g_list, OnSetFileExit, &bForce);
        empty = LLIsEmpty(g_list) != 0;
    }
    unlockFiles();
    int rounds = 0;
    // Polls for at most 1000 rounds of 10 ms, about 10 seconds, unlocking between checks so
    // entries can be removed. It may return with files still listed.
    while (!empty && rounds < 1000) {
        lockFiles();
        empty = !g_list || LLIsEmpty(g_list);
        unlockFiles();
        if (empty)
            break;
        msSleep(10);
        ++rounds;
    }
    KZ_LOGI(TAG, "Close all asyn-file: %d, force close: %d.", rounds, bForce);
}

void SetUrgentVideoStat(int bOn, int nCount)
{
    lockFiles();
    // Switching off discards the pending count, whatever nCount says.
    g_urgent = bOn ? nCount : 0;
    unlockFiles();
    KZ_LOGI(TAG, "Set urgent video status: %d, file: %d.", bOn, nCount);
}

uint64_t GetTtlWriteFileSize(void)
{
    uint64_t sum = 0;
    bool tooMany = false;
    lockFiles();
    if (g_list) {
        int i = 0;
        for (HNODE n = LLGetHead(g_list); n; n = LLGetNext(n), ++i) {
            // Bounds the walk: with 12 entries the first 11 are summed, then the loop stops and
            // the partial sum is returned with a warning.
            if (i >= 11) {
                tooMany = true;
                break;
            }
            sum += GetAsynFileSize(LLGetData(n));
        }
    }
    unlockFiles();
    if (tooMany)
        KZ_LOGW(TAG, "Warning: list error.");
    return sum;
}

int GetAsynFileCnt(void)
{
    int n = 0;
    lockFiles();
    if (g_list)
        n = LLGetSize(g_list);
    unlockFiles();
    return n;
}

} // extern "C"
