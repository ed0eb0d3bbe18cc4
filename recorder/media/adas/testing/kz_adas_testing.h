/*
 * Test hooks of the ADAS binding: the every-third-frame count started
 * afresh, so that a test knows which offered frame is taken, and the
 * pending picture dropped as if the run thread had sent it.
 */
#ifndef KZ_ADAS_TESTING_H
#define KZ_ADAS_TESTING_H

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_API void kz_adas_testing_reset_count(void);
KZ_API void kz_adas_testing_drop_pending(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ADAS_TESTING_H */
