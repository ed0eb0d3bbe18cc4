// kz_logctl against a datagram socket bound at <root>/dev/kzlog: the texts
// that send a datagram and those that only log, the load without a proc
// folder, bad user buffers, and a write with nobody listening.
#include "kz_logctl.h"
#include "kz_osal_user.h"
#include "kz_test.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class Logctl : public ::testing::Test {
protected:
    void SetUp() override
    {
        kz_osal_user_log_clear();
        kz_osal_user_inject_clear();
        kz_osal_user_faults_clear();
        kz_osal_user_set_proc_dir(1);
        root.mkdirs("/dev");
        ASSERT_EQ(kz_logctl_init(), 0);
    }
    void TearDown() override
    {
        kz_logctl_exit();
        if (sock >= 0)
            close(sock);
        kz_osal_user_inject_clear();
        kz_osal_user_faults_clear();
    }
    void bind_daemon()
    {
        sock = socket(AF_UNIX, SOCK_DGRAM, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::string p = root.path("/dev/kzlog");
        ASSERT_LT(p.size(), sizeof a.sun_path);
        memcpy(a.sun_path, p.c_str(), p.size() + 1);
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    }
    // The datagram waiting on the daemon's socket, or "<none>".
    std::string datagram()
    {
        char buf[256];
        ssize_t n = recv(sock, buf, sizeof buf, MSG_DONTWAIT);
        return n < 0 ? std::string("<none>") : std::string(buf, size_t(n));
    }
    static long write_text(const std::string &t)
    {
        return kz_osal_user_proc_write(KZ_LOGCTL_PROC, t.data(), t.size());
    }
    static bool log_has(const std::string &text) { return std::string(kz_osal_user_log()).find(text) != std::string::npos; }

    kztest::TempRoot root;
    int sock = -1;
};

TEST_F(Logctl, TextsGiveTheirDatagramOrTheirLogLine)
{
    bind_daemon();
    const bool long64 = sizeof(long) == 8;
    struct Case {
        const char *text;
        const char *datagram; // null: none sent
        const char *line;     // a log line the write gives
    } cases[] = {
        {"3 5\n", "{KZ_LOG_CTL}: 3 5", "user level:5, kzsyslog level:5"},
        {"3 5", "{KZ_LOG_CTL}: 3 5", "[kzlogctl]: 3 5"},
        {"  7   0  \n", "{KZ_LOG_CTL}: 7 0", "user level:0, kzsyslog level:0"},
        {"\t12\t7", "{KZ_LOG_CTL}: 12 7", "user level:7"},
        {"-2 0\n", "{KZ_LOG_CTL}: -2 0", "user level:0"},
        {"4 6 and more text", "{KZ_LOG_CTL}: 4 6", "user level:6"},
        {"3 8\n", nullptr, "cmd: 3 8 [level=8] is out of range[0-7]"},
        {"3 -1", nullptr, "cmd: 3 -1 [level=-1] is out of range[0-7]"},
        {"3\n", nullptr, "cmd: 3 is not valid"},
        {"3 ", nullptr, "cmd: 3  is not valid"},
        {"3 five", nullptr, "cmd: 3 five is not valid"},
        {"three 5", nullptr, "cmd: three 5 is not valid"},
        {"3x 5", nullptr, "cmd: 3x 5 is not valid"},
        {"", nullptr, "cmd:  is not valid"},
        {"\n", nullptr, "cmd:  is not valid"},
        // A command number that is a long on x86-64 only (32 bits on ARMv7).
        {"4294967296 1", long64 ? "{KZ_LOG_CTL}: 4294967296 1" : nullptr,
         long64 ? "user level:1" : "cmd: 4294967296 1 is not valid"},
        {"99999999999999999999 1", nullptr, "is not valid"},
        {"63066666666666666666 1", nullptr, "is not valid"}, // wraps 64 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        kz_osal_user_log_clear();
        EXPECT_EQ(write_text(c.text), long(strlen(c.text)));
        EXPECT_EQ(datagram(), c.datagram ? c.datagram : "<none>");
        EXPECT_TRUE(log_has(c.line)) << kz_osal_user_log();
    }
    // The longest command number of a long, and the smallest.
    char text[64];
    snprintf(text, sizeof text, "%ld 2", LONG_MIN);
    EXPECT_EQ(write_text(text), long(strlen(text)));
    EXPECT_EQ(datagram(), std::string("{KZ_LOG_CTL}: ") + text);
}

