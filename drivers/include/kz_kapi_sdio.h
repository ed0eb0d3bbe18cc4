/*
 * The kernel calls of the SDIO host driver beside kz_kapi.h: GPIO lines and
 * their interrupts, the SDIO function driver and its bus calls, a character
 * device with its class and number region, mutex, spin lock, wait queue and
 * atomic counters. Direct kernel calls (the driver depends on no module of
 * this system); in the user-space build they are served by the SDIO
 * simulator's host half (platform/devices/sdio).
 */
#ifndef KZ_KAPI_SDIO_H
#define KZ_KAPI_SDIO_H

#include "kz_kapi.h"

#ifdef __KERNEL__
#include <linux/gpio.h>
#include <linux/interrupt.h>
#include <linux/mmc/sdio_func.h>
#include <linux/mmc/sdio_ids.h>
#include <linux/mmc/card.h>
#include <linux/mmc/host.h>
#include <linux/cdev.h>
#include <linux/mutex.h>
#include <linux/spinlock.h>
#include <linux/wait.h>
#include <linux/atomic.h>
#include <linux/delay.h>
#include <linux/poll.h>

/* The driver names wait queues and counters only through these kz_kapi types. In this branch they
   are the kernel's own types, and the other branch defines the same names over different ones. */
typedef wait_queue_head_t kz_kapi_waitq_t;
typedef atomic_t kz_kapi_atomic_t;

static inline void kz_kapi_waitq_init(kz_kapi_waitq_t *w) { init_waitqueue_head(w); }
/* Empty because a kernel wait queue head owns nothing that needs freeing. The user-space branch
   declares a real function here, so callers still pair it with the init. */
static inline void kz_kapi_waitq_destroy(kz_kapi_waitq_t *w) { }
/* A waiter tests its condition again after the wake-up, so the state behind the condition must be
   changed before this call. */
static inline void kz_kapi_wake_up(kz_kapi_waitq_t *w) { wake_up(w); }
/* Uninterruptible wait until cond(arg) holds: the remaining ticks (at least
 * 1) or 0 on time-out. */
#define kz_kapi_wait_event_timeout(w, cond, arg, ms) \
    wait_event_timeout(*(w), (cond)(arg), msecs_to_jiffies(ms))
/* Only records the queue in the poll table and does not sleep. The poll method must still test its
   own state afterwards to report readiness. */
static inline void kz_kapi_poll_waitq(struct file *f, kz_kapi_waitq_t *w, poll_table *t) { poll_wait(f, w, t); }
static inline int kz_kapi_atomic_read(kz_kapi_atomic_t *a) { return atomic_read(a); }
static inline void kz_kapi_atomic_set(kz_kapi_atomic_t *a, int v) { atomic_set(a, v); }
/* Neither inc nor dec returns the new value or orders other memory accesses, so they cannot tell a
   caller that it took the count to zero. */
static inline void kz_kapi_atomic_inc(kz_kapi_atomic_t *a) { atomic_inc(a); }
static inline void kz_kapi_atomic_dec(kz_kapi_atomic_t *a) { atomic_dec(a); }
/* Spins without sleeping, so it also works in interrupt context, but it holds the CPU for the
   whole delay. */
static inline void kz_kapi_mdelay(unsigned ms) { mdelay(ms); }
/* The clock gate register (see kz_compat_fixed_ioremap). */
static inline void __iomem *kz_kapi_fixed_ioremap(struct device *dev, unsigned long phys, unsigned long size)
{
    return kz_compat_fixed_ioremap(dev, phys, size);
}
static inline void kz_kapi_fixed_iounmap(void __iomem *addr) { kz_compat_fixed_iounmap(addr); }
static inline void kz_kapi_fixed_writel(u32 v, void __iomem *addr) { writel(v, addr); }

/* Returns 0 or a negative errno. A line that was obtained here is given back with
   kz_kapi_gpio_free. */
