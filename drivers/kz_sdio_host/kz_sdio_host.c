/*
 * kz_sdio_host: the host end of the SDIO link to the companion chip. The
 * platform device "kelzo,sdio_host" gives the chip's three lines (notify,
 * reset, reset-out); the chip's SDIO function 1 moves raw blocks through the
 * character device "/dev/sdio_host", whose requests wait for the function's
 * interrupt, switch the reset line and the 19.2 MHz clock and report the
 * line events. Built into the kernel module by its glue and, in user space,
 * against the SDIO simulator.
 */
#include "kz_sdio_host.h"

#ifdef __KERNEL__
#include <linux/kernel.h>
#include <linux/string.h>
/* Moves raw blocks between a character device and a companion chip's SDIO function, and turns the
   chip's interrupts into counters that requests and poll can consume. The platform probe allocates
   one shared state and publishes it in a global, creates the device, then registers the SDIO
   driver; that driver's own probe stores the function and marks the link ready. Reads and writes
   pass through one buffer under a mutex, while the interrupt handlers raise counters and wake
   waiters. The state, its locks and its queues must exist before the SDIO driver is registered and
   outlive it. */
#define KZ_SDIO_LOG(...) printk(__VA_ARGS__)
#define KZ_SDIO_DEV_ERR(dev, ...) dev_err(dev, __VA_ARGS__)
#define KZ_SDIO_EIO EIO
#else
#include <stdio.h>
#include <string.h>
#define KZ_SDIO_LOG(...) kz_printk(__VA_ARGS__)
/* The level is joined to the format by literal concatenation, so the format must be a string
   literal. The device is evaluated and dropped. */
#define KZ_SDIO_DEV_ERR(dev, ...) ((void)(dev), kz_printk(KERN_ERR __VA_ARGS__))
#endif

/* Linux error numbers, spelled out so that both builds return the same values; functions return
   them negated. */
#define ZUROZO_EIO 5
#define ZUROZO_ENXIO 6
#define ZUROZO_ENOMEM 12
#define ZUROZO_EFAULT 14
#define ZUROZO_EINVAL 22
#define ZUROZO_ETIMEDOUT 110
/* The Linux values of POLLIN and POLLRDNORM, together 0x41. */
#define ZUROZO_POLLIN_RDNORM (0x0001 | 0x0040)

/* The one state of the driver, set by zurozo_probe and null again after a failed probe or a
   removal. The SDIO callbacks and the attributes reach it here, as they are handed no state of
   their own; the file operations take it from the file. */
struct kelzo_sdio *kelzo_zurozo_prt;
/* The mapped clock gate register, mapped in the last step of zurozo_probe and written by
   ZUROZO_CLK19M2. */
void __iomem *zurozo_clk_ptr1;

/* Starts a load with no state, so that nothing from an earlier run in the same process is taken
   for a live driver. */
void kz_sdio_host_load(void)
{
    kelzo_zurozo_prt = NULL;
    zurozo_clk_ptr1 = NULL;
}

/* ---- SDIO function ------------------------------------------------------ */

/* The chip's function set-up (the caller holds the host): block sizes and
 * interrupt enables in the common space, then function 1's. Write errors are
 * not looked at. */
static void host_init_slave_sdio(struct sdio_func *func)
{
    /* Each access overwrites this, and no caller learns of a failure here; a broken link shows up
       in the transfer that follows. */
    int err = 0;
    unsigned num = kz_kapi_sdio_num(func);

    /* Function 0 is the common register space. The write calls take the value first and the
       address second. */
    kz_kapi_sdio_set_num(func, 0);
    /* The block size is stored low byte first: 0x00 and 0x02 make 0x0200, or 512 bytes. */
    kz_kapi_sdio_writeb(func, 0x00, 0x10, &err);
    kz_kapi_sdio_writeb(func, 0x02, 0x11, &err);
    /* Bit 0 is the master interrupt enable and bit 1 that of function 1; both are needed for the
       function's interrupt to arrive. */
    kz_kapi_sdio_writeb(func, 0x03, 0x04, &err);
    kz_kapi_sdio_writeb(func, 0x03, 0x16, &err);
    /* The number is left at 1 on return, so the transfers that follow address function 1. */
    kz_kapi_sdio_set_num(func, 1);
    kz_kapi_sdio_writeb(func, 0x00, 0x110, &err);
    kz_kapi_sdio_writeb(func, 0x02, 0x111, &err);
    kz_kapi_sdio_writeb(func, 0x01, 0x09, &err);
    (void)num;
}

/* The chip's function interrupt: acknowledge it, count it, wake the waits. */
static void host_sdio_interrupt(struct sdio_func *func)
{
    struct kelzo_sdio *s = kelzo_zurozo_prt;
    int err = 0;

    kz_kapi_sdio_claim_host(func);
    kz_kapi_sdio_set_num(func, 1);
    (void)kz_kapi_sdio_readb(func, 0x08, &err);
    /* Writing 1 to register 0x08 acknowledges the interrupt. It is read back and acknowledged once
       more if it still shows 0x01. */
    kz_kapi_sdio_writeb(func, 0x01, 0x08, &err);
    if (kz_kapi_sdio_readb(func, 0x08, &err) == 0x01)
        kz_kapi_sdio_writeb(func, 0x01, 0x08, &err);
    kz_kapi_sdio_release_host(func);
    /* Checked after the acknowledgement, so the chip's interrupt is quieted even with no state to
       count it in. */
    if (!s)
        return;
    /* Counted before the wake-up: a woken waiter tests this counter again and would go back to
       sleep if it were still 0. */
    kz_kapi_atomic_inc(&s->sdio_irq_event);
    kz_kapi_wake_up(&s->wait);
}

/* ---- test attributes ---------------------------------------------------- */

