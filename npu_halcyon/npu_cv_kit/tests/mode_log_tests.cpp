// NPU modes against the hard mode, the on-chip windows per mode, the log
// level, the three line shapes and the level gate.
#include <cstdlib>

#include "block_generator.h"
#include "cv_test_util.h"
#include "kz_interpreter.h"
#include "kz_interpreter_host.h"
#include "npu_cv_helper.h"

using namespace cvtest;

namespace {

// Adds nothing to CvTest; it only gives the mode tests a suite name of their own.
class ModeTest : public CvTest {};

enum Outcome { kAdmitted, kMismatch, kError };

// The NPU initialised with hard mode 0; the attribute read then reports
// `hard` or fails with `attr_result`.
struct ScriptedNpu {
    // A zeroed attribute struct gives the hard mode 0 start. The override or failure is installed
    // after the init call, so it shapes the later attribute reads. Only a zero `attr_result`
    // passes `hard` on; with a nonzero one `hard` is ignored.
    ScriptedNpu(uint32_t hard, int32_t attr_result)
    {
        KZ_NPU_ATTR_T a{};
        ok = KZ_NPU_Init_with_attr(&a) == 0;
        if (attr_result == 0)
            KZ_NPU_HOST_OverrideValue(KZ_NPU_HOST_OP_GET_ATTR, hard);
        else
            KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_GET_ATTR, 0, attr_result);
    }
    ~ScriptedNpu() { KZ_NPU_Deinit(); }
    // Kept for the test body to assert on, because a gtest ASSERT cannot be used inside a
    // constructor. It stays false if the init call returns nonzero.
    bool ok = false;
};

TEST_F(ModeTest, ModelTypesAgainstHardModesAndAttributeResults)
{
    // Two distinct failure codes, since check_npu_hard_mode words its error differently for the
    // first one. Both have the top bit set, so they are negative as int32_t.
    const int32_t kUninit = static_cast<int32_t>(0x80060003u), kOther = static_cast<int32_t>(0x800600A2u);
    // Models 0, 5 and 6 have a mode; 1 and 7 do not and must be rejected by the adapter, whatever
    // the NPU reports.
    for (int model : {0, 5, 6, 1, 7}) {
        for (uint32_t hard = 0; hard <= 3; ++hard) {
            for (int32_t attr : {0, kUninit, kOther}) {
                SCOPED_TRACE("model " + std::to_string(model) + " hard " + std::to_string(hard) + " attr " +
                             std::to_string(attr));
                ScriptedNpu npu(hard, attr);
                ASSERT_TRUE(npu.ok);
                // Created after the NPU is up, so the init call runs outside the capture and the
                // captured text belongs to the two calls under test.
                kztest::LogCapture log;
                // Both start at the values a throw leaves behind. `mode` is stored between the two
                // calls, so when only check_npu_hard_mode throws, `got` is still kError but `mode`
                // already holds the mapped value for the checks below.
                Outcome got = kError;
                int mode = -1;
                try {
                    npu_cv::npu_mode_t m =
                        npu_cv::virtual_npu_mode_adapter(static_cast<KZ_NPU_SDK_EX_MODEL_TYPE_T>(model));
                    mode = m;
                    got = npu_cv::check_npu_hard_mode(m) ? kAdmitted : kMismatch;
                } catch (const npu_cv::NpuCvError &) {
                }
                const std::string line = onlyLine(log);
                const std::string file = "src/common/npu_cv_common.cpp";
                // The adapter threw before `mode` was assigned, so it is still -1 and the
                // remaining checks would not apply.
                if (model != 0 && model != 5 && model != 6) {
                    EXPECT_EQ(got, kError);
                    EXPECT_TRUE(matchesThrow(line, "virtual_npu_mode_adapter", file,
                                             "unsupported npu mode: " + std::to_string(model)))
                        << line;
                    continue;
                }
                // Model 0 maps to mode 0, model 5 to mode 1 and model 6 to mode 2.
                EXPECT_EQ(mode, model == 0 ? 0 : model - 4);
                // The expected text names hard mode 4 whatever `hard` is in this round, because on
                // both failing paths the attribute read delivers no hard mode.
                const std::string modes = "the passed virtual npu mode is " + std::to_string(mode) +
                                          ", the real hard mode is 4!";
                if (attr == kUninit) {
                    EXPECT_EQ(got, kError);
                    EXPECT_TRUE(matchesThrow(line, "check_npu_hard_mode", file, "NPU dev uninitialized, " + modes))
                        << line;
                } else if (attr == kOther) {
                    EXPECT_EQ(got, kError);
                    EXPECT_TRUE(matchesThrow(line, "check_npu_hard_mode", file, "get NPU attr failed, " + modes))
                        << line;
                } else if (hard == 1 || hard == 2) {
                    // Hard modes 1 and 2 throw for each of the three modes, even when the numbers
                    // agree, as with mode 1 on hard mode 1.
                    EXPECT_EQ(got, kError);
                    EXPECT_TRUE(matchesThrow(line, "check_npu_hard_mode", file,
                                             "Input virtual npu mode mismated with npu hard mode " +
                                                 std::to_string(hard) + "!"))
                        << line;
                } else {
                    // Hard mode 0 admits only mode 0, and hard mode 3 admits only modes 1 and 2. A
                    // mismatch here, such as mode 0 on hard mode 3, is a plain false return: no
                    // throw and no log line.
                    const bool admitted = hard == 0 ? mode == 0 : mode != 0;
                    EXPECT_EQ(got, admitted ? kAdmitted : kMismatch);
                    EXPECT_TRUE(log.lines().empty());
                }
            }
        }
    }
}