static inline int kz_kapi_gpio_request(unsigned gpio, const char *label) { return gpio_request(gpio, label); }
static inline void kz_kapi_gpio_free(unsigned gpio) { gpio_free(gpio); }
static inline int kz_kapi_gpio_direction_input(unsigned gpio) { return gpio_direction_input(gpio); }
/* v is the level the line drives once it becomes an output, so no separate set_value is needed for
   the starting level. */
static inline int kz_kapi_gpio_direction_output(unsigned gpio, int v) { return gpio_direction_output(gpio, v); }
static inline int kz_kapi_gpio_get_value(unsigned gpio) { return gpio_get_value(gpio); }
static inline void kz_kapi_gpio_set_value(unsigned gpio, int v) { gpio_set_value(gpio, v); }
/* May return a negative errno. Test the sign before passing the result to kz_kapi_request_irq,
   whose irq is unsigned: -22 would arrive there as 4294967274. */
static inline int kz_kapi_gpio_to_irq(unsigned gpio) { return gpio_to_irq(gpio); }
#define KZ_KAPI_IRQF_SHARED IRQF_SHARED
#define KZ_KAPI_IRQF_RISING IRQF_TRIGGER_RISING
typedef irq_handler_t kz_kapi_irq_handler_t;
static inline int kz_kapi_request_irq(unsigned irq, kz_kapi_irq_handler_t h, unsigned long flags,
                                      const char *name, void *cookie)
{
    /* With the shared flag the cookie must not be NULL, because it is what tells the handlers on
       one line apart. The handler may run before this returns, so its data must be ready first. */
    return request_irq(irq, h, flags, name, cookie);
}
/* Takes the same cookie as the request and waits for a running handler to finish, so it must not
   be called from that handler. */
static inline void kz_kapi_free_irq(unsigned irq, void *cookie) { free_irq(irq, cookie); }
/* Does not wait for a running handler, which lets the handler mask its own line. Disables nest:
   each one needs its own kz_kapi_enable_irq. */
static inline void kz_kapi_disable_irq_nosync(unsigned irq) { disable_irq_nosync(irq); }
static inline void kz_kapi_enable_irq(unsigned irq) { enable_irq(irq); }

/* A character device: class, number region, cdev and node. */
struct kz_kapi_chrdev {
    /* Set-up fills this in order: class and number region first, then the cdev, then the node,
       which needs both class and number. Tear-down runs in reverse. */
    struct class *cls;
    dev_t devno;
    struct cdev cdev;
    struct device *node;
};
static inline int kz_kapi_class_create(struct kz_kapi_chrdev *cd, const char *name)
{
    cd->cls = kz_compat_class_create(name);
    /* The kernel reports failure as an errno encoded in the pointer, not as NULL. It is turned
       into a return code, and cls is cleared so that no error pointer stays in the structure. */
    if (IS_ERR(cd->cls)) {
        int rc = PTR_ERR(cd->cls);
        cd->cls = NULL;
        return rc;
    }
    return 0;
}
static inline void kz_kapi_class_destroy(struct kz_kapi_chrdev *cd) { class_destroy(cd->cls); }
static inline int kz_kapi_alloc_chrdev_region(struct kz_kapi_chrdev *cd, const char *name)
{
    /* Reserves one number, minor 0, under a major that the kernel picks. devno is valid only after
       this returns 0. */
    return alloc_chrdev_region(&cd->devno, 0, 1, name);
}
static inline void kz_kapi_unregister_chrdev_region(struct kz_kapi_chrdev *cd) { unregister_chrdev_region(cd->devno, 1); }
/* The kernel packs the major above 20 minor bits, so major 240 with minor 0 reads as 240 << 20 =
   251658240. */
