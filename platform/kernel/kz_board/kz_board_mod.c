/*
 * kz_board: the simulated board of the virtual machine, where x86-64 has
 * no device tree. It makes the platform devices of the system's drivers
 * (named as their device-tree nodes, bound by driver_override), backs the
 * fixed SoC register windows with memory and register models, runs a small
 * interrupt controller whose lines fire on request, supplies the outside
 * symbols the drivers call (read_adc_value, the always-on register lock),
 * and offers "/dev/kz_board_regs" to the test program.
 */
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/miscdevice.h>
#include <linux/fs.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/irq.h>
#include <linux/irqdomain.h>
#include <linux/timer.h>
#include <linux/timekeeping.h>
#include <linux/math64.h>
#include <linux/spinlock.h>
#include <linux/io.h>
#include <linux/ktime.h>
#include <linux/gpio/driver.h>
#include <linux/property.h>
#include "kz_regmodels.h"
#include "kz_board_regs.h"
#include "kz_board_dma.h"
#include <linux/property.h>
#include <linux/i2c.h>

/* Size of the interrupt domain and of irq_virq, so valid hardware lines are 0 to 31; the GPIO
   lines at 26 to 28 have to stay below it. */
#define KZ_BOARD_IRQS 32

/* A platform device of a system driver: node name, driver, resources and
 * properties (software node). Later drivers add theirs. */
struct board_device {
    const char *name;
    /* Set as driver_override at load, so the platform bus matches on this string and not on the
       node name. */
    const char *driver;
    const struct resource *res;
    unsigned int num_res;
    const struct property_entry *props;
};

/* The MIPI controllers' six lines (KZ_BOARD_MIPI_LINE0 on), filled in once
 * the lines are mapped. */
static struct resource mipi_res[6];

/* The RTC's blocks and interrupt line (its number known once the lines
 * are made). */
static struct resource rtc_res[] = {
    DEFINE_RES_MEM(KZ_BOARD_RTC_BASE, KZ_BOARD_RTC_SIZE),
    DEFINE_RES_MEM(KZ_BOARD_RTC_AON_BASE, KZ_BOARD_RTC_AON_SIZE),
    DEFINE_RES_IRQ(0),
};

/* The DMA copy device: two statistics slots. */
static const struct property_entry dma_hal_props[] = {
    PROPERTY_ENTRY_U32("dma-channels", 2),
    {},
};

/* Registered in this order and removed in reverse. platform_device_register_full copies the
   resources, so mipi_res and rtc_res must hold their interrupt numbers before the loop in
   kz_board_init reaches them. */
static const struct board_device board_devices[] = {
    { "hwinfo", "kz_hwinfo", NULL, 0, NULL },
    { "sys", "kz_sys", NULL, 0, NULL },
    { "mipi", "kz_mipi", mipi_res, ARRAY_SIZE(mipi_res), NULL },
    { "ives", "kz_ives", NULL, 0, NULL },
    { "rtc", "kz_rtc", rtc_res, ARRAY_SIZE(rtc_res), NULL },
    { "axi_dma_hal", "kz_dma_hal", NULL, 0, dma_hal_props },
};

/* Parallel to board_devices; a NULL slot means that device is not registered, which lets
   board_remove_devices run after a partial load. */
static struct platform_device *board_pdevs[ARRAY_SIZE(board_devices)];
/* Backing store handed to kz_regmodels_init; freed last, after everything that could still reach a
   register. */
static void *board_mem;
/* Serialises the register reads and writes, I2C transfers, test inputs and alarm check. It is
   taken with interrupts off, because a driver's interrupt handler may read a register on the CPU
   that holds it. */
static DEFINE_SPINLOCK(board_lock);
static struct fwnode_handle *irq_fwnode;
static struct irq_domain *irq_domain;
/* Linux interrupt number of each board line; 0 means unmapped, as Linux does not hand out 0 for a
   mapping. */
static unsigned int irq_virq[KZ_BOARD_IRQS];

/* The clock models run on the kernel's monotonic clock; a timer looks at
 * the RTC's alarm every 20 ms and fires its line when it rises. */
#define BOARD_POLL_MS 20
static struct timer_list board_timer;
/* Alarm level at the last poll, used by board_poll alone to turn a level into one interrupt per
   rise. */
static int rtc_irq_was;

