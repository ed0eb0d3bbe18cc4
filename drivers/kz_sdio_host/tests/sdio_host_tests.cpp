// kz_sdio_host in user space over the SDIO simulator, with a chip thread of
// the test on the other end of the socket.
#include "kz_clock_testing.h"
#include "kz_osal_user.h"
#include "kz_sdio_host.h"
#include "kz_sdio_sim.h"
#include "kz_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Waits for `done`, failing the case after 30 s instead of hanging.
void waitUntil(const std::function<bool()> &done)
{
    // The deadline uses the standard steady clock, so it keeps running in the cases that stop the
    // platform clock with kz_clock_set_manual().
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // ADD_FAILURE records the failure without ending the case, so the caller goes on and
            // its next checks run with the condition still unmet.
            ADD_FAILURE() << "the awaited condition did not come in 30 s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A first call without a buffer gives the length, a second one fills the buffer. The extra byte
// leaves room for the terminator that the conversion to std::string relies on.
std::string regLog()
{
    std::vector<char> buf(kz_sdio_sim_reg_log(nullptr, 0) + 1);
    kz_sdio_sim_reg_log(buf.data(), buf.size());
    return buf.data();
}

// Searches everything logged since the last clear, so a case that must tie a message to one step
// clears the log before that step.
bool logHas(const char *text)
{
    return strstr(kz_osal_user_log(), text) != nullptr;
}

// Compared with the whole register log by equality, so a missing, extra or reordered access fails
// the case. The same text is expected after the SDIO probe and after each of the two set-up
// requests.
const char kInitSequence[] = "w 0 10 00\nw 0 11 02\nw 0 4 03\nw 0 16 03\nw 1 110 00\nw 1 111 02\nw 1 9 01\n";

// Runs each case on an open device node while the test holds the chip's end of the socket. A case
// starts with the clock off and no function bound, so one that needs transfers or function
// interrupts calls bind() first.
class SdioHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The chip end has to listen before the node is opened, because the function is expected
        // to bind while the driver loads.
        chip = kz_sdio_chip_listen();
        ASSERT_NE(chip, nullptr);
        fd = kz_dev_open(KZ_SDIO_HOST_NODE, O_RDWR);
        ASSERT_GE(fd, 0) << strerror(errno);
        waitUntil([&] { return kz_sdio_chip_connected(chip) == 1; });
        // The function bound at load (chip there, reset high, clock on);
        // the cases start with it gone.
        EXPECT_EQ(kz_sdio_sim_bound(), 1);
        uint32_t off = 0;
        ASSERT_EQ(ioctl(ZUROZO_CLK19M2, &off), 0);
        rescan();
        ASSERT_EQ(kz_sdio_sim_bound(), 0);
        // Drops the set-up accesses made at load. Without this, the log after bind() would hold
        // the sequence twice and not equal kInitSequence.
        kz_sdio_sim_reg_log_clear();
    }
    void TearDown() override
    {
        // TearDown() also runs when an ASSERT ends SetUp() early, and fd is then still -1.
        if (fd >= 0)
            kz_dev_close(fd);
        kz_sdio_sim_unload();
        kz_sdio_chip_close(chip);
        // Faults, injections, dropped properties and the clock mode live outside the fixture
        // object and would carry over into the next case. Some cases leave a fault set on a
        // buffer, and some leave the clock on manual.
        kz_osal_user_faults_clear();
        kz_sdio_sim_inject(nullptr);
        kz_sdio_sim_drop_property(nullptr);
        kz_clock_set_speed(1.0);
    }
    // Folds the result and errno into one value, so cases compare directly with -EFAULT or
    // -EINVAL. Clearing errno first keeps an older error from being reported, and reading it here,
    // in the calling thread, matters because some cases call this from std::async.
    int ioctl(unsigned long req, void *arg)
    {
        errno = 0;
        int r = kz_dev_ioctl(fd, req, arg);
        return r < 0 ? -errno : r;
    }
    // Callers check kz_sdio_sim_bound() right after this without waiting, so they rely on the bind
    // or unbind being complete when the write returns.
    void rescan()
    {
        int r = kz_dev_open("/sys/class/mmc_host/mmc1/device/kelzo_rescan", O_WRONLY);
        ASSERT_GE(r, 0);
        uint8_t one = 1;
        ASSERT_EQ(kz_dev_write(r, &one, 1), 1);
        kz_dev_close(r);
    }
    // Clock on and a rescan: the chip's function binds.
    void bind()
    {
        uint32_t on = 1;
        ASSERT_EQ(ioctl(ZUROZO_CLK19M2, &on), 0);
        rescan();
        // A failed ASSERT in a helper leaves only the helper; the case itself continues after
        // bind().
        ASSERT_EQ(kz_sdio_sim_bound(), 1);
    }
    // A function interrupt, handled: the handler has returned (it counts
    // the event after its register accesses).
    void interrupt()
    {
        // The count is taken before the interrupt is raised. Taken afterwards, it could already
        // include this interrupt, and the wait would run into its 30 s limit.
        const unsigned before = kz_sdio_sim_irqs_handled();
        kz_sdio_sim_raise_irq(1);
        waitUntil([&] { return kz_sdio_sim_irqs_handled() > before; });
    }
    // Returns the byte count on success and the negative errno on failure, as ioctl() above does.
    ssize_t xfer(bool write, void *buf, size_t n)
    {
        errno = 0;
        ssize_t r = write ? kz_dev_write(fd, buf, n) : kz_dev_read(fd, buf, n);
        return r < 0 ? -errno : r;
    }

    // As a member it is built before SetUp() and destroyed after TearDown(), so the root is in
    // place for every open and for the unload.
    kztest::TempRoot root;
    kz_sdio_chip *chip = nullptr;
    int fd = -1;
};

