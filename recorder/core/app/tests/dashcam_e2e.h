// The recorder under a root laid out as `make run` lays it out, with its
// peer modules (configuration, storage, the recording peers named after
// their files), the test in the interface's place on the link ("md_ui",
// which takes one client) and the platform clock sped up: what the
// end-to-end cases of the media module, the emergency video, the power
// cord, parking, the factory test, the photo key, the live stream and the
// settings share.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_util.h"
#include "kz_board.h"
#include "kz_msg.h"
#include "kz_root.h"
#include "kz_test.h"

namespace dashcam_e2e {

inline const std::string kBin = std::string(KZ_BINARY_DIR) + "/bin/";
constexpr const char *kLog = "/tmp/kz_dashcam.log";
constexpr int kLong = 600000; // failure limit of a wait (no bound on success)

using WallClock = std::chrono::steady_clock;

// ---- the test as "md_ui" ---------------------------------------------

struct UiMsg {
    std::string src, data;
    uint32_t id;
    int len;
    WallClock::time_point at;
};

inline std::mutex g_mu;
inline std::vector<UiMsg> g_msgs;
inline std::atomic<int> g_cardReady{0};

inline int onUi(const char *src, const char *des, uint32_t id, void *data, int len)
{
    (void)des;
    std::lock_guard<std::mutex> g(g_mu);
    g_msgs.push_back({src ? src : "", data && len > 0 ? std::string(static_cast<const char *>(data), size_t(len)) : "",
                      id, len, WallClock::now()});
    if (id == 70 || id == 73)
        g_cardReady.fetch_add(1);
    return 0;
}

inline std::vector<UiMsg> uiMsgs(uint32_t id)
{
    std::lock_guard<std::mutex> g(g_mu);
    std::vector<UiMsg> out;
    for (const UiMsg &m : g_msgs)
        if (m.id == id)
            out.push_back(m);
    return out;
}

inline size_t uiCount() { std::lock_guard<std::mutex> g(g_mu); return g_msgs.size(); }

// Ids received from index `from` on, in order.
inline std::vector<uint32_t> uiIdsFrom(size_t from)
{
    std::lock_guard<std::mutex> g(g_mu);
    std::vector<uint32_t> ids;
    for (size_t i = from; i < g_msgs.size(); ++i)
        ids.push_back(g_msgs[i].id);
    return ids;
}

inline bool has(const std::vector<uint32_t> &v, uint32_t id) { return std::find(v.begin(), v.end(), id) != v.end(); }

using e2e::filesOf;

inline std::vector<std::string> mp4s(const std::string &dir) { return filesOf(dir, ".mp4"); }

inline off_t fileSize(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Position of `text` in `hay` at or after `from` (npos when absent).
inline size_t after(const std::string &hay, const std::string &text, size_t from)
{
    return from == std::string::npos ? std::string::npos : hay.find(text, from);
}

// An index row.
struct Row {
    int dbType = -1;
    long long size = 0, start = 0, end = 0;
};

// The recorder under a root of its own, with the peers the module file names.
class Dashcam {
public:
    // `settings`: more of the configuration module's settings, as JSON members
    // ("\"user.timelapse\": \"1\""); `lockType5`: emergencies as clips of their own.
    explicit Dashcam(const std::string &settings = "", bool lockType5 = false)
    {
        int status = 0;
        std::string out = kztest::run(std::string("'") + KZ_SOURCE_DIR + "/scripts/layout-root' '" + KZ_BINARY_DIR +
                                          "' '" + root.dir() + "' 2>&1",
                                      &status);
        EXPECT_EQ(status, 0) << out;
        root.write("/opt/dashcam/bin/md_config_settings.json",
                   "{\"Video resolution\": \"2\", \"factory.reset\": \"1\"" +
                       (settings.empty() ? std::string() : ", " + settings) + "}\n");
        // The phone-app server and the live stream on ports of this case
        // alone: the cases that need no whole camera rate run beside others.
        EXPECT_EQ(kz_tcp_set_port(80, kztest::freeTcpPort()), 0);
        rtspPort = kztest::freeTcpPort();
        EXPECT_GT(rtspPort, 0);
        const std::string cfg = "/opt/dashcam/bin/config/imx415_config.json";
        std::string text = root.read(cfg);
        const std::string rtsp = "\"port_num\": 8554";
        size_t at = text.find(rtsp);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos)
            text.replace(at, rtsp.size(), "\"port_num\": " + std::to_string(rtspPort));
        if (lockType5) {
            at = text.find("\"urgent_lock_type\": 0");
            EXPECT_NE(at, std::string::npos);
            if (at != std::string::npos)
                text.replace(at, strlen("\"urgent_lock_type\": 0"), "\"urgent_lock_type\": 5");
        }
        root.write(cfg, text);
        std::lock_guard<std::mutex> g(g_mu);
        g_msgs.clear();
        g_cardReady.store(0);
    }

    ~Dashcam()
    {
        stopPump();
        if (clientUp)
            msg_uninit();
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (::testing::Test::HasFailure()) {
            std::string l = log();
            fprintf(stderr, "---- recorder log (end) ----\n%s\n", l.substr(l.size() > 30000 ? l.size() - 30000 : 0).c_str());
            // The whole log (with the part moved aside when it grew past its
            // limit) stays beside the test tree: a failure's start is often
            // well before the end printed above.
            const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
            const std::string kept = kztest::keptDir();
            std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "dashcam";
            std::replace(name.begin(), name.end(), '/', '_');
            const std::string to = kept + "/" + name + "." + std::to_string(getpid()) + ".log";
            kztest::run("cat '" + root.path(kLog) + ".old' '" + root.path(kLog) + "' > '" +
                        to + "' 2>/dev/null");
            fprintf(stderr, "---- the whole recorder log: %s ----\n", to.c_str());
        }
        if (!oldCwd.empty() && chdir(oldCwd.c_str()) != 0) {
        }
    }

    // Starts the recorder (`debug`: KZ_DASHCAM_DEBUG=1) and waits for its link.
    void start(bool debug = false)
    {
        char cwd[4096];
        if (oldCwd.empty() && getcwd(cwd, sizeof cwd))
            oldCwd = cwd;
        const std::string bin = root.path("/opt/dashcam/bin");
        ASSERT_EQ(chdir(bin.c_str()), 0);
        setenv("KZ_MD_CONFIG_SETTINGS", (bin + "/md_config_settings.json").c_str(), 1);
        setenv("KZ_CLOCK_SPEED", std::to_string(speed).c_str(), 1);
        // Outside libraries (the encoders) keep allocations past the end of
        // the process; the recorder's own releases are checked by its unit tests.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        if (debug)
            setenv("KZ_DASHCAM_DEBUG", "1", 1);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        const std::string out = root.path("/out.txt");
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        pid = kztest::startProgram(kBin + "kz_dashcam", {}, &fa);
        posix_spawn_file_actions_destroy(&fa);
        unsetenv("KZ_DASHCAM_DEBUG");
        unsetenv("KZ_CLOCK_SPEED");
        unsetenv("KZ_MD_CONFIG_SETTINGS");
        ASSERT_GT(pid, 0);
        ended = false;
        ASSERT_TRUE(waitLog("------------kz_dashcam init over------------"));
        anchorWall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

    // Connects as the interface: reports it ready (303), asks the storage
    // module for the card (78) and starts filming (210) whenever the card is
    // reported ready, as the interface does.
    void connectUi()
    {
        ASSERT_GE(msg_init_client("ipc:///tmp/pair1.ipc", onUi), 0);
        clientUp = true;
        ASSERT_GE(msg_run(), 0);
        ASSERT_TRUE(waitFor([] { return msg_write("md_ui", "md_media", 303, nullptr, 0) >= 0; }));
        msg_write("md_ui", "md_storage", 78, nullptr, 0);
        pumpRun.store(true);
        pump = std::thread([this] {
            while (pumpRun.load()) {
                if (g_cardReady.load() > 0) {
                    g_cardReady.fetch_sub(1);
                    msg_write("md_ui", "md_media", 210, nullptr, 0);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }

    void stopPump()
    {
        pumpRun.store(false);
        if (pump.joinable())
            pump.join();
    }

    // Leaves the link and stops the recorder with SIGTERM, as Ctrl-C would
    // (its exit status).
    int stop()
    {
        stopPump();
        if (clientUp)
            msg_uninit();
        clientUp = false;
        kill(pid, SIGTERM);
        return waitExit();
    }

    // Start, interface, the parking object up and loop recording under way
    // (its first file has sound and pictures on the card).
    // The recorder up with its modules and the test on the link as the
    // interface (the media module's delayed stage done).
    void startModules(bool debug = false)
    {
        start(debug);
        if (::testing::Test::HasFatalFailure())
            return;
        connectUi();
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_TRUE(waitLog("Media module ready."));
    }

    void startRecording(bool debug = false)
    {
        startModules(debug);
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_TRUE(waitFor(
            [&] {
                std::vector<std::string> f = mp4s(normal());
                return !f.empty() && fileSize(normal() + "/" + f.back()) > 256 * 1024;
            },
            kLong));
    }

    // False once the recorder has ended unasked (reported as a failure with
    // its exit status and the end of its output and log, once): a wait on
    // it then gives up at once instead of at its limit.
    bool alive()
    {
        if (ended)
            return false;
        std::string why;
        if (pid <= 0 || e2e::running(pid, root.path("/out.txt"), &why))
            return true;
        ended = true;
        ADD_FAILURE() << "the recorder " << why << "\n---- its log (end) ----\n" << e2e::lastLines(log(), 30);
        return false;
    }
    // Waits for `done` while the recorder lives.
    template <class F> bool waitFor(F done, int ms = kLong)
    {
        return kztest::waitUntil([&] { return !alive() || done(); }, ms) && !ended;
    }

    bool waitLog(const std::string &text, int ms = kLong)
    {
        return waitFor([&] { return log().find(text) != std::string::npos; }, ms);
    }
    bool waitPeer(const std::string &name, const std::string &text, int ms = kLong)
    {
        return waitFor([&] { return peerLog(name).find(text) != std::string::npos; }, ms);
    }
    bool waitUi(uint32_t id, size_t count = 1, int ms = kLong)
    {
        return waitFor([&] { return uiMsgs(id).size() >= count; }, ms);
    }
    std::string log() const { return kztest::readFile(root.path(kLog)); }
    std::string commands() const { return kztest::readFile(root.path("/.host/commands.log")); }
    std::string peerLog(const std::string &name) const { return kztest::readFile(root.path("/tmp/" + name + ".log")); }
    std::string normal() const { return root.path("/mnt/sd/NORMAL/F"); }
    std::string event() const { return root.path("/mnt/sd/EVENT/F"); }
    std::string park() const { return root.path("/mnt/sd/PARK/F"); }

    // A line to a recording peer's FIFO ("ID DEST [PAYLOAD]").
    void peerSend(const std::string &name, const std::string &line)
    {
        int fd = -1;
        kztest::waitUntil(
            [&] {
                fd = open(root.path("/tmp/" + name + ".fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return fd >= 0;
            },
            kLong);
        ASSERT_GE(fd, 0) << name;
        std::string l = line + "\n";
        EXPECT_EQ(write(fd, l.data(), l.size()), ssize_t(l.size()));
        close(fd);
    }

    void board(const char *key, long value) { kz_board_set_int(key, value); }

    // Exit status of the recorder, -1 when it did not end in time.
    int waitExit(int ms = kLong)
    {
        int st = 0;
        bool done = kztest::waitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; }, ms);
        if (!done)
            return -1;
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

    // The index row of a card file ("/mnt/sd/..."): false when it has none.
    // The recorder writes the index while the case reads it: the reader
    // waits for the writer's lock instead of failing at once.
    bool row(const std::string &cardPath, Row *r) const
    {
        std::string out = kztest::run("sqlite3 -cmd '.timeout 60000' -separator ' ' '" + root.path("/mnt/sd/file.db") +
                                      "' \"select dbType, fileSize, fileStartTime, fileEndTime from filetable"
                                      " where fileName = '" + cardPath + "'\"");
        return sscanf(out.c_str(), "%d %lld %lld %lld", &r->dbType, &r->size, &r->start, &r->end) == 4;
    }
    // Every card file of a folder ("/mnt/sd/EVENT/F") has a row and is
    // closed (waits for the last ones to be).
    void expectIndexedAndClosed(const std::string &folder)
    {
        std::string open;
        bool closed = waitFor(
            [&] {
                for (const std::string &n : mp4s(root.path(folder))) {
                    Row r;
                    if (!row(folder + "/" + n, &r) || r.end <= 0) {
                        open = n;
                        return false;
                    }
                }
                return true;
            },
            kLong);
        EXPECT_TRUE(closed) << folder << "/" << open;
    }

    // The recorder's wall clock (seconds) at this moment, or earlier: its
    // clock runs at the sped-up rate from its first reading, which came
    // before its link was up, when this anchor was taken.
    int64_t recorderWallAtMost() const
    {
        double real = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        return int64_t(anchorWall + (real - anchorWall) * speed);
    }

    kztest::TempRoot root;
    pid_t pid = -1;
    bool ended = false; // the recorder ended unasked
    bool clientUp = false;
    double anchorWall = 0;
    double speed = e2e::clockSpeed();
    int rtspPort = -1; // the live stream's port
    std::string oldCwd;
    std::thread pump;
    std::atomic<bool> pumpRun{false};
};

inline bool probes(const std::string &path)
{
    int st = 0;
    std::string v = kztest::run("ffprobe -v error -of default=nw=1:nk=1 -select_streams v:0 -show_entries "
                                "stream=codec_type '" + path + "' 2>&1",
                                &st);
    return st == 0 && v == "video\n";
}

// A progress payload {"step":s,"total":t}; false when it is not one.
inline bool progress(const std::string &text, int *step, int *total)
{
    char tail = 0;
    return sscanf(text.c_str(), "{\"step\":%d,\"total\":%d%c", step, total, &tail) == 3 && tail == '}' &&
           text.back() == '}';
}

// Waits until the module message queue has handled everything sent before:
// an id without a row, sent after them, has been logged `n` times.
inline bool drained(Dashcam &d, int n)
{
    msg_write("md_ui", "md_media", 383, nullptr, 0);
    return kztest::waitUntil(
        [&] {
            std::string l = d.log();
            int c = 0;
            for (size_t at = l.find("Unknown message: 383"); at != std::string::npos;
                 at = l.find("Unknown message: 383", at + 1))
                ++c;
            return c >= n;
        },
        kLong);
}

// Seconds of the recorder's platform time from a to b (its clock runs at
// `speed`).
inline double platformSecs(WallClock::time_point a, WallClock::time_point b, double speed)
{
    return std::chrono::duration<double>(b - a).count() * speed;
}

// The newest card file of a folder that is not in `before`.
inline std::string newFile(const std::string &dir, const std::vector<std::string> &before)
{
    std::vector<std::string> now = mp4s(dir);
    for (auto it = now.rbegin(); it != now.rend(); ++it)
        if (std::find(before.begin(), before.end(), *it) == before.end())
            return *it;
    return "";
}

} // namespace dashcam_e2e

// Under user-mode emulation the recorder falls far behind the camera's rate
// and fills the clips and loop files these cases wait for minutes late (a
// loop file may not grow at all while a clip is written), so they run
// natively only; the cases that need only the modules run there too. (A
// skip returns from the test itself, so this is a macro.)
#if KZ_TEST_EMULATED
#define SKIP_EMULATED() GTEST_SKIP() << "the emulated recorder cannot keep the camera's rate"
#else
#define SKIP_EMULATED() (void)0
#endif
