// kz_rtc against the board's clock model on the platform clock's manual
// mode: day counts against GNU date, set time with its carry, the range,
// the alarm and its interrupt, both probes, failed probes undone, and a read
// across a tick.
#include "kz_board_regs.h"
#include "kz_clock_testing.h"
#include "kz_osal_user.h"
#include "kz_rtc.h"
#include "kz_test.h"

#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Checks the RTC driver's day arithmetic and its clock, alarm, interrupt and probe paths against a
// modelled board whose time moves by hand. The fixture resets the board and adds a device with two
// memory blocks and an interrupt; a test then binds the driver, fetches its operations and
// compares registers and returned times. Calls that sleep run in a worker thread while the test
// thread moves the clock to each wake time, so durations are exact. A test must probe before it
// uses the operations, which are null until then.
struct Hms {
    int year, mon, mday, hour, min, sec; // mon 1-12
};

// Shifts into the kernel's form: years count from 1900 and months from 0, so 2024-02-28 becomes
// year 124, month 1, day 28. The weekday stays 0. Nothing is range-checked, so that bad dates
// reach the driver as they are.
rtc_time tm_of(const Hms &t)
{
    rtc_time tm = {};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.mon - 1;
    tm.tm_mday = t.mday;
    tm.tm_hour = t.hour;
    tm.tm_min = t.min;
    tm.tm_sec = t.sec;
    return tm;
}

// Undoes the two offsets of tm_of, so expected times can be written as plain dates. A four-digit
// year gives 19 characters, well inside the buffer.
std::string text(const rtc_time &tm)
{
    char b[48];
    snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    return b;
}

// Runs f in a thread of its own and advances the manual clock to each of
// its sleeps' ends: the platform time it took.
template <class F> uint64_t clocked(F f)
{
    uint64_t t0 = kz_clock_us();
    // Written by the worker and read by the loop below, hence atomic.
    std::atomic<bool> done{false};
    std::thread t([&] {
        f();
        done = true;
    });
    while (!done.load()) {
        // The clock moves when a thread sleeps and its wake time lies ahead. Otherwise f is still
        // running, or has been woken and not yet gone on, and the loop yields to it.
        uint64_t wake = kz_clock_next_wake_us(), now = kz_clock_us();
        if (kz_clock_sleepers() > 0 && wake > now)
            kz_clock_advance_us(wake - now);
        else
            std::this_thread::yield();
    }
    t.join();
    // f's own running time does not count, so the result is the sum of its sleeps and can be
    // compared for equality.
    return kz_clock_us() - t0;
}

