// The factory files: the parameter file, the information record and its
// file, the chip identifier, the marker-file helpers and the clocks.
#include "internal.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Loads the factory parameters from a text file on the card into one shared block, and keeps one
// shared information record that is stored as a raw image of its struct. OtvChkFactoryMode sets
// defaults first, then lays over them each entry that findValue can locate. Saving stamps the
// signature and end marks before the write; loading goes through a scratch record, so a short read
// leaves the shared one in place. Other sources reach both objects through the two getters.
const char kParamFile[] = "/mnt/sd/OTV_FACTORY_MODE.txt";
const char kRecordFile[] = "/mnt/sd/OTV_Factory.res";
const char kUidFile[] = "/proc/kz_proc/uid";

FACTORY_PARAM g_param;
FACTORY_TEST_INFO g_info;

struct IntParam {
    const char *name;
    int32_t FACTORY_PARAM::*field;
};

// The member's own name becomes the text searched for, so renaming a member also changes the key
// expected in the file.
#define P(n) {#n, &FACTORY_PARAM::n}
// The empty name in the last row stops the loop in OtvChkFactoryMode, so new rows go before it.
const IntParam kIntParams[] = {
    P(WorkerSN), P(SelWS), P(MaxTestTime), P(AutoStage), P(GSnrHighpass), P(GSnrTargetX), P(GSnrTargetY),
    P(GSnrTargetZ), P(GSnrMaxDeltaX), P(GSnrMaxDeltaY), P(GSnrMaxDeltaZ), P(AutoTestMicSpk), P(IsHasBat),
    P(MinChgGrowMv), P(MinChgDownMv), P(ChgMinTemp), P(ChgMaxTemp), P(BatErrAct), P(TestNtc), P(MinBatVol),
    P(MaxBatVol), P(TargetMicVol), P(TargetSpkVol), P(MicSampleCnt), P(MicMinVal), P(MicMaxVal),
    P(MicTestStartDelay), P(MicTestTime), P(TestOverAct), P(NeedPlayback), P(PlaybackTime), P(TestRearCam),
    P(TestInnerCam), P(TestWIFI), P(TestGPS), P(TestGPSTime), P(TestGPSSig), P(TestGPSNum), P(TestGPSSec),
    P(SaveAgingTestTime), P(TestResetKey), P(KeyCfg), P(TestACC), P(TestLCD), P(TestLED), P(PackageUseMMI),
    P(wifiCh0), P(wifiCh1), P(wifiCh2), P(wifiCh3), P(wifiCh4), P(wifiCh5), {"", nullptr},
};
#undef P

// Finds the value of `name` in a bounded private copy of `text` (steps 1 to
// 4 of the reader); 0 and the value's start in `copy`, or the failure code.
int findValue(const char *text, const char *name, std::string *copy, const char **value)
{
    // The copy can be cut up below while the caller's text stays whole for the next name.
    copy->assign(text ? text : "", text ? strnlen(text, FACTORY_PARAM_FILE_MAX) : 0);
    char *base = &(*copy)[0];
    char *at = copy->empty() || !name || !*name ? nullptr : strstr(base, name);
    if (!at)
        return 1;
    char *end = strchr(at, '\\');
    if (!end)
        return 2;
    *end = '\0';
    char *eq = strchr(at, '=');
    if (!eq)
        return 3;
    if (eq[1] == '\0')
        return 4;
    *value = eq + 1;
    // The value points into copy, so the caller must keep copy alive and unchanged while using it.
    return 0;
}

