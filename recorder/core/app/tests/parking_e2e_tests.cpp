// End to end: the built kz_dashcam under a root laid out as `make run` lays
// it out, with its peer modules (configuration, storage, the recording peers
// named after their files), this test in the interface's place on the link
// ("md_ui", which takes one client) and the platform clock sped up. The
// emergency video, the power cord, ACC off and on per parking setting, the
// parking collision, the factory camera test, the photo key, the live
// stream with the Wi-Fi on, the settings kept across a restart and the
// media module's message rules, as the peers see them: the messages they receive, the recorder's
// log and command log, the card's files and their index rows.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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
#include "kz_test.h"

namespace {

const std::string kBin = std::string(KZ_BINARY_DIR) + "/bin/";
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

std::mutex g_mu;
std::vector<UiMsg> g_msgs;
std::atomic<int> g_cardReady{0};

int onUi(const char *src, const char *des, uint32_t id, void *data, int len)
{
    (void)des;
    std::lock_guard<std::mutex> g(g_mu);
    g_msgs.push_back({src ? src : "", data && len > 0 ? std::string(static_cast<const char *>(data), size_t(len)) : "",
                      id, len, WallClock::now()});
    if (id == 70 || id == 73)
        g_cardReady.fetch_add(1);
    return 0;
}

std::vector<UiMsg> uiMsgs(uint32_t id)
{
    std::lock_guard<std::mutex> g(g_mu);
    std::vector<UiMsg> out;
    for (const UiMsg &m : g_msgs)
        if (m.id == id)
            out.push_back(m);
    return out;
}

size_t uiCount() { std::lock_guard<std::mutex> g(g_mu); return g_msgs.size(); }

// Ids received from index `from` on, in order.
std::vector<uint32_t> uiIdsFrom(size_t from)
{
    std::lock_guard<std::mutex> g(g_mu);
    std::vector<uint32_t> ids;
    for (size_t i = from; i < g_msgs.size(); ++i)
        ids.push_back(g_msgs[i].id);
    return ids;
}

bool has(const std::vector<uint32_t> &v, uint32_t id) { return std::find(v.begin(), v.end(), id) != v.end(); }

using e2e::filesOf;

std::vector<std::string> mp4s(const std::string &dir) { return filesOf(dir, ".mp4"); }

off_t fileSize(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Position of `text` in `hay` at or after `from` (npos when absent).
size_t after(const std::string &hay, const std::string &text, size_t from)
{
    return from == std::string::npos ? std::string::npos : hay.find(text, from);
}

double clockSpeed()
{
    const char *s = getenv("KZ_E2E_CLOCK_SPEED");
    return s && *s ? atof(s) : 2.0;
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
        if (lockType5) {
            const std::string cfg = "/opt/dashcam/bin/config/imx415_config.json";
            std::string text = root.read(cfg);
            size_t at = text.find("\"urgent_lock_type\": 0");
            EXPECT_NE(at, std::string::npos);
            if (at != std::string::npos)
                text.replace(at, strlen("\"urgent_lock_type\": 0"), "\"urgent_lock_type\": 5");
            root.write(cfg, text);
        }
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
        ASSERT_TRUE(kztest::waitUntil([] { return msg_write("md_ui", "md_media", 303, nullptr, 0) >= 0; }, kLong));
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
        ASSERT_TRUE(kztest::waitUntil(
            [&] {
                std::vector<std::string> f = mp4s(normal());
                return !f.empty() && fileSize(normal() + "/" + f.back()) > 256 * 1024;
            },
            kLong));
    }

    bool waitLog(const std::string &text, int ms = kLong)
    {
        return kztest::waitUntil([&] { return log().find(text) != std::string::npos; }, ms);
    }
    bool waitPeer(const std::string &name, const std::string &text, int ms = kLong)
    {
        return kztest::waitUntil([&] { return peerLog(name).find(text) != std::string::npos; }, ms);
    }
    bool waitUi(uint32_t id, size_t count = 1, int ms = kLong)
    {
        return kztest::waitUntil([&] { return uiMsgs(id).size() >= count; }, ms);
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
    void expectIndexedAndClosed(const std::string &folder) const
    {
        std::string open;
        bool closed = kztest::waitUntil(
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
    bool clientUp = false;
    double anchorWall = 0;
    double speed = clockSpeed();
    std::string oldCwd;
    std::thread pump;
    std::atomic<bool> pumpRun{false};
};

bool probes(const std::string &path)
{
    int st = 0;
    std::string v = kztest::run("ffprobe -v error -of default=nw=1:nk=1 -select_streams v:0 -show_entries "
                                "stream=codec_type '" + path + "' 2>&1",
                                &st);
    return st == 0 && v == "video\n";
}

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

} // namespace

// ---- the media module's message rules --------------------------------

// Ids without a row are logged ("Unknown message", with the payload text
// when there is one) and answered with nothing.
TEST(MediaMessagesEndToEnd, IdsWithoutARowLogged)
{
    Dashcam d;
    d.startModules();
    if (HasFatalFailure())
        return;
    const size_t from = uiCount();
    for (uint32_t id : {4u, 75u, 78u, 240u, 383u})
        ASSERT_GE(msg_write_ack("md_ui", "md_media", id, id == 75 ? "x1" : nullptr, id == 75 ? 2 : 0, 4000 + id), 0);
    ASSERT_TRUE(d.waitLog("Unknown message: 383"));
    std::string log = d.log();
    EXPECT_NE(log.find("Unknown message: 4"), std::string::npos);
    EXPECT_NE(log.find("Unknown message: 75(x1)"), std::string::npos);
    EXPECT_NE(log.find("Unknown message: 78"), std::string::npos);
    EXPECT_NE(log.find("Unknown message: 240"), std::string::npos);
    for (uint32_t id : uiIdsFrom(from))
        EXPECT_TRUE(id < 4000 || id > 4383) << id;
}

namespace {

// A progress payload {"step":s,"total":t}; false when it is not one.
bool progress(const std::string &text, int *step, int *total)
{
    char tail = 0;
    return sscanf(text.c_str(), "{\"step\":%d,\"total\":%d%c", step, total, &tail) == 3 && tail == '}' &&
           text.back() == '}';
}

// Waits until the module message queue has handled everything sent before:
// an id without a row, sent after them, has been logged `n` times.
bool drained(Dashcam &d, int n)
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
double platformSecs(WallClock::time_point a, WallClock::time_point b, double speed)
{
    return std::chrono::duration<double>(b - a).count() * speed;
}

// The newest card file of a folder that is not in `before`.
std::string newFile(const std::string &dir, const std::vector<std::string> &before)
{
    std::vector<std::string> now = mp4s(dir);
    for (auto it = now.rbegin(); it != now.rend(); ++it)
        if (std::find(before.begin(), before.end(), *it) == before.end())
            return *it;
    return "";
}

} // namespace

// The acknowledgement ids of the configuration replies and of the film stop
// are answered exactly once each, with no payload.
TEST(MediaMessagesEndToEnd, AcknowledgementsOfConfigurationAndFilmStopAnsweredOnce)
{
    SKIP_EMULATED();
    Dashcam d;
    d.startRecording();
    if (HasFatalFailure())
        return;
    const std::string item = "{\"name\":\"Speaker volume\", \"parameter\":\"2\"}";
    const std::string reply = "{\"config\":[{\"name\":\"Speaker volume\",\"parameter\":\"2\"}]}";
    struct Case {
        uint32_t id;
        const std::string *payload;
        uint32_t ack;
    } cases[] = {{100, &item, 3100}, {102, &reply, 3102}, {215, &item, 3215}, {211, nullptr, 3211}};
    for (const Case &c : cases)
        ASSERT_GE(msg_write_ack("md_ui", "md_media", c.id, c.payload ? c.payload->data() : nullptr,
                                c.payload ? int(c.payload->size()) : 0, c.ack),
                  0);
    // the same without an acknowledgement id: nothing answered
    ASSERT_GE(msg_write("md_ui", "md_media", 100, item.data(), int(item.size())), 0);
    ASSERT_TRUE(drained(d, 1));
    ASSERT_TRUE(drained(d, 2));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        std::vector<UiMsg> a = uiMsgs(c.ack);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].src, "md_media");
        EXPECT_EQ(a[0].len, 0);
    }
}

