/*
 * Read-only queries of libkz_velarn for tests: a pipe's state, whether a
 * sensor object is registered on it, and which 3A library slots hold a
 * library. Not part of the library's interface (kz_velarn.h); the test
 * support (libkz_velarn_testing) answers its own hooks from them.
 */
#ifndef KZ_VELARN_QUERY_H
#define KZ_VELARN_QUERY_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The pipe state machine's state (0 destroyed ... 6 streaming), -1 when the
 * pipe has no context (out of range, or video input not initialised). */
KZ_API int kz_vin_query_pipe_state(uint8_t pipe);
/* 1 when a sensor object is registered on the pipe, else 0. */
KZ_API int kz_vin_query_sensor_registered(uint8_t pipe);

/* The 3A library slots of a pipe's module context (held from KZ_ISP_Open
 * to KZ_ISP_Close). */
enum { KZ_ISP_QUERY_AE = 0, KZ_ISP_QUERY_AWB = 1, KZ_ISP_QUERY_CAF = 2, KZ_ISP_QUERY_LSC = 3 };
/* 1 when the slot holds a library, else 0 (no pipe, no module context). */
KZ_API int kz_isp_query_alg_registered(uint8_t pipe, int slot);

#ifdef __cplusplus
}
#endif

#endif /* KZ_VELARN_QUERY_H */
