/* kz_dma_hal's kernel glue: the platform driver and the module facts, with
 * the driver's logic in the same object. */
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/of.h>
#include "kz_dma_hal.c"

static const struct of_device_id axi_dma_hal_of_match[] = {
    { .compatible = KZ_DMA_HAL_COMPATIBLE },
    {},
};
MODULE_DEVICE_TABLE(of, axi_dma_hal_of_match);

static struct platform_driver axi_dma_hal_driver = {
    .probe = axi_dma_hal_probe,
    .remove = axi_dma_hal_remove,
    .driver = {
        .name = KZ_DMA_HAL_NAME,
        .of_match_table = axi_dma_hal_of_match,
    },
};

static int __init axi_dma_hal_init(void)
{
    kz_dma_hal_load();
    return platform_driver_register(&axi_dma_hal_driver);
}

static void __exit axi_dma_hal_exit(void)
{
    platform_driver_unregister(&axi_dma_hal_driver);
}

module_init(axi_dma_hal_init);
module_exit(axi_dma_hal_exit);
MODULE_DESCRIPTION("vostel dma hal platform driver");
MODULE_LICENSE("GPL");