static void byte_form(char *out, const u8 *bytes, unsigned n)
{
    /* Each half byte is added to 0x30, so 0 to 9 give digits and 10 to 15 give the characters from
       ':' to '?'. 0x1f comes out as "1?". The caller provides 2 * n characters of room and any
       terminator. */
    unsigned i;
    for (i = 0; i < n; i++) {
        out[2 * i] = (char)(0x30 + (bytes[i] >> 4));
        out[2 * i + 1] = (char)(0x30 + (bytes[i] & 0x0f));
    }
}

static int parse_byte(const char *buf, size_t count, u8 *value)
{
    /* A bounded, terminated copy, as sscanf needs a terminator and the text is described by its
       count alone. At most 31 characters are looked at. */
    char text[32];
    size_t n = count < sizeof(text) - 1 ? count : sizeof(text) - 1;
    memcpy(text, buf, n);
    text[n] = 0;
    /* Reads hexadecimal, so "a5" gives 165; text after the number is ignored. Empty text or text
       with no number gives -22. */
    return sscanf(text, "%hhx", value) == 1 ? 0 : -ZUROZO_EINVAL;
}

/* Reads one test block from the chip and shows its start. It sets the function up again but does
   not enable it, relying on the SDIO probe having done so. */
static ssize_t read_write_block_show(struct device *dev, struct device_attribute *attr, char *buf)
{
    struct kelzo_sdio *s = kelzo_zurozo_prt;
    int ret;

    if (!s || !s->func)
        return -ZUROZO_EIO;
    /* Cleared first so that a block left by an earlier test cannot be shown as fresh data. */
    memset(s->test_buf, 0, ZUROZO_TEST_BLOCK);
    kz_kapi_sdio_claim_host(s->func);
    host_init_slave_sdio(s->func);
    ret = kz_kapi_sdio_readsb(s->func, s->test_buf, 0, ZUROZO_TEST_BLOCK);
    kz_kapi_sdio_release_host(s->func);
    if (ret) {
        /* A failed read is returned as readable text with a positive length, so the reader of the
           attribute gets the message and not an error code. */
        KZ_SDIO_LOG(KERN_ERR "read block error ret = %d\n", ret);
        return snprintf(buf, 64, "read block error ret = %d\n", ret);
    }
    /* The first 64 bytes of the block in the byte form, and a newline. */
    byte_form(buf, s->test_buf, ZUROZO_TEST_BYTES);
    buf[2 * ZUROZO_TEST_BYTES] = '\n';
    buf[2 * ZUROZO_TEST_BYTES + 1] = 0;
    /* 64 bytes make 128 characters and the newline makes 129; the terminator is not counted. */
    return 2 * ZUROZO_TEST_BYTES + 1;
}

/* Fills a block with one byte value and writes it to the chip. The text is parsed before the link
   is looked at, so bad text gives -22 even with no chip. */
static ssize_t read_write_block_store(struct device *dev, struct device_attribute *attr, const char *buf,
                                      size_t count)
{
    struct kelzo_sdio *s = kelzo_zurozo_prt;
    u8 value;
    int ret;

    if (parse_byte(buf, count, &value))
        return -ZUROZO_EINVAL;
    if (!s || !s->func)
        return -ZUROZO_EIO;
    memset(s->test_buf, value, ZUROZO_TEST_BLOCK);
    kz_kapi_sdio_claim_host(s->func);
    host_init_slave_sdio(s->func);
    ret = kz_kapi_sdio_writesb(s->func, 0, s->test_buf, ZUROZO_TEST_BLOCK);
    /* A failed transfer is logged and nothing more: the writer still gets its full count, so the
       log is the place to look for the outcome. */
    if (ret)
        KZ_SDIO_LOG(KERN_ERR "write block error ret = %d\n", ret);
    kz_kapi_sdio_release_host(s->func);
    return (ssize_t)count;
}

/* The short counterpart of the block test. It enables the function first and returns that step's
   error as a code, having released the host. */
static ssize_t read_write_byte_show(struct device *dev, struct device_attribute *attr, char *buf)
{
    struct kelzo_sdio *s = kelzo_zurozo_prt;
    int ret;

    if (!s || !s->func)
        return -ZUROZO_EIO;
    memset(s->test_buf, 0, ZUROZO_TEST_BYTES);
    kz_kapi_sdio_claim_host(s->func);
    ret = kz_kapi_sdio_enable_func(s->func);
    if (ret) {
        KZ_SDIO_LOG(KERN_ERR "sdio_enable_func failed\n");
        kz_kapi_sdio_release_host(s->func);
        return ret;
    }
    host_init_slave_sdio(s->func);
    ret = kz_kapi_sdio_readsb(s->func, s->test_buf, 0, ZUROZO_TEST_BYTES);
    /* A failed read does not stop the output: the buffer is shown as it stands, zeros where
       nothing arrived. */
    if (ret)
        KZ_SDIO_LOG(KERN_ERR "read byte error ret = %d\n", ret);
    kz_kapi_sdio_release_host(s->func);
    byte_form(buf, s->test_buf, ZUROZO_TEST_BYTES);
    /* 128 characters, with neither newline nor terminator, unlike the block form. */
    return 2 * ZUROZO_TEST_BYTES;
}

/* Writes the short pattern after enabling the function. Failure to enable is returned, while a
   failed transfer is logged and the count still returned. */
static ssize_t read_write_byte_store(struct device *dev, struct device_attribute *attr, const char *buf,
                                     size_t count)
{
    struct kelzo_sdio *s = kelzo_zurozo_prt;
    u8 value;
    int ret;

    if (parse_byte(buf, count, &value))
        return -ZUROZO_EINVAL;
    if (!s || !s->func)
        return -ZUROZO_EIO;
    memset(s->test_buf, value, ZUROZO_TEST_BYTES);
    kz_kapi_sdio_claim_host(s->func);
    ret = kz_kapi_sdio_enable_func(s->func);
    if (ret) {
        KZ_SDIO_LOG(KERN_ERR "sdio_enable_func failed\n");
        kz_kapi_sdio_release_host(s->func);
        return ret;
    }
    host_init_slave_sdio(s->func);
    ret = kz_kapi_sdio_writesb(s->func, 0, s->test_buf, ZUROZO_TEST_BYTES);
    if (ret)
        KZ_SDIO_LOG(KERN_ERR "write byte error ret = %d\n", ret);
    kz_kapi_sdio_release_host(s->func);
    return (ssize_t)count;
}

