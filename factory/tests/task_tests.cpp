// The factory task, its judgement and its stations on the platform clock's
// manual mode: every sleep of the task is let through by the case, so no
// real second passes.
#include "md_fixture.h"

#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <thread>
#include <unistd.h>

#include "kz_root.h"
#include "kz_test.h"

using namespace factorytest;

namespace {

class TaskTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        root.write("/sys/class/net/wlan0/address", "02:4b:5a:00:00:01\n");
    }
    // The parameter file with the entries given ("Name=value" each).
    void params(const std::vector<std::string> &entries)
    {
        std::string text;
        for (const std::string &e : entries)
            text += e + "\\\n";
        root.write("/mnt/sd/OTV_FACTORY_MODE.txt", text);
    }
    // Every bit of the MMI pass rule but `missing` of byte `byte`.
    void allBitsBut(int byte, uint8_t missing)
    {
        const uint8_t all[4] = {0xFF, FT_PWR_CHARGE | FT_PWR_NTC | FT_PWR_VOLTAGE | FT_PWR_SD | FT_PWR_MICSPK,
                                FT_FUNC_WIFI | FT_FUNC_GPS | FT_FUNC_FRONT_CAM | FT_FUNC_REAR_CAM | FT_FUNC_ACC |
                                    FT_FUNC_VERSION | FT_FUNC_DATE,
                                FT_EXTRA_SPEECH};
        for (int b = 0; b < 4; b++)
            Otv_Factory_SetBits(b, uint8_t(all[b] & (b == byte ? ~missing : 0xFF)));
        Otv_Factory_ClearBits(byte, missing);
    }
    // Lets the task through the start-up sleep and `turns` turns (the
    // first turn of an MMI station sleeps twice).
    void turns(int n)
    {
        for (int i = 0; i < n; i++)
            ASSERT_TRUE(step());
        ASSERT_TRUE(waitSleeping());
    }
    std::string record() { return root.read("/mnt/sd/OTV_Factory.res"); }
};

} // namespace

// SMT station: all items pass in the third turn; "SMT89=P" is written in
// that turn and stage 14 is reached on the next.
TEST_F(TaskTest, SmtStationPassesInTheThirdTurn)
{
    params({"SelWS=1", "MaxTestTime=600", "TestResetKey=0", "AutoTestMicSpk=2"});
    startTask();
    turns(1); // start-up sleep after 348
    EXPECT_EQ(sent("md_ui", MD_FACTORY_UI_OTHER), 1);
    EXPECT_EQ(sent("md_gsensor", MD_FACTORY_GSENSOR_DUMP), 1);
    EXPECT_EQ(sent("md_config", MD_FACTORY_CONFIG_GET), 1);
    EXPECT_EQ(OtvGetFactoryWorkMode(), 1);
    turns(2); // turn 1 (and its first-turn sleep): stage 5 -> 6 with all tests
    EXPECT_EQ(OtvGetFactoryModeStage(), OTV_FACTORY_MODE_STAGE_MMI);
    EXPECT_EQ(sent("md_ui", MD_FACTORY_MMI_START), 1);
    EXPECT_EQ(sent("md_media", MD_FACTORY_RUSULT), 1);
    EXPECT_EQ(sent("md_keyctrl", MD_FACTORY_RUSULT), 1);
    turns(1); // turn 2: not passed yet
    EXPECT_EQ(OtvGetFactoryModeStage(), OTV_FACTORY_MODE_STAGE_MMI);
    allBitsBut(FT_BYTE_KEY, 0);
    turns(1); // turn 3: passed, written
    EXPECT_EQ(OtvGetFactoryModeStage(), OTV_FACTORY_MODE_STAGE_PASSED);
    ASSERT_EQ(record().size(), 92u);
    EXPECT_EQ(record()[66], 'P');
    EXPECT_EQ(replies(), "OK\n"); // the write's reply reached the port
    turns(1);
    EXPECT_EQ(OtvGetFactoryModeStage(), OTV_FACTORY_MODE_STAGE_DONE);
    EXPECT_EQ(result()->StationResult, 1);
    EXPECT_EQ(sent("md_edog", MD_FACTORY_EDOG_NOTICE), 1);
    EXPECT_EQ(sent("md_ui", MD_FACTORY_MMI_REPORT), 4);
    EXPECT_TRUE(log.contains("TestResult=0x"));
    EXPECT_TRUE(log.contains("(596S)"));
    EXPECT_NE(takeStdout().find("factory test stage change: 6 -> 12"), std::string::npos);
}

