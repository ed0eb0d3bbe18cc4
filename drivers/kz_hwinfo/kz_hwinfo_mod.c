/* kz_hwinfo's kernel glue: the platform driver and the module facts, with
 * the driver's logic in the same object. */
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/of.h>
#include "kz_hwinfo.c"

static const struct of_device_id hwinfo_of_match[] = {
    { .compatible = KZ_HWINFO_COMPATIBLE },
    {},
};

static struct platform_driver hwinfo_driver = {
    .probe = hwinfo_probe,
    .remove = hwinfo_remove,
    .driver = {
        .name = KZ_HWINFO_NAME,
        .of_match_table = hwinfo_of_match,
    },
};

static int __init hwinfo_init(void)
{
    kz_hwinfo_load();
    platform_driver_register(&hwinfo_driver);
    return 0;
}

static void __exit hwinfo_exit(void)
{
    platform_driver_unregister(&hwinfo_driver);
}

module_init(hwinfo_init);
module_exit(hwinfo_exit);
MODULE_DESCRIPTION("kelzo hwinfo driver");
MODULE_LICENSE("GPL v2");
