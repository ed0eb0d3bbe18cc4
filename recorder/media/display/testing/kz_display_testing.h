// Test hooks of the display.
#pragma once

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets that a picture was shown in this process, so that the next one
 * switches the screen on again (unless the boot reason is 1). */
KZ_API void DisplayTestForgetFirstPicture(void);
/* Copies the display's filter stack (bottom first, up to 5 entries) and
 * returns its depth; -1 for a wrong object. */
KZ_API int DisplayTestFilterStack(void *display, int out[5]);
/* Black frames still to be shown instead of pictures. */
KZ_API int DisplayTestBlackLeft(void *display);

#ifdef __cplusplus
}
#endif