/* Readable by everyone, writable by owner and group. The initialiser is positional: name and mode,
   then show, then store. */
const struct device_attribute dev_attr_read_write_block = {
    {"read_write_block", 0664}, read_write_block_show, read_write_block_store};
const struct device_attribute dev_attr_read_write_byte = {
    {"read_write_byte", 0664}, read_write_byte_show, read_write_byte_store};

/* ---- SDIO function driver ------------------------------------------------ */

static int sdio_host_probe(struct sdio_func *func, const struct sdio_device_id *id)
{
    /* Used without a null check: zurozo_probe publishes the state before it registers this driver. */
    struct kelzo_sdio *s = kelzo_zurozo_prt;
    struct device *dev = kz_kapi_sdio_dev(func);
    int ret;

    /* Held to the end, so reads and writes see the link either not ready or completely set up. */
    kz_kapi_mutex_lock(&s->mutex);
    kz_kapi_sdio_claim_host(func);
    ret = kz_kapi_sdio_enable_func(func);
    if (ret) {
        KZ_SDIO_DEV_ERR(dev, "sdio_enable_func failed\n");
        kz_kapi_sdio_release_host(func);
        goto out;
    }
    /* Claimed with the host held and the function enabled. From here on host_sdio_interrupt can
       run. */
    ret = kz_kapi_sdio_claim_irq(func, host_sdio_interrupt);
    if (ret) {
        KZ_SDIO_DEV_ERR(dev, "sdio_claim_irq failed\n");
        /* Disabling takes back the one step done so far, while the host is still held. */
        kz_kapi_sdio_disable_func(func);
        kz_kapi_sdio_release_host(func);
        goto out;
    }
    host_init_slave_sdio(func);
    kz_kapi_sdio_release_host(func);
    /* Stored before the attribute files exist and before the link counts as ready, because both
       lead to code that uses the function. */
    s->func = func;

    if (kz_kapi_sdio_create_file(func, &dev_attr_read_write_block)) {
        KZ_SDIO_DEV_ERR(dev, "dev file creation for test_block failed\n");
        ret = -1;
        goto undo;
    }
    if (kz_kapi_sdio_create_file(func, &dev_attr_read_write_byte)) {
        KZ_SDIO_DEV_ERR(dev, "dev file creation for test_byte failed\n");
        /* Removes the first file here, as the shared undo path does not deal with files. */
        kz_kapi_sdio_remove_file(func, &dev_attr_read_write_block);
        ret = -1;
        goto undo;
    }
    KZ_SDIO_LOG(KERN_INFO "%s   %d\n", __func__, __LINE__);
    /* The last step, taking the flag from 0 to 1; read and write refuse with -5 until then. */
    kz_kapi_atomic_inc(&s->sdio_zurozo_ready);
    KZ_SDIO_LOG(KERN_DEBUG "%s  %d kelzo_zurozo_prt->sdio_zurozo_ready = %d\n", __func__, __LINE__,
                kz_kapi_atomic_read(&s->sdio_zurozo_ready));
    ret = 0;
    goto out;

undo:
    /* A probe that fails is not removed later: give back what it took. */
    kz_kapi_sdio_claim_host(func);
    /* The interrupt goes before the function is disabled, in the reverse order of taking them. */
    kz_kapi_sdio_release_irq(func);
    kz_kapi_sdio_disable_func(func);
    kz_kapi_sdio_release_host(func);
    s->func = NULL;
out:
    kz_kapi_mutex_unlock(&s->mutex);
    return ret;
}

static void sdio_host_remove(struct sdio_func *func)
{
    struct kelzo_sdio *s = kelzo_zurozo_prt;

    kz_kapi_mutex_lock(&s->mutex);
    /* Cleared under the mutex: a transfer in progress finishes first, and later ones see 0 and
       return -5. */
    kz_kapi_atomic_set(&s->sdio_zurozo_ready, 0);
    kz_kapi_sdio_remove_file(func, &dev_attr_read_write_block);
    kz_kapi_sdio_remove_file(func, &dev_attr_read_write_byte);
    kz_kapi_mutex_unlock(&s->mutex);
    KZ_SDIO_LOG(KERN_INFO " %s  %d\n", __func__, __LINE__);
}

#ifdef __KERNEL__
/* Matches by class, whatever the vendor and device; the empty entry ends the table. */
static const struct sdio_device_id sdio_host_ids[] = {
    {SDIO_DEVICE_CLASS(0x01)},
    {},
};
kz_kapi_sdio_driver_t sdio_host_driver = {
    .name = "sdio_host",
    .id_table = sdio_host_ids,
    .probe = sdio_host_probe,
    .remove = sdio_host_remove,
};
#else
/* The same match written out by position: class 0x01 with any vendor and any device, then the
   ending entry. */
static const struct sdio_device_id sdio_host_ids[] = {
    {0x01, KZ_KAPI_SDIO_ANY_ID, KZ_KAPI_SDIO_ANY_ID},
    {0, 0, 0},
};
kz_kapi_sdio_driver_t sdio_host_driver = {"sdio_host", sdio_host_ids, sdio_host_probe, sdio_host_remove};
#endif

/* ---- line interrupts -------------------------------------------------------- */

