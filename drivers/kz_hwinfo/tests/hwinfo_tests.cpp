// kz_hwinfo against the board's efuse, bond-option and board-id models:
// the identifier, the chip type, the board id, the ADC device, and what a
// failed step leaves behind.
#include "kz_board_regs.h"
#include "kz_hwinfo.h"
#include "kz_hwinfo_ioctl.h"
#include "kz_osal_user.h"
#include "kz_test.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

namespace {

// Fixture for the driver on the simulated board. A test sets board inputs, calls load() to bind
// the driver, looks at its proc files, attribute and device through the helpers, and unbinds.
// Nothing is bound until load(), so inputs and injected failures that the probe should see have to
// be set before it.
class Hwinfo : public ::testing::Test {
protected:
    // Board, log, injected failures and pointer faults belong to the process, not to the fixture,
    // so each test clears what an earlier one may have left. The device is added last, and the
    // driver can then be bound to it.
    void SetUp() override
    {
        kz_osal_user_board_reset();
        kz_osal_user_log_clear();
        kz_osal_user_inject_clear();
        kz_osal_user_faults_clear();
        kz_osal_user_set_proc_dir(1);
        pdev.name = "hwinfo";
        pdev.id = -1;
        pdev.dev.init_name = "hwinfo";
        kz_osal_user_add_device(&pdev, "kz_hwinfo");
    }
    // Takes the device off the board before pdev is destroyed with the fixture.
    void TearDown() override
    {
        kz_osal_user_remove_device(&pdev);
        kz_osal_user_faults_clear();
        kz_osal_user_inject_clear();
    }
    // Loads the driver: 1 when its probe succeeded.
    int load() { return kz_osal_user_bind(&kz_hwinfo_driver); }
    static std::string proc(const char *name)
    {
        char buf[128];
        size_t len = 0;
        if (kz_osal_user_proc_read(name, buf, sizeof buf, &len) != 0)
            return "<none>";
        return std::string(buf, len);
    }
    static std::string board_id()
    {
        char buf[16];
        size_t len = 0;
        if (kz_osal_user_attr_read("hwinfo", "board_id", buf, sizeof buf, &len) != 0)
            return "<none>";
        return std::string(buf, len);
    }
    static bool log_has(const char *text) { return std::string(kz_osal_user_log()).find(text) != std::string::npos; }
    // Sets any board input, the busy and hang switches included. A failed ASSERT returns from this
    // helper only: the test is marked failed but runs on.
    static void efuse(uint32_t input, uint32_t index, uint32_t value)
    {
        ASSERT_EQ(kz_osal_user_set_input(input, index, value), 0);
    }

