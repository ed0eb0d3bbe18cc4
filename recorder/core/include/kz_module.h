/*
 * The module interface of the recorder: what a loadable module's get_module
 * returns, and the send function every module receives in its init.
 */
#ifndef KZ_MODULE_H
#define KZ_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* (source, destination, message id, payload, length) -> 0 queued, -1 refused */
typedef int (*ModuleSendFn)(const char *src, const char *des, uint32_t id, const void *data, int len);

typedef int (*ModuleInitFn)(ModuleSendFn send);
typedef int (*ModuleMsgFn)(const char *src, uint32_t id, void *data, int len, uint32_t ack);
typedef int (*ModuleUninitFn)(void);

/* The three operations, in this order; all must be present. */
typedef struct ModuleInterface {
    ModuleInitFn init;
    ModuleMsgFn onMsg;
    ModuleUninitFn uninit;
} ModuleInterface;

/* Exported by every module library. */
typedef ModuleInterface *(*GetModuleFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_MODULE_H */
