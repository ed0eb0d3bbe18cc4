/*
 * The OS-abstraction module kz_osal: what the kernel drivers of the system
 * call instead of the kernel itself (devices, proc files, memory, user
 * copies, interrupts, locks, time, the RTC class and the log).
 *
 * Two builds share this header: the kernel module kz_osal (__KERNEL__), and
 * the user-space library kz_osal_user, in which a driver's logic runs in a
 * test program against simulated devices. In user space the few kernel types
 * the calls name (struct file, struct file_operations ...) are small records
 * of this header.
 */
#ifndef KZ_OSAL_H
#define KZ_OSAL_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/fs.h>
#include <linux/mm.h>
#include <linux/poll.h>
#include <linux/seq_file.h>
#include <linux/interrupt.h>
#include <linux/platform_device.h>
#include <linux/rtc.h>
#else
#include <poll.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
typedef unsigned int __poll_t;
typedef unsigned int gfp_t;
typedef int irqreturn_t;
typedef struct { unsigned long pgprot; } pgprot_t;
#define __user
#define __iomem
#define IRQ_NONE 0
#define IRQ_HANDLED 1
#define GFP_KERNEL 0u
#define GFP_ATOMIC 1u
#define KERN_SOH "\001"
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define THIS_MODULE ((struct module *)0)

struct module;
struct seq_file;
struct poll_table_struct;
typedef struct poll_table_struct poll_table;
struct inode {
    unsigned int i_rdev;
};
struct file {
    unsigned int f_flags;
    void *private_data;
    const struct file_operations *f_op;
    void *kz_node; /* the simulated node the file was opened on */
};
struct vm_area_struct {
    unsigned long vm_start;
    unsigned long vm_end;
    unsigned long vm_pgoff;
    pgprot_t vm_page_prot;
    struct file *vm_file;
    unsigned long kz_addr; /* user build: where the pages were mapped */
};
struct file_operations {
    struct module *owner;
    int (*open)(struct inode *, struct file *);
    int (*release)(struct inode *, struct file *);
    ssize_t (*read)(struct file *, char __user *, size_t, long long *);
    ssize_t (*write)(struct file *, const char __user *, size_t, long long *);
    long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
    __poll_t (*poll)(struct file *, poll_table *);
    int (*mmap)(struct file *, struct vm_area_struct *);
};
struct resource {
    u64 start;
    u64 end;
    const char *name;
    unsigned long flags;
};
#define IORESOURCE_MEM 0x00000200
#define IORESOURCE_IRQ 0x00000400
struct device;
struct platform_device;
struct platform_driver;
struct rtc_time {
    int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
};
struct rtc_class_ops;
struct rtc_device;
#ifdef __cplusplus
}
#endif
#endif /* __KERNEL__ */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- devices ---------------------------------------------------------- */

/* A character device of a driver: the caller sets name, fops and
 * private_data before KZ_OSAL_DEV_device_register; the node is
 * "/dev/<name>". A file opened on it has the record in private_data. */
typedef struct kz_osal_dev {
    char name[32];
    const struct file_operations *fops;
    void *private_data;
    void *osal; /* the module's own state */
} kz_osal_dev_t;

kz_osal_dev_t *KZ_OSAL_DEV_createdev(const char *name);
int KZ_OSAL_DEV_destroydev(kz_osal_dev_t *dev);
int KZ_OSAL_DEV_device_register(kz_osal_dev_t *dev);
void KZ_OSAL_DEV_device_unregister(kz_osal_dev_t *dev);

int KZ_OSAL_DEV_platform_driver_register(struct platform_driver *drv);
void KZ_OSAL_DEV_platform_driver_unregister(struct platform_driver *drv);
struct resource *KZ_OSAL_DEV_platform_get_resource(struct platform_device *pdev, unsigned int type,
                                                   unsigned int num);
int KZ_OSAL_DEV_platform_get_irq(struct platform_device *pdev, unsigned int num);

/* ---- proc files --------------------------------------------------------- */

/* A proc file "/proc/<name>" (name such as "kz_proc/pool"): the caller sets
 * the show routine and its private data after creation, and a write handler
 * when the file takes writes (without one a write fails with -EIO). */
