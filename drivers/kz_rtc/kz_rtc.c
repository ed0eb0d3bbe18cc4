/*
 * kz_rtc: the always-on real-time clock as an RTC-class device. The clock
 * keeps seconds, minutes, hours and a day count since 1 January 1970; every
 * single register access is bracketed by the always-on domain's lock pair.
 */
#include "kz_rtc.h"

#ifdef __KERNEL__
#include <linux/string.h>
#else
#include <string.h>
#endif

/* Times the seconds are read again when they changed during a read. */
#define RTC_READ_RETRIES 3

/* Lets the kernel's RTC core read and set the time and one alarm, and turns the alarm interrupt
   into an RTC event. The probe maps two register windows, takes the interrupt, sets the block up,
   starts a clock that is not yet marked as loaded, and then registers the operations table. The
   operations reach the same per-device record through the driver data, while the interrupt handler
   gets it as its cookie. Times pass through a pair of day-count conversions on their way to and
   from the registers, and new values take effect through a timed load sequence, so setters sleep. */
static u32 rtc_rd(void __iomem *base, u32 off)
{
    u32 v;
    kz_special_rtc_lock();
    v = kz_kapi_readl((char __iomem *)base + off);
    kz_special_rtc_unlock();
    return v;
}

static void rtc_wr(void __iomem *base, u32 off, u32 value)
{
    kz_special_rtc_lock();
    kz_kapi_writel(value, (char __iomem *)base + off);
    kz_special_rtc_unlock();
}

/* Months count from 0, so day 1 of month 12 lies just past December and its day-of-year offset is
   the length of the year: 365 or 366. */
static unsigned int year_len(unsigned int year)
{
    return (unsigned int)KZ_OSAL_rtc_year_days(1, 12, year);
}

/* Sums the full years since 1970 and adds the offset within the current one: 5 February 1971 gives
   365 + 35 = 400. It checks the year but not the month or day, which rtc_days_of validates first. */
int convert2days(const struct rtc_time *tm)
{
    unsigned int year = (unsigned int)(tm->tm_year + 1900);
    unsigned int y;
    unsigned int days = 0;
    if (tm->tm_year + 1900 < 1970 || tm->tm_year + 1900 > 2099)
        return -22;
    for (y = 1970; y < year; y++)
        days += year_len(y);
    days += (unsigned int)KZ_OSAL_rtc_year_days((unsigned int)tm->tm_mday, (unsigned int)tm->tm_mon, year);
    /* The last accepted date, 31 December 2099, is day 47481, so the 16-bit mask loses nothing and
       the result cannot be mistaken for the negative error. */
    return (int)(days & 0xFFFFu);
}

/* Inverse of convert2days. Day 400 leaves 35 after 1970, which is tm_yday, then 4 after January,
   giving 5 February 1971. */
void convertfromdays(unsigned int days, struct rtc_time *tm)
{
    unsigned int year = 1970;
    unsigned int month = 0;
    unsigned int rest = days;
    while (rest >= year_len(year)) {
        rest -= year_len(year);
        year++;
    }
    tm->tm_yday = (int)rest;
    while (rest >= (unsigned int)KZ_OSAL_rtc_month_days(month, year)) {
        rest -= (unsigned int)KZ_OSAL_rtc_month_days(month, year);
        month++;
    }
    tm->tm_year = (int)year - 1900;
    tm->tm_mon = (int)month;
    tm->tm_mday = (int)rest + 1;
    /* Day 0 was a Thursday, weekday 4 when Sunday is 0. Day 400 gives 404 % 7 = 5, a Friday. */
    tm->tm_wday = (int)((days + 4) % 7);
}

/* The broken-down time of a clock reading, with the early-hours rule. */
static void rtc_fill(struct rtc_time *tm, u32 sec, u32 min, u32 hour, u32 days)
{
    convertfromdays(days, tm);
    tm->tm_sec = (int)sec;
    tm->tm_min = (int)min;
    tm->tm_hour = (int)hour;
    tm->tm_isdst = 0;
    /* On day 0 an hour from 0 to 7 is reported as 8, with minutes and seconds kept, so an all-zero
       reading becomes 1 January 1970 08:00:00. */
    if (days == 0 && hour <= 7)
        tm->tm_hour = 8;
}

