/*
 * Host controls of the simulated sound cards behind the tinyalsa layer.
 *
 * Card 0 device 0 is the board's codec. Its capture side plays a source set
 * here (a WAV file, or a tone; a 1 kHz tone at a quarter of full scale by
 * default) at the pace of the platform clock. Its playback side plays like
 * the codec: written frames go into a ring of period size x period count
 * frames that drains at the PCM's rate on the platform clock, so pcm_writei
 * blocks while the ring is full and pcm_wait returns once it has drained;
 * every written byte is also appended to
 * "<root>/.host/alsa/pcmC<card>D<device>p.raw" (truncated at each open). The
 * mixer of card 0 keeps its values in "<root>/.host/alsa/mixer<card>.state",
 * one "NAME=value[,value...]" line per control, rewritten at every change;
 * each change is also recorded in the command log as
 * "alsa: mixer<card> NAME=value".
 */
#ifndef KZ_ALSA_SIM_H
#define KZ_ALSA_SIM_H

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Capture from a WAV file (16-bit PCM; looped; other rates and channel
 * counts are mapped to the PCM's). 0, or -1 when the file is not a usable
 * WAV file. The file is read at the next pcm_open. */
KZ_API int kz_alsa_sim_capture_wav(unsigned int card, unsigned int device, const char *path);
/* Capture a sine tone of `freq_hz` with peak `amplitude` (0..32767) on every channel. */
KZ_API void kz_alsa_sim_capture_tone(unsigned int card, unsigned int device, double freq_hz, int amplitude);
/* Makes pcm_open of the device fail (not ready) while `fail` is set. */
KZ_API void kz_alsa_sim_fail_open(unsigned int card, unsigned int device, int fail);
/* Makes pcm_writei of the device fail (-EIO, nothing written) while `fail` is set. */
KZ_API void kz_alsa_sim_fail_write(unsigned int card, unsigned int device, int fail);
/* Makes mixer_open of the card fail while `fail` is set. */
KZ_API void kz_alsa_sim_fail_mixer(unsigned int card, int fail);
/* Removes a control from the card's mixer while `missing` is set. */
KZ_API void kz_alsa_sim_hide_ctl(unsigned int card, const char *name, int missing);
/* Back to the defaults: tone sources, no failures, every control present and
 * the mixer state file removed (values at their defaults). */
KZ_API void kz_alsa_sim_reset(void);
/* The playback file of a device (root-prefixed path). */
KZ_API const char *kz_alsa_sim_playback_path(unsigned int card, unsigned int device, char *buf, size_t size);
/* The mixer state file of a card (root-prefixed path). */
KZ_API const char *kz_alsa_sim_mixer_path(unsigned int card, char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ALSA_SIM_H */
