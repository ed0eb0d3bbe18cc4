/* kz_sys's kernel glue: the platform driver, the exported functions and the
 * module facts, with the logic in the same object. */
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/of.h>
#include "kz_sys.c"

/* Modules that load after this one can link against these names. kz_link_table_add and
   kz_link_table_remove are not exported, so another module can look links up and register
   callbacks but cannot change the table this way. */
EXPORT_SYMBOL(kz_link_register_callback);
EXPORT_SYMBOL(kz_link_unregister_callback);
EXPORT_SYMBOL(kz_sys_register_fifo_status_callback);
EXPORT_SYMBOL(kz_sys_unregister_fifo_status_callback);
EXPORT_SYMBOL(kz_link_get_dst_by_src);
EXPORT_SYMBOL(kz_link_get_src_by_dst);
EXPORT_SYMBOL(kz_link_dispatch);
EXPORT_SYMBOL(kz_sys_query_fifo_status);
EXPORT_SYMBOL(kz_sys_get_pts);
EXPORT_SYMBOL(kz_tmr64_get_pts_offset);
EXPORT_SYMBOL(kz_sys_convert_pts_to_us);
EXPORT_SYMBOL(kz_sys_get_current_us);
EXPORT_SYMBOL(kz_ddr_bits_read);

/* The empty entry ends the table: the kernel's matching walks it until it meets an entry without
   data. */
static const struct of_device_id kz_sys_match[] = {
    { .compatible = KZ_SYS_COMPATIBLE },
    {},
};
MODULE_DEVICE_TABLE(of, kz_sys_match);

static int kz_sys_plat_remove(struct platform_device *pdev)
{
    return kz_sys_remove(pdev);
}

static struct platform_driver kz_sys_driver = {
    .probe = kz_sys_probe,
    .remove = kz_sys_plat_remove,
    .driver = {
        .name = KZ_SYS_NAME,
        .of_match_table = kz_sys_match,
    },
};

/* The state is set up before the driver is registered, because registering can run kz_sys_probe at
   once for a matching device. */
static int __init sys_init(void)
{
    SYS_INFO("%s %d", __func__, __LINE__);
    kz_sys_load();
    return platform_driver_register(&kz_sys_driver);
}

/* Reverse order of sys_init: unregistering runs the remove step for a bound device while the
   module's state still exists. */
static void __exit sys_exit(void)
{
    SYS_INFO("%s %d", __func__, __LINE__);
    platform_driver_unregister(&kz_sys_driver);
    kz_sys_unload();
}

module_init(sys_init);
module_exit(sys_exit);
MODULE_VERSION("1.0");
MODULE_LICENSE("GPL");
