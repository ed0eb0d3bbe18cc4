// Audio capture: microphone PCM, mixer, processing and 1,024-sample chunks.
#include "kz_astreamin.h"

#include <cstring>

#include "kz_audio.h"
#include "kz_audio_3a.h"
#include "kz_common.h"
#include "kz_mediacfg.h"
#include "kz_mfsink.h"
#include "kz_sys.h"
#include "media_thread.h"
#include "tinyalsa/asoundlib.h"

// Captures microphone sound on one thread per stream and hands it to the registered sinks as
// 16-bit mono frames. Starting a stream opens the PCM, sets mixer controls, prepares the
// processing if it is on and launches the thread. Each pass of the loop reads one period, picks
// the microphone channel, optionally processes it, regroups it through a ping-pong buffer when
// periods are not 1,024 frames, and notifies the sinks. Stopping ends the thread before closing
// the PCM it reads from. The processing settings and the frame counter are shared by the streams
// of the process.
#define TAG "AStreamIn"

namespace {

// Defaults copied into each new stream: two channels at 16,000 Hz in four periods of 1,024 frames,
// so one period lasts 64 ms.
const struct pcm_config stPcmConfigRecord = {2, 16000, 1024, 4, PCM_FORMAT_S16_LE, 0, 0, 0};

// The single switch of the processing: on when any pair's first word is set.
AudioProcessSettings g_procSettings = {16000, 160, 0, 3, 1, 2, 0, 2};

// Start, the capture loop and stop each ask this anew, so the answer must not change while a
// stream runs. Otherwise the loop could process sound without a prior KZ_AUDIO_PROCESS_Init.
bool processingOn()
{
    return g_procSettings.bAecEnable || g_procSettings.bNsEnable || g_procSettings.bAgcEnable;
}

uint32_t g_frameSeq = 1;  // captured frames, process-wide

// Does nothing on purpose: the samples lie in buffers that the capture thread reuses and frees
// itself.
void DelAudioFrame(MediaFrame *) {}

} // namespace

struct KZAStreamIn {
    struct pcm_config stConfig;
    struct pcm *pPcm;
    uint32_t u32Card;
    uint32_t u32Device;
    // Chunks still to be sent as zeros. Only creation sets it, to 3, which at 1,024 samples and
    // 16,000 Hz mutes the first 192 ms; a later start does not refill it.
    int8_t s8Silence;
    HANDLE hThread;
    MFSinkList *hSinks;
    // Records that KZ_AUDIO_PROCESS_Init succeeded, so that stop undoes it once and not after a
    // start that failed earlier.
    uint32_t bProcStarted;
};

