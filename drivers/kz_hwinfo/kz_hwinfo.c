/*
 * kz_hwinfo: fixed facts of the chip and the board (the unique chip
 * identifier from the efuse controllers, the chip variant, the board id)
 * and the ADC device "kelzo_adc".
 */
#include "kz_hwinfo.h"
#include "kz_hwinfo_ioctl.h"

/* Physical addresses, mapped by the probe. The second controller starts 0x800 above the first, so
   with 0x4000 bytes each the two windows overlap; a controller is addressed through its own base
   plus the register offsets below. */
#define EFSC0_BASE 0x02200000u
#define EFSC1_BASE 0x02200800u
#define EFSC_SIZE 0x4000u
#define BOND_OPT_ADDR 0x0222001Cu
#define BOARD_ID_ADDR 0x02220114u

/* Efuse controller registers. */
#define EFUSE_STATUS 0x14u
#define EFUSE_END 0x28u
#define EFUSE_ACCESS 0x2Cu
#define EFUSE_WDATA 0x30u
#define EFUSE_CMD 0x34u
#define EFUSE_START 0x38u
/* Each word has its own data register: word 0 is at 0x40 and word 3 at 0x4C. */
#define EFUSE_RDATA(index) (0x40u + 4u * (index))
#define EFUSE_STATUS_BUSY 0x4u
#define EFUSE_STATUS_DONE 0x1u
/* The controllers' fixed unlock word, written before every operation. */
#define EFUSE_UNLOCK_WORD 0x4B5A4546u
/* Counts status reads, not time: efuse_wait_done has no delay between polls. */
#define EFUSE_POLL_LIMIT 10000

/* Bits 11, 12, 16, 19 and 20 of the bond option: the KZ580D. */
#define CHIP_BOND_MASK_D 0x191800u

static u32 adc_channel;
/* Words 0 (low) and 1 (high) of the chosen controller. They stay zero when the probe cannot get
   that far, and uid_show then prints sixteen zeros. */
static u32 kz_uid_l;
static u32 kz_uid_h;
static u32 chip_bond_opt;
/* Mapped just for the length of the probe; zero outside it. */
static void __iomem *efsc0_base;
static void __iomem *efsc1_base;
/* These four flags record which steps of the probe succeeded, so that removal undoes those and
   skips the rest. */
static int board_id_file_made;
static int uid_file_made;
static int chip_type_file_made;
static int adc_registered;

/* Must run before the probe. Statics outlive an unbind when one process loads the driver
   repeatedly, and a probe whose efuse reads fail would otherwise show the identifier of the load
   before. */
void kz_hwinfo_load(void)
{
    adc_channel = 0;
    kz_uid_l = 0;
    kz_uid_h = 0;
    chip_bond_opt = 0;
    efsc0_base = 0;
    efsc1_base = 0;
    board_id_file_made = 0;
    uid_file_made = 0;
    chip_type_file_made = 0;
    adc_registered = 0;
}

/* The barrier comes first, so earlier writes are ordered ahead of this one; the unlock, command
   and start sequence depends on that order. */
static void efuse_write_reg(void __iomem *base, u32 off, u32 value)
{
    kz_kapi_wmb();
    kz_kapi_writel(value, (char __iomem *)base + off);
}

static u32 efuse_read_reg(void __iomem *base, u32 off)
{
    return kz_kapi_readl((char __iomem *)base + off);
}

u32 KZ_EFUSE_Init(void __iomem *base)
{
    return (efuse_read_reg(base, EFUSE_STATUS) & EFUSE_STATUS_BUSY) ? KZ_EFUSE_BUSY : 0;
}

u32 KZ_EFUSE_Deinit(void __iomem *base)
{
    return 0;
}

/* Returns 0 at the first status read with the done bit set, or KZ_EFUSE_TIMEOUT after
   EFUSE_POLL_LIMIT reads without it. */
static u32 efuse_wait_done(void __iomem *base)
{
    int i;
    for (i = 0; i < EFUSE_POLL_LIMIT; i++)
        if (efuse_read_reg(base, EFUSE_STATUS) & EFUSE_STATUS_DONE)
            return 0;
    return KZ_EFUSE_TIMEOUT;
}

/* Closes an operation, finished or timed out. It overwrites the unlock word with 0, which is why
   each read and write has to unlock again. */
