// Tapes: creation and destruction, enabling with the pause handshake, urgent
// marks, the motion-detect extension and the status reports.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "kz_asyn_file_mgr.h"
#include "kz_md_file_mgr.h"
#include "kz_mediacfg.h"
#include "kz_modmsgid.h"
#include "kz_mp4mux.h"
#include "kz_mvcmsg.h"
#include "kz_timesync.h"
#include "kzdc_tsmux.h"
#include "tape_internal.h"

using namespace kztape;

namespace kztape {

// Guards g_nMDTapeFlag. Where it is needed together with a tape's hUgtLock, hUgtLock is taken
// first, as in KZDC_REC_UpdateMDTime and CheckFinish; the opposite order could deadlock the
// message thread against the save thread.
pthread_mutex_t g_tMDMutex = PTHREAD_MUTEX_INITIALIZER;
int32_t g_nMDTapeFlag = 0;
pthread_mutex_t g_rsLock = PTHREAD_MUTEX_INITIALIZER;
int32_t g_bResetSync = 0;
uint8_t g_uSyncState = 0;

// Ordinary loop recordings stay silent unless they carry an urgent mark. Since the mark is read
// here, a caller that ends an urgent recording must report before it sets enUgtType back to -1.
void ReportTapeStatus(TTape *t, int status, int step, int total)
{
    if (!t->pfnStatus)
        return;
    const int r = t->eRecType;
    if (r == TAPE_REC_EVENT || (r >= TAPE_REC_PARK4 && r <= TAPE_REC_MOTION) || t->enUgtType.load() >= 0)
        t->pfnStatus(status, step, total, r);
}

// The request is used up once per stream. After KZDC_REC_UpdateMDTime has turned 1 into 15, the
// main tape takes its bit 2 and leaves 13, and the other streams still find theirs. Without the
// clip flag CheckFinish no longer ends the tape; needSwitchFile instead moves it to a new file at
// the first key frame past uRecEnd.
void CheckMDTapeFlag(TTape *t)
{
    uint32_t bit;
    switch (t->eStreamType) {
    case TAPE_STREAM_MAIN:
        bit = 2;
        break;
    case TAPE_STREAM_SUB:
        bit = 4;
        break;
    case TAPE_STREAM_REAR:
        bit = 8;
        break;
    default:
        KZ_LOGE(KZTAPE_TAG, "Stream type error: %d.", t->eStreamType);
        return;
    }
    if (g_nMDTapeFlag & int32_t(bit)) {
        g_nMDTapeFlag &= ~int32_t(bit);
        clearFlag(t, TAPE_FLAG_CLIP);
    }
}

} // namespace kztape

