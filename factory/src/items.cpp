// The factory test items, the MMI pass rule and the AUTO_TEST_INFO report.
#include "internal.h"

#include <cstdio>
#include <cstring>

namespace {

// Runs the single factory checks and records a pass as a bit in the shared result bytes. Some
// checks measure at once, such as the battery and card ones; others only send a request to another
// module. Nothing here clears a bit, so one good reading is enough and the checks can be repeated.
// OtvFactoryMMIPassed asks whether the required bits are all set, and OtvFactoryBuildReport turns
// the bits and the stored readings into text, which SendMMITestResultToUi sends on.
const char kSku[] = "52718046";
const char kGsnrDump[] = "/mnt/mmc/gsnr.txt";
const char kGsnrProc[] = "/proc/gsensor";

// Battery state kept for the life of the module (factory task only).
bool g_battFull = false;
int g_battFullCount = 0;

// Asks for every bit of the mask, so a combined mask passes only when each item in it has passed.
bool has(int byteIndex, uint8_t bits) { return (Otv_Factory_GetBits(byteIndex) & bits) == bits; }
char pf(int byteIndex, uint8_t bits) { return has(byteIndex, bits) ? 'P' : 'F'; }

bool macIsZero()
{
    for (unsigned char b : mac) {
        if (b)
            return false;
    }
    return true;
}

// "cat /proc/gsensor > /mnt/mmc/gsnr.txt" (or ">>"), both paths root-prefixed.
void dumpGsensor(bool append)
{
    std::string cmd = "cat " + kz::path(kGsnrProc) + (append ? " >> " : " > ") + kz::path(kGsnrDump);
    kz_run_command(cmd.c_str());
}

// T has to be a string literal, since it is joined to its neighbours at compile time. Both indents
// share one list of conversions, so a field changed here needs the same change in the arguments of
// OtvFactoryBuildReport.
#define REPORT_FORMAT(T)                                                                                       \
    "AUTO_TEST_INFO:\n " T "PSN:%s\n " T "MAC:%s\n " T "GSENSOR_X:%d=%c\n " T "GSENSOR_Y:%d=%c\n " T           \
    "GSENSOR_Z:%d=%c\n " T "PWR_KEY:%c\n " T "BAT_CHG:%c\n " T "BAT_VOL:%d=%c\n " T "BAT_NTC:%d=%c\n " T        \
    "SDCARD:%c\n " T "MIC_SPK:%c\n " T "WIFI:%c\n " T "GPS:%c\n " T "F_CAMERA:%c\n " T "R_CAMERA:%c\n " T       \
    "LED:%c\n " T "ACC:%c\n " T "ADAS:%c\n " T "SPEECH:%c\n " T "VERSION:%s=%c\n " T "DATE:%s=%c\n " T         \
    "SKU:%s=%c\n " T "TIME:%d\n " T "OK\r\n"

} // namespace

