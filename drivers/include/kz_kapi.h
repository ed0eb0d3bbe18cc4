/*
 * The kernel services the drivers call directly rather than through the
 * OS-abstraction module kz_osal: register windows, proc files of their own,
 * device attributes, misc devices, kernel memory and user copies, device
 * properties. One wrapper per call. In the kernel build these are static
 * inline wrappers over the real calls (through kz_compat.h); in the
 * user-space build they are served by kz_osal_user's simulated board.
 */
#ifndef KZ_KAPI_H
#define KZ_KAPI_H

#include "kz_osal.h"

#ifdef __KERNEL__
#include <linux/io.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/miscdevice.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/device.h>
#include <linux/property.h>
#include <linux/sched.h>
#include <linux/workqueue.h>
#include <linux/kernel.h>
#include <linux/net.h>
#include <linux/un.h>
#include <linux/socket.h>
#include <net/net_namespace.h>
#include <linux/spinlock.h>
#include <linux/semaphore.h>
#include <linux/wait.h>
#include <linux/timekeeping.h>
#include <linux/dmaengine.h>
#include <linux/mutex.h>
#include <linux/i2c.h>
#include <linux/gpio/driver.h>
#include <linux/pinctrl/pinctrl.h>
#include <linux/pinctrl/pinconf-generic.h>
#include "kz_compat.h"

/* A work item: fn runs later in process context. */
struct kz_kapi_work {
    struct work_struct work;
    void (*fn)(void);
};
static inline void kz_kapi_work_run(struct work_struct *w)
{
    container_of(w, struct kz_kapi_work, work)->fn();
}
static inline void kz_kapi_work_init(struct kz_kapi_work *w, void (*fn)(void))
{
    w->fn = fn;
    INIT_WORK(&w->work, kz_kapi_work_run);
}
static inline void kz_kapi_work_schedule(struct kz_kapi_work *w) { schedule_work(&w->work); }
static inline void kz_kapi_work_flush(struct kz_kapi_work *w) { flush_work(&w->work); }
static inline u32 kz_kapi_current_pid(void) { return (u32)task_tgid_nr(current); }

static inline void __iomem *kz_kapi_ioremap(unsigned long phys, unsigned long size)
{
    return kz_compat_ioremap(phys, size);
}
static inline void kz_kapi_iounmap(volatile void __iomem *addr) { kz_compat_iounmap(addr); }
static inline u32 kz_kapi_readl(const volatile void __iomem *addr) { return kz_compat_readl(addr); }
static inline void kz_kapi_writel(u32 v, volatile void __iomem *addr) { kz_compat_writel(v, addr); }
/* A 64-bit register read with one doubleword load. */
static inline u64 kz_kapi_readq(const volatile void __iomem *addr)
{
    return kz_compat_readq(addr);
}
static inline void kz_kapi_wmb(void) { wmb(); }

static inline void *kz_kapi_kzalloc(size_t size) { return kzalloc(size, GFP_KERNEL); }
static inline void kz_kapi_kfree(const void *p) { kfree(p); }
static inline unsigned long kz_kapi_copy_from_user(void *to, const void __user *from, unsigned long n)
{
    return copy_from_user(to, from, n);
}
static inline unsigned long kz_kapi_copy_to_user(void __user *to, const void *from, unsigned long n)
{
    return copy_to_user(to, from, n);
}

/* A single-record proc file "/proc/<name>" (its folder must exist). */
static inline int kz_kapi_proc_create_single(const char *name, unsigned short mode,
                                             int (*show)(struct seq_file *, void *))
{
    return proc_create_single(name, mode, NULL, show) ? 0 : -1;
}
static inline void kz_kapi_remove_proc_entry(const char *name) { remove_proc_entry(name, NULL); }
#define kz_kapi_seq_printf seq_printf

static inline int kz_kapi_device_create_file(struct device *dev, const struct device_attribute *attr)
{
    return device_create_file(dev, attr);
}
static inline void kz_kapi_device_remove_file(struct device *dev, const struct device_attribute *attr)
{
    device_remove_file(dev, attr);
}

static inline int kz_kapi_misc_register(struct miscdevice *misc) { return misc_register(misc); }
static inline void kz_kapi_misc_deregister(struct miscdevice *misc) { misc_deregister(misc); }

static inline int kz_kapi_device_property_read_u32(struct device *dev, const char *name, u32 *val)
{
    return device_property_read_u32(dev, name, val);
}

