// The save path of a tape: the save thread over the pre-record cache, the
// encoder sink path, file switching, time-lapse stamps, waiting for a key
// frame after a lost one, the slow-card window, the urgent window, the end of
// clips and the recording's thumbnail.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kz_asyn_file.h"
#include "kz_asyn_file_mgr.h"
#include "kz_deadchk.h"
#include "kz_frmmon.h"
#include "kz_mediacfg.h"
#include "kz_mp4mux.h"
#include "kz_space_check.h"
#include "kz_sys.h"
#include "kz_thumb.h"
#include "kz_timesync.h"
#include "kzdc_tsmux.h"
#include "record_internal.h"
#include "tape_internal.h"

using namespace kztape;

namespace {

constexpr uint32_t kLargeFrame = 4194304;
constexpr uint32_t kPosNone = AVCACHE_POS_NONE;

bool isAudio(const ESDataInfo *f) { return (f->uFlags & ES_FLAG_AUDIO) != 0; }
bool isKey(const ESDataInfo *f) { return (f->uFlags & ES_FLAG_KEY) != 0; }

// The time-lapse frame rate: 28 fps sources record at 27.5.
float lapseRate(const TTape *t) { return t->uFPS == 28 ? 27.5f : float(t->uFPS); }

// Wall-clock seconds of the frame that opens the next file.
void setFileTime(TTape *t, const ESDataInfo *f, const char *where)
{
    uint64_t now = 0;
    const int64_t wall = kz_clock_wall_s();
    int32_t r = KZ_SYS_GetCurPTS(&now);
    int64_t offset;
    if (r != 0) {
        KZ_LOGE(KZTAPE_TAG, "Get current pts faild, error 0x%x", unsigned(r));
        offset = 0;
        t->uFileTime = uint64_t(wall);
    } else {
        // The frame may have waited in the cache, so its own stamp is moved to wall-clock time.
        // With the wall clock at 1000 s, the stamp clock at 50 s and the frame at 45 s, the offset
        // is 950 and the file time 995, not 1000. If the stamp clock cannot be read, the current
        // wall time is used.
        offset = wall - int64_t(now / 1000000);
        t->uFileTime = uint64_t(int64_t(f->u64PTS / 1000000) + offset);
    }
    std::printf("--------%s:frame pts:%lld--------\n", where, (long long)f->u64PTS);
}

// Tells whether the current file has reached its end before this frame. A uLapEnd of 0 selects the
// rule by time; otherwise the file ends by its number of frames.
bool isFinished(TTape *t, const ESDataInfo *f)
{
    // Audio does not end a file, and uRecBegin is 0 until the first video frame of the file is
    // written.
    if (isAudio(f) || t->uRecBegin == 0)
        return false;
    const uint64_t ms = f->u64PTS / 1000;
    if (t->uLapEnd == 0) {
        if (t->uRecEnd && ms > t->uRecEnd) {
            KZ_LOGW(KZTAPE_TAG, "[RS] Record finished %d, time: %" PRIu64 " - %" PRIu64 ", PTS: %" PRIu64 ", Count: %d.",
                    t->chnl, t->uRecBegin, t->uRecEnd, f->u64PTS, int(t->uFrameCount));
            return true;
        }
        // A begin flag from the encoder starts a new loop file even before its time is up. Clips
        // ignore it and run to their own end.
        if (!hasFlag(t, TAPE_FLAG_CLIP) && (f->uFlags & ES_FLAG_BEGIN)) {
            KZ_LOGI(KZTAPE_TAG,
                    "[RS] Record begin flag find %d, time: %" PRIu64 " - %" PRIu64 ", PTS: %" PRIu64
                    ", Count: %d, flag: %lu.",
                    t->chnl, t->uRecBegin, t->uRecEnd, f->u64PTS, int(t->uFrameCount), (unsigned long)f->uFlags);
            return true;
        }
        return false;
    }
    if (f->uFlags & ES_FLAG_BEGIN) {
        KZ_LOGI(KZTAPE_TAG, "[RS] Time-Lapse record begin flag finded: chnl %d,  PTS: %" PRIu64 ", Count: %d, flag: %lu.",
                t->chnl, f->u64PTS, int(t->uFrameCount), (unsigned long)f->uFlags);
        return true;
    }
    if (t->uFrameCount > t->uLapEnd) {
        KZ_LOGI(KZTAPE_TAG, "[RS] Time-Lapse record finished: chnl %d,  PTS: %" PRIu64 ", Count: %d, flag: %lu.",
                t->chnl, f->u64PTS, int(t->uFrameCount), (unsigned long)f->uFlags);
        return true;
    }
    return false;
}

// A new file must open on a key frame to be playable, so a loop file runs past uRecEnd until the
// next one comes. Clips do not switch here; CheckFinish ends them.
bool needSwitchFile(TTape *t, const ESDataInfo *f)
{
    return isKey(f) && !isAudio(f) && !hasFlag(t, TAPE_FLAG_CLIP) && isFinished(t, f);
}

// Replaces the source stamps of a time-lapse file, whose frames lie far apart, by stamps spread
// evenly over the playing time.
void ComputeTimeLapsePTS(TTape *t, ESDataInfo *f)
{
    const float r = lapseRate(t);
    // The stamp, in microseconds, that the last planned frame should get: 1800 frames at 30 fps
    // give 60000000 + 45000 = 60045000.
    const float target = float(t->uLapEnd) / r * 1000000.0f + 45000.0f;
    const int64_t remaining = int64_t(t->uLapEnd) - int64_t(t->uFrameCount);
    uint64_t pts;
    if (target <= float(t->uVFramePts) || remaining < 1) {
        pts = uint64_t((1000000.0f / r) * float(t->uFrameCount + 1));
    } else if (remaining == 1) {
        pts = uint64_t(target);
        KZ_LOGI(KZTAPE_TAG, "Pre uVFramePts %" PRIu64 ", cur uTimStmp %" PRIu64 " ", t->uVFramePts, pts);
    } else {
        // The time left is shared among the frames left, so rounding does not add up. The first of
        // those 1800 frames gets 60045000 / 1800 = 33358.
        t->uVFramePts += uint64_t((target - float(t->uVFramePts)) / float(remaining));
        pts = t->uVFramePts;
    }
    f->u64PTS = pts;
    t->uLapPts = t->uVFramePts = pts;
}

// Counts a frame lost to a full writer; the slow-card report goes out once
// per tape when the last minute's losses reach the configured limit.
void AddDropFrame(TTape *t)
{
    if (t->bSDSlowSent)
        return;
    // Starts at 1 for the frame being lost now, which enters its slot only after the sum is taken.
    uint32_t count = 1;
    const uint64_t now = GetClockTime();
    uint32_t slot;
    if (t->uDropBegin == 0) {
        std::printf("Begin time is ZERO.\n");
        t->uDropBegin = now;
        std::memset(t->aDropCount, 0, sizeof t->aDropCount);
        slot = 0;
    } else {
        const uint64_t s = (now - t->uDropBegin) / 1000;
        // After 120 s or more, none of the 60 one-second slots can still fall into the last
        // minute, so the window starts anew.
        if (s >= 120) {
            std::printf("Reset: %d.\n", int(s));
            t->uDropBegin = now;
            std::memset(t->aDropCount, 0, sizeof t->aDropCount);
            slot = 0;
        } else if (s < 60) {
            std::printf("Index is: %d.\n", int(s));
            for (uint64_t i = 0; i <= s; ++i)
                count += t->aDropCount[i];
            slot = uint32_t(s);
        } else {
            // The window slides forward. At 75 s the shift is 15: the oldest 15 slots fall out, 45
            // move down, the last 15 are cleared and the start moves on by 15 s. As s is below
            // 120, the shift is at most 59 and stays inside the array.
            const uint32_t shift = uint32_t(s - 60);
            t->uDropBegin += 1000ull * shift;
            if (shift) {
                std::memmove(t->aDropCount, t->aDropCount + shift, 60 - shift);
                std::memset(t->aDropCount + 60 - shift, 0, shift);
            }
            std::printf("index: %d src: %d.\n", 59, int(shift));
            for (uint8_t c : t->aDropCount)
                count += c;
            slot = 59;
        }
    }
    t->aDropCount[slot]++;
    if (count >= GetMaxLostFrmPerMin()) {
        SendSDCardSlow();
        KZ_LOGE(KZTAPE_TAG, "Send sd card slow message: %d.", t->chnl);
        t->bSDSlowSent = 1;
    } else {
        KZ_LOGW(KZTAPE_TAG, "Add frame drop: %d, count: %d.", t->chnl, int(count));
    }
}

// 1 when the frame is written or dropped by the writer rules, 0 on failure.
int WriteESMediaFile(TTape *t, ESDataInfo *f)
{
    // With no file open, the frame opens one itself. This happens at the tape's start and after
    // CloseMDFile, where no earlier file exists to switch from.
    if (!t->pFile) {
        setFileTime(t, f, "ValidFile");
        if (!SwitchFile(t)) {
            t->nErrCount++;
            return 0;
        }
    }
    if (t->uLapEnd)
        ComputeTimeLapsePTS(t, f);
    const bool audio = isAudio(f);
    // While waiting for a key frame, audio is passed over without being counted and other frames
    // count as lost. Both return 1, so the losses do not raise nErrCount and stop the tape.
    if (t->bWaitKey) {
        if (audio)
            return 1;
        if (!isKey(f)) {
            AddDropFrame(t);
            return 1;
        }
        t->bWaitKey = 0;
    }
    if (t->uMuxType == KZ_MUX_TS) {
        // The sum is made in 64 bits so that a large uLen cannot wrap. A frame of 1000 bytes makes
        // (1000 + 203) / 204 = 5 blocks, so 5 * 224 + 1024 = 2144 bytes.
        const uint64_t need = (uint64_t(f->uLen) + 203) / 204 * 224 + 1024;
        if (t->uTSBufLen < need) {
            const uint64_t size = (need + 15) / 16 * 16;
            // The result goes to a local first: when realloc fails, the old buffer is still valid
            // and still belongs to the tape.
            uint8_t *b = static_cast<uint8_t *>(realloc(t->pTSBuf, size_t(size)));
            if (!b) {
                KZ_LOGE(KZTAPE_TAG, "Allocate TS buffer fail.");
                return 0;
            }
            t->pTSBuf = b;
            t->uTSBufLen = uint32_t(size);
        }
    }
    // Built anew for each frame, because the TS buffer may just have moved.
    MDMuxInfo mux{t->hMux, t->uMuxType, t->pTSBuf, t->uTSBufLen};
    const int r = WriteMediaFile(t->pMediaFile, t->pFile, &mux, f);
    if (r > 0)
        return 1;
    // -1 is treated as a lost frame and not as an error, so a slow card feeds the drop statistics
    // and the tape keeps running.
    if (r == -1) {
        if (!audio) {
            AddDropFrame(t);
            t->bWaitKey = isKey(f) ? 1 : 0;
            KZ_LOGW(KZTAPE_TAG, "Write video frame fail, waiting for key: %d, chnl: %d.", t->bWaitKey, t->chnl);
        }
        return 1;
    }
    // Other failures are added up since the last file was opened; SaveTapeFrame disables the tape
    // when the count reaches 5.
    t->nErrCount++;
    KZ_LOGE(KZTAPE_TAG, "Trying to write MP4 file fail: %p-%d, error: %d.", static_cast<void *>(t), t->chnl, r);
    return 0;
}

// Starts the urgent window on the first video frame after a mark (the
// caller holds hUgtLock).
void UpdateUrgentWindow(TTape *t, uint64_t ms)
{
    const int type = t->enUgtType.load();
    // A begin of 0 means that a mark is set but its window is not open, either after a new mark or
    // after a file switch of type 5.
    if (type >= 0 && t->uUgtBegin == 0) {
        // With two files booked, the clip flag stays off so that the tape can roll over into the
        // second one.
        if (t->nUgtFiles < 2) {
            setFlag(t, TAPE_FLAG_CLIP);
            if (t->eStreamType == TAPE_STREAM_MAIN)
                setFlag(t, TAPE_FLAG_PROGRESS);
        }
        t->uRecTime = GetMediaCfg()->uRecTime;
        // Type 0 ends the clip 30 s after the mark, whatever end the file had.
        if (type == 0)
            t->uRecEnd = ms + 30000;
        t->uUgtBegin = t->uNotifyTime = ms;
        t->uUgtEnd = t->uRecEnd;
        t->uUgtStep = 1;
        const uint32_t files = t->uFileCount.load();
        switch (type) {
        case 0:
            // A mark within the first 30 s of a file, with an earlier file recorded, gives step 2;
            // otherwise the step stays 1.
            if (ms - t->uRecBegin <= 30000 && files > 1)
                t->uUgtStep = 2;
            break;
        case 1:
            if (files > 1)
                t->uUgtStep = 2;
            break;
        // Types 2 and 3 run to the end of the next file. With the clip flag off the current file
        // switches normally, and SaveTapeFrame sets the flag again on the new one. For a file
        // ending at 60000 ms and a recording time of 60 s, the window ends at 120000.
        case 2:
            t->uUgtStep = 2;
            clearFlag(t, TAPE_FLAG_CLIP);
            t->uUgtEnd += 1000 * t->uRecTime;
            break;
        case 3:
            t->uUgtStep = files <= 1 ? 2 : 3;
            clearFlag(t, TAPE_FLAG_CLIP);
            t->uUgtEnd += 1000 * t->uRecTime;
            break;
        case 5: {
            t->uUgtStep = 0;
            const uint64_t cur = t->uCurESPTS.load() / 1000;
            // The time counts from the newest encoder frame, since the save thread may still be
            // working through older ones. With the begin at 10000 ms, the encoder at 14000 and 15
            // s around, the end is 29000. While uCurESPTS is 0 the begin is used.
            t->uUgtEnd = (cur ? cur : t->uUgtBegin) + 1000ull * GetUrgAroundTime();
            t->uRecEnd = t->uUgtEnd;
            std::printf("Begin: %" PRIu64 " uCurESPTS: %" PRIu64 " End %" PRIu64 ".\n", t->uUgtBegin, cur, t->uUgtEnd);
            break;
        }
        default:
            break;
        }
        // Types 2 and 3 have no clip flag yet at this point; their state is set in SaveTapeFrame
        // after the switch.
        if (hasFlag(t, TAPE_FLAG_CLIP))
            SetUrgentVideoStat(1, t->uUgtStep);
        std::printf("Notify step, time: %" PRIu64 " Begin: %" PRIu64 " Notify: %" PRIu64 " End %" PRIu64 ".\n", ms,
                    t->uUgtBegin, t->uNotifyTime, t->uUgtEnd);
        // Has to follow the cases above, which settle the end and with it the total that is
        // reported.
        ReportTapeStatus(t, TAPE_STAT_START, 0, int((t->uUgtEnd - t->uUgtBegin) / 1000));
    } else if (t->eRecType == TAPE_REC_MOTION && ms == t->uRecBegin) {
        setFlag(t, TAPE_FLAG_CLIP);
        t->uRecEnd = ms + 1000ull * GetMDStepTime();
    }
}

// Ends a clip whose end time has passed.
void CheckFinish(TTape *t, const ESDataInfo *f)
{
    Lock(t->hUgtLock);
    pthread_mutex_lock(&g_tMDMutex);
    // Must come before the test below: a pending end request clears the clip flag, and the tape
    // then switches file instead of finishing here.
    CheckMDTapeFlag(t);
    if (!(hasFlag(t, TAPE_FLAG_CLIP) && isFinished(t, f))) {
        pthread_mutex_unlock(&g_tMDMutex);
        UnLock(t->hUgtLock);
        return;
    }
    // With the flag at 0, a late KZDC_REC_UpdateMDTime cannot raise an end request for a clip that
    // is over.
    g_nMDTapeFlag = 0;
    pthread_mutex_unlock(&g_tMDMutex);
    KZ_LOGI(KZTAPE_TAG, "Video tape finished, time: %" PRIu64 ", %" PRIu64 "->%" PRIu64 ".", f->u64PTS / 1000,
            t->uRecBegin, t->uRecEnd);
    if (t->nUgtFiles > 0)
        t->nUgtFiles--;
    // The tape stops itself unless an urgent file is still booked. In that case the next frame
    // finds no file and opens a new one.
    if (t->nUgtFiles < 1)
        t->bEnable = 0;
    CloseMDFile(t);
    // A clip without a mark reports its recording time, a marked one the length of its urgent
    // window.
    if (t->enUgtType.load() < 0) {
        ReportTapeStatus(t, TAPE_STAT_STOP, int(t->uRecTime), int(t->uRecTime));
    } else {
        const int len = int((t->uUgtEnd - t->uUgtBegin) / 1000);
        ReportTapeStatus(t, TAPE_STAT_STOP, len, len);
        if (t->nUgtFiles < 1) {
            clearFlag(t, TAPE_FLAG_CLIP);
            // Comes after the report, because ReportTapeStatus passes a loop recording's status on
            // only while the mark is set.
            t->enUgtType = -1;
        }
    }
    // Keeps DestroyTape from sending a second stop, and lets SetTapeUrgentVideo see that the clip
    // is over.
    t->bStopNotified = 1;
    UnLock(t->hUgtLock);
}

// Puts the stream's thumbnail into the file once.
void SaveThumb(TTape *t)
{
    KZ_LOGD(KZTAPE_TAG, "before save thumb file");
    ThumbFileInfo th{};
    const uint64_t beg = t->uBegTime.load();
    // a copy: the thumbnail thread writes the next picture into the slot
    std::vector<uint8_t> pic(THUMB_BUF_SIZE);
    if (CopyThumbFile(t->eStreamType, &th, pic.data(), uint32_t(pic.size())) && th.pData && th.u32Len) {
        // A picture older than the file's first frame belongs to an earlier recording. A begin of
        // 0 means that the save thread has not yet noted the start of this file.
        if (beg && th.u64PTS >= beg) {
            ESDataInfo f{th.pData, th.u32Len, ES_FLAG_THUMB, 0, 0};
            if (WriteESMediaFile(t, &f)) {
                t->bThumbSaved = 1;
                KZ_LOGI(KZTAPE_TAG, "thumb file saved");
            } else {
                KZ_LOGW(KZTAPE_TAG, "write thumb box fail");
            }
        } else {
            GenThumbFile(t->pEncoder);
            KZ_LOGI(KZTAPE_TAG, "thumb file(%" PRIu64 ") is not in range for uBegTime:%" PRIu64 ", StreamType %d",
                    th.u64PTS, beg, t->eStreamType);
        }
    } else {
        GenThumbFile(t->pEncoder);
        KZ_LOGI(KZTAPE_TAG, "get thumb file fail.");
    }
    KZ_LOGD(KZTAPE_TAG, "end save thumb file");
}

// First-frame sync: when the cache no longer holds the first frames of the
// current recording period, the encoder and the record time sync restart.
// True when the encoder was reset.
bool FirstFrameSync(TTape *t, const ESDataInfo *f)
{
    bool reset = false;
    pthread_mutex_lock(&g_rsLock);
    // The first tape to get here does the check for the others. A frame at 5000 ms with the period
    // starting at 2000 means that three seconds have been overwritten, so the encoder and the time
    // sync restart and the state becomes 2.
    if (g_uSyncState == 0) {
        g_uSyncState = 1;
        const uint64_t beg = KZDC_AVEC_GetBegTime(t->pEncoder);
        if (beg != 0 && f->u64PTS / 1000 > beg) {
            PauseAVEncode(t->pEncoder, 1);
            ResetSync();
            ResumeAVEncode(t->pEncoder);
            g_uSyncState = 2;
            reset = true;
        }
    } else if (g_uSyncState == 2) {
        PauseAVEncode(t->pEncoder, 1);
        ResumeAVEncode(t->pEncoder);
        reset = true;
    }
    pthread_mutex_unlock(&g_rsLock);
    return reset;
}

void report(const char *step) { UpdateTrd(step, nullptr, nullptr, TRD_CHK_NEVER); }

} // namespace

