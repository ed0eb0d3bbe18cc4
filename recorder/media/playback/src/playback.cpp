// The playback object: bus requests to the file player and the prompt
// player, pictures to the display, reports to the on-screen interface.
#include "kz_playback.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kz_astreamout.h"
#include "kz_audfilplayer.h"
#include "kz_common.h"
#include "kz_mediacfg.h"
#include "kz_modmsgid.h"
#include "kz_mvcmsg.h"
#include "kz_player.h"

// Takes play, pause, stop and volume requests off the message bus and drives two players with
// them, one for files on the card and one for sound prompts. The bus handlers recover the object
// from their context, check it and pass the work to startPlay, stopPlay or audioStartPlay. Results
// travel back as JSON to the interface or as an empty ack message to the requester, while decoded
// pictures reach the display through onAVFrame. A prompt's ack waits in the pending list, shared
// between threads under hPendingLock, until onAStop takes the entry out. InitPlayback builds each
// player before registering its handlers, and DeinitPlayback removes those handlers before
// destroying the player.
#define TAG "PlayBack"

namespace {
constexpr uint32_t kMsgPlayStatus = 208;  // {"status":n}
constexpr uint32_t kMsgPlayStep = 209;    // {"step":s,"total":t}
constexpr uint32_t kMsgSpkVolume = 216;   // {"volume":v}
constexpr int kStatusFailed = 4;

const char *const kCardDir = "/mnt/sd/";
const char *const kSoundsDir = "/opt/dashcam/sounds/";
const char *const kMicTestFile = "/tmp/AAC.aac";

// One pending prompt request: 40 bytes.
struct PendingPrompt {
    // Zero-padded. A name of exactly 32 characters leaves no room for a terminator, so readers
    // copy it to a 33-byte buffer first, as onAStop does.
    char szModule[MVC_MODULE_NAME_LEN];
    // The message id to send back once the prompt has ended; MVC_ACK_NONE means the requester
    // waits for nothing.
    uint32_t nAckId;
    // The key by which onAStop finds the entry again when the player reports this file.
    uint32_t nFileIdx;
};
static_assert(sizeof(PendingPrompt) == 40, "pending prompt entry");
} // namespace

struct TKZPlayback {
    KZPlayer *pPlayer;
    // Borrowed from the caller of InitPlayback and never destroyed here. It may be null, in which
    // case playback runs without pictures.
    TVOObjt *pDisplay;
    HLIST hPending;
    // Index for the next prompt, counted up from 0 by audioStartPlay.
    uint32_t nFileIdx;
    KZAudFilPlayer *pAudPlayer;
    HANDLE hPendingLock;   // main-thread appends, send-thread removals
};

KZ_OBJT_DEFINE(TKZPlayback)

namespace {

// The message carries the caller's pointers as given. Callers such as sendStatus pass a stack
// buffer, which is valid only until this function returns.
void sendIPC(const char *dest, uint32_t id, const void *data, uint32_t len)
{
    MsgSendIPCMsg_T *m = GetMsgSendIPCMsg();
    if (!m) {
        KZ_LOGE(TAG, "Get message MsgSendIPCMsg fail.");
        return;
    }
    m->pszDest = dest;
    m->nMsgId = id;
    m->pData = data;
    m->nLen = len;
    SendMVCMsg(m);
}

// The length leaves out the terminating NUL: {"status":4} is sent as 12 bytes.
void sendJson(uint32_t id, const char *text) { sendIPC(MD_NAME_UI, id, text, (uint32_t)std::strlen(text)); }

void sendStatus(int status)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "{\"status\":%d}", status);
    sendJson(kMsgPlayStatus, buf);
}

// The requester's module name from a message head (32 bytes, maybe without
// a terminator).
void headModule(const MVCMsgHead *head, char out[MVC_MODULE_NAME_LEN + 1])
{
    std::memcpy(out, head->szModule, MVC_MODULE_NAME_LEN);
    out[MVC_MODULE_NAME_LEN] = 0;
}

