// Audio encoder and decoder channels over libkz_audio.
#include "kz_aenc.h"

#include <cstring>

#include "kz_audio.h"
#include "kz_common.h"
#include "kz_mfsink.h"
#include "media_thread.h"

// Runs AAC encoding and decoding as two small objects over the audio library, each with its own
// fetch thread. Input enters on the caller's thread through a send function; the fetch thread
// takes the finished result from the channel, wraps it in a media frame and notifies the object's
// sinks. The frame's release callback gives the buffer back to the channel, so the channel has to
// outlive the frames. An object is created, given sinks, started, fed, stopped and destroyed in
// that order. The send failure count and the decoder's sequence number are shared by the whole
// process.
#define TAG_E "AEnc"
#define TAG_D "ADec"

struct KZAEncObjt {
    uint32_t u32Chn;
    // Nonzero while the library channel exists. It tells the destroy path whether a channel
    // destroy and a matching KZ_AENC_DeInit are still owed.
    uint32_t bCreated;
    // Null while no fetch thread is held; start and stop both decide by it, which makes repeated
    // calls harmless.
    HANDLE hThread;
    MFSinkList *hSinks;
};

struct KZADecObjt {
    uint32_t u32Chn;
    // Cleared by whichever of stop and destroy gives up the channel first, so the channel is
    // destroyed and the library de-initialised once per object.
    uint32_t bCreated;
    HANDLE hThread;
    MFSinkList *hSinks;
    uint32_t u32Chns;  // channel count of the last ADTS frame sent
};