// The value's leading decimal digits (after blanks and a sign); a value
// too large for 32 bits is held at the nearest end of the range.
int32_t leadingDecimal(const char *s)
{
    while (isspace((unsigned char)*s))
        s++;
    bool neg = *s == '-';
    if (*s == '-' || *s == '+')
        s++;
    int64_t v = 0;
    for (; isdigit((unsigned char)*s); s++) {
        v = v * 10 + (*s - '0');
        // Holding the number at 2147483648, one above the largest int32_t, lets -2147483648 come
        // out exactly, while a positive one is cut to 2147483647 at the end. It also keeps the
        // next multiplication inside 64 bits.
        if (v > (int64_t)INT32_MAX + 1)
            v = (int64_t)INT32_MAX + 1;
    }
    if (neg)
        return (int32_t)(-v);
    return v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

std::string flagText(char c)
{
    if (isprint((unsigned char)c))
        return std::string(1, c);
    char b[8];
    snprintf(b, sizeof b, "\\x%02x", (unsigned char)c);
    return b;
}

// Every field of the record; the texts bounded to their 32 bytes (the
// serial numbers come from the card's file and need no terminator).
void logRecord(const FACTORY_TEST_INFO *r)
{
    FT_LOG("PSN:%.*s", (int)sizeof r->PSN, r->PSN);
    FT_LOG("BSN:%.*s", (int)sizeof r->BSN, r->BSN);
    const struct {
        const char *name;
        char value;
    } flags[] = {
        {"cSmtWifiPass", r->cSmtWifiPass},         {"cSmtCurrentPass", r->cSmtCurrentPass},
        {"cSmtMMIPass", r->cSmtMMIPass},           {"cAssyCurrentPass", r->cAssyCurrentPass},
        {"cAssyMMIPass", r->cAssyMMIPass},         {"cAssyWifiPass", r->cAssyWifiPass},
        {"cAssyAgingPass", r->cAssyAgingPass},     {"cAssyFocusPass", r->cAssyFocusPass},
        {"cAssyAudioPass", r->cAssyAudioPass},     {"cAssyVoltagePass", r->cAssyVoltagePass},
        {"cAssyGpsPass", r->cAssyGpsPass},         {"cPackVoltagePass", r->cPackVoltagePass},
        {"cCHECKRESTOREFLAG", r->cCHECKRESTOREFLAG},
    };
    for (const auto &f : flags)
        FT_LOG("%s:%s", f.name, flagText(f.value).c_str());
    // Joined with the lowest byte first, the order Otv_SaveFactoryTestInfo stores, so the number
    // does not depend on the processor's byte order.
    uint32_t sig = (uint32_t)r->Sig[0] | (uint32_t)r->Sig[1] << 8 | (uint32_t)r->Sig[2] << 16 | (uint32_t)r->Sig[3] << 24;
    FT_LOG("Sig:0x%08x", sig);
}

size_t clampLen(int len) { return len < 0 ? 0 : len > (int)sizeof(FACTORY_TEST_INFO) ? sizeof(FACTORY_TEST_INFO) : (size_t)len; }

} // namespace

