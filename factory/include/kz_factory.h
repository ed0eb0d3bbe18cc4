/*
 * The factory test module's core: PMU access, the factory files and
 * parameters, the test items with their result record and report, and the
 * state the module's message handler, factory task and AT task share.
 *
 * Every message goes out through the recorder's send function g_pMsgCallBack
 * with "md_factory" as the source. MVF_GetSDTotalSize is taken from the
 * process that loads the module (the recorder has the file index loaded).
 */
#ifndef KZ_FACTORY_H
#define KZ_FACTORY_H

#include <stddef.h>
#include <stdint.h>

#include "kz_module.h"

#if defined(__GNUC__)
#define KZ_FACTORY_API __attribute__((visibility("default")))
#else
#define KZ_FACTORY_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the factory information record (file "/mnt/sd/OTV_Factory.res") --- */

typedef struct FACTORY_TEST_INFO {
    char PSN[32];
    char BSN[32];
    char cSmtWifiPass;
    char cSmtCurrentPass;
    char cSmtMMIPass;
    char cAssyCurrentPass;
    char cAssyMMIPass;
    char cAssyWifiPass;
    char cAssyAgingPass;
    char cAssyFocusPass;
    char cAssyAudioPass;
    char cAssyVoltagePass;
    char cAssyGpsPass;
    char cPackVoltagePass;
    char cCHECKRESTOREFLAG;
    uint8_t reserved0[3];
    uint8_t Sig[4]; /* 0x49534947 little endian: "GISI" */
    char ok[4];     /* "\nOK\n" */
    char endchar;   /* 0 */
    uint8_t reserved1[3];
} FACTORY_TEST_INFO;

#define FACTORY_INFO_SIG 0x49534947u

#ifdef __cplusplus
static_assert(sizeof(FACTORY_TEST_INFO) == 92, "FACTORY_TEST_INFO is 92 bytes");
static_assert(offsetof(FACTORY_TEST_INFO, PSN) == 0, "PSN");
static_assert(offsetof(FACTORY_TEST_INFO, BSN) == 32, "BSN");
static_assert(offsetof(FACTORY_TEST_INFO, cSmtWifiPass) == 64, "cSmtWifiPass");
static_assert(offsetof(FACTORY_TEST_INFO, cSmtCurrentPass) == 65, "cSmtCurrentPass");
static_assert(offsetof(FACTORY_TEST_INFO, cSmtMMIPass) == 66, "cSmtMMIPass");
static_assert(offsetof(FACTORY_TEST_INFO, cAssyCurrentPass) == 67, "cAssyCurrentPass");
static_assert(offsetof(FACTORY_TEST_INFO, cAssyMMIPass) == 68, "cAssyMMIPass");
static_assert(offsetof(FACTORY_TEST_INFO, cAssyWifiPass) == 69, "cAssyWifiPass");
static_assert(offsetof(FACTORY_TEST_INFO, cAssyAgingPass) == 70, "cAssyAgingPass");
static_assert(offsetof(FACTORY_TEST_INFO, cAssyFocusPass) == 71, "cAssyFocusPass");
static_assert(offsetof(FACTORY_TEST_INFO, cAssyAudioPass) == 72, "cAssyAudioPass");
static_assert(offsetof(FACTORY_TEST_INFO, cAssyVoltagePass) == 73, "cAssyVoltagePass");
static_assert(offsetof(FACTORY_TEST_INFO, cAssyGpsPass) == 74, "cAssyGpsPass");
static_assert(offsetof(FACTORY_TEST_INFO, cPackVoltagePass) == 75, "cPackVoltagePass");
static_assert(offsetof(FACTORY_TEST_INFO, cCHECKRESTOREFLAG) == 76, "cCHECKRESTOREFLAG");
static_assert(offsetof(FACTORY_TEST_INFO, reserved0) == 77, "reserved");
static_assert(offsetof(FACTORY_TEST_INFO, Sig) == 80, "Sig");
static_assert(offsetof(FACTORY_TEST_INFO, ok) == 84, "ok");
static_assert(offsetof(FACTORY_TEST_INFO, endchar) == 88, "endchar");
static_assert(offsetof(FACTORY_TEST_INFO, reserved1) == 89, "reserved");
#endif

/* ---- the test result record ----------------------------------------- */