// Before the load step has succeeded every message is refused: the front
// pipeline cannot start without its sensor's configuration.
TEST(MediaMessagesEndToEnd, MessagesRefusedWithoutTheLoadStep)
{
    Dashcam d;
    ASSERT_EQ(unlink(d.root.path("/opt/dashcam/bin/config/imx415_config.json").c_str()), 0);
    d.start();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(d.waitLog("Load module fail with code:"));
    ASSERT_GE(msg_init_client("ipc:///tmp/pair1.ipc", onUi), 0);
    d.clientUp = true;
    ASSERT_GE(msg_run(), 0);
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            msg_write_ack("md_ui", "md_media", 100, "{}", 2, 3100);
            return kztest::waitUntil(
                [&] {
                    return d.log().find("Media module initialize fail or not initialized, receive message: 100 from: "
                                        "md_ui.") != std::string::npos;
                },
                500);
        },
        kLong));
    msg_write("md_ui", "md_media", 200, nullptr, 0);
    ASSERT_TRUE(d.waitLog("Media module initialize fail or not initialized, receive message: 200 from: md_ui."));
    EXPECT_TRUE(uiMsgs(3100).empty());
    EXPECT_TRUE(uiMsgs(201).empty());
}

// 200 from the interface: 201, steps at most one a second, 203, all with
// their progress text; an event clip in the event folder with its row,
// which opens in ffprobe and whose recording began before the request; loop
// recording goes on afterwards.
TEST(EmergencyEndToEnd, EventClipWithPreRecordThenLoopRecordingResumes)
{
    SKIP_EMULATED();
    Dashcam d;
    d.startRecording();
    if (HasFatalFailure())
        return;
    const std::vector<std::string> events = mp4s(d.event());
    const int64_t asked = d.recorderWallAtMost();
    const auto sent = WallClock::now();
    ASSERT_GE(msg_write("md_ui", "md_media", 200, nullptr, 0), 0);
    ASSERT_TRUE(d.waitUi(203));
    std::vector<UiMsg> started = uiMsgs(201), steps = uiMsgs(202), stopped = uiMsgs(203);
    ASSERT_EQ(started.size(), 1u);
    std::string seen;
    for (const UiMsg &m : uiMsgs(201))
        seen += "201 " + m.data + "\n";
    for (const UiMsg &m : steps)
        seen += "202 " + m.data + "\n";
    seen += "203 " + stopped[0].data + "\n";
    SCOPED_TRACE(seen);
    int step = -1, total = -1;
    ASSERT_TRUE(progress(started[0].data, &step, &total)) << started[0].data;
    EXPECT_GT(total, 0);
    // the first step may repeat the start's, each later one is further on
    int last = step - 1;
    for (const UiMsg &m : steps) {
        int s = -1, t = -1;
        ASSERT_TRUE(progress(m.data, &s, &t)) << m.data;
        EXPECT_GT(s, last);
        EXPECT_EQ(t, total);
        last = s;
    }
    int s = -1, t = -1;
    ASSERT_TRUE(progress(stopped[0].data, &s, &t)) << stopped[0].data;
    EXPECT_EQ(t, total);
    // at most one step a second of platform time
    EXPECT_LE(double(steps.size()), platformSecs(sent, stopped[0].at, d.speed) + 1.0);
    EXPECT_GE(steps.size(), 1u);

    // the clip, closed and indexed in the event type's folder
    std::string clip;
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            clip = newFile(d.event(), events);
            Row r;
            return !clip.empty() && d.row("/mnt/sd/EVENT/F/" + clip, &r) && r.end > 0;
        },
        kLong));
    Row r;
    ASSERT_TRUE(d.row("/mnt/sd/EVENT/F/" + clip, &r));
    EXPECT_EQ(r.dbType, 1);
    EXPECT_GT(r.size, 0);
    EXPECT_LT(r.start, asked) << "the clip begins before the request (pre-record)";
    EXPECT_TRUE(probes(d.event() + "/" + clip));

    // loop recording goes on: a new loop file after the clip
    const std::vector<std::string> loops = mp4s(d.normal());
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            std::string n = newFile(d.normal(), loops);
            return !n.empty() && fileSize(d.normal() + "/" + n) > 256 * 1024;
        },
        kLong));
}