// Holds the device, its resources and what the last probe gave. The device points into res, so
// both must live until TearDown has removed it.
class Rtc : public ::testing::Test {
protected:
    void SetUp() override
    {
        kz_clock_set_manual(kz_clock_us()); // whole microseconds: sleeps end on them
        kz_osal_user_board_reset();
        kz_osal_user_log_clear();
        kz_osal_user_inject_clear();
        // Resource ends are inclusive, hence the minus 1. The order matters to
        // AFailedProbeUndoesWhatItTook, which drops resources from the end by lowering the count.
        res[0] = {KZ_BOARD_RTC_BASE, KZ_BOARD_RTC_BASE + KZ_BOARD_RTC_SIZE - 1, "rtc", IORESOURCE_MEM};
        res[1] = {KZ_BOARD_RTC_AON_BASE, KZ_BOARD_RTC_AON_BASE + KZ_BOARD_RTC_AON_SIZE - 1, "aon", IORESOURCE_MEM};
        res[2] = {KZ_BOARD_RTC_IRQ, KZ_BOARD_RTC_IRQ, "irq", IORESOURCE_IRQ};
        pdev.name = "rtc";
        pdev.id = -1;
        pdev.dev.init_name = "rtc";
        pdev.resource = res;
        pdev.num_resources = 3;
        kz_osal_user_add_device(&pdev, KZ_RTC_NAME);
    }
    void TearDown() override
    {
        // Removal may sleep, and on a manual clock a sleep ends when someone advances it.
        clocked([&] { kz_osal_user_remove_device(&pdev); });
        kz_osal_user_inject_clear();
        kz_clock_set_speed(1.0);
    }
    // Returns what the bind reports, 1 when the device was taken, and keeps the platform time it
    // took in probe_us. The operations and their device are fetched afresh, since each bind may
    // register a new clock.
    int probe()
    {
        int n = 0;
        probe_us = clocked([&] { n = kz_osal_user_bind(&kz_rtc_driver); });
        ops = kz_osal_user_rtc(&dev, nullptr, nullptr);
        return n;
    }
    // Uses EXPECT because ASSERT needs a function returning void. A failed read is recorded and
    // gives 0.
    static uint32_t reg(uint32_t off)
    {
        uint32_t v = 0;
        EXPECT_EQ(kz_osal_user_reg_read(KZ_BOARD_RTC_BASE + off, &v), 0);
        return v;
    }
    // A failed ASSERT here leaves this helper but not the test that called it.
    static void set_reg(uint32_t off, uint32_t v) { ASSERT_EQ(kz_osal_user_reg_write(KZ_BOARD_RTC_BASE + off, v), 0); }
    // Loads a time into the clock as the hardware's load control does.
    static void load_clock(uint32_t days, int hour, int min, int sec)
    {
        // The seconds register holds the value shifted left by two, so 59 is stored as 236; the
        // other fields are stored plain.
        set_reg(RTC_SET_SEC, uint32_t(sec) << 2);
        set_reg(RTC_SET_MIN, uint32_t(min));
        set_reg(RTC_SET_HOUR, uint32_t(hour));
        set_reg(RTC_SET_DAY, days);
        // The load control goes through 0 to KZ_RTC_LOADED after the four fields are in place, so
        // the time taken over is the complete new one.
        set_reg(RTC_LOAD, 0);
        set_reg(RTC_LOAD, KZ_RTC_LOADED);
    }
    // Needs a successful probe first. The read is called without clocked, so it must not sleep:
    // nobody would advance the clock.
    std::string now()
    {
        rtc_time tm = {};
        EXPECT_EQ(ops->read_time(dev, &tm), 0);
        return text(tm);
    }

    struct resource res[3];
    struct platform_device pdev = {};
    const struct rtc_class_ops *ops = nullptr;
    struct device *dev = nullptr;
    uint64_t probe_us = 0;
};

