// kz_mipi on the user-space board: the mask commands against the register
// window, refused sources and slots, the information slots, the settings
// in the proc file, receive and transmit interrupts, probe and remove.
#include "kz_board_regs.h"
#include "kz_board_test.h"
#include "kz_mipi.h"
#include "kz_mipi_ioctl.h"
#include "kz_osal_user.h"
#include "kz_test.h"
#include "kz_velarn.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <vector>

namespace {

// Drives the driver through its device node, its proc file and fired interrupt lines on a
// simulated board, then checks registers, log lines and calls to the ISP handler. The fixture puts
// one platform device with six interrupts on the board. Each test loads the driver itself, so it
// can first change the resources or inject a failure. Commands go in by ioctl and interrupts by
// raise(), which sets a status register before firing the line; rd(), masks() and proc() fetch the
// outcome.
constexpr unsigned kIrq0 = 40; // the six lines: 40..45

class Mipi : public ::testing::Test {
protected:
    void SetUp() override
    {
        kzdrvtest::reset_board();
        kz_velarn_user_clear();
        for (unsigned i = 0; i < 6; i++) {
            res[i] = {};
            res[i].start = res[i].end = kIrq0 + i;
            res[i].flags = IORESOURCE_IRQ;
        }
        pdev.name = "mipi";
        pdev.id = -1;
        pdev.dev.init_name = "mipi";
        pdev.resource = res;
        pdev.num_resources = 6;
        kz_osal_user_add_device(&pdev, KZ_MIPI_NAME);
    }
    // The order matters: descriptors are closed while the driver is still bound, and the driver is
    // unbound while its device still exists. Faults and injections are cleared so that they cannot
    // reach the next test.
    void TearDown() override
    {
        for (int fd : fds)
            kz_dev_close(fd);
        if (loaded)
            kz_osal_user_unbind(&kz_mipi_driver_logic);
        kz_osal_user_remove_device(&pdev);
        kz_osal_user_faults_clear();
        kz_osal_user_inject_clear();
    }
    // Passes on what the bind reports: the tests expect 1 after a good probe and 0 after a failed
    // one. The flag is set before binding, so TearDown unbinds even if the probe failed or a check
    // ended the test early.
    int load()
    {
        loaded = true;
        return kz_osal_user_bind(&kz_mipi_driver_logic);
    }
    // Only a successful open is recorded, so TearDown is never handed a negative descriptor; the
    // caller checks the result.
    int open_mipi()
    {
        int fd = kz_dev_open("/dev/kz_mipi", O_RDWR);
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }
    // Forgetting the descriptor keeps TearDown from closing the same number again, which by then
    // could belong to a later open.
    void close_fd(int fd)
    {
        kz_dev_close(fd);
        for (size_t i = 0; i < fds.size(); i++)
            if (fds[i] == fd)
                fds.erase(fds.begin() + long(i));
    }
    static uint32_t rd(uint32_t off)
    {
        // The starting value keeps a failed read from passing for a register that holds zero.
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(kz_osal_user_reg_read(KZ_MIPI_REG_BASE + off, &v), 0);
        return v;
    }
    // ASSERT_EQ returns from the function it stands in, so this helper has to be void, and a
    // failure ends only the helper, not the calling test.
    static void wr(uint32_t off, uint32_t v) { ASSERT_EQ(kz_osal_user_reg_write(KZ_MIPI_REG_BASE + off, v), 0); }
    // Every mask register of the four receivers, block 11 and the two
    // transmitters, in that order.
    static std::vector<uint32_t> masks()
    {
        // The result has 4 * 4 + 3 = 19 entries. Receiver n holds 4n to 4n + 3, so receiver 2
        // starts at 8; entry 16 is the block at 0x1E50000, 17 and 18 are the transmitters.
        // Comparing the whole vector also catches a write that lands in the wrong block.
        std::vector<uint32_t> v;
        for (uint32_t n = 0; n < 4; n++)
            for (uint32_t r : {KZ_MIPI_RX_STATUS_MASK, KZ_MIPI_RX_DPHY_MASK, KZ_MIPI_RX_MONITOR_MASK,
                               KZ_MIPI_RX_INFO_MASK})
                v.push_back(rd(KZ_MIPI_RX_BLOCK(n) + r));
        for (uint32_t b : {0x1E50000u, KZ_MIPI_TX_BLOCK(0), KZ_MIPI_TX_BLOCK(1)})
            v.push_back(rd(b + KZ_MIPI_TX_INT_MASK));
        return v;
    }
    static std::string proc() { return kzdrvtest::proc("kz_proc/mipi"); }
    static int log_count(const std::string &text) { return kzdrvtest::log_count(text); }
    // A line fires with a status in its status register.
    static int raise(unsigned line, uint32_t status)
    {
        uint32_t off = line < 4 ? KZ_MIPI_RX_BLOCK(line) + KZ_MIPI_RX_INT_STATUS
                                : KZ_MIPI_TX_BLOCK(line - 4) + KZ_MIPI_TX_INT_STATUS;
        EXPECT_EQ(kz_osal_user_reg_write(KZ_MIPI_REG_BASE + off, status), 0);
        return kz_osal_user_fire_irq(kIrq0 + line);
    }

