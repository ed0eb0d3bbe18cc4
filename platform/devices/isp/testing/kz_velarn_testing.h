/*
 * Test hooks of the camera path: one call log shared by the video-input
 * observer (libkz_velarn_testing), the MIPI receiver, the 3A and the sensor
 * libraries, injected failures, frame counters and the pipes' states. The
 * log, the failures and the picture functions are the simulated device's
 * (libkz_isp_sim); the counters and states are the observer's, which a
 * program links ahead of libkz_velarn.
 */
#ifndef KZ_VELARN_TESTING_H
#define KZ_VELARN_TESTING_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends one line ("KZ_VIN_Create(0)") to the call log. */
KZ_API void kz_velarn_note(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* The call log as lines joined by '\n' (the caller frees it), and clearing. */
KZ_API char *kz_velarn_calls(void);
KZ_API void kz_velarn_clear_calls(void);

/* Makes the next `times` calls of the function named `name` (e.g.
 * "KZ_ISP_Open") fail with `code` (times -1: every call). code 0 removes. */
KZ_API void kz_velarn_fail(const char *name, uint32_t code, int times);
KZ_API void kz_velarn_clear_faults(void);
/* The code a call of `name` has to fail with now, 0 for none (consumes one). */
KZ_API uint32_t kz_velarn_fault(const char *name);

/* Frames handed out and given back by KZ_VIN_GetYuvFrame and
 * KZ_VIN_ReleaseYuvFrame on a pipe's channel, frames produced, and frames
 * dropped because no block was free or the channel's queue was full. */
typedef struct {
    uint64_t u64Gets;
    uint64_t u64Releases;
    uint64_t u64Produced;
    uint64_t u64NoBlock;
    uint64_t u64QueueFull;
    uint32_t u32Queued;
    uint32_t u32Out;
} KZ_VIN_CHN_COUNTS_T;

KZ_API void kz_velarn_counts(uint8_t pipe, uint8_t chn, KZ_VIN_CHN_COUNTS_T *out);
/* The same for the raw sensor frames of KZ_VIN_GetSnsFrame and
 * KZ_VIN_ReleaseSnsFrame (a pipe that dumps its sensor's data and takes its
 * frames from source 1, KZ_VIN_SetPipeFrameSource(pipe, 0, 1): 1920 x 1080
 * packed 4:2:2 at the sensor rate, moving stripes while the decoder reports
 * a signal, flat grey without). */
KZ_API void kz_velarn_sns_counts(uint8_t pipe, uint8_t chn, KZ_VIN_CHN_COUNTS_T *out);
KZ_API void kz_velarn_reset_counts(void);
/* Pipe state 0..6 (0 destroyed ... 6 streaming), -1 for no pipe. */
KZ_API int kz_velarn_pipe_state(uint8_t pipe);
/* Whether a sensor is registered on the pipe, and the AE / AWB callback
 * records held for it. */
KZ_API int kz_velarn_sensor_registered(uint8_t pipe);
KZ_API int kz_velarn_ae_registered(uint8_t pipe);
KZ_API int kz_velarn_awb_registered(uint8_t pipe);
/* Whether the clock is enabled. */
KZ_API int kz_velarn_clock_on(uint8_t clk);

/* Whether a continuous-AF record is held for the pipe. */
KZ_API int kz_velarn_caf_registered(uint8_t pipe);

/* libkz_3a's query (kz_3a_testing.h): whether a sensor is registered with
 * AE on the pipe. */
KZ_API int kz_3a_ae_sensor_registered(uint8_t pipe);
/* Lens tables registered through this library for the pipe: 1 an iris
 * table with AE, 2 a focus or zoom table with AF. */
KZ_API int kz_3a_lens_registered(uint8_t pipe);

/* Draws the simulated sensor's scene with the frame number `n` into an NV12
 * picture (full 0: only the moving bars and the counter again), and reads
 * the number back from a picture of that scene (-1 when the cells do not
 * hold one). */
KZ_API void kz_velarn_draw(uint8_t *y, uint8_t *uv, uint32_t w, uint32_t h, uint32_t stride, uint64_t n,
                           int full);
KZ_API int64_t kz_velarn_read_counter(const uint8_t *y, uint32_t w, uint32_t h, uint32_t stride);

#ifdef __cplusplus
}
#endif

#endif /* KZ_VELARN_TESTING_H */
