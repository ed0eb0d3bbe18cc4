/*
 * libkzdc_tsmux: packs H.264/H.265 access units and ADTS AAC frames into an
 * MPEG transport stream (188-byte packets, PAT, PMT, PES with PTS/DTS).
 *
 * The caller hands one elementary-stream frame at a time (no frame head) and
 * a buffer; the encoder writes the TS packets of that frame into the buffer
 * and returns their byte count. Time stamps are generated from the frame rate
 * (video) and the sample rate (audio), counted from the last reset.
 *
 * A buffer of ceil(len / 184) x 188 + 1024 bytes always holds one frame.
 */
#ifndef KZDC_TSMUX_H
#define KZDC_TSMUX_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *HTSENCODE;

#define KZ_TS_PACKET_SIZE 188
#define KZ_TS_PID_PMT 0x1000
#define KZ_TS_PID_VIDEO 0x0100
#define KZ_TS_PID_AUDIO 0x0101

/* A new encoder: video size and frame rate (frames per second, above 0),
 * is-H.264 (0: H.265), the audio sample rate and the samples per AAC frame
 * (1024). Returns NULL for bad arguments or without memory. */
KZ_API HTSENCODE NewTSEncode(int width, int height, int fps, int isH264, int sampleRate,
                             int samplesPerFrame);
/* Converts one video access unit (Annex B) to TS packets. Returns the bytes
 * written to `out`, or -1 for bad arguments or a buffer that is too small
 * (nothing is counted then). */
KZ_API int VideoES2TS(HTSENCODE enc, const uint8_t *data, uint32_t len, uint8_t *out,
                      uint32_t outLen);
/* Converts one ADTS AAC frame to TS packets; results as VideoES2TS. */
KZ_API int AudioES2TS(HTSENCODE enc, const uint8_t *data, uint32_t len, uint8_t *out,
                      uint32_t outLen);
/* Starts a new stream: the next frame begins with PAT and PMT, continuity
 * counters and time stamps start again. Returns 0, -1 for no encoder. */
KZ_API int ResetTSEncode(HTSENCODE enc);
KZ_API void DelTSEncode(HTSENCODE enc);

#ifdef __cplusplus
}
#endif

#endif /* KZDC_TSMUX_H */
