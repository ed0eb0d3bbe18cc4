// PMU access against the simulated IP6303 node.
#include "factory_fixture.h"

namespace {

using factorytest::FactoryTest;

// Creates the device node in the test root before each case, because the PMU code reports "not
// exist" and does not open without it.
class PmuTest : public FactoryTest {
protected:
    void SetUp() override
    {
        FactoryTest::SetUp();
        root.write("/dev/ip_6303", "");
    }
};

// Values are put into the board state first and must come back through the PMU calls, so the whole
// path to the simulated driver is covered. ACC and type are not set here and answer with the
// board's default of 1.
TEST_F(PmuTest, OperationsAnswerTheBoardsValues)
{
    ASSERT_EQ(kz_board_set_int("pmu.voltage_mv", 4012), 0);
    ASSERT_EQ(kz_board_set_int("pmu.charge_ma", 420), 0);
    ASSERT_EQ(kz_board_set_int("pmu.ntc", 31), 0);
    ASSERT_EQ(kz_board_set_int("pmu.dcin", 0), 0);
    ASSERT_EQ(kz_board_set_int("pmu.pwrkey", 1), 0);
    EXPECT_EQ(Otv_Pmu_IsDcIn(), 0);
    EXPECT_TRUE(log.contains("ret 0"));
    EXPECT_EQ(Otv_Pmu_IsAccOn(), 1);
    EXPECT_EQ(Otv_Pmu_GetType(), 1);
    // The argument 7 has no influence on the answer; the other cases pass 0 and get the board's
    // voltage as well.
    EXPECT_EQ(Otv_Pmu_GetVoltage(7), 4012);
    EXPECT_EQ(Otv_Pmu_GetChargeCurrent(), 420u);
    EXPECT_EQ(Otv_Pmu_GetNtcTemperature(), 31);
    EXPECT_EQ(Otv_Pmu_IsPowerKeyPressed(), 1);
    // One comparison checks text and order together, and shows that the DC, ACC and type calls
    // before it write nothing to standard output. Taking the output also empties it, so the next
    // check sees only "pwrkey:UP".
    EXPECT_EQ(takeStdout(), "4012 mv\n420 mA\n31 du\npwrkey:DOWN\n");
    ASSERT_EQ(kz_board_set_int("pmu.pwrkey", 0), 0);
    EXPECT_EQ(Otv_Pmu_IsPowerKeyPressed(), 0);
    EXPECT_EQ(takeStdout(), "pwrkey:UP\n");

    // Settings go back into the board state.
    EXPECT_EQ(Otv_Pmu_SetChargeCurrent(300), 300);
    EXPECT_TRUE(log.contains("300 mA"));
    EXPECT_EQ(kz_board_get_int("pmu.charge_set", -1), 300);
    // The capacity takes no argument: 250 is returned, printed and stored in the board state.
    EXPECT_EQ(Otv_Pmu_SetCap(), 250);
    EXPECT_EQ(takeStdout(), ":250 mA\n");
    EXPECT_EQ(kz_board_get_int("pmu.cap", -1), 250);
    EXPECT_EQ(Otv_Pmu_GetBootRes(), 0);
    EXPECT_EQ(Otv_Pmu_SetPowerOffTimeOut(), 0);

    // Each request with its number as the driver fixes it.
    for (const char *req : {"0x80044d89 0", "0x80044d88 1", "0x40044d52 1", "0x40044d35 4012", "0x40044d36 420",
                            "0x40044d51 31", "0x80044d94 1", "0x80044d34 300", "0x40044d87 250"})
        EXPECT_EQ(commands(std::string("ip6303: ") + req).size(), 1u) << req;
}

// The driver's value is reduced to 0 or 1; 5 and the negative -3 both come out as 1.
TEST_F(PmuTest, TypeMapsAnyNonZeroValueToOne)
{
    for (auto c : {std::pair<int, int>{0, 0}, {1, 1}, {5, 1}, {-3, 1}}) {
        ASSERT_EQ(kz_board_set_int("pmu.type", c.first), 0);
        EXPECT_EQ(Otv_Pmu_GetType(), c.second) << c.first;
    }
}

// While the device cannot be opened, ACC and DC input answer 1, the other calls here 0, and no
// request reaches the driver. A failed open is not remembered: a later call tries again.
TEST_F(PmuTest, WithoutTheDeviceTheNotOpenResultsThenItOpensOnce)
{
    unlink(root.path("/dev/ip_6303").c_str());
    ASSERT_EQ(kz_board_set_int("pmu.present", 0), 0);
    EXPECT_EQ(Otv_Pmu_IsAccOn(), 1);
    EXPECT_EQ(Otv_Pmu_IsDcIn(), 1);
    EXPECT_EQ(Otv_Pmu_GetVoltage(0), 0);
    EXPECT_EQ(Otv_Pmu_GetType(), 0);
    EXPECT_EQ(Otv_Pmu_SetChargeCurrent(100), 0);
    EXPECT_EQ(Otv_Pmu_IsPowerKeyPressed(), 0);
    std::string out = takeStdout();
    EXPECT_NE(out.find("/dev/ip_6303 not exist\nopen [/dev/ip_6303] failed\n"
                       "pmu not initialized, please initialized first\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(log.contains("pmu not initialized, please initialized first"));
    EXPECT_TRUE(commands("ip6303:").empty());

    // Present again: the next call opens it and it stays open.
    root.write("/dev/ip_6303", "");
    ASSERT_EQ(kz_board_set_int("pmu.present", 1), 0);
    EXPECT_EQ(Otv_Pmu_GetVoltage(0), 3900);
    EXPECT_EQ(takeStdout(), "3900 mv\n");
    // The device is withdrawn once more, yet the temperature still arrives, because the descriptor
    // from the call before is reused instead of opened anew.
    ASSERT_EQ(kz_board_set_int("pmu.present", 0), 0);
    EXPECT_EQ(Otv_Pmu_GetNtcTemperature(), 25);
}

// Unlike a device that is not open, a request that fails makes ACC and DC input answer 0, not 1.
// The failing requests are listed by number, separated by commas or spaces.
TEST_F(PmuTest, AFailingRequestReturnsZeroWithItsText)
{
    ASSERT_EQ(kz_board_set("pmu.fail", "0x40044D35, 0x40044D36 0x40044D51 0x80044D88 0x80044D89"), 0);
    EXPECT_EQ(Otv_Pmu_GetVoltage(0), 0);
    EXPECT_EQ(Otv_Pmu_GetChargeCurrent(), 0u);
    EXPECT_EQ(Otv_Pmu_GetNtcTemperature(), 0);
    EXPECT_EQ(Otv_Pmu_IsAccOn(), 0);
    EXPECT_EQ(Otv_Pmu_IsDcIn(), 0);
    EXPECT_EQ(takeStdout(), "Otv_Pmu_GetVoltage failed Input/output error\n"
                            "Otv_Pmu_GetChargeCurrent failed Input/output error\n"
                            "Otv_Pmu_GetNtcTemperature failed Input/output error\nfailed\n");
    EXPECT_TRUE(log.contains("failed"));
    // The descriptor stays open: the other requests still answer.
    EXPECT_EQ(Otv_Pmu_GetType(), 1);
}

// The board says ACC is off throughout. Writing 567 to the test file makes Otv_Pmu_IsAccOn answer
// 1 all the same, and writing 0 brings the board's own answer back.
TEST_F(PmuTest, SimulatedAccThroughTheTestFile)
{
    // The shell's echo creates the file but not its directories, so these have to exist first.
    root.mkdirs("/sys/class/power_supply/battery/subsystem/battery/device/ip6303");
    ASSERT_EQ(kz_board_set_int("pmu.acc", 0), 0);
    EXPECT_EQ(Otv_Pmu_IsAccOn(), 0);
    EXPECT_EQ(Otv_Setsimulate_acc(1), 0);
    const std::string test = root.path(OTV_PMU_ACC_TEST_FILE);
    EXPECT_EQ(commands("echo 567 > " + test).size(), 1u);
    EXPECT_EQ(root.read(OTV_PMU_ACC_TEST_FILE), "567\n");
    EXPECT_EQ(Otv_Pmu_IsAccOn(), 1);
    EXPECT_EQ(Otv_Setsimulate_acc(0), 0);
    EXPECT_EQ(commands("echo 0 > " + test).size(), 1u);
    EXPECT_EQ(Otv_Pmu_IsAccOn(), 0);
}

TEST_F(FactoryTest, LayoutRootWritesTheFactoryDevicesFromTheBoardState)
{
    const std::string tool = KZ_BOARD_FILES;
    // The part of the tool's path before its last "/bin/" is the first argument, the test root the
    // second. Output is discarded; the exit status alone tells whether the run worked.
    const std::string layout = std::string(KZ_LAYOUT_ROOT) + " " + tool.substr(0, tool.rfind("/bin/")) + " " +
                               root.dir() + " >/dev/null 2>&1";
    // Defaults: the node, a level board, the fixed address.
    int status = -1;
    kztest::run(layout, &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(root.exists("/dev/ip_6303"));
    EXPECT_TRUE(root.exists("/sys/class/power_supply/battery/subsystem/battery/device/ip6303"));
    EXPECT_EQ(root.read("/proc/gsensor"), "x:0,y:0,z:1000\n");
    unsigned char m[6] = {0};
    EXPECT_EQ(otv_QJV_Get_Wlan_Mac(m), 0);
    // The address contains zero bytes, so both strings are built with an explicit length of 6; a C
    // string would end at the first zero.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m), 6), std::string("\x02\x4b\x5a\x00\x00\x01", 6));

    // Changed keys: the text rewritten, no node, no address.
    ASSERT_EQ(kz_board_set("pmu.present", "0"), 0);
    ASSERT_EQ(kz_board_set("gsensor.x", "12"), 0);
    ASSERT_EQ(kz_board_set("gsensor.z", "-990"), 0);
    ASSERT_EQ(kz_board_set("net.wlan0.mac", ""), 0);
    // The second run works on the root the first one filled, so it has to remove the node and the
    // address file and not merely skip creating them.
    kztest::run(layout, &status);
    ASSERT_EQ(status, 0);
    EXPECT_FALSE(root.exists("/dev/ip_6303"));
    EXPECT_EQ(root.read("/proc/gsensor"), "x:12,y:0,z:-990\n");
    EXPECT_FALSE(root.exists("/sys/class/net/wlan0/address"));
    EXPECT_EQ(otv_QJV_Get_Wlan_Mac(m), -1);
    EXPECT_TRUE(log.contains("get mac error "));
}

} // namespace
