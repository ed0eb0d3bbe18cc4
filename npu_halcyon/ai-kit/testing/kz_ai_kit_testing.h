/*
 * Test hooks of libkz_ai_kit (plain C): the log level the library took at
 * load, and the reading of a KZ_AI_KIT_LOG_LEVEL value.
 */
#ifndef KZ_AI_KIT_TESTING_H
#define KZ_AI_KIT_TESTING_H

#include <stdint.h>

#include "kz_root.h" /* KZ_API */

#ifdef __cplusplus
extern "C" {
#endif

KZ_API int32_t kz_ai_kit_testing_log_level(void);
/* 2, 3, 4 or 5 for a value of KZ_AI_KIT_LOG_LEVEL (null: unset). */
KZ_API int32_t kz_ai_kit_testing_log_level_of(const char *value);

#ifdef __cplusplus
}
#endif

#endif /* KZ_AI_KIT_TESTING_H */