typedef struct FACTORY_TEST_RESULT {
    uint8_t KeyResult;   /* FT_KEY_* */
    uint8_t PowerResult; /* FT_PWR_* */
    uint8_t FuncResult;  /* FT_FUNC_* */
    uint8_t ExtraResult; /* FT_EXTRA_* */
    uint32_t LeftTime;   /* seconds left of the test time */
    int32_t GsnrX;
    int32_t GsnrY;
    int32_t GsnrZ;
    int32_t Ntc;
    int32_t Voltage;     /* mV */
    uint32_t SdCap;      /* GiB after the reserve */
    int32_t StationResult; /* 2 aging runs, 1 passed, 0 failed */
    char Version[32];    /* "F" + the recorder's version */
    char Date[32];       /* build date */
    char Sku[32];        /* "52718046" */
} FACTORY_TEST_RESULT;

#ifdef __cplusplus
static_assert(sizeof(FACTORY_TEST_RESULT) == 132, "FACTORY_TEST_RESULT is 132 bytes");
static_assert(offsetof(FACTORY_TEST_RESULT, LeftTime) == 4, "LeftTime");
static_assert(offsetof(FACTORY_TEST_RESULT, GsnrX) == 8, "GsnrX");
static_assert(offsetof(FACTORY_TEST_RESULT, Ntc) == 20, "Ntc");
static_assert(offsetof(FACTORY_TEST_RESULT, Voltage) == 24, "Voltage");
static_assert(offsetof(FACTORY_TEST_RESULT, SdCap) == 28, "SdCap");
static_assert(offsetof(FACTORY_TEST_RESULT, StationResult) == 32, "StationResult");
static_assert(offsetof(FACTORY_TEST_RESULT, Version) == 36, "Version");
static_assert(offsetof(FACTORY_TEST_RESULT, Date) == 68, "Date");
static_assert(offsetof(FACTORY_TEST_RESULT, Sku) == 100, "Sku");
#endif

/* Which byte of the record a bit lives in. */
enum { FT_BYTE_KEY = 0, FT_BYTE_POWER = 1, FT_BYTE_FUNC = 2, FT_BYTE_EXTRA = 3 };

#define FT_KEY_GSNR_X 0x01u
#define FT_KEY_GSNR_Y 0x02u
#define FT_KEY_GSNR_Z 0x04u
#define FT_KEY_POWER 0x08u
#define FT_KEY_MENU 0x10u
#define FT_KEY_UP 0x20u
#define FT_KEY_DOWN 0x40u
#define FT_KEY_OK 0x80u

#define FT_PWR_CHARGE 0x02u
#define FT_PWR_NTC 0x04u
#define FT_PWR_VOLTAGE 0x08u
#define FT_PWR_SD 0x40u
#define FT_PWR_MICSPK 0x80u

#define FT_FUNC_WIFI 0x01u
#define FT_FUNC_GPS 0x02u
#define FT_FUNC_FRONT_CAM 0x04u
#define FT_FUNC_REAR_CAM 0x08u
#define FT_FUNC_ACC 0x20u
#define FT_FUNC_VERSION 0x40u
#define FT_FUNC_DATE 0x80u

#define FT_EXTRA_SKU 0x01u
#define FT_EXTRA_LED 0x02u
#define FT_EXTRA_SPEECH 0x08u

/* The one record; zero at load. */
KZ_FACTORY_API FACTORY_TEST_RESULT *Otv_Factory_GetTestResult(void);
/* Sets, clears or assigns bits of one byte of the record, each an atomic
 * read-modify-write (the message handler, the factory task and the AT task
 * change bits of the same bytes at once). */
KZ_FACTORY_API void Otv_Factory_SetBits(int byteIndex, uint8_t bits);
KZ_FACTORY_API void Otv_Factory_ClearBits(int byteIndex, uint8_t bits);
KZ_FACTORY_API void Otv_Factory_PutBits(int byteIndex, uint8_t bits, int on);
/* One byte of the record, read atomically. */
KZ_FACTORY_API uint8_t Otv_Factory_GetBits(int byteIndex);
/* The four bytes as one value, the key byte lowest. */
KZ_FACTORY_API uint32_t Otv_Factory_ResultWord(void);

