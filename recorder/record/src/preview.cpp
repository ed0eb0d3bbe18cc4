// The front pipeline: placeholders until the stages are wired.
#include "kz_preview.h"

// Gives the front pipeline's C-linkage entry points fixed results: no function reads its
// arguments, calls another or stores anything. No call therefore affects a later one, and they can
// come in any order or from several threads at once. Apart from StartPreview and
// GetAudioRecordMute, those that return a value return 0.
struct TKZPreview {
    int32_t nReserved;
};

KZ_OBJT_DEFINE(TKZPreview)

extern "C" {

// The result is null for every argument, so callers must test it before dereferencing; the
// functions below accept it because they never follow the pointer.
TKZPreview *StartPreview(int) { return nullptr; }
int RunPreview(TKZPreview *) { return 0; }
void StopPreview(TKZPreview *) {}
int DelayLoadPrev(TKZPreview *) { return 0; }
void DelayUnloadPrev(TKZPreview *) {}
void SetDisplay(TKZPreview *, TVOObjt *) {}
int PreviewAddCapture(TKZPreview *, TCapObjt *) { return 0; }
void PreviewRemoveCapture(TKZPreview *, TCapObjt *) {}
int StartFrontRTSP(TKZPreview *) { return 0; }
void StopFrontRTSP(TKZPreview *) {}
int StreamOn(TKZPreview *) { return 0; }
int StreamOff(TKZPreview *) { return 0; }
int RebuildPPL(TKZPreview *, int) { return 0; }
int EnableEncode(TKZPreview *, int) { return 0; }
int InitVEncode(void) { return 0; }
int DeInitVEncode(void) { return 0; }
int KZDC_VENC_Init(void) { return 0; }
int KZDC_VENC_DeInit(void) { return 0; }
void SetAudioRecordMute(KZAStreamIn *, int) {}
// Stays 1 even after SetAudioRecordMute(in, 0), since the setter keeps no value.
int GetAudioRecordMute(KZAStreamIn *) { return 1; }
int OnAddARecSink(void *, void *) { return 0; }
int OnDelARecSink(void *, void *) { return 0; }
int OnMsgARecordMuteSet(void *, void *) { return 0; }
int OnMsgARecordMuteGet(void *, void *) { return 0; }
int OnMDCfgChange(void *, void *) { return 0; }

void EnableRecord(TKZPreview *) {}
void DisableRecord(TKZPreview *, int, int, int) {}
int GetUrgentVideo(TKZPreview *) { return 0; }
int ClearMainCache(TKZPreview *, int) { return 0; }
// This and the next two queries read as false in a condition, even after OnStartEvtVideo, which
// records no state.
int IsEventTape(TKZPreview *) { return 0; }
int IsTimeLapseTape(TKZPreview *) { return 0; }
int IsMoveDetectTape(TKZPreview *) { return 0; }
void KZDC_PREV_MDEnable(TKZPreview *, int) {}
void NotifyTapeStatus(TKZPreview *, int) {}
void NotifyWifiTapeStatus(TKZPreview *) {}
int OnStartEvtVideo(void *, void *) { return 0; }
int OnStopEvtVideo(void *, void *) { return 0; }
int OnStartUgtVideo(void *, void *) { return 0; }
int OnStopUgtVideo(void *, void *) { return 0; }
int OnStartNormalVideo(void *, void *) { return 0; }
int OnMsgTMLapseStat(void *, void *) { return 0; }
int OnMsgExitParking(void *, void *) { return 0; }
int OnMsgMDEventTime(void *, void *) { return 0; }

} // extern "C"
