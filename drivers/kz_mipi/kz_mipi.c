/*
 * kz_mipi: the interrupts of the four MIPI receive and two transmit
 * controllers. Receive interrupts are acknowledged and logged, transmit
 * interrupts acknowledged and handed to the ISP module's
 * kz_isp_mipi_int_handler. User space masks and unmasks the controllers'
 * interrupt sources, keeps two information words and hands in the
 * receivers' and transmitters' settings, which "/proc/kz_proc/mipi" shows.
 */
#include "kz_mipi.h"
#include "kz_velarn.h"

#ifdef __KERNEL__
#include <linux/string.h>
#else
#include <stdio.h>
#include <string.h>
#endif

/* The level and fmt arguments must be string literals, because they are joined to the prefix at
   compile time. Being a macro, it makes __func__ and __LINE__ name the caller. Each message ends
   in two newlines. */
#define MIPI_LOG(word, level, fmt, ...) \
    kz_printk(level "[MIPI][%s][%s %d]: " fmt "\n\n", word, __func__, __LINE__, ##__VA_ARGS__)
#define MIPI_ERR(fmt, ...) MIPI_LOG("Error", KERN_ERR, fmt, ##__VA_ARGS__)
#define MIPI_WARN(fmt, ...) MIPI_LOG("Warn", KERN_WARNING, fmt, ##__VA_ARGS__)
#define MIPI_INFO(fmt, ...) MIPI_LOG("Info", KERN_INFO, fmt, ##__VA_ARGS__)
#define MIPI_DBG(fmt, ...) MIPI_LOG("Dbg", KERN_DEBUG, fmt, ##__VA_ARGS__)

/* Positive errno values that are returned negated, so user space sees -1 with errno set. */
#define KZ_EFAULT 14
#define KZ_EINVAL 22

struct mipi_info_slot {
    u8 dev;
    u32 value;
};

/* One instance serves the whole driver: probe allocates it zeroed, mipi_pdrvdata publishes it to
   the file operations, and the interrupt lines carry it as their cookie. Whoever frees it must
   first have released those lines. */
struct mipi_drv_data {
    void __iomem *reg_base;
    int (*irq_callback)(struct mipi_drv_data *drv, int irq);
    /* Indexes 0 to 3 are the receivers and 4 and 5 the transmitters, in the order of the platform
       device's interrupt resources. */
    int irq[KZ_MIPI_IRQS];
    /* Bit i is set while the interrupt handler holds irq[i] disabled. */
    unsigned long masked;
    /* Taken inside the interrupt handler, hence with the irqsave form. It guards masked and is
       held while the registers are served. */
    kz_osal_spinlock_t lock;
    /* Poll takes one off for each time it reports the device ready. */
    kz_osal_atomic_t pending;
    kz_osal_wait_t wait;
    /* The address to give back to iounmap; reg_base holds the same address for register access. */
    void __iomem *reg_map;
    kz_osal_dev_t *dev;
    struct mipi_notify_info notify;
    struct mipi_info_slot info[MIPI_INFO_SLOTS];
    /* Set only once every line has been requested, so exit knows whether there is anything to
       free. */
    int irq_requested;
    struct mipi_tx_proc_attr tx[MIPI_TX_SLOTS];
    struct mipi_rx_proc_attr rx[MIPI_RX_SLOTS];
    kz_osal_spinlock_t attr_lock; /* the display records and information slots */
};

/* Null before probe and after removal. The file operations take their state from here, not from
   the file, so they have to test it. */
static struct mipi_drv_data *mipi_pdrvdata;
/* Null means that "/proc/kz_proc/mipi" does not exist. Open creates the entry, release or device
   exit removes it. */
static kz_osal_proc_entry_t *proc_mipi_entry;
/* Shared by the four receivers, touched only under the driver's lock. */
static u32 rx_log_count;
static u32 rx_last_status;

/* The cast to char makes off a byte offset. */
static void __iomem *reg(struct mipi_drv_data *drv, u32 off)
{
    return (void __iomem *)((char __iomem *)drv->reg_base + off);
}

/* ---- interrupts ------------------------------------------------------------- */

static void mipi_rx_handle(struct mipi_drv_data *drv, u32 n)
{
    /* The four state registers are read first and the same values written back at the end, so the
       acknowledge covers exactly what the log line shows. */
    void __iomem *b = reg(drv, KZ_MIPI_RX_BLOCK(n));
    u32 status = kz_kapi_readl((char __iomem *)b + KZ_MIPI_RX_INT_STATUS);
    u32 dphy = kz_kapi_readl((char __iomem *)b + KZ_MIPI_RX_DPHY_STATE);
    u32 monitor = kz_kapi_readl((char __iomem *)b + KZ_MIPI_RX_MONITOR_STATE);
    u32 info = kz_kapi_readl((char __iomem *)b + KZ_MIPI_RX_INFO_STATE);
    int log = 0;
    rx_log_count++;
    /* A status that differs from the previous receive interrupt, whichever receiver that was, is
       logged at once. An unchanged one is logged only when the count reaches a multiple of
       KZ_MIPI_RX_LOG_EVERY, which restarts the count. Logging a change does not restart it. */
    if (status != rx_last_status) {
        log = 1;
    } else if (rx_log_count % KZ_MIPI_RX_LOG_EVERY == 0) {
        log = 1;
        rx_log_count = 0;
    }
    if (log)
        MIPI_DBG("rx irq num:%d, status:0x%x, dphy_state:0x%x, monitor_state:0x%x, info_state:0x%x", (int)n,
                 status, dphy, monitor, info);
    rx_last_status = status;
    kz_kapi_writel(status, (char __iomem *)b + KZ_MIPI_RX_INT_STATUS);
    kz_kapi_writel(dphy, (char __iomem *)b + KZ_MIPI_RX_DPHY_STATE);
    kz_kapi_writel(monitor, (char __iomem *)b + KZ_MIPI_RX_MONITOR_STATE);
    kz_kapi_writel(info, (char __iomem *)b + KZ_MIPI_RX_INFO_STATE);
}

static void mipi_tx_handle(struct mipi_drv_data *drv, u32 i)
{
    void __iomem *st = reg(drv, KZ_MIPI_TX_BLOCK(i) + KZ_MIPI_TX_INT_STATUS);
    u32 status = kz_kapi_readl(st);
    /* Passes 12 for transmitter 0 and 14 for transmitter 1. The ISP module gets the full status
       before the acknowledge, which writes back only the low four bits. The call runs with
       drv->lock held and interrupts off, so it must not sleep. */
    kz_isp_mipi_int_handler((int)(12u + 2u * i), status);
    kz_kapi_writel(status & 0xFu, st);
}

static int mipi_irq_handler(struct mipi_drv_data *drv, int irq)
{
    /* Transmitters are looked up before receivers. The entries are indexes into drv->irq: a match
       at index 5 goes to transmitter 1, a match at index 2 to receiver 2. The first match ends the
       search. */
    static const u32 order[KZ_MIPI_IRQS] = {4, 5, 0, 1, 2, 3};
    u32 k;
    for (k = 0; k < KZ_MIPI_IRQS; k++) {
        u32 res = order[k];
        if (drv->irq[res] != irq)
            continue;
        if (res >= 4)
            mipi_tx_handle(drv, res - 4);
        else
            mipi_rx_handle(drv, res);
        return 0;
    }
    MIPI_DBG("irq num:%d was not expected", irq);
    return -KZ_EINVAL;
}

/* Turns an interrupt number into its index in drv->irq, which is also its bit number in masked; -1
   if the number is not one of the driver's. */
static int line_of(struct mipi_drv_data *drv, int irq)
{
    int i;
    for (i = 0; i < KZ_MIPI_IRQS; i++)
        if (drv->irq[i] == irq)
            return i;
    return -1;
}

/* Works in three locked steps: disable the line and note it in masked, serve the controller
   through irq_callback, then clear the note and enable the line again. */
static irqreturn_t kz_mipi_interrupts_handler(int irq, void *cookie)
{
    struct mipi_drv_data *drv = (struct mipi_drv_data *)cookie;
    int line = line_of(drv, irq);
    /* Index 2 gives bit 4. An unknown interrupt gives 0, which skips the disabling and enabling
       but still reaches the callback, where it is logged. */
    unsigned long bit = line >= 0 ? 1ul << line : 0ul;
    unsigned long flags;
    int was;
    KZ_OSAL_SYNC_spin_lock_irqsave(&drv->lock, &flags);
    if (bit && !(drv->masked & bit)) {
        drv->masked |= bit;
        /* The nosync form is required here: plain disable_irq waits for running handlers of the
           line and would wait for this one forever. */
        KZ_OSAL_DEV_disable_irq_nosync((unsigned)irq);
    }
    KZ_OSAL_SYNC_spin_unlock_irqrestore(&drv->lock, &flags);
    KZ_OSAL_SYNC_spin_lock_irqsave(&drv->lock, &flags);
    /* The lock stays held across the callback, which keeps the receive log counters consistent
       between lines. Nothing called from here may sleep. */
    if (drv->irq_callback)
        (void)drv->irq_callback(drv, irq);
    KZ_OSAL_SYNC_spin_unlock_irqrestore(&drv->lock, &flags);
    KZ_OSAL_SYNC_spin_lock_irqsave(&drv->lock, &flags);
    /* Enables only a line whose bit is still set, so that each enable pairs with one disable; the
       kernel counts the nesting. */
    was = bit && (drv->masked & bit);
    drv->masked &= ~bit;
    if (was)
        KZ_OSAL_DEV_enable_irq((unsigned)irq);
    KZ_OSAL_SYNC_spin_unlock_irqrestore(&drv->lock, &flags);
    return IRQ_HANDLED;
}

/* ---- the proc file ------------------------------------------------------------ */

static const char *data_type_name(u32 code)
{
    /* For the RAW formats the code equals the bits per pixel. The trailing spaces are part of the
       text shown in the proc file. */
    switch (code) {
    case 8: return "RAW8   ";
    case 10: return "RAW10  ";
    case 12: return "RAW12  ";
    case 14: return "RAW14  ";
    case 16: return "RAW16  ";
    case 20: return "YUV420 ";
    default: return "INVALID";
    }
}

static const char *data_rate_name(u32 code)
{
    /* Indexed by the rate code: 0 is 80M, and from 1 on the code times 100M, so 15 gives "1500M".
       The code is unsigned, so checking the upper end is enough. */
    static const char *const names[26] = {
        "80M    ", "100M   ", "200M   ", "300M   ", "400M   ", "500M   ", "600M   ", "700M   ", "800M   ",
        "900M   ", "1000M  ", "1100M  ", "1200M  ", "1300M  ", "1400M  ", "1500M  ", "1600M  ", "1700M  ",
        "1800M  ", "1900M  ", "2000M  ", "2100M  ", "2200M  ", "2300M  ", "2400M  ", "2500M  ",
    };
    return code <= 25 ? names[code] : "INVALID";
}

static const char *input_src_name(u32 code)
{
    static const char *const names[7] = {"SNS_0", "SNS_1", "SNS_2", "RAW_SCALAR_2", "RAW_SCALAR_3", "RLTM",
                                         "RLTM_INFO"};
    return code <= 6 ? names[code] : "INVALID     ";
}

static const char *phy_sel_name(u32 code)
{
    static const char *const names[6] = {
        "PHY0_SEL_LANE_0_1_2_3", "PHY0_SEL_LANE_2_3    ", "PHY1_SEL_LANE_0_1_2_3",
        "PHY1_SEL_LANE_2_3    ", "PHY2_SEL_LANE_0_1_2_3", "PHY2_SEL_LANE_2_3    ",
    };
    return code <= 5 ? names[code] : "INVALID              ";
}

/* "(a, b, c, d, e)" of the five lane-map bytes, cut to 15 characters. */
static const char *lane_map_text(const u8 *map, char *buf)
{
    /* Five bytes of 255 give 25 characters, which fit here. The caller's buf needs 16 bytes. "(0,
       1, 2, 3, 4)" is exactly 15 characters and survives whole, while "(10, 1, 2, 3, 4)" loses its
       closing bracket. */
    char full[32];
    unsigned i;
    snprintf(full, sizeof full, "(%d, %d, %d, %d, %d)", map[0], map[1], map[2], map[3], map[4]);
    for (i = 0; i < 15 && full[i]; i++)
        buf[i] = full[i];
    buf[i] = '\0';
    return buf;
}

static int mipi_param_show(struct seq_file *s, void *private_data)
{
    struct mipi_drv_data *drv = (struct mipi_drv_data *)private_data;
    struct mipi_tx_proc_attr tx[MIPI_TX_SLOTS];
    struct mipi_rx_proc_attr rx[MIPI_RX_SLOTS];
    char lanes[16];
    int i;
    if (!drv) {
        MIPI_ERR("fail to get mipi pdrv_data!");
        return -1;
    }
    /* Both tables are copied under the lock and formatted after it is dropped, so an ioctl cannot
       change a row halfway through printing and the lock is held only briefly. */
    KZ_OSAL_SYNC_spin_lock(&drv->attr_lock);
    memcpy(tx, drv->tx, sizeof tx);
    memcpy(rx, drv->rx, sizeof rx);
    KZ_OSAL_SYNC_spin_unlock(&drv->attr_lock);
    KZ_OSAL_DBG_seq_printf(s, "----------------------------MIPI TX PARAM----------------------------\n");
    KZ_OSAL_DBG_seq_printf(s, "%-5s %-7s %-8s %-9s %-11s %-9s %-15s %-6s %-5s %-11s %-12s %-14s %-15s %-8s %-15s\n",
                           "Dev", "LaneNum", "ImgWidth", "ImgHeight", "ImgDataType", "DataRate", "InputSrc",
                           "DolNum", "ImgVC", "NonImgWidth", "NonImgHeight", "NonImgDataType", "NonImgDT",
                           "NonImgVC", "LaneMap");
    for (i = 0; i < MIPI_TX_SLOTS; i++) {
        const struct mipi_tx_proc_attr *t = &tx[i];
        /* Slots that were never set are zero from the allocation and so stay hidden. The Dev
           column shows the slot index, not the record's own dev field. */
        if (!t->valid)
            continue;
        KZ_OSAL_DBG_seq_printf(s,
                               "%-5d %-7d %-8d %-9d %-11s %-9s %-15s %-6d %-5d %-11d %-12d %-14d %-15s %-8d %-15s\n",
                               i, (int)t->lane_num, (int)t->img_width, (int)t->img_height,
                               data_type_name(t->img_data_type), data_rate_name(t->data_rate),
                               input_src_name(t->input_src), (int)t->dol_num, (int)t->img_vc,
                               (int)t->nonimg_width, (int)t->nonimg_height, (int)t->nonimg_data_type,
                               data_type_name(t->nonimg_dt), (int)t->nonimg_vc, lane_map_text(t->lane_map, lanes));
    }
    KZ_OSAL_DBG_seq_printf(s, "\n----------------------------MIPI RX PARAM----------------------------\n");
    KZ_OSAL_DBG_seq_printf(s, "%-7s %-7s %-8s %-25s %-15s\n", "Dev", "LaneNum", "DataRate", "PhySel", "LaneMap");
    for (i = 0; i < MIPI_RX_SLOTS; i++) {
        const struct mipi_rx_proc_attr *r = &rx[i];
        if (!r->valid)
            continue;
        KZ_OSAL_DBG_seq_printf(s, "%-7d %-7d %-8s %-25s %-15s\n", i, (int)r->lane_num,
                               data_rate_name(r->data_rate), phy_sel_name(r->phy_sel),
                               lane_map_text(r->lane_map, lanes));
    }
    return 0;
}

/* ---- file operations ------------------------------------------------------------ */

static int kz_mipi_open(struct inode *inode, struct file *file)
{
    struct mipi_drv_data *drv = mipi_pdrvdata;
    (void)inode;
    (void)file;
    /* The entry is created on demand. A failure is only logged and the open still succeeds; the
       next open tries again. */
    if (!proc_mipi_entry) {
        proc_mipi_entry = KZ_OSAL_DBG_create_proc_entry("kz_proc/mipi");
        if (proc_mipi_entry) {
            proc_mipi_entry->read = mipi_param_show;
            proc_mipi_entry->private_data = drv;
        } else {
            MIPI_ERR("create mipi proc file failed");
        }
    }
    MIPI_INFO("MIPI Open Finish, dev_name = %s!", drv && drv->dev ? drv->dev->name : "");
    return 0;
}

static int kz_mipi_release(struct inode *inode, struct file *file)
{
    (void)inode;
    (void)file;
    /* Once this has run the proc file is gone until the next open creates it again. */
    if (proc_mipi_entry) {
        KZ_OSAL_DBG_remove_proc_entry("kz_proc/mipi");
        proc_mipi_entry = 0;
    }
    MIPI_INFO("MIPI Close Finish!");
    return 0;
}

static ssize_t kz_mipi_read(struct file *file, char __user *buf, size_t n, long long *pos)
{
    struct mipi_drv_data *drv = mipi_pdrvdata;
    struct mipi_notify_info probe;
    (void)file;
    (void)pos;
    if (!drv)
        return -KZ_EFAULT;
    /* The record goes both ways whole: a shorter buffer is refused before
     * anything past its end is read or written. */
    if (n < sizeof probe)
        return -KZ_EINVAL;
    /* The bytes copied in are not used; the copy only turns an unreadable buffer into EFAULT
       before anything is handed out. */
    if (KZ_OSAL_DEV_copy_from_user(&probe, buf, sizeof probe))
        return -KZ_EFAULT;
    MIPI_DBG("nofify to user: src %d, stat 0x%x", (int)drv->notify.src, drv->notify.status);
    if (KZ_OSAL_DEV_copy_to_user(buf, &drv->notify, sizeof drv->notify))
        return -KZ_EFAULT;
    /* Cleared only after the copy succeeded, so a failed read leaves the status for the next one.
       Success returns 0, not a byte count: callers find the result in their buffer. */
    drv->notify.status = 0;
    return 0;
}

static ssize_t kz_mipi_write(struct file *file, const char __user *buf, size_t n, long long *pos)
{
    (void)file;
    (void)buf;
    (void)n;
    (void)pos;
    /* The data is ignored and 0 bytes are reported as taken, whatever the length. */
    MIPI_INFO("MIPI Write Finish!");
    return 0;
}

static __poll_t kz_mipi_poll(struct file *file, poll_table *table)
{
    struct mipi_drv_data *drv = mipi_pdrvdata;
    if (!drv)
        return 0;
    /* The caller is put on the wait queue before pending is read; in the other order, an event
       arriving in between could be missed. */
    KZ_OSAL_DEV_poll_wait(file, KZ_OSAL_SYNC_wait_queue(&drv->wait), table);
    if (KZ_OSAL_SYNC_atomic_read(&drv->pending) > 0) {
        /* A positive answer uses up one event, so a second poll reports ready only if another is
           pending. The value 1 is POLLIN. */
        KZ_OSAL_SYNC_atomic_dec_return(&drv->pending);
        return 1;
    }
    return 0;
}

/* The register block of a source 8..13 (offset from the window), or -1. */
static long source_block(u32 src)
{
    if (src < MIPI_IRQ_SRC_FIRST || src > MIPI_IRQ_SRC_LAST)
        return -1;
    /* Receivers lie 0x2000 apart from the start of the window: 8 gives 0, 9 gives 0x2000, 10 gives
       0x4000. The higher sources lie 0x10000 apart: 12 gives 0x1E60000 and 13 gives 0x1E70000.
       Offsets are never negative, which leaves -1 free for a bad source. */
    return src <= 10 ? (long)(src * 0x2000u - 0x10000u) : (long)(0x1DA0000u + src * 0x10000u);
}

static long mipi_mask(struct mipi_drv_data *drv, unsigned int cmd, void __user *uarg)
{
    struct mipi_irq_arg a;
    int mask = cmd == MIPI_IRQ_CMD_MASK_IRQ;
    long off;
    char __iomem *b;
    if (KZ_OSAL_DEV_copy_from_user(&a, uarg, sizeof a))
        return -KZ_EFAULT;
    off = source_block(a.src);
    if (off < 0) {
        MIPI_ERR("invalid irq source %u", a.src);
        return -KZ_EINVAL;
    }
    b = (char __iomem *)reg(drv, (u32)off);
    /* A receiver has four mask registers that take fixed values, and the caller's mask is ignored.
       The other sources have one register, which takes the caller's mask: source 12 with mask 2
       writes 2. Unmasking writes 0 in both cases. */
    if (a.src <= 10) {
        kz_kapi_writel(mask ? 0x11EEFu : 0u, b + KZ_MIPI_RX_STATUS_MASK);
        kz_kapi_writel(mask ? 0x111100u : 0u, b + KZ_MIPI_RX_DPHY_MASK);
        kz_kapi_writel(mask ? 7u : 0u, b + KZ_MIPI_RX_MONITOR_MASK);
        kz_kapi_writel(mask ? 0x6Fu : 0u, b + KZ_MIPI_RX_INFO_MASK);
    } else {
        kz_kapi_writel(mask ? a.mask : 0u, b + KZ_MIPI_TX_INT_MASK);
    }
    if (mask)
        MIPI_INFO("dev %s cmd = MIPI_IRQ_CMD_MASK_IRQ", drv->dev->name);
    else
        MIPI_INFO("dev %s cmd = MIPI_IRQ_CMD_UNMASK_IRQ", drv->dev->name);
    return 0;
}

/* Sets or gets one information word. The user copies stay outside the spinlock because they may
   fault and sleep. */
static long mipi_info(struct mipi_drv_data *drv, unsigned int cmd, void __user *uarg)
{
    struct mipi_info_arg a;
    if (KZ_OSAL_DEV_copy_from_user(&a, uarg, sizeof a))
        return -KZ_EFAULT;
    if (a.dev >= MIPI_INFO_SLOTS) {
        MIPI_ERR("invalid info slot %u", a.dev);
        return -KZ_EINVAL;
    }
    KZ_OSAL_SYNC_spin_lock(&drv->attr_lock);
    if (cmd == MIPI_IRQ_CMD_MIPI_INFO_SET) {
        drv->info[a.dev].dev = a.dev;
        drv->info[a.dev].value = a.value;
    } else {
        /* Only value is replaced, so the remaining fields go back as the caller sent them. A slot
           that was never set reads as 0. */
        a.value = drv->info[a.dev].value;
    }
    KZ_OSAL_SYNC_spin_unlock(&drv->attr_lock);
    if (cmd == MIPI_IRQ_CMD_MIPI_INFO_GET && KZ_OSAL_DEV_copy_to_user(uarg, &a, sizeof a))
        return -KZ_EFAULT;
    return 0;
}

/* Stores a complete settings record for the proc file. It is copied to a local first, so a failed
   copy or a bad slot leaves the stored one untouched. Any command other than the transmitter one
   is taken as the receiver one; kz_mipi_ioctl passes only these two. */
static long mipi_attr(struct mipi_drv_data *drv, unsigned int cmd, void __user *uarg)
{
    struct mipi_tx_proc_attr tx;
    struct mipi_rx_proc_attr rx;
    if (cmd == MIPI_PROC_CMD_TX_ATTR_SET) {
        if (KZ_OSAL_DEV_copy_from_user(&tx, uarg, sizeof tx)) {
            MIPI_ERR("mipi_proc_tx_attr_set failed");
            return -KZ_EFAULT;
        }
        if (tx.dev >= MIPI_TX_SLOTS) {
            MIPI_ERR("invalid tx slot %u", tx.dev);
            return -KZ_EINVAL;
        }
        KZ_OSAL_SYNC_spin_lock(&drv->attr_lock);
        /* Replaces the whole row, valid included, so sending a record with valid 0 hides the
           transmitter again. */
        drv->tx[tx.dev] = tx;
        KZ_OSAL_SYNC_spin_unlock(&drv->attr_lock);
        return 0;
    }
    if (KZ_OSAL_DEV_copy_from_user(&rx, uarg, sizeof rx)) {
        MIPI_ERR("mipi_proc_rx_attr_set failed");
        return -KZ_EFAULT;
    }
    if (rx.dev >= MIPI_RX_SLOTS) {
        MIPI_ERR("invalid rx slot %u", rx.dev);
        return -KZ_EINVAL;
    }
    KZ_OSAL_SYNC_spin_lock(&drv->attr_lock);
    drv->rx[rx.dev] = rx;
    KZ_OSAL_SYNC_spin_unlock(&drv->attr_lock);
    return 0;
}

long kz_mipi_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
    struct mipi_drv_data *drv = mipi_pdrvdata;
    void __user *uarg = (void __user *)arg;
    (void)file;
    MIPI_DBG("MIPI Ioctl Finish!");
    if (!drv)
        return -KZ_EINVAL;
    switch (cmd) {
    case MIPI_IRQ_CMD_MASK_IRQ:
    case MIPI_IRQ_CMD_UNMASK_IRQ:
        return mipi_mask(drv, cmd, uarg);
    case MIPI_IRQ_CMD_MIPI_INFO_SET:
    case MIPI_IRQ_CMD_MIPI_INFO_GET:
        return mipi_info(drv, cmd, uarg);
    case MIPI_PROC_CMD_TX_ATTR_SET:
    case MIPI_PROC_CMD_RX_ATTR_SET:
        return mipi_attr(drv, cmd, uarg);
    default:
        /* An unknown command changes nothing, is logged and returns 0. */
        MIPI_ERR("switch cmd = 0x%x not found...", cmd);
        return 0;
    }
}

