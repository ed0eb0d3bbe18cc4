/*
 * kz_osal: the OS-abstraction module the system's drivers call (see
 * kz_osal.h), as thin forwarding to the kernel. At load it makes the proc
 * folder "/proc/kz_proc" that the drivers' proc files live in.
 */
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/miscdevice.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/uaccess.h>
#include <linux/mman.h>
#include <linux/sched.h>
#include <linux/sched/mm.h>
#include <linux/semaphore.h>
#include <linux/wait.h>
#include <linux/delay.h>
#include <linux/timekeeping.h>
#include <linux/list.h>
#include <linux/mutex.h>
#include <linux/io.h>
#include "kz_osal.h"
#include "kz_compat.h"

/* The board's 64-bit timer runs at 24 MHz. */
#define KZ_BOARD_TMR64_HZ 24000000ull

static struct proc_dir_entry *kz_proc_dir;

/* ---- devices ------------------------------------------------------------ */

struct osal_kdev {
    /* Embedded, so that osal_dev_open can get from the miscdevice back to this structure. */
    struct miscdevice misc;
    struct file_operations fops; /* the driver's, with the open below */
    kz_osal_dev_t *dev;
};

/* The misc core leaves the miscdevice in private_data. It is swapped for the driver's own device
   before the driver's open runs, so the driver's other file operations find theirs there. */
static int osal_dev_open(struct inode *inode, struct file *file)
{
    struct osal_kdev *k = container_of(file->private_data, struct osal_kdev, misc);
    file->private_data = k->dev;
    return k->dev->fops->open ? k->dev->fops->open(inode, file) : 0;
}

/* Returns a zeroed device, or NULL when memory is short. A long name is cut to fit; the caller
   must set fops before registering. */
kz_osal_dev_t *KZ_OSAL_DEV_createdev(const char *name)
{
    kz_osal_dev_t *dev = kzalloc(sizeof(*dev), GFP_KERNEL);
    if (dev && name)
        strscpy(dev->name, name, sizeof(dev->name));
    return dev;
}
EXPORT_SYMBOL(KZ_OSAL_DEV_createdev);

int KZ_OSAL_DEV_destroydev(kz_osal_dev_t *dev)
{
    /* A registered device is refused because its miscdevice still points at dev and at dev->name. */
    if (!dev || dev->osal)
        return -1; /* still registered */
    kfree(dev);
    return 0;
}
EXPORT_SYMBOL(KZ_OSAL_DEV_destroydev);

int KZ_OSAL_DEV_device_register(kz_osal_dev_t *dev)
{
    struct osal_kdev *k;
    int rc;
    /* A set osal field marks a live registration, so registering twice fails here. */
    if (!dev || !dev->fops || dev->osal)
        return -1;
    k = kzalloc(sizeof(*k), GFP_KERNEL);
    if (!k)
        return -1;
    k->dev = dev;
    /* A private copy lets open be replaced without changing the driver's table. Later edits to
       that table go unseen, except for open, which osal_dev_open looks up through dev->fops. */
    k->fops = *dev->fops;
    k->fops.open = osal_dev_open;
    k->misc.minor = MISC_DYNAMIC_MINOR;
    /* Points into dev rather than copying, so dev must outlive the registration. */
    k->misc.name = dev->name;
    k->misc.fops = &k->fops;
    rc = misc_register(&k->misc);
    if (rc) {
        /* dev->osal is still NULL here, so the caller may try again or destroy the device. */
        kfree(k);
        return rc;
    }
    dev->osal = k;
    return 0;
}
EXPORT_SYMBOL(KZ_OSAL_DEV_device_register);

void KZ_OSAL_DEV_device_unregister(kz_osal_dev_t *dev)
{
    struct osal_kdev *k = dev ? dev->osal : NULL;
    if (!k)
        return;
    misc_deregister(&k->misc);
    kfree(k);
    /* Clearing the mark allows the device to be destroyed or registered again. */
    dev->osal = NULL;
}
EXPORT_SYMBOL(KZ_OSAL_DEV_device_unregister);

int KZ_OSAL_DEV_platform_driver_register(struct platform_driver *drv)
{
    return platform_driver_register(drv);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_platform_driver_register);

void KZ_OSAL_DEV_platform_driver_unregister(struct platform_driver *drv)
{
    platform_driver_unregister(drv);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_platform_driver_unregister);

struct resource *KZ_OSAL_DEV_platform_get_resource(struct platform_device *pdev, unsigned int type,
                                                   unsigned int num)
{
    return platform_get_resource(pdev, type, num);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_platform_get_resource);

