/* kz_mipi's kernel glue: the platform driver and the module facts, with the
 * logic in the same object. */
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/of.h>
#include "kz_mipi.c"

/* Registers a platform driver whose device tree match leads a node to kz_mipi_device_init at probe
   and to kz_mipi_device_exit at removal, with loading and unloading of the module doing no more
   than set that up and take it down. */
static const struct of_device_id kz_mipi_match[] = {
    { .compatible = KZ_MIPI_COMPATIBLE },
    {},
};
MODULE_DEVICE_TABLE(of, kz_mipi_match);

static int kz_mipi_plat_remove(struct platform_device *pdev)
{
    return kz_mipi_device_exit(pdev);
}

/* Sleep and wake report success without touching the device, so no register is saved or restored
   here. */
static int kz_mipi_suspend(struct device *dev) { return 0; }
static int kz_mipi_resume(struct device *dev) { return 0; }
static const struct dev_pm_ops kz_mipi_pm = {
    .suspend = kz_mipi_suspend,
    .resume = kz_mipi_resume,
};

static struct platform_driver kz_mipi_driver = {
    .probe = kz_mipi_device_init,
    .remove = kz_mipi_plat_remove,
    .driver = {
        .name = KZ_MIPI_NAME,
        .of_match_table = kz_mipi_match,
        .pm = &kz_mipi_pm,
    },
};

static int __init kz_mipi_mod_init(void)
{
    int rc;
    /* Runs before registration, because platform_driver_register can probe a device that is
       already present before it returns. */
    kz_mipi_load();
    rc = platform_driver_register(&kz_mipi_driver);
    if (rc)
        MIPI_ERR("Failed to register KZ110/KZ580 AI-MIPI driver: %d", rc);
    return rc;
}

static void __exit kz_mipi_mod_exit(void)
{
    platform_driver_unregister(&kz_mipi_driver);
}

module_init(kz_mipi_mod_init);
module_exit(kz_mipi_mod_exit);
MODULE_VERSION("1.0");
MODULE_LICENSE("Dual BSD/GPL");
MODULE_DESCRIPTION("Kelzo MIPI Soc Chip Driver");
