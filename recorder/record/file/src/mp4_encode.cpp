// The tape's entry points to the MP4 muxer.
#include "kz_mediacfg.h"
#include "mp4_internal.h"

// Translates the caller's encoding parameters into a muxer configuration and creates or deletes
// the muxer. The sample rate comes from the caller, but the channel count comes from the global
// audio input configuration, so creation fails without it.
#define AVMUX_LOGI(fmt, ...) MP4_LOG_(APP_LOG_INFO, KZ_CLR_INFO, AVMUX_TAG, fmt, ##__VA_ARGS__)
#define AVMUX_LOGE(fmt, ...) MP4_LOG_(APP_LOG_ERROR, KZ_CLR_ERROR, AVMUX_TAG, fmt, ##__VA_ARGS__)

extern "C" HAVMUX KZ_NewMp4Encode(const TMp4EncParam *p)
{
    MediaAudioInCfg *ai = GetAudioInCfg();
    if (!ai) {
        AVMUX_LOGE("Get audio config fail.");
        return nullptr;
    }
    if (!p || p->uSampleRate == 0 || p->uVBufSize == 0) {
        AVMUX_LOGE("New mp4 encode, parameter error.");
        return nullptr;
    }
    // Zero-initialised, so a field not assigned below reaches the muxer as 0.
    TAVMuxCfg c{};
    // The flag is inverted: bH264 = 0 gives bHevc = 1, so parameters left zeroed select HEVC.
    c.bHevc = p->bH264 ? 0 : 1;
    c.uWidth = p->uWidth;
    c.uHeight = p->uHeight;
    c.uReserved = 0;
    c.uFrameRate = p->uFrameRate;
    c.uVBufSize = p->uVBufSize;
    c.uSampleRate = p->uSampleRate;
    c.uChannels = ai->u8EncChn;
    c.uAudioOn = 1;
    c.uSamplesPerFrm = 1024;
    c.uAudioFmt = ai->u32EncBitrate;
    c.pszFormat = "mp4";
    c.bThumb = p->bThumb;
    c.uSubWidth = p->uSubWidth;
    c.uSubHeight = p->uSubHeight;
    c.bSubHevc = p->bSubH264 ? 0 : 1;
    return KZ_NewAVMux(&c);
}

extern "C" void KZ_DelMp4Encode(HAVMUX hMux)
{
    if (!hMux) {
        AVMUX_LOGE("Trying to delete a NULL mp4 encode.");
        return;
    }
    KZ_DelAVMux(hMux);
    AVMUX_LOGI("Delete mp4 encode.");
}
