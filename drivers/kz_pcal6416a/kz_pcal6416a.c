/*
 * kz_pcal6416a: the PCAL6416A 16-bit I/O expander on I2C as a GPIO chip
 * with a matching pin controller (pins "P0_0" to "P1_7") and the "reg"
 * attribute that dumps its main registers and writes any of them. Every
 * operation is an I2C transfer; nothing is cached.
 */
#include "kz_pcal6416a.h"

#ifdef __KERNEL__
#include <linux/string.h>
#include <linux/kernel.h>
#else
#include <stdio.h>
#include <string.h>
#endif

#define PCAL_DRIVER_VERSION "driver version: 1.0.0"

static struct gpio_chip pcal6416a_gpio_chip;

/* The pin number equals the line's bit in a port pair: P1_3 is pin 8 + 3 = 11. The range added in
   probe relies on this numbering. */
static struct pinctrl_pin_desc pcal6416a_pins[PCAL6416A_NGPIO] = {
    { 0, "P0_0", NULL },  { 1, "P0_1", NULL },  { 2, "P0_2", NULL },  { 3, "P0_3", NULL },
    { 4, "P0_4", NULL },  { 5, "P0_5", NULL },  { 6, "P0_6", NULL },  { 7, "P0_7", NULL },
    { 8, "P1_0", NULL },  { 9, "P1_1", NULL },  { 10, "P1_2", NULL }, { 11, "P1_3", NULL },
    { 12, "P1_4", NULL }, { 13, "P1_5", NULL }, { 14, "P1_6", NULL }, { 15, "P1_7", NULL },
};

/* Sends the register number and reads one byte back as two messages of a single transfer, so no
   other transfer on the adapter comes between them. A null client returns -1 before *value is
   stored, so a caller that needs a defined value must set one first. */
int i2c_read_byte(struct i2c_client *client, u8 reg, u8 *value)
{
    struct i2c_msg msgs[2];
    u8 byte = 0;
    int ret;
    if (!client) {
        kz_kapi_printk(KERN_ERR "msg %s i2c client is NULL\n", "i2c_read_byte");
        return -1;
    }
    msgs[0].addr = client->addr;
    msgs[0].flags = 0;
    msgs[0].len = 1;
    msgs[0].buf = &reg;
    msgs[1].addr = client->addr;
    msgs[1].flags = I2C_M_RD;
    msgs[1].len = 1;
    msgs[1].buf = &byte;
    /* A transfer returns the number of messages carried out or a negative error, so only 2 means
       that the byte arrived; any other result stores 0. */
    ret = kz_kapi_i2c_transfer(client->adapter, msgs, 2);
    *value = ret == 2 ? byte : 0;
    if (ret < 0)
        kz_kapi_printk(KERN_ERR "msg %s i2c read error: %d\n", "i2c_read_byte", ret);
    return ret;
}

/* The register number and its value travel in one two-byte message. The result is 1 on success and
   negative on failure. */
int i2c_write_byte(struct i2c_client *client, u8 reg, u8 value)
{
    struct i2c_msg msg;
    u8 buf[2];
    int ret;
    if (!client) {
        kz_kapi_printk(KERN_ERR "msg %s i2c client is NULL\n", "i2c_write_byte");
        return -1;
    }
    buf[0] = reg;
    buf[1] = value;
    msg.addr = client->addr;
    msg.flags = 0;
    msg.len = 2;
    msg.buf = buf;
    ret = kz_kapi_i2c_transfer(client->adapter, &msg, 1);
    if (ret < 0)
        kz_kapi_printk(KERN_ERR "msg %s i2c write error: %d\n", "i2c_write_byte", ret);
    return ret;
}

/* A port pair as lines 0 to 15: port 0 the low byte. */
static u16 pcal_read_pair(struct pcal6416a_chip *pc, u8 reg0)
{
    u8 lo, hi;
    i2c_read_byte(pc->client, reg0, &lo);
    i2c_read_byte(pc->client, (u8)(reg0 + 1), &hi);
    return (u16)(lo | (hi << 8));
}

static void pcal_write_pair(struct pcal6416a_chip *pc, u8 reg0, u16 v)
{
    /* The ports are written by two separate transfers, port 0 first, so lines on different ports
       do not change at the same moment. */
    i2c_write_byte(pc->client, reg0, (u8)(v & 0xFFu));
    i2c_write_byte(pc->client, (u8)(reg0 + 1), (u8)(v >> 8));
}

