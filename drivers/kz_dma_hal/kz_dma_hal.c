/*
 * kz_dma_hal: lists of memory-to-memory copies run on one DMA engine
 * channel, one list at a time for the whole system, with per-slot timing
 * statistics in /proc/kz_proc/sys_dma. User space opens /dev/axi_dma_hal,
 * takes a slot, submits a list, starts it and polls until it has completed.
 */
#include "kz_dma_hal.h"

#ifdef __KERNEL__
#include <linux/string.h>
#else
#include <string.h>
#endif

/* Interrupt on completion, acknowledged. */
#define DMA_HAL_PREP_FLAGS 3ul

struct glb_dma_info glb_dma_info;

static const struct file_operations axi_dma_hal_fops = {
    .owner = THIS_MODULE,
    .open = axi_dma_hal_open,
    .release = axi_dma_hal_release,
    .unlocked_ioctl = axi_dma_hal_ioctl,
    .poll = axi_dma_hal_poll,
};

static struct miscdevice axi_dma_hal_miscdev = {
    .minor = MISC_DYNAMIC_MINOR,
    .name = "axi_dma_hal",
    .fops = &axi_dma_hal_fops,
};

static int misc_made;

void kz_dma_hal_load(void)
{
    memset(&glb_dma_info, 0, sizeof(glb_dma_info));
    misc_made = 0;
}

int axi_dma_hal_open(struct inode *inode, struct file *file)
{
    struct dma_dev *dd = (struct dma_dev *)kz_kapi_kzalloc(sizeof(*dd));
    if (!dd)
        return -12;
    kz_kapi_wait_init(&dd->event_wait);
    file->private_data = dd;
    return 0;
}

/* Whether the file's list holds the transfer lock: submitted, or running
 * and not yet completed. */
static int dma_list_in_flight(const struct dma_dev *dd)
{
    return dd->state == DMA_DEV_SUBMITTED || (dd->state == DMA_DEV_STARTED && !dd->done);
}

int axi_dma_hal_release(struct inode *inode, struct file *file)
{
    struct dma_dev *dd = (struct dma_dev *)file->private_data;
    unsigned long flags;
    if (dma_list_in_flight(dd)) {
        /* Frees what has not completed and returns once no completion runs:
         * none can touch the record afterwards. */
        kz_kapi_dma_terminate_sync(dd->chan);
        if (dd->pending > 0)
            kz_kapi_up(&glb_dma_info.mutex);
    } else if (dd->state == DMA_DEV_STARTED) {
        /* Completed: its last completion marks the list done before it
         * frees the transfer lock and wakes the file's waiters, and may
         * still be at it. The channel may run another file's list by now,
         * which stays. */
        kz_kapi_dma_synchronize(dd->chan);
    }
    if (dd->state >= DMA_DEV_SLOT) {
        kz_kapi_spin_lock_irqsave(&glb_dma_info.lock, flags);
        glb_dma_info.user_cnt--;
        glb_dma_info.stat[dd->slot].busy = 0;
        kz_kapi_spin_unlock_irqrestore(&glb_dma_info.lock, flags);
    }
    kz_kapi_wait_destroy(&dd->event_wait);
    kz_kapi_kfree(dd);
    return 0;
}

__poll_t axi_dma_hal_poll(struct file *file, poll_table *wait)
{
    struct dma_dev *dd = (struct dma_dev *)file->private_data;
    kz_kapi_poll_wait(file, &dd->event_wait, wait);
    return dd->done ? (POLLIN | POLLRDNORM) : 0;
}

static long dma_get_chn(struct dma_dev *dd)
{
    unsigned long flags;
    long ret = -14;
    u32 i;
    /* A second slot for the same file would count it twice. */
    if (dd->state != DMA_DEV_OPENED)
        return -14;
    kz_kapi_spin_lock_irqsave(&glb_dma_info.lock, flags);
    if (glb_dma_info.user_cnt < glb_dma_info.chn_num) {
        for (i = 0; i < glb_dma_info.chn_num; i++)
            if (!glb_dma_info.stat[i].busy)
                break;
        if (i < glb_dma_info.chn_num) {
            dd->chan = glb_dma_info.chan;
            glb_dma_info.user_cnt++;
            glb_dma_info.stat[i].busy = 1;
            dd->slot = i;
            dd->state = DMA_DEV_SLOT;
            ret = 0;
        }
    }
    kz_kapi_spin_unlock_irqrestore(&glb_dma_info.lock, flags);
    return ret;
}