static inline void kz_kapi_set_drvdata(struct platform_device *pdev, void *data)
{
    platform_set_drvdata(pdev, data);
}
static inline void *kz_kapi_get_drvdata(struct device *dev) { return dev_get_drvdata(dev); }
static inline int kz_kapi_is_err(const void *p) { return IS_ERR(p); }
static inline const char *kz_kapi_dev_name(const struct device *dev) { return dev_name(dev); }
static inline long kz_kapi_ptr_err(const void *p) { return PTR_ERR(p); }

static inline int kz_kapi_kstrtol(const char *s, unsigned int base, long *res)
{
    return kstrtol(s, base, res);
}

/* A local (Unix) datagram socket of the kernel: made, connected to a path,
 * one datagram sent (the bytes sent, or negative), shut down, released. */
static inline int kz_kapi_unix_dgram_create(struct socket **sock)
{
    return sock_create_kern(&init_net, AF_UNIX, SOCK_DGRAM, 0, sock);
}
static inline int kz_kapi_sock_connect(struct socket *sock, struct sockaddr_un *addr, int len)
{
    return kernel_connect(sock, (struct sockaddr *)addr, len, 0);
}
static inline int kz_kapi_sock_send(struct socket *sock, const void *buf, size_t len)
{
    struct msghdr msg = {};
    struct kvec vec = { (void *)buf, len };
    return kernel_sendmsg(sock, &msg, &vec, 1, len);
}
static inline void kz_kapi_sock_shutdown(struct socket *sock) { kernel_sock_shutdown(sock, SHUT_RDWR); }
static inline void kz_kapi_sock_release(struct socket *sock) { sock_release(sock); }

/* Locks, semaphores and wait queues of the drivers that do not go through
 * kz_osal; destroy is for the user-space build (nothing here). */
typedef struct { spinlock_t lock; } kz_kapi_spinlock_t;
static inline void kz_kapi_spin_init(kz_kapi_spinlock_t *l) { spin_lock_init(&l->lock); }
static inline void kz_kapi_spin_destroy(kz_kapi_spinlock_t *l) {}
#define kz_kapi_spin_lock_irqsave(l, flags) spin_lock_irqsave(&(l)->lock, flags)
#define kz_kapi_spin_unlock_irqrestore(l, flags) spin_unlock_irqrestore(&(l)->lock, flags)
typedef struct { struct semaphore sem; } kz_kapi_sema_t;
static inline void kz_kapi_sema_init(kz_kapi_sema_t *s, int count) { sema_init(&s->sem, count); }
static inline void kz_kapi_sema_destroy(kz_kapi_sema_t *s) {}
static inline int kz_kapi_down_interruptible(kz_kapi_sema_t *s) { return down_interruptible(&s->sem); }
static inline void kz_kapi_up(kz_kapi_sema_t *s) { up(&s->sem); }
static inline int kz_kapi_down_trylock(kz_kapi_sema_t *s) { return down_trylock(&s->sem); }
typedef struct { wait_queue_head_t wq; } kz_kapi_wait_t;
static inline void kz_kapi_wait_init(kz_kapi_wait_t *w) { init_waitqueue_head(&w->wq); }
static inline void kz_kapi_wait_destroy(kz_kapi_wait_t *w) {}
static inline void kz_kapi_wake_up_interruptible(kz_kapi_wait_t *w) { wake_up_interruptible(&w->wq); }
static inline void kz_kapi_poll_wait(struct file *f, kz_kapi_wait_t *w, poll_table *t) { poll_wait(f, &w->wq, t); }

/* Wall-clock time. */
static inline void kz_kapi_real_time(s64 *sec, long *nsec)
{
    struct timespec64 ts;
    ktime_get_real_ts64(&ts);
    *sec = ts.tv_sec;
    *nsec = ts.tv_nsec;
}

/* Memory whose size user space chose: refused (null, no warning) above
 * what kmalloc gives. */
static inline void *kz_kapi_kmalloc_nowarn(size_t size) { return kmalloc(size, GFP_KERNEL | __GFP_NOWARN); }

/* A device's error log. */
#define kz_kapi_dev_err(dev, fmt, ...) dev_err(dev, fmt, ##__VA_ARGS__)
static inline int kz_kapi_device_property_read_u32_array(struct device *dev, const char *name, u32 *val,
                                                         size_t n)
{
    return device_property_read_u32_array(dev, name, val, n);
}

