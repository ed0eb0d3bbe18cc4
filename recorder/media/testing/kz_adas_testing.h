/*
 * Test hook of the ADAS binding: starts the every-third-frame count afresh,
 * so that a test knows which offered frame is taken.
 */
#ifndef KZ_ADAS_TESTING_H
#define KZ_ADAS_TESTING_H

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_API void kz_adas_testing_reset_count(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ADAS_TESTING_H */
