// RTSP binding: the outside library's function table, the server and the
// channel table.
#include "kz_rtsp.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "kz_common.h"
#include "kz_mediacfg.h"
#include "kz_rtsp_lib.h"
#include "kz_vencobjt.h"

#define TAG "RTSP"

namespace {

// A table reaches g_lib with every entry point resolved or not at all, so the callers below test
// the table pointer and not the single functions.
struct RtspLib {
    void *hLib;
    KZRtspInitFn InitRTSP;
    KZRtspDeInitFn DeInitRTSP;
    KZRtspStartFn StartRTSP;
    KZRtspStopFn StopRTSP;
    KZRtspPauseFn PauseRTSP;
    KZRtspResumeFn ResumeRTSP;
    KZRtspSendVideoFn SendRTSPVideo;
    KZRtspIsInitedFn IsInited;
    KZRtspCreateChnFn CreateRTSPChn;
    KZRtspRemoveChnFn RemoveRTSPChn;
};

pthread_mutex_t g_rtspLock = PTHREAD_MUTEX_INITIALIZER;
// The table while the library is loaded; read without the lock by the frame
// path and by pause and resume.
std::atomic<RtspLib *> g_lib{nullptr};
TRTSPChn g_chn[RTSP_CHN_MAX];

// Clearing bStarted makes SendMF2RTSP hold the channel's video back until the next key frame. The
// store is atomic because the frame path reads the flag without g_rtspLock.
void ResetRTSPChnEntry(uint32_t n)
{
    __atomic_store_n(&g_chn[n].bStarted, 0u, __ATOMIC_RELEASE);
    g_chn[n].uChn = n;
}

void InitRTSPChnTable()
{
    for (uint32_t i = 0; i < RTSP_CHN_MAX; ++i)
        ResetRTSPChnEntry(i);
}

template <typename Fn> bool lookUp(void *h, const char *name, Fn *out)
{
    *out = reinterpret_cast<Fn>(dlsym(h, name));
    return *out != nullptr;
}

// Called with the lock held. 1 when the library is loaded.
int LoadRTSPLib()
{
    // A repeated load keeps the table it has and still resets the channels, so both ways of
    // succeeding leave the channel table in its start state.
    if (g_lib.load()) {
        InitRTSPChnTable();
        return 1;
    }
    RtspLib *l = static_cast<RtspLib *>(calloc(1, sizeof(RtspLib)));
    if (!l)
        return 0;
    char path[512];
    if (!kz_path(KZ_RTSP_LIB_PATH, path, sizeof path)) {
        free(l);
        return 0;
    }
    // RTLD_NODELETE keeps the library mapped after dlclose, so its code stays at its address and
    // its static data keeps its values for a later dlopen.
    l->hLib = dlopen(path, RTLD_LAZY | RTLD_NODELETE);
    if (!l->hLib) {
        const char *err = dlerror();
        KZ_LOGE(TAG, "Load RTSP library fail: %s.", err ? err : "");
        free(l);
        return 0;
    }
    // Drops an older error text, so that the message logged below belongs to the failed lookup.
    // The chain stops at the first missing name, which is the one dlerror then describes.
    dlerror();
    bool ok = lookUp(l->hLib, "InitRTSP", &l->InitRTSP) && lookUp(l->hLib, "DeInitRTSP", &l->DeInitRTSP) &&
              lookUp(l->hLib, "StartRTSP", &l->StartRTSP) && lookUp(l->hLib, "StopRTSP", &l->StopRTSP) &&
              lookUp(l->hLib, "PauseRTSP", &l->PauseRTSP) && lookUp(l->hLib, "ResumeRTSP", &l->ResumeRTSP) &&
              lookUp(l->hLib, "SendRTSPVideo", &l->SendRTSPVideo) && lookUp(l->hLib, "IsInited", &l->IsInited) &&
              lookUp(l->hLib, "CreateRTSPChn", &l->CreateRTSPChn) &&
              lookUp(l->hLib, "RemoveRTSPChn", &l->RemoveRTSPChn);
    if (!ok) {
        const char *err = dlerror();
        KZ_LOGE(TAG, "Get function fail: %s.", err ? err : "");
        dlclose(l->hLib);
        free(l);
        return 0;
    }
    std::printf("Load RTSP libray success.\n");
    std::fflush(stdout);
    g_lib.store(l);
    InitRTSPChnTable();
    return 1;
}

void UnloadRTSPLib()
{
    // The pointer is taken out before the library is closed, so a load of g_lib from here on gives
    // null and the callers skip their call.
    RtspLib *l = g_lib.exchange(nullptr);
    if (!l)
        return;
    if (l->hLib)
        dlclose(l->hLib);
    free(l);
}

struct LockGuard {
    LockGuard() { pthread_mutex_lock(&g_rtspLock); }
    ~LockGuard() { pthread_mutex_unlock(&g_rtspLock); }
};

} // namespace