namespace {

// 10-ms waits for a save thread that did not pause within the first 50 ms
// (busy writing on a slow card or a loaded machine): 5 s.
constexpr int kBusySaveWaits = 500;

bool isClipType(int r) { return r == TAPE_REC_EVENT || (r >= TAPE_REC_PARK4 && r <= TAPE_REC_MOTION); }

// PARK5 and PARK6 map to kind 0 and MOTION to kind 1; other record types pass through as their own
// number.
int mediaFileKind(int recType)
{
    if (recType == TAPE_REC_PARK5 || recType == TAPE_REC_PARK6)
        return 0;
    if (recType == TAPE_REC_MOTION)
        return 1;
    return recType;
}

// Seconds per file; a missing configuration or a configured 0 gives 60.
uint32_t recDuration()
{
    const MediaCfg *c = GetMediaCfg();
    return c && c->uRecTime ? c->uRecTime : 60;
}

// The main tape's request; false for a record type without tapes.
bool mainTapeCfg(const TVideoTapeCfg *v, HMEDIAFILE mf, TTapeCfg *c)
{
    const int r = v->eRecType;
    const bool loop = r == TAPE_REC_NORMAL || r == TAPE_REC_TIMELAPSE;
    if (!loop && !isClipType(r))
        return false;
    std::memset(c, 0, sizeof *c);
    // Loop recordings use channels 0 (main) and 1 (sub), clips 3 and 4, so the two kinds differ in
    // logs and thread names.
    c->chnl = loop ? 0 : 3;
    c->uDuration = recDuration();
    c->uWidth = v->uWidth;
    c->uHeight = v->uHeight;
    c->uFPS = v->uFPS;
    // Clips report their status for whichever camera they belong to, loop recordings for camera 0
    // alone.
    c->pfnStatus = (!loop || v->nCamera == 0) ? OnEvtVidStatus : nullptr;
    c->uFlags = loop ? 0 : (r == TAPE_REC_EVENT ? TAPE_FLAG_CLIP | TAPE_FLAG_PROGRESS : TAPE_FLAG_CLIP);
    if (GetUseCache())
        c->uFlags |= TAPE_FLAG_CACHE;
    c->hMediaFile = mf;
    c->index = 0;
    c->hEncoder = v->hMainEnc;
    c->bTimeLapse = loop ? v->bTimeLapse : 0;
    c->eRecType = r;
    c->bUrgent = v->bUrgent;
    c->eStreamType = TAPE_STREAM_MAIN;
    return true;
}

// Starts from the main tape's request, so both tapes share the media file, duration, frame rate
// and urgent mark, and differ in what is set below.
bool subTapeCfg(const TVideoTapeCfg *v, const TTapeCfg *mainCfg, TTapeCfg *c)
{
    const int r = v->eRecType;
    const bool loop = r == TAPE_REC_NORMAL || r == TAPE_REC_TIMELAPSE;
    if (!loop && !isClipType(r))
        return false;
    *c = *mainCfg;
    c->chnl = loop ? 1 : 4;
    VEncResolution res{0, 0};
    // The sub encoder's own size is used when it is known and not zero in either direction;
    // otherwise 960x540 stands in for it.
    if (KZDC_AVEC_GetResolution(v->hSubEnc, &res) && res.u32Width && res.u32Height) {
        c->uWidth = res.u32Width;
        c->uHeight = res.u32Height;
    } else {
        c->uWidth = 960;
        c->uHeight = 540;
    }
    // The main tape alone reports, so that one clip does not produce two sets of status messages.
    // For the same reason the progress flag is removed from the copied flags.
    c->pfnStatus = nullptr;
    c->uFlags = (mainCfg->uFlags & ~TAPE_FLAG_PROGRESS) | TAPE_FLAG_THUMB;
    c->index = 1;
    c->hEncoder = v->hSubEnc;
    c->eStreamType = TAPE_STREAM_SUB;
    return true;
}

// Releases what the tape owns, whether it is complete or half built. The encoder and the media
// file are borrowed and stay untouched. The muxer goes before the locks, and the tape came from
// new, so it ends with delete while its realloc buffers end with free.
void freeTape(TTape *t)
{
    if (t->hMux) {
        if (t->uMuxType == KZ_MUX_TS)
            DelTSEncode(t->hMux);
        else
            KZ_DelMp4Encode(t->hMux);
    }
    free(t->pTSBuf);
    free(t->pFrameCache);
    if (t->hUgtLock)
        DestroyLock(t->hUgtLock);
    if (t->hMuxLock)
        DestroyLock(t->hMuxLock);
    delete t;
}

} // namespace

