// End to end: `make run`'s scripts/run with the built kz_dashcam and the
// interface beside it, as a user starts them, under a build folder of its
// own (its programs and libraries those of this build). The panel tool saves
// the live picture under the interface's home screen and the camera's
// pattern where nothing covers it, the console keeps the
// recorder's messages without the libraries' traces or the interface's
// lines, and the script ends every program it started: at Ctrl-C, and when
// the recorder powers the board off on its own.
#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kz_test.h"

#if KZ_TEST_EMULATED
// scripts/run starts the programs itself, which an emulated build cannot.
#define SKIP_EMULATED() GTEST_SKIP() << "scripts/run starts the target's programs without the emulator"
#else
#define SKIP_EMULATED() (void)0
#endif

namespace {

const std::string kBin = std::string(KZ_BINARY_DIR) + "/bin/";
constexpr int kLong = 600000; // failure limit of a wait (no bound on success)

// A PNG's pixels as 0xAARRGGBB words.
struct Image {
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(uint32_t x, uint32_t y) const { return px[size_t(y) * w + x]; }
};

Image readPng(const std::string &path)
{
    Image im;
    png_image pi;
    memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&pi, path.c_str()))
        return im;
    pi.format = PNG_FORMAT_BGRA;
    im.px.resize(size_t(pi.width) * pi.height);
    if (!png_image_finish_read(&pi, nullptr, im.px.data(), 0, nullptr)) {
        im.px.clear();
        return im;
    }
    im.w = pi.width;
    im.h = pi.height;
    return im;
}

// scripts/run of a build folder whose programs, libraries and interface
// resources are this build's, in a process group of its own (as a shell
// starts it: Ctrl-C goes to the whole group). Being in a group of its own,
// it does not get the Ctrl-C of the terminal that runs the tests: should
// this program end before it without its destructor (a signal, ctest's
// time-out), the script gets SIGTERM, which ends the recorder and every
// program the script started, so none runs on.
struct ScriptRun {
    kztest::TempRoot tmp;
    std::string build, root;
    pid_t pid = -1;
    int status = -1;

    explicit ScriptRun(bool uiPeer)
    {
        build = tmp.dir() + "/build";
        root = build + "/root";
        mkdir(build.c_str(), 0755);
        for (const char *d : {"bin", "lib", "gui"})
            EXPECT_EQ(symlink((std::string(KZ_BINARY_DIR) + "/" + d).c_str(), (build + "/" + d).c_str()), 0);
        if (uiPeer)
            setenv("KZ_RUN_UI", "peer", 1);
        // The phone-app server on a port no other run holds.
        setenv("KZ_RUN_HTTP_PORT", std::to_string(kztest::freeTcpPort()).c_str(), 1);
        // Outside libraries keep allocations past the end of the process.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        const std::string script = std::string(KZ_SOURCE_DIR) + "/scripts/run", out = tmp.dir() + "/run.out";
        std::vector<char *> argv = {const_cast<char *>("bash"), const_cast<char *>(script.c_str()),
                                    const_cast<char *>(build.c_str()), nullptr};
        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            // Only calls that are safe between fork and exec.
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(1, 2) < 0)
                _exit(127);
            execv("/bin/bash", argv.data());
            _exit(127);
        }
        if (pid > 0)
            setpgid(pid, pid); // the group exists before kill(-pid) can name it
        unsetenv("KZ_RUN_UI");
        unsetenv("KZ_RUN_HTTP_PORT");
        unsetenv("ASAN_OPTIONS");
    }
    ~ScriptRun()
    {
        if (pid > 0 && status == -1) {
            kill(-pid, SIGKILL);
            for (pid_t p : programs())
                kill(p, SIGKILL);
            wait();
        }
    }
    std::string out() const { return kztest::readFile(tmp.dir() + "/run.out"); }
    std::string file(const std::string &abs) const { return kztest::readFile(root + abs); }
    // Waits for the script to end (no bound: the test's time-out is the limit).
    int wait()
    {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }
    // The processes that run under this root (KZ_ROOT in their environment).
    std::vector<pid_t> programs() const
    {
        std::vector<pid_t> found;
        const std::string want = "KZ_ROOT=" + root;
        DIR *d = opendir("/proc");
        while (struct dirent *e = d ? readdir(d) : nullptr) {
            const pid_t p = pid_t(atoi(e->d_name));
            if (p <= 0)
                continue;
            std::string env = kztest::readFile(std::string("/proc/") + e->d_name + "/environ");
            std::string entry;
            std::istringstream entries(env);
            while (std::getline(entries, entry, '\0'))
                if (entry == want) {
                    found.push_back(p);
                    break;
                }
        }
        if (d)
            closedir(d);
        return found;
    }
    // A program of this build, by name, running under the root.
    bool running(const std::string &name) const
    {
        for (pid_t p : programs()) {
            std::string cmd = kztest::readFile("/proc/" + std::to_string(p) + "/cmdline");
            if (cmd.find("/" + name) != std::string::npos)
                return true;
        }
        return false;
    }
    // Runs a tool of this build under the root; its exit status.
    int tool(const std::string &name, const std::vector<std::string> &args, std::string *output = nullptr) const
    {
        std::string cmd = "KZ_ROOT='" + root + "' " + kztest::programCommand(kBin + name, args) + " 2>&1";
        int st = -1;
        std::string o = kztest::run(cmd, &st);
        if (output)
            *output = o;
        return st;
    }
};