namespace {

// Wraps the chunk in a media frame without copying it. The next passes of the loop overwrite the
// same memory, so a sink that needs the samples later must copy them during the notification.
void sendChunk(KZAStreamIn *o, uint8_t *chunk, uint32_t len)
{
    MediaFrame *mf = MFAlloc(MF_TYPE_PCM, DelAudioFrame, o);
    if (!mf) {
        KZ_LOGE(TAG, "Allocate media frame for audio fail.");
        msSleep(10);
        return;
    }
    KZ_AUDIO_FRAME_T *f = MF_DESC(mf, KZ_AUDIO_FRAME_T);
    f->enBitwidth = KZ_AUDIO_BIT_WIDTH_16;
    f->enSoundmode = KZ_AUDIO_SOUND_MODE_MONO;
    f->u64VirAddr = (uint64_t)(uintptr_t)chunk;
    // The time stamp is taken when the chunk is sent, not when its first sample was read.
    KZ_SYS_GetCurPTS(&f->u64TimeStamp);
    // Numbers continue over a stop and restart. A chunk lost because MFAlloc failed uses up no
    // number, so it leaves no gap.
    f->u32Seq = g_frameSeq++;
    f->u32Len = len;
    f->u32EOS = 0;
    mf->u64PTS = f->u64TimeStamp;
    mf->u64SeqNum = f->u32Seq;
    if (!f->u64VirAddr) {
        KZ_LOGE(TAG, "u64VirAddr is NULL.");
        MFFree(mf);
        return;
    }
    MFNotify(o->hSinks, mf);
    MFFree(mf);
}

void *GetAStreamInTrd(void *arg)
{
    KZAStreamIn *o = static_cast<KZAStreamIn *>(arg);
    HANDLE self = GetCurThread();
    KZ_LOGI(TAG, "Audio stream in read thread started.");
    KZ_LOGI(TAG, "frame_size: %u, frames_per_sec: %u.", pcm_frames_to_bytes(o->pPcm, 1), o->stConfig.rate);
    const uint32_t P = o->stConfig.period_size;
    const uint32_t ch = o->stConfig.channels;
    auto *readBuf = static_cast<int16_t *>(MallocNew("audio_stream_in", __FUNCTION__, (size_t)P * ch * 2));
    auto *chA = static_cast<int16_t *>(MallocNew("audio_stream_in", __FUNCTION__, (size_t)P * 2));
    auto *chB = static_cast<int16_t *>(MallocNew("audio_stream_in", __FUNCTION__, (size_t)P * 2));
    auto *outBuf = static_cast<int16_t *>(MallocNew("audio_stream_in", __FUNCTION__, (size_t)P * 2));
    // Processing works on short periods while sinks get 1,024 samples, which are 2,048 bytes. A
    // period of exactly 1,024 frames needs no regrouping, and a null pp then means that.
    PingPongBuffer *pp = P != 1024 ? PPBufCreate(2048) : nullptr;
    if (!readBuf || !chA || !chB || !outBuf || (P != 1024 && !pp)) {
        KZ_LOGE(TAG, "Audio stream in read thread malloc failed.");
    } else {
        while (!IsTerminate(self)) {
            int n = pcm_readi(o->pPcm, readBuf, P);
            // A failed or empty read goes back to the loop condition, so a request to end is still
            // noticed.
            if (n <= 0)
                continue;
            uint32_t bytes = pcm_frames_to_bytes(o->pPcm, (unsigned)n);
            uint8_t *chunk;
            uint32_t len;
            if (ch >= 2) {
                // Interleaved stereo: the microphone is the second channel.
                KZ_AUDIO_InterleavedToNoninterleaved16(readBuf, (uint32_t)n, chA, chB);
                chunk = reinterpret_cast<uint8_t *>(chB);
                len = (uint32_t)n * 2;
            } else {
                chunk = reinterpret_cast<uint8_t *>(readBuf);
                len = bytes;
            }
            if (processingOn()) {
                // Input is the chosen channel and the result lands in outBuf, so len stays as it
                // was: 160 frames in, 320 bytes out.
                KZ_AUDIO_PROCESS_Proc(reinterpret_cast<int16_t *>(chunk), chA, outBuf);
                chunk = reinterpret_cast<uint8_t *>(outBuf);
            }
            if (pp) {
                uint8_t *half = nullptr;
                uint32_t halfLen = 0;
                // With 160-frame periods each call adds 320 bytes. Six calls store 1,920; the
                // seventh completes the half with 128 bytes and carries 192 over to the other one.
                PPBufUpdate(pp, chunk, len, &half, &halfLen);
                if (!half)
                    continue;
                chunk = half;
                len = halfLen;
            }
            // Counted per chunk sent, not per period read, and applied after the processing, which
            // therefore still hears the real sound.
            if (o->s8Silence > 0) {
                std::memset(chunk, 0, len);
                --o->s8Silence;
            }
            sendChunk(o, chunk, len);
        }
    }
    KZ_LOGI(TAG, "Get audio encode frame thread will exit.");
    FreeNew(readBuf);
    FreeNew(chA);
    FreeNew(chB);
    FreeNew(outBuf);
    // An unfinished half is dropped with the buffer, so a new start begins with an empty one.
    if (pp)
        PPBufDestory(pp);
    return nullptr;
}

} // namespace