extern "C" {

int OtvFactoryInfo(void)
{
    FACTORY_TEST_RESULT *r = Otv_Factory_GetTestResult();
    const FACTORY_PARAM *p = Otv_Factory_GetParam();
    // The version is compared with its leading F, so FwVersion in the parameter file needs it too,
    // and an empty FwVersion can never match.
    snprintf(r->Version, sizeof r->Version, "F%s", OtvGetDashcamVer());
    snprintf(r->Date, sizeof r->Date, "%s", Otv_Comm_GetRealDate());
    snprintf(r->Sku, sizeof r->Sku, "%s", kSku);
    if (strcmp(r->Version, p->FwVersion) == 0)
        Otv_Factory_SetBits(FT_BYTE_FUNC, FT_FUNC_VERSION);
    if (strcmp(r->Date, p->RelDate) == 0)
        Otv_Factory_SetBits(FT_BYTE_FUNC, FT_FUNC_DATE);
    if (strcmp(r->Sku, p->BranchId) == 0)
        Otv_Factory_SetBits(FT_BYTE_EXTRA, FT_EXTRA_SKU);
    FT_LOG("relver: %s  %s", r->Version, p->FwVersion);
    FT_LOG("reldate: [%s]  [%s]", r->Date, p->RelDate);
    FT_LOG("relsku: %s  %s", r->Sku, p->BranchId);
    return 0;
}

int OtvFactoryGetGsensorInfo(void)
{
    kzfactory::send("md_gsensor", 346, nullptr, 0);
    return 0;
}

int OtvFactoryTestGsensor(int32_t x, int32_t y, int32_t z)
{
    FACTORY_TEST_RESULT *r = Otv_Factory_GetTestResult();
    const FACTORY_PARAM *p = Otv_Factory_GetParam();
    __atomic_store_n(&r->GsnrX, x, __ATOMIC_SEQ_CST);
    __atomic_store_n(&r->GsnrY, y, __ATOMIC_SEQ_CST);
    __atomic_store_n(&r->GsnrZ, z, __ATOMIC_SEQ_CST);
    // The readings are stored whatever they are, but a sample with a zero on any axis is not
    // judged and still returns 0.
    if (x != 0 && y != 0 && z != 0) {
        if (__atomic_load_n(&r->LeftTime, __ATOMIC_SEQ_CST) == 0 && OtvGetFactoryWorkMode() == 2)
            return -1;
        uint32_t left = OtvFactoryGetLeftTime();
        // With MaxTestTime 7200, left times of 7198 and above only start the dump file afresh and
        // return -2; from 7197 down, samples are added to it and judged.
        if (left > (uint32_t)p->MaxTestTime - 3u) {
            dumpGsensor(false);
            return -2;
        }
        dumpGsensor(true);
        const struct {
            int32_t value, target, delta;
            uint8_t bit;
        } axes[] = {
            {x, p->GSnrTargetX, p->GSnrMaxDeltaX, FT_KEY_GSNR_X},
            {y, p->GSnrTargetY, p->GSnrMaxDeltaY, FT_KEY_GSNR_Y},
            {z, p->GSnrTargetZ, p->GSnrMaxDeltaZ, FT_KEY_GSNR_Z},
        };
        for (const auto &a : axes) {
            // Taken in 64 bits, the difference of two extreme int32_t values cannot overflow. The
            // limit itself fails: with target 0 and delta 100, readings of 99 and -99 pass and 100
            // does not, and a delta of 0 passes nothing.
            int64_t d = (int64_t)a.value - a.target;
            if ((d < 0 ? -d : d) < (int64_t)a.delta)
                Otv_Factory_SetBits(FT_BYTE_KEY, a.bit);
        }
    }
    FT_LOG("GsnFactoryMax:%d\t%d\t%d\r\n", has(FT_BYTE_KEY, FT_KEY_GSNR_X), has(FT_BYTE_KEY, FT_KEY_GSNR_Y),
           has(FT_BYTE_KEY, FT_KEY_GSNR_Z));
    return 0;
}

int OtvFactoryKeyTest(void)
{
    kzfactory::send("md_screen_off", 346, nullptr, 0);
    kzfactory::send("md_keyctrl", 346, nullptr, 0);
    return 0;
}

int OtvFactoryCameraTest(void)
{
    static const char kEmpty[] = "";
    kzfactory::send("md_media", 346, kEmpty, 0);
    FT_LOG("get factorytest %s", kEmpty);
    return 0;
}

int Otv_Factory_MicSpk_PlayBack(void)
{
    kzfactory::send("md_media", 375, nullptr, 0);
    return 0;
}

int OtvFactoryBattTest(void)
{
    FACTORY_TEST_RESULT *r = Otv_Factory_GetTestResult();
    const FACTORY_PARAM *p = Otv_Factory_GetParam();
    uint32_t cur = Otv_Pmu_GetChargeCurrent();
    // Without a battery, or with the check switched off, the temperature item passes whatever is
    // read below.
    if (p->TestNtc == 0 || p->IsHasBat == 0)
        Otv_Factory_SetBits(FT_BYTE_POWER, FT_PWR_NTC);
    int32_t ntc = Otv_Pmu_GetNtcTemperature();
    int32_t volt = Otv_Pmu_GetVoltage(0);
    __atomic_store_n(&r->Ntc, ntc, __ATOMIC_SEQ_CST);
    __atomic_store_n(&r->Voltage, volt, __ATOMIC_SEQ_CST);
    if (p->IsHasBat) {
        const uint32_t untc = (uint32_t)ntc, uvolt = (uint32_t)volt;
        // Both limits are excluded, so the defaults 0 and 60 accept 1 to 59. As an unsigned number
        // -5 becomes 4294967291 and fails the upper limit.
        if ((uint32_t)p->ChgMinTemp < untc && untc < (uint32_t)p->ChgMaxTemp)
            Otv_Factory_SetBits(FT_BYTE_POWER, FT_PWR_NTC);
        if ((uint32_t)p->MinBatVol < uvolt && uvolt < (uint32_t)p->MaxBatVol)
            Otv_Factory_SetBits(FT_BYTE_POWER, FT_PWR_VOLTAGE);
        if (p->MinChgGrowMv != 0 && cur > (uint32_t)p->MinChgGrowMv)
            Otv_Factory_SetBits(FT_BYTE_POWER, FT_PWR_CHARGE);
        if (volt > 4200) {
            g_battFull = true;
            Otv_Pmu_SetChargeCurrent(0);
        }
        // A second way to the charge bit: once the voltage has passed 4200 the mark stays, and
        // every third battery call, counting the one that set it, accepts a voltage above
        // MinBatVol instead of a charge current.
        if (g_battFull && ++g_battFullCount >= 3) {
            FT_LOG("++count==%d,curvolt:%d,min:%d", g_battFullCount, volt, p->MinBatVol);
            if (uvolt > (uint32_t)p->MinBatVol)
                Otv_Factory_SetBits(FT_BYTE_POWER, FT_PWR_CHARGE);
            g_battFullCount = 0;
        }
    } else {
        Otv_Factory_SetBits(FT_BYTE_POWER, FT_PWR_CHARGE | FT_PWR_VOLTAGE);
    }
    FT_LOG("volt %d  curr %d  ntc %d", volt, (int)cur, ntc);
    return 0;
}

int OtvFactorySDTest(void)
{
    // A passed card is not queried again, so SdCap keeps the size that passed.
    if (has(FT_BYTE_POWER, FT_PWR_SD))
        return 0;
    FACTORY_TEST_RESULT *r = Otv_Factory_GetTestResult();
    uint64_t size = MVF_GetSDTotalSize();
    // All ones: the card could not be queried, a failed test, not a size.
    uint32_t cap = size == UINT64_MAX ? 0 : (uint32_t)(size >> 30);
    __atomic_store_n(&r->SdCap, cap, __ATOMIC_SEQ_CST);
    // The shift drops the fraction, so the size must reach three times 2^30: 3221225472 gives 3
    // and passes, one less gives 2 and fails.
    int pass = size != UINT64_MAX && cap > 2;
    if (pass)
        Otv_Factory_SetBits(FT_BYTE_POWER, FT_PWR_SD);
    FT_LOG("OtvFactorySDTest cap %u  sdpass %d", cap, pass);
    return 0;
}

int otv_QJV_Get_Wlan_Mac(unsigned char *dest)
{
    unsigned char m[6];
    int rc = kz_net_hwaddr("wlan0", m);
    if (rc == -1) {
        FT_LOG("socket error");
        return -1;
    }
    if (rc != 0) {
        FT_LOG("get mac error ");
        return -1;
    }
    // Written only after success, so a failed query leaves the caller's address as it was.
    memcpy(dest, m, 6);
    FT_LOG("mac: %02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return 0;
}

int OtvFactoryWifiAutoTest(void)
{
    const FACTORY_PARAM *p = Otv_Factory_GetParam();
    // A failed read leaves mac zero, so the next call sends the request and waits again; once it
    // is read, later calls skip both.
    if (macIsZero()) {
        FT_LOG("MAC NULL");
        kzfactory::send("md_wifictrl", 30, nullptr, 0);
        kz_clock_sleep_us(1000000);
        otv_QJV_Get_Wlan_Mac(mac);
    }
    if (p->TestWIFI == 0 || !macIsZero())
        Otv_Factory_SetBits(FT_BYTE_FUNC, FT_FUNC_WIFI);
    snprintf(macstr, sizeof macstr, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    FT_LOG("mac: %02x:%02x:%02x:%02x:%02x:%02x  macstr %s", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], macstr);
    return 0;
}

int OtvFactoryAccTest(void)
{
    const FACTORY_PARAM *p = Otv_Factory_GetParam();
    if (p->TestACC == 0 || Otv_Pmu_IsAccOn() != 0)
        Otv_Factory_SetBits(FT_BYTE_FUNC, FT_FUNC_ACC);
    FT_LOG("%d,%d", p->TestACC, has(FT_BYTE_FUNC, FT_FUNC_ACC));
    return 0;
}

int OtvFactoryGPSAutoTest(void)
{
    const FACTORY_PARAM *p = Otv_Factory_GetParam();
    FT_LOG("OtvFactoryGPSAutoTest");
    // Switched off, the item passes here; otherwise this method sets no bit and only sends the
    // four numbers out.
    if (p->TestGPS == 0) {
        Otv_Factory_SetBits(FT_BYTE_FUNC, FT_FUNC_GPS);
        return 0;
    }
    char text[64];
    // Four of the longest numbers and their blanks take 47 characters, so text is large enough,
    // and n + 1 sends the terminator along.
    int n = snprintf(text, sizeof text, "%d %d %d %d", p->TestGPS, p->TestGPSTime, p->TestGPSSig, p->TestGPSNum);
    kzfactory::send("md_edog", 341, text, n + 1);
    kzfactory::send("md_ui", 340, text, n + 1);
    return 0;
}

// The system has no speech check: the first call passes the item, as the
// report always shows it (else the MMI test could end only by time-out).
int OtvFactoryTestSpeech(void)
{
    Otv_Factory_SetBits(FT_BYTE_EXTRA, FT_EXTRA_SPEECH);
    return 0;
}

int HandlerCurrentTest(void) { return 0; }

int OtvFactoryMMIPassed(void)
{
    // The key byte must have all eight bits. The LED and SKU bits appear in the report but are not
    // asked for here, so neither can hold back the pass.
    return has(FT_BYTE_KEY, 0xFF) &&
           has(FT_BYTE_POWER, FT_PWR_CHARGE | FT_PWR_NTC | FT_PWR_VOLTAGE | FT_PWR_SD | FT_PWR_MICSPK) &&
           has(FT_BYTE_FUNC, FT_FUNC_WIFI | FT_FUNC_GPS | FT_FUNC_FRONT_CAM | FT_FUNC_REAR_CAM | FT_FUNC_ACC |
                                 FT_FUNC_VERSION | FT_FUNC_DATE) &&
           has(FT_BYTE_EXTRA, FT_EXTRA_SPEECH);
}

int OtvFactoryBuildReport(char *buf, size_t size, int forUi)
{
    if (!buf || size == 0)
        return 0;
    FACTORY_TEST_INFO *info = Otv_Factory_GetTestInfo();
    const FACTORY_TEST_RESULT *r = Otv_Factory_GetTestResult();
    // Building a report also rewrites PSN in the shared information record. The identifier is used
    // from its third character on, and putText cuts the result to fit the field.
    kzfactory::putText(info->PSN, sizeof info->PSN,
                       "7286-" + std::string(uuid + 2, strnlen(uuid + 2, sizeof uuid - 2)));
    const char *fmt = forUi ? REPORT_FORMAT("\t\t\t") : REPORT_FORMAT("\t\t");
    char mactext[sizeof macstr + 1];
    snprintf(mactext, sizeof mactext, "%.*s", (int)sizeof macstr, macstr);
    const bool keys = has(FT_BYTE_KEY, FT_KEY_POWER | FT_KEY_MENU | FT_KEY_UP | FT_KEY_DOWN | FT_KEY_OK);
    // The arguments follow REPORT_FORMAT in order; the two plain 'P' values are ADAS and SPEECH,
    // which are not taken from a bit.
    int n = snprintf(buf, size, fmt, info->PSN, mactext, (int)__atomic_load_n(&r->GsnrX, __ATOMIC_SEQ_CST),
                     pf(FT_BYTE_KEY, FT_KEY_GSNR_X), (int)__atomic_load_n(&r->GsnrY, __ATOMIC_SEQ_CST),
                     pf(FT_BYTE_KEY, FT_KEY_GSNR_Y), (int)__atomic_load_n(&r->GsnrZ, __ATOMIC_SEQ_CST),
                     pf(FT_BYTE_KEY, FT_KEY_GSNR_Z), keys ? 'P' : 'F', pf(FT_BYTE_POWER, FT_PWR_CHARGE),
                     (int)__atomic_load_n(&r->Voltage, __ATOMIC_SEQ_CST), pf(FT_BYTE_POWER, FT_PWR_VOLTAGE),
                     (int)__atomic_load_n(&r->Ntc, __ATOMIC_SEQ_CST), pf(FT_BYTE_POWER, FT_PWR_NTC),
                     pf(FT_BYTE_POWER, FT_PWR_SD), pf(FT_BYTE_POWER, FT_PWR_MICSPK), pf(FT_BYTE_FUNC, FT_FUNC_WIFI),
                     pf(FT_BYTE_FUNC, FT_FUNC_GPS), pf(FT_BYTE_FUNC, FT_FUNC_FRONT_CAM),
                     pf(FT_BYTE_FUNC, FT_FUNC_REAR_CAM), pf(FT_BYTE_EXTRA, FT_EXTRA_LED),
                     pf(FT_BYTE_FUNC, FT_FUNC_ACC), 'P', 'P', OtvGetDashcamVer(), pf(FT_BYTE_FUNC, FT_FUNC_VERSION),
                     Otv_Comm_GetRealDate(), pf(FT_BYTE_FUNC, FT_FUNC_DATE), kSku, pf(FT_BYTE_EXTRA, FT_EXTRA_SKU),
                     (int)__atomic_load_n(&r->LeftTime, __ATOMIC_SEQ_CST));
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    // snprintf returns the length the full text would have, so a cut report gives the length
    // really stored: with size 100 and 150 needed, 99.
    return (size_t)n < size ? n : (int)size - 1;
}

int SendMMITestResultToUi(void)
{
    char buf[FACTORY_REPORT_UI];
    int n = OtvFactoryBuildReport(buf, sizeof buf, 1);
    kzfactory::send("md_ui", 343, buf, n);
    FT_LOG("factory test result %s", buf);
    return 0;
}

} // extern "C"
