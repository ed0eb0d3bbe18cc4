/* kz_ddr_retention's kernel glue: load and unload and the module facts,
 * with the driver's logic in the same object (the routine in an object of
 * its own, for its flags). */
#include <linux/module.h>
#include "kz_ddr_retention.c"

static int __init ddr_retention_init(void)
{
    kz_ddr_retention_load();
    return ddr_power_prepare();
}

static void __exit ddr_retention_exit(void)
{
    ddr_power_exit();
}

module_init(ddr_retention_init);
module_exit(ddr_retention_exit);
MODULE_DESCRIPTION("vostel ddr_retention driver");
MODULE_LICENSE("GPL v2");
