/*
 * Audio capture (module tag "AStreamIn"): the microphone through tinyalsa,
 * the codec's mixer controls, the audio processing library, and 1,024-sample
 * mono chunks handed to the sink list as media frames of MF_TYPE_PCM.
 */
#ifndef KZ_ASTREAMIN_H
#define KZ_ASTREAMIN_H

#include <stdint.h>

#include "kz_mframe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creation parameters: a zero rate or channel count keeps the default. */
typedef struct AStreamParam {
    uint32_t u32SampleRate;
    uint32_t u32Channels;
    uint32_t u32Format;
} AStreamParam;

typedef struct KZAStreamIn KZAStreamIn;

KZ_API KZAStreamIn *KZ_CreateAudioStreamIn(const AStreamParam *param);
KZ_API void KZ_DestroyAudioStreamIn(KZAStreamIn *in);
KZ_API int KZ_StartAudioStreamIn(KZAStreamIn *in);
KZ_API void KZ_StopAudioStreamIn(KZAStreamIn *in);
/* Writes rate, channel count and format. */
KZ_API int KZ_GetAStreamInPcmConfig(KZAStreamIn *in, uint32_t out[3]);
KZ_API void KZ_SetAudioStreamInMute(KZAStreamIn *in, int mute);
KZ_API void KZ_GetAudioStreamInMute(KZAStreamIn *in, int *muted);
KZ_API int KZ_AddAStreamInSink(KZAStreamIn *in, MFSinkCallback cb, void *ctx);
KZ_API int KZ_DelAStremInSink(KZAStreamIn *in, MFSinkCallback cb);

/* Ping-pong buffer: turns small chunks into full halves. */
typedef struct PingPongBuffer {
    uint8_t *apHalf[2];
    uint32_t u32HalfSize;
    uint32_t u32Index;
    uint32_t u32Fill;
} PingPongBuffer;

KZ_API PingPongBuffer *PPBufCreate(uint32_t halfSize);
/* Appends `len` bytes; *out gets a completed half (and *outLen its size),
 * or NULL and 0. */
KZ_API void PPBufUpdate(PingPongBuffer *pp, const uint8_t *chunk, uint32_t len, uint8_t **out, uint32_t *outLen);
KZ_API void PPBufDestory(PingPongBuffer *pp);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ASTREAMIN_H */