typedef struct kz_osal_proc_entry {
    char name[48];
    int (*read)(struct seq_file *s, void *private_data);
    void *private_data;
    void *osal;
    ssize_t (*write)(struct file *file, const char __user *buf, size_t count, long long *pos);
} kz_osal_proc_entry_t;

kz_osal_proc_entry_t *KZ_OSAL_DBG_create_proc_entry(const char *name);
void KZ_OSAL_DBG_remove_proc_entry(const char *name);
int KZ_OSAL_DBG_seq_printf(struct seq_file *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* ---- memory ----------------------------------------------------------- */

void *KZ_OSAL_MEM_kmalloc(size_t size, gfp_t flags);
void *KZ_OSAL_MEM_kzalloc(size_t size, gfp_t flags);
void KZ_OSAL_MEM_kfree(const void *p);

/* ---- registers and caches ----------------------------------------------- */

void __iomem *KZ_OSAL_DEV_ioremap(unsigned long phys, unsigned long size);
void __iomem *KZ_OSAL_DEV_ioremap_nocache(unsigned long phys, unsigned long size);
void __iomem *KZ_OSAL_DEV_ioremap_cache(unsigned long phys, unsigned long size);
void KZ_OSAL_DEV_iounmap(volatile void __iomem *addr);
void KZ_OSAL_DEV_flush_dcache_area(void *addr, size_t len);

/* ---- user memory -------------------------------------------------------- */

/* Non-zero: the copy failed (the bytes not copied). */
unsigned long KZ_OSAL_DEV_copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long KZ_OSAL_DEV_copy_to_user(void __user *to, const void *from, unsigned long n);
/* The user address of a mapping of `file` in the calling process; a value of
 * 0xFFFFF001 or above (a negated error number) on failure. */
unsigned long KZ_OSAL_MEM_AddrMmap(struct file *file, unsigned long addr, unsigned long len,
                                   unsigned long prot, unsigned long flags, unsigned long offset);
unsigned long KZ_OSAL_MEM_AddrMunmap(unsigned long addr, unsigned long len);
/* 0 when [start, end) lies in the caller's mappings. */
int KZ_OSAL_MEM_VirtAddrIsValid(unsigned long start, unsigned long end);
void KZ_OSAL_DEV_pgprot_cached(struct vm_area_struct *vma);
void KZ_OSAL_DEV_pgprot_writecombine(struct vm_area_struct *vma);
int KZ_OSAL_DEV_remap_pfn_range(struct vm_area_struct *vma, unsigned long start, unsigned long pfn,
                                unsigned long size);

/* ---- interrupts ------------------------------------------------------- */

typedef irqreturn_t (*kz_osal_irq_handler_t)(int irq, void *cookie);
int KZ_OSAL_DEV_request_threaded_irq(unsigned int irq, kz_osal_irq_handler_t handler,
                                     kz_osal_irq_handler_t thread_fn, unsigned long flags,
                                     const char *name, void *cookie);
void KZ_OSAL_DEV_free_irq(unsigned int irq, void *cookie);
void KZ_OSAL_DEV_enable_irq(unsigned int irq);
void KZ_OSAL_DEV_disable_irq_nosync(unsigned int irq);
void KZ_OSAL_DEV_poll_wait(struct file *file, void *wait_queue, poll_table *table);

/* ---- synchronisation ---------------------------------------------------- */

/* Opaque records made by the module (the kernel's sizes differ by
 * configuration): create, use, destroy. */
typedef struct kz_osal_spinlock { void *lock; } kz_osal_spinlock_t;
typedef struct kz_osal_semaphore { void *sem; } kz_osal_semaphore_t;
typedef struct kz_osal_wait { void *wait; } kz_osal_wait_t;
typedef struct kz_osal_atomic { void *atomic; } kz_osal_atomic_t;

int KZ_OSAL_SYNC_spin_lock_init(kz_osal_spinlock_t *lock);
void KZ_OSAL_SYNC_spin_lock_destroy(kz_osal_spinlock_t *lock);
void KZ_OSAL_SYNC_spin_lock(kz_osal_spinlock_t *lock);
void KZ_OSAL_SYNC_spin_unlock(kz_osal_spinlock_t *lock);
void KZ_OSAL_SYNC_spin_lock_irqsave(kz_osal_spinlock_t *lock, unsigned long *flags);
void KZ_OSAL_SYNC_spin_unlock_irqrestore(kz_osal_spinlock_t *lock, unsigned long *flags);

int KZ_OSAL_SYNC_sema_init(kz_osal_semaphore_t *sem, int count);
void KZ_OSAL_SYNC_sema_destroy(kz_osal_semaphore_t *sem);
int KZ_OSAL_SYNC_down(kz_osal_semaphore_t *sem);
int KZ_OSAL_SYNC_down_interruptible(kz_osal_semaphore_t *sem);
int KZ_OSAL_SYNC_down_trylock(kz_osal_semaphore_t *sem);
void KZ_OSAL_SYNC_up(kz_osal_semaphore_t *sem);

int KZ_OSAL_SYNC_wait_init(kz_osal_wait_t *wq);
void KZ_OSAL_SYNC_wait_destroy(kz_osal_wait_t *wq);
/* Waits until cond(arg) is non-zero: 0, or negative when interrupted. */
int KZ_OSAL_SYNC_wait_event_interruptible(kz_osal_wait_t *wq, int (*cond)(void *arg), void *arg);
/* The same with a time-out in ms: remaining ms (at least 1) when the
 * condition holds, 0 on time-out, negative when interrupted. */
long KZ_OSAL_SYNC_wait_event_timeout(kz_osal_wait_t *wq, int (*cond)(void *arg), void *arg,
                                     unsigned long timeout_ms);
void KZ_OSAL_SYNC_wake_up(kz_osal_wait_t *wq);
void KZ_OSAL_SYNC_wake_up_interruptible(kz_osal_wait_t *wq);
/* The wait queue that KZ_OSAL_DEV_poll_wait takes. */
void *KZ_OSAL_SYNC_wait_queue(kz_osal_wait_t *wq);

int KZ_OSAL_SYNC_atomic_init(kz_osal_atomic_t *a, int value);
void KZ_OSAL_SYNC_atomic_destroy(kz_osal_atomic_t *a);
int KZ_OSAL_SYNC_atomic_read(kz_osal_atomic_t *a);
void KZ_OSAL_SYNC_atomic_set(kz_osal_atomic_t *a, int value);
int KZ_OSAL_SYNC_atomic_inc_return(kz_osal_atomic_t *a);
int KZ_OSAL_SYNC_atomic_dec_return(kz_osal_atomic_t *a);

/* ---- time ------------------------------------------------------------- */

/* The 64-bit timer's frequency in Hz. */
u64 KZ_OSAL_TMR_get_tmr64_clk(void);
/* The 64-bit timer's count. */
u64 KZ_OSAL_TMR_get_tmr64(void);
void KZ_OSAL_TM_msleep(unsigned int ms);
void KZ_OSAL_TM_mdelay(unsigned int ms);

/* ---- RTC class ------------------------------------------------------ */

struct rtc_device *KZ_OSAL_devm_rtc_device_register(struct device *dev, const char *name,
                                                   const struct rtc_class_ops *ops);
void KZ_OSAL_rtc_update_irq(struct rtc_device *rtc, unsigned long num, unsigned long events);
int KZ_OSAL_rtc_year_days(unsigned int day, unsigned int month, unsigned int year);
int KZ_OSAL_rtc_month_days(unsigned int month, unsigned int year);
int KZ_OSAL_TM_rtc_valid_tm(struct rtc_time *tm);

/* ---- log -------------------------------------------------------------- */

/* printk with a kernel level prefix (KERN_ERR ...) first in fmt. */
int kz_printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- 64-bit division --------------------------------------------------- */
#ifndef __KERNEL__
/* The ARMv7 kernel has no 64-bit division routine: the drivers divide with
 * these (out of line, so that a driver's own object never holds one). */
u64 div_u64(u64 dividend, u32 divisor);
u32 kz_do_div(u64 *n, u32 base);
#define do_div(n, base) kz_do_div(&(n), (base))
#endif

#ifdef __cplusplus
}
#endif

#endif /* KZ_OSAL_H */
