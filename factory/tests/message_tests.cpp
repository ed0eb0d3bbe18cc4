// The module entry and the messages addressed to "md_factory"; payloads
// are passed in buffers of their own length, without a terminator.
#include "md_fixture.h"

#include <cstring>
#include <dlfcn.h>

using namespace factorytest;

namespace {
class MessageTest : public ModuleTest {};
} // namespace

// get_module hands out the address of one static record, the same on each call. The size check
// holds the record to three pointers, because a loader reads it by layout: an added field would
// break it.
TEST_F(MessageTest, EntryRecord)
{
    ModuleInterface *m = get_module();
    ASSERT_EQ(m, get_module());
    EXPECT_EQ(m, &Module);
    EXPECT_EQ(m->init, &module_init);
    EXPECT_EQ(m->onMsg, &message_handler);
    EXPECT_EQ(m->uninit, &module_uninit);
    EXPECT_EQ(sizeof(ModuleInterface), 3 * sizeof(void *));
}

// The return value is -1 for good and bad payloads alike, so the cases are told apart by the
// stored seconds and by the failure line in the log. An empty payload keeps the old value, while
// the other unusable ones store 0.
TEST_F(MessageTest, ConfigurationReplySetsTheAgingSeconds)
{
    // Text values are read up to the first character that is no digit, so "99abc" gives 99.
    // Numbers must be whole and fit 32 unsigned bits: 4000000000 is accepted although it exceeds a
    // signed int, 4294967296 is one too many and gives 0. The entry must also sit in an array; an
    // object under "config" fails.
    const struct {
        const char *payload;
        uint32_t expect;
        bool failed;
    } rows[] = {
        {"", 77, true}, // empty: unchanged
        {"not json", 0, true},
        {"{\"config\":[{\"name\":\"Factory Aging LastTime\",\"parameter\":\"1234\"}]}", 1234, false},
        {"{\"config\":[{\"parameter\":\"99abc\"}]}", 99, false},
        {"{\"config\":[{\"parameter\":4000000000}]}", 4000000000u, false},
        {"{\"config\":[{\"parameter\":-1}]}", 0, true},
        {"{\"config\":[{\"parameter\":1.5}]}", 0, true},
        {"{\"config\":[{\"parameter\":4294967296}]}", 0, true},
        {"{\"config\":[{\"name\":\"x\"}]}", 0, true},
        {"{\"config\":[]}", 0, true},
        {"{\"config\":{\"parameter\":\"5\"}}", 0, true},
        {"[1,2]", 0, true},
        {"{\"config\":[{\"parameter\":\"12\"}", 0, true}, // cut short
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.payload);
        // 77 occurs in no payload, so a row that expects 77 shows that nothing was stored, and a
        // row that expects 0 shows that the old value was overwritten.
        g_LastAgingTestTime = 77;
        log.clear();
        EXPECT_EQ(msg("md_config", MD_FACTORY_CONFIG_REPLY, r.payload), -1);
        EXPECT_EQ(g_LastAgingTestTime, r.expect);
        EXPECT_EQ(log.contains("factory get  aging last time failed"), r.failed);
    }
}

TEST_F(MessageTest, GpsRecordRebuildsTheReport)
{
    FACTORY_GPS_INFO g;
    memset(&g, 0, sizeof g);
    // Pair i holds i + 1 and -(i * 10), so the first prints as "1=0", the second as "2=-10" and
    // the last as "12=-110". Distinct values reveal swapped or skipped pairs.
    for (int i = 0; i < 12; i++)
        g.pairs[i] = {i + 1, -(i * 10)};
    // The expected text has no 12345 in it, so the reserved field must stay out of the report.
    g.reserved = 12345;
    g.fix = 2;
    g.inView = 11;
    g.inUse = -3;
    std::vector<char> b(sizeof g);
    memcpy(b.data(), &g, sizeof g);
    EXPECT_EQ(message_handler("md_edog", MD_FACTORY_GPS_TEST, b.data(), int(b.size()), 0), -1);
    std::string expect = "GPS_FIX=2,IN_VIEW=11,IN_USE=-3";
    for (int i = 0; i < 12; i++)
        expect += "\t\t\t ," + std::to_string(i + 1) + "=" + std::to_string(-(i * 10));
    expect += "\t\t\t ,version=0.0.06\t\t\t \nOK\n";
    EXPECT_EQ(std::string(g_gpsTestResult), expect);
    EXPECT_EQ(std::string(Otv_Factory_GetGPSTestINFO()), expect);

    // A short record is not read; the report stays.
    std::vector<char> shortRec(50, 'x');
    log.clear();
    EXPECT_EQ(message_handler("md_edog", MD_FACTORY_GPS_TEST, shortRec.data(), 50, 0), -1);
    EXPECT_TRUE(log.contains("invalid gps info len 50"));
    EXPECT_EQ(std::string(g_gpsTestResult), expect);
    // A null payload is turned down even though a length comes with it, and the report built
    // before remains.
    EXPECT_EQ(message_handler("md_edog", MD_FACTORY_GPS_TEST, nullptr, 112, 0), -1);
    EXPECT_EQ(std::string(g_gpsTestResult), expect);
}

