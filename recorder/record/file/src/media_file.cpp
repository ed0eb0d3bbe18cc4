// Media file: hands out recording files of one channel and writes frames
// into them through the MP4 muxer or the MPEG-TS muxer.
#include <pthread.h>
#include <sys/stat.h>

#include <cinttypes>
#include <climits>
#include <set>

#include "kz_asyn_file.h"
#include "kz_common.h"
#include "kz_md_file_mgr.h"
#include "kz_media_file.h"
#include "kz_mp4mux.h"
#include "kz_objt.h"
#include "kz_space_check.h"
#include "kz_videomgr.h"
#include "kzdc_tsmux.h"

// Puts a handle in front of one camera's file manager and moves encoded frames through a muxer
// into the files that manager hands out. Opening yields an MDFileInfo, writes go through its
// asynchronous file and update its time stamps, and closing settles its index entry before giving
// it back. Handles count as live only while they are in g_liveMF, which g_mfMutex guards, so a
// record that outlives its media file can still close its own file.
#define TAG "MediaFile"

struct TMediaFile {
    HMDFILEMGR hFileMgr;
    int32_t bEnable;
    int32_t nCamera;
};

KZ_OBJT_DECLARE(TMediaFile)
KZ_OBJT_DEFINE(TMediaFile)

namespace {

// Recursive because DestroyMediaFile, CloseMediaFile and SetMediaFileEnable hold it while calling
// valid(), which locks it again; a plain mutex would deadlock there.
pthread_mutex_t g_mfMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
const void *g_destroyed[8];
int g_destroyedNext = 0;
std::set<const void *> g_liveMF; // media files not yet destroyed (under g_mfMutex)

struct MFGuard {
    MFGuard() { pthread_mutex_lock(&g_mfMutex); }
    ~MFGuard() { pthread_mutex_unlock(&g_mfMutex); }
};

TMediaFile *valid(HMEDIAFILE h)
{
    MFGuard g;
    // Set membership is tested first, so the type check never reads through a pointer that
    // DestroyMediaFile has already released.
    if (h && g_liveMF.count(h) && IsObjtTMediaFile(h))
        return static_cast<TMediaFile *>(h);
    return nullptr;
}

} // namespace

