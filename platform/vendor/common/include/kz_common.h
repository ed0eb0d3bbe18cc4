/*
 * libkz_common: the product's common runtime library.
 *
 * Application log, memory, locks, threads, events, lists, the ordered map,
 * ring buffers, clock and sleeps, process helpers, board helpers, the SQLite
 * wrapper, the settings store and small file helpers. The module IPC library
 * (msg_*) is declared in kz_msg.h.
 *
 * Handles are opaque; 0 (NULL) means none.
 */
#ifndef KZ_COMMON_H
#define KZ_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *HANDLE;

/* ===================================================================== */
/* Application log                                                        */
/* ===================================================================== */

/* Levels: a line is written when its level is at or below the set level. */
enum {
    APP_LOG_WARN = 1,
    APP_LOG_ERROR = 2,
    APP_LOG_INFO = 3,
    APP_LOG_DEBUG = 4,
};

/* Target bits: 1 standard error, 2 the log file "/tmp/<name>.log" under the
 * root. Before OpenAppLog the target is standard error and the level 4. */
enum {
    APP_LOG_TARGET_CONSOLE = 1,
    APP_LOG_TARGET_FILE = 2,
};

KZ_API void SetAppLogLevel(int level);
KZ_API void SetAppLogTarget(int target);
KZ_API int GetAppLogLevel(void);
/* Opens the log of program `name`. `mode` is kept for the device's meaning
 * (file size limit in MiB on this host). Non-zero on success. */
KZ_API int OpenAppLog(const char *name, int mode);
KZ_API void CloseAppLog(void);
/* Path of the open log file ("" when none). */
KZ_API const char *GetAppLogPath(void);

/* Writes one line: `fmt` is the whole line format, printf-style. The
 * KZ_LOG* macros below build the recorder's formats. Thread-safe; each line
 * is written whole. */