TEST_F(SdioHost, RequestArgumentsGoodNullAndUnreadable)
{
    struct Row {
        unsigned long req;
        bool in;
        uint32_t good;     // written (in) or expected (out)
    };
    // The rows run in this order on one device, and the clock and reset checks after the loop
    // depend on the first two. The expected 0 for ZUROZO_SDIO_CHECK holds because no function is
    // bound yet.
    const Row rows[] = {
        {ZUROZO_CLK19M2, true, 1},  {ZUROZO_RESET_ISP, true, 0},   {ZUROZO_REPORT_STAT, false, 0},
        {ZUROZO_SDIO_CHECK, false, 0}, {ZUROZO_TIMEOUT_SET, false, 5000}, {ZUROZO_TURN_DEBUG, false, 0},
    };
    // Faulted for both reading and writing, so one variable serves the requests that take a value
    // and those that return one.
    static uint32_t bad;
    kz_osal_user_fault(&bad, sizeof bad, KZ_OSAL_USER_UNREADABLE | KZ_OSAL_USER_UNWRITABLE);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.req);
        uint32_t clk0 = 0;
        kz_osal_user_reg_read(KZ_SDIO_SIM_CLK_REG, &clk0);
        int level0 = kz_sdio_sim_gpio_level(KZ_SDIO_SIM_GPIO_RESET);
        EXPECT_EQ(ioctl(r.req, nullptr), -EFAULT);
        EXPECT_EQ(ioctl(r.req, &bad), -EFAULT);
        uint32_t clk1 = 0;
        kz_osal_user_reg_read(KZ_SDIO_SIM_CLK_REG, &clk1);
        EXPECT_EQ(clk1, clk0);
        EXPECT_EQ(kz_sdio_sim_gpio_level(KZ_SDIO_SIM_GPIO_RESET), level0);
        // For a request that returns a value, the start value equals none of the expected ones, so
        // a call that succeeds without writing its result is caught.
        uint32_t w = r.in ? r.good : 0xdeadbeef;
        EXPECT_EQ(ioctl(r.req, &w), 0);
        if (!r.in) {
            EXPECT_EQ(w, r.good);
        }
    }
    uint32_t clk = 0;
    kz_osal_user_reg_read(KZ_SDIO_SIM_CLK_REG, &clk);
    EXPECT_EQ(clk, ZUROZO_CLK_ON);
    EXPECT_EQ(kz_sdio_sim_gpio_level(KZ_SDIO_SIM_GPIO_RESET), 0);
    // Requests without a case, and numbers of no request.
    for (unsigned long req : std::initializer_list<unsigned long>{ZUROZO_POWER_EN, ZUROZO_WAKEUP_ISP, ZUROZO_SLEEP_STATUS, KZ_SDIO_REQ(0x10),
                              KZ_SDIO_REQ(0x01), (unsigned long)KZ_SDIO_SLAVE_GPIO_SET}) {
        // The argument is readable and writable, so -EINVAL can only come from the request number
        // and not from a bad pointer.
        uint32_t w = 1;
        EXPECT_EQ(ioctl(req, &w), -EINVAL) << std::hex << req;
    }
    EXPECT_EQ(ioctl(ZUROZO_CLEAR_GPIO_IRQ, nullptr), 0);
}