extern "C" {

TVideoTape *CreateVideoTape(const TVideoTapeCfg *v)
{
    if (!v) {
        KZ_LOGE(VIDTAPE_TAG, "pVidCfg is NULL.");
        return nullptr;
    }
    // The media file comes first because both tapes are created with its handle. Until p holds it,
    // each failure path must destroy it directly; from then on DestroyVideoTape does that.
    HMEDIAFILE mf = CreateMediaFile(v->nCamera, mediaFileKind(v->eRecType));
    if (!mf) {
        KZ_LOGE(VIDTAPE_TAG, "Create media file fail.");
        return nullptr;
    }
    TTapeCfg mainCfg;
    if (!mainTapeCfg(v, mf, &mainCfg)) {
        DestroyMediaFile(mf);
        KZ_LOGE(VIDTAPE_TAG, "Main unkndown record type: %d.", v->eRecType);
        return nullptr;
    }
    SetRecordDuration(mf, int(mainCfg.uDuration));
    // Zeroed memory lets DestroyVideoTape run on a half-built object: a tape not yet created is a
    // null pointer, which DestroyTape ignores.
    TVideoTape *p = static_cast<TVideoTape *>(calloc(1, sizeof(TVideoTape)));
    if (!p) {
        DestroyMediaFile(mf);
        KZ_LOGE(VIDTAPE_TAG, "Allocate video tape fail.");
        return nullptr;
    }
    p->hMediaFile = mf;
    p->pMain = CreateTape(&mainCfg);
    if (!p->pMain) {
        KZ_LOGE(VIDTAPE_TAG, "Create main video tape object fail.");
        DestroyVideoTape(p);
        return nullptr;
    }
    KZ_LOGI(VIDTAPE_TAG, "Create main video tape object success.");
    TTapeCfg subCfg;
    if (!subTapeCfg(v, &mainCfg, &subCfg)) {
        DestroyVideoTape(p);
        KZ_LOGE(VIDTAPE_TAG, "Sub unkndown record type: %d.", v->eRecType);
        return nullptr;
    }
    p->pSub = CreateTape(&subCfg);
    if (!p->pSub) {
        DestroyVideoTape(p);
        KZ_LOGE(VIDTAPE_TAG, "Create sub video tape fail.");
        return nullptr;
    }
    KZ_LOGI(VIDTAPE_TAG, "Create sub video tape success.");
    return p;
}

void DestroyVideoTape(TVideoTape *p)
{
    if (!p)
        return;
    // Both tapes go before the media file, because closing a tape's open file still uses the media
    // file handle.
    DestroyTape(p->pMain);
    std::printf("Main video tape destroy success.\n");
    DestroyTape(p->pSub);
    std::printf("Sub video tape destroy success.\n");
    DestroyMediaFile(p->hMediaFile);
    std::printf("Media file destory success.\n");
    std::fflush(stdout);
    // The address is turned into text while the object still exists, so that the last log line
    // does not use a freed pointer.
    char was[32];
    std::snprintf(was, sizeof was, "%p", static_cast<void *>(p));
    std::memset(p, 0, sizeof *p);
    free(p);
    KZ_LOGI(VIDTAPE_TAG, "Destory video tape success: %s.", was);
}

// When disabling, each EnableTape call waits for its save thread to let go of its file before the
// media file is disabled and, on bCloseAll, its open files are ended. Closing them first would
// pull a file away from a thread still writing it.
void EnableVideoTape(TVideoTape *p, int bEnable, int bCloseAll)
{
    if (!p)
        return;
    if (p->pMain)
        EnableTape(p->pMain, bEnable);
    if (p->pSub)
        EnableTape(p->pSub, bEnable);
    SetMediaFileEnable(p->hMediaFile, bEnable);
    if (!bEnable && bCloseAll)
        CloseAllFile(p->hMediaFile);
}

// Stops both tapes but, unlike EnableVideoTape, leaves the media file enabled.
void PauseKZTape(TVideoTape *p)
{
    if (!p) {
        KZ_LOGE(VIDTAPE_TAG, "Pause kz-tape, object is NULL.");
        return;
    }
    if (p->pMain)
        EnableTape(p->pMain, 0);
    if (p->pSub)
        EnableTape(p->pSub, 0);
}

void ResumeKZTape(TVideoTape *p)
{
    if (!p) {
        KZ_LOGE(VIDTAPE_TAG, "Pause kz-tape, object is NULL.");
        return;
    }
    if (p->pMain)
        EnableTape(p->pMain, 1);
    if (p->pSub)
        EnableTape(p->pSub, 1);
}

// 0 tells the caller that a new clip is needed. The sub tape is asked only after the main tape has
// accepted, so a refusal by the main tape leaves the sub tape unmarked.
int SetTapesUrgentVideo(TVideoTape *p, int bOn)
{
    if (!p) {
        KZ_LOGE(VIDTAPE_TAG, "Set urgent video, object is NULL.");
        return 0;
    }
    int r = SetTapeUrgentVideo(p->pMain, bOn);
    if (r)
        r = SetTapeUrgentVideo(p->pSub, bOn);
    KZ_LOGI(VIDTAPE_TAG, "Set urgent video status %d.", bOn);
    return r;
}

int GetTapesUrgentVideo(TVideoTape *p)
{
    if (!p) {
        KZ_LOGE(VIDTAPE_TAG, "Get urgent video, object is NULL.");
        return 0;
    }
    return (p->pMain && GetTapeUrgentVideo(p->pMain)) || (p->pSub && GetTapeUrgentVideo(p->pSub)) ? 1 : 0;
}

void ACDC_TAPE_UpdateMDTime(TVideoTape *p)
{
    if (!p) {
        KZ_LOGE(VIDTAPE_TAG, "Update move detect video time, object is NULL.");
        return;
    }
    KZDC_REC_UpdateMDTime(p->pMain);
    KZDC_REC_UpdateMDTime(p->pSub);
}

// Builds a tape in one of two modes. With the cache, a save thread pulls frames from the encoder's
// cache (TapeSaveTrdEx); without it, the encoder pushes frames into SendMF2File. Both end in
// SaveTapeFrame. The encoder and media file handles must outlive the tape.
TTape *CreateTape(const TTapeCfg *c)
{
    if (!c || !c->hEncoder || !c->hMediaFile) {
        KZ_LOGE(KZTAPE_TAG, "Create video tape, encoder(%p) or file(%p) object is NULL.",
                c ? static_cast<void *>(c->hEncoder) : nullptr, c ? c->hMediaFile : nullptr);
        return nullptr;
    }
    const MediaAudioInCfg *ai = GetAudioInCfg();
    if (!ai) {
        KZ_LOGE(KZTAPE_TAG, "Get audio config fail.");
        return nullptr;
    }
    TTape *t = new (std::nothrow) TTape();
    if (!t) {
        KZ_LOGE(KZTAPE_TAG, "Allocate video tape fail.");
        return nullptr;
    }
    // A failed lock is not reported here; it is checked together with the muxer below, so that one
    // cleanup serves both.
    t->hMuxLock = CreateLock();
    const int h264 = IsH264Enc(c->hEncoder);
    // Whatever is configured other than MPEG-TS is recorded as MP4.
    t->uMuxType = GetAVMuxType() == KZ_MUX_TS ? KZ_MUX_TS : KZ_MUX_MP4;
    if (t->uMuxType == KZ_MUX_MP4) {
        TMp4EncParam mp{c->uWidth, c->uHeight, c->uFPS, 2048, ai->u32SampleRate, 1024, h264 ? 1u : 0u,
                        (c->uFlags & TAPE_FLAG_THUMB) ? 1u : 0u, 0, 0, 0};
        t->hMux = KZ_NewMp4Encode(&mp);
    } else {
        t->hMux = NewTSEncode(int(c->uWidth), int(c->uHeight), int(c->uFPS), h264, int(ai->u32SampleRate), 1024);
    }
    if (!t->hMux || !t->hMuxLock) {
        freeTape(t);
        KZ_LOGE(KZTAPE_TAG, "Create TSEncoder fail.");
        return nullptr;
    }
    // The fields come first: the encoder's sink thread may call the tape as
    // soon as it is registered.
    t->uRecTime = c->uDuration ? c->uDuration : 60;
    t->uFPS = c->uFPS;
    t->pfnStatus = c->pfnStatus;
    t->bTimeLapse = c->bTimeLapse;
    t->uFlags = c->uFlags;
    t->pMediaFile = c->hMediaFile;
    t->index = c->index;
    t->chnl = c->chnl;
    t->pEncoder = c->hEncoder;
    t->eRecType = c->eRecType;
    t->eStreamType = c->eStreamType;
    // -1 means no urgent mark. A tape created with a mark starts with one urgent file, and its
    // window opens at the first saved video frame, because uUgtBegin is still 0.
    t->enUgtType = c->bUrgent ? int32_t(GetUrgLockType()) : -1;
    t->nUgtFiles = c->bUrgent ? 1 : 0;
    t->hUgtLock = CreateLock();
    if (!t->hUgtLock) {
        freeTape(t);
        KZ_LOGE(KZTAPE_TAG, "Create save thread fail.");
        return nullptr;
    }
    t->bEnable = 1;
    bool ok;
    // Both sides must agree: the tape asks for the cache and the encoder must keep one. Otherwise
    // the tape takes the sink path.
    if ((c->uFlags & TAPE_FLAG_CACHE) && IsEncUseCache(c->hEncoder)) {
        t->bCache = 1;
        // The thread does not run yet. It is started by ResumeThread near the end, after the
        // motion flag, the sync state and the thread name are set.
        t->hSaveTrd = CreateThread(TapeSaveTrdEx, 1, t);
        ok = t->hSaveTrd != nullptr;
        if (!ok)
            KZ_LOGE(KZTAPE_TAG, "Cache enabled, but create save thread fail.");
        else
            KZ_LOGI(KZTAPE_TAG, "Create save thread with cache.");
    } else {
        t->bCache = 0;
        ok = AddEncESSink(c->hEncoder, SendMF2File, t) != 0;
        if (!ok)
            KZ_LOGE(KZTAPE_TAG, "Create tape, add encode ES sink fail.");
        else
            KZ_LOGI(KZTAPE_TAG, "Create tape without cache.");
    }
    if (!ok) {
        freeTape(t);
        KZ_LOGE(KZTAPE_TAG, "Create save thread fail.");
        return nullptr;
    }
    // Creating a motion tape adds bit 1 and keeps the other bits; creating a tape of another type
    // clears them all, pending end requests included.
    pthread_mutex_lock(&g_tMDMutex);
    if (t->eRecType == TAPE_REC_MOTION)
        g_nMDTapeFlag |= 1;
    else
        g_nMDTapeFlag = 0;
    pthread_mutex_unlock(&g_tMDMutex);
    // read before the save thread runs, which sets it at each file switch
    const uint32_t recTime = uint32_t(t->uRecTime);
    if (t->hSaveTrd) {
        pthread_mutex_lock(&g_rsLock);
        // A change between time-lapse and normal recording restarts the time sync and forgets the
        // file name. The main and sub tape carry the same value, so the first of the pair does
        // this and the second finds it done.
        if (t->bTimeLapse != g_bResetSync) {
            g_bResetSync = t->bTimeLapse;
            ResetSync();
            ClearFileName();
        }
        pthread_mutex_unlock(&g_rsLock);
        char name[32];
        std::snprintf(name, sizeof name, "KZDC-Tape%d-%d", t->chnl, t->index);
        SetThreadName(t->hSaveTrd, name);
        ResumeThread(t->hSaveTrd);
    }
    KZ_LOGI(KZTAPE_TAG,
            "Tape create, b264: %d, index: %d chnl: %d w: %u h: %u FPS: %u time: %u cache: %d eRecType: %d, "
            "enUgtType: %d",
            h264, t->index, t->chnl, c->uWidth, c->uHeight, c->uFPS, recTime, t->bCache,
            t->eRecType, t->enUgtType.load());
    return t;
}

void DestroyTape(TTape *t)
{
    if (!t)
        return;
    KZ_LOGI(KZTAPE_TAG, "Enter Destroy tape, chnl: %d, index: %d.", t->chnl, t->index);
    // The frame source is cut off first, the sink here or the save thread below, before the file
    // and the muxer that it uses are taken down.
    if (!t->bCache) {
        DelEncESSink(t->pEncoder, SendMF2File, t);
        std::printf("Remove sink from video encode object: %d.\n", t->chnl);
    }
    if (t->hSaveTrd) {
        DestroyThread(t->hSaveTrd);
        t->hSaveTrd = nullptr;
    }
    std::printf("Destroy save thread: %d.\n", t->chnl);
    // A clip that reached its end has reported its stop in CheckFinish already; this covers a tape
    // destroyed while still recording.
    if (!t->bStopNotified)
        ReportTapeStatus(t, TAPE_STAT_STOP, int(t->uRecTime), int(t->uRecTime));
    t->pEncoder = nullptr;
    std::printf("Destroy thumb object: %d.\n", t->chnl);
    // The file is completed while the muxer still exists, since closing an MP4 goes through it.
    CloseMDFile(t);
    Lock(t->hMuxLock);
    if (t->uMuxType == KZ_MUX_TS)
        DelTSEncode(t->hMux);
    else
        KZ_DelMp4Encode(t->hMux);
    // Tells freeTape that the muxer is gone, so that it is not deleted a second time.
    t->hMux = nullptr;
    UnLock(t->hMuxLock);
    std::printf("KZ_DelMp4Encode.\n");
    std::printf("Close media file: %d.\n", t->chnl);
    std::fflush(stdout);
    KZ_LOGI(KZTAPE_TAG, "Free video tape, chnl: %d, index: %d.", t->chnl, t->index);
    freeTape(t);
}

// Switches the tape on or off. A tape that has switched itself off, after a finished clip or too
// many errors, already has the wanted state when it is disabled, so the call returns at once
// without waiting.
void EnableTape(TTape *t, int bEnable)
{
    const int want = bEnable ? 1 : 0;
    if (!t || t->bEnable.load() == want) {
        KZ_LOGI(KZTAPE_TAG, "Enable tape, object: %p, status same: %d.", static_cast<void *>(t), want);
        return;
    }
    // Each change of state starts the counts afresh. uFileCount also steers the urgent step in
    // UpdateUrgentWindow, so a resumed tape counts as having no earlier file.
    t->nErrCount = 0;
    t->uFileCount = 0;
    if (want) {
        t->bWaiting = 0;
        t->bEnable = 1;
        KZ_LOGI(KZTAPE_TAG, "Enable tape: %p, enabled: %d.", static_cast<void *>(t), want);
        return;
    }
    // The save thread looks at bWaiting only after it has seen the tape disabled. Raising it first
    // lets the thread's first disabled pass close the file and answer.
    t->bWaiting = 1;
    t->bEnable = 0;
    KZ_LOGI(KZTAPE_TAG, "Enable tape: %p, enabled: %d.", static_cast<void *>(t), want);
    const uint64_t t0 = GetClockTime();
    for (int i = 0; i < 5 && t->bWaiting.load(); ++i)
        msSleep(10);
    KZ_LOGI(KZTAPE_TAG, "Waiting tape real paused, cost: %" PRIu64 " ms.", GetClockTime() - t0);
    // A cleared bWaiting means that the save thread has closed its file and now idles, so closing
    // here does not meet a write in progress.
    if (!t->bWaiting.load()) {
        CloseMDFile(t);
    } else {
        KZ_LOGW(KZTAPE_TAG, "Waiting for save finish fail, do not close media fil.");
        // The save thread closes the file itself when it gets to it; the
        // caller goes on to end every open file, which frees the writer
        // under a close still to come: wait for the thread (bounded).
        for (int i = 0; i < kBusySaveWaits && t->bWaiting.load(); ++i)
            msSleep(10);
        if (t->bWaiting.load())
            KZ_LOGE(KZTAPE_TAG, "Save thread of chnl %d still busy after %" PRIu64 " ms.", t->chnl,
                    GetClockTime() - t0);
    }
    std::printf("Waiting for close media file success.\n");
    std::fflush(stdout);
}

// Marks the recording as urgent. 1 means that the mark is taken or already covered, 0 that the
// tape has ended and a new clip is needed. The window itself is opened by the save path in
// UpdateUrgentWindow.
int SetTapeUrgentVideo(TTape *t, int bOn)
{
    if (!t) {
        KZ_LOGE(KZTAPE_TAG, "Set urgent video, object is NULL.");
        return 0;
    }
    Lock(t->hUgtLock);
    // Switching off changes nothing on the tape: a running mark ends with its clip in CheckFinish.
    if (!bOn) {
        UnLock(t->hUgtLock);
        return 1;
    }
    // A clip that has ended (its stop report sent, no file left to record)
    // does not take a new mark: the caller makes a new clip.
    if (GetUrgLockType() == 5 && t->bStopNotified && t->nUgtFiles < 1) {
        UnLock(t->hUgtLock);
        KZ_LOGI(KZTAPE_TAG, "Urgent videotape has stopped, return to recreate.");
        return 0;
    }
    // A mark already present keeps its type, even if the configured type has changed since. Zero
    // times make the next saved video frame open the window.
    if (t->enUgtType.load() == -1) {
        t->enUgtType = int32_t(GetUrgLockType());
        t->uUgtBegin = t->uUgtEnd = 0;
    }
    if (t->enUgtType.load() == 5) {
        const uint64_t now = t->uCurESPTS.load() / 1000;
        // An end of 0 means that the window has yet to open. With more than 10 s left the new mark
        // is covered too: for an end at 60000 ms, a mark at 45000 changes nothing, while one at
        // 52000 goes on to the extension below.
        if (t->uUgtEnd == 0 || t->uUgtEnd > now + 10000) {
            UnLock(t->hUgtLock);
            KZ_LOGI(KZTAPE_TAG, "Urgent video is recording.");
            return 1;
        }
        if (t->nUgtFiles < 1) {
            UnLock(t->hUgtLock);
            KZ_LOGI(KZTAPE_TAG, "Urgent videotape has stopped, return to recreate.");
            return 0;
        }
        // One further file is the limit; when it is already booked, the mark counts as taken.
        if (t->nUgtFiles != 1) {
            UnLock(t->hUgtLock);
            return 1;
        }
        // Books a second file. Without the clip flag the tape does not stop at the window's end
        // but switches file at the next key frame; SaveTapeFrame then counts back to 1 and clears
        // the window, and UpdateUrgentWindow opens a new one with the clip flag set again.
        t->nUgtFiles = 2;
        clearFlag(t, TAPE_FLAG_CLIP);
        setFlag(t, TAPE_FLAG_PROGRESS);
        t->bEnable = 1;
    }
    const int type = t->enUgtType.load();
    UnLock(t->hUgtLock);
    KZ_LOGI(KZTAPE_TAG, "Set urgent video status %d.", type);
    return 1;
}

int GetTapeUrgentVideo(TTape *t)
{
    return t && t->enUgtType.load() >= 0 ? 1 : 0;
}

// Called on new motion while a motion clip runs. The clip grows by one step until it has reached
// the total time, and then asks for a new file instead.
void KZDC_REC_UpdateMDTime(TTape *t)
{
    if (!t) {
        KZ_LOGE(KZTAPE_TAG, "object is NULL.");
        return;
    }
    if (t->eRecType != TAPE_REC_MOTION) {
        KZ_LOGW(KZTAPE_TAG, "Record type is not move detect.");
        return;
    }
    Lock(t->hUgtLock);
    // With a total of 60 s and a step of 10 s, a 50 s clip grows to 60 s; the next call finds
    // 60000 not below 60000 and takes the other branch. The last step may carry the clip past the
    // total by less than one step.
    if (t->uRecEnd - t->uRecBegin < 1000ull * GetMDTotalTime()) {
        t->uRecEnd += 1000ull * GetMDStepTime();
    } else {
        pthread_mutex_lock(&g_tMDMutex);
        // Bits 2, 4 and 8 are set in one go for the streams, so the first tape to reach its total
        // makes the others roll over too. The test for exactly 1 keeps a pending request from
        // being raised again.
        if (g_nMDTapeFlag == 1) {
            g_nMDTapeFlag |= 2 | 4 | 8;
            clearFlag(t, TAPE_FLAG_CLIP);
        }
        pthread_mutex_unlock(&g_tMDMutex);
    }
    UnLock(t->hUgtLock);
}

// Turns a tape's status into a notice for the user interface, and a stop also into an internal
// message that ends the parking or urgent recording. The notice is allocated first, so each early
// return after that must free it.
void OnEvtVidStatus(int status, int step, int total, int recType)
{
    MsgSendIPCMsg_T *m = GetMsgSendIPCMsg();
    if (!m)
        return;
    const bool park = recType >= TAPE_REC_PARK4 && recType <= TAPE_REC_MOTION;
    switch (status) {
    case TAPE_STAT_STOP:
        m->nMsgId = MD_MSG_URGENT_STOPPED;
        if (park) {
            KZ_LOGI(KZTAPE_TAG, "Parking video tape stopped.");
            if (MsgStopParkVideo_T *s = GetMsgStopParkVideo()) {
                s->nRecType = recType;
                PostMVCMsg(s);
            }
        } else {
            KZ_LOGI(KZTAPE_TAG, "Urgent video tape stopped.");
            if (MsgStopUrgentVideo_T *s = GetMsgStopUrgentVideo()) {
                s->bStop = 1;
                PostMVCMsg(s);
            }
        }
        break;
    case TAPE_STAT_STEP:
        m->nMsgId = MD_MSG_URGENT_STEP;
        KZ_LOGD(KZTAPE_TAG, "Urgent video record step: %d/%d.", step, total);
        break;
    case TAPE_STAT_START:
        m->nMsgId = MD_MSG_URGENT_STARTED;
        KZ_LOGI(KZTAPE_TAG, "Urgent video record start: %d/%d.", step, total);
        break;
    default:
        KZ_LOGE(KZTAPE_TAG, "Unknown video tape status: %d.", status);
        FreeMVCMsg(m);
        return;
    }
    // PARK4 to PARK6 send no notice to the user interface. This stands after the switch so that
    // their stop message has already been posted; motion clips do go on to the notice.
    if (recType >= TAPE_REC_PARK4 && recType <= TAPE_REC_PARK6) {
        FreeMVCMsg(m);
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, MD_PROGRESS_FMT, step, total);
    m->pszDest = MD_NAME_UI;
    m->pData = text;
    m->nLen = uint32_t(std::strlen(text));
    SendMVCMsg(m);
}

} // extern "C"
