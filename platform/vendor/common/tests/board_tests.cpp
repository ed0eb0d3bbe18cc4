/*
 * Exercises the board, process and file helpers against a temporary root instead of the device's
 * own files. Each test creates a kztest::TempRoot before its first helper call and keeps it alive
 * while the helpers run. Inputs are planted as files below that root, the C functions are called,
 * and the outcome is read back through return values, the board state or the command log. The
 * tests therefore also pin down the state file's key=value format and the text of the log lines.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "kz_board.h"
#include "kz_common.h"
#include "kz_test.h"

namespace {

TEST(Board, DefaultsAndStateFile)
{
    kztest::TempRoot root;
    // No state file has been written yet, so the checks up to the first write pin the built-in
    // defaults.
    EXPECT_EQ(std::string(kz_board_state_path()), root.dir() + "/.host/board_state");
    EXPECT_EQ(kz_gpio_ChkACCPower(), 0);
    EXPECT_EQ(kz_gpio_ChkVBusPower(), 0);
    EXPECT_EQ(GetACCStatusFromUboot(), 1);
    EXPECT_EQ(get_rtc_year(), 126);
    EXPECT_EQ(GetBootReason(), 0);
    EXPECT_EQ(DebugMode_IsDebug(), 0);

    // another process changes the state while we run
    root.write("/.host/board_state", "acc=0\nvbus=0\nacc_uboot=-1\nrtc_year=70\nboot_reason=1\ndebug=1\n"
                                     "cfg.video_quality=2\ncfg.lang=en\nwifi.ssid=KZ-CAM\nwifi.password=12345678\n");
    // The power inputs read inverted: acc=0 and vbus=0 in the file are reported as 1. The new
    // values must show without any reload call.
    EXPECT_EQ(kz_gpio_ChkACCPower(), 1);
    EXPECT_EQ(kz_gpio_ChkVBusPower(), 1);
    EXPECT_LT(GetACCStatusFromUboot(), 0);
    EXPECT_EQ(get_rtc_year(), 70);
    EXPECT_EQ(GetBootReason(), 1);
    EXPECT_EQ(DebugMode_IsDebug(), 1);
    EXPECT_EQ(getSqlConfigValue("video_quality"), 2);
    // A missing key reads as 0 through the integer getter; only the string getter tells it apart,
    // with -1.
    EXPECT_EQ(getSqlConfigValue("unknown"), 0);
    char buf[64];
    EXPECT_EQ(getSqlConfigStrValue("lang", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "en");
    EXPECT_EQ(getSqlConfigStrValue("nothing", buf, sizeof buf), -1);
    char small[3];
    EXPECT_EQ(getSqlConfigStrValue("video_quality", small, sizeof small), 0);
    char ssid[64], pw[64];
    EXPECT_EQ(getWiFiSqlConfigValue(ssid, pw), 0);
    EXPECT_STREQ(ssid, "KZ-CAM");
    EXPECT_STREQ(pw, "12345678");

    EXPECT_EQ(ClearGSensorBootReason(), 0);
    EXPECT_EQ(GetBootReason(), 0);
    EXPECT_EQ(kz_board_get_int("acc", 5), 0); // other keys survive a write
    // The state file holds one entry per line, so a line break in a key or value would split the
    // entry; both are refused.
    EXPECT_EQ(kz_board_set("bad\nkey", "1"), -1);
    EXPECT_EQ(kz_board_set("k", "two\nlines"), -1);
    EXPECT_EQ(kz_board_set("gpio7", "1"), 0);
    // Pin 7 is backed by the key "gpio7", so a plain board write is visible through the GPIO
    // getter.
    EXPECT_EQ(kz_gpio_get_val(7), 1);
    EXPECT_EQ(kz_gpio_set_val(7, 0), 0);
    EXPECT_EQ(kz_gpio_get_val(7), 0);
    EXPECT_EQ(kz_gpio_get_val(-1), -1);
}

TEST(Board, ActionsAreRecorded)
{
    kztest::TempRoot root;
    EXPECT_EQ(ScreenPower_Off(), 0);
    EXPECT_EQ(kz_board_get_int("screen", 1), 0);
    EXPECT_EQ(ScreenPower_On(), 0);
    EXPECT_EQ(kz_board_get_int("screen", 0), 1);
    EXPECT_EQ(KZ_PowerOff(), 0);
    EXPECT_EQ(KZ_AutoReboot(), 0);
    EXPECT_EQ(SetPowerOffReason(8), 0);
    EXPECT_EQ(KZ_MoveConfigDBFromParam("/config/config.db"), 1);
    EXPECT_EQ(set_rtc_time(nullptr), nullptr);
    EXPECT_EQ(kz_gpio_set_val(3, 1), 0);
    std::string log = kztest::readFile(kz_command_log_path());
    // Each line is searched for on its own, so their order in the log is not checked; a failure
    // prints the missing line.
    for (const char *l : {"board: ScreenPower_Off\n", "board: ScreenPower_On\n", "board: KZ_PowerOff\n",
                          "board: KZ_AutoReboot\n", "board: SetPowerOffReason 8\n",
                          "board: KZ_MoveConfigDBFromParam /config/config.db\n", "board: set_rtc_time\n",
                          "board: kz_gpio_set_val 3 1\n"})
        EXPECT_NE(log.find(l), std::string::npos) << l;
}

TEST(Board, ShareInfoBoundsAndDebugEnv)
{
    kztest::TempRoot root;
    EXPECT_EQ(Otv_ShareInfo_Open(), 0);
    unsigned char rec[48], back[48];
    for (int i = 0; i < 48; ++i)
        rec[i] = (unsigned char)i;
    EXPECT_EQ(Otv_ShareInfo_Write_PartInfo(rec, 48, 0), 0);
    uint32_t rear = 1;
    // Replaces bytes 44 to 47 of the 48-byte record. The first 44 must survive, and the last 4
    // must read back as 1.
    EXPECT_EQ(Otv_ShareInfo_Write_PartInfo(&rear, 4, 44), 0);
    EXPECT_EQ(Otv_ShareInfo_Read_PartInfo(back, 48, 0), 0);
    EXPECT_EQ(memcmp(back, rec, 44), 0);
    uint32_t got;
    memcpy(&got, back + 44, 4);
    EXPECT_EQ(got, 1u);
    // Range checks: 44 + 8 = 52 passes the end at 48, a length of 49 is one byte too long, and a
    // negative offset is refused.
    EXPECT_EQ(Otv_ShareInfo_Write_PartInfo(rec, 8, 44), -1);
    EXPECT_EQ(Otv_ShareInfo_Read_PartInfo(back, 49, 0), -1);
    EXPECT_EQ(Otv_ShareInfo_Read_PartInfo(back, 4, -1), -1);
    EXPECT_GT(strlen(OtvGetDashcamVer()), 0u);

    setenv("KZ_DASHCAM_DEBUG", "1", 1);
    EXPECT_EQ(DebugMode_IsDebug(), 1);
    // The answer must change back at once, so the variable has to be looked up on each call.
    unsetenv("KZ_DASHCAM_DEBUG");
    EXPECT_EQ(DebugMode_IsDebug(), 0);
}

TEST(Processes, PidLookupAndPrograms)
{
    int pid = -1;
    {
        // without a proc folder under the root, the real table
        kztest::TempRoot root;
        // The test looks up its own thread name. Another process may share it and be found first,
        // so only a positive pid is required.
        char self[16] = {0};
        pthread_getname_np(pthread_self(), self, sizeof self);
        ASSERT_EQ(GetProcessPid(self, &pid), 0);
        EXPECT_GT(pid, 0);
        // a simulated table
        root.write("/proc/4242/comm", "kz_dashcam_gui\n");
        // Has the same name as 4242 but is not a number, so the lookup has to skip it whichever
        // entry is listed first.
        root.write("/proc/self/comm", "kz_dashcam_gui\n");
        EXPECT_EQ(GetProcessPid("kz_dashcam_gui", &pid), 0);
        EXPECT_EQ(pid, 4242);
        EXPECT_EQ(GetProcessPid("absent", &pid), -1);
        // A failed lookup must overwrite the 4242 left from the previous call.
        EXPECT_EQ(pid, 0);

        char cwd[4096];
        ASSERT_NE(GetCurPath(cwd, sizeof cwd), nullptr);
        // In the root directory the path is stripped to an empty string; index 0 then tests the
        // terminator.
        EXPECT_NE(cwd[strlen(cwd) ? strlen(cwd) - 1 : 0], '/');
        // One byte has room for the terminator only, so getcwd fails.
        EXPECT_EQ(GetCurPath(cwd, 1), nullptr);

        std::string marker = root.path("/made");
        char *av[] = {(char *)"touch", (char *)marker.c_str(), nullptr};
        EXPECT_EQ(CreateProcesss("/usr/bin/touch", av), 0);
        EXPECT_TRUE(root.exists("/made"));
        char *fail[] = {(char *)"false", nullptr};
        EXPECT_NE(CreateProcWithoutCloseFD("false", fail), 0);
        EXPECT_NE(kztest::readFile(kz_command_log_path()).find("cmd: /usr/bin/touch " + marker), std::string::npos);
    }
}

TEST(Files, CheckFilesAndThumb)
{
    kztest::TempRoot root;
    root.write("/mnt/sd/Normal/F/20240101_000000_0001.mp4", "x");
    // A folder whose name ends in the searched extension, to show that the name alone does not
    // count as a match.
    root.mkdirs("/mnt/sd/Normal/F/dir.jpg");
    EXPECT_EQ(CheckFilesInFolder("/mnt/sd/Normal/F", ".mp4"), 0);
    EXPECT_EQ(CheckFilesInFolder("/mnt/sd/Normal/F", ".jpg"), -1); // a folder is not a file
    EXPECT_EQ(CheckFilesInFolder("/mnt/sd/none", ".mp4"), -1);
    // Filled beforehand so that the last check proves the buffer is emptied even when no thumbnail
    // is made.
    char out[64] = "junk";
    EXPECT_EQ(CreateThumbFile("/mnt/sd/Normal/F/20240101_000000_0001.mp4", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

} // namespace