TEST_F(SdioHost, ClockAndResetTakeOnlyTheirTwoValues)
{
    // clk and level are the state after the row, carried on from the rows before it, so the order
    // matters. For example, reset is set to 0, then 7 returns 0 yet leaves the line at 0, and only
    // 1 raises it again.
    const struct {
        unsigned long req;
        uint32_t value;
        uint32_t clk;
        int level;
    } rows[] = {
        {ZUROZO_CLK19M2, 1, ZUROZO_CLK_ON, 1}, {ZUROZO_CLK19M2, 2, ZUROZO_CLK_ON, 1},
        {ZUROZO_CLK19M2, 0x130, ZUROZO_CLK_ON, 1},
        {ZUROZO_CLK19M2, 0, ZUROZO_CLK_OFF, 1}, {ZUROZO_RESET_ISP, 0, ZUROZO_CLK_OFF, 0},
        {ZUROZO_RESET_ISP, 7, ZUROZO_CLK_OFF, 0}, {ZUROZO_RESET_ISP, 1, ZUROZO_CLK_OFF, 1},
    };
    for (const auto &r : rows) {
        uint32_t v = r.value;
        EXPECT_EQ(ioctl(r.req, &v), 0);
        // Zero is neither the on nor the off value, so a register read that fails to fill clk
        // shows up as a mismatch.
        uint32_t clk = 0;
        kz_osal_user_reg_read(KZ_SDIO_SIM_CLK_REG, &clk);
        EXPECT_EQ(clk, r.clk);
        EXPECT_EQ(kz_sdio_sim_gpio_level(KZ_SDIO_SIM_GPIO_RESET), r.level);
        // The host's line changes at once, but the chip learns of it over the socket, so its view
        // has to be awaited.
        waitUntil([&] { return kz_sdio_chip_reset_level(chip) == r.level; });
    }
    EXPECT_TRUE(logHas("ZUROZO_CLK19M2 sdio_zurozo_ioctl"));
    EXPECT_TRUE(logHas("turn_clk = 2\n"));
    EXPECT_TRUE(logHas("ZUROZO_RESET_ISP reset=7 sdio_zurozo_ioctl"));
}

