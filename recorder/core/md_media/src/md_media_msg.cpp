// The media module's message operation: entry and exit, the card and film
// rows and the bus-event row.
#include <cstdio>
#include <cstring>

#include "kz_bus.h"
#include "kz_common.h"
#include "kz_deadchk.h"
#include "kz_mediacfg.h"
#include "kz_modmsgid.h"
#include "kz_mvcmsg.h"
#include "md_media_internal.h"

namespace kzmedia {

namespace {

const char *Name(const char *s) { return s ? s : "(null)"; }

// A 219 runs posted bus work only when md_media itself sent it with a
// 4-byte value; one from another module (it can come over the IPC link),
// or cut short, is ignored.
void OnAsynEvtMsg(const char *src, const void *data, int len)
{
    if (!src || strcmp(src, MD_NAME_MEDIA) != 0 || !data || len != (int)sizeof(uint32_t)) {
        KZ_LOGW(MEDIA_TAG, "ignore bus event from: %s, len: %d", Name(src), len);
        return;
    }
    uint32_t evt;
    memcpy(&evt, data, sizeof evt);
    OnMVCAsynEvt(evt);
}

// Sends a bus message without payload (when the catalogue gives one) and
// logs the row's line.
void Raise(void *msg, const char *line)
{
    if (msg)
        SendMVCMsg(msg);
    KZ_LOGI(MEDIA_TAG, "%s", line);
}

bool IsCardNotReady(uint32_t id)
{
    return id == 71 || id == 72 || id == 74 || id == 76 || id == 77 || (id >= 79 && id <= 85);
}

} // namespace

void OnCardReady(void)
{
    KZ_LOGI(MEDIA_TAG, "Receive SD card ready message, trying to enable video tape.");
    if (Status() & msSDReady) {
        KZ_LOGI(MEDIA_TAG, "The SD card is ready.");
        return;
    }
    if (Status() & msSDOut) {
        KZ_LOGI(MEDIA_TAG, "After format SD card, clear cache.");
        ClearStatus(msSDOut);
        ClearCache();
    }
    SetStatus(msSDReady);
    CheckRecord();
}

void OnCardNotReady(const char *src, uint32_t id)
{
    KZ_LOGI(MEDIA_TAG, "SD card not ready, status: %d, disable video tape.", (int)id);
    bool couldRecord = (Status() & msRecordCond) == msRecordCond;
    if (Status() & msSDReady) {
        ClearStatus(msSDReady);
        CheckRecord();
    } else {
        KZ_LOGI(MEDIA_TAG, "The SD card is not ready.");
    }
    SetStatus(msSDOut);
    if (!couldRecord && id == MD_MSG_SD_OUT) {
        if (g_tMediaObjt.pMsgSend.load())
            SendModuleMsg(src, MD_MSG_FILM_STOP);
        else
            KZ_LOGE(MEDIA_TAG, "SDCard out message, message sender is NULL.");
        ClearCache();
    } else {
        SendModuleMsg("md_edog", MD_MSG_FILM_STOP);
    }
}

void OnFilmStart(void)
{
    KZ_LOGI(MEDIA_TAG, "Receive film start message, trying to enable video tape.");
    uint32_t rec = GetRecStatus();
    KZ_LOGI(MEDIA_TAG, "####### video rec val = %d.", (int)rec);
    if (rec == 0) {
        KZ_LOGI(MEDIA_TAG, "####DB is disabled.");
    } else {
        KZ_LOGI(MEDIA_TAG, "####DB is enabled.");
        if (!(SetStatus(msFilming) & msFilming)) {
            if (ClearStatus(msFilmOff) & msFilmOff)
                ClearCache();
        } else {
            KZ_LOGI(MEDIA_TAG, "Notify filming start, already started.");
        }
    }
    CheckRecord();
    MediaSetRecStartFlag(1);
}

void OnFilmStop(const char *src, uint32_t ack)
{
    KZ_LOGI(MEDIA_TAG, "Receive film stop message, disable video tape.");
    ClearStatus(msFilming);
    SetStatus(msFilmOff);
    TKZPreview *prev = g_tMediaObjt.hPreview.load();
    TKZExtCam *rear = g_tMediaObjt.hRearCam.load();
    if ((prev && GetUrgentVideo(prev)) || (rear && GetUrgentVideoEx(rear))) {
        if (MsgStopUrgentVideo_T *msg = GetMsgStopUrgentVideo()) {
            msg->bStop = 1;
            SendMVCMsg(msg);
        }
    }
    CheckRecord();
    ClearCache();
    if ((int32_t)ack >= 0)
        SendModuleMsg(src, ack);
    MediaSetRecStartFlag(0);
}

} // namespace kzmedia

using namespace kzmedia;

extern "C" int OnModuleMsg(const char *src, uint32_t id, void *data, int len, uint32_t ack)
{
    if (!(Status() & msModuleReady)) {
        KZ_LOGE(MEDIA_TAG, "Media module initialize fail or not initialized, receive message: %d from: %s.", (int)id,
                Name(src));
        return 0;
    }
    KZ_LOGD(MEDIA_TAG, "Receive message: %d from: %s, ack:%d start process.", (int)id, Name(src), (int)ack);
    char desp[128];
    snprintf(desp, sizeof desp, "OnMsg-%d", (int)id);
    UpdateTrd(desp, nullptr, nullptr, TRD_CHK_NEVER);

    if (id == MD_MSG_SD_READY || id == MD_MSG_SD_FORMAT_READY)
        OnCardReady();
    else if (IsCardNotReady(id))
        OnCardNotReady(src, id);
    else if (id == MD_MSG_FILM_START)
        OnFilmStart();
    else if (id == MD_MSG_FILM_STOP)
        OnFilmStop(src, ack);
    else if (id == MD_MSG_BUS_ASYN_EVT)
        OnAsynEvtMsg(src, data, len);
    else if (id == MD_MSG_MEDIA_READY)
        Raise(GetMsgMediaReady(), "Media module ready.");
    else if (id == MD_MSG_GUI_READY)
        Raise(GetMsgGuiReady(), "GUI module ready.");
    else if (data)
        KZ_LOGE(MEDIA_TAG, "Unknown message: %d(%s)", (int)id, static_cast<const char *>(data));
    else
        KZ_LOGE(MEDIA_TAG, "Unknown message: %d", (int)id);

    DelChkTrd();
    return 0;
}
