// Playback until the player lands: an object bound to its display that
// plays nothing.
#include "kz_playback.h"
#include "media4_state.h"

#define TAG "Playback"

struct TKZPlayback {
    TVOObjt *hDisplay;
};

KZ_OBJT_DEFINE(TKZPlayback)

TKZPlayback *InitPlayback(TVOObjt *display)
{
    // The object is made before the requested failure is asked for, so the failure path has to
    // delete it again.
    TKZPlayback *obj = NewTKZPlayback();
    if (!obj)
        return nullptr;
    if (media4::Fails(KZ_M4_PLAYBACK)) {
        DelTKZPlayback(obj);
        KZ_LOGE(TAG, "Create player fail.");
        return nullptr;
    }
    // The display is borrowed: it is stored here and dropped in DeinitPlayback, but not freed by
    // this object.
    obj->hDisplay = display;
    media4::Live(KZ_M4_PLAYBACK, 1);
    return obj;
}

void DeinitPlayback(TKZPlayback *obj)
{
    // A wrong handle is logged and left alone, without touching the live count.
    if (!IsObjtTKZPlayback(obj)) {
        KZ_OBJT_LOG_WRONG(TAG, obj, TKZPlayback);
        return;
    }
    KZ_LOGI(TAG, "DeinitPlayback ++++++.");
    obj->hDisplay = nullptr;
    DelTKZPlayback(obj);
    media4::Live(KZ_M4_PLAYBACK, -1);
    KZ_LOGI(TAG, "DeinitPlayback -----.");
}