int KZ_OSAL_DEV_platform_get_irq(struct platform_device *pdev, unsigned int num)
{
    return platform_get_irq(pdev, num);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_platform_get_irq);

/* ---- proc files --------------------------------------------------------- */

struct osal_proc {
    /* Handed to the driver and also attached to the proc file as its data, so a file operation
       reaches the callbacks through it. */
    kz_osal_proc_entry_t entry;
    struct list_head link;
};

static LIST_HEAD(osal_procs);
/* Guards the list's links, not the contents of the entries. */
static DEFINE_MUTEX(osal_procs_lock);

static int osal_proc_show(struct seq_file *s, void *unused)
{
    kz_osal_proc_entry_t *e = s->private;
    /* The callback is looked up on each read, so a driver may fill it in after creating the entry;
       until then the file reads as empty. */
    return e->read ? e->read(s, e->private_data) : 0;
}

static int osal_proc_open(struct inode *inode, struct file *file)
{
    return single_open(file, osal_proc_show, kz_compat_pde_data(inode));
}

static ssize_t osal_proc_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
    /* single_open put a seq_file in private_data, and its private field holds the entry. Without a
       write callback the write fails with -EIO. */
    kz_osal_proc_entry_t *e = ((struct seq_file *)file->private_data)->private;
    return e->write ? e->write(file, buf, count, pos) : -EIO;
}

KZ_COMPAT_PROC_OPS(osal_proc_ops, osal_proc_open, seq_read, osal_proc_write, single_release);

kz_osal_proc_entry_t *KZ_OSAL_DBG_create_proc_entry(const char *name)
{
    struct osal_proc *p;
    if (!name)
        return NULL;
    p = kzalloc(sizeof(*p), GFP_KERNEL);
    if (!p)
        return NULL;
    strscpy(p->entry.name, name, sizeof(p->entry.name));
    /* The NULL parent means the name is taken from the root of /proc; a name such as "kz_proc/x"
       lands in the folder made at load, which must exist by then. */
    if (!proc_create_data(name, 0644, NULL, &osal_proc_ops, &p->entry)) {
        kfree(p);
        return NULL;
    }
    mutex_lock(&osal_procs_lock);
    list_add(&p->link, &osal_procs);
    mutex_unlock(&osal_procs_lock);
    return &p->entry;
}
EXPORT_SYMBOL(KZ_OSAL_DBG_create_proc_entry);

void KZ_OSAL_DBG_remove_proc_entry(const char *name)
{
    struct osal_proc *p, *found = NULL;
    if (!name)
        return;
    /* The entry is unlinked under the lock, so of two callers removing the same name just one goes
       on to free it. */
    mutex_lock(&osal_procs_lock);
    list_for_each_entry(p, &osal_procs, link) {
        if (strcmp(p->entry.name, name) == 0) {
            found = p;
            list_del(&p->link);
            break;
        }
    }
    mutex_unlock(&osal_procs_lock);
    if (!found)
        return;
    /* Done outside the mutex because it can sleep for as long as a reader is busy; the entry may
       be freed just after it returns, as open files use it. */
    remove_proc_entry(name, NULL); /* waits for readers */
    kfree(found);
}
EXPORT_SYMBOL(KZ_OSAL_DBG_remove_proc_entry);

/* Returns 0 even if the text did not fit: seq_file notices the overflow itself and runs the show
   function again with a larger buffer. */
int KZ_OSAL_DBG_seq_printf(struct seq_file *s, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    seq_vprintf(s, fmt, ap);
    va_end(ap);
    return 0;
}
EXPORT_SYMBOL(KZ_OSAL_DBG_seq_printf);

/* ---- memory ----------------------------------------------------------- */

void *KZ_OSAL_MEM_kmalloc(size_t size, gfp_t flags)
{
    return kmalloc(size, flags);
}
EXPORT_SYMBOL(KZ_OSAL_MEM_kmalloc);

void *KZ_OSAL_MEM_kzalloc(size_t size, gfp_t flags)
{
    return kzalloc(size, flags);
}
EXPORT_SYMBOL(KZ_OSAL_MEM_kzalloc);

void KZ_OSAL_MEM_kfree(const void *p)
{
    kfree(p);
}
EXPORT_SYMBOL(KZ_OSAL_MEM_kfree);

/* ---- registers and caches ------------------------------------------------ */