// One item never passes: stage 6 lasts until the left time is 0.
TEST_F(TaskTest, SmtStationTimesOut)
{
    params({"SelWS=1", "MaxTestTime=6", "TestResetKey=0", "AutoTestMicSpk=2"});
    startTask();
    turns(3);
    allBitsBut(FT_BYTE_FUNC, FT_FUNC_REAR_CAM);
    int n = 0;
    while (OtvGetFactoryModeStage() == OTV_FACTORY_MODE_STAGE_MMI && n++ < 20)
        turns(1);
    EXPECT_EQ(result()->LeftTime, 0u);
    EXPECT_EQ(OtvGetFactoryModeStage(), OTV_FACTORY_MODE_STAGE_FAIL);
    EXPECT_TRUE(log.contains("timeout!"));
    turns(1);
    EXPECT_EQ(OtvGetFactoryModeStage(), OTV_FACTORY_MODE_STAGE_DONE);
    EXPECT_EQ(result()->StationResult, 0);
    EXPECT_EQ(record()[66], 'F');
}

// The stage walk without AutoTestMicSpk 2: 5 -> 7 until the power key
// answered, 3 (playback), 6.
TEST_F(TaskTest, StagesThroughPowerKeyAndPlayback)
{
    params({"SelWS=1", "MaxTestTime=600", "TestResetKey=0", "NeedPlayback=1"});
    startTask();
    turns(3);
    EXPECT_EQ(OtvGetFactoryModeStage(), OTV_FACTORY_MODE_STAGE_POWERKEY);
    turns(1);
    EXPECT_EQ(OtvGetFactoryModeStage(), OTV_FACTORY_MODE_STAGE_POWERKEY);
    msg("md_screen_off", MD_FACTORY_RUSULT, "PWR:P");
    turns(1);
    EXPECT_EQ(OtvGetFactoryModeStage(), OTV_FACTORY_MODE_STAGE_PLAYBACK);
    turns(1);
    EXPECT_EQ(OtvGetFactoryModeStage(), OTV_FACTORY_MODE_STAGE_MMI);
    EXPECT_EQ(sent("md_media", 375), 1);
    EXPECT_NE(Otv_Factory_GetBits(FT_BYTE_POWER) & FT_PWR_MICSPK, 0);
}

// The assembly station writes its pass flag on the turn after the pass.
TEST_F(TaskTest, AssemblyStationWritesOnTheNextTurn)
{
    params({"SelWS=2", "MaxTestTime=600", "TestResetKey=0", "AutoTestMicSpk=2", "AutoStage=1"});
    startTask();
    turns(1);
    EXPECT_EQ(sent("md_ui", MD_FACTORY_UI_ASSY), 1);
    turns(2);
    EXPECT_EQ(OtvGetFactoryModeStage(), OTV_FACTORY_MODE_STAGE_MMI);
    allBitsBut(FT_BYTE_KEY, 0);
    turns(1);
    EXPECT_EQ(OtvGetFactoryModeStage(), OTV_FACTORY_MODE_STAGE_PASS);
    EXPECT_FALSE(root.exists("/mnt/sd/OTV_Factory.res"));
    turns(1);
    EXPECT_EQ(OtvGetFactoryModeStage(), OTV_FACTORY_MODE_STAGE_PASSED);
    EXPECT_EQ(record()[68], 'P');
    turns(1);
    EXPECT_EQ(OtvGetFactoryModeStage(), OTV_FACTORY_MODE_STAGE_DONE);
    EXPECT_EQ(result()->StationResult, 1);
    EXPECT_EQ(commands("echo 123456 > " + root.path("/mnt/mmc/OTV_FACTORY_GPS.txt")).size(), 1u);
}

// The reset-key marker: made at the first start (stage 1), found, removed
// and stage 6 at the second; without the step stage 5 and no marker.
TEST_F(TaskTest, ResetKeyMarkerOnFirstAndSecondStart)
{
    for (const char *ws : {"SelWS=1", "SelWS=2"}) {
        SCOPED_TRACE(ws);
        params({ws, "TestResetKey=1"});
        OtvFactoryModeJudge();
        EXPECT_EQ(OtvGetFactoryModeStage(), OTV_FACTORY_MODE_STAGE_RESETKEY);
        EXPECT_TRUE(root.exists("/mnt/sd/OTV_FACTORY_RESET.txt"));
        OtvFactoryModeJudge();
        EXPECT_EQ(OtvGetFactoryModeStage(), OTV_FACTORY_MODE_STAGE_MMI);
        EXPECT_FALSE(root.exists("/mnt/sd/OTV_FACTORY_RESET.txt"));
        params({ws, "TestResetKey=0"});
        OtvFactoryModeJudge();
        EXPECT_EQ(OtvGetFactoryModeStage(), OTV_FACTORY_MODE_STAGE_FIRST);
        EXPECT_FALSE(root.exists("/mnt/sd/OTV_FACTORY_RESET.txt"));
    }
}

