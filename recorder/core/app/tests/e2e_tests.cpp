// End to end: the built kz_dashcam under a simulated root, reached as its
// peers reach it (the IPC link as "md_ui", the survey, signals).
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nanomsg/nn.h>
#include <nanomsg/survey.h>

#include "kz_board.h"
#include "kz_common.h"
#include "kz_test.h"

namespace {

// Paths inside the simulated root, to be passed through root.path(). The test module's log lies
// beside its library, under the same name plus ".log".
const char *const kModule = "/opt/dashcam/lib/md_test.so";
const char *const kLog = "/tmp/kz_dashcam.log";

// Holds copies of the texts, because the test looks at them after the callback has returned. len
// stays as received, while data is empty for a null pointer or a length of 0 or less.
struct UiMsg {
    std::string src, des, data;
    uint32_t id;
    int len;
};
// Guards g_ui, which the link's callback fills while the test polls it through uiGot. The list is
// shared by all runs in this process, so the RecorderRun constructor empties it.
std::mutex g_uiMu;
std::vector<UiMsg> g_ui;

int onUiMessage(const char *src, const char *des, uint32_t id, void *data, int len)
{
    std::lock_guard<std::mutex> g(g_uiMu);
    // A null name is stored as "", so uiGot("", 0) finds a message without a sender whichever way
    // it arrives.
    g_ui.push_back({src ? src : "", des ? des : "",
                    data && len > 0 ? std::string((const char *)data, (size_t)len) : "", id, len});
    return 0;
}

// Finds the oldest matching message and leaves it in the list, so asking again succeeds again.
// `data` is untouched when nothing matches. Takes g_uiMu itself, so the caller must not hold it.
bool uiGot(const std::string &src, uint32_t id, std::string *data = nullptr)
{
    std::lock_guard<std::mutex> g(g_uiMu);
    for (const auto &m : g_ui) {
        if (m.src == src && m.id == id) {
            if (data)
                *data = m.data;
            return true;
        }
    }
    return false;
}

// The recorder under a root of its own.
class RecorderRun {
public:
    RecorderRun()
    {
        root.mkdirs("/tmp");
        root.mkdirs("/mnt/sd");
        root.mkdirs("/config");
        root.write(kModule, kztest::readFile(std::string(KZ_BINARY_DIR) + "/lib/libkz_app_test_module.so"));
        // The script records its working folder, which the first test compares with the program
        // folder.
        root.write("/opt/dashcam/bin/md_app.sh", "#!/bin/sh\npwd >> \"$KZ_ROOT/tmp/md_app.ran\"\n");
        chmod(root.path("/opt/dashcam/bin/md_app.sh").c_str(), 0755);
        root.write("/opt/dashcam/bin/conf.json",
                   "{\n  \"module\": {\n"
                   "    \"md_media\": {\"isStart\": true},\n"
                   "    \"md_ap_cgi\": {\"isStart\": true},\n"
                   "    \"md_app\": {\"path\": \"/opt/dashcam/bin/md_app.sh\", \"isStart\": true, \"isApp\": true},\n"
                   "    \"md_test\": {\"path\": \"/opt/dashcam/lib/md_test.so\", \"isStart\": true}  # the test module\n"
                   "  }\n}\n");
        httpPort = kztest::freeTcpPort();
        // The recorder's port 80 is moved to a free port, so the run needs no right to a low port
        // and does not collide with another server. This has to come before start().
        kz_tcp_set_port(80, httpPort);
        std::lock_guard<std::mutex> g(g_uiMu);
        g_ui.clear();
    }
    ~RecorderRun()
    {
        if (clientUp)
            msg_uninit();
        // The check is essential: waitExit sets pid to -1 after a normal end, and kill(-1,
        // SIGKILL) would signal every process this user may signal.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // The output file lies in the simulated root, which is a member and is destroyed only
        // after this body, so it can still be read here.
        if (::testing::Test::HasFailure())
            fprintf(stderr, "---- recorder output ----\n%s\n", kztest::readFile(root.path("/out.txt")).c_str());
    }

    // The ASSERTs return from this function only; the calling test goes on after a failed start.
    void start()
    {
        std::string exe = std::string(KZ_BINARY_DIR) + "/bin/kz_dashcam";
        std::string out = root.path("/out.txt");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Comes after the open of descriptor 1, so standard error goes to the same file.
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        pid = kztest::startProgram(exe, {}, &fa);
        posix_spawn_file_actions_destroy(&fa);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitLog("------------kz_dashcam init over------------", 20000));
    }

    bool waitLog(const std::string &text, int ms)
    {
        return kztest::waitUntil([&] { return log().find(text) != std::string::npos; }, ms);
    }
    std::string log() const { return kztest::readFile(root.path(kLog)); }
    std::string commands() const { return kztest::readFile(root.path("/.host/commands.log")); }
    std::string moduleLog() const { return kztest::readFile(root.path(kModule) + ".log"); }

