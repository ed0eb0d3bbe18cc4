/*
 * The recorder program kz_dashcam: module messages (record, queue, routing,
 * loop and dispatch), the module loader and the start-up / shutdown steps.
 *
 * Everything but main() lives in the static library kz_app, so the tests can
 * drive the queue, the dispatcher and the loader directly (through the
 * internal steps of src/kz_app_internal.h).
 */
#ifndef KZ_APP_H
#define KZ_APP_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include "kz_module.h"
#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ===================================================================== */
/* Module messages                                                        */
/* ===================================================================== */

#define MD_NAME_SIZE 64          /* module names: at most 63 characters */
#define MD_PATH_SIZE 256         /* module paths: at most 255 characters */
#define MD_MSG_DATA_SIZE 51200   /* payload field of a record */
#define MD_MSG_MAX_LEN 51199     /* longest payload carried */
#define MD_MSG_QUEUE_SLOTS 1000  /* ring slots; at most 999 messages wait */
#define MD_ACK_NONE 0xFFFFFFFFu  /* acknowledgement id: none */

/* One module message; also the slot of the queue. */
typedef struct ModuleMsg {
    char msgDes[MD_NAME_SIZE];
    char msgSrc[MD_NAME_SIZE];
    uint32_t msgId;
    uint32_t ack;
    int32_t len;
    uint8_t data[MD_MSG_DATA_SIZE];
} ModuleMsg;

/* (source, destination, id, payload, length): the IPC write function. */
typedef int (*IpcWriteFn)(const char *src, const char *des, uint32_t id, const void *data, int len);

/* The module send function: a message with no acknowledgement id. */
KZ_API int sendMessage(const char *src, const char *des, uint32_t id, const void *data, int len);
KZ_API int sendMessage_ack(const char *src, const char *des, uint32_t id, const void *data, int len,
                           uint32_t ack);
/* The receive callback of the IPC server: routed exactly like a local send. */
KZ_API int ipc_callback_func(const char *src, const char *des, uint32_t id, void *data, int len,
                             uint32_t ack);

/* Sets the queue up and loads the modules; the module count or -1. */
KZ_API int msgQueueInit(IpcWriteFn ipcWrite);
/* Waits for the close thread, if one was started. Returns 0. */
KZ_API int msgQueueUninit(void);
/* Runs the message loop on the calling (main) thread until the recorder stops. */
KZ_API void msgLoop(void);
/* 0 plain exit, 1 power off, 2 reboot. */
KZ_API int getSysCloseStatus(void);

/* ===================================================================== */
/* Module loader                                                          */
/* ===================================================================== */

#define MD_CONF_FILE "/opt/dashcam/bin/conf.json"
#define MD_CONF_BUF_SIZE 10240

typedef struct ModuleEntry {
    char name[MD_NAME_SIZE];
    char path[MD_PATH_SIZE];
    int32_t isStart;
    int32_t isApp;
    ModuleInitFn init;
    ModuleMsgFn onMsg;
    ModuleUninitFn uninit;
    void *handle;
    int32_t DelayStart;
    int32_t running;
} ModuleEntry;

KZ_API int modules_Init(ModuleSendFn send);
KZ_API int register_module(int index);
/* The table (NULL once released) and its entry count. The table is read
 * under the table lock: see modulesLock. */
KZ_API ModuleEntry *getMdList(void);
KZ_API int getMdCount(void);
KZ_API void freeMdList(void);
KZ_API int modules_UnInit(void);
KZ_API int modules_UnInitWithName(const char *name);

/* The table lock (recursive). */
KZ_API void modulesLock(void);
KZ_API void modulesUnlock(void);

/* ===================================================================== */
/* Start-up, shutdown and signals                                         */
/* ===================================================================== */

#define KZ_SURVEY_URL "ipc:///tmp/survey.ipc"
#define KZ_PAIR_URL "ipc:///tmp/pair1.ipc"
#define KZ_SURVEY_ANSWER "implOk"

/* The RTC holds no usable time outside 2024 to 2039 (years 124 to 139 from
 * 1900): then the interface time is set and a clock thread keeps the clocks
 * in step. Returns 1 when that thread was started. */
KZ_API int checkRtcClock(void);
KZ_API int initApp(void);
KZ_API void uninitApp(void);
KZ_API void *daemon_ipc_client(void *arg);
/* Starts / stops (and joins) the survey responder thread. */
KZ_API int surveyStart(void);
KZ_API void surveyStop(void);

/* Installs __sigint for SIGINT, SIGQUIT, SIGTERM and OnSignFalt for SIGSEGV,
 * SIGABRT. */
KZ_API void installSignals(void);
KZ_API void __sigint(int sig);
KZ_API void OnSignFalt(int sig);
/* Takes a pending stop signal (called by the loop at every turn): logs it and
 * sends the exit message. Returns the signal taken, 0 for none. */
KZ_API int takePendingSignal(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_APP_H */