namespace {

// Not reset by a successful send, so it counts failures over the life of the process and not a run
// of them.
int g_aencFails = 0;       // send failures, process-wide
uint32_t g_adecSeq = 1;    // stream sequence of the decoder, process-wide

// Initialises the library and creates the object's channel. When channel creation fails the
// initialisation is undone here, so the caller has only the object's memory to free. The caller's
// cfg is written to as well: it gets the payload type.
int32_t setupEncoder(KZAEncObjt *o, AEncCfg *cfg)
{
    int32_t r = KZ_AENC_Init();
    if (r) {
        KZ_LOGE(TAG_E, "KZ_AENC_Init error: %x", (unsigned)r);
        return r;
    }
    KZ_AENC_AAC_ATTR_T aac;
    std::memset(&aac, 0, sizeof aac);
    aac.enAacType = KZ_AAC_TYPE_LC;
    aac.enTransType = KZ_AAC_TRANS_TYPE_ADTS;
    // One channel selects mono; every other value, zero included, selects stereo.
    aac.enChnMode = cfg->u32EncChns == 1 ? KZ_AAC_CHN_MODE_MONO : KZ_AAC_CHN_MODE_STEREO;
    // AAC-LC codes 1024 samples per channel in a frame, so at 16000 Hz one encoded frame covers 64
    // ms.
    aac.u32GranuleLength = 1024;
    aac.u32SampleRate = cfg->u32EncRate;
    aac.u32BitRate = 32000;
    KZ_AENC_CHN_ATTR_T attr{KZ_PT_AAC, 1024, 8, &aac};
    cfg->u32PayloadType = KZ_PT_AAC;
    r = KZ_AENC_CreateChn((int32_t)o->u32Chn, &attr);
    if (r) {
        KZ_LOGE(TAG_E, "KZ_AENC_CreateChn error: 0x%x", (unsigned)r);
        KZ_AENC_DeInit();
    }
    return r;
}

// Fetch loop of the encoder. A failed allocation or fetch is followed by a short sleep and another
// try, so only the terminate flag ends the loop.
void *GetAEncTrd(void *arg)
{
    KZAEncObjt *o = static_cast<KZAEncObjt *>(arg);
    if (!o) {
        KZ_LOGE(TAG_E, "Audio encoder get frame thread, object is NULL.");
        return nullptr;
    }
    HANDLE self = GetCurThread();
    KZ_LOGI(TAG_E, "Get audio encode frame thread started.");
    while (!IsTerminate(self)) {
        // The release callback and the object travel with the frame, so whoever drops the last
        // reference hands the stream buffer back to the right channel.
        MediaFrame *mf = MFAlloc(MF_TYPE_AENC, KZ_DelAEncFrame, o);
        if (!mf) {
            msSleep(10);
            continue;
        }
        KZ_AUDIO_STREAM_T *s = MF_DESC(mf, KZ_AUDIO_STREAM_T);
        int32_t r = KZ_AENC_GetStream((int32_t)o->u32Chn, s, -1);
        if (r) {
            // Bit 0 of nEngineFrm is not set yet, so KZ_DelAEncFrame does not release a stream
            // that was never fetched.
            MFFree(mf);
            KZ_LOGD(TAG_E, "KZ_AENC_GetStream failed: 0x%x.", (unsigned)r);
            msSleep(3);
            continue;
        }
        mf->nChn = (uint8_t)o->u32Chn;
        // Marks the frame as holding a library buffer. It must be set only after a successful
        // fetch and before the frame reaches a sink, since the release callback goes by this bit.
        mf->nEngineFrm |= 1;
        mf->u64PTS = s->u64TimeStamp;
        mf->u64SeqNum = s->u32Seq;
        if (s->u64VirAddr && s->u32Len) {
            MFNotify(o->hSinks, mf);
        } else {
            KZ_LOGE(TAG_E, "Get audio frame, data size %d, buffer: %p.", (int)s->u32Len,
                    (void *)(uintptr_t)s->u64VirAddr);
        }
        // Drops the thread's own reference. This also covers the empty stream above, which no sink
        // sees but which still has to go back to the channel.
        MFFree(mf);
    }
    KZ_LOGI(TAG_E, "Get audio encode frame thread will exit.");
    return nullptr;
}

int32_t setupDecoder(KZADecObjt *o, ADecCfg *cfg)
{
    int32_t r = KZ_ADEC_Init();
    if (r) {
        KZ_LOGE(TAG_D, "KZ_ADEC_Init error: %x", (unsigned)r);
        return r;
    }
    // Static, so both the buffer and the pointer to it stay valid after this function returns.
    // Every decoder shares them, and each setup clears the buffer again.
    static uint8_t conf[64];
    static uint8_t *confRef = conf;
    std::memset(conf, 0, sizeof conf);
    KZ_ADEC_AAC_ATTR_T aac{KZ_AAC_TRANS_TYPE_ADTS, &confRef, 64};
    KZ_ADEC_CHN_ATTR_T attr{KZ_PT_AAC, 8, 0, &aac};
    cfg->u32PayloadType = KZ_PT_AAC;
    r = KZ_ADEC_CreateChn((int32_t)o->u32Chn, &attr);
    if (r) {
        KZ_LOGE(TAG_D, "KZ_ADEC_CreateChn error: %x", (unsigned)r);
        KZ_ADEC_DeInit();
    }
    return r;
}

// Fetch loop of the decoder. Unlike the encoder's loop, it ends on the first nonzero result from
// KZ_ADEC_GetFrame, whether that is the end of the stream or another error.
void *GetADecTrd(void *arg)
{
    KZADecObjt *o = static_cast<KZADecObjt *>(arg);
    if (!o)
        return nullptr;
    HANDLE self = GetCurThread();
    KZ_LOGI(TAG_D, "Get audio decode frame thread started.");
    while (!IsTerminate(self)) {
        MediaFrame *mf = MFAlloc(MF_TYPE_ADEC, KZ_DelADecFrame, o);
        if (!mf) {
            msSleep(10);
            continue;
        }
        KZ_AUDIO_FRAME_T *f = MF_DESC(mf, KZ_AUDIO_FRAME_T);
        int32_t r = KZ_ADEC_GetFrame((int32_t)o->u32Chn, f, 1);
        if (r) {
            if ((uint32_t)r == KZ_ERR_ADEC_END_OF_STREAM)
                KZ_LOGI(TAG_D, "KZ_ADEC_GetFrame: KZ_ERR_ADEC_END_OF_STREAM");
            else
                KZ_LOGD(TAG_D, "KZ_ADEC_GetFrame failed: %#x.", (unsigned)r);
            MFFree(mf);
            break;
        }
        mf->nStream = 8;
        mf->nChn = (uint8_t)o->u32Chn;
        mf->nEngineFrm |= 1;
        // Comes from the last ADTS header that KZ_SendMF2ADec accepted, not from the decoded frame
        // itself.
        mf->nAudioChns = o->u32Chns;
        mf->u64PTS = f->u64TimeStamp;
        if (f->u64VirAddr && f->u32Len)
            MFNotify(o->hSinks, mf);
        else
            KZ_LOGE(TAG_D, "Get audio frame, data size %d, buffer: %p.", (int)f->u32Len,
                    (void *)(uintptr_t)f->u64VirAddr);
        MFFree(mf);
    }
    KZ_LOGI(TAG_D, "Get audio decode frame thread will exit.");
    return nullptr;
}

} // namespace

