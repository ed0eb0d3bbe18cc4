// Test hooks of the sensor layer.
#pragma once

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the catalogue's loading of the driver library `name` (e.g.
 * "libsns_imx415.so") fail as if the file were missing; NULL shows every
 * library again. */
KZ_API void SnsTestHideLib(const char *name);

#ifdef __cplusplus
}
#endif