static irqreturn_t zurozo_irq_handler(int irq, void *cookie)
{
    /* One handler serves both lines and tells them apart by number; the state arrives as the
       cookie given at the request. */
    struct kelzo_sdio *s = (struct kelzo_sdio *)cookie;
    unsigned long flags;

    /* ZUROZO_REPORT_STAT takes events under the same lock, so it sees both counters at one moment. */
    kz_kapi_spin_lock_irqsave(&s->lock, flags);
    kz_kapi_wake_up(&s->irq_wait);
    if (irq == s->irq_notify) {
        /* The nosync form is required here: the waiting form would wait for this handler to end
           and never return. */
        kz_kapi_disable_irq_nosync((unsigned)irq);
        /* The edge counts if the line is still high when looked at; a pulse that has already ended
           is dropped. */
        if (kz_kapi_gpio_get_value(s->gpio_notify) == 1)
            kz_kapi_atomic_inc(&s->notify_irq_event);
        kz_kapi_enable_irq((unsigned)irq);
    } else if (irq == s->irq_reset_out) {
        /* The chip reset itself: a reset the host drives (its line low) is
         * not an event. */
        if (kz_kapi_gpio_get_value(s->gpio_reset) == 1)
            kz_kapi_atomic_inc(&s->reset_irq_event);
    }
    kz_kapi_spin_unlock_irqrestore(&s->lock, flags);
    return IRQ_HANDLED;
}

/* ---- character device ------------------------------------------------------- */

static int sdio_zurozo_open(struct inode *inode, struct file *file)
{
    struct kelzo_sdio *s = kelzo_zurozo_prt;

    /* The other file operations find the state through this pointer. */
    file->private_data = s;
    /* Old function interrupts and resets are dropped, but the notify count is kept, so a notify
       raised before the open can still be reported. The counters belong to the driver and not to
       the file: a second open clears them for the first as well. */
    kz_kapi_atomic_set(&s->sdio_irq_event, 0);
    kz_kapi_atomic_set(&s->reset_irq_event, 0);
    KZ_SDIO_LOG(KERN_INFO "sdio_irq_event = %d\n", kz_kapi_atomic_read(&s->sdio_irq_event));
    KZ_SDIO_LOG(KERN_INFO "reset_irq_event = %d\n", kz_kapi_atomic_read(&s->reset_irq_event));
    KZ_SDIO_LOG(KERN_INFO "notify_irq_event = %d\n", kz_kapi_atomic_read(&s->notify_irq_event));
    return 0;
}

static int sdio_zurozo_release(struct inode *inode, struct file *file)
{
    /* The file owns nothing, since its private pointer refers to the driver's state. */
    return 0;
}

static ssize_t sdio_zurozo_read(struct file *file, char __user *ubuf, size_t count, long long *pos)
{
    struct kelzo_sdio *s = (struct kelzo_sdio *)file->private_data;
    ssize_t ret;
    int err;

    /* The count must fit the transfer buffer, and is refused before any lock is taken. Exactly
       1048576 is allowed. */
    if (count > ZUROZO_XFER_MAX)
        return -ZUROZO_EINVAL;
    /* Guards the one transfer buffer and keeps the SDIO function from being removed during the
       transfer. */
    kz_kapi_mutex_lock(&s->mutex);
    if (kz_kapi_atomic_read(&s->sdio_zurozo_ready) == 0) {
        ret = -ZUROZO_EIO;
        goto out;
    }
    /* Bytes that the transfer leaves unfilled then reach the user as zeros and not as data from an
       earlier transfer. */
    memset(s->xfer_buf, 0, count);
    /* The host is held for the transfer alone and not during the copy to the user, which may have
       to wait for memory. */
    kz_kapi_sdio_claim_host(s->func);
    err = kz_kapi_sdio_readsb(s->func, s->xfer_buf, 0, (int)count);
    kz_kapi_sdio_release_host(s->func);
    if (err) {
        KZ_SDIO_LOG(KERN_ERR " %s  %d ret = %d\n", __func__, __LINE__, err);
        ret = err;
        goto out;
    }
    /* The copy returns nonzero if any byte could not be stored. By then the data has been taken
       from the chip, so a retry reads what comes next. */
    if (kz_kapi_copy_to_user(ubuf, s->xfer_buf, count)) {
        ret = -ZUROZO_EFAULT;
        goto out;
    }
    /* A read gives the whole count or an error, never a part. The file position is not used. */
    ret = (ssize_t)count;
out:
    kz_kapi_mutex_unlock(&s->mutex);
    return ret;
}

static ssize_t sdio_zurozo_write(struct file *file, const char __user *ubuf, size_t count, long long *pos)
{
    struct kelzo_sdio *s = (struct kelzo_sdio *)file->private_data;
    ssize_t ret;
    int err;

    if (count > ZUROZO_XFER_MAX)
        return -ZUROZO_EINVAL;
    kz_kapi_mutex_lock(&s->mutex);
    /* Interrupts from before this write are dropped, so the next wait answers to one that came
       later. This happens even if the write then fails with -5. */
    if (kz_kapi_atomic_read(&s->sdio_irq_event) > 0) {
        KZ_SDIO_LOG(KERN_ERR "write sdio_irq_event !=0 %s  %d \n", __func__, __LINE__);
        kz_kapi_atomic_set(&s->sdio_irq_event, 0);
    }
    if (kz_kapi_atomic_read(&s->sdio_zurozo_ready) == 0) {
        ret = -ZUROZO_EIO;
        goto out;
    }
    /* Clears the full buffer whatever the count, so even a short write costs 1 MiB of clearing. */
    memset(s->xfer_buf, 0, ZUROZO_XFER_MAX);
    /* Copied before the host is claimed, so a bad user pointer returns -14 with nothing sent to
       the chip. */
    if (kz_kapi_copy_from_user(s->xfer_buf, ubuf, count)) {
        ret = -ZUROZO_EFAULT;
        goto out;
    }
    kz_kapi_sdio_claim_host(s->func);
    err = kz_kapi_sdio_writesb(s->func, 0, s->xfer_buf, (int)count);
    kz_kapi_sdio_release_host(s->func);
    if (err) {
        KZ_SDIO_LOG(KERN_ERR "%s  %d ret = %d\n", __func__, __LINE__, err);
        ret = err;
        goto out;
    }
    ret = (ssize_t)count;
out:
    kz_kapi_mutex_unlock(&s->mutex);
    return ret;
}