static int axi_rtc_read_time(struct device *dev, struct rtc_time *tm)
{
    struct axi_rtc_dev *rd = (struct axi_rtc_dev *)kz_kapi_get_drvdata(dev);
    u32 sec, min, hour, days, again;
    int tries = 0;
    /* The seconds are read first and again after the other three: when they
     * changed, the clock ticked during the read and the four may belong to
     * two different seconds (23:59:59 read as 00:00:59 of the next day). */
    for (;;) {
        /* The seconds value starts at bit 2 of its register, so 59 is held as 236. Writers shift
           left by two to match. */
        sec = rtc_rd(rd->base0, RTC_CUR_SEC) >> 2;
        min = rtc_rd(rd->base0, RTC_CUR_MIN);
        hour = rtc_rd(rd->base0, RTC_CUR_HOUR);
        days = rtc_rd(rd->base0, RTC_CUR_DAY) & 0xFFFFu;
        again = rtc_rd(rd->base0, RTC_CUR_SEC) >> 2;
        /* The post-increment allows four passes in all. After the fourth the reading is accepted
           even if the seconds moved again, so the loop always ends. */
        if (again == sec || tries++ == RTC_READ_RETRIES)
            break;
    }
    rtc_fill(tm, sec, min, hour, days);
    return KZ_OSAL_TM_rtc_valid_tm(tm);
}

/* The day count of a time from user space: -22 for a date outside 1970 to
 * 2099 or a time that is not one. */
static int rtc_days_of(struct rtc_time *tm)
{
    if (tm->tm_year + 1900 < 1970 || tm->tm_year + 1900 > 2099 || KZ_OSAL_TM_rtc_valid_tm(tm) != 0)
        return -22;
    return convert2days(tm);
}

/* Blocks for about two seconds, and must therefore be called where sleeping is allowed. */
static int axi_rtc_set_time(struct device *dev, struct rtc_time *tm)
{
    struct axi_rtc_dev *rd = (struct axi_rtc_dev *)kz_kapi_get_drvdata(dev);
    int days = rtc_days_of(tm);
    u32 sec, min, hour;
    if (days < 0)
        return -22;
    /* The two seconds the load takes. */
    sec = (u32)tm->tm_sec + 2;
    min = (u32)tm->tm_min;
    hour = (u32)tm->tm_hour;
    /* Carries the added seconds upwards: 23:59:58 on day 400 becomes 00:00:00 on day 401. */
    if (sec >= 60) {
        sec -= 60;
        if (++min >= 60) {
            min = 0;
            if (++hour >= 24) {
                hour = 0;
                days++;
            }
        }
    }
    rtc_wr(rd->base0, RTC_SET_SEC, sec << 2);
    rtc_wr(rd->base0, RTC_SET_MIN, min);
    rtc_wr(rd->base0, RTC_SET_HOUR, hour);
    rtc_wr(rd->base0, RTC_SET_DAY, (u32)days & 0xFFFFu);
    KZ_OSAL_TM_msleep(20);
    /* The set registers are filled before the load register drops to 0 and then returns to
       KZ_RTC_LOADED. The 800 and 1200 ms waits make up the two seconds added above. The final
       value also tells a later probe that the clock is already running. */
    rtc_wr(rd->base0, RTC_LOAD, 0);
    KZ_OSAL_TM_msleep(800);
    rtc_wr(rd->base0, RTC_LOAD, KZ_RTC_LOADED);
    KZ_OSAL_TM_msleep(1200);
    return 0;
}

static int axi_rtc_alarm_irq_enable(struct device *dev, unsigned int enabled)
{
    struct axi_rtc_dev *rd = (struct axi_rtc_dev *)kz_kapi_get_drvdata(dev);
    rtc_wr(rd->base0, RTC_ALM_MASK, 0);
    /* axi_rtc_read_alarm compares this register with 0x1F to decide whether the alarm is on, so
       the two values must change together. */
    rtc_wr(rd->base0, RTC_ALM_ENABLE, enabled ? 0x1Fu : 1u);
    KZ_OSAL_TM_msleep(20);
    return 0;
}

static int axi_rtc_read_alarm(struct device *dev, struct rtc_wkalrm *alrm)
{
    struct axi_rtc_dev *rd = (struct axi_rtc_dev *)kz_kapi_get_drvdata(dev);
    u32 sec = 0, min = 0, hour = 0, days = 0;
    /* Enabled when unmasked and its interrupt on: the interrupt operation
     * always unmasks, so a disabled alarm shows in the enable register. */
    alrm->enabled = !(rtc_rd(rd->base0, RTC_ALM_MASK) & 1u) && rtc_rd(rd->base0, RTC_ALM_ENABLE) == 0x1Fu;
    /* A disabled alarm keeps the zeros, which rtc_fill turns into a valid date instead of stale
       register contents. */
    if (alrm->enabled) {
        sec = rtc_rd(rd->base0, RTC_ALM_SEC) >> 2;
        min = rtc_rd(rd->base0, RTC_ALM_MIN);
        hour = rtc_rd(rd->base0, RTC_ALM_HOUR);
        days = rtc_rd(rd->base0, RTC_ALM_DAY) & 0xFFFFu;
    }
    rtc_fill(&alrm->time, sec, min, hour, days);
    return KZ_OSAL_TM_rtc_valid_tm(&alrm->time);
}

