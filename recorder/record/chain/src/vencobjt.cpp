// Video encoder channel: library channel set-up, recording periods and the
// fetch thread.
#include "kz_vencobjt.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kz_common.h"
#include "kz_deadchk.h"
#include "kz_frmmon.h"
#include "kz_mfsink.h"
#include "kz_timesync.h"
#include "media_thread.h"

// Runs one hardware encoder channel and cuts its output into recording periods. SendMF2VEnc, on
// the sending thread, decides where a period begins and ends, asks for an IDR frame there and
// sends the picture to the library. The fetch thread GetVEncTrd collects coded frames, marks the
// first of each period and hands them to the sinks; a frame returns its buffer through DelEncFrame
// when the last reference goes. The threads meet in the atomic period fields and opener slots.
// Creation, start, stop and destruction follow in that order, and destruction also stops.
#define TAG "VEnc"

static_assert(sizeof(KZ_VENC_STREAM_T) <= MF_DESC_SIZE, "encoder stream record fits a media frame");

struct TVEncObjt {
    int32_t chn;
    // Lets DestroyVEncChnl run once; later stops find it cleared and do nothing to the channel.
    int32_t bCreated;
    HANDLE hThread;
    MFSinkList *hSinks;
    uint32_t uWidth, uHeight;
    TFrmMonitor *hFrmMon;
    // Pictures the library accepted, counted since creation and not cleared by a reset. u64OutCnt
    // counts the streams fetched.
    uint64_t u64InCnt;
    uint64_t u64OutCnt;
    // The period state below is kept by the sending thread and cleared by
    // a reset or stop from another: always read and written atomically.
    uint64_t u64BegTime;
    // The GetRecCount() value the open period belongs to. A different value means that the shared
    // clock has moved on to the next file.
    uint64_t u64RecCount;
    uint32_t uRecFrames;
    uint32_t uSendFails;
    // Set by reqIFrame, cleared by the fetch thread after it has called pfnRecStart.
    int32_t bStartMark;
    VEncRecStartFn pfnRecStart;
    void *pRecStartCtx;
    // Raised by ReqIFrame, consumed by the next SendMF2VEnc.
    int32_t bReqIFrame;
    // Tells the next period opener that ResetVEnc has already requested an IDR frame.
    int32_t bReset;
    int32_t nOutstanding;  // encoded frames handed out and not yet released
    // Frame times (ms) of period openers sent and not yet seen by the fetch
    // thread, so a lagging fetch still marks them after the period moved on.
    uint64_t au64Openers[4];
    // Advanced by the sending thread alone; modulo 4 it picks the slot, so a fifth opener
    // overwrites the oldest one.
    uint32_t uOpenerNext;
    uint64_t u64LastPts;   // time stamp (us) of the last frame sent
};

KZ_OBJT_DEFINE(TVEncObjt)