// Needs no board, as both conversions work on their arguments alone. Each day goes to a date and
// back, with GNU date as the independent judge.
TEST(RtcDays, DayCountsGiveGnuDatesAndBack)
{
    // The days sit on both sides of month, leap-day and year ends: 789 is 1972-02-29 and 790 the
    // day after, 11016 is 2000-02-29, and 47481 is 2099-12-31, the last day in range.
    const unsigned days[] = {0,     1,     30,    31,    58,    59,    364,   365,   789,   790,   1095,  1154,
                             10956, 10957, 11016, 11017, 11322, 11323, 47116, 47481, 12477, 36524, 36525, 20454};
    std::ostringstream cmd;
    // One shell command prints a date and weekday for each day, in the order in which the loop
    // below reads them.
    for (unsigned d : days)
        cmd << "date -u -d @" << uint64_t(d) * 86400 << " '+%F %u'; ";
    std::istringstream out(kztest::run(cmd.str()));
    for (unsigned d : days) {
        std::string date;
        int wday = 0;
        // Stops the test if the output runs short, since every later pair would be missing too.
        ASSERT_TRUE(out >> date >> wday);
        rtc_time tm = {};
        convertfromdays(d, &tm);
        char got[48];
        snprintf(got, sizeof got, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        EXPECT_EQ(got, date) << "day " << d;
        // GNU date numbers Sunday 7 and the kernel numbers it 0; the remainder maps one to the
        // other and leaves Monday to Saturday alone.
        EXPECT_EQ(tm.tm_wday, wday % 7) << "day " << d;
        EXPECT_EQ(convert2days(&tm), int(d)) << "day " << d;
    }
    // The nearest dates on either side of the range, 1970 to 2099.
    rtc_time tm = tm_of({2100, 1, 1, 0, 0, 0});
    EXPECT_EQ(convert2days(&tm), -22);
    tm = tm_of({1969, 12, 31, 0, 0, 0});
    EXPECT_EQ(convert2days(&tm), -22);
}

TEST_F(Rtc, SetTimeWritesTwoSecondsOnAndReadsBack)
{
    ASSERT_EQ(probe(), 1);
    // The registers hold the asked time plus two seconds. 23:59:58 on 2023-12-31 becomes 00:00:00
    // on day 19723, carrying through minute, hour, day and year; 12:34:10 becomes 12:34:12 with no
    // carry.
    struct Case {
        Hms set;
        uint32_t sec, min, hour, day; // the set registers
        const char *read;             // read right after the set's 2.02 s
    } cases[] = {
        {{2023, 12, 31, 23, 59, 58}, 0, 0, 0, 19723, "2024-01-01 00:00:01"},
        {{2024, 2, 28, 23, 59, 59}, 1, 0, 0, 19782, "2024-02-29 00:00:02"},
        {{2024, 3, 1, 10, 59, 59}, 1, 0, 11, 19783, "2024-03-01 11:00:02"},
        {{2024, 3, 1, 12, 34, 58}, 0, 35, 12, 19783, "2024-03-01 12:35:01"},
        {{2024, 3, 1, 12, 34, 10}, 12, 34, 12, 19783, "2024-03-01 12:34:13"},
        {{1970, 1, 1, 9, 0, 0}, 2, 0, 9, 0, "1970-01-01 09:00:03"},
        {{2099, 12, 31, 23, 59, 56}, 58, 59, 23, 47481, "2099-12-31 23:59:59"},
    };
    for (const Case &c : cases) {
        rtc_time tm = tm_of(c.set);
        SCOPED_TRACE(text(tm));
        int r = -1;
        uint64_t took = clocked([&] { r = ops->set_time(dev, &tm); });
        EXPECT_EQ(r, 0);
        // Any added or dropped sleep in the set path changes this figure.
        EXPECT_EQ(took, 2020000u);
        EXPECT_EQ(reg(RTC_SET_SEC), c.sec << 2);
        EXPECT_EQ(reg(RTC_SET_MIN), c.min);
        EXPECT_EQ(reg(RTC_SET_HOUR), c.hour);
        EXPECT_EQ(reg(RTC_SET_DAY), c.day);
        EXPECT_EQ(reg(RTC_LOAD), KZ_RTC_LOADED);
        // No platform time passes between the set's end and this read, so the reading is one
        // second past the loaded time: 58 loaded at 23:59 reads as 23:59:59.
        EXPECT_EQ(now(), c.read);
    }
}

TEST_F(Rtc, DatesOutsideTheRangeWriteNothing)
{
    ASSERT_EQ(probe(), 1);
    // A year past each end of the range, a leap day in a common year, and hour 24.
    const Hms bad[] = {{2100, 1, 1, 0, 0, 0}, {1969, 12, 31, 23, 59, 59}, {2023, 2, 29, 0, 0, 0}, {2023, 1, 1, 24, 0, 0}};
    for (const Hms &b : bad) {
        rtc_time tm = tm_of(b);
        SCOPED_TRACE(text(tm));
        // A marker in the first and last field of both register groups, so that even a partial
        // write would show.
        for (uint32_t off : {RTC_SET_SEC, RTC_SET_DAY, RTC_ALM_SEC, RTC_ALM_DAY})
            set_reg(off, 0xABCD);
        // Set beforehand so that the 0 expected at the end proves a write by the alarm path.
        set_reg(RTC_ALM_LOAD, 1);
        int r = 0;
        clocked([&] { r = ops->set_time(dev, &tm); });
        EXPECT_EQ(r, -22);
        rtc_wkalrm a = {};
        a.enabled = 1;
        a.time = tm;
        clocked([&] { r = ops->set_alarm(dev, &a); });
        EXPECT_EQ(r, -22);
        for (uint32_t off : {RTC_SET_SEC, RTC_SET_DAY, RTC_ALM_SEC, RTC_ALM_DAY})
            EXPECT_EQ(reg(off), 0xABCDu);
        EXPECT_EQ(reg(RTC_ALM_LOAD), 0u); // cleared before the check
    }
}

TEST_F(Rtc, AlarmReadsBackAndItsInterruptReportsOneEvent)
{
    ASSERT_EQ(probe(), 1);
    // A new clock: the alarm is masked, read as disabled at day 0 (08:00 by
    // the early-hours rule).
    rtc_wkalrm a = {};
    EXPECT_EQ(ops->read_alarm(dev, &a), 0);
    EXPECT_EQ(a.enabled, 0);
    EXPECT_EQ(text(a.time), "1970-01-01 08:00:00");

    // A known time from which the alarm below is three seconds away.
    load_clock(19723, 12, 0, 0); // 2024-01-01 12:00:00
    rtc_wkalrm set = {};
    set.enabled = 1;
    set.time = tm_of({2024, 1, 1, 12, 0, 3});
    int r = -1;
    // The set itself uses 1.04 s of those three seconds, so the alarm is still ahead when it
    // returns.
    EXPECT_EQ(clocked([&] { r = ops->set_alarm(dev, &set); }), 1040000u);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(reg(RTC_ALM_ENABLE), 0x1Fu);
    EXPECT_EQ(reg(RTC_ALM_MASK), 0u);
    a = {};
    EXPECT_EQ(ops->read_alarm(dev, &a), 0);
    EXPECT_EQ(a.enabled, 1);
    EXPECT_EQ(text(a.time), "2024-01-01 12:00:03");

    // Not yet: the line is not ours to handle.
    EXPECT_EQ(reg(RTC_INT_STATUS) & 1u, 0u);
    // The handler is called directly with the driver record that probe stored. With the status bit
    // clear it must decline, as a handler on a shared line has to.
    EXPECT_EQ(axi_rtc_interrupt(int(KZ_BOARD_RTC_IRQ), kz_kapi_get_drvdata(&pdev.dev)), IRQ_NONE);
    kz_clock_advance_us(2000000); // 12:00:04 now
    EXPECT_EQ(reg(RTC_INT_STATUS) & 1u, 1u);
    int fired = 0;
    // The handler spends 5 ms of platform time, so it too has to run under clocked.
    EXPECT_EQ(clocked([&] { fired = kz_osal_user_fire_irq(KZ_BOARD_RTC_IRQ); }), 5000u);
    EXPECT_EQ(fired, 1);
    unsigned long events = 0, flags = 0;
    kz_osal_user_rtc(nullptr, &events, &flags);
    EXPECT_EQ(events, 1u);
    EXPECT_EQ(flags, 0xA0u);
    EXPECT_EQ(reg(RTC_INT_STATUS) & 1u, 0u);
    EXPECT_EQ(reg(RTC_INT_CLEAR), 0u);
    // The status was cleared by the first run, so a repeated call declines and the event count
    // stays at 1.
    EXPECT_EQ(axi_rtc_interrupt(int(KZ_BOARD_RTC_IRQ), kz_kapi_get_drvdata(&pdev.dev)), IRQ_NONE);
    kz_osal_user_rtc(nullptr, &events, nullptr);
    EXPECT_EQ(events, 1u);

    // Disabled: read back as not enabled, and no interrupt when due.
    set.enabled = 0;
    set.time = tm_of({2024, 1, 1, 12, 0, 10});
    clocked([&] { r = ops->set_alarm(dev, &set); });
    EXPECT_EQ(r, 0);
    // Disabled leaves 1 in the enable register, against 0x1F when enabled.
    EXPECT_EQ(reg(RTC_ALM_ENABLE), 1u);
    a = {};
    EXPECT_EQ(ops->read_alarm(dev, &a), 0);
    EXPECT_EQ(a.enabled, 0);
    // A disabled alarm reads as day 0 and not as the 12:00:10 just given, with the early-hours
    // rule turning hour 0 into 8.
    EXPECT_EQ(text(a.time), "1970-01-01 08:00:00");
    // Ten seconds carry the clock well past 12:00:10.
    kz_clock_advance_us(10000000);
    EXPECT_EQ(reg(RTC_INT_STATUS) & 1u, 0u);
}

TEST_F(Rtc, ProbeInitialisesANewClockOnlyAndWritesTheSetupWordAlways)
{
    // Bits set beforehand show that probe adds to these registers and keeps what was there: 0x11
    // becomes 0x400011, and 0x3 becomes 0xF803.
    ASSERT_EQ(kz_osal_user_reg_write(KZ_BOARD_RTC_AON_BASE + RTC_AON_CTRL, 0x11), 0);
    set_reg(RTC_CFG_15C, 0x3);
    ASSERT_EQ(probe(), 1);
    // A new clock takes 225 ms and an initialised one 65 ms, so initialisation accounts for 160
    // ms.
    EXPECT_EQ(probe_us, 225000u);
    uint32_t aon = 0;
    kz_osal_user_reg_read(KZ_BOARD_RTC_AON_BASE + RTC_AON_CTRL, &aon);
    EXPECT_EQ(aon, 0x400011u);
    EXPECT_EQ(reg(RTC_SETUP), KZ_RTC_SETUP_WORD);
    EXPECT_EQ(reg(RTC_CFG_15C), 0xF803u);
    EXPECT_EQ(reg(RTC_CFG_168), 0u);
    EXPECT_EQ(reg(RTC_CFG_174), 1u);
    EXPECT_EQ(reg(RTC_ALM_ENABLE), 1u);
    EXPECT_EQ(reg(RTC_LOAD), KZ_RTC_LOADED);
    EXPECT_EQ(reg(RTC_INIT_RESET), 1u);
    EXPECT_EQ(reg(RTC_ALM_MASK), 1u);
    for (uint32_t off : {RTC_INIT_0F0, RTC_INIT_0FC, RTC_INIT_12C})
        EXPECT_EQ(reg(off), 1u);
    EXPECT_EQ(reg(RTC_ALM_DAY), 70u);
    EXPECT_EQ(reg(RTC_ALM_LOAD), 0u);

    // An initialised clock keeps its time and settings over a probe.
    clocked([&] { kz_osal_user_unbind(&kz_rtc_driver); });
    // load_clock leaves KZ_RTC_LOADED in the load control, and that value is what makes the next
    // probe treat the clock as initialised.
    load_clock(19723, 12, 0, 0);
    // These differ from what the first probe wrote, so any rewriting by the second would be seen.
    // Of the four, just the setup word is expected to come back.
    for (uint32_t off : {RTC_INIT_0F0, RTC_INIT_RESET, RTC_ALM_MASK, RTC_SETUP})
        set_reg(off, 0);
    set_reg(RTC_ALM_DAY, 123);
    ASSERT_EQ(probe(), 1);
    EXPECT_EQ(probe_us, 65000u);
    EXPECT_EQ(reg(RTC_SETUP), KZ_RTC_SETUP_WORD);
    for (uint32_t off : {RTC_INIT_0F0, RTC_INIT_RESET, RTC_ALM_MASK})
        EXPECT_EQ(reg(off), 0u);
    EXPECT_EQ(reg(RTC_ALM_DAY), 123u);
    // The 65 ms probe stays within one second, so the loaded time still reads unchanged.
    EXPECT_EQ(now(), "2024-01-01 12:00:00");
}

// On day 0 an hour below 8 is raised to 8 while minutes and seconds stay. Hours 8 and 9 mark the
// edge, and day 1 at hour 3 shows that other days are left alone.
TEST_F(Rtc, EarlyHoursOfDayZeroReadAsEight)
{
    ASSERT_EQ(probe(), 1);
    const struct {
        uint32_t day;
        int hour;
        const char *read;
    } cases[] = {
        {0, 3, "1970-01-01 08:04:05"}, {0, 7, "1970-01-01 08:04:05"}, {0, 8, "1970-01-01 08:04:05"},
        {0, 9, "1970-01-01 09:04:05"}, {1, 3, "1970-01-02 03:04:05"},
    };
    for (const auto &c : cases) {
        load_clock(c.day, c.hour, 4, 5);
        EXPECT_EQ(now(), c.read);
    }
}

// Each case carries one field further, from minute to year. A torn read would mix the two times,
// such as 12:34:00 or 12:35:59 for the first case.
TEST_F(Rtc, AReadAcrossATickIsNotTorn)
{
    ASSERT_EQ(probe(), 1);
    const struct {
        uint32_t day;
        int hour, min, sec;
        const char *after;
    } cases[] = {
        {19723, 12, 34, 59, "2024-01-01 12:35:00"},
        {19723, 12, 59, 59, "2024-01-01 13:00:00"},
        {19723, 23, 59, 59, "2024-01-02 00:00:00"},
        {19722, 23, 59, 59, "2024-01-01 00:00:00"}, // New Year's Eve
    };
    for (const auto &c : cases)
        for (uint32_t after = 1; after <= 4; after++) {
            // The tick is placed after each of the first four register reads in turn, so it falls
            // between different pairs of fields.
            SCOPED_TRACE(std::string(c.after) + ", tick after read " + std::to_string(after));
            load_clock(c.day, c.hour, c.min, c.sec);
            ASSERT_EQ(kz_osal_user_set_input(KZ_BOARD_IN_RTC_TICK, after, 1), 0);
            EXPECT_EQ(now(), c.after);
        }
}

TEST_F(Rtc, AFailedProbeUndoesWhatItTook)
{
    // One resource lacks the second block and two lack the interrupt. The injected failures hit a
    // mapping, the interrupt request, the clock's registration and the allocation.
    const struct {
        const char *inject;
        int num_res; // resources the device has
        int ret;
        const char *line;
    } cases[] = {
        {nullptr, 1, -12, nullptr},
        {"ioremap:0x02301000", 3, -12, nullptr},
        {nullptr, 2, -6, "no irq resource"},
        {"irq:0x00000005", 3, -16, "request irq failed"},
        {"rtc_register", 3, -19, nullptr},
        {"kzalloc", 3, -12, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.inject ? c.inject : "resources");
        kz_osal_user_log_clear();
        if (c.inject)
            kz_osal_user_inject(c.inject);
        pdev.num_resources = u32(c.num_res);
        int r = 0;
        // Probe is called directly, not through a bind, so that its own error code can be checked.
        clocked([&] { r = axi_rtc_probe(&pdev); });
        kz_osal_user_inject_clear();
        EXPECT_EQ(r, c.ret);
        EXPECT_EQ(kz_kapi_get_drvdata(&pdev.dev), nullptr);
        if (c.line) {
            EXPECT_NE(std::string(kz_osal_user_log()).find(c.line), std::string::npos) << kz_osal_user_log();
        }
        // The line is free again: a probe with everything succeeds.
        pdev.num_resources = 3;
        // If the failed probe had kept the interrupt or a mapping, this one could fail.
        clocked([&] { r = axi_rtc_probe(&pdev); });
        EXPECT_EQ(r, 0);
        clocked([&] { r = axi_rtc_remove(&pdev); });
        // After removal no handler is left on the line, so firing it reaches none.
        EXPECT_EQ(kz_osal_user_fire_irq(KZ_BOARD_RTC_IRQ), 0);
    }
}

} // namespace