/* Nanoseconds to whole microseconds, rounded down: 1,500,999 ns gives 1500. */
static u64 board_now_us(void)
{
    return div_u64(ktime_get_ns(), 1000);
}

/* Hands out a pointer from the register models, not a real I/O mapping; it has to be used through
   the kz_board_read and kz_board_write calls, which run the models. */
void __iomem *kz_board_ioremap(phys_addr_t phys, size_t size)
{
    if (phys > 0xFFFFFFFFull)
        return NULL;
    return (void __iomem *)kz_regmodels_map((unsigned long)phys, size);
}
EXPORT_SYMBOL(kz_board_ioremap);

/* Reports success for any address and releases nothing: the board's memory lives until the module
   unloads. */
int kz_board_iounmap(volatile void __iomem *addr)
{
    return 0;
}
EXPORT_SYMBOL(kz_board_iounmap);

/* The window check and the read share one hold of the lock, so no other access comes between them. */
u32 kz_board_readl(const volatile void __iomem *addr)
{
    unsigned long flags;
    u32 off, v;
    spin_lock_irqsave(&board_lock, flags);
    if (kz_regmodels_window_of((const volatile void *)addr, &off))
        v = kz_regmodels_readl((const volatile void *)addr);
    else
        v = 0xFFFFFFFFu; /* no window: a bus error reads all ones */
    spin_unlock_irqrestore(&board_lock, flags);
    return v;
}
EXPORT_SYMBOL(kz_board_readl);

void kz_board_writel(u32 value, volatile void __iomem *addr)
{
    unsigned long flags;
    spin_lock_irqsave(&board_lock, flags);
    kz_regmodels_writel(value, (volatile void *)addr);
    spin_unlock_irqrestore(&board_lock, flags);
}
EXPORT_SYMBOL(kz_board_writel);

/* A 64-bit register as one load: both words under the board's lock. */
u64 kz_board_readq(const volatile void __iomem *addr)
{
    const volatile char __iomem *a = (const volatile char __iomem *)addr;
    unsigned long flags;
    u32 off;
    u64 v;
    spin_lock_irqsave(&board_lock, flags);
    /* The low word sits at the address and the high word 4 bytes on: words 0x1 and 0x2 give
       0x200000001. Just the low word's address is tested against the windows. */
    if (kz_regmodels_window_of((const volatile void *)a, &off))
        v = kz_regmodels_readl((const volatile void *)a) |
            ((u64)kz_regmodels_readl((const volatile void *)(a + 4)) << 32);
    else
        v = ~0ull;
    spin_unlock_irqrestore(&board_lock, flags);
    return v;
}
EXPORT_SYMBOL(kz_board_readq);

/* The board's interrupt line `line` (0 to 31) as a Linux interrupt number. */
int kz_board_irq(unsigned int line)
{
    return line < KZ_BOARD_IRQS && irq_virq[line] ? (int)irq_virq[line] : -ENXIO;
}
EXPORT_SYMBOL(kz_board_irq);

/* Fills a record of five 32-bit words: the channel, its reading, then three zeros. The caller's
   buffer must hold at least 20 bytes; memcpy means it needs no particular alignment. */
int read_adc_value(unsigned int channel, void *record)
{
    u32 words[5] = { channel, kz_regmodels_adc(channel), 0, 0, 0 };
    memcpy(record, words, sizeof(words));
    return 0;
}
EXPORT_SYMBOL(read_adc_value);

/* Empty on this board: the pair gives a driver no exclusion across several accesses, while each
   single register access is still serialised by board_lock. */
void kz_special_rtc_lock(void)
{
}
EXPORT_SYMBOL(kz_special_rtc_lock);

void kz_special_rtc_unlock(void)
{
}
EXPORT_SYMBOL(kz_special_rtc_unlock);

/* The board's I2C adapter (plain I2C transfers) with the PCAL6416A
 * expander's register file at its address, and the expander's client. */