// The panel and the framebuffer, both as mounted (480 x 960 and the
// interface's 376 x 960), taken one after the other.
struct Shot {
    Image panel, fb;
    bool ok() const { return panel.w == 480 && panel.h == 960 && fb.h == 960 && fb.w <= panel.w && fb.w > 0; }
    // The share of the panel's pixels under a transparent framebuffer pixel
    // that are not the panel's black background: the picture shows there.
    // The mean of a colour channel (16: red, 8: green, 0: blue) over an
    // area of the upright view (upright (x, y) is the raw panel's (y, 959 -
    // x)), where the framebuffer is transparent.
    double mean(int shift, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) const
    {
        double sum = 0;
        size_t n = 0;
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x)
                if ((fb.at(y, 959 - x) >> 24) == 0) {
                    sum += double((panel.at(y, 959 - x) >> shift) & 255);
                    ++n;
                }
        return n ? sum / double(n) : -1.0;
    }
    // The camera's pattern, the simulated sensor's picture upright: over its
    // flat background the chroma ramps, blue growing to the right, red
    // fading downwards (measured above the key bar, below the status bar).
    double blueRamp() const { return mean(0, 760, 920, 80, 280) - mean(0, 40, 200, 80, 280); }
    double redRamp() const { return mean(16, 40, 920, 80, 120) - mean(16, 40, 920, 240, 280); }
    bool pattern() const { return blueRamp() > 40.0 && redRamp() > 25.0; }
    std::string describe() const
    {
        return "panel " + std::to_string(panel.w) + "x" + std::to_string(panel.h) + ", framebuffer " +
               std::to_string(fb.w) + "x" + std::to_string(fb.h) + " with " + std::to_string(opaque()) +
               " opaque pixels, " + std::to_string(overlayShare()) + " of them shown, picture share " +
               std::to_string(pictureShare()) + ", blue ramp " + std::to_string(blueRamp()) + ", red ramp " +
               std::to_string(redRamp());
    }
    size_t opaque() const
    {
        size_t n = 0;
        for (uint32_t v : fb.px)
            n += (v >> 24) == 255;
        return n;
    }
    // The share of the framebuffer's opaque pixels the panel shows as they are.
    double overlayShare() const
    {
        size_t n = 0, same = 0;
        for (uint32_t y = 0; y < fb.h; ++y)
            for (uint32_t x = 0; x < fb.w; ++x)
                if ((fb.at(x, y) >> 24) == 255) {
                    ++n;
                    same += (fb.at(x, y) & 0xFFFFFFu) == (panel.at(x, y) & 0xFFFFFFu);
                }
        return n ? double(same) / double(n) : 0.0;
    }
    double pictureShare() const
    {
        size_t clear = 0, lit = 0;
        for (uint32_t y = 0; y < fb.h; ++y)
            for (uint32_t x = 0; x < fb.w; ++x)
                if ((fb.at(x, y) >> 24) == 0) {
                    ++clear;
                    lit += (panel.at(x, y) & 0xFFFFFFu) != 0;
                }
        return clear ? double(lit) / double(clear) : 0.0;
    }
};

Shot shoot(const ScriptRun &r, const std::string &dir)
{
    Shot s;
    if (r.tool("kz_panel_png", {dir + "/panel_raw.png", "--raw"}) == 0 &&
        r.tool("kz_fb_png", {dir + "/fb_raw.png", "--raw"}) == 0) {
        s.panel = readPng(dir + "/panel_raw.png");
        s.fb = readPng(dir + "/fb_raw.png");
    }
    return s;
}

} // namespace