static long dma_submit_list(struct dma_dev *dd, unsigned long arg)
{
    struct dma_hal_xfer_list list;
    struct dma_hal_xfer_item *items;
    u64 bytes;
    u32 i;

    /* Refused before the transfer lock, changing nothing: no channel; a
     * list of this file submitted and not started (only its start lets it
     * complete and free the lock this call would wait for); no items (no
     * completion would free the lock); a byte size beyond 32 bits. */
    if (dd->state == DMA_DEV_OPENED || dd->state == DMA_DEV_SUBMITTED || !dd->chan)
        return -14;
    if (kz_kapi_copy_from_user(&list, (const void __user *)arg, sizeof(list)))
        return -14;
    bytes = (u64)list.count * sizeof(struct dma_hal_xfer_item);
    if (list.count == 0 || bytes > 0xFFFFFFFFull)
        return -14;

    if (kz_kapi_down_interruptible(&glb_dma_info.mutex))
        return -14;
    items = (struct dma_hal_xfer_item *)kz_kapi_kmalloc_nowarn((size_t)bytes);
    if (!items)
        goto fail_unlock;
    if (kz_kapi_copy_from_user(items, (const void __user *)(unsigned long)(u32)list.items, (unsigned long)bytes))
        goto fail_free;

    dd->submitted = 0;
    for (i = 0; i < list.count; i++) {
        struct dma_async_tx_descriptor *desc;
        dma_cookie_t cookie;
        desc = kz_kapi_dma_prep_memcpy(dd->chan, (dma_addr_t)(u32)items[i].dst, (dma_addr_t)(u32)items[i].src,
                                       (size_t)(u32)items[i].len, DMA_HAL_PREP_FLAGS);
        if (!desc)
            goto fail_abandon;
        desc->callback = dma_callback_func;
        desc->callback_param = dd;
        cookie = kz_kapi_dma_submit(desc);
        if (cookie < 0)
            goto fail_abandon;
        dd->submitted++;
    }
    dd->pending = list.count;
    dd->state = DMA_DEV_SUBMITTED;
    dd->done = 0;
    kz_kapi_kfree(items);
    return 0;

fail_abandon:
    /* Only this submission's descriptors can be on the channel (the
     * transfer lock is held): the engine frees every one not completed,
     * the refused one included, and none has been issued. */
    kz_kapi_dma_terminate_sync(dd->chan);
    dd->submitted = 0;
fail_free:
    kz_kapi_kfree(items);
fail_unlock:
    kz_kapi_up(&glb_dma_info.mutex);
    return -14;
}

static long dma_start(struct dma_dev *dd)
{
    s64 sec;
    long nsec;
    if (dd->state != DMA_DEV_SUBMITTED)
        return -14;
    kz_kapi_real_time(&sec, &nsec);
    dd->start_sec = (s32)sec;
    dd->start_usec = (s32)(nsec / 1000);
    dd->state = DMA_DEV_STARTED;
    kz_kapi_dma_issue_pending(dd->chan);
    return 0;
}

long axi_dma_hal_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
    struct dma_dev *dd = (struct dma_dev *)file->private_data;
    switch (cmd) {
    case DMA_HAL_CMD_GET_CHN:
        return dma_get_chn(dd);
    case DMA_HAL_CMD_SUBMIT_LIST:
        return dma_submit_list(dd, arg);
    case DMA_HAL_CMD_START:
        return dma_start(dd);
    default:
        return 0;
    }
}

void dma_callback_func(void *param)
{
    struct dma_dev *dd = (struct dma_dev *)param;
    struct dma_chn_stat *st;
    unsigned long flags;
    s64 now_sec;
    long now_nsec;
    s32 sec, usec;
    int last;

    kz_kapi_real_time(&now_sec, &now_nsec);
    kz_kapi_spin_lock_irqsave(&glb_dma_info.lock, flags);
    dd->pending--;
    sec = (s32)now_sec - dd->start_sec;
    usec = (s32)(now_nsec / 1000) - dd->start_usec;
    if (usec < 0) {
        usec += 1000000;
        sec--;
    }
    st = &glb_dma_info.stat[dd->slot];
    if (sec > st->max_sec || (sec == st->max_sec && usec > st->max_usec)) {
        st->max_sec = sec;
        st->max_usec = usec;
    }
    if (sec < st->min_sec || (sec == st->min_sec && usec < st->min_usec)) {
        st->min_sec = sec;
        st->min_usec = usec;
    }
    st->total_sec += sec;
    st->total_usec += usec;
    if (st->total_usec > 999999) {
        st->total_usec -= 1000000;
        st->total_sec++;
    }
    st->count++;
    last = dd->pending == 0;
    if (last)
        dd->done = 1;
    kz_kapi_spin_unlock_irqrestore(&glb_dma_info.lock, flags);
    if (last) {
        kz_kapi_up(&glb_dma_info.mutex);
        kz_kapi_wake_up_interruptible(&dd->event_wait);
    }
}

int kz_dma_hal_lock_free(void)
{
    if (kz_kapi_down_trylock(&glb_dma_info.mutex))
        return 0;
    kz_kapi_up(&glb_dma_info.mutex);
    return 1;
}