    // Exit status of the recorder, -1 when it did not end in time.
    int waitExit(int ms)
    {
        int st = 0;
        // WNOHANG keeps each poll from blocking, so the time limit holds. On a timeout pid is kept
        // and the destructor kills the child; after an end it is cleared, because the child has
        // been reaped and its number may be reused.
        bool done = kztest::waitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; }, ms);
        if (!done)
            return -1;
        pid = -1;
        // An end by signal cannot pass for a clean exit: SIGKILL gives 128 + 9 = 137.
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

    std::vector<std::string> threadNames() const
    {
        std::vector<std::string> names;
        std::string dir = "/proc/" + std::to_string(pid) + "/task";
        DIR *d = opendir(dir.c_str());
        if (!d)
            return names;
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            // The kernel ends comm with a newline, removed below so that names compare exactly. It
            // also cuts thread names to 15 characters; "KZDC-DaemonTrd", with 14, fits.
            std::string c = kztest::readFile(dir + "/" + e->d_name + "/comm");
            if (!c.empty() && c.back() == '\n')
                c.pop_back();
            names.push_back(c);
        }
        closedir(d);
        return names;
    }

    // Takes the part of md_ui: connects and waits until a round trip through
    // the test module works.
    void connectAsUi()
    {
        ASSERT_GE(msg_init_client("ipc:///tmp/pair1.ipc", onUiMessage), 0);
        clientUp = true;
        ASSERT_GE(msg_run(), 0);
        std::string echoed;
        // The message is repeated, because one written before the link is up may get no answer.
        // Each try waits 200 ms for the echo, within 10 s in all. Several echoes may arrive, which
        // does no harm as uiGot takes the first.
        bool ok = kztest::waitUntil(
            [&] {
                msg_write("md_ui", "md_test", 7001, "hello", 5);
                return kztest::waitUntil([&] { return uiGot("md_test", 7002, &echoed); }, 200);
            },
            10000);
        ASSERT_TRUE(ok);
        EXPECT_EQ(echoed, "hello");
    }

    // A connection to the recorder's HTTP server, as the phone app makes it
    // (-1 when the server does not answer).
    int connectHttp() const
    {
        int fd = -1;
        kztest::waitUntil(
            [&] {
                // Every try uses a new socket. A failed one is closed and fd set back to -1, so a
                // timeout returns -1 and leaks nothing; on success the caller owns the descriptor
                // and closes it.
                fd = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons((uint16_t)httpPort);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (fd >= 0 && connect(fd, (sockaddr *)&a, sizeof(a)) == 0)
                    return true;
                if (fd >= 0)
                    close(fd);
                fd = -1;
                return false;
            },
            10000);
        return fd;
    }

    kztest::TempRoot root;
    // Above 0 only while there is a child to signal or wait for.
    pid_t pid = -1;
    int httpPort = -1;
    bool clientUp = false;
};

bool contains(const std::vector<std::string> &v, const std::string &s)
{
    for (const auto &x : v)
        if (x == s)
            return true;
    return false;
}

// Sends surveys until one is answered; returns the answer.
std::string survey()
{
    char url[256];
    if (kz_ipc_addr("ipc:///tmp/survey.ipc", url, sizeof(url)) != 0)
        return "";
    int s = nn_socket(AF_SP, NN_SURVEYOR);
    if (s < 0)
        return "";
    // Milliseconds an nn_recv waits for an answer. A survey sent before the recorder has connected
    // fails after this time and the next one is sent, about 33 tries within the 10 s.
    int deadline = 300;
    nn_setsockopt(s, NN_SURVEYOR, NN_SURVEYOR_DEADLINE, &deadline, sizeof(deadline));
    std::string answer;
    if (nn_bind(s, url) >= 0) {
        kztest::waitUntil(
            [&] {
                if (nn_send(s, "are you there?", 14, 0) < 0)
                    return false;
                char buf[64];
                int n = nn_recv(s, buf, sizeof(buf), 0);
                // Assigned by length, because the answer may contain a zero byte.
                if (n > 0)
                    answer.assign(buf, (size_t)n);
                return n > 0;
            },
            10000);
    }
    nn_close(s);
    return answer;
}

