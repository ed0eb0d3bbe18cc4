/*
 * The board's DMA controller: a memcpy-capable DMA engine provider with one
 * channel. Descriptors copy with memcpy between pages of RAM (a prepare
 * naming any other address returns null), in order, from a work item that
 * calls each completion in its own context. Terminate frees every
 * descriptor not yet completed without its completion; synchronize waits
 * for a running one. The engine's internal helpers are not offered to
 * modules, so the cookies are kept here.
 */
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/dmaengine.h>
#include <linux/workqueue.h>
#include <linux/slab.h>
#include <linux/mm.h>
#include <linux/io.h>
#include <linux/ioport.h>
#include <linux/wait.h>
#include "kz_board_dma.h"

/* A descriptor passes through four stages: prepare checks and queues it, submit numbers it, issue
   marks it ready and schedules the work item, and the worker unlinks it, copies, calls back and
   frees it. One static record holds the queue, the cookies and the running flag, and its spinlock
   guards them all. A descriptor belongs to the queue until the worker or a terminate unlinks it
   under that lock, and whoever unlinked it frees it. Clients must submit before they issue, since
   issue passes over descriptors that are not submitted. */
struct sim_desc {
    struct dma_async_tx_descriptor tx;
    struct list_head node;
    phys_addr_t dst;
    phys_addr_t src;
    size_t len;
    int issued;
    int submitted;
};

static struct {
    struct dma_device dev;
    struct dma_chan chan;
    spinlock_t lock;
    struct list_head descs; /* not yet completed, in preparation order */
    struct work_struct work;
    wait_queue_head_t idle;
    dma_cookie_t cookie;
    /* Cookie of the descriptor copied last; status queries compare against it. */
    dma_cookie_t done_cookie;
    /* Set from the unlinking of a descriptor until its callback has returned and it is freed, so
       it covers more than the copy. */
    int running;
    int registered;
} sim;

static struct sim_desc *to_sim(struct dma_async_tx_descriptor *tx)
{
    return container_of(tx, struct sim_desc, tx);
}

/* Whether [phys, phys + len) lies in RAM pages. */
static int sim_is_ram(dma_addr_t phys, size_t len)
{
    unsigned long pfn, last;
    /* The second test catches a range that wraps past the end of the address type. */
    if (len == 0 || phys + len < phys)
        return 0;
    /* The last byte decides the last page: with 4 KiB pages, 0x1000 with length 0x1000 ends at
       0x1FFF and checks page 1 alone, not page 2. */
    last = PHYS_PFN(phys + len - 1);
    for (pfn = PHYS_PFN(phys); pfn <= last; pfn++)
        if (!pfn_valid(pfn) || !page_is_ram(pfn))
            return 0;
    return 1;
}

static dma_cookie_t sim_tx_submit(struct dma_async_tx_descriptor *tx)
{
    unsigned long flags;
    dma_cookie_t c;
    spin_lock_irqsave(&sim.lock, flags);
    /* Cookies stay positive, as negative values mean errors to DMA engine clients; a count that
       wraps starts again at DMA_MIN_COOKIE. */
    if (++sim.cookie < DMA_MIN_COOKIE)
        sim.cookie = DMA_MIN_COOKIE;
    c = sim.cookie;
    tx->cookie = c;
    to_sim(tx)->submitted = 1;
    spin_unlock_irqrestore(&sim.lock, flags);
    return c;
}

static struct dma_async_tx_descriptor *sim_prep_memcpy(struct dma_chan *chan, dma_addr_t dst, dma_addr_t src,
                                                       size_t len, unsigned long flags)
{
    struct sim_desc *d;
    unsigned long lf;
    if (!sim_is_ram(dst, len) || !sim_is_ram(src, len))
        return NULL;
    /* Prepare may be called where sleeping is not allowed, hence GFP_NOWAIT. The zeroed record
       starts as neither submitted nor issued, so the worker skips it although it is queued at
       once. */
    d = kzalloc(sizeof(*d), GFP_NOWAIT | __GFP_NOWARN);
    if (!d)
        return NULL;
    dma_async_tx_descriptor_init(&d->tx, chan);
    d->tx.tx_submit = sim_tx_submit;
    d->tx.flags = flags;
    d->dst = dst;
    d->src = src;
    d->len = len;
    spin_lock_irqsave(&sim.lock, lf);
    list_add_tail(&d->node, &sim.descs);
    spin_unlock_irqrestore(&sim.lock, lf);
    return &d->tx;
}

/* Each pass searches again from the head, so descriptors issued during a copy or a callback are
   picked up in the same run. */
static void sim_work(struct work_struct *w)
{
    for (;;) {
        struct sim_desc *d = NULL, *it;
        dma_async_tx_callback callback;
        void *param;
        unsigned long flags;
        spin_lock_irqsave(&sim.lock, flags);
        list_for_each_entry(it, &sim.descs, node) {
            if (it->issued) {
                d = it;
                break;
            }
        }
        if (d) {
            /* Unlinking and setting the flag under one lock hold means a terminate can't free this
               descriptor, and a synchronize that follows sees it as running. */
            list_del(&d->node);
            sim.running = 1;
        }
        spin_unlock_irqrestore(&sim.lock, flags);
        if (!d)
            return;
        memcpy(phys_to_virt(d->dst), phys_to_virt(d->src), d->len);
        callback = d->tx.callback;
        param = d->tx.callback_param;
        spin_lock_irqsave(&sim.lock, flags);
        /* The cookie counts as done before the callback runs, so a status query made inside the
           callback reports completion. */
        sim.done_cookie = d->tx.cookie;
        spin_unlock_irqrestore(&sim.lock, flags);
        /* The lock is not held here, so a callback may prepare, submit and issue more copies. It
           must not synchronize, as it would wait for its own end. */
        if (callback)
            callback(param);
        kfree(d);
        spin_lock_irqsave(&sim.lock, flags);
        sim.running = 0;
        spin_unlock_irqrestore(&sim.lock, flags);
        wake_up_all(&sim.idle);
    }
}