extern "C" {

// Returns 1 when this call started the server, 0 otherwise, also when the server was already
// initialised.
int StartRTSPSvr(void)
{
    LockGuard g;
    KZ_LOGI(TAG, "StartRTSPSvr enter.");
    if (!LoadRTSPLib())
        return 0;
    RtspLib *l = g_lib.load();
    if (l->IsInited()) {
        KZ_LOGE(TAG, "RTSP server already started.");
        return 0;
    }
    const MediaRTSPCfg *cfg = GetRTSPCfg();
    // Port 8554 is used when there is no RTSP configuration.
    if (!l->InitRTSP(cfg ? cfg->u16Port : 8554)) {
        KZ_LOGE(TAG, "init RTSP server fail.");
        return 0;
    }
    if (!l->StartRTSP()) {
        // Undoes InitRTSP, so that a failed start does not leave the server initialised behind it.
        l->DeInitRTSP();
        KZ_LOGE(TAG, "start RTSP server fail.");
        return 0;
    }
    return 1;
}

void StopRTSPSvr(void)
{
    LockGuard g;
    if (RtspLib *l = g_lib.load()) {
        l->StopRTSP();
        l->DeInitRTSP();
    }
    UnloadRTSPLib();
}

void PauseRTSPSvr(void)
{
    if (RtspLib *l = g_lib.load())
        l->PauseRTSP();
}

void ResumeRTSPSvr(void)
{
    if (RtspLib *l = g_lib.load())
        l->ResumeRTSP();
}

// The result points into the static g_chn table: the caller must not free it, and hands it back to
// RemoveRTSPChn or passes it as the context of SendMF2RTSP.
TRTSPChn *CreateRTSPChn(uint32_t n, int type, RTSPIFrameReqFn cb, void *ctx)
{
    if (n >= RTSP_CHN_MAX)
        return nullptr;
    ResetRTSPChnEntry(n);
    LockGuard g;
    RtspLib *l = g_lib.load();
    if (!l) {
        KZ_LOGE(TAG, "rtps lib not loaded.");
        return nullptr;
    }
    const MediaRTSPCfg *cfg = GetRTSPCfg();
    const char *name = cfg ? cfg->szStream[n] : "";
    return l->CreateRTSPChn(uint8_t(n), name, type, cb, ctx) == 1 ? &g_chn[n] : nullptr;
}

int RemoveRTSPChn(TRTSPChn *h)
{
    if (!h || h < g_chn || h >= g_chn + RTSP_CHN_MAX)
        return 0;
    // The channel number is the entry's place in the table, so g_chn + 2 gives channel 2.
    const uint32_t n = uint32_t(h - g_chn);
    ResetRTSPChnEntry(n);
    LockGuard g;
    RtspLib *l = g_lib.load();
    if (!l) {
        KZ_LOGE(TAG, "rtps lib not loaded.");
        return 0;
    }
    return l->RemoveRTSPChn(uint8_t(n));
}

int SendMF2RTSP(MediaFrame *mf, void *ctx)
{
    TRTSPChn *h = static_cast<TRTSPChn *>(ctx);
    if (!mf || !h)
        return 0;
    if (mf->nType == MF_TYPE_VENC) {
        const KZ_VENC_STREAM_T *s = MF_DESC(mf, KZ_VENC_STREAM_T);
        const bool key = VEncCodedType(s) == 0;
        // A viewer cannot decode a stream that begins between key frames, so video is dropped
        // until coded type 0 arrives. After that, bStarted lets the other frames through.
        if (!__atomic_load_n(&h->bStarted, __ATOMIC_ACQUIRE) && !key)
            return 0;
        __atomic_store_n(&h->bStarted, 1u, __ATOMIC_RELEASE);
        if (RtspLib *l = g_lib.load())
            l->SendRTSPVideo(uint8_t(h->uChn), reinterpret_cast<const uint8_t *>(uintptr_t(s->stPack[0].u64VirAddr)),
                             s->stPack[0].u32Len, key ? 1 : 0);
    } else if (mf->nType != MF_TYPE_AENC) {
        KZ_LOGE(TAG, "Useless frame type: %d.", mf->nType);
    }
    return 0;
}

} // extern "C"