static const struct file_operations kz_mipi_fops = {
    .owner = THIS_MODULE,
    .open = kz_mipi_open,
    .release = kz_mipi_release,
    .read = kz_mipi_read,
    .write = kz_mipi_write,
    .unlocked_ioctl = kz_mipi_ioctl,
    .poll = kz_mipi_poll,
};

/* ---- probe and remove ------------------------------------------------------------ */

/* Undoes probe steps 2 to 4 (what exists of them). */
static void undo_probe(struct mipi_drv_data *drv, int registered)
{
    /* Interrupt lines are not released here, so the caller must have freed any it requested. The
       registered argument says whether device_register succeeded; a device that was only created
       is destroyed without being unregistered. */
    if (drv->reg_map)
        KZ_OSAL_DEV_iounmap(drv->reg_map);
    if (drv->dev) {
        if (registered)
            KZ_OSAL_DEV_device_unregister(drv->dev);
        KZ_OSAL_DEV_destroydev(drv->dev);
    }
    KZ_OSAL_MEM_kfree(drv);
    mipi_pdrvdata = 0;
}

/* Common end of the failed probe steps, with -1 whatever the cause. A null drv means that the
   allocation itself failed and there is nothing to undo. */
static int fail_probe(struct mipi_drv_data *drv, int registered)
{
    if (drv)
        undo_probe(drv, registered);
    MIPI_ERR("MIPI Driver Init Error!");
    return -1;
}

