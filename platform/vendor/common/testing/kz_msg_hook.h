/*
 * Test hook of the module IPC library: with a write hook set, msg_write and
 * msg_write_ack hand every message to the hook (which gives the result)
 * instead of the socket, so a component's sends can be read in-process.
 */
#ifndef KZ_MSG_HOOK_H
#define KZ_MSG_HOOK_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*msg_write_hook_fn)(const char *src, const char *des, uint32_t id, const void *data, int len,
                                 uint32_t ack, void *ctx);
/* NULL removes the hook. */
KZ_API void msg_set_write_hook(msg_write_hook_fn fn, void *ctx);

#ifdef __cplusplus
}
#endif

#endif /* KZ_MSG_HOOK_H */