// With the interface program: the home screen over the live picture on the
// saved panel, a console without traces, and ACC off without a parking mode:
// the interface powers the board off, the recorder ends, and so does
// everything the script started.
TEST(MakeRunEndToEnd, PanelShowsTheLivePictureUnderTheHomeScreenAndPowerOffEndsEveryProgram)
{
    SKIP_EMULATED();
    ScriptRun r(false);
    ASSERT_GT(r.pid, 0);
    const std::string dir = r.tmp.dir();

    // The home screen (its key bar opaque) over a picture that fills the
    // transparent rest of the interface's screen, the camera's pattern;
    // where the framebuffer is opaque the panel shows its pixels (the clock
    // label and the blinking recording mark may change in between).
    Shot s;
    bool shown = kztest::waitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            s = shoot(r, dir);
            return s.ok() && s.opaque() > 1000 && s.overlayShare() > 0.95 && s.pictureShare() > 0.9;
        },
        kLong);
    ASSERT_TRUE(shown) << r.out().substr(0, 4000) << "\n" << s.describe();
    EXPECT_TRUE(r.running("kz_dashcam_gui"));
    EXPECT_TRUE(s.pattern()) << "the camera's pattern where the framebuffer is transparent: " << s.describe();

    // The picture is live: a later panel differs where the framebuffer is
    // transparent (the pattern's moving bar and frame counter).
    Shot later;
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            later = shoot(r, dir);
            if (!later.ok())
                return false;
            size_t changed = 0;
            for (uint32_t y = 0; y < s.fb.h; ++y)
                for (uint32_t x = 0; x < s.fb.w; ++x)
                    if ((s.fb.at(x, y) >> 24) == 0 && (later.fb.at(x, y) >> 24) == 0)
                        changed += later.panel.at(x, y) != s.panel.at(x, y);
            return changed > 2000;
        },
        kLong));

    // Upright, as the user sees it: the raw panel turned a quarter
    // clockwise, upright (x, y) = raw (y, 959 - x). The pictures of the
    // turn itself are the library's own test; here the interface's opaque
    // pixels, the same in the framebuffer just before and just after, land
    // where the user sees them. The panel is composed on the display's own
    // beat, so a framebuffer change just before the first shot (the clock,
    // the recording mark) may not have reached it yet: the shots are taken
    // again until a steady moment, and a wrong turn fails every one.
    size_t fixed = 0, turned = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        ASSERT_EQ(r.tool("kz_fb_png", {dir + "/before.png", "--raw"}), 0);
        ASSERT_EQ(r.tool("kz_panel_png", {dir + "/panel.png"}), 0);
        ASSERT_EQ(r.tool("kz_fb_png", {dir + "/after.png", "--raw"}), 0);
        Image before = readPng(dir + "/before.png"), up = readPng(dir + "/panel.png"),
              after = readPng(dir + "/after.png");
        ASSERT_EQ(up.w, 960u);
        ASSERT_EQ(up.h, 480u);
        ASSERT_EQ(before.w, s.fb.w);
        ASSERT_EQ(after.px.size(), before.px.size());
        fixed = turned = 0;
        for (uint32_t y = 0; y < before.w; ++y)
            for (uint32_t x = 0; x < 960; ++x) {
                const uint32_t p = before.at(y, 959 - x);
                if ((p >> 24) != 255 || p != after.at(y, 959 - x))
                    continue;
                ++fixed;
                turned += (up.at(x, y) & 0xFFFFFFu) == (p & 0xFFFFFFu);
            }
        if (fixed > 1000 && double(turned) > 0.99 * double(fixed))
            break;
    }
    ASSERT_GT(fixed, 1000u);
    EXPECT_GT(double(turned), 0.99 * double(fixed));

    // The console: the recorder's messages, no trace of the image-processing
    // library, none of the interface's lines (they are in its own files).
    const std::string out = r.out();
    EXPECT_NE(out.find("KZDashcam startup"), std::string::npos);
    EXPECT_EQ(out.find("tdp_hidden_process"), std::string::npos);
    EXPECT_EQ(out.find("fbdev_init_local"), std::string::npos);
    EXPECT_NE(r.file("/tmp/kz_dashcam_gui.out").find("fbdev_init_local"), std::string::npos);
    EXPECT_EQ(r.file("/tmp/kz_dashcam.log").find("tdp_hidden_process"), std::string::npos);

    // ACC off without a parking mode: the board powers off on its own.
    {
        std::ofstream(r.root + "/.host/board_state", std::ios::app) << "acc=0\n";
    }
    const int st = r.wait();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_NE(r.out().find("run: the recorder powered the board off (board: KZ_PowerOff"), std::string::npos)
        << r.out().substr(r.out().size() > 3000 ? r.out().size() - 3000 : 0);
    EXPECT_EQ(r.programs(), std::vector<pid_t>{}) << "a program of the run is left behind";
}

// With the interface peer: the camera's pattern on the saved panel, then
// Ctrl-C (SIGINT to the script's process group) stops the recorder, which
// closes its files, and the script ends the peer.
TEST(MakeRunEndToEnd, PanelShowsTheCamerasPatternAndCtrlCEndsTheRecorderAndThePeer)
{
    SKIP_EMULATED();
    ScriptRun r(true);
    ASSERT_GT(r.pid, 0);
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            return r.running("kz_ui_peer") && r.file("/tmp/kz_dashcam.log").find("Media module ready.") !=
                                                  std::string::npos;
        },
        kLong))
        << r.out().substr(0, 4000);
    // Without the interface the whole screen is the picture: once it shows,
    // every panel saved shows the camera's pattern upright.
    Shot s;
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            s = shoot(r, r.tmp.dir());
            return s.ok() && s.pictureShare() > 0.9;
        },
        kLong))
        << s.describe();
    for (int n = 0; n < 10; ++n) {
        s = shoot(r, r.tmp.dir());
        ASSERT_TRUE(s.ok());
        EXPECT_TRUE(s.pattern()) << "panel " << n << ": " << s.describe();
    }

    kill(-r.pid, SIGINT);
    const int st = r.wait();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    const std::string out = r.out();
    EXPECT_NE(out.find("KZDashcam stopped"), std::string::npos);
    EXPECT_NE(out.find("run: the recorder ended, status 0"), std::string::npos) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    EXPECT_EQ(r.programs(), std::vector<pid_t>{}) << "a program of the run is left behind";
}