// Result texts from each source of the table; their bits in the record.
TEST_F(MessageTest, ResultTextsFromEachSource)
{
    // A row names the result byte, the bits that must be 1 afterwards and the bits that must be 0.
    // In the key texts the odd numbers 1, 3 and 5 set their bits while 2 leaves its bit at 0. The
    // last row has empty masks, so for a sender that is not known the whole byte must stay as it
    // was.
    struct Row {
        const char *src, *text;
        int byte;
        uint8_t set, clear;
    } rows[] = {
        {"md_media", "Rear:F,Front:P", FT_BYTE_FUNC, FT_FUNC_FRONT_CAM, FT_FUNC_REAR_CAM},
        {"md_media", "Rear:P,Front:P", FT_BYTE_FUNC, FT_FUNC_FRONT_CAM | FT_FUNC_REAR_CAM, 0},
        {"md_media", "", FT_BYTE_FUNC, 0, FT_FUNC_FRONT_CAM | FT_FUNC_REAR_CAM},
        {"md_wifictrl", "WIFI:P", FT_BYTE_FUNC, FT_FUNC_WIFI, 0},
        {"md_wifictrl", "WIFI:F", FT_BYTE_FUNC, 0, FT_FUNC_WIFI},
        {"md_edog", "GPSTEST:P", FT_BYTE_FUNC, FT_FUNC_GPS, 0},
        {"md_edog", "GPSTEST:F", FT_BYTE_FUNC, 0, FT_FUNC_GPS},
        {"md_screen_off", "PWR:P", FT_BYTE_KEY, FT_KEY_POWER, 0},
        {"md_screen_off", "PWR", FT_BYTE_KEY, 0, FT_KEY_POWER},
        {"md_keyctrl", "Kmenu:1,Kup:2,Kdown:3,Kok:5", FT_BYTE_KEY, FT_KEY_MENU | FT_KEY_DOWN | FT_KEY_OK, FT_KEY_UP},
        {"md_keyctrl", "Kmenu:1,Kup:x,Kdown:1,Kok:1", FT_BYTE_KEY, FT_KEY_MENU,
         FT_KEY_UP | FT_KEY_DOWN | FT_KEY_OK}, // unreadable from there on: 0
        {"md_keyctrl", "garbage", FT_BYTE_KEY, 0, FT_KEY_MENU | FT_KEY_UP | FT_KEY_DOWN | FT_KEY_OK},
        {"md_unknown", "Rear:P,Front:P WIFI:P", FT_BYTE_FUNC, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.src) + " " + r.text);
        // Start from the opposite of what the row expects.
        Otv_Factory_PutBits(r.byte, r.set, 0);
        Otv_Factory_PutBits(r.byte, r.clear, 1);
        uint8_t before = Otv_Factory_GetBits(r.byte);
        EXPECT_EQ(msg(r.src, MD_FACTORY_RUSULT, r.text), -1);
        uint8_t after = Otv_Factory_GetBits(r.byte);
        EXPECT_EQ(after & r.set, r.set);
        EXPECT_EQ(after & r.clear, 0);
        // Bits outside both masks belong to other tests and must survive the message.
        EXPECT_EQ(after & ~(r.set | r.clear) & 0xFF, before & ~(r.set | r.clear) & 0xFF);
    }
    // The rows with a GPSTEST verdict must not raise the flag that announces a plain information
    // text.
    EXPECT_EQ(g_waitgpsTestInfo, 0);
}

// A text from md_edog with no GPSTEST verdict is kept as information and raises the wait flag, but
// gives no GPS pass. A text of 300 characters is cut to 127, which leaves room for the terminator.
TEST_F(MessageTest, EdogTextWithoutVerdictFillsTheGpsInfo)
{
    EXPECT_EQ(msg("md_edog", MD_FACTORY_RUSULT, "satellites 7"), -1);
    EXPECT_STREQ(g_gpsTestInfo, "satellites 7");
    EXPECT_EQ(g_waitgpsTestInfo, 1);
    EXPECT_EQ(Otv_Factory_GetBits(FT_BYTE_FUNC) & FT_FUNC_GPS, 0);
    std::string longText(300, 'q');
    EXPECT_EQ(msg("md_edog", MD_FACTORY_RUSULT, longText), -1);
    EXPECT_EQ(std::string(g_gpsTestInfo), std::string(127, 'q'));
}

// The axes are parsed one by one: "z:q" holds no number and gives 0 without spoiling x and y. With
// a target of 10 and a delta of 5, x = 12 is 2 away from the target.
TEST_F(MessageTest, GsensorAnswerIsJudged)
{
    param()->MaxTestTime = 600;
    param()->GSnrTargetX = 10;
    param()->GSnrMaxDeltaX = 5;
    result()->LeftTime = 500;
    EXPECT_EQ(msg("md_gsensor", MD_FACTORY_RUSULT, "x:12,y:-7,z:q"), -1);
    EXPECT_EQ(result()->GsnrX, 12);
    EXPECT_EQ(result()->GsnrY, -7);
    EXPECT_EQ(result()->GsnrZ, 0);
    EXPECT_TRUE(log.contains("MD_GSENSORL22 x:12,y:-7,z:q  x=12, y=-7, z=0"));
}

