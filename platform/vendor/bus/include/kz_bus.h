/*
 * libkz_bus: the in-process bus of named messages.
 *
 * A message name is registered with its total size (RegMVCMsg) and a
 * dispatcher; modules add sinks (callback and context) to names. A message
 * is got from the bus (GetMVCMsg), filled and then either sent (delivered at
 * once on the caller's thread) or posted (delivered later on the thread that
 * runs OnMVCAsynEvt for the event value handed to the asynchronous-event
 * hook). After SendMVCMsg or PostMVCMsg the bus owns the message and frees it;
 * a got message that is not sent is given back with FreeMVCMsg.
 *
 * Every message starts with the common head (MVCMsgHead, 36 bytes); the bus
 * gives it with an empty module name and no acknowledgement id (all ones).
 *
 * Results: 0 success, -1 failure, unless a function says otherwise.
 * Any thread may get, send, post or free messages and add or remove sinks.
 */
#ifndef KZ_BUS_H
#define KZ_BUS_H

#include <stddef.h>
#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MVC_MODULE_NAME_LEN 32
#define MVC_ACK_NONE 0xFFFFFFFFu

/* The 36-byte common head at the start of every message. The module name
 * is copied with a 32-byte bound, so a 32-character name has no NUL. */
typedef struct MVCMsgHead {
    char szModule[MVC_MODULE_NAME_LEN]; /* requesting module */
    uint32_t nAckId;                    /* acknowledgement id, MVC_ACK_NONE for none */
} MVCMsgHead;

#define MVC_MSG_HEAD_SIZE 36

/* A sink: called with (message, context); the result is handed back to the
 * dispatcher. */
typedef int (*MVCSinkFn)(void *msg, void *ctx);

/* A dispatcher: called by the bus once per sink with (sink callback,
 * message, message size, sink context); it calls the callback when the size
 * is right. */
typedef int (*MVCDispatchFn)(MVCSinkFn sink, void *msg, int size, void *ctx);

/* The asynchronous-event hook: called with one event value whenever posted
 * work is pending (on the posting thread). The value is handed to
 * OnMVCAsynEvt on the thread that is to run the work. */
typedef void (*MVCAsynEvtFn)(uint32_t evt);

/* Registers `name` with its total size (at least MVC_MSG_HEAD_SIZE) and a
 * dispatcher. Repeats with the same size are accepted (each dispatcher is
 * counted); a different size for a known name is refused. */
KZ_API int RegMVCMsg(const char *name, int size, MVCDispatchFn dispatch);
/* Drops one registration of `name` made with `dispatch`. A name without any
 * registration left cannot be got any more (its sinks are kept). */
KZ_API int UnRegMVCMsg(const char *name, MVCDispatchFn dispatch);
/* Registered total size of `name`, or -1 when it is not registered. */
KZ_API int GetMVCMsgSize(const char *name);

/* A new zero-filled message of the registered size (head as described
 * above), or NULL when the name is not registered or memory is short. */
KZ_API void *GetMVCMsg(const char *name);
/* Name of a got message (NULL for a pointer the bus does not know). */
KZ_API const char *GetMVCMsgName(const void *msg);
/* Delivers to every sink of the message's name on this thread and frees the
 * message. -1 (nothing delivered) for a pointer that is not a got message or
 * a name that has lost its registration (the message is then freed). */
KZ_API int SendMVCMsg(void *msg);
/* Queues the message and calls the asynchronous-event hook with its event
 * value. -1 for a pointer that is not a got message, and when no hook is set
 * or the pending table is full (the message is then freed, nothing is
 * delivered). */
KZ_API int PostMVCMsg(void *msg);
/* Gives back a got message that is not sent. -1 for an unknown pointer
 * (nothing is touched). */
KZ_API int FreeMVCMsg(void *msg);

/* Adds / removes a sink of `name`. Adding a pair already present keeps one
 * (0). Removal matches callback and context; it waits until a delivery to
 * that sink running on another thread has returned, so the context may be
 * released afterwards. Adding to a name that is not registered fails. */
KZ_API int AddMVCSink(const char *name, MVCSinkFn cb, void *ctx);
KZ_API int DelMVCSink(const char *name, MVCSinkFn cb, void *ctx);

/* Installs the asynchronous-event hook (NULL removes it). */
KZ_API void SetAsynEvt(MVCAsynEvtFn hook);
/* Runs the posted message of event value `evt`: delivers it to its sinks on
 * the calling thread and frees it. Returns 1 when the value was pending
 * (and is used up now), 0 when it is unknown or already used. */
KZ_API int OnMVCAsynEvt(uint32_t evt);

/* Frees every posted message whose event has not run, without delivering
 * it (for the owner of the hook when it stops); their event values become
 * unknown. Returns the number dropped. */
KZ_API int DropMVCAsynEvt(void);

/* Messages got and not yet given back (sent, posted and run, or freed). */
KZ_API int GetMVCMsgOutstanding(void);
/* Posted messages whose event has not run yet. */
KZ_API int GetMVCMsgPending(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_BUS_H */