static int dma_proc_show(struct seq_file *s, void *unused)
{
    unsigned long flags;
    u32 i;
    /* The file is made before the table: until then it shows no slot. */
    for (i = 0; glb_dma_info.stat && i < glb_dma_info.chn_num; i++) {
        struct dma_chn_stat st;
        kz_kapi_spin_lock_irqsave(&glb_dma_info.lock, flags);
        st = glb_dma_info.stat[i];
        kz_kapi_spin_unlock_irqrestore(&glb_dma_info.lock, flags);
        kz_kapi_seq_printf(s, "\n");
        kz_kapi_seq_printf(s, "----DMA CHN %d INFO----------------------------------------\n", (int)i);
        kz_kapi_seq_printf(s, st.busy ? "status: busy\n" : "status: idle\n");
        kz_kapi_seq_printf(s, "max time: %ld sec %ld usec\n", (long)st.max_sec, (long)st.max_usec);
        if (st.min_sec == DMA_STAT_NO_SAMPLE)
            kz_kapi_seq_printf(s, "min time: 0 sec 0 usec\n");
        else
            kz_kapi_seq_printf(s, "min time: %ld sec %ld usec\n", (long)st.min_sec, (long)st.min_usec);
        kz_kapi_seq_printf(s, "total time: %ld sec %ld usec\n", (long)st.total_sec, (long)st.total_usec);
        kz_kapi_seq_printf(s, "transefer cycles: %lld\n", (long long)st.count);
        kz_kapi_seq_printf(s, "-----------------------------------------------------------\n");
    }
    kz_kapi_seq_printf(s, "\n");
    return 0;
}

int axi_dma_hal_probe(struct platform_device *pdev)
{
    struct device *dev = &pdev->dev;
    u32 n;
    int ret;

    glb_dma_info.chan = NULL;
    glb_dma_info.user_cnt = 0;
    kz_kapi_spin_init(&glb_dma_info.lock);
    ret = kz_kapi_device_property_read_u32_array(dev, "dma-channels", &glb_dma_info.chn_num, 1);
    if (ret)
        goto fail_lock;
    if (!glb_dma_info.chan) {
        glb_dma_info.chan = kz_kapi_dma_request_memcpy();
        if (!glb_dma_info.chan) {
            kz_kapi_dev_err(dev, "%s dma_request_channel failed!\n", "axi_dma_hal_probe");
            ret = -12;
            goto fail_lock;
        }
    }
    kz_kapi_sema_init(&glb_dma_info.mutex, 1);
    ret = kz_kapi_misc_register(&axi_dma_hal_miscdev);
    if (ret) {
        kz_kapi_dev_err(dev, "%s misc_register failed!\n", "axi_dma_hal_probe");
        goto fail_chan;
    }
    misc_made = 1;
    if (kz_kapi_proc_create_single(KZ_DMA_HAL_PROC, 0666, dma_proc_show)) {
        kz_kapi_dev_err(dev, "%s proc_create failed!\n", "axi_dma_hal_probe");
        ret = -12;
        goto fail_misc;
    }
    glb_dma_info.proc_made = 1;
    /* The slot count comes from the board: a table whose size does not fit
     * is refused like a failed allocation. */
    glb_dma_info.stat = NULL;
    if (glb_dma_info.chn_num <= 0xFFFFFFFFu / sizeof(struct dma_chn_stat) && glb_dma_info.chn_num > 0)
        glb_dma_info.stat = (struct dma_chn_stat *)kz_kapi_kzalloc(glb_dma_info.chn_num * sizeof(struct dma_chn_stat));
    if (!glb_dma_info.stat) {
        kz_kapi_dev_err(dev, "%s alloc chn stat mem space failed!\n", "axi_dma_hal_probe");
        ret = -12;
        goto fail_proc;
    }
    for (n = 0; n < glb_dma_info.chn_num; n++) {
        glb_dma_info.stat[n].min_sec = DMA_STAT_NO_SAMPLE;
        glb_dma_info.stat[n].busy = 0;
    }
    return 0;

fail_proc:
    kz_kapi_remove_proc_entry(KZ_DMA_HAL_PROC);
    glb_dma_info.proc_made = 0;
fail_misc:
    kz_kapi_misc_deregister(&axi_dma_hal_miscdev);
    misc_made = 0;
fail_chan:
    kz_kapi_sema_destroy(&glb_dma_info.mutex);
    kz_kapi_dma_release(glb_dma_info.chan);
    glb_dma_info.chan = NULL;
fail_lock:
    kz_kapi_spin_destroy(&glb_dma_info.lock);
    return ret;
}

int axi_dma_hal_remove(struct platform_device *pdev)
{
    if (glb_dma_info.chan) {
        kz_kapi_dma_release(glb_dma_info.chan);
        glb_dma_info.chan = NULL;
    }
    glb_dma_info.chn_num = 0;
    glb_dma_info.user_cnt = 0;
    if (misc_made)
        kz_kapi_misc_deregister(&axi_dma_hal_miscdev);
    misc_made = 0;
    if (glb_dma_info.proc_made)
        kz_kapi_remove_proc_entry(KZ_DMA_HAL_PROC);
    glb_dma_info.proc_made = 0;
    kz_kapi_kfree(glb_dma_info.stat);
    glb_dma_info.stat = NULL;
    kz_kapi_sema_destroy(&glb_dma_info.mutex);
    kz_kapi_spin_destroy(&glb_dma_info.lock);
    return 0;
}

const struct kz_kapi_driver kz_dma_hal_driver = {
    KZ_DMA_HAL_NAME, KZ_DMA_HAL_COMPATIBLE, kz_dma_hal_load, axi_dma_hal_probe, axi_dma_hal_remove,
};
