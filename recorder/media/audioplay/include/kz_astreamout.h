/*
 * Audio output (module tag "AStreamOut"): the one speaker path of the
 * recorder. A single process-wide object owns the playback PCM of sound card
 * 0 (through tinyalsa), the codec's speaker volume ("DAC VOLUME") and mute
 * ("DAC SDP MUTE") controls and the speaker amplifier on GPIO 87.
 *
 * Users start and stop it in pairs; the start count tells how many hold it
 * (the PCM is opened by the first start and drained and closed by the last
 * stop), and muting is refused while more than one holds it. Writers of the
 * PCM, the start count and the PCM handle share one lock; the mute has a lock
 * of its own that is never taken while the output lock is held.
 *
 * The volume functions need no output object: the volume can be set before
 * the output exists.
 */
#ifndef KZ_ASTREAMOUT_H
#define KZ_ASTREAMOUT_H

#include <stdint.h>

#include "kz_astreamin.h" /* AStreamParam */
#include "kz_mframe.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KZAStreamOut KZAStreamOut;

/* The process-wide output. A second call returns the first object unchanged
 * (its parameters are ignored). A zero rate or channel count keeps the
 * default (16000 Hz, 2 channels). Sets the speaker volume from the media
 * configuration. NULL when memory is short. */
KZ_API KZAStreamOut *KZ_CreateAudioStreamOut(const AStreamParam *param);
/* Only the instance, and only while no user holds it started. */
KZ_API void KZ_DestroyAudioStreamOut(KZAStreamOut *out);
/* 1 when started (the first start opens the PCM), 0 on failure. Unmutes. */
KZ_API int KZ_StartAudioStreamOut(KZAStreamOut *out);
/* The last stop drains and closes the PCM; then mutes (refused while two
 * users still hold it). */
KZ_API void KZ_StopAudioStreamOut(KZAStreamOut *out);
/* Writes rate, channel count and format. 1, or 0 for a NULL argument. */
KZ_API int KZ_GetAStreamOutPcmConfig(KZAStreamOut *out, uint32_t cfg[3]);
/* The start count, or -1 for a NULL object. */
KZ_API int32_t KZ_GetStartPcmCount(KZAStreamOut *out);

/* Sets "DAC VOLUME" to the table value of `level` (0..4; others refused). */
KZ_API void KZ_SetAudioStreamOutVol(int16_t level);
/* Writes the highest level whose table value is not above the control's
 * value; *level is untouched when the mixer or the control is missing. */
KZ_API void KZ_GetAudioStreamOutVol(int16_t *level);

/* Mutes (1) or unmutes (0) the speaker: the amplifier is switched off after
 * and on before the codec's mute control. */
KZ_API void KZ_SetAudioStreamOutMute(KZAStreamOut *out, int mute);

/* Sink callback for decoded audio frames (context: the output). Mono frames
 * (audio channel-count word 1) are widened to stereo first; a mono frame
 * longer than 2,048 bytes is refused. Always 0 (the frame is not kept). */
KZ_API int KZ_SendMF2AStreamOut(MediaFrame *mf, void *out);

/* Writes each of `samples` 16-bit input samples twice (left, right). */
KZ_API void KZ_AMonoToStereo16(const int16_t *in, uint32_t samples, int16_t *out);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ASTREAMOUT_H */