static int board_i2c_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
    unsigned long flags;
    int i;
    /* Every address is checked before any message runs, so a transfer with a foreign address in
       the middle leaves the expander's registers untouched. */
    for (i = 0; i < num; i++)
        if (msgs[i].addr != KZ_BOARD_PCAL_ADDR)
            return -ENXIO;
    /* Held across the whole transfer, so a write that selects a register and the read that follows
       it cannot be split by another transfer. */
    spin_lock_irqsave(&board_lock, flags);
    for (i = 0; i < num; i++) {
        if (msgs[i].flags & I2C_M_RD)
            kz_regmodels_pcal_msg_read(msgs[i].buf, msgs[i].len);
        else
            kz_regmodels_pcal_msg_write(msgs[i].buf, msgs[i].len);
    }
    spin_unlock_irqrestore(&board_lock, flags);
    /* The I2C core takes the number of messages done as success, so a write plus a read returns 2. */
    return num;
}

/* No SMBus bits are offered, so a client driver that checks for SMBus support will find none. */
static u32 board_i2c_func(struct i2c_adapter *adap)
{
    return I2C_FUNC_I2C;
}

static const struct i2c_algorithm board_i2c_algo = {
    .master_xfer = board_i2c_xfer,
    .functionality = board_i2c_func,
};

static struct i2c_adapter board_i2c = {
    .owner = THIS_MODULE,
    .name = "kz_board_i2c",
    .algo = &board_i2c_algo,
};
/* Kept apart from board_pcal because the adapter can be present while its client failed;
   board_i2c_exit then undoes just the part that was done. */
static int board_i2c_added;
static struct i2c_client *board_pcal;

static int board_i2c_init(void)
{
    struct i2c_board_info info = { I2C_BOARD_INFO("kelzo,pcal6416a", KZ_BOARD_PCAL_ADDR) };
    int rc = i2c_add_adapter(&board_i2c);
    if (rc)
        return rc;
    board_i2c_added = 1;
    board_pcal = i2c_new_client_device(&board_i2c, &info);
    if (IS_ERR(board_pcal)) {
        rc = PTR_ERR(board_pcal);
        /* i2c_new_client_device reports failure as an error pointer; clearing it keeps
           board_i2c_exit from unregistering that value. The adapter stays added here, so the
           caller must run board_i2c_exit on failure. */
        board_pcal = NULL;
        return rc;
    }
    return 0;
}

/* The client goes before the adapter it sits on. Clearing both marks makes a second call, or a
   call after a partial start, harmless. */
static void board_i2c_exit(void)
{
    if (board_pcal)
        i2c_unregister_device(board_pcal);
    board_pcal = NULL;
    if (board_i2c_added)
        i2c_del_adapter(&board_i2c);
    board_i2c_added = 0;
}

/* Polled levels 0, 1, 1, 0, 1 fire the line twice, at the second and fifth poll. An alarm can
   therefore reach its handler up to about one poll period late. */
static void board_poll(struct timer_list *t)
{
    unsigned long flags;
    int raised;
    spin_lock_irqsave(&board_lock, flags);
    raised = kz_regmodels_rtc_irq();
    /* Dropped before the handler runs: the RTC driver's handler may read registers through
       kz_board_readl, which takes this lock and would deadlock. */
    spin_unlock_irqrestore(&board_lock, flags);
    if (raised && !rtc_irq_was)
        generic_handle_irq_safe(irq_virq[KZ_BOARD_RTC_IRQ]);
    rtc_irq_was = raised;
    /* Kernel timers fire once, so each run arms the next; kz_board_exit needs timer_shutdown_sync
       to break this chain. */
    mod_timer(&board_timer, jiffies + msecs_to_jiffies(BOARD_POLL_MS));
}

/* The companion chip's lines: a GPIO chip of three lines, dynamic base,
 * whose interrupts are the board's lines 26 to 28 (after the MIPI
 * controllers'). */
#define BOARD_GPIO_LINES 3
#define BOARD_GPIO_IRQ0 26
static int gpio_levels[BOARD_GPIO_LINES] = { 0, 1, 0 }; /* reset pulled up */

static int board_gpio_get(struct gpio_chip *c, unsigned int off)
{
    return gpio_levels[off];
}
static void board_gpio_set(struct gpio_chip *c, unsigned int off, int v)
{
    /* Any nonzero value is stored as 1, so readers see just 0 or 1. */
    gpio_levels[off] = !!v;
}
/* Direction is not recorded; after a switch to input the line still reads its last stored level. */
static int board_gpio_input(struct gpio_chip *c, unsigned int off)
{
    return 0;
}
static int board_gpio_output(struct gpio_chip *c, unsigned int off, int v)
{
    gpio_levels[off] = !!v;
    return 0;
}
static int board_gpio_to_irq(struct gpio_chip *c, unsigned int off)
{
    return kz_board_irq(BOARD_GPIO_IRQ0 + off);
}
/* Base -1 asks gpiolib for a free number range. After gpiochip_add_data the field holds the real
   base, which board_add_sdio needs. */
