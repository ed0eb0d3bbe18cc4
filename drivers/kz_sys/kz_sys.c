/*
 * kz_sys: the table of links between media module channels (add, remove,
 * lookups, frame dispatch and the fifo status query with the callbacks the
 * modules register), the system device "/dev/sys" over it, the 64-bit
 * timer's time stamps, the DDR configuration bit and the memory-map device
 * "/dev/kz_devmap"; the proc files "/proc/kz_proc/link_table" and
 * "/proc/kz_proc/ddr_bits".
 *
 * g_link_lock guards the table, its count and open_count. Callbacks run
 * without it, on a copy of the destination list.
 */
#include "kz_sys.h"

#ifdef __KERNEL__
#include <linux/string.h>
#include <linux/atomic.h>
#include <linux/math64.h>
#else
#include <string.h>
#endif

/* The level and fmt are joined as string literals, so fmt must be a literal. SYS_ERR has to be
   defined before kz_link_table.c is included: that file tests it to choose between the lock and
   log given here and its own. */
#define SYS_LOG(level, fmt, ...) kz_printk(level "%s(%d): " fmt "\n", __func__, __LINE__, ##__VA_ARGS__)
#define SYS_ERR(fmt, ...) SYS_LOG(KERN_ERR, fmt, ##__VA_ARGS__)
#define SYS_WARN(fmt, ...) SYS_LOG(KERN_WARNING, fmt, ##__VA_ARGS__)
#define SYS_INFO(fmt, ...) SYS_LOG(KERN_INFO, fmt, ##__VA_ARGS__)
#define SYS_DBG(fmt, ...) SYS_LOG(KERN_DEBUG, fmt, ##__VA_ARGS__)

#define EP_FMT "(enModId=%d,s32GrpId=%d,s32ChnId=%d)"
#define EP_ARGS(m) (m).enModId, (m).s32GrpId, (m).s32ChnId

/* ---- the link table ------------------------------------------------------ */

static kz_osal_spinlock_t g_link_lock;
static int g_link_lock_ready;
static s32 open_count;

/* One pointer each, written and read whole. */
static kz_link_callback_t pCallback[KZ_LINK_MAX_MOD + 1];
/* One slot more than there are ids, so a checked module id from 1 to 32 is the index itself and
   slot 0 stays empty. */
static kz_fifo_status_callback_t pFifoStatusCB[KZ_LINK_MAX_MOD + 1];

/* The release store pairs with the acquire load: a caller that sees a callback also sees what its
   module wrote before registering it. */
#define REG_STORE(slot, v) __atomic_store_n(&(slot), (v), __ATOMIC_RELEASE)
#define REG_LOAD(slot) __atomic_load_n(&(slot), __ATOMIC_ACQUIRE)

/* These two names are what kz_link_table.c calls. This is a spin lock, so code between them must
   not sleep. */
static void link_lock(void) { KZ_OSAL_SYNC_spin_lock(&g_link_lock); }
static void link_unlock(void) { KZ_OSAL_SYNC_spin_unlock(&g_link_lock); }

/* The table, its rules, add, remove and the lookups. */
#include "kz_link_table.c"

/* A null result only gives up the counts; the callbacks still run. With three destinations, two
   whose callbacks return 0 and 2 and one that has none, the counts are 1, 1 and 1. The search code
   is ignored because the list is cleared in either case and an empty one ends the loop at once. */
void kz_link_dispatch(mod_info src, void *data, dispatch_result *result)
{
    link_dest_list list;
    u32 i;
    if (!result)
        SYS_WARN("input param 'dispatch_result' is NULL!");
    else
        memset(result, 0, sizeof *result);
    (void)search_dst_by_src(src, &list);
    for (i = 0; i < list.count; i++) {
        const mod_info *d = &list.dest[i];
        /* Ids in the list come from links that passed the range check, so they fit the array. The
           pointer is loaded once, so an unregister between the test and the call cannot turn it
           into null. */
        kz_link_callback_t fn = REG_LOAD(pCallback[(u32)d->enModId]);
        s32 code = fn ? fn((u32)d->enModId, d->s32GrpId, d->s32ChnId, data) : 1;
        if (!result)
            continue;
        if (code == 0)
            result->Ret0Cnt++;
        else if (code == 1)
            result->Ret1Cnt++;
        else if (code == 2)
            result->Ret2Cnt++;
        else
            SYS_ERR("dispatch failed!Unknown error code(0x%x)!", (unsigned)code);
    }
}