static __poll_t sdio_zurozo_poll(struct file *file, poll_table *wait)
{
    struct kelzo_sdio *s = (struct kelzo_sdio *)file->private_data;

    /* Readiness means a pending notify or reset event, not data to read. Poll takes nothing: the
       events stay until ZUROZO_REPORT_STAT or ZUROZO_CLEAR_GPIO_IRQ removes them. */
    if (kz_kapi_atomic_read(&s->notify_irq_event) != 0 || kz_kapi_atomic_read(&s->reset_irq_event) != 0)
        return ZUROZO_POLLIN_RDNORM;
    kz_kapi_poll_waitq(file, &s->irq_wait, wait);
    /* Tested again once the caller is on the queue, as an event may have come between the first
       test and the registration. */
    if (kz_kapi_atomic_read(&s->notify_irq_event) > 0 || kz_kapi_atomic_read(&s->reset_irq_event) > 0)
        return ZUROZO_POLLIN_RDNORM;
    return 0;
}

/* The condition that zurozo_wait sleeps on, true once host_sdio_interrupt has counted. */
static int sdio_irq_pending(void *arg)
{
    return kz_kapi_atomic_read(&((struct kelzo_sdio *)arg)->sdio_irq_event) > 0;
}

/* Waits for the function interrupt: 0, or -110 after `ms` without one. The
 * counter is cleared either way. */
static long zurozo_wait(struct kelzo_sdio *s, unsigned ms, const char *fn, int line)
{
    /* An interrupt already counted ends the wait at once, and a time of 0 just tests without
       sleeping. The time-out is recognised by the wait returning 0. */
    if (kz_kapi_atomic_read(&s->sdio_irq_event) <= 0 &&
        (ms == 0 || kz_kapi_wait_event_timeout(&s->wait, sdio_irq_pending, s, ms) == 0)) {
        kz_kapi_atomic_set(&s->sdio_irq_event, 0);
        KZ_SDIO_LOG(KERN_ERR "timeout %s  %d \n", fn, line);
        return -ZUROZO_ETIMEDOUT;
    }
    /* Several interrupts satisfy one wait: with three counted, this call returns 0 and the next
       one sleeps. */
    kz_kapi_atomic_set(&s->sdio_irq_event, 0);
    return 0;
}

/* Enables and sets up the function again on request. It gives -5 while no function is bound,
   otherwise the result of the enabling; the set-up is skipped if that fails. */
static long zurozo_func_init(struct kelzo_sdio *s)
{
    int ret;

    if (kz_kapi_atomic_read(&s->sdio_zurozo_ready) == 0 || !s->func)
        return -ZUROZO_EIO;
    kz_kapi_sdio_claim_host(s->func);
    ret = kz_kapi_sdio_enable_func(s->func);
    if (ret == 0)
        host_init_slave_sdio(s->func);
    else
        KZ_SDIO_LOG(KERN_ERR "sdio_enable_func failed\n");
    kz_kapi_sdio_release_host(s->func);
    return ret;
}

/* Both word helpers turn any uncopied byte into -14. */
static long put_word(unsigned long arg, u32 value)
{
    return kz_kapi_copy_to_user((void __user *)arg, &value, sizeof value) ? -ZUROZO_EFAULT : 0;
}

static long get_word(unsigned long arg, u32 *value)
{
    return kz_kapi_copy_from_user(value, (const void __user *)arg, sizeof *value) ? -ZUROZO_EFAULT : 0;
}