/* ---- the factory parameters ----------------------------------------- */

typedef struct FACTORY_PARAM {
    int32_t WorkerSN, SelWS, MaxTestTime, AutoStage, GSnrHighpass;
    int32_t GSnrTargetX, GSnrTargetY, GSnrTargetZ;
    int32_t GSnrMaxDeltaX, GSnrMaxDeltaY, GSnrMaxDeltaZ;
    int32_t AutoTestMicSpk, IsHasBat, MinChgGrowMv, MinChgDownMv, ChgMinTemp, ChgMaxTemp;
    int32_t BatErrAct, TestNtc, MinBatVol, MaxBatVol;
    int32_t TargetMicVol, TargetSpkVol, MicSampleCnt, MicMinVal, MicMaxVal;
    int32_t MicTestStartDelay, MicTestTime, TestOverAct, NeedPlayback, PlaybackTime;
    int32_t TestRearCam, TestInnerCam, TestWIFI, TestGPS, TestGPSTime, TestGPSSig, TestGPSNum;
    int32_t TestGPSSec, SaveAgingTestTime, TestResetKey, KeyCfg, TestACC, TestLCD, TestLED;
    int32_t PackageUseMMI, wifiCh0, wifiCh1, wifiCh2, wifiCh3, wifiCh4, wifiCh5;
    char FwVersion[32];
    char RelDate[32];
    char BranchId[32];
} FACTORY_PARAM;

/* The values read from the parameter file (defaults until it is read). */
KZ_FACTORY_API FACTORY_PARAM *Otv_Factory_GetParam(void);
/* Clears every value and sets the defaults. */
KZ_FACTORY_API void Otv_Factory_ParamDefaults(FACTORY_PARAM *param);

/* Largest parameter file that is read. */
#define FACTORY_PARAM_FILE_MAX 1024

/* 1 when "/mnt/sd/OTV_FACTORY_MODE.txt" was read, else 0. */
KZ_FACTORY_API int OtvChkFactoryMode(void);
/* 1 on success, 0 on failure (codes 1 to 4 logged). */
KZ_FACTORY_API int OtvGetFactoryParam(const char *text, const char *name, int32_t *value);
KZ_FACTORY_API int OtvGetTargetFwVer(const char *text, const char *name, char *value);

/* ---- the information record's files --------------------------------- */

/* The one in-memory record (zeroed at load). */
KZ_FACTORY_API FACTORY_TEST_INFO *Otv_Factory_GetTestInfo(void);
KZ_FACTORY_API int Otv_FactoryInfo_Read(const char *path, int unused, FACTORY_TEST_INFO *rec, int len);
KZ_FACTORY_API int Otv_FactoryInfo_Write(const char *path, int unused, const FACTORY_TEST_INFO *rec, int len,
                                         int unused2);
KZ_FACTORY_API int Otv_SaveFactoryTestInfo(void);
KZ_FACTORY_API int Otv_ReadFactoryTestInfo(void);

/* ---- helpers -------------------------------------------------------- */

KZ_FACTORY_API int Otv_Comm_IsFileExist(const char *path);
KZ_FACTORY_API int Otv_Comm_CreateNormalFile(const char *path);
KZ_FACTORY_API int Otv_Comm_DeleteFile(const char *path);
/* Copies the chip identifier of "/proc/kz_proc/uid" into dest (a zeroed
 * 32-byte buffer). */
KZ_FACTORY_API void Otv_IF_GetCpuIDToTmp(char *dest);
KZ_FACTORY_API const char *Otv_Comm_GetRealDate(void);
KZ_FACTORY_API uint32_t Otv_GetSysBootSec(void);
KZ_FACTORY_API uint64_t Otv_Comm_GetBootMs(void);
KZ_FACTORY_API int OTVWaitSDMount(int count);

/* ---- PMU ------------------------------------------------------------ */

#define OTV_PMU_DEV "/dev/ip_6303"
#define OTV_PMU_IOC_DCIN 0x80044D89u
#define OTV_PMU_IOC_ACC 0x80044D88u
#define OTV_PMU_IOC_TYPE 0x40044D52u
#define OTV_PMU_IOC_VOLTAGE 0x40044D35u
#define OTV_PMU_IOC_SET_CHARGE 0x80044D34u
#define OTV_PMU_IOC_GET_CHARGE 0x40044D36u
#define OTV_PMU_IOC_NTC 0x40044D51u
#define OTV_PMU_IOC_SET_CAP 0x40044D87u
#define OTV_PMU_IOC_PWRKEY 0x80044D94u
#define OTV_PMU_ACC_TEST_FILE "/sys/class/power_supply/battery/subsystem/battery/device/ip6303/TEST"

