/*
 * The built-in media module "md_media" as the loader binds it. For now a
 * minimal module that bridges posted bus messages to the main thread and logs
 * what it receives; the media side replaces it.
 */
#ifndef KZ_APP_MD_MEDIA_H
#define KZ_APP_MD_MEDIA_H

#include "kz_module.h"
#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_API int InitModule(ModuleSendFn send);
KZ_API int OnModuleMsg(const char *src, uint32_t id, void *data, int len, uint32_t ack);
KZ_API int UninitModule(void);
/* Deletes the display object (nothing to delete yet). */
KZ_API void DelDisplay(void);

#ifdef __cplusplus
}
#endif

#endif