/* entry[i] belongs to destination i of the list. A destination without a callback keeps a zeroed
   entry but is counted: with two destinations and only the second answering, count is 2 and
   entry[0] is all zero. */
u32 kz_sys_query_fifo_status(mod_info src, fifo_status_result *pResult)
{
    link_dest_list list;
    u32 i;
    if (!pResult) {
        SYS_ERR("query fifo status failed!input param 'pResult' is NULL!");
        return KZ_LINK_ERR_NULL;
    }
    if (!mod_in_range(src.enModId)) {
        SYS_ERR("query fifo status failed!invalid param,src" EP_FMT, EP_ARGS(src));
        return KZ_LINK_ERR_RANGE;
    }
    memset(pResult, 0, sizeof *pResult);
    (void)search_dst_by_src(src, &list);
    for (i = 0; i < list.count; i++) {
        const mod_info *d = &list.dest[i];
        kz_fifo_status_callback_t fn = REG_LOAD(pFifoStatusCB[(u32)d->enModId]);
        u32 status;
        if (!fn)
            continue;
        status = fn((u32)d->enModId, d->s32GrpId, d->s32ChnId);
        /* Stops the whole query. The count is still 0 here, so entries filled earlier in the loop
           are not announced to the caller. */
        if (status > 3) {
            SYS_ERR("query fifo status failed!downstream module(%d) returned unsupported fifo status "
                    "%d,please check callback func!", d->enModId, (int)status);
            return KZ_LINK_ERR_REFUSED;
        }
        pResult->entry[i].enModId = (u32)d->enModId;
        pResult->entry[i].s32GrpId = (u32)d->s32GrpId;
        pResult->entry[i].s32ChnId = (u32)d->s32ChnId;
        pResult->entry[i].status = status;
    }
    pResult->count = list.count;
    return 0;
}

/* A second registration for the same module replaces the first. */
int kz_link_register_callback(u32 mod_id, kz_link_callback_t fn)
{
    if (!mod_in_range((s32)mod_id)) {
        SYS_ERR("register_callback failed!Invalid param 'mod_id' = %d!", (int)mod_id);
        return -1;
    }
    if (!fn) {
        SYS_ERR("register_callback failed!Invalid param 'pFunction' is NULL!");
        return -1;
    }
    REG_STORE(pCallback[mod_id], fn);
    return 0;
}

/* Clearing an already empty slot succeeds as well. Links of the module stay in the table; dispatch
   counts them under Ret1Cnt while the slot is empty. */
int kz_link_unregister_callback(u32 mod_id)
{
    if (!mod_in_range((s32)mod_id)) {
        SYS_ERR("unregister_callback failed!Invalid param 'mod_id' = %d!", (int)mod_id);
        return -1;
    }
    REG_STORE(pCallback[mod_id], (kz_link_callback_t)0);
    return 0;
}

int kz_sys_register_fifo_status_callback(u32 mod_id, kz_fifo_status_callback_t fn)
{
    if (!mod_in_range((s32)mod_id)) {
        SYS_ERR("register_fifo_status_callback failed!Invalid param 'mod_id' = %d!", (int)mod_id);
        return -1;
    }
    if (!fn) {
        SYS_ERR("register_fifo_status_callback failed!Invalid param 'pFunction' is NULL!");
        return -1;
    }
    REG_STORE(pFifoStatusCB[mod_id], fn);
    return 0;
}

int kz_sys_unregister_fifo_status_callback(u32 mod_id)
{
    if (!mod_in_range((s32)mod_id)) {
        SYS_ERR("unregister_fifo_status_callback failed!Invalid param 'mod_id' = %d!", (int)mod_id);
        return -1;
    }
    REG_STORE(pFifoStatusCB[mod_id], (kz_fifo_status_callback_t)0);
    return 0;
}

/* Prints the rows under the lock so that they show one state of the table. sname and dname are
   separate because both names are arguments of the same call. */