static struct gpio_chip board_gpio = {
    .label = "kz_board_gpio",
    .owner = THIS_MODULE,
    .base = -1,
    .ngpio = BOARD_GPIO_LINES,
    .get = board_gpio_get,
    .set = board_gpio_set,
    .direction_input = board_gpio_input,
    .direction_output = board_gpio_output,
    .to_irq = board_gpio_to_irq,
};
static bool board_gpio_added;
/* Kept outside board_pdevs because its properties depend on the GPIO base, known just at run time. */
static struct platform_device *sdio_pdev;

/* "sdio_host": the lines' numbers as the device tree gives them, and the
 * clock gate's window as its platform data. */
static int board_add_sdio(void)
{
    /* The platform data is this pointer itself, not the window's contents. Registration copies it,
       as it does the properties below, so both may live on the stack. */
    void __iomem *clk = (void __iomem *)kz_regmodels_map(KZ_BOARD_SDIO_CLK, 32);
    /* Properties carry global GPIO numbers: with base 512, a line at offset 2 becomes 514. The
       chip must already be registered, or the base would still be -1. */
    struct property_entry props[] = {
        PROPERTY_ENTRY_U32("zurozo_notify", board_gpio.base + KZ_BOARD_GPIO_NOTIFY),
        PROPERTY_ENTRY_U32("reset_out_zurozo", board_gpio.base + KZ_BOARD_GPIO_RESET_OUT),
        PROPERTY_ENTRY_U32("reset_zurozo", board_gpio.base + KZ_BOARD_GPIO_RESET),
        {},
    };
    struct platform_device_info info = {
        .name = "sdio_host",
        .id = PLATFORM_DEVID_NONE,
        .properties = props,
        .data = &clk,
        .size_data = sizeof(clk),
    };
    int rc;
    sdio_pdev = platform_device_register_full(&info);
    if (IS_ERR(sdio_pdev)) {
        rc = PTR_ERR(sdio_pdev);
        sdio_pdev = NULL;
        return rc;
    }
    /* If this fails the device stays registered and sdio_pdev stays set, so the caller's
       board_remove_sdio takes it away. */
    return driver_set_override(&sdio_pdev->dev, &sdio_pdev->driver_override, "sdio_host", strlen("sdio_host"));
}

/* The device goes first, since its driver may still hold lines of the GPIO chip. Each step is
   skipped when its part was not set up. */
static void board_remove_sdio(void)
{
    if (sdio_pdev)
        platform_device_unregister(sdio_pdev);
    sdio_pdev = NULL;
    if (board_gpio_added)
        gpiochip_remove(&board_gpio);
    board_gpio_added = false;
}

/* Called by the domain for each new mapping. The lines are fired by software, with nothing to mask
   or acknowledge, so the dummy chip and the simple flow handler are enough. */
static int board_irq_map(struct irq_domain *d, unsigned int virq, irq_hw_number_t hw)
{
    irq_set_chip_and_handler(virq, &dummy_irq_chip, handle_simple_irq);
    return 0;
}

static const struct irq_domain_ops board_irq_ops = {
    .map = board_irq_map,
    .xlate = irq_domain_xlate_onecell,
};

/* Copies to and from user space stay outside board_lock, since they may fault and sleep. Bad
   pointers give -EFAULT, refused addresses, lines or inputs -EINVAL, and unknown commands -ENOTTY. */
