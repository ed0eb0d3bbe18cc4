// Entry checks, registration and the lifecycle of an AE pipe; the log channel.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ae_test_util.h"
#include "kz_test.h"

using kzt::Pipe;

namespace {

int32_t okInit(uint8_t) { return 0; }
int32_t failInit(uint8_t) { return -1; }
// Shared by setDuty and getDuty, so a duty written through the registered table can be read back
// through it.
float g_duty = -1;
int32_t setDuty(uint8_t, float d)
{
    g_duty = d;
    return 0;
}
int32_t getDuty(uint8_t, float *d)
{
    *d = g_duty;
    return 0;
}

} // namespace

// Pipe 9 is out of range in the first two cases, yet a pointer message is expected: the input is
// checked first, then the result, then the pipe. The exact count of one line shows that checking
// stops at the first failure.
TEST(AeEntry, RunChecksInputThenResultThenPipe)
{
    kztest::LogCapture log;
    Pipe p(1);
    ASSERT_EQ(p.start(), 0);
    AeAlgResult res{};
    struct Case {
        uint32_t pipe;
        bool input, result;
        const char *line;
    } cases[] = {
        {9, false, false, "KZ_ISP_ALG_AeRun Ae Algo of Pipe 9 pAeInputInfo is KZ_NULL !"},
        {9, true, false, "KZ_ISP_ALG_AeRun Ae Algo of Pipe 9 pAeResult is KZ_NULL !"},
        {8, true, true, "KZ_ISP_ALG_AeRun Ae Algo of Pipe 8 is NOT Init Yet !"},
        {3, true, true, "KZ_ISP_ALG_AeRun Ae Algo of Pipe 3 is NOT Init Yet !"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        EXPECT_EQ(KZ_ISP_ALG_AeRun(c.pipe, c.input ? &p.h->input() : nullptr, c.result ? &res : nullptr), -1);
        EXPECT_EQ(log.count(c.line), 1);
        EXPECT_EQ(log.lines().size(), 1u);
    }
    // Frame skipping: skip 1 runs the even frames; all-ones runs every frame.
    for (uint32_t skip : {1u, 0xFFFFFFFFu}) {
        p.h->skipNum = skip;
        for (uint32_t seq = 20; seq < 26; ++seq) {
            // A skipped frame also returns 0, so the return code cannot tell it apart. The 0xEE
            // fill can: with skip 1, sequence number 21 leaves nIspGain at 0xEEEEEEEE and 22
            // overwrites it.
            memset(&res, 0xEE, sizeof res);
            p.h->input().nSeqNum = seq;
            p.h->input().nSkipNum = skip;
            ASSERT_EQ(KZ_ISP_ALG_AeRun(1, &p.h->input(), &res), 0);
            bool ran = skip == 0xFFFFFFFFu || seq % 2 == 0;
            EXPECT_EQ(res.nIspGain != 0xEEEEEEEEu, ran) << skip << " " << seq;
        }
    }
}

TEST(AeEntry, SensorAndIrisRegistration)
{
    kzh::Harness h(4, kzt::sensor25());
    KZ_SNS_OBJ_T full = h.object();
    // Copies the full table and clears one callback through a pointer to member; it is generic
    // because the callbacks differ in type.
    auto without = [&](auto member) {
        KZ_SNS_OBJ_T o = full;
        o.*member = nullptr;
        return o;
    };
    KZ_SNS_OBJ_T noAgain = without(&KZ_SNS_OBJ_T::pfn_sensor_set_again);
    KZ_SNS_OBJ_T noDgain = without(&KZ_SNS_OBJ_T::pfn_sensor_set_dgain);
    KZ_SNS_OBJ_T noShutter = without(&KZ_SNS_OBJ_T::pfn_sensor_set_shutter);
    KZ_SNS_OBJ_T noTable = without(&KZ_SNS_OBJ_T::pfn_sensor_get_gain_table);
    KZ_SNS_OBJ_T noParam = without(&KZ_SNS_OBJ_T::pfn_sensor_get_param);
    KZ_SNS_OBJ_T noHcg = without(&KZ_SNS_OBJ_T::pfn_sensor_set_lcg_hcg);
    struct Case {
        uint32_t pipe;
        const KZ_SNS_OBJ_T *obj;
        int32_t code;
        const char *out;
    } cases[] = {
        {8, &full, KZ_3A_ERR_PIPE,
         "[CHECK_VALUE_RANGE_VALID]:KZ_ISP_ALG_AeRegisterSensor error: value:8 beyond the range:(0, 7)"},
        {4, nullptr, KZ_3A_ERR_NULL_PTR, "[CHECK_PTR_VALID]:KZ_ISP_ALG_AeRegisterSensor error: pointer is null!"},
        {4, &noAgain, KZ_3A_ERR_NULL_PTR, "[CHECK_PTR_VALID]"},
        {4, &noDgain, KZ_3A_ERR_NULL_PTR, "[CHECK_PTR_VALID]"},
        {4, &noShutter, KZ_3A_ERR_NULL_PTR, "[CHECK_PTR_VALID]"},
        {4, &noTable, KZ_3A_ERR_NULL_PTR, "[CHECK_PTR_VALID]"},
        {4, &noParam, KZ_3A_ERR_NULL_PTR, "[CHECK_PTR_VALID]"},
        {4, &noHcg, 0, ""},
    };
    // The order of the cases matters: the last one registers pipe 4 without the HCG callback, and
    // the calls after the loop rely on that registration.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        // These messages go to standard output, not to the log channel, so they are captured
        // there.
        testing::internal::CaptureStdout();
        EXPECT_EQ(KZ_ISP_ALG_AeRegisterSensor(c.pipe, c.obj), c.code);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
    }
    // The optional slot is missing: HCG/LCG writes give 6, a missing sensor 2.
    float g = 1;
    EXPECT_EQ(kzae::kzae_sns_set_lcg_hcg(4, 0, &g), 6);
    EXPECT_EQ(KZ_ISP_ALG_AeUnRegisterSensor(4), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(kzae::kzae_sns_set_lcg_hcg(4, 0, &g), 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("kzae_sns_set_lcg_hcg error: pointer is null!"),
              std::string::npos);
    EXPECT_EQ(KZ_ISP_ALG_AeUnRegisterSensor(9), KZ_3A_ERR_PIPE);

    // Iris tables: a general one, then a DC-iris one; the pipe keeps the union.
    LensIrisObj general{}, dc{};
    general.iris_init = okInit;
    dc.dciris_set_duty = setDuty;
    dc.dciris_get_duty = getDuty;
    EXPECT_EQ(KZ_ISP_ALG_AeRegisterLensIris(8, &general), KZ_3A_ERR_PIPE);
    ASSERT_EQ(KZ_ISP_ALG_AeRegisterLensIris(4, &general), 0);
    ASSERT_EQ(KZ_ISP_ALG_AeRegisterLensIris(4, &dc), 0);
    EXPECT_EQ(kzae::kzae_lens_iris_init(4), 0);
    EXPECT_EQ(kzae::kzae_lens_dciris_set_duty(4, 42.5f), 0);
    float d = 0;
    EXPECT_EQ(kzae::kzae_lens_dciris_get_duty(4, &d), 0);
    EXPECT_EQ(d, 42.5f);
    // The changed table is registered again, which replaces the init callback; its -1 comes back
    // from the wrapper as 2.
    general.iris_init = failInit;
    ASSERT_EQ(KZ_ISP_ALG_AeRegisterLensIris(4, &general), 0);
    EXPECT_EQ(kzae::kzae_lens_iris_init(4), 2);
    EXPECT_EQ(KZ_ISP_ALG_AeUnRegisterLensIris(4), 0);
    // Clearing first ties the count of two below to these two calls: pipe 4 has no iris table
    // left, while pipe 9 fails the range check with a different code.
    kzh::clearIspPrintLines();
    EXPECT_EQ(kzae::kzae_lens_dciris_set_duty(4, 1), static_cast<int32_t>(0x8001010b));
    EXPECT_EQ(kzae::kzae_lens_dciris_set_duty(9, 1), static_cast<int32_t>(0x8001010a));
    auto lines = kzh::ispPrintLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Error: handle is invalid"), std::string::npos);
    EXPECT_NE(lines[1].find("value:9 beyond the range:(0, 7)"), std::string::npos);
}

// Each case breaks init() at one point, through a numbered step or a fault switched on in the
// harness, and then checks that locks, staging memory and the pipe count are back where they were.
TEST(AeEntry, FailingInitStepsLeaveNothingBehind)
{
    kztest::LogCapture log;
    struct Case {
        const char *what;
        int step;                       // injected step, or 0
        void (*arrange)(kzh::Harness &);
        const char *line;
    } cases[] = {
        {"log set-up", 2, nullptr, nullptr},
        {"lock", 3, nullptr, "KZAE Context Mutex Init Failed!"},
        {"default slot fails", 0, [](kzh::Harness &h) { h.failDefaults = true; }, "AE Load Tuning Param Failed!"},
        {"no IQ_AE record", 0, [](kzh::Harness &h) { h.nullAeDefault = true; }, "AE Load Tuning Param Failed!"},
        {"staging block", 6, nullptr, "AE Init Config Failed!"},
        {"configuration", 7, nullptr, "AE Init Config Failed!"},
        {"sensor read", 0, [](kzh::Harness &h) { h.failGetParam = true; }, "AE Init Config Failed!"},
        {"gain table", 0, [](kzh::Harness &h) { h.failGainTable = true; }, "Get Gain Table Failed!"},
        {"empty gain table", 0, [](kzh::Harness &h) { h.gainCountOverride = 0; }, "AE Init Config Failed!"},
        {"null gain table", 0, [](kzh::Harness &h) { h.nullGainPointer = true; }, "AE Init Config Failed!"},
        {"zero line period", 0, [](kzh::Harness &h) { h.zeroLinePeriod = true; }, "AE Init Config Failed!"},
        {"bad record", 0, [](kzh::Harness &h) { h.tuning().gridRows = 49; }, "Param is invalid !"},
        {"sensor start", 8, nullptr, "AE Init Sensor Failed!"},
        {"status read", 11, nullptr, "AE Init Status Failed!"},
        {"status sensor read", 0, [](kzh::Harness &h) { h.failGetParamAfter = 4; }, "AE Init Status Failed!"},
        {"result", 12, nullptr, "pipe 5, Generate AE Outputs Failed!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        Pipe p(5);
        // In the status sensor read case, failGetParamAfter = 4 lets the earlier reads succeed, so
        // the configuration step passes and the failure falls in the status step.
        if (c.arrange)
            c.arrange(*p.h);
        // This setting is global, so it is made just before the attempt and put back to 0 straight
        // after; otherwise later inits would fail as well.
        kzae::g_failInitStep = c.step;
        int before = kzae::g_initCount.load();
        ASSERT_EQ(p.h->registerSensor(), 0);
        EXPECT_EQ(p.h->init(), -1);
        kzae::g_failInitStep = 0;
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line));
        }
        EXPECT_EQ(kzae::g_initCount.load(), before);
        EXPECT_EQ(kzae::g_liveLocks.load(), 0);
        EXPECT_EQ(kzae::g_liveStaging.load(), 0);
        EXPECT_EQ(kzae::g_staging[5], nullptr);
        log.clear();
        EXPECT_EQ(p.h->frame(), -1);
        EXPECT_TRUE(log.contains("Pipe 5 is NOT Init Yet"));
        EXPECT_EQ(kz_isp_alg_ae_get_sync_mode(5), -1);
    }
    // A null result pointer fails the last step the same way.
    Pipe p(5);
    ASSERT_EQ(p.h->registerSensor(), 0);
    AeAlgInitParam ip = {{-1, 0, 0, 0}};
    EXPECT_EQ(KZ_ISP_ALG_AeInit(5, &ip, nullptr), -1);
    EXPECT_EQ(kzae::g_liveLocks.load(), 0);
    EXPECT_EQ(kzae::g_liveStaging.load(), 0);
}

