// The rear camera until it lands: an object whose camera never connects, so
// it records nothing, previews nothing and streams nothing.
#include "kz_extcam.h"
#include "media4_state.h"

#define TAG "RearCam"

struct TKZExtCam {
    int32_t nSnsId;
    TCapObjt *hCapture;
    int32_t bRTSPOn;
    int32_t bEnabled;
};

KZ_OBJT_DEFINE(TKZExtCam)

TKZExtCam *CreateRearCam(int snsId, TCapObjt *capture)
{
    // A requested failure logs the same line as a failed allocation, so the caller sees no
    // difference between the two.
    if (media4::Fails(KZ_M4_REARCAM)) {
        KZ_LOGE(TAG, "Create rear camera, malloc fail.");
        return nullptr;
    }
    TKZExtCam *obj = NewTKZExtCam();
    if (!obj) {
        KZ_LOGE(TAG, "Create rear camera, malloc fail.");
        return nullptr;
    }
    obj->nSnsId = snsId;
    obj->hCapture = capture;
    media4::Live(KZ_M4_REARCAM, 1);
    return obj;
}

void DestroyRearCam(TKZExtCam *obj)
{
    if (!IsObjtTKZExtCam(obj)) {
        KZ_OBJT_LOG_WRONG(TAG, obj, TKZExtCam);
        return;
    }
    // The object is gone after this line; the live count needs just its kind, so it can follow.
    DelTKZExtCam(obj);
    media4::Live(KZ_M4_REARCAM, -1);
}

// Makes the calling function itself return `ret` after logging a wrong object, so it has to stand
// before the first access to a field. The do/while form turns it into one statement that takes a
// semicolon.
#define REAR_CHECK(obj, ret)                      \
    do {                                          \
        if (!IsObjtTKZExtCam(obj)) {              \
            KZ_OBJT_LOG_WRONG(TAG, obj, TKZExtCam); \
            return ret;                           \
        }                                         \
    } while (0)

int StartRearRTSP(TKZExtCam *obj)
{
    REAR_CHECK(obj, 0);
    // The request is remembered, yet the result is 0, the same as for a wrong object.
    obj->bRTSPOn = 1;
    return 0;
}

int StopRearRTSP(TKZExtCam *obj)
{
    REAR_CHECK(obj, 0);
    obj->bRTSPOn = 0;
    return 1;
}

int EnableRecordEx(TKZExtCam *obj)
{
    REAR_CHECK(obj, 0);
    // Enabling twice is not an error: both calls answer 1, and the second just logs.
    if (obj->bEnabled) {
        KZ_LOGI(TAG, "Enable rear tape, already enabled.");
        return 1;
    }
    obj->bEnabled = 1;
    return 1;
}

int DisableRecordEx(TKZExtCam *obj, int closeFiles, int keepCache)
{
    // closeFiles and keepCache have no effect here; the call just drops the enabled flag.
    REAR_CHECK(obj, 0);
    if (!obj->bEnabled) {
        KZ_LOGI(TAG, "Disable rear tape, already disabled.");
        return 1;
    }
    obj->bEnabled = 0;
    return 1;
}

int ClearRearCache(TKZExtCam *obj, int keep)
{
    // keep is not read: a valid object gives 1 either way.
    REAR_CHECK(obj, 0);
    return 1;
}

int GetUrgentVideoEx(TKZExtCam *obj)
{
    REAR_CHECK(obj, 0);
    return 0;
}

int IsEventTapeEx(TKZExtCam *obj)
{
    REAR_CHECK(obj, 0);
    return 0;
}

int IsTimeLapseTapeEx(TKZExtCam *obj)
{
    REAR_CHECK(obj, 0);
    return 0;
}

int StartPrevEx(TKZExtCam *obj, TVOObjt *display)
{
    REAR_CHECK(obj, 0);
    // A missing display and a valid one both end in 0 and differ just in the message.
    if (!display) {
        KZ_LOGE(TAG, "Start rear preview, display is NULL.");
        return 0;
    }
    KZ_LOGW(TAG, "Start rear camera preview, can not preview.");
    return 0;
}

int StopPrevEx(TKZExtCam *obj, int del)
{
    REAR_CHECK(obj, 0);
    return 1;
}

int GetRearCamInfo(void)
{
    return 0;
}
