// File player: recordings through parser, decoders and speaker; photos
// through one JPEG decode.
#include "kz_player.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "kz_aenc.h"
#include "kz_astreamout.h"
#include "kz_avparser.h"
#include "kz_common.h"
#include "kz_ivpsinfo.h"
#include "kz_vdecobjt.h"
#include "media_thread.h"

// Plays one file at a time on a worker thread and reports status and progress through callbacks.
// For a recording, the reader thread pulls packets from the parser, sends video to the decoder at
// a limited rate and audio to the audio decoder, which feeds the speaker output; landscape video
// passes through an IVPS stage before the frame callback. A photo is read whole and sent to the
// same decoder as one JPEG. StartPlayer builds the chain from its far end to the thread, and
// StopPlayer takes it apart and also cleans up after a failed start. Status and progress are
// shared under one lock.
#define TAG "Player"

namespace {
constexpr uint32_t kPaceUs = 16666;   // at most 60 video packets per second
constexpr uint32_t kOutWidth = 540;   // the upright screen
constexpr uint32_t kOutHeight = 960;
} // namespace

// The video decoder, the parser and the lock live as long as the player. The thread, the IVPS
// stage and the audio objects belong to one file; a null pointer means that there is nothing to
// tear down, which is how StopPlayer copes with a half-built chain.
struct KZPlayer {
    uint32_t u32Status;
    PlayerCallbacks stCb;
    // Guards u32Status and u32LastStep and is held during the callbacks. PausePlayer and
    // ResumePlayer call changeStatus with it held, so it has to be recursive.
    HANDLE hLock;
    // Highest second reported so far; a step must exceed it to be sent.
    uint32_t u32LastStep;
    uint32_t u32Total;
    uint32_t u32IntervalUs;
    HANDLE hThread;
    AVParser *pParser;
    KZVDecObjt *pVDec;
    TIVPSInfo *pIVPS;
    KZADecObjt *pADec;
    KZAStreamOut *pAOut;
    char szPath[PLAYER_PATH_MAX + 1];
    // Set before the chain is built, because needIVPS relies on it.
    uint8_t bPhoto;
};