// With urgent lock type 5 the emergency is a clip of its own: the loop file
// keeps growing beside it.
TEST(EmergencyEndToEnd, LockType5RecordsAClipOfItsOwn)
{
    SKIP_EMULATED();
    Dashcam d("", true);
    d.startRecording();
    if (HasFatalFailure())
        return;
    const std::vector<std::string> events = mp4s(d.event());
    ASSERT_GE(msg_write("md_ui", "md_media", 200, nullptr, 0), 0);
    ASSERT_TRUE(d.waitUi(201));
    std::vector<std::string> loops = mp4s(d.normal());
    ASSERT_FALSE(loops.empty());
    const std::string loop = loops.back();
    const off_t size = fileSize(d.normal() + "/" + loop);
    ASSERT_TRUE(d.waitUi(203));
    std::string clip;
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            clip = newFile(d.event(), events);
            Row r;
            return !clip.empty() && d.row("/mnt/sd/EVENT/F/" + clip, &r) && r.end > 0;
        },
        kLong));
    EXPECT_TRUE(probes(d.event() + "/" + clip));
    EXPECT_EQ(std::find(loops.begin(), loops.end(), clip), loops.end());
    // the loop file of the request goes on (or is followed by the next): a
    // loaded host writes it in blocks, and may not have written one more by
    // the time the clip is indexed
    EXPECT_TRUE(kztest::waitUntil(
        [&] {
            const std::vector<std::string> now = mp4s(d.normal());
            return fileSize(d.normal() + "/" + loop) > size || (!now.empty() && now.back() != loop);
        },
        kLong));
    EXPECT_EQ(access((d.normal() + "/" + loop).c_str(), F_OK), 0) << "the loop file stays a loop file";
}

