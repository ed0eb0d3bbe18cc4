#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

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
                             "hwclock -w", "date -s \"2024-01-01 00:00\"", "mkfs.vfat /dev/mmcblk0p1"};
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

TEST(Commands, BackgroundCommandReturnsAtOnce)
{
    kztest::TempRoot root;
    auto t0 = std::chrono::steady_clock::now();
    std::string cmd = "sleep 0.3 && touch " + root.path("/bg") + " &";
    kz_run_command(cmd.c_str());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
    EXPECT_TRUE(kztest::waitUntil([&] { return root.exists("/bg"); }, 3000));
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

TEST(Clock, SpeedFactor)
{
    double old = kz_clock_speed();
    kz_clock_set_speed(20.0);
    EXPECT_DOUBLE_EQ(kz_clock_speed(), 20.0);
    uint64_t p0 = kz_clock_ms();
    int64_t w0 = kz_clock_wall_us();
    auto t0 = std::chrono::steady_clock::now();
    kz_clock_sleep_us(1000000);
    auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    uint64_t p1 = kz_clock_ms();
    EXPECT_GE(real, 45);
    EXPECT_LT(real, 400);
    EXPECT_GE(p1 - p0, 990u);
    EXPECT_GE(kz_clock_wall_us() - w0, 990000);
    EXPECT_EQ(kz_clock_real_ns(1000000), 50000000u);
    // continuous across a change of speed
    kz_clock_set_speed(1.0);
    uint64_t p2 = kz_clock_ms();
    EXPECT_GE(p2, p1);
    EXPECT_LT(p2 - p1, 100u);
    kz_clock_set_speed(0); // ignored
    EXPECT_DOUBLE_EQ(kz_clock_speed(), 1.0);
    kz_clock_set_speed(old);
}

TEST(Clock, SpeedFromEnvironment)
{
    int st = 0;
    std::string out = kztest::run(std::string("KZ_CLOCK_SPEED=8 ") + KZ_BINARY_DIR + "/bin/root_tests --gtest_filter=Clock.PrintSpeed 2>&1", &st);
    EXPECT_NE(out.find("speed=8"), std::string::npos) << out;
}

// Run by SpeedFromEnvironment in a child process with KZ_CLOCK_SPEED set.
TEST(Clock, PrintSpeed)
{
    EXPECT_GT(kz_clock_speed(), 0.0);
    printf("speed=%g\n", kz_clock_speed());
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
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(kz_dev_poll(&p, 1, 5000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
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

TEST(Sched, RefusalIsReportedNotFatal)
{
    setenv("KZ_SCHED_REFUSE", "1", 1);
    EXPECT_EQ(kz_sched_set_fifo(pthread_self(), 50), -1);
    EXPECT_EQ(kz_sched_set_cpu(pthread_self(), 0), -1);
    unsetenv("KZ_SCHED_REFUSE");
    EXPECT_EQ(kz_sched_set_cpu(pthread_self(), 100000), -1);
}

} // namespace