namespace {

// Runs with the lock held, each time the status becomes PLAYING, so a resume comes through here
// too. For a photo the parser is closed and the total is 0.
void notifyStart(KZPlayer *p)
{
    p->u32LastStep = 0;
    p->u32Total = GetAVTtlTime(p->pParser);
    if (p->stCb.pfnStart)
        p->stCb.pfnStart(p->u32Total, p->stCb.pCtx);
}

// `report`: the status the callback is given (the stored one when 0).
void changeStatus(KZPlayer *p, uint32_t status, bool notify, uint32_t report = 0)
{
    Lock(p->hLock);
    // Makes repeated changes silent. When StopPlayer and the reader thread both set STOPPED, the
    // callbacks run once, for whichever comes first.
    if (status == p->u32Status) {
        KZ_LOGD(TAG, "Player already in status: %u.", status);
        UnLock(p->hLock);
        return;
    }
    // Stored before the callbacks run, so a callback that asks for the status gets the new one.
    p->u32Status = status;
    if (notify) {
        // The start callback comes before the status, the stop callback after it.
        if (status == PLAYER_STATUS_PLAYING)
            notifyStart(p);
        if (p->stCb.pfnStatus)
            p->stCb.pfnStatus(report ? report : status, p->stCb.pCtx);
        if (status == PLAYER_STATUS_STOPPED && p->stCb.pfnStop)
            p->stCb.pfnStop(0, p->stCb.pCtx);
    }
    KZ_LOGI(TAG, "Player change to status: %u.", status);
    UnLock(p->hLock);
}

// A step is reported only while the player plays, under the status lock: a
// stop that has reported its status is never followed by a step of the
// reader thread it has not joined yet.
void notifyStep(KZPlayer *p, uint32_t step, uint32_t total)
{
    if (!p->stCb.pfnStep)
        return;
    Lock(p->hLock);
    // Many packets share one second, but just the first of them gets through. A time that goes
    // back is dropped as well.
    if (p->u32Status == PLAYER_STATUS_PLAYING && step > p->u32LastStep) {
        p->u32LastStep = step;
        // The total is raised to the step when a packet lies past the announced duration, so
        // progress does not exceed it.
        p->stCb.pfnStep(step, step >= total ? step : total, p->stCb.pCtx);
    }
    UnLock(p->hLock);
}

// Read without the lock, as the reader thread polls it for every packet and during a pause.
uint32_t readStatus(const KZPlayer *p) { return __atomic_load_n(&p->u32Status, __ATOMIC_ACQUIRE); }

// True for landscape video: 1920x1080 needs the stage, while 1080x1920 and square pictures go
// straight from the decoder. Photos are sorted out before the parser is asked, since it has no
// file open then.
bool needIVPS(KZPlayer *p)
{
    uint32_t w = 0, h = 0;
    if (p->bPhoto || !GetResolution(p->pParser, &w, &h))
        return false;
    return w >= 1 && h >= 1 && w > h;
}

// The stage is stopped and unhooked from the decoder before it is destroyed, so the decoder keeps
// no sink that points to freed memory.
void delDecIVPS(KZPlayer *p)
{
    if (!p->pIVPS)
        return;
    StopIVPS(p->pIVPS);
    DelVDecSink(p->pVDec, SendMF2IVPS);
    DestroyIVPS(p->pIVPS);
    p->pIVPS = nullptr;
    KZ_LOGI(TAG, "Free IVPS object for video decode.");
}

// Returns 1 when no stage is needed or it has started. The parser must be open, as the picture
// size and frame rate come from it. If the start fails, the stage stays in pIVPS for StopPlayer to
// remove.
int addDecIVPS(KZPlayer *p)
{
    if (!needIVPS(p)) {
        KZ_LOGI(TAG, "No need IVPS, free IVPS object.");
        delDecIVPS(p);
        return 1;
    }
    if (!p->pIVPS) {
        int fps = GetAVFPS(p->pParser);
        // The parser returns 0 for a rate below one frame per second or an unknown one.
        if (fps < 1) {
            KZ_LOGE(TAG, "Get FPS fail: %d.", fps);
            fps = 25;
        }
        // The rate fields are 8 bits wide; without the clamp 256 would turn into 0.
        if (fps > 255)
            fps = 255;
        IVPSGroupCfg cfg;
        std::memset(&cfg, 0, sizeof cfg);
        cfg.nGrpId = 2;
        cfg.nEngine = 1;
        cfg.nWidth = kOutWidth;
        cfg.nHeight = kOutHeight;
        cfg.nSrcFrmRate = (uint8_t)fps;
        cfg.nDstFrmRate = (uint8_t)fps;
        cfg.nRotate = 3;
        cfg.nGrpFilter = 0;
        cfg.nPicFmt = 1;
        cfg.bPassThrough = 0;
        cfg.bOSD = 0;
        cfg.stDewrap.nDewrapType = -1;
        cfg.nSinkIdx = 0;
        cfg.nStream = 0;
        cfg.nFrmType = MF_TYPE_VDEC;
        p->pIVPS = CreateIVPS(&cfg, 1);
        if (!p->pIVPS) {
            KZ_LOGE(TAG, "Create IVPS object fail.");
            return 0;
        }
    }
    if (!AddVDecSink(p->pVDec, SendMF2IVPS, p->pIVPS)) {
        delDecIVPS(p);
        KZ_LOGE(TAG, "Add IVPS sink fail.");
        return 0;
    }
    const int r = StartIVPS(p->pIVPS);
    KZ_LOGI(TAG, "Create IVPS for decode success.");
    return r;
}

// Hooks the frame callback to the last stage of the chain, so addDecIVPS has to run first.
int addESSink(KZPlayer *p)
{
    if (p->pIVPS)
        return AddIVPSSink(p->pIVPS, -1, p->stCb.pfnFrame, p->stCb.pCtx);
    if (p->pVDec)
        return AddVDecSink(p->pVDec, p->stCb.pfnFrame, p->stCb.pCtx);
    KZ_LOGE(TAG, "Add player sink, object is NULL.");
    return 0;
}

// Makes the same choice as addESSink, so it must run while pIVPS is unchanged, before delDecIVPS.
void delESSink(KZPlayer *p)
{
    if (p->pIVPS)
        DelIVPSSink(p->pIVPS, p->stCb.pfnFrame, p->stCb.pCtx);
    else if (p->pVDec)
        DelVDecSink(p->pVDec, p->stCb.pfnFrame);
}

// True when the decoder took the record.
bool sendVideoFrame(KZPlayer *p, const AVPackInfo &pk)
{
    KZ_VDEC_STREAM_T s;
    std::memset(&s, 0, sizeof s);
    s.bEndOfFrame = 1;
    // The end mark goes out without address or length, which stay zero from the memset.
    if (pk.bEOS || !pk.pData) {
        s.bEndOfStream = 1;
    } else {
        s.u32StreamLen = pk.u32Len;
        s.pu8Addr = pk.pData;
        s.u64PTS = (uint64_t)pk.s64PTS;
    }
    const int32_t r = SendMF2VDec(p->pVDec, &s);
    if (r) {
        KZ_LOGE(TAG, "Send video stream fail with code: 0x%x.", (unsigned)r);
        return false;
    }
    // The end mark has no time of its own, so it moves no progress and needs no pacing.
    if (s.bEndOfStream)
        return true;
    notifyStep(p, pk.u32Time, p->u32Total);
    // Holds back the whole reader thread, audio included, as both kinds of packets come from the
    // same loop. A refused packet returns earlier, without this wait.
    usSleep(p->u32IntervalUs);
    return true;
}

// A refused audio packet is logged and playback goes on, unlike video, where the result decides
// what is reported at the end.
void sendAudioFrame(KZPlayer *p, const AVPackInfo &pk)
{
    AudioPacket a;
    a.pData = pk.pData;
    a.u32Len = pk.u32Len;
    a.bEOS = pk.bEOS || !pk.pData;
    if (!KZ_SendMF2ADec(p->pADec, &a))
        KZ_LOGE(TAG, "Send audio frame fail");
}

// Reads until the parser reports the end or the thread is told to terminate. Sending stays on this
// one thread, so packets reach the decoders in file order. Every way out sets STOPPED, which does
// nothing if StopPlayer has done so already.
void *readThread(void *arg)
{
    auto *p = static_cast<KZPlayer *>(arg);
    HANDLE self = GetCurThread();
    changeStatus(p, PLAYER_STATUS_PLAYING, true);
    bool ended = false, endTaken = false;
    uint32_t videoSent = 0;
    while (!ended) {
        // Termination is tested here too, or a paused player could keep its thread from ending.
        while (readStatus(p) == PLAYER_STATUS_PAUSED && !IsTerminate(self))
            msSleep(10);
        if (!IsTerminate(self)) {
            AVPackInfo pk;
            // `pk` is not initialised, so it is read only after a result of 1. A 0 is a skipped
            // packet, and the loop goes on.
            if (ReadOnFrame(p->pParser, &pk)) {
                ended = pk.bEOS != 0;
                if (pk.bVideo) {
                    const bool taken = sendVideoFrame(p, pk);
                    if (ended)
                        endTaken = taken;
                    else if (taken)
                        ++videoSent;
                } else {
                    sendAudioFrame(p, pk);
                }
            }
        }
        // Checked once per packet, so a stop waits for one send and one pacing sleep at most on
        // this side.
        if (IsTerminate(self)) {
            changeStatus(p, PLAYER_STATUS_STOPPED, true);
            return nullptr;
        }
    }
    // The end packet was a video one: the audio decoder gets its own.
    AVPackInfo eos;
    std::memset(&eos, 0, sizeof eos);
    eos.bEOS = 1;
    sendAudioFrame(p, eos);
    // A video the decoder made no picture of did not play: once the decoder
    // has taken the end of the stream, that is reported instead of an end.
    if (videoSent && endTaken) {
        while (!IsVDecEnded(p->pVDec) && !IsTerminate(self))
            msSleep(10);
        if (IsTerminate(self)) {
            changeStatus(p, PLAYER_STATUS_STOPPED, true);
            return nullptr;
        }
    }
    if (videoSent && !GetVDecPictures(p->pVDec)) {
        KZ_LOGE(TAG, "No picture decoded from %u video packets: %s.", videoSent, p->szPath);
        // The stored status is STOPPED, while the callback gets FAILED. A later StopPlayer finds
        // the status unchanged and reports nothing more.
        changeStatus(p, PLAYER_STATUS_STOPPED, true, PLAYER_STATUS_FAILED);
        return nullptr;
    }
    // Brings progress to the full length, as the last packet usually lies below it. It must come
    // before STOPPED, because steps are dropped once the player is not playing.
    notifyStep(p, p->u32Total, p->u32Total);
    changeStatus(p, PLAYER_STATUS_STOPPED, true);
    return nullptr;
}

// The whole photo, or null (logged). A file larger than the decoder's stream
// buffer is refused before anything is read; the file is only read (a photo
// the card keeps read-only opens too).
uint8_t *readImage(const char *path, uint32_t *size)
{
    char full[PATH_MAX];
    FILE *f = kz_path(path, full, sizeof full) ? std::fopen(full, "rbe") : nullptr;
    if (!f) {
        KZ_LOGE(TAG, "Open file: %s fail: %d.", path, errno);
        return nullptr;
    }
    // Stays -1 when the seek fails, so the size test below refuses the file.
    long len = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        len = std::ftell(f);
    if (len <= 0 || (unsigned long)len > PLAYER_IMAGE_MAX || std::fseek(f, 0, SEEK_SET) != 0) {
        KZ_LOGE(TAG, "Image size refused: %ld.", len);
        std::fclose(f);
        return nullptr;
    }
    auto *data = static_cast<uint8_t *>(MallocNew("player", __FUNCTION__, (size_t)len));
    if (!data) {
        KZ_LOGE(TAG, "Allocate data for image fail: %ld.", len);
        std::fclose(f);
        return nullptr;
    }
    const size_t got = std::fread(data, 1, (size_t)len, f);
    std::fclose(f);
    // A partly read picture is dropped instead of being passed to the decoder.
    if (got != (size_t)len) {
        KZ_LOGE(TAG, "Read file fail: %u / %ld.", (unsigned)got, len);
        FreeNew(data);
        return nullptr;
    }
    *size = (uint32_t)len;
    return data;
}

// Sends the photo as a single frame, then the end mark, and stops. There is no pacing and no check
// for termination, so a stop waits until the thread is through.
void *jpegThread(void *arg)
{
    auto *p = static_cast<KZPlayer *>(arg);
    KZ_LOGI(TAG, "Jpeg decoder thread+++.");
    changeStatus(p, PLAYER_STATUS_PLAYING, true);
    uint32_t size = 0;
    uint8_t *data = readImage(p->szPath, &size);
    KZ_VDEC_STREAM_T s;
    std::memset(&s, 0, sizeof s);
    if (data) {
        s.u32StreamLen = size;
        s.pu8Addr = data;
        s.bEndOfFrame = 1;
        const int32_t r = SendMF2VDec(p->pVDec, &s);
        if (r)
            KZ_LOGE(TAG, "Send image to stream fail with code: 0x%x.", (unsigned)r);
        FreeNew(data);
        KZ_LOGI(TAG, "Display image finished: %s.", p->szPath);
    } else {
        KZ_LOGE(TAG, "Read image %s fail.", p->szPath);
    }
    // The end mark is sent even if the photo could not be read. The record is cleared first, as it
    // still holds the address of the freed data.
    std::memset(&s, 0, sizeof s);
    s.bEndOfFrame = 1;
    s.bEndOfStream = 1;
    const int32_t r = SendMF2VDec(p->pVDec, &s);
    KZ_LOGI(TAG, "Send end of stream: 0x%x.", (unsigned)r);
    changeStatus(p, PLAYER_STATUS_STOPPED, true);
    KZ_LOGI(TAG, "Jpeg decoder thread---.");
    return nullptr;
}

// Builds the chain for a recording. The parser comes first, since the IVPS stage needs its picture
// size, and the thread last, since it uses everything else. A failure returns 0 after StopPlayer
// has removed what was built; for the parser, StartPlayer does that.
int newVideoDec(KZPlayer *p)
{
    if (!OpenAVParser(p->pParser, p->szPath)) {
        KZ_LOGE(TAG, "Open AV parser fail: %s.", p->szPath);
        return 0;
    }
    if (!StartVDec(p->pVDec, VDEC_PT_H264)) {
        KZ_LOGE(TAG, "Start video decode fail.");
        StopPlayer(p);
        return 0;
    }
    ADecCfg acfg{0, 0};
    p->pADec = KZ_CreateADecoder(&acfg);
    if (!p->pADec) {
        KZ_LOGE(TAG, "Create audio decoder fail.");
        StopPlayer(p);
        return 0;
    }
    KZ_LOGI(TAG, "Create audio decoder success.");
    AStreamParam op{16000, 2, 0};
    p->pAOut = KZ_CreateAudioStreamOut(&op);
    if (!p->pAOut) {
        KZ_LOGE(TAG, "Create audio stream out fail.");
        StopPlayer(p);
        return 0;
    }
    KZ_LOGI(TAG, "Open audio stream out success.");
    // Linked before either side starts, so no decoded sound comes out without a receiver.
    KZ_AddADecSink(p->pADec, KZ_SendMF2AStreamOut, p->pAOut);
    if (!KZ_StartAudioStreamOut(p->pAOut)) {
        KZ_LOGE(TAG, "Start audio stream out fail.");
        // Destroyed and cleared here, so that StopPlayer does not stop an output that has not
        // started.
        KZ_DestroyAudioStreamOut(p->pAOut);
        p->pAOut = nullptr;
        StopPlayer(p);
        return 0;
    }
    if (!KZ_StartADecoder(p->pADec)) {
        KZ_LOGE(TAG, "Start audio decoder fail.");
        StopPlayer(p);
        return 0;
    }
    if (!addDecIVPS(p)) {
        KZ_LOGE(TAG, "Create Dec-IVPS fail.");
        StopPlayer(p);
        return 0;
    }
    if (!addESSink(p)) {
        StopPlayer(p);
        return 0;
    }
    p->u32IntervalUs = kPaceUs;
    if (!startNamedThread(p->hThread, readThread, p, "KZDC-PReader")) {
        KZ_LOGE(TAG, "Create read thread fail.");
        StopPlayer(p);
        return 0;
    }
    KZ_LOGI(TAG, "Start player success.");
    return 1;
}

int newImageDec(KZPlayer *p)
{
    if (!StartVDec(p->pVDec, VDEC_PT_JPEG)) {
        KZ_LOGE(TAG, "Start jpeg decode fail.");
        StopPlayer(p);
        return 0;
    }
    // The result can be ignored: with bPhoto set this takes the path without a stage, which
    // returns 1.
    addDecIVPS(p);
    if (!addESSink(p)) {
        StopPlayer(p);
        return 0;
    }
    p->u32IntervalUs = kPaceUs;
    if (!startNamedThread(p->hThread, jpegThread, p, "KZDC-JpegTrd")) {
        KZ_LOGE(TAG, "Create jpeg thread fail.");
        StopPlayer(p);
        return 0;
    }
    KZ_LOGI(TAG, "Start jpeg player success.");
    return 1;
}

} // namespace

