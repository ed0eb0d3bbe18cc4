// The user-space board of the kernel drivers: a driver loads when its node
// is first opened, with the board state's facts; kz_board_files and
// scripts/layout-root write the hardware information files under a root.
#include "kz_board.h"
#include "kz_board_regs.h"
#include "kz_hwinfo_ioctl.h"
#include "kz_ives_ioctl.h"
#include "kz_kdrv.h"
#include "kz_mipi_ioctl.h"
#include "kz_osal_user.h"
#include "kz_sys_ioctl.h"
#include "kz_test.h"
#include "kz_velarn.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

std::string proc(const char *name)
{
    char buf[128];
    size_t len = 0;
    if (kz_osal_user_proc_read(name, buf, sizeof buf, &len) != 0)
        return "<none>";
    return std::string(buf, len);
}

TEST(Kzdrv, DriverLoadsOnFirstOpenWithTheBoardStatesFacts)
{
    kztest::TempRoot root;
    // A load writes only the facts that are set, so the board is reset to keep register values of
    // an earlier test out of this one.
    kz_osal_user_board_reset();
    ASSERT_EQ(kz_board_set("efuse.uid", "0011223344556677"), 0);
    ASSERT_EQ(kz_board_set("chip.bond", "0x1800"), 0);
    ASSERT_EQ(kz_board_set("board.id", "F"), 0);
    ASSERT_EQ(kz_board_set("adc.3", "321"), 0);
    // Setting facts loads nothing: the entry is absent until the node is opened.
    EXPECT_EQ(proc("kz_proc/uid"), "<none>");

    int fd = kz_dev_open("/dev/kelzo_adc", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(proc("kz_proc/uid"), "kz_uid: 0x0011223344556677\n");
    EXPECT_EQ(root.read("/proc/kz_proc/chip_type"), "kz_chip_type: KZ580A\n");
    EXPECT_EQ(root.read("/sys/devices/platform/hwinfo/board_id"), "F\n");
    // The read takes no channel; it returns the selected one in word 0 and its sample, set by
    // adc.3, in word 1.
    uint32_t ch = 3;
    kz_adc_record_t rec = {};
    ASSERT_EQ(kz_dev_ioctl(fd, KZ_ADC_IOC_SELECT, &ch), 0);
    ASSERT_EQ(kz_dev_ioctl(fd, KZ_ADC_IOC_READ, &rec), 0);
    EXPECT_EQ(rec.word[0], 3u);
    EXPECT_EQ(rec.word[1], 321u);
    kz_dev_close(fd);
    // Closing the descriptor did not unload the module, so this load finds it present and returns
    // 0; an unknown name gives -1.
    EXPECT_EQ(kz_kdrv_load("kz_hwinfo"), 0); // loaded already
    EXPECT_EQ(kz_kdrv_load("kz_nothing"), -1);

    kz_kdrv_unload_all();
    EXPECT_EQ(proc("kz_proc/uid"), "<none>");
    EXPECT_FALSE(root.exists("/proc/kz_proc/uid"));
    // Unlike a repeated load, unloading a module that is not loaded is an error.
    EXPECT_EQ(kz_kdrv_unload("kz_hwinfo"), -1);
    // The node waits for its next open.
    fd = kz_dev_open("/dev/kelzo_adc", O_RDWR);
    EXPECT_GE(fd, 0);
    kz_dev_close(fd);
    // Leaves no module loaded for the next test; a loaded one would return early from kz_kdrv_load
    // and not take up new facts.
    kz_kdrv_unload_all();
}

TEST(Kzdrv, SystemMipiAndDetectionDevicesOfTheBoard)
{
    kztest::TempRoot root;
    kz_osal_user_board_reset();
    // Both facts are set before the first open of "/dev/sys", because they reach the registers
    // only during a load.
    ASSERT_EQ(kz_board_set("tmr64.hz", "32768"), 0);
    ASSERT_EQ(kz_board_set("ddr.bits", "0"), 0);
    int sys = kz_dev_open("/dev/sys", O_RDWR);
    ASSERT_GE(sys, 0);
    uint32_t hz = 0;
    ASSERT_EQ(kz_dev_ioctl(sys, KZ_SYS_CMD_GET_TMR64_CLK, &hz), 0);
    EXPECT_EQ(hz, 32768u);
    EXPECT_EQ(root.read("/proc/kz_proc/ddr_bits"), "0\n");
    sys_ioctl_arg link = {};
    // The three numbers of each end appear in the same order in the link table row checked below.
    link.src = {KZ_MOD_VIN, 0, 0};
    link.dst = {KZ_MOD_IVPS, 1, 0};
    ASSERT_EQ(kz_dev_ioctl(sys, KZ_SYS_CMD_LINK, &link), 0);
    EXPECT_NE(root.read("/proc/kz_proc/link_table").find("(VIN\t    0\t    0) -> (IVPS\t    1\t    0)\n"),
              std::string::npos);
    kz_dev_close(sys);

    // The ISP library's masks on the transmitters, the driver loaded by the
    // node's first open; then a transmitter's interrupt raised.
    EXPECT_FALSE(root.exists("/proc/kz_proc/mipi"));
    int mipi = kz_dev_open("/dev/kz_mipi", O_RDWR);
    ASSERT_GE(mipi, 0);
    EXPECT_TRUE(root.exists("/proc/kz_proc/mipi"));
    uint32_t v = 0;
    for (uint32_t src : {MIPI_IRQ_SRC_TX0, MIPI_IRQ_SRC_TX1}) {
        SCOPED_TRACE(src);
        // Masking with 2 must show 2 in the source's mask register, and unmasking the same bits
        // must bring it back to 0.
        mipi_irq_arg m = {src, 2};
        EXPECT_EQ(kz_dev_ioctl(mipi, MIPI_IRQ_CMD_MASK_IRQ, &m), 0);
        ASSERT_EQ(kz_mipi_sim_tx_mask(src, &v), 0);
        EXPECT_EQ(v, 2u);
        EXPECT_EQ(kz_dev_ioctl(mipi, MIPI_IRQ_CMD_UNMASK_IRQ, &m), 0);
        ASSERT_EQ(kz_mipi_sim_tx_mask(src, &v), 0);
        EXPECT_EQ(v, 0u);
    }
    // The control reads the transmitters' registers, as the driver places them.
    ASSERT_EQ(kz_osal_user_reg_write(KZ_BOARD_MIPI_BASE + 0x1E70000u + 0x0Cu, 0x5A), 0);
    ASSERT_EQ(kz_mipi_sim_tx_mask(MIPI_IRQ_SRC_TX1, &v), 0);
    // The write above used literal offsets, so reading 0x5A back proves that the macros place the
    // second transmitter's mask at 0x1E7000C from the MIPI base.
    EXPECT_EQ(v, 0x5Au);
    EXPECT_EQ(kz_mipi_sim_tx_mask(11, &v), -1);
    // Drops the handler calls recorded so far, so that the count of 1 below belongs to the
    // interrupt raised next.
    kz_velarn_user_clear();
    EXPECT_EQ(kz_mipi_sim_raise(5, 0x21u), 0);
    int src = 0;
    u32 status = 0;
    ASSERT_EQ(kz_velarn_user_calls(&src, &status, 1), 1u);
    EXPECT_EQ(src, 14);
    EXPECT_EQ(status, 0x21u);
    ASSERT_EQ(kz_osal_user_reg_read(KZ_BOARD_MIPI_BASE + 0x1E70000u + 0x08u, &v), 0);
    EXPECT_EQ(v, 1u);
    // The first number past the transmitters is refused before any register is written.
    EXPECT_EQ(kz_mipi_sim_raise(6, 0), -1);
    kz_dev_close(mipi);

    int ives = kz_dev_open("/dev/kz_ives", O_RDWR);
    ASSERT_GE(ives, 0);
    // Channel 4 with 8x8 blocks over a 64x32 area at 0,0 and a last value of 7, each found again
    // in the row read below.
    ives_md_chn_attr md = {4, 0, 8, 8, 0, 0, 64, 32, 7, {}};
    ASSERT_EQ(kz_dev_ioctl(ives, KZ_IVES_MD_CREATE_CHN, &md), 0);
    EXPECT_NE(root.read("/proc/kz_proc/ives").find(" 4\t 0\t8x8\t[x:   0,y:   0,w:  64,h:  32]\t  7\n"),
              std::string::npos);
    kz_dev_close(ives);
    // Three modules are loaded here by their nodes; one call removes the proc files of them all.
    kz_kdrv_unload_all();
    EXPECT_FALSE(root.exists("/proc/kz_proc/ives"));
    EXPECT_FALSE(root.exists("/proc/kz_proc/link_table"));
}

TEST(Kzdrv, BoardFilesAndLayoutRootWriteTheHardwareInformation)
{
    kztest::TempRoot root;
    // The tool runs as its own process, so these facts reach it through the board state of the
    // root passed in KZ_ROOT, not through this process's memory.
    ASSERT_EQ(kz_board_set("efuse.uid", "8899aabbccddeeff"), 0);
    ASSERT_EQ(kz_board_set("board.id", "2"), 0);
    // Starts at a failing value, so a run that never sets it cannot pass as success.
    int status = -1;
    kztest::run("KZ_ROOT=" + root.dir() + " " + kztest::programCommand(KZ_BOARD_FILES), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(root.read("/proc/kz_proc/uid"), "kz_uid: 0x8899aabbccddeeff\n");
    EXPECT_EQ(root.read("/proc/kz_proc/chip_type"), "kz_chip_type: KZ580D\n");
    EXPECT_EQ(root.read("/sys/devices/platform/hwinfo/board_id"), "2\n");

    // layout-root runs it for the root it lays out, from that root's board state.
    kztest::TempRoot laid;
    ASSERT_EQ(kz_board_set("efuse.uid", "0123456789abcdef"), 0);
    // Cuts the tool's path at its last "/bin/" to get the build directory: "/b/bin/tool" gives
    // "/b".
    std::string build = std::string(KZ_BOARD_FILES).substr(0, std::string(KZ_BOARD_FILES).rfind("/bin/"));
    kztest::run(std::string(KZ_LAYOUT_ROOT) + " " + build + " " + laid.dir() + " >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(laid.read("/proc/kz_proc/uid"), "kz_uid: 0x0123456789abcdef\n");
    // No board.id was set since the second root was made; reading 3 rather than the 2 set earlier
    // shows that the roots do not share their state.
    EXPECT_EQ(laid.read("/sys/devices/platform/hwinfo/board_id"), "3\n");

    // Without a root the tool refuses rather than write the host's /proc.
    kztest::run("env -u KZ_ROOT " + kztest::programCommand(KZ_BOARD_FILES) + " 2>/dev/null", &status);
    // The tool exits with 2 only for a missing root; a failed load or write gives 1.
    EXPECT_EQ(status, 2);
}

} // namespace