static long regs_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
    void __user *uarg = (void __user *)arg;
    unsigned long flags;
    int rc;
    switch (cmd) {
    case KZ_BOARD_REG_READ: {
        struct kz_board_reg r;
        if (copy_from_user(&r, uarg, sizeof(r)))
            return -EFAULT;
        spin_lock_irqsave(&board_lock, flags);
        rc = kz_regmodels_read_phys(r.phys, &r.value);
        spin_unlock_irqrestore(&board_lock, flags);
        /* On refusal nothing is copied back, so the caller's structure keeps its old value. */
        if (rc)
            return -EINVAL;
        return copy_to_user(uarg, &r, sizeof(r)) ? -EFAULT : 0;
    }
    case KZ_BOARD_REG_WRITE: {
        struct kz_board_reg r;
        if (copy_from_user(&r, uarg, sizeof(r)))
            return -EFAULT;
        spin_lock_irqsave(&board_lock, flags);
        rc = kz_regmodels_write_phys(r.phys, r.value);
        spin_unlock_irqrestore(&board_lock, flags);
        return rc ? -EINVAL : 0;
    }
    case KZ_BOARD_IRQ_FIRE: {
        u32 line;
        int virq;
        if (copy_from_user(&line, uarg, sizeof(line)))
            return -EFAULT;
        virq = kz_board_irq(line);
        if (virq < 0)
            return -EINVAL;
        /* Runs the line's primary handler before the ioctl returns; a threaded handler is merely
           woken by then. */
        return generic_handle_irq_safe(virq);
    }
    case KZ_BOARD_GPIO_GET: {
        struct kz_board_gpio g;
        if (copy_from_user(&g, uarg, sizeof(g)))
            return -EFAULT;
        /* The line comes from user space and indexes gpio_levels next, so this test must stay
           ahead of it. */
        if (g.line >= BOARD_GPIO_LINES)
            return -EINVAL;
        g.value = (u32)gpio_levels[g.line];
        return copy_to_user(uarg, &g, sizeof(g)) ? -EFAULT : 0;
    }
    case KZ_BOARD_GPIO_EDGE: {
        u32 line;
        int virq;
        if (copy_from_user(&line, uarg, sizeof(line)))
            return -EFAULT;
        if (line >= BOARD_GPIO_LINES)
            return -EINVAL;
        virq = kz_board_irq(BOARD_GPIO_IRQ0 + line);
        if (virq < 0)
            return -EINVAL;
        /* The line reads 1 while its handler runs. */
        gpio_levels[line] = 1;
        rc = generic_handle_irq_safe(virq);
        /* The level ends at 0 whatever it was before. A threaded handler may run after this point,
           so just the primary handler is sure to read 1. */
        gpio_levels[line] = 0;
        return rc;
    }
    case KZ_BOARD_SET_INPUT: {
        struct kz_board_input in;
        if (copy_from_user(&in, uarg, sizeof(in)))
            return -EFAULT;
        spin_lock_irqsave(&board_lock, flags);
        rc = kz_regmodels_set_input(in.input, in.index, in.value);
        spin_unlock_irqrestore(&board_lock, flags);
        return rc ? -EINVAL : 0;
    }
    default:
        return -ENOTTY;
    }
}

static const struct file_operations regs_fops = {
    .owner = THIS_MODULE,
    .unlocked_ioctl = regs_ioctl,
};

static struct miscdevice regs_misc = {
    .minor = MISC_DYNAMIC_MINOR,
    .name = "kz_board_regs",
    .fops = &regs_fops,
};

/* Reverse order of registration; i must be signed, as the loop ends when it reaches -1.
   Unregistering also unbinds the driver. */
static void board_remove_devices(void)
{
    int i;
    for (i = ARRAY_SIZE(board_devices) - 1; i >= 0; i--) {
        if (board_pdevs[i])
            platform_device_unregister(board_pdevs[i]);
        board_pdevs[i] = NULL;
    }
}

/* Mappings go before the domain, and the domain before its firmware node, as each rests on the
   next. Run it after the devices are gone, so their drivers have released their interrupts. */
static void board_remove_irqs(void)
{
    int i;
    for (i = 0; i < KZ_BOARD_IRQS; i++) {
        if (irq_virq[i])
            irq_dispose_mapping(irq_virq[i]);
        irq_virq[i] = 0;
    }
    if (irq_domain)
        irq_domain_remove(irq_domain);
    irq_domain = NULL;
    if (irq_fwnode)
        irq_domain_free_fwnode(irq_fwnode);
    irq_fwnode = NULL;
}