/* One read-modify-write of a port pair: line `offset` set or cleared. */
static void pcal_update_bit(struct pcal6416a_chip *pc, u8 reg0, unsigned int offset, int set)
{
    u16 v = pcal_read_pair(pc, reg0);
    if (set)
        v |= (u16)(1u << offset);
    else
        v &= (u16)~(1u << offset);
    pcal_write_pair(pc, reg0, v);
}

/* The configuration bit can be returned as it is, because 1 means input and 0 output both in the
   chip and in the GPIO library. */
static int pcal6416a_gpio_get_direction(struct gpio_chip *gc, unsigned int offset)
{
    struct pcal6416a_chip *pc = (struct pcal6416a_chip *)kz_kapi_gpiochip_get_data(gc);
    return (pcal_read_pair(pc, PCAL_CONFIG0) >> offset) & 1u;
}

static int pcal6416a_gpio_direction_input(struct gpio_chip *gc, unsigned int offset)
{
    struct pcal6416a_chip *pc = (struct pcal6416a_chip *)kz_kapi_gpiochip_get_data(gc);
    kz_kapi_mutex_lock(&pc->lock);
    pcal_update_bit(pc, PCAL_CONFIG0, offset, 1);
    kz_kapi_mutex_unlock(&pc->lock);
    return 0;
}

static int pcal6416a_gpio_direction_output(struct gpio_chip *gc, unsigned int offset, int value)
{
    struct pcal6416a_chip *pc = (struct pcal6416a_chip *)kz_kapi_gpiochip_get_data(gc);
    kz_kapi_mutex_lock(&pc->lock);
    /* The asked level first, so the line drives it from the switch on. */
    pcal_update_bit(pc, PCAL_OUTPUT0, offset, value);
    /* Clearing the configuration bit turns the line into an output. The lock is kept across both
       updates so that no other change gets in between. */
    pcal_update_bit(pc, PCAL_CONFIG0, offset, 0);
    kz_kapi_mutex_unlock(&pc->lock);
    return 0;
}

/* Reads the direction first, then takes the level from the input registers for an input or from
   the output registers for an output. An output therefore reports the level it was told to drive,
   not one sensed at the pin. */
static int pcal6416a_gpio_get(struct gpio_chip *gc, unsigned int offset)
{
    struct pcal6416a_chip *pc = (struct pcal6416a_chip *)kz_kapi_gpiochip_get_data(gc);
    int input = (pcal_read_pair(pc, PCAL_CONFIG0) >> offset) & 1u;
    return (pcal_read_pair(pc, input ? PCAL_INPUT0 : PCAL_OUTPUT0) >> offset) & 1u;
}

/* Touches only the output registers. On a line that is still an input the level is stored but not
   driven until the line becomes an output. */
static void pcal6416a_gpio_set(struct gpio_chip *gc, unsigned int offset, int value)
{
    struct pcal6416a_chip *pc = (struct pcal6416a_chip *)kz_kapi_gpiochip_get_data(gc);
    kz_kapi_mutex_lock(&pc->lock);
    pcal_update_bit(pc, PCAL_OUTPUT0, offset, value);
    kz_kapi_mutex_unlock(&pc->lock);
}

/* The expander's interrupt is not offered: no interrupt domain. */
static int pcal6416a_gpio_to_irq(struct gpio_chip *gc, unsigned int offset)
{
    return -22;
}

/* No pin groups are offered, so the pin controller core has no selector to pass to the two group
   callbacks below, which have nothing to return. */
static int pcal6416a_get_groups_count(struct pinctrl_dev *pctldev)
{
    return 0;
}

static const char *pcal6416a_get_group_name(struct pinctrl_dev *pctldev, unsigned int selector)
{
    return NULL;
}

static int pcal6416a_get_group_pins(struct pinctrl_dev *pctldev, unsigned int selector, const unsigned int **pins,
                                    unsigned int *num_pins)
{
    /* -524 is the kernel's -ENOTSUPP. */
    return -524;
}

static const struct pinctrl_ops kz_pinctrl_ops = {
    .get_groups_count = pcal6416a_get_groups_count,
    .get_group_name = pcal6416a_get_group_name,
    .get_group_pins = pcal6416a_get_group_pins,
    .dt_node_to_map = kz_kapi_pinconf_dt_node_to_map,
};

