// Internal steps of the recorder program, reached by its own parts and by
// the tests that drive the queue, the dispatcher and the loader directly.
#pragma once

#include <signal.h>

#include "kz_app.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- module messages ------------------------------------------------ */

/* Queue only: indices 0, writer semaphore 1, IPC write function stored, exit
 * flag and close status cleared. Returns 0 (-1 with no write function). */
int msgQueueSetup(IpcWriteFn ipcWrite);
int __sendMsg__(const char *src, const char *des, uint32_t id, const void *data, int len,
                uint32_t ack);
int msgEnQueue(const ModuleMsg *msg);
int msgDeQueue(ModuleMsg *msg);
/* Messages waiting in the ring. */
int msgQueueCount(void);
int handleMessage(ModuleMsg *msg);
int startAppModule(const char *path, const char *src, uint32_t id, const void *data, int len);
void __PreShutDown__(void);
/* Exit flag of the loop (1 once an exit, shutdown or reboot was taken). */
int msgLoopExitRequested(void);

/* ---- module loader -------------------------------------------------- */

/* Reads the file at `path` (as given, no root prefix) into `buf` without its
 * "#" comments; the number of bytes kept or -1. */
int readFileContents(const char *path, char *buf, int size);
/* `path` is a device path (root-prefixed here). */
int readModuleConfig(const char *path);
int ParseMdJson(const void *root /* cJSON * */);
void signalFunc(union sigval value);
void timerHandler(void);
/* Start tick count, started count and auto-start count of the loader. */
int modulesStartTicks(void);
int modulesStartedCount(void);
int modulesAutoStartCount(void);
/* 1 while the start timer exists. */
int modulesTimerActive(void);

#ifdef __cplusplus
}
#endif