extern "C" {

// Collects the extension backwards, up to 7 characters, then turns it round: "a.JPEG" gives
// "GEPJ", then "JPEG", and matches in either case. A slash ends the search, so a dot in a folder
// name does not count, and a longer extension is no photo.
int IsPhotoPath(const char *path)
{
    if (!path)
        return 0;
    char rev[8] = {};
    size_t n = std::strlen(path), k = 0;
    bool dot = false;
    while (n > 0 && k < 7) {
        const char c = path[--n];
        if (c == '.') {
            dot = true;
            break;
        }
        if (c == '/')
            break;
        rev[k++] = c;
    }
    rev[k] = 0;
    KZ_LOGD(TAG, "[DEBUG] File extension is: %s.", rev);
    if (!dot)
        return 0;
    char ext[8] = {};
    for (size_t i = 0; i < k; ++i)
        ext[i] = rev[k - 1 - i];
    return !strcasecmp(ext, "jpg") || !strcasecmp(ext, "jpeg");
}

// Returns null if any lasting part cannot be made, after freeing the others. The callbacks are
// copied, so the caller's structure may go, but pCtx must stay valid as long as the player.
KZPlayer *CreatePlayer(const PlayerCallbacks *cb)
{
    auto *p = static_cast<KZPlayer *>(MallocNew("player", __FUNCTION__, sizeof(KZPlayer)));
    if (p)
        p->pVDec = CreateVDec();
    if (!p || !p->pVDec) {
        KZ_LOGE(TAG, "Create video decode fail.");
        if (p)
            FreeNew(p);
        return nullptr;
    }
    if (cb)
        p->stCb = *cb;
    p->u32Status = PLAYER_STATUS_IDLE;
    p->pParser = CreateAVParser();
    p->hLock = CreateLock();
    if (!p->pParser || !p->hLock) {
        KZ_LOGE(TAG, "Create player parser or lock fail.");
        DestroyVDec(p->pVDec);
        DestroyAVParser(p->pParser);
        if (p->hLock)
            DestroyLock(p->hLock);
        FreeNew(p);
        return nullptr;
    }
    return p;
}

// StopPlayer comes first, since it ends the thread that uses the decoder, the parser and the lock.
void DestroyPlayer(KZPlayer *p)
{
    if (!p) {
        KZ_LOGE(TAG, "Trying to destroy a NULL player.");
        return;
    }
    StopPlayer(p);
    if (p->hThread) {
        DestroyThread(p->hThread);
        p->hThread = nullptr;
    }
    DestroyVDec(p->pVDec);
    DestroyAVParser(p->pParser);
    DestroyLock(p->hLock);
    FreeNew(p);
    KZ_LOGI(TAG, "Player destroy.");
}

// Returns 1 once the worker thread has been started; trouble in the data itself shows up later,
// through the callbacks.
int StartPlayer(KZPlayer *p, const char *path)
{
    if (!p) {
        KZ_LOGE(TAG, "Start player, player object is NULL.");
        return 0;
    }
    // Runs before the path is checked, so a bad path also ends whatever was playing.
    StopPlayer(p);
    const size_t len = path ? std::strlen(path) : 0;
    if (!len || len > PLAYER_PATH_MAX) {
        // Never cut a path and open another file.
        KZ_LOGE(TAG, "Start play file fail, path length: %u.", (unsigned)len);
        return 0;
    }
    // The length is at most PLAYER_PATH_MAX and the field is one byte larger, so the terminator
    // fits.
    std::memcpy(p->szPath, path, len + 1);
    p->bPhoto = IsPhotoPath(p->szPath) ? 1 : 0;
    const int ok = p->bPhoto ? newImageDec(p) : newVideoDec(p);
    if (!ok) {
        // May be the second stop after a failure. The first one cleared the pointers, so this
        // finds little left to do.
        StopPlayer(p);
        KZ_LOGE(TAG, "Start play file fail: %s.", p->szPath);
        return 0;
    }
    KZ_LOGI(TAG, "Start play file: %s.", p->szPath);
    return 1;
}

// Takes the chain down from source to output. It may be called in any state. It must not be called
// from a callback on the worker thread, which would then wait for itself.
void StopPlayer(KZPlayer *p)
{
    if (!p) {
        KZ_LOGE(TAG, "Stop player, player object is NULL.");
        return;
    }
    KZ_LOGI(TAG, "Stop player+++.");
    // Unhooked first, so that frames still in the decoder no longer reach the caller while the
    // rest is taken down.
    delESSink(p);
    // Also releases a paused reader, which waits for as long as the status is PAUSED.
    changeStatus(p, PLAYER_STATUS_STOPPED, true);
    KZ_LOGD(TAG, "Begin destroy all object and thread.");
    // The lock is not held here, because the thread takes it to report steps and status and could
    // otherwise not finish.
    if (p->hThread) {
        DestroyThread(p->hThread);
        p->hThread = nullptr;
        KZ_LOGI(TAG, "Stop read thread success.");
    }
    // Possible only once the thread is gone, as it sends to this decoder. The decoder in turn
    // feeds the IVPS stage, which is therefore removed after it.
    StopVDec(p->pVDec);
    delDecIVPS(p);
    // The audio decoder goes before the output that it feeds.
    if (p->pADec) {
        KZ_StopADecoder(p->pADec);
        KZ_DestroyADecoder(p->pADec);
        p->pADec = nullptr;
        KZ_LOGI(TAG, "Stop audio decoder.");
    }
    if (p->pAOut) {
        KZ_StopAudioStreamOut(p->pAOut);
        KZ_DestroyAudioStreamOut(p->pAOut);
        p->pAOut = nullptr;
        KZ_LOGI(TAG, "Stop audio stream out.");
    }
    // Last, when nothing reads packets any more; it also clears the total time.
    CloseAVParser(p->pParser);
    KZ_LOGI(TAG, "Close AV parser.");
    KZ_LOGI(TAG, "Stop play file: %s.", p->szPath);
}

// Only a playing player can pause. The reader thread notices before its next packet, so one may
// still go out.
void PausePlayer(KZPlayer *p)
{
    if (!p) {
        KZ_LOGE(TAG, "Pause player, player object is NULL.");
        return;
    }
    // Held over both the test and the change, so that a stop in between cannot be overwritten with
    // PAUSED.
    Lock(p->hLock);
    if (p->u32Status == PLAYER_STATUS_PLAYING)
        changeStatus(p, PLAYER_STATUS_PAUSED, true);
    else
        KZ_LOGW(TAG, "Pause player, not playing: %u.", p->u32Status);
    UnLock(p->hLock);
}

void ResumePlayer(KZPlayer *p)
{
    if (!p) {
        KZ_LOGE(TAG, "Resume player, player object is NULL.");
        return;
    }
    // As in PausePlayer, a stop cannot slip in between the test and the change and be undone.
    Lock(p->hLock);
    if (p->u32Status == PLAYER_STATUS_PAUSED)
        changeStatus(p, PLAYER_STATUS_PLAYING, true);
    else
        KZ_LOGW(TAG, "Resume player, not paused: %u.", p->u32Status);
    UnLock(p->hLock);
}

uint32_t GetPlayerStatus(KZPlayer *p) { return p ? readStatus(p) : 0; }

} // extern "C"