static long sdio_zurozo_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
    struct kelzo_sdio *s = (struct kelzo_sdio *)file->private_data;
    unsigned long flags;
    u32 value = 0;
    long ret;

    /* Defined requests without a case here, such as ZUROZO_POWER_EN, end in the default and give
       -22. */
    switch (cmd) {
    case ZUROZO_SDIO_INIT:
        KZ_SDIO_LOG(KERN_DEBUG "ZUROZO_SDIO_FUNC_INIT\n");
        return zurozo_func_init(s);
    case ZUROZO_SYNC_DL:
        KZ_SDIO_LOG(KERN_DEBUG "ZUROZO_SYNC_DL %s  %d \n", __func__, __LINE__);
        return zurozo_wait(s, 2000, __func__, __LINE__);
    case ZUROZO_CLK19M2:
        if (get_word(arg, &value))
            return -ZUROZO_EFAULT;
        KZ_SDIO_LOG(KERN_DEBUG "ZUROZO_CLK19M2 %s  %d turn_clk = %d\n", __func__, __LINE__, (int)value);
        /* Values other than 0 and 1 leave the clock as it is and still return 0. */
        if (value == 0)
            kz_kapi_fixed_writel(ZUROZO_CLK_OFF, zurozo_clk_ptr1);
        else if (value == 1)
            kz_kapi_fixed_writel(ZUROZO_CLK_ON, zurozo_clk_ptr1);
        return 0;
    case ZUROZO_RESET_ISP:
        if (get_word(arg, &value))
            return -ZUROZO_EFAULT;
        KZ_SDIO_LOG(KERN_DEBUG "ZUROZO_RESET_ISP reset=%d %s  %d \n", (int)value, __func__, __LINE__);
        /* Other values are accepted without effect. While the line is driven to 0,
           zurozo_irq_handler does not count reset-out edges as events. */
        if (value == 0 || value == 1)
            kz_kapi_gpio_set_value(s->gpio_reset, (int)value);
        return 0;
    case ZUROZO_REPORT_STAT: {
        int took_notify = 0, took_reset = 0;
        KZ_SDIO_LOG(KERN_DEBUG "ZUROZO_REPORT_STAT %s  %d \n", __func__, __LINE__);
        kz_kapi_spin_lock_irqsave(&s->lock, flags);
        /* One event of each kind is taken per call: with two notifies and one reset pending, the
           first call reports 3, the second 1 and the third 0. */
        if (kz_kapi_atomic_read(&s->notify_irq_event) > 0) {
            value = ZUROZO_STAT_NOTIFY;
            kz_kapi_atomic_dec(&s->notify_irq_event);
            took_notify = 1;
        }
        if (kz_kapi_atomic_read(&s->reset_irq_event) > 0) {
            value |= ZUROZO_STAT_RESET;
            kz_kapi_atomic_dec(&s->reset_irq_event);
            took_reset = 1;
        }
        /* Released before the copy, since touching user memory may sleep and that is not allowed
           under a spin lock. */
        kz_kapi_spin_unlock_irqrestore(&s->lock, flags);
        ret = put_word(arg, value);
        if (ret) {
            /* Nothing reported: the events stay pending. */
            kz_kapi_spin_lock_irqsave(&s->lock, flags);
            /* Adds back what was taken and does not restore a saved value, so events counted
               meanwhile are kept. */
            if (took_notify)
                kz_kapi_atomic_inc(&s->notify_irq_event);
            if (took_reset)
                kz_kapi_atomic_inc(&s->reset_irq_event);
            kz_kapi_spin_unlock_irqrestore(&s->lock, flags);
        }
        return ret;
    }
    case ZUROZO_READ_WAIT:
        ret = zurozo_wait(s, s->read_wait_timeout, __func__, __LINE__);
        /* A wait that succeeded spends 1 ms more before returning; a time-out returns directly. */
        if (ret == 0)
            kz_kapi_mdelay(1);
        return ret;
    case ZUROZO_SDIO_CHECK:
        KZ_SDIO_LOG(KERN_DEBUG "ZUROZO_SDIO_CHECK %s  %d \n", __func__, __LINE__);
        /* The ready count is 1 from a successful SDIO probe until the removal sets it to 0. */
        s->presence = (u32)kz_kapi_atomic_read(&s->sdio_zurozo_ready);
        return put_word(arg, s->presence);
    case ZUROZO_TIMEOUT_SET:
        KZ_SDIO_LOG(KERN_DEBUG "ZUROZO_TIMEOUT_SET %s  %d \n", __func__, __LINE__);
        /* Despite its name this request reports the time-out and changes nothing. */
        return put_word(arg, s->read_wait_timeout);
    case ZUROZO_TURN_DEBUG:
        KZ_SDIO_LOG(KERN_DEBUG "ZUROZO_TURN_DEBUG %s  %d \n", __func__, __LINE__);
        return put_word(arg, s->debug);
    case ZUROZO_ENABLE_SDIO_IO:
        KZ_SDIO_LOG(KERN_DEBUG "ZUROZO_ENABLE_SDIO_IO %s  %d \n", __func__, __LINE__);
        return zurozo_func_init(s);
    case ZUROZO_CLEAR_GPIO_IRQ:
        KZ_SDIO_LOG(KERN_DEBUG "ZUROZO_CLEAR_GPIO_IRQ %s  %d \n", __func__, __LINE__);
        /* Drops every pending line event at once, where ZUROZO_REPORT_STAT takes them singly.
           Function interrupts are not touched. */
        kz_kapi_atomic_set(&s->notify_irq_event, 0);
        kz_kapi_atomic_set(&s->reset_irq_event, 0);
        return 0;
    default:
        return -ZUROZO_EINVAL;
    }
}

#ifdef __KERNEL__
const struct file_operations zurozo_sdio_fops = {
    .owner = THIS_MODULE,
    .open = sdio_zurozo_open,
    .release = sdio_zurozo_release,
    .read = sdio_zurozo_read,
    .write = sdio_zurozo_write,
    .poll = sdio_zurozo_poll,
    .unlocked_ioctl = sdio_zurozo_ioctl,
};
#else
/* Filled by position, so the entries must keep the order of the user-space structure, in which the
   request handler comes before poll. */
const struct file_operations zurozo_sdio_fops = {
    NULL, sdio_zurozo_open, sdio_zurozo_release, sdio_zurozo_read, sdio_zurozo_write, sdio_zurozo_ioctl,
    sdio_zurozo_poll, NULL,
};
#endif

/* ---- platform driver -------------------------------------------------------- */

static void free_state(struct kelzo_sdio *s)
{
    /* Probe calls this even when the state itself could not be allocated. */
    if (!s)
        return;
    /* The buffers go first, as their pointers live in the state. */
    kz_kapi_kfree(s->test_buf);
    kz_kapi_kfree(s->xfer_buf);
    kz_kapi_kfree(s);
}

/* The device node goes first, so that no new open can start while the rest is taken down, and
   before the class it belongs to. */
static void destroy_chrdev(struct kelzo_sdio *s)
{
    kz_kapi_device_destroy(&s->chr);
    kz_kapi_cdev_del(&s->chr);
    kz_kapi_class_destroy(&s->chr);
    kz_kapi_unregister_chrdev_region(&s->chr);
}

/* Belongs after the device, the SDIO driver and the interrupts are gone, since all of them use
   these locks and queues. */
static void destroy_sync(struct kelzo_sdio *s)
{
    kz_kapi_waitq_destroy(&s->wait);
    kz_kapi_waitq_destroy(&s->irq_wait);
    kz_kapi_mutex_destroy(&s->mutex);
    kz_kapi_spin_destroy(&s->lock);
}

