// AV encode object: encoder channel, cache, sinks, time lapse, thumbnails.
#include "kz_avencode.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kz_common.h"
#include "kz_mediacfg.h"
#include "kz_mfsink.h"
#include "kz_mvcmsg.h"
#include "kz_thumb.h"

// Ties a video encoder channel, an audio/video cache and sink lists into one recording object. Raw
// pictures enter through SendMF2AVEnc, which serves thumbnail requests, thins the pictures for
// time lapse and passes the rest to the encoder. Coded video comes back on the encoder's fetch
// thread through OnEncFrame, which audio reaches too; it goes to the stream sinks and, while the
// state is running, into the cache that LockESData reads. The order of calls is CreateEncode,
// StartAVEncode, then pause, resume or reset, and at the end DestroyEncode, which stops first.
#define TAG "encoder"

struct TAVEncObjt {
    TVEncObjt *hVEnc;
    TCacheObjt *hCache;
    MFSinkList *hESSink;
    MFSinkList *hYUVSink;
    KZThumbObjt *hThumb;
    // Stamp (us) of the last filled slot on the one-second time-lapse grid; 0 makes the next
    // picture start a new grid.
    uint64_t uLapNext;
    // Milliseconds, 0 for no time lapse. Pictures are thinned and sound is left out when this is
    // non-zero and bLapOn is set as well.
    uint32_t uLapInterval;
    int32_t bLapOn;
    // Serialises SetEncTMLapseStat calls. Pause, resume and reset do not take it when they are
    // called directly.
    HANDLE hLock;
    int32_t bH264;
    int32_t eState;
    // Written by PauseAVEncode and acted on by ResumeAVEncode; a second pause overwrites the
    // choice of the first.
    int32_t bResetOnResume;
    // Raised by GenThumbFile or the encoder's record-start callback, lowered by SendMF2AVEnc once
    // SendMF2Thumb has returned 1.
    int32_t bThumbReq;
    uint32_t uBitrate;
    // A reset leaves pictures the encoder took in before it still in its
    // output queue: the cache takes none of them. `hCacheLock` orders the
    // cache's reset against a picture being cached; `u64LastSent` is the stamp
    // of the last picture handed to the encoder (us), `u64StaleTo` the newest
    // stamp still refused (0: none), `nStaleDrops` how many were.
    HANDLE hCacheLock;
    uint64_t u64LastSent;
    uint64_t u64StaleTo;
    int32_t nStaleDrops;
};

KZ_OBJT_DEFINE(TAVEncObjt)

