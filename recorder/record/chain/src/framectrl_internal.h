// The frame-rate control record (tests look inside it).
#pragma once

#include "kz_common.h"
#include "kz_framectrl.h"
#include "kz_mfsink.h"

// Keeps the state shared by both streams; in each two-element array, index 0 belongs to the main
// stream and 1 to the sub-stream.
struct TFrameCtrl;

struct FrameCtrlArg {
    TFrameCtrl *pObj;
    int32_t bMain;
};

struct TFrameCtrl {
    HANDLE hTrd[2];
    HANDLE hLock[2];
    HLIST hSaveList[2];
    MFSinkList *hSinks[FRAMECTRL_SINKS];
    FrameCtrlArg tArg[2];
    uint8_t u8SrcFps;
    uint8_t u8RepeatPeriod;
    uint32_t uRepeatWait;
    uint64_t u64FrameIntv;
};