/* The three lines: 0, or -1 with every line taken so far given back. */
static int zurozo_gpio_init(struct kelzo_sdio *s)
{
    /* Each failure jumps to the label that frees the lines requested so far, and the labels fall
       through in reverse order. If the reset line cannot be made an output, that line and notify
       are freed, and reset-out was never taken. */
    if (kz_kapi_gpio_request(s->gpio_notify, "notify")) {
        KZ_SDIO_LOG(KERN_ERR "zurozo_notify gpio request failed\n");
        goto fail;
    }
    if (kz_kapi_gpio_direction_input(s->gpio_notify)) {
        KZ_SDIO_LOG(KERN_ERR "gpio_direction_input notify failed\n");
        goto free_notify;
    }
    if (kz_kapi_gpio_request(s->gpio_reset, "reset_zurozo")) {
        KZ_SDIO_LOG(KERN_ERR "reset_zurozo gpio request failed\n");
        goto free_notify;
    }
    /* Becomes an output already at 1, the level at which the chip runs, so taking the line does
       not hold it in reset. */
    if (kz_kapi_gpio_direction_output(s->gpio_reset, 1)) {
        KZ_SDIO_LOG(KERN_ERR "gpio_direction_output reset_zurozo failed\n");
        goto free_reset;
    }
    if (kz_kapi_gpio_request(s->gpio_reset_out, "reset_out_zurozo")) {
        KZ_SDIO_LOG(KERN_ERR "reset_out_zurozo gpio request failed\n");
        goto free_reset;
    }
    if (kz_kapi_gpio_direction_input(s->gpio_reset_out)) {
        KZ_SDIO_LOG(KERN_ERR "gpio_direction_input reset_out_zurozo failed\n");
        goto free_reset_out;
    }
    return 0;

free_reset_out:
    kz_kapi_gpio_free(s->gpio_reset_out);
free_reset:
    kz_kapi_gpio_free(s->gpio_reset);
free_notify:
    kz_kapi_gpio_free(s->gpio_notify);
fail:
    KZ_SDIO_LOG(KERN_ERR "zurozo_gpio_init failed\n");
    return -1;
}

/* For use after zurozo_gpio_init has succeeded, as it frees all three lines without asking which
   were taken. */
static void zurozo_gpio_free(struct kelzo_sdio *s)
{
    kz_kapi_gpio_free(s->gpio_notify);
    kz_kapi_gpio_free(s->gpio_reset);
    kz_kapi_gpio_free(s->gpio_reset_out);
}

/* The notify line's and the reset-out line's interrupts: 0, or the error
 * with neither requested. */
static int zurozo_gpio_interrupt_register(struct kelzo_sdio *s)
{
    int ret;

    s->irq_notify = kz_kapi_gpio_to_irq(s->gpio_notify);
    /* A negative number is an error, not an interrupt. It is tested before the cast to unsigned
       below, which would turn it into a large number. */
    if (s->irq_notify < 0) {
        KZ_SDIO_LOG(KERN_ERR "request gpio irq failed\n");
        ret = -1;
        goto fail;
    }
    KZ_SDIO_LOG(KERN_DEBUG "irq_notify = %d\n", s->irq_notify);
    /* Both requests pass the state as cookie. On a shared line the cookie tells the handlers
       apart, so the same pointer must be given when the interrupt is freed. */
    ret = kz_kapi_request_irq((unsigned)s->irq_notify, zurozo_irq_handler,
                              KZ_KAPI_IRQF_SHARED | KZ_KAPI_IRQF_RISING, "zurozo_notify", s);
    if (ret) {
        KZ_SDIO_LOG(KERN_ERR "irq_notify gpio interrupt failed\n");
        goto fail;
    }
    s->irq_reset_out = kz_kapi_gpio_to_irq(s->gpio_reset_out);
    if (s->irq_reset_out < 0) {
        KZ_SDIO_LOG(KERN_ERR "request gpio irq failed\n");
        ret = -1;
        goto free_notify;
    }
    ret = kz_kapi_request_irq((unsigned)s->irq_reset_out, zurozo_irq_handler,
                              KZ_KAPI_IRQF_SHARED | KZ_KAPI_IRQF_RISING, "reset_out_zurozo", s);
    if (ret) {
        KZ_SDIO_LOG(KERN_ERR "reset_out_zurozo gpio interrupt failed\n");
        goto free_notify;
    }
    return 0;

free_notify:
    /* Just the notify interrupt has been requested by the time this label is reached. */
    kz_kapi_free_irq((unsigned)s->irq_notify, s);
fail:
    /* Back to the value that stands for no interrupt. */
    s->irq_notify = -1;
    s->irq_reset_out = -1;
    KZ_SDIO_LOG(KERN_ERR "zurozo_gpio_interrupt_register failed\n");
    return ret;
}