namespace {

std::atomic<int> g_dropLogs{0};  // drop-log counter shared by every object (any thread)
// At most this many pictures are refused after a reset: the encoder's output
// queue holds no more, and a stream whose stamps went back is not starved.
constexpr int32_t kMaxStaleDrops = 16;

// The shared fields are plain integers, so cross-thread access goes through these acquire/release
// helpers. What a thread wrote before an st() is visible to a thread whose ld() sees the stored
// value. Both arguments of st() must have the same type, hence the casts at the calls.
template <typename T> T ld(const T &v) { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
template <typename T> void st(T &v, T x) { __atomic_store_n(&v, x, __ATOMIC_RELEASE); }

// In functions that return nothing the second argument is left empty, which makes the macro expand
// to a plain return.
#define CHECK_OBJ(o, ret)                       \
    if (!IsObjtTAVEncObjt(o)) {                 \
        KZ_OBJT_LOG_WRONG(TAG, o, TAVEncObjt);  \
        return ret;                             \
    }

// Called on the encoder's fetch thread after a coded frame of a new period has been handed to the
// sinks. It just raises a flag, because the thumbnail needs a raw picture, which the sending
// thread has.
void _NewScetionCb_(void *ctx)
{
    TAVEncObjt *o = static_cast<TAVEncObjt *>(ctx);
    KZ_LOGI(TAG, "_NewScetionCb_ is called.");
    if (o)
        st(o->bThumbReq, 1);
}

// Fills and sends a message that adds or removes the encoder as an audio
// record sink; false when there is no message to send.
template <typename Msg> bool sendSinkMsg(Msg *m, TAVEncObjt *o)
{
    if (!m)
        return false;
    m->pfnSink = OnEncFrame;
    m->pCtx = o;
    SendMVCMsg(m);
    return true;
}

void sendRecSinkMsg(TAVEncObjt *o, bool add)
{
    if (!(add ? sendSinkMsg(GetMsgAddARecSink(), o) : sendSinkMsg(GetMsgDelARecSink(), o)))
        KZ_LOGE(TAG, "Get MSG Add audio record sink fail.");
}

// Destroys the part `h` (when there is one) and says so on stdout.
template <typename T, typename Destroy> void dropPart(T *&h, Destroy destroy, const char *done)
{
    if (h)
        destroy(h);
    // Cleared through the reference, so a repeated pass skips this part. The line below is printed
    // even if there was nothing to destroy.
    h = nullptr;
    std::printf("%s\n", done);
}

void destroyParts(TAVEncObjt *o)
{
    // The encoder goes first: its fetch thread calls OnEncFrame, which uses the stream sinks, the
    // cache and hCacheLock, so these have to outlive it.
    dropPart(o->hVEnc, DestroyVEncoder, "After DestroyVEncoder.");
    dropPart(o->hESSink, DestroyMFSink, "After Destroy notify MFSink.");
    dropPart(o->hYUVSink, DestroyMFSink, "After Destroy YUV MFSink.");
    dropPart(o->hThumb, DestroyThumbObjt, "After Destroy hThumb.");
    dropPart(o->hCache, DestroyAVCache, "DestroyAVCache.");
    dropPart(o->hLock, DestroyLock, "DestroyLock.");
    if (o->hCacheLock)
        DestroyLock(o->hCacheLock);
    o->hCacheLock = nullptr;
    std::fflush(stdout);
}

} // namespace

extern "C" {

TAVEncObjt *CreateEncode(const TAVEncCfg *r)
{
    if (!r)
        return nullptr;
    TAVEncObjt *o = NewTAVEncObjt();
    if (!o) {
        KZ_LOGE(TAG, "CreateEncode, malloc object fail.");
        return nullptr;
    }
    MediaVideoCfg cfg;
    // Without a stored configuration the encoder gets the H.264 defaults below. Size, stride,
    // frame rate and GOP are overwritten afterwards in both cases, so the GOP of 30 set here does
    // not last.
    if (!GetVideoCfg(&cfg, r->nChn, r->bH264 ? 1 : 0)) {
        InitVEncCfg(&cfg);
        cfg.u32BitRate = 2048;
        cfg.u32Gop = 30;
        cfg.u32PayloadType = KZ_PT_H264;
        cfg.u32RcMode = 0;
        cfg.u32MinQp = 10;
        cfg.u32MaxQp = 51;
        cfg.u32MinIQp = 10;
        cfg.u32MaxIQp = 51;
        cfg.nIQpDelta = -2;
    }
    cfg.nChn = r->nChn;
    cfg.u32Width = r->u32Width;
    cfg.u32Height = r->u32Height;
    // Rounds the width up to a multiple of 64: 1920 stays 1920, while 1080 gives 1143 / 64 = 17,
    // times 64 = 1088.
    cfg.u32Stride = (r->u32Width + 63) / 64 * 64;
    cfg.u32SrcFrameRate = cfg.u32DstFrameRate = r->u32FrameRate;
    cfg.u32Gop = r->u32FrameRate;
    // Undoes a partial creation.
    auto fail = [o]() -> TAVEncObjt * {
        // No StopAVEncode is needed, as no sink is added before StartAVEncode. destroyParts skips
        // null handles, so the parts not reached yet must still be null in the new object.
        destroyParts(o);
        DelTAVEncObjt(o);
        return nullptr;
    };
    o->bLapOn = 0;
    o->hLock = CreateLock();
    o->hCacheLock = CreateLock();
    // The callback cannot arrive while the object is half built, because the fetch thread that
    // calls it is not created before StartVEncoder.
    o->hVEnc = CreateVEncoder(&cfg, r->bThumbSrc == 1 ? _NewScetionCb_ : nullptr, o);
    if (!o->hVEnc) {
        KZ_LOGE(TAG, "Create video encoder fail.");
        return fail();
    }
    o->bThumbReq = 0;
    o->hESSink = CreateMFSink("es_sink");
    if (!o->hESSink) {
        KZ_LOGE(TAG, "Create es frame sink fail.");
        return fail();
    }
    o->hYUVSink = CreateMFSink("yuv_sink");
    if (!o->hYUVSink) {
        KZ_LOGE(TAG, "Create YUV data sink fail chnl: %d.", r->nChn);
        return fail();
    }
    if (r->bUseCache) {
        const uint32_t n = GetAVCacheLen();
        // The size grows with the bit rate and the cache length. A bit rate of 2048 gives 2048 *
        // 512 / 3 = 349525, plus 51712 = 401237 bytes for each unit of n.
        const uint32_t size = (cfg.u32BitRate * 512u / 3u + 51712u) * n;
        o->hCache = CreateAVCache(size, (int32_t)n);
        if (!o->hCache) {
            KZ_LOGE(TAG, "Create av cache fail, size: %u.", size);
            return fail();
        }
        o->uBitrate = cfg.u32BitRate;
        o->uLapInterval = GetTimeLapse() * 60000u;
        KZ_LOGI(TAG, "CreateAVCache success, cache size: %u.", size);
    } else {
        KZ_LOGI(TAG, "Cache no needed for channel: %d.", r->nChn);
    }
    o->bH264 = r->bH264 ? 1 : 0;
    o->eState = AVENC_CREATED;
    o->bResetOnResume = 0;
    KZ_LOGI(TAG, "Create video encoder %d success(%p), w: %d h: %d FPS: %d.", r->nChn, (void *)o,
            (int)r->u32Width, (int)r->u32Height, (int)r->u32FrameRate);
    // A null result does not fail the creation: SendMF2AVEnc tests hThumb before it uses it.
    if (r->bThumbSrc == 1)
        o->hThumb = CreateThumbObjt(r->nThumbType, r->u32Width, r->u32Height);
    return o;
}

void DestroyEncode(TAVEncObjt *o)
{
    CHECK_OBJ(o, );
    // Takes OnEncFrame off the encoder and asks for its removal as audio sink before the parts it
    // uses are destroyed. DestroyVEncoder stops the encoder a second time, but then finds neither
    // channel nor thread.
    StopAVEncode(o);
    std::printf("StopAVEncode.\n");
    destroyParts(o);
    DelTAVEncObjt(o);
    KZ_LOGI(TAG, "DestroyEncode success.");
}

int StartAVEncode(TAVEncObjt *o)
{
    CHECK_OBJ(o, 0);
    if (!StartVEncoder(o->hVEnc)) {
        KZ_LOGE(TAG, "Start AV encoder fail.");
        return 0;
    }
    if (!AddVEncSink(o->hVEnc, OnEncFrame, o)) {
        KZ_LOGE(TAG, "Start AV encoder, add video sink fail.");
        return 0;
    }
    sendRecSinkMsg(o, true);
    // Set last: until then OnEncFrame hands frames to the stream sinks but leaves the cache alone.
    st(o->eState, (int32_t)AVENC_RUNNING);
    KZ_LOGI(TAG, "Start AV encoder success.");
    return 1;
}

void StopAVEncode(TAVEncObjt *o)
{
    CHECK_OBJ(o, );
    sendRecSinkMsg(o, false);
    std::printf("Delete audio encode sink success.\n");
    if (o->hVEnc) {
        DelVEncSink(o->hVEnc, OnEncFrame, o);
        std::printf("Delete video encode sink success.\n");
        // This destroys the library channel along with the thread, and StartVEncoder does not
        // create a channel again.
        StopVEncoder(o->hVEnc);
    }
    if (o->hCache)
        ResetAVCache(o->hCache);
    std::printf("Stop av encoder success.\n");
    std::fflush(stdout);
}

void ResetAVEncode(TAVEncObjt *o)
{
    CHECK_OBJ(o, );
    // What the encoder took in up to here comes out older than the mark.
    Lock(o->hCacheLock);
    if (o->hCache)
        ResetAVCache(o->hCache);
    // Example: if the last picture sent was stamped 8000000 us, a coded frame at 7966667 is
    // refused by OnEncFrame, while one at 8033333 clears the mark and is cached.
    st(o->u64StaleTo, ld(o->u64LastSent));
    o->nStaleDrops = 0;
    UnLock(o->hCacheLock);
    if (o->hVEnc)
        ResetVEnc(o->hVEnc);
    o->bResetOnResume = 0;
    KZ_LOGI(TAG, "Reset AV encode finish.");
}

// Changes the state alone, the encoder itself is not stopped: SendMF2AVEnc stops feeding it
// (unless IsKeepEncoding() says otherwise) and OnEncFrame stops caching. Returns 0 if the encoder
// was never started.
int PauseAVEncode(TAVEncObjt *o, int reset)
{
    CHECK_OBJ(o, 0);
    const int s = ld(o->eState);
    if (s == AVENC_RUNNING) {
        o->bResetOnResume = reset;
        st(o->eState, (int32_t)AVENC_PAUSED);
        KZ_LOGI(TAG, "Pause AV encode, reset: %d.", reset);
        return 1;
    }
    if (s == AVENC_PAUSED) {
        o->bResetOnResume = reset;
        KZ_LOGI(TAG, "Pause AV encode, already paused, reset: %d.", reset);
        return 1;
    }
    KZ_LOGE(TAG, "Pause AV encode, status error: %d.", s);
    return 0;
}

int ResumeAVEncode(TAVEncObjt *o)
{
    CHECK_OBJ(o, 0);
    const int s = ld(o->eState);
    if (s == AVENC_PAUSED) {
        if (o->bResetOnResume) {
            // The reset comes before the state turns to running, so that OnEncFrame caches nothing
            // until the cache is empty and the stale mark is set.
            ResetAVEncode(o);
            st(o->eState, (int32_t)AVENC_RUNNING);
            KZ_LOGI(TAG, "Resume AV encode and reset cache success.");
        } else {
            st(o->eState, (int32_t)AVENC_RUNNING);
            KZ_LOGI(TAG, "Resume AV encode success.");
        }
        return 1;
    }
    if (s == AVENC_RUNNING) {
        KZ_LOGI(TAG, "Resume AV encode, already running.");
        return 1;
    }
    KZ_LOGE(TAG, "Resume AV encode, status error: %d.", s);
    return 0;
}

int SendMF2AVEnc(MediaFrame *mf, void *obj)
{
    TAVEncObjt *o = static_cast<TAVEncObjt *>(obj);
    CHECK_OBJ(o, 0);
    if (!mf)
        return 0;
    const KZ_VIDEO_FRAME_T *f = MF_DESC(mf, KZ_VIDEO_FRAME_T);
    const uint64_t ts = f->u64PTS;
    // Done ahead of the state check, so a thumbnail can be taken while recording is paused.
    // Pictures with sequence numbers up to 10 are passed over and the request stays pending, as it
    // does when SendMF2Thumb fails; the next picture then tries again.
    if (o->hThumb && ld(o->bThumbReq) == 1 && mf->u64SeqNum > 10) {
        KZ_LOGI(TAG, "try to save thum frame pts:%llu", (unsigned long long)(ts / 1000));
        int r = SendMF2Thumb(mf, o->hThumb);
        if (r == 1)
            st(o->bThumbReq, 0);
        else
            KZ_LOGE(TAG, "Notify YUV frame result: %d.", r);
    }
    if (!o->hVEnc) {
        KZ_LOGE(TAG, "Send media frame to record, encoder is NULL.");
        return 0;
    }
    const int s = ld(o->eState);
    // With IsKeepEncoding() a paused encoder is still fed. Its output reaches the stream sinks,
    // but not the cache, which OnEncFrame fills in the running state alone.
    if (s == AVENC_RUNNING || IsKeepEncoding()) {
        if (ld(o->uLapInterval) && ld(o->bLapOn)) {
            // Lets one picture per second of stamps through. The first, say at 5000000 us, sets
            // the grid and is sent; 5033333 is dropped; 6000000 is sent and moves the grid to
            // 6000000. Adding a fixed second instead of taking ts keeps late pictures from
            // shifting the grid.
            if (o->uLapNext == 0) {
                o->uLapNext = ts;
            } else {
                if (ts < o->uLapNext + 1000000ull)
                    return 0;
                o->uLapNext += 1000000ull;
            }
        }
        // Stored before the send, so a reset that runs in between already counts this picture as
        // stale. Stored afterwards, the picture could be in the encoder without being covered by
        // the mark.
        st(o->u64LastSent, ts);
        return SendMF2VEnc(mf, o->hVEnc);
    }
    // Limits the warning to one in 300 dropped pictures while paused and one in 30 in other
    // states. The counter is shared, so several objects dropping pictures use it up together.
    const int every = s == AVENC_PAUSED ? 300 : 30;
    if (g_dropLogs.load() == 0)
        KZ_LOGW(TAG, "Send frame, Status error: %d.", s);
    if (++g_dropLogs >= every)
        g_dropLogs = 0;
    return 0;
}

int OnEncFrame(MediaFrame *mf, void *obj)
{
    TAVEncObjt *o = static_cast<TAVEncObjt *>(obj);
    if (!o) {
        KZ_LOGE(TAG, "On video encode frame, object is NULL.");
        return 0;
    }
    CHECK_OBJ(o, 0);
    if (!mf)
        return 0;
    // The stream sinks come before the state check and so receive frames during a pause and on
    // channels without a cache.
    MFNotify(o->hESSink, mf);
    if (ld(o->eState) != AVENC_RUNNING || !o->hCache)
        return 0;
    const bool lapse = ld(o->bLapOn) && ld(o->uLapInterval);
    ESDataInfo es;
    std::memset(&es, 0, sizeof es);
    if (mf->nType == MF_TYPE_AENC) {
        if (lapse)
            return 0;  // time-lapse recordings carry no sound
        const KZ_AUDIO_STREAM_T *a = MF_DESC(mf, KZ_AUDIO_STREAM_T);
        es.pData = reinterpret_cast<uint8_t *>((uintptr_t)a->u64VirAddr);
        es.uLen = a->u32Len;
        // Audio frames are flagged as key frames, as none of them depends on an earlier one being
        // cached.
        es.uFlags = ES_FLAG_KEY | ES_FLAG_AUDIO;
        es.u64PTS = a->u64TimeStamp;
    } else if (mf->nType == MF_TYPE_VENC) {
        const KZ_VENC_STREAM_T *v = MF_DESC(mf, KZ_VENC_STREAM_T);
        // GetVEncTrd has already discarded streams whose first pack has no address or no length.
        es.pData = reinterpret_cast<uint8_t *>((uintptr_t)v->stPack[0].u64VirAddr);
        es.uLen = v->stPack[0].u32Len;
        es.uFlags = VEncCodedType(v) == 0 ? ES_FLAG_KEY : 0;
        // GetVEncTrd sets u64UserData to 1 on the frame that opens a recording period and to 0 on
        // the others.
        if (v->u64UserData) {
            es.uFlags |= ES_FLAG_BEGIN;
            KZ_LOGI(TAG, "Video begin flag find: %llu.", (unsigned long long)v->u64PTS);
        }
        es.u64PTS = v->u64PTS;
    } else {
        KZ_LOGE(TAG, "Unknown frame type: %d.", mf->nType);
        return 0;
    }
    // Held from the stale test to the end of CacheFrame. Otherwise ResetAVEncode could empty the
    // cache in between, and an old picture would land in the fresh cache.
    Lock(o->hCacheLock);
    if (mf->nType == MF_TYPE_VENC && o->u64StaleTo) {
        // Both ways out of the refusal end it for good: a newer stamp, or a 17th old one. The mark
        // is then cleared and this frame is cached. Audio is not tested.
        if (es.u64PTS <= o->u64StaleTo && ++o->nStaleDrops <= kMaxStaleDrops) {
            UnLock(o->hCacheLock);
            KZ_LOGW(TAG, "Drop video frame encoded before the reset: %llu.", (unsigned long long)es.u64PTS);
            return 0;
        }
        st(o->u64StaleTo, (uint64_t)0);
    }
    CacheFrame(o->hCache, &es, GetGPSInfo(), GetGSnsInfo());
    UnLock(o->hCacheLock);
    return 0;
}

int AddEncESSink(TAVEncObjt *o, MFSinkCallback cb, void *ctx)
{
    CHECK_OBJ(o, 0);
    return AddMFSink(o->hESSink, cb, ctx);
}

int DelEncESSink(TAVEncObjt *o, MFSinkCallback cb, void *ctx)
{
    CHECK_OBJ(o, 0);
    return DelMFSink(o->hESSink, cb, ctx);
}

int AddEncYUVSink(TAVEncObjt *o, MFSinkCallback cb, void *ctx)
{
    CHECK_OBJ(o, 0);
    return AddMFSink(o->hYUVSink, cb, ctx);
}

int DelEncYUVSink(TAVEncObjt *o, MFSinkCallback cb, void *ctx)
{
    CHECK_OBJ(o, 0);
    return DelMFSink(o->hYUVSink, cb, ctx);
}

int LockESData(TAVEncObjt *o, ESDataInfo *out, uint32_t pos, int event)
{
    // A wrong object yields 1 here, not the 0 that most functions of this file return.
    CHECK_OBJ(o, 1);
    return LockFrame(o->hCache, out, pos, event);
}

uint32_t UnLockESData(TAVEncObjt *o, uint32_t pos, int event)
{
    CHECK_OBJ(o, AVCACHE_POS_NONE);
    return UnLockFrame(o->hCache, pos, event);
}

void SetEncTimeLapse(TAVEncObjt *o, uint32_t minutes)
{
    CHECK_OBJ(o, );
    if (minutes == 0) {
        if (ld(o->uLapInterval) == 0) {
            KZ_LOGI(TAG, "Disable time lapse, not changed.");
        } else {
            o->uLapNext = 0;
            st(o->uLapInterval, 0u);
            KZ_LOGI(TAG, "Disable time lapse.");
        }
        return;
    }
    // Minutes to milliseconds: 5 becomes 300000. Above 71582 minutes the 32-bit product would
    // wrap.
    const uint32_t ms = minutes * 60000u;
    if (ms == ld(o->uLapInterval)) {
        KZ_LOGI(TAG, "Set time lape: %u, no change.", ms);
        return;
    }
    KZ_LOGI(TAG, "Set time lape: %u => %u.", ld(o->uLapInterval), ms);
    // Cleared before the interval is stored, so a sending thread that sees the new interval also
    // sees the cleared grid and starts again with its next picture.
    o->uLapNext = 0;
    st(o->uLapInterval, ms);
}

void SetEncTMLapseStat(TAVEncObjt *o, int status)
{
    CHECK_OBJ(o, );
    Lock(o->hLock);
    // The switch is wrapped in a pause with reset and a resume, so normal and time-lapse frames do
    // not mix in the cache. In an encoder not started yet, pause and resume just log an error and
    // the status is stored all the same.
    if (status != ld(o->bLapOn)) {
        PauseAVEncode(o, 1);
        st(o->bLapOn, (int32_t)status);
        o->uLapNext = 0;
        ResumeAVEncode(o);
        KZ_LOGI(TAG, "Set encode time lapse status: %d.", status);
    }
    UnLock(o->hLock);
}

int IsEncUseCache(TAVEncObjt *o)
{
    CHECK_OBJ(o, 0);
    return o->hCache ? 1 : 0;
}

int IsH264Enc(TAVEncObjt *o)
{
    CHECK_OBJ(o, 0);
    return o->bH264;
}

uint32_t GetEncBitrate(TAVEncObjt *o)
{
    // The field is filled in CreateEncode's cache branch; a wrong object gives 2048, the same
    // value as the default configuration.
    CHECK_OBJ(o, 2048);
    return o->uBitrate;
}

// Returns at once. The picture is taken by a later SendMF2AVEnc, and only if the object was
// created with a thumbnail part.
int GenThumbFile(TAVEncObjt *o)
{
    CHECK_OBJ(o, 0);
    st(o->bThumbReq, 1);
    return 1;
}

int RequestIFrame(void *obj)
{
    TAVEncObjt *o = static_cast<TAVEncObjt *>(obj);
    CHECK_OBJ(o, 0);
    // Raises a flag in the encoder; the IDR frame is requested when the next picture is sent.
    return ReqIFrame(o->hVEnc);
}

uint64_t KZDC_AVEC_GetBegTime(TAVEncObjt *o)
{
    CHECK_OBJ(o, 0);
    return KZDC_VENC_GetBegTime(o->hVEnc);
}

uint64_t KZDC_AVEC_GetCurFrmPTS(TAVEncObjt *o)
{
    CHECK_OBJ(o, 0);
    return o->hCache ? KZDC_AVCH_GetCurFrmPTS(o->hCache) : 0;
}

int KZDC_AVEC_GetResolution(TAVEncObjt *o, VEncResolution *out)
{
    CHECK_OBJ(o, 0);
    return KZDC_VENC_GetResolution(o->hVEnc, out);
}

int GetAVEncState(TAVEncObjt *o)
{
    CHECK_OBJ(o, 0);
    return ld(o->eState);
}

TCacheObjt *GetAVEncCache(TAVEncObjt *o)
{
    CHECK_OBJ(o, nullptr);
    return o->hCache;
}

} // extern "C"
