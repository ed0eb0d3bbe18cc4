#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "kz_clock_set.h"
#include "kz_clock_testing.h"
#include "kz_command_testing.h"
#include "kz_root.h"
#include "kz_test.h"

namespace {

TEST(RootPath, PrefixesAbsolutePathsOnly)
{
    kztest::TempRoot root;
    char buf[256];
    ASSERT_NE(kz_path("/mnt/sd/file.db", buf, sizeof buf), nullptr);
    EXPECT_EQ(std::string(buf), root.dir() + "/mnt/sd/file.db");
    ASSERT_NE(kz_path("rel/x", buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "rel/x");
    EXPECT_EQ(kz::path("/dev/x"), root.dir() + "/dev/x");
    // exactly fitting and one byte short
    std::string want = root.dir() + "/a";
    EXPECT_NE(kz_path("/a", buf, want.size() + 1), nullptr);
    EXPECT_EQ(kz_path("/a", buf, want.size()), nullptr);
}

TEST(RootPath, TrailingSlashAndUnsetRoot)
{
    const char *old = getenv("KZ_ROOT");
    std::string saved = old ? old : "";
    setenv("KZ_ROOT", "/tmp/xyz///", 1);
    kz_root_reload();
    EXPECT_STREQ(kz_root(), "/tmp/xyz");
    unsetenv("KZ_ROOT");
    kz_root_reload();
    EXPECT_STREQ(kz_root(), "");
    char buf[64];
    EXPECT_STREQ(kz_path("/dev/null", buf, sizeof buf), "/dev/null");
    if (old)
        setenv("KZ_ROOT", saved.c_str(), 1);
    kz_root_reload();
}

TEST(RootPath, IpcAddressUnderRootAndTooLong)
{
    kztest::TempRoot root;
    char buf[512];
    ASSERT_EQ(kz_ipc_addr("ipc:///tmp/pair1.ipc", buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), "ipc://" + root.dir() + "/tmp/pair1.ipc");
    ASSERT_EQ(kz_ipc_addr("tcp://127.0.0.1:5555", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "tcp://127.0.0.1:5555");
    // The socket path may hold 107 bytes.
    size_t room = 107 - root.dir().size() - 1;
    std::string fits = "ipc:///" + std::string(room, 'a');
    EXPECT_EQ(kz_ipc_addr(fits.c_str(), buf, sizeof buf), 0);
    std::string longer = "ipc:///" + std::string(room + 1, 'a');
    EXPECT_EQ(kz_ipc_addr(longer.c_str(), buf, sizeof buf), -1);
    // the buffer too small
    EXPECT_EQ(kz_ipc_addr("ipc:///tmp/pair1.ipc", buf, 10), -1);
}

TEST(Commands, RecordsRunsAndRefuses)
{
    kztest::TempRoot root;
    std::string marker = root.path("/ran");
    std::string log = root.dir() + "/.host/commands.log";
    EXPECT_EQ(std::string(kz_command_log_path()), log);

    // a safe command runs, with the environment kept
    setenv("KZ_TEST_VALUE", "v42", 1);
    std::string ok = "echo $KZ_TEST_VALUE > " + marker;
    int st = kz_run_command(ok.c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(kztest::readFile(marker), "v42\n");
    st = kz_run_command("exit 3");
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3);

    // refused commands are recorded only and answered 0
    const char *refused[] = {"reboot", "touch %s; reboot -f", "/sbin/poweroff", "halt", "shutdown -h now",
                             "insmod /opt/x.ko && touch %s", "rmmod kz_pool", "modprobe kz", "fw_setenv a b",
                             "hwclock -w", "date -s \"2024-01-01 00:00\"", "mkfs.vfat /dev/mmcblk0p1",
                             "mdev -s"};
    for (const char *r : refused) {
        char cmd[256];
        snprintf(cmd, sizeof cmd, r, (marker + ".r").c_str());
        EXPECT_EQ(kz_run_command(cmd), 0) << cmd;
        EXPECT_FALSE(root.exists("/ran.r")) << cmd;
    }
    // and a look-alike is not refused
    std::string harmless = "echo rebooting > " + marker + ".h";
    kz_run_command(harmless.c_str());
    EXPECT_TRUE(root.exists("/ran.h"));

    std::string text = kztest::readFile(log);
    EXPECT_NE(text.find("cmd: " + ok + "\n"), std::string::npos);
    EXPECT_NE(text.find("cmd: reboot\n"), std::string::npos);
    EXPECT_NE(text.find("cmd: hwclock -w\n"), std::string::npos);
    EXPECT_NE(text.find("cmd: exit 3\n"), std::string::npos);

    kz_record("board: %s %d", "ScreenPower_Off", 1);
    EXPECT_NE(kztest::readFile(log).find("board: ScreenPower_Off 1\n"), std::string::npos);
}

// A spawned child that never reaches its program (as an emulator's fork of
// a many-threaded process can stay on a copied lock) is killed at the bound
// and reported, so the runner spawns again; one that started its program
// (a sleep of a minute, still running when the wait returns), or whose start
// failed, is left to the caller's wait.
TEST(Commands, ChildStuckBeforeItsProgramIsKilledAtTheBound)
{
    struct Case {
        const char *what;
        const char *exec; // what the child starts; nullptr: it stays the parent's copy
        int bound_ms;
        int want;
    } cases[] = {
        {"stuck before its exec", nullptr, 300, 0},
        {"started its program", "/bin/sleep", 60000, 1},
        {"its exec failed", "/nonexistent/program", 60000, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.exec)
                execl(c.exec, c.exec, "60", static_cast<char *>(nullptr));
            else
                pause();
            _exit(127);
        }
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(kz_command_wait_exec(pid, "/bin/sleep", c.bound_ms), c.want);
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        int st = 0;
        if (c.want == 0) {
            // killed and reaped there
            EXPECT_GE(waited, 0.3);
            EXPECT_EQ(waitpid(pid, &st, WNOHANG), -1);
            continue;
        }
        EXPECT_LT(waited, 30.0);
        kill(pid, SIGTERM);
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        if (strcmp(c.exec, "/bin/sleep") == 0) // ended by the signal, so it was running
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
        else
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 127) << st;
    }
}

TEST(Commands, ChosenStatusAnswersMatchingCommandsWithoutRunningThem)
{
    kztest::TempRoot root;
    std::string marker = root.path("/ran");
    ASSERT_EQ(kz_command_set_status("fw_setenv sdupdate", 256), 0);
    ASSERT_EQ(kz_command_set_status("touch", 3), 0);
    ASSERT_EQ(kz_command_set_status("touch", 5), 0); // the later answer replaces the earlier
    EXPECT_EQ(kz_run_command("fw_setenv sdupdate needupdate"), 256);
    EXPECT_EQ(kz_run_command("fw_setenv dashcam_update true"), 0); // refused as before
    EXPECT_EQ(kz_run_command(("touch " + marker).c_str()), 5);
    EXPECT_FALSE(root.exists("/ran"));
    std::string log = kztest::readFile(root.dir() + "/.host/commands.log");
    EXPECT_NE(log.find("cmd: fw_setenv sdupdate needupdate\n"), std::string::npos);
    EXPECT_NE(log.find("cmd: touch " + marker + "\n"), std::string::npos);
    // all answers removed: the command runs again
    ASSERT_EQ(kz_command_set_status(nullptr, 0), 0);
    int st = kz_run_command(("touch " + marker).c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_TRUE(root.exists("/ran"));
}

TEST(Commands, BackgroundCommandReturnsAtOnce)
{
    kztest::TempRoot root;
    // The command cannot end before the gate opens, and the gate opens only
    // once the call has returned.
    std::string cmd = "(while [ ! -e " + root.path("/gate") + " ]; do sleep 0.02; done; touch " + root.path("/bg") +
                      ") &";
    std::atomic<bool> returned{false};
    std::thread t([&] {
        kz_run_command(cmd.c_str());
        returned = true;
    });
    EXPECT_TRUE(kztest::waitUntil([&] { return returned.load(); }, 30000));
    EXPECT_FALSE(root.exists("/bg"));
    std::ofstream(root.path("/gate")).put('1');
    t.join();
    EXPECT_TRUE(kztest::waitUntil([&] { return root.exists("/bg"); }, 30000));
}

TEST(Commands, RunProgram)
{
    kztest::TempRoot root;
    char *av[] = {(char *)"sh", (char *)"-c", (char *)"exit 5", nullptr};
    EXPECT_EQ(kz_run_program("/bin/sh", av), 5);
    char *av2[] = {(char *)"true", nullptr};
    EXPECT_EQ(kz_run_program("true", av2), 0);
    EXPECT_EQ(kz_run_program("/nonexistent/prog", av2), -1);
    char *av3[] = {(char *)"reboot", (char *)"-f", nullptr};
    EXPECT_EQ(kz_run_program("/sbin/reboot", av3), 0);
    std::string text = kztest::readFile(kz_command_log_path());
    EXPECT_NE(text.find("cmd: /bin/sh -c exit 5\n"), std::string::npos);
    EXPECT_NE(text.find("cmd: /sbin/reboot -f\n"), std::string::npos);

    // descriptors above 2 are closed only by the closefds form
    int fd = open("/dev/null", O_RDONLY); // no close-on-exec
    ASSERT_GE(fd, 3);
    std::string probe = "test -e /proc/self/fd/" + std::to_string(fd);
    char *av4[] = {(char *)"sh", (char *)"-c", (char *)probe.c_str(), nullptr};
    EXPECT_EQ(kz_run_program("/bin/sh", av4), 0);
    EXPECT_NE(kz_run_program_closefds("/bin/sh", av4), 0);
    close(fd);
}

// Real milliseconds since `t0` (steady clock).
double realMsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

TEST(Clock, SpeedFactor)
{
    double old = kz_clock_speed();
    kz_clock_set_speed(20.0);
    EXPECT_DOUBLE_EQ(kz_clock_speed(), 20.0);
    // Platform time between two reads is 20 times the real time between them,
    // whatever the machine's load: bounded by real times taken inside and
    // outside the pair of reads.
    auto outer0 = std::chrono::steady_clock::now();
    uint64_t p0 = kz_clock_ms();
    int64_t w0 = kz_clock_wall_us();
    auto inner0 = std::chrono::steady_clock::now();
    kz_clock_sleep_us(1000000);
    double inner = realMsSince(inner0);
    uint64_t p1 = kz_clock_ms();
    double outer = realMsSince(outer0);
    EXPECT_GE(inner, 45.0);
    EXPECT_GE(p1 - p0, 990u);
    EXPECT_GE(double(p1 - p0), 20.0 * inner - 2.0);
    EXPECT_LE(double(p1 - p0), 20.0 * outer + 2.0);
    EXPECT_GE(kz_clock_wall_us() - w0, 990000);
    EXPECT_EQ(kz_clock_real_ns(1000000), 50000000u);
    // Continuous across a change of speed: no jump beyond what the real time
    // between the reads explains.
    auto t1 = std::chrono::steady_clock::now();
    p1 = kz_clock_ms();
    kz_clock_set_speed(1.0);
    uint64_t p2 = kz_clock_ms();
    EXPECT_GE(p2, p1);
    EXPECT_LE(double(p2 - p1), 20.0 * realMsSince(t1) + 2.0);
    kz_clock_set_speed(0); // ignored
    EXPECT_DOUBLE_EQ(kz_clock_speed(), 1.0);
    kz_clock_set_speed(old);
}

// A flag that a thread sets, and waits for it without a time limit.
struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    void set()
    {
        std::lock_guard<std::mutex> g(mu);
        done = true;
        cv.notify_all();
    }
    bool get()
    {
        std::lock_guard<std::mutex> g(mu);
        return done;
    }
};

TEST(Clock, ManualModeMovesOnlyWhenAdvanced)
{
    kz_clock_set_speed(4.0);
    auto t0 = std::chrono::steady_clock::now();
    int64_t wallBefore = kz_clock_wall_us();
    kz_clock_set_manual(1000000000ull); // 1000 s
    EXPECT_EQ(kz_clock_is_manual(), 1);
    EXPECT_EQ(kz_clock_us(), 1000000000ull);
    EXPECT_EQ(kz_clock_ms(), 1000000ull);
    int64_t w0 = kz_clock_wall_us();
    EXPECT_GE(w0, wallBefore); // wall time goes on from where it stood
    EXPECT_LE(double(w0 - wallBefore), 4.0 * realMsSince(t0) * 1000.0 + 1000.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(kz_clock_us(), 1000000000ull);
    EXPECT_EQ(kz_clock_wall_us(), w0);
    kz_clock_advance_us(1500);
    EXPECT_EQ(kz_clock_us(), 1000001500ull);
    EXPECT_EQ(kz_clock_wall_us(), w0 + 1500);
    EXPECT_EQ(kz_clock_wall_s(), (w0 + 1500) / 1000000);
    // Real timers that cannot follow the clock run as at speed 1.
    EXPECT_EQ(kz_clock_real_ns(1000000), 1000000000u);

    // A sleeper wakes when the clock is advanced past the end of its sleep,
    // not before, however long it waits in real time.
    Done slept;
    const uint64_t sleeps = kz_clock_sleeps();
    EXPECT_EQ(kz_clock_next_wake_us(), 0u);
    std::thread t([&] {
        kz_clock_sleep_us(1000000);
        slept.set();
    });
    EXPECT_TRUE(kztest::waitUntil([] { return kz_clock_sleepers() == 1; }, 60000));
    EXPECT_EQ(kz_clock_sleeps(), sleeps + 1);
    EXPECT_EQ(kz_clock_next_wake_us(), kz_clock_us() + 1000000);
    kz_clock_advance_us(600000);
    kz_clock_advance_us(399999);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(slept.get());
    kz_clock_advance_us(1);
    t.join();
    EXPECT_TRUE(slept.get());
    EXPECT_EQ(kz_clock_next_wake_us(), 0u);
    EXPECT_EQ(kz_clock_us(), 1001001500ull);

    // Timed waits loop on a platform deadline.
    uint64_t deadline = kz_clock_deadline_us(300000);
    EXPECT_EQ(deadline, 1001301500ull);
    uint64_t slice = kz_clock_wait_ns(deadline);
    EXPECT_GT(slice, 0u);
    EXPECT_LE(slice, 300000000u);
    Done waited;
    std::thread w([&] {
        std::mutex mu;
        std::condition_variable cv;
        std::unique_lock<std::mutex> lk(mu);
        uint64_t ns;
        while ((ns = kz_clock_wait_ns(deadline)) != 0)
            cv.wait_for(lk, std::chrono::nanoseconds(ns));
        waited.set();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waited.get());
    kz_clock_advance_us(300000);
    w.join();
    EXPECT_EQ(kz_clock_wait_ns(deadline), 0u);
    EXPECT_EQ(kz_clock_wait_ns(0), 0u);
    EXPECT_EQ(kz_clock_deadline_us(UINT64_MAX), UINT64_MAX);

    // Standing at "now", then back to running time: continuous, and a sleep
    // begun in manual mode ends in real time.
    kz_clock_set_manual(0);
    EXPECT_EQ(kz_clock_us(), 1001301500ull);
    Done rest;
    std::thread r([&] {
        kz_clock_sleep_us(50000);
        rest.set();
    });
    EXPECT_TRUE(kztest::waitUntil([] { return kz_clock_sleepers() == 1; }, 60000));
    t0 = std::chrono::steady_clock::now();
    kz_clock_set_speed(1.0);
    EXPECT_EQ(kz_clock_is_manual(), 0);
    r.join();
    EXPECT_GE(kz_clock_us(), 1001351500ull);
    EXPECT_GE(realMsSince(t0), 45.0);
    EXPECT_GE(kz_clock_wall_us(), w0 + 1301500);
    EXPECT_LE(double(kz_clock_wall_us() - w0 - 1301500), realMsSince(t0) * 1000.0 + 1000.0);
    kz_clock_advance_us(1000000); // ignored while the clock runs
    uint64_t now = kz_clock_us();
    EXPECT_LE(double(now - 1001301500ull), realMsSince(t0) * 1000.0 + 1000.0);
}

// Setting the wall clock on a host: recorded, applied to this process's
// platform wall clock only (monotonic time and the host's clock untouched),
// refused while the host says so.
TEST(Clock, SetWallClockOnHost)
{
    kztest::TempRoot root;
    kz_clock_set_manual(5000000000ull);
    const int64_t target = 1000000000; // 2001, far from the host's own clock
    ASSERT_EQ(kz_clock_set_wall_s(target), 0);
    EXPECT_EQ(kz_clock_wall_us(), target * 1000000);
    EXPECT_EQ(kz_clock_us(), 5000000000ull);
    EXPECT_GT(int64_t(time(nullptr)), target + 100000000);
    kz_clock_advance_us(2500000);
    EXPECT_EQ(kz_clock_wall_s(), target + 2);

    ASSERT_EQ(kz_clock_set_refused(1), 0);
    errno = 0;
    EXPECT_EQ(kz_clock_set_wall_s(target + 1000), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(kz_clock_wall_s(), target + 2);
    ASSERT_EQ(kz_clock_set_refused(0), 0);

    // a running clock goes on from the time set
    kz_clock_set_speed(1.0);
    ASSERT_EQ(kz_clock_set_wall_s(target + 5000), 0);
    EXPECT_GE(kz_clock_wall_s(), target + 5000);
    EXPECT_GT(int64_t(time(nullptr)), target + 100000000);

    std::string log = kztest::readFile(kz_command_log_path());
    for (int64_t s : {target, target + 1000, target + 5000})
        EXPECT_NE(log.find("clock: settimeofday " + std::to_string(s) + "\n"), std::string::npos) << s;
}

TEST(Clock, SpeedFromEnvironment)
{
    int st = 0;
    std::string self = kztest::programCommand(std::string(KZ_BINARY_DIR) + "/bin/root_tests",
                                              {"--gtest_filter=Clock.PrintSpeed"});
    std::string out = kztest::run("KZ_CLOCK_SPEED=8 " + self + " 2>&1", &st);
    EXPECT_NE(out.find("speed=8"), std::string::npos) << out;
}

// Run by SpeedFromEnvironment in a child process with KZ_CLOCK_SPEED set.
TEST(Clock, PrintSpeed)
{
    EXPECT_GT(kz_clock_speed(), 0.0);
    printf("speed=%g\n", kz_clock_speed());
}

TEST(Clock, PumpFromEnvironment)
{
    kztest::TempRoot root;
    const std::string file = root.path("/clock_runs");
    int st = -1;
    std::string self = kztest::programCommand(std::string(KZ_BINARY_DIR) + "/bin/root_tests",
                                              {"--gtest_filter=Clock.PrintPump"});
    std::string out = kztest::run("KZ_CLOCK_PUMP='" + file + "' " + self + " 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("pumped, then running\n"), std::string::npos) << out;
}

// Run by PumpFromEnvironment in a child process with KZ_CLOCK_PUMP set.
TEST(Clock, PrintPump)
{
    const char *file = getenv("KZ_CLOCK_PUMP");
    if (!file || !*file)
        return;
    EXPECT_EQ(kz_clock_is_manual(), 1);
    // An hour's sleep ends at once: the clock is moved to its end.
    const uint64_t t0 = kz_clock_us();
    kz_clock_sleep_us(3600ull * 1000000);
    const uint64_t t1 = kz_clock_us();
    EXPECT_GE(t1 - t0, 3600ull * 1000000);
    // With nobody asleep the clock stands.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(kz_clock_us(), t1);
    EXPECT_EQ(kz_clock_is_manual(), 1);
    // Once the file exists it runs on from there.
    std::ofstream(file).put('\n');
    ASSERT_TRUE(kztest::waitUntil([] { return kz_clock_is_manual() == 0; }, 60000));
    const uint64_t t2 = kz_clock_us();
    EXPECT_GE(t2, t1);
    ASSERT_TRUE(kztest::waitUntil([&] { return kz_clock_us() > t2; }, 60000));
    printf("pumped, then running\n");
}

// Calendar fields of 64-bit seconds, on both sides of 1970 and of 2038 (the
// end of a 32-bit time_t).
TEST(Time64, UtcFieldsAcrossTheYears)
{
    struct Case {
        int64_t t;
        int year, mon, mday, hour, min, sec, wday, yday;
        const char *http;
    };
    const Case cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 4, 0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {-1, 1969, 12, 31, 23, 59, 59, 3, 364, "Wed, 31 Dec 1969 23:59:59 GMT"},
        {-2208988800LL, 1900, 1, 1, 0, 0, 0, 1, 0, "Mon, 01 Jan 1900 00:00:00 GMT"},
        {951782400, 2000, 2, 29, 0, 0, 0, 2, 59, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {2147483647, 2038, 1, 19, 3, 14, 7, 2, 18, "Tue, 19 Jan 2038 03:14:07 GMT"},
        {2147483648LL, 2038, 1, 19, 3, 14, 8, 2, 18, "Tue, 19 Jan 2038 03:14:08 GMT"},
        {2208988800LL, 2040, 1, 1, 0, 0, 0, 0, 0, "Sun, 01 Jan 2040 00:00:00 GMT"},
        {4102444800LL, 2100, 1, 1, 0, 0, 0, 5, 0, "Fri, 01 Jan 2100 00:00:00 GMT"},
        {253402300799LL, 9999, 12, 31, 23, 59, 59, 5, 364, "Fri, 31 Dec 9999 23:59:59 GMT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.http);
        struct tm tm;
        ASSERT_EQ(kz_gmtime64(c.t, &tm), 0);
        EXPECT_EQ(tm.tm_year + 1900, c.year);
        EXPECT_EQ(tm.tm_mon + 1, c.mon);
        EXPECT_EQ(tm.tm_mday, c.mday);
        EXPECT_EQ(tm.tm_hour, c.hour);
        EXPECT_EQ(tm.tm_min, c.min);
        EXPECT_EQ(tm.tm_sec, c.sec);
        EXPECT_EQ(tm.tm_wday, c.wday);
        EXPECT_EQ(tm.tm_yday, c.yday);
        char buf[64];
        strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        EXPECT_STREQ(buf, c.http);
    }
    EXPECT_EQ(kz_gmtime64(0, nullptr), -1);
    EXPECT_EQ(kz_gmtime64(INT64_MAX, nullptr), -1);
    struct tm tm;
    EXPECT_EQ(kz_gmtime64(INT64_MAX, &tm), -1);
}

// Local time and back, inside and past the range of a 32-bit time_t, in a
// zone east of UTC.
TEST(Time64, LocalTimeAndBackPast2038)
{
    std::string oldTz = getenv("TZ") ? getenv("TZ") : "";
    bool hadTz = getenv("TZ") != nullptr;
    setenv("TZ", "JST-9", 1);
    tzset();
    for (int64_t t : {int64_t(0), int64_t(1767268800), int64_t(2147483647), int64_t(2147483648LL),
                      int64_t(2208988800LL), int64_t(4102444800LL + 12345)}) {
        SCOPED_TRACE(t);
        struct tm tm;
        ASSERT_EQ(kz_localtime64(t, &tm), 0);
        struct tm utc;
        ASSERT_EQ(kz_gmtime64(t + 9 * 3600, &utc), 0);
        EXPECT_EQ(tm.tm_year, utc.tm_year);
        EXPECT_EQ(tm.tm_yday, utc.tm_yday);
        EXPECT_EQ(tm.tm_hour, utc.tm_hour);
        EXPECT_EQ(tm.tm_min, utc.tm_min);
        EXPECT_EQ(tm.tm_gmtoff, 9 * 3600);
        tm.tm_isdst = 0;
        EXPECT_EQ(kz_mktime64(&tm), t);
    }
    // Fields out of their ranges are normalised, as by mktime.
    struct tm tm = {};
    tm.tm_year = 2040 - 1900;
    tm.tm_mon = 12; // January of the next year
    tm.tm_mday = 1;
    tm.tm_hour = 9;
    EXPECT_EQ(kz_mktime64(&tm), 2240611200LL); // 2041-01-01 00:00:00 UTC
    EXPECT_EQ(tm.tm_year, 2041 - 1900);
    EXPECT_EQ(tm.tm_mon, 0);
    EXPECT_EQ(kz_mktime64(nullptr), -1);
    if (hadTz)
        setenv("TZ", oldTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Time-outs of any length stay in the future.
TEST(Time64, SpansAndDeadlinesAreHeldAtTheEndOfTime)
{
    const int64_t kMax = int64_t(std::numeric_limits<time_t>::max());
    struct timespec ts = kz_timespec_of_ns(1500000000ull);
    EXPECT_EQ(ts.tv_sec, 1);
    EXPECT_EQ(ts.tv_nsec, 500000000L);
    for (uint64_t ns : {uint64_t(UINT64_MAX), uint64_t(UINT64_MAX / 2), uint64_t(1) << 63}) {
        ts = kz_timespec_of_ns(ns);
        EXPECT_GT(int64_t(ts.tv_sec), 0);
        if (ns / 1000000000ull > uint64_t(kMax)) {
            EXPECT_EQ(int64_t(ts.tv_sec), kMax);
        }
        struct timespec d = kz_deadline_after_ns(ns);
        EXPECT_GE(int64_t(d.tv_sec), int64_t(ts.tv_sec) < kMax ? int64_t(ts.tv_sec) : kMax);
        EXPECT_LT(d.tv_nsec, 1000000000L);
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec d = kz_deadline_after_ns(2500000000ull);
    EXPECT_LT(d.tv_nsec, 1000000000L);
    int64_t ahead = (int64_t(d.tv_sec) - now.tv_sec) * 1000000000LL + (d.tv_nsec - now.tv_nsec);
    EXPECT_GE(ahead, 2500000000LL);
    // A timed wait on the longest deadline waits (here: until woken).
    pthread_mutex_t pm = PTHREAD_MUTEX_INITIALIZER;
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_t cv;
    pthread_cond_init(&cv, &ca);
    bool woken = false;
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pthread_mutex_lock(&pm);
        woken = true;
        pthread_cond_signal(&cv);
        pthread_mutex_unlock(&pm);
    });
    pthread_mutex_lock(&pm);
    struct timespec forever = kz_deadline_after_ns(UINT64_MAX);
    int rc = 0;
    while (!woken && rc == 0)
        rc = pthread_cond_timedwait(&cv, &pm, &forever);
    pthread_mutex_unlock(&pm);
    waker.join();
    EXPECT_EQ(rc, 0) << "the wait ended on its deadline";
    EXPECT_TRUE(woken);
    pthread_cond_destroy(&cv);
    pthread_condattr_destroy(&ca);
}

// A small simulated node: reads give a counter once "ready", mmap gives a buffer.
struct FakeDev {
    int opens = 0;
    std::atomic<bool> ready{false};
    char mem[4096];
};

kz_sim_dev_ops fake_ops()
{
    kz_sim_dev_ops ops{};
    ops.open = [](void *ctx, int, int) { static_cast<FakeDev *>(ctx)->opens++; return 0; };
    ops.close = [](void *ctx, int) { static_cast<FakeDev *>(ctx)->opens--; return 0; };
    ops.read = [](void *ctx, int, void *buf, size_t n) -> ssize_t {
        memset(buf, 'x', n);
        return ssize_t(n);
    };
    ops.poll = [](void *ctx, int, short ev) -> short {
        return static_cast<FakeDev *>(ctx)->ready ? short(ev & POLLIN) : short(0);
    };
    ops.mmap = [](void *ctx, int, size_t, int, int, off_t) -> void * { return static_cast<FakeDev *>(ctx)->mem; };
    ops.munmap = [](void *, void *, size_t) { return 0; };
    return ops;
}

TEST(Devices, SimulatedAndRealNodes)
{
    kztest::TempRoot root;
    FakeDev dev;
    kz_sim_dev_ops ops = fake_ops();
    ASSERT_EQ(kz_dev_register("/dev/kz_fake", &ops, &dev), 0);
    EXPECT_EQ(kz_dev_register("/dev/kz_fake", &ops, &dev), -1);

    int fd = kz_dev_open("/dev/kz_fake", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dev.opens, 1);
    char b[4];
    EXPECT_EQ(kz_dev_read(fd, b, 4), 4);
    EXPECT_EQ(b[0], 'x');
    errno = 0;
    EXPECT_EQ(kz_dev_write(fd, b, 4), -1); // no write operation
    EXPECT_EQ(errno, ENOSYS);
    void *m = kz_dev_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    EXPECT_EQ(m, dev.mem);
    EXPECT_EQ(kz_dev_munmap(m, 4096), 0);

    // poll: not ready times out; a notify after readiness wakes the poller
    struct pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(kz_dev_poll(&p, 1, 20), 0);
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        dev.ready = true;
        kz_dev_notify();
    });
    // Woken by the notify, not by the two minutes' time-out (which answers 0).
    EXPECT_EQ(kz_dev_poll(&p, 1, 120000), 1);
    EXPECT_EQ(p.revents, POLLIN);
    t.join();

    // mixed with a real descriptor
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    dev.ready = false;
    ASSERT_EQ(write(pipefd[1], "a", 1), 1);
    struct pollfd two[2] = {{fd, POLLIN, 0}, {pipefd[0], POLLIN, 0}};
    EXPECT_EQ(kz_dev_poll(two, 2, 1000), 1);
    EXPECT_EQ(two[0].revents, 0);
    EXPECT_EQ(two[1].revents, POLLIN);
    close(pipefd[0]);
    close(pipefd[1]);

    EXPECT_EQ(kz_dev_close(fd), 0);
    EXPECT_EQ(dev.opens, 0);
    EXPECT_EQ(kz_dev_unregister("/dev/kz_fake"), 0);

    // any other node is the real file under the root
    root.write("/dev/kz_real", "hello");
    int rfd = kz_dev_open("/dev/kz_real", O_RDONLY);
    ASSERT_GE(rfd, 0);
    char rb[8] = {0};
    EXPECT_EQ(kz_dev_read(rfd, rb, sizeof rb), 5);
    EXPECT_STREQ(rb, "hello");
    EXPECT_EQ(kz_dev_close(rfd), 0);
    EXPECT_LT(kz_dev_open("/dev/kz_fake", O_RDONLY), 0); // unregistered and absent
}

TEST(Devices, EpollSetsHoldSimulatedAndRealMembers)
{
    kztest::TempRoot root;
    FakeDev edge, level;
    kz_sim_dev_ops ops = fake_ops();
    ASSERT_EQ(kz_dev_register("/dev/kz_edge", &ops, &edge), 0);
    ASSERT_EQ(kz_dev_register("/dev/kz_level", &ops, &level), 0);
    int efd = kz_dev_epoll_create(2);
    ASSERT_GE(efd, 0);
    int ef = kz_dev_open("/dev/kz_edge", O_RDWR), lf = kz_dev_open("/dev/kz_level", O_RDWR);
    ASSERT_GE(ef, 0);
    ASSERT_GE(lf, 0);
    struct epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.fd = ef;
    ASSERT_EQ(kz_dev_epoll_ctl(efd, EPOLL_CTL_ADD, ef, &ev), 0);
    errno = 0;
    EXPECT_EQ(kz_dev_epoll_ctl(efd, EPOLL_CTL_ADD, ef, &ev), -1);
    EXPECT_EQ(errno, EEXIST);
    ev.events = EPOLLIN;
    ev.data.fd = lf;
    ASSERT_EQ(kz_dev_epoll_ctl(efd, EPOLL_CTL_ADD, lf, &ev), 0);

    struct epoll_event out[4];
    EXPECT_EQ(kz_dev_epoll_wait(efd, out, 4, 20), 0);

    // Edge triggered: one report per announced change, woken by the notify
    // rather than by the two minutes' time-out.
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        edge.ready = true;
        kz_dev_notify();
    });
    ASSERT_EQ(kz_dev_epoll_wait(efd, out, 4, 120000), 1);
    t.join();
    EXPECT_EQ(out[0].data.fd, ef);
    EXPECT_EQ(out[0].events, uint32_t(EPOLLIN));
    EXPECT_EQ(kz_dev_epoll_wait(efd, out, 4, 0), 0) << "still ready, but nothing new";
    kz_dev_notify();
    EXPECT_EQ(kz_dev_epoll_wait(efd, out, 4, 0), 1);

    // Level triggered: reported for as long as it is ready.
    edge.ready = false;
    level.ready = true;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(kz_dev_epoll_wait(efd, out, 4, 0), 1);
        EXPECT_EQ(out[0].data.fd, lf);
    }
    level.ready = false;

    // A real member beside them.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    ev.events = EPOLLIN;
    ev.data.fd = pipefd[0];
    ASSERT_EQ(kz_dev_epoll_ctl(efd, EPOLL_CTL_ADD, pipefd[0], &ev), 0);
    ASSERT_EQ(write(pipefd[1], "a", 1), 1);
    ASSERT_EQ(kz_dev_epoll_wait(efd, out, 4, 1000), 1);
    EXPECT_EQ(out[0].data.fd, pipefd[0]);
    EXPECT_EQ(kz_dev_epoll_ctl(efd, EPOLL_CTL_DEL, pipefd[0], nullptr), 0);
    close(pipefd[0]);
    close(pipefd[1]);

    // A closed member leaves every set; removing it again is refused.
    level.ready = true;
    EXPECT_EQ(kz_dev_close(lf), 0);
    EXPECT_EQ(kz_dev_epoll_wait(efd, out, 4, 0), 0);
    errno = 0;
    EXPECT_EQ(kz_dev_epoll_ctl(efd, EPOLL_CTL_DEL, ef, nullptr), 0);
    EXPECT_EQ(kz_dev_epoll_ctl(efd, EPOLL_CTL_DEL, ef, nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(kz_dev_close(ef), 0);
    EXPECT_EQ(kz_dev_close(efd), 0);
    EXPECT_EQ(edge.opens + level.opens, 0);
    EXPECT_EQ(kz_dev_unregister("/dev/kz_edge"), 0);
    EXPECT_EQ(kz_dev_unregister("/dev/kz_level"), 0);
    errno = 0;
    EXPECT_EQ(kz_dev_epoll_create(0), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Sched, RefusalIsReportedNotFatal)
{
    setenv("KZ_SCHED_REFUSE", "1", 1);
    EXPECT_EQ(kz_sched_set_fifo(pthread_self(), 50), -1);
    EXPECT_EQ(kz_sched_set_cpu(pthread_self(), 0), -1);
    unsetenv("KZ_SCHED_REFUSE");
    EXPECT_EQ(kz_sched_set_cpu(pthread_self(), 100000), -1);
}

TEST(Sched, RoundRobinReadsBackWhatTheBoardGranted)
{
    // Granted (by the host, or kept as granted where the host refuses): the
    // thread reads back what it asked for; refused by the board: nothing is
    // kept and the thread keeps its policy.
    std::thread([] {
        int policy = -1, prio = -1;
        ASSERT_EQ(kz_sched_get(pthread_self(), &policy, &prio), 0);
        const int before = policy;
        setenv("KZ_SCHED_REFUSE", "1", 1);
        EXPECT_EQ(kz_sched_set_rr(pthread_self(), 99), -1);
        unsetenv("KZ_SCHED_REFUSE");
        ASSERT_EQ(kz_sched_get(pthread_self(), &policy, &prio), 0);
        EXPECT_EQ(policy, before);
        EXPECT_EQ(kz_sched_set_rr(pthread_self(), 99), 0);
        ASSERT_EQ(kz_sched_get(pthread_self(), &policy, &prio), 0);
        EXPECT_EQ(policy, SCHED_RR);
        EXPECT_EQ(prio, 99);
    }).join();
    int policy = 0, prio = 0;
    EXPECT_EQ(kz_sched_get(pthread_self(), nullptr, &prio), -1);
    EXPECT_EQ(kz_sched_get(pthread_self(), &policy, nullptr), -1);
}

TEST(Sched, ARefusalAnswersTheThreadsRealPolicyAfterAnEndedThreadsGrant)
{
    // A thread handle is reused once its thread has ended: a grant kept for
    // the ended thread is not the new thread's after the board refuses it.
    std::thread([] { EXPECT_EQ(kz_sched_set_rr(pthread_self(), 97), 0); }).join();
    std::thread([] {
        int realPolicy = -1;
        struct sched_param sp;
        ASSERT_EQ(pthread_getschedparam(pthread_self(), &realPolicy, &sp), 0);
        setenv("KZ_SCHED_REFUSE", "1", 1);
        EXPECT_EQ(kz_sched_set_rr(pthread_self(), 97), -1);
        unsetenv("KZ_SCHED_REFUSE");
        int policy = -1, prio = -1;
        ASSERT_EQ(kz_sched_get(pthread_self(), &policy, &prio), 0);
        EXPECT_EQ(policy, realPolicy);
        EXPECT_EQ(prio, sp.sched_priority);
    }).join();
}

TEST(Sched, PinningStaysWithinTheCoresTheThreadMayUse)
{
    std::thread([] {
        cpu_set_t all;
        ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof all, &all), 0);
        int first = -1, other = -1;
        for (int c = 0; c < CPU_SETSIZE && other < 0; ++c)
            if (CPU_ISSET(c, &all))
                (first < 0 ? first : other) = c;
        ASSERT_GE(first, 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
        // a core outside the thread's set is refused and the set stays
        const int outside = other >= 0 ? other : first + 1;
        EXPECT_EQ(kz_sched_set_cpu(pthread_self(), outside), -1);
        cpu_set_t now;
        ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof now, &now), 0);
        EXPECT_TRUE(CPU_EQUAL(&now, &one));
        EXPECT_EQ(kz_sched_set_cpu(pthread_self(), first), 0);
    }).join();
}

} // namespace
