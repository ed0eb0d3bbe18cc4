/*
 * The contiguous-memory module kz_cmm: physically contiguous blocks below
 * 4 GiB (32-bit physical addresses) for the buffer pools. Kernel module and
 * user-space library (kz_cmm_user, with a simulated physical address space).
 */
#ifndef KZ_CMM_H
#define KZ_CMM_H

#include "kz_osal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A block: its physical address and the cache flag the caller sets. */
typedef struct kz_block {
    u32 phys_addr;
    u32 cache;
    u32 size;
    void *cmm; /* the module's own */
} kz_block_t;

/* A block of `size` bytes aligned to `align` (a power of two, 0 for a
 * page) for pool `name` in partition `partition`; null on failure. */
kz_block_t *kz_block_alloc(const char *name, u32 size, u32 align, u32 flags, const char *partition);
/* 0, or -22 for a handle that is no block of this module. */
int kz_block_free(kz_block_t *block);
/* The blocks allocated and not yet freed. */
unsigned int kz_cmm_blocks_out(void);
/* The next `count` allocations fail (failure injection). */
void kz_cmm_fail_next(unsigned int count);
/* The kernel address of a block (user space: the host memory behind it). */
void *kz_cmm_block_kva(const kz_block_t *block);

#ifdef __cplusplus
}
#endif

#endif /* KZ_CMM_H */