    kztest::TempRoot root;
    struct resource res[6];
    struct platform_device pdev = {};
    std::vector<int> fds;
    bool loaded = false;
};

// Masks and unmasks one source at a time and compares all 19 registers after each step. Sources 8
// to 10 are receivers 0 to 2 and get fixed bits whatever value the record carries; 11 to 13 store
// the record's value. None of these sources touches receiver 3, so entries 12 to 15 stay zero.
TEST_F(Mipi, MaskCommandsWriteTheSourcesBlock)
{
    ASSERT_EQ(load(), 1);
    int fd = open_mipi();
    ASSERT_GE(fd, 0);
    const std::vector<uint32_t> rxmask = {0x11EEF, 0x111100, 7, 0x6F};
    for (uint32_t src = 8; src <= 13; src++) {
        SCOPED_TRACE(src);
        std::vector<uint32_t> want(19, 0);
        // Source 9 fills entries 4 to 7 with the fixed bits, while source 12 puts 0xA5A5000C into
        // entry 17.
        if (src <= 10)
            std::copy(rxmask.begin(), rxmask.end(), want.begin() + 4 * (src - 8));
        else
            want[16 + (src - 11)] = 0xA5A50000u + src; // the record's value, transmitters only
        mipi_irq_arg a = {src, 0xA5A50000u + src};
        EXPECT_EQ(kz_dev_ioctl(fd, MIPI_IRQ_CMD_MASK_IRQ, &a), 0);
        EXPECT_EQ(masks(), want);
        // The record still carries its nonzero value here, so the zeros show that unmasking
        // ignores it and clears the whole register.
        EXPECT_EQ(kz_dev_ioctl(fd, MIPI_IRQ_CMD_UNMASK_IRQ, &a), 0);
        EXPECT_EQ(masks(), std::vector<uint32_t>(19, 0));
    }
    // Six sources times two commands, one line for each call.
    EXPECT_EQ(log_count("[MIPI][Info][mipi_mask"), 12);
    EXPECT_EQ(log_count("dev kz_mipi cmd = MIPI_IRQ_CMD_MASK_IRQ"), 6);
    EXPECT_EQ(log_count("dev kz_mipi cmd = MIPI_IRQ_CMD_UNMASK_IRQ"), 6);
}

// What the ISP library does: sources 12 and 13 with the value 2.
TEST_F(Mipi, TheIspLibrarysTransmitterMasks)
{
    ASSERT_EQ(load(), 1);
    int fd = kz_dev_open("/dev/kz_mipi", O_RDWR);
    ASSERT_GE(fd, 0);
    for (uint32_t src : {uint32_t(MIPI_IRQ_SRC_TX0), uint32_t(MIPI_IRQ_SRC_TX1)}) {
        mipi_irq_arg a = {src, 2};
        // Source 12 means offset 0x1E6000C and source 13 means 0x1E7000C.
        uint32_t reg = (src == MIPI_IRQ_SRC_TX0 ? KZ_MIPI_TX_BLOCK(0) : KZ_MIPI_TX_BLOCK(1)) + KZ_MIPI_TX_INT_MASK;
        EXPECT_EQ(kz_dev_ioctl(fd, MIPI_IRQ_CMD_MASK_IRQ, &a), 0);
        EXPECT_EQ(rd(reg), 2u);
        EXPECT_EQ(kz_dev_ioctl(fd, MIPI_IRQ_CMD_UNMASK_IRQ, &a), 0);
        EXPECT_EQ(rd(reg), 0u);
    }
    kz_dev_close(fd);
}

// Refused calls must return -1 with the right errno and leave the masks and settings alone. errno
// is zeroed before each call so that a value left by an earlier one cannot satisfy the check.
TEST_F(Mipi, OutsideSourcesSlotsAndRecordsAreRefused)
{
    ASSERT_EQ(load(), 1);
    int fd = open_mipi();
    ASSERT_GE(fd, 0);
    // 7 and 14 are the neighbours of the accepted range 8 to 13. 0x80000008 has 8 in its low bits,
    // so it would get through a check that dropped the high bit, or one that compared it as signed
    // against the upper bound alone.
    for (uint32_t src : {0u, 7u, 14u, 0x80000008u, 0xFFFFFFFFu}) {
        mipi_irq_arg a = {src, 0xFFFFFFFFu};
        for (unsigned cmd : {MIPI_IRQ_CMD_MASK_IRQ, MIPI_IRQ_CMD_UNMASK_IRQ}) {
            errno = 0;
            EXPECT_EQ(kz_dev_ioctl(fd, cmd, &a), -1) << src;
            EXPECT_EQ(errno, EINVAL);
        }
    }
    EXPECT_EQ(masks(), std::vector<uint32_t>(19, 0));

    // The slot number is the first byte of each record. 2 is the first one past the two
    // information and transmit slots, 4 the first past the four receive slots, and 255 the largest
    // a byte can hold.
    struct {
        unsigned cmd;
        uint8_t dev;
    } slots[] = {{MIPI_IRQ_CMD_MIPI_INFO_SET, 2}, {MIPI_IRQ_CMD_MIPI_INFO_GET, 255},
                 {MIPI_PROC_CMD_TX_ATTR_SET, 2}, {MIPI_PROC_CMD_RX_ATTR_SET, 4}};
    for (const auto &s : slots) {
        unsigned char rec[68] = {};
        rec[0] = s.dev;
        rec[1] = 1;
        errno = 0;
        EXPECT_EQ(kz_dev_ioctl(fd, s.cmd, rec), -1) << std::hex << s.cmd;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(proc().find("\n0 "), std::string::npos); // no row came in

    // Records that cannot be copied.
    unsigned char bad[68] = {};
    // The buffer is all zero, and source 0 would be refused with EINVAL, so getting EFAULT from
    // the mask commands shows that the copy is tried before the source is looked at.
    kz_osal_user_fault(bad, sizeof bad, KZ_OSAL_USER_UNREADABLE);
    for (unsigned cmd : {MIPI_IRQ_CMD_MASK_IRQ, MIPI_IRQ_CMD_UNMASK_IRQ, MIPI_IRQ_CMD_MIPI_INFO_SET,
                         MIPI_IRQ_CMD_MIPI_INFO_GET, MIPI_PROC_CMD_TX_ATTR_SET, MIPI_PROC_CMD_RX_ATTR_SET}) {
        errno = 0;
        EXPECT_EQ(kz_dev_ioctl(fd, cmd, bad), -1) << std::hex << cmd;
        EXPECT_EQ(errno, EFAULT);
    }
    EXPECT_EQ(log_count("mipi_proc_tx_attr_set failed"), 1);
    EXPECT_EQ(log_count("mipi_proc_rx_attr_set failed"), 1);
    kz_osal_user_faults_clear();

    // Unknown numbers keep returning 0, with their line.
    EXPECT_EQ(kz_dev_ioctl(fd, 0xC0046F06u, bad), 0);
    EXPECT_EQ(log_count("switch cmd = 0xc0046f06 not found..."), 1);
}

// A get may change only the value field. The marker bytes in the padding and the reserved word
// must survive, and what the set call passed in its own padding and reserved word must not come
// back.
TEST_F(Mipi, InformationGetKeepsTheCallersOtherBytes)
{
    ASSERT_EQ(load(), 1);
    int fd = open_mipi();
    ASSERT_GE(fd, 0);
    mipi_info_arg set0 = {0, {9, 9, 9}, 0x11111111u, 0x22222222u};
    mipi_info_arg set1 = {1, {0, 0, 0}, 0x33333333u, 0};
    ASSERT_EQ(kz_dev_ioctl(fd, MIPI_IRQ_CMD_MIPI_INFO_SET, &set0), 0);
    ASSERT_EQ(kz_dev_ioctl(fd, MIPI_IRQ_CMD_MIPI_INFO_SET, &set1), 0);
    for (uint8_t dev : {0, 1}) {
        mipi_info_arg get = {dev, {0xA1, 0xA2, 0xA3}, 0, 0xCAFEF00Du};
        ASSERT_EQ(kz_dev_ioctl(fd, MIPI_IRQ_CMD_MIPI_INFO_GET, &get), 0);
        EXPECT_EQ(get.dev, dev);
        EXPECT_EQ(get.pad[0], 0xA1);
        EXPECT_EQ(get.pad[2], 0xA3);
        EXPECT_EQ(get.value, dev ? 0x33333333u : 0x11111111u);
        EXPECT_EQ(get.reserved, 0xCAFEF00Du);
    }
    // A get whose answer cannot be written back.
    mipi_info_arg get = {0, {}, 0, 0};
    // Only the four value bytes are made unwritable, so the request itself can still be read and
    // the failure has to come from storing the answer.
    kz_osal_user_fault(&get.value, 4, KZ_OSAL_USER_UNWRITABLE);
    errno = 0;
    EXPECT_EQ(kz_dev_ioctl(fd, MIPI_IRQ_CMD_MIPI_INFO_GET, &get), -1);
    EXPECT_EQ(errno, EFAULT);
}

const char kTxHeader[] =
    "----------------------------MIPI TX PARAM----------------------------\n"
    "Dev   LaneNum ImgWidth ImgHeight ImgDataType DataRate  InputSrc        DolNum ImgVC NonImgWidth "
    "NonImgHeight NonImgDataType NonImgDT        NonImgVC LaneMap        \n";
// The leading newline gives the blank line between the two tables. With no valid settings the file
// is just the two headers.
const char kRxHeader[] =
    "\n----------------------------MIPI RX PARAM----------------------------\n"
    "Dev     LaneNum DataRate PhySel                    LaneMap        \n";

// Fills slots out of order with values inside and outside the name tables, then compares the whole
// file. Rows come out in slot order, so transmit slot 0 is printed first although slot 1 was set
// first.
TEST_F(Mipi, ProcFileShowsTheSettingsRowsWithTheirNames)
{
    ASSERT_EQ(load(), 1);
    int fd = open_mipi();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(proc(), std::string(kTxHeader) + kRxHeader);

    mipi_tx_proc_attr tx = {};
    // These numbers pick table entries: image type 10 prints as RAW10, rate 12 as 1200M, input 5
    // as RLTM and non-image type 20 as YUV420.
    tx.dev = 1;
    tx.valid = 1;
    tx.input_src = 5;
    tx.lane_num = 4;
    tx.data_rate = 12;
    tx.dol_num = 2;
    tx.img_width = 1920;
    tx.img_height = 1080;
    tx.img_data_type = 10;
    tx.img_vc = 1;
    tx.nonimg_width = 64;
    tx.nonimg_height = 2;
    tx.nonimg_data_type = 18;
    tx.nonimg_dt = 20;
    tx.nonimg_vc = 3;
    const uint8_t map[5] = {0, 1, 2, 3, 4};
    memcpy(tx.lane_map, map, 5);
    ASSERT_EQ(kz_dev_ioctl(fd, MIPI_PROC_CMD_TX_ATTR_SET, &tx), 0);
    // Slot 0: the names outside the tables, a lane map past 15 characters.
    mipi_tx_proc_attr bad = tx;
    bad.dev = 0;
    // Each of these four must print as INVALID. Type 21 comes right after the valid 20, and rate
    // 26 right after 25, which the receive row below prints as 2500M.
    bad.img_data_type = 9;
    bad.data_rate = 26;
    bad.input_src = 7;
    bad.nonimg_dt = 21;
    // The full text would be "(100, 200, 255, 1, 2)"; its first 15 characters end at the comma
    // after 255, which is what the row shows. The other map, "(0, 1, 2, 3, 4)", is exactly 15
    // characters long and fits whole.
    const uint8_t wide[5] = {100, 200, 255, 1, 2};
    memcpy(bad.lane_map, wide, 5);
    ASSERT_EQ(kz_dev_ioctl(fd, MIPI_PROC_CMD_TX_ATTR_SET, &bad), 0);

    mipi_rx_proc_attr rx = {};
    rx.dev = 2;
    rx.valid = 1;
    rx.lane_num = 2;
    rx.data_rate = 0;
    rx.phy_sel = 3;
    memcpy(rx.lane_map, map, 5);
    ASSERT_EQ(kz_dev_ioctl(fd, MIPI_PROC_CMD_RX_ATTR_SET, &rx), 0);
    mipi_rx_proc_attr rx3 = rx;
    rx3.dev = 3;
    // The last named rate together with a lane selection outside its table, so one row shows both
    // a name and INVALID.
    rx3.data_rate = 25;
    rx3.phy_sel = 6;
    ASSERT_EQ(kz_dev_ioctl(fd, MIPI_PROC_CMD_RX_ATTR_SET, &rx3), 0);
    mipi_rx_proc_attr hidden = rx;
    // A slot stored with valid at 0 is accepted by the ioctl but gets no row.
    hidden.dev = 0;
    hidden.valid = 0;
    ASSERT_EQ(kz_dev_ioctl(fd, MIPI_PROC_CMD_RX_ATTR_SET, &hidden), 0);

    std::string want = std::string(kTxHeader) +
        "0     4       1920     1080      INVALID     INVALID   INVALID         2      1     64          2"
        "            18             INVALID         3        (100, 200, 255,\n"
        "1     4       1920     1080      RAW10       1200M     RLTM            2      1     64          2"
        "            18             YUV420          3        (0, 1, 2, 3, 4)\n" +
        kRxHeader +
        "2       2       80M      PHY1_SEL_LANE_2_3         (0, 1, 2, 3, 4)\n"
        "3       2       2500M    INVALID                   (0, 1, 2, 3, 4)\n";
    EXPECT_EQ(proc(), want);
    // The file under the test's own root must hold the same text as the helper returned.
    EXPECT_EQ(root.read("/proc/kz_proc/mipi"), want);
}

TEST_F(Mipi, ProcFileLivesFromAnOpenToTheNextRelease)
{
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(proc(), "<none>");
    int a = open_mipi();
    ASSERT_GE(a, 0);
    EXPECT_NE(proc(), "<none>");
    EXPECT_EQ(log_count("MIPI Open Finish, dev_name = kz_mipi!"), 1);
    int b = open_mipi();
    ASSERT_GE(b, 0);
    close_fd(a); // every release removes it, another opener or not
    EXPECT_EQ(proc(), "<none>");
    EXPECT_FALSE(root.exists("/proc/kz_proc/mipi"));
    EXPECT_EQ(log_count("MIPI Close Finish!"), 1);
    // A new open brings the file back even though b has been open all along.
    int c = open_mipi();
    ASSERT_GE(c, 0);
    EXPECT_NE(proc(), "<none>");
    // Opening goes on without the proc file.
    close_fd(b);
    // Closing b has just removed the file while c stays open, so this open has to create it and
    // runs into the injected failure.
    kz_osal_user_inject("proc:kz_proc/mipi");
    int d = open_mipi();
    EXPECT_GE(d, 0);
    EXPECT_EQ(log_count("create mipi proc file failed"), 1);
    kz_osal_user_inject_clear();

    // Read gives the all-zero notify record; poll never reports readable.
    mipi_notify_info n;
    // Filled with a nonzero pattern so that the zeros checked below must have come from the
    // driver.
    memset(&n, 0x77, sizeof n);
    // The call returns 0 rather than a byte count, even though the record was filled in.
    EXPECT_EQ(kz_dev_read(d, &n, sizeof n), 0);
    EXPECT_EQ(n.src, 0u);
    EXPECT_EQ(n.status, 0u);
    EXPECT_EQ(n.word[1], 0u);
    // With a timeout of 0 the poll returns at once, and 0 means that no descriptor had an event.
    struct pollfd p = {d, POLLIN, 0};
    EXPECT_EQ(kz_dev_poll(&p, 1, 0), 0);
    EXPECT_EQ(kz_dev_write(d, "x", 1), 0);
    kz_osal_user_fault(&n, sizeof n, KZ_OSAL_USER_UNREADABLE);
    errno = 0;
    EXPECT_EQ(kz_dev_read(d, &n, sizeof n), -1);
    EXPECT_EQ(errno, EFAULT);
    // A buffer shorter than the record: refused, nothing past it touched.
    unsigned char shorter[sizeof n + 4];
    // The pattern covers the whole array, so the loop below also proves that the four bytes
    // offered were not partly filled.
    memset(shorter, 0x5A, sizeof shorter);
    errno = 0;
    EXPECT_EQ(kz_dev_read(d, shorter, 4), -1);
    EXPECT_EQ(errno, EINVAL);
    for (unsigned char c : shorter)
        EXPECT_EQ(c, 0x5A);
}

// Fires the two transmit lines and checks which source number and status the ISP handler receives,
// and what is left in the status registers afterwards.
TEST_F(Mipi, TransmitInterruptsReachTheIspHandlerAndAreAcknowledged)
{
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(raise(4, 0x12345678u), 1);
    EXPECT_EQ(raise(5, 0x0000000Fu), 1);
    EXPECT_EQ(raise(4, 0u), 1);
    int src[8];
    u32 st[8];
    // The handler gets the full 32-bit status, and a zero status is passed on as well, hence three
    // calls for three interrupts.
    ASSERT_EQ(kz_velarn_user_calls(src, st, 8), 3u);
    EXPECT_EQ(src[0], 12);
    EXPECT_EQ(st[0], 0x12345678u);
    EXPECT_EQ(src[1], 14); // transmitter 1 is 14 to the ISP module
    EXPECT_EQ(st[1], 0xFu);
    EXPECT_EQ(src[2], 12);
    // The status's low four bits written back.
    EXPECT_EQ(rd(KZ_MIPI_TX_BLOCK(0) + KZ_MIPI_TX_INT_STATUS), 0u);
    // Transmitter 0 reads 0 above because its last interrupt carried 0; here 0xF is left, the low
    // four bits of 0xF.
    EXPECT_EQ(rd(KZ_MIPI_TX_BLOCK(1) + KZ_MIPI_TX_INT_STATUS), 0xFu);
    // 0xABCD shows the masking that 0xF cannot: only its low four bits, 0xD, are left in the
    // register.
    EXPECT_EQ(raise(4, 0xABCDu), 1);
    EXPECT_EQ(rd(KZ_MIPI_TX_BLOCK(0) + KZ_MIPI_TX_INT_STATUS), 0xDu);
    // The line is enabled again after its handler.
    EXPECT_EQ(raise(5, 1u), 1);
    // Receive interrupts do not reach it.
    kz_velarn_user_clear();
    EXPECT_EQ(raise(0, 1u), 1);
    EXPECT_EQ(kz_velarn_user_calls(src, st, 8), 0u);
}

// Checks that the driver logs a receive status when it changes and otherwise once in
// KZ_MIPI_RX_LOG_EVERY interrupts. The log is cleared between the steps so that each count covers
// only its own interrupts.
TEST_F(Mipi, ReceiveInterruptsAreAcknowledgedAndLoggedOnChangeOrOnceIn40000)
{
    ASSERT_EQ(load(), 1);
    const uint32_t b = KZ_MIPI_RX_BLOCK(2);
    // Each state register gets a different value, so a swap between the fields of the log line
    // would show.
    wr(b + KZ_MIPI_RX_DPHY_STATE, 0x30);
    wr(b + KZ_MIPI_RX_MONITOR_STATE, 0x5);
    wr(b + KZ_MIPI_RX_INFO_STATE, 0x6);
    kz_osal_user_log_clear();
    ASSERT_EQ(raise(2, 0x8u), 1);
    EXPECT_EQ(log_count("rx irq num:2, status:0x8, dphy_state:0x30, monitor_state:0x5, info_state:0x6"), 1);
    // Each value written back to the register it came from.
    EXPECT_EQ(rd(b + KZ_MIPI_RX_INT_STATUS), 0x8u);
    EXPECT_EQ(rd(b + KZ_MIPI_RX_DPHY_STATE), 0x30u);
    // A storm of one status: the shared counter logs it at 40,000 and
    // restarts; a change is logged at once, whichever receiver.
    kz_osal_user_log_clear();
    // The loop fires 39,999 times. With the interrupt raised above that makes 40,000, so the one
    // line expected comes from the loop's last pass.
    for (int i = 1; i < 40000; i++)
        raise(2, 0x8u);
    EXPECT_EQ(log_count("rx irq num:"), 1); // the 40,000th interrupt
    // The same status from another receiver adds no line, so the last status is shared by the
    // receivers and not kept for each.
    raise(1, 0x8u);
    EXPECT_EQ(log_count("rx irq num:"), 1);
    // 9 differs from the last status 8 and is logged at once, bringing the total to 2; the repeat
    // after it leaves the total there.
    raise(3, 0x9u);
    EXPECT_EQ(log_count("rx irq num:3, status:0x9"), 1);
    raise(3, 0x9u);
    EXPECT_EQ(log_count("rx irq num:"), 2);
}

// Makes the probe fail at one step after another and checks that every earlier step was undone: no
// device node and no interrupt handler may remain. A full probe at the end shows that the lines
// and the node can be taken again.
TEST_F(Mipi, ProbeFailuresLeaveNothingBehind)
{
    struct Case {
        const char *name;
        const char *inject;
        unsigned irqs;
        const char *line;
    } cases[] = {
        {"five interrupts", nullptr, 5, "no irq for node mipi,idx:5"},
        {"no interrupts", nullptr, 0, "no irq for node mipi,idx:0"},
        {"allocation", "kzalloc", 6, "MIPI kmalloc memory Error!"},
        {"device", "createdev:kz_mipi", 6, "MIPI device create Error!"},
        {"registration", "register:kz_mipi", 6, "MIPI device register Error!"},
        {"window", "ioremap:0x02600000", 6, "MIPI reg mapping Error!"},
        {"third line", "irq:0x0000002a", 6, "request_irq failed, invalid irq id ! (id = 42)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kz_osal_user_log_clear();
        pdev.num_resources = c.irqs;
        if (c.inject)
            kz_osal_user_inject(c.inject);
        EXPECT_EQ(load(), 0);
        kz_osal_user_inject_clear();
        EXPECT_EQ(log_count(c.line), 1);
        // This line appears only once all six interrupts were found; a missing one ends the probe
        // earlier, with its own message alone.
        EXPECT_EQ(log_count("MIPI Driver Init Error!"), c.irqs == 6 ? 1 : 0);
        EXPECT_LT(kz_dev_open("/dev/kz_mipi", O_RDWR), 0);
        // 0 means that no handler took the line. All six are tried, including those requested
        // before the failure.
        for (unsigned i = 0; i < 6; i++)
            EXPECT_EQ(kz_osal_user_fire_irq(kIrq0 + i), 0) << i;
        // The driver stays registered after a failed probe, so it is unbound here for the next
        // case to start from a fresh bind.
        kz_osal_user_unbind(&kz_mipi_driver_logic);
    }
    // A full probe then takes every line again.
    pdev.num_resources = 6;
    kz_osal_user_log_clear();
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(log_count("MIPI Driver Init Success!!!"), 1);
    // The message says RX but is logged for all six lines, the two transmitters included.
    EXPECT_EQ(log_count("MIPI RX IRQ register OK!"), 6);
    EXPECT_EQ(raise(4, 1u), 1);
    kz_osal_user_unbind(&kz_mipi_driver_logic);
    // The driver was unbound by hand, so TearDown must not do it a second time.
    loaded = false;
    EXPECT_EQ(log_count("MIPI Driver Exit START, Version: V1.2.24!!!"), 1);
    EXPECT_LT(kz_dev_open("/dev/kz_mipi", O_RDWR), 0);
    EXPECT_EQ(kz_osal_user_fire_irq(kIrq0 + 4), 0);
}

} // namespace
