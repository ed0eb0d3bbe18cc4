/* kz_sdio_host's kernel glue: the platform driver and the module facts,
 * with the driver's logic in the same object. */
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/of.h>
#include "kz_sdio_host.c"

static const struct of_device_id zurozo_dt_of_matches[] = {
    { .compatible = KZ_SDIO_HOST_COMPATIBLE },
    {},
};
MODULE_DEVICE_TABLE(of, zurozo_dt_of_matches);

static struct platform_driver zurozo_driver = {
    .probe = zurozo_probe,
    .remove = zurozo_remove,
    .driver = {
        .name = KZ_SDIO_HOST_NAME,
        .of_match_table = zurozo_dt_of_matches,
    },
};

static int __init zurozo_init(void)
{
    kz_sdio_host_load();
    return platform_driver_register(&zurozo_driver);
}

static void __exit zurozo_exit(void)
{
    platform_driver_unregister(&zurozo_driver);
}

module_init(zurozo_init);
module_exit(zurozo_exit);
MODULE_DESCRIPTION("kelzo sdio host driver");
MODULE_VERSION("0.7");
MODULE_LICENSE("GPL");
