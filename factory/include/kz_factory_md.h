/*
 * The factory module "md_factory" (libkz_factory_md): its module entry and
 * messages, the factory task with its stations and stages, and the AT
 * command channel on the USB serial gadget "/dev/ttyGS0".
 *
 * The recorder loads the library by path, calls get_module and drives the
 * returned record: init with its send function, the message handler for
 * every message to "md_factory", uninit at stop (both threads of the module
 * are joined before it returns; the library is unloaded right after).
 */
#ifndef KZ_FACTORY_MD_H
#define KZ_FACTORY_MD_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "kz_factory.h"
#include "kz_module.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- module entry and messages --------------------------------------- */

KZ_FACTORY_API extern ModuleInterface Module;
KZ_FACTORY_API ModuleInterface *get_module(void);

/* The factory task's handle (0 until started) and stop flag (1 at load). */
KZ_FACTORY_API extern pthread_t g_FactoryThread;
KZ_FACTORY_API extern volatile int g_FactoryThreadExit;
/* Aging seconds done in earlier runs, as the configuration module answers. */
KZ_FACTORY_API extern volatile uint32_t g_LastAgingTestTime;
/* The last GPS satellite report, and the last GPS text of "md_edog". */
#define FACTORY_GPS_RESULT_SIZE 1024
#define FACTORY_GPS_INFO_SIZE 128
KZ_FACTORY_API extern char g_gpsTestResult[FACTORY_GPS_RESULT_SIZE];
KZ_FACTORY_API extern char g_gpsTestInfo[FACTORY_GPS_INFO_SIZE];
KZ_FACTORY_API extern volatile int g_waitgpsTestInfo;

/* Payload of message 341: s32 in the device's byte order. */
typedef struct FACTORY_GPS_PAIR {
    int32_t num;
    int32_t value;
} FACTORY_GPS_PAIR;
typedef struct FACTORY_GPS_INFO {
    FACTORY_GPS_PAIR pairs[12];
    int32_t reserved;
    int32_t fix;
    int32_t inView;
    int32_t inUse;
} FACTORY_GPS_INFO;
#ifdef __cplusplus
static_assert(sizeof(FACTORY_GPS_INFO) == 112, "FACTORY_GPS_INFO is 112 bytes");
static_assert(offsetof(FACTORY_GPS_INFO, reserved) == 96, "reserved");
static_assert(offsetof(FACTORY_GPS_INFO, fix) == 100, "fix");
static_assert(offsetof(FACTORY_GPS_INFO, inView) == 104, "inView");
static_assert(offsetof(FACTORY_GPS_INFO, inUse) == 108, "inUse");
#endif

/* Message ids the module handles or sends. */
enum {
    MD_FACTORY_SD_READY = 70,
    MD_FACTORY_SD_FORMATTED = 73,
    MD_FACTORY_WIFI_ON = 30,
    MD_FACTORY_CONFIG_GET = 101,
    MD_FACTORY_CONFIG_REPLY = 102,
    MD_FACTORY_CONFIG_SET = 103,
    MD_FACTORY_CONFIG_RESET = 105,
    MD_FACTORY_EVENT_RECORD = 200,
    MD_FACTORY_GSENSOR_DUMP = 337,
    MD_FACTORY_GPS_START_UI = 340,
    MD_FACTORY_GPS_TEST = 341,
    MD_FACTORY_MMI_START = 342,
    MD_FACTORY_MMI_REPORT = 343,
    MD_FACTORY_EDOG_NOTICE = 344,
    MD_FACTORY_RUSULT = 346,
    MD_FACTORY_UI_ASSY = 347,
    MD_FACTORY_UI_OTHER = 348,
    MD_FACTORY_LED_TEST = 377,
    MD_FACTORY_GPS_PASSED = 379,
};

KZ_FACTORY_API int module_init(ModuleSendFn send);
KZ_FACTORY_API int message_handler(const char *src, uint32_t id, void *data, int len, uint32_t ack);
KZ_FACTORY_API int module_uninit(void);
KZ_FACTORY_API int FactoryStartThread(void);
KZ_FACTORY_API int FactoryStopThread(void);
/* Applies a 346 result text of `len` bytes (no terminator needed). */
KZ_FACTORY_API int OtvFactoryResult(const char *src, const char *text, int len);
/* g_gpsTestResult. */
KZ_FACTORY_API const char *Otv_Factory_GetGPSTestINFO(void);

/* ---- the factory task ------------------------------------------------ */

/* Stages of the MMI stations. */
enum {
    OTV_FACTORY_MODE_STAGE_NONE = 0,
    OTV_FACTORY_MODE_STAGE_RESETKEY = 1,
    OTV_FACTORY_MODE_STAGE_WIFI = 2,
    OTV_FACTORY_MODE_STAGE_PLAYBACK = 3,
    OTV_FACTORY_MODE_STAGE_GPS = 4,
    OTV_FACTORY_MODE_STAGE_FIRST = 5,
    OTV_FACTORY_MODE_STAGE_MMI = 6,
    OTV_FACTORY_MODE_STAGE_POWERKEY = 7,
    OTV_FACTORY_MODE_STAGE_IDLE = 10,
    OTV_FACTORY_MODE_STAGE_PASS = 11,
    OTV_FACTORY_MODE_STAGE_PASSED = 12,
    OTV_FACTORY_MODE_STAGE_FAIL = 13,
    OTV_FACTORY_MODE_STAGE_DONE = 14,
};

KZ_FACTORY_API void *OtvFactoryTestTask(void *arg);
KZ_FACTORY_API int OtvFactoryModeJudge(void);
KZ_FACTORY_API int HandlerSmtMMITest_LcdNess(void);
KZ_FACTORY_API int HandlerAssyMMITest_LcdNess(void);
KZ_FACTORY_API int HandlerAgingTest(void);
KZ_FACTORY_API void update_LastAgingTestTime(uint32_t seconds);
KZ_FACTORY_API void OtvEvetnLoopTest(void);
KZ_FACTORY_API int32_t OtvGetFactoryModeStage(void);
KZ_FACTORY_API void OtvSetFactoryModeStage(int32_t stage);

/* ---- the AT command channel ------------------------------------------- */

#define OTV_AT_PORT "/dev/ttyGS0"
#define OTV_AT_REPLY_SIZE 720
#define OTV_AT_READ_SIZE 128
#define OTV_AT_LINE_STORE 127

KZ_FACTORY_API int Otv_AT_Start(void);
/* Sets the AT task's exit flag and joins it (module_uninit). */
KZ_FACTORY_API int Otv_AT_Stop(void);
KZ_FACTORY_API void *OtvAtTask(void *arg);
KZ_FACTORY_API int OtvFactoryAtCmdHandle(const char *line);
KZ_FACTORY_API int Otv_AT_HandlerSetFlag(const char *line);
KZ_FACTORY_API int HandlerAutoTest(void);
KZ_FACTORY_API int serialSendBuffer(const void *data, int len);
KZ_FACTORY_API int OtvWaitAtReady(void);
KZ_FACTORY_API int AtSendGPS(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_FACTORY_MD_H */
