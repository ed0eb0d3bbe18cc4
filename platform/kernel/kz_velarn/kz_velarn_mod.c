/*
 * kz_velarn: the ISP kernel module as far as the system's drivers call it:
 * kz_isp_mipi_int_handler, each call recorded in "/proc/kz_isp_sim".
 */
#include <linux/module.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/spinlock.h>
#include "kz_velarn.h"

#define CALLS_KEPT 64

static DEFINE_SPINLOCK(calls_lock);
static struct {
    int source;
    u32 status;
} calls[CALLS_KEPT];
static unsigned int calls_total;

void kz_isp_mipi_int_handler(int source, u32 status)
{
    unsigned long flags;
    spin_lock_irqsave(&calls_lock, flags);
    calls[calls_total % CALLS_KEPT].source = source;
    calls[calls_total % CALLS_KEPT].status = status;
    calls_total++;
    spin_unlock_irqrestore(&calls_lock, flags);
}
EXPORT_SYMBOL(kz_isp_mipi_int_handler);

/* "calls N", then the last calls kept, oldest first: "source S status 0xX". */
static int isp_sim_show(struct seq_file *s, void *unused)
{
    unsigned long flags;
    unsigned int total, first, i;
    spin_lock_irqsave(&calls_lock, flags);
    total = calls_total;
    spin_unlock_irqrestore(&calls_lock, flags);
    seq_printf(s, "calls %u\n", total);
    first = total > CALLS_KEPT ? total - CALLS_KEPT : 0;
    for (i = first; i < total; i++)
        seq_printf(s, "source %d status 0x%x\n", calls[i % CALLS_KEPT].source, calls[i % CALLS_KEPT].status);
    return 0;
}

static int __init kz_velarn_init(void)
{
    return proc_create_single("kz_isp_sim", 0444, NULL, isp_sim_show) ? 0 : -ENOMEM;
}

static void __exit kz_velarn_exit(void)
{
    remove_proc_entry("kz_isp_sim", NULL);
}

module_init(kz_velarn_init);
module_exit(kz_velarn_exit);
MODULE_DESCRIPTION("kz ISP module stand-in");
MODULE_LICENSE("GPL");