namespace kztape {

// Ends the current file and leaves the tape ready for another: with pFile null, the next frame
// that is written opens a new one. The lock keeps the muxer from being closed by the message
// thread and used by the save thread at once. It may be taken inside hUgtLock, as CheckFinish
// does, so do not take hUgtLock inside it.
void CloseMDFile(TTape *t)
{
    Lock(t->hMuxLock);
    if (t->uMuxType == KZ_MUX_MP4) {
        if (t->hMux)
            KZ_DestroyEsToMp4(t->hMux);
        else
            KZ_LOGE(KZTAPE_TAG, "Close media file, encoder is NULL.");
    } else if (t->pFile) {
        // The MPEG-TS muxer keeps no file: its writer ends when asked. The
        // muxer restarts here too, so that the next file, which the next
        // switch opens without a file to end, begins with its own tables
        // rather than waiting for a key frame to carry them.
        if (t->hMux)
            ResetTSEncode(t->hMux);
        FinishAsynFileOfRecord(t->pMediaFile, t->pFile, t->index);
    }
    t->pFile = nullptr;
    UnLock(t->hMuxLock);
}

// Ends the current file, if there is one, and opens the next. uFileTime must be set beforehand,
// which is why both callers run setFileTime first. The zeroed times make the next video frame
// count as the first of the file. Returns 1 on success.
int SwitchFile(TTape *t)
{
    MDFileInfo *prev = t->pFile;
    Lock(t->hMuxLock);
    // The muxer finishes the old file before the open below, which is handed that file as the
    // previous one.
    if (prev) {
        if (t->uMuxType == KZ_MUX_MP4)
            KZ_DestroyEsToMp4(t->hMux);
        else
            ResetTSEncode(t->hMux);
    }
    UnLock(t->hMuxLock);
    t->uRecTime = GetMediaCfg()->uRecTime;
    MDOpenInfo open{t->index, prev, t, hasFlag(t, TAPE_FLAG_THUMB) ? 1 : 0, int32_t(t->uMuxType)};
    // The previous file has ended either way (an MPEG-TS one is finished by
    // the open).
    t->pFile = OpenAsynMediaFile(t->pMediaFile, &open, uint32_t(t->uRecTime), GetEncBitrate(t->pEncoder),
                                 t->uFileTime);
    if (!t->pFile) {
        t->nErrCount++;
        KZ_LOGE(KZTAPE_TAG, "Create new media file failed.");
        return 0;
    }
    uint8_t *head = nullptr;
    int headSize = 0;
    // MP4 needs a buffer for its file head before the muxer can start; MPEG-TS goes without.
    if (t->uMuxType == KZ_MUX_MP4) {
        headSize = GetHeadBuffer(t->pFile->hAsynFile, &head);
        if (!head || headSize <= 0) {
            KZ_LOGE(KZTAPE_TAG, "Get head buffer fail.");
            CloseAsynMediaFile(t->pFile->hAsynFile);
            // Without this, the next frame would be written to a file that has just been closed.
            t->pFile = nullptr;
            return 0;
        }
    }
    // The error count belongs to one file: a good write does not clear it, a newly opened file
    // does.
    t->nErrCount = 0;
    t->uRecBegin = t->uRecEnd = t->uNotifyTime = 0;
    t->uLapPts = t->uVFramePts = 0;
    // The save thread sets this again from the next video frame, and SaveThumb compares pictures
    // with it.
    t->uBegTime = 0;
    if (t->bTimeLapse && !hasFlag(t, TAPE_FLAG_CLIP)) {
        // Frames the file should hold: 60 s from a 28 fps source give 60 * 27.5 = 1650. A clip is
        // measured by time even on a time-lapse tape.
        t->uLapEnd = uint32_t(float(t->uRecTime) * lapseRate(t));
        KZ_LOGI(KZTAPE_TAG, "Time lapse video tape [uLapEnd: %d]", int(t->uLapEnd));
    } else {
        t->uLapEnd = 0;
    }
    SetCurRecTime(t->uLapEnd ? t->uLapEnd : uint32_t(t->uRecTime));
    t->uFrameCount = 0;
    t->pFile->nDuration = int32_t(t->uRecTime);
    int r = -1;
    if (t->pFile->fd >= 0) {
        if (t->uMuxType == KZ_MUX_MP4) {
            Lock(t->hMuxLock);
            r = KZ_CreateEsToMp4(t->hMux, t->pFile, t->uLapEnd != 0, head, uint32_t(headSize));
            UnLock(t->hMuxLock);
        } else {
            r = 0;
        }
    }
    if (r < 0) {
        KZ_LOGE(KZTAPE_TAG, "Create media file fail %d", r);
        t->nErrCount++;
        return 0;
    }
    t->uFileCount++;
    KZ_LOGI(KZTAPE_TAG, "Switch to new media file success, chnl: %d index: %d.", t->chnl, t->index);
    return 1;
}

// The common end of both frame paths. It switches file if due, writes the frame, and then keeps
// the recording and urgent windows, the progress reports, the thumbnail and the end of a clip. The
// order matters: the windows are set from a frame that has been written, and the end is tested
// against those windows.
int SaveTapeFrame(TTape *t, ESDataInfo *f)
{
    if (!t->bEnable.load())
        return 1;
    if (DebugMode_IsDebug() && f->uLen > kLargeFrame) {
        t->bLargeFrame = 1;
        FSMonitor_DumpVenc();
        KZ_LOGW(KZTAPE_TAG, "frame size is too large (%u)", f->uLen);
    }
    if (needSwitchFile(t, f)) {
        // Has to run before the switch, which opens the file with this time.
        setFileTime(t, f, "SaveTapeFrame");
        if (DebugMode_IsDebug() && t->bLargeFrame && t->pFile) {
            t->bLargeFrame = 0;
            // The mark goes to the file that is ending, so it is set before SwitchFile replaces
            // pFile.
            t->pFile->bLargeFrame = 1;
            KZ_LOGI(KZTAPE_TAG, "file:%s has large frame", t->pFile->szFileName);
        }
        if (!SwitchFile(t)) {
            KZ_LOGE(KZTAPE_TAG, "Switch file fail, disable record.");
            t->bEnable = 0;
            return 1;
        }
        Lock(t->hUgtLock);
        const int type = t->enUgtType.load();
        // The window now enters its last file. The clip flag makes CheckFinish end the tape there
        // instead of rolling over once more.
        if (type == 2 || type == 3) {
            setFlag(t, TAPE_FLAG_CLIP);
            SetUrgentVideoStat(1, t->uUgtStep);
        } else if (type == 5) {
            t->uUgtBegin = t->uUgtEnd = 0;
            t->nUgtFiles--;
        }
        UnLock(t->hUgtLock);
        t->bThumbSaved = 0;
    }
    // A copy, so that skipping the head for MPEG-TS does not move the caller's pointer and length.
    // The MP4 path keeps the head in front of the data.
    ESDataInfo frame = *f;
    if (t->uMuxType == KZ_MUX_TS && frame.uLen > KZ_FRAME_HEAD_SIZE) {
        frame.pData += KZ_FRAME_HEAD_SIZE;
        frame.uLen -= KZ_FRAME_HEAD_SIZE;
    }
    if (frame.uLen == 0) {
        KZ_LOGE(KZTAPE_TAG, "Pack ES(len: %u) to TS fail.", frame.uLen);
        return 1;
    }
    if (!WriteESMediaFile(t, &frame)) {
        if (t->nErrCount < 5) {
            KZ_LOGE(KZTAPE_TAG, "Write video to file fail: %u, error count: %d.", frame.uLen, t->nErrCount);
        } else {
            t->bEnable = 0;
            KZ_LOGE(KZTAPE_TAG, "Write video to file fail: %u, stop record.", frame.uLen);
        }
        return 1;
    }
    // Time-lapse stamps are rewritten during the write, so the caller gets back the stamp that
    // went into the file.
    f->u64PTS = frame.u64PTS;
    if (isAudio(&frame))
        return 0;
    const uint64_t ms = frame.u64PTS / 1000;
    t->uFrameCount++;
    Lock(t->hUgtLock);
    // Taken before uRecBegin is set below, as it is needed again at the end, where the first frame
    // of a file skips the finish test.
    const bool first = t->uRecBegin == 0;
    if (first) {
        t->uRecBegin = t->uNotifyTime = ms;
        t->uRecEnd = ms + 1000 * t->uRecTime;
        // Undoes the increment above, so the count gives the video frames after the first one.
        t->uFrameCount = 0;
        KZ_LOGI(KZTAPE_TAG, "[RS] Record start %d, time: %" PRIu64 " -> %" PRIu64 ".", t->chnl, t->uRecBegin,
                t->uRecEnd);
    }
    UpdateUrgentWindow(t, ms);
    UnLock(t->hUgtLock);
    if (hasFlag(t, TAPE_FLAG_PROGRESS) && ms >= t->uNotifyTime + 1000) {
        std::printf("Notify step, time: %" PRIu64 " Begin: %" PRIu64 " Notify: %" PRIu64 " End %" PRIu64 ".\n", ms,
                    t->uRecBegin, t->uNotifyTime, t->uRecEnd);
        Lock(t->hUgtLock);
        int step, total;
        if (t->enUgtType.load() < 0) {
            // The step is taken from the previous notice, before it is moved to this frame, with
            // 500 added to round to the nearest second. With the begin at 10000 ms and the last
            // notice at 12020, it is 2520 / 1000 = 2. The first notice of a file therefore reports
            // step 0.
            step = int((t->uNotifyTime - t->uRecBegin + 500) / 1000);
            total = int(t->uRecTime);
        } else {
            step = int((t->uNotifyTime - t->uUgtBegin) / 1000);
            total = int((t->uUgtEnd - t->uUgtBegin) / 1000);
        }
        t->uNotifyTime = ms;
        UnLock(t->hUgtLock);
        // Sent after hUgtLock is released, so that the callback does not hold up a thread that is
        // setting a mark.
        ReportTapeStatus(t, TAPE_STAT_STEP, step, total);
    }
    if (t->uMuxType == KZ_MUX_MP4 && hasFlag(t, TAPE_FLAG_THUMB) && !t->bThumbSaved)
        SaveThumb(t);
    if (!first)
        CheckFinish(t, &frame);
    return 0;
}

// Save thread of a tape in cache mode. It reads the encoder's cache frame by frame from its own
// position and passes the frames to SaveTapeFrame. While the tape is disabled it idles and answers
// the pause request of EnableTape.
void *TapeSaveTrdEx(void *arg)
{
    TTape *t = static_cast<TTape *>(arg);
    if (!t || !t->pEncoder) {
        KZ_LOGE(KZTAPE_TAG, "Save thread-ex, object error: %p/%p.", arg, t ? static_cast<void *>(t->pEncoder) : nullptr);
        return nullptr;
    }
    HANDLE self = GetCurThread();
    KZ_LOGI(KZTAPE_TAG, "Save threadEx enter loop: %d", t->chnl);
    uint32_t pos = kPosNone;
    uint64_t lastAudio = 0, lastVideo = 0;
    bool firstFrame = true;
    int audioSkips = 0, videoSkips = 0;
    t->uCurESPTS = KZDC_AVEC_GetCurFrmPTS(t->pEncoder);
    while (!IsTerminate(self)) {
        if (!t->bEnable.load()) {
            if (t->bWaiting.load()) {
                // After a pause the old position may have been overwritten, so reading begins
                // without one.
                pos = kPosNone;
                // The file must be closed before bWaiting is cleared: the thread in EnableTape
                // takes the cleared flag as leave to go on and end the files.
                CloseMDFile(t);
                t->bWaiting = 0;
                KZ_LOGI(KZTAPE_TAG, "Disabled, set waiting false, reset read position.");
            }
            msSleep(10);
            continue;
        }
        // Read once per round and passed to both the lock and the unlock, so that the pair agrees
        // even if a mark of type 5 arrives in between.
        const int event = t->enUgtType.load() == 5 ? 1 : 0;
        ESDataInfo f{};
        const int r = LockESData(t->pEncoder, &f, pos, event);
        if (r == 2) {
            KZ_LOGE(KZTAPE_TAG, "Trying to read a invalid position: %u, reset.", pos);
            pos = kPosNone;
        }
        // No frame was locked, so this path goes round again without UnLockESData.
        if (r != 0) {
            msSleep(10);
            continue;
        }
        if (isAudio(&f)) {
            // Audio waits for the first video frame, so a recording does not begin with sound
            // alone. Stamps must rise strictly, which drops repeated frames after the read
            // position was reset.
            if ((lastAudio == 0 || f.u64PTS > lastAudio) && !firstFrame) {
                report("SaveAFrame");
                SaveTapeFrame(t, &f);
                report("AfterSaveAFrame");
                lastAudio = f.u64PTS;
            } else {
                if (audioSkips++ % 30 == 0)
                    KZ_LOGW(KZTAPE_TAG, "Audio stamp error: %" PRIu64 " <= %" PRIu64 ".", f.u64PTS, lastAudio);
            }
        } else {
            if (t->uBegTime.load() == 0)
                t->uBegTime = f.u64PTS / 1000;
            bool skip = false;
            if (firstFrame) {
                firstFrame = false;
                if (!event && FirstFrameSync(t, &f)) {
                    t->uCurESPTS = KZDC_AVEC_GetCurFrmPTS(t->pEncoder);
                    // A locked frame is released on this path too. The frame itself is given up,
                    // as it belongs to the cache contents before the encoder restart.
                    pos = UnLockESData(t->pEncoder, pos, event);
                    KZ_LOGI(KZTAPE_TAG, "The cache is overwritten, so reset the cache.");
                    continue;
                }
                KZ_LOGI(KZTAPE_TAG, "[QS]======== Save first frame for chnl: %d(File: %d Time: %" PRIu64 ") ========.",
                        t->chnl, int(t->uFileCount.load()), f.u64PTS);
            }
            if (!skip && (lastVideo == 0 || f.u64PTS > lastVideo)) {
                report("SaveVFrame");
                const uint64_t t0 = GetClockTime();
                // SaveTapeFrame may overwrite the stamp with a time-lapse one, so the source stamp
                // is kept for comparison with the next source frame.
                const uint64_t pts = f.u64PTS;
                SaveTapeFrame(t, &f);
                report("AfterSaveVFrame");
                const uint64_t cost = GetClockTime() - t0;
                if (cost > 20)
                    std::printf("Save frame cost: %" PRIu64 ", chnl: %u.\n", cost, unsigned(t->chnl));
                lastVideo = pts;
            } else {
                if (videoSkips++ % 30 == 0)
                    KZ_LOGW(KZTAPE_TAG, "Video stamp error: %" PRIu64 " <= %" PRIu64 ".", f.u64PTS, lastVideo);
            }
            t->uCurESPTS = KZDC_AVEC_GetCurFrmPTS(t->pEncoder);
        }
        // Releases the frame and returns the position for the next read. The frame's data must not
        // be used after this.
        pos = UnLockESData(t->pEncoder, pos, event);
        report("AfterUnlock");
    }
    DelChkTrd();
    KZ_LOGI(KZTAPE_TAG, "Save threadEx exit loop: %d", t->chnl);
    return nullptr;
}

} // namespace kztape