extern "C" {

// Sets neither u32Fill nor u32Index, so it counts on MallocNew returning zeroed memory. A half
// size of zero gives null.
PingPongBuffer *PPBufCreate(uint32_t halfSize)
{
    auto *pp = static_cast<PingPongBuffer *>(MallocNew("audio_pp_buf", __FUNCTION__, sizeof(PingPongBuffer)));
    if (!pp)
        return nullptr;
    pp->apHalf[0] = static_cast<uint8_t *>(MallocNew("audio_pp_buf", __FUNCTION__, halfSize));
    pp->apHalf[1] = static_cast<uint8_t *>(MallocNew("audio_pp_buf", __FUNCTION__, halfSize));
    if (!pp->apHalf[0] || !pp->apHalf[1] || !halfSize) {
        PPBufDestory(pp);
        return nullptr;
    }
    pp->u32HalfSize = halfSize;
    return pp;
}

// Appends a chunk and, when a half becomes full, returns that half through out; otherwise out is
// null. The returned half stays intact until the call that fills the other one, which writes its
// remainder there.
void PPBufUpdate(PingPongBuffer *pp, const uint8_t *chunk, uint32_t len, uint8_t **out, uint32_t *outLen)
{
    if (out)
        *out = nullptr;
    if (outLen)
        *outLen = 0;
    // A chunk larger than a half is dropped whole. This limit keeps the remainder below one half,
    // so a single call never completes two.
    if (!pp || !chunk || len > pp->u32HalfSize)
        return;
    const uint32_t S = pp->u32HalfSize, F = pp->u32Fill;
    uint8_t *cur = pp->apHalf[pp->u32Index];
    if (len + F < S) {
        std::memcpy(cur + F, chunk, len);
        pp->u32Fill += len;
        return;
    }
    // Size 8, fill 5 and a chunk of 5: three bytes complete this half, two open the other, and the
    // fill becomes 2.
    const uint32_t first = S - F;
    std::memcpy(cur + F, chunk, first);
    pp->u32Index ^= 1;
    std::memcpy(pp->apHalf[pp->u32Index], chunk + first, len - first);
    pp->u32Fill = len - first;
    if (out)
        *out = cur;
    if (outLen)
        *outLen = S;
}

void PPBufDestory(PingPongBuffer *pp)
{
    if (!pp)
        return;
    FreeNew(pp->apHalf[0]);
    FreeNew(pp->apHalf[1]);
    FreeNew(pp);
}

KZAStreamIn *KZ_CreateAudioStreamIn(const AStreamParam *param)
{
    auto *o = static_cast<KZAStreamIn *>(MallocNew("audio_stream_in", __FUNCTION__, sizeof(KZAStreamIn)));
    if (!o) {
        KZ_LOGE(TAG, "%s malloc failed:", __FUNCTION__);
        return nullptr;
    }
    o->stConfig = stPcmConfigRecord;
    // Zero means keep the default, both here and for the channels.
    if (param && param->u32SampleRate)
        o->stConfig.rate = param->u32SampleRate;
    if (param && param->u32Channels)
        o->stConfig.channels = param->u32Channels;
    o->s8Silence = 3;
    o->hSinks = CreateMFSink("AStreamInSink");
    if (!o->hSinks) {
        KZ_LOGE(TAG, "Create event sink list fail.");
        FreeNew(o);
        return nullptr;
    }
    MediaCfg *cfg = GetMediaCfg();
    // Without a media configuration the stream is created muted. The mixer card used is the one in
    // u32Card, still zero at this point.
    KZ_SetAudioStreamInMute(o, cfg ? (cfg->uMicMute != 0) : 1);
    return o;
}

void KZ_DestroyAudioStreamIn(KZAStreamIn *o)
{
    if (!o)
        return;
    // The thread notifies hSinks, so it has to end before the list is destroyed.
    KZ_StopAudioStreamIn(o);
    DestroyMFSink(o->hSinks);
    std::memset(o, 0, sizeof *o);
    FreeNew(o);
    KZ_LOGI(TAG, "Audio stream in destroy.");
}

// Returns 1 on success or when already running, 0 on failure. Each failure path closes the PCM
// again, so the call can be repeated.
int KZ_StartAudioStreamIn(KZAStreamIn *o)
{
    if (!o) {
        KZ_LOGE(TAG, "Start audio stream in object, object is NULL.");
        return 0;
    }
    if (o->hThread)
        return 1;
    o->u32Card = 0;
    o->u32Device = 0;
    const bool proc = processingOn();
    if (proc) {
        // The processing dictates rate and period size, overriding the rate given at creation. The
        // change stays in stConfig after a stop.
        o->stConfig.rate = g_procSettings.u32SampleRate;
        o->stConfig.period_size = g_procSettings.u32FrameLen;
    }
    o->pPcm = pcm_open(o->u32Card, o->u32Device, PCM_IN | PCM_MONOTONIC, &o->stConfig);
    if (!o->pPcm) {
        KZ_LOGE(TAG, "failed to allocate memory for PCM");
        return 0;
    }
    // tinyalsa can return a non-null handle for a device that did not open, so the null test alone
    // is not enough.
    if (!pcm_is_ready(o->pPcm)) {
        KZ_LOGE(TAG, "%s: %s. failed to open PCM", __FUNCTION__, pcm_get_error(o->pPcm));
        pcm_close(o->pPcm);
        o->pPcm = nullptr;
        return 0;
    }
    struct mixer *m = mixer_open(o->u32Card);
    if (!m) {
        // Not fatal: capture goes on with the mixer as it stands.
        KZ_LOGE(TAG, "Failed to open mixer");
    } else {
        if (struct mixer_ctl *c = mixer_get_ctl_by_name(m, "ADC VOLUME"))
            mixer_ctl_set_value(c, 0, 245);
        if (proc) {
            if (struct mixer_ctl *c = mixer_get_ctl_by_name(m, "ADC DATA TO DAC TEST MODE"))
                mixer_ctl_set_value(c, 0, 1);
            if (struct mixer_ctl *c = mixer_get_ctl_by_name(m, "AEC MODE"))
                mixer_ctl_set_value(c, 0, 4);
        }
        mixer_close(m);
    }
    if (proc) {
        int32_t r = KZ_AUDIO_PROCESS_Init(&g_procSettings);
        if (r) {
            pcm_close(o->pPcm);
            o->pPcm = nullptr;
            KZ_LOGE(TAG, "KZ_AUDIO_PROCESS_Init fail %d !!!", r);
            return 0;
        }
        o->bProcStarted = 1;
    }
    if (!startNamedThread(o->hThread, GetAStreamInTrd, o, "KZDC-GetAud")) {
        // Stop also undoes the PCM and the processing opened above.
        KZ_StopAudioStreamIn(o);
        KZ_LOGE(TAG, "Create audio stream in thread fail.");
        return 0;
    }
    return 1;
}

void KZ_StopAudioStreamIn(KZAStreamIn *o)
{
    if (!o) {
        KZ_LOGE(TAG, "Trying to stop a NULL audio stream in object.");
        return;
    }
    if (o->hThread) {
        DestroyThread(o->hThread);
        o->hThread = nullptr;
    }
    if (o->pPcm) {
        pcm_close(o->pPcm);
        o->pPcm = nullptr;
    }
    if (processingOn() && o->bProcStarted) {
        KZ_AUDIO_PROCESS_DeInit();
        o->bProcStarted = 0;
    }
    KZ_LOGI(TAG, "Stop audio stream in thread success.");
}

// Fills rate, channels and format in that order. The channels are those of the PCM, so two may be
// reported although the sinks receive mono.
int KZ_GetAStreamInPcmConfig(KZAStreamIn *o, uint32_t out[3])
{
    if (!o || !out) {
        KZ_LOGE(TAG, "get audio stream in pcm config failed, object or config is NULL.");
        return 0;
    }
    out[0] = o->stConfig.rate;
    out[1] = o->stConfig.channels;
    out[2] = (uint32_t)o->stConfig.format;
    return 1;
}

void KZ_SetAudioStreamInMute(KZAStreamIn *o, int mute)
{
    if (!o) {
        KZ_LOGE(TAG, "object is NULL.");
        return;
    }
    struct mixer *m = mixer_open(o->u32Card);
    if (!m) {
        KZ_LOGE(TAG, "Failed to open mixer");
        return;
    }
    struct mixer_ctl *gain = mixer_get_ctl_by_name(m, "MIC PGA GAIN");
    struct mixer_ctl *sdp = mixer_get_ctl_by_name(m, "ADC SDP MUTE");
    // Both controls must exist, or neither is touched.
    if (gain && sdp) {
        // The two directions mirror each other: muting lowers the gain first, unmuting raises it
        // last. For "ADC SDP MUTE", 0 is the muted state and 1 the open one.
        if (mute) {
            mixer_ctl_set_value(gain, 0, 0);
            mixer_ctl_set_value(sdp, 0, 0);
        } else {
            mixer_ctl_set_value(sdp, 0, 1);
            mixer_ctl_set_value(gain, 0, 10);
        }
    }
    mixer_close(m);
    KZ_LOGI(TAG, "Set audio stream in %s", mute ? "mute" : "unmute");
}

// Leaves *muted unchanged when the mixer cannot be opened. A missing control reads as 0 and so
// counts as muted.
void KZ_GetAudioStreamInMute(KZAStreamIn *o, int *muted)
{
    if (!o || !muted) {
        KZ_LOGE(TAG, "object is NULL.");
        return;
    }
    struct mixer *m = mixer_open(o->u32Card);
    if (!m) {
        KZ_LOGE(TAG, "Failed to open mixer");
        return;
    }
    struct mixer_ctl *sdp = mixer_get_ctl_by_name(m, "ADC SDP MUTE");
    int v = sdp ? mixer_ctl_get_value(sdp, 0) : 0;
    mixer_close(m);
    *muted = v != 1;
    KZ_LOGI(TAG, "get audio stream in mute state: %d", *muted);
}

int KZ_AddAStreamInSink(KZAStreamIn *o, MFSinkCallback cb, void *ctx)
{
    if (!o) {
        KZ_LOGE(TAG, "Add audio stream in data sink fail because of NULL object.");
        return 0;
    }
    return AddMFSink(o->hSinks, cb, ctx);
}

int KZ_DelAStremInSink(KZAStreamIn *o, MFSinkCallback cb)
{
    if (!o) {
        KZ_LOGE(TAG, "Delete audio stream in data sink fail because of NULL object.");
        return 0;
    }
    return DelMFSink(o->hSinks, cb, nullptr);
}

} // extern "C"