// After a key power off (5) the power flag is clear: 200 records nothing.
TEST(EmergencyEndToEnd, NothingRecordedWithThePowerFlagClear)
{
    SKIP_EMULATED();
    Dashcam d;
    d.startRecording();
    if (HasFatalFailure())
        return;
    d.peerSend("md_keyctrl", "5 md_media");
    ASSERT_TRUE(d.waitLog("Receive key power off."));
    ASSERT_TRUE(d.waitPeer("md_gsensor", "recv md_media id 232"));
    ASSERT_GE(msg_write("md_ui", "md_media", 200, nullptr, 0), 0);
    ASSERT_TRUE(d.waitLog("Receive urgent video record request, but can not record:"));
    ASSERT_TRUE(drained(d, 1));
    EXPECT_TRUE(uiMsgs(201).empty());
    EXPECT_TRUE(mp4s(d.event()).empty());
    EXPECT_EQ(d.log().find("Receive urgent video record request."), std::string::npos);
}

// The power cord pulled in the board state: the notices in their order, then
// `sync`, recording stopped and its files closed and indexed. With
// KZ_DASHCAM_DEBUG=1 (debug mode on the host's board) none of the notices.
TEST(PowerEndToEnd, CordPulledNoticesSyncAndRecordingStopped)
{
    SKIP_EMULATED();
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "KZ_DASHCAM_DEBUG=1" : "KZ_DASHCAM_DEBUG unset");
        Dashcam d;
        d.startRecording(debug);
        if (HasFatalFailure())
            return;
        const size_t logAt = d.log().size();
        const size_t cmdAt = d.commands().size();
        d.board("vbus", 0);
        // the parking object hears of the cord in both modes
        ASSERT_TRUE(d.waitLog("Recevie power cord change (off: 1) message."));
        if (!debug) {
            ASSERT_TRUE(d.waitLog("Recevie power change (off: 1) message."));
        }
        ASSERT_TRUE(drained(d, 1));
        const std::string log = d.log().substr(logAt);
        const size_t n232 = log.find("sendMsg--Src:md_media--Des:md_gsensor--Msg:232");
        const size_t n109 = after(log, "sendMsg--Src:md_media--Des:md_config--Msg:109", n232);
        const size_t n110 = after(log, "sendMsg--Src:md_media--Des:md_config--Msg:110", n109);
        if (debug) {
            EXPECT_EQ(log.find("Des:md_gsensor--Msg:232"), std::string::npos);
            EXPECT_EQ(log.find("Des:md_config--Msg:109"), std::string::npos);
            EXPECT_EQ(log.find("Des:md_config--Msg:110"), std::string::npos);
            EXPECT_TRUE(uiMsgs(360).empty());
            continue;
        }
        EXPECT_NE(n232, std::string::npos);
        EXPECT_NE(n109, std::string::npos);
        EXPECT_NE(n110, std::string::npos);
        const std::string unplug = "{\"name\":\"Power unpluged\", \"parameter\":\"1\"}";
        EXPECT_NE(log.find("receive message: 109 from: md_media, len: " + std::to_string(unplug.size()) +
                           ", payload: " + unplug),
                  std::string::npos);
        ASSERT_TRUE(d.waitUi(360));
        EXPECT_TRUE(d.waitPeer("md_gsensor", "recv md_media id 232"));
        const std::string cmds = d.commands().substr(cmdAt);
        EXPECT_NE(cmds.find("sync"), std::string::npos) << cmds;
        EXPECT_NE(log.find("Can not record, disable record."), std::string::npos);
        d.expectIndexedAndClosed("/mnt/sd/NORMAL/F");
    }
}

// ---- parking ---------------------------------------------------------

