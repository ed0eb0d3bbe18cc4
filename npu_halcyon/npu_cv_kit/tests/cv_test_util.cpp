/*
 * Brings the system up and down around each test and turns captured log output into yes-or-no
 * checks. The line matchers build on one another: matchesThrow wraps its detail in the exception
 * text and passes it to matchesLine, and both escape literal parts with lit. Tear-down counts the
 * held blocks before it de-initialises the system.
 */
#include "cv_test_util.h"

#include "kz_interpreter_host.h"

namespace cvtest {

void CvTest::SetUp()
{
    KZ_NPU_HOST_Reset();
    ASSERT_EQ(KZ_SYS_Init(), 0);
    g_npu_cv_log_level = 4;
    ASSERT_EQ(heldBlocks(), 0u);
}

void CvTest::TearDown()
{
    EXPECT_EQ(heldBlocks(), 0u) << "contiguous memory left held";
    EXPECT_EQ(KZ_SYS_Deinit(), 0);
    g_npu_cv_log_level = 4;
}

uint32_t heldBlocks()
{
    KZ_SYS_USAGE_T u{};
    KZ_SYS_GetUsage(&u);
    return u.u32MemBlocks;
}

bool throwsInternal(const std::function<void()> &body)
{
    try {
        body();
    } catch (const npu_cv::NpuCvError &) {
        return true;
    }
    return false;
}

std::string lit(const std::string &text)
{
    // $& stands for the matched character, so the replacement puts a backslash before it: a.cpp
    // becomes a\.cpp.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

bool matchesLine(const std::string &line, const std::string &func, const std::string &text)
{
    const std::regex re("[0-9]{2}:[0-9]{2}:[0-9]{2} \\[E\\]" + lit(func) + ": " + text);
    return std::regex_match(line, re);
}

bool matchesThrow(const std::string &line, const std::string &func, const std::string &file,
                  const std::string &detail)
{
    return matchesLine(line, func,
                       "throwing an exception in \\[npu_cv_kit/" + lit(file) + ":[0-9]+ " + lit(func) + "\\]\n\t" +
                           detail + "\n\n");
}

std::string onlyLine(const kztest::LogCapture &log)
{
    const auto lines = log.lines();
    return lines.size() == 1 ? lines[0] : std::string();
}

} // namespace cvtest