static void sim_issue_pending(struct dma_chan *chan)
{
    struct sim_desc *d;
    unsigned long flags;
    spin_lock_irqsave(&sim.lock, flags);
    list_for_each_entry(d, &sim.descs, node)
        if (d->submitted)
            d->issued = 1;
    spin_unlock_irqrestore(&sim.lock, flags);
    schedule_work(&sim.work);
}

static enum dma_status sim_tx_status(struct dma_chan *chan, dma_cookie_t cookie, struct dma_tx_state *state)
{
    unsigned long flags;
    enum dma_status st;
    spin_lock_irqsave(&sim.lock, flags);
    /* With cookies 1 to 3 submitted and 2 copied last, 1 and 2 are complete and 3 is in progress. */
    st = cookie <= sim.done_cookie ? DMA_COMPLETE : DMA_IN_PROGRESS;
    if (state) {
        state->last = sim.done_cookie;
        state->used = sim.cookie;
        state->residue = 0;
    }
    spin_unlock_irqrestore(&sim.lock, flags);
    return st;
}

static int sim_terminate_all(struct dma_chan *chan)
{
    struct sim_desc *d, *n;
    unsigned long flags;
    LIST_HEAD(gone);
    spin_lock_irqsave(&sim.lock, flags);
    /* The whole queue moves to a private list under the lock, so the freeing needs no lock; a
       descriptor the worker has already unlinked is not touched. */
    list_splice_init(&sim.descs, &gone);
    spin_unlock_irqrestore(&sim.lock, flags);
    list_for_each_entry_safe(d, n, &gone, node)
        kfree(d);
    return 0;
}

static int sim_not_running(void)
{
    unsigned long flags;
    int r;
    spin_lock_irqsave(&sim.lock, flags);
    r = !sim.running;
    spin_unlock_irqrestore(&sim.lock, flags);
    return r;
}

static void sim_synchronize(struct dma_chan *chan)
{
    wait_event(sim.idle, sim_not_running());
}

static int sim_alloc_chan_resources(struct dma_chan *chan)
{
    return 1;
}

static void sim_free_chan_resources(struct dma_chan *chan)
{
    /* Emptying the queue first leaves the worker nothing new to take, so the flush waits for at
       most the copy under way. */
    sim_terminate_all(chan);
    flush_work(&sim.work);
}

static int sim_probe(struct platform_device *pdev)
{
    struct dma_device *dd = &sim.dev;
    int rc;
    spin_lock_init(&sim.lock);
    INIT_LIST_HEAD(&sim.descs);
    INIT_WORK(&sim.work, sim_work);
    init_waitqueue_head(&sim.idle);
    /* One below the first valid cookie, so the first one submitted is not reported complete before
       its copy. */
    sim.cookie = DMA_MIN_COOKIE - 1;
    sim.done_cookie = DMA_MIN_COOKIE - 1;
    dma_cap_zero(dd->cap_mask);
    dma_cap_set(DMA_MEMCPY, dd->cap_mask);
    /* DMA_PRIVATE keeps the channel out of general-purpose memcpy use; a client has to request it. */
    dma_cap_set(DMA_PRIVATE, dd->cap_mask);
    dd->dev = &pdev->dev;
    dd->device_alloc_chan_resources = sim_alloc_chan_resources;
    dd->device_free_chan_resources = sim_free_chan_resources;
    dd->device_prep_dma_memcpy = sim_prep_memcpy;
    dd->device_issue_pending = sim_issue_pending;
    dd->device_tx_status = sim_tx_status;
    dd->device_terminate_all = sim_terminate_all;
    dd->device_synchronize = sim_synchronize;
    dd->copy_align = DMAENGINE_ALIGN_1_BYTE;
    INIT_LIST_HEAD(&dd->channels);
    sim.chan.device = dd;
    list_add_tail(&sim.chan.device_node, &dd->channels);
    /* Registration comes last because clients may use the channel as soon as it succeeds. */
    rc = dma_async_device_register(dd);
    if (rc)
        return rc;
    sim.registered = 1;
    return 0;
}

static int sim_remove(struct platform_device *pdev)
{
    if (sim.registered)
        dma_async_device_unregister(&sim.dev);
    sim.registered = 0;
    return 0;
}

static struct platform_driver sim_driver = {
    .probe = sim_probe,
    .remove = sim_remove,
    .driver = { .name = "kz_board_dma" },
};

static struct platform_device *sim_pdev;

int kz_board_dma_init(void)
{
    int rc = platform_driver_register(&sim_driver);
    if (rc)
        return rc;
    sim_pdev = platform_device_register_simple("kz_board_dma", PLATFORM_DEVID_NONE, NULL, 0);
    if (IS_ERR(sim_pdev)) {
        rc = PTR_ERR(sim_pdev);
        sim_pdev = NULL;
        platform_driver_unregister(&sim_driver);
        return rc;
    }
    /* Registering the device succeeds even when its probe fails, so the flag set by the probe
       decides the result. */
    return sim.registered ? 0 : -ENODEV;
}

void kz_board_dma_exit(void)
{
    /* The device goes first, which runs the remove routine while the driver is still registered.
       The pointer is null when init failed to create the device. */
    if (sim_pdev)
        platform_device_unregister(sim_pdev);
    sim_pdev = NULL;
    platform_driver_unregister(&sim_driver);
}
