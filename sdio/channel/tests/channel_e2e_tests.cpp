// Both sides of the channel in two processes over the SDIO simulator: the
// demo's slave, then one master process after the other, under one root.
#include "kz_test.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

const char *const kDemo = KZ_CHANNEL_DEMO;

class ChannelTwoProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("CHANNEL_LOG_level", "5", 1);
        // The slave runs in the root (its log file lands there) and is
        // listening before any master starts.
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addchdir_np(&fa, root.dir().c_str());
        std::string out = root.path("/slave.out");
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        slave = kztest::startProgram(kDemo, {"slave", "/dev/kz_chip_sdio"}, &fa);
        posix_spawn_file_actions_destroy(&fa);
        ASSERT_GT(slave, 0);
        ASSERT_TRUE(waitSlave("slave ready", 1));
    }
    void TearDown() override
    {
        if (slave > 0) {
            kill(slave, SIGTERM);
            int st = 0;
            waitpid(slave, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << slaveOut();
        }
        unsetenv("CHANNEL_LOG_level");
    }
    std::string slaveOut() { return kztest::readFile(root.path("/slave.out")); }
    int slaveCount(const std::string &text)
    {
        std::string s = slaveOut();
        int n = 0;
        for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1))
            n++;
        return n;
    }
    bool waitSlave(const std::string &text, int n)
    {
        return kztest::waitUntil([&] { return slaveCount(text) >= n; }, 60000);
    }
    // One master process in the root: its lines without the log's. Its
    // exchanges wait for the slave, another process, up to a read-wait's 5 s
    // and a caller's 10 s of platform time: the master's clock stands
    // (KZ_CLOCK_PUMP, a file that never comes), moved only to end its
    // sleeps, so that a slave the scheduler runs late is waited for.
    std::string master(const std::vector<std::string> &args, int *status)
    {
        std::vector<std::string> all = {"master"};
        all.insert(all.end(), args.begin(), args.end());
        std::string out = kztest::run("cd '" + root.dir() + "' && KZ_CLOCK_PUMP='" + root.path("/.clock_runs") +
                                          "' " + kztest::programCommand(kDemo, all) + " 2>&1",
                                      status);
        std::string mine;
        size_t at = 0;
        while (at < out.size()) {
            size_t e = out.find('\n', at);
            e = e == std::string::npos ? out.size() : e + 1;
            std::string l = out.substr(at, e - at);
            if (l.rfind("master:", 0) == 0)
                mine += l;
            at = e;
        }
        return mine;
    }

    kztest::TempRoot root;
    pid_t slave = -1;
};

TEST_F(ChannelTwoProcesses, LongSendAndLongAnswer)
{
    int st = -1;
    std::string out = master({"2", "3", "--send", "70000", "--recv", "131072"}, &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("master: cmd 2 sub 3: sent 70000 bytes, answer 70000 bytes into 131072, checked"),
              std::string::npos)
        << out;
    // The master's DeInit ended the slave's listener; it starts anew.
    ASSERT_TRUE(waitSlave("slave ready", 2)) << slaveOut();
    EXPECT_EQ(slaveCount("recv exit msg from master, quit listener thread"), 1);
    out = master({"2", "1", "--answer", "100000", "--recv", "131072"}, &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("master: cmd 2 sub 1: sent 4 bytes, answer 100000 bytes into 131072, checked"),
              std::string::npos)
        << out;
    ASSERT_TRUE(waitSlave("slave ready", 3)) << slaveOut();
    EXPECT_NE(slaveOut().find("slave: cmd 2 sub 3: 70000 bytes, answered 70000 bytes (0x0)"), std::string::npos);
    // Both logs, each with its banner first; the master's shows every
    // exchange at level 5.
    std::string mlog = kztest::readFile(root.path("/channel_master.log"));
    std::string slog = kztest::readFile(root.path("/channel_slave.log"));
    ASSERT_GT(mlog.size(), 40u);
    ASSERT_GT(slog.size(), 40u);
    EXPECT_EQ(mlog.substr(25, 13), " Build time: ");
    EXPECT_EQ(slog.substr(25, 13), " Build time: ");
    EXPECT_NE(mlog.find("SendAndRecv:154  cmd: 0x02, sub: 0x01\r\n"), std::string::npos);
    EXPECT_NE(mlog.find("SendAndRecv:154  cmd: 0x00, sub: 0x08\r\n"), std::string::npos);
    EXPECT_NE(mlog.find("SendAndRecv:154  cmd: 0x00, sub: 0xA0\r\n"), std::string::npos);
}

TEST_F(ChannelTwoProcesses, NotificationsAndShortCommands)
{
    KZ_NATIVE_ONLY("one long send and one long answer cover both processes under emulation");
    int st = -1;
    std::string out = master({"9", "0", "--send", "8", "--notify"}, &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("master: cmd 9 sub 0: sent 8 bytes, answer 8 bytes into 8, checked"), std::string::npos)
        << out;
    EXPECT_NE(out.find("master: notification 9: 8 bytes, checked"), std::string::npos) << out;
    ASSERT_TRUE(waitSlave("slave ready", 2));
    // A command without data: an empty answer in one exchange.
    out = master({"4", "4"}, &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("master: cmd 4 sub 4: sent 0 bytes, answer 0 bytes into 16, checked"), std::string::npos)
        << out;
    ASSERT_TRUE(waitSlave("slave ready", 3));
    EXPECT_EQ(slaveCount("slave: raised 1 notification"), 1);
}

} // namespace