// The ack id is itself the id of the message sent, with no payload, so the requester cannot tell
// from it whether the prompt played or was refused.
void sendAck(const char *module, uint32_t ack)
{
    if (ack == MVC_ACK_NONE || !module || !module[0])
        return;
    sendIPC(module, ack, nullptr, 0);
}

void postPlayback(int started)
{
    MsgPlayback_T *m = GetMsgPlayback();
    if (!m)
        return;
    m->bStarted = (uint8_t)started;
    PostMVCMsg(m);
}

// True when device path `path` is absolute and names something under one of
// `dirs` (each ending in '/'): no "." or ".." component, and the file that
// the root-prefixed path resolves to (symbolic links followed) still lies
// under the resolved folder. A path that does not resolve is refused.
bool pathUnder(const char *path, const char *dir)
{
    // The trailing '/' of dir belongs to the compared prefix, so /mnt/sdx/a does not pass for
    // /mnt/sd/. The folder by itself is refused too, since nothing follows the prefix.
    const size_t dl = std::strlen(dir);
    if (!path || path[0] != '/' || std::strncmp(path, dir, dl) != 0 || !path[dl])
        return false;
    // Walks the path component by component, skipping repeated slashes. Whole components are
    // compared, so names such as "..." or "a..b" are still accepted.
    for (const char *c = path; *c;) {
        while (*c == '/')
            ++c;
        const char *e = c;
        while (*e && *e != '/')
            ++e;
        const size_t n = (size_t)(e - c);
        if ((n == 1 && c[0] == '.') || (n == 2 && c[0] == '.' && c[1] == '.'))
            return false;
        c = e;
    }
    char full[PATH_MAX], real[PATH_MAX], dirFull[PATH_MAX], dirReal[PATH_MAX];
    if (!kz_path(path, full, sizeof full) || !kz_path(dir, dirFull, sizeof dirFull))
        return false;
    if (!realpath(full, real) || !realpath(dirFull, dirReal))
        return false;
    // realpath drops the trailing slash, so the prefix match alone would let a sibling in: with
    // the folder resolved to /r/mnt/sd, the file /r/mnt/sd2/x matches 9 characters but has '2'
    // where '/' is required.
    const size_t rl = std::strlen(dirReal);
    return std::strncmp(real, dirReal, rl) == 0 && real[rl] == '/';
}

bool playPathAllowed(const char *path)
{
    return path && std::strlen(path) <= PLAYER_PATH_MAX && pathUnder(path, kCardDir);
}

bool promptPathAllowed(const char *path)
{
    if (!path)
        return false;
    // This one file lies outside the sounds folder and is matched by its full name, so it bypasses
    // pathUnder; it is accepted when kz_path can build its prefixed path.
    if (!std::strcmp(path, kMicTestFile)) {
        char full[PATH_MAX];
        return kz_path(path, full, sizeof full) != nullptr;
    }
    return pathUnder(path, kSoundsDir);
}

// ---- player callbacks ----

void onStart(uint32_t total, void *ctx)
{
    postPlayback(1);
    KZ_LOGI(TAG, "Start play media file.");
}

void onStop(uint32_t value, void *ctx)
{
    postPlayback(0);
    KZ_LOGI(TAG, "Stop play media file.");
}

void onStep(uint32_t step, uint32_t total, void *ctx)
{
    KZ_LOGD(TAG, "Player step: %u/%u.", step, total);
    char buf[64];
    std::snprintf(buf, sizeof buf, "{\"step\":%u,\"total\":%u}", step, total);
    sendJson(kMsgPlayStep, buf);
}

void onStatus(uint32_t status, void *ctx)
{
    KZ_LOGI(TAG, "Player status changed: %u.", status);
    sendStatus((int)status);
}

// Decoded pictures go to the display and its result is returned. Frames of type MF_TYPE_OTHER are
// passed over silently, while an unexpected type is logged; both give 0, as does a picture when
// there is no display.
int onAVFrame(MediaFrame *mf, void *ctx)
{
    auto *o = static_cast<TKZPlayback *>(ctx);
    if (!mf || !IsObjtTKZPlayback(o))
        return 0;
    if (mf->nType == MF_TYPE_VDEC)
        return o->pDisplay ? SendMF2Display(mf, o->pDisplay) : 0;
    if (mf->nType != MF_TYPE_OTHER)
        KZ_LOGE(TAG, "Unknown media frame type: %d.", mf->nType);
    return 0;
}

