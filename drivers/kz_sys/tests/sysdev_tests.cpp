// The system device "/dev/sys" and the memory-map device "/dev/kz_devmap":
// time stamps at the board's timer, the commands and their records, the
// last close, probe failures, and physical pages mapped by offset.
#include "kz_board_regs.h"
#include "kz_cmm.h"
#include "sys_fixture.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>

namespace {

// Drives the system and memory-map devices on the user-space board with the clock moved by hand,
// so that tick counts can be compared exactly. SetUp prepares the board but does not load the
// module: each test calls load() itself, which leaves room to inject a failure or write a register
// before the probe. Descriptors from open_sys are held in fds, and TearDown closes what is left
// there before the base class unloads the driver. Tests that open a node directly close it
// themselves.
class SysDev : public SysModule {
protected:
    void SetUp() override
    {
        SysModule::SetUp();
        kz_clock_set_manual(0);
    }
    void TearDown() override
    {
        for (int fd : fds)
            kz_dev_close(fd);
        SysModule::TearDown();
        // Manual mode was set in SetUp and is ended here, so that it does not carry over into
        // later tests of the same process.
        kz_clock_set_speed(1.0);
    }
    int open_sys()
    {
        int fd = kz_dev_open("/dev/sys", O_RDWR);
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }
    void close_fd(int fd)
    {
        kz_dev_close(fd);
        // Forgetting the descriptor keeps TearDown from closing it a second time. The descriptor
        // must have come from open_sys and still be listed, because erase needs a valid position.
        fds.erase(std::find(fds.begin(), fds.end(), fd));
    }
    // A failed ASSERT in a helper returns from the helper only; the test is marked as failed but
    // goes on.
    static void set_hz(uint32_t hz) { ASSERT_EQ(kz_osal_user_set_input(KZ_BOARD_IN_TMR64_HZ, 0, hz), 0); }
    static bool node_exists(const char *path)
    {
        int fd = kz_dev_open(path, O_RDWR);
        if (fd < 0)
            return false;
        kz_dev_close(fd);
        return true;
    }
    // Link commands return their KZ_LINK_ERR codes as the ioctl result itself, so the result is
    // compared as unsigned, unlike the other commands here, which give -1 on a failed copy.
    static u32 link_cmd(int fd, unsigned cmd, sys_ioctl_arg *rec) { return u32(kz_dev_ioctl(fd, cmd, rec)); }
    static sys_ioctl_arg link_rec(mod_info src, mod_info dst)
    {
        sys_ioctl_arg r;
        memset(&r, 0, sizeof r);
        r.src = src;
        r.dst = dst;
        return r;
    }
    std::vector<int> fds;
};

TEST_F(SysDev, TicksConvertToMicrosecondsAtTheTimersClock)
{
    ASSERT_EQ(load(), 1);
    const u64 all = ~0ull;
    // The expected values follow two integer formulas. From 1 MHz up it is ticks x 10 / (hz /
    // 100000): 47 ticks at 24 MHz give 470 / 240 = 1. Below that it is ticks x 10 / (hz / 1000) x
    // 100, so 32768 ticks at 32768 Hz give 327680 / 32 = 10240, which is 1024000 us and not an
    // even second.
    struct Case {
        uint32_t hz;
        u64 ticks, us;
    } cases[] = {
        {24000000u, 24000000u, 1000000u},
        {24000000u, 23u, 0u},
        {24000000u, 47u, 1u},
        // No ticks x 10 in 64 bits: the largest count still converts.
        {24000000u, all, 768614336404564650ull}, // (2^64 - 1) / 24
        {27000000u, all, 683212743470724133ull}, // (2^64 - 1) x 10 / 270
        // Below a million: steps of 100 us.
        {32768u, 32768u, 1024000u},
        {32768u, 3u, 0u},
        {32768u, 31u, 900u}, // 310 / 32 = 9
        {32768u, 33u, 1000u},
        {33333u, 99999u, 3030200u}, // d = 33: 999990 / 33 = 30302
        {1000u, 7u, 7000u},
        // Below 1000 Hz there is no tick per millisecond: 0 us.
        {999u, 123456u, 0u},
        {0u, 123456u, 0u},
    };
    for (const Case &c : cases) {
        // The rate changes after the probe, so the cases pass only if the conversion follows the
        // current rate and not one kept from load time.
        set_hz(c.hz);
        EXPECT_EQ(kz_sys_convert_pts_to_us(c.ticks), c.us) << c.hz << " Hz, " << c.ticks << " ticks";
    }
}

TEST_F(SysDev, OffsetAndClockThroughTheDevice)
{
    ASSERT_EQ(load(), 1);
    int fd = open_sys();
    ASSERT_GE(fd, 0);
    uint32_t hz = 0;
    ASSERT_EQ(kz_dev_ioctl(fd, KZ_SYS_CMD_GET_TMR64_CLK, &hz), 0);
    EXPECT_EQ(hz, KZ_BOARD_DEFAULT_TMR64_HZ);

    // The timer counts the platform clock at 24 MHz.
    kz_clock_advance_us(2000000);
    // The manual clock stands still between the two reads, which is why exact equality can be
    // asked for here. The 500 us added below are 500 x 24 = 12000 ticks.
    u64 pts = kz_sys_get_pts();
    EXPECT_EQ(pts, u64(kz_clock_us()) * 24u);
    kz_clock_advance_us(500);
    EXPECT_EQ(kz_sys_get_pts() - pts, 12000u);

    // Eight different bytes, so a truncated copy or swapped halves would show in the value read
    // back.
    u64 off = 0x0123456789ABCDEFull, back = 0;
    ASSERT_EQ(kz_dev_ioctl(fd, KZ_SYS_CMD_SET_PTS_OFFSET, &off), 0);
    ASSERT_EQ(kz_dev_ioctl(fd, KZ_SYS_CMD_GET_PTS_OFFSET, &back), 0);
    EXPECT_EQ(back, off);
    EXPECT_EQ(kz_tmr64_get_pts_offset(), off);
    // The offset counts in ticks and is added before the conversion. Below, 120000000 ticks at 24
    // MHz come out as exactly 5000000 us on top of the clock.
    EXPECT_EQ(kz_sys_get_current_us(), kz_sys_convert_pts_to_us(kz_sys_get_pts() + off));
    off = 24000000u * 5ull;
    ASSERT_EQ(kz_dev_ioctl(fd, KZ_SYS_CMD_SET_PTS_OFFSET, &off), 0);
    EXPECT_EQ(kz_sys_get_current_us(), kz_clock_us() + 5000000u);

    // Copies that fail.
    kz_osal_user_fault(&back, sizeof back, KZ_OSAL_USER_UNREADABLE | KZ_OSAL_USER_UNWRITABLE);
    kz_osal_user_fault(&hz, sizeof hz, KZ_OSAL_USER_UNWRITABLE);
    EXPECT_EQ(kz_dev_ioctl(fd, KZ_SYS_CMD_SET_PTS_OFFSET, &back), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(kz_dev_ioctl(fd, KZ_SYS_CMD_GET_PTS_OFFSET, &back), -1);
    EXPECT_EQ(kz_dev_ioctl(fd, KZ_SYS_CMD_GET_TMR64_CLK, &hz), -1);
    // The failed SET must leave the earlier offset in force. The faults placed on these locals are
    // cleared by the fixture's TearDown.
    EXPECT_EQ(kz_tmr64_get_pts_offset(), off);
}

TEST_F(SysDev, LinkCommandsCarryTheRecord)
{
    ASSERT_EQ(load(), 1);
    int fd = open_sys();
    ASSERT_GE(fd, 0);
    sys_ioctl_arg r = link_rec(ep(17, 0, 0), ep(13, 0, 0));
    // A destination lookup on the empty table: the record comes back.
    memset(&r.dest_list, 0x5A, sizeof r.dest_list);
    EXPECT_EQ(link_cmd(fd, KZ_SYS_CMD_GET_DEST, &r), KZ_LINK_ERR_NOT_FOUND);
    // The 0x5A fill makes a count of 0 proof that the record was written back even though the
    // command returned an error.
    EXPECT_EQ(r.dest_list.count, 0u);

    EXPECT_EQ(link_cmd(fd, KZ_SYS_CMD_LINK, &r), 0u);
    EXPECT_EQ(link_cmd(fd, KZ_SYS_CMD_LINK, &r), KZ_LINK_ERR_TAKEN);
    sys_ioctl_arg q = link_rec(ep(17, 0, 0), ep(0, 0, 0));
    EXPECT_EQ(link_cmd(fd, KZ_SYS_CMD_GET_DEST, &q), 0u);
    ASSERT_EQ(q.dest_list.count, 1u);
    EXPECT_EQ(q.dest_list.dest[0].enModId, 13);
    // The source 9, 9, 9 is only filler that the answer has to overwrite; the lookup goes by the
    // destination.
    q = link_rec(ep(9, 9, 9), ep(13, 0, 0));
    EXPECT_EQ(link_cmd(fd, KZ_SYS_CMD_GET_SRC, &q), 0u);
    EXPECT_EQ(q.src.enModId, 17);
    EXPECT_EQ(q.src.s32GrpId, 0);
    q = link_rec(ep(17, 0, 0), ep(0, 0, 0));
    EXPECT_EQ(link_cmd(fd, KZ_SYS_CMD_FIFO_STATUS, &q), 0u);
    EXPECT_EQ(q.fifo_status.count, 1u);
    std::string table = proc("kz_proc/link_table");
    // Adding 1 skips the newline before the row. If the row is missing, find gives npos, the sum
    // wraps to 0 and the whole table is compared, so the failure message shows all of it. The row
    // must also be the last one.
    EXPECT_EQ(table.substr(table.find("\n(VIN") + 1), "(VIN\t    0\t    0) -> (IVPS\t    0\t    0)\n");

    // A record that cannot be read or written back.
    sys_ioctl_arg bad = r;
    kz_osal_user_fault(&bad, sizeof bad, KZ_OSAL_USER_UNREADABLE);
    EXPECT_EQ(link_cmd(fd, KZ_SYS_CMD_UNLINK, &bad), KZ_LINK_ERR_COPY);
    kz_osal_user_faults_clear();
    kz_osal_user_fault(&bad.dest_list, 4, KZ_OSAL_USER_UNWRITABLE);
    EXPECT_EQ(link_cmd(fd, KZ_SYS_CMD_GET_DEST, &bad), KZ_LINK_ERR_COPY);
    kz_osal_user_faults_clear();
    // Neither failed copy may change the table: the link is still there after the UNLINK whose
    // record could not be read.
    EXPECT_EQ(kz_link_count(), 1u);
    EXPECT_EQ(link_cmd(fd, KZ_SYS_CMD_UNLINK, &r), 0u);
    // Unlinking from an empty table has its own code, while the lookup on the empty table above
    // answers KZ_LINK_ERR_NOT_FOUND.
    EXPECT_EQ(link_cmd(fd, KZ_SYS_CMD_UNLINK, &r), KZ_LINK_ERR_EMPTY);
}

TEST_F(SysDev, NoOpAndUnknownCommandsReturnZero)
{
    ASSERT_EQ(load(), 1);
    int fd = open_sys();
    ASSERT_GE(fd, 0);
    // One link and an offset of 77 are put in place first, so that a command which touched either
    // would be noticed at the end.
    ASSERT_EQ(kz_link_table_add(ep(17, 0, 0), ep(13, 0, 0)), 0u);
    u64 off = 77;
    ASSERT_EQ(kz_dev_ioctl(fd, KZ_SYS_CMD_SET_PTS_OFFSET, &off), 0);
    unsigned char junk[144];
    memset(junk, 0xEE, sizeof junk);
    for (unsigned cmd : {KZ_SYS_CMD_NOP_7002, KZ_SYS_CMD_NOP_7007, KZ_SYS_CMD_NOP_7003, KZ_SYS_CMD_NOP_7005,
                         KZ_SYS_CMD_NOP_7006, 0xC0047037u, 0x1234u}) {
        kz_osal_user_log_clear();
        EXPECT_EQ(kz_dev_ioctl(fd, cmd, junk), 0) << std::hex << cmd;
        // The driver logs the command as a signed decimal, so 0xC0047037 is looked for as
        // -1073450953 and 0x1234 as 4660. Only these two may be logged; the five no-op commands
        // stay silent.
        bool logged = log_has("switch cmd = " + std::to_string(int(cmd)));
        EXPECT_EQ(logged, cmd == 0xC0047037u || cmd == 0x1234u) << std::hex << cmd;
    }
    EXPECT_EQ(junk[0], 0xEE);
    EXPECT_EQ(kz_link_count(), 1u);
    EXPECT_EQ(kz_tmr64_get_pts_offset(), 77u);
}

TEST_F(SysDev, TheLastCloseEmptiesTheTable)
{
    ASSERT_EQ(load(), 1);
    int a = open_sys(), b = open_sys();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    sys_ioctl_arg r = link_rec(ep(17, 0, 0), ep(13, 0, 0));
    ASSERT_EQ(link_cmd(a, KZ_SYS_CMD_LINK, &r), 0u);
    close_fd(a);
    EXPECT_TRUE(log_has("close count=1!"));
    // The link was made through the first descriptor and outlives it, since the table belongs to
    // the module and not to an open file. The logged count is the number of files still open.
    EXPECT_EQ(kz_link_count(), 1u);
    close_fd(b);
    EXPECT_EQ(kz_link_count(), 0u);
    EXPECT_EQ(kz_link_check_table(), 0);
    // The count starts again from the next open.
    int c = open_sys();
    ASSERT_GE(c, 0);
    ASSERT_EQ(link_cmd(c, KZ_SYS_CMD_LINK, &r), 0u);
    close_fd(c);
    EXPECT_EQ(kz_link_count(), 0u);
}

TEST_F(SysDev, ProbeMakesDevicesProcFilesAndReadsTheDdrBit)
{
    ASSERT_EQ(load(), 1);
    EXPECT_TRUE(node_exists("/dev/sys"));
    EXPECT_TRUE(node_exists("/dev/kz_devmap"));
    EXPECT_EQ(proc("kz_proc/ddr_bits"), "1\n");
    EXPECT_EQ(root.read("/proc/kz_proc/ddr_bits"), "1\n");
    EXPECT_EQ(kz_ddr_bits_read(), 1u);
    EXPECT_TRUE(log_has("sys init success."));
    // Unloads in mid-test to look at what is left behind. The call in TearDown does nothing extra,
    // because unload() acts only while loaded is true.
    unload();
    EXPECT_FALSE(node_exists("/dev/sys"));
    EXPECT_FALSE(node_exists("/dev/kz_devmap"));
    EXPECT_EQ(proc("kz_proc/link_table"), "<none>");
    EXPECT_EQ(proc("kz_proc/ddr_bits"), "<none>");
    EXPECT_EQ(kz_sys_get_pts(), 0u);
    EXPECT_TRUE(log_has("sys cleanup."));
    EXPECT_TRUE(log_has("sysmap cleanup."));

    // Bit 24 only.
    ASSERT_EQ(kz_osal_user_reg_write(KZ_BOARD_DDR_CFG, 0xFEFFFFFFu), 0);
    ASSERT_EQ(load(), 1);
    // The register now has all bits set except bit 24, so a 0 here shows that the other bits do
    // not count.
    EXPECT_EQ(kz_ddr_bits_read(), 0u);
    EXPECT_EQ(proc("kz_proc/ddr_bits"), "0\n");
}

TEST_F(SysDev, AFailedProbeStepIsUndone)
{
    // The two devices fail independently: a failed step of one undoes that device alone and the
    // other stays usable. The flags name the survivor, and the proc files share the fate of
    // "/dev/sys".
    struct Case {
        const char *point;
        const char *line;
        bool sys, sysmap; // what stays
    } cases[] = {
        {"createdev:sys", "sys creat dev fail, 0", false, true},
        {"register:sys", "sys register dev fail, ffffffff", false, true},
        {"proc:kz_proc/link_table", "proc_create kz_proc/link_table failed!", false, true},
        {"proc:kz_proc/ddr_bits", "proc_create kz_proc/ddr_bits failed!", false, true},
        {"ioremap:0x049bd000", "Error: TIMER64_REG_BASE ioremap failed.", false, true},
        {"createdev:kz_devmap", "sysmap creat dev fail, 0", true, false},
        {"register:kz_devmap", "sysmap register dev fail, ffffffff", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.point);
        kz_osal_user_log_clear();
        kz_osal_user_inject(c.point);
        EXPECT_EQ(load(), 1); // the probe itself always succeeds
        // Cleared straight after the load, so that the lookups and the unload below run without
        // the failure.
        kz_osal_user_inject_clear();
        EXPECT_TRUE(log_has(c.line));
        EXPECT_EQ(node_exists("/dev/sys"), c.sys);
        EXPECT_EQ(node_exists("/dev/kz_devmap"), c.sysmap);
        EXPECT_EQ(proc("kz_proc/link_table") != "<none>", c.sys);
        EXPECT_EQ(proc("kz_proc/ddr_bits") != "<none>", c.sys);
        if (!c.sys) {
            EXPECT_FALSE(log_has("sys init success."));
            EXPECT_EQ(kz_sys_get_pts(), 0u);
            // Without the timer the current time is the offset alone.
            EXPECT_EQ(kz_sys_get_current_us(), 0u);
        }
        // Unloading after a half-failed probe must cope with the part that was never made and
        // still remove the other one, and it has to happen before the next case loads again.
        unload();
        EXPECT_FALSE(node_exists("/dev/sys"));
        EXPECT_FALSE(node_exists("/dev/kz_devmap"));
    }
    // The DDR register unmapped: the bit is 0 and the probe goes on.
    kz_osal_user_inject("ioremap:0x00102068");
    ASSERT_EQ(load(), 1);
    kz_osal_user_inject_clear();
    EXPECT_EQ(kz_ddr_bits_read(), 0u);
    EXPECT_TRUE(node_exists("/dev/sys"));
    EXPECT_EQ(proc("kz_proc/ddr_bits"), "0\n");
}

TEST_F(SysDev, DevmapMapsPhysicalPagesByOffset)
{
    ASSERT_EQ(load(), 1);
    const size_t len = 3 * 4096;
    auto *mem = static_cast<unsigned char *>(kz_osal_user_alloc_low(len));
    ASSERT_NE(mem, nullptr);
    for (size_t i = 0; i < len; i++)
        mem[i] = static_cast<unsigned char>(i * 7 + 1);
    const uint32_t phys = 0x41000000u;
    ASSERT_EQ(kz_osal_user_add_phys(phys, mem, len), 0);
    for (int flags : {O_RDWR, O_RDWR | O_SYNC}) {
        int fd = kz_dev_open("/dev/kz_devmap", flags);
        ASSERT_GE(fd, 0);
        auto *p = static_cast<unsigned char *>(kz_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, phys + 4096));
        ASSERT_NE(p, MAP_FAILED);
        EXPECT_EQ(memcmp(p, mem + 4096, 4096), 0);
        // The fill repeats every 256 bytes, so all three pages start out alike. This write, found
        // again at mem[4096 + 5], shows that the second page is mapped and that it is shared and
        // not a copy. In the second pass that page differs from its neighbours, so the memcmp
        // tells them apart too.
        p[5] = 0x99;
        EXPECT_EQ(mem[4096 + 5], 0x99);
        kz_dev_munmap(p, 4096);
        // Pages nobody backs.
        EXPECT_EQ(kz_dev_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0x7F000000), MAP_FAILED);
        kz_dev_close(fd);
    }
    // The physical range is withdrawn before its memory is freed, so the board never refers to
    // released bytes.
    kz_osal_user_remove_phys(phys);
    kz_osal_user_free_low(mem, len);

    // A contiguous block's physical address maps to the block's bytes.
    kz_block_t *b = kz_block_alloc("devmap", 8192, 4096, 0, "anonymous");
    ASSERT_NE(b, nullptr);
    auto *kva = static_cast<unsigned char *>(kz_cmm_block_kva(b));
    for (int i = 0; i < 8192; i++)
        kva[i] = static_cast<unsigned char>(i ^ 0x5A);
    int fd = kz_dev_open("/dev/kz_devmap", O_RDWR);
    ASSERT_GE(fd, 0);
    auto *p = static_cast<unsigned char *>(kz_dev_mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, b->phys_addr));
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_EQ(memcmp(p, kva, 8192), 0);
    kz_dev_munmap(p, 8192);
    kz_dev_close(fd);
    kz_block_free(b);
}

} // namespace
