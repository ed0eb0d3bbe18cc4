/* kz_pool's kernel glue: the module facts and the exported functions, with
 * the logic in the same object. */
#include <linux/module.h>
#include "kz_pool.c"

EXPORT_SYMBOL(kz_pool_getblock);
EXPORT_SYMBOL(kz_pool_getblock_withid);
EXPORT_SYMBOL(kz_pool_releaseblock);
EXPORT_SYMBOL(kz_pool_releaseblock_withid);
EXPORT_SYMBOL(kz_pool_incref);
EXPORT_SYMBOL(kz_pool_decref);
EXPORT_SYMBOL(kz_pool_checkref);
EXPORT_SYMBOL(kz_pool_handle2physaddr);
EXPORT_SYMBOL(kz_pool_handle2metaphysaddr);
EXPORT_SYMBOL(kz_pool_handle2metakvirtaddr);
EXPORT_SYMBOL(kz_pool_handle2poolid);
EXPORT_SYMBOL(kz_pool_handle2blksize);
EXPORT_SYMBOL(kz_pool_physaddr2handle);

static int __init kz_pool_mod_init(void)
{
    return kz_pool_drv_init();
}

static void __exit kz_pool_mod_exit(void)
{
    kz_pool_drv_exit();
}

module_init(kz_pool_mod_init);
module_exit(kz_pool_mod_exit);
MODULE_VERSION("1.1");
MODULE_LICENSE("GPL");