KZ_API void AddAppLog(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
KZ_API void AddAppLogV(int level, const char *fmt, va_list ap);

/* Copies `text` into `buf` (`size` bytes, always terminated) with control
 * characters written as "\xHH", for log lines that show outside input.
 * Returns buf. */
KZ_API const char *AppLogSafeText(const char *text, char *buf, size_t size);

/* A hook that sees every line that passes the level (tests read the exact
 * texts through it). Only one hook; NULL removes it. */
typedef void (*AppLogHook)(int level, const char *line, void *ctx);
KZ_API void SetAppLogHook(AppLogHook hook, void *ctx);

#define KZ_CLR_WARN "\033[33;1m"
#define KZ_CLR_ERROR "\033[31;1m"
#define KZ_CLR_INFO "\033[35;1m"
#define KZ_CLR_DEBUG "\033[30;1m"
#define KZ_CLR_END "\033[0m\n"

#define KZ_LOG_(lvl, clr, tag, fmt, ...) \
    AddAppLog(lvl, clr "[%10s][%20s] %d " fmt KZ_CLR_END, tag, __FUNCTION__, __LINE__, ##__VA_ARGS__)
#define KZ_LOGW(tag, fmt, ...) KZ_LOG_(APP_LOG_WARN, KZ_CLR_WARN, tag, fmt, ##__VA_ARGS__)
#define KZ_LOGE(tag, fmt, ...) KZ_LOG_(APP_LOG_ERROR, KZ_CLR_ERROR, tag, fmt, ##__VA_ARGS__)
#define KZ_LOGI(tag, fmt, ...) KZ_LOG_(APP_LOG_INFO, KZ_CLR_INFO, tag, fmt, ##__VA_ARGS__)
#define KZ_LOGD(tag, fmt, ...) KZ_LOG_(APP_LOG_DEBUG, KZ_CLR_DEBUG, tag, fmt, ##__VA_ARGS__)

/* ===================================================================== */
/* Memory                                                                 */
/* ===================================================================== */

/* Tracked allocation: zero-filled block or NULL. `src` and `func` name the
 * caller for the trace. */
KZ_API void *MallocNew(const char *src, const char *func, size_t size);
KZ_API void FreeNew(void *block);
KZ_API void *ReallocNew(void *block, size_t size);
/* Blocks of MallocNew not yet freed (tests check it returns to zero). */
KZ_API long GetMemOutstanding(void);
KZ_API void StartMemTrace(void);
/* Prints the outstanding blocks with their callers and stops tracing. */
KZ_API void StopMemTrace(void);

/* ===================================================================== */
/* Locks, threads, events                                                 */
/* ===================================================================== */

/* A recursive mutex. */
KZ_API HANDLE CreateLock(void);
KZ_API int Lock(HANDLE lock);
KZ_API int UnLock(HANDLE lock);
KZ_API void DestroyLock(HANDLE lock);

typedef void *(*ThreadProc)(void *arg);
/* Starts `proc(arg)` (held until ResumeThread when `suspended`). */
KZ_API HANDLE CreateThread(ThreadProc proc, int suspended, void *arg);
KZ_API int ResumeThread(HANDLE thread);
/* Names the thread; the name is cut to the 15 characters Linux keeps. */
KZ_API int SetThreadName(HANDLE thread, const char *name);
/* Asks the thread to stop (IsTerminate then answers 1). */
KZ_API void Terminate(HANDLE thread);
KZ_API int IsTerminate(HANDLE thread);
/* The handle of the calling thread when it was made by CreateThread, else NULL. */
KZ_API HANDLE GetCurThread(void);
/* Asks the thread to stop, waits for it and frees the handle. A thread may
 * not destroy itself. */
KZ_API void DestroyThread(HANDLE thread);
KZ_API pthread_t GetThreadId(HANDLE thread);
KZ_API void Yield(void);

/* An auto-reset event: SetEvent leaves it set until one waiter takes it;
 * PulseEvent wakes the waiters present without leaving it set. */
KZ_API HANDLE CreateEvent(void);
KZ_API int SetEvent(HANDLE event);
KZ_API int PulseEvent(HANDLE event);
/* Waits up to `ms` (-1 forever). Returns 0 when signalled, 1 on time-out,
 * -1 on a bad handle. */
KZ_API int WaitEvent(HANDLE event, int ms);
/* Waits for the thread to end, up to `ms` (-1 forever): 0 ended, 1 time-out. */
KZ_API int WaitFor(HANDLE thread, int ms);
KZ_API void DestroyEvent(HANDLE event);

/* ===================================================================== */
/* Lists                                                                  */
/* ===================================================================== */

/* A doubly linked list. With `copy` 1 each element is a copy of `elemSize`
 * bytes taken from the pointer given; with `copy` 0 the list stores the
 * pointers it is given. Not locked: callers lock. */
typedef void *HLIST;
typedef void *HNODE;

KZ_API HLIST LLCreate(int elemSize, int copy);
/* Return 1 on success, 0 on failure. */
KZ_API int LLPushBack(HLIST list, const void *data);
KZ_API int LLPushHead(HLIST list, const void *data);
/* The head's data (copy mode: pointer to the stored copy; pointer mode: the
 * stored pointer), or NULL when empty. */
KZ_API void *LLHead(HLIST list);
/* Removes the head. Copy mode: copies it to `out` first when `out` is not
 * NULL. Pointer mode: stores the pointer in *(void **)out when `out` is not
 * NULL. Returns 1, or 0 when empty. */
KZ_API int LLPopHead(HLIST list, void *out);
KZ_API int LLIsEmpty(HLIST list);
KZ_API int LLGetSize(HLIST list);
/* First node whose data equals `data` (copy mode: the same bytes; pointer
 * mode: the same pointer), or NULL. */
KZ_API HNODE LLFind(HLIST list, const void *data);
/* Calls fn(data, arg) for each element in order and returns the first node
 * for which it answered non-zero (the walk stops there), or NULL. */
typedef int (*LLVisitFn)(void *data, void *arg);
KZ_API HNODE LLVisite(HLIST list, LLVisitFn fn, void *arg);
/* Removes `node` (a node of this list). Returns 1, 0 for a bad node. */
KZ_API int LLErase(HLIST list, HNODE node);
KZ_API HNODE LLGetHead(HLIST list);
KZ_API HNODE LLGetNext(HNODE node);
KZ_API void *LLGetData(HNODE node);
/* Appends every element of `src` to `dst` (same element size). */
KZ_API int LLCopy(HLIST dst, HLIST src);
KZ_API void LLClear(HLIST list);
KZ_API void LLDestroy(HLIST list);

/* ===================================================================== */
/* Ordered map keyed by signed 64-bit integers                            */
/* ===================================================================== */

/* The map is one handle word (NULL: empty); every operation takes its
 * address. An entry holds the map's own copy of the value. */
typedef void *MAP;
typedef struct map_entry {
    int64_t key;
    void *val;   /* the stored copy */
    int size;    /* its size in bytes */
} map_entry;

/* Inserts a copy of `size` bytes under `key`. Returns 0, -1 when the key is
 * already there or memory is short. */
KZ_API int put(MAP *map, int64_t key, const void *value, int size);
KZ_API map_entry *get(MAP *map, int64_t key);
KZ_API map_entry *map_first(MAP *map);
KZ_API map_entry *map_last(MAP *map);
KZ_API map_entry *map_next(map_entry *entry);
KZ_API map_entry *map_prev(map_entry *entry);
KZ_API int map_size(MAP *map);
/* Removes and frees the entry. */
KZ_API void map_erase(MAP *map, map_entry *entry);
/* Frees every entry; the map reads as empty (NULL) afterwards. */
KZ_API void map_destory(MAP *map);

/* ===================================================================== */
/* Ring buffers (byte FIFO, one writer and one reader at a time)          */
/* ===================================================================== */

KZ_API HANDLE CreateRingBuf(uint32_t size);
/* Copies as many of `len` bytes as fit; returns the count taken (0 when full). */
KZ_API int WriteRingBuf(HANDLE ring, const void *data, uint32_t len);
/* Reads up to `len` bytes into `buf`; returns the count read. */
KZ_API int ReadRingBuf(HANDLE ring, void *buf, uint32_t len);
/* Writes at most `len` queued bytes to descriptor `fd` at its current
 * position, with fdatasync when `flush`; returns the count written, negative
 * on a write failure (the bytes stay queued). */
KZ_API int ReadRingBufToFile(HANDLE ring, int fd, uint32_t len, int flush);
KZ_API uint32_t GetRingBufFree(HANDLE ring);
KZ_API uint32_t GetRingBufDataSize(HANDLE ring);
KZ_API int IsEmpty(HANDLE ring);
KZ_API void ResetRingBuf(HANDLE ring);
KZ_API void DestroyRingBuf(HANDLE ring);

/* ===================================================================== */
/* Time                                                                   */
/* ===================================================================== */

/* Monotonic milliseconds of the platform clock. */
KZ_API uint64_t GetClockTime(void);
/* Wall-clock milliseconds since 1970 of the platform clock. */
KZ_API uint64_t GetTimeStamp(void);
KZ_API void msSleep(uint32_t ms);
KZ_API void usSleep(uint32_t us);

/* ===================================================================== */
/* Processes                                                              */
/* ===================================================================== */

/* Copies the current working directory into `buf` (no trailing '/').
 * Returns buf, or NULL. */
KZ_API char *GetCurPath(char *buf, int size);
/* Looks a process up by its name (/proc/<pid>/comm, cut to 15 characters).
 * Stores the first id found in *pid (0 for none). Returns 0 when found, -1
 * otherwise. */
KZ_API int GetProcessPid(const char *name, int *pid);
/* Runs `program` with `argv` (NULL-terminated, argv[0] the name), waits for
 * it; returns 0 when it exited with 0, non-zero otherwise. Goes through the
 * command runner. */
KZ_API int CreateProcesss(const char *program, char *const argv[]);
/* The same without closing inherited descriptors. */
KZ_API int CreateProcWithoutCloseFD(const char *program, char *const argv[]);

/* Prints the calling thread's stack (to the log when `toLog`). */
KZ_API void ShowStack(int toLog);

/* ===================================================================== */
/* Board helpers (simulated board on a host; see kz_board.h)              */
/* ===================================================================== */

/* The shared 48-byte record area of the board. */
KZ_API int Otv_ShareInfo_Open(void);
KZ_API int Otv_ShareInfo_Read_PartInfo(void *rec, int size, int offset);
KZ_API int Otv_ShareInfo_Write_PartInfo(const void *rec, int size, int offset);
KZ_API const char *OtvGetDashcamVer(void);
/* Resets the factory test's time keeping of the board (the board records
 * "board: OtvFacotryResetTestTime" and does nothing else). */
KZ_API void OtvFacotryResetTestTime(void);

KZ_API int kz_gpio_init(void);
KZ_API int kz_gpio_uninit(void);
KZ_API int kz_gpio_export(int gpio);
KZ_API int kz_gpio_unexport(int gpio);
/* direction: 0 input, 1 output */
KZ_API int kz_gpio_set_direction(int gpio, int out);
KZ_API int kz_gpio_get_val(int gpio);
KZ_API int kz_gpio_set_val(int gpio, int val);
/* 0 while ACC power (resp. the power cord) is present, 1 when absent. */
KZ_API int kz_gpio_ChkACCPower(void);
KZ_API int kz_gpio_ChkVBusPower(void);
/* Non-zero when ACC was on at boot, negative when not recorded. */
KZ_API int GetACCStatusFromUboot(void);

KZ_API int OtvPmuSetCap(void);
KZ_API int ScreenPower_Off(void);
KZ_API int ScreenPower_On(void);
/* Asks the board to power off / reboot (recorded only on a host). */
KZ_API int KZ_PowerOff(void);
KZ_API int KZ_AutoReboot(void);
KZ_API int SetPowerOffReason(int reason);
/* Moves the settings database into place; 0 on failure. */
KZ_API int KZ_MoveConfigDBFromParam(const char *path);

/* RTC year counted from 1900. */
KZ_API int get_rtc_year(void);
/* Sets the user-interface time to the default clock. */
KZ_API int set_ui_time(void);
/* Thread body that keeps the RTC and the system time in step. */
KZ_API void *set_rtc_time(void *arg);

/* 1: woken by the G-sensor. */
KZ_API int GetBootReason(void);
KZ_API int ClearGSensorBootReason(void);
KZ_API int SetPowerOnByGsensor(int level);

KZ_API int DebugMode_CheckMode(void);
KZ_API int DebugMode_IsDebug(void);
KZ_API void DebugMode_DumpInfo(void);

/* ===================================================================== */
/* Settings store (the configuration module's database)                   */
/* ===================================================================== */

/* The stored integer of setting `name` (0 when unknown). */
KZ_API int getSqlConfigValue(const char *name);
/* Copies the stored text of `name` into `out` (at most `size` bytes with the
 * terminator). Returns 0, -1 when unknown. */
KZ_API int getSqlConfigStrValue(const char *name, char *out, int size);
/* Access-point name and password (each buffer at least 64 bytes). */
KZ_API int getWiFiSqlConfigValue(char *ssid, char *password);

/* ===================================================================== */
/* Files                                                                  */
/* ===================================================================== */

/* 0 when `folder` holds a file whose name ends with `pattern`, -1 otherwise. */
KZ_API int CheckFilesInFolder(const char *folder, const char *pattern);
/* Makes the thumbnail file of a recording; 1 when made, its path in `out`. */
KZ_API int CreateThumbFile(const char *recording, char *out, int size);

/* ===================================================================== */
/* SQLite wrapper (one handle may be used by several threads at once)     */
/* ===================================================================== */

/* Opens or creates the database at `path` (a device path, root-prefixed
 * here) and stores the handle in *db. `flags` 1: create when missing.
 * Returns 0, negative on failure. */
KZ_API int initDB(const char *path, void **db, int flags);
KZ_API int closeDB(void *db);
/* Executes one statement. 0 on success, negative SQLite result on failure. */
KZ_API int write_data(const char *sql, void *db);
/* Runs a query into a table in sqlite3_get_table layout (free it with
 * sqlite3_free_table). 0 on success, negative on failure. */
KZ_API int get_data(const char *sql, void *db, int *rows, int *cols, char ***table);
/* Runs a one-value query and returns that integer, negative on failure. */
KZ_API int get_file_count(const char *sql, void *db);

#ifdef __cplusplus
}
#endif

#include "kz_msg.h"

#endif /* KZ_COMMON_H */
