/*
 * Read-only queries libkz_3a exports for tests.
 */
#ifndef KZ_3A_TESTING_H
#define KZ_3A_TESTING_H

#include <stdint.h>

#include "kz_root.h" /* KZ_API */

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the pipe has a sensor context (registered with
 * KZ_ISP_ALG_AeRegisterSensor and not unregistered since), else 0. */
KZ_API int kz_3a_ae_sensor_registered(uint8_t pipe);

#ifdef __cplusplus
}
#endif

#endif /* KZ_3A_TESTING_H */
