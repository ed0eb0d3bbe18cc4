// The factory test items, the MMI pass rule and the report.
#include "factory_fixture.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

#include "kz_common.h"
#include "kz_root.h"

namespace {

using factorytest::FactoryTest;
using factorytest::Sent;

// Fixture for the item tests. A test sets parameters, board values and files under the temporary
// root, calls one item, then reads its verdict from the flag bits, the result record, the log, the
// command log or the recorded sends. The bits are part of the result record, so clearing the
// record also takes back earlier verdicts.
class ItemTest : public FactoryTest {
protected:
    void SetUp() override
    {
        // The override replaces the base version, so without this call the parameter defaults, the
        // cleared records and the recording send function would be missing.
        FactoryTest::SetUp();
        root.write("/dev/ip_6303", "");
    }
    uint8_t bits(int byteIndex) { return Otv_Factory_GetBits(byteIndex); }
    void clearResult() { memset(result(), 0, sizeof *result()); }
};

TEST_F(ItemTest, GsensorJudgement)
{
    // Z is judged against 1000 with a delta of 50, and the limit itself fails: 951 is 49 away and
    // passes, 1050 is 50 away and fails. X and Y behave as if their target were 0, so -49 passes
    // and 50 fails.
    param()->GSnrTargetZ = 1000;
    param()->GSnrMaxDeltaX = param()->GSnrMaxDeltaY = param()->GSnrMaxDeltaZ = 50;
    // The start window is measured as time spent, MaxTestTime less LeftTime: 600 - 598 = 2 seconds
    // still returns -2 without judging, 600 - 597 = 3 is judged.
    param()->MaxTestTime = 600;
    // The dump copies this text, while the judgement uses the arguments of the call, so the dump
    // reads the same whatever axes a row passes.
    root.write("/proc/gsensor", "x:10,y:-20,z:990\n");
    const std::string dump = "/mnt/mmc/gsnr.txt";
    // The two expected commands differ in ">" against ">>", and neither is a substring of the
    // other, so a search for one cannot count the other.
    const std::string create = "cat " + root.path("/proc/gsensor") + " > " + root.path(dump);
    const std::string append = "cat " + root.path("/proc/gsensor") + " >> " + root.path(dump);
    // In the bits column X is 0x01, Y 0x02 and Z 0x04, so 0x06 means Y and Z passed and X did not.
    // The zero-axis and no-time rows run no command, while the start-window row writes the dump
    // but logs no GsnFactoryMax line.
    struct Case {
        const char *what;
        uint32_t left;
        int mode;
        int32_t x, y, z;
        int ret;
        uint8_t bits;
        const char *command; // nullptr: none
        const char *logged;  // the GsnFactoryMax line, nullptr: none
    } cases[] = {
        {"a zero axis: stored, not judged", 100, 1, 0, 5, 5, 0, 0, nullptr, "GsnFactoryMax:0\t0\t0\r\n"},
        {"assembly station with no time left", 0, 2, 10, -20, 990, -1, 0, nullptr, nullptr},
        {"first three seconds: a new dump", 598, 1, 10, -20, 990, -2, 0, ">", nullptr},
        {"after them: appended and judged", 597, 1, 10, -20, 990, 0, 0x07, ">>", "GsnFactoryMax:1\t1\t1\r\n"},
        {"Z outside", 100, 1, 10, -20, 1050, 0, 0x03, ">>", "GsnFactoryMax:1\t1\t0\r\n"},
        {"each axis at the delta boundary", 100, 2, 50, -49, 951, 0, 0x06, ">>", "GsnFactoryMax:0\t1\t1\r\n"},
        {"just inside on X, outside on Y and Z", 100, 0, -49, 50, 1050, 0, 0x01, ">>", "GsnFactoryMax:1\t0\t0\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clearResult();
        // The dump and the command log outlast a call. Both are removed so that the counts and the
        // dump's content belong to this row alone.
        unlink(root.path(dump).c_str());
        unlink(kz_command_log_path());
        log.clear();
        // Set after clearResult, because LeftTime lies in the record that was just zeroed.
        result()->LeftTime = c.left;
        OtvSetFactoryWorkMode(c.mode);
        EXPECT_EQ(OtvFactoryTestGsensor(c.x, c.y, c.z), c.ret);
        EXPECT_EQ(result()->GsnrX, c.x);
        EXPECT_EQ(result()->GsnrY, c.y);
        EXPECT_EQ(result()->GsnrZ, c.z);
        EXPECT_EQ(bits(FT_BYTE_KEY), c.bits);
        EXPECT_EQ(commands("cat ").size(), c.command ? 1u : 0u);
        if (c.command) {
            EXPECT_EQ(commands(std::string(c.command) == ">" ? create : append).size(), 1u);
            // One copy is right for both commands, since ">>" creates the missing file just as ">"
            // does.
            EXPECT_EQ(root.read(dump), "x:10,y:-20,z:990\n");
        } else {
            EXPECT_FALSE(root.exists(dump));
        }
        EXPECT_EQ(c.logged != nullptr, log.contains("GsnFactoryMax:"));
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
    // Later calls append to the dump the start window made.
    result()->LeftTime = 599;
    // At 599 one second is spent, so this call starts the dump afresh over the last row's copy.
    // The two calls at 500 append, which makes three copies. The axes are non-zero because a zero
    // axis would write no dump.
    OtvFactoryTestGsensor(1, 1, 1);
    result()->LeftTime = 500;
    OtvFactoryTestGsensor(1, 1, 1);
    OtvFactoryTestGsensor(1, 1, 1);
    EXPECT_EQ(root.read(dump), "x:10,y:-20,z:990\nx:10,y:-20,z:990\nx:10,y:-20,z:990\n");
}

TEST_F(ItemTest, BatteryTable)
{
    // Voltage and NTC must lie strictly between their edges, and the charge current strictly above
    // the minimum: 3301 passes and 3300 fails, 59 passes and 60 fails, a current of 10 fails
    // against a minimum of 10. Without a battery all three bits are set whatever the readings.
    // With a minimum of 0 the charge bit stays clear even at 500. A voltage of -5 compared as
    // unsigned is 4294967291, far above the high edge.
    struct Case {
        const char *what;
        int hasBat, testNtc, minGrow;
        int volt, ntc, charge;
        uint8_t bits; // of FT_PWR_CHARGE | FT_PWR_NTC | FT_PWR_VOLTAGE
    } cases[] = {
        {"no battery", 0, 1, 10, 0, 99, 0, FT_PWR_CHARGE | FT_PWR_NTC | FT_PWR_VOLTAGE},
        {"healthy", 1, 1, 10, 3900, 25, 500, FT_PWR_CHARGE | FT_PWR_NTC | FT_PWR_VOLTAGE},
        {"voltage at the low edge", 1, 1, 10, 3300, 25, 500, FT_PWR_CHARGE | FT_PWR_NTC},
        {"voltage just above it", 1, 1, 10, 3301, 25, 500, FT_PWR_CHARGE | FT_PWR_NTC | FT_PWR_VOLTAGE},
        {"voltage at the high edge", 1, 1, 10, 4200, 25, 500, FT_PWR_CHARGE | FT_PWR_NTC},
        {"voltage just below it", 1, 1, 10, 4199, 25, 500, FT_PWR_CHARGE | FT_PWR_NTC | FT_PWR_VOLTAGE},
        {"negative voltage, unsigned", 1, 1, 10, -5, 25, 500, FT_PWR_CHARGE | FT_PWR_NTC},
        {"NTC at the low edge", 1, 1, 10, 3900, 0, 500, FT_PWR_CHARGE | FT_PWR_VOLTAGE},
        {"NTC inside", 1, 1, 10, 3900, 59, 500, FT_PWR_CHARGE | FT_PWR_NTC | FT_PWR_VOLTAGE},
        {"NTC at the high edge", 1, 1, 10, 3900, 60, 500, FT_PWR_CHARGE | FT_PWR_VOLTAGE},
        {"NTC not tested", 1, 0, 10, 3900, 60, 500, FT_PWR_CHARGE | FT_PWR_NTC | FT_PWR_VOLTAGE},
        {"charge current at the threshold", 1, 1, 10, 3900, 25, 10, FT_PWR_NTC | FT_PWR_VOLTAGE},
        {"charge check off", 1, 1, 0, 3900, 25, 500, FT_PWR_NTC | FT_PWR_VOLTAGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clearResult();
        log.clear();
        param()->IsHasBat = c.hasBat;
        param()->TestNtc = c.testNtc;
        param()->MinChgGrowMv = c.minGrow;
        param()->MaxBatVol = 4200; // the high edge without a full battery
        // The item takes its readings from these board values, so they must be in place before the
        // call.
        ASSERT_EQ(kz_board_set_int("pmu.voltage_mv", c.volt), 0);
        ASSERT_EQ(kz_board_set_int("pmu.ntc", c.ntc), 0);
        ASSERT_EQ(kz_board_set_int("pmu.charge_ma", c.charge), 0);
        EXPECT_EQ(OtvFactoryBattTest(), 0);
        EXPECT_EQ(bits(FT_BYTE_POWER), c.bits);
        // The raw readings are stored whether or not they pass, the negative voltage included.
        EXPECT_EQ(result()->Voltage, c.volt);
        EXPECT_EQ(result()->Ntc, c.ntc);
        EXPECT_TRUE(log.contains("volt " + std::to_string(c.volt) + "  curr " + std::to_string(c.charge) + "  ntc " +
                                 std::to_string(c.ntc)));
    }
    EXPECT_TRUE(commands("0x80044d34").empty()); // never full
}

// Kept last of the battery cases: the full mark lasts for the process.
TEST_F(ItemTest, FullBatteryPassesChargeOnTheThirdCall)
{
    param()->IsHasBat = 1;
    ASSERT_EQ(kz_board_set_int("pmu.voltage_mv", 4300), 0);
    // With no charge current, the charge bit can come only from the full-battery path.
    ASSERT_EQ(kz_board_set_int("pmu.charge_ma", 0), 0);
    for (int call = 1; call <= 6; call++) {
        OtvFactoryBattTest();
        // The count starts over after it reaches three, so calls 3 and 6 pass, and the log line
        // below appears twice in six calls.
        EXPECT_EQ((bits(FT_BYTE_POWER) & FT_PWR_CHARGE) != 0, call % 3 == 0) << call;
        // Taken back after each call, otherwise the pass of call 3 would still show in calls 4 and
        // 5.
        Otv_Factory_ClearBits(FT_BYTE_POWER, FT_PWR_CHARGE);
    }
    EXPECT_EQ(log.count("++count==3,curvolt:4300,min:3300"), 2);
    EXPECT_EQ(kz_board_get_int("pmu.charge_set", -1), 0);
    // The command goes out on all six calls, not just on those that pass.
    EXPECT_EQ(commands("ip6303: 0x80044d34 0").size(), 6u);
}

TEST_F(ItemTest, SdCardSizeAfterTheReserve)
{
    // The reserve equals the one MVF_GetSDTotalSize in the fixture takes off, so a row's size
    // after the reserve is exact. The capacity is then rounded down to whole GiB: 3 GiB less one
    // byte gives 2 and fails, 3 GiB gives 3 and passes.
    const uint64_t reserve = 419430400ULL, gib = 1ULL << 30;
    struct Case {
        const char *what;
        bool readable;
        uint64_t total;
        uint32_t cap;
        bool pass;
    } cases[] = {
        {"just below 3 GiB", true, reserve + 3 * gib - 1, 2, false},
        {"at 3 GiB", true, reserve + 3 * gib, 3, true},
        {"a large card", true, reserve + 64 * gib, 64, true},
        {"unreadable (all ones)", false, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clearResult();
        log.clear();
        if (c.readable) {
            root.mkdirs("/mnt/sd");
            ASSERT_EQ(kz_fs_set_size("/mnt/sd", c.total, c.total / 2), 0);
        } else {
            // Without the folder the size query fails and MVF_GetSDTotalSize answers all ones. The
            // item must report that as capacity 0, not as a huge card.
            kztest::run("rm -rf " + root.path("/mnt/sd"));
        }
        EXPECT_EQ(OtvFactorySDTest(), 0);
        EXPECT_EQ(result()->SdCap, c.cap);
        EXPECT_EQ((bits(FT_BYTE_POWER) & FT_PWR_SD) != 0, c.pass);
        EXPECT_TRUE(log.contains("OtvFactorySDTest cap " + std::to_string(c.cap) + "  sdpass " +
                                 std::to_string(c.pass ? 1 : 0)));
    }
    // Once passed, the card is not asked again.
    root.mkdirs("/mnt/sd");
    // With the pass bit set beforehand the item returns before its log line, and the missing line
    // is what shows that the card was not queried.
    Otv_Factory_SetBits(FT_BYTE_POWER, FT_PWR_SD);
    log.clear();
    OtvFactorySDTest();
    EXPECT_FALSE(log.contains("OtvFactorySDTest"));
}

TEST_F(ItemTest, WifiAddress)
{
    // At this speed the one-second retry takes about 20 ms of real time. kz_clock_ms runs on the
    // same scaled clock, so the wait below still measures at least 1000.
    kz_clock_set_speed(50);
    // No address yet, none to read: 30 to the Wi-Fi module, one retry a
    // second later; with TestWIFI the item fails.
    param()->TestWIFI = 1;
    uint64_t t0 = kz_clock_ms();
    EXPECT_EQ(OtvFactoryWifiAutoTest(), 0);
    EXPECT_GE(kz_clock_ms() - t0, 1000u);
    EXPECT_TRUE(log.contains("MAC NULL"));
    EXPECT_TRUE(log.contains("get mac error "));
    std::vector<Sent> s = factorytest::sends();
    // A single send although the address is tried twice: the retry does not repeat the request.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].src, "md_factory");
    EXPECT_EQ(s[0].des, "md_wifictrl");
    EXPECT_EQ(s[0].id, 30u);
    EXPECT_EQ(s[0].len, 0);
    EXPECT_FALSE(bits(FT_BYTE_FUNC) & FT_FUNC_WIFI);
    // A failed read leaves twelve zeros in macstr. They do not count as a known address, since the
    // later call with TestWIFI on still asks and reads.
    EXPECT_STREQ(macstr, "000000000000");

    // TestWIFI 0 passes without an address.
    param()->TestWIFI = 0;
    OtvFactoryWifiAutoTest();
    EXPECT_TRUE(bits(FT_BYTE_FUNC) & FT_FUNC_WIFI);

    // With the interface's address.
    clearResult();
    // Dropped so that the counts below cover just the calls made with an address present.
    factorytest::clearSends();
    param()->TestWIFI = 1;
    root.write("/sys/class/net/wlan0/address", "02:4b:5a:00:a0:ff\n");
    OtvFactoryWifiAutoTest();
    EXPECT_TRUE(bits(FT_BYTE_FUNC) & FT_FUNC_WIFI);
    // The colons and the line end are gone from macstr, while the log keeps the form with colons.
    EXPECT_STREQ(macstr, "024b5a00a0ff");
    EXPECT_TRUE(log.contains("mac: 02:4b:5a:00:a0:ff  macstr 024b5a00a0ff"));
    EXPECT_EQ(factorytest::sends().size(), 1u);
    // Known now: asked no more.
    OtvFactoryWifiAutoTest();
    EXPECT_EQ(factorytest::sends().size(), 1u);
    // Put back because FactoryTest::SetUp does not reset the clock speed for the tests that
    // follow.
    kz_clock_set_speed(1);
}

TEST_F(ItemTest, AccGpsAndSpeech)
{
    ASSERT_EQ(kz_board_set_int("pmu.acc", 0), 0);
    param()->TestACC = 1;
    OtvFactoryAccTest();
    EXPECT_FALSE(bits(FT_BYTE_FUNC) & FT_FUNC_ACC);
    // The logged pair is the TestACC parameter followed by the state of the line.
    EXPECT_TRUE(log.contains("1,0"));
    ASSERT_EQ(kz_board_set_int("pmu.acc", 1), 0);
    OtvFactoryAccTest();
    EXPECT_TRUE(bits(FT_BYTE_FUNC) & FT_FUNC_ACC);
    clearResult();
    // With TestACC 0 the item passes although the line is low.
    param()->TestACC = 0;
    ASSERT_EQ(kz_board_set_int("pmu.acc", 0), 0);
    OtvFactoryAccTest();
    EXPECT_TRUE(bits(FT_BYTE_FUNC) & FT_FUNC_ACC);

    // GPS: off passes at once; on sends the start text to both modules.
    OtvFactoryGPSAutoTest();
    EXPECT_TRUE(bits(FT_BYTE_FUNC) & FT_FUNC_GPS);
    EXPECT_TRUE(factorytest::sends().empty());
    clearResult();
    param()->TestGPS = 3;
    param()->TestGPSTime = 120;
    param()->TestGPSSig = 30;
    param()->TestGPSNum = 4;
    OtvFactoryGPSAutoTest();
    // Starting the test does not pass it, so the bit stays clear after the call.
    EXPECT_FALSE(bits(FT_BYTE_FUNC) & FT_FUNC_GPS);
    std::vector<Sent> s = factorytest::sends();
    // Both modules get the same text, built from TestGPS, TestGPSTime, TestGPSSig and TestGPSNum
    // in that order. Its length of 11 is ten characters and the terminating zero.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].des, "md_edog");
    EXPECT_EQ(s[0].id, 341u);
    EXPECT_EQ(s[1].des, "md_ui");
    EXPECT_EQ(s[1].id, 340u);
    for (const Sent &x : s)
        EXPECT_EQ(x.data, std::string("3 120 30 4", 11));

    EXPECT_FALSE(bits(FT_BYTE_EXTRA) & FT_EXTRA_SPEECH);
    EXPECT_EQ(OtvFactoryTestSpeech(), 0);
    EXPECT_TRUE(bits(FT_BYTE_EXTRA) & FT_EXTRA_SPEECH);
    EXPECT_EQ(HandlerCurrentTest(), 0);
}

TEST_F(ItemTest, RequestsToTheModulesThatOwnTheHardware)
{
    OtvFactoryKeyTest();
    OtvFactoryCameraTest();
    OtvFactoryGetGsensorInfo();
    Otv_Factory_MicSpk_PlayBack();
    // Five messages come from four calls, because the key test asks both md_screen_off and
    // md_keyctrl. The order is part of the check.
    struct Want {
        const char *des;
        uint32_t id;
    } want[] = {{"md_screen_off", 346}, {"md_keyctrl", 346}, {"md_media", 346}, {"md_gsensor", 346}, {"md_media", 375}};
    std::vector<Sent> s = factorytest::sends();
    ASSERT_EQ(s.size(), 5u);
    for (size_t i = 0; i < s.size(); i++) {
        EXPECT_EQ(s[i].src, "md_factory") << i;
        EXPECT_EQ(s[i].des, want[i].des) << i;
        EXPECT_EQ(s[i].id, want[i].id) << i;
        EXPECT_EQ(s[i].len, 0) << i;
    }
    EXPECT_TRUE(s[2].hasData); // the camera request: an empty text
    // Without a send function nothing goes out and nothing breaks.
    factorytest::clearSends();
    // SetUp installs the recorder again for the next test, so clearing the pointer here has no
    // effect beyond this one.
    g_pMsgCallBack = nullptr;
    OtvFactoryKeyTest();
    OtvFactoryGPSAutoTest();
    EXPECT_TRUE(factorytest::sends().empty());
}

TEST_F(ItemTest, VersionDateAndSku)
{
    ASSERT_EQ(kz_board_set("version", "KZ580_DC_V2.1.0"), 0);
    // All three comparisons are exact. The version needs the leading F that the item puts before
    // the board's version and the same letter case, and the SKU fails with a trailing space or a
    // missing digit. The third row passes on the date alone, which shows that the checks are
    // independent.
    struct Case {
        const char *ver, *date, *sku;
        uint8_t func, extra;
    } cases[] = {
        {"FKZ580_DC_V2.1.0", nullptr, "52718046", FT_FUNC_VERSION | FT_FUNC_DATE, FT_EXTRA_SKU},
        {"KZ580_DC_V2.1.0", "2000-01-01", "52718046 ", 0, 0},
        {"fkz580_dc_v2.1.0", nullptr, "5271804", FT_FUNC_DATE, 0},
    };
    for (const Case &c : cases) {
        clearResult();
        snprintf(param()->FwVersion, 32, "%s", c.ver);
        // A null date stands for the value the item itself compares with, fetched at run time so
        // that the row matches whatever that date is.
        snprintf(param()->RelDate, 32, "%s", c.date ? c.date : Otv_Comm_GetRealDate());
        snprintf(param()->BranchId, 32, "%s", c.sku);
        OtvFactoryInfo();
        // The record holds the device's own values, not the expected ones from the parameters,
        // even where the comparison fails.
        EXPECT_STREQ(result()->Version, "FKZ580_DC_V2.1.0");
        EXPECT_STREQ(result()->Date, Otv_Comm_GetRealDate());
        EXPECT_STREQ(result()->Sku, "52718046");
        EXPECT_EQ(bits(FT_BYTE_FUNC), c.func) << c.ver;
        EXPECT_EQ(bits(FT_BYTE_EXTRA), c.extra) << c.sku;
        EXPECT_TRUE(log.contains(std::string("relver: FKZ580_DC_V2.1.0  ") + c.ver));
        EXPECT_TRUE(log.contains(std::string("relsku: 52718046  ") + c.sku));
    }
}

TEST_F(ItemTest, MmiPassRule)
{
    struct Bit {
        int byteIndex;
        uint8_t bit;
    };
    const Bit required[] = {
        {FT_BYTE_KEY, FT_KEY_GSNR_X},     {FT_BYTE_KEY, FT_KEY_GSNR_Y},      {FT_BYTE_KEY, FT_KEY_GSNR_Z},
        {FT_BYTE_KEY, FT_KEY_POWER},      {FT_BYTE_KEY, FT_KEY_MENU},        {FT_BYTE_KEY, FT_KEY_UP},
        {FT_BYTE_KEY, FT_KEY_DOWN},       {FT_BYTE_KEY, FT_KEY_OK},          {FT_BYTE_POWER, FT_PWR_CHARGE},
        {FT_BYTE_POWER, FT_PWR_NTC},      {FT_BYTE_POWER, FT_PWR_VOLTAGE},   {FT_BYTE_POWER, FT_PWR_SD},
        {FT_BYTE_POWER, FT_PWR_MICSPK},   {FT_BYTE_FUNC, FT_FUNC_WIFI},      {FT_BYTE_FUNC, FT_FUNC_GPS},
        {FT_BYTE_FUNC, FT_FUNC_FRONT_CAM}, {FT_BYTE_FUNC, FT_FUNC_REAR_CAM}, {FT_BYTE_FUNC, FT_FUNC_ACC},
        {FT_BYTE_FUNC, FT_FUNC_VERSION},  {FT_BYTE_FUNC, FT_FUNC_DATE},      {FT_BYTE_EXTRA, FT_EXTRA_SPEECH},
    };
    auto setAll = [&] {
        for (const Bit &b : required)
            Otv_Factory_SetBits(b.byteIndex, b.bit);
    };
    setAll();
    EXPECT_EQ(OtvFactoryMMIPassed(), 1); // LED and SKU clear: not needed
    // The lowest byte of the word is the key byte, followed by power, function and extra. 0xFF,
    // 0xCE, 0xEF and 0x08 hold 8, 5, 7 and 1 bits, the 21 entries of the list.
    EXPECT_EQ(Otv_Factory_ResultWord(), 0x08EFCEFFu);
    for (const Bit &b : required) {
        Otv_Factory_ClearBits(b.byteIndex, b.bit);
        EXPECT_EQ(OtvFactoryMMIPassed(), 0) << b.byteIndex << " " << int(b.bit);
        // Restores the bit just cleared, so the next round again lacks exactly one.
        setAll();
    }
}

TEST_F(ItemTest, ReportForASampleRecord)
{
    ASSERT_EQ(kz_board_set("version", "KZ580_DC_V1.2.3"), 0);
    // The 17 bytes are 16 digits and the line end, with no terminating zero; SetUp zeroed the
    // array, which ends the text. The serial drops the first two characters, so 88 is missing from
    // the PSN line.
    memcpy(uuid, "8899aabbccddeeff\n", 17); // as read from the uid line
    snprintf(macstr, sizeof macstr, "024b5a00a0ff");
    FACTORY_TEST_RESULT *r = result();
    r->GsnrX = 10;
    r->GsnrY = -20;
    r->GsnrZ = 990;
    r->Voltage = 3900;
    r->Ntc = 25;
    r->LeftTime = 321;
    Otv_Factory_SetBits(FT_BYTE_KEY, FT_KEY_GSNR_X | FT_KEY_GSNR_Z | FT_KEY_POWER | FT_KEY_MENU | FT_KEY_UP |
                                         FT_KEY_DOWN); // OK key missing
    Otv_Factory_SetBits(FT_BYTE_POWER, FT_PWR_CHARGE | FT_PWR_SD);
    Otv_Factory_SetBits(FT_BYTE_FUNC, FT_FUNC_WIFI | FT_FUNC_REAR_CAM | FT_FUNC_VERSION);
    Otv_Factory_SetBits(FT_BYTE_EXTRA, FT_EXTRA_LED);
    const std::string date = Otv_Comm_GetRealDate();
    // The empty third line comes from the line end kept in the serial. An item with a value prints
    // it before its verdict, so 3900 reads F because the voltage bit is clear. SPEECH does not
    // follow its bit, which is clear here too.
    const std::vector<std::string> lines = {
        "AUTO_TEST_INFO:", "PSN:7286-99aabbccddeeff", "", "MAC:024b5a00a0ff", "GSENSOR_X:10=P",
        "GSENSOR_Y:-20=F", "GSENSOR_Z:990=P", "PWR_KEY:F", "BAT_CHG:P", "BAT_VOL:3900=F", "BAT_NTC:25=F",
        "SDCARD:P", "MIC_SPK:F", "WIFI:P", "GPS:F", "F_CAMERA:F", "R_CAMERA:P", "LED:P", "ACC:F", "ADAS:P",
        "SPEECH:P", "VERSION:KZ580_DC_V1.2.3=P", "DATE:" + date + "=F", "SKU:52718046=F", "TIME:321", "OK\r",
    };
    for (int ui = 0; ui < 2; ui++) {
        // The interface's form differs from the station's by one more tab in front of a line.
        std::string lead = ui ? " \t\t\t" : " \t\t";
        std::string want;
        // The heading and the empty line after the serial take no lead.
        for (size_t i = 0; i < lines.size(); i++)
            want += (i == 0 || i == 2 ? "" : lead) + lines[i] + "\n";
        char buf[FACTORY_REPORT_STATION];
        int n = OtvFactoryBuildReport(buf, sizeof buf, ui);
        EXPECT_EQ(std::string(buf, size_t(n)), want);
    }
    // Building the report also fills the PSN field of the test info, line end included.
    EXPECT_STREQ(info()->PSN, "7286-99aabbccddeeff\n");

    // PWR_KEY needs the power key and all four keys.
    Otv_Factory_SetBits(FT_BYTE_KEY, FT_KEY_OK);
    char buf[FACTORY_REPORT_STATION];
    OtvFactoryBuildReport(buf, sizeof buf, 0);
    EXPECT_NE(std::string(buf).find("PWR_KEY:P\n"), std::string::npos);
    // The four keys are still set, so the F that follows comes from the power key alone.
    Otv_Factory_ClearBits(FT_BYTE_KEY, FT_KEY_POWER);
    OtvFactoryBuildReport(buf, sizeof buf, 0);
    EXPECT_NE(std::string(buf).find("PWR_KEY:F\n"), std::string::npos);
}

TEST_F(ItemTest, InterfaceReportIsCutAt511Characters)
{
    // The longest version, serial and values make the interface's form
    // longer than its buffer.
    ASSERT_EQ(kz_board_set("version", std::string(63, 'V').c_str()), 0);
    // INT32_MIN is the longest decimal an int32_t can print, 11 characters with its sign.
    result()->GsnrX = result()->GsnrY = result()->GsnrZ = INT32_MIN;
    result()->Voltage = result()->Ntc = INT32_MIN;
    result()->LeftTime = INT32_MAX;
    // Both arrays are filled to the last byte and hold no terminating zero, so the report must
    // limit its reads by the array sizes.
    memset(uuid, 'u', sizeof uuid);
    memset(macstr, 'm', sizeof macstr);
    char full[2048];
    // A buffer large enough for the whole text gives the reference. If it were not longer than 511
    // characters, the cut below would go untested.
    int whole = OtvFactoryBuildReport(full, sizeof full, 1);
    ASSERT_GT(whole, 511);
    EXPECT_EQ(std::string(info()->PSN), "7286-" + std::string(26, 'u')); // 31 characters
    EXPECT_EQ(SendMMITestResultToUi(), 0);
    std::vector<Sent> s = factorytest::sends();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].des, "md_ui");
    EXPECT_EQ(s[0].id, 343u);
    // The length counts characters without a terminating zero, unlike the GPS start text, and the
    // data is the plain beginning of the full report.
    EXPECT_EQ(s[0].len, 511);
    EXPECT_EQ(s[0].data, std::string(full, 511));
    EXPECT_TRUE(log.contains("factory test result AUTO_TEST_INFO:\n \t\t\tPSN:7286-uuu"));
}

TEST_F(ItemTest, BitsChangedFromFourThreadsAtOnce)
{
    // Each thread owns one bit of each byte and flips it; no change is lost.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    // Thread t owns bits t and t + 4, so together the four threads cover a whole byte without
    // sharing a bit. They do share the bytes, and there an update that is not atomic would
    // overwrite another thread's change.
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t, &ready] {
            ready++;
            // Holds the threads until all four have started, so that their loops overlap.
            while (ready.load() < 4) {
            }
            for (int i = 0; i < 2000; i++) {
                for (int b = 0; b < 4; b++) {
                    Otv_Factory_SetBits(b, uint8_t(1u << t));
                    Otv_Factory_ClearBits(b, uint8_t(1u << (t + 4)));
                    // The upper bit is put to 0 in all rounds but the last, where i is 1999 and it
                    // becomes 1. With the lower bits from SetBits, the bytes must end at 0xFF, and
                    // a lost update near the end would leave a gap.
                    Otv_Factory_PutBits(b, uint8_t(1u << (t + 4)), i == 1999);
                }
            }
        });
    }
    // The bytes are read only after the joins, when no thread can change them any more.
    for (std::thread &th : threads)
        th.join();
    for (int b = 0; b < 4; b++)
        EXPECT_EQ(bits(b), 0xFF) << b;
}

} // namespace