// ACC off with the cord present and time-lapse parking chosen: its notices,
// Wi-Fi off, the screen dark after the delay, time-lapse recording into the
// parking folder; ACC on again: 313, 364, the leave notice and normal
// recording.
TEST(ParkingEndToEnd, TimeLapseThenAccOnResumesNormalRecording)
{
    SKIP_EMULATED();
    Dashcam d("\"user.timelapse\": \"1\"");
    d.startRecording();
    if (HasFatalFailure())
        return;
    const size_t from = uiCount();
    const auto accOff = WallClock::now(); // before the recorder can see it
    d.board("acc", 0);
    ASSERT_TRUE(d.waitUi(234));
    ASSERT_TRUE(d.waitUi(362));
    ASSERT_TRUE(d.waitPeer("md_wifictrl", "recv md_media id 31"));
    ASSERT_TRUE(d.waitPeer("md_gsensor", "recv md_media id 235 len 1 ack -1 1"));
    ASSERT_TRUE(d.waitPeer("md_gsensor", "recv md_media id 370 len 1 ack -1 1"));
    // the screen goes dark 2.5 s later
    ASSERT_TRUE(d.waitPeer("md_keyctrl", "recv md_media id 42"));
    EXPECT_GE(platformSecs(accOff, WallClock::now(), d.speed), 2.5);
    EXPECT_NE(d.commands().find("board: ScreenPower_Off"), std::string::npos);
    // time-lapse recording: the tape status 4 and its files
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            for (const UiMsg &m : uiMsgs(212))
                if (m.data == "4")
                    return true;
            return false;
        },
        kLong));
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            std::vector<std::string> f = mp4s(d.park());
            return !f.empty() && fileSize(d.park() + "/" + f.back()) > 256 * 1024;
        },
        kLong));

    const size_t back = uiCount();
    d.board("acc", 1);
    ASSERT_TRUE(d.waitUi(364));
    ASSERT_TRUE(d.waitPeer("md_keyctrl", "recv md_media id 313"));
    ASSERT_TRUE(d.waitUi(363));
    ASSERT_TRUE(d.waitPeer("md_wifictrl", "recv md_media id 307"));
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            std::lock_guard<std::mutex> g(g_mu);
            for (size_t i = back; i < g_msgs.size(); ++i)
                if (g_msgs[i].id == 212 && g_msgs[i].data == "1")
                    return true;
            return false;
        },
        kLong));
    EXPECT_FALSE(has(uiIdsFrom(from), 367)) << "no shutdown in time-lapse parking";
}

// ACC off with motion-detect parking: motion at 0 s, 5 s, 20 s and 25 s of
// platform time gives a clip, extended at most once; a collision during the
// clip starts none; ACC on ends it all.
TEST(ParkingEndToEnd, MotionDetectClipExtendedOnceCollisionIgnored)
{
    SKIP_EMULATED();
    Dashcam d("\"user.movedetect\": \"1\"");
    d.startRecording();
    if (HasFatalFailure())
        return;
    d.board("acc", 0);
    ASSERT_TRUE(d.waitUi(372));
    ASSERT_TRUE(d.waitUi(362));
    ASSERT_TRUE(d.waitPeer("md_wifictrl", "recv md_media id 31"));
    ASSERT_TRUE(d.waitPeer("md_gsensor", "recv md_media id 373 len 1 ack -1 1"));
    const std::vector<std::string> parks = mp4s(d.park()), events = mp4s(d.event());
    const size_t logAt = d.log().size();
    auto motionAt = [&](double secs, WallClock::time_point t0) {
        std::this_thread::sleep_until(t0 + std::chrono::duration_cast<WallClock::duration>(
                                               std::chrono::duration<double>(secs / d.speed)));
        ASSERT_GE(msg_write("md_ui", "md_media", 305, nullptr, 0), 0);
    };
    const auto t0 = WallClock::now();
    motionAt(0, t0);
    ASSERT_TRUE(d.waitLog("start move detect event record")); // wait for nothing else: the 5 s one follows
    motionAt(5, t0);
    ASSERT_GE(msg_write("md_ui", "md_media", 229, nullptr, 0), 0); // collision during the clip
    motionAt(20, t0);
    motionAt(25, t0);
    ASSERT_TRUE(drained(d, 1));
    const std::string log = d.log().substr(logAt);
    int updates = 0;
    for (size_t at = log.find("Update move detect event record time."); at != std::string::npos;
         at = log.find("Update move detect event record time.", at + 1))
        ++updates;
    // The motions are sent at those times; on a loaded host the recorder
    // handles them late, which moves the clip's mark and can leave the 20 s
    // one inside its first 15 s (the exact count on the platform clock is
    // the parking object's own case): never more than one extension.
    EXPECT_LE(updates, 1);
    EXPECT_NE(log.find("Receive GSensor parking crash message."), std::string::npos);
    EXPECT_EQ(log.find("start parking surveillance crash record."), std::string::npos);

    // one clip, closed and indexed
    ASSERT_TRUE(kztest::waitUntil(
        [&] { return !newFile(d.park(), parks).empty() || !newFile(d.event(), events).empty(); }, kLong));
    d.board("acc", 1);
    ASSERT_TRUE(d.waitUi(364));
    ASSERT_TRUE(d.waitPeer("md_keyctrl", "recv md_media id 313"));
    ASSERT_TRUE(d.waitUi(363));
    // one clip, or a second one when a late-handled motion came after the
    // first had ended
    size_t clips = (mp4s(d.park()).size() - parks.size()) + (mp4s(d.event()).size() - events.size());
    EXPECT_GE(clips, 1u);
    EXPECT_LE(clips, 2u);
    d.expectIndexedAndClosed("/mnt/sd/PARK/F");
    d.expectIndexedAndClosed("/mnt/sd/EVENT/F");
}