// ---- prompt end ----

void onAStop(void *ctx, uint32_t fileIdx)
{
    auto *o = static_cast<TKZPlayback *>(ctx);
    if (!IsObjtTKZPlayback(o))
        return;
    PendingPrompt done{};
    bool found = false;
    Lock(o->hPendingLock);
    for (HNODE n = LLGetHead(o->hPending); n; n = LLGetNext(n)) {
        auto *e = static_cast<PendingPrompt *>(LLGetData(n));
        if (e && e->nFileIdx == fileIdx) {
            // The copy is taken before the erase because the node's data must not be read
            // afterwards. The loop ends here for the same reason: the erased node cannot lead to
            // the next one.
            done = *e;
            LLErase(o->hPending, n);
            found = true;
            break;
        }
    }
    // The ack goes out after the lock is released, so sending a bus message never holds up a
    // thread that wants the list.
    UnLock(o->hPendingLock);
    if (!found || done.nAckId == MVC_ACK_NONE)
        return;
    char module[MVC_MODULE_NAME_LEN + 1];
    std::memcpy(module, done.szModule, MVC_MODULE_NAME_LEN);
    module[MVC_MODULE_NAME_LEN] = 0;
    sendAck(module, done.nAckId);
    KZ_LOGI(TAG, "file index:%u, des:%s, ackMsg:%u", fileIdx, module, done.nAckId);
}

// ---- operations ----

int startPlay(TKZPlayback *o, const char *path)
{
    if (!playPathAllowed(path)) {
        sendStatus(kStatusFailed);
        KZ_LOGE(TAG, "Play path refused: %s.", path ? path : "(null)");
        return 0;
    }
    if (!StartPlayer(o->pPlayer, path)) {
        sendStatus(kStatusFailed);
        KZ_LOGE(TAG, "Start play file %s fail.", path);
        return 0;
    }
    if (o->pDisplay)
        SetDispFilter(o->pDisplay, MF_TYPE_VDEC);
    else
        KZ_LOGW(TAG, "Start player success, but display object is NULL.");
    KZ_LOGD(TAG, "Start play file success: %s.", path);
    return 1;
}

// The ack is sent last, so a requester that waits for it finds the player stopped and the display
// filter popped.
void stopPlay(TKZPlayback *o, const char *module, uint32_t ack)
{
    if (o->pPlayer)
        StopPlayer(o->pPlayer);
    if (o->pDisplay)
        PopDispFilter(o->pDisplay, MF_TYPE_VDEC);
    else
        KZ_LOGW(TAG, "Stop player success, but display object is NULL.");
    sendAck(module, ack);
    KZ_LOGI(TAG, "Stop player success.");
}

// Every route answers the requester once if it asked for an ack: at once when there is no audio
// player or the path is refused, otherwise through the pending entry when the prompt ends. The
// module name must not be null.
void audioStartPlay(TKZPlayback *o, const char *path, const char *module, uint32_t ack)
{
    KZ_LOGI(TAG, "AudioStartPlay: %p, file: %s.", (void *)o, path ? path : "(null)");
    if (!o->pAudPlayer) {
        KZ_LOGE(TAG, "Start play file %s fail.", path ? path : "(null)");
        sendAck(module, ack);
        return;
    }
    if (!promptPathAllowed(path)) {
        KZ_LOGE(TAG, "Prompt path refused: %s.", path ? path : "(null)");
        sendAck(module, ack);
        return;
    }
    PendingPrompt e;
    std::memset(&e, 0, sizeof e);
    // 32 characters at most, cut like the message head (maybe without a NUL).
    std::memcpy(e.szModule, module, strnlen(module, sizeof e.szModule));
    e.nAckId = ack;
    // The index is taken before the push and given to the player as well, so both sides name the
    // same prompt. The first prompt gets 0, the next 1.
    const uint32_t idx = o->nFileIdx++;
    e.nFileIdx = idx;
    Lock(o->hPendingLock);
    const int pushed = LLPushBack(o->hPending, &e);
    UnLock(o->hPendingLock);
    KZ_LOGI(TAG, "push file:%u, ack:%u, desMD:%s", idx, ack, module);
    // The player may answer at once on this thread: the entry is in and the
    // list lock released before it is asked.
    if (!KZ_StartAudFilPlayer(o->pAudPlayer, path, idx)) {
        KZ_LOGE(TAG, "Start play file %s fail.", path);
        // With an entry in the list the failure goes through onAStop, which acks only if the entry
        // is still there; if the player has already reported this index, no second ack follows.
        // Without an entry the ack must be sent directly.
        if (pushed)
            onAStop(o, idx);
        else
            sendAck(module, ack);
    } else if (!pushed) {
        // The prompt plays, but onAStop will find no entry for it, so the requester is answered
        // now instead of waiting for ever.
        sendAck(module, ack);
    }
}