    kztest::TempRoot root;
    struct platform_device pdev = {};
};

// The two controllers hold different words 0 and 1, so the printed identifier tells which one was
// read. Word 1 is printed first: 0x22222222 and 0x11111111 from controller 0 give
// 0x2222222211111111.
TEST_F(Hwinfo, IdentifierComesFromTheControllerWordsTwoAndThreeChoose)
{
    constexpr uint32_t C0 = KZ_BOARD_IN_EFUSE0_WORD, C1 = KZ_BOARD_IN_EFUSE1_WORD;
    struct Case {
        const char *name;
        uint32_t w2, w3;          // controller 0's words 2 and 3
        // Busy makes KZ_EFUSE_Init report the controller; hang leaves Init content but keeps the
        // done bit from coming. With both busy the probe skips read_uid; with controller 0 hung,
        // read_uid stops at word 2.
        int busy0, busy1, hang0, hang1;
        const char *uid;
    } cases[] = {
        {"bits 16-19 clear: controller 1", 0xFFF0FFFFu, 0x0000FFFFu, 0, 0, 0, 0, "0x0123456789abcdef"},
        {"bit 16 of word 2: controller 0", 0x00010000u, 0, 0, 0, 0, 0, "0x2222222211111111"},
        {"bit 19 of word 3: controller 0", 0, 0x00080000u, 0, 0, 0, 0, "0x2222222211111111"},
        // Words 2 and 3 are read from controller 0 whichever controller is free.
        {"controller 0 busy, 1 free", 0, 0, 1, 0, 0, 0, "0x0000000000000000"},
        {"both busy", 0x00010000u, 0, 1, 1, 0, 0, "0x0000000000000000"},
        {"controller 0 never completes", 0, 0, 0, 0, 1, 0, "0x0000000000000000"},
        {"controller 1 never completes", 0, 0, 0, 0, 0, 1, "0x0000000000000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kz_osal_user_board_reset();
        efuse(C0, 2, c.w2);
        efuse(C0, 3, c.w3);
        efuse(C0, 0, 0x11111111u);
        efuse(C0, 1, 0x22222222u);
        efuse(C1, 0, 0x89ABCDEFu);
        efuse(C1, 1, 0x01234567u);
        efuse(KZ_BOARD_IN_EFUSE_BUSY, 0, uint32_t(c.busy0));
        efuse(KZ_BOARD_IN_EFUSE_BUSY, 1, uint32_t(c.busy1));
        // With controller 1 hung, words 2 and 3 are 0 and choose it, and its word 0 times out.
        // KZ_EFUSE_Read stores the data register even then, so the expected zero low half also
        // relies on the model's register reading 0.
        efuse(KZ_BOARD_IN_EFUSE_HANG, 0, uint32_t(c.hang0));
        efuse(KZ_BOARD_IN_EFUSE_HANG, 1, uint32_t(c.hang1));
        ASSERT_EQ(load(), 1); // a busy or silent controller does not fail the probe
        std::string uid = proc("kz_proc/uid");
        EXPECT_EQ(uid, std::string("kz_uid: ") + c.uid + "\n");
        // 8 characters of "kz_uid: ", 18 of "0x" and sixteen digits, and the newline.
        EXPECT_EQ(uid.size(), 27u);
        EXPECT_EQ(root.read("/proc/kz_proc/uid"), uid);
        // Each case needs a new probe, as the identifier is read just once per load.
        kz_osal_user_unbind(&kz_hwinfo_driver);
    }
}

// Besides the exact mask and all ones, each case drops one mask bit: clearing bit 11 leaves
// 0x191000, which must already read as KZ580A.
TEST_F(Hwinfo, ChipTypeIsTheD580OnlyWithEveryMaskBitSet)
{
    struct Case {
        uint32_t bond;
        const char *type;
    } cases[] = {
        {0x191800u, "KZ580D"}, {0xFFFFFFFFu, "KZ580D"}, {0u, "KZ580A"},
        {0x191800u & ~(1u << 11), "KZ580A"}, {0x191800u & ~(1u << 12), "KZ580A"},
        {0x191800u & ~(1u << 16), "KZ580A"}, {0x191800u & ~(1u << 19), "KZ580A"},
        {0x191800u & ~(1u << 20), "KZ580A"},
    };
    for (const Case &c : cases) {
        // Written before load(), because the probe takes the bond option once and chip_type_show
        // uses the stored value.
        ASSERT_EQ(kz_osal_user_reg_write(KZ_BOARD_BOND_OPT, c.bond), 0);
        ASSERT_EQ(load(), 1);
        EXPECT_EQ(proc("kz_proc/chip_type"), std::string("kz_chip_type: ") + c.type + "\n") << std::hex << c.bond;
        kz_osal_user_unbind(&kz_hwinfo_driver);
    }
}

// The register changes while the driver stays loaded, so a value cached at the probe would fail
// here. 0xAB46 checks that the upper byte is dropped: the result is "F".
TEST_F(Hwinfo, BoardIdIsTheRegistersLowByteReadAtEachRead)
{
    ASSERT_EQ(load(), 1);
    for (uint32_t reg : {0x33u, 0xAB46u, 0x39u}) {
        kz_osal_user_reg_write(KZ_BOARD_BOARD_ID, reg);
        EXPECT_EQ(board_id(), std::string(1, char(reg & 0xFF)) + "\n");
    }
    kz_osal_user_unbind(&kz_hwinfo_driver);
    EXPECT_EQ(board_id(), "<none>");
    EXPECT_FALSE(root.exists("/sys/devices/platform/hwinfo/board_id"));
}

// Word 0 of a record carries the channel and word 1 its input value, so one read shows which
// selection was in force.
TEST_F(Hwinfo, AdcSelectsReadsAndResetsTheChannel)
{
    kz_osal_user_set_input(KZ_BOARD_IN_ADC, 0, 100);
    kz_osal_user_set_input(KZ_BOARD_IN_ADC, 5, 555);
    ASSERT_EQ(load(), 1);
    int fd = kz_dev_open("/dev/kelzo_adc", O_RDWR);
    ASSERT_GE(fd, 0);
    kz_adc_record_t rec;
    auto read_rec = [&] {
        // The filler makes stale data visible: a word that reads 0 afterwards was written by the
        // driver.
        memset(&rec, 0xEE, sizeof rec);
        return kz_dev_ioctl(fd, KZ_ADC_IOC_READ, &rec);
    };
    ASSERT_EQ(read_rec(), 0); // no select yet: channel 0
    EXPECT_EQ(rec.word[0], 0u);
    EXPECT_EQ(rec.word[1], 100u);
    uint32_t ch = 5;
    ASSERT_EQ(kz_dev_ioctl(fd, KZ_ADC_IOC_SELECT, &ch), 0);
    // Unknown requests and bad pointers leave the selection alone.
    errno = 0;
    // Differs from the select request in the number alone, 0x82 for 0x80, so it checks that the
    // whole request is compared.
    EXPECT_EQ(kz_dev_ioctl(fd, 0x40044182u, &ch), -1);
    EXPECT_EQ(errno, EINVAL);
    uint32_t other = 9;
    kz_osal_user_fault(&other, sizeof other, KZ_OSAL_USER_UNREADABLE);
    EXPECT_EQ(kz_dev_ioctl(fd, KZ_ADC_IOC_SELECT, &other), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(kz_dev_ioctl(fd, KZ_ADC_IOC_SELECT, nullptr), -1);
    // Channel 5 must have survived the unknown request and both failed selects.
    ASSERT_EQ(read_rec(), 0);
    EXPECT_EQ(rec.word[0], 5u);
    EXPECT_EQ(rec.word[1], 555u);
    EXPECT_EQ(rec.word[4], 0u); // the whole record comes from the zeroed buffer
    ASSERT_EQ(read_rec(), 0);  // the read went back to channel 0
    EXPECT_EQ(rec.word[0], 0u);
    // A read whose copy fails still resets the selection.
    ASSERT_EQ(kz_dev_ioctl(fd, KZ_ADC_IOC_SELECT, &ch), 0);
    kz_osal_user_fault(&rec, sizeof rec, KZ_OSAL_USER_UNWRITABLE);
    EXPECT_EQ(read_rec(), -1);
    EXPECT_EQ(errno, EFAULT);
    // The record has to be writable again before the next read can show channel 0.
    kz_osal_user_faults_clear();
    ASSERT_EQ(read_rec(), 0);
    EXPECT_EQ(rec.word[0], 0u);
    kz_dev_close(fd);

    // Unbinding runs hwinfo_remove, after which the device and both proc files must be gone.
    kz_osal_user_unbind(&kz_hwinfo_driver);
    EXPECT_EQ(kz_dev_open("/dev/kelzo_adc", O_RDWR), -1);
    EXPECT_EQ(proc("kz_proc/uid"), "<none>");
    EXPECT_EQ(proc("kz_proc/chip_type"), "<none>");
}

// Each case breaks one step of the probe and checks what is left: whether the probe succeeded, the
// log text, the proc files, the attribute and the device.
TEST_F(Hwinfo, FailedStepsLeaveWhatTheDriverSays)
{
    struct Case {
        const char *name;
        const char *inject; // null: the proc folder is missing
        int probed;
        // An empty string is found in any log, so those cases check nothing about messages.
        const char *log;
        bool procs, attr, adc;
        // KZ580D is expected without setting the bond option, so these cases rely on the board's
        // reset value having every mask bit. With the option unmapped the driver keeps 0 and says
        // KZ580A.
        const char *chip;
    } cases[] = {
        {"efuse 0 unmapped", "ioremap:0x02200000", 0, "remap EFSC0_BASE failed", false, false, false, ""},
        {"efuse 1 unmapped", "ioremap:0x02200800", 0, "remap  EFSC1_BASE failed", false, false, false, ""},
        {"bond option unmapped", "ioremap:0x0222001C", 1, "remap BOND_OPT failed", true, true, true,
         "kz_chip_type: KZ580A\n"},
        {"no attribute", "attr:board_id", 1, "dev file creation for hwinfo", true, false, true,
         "kz_chip_type: KZ580D\n"},
        {"no misc device", "misc:kelzo_adc", 1, "", true, true, false, "kz_chip_type: KZ580D\n"},
        {"no proc folder", nullptr, 1, "", false, true, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without these resets a case would run with the previous failure still injected, or find
        // its message in an older log.
        kz_osal_user_log_clear();
        kz_osal_user_inject_clear();
        kz_osal_user_set_proc_dir(c.inject != nullptr);
        if (c.inject)
            kz_osal_user_inject(c.inject);
        EXPECT_EQ(load(), c.probed);
        EXPECT_TRUE(log_has(c.log)) << kz_osal_user_log();
        EXPECT_EQ(proc("kz_proc/uid") != "<none>", c.procs);
        if (c.procs) {
            EXPECT_EQ(proc("kz_proc/chip_type"), c.chip);
        }
        EXPECT_EQ(board_id() != "<none>", c.attr);
        int fd = kz_dev_open("/dev/kelzo_adc", O_RDWR);
        EXPECT_EQ(fd >= 0, c.adc);
        if (fd >= 0)
            kz_dev_close(fd);
        // Also run after a failed probe. The log must stay free of warnings, which a removal of a
        // proc file that was not made would cause.
        kz_osal_user_unbind(&kz_hwinfo_driver); // remove skips what was never made
        EXPECT_FALSE(log_has("WARNING")) << kz_osal_user_log();
        EXPECT_EQ(proc("kz_proc/uid"), "<none>");
        EXPECT_EQ(board_id(), "<none>");
    }
    // The folder setting is the process's, and the last case left it missing.
    kz_osal_user_set_proc_dir(1);
}

// Calls the efuse functions directly on a mapping of controller 1, with no driver loaded. The
// write and read of word 7 each unlock for themselves, so the value comes back without further
// setup.
TEST_F(Hwinfo, EfuseWritesNeedTheUnlockWordAndReadsTimeOutWithoutIt)
{
    void *base = kz_kapi_ioremap(KZ_BOARD_EFUSE1_BASE, KZ_BOARD_EFUSE_WINDOW);
    ASSERT_NE(base, nullptr);
    uint32_t v = 0;
    EXPECT_EQ(KZ_EFUSE_Init(base), 0u);
    EXPECT_EQ(KZ_EFUSE_Write(base, 7, 0xCAFEF00Du), 0u);
    EXPECT_EQ(KZ_EFUSE_Read(base, 7, &v), 0u);
    EXPECT_EQ(v, 0xCAFEF00Du);
    // A wrong unlock word: the controller never completes.
    uint32_t status = 0;
    // Repeats the start of KZ_EFUSE_Read by hand, since that function has no way to send another
    // unlock word. 0x2C, 0x34, 0x38 and 0x14 are its access, command, start and status registers,
    // whose names are private to kz_hwinfo.c.
    kz_kapi_writel(0x12345678u, static_cast<char *>(base) + 0x2C);
    kz_kapi_writel((7u << 3) + 1, static_cast<char *>(base) + 0x34);
    kz_kapi_writel(1, static_cast<char *>(base) + 0x38);
    status = kz_kapi_readl(static_cast<char *>(base) + 0x14);
    EXPECT_EQ(status & 1u, 0u);
    // Busy: Init says so; the read itself times out after its 10000 polls.
    kz_osal_user_set_input(KZ_BOARD_IN_EFUSE_BUSY, 1, 1);
    EXPECT_EQ(KZ_EFUSE_Init(base), KZ_EFUSE_BUSY);
    EXPECT_EQ(KZ_EFUSE_Read(base, 7, &v), KZ_EFUSE_TIMEOUT);
    EXPECT_EQ(KZ_EFUSE_Deinit(base), 0u);
    kz_kapi_iounmap(base);
}

} // namespace
