/*
 * Test hooks of the NPU driver interface (not part of its interface).
 */
#ifndef NPU_SDK_TESTING_H
#define NPU_SDK_TESTING_H

#include "kz_root.h" /* KZ_API */

#ifdef __cplusplus
extern "C" {
#endif

/* Reads KZ_NPU_SDK_LOG_LEVEL again, as at load time; returns the level. */
KZ_API int kz_npu_sdk_reload_log_level(void);
/* Log lines go to `sink` instead of standard output (null: back to it). */
KZ_API void kz_npu_sdk_set_log_sink(void (*sink)(const char *line, void *ctx), void *ctx);

#ifdef __cplusplus
}
#endif

#endif /* NPU_SDK_TESTING_H */