// ACC off with G-sensor wake-up parking: 233 and the parking time written
// back, then 3 s later the parking shutdown: 111 to the configuration, 367
// and 8 to the interface, which is ready, so the recorder stays up.
// Without any parking setting: 41, 111, 367 and the shutdown at once.
TEST(ParkingEndToEnd, WakeUpAndNoParkingShutDown)
{
    SKIP_EMULATED();
    for (bool wakeUp : {true, false}) {
        SCOPED_TRACE(wakeUp ? "G-sensor wake-up" : "no parking setting");
        Dashcam d(wakeUp ? "\"user.paiking\": \"1\"" : "");
        d.startRecording();
        if (HasFatalFailure())
            return;
        const size_t from = uiCount();
        const size_t logAt = d.log().size();
        const auto accOff = WallClock::now(); // before the recorder can see it
        d.board("acc", 0);
        ASSERT_TRUE(d.waitUi(8));
        ASSERT_TRUE(d.waitUi(367));
        std::vector<uint32_t> ids = uiIdsFrom(from);
        auto pos = [&](uint32_t id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
        EXPECT_LT(pos(367), pos(8));
        const std::string log = d.log().substr(logAt);
        EXPECT_NE(log.find("sendMsg--Src:md_media--Des:md_config--Msg:111"), std::string::npos);
        if (wakeUp) {
            ASSERT_TRUE(has(ids, 233));
            EXPECT_LT(pos(233), pos(367));
            EXPECT_GE(platformSecs(accOff, uiMsgs(367)[0].at, d.speed), 3.0);
            EXPECT_NE(log.find("\"name\":\"Parking time\""), std::string::npos);
            EXPECT_EQ(d.peerLog("md_keyctrl").find("recv md_media id 41"), std::string::npos);
        } else {
            EXPECT_FALSE(has(ids, 233));
            EXPECT_TRUE(d.waitPeer("md_keyctrl", "recv md_media id 41"));
        }
        EXPECT_EQ(d.waitExit(1000), -1) << "the interface powers the device off, not the recorder";
    }
}

// Before the interface reported ready, the parking shutdown (here by the
// long power key) goes to every module: the recorder ends with a recorded
// power-off.
TEST(ParkingEndToEnd, ShutdownBeforeTheInterfaceIsReadyPowersOff)
{
    SKIP_EMULATED();
    Dashcam d;
    d.start();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(d.waitLog("Media module ready."));
    d.peerSend("md_keyctrl", "5 md_media");
    EXPECT_EQ(d.waitExit(), 0);
    EXPECT_TRUE(d.waitPeer("md_gsensor", "recv md_media id 367"));
    EXPECT_NE(d.commands().find("board: KZ_PowerOff"), std::string::npos);
    EXPECT_NE(d.log().find("system will shutdown!!!"), std::string::npos);
}

// A collision (229) in parking: a record type 4 clip and "parking.video"
// set in the configuration.
TEST(ParkingEndToEnd, CollisionRecordsAClipAndMarksTheParkingVideo)
{
    SKIP_EMULATED();
    Dashcam d("\"user.paiking\": \"1\"");
    d.startRecording();
    if (HasFatalFailure())
        return;
    const std::string manual = d.root.path("/mnt/sd/MANUAL/F");
    const std::vector<std::string> before = mp4s(manual);
    d.peerSend("md_gsensor", "229 md_media");
    ASSERT_TRUE(d.waitLog("start parking surveillance crash record."));
    ASSERT_TRUE(d.waitLog("\"name\":\"parking.video\""));
    // the clip of record type 4, in its type's folder
    std::string clip;
    Row r;
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            clip = newFile(manual, before);
            return !clip.empty() && d.row("/mnt/sd/MANUAL/F/" + clip, &r) && r.end > 0;
        },
        kLong));
    EXPECT_EQ(r.dbType, 4);
    EXPECT_TRUE(probes(manual + "/" + clip));
    // the configuration module has the mark
    ASSERT_GE(msg_write("md_ui", "md_config", 101, "{\"config\":[\"parking.video\"]}", 28), 0);
    EXPECT_TRUE(kztest::waitUntil(
        [&] {
            for (const UiMsg &m : uiMsgs(102))
                if (m.src == "md_config" &&
                    m.data == "{\"config\":[{\"name\":\"parking.video\",\"parameter\":\"1\"}]}")
                    return true;
            return false;
        },
        kLong));
}

// ---- factory ---------------------------------------------------------