// The stand-in's own not-initialised code takes the generic failure path.
TEST_F(ModeTest, UninitialisedStandInIsAGenericAttributeFailure)
{
    kztest::LogCapture log;
    const npu_cv::npu_mode_t mode = npu_cv::NPU_MODE_FULL;
    // This test builds no ScriptedNpu, so the attribute read fails by itself. The message is the
    // generic one, not the "NPU dev uninitialized" text tied to 0x80060003.
    EXPECT_TRUE(throwsInternal([&] { npu_cv::check_npu_hard_mode(mode); }));
    EXPECT_TRUE(matchesThrow(onlyLine(log), "check_npu_hard_mode", "src/common/npu_cv_common.cpp",
                             "get NPU attr failed, the passed virtual npu mode is 0, the real hard mode is 4!"));
}

TEST_F(ModeTest, InternalErrorEndsAnExportedCallWithTheParameterCode)
{
    const int failed = npu_cv::kInternalErrorResult;
    // Model 2 makes the adapter throw inside the lambda, so its `return 0` is never reached.
    // exported_call absorbs the exception and returns its first argument instead.
    EXPECT_EQ(npu_cv::exported_call(failed, [] {
                  npu_cv::virtual_npu_mode_adapter(static_cast<KZ_NPU_SDK_EX_MODEL_TYPE_T>(2));
                  return 0;
              }),
              failed);
    // Without a throw the lambda's own value passes through, here mode 2, and the failure code
    // goes unused.
    EXPECT_EQ(npu_cv::exported_call(failed, [] {
                  return static_cast<int>(npu_cv::virtual_npu_mode_adapter(KZ_NPU_MODEL_TYPE_1_1_2));
              }),
              2);
    EXPECT_EQ(static_cast<uint32_t>(npu_cv::kInternalErrorResult), 0x80061181u);
    EXPECT_STREQ(KZ_NPU_CV_Version(), "KZ580A_NPU_CV_KIT_v1.2.3");
}

TEST_F(ModeTest, OcmWindowAndUnitsPerMode)
{
    // The two partial windows tile the full one: model 5 covers 0 to 0x200000 and model 6 goes on
    // from there for 0x300000, ending at 0x500000. The slots split likewise: 0 and 3 keep their
    // index under model 5, while 1, 2 and 4 do under model 6. A slot outside the mode reads 6.
    const struct {
        int model;
        int32_t size, base;
        int eus[5];
    } kModes[] = {
        {0, 0x500000, 0, {0, 1, 2, 3, 4}},
        {5, 0x200000, 0, {0, 6, 6, 3, 6}},
        {6, 0x300000, 0x200000, {6, 1, 2, 6, 4}},
    };
    for (const auto &m : kModes) {
        const auto type = static_cast<KZ_NPU_SDK_EX_MODEL_TYPE_T>(m.model);
        // No row expects -1, so an output that update_npu_resource leaves unwritten fails the
        // checks.
        int32_t size = -1, base = -1;
        npu_cv::eu_info_t eu[5];
        npu_cv::update_npu_resource(npu_cv::virtual_npu_mode_adapter(type), size, base, eu[0], eu[1], eu[2], eu[3],
                                    eu[4]);
        // get_ocm_size takes the model type and update_npu_resource the mapped mode, so this holds
        // the two size lookups to the same answer.
        EXPECT_EQ(size, npu_cv::get_ocm_size(type));
        EXPECT_EQ(size, m.size);
        EXPECT_EQ(base, m.base);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(eu[i].eu_idx, m.eus[i]) << "model " << m.model << " slot " << i;
    }
    kztest::LogCapture log;
    EXPECT_TRUE(throwsInternal([] { npu_cv::get_ocm_size(static_cast<KZ_NPU_SDK_EX_MODEL_TYPE_T>(1)); }));
    EXPECT_TRUE(
        matchesThrow(onlyLine(log), "get_ocm_size", "src/common/npu_cv_common.cpp", "invalid npu mode 1\n"));
    // Drops the get_ocm_size line, so the count of two below covers update_npu_resource alone.
    log.clear();
    int32_t size = 0, base = 0;
    npu_cv::eu_info_t e;
    // Mode 3 lies just past the valid 0 to 2. One `e` can stand for all five unit outputs because
    // the call throws and none of them is read.
    EXPECT_TRUE(throwsInternal(
        [&] { npu_cv::update_npu_resource(static_cast<npu_cv::npu_mode_t>(3), size, base, e, e, e, e, e); }));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(matchesLine(lines[0], "update_npu_resource", "Unsupported virtual npu mode: 3\n")) << lines[0];
    EXPECT_TRUE(matchesLine(lines[1], "update_npu_resource",
                            "parameter error in \\[npu_cv_kit/src/common/block_generator\\.cpp:[0-9]+ "
                            "update_npu_resource\\]\n\n"))
        << lines[1];
}

