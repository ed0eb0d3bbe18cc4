// The media module's message operation: entry and exit and one row per
// message id, looked up in one table.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "kz_adas.h"
#include "kz_astreamout.h"
#include "kz_bus.h"
#include "kz_common.h"
#include "kz_deadchk.h"
#include "kz_mediacfg.h"
#include "kz_modmsgid.h"
#include "kz_mvcmsg.h"
#include "kz_videomgr.h"
#include "kz_vo.h"
#include "md_media_internal.h"

namespace kzmedia {

namespace {

const char *Name(const char *s) { return s ? s : "(null)"; }

// A 219 runs posted bus work only when md_media itself sent it with a
// 4-byte value; one from another module (it can come over the IPC link),
// or cut short, is ignored.
void OnAsynEvtMsg(const char *src, const void *data, int len)
{
    // The length must be exactly 4, so a payload of 3 or 8 bytes is ignored too. A null sender is
    // tested before strcmp reads it and is logged as "(null)".
    if (!src || strcmp(src, MD_NAME_MEDIA) != 0 || !data || len != (int)sizeof(uint32_t)) {
        KZ_LOGW(MEDIA_TAG, "ignore bus event from: %s, len: %d", Name(src), len);
        return;
    }
    uint32_t evt;
    // The payload is a bare byte pointer with no promise of alignment, so the value is copied out
    // instead of being read through a cast pointer.
    memcpy(&evt, data, sizeof evt);
    OnMVCAsynEvt(evt);
}

// Sends a bus message without payload (when the catalogue gives one) and
// logs the row's line.
void Raise(void *msg, const char *line)
{
    // A null message skips the send but not the log, so the line shows that the row ran, not that
    // a message went out.
    if (msg)
        SendMVCMsg(msg);
    KZ_LOGI(MEDIA_TAG, "%s", line);
}

} // namespace

// Only the change from not ready to ready reaches CheckRecord; a repeated notice returns early.
// The msSDOut flag that OnCardNotReady leaves behind makes the next ready notice clear the cache,
// before the card counts as ready and recording is checked.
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

// Always leaves msSDOut set, even when the card was not ready before, so that the next OnCardReady
// clears the cache.
void OnCardNotReady(const char *src, uint32_t id)
{
    KZ_LOGI(MEDIA_TAG, "SD card not ready, status: %d, disable video tape.", (int)id);
    // Has to be read before msSDReady is cleared below, since afterwards it could never be true.
    // Status 0x0F gives 0x07 after the mask and counts as able to record; 0x0E gives 0x06 and does
    // not.
    bool couldRecord = (Status() & msRecordCond) == msRecordCond;
    if (Status() & msSDReady) {
        ClearStatus(msSDReady);
        CheckRecord();
    } else {
        KZ_LOGI(MEDIA_TAG, "The SD card is not ready.");
    }
    SetStatus(msSDOut);
    // Reached only for MD_MSG_SD_OUT when one of the three record conditions was already missing:
    // the film stop goes back to the sender and the cache is cleared here. The same id with all
    // three set takes the other branch and tells md_edog.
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

// With a record status of 0 the flags stay as they are, yet CheckRecord and the start flag at the
// end still run.
void OnFilmStart(void)
{
    KZ_LOGI(MEDIA_TAG, "Receive film start message, trying to enable video tape.");
    uint32_t rec = GetRecStatus();
    KZ_LOGI(MEDIA_TAG, "####### video rec val = %d.", (int)rec);
    if (rec == 0) {
        KZ_LOGI(MEDIA_TAG, "####DB is disabled.");
    } else {
        KZ_LOGI(MEDIA_TAG, "####DB is enabled.");
        // SetStatus returns the flags from before the call, so testing and setting are one step:
        // of two starts in a row only the first sees msFilming clear, and the second is just
        // logged.
        if (!(SetStatus(msFilming) & msFilming)) {
            // msFilmOff in the old value means OnFilmStop ran since the last effective start;
            // clearing it in the same step makes this cache clearing happen once per stop.
            if (ClearStatus(msFilmOff) & msFilmOff)
                ClearCache();
        } else {
            KZ_LOGI(MEDIA_TAG, "Notify filming start, already started.");
        }
    }
    CheckRecord();
    MediaSetRecStartFlag(1);
}

// The flags change first so that CheckRecord already sees filming as off. The reply goes out only
// after CheckRecord and ClearCache have returned, so a sender that waits for it does not run ahead
// of them.
void OnFilmStop(const char *src, uint32_t ack)
{
    KZ_LOGI(MEDIA_TAG, "Receive film stop message, disable video tape.");
    ClearStatus(msFilming);
    SetStatus(msFilmOff);
    TKZPreview *prev = g_tMediaObjt.hPreview.load();
    TKZExtCam *rear = g_tMediaObjt.hRearCam.load();
    // Either camera may be missing, so each handle is tested before it is asked. One stop message
    // is sent even when both are recording an urgent video.
    if ((prev && GetUrgentVideo(prev)) || (rear && GetUrgentVideoEx(rear))) {
        if (MsgStopUrgentVideo_T *msg = GetMsgStopUrgentVideo()) {
            msg->bStop = 1;
            SendMVCMsg(msg);
        }
    }
    CheckRecord();
    ClearCache();
    // The ack id is unsigned; a value with the top bit set, such as 0xFFFFFFFF, reads as -1 here
    // and means that no reply is wanted. An ack of 0 is still answered.
    if ((int32_t)ack >= 0)
        SendModuleMsg(src, ack);
    MediaSetRecStartFlag(0);
}

namespace {

// One module message as the operation received it.
struct ModMsg {
    const char *src;
    uint32_t id;
    // Belongs to the caller of OnModuleMsg and may be null. It need not end in a terminator, so
    // each reader has to bound itself by len.
    const void *data;
    int len;
    // Id of the reply the sender waits for; negative as int32_t for none. Some rows answer it
    // themselves, others pass it on in a bus message's head.
    uint32_t ack;
};

const char kMicPrompt[] = "/opt/dashcam/sounds/audo_adas.aac";
const char kMicRecord[] = "/tmp/AAC.aac";
// Size of the name buffer in OnHiddenTwin; its last byte is kept for the terminator, which leaves
// 299 characters.
const int kHideNameLen = 300;

// The first one in the life of the process records the microphone test.
std::atomic<int> g_micTestOnce{1};

// The payload's decimal number; none, a short or a non-numeric payload
// reads 0. Nothing past the payload is read.
int NumberOf(const ModMsg &m)
{
    if (!m.data || m.len <= 0)
        return 0;
    // Room for 31 characters and the terminator strtol needs. The payload "3" with length 1
    // becomes "3\0" and reads 3; a longer payload is cut at 31 characters.
    char buf[32];
    size_t n = (size_t)m.len < sizeof buf - 1 ? (size_t)m.len : sizeof buf - 1;
    memcpy(buf, m.data, n);
    buf[n] = '\0';
    // strtol stops at the first character that is not part of a number, so "12ab" reads 12 and
    // "ab" reads 0.
    return (int)strtol(buf, nullptr, 10);
}

// A text payload: the message's length bounds it (senders count no
// terminator; one that is counted ends the text). Empty for none.
std::string TextOf(const ModMsg &m)
{
    if (!m.data || m.len <= 0)
        return std::string();
    const char *d = static_cast<const char *>(m.data);
    // For "a.mp4" sent with length 5, or with length 6 and its terminator, the result is the same
    // 5 characters. The copy is terminated, which the payload itself may not be.
    return std::string(d, strnlen(d, (size_t)m.len));
}

// At most the payload's first characters, for the log.
int TextLen(const ModMsg &m) { return m.data && m.len > 0 ? (int)strnlen(static_cast<const char *>(m.data), (size_t)m.len) : 0; }

// Accepts null so that callers can pass a getter's result straight in. The head with module and
// ack must be filled before the send.
template <typename T> void SendWithHead(T *msg, const char *module, uint32_t ack)
{
    if (!msg)
        return;
    MVCMsgSetHead(msg, module, ack);
    SendMVCMsg(msg);
}

// The field lies inside the message, so the null test on the message covers both pointers. Other
// values are brought down to 0 or 1.
void RaiseFlag(void *msg, uint8_t *field, int on)
{
    if (!msg)
        return;
    *field = on ? 1 : 0;
    SendMVCMsg(msg);
}

// The message takes the pointer as given, null included; callers keep the text alive until the
// send has returned.
void RaiseStartPlayer(const char *path)
{
    if (MsgStartPlayer_T *msg = GetMsgStartPlayer()) {
        msg->pszFile = path;
        SendMVCMsg(msg);
    }
}

// Module and ack travel in the message head. The microphone test uses them to name md_media and
// the id of its own next step.
void RaiseAudioPlayer(const char *path, const char *module, uint32_t ack)
{
    if (MsgAudioStartPlayer_T *msg = GetMsgAudioStartPlayer()) {
        msg->pszFile = path;
        SendWithHead(msg, module, ack);
    }
}

// The value is passed on unchanged: 0 or 1 from the on and off rows, but whatever number the
// payload held from the status row.
void RaiseWifiSave(int on)
{
    if (MsgWifiStatusSave_T *msg = GetMsgWifiStatusSave()) {
        msg->nOn = on;
        SendMVCMsg(msg);
    }
}

void SpeakerToConfiguredVolume()
{
    const MediaCfg *cfg = GetMediaCfg();
    // Without a configuration the volume becomes 0, not some default level.
    KZ_SetAudioStreamOutVol(cfg ? cfg->nSpkVolume : 0);
}

// Once msPowerOn is cleared the record condition fails, so OnUrgentRow refuses requests from here
// on. The G-sensor module is told before that, and the bus message goes last.
void OnKeyPowerOff(const ModMsg &)
{
    SendModuleMsg(MD_NAME_GSENSOR, MD_MSG_POWER_GOING);
    ClearStatus(msPowerOn);
    Raise(GetMsgKeyPowerOff(), "Receive key power off.");
}

void OnKeyPowerOn(const ModMsg &) { Raise(GetMsgKeyPowerOn(), "Receive key power on."); }

void OnKeyShort(const ModMsg &)
{
    Raise(GetMsgKeyPowerShort(), "Receive key power short. ");
    // The notice to the key module travels as a bus message that carries destination and id;
    // OnNoAutoShutdown sends the same id directly through SendModuleMsg.
    if (MsgSendIPCMsg_T *msg = GetMsgSendIPCMsg()) {
        msg->pszDest = MD_NAME_KEYCTRL;
        msg->nMsgId = MD_MSG_KEY_SHORT_NOTICE;
        msg->pData = nullptr;
        msg->nLen = 0;
        SendMVCMsg(msg);
    }
}

void OnWifiOnOff(const ModMsg &m)
{
    // One function serves both ids, so the id itself is the switch; anything but MD_MSG_WIFI_ON
    // would count as off.
    const int on = m.id == MD_MSG_WIFI_ON ? 1 : 0;
    RaiseWifiSave(on);
    if (MsgWifiStatus_T *msg = GetMsgWifiStatus()) {
        msg->nOn = on;
        SendMVCMsg(msg);
    }
    KZ_LOGI(MEDIA_TAG, "%s", on ? "Receive wifi-on message." : "Receive wifi-off message.");
}

// Raises only the save message, not the status message that the on and off rows add. A payload
// without a number saves 0.
void OnWifiStatusRow(const ModMsg &m)
{
    const int v = NumberOf(m);
    RaiseWifiSave(v);
    KZ_LOGI(MEDIA_TAG, "Receive wifi-status message: %d.", v);
}

void OnScreenReady(const ModMsg &) { Raise(GetMsgScreenReady(), "Screen module ready."); }
void OnCardReadyRow(const ModMsg &) { OnCardReady(); }
void OnCardNotReadyRow(const ModMsg &m) { OnCardNotReady(m.src, m.id); }

// Differs from OnStatusRow in the last argument to OnMediaCfg, 1 here and 0 there, and in
// answering the ack once the configuration call has returned.
void OnConfigRow(const ModMsg &m)
{
    // The precision bounds the print to the payload, which may lack a terminator; 6 is the length
    // of the "(null)" printed in its place.
    KZ_LOGD(MEDIA_TAG, "Receive configMsg[%d]: %.*s size: %d.", (int)m.id, m.data ? TextLen(m) : 6,
            m.data ? static_cast<const char *>(m.data) : "(null)", m.len);
    // A null payload or a negative length is handed on as length 0, so OnMediaCfg never receives a
    // negative one.
    OnMediaCfg(static_cast<const char *>(m.data), m.data && m.len > 0 ? m.len : 0, 1);
    if ((int32_t)m.ack >= 0)
        SendModuleMsg(m.src, m.ack);
}

void OnStatusRow(const ModMsg &m)
{
    KZ_LOGI(MEDIA_TAG, "Receive status message, data: %.*s, size: %d.", m.data ? TextLen(m) : 6,
            m.data ? static_cast<const char *>(m.data) : "(null)", m.len);
    OnMediaCfg(static_cast<const char *>(m.data), m.data && m.len > 0 ? m.len : 0, 0);
}

void OnUrgentRow(const ModMsg &)
{
    // Card ready, filming and power on must all be set (0x07); other flags do not matter. 0x0F
    // passes, 0x0D lacks msFilming and is refused.
    if ((Status() & msRecordCond) == msRecordCond) {
        Raise(GetMsgStartUrgentVideo(), "Receive urgent video record request.");
        return;
    }
    KZ_LOGI(MEDIA_TAG, "Receive urgent video record request, but can not record: %u.", Status());
}

void OnPlayStart(const ModMsg &m)
{
    // The string must live until the end of the row, because path points into it during both the
    // send and the log.
    const std::string text = TextOf(m);
    // An empty text turns into a null path, and the start message is still sent with it.
    const char *path = text.empty() ? nullptr : text.c_str();
    RaiseStartPlayer(path);
    KZ_LOGI(MEDIA_TAG, "Receive start play request: %s.", Name(path));
}

// No reply is sent from here; sender and ack go along in the message head.
void OnPlayStop(const ModMsg &m)
{
    SendWithHead(GetMsgStopPlayer(), m.src, m.ack);
    KZ_LOGI(MEDIA_TAG, "Receive stop play request, process finished.");
}

void OnPlayPause(const ModMsg &) { Raise(GetMsgPausePlayer(), "Receive Pause play request."); }
void OnPlayResume(const ModMsg &) { Raise(GetMsgResumePlayer(), "Receive Resume play request."); }
void OnFilmStartRow(const ModMsg &) { OnFilmStart(); }
void OnFilmStopRow(const ModMsg &m) { OnFilmStop(m.src, m.ack); }

void OnMuteSet(const ModMsg &m)
{
    // the flag as terminated text, within the payload
    char flag[16];
    // Caps the text at 15 characters to leave room for the terminator. A missing payload gives 0:
    // the copy is skipped and the message goes out with an empty string.
    const int n = TextLen(m) < (int)sizeof flag - 1 ? TextLen(m) : (int)sizeof flag - 1;
    if (n > 0)
        memcpy(flag, m.data, (size_t)n);
    flag[n] = '\0';
    if (MsgARecordMuteSet_T *msg = GetMsgARecordMuteSet()) {
        msg->pszMute = flag;
        SendMVCMsg(msg);
    }
    KZ_LOGI(MEDIA_TAG, "Receive audio record set mute request %s.", flag);
}

void OnMuteGet(const ModMsg &) { Raise(GetMsgARecordMuteGet(), "Receive audio record get mute state request."); }
void OnSpkVolumeGet(const ModMsg &) { Raise(GetMsgASpkVolumeGet(), "Receive audio get speaker volume request."); }

void OnPromptPlay(const ModMsg &m)
{
    const std::string text = TextOf(m);
    const char *path = text.empty() ? nullptr : text.c_str();
    RaiseAudioPlayer(path, m.src, m.ack);
    KZ_LOGI(MEDIA_TAG, "Receive audio start play request: %s.", Name(path));
}

void OnPromptStop(const ModMsg &) { Raise(GetMsgAudioStopPlayer(), "Receive audio stop play request."); }
void OnAsynEvtRow(const ModMsg &m) { OnAsynEvtMsg(m.src, m.data, m.len); }

void OnShowFront(const ModMsg &)
{
    SwitchPreview(1);
    KZ_LOGW(MEDIA_TAG, "Switch to front camera.");
}

void OnShowRear(const ModMsg &)
{
    SwitchPreview(0);
    KZ_LOGW(MEDIA_TAG, "Switch to rear camera.");
}

void OnMediaReadyRow(const ModMsg &) { Raise(GetMsgMediaReady(), "Media module ready."); }
void OnGSnrPowerOff(const ModMsg &) { Raise(GetMsgGSnrPowerOff(), "Receive Gsensor park power off."); }
void OnGSnrCrash(const ModMsg &) { Raise(GetMsgGSnrParkCrash(), "Receive Gsensor parking crash."); }
void OnGSnrMove(const ModMsg &) { Raise(GetMsgGSnrParkMove(), "Receive Gsensor park move."); }
void OnParkingModeRow(const ModMsg &) { Raise(GetMsgParkingMode(), "Receive Parking mode start"); }

void OnTimeLapseRow(const ModMsg &m)
{
    const int on = NumberOf(m) != 0 ? 1 : 0;
    MsgTMLapseStat_T *msg = GetMsgTMLapseStat();
    // The field's address may only be formed from a real message, hence the second test; RaiseFlag
    // does nothing when the message is null.
    RaiseFlag(msg, msg ? &msg->bEnable : nullptr, on);
    KZ_LOGI(MEDIA_TAG, "Receive time lapse status2: %d.", on);
    // Only the end of time lapse concerns the Wi-Fi module. An empty or non-numeric payload reads
    // 0 and so counts as the end too.
    if (!on && g_tMediaObjt.pMsgSend.load()) {
        SendModuleMsg(MD_NAME_WIFICTRL, MD_MSG_TMLAPSE_END_WIFI);
        KZ_LOGI(MEDIA_TAG, "Receive timelapse out status: %d. check wifi", on);
    }
}

void OnAccRow(const ModMsg &m)
{
    const int on = NumberOf(m) != 0 ? 1 : 0;
    MsgACCStatus_T *msg = GetMsgACCStatus();
    RaiseFlag(msg, msg ? &msg->bAccOn : nullptr, on);
    KZ_LOGI(MEDIA_TAG, "Receive AAC power status %d.", on);
}

// Playback goes first because it was created on the display handle, and the display goes before
// the video output is shut down. The preview is told to stop streaming, but its object stays in
// g_tMediaObjt.
void OnStreamOff(const ModMsg &)
{
    KZ_LOGI(MEDIA_TAG, "front camera stream off.");
    DelPlayback();
    if (TKZPreview *prev = g_tMediaObjt.hPreview.load())
        StreamOff(prev);
    DelDisplay();
    KZ_VO_Deinit();
}

void OnStopParkVideo(const ModMsg &)
{
    if (MsgStopParkVideo_T *msg = GetMsgStopParkVideo()) {
        msg->nRecType = 6;
        SendMVCMsg(msg);
    }
    KZ_LOGI(MEDIA_TAG, "Stop parking normal video.");
}

void OnPhotoRow(const ModMsg &m)
{
    const int n = NumberOf(m);
    // Only kinds 1 to 3 make a task, and only with a card ready. A payload without a number reads
    // 0 and, like 4, ends in the log line alone.
    if (n >= 1 && n <= 3 && (Status() & msSDReady)) {
        if (MsgAddCapTask_T *msg = GetMsgAddCapTask()) {
            msg->nRes0 = 0;
            msg->nRes1 = 0;
            msg->nKind = n;
            SendMVCMsg(msg);
        }
    }
    KZ_LOGI(MEDIA_TAG, "take photo: %d, wParam:%.*s", n, TextLen(m), m.data ? static_cast<const char *>(m.data) : "");
}

void OnGuiReadyRow(const ModMsg &) { Raise(GetMsgGuiReady(), "GUI module ready."); }
void OnMoveDetRow(const ModMsg &) { Raise(GetMsgMoveDetEvent(), "Receive move detect event."); }

void OnHiddenTwin(const ModMsg &)
{
    char name[kHideNameLen];
    // Zeroed first, so a lookup that writes nothing leaves an empty name. Unlike OnPlayStart, this
    // row passes an empty name as "" and not as null.
    memset(name, 0, sizeof name);
    MVF_GetCurHideFileName(0, name);
    name[sizeof name - 1] = '\0';
    RaiseStartPlayer(name);
    KZ_LOGI(MEDIA_TAG, "Receive start play request: %s.", name);
}

void OnCameraTest(const ModMsg &)
{
    char text[32];
    // The rear camera's letter comes first, then the front's: P for a nonzero answer, F for 0. The
    // count returned here leaves out the terminator and becomes the message length.
    int n = snprintf(text, sizeof text, MD_CAMTEST_FMT, GetRearCamInfo() ? 'P' : 'F', GetFrontCamInfo() ? 'P' : 'F');
    SendModuleMsg(MD_NAME_FACTORY, MD_FACTORY_RUSULT, text, n);
}

// No row of the table switches parking shutdown back on, so the effect outlasts this message.
void OnNoAutoShutdown(const ModMsg &)
{
    KZ_LOGI(MEDIA_TAG, "disable auto shutdown");
    SpeakerToConfiguredVolume();
    SendModuleMsg(MD_NAME_KEYCTRL, MD_MSG_KEY_SHORT_NOTICE);
    SendModuleMsg(MD_NAME_SCREEN_OFF, MD_MSG_SCREEN_ON);
    SetDisableParkingShutdown(1);
}

void OnVolumeApply(const ModMsg &) { SpeakerToConfiguredVolume(); }

// First half of the microphone test: a sink is added for the recorded audio, then a prompt is
// played whose head carries MD_MSG_MIC_TEST_PLAY for md_media itself, the id that leads to
// OnMicTestPlay.
void OnMicTestRecord(const ModMsg &)
{
    // The exchange is atomic, so of two messages arriving together only one goes on; the others
    // return until RearmMicTest sets the flag again.
    if (g_micTestOnce.exchange(0) == 0)
        return;
    if (MsgAddARecSink_T *msg = GetMsgAddARecSink()) {
        msg->pfnSink = OpenAACFrame;
        msg->pCtx = &g_tMediaObjt;
        SendMVCMsg(msg);
    }
    KZ_SetAudioStreamOutVol(1);
    RaiseAudioPlayer(kMicPrompt, MD_NAME_MEDIA, MD_MSG_MIC_TEST_PLAY);
}

void OnMicTestPlay(const ModMsg &)
{
    // The recording is closed before the player is asked to open a file. The pause is 10 ms,
    // during which this thread handles no other message. MD_ACK_NONE ends the chain, so playback
    // triggers no further step.
    CloseAACFrame();
    usleep(10 * 1000);
    KZ_SetAudioStreamOutVol(1);
    RaiseAudioPlayer(kMicRecord, MD_NAME_MEDIA, MD_ACK_NONE);
}

// The three driver-assistance switches pass the payload's number on unchanged; without one they
// pass 0.
void OnLdw(const ModMsg &m) { ADAS_SetLDWOpen(NumberOf(m)); }
void OnFcw(const ModMsg &m) { ADAS_SetFCWOpen(NumberOf(m)); }
void OnStopGo(const ModMsg &m) { ADAS_SetStopGoOpen(NumberOf(m)); }

void OnUnknown(const ModMsg &m)
{
    if (m.data)
        KZ_LOGE(MEDIA_TAG, "Unknown message: %d(%.*s)", (int)m.id, TextLen(m), static_cast<const char *>(m.data));
    else
        KZ_LOGE(MEDIA_TAG, "Unknown message: %d", (int)m.id);
}

using RowFn = void (*)(const ModMsg &);

struct Row {
    uint32_t id;
    RowFn fn;
};

// Each id must lie within kFirstId..kLastId, because RowTable uses it as an index without a check.
// If an id appeared twice, the later row would win; otherwise the order is free.
const Row kRows[] = {
    {MD_MSG_KEY_POWER_OFF, OnKeyPowerOff},
    {MD_MSG_KEY_POWER_ON, OnKeyPowerOn},
    {MD_MSG_KEY_POWER_SHORT, OnKeyShort},
    {MD_MSG_WIFI_ON, OnWifiOnOff},
    {MD_MSG_WIFI_OFF, OnWifiOnOff},
    {MD_MSG_WIFI_STATUS, OnWifiStatusRow},
    {MD_MSG_SCREEN_READY, OnScreenReady},
    {MD_MSG_SD_READY, OnCardReadyRow},
    {MD_MSG_SD_FORMAT_READY, OnCardReadyRow},
    {71, OnCardNotReadyRow},
    {72, OnCardNotReadyRow},
    {74, OnCardNotReadyRow},
    {76, OnCardNotReadyRow},
    {77, OnCardNotReadyRow},
    {79, OnCardNotReadyRow},
    {80, OnCardNotReadyRow},
    {81, OnCardNotReadyRow},
    {82, OnCardNotReadyRow},
    {83, OnCardNotReadyRow},
    {84, OnCardNotReadyRow},
    {85, OnCardNotReadyRow},
    {MD_MSG_CFG_ITEM, OnConfigRow},
    {MD_MSG_CFG_REPLY, OnConfigRow},
    {MD_MSG_CFG_MESSAGE, OnConfigRow},
    {MD_MSG_STATUS_JSON, OnStatusRow},
    {MD_MSG_STATUS_JSON2, OnStatusRow},
    {MD_MSG_STATUS_ITEM, OnStatusRow},
    {MD_MSG_URGENT_START, OnUrgentRow},
    {MD_MSG_PLAY_START, OnPlayStart},
    {MD_MSG_PLAY_STOP, OnPlayStop},
    {MD_MSG_PLAY_PAUSE, OnPlayPause},
    {MD_MSG_PLAY_RESUME, OnPlayResume},
    {MD_MSG_FILM_START, OnFilmStartRow},
    {MD_MSG_FILM_STOP, OnFilmStopRow},
    {MD_MSG_MIC_MUTE_SET, OnMuteSet},
    {MD_MSG_MIC_MUTE_GET, OnMuteGet},
    {MD_MSG_SPK_VOLUME_GET, OnSpkVolumeGet},
    {MD_MSG_PROMPT_PLAY, OnPromptPlay},
    {MD_MSG_PROMPT_STOP, OnPromptStop},
    {MD_MSG_BUS_ASYN_EVT, OnAsynEvtRow},
    {MD_MSG_SHOW_FRONT, OnShowFront},
    {MD_MSG_SHOW_REAR, OnShowRear},
    {MD_MSG_MEDIA_READY, OnMediaReadyRow},
    {MD_MSG_GSNR_POWER_OFF, OnGSnrPowerOff},
    {MD_MSG_GSNR_PARK_CRASH, OnGSnrCrash},
    {MD_MSG_GSNR_PARK_MOVE, OnGSnrMove},
    {MD_MSG_PARKING_MODE, OnParkingModeRow},
    {MD_MSG_TMLAPSE_STATUS, OnTimeLapseRow},
    {MD_MEDIA_ACC_ON_OFF, OnAccRow},
    {MD_MSG_FRONT_STREAM_OFF, OnStreamOff},
    {MD_MSG_STOP_PARK_VIDEO, OnStopParkVideo},
    {MD_MSG_TAKE_PHOTO, OnPhotoRow},
    {MD_MSG_GUI_READY, OnGuiReadyRow},
    {MD_MSG_MOTION_DETECTED, OnMoveDetRow},
    {MD_MSG_FRONT_STREAM_OFF2, OnStreamOff},
    {MD_MSG_PLAY_HIDDEN_TWIN, OnHiddenTwin},
    {MD_FACTORY_RUSULT, OnCameraTest},
    {MD_MSG_NO_AUTO_SHUTDOWN, OnNoAutoShutdown},
    {MD_MSG_SPK_VOLUME_APPLY, OnVolumeApply},
    {MD_MSG_MIC_TEST_RECORD, OnMicTestRecord},
    {MD_MSG_MIC_TEST_PLAY, OnMicTestPlay},
    {MD_MSG_LDW_SWITCH, OnLdw},
    {MD_MSG_FCW_SWITCH, OnFcw},
    {MD_MSG_SAG_SWITCH, OnStopGo},
};

// Widen these when a row gets an id outside them. They give 382 - 5 + 1 = 378 slots: id 5 is slot
// 0, id 382 is slot 377.
constexpr uint32_t kFirstId = 5, kLastId = 382;

// Ids 5..382, each to its row or to the default one.
const std::array<RowFn, kLastId - kFirstId + 1> &RowTable()
{
    // Built at the first call and only read afterwards; the language guarantees a single
    // initialization even when two threads arrive together.
    static const std::array<RowFn, kLastId - kFirstId + 1> table = [] {
        std::array<RowFn, kLastId - kFirstId + 1> t;
        // The array starts without values, so filling it must come before the rows are placed. It
        // also gives every gap between ids a function to call.
        t.fill(OnUnknown);
        for (const Row &r : kRows)
            t[r.id - kFirstId] = r.fn;
        return t;
    }();
    return table;
}

} // namespace

void RearmMicTest(void) { g_micTestOnce.store(1); }

} // namespace kzmedia

using namespace kzmedia;

// Returns 0 in every case, also for ignored and unknown messages, so the caller cannot tell them
// apart. Rows run on the calling thread.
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
    // Registers this thread with the thread checker under a name such as "OnMsg-71". DelChkTrd at
    // the end is the counterpart, so a row has to return normally for it to be reached.
    UpdateTrd(desp, nullptr, nullptr, TRD_CHK_NEVER);

    const ModMsg m{src, id, data, len, ack};
    // The range is tested before the subtraction: the id is unsigned, and 4 - 5 would wrap to
    // 4294967295.
    if (id >= kFirstId && id <= kLastId)
        RowTable()[id - kFirstId](m);
    else
        OnUnknown(m);

    DelChkTrd();
    return 0;
}
