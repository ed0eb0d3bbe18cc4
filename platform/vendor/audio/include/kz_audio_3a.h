/*
 * libkz_audio_3a: echo and noise processing of the microphone path. On this
 * host the processing is a pass-through that keeps the calls and results.
 */
#ifndef KZ_AUDIO_3A_H
#define KZ_AUDIO_3A_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Eight 32-bit words: sample rate, frame length in samples, then three
 * (enable, level) pairs: echo cancellation, noise suppression, gain control. */
typedef struct AudioProcessSettings {
    uint32_t u32SampleRate;
    uint32_t u32FrameLen;
    uint32_t bAecEnable;
    uint32_t u32AecLevel;
    uint32_t bNsEnable;
    uint32_t u32NsLevel;
    uint32_t bAgcEnable;
    uint32_t u32AgcLevel;
} AudioProcessSettings;

#define KZ_ERR_AUDIO_3A_NULL_PTR 0x800C030Bu
#define KZ_ERR_AUDIO_3A_ILLEGAL_PARAM 0x800C030Au
#define KZ_ERR_AUDIO_3A_NOT_INIT 0x800C0310u

/* 0 on success. The frame length must be 80 to 1024 samples and the rate
 * 8000 to 48000 Hz. */
KZ_API int32_t KZ_AUDIO_PROCESS_Init(const AudioProcessSettings *settings);
/* Processes one frame of the initialised length: `nearEnd` the microphone,
 * `farEnd` the reference, `out` the result. */
KZ_API int32_t KZ_AUDIO_PROCESS_Proc(const int16_t *nearEnd, const int16_t *farEnd, int16_t *out);
KZ_API int32_t KZ_AUDIO_PROCESS_DeInit(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_AUDIO_3A_H */
