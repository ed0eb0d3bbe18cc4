// Audio output: the speaker PCM, its volume and mute, and the amplifier.
#include "kz_astreamout.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "astreamout_internal.h"
#include "kz_audio.h"
#include "kz_common.h"
#include "kz_mediacfg.h"
#include "tinyalsa/asoundlib.h"

// Shares one playback PCM among counted users and switches the speaker path around it. The first
// start opens the PCM, further starts only raise the count, and the stop that brings it to 0
// closes it. Sound arrives through KZ_SendMF2AStreamOut or AStreamOutWrite, both under g_outLock,
// so the handle cannot be closed during a write. Start and stop release that lock before they
// change the mute, which has its own lock and state.
#define TAG "AStreamOut"

namespace {

// Period size 1024 and period count 4 give a buffer of 4096 frames, 256 ms at 16 kHz. Playback
// begins once 256 frames, or 16 ms, are queued.
const struct pcm_config stPcmConfigPlayback = {2, 16000, 1024, 4, PCM_FORMAT_S16_LE, 256, 0, 0};

// "DAC VOLUME" value of each speaker volume level.
const int16_t kVolTable[] = {0, 160, 174, 185, 255};
constexpr int kVolLevels = sizeof kVolTable / sizeof kVolTable[0];

constexpr int kAmpGpio = 87;
constexpr uint32_t kStereoBufSize = 4096;

} // namespace

struct KZAStreamOut {
    struct pcm_config stConfig;
    struct pcm *pPcm;
    // Atomic because the mute function and KZ_GetStartPcmCount read it without g_outLock.
    std::atomic<int32_t> s32StartCnt;
    uint32_t u32Card;
    uint32_t u32Device;
    uint32_t u32StereoSize;
    int16_t *pStereo;
};

namespace {

// Guards the instance, the start count, the PCM handle and every write.
std::mutex g_outLock;
KZAStreamOut *g_instance = nullptr;

// The mute state and its lock; taken only without the output lock.
std::mutex g_muteLock;
// Starts as true so that the first unmute is not taken for a repeated setting and really switches
// the amplifier on.
bool g_muted = true;

} // namespace

int AStreamOutWrite(KZAStreamOut *o, const void *data, uint32_t bytes)
{
    std::lock_guard<std::mutex> g(g_outLock);
    if (!o || !o->pPcm)
        return -EBADF;
    return pcm_writei(o->pPcm, data, pcm_bytes_to_frames(o->pPcm, bytes));
}

// The wait has no time limit and keeps g_outLock, so writers, starts and stops are held up until
// it returns.
void AStreamOutDrain(KZAStreamOut *o)
{
    std::lock_guard<std::mutex> g(g_outLock);
    if (o && o->pPcm)
        pcm_wait(o->pPcm, -1);
}

uint32_t AStreamOutBufferBytes(const KZAStreamOut *o)
{
    if (!o)
        return 0;
    const struct pcm_config &c = o->stConfig;
    // With the default configuration 1024 x 4 x 2 x (16 / 8) = 16384 bytes.
    return c.period_size * c.period_count * c.channels * (pcm_format_to_bits(c.format) / 8);
}