TEST_F(Logctl, TokensAreCutAt127Characters)
{
    bind_daemon();
    // 127 zeros and then "5": the first token is the zeros, the second "5".
    std::string t = std::string(127, '0') + "5 3";
    EXPECT_EQ(write_text(t), long(t.size()));
    EXPECT_EQ(datagram(), "{KZ_LOG_CTL}: 0 5");
}

TEST_F(Logctl, FailuresStillTakeTheBytesButBadBuffersAndMemoryDoNot)
{
    // Nobody bound: connect fails, the write still reports its count.
    EXPECT_EQ(write_text("3 5\n"), 4);
    EXPECT_TRUE(log_has("sock connect failed @logctl_proc_write")) << kz_osal_user_log();

    bind_daemon();
    kz_osal_user_inject("sock_create");
    EXPECT_EQ(write_text("3 5"), 3);
    EXPECT_TRUE(log_has("sock_create failed @logctl_proc_write"));
    kz_osal_user_inject_clear();
    kz_osal_user_inject("sock_send");
    EXPECT_EQ(write_text("3 5"), 3);
    EXPECT_TRUE(log_has("client: kernel_sendmsg error: -105"));
    kz_osal_user_inject_clear();
    EXPECT_EQ(datagram(), "<none>");

    char text[] = "1 1";
    kz_osal_user_fault(text, sizeof text, KZ_OSAL_USER_UNREADABLE);
    EXPECT_EQ(kz_osal_user_proc_write(KZ_LOGCTL_PROC, text, 3), -14);
    kz_osal_user_faults_clear();
    kz_osal_user_inject("kzalloc");
    EXPECT_EQ(write_text("1 1"), -12);
    kz_osal_user_inject_clear();
    EXPECT_EQ(datagram(), "<none>");
}

TEST_F(Logctl, ReadGivesNothingAndLoadWithoutTheEntrySucceeds)
{
    char buf[16];
    size_t len = 99;
    ASSERT_EQ(kz_osal_user_proc_read(KZ_LOGCTL_PROC, buf, sizeof buf, &len), 0);
    EXPECT_EQ(len, 0u);
    kz_logctl_exit();
    EXPECT_TRUE(log_has("logctl_proc_exit!"));
    kz_osal_user_set_proc_dir(0);
    EXPECT_EQ(kz_logctl_init(), 0);
    EXPECT_TRUE(log_has("logctl_proc_init proc_create kz_proc/logctl failed!")) << kz_osal_user_log();
    EXPECT_EQ(write_text("1 1"), -2);
    kz_osal_user_set_proc_dir(1);
    ASSERT_EQ(kz_logctl_init(), 0);
}

// The daemon's socket read by socat, when it is installed.
TEST_F(Logctl, SocatReceivesTheDatagram)
{
    int status = 0;
    kztest::run("command -v socat >/dev/null", &status);
    if (status != 0)
        GTEST_SKIP() << "socat is not installed";
    std::string out = root.path("/tmp/socat.out");
    root.mkdirs("/tmp");
    std::string sockp = root.path("/dev/kzlog");
    // socat binds the socket, prints the first datagram and ends.
    std::string cmd = "timeout 60 socat -u UNIX-RECVFROM:" + sockp + " - > " + out + " 2>&1 & echo $!";
    kztest::run(cmd);
    // Sends until socat has bound and taken one datagram.
    for (int i = 0; i < 6000 && root.read("/tmp/socat.out").empty(); i++) {
        write_text("6 2\n");
        usleep(10000);
    }
    EXPECT_EQ(root.read("/tmp/socat.out"), "{KZ_LOG_CTL}: 6 2");
}

} // namespace