/* Sleeps for about a second in total. The alarm time is written as given, without the two-second
   advance used for setting the clock. */
static int axi_rtc_set_alarm(struct device *dev, struct rtc_wkalrm *alrm)
{
    struct axi_rtc_dev *rd = (struct axi_rtc_dev *)kz_kapi_get_drvdata(dev);
    int days;
    rtc_wr(rd->base0, RTC_ALM_LOAD, 0);
    KZ_OSAL_TM_msleep(500);
    days = rtc_days_of(&alrm->time);
    if (days < 0)
        return -22;
    rtc_wr(rd->base0, RTC_ALM_SEC, (u32)alrm->time.tm_sec << 2);
    rtc_wr(rd->base0, RTC_ALM_MIN, (u32)alrm->time.tm_min);
    rtc_wr(rd->base0, RTC_ALM_HOUR, (u32)alrm->time.tm_hour);
    rtc_wr(rd->base0, RTC_ALM_DAY, (u32)days & 0xFFFFu);
    KZ_OSAL_TM_msleep(20);
    rtc_wr(rd->base0, RTC_ALM_LOAD, 1);
    KZ_OSAL_TM_msleep(500);
    axi_rtc_alarm_irq_enable(dev, alrm->enabled);
    return 0;
}

const struct rtc_class_ops axi_rtc_ops = {
    .read_time = axi_rtc_read_time,
    .set_time = axi_rtc_set_time,
    .read_alarm = axi_rtc_read_alarm,
    .set_alarm = axi_rtc_set_alarm,
    .alarm_irq_enable = axi_rtc_alarm_irq_enable,
};

irqreturn_t axi_rtc_interrupt(int irq, void *cookie)
{
    struct axi_rtc_dev *rd = (struct axi_rtc_dev *)cookie;
    u32 status = rtc_rd(rd->base0, RTC_INT_STATUS);
    if (!(status & 1u))
        return IRQ_NONE;
    /* The status bits are written to the clear register, held for 5 ms and then released. The wait
       is a busy one because this runs as the primary interrupt handler, which must not sleep. */
    rtc_wr(rd->base0, RTC_INT_CLEAR, status);
    KZ_OSAL_TM_mdelay(5);
    rtc_wr(rd->base0, RTC_INT_CLEAR, 0);
    KZ_OSAL_rtc_update_irq(rd->rtc, 1, RTC_AF | RTC_IRQF);
    return IRQ_HANDLED;
}

static void __iomem *rtc_map(struct platform_device *pdev, unsigned int num)
{
    struct resource *r = KZ_OSAL_DEV_platform_get_resource(pdev, IORESOURCE_MEM, num);
    if (!r)
        return NULL;
    /* Resource ends are inclusive, hence the + 1: 0x1000 to 0x1FFF is 0x1000 bytes. */
    return KZ_OSAL_DEV_ioremap((unsigned long)r->start, (unsigned long)(r->end - r->start + 1));
}

/* Each failure jumps to the label that releases what has been acquired so far, in reverse order,
   so a new step needs its own place in that chain. */