int kz_mipi_device_init(struct platform_device *pdev)
{
    struct mipi_drv_data *drv;
    int i, k;
    MIPI_INFO("MIPI Driver Init, Version: %s!!!", KZ_MIPI_VERSION);
    /* Zeroed memory matters: undo_probe tells from null pointers which steps were reached. */
    drv = (struct mipi_drv_data *)KZ_OSAL_MEM_kzalloc(sizeof *drv, GFP_KERNEL);
    if (!drv) {
        MIPI_ERR("MIPI kmalloc memory Error!");
        return fail_probe(0, 0);
    }
    mipi_pdrvdata = drv;
    drv->dev = KZ_OSAL_DEV_createdev(KZ_MIPI_NAME);
    if (!drv->dev) {
        MIPI_ERR("MIPI device create Error!");
        return fail_probe(drv, 0);
    }
    /* Set before registering, because the device can be opened as soon as it is registered. */
    drv->dev->fops = &kz_mipi_fops;
    drv->dev->private_data = drv;
    if (KZ_OSAL_DEV_device_register(drv->dev) != 0) {
        MIPI_ERR("MIPI device register Error!");
        return fail_probe(drv, 0);
    }
    drv->reg_map = KZ_OSAL_DEV_ioremap_nocache(KZ_MIPI_REG_BASE, KZ_MIPI_REG_SIZE);
    if (!drv->reg_map) {
        MIPI_ERR("Error: ioremap failed.");
        MIPI_ERR("MIPI reg mapping Error!");
        return fail_probe(drv, 1);
    }
    MIPI_INFO("isp base vir addr: 0x%x", (unsigned)(unsigned long)drv->reg_map);
    /* All the numbers are looked up before the first line is requested, so a failure here has no
       line to free. It returns the lookup's own error code instead of fail_probe's -1. */
    for (i = 0; i < KZ_MIPI_IRQS; i++) {
        int irq = KZ_OSAL_DEV_platform_get_irq(pdev, (unsigned)i);
        if (irq < 0) {
            MIPI_ERR("no irq for node %s,idx:%d", pdev->name, i);
            undo_probe(drv, 1);
            return irq;
        }
        drv->irq[i] = irq;
    }
    /* The callback, the register base and the locks must be ready before the first request below,
       since an interrupt can arrive as soon as its line is granted. */
    drv->irq_callback = mipi_irq_handler;
    drv->reg_base = drv->reg_map;
    KZ_OSAL_SYNC_spin_lock_init(&drv->lock);
    KZ_OSAL_SYNC_spin_lock_init(&drv->attr_lock);
    KZ_OSAL_SYNC_wait_init(&drv->wait);
    KZ_OSAL_SYNC_atomic_init(&drv->pending, 0);
    for (i = 0; i < KZ_MIPI_IRQS; i++) {
        if (KZ_OSAL_DEV_request_threaded_irq((unsigned)drv->irq[i], kz_mipi_interrupts_handler, 0, 0,
                                             "kz_mipi_rx", drv) != 0) {
            MIPI_ERR("request_irq failed, invalid irq id ! (id = %d)", drv->irq[i]);
            /* Frees only the lines already granted: a failure at i = 3 releases 0, 1 and 2. They
               go before the locks are destroyed and drv is freed, because the handler uses both.
               The cookie must be the one given at the request. */
            for (k = 0; k < i; k++)
                KZ_OSAL_DEV_free_irq((unsigned)drv->irq[k], drv);
            MIPI_ERR("MIPI irq register Error!");
            KZ_OSAL_SYNC_atomic_destroy(&drv->pending);
            KZ_OSAL_SYNC_wait_destroy(&drv->wait);
            KZ_OSAL_SYNC_spin_lock_destroy(&drv->attr_lock);
            KZ_OSAL_SYNC_spin_lock_destroy(&drv->lock);
            return fail_probe(drv, 1);
        }
        MIPI_DBG("MIPI RX IRQ register OK! (id = %d, base = 0x%x)", drv->irq[i],
                 (unsigned)(unsigned long)drv->reg_base);
    }
    drv->irq_requested = 1;
    MIPI_INFO("MIPI Driver Init Success!!!");
    return 0;
}