static inline unsigned kz_kapi_chrdev_number(struct kz_kapi_chrdev *cd) { return (unsigned)cd->devno; }
static inline int kz_kapi_cdev_add(struct kz_kapi_chrdev *cd, const struct file_operations *fops)
{
    /* cdev_init clears the whole cdev, so the owner has to be set after it. The device can be
       opened as soon as cdev_add succeeds, so whatever the file operations use must be ready by
       then. */
    cdev_init(&cd->cdev, fops);
    cd->cdev.owner = THIS_MODULE;
    return cdev_add(&cd->cdev, cd->devno, 1);
}
static inline void kz_kapi_cdev_del(struct kz_kapi_chrdev *cd) { cdev_del(&cd->cdev); }
static inline int kz_kapi_device_create(struct kz_kapi_chrdev *cd, const char *node, void *priv)
{
    /* The name goes through "%s" so that a percent sign in it is not taken as a format. priv
       becomes the node's driver data. */
    cd->node = device_create(cd->cls, NULL, cd->devno, priv, "%s", node);
    if (IS_ERR(cd->node)) {
        int rc = PTR_ERR(cd->node);
        cd->node = NULL;
        return rc;
    }
    return 0;
}
/* Finds the node by class and number, not through cd->node, so it must run before the class is
   destroyed and the number released. */
static inline void kz_kapi_device_destroy(struct kz_kapi_chrdev *cd) { device_destroy(cd->cls, cd->devno); }

/* The SDIO function driver. */
typedef struct sdio_driver kz_kapi_sdio_driver_t;
/* If a matching card is already present, probe can run inside this call, so everything probe uses
   must be set up beforehand. */
static inline int kz_kapi_sdio_register_driver(struct sdio_driver *d) { return sdio_register_driver(d); }
static inline void kz_kapi_sdio_unregister_driver(struct sdio_driver *d) { sdio_unregister_driver(d); }
/* Gives the caller sole use of the host and may sleep until it is free. The enable, interrupt and
   data calls below need the host claimed, and each claim needs its release. */
static inline void kz_kapi_sdio_claim_host(struct sdio_func *f) { sdio_claim_host(f); }
static inline void kz_kapi_sdio_release_host(struct sdio_func *f) { sdio_release_host(f); }
static inline int kz_kapi_sdio_enable_func(struct sdio_func *f) { return sdio_enable_func(f); }
static inline int kz_kapi_sdio_disable_func(struct sdio_func *f) { return sdio_disable_func(f); }
/* The handler is called with the host already claimed, so it can do register and block transfers
   directly. */
static inline int kz_kapi_sdio_claim_irq(struct sdio_func *f, sdio_irq_handler_t *h) { return sdio_claim_irq(f, h); }
static inline int kz_kapi_sdio_release_irq(struct sdio_func *f) { return sdio_release_irq(f); }
/* The transfer calls address the card by f->num, so this redirects them to another function until
   the number is set back. Keep the host claimed across the change, the accesses and the restoring. */
static inline void kz_kapi_sdio_set_num(struct sdio_func *f, unsigned num) { f->num = num; }
static inline unsigned kz_kapi_sdio_num(struct sdio_func *f) { return f->num; }
static inline struct device *kz_kapi_sdio_dev(struct sdio_func *f) { return &f->dev; }
/* The function device's attributes. */
static inline int kz_kapi_sdio_create_file(struct sdio_func *f, const struct device_attribute *a)
{
    return device_create_file(&f->dev, a);
}
static inline void kz_kapi_sdio_remove_file(struct sdio_func *f, const struct device_attribute *a)
{
    device_remove_file(&f->dev, a);
}
/* Failure is reported only through err. The value comes before the address here, whereas
   kz_kapi_sdio_writesb takes the address first. */
static inline void kz_kapi_sdio_writeb(struct sdio_func *f, u8 v, unsigned addr, int *err) { sdio_writeb(f, v, addr, err); }
/* A failed read returns 0xFF, which is also a valid register value, so only err tells the two
   apart. */