extern "C" {

KZAStreamOut *KZ_CreateAudioStreamOut(const AStreamParam *param)
{
    KZAStreamOut *o;
    {
        std::lock_guard<std::mutex> g(g_outLock);
        if (g_instance) {
            KZ_LOGI(TAG, "%s Audio stream out is already created", __FUNCTION__);
            return g_instance;
        }
        void *mem = MallocNew("audio_stream_out", __FUNCTION__, sizeof(KZAStreamOut));
        if (!mem) {
            KZ_LOGE(TAG, "%s malloc failed:", __FUNCTION__);
            return nullptr;
        }
        // Value-initialised in place, which leaves the PCM handle null and the start count 0; each
        // FreeNew of the object needs the explicit destructor call before it.
        o = new (mem) KZAStreamOut();
        o->stConfig = stPcmConfigPlayback;
        if (param && param->u32SampleRate)
            o->stConfig.rate = param->u32SampleRate;
        if (param && param->u32Channels)
            o->stConfig.channels = param->u32Channels;
        o->u32StereoSize = kStereoBufSize;
        o->pStereo = static_cast<int16_t *>(MallocNew("audio_stream_out", __FUNCTION__, o->u32StereoSize));
        if (!o->pStereo) {
            KZ_LOGE(TAG, "allocate fail");
            o->~KZAStreamOut();
            FreeNew(o);
            return nullptr;
        }
        g_instance = o;
    }
    MediaCfg *cfg = GetMediaCfg();
    KZ_SetAudioStreamOutVol(cfg ? cfg->nSpkVolume : 0);
    return o;
}

// The instance pointer is cleared only after the stop, which refuses any object that is not the
// instance. With a count of 0 the PCM is already closed, so that stop just mutes the speaker.
void KZ_DestroyAudioStreamOut(KZAStreamOut *o)
{
    {
        std::lock_guard<std::mutex> g(g_outLock);
        if (!o || o != g_instance || o->s32StartCnt.load() >= 1) {
            KZ_LOGE(TAG, "Audio stream Out can not destroy.");
            return;
        }
    }
    KZ_StopAudioStreamOut(o);
    {
        std::lock_guard<std::mutex> g(g_outLock);
        g_instance = nullptr;
    }
    FreeNew(o->pStereo);
    o->~KZAStreamOut();
    FreeNew(o);
    KZ_LOGI(TAG, "Audio stream Out destroy.");
}

int KZ_StartAudioStreamOut(KZAStreamOut *o)
{
    {
        std::lock_guard<std::mutex> g(g_outLock);
        if (!o || o != g_instance) {
            KZ_LOGE(TAG, "Start audio stream out object, object is NULL.");
            return 0;
        }
        o->u32Card = 0;
        o->u32Device = 0;
        KZ_LOGD(TAG, "channels %d, rate %d, format %d", (int)o->stConfig.channels, (int)o->stConfig.rate,
                (int)o->stConfig.format);
        if (!o->pPcm) {
            o->pPcm = pcm_open(o->u32Card, o->u32Device, PCM_OUT, &o->stConfig);
            if (!o->pPcm) {
                KZ_LOGE(TAG, "failed to allocate memory for PCM");
                return 0;
            }
            // A non-null handle does not yet mean an open device. The error text belongs to the
            // handle, so it is logged before the close.
            if (!pcm_is_ready(o->pPcm)) {
                KZ_LOGE(TAG, "%s: %s. failed to open PCM", __FUNCTION__, pcm_get_error(o->pPcm));
                pcm_close(o->pPcm);
                o->pPcm = nullptr;
                return 0;
            }
        }
        o->s32StartCnt.fetch_add(1);
    }
    KZ_SetAudioStreamOutMute(o, 0);
    return 1;
}

void KZ_StopAudioStreamOut(KZAStreamOut *o)
{
    {
        std::lock_guard<std::mutex> g(g_outLock);
        if (!o || o != g_instance) {
            KZ_LOGE(TAG, "Trying to stop a NULL audio stream out object.");
            return;
        }
        // fetch_sub returns the old count: from 2 the result is 1 and the PCM stays open, from 1
        // it is 0 and the PCM is closed. Without a PCM the count is not touched, so an extra stop
        // cannot make it negative.
        if (o->pPcm && o->s32StartCnt.fetch_sub(1) - 1 < 1) {
            pcm_wait(o->pPcm, -1);
            pcm_close(o->pPcm);
            o->pPcm = nullptr;
        }
    }
    KZ_SetAudioStreamOutMute(o, 1);
    KZ_LOGI(TAG, "Stop audio stream out thread success.");
}

int KZ_GetAStreamOutPcmConfig(KZAStreamOut *o, uint32_t cfg[3])
{
    if (!o || !cfg) {
        KZ_LOGE(TAG, "get audio stream out pcm config failed, object or config is NULL.");
        return 0;
    }
    cfg[0] = o->stConfig.rate;
    cfg[1] = o->stConfig.channels;
    cfg[2] = (uint32_t)o->stConfig.format;
    return 1;
}

int32_t KZ_GetStartPcmCount(KZAStreamOut *o)
{
    return o ? o->s32StartCnt.load() : -1;
}

void KZ_SetAudioStreamOutVol(int16_t level)
{
    if (level < 0 || level >= kVolLevels) {
        KZ_LOGE(TAG, "s16Volume %d is illegal.", (int)level);
        return;
    }
    struct mixer *m = mixer_open(0);
    if (!m) {
        KZ_LOGE(TAG, "Failed to open mixer");
        return;
    }
    if (struct mixer_ctl *c = mixer_get_ctl_by_name(m, "DAC VOLUME"))
        mixer_ctl_set_value(c, 0, kVolTable[level]);
    else
        KZ_LOGE(TAG, "Could not get ctl for mixer cmd DAC VOLUME");
    mixer_close(m);
    KZ_LOGI(TAG, "KZ_SetAudioStreamOutVol %d, dac vol %d", (int)level, (int)kVolTable[level]);
}

void KZ_GetAudioStreamOutVol(int16_t *level)
{
    struct mixer *m = mixer_open(0);
    if (!m) {
        KZ_LOGE(TAG, "Failed to open mixer\n");
        return;
    }
    if (struct mixer_ctl *c = mixer_get_ctl_by_name(m, "DAC VOLUME")) {
        const int16_t v = (int16_t)mixer_ctl_get_value(c, 0);
        if (v >= 0 && level) {
            int16_t l = 0;
            // A control value of 180 gives level 2, as 174 is not above it and 185 is. Values
            // below 160 give level 0.
            while (l + 1 < kVolLevels && kVolTable[l + 1] <= v)
                ++l;
            *level = l;
        }
    } else {
        KZ_LOGE(TAG, "Could not get ctl for mixer cmd DAC VOLUME");
    }
    mixer_close(m);
    KZ_LOGI(TAG, "KZ_GetAudioStreamOutVol %d", level ? (int)*level : -1);
}

void KZ_SetAudioStreamOutMute(KZAStreamOut *o, int mute)
{
    std::lock_guard<std::mutex> g(g_muteLock);
    const bool want = mute != 0;
    // A repeated setting ends here before the mixer is opened, which keeps the unmute made for
    // every prompt request cheap.
    if (!o || want == g_muted) {
        KZ_LOGD(TAG, "Object is NULL or same settings");
        return;
    }
    // The start count is read without the output lock (lock order).
    if (want && o->s32StartCnt.load() > 1) {
        KZ_LOGW(TAG, "Audio is playing and cannot be muted");
        return;
    }
    struct mixer *m = mixer_open(0);
    if (!m) {
        KZ_LOGE(TAG, "Failed to open mixer");
        return;
    }
    // Stored only once the mixer is open, so a call that failed to open it can be repeated.
    g_muted = want;
    if (struct mixer_ctl *c = mixer_get_ctl_by_name(m, "DAC SDP MUTE")) {
        // In both directions the amplifier is switched while the codec's mute control is on.
        if (want) {
            mixer_ctl_set_value(c, 0, 1);
            if (kz_gpio_get_val(kAmpGpio) != 0)
                kz_gpio_set_val(kAmpGpio, 0);
        } else {
            if (kz_gpio_get_val(kAmpGpio) == 0)
                kz_gpio_set_val(kAmpGpio, 1);
            mixer_ctl_set_value(c, 0, 0);
        }
    }
    mixer_close(m);
    KZ_LOGI(TAG, "Set mute: %d, audio gpio value: %d.", want ? 1 : 0, kz_gpio_get_val(kAmpGpio));
}

int KZ_SendMF2AStreamOut(MediaFrame *mf, void *out)
{
    auto *o = static_cast<KZAStreamOut *>(out);
    if (!o) {
        KZ_LOGD(TAG, "Send frame to audio playing fail, object is NULL.");
        return 0;
    }
    if (!mf)
        return 0;
    const KZ_AUDIO_FRAME_T *f = MF_DESC(mf, KZ_AUDIO_FRAME_T);
    const void *data = reinterpret_cast<const void *>((uintptr_t)f->u64VirAddr);
    uint32_t len = f->u32Len;
    if (!data || !len)
        return 0;
    // Covers the shared pStereo buffer as well as the PCM. The write below calls pcm_writei
    // directly because AStreamOutWrite would take this non-recursive lock again.
    std::lock_guard<std::mutex> g(g_outLock);
    if (!o->pPcm) {
        KZ_LOGE(TAG, "KZ_SendMF2AStreamOut: playing error");
        return 0;
    }
    if (mf->nAudioChns == 1) {
        if (len > o->u32StereoSize / 2) {
            KZ_LOGE(TAG, "data buffer too larger, playing error");
            return 0;
        }
        KZ_AMonoToStereo16(static_cast<const int16_t *>(data), len / 2, o->pStereo);
        data = o->pStereo;
        len *= 2;
    }
    if (pcm_writei(o->pPcm, data, pcm_bytes_to_frames(o->pPcm, len)) < 0)
        KZ_LOGE(TAG, "KZ_SendMF2AStreamOut: playing error");
    return 0;
}

// The output must hold 2 x samples values: 5, -3 becomes 5, 5, -3, -3. It must not overlap the
// input, since the forward loop would overwrite samples not yet read.
void KZ_AMonoToStereo16(const int16_t *in, uint32_t samples, int16_t *out)
{
    if (!in || !out)
        return;
    for (uint32_t i = 0; i < samples; ++i) {
        out[2 * i] = in[i];
        out[2 * i + 1] = in[i];
    }
}

} // extern "C"