void __iomem *KZ_OSAL_DEV_ioremap(unsigned long phys, unsigned long size)
{
    return kz_compat_ioremap(phys, size);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_ioremap);

void __iomem *KZ_OSAL_DEV_ioremap_nocache(unsigned long phys, unsigned long size)
{
    return kz_compat_ioremap_nocache(phys, size);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_ioremap_nocache);

void __iomem *KZ_OSAL_DEV_ioremap_cache(unsigned long phys, unsigned long size)
{
#if KZ_COMPAT_SIM_BOARD
    /* Memory of the machine (kz_cmm's blocks) is seen through the kernel's
     * own mapping; the board's windows (its on-chip RAM at 0, where the
     * machine has memory too) come first. */
    void __iomem *w = kz_compat_ioremap_cache(phys, size);
    if (w)
        return w;
    /* For memory the kernel manages, memremap with MEMREMAP_WB gives the existing direct mapping;
       other addresses outside the board's windows yield NULL. */
    if (pfn_valid(phys >> PAGE_SHIFT))
        return (void __iomem *)memremap(phys, size, MEMREMAP_WB);
    return NULL;
#else
    return kz_compat_ioremap_cache(phys, size);
#endif
}
EXPORT_SYMBOL(KZ_OSAL_DEV_ioremap_cache);

void KZ_OSAL_DEV_iounmap(volatile void __iomem *addr)
{
#if KZ_COMPAT_SIM_BOARD
    /* The direct-map addresses returned by memremap pass this test and must go to memunmap; other
       addresses go to the compat layer. NULL is ignored. */
    if (addr && virt_addr_valid((const void *)addr)) {
        memunmap((void *)addr); /* memory of the machine (above) */
        return;
    }
#endif
    if (addr)
        kz_compat_iounmap(addr);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_iounmap);

void KZ_OSAL_DEV_flush_dcache_area(void *addr, size_t len)
{
    kz_compat_flush_dcache_area(addr, len);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_flush_dcache_area);

/* ---- user memory ---------------------------------------------------------- */

unsigned long KZ_OSAL_DEV_copy_from_user(void *to, const void __user *from, unsigned long n)
{
    /* Returns the number of bytes not copied, so 0 is success and 3 means the last three are
       missing; it is not an error code. */
    return copy_from_user(to, from, n);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_copy_from_user);

unsigned long KZ_OSAL_DEV_copy_to_user(void __user *to, const void *from, unsigned long n)
{
    return copy_to_user(to, from, n);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_copy_to_user);

unsigned long KZ_OSAL_MEM_AddrMmap(struct file *file, unsigned long addr, unsigned long len,
                                   unsigned long prot, unsigned long flags, unsigned long offset)
{
    /* Returns the mapped address, or a negative error code as a very large unsigned value, so
       callers must test for the error range and not for 0. */
    return vm_mmap(file, addr, len, prot, flags | KZ_COMPAT_MMAP_LOW, offset);
}
EXPORT_SYMBOL(KZ_OSAL_MEM_AddrMmap);

unsigned long KZ_OSAL_MEM_AddrMunmap(unsigned long addr, unsigned long len)
{
    /* The int is widened with its sign, so -22 comes back as 0xFFFFFFFFFFFFFFEA on a 64-bit
       machine. */
    return (unsigned long)(long)vm_munmap(addr, len);
}
EXPORT_SYMBOL(KZ_OSAL_MEM_AddrMunmap);

int KZ_OSAL_MEM_VirtAddrIsValid(unsigned long start, unsigned long end)
{
    struct mm_struct *mm = current->mm;
    struct vm_area_struct *vma;
    int rc = -1;
    /* Kernel threads have no mm, and an empty or reversed range is never valid. */
    if (!mm || end <= start)
        return -1;
    kz_compat_mmap_read_lock(mm);
    vma = find_vma(mm, start);
    /* find_vma gives the first area that ends above start, which may begin after it, hence the
       test of vm_start. The range must fit one area: in 0x1000 to 0x3000, an end of 0x3000 passes
       and 0x3001 fails, even if another mapping adjoins. */
    if (vma && vma->vm_start <= start && end <= vma->vm_end)
        rc = 0;
    /* The answer holds for the moment of the check; another thread can unmap the range once the
       lock is dropped. */
    kz_compat_mmap_read_unlock(mm);
    return rc;
}
EXPORT_SYMBOL(KZ_OSAL_MEM_VirtAddrIsValid);