static int __init kz_board_init(void)
{
    int i, rc;

    board_mem = vzalloc(kz_regmodels_bytes());
    if (!board_mem)
        return -ENOMEM;
    /* Set before kz_regmodels_init, so the models have a clock from their first use. */
    kz_regmodels_set_clock(board_now_us);
    kz_regmodels_init(board_mem);

    /* With no device tree there is no node to own the domain, so a named firmware node takes its
       place. */
    irq_fwnode = irq_domain_alloc_named_fwnode("kz_board_irq");
    if (!irq_fwnode) {
        rc = -ENOMEM;
        goto fail;
    }
    irq_domain = irq_domain_create_linear(irq_fwnode, KZ_BOARD_IRQS, &board_irq_ops, NULL);
    if (!irq_domain) {
        rc = -ENOMEM;
        goto fail;
    }
    /* A line that cannot be mapped is left at 0 and does not stop the load; kz_board_irq then
       reports -ENXIO for it. */
    for (i = 0; i < KZ_BOARD_IRQS; i++)
        irq_virq[i] = irq_create_mapping(irq_domain, i);
    for (i = 0; i < ARRAY_SIZE(mipi_res); i++) {
        mipi_res[i].start = mipi_res[i].end = irq_virq[KZ_BOARD_MIPI_LINE0 + i];
        mipi_res[i].flags = IORESOURCE_IRQ;
        mipi_res[i].name = "mipi";
    }
    /* Entry 2 is the DEFINE_RES_IRQ(0) placeholder of rtc_res. */
    rtc_res[2].start = rtc_res[2].end = irq_virq[KZ_BOARD_RTC_IRQ];

    for (i = 0; i < ARRAY_SIZE(board_devices); i++) {
        const struct board_device *d = &board_devices[i];
        /* PLATFORM_DEVID_NONE keeps the device name exactly as given, with no number added. */
        struct platform_device_info info = {
            .name = d->name,
            .id = PLATFORM_DEVID_NONE,
            .res = d->res,
            .num_res = d->num_res,
            .properties = d->props,
        };
        struct platform_device *pdev = platform_device_register_full(&info);
        if (IS_ERR(pdev)) {
            rc = PTR_ERR(pdev);
            goto fail;
        }
        /* Stored before the override is set, so a failure there still finds the device and
           unregisters it. */
        board_pdevs[i] = pdev;
        /* Only its own driver binds, and only once it loads. */
        rc = driver_set_override(&pdev->dev, &pdev->driver_override, d->driver, strlen(d->driver));
        if (rc)
            goto fail;
    }

    rc = gpiochip_add_data(&board_gpio, NULL);
    if (rc)
        goto fail;
    /* Set just after the chip is really added, since board_remove_sdio decides by it whether to
       remove the chip. */
    board_gpio_added = true;
    rc = board_add_sdio();
    if (rc)
        goto fail;

    rc = kz_board_dma_init();
    if (rc) {
        /* The fail label does not cover DMA, I2C or the misc device, so from here on each failure
           undoes those parts itself before jumping. */
        kz_board_dma_exit();
        goto fail;
    }
    rc = board_i2c_init();
    if (rc) {
        board_i2c_exit();
        kz_board_dma_exit();
        goto fail;
    }
    /* The test program's device appears after the models, lines and devices it can act on. */
    rc = misc_register(&regs_misc);
    if (rc) {
        board_i2c_exit();
        kz_board_dma_exit();
        goto fail;
    }
    /* Started last, so no failure path has to stop it and the RTC's line exists before the first
       poll. */
    timer_setup(&board_timer, board_poll, 0);
    mod_timer(&board_timer, jiffies + msecs_to_jiffies(BOARD_POLL_MS));
    pr_info("kz_board: simulated board ready (%zu devices)\n", ARRAY_SIZE(board_devices));
    return 0;

fail:
    board_remove_sdio();
    board_remove_devices();
    board_remove_irqs();
    vfree(board_mem);
    board_mem = NULL;
    return rc;
}

static void __exit kz_board_exit(void)
{
    /* Waits for a running board_poll and refuses its re-arming, so no poll can touch the lines or
       models removed below. */
    timer_shutdown_sync(&board_timer);
    misc_deregister(&regs_misc);
    board_i2c_exit();
    kz_board_dma_exit();
    board_remove_sdio();
    board_remove_devices();
    board_remove_irqs();
    vfree(board_mem);
    board_mem = NULL;
}

module_init(kz_board_init);
module_exit(kz_board_exit);
MODULE_DESCRIPTION("kz simulated board");
MODULE_LICENSE("GPL");
