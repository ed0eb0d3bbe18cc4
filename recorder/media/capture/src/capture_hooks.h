// Test hooks of photo capture (for the tests only, never a caller of the
// public interface).
#pragma once

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The capture thread's maker of file names; NULL restores MVF_NewFileName. */
typedef int (*CapNameFn)(int dbType, char *baseName, int64_t t, int32_t *nameIdx);
KZ_API void CaptureSetNameFn(CapNameFn fn);

#ifdef __cplusplus
}
#endif
