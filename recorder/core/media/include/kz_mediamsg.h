/*
 * The media module's send function as the media objects reach it: the
 * media module registers its module-message send function when it is
 * initialised (and clears it when it goes); objects that must tell every
 * module something (a reboot request) send through it.
 */
#ifndef KZ_MEDIAMSG_H
#define KZ_MEDIAMSG_H

#include "kz_module.h"
#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Module message id of a reboot request to "md_all". */
#define MEDIA_MSG_REBOOT 9

/* Registers (or, with NULL, clears) the media module's send function. */
KZ_API void MediaSetMsgHandle(ModuleSendFn send);
/* The registered send function, NULL before the module is initialised. */
KZ_API ModuleSendFn MediaGetMsgHandle(void);
/* Sends module message 9 (reboot, no payload) from "md_media" to "md_all"
 * when a send function is registered; 0 when it was sent, -1 otherwise. */
KZ_API int media_control_reboot(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_MEDIAMSG_H */