static int kz_link_table_proc_read(struct seq_file *s, void *private_data)
{
    char sname[10], dname[10];
    u32 i;
    (void)private_data;
    KZ_OSAL_DBG_seq_printf(s, "--------------------Link Table--------------------\n");
    KZ_OSAL_DBG_seq_printf(s, "         Src            |          Dst\n");
    KZ_OSAL_DBG_seq_printf(s, "(ModId   GrpId   ChnId) | (ModId   GrpId   ChnId)\n");
    KZ_OSAL_DBG_seq_printf(s, "--------------------------------------------------\n");
    link_lock();
    for (i = 0; i < cur_total_link_num; i++) {
        mod_info d = key_endpoint(link_table[i][0]);
        mod_info sr = key_endpoint(link_table[i][1]);
        KZ_OSAL_DBG_seq_printf(s, "(%s\t%5d\t%5d) -> (%s\t%5d\t%5d)\n", kz_modid2str((u32)sr.enModId, sname),
                               sr.s32GrpId, sr.s32ChnId, kz_modid2str((u32)d.enModId, dname), d.s32GrpId,
                               d.s32ChnId);
    }
    link_unlock();
    return 0;
}

/* ---- time stamps ------------------------------------------------------- */

static void __iomem *tmr64_base_addr;
static u32 ddr_bits_g;

/* Written and read whole, so a reader on a 32-bit machine never sees half
 * of a new offset. */
#ifdef __KERNEL__
static atomic64_t pts_offset = ATOMIC64_INIT(0);
static u64 pts_offset_get(void) { return (u64)atomic64_read(&pts_offset); }
static void pts_offset_set(u64 v) { atomic64_set(&pts_offset, (s64)v); }
#else
static u64 pts_offset;
static u64 pts_offset_get(void) { return __atomic_load_n(&pts_offset, __ATOMIC_RELAXED); }
static void pts_offset_set(u64 v) { __atomic_store_n(&pts_offset, v, __ATOMIC_RELAXED); }
#endif

/* Gives raw timer ticks, or 0 while the timer is not mapped. The pointer is loaded once so that
   the test and the read use the same value. */
u64 kz_sys_get_pts(void)
{
    void __iomem *base = __atomic_load_n(&tmr64_base_addr, __ATOMIC_ACQUIRE);
    return base ? kz_kapi_readq(base) : 0;
}

u64 kz_tmr64_get_pts_offset(void)
{
    return pts_offset_get();
}

/* Divides in two steps to avoid multiplying ticks by 1000000, which could overflow 64 bits. At 24
   MHz d is 240 ticks per 10 us: 1000 ticks give q 4 and rem 40, so 40 + 400 / 240 = 41 us. At 500
   kHz d is 500 ticks per ms: 1234 ticks give q 2 and rem 234, so 20 + 4 tenths of a ms, or 2400
   us; clocks below 1 MHz resolve only 100 us. */
u64 kz_sys_convert_pts_to_us(u64 ticks)
{
    u32 clk = (u32)KZ_OSAL_TMR_get_tmr64_clk();
    u32 d, rem;
    u64 q, us;
    /* Below 1000 Hz there is not one tick per millisecond: nothing to
     * divide by, every count is 0 us. */
    if (clk < 1000u)
        return 0;
    d = clk < 1000000u ? clk / 1000u : clk / 100000u;
    q = div_u64(ticks, d);
    rem = (u32)(ticks - q * d);
    us = q * 10u + (rem * 10u) / d; /* rem < d <= 42949: rem x 10 fits 32 bits */
    return clk < 1000000u ? us * 100u : us;
}

/* The offset is in timer ticks and is added before the conversion. The unsigned sum wraps, so an
   offset of 2^64 - 5 sets the time back 5 ticks. */
u64 kz_sys_get_current_us(void)
{
    return kz_sys_convert_pts_to_us(kz_sys_get_pts() + pts_offset_get());
}

u32 kz_ddr_bits_read(void)
{
    return ddr_bits_g;
}

static int kz_ddr_bits_proc_read(struct seq_file *s, void *private_data)
{
    (void)private_data;
    KZ_OSAL_DBG_seq_printf(s, "%d\n", (int)ddr_bits_g);
    return 0;
}

/* ---- the system device ---------------------------------------------------- */

static kz_osal_dev_t *g_sys_dev;
static kz_osal_dev_t *kz_sysmap_dev;

static int sys_open(struct inode *inode, struct file *file)
{
    (void)inode;
    (void)file;
    link_lock();
    open_count++;
    link_unlock();
    return 0;
}

/* The last close empties the link table, whoever added the links; callbacks and the time offset
   stay. The count is copied under the lock, so that the message afterwards does not read a value
   another open has changed. */