/* The DMA engine: a memcpy-capable channel, its descriptors. */
static inline struct dma_chan *kz_kapi_dma_request_memcpy(void)
{
    dma_cap_mask_t mask;
    dma_cap_zero(mask);
    dma_cap_set(DMA_MEMCPY, mask);
    return dma_request_channel(mask, NULL, NULL);
}
static inline struct dma_async_tx_descriptor *kz_kapi_dma_prep_memcpy(struct dma_chan *c, dma_addr_t dst,
                                                                      dma_addr_t src, size_t len,
                                                                      unsigned long flags)
{
    return c->device->device_prep_dma_memcpy(c, dst, src, len, flags);
}
static inline dma_cookie_t kz_kapi_dma_submit(struct dma_async_tx_descriptor *d) { return dmaengine_submit(d); }
static inline void kz_kapi_dma_issue_pending(struct dma_chan *c) { dma_async_issue_pending(c); }
static inline int kz_kapi_dma_terminate_sync(struct dma_chan *c) { return dmaengine_terminate_sync(c); }
static inline void kz_kapi_dma_synchronize(struct dma_chan *c) { dmaengine_synchronize(c); }
static inline void kz_kapi_dma_release(struct dma_chan *c) { dma_release_channel(c); }

/* Sleeping locks. */
typedef struct { struct mutex m; } kz_kapi_mutex_t;
static inline void kz_kapi_mutex_init(kz_kapi_mutex_t *m) { mutex_init(&m->m); }
static inline void kz_kapi_mutex_destroy(kz_kapi_mutex_t *m) { mutex_destroy(&m->m); }
static inline void kz_kapi_mutex_lock(kz_kapi_mutex_t *m) { mutex_lock(&m->m); }
static inline void kz_kapi_mutex_unlock(kz_kapi_mutex_t *m) { mutex_unlock(&m->m); }

/* The kernel log of drivers that do not go through kz_osal. */
#define kz_kapi_printk printk

/* I2C, GPIO chips and pin controllers. */
static inline int kz_kapi_i2c_transfer(struct i2c_adapter *a, struct i2c_msg *m, int n) { return i2c_transfer(a, m, n); }
static inline int kz_kapi_i2c_plain(struct i2c_adapter *a) { return i2c_check_functionality(a, I2C_FUNC_I2C); }
static inline void kz_kapi_i2c_set_clientdata(struct i2c_client *c, void *d) { i2c_set_clientdata(c, d); }
static inline void *kz_kapi_i2c_get_clientdata(const struct i2c_client *c) { return i2c_get_clientdata(c); }
static inline int kz_kapi_gpiochip_add_data(struct gpio_chip *c, void *d) { return gpiochip_add_data(c, d); }
static inline void kz_kapi_gpiochip_remove(struct gpio_chip *c) { gpiochip_remove(c); }
static inline void *kz_kapi_gpiochip_get_data(struct gpio_chip *c) { return gpiochip_get_data(c); }
static inline int kz_kapi_gpiochip_add_pin_range(struct gpio_chip *c, const char *pctl, unsigned int gpio,
                                                 unsigned int pin, unsigned int n)
{
    return gpiochip_add_pin_range(c, pctl, gpio, pin, n);
}
#define kz_kapi_gpiochip_generic_config gpiochip_generic_config
/* The chip's device-tree node and its two specifier cells, where the kernel
 * has device-tree support. */
#define kz_kapi_gpiochip_set_of(chip, dev, cells) kz_compat_gpiochip_set_of(chip, (dev)->of_node, cells)
#define kz_kapi_pinconf_dt_node_to_map kz_compat_pinconf_dt_node_to_map
static inline struct pinctrl_dev *kz_kapi_pinctrl_register(struct pinctrl_desc *d, struct device *dev, void *data)
{
    return pinctrl_register(d, dev, data);
}
static inline void kz_kapi_pinctrl_unregister(struct pinctrl_dev *p) { pinctrl_unregister(p); }

#else /* user-space build */

