/* kz_ives's kernel glue: the platform driver and the module facts, with the
 * logic in the same object. */
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/of.h>
#include "kz_ives.c"

/* Binds the channel logic to the platform bus: a device whose compatible string matches this table
   is probed by kz_ives_dev_init and removed through kz_ives_dev_deinit, while module load and
   unload only register and unregister the driver. The empty last entry ends the table. */
static const struct of_device_id kz_ives_match[] = {
    { .compatible = KZ_IVES_COMPATIBLE },
    {},
};
MODULE_DEVICE_TABLE(of, kz_ives_match);

static int kz_ives_plat_remove(struct platform_device *pdev)
{
    return kz_ives_dev_deinit(pdev);
}

/* Returning 0 lets system suspend go on through its normal phases. */
static int kz_ives_prepare(struct device *dev) { return 0; }
static const struct dev_pm_ops kz_ives_pm = {
    .prepare = kz_ives_prepare,
};

static struct platform_driver kz_ives_driver = {
    .probe = kz_ives_dev_init,
    .remove = kz_ives_plat_remove,
    .driver = {
        .name = KZ_IVES_NAME,
        .of_match_table = kz_ives_match,
        .pm = &kz_ives_pm,
    },
};

static int __init kz_ives_mod_init(void)
{
    int rc;
    kz_ives_load();
    rc = platform_driver_register(&kz_ives_driver);
    if (rc) {
        IVES_ERR("regist device fail, ret = %d", rc);
        return rc;
    }
    IVES_INFO("ives drv init ok");
    return 0;
}

/* Unregistering detaches a bound device first, so its remove callback runs before this returns. */
static void __exit kz_ives_mod_exit(void)
{
    platform_driver_unregister(&kz_ives_driver);
    IVES_INFO("ives drv exit");
}

module_init(kz_ives_mod_init);
module_exit(kz_ives_mod_exit);
MODULE_VERSION("0.2");
MODULE_LICENSE("GPL");
