// Echo and noise processing of the microphone path: a pass-through here.
#include "kz_audio_3a.h"

#include <cstring>
#include <mutex>

namespace {
// Guards the flag and the settings together, so Proc can't read a frame length that Init is still
// replacing.
std::mutex g_mu;
bool g_init = false;
AudioProcessSettings g_settings{};
} // namespace

extern "C" {

// A repeated Init without DeInit succeeds and replaces the settings; a refused one leaves the
// earlier settings in force.
int32_t KZ_AUDIO_PROCESS_Init(const AudioProcessSettings *settings)
{
    if (!settings)
        return (int32_t)KZ_ERR_AUDIO_3A_NULL_PTR;
    if (settings->u32FrameLen < 80 || settings->u32FrameLen > 1024 || settings->u32SampleRate < 8000 ||
        settings->u32SampleRate > 48000)
        return (int32_t)KZ_ERR_AUDIO_3A_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> g(g_mu);
    g_settings = *settings;
    g_init = true;
    return 0;
}

// farEnd is never read, so it may be null.
int32_t KZ_AUDIO_PROCESS_Proc(const int16_t *nearEnd, const int16_t *farEnd, int16_t *out)
{
    if (!nearEnd || !out)
        return (int32_t)KZ_ERR_AUDIO_3A_NULL_PTR;
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_init)
        return (int32_t)KZ_ERR_AUDIO_3A_NOT_INIT;
    // u32FrameLen counts samples, so 160 copies 320 bytes; memmove allows partly overlapping
    // buffers.
    if (out != nearEnd)
        std::memmove(out, nearEnd, g_settings.u32FrameLen * sizeof(int16_t));
    return 0;
}

int32_t KZ_AUDIO_PROCESS_DeInit(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (!g_init)
        return (int32_t)KZ_ERR_AUDIO_3A_NOT_INIT;
    g_init = false;
    return 0;
}

} // extern "C"
