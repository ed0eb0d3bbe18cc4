// The tape record and the calls between the tape's object side and its save
// path. Tests include this header to look inside a tape.
#pragma once

#include <pthread.h>

#include <atomic>

#include "kz_common.h"
#include "kz_record_types.h"
#include "kz_tape.h"

#define KZTAPE_TAG "KzTape"
#define VIDTAPE_TAG "VideoTape"

// Times are milliseconds of the encoder's time stamp clock unless a name says
// otherwise. Fields that the save thread and the message thread both touch
// are atomic.
struct TTape {
    std::atomic<int32_t> bEnable;
    uint64_t uRecBegin;
    uint64_t uRecEnd;
    uint64_t uNotifyTime;
    uint64_t uRecTime;        // seconds
    uint64_t uLapPts;         // us
    uint32_t uLapEnd;         // frames of a time-lapse file, 0 otherwise
    int32_t bTimeLapse;
    MDFileInfo *pFile;
    uint32_t uFPS;
    TapeStatusFn pfnStatus;
    int32_t nErrCount;
    uint32_t uFrameCount;
    uint64_t uVFramePts;      // us
    std::atomic<uint64_t> uBegTime;
    HANDLE hSaveTrd;
    int32_t bThumbSaved;
    std::atomic<uint32_t> uFlags;
    HMEDIAFILE pMediaFile;
    int32_t index;
    int32_t chnl;
    void *hMux;
    uint32_t uMuxType;
    uint8_t *pTSBuf;
    uint32_t uTSBufLen;
    HANDLE hMuxLock;
    std::atomic<int32_t> bWaiting;
    TAVEncObjt *pEncoder;
    int32_t bCache;
    int32_t bLargeFrame;
    int32_t eRecType;
    std::atomic<int32_t> enUgtType;
    uint64_t uUgtBegin;
    uint64_t uUgtEnd;
    int8_t nUgtFiles;
    uint8_t uUgtStep;
    HANDLE hUgtLock;
    std::atomic<uint64_t> uCurESPTS; // us
    uint8_t *pFrameCache;
    uint32_t uFrameCacheLen;
    int32_t bWaitKey;
    uint64_t uDropBegin;      // monotonic ms
    uint8_t aDropCount[60];
    int32_t bSDSlowSent;
    std::atomic<uint32_t> uFileCount;
    int32_t eStreamType;
    uint64_t uFileTime;       // wall-clock seconds
    int32_t bStopNotified;
};

namespace kztape {

// Process-wide motion-detect flags: bit 1 while a motion-detect tape exists,
// bits 2, 4 and 8 end the motion-detect clip of stream types 0, 2 and 3.
extern pthread_mutex_t g_tMDMutex;
extern int32_t g_nMDTapeFlag;
// Time-lapse status of the last cache-mode tape and the first-frame sync
// state (0 start, 1 checked, 2 reset), both under g_rsLock.
extern pthread_mutex_t g_rsLock;
extern int32_t g_bResetSync;
extern uint8_t g_uSyncState;

inline void setFlag(TTape *t, uint32_t f) { t->uFlags.fetch_or(f); }
inline void clearFlag(TTape *t, uint32_t f) { t->uFlags.fetch_and(~f); }
inline bool hasFlag(const TTape *t, uint32_t f) { return (t->uFlags.load() & f) != 0; }

// Calls the status callback for clips and urgent marks.
void ReportTapeStatus(TTape *t, int status, int step, int total);
// Clears the clip flag of a tape whose stream's motion-detect end bit is set
// (caller holds g_tMDMutex).
void CheckMDTapeFlag(TTape *t);

void *TapeSaveTrdEx(void *arg);
// 0 when the frame was handled, 1 when it was not.
int SaveTapeFrame(TTape *t, ESDataInfo *frame);
int SwitchFile(TTape *t);
void CloseMDFile(TTape *t);

} // namespace kztape