int axi_rtc_probe(struct platform_device *pdev)
{
    struct axi_rtc_dev *rd;
    struct rtc_device *rtc;
    int ret;

    rd = (struct axi_rtc_dev *)KZ_OSAL_MEM_kzalloc(sizeof(*rd), GFP_KERNEL);
    if (!rd)
        return -12;
    kz_kapi_set_drvdata(pdev, rd);
    rd->base0 = rtc_map(pdev, 0);
    if (!rd->base0) {
        ret = -12;
        goto fail_record;
    }
    rd->base1 = rtc_map(pdev, 1);
    if (!rd->base1) {
        ret = -12;
        goto fail_base0;
    }
    rd->irq = KZ_OSAL_DEV_platform_get_irq(pdev, 0);
    if (rd->irq < 0) {
        kz_printk(KERN_ERR "no irq resource\n");
        ret = rd->irq;
        goto fail_base1;
    }
    ret = KZ_OSAL_DEV_request_threaded_irq((unsigned int)rd->irq, axi_rtc_interrupt, NULL, 0, pdev->name, rd);
    if (ret) {
        kz_printk(KERN_ERR "request irq failed\n");
        goto fail_base1;
    }

    /* Read-modify-write keeps the other bits of this control register. */
    rtc_wr(rd->base1, RTC_AON_CTRL, rtc_rd(rd->base1, RTC_AON_CTRL) | RTC_AON_CTRL_RTC_ON);
    rtc_wr(rd->base0, RTC_SETUP, KZ_RTC_SETUP_WORD);
    KZ_OSAL_TM_msleep(5);
    rtc_wr(rd->base0, RTC_CFG_168, 0);
    rtc_wr(rd->base0, RTC_CFG_174, 1);
    KZ_OSAL_TM_msleep(5);
    rtc_wr(rd->base0, RTC_CFG_15C, rtc_rd(rd->base0, RTC_CFG_15C) | 0xF800u);
    KZ_OSAL_TM_msleep(5);
    rtc_wr(rd->base0, RTC_ALM_ENABLE, 1);

    /* A clock that already carries the loaded mark skips this block, so its time and alarm
       registers survive a new probe. */
    if (rtc_rd(rd->base0, RTC_LOAD) != KZ_RTC_LOADED) {
        /* A clock not initialised yet. */
        rtc_wr(rd->base0, RTC_INIT_RESET, 0);
        KZ_OSAL_TM_msleep(80);
        rtc_wr(rd->base0, RTC_INIT_RESET, 1);
        KZ_OSAL_TM_msleep(80);
        rtc_wr(rd->base0, RTC_LOAD, KZ_RTC_LOADED);
        rtc_wr(rd->base0, RTC_INT_CLEAR, 1);
        rtc_wr(rd->base0, RTC_INT_CLEAR, 0);
        rtc_wr(rd->base0, RTC_ALM_MASK, 1);
        rtc_wr(rd->base0, RTC_INIT_0F0, 1);
        rtc_wr(rd->base0, RTC_INIT_0FC, 1);
        rtc_wr(rd->base0, RTC_INIT_12C, 1);
        rtc_wr(rd->base0, RTC_INIT_138, 0);
        rtc_wr(rd->base0, RTC_ALM_SEC, 0);
        rtc_wr(rd->base0, RTC_ALM_MIN, 0);
        rtc_wr(rd->base0, RTC_ALM_HOUR, 0);
        rtc_wr(rd->base0, RTC_ALM_DAY, 70);
        rtc_wr(rd->base0, RTC_ALM_LOAD, 0);
    }

    KZ_OSAL_TM_msleep(50);
    rtc = KZ_OSAL_devm_rtc_device_register(&pdev->dev, pdev->name, &axi_rtc_ops);
    /* Both a null result and an error pointer count as failure; null carries no code, so it
       becomes -12. */
    if (!rtc || kz_kapi_is_err(rtc)) {
        ret = rtc ? (int)kz_kapi_ptr_err(rtc) : -12;
        goto fail_irq;
    }
    rd->rtc = rtc;
    return 0;

fail_irq:
    KZ_OSAL_DEV_free_irq((unsigned int)rd->irq, rd);
fail_base1:
    KZ_OSAL_DEV_iounmap(rd->base1);
fail_base0:
    KZ_OSAL_DEV_iounmap(rd->base0);
fail_record:
    kz_kapi_set_drvdata(pdev, NULL);
    KZ_OSAL_MEM_kfree(rd);
    return ret;
}

int axi_rtc_remove(struct platform_device *pdev)
{
    struct axi_rtc_dev *rd = (struct axi_rtc_dev *)kz_kapi_get_drvdata(&pdev->dev);
    if (!rd)
        return 0;
    /* The alarm is switched off while the registers are still mapped. The interrupt is then freed
       before the unmapping, since its handler reads base0 and uses the record. */
    axi_rtc_alarm_irq_enable(&pdev->dev, 0);
    KZ_OSAL_DEV_free_irq((unsigned int)rd->irq, rd);
    KZ_OSAL_DEV_iounmap(rd->base1);
    KZ_OSAL_DEV_iounmap(rd->base0);
    kz_kapi_set_drvdata(pdev, NULL);
    KZ_OSAL_MEM_kfree(rd);
    return 0;
}

/* Suspend and resume leave the registers alone, so an armed alarm stays armed. */
int axi_rtc_suspend(struct device *dev)
{
    return 0;
}

int axi_rtc_resume(struct device *dev)
{
    return 0;
}

void kz_rtc_load(void)
{
}

/* The initialisers are positional and must follow the field order of kz_kapi_driver. The empty
   kz_rtc_load fills the load slot. */
const struct kz_kapi_driver kz_rtc_driver = {
    KZ_RTC_NAME, KZ_RTC_COMPATIBLE, kz_rtc_load, axi_rtc_probe, axi_rtc_remove,
};
