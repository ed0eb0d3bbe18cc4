// Initialisation, attributes, log levels, work cycles and the log format.
#include <stdlib.h>

#include <regex>

#include "npu_sdk_testing.h"
#include "npu_test_util.h"

namespace npu_test {
namespace {

// Checks the SDK's start-up and its reporting: which attributes and environment settings reach the
// NPU library, how results and failures are passed back, and how log lines are printed. The base
// fixture leaves the SDK initialised, so SetUp shuts it down and lets each test make its own init
// and deinit calls. TearDown first unsets both variables and then reloads the log level, since a
// reload before that would keep the test's level. It ends by initialising again, because the base
// TearDown expects a running SDK.
class FrameTest : public NpuTest {
protected:
    void SetUp() override {
        NpuTest::SetUp();
        ASSERT_EQ(KZ_NPU_SDK_EX_Deinit(), 0); // each case initialises itself
    }
    void TearDown() override {
        unsetenv("KZ_NPU_SDK_LOG_LEVEL");
        unsetenv("SELECT_SCRIPT_CTRL_BW");
        kz_npu_sdk_reload_log_level();
        ASSERT_EQ(KZ_NPU_SDK_EX_Init(), 0); // the fixture deinitialises once
        NpuTest::TearDown();
    }
};

// A null value removes the variable, so a setting from an earlier row cannot leak into one that
// wants it unset.
void setOrUnset(const char *name, const char *value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

enum class Call { Init, WithAttr, WithAttrV1, WithNull };

// Each row sets the environment, reloads the log level, initialises in one of four ways and reads
// back what the NPU library was given. For example, limit 13 is out of range, so it falls back to
// code 8, the code that limit 3 also gives.
TEST_F(FrameTest, InitialisationAttributesAndLogLevels) {
    const char *warning = "NPU DDR Limit is Not within the valid range, set to default value 3.5GB";
    struct Case {
        const char *logEnv;
        // Level names match in any letter case, as "dEbUg" gives 7, and an unknown name such as
        // "verbose" gives 4, like an unset variable.
        int level;
        // Counts for Init and WithAttr, where "enabled" in any case gives code 20. WithAttrV1 goes
        // by its limit instead: the row with "enabled" and limit 0 expects code 0.
        const char *bwEnv;
        Call call;
        uint32_t mode;
        uint32_t ddr;
        uint32_t rc;
        uint32_t bw;    // bandwidth code the NPU library received
        // False for limit 13 at level 3: the fallback still happens, but a warning needs level 4.
        bool warns;
    } cases[] = {
        {nullptr, 4, nullptr, Call::Init, 0, 0, 0, 0, false},
        {"ERROR", 3, "enabled", Call::Init, 0, 0, 0, 20, false},
        {"warning", 4, "ENABLED", Call::Init, 0, 0, 0, 20, false},
        {"Info", 6, "1", Call::Init, 0, 0, 0, 0, false},
        {"dEbUg", 7, "EnAbLeD", Call::WithAttr, 2, 0, 0, 20, false},
        {"verbose", 4, nullptr, Call::WithAttr, 3, 0, 0, 0, false},
        {nullptr, 4, nullptr, Call::WithAttr, 4, 0, KZ_NPU_SDK_EX_ERR_INVALID_ARG, 0, false},
        {nullptr, 4, nullptr, Call::WithNull, 0, 0, KZ_NPU_SDK_EX_ERR_INVALID_ARG, 0, false},
        {nullptr, 4, "enabled", Call::WithAttrV1, 1, 0, 0, 0, false},
        {nullptr, 4, nullptr, Call::WithAttrV1, 1, 1, 0, 4, false},
        {nullptr, 4, nullptr, Call::WithAttrV1, 0, 2, 0, 6, false},
        {nullptr, 4, nullptr, Call::WithAttrV1, 0, 3, 0, 8, false},
        {nullptr, 4, nullptr, Call::WithAttrV1, 0, 6, 0, 13, false},
        {nullptr, 4, nullptr, Call::WithAttrV1, 2, 12, 0, 19, false},
        {"WARNING", 4, nullptr, Call::WithAttrV1, 3, 13, 0, 8, true},
        {"INFO", 6, nullptr, Call::WithAttrV1, 3, 99, 0, 8, true},
        {"ERROR", 3, nullptr, Call::WithAttrV1, 3, 13, 0, 8, false},
        {nullptr, 4, nullptr, Call::WithAttrV1, 5, 0, KZ_NPU_SDK_EX_ERR_INVALID_ARG, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.logEnv ? c.logEnv : "(unset)") + " / " +
                     (c.bwEnv ? c.bwEnv : "(unset)") + " / call " +
                     std::to_string(static_cast<int>(c.call)) + " mode " + std::to_string(c.mode) +
                     " ddr " + std::to_string(c.ddr));
        setOrUnset("KZ_NPU_SDK_LOG_LEVEL", c.logEnv);
        setOrUnset("SELECT_SCRIPT_CTRL_BW", c.bwEnv);
        EXPECT_EQ(kz_npu_sdk_reload_log_level(), c.level);
        log->clear();
        // Baseline for the refused rows, in which the argument check must come before any call
        // into the NPU library.
        uint32_t inits = KZ_NPU_HOST_CallCount(KZ_NPU_HOST_OP_INIT);
        KZ_NPU_SDK_EX_ATTR_T attr;
        setWord(&attr.eHardMode, c.mode);
        setWord(&attr.eDdrLimit, c.ddr);
        int32_t rc = -1;
        switch (c.call) {
        case Call::Init: rc = KZ_NPU_SDK_EX_Init(); break;
        case Call::WithAttr: rc = KZ_NPU_SDK_EX_Init_with_attr(&attr); break;
        case Call::WithAttrV1: rc = KZ_NPU_SDK_EX_Init_with_attr_v1(&attr); break;
        case Call::WithNull: rc = KZ_NPU_SDK_EX_Init_with_attr(nullptr); break;
        }
        EXPECT_EQ(static_cast<uint32_t>(rc), c.rc);
        EXPECT_EQ(log->contains(warning), c.warns);
        if (c.rc != 0) {
            EXPECT_EQ(KZ_NPU_HOST_CallCount(KZ_NPU_HOST_OP_INIT), inits) << "the NPU library was called";
            // A refused row initialised nothing, so it must not reach the Deinit at the end of the
            // loop.
            continue;
        }
        KZ_NPU_ATTR_T seen{};
        ASSERT_EQ(KZ_NPU_Get_Attr(&seen), 0);
        EXPECT_EQ(seen.nHardMode, c.mode);
        EXPECT_EQ(seen.nReserved, 0u);
        EXPECT_EQ(seen.nBandwidthCode, c.bw);
        KZ_NPU_SDK_EX_ATTR_T got;
        // Both fields start with marker values, so a field that is left alone can be told from one
        // that is written.
        setWord(&got.eHardMode, 3);
        setWord(&got.eDdrLimit, 77);
        EXPECT_EQ(KZ_NPU_SDK_EX_Get_Attr(&got), 0);
        EXPECT_EQ(word(got.eHardMode), c.mode);
        EXPECT_EQ(word(got.eDdrLimit), 77u) << "only the hard mode is written";
        // Puts the SDK back to uninitialised for the next row.
        EXPECT_EQ(KZ_NPU_SDK_EX_Deinit(), 0);
    }
}

TEST_F(FrameTest, AttributesBeforeInitAndForwardedCalls) {
    KZ_NPU_SDK_EX_ATTR_T attr{KZ_NPU_VIRTUAL_MODE_2, KZ_NPU_DDR_LIMIT_NONE};
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Get_Attr(&attr)), KZ_NPU_ERR_NOT_INIT);
    EXPECT_EQ(attr.eHardMode, KZ_NPU_VIRTUAL_MODE_2);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Get_Attr(nullptr)), KZ_NPU_SDK_EX_ERR_INVALID_ARG);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Deinit()), KZ_NPU_ERR_NOT_INIT);
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Hard_reset()), KZ_NPU_ERR_NOT_INIT);
    ASSERT_EQ(KZ_NPU_SDK_EX_Init(), 0);
    EXPECT_EQ(KZ_NPU_SDK_EX_Hard_reset(), 0);
    // The injected code must come back unchanged, and the attribute must keep the value it had
    // before the call.
    KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_GET_ATTR, 0, 0x12345);
    EXPECT_EQ(KZ_NPU_SDK_EX_Get_Attr(&attr), 0x12345);
    EXPECT_EQ(attr.eHardMode, KZ_NPU_VIRTUAL_MODE_2);
    EXPECT_STREQ(KZ_NPU_SDK_EX_GetVersion(), "2.0.0");
    EXPECT_EQ(KZ_NPU_SDK_EX_Deinit(), 0);
}