TEST(Recorder, AnswersPeersAndStopsOnSigterm)
{
    RecorderRun r;
    r.start();
    r.connectAsUi();
    // The 7 bytes are the six letters and the terminating zero, which is part of the answer; a
    // plain literal would compare only six.
    EXPECT_EQ(survey(), std::string("implOk", 7));

    auto threads = r.threadNames();
    EXPECT_TRUE(contains(threads, "KZDC-DaemonTrd"));
    // The separate application ran from the program folder.
    ASSERT_TRUE(kztest::waitUntil([&] { return r.root.exists("/tmp/md_app.ran"); }, 5000));
    // pwd ends its line with a newline, and the path is that of the host, hence root.path().
    EXPECT_EQ(r.root.read("/tmp/md_app.ran"), r.root.path("/opt/dashcam/bin") + "\n");

    ASSERT_EQ(kill(r.pid, SIGTERM), 0);
    EXPECT_EQ(r.waitExit(20000), 0);
    std::string log = r.log();
    EXPECT_NE(log.find("got signal 15, kz_dashcam will exit!"), std::string::npos);
    EXPECT_NE(log.find("message loop exit!"), std::string::npos);
    EXPECT_NE(log.find("KZDashcam stopped ==================="), std::string::npos);
    EXPECT_NE(r.moduleLog().find("uninit"), std::string::npos);
    // The stop broadcast went over IPC as well.
    EXPECT_TRUE(kztest::waitUntil([&] { return uiGot("", 0); }, 1000));
    EXPECT_EQ(r.commands().find("board: set_ui_time"), std::string::npos); // the RTC year is fine
    // A stop by signal ends the program only; the board is neither powered off nor restarted.
    EXPECT_EQ(r.commands().find("board: KZ_PowerOff"), std::string::npos);
    EXPECT_EQ(r.commands().find("board: KZ_AutoReboot"), std::string::npos);
}

TEST(Recorder, PhoneConnectionsDoNotHoldUpTheStop)
{
    RecorderRun r;
    r.start();
    // One phone connection that says nothing, one that stops half-way.
    int idle = r.connectHttp();
    int half = r.connectHttp();
    ASSERT_GE(idle, 0);
    ASSERT_GE(half, 0);
    // Eight bytes without a line end, so the request stays incomplete. MSG_NOSIGNAL turns a
    // connection closed by the peer into a failed check instead of a SIGPIPE that ends the test
    // program.
    ASSERT_EQ(send(half, "GET /mnt", 8, MSG_NOSIGNAL), 8);
    ASSERT_EQ(kill(r.pid, SIGTERM), 0);
    EXPECT_EQ(r.waitExit(40000), 0); // an idle connection used to hold it for a minute and more
    EXPECT_NE(r.log().find("KZDashcam stopped ==================="), std::string::npos);
    // Closed only after the recorder has ended; closing them earlier would end the very
    // connections the stop has to cope with.
    close(idle);
    close(half);
}

TEST(Recorder, StopsOnMessages)
{
    // `absent` names the opposite power step, so a shutdown that also reboots fails, and the
    // reverse.
    struct Case {
        uint32_t id;
        const char *des;
        const char *board; // the board call expected, nullptr for none
        const char *absent;
        const char *said;
    } cases[] = {
        {0, "md_all", nullptr, nullptr, "------------exit app------------"},
        {8, "md_media", "board: KZ_PowerOff", "board: KZ_AutoReboot", "system will shutdown!!!"},
        {9, "md_media", "board: KZ_AutoReboot", "board: KZ_PowerOff", "system will reboot!!! "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        RecorderRun r;
        // Comes after the root exists and before start(), so that the recorder finds the year when
        // it boots.
        if (c.id == 0)
            kz_board_set_int("rtc_year", 123); // 2023: the clock thread starts
        r.start();
        if (c.id == 0) { // the clock thread's body is recorded by the board
            // Waited for before the exit message is sent; otherwise the recorder could stop before
            // the clock thread has acted.
            EXPECT_TRUE(kztest::waitUntil(
                [&] { return r.commands().find("board: set_rtc_time") != std::string::npos; }, 5000));
        }
        r.connectAsUi();
        ASSERT_GE(msg_write("md_ui", c.des, c.id, nullptr, 0), 0);
        EXPECT_EQ(r.waitExit(20000), 0);
        std::string log = r.log();
        EXPECT_NE(log.find(c.said), std::string::npos);
        EXPECT_NE(log.find("message loop exit!"), std::string::npos);
        // Read after the recorder has ended, so a board line that is missing now cannot still turn
        // up.
        std::string cmds = r.commands();
        if (c.board) {
            EXPECT_NE(cmds.find(c.board), std::string::npos);
        }
        if (c.absent) {
            EXPECT_EQ(cmds.find(c.absent), std::string::npos);
        }
        std::string mod = r.moduleLog();
        if (c.id == 0) {
            EXPECT_NE(mod.find("uninit"), std::string::npos);
        } else {
            // Stop notices before the power step; modules are not torn down.
            EXPECT_NE(mod.find("msg src= id=211"), std::string::npos);
            EXPECT_NE(mod.find("msg src= id=239"), std::string::npos);
            EXPECT_EQ(mod.find("uninit"), std::string::npos);
            EXPECT_NE(cmds.find("board: ScreenPower_Off"), std::string::npos);
        }
    }
}

} // namespace