// ---- bus handlers ----

#define PLAYBACK_CHECK(ctx)                                  \
    auto *o = static_cast<TKZPlayback *>(ctx);               \
    if (!IsObjtTKZPlayback(o)) {                             \
        KZ_OBJT_LOG_WRONG(TAG, o, TKZPlayback);              \
        return 0;                                            \
    }

int onMsgStartPlay(void *msg, void *ctx)
{
    PLAYBACK_CHECK(ctx);
    auto *m = static_cast<MsgStartPlayer_T *>(msg);
    return startPlay(o, m->pszFile);
}

// The module name and ack id are read from the message head here, because stopPlay expects a
// terminated string.
int onMsgStopPlay(void *msg, void *ctx)
{
    PLAYBACK_CHECK(ctx);
    auto *m = static_cast<MsgStopPlayer_T *>(msg);
    char module[MVC_MODULE_NAME_LEN + 1];
    headModule(m, module);
    stopPlay(o, module, m->nAckId);
    return 1;
}

int onMsgPausePlay(void *msg, void *ctx)
{
    PLAYBACK_CHECK(ctx);
    PausePlayer(o->pPlayer);
    return 1;
}

int onMsgResumePlay(void *msg, void *ctx)
{
    PLAYBACK_CHECK(ctx);
    ResumePlayer(o->pPlayer);
    return 1;
}

int onMsgAudioStartPlayer(void *msg, void *ctx)
{
    PLAYBACK_CHECK(ctx);
    auto *m = static_cast<MsgAudioStartPlayer_T *>(msg);
    char module[MVC_MODULE_NAME_LEN + 1];
    headModule(&m->head, module);
    audioStartPlay(o, m->pszFile, module, m->head.nAckId);
    // Returns 1 even when the prompt was refused; the requester learns of the end through the ack.
    return 1;
}

int onMsgAudioStopPlayer(void *msg, void *ctx)
{
    PLAYBACK_CHECK(ctx);
    if (!o->pAudPlayer) {
        KZ_LOGE(TAG, "Audio stop play, object is NULL.");
        return 0;
    }
    KZ_StopAudFilPlayer(o->pAudPlayer);
    KZ_LOGI(TAG, "Audio stop player success.");
    return 1;
}

int onMsgASpkVolumeSet(void *msg, void *ctx)
{
    PLAYBACK_CHECK(ctx);
    auto *m = static_cast<MsgCfgChange_T *>(msg);
    // The change message also arrives for other settings, so a different key, a missing key or a
    // missing value is ignored with 0.
    if (!m->pszKey || std::strcmp(m->pszKey, "Speaker volume") != 0 || !m->pValue)
        return 0;
    const int v = CfgValToInt(m->pValue, m->nValType);
    KZ_LOGI(TAG, "set audio spk volume: %d.", v);
    KZ_SetAudioStreamOutVol((int16_t)v);
    return 1;
}

