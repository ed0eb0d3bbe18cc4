/*
 * kz_cmm: physically contiguous blocks below 4 GiB (their physical
 * addresses fit the 32 bits of the handle) for the buffer pools, with a
 * count of blocks out and failure injection for tests.
 */
#include <linux/module.h>
#include <linux/gfp.h>
#include <linux/mm.h>
#include <linux/slab.h>
#include <linux/list.h>
#include <linux/mutex.h>
#include <linux/atomic.h>
#include <linux/io.h>
#include "kz_cmm.h"

/* The handle given to callers is embedded here: kz_block_free finds the block by the handle's
   address, and handle.cmm points back to this structure. */
struct cmm_block {
    kz_block_t handle;
    struct page *pages;
    unsigned int order;
    struct list_head link;
};

static LIST_HEAD(cmm_blocks);
/* Guards the list, the count of blocks out and the failure counter. */
static DEFINE_MUTEX(cmm_lock);
static unsigned int cmm_out;
static unsigned int cmm_fail;

kz_block_t *kz_block_alloc(const char *name, u32 size, u32 align, u32 flags, const char *partition)
{
    struct cmm_block *b;
    unsigned long len;
    unsigned int order;
    phys_addr_t phys;

    /* Alignment must be 0 or a power of two: 24 & 23 is 16, so 24 is refused, while 0 passes and
       means page alignment. */
    if (size == 0 || (align & (align - 1)))
        return NULL;
    /* With 4 KiB pages, size 5000 and align 0 give 8192 bytes, order 1; align 65536 raises it to
       order 4. */
    len = max_t(unsigned long, PAGE_ALIGN((unsigned long)size), align ? align : PAGE_SIZE);
    order = get_order(len);
    mutex_lock(&cmm_lock);
    /* Each injected failure uses up one count, and just for calls whose arguments passed the check
       above. */
    if (cmm_fail) {
        cmm_fail--;
        mutex_unlock(&cmm_lock);
        return NULL;
    }
    mutex_unlock(&cmm_lock);
    b = kzalloc(sizeof(*b), GFP_KERNEL);
    if (!b)
        return NULL;
    /* A block of 2^order pages is aligned to its own size. */
    b->pages = alloc_pages(GFP_KERNEL | GFP_DMA32 | __GFP_ZERO | __GFP_NOWARN, order);
    if (!b->pages) {
        kfree(b);
        return NULL;
    }
    phys = page_to_phys(b->pages);
    /* Tests the block's last byte, not just its start, so the whole block fits 32-bit addresses. */
    if (phys + (PAGE_SIZE << order) - 1 > 0xFFFFFFFFull) {
        __free_pages(b->pages, order);
        kfree(b);
        return NULL;
    }
    b->order = order;
    b->handle.phys_addr = (u32)phys;
    /* Callers see the rounded size: a request for three 4 KiB pages reports 16384 bytes. */
    b->handle.size = (u32)(PAGE_SIZE << order);
    b->handle.cmm = b;
    mutex_lock(&cmm_lock);
    list_add(&b->link, &cmm_blocks);
    cmm_out++;
    mutex_unlock(&cmm_lock);
    return &b->handle;
}
EXPORT_SYMBOL(kz_block_alloc);

int kz_block_free(kz_block_t *block)
{
    struct cmm_block *b, *found = NULL;
    mutex_lock(&cmm_lock);
    list_for_each_entry(b, &cmm_blocks, link) {
        /* Compares addresses without reading the handle, so NULL, a foreign pointer or a block
           already freed ends in -EINVAL. */
        if (&b->handle == block) {
            found = b;
            list_del(&b->link);
            cmm_out--;
            break;
        }
    }
    mutex_unlock(&cmm_lock);
    if (!found)
        return -EINVAL;
    __free_pages(found->pages, found->order);
    kfree(found);
    return 0;
}
EXPORT_SYMBOL(kz_block_free);

unsigned int kz_cmm_blocks_out(void)
{
    unsigned int n;
    mutex_lock(&cmm_lock);
    n = cmm_out;
    mutex_unlock(&cmm_lock);
    return n;
}
EXPORT_SYMBOL(kz_cmm_blocks_out);

void kz_cmm_fail_next(unsigned int count)
{
    mutex_lock(&cmm_lock);
    cmm_fail = count;
    mutex_unlock(&cmm_lock);
}
EXPORT_SYMBOL(kz_cmm_fail_next);

void *kz_cmm_block_kva(const kz_block_t *block)
{
    return block ? page_address(((const struct cmm_block *)block->cmm)->pages) : NULL;
}
EXPORT_SYMBOL(kz_cmm_block_kva);

static int __init kz_cmm_init(void)
{
    return 0;
}

static void __exit kz_cmm_exit(void)
{
    struct cmm_block *b, *n;
    /* The safe walk keeps the next entry at hand, as each block is freed inside the loop. */
    list_for_each_entry_safe(b, n, &cmm_blocks, link) {
        pr_warn("kz_cmm: block 0x%08x (%u bytes) still out at unload\n", b->handle.phys_addr, b->handle.size);
        list_del(&b->link);
        __free_pages(b->pages, b->order);
        kfree(b);
    }
}

module_init(kz_cmm_init);
module_exit(kz_cmm_exit);
MODULE_DESCRIPTION("kz contiguous memory");
MODULE_LICENSE("GPL");