static int sys_close(struct inode *inode, struct file *file)
{
    s32 n;
    (void)inode;
    (void)file;
    link_lock();
    n = --open_count;
    if (n <= 0)
        link_table_clear_locked();
    link_unlock();
    if (n > 0)
        SYS_INFO("close count=%d!", n);
    return 0;
}

static ssize_t sys_read(struct file *file, char __user *buf, size_t n, long long *pos)
{
    (void)file;
    (void)buf;
    (void)n;
    (void)pos;
    return 0;
}

static ssize_t sys_write(struct file *file, const char __user *buf, size_t n, long long *pos)
{
    (void)file;
    (void)buf;
    (void)n;
    (void)pos;
    return 0;
}

/* Copies the whole 144-byte record in. Link and unlink answer by return code alone; the lookups
   and the status query write the whole record back, so fields they do not fill return as the
   caller sent them. */
static long sys_record_cmd(unsigned int cmd, void __user *uarg)
{
    sys_ioctl_arg rec;
    u32 rc;
    memset(&rec, 0, sizeof rec);
    if (KZ_OSAL_DEV_copy_from_user(&rec, uarg, sizeof rec))
        return (long)(s32)KZ_LINK_ERR_COPY;
    switch (cmd) {
    case KZ_SYS_CMD_LINK:
        /* The cast through s32 makes the codes negative where long has 64 bits: 0x800B0315 would
           otherwise become a positive number. */
        return (long)(s32)kz_link_table_add(rec.src, rec.dst);
    case KZ_SYS_CMD_UNLINK:
        return (long)(s32)kz_link_table_remove(rec.src, rec.dst);
    case KZ_SYS_CMD_GET_SRC:
        rc = kz_link_get_src_by_dst(rec.dst, &rec.src);
        break;
    case KZ_SYS_CMD_GET_DEST:
        rc = kz_link_get_dst_by_src(rec.src, &rec.dest_list);
        break;
    default: /* KZ_SYS_CMD_FIFO_STATUS */
        rc = kz_sys_query_fifo_status(rec.src, &rec.fifo_status);
        break;
    }
    /* Copied back even when rc is an error. A failed copy replaces rc. */
    if (KZ_OSAL_DEV_copy_to_user(uarg, &rec, sizeof rec))
        return (long)(s32)KZ_LINK_ERR_COPY;
    return (long)(s32)rc;
}

long sys_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
    void __user *uarg = (void __user *)arg;
    u64 v;
    u32 clk;
    (void)file;
    /* The size moved is that of the local variable, 8 bytes for the offset and 4 for the clock,
       not the size field of the command number. */
    switch (cmd) {
    case KZ_SYS_CMD_SET_PTS_OFFSET:
        if (KZ_OSAL_DEV_copy_from_user(&v, uarg, sizeof v))
            return -14;
        pts_offset_set(v);
        return 0;
    case KZ_SYS_CMD_GET_PTS_OFFSET:
        v = pts_offset_get();
        return KZ_OSAL_DEV_copy_to_user(uarg, &v, sizeof v) ? -14 : 0;
    case KZ_SYS_CMD_GET_TMR64_CLK:
        clk = (u32)KZ_OSAL_TMR_get_tmr64_clk();
        return KZ_OSAL_DEV_copy_to_user(uarg, &clk, sizeof clk) ? -14 : 0;
    case KZ_SYS_CMD_LINK:
    case KZ_SYS_CMD_UNLINK:
    case KZ_SYS_CMD_GET_SRC:
    case KZ_SYS_CMD_GET_DEST:
    case KZ_SYS_CMD_FIFO_STATUS:
        return sys_record_cmd(cmd, uarg);
    case KZ_SYS_CMD_NOP_7002:
    case KZ_SYS_CMD_NOP_7007:
    case KZ_SYS_CMD_NOP_7003:
    case KZ_SYS_CMD_NOP_7005:
    case KZ_SYS_CMD_NOP_7006:
        return 0;
    default:
        SYS_ERR("switch cmd = %d", (int)cmd);
        return 0;
    }
}

static const struct file_operations sys_fops = {
    .owner = THIS_MODULE,
    .open = sys_open,
    .release = sys_close,
    .read = sys_read,
    .write = sys_write,
    .unlocked_ioctl = sys_ioctl,
};

/* ---- the memory-map device ------------------------------------------------- */

static int kz_sysmap_open(struct inode *inode, struct file *file)
{
    (void)inode;
    (void)file;
    return 0;
}

static int kz_sysmap_close(struct inode *inode, struct file *file)
{
    (void)inode;
    (void)file;
    return 0;
}