TEST(AeEntry, InitTwiceAndDeinitKeepTheCount)
{
    Pipe p(6);
    int before = kzae::g_initCount.load();
    EXPECT_EQ(KZ_ISP_ALG_AeDeInit(6), 0); // not initialised: nothing changes
    EXPECT_EQ(kzae::g_initCount.load(), before);
    ASSERT_EQ(p.start(), 0);
    ASSERT_EQ(p.h->init(), 0); // starts the pipe afresh
    // Initialising a live pipe again replaces its state: the count rises by one in all, and one
    // staging block is live, not two.
    EXPECT_EQ(kzae::g_initCount.load(), before + 1);
    EXPECT_EQ(kzae::g_liveStaging.load(), 1);
    EXPECT_EQ(KZ_ISP_ALG_AeDeInit(6), 0);
    // A repeated deinit is accepted with 0 and must not lower the count a second time.
    EXPECT_EQ(KZ_ISP_ALG_AeDeInit(6), 0);
    EXPECT_EQ(kzae::g_initCount.load(), before);
    EXPECT_EQ(kzae::g_liveStaging.load(), 0);
    EXPECT_EQ(KZ_ISP_ALG_AeDeInit(8), -1);
    EXPECT_EQ(KZ_ISP_ALG_AeInit(8, nullptr, nullptr), -1);
}