void KZ_OSAL_DEV_pgprot_cached(struct vm_area_struct *vma)
{
    /* Must come before KZ_OSAL_DEV_remap_pfn_range, which takes its protection from this field. */
    vma->vm_page_prot = kz_compat_pgprot_cached(vma->vm_page_prot);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_pgprot_cached);

void KZ_OSAL_DEV_pgprot_writecombine(struct vm_area_struct *vma)
{
    vma->vm_page_prot = pgprot_writecombine(vma->vm_page_prot);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_pgprot_writecombine);

int KZ_OSAL_DEV_remap_pfn_range(struct vm_area_struct *vma, unsigned long start, unsigned long pfn,
                                unsigned long size)
{
    return remap_pfn_range(vma, start, pfn, size, vma->vm_page_prot);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_remap_pfn_range);

/* ---- interrupts ----------------------------------------------------------- */

int KZ_OSAL_DEV_request_threaded_irq(unsigned int irq, kz_osal_irq_handler_t handler,
                                     kz_osal_irq_handler_t thread_fn, unsigned long flags,
                                     const char *name, void *cookie)
{
    /* The cookie identifies the handler on a shared line, so KZ_OSAL_DEV_free_irq must be given
       the same one. */
    return request_threaded_irq(irq, handler, thread_fn, flags, name, cookie);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_request_threaded_irq);

void KZ_OSAL_DEV_free_irq(unsigned int irq, void *cookie)
{
    /* Waits for running handlers to finish, so it must not be called from the handler itself. */
    free_irq(irq, cookie);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_free_irq);

void KZ_OSAL_DEV_enable_irq(unsigned int irq)
{
    enable_irq(irq);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_enable_irq);

void KZ_OSAL_DEV_disable_irq_nosync(unsigned int irq)
{
    /* Does not wait for a running handler, so a handler can use it on its own line. Disables nest:
       each needs a matching enable. */
    disable_irq_nosync(irq);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_disable_irq_nosync);

void KZ_OSAL_DEV_poll_wait(struct file *file, void *wait_queue, poll_table *table)
{
    poll_wait(file, (wait_queue_head_t *)wait_queue, table);
}
EXPORT_SYMBOL(KZ_OSAL_DEV_poll_wait);

/* ---- synchronisation ------------------------------------------------------- */

int KZ_OSAL_SYNC_spin_lock_init(kz_osal_spinlock_t *lock)
{
    /* The wrapper holds just an opaque pointer, so the real lock is allocated here. GFP_KERNEL may
       sleep, which rules out calling this from atomic context; the same goes for the other init
       functions below. */
    spinlock_t *l = kmalloc(sizeof(*l), GFP_KERNEL);
    if (!l)
        return -1;
    spin_lock_init(l);
    lock->lock = l;
    return 0;
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_spin_lock_init);

void KZ_OSAL_SYNC_spin_lock_destroy(kz_osal_spinlock_t *lock)
{
    /* kfree accepts NULL, so destroying twice is harmless, but nobody may still hold or wait for
       the lock. */
    kfree(lock->lock);
    lock->lock = NULL;
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_spin_lock_destroy);

void KZ_OSAL_SYNC_spin_lock(kz_osal_spinlock_t *lock)
{
    /* Leaves interrupts on; a lock also taken in an interrupt handler needs the irqsave form, or
       the handler can deadlock against the code it interrupted. */
    spin_lock((spinlock_t *)lock->lock);
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_spin_lock);

void KZ_OSAL_SYNC_spin_unlock(kz_osal_spinlock_t *lock)
{
    spin_unlock((spinlock_t *)lock->lock);
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_spin_unlock);

void KZ_OSAL_SYNC_spin_lock_irqsave(kz_osal_spinlock_t *lock, unsigned long *flags)
{
    unsigned long f;
    /* The flags land in a local first and reach the caller once the lock is held, so a waiter
       cannot overwrite a shared flags variable that the current holder still needs. */
    spin_lock_irqsave((spinlock_t *)lock->lock, f);
    *flags = f;
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_spin_lock_irqsave);

void KZ_OSAL_SYNC_spin_unlock_irqrestore(kz_osal_spinlock_t *lock, unsigned long *flags)
{
    spin_unlock_irqrestore((spinlock_t *)lock->lock, *flags);
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_spin_unlock_irqrestore);

int KZ_OSAL_SYNC_sema_init(kz_osal_semaphore_t *sem, int count)
{
    struct semaphore *s = kmalloc(sizeof(*s), GFP_KERNEL);
    if (!s)
        return -1;
    sema_init(s, count);
    sem->sem = s;
    return 0;
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_sema_init);

