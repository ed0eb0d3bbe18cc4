/*
 * The media module's send function as the media objects reach it: the
 * media module registers a copy of its module-message send function when it
 * is initialised and keeps it after uninit, so a reboot can still be asked
 * for then; objects that must tell every module to reboot send through it.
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

/* Registers (or, with NULL, clears) the kept send function. */
KZ_API void MediaSetMsgHandle(ModuleSendFn send);
/* Sends module message 9 (reboot, no payload) from "md_media" to "md_all"
 * when a send function is registered. */
KZ_API void media_control_reboot(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_MEDIAMSG_H */