TEST_F(MessageTest, CardLedAndGpsMessages)
{
    EXPECT_EQ(msg("md_media", MD_FACTORY_SD_READY, ""), -1);
    EXPECT_EQ(g_sdcardIn, 1);
    // Cleared by hand so that the second card message has to set the flag itself.
    g_sdcardIn = 0;
    EXPECT_EQ(msg("md_media", MD_FACTORY_SD_FORMATTED, ""), -1);
    EXPECT_EQ(g_sdcardIn, 1);
    EXPECT_EQ(msg("md_ui", MD_FACTORY_LED_TEST, ""), -1);
    EXPECT_NE(Otv_Factory_GetBits(FT_BYTE_EXTRA) & FT_EXTRA_LED, 0);
    EXPECT_NE(takeStdout().find("MD_FACTORY_LED_TEST_0706"), std::string::npos);
    EXPECT_EQ(msg("md_ui", MD_FACTORY_GPS_PASSED, ""), -1);
    EXPECT_NE(Otv_Factory_GetBits(FT_BYTE_FUNC) & FT_FUNC_GPS, 0);
    // The whole result word is compared, so an unknown message id may not touch a single bit, even
    // with a payload that looks like a camera result.
    const uint32_t word = Otv_Factory_ResultWord();
    EXPECT_EQ(msg("md_ui", 9999, "Rear:P"), -1);
    EXPECT_EQ(Otv_Factory_ResultWord(), word);
}

// The library exports the module's names and leaves the card size to the
// process that loads it.
TEST(FactoryLibrary, ExportsTheModuleNames)
{
    // Lazy binding lets the library load although a function it expects from its host is not
    // resolved yet. Local scope keeps its names from serving other libraries' lookups.
    void *h = dlopen(KZ_FACTORY_MD_LIB, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    const char *names[] = {
        "get_module", "Module", "module_init", "message_handler", "module_uninit", "g_pMsgCallBack",
        "g_FactoryThread", "g_FactoryThreadExit", "g_sdcardIn", "g_LastAgingTestTime", "g_gpsTestResult",
        "g_gpsTestInfo", "g_waitgpsTestInfo", "Otv_Pmu_IsDcIn", "Otv_Pmu_IsAccOn", "Otv_Pmu_GetType",
        "Otv_Pmu_GetVoltage", "Otv_Pmu_SetChargeCurrent", "Otv_Pmu_GetChargeCurrent", "Otv_Pmu_GetNtcTemperature",
        "Otv_Pmu_SetCap", "Otv_Pmu_IsPowerKeyPressed", "Otv_Setsimulate_acc", "Otv_Factory_GetTestResult",
        "Otv_ReadFactoryTestInfo", "OTVWaitSDMount", "serialSendBuffer", "Otv_AT_Start", "OtvAtTask",
        "OtvFactoryAtCmdHandle", "Otv_AT_HandlerSetFlag", "OtvWaitAtReady", "AtSendGPS", "HandlerAutoTest",
        "OtvFactoryTestTask", "OtvFactoryModeJudge", "HandlerSmtMMITest_LcdNess", "HandlerAssyMMITest_LcdNess",
        "HandlerAgingTest", "OtvFactoryGetLeftTime", "update_LastAgingTestTime", "OtvEvetnLoopTest",
        "OtvGetFactoryModeStage", "OtvSetFactoryModeStage", "OtvFactoryResult", "FactoryStartThread",
        "FactoryStopThread"};
    for (const char *n : names) {
        void *p = dlsym(h, n);
        EXPECT_NE(p, nullptr) << n;
        Dl_info info;
        // dlsym on a handle also searches the library's dependencies, so a non-null address alone
        // does not prove where the name lives. dladdr gives the file that contains the address.
        if (p && dladdr(p, &info)) {
            EXPECT_NE(strstr(info.dli_fname, "libkz_factory_md.so"), nullptr) << n;
        }
    }
    // Null means that neither the library nor anything it depends on defines this function; the
    // loading process has to supply it.
    EXPECT_EQ(dlsym(h, "MVF_GetSDTotalSize"), nullptr);
    // The module's helpers stay inside.
    EXPECT_EQ(dlsym(h, "_ZN9kzfactory9atTimeoutEv"), nullptr);
    auto get = reinterpret_cast<GetModuleFn>(dlsym(h, "get_module"));
    ASSERT_NE(get, nullptr);
    ModuleInterface *m = get();
    EXPECT_EQ(m, dlsym(h, "Module"));
    EXPECT_TRUE(m->init && m->onMsg && m->uninit);
}