// The assembly markers, each alone, and the other modes of the judgement.
TEST_F(TaskTest, JudgementByMarkerAndMode)
{
    const struct {
        const char *sel, *marker;
        int mode, stage, maxTime;
    } rows[] = {
        {"SelWS=2", "/mnt/sd/Otv_Factory_Aging.txt", 6, 0, 600},
        {"SelWS=2", "/mnt/sd/OTV_FACTORY_UPDATE.txt", 5, 0, 600},
        {"SelWS=2", "/mnt/sd/OTV_FACTORY_ASSYMMI.txt", 2, 6, 600},
        {"SelWS=2", "/mnt/sd/OTV_FACTORY_GPS.txt", 4, 0, 90},
        {"SelWS=2", "/mnt/sd/OTV_FACTORY_PCCAM.txt", 3, 0, 600},
        {"SelWS=2", "/mnt/sd/Otv_Mic_Test_Mode.txt", 10, 0, 600},
        {"SelWS=2", "/mnt/sd/Otv_Check_Test.txt", 7, 0, 600},
        {"SelWS=2", "/mnt/sd/OTV_FACTORY_RESET.txt", 2, 6, 600},
        {"SelWS=2", "/misc/Otv_ASSY_Aging_TEST.txt", 6, 0, 600},
        {"SelWS=2", "/misc/Otv_ASSY_GPS_TEST.txt", 4, 0, 90},
        {"SelWS=2", nullptr, 2, 5, 600},
        {"SelWS=4", nullptr, 4, 4, 90},
        {"SelWS=8", nullptr, 8, 0, 1000},
        {"SelWS=9", nullptr, 9, 0, 600},
        {"SelWS=3", nullptr, 3, 0, 600},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.sel) + " " + (r.marker ? r.marker : "-"));
        params({r.sel, "MaxTestTime=600", "TestGPSTime=90", "TestResetKey=0"});
        if (r.marker)
            root.write(r.marker, "1");
        OtvSetFactoryModeStage(9);
        EXPECT_EQ(OtvFactoryModeJudge(), 0);
        EXPECT_EQ(OtvGetFactoryWorkMode(), r.mode);
        EXPECT_EQ(OtvGetFactoryModeStage(), r.stage);
        EXPECT_EQ(param()->MaxTestTime, r.maxTime);
        if (r.marker)
            unlink(root.path(r.marker).c_str());
    }
    // The microphone marker counts only until the microphone passed.
    root.write("/mnt/sd/Otv_Mic_Test_Mode.txt", "1");
    root.write("/mnt/sd/Otv_Mic_Passed.txt", "1");
    params({"SelWS=2", "TestResetKey=0"});
    OtvFactoryModeJudge();
    EXPECT_EQ(OtvGetFactoryWorkMode(), 2);
    // An unreadable parameter file: work mode 0.
    unlink(root.path("/mnt/sd/OTV_FACTORY_MODE.txt").c_str());
    OtvFactoryModeJudge();
    EXPECT_EQ(OtvGetFactoryWorkMode(), 0);
}

// The GPS work mode starts the GPS test once.
TEST_F(TaskTest, GpsWorkModeStartsTheTestOnce)
{
    params({"SelWS=2", "MaxTestTime=600", "TestGPSTime=90", "TestGPS=1", "TestResetKey=0"});
    root.write("/mnt/sd/OTV_FACTORY_GPS.txt", "1");
    startTask();
    turns(5);
    EXPECT_EQ(OtvGetFactoryWorkMode(), 4);
    EXPECT_EQ(param()->MaxTestTime, 90);
    EXPECT_EQ(sent("md_edog", MD_FACTORY_GPS_TEST), 1);
    EXPECT_EQ(sent("md_ui", MD_FACTORY_GPS_START_UI), 1);
}

// Aging: the seconds go to the configuration every 30 s when kept; the
// flag is written when the left time reaches 0.
TEST_F(TaskTest, AgingTestWithAndWithoutKeptSeconds)
{
    for (int save : {1, 0}) {
        SCOPED_TRACE(save);
        if (save == 0) {
            g_FactoryThreadExit = 1;
            joinTask();
            kzfactory::taskResetForTest();
            clearSends();
            unlink(root.path("/mnt/sd/OTV_Factory.res").c_str());
        }
        params({"SelWS=2", "MaxTestTime=65", "SaveAgingTestTime=" + std::to_string(save), "TestResetKey=0"});
        root.write("/mnt/sd/Otv_Factory_Aging.txt", "1");
        startTask();
        turns(1);
        EXPECT_EQ(OtvGetFactoryWorkMode(), 6);
        while (result()->LeftTime > 0 && !taskDone())
            turns(1);
        turns(1);
        EXPECT_EQ(sent("md_config", MD_FACTORY_CONFIG_SET), save ? 2 : 0);
        EXPECT_EQ(result()->StationResult, 1);
        EXPECT_EQ(record()[70], 'P');
    }
}

