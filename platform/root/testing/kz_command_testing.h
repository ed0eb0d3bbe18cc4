/* Test hook of the command runner (not part of the seams' interface). */
#ifndef KZ_COMMAND_TESTING_H
#define KZ_COMMAND_TESTING_H

#include <sys/types.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Waits at most `bound_ms` for the spawned child `pid` to start the program
 * `target` (its exec): 1 when it started it, ended or is gone, 0 when it was
 * still the parent's copy at the bound: then it is killed and reaped. The
 * command runner checks every spawn so, and spawns again after a 0. */
KZ_API int kz_command_wait_exec(pid_t pid, const char *target, int bound_ms);

#ifdef __cplusplus
}
#endif

#endif /* KZ_COMMAND_TESTING_H */