// The factory module's camera query is answered with the cameras' states in
// the text "Rear:%c,Front:%c", without a terminating zero.
TEST(FactoryEndToEnd, CameraQueryAnswered)
{
    Dashcam d;
    d.startModules();
    if (HasFatalFailure())
        return;
    d.peerSend("md_factory", "346 md_media");
    ASSERT_TRUE(d.waitPeer("md_factory", "recv md_media id 346"));
    std::string l = d.peerLog("md_factory");
    size_t at = l.find("recv md_media id 346");
    std::string line = l.substr(at, l.find('\n', at) - at);
    char rear = 0, front = 0;
    ASSERT_EQ(sscanf(line.c_str(), "recv md_media id 346 len 14 ack -1 Rear:%c,Front:%c", &rear, &front), 2) << line;
    EXPECT_TRUE(rear == 'P' || rear == 'F') << line;
    EXPECT_EQ(front, 'P') << line;
    EXPECT_EQ(line.size(), strlen("recv md_media id 346 len 14 ack -1 ") + 14) << line;
}

// ---- the photo key, the live stream and the settings ------------------

namespace {

// A binary PPM picture as djpeg writes it.
struct Picture {
    int w = 0, h = 0;
    std::string rgb;
};

bool ppm(const std::string &data, Picture *p)
{
    int off = 0, max = 0;
    if (sscanf(data.c_str(), "P6 %d %d %d%n", &p->w, &p->h, &max, &off) != 3 || max != 255 || p->w <= 0 || p->h <= 0)
        return false;
    p->rgb = data.substr(size_t(off) + 1);
    return p->rgb.size() == size_t(p->w) * size_t(p->h) * 3;
}

// Mean absolute difference between `small` and `big` scaled down to its size
// by averaging cells, and the spread of `small`'s values (a flat picture
// tells nothing).
void compareScaled(const Picture &big, const Picture &small, double *diff, double *spread)
{
    double sum = 0, mean = 0, sq = 0;
    const size_t n = size_t(small.w) * size_t(small.h) * 3;
    for (int y = 0; y < small.h; ++y)
        for (int x = 0; x < small.w; ++x) {
            const int x0 = x * big.w / small.w, x1 = (x + 1) * big.w / small.w;
            const int y0 = y * big.h / small.h, y1 = (y + 1) * big.h / small.h;
            for (int c = 0; c < 3; ++c) {
                double acc = 0;
                for (int yy = y0; yy < y1; ++yy)
                    for (int xx = x0; xx < x1; ++xx)
                        acc += static_cast<unsigned char>(big.rgb[(size_t(yy) * size_t(big.w) + size_t(xx)) * 3 + size_t(c)]);
                acc /= double((x1 - x0) * (y1 - y0));
                const double v = static_cast<unsigned char>(small.rgb[(size_t(y) * size_t(small.w) + size_t(x)) * 3 + size_t(c)]);
                sum += std::abs(v - acc);
                mean += v;
                sq += v * v;
            }
        }
    *diff = sum / double(n);
    mean /= double(n);
    *spread = std::sqrt(sq / double(n) - mean * mean);
}

} // namespace

// The key module's photo key: 301 to the media module, which takes a front
// photo (a JPEG of the main stream with EXIF and a thumbnail of the same
// picture, indexed as a photo), and to the interface.
TEST(PhotoEndToEnd, PhotoKeyTakesAFrontPhotoWithExif)
{
    Dashcam d;
    d.startModules();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(d.waitLog("Receive SD card ready message"));
    d.peerSend("md_keyctrl", "photo");
    ASSERT_TRUE(d.waitUi(301));
    EXPECT_EQ(uiMsgs(301)[0].src, "md_keyctrl");
    const std::string folder = d.root.path("/mnt/sd/PHOTO/F");
    Row r;
    std::string name;
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            std::vector<std::string> f = filesOf(folder, ".jpg");
            if (f.empty())
                return false;
            name = f[0];
            return d.row("/mnt/sd/PHOTO/F/" + name, &r) && r.size > 0;
        },
        kLong))
        << d.log().substr(d.log().size() > 20000 ? d.log().size() - 20000 : 0);
    const std::string path = folder + "/" + name;
    EXPECT_EQ(filesOf(folder, ".jpg").size(), 1u);
    EXPECT_EQ(r.dbType, 2);
    EXPECT_EQ(r.size, (long long)fileSize(path));
    EXPECT_NE(d.log().find("take photo: 1, wParam:1"), std::string::npos);

    int st = 0;
    std::string exif = kztest::run("exiftool -s -s -s -ExifImageWidth -ExifImageHeight -GPSVersionID -ImageSize '" +
                                       path + "' 2>&1",
                                   &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(exif, "320\n208\n2.2.0.0\n1920x1080\n");
    Picture photo, thumb;
    ASSERT_TRUE(ppm(kztest::run("djpeg -pnm '" + path + "'"), &photo));
    ASSERT_TRUE(ppm(kztest::run("exiftool -b -ThumbnailImage '" + path + "' | djpeg -pnm"), &thumb));
    EXPECT_EQ(photo.w, 1920);
    EXPECT_EQ(photo.h, 1080);
    ASSERT_EQ(thumb.w, 320);
    ASSERT_EQ(thumb.h, 208);
    double diff = 0, spread = 0;
    compareScaled(photo, thumb, &diff, &spread);
    EXPECT_GT(spread, 10.0) << "a flat thumbnail";
    EXPECT_LT(diff, 8.0) << "the thumbnail is not the photo's picture";
}

