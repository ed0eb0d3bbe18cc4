// The media module's own state and steps, shared by its sources and tests.
#pragma once

#include <atomic>
#include <cstdint>

#include "kz_capture.h"
#include "kz_display.h"
#include "kz_extcam.h"
#include "kz_md_media.h"
#include "kz_parking.h"
#include "kz_playback.h"
#include "kz_preview.h"

#define MEDIA_TAG "kz_media_md"

namespace kzmedia {

// Status flags of uStatus.
enum : uint32_t {
    msSDReady = 0x01,
    msFilming = 0x02,
    msPowerOn = 0x04,
    msModuleReady = 0x08,
    msUninit = 0x10,
    msSDOut = 0x20,
    msFilmOff = 0x40,
    msRecordCond = msSDReady | msFilming | msPowerOn,
};

// The media module object: handles of the media objects it owns, its status
// and its send function. Handles are published only once their object is
// complete, so a reader on another thread sees none or a whole object.
struct MediaObjt {
    std::atomic<TVOObjt *> hDisplay{nullptr};
    std::atomic<TKZPreview *> hPreview{nullptr};
    std::atomic<TCapObjt *> hCapture{nullptr};
    std::atomic<TKZPlayback *> hPlayback{nullptr};
    std::atomic<TKZExtCam *> hRearCam{nullptr};
    std::atomic<TParkingObjt *> hParking{nullptr};
    std::atomic<uint32_t> uStatus{0};
    std::atomic<int32_t> bGuiReady{0};
    std::atomic<ModuleSendFn> pMsgSend{nullptr};
    std::atomic<int32_t> bMDEnable{0};
};
extern MediaObjt g_tMediaObjt;

// The recorder's record-information block mirrored into the board's shared
// area at offset 0; word 11 is the rear camera status.
struct RecInfo {
    uint32_t words[12];
};
static_assert(sizeof(RecInfo) == 48, "record-information block");
extern RecInfo g_RecInfo;

// One entry of an API table: run in table order, undone in table order.
struct ApiInitEntry {
    int32_t (*init)(void);
    int32_t (*deinit)(void);
    uint32_t bDone;
    const char *name;
};
enum { kApiEntries = 4 };
extern ApiInitEntry g_GlobalApis[kApiEntries];
extern ApiInitEntry g_DelayApis[kApiEntries];

int InitAPIs(ApiInitEntry *table, int count);
void DeInitAPIs(ApiInitEntry *table, int count);
int GlobalAPIInit(void);
void GlobalAPIDeInit(void);

int LoadModule(void);
void UnLoadModule(void);

// The media objects (each delete is a no-op without its object).
int NewCapture(void);
void DelCapture(void);
int NewRearCam(TCapObjt *capture);
void DelRearCam(void);
int NewPreview(void);
void DelPreview(void);
// The delayed stage's objects: 1 made and kept, 0 not made, -1 made after
// the module's unload began and so destroyed again.
int NewDisplay(void);
int NewPlayback(void);
void DelPlayback(void);
int NewParking(void);
void DelParking(void);

// The delayed stage: 0 (also when the module's unload began first: what it
// made is not kept), 1 (API table), 3 (display, or G-sensor boot without a
// card) or 5 (playback).
int DelayLoad(void);
// The module's uninit begins: a delayed stage running or still to come
// keeps nothing it makes from here on (until the next init).
void EndDelayedStage(void);
void DelayUnload(void);
void OnDelayLoad(void *ctx, uint64_t now);
// The time (GetClockTime) from which the delayed stage waits its period.
void MarkInitTime(uint64_t now);

// Sends a module message from "md_media" when the send function is set.
void SendModuleMsg(const char *des, uint32_t id, const void *data = nullptr, int len = 0);
// Sets / clears status flags; the previous value.
uint32_t SetStatus(uint32_t bits);
uint32_t ClearStatus(uint32_t bits);
inline uint32_t Status() { return g_tMediaObjt.uStatus.load(); }

// Bus handlers of the bridge and the record check.
int OnSendIPCMsg(void *msg, void *ctx);
int OnCheckRecordMsg(void *msg, void *ctx);
void OnFreeMVCMemEvt(uint32_t evt);

// Bus handlers of power, parking, write-error, GUI, rear-camera, frame-rate,
// key, Wi-Fi, photo and configuration-read events.
int OnMsgReadCfg(void *msg, void *ctx);
int OnMsgPWCordChange(void *msg, void *ctx);
int OnParkingShutdownMsg(void *msg, void *ctx);
int OnWriteFileError(void *msg, void *ctx);
int OnMsgGuiReady(void *msg, void *ctx);
int OnRearStatus(void *msg, void *ctx);
int OnFPSChange(void *msg, void *ctx);
int OnKeyPowerShort(void *msg, void *ctx);
int OnWifiStatus(void *msg, void *ctx);
int OnAddCapTask(void *msg, void *ctx);
// Message 366: parking no longer powers the device down (0 again for tests).
void SetDisableParkingShutdown(int on);

// The message operation's rows that need more than one step.
void OnCardReady(void);
void OnCardNotReady(const char *src, uint32_t id);
void OnFilmStart(void);
void OnFilmStop(const char *src, uint32_t ack);
// The microphone test records again at the next 375 (it does once a run).
void RearmMicTest(void);

} // namespace kzmedia
