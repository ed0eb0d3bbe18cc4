/* The RTC driver's logic, as its kernel glue and the user-space board
 * reach it. */
#ifndef KZ_RTC_H
#define KZ_RTC_H

#include "kz_kapi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_RTC_NAME "kz_rtc"
#define KZ_RTC_COMPATIBLE "kelzo,axi-top-rtc"

/* Block 0 (the clock). */
#define RTC_SET_SEC 0x000u
#define RTC_SET_MIN 0x00Cu
#define RTC_SET_HOUR 0x018u
#define RTC_SET_DAY 0x024u
#define RTC_CUR_SEC 0x030u
#define RTC_CUR_MIN 0x03Cu
#define RTC_CUR_HOUR 0x048u
#define RTC_CUR_DAY 0x054u
#define RTC_LOAD 0x060u
#define RTC_ALM_SEC 0x06Cu
#define RTC_ALM_MIN 0x078u
#define RTC_ALM_HOUR 0x084u
#define RTC_ALM_DAY 0x090u
#define RTC_ALM_LOAD 0x09Cu
#define RTC_INT_STATUS 0x0B4u
#define RTC_INT_CLEAR 0x0C0u
#define RTC_ALM_MASK 0x0CCu
#define RTC_INIT_0F0 0x0F0u
#define RTC_INIT_0FC 0x0FCu
#define RTC_INIT_12C 0x12Cu
#define RTC_INIT_138 0x138u
#define RTC_ALM_ENABLE 0x144u
#define RTC_CFG_15C 0x15Cu
#define RTC_CFG_168 0x168u
#define RTC_CFG_174 0x174u
#define RTC_INIT_RESET 0x180u
#define RTC_SETUP 0x18Cu
/* Block 1 (the always-on domain's control block). */
#define RTC_AON_CTRL 0x090u
#define RTC_AON_CTRL_RTC_ON 0x400000u

/* The clock's fixed setup word (register 0x18C), written at every probe. */
#define KZ_RTC_SETUP_WORD 0x00A5C3E1u
/* The time load control value that loads a set time and marks the clock
 * initialised. */
#define KZ_RTC_LOADED 15u

/* The driver record. */
struct axi_rtc_dev {
    struct rtc_device *rtc;
    void __iomem *base0;
    void __iomem *base1;
    int irq;
};

/* Day count since 1 January 1970 of a date (its year, month and day), or
 * -22 for a year outside 1970 to 2099. */
int convert2days(const struct rtc_time *tm);
/* Year, month, day and weekday of a day count. */
void convertfromdays(unsigned int days, struct rtc_time *tm);

void kz_rtc_load(void);
int axi_rtc_probe(struct platform_device *pdev);
int axi_rtc_remove(struct platform_device *pdev);
int axi_rtc_suspend(struct device *dev);
int axi_rtc_resume(struct device *dev);
irqreturn_t axi_rtc_interrupt(int irq, void *cookie);

extern const struct rtc_class_ops axi_rtc_ops;
extern const struct kz_kapi_driver kz_rtc_driver;

#ifdef __cplusplus
}
#endif

#endif /* KZ_RTC_H */