// The interface's Wi-Fi page switches the access point on (30 to the Wi-Fi
// module, which reports 32 to the media module and the interface): the
// front sub stream is then served over RTSP; switched off (31, 33), it is not.
TEST(StreamEndToEnd, WifiOnServesTheSubStreamOverRtsp)
{
#if KZ_TEST_EMULATED
    GTEST_SKIP() << "the cross build's RTSP library serves no live stream";
#endif
    Dashcam d;
    // a port of its own, so that no other server on the host is in the way
    const int port = kztest::freeTcpPort();
    ASSERT_GT(port, 0);
    const std::string cfg = "/opt/dashcam/bin/config/imx415_config.json";
    std::string text = d.root.read(cfg);
    const std::string from = "\"port_num\": 8554";
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), "\"port_num\": " + std::to_string(port));
    d.root.write(cfg, text);
    d.startRecording();
    if (HasFatalFailure())
        return;

    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/kzstream";
    const std::string probe = "timeout 300 ffprobe -v error -rtsp_transport tcp -select_streams v:0 -show_entries "
                              "stream=codec_name,width,height -of csv=p=0 " + url + " 2>&1";
    ASSERT_GE(msg_write("md_ui", "md_wifictrl", 30, nullptr, 0), 0);
    ASSERT_TRUE(d.waitUi(32));
    EXPECT_EQ(uiMsgs(32)[0].src, "md_wifictrl");
    ASSERT_TRUE(d.waitLog("Start RTSP success."));
    int st = 0;
    EXPECT_EQ(kztest::run(probe, &st), "h264,960,540\n");
    EXPECT_EQ(st, 0);
    // pictures keep coming, and they decode
    std::string frames = kztest::run("timeout 300 ffprobe -v error -rtsp_transport tcp -select_streams v:0 "
                                     "-read_intervals %+#25 -count_frames -show_entries stream=nb_read_frames "
                                     "-of csv=p=0 " + url + " 2>&1",
                                     &st);
    EXPECT_EQ(st, 0) << frames;
    EXPECT_GE(atoi(frames.c_str()), 25) << frames;

    ASSERT_GE(msg_write("md_ui", "md_wifictrl", 31, nullptr, 0), 0);
    ASSERT_TRUE(d.waitUi(33));
    // the server is down once the RTSP library has been told so
    ASSERT_TRUE(kztest::waitUntil(
        [&] { return kztest::readFile(d.root.path("/.host/rtsp_calls.log")).find("DeInitRTSP") != std::string::npos; },
        kLong));
    std::string gone = kztest::run(probe, &st);
    EXPECT_NE(st, 0) << gone;
}

// A setting stored in the configuration module (the interface's 103) is
// answered after the recorder started again in the same root.
TEST(SettingsEndToEnd, StoredSettingKeptAcrossARestart)
{
    Dashcam d;
    d.startModules();
    if (HasFatalFailure())
        return;
    const std::string rec = "{\"name\":\"Speaker volume\",\"parameter\":\"0\"}";
    ASSERT_GE(msg_write("md_ui", "md_config", 103, rec.c_str(), int(rec.size())), 0);
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            return kztest::run("sqlite3 '" + d.root.path("/opt/dashcam/bin/config.db") +
                               "' \"select parameter from config where name = 'Speaker volume'\" 2>&1") == "0\n";
        },
        kLong));
    EXPECT_EQ(d.stop(), 0);

    d.startModules();
    if (HasFatalFailure())
        return;
    const std::string q = "{\"config\":[\"Speaker volume\",\"Video resolution\"]}";
    ASSERT_GE(msg_write("md_ui", "md_config", 101, q.c_str(), int(q.size())), 0);
    EXPECT_TRUE(kztest::waitUntil(
        [&] {
            for (const UiMsg &m : uiMsgs(102))
                if (m.src == "md_config" && m.data == "{\"config\":[{\"name\":\"Speaker volume\",\"parameter\":\"0\"},"
                                                      "{\"name\":\"Video resolution\",\"parameter\":\"2\"}]}")
                    return true;
            return false;
        },
        kLong));
}