extern "C" {

FACTORY_PARAM *Otv_Factory_GetParam(void) { return &g_param; }
FACTORY_TEST_INFO *Otv_Factory_GetTestInfo(void) { return &g_info; }

void Otv_Factory_ParamDefaults(FACTORY_PARAM *p)
{
    memset(p, 0, sizeof *p);
    p->MinChgGrowMv = 10;
    p->ChgMaxTemp = 60;
    p->MinBatVol = 3300;
    p->MaxBatVol = 4350;
    p->TestResetKey = 1;
    p->MinChgDownMv = 10;
    p->TargetMicVol = 20;
    p->TargetSpkVol = 80;
    p->MicSampleCnt = 32;
    p->MicMinVal = 8192;
    p->MicMaxVal = 24576;
    p->MicTestStartDelay = 500;
    p->MicTestTime = 3000;
    p->TestOverAct = 1;
    p->PlaybackTime = 6000;
    p->wifiCh0 = 1;
    p->wifiCh1 = 7;
    p->wifiCh2 = 13;
    p->wifiCh3 = 36;
    p->wifiCh4 = 100;
    p->wifiCh5 = 165;
}

int OtvGetFactoryParam(const char *text, const char *name, int32_t *value)
{
    std::string copy;
    const char *v = nullptr;
    int code = findValue(text, name, &copy, &v);
    if (code != 0) {
        printf("[OTV]Get %s Failed!uRet=%d\r\n", name ? name : "", code);
        return 0;
    }
    *value = leadingDecimal(v);
    return 1;
}

// The caller's buffer must hold 32 bytes; a longer value is cut to 31 characters. On failure it is
// left untouched.
int OtvGetTargetFwVer(const char *text, const char *name, char *value)
{
    std::string copy;
    const char *v = nullptr;
    int code = findValue(text, name, &copy, &v);
    if (code != 0) {
        AddAppLog(APP_LOG_INFO, "[OTV]Get %s Failed!uRet=%d\r\n", name ? name : "", code);
        return 0;
    }
    snprintf(value, 32, "%.31s", v);
    return 1;
}

int OtvChkFactoryMode(void)
{
    FACTORY_PARAM *p = &g_param;
    // Defaults come before the open, so the block holds known values even when there is no file
    // and the result is 0.
    Otv_Factory_ParamDefaults(p);
    int code = 0;
    FILE *f = fopen(kz::path(kParamFile).c_str(), "r");
    if (!f) {
        code = 1;
    } else {
        long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
        rewind(f);
        FT_LOG("[OTV]OtvGetFactoryParam--uFileSize=%d", (int)size);
        if (size <= 0 || size > FACTORY_PARAM_FILE_MAX) {
            code = 3;
        } else {
            char buf[FACTORY_PARAM_FILE_MAX + 1] = {0};
            size_t got = fread(buf, 1, (size_t)size, f);
            // The read may give fewer bytes than the size found, so the end is set from the count;
            // buf has one extra byte for a file exactly at the limit.
            buf[got] = '\0';
            for (const IntParam *e = kIntParams; e->name[0]; e++) {
                int32_t v = 0;
                // A missing or malformed entry leaves the default in place, and the loop goes on
                // with the next name.
                if (OtvGetFactoryParam(buf, e->name, &v)) {
                    p->*e->field = v;
                    FT_LOG("[OTV]OtvGetFactoryParam-%s=%d", e->name, v);
                }
            }
            // The defaults leave this member 0, so a file that omits it, or sets it to 0, gets
            // 7200.
            if (p->MaxTestTime == 0)
                p->MaxTestTime = 7200;
            if (OtvGetTargetFwVer(buf, "FwVersion", p->FwVersion))
                FT_LOG("[OTV]OtvGetFactoryParam-FwVersion:%s", p->FwVersion);
            if (OtvGetTargetFwVer(buf, "RelDate", p->RelDate))
                FT_LOG("OTV]OtvGetFactoryParam-RelDate:%s", p->RelDate);
            if (OtvGetTargetFwVer(buf, "BranchId", p->BranchId))
                FT_LOG("OTV]OtvGetFactoryParam-BranchId:%s", p->BranchId);
        }
        fclose(f);
    }
    FT_LOG("[OTV]OtvGetFactoryParam Failed!uRet=%d", code);
    return code == 0 ? 1 : 0;
}

// Returns the count of bytes read, or -1 when the file cannot be opened. A short file leaves rec
// partly overwritten, hence the scratch record in Otv_ReadFactoryTestInfo.
int Otv_FactoryInfo_Read(const char *path, int, FACTORY_TEST_INFO *rec, int len)
{
    FILE *f = fopen(kz::path(path).c_str(), "r");
    if (!f) {
        FT_LOG("%s open failed err: %s", path, strerror(errno));
        return -1;
    }
    size_t want = clampLen(len);
    int got = (int)fread(rec, 1, want, f);
    FT_LOG("%s read %d  len %d", path, got, len);
    fclose(f);
    if ((size_t)got == want)
        logRecord(rec);
    return got;
}

int Otv_FactoryInfo_Write(const char *path, int, const FACTORY_TEST_INFO *rec, int len, int)
{
    logRecord(rec);
    FILE *f = fopen(kz::path(path).c_str(), "w+");
    if (!f) {
        FT_LOG("%s open failed err: %s", path, strerror(errno));
        return -1;
    }
    int put = (int)fwrite(rec, 1, clampLen(len), f);
    FT_LOG("%s write %d  len %d", path, put, len);
    // Buffered bytes may be written out only at the close, so a failed close turns the count into
    // 0 and the caller sees a short write.
    if (fclose(f) != 0 && put > 0)
        put = 0; // not on the card after all
    return put;
}

int Otv_SaveFactoryTestInfo(void)
{
    FT_LOG("enter!");
    FACTORY_TEST_INFO *r = &g_info;
    const uint32_t sig = FACTORY_INFO_SIG;
    for (int i = 0; i < 4; i++)
        r->Sig[i] = (uint8_t)(sig >> (8 * i));
    memcpy(r->ok, "\nOK\n", 4);
    r->endchar = 0;
    int ret = 0;
    int put = Otv_FactoryInfo_Write(kRecordFile, 0, r, (int)sizeof *r, 0);
    // The cast keeps the comparison signed; with a bare sizeof, the -1 of a failed open would
    // become a huge unsigned number and count as a full write.
    if (put < (int)sizeof *r) {
        FT_LOG("write \"%s\" fail. error(%s) (%dbytes)", kRecordFile, strerror(errno), put);
        ret = -2;
    }
    FT_LOG("Otv_SaveFactoryTestInfo  88   ret = %d", ret);
    return ret;
}

int Otv_ReadFactoryTestInfo(void)
{
    FACTORY_TEST_INFO scratch;
    memset(&scratch, 0, sizeof scratch);
    int ret = 0;
    if (Otv_FactoryInfo_Read(kRecordFile, 0, &scratch, (int)sizeof scratch) != (int)sizeof scratch) {
        FT_LOG("read \"%s\" fail. error(%s)", kRecordFile, strerror(errno));
        ret = -1;
    } else {
        std::string bsn(g_info.BSN, strnlen(g_info.BSN, sizeof g_info.BSN));
        if (bsn.find("7286") == std::string::npos)
            kzfactory::putText(g_info.BSN, sizeof g_info.BSN,
                               "7286-" + std::string(uuid, strnlen(uuid, sizeof uuid)));
    }
    // Only a record with these four signature bytes replaces the shared one, and then as a whole.
    // The return value tells of the read alone: a full-length record without them still gives 0.
    if (memcmp(scratch.Sig, "GISI", 4) == 0)
        g_info = scratch;
    return ret;
}

int Otv_Comm_IsFileExist(const char *path) { return access(kz::path(path).c_str(), F_OK) == 0 ? 1 : 0; }

int Otv_Comm_CreateNormalFile(const char *path)
{
    kzfactory::runWithPath("touch %s", path);
    return 1;
}

int Otv_Comm_DeleteFile(const char *path)
{
    kzfactory::runWithPath("rm -rf %s", path);
    return 1;
}

void Otv_IF_GetCpuIDToTmp(char *dest)
{
    FILE *f = fopen(kz::path(kUidFile).c_str(), "r");
    if (!f) {
        FT_LOG("get uuid failed  return");
        return;
    }
    char buf[33] = {0};
    size_t got = fread(buf, 1, 32, f);
    // The first 10 characters are dropped, so 32 read give 22 copied. No terminator is added, so
    // dest must already hold a zero after them; with 10 or fewer read, dest is untouched.
    if (got > 10) {
        memcpy(dest, buf + 10, got - 10);
        FT_LOG("get uuid:%.32s  buf %s", dest, buf);
    }
    fclose(f);
}

const char *Otv_Comm_GetRealDate(void)
{
    static char date[32];
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char *built = __DATE__; // "Apr 25 2023"
    int month = 1;
    for (int m = 0; m < 12; m++) {
        if (strncmp(built, kMonths + 3 * m, 3) == 0)
            month = m + 1;
    }
    // The compiler pads a one-digit day with a blank, so "Apr  5" gives month 04 and day 05.
    char day[3] = {built[4] == ' ' ? '0' : built[4], built[5], 0};
    snprintf(date, sizeof date, "%.4s-%02d-%s", built + 7, month, day);
    return date;
}

uint32_t Otv_GetSysBootSec(void) { return (uint32_t)(GetClockTime() / 1000); }
uint64_t Otv_Comm_GetBootMs(void) { return kz_clock_ms(); }

// With a count of 3 the flag is looked at three times, about one second apart, and no look follows
// the last sleep. A card already in returns 0 without delay; a count of 0 or less returns -1 at
// once.
int OTVWaitSDMount(int count)
{
    printf("...");
    for (int i = 0; i < count; i++) {
        if (__atomic_load_n(&g_sdcardIn, __ATOMIC_SEQ_CST) == 1) {
            printf("\n");
            return 0;
        }
        kz_clock_sleep_us(1000000);
        printf("...");
    }
    printf("\n");
    return -1;
}

} // extern "C"