class LogTest : public CvTest {
protected:
    // The level is a global that outlives the test. Unsetting the variable first makes
    // init_log_level put back the default 4, so later tests don't inherit a level from here.
    void TearDown() override
    {
        unsetenv("KZ_NPU_CV_LOG_LEVEL");
        npu_cv::init_log_level();
        CvTest::TearDown();
    }
};

TEST_F(LogTest, LevelFromTheEnvironment)
{
    // Case is ignored, but the whole string must match: "ERROR " with its trailing space falls
    // back to 4, as do unknown, empty and unset values.
    const struct {
        const char *value; // null: unset
        int level;
    } kCases[] = {{"debug", 7}, {"DEBUG", 7}, {"Warning", 4}, {"error", 3}, {"InFo", 6},
                  {"verbose", 4}, {"", 4}, {"ERROR ", 4}, {nullptr, 4}};
    for (const auto &c : kCases) {
        if (c.value)
            setenv("KZ_NPU_CV_LOG_LEVEL", c.value, 1);
        else
            unsetenv("KZ_NPU_CV_LOG_LEVEL");
        // No row expects 0, so a level carried over from the previous row cannot pass for a fresh
        // result.
        g_npu_cv_log_level = 0;
        npu_cv::init_log_level();
        EXPECT_EQ(g_npu_cv_log_level, c.level) << (c.value ? c.value : "unset");
    }
}

TEST_F(LogTest, ThreeLineShapesAndTheLevelGate)
{
    // The same three failing calls run at both levels. At 3 each logs one line; at 2 nothing is
    // logged, yet the false return and the two throws stay the same.
    for (int level : {3, 2}) {
        g_npu_cv_log_level = level;
        kztest::LogCapture log;
        EXPECT_FALSE(npu_cv::image_validity_check(nullptr));
        EXPECT_TRUE(throwsInternal([] { npu_cv::make_tensor_from_image(nullptr); }));
        EXPECT_TRUE(throwsInternal([] { npu_cv::get_image_channel(static_cast<KZ_NPU_CV_FrameDataType>(21)); }));
        const auto lines = log.lines();
        if (level == 2) {
            EXPECT_TRUE(lines.empty()) << lines.size() << " lines at level 2";
            continue;
        }
        // An ASSERT, because the checks below index up to lines[2].
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_TRUE(matchesLine(lines[0], "image_validity_check", "image is NULL\\.\n")) << lines[0];
        EXPECT_TRUE(matchesLine(lines[1], "make_tensor_from_image",
                                "parameter error in \\[npu_cv_kit/src/common/npu_cv_helper\\.cpp:[0-9]+ "
                                "make_tensor_from_image\\]\n\n"))
            << lines[1];
        EXPECT_TRUE(matchesThrow(lines[2], "get_image_channel", "src/common/npu_cv_helper.cpp",
                                 "unsupported color space: 21"))
            << lines[2];
    }
    // The time text is the local time of the platform clock, one buffer.
    char *t = npu_cv_format_time();
    // The pointers are equal, so a second call reuses the buffer of the first; a caller that needs
    // an earlier time must copy the text.
    EXPECT_EQ(t, npu_cv_format_time());
    EXPECT_TRUE(std::regex_match(t, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}"))) << t;
}

} // namespace
