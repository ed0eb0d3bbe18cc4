/*
 * Host controls of the libkz_sys stand-in, for tests: make a chosen call of
 * a memory operation fail, count the calls, describe a held block and read
 * the log of cache maintenance. Device code never includes this header.
 */
#ifndef KZ_SYS_HOST_H
#define KZ_SYS_HOST_H

#include <stdint.h>

#include "kz_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The operations the controls know. */
typedef enum {
    KZ_SYS_HOST_MEM_ALLOC = 0,        /* KZ_SYS_MemAlloc */
    KZ_SYS_HOST_MEM_ALLOC_CACHED = 1, /* KZ_SYS_MemAllocCached */
    KZ_SYS_HOST_MEM_FREE = 2,         /* KZ_SYS_MemFree */
    KZ_SYS_HOST_MEM_FLUSH = 3,        /* KZ_SYS_MemFlushCache */
    KZ_SYS_HOST_MEM_INVALIDATE = 4,   /* KZ_SYS_MemInvalidateCache */
    KZ_SYS_HOST_MMAP_CACHE = 5,       /* KZ_SYS_MmapCache */
    KZ_SYS_HOST_OP_COUNT = 6,
} KZ_SYS_HOST_OP_E;

/* The nth call of `op` from now on (1: the next one) fails with `code` and
 * does nothing else (KZ_SYS_MmapCache fails with a null address). n 0
 * withdraws a pending failure. Each operation holds one pending failure;
 * it is used up when it fires. */
KZ_API void KZ_SYS_HOST_FailNth(int32_t op, uint32_t n, int32_t code);
/* Calls of `op` since the start or the last reset (failed ones included). */
KZ_API uint32_t KZ_SYS_HOST_CallCount(int32_t op);
/* Zeroes every call count and withdraws every pending failure. */
KZ_API void KZ_SYS_HOST_ResetControls(void);
/* The event of a source delivered as the device's system library does: the
 * registered callback runs on a thread of the library; returns once it has
 * run, with its result (-1 when the source has no callback). */
KZ_API int32_t kz_sys_raise_event(uint32_t source, int32_t event);
/* Wake lock `id`: times taken, and 1 while held. */
KZ_API uint32_t kz_sys_wake_lock_count(uint32_t id);
KZ_API int32_t kz_sys_wake_lock_held(uint32_t id);

/* The pool device's check of a plan: 0 when "/dev/kz_pool" would store it,
 * else the device's code. KZ_POOL_SetConfig runs it and logs a refusal
 * (it stores the plan all the same when its own checks pass). */
KZ_API uint32_t KZ_SYS_HOST_PoolPlanCheck(const KZ_POOL_FLOORPLAN_T *plan);

/* Frame pumps of the module links (one per link from video input or image
 * processing to image processing or the encoder) running now. */
KZ_API int32_t KZ_SYS_HOST_LinkPumps(void);

/* A held contiguous block as it was asked for. */
typedef struct {
    uint64_t u64Size;     /* bytes asked for */
    uint32_t u32Align;    /* alignment asked for (0 when none was given) */
    uint32_t bCached;     /* 1 for KZ_SYS_MemAllocCached, 0 for KZ_SYS_MemAlloc */
    char szToken[64];     /* the name given ("" for none), cut to 63 bytes */
} KZ_SYS_HOST_BLOCK_T;

/* The block that starts at `phyaddr`: 0, or KZ_ERR_SYS_UNEXIST when no held
 * block starts there (KZ_ERR_SYS_NULL_PTR for a null record). */
KZ_API int32_t KZ_SYS_HOST_DescribeBlock(uint64_t phyaddr, KZ_SYS_HOST_BLOCK_T *block);

/* One flush or invalidate call, as called (successful or not). */
typedef struct {
    int32_t op;           /* KZ_SYS_HOST_MEM_FLUSH or KZ_SYS_HOST_MEM_INVALIDATE */
    uint32_t u32Size;
    uint64_t u64PhyAddr;
    uint64_t u64VirAddr;
} KZ_SYS_HOST_CACHE_OP_T;

/* Copies up to `max` entries of the cache log (the newest 4096 calls),
 * oldest first, and returns how many it holds. */
KZ_API uint32_t KZ_SYS_HOST_CacheLog(KZ_SYS_HOST_CACHE_OP_T *out, uint32_t max);
KZ_API void KZ_SYS_HOST_ClearCacheLog(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_SYS_HOST_H */
