// The module entry of "md_factory": get_module and its record, the start and
// stop of the factory task, and the messages addressed to the module.
#include "internal.h"
#include "md_internal.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The recorder's limit of one message's payload.
constexpr int kPayloadMax = 51199;

// Serialises start and stop of the task. FactoryStopThread holds it across the join, so the task
// itself must never call either function: it would wait for a lock whose holder is waiting for the
// task to end.
std::mutex g_startMu;

void enterLine(const char *what) { FT_LOG("Enter tid=%s! ", what); }

// A text payload as a terminated string of its own length (no payload
// carries a terminator of its own).
std::string textOf(const void *data, int len)
{
    if (!data || len <= 0)
        return std::string();
    // A 60000-byte payload is cut to 51199. strnlen then stays inside those n bytes when no zero
    // follows the text, and a zero inside the payload ends the text early.
    size_t n = size_t(len > kPayloadMax ? kPayloadMax : len);
    const char *p = static_cast<const char *>(data);
    return std::string(p, strnlen(p, n));
}

// "parameter" of the configuration's reply: a decimal text, or a number that
// is a non-negative integer of 32 bits; false for anything else.
bool agingSeconds(const std::string &text, uint32_t *out)
{
    // The cJSON type checks answer false for null, so a missing "config", an empty array or a
    // first element of another type falls through to `ok` false. *out is written only on the paths
    // that return true.
    cJSON *root = cJSON_Parse(text.c_str());
    bool ok = false;
    if (root) {
        cJSON *config = cJSON_GetObjectItemCaseSensitive(root, "config");
        cJSON *first = cJSON_IsArray(config) ? cJSON_GetArrayItem(config, 0) : nullptr;
        cJSON *param = cJSON_IsObject(first) ? cJSON_GetObjectItemCaseSensitive(first, "parameter") : nullptr;
        if (cJSON_IsString(param) && param->valuestring) {
            *out = (uint32_t)strtoul(param->valuestring, nullptr, 10);
            ok = true;
        } else if (cJSON_IsNumber(param)) {
            double v = param->valuedouble;
            // The range is tested before the cast because converting a double outside 32 bits is
            // undefined. 90 is taken; 12.5, -1 and 4294967296 are refused.
            if (v >= 0 && v <= 4294967295.0 && std::floor(v) == v) {
                *out = (uint32_t)v;
                ok = true;
            }
        }
        // param points into this tree, so the tree can go only after the value has been read out.
        cJSON_Delete(root);
    }
    return ok;
}

// Takes over the aging seconds of earlier runs, which OtvFactoryGetLeftTime adds to the tested
// time. {"config":[{"parameter":"120"}]} stores 120. An empty reply leaves the old value alone,
// while a reply that cannot be read resets it to 0.
void configReply(const void *data, int len)
{
    uint32_t secs = 0;
    if (!data || len <= 0) {
        FT_LOG("factory get  aging last time failed g_LastAgingTestTime = %d", (int)kzfactory::load32(&g_LastAgingTestTime));
        return;
    }
    if (!agingSeconds(textOf(data, len), &secs)) {
        kzfactory::store32(&g_LastAgingTestTime, 0);
        FT_LOG("factory get  aging last time failed g_LastAgingTestTime = %d", 0);
        return;
    }
    kzfactory::store32(&g_LastAgingTestTime, secs);
    FT_LOG("factory get  aging last time %d", (int)secs);
}

// Guards the rewriting of both GPS texts, g_gpsTestResult and g_gpsTestInfo. Code that holds it
// must not call gpsResultCopy, which takes it again.
std::mutex g_gpsMu;

void gpsReport(const void *data, int len)
{
    printf("enter MD_FACTORY_GPS_TEST \n");
    // sizeof is cast to int so that a negative len compares as negative instead of turning into a
    // huge unsigned number. A longer payload is accepted and its tail ignored.
    if (!data || len < (int)sizeof(FACTORY_GPS_INFO)) {
        FT_LOG("invalid gps info len %d", len);
        return;
    }
    FACTORY_GPS_INFO g;
    // Copied into a local structure because the payload pointer need not be aligned for one.
    memcpy(&g, data, sizeof g);
    const FACTORY_GPS_PAIR *p = g.pairs;
    std::lock_guard<std::mutex> lock(g_gpsMu);
    // Three leading values and then twelve num=value pairs: the format and the argument list must
    // be changed together. snprintf cuts the text at the buffer's size and still terminates it.
    snprintf(g_gpsTestResult, sizeof g_gpsTestResult,
             "GPS_FIX=%d,IN_VIEW=%d,IN_USE=%d\t\t\t ,%d=%d\t\t\t ,%d=%d\t\t\t ,%d=%d\t\t\t ,%d=%d\t\t\t ,%d=%d\t\t\t "
             ",%d=%d\t\t\t ,%d=%d\t\t\t ,%d=%d\t\t\t ,%d=%d\t\t\t ,%d=%d\t\t\t ,%d=%d\t\t\t ,%d=%d\t\t\t ,version=%s\t\t\t "
             "\nOK\n",
             (int)g.fix, (int)g.inView, (int)g.inUse, (int)p[0].num, (int)p[0].value, (int)p[1].num, (int)p[1].value,
             (int)p[2].num, (int)p[2].value, (int)p[3].num, (int)p[3].value, (int)p[4].num, (int)p[4].value,
             (int)p[5].num, (int)p[5].value, (int)p[6].num, (int)p[6].value, (int)p[7].num, (int)p[7].value,
             (int)p[8].num, (int)p[8].value, (int)p[9].num, (int)p[9].value, (int)p[10].num, (int)p[10].value,
             (int)p[11].num, (int)p[11].value, "0.0.06");
}

