/*
 * Checks the text, filtering and destinations of the application log, and the escaping of
 * untrusted text. Level, target and open file are process-wide state, so the fixture puts them
 * back after each test. Console output is read through a capture object; the file test instead
 * redirects descriptor 2 and reads both files once the writers have finished.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kz_common.h"
#include "kz_test.h"

namespace {

class Log : public ::testing::Test {
protected:
    void TearDown() override
    {
        CloseAppLog();
        SetAppLogLevel(APP_LOG_DEBUG);
        SetAppLogTarget(APP_LOG_TARGET_CONSOLE);
    }
};

// Builds the line a log macro should print. The widths only pad on the left and never cut, so a
// 20-character tag stays whole in its 10-wide field.
std::string expected(const char *clr, const char *tag, const char *func, int line, const std::string &text)
{
    char head[128];
    snprintf(head, sizeof head, "[%10s][%20s] %d ", tag, func, line);
    return std::string(clr) + head + text + "\033[0m\n";
}

TEST_F(Log, ExactLineFormatPerLevel)
{
    kztest::LogCapture cap;
    // The log call must stay on the line right after this one, or the expected line number no
    // longer matches. The same holds for the three pairs below.
    int l1 = __LINE__ + 1;
    KZ_LOGW("media", "warn %d", 1);
    int l2 = __LINE__ + 1;
    KZ_LOGE("media", "err %s", "x");
    int l3 = __LINE__ + 1;
    KZ_LOGI("a_very_long_tag_name", "info");
    int l4 = __LINE__ + 1;
    KZ_LOGD("db", "debug");
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], expected("\033[33;1m", "media", "TestBody", l1, "warn 1"));
    // Spelled out in full, so that a mistake in the helper's format can't hide: TestBody has 8
    // characters and gets 12 spaces.
    EXPECT_EQ(lines[0], "\033[33;1m[     media][            TestBody] " + std::to_string(l1) + " warn 1\033[0m\n");
    EXPECT_EQ(lines[1], expected("\033[31;1m", "media", "TestBody", l2, "err x"));
    EXPECT_EQ(lines[2], expected("\033[35;1m", "a_very_long_tag_name", "TestBody", l3, "info"));
    EXPECT_EQ(lines[3], expected("\033[30;1m", "db", "TestBody", l4, "debug"));
}

TEST_F(Log, LevelFilter)
{
    kztest::LogCapture cap;
    // Warnings rank below errors in this filter, so both pass at the error level while info and
    // debug are held back.
    SetAppLogLevel(APP_LOG_ERROR);
    EXPECT_EQ(GetAppLogLevel(), APP_LOG_ERROR);
    KZ_LOGW("t", "w");
    KZ_LOGE("t", "e");
    KZ_LOGI("t", "i");
    KZ_LOGD("t", "d");
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" w\033"), std::string::npos);
    EXPECT_NE(lines[1].find(" e\033"), std::string::npos);
    SetAppLogLevel(APP_LOG_INFO);
    KZ_LOGI("t", "i");
    KZ_LOGD("t", "d");
    // The capture keeps the two earlier lines; info adds the third and debug is still dropped.
    EXPECT_EQ(cap.lines().size(), 3u);
}

TEST_F(Log, FileTargetWholeLinesFromThreads)
{
    kztest::TempRoot root;
    // A name that leads out of the log folder is refused with 0.
    EXPECT_EQ(OpenAppLog("../evil", 1), 0);
    ASSERT_NE(OpenAppLog("kz_logtest", 25), 0);
    EXPECT_EQ(std::string(GetAppLogPath()), root.path("/tmp/kz_logtest.log"));

    // file only: nothing reaches standard error
    SetAppLogTarget(APP_LOG_TARGET_FILE);
    std::string errfile = root.path("/stderr.txt");
    int saved = dup(2);
    int efd = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(efd, 2);
    close(efd);

    // Long lines make it likely that unsynchronised writers would show up as mixed text.
    std::string longtext(3000, 'L');
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([t, &longtext] {
            for (int i = 0; i < 100; ++i)
                KZ_LOGI("thr", "t%d i%d %s", t, i, longtext.c_str());
        });
    for (auto &t : ts)
        t.join();
    // Restored before the next checks, so their failure messages reach the real standard error.
    dup2(saved, 2);
    close(saved);
    CloseAppLog();
    EXPECT_EQ(GetAppLogPath()[0], '\0');

    EXPECT_EQ(kztest::readFile(errfile), "");
    std::istringstream in(root.read("/tmp/kz_logtest.log"));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        // Searching backwards from position 0 can match only there, which makes this a starts-with
        // test.
        EXPECT_EQ(line.rfind("\033[35;1m[       thr][", 0), 0u);
        EXPECT_NE(line.find(longtext + "\033[0m"), std::string::npos);
    }
    EXPECT_EQ(n, 400);
}

TEST(LogSafeText, ControlCharactersEscapedAndNeverOverrun)
{
    // The size includes the terminator: 4 leaves room for "abc". For "ab" and byte 1, the escape
    // needs 4 characters, 2 + 4 + 1 = 7 exceeds 6, and it is left out whole.
    struct Case {
        const char *in;
        size_t size;
        const char *out;
    } cases[] = {
        {"md_ui", 64, "md_ui"},
        {"a\x1b[2Jb\x7f\n", 64, "a\\x1b[2Jb\\x7f\\x0a"},
        {"abcdef", 4, "abc"},       // cut to fit
        {"ab\x01", 6, "ab"},        // an escape is never cut in half
        {"\xc3\xa9t\xc3\xa9", 16, "\xc3\xa9t\xc3\xa9"}, // UTF-8 stays
        {nullptr, 8, ""},
    };
    for (const auto &c : cases) {
        char buf[80];
        // The buffer is larger than the largest size, 64, so the marker byte just past each size
        // can be checked.
        memset(buf, '#', sizeof buf);
        EXPECT_STREQ(AppLogSafeText(c.in, buf, c.size), c.out) << (c.in ? c.in : "(null)");
        EXPECT_EQ(buf[c.size], '#'); // nothing written past the size
    }
}

} // namespace