TEST_F(TaskTest, AgingSecondsSentAsFormattedJson)
{
    update_LastAgingTestTime(90);
    ASSERT_EQ(sent("md_config", MD_FACTORY_CONFIG_SET), 1);
    for (const Sent &s : sends()) {
        if (s.id == MD_FACTORY_CONFIG_SET) {
            EXPECT_EQ(s.data, "{\n\t\"name\":\t\"Factory Aging LastTime\",\n\t\"parameter\":\t\"90\"\n}");
        }
    }
}

// Seconds of earlier runs above the test time: passed on the first turn.
TEST_F(TaskTest, AgingDoneInEarlierRunsPassesAtOnce)
{
    params({"SelWS=2", "MaxTestTime=60", "SaveAgingTestTime=1", "TestResetKey=0"});
    root.write("/mnt/sd/Otv_Factory_Aging.txt", "1");
    g_LastAgingTestTime = 100;
    startTask();
    turns(2);
    EXPECT_EQ(result()->StationResult, 1);
    EXPECT_EQ(record()[70], 'P');
    EXPECT_EQ(sent("md_config", MD_FACTORY_CONFIG_SET), 0);
}

// The event-loop test while the parameter file is missing: 200 at once,
// then once the interval has passed.
TEST_F(TaskTest, EventLoopTestSendsEmergencyRecordings)
{
    root.write("/mnt/sd/OTV_EVENT_MODE.txt", "60\n");
    startTask();
    turns(1);
    EXPECT_EQ(sent("md_media", MD_FACTORY_EVENT_RECORD), 1);
    turns(60);
    EXPECT_EQ(sent("md_media", MD_FACTORY_EVENT_RECORD), 1);
    turns(1);
    EXPECT_EQ(sent("md_media", MD_FACTORY_EVENT_RECORD), 2);
    EXPECT_TRUE(log.contains("get timeInterval:60"));
}

TEST_F(TaskTest, NoParameterFileWithinElevenLooks)
{
    startTask();
    int n = 0;
    while (step())
        n++;
    joinTask();
    EXPECT_EQ(n, 10);
    EXPECT_TRUE(log.contains("OtvFactoryTestTask exit"));
    EXPECT_TRUE(log.contains("get loop time Interval err timeInterval as defualt 60"));
    EXPECT_EQ(sent("md_media", MD_FACTORY_EVENT_RECORD), 0);
    EXPECT_EQ(sent("md_gsensor", MD_FACTORY_GSENSOR_DUMP), 0);
}

// module_uninit in each wait of the two threads returns without the clock
// moving: the wait for the parameter file, the station's turns, the wait
// for the gadget device and the settle after the port opened.
TEST_F(TaskTest, UninitDuringEachWaitReturns)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    char name[64];
    ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);
    root.mkdirs("/dev");
    const struct {
        const char *name;
        bool paramFile, gadget;
    } rows[] = {
        {"parameter file and gadget wait", false, false},
        {"start-up sleep and the settle", true, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        kzfactory::moduleResetForTest();
        kzfactory::taskResetForTest();
        kzfactory::atResetForTest();
        unlink(root.path("/mnt/sd/OTV_FACTORY_MODE.txt").c_str());
        unlink(root.path("/dev/ttyGS0").c_str());
        if (r.paramFile)
            params({"SelWS=1", "MaxTestTime=600"});
        if (r.gadget) {
            ASSERT_EQ(symlink(name, root.path("/dev/ttyGS0").c_str()), 0);
        }
        kz_clock_set_manual(0);
        const uint64_t t0 = kz_clock_us();
        module_init(g_pMsgCallBack);
        ASSERT_TRUE(kztest::waitUntil([] { return kzfactory::taskSleeps().seq.load() > 0; }, 30000));
        ASSERT_TRUE(kztest::waitUntil([] { return kzfactory::atSleeps().seq.load() > 0; }, 30000));
        uint32_t before = kzfactory::taskSleeps().seq.load();
        EXPECT_EQ(module_uninit(), -1);
        EXPECT_EQ(kz_clock_us(), t0);
        EXPECT_EQ(kzfactory::taskSleeps().seq.load(), before);
        EXPECT_EQ(kzfactory::atPort(), -1);
        kzfactory::taskSleeps().seq.store(0);
        kzfactory::atSleeps().seq.store(0);
    }
    close(master);
    close(slave);
}