int onMsgASpkVolumeGet(void *msg, void *ctx)
{
    PLAYBACK_CHECK(ctx);
    // Starts at 0 so that a defined number is reported even if the call leaves it untouched.
    int16_t level = 0;
    KZ_GetAudioStreamOutVol(&level);
    KZ_LOGI(TAG, "send audio spk volume: %d.", (int)level);
    char buf[32];
    std::snprintf(buf, sizeof buf, "{\"volume\":%d}", (int)level);
    sendJson(kMsgSpkVolume, buf);
    return 1;
}

struct BusSink {
    const char *name;
    MVCSinkFn fn;
};
// Registration and removal both loop over these tables, which keeps the two in step: a new handler
// needs one new row. The split follows the two players, as the audio rows are registered only once
// the audio player exists.
const BusSink kPlayerSinks[] = {
    {"MsgStartPlayer", onMsgStartPlay},
    {"MsgStopPlayer", onMsgStopPlay},
    {"MsgPausePlayer", onMsgPausePlay},
    {"MsgResumePlayer", onMsgResumePlay},
};
const BusSink kAudioSinks[] = {
    {"MsgCfgChange", onMsgASpkVolumeSet},
    {"MsgASpkVolumeGet", onMsgASpkVolumeGet},
    {"MsgAudioStartPlayer", onMsgAudioStartPlayer},
    {"MsgAudioStopPlayer", onMsgAudioStopPlayer},
};

} // namespace

extern "C" {

TKZPlayback *InitPlayback(TVOObjt *display)
{
    TKZPlayback *o = NewTKZPlayback();
    if (!o)
        return nullptr;
    // The object goes in as the callback context before its other fields are filled, which
    // onAVFrame depends on to find the display.
    PlayerCallbacks cb{onStart, onStop, onStep, onStatus, onAVFrame, o};
    o->pPlayer = CreatePlayer(&cb);
    if (!o->pPlayer) {
        DelTKZPlayback(o);
        KZ_LOGE(TAG, "Create player fail.");
        return nullptr;
    }
    o->pDisplay = display;
    o->hPending = LLCreate((int)sizeof(PendingPrompt), 1);
    o->hPendingLock = CreateLock();
    o->nFileIdx = 0;
    // Cleared before the first handler is registered, so the null tests on the audio player hold
    // while it does not exist yet.
    o->pAudPlayer = nullptr;
    for (const BusSink &s : kPlayerSinks)
        AddMVCSink(s.name, s.fn, o);
    o->pAudPlayer = KZ_CreateAudFilPlayer(onAStop, o);
    // The three results are tested together because DeinitPlayback copes with any of them being
    // null and undoes the rest, including the handlers already registered.
    if (!o->pAudPlayer || !o->hPending || !o->hPendingLock) {
        DeinitPlayback(o);
        KZ_LOGE(TAG, "Create audio file player fail.");
        return nullptr;
    }
    for (const BusSink &s : kAudioSinks)
        AddMVCSink(s.name, s.fn, o);
    return o;
}

void DeinitPlayback(TKZPlayback *o)
{
    if (!IsObjtTKZPlayback(o)) {
        KZ_OBJT_LOG_WRONG(TAG, o, TKZPlayback);
        return;
    }
    KZ_LOGI(TAG, "DeinitPlayback ++++++.");
    // Handlers go first so that no new request reaches a player being destroyed. The list and its
    // lock go after both players, since onAStop still uses them while the audio player shuts down.
    for (const BusSink &s : kPlayerSinks)
        DelMVCSink(s.name, s.fn, o);
    DestroyPlayer(o->pPlayer);
    o->pPlayer = nullptr;
    o->pDisplay = nullptr;
    if (o->pAudPlayer) {
        for (const BusSink &s : kAudioSinks)
            DelMVCSink(s.name, s.fn, o);
        // Its destroy answers what is still pending (the list is still there).
        KZ_DestroyAudFilPlayer(o->pAudPlayer);
        o->pAudPlayer = nullptr;
    }
    if (o->hPending)
        LLDestroy(o->hPending);
    if (o->hPendingLock)
        DestroyLock(o->hPendingLock);
    DelTKZPlayback(o);
    KZ_LOGI(TAG, "DeinitPlayback -----.");
}

} // extern "C"