/* Maps the physical pages the caller names by the mapping's offset: write
 * combining for an O_SYNC file, cached otherwise. */
static int kz_sysmap_mmap(struct file *file, struct vm_area_struct *vma)
{
    if (file && (file->f_flags & 0x101000u))
        KZ_OSAL_DEV_pgprot_writecombine(vma);
    else
        KZ_OSAL_DEV_pgprot_cached(vma);
    /* vm_pgoff is a page number: with 4 KiB pages, an mmap offset of 0x10000000 names page
       0x10000. */
    if (KZ_OSAL_DEV_remap_pfn_range(vma, vma->vm_start, vma->vm_pgoff, vma->vm_end - vma->vm_start))
        return -11;
    return 0;
}

static const struct file_operations kz_sysmap_fops = {
    .owner = THIS_MODULE,
    .open = kz_sysmap_open,
    .release = kz_sysmap_close,
    .mmap = kz_sysmap_mmap,
};

/* ---- probe and remove ------------------------------------------------------ */

static void destroy_dev(kz_osal_dev_t **dev, int registered, const char *fail_text)
{
    /* Pass registered as 0 when registration itself failed, so that only the creation is undone.
       The pointer is cleared even if destroying fails, which is how cleanup sees that there is no
       device. */
    if (registered)
        KZ_OSAL_DEV_device_unregister(*dev);
    if (KZ_OSAL_DEV_destroydev(*dev) != 0)
        SYS_ERR("%s", fail_text);
    *dev = 0;
}

static int sys_creat_dev(void)
{
    int rc;
    g_sys_dev = KZ_OSAL_DEV_createdev("sys");
    if (!g_sys_dev) {
        SYS_ERR("sys creat dev fail, %lx", (unsigned long)0);
        return -1;
    }
    /* Name and file operations are filled in before registering, since the device can be opened
       from then on. */
    strncpy(g_sys_dev->name, "sys", sizeof g_sys_dev->name);
    g_sys_dev->fops = &sys_fops;
    rc = KZ_OSAL_DEV_device_register(g_sys_dev);
    if (rc != 0) {
        SYS_ERR("sys register dev fail, %x", (unsigned)rc);
        destroy_dev(&g_sys_dev, 0, "sys dev destory failed");
        return -1;
    }
    return 0;
}

/* The lock comes first because an open of the registered device takes it. Each later failure that
   ends the init undoes the earlier steps and leaves g_sys_dev null. */
static int sys_device_init(void)
{
    kz_osal_proc_entry_t *proc;
    void __iomem *ddr;
    if (!g_link_lock_ready) {
        KZ_OSAL_SYNC_spin_lock_init(&g_link_lock);
        g_link_lock_ready = 1;
    }
    if (sys_creat_dev() != 0) {
        SYS_ERR("sys_creat_dev failed.");
        return -1;
    }
    proc = KZ_OSAL_DBG_create_proc_entry("kz_proc/link_table");
    if (!proc) {
        SYS_ERR("proc_create %s failed!", "kz_proc/link_table");
        destroy_dev(&g_sys_dev, 1, "sys dev destory failed");
        return -1;
    }
    proc->read = kz_link_table_proc_read;
    proc = KZ_OSAL_DBG_create_proc_entry("kz_proc/ddr_bits");
    if (!proc) {
        SYS_ERR("proc_create %s failed!", "kz_proc/ddr_bits");
        KZ_OSAL_DBG_remove_proc_entry("kz_proc/link_table");
        destroy_dev(&g_sys_dev, 1, "sys dev destory failed");
        return -1;
    }
    proc->read = kz_ddr_bits_proc_read;
    /* A register that cannot be mapped is not read: the bit stays 0. */
    ddr = KZ_OSAL_DEV_ioremap(KZ_SYS_DDR_CFG_REG, 16);
    ddr_bits_g = 0;
    if (ddr) {
        /* Keeps bit 24 alone: a register value of 0x01000000 gives 1. */
        ddr_bits_g = (kz_kapi_readl(ddr) >> 24) & 1u;
        KZ_OSAL_DEV_iounmap(ddr);
    } else {
        SYS_ERR("Error: DDR config ioremap failed.");
    }
    tmr64_base_addr = KZ_OSAL_DEV_ioremap(TIMER64_REG_BASE, 8);
    if (!tmr64_base_addr) {
        SYS_ERR("Error: TIMER64_REG_BASE ioremap failed.");
        KZ_OSAL_DBG_remove_proc_entry("kz_proc/ddr_bits");
        KZ_OSAL_DBG_remove_proc_entry("kz_proc/link_table");
        destroy_dev(&g_sys_dev, 1, "sys dev destory failed");
        return -1;
    }
    SYS_INFO("sys init success.");
    return 0;
}