void KZ_OSAL_SYNC_sema_destroy(kz_osal_semaphore_t *sem)
{
    kfree(sem->sem);
    sem->sem = NULL;
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_sema_destroy);

int KZ_OSAL_SYNC_down(kz_osal_semaphore_t *sem)
{
    /* Sleeps without reacting to signals, so the result is always 0. */
    down((struct semaphore *)sem->sem);
    return 0;
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_down);

int KZ_OSAL_SYNC_down_interruptible(kz_osal_semaphore_t *sem)
{
    /* Returns 0 with the semaphore held, or -EINTR when a signal came first; the caller must not
       call up in that case. */
    return down_interruptible((struct semaphore *)sem->sem);
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_down_interruptible);

int KZ_OSAL_SYNC_down_trylock(kz_osal_semaphore_t *sem)
{
    /* Returns 0 when the semaphore was taken and 1 when not, the reverse of mutex_trylock. */
    return down_trylock((struct semaphore *)sem->sem);
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_down_trylock);

void KZ_OSAL_SYNC_up(kz_osal_semaphore_t *sem)
{
    up((struct semaphore *)sem->sem);
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_up);

int KZ_OSAL_SYNC_wait_init(kz_osal_wait_t *wq)
{
    wait_queue_head_t *w = kmalloc(sizeof(*w), GFP_KERNEL);
    if (!w)
        return -1;
    init_waitqueue_head(w);
    wq->wait = w;
    return 0;
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_wait_init);

void KZ_OSAL_SYNC_wait_destroy(kz_osal_wait_t *wq)
{
    kfree(wq->wait);
    wq->wait = NULL;
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_wait_destroy);

int KZ_OSAL_SYNC_wait_event_interruptible(kz_osal_wait_t *wq, int (*cond)(void *arg), void *arg)
{
    /* The condition is tested before sleeping and again after each wake-up, so it may run many
       times. Gives 0 once it holds, or -ERESTARTSYS on a signal. */
    return wait_event_interruptible(*(wait_queue_head_t *)wq->wait, cond(arg));
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_wait_event_interruptible);

long KZ_OSAL_SYNC_wait_event_timeout(kz_osal_wait_t *wq, int (*cond)(void *arg), void *arg,
                                     unsigned long timeout_ms)
{
    /* Despite the name, a signal ends this wait too, with a negative result; 0 means the time ran
       out with the condition still false. */
    long rc = wait_event_interruptible_timeout(*(wait_queue_head_t *)wq->wait, cond(arg),
                                               msecs_to_jiffies(timeout_ms));
    if (rc > 0) {
        /* Turns the jiffies left into milliseconds: at 250 jiffies a second, 25 left gives 100.
           The floor of 1 keeps success distinct from the 0 of a timeout. */
        rc = (long)jiffies_to_msecs(rc);
        return rc > 0 ? rc : 1;
    }
    return rc;
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_wait_event_timeout);

void KZ_OSAL_SYNC_wake_up(kz_osal_wait_t *wq)
{
    /* Make the condition true before calling this, or the woken task tests it, finds it false and
       sleeps again. */
    wake_up((wait_queue_head_t *)wq->wait);
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_wake_up);

void KZ_OSAL_SYNC_wake_up_interruptible(kz_osal_wait_t *wq)
{
    /* Reaches just the interruptible sleepers, which covers both wait functions above. */
    wake_up_interruptible((wait_queue_head_t *)wq->wait);
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_wake_up_interruptible);

void *KZ_OSAL_SYNC_wait_queue(kz_osal_wait_t *wq)
{
    /* Exposes the raw wait queue head, the form KZ_OSAL_DEV_poll_wait expects. */
    return wq->wait;
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_wait_queue);

int KZ_OSAL_SYNC_atomic_init(kz_osal_atomic_t *a, int value)
{
    atomic_t *v = kmalloc(sizeof(*v), GFP_KERNEL);
    if (!v)
        return -1;
    /* The value is set before the pointer is published in the wrapper. */
    atomic_set(v, value);
    a->atomic = v;
    return 0;
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_atomic_init);

void KZ_OSAL_SYNC_atomic_destroy(kz_osal_atomic_t *a)
{
    kfree(a->atomic);
    a->atomic = NULL;
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_atomic_destroy);

int KZ_OSAL_SYNC_atomic_read(kz_osal_atomic_t *a)
{
    return atomic_read((atomic_t *)a->atomic);
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_atomic_read);