TEST_F(FrameTest, WorkCycleCopiesOnlyTheValidUnits) {
    ASSERT_EQ(KZ_NPU_SDK_EX_Init(), 0);
    KZ_NPU_WORK_CYCLE_T npu{};
    ASSERT_EQ(KZ_NPU_Get_Work_Cycle(&npu), 0);
    // Covers none, some, exactly as many as the record holds, and more than it holds.
    for (uint32_t valid : {0u, 3u, 9u, 12u}) {
        SCOPED_TRACE(valid);
        KZ_NPU_HOST_SetValidEuNum(valid);
        // The word behind the record shows whether a copy ran past its end.
        struct {
            KZ_NPU_SDK_EX_WORK_CYCLE_T rec;
            uint32_t after;
        } out;
        memset(&out, 0xAA, sizeof out);
        EXPECT_EQ(KZ_NPU_SDK_EX_Get_Work_Cycle(&out.rec), 0);
        // With 12 valid units the count is cut to the 9 entries of the array; with 3, entries 0 to
        // 2 are copied and 3 to 8 keep the 0xAA fill.
        uint32_t copied = valid > 9 ? 9 : valid;
        EXPECT_EQ(out.rec.nTotalCycle, npu.nTotalCycle);
        EXPECT_EQ(out.rec.nValidEuNum, copied);
        for (uint32_t i = 0; i < 9; ++i)
            EXPECT_EQ(out.rec.nEuCycles[i], i < copied ? npu.nEuCycles[i] : 0xAAAAAAAAu) << i;
        EXPECT_EQ(out.after, 0xAAAAAAAAu);
    }
    EXPECT_EQ(KZ_NPU_SDK_EX_Deinit(), 0);
}

TEST_F(FrameTest, LogLinesGoToStandardOutputInTheLibraryFormat) {
    ASSERT_EQ(KZ_NPU_SDK_EX_Init(), 0);
    const uint8_t garbage[16] = {0xFF, 0xFF, 0xFF, 0x7F};
    KZ_NPU_SDK_EX_HANDLE_T h = nullptr;
    // The fixture's sink would take the line, so output has to go back to standard output for the
    // capture to see it.
    kz_npu_sdk_set_log_sink(nullptr, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_SDK_EX_Create_handle(&h, garbage, sizeof garbage)),
              KZ_NPU_SDK_EX_ERR_INVALID_ARG);
    std::string out = testing::internal::GetCapturedStdout();
    // regex_match needs the whole output to fit, so a second line or a missing line end fails too.
    EXPECT_TRUE(std::regex_match(
        out, std::regex(R"(\[NPU SDK\]\[ERR\]\[[A-Za-z_]+ [0-9]+\]: can not parse dot-neu, data error!\n)")))
        << out;
    EXPECT_EQ(KZ_NPU_SDK_EX_Deinit(), 0);
}

} // namespace
} // namespace npu_test
