/*
 * Checks the host-side settings that stand in for device properties: file system sizes, TCP port
 * numbers and a network interface's hardware address. Most tests start with a temporary root,
 * since the setters refuse to work without one; HostSettings removes the root to show that
 * refusal. The tests then set a value or write a file under the root, and read it back through the
 * matching kz_ call. Error cases sit beside the normal ones, often as rows of a table.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kz_root.h"
#include "kz_test.h"

namespace {

struct Bytes {
    // Total and free are counted in f_frsize units, the other two in f_bsize units. Keeping both
    // shows whether a caller gets the same size whichever unit it multiplies by.
    uint64_t total, free, bsizeTotal, bsizeAvail;
};

// What a caller computes from the record (as the file index does).
Bytes bytesOf(const struct statfs &fs)
{
    return {uint64_t(fs.f_blocks) * uint64_t(fs.f_frsize), uint64_t(fs.f_bfree) * uint64_t(fs.f_frsize),
            uint64_t(fs.f_blocks) * uint64_t(fs.f_bsize), uint64_t(fs.f_bavail) * uint64_t(fs.f_bsize)};
}

TEST(FsSizes, SimulatedSizesReplaceTheHostsPerMountPoint)
{
    kztest::TempRoot root;
    root.mkdirs("/mnt/sd/DCIM");
    root.mkdirs("/mnt/sdx");
    struct statfs real;
    ASSERT_EQ(statfs(root.path("/mnt/sd").c_str(), &real), 0);
    const Bytes host = bytesOf(real);

    struct statfs fs;
    ASSERT_EQ(kz_statfs("/mnt/sd", &fs), 0);
    EXPECT_EQ(bytesOf(fs).total, host.total);
    EXPECT_EQ(fs.f_bsize, real.f_bsize);

    // Passed as a size, this leaves that value to the host; passed for both, it removes the mount
    // point's entry.
    const uint64_t R = KZ_FS_SIZE_REAL;
    // A wanted value of UINT64_MAX means the host's own. The size 419430401 is odd, so no block
    // size that is a larger power of two could express it exactly. "/mnt/sdx" shares the text
    // "/mnt/sd" but is not below it, so it must not match.
    struct Case {
        uint64_t total, free;
        const char *path;
        uint64_t wantTotal, wantFree;
    } cases[] = {
        {8589934592ull, 1000, "/mnt/sd", 8589934592ull, 1000},
        {8589934592ull, 1000, "/mnt/sd/", 8589934592ull, 1000},
        {8589934592ull, 1000, "/mnt/sd/DCIM", 8589934592ull, 1000}, // below the mount point
        {419430401ull, R, "/mnt/sd", 419430401ull, UINT64_MAX},    // free stays the host's
        {R, 0, "/mnt/sd", UINT64_MAX, 0},                          // a full card
        {100, 50, "/mnt/sdx", UINT64_MAX, UINT64_MAX},             // another folder: host's
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " total " + std::to_string(c.total));
        // The setting always goes to "/mnt/sd", whatever path the row reads; each round replaces
        // the one before.
        ASSERT_EQ(kz_fs_set_size("/mnt/sd", c.total, c.free), 0);
        ASSERT_EQ(kz_statfs(c.path, &fs), 0);
        Bytes b = bytesOf(fs);
        if (c.wantTotal == UINT64_MAX) {
            // the host's size, whatever the file system's block size
            EXPECT_NEAR(double(b.total), double(host.total), double(host.total) * 0.01);
        } else {
            EXPECT_EQ(b.total, c.wantTotal);
            EXPECT_EQ(b.bsizeTotal, c.wantTotal);
        }
        if (c.wantFree != UINT64_MAX) {
            EXPECT_EQ(b.free, c.wantFree);
            EXPECT_EQ(b.bsizeAvail, c.wantFree);
        } else {
            // The host's free space can change while the test runs, so no exact value is expected.
            EXPECT_GT(b.free, 0u);
        }
    }

    // The longest mount point wins; removing it uncovers the shorter one,
    // removing both gives the host's record back.
    ASSERT_EQ(kz_fs_set_size("/mnt", 5000, 4000), 0);
    ASSERT_EQ(kz_fs_set_size("/mnt/sd", 3000, 2000), 0);
    ASSERT_EQ(kz_statfs("/mnt/sd/DCIM", &fs), 0);
    EXPECT_EQ(bytesOf(fs).total, 3000u);
    ASSERT_EQ(kz_statfs("/mnt/sdx", &fs), 0);
    EXPECT_EQ(bytesOf(fs).total, 5000u);
    ASSERT_EQ(kz_fs_set_size("/mnt/sd", R, R), 0);
    ASSERT_EQ(kz_statfs("/mnt/sd", &fs), 0);
    EXPECT_EQ(bytesOf(fs).total, 5000u);
    ASSERT_EQ(kz_fs_set_size("/mnt", R, R), 0);
    ASSERT_EQ(kz_statfs("/mnt/sd", &fs), 0);
    EXPECT_EQ(fs.f_bsize, real.f_bsize);

    // errors: a missing folder, a relative mount point
    EXPECT_EQ(kz_statfs("/no/such/dir", &fs), -1);
    EXPECT_EQ(kz_fs_set_size("mnt/sd", 1, 1), -1);
}

TEST(FsSizes, AnotherProcessUnderTheRootSeesTheSizes)
{
    kztest::TempRoot root;
    root.mkdirs("/mnt/sd");
    ASSERT_EQ(kz_fs_set_size("/mnt/sd", 17179869184ull, 123456789ull), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct statfs fs;
        // The child reports through its exit status, because a failed expectation in its copy of
        // the test would not reach the parent. _exit() keeps it from running the parent's exit
        // handlers and the remaining tests.
        bool ok = kz_statfs("/mnt/sd", &fs) == 0 && bytesOf(fs).total == 17179869184ull &&
                  bytesOf(fs).free == 123456789ull;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(TcpPorts, DevicePortsMapToHostPorts)
{
    kztest::TempRoot root;
    // A port without a mapping answers itself.
    EXPECT_EQ(kz_tcp_port(80), 80);
    ASSERT_EQ(kz_tcp_set_port(80, 18080), 0);
    ASSERT_EQ(kz_tcp_set_port(554, 18554), 0);
    EXPECT_EQ(kz_tcp_port(80), 18080);
    EXPECT_EQ(kz_tcp_port(554), 18554);
    EXPECT_EQ(kz_tcp_port(8080), 8080);
    ASSERT_EQ(kz_tcp_set_port(80, 18081), 0); // replaced, not added
    EXPECT_EQ(kz_tcp_port(80), 18081);
    // Host port 0 removes the mapping; the one for 554 has to survive.
    ASSERT_EQ(kz_tcp_set_port(80, 0), 0);
    EXPECT_EQ(kz_tcp_port(80), 80);
    EXPECT_EQ(kz_tcp_port(554), 18554);
    // Device ports run from 1 to 65535. A host port of 0 is allowed, but 65536 is not.
    for (int bad : {0, -1, 65536})
        EXPECT_EQ(kz_tcp_set_port(bad, 1000), -1) << bad;
    EXPECT_EQ(kz_tcp_set_port(80, 65536), -1);
}

TEST(HostSettings, RefusedWithoutARoot)
{
    const char *old = getenv("KZ_ROOT");
    // Copied before the environment changes, since getenv()'s pointer may not outlive that;
    // afterwards old only tells whether the variable was set.
    std::string saved = old ? old : "";
    unsetenv("KZ_ROOT");
    // The root is cached, so the removed variable counts only after a reload. The reload at the
    // end does the same for the restored value, on which later tests may depend.
    kz_root_reload();
    errno = 0;
    EXPECT_EQ(kz_tcp_set_port(80, 18080), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(kz_fs_set_size("/mnt/sd", 1, 1), -1);
    EXPECT_EQ(kz_tcp_port(80), 80);
    if (old)
        setenv("KZ_ROOT", saved.c_str(), 1);
    kz_root_reload();
}

TEST(NetHwaddr, UnderARootReadsTheSysfsAddress)
{
    kztest::TempRoot root;
    const std::string file = "/sys/class/net/wlan0/address";
    // Capital digits and a missing newline are accepted. A missing or empty file, five or seven
    // pairs, dashes, a single digit and a non-hex letter all answer -2.
    struct Case {
        const char *text; // nullptr: no file
        int rc;
    } cases[] = {
        {"02:4b:5a:0a:BC:ff\n", 0}, {"02:4b:5a:0a:bc:ff", 0}, {nullptr, -2}, {"", -2},
        {"02:4b:5a:0a:bc\n", -2}, {"02-4b-5a-0a-bc-ff\n", -2}, {"02:4b:5a:0a:bc:ff:00\n", -2},
        {"2:4b:5a:0a:bc:ff\n", -2}, {"02:4b:5a:0a:bc:fg\n", -2},
    };
    for (const Case &c : cases) {
        if (c.text)
            root.write(file, c.text);
        else
            unlink(root.path(file).c_str());
        // The filler shows that a failed read leaves the caller's buffer as it was.
        unsigned char mac[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(kz_net_hwaddr("wlan0", mac), c.rc) << (c.text ? c.text : "<none>");
        const unsigned char want[6] = {0x02, 0x4b, 0x5a, 0x0a, 0xbc, 0xff};
        const unsigned char kept[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(memcmp(mac, c.rc == 0 ? want : kept, 6), 0) << (c.text ? c.text : "<none>");
    }
}

} // namespace
