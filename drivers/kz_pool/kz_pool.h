/* The buffer pool module's logic, as its kernel glue, the other kernel
 * modules and the user-space board reach it. */
#ifndef KZ_POOL_H
#define KZ_POOL_H

#include "kz_kapi.h"
#include "kz_pool_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exported to other kernel modules; callable from interrupt context. */
u32 kz_pool_getblock(u32 PoolId, u64 BlkSize, const char *PartitionName);
u32 kz_pool_getblock_withid(u32 PoolId, u64 BlkSize, const char *PartitionName, u32 ModId);
u32 kz_pool_releaseblock(u32 BlockId);
u32 kz_pool_releaseblock_withid(u32 BlockId, u32 ModId);
u32 kz_pool_incref(u32 BlockId, u32 ModId);
u32 kz_pool_decref(u32 BlockId, u32 ModId);
s32 kz_pool_checkref(u32 BlockId);
u64 kz_pool_handle2physaddr(u32 BlockId);
u64 kz_pool_handle2metaphysaddr(u32 BlockId);
kz_kva_t kz_pool_handle2metakvirtaddr(u32 BlockId);
s32 kz_pool_handle2poolid(u32 BlockId);
u64 kz_pool_handle2blksize(u32 BlockId);
u32 kz_pool_physaddr2handle(u64 PhysAddr);

/* Validates and sorts 16 configuration entries in place: 0, or the
 * device's refusal code (the entries then partly sorted). */
u32 _kz_pool_sortconfig(pool_config *cfg);

/* The module's load and unload; 0 or -1. */
int kz_pool_drv_init(void);
void kz_pool_drv_exit(void);

/* The file operations of "/dev/kz_pool". */
long kz_pool_dev_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
int kz_pool_dev_mmap(struct file *file, struct vm_area_struct *vma);

/* Waits until a queued destruction of marked pools has run. */
void kz_pool_flush_deferred(void);

/* The table's consistency (free list and slots partition the blocks,
 * counters and sums in range): 0, or a line number of the failed check. */
int kz_pool_check_table(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_POOL_H */
