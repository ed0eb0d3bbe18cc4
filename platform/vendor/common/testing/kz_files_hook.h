/*
 * Test hook of the file helpers: CreateThumbFile answers 0 on this host (no
 * thumbnail maker); with a result set here it answers that result and, for 1,
 * writes the chosen path into the caller's buffer.
 */
#ifndef KZ_FILES_HOOK_H
#define KZ_FILES_HOOK_H

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* result 0 (or a NULL path with 1) goes back to the host's own answer. */
KZ_API void CreateThumbFile_SetHostResult(int result, const char *path);

#ifdef __cplusplus
}
#endif

#endif /* KZ_FILES_HOOK_H */