// Encoder sink of a tape without cache. It puts a head with position and acceleration in front of
// the frame and calls SaveTapeFrame directly, so file work is done on the calling thread. It does
// not set a begin flag, so its loop files end by time or frame count. The frame cache has no lock,
// so calls for one tape must not overlap.
extern "C" int SendMF2File(MediaFrame *mf, void *ctx)
{
    TTape *t = static_cast<TTape *>(ctx);
    if (!t || !mf || !t->bEnable.load())
        return 0;
    ESDataInfo f{};
    const uint8_t *data;
    uint32_t len;
    if (mf->nType == MF_TYPE_AENC) {
        const KZ_AUDIO_STREAM_T *a = MF_DESC(mf, KZ_AUDIO_STREAM_T);
        data = reinterpret_cast<const uint8_t *>(uintptr_t(a->u64VirAddr));
        len = a->u32Len;
        f.uFlags = ES_FLAG_KEY | ES_FLAG_AUDIO;
        f.u64PTS = a->u64TimeStamp;
    } else if (mf->nType == MF_TYPE_VENC) {
        const KZ_VENC_STREAM_T *v = MF_DESC(mf, KZ_VENC_STREAM_T);
        data = reinterpret_cast<const uint8_t *>(uintptr_t(v->stPack[0].u64VirAddr));
        len = v->stPack[0].u32Len;
        f.uFlags = VEncCodedType(v) == 0 ? ES_FLAG_KEY : 0;
        f.u64PTS = v->u64PTS;
        std::printf("Video frame: %d, size: %u.\n", int(VEncCodedType(v)), len);
    } else {
        KZ_LOGE(KZTAPE_TAG, "Unknown frame type: %d.", mf->nType);
        return 0;
    }
    if (!data)
        return 0;
    const uint32_t need = len + KZ_FRAME_HEAD_SIZE;
    // The buffer grows to the largest frame seen and is then reused; a failed realloc loses this
    // frame but keeps the old buffer.
    if (t->uFrameCacheLen < need) {
        uint8_t *b = static_cast<uint8_t *>(realloc(t->pFrameCache, need));
        if (!b) {
            KZ_LOGE(KZTAPE_TAG, "Allocate memory for frame cache fail.");
            return 0;
        }
        t->pFrameCache = b;
        t->uFrameCacheLen = need;
    }
    FrameHead head;
    // Without position or sensor data the fields stay zero, and no stack contents reach the file.
    std::memset(&head, 0, sizeof head);
    if (const MediaPosInfo *pos = GetPosInfo()) {
        std::memcpy(head.abyPos, &pos->dLat, 8);
        std::memcpy(head.abyPos + 8, &pos->dLon, 8);
        // An unknown speed (negative) is stored as 0.
        const float s = pos->fSpeed;
        // The test is written as a negation so that NaN also gives 0. Values from 65535 upwards
        // are capped, because converting a float outside the range of uint16_t is undefined; 72.9
        // is stored as 72.
        const uint16_t speed = !(s > 0.0f) ? 0 : s >= 65535.0f ? 65535 : uint16_t(s);
        std::memcpy(head.abyPos + 20, &speed, 2);
    }
    if (const MediaGSnsInfo *g = GetGSnsInfo()) {
        head.anGSns[0] = g->nX;
        head.anGSns[1] = g->nY;
        head.anGSns[2] = g->nZ;
    }
    std::memcpy(t->pFrameCache, &head, sizeof head);
    std::memcpy(t->pFrameCache + KZ_FRAME_HEAD_SIZE, data, len);
    f.pData = t->pFrameCache;
    // The length includes the head, which SaveTapeFrame takes off again for MPEG-TS.
    f.uLen = need;
    kztape::SaveTapeFrame(t, &f);
    return 0;
}