/* Walked by index in reg_show, one register per output line; sizeof gives the number of entries
   because each is one byte. */
static const u8 pcal_dump_regs[] = { 0, 1, 2, 3, 4, 5, 6, 7, PCAL_OUT_CONF };

static ssize_t reg_show(struct device *dev, struct device_attribute *attr, char *buf)
{
    struct pcal6416a_chip *pc = (struct pcal6416a_chip *)kz_kapi_get_drvdata(dev);
    struct i2c_client *client = pc ? pc->client : NULL;
    int len = 0;
    unsigned int i;
    for (i = 0; i < sizeof(pcal_dump_regs); i++) {
        /* Set here because a read without a client returns before storing anything; the dump then
           shows 0 for the register. */
        u8 v = 0;
        i2c_read_byte(client, pcal_dump_regs[i], &v);
        /* Each line takes 15 characters, so nine registers need 135 bytes, well within the page
           that sysfs provides. %2x pads with a space, so the value 5 prints as "0x 5". */
        len += sprintf(buf + len, "reg%2x = 0x%2x, \n", pcal_dump_regs[i], v);
    }
    return len;
}

static ssize_t reg_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
    struct pcal6416a_chip *pc = (struct pcal6416a_chip *)kz_kapi_get_drvdata(dev);
    char text[32];
    unsigned int reg, value;
    /* Leaves room for the terminator: at most 31 characters are copied, and longer text is cut
       there. */
    size_t n = count < sizeof(text) - 1 ? count : sizeof(text) - 1;
    /* Parsed from a terminated copy: nothing is read past the text. */
    if (n)
        memcpy(text, buf, n);
    text[n] = 0;
    /* Both numbers are hexadecimal: "6 ff" writes 0xFF to register 6. Unless both parse, nothing
       is written. Only the low byte of each is used, so "106 1ff" does the same. */
    if (pc && sscanf(text, "%x %x", &reg, &value) == 2)
        i2c_write_byte(pc->client, (u8)(reg & 0xFFu), (u8)(value & 0xFFu));
    return (ssize_t)count;
}

static struct device_attribute dev_attr_reg = {
    .attr = { .name = "reg", .mode = 0660 },
    .show = reg_show,
    .store = reg_store,
};