int kz_mipi_device_exit(struct platform_device *pdev)
{
    struct mipi_drv_data *drv = mipi_pdrvdata;
    int i;
    (void)pdev;
    MIPI_INFO("MIPI Driver Exit START, Version: %s!!!", KZ_MIPI_VERSION);
    if (!drv)
        return 0;
    /* The lines go first: free_irq waits for running handlers, so none can touch the registers
       once they are unmapped. */
    if (drv->irq_requested) {
        for (i = 0; i < KZ_MIPI_IRQS; i++)
            KZ_OSAL_DEV_free_irq((unsigned)drv->irq[i], drv);
        drv->irq_requested = 0;
    } else {
        MIPI_WARN("MIPI IRQ [%d] is not request.", drv->irq[0]);
    }
    if (drv->reg_map)
        KZ_OSAL_DEV_iounmap(drv->reg_map);
    drv->reg_map = 0;
    drv->reg_base = 0;
    KZ_OSAL_DEV_device_unregister(drv->dev);
    if (KZ_OSAL_DEV_destroydev(drv->dev) != 0) {
        MIPI_ERR("device_destroy Error!");
        return -1;
    }
    /* An entry left by an open without a release still points to drv through private_data, so it
       has to go before drv is freed. */
    if (proc_mipi_entry) {
        KZ_OSAL_DBG_remove_proc_entry("kz_proc/mipi");
        proc_mipi_entry = 0;
    }
    KZ_OSAL_SYNC_atomic_destroy(&drv->pending);
    KZ_OSAL_SYNC_wait_destroy(&drv->wait);
    KZ_OSAL_SYNC_spin_lock_destroy(&drv->attr_lock);
    KZ_OSAL_SYNC_spin_lock_destroy(&drv->lock);
    KZ_OSAL_MEM_kfree(drv);
    mipi_pdrvdata = 0;
    return 0;
}

/* These statics are not part of drv, so the zeroed allocation in probe does not reset them.
   Starting from 0 also means that a first interrupt with status 0 counts as unchanged. */
void kz_mipi_load(void)
{
    rx_log_count = 0;
    rx_last_status = 0;
}

/* The initialisers are positional, so their order must follow the fields of kz_kapi_driver. */
const struct kz_kapi_driver kz_mipi_driver_logic = {
    KZ_MIPI_NAME, KZ_MIPI_COMPATIBLE, kz_mipi_load, kz_mipi_device_init, kz_mipi_device_exit,
};
