/*
 * The phone-app CGI module, built into the recorder as "md_ap_cgi".
 */
#ifndef KZ_APCGI_H
#define KZ_APCGI_H

#include "kz_module.h"
#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_API int InitApCgi(ModuleSendFn send);
KZ_API int OnModuleApCgiMsg(const char *src, uint32_t id, void *data, int len, uint32_t ack);
KZ_API int UnInitApCgi(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_APCGI_H */