KZ_FACTORY_API int Otv_Pmu_IsDcIn(void);
KZ_FACTORY_API int Otv_Pmu_IsAccOn(void);
KZ_FACTORY_API int Otv_Pmu_GetType(void);
KZ_FACTORY_API int Otv_Pmu_GetVoltage(int unused);
KZ_FACTORY_API int Otv_Pmu_SetChargeCurrent(int ma);
KZ_FACTORY_API uint32_t Otv_Pmu_GetChargeCurrent(void);
KZ_FACTORY_API int Otv_Pmu_GetNtcTemperature(void);
KZ_FACTORY_API int Otv_Pmu_SetCap(void);
KZ_FACTORY_API int Otv_Pmu_IsPowerKeyPressed(void);
KZ_FACTORY_API int Otv_Pmu_GetBootRes(void);
KZ_FACTORY_API int Otv_Pmu_SetPowerOffTimeOut(void);
KZ_FACTORY_API int Otv_Setsimulate_acc(int on);

/* ---- shared state of the module -------------------------------------- */

/* The recorder's send function; empty until module_init. */
KZ_FACTORY_API extern ModuleSendFn g_pMsgCallBack;
/* 1 once a card-ready message came. */
KZ_FACTORY_API extern int g_sdcardIn;
/* The Wi-Fi address and its twelve hex digits. */
KZ_FACTORY_API extern unsigned char mac[6];
KZ_FACTORY_API extern char macstr[32];
/* The chip identifier text (zeroed 32 bytes until read). */
KZ_FACTORY_API extern char uuid[32];

/* The work mode (the factory task's; a whole 32-bit word). */
KZ_FACTORY_API int32_t OtvGetFactoryWorkMode(void);
KZ_FACTORY_API void OtvSetFactoryWorkMode(int32_t mode);
/* Seconds left of the test time, kept in the result record's LeftTime. */
KZ_FACTORY_API uint32_t OtvFactoryGetLeftTime(void);

/* ---- test items ------------------------------------------------------ */

KZ_FACTORY_API int OtvFactoryInfo(void);
KZ_FACTORY_API int OtvFactoryGetGsensorInfo(void);
KZ_FACTORY_API int OtvFactoryTestGsensor(int32_t x, int32_t y, int32_t z);
KZ_FACTORY_API int OtvFactoryKeyTest(void);
KZ_FACTORY_API int OtvFactoryCameraTest(void);
KZ_FACTORY_API int Otv_Factory_MicSpk_PlayBack(void);
KZ_FACTORY_API int OtvFactoryBattTest(void);
KZ_FACTORY_API int OtvFactorySDTest(void);
KZ_FACTORY_API int OtvFactoryWifiAutoTest(void);
KZ_FACTORY_API int otv_QJV_Get_Wlan_Mac(unsigned char *dest);
KZ_FACTORY_API int OtvFactoryAccTest(void);
KZ_FACTORY_API int OtvFactoryGPSAutoTest(void);
KZ_FACTORY_API int OtvFactoryTestSpeech(void);
KZ_FACTORY_API int HandlerCurrentTest(void);
/* 1 when every bit the MMI test needs is set. */
KZ_FACTORY_API int OtvFactoryMMIPassed(void);

/* The AUTO_TEST_INFO report after the PSN overwrite: the station's form
 * (buffer of FACTORY_REPORT_STATION bytes) or the interface's (three tabs,
 * FACTORY_REPORT_UI bytes). Returns the length written (cut to the buffer). */
#define FACTORY_REPORT_STATION 720
#define FACTORY_REPORT_UI 512
KZ_FACTORY_API int OtvFactoryBuildReport(char *buf, size_t size, int forUi);
KZ_FACTORY_API int SendMMITestResultToUi(void);

/* The file index's card size, resolved from the process. */
uint64_t MVF_GetSDTotalSize(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_FACTORY_H */