static void efuse_end(void __iomem *base)
{
    efuse_write_reg(base, EFUSE_END, 0xF);
    efuse_write_reg(base, EFUSE_ACCESS, 0);
    efuse_write_reg(base, EFUSE_CMD, 0);
}

/* The command holds the word index from bit 3 up, with bit 0 set for a read: index 7 gives (7 <<
   3) + 1 = 0x39. Start is pulsed 1 then 0. The data register is copied to *data after a timeout
   too, so callers must go by the return code, not by the value. */
u32 KZ_EFUSE_Read(void __iomem *base, u32 index, u32 *data)
{
    u32 rc;
    efuse_write_reg(base, EFUSE_ACCESS, EFUSE_UNLOCK_WORD);
    efuse_write_reg(base, EFUSE_CMD, (index << 3) + 1);
    efuse_write_reg(base, EFUSE_START, 1);
    efuse_write_reg(base, EFUSE_START, 0);
    rc = efuse_wait_done(base);
    *data = efuse_read_reg(base, EFUSE_RDATA(index));
    efuse_end(base);
    return rc;
}

/* Same sequence as the read, but the value is loaded before the unlock and bit 0 of the command
   stays clear: index 7 gives 0x38. */
u32 KZ_EFUSE_Write(void __iomem *base, u32 index, u32 value)
{
    u32 rc;
    efuse_write_reg(base, EFUSE_WDATA, value);
    efuse_write_reg(base, EFUSE_ACCESS, EFUSE_UNLOCK_WORD);
    efuse_write_reg(base, EFUSE_CMD, index << 3);
    efuse_write_reg(base, EFUSE_START, 1);
    efuse_write_reg(base, EFUSE_START, 0);
    rc = efuse_wait_done(base);
    efuse_end(base);
    return rc;
}

static int uid_show(struct seq_file *s, void *unused)
{
    KZ_OSAL_DBG_seq_printf(s, "kz_uid: 0x%08x%08x\n", kz_uid_h, kz_uid_l);
    return 0;
}

static int chip_type_show(struct seq_file *s, void *unused)
{
    /* Every mask bit must be set; other bits are ignored. A bond option that could not be mapped
       leaves 0 here and so reports KZ580A. */
    KZ_OSAL_DBG_seq_printf(s, "kz_chip_type: %s\n",
                           (chip_bond_opt & CHIP_BOND_MASK_D) == CHIP_BOND_MASK_D ? "KZ580D" : "KZ580A");
    return 0;
}

/* Maps and reads the register at each call, so nothing is cached and the attribute does not depend
   on the probe's mappings. The low byte goes out as a raw character, not as digits: 0xAB46 yields
   "F" and a newline, 2 bytes. */
static ssize_t board_id_show(struct device *dev, struct device_attribute *attr, char *buf)
{
    void __iomem *reg = kz_kapi_ioremap(BOARD_ID_ADDR, 4);
    u32 v;
    if (!reg)
        return -12;
    v = kz_kapi_readl(reg);
    kz_kapi_iounmap(reg);
    buf[0] = (char)(v & 0xFF);
    buf[1] = '\n';
    return 2;
}

static struct device_attribute dev_attr_board_id = {
    .attr = { .name = "board_id", .mode = 0444 },
    .show = board_id_show,
};

static int adc_open(struct inode *inode, struct file *file)
{
    return 0;
}

static long adc_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
    if (cmd == KZ_ADC_IOC_SELECT) {
        /* Copied to a local first, so a failed copy (-EFAULT) leaves the earlier selection in
           place. */
        u32 channel;
        if (KZ_OSAL_DEV_copy_from_user(&channel, (const void __user *)arg, sizeof(channel)))
            return -14;
        adc_channel = channel;
        return 0;
    }
    if (cmd == KZ_ADC_IOC_READ) {
        long rc = 0;
        /* Zeroed, so words the ADC driver leaves alone reach user space as 0 and not as old heap
           contents. */
        kz_adc_record_t *rec = (kz_adc_record_t *)kz_kapi_kzalloc(sizeof(*rec));
        if (!rec) {
            adc_channel = 0;
            return -12;
        }
        read_adc_value(adc_channel, rec);
        if (KZ_OSAL_DEV_copy_to_user((void __user *)arg, rec, sizeof(*rec)))
            rc = -14;
        /* Every way out of a read goes back to channel 0, the failed allocation and the failed
           copy included. */
        adc_channel = 0;
        kz_kapi_kfree(rec);
        return rc;
    }
    return -22;
}