extern "C" {

HMEDIAFILE CreateMediaFile(int nCamera, int nFileKind)
{
    TMediaFile *m = NewTMediaFile();
    if (!m) {
        KZ_LOGI(TAG, "Allocate memory for media file fail.");
        return nullptr;
    }
    m->hFileMgr = NewMDFileMgr(nCamera, nFileKind);
    m->bEnable = 1;
    m->nCamera = nCamera;
    if (!m->hFileMgr) {
        KZ_LOGI(TAG, "Create media file manager fail.");
        DelTMediaFile(m);
        return nullptr;
    }
    {
        MFGuard g;
        // Inserted last, once the manager exists, so valid() cannot return a half-built object.
        g_liveMF.insert(m);
    }
    KZ_LOGI(TAG, "Create media file success.");
    return m;
}

void DestroyMediaFile(HMEDIAFILE hFile)
{
    // Held for the whole teardown: a closing writer finds either a complete media file or none.
    MFGuard g;
    TMediaFile *m = valid(hFile);
    if (!m) {
        KZ_OBJT_LOG_WRONG(TAG, hFile, TMediaFile);
        return;
    }
    g_destroyed[g_destroyedNext] = m;
    g_destroyedNext = (g_destroyedNext + 1) % 8;
    // Leaves the live set before anything is freed; from here on valid() returns null for this
    // handle.
    g_liveMF.erase(m);
    DelMDFileMgr(m->hFileMgr);
    m->hFileMgr = nullptr;
    DelTMediaFile(m);
}

MDFileInfo *OpenMediaFile(HMEDIAFILE hFile, const MDOpenInfo *pOpen, int bKeepPrev,
                          uint64_t u64WallTime)
{
    uint64_t t0 = GetTimeStamp();
    TMediaFile *m = valid(hFile);
    if (!m || !pOpen) {
        KZ_LOGD(TAG, "Open media file, media file object unknown.");
        return nullptr;
    }
    // Runs before the index check, so without bKeepPrev the previous file is closed even when this
    // call then returns null. The caller must not use it again.
    if (pOpen->pPrevFile && !bKeepPrev)
        CloseMediaFile(hFile, pOpen->pPrevFile);
    // The unsigned cast lets one comparison reject negative values too: -1 becomes 4294967295.
    // Only 0 and 1 pass.
    if (uint32_t(pOpen->eIdx) >= 2) {
        KZ_LOGD(TAG, "Index out of range: %d.", pOpen->eIdx);
        return nullptr;
    }
    MDFileInfo *r = GetNextMDFile(m->hFileMgr, uint32_t(pOpen->eIdx), u64WallTime);
    if (!r)
        KZ_LOGE(TAG, "Add new media file fail.");
    else
        KZ_LOGD(TAG, "Add new media success: %s.", r->szFileName);
    uint64_t cost = GetTimeStamp() - t0;
    if (cost > 100)
        KZ_LOGW(TAG, "Open media file cost: %" PRIu64 " ms.", cost);
    return r;
}

// Returns the frame length on success, 0 for a handle that is not live, -1 when the buffer stays
// full, -2 when muxing or writing fails, and -3 for bad parameters.
int WriteMediaFile(HMEDIAFILE hFile, MDFileInfo *pInfo, const MDMuxInfo *pMux,
                   const ESDataInfo *pFrame)
{
    if (!valid(hFile)) {
        KZ_OBJT_LOG_WRONG(TAG, hFile, TMediaFile);
        return 0;
    }
    if (!pInfo || !pMux || !pFrame || !pFrame->pData || pFrame->uLen == 0) {
        KZ_LOGE(TAG, "WriteMediaFile input parameters error.");
        return -3;
    }
    HASYNFILE hAsyn = pInfo->hAsynFile;
    bool audio = (pFrame->uFlags & ES_FLAG_AUDIO) != 0;
    bool room = HasFreeSpace(hAsyn, pFrame->uLen) != 0;
    // Video may block the caller for up to 100 waits of 10 ms, about one second, until the buffer
    // drains. Audio gets a single check and fails at once.
    for (int i = 0; !room && !audio && i < 100; ++i) {
        msSleep(10);
        room = HasFreeSpace(hAsyn, pFrame->uLen) != 0;
    }
    if (!room) {
        KZ_LOGE(TAG, "No space for data: %u Byte, left: %d Byte.", pFrame->uLen,
                GetDataBufFree(hAsyn));
        return -1;
    }
    int result;
    // The MP4 muxer is handed the frame and does its own output, while the TS muxers only fill
    // pTSBuf, whose n bytes are written here. Zero bytes from them counts as success with nothing
    // to write.
    if (pMux->uMuxType == KZ_MUX_MP4) {
        result = KZ_WriteMp4Frame(pMux->hMux, pFrame);
    } else if (pMux->uMuxType == KZ_MUX_TS) {
        int n = audio ? AudioES2TS(pMux->hMux, pFrame->pData, pFrame->uLen, pMux->pTSBuf,
                                   pMux->uTSBufLen)
                      : VideoES2TS(pMux->hMux, pFrame->pData, pFrame->uLen, pMux->pTSBuf,
                                   pMux->uTSBufLen);
        if (n < 0)
            result = -1;
        else if (n == 0)
            result = 0;
        else
            result = WriteAsynMediaFile(hAsyn, pMux->pTSBuf, n);
    } else {
        result = -1;
    }
    if (result < 0)
        return -2;
    bool both = audio && (pFrame->uFlags & ES_FLAG_THUMB);
    if (!both) {
        // Zero marks the first time stamp as unset. Frames at 40, 80 and 120 leave first = 40 and
        // last = 120; after a single frame only the first is set.
        if (pInfo->u64FirstPTS == 0)
            pInfo->u64FirstPTS = pFrame->u64PTS;
        else
            pInfo->u64LastPTS = pFrame->u64PTS;
    }
    return int(pFrame->uLen);
}

void CloseMediaFile(HMEDIAFILE hFile, MDFileInfo *pInfo)
{
    uint64_t t0 = GetTimeStamp();
    if (!pInfo) {
        KZ_LOGE(TAG, "CloseMediaFile input parameters error.");
        return;
    }
    MVF_Lock();
    if (pInfo->nDataSize == 0 && !pInfo->bOwnFile) {
        // The file was there before this record (another recording's): a
        // record that wrote nothing leaves it and its index entry alone.
        KZ_LOGW(TAG, "Close file no write, not made by this record, keep: %s.",
                pInfo->szFileName);
    } else if (pInfo->nDataSize == 0) {
        // Reached only for an empty file that this record made itself.
        MVF_DeleteFileByFileName(pInfo->szFileName, "");
        KZ_LOGE(TAG, "Close delete file no write: %s.", pInfo->szFileName);
    } else {
        // The index gets the allocated size here, not the written one that the log line shows.
        MVF_UpdateFileSizeByIdx(pInfo->dbType, pInfo->nCamera, pInfo->nFileIdx, pInfo->szFileName,
                                int64_t(uint64_t(pInfo->nAllocSize)), uint32_t(pInfo->nRecordId));
        MVF_UpdateVideoTimeByIdx(pInfo->dbType, pInfo->nCamera, pInfo->nFileIdx, 0,
                                 int32_t(kz_clock_wall_s()), uint32_t(pInfo->nRecordId));
        KZ_LOGD(TAG, "Update file %s (idx: %d) size: %u Byte.", pInfo->szFileName,
                pInfo->nFileIdx, pInfo->nDataSize);
    }
    MVF_UnLock();
    if (pInfo->nDataSize != 0 && pInfo->eFileIdx == 0) {
        // The row's written size is the closed file's, not the one reported
        // while it was written.
        struct stat st;
        char real[PATH_MAX];
        // The open descriptor is asked first, then the path, and nDataSize is the last resort.
        // This has to precede FreeMDFile, which takes pInfo back.
        bool known = (pInfo->fd >= 0 && fstat(pInfo->fd, &st) == 0) ||
                     (kz_path(pInfo->szFileName, real, sizeof real) && stat(real, &st) == 0);
        AddRealSizeTask(pInfo->dbType, pInfo->nCamera, pInfo->nFileIdx, pInfo->szFileName,
                        known ? uint64_t(st.st_size) : uint64_t(pInfo->nDataSize), pInfo->nRecordId);
    }
    uint64_t cost = GetTimeStamp() - t0;
    if (cost > 100)
        KZ_LOGD(TAG, "Update file size cost time: %" PRIu64 " ms.", cost);
    t0 = GetTimeStamp();
    if (!hFile) {
        FreeMDFile(nullptr, pInfo);
        KZ_LOGE(TAG, "Close media file, object is NULL.");
    } else {
        // Stays locked from the check through FreeMDFile, so another thread cannot delete the
        // manager in between.
        pthread_mutex_lock(&g_mfMutex);
        // A media file destroyed meanwhile (its record outlived it) is not
        // touched; the live set also covers those older than the last eight.
        TMediaFile *m = valid(hFile);
        if (!m) {
            pthread_mutex_unlock(&g_mfMutex);
            FreeMDFile(nullptr, pInfo);
        } else {
            FreeMDFile(m->hFileMgr, pInfo);
            // The media file was disabled while this file was open, so this close also closes the
            // manager's remaining files.
            if (!m->bEnable)
                CloseAllFile(m);
            pthread_mutex_unlock(&g_mfMutex);
        }
    }
    cost = GetTimeStamp() - t0;
    if (cost > 100)
        KZ_LOGD(TAG, "Update file size cost time: %" PRIu64 " ms.", cost);
}

void CloseAllFile(HMEDIAFILE hFile)
{
    if (TMediaFile *m = valid(hFile))
        CloseAllMDFile(m->hFileMgr);
}

void SetMediaFileEnable(HMEDIAFILE hFile, int bEnable)
{
    // under the lock under which a closing writer reads the flag
    MFGuard g;
    if (TMediaFile *m = valid(hFile)) {
        // A writer that closes after this sees the new flag; one already inside the locked part
        // finishes first.
        m->bEnable = bEnable;
        EnableMDFile(m->hFileMgr, bEnable);
    }
}

void SetRecordDuration(HMEDIAFILE hFile, int nDuration)
{
    (void)hFile;
    (void)nDuration;
}

} // extern "C"