static int kz_sysmap_creat_dev(void)
{
    int rc;
    kz_sysmap_dev = KZ_OSAL_DEV_createdev("kz_devmap");
    if (!kz_sysmap_dev) {
        SYS_ERR("sysmap creat dev fail, %lx", (unsigned long)0);
        return -1;
    }
    strncpy(kz_sysmap_dev->name, "kz_devmap", sizeof kz_sysmap_dev->name);
    kz_sysmap_dev->fops = &kz_sysmap_fops;
    rc = KZ_OSAL_DEV_device_register(kz_sysmap_dev);
    if (rc != 0) {
        SYS_ERR("sysmap register dev fail, %x", (unsigned)rc);
        destroy_dev(&kz_sysmap_dev, 0, "sysmap dev destory failed");
        return -1;
    }
    return 0;
}

static int kz_sysmap_init(void)
{
    if (kz_sysmap_creat_dev() != 0) {
        SYS_ERR("sysmap creat dev failed.");
        return -1;
    }
    return 0;
}

/* The two devices are set up independently, and probe returns 0 even if one fails. Removal then
   relies on the null device pointers to skip what was not created. */
int kz_sys_probe(struct platform_device *pdev)
{
    (void)pdev;
    (void)sys_device_init();
    (void)kz_sysmap_init();
    SYS_INFO("%s %d", __func__, __LINE__);
    return 0;
}

/* Removes the device first so that it cannot be opened anew, then the proc files, then the timer
   mapping. */
static int sys_device_cleanup(void)
{
    void __iomem *base;
    SYS_INFO("sys cleanup.");
    /* A failed init has already undone its steps, so there is nothing left to release. */
    if (!g_sys_dev)
        return -1;
    destroy_dev(&g_sys_dev, 1, "sys dev destory failed");
    KZ_OSAL_DBG_remove_proc_entry("kz_proc/ddr_bits");
    KZ_OSAL_DBG_remove_proc_entry("kz_proc/link_table");
    base = tmr64_base_addr;
    /* Cleared before the unmap, so a later kz_sys_get_pts returns 0 instead of reading an unmapped
       register. */
    __atomic_store_n(&tmr64_base_addr, (void __iomem *)0, __ATOMIC_RELEASE);
    if (base)
        KZ_OSAL_DEV_iounmap(base);
    return 0;
}

static int kz_sysmap_remove(void)
{
    SYS_INFO("sysmap cleanup.");
    if (kz_sysmap_dev)
        destroy_dev(&kz_sysmap_dev, 1, "kz sysmap dev destory failed");
    return 0;
}

int kz_sys_remove(struct platform_device *pdev)
{
    (void)pdev;
    (void)sys_device_cleanup();
    (void)kz_sysmap_remove();
    SYS_INFO("%s %d", __func__, __LINE__);
    return 0;
}

/* The state of a freshly loaded module. */
void kz_sys_load(void)
{
    if (!g_link_lock_ready) {
        KZ_OSAL_SYNC_spin_lock_init(&g_link_lock);
        g_link_lock_ready = 1;
    }
    link_lock();
    link_table_clear_locked();
    open_count = 0;
    link_unlock();
    /* Drops every registration, so modules have to register after this runs. */
    memset(pCallback, 0, sizeof pCallback);
    memset(pFifoStatusCB, 0, sizeof pFifoStatusCB);
    pts_offset_set(0);
    ddr_bits_g = 0;
}

void kz_sys_unload(void)
{
    if (g_link_lock_ready) {
        /* The lock must not be in use from here on; clearing the flag lets a later load initialise
           it again. */
        KZ_OSAL_SYNC_spin_lock_destroy(&g_link_lock);
        g_link_lock_ready = 0;
    }
}

/* The initialisers are positional, so their order must match the fields of kz_kapi_driver. */
const struct kz_kapi_driver kz_sys_driver_logic = {
    KZ_SYS_NAME, KZ_SYS_COMPATIBLE, kz_sys_load, kz_sys_probe, kz_sys_remove,
};
