/* kz_rtc's kernel glue: the platform driver, its power operations and the
 * module facts, with the driver's logic in the same object. */
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/of.h>
#include <linux/pm.h>
#include "kz_rtc.c"

static const struct of_device_id axi_rtc_of_match[] = {
    { .compatible = KZ_RTC_COMPATIBLE },
    {},
};
MODULE_DEVICE_TABLE(of, axi_rtc_of_match);

/* Suspend, freeze and power-off and their resumes alike. */
static SIMPLE_DEV_PM_OPS(axi_rtc_pm_ops, axi_rtc_suspend, axi_rtc_resume);

static struct platform_driver axi_rtc_driver = {
    .probe = axi_rtc_probe,
    .remove = axi_rtc_remove,
    .driver = {
        .name = KZ_RTC_NAME,
        .of_match_table = axi_rtc_of_match,
        .pm = &axi_rtc_pm_ops,
    },
};

static int __init axi_rtc_init(void)
{
    return KZ_OSAL_DEV_platform_driver_register(&axi_rtc_driver);
}

static void __exit axi_rtc_exit(void)
{
    KZ_OSAL_DEV_platform_driver_unregister(&axi_rtc_driver);
}

module_init(axi_rtc_init);
module_exit(axi_rtc_exit);
MODULE_DESCRIPTION("vostel RTC driver");
MODULE_LICENSE("GPL v2");