static const struct file_operations adc_fops = {
    .owner = THIS_MODULE,
    .open = adc_open,
    .unlocked_ioctl = adc_ioctl,
};

static struct miscdevice adc_misc = {
    .minor = MISC_DYNAMIC_MINOR,
    .name = "kelzo_adc",
    .fops = &adc_fops,
};

/* Bits 16-19 of words 2 and 3 of controller 0 choose the source: any of them set in either word
   means controller 0, none means controller 1. With w2 = 0xFFF0FFFF and w3 = 0x0000FFFF the masked
   value is 0, so controller 1 is read. The high word is tried only after the low one succeeded. */
static void read_uid(void)
{
    u32 w2, w3;
    void __iomem *base;
    if (KZ_EFUSE_Read(efsc0_base, 2, &w2) || KZ_EFUSE_Read(efsc0_base, 3, &w3))
        return;
    base = ((w2 | w3) & 0x000F0000u) ? efsc0_base : efsc1_base;
    if (KZ_EFUSE_Read(base, 0, &kz_uid_l) == 0)
        KZ_EFUSE_Read(base, 1, &kz_uid_h);
}

/* Removes what the probe made (the kernel warns of a proc file that is not
 * there: the folder may have been missing). */
static void remove_files(struct platform_device *pdev)
{
    if (chip_type_file_made)
        kz_kapi_remove_proc_entry("kz_proc/chip_type");
    if (uid_file_made)
        kz_kapi_remove_proc_entry("kz_proc/uid");
    chip_type_file_made = 0;
    uid_file_made = 0;
    if (board_id_file_made)
        kz_kapi_device_remove_file(&pdev->dev, &dev_attr_board_id);
    board_id_file_made = 0;
}

/* Only a failed efuse mapping fails the probe, and that path takes back the files already made. A
   missing attribute, proc file, identifier, bond option or ADC device leaves the rest working. */
int hwinfo_probe(struct platform_device *pdev)
{
    void __iomem *bond;

    if (kz_kapi_device_create_file(&pdev->dev, &dev_attr_board_id))
        kz_printk(KERN_ERR "dev file creation for hwinfo\n");
    else
        board_id_file_made = 1;
    uid_file_made = kz_kapi_proc_create_single("kz_proc/uid", 0644, uid_show) == 0;
    chip_type_file_made = kz_kapi_proc_create_single("kz_proc/chip_type", 0644, chip_type_show) == 0;

    efsc0_base = kz_kapi_ioremap(EFSC0_BASE, EFSC_SIZE);
    if (!efsc0_base) {
        kz_printk(KERN_ERR "remap EFSC0_BASE failed\n");
        remove_files(pdev);
        return -1;
    }
    efsc1_base = kz_kapi_ioremap(EFSC1_BASE, EFSC_SIZE);
    if (!efsc1_base) {
        kz_printk(KERN_ERR "remap  EFSC1_BASE failed\n");
        kz_kapi_iounmap(efsc0_base);
        efsc0_base = 0;
        remove_files(pdev);
        return -1;
    }
    /* One free controller is enough to try. If controller 0 is the busy one, read_uid still starts
       with it and gives up when that read fails. */
    if (KZ_EFUSE_Init(efsc0_base) == 0 || KZ_EFUSE_Init(efsc1_base) == 0)
        read_uid();
    kz_kapi_iounmap(efsc0_base);
    kz_kapi_iounmap(efsc1_base);
    efsc0_base = 0;
    efsc1_base = 0;

    bond = kz_kapi_ioremap(BOND_OPT_ADDR, 4);
    if (bond) {
        chip_bond_opt = kz_kapi_readl(bond);
        kz_kapi_iounmap(bond);
    } else {
        kz_printk(KERN_ERR "remap BOND_OPT failed\n");
    }

    adc_registered = kz_kapi_misc_register(&adc_misc) == 0;
    return 0;
}

int hwinfo_remove(struct platform_device *pdev)
{
    /* Deregistered first, and only if registration worked, since the probe succeeds without the
       device. */
    if (adc_registered)
        kz_kapi_misc_deregister(&adc_misc);
    adc_registered = 0;
    remove_files(pdev);
    return 0;
}

const struct kz_kapi_driver kz_hwinfo_driver = {
    KZ_HWINFO_NAME, KZ_HWINFO_COMPATIBLE, kz_hwinfo_load, hwinfo_probe, hwinfo_remove,
};
