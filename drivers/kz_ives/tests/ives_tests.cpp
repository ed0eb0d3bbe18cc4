// kz_ives on the user-space board: create-or-overwrite, set and destroy on
// both lists, their order, refusals, and the proc file.
#include "kz_board_test.h"
#include "kz_ives.h"
#include "kz_osal_user.h"
#include "kz_test.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Drives the channel logic through its device node on a simulated board. Before each test the
// fixture resets the board, adds one platform device, binds the driver and opens the node;
// afterwards it closes, unbinds and clears injected faults. The tests issue ioctls with records
// built by md and od, then compare the list order from chans, the proc text from sections and the
// counted log lines.
class Ives : public ::testing::Test {
protected:
    void SetUp() override
    {
        kzdrvtest::reset_board();
        pdev.name = "ives";
        pdev.id = -1;
        pdev.dev.init_name = "ives";
        kz_osal_user_add_device(&pdev, KZ_IVES_NAME);
        // The result is the number of devices bound: 1 here, and 0 when the driver's init fails,
        // as the probe failure test expects.
        ASSERT_EQ(kz_osal_user_bind(&kz_ives_driver_logic), 1);
        fd = kz_dev_open("/dev/kz_ives", O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        kz_dev_close(fd);
        kz_osal_user_unbind(&kz_ives_driver_logic);
        kz_osal_user_remove_device(&pdev);
        // Faults and injections are cleared here too, because a test that stops at a failed ASSERT
        // skips its own cleanup and would otherwise affect the next one.
        kz_osal_user_faults_clear();
        kz_osal_user_inject_clear();
    }
    // Block size and area are fixed, so in the proc text rows differ only in channel, algorithm
    // and threshold unless a test edits the record.
    static ives_md_chn_attr md(int chn, int algo, uint8_t thrd)
    {
        ives_md_chn_attr a = {chn, algo, 16, 8, 10, 20, 640, 360, thrd, {1, 2, 3}};
        return a;
    }
    static ives_od_chn_attr od(int chn, int rate)
    {
        ives_od_chn_attr a = {chn, 0, 4, 1280, 720, rate, 30, 40, {}, 100, -5};
        return a;
    }
    static std::vector<int32_t> chans(int which)
    {
        int32_t c[16];
        int n = kz_ives_channels(which, c, 16);
        // The -999 entry stands for a missing device, which an empty vector could not tell apart
        // from an empty list.
        return n < 0 ? std::vector<int32_t>{-999} : std::vector<int32_t>(c, c + n);
    }
    // The proc file after its version banner (whose build date is the tree's).
    static std::string sections()
    {
        std::string t = kzdrvtest::proc("kz_proc/ives");
        if (t == "<none>")
            return t;
        const std::string head = "-------------------------- IVES VERSION --------------------------\n"
                                 "version: ZIDIDAD_O0.21.0_20230425192440\tbuild: ";
        if (t.compare(0, head.size(), head) != 0)
            return "<bad banner> " + t;
        // The three line feeds are the end of the build line, the blank line after it and the
        // separate one the driver prints next. Skipping past them leaves the text starting at the
        // MD heading.
        size_t end = t.find("\n\n\n");
        return end == std::string::npos ? "<no blank lines> " + t : t.substr(end + 3);
    }
    static int log_count(const std::string &text) { return kzdrvtest::log_count(text); }

    kztest::TempRoot root;
    struct platform_device pdev = {};
    int fd = -1;
};

const char kMdHead[] = "-------------------------- MD CHN ATTR --------------------------\n"
                       "CHN\tAlgo\t  MB\t\t  Area\t\t\tThrdY\n";
const char kOdHead[] = "-------------------------- OD CHN ATTR --------------------------\n"
                       "CHN               Area               rate    ThrdY(%)    Lux(Thrd, diff)\n";

TEST_F(Ives, CreateTwiceKeepsOneNodeWithTheSecondRecordInItsPlace)
{
    EXPECT_EQ(sections(), std::string(kMdHead) + "\n" + kOdHead + "\n");
    for (int chn : {3, 1, 7}) {
        ives_md_chn_attr a = md(chn, 0, 10);
        ASSERT_EQ(kz_dev_ioctl(fd, KZ_IVES_MD_CREATE_CHN, &a), 0);
    }
    // Channel 3 is the head of the list, so an append or a move would show up as a changed order
    // in the next check.
    ives_md_chn_attr again = md(3, 2, 99);
    ASSERT_EQ(kz_dev_ioctl(fd, KZ_IVES_MD_CREATE_CHN, &again), 0);
    EXPECT_EQ(chans(0), (std::vector<int32_t>{3, 1, 7}));
    ives_md_chn_attr set = md(7, 1, 255);
    set.area_x = -1;
    ASSERT_EQ(kz_dev_ioctl(fd, KZ_IVES_MD_SET_CHN_ATTR, &set), 0);
    // Spelled as a subtraction because 2147483648 does not fit in an int.
    ives_od_chn_attr o = od(-2147483647 - 1, 5); // any s32 is a channel
    ASSERT_EQ(kz_dev_ioctl(fd, KZ_IVES_OD_CREATE_CHN, &o), 0);
    // Row 3 shows algorithm 2 and threshold 99 from the second create, still in first place. Field
    // widths are minimums, so the eleven characters of the lowest channel number print whole
    // despite the two-column field.
    EXPECT_EQ(sections(), std::string(kMdHead) +
                              " 3\t 2\t16x8\t[x:  10,y:  20,w: 640,h: 360]\t 99\n"
                              " 1\t 0\t16x8\t[x:  10,y:  20,w: 640,h: 360]\t 10\n"
                              " 7\t 1\t16x8\t[x:  -1,y:  20,w: 640,h: 360]\t255\n"
                              "\n" +
                              kOdHead + "-2147483648  [x:   0,y:   4,w:1280,h: 720]     5      30(40%)     100,-5\n\n");
    EXPECT_EQ(chans(1), (std::vector<int32_t>{-2147483647 - 1}));
    EXPECT_NE(root.read("/proc/kz_proc/ives").find(" 3\t 2\t16x8"), std::string::npos);
}

TEST_F(Ives, DestroyAndSetOnMissingChannelsAreRefused)
{
    struct Case {
        unsigned cmd;
        const char *line;
    } cases[] = {
        {KZ_IVES_MD_SET_CHN_ATTR, "md chn 4 not exist"},
        {KZ_IVES_MD_DESTROY_CHN, "md chn 4 not exist"},
        {KZ_IVES_OD_SET_CHN_ATTR, "od chn 4 not exist"},
        {KZ_IVES_OD_DESTROY_CHN, "od chn 4 not exist"},
    };
    // One MD record serves the OD commands as well, since a lookup reads only the leading channel
    // number.
    ives_md_chn_attr a = md(4, 0, 0);
    for (int filled = 0; filled < 2; filled++) { // on empty lists, then past other channels
        for (const Case &c : cases) {
            kz_osal_user_log_clear();
            errno = 0;
            EXPECT_EQ(kz_dev_ioctl(fd, c.cmd, &a), -1) << std::hex << c.cmd;
            EXPECT_EQ(errno, EINVAL);
            EXPECT_EQ(log_count(c.line), 1) << c.line;
            // Exactly one error line in total, so a refusal is not logged a second time elsewhere.
            EXPECT_EQ(log_count("[E]["), 1);
        }
        // Created in both passes; the second create overwrites the first, so each list still holds
        // a single channel 5 afterwards.
        ives_md_chn_attr other = md(5, 0, 0);
        ASSERT_EQ(kz_dev_ioctl(fd, KZ_IVES_MD_CREATE_CHN, &other), 0);
        ASSERT_EQ(kz_dev_ioctl(fd, KZ_IVES_OD_CREATE_CHN, &other), 0);
    }
    // Destroy takes the channel out and leaves the others in order.
    for (int chn : {6, 7}) {
        ives_md_chn_attr m = md(chn, 0, 0);
        ASSERT_EQ(kz_dev_ioctl(fd, KZ_IVES_MD_CREATE_CHN, &m), 0);
    }
    ives_md_chn_attr six = md(6, 0, 0);
    EXPECT_EQ(kz_dev_ioctl(fd, KZ_IVES_MD_DESTROY_CHN, &six), 0);
    EXPECT_EQ(log_count("md chn: 6 is deleted"), 1);
    // The list was 5, 6, 7, so this removes a middle node and checks that its neighbours are
    // joined. The OD list keeps its own channel 5, untouched by the MD command.
    EXPECT_EQ(chans(0), (std::vector<int32_t>{5, 7}));
    EXPECT_EQ(chans(1), (std::vector<int32_t>{5}));
    ives_od_chn_attr five = od(5, 0);
    EXPECT_EQ(kz_dev_ioctl(fd, KZ_IVES_OD_DESTROY_CHN, &five), 0);
    EXPECT_EQ(chans(1), std::vector<int32_t>{});
}

TEST_F(Ives, BadArgumentsLeaveTheListsAsTheyWere)
{
    ives_md_chn_attr a = md(1, 0, 0);
    ASSERT_EQ(kz_dev_ioctl(fd, KZ_IVES_MD_CREATE_CHN, &a), 0);
    for (unsigned cmd : {KZ_IVES_MD_CREATE_CHN, KZ_IVES_MD_SET_CHN_ATTR, KZ_IVES_MD_DESTROY_CHN,
                         KZ_IVES_OD_CREATE_CHN, KZ_IVES_OD_SET_CHN_ATTR, KZ_IVES_OD_DESTROY_CHN}) {
        errno = 0;
        EXPECT_EQ(kz_dev_ioctl(fd, cmd, nullptr), -1);
        EXPECT_EQ(errno, EINVAL);
        // A record that cannot be copied: -EFAULT, not a byte count.
        ives_md_chn_attr bad = md(2, 0, 0);
        // The whole record is made unreadable, so the copy reports all 36 bytes as left, the
        // number expected in the log lines below.
        kz_osal_user_fault(&bad, sizeof bad, KZ_OSAL_USER_UNREADABLE);
        errno = 0;
        EXPECT_EQ(kz_dev_ioctl(fd, cmd, &bad), -1) << std::hex << cmd;
        EXPECT_EQ(errno, EFAULT);
        kz_osal_user_faults_clear();
    }
    // One null pointer per command gives 6. The copy failures split by wording: MD create logs no
    // list name, the three OD commands say od, and MD set and destroy say md.
    EXPECT_EQ(log_count("nil pointer"), 6);
    EXPECT_EQ(log_count("copy chn from user fail, ret = 36"), 1);
    EXPECT_EQ(log_count("copy od chn from user fail, ret = 36"), 3);
    EXPECT_EQ(log_count("copy md chn from user fail, ret = 36"), 2);
    // A node that cannot be allocated.
    kz_osal_user_inject("kzalloc");
    ives_md_chn_attr b = md(2, 0, 0);
    errno = 0;
    EXPECT_EQ(kz_dev_ioctl(fd, KZ_IVES_MD_CREATE_CHN, &b), -1);
    EXPECT_EQ(errno, EFAULT);
    // The injected allocation failure stays in force until it is cleared, so it hits this second
    // create too.
    EXPECT_EQ(kz_dev_ioctl(fd, KZ_IVES_OD_CREATE_CHN, &b), -1);
    kz_osal_user_inject_clear();
    EXPECT_EQ(log_count("allocate md chn node memory fail"), 1);
    EXPECT_EQ(log_count("allocate od chn node memory fail"), 1);
    errno = 0;
    // A command number the driver does not handle. It is logged as a signed int, so 0xC0047703
    // appears as -1073449213.
    EXPECT_EQ(kz_dev_ioctl(fd, 0xC0047703u, &b), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(log_count("unknown cmd: " + std::to_string(int32_t(0xC0047703u))), 1);
    // After all the refusals only the channel created at the start remains.
    EXPECT_EQ(chans(0), std::vector<int32_t>{1});
    EXPECT_EQ(chans(1), std::vector<int32_t>{});
    // The log's form: the function right-aligned in 32 columns, the line in 4.
    EXPECT_NE(std::string(kz_osal_user_log()).find("[E][                   kz_ives_ioctl]["), std::string::npos);
}

// Fails each step of kz_ives_dev_init in turn: allocation, device creation, registration, proc
// entry. After each one the node must not open, the proc file must be absent and the channel query
// must report no device.
TEST_F(Ives, ProbeFailuresAreUndone)
{
    kz_dev_close(fd);
    // Reset so that TearDown does not close the old descriptor again if the test stops before
    // reopening.
    fd = -1;
    kz_osal_user_unbind(&kz_ives_driver_logic);
    for (const char *point : {"kzalloc", "createdev:kz_ives", "register:kz_ives", "proc:kz_proc/ives"}) {
        SCOPED_TRACE(point);
        kz_osal_user_inject(point);
        EXPECT_EQ(kz_osal_user_bind(&kz_ives_driver_logic), 0);
        kz_osal_user_inject_clear();
        EXPECT_LT(kz_dev_open("/dev/kz_ives", O_RDWR), 0);
        EXPECT_EQ(sections(), "<none>");
        EXPECT_EQ(chans(0), std::vector<int32_t>{-999});
    }
    // Drops the success line logged by the bind in SetUp, so the count below covers only the final
    // bind, which shows that the earlier failures left nothing in its way.
    kz_osal_user_log_clear();
    ASSERT_EQ(kz_osal_user_bind(&kz_ives_driver_logic), 1);
    fd = kz_dev_open("/dev/kz_ives", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kz_dev_read(fd, nullptr, 0), 0);
    EXPECT_EQ(log_count("ives device init ok"), 1);
}

} // namespace
