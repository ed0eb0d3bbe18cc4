/* kz_logctl's kernel glue: load, unload and the module facts, with the
 * driver's logic in the same object. */
#include <linux/module.h>
#include "kz_logctl.c"

static int __init logctl_module_init(void)
{
    return kz_logctl_init();
}

static void __exit logctl_module_exit(void)
{
    kz_logctl_exit();
}

module_init(logctl_module_init);
module_exit(logctl_module_exit);
MODULE_VERSION("1.0");
MODULE_LICENSE("GPL");