// One thread keeps setting the record and reading the status while this one takes the pipe down
// and brings it up again. A set may fail while the pipe is down, so the thread counts successes
// and asserts nothing.
TEST(AeEntry, DeinitWhileAnotherThreadSets)
{
    Pipe p(7);
    ASSERT_EQ(p.start(), 0);
    IqAeParam rec = p.h->tuning();
    std::atomic<bool> stop{false};
    std::atomic<int> ok{0};
    std::thread setter([&] {
        while (!stop.load()) {
            if (KZ_ISP_IQ_SetAeParam(7, &rec) == 0)
                ++ok;
            IqAeStatus s;
            KZ_ISP_IQ_GetAeStatus(7, &s);
        }
    });
    // Wait until sets go through, then take the pipe down under them.
    while (ok.load() < 3)
        std::this_thread::yield();
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(KZ_ISP_ALG_AeDeInit(7), 0);
        ASSERT_EQ(p.h->init(), 0);
    }
    // The last deinit also happens while the setter is running; only then is the thread stopped
    // and joined, so the checks below see a quiet pipe.
    ASSERT_EQ(KZ_ISP_ALG_AeDeInit(7), 0);
    stop = true;
    setter.join();
    // With the pipe down for good, a set has to be refused and no staging block may remain.
    EXPECT_EQ(KZ_ISP_IQ_SetAeParam(7, &rec), -1);
    EXPECT_EQ(kzae::g_liveStaging.load(), 0);
}