// Reads "<name>:%d" pieces the way a scan of the whole format would: each
// value in order, a value that cannot be read (and all after it) 0.
void scanInts(const char *text, const char *format, int *v, int count)
{
    // Cleared first because sscanf stops at the first mismatch and leaves the later arguments
    // untouched: "Kmenu:1,Kup:1,Kdown:x" gives 1, 1, 0, 0. `format` must hold exactly `count`
    // conversions, and a count other than 3 or 4 gives zeros only.
    for (int i = 0; i < count; i++)
        v[i] = 0;
    switch (count) {
    case 3:
        sscanf(text, format, &v[0], &v[1], &v[2]);
        break;
    case 4:
        sscanf(text, format, &v[0], &v[1], &v[2], &v[3]);
        break;
    default:
        break;
    }
}

} // namespace

extern "C" {

// 0 means that no task has been created yet; FactoryStartThread relies on this to create it at
// most once.
pthread_t g_FactoryThread = 0;
// Non-zero asks the task to end. It is 1 at load, and FactoryStartThread clears it before creating
// the thread, since a task that found it set would leave at its first check.
volatile int g_FactoryThreadExit = 1;
volatile uint32_t g_LastAgingTestTime = 0;
char g_gpsTestResult[FACTORY_GPS_RESULT_SIZE] = {0};
char g_gpsTestInfo[FACTORY_GPS_INFO_SIZE] = {0};
volatile int g_waitgpsTestInfo = 0;

ModuleInterface Module = {module_init, message_handler, module_uninit};

ModuleInterface *get_module(void) { return &Module; }

// Hands out the module's own buffer, not a copy: the caller must not free it, and the next GPS
// report rewrites it in place.
const char *Otv_Factory_GetGPSTestINFO(void) { return g_gpsTestResult; }

int module_init(ModuleSendFn send)
{
    enterLine("factory module_init");
    // Stored before the thread exists, because the task tests this pointer to decide whether to
    // send its aging request and UI messages.
    g_pMsgCallBack = send;
    FactoryStartThread();
    enterLine("factory module_init2");
    enterLine("factory module_init3");
    return -1;
}

// Returns 0 on every path, a failed pthread_create included, so the caller cannot read success
// from it. After a failure the handle is still 0 and a later call tries again; with a handle set,
// a call only clears the exit flag.
int FactoryStartThread(void)
{
    std::lock_guard<std::mutex> g(g_startMu);
    kzfactory::storeFlag(&g_FactoryThreadExit, 0);
    enterLine("factory FactoryStartThread");
    if (g_FactoryThread)
        return 0;
    enterLine("factory FactoryStartThread2");
    pthread_t t;
    if (pthread_create(&t, nullptr, OtvFactoryTestTask, nullptr) != 0) {
        FT_LOG("Enter tid=%s! ERR", "factory FactoryStartThread2");
        return 0;
    }
    pthread_setname_np(t, "factory_task");
    g_FactoryThread = t;
    return 0;
}

int FactoryStopThread(void)
{
    std::lock_guard<std::mutex> g(g_startMu);
    // Raised before the join, or the join would wait for a task nobody told to end. sleepMs looks
    // at the flag at least every 50 ms, so a sleeping task notices soon.
    kzfactory::storeFlag(&g_FactoryThreadExit, 1);
    if (g_FactoryThread) {
        pthread_join(g_FactoryThread, nullptr);
        // The task runs at most once per load: the handle stays set.
    }
    return 0;
}

int module_uninit(void)
{
    // The task is joined before the AT side is stopped because the task calls Otv_AT_Start as its
    // first step; in the other order it could start the port again after the stop.
    FactoryStopThread();
    Otv_AT_Stop();
    FT_LOG("MD_FACTORY_RUSULT Fmodule_uninit");
    return -1;
}

// The sender's name picks the meaning of the text, and a null or unknown sender changes no result.
// Where ":P" marks a pass, a report without it passes 0 for the same bit, so the latest report
// counts.
int OtvFactoryResult(const char *src, const char *data, int len)
{
    const std::string text = textOf(data, len);
    const char *t = text.c_str();
    const std::string from = src ? src : "";
    FT_LOG("OtvFactoryResult msgSrc %s wParam %s", from.c_str(), t);
    if (from == "md_media") {
        // Each camera is searched for separately: "Front:P,Rear:F" passes 1 for the front bit and
        // 0 for the rear one.
        Otv_Factory_PutBits(FT_BYTE_FUNC, FT_FUNC_REAR_CAM, strstr(t, "Rear:P") != nullptr);
        Otv_Factory_PutBits(FT_BYTE_FUNC, FT_FUNC_FRONT_CAM, strstr(t, "Front:P") != nullptr);
    } else if (from == "md_wifictrl") {
        Otv_Factory_PutBits(FT_BYTE_FUNC, FT_FUNC_WIFI, strstr(t, ":P") != nullptr);
    } else if (from == "md_edog") {
        // Text containing GPSTEST is a verdict for the result bit. Other text from this sender is
        // kept as information, and g_waitgpsTestInfo is raised only after the buffer has been
        // filled.
        if (strstr(t, "GPSTEST")) {
            Otv_Factory_PutBits(FT_BYTE_FUNC, FT_FUNC_GPS, strstr(t, ":P") != nullptr);
            FT_LOG("OtvFactoryGPSResult11 %s", t);
        } else {
            std::lock_guard<std::mutex> g(g_gpsMu);
            snprintf(g_gpsTestInfo, sizeof g_gpsTestInfo, "%.*s", FACTORY_GPS_INFO_SIZE - 1, t);
            g_waitgpsTestInfo = 1;
        }
    } else if (from == "md_keyctrl") {
        int k[4];
        scanInts(t, "Kmenu:%d,Kup:%d,Kdown:%d,Kok:%d", k, 4);
        // Only the lowest bit of each number counts: 1 and 3 set the key, 0 and 2 do not. A key
        // missing from the text was read as 0.
        Otv_Factory_PutBits(FT_BYTE_KEY, FT_KEY_MENU, k[0] & 1);
        Otv_Factory_PutBits(FT_BYTE_KEY, FT_KEY_UP, k[1] & 1);
        Otv_Factory_PutBits(FT_BYTE_KEY, FT_KEY_DOWN, k[2] & 1);
        Otv_Factory_PutBits(FT_BYTE_KEY, FT_KEY_OK, k[3] & 1);
        FT_LOG("Kmenu:%d,Kup:%d,Kdown:%d,Kok:%d", k[0], k[1], k[2], k[3]);
    } else if (from == "md_gsensor") {
        int v[3];
        scanInts(t, "x:%d,y:%d,z:%d", v, 3);
        FT_LOG("MD_GSENSORL22 %s  x=%d, y=%d, z=%d", t, v[0], v[1], v[2]);
        OtvFactoryTestGsensor(v[0], v[1], v[2]);
    } else if (from == "md_screen_off") {
        Otv_Factory_PutBits(FT_BYTE_KEY, FT_KEY_POWER, strstr(t, ":P") != nullptr);
    }
    return -1;
}

// Returns -1 whether or not the id was known, so the result tells the sender nothing. Payload
// checks are left to the functions called here.
int message_handler(const char *src, uint32_t id, void *data, int len, uint32_t)
{
    switch (id) {
    case MD_FACTORY_SD_READY:
    case MD_FACTORY_SD_FORMATTED:
        __atomic_store_n(&g_sdcardIn, 1, __ATOMIC_SEQ_CST);
        FT_LOG("sd card status  g_sdcardIn %d", 1);
        break;
    case MD_FACTORY_CONFIG_REPLY:
        configReply(data, len);
        break;
    case MD_FACTORY_GPS_TEST:
        gpsReport(data, len);
        break;
    case MD_FACTORY_RUSULT: {
        // The payload may lack a terminator, so it is copied once and both the log and
        // OtvFactoryResult use the copy with its own length.
        const std::string text = textOf(data, len);
        FT_LOG("MD_FACTORY_RUSULT msgSrc %s  wParam:%s", src ? src : "", text.c_str());
        OtvFactoryResult(src, text.c_str(), (int)text.size());
        break;
    }
    case MD_FACTORY_LED_TEST:
        printf("MD_FACTORY_LED_TEST_0706\n");
        Otv_Factory_SetBits(FT_BYTE_EXTRA, FT_EXTRA_LED);
        break;
    case MD_FACTORY_GPS_PASSED:
        Otv_Factory_SetBits(FT_BYTE_FUNC, FT_FUNC_GPS);
        break;
    default:
        break;
    }
    return -1;
}

} // extern "C"

namespace kzfactory {

void gpsResultCopy(char *dest, size_t size)
{
    // With no room even for a terminator nothing is written. Any other size gets a terminated
    // text, cut to fit.
    if (size == 0)
        return;
    std::lock_guard<std::mutex> g(g_gpsMu);
    snprintf(dest, size, "%.*s", FACTORY_GPS_RESULT_SIZE - 1, g_gpsTestResult);
}

void moduleResetForTest()
{
    // Forgets the handle without joining, so the task must have ended before this is called. With
    // the handle at 0 the next FactoryStartThread creates a thread again.
    g_FactoryThread = 0;
    storeFlag(&g_FactoryThreadExit, 1);
    store32(&g_LastAgingTestTime, 0);
    memset(g_gpsTestResult, 0, sizeof g_gpsTestResult);
    memset(g_gpsTestInfo, 0, sizeof g_gpsTestInfo);
    g_waitgpsTestInfo = 0;
}

} // namespace kzfactory