void KZ_OSAL_SYNC_atomic_set(kz_osal_atomic_t *a, int value)
{
    atomic_set((atomic_t *)a->atomic, value);
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_atomic_set);

int KZ_OSAL_SYNC_atomic_inc_return(kz_osal_atomic_t *a)
{
    return atomic_inc_return((atomic_t *)a->atomic);
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_atomic_inc_return);

int KZ_OSAL_SYNC_atomic_dec_return(kz_osal_atomic_t *a)
{
    /* Returns the new value, so the caller that drops a count from 1 sees 0 and knows it was the
       last. */
    return atomic_dec_return((atomic_t *)a->atomic);
}
EXPORT_SYMBOL(KZ_OSAL_SYNC_atomic_dec_return);

/* ---- time --------------------------------------------------------------- */

u64 KZ_OSAL_TMR_get_tmr64_clk(void)
{
    /* Ticks per second of KZ_OSAL_TMR_get_tmr64: a difference of 48,000,000 ticks is 2 seconds. */
    return KZ_BOARD_TMR64_HZ;
}
EXPORT_SYMBOL(KZ_OSAL_TMR_get_tmr64_clk);

/* Multiplying before dividing keeps the precision: 1000 ns gives 24 ticks. The product overflows
   64 bits after about 195 years of uptime. */
u64 KZ_OSAL_TMR_get_tmr64(void)
{
    /* 24 ticks a microsecond: ns * 3 / 125. */
    return div_u64(ktime_get_ns() * 3, 125);
}
EXPORT_SYMBOL(KZ_OSAL_TMR_get_tmr64);

void KZ_OSAL_TM_msleep(unsigned int ms)
{
    /* Sleeps, so it needs a context that may schedule, and can last longer than asked. */
    msleep(ms);
}
EXPORT_SYMBOL(KZ_OSAL_TM_msleep);

void KZ_OSAL_TM_mdelay(unsigned int ms)
{
    /* Spins for the whole time, so it also works in atomic context at the cost of a busy CPU. */
    mdelay(ms);
}
EXPORT_SYMBOL(KZ_OSAL_TM_mdelay);

/* ---- RTC class ---------------------------------------------------------- */

struct rtc_device *KZ_OSAL_devm_rtc_device_register(struct device *dev, const char *name,
                                                   const struct rtc_class_ops *ops)
{
    return kz_compat_devm_rtc_device_register(dev, name, ops);
}
EXPORT_SYMBOL(KZ_OSAL_devm_rtc_device_register);

void KZ_OSAL_rtc_update_irq(struct rtc_device *rtc, unsigned long num, unsigned long events)
{
    rtc_update_irq(rtc, num, events);
}
EXPORT_SYMBOL(KZ_OSAL_rtc_update_irq);

int KZ_OSAL_rtc_year_days(unsigned int day, unsigned int month, unsigned int year)
{
    /* Months count from 0 and the result is the day of the year from 0: day 1, month 2, year 2024
       is 1 March and gives 60. */
    return rtc_year_days(day, month, year);
}
EXPORT_SYMBOL(KZ_OSAL_rtc_year_days);

int KZ_OSAL_rtc_month_days(unsigned int month, unsigned int year)
{
    /* Month 1 is February, so year 2024 gives 29. */
    return rtc_month_days(month, year);
}
EXPORT_SYMBOL(KZ_OSAL_rtc_month_days);

int KZ_OSAL_TM_rtc_valid_tm(struct rtc_time *tm)
{
    return rtc_valid_tm(tm);
}
EXPORT_SYMBOL(KZ_OSAL_TM_rtc_valid_tm);

/* ---- log -------------------------------------------------------------------- */

int kz_printk(const char *fmt, ...)
{
    va_list ap;
    int n;
    va_start(ap, fmt);
    n = vprintk(fmt, ap);
    va_end(ap);
    return n;
}
EXPORT_SYMBOL(kz_printk);

static int __init kz_osal_init(void)
{
    /* A failure here fails the load, so drivers never run without the folder their proc files go
       in. */
    kz_proc_dir = proc_mkdir("kz_proc", NULL);
    return kz_proc_dir ? 0 : -ENOMEM;
}

static void __exit kz_osal_exit(void)
{
    /* Removes the folder together with whatever is still inside it. */
    proc_remove(kz_proc_dir);
}

module_init(kz_osal_init);
module_exit(kz_osal_exit);
MODULE_DESCRIPTION("kz OS abstraction");
MODULE_LICENSE("GPL");