int pcal6416a_i2c_probe(struct i2c_client *client, const struct i2c_device_id *id)
{
    struct pcal6416a_chip *pc;
    struct gpio_chip *gc = &pcal6416a_gpio_chip;
    int ret;
    int i;

    kz_kapi_printk(KERN_INFO "[CE - 2][%s][%d]: %s enter,%s\n\n", "pcal6416a_i2c_probe", __LINE__,
                   "pcal6416a_i2c_probe", PCAL_DRIVER_VERSION);
    /* Checked before anything is allocated, so this return and the next have nothing to undo. */
    if (!kz_kapi_i2c_plain(client->adapter)) {
        kz_kapi_dev_err(&client->dev, "I2C transfer not Supported\n");
        return -5;
    }
    pc = (struct pcal6416a_chip *)kz_kapi_kzalloc(sizeof(*pc));
    if (!pc) {
        kz_kapi_dev_err(&client->dev, "Failed to allocate memory\n");
        return -12;
    }
    pc->client = client;
    pc->dev = &client->dev;
    pc->npins = PCAL6416A_NGPIO;
    kz_kapi_mutex_init(&pc->lock);
    /* Stored before the attribute file exists, because reg_show and reg_store fetch the record
       from the device, as remove does from the client. */
    kz_kapi_i2c_set_clientdata(client, pc);

    for (i = 0; i < PCAL6416A_NGPIO; i++)
        pcal6416a_pins[i].drv_data = pc;
    pc->pctl_desc.name = kz_kapi_dev_name(pc->dev);
    pc->pctl_desc.pins = pcal6416a_pins;
    pc->pctl_desc.npins = PCAL6416A_NGPIO;
    pc->pctl_desc.pctlops = &kz_pinctrl_ops;
    pc->pctl_desc.owner = THIS_MODULE;
    /* Registered ahead of the GPIO chip, because the pin range added later looks this controller
       up by its device name. */
    pc->pctl = kz_kapi_pinctrl_register(&pc->pctl_desc, pc->dev, pc);
    /* Failure can come back as a null pointer, which becomes -22, or as an error pointer, whose
       code is passed on. */
    if (!pc->pctl || kz_kapi_is_err(pc->pctl)) {
        ret = pc->pctl ? (int)kz_kapi_ptr_err(pc->pctl) : -22;
        kz_kapi_dev_err(pc->dev, "couldn't register pinctrl driver\n");
        kz_kapi_dev_err(pc->dev, "%s: pcal6416a_gpio_pctl_setup error\n", "pcal6416a_i2c_probe");
        goto fail;
    }

    /* The chip object is static and outlives a remove, so fields left from an earlier probe are
       cleared first. */
    memset(gc, 0, sizeof(*gc));
    gc->label = kz_kapi_dev_name(pc->dev);
    gc->parent = pc->dev;
    gc->owner = THIS_MODULE;
    /* A negative base asks the GPIO library to choose a free range of numbers. */
    gc->base = -1;
    gc->ngpio = PCAL6416A_NGPIO;
    /* Every access is an I2C transfer that may sleep, so callers must not use these lines in
       atomic context. */
    gc->can_sleep = 1;
    gc->get_direction = pcal6416a_gpio_get_direction;
    gc->direction_input = pcal6416a_gpio_direction_input;
    gc->direction_output = pcal6416a_gpio_direction_output;
    gc->get = pcal6416a_gpio_get;
    gc->set = pcal6416a_gpio_set;
    gc->to_irq = pcal6416a_gpio_to_irq;
    gc->set_config = kz_kapi_gpiochip_generic_config;
    kz_kapi_gpiochip_set_of(gc, pc->dev, 2);
    pc->gpio_chip = gc;
    ret = kz_kapi_gpiochip_add_data(gc, pc);
    if (ret == 0) {
        ret = kz_kapi_gpiochip_add_pin_range(gc, kz_kapi_dev_name(pc->dev), 0, 0, PCAL6416A_NGPIO);
        if (ret)
            kz_kapi_gpiochip_remove(gc);
    }
    if (ret) {
        kz_kapi_pinctrl_unregister(pc->pctl);
        kz_kapi_dev_err(pc->dev, "%s: pcal6416a_gpio_pctl_setup error\n", "pcal6416a_i2c_probe");
        /* Whichever of the two steps failed, the probe reports -22. */
        ret = -22;
        goto fail;
    }

    /* Created last, once everything else is in place; on failure the two registrations are undone
       in reverse order. */
    ret = kz_kapi_device_create_file(pc->dev, &dev_attr_reg);
    if (ret) {
        kz_kapi_dev_err(pc->dev, "%s: pcal6416a_create_sysfs error\n", "pcal6416a_i2c_probe");
        kz_kapi_gpiochip_remove(gc);
        kz_kapi_pinctrl_unregister(pc->pctl);
        goto fail;
    }
    kz_kapi_printk(KERN_INFO "[CE - 2][%s][%d]: pcal6416a_i2c_probe success!\n\n", "pcal6416a_i2c_probe", __LINE__);
    return 0;

/* Reached only with the record allocated and no registration left. The client's pointer is cleared
   before the record is freed, so that a later remove finds nothing to do. */
fail:
    kz_kapi_i2c_set_clientdata(client, NULL);
    kz_kapi_mutex_destroy(&pc->lock);
    kz_kapi_kfree(pc);
    kz_kapi_printk(KERN_INFO "[CE - 2][%s][%d]: pcal6416a_i2c_probe fail!\n\n", "pcal6416a_i2c_probe", __LINE__);
    return ret;
}

int pcal6416a_i2c_remove(struct i2c_client *client)
{
    struct pcal6416a_chip *pc = (struct pcal6416a_chip *)kz_kapi_i2c_get_clientdata(client);
    /* No record means that the probe did not complete or that the device was already removed. */
    if (!pc)
        return 0;
    kz_kapi_gpiochip_remove(pc->gpio_chip);
    kz_kapi_device_remove_file(pc->dev, &dev_attr_reg);
    kz_kapi_pinctrl_unregister(pc->pctl);
    kz_kapi_i2c_set_clientdata(client, NULL);
    kz_kapi_mutex_destroy(&pc->lock);
    /* Freed only after the chip, the attribute and the pin controller are gone, because their
       callbacks work through this record and the controller's descriptor lies inside it. */
    kz_kapi_kfree(pc);
    kz_kapi_printk(KERN_INFO "[CE - 2][%s][%d]: pcal6416a_i2c_remove\n\n", "pcal6416a_i2c_remove", __LINE__);
    return 0;
}