namespace {

template <typename T> T ld(const T &v) { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
template <typename T> void st(T &v, T x) { __atomic_store_n(&v, x, __ATOMIC_RELEASE); }

constexpr uint64_t kAllOnes = ~0ull;

// Send-failure log limiter shared by every channel: an unchanging failure
// is logged once in 30, a change of code at once.
int g_failCounter = 0;
uint32_t g_failLastCode = 0;

const char *const kGopLines[4] = {
    "Frame1:  P      1      0       0.4624        2        1           -1          1",
    "Frame2:  P      2      0       0.4624        1        1           -2          1",
    "Frame3:  P      3      0       0.4624        2        2           -1 -3       1 0",
    "Frame4:  P      4      0       0.4624        0        1           -4          1",
};

// The QP scale of H.264 and H.265 ends at 51 for 8-bit video. The value is unsigned, so no lower
// bound is needed.
uint32_t capQp(uint32_t v) { return v > 51 ? 51 : v; }

int32_t clampDelta(int32_t v) { return v < -51 ? -51 : v > 51 ? 51 : v; }

// Fills the library's channel attributes from the configuration. 1 or 0.
int SetConfig(KZ_VENC_CHN_ATTR_T *a, const MediaVideoCfg *cfg)
{
    std::memset(a, 0, sizeof *a);
    const bool h264 = cfg->u32PayloadType == KZ_PT_H264;
    // Codec, rate control mode and GOP mode are checked before anything is filled in, so the
    // switch below can treat its default case as mode 4.
    if (!h264 && cfg->u32PayloadType != KZ_PT_H265) {
        KZ_LOGE(TAG, "Unknown encode type: %d.", (int)cfg->u32PayloadType);
        return 0;
    }
    if (cfg->u32RcMode > 4) {
        KZ_LOGE(TAG, "Unsupported RC mode: %d.", (int)cfg->u32RcMode);
        return 0;
    }
    if (cfg->u32GopMode > 2) {
        KZ_LOGE(TAG, "Invalid gop type(%d).", (int)cfg->u32GopMode);
        return 0;
    }
    a->enType = cfg->u32PayloadType;
    a->u32Attr3 = 1;
    a->u32BufSize = cfg->u32Width * cfg->u32Stride * (cfg->u32FrameFormat > 2 ? 4 : 2);
    // A configured -1 means not set and picks a default by codec: without a level, H.264 gets 52
    // and H.265 gets 180. The tier is forced to 0 for H.264, which has none.
    a->s32Profile = cfg->nProfile != -1 ? cfg->nProfile : (h264 ? 10 : 0);
    a->s32Level = cfg->nLevel != -1 ? cfg->nLevel : (h264 ? 52 : 180);
    a->s32Tier = h264 ? 0 : (cfg->nTier != -1 ? cfg->nTier : 0);
    a->u32PicWidth = cfg->u32Width;
    a->u32PicHeight = cfg->u32Height;
    a->u32Attr19 = 4u | (16u << 8);
    const uint32_t maxQp = capQp(cfg->u32MaxQp), minQp = capQp(cfg->u32MinQp);
    const uint32_t maxIQp = capQp(cfg->u32MaxIQp), minIQp = capQp(cfg->u32MinIQp);
    const int32_t delta = clampDelta(cfg->nIQpDelta);
    // The rate control parameters are copied as raw words, and their order depends on the mode.
    // The bit rate is word 4 for CBR, VBR and AVBR and word 7 for QPMAP, while FIXQP has none and
    // moves the frame rates to words 1 and 2. An entry added in the wrong place shifts all those
    // after it.
    uint32_t *w = a->au32RcParam;
    switch (cfg->u32RcMode) {
    case 0: {
        a->enRcMode = h264 ? KZ_VENC_RC_H264_CBR : KZ_VENC_RC_H265_CBR;
        // The cast keeps the bits of a negative delta: -2 is passed as 0xFFFFFFFE, which reads as
        // -2 again in a signed field.
        const uint32_t p[15] = {cfg->u32Gop, 0, cfg->u32SrcFrameRate, cfg->u32DstFrameRate, cfg->u32BitRate,
                                maxQp, minQp, maxIQp, minIQp, 0, 0, (uint32_t)delta, 1, 0, 0};
        std::memcpy(w, p, sizeof p);
        break;
    }
    case 1:
    case 2: {
        a->enRcMode = cfg->u32RcMode == 1 ? (h264 ? KZ_VENC_RC_H264_VBR : KZ_VENC_RC_H265_VBR)
                                          : (h264 ? KZ_VENC_RC_H264_AVBR : KZ_VENC_RC_H265_AVBR);
        const uint32_t p[13] = {cfg->u32Gop, 0, cfg->u32SrcFrameRate, cfg->u32DstFrameRate, cfg->u32BitRate,
                                maxQp, minQp, maxIQp, minIQp, (uint32_t)delta, 1, 0, 0};
        std::memcpy(w, p, sizeof p);
        break;
    }
    case 3: {
        a->enRcMode = h264 ? KZ_VENC_RC_H264_QPMAP : KZ_VENC_RC_H265_QPMAP;
        const uint32_t p[8] = {cfg->u32Gop, 0, cfg->u32SrcFrameRate, cfg->u32DstFrameRate, 1, 0, 0, cfg->u32BitRate};
        std::memcpy(w, p, sizeof p);
        break;
    }
    default: {
        a->enRcMode = h264 ? KZ_VENC_RC_H264_FIXQP : KZ_VENC_RC_H265_FIXQP;
        const uint32_t p[6] = {cfg->u32Gop, cfg->u32SrcFrameRate, cfg->u32DstFrameRate, 25, 30, 32};
        std::memcpy(w, p, sizeof p);
        break;
    }
    }
    // With fixed QP the field stays at the zero set by memset.
    if (cfg->u32RcMode != 4)
        a->s32FirstFrameQp = cfg->nFirstFrameQp;
    a->enGopMode = cfg->u32GopMode;
    if (cfg->u32GopMode == 1) {
        a->unGop.stOneLtr.s32Base = 0;
        a->unGop.stOneLtr.f32BaseQpFactor = 0.4624f;
        a->unGop.stOneLtr.s32LtrQpDelta = -2;
        a->unGop.stOneLtr.f32LtrQpFactor = 0.4624f;
        // Half a GOP: a GOP of 30 gives an interval of 15.
        a->unGop.stOneLtr.s32LtrInterval = (int32_t)cfg->u32Gop / 2;
    } else if (cfg->u32GopMode == 2) {
        // The attributes carry a pointer, not a copy. kGopLines has static storage, so it stays
        // valid however long the pointer is kept.
        a->unGop.stCustom.ppszFrameDesc = kGopLines;
        a->unGop.stCustom.u32FrameNum = 4;
    }
    return 1;
}

int CreateVEncChnl(TVEncObjt *o, const MediaVideoCfg *cfg)
{
    KZ_VENC_CHN_ATTR_T attr;
    if (!SetConfig(&attr, cfg)) {
        KZ_LOGE(TAG, "Video config parameter error.");
        return 0;
    }
    // Tries up to 11 times with 10 ms between tries and none after the last, so about 100 ms of
    // waiting. In debug mode the first failure is final. The caller sets bCreated after a success.
    for (int attempt = 0; attempt < 11; ++attempt) {
        int32_t r = KZ_VENC_CreateChn(o->chn, &attr);
        st(o->uSendFails, (uint32_t)0);
        KZ_LOGI(TAG, "Chnl: %d w:%d, h:%d, s:%d, rcType:%d, payload:%d", o->chn, (int)cfg->u32Width,
                (int)cfg->u32Height, (int)cfg->u32Stride, (int)attr.enRcMode, (int)attr.enType);
        if (r == 0) {
            o->uWidth = cfg->u32Width;
            o->uHeight = cfg->u32Height;
            KZ_LOGI(TAG, "Create VENC channel %d success.", o->chn);
            return 1;
        }
        KZ_LOGE(TAG, "KZ_VENC_CreateChn %d failed: 0x%x", o->chn, (unsigned)r);
        if (DebugMode_IsDebug())
            return 0;
        if (attempt < 10)
            msSleep(10);
    }
    return 0;
}

void DestroyVEncChnl(TVEncObjt *o)
{
    if (!o->bCreated)
        return;
    int32_t r = KZ_VENC_StopRecvFrame(o->chn);
    if (r)
        KZ_LOGE(TAG, "KZ_VENC_StopRecvFrame fail: %d, 0x%x.", o->chn, (unsigned)r);
    r = KZ_VENC_DestroyChn(o->chn);
    if (r)
        KZ_LOGE(TAG, "Destroy VENC %d fail with code: 0x%x.", o->chn, (unsigned)r);
    // Cleared even when the library reported an error, so the destruction is not tried again.
    o->bCreated = 0;
    KZ_LOGI(TAG, "DestroyVEncChnl success.");
}

// Must run before the picture is sent; otherwise the fetch thread could receive the coded frame
// before its slot is filled and leave it unmarked.
void noteOpener(TVEncObjt *o, uint64_t t)
{
    uint32_t i = o->uOpenerNext++ % 4;
    st(o->au64Openers[i], t);
}

// True (and forgotten) when `tms` is the time of a period opener.
bool takeOpener(TVEncObjt *o, uint64_t tms)
{
    // 0 marks an empty slot, so a time of 0 would match any free one.
    if (tms == 0)
        return false;
    for (auto &slot : o->au64Openers) {
        uint64_t expect = tms;
        // Compare and clear in one step: if the sending thread has just put a newer opener into
        // the slot, the exchange fails and that opener is kept.
        if (__atomic_compare_exchange_n(&slot, &expect, (uint64_t)0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return true;
    }
    return false;
}

void reqIFrame(TVEncObjt *o, uint64_t t)
{
    // Waits for the library to work off the pictures it already holds, so that the IDR request
    // falls on the picture sent next and not on one of the old period. The polling is bounded at
    // 201 queries without a sleep; after that the request is made regardless.
    for (int i = 0; i < 201; ++i) {
        KZ_VENC_CHN_STATUS_T status;
        std::memset(&status, 0, sizeof status);
        int32_t r = KZ_VENC_QueryStatus(o->chn, &status);
        if (r) {
            KZ_LOGE(TAG, "Query encode status fail: 0x%x.", (unsigned)r);
            break;
        }
        if (status.u32LeftPics == 0)
            break;
    }
    // Also settles an external request that was pending, so SendMF2VEnc does not ask twice for the
    // same picture.
    st(o->bReqIFrame, 0);
    int32_t r = KZ_VENC_RequestIDR(o->chn, 1);
    if (r == 0)
        KZ_LOGI(TAG, "[RS] Request %d IDR frame: %" PRIu64 ".", o->chn, t);
    else
        KZ_LOGE(TAG, "[RS] Request %d IDR fail: 0x%x.", o->chn, (unsigned)r);
    st(o->bStartMark, 1);
}

// Release callback, called when a media frame is given up. Bit 0 of nEngineFrm says that the frame
// holds a library stream. GetVEncTrd sets it after a successful fetch, so frames freed after a
// failed fetch return nothing to the library.
void DelEncFrame(MediaFrame *mf)
{
    TVEncObjt *o = static_cast<TVEncObjt *>(mf->pRelCtx);
    if (!o)
        KZ_LOGE(TAG, "Delete video encode frame, object is NULL.");
    if (mf->nEngineFrm & 1) {
        int32_t r = KZ_VENC_ReleaseStream(o ? o->chn : mf->nChn, MF_DESC(mf, KZ_VENC_STREAM_T));
        if (r)
            KZ_LOGE(TAG, "KZ_VENC_ReleaseStream failed: 0x%x.", (unsigned)r);
        mf->nEngineFrm &= ~1u;
        if (o) {
            UpdateFrame(o->hFrmMon, -1);
            // Comes last: when the count reaches 0, DestroyVEncoder may go on to destroy the
            // monitor used above and the object itself.
            __atomic_sub_fetch(&o->nOutstanding, 1, __ATOMIC_ACQ_REL);
        }
    }
}

void OnGetVEncFrame(TVEncObjt *o, MediaFrame *mf)
{
    // Keeping sinks add their own reference inside the callback.
    MFNotify(o->hSinks, mf);
    MFFree(mf);
}

void *GetVEncTrd(void *arg)
{
    TVEncObjt *o = static_cast<TVEncObjt *>(arg);
    if (!o) {
        KZ_LOGE(TAG, "Video encoder get frame thread, object is NULL.");
        return nullptr;
    }
    HANDLE self = GetCurThread();
    KZ_LOGI(TAG, "Get video encode frame thread started, chnl: %d.", o->chn);
    bool first = true;
    while (!IsTerminate(self)) {
        MediaFrame *mf = MFAlloc(MF_TYPE_VENC, DelEncFrame, o);
        if (!mf) {
            KZ_LOGE(TAG, "Allocate media frame for venc fail.");
            msSleep(10);
            continue;
        }
        KZ_VENC_STREAM_T *s = MF_DESC(mf, KZ_VENC_STREAM_T);
        int32_t r = KZ_VENC_GetStream(o->chn, s, 100);
        if (r == 0) {
            __atomic_add_fetch(&o->u64OutCnt, 1, __ATOMIC_RELAXED);
            mf->nChn = (uint8_t)(o->chn & 0xFF);
            // From here on MFFree has to give the stream back; see DelEncFrame.
            mf->nEngineFrm |= 1;
            mf->u64PTS = s->u64PTS;
            mf->u64SeqNum = s->u32Seq;
            UpdateFrame(o->hFrmMon, 1);
            __atomic_add_fetch(&o->nOutstanding, 1, __ATOMIC_ACQ_REL);
            if (!s->u32PackCount || !s->stPack[0].u64VirAddr || !s->stPack[0].u32Len) {
                KZ_LOGE(TAG, "Get video frame, data size %d, buffer: %p.", (int)s->stPack[0].u32Len,
                        (void *)(uintptr_t)s->stPack[0].u64VirAddr);
                // An empty stream is still a library buffer. Freeing the frame returns it and
                // lowers nOutstanding, which is why the counters are raised before this test.
                MFFree(mf);
                continue;
            }
            if (first) {
                KZ_LOGW(TAG, "[QS]======== Get first frame for chnl: %d(PTS: %" PRIu64 " Seq: %" PRIu64
                             ") ========.", o->chn, s->u64PTS, (uint64_t)s->u32Seq);
                first = false;
            }
            // Openers are noted in milliseconds, so the microsecond stamp is cut the same way as
            // in SendMF2VEnc for the two to match.
            const uint64_t tms = s->u64PTS / 1000;
            if (takeOpener(o, tms)) {
                if (VEncCodedType(s) != 0)
                    KZ_LOGE(TAG, "[RS] New file begin detected %" PRIu64 ", but not IDR frame.", tms);
                KZ_LOGI(TAG, "[RS] Flag video %d start: %" PRIu64 ".", o->chn, tms);
                // OnEncFrame turns this into ES_FLAG_BEGIN, so it has to be set before the sinks
                // are called. Other frames are set to 0 explicitly to leave no earlier value
                // behind.
                s->u64UserData = 1;
            } else {
                s->u64UserData = 0;
            }
            // The frame belongs to the sinks once handed on (the last one
            // gives it back to the pool, which hands it to another stream):
            // what the log line after it needs is read first.
            const bool key = VEncCodedType(s) == 0;
            UpdateTrd("BeforeVEncNotify", nullptr, nullptr, TRD_CHK_NEVER);
            const uint64_t t0 = GetClockTime();
            OnGetVEncFrame(o, mf);
            const uint64_t cost = GetClockTime() - t0;
            // Coded frames still queued from the old period have stamps below u64BegTime and do
            // not trigger the callback; the first one at or after it does, once per reqIFrame.
            if (ld(o->bStartMark) && tms >= ld(o->u64BegTime) && o->pfnRecStart) {
                o->pfnRecStart(o->pRecStartCtx);
                st(o->bStartMark, 0);
            }
            if (cost >= 201)
                KZ_LOGW(TAG, "OnGetVEncFrame cost: %" PRIu64 " ms, isKey:%d.", cost, key);
            UpdateTrd("AfterVEncNotify", nullptr, nullptr, TRD_CHK_NEVER);
            continue;
        }
        UpdateTrd("BeforeErrFree", nullptr, nullptr, TRD_CHK_NEVER);
        MFFree(mf);
        UpdateTrd("AfterErrFree", nullptr, nullptr, TRD_CHK_NEVER);
        // An empty queue is normal between pictures, so the loop goes on. End of stream or any
        // other code ends the thread.
        if ((uint32_t)r == KZ_ERR_VENC_QUEUE_EMPTY) {
            const uint64_t in = ld(o->u64InCnt), out = ld(o->u64OutCnt);
            if (in > out)
                KZ_LOGD(TAG, "KZ_VENC_GetStream, KZ_ERR_VENC_QUEUE_EMPTY, (in:%" PRIu64 "/out:%" PRIu64 ")", in, out);
            usSleep(10);
            continue;
        }
        if ((uint32_t)r == KZ_ERR_VENC_END_OF_STREAM) {
            KZ_LOGI(TAG, "Video encode flow return end of stream.");
            break;
        }
        KZ_LOGE(TAG, "KZ_VENC_GetStream failed with %#x!, (in:%" PRId64 "/out:%" PRId64 ").", (unsigned)r,
                (int64_t)ld(o->u64InCnt), (int64_t)ld(o->u64OutCnt));
        break;
    }
    DelChkTrd();
    KZ_LOGI(TAG, "Get video encode frame thread will exit, chnl: %d.", o->chn);
    return nullptr;
}

void logSendFailure(TVEncObjt *o, MediaFrame *mf, const KZ_VIDEO_FRAME_T *f, uint32_t code)
{
    // Success does not restart the counter, and neither does a change of code. With a constant
    // code, failures 1 and 31 are logged and the 29 between them are not.
    if (g_failCounter == 0 || code != g_failLastCode) {
        KZ_LOGE(TAG, "KZ_VENC_SendFrame chnl: %d fail with code: 0x%x frame add:%p frame-id:%llu,w: %d, h: %d "
                     "(in:%lld/out:%lld).",
                o->chn, code, (void *)mf, (unsigned long long)mf->u64SeqNum, (int)f->u32Width, (int)f->u32Height,
                (long long)ld(o->u64InCnt), (long long)ld(o->u64OutCnt));
        g_failLastCode = code;
    }
    if (++g_failCounter > 29)
        g_failCounter = 0;
}

} // namespace

extern "C" {

TVEncObjt *CreateVEncoder(const MediaVideoCfg *cfg, VEncRecStartFn recStart, void *ctx)
{
    if (!cfg)
        return nullptr;
    TVEncObjt *o = NewTVEncObjt();
    if (!o)
        return nullptr;
    o->chn = cfg->nChn;
    o->u64InCnt = o->u64OutCnt = 0;
    st(o->uSendFails, (uint32_t)0);
    o->pfnRecStart = recStart;
    o->pRecStartCtx = ctx;
    if (!CreateVEncChnl(o, cfg)) {
        // There is no channel or sink list yet, so the bare object is deleted. Later failures go
        // through DestroyVEncoder, which also takes down the channel.
        DelTVEncObjt(o);
        return nullptr;
    }
    o->bCreated = 1;
    o->hSinks = CreateMFSink("VEncSink");
    if (!o->hSinks) {
        KZ_LOGE(TAG, "Create event sink list fail: %d.", o->chn);
        DestroyVEncoder(o);
        return nullptr;
    }
    o->u64BegTime = 0;
    st(o->u64RecCount, (uint64_t)0);
    st(o->uRecFrames, (uint32_t)0);
    st(o->bReset, (int32_t)0);
    char name[32];
    std::snprintf(name, sizeof name, "venc-%d", o->chn);
    o->hFrmMon = CreateFrmMonitor(4, name);
    KZ_LOGI(TAG, "Create video encoder channel %d success.", o->chn);
    return o;
}

void DestroyVEncoder(TVEncObjt *o)
{
    if (!IsObjtTVEncObjt(o)) {
        KZ_OBJT_LOG_WRONG(TAG, o, TVEncObjt);
        return;
    }
    StopVEncoder(o);
    // Frames still held by sinks call back into this object when released.
    for (int i = 0; i < 200 && ld(o->nOutstanding) > 0; ++i)
        msSleep(10);
    if (ld(o->nOutstanding) > 0)
        KZ_LOGE(TAG, "Video encoder %d destroyed with %d frames not released.", o->chn, ld(o->nOutstanding));
    if (o->hFrmMon)
        DestroyFrmMonitor(o->hFrmMon);
    o->hFrmMon = nullptr;
    if (o->hSinks)
        DestroyMFSink(o->hSinks);
    o->hSinks = nullptr;
    KZ_LOGI(TAG, "Video encoder destroy: %d.", o->chn);
    DelTVEncObjt(o);
}

int StartVEncoder(TVEncObjt *o)
{
    if (!IsObjtTVEncObjt(o)) {
        KZ_OBJT_LOG_WRONG(TAG, o, TVEncObjt);
        return 0;
    }
    KZ_VENC_RC_PARAM_T rc;
    std::memset(&rc, 0, sizeof rc);
    // Read, change, write back: just the third word is set to 0, and the rest keeps what the
    // library reports.
    int32_t r = KZ_VENC_GetRcParam(o->chn, &rc);
    if (r) {
        KZ_LOGE(TAG, "VeChn: %d KZ_VENC_GetRcParam error: 0x%x", o->chn, (unsigned)r);
        return 0;
    }
    reinterpret_cast<uint32_t *>(&rc)[2] = 0;
    r = KZ_VENC_SetRcParam(o->chn, &rc);
    if (r) {
        KZ_LOGE(TAG, "VeChn:%d KZ_VENC_SetRcParam error: 0x%x", o->chn, (unsigned)r);
        return 0;
    }
    const uint32_t count = 0xFFFFFFFFu;
    r = KZ_VENC_StartRecvFrame(o->chn, &count);
    if (r) {
        KZ_LOGE(TAG, "KZ_VENC_StartRecvFrame fail with code: 0x%x.", (unsigned)r);
        return 0;
    }
    // A repeated start switches reception on again but keeps the fetch thread that exists.
    if (o->hThread)
        return 1;
    char name[32];
    std::snprintf(name, sizeof name, "KZDC-GVEnc%d", o->chn);
    if (!startNamedThread(o->hThread, GetVEncTrd, o, name)) {
        KZ_LOGE(TAG, "Create encode get frame thread fail.");
        return 0;
    }
    KZ_LOGI(TAG, "Encode thread started for chnl:%d.", o->chn);
    return 1;
}

void StopVEncoder(TVEncObjt *o)
{
    if (!IsObjtTVEncObjt(o)) {
        KZ_OBJT_LOG_WRONG(TAG, o, TVEncObjt);
        return;
    }
    DestroyVEncChnl(o);
    if (o->hThread) {
        DestroyThread(o->hThread);
        o->hThread = nullptr;
    }
    // Cleared once the fetch thread has been destroyed. A begin time of 0 stands for no open
    // period throughout this file.
    st(o->u64BegTime, (uint64_t)0);
    st(o->u64RecCount, (uint64_t)0);
    st(o->uRecFrames, (uint32_t)0);
    st(o->uSendFails, (uint32_t)0);
    st(o->bReset, (int32_t)0);
    KZ_LOGI(TAG, "Stop video encoder thread success: %d.", o->chn);
}

int AddVEncSink(TVEncObjt *o, MFSinkCallback cb, void *ctx)
{
    if (!IsObjtTVEncObjt(o)) {
        KZ_OBJT_LOG_WRONG(TAG, o, TVEncObjt);
        return 0;
    }
    return AddMFSink(o->hSinks, cb, ctx);
}

int DelVEncSink(TVEncObjt *o, MFSinkCallback cb, void *ctx)
{
    if (!IsObjtTVEncObjt(o)) {
        KZ_OBJT_LOG_WRONG(TAG, o, TVEncObjt);
        return 0;
    }
    return DelMFSink(o->hSinks, cb, ctx);
}

// Sink callback for raw pictures, which returns 0 on success and failure alike; the outcome shows
// in the counters and the log. It first settles which period the picture belongs to, which may
// change its stamp, and then sends it.
int SendMF2VEnc(MediaFrame *mf, void *obj)
{
    TVEncObjt *o = static_cast<TVEncObjt *>(obj);
    if (!IsObjtTVEncObjt(o)) {
        KZ_OBJT_LOG_WRONG(TAG, o, TVEncObjt);
        return 0;
    }
    if (!mf)
        return 0;
    KZ_VIDEO_FRAME_T *f = MF_DESC(mf, KZ_VIDEO_FRAME_T);
    if (!GetCanEncode()) {
        // The non-zero test makes this run once: the period is closed and the warning given on the
        // first refused picture, the following ones are just dropped. When encoding is allowed
        // again, the begin time of 0 opens a new period.
        if (ld(o->u64BegTime) != 0) {
            st(o->u64BegTime, (uint64_t)0);
            st(o->uRecFrames, (uint32_t)0);
            st(o->u64RecCount, (uint64_t)kAllOnes);
            KZ_LOGW(TAG, "[RS] Can not encode %d, reset all parameter.", o->chn);
        }
        return 0;
    }
    const uint64_t t = f->u64PTS / 1000;
    const uint64_t c = GetRecCount();
    // No period is open: after creation, a reset, a ban on encoding, or a period closed by the
    // picture before. This picture becomes the opener.
    if (ld(o->u64BegTime) == 0) {
        st(o->uRecFrames, (uint32_t)0);
        st(o->u64RecCount, (uint64_t)c);
        st(o->u64BegTime, t);
        noteOpener(o, t);
        // After a reset the IDR frame has been requested by ResetVEnc, so the wait and the second
        // request are skipped.
        if (ld(o->bReset))
            st(o->bReset, (int32_t)0);
        else
            reqIFrame(o, t);
        KZ_LOGI(TAG, "[RS] Record %d begin time is 0, request I frame.", o->chn);
    } else {
        const uint64_t beg = ld(o->u64BegTime);
        const uint64_t end = beg + GetCurRecTime();
        if (c == ld(o->u64RecCount)) {
            // This channel is the first to reach the end. Raising the shared count makes the
            // others, and this one with its next picture, see a new file. Example: begin 10000 ms
            // and period 60000 give end 70000; a picture at 70010 is restamped to 69999000 us and
            // closes the period, and the next one at 70043 opens a new one.
            if (t >= end) {
                SyncRecTime();
                KZ_LOGI(TAG, "[RS] chnl %d, Current time (%" PRIu64 ") bigger than end time: %" PRIu64 " > %" PRIu64 ".",
                        o->chn, f->u64PTS, t, end);
                // The last frame of the old period, but never stamped
                // before the frame sent ahead of it.
                uint64_t pts = end * 1000 - 1000;
                // Example: with the last stamp at 69999500 us, the computed 69999000 would go
                // backwards, so 69999501 is used. u64LastPts is 0 until a first picture has been
                // sent.
                if (o->u64LastPts && pts <= o->u64LastPts)
                    pts = o->u64LastPts + 1;
                f->u64PTS = pts;
                mf->u64PTS = pts;
            }
        } else if (t <= end) {
            KZ_LOGI(TAG, "[RS] Record finish %d, PTS: %" PRIu64 " -> %" PRIu64 "(%" PRIu64 "), count: %lu.", o->chn,
                    beg, end, t, (unsigned long)(ld(o->uRecFrames) + 1));
            st(o->u64BegTime, (uint64_t)0);
            st(o->u64RecCount, (uint64_t)c);
        } else {
            KZ_LOGI(TAG, "[RS] Record finish %d, PTS: %" PRIu64 " -- %" PRIu64 "(%" PRIu64 "), count: %lu.", o->chn,
                    beg, end, t, (unsigned long)ld(o->uRecFrames));
            // The picture lies beyond the old end, so it opens the new period itself. The opener
            // is noted and the IDR requested before KZ_VENC_SendFrame below, so both apply to this
            // picture.
            st(o->uRecFrames, (uint32_t)0);
            st(o->u64BegTime, t);
            noteOpener(o, t);
            reqIFrame(o, t);
            KZ_LOGI(TAG, "[RS] Record %d start(0): %" PRIu64 ".", o->chn, t);
            st(o->u64RecCount, (uint64_t)c);
        }
    }
    // Taken up here so that the request is made on the sending thread, right before a picture goes
    // out.
    if (ld(o->bReqIFrame)) {
        KZ_LOGI(TAG, "external request I frame.");
        reqIFrame(o, 0);
    }
    int32_t r = KZ_VENC_SendFrame(o->chn, f, 30);
    if (r == 0) {
        // Reads the stamp after a possible restamping, so the next comparison uses what the
        // library really got.
        o->u64LastPts = f->u64PTS;
        __atomic_add_fetch(&o->u64InCnt, 1, __ATOMIC_RELAXED);
        st(o->uRecFrames, ld(o->uRecFrames) + 1);
        st(o->uSendFails, (uint32_t)0);
    } else {
        st(o->uSendFails, ld(o->uSendFails) + 1);
        logSendFailure(o, mf, f, (uint32_t)r);
        // In debug mode the 31st failure in a row dumps the state, runs sync and aborts the
        // process. One success in between sets the count back to 0.
        if (ld(o->uSendFails) > 30 && DebugMode_IsDebug()) {
            DebugMode_DumpInfo();
            kz_run_command("sync");
            std::fprintf(stderr, "venc: SendMF2VEnc: %u consecutive send failures on channel %d.\n", ld(o->uSendFails),
                         o->chn);
            std::abort();
        }
    }
    return 0;
}

int ReqIFrame(TVEncObjt *o)
{
    if (!IsObjtTVEncObjt(o)) {
        KZ_OBJT_LOG_WRONG(TAG, o, TVEncObjt);
        return 0;
    }
    // Sets a flag and returns. Requests made before the next picture merge into one.
    st(o->bReqIFrame, 1);
    return 1;
}

int ResetVEnc(TVEncObjt *o)
{
    if (!IsObjtTVEncObjt(o)) {
        KZ_OBJT_LOG_WRONG(TAG, o, TVEncObjt);
        return 0;
    }
    // Stops and restarts reception without touching the channel or the fetch thread. If the
    // restart fails, the function returns before the period state is cleared.
    int32_t r = KZ_VENC_StopRecvFrame(o->chn);
    if (r)
        KZ_LOGE(TAG, "KZ_VENC_StopRecvFrame fail: 0x%x.", (unsigned)r);
    else
        KZ_LOGD(TAG, "KZ_VENC_StopRecvFrame success: %d.", o->chn);
    st(o->uSendFails, (uint32_t)0);
    const uint32_t count = 0xFFFFFFFFu;
    r = KZ_VENC_StartRecvFrame(o->chn, &count);
    if (r) {
        KZ_LOGE(TAG, "KZ_VENC_StartRecvFrame fail: 0x%x.", (unsigned)r);
        return 0;
    }
    r = KZ_VENC_RequestIDR(o->chn, 1);
    if (r)
        KZ_LOGE(TAG, "Request IDR fail: 0x%x.", (unsigned)r);
    else
        KZ_LOGI(TAG, "Reset video channel success: %d.", o->chn);
    // The begin time of 0 makes the next picture open a period, and bReset tells it that the IDR
    // frame has been requested above.
    st(o->u64BegTime, (uint64_t)0);
    st(o->u64RecCount, (uint64_t)0);
    st(o->uRecFrames, (uint32_t)0);
    st(o->bReset, (int32_t)1);
    return 1;
}

uint64_t KZDC_VENC_GetBegTime(TVEncObjt *o)
{
    if (!IsObjtTVEncObjt(o)) {
        KZ_OBJT_LOG_WRONG(TAG, o, TVEncObjt);
        return 0;
    }
    // Milliseconds, on the time scale of the picture stamps; 0 while no period is open.
    return ld(o->u64BegTime);
}

int KZDC_VENC_GetResolution(TVEncObjt *o, VEncResolution *out)
{
    if (!IsObjtTVEncObjt(o)) {
        KZ_OBJT_LOG_WRONG(TAG, o, TVEncObjt);
        return 0;
    }
    if (!out) {
        KZ_LOGE(TAG, "pResOut is NULL.");
        return 0;
    }
    out->u32Width = o->uWidth;
    out->u32Height = o->uHeight;
    return 1;
}

uint32_t CalcFrameSize(const MediaVideoCfg *cfg)
{
    if (!cfg)
        return 0;
    // Formats 0 to 2 take 1.5 bytes per pixel and formats 3 and 4 take 2. With height 1080 and
    // stride 1920 that is 3110400 or 4147200 bytes. Other formats give 0.
    if (cfg->u32FrameFormat <= 2)
        return cfg->u32Height * cfg->u32Stride * 3 / 2;
    if (cfg->u32FrameFormat <= 4)
        return cfg->u32Height * cfg->u32Stride * 2;
    KZ_LOGE(TAG, "Invalid frame format: %d.", (int)cfg->u32FrameFormat);
    return 0;
}

uint64_t KZDC_VENC_GetInCount(TVEncObjt *o)
{
    return IsObjtTVEncObjt(o) ? ld(o->u64InCnt) : 0;
}

uint64_t KZDC_VENC_GetOutCount(TVEncObjt *o)
{
    return IsObjtTVEncObjt(o) ? ld(o->u64OutCnt) : 0;
}

} // extern "C"
