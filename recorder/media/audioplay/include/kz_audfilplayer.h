/*
 * Prompt audio player (module tag "AudFilPlayer"): plays short AAC prompt
 * files (ADTS framing) on the speaker, one request at a time.
 *
 * The player opens the audio output once and keeps it started for its whole
 * life. A send thread ("KZDC-AudSend") reads the ADTS frames of the requested
 * file into its own decoder channel; a receive thread ("KZDC-AudRecv") takes
 * the decoded PCM, resamples it to 16 kHz when the file has another rate,
 * widens mono to stereo and writes it to the output, and mutes the output
 * after about 200 ms without a prompt.
 *
 * Every request that KZ_StartAudFilPlayer accepts (returns 1) is answered by
 * exactly one call of the end callback with its file index:
 *   - when its prompt has been played (the output has played its last
 *     sample), was stopped, or failed (missing file, not ADTS, a bad frame);
 *   - at once, on the caller's thread, when it is dropped (a recording holds
 *     the output, or the same file is already waiting) or replaced by a newer
 *     request before it was taken up.
 * The callback never runs under the player's lock. Callbacks of requests
 * that were taken up come in request order, on the send thread.
 */
#ifndef KZ_AUDFILPLAYER_H
#define KZ_AUDFILPLAYER_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* End callback: (context, file index of the request). */
typedef void (*AudFilPlayerEndCb)(void *ctx, uint32_t fileIdx);

typedef struct KZAudFilPlayer KZAudFilPlayer;

/* Creates and starts the audio output, the decoder channel and both threads.
 * NULL on failure (everything made is taken down again). */
KZ_API KZAudFilPlayer *KZ_CreateAudFilPlayer(AudFilPlayerEndCb cb, void *ctx);
/* Stops the threads (a request not yet taken up is answered), then stops
 * and destroys the output. */
KZ_API void KZ_DestroyAudFilPlayer(KZAudFilPlayer *player);
/* Requests the prompt at device path `path` (put under the root). 1 when the
 * request was accepted (it will be answered by the end callback), 0 for a
 * NULL player or path. */
KZ_API int KZ_StartAudFilPlayer(KZAudFilPlayer *player, const char *path, uint32_t fileIdx);
/* Ends the prompt being played at its next frame. */
KZ_API void KZ_StopAudFilPlayer(KZAudFilPlayer *player);

#ifdef __cplusplus
}
#endif

#endif /* KZ_AUDFILPLAYER_H */
