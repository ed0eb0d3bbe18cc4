/*
 * A compact tinyalsa layer for the host.
 *
 * The same calls, records and results as tinyalsa 1.x, served by simulated
 * sound cards: the capture side delivers a WAV file or a generated tone at the
 * real pace of the platform clock, the playback side plays at the same pace
 * (and appends the raw PCM to a file under the root), and mixer values are kept in a state file under the
 * root that tests can read. Host controls are in kz_alsa_sim.h.
 */
#ifndef KZ_TINYALSA_ASOUNDLIB_H
#define KZ_TINYALSA_ASOUNDLIB_H

#include <stddef.h>
#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PCM_OUT 0x00000000
#define PCM_IN 0x10000000
#define PCM_MMAP 0x00000001
#define PCM_NOIRQ 0x00000002
#define PCM_NORESTART 0x00000004
#define PCM_MONOTONIC 0x00000008

enum pcm_format {
    PCM_FORMAT_INVALID = -1,
    PCM_FORMAT_S16_LE = 0,
    PCM_FORMAT_S32_LE,
    PCM_FORMAT_S8,
    PCM_FORMAT_S24_LE,
    PCM_FORMAT_S24_3LE,
    PCM_FORMAT_MAX,
};

/* Eight 32-bit words, in tinyalsa's order. */
struct pcm_config {
    unsigned int channels;
    unsigned int rate;
    unsigned int period_size;
    unsigned int period_count;
    enum pcm_format format;
    unsigned int start_threshold;
    unsigned int stop_threshold;
    unsigned int silence_threshold;
};

struct pcm;
struct mixer;
struct mixer_ctl;

enum mixer_ctl_type {
    MIXER_CTL_TYPE_BOOL,
    MIXER_CTL_TYPE_INT,
    MIXER_CTL_TYPE_ENUM,
    MIXER_CTL_TYPE_BYTE,
    MIXER_CTL_TYPE_IEC958,
    MIXER_CTL_TYPE_INT64,
    MIXER_CTL_TYPE_UNKNOWN,
};

/* Always returns a handle (NULL only when memory is short); check it with
 * pcm_is_ready and read the reason with pcm_get_error. */
KZ_API struct pcm *pcm_open(unsigned int card, unsigned int device, unsigned int flags,
                            struct pcm_config *config);
KZ_API int pcm_close(struct pcm *pcm);
KZ_API int pcm_is_ready(struct pcm *pcm);
KZ_API const char *pcm_get_error(struct pcm *pcm);
KZ_API unsigned int pcm_get_buffer_size(struct pcm *pcm);
KZ_API unsigned int pcm_format_to_bits(enum pcm_format format);
KZ_API unsigned int pcm_frames_to_bytes(struct pcm *pcm, unsigned int frames);
KZ_API unsigned int pcm_bytes_to_frames(struct pcm *pcm, unsigned int bytes);
/* Reads `frame_count` frames (blocking at the card's pace); returns the
 * frames read, or a negative errno. */
KZ_API int pcm_readi(struct pcm *pcm, void *data, unsigned int frame_count);
/* Writes `frame_count` frames (blocking while the card's buffer is full);
 * returns the frames written, or a negative errno. */
KZ_API int pcm_writei(struct pcm *pcm, const void *data, unsigned int frame_count);
/* Byte-count forms of the two calls above (0 on success). */
KZ_API int pcm_read(struct pcm *pcm, void *data, unsigned int count);
KZ_API int pcm_write(struct pcm *pcm, const void *data, unsigned int count);
/* Waits until the PCM is ready for more data (playback: drained); 1 ready,
 * 0 time-out, negative on error. `timeout` in ms, -1 without limit. */
KZ_API int pcm_wait(struct pcm *pcm, int timeout);
KZ_API int pcm_prepare(struct pcm *pcm);
KZ_API int pcm_start(struct pcm *pcm);
KZ_API int pcm_stop(struct pcm *pcm);

KZ_API struct mixer *mixer_open(unsigned int card);
KZ_API void mixer_close(struct mixer *mixer);
KZ_API const char *mixer_get_name(struct mixer *mixer);
KZ_API unsigned int mixer_get_num_ctls(struct mixer *mixer);
KZ_API struct mixer_ctl *mixer_get_ctl(struct mixer *mixer, unsigned int id);
KZ_API struct mixer_ctl *mixer_get_ctl_by_name(struct mixer *mixer, const char *name);
KZ_API const char *mixer_ctl_get_name(const struct mixer_ctl *ctl);
KZ_API enum mixer_ctl_type mixer_ctl_get_type(const struct mixer_ctl *ctl);
KZ_API unsigned int mixer_ctl_get_num_values(const struct mixer_ctl *ctl);
KZ_API int mixer_ctl_get_value(const struct mixer_ctl *ctl, unsigned int id);
/* 0 on success, -EINVAL for a value outside the control's range or a bad id. */
KZ_API int mixer_ctl_set_value(struct mixer_ctl *ctl, unsigned int id, int value);
KZ_API int mixer_ctl_get_range_min(const struct mixer_ctl *ctl);
KZ_API int mixer_ctl_get_range_max(const struct mixer_ctl *ctl);

#ifdef __cplusplus
}
#endif

#endif /* KZ_TINYALSA_ASOUNDLIB_H */