static inline u8 kz_kapi_sdio_readb(struct sdio_func *f, unsigned addr, int *err) { return sdio_readb(f, addr, err); }
/* Block transfers at one address (no address increment). */
static inline int kz_kapi_sdio_writesb(struct sdio_func *f, unsigned addr, void *src, int count)
{
    /* count is in bytes, and the core splits the run as needed: with 512-byte blocks, 600 bytes go
       as one block and then 88 bytes. */
    return sdio_writesb(f, addr, src, count);
}
static inline int kz_kapi_sdio_readsb(struct sdio_func *f, void *dst, unsigned addr, int count)
{
    return sdio_readsb(f, dst, addr, count);
}
#define KZ_KAPI_SDIO_ANY_ID SDIO_ANY_ID

#else /* user-space build */

#ifdef __cplusplus
extern "C" {
#endif

typedef kz_osal_wait_t kz_kapi_waitq_t;
/* The struct keeps plain arithmetic on a counter from compiling, as with the kernel's atomic_t, so
   access goes through the functions below. */
typedef struct { int v; } kz_kapi_atomic_t;

void kz_kapi_waitq_init(kz_kapi_waitq_t *w);
void kz_kapi_waitq_destroy(kz_kapi_waitq_t *w);
void kz_kapi_wake_up(kz_kapi_waitq_t *w);
/* The kernel branch has a macro of this name that may evaluate cond several times, so cond must be
   repeatable. Its result there is in ticks, not milliseconds; portable callers only compare it
   with 0. */
long kz_kapi_wait_event_timeout(kz_kapi_waitq_t *w, int (*cond)(void *), void *arg, unsigned long ms);
void kz_kapi_poll_waitq(struct file *f, kz_kapi_waitq_t *w, poll_table *t);
int kz_kapi_atomic_read(kz_kapi_atomic_t *a);
void kz_kapi_atomic_set(kz_kapi_atomic_t *a, int v);
void kz_kapi_atomic_inc(kz_kapi_atomic_t *a);
void kz_kapi_atomic_dec(kz_kapi_atomic_t *a);
/* A busy wait of platform time. */
void kz_kapi_mdelay(unsigned ms);
/* A fixed register of the board's windows. */
void __iomem *kz_kapi_fixed_ioremap(struct device *dev, unsigned long phys, unsigned long size);
void kz_kapi_fixed_iounmap(void __iomem *addr);
void kz_kapi_fixed_writel(u32 v, void __iomem *addr);

int kz_kapi_gpio_request(unsigned gpio, const char *label);
void kz_kapi_gpio_free(unsigned gpio);
int kz_kapi_gpio_direction_input(unsigned gpio);
int kz_kapi_gpio_direction_output(unsigned gpio, int v);
int kz_kapi_gpio_get_value(unsigned gpio);
void kz_kapi_gpio_set_value(unsigned gpio, int v);
int kz_kapi_gpio_to_irq(unsigned gpio);
/* Separate bits that can be combined: shared and rising together give 0x81. */
#define KZ_KAPI_IRQF_SHARED 0x80ul
#define KZ_KAPI_IRQF_RISING 0x01ul
typedef kz_osal_irq_handler_t kz_kapi_irq_handler_t;
int kz_kapi_request_irq(unsigned irq, kz_kapi_irq_handler_t h, unsigned long flags, const char *name,
                        void *cookie);
void kz_kapi_free_irq(unsigned irq, void *cookie);
void kz_kapi_disable_irq_nosync(unsigned irq);
void kz_kapi_enable_irq(unsigned irq);

/* Same tag as the kernel branch but other members, so code built both ways must use the functions
   below and not touch the fields. */
struct kz_kapi_chrdev {
    void *cls;
    unsigned devno;
    const struct file_operations *fops;
    struct miscdevice node; /* the node on the device seam */
    /* Holds at most 31 characters and the terminating zero. */
    char node_name[32];
};
int kz_kapi_class_create(struct kz_kapi_chrdev *cd, const char *name);
void kz_kapi_class_destroy(struct kz_kapi_chrdev *cd);
int kz_kapi_alloc_chrdev_region(struct kz_kapi_chrdev *cd, const char *name);
void kz_kapi_unregister_chrdev_region(struct kz_kapi_chrdev *cd);
unsigned kz_kapi_chrdev_number(struct kz_kapi_chrdev *cd);
int kz_kapi_cdev_add(struct kz_kapi_chrdev *cd, const struct file_operations *fops);
void kz_kapi_cdev_del(struct kz_kapi_chrdev *cd);
int kz_kapi_device_create(struct kz_kapi_chrdev *cd, const char *node, void *priv);
void kz_kapi_device_destroy(struct kz_kapi_chrdev *cd);

/* The SDIO function as the bus model hands it to the driver. */
struct sdio_func {
    unsigned num;
    /* Embedded, not a pointer: a struct device pointer into it is valid only as long as the
       sdio_func itself. */
    struct device dev;
    void *kz; /* the bus model's record */
};
struct sdio_device_id {
    /* The trailing underscore keeps the header valid in C++, where class is a keyword. The
       kernel's field is class, so tables built both ways should not name this field; the order
       class, vendor, device is the same. */
    unsigned char class_;
    unsigned short vendor;
    unsigned short device;
};
/* A function type, not a pointer type, which is why parameters are declared as sdio_irq_handler_t
   *. */
typedef void(sdio_irq_handler_t)(struct sdio_func *);
/* The field names match the kernel's sdio_driver but the tag does not, so shared code should
   declare its driver as kz_kapi_sdio_driver_t. */
typedef struct kz_kapi_sdio_driver {
    const char *name;
    const struct sdio_device_id *id_table;
    int (*probe)(struct sdio_func *, const struct sdio_device_id *);
    void (*remove)(struct sdio_func *);
} kz_kapi_sdio_driver_t;
/* Fills the 16-bit vendor and device fields exactly. Stored in the 8-bit class_ it becomes 0xff,
   so a comparison there must use the narrowed value. */
#define KZ_KAPI_SDIO_ANY_ID 0xffff

int kz_kapi_sdio_register_driver(kz_kapi_sdio_driver_t *d);
void kz_kapi_sdio_unregister_driver(kz_kapi_sdio_driver_t *d);
void kz_kapi_sdio_claim_host(struct sdio_func *f);
void kz_kapi_sdio_release_host(struct sdio_func *f);
int kz_kapi_sdio_enable_func(struct sdio_func *f);
int kz_kapi_sdio_disable_func(struct sdio_func *f);
int kz_kapi_sdio_claim_irq(struct sdio_func *f, sdio_irq_handler_t *h);
int kz_kapi_sdio_release_irq(struct sdio_func *f);
void kz_kapi_sdio_set_num(struct sdio_func *f, unsigned num);
unsigned kz_kapi_sdio_num(struct sdio_func *f);
struct device *kz_kapi_sdio_dev(struct sdio_func *f);
/* The function device's attributes (shown and stored only when asked:
 * showing one moves data on the bus). */
int kz_kapi_sdio_create_file(struct sdio_func *f, const struct device_attribute *a);
void kz_kapi_sdio_remove_file(struct sdio_func *f, const struct device_attribute *a);
void kz_kapi_sdio_writeb(struct sdio_func *f, u8 v, unsigned addr, int *err);
u8 kz_kapi_sdio_readb(struct sdio_func *f, unsigned addr, int *err);
int kz_kapi_sdio_writesb(struct sdio_func *f, unsigned addr, void *src, int count);
/* Destination before address, the reverse of kz_kapi_sdio_writesb, where the address precedes the
   buffer. */
int kz_kapi_sdio_readsb(struct sdio_func *f, void *dst, unsigned addr, int count);

#ifdef __cplusplus
}
#endif
#endif /* __KERNEL__ */

#endif /* KZ_KAPI_SDIO_H */
