/* kz_pcal6416a's kernel glue: the I2C driver and the module facts, with the
 * driver's logic in the same object. */
#include <linux/module.h>
#include <linux/i2c.h>
#include <linux/of.h>
#include "kz_pcal6416a.c"

/* Registers the expander as an I2C driver whose probe and remove come from the logic included
   above. The I2C core can match a device through the id table or through the device-tree table,
   and both hold the one string PCAL6416A_COMPATIBLE. An empty entry ends each table, as the
   matching walks until it meets one. */
static const struct i2c_device_id pcal6416a_id[] = {
    { PCAL6416A_COMPATIBLE, 0 },
    {},
};
MODULE_DEVICE_TABLE(i2c, pcal6416a_id);

static const struct of_device_id pcal6416a_of_match[] = {
    { .compatible = PCAL6416A_COMPATIBLE },
    {},
};
MODULE_DEVICE_TABLE(of, pcal6416a_of_match);

static KZ_COMPAT_I2C_REMOVE_T pcal6416a_remove(struct i2c_client *client)
{
    /* The return type of an I2C remove differs between kernels, so the macro pair adapts the int
       that pcal6416a_i2c_remove gives back. */
    KZ_COMPAT_I2C_REMOVE_RETURN(pcal6416a_i2c_remove(client));
}

static struct i2c_driver pcal6416a_driver = {
    .driver = {
        .name = PCAL6416A_DRIVER_NAME,
        .of_match_table = pcal6416a_of_match,
    },
    .probe = pcal6416a_i2c_probe,
    .remove = pcal6416a_remove,
    .id_table = pcal6416a_id,
};

static int __init pcal6416a_init(void)
{
    int ret;
    printk(KERN_INFO "[CE - 2][%s][%d]: %s enter\n\n", __func__, __LINE__, __func__);
    ret = i2c_add_driver(&pcal6416a_driver);
    /* A failed registration is logged and returned, so the module does not load. */
    if (ret)
        printk(KERN_ERR "fail to add pcal6416a device into i2c\n");
    return ret;
}

static void __exit pcal6416a_exit(void)
{
    printk(KERN_INFO "[CE - 2][%s][%d]: %s enter\n\n", __func__, __LINE__, __func__);
    i2c_del_driver(&pcal6416a_driver);
    printk(KERN_INFO "[CE - 2][%s][%d]: %s exit\n\n", __func__, __LINE__, __func__);
}

module_init(pcal6416a_init);
module_exit(pcal6416a_exit);
MODULE_DESCRIPTION("pcal6416a driver");
MODULE_LICENSE("GPL");