extern "C" {

KZAEncObjt *KZ_CreateAEncoder(AEncCfg *cfg)
{
    if (!cfg)
        return nullptr;
    // Fields not set below, hThread above all, are read later by start and destroy, so this relies
    // on MallocNew returning zeroed memory.
    auto *o = static_cast<KZAEncObjt *>(MallocNew("aenc", __FUNCTION__, sizeof(KZAEncObjt)));
    if (!o) {
        KZ_LOGE(TAG_E, "%s malloc failed:", __FUNCTION__);
        return nullptr;
    }
    o->u32Chn = cfg->u32Chn;
    KZ_LOGD(TAG_E, "CreateAEncoder enc chnl: %d", (int)o->u32Chn);
    if (setupEncoder(o, cfg) != 0) {
        FreeNew(o);
        return nullptr;
    }
    // Set before the sink list is made, so that KZ_DestroyAEncoder can clean up the channel if
    // that step fails.
    o->bCreated = 1;
    o->hSinks = CreateMFSink("AEncSink");
    if (!o->hSinks) {
        KZ_LOGE(TAG_E, "Create event sink list fail.");
        KZ_DestroyAEncoder(o);
        return nullptr;
    }
    return o;
}

void KZ_DestroyAEncoder(KZAEncObjt *o)
{
    if (!o)
        return;
    // The thread goes first because it uses both the channel and the sink list, which are taken
    // down after it.
    KZ_StopAEncoder(o);
    if (o->bCreated) {
        int32_t r = KZ_AENC_DestroyChn((int32_t)o->u32Chn);
        if (r)
            KZ_LOGE(TAG_E, "Destroy VENC %d fail with code: 0x%x.", (int)o->u32Chn, (unsigned)r);
        KZ_AENC_DeInit();
        o->u32Chn = 0;
        o->bCreated = 0;
    }
    if (o->hSinks)
        DestroyMFSink(o->hSinks);
    std::memset(o, 0, sizeof *o);
    FreeNew(o);
    KZ_LOGI(TAG_E, "Audio encoder destroy.");
}

int KZ_StartAEncoder(KZAEncObjt *o)
{
    if (!o) {
        KZ_LOGE(TAG_E, "Start audio encoder object, object is NULL.");
        return 0;
    }
    if (o->hThread)
        return 1;
    if (!startNamedThread(o->hThread, GetAEncTrd, o, "KZDC-AEnc")) {
        KZ_LOGE(TAG_E, "Create audio encode get frame thread fail.");
        return 0;
    }
    return 1;
}

void KZ_StopAEncoder(KZAEncObjt *o)
{
    if (!o) {
        KZ_LOGE(TAG_E, "Trying to stop a NULL encoder object.");
        return;
    }
    if (o->hThread) {
        // The flag is raised before the end-of-stream frame is sent. The thread may be waiting in
        // KZ_AENC_GetStream; when that frame wakes it, the loop test already finds the flag set.
        Terminate(o->hThread);
        KZ_AUDIO_FRAME_T eos;
        std::memset(&eos, 0, sizeof eos);
        eos.u32EOS = 1;
        KZ_AENC_SendFrame((int32_t)o->u32Chn, &eos);
        KZ_LOGD(TAG_E, "Send end of stream frame to audio encoder.");
        DestroyThread(o->hThread);
        o->hThread = nullptr;
    }
    KZ_LOGI(TAG_E, "Stop audio encoder thread success.");
}

int KZ_AddAEncSink(KZAEncObjt *o, MFSinkCallback cb, void *ctx)
{
    if (!o) {
        KZ_LOGE(TAG_E, "Add audio encode data sink fail because of NULL object.");
        return 0;
    }
    return AddMFSink(o->hSinks, cb, ctx);
}

int KZ_DelAEncSink(KZAEncObjt *o, MFSinkCallback cb, void *ctx)
{
    if (!o) {
        KZ_LOGE(TAG_E, "Delete audio encode data sink fail because of NULL object.");
        return 0;
    }
    return DelMFSink(o->hSinks, cb, ctx);
}

int KZ_SendMF2AEnc(MediaFrame *mf, void *enc)
{
    KZAEncObjt *o = static_cast<KZAEncObjt *>(enc);
    if (!o) {
        KZ_LOGE(TAG_E, "pObjt is NULL.");
        return 0;
    }
    if (!mf)
        return 0;
    const KZ_AUDIO_FRAME_T *f = MF_DESC(mf, KZ_AUDIO_FRAME_T);
    int32_t r = 0;
    // Retries only while the channel's input is full: 100 tries with 2 ms between them, about 200
    // ms at most, spent on the caller's thread. Any other result, good or bad, ends the loop at
    // once. If the input stays full, r keeps that code and the frame is dropped and counted as a
    // failure.
    for (int attempt = 0; attempt < 100; ++attempt) {
        KZ_LOGD(TAG_E, "KZ_AENC_SendFrame enc chnl: %d", (int)o->u32Chn);
        r = KZ_AENC_SendFrame((int32_t)o->u32Chn, f);
        if ((uint32_t)r != KZ_ERR_AENC_BUF_FULL) {
            if (r)
                KZ_LOGE(TAG_E, "KZ_AENC_SendFrame error: %x", (unsigned)r);
            break;
        }
        msSleep(2);
    }
    if (r) {
        KZ_LOGE(TAG_E, "KZ_AENC_SendFrame chnl: %d fail with code: 0x%x.", (int)o->u32Chn, (unsigned)r);
        if (++g_aencFails > 50)
            KZ_LOGE(TAG_E, "KZ_AENC_SendFrame error: %x err cnt %d", (unsigned)r, g_aencFails);
    }
    return 0;
}

// Release callback of encoder frames. A wrong frame type is only logged; what decides is bit 0 of
// nEngineFrm, which is cleared afterwards so that a second call does nothing.
void KZ_DelAEncFrame(MediaFrame *mf)
{
    if (!mf)
        return;
    if (mf->nType != MF_TYPE_AENC)
        KZ_LOGE(TAG_E, "Frame type error: %d.", mf->nType);
    if (!(mf->nEngineFrm & 1))
        return;
    KZAEncObjt *o = static_cast<KZAEncObjt *>(mf->pRelCtx);
    if (!o) {
        KZ_LOGE(TAG_E, "Delete audio encode frame, object is NULL.");
        return;
    }
    int32_t r = KZ_AENC_ReleaseStream((int32_t)o->u32Chn, MF_DESC(mf, KZ_AUDIO_STREAM_T));
    if (r)
        KZ_LOGE(TAG_E, "KZ_AENC_ReleaseStream failed: 0x%x.", (unsigned)r);
    mf->nEngineFrm &= ~1u;
}

KZADecObjt *KZ_CreateADecoder(ADecCfg *cfg)
{
    if (!cfg)
        return nullptr;
    auto *o = static_cast<KZADecObjt *>(MallocNew("adec", __FUNCTION__, sizeof(KZADecObjt)));
    if (!o) {
        KZ_LOGE(TAG_D, "%s malloc failed:", __FUNCTION__);
        return nullptr;
    }
    o->u32Chn = cfg->u32Chn;
    KZ_LOGD(TAG_D, "CreateADecoder decode chnl: %d", (int)o->u32Chn);
    if (setupDecoder(o, cfg) != 0) {
        FreeNew(o);
        return nullptr;
    }
    o->bCreated = 1;
    o->hSinks = CreateMFSink("ADecSink");
    if (!o->hSinks) {
        KZ_LOGE(TAG_D, "Create event sink list fail.");
        KZ_DestroyADecoder(o);
        return nullptr;
    }
    return o;
}

void KZ_DestroyADecoder(KZADecObjt *o)
{
    if (!o)
        return;
    KZ_StopADecoder(o);
    if (o->bCreated) {  // never started: the channel is still there
        KZ_ADEC_DestroyChn((int32_t)o->u32Chn);
        KZ_ADEC_DeInit();
        o->bCreated = 0;
    }
    if (o->hSinks)
        DestroyMFSink(o->hSinks);
    std::memset(o, 0, sizeof *o);
    FreeNew(o);
    KZ_LOGI(TAG_D, "Audio decode destroy.");
}

int KZ_StartADecoder(KZADecObjt *o)
{
    if (!o) {
        KZ_LOGE(TAG_D, "Start audio decode object, object is NULL.");
        return 0;
    }
    if (o->hThread)
        return 1;
    if (!startNamedThread(o->hThread, GetADecTrd, o, "KZDC-ADec")) {
        KZ_LOGE(TAG_D, "Create audio decode get frame thread fail.");
        return 0;
    }
    return 1;
}

// Stopping a running decoder also gives up its channel, which the encoder's stop does not do. A
// decoder that was never started keeps its channel until KZ_DestroyADecoder.
void KZ_StopADecoder(KZADecObjt *o)
{
    if (!o) {
        KZ_LOGE(TAG_D, "Trying to stop a NULL decoder object.");
        return;
    }
    if (o->hThread) {
        // Either step can end the fetch loop: the end of stream through a nonzero KZ_ADEC_GetFrame
        // result, the flag through the loop test.
        KZ_ADEC_SendEndOfStream((int32_t)o->u32Chn, 0);
        Terminate(o->hThread);
        KZ_LOGD(TAG_D, "Send end of stream frame to audio decoder.");
        DestroyThread(o->hThread);
        o->hThread = nullptr;
        if (o->bCreated) {
            int32_t r = KZ_ADEC_DestroyChn((int32_t)o->u32Chn);
            if (r)
                KZ_LOGE(TAG_D, "Destroy ADEC %d fail with code: 0x%x.", (int)o->u32Chn, (unsigned)r);
            KZ_ADEC_DeInit();
            o->u32Chn = 0;
            o->bCreated = 0;
        }
    }
    KZ_LOGI(TAG_D, "Stop audio decoder thread success.");
}

int KZ_AddADecSink(KZADecObjt *o, MFSinkCallback cb, void *ctx)
{
    if (!o) {
        KZ_LOGE(TAG_D, "Add audio decode data sink fail because of NULL object.");
        return 0;
    }
    return AddMFSink(o->hSinks, cb, ctx);
}

int KZ_DelADecSink(KZADecObjt *o, MFSinkCallback cb)
{
    if (!o) {
        KZ_LOGE(TAG_D, "Delete audio decode data sink fail because of NULL object.");
        return 0;
    }
    return DelMFSink(o->hSinks, cb, nullptr);
}

int KZ_SendMF2ADec(KZADecObjt *o, const AudioPacket *pkt)
{
    if (!o) {
        KZ_LOGD(TAG_D, "Send frame to audio decode fail, object is NULL.");
        return 0;
    }
    // A null packet, the end-of-stream flag, null data and zero length are all taken as the end of
    // the stream. The sequence starts again at 1 and the call counts as accepted.
    if (!pkt || pkt->bEOS || !pkt->pData || !pkt->u32Len) {
        g_adecSeq = 1;
        KZ_ADEC_SendEndOfStream((int32_t)o->u32Chn, 0);
        return 1;
    }
    const uint8_t *h = pkt->pData;
    // An ADTS header takes at least 7 bytes and opens with twelve set bits, so FF F1 passes and FF
    // E1 does not.
    if (pkt->u32Len < 7 || h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) {
        KZ_LOGE(TAG_D, "Not an ADTS packet");
        return 0;
    }
    // The 13-bit frame length, header included, is spread over three bytes. With h[3] = 0x80, h[4]
    // = 0x2E and h[5] = 0x7F it is 0 + 368 + 3 = 371. Only that many bytes are sent; anything
    // after them in the packet is ignored.
    uint32_t len = ((h[3] & 3u) << 11) | ((uint32_t)h[4] << 3) | (h[5] >> 5);
    if (len < 7 || len > pkt->u32Len) {
        // A frame length that does not fit the packet is not sent.
        KZ_LOGE(TAG_D, "Not an ADTS packet");
        return 0;
    }
    // The top two bits of this byte are the low bits of the ADTS channel configuration: 0x40 gives
    // 1 for mono, 0x80 gives 2 for stereo.
    o->u32Chns = h[3] >> 6;
    KZ_AUDIO_STREAM_T s;
    std::memset(&s, 0, sizeof s);
    s.u64VirAddr = (uint64_t)(uintptr_t)h;
    s.u32Len = len;
    s.u32Seq = g_adecSeq++;
    int32_t r = KZ_ADEC_SendStream((int32_t)o->u32Chn, &s, 1);
    if (r) {
        KZ_LOGE(TAG_D, "KZ_ADEC_SendStream chnl: %d fail with code: 0x%x.", (int)o->u32Chn, (unsigned)r);
        return 0;
    }
    return 1;
}

// Counterpart of KZ_DelAEncFrame for decoded frames, with the same rule: only a frame whose bit 0
// is set owes a buffer to the channel.
void KZ_DelADecFrame(MediaFrame *mf)
{
    if (!mf) {
        KZ_LOGE(TAG_D, "pFrame is null .");
        return;
    }
    if (mf->nType != MF_TYPE_ADEC)
        KZ_LOGE(TAG_D, "Frame type error: %d.", mf->nType);
    if (!(mf->nEngineFrm & 1))
        return;
    KZADecObjt *o = static_cast<KZADecObjt *>(mf->pRelCtx);
    if (!o) {
        KZ_LOGE(TAG_D, "Delete audio decode frame, object is NULL.");
        return;
    }
    int32_t r = KZ_ADEC_ReleaseFrame((int32_t)o->u32Chn, MF_DESC(mf, KZ_AUDIO_FRAME_T));
    if (r)
        KZ_LOGE(TAG_D, "KZ_ADEC_ReleaseFrame failed: 0x%x.", (unsigned)r);
    mf->nEngineFrm &= ~1u;
}

} // extern "C"