#ifdef __cplusplus
extern "C" {
#endif

#define MISC_DYNAMIC_MINOR 255

/* A kernel virtual address kept in a record (see kz_compat.h). */
typedef unsigned long kz_kva_t;
#define KZ_COMPAT_KVA_FMT "%lx"
#define wmb() kz_kapi_wmb()

struct device {
    const char *init_name;
    void *kz; /* the simulated board's record of the device */
    void *driver_data;
};
struct platform_device {
    const char *name;
    int id;
    struct device dev;
    u32 num_resources;
    struct resource *resource;
};
struct attribute {
    const char *name;
    unsigned short mode;
};
struct device_attribute {
    struct attribute attr;
    ssize_t (*show)(struct device *dev, struct device_attribute *attr, char *buf);
    ssize_t (*store)(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
};
struct miscdevice {
    int minor;
    const char *name;
    const struct file_operations *fops;
    void *kz; /* the simulated node */
};

void __iomem *kz_kapi_ioremap(unsigned long phys, unsigned long size);
void kz_kapi_iounmap(volatile void __iomem *addr);
u32 kz_kapi_readl(const volatile void __iomem *addr);
void kz_kapi_writel(u32 v, volatile void __iomem *addr);
/* A 64-bit register read with one doubleword load. */
u64 kz_kapi_readq(const volatile void __iomem *addr);
void kz_kapi_wmb(void);

void *kz_kapi_kzalloc(size_t size);
void kz_kapi_kfree(const void *p);
unsigned long kz_kapi_copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long kz_kapi_copy_to_user(void __user *to, const void *from, unsigned long n);

int kz_kapi_proc_create_single(const char *name, unsigned short mode,
                               int (*show)(struct seq_file *, void *));
void kz_kapi_remove_proc_entry(const char *name);
int kz_kapi_seq_printf(struct seq_file *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

int kz_kapi_device_create_file(struct device *dev, const struct device_attribute *attr);
void kz_kapi_device_remove_file(struct device *dev, const struct device_attribute *attr);

int kz_kapi_misc_register(struct miscdevice *misc);
void kz_kapi_misc_deregister(struct miscdevice *misc);

int kz_kapi_device_property_read_u32(struct device *dev, const char *name, u32 *val);

/* A device's driver data; error pointers (-4095 to -1 as pointers). */
static inline void kz_kapi_set_drvdata(struct platform_device *pdev, void *data) { pdev->dev.driver_data = data; }
static inline void *kz_kapi_get_drvdata(struct device *dev) { return dev->driver_data; }
static inline int kz_kapi_is_err(const void *p) { return (unsigned long)p >= (unsigned long)-4095; }
static inline const char *kz_kapi_dev_name(const struct device *dev) { return dev->init_name; }
static inline long kz_kapi_ptr_err(const void *p) { return (long)p; }

/* The RTC class's records. */
struct rtc_wkalrm {
    unsigned char enabled;
    unsigned char pending;
    struct rtc_time time;
};
struct rtc_class_ops {
    int (*ioctl)(struct device *, unsigned int, unsigned long);
    int (*read_time)(struct device *, struct rtc_time *);
    int (*set_time)(struct device *, struct rtc_time *);
    int (*read_alarm)(struct device *, struct rtc_wkalrm *);
    int (*set_alarm)(struct device *, struct rtc_wkalrm *);
    int (*alarm_irq_enable)(struct device *, unsigned int enabled);
};
#define RTC_IRQF 0x80
#define RTC_AF 0x20

/* The kernel's kstrtol: the whole text (one trailing line feed allowed) a
 * number in `base`, optionally signed; 0, -22 (not a number) or -34 (out of
 * range of long). */
int kz_kapi_kstrtol(const char *s, unsigned int base, long *res);

/* A local (Unix) datagram socket: a host socket, connected to the root-
 * prefixed path of the address (failure injection "sock_create",
 * "sock_send"). Results as the kernel's: 0 or the bytes sent, else a
 * negative error number. */
struct socket {
    int fd;
};
struct sockaddr_un;
int kz_kapi_unix_dgram_create(struct socket **sock);
int kz_kapi_sock_connect(struct socket *sock, struct sockaddr_un *addr, int len);
int kz_kapi_sock_send(struct socket *sock, const void *buf, size_t len);
void kz_kapi_sock_shutdown(struct socket *sock);
void kz_kapi_sock_release(struct socket *sock);

/* Locks, semaphores and wait queues (a woken queue makes the seam poll its
 * nodes again). */
typedef struct { void *p; } kz_kapi_spinlock_t;
void kz_kapi_spin_init(kz_kapi_spinlock_t *l);
void kz_kapi_spin_destroy(kz_kapi_spinlock_t *l);
void kz_kapi_spin_lock(kz_kapi_spinlock_t *l);
void kz_kapi_spin_unlock(kz_kapi_spinlock_t *l);
#define kz_kapi_spin_lock_irqsave(l, flags) ((void)(flags), kz_kapi_spin_lock(l))
#define kz_kapi_spin_unlock_irqrestore(l, flags) ((void)(flags), kz_kapi_spin_unlock(l))
typedef struct { void *p; } kz_kapi_sema_t;
void kz_kapi_sema_init(kz_kapi_sema_t *s, int count);
void kz_kapi_sema_destroy(kz_kapi_sema_t *s);
int kz_kapi_down_interruptible(kz_kapi_sema_t *s);
void kz_kapi_up(kz_kapi_sema_t *s);
/* 0 when taken, 1 when it would wait. */
int kz_kapi_down_trylock(kz_kapi_sema_t *s);
typedef struct { void *p; } kz_kapi_wait_t;
void kz_kapi_wait_init(kz_kapi_wait_t *w);
void kz_kapi_wait_destroy(kz_kapi_wait_t *w);
void kz_kapi_wake_up_interruptible(kz_kapi_wait_t *w);
void kz_kapi_poll_wait(struct file *f, kz_kapi_wait_t *w, poll_table *t);

/* Wall-clock time (the platform clock's). */
void kz_kapi_real_time(s64 *sec, long *nsec);

/* Memory whose size user space chose: null above 4 MiB, as kmalloc. */
void *kz_kapi_kmalloc_nowarn(size_t size);

/* A device's error log (the kernel log here). */
void kz_kapi_dev_err(struct device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int kz_kapi_device_property_read_u32_array(struct device *dev, const char *name, u32 *val, size_t n);

/* The DMA engine: the board's simulated memcpy engine, one channel, copying
 * between ranges of simulated physical memory on a worker thread (see
 * kz_osal_user.h for its controls). */
#ifndef POLLRDNORM
#define POLLRDNORM 0x040
#endif
typedef s32 dma_cookie_t;
typedef u64 dma_addr_t;
#define DMA_PREP_INTERRUPT 0x1ul
#define DMA_CTRL_ACK 0x2ul
struct dma_chan;
struct dma_async_tx_descriptor {
    dma_cookie_t cookie;
    unsigned long flags;
    struct dma_chan *chan;
    void (*callback)(void *param);
    void *callback_param;
};
/* Sleeping locks. */
typedef struct { void *p; } kz_kapi_mutex_t;
void kz_kapi_mutex_init(kz_kapi_mutex_t *m);
void kz_kapi_mutex_destroy(kz_kapi_mutex_t *m);
void kz_kapi_mutex_lock(kz_kapi_mutex_t *m);
void kz_kapi_mutex_unlock(kz_kapi_mutex_t *m);

/* The kernel log (kz_printk's). */
#define kz_kapi_printk kz_printk

/* I2C: an adapter of the board (kz_osal_user.h), its clients. */
#define I2C_M_RD 0x0001
#define I2C_FUNC_I2C 0x00000001u
struct i2c_msg {
    u16 addr;
    u16 flags;
    u16 len;
    u8 *buf;
};
struct i2c_adapter {
    u32 functionality;
    int (*xfer)(struct i2c_adapter *adap, struct i2c_msg *msgs, int num);
    void *kz;
};
struct i2c_client {
    unsigned short addr;
    char name[20];
    struct i2c_adapter *adapter;
    struct device dev;
};
struct i2c_device_id {
    char name[20];
    unsigned long driver_data;
};
int kz_kapi_i2c_transfer(struct i2c_adapter *a, struct i2c_msg *m, int n);
int kz_kapi_i2c_plain(struct i2c_adapter *a);
static inline void kz_kapi_i2c_set_clientdata(struct i2c_client *c, void *d) { c->dev.driver_data = d; }
static inline void *kz_kapi_i2c_get_clientdata(const struct i2c_client *c) { return c->dev.driver_data; }

/* GPIO chips and pin controllers: the board keeps what is registered
 * (kz_osal_user.h); failure injection "gpiochip", "pin_range", "pinctrl". */
struct gpio_chip {
    const char *label;
    struct device *parent;
    struct module *owner;
    int base;
    u16 ngpio;
    int can_sleep;
    int of_gpio_n_cells;
    int (*get_direction)(struct gpio_chip *chip, unsigned int offset);
    int (*direction_input)(struct gpio_chip *chip, unsigned int offset);
    int (*direction_output)(struct gpio_chip *chip, unsigned int offset, int value);
    int (*get)(struct gpio_chip *chip, unsigned int offset);
    void (*set)(struct gpio_chip *chip, unsigned int offset, int value);
    int (*to_irq)(struct gpio_chip *chip, unsigned int offset);
    int (*set_config)(struct gpio_chip *chip, unsigned int offset, unsigned long config);
    void *kz_data;
};
struct pinctrl_dev;
struct pinctrl_map;
struct device_node;
struct pinctrl_pin_desc {
    unsigned int number;
    const char *name;
    void *drv_data;
};
struct pinctrl_ops {
    int (*get_groups_count)(struct pinctrl_dev *pctldev);
    const char *(*get_group_name)(struct pinctrl_dev *pctldev, unsigned int selector);
    int (*get_group_pins)(struct pinctrl_dev *pctldev, unsigned int selector, const unsigned int **pins,
                          unsigned int *num_pins);
    int (*dt_node_to_map)(struct pinctrl_dev *pctldev, struct device_node *np, struct pinctrl_map **map,
                          unsigned int *num_maps);
    void (*dt_free_map)(struct pinctrl_dev *pctldev, struct pinctrl_map *map, unsigned int num_maps);
};
struct pinctrl_desc {
    const char *name;
    const struct pinctrl_pin_desc *pins;
    unsigned int npins;
    const struct pinctrl_ops *pctlops;
    const void *pmxops;
    const void *confops;
    struct module *owner;
};
int kz_kapi_gpiochip_add_data(struct gpio_chip *c, void *d);
void kz_kapi_gpiochip_remove(struct gpio_chip *c);
static inline void *kz_kapi_gpiochip_get_data(struct gpio_chip *c) { return c->kz_data; }
int kz_kapi_gpiochip_add_pin_range(struct gpio_chip *c, const char *pctl, unsigned int gpio, unsigned int pin,
                                   unsigned int n);
int kz_kapi_gpiochip_generic_config(struct gpio_chip *c, unsigned int offset, unsigned long config);
#define kz_kapi_gpiochip_set_of(chip, dev, cells) ((void)(dev), (chip)->of_gpio_n_cells = (cells))
int kz_kapi_pinconf_dt_node_to_map(struct pinctrl_dev *pctldev, struct device_node *np, struct pinctrl_map **map,
                                   unsigned int *num_maps);
struct pinctrl_dev *kz_kapi_pinctrl_register(struct pinctrl_desc *d, struct device *dev, void *data);
void kz_kapi_pinctrl_unregister(struct pinctrl_dev *p);

struct dma_chan *kz_kapi_dma_request_memcpy(void);
struct dma_async_tx_descriptor *kz_kapi_dma_prep_memcpy(struct dma_chan *c, dma_addr_t dst, dma_addr_t src,
                                                        size_t len, unsigned long flags);
dma_cookie_t kz_kapi_dma_submit(struct dma_async_tx_descriptor *d);
void kz_kapi_dma_issue_pending(struct dma_chan *c);
int kz_kapi_dma_terminate_sync(struct dma_chan *c);
/* Returns once no completion callback of the channel runs (nothing is freed). */
void kz_kapi_dma_synchronize(struct dma_chan *c);
void kz_kapi_dma_release(struct dma_chan *c);

/* A work item: fn runs later on the board's worker thread. Scheduling a
 * pending item does nothing; flush waits until it has run. */
struct kz_kapi_work {
    void (*fn)(void);
    int pending;
};
void kz_kapi_work_init(struct kz_kapi_work *w, void (*fn)(void));
void kz_kapi_work_schedule(struct kz_kapi_work *w);
void kz_kapi_work_flush(struct kz_kapi_work *w);
/* The calling process's id. */
u32 kz_kapi_current_pid(void);

#ifdef __cplusplus
}
#endif
#endif /* __KERNEL__ */

/* The address of a function's first instruction (Thumb code addresses
 * carry bit 0). */
#if defined(__thumb__)
#define kz_kapi_code_addr(fn) ((unsigned long)(fn) & ~1ul)
#else
#define kz_kapi_code_addr(fn) ((unsigned long)(fn))
#endif

/* A platform driver's logic as its kernel glue and the user-space board
 * load it: its name, the device-tree compatible it matches, the module's
 * state at load, probe and remove. */
struct kz_kapi_driver {
    const char *name;
    const char *compatible;
    void (*load)(void);
    int (*probe)(struct platform_device *pdev);
    int (*remove)(struct platform_device *pdev);
};

/* Symbols of outside modules the drivers load after (the platform's ADC
 * driver, the always-on register lock). */
#ifdef __cplusplus
extern "C" {
#endif
/* Fills the 20-byte sample record of an ADC channel; 0, or negative. */
int read_adc_value(unsigned int channel, void *record);
void kz_special_rtc_lock(void);
void kz_special_rtc_unlock(void);
#ifdef __cplusplus
}
#endif

#endif /* KZ_KAPI_H */