TEST(AeLog, LevelsTargetsAndTheSystemLog)
{
    // The environment wins over the record at every init and set.
    ASSERT_EQ(kzae::g_initCount.load(), 0);
    setenv("KZAE_LOG_level", "7", 1);
    unsetenv("KZAE_LOG_target");
    {
        Pipe p(0);
        // The record asks for 3 while the environment says 7, so the level read back shows which
        // one won.
        p.h->tuning().logLevel = 3;
        p.h->tuning().logTarget = 1;
        ASSERT_EQ(p.start(), 0);
        EXPECT_EQ(kzae::kzae_log_level(), 7);
        IqAeParam rec = p.h->tuning();
        // The record still carries level 3, so this set would lower the level if it overrode the
        // environment.
        ASSERT_EQ(KZ_ISP_IQ_SetAeParam(0, &rec), 0);
        EXPECT_EQ(kzae::kzae_log_level(), 7);
        // Target 1 from the record (the environment set none): standard error.
        testing::internal::CaptureStderr();
        // At level 7 a message of level 6 passes and one of level 8 is dropped.
        kzae::kzae_log(6, "[KZAE]: to stderr %d\n", 6);
        kzae::kzae_log(8, "[KZAE]: dropped\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[KZAE]: to stderr 6\n");
    }
    // With the variable gone, the record's own level and target take effect at the next init.
    unsetenv("KZAE_LOG_level");
    {
        Pipe p(0);
        p.h->tuning().logLevel = 5;
        p.h->tuning().logTarget = 2;
        ASSERT_EQ(p.start(), 0);
        EXPECT_EQ(kzae::kzae_log_level(), 5);
        // Capture begins after start(), so messages from init are not among the lines counted
        // below: levels 5 and 3 are kept, and 6 is over the limit of 5.
        kztest::LogCapture log;
        kzae::kzae_log(5, "[KZAE]: kept %s\n", "five");
        kzae::kzae_log(6, "[KZAE]: dropped six\n");
        std::string longText(3000, 'x');
        kzae::kzae_log(3, "[KZAE]:%s", longText.c_str());
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        // The "[KZAE]:" prefix is cut but the space after it stays, hence the two spaces.
        EXPECT_NE(lines[0].find("KZAE:  kept five"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("[KZAE]"), std::string::npos);
        // 2047 characters formatted, the 7-character prefix dropped.
        size_t at = lines[1].find('x');
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(lines[1].find_last_of('x') - at + 1, 2040u);
        // Any other target writes nothing.
        IqAeParam rec = p.h->tuning();
        rec.logTarget = 3;
        ASSERT_EQ(KZ_ISP_IQ_SetAeParam(0, &rec), 0);
        // Lines logged by the set call are cleared, so anything found afterwards would come from
        // the one message below.
        log.clear();
        testing::internal::CaptureStderr();
        kzae::kzae_log(3, "[KZAE]: nowhere\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(log.lines().empty());
    }
}
