// The log level read at load and the form of the kit's lines.
#include <sys/wait.h>

#include <cstdlib>

#include "kit_log.h"
#include "kit_test_util.h"
#include "kz_ai_kit_testing.h"
#include "kz_test.h"
#include "kz_test_validators.h"

namespace {

TEST(KitLog, LevelOfEveryValue) {
    struct Case {
        const char *value;
        int32_t level;
    } cases[] = {
        {nullptr, 3}, {"", 3},      {"ERROR", 2},  {"error", 2}, {"Warning", 3},
        {"INFO", 4},  {"debug", 5}, {"DEBUG ", 3}, {"verbose", 3}, {"5", 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kz_ai_kit_testing_log_level_of(c.value), c.level) << (c.value ? c.value : "unset");
}

// Run only by the parent case below, in a child process (a disabled case):
// prints an error, an info and a failure line with the level the library
// took at load.
TEST(KitLogChild, DISABLED_PrintsAtTheLoadedLevel) {
    printf("level %d\n", static_cast<int>(kz_ai_kit_testing_log_level()));
    KIT_LOG_E("error %d", 7);
    KIT_LOG_I("info %s", "line");
    KIT_LOG_F("failure");
    fflush(stdout);
}

// What the child prints with KZ_AI_KIT_LOG_LEVEL set to `level` (null:
// unset) when the process starts.
std::string child(const char *level) {
    kztest::ScratchDir dir;
    std::string out = dir.dir() + "/out.txt";
    if (level)
        setenv("KZ_AI_KIT_LOG_LEVEL", level, 1);
    else
        unsetenv("KZ_AI_KIT_LOG_LEVEL");
    pid_t pid = kztest::startProgramTo(KZ_AI_KIT_TESTS, out, {"--gtest_filter=KitLogChild.*", "--gtest_also_run_disabled_tests"});
    unsetenv("KZ_AI_KIT_LOG_LEVEL");
    EXPECT_GT(pid, 0);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return kztest::readFile(out);
}

// The level is the one of the environment the process started with, and it
// decides which lines appear; the line form: colour, time, letter, function.
TEST(KitLog, LevelIsTakenAtLoad) {
    const std::string e = "\033\\[31m[0-2][0-9]:[0-5][0-9]:[0-6][0-9] \\[E\\]TestBody: error 7\033\\[0m\r\n";
    const std::string i = "\033\\[34m[0-2][0-9]:[0-5][0-9]:[0-6][0-9] \\[I\\]TestBody: info line\033\\[0m\r\n";
    const std::string f = "\033\\[31m[0-2][0-9]:[0-5][0-9]:[0-6][0-9] \\[F\\]TestBody: failure\033\\[0m\r\n";
    struct Case {
        const char *level;
        int shown;
        bool error, info;
    } cases[] = {{nullptr, 3, true, false}, {"error", 2, true, false}, {"Info", 4, true, true}, {"DEBUG", 5, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level ? c.level : "unset");
        std::string out = child(c.level);
        EXPECT_NE(out.find("level " + std::to_string(c.shown) + "\n"), std::string::npos) << out;
        EXPECT_EQ(kt::matches(out, e), c.error) << out;
        EXPECT_EQ(kt::matches(out, i), c.info) << out;
        EXPECT_TRUE(kt::matches(out, f)) << out;
    }
}

} // namespace