int zurozo_probe(struct platform_device *pdev)
{
    struct kelzo_sdio *s;
    struct device *dev = &pdev->dev;
    /* These tell the undo path what to give back. The first starts at 1 because undo is first
       reachable from the registration itself, whose failure sets it to 0. */
    int sdio_registered = 1, gpios = 0, irqs = 0;
    u32 v;
    int ret;

    /* 1. state and buffers */
    s = (struct kelzo_sdio *)kz_kapi_kzalloc(sizeof *s);
    if (s) {
        s->test_buf = (u8 *)kz_kapi_kzalloc(ZUROZO_TEST_BUF_SIZE);
        s->xfer_buf = (u8 *)kz_kapi_kzalloc(ZUROZO_XFER_MAX);
    }
    /* One test covers all three allocations, and free_state gives back whichever succeeded. */
    if (!s || !s->test_buf || !s->xfer_buf) {
        KZ_SDIO_LOG(KERN_ERR "alloc sdio_host failed\n");
        free_state(s);
        return -ZUROZO_ENOMEM;
    }
    /* The allocation is zeroed, and 0 could be taken for a real interrupt number, so -1 marks
       none. */
    s->irq_notify = -1;
    s->irq_reset_out = -1;
    /* Published early because registering the SDIO driver can run sdio_host_probe at once, and
       that reads this pointer. */
    kelzo_zurozo_prt = s;

    /* 2. character device */
    ret = kz_kapi_class_create(&s->chr, "zurozo");
    if (ret) {
        KZ_SDIO_LOG(KERN_ERR "class_create failed \n");
        /* Failures in this step leave through the lower labels, which skip the locks and queues
           because those do not exist yet. */
        goto free_mem;
    }
    ret = kz_kapi_alloc_chrdev_region(&s->chr, "zurozo");
    if (ret) {
        KZ_SDIO_LOG(KERN_ERR "failed to allocate char device region\n");
        goto destroy_class;
    }
    KZ_SDIO_LOG(KERN_DEBUG "kelzo_sdio->zurozo_devno =   %d\n", (int)kz_kapi_chrdev_number(&s->chr));
    ret = kz_kapi_cdev_add(&s->chr, &zurozo_sdio_fops);
    if (ret)
        goto free_region;
    ret = kz_kapi_device_create(&s->chr, "sdio_host", s);
    if (ret)
        goto del_cdev;

    /* 3. waits, locks and the words */
    kz_kapi_waitq_init(&s->wait);
    kz_kapi_waitq_init(&s->irq_wait);
    kz_kapi_mutex_init(&s->mutex);
    kz_kapi_spin_init(&s->lock);
    s->debug = 0;
    /* Set before the registration below, in which a chip already present may raise it to 1;
       clearing it later would lose that. */
    kz_kapi_atomic_set(&s->sdio_zurozo_ready, 0);
    s->read_wait_timeout = ZUROZO_READ_WAIT_TIMEOUT;

    /* 4. the SDIO function driver */
    ret = kz_kapi_sdio_register_driver(&sdio_host_driver);
    if (ret) {
        sdio_registered = 0;
        goto undo;
    }

    /* 5. the lines' numbers */
    {
        /* Pairs each property with its messages and its place in the state. The table is read in
           order, so the first missing property decides which message is logged. */
        const struct {
            const char *name, *shown, *missing;
            u32 *gpio;
        } props[] = {
            {"zurozo_notify", KERN_DEBUG "zurozo_notify = %d\n", "reading notify failed\n", &s->gpio_notify},
            {"reset_out_zurozo", KERN_DEBUG "reset_out_zurozo = %d\n", "reading rreset_out_zurozo failed\n",
             &s->gpio_reset_out},
            {"reset_zurozo", KERN_DEBUG "reset_zurozo = %d\n", "reading reset_zurozo failed\n", &s->gpio_reset},
        };
        unsigned i;
        for (i = 0; i < sizeof(props) / sizeof(props[0]); i++) {
            if (kz_kapi_device_property_read_u32(dev, props[i].name, &v)) {
                KZ_SDIO_LOG(KERN_ERR "%s", props[i].missing);
                /* Any missing line number gives -6, whatever error the property read returned. */
                ret = -ZUROZO_ENXIO;
                goto undo;
            }
            *props[i].gpio = v;
            KZ_SDIO_LOG(props[i].shown, (int)v);
        }
    }

    /* 6. lines */
    if (zurozo_gpio_init(s)) {
        ret = -1;
        goto undo;
    }
    /* Set after success, as zurozo_gpio_init has already freed its lines when it fails. */
    gpios = 1;

    /* 7. interrupts */
    ret = zurozo_gpio_interrupt_register(s);
    if (ret)
        goto undo;
    irqs = 1;

    /* 8. the clock gate */
    KZ_SDIO_LOG(KERN_DEBUG "%s  %d\n", __func__, __LINE__);
    /* Mapped last, so no undo path has to unmap it. */
    zurozo_clk_ptr1 = kz_kapi_fixed_ioremap(dev, ZUROZO_CLK_PHYS, ZUROZO_CLK_MAP_SIZE);
    if (!zurozo_clk_ptr1) {
        ret = -ZUROZO_ENOMEM;
        goto undo;
    }
    return 0;

undo:
    /* From step 4 on: the SDIO driver, the device, then the lines and
     * interrupts taken. */
    if (sdio_registered)
        kz_kapi_sdio_unregister_driver(&sdio_host_driver);
    /* Runs after the SDIO driver is gone, whose removal still needs the mutex that destroy_sync
       ends. */
    kz_kapi_device_destroy(&s->chr);
    kz_kapi_cdev_del(&s->chr);
    kz_kapi_unregister_chrdev_region(&s->chr);
    kz_kapi_class_destroy(&s->chr);
    /* The interrupts are freed before the lines they come from and before the spin lock that their
       handler takes. */
    if (irqs) {
        kz_kapi_free_irq((unsigned)s->irq_notify, s);
        kz_kapi_free_irq((unsigned)s->irq_reset_out, s);
    }
    if (gpios)
        zurozo_gpio_free(s);
    destroy_sync(s);
    /* Cleared before the memory is freed, so the global does not point at freed state. */
    kelzo_zurozo_prt = NULL;
    free_state(s);
    return ret;
/* Entered at the step that failed and falling through from there: if the device cannot be created,
   the character device, its region, the class and the memory go in turn. */
del_cdev:
    kz_kapi_cdev_del(&s->chr);
free_region:
    kz_kapi_unregister_chrdev_region(&s->chr);
destroy_class:
    kz_kapi_class_destroy(&s->chr);
free_mem:
    kelzo_zurozo_prt = NULL;
    free_state(s);
    return ret;
}

int zurozo_remove(struct platform_device *pdev)
{
    struct kelzo_sdio *s = kelzo_zurozo_prt;

    /* With no live state, as after a failed probe, there is nothing to give back. */
    if (!s)
        return 0;
    kz_kapi_fixed_iounmap(zurozo_clk_ptr1);
    zurozo_clk_ptr1 = NULL;
    /* Unregistering runs sdio_host_remove for a bound chip, which takes the mutex and uses the
       state, so both must still exist. */
    kz_kapi_sdio_unregister_driver(&sdio_host_driver);
    destroy_chrdev(s);
    /* From here no line interrupt can reach the state. The cookie is the same as at the request. */
    kz_kapi_free_irq((unsigned)s->irq_notify, s);
    kz_kapi_free_irq((unsigned)s->irq_reset_out, s);
    zurozo_gpio_free(s);
    KZ_SDIO_LOG(KERN_INFO "%s  %d\n", __func__, __LINE__);
    /* Nothing that could wait or lock is left by now: the device, the SDIO driver and both
       interrupts are gone. */
    destroy_sync(s);
    kelzo_zurozo_prt = NULL;
    free_state(s);
    return 0;
}

/* Positional: name, compatible string, the load hook that clears the globals, then probe and
   remove. */
const struct kz_kapi_driver kz_sdio_host_driver = {
    KZ_SDIO_HOST_NAME, KZ_SDIO_HOST_COMPATIBLE, kz_sdio_host_load, zurozo_probe, zurozo_remove,
};