TEST_F(SdioHost, WaitsEndAtTheirTickMarksOnThePlatformClock)
{
    bind();
    kz_clock_set_manual(0);
    // An interrupt before the wait ends it at once; the counter is set to 0,
    // not decremented, so the second of two interrupts is gone too.
    interrupt();
    interrupt();
    EXPECT_EQ(ioctl(ZUROZO_SYNC_DL, nullptr), 0);
    for (auto w : {std::make_pair(ZUROZO_SYNC_DL, 2000u), std::make_pair(ZUROZO_READ_WAIT, 5000u)}) {
        SCOPED_TRACE(w.second);
        kz_osal_user_log_clear();
        auto f = std::async(std::launch::async, [&] { return ioctl(w.first, nullptr); });
        // The thread must already be waiting before the clock moves; otherwise its wait would
        // begin at the later time and end later than the case expects.
        waitUntil([] { return kz_sdio_sim_waiters() == 1; });
        // One tick counts as 1 ms here. For 2000 ticks the clock first moves 1,999,000 us, where
        // the wait must still hold, and the next 1000 us bring it to exactly 2,000,000 us.
        kz_clock_advance_us(uint64_t(w.second - 1) * 1000);
        // These 50 ms are real time, giving a wait that ended too early the chance to show it.
        EXPECT_EQ(f.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        kz_clock_advance_us(1000);
        EXPECT_EQ(f.get(), -ETIMEDOUT);
        EXPECT_TRUE(logHas("timeout sdio_zurozo_ioctl"));
    }
    // A time-out clears the counter too: an interrupt that comes while
    // nobody waits is kept for the next wait, which then ends at once and
    // after the read-wait's 1 ms.
    interrupt();
    auto f = std::async(std::launch::async, [&] { return ioctl(ZUROZO_READ_WAIT, nullptr); });
    // With an interrupt pending the request passes its wait and goes into the 1 ms sleep. That
    // sleep runs on the manual clock, so it cannot end before the advance below.
    waitUntil([] { return kz_clock_sleepers() > 0; });
    EXPECT_EQ(f.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    kz_clock_advance_us(1000);
    EXPECT_EQ(f.get(), 0);
}

TEST_F(SdioHost, StatusReportsEachEventOnceAndPollShowsThemPending)
{
    for (int i = 0; i < 2; i++) {
        kz_sdio_sim_gpio_edge(KZ_SDIO_SIM_GPIO_NOTIFY);
        kz_sdio_sim_gpio_edge(KZ_SDIO_SIM_GPIO_RESET_OUT);
    }
    struct pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(kz_dev_poll(&p, 1, 0), 1);
    // Each report takes one event from each counter. Two edges on both lines give 3 and leave one
    // each, the next report gives 3 again, and the third finds nothing and gives 0.
    for (uint32_t want : {3u, 3u, 0u}) {
        uint32_t s = 0xff;
        EXPECT_EQ(ioctl(ZUROZO_REPORT_STAT, &s), 0);
        EXPECT_EQ(s, want);
    }
    p.revents = 0;
    EXPECT_EQ(kz_dev_poll(&p, 1, 0), 0);
    // A report the caller cannot take leaves its events pending.
    kz_sdio_sim_gpio_edge(KZ_SDIO_SIM_GPIO_NOTIFY);
    static uint32_t bad;
    kz_osal_user_fault(&bad, sizeof bad, KZ_OSAL_USER_UNWRITABLE);
    EXPECT_EQ(ioctl(ZUROZO_REPORT_STAT, &bad), -EFAULT);
    uint32_t s = 0;
    EXPECT_EQ(ioctl(ZUROZO_REPORT_STAT, &s), 0);
    EXPECT_EQ(s, ZUROZO_STAT_NOTIFY);
    // The line request clears both.
    kz_sdio_sim_gpio_edge(KZ_SDIO_SIM_GPIO_NOTIFY);
    kz_sdio_sim_gpio_edge(KZ_SDIO_SIM_GPIO_RESET_OUT);
    EXPECT_EQ(ioctl(ZUROZO_CLEAR_GPIO_IRQ, nullptr), 0);
    EXPECT_EQ(ioctl(ZUROZO_REPORT_STAT, &s), 0);
    EXPECT_EQ(s, 0u);
}

TEST_F(SdioHost, ResetOutCountsOnlyWhileTheHostHoldsResetHigh)
{
    uint32_t low = 0, high = 1, s = 0;
    ASSERT_EQ(ioctl(ZUROZO_RESET_ISP, &low), 0);
    kz_sdio_sim_gpio_edge(KZ_SDIO_SIM_GPIO_RESET_OUT);
    EXPECT_EQ(ioctl(ZUROZO_REPORT_STAT, &s), 0);
    EXPECT_EQ(s, 0u);
    ASSERT_EQ(ioctl(ZUROZO_RESET_ISP, &high), 0);
    kz_sdio_chip_panic(chip); // through the chip: a rising edge of reset-out
    // The panic reaches the driver through the socket, so it arrives some time later. Polling is
    // used to wait for it because poll leaves the event pending, whereas a status report would
    // consume it.
    waitUntil([&] {
        struct pollfd p = {fd, POLLIN, 0};
        return kz_dev_poll(&p, 1, 0) == 1;
    });
    EXPECT_EQ(ioctl(ZUROZO_REPORT_STAT, &s), 0);
    EXPECT_EQ(s, ZUROZO_STAT_RESET);
}

TEST_F(SdioHost, OpenClearsTheInterruptAndResetCountersNotNotify)
{
    bind();
    interrupt();
    kz_sdio_sim_gpio_edge(KZ_SDIO_SIM_GPIO_NOTIFY);
    kz_sdio_sim_gpio_edge(KZ_SDIO_SIM_GPIO_RESET_OUT);
    kz_osal_user_log_clear();
    // The first descriptor is still open. The counters belong to the one device state and not to
    // an open file, so this second open clears them for both.
    int fd2 = kz_dev_open(KZ_SDIO_HOST_NODE, O_RDWR);
    ASSERT_GE(fd2, 0);
    // The comparison covers the whole log, so opening must print exactly these three lines in this
    // order.
    EXPECT_STREQ(kz_osal_user_log(), "sdio_irq_event = 0\nreset_irq_event = 0\nnotify_irq_event = 1\n");
    uint32_t s = 0;
    EXPECT_EQ(kz_dev_ioctl(fd2, ZUROZO_REPORT_STAT, &s), 0);
    EXPECT_EQ(s, ZUROZO_STAT_NOTIFY);
    kz_dev_close(fd2);
}

TEST_F(SdioHost, TransfersAndInitNeedTheBoundFunction)
{
    uint8_t buf[64];
    memset(buf, 0x5a, sizeof buf);
    // Neither 0 nor 1, so the check below proves that the request wrote its answer.
    uint32_t presence = 7;
    EXPECT_EQ(ioctl(ZUROZO_SDIO_CHECK, &presence), 0);
    EXPECT_EQ(presence, 0u);
    EXPECT_EQ(xfer(true, buf, sizeof buf), -EIO);
    EXPECT_EQ(xfer(false, buf, sizeof buf), -EIO);
    EXPECT_EQ(ioctl(ZUROZO_SDIO_INIT, nullptr), -EIO);
    EXPECT_EQ(ioctl(ZUROZO_ENABLE_SDIO_IO, nullptr), -EIO);
    uint8_t got[64];
    // Nothing may have reached the chip from the write that was refused above.
    EXPECT_EQ(kz_sdio_chip_read(chip, got, sizeof got, 0), -1);

    bind();
    EXPECT_EQ(ioctl(ZUROZO_SDIO_CHECK, &presence), 0);
    EXPECT_EQ(presence, 1u);
    EXPECT_EQ(regLog(), kInitSequence); // the probe's set-up
    for (unsigned long req : {ZUROZO_SDIO_INIT, ZUROZO_ENABLE_SDIO_IO}) {
        kz_sdio_sim_reg_log_clear();
        EXPECT_EQ(ioctl(req, nullptr), 0);
        EXPECT_EQ(regLog(), kInitSequence);
    }
    // Multiplying by 7 gives 64 different bytes even after wrapping at 256 (i = 37 gives 259,
    // stored as 3), so shifted or repeated data fails the comparison.
    for (unsigned i = 0; i < sizeof buf; i++)
        buf[i] = uint8_t(i * 7);
    EXPECT_EQ(xfer(true, buf, sizeof buf), 64);
    memset(got, 0, sizeof got);
    EXPECT_EQ(kz_sdio_chip_read(chip, got, sizeof got, -1), 64);
    EXPECT_EQ(memcmp(got, buf, sizeof buf), 0);
    // A read returns the presented reply, zeros past its end, as often as
    // it is read.
    const uint8_t reply[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(kz_sdio_chip_reply(chip, reply, sizeof reply, 0), 0);
    for (int i = 0; i < 2; i++) {
        uint8_t back[8];
        // The filler is not zero, so the three zeros expected after the 5-byte reply must come
        // from the read itself.
        memset(back, 0xee, sizeof back);
        EXPECT_EQ(xfer(false, back, sizeof back), 8);
        const uint8_t want[8] = {1, 2, 3, 4, 5, 0, 0, 0};
        EXPECT_EQ(memcmp(back, want, 8), 0);
    }
    // The chip gone from the bus (reset low, rescan): -5 again.
    uint32_t low = 0;
    ASSERT_EQ(ioctl(ZUROZO_RESET_ISP, &low), 0);
    rescan();
    EXPECT_EQ(kz_sdio_sim_bound(), 0);
    EXPECT_EQ(xfer(true, buf, sizeof buf), -EIO);
    EXPECT_EQ(ioctl(ZUROZO_SDIO_CHECK, &presence), 0);
    EXPECT_EQ(presence, 0u);
}

TEST_F(SdioHost, InterruptIsAcknowledgedInTheFunctionRegisters)
{
    bind();
    kz_sdio_sim_reg_log_clear();
    interrupt();
    // Two rounds, each reading the register and writing the same value back. The log is complete
    // here because interrupt() returns only after the handler has.
    EXPECT_EQ(regLog(), "r 1 8 01\nw 1 8 01\nr 1 8 01\nw 1 8 01\n");
}

TEST_F(SdioHost, WriteDropsAStaleInterruptAndStillSends)
{
    bind();
    interrupt();
    kz_osal_user_log_clear();
    uint8_t buf[64] = {9};
    EXPECT_EQ(xfer(true, buf, sizeof buf), 64);
    EXPECT_TRUE(logHas("write sdio_irq_event !=0 sdio_zurozo_write"));
    uint8_t got[64];
    EXPECT_EQ(kz_sdio_chip_read(chip, got, sizeof got, -1), 64);
    // The dropped interrupt no longer ends a wait.
    kz_clock_set_manual(0);
    auto f = std::async(std::launch::async, [&] { return ioctl(ZUROZO_SYNC_DL, nullptr); });
    waitUntil([] { return kz_sdio_sim_waiters() == 1; });
    kz_clock_advance_us(2000 * 1000);
    EXPECT_EQ(f.get(), -ETIMEDOUT);
}

TEST_F(SdioHost, CountsUpToTheTransferBuffer)
{
    bind();
    // One byte over the limit. Such a count is refused as a whole, not shortened to fit.
    std::vector<uint8_t> big(ZUROZO_XFER_MAX + 1, 0x33);
    kz_osal_user_log_clear();
    EXPECT_EQ(xfer(true, big.data(), big.size()), -EINVAL);
    EXPECT_EQ(xfer(false, big.data(), big.size()), -EINVAL);
    EXPECT_EQ(big[ZUROZO_XFER_MAX], 0x33);
    // One byte larger than the longest allowed block, so a block that arrived too long would show
    // in the returned count.
    std::vector<uint8_t> got(ZUROZO_XFER_MAX + 1);
    EXPECT_EQ(kz_sdio_chip_read(chip, got.data(), got.size(), 0), -1);
    // Marks the last byte that may be sent, so losing the tail of a full-size block fails the
    // memcmp.
    big[ZUROZO_XFER_MAX - 1] = 0x44;
    EXPECT_EQ(xfer(true, big.data(), ZUROZO_XFER_MAX), ZUROZO_XFER_MAX);
    EXPECT_EQ(kz_sdio_chip_read(chip, got.data(), got.size(), -1), ZUROZO_XFER_MAX);
    EXPECT_EQ(memcmp(got.data(), big.data(), ZUROZO_XFER_MAX), 0);
    // A chip that has not taken its block refuses the next one.
    EXPECT_EQ(xfer(true, big.data(), 16), 16);
    EXPECT_EQ(xfer(true, big.data(), 16), -EIO);
    // An unreadable source sends nothing.
    EXPECT_EQ(kz_sdio_chip_read(chip, got.data(), got.size(), -1), 16);
    kz_osal_user_fault(big.data(), 16, KZ_OSAL_USER_UNREADABLE);
    EXPECT_EQ(xfer(true, big.data(), 16), -EFAULT);
    EXPECT_EQ(kz_sdio_chip_read(chip, got.data(), got.size(), 0), -1);
}

TEST_F(SdioHost, TestAttributes)
{
    char page[4096];
    EXPECT_EQ(kz_sdio_sim_attr_show("read_write_byte", page), -2); // not bound: no attributes
    bind();
    std::vector<uint8_t> got(ZUROZO_TEST_BLOCK);
    // Stores fill their size with the byte; unparsable text sends nothing.
    for (auto a : {std::make_pair("read_write_byte", ZUROZO_TEST_BYTES),
                   std::make_pair("read_write_block", ZUROZO_TEST_BLOCK)}) {
        SCOPED_TRACE(a.first);
        EXPECT_EQ(kz_sdio_sim_attr_store(a.first, "zz\n", 3), -EINVAL);
        EXPECT_EQ(kz_sdio_sim_attr_store(a.first, "", 0), -EINVAL);
        EXPECT_EQ(kz_sdio_chip_read(chip, got.data(), got.size(), 0), -1);
        // The text is hexadecimal. The store returns the length of the text it consumed, 3, and
        // not the 64 or 65536 bytes it sends.
        EXPECT_EQ(kz_sdio_sim_attr_store(a.first, "a5\n", 3), 3);
        ASSERT_EQ(kz_sdio_chip_read(chip, got.data(), got.size(), -1), a.second);
        EXPECT_EQ(got[0], 0xa5);
        EXPECT_EQ(got[a.second - 1], 0xa5);
    }
    std::vector<uint8_t> reply(ZUROZO_TEST_BLOCK, 0x07);
    reply[0] = 0xa5;
    ASSERT_EQ(kz_sdio_chip_reply(chip, reply.data(), reply.size(), 0), 0);
    // Each byte becomes two characters, each a half-byte added to '0' with no switch to letters.
    // So 0xa5 gives ':' (48 + 10 = 58) and '5', and 0x07 gives "07". 64 bytes make 128 characters,
    // and the loop puts the '7' at the odd positions from 3 to 127.
    std::string want = ":5" + std::string(126, '0');
    for (size_t i = 3; i < want.size(); i += 2)
        want[i] = '7';
    memset(page, 'x', sizeof page);
    EXPECT_EQ(kz_sdio_sim_attr_show("read_write_byte", page), 128);
    EXPECT_EQ(std::string(page, 128), want);
    memset(page, 'x', sizeof page);
    // The block attribute shows the same 128 characters and adds a newline, hence 129.
    EXPECT_EQ(kz_sdio_sim_attr_show("read_write_block", page), 129);
    EXPECT_EQ(std::string(page, 129), want + "\n");
    // A block read that fails shows its error line and counts just that.
    std::vector<uint8_t> out(16);
    EXPECT_EQ(xfer(true, out.data(), out.size()), 16); // no reply since
    // Zeroed and not filled with 'x', because the page is read as a terminated string below.
    memset(page, 0, sizeof page);
    ssize_t n = kz_sdio_sim_attr_show("read_write_block", page);
    // 110 is ETIMEDOUT on Linux: no reply is there to read, since a new block was sent after the
    // last one.
    EXPECT_EQ(std::string(page), "read block error ret = -110\n");
    EXPECT_EQ(n, ssize_t(strlen(page)));
}

// Does not use the fixture, whose SetUp() expects a load that succeeds. Each row makes one step of
// the probe fail, and nothing may stay held afterwards, so everything acquired before that step
// has to be released again.
TEST(SdioHostProbe, EachFailureIsUndone)
{
    kztest::TempRoot root;
    const struct {
        const char *drop;
        const char *inject;
        const char *line;
    } rows[] = {
        {"zurozo_notify", nullptr, "reading notify failed\n"},
        {"reset_out_zurozo", nullptr, "reading rreset_out_zurozo failed\n"},
        {"reset_zurozo", nullptr, "reading reset_zurozo failed\n"},
        {nullptr, "gpio_request:40", "zurozo_notify gpio request failed\nzurozo_gpio_init failed\n"},
        {nullptr, "gpio_dir:40", "gpio_direction_input notify failed\nzurozo_gpio_init failed\n"},
        {nullptr, "gpio_request:41", "reset_zurozo gpio request failed\nzurozo_gpio_init failed\n"},
        {nullptr, "gpio_dir:41", "gpio_direction_output reset_zurozo failed\nzurozo_gpio_init failed\n"},
        {nullptr, "gpio_request:42", "reset_out_zurozo gpio request failed\nzurozo_gpio_init failed\n"},
        {nullptr, "gpio_dir:42", "gpio_direction_input reset_out_zurozo failed\nzurozo_gpio_init failed\n"},
        {nullptr, "irq:104", "irq_notify gpio interrupt failed\nzurozo_gpio_interrupt_register failed\n"},
        {nullptr, "irq:106", "reset_out_zurozo gpio interrupt failed\nzurozo_gpio_interrupt_register failed\n"},
        {nullptr, "class", "class_create failed \n"},
        {nullptr, "region", "failed to allocate char device region\n"},
        {nullptr, "cdev", nullptr},
        {nullptr, "device", nullptr},
        {nullptr, "sdio_driver", nullptr},
    };
    for (const auto &r : rows) {
        // Each row sets exactly one of drop and inject, so the trace always has a name to show.
        SCOPED_TRACE(r.drop ? r.drop : r.inject);
        kz_osal_user_log_clear();
        if (r.drop)
            kz_sdio_sim_drop_property(r.drop);
        if (r.inject)
            kz_sdio_sim_inject(r.inject);
        EXPECT_NE(kz_sdio_sim_load(), 0);
        EXPECT_EQ(kz_sdio_sim_held(), 0);
        // A row without a line checks only the failure and the release, not a message.
        if (r.line) {
            EXPECT_TRUE(logHas(r.line)) << kz_osal_user_log();
        }
        EXPECT_LT(kz_dev_open(KZ_SDIO_HOST_NODE, O_RDWR), 0);
        // Cleared only after the open, so that the open is tried with the failure still in place.
        kz_sdio_sim_drop_property(nullptr);
        kz_sdio_sim_inject(nullptr);
    }
    // And then it loads, holds its lines, interrupts and device, and gives
    // them all back at unload.
    ASSERT_EQ(kz_sdio_sim_load(), 0);
    // Ten in all. A change to what the probe acquires has to change this sum, and a new step that
    // can fail needs its own row above.
    EXPECT_EQ(kz_sdio_sim_held(), 3 + 2 + 4 + 1);
    kz_sdio_sim_unload();
    EXPECT_EQ(kz_sdio_sim_held(), 0);
}

} // namespace

// A root whose socket path would not fit a socket address: refused, with a
// message, by both halves.
TEST(SdioSocket, PathTooLongForASocketAddressIsRefused)
{
    kztest::TempRoot root;
    // The last component alone is 120 characters, while a Linux socket address holds 108 bytes of
    // path, so this is too long wherever the temporary root lies.
    std::string deep = root.dir() + "/" + std::string(120, 'd');
    setenv("KZ_ROOT", deep.c_str(), 1);
    kz_root_reload();
    EXPECT_EQ(kz_sdio_chip_listen(), nullptr);
    // Back to the short root: listening must work again, which shows that the refusal left nothing
    // behind that blocks a later attempt.
    setenv("KZ_ROOT", root.dir().c_str(), 1);
    kz_root_reload();
    kz_sdio_chip *chip = kz_sdio_chip_listen();
    EXPECT_NE(chip, nullptr);
    kz_sdio_chip_close(chip);
}
