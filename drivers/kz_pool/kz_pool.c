/*
 * kz_pool: the video buffer pools. One table of up to 16 pools of equal
 * blocks carved from contiguous memory of kz_cmm; 32-bit block ids, eight
 * saturating 4-bit reference counters per slot, mappings of pools into the
 * calling processes, the common configuration, user pools, and the device
 * "/dev/kz_pool" with its proc file "/proc/kz_proc/pool".
 *
 * All state is guarded by g_pool_lock, taken with the interrupt state saved;
 * the lock is released around every call that may sleep. Device commands
 * are further serialised by g_pool_api_sema.
 */
#include "kz_pool.h"
#include "kz_cmm.h"

#ifdef __KERNEL__
#include <linux/string.h>
#else
#include <stdio.h>
#include <string.h>
#endif

#ifndef KZ_POOL_SDK_VERSION
/* Takes buffer pools from contiguous memory, hands out their blocks under 32-bit ids and counts
   references on them per module. Init builds the stored common configuration and create_pool a
   single user pool, both through fill_pool. Getting a block moves an address from the pool's free
   list into a slot; releasing moves it back once the slot's counters are 0. Kernel callers use the
   kz_pool_* functions, user space kz_pool_dev_ioctl, over the same s_pool_ctx. Commands that drop
   g_pool_lock to allocate, map or free rely on the device semaphore to keep the table's pools in
   place meanwhile. */
#define KZ_POOL_SDK_VERSION "KZ_DASHCAM_V1.1"
#endif
#ifndef KZ_POOL_BUILD_DATE
#define KZ_POOL_BUILD_DATE "Jan  1 1970"
#endif
#ifndef KZ_POOL_BUILD_TIME
#define KZ_POOL_BUILD_TIME "00:00:00"
#endif

#define POOL_ERR(fmt, ...) \
    kz_printk(KERN_ERR "[Pool][Func]:%s [Line]:%d [Error]:" fmt "\n", __func__, __LINE__, ##__VA_ARGS__)
#define POOL_INFO(fmt, ...) \
    kz_printk(KERN_INFO "[Pool][Func]:%s [Line]:%d [Info]:" fmt "\n", __func__, __LINE__, ##__VA_ARGS__)
/* Logs, releases g_pool_lock and returns code. */
#define POOL_FAIL(code, fmt, ...) \
    do {                                \
        POOL_ERR(fmt, ##__VA_ARGS__);   \
        pool_unlock();                  \
        return code;                    \
    } while (0)
/* The success twin of POOL_FAIL: same unlock and return, logged at info level. Both return from
   the calling function, so they may be used only with the lock held. */
#define POOL_DONE(code, fmt, ...) \
    do {                                \
        POOL_INFO(fmt, ##__VA_ARGS__);  \
        pool_unlock();                  \
        return code;                    \
    } while (0)
#define POOL_U64(x) ((unsigned long long)(x))
#define POOL_S64(x) ((long long)(x))

/* A pool goes from active to marked to destroyed. Marked means that it hands out nothing more and
   waits for its blocks; a zeroed record has none of these states. */
#define POOL_STATUS_ACTIVE 1u
#define POOL_STATUS_MARKED 2u
#define POOL_STATUS_DESTROYED 3u
/* Common pools come from the stored configuration and live until the exit command; user pools are
   made and destroyed one by one. */
#define POOL_TYPE_COMMON 0u
#define POOL_TYPE_USER 2u
/* The file flags by which mmap_common asks kz_pool_dev_mmap for an uncached mapping. */
#define POOL_O_SYNC 0x101000u
#define POOL_PAGE 4096ull

/* The configuration check, shared with the system library's stand-in. */
#include "kz_pool_config.c"

/* One pool: a single contiguous range with the metadata of the blocks first and the blocks after
   it. An address of a block is at one moment either in FreeList or in a slot of BlkPhysAddr;
   FreeCnt plus the filled slots equals BlkCnt. */
typedef struct pool_info {
    /* Start of the whole range, and so of the metadata. */
    u64 PhysAddr;
    /* Start of the first block, BlkCnt * MetaSize past PhysAddr; equal to it when there is no
       metadata. */
    u64 BlkBaseAddr;
    /* Kernel address of the metadata, or 0 when there is none or it could not be mapped. */
    kz_kva_t MetaKVirAddr;
    /* Metadata and blocks together, in bytes. */
    u64 PoolSize;
    /* Bytes per block, like BlkSize, after rounding up to whole pages. */
    u64 MetaSize;
    u64 BlkSize;
    u32 BlkCnt;
    u32 BlkIdTag;
    /* Also the stack height of FreeList: the next address handed out is at FreeCnt - 1. */
    s32 FreeCnt;
    u32 PoolType;
    u32 Status;
    u32 CacheMode;
    /* Indexed by the slot of the block id; 0 marks an empty slot. */
    u64 BlkPhysAddr[KZ_POOL_MAX_BLOCKS];
    u64 FreeList[KZ_POOL_MAX_BLOCKS];
    /* Eight 4-bit counters per slot in the low 32 bits, in the order of mod_counter. The upper
       half stays 0. */
    u64 ModRefCnt[KZ_POOL_MAX_BLOCKS];
    char PartitionName[KZ_POOL_NAME_LEN];
    /* Pool-wide reference count, which the unmap and destroy commands test without walking the
       slots. */
    s64 TotalRefCnt;
    /* Nonzero on user pools only; fill_pool clears it for common ones. */
    u32 IsSupplementary;
} pool_info;

/* The driver's whole state apart from the memory handles. PoolInfo[0] to PoolInfo[PoolTotalCnt -
   1] are the records in use, and an index is part of the block ids already given out, so records
   cannot be moved. */
typedef struct pool_ctx {
    /* Set by the first good setconfig and kept through the exit command, so init can run again on
       the same configuration. */
    u32 ConfigReady;
    /* 1 between a good init and the exit command; setconfig is refused meanwhile. */
    u32 InitReady;
    u32 CommPoolCnt;
    u32 UserPoolCnt;
    /* The number of supplementary pools; getblock_locked skips its second walk when it is 0. */
    u32 SuppPoolCnt;
    u32 PoolTotalCnt;
    pool_config CommPool[KZ_POOL_COMM_ENTRIES];
    pool_info PoolInfo[KZ_POOL_MAX_POOLS];
} pool_ctx;

/* Where one open file has a pool's blocks and its metadata mapped. The two are mapped separately,
   and an address counts only while its flag is 1. */
typedef struct pool_map {
    u32 PoolVirAddr;
    u32 MetaVirAddr;
    u32 PoolMapped;
    u32 MetaMapped;
} pool_map;

/* Belongs to one open of the device, from open to close. Mappings are recorded per open file, so a
   second open by the same process starts with none. */
typedef struct pool_file_ctx {
    u32 pid;
    pool_map map[KZ_POOL_MAX_POOLS];
} pool_file_ctx;

static pool_ctx s_pool_ctx;
/* The memory handle of the pool with the same index; null when it has none or it has been freed. */
static kz_block_t *mmb[KZ_POOL_MAX_POOLS];
static kz_osal_spinlock_t g_pool_lock;
static unsigned long lock_flags; /* the saved interrupt state of the holder */
static kz_osal_semaphore_t g_pool_api_sema;
static kz_osal_dev_t *g_pool_dev;
/* Runs pool_destroy_work, queued when a release empties a marked pool. */
static struct kz_kapi_work g_pool_destroy_work;

/* The holder writes lock_flags only once it holds the lock. */
static void pool_lock(void)
{
    /* The flags go to a local first: while this caller still spins, lock_flags belongs to the
       present holder and must not be overwritten. */
    unsigned long f;
    KZ_OSAL_SYNC_spin_lock_irqsave(&g_pool_lock, &f);
    lock_flags = f;
}

static void pool_unlock(void)
{
    /* Read before the unlock, because the next holder may store its own flags the moment the lock
       is free. */
    unsigned long f = lock_flags;
    KZ_OSAL_SYNC_spin_unlock_irqrestore(&g_pool_lock, &f);
}

/* Rounds up to whole pages: 1 becomes 4096, and 4096 stays. */
static u32 round_page32(u32 v)
{
    return (v + 4095u) & ~4095u;
}

/* ---- blocks and references ---------------------------------------------- */

/* The counter of a module id (0..7), or -1 for one the table lacks. */
static int mod_counter(u32 ModId)
{
    /* The order is that of the columns in the proc table; counter c takes bits 4c to 4c + 3 of a
       slot's word, so the encoder's counter 3 is bits 12 to 15. */
    switch (ModId) {
    case KZ_POOL_MOD_VIN: return 0;
    case KZ_POOL_MOD_IVPS: return 1;
    case KZ_POOL_MOD_VO: return 2;
    case KZ_POOL_MOD_VENC: return 3;
    case KZ_POOL_MOD_JENC: return 4;
    case KZ_POOL_MOD_VDEC: return 5;
    case KZ_POOL_MOD_JDEC: return 6;
    case KZ_POOL_MOD_USER: return 7;
    default: return -1;
    }
}

/* A range check only: an id such as 5 passes here and is turned down later by mod_counter. Callers
   report the two cases with different codes. */
static int mod_valid(u32 ModId)
{
    return ModId >= 1 && ModId <= 32;
}

/* Adds the eight counters of a slot's word: 0x2001 is 1 for counter 0 and 2 for counter 3,
   together 3. The largest sum is 8 * 15 = 120. */
static u32 ref_sum(u64 word)
{
    u32 sum = 0;
    int c;
    for (c = 0; c < 8; c++)
        sum += (u32)(word >> (4 * c)) & 0xFu;
    return sum;
}

static u32 id_pool(u32 BlockId)
{
    return (BlockId >> 8) & 0xFFu;
}

static u32 id_slot(u32 BlockId)
{
    return BlockId & 0xFFu;
}

/* Checks the tag and that the pool index is in use, nothing more: the slot may be empty and the
   pool marked. The slot needs no check of its own, as eight bits cannot exceed the 256 slots.
   PoolTotalCnt is read here, so the lock must be held. */
static int id_valid(u32 BlockId)
{
    return (BlockId >> 24) == KZ_POOL_BLOCK_TAG && id_pool(BlockId) < s_pool_ctx.PoolTotalCnt;
}

/* Pool 2, slot 5 gives 0x5E000205; id_pool and id_slot take it apart again. */
static u32 make_id(u32 pool, u32 slot)
{
    return KZ_POOL_BLOCK_TAG << 24 | pool << 8 | slot;
}

/* Moves the top of the free list into the lowest empty slot. */
static u32 pool_take(u32 PoolId)
{
    /* Needs the lock and FreeCnt above 0, which the callers have tested. The free list is a stack,
       so a fresh pool of 4 gives its last block first, under slot 0. */
    pool_info *p = &s_pool_ctx.PoolInfo[PoolId];
    u64 addr;
    u32 s;

    p->FreeCnt--;
    addr = p->FreeList[p->FreeCnt];
    p->FreeList[p->FreeCnt] = 0;
    /* An empty slot exists whenever a block was free, and the lowest one is below BlkCnt, since at
       most BlkCnt - 1 others are filled. The searches that stop at BlkCnt depend on this. */
    for (s = 0; s < KZ_POOL_MAX_BLOCKS; s++)
        if (p->BlkPhysAddr[s] == 0)
            break;
    p->BlkPhysAddr[s] = addr;
    return s;
}

/* Cuts a name at 31 characters and ends it, which strncpy alone would not do for a longer one. */
static void pool_copy_name(char *dst, const char *src)
{
    strncpy(dst, src, KZ_POOL_NAME_LEN - 1);
    dst[KZ_POOL_NAME_LEN - 1] = 0;
}

/* Picks a block with the lock held. A given pool id is binding: if that pool cannot serve, the
   request fails and no other pool is tried. With KZ_POOL_NO_POOL the common pools of the partition
   are tried in table order, then the supplementary ones. The first pool with a large enough block
   and one free wins: for 8192 bytes, a pool of 4 KiB blocks is passed over and a following pool of
   64 KiB blocks serves. */
static u32 getblock_locked(u32 PoolId, u64 BlkSize, const char *PartitionName)
{
    char name[KZ_POOL_NAME_LEN];
    pool_info *p;
    u32 i, s;

    if (PoolId != KZ_POOL_NO_POOL) {
        if (PoolId >= s_pool_ctx.PoolTotalCnt)
            return KZ_POOL_NO_BLOCK;
        p = &s_pool_ctx.PoolInfo[PoolId];
        if (p->Status != POOL_STATUS_ACTIVE) {
            POOL_ERR("Get block fail!Pool[%d] status is not active!", PoolId);
            return KZ_POOL_NO_BLOCK;
        }
        if (p->BlkSize < BlkSize) {
            POOL_ERR("Get block fail!The block size of pool[%d] is not large enough!", PoolId);
            return KZ_POOL_NO_BLOCK;
        }
        if (p->FreeCnt <= 0) {
            POOL_ERR("Get block fail!Pool[%d] has no free block of size=0x%llx", PoolId, POOL_U64(p->BlkSize));
            return KZ_POOL_NO_BLOCK;
        }
        s = pool_take(PoolId);
        POOL_INFO("Get block from Pool[%d] in '%s' partition.", PoolId, p->PartitionName);
        return p->BlkIdTag << 24 | PoolId << 8 | s;
    }

    memset(name, 0, sizeof name);
    /* A null partition becomes "anonymous", the name setconfig also gives to nameless entries. The
       cut to 31 characters matches that of the pool names, so equal long names still compare
       equal. */
    pool_copy_name(name, PartitionName ? PartitionName : "anonymous");
    /* Both walks pass over pools that are not active: a marked pool hands
     * out nothing more, so its memory can be freed once its blocks are back. */
    for (i = 0; i < s_pool_ctx.PoolTotalCnt; i++) {
        p = &s_pool_ctx.PoolInfo[i];
        if (p->Status == POOL_STATUS_ACTIVE && p->BlkSize >= BlkSize && p->FreeCnt != 0 &&
            p->PoolType != POOL_TYPE_USER && strcmp(p->PartitionName, name) == 0) {
            s = pool_take(i);
            POOL_INFO("Get block from common Pool[%d] in '%s' partition.", i, name);
            return make_id(i, s);
        }
    }
    /* Reached when no common pool could serve. These are user pools whose creator marked them
       supplementary; other user pools are reached by their id alone. */
    if (s_pool_ctx.SuppPoolCnt > 0) {
        for (i = 0; i < s_pool_ctx.PoolTotalCnt; i++) {
            p = &s_pool_ctx.PoolInfo[i];
            if (p->Status == POOL_STATUS_ACTIVE && p->BlkSize >= BlkSize && p->FreeCnt > 0 &&
                p->IsSupplementary != 0 && strcmp(p->PartitionName, name) == 0) {
                s = pool_take(i);
                POOL_INFO("Get block from supplementary Pool[%d] in '%s' partition.", i, name);
                return make_id(i, s);
            }
        }
    }
    POOL_ERR("Get block fail!Can't find a block of size 0x%llx in '%s' partation", POOL_U64(BlkSize), name);
    return KZ_POOL_NO_BLOCK;
}

static u32 ioctl_pool_getblock(u32 PoolId, u64 BlkSize, const char *PartitionName)
{
    u32 id;
    pool_lock();
    id = getblock_locked(PoolId, BlkSize, PartitionName);
    pool_unlock();
    return id;
}

/* The caller holds the lock. Unlike ioctl_pool_incref it also wants the slot to hold a block, and
   it logs nothing on success. */
static u32 ioctl_pool_incref_without_lock(u32 BlockId, u32 ModId)
{
    pool_info *p;
    int c;
    if (!id_valid(BlockId)) {
        POOL_ERR("Invalid blockid:0x%x", BlockId);
        return KZ_POOL_ERR_INVALID_PARAM;
    }
    if (!mod_valid(ModId)) {
        POOL_ERR("Invalid ModId:%d", ModId);
        return KZ_POOL_ERR_INVALID_PARAM;
    }
    p = &s_pool_ctx.PoolInfo[id_pool(BlockId)];
    if (p->BlkPhysAddr[id_slot(BlockId)] == 0) {
        POOL_ERR("Invalid blockid:0x%x", BlockId);
        return KZ_POOL_ERR_INVALID_PARAM;
    }
    c = mod_counter(ModId);
    if (c < 0) {
        POOL_ERR("Unsupported ModId:%d", ModId);
        return KZ_POOL_ERR_UNSUPPORTED;
    }
    /* A counter at 15 stays there; adding one more would carry into the next module's four bits. */
    if (((p->ModRefCnt[id_slot(BlockId)] >> (4 * c)) & 0xFu) != 0xFu)
        p->ModRefCnt[id_slot(BlockId)] += 1ull << (4 * c);
    p->TotalRefCnt++;
    return 0;
}

/* Takes the block and its first reference under one hold of the lock, so no release by another
   caller can come between the two. */
static u32 ioctl_pool_getblock_withid(u32 PoolId, u64 BlkSize, const char *PartitionName, u32 ModId)
{
    u32 id;
    if (!mod_valid(ModId)) {
        POOL_ERR("Invalid ModId:%d", ModId);
        return KZ_POOL_NO_BLOCK;
    }
    pool_lock();
    id = getblock_locked(PoolId, BlkSize, PartitionName);
    if (id != KZ_POOL_NO_BLOCK)
        (void)ioctl_pool_incref_without_lock(id, ModId);
    pool_unlock();
    return id;
}

/* Adds a reference of one module. The id, then the module's range, then its counter are checked
   before anything changes, and the word is logged after the addition. */
static u32 ioctl_pool_incref(u32 BlockId, u32 ModId)
{
    pool_info *p;
    u64 *word;
    int c;
    pool_lock();
    if (!id_valid(BlockId)) {
        POOL_FAIL(KZ_POOL_ERR_INVALID_PARAM, "Invalid blockid:0x%x", BlockId);
    }
    if (!mod_valid(ModId)) {
        POOL_FAIL(KZ_POOL_ERR_INVALID_PARAM, "Invalid ModId:%d", ModId);
    }
    c = mod_counter(ModId);
    if (c < 0) {
        POOL_FAIL(KZ_POOL_ERR_UNSUPPORTED, "Unsupported ModId:%d", ModId);
    }
    p = &s_pool_ctx.PoolInfo[id_pool(BlockId)];
    word = &p->ModRefCnt[id_slot(BlockId)];
    /* With ModId of the encoder, a word of 0x1000 becomes 0x2000; at 0xF000 it is left as it is. */
    if (((*word >> (4 * c)) & 0xFu) != 0xFu)
        *word += 1ull << (4 * c);
    p->TotalRefCnt++;
    POOL_DONE(0, "blockid:0x%x,sumRefCnt:%d,detailed refcnt:0x%llx", BlockId, ref_sum(*word), POOL_U64(*word));
}

/* Drops one reference of ModId (checked valid); 0, or the unsupported
 * module code with nothing changed. */
static u32 decref_locked(pool_info *p, u32 slot, u32 ModId)
{
    /* Needs the lock and a valid id. A word of 0 returns success before the module is looked up,
       so dropping a reference on a block without references changes nothing, even for a module
       without a counter. */
    u64 *word = &p->ModRefCnt[slot];
    int c;
    if (*word == 0)
        return 0;
    c = mod_counter(ModId);
    if (c < 0) {
        POOL_ERR("Unsupported ModId:%d", ModId);
        return KZ_POOL_ERR_UNSUPPORTED;
    }
    if ((*word >> (4 * c)) & 0xFu)
        *word -= 1ull << (4 * c);
    p->TotalRefCnt--;
    return 0;
}

/* Drops a reference and stops there: a block whose last reference goes stays out until someone
   releases it. */
static u32 ioctl_pool_decref(u32 BlockId, u32 ModId)
{
    pool_info *p;
    u32 res, slot;
    pool_lock();
    if (!id_valid(BlockId)) {
        POOL_FAIL(KZ_POOL_ERR_INVALID_PARAM, "Invalid blockid:0x%x", BlockId);
    }
    if (!mod_valid(ModId)) {
        POOL_FAIL(KZ_POOL_ERR_INVALID_PARAM, "Invalid ModId:%d", ModId);
    }
    p = &s_pool_ctx.PoolInfo[id_pool(BlockId)];
    slot = id_slot(BlockId);
    res = decref_locked(p, slot, ModId);
    if (res == 0)
        POOL_INFO("blockid:0x%x,sumRefCnt:%d,detailed refcnt:0x%llx", BlockId, ref_sum(p->ModRefCnt[slot]),
                  POOL_U64(p->ModRefCnt[slot]));
    pool_unlock();
    return res;
}

/* Sums the block's counters into *sum. It is set to -1 before the checks, so an invalid id leaves
   a value that no count can have. */
static u32 ioctl_pool_checkref(u32 BlockId, s32 *sum)
{
    pool_info *p;
    u64 word;
    *sum = -1;
    pool_lock();
    if (!id_valid(BlockId)) {
        POOL_FAIL(KZ_POOL_ERR_INVALID_PARAM, "Invalid blockid:0x%x", BlockId);
    }
    p = &s_pool_ctx.PoolInfo[id_pool(BlockId)];
    word = p->ModRefCnt[id_slot(BlockId)];
    *sum = (s32)ref_sum(word);
    POOL_DONE(0, "blockid:0x%x,SumRefCnt:%d,detailed refcnt:0x%llx", BlockId, *sum, POOL_U64(word));
}

/* Release steps 2 to 4 (lock held). 1 when the block went back and its
 * pool, marked, now has no block out. */
static int release_locked(u32 BlockId, int empty_is_error)
{
    pool_info *p = &s_pool_ctx.PoolInfo[id_pool(BlockId)];
    u32 slot = id_slot(BlockId);
    u64 addr;
    /* A referenced block stays in its slot, and the callers still report success. Nothing is
       remembered about this attempt: the block goes back when a later release finds the word at 0. */
    if (p->ModRefCnt[slot] != 0) {
        POOL_INFO("Block is busy and will defer release!Blockid:0x%x,module detailed refcnt:0x%llx.", BlockId,
                  POOL_U64(p->ModRefCnt[slot]));
        return 0;
    }
    addr = p->BlkPhysAddr[slot];
    if (addr == 0) {
        /* A second release of the same id ends here without effect. The flag decides only how it
           is logged. */
        if (empty_is_error)
            POOL_ERR("Blockid:0x%x has been released!", BlockId);
        else
            POOL_INFO("Blockid:0x%x has been released!", BlockId);
        return 0;
    }
    p->BlkPhysAddr[slot] = 0;
    /* The bound keeps the write inside FreeList. The address goes on top, so it is the next one
       handed out. */
    if (p->FreeCnt < KZ_POOL_MAX_BLOCKS)
        p->FreeList[p->FreeCnt++] = addr;
    POOL_INFO("release block success!Blockid:0x%x,PhysAddr:0x%llx", BlockId, POOL_U64(addr));
    /* Tells the caller to queue the destruction. An active pool that becomes full again gives 0. */
    return p->Status == POOL_STATUS_MARKED && p->FreeCnt == (s32)p->BlkCnt;
}

/* Gives a block back. The queueing comes after the unlock; the freeing itself is left to the work
   because it waits on the device semaphore, which a caller of this function may be holding. */
static u32 ioctl_pool_releaseblock(u32 BlockId)
{
    int emptied;
    pool_lock();
    if (!id_valid(BlockId)) {
        POOL_FAIL(KZ_POOL_ERR_INVALID_PARAM, "Invalid param!Blockid:0x%x", BlockId);
    }
    emptied = release_locked(BlockId, 0);
    pool_unlock();
    if (emptied)
        kz_kapi_work_schedule(&g_pool_destroy_work);
    return 0;
}

/* Drops one reference of ModId and then tries the release, so the last user to call it returns the
   block. With one encoder and one user reference, the first call leaves a sum of 1 and the block
   out, and the second brings the word to 0 and frees it. */
u32 kz_pool_releaseblock_withid(u32 BlockId, u32 ModId)
{
    pool_info *p;
    u32 slot;
    int emptied;
    pool_lock();
    if (!id_valid(BlockId)) {
        POOL_FAIL(KZ_POOL_ERR_INVALID_PARAM, "Invalid param!Blockid:0x%x", BlockId);
    }
    if (!mod_valid(ModId)) {
        POOL_ERR("Invalid ModId:%d", ModId);
        POOL_FAIL(KZ_POOL_ERR_INVALID_PARAM, "Invalid param!Blockid:0x%x,ModId:%d", BlockId, ModId);
    }
    p = &s_pool_ctx.PoolInfo[id_pool(BlockId)];
    slot = id_slot(BlockId);
    /* An unsupported module ends the call before the release and is reported as an invalid
       parameter here. */
    if (decref_locked(p, slot, ModId) != 0) {
        POOL_FAIL(KZ_POOL_ERR_INVALID_PARAM, "Invalid param!Blockid:0x%x,ModId:%d", BlockId, ModId);
    }
    POOL_INFO("blockid:0x%x,sumRefCnt:%d,detailed refcnt:0x%llx", BlockId, ref_sum(p->ModRefCnt[slot]),
              POOL_U64(p->ModRefCnt[slot]));
    emptied = release_locked(BlockId, 1);
    pool_unlock();
    if (emptied)
        kz_kapi_work_schedule(&g_pool_destroy_work);
    return 0;
}

/* The slot's pool when the id is valid, its pool not marked and the slot
 * holds a block; else null. */
static pool_info *held_block(u32 BlockId)
{
    pool_info *p;
    /* Must run with the lock held, and the result is good only until the lock is dropped. */
    if (!id_valid(BlockId))
        return NULL;
    p = &s_pool_ctx.PoolInfo[id_pool(BlockId)];
    if (p->Status == POOL_STATUS_MARKED || p->BlkPhysAddr[id_slot(BlockId)] == 0)
        return NULL;
    return p;
}

/* Physical address of a held block, or 0. The "no block" value gives 0 without an error line, so
   the result of a failed request can be passed on directly. */
static u64 ioctl_pool_handle2physaddr(u32 BlockId)
{
    pool_info *p;
    u64 addr = 0;
    if (BlockId == KZ_POOL_NO_BLOCK)
        return 0;
    pool_lock();
    p = held_block(BlockId);
    if (p)
        addr = p->BlkPhysAddr[id_slot(BlockId)];
    else
        POOL_ERR("Get block phyaddr fail!BlockId :0x%x invalid!", BlockId);
    pool_unlock();
    return addr;
}

/* Physical address of the block's metadata; 0 for a bad id and also for a pool without metadata,
   which is logged as information only. */
static u64 ioctl_pool_handle2metaphysaddr(u32 BlockId)
{
    pool_info *p;
    u64 addr = 0;
    if (BlockId == KZ_POOL_NO_BLOCK)
        return 0;
    pool_lock();
    p = held_block(BlockId);
    if (!p)
        POOL_ERR("Get meta phyaddr fail!BlockId :0x%x invalid!", BlockId);
    else if (p->MetaSize == 0)
        POOL_INFO("BlockId :0x%x metasize is zero!", BlockId);
    else
        addr = p->PhysAddr + (u64)(p->BlkCnt - 1 - id_slot(BlockId)) * p->MetaSize;
    pool_unlock();
    return addr;
}

/* The same piece as ioctl_pool_handle2metaphysaddr, as a kernel address. It is also 0 when the
   pool's metadata could not be mapped at creation. */
kz_kva_t kz_pool_handle2metakvirtaddr(u32 BlockId)
{
    pool_info *p;
    kz_kva_t addr = 0;
    if (BlockId == KZ_POOL_NO_BLOCK)
        return 0;
    pool_lock();
    p = held_block(BlockId);
    if (!p)
        POOL_ERR("Get meta kernel virtual addr fail!BlockId :0x%x invalid!", BlockId);
    else if (p->MetaSize == 0)
        POOL_INFO("BlockId :0x%x metasize is zero!", BlockId);
    else if (p->MetaKVirAddr != 0)
        addr = p->MetaKVirAddr + (kz_kva_t)(p->BlkCnt - 1 - id_slot(BlockId)) * (kz_kva_t)p->MetaSize;
    pool_unlock();
    return addr;
}

/* Index of the pool that holds the block, or -1, which the device command returns to its caller as
   KZ_POOL_NO_POOL. */
static s32 ioctl_pool_handle2poolid(u32 BlockId)
{
    u32 pool = id_pool(BlockId);
    pool_info *p;
    s32 res = -1;
    pool_lock();
    if (pool < s_pool_ctx.PoolTotalCnt) {
        p = &s_pool_ctx.PoolInfo[pool];
        if ((BlockId >> 24) != 0 && (BlockId >> 24) == p->BlkIdTag && p->Status != POOL_STATUS_MARKED &&
            p->BlkPhysAddr[id_slot(BlockId)] != 0)
            res = (s32)pool;
    }
    if (res < 0)
        POOL_ERR("Get poolid fail!BlockId :0x%x invalid!", BlockId);
    pool_unlock();
    return res;
}

/* Size of the pool's blocks after rounding to pages, which may exceed the size asked for. Neither
   the slot nor the pool's status is looked at, so it answers for a released block too; an invalid
   id gives 0. */
u64 kz_pool_handle2blksize(u32 BlockId)
{
    u64 size = 0;
    pool_lock();
    if (id_valid(BlockId))
        size = s_pool_ctx.PoolInfo[id_pool(BlockId)].BlkSize;
    else
        POOL_ERR("Invalid param!BlockId:0x%x", BlockId);
    pool_unlock();
    return size;
}

/* Finds the id of a block by its address. Only blocks that are out can be found, and only by their
   first byte: an address inside a block matches nothing. */
static u32 ioctl_pool_physaddr2handle(u64 PhysAddr)
{
    u32 i, s;
    pool_lock();
    for (i = 0; i < s_pool_ctx.PoolTotalCnt; i++) {
        pool_info *p = &s_pool_ctx.PoolInfo[i];
        for (s = 0; s < p->BlkCnt && s < KZ_POOL_MAX_BLOCKS; s++) {
            /* Address 0 is excluded because empty slots hold 0 and would match. */
            if (p->BlkPhysAddr[s] == PhysAddr && PhysAddr != 0) {
                pool_unlock();
                return make_id(i, s);
            }
        }
    }
    pool_unlock();
    POOL_ERR("phyaddr to handle fail!PhysAddr :0x%llx", POOL_U64(PhysAddr));
    return KZ_POOL_NO_BLOCK;
}

/* The functions other kernel modules call. */
u32 kz_pool_getblock(u32 PoolId, u64 BlkSize, const char *PartitionName)
{
    return ioctl_pool_getblock(PoolId, BlkSize, PartitionName);
}

u32 kz_pool_getblock_withid(u32 PoolId, u64 BlkSize, const char *PartitionName, u32 ModId)
{
    return ioctl_pool_getblock_withid(PoolId, BlkSize, PartitionName, ModId);
}

u32 kz_pool_releaseblock(u32 BlockId)
{
    return ioctl_pool_releaseblock(BlockId);
}

u32 kz_pool_incref(u32 BlockId, u32 ModId)
{
    return ioctl_pool_incref(BlockId, ModId);
}

u32 kz_pool_decref(u32 BlockId, u32 ModId)
{
    return ioctl_pool_decref(BlockId, ModId);
}

/* The sum of the counters, or -1 for an invalid id; the result code is dropped as the sum already
   tells the two apart. */
s32 kz_pool_checkref(u32 BlockId)
{
    s32 sum;
    (void)ioctl_pool_checkref(BlockId, &sum);
    return sum;
}

u64 kz_pool_handle2physaddr(u32 BlockId)
{
    return ioctl_pool_handle2physaddr(BlockId);
}

u64 kz_pool_handle2metaphysaddr(u32 BlockId)
{
    return ioctl_pool_handle2metaphysaddr(BlockId);
}

s32 kz_pool_handle2poolid(u32 BlockId)
{
    return ioctl_pool_handle2poolid(BlockId);
}

u32 kz_pool_physaddr2handle(u64 PhysAddr)
{
    return ioctl_pool_physaddr2handle(PhysAddr);
}

/* ---- mappings in user processes ------------------------------------------ */

static int mmap_failed(unsigned long res)
{
    /* A negated error number, or an address the 32-bit fields cannot hold. */
    return (u64)res >= 0xFFFFF001ull;
}

/* The process that opened the file, for the log lines; 0 when the file has no record. */
static u32 file_pid(struct file *file)
{
    pool_file_ctx *fc = (pool_file_ctx *)file->private_data;
    return fc ? fc->pid : 0;
}

/* Expects a file opened through kz_pool_dev_open and a PoolId the caller has checked against
   PoolTotalCnt. */
static pool_map *file_map(struct file *file, u32 PoolId)
{
    pool_file_ctx *fc = (pool_file_ctx *)file->private_data;
    return &fc->map[PoolId];
}

/* Lock held on entry and on return; released for the unmapping. */
static u32 _kz_unmap_pool(u32 VirAddr, u64 Size, u32 PoolId, int Flush)
{
    unsigned long res;
    u32 rc = 0;
    /* The unmapping and the address check may sleep, which a spinlock holder must not do. Every
       way out takes the lock again, since the callers go on using the table. */
    pool_unlock();
    if (Flush) {
        /* A cached mapping is written back while its address still exists. If the range is not
           mapped in this process, nothing is flushed or unmapped and the caller's record stays as
           it was. */
        if (KZ_OSAL_MEM_VirtAddrIsValid(VirAddr, (unsigned long)(VirAddr + Size)) != 0) {
            POOL_ERR("vma check fail!vaddr:0x%x,size:%lld", VirAddr, POOL_S64(Size));
            pool_lock();
            return KZ_POOL_ERR_INVALID_PARAM;
        }
        KZ_OSAL_DEV_flush_dcache_area((void *)(unsigned long)VirAddr, (size_t)Size);
        POOL_INFO("Before unmap pool[%d](vaddr:0x%x size:%lld),refresh cache manually.", PoolId, VirAddr, POOL_S64(Size));
    }
    res = KZ_OSAL_MEM_AddrMunmap(VirAddr, (unsigned long)Size);
    if (mmap_failed(res)) {
        rc = KZ_POOL_ERR_MUNMAP;
    } else {
        POOL_INFO("KZ_OSAL_MEM_AddrMunmap success!vaddr:0x%x,size:%llu", VirAddr, POOL_U64(Size));
    }
    pool_lock();
    return rc;
}

/* Length in 32 bits, as the mapping calls here use it. It equals the 64-bit form below while the
   product, rounded up, stays under 4 GiB. */
static u32 pool_block_len32(const pool_info *p)
{
    return round_page32(p->BlkCnt * (u32)p->BlkSize);
}

static u32 pool_meta_len32(const pool_info *p)
{
    return round_page32(p->BlkCnt * (u32)p->MetaSize);
}

static u64 pool_block_len64(const pool_info *p)
{
    return round_page64(p->BlkSize * p->BlkCnt);
}

static u64 pool_meta_len64(const pool_info *p)
{
    return round_page64(p->MetaSize * p->BlkCnt);
}

/* Maps a pool's blocks or its metadata into the calling process and records the address in the
   file's pool_map. Asking again for something already mapped succeeds and changes nothing. */
static u32 mmap_common(struct file *file, u32 PoolId, int meta)
{
    pool_info *p;
    pool_map *m;
    unsigned long len, start, res;
    pool_lock();
    if (PoolId >= s_pool_ctx.PoolTotalCnt) {
        POOL_FAIL(KZ_POOL_ERR_POOL_ID, "Mmap fail!Pool[%d] invalid!", PoolId);
    }
    p = &s_pool_ctx.PoolInfo[PoolId];
    m = file_map(file, PoolId);
    if (p->Status == POOL_STATUS_MARKED) {
        POOL_FAIL(KZ_POOL_ERR_POOL_ID, "Mmap fail!Pool[%d] has been marked as destroy!", PoolId);
    }
    if (!meta && m->PoolMapped == 1) {
        POOL_DONE(0, "pid:%d,Pool[%d] mmapped already!", file_pid(file), PoolId);
    }
    if (meta && m->MetaMapped == 1) {
        POOL_DONE(0, "pid:%d,Pool[%d] meta mmapped already!", file_pid(file), PoolId);
    }
    /* The file flags carry the cache choice to kz_pool_dev_mmap, so they must be set before the
       mapping call. Metadata is mapped cached whatever the pool's mode. */
    if (meta || p->CacheMode == 1)
        file->f_flags = 0;
    else
        file->f_flags |= POOL_O_SYNC;
    len = meta ? pool_meta_len32(p) : pool_block_len32(p);
    start = meta ? (u32)p->PhysAddr : (u32)p->BlkBaseAddr;
    /* The mapping sleeps, and kz_pool_dev_mmap takes the lock itself in mmap_range_ok. The pool
       cannot go away meanwhile, as both the commands and the destruction work hold the device
       semaphore. */
    pool_unlock();
    res = KZ_OSAL_MEM_AddrMmap(file, 0, len, 3, 1, start);
    if (mmap_failed(res)) {
        POOL_ERR("Mmap fail!KZ_OSAL_MEM_AddrMmap(file, 0, %lu, 0x%lX, 0x%lX, 0x%lX) return 0x%lx", len, 3ul, 1ul,
                 start, res);
        return KZ_POOL_ERR_MMAP;
    }
    pool_lock();
    POOL_INFO("pid:%d,KZ_OSAL_MEM_AddrMmap(file, 0, %lu, 0x%lX, 0x%lX, 0x%lX) return 0x%lx", file_pid(file), len,
              3ul, 1ul, start, res);
    /* Recorded after success only, so a failed attempt can be repeated. */
    if (meta) {
        m->MetaVirAddr = (u32)res;
        m->MetaMapped = 1;
    } else {
        m->PoolVirAddr = (u32)res;
        m->PoolMapped = 1;
    }
    pool_unlock();
    return 0;
}

static u32 ioctl_pool_mmap_pool(struct file *file, u32 PoolId)
{
    return mmap_common(file, PoolId, 0);
}

static u32 ioctl_pool_mmap_meta(struct file *file, u32 PoolId)
{
    return mmap_common(file, PoolId, 1);
}

/* Unmaps both the blocks and the metadata of a pool from this file's process. A marked pool and
   one that is not mapped count as done; a pool with references is refused. */
static u32 ioctl_pool_munmap_pool(struct file *file, u32 PoolId)
{
    pool_info *p;
    pool_map *m;
    pool_lock();
    if (PoolId >= s_pool_ctx.PoolTotalCnt) {
        POOL_FAIL(KZ_POOL_ERR_POOL_ID, "Munmap pool fail!Pool[%d] invalid!", PoolId);
    }
    p = &s_pool_ctx.PoolInfo[PoolId];
    m = file_map(file, PoolId);
    if (p->Status == POOL_STATUS_MARKED) {
        POOL_DONE(0, "pid:%d,Pool[%d] is marked as destroy!", file_pid(file), PoolId);
    }
    if (m->PoolMapped != 1 && m->MetaMapped != 1) {
        POOL_DONE(0, "pid:%d,Pool[%d] is not mapped", file_pid(file), PoolId);
    }
    if (p->TotalRefCnt >= 1) {
        POOL_FAIL(KZ_POOL_ERR_BUSY, "Munmap pool fail!pid:%d,Pool[%d] is busy,the reference count of some blocks is greater than 0!",
                 file_pid(file), PoolId);
    }
    if (m->PoolMapped == 1) {
        /* Only a cached pool needs its cache written back first. The record is cleared straight
           after each unmapping, so if the metadata step fails, a repeated call does not unmap the
           blocks twice. */
        if (_kz_unmap_pool(m->PoolVirAddr, pool_block_len64(p), PoolId, p->CacheMode == 1) != 0) {
            pool_unlock();
            return KZ_POOL_ERR_MUNMAP;
        }
        m->PoolVirAddr = 0;
        m->PoolMapped = 0;
    }
    if (m->MetaMapped == 1) {
        if (_kz_unmap_pool(m->MetaVirAddr, pool_meta_len64(p), PoolId, 1) != 0) {
            pool_unlock();
            return KZ_POOL_ERR_MUNMAP;
        }
        m->MetaVirAddr = 0;
        m->MetaMapped = 0;
    }
    POOL_DONE(0, "Munmap pool success!pid:%d,PoolID:%d", file_pid(file), PoolId);
}

/* Turns a block's physical address into its address in this process. The pool must be mapped
   through this file, and the address must be the start of a block that is out. */
static u32 ioctl_pool_getblockviraddr(struct file *file, u32 PoolId, u64 PhysAddr, u32 *VirAddr)
{
    pool_info *p;
    pool_map *m;
    u32 s;
    *VirAddr = 0;
    pool_lock();
    if (PoolId >= s_pool_ctx.PoolTotalCnt) {
        POOL_FAIL(KZ_POOL_ERR_INVALID_PARAM, "Get block viraddr fail!Pool[%d] invalid!", PoolId);
    }
    p = &s_pool_ctx.PoolInfo[PoolId];
    m = file_map(file, PoolId);
    if (p->Status == POOL_STATUS_MARKED) {
        POOL_FAIL(KZ_POOL_ERR_POOL_ID, "Get block viraddr fail!Pool[%d] has been marked as destroy!", PoolId);
    }
    if (m->PoolMapped != 1) {
        POOL_FAIL(KZ_POOL_ERR_NOT_PERM, "Get block viraddr fail!pid:%d,Pool[%d] must be mmapped before get viraddr!", file_pid(file), PoolId);
    }
    if (PhysAddr == 0) {
        POOL_FAIL(KZ_POOL_ERR_INVALID_PARAM, "Get block viraddr fail!PhysAddr=0x%llx is invalid!", POOL_U64(PhysAddr));
    }
    for (s = 0; s < p->BlkCnt && s < KZ_POOL_MAX_BLOCKS; s++) {
        if (p->BlkPhysAddr[s] == PhysAddr) {
            *VirAddr = m->PoolVirAddr + (u32)(PhysAddr - p->BlkBaseAddr);
            POOL_DONE(0, "Get block viraddr success!pid:%d baseVirtAddr:0x%x,blockVirtAddr:0x%x", file_pid(file),
                      m->PoolVirAddr, *VirAddr);
        }
    }
    pool_unlock();
    return KZ_POOL_ERR_INVALID_PARAM;
}

/* The metadata counterpart, for a physical address given by ioctl_pool_handle2metaphysaddr; the
   metadata must have been mapped through this file. */
static u32 ioctl_pool_getmetaviraddr(struct file *file, u32 PoolId, u64 PhysAddr, u32 *VirAddr)
{
    pool_info *p;
    pool_map *m;
    *VirAddr = 0;
    pool_lock();
    if (PoolId >= s_pool_ctx.PoolTotalCnt) {
        POOL_FAIL(KZ_POOL_ERR_INVALID_PARAM, "Get meta viraddr fail!Pool[%d] invalid!", PoolId);
    }
    p = &s_pool_ctx.PoolInfo[PoolId];
    m = file_map(file, PoolId);
    if (p->Status == POOL_STATUS_MARKED) {
        POOL_FAIL(KZ_POOL_ERR_POOL_ID, "Get meta viraddr fail!Pool[%d] has been marked as destroy!", PoolId);
    }
    if (m->MetaMapped != 1) {
        POOL_FAIL(KZ_POOL_ERR_NOT_PERM, "Get meta viraddr fail!pid:%d,Pool[%d] must be mmapped before get virtaddr!", file_pid(file), PoolId);
    }
    /* Without metadata the call succeeds and leaves the address at 0. */
    if (p->MetaSize == 0) {
        POOL_DONE(0, "Pool[%d] metasize is zero!", PoolId);
    }
    if (PhysAddr == 0) {
        POOL_FAIL(KZ_POOL_ERR_INVALID_PARAM, "Get meta viraddr fail!PhysAddr=0x%llx is invalid!", POOL_U64(PhysAddr));
    }
    *VirAddr = m->MetaVirAddr + (u32)(PhysAddr - p->PhysAddr);
    POOL_DONE(0, "Get meta viraddr success!pid:%d baseVirtAddr:0x%x,metaVirtAddr:0x%x", file_pid(file), m->MetaVirAddr,
              *VirAddr);
}

/* Writes back the cache for part of a pool, given by both its physical and its virtual address.
   The pool is found by the physical one, the virtual one is then computed from the file's mapping
   and must agree, and a length that runs past the area is shortened. */
static u32 ioctl_pool_flush_cache(struct file *file, u64 PhysAddr, u32 VirAddr, u32 Size)
{
    pool_info *p = NULL;
    pool_map *m;
    u32 i, M, dest;
    u64 end;
    if (Size == 0 || VirAddr == 0) {
        POOL_ERR("flush fail!VirAddr=0x%x,Size=%d", VirAddr, Size);
        return KZ_POOL_ERR_INVALID_PARAM;
    }
    POOL_INFO("PhysAddr=0x%llx,VirAddr=0x%x,Size=%d", POOL_U64(PhysAddr), VirAddr, Size);
    pool_lock();
    for (i = 0; i < s_pool_ctx.PoolTotalCnt; i++) {
        pool_info *q = &s_pool_ctx.PoolInfo[i];
        if (q->PhysAddr <= PhysAddr && PhysAddr <= q->PhysAddr + q->PoolSize) {
            p = q;
            break;
        }
    }
    if (!p) {
        POOL_FAIL(KZ_POOL_ERR_INVALID_PARAM, "flush fail!i=%d", s_pool_ctx.PoolTotalCnt);
    }
    m = file_map(file, i);
    if (p->Status == POOL_STATUS_MARKED) {
        POOL_FAIL(KZ_POOL_ERR_POOL_ID, "flush fail!Pool[%d] is marked as destroy!", i);
    }
    if (m->PoolMapped != 1) {
        POOL_FAIL(KZ_POOL_ERR_NOT_PERM, "flush fail!Pool[%d] has not been mapped!", i);
    }
    /* M is the metadata total, and BlkBaseAddr the border. With 4 blocks of 0x2000 and metadata of
       0x1000 each from 0x40000000, M is 0x4000, the blocks start at 0x40004000 and end at
       0x4000C000. */
    M = p->BlkCnt * (u32)p->MetaSize;
    if (PhysAddr < p->BlkBaseAddr) {
        dest = m->MetaVirAddr + (u32)(PhysAddr - p->PhysAddr);
        end = p->PhysAddr + M;
    } else {
        dest = m->PoolVirAddr + (u32)(PhysAddr - p->BlkBaseAddr);
        end = p->BlkBaseAddr + p->PoolSize - M;
    }
    /* In that pool, 0x3000 bytes from 0x4000B000 are cut to the 0x1000 that remain. */
    if (PhysAddr + Size > end) {
        u32 shorter = (u32)(end - PhysAddr);
        POOL_INFO("Size=%d,destSize=%d", Size, shorter);
        Size = shorter;
    }
    /* A virtual address from another mapping, or one that does not fit the physical address, is
       refused rather than flushed. */
    if (dest != VirAddr) {
        POOL_FAIL(KZ_POOL_ERR_INVALID_PARAM, "flush fail!destVirtAddr=0x%x not equal to VirAddr=0x%x", dest, VirAddr);
    }
    if (p->CacheMode != 1) {
        POOL_DONE(0, "No need flush!Pool[%d] is nocache type!", i);
    }
    /* The mapping check takes the process's mapping lock, which sleeps: it
     * and the flush of the caller's own range run with the pool lock
     * released (the device semaphore keeps the mapping in place). */
    pool_unlock();
    if (KZ_OSAL_MEM_VirtAddrIsValid(VirAddr, (unsigned long)VirAddr + Size) != 0) {
        POOL_ERR("vma check fail!vaddr:0x%x,size:%d", VirAddr, Size);
        return KZ_POOL_ERR_INVALID_PARAM;
    }
    KZ_OSAL_DEV_flush_dcache_area((void *)(unsigned long)VirAddr, Size);
    POOL_INFO("flush success!phyaddr=0x%llX ,viraddr=0x%x,size=%d", POOL_U64(PhysAddr), VirAddr, Size);
    return 0;
}

/* Gives the open file its zeroed record, in which no pool counts as mapped. The commands that map
   or unmap need it in private_data. */
static int kz_pool_dev_open(struct inode *inode, struct file *file)
{
    pool_file_ctx *fc = (pool_file_ctx *)KZ_OSAL_MEM_kmalloc(sizeof(*fc), GFP_KERNEL);
    (void)inode;
    if (!fc) {
        POOL_ERR("alloc failed! size = %u", (unsigned)sizeof(*fc));
        return -12;
    }
    memset(fc, 0, sizeof(*fc));
    fc->pid = kz_kapi_current_pid();
    file->private_data = fc;
    return 0;
}

/* Frees the file's record only; the pools stay until they are destroyed or the exit command runs. */
static int kz_pool_dev_close(struct inode *inode, struct file *file)
{
    void *fc = file->private_data;
    (void)inode;
    file->private_data = NULL;
    KZ_OSAL_MEM_kfree(fc);
    return 0;
}

/* Whether [pa, pa + len) lies wholly in one active pool's block area or
 * metadata area: no other memory is mapped through the device. */
static int mmap_range_ok(u64 pa, u64 len)
{
    u32 i;
    int ok = 0;
    pool_lock();
    /* Several opens may ask for the same range; only the pool's bounds matter here, not who maps
       it. */
    for (i = 0; i < s_pool_ctx.PoolTotalCnt && !ok; i++) {
        const pool_info *p = &s_pool_ctx.PoolInfo[i];
        if (p->Status != POOL_STATUS_ACTIVE)
            continue;
        /* Compared by subtraction, so pa + len cannot wrap. The length test comes first because
           area - len would otherwise go below 0. For an area of 0x8000 and a len of 0x3000,
           offsets up to 0x5000 pass. */
        if (pa >= p->BlkBaseAddr && len <= pool_block_len64(p) && pa - p->BlkBaseAddr <= pool_block_len64(p) - len)
            ok = 1;
        if (pa >= p->PhysAddr && len <= pool_meta_len64(p) && pa - p->PhysAddr <= pool_meta_len64(p) - len)
            ok = 1;
    }
    pool_unlock();
    return ok;
}

/* Backs both the mmap commands and a direct mmap of the device; the page offset is the physical
   page number. It takes the pool lock through mmap_range_ok, so it must not be reached with the
   lock held. */
int kz_pool_dev_mmap(struct file *file, struct vm_area_struct *vma)
{
    unsigned long start = vma->vm_start, end = vma->vm_end, pfn = vma->vm_pgoff;
    int rc;
    if (!file || !file->private_data) {
        POOL_ERR("mmap failed,pdata is NULL");
        return -1;
    }
    if (end - start == 0) {
        POOL_ERR("mmap failed,size=%ld is invalid", (long)(end - start));
        return -1;
    }
    if (!mmap_range_ok((u64)pfn << 12, end - start)) {
        POOL_ERR("mmap failed,pfn=0x%lx size=0x%lx is no pool memory", pfn, end - start);
        return -1;
    }
    /* Must be settled before the remap, which uses the page protection set here. */
    if (file->f_flags & POOL_O_SYNC) {
        POOL_INFO("mmap nocache");
        KZ_OSAL_DEV_pgprot_writecombine(vma);
    } else {
        POOL_INFO("mmap cached");
        KZ_OSAL_DEV_pgprot_cached(vma);
    }
    rc = KZ_OSAL_DEV_remap_pfn_range(vma, start, pfn, end - start);
    if (rc != 0) {
        POOL_ERR("KZ_OSAL_DEV_remap_pfn_range failed at [0x%lx  0x%lx],ret=0x%x", start, end, rc);
        return -11;
    }
    return 0;
}

/* ---- configuration and lifecycle --------------------------------------- */

/* The working copy of a configuration being stored; setconfig runs under
 * the device semaphore (kept off the kernel stack, as the record is). */
static pool_config g_pool_sort_work[KZ_POOL_COMM_ENTRIES];

/* Stores the common configuration for a later init. Checking and sorting happen on the working
   copy, so a rejected configuration leaves the stored one untouched. */
static u32 ioctl_pool_setconfig(const pool_config *in)
{
    pool_config *work = g_pool_sort_work;
    u32 i, cnt = 0, res;
    pool_lock();
    if (s_pool_ctx.InitReady == 1) {
        POOL_FAIL(KZ_POOL_ERR_NOT_PERM, "Init already,not allowed to call setconfig again!InitReady=0x%x", s_pool_ctx.InitReady);
    }
    memcpy(work, in, sizeof g_pool_sort_work);
    for (i = 0; i < KZ_POOL_COMM_ENTRIES; i++)
        work[i].PartitionName[KZ_POOL_NAME_LEN - 1] = 0; /* outside input: terminated within its 32 bytes */
    res = _kz_pool_sortconfig(work);
    if (res) {
        pool_unlock();
        return res;
    }
    /* An entry with no size or no count is unused and is not counted; init skips it by the same
       test. Nameless entries get the name that a request without a partition looks for. */
    for (i = 0; i < KZ_POOL_COMM_ENTRIES; i++) {
        if (work[i].BlkSize != 0 && work[i].BlkCnt != 0)
            cnt++;
        if (work[i].PartitionName[0] == 0)
            pool_copy_name(work[i].PartitionName, "anonymous");
    }
    memcpy(s_pool_ctx.CommPool, work, sizeof g_pool_sort_work);
    s_pool_ctx.CommPoolCnt = cnt;
    s_pool_ctx.ConfigReady = 1;
    pool_unlock();
    return 0;
}

/* Returns the configuration as stored, that is sorted and with the missing names filled in, not as
   the caller first gave it. */
static u32 ioctl_pool_getconfig(pool_config *out)
{
    pool_lock();
    if (s_pool_ctx.ConfigReady != 1) {
        POOL_FAIL(KZ_POOL_ERR_NOT_CONFIG, "Pool has not been configured!ConfigReady=0x%x", s_pool_ctx.ConfigReady);
    }
    memcpy(out, s_pool_ctx.CommPool, sizeof s_pool_ctx.CommPool);
    pool_unlock();
    return 0;
}

/* Fills record n of a fresh pool (lock held). */
static void fill_pool(u32 n, u64 phys, u64 meta, u64 blk, const pool_config *c, u32 type, kz_kva_t kva)
{
    pool_info *p = &s_pool_ctx.PoolInfo[n];
    u32 k;
    /* Zeroing empties the slots and counters a former pool left in this record. */
    memset(p, 0, sizeof(*p));
    p->PhysAddr = phys;
    /* For phys 0x40000000 and 4 blocks of 0x2000 with 0x1000 of metadata each, the blocks start at
       0x40004000 and PoolSize is 0xC000. */
    p->BlkBaseAddr = phys + c->BlkCnt * meta;
    p->MetaKVirAddr = kva;
    p->PoolSize = c->BlkCnt * (blk + meta);
    p->MetaSize = meta;
    p->BlkSize = blk;
    p->BlkCnt = c->BlkCnt;
    p->CacheMode = c->CacheMode;
    p->PoolType = type;
    p->BlkIdTag = KZ_POOL_BLOCK_TAG;
    p->Status = POOL_STATUS_ACTIVE;
    pool_copy_name(p->PartitionName, c->PartitionName);
    p->IsSupplementary = type == POOL_TYPE_USER ? c->IsSupplementary : 0;
    p->FreeCnt = (s32)c->BlkCnt;
    /* Listed in rising order and taken from the end, so in that example 0x4000A000 is handed out
       first. */
    for (k = 0; k < c->BlkCnt; k++) {
        p->FreeList[k] = p->BlkBaseAddr + k * blk;
        POOL_INFO("block[%d]=0x%llX", k, POOL_U64(p->FreeList[k]));
    }
}

/* The kernel view of a fresh pool's metadata (lock held, released for the
 * mapping); 0 when it has none or the mapping failed. */
static kz_kva_t map_meta_kernel(u32 n, u64 phys, u64 M)
{
    kz_kva_t kva;
    /* Nothing to map, so the lock is not dropped either. */
    if (M == 0)
        return 0;
    pool_unlock();
    kva = (kz_kva_t)(unsigned long)KZ_OSAL_DEV_ioremap_cache((unsigned long)phys, (unsigned long)M);
    pool_lock();
    /* A failed mapping does not fail the pool: the blocks stay usable, and the kernel-address
       lookup gives 0. */
    if (kva)
        POOL_INFO("pool[%d] metadata kernel base virtual address=0x" KZ_COMPAT_KVA_FMT ",total length=%lld", n, kva,
                  POOL_S64(M));
    else
        POOL_ERR("pool[%d] remap metadata kernel virtual address failed!total length=%lld", n, POOL_S64(M));
    return kva;
}

/* Rounds both sizes up to pages, so blocks and metadata start on page borders and can be mapped; a
   MetaSize of 0 stays 0. */
static void align_sizes(const pool_config *c, u64 *meta, u64 *blk)
{
    POOL_INFO("before align MetaSize=%lld", POOL_S64(c->MetaSize));
    POOL_INFO("before align BlkSize=%lld", POOL_S64(c->BlkSize));
    *meta = round_page64(c->MetaSize);
    *blk = round_page64(c->BlkSize);
    POOL_INFO("after align MetaSize=%lld", POOL_S64(*meta));
    POOL_INFO("after align BlkSize=%lld", POOL_S64(*blk));
}

/* Makes one pool for each used entry of the stored configuration, placed behind the user pools
   that exist already. A second call before exit succeeds without doing anything. */
static u32 ioctl_pool_init(void)
{
    char name[KZ_POOL_NAME_LEN];
    u32 i, n, k;
    pool_lock();
    if (s_pool_ctx.ConfigReady != 1) {
        POOL_FAIL(KZ_POOL_ERR_NOT_CONFIG, "Pool has not been configured!ConfigReady=0x%x", s_pool_ctx.ConfigReady);
    }
    if (s_pool_ctx.InitReady == 1) {
        POOL_DONE(0, "Init already,InitReady=0x%x", s_pool_ctx.InitReady);
    }
    /* n runs ahead of PoolTotalCnt while the pools are built. The lock is dropped inside the loop,
       and ids for unfinished records fail id_valid as long as the count does not include them. */
    n = s_pool_ctx.PoolTotalCnt;
    /* User pools made before init and the common ones share the 16 records. */
    if (n + s_pool_ctx.CommPoolCnt > KZ_POOL_MAX_POOLS) {
        POOL_FAIL(KZ_POOL_ERR_POOL_ID, "Create pool fail!The number of pools exceeds the limit %d!", KZ_POOL_MAX_POOLS);
    }
    for (i = 0; i < KZ_POOL_COMM_ENTRIES; i++) {
        const pool_config *c = &s_pool_ctx.CommPool[i];
        u64 meta, blk, M, size, phys;
        kz_block_t *b;
        kz_kva_t kva;
        if (c->BlkSize == 0 || c->BlkCnt == 0)
            continue;
        align_sizes(c, &meta, &blk);
        M = c->BlkCnt * meta;
        size = c->BlkCnt * (blk + meta);
        /* Before init the table holds user pools only, so the subtraction numbers the common pools
           from 0: with two user pools, record 2 is "comm_pool_0". */
        snprintf(name, sizeof name, "comm_pool_%d", n - s_pool_ctx.UserPoolCnt);
        pool_unlock();
        b = kz_block_alloc(name, (u32)size, 4096, 0, c->PartitionName);
        mmb[n] = b;
        if (!b) {
            POOL_ERR("Pool init(Pool name='%s', size=%lu, align=0x%lx,Partition name='%s') failed!", name,
                     (unsigned long)size, 4096ul, c->PartitionName);
            /* The blocks allocated in this call are given back; the user pools below PoolTotalCnt
               are kept. As the count was not raised, the filled records are ignored and init can
               be tried again. */
            for (k = s_pool_ctx.PoolTotalCnt; k < n; k++) {
                int res = kz_block_free(mmb[k]);
                if (res != 0) {
                    POOL_ERR("free fail!PoolId:%d, PoolAddr:0x%llx, res:0x%x", k,
                             POOL_U64(s_pool_ctx.PoolInfo[k].BlkBaseAddr), res);
                    return KZ_POOL_ERR_FREE;
                }
                mmb[k] = NULL;
            }
            return KZ_POOL_ERR_NO_MEM;
        }
        pool_lock();
        POOL_INFO("Pool init success!Pool name='%s',Partition name='%s'", name, c->PartitionName);
        phys = b->phys_addr;
        POOL_INFO("pool[%d] phyaddr=0x%llX ,cache type=%s", n, POOL_U64(phys),
                  c->CacheMode == 1 ? "cacheable" : "non-cacheable");
        b->cache = c->CacheMode == 1 ? 1 : 0;
        kva = map_meta_kernel(n, phys, M);
        fill_pool(n, phys, meta, blk, c, POOL_TYPE_COMMON, kva);
        n++;
    }
    /* Publishes all the new pools at once. */
    s_pool_ctx.PoolTotalCnt = n;
    s_pool_ctx.InitReady = 1;
    pool_unlock();
    return 0;
}

/* Makes one user pool and returns its index, or KZ_POOL_NO_POOL on failure. It needs no
   configuration and no init. */
static u32 ioctl_pool_create_pool(const pool_config *in)
{
    char name[KZ_POOL_NAME_LEN];
    const char *part;
    /* Works on a copy, so that ending the name does not alter the caller's entry. */
    pool_config c = *in;
    u64 meta, blk, M, size, phys;
    kz_block_t *b;
    kz_kva_t kva;
    u32 n;

    c.PartitionName[KZ_POOL_NAME_LEN - 1] = 0;
    /* The count limit is the number of slots in a record and in an id; the lock is not yet held,
       so these failures return directly. */
    if (c.BlkSize == 0 || c.BlkCnt == 0 || c.BlkCnt > KZ_POOL_MAX_BLOCKS || !entry_size_ok(&c, &size)) {
        POOL_ERR("Create pool fail!Invalid param:BlkSize=%lld,BlkCnt=%d", POOL_S64(c.BlkSize), c.BlkCnt);
        return KZ_POOL_NO_POOL;
    }
    pool_lock();
    if (s_pool_ctx.PoolTotalCnt > 15) {
        POOL_FAIL(KZ_POOL_NO_POOL, "Create pool fail!The number of pools exceeds the limit %d!", KZ_POOL_MAX_POOLS);
    }
    align_sizes(&c, &meta, &blk);
    M = c.BlkCnt * meta;
    size = c.BlkCnt * (blk + meta);
    /* The index stays right after the unlock below, since the device semaphore keeps other
       commands from adding or dropping a pool. */
    n = s_pool_ctx.PoolTotalCnt;
    snprintf(name, sizeof name, "user_pool_%d", s_pool_ctx.UserPoolCnt);
    part = c.PartitionName[0] ? c.PartitionName : "anonymous";
    pool_unlock();
    b = kz_block_alloc(name, (u32)size, 4096, 0, part);
    mmb[n] = b;
    if (!b) {
        POOL_ERR("Creat user pool fail!Pool name='%s', size=%lu, align=0x%lx,Partition name='%s'", name,
                 (unsigned long)size, 4096ul, part);
        return KZ_POOL_NO_POOL;
    }
    pool_lock();
    POOL_INFO("Create user pool success!Pool name='%s',Partition name='%s'", name, part);
    phys = b->phys_addr;
    POOL_INFO("pool[%d] phyaddr=0x%llX,cache type=%s", n, POOL_U64(phys), c.CacheMode == 1 ? "cacheable" : "non-cacheable");
    b->cache = c.CacheMode == 1 ? 1 : 0;
    kva = map_meta_kernel(n, phys, M);
    fill_pool(n, phys, meta, blk, &c, POOL_TYPE_USER, kva);
    /* Counted so that getblock_locked knows whether its second walk is worth making;
       destroy_from_top takes it off again. */
    if (c.IsSupplementary == 1)
        s_pool_ctx.SuppPoolCnt++;
    s_pool_ctx.PoolTotalCnt++;
    s_pool_ctx.UserPoolCnt++;
    pool_unlock();
    return n;
}

/* Frees marked user pools from the top of the table down (lock held,
 * released around each free); stops at a marked pool with a block out. */
static u32 destroy_from_top(void)
{
    /* Only the top can go, because a lower record cannot be removed without changing the index in
       other pools' block ids. With user pools 1 and 2 on top, marking 1 leaves it waiting, and
       marking 2 frees 2 and then 1. */
    int k = (int)s_pool_ctx.PoolTotalCnt - 1;
    while (k >= 0) {
        pool_info *p = &s_pool_ctx.PoolInfo[k];
        kz_block_t *b = mmb[k];
        /* An active or a common pool stops the walk as well, so a user pool made before init stays
           marked under the common pools until exit. */
        if (p->Status != POOL_STATUS_MARKED || p->PoolType != POOL_TYPE_USER || p->FreeCnt != (s32)p->BlkCnt)
            break;
        if (b) {
            int res;
            pool_unlock();
            res = kz_block_free(b);
            pool_lock();
            /* The pool stays marked and counted, so a later call can try again. */
            if (res != 0) {
                POOL_ERR("Destroy pool fail!Poolid:%d, PoolAddr:0x%llx, res:0x%x", k, POOL_U64(p->BlkBaseAddr), res);
                return KZ_POOL_ERR_FREE;
            }
            mmb[k] = NULL;
        }
        p->Status = POOL_STATUS_DESTROYED;
        s_pool_ctx.UserPoolCnt--;
        s_pool_ctx.PoolTotalCnt--;
        if (p->IsSupplementary == 1)
            s_pool_ctx.SuppPoolCnt--;
        POOL_INFO("Destroy pool success!pool[%d]destroy!PoolTotalCnt=%d", k, s_pool_ctx.PoolTotalCnt);
        k--;
    }
    return 0;
}

/* Lock held, dropped around the unmapping. Clearing the address makes a second call do nothing,
   which mark-destroy relies on when it is repeated for a marked pool. */
static void unmap_meta_kernel(u32 i)
{
    pool_info *p = &s_pool_ctx.PoolInfo[i];
    kz_kva_t kva = p->MetaKVirAddr;
    if (p->MetaSize == 0 || kva == 0)
        return;
    pool_unlock();
    KZ_OSAL_DEV_iounmap((void *)(unsigned long)kva);
    pool_lock();
    p->MetaKVirAddr = 0;
    POOL_INFO("pool[%d] unmap metadata kernel virtual addr!", i);
}

/* Takes a user pool out of use. It is unmapped from the calling file, marked, and freed at once if
   it is on top and its blocks are back; otherwise freeing waits for the pools above it or for the
   outstanding blocks. Common pools and pools with references are refused. */
static u32 ioctl_mark_destroy_pool(struct file *file, u32 PoolId)
{
    pool_info *p;
    pool_map *m;
    u32 res;
    pool_lock();
    if (PoolId >= s_pool_ctx.PoolTotalCnt) {
        POOL_FAIL(KZ_POOL_ERR_POOL_ID, "Destroy pool fail!Pool[%d] unexist!", PoolId);
    }
    p = &s_pool_ctx.PoolInfo[PoolId];
    m = file_map(file, PoolId);
    if (p->PoolType != POOL_TYPE_USER) {
        POOL_FAIL(KZ_POOL_ERR_NOT_PERM, "Destroy pool fail!Pool[%d] is not a user pool!", PoolId);
    }
    if (p->TotalRefCnt >= 1) {
        POOL_FAIL(KZ_POOL_ERR_BUSY, "Destroy pool failed! Pool[%d] is busy, one or more blocks have non-zero reference count!", PoolId);
    }
    if (p->Status == POOL_STATUS_MARKED) {
        POOL_INFO("Pool[%d] has been marked as destroy!", PoolId);
    } else {
        /* A failed unmapping leaves the pool active, as the mark is set only after both have
           succeeded. */
        if (m->MetaMapped != 1 && m->PoolMapped != 1)
            POOL_INFO("Pid:%d,Pool[%d] has not been mapped!", file_pid(file), PoolId);
        if (m->MetaMapped == 1) {
            res = _kz_unmap_pool(m->MetaVirAddr, pool_meta_len32(p), PoolId, 1);
            if (res) {
                POOL_ERR("Destroy pool fail!Poolid:%d,res=0x%x", PoolId, res);
                pool_unlock();
                return res;
            }
            m->MetaVirAddr = 0;
            m->MetaMapped = 0;
        }
        if (m->PoolMapped == 1) {
            res = _kz_unmap_pool(m->PoolVirAddr, pool_block_len32(p), PoolId, p->CacheMode == 1);
            if (res) {
                POOL_ERR("Destroy pool fail!Poolid:%d,res=0x%x", PoolId, res);
                pool_unlock();
                return res;
            }
            m->PoolVirAddr = 0;
            m->PoolMapped = 0;
        }
    }
    unmap_meta_kernel(PoolId);
    p->Status = POOL_STATUS_MARKED;
    /* Below the top, freeing is left to the call that takes away the pools above. */
    if (PoolId != s_pool_ctx.PoolTotalCnt - 1) {
        POOL_DONE(0, "Mark Pool[%d] as destroy!", PoolId);
    }
    /* Blocks still out do not make this fail: the walk stops, 0 is returned, and the release of
       the last one queues the work. */
    res = destroy_from_top();
    pool_unlock();
    return res;
}

/* The destruction a release queued when it emptied a marked pool. */
static void pool_destroy_work(void)
{
    /* The semaphore comes before the spinlock, as in the device commands, because waiting for it
       sleeps. It keeps a command that has dropped the lock from losing its pool. */
    KZ_OSAL_SYNC_down(&g_pool_api_sema);
    pool_lock();
    (void)destroy_from_top();
    pool_unlock();
    KZ_OSAL_SYNC_up(&g_pool_api_sema);
}

/* Drops every pool, common and user: unmaps it from the calling file, unmaps its metadata from the
   kernel and frees its memory. The stored configuration stays, so init can follow directly. */
static u32 ioctl_pool_exit(struct file *file)
{
    u32 i, res;
    pool_lock();
    for (i = 0; i < s_pool_ctx.PoolTotalCnt; i++) {
        pool_info *p = &s_pool_ctx.PoolInfo[i];
        pool_map *m = file_map(file, i);
        kz_block_t *b;
        if (p->Status == POOL_STATUS_DESTROYED)
            continue;
        if (p->PoolType == POOL_TYPE_COMMON && s_pool_ctx.InitReady != 1)
            continue;
        /* A marked pool was unmapped from the file that marked it, so only active ones are looked
           at. */
        if (p->Status == POOL_STATUS_ACTIVE) {
            if (m->PoolMapped == 1) {
                res = _kz_unmap_pool(m->PoolVirAddr, pool_block_len64(p), i, p->CacheMode == 1);
                if (res) {
                    POOL_ERR("munmap block fail!res=0x%x", res);
                    pool_unlock();
                    return res;
                }
                m->PoolVirAddr = 0;
                m->PoolMapped = 0;
            }
            if (m->MetaMapped == 1) {
                res = _kz_unmap_pool(m->MetaVirAddr, pool_meta_len64(p), i, 1);
                if (res) {
                    POOL_ERR("munmap metadata fail!res=0x%x", res);
                    pool_unlock();
                    return res;
                }
                m->MetaVirAddr = 0;
                m->MetaMapped = 0;
            }
        }
        unmap_meta_kernel(i);
        b = mmb[i];
        /* A pool whose memory an earlier, failed exit had already freed is passed over, so the
           command can be repeated after an error. */
        if (!b) {
            POOL_ERR("cmm block[%d] is NULL!", i);
            continue;
        }
        pool_unlock();
        res = (u32)kz_block_free(b);
        pool_lock();
        if (res != 0) {
            POOL_FAIL(KZ_POOL_ERR_FREE, "PoolId:%d, PoolAddr:0x%llx, res:0x%x", i, POOL_U64(p->BlkBaseAddr), res);
        }
        mmb[i] = NULL;
    }
    /* Reached only when no step failed. Until here the counts are unchanged, and they still cover
       the pools already freed. */
    s_pool_ctx.PoolTotalCnt = 0;
    s_pool_ctx.UserPoolCnt = 0;
    s_pool_ctx.SuppPoolCnt = 0;
    s_pool_ctx.InitReady = 0;
    memset(s_pool_ctx.PoolInfo, 0, sizeof s_pool_ctx.PoolInfo);
    pool_unlock();
    return 0;
}

/* ---- the device and its proc file ---------------------------------------- */

static int cmd_reads(unsigned int cmd)
{
    switch (cmd) {
    case KZ_POOL_IOC_INIT:
    case KZ_POOL_IOC_EXIT:
    case KZ_POOL_IOC_GETCONFIG:
        return 0;
    default:
        return 1;
    }
}

/* Whether the answer is in the record. The other commands answer by their result code and leave
   the caller's memory alone. */
static int cmd_writes(unsigned int cmd)
{
    switch (cmd) {
    case KZ_POOL_IOC_GETCONFIG:
    case KZ_POOL_IOC_GETBLOCK:
    case KZ_POOL_IOC_PHYSADDR2HANDLE:
    case KZ_POOL_IOC_HANDLE2PHYSADDR:
    case KZ_POOL_IOC_HANDLE2POOLID:
    case KZ_POOL_IOC_GETBLOCKVIRADDR:
    case KZ_POOL_IOC_CREATE_POOL:
    case KZ_POOL_IOC_HANDLE2METAPHYSADDR:
    case KZ_POOL_IOC_GETMETAVIRADDR:
    case KZ_POOL_IOC_CHECKREF:
        return 1;
    default:
        return 0;
    }
}

/* Relies on the record commands being numbered without a gap; a new one past the check command
   needs the range extended. */
static int cmd_known(unsigned int cmd)
{
    return cmd == KZ_POOL_IOC_INIT || cmd == KZ_POOL_IOC_EXIT ||
           (cmd >= KZ_POOL_IOC_SETCONFIG && cmd <= KZ_POOL_IOC_CHECKREF);
}

/* The command record: one, as the commands run one at a time under
 * g_pool_api_sema (1160 bytes are too many for the device's kernel stack). */
static pool_ioctl_arg g_pool_arg;

/* Runs one command: copies the record in, calls the matching function and copies the record out if
   it holds an answer. Codes go back as the ioctl's own result. Getting a block and creating a pool
   report failure in BlockId or PoolId instead, with a result of 0. */
long kz_pool_dev_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
    pool_ioctl_arg *ap = &g_pool_arg;
    char name[KZ_POOL_NAME_LEN];
    void __user *up = (void __user *)arg;
    u32 res = 0;

    KZ_OSAL_SYNC_down(&g_pool_api_sema);
    /* The record is shared by all callers, so it is cleared first and an answer carries nothing
       over from the command before. */
    memset(ap, 0, sizeof(*ap));
    if (!cmd_known(cmd)) {
        POOL_ERR("unsupported cmd!");
        KZ_OSAL_SYNC_up(&g_pool_api_sema);
        return (long)KZ_POOL_ERR_UNSUPPORTED;
    }
    /* The return paths before the switch must release the semaphore themselves, or the next
       command would wait forever. */
    if (cmd_reads(cmd) && KZ_OSAL_DEV_copy_from_user(ap, up, sizeof(*ap)) != 0) {
        POOL_ERR("kz_pool_dev_ioctl copy from user fail");
        KZ_OSAL_SYNC_up(&g_pool_api_sema);
        return (long)KZ_POOL_ERR_COPY;
    }
    /* The caller's name, ended within its 32 bytes. */
    memcpy(name, ap->PartitionName, KZ_POOL_NAME_LEN - 1);
    name[KZ_POOL_NAME_LEN - 1] = 0;
    switch (cmd) {
    case KZ_POOL_IOC_INIT: res = ioctl_pool_init(); break;
    case KZ_POOL_IOC_EXIT: res = ioctl_pool_exit(file); break;
    case KZ_POOL_IOC_SETCONFIG: res = ioctl_pool_setconfig(ap->CommPool); break;
    case KZ_POOL_IOC_GETCONFIG: res = ioctl_pool_getconfig(ap->CommPool); break;
    case KZ_POOL_IOC_GETBLOCK: ap->BlockId = ioctl_pool_getblock(ap->PoolId, ap->BlkSize, name); break;
    case KZ_POOL_IOC_RELEASEBLOCK: res = ioctl_pool_releaseblock(ap->BlockId); break;
    case KZ_POOL_IOC_PHYSADDR2HANDLE: ap->BlockId = ioctl_pool_physaddr2handle(ap->PhysAddr); break;
    case KZ_POOL_IOC_HANDLE2PHYSADDR: ap->PhysAddr = ioctl_pool_handle2physaddr(ap->BlockId); break;
    case KZ_POOL_IOC_HANDLE2POOLID: ap->PoolId = (u32)ioctl_pool_handle2poolid(ap->BlockId); break;
    case KZ_POOL_IOC_MMAP_POOL: res = ioctl_pool_mmap_pool(file, ap->PoolId); break;
    case KZ_POOL_IOC_MMAP_META: res = ioctl_pool_mmap_meta(file, ap->PoolId); break;
    case KZ_POOL_IOC_MUNMAP_POOL: res = ioctl_pool_munmap_pool(file, ap->PoolId); break;
    case KZ_POOL_IOC_GETBLOCKVIRADDR:
        res = ioctl_pool_getblockviraddr(file, ap->PoolId, ap->PhysAddr, &ap->VirAddr);
        break;
    case KZ_POOL_IOC_CREATE_POOL: ap->PoolId = ioctl_pool_create_pool(&ap->PoolConfig); break;
    case KZ_POOL_IOC_MARK_DESTROY_POOL: res = ioctl_mark_destroy_pool(file, ap->PoolId); break;
    case KZ_POOL_IOC_FLUSH_CACHE: res = ioctl_pool_flush_cache(file, ap->PhysAddr, ap->VirAddr, (u32)ap->BlkSize); break;
    case KZ_POOL_IOC_HANDLE2METAPHYSADDR: ap->PhysAddr = ioctl_pool_handle2metaphysaddr(ap->BlockId); break;
    case KZ_POOL_IOC_GETMETAVIRADDR:
        res = ioctl_pool_getmetaviraddr(file, ap->PoolId, ap->PhysAddr, &ap->VirAddr);
        break;
    case KZ_POOL_IOC_INCREF: res = ioctl_pool_incref(ap->BlockId, ap->ModId); break;
    case KZ_POOL_IOC_DECREF: res = ioctl_pool_decref(ap->BlockId, ap->ModId); break;
    case KZ_POOL_IOC_CHECKREF: res = ioctl_pool_checkref(ap->BlockId, &ap->RefCnt); break;
    default: break;
    }
    /* The record is copied out after an error too, so fields such as VirAddr or RefCnt reach the
       caller with their failure value. */
    if (cmd_writes(cmd) && KZ_OSAL_DEV_copy_to_user(up, ap, sizeof(*ap)) != 0) {
        POOL_ERR("kz_pool_dev_ioctl copy to user fail");
        res = KZ_POOL_ERR_COPY;
    }
    KZ_OSAL_SYNC_up(&g_pool_api_sema);
    return (long)res;
}

/* Prints the version, the common configuration and the pools with the lock held throughout, so the
   figures of one reading belong together. */
static int kz_pool_proc_read(struct seq_file *s, void *private_data)
{
    u32 i, k, n;
    (void)private_data;
    pool_lock();
    KZ_OSAL_DBG_seq_printf(s, "----SDK VERSION-------------------------------------------------------------------------\n");
    KZ_OSAL_DBG_seq_printf(s, "version:%s\tbuild:%s %s\n\n", KZ_POOL_SDK_VERSION, KZ_POOL_BUILD_DATE, KZ_POOL_BUILD_TIME);
    n = s_pool_ctx.CommPoolCnt;
    if (n != 0) {
        KZ_OSAL_DBG_seq_printf(s, "----COMMON POOL CONFIG------------------------------------------------------------------\n");
        KZ_OSAL_DBG_seq_printf(s, "PoolId\t ");
        for (k = 0; k < n; k++)
            KZ_OSAL_DBG_seq_printf(s, "%10d", k);
        KZ_OSAL_DBG_seq_printf(s, "\n\nMetaSize ");
        for (k = 0; k < n; k++)
            KZ_OSAL_DBG_seq_printf(s, "%10lld", POOL_S64(s_pool_ctx.CommPool[k].MetaSize));
        KZ_OSAL_DBG_seq_printf(s, "\n\nBlkSize\t ");
        for (k = 0; k < n; k++)
            KZ_OSAL_DBG_seq_printf(s, "%10lld", POOL_S64(s_pool_ctx.CommPool[k].BlkSize));
        KZ_OSAL_DBG_seq_printf(s, "\n\nBlkCnt\t ");
        for (k = 0; k < n; k++)
            KZ_OSAL_DBG_seq_printf(s, "%10d", s_pool_ctx.CommPool[k].BlkCnt);
    }
    for (i = 0; i < s_pool_ctx.PoolTotalCnt; i++) {
        const pool_info *p = &s_pool_ctx.PoolInfo[i];
        /* The first record carries the section heading and is printed whatever its status; later
           ones are left out unless they are active. */
        if (i == 0) {
            KZ_OSAL_DBG_seq_printf(s, "\n\n----ALL POOL INFO-----------------------------------------------------------------------\n");
        } else {
            if (p->Status != POOL_STATUS_ACTIVE)
                continue;
            KZ_OSAL_DBG_seq_printf(s, "----------------------------------------------------------------------------------------\n");
        }
        KZ_OSAL_DBG_seq_printf(s, "PoolId\tIsComm\tIsCache\tPartition  PhysAddr\tMetaSize  BlkSize   BlkCnt  FreeCnt\n");
        KZ_OSAL_DBG_seq_printf(s, "%d\t%d\t%d\t%-9s  0x%llX\t%-10lld%-10lld%-8d%-8d\n\n", i,
                               p->PoolType == POOL_TYPE_COMMON ? 1 : 0, p->CacheMode == 1 ? 1 : 0, p->PartitionName,
                               POOL_U64(p->PhysAddr), POOL_S64(p->MetaSize), POOL_S64(p->BlkSize), p->BlkCnt, p->FreeCnt);
        /* The block table appears for pools with references and lists the filled slots. Its
           columns follow the order of mod_counter, so the first one shows the counter of
           KZ_POOL_MOD_VIN. */
        if (p->TotalRefCnt != 0) {
            KZ_OSAL_DBG_seq_printf(s, "\nBlockId\tISP\tIVPS\tVO\tVENC\tJENC\tVDEC\tJDEC\tUSER\n");
            for (k = 0; k < KZ_POOL_MAX_BLOCKS; k++) {
                u64 w = p->ModRefCnt[k];
                if (p->BlkPhysAddr[k] == 0)
                    continue;
                KZ_OSAL_DBG_seq_printf(s, "%d\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t%lld\n\n", k, POOL_S64(w & 0xF),
                                       POOL_S64((w >> 4) & 0xF), POOL_S64((w >> 8) & 0xF), POOL_S64((w >> 12) & 0xF),
                                       POOL_S64((w >> 16) & 0xF), POOL_S64((w >> 20) & 0xF), POOL_S64((w >> 24) & 0xF),
                                       POOL_S64((w >> 28) & 0xF));
            }
        }
    }
    KZ_OSAL_DBG_seq_printf(s, "\n");
    pool_unlock();
    return 0;
}

static const struct file_operations kz_pool_fops = {
    .owner = THIS_MODULE,
    .open = kz_pool_dev_open,
    .release = kz_pool_dev_close,
    .unlocked_ioctl = kz_pool_dev_ioctl,
    .mmap = kz_pool_dev_mmap,
};

/* Sets up the lock, the semaphore and the work before the device is registered, because a command
   may arrive as soon as it is. If a later step fails, the earlier ones are undone in reverse
   order. */
static int kz_pool_device_init(void)
{
    kz_osal_proc_entry_t *proc;
    int rc;
    KZ_OSAL_SYNC_spin_lock_init(&g_pool_lock);
    KZ_OSAL_SYNC_sema_init(&g_pool_api_sema, 1);
    kz_kapi_work_init(&g_pool_destroy_work, pool_destroy_work);
    g_pool_dev = KZ_OSAL_DEV_createdev("kz_pool");
    if (!g_pool_dev) {
        POOL_ERR("osal create kz_pool device failed.");
        return -1;
    }
    strncpy(g_pool_dev->name, "kz_pool", sizeof g_pool_dev->name - 1);
    g_pool_dev->fops = &kz_pool_fops;
    rc = KZ_OSAL_DEV_device_register(g_pool_dev);
    if (rc != 0) {
        POOL_ERR("kz_pool register dev fail, ret=0x%x", rc);
        KZ_OSAL_DEV_destroydev(g_pool_dev);
        g_pool_dev = NULL;
        return -1;
    }
    proc = KZ_OSAL_DBG_create_proc_entry("kz_proc/pool");
    if (!proc) {
        POOL_ERR("proc_create %s failed!", "kz_proc/pool");
        KZ_OSAL_DEV_device_unregister(g_pool_dev);
        KZ_OSAL_DEV_destroydev(g_pool_dev);
        g_pool_dev = NULL;
        return -1;
    }
    proc->read = kz_pool_proc_read;
    kz_printk("kz_pool_device_init v2.4 success.\n");
    return 0;
}

int kz_pool_drv_init(void)
{
    (void)kz_pool_device_init();
    return 0;
}

/* The device goes first, so that no new command starts. The queued work is finished before the
   semaphore and the lock are destroyed, as it uses both. */
void kz_pool_drv_exit(void)
{
    if (g_pool_dev) {
        KZ_OSAL_DEV_device_unregister(g_pool_dev);
        KZ_OSAL_DEV_destroydev(g_pool_dev);
        g_pool_dev = NULL;
    }
    KZ_OSAL_DBG_remove_proc_entry("kz_proc/pool");
    kz_kapi_work_flush(&g_pool_destroy_work);
    KZ_OSAL_SYNC_sema_destroy(&g_pool_api_sema);
    KZ_OSAL_SYNC_spin_lock_destroy(&g_pool_lock);
}

/* Waits for a queued destruction to finish. The work takes the device semaphore and the pool lock,
   so a caller holding either would wait forever. */
void kz_pool_flush_deferred(void)
{
    kz_kapi_work_flush(&g_pool_destroy_work);
}

/* Checks the table's invariants under the lock. Returns 0, or the source line of a check that
   failed, which tells which rule is broken. */
int kz_pool_check_table(void)
{
    u32 i, s, k, held;
    int rc = 0;
    pool_lock();
    if (s_pool_ctx.PoolTotalCnt > KZ_POOL_MAX_POOLS || s_pool_ctx.UserPoolCnt > s_pool_ctx.PoolTotalCnt)
        rc = __LINE__;
    for (i = 0; i < s_pool_ctx.PoolTotalCnt && !rc; i++) {
        const pool_info *p = &s_pool_ctx.PoolInfo[i];
        if (p->Status == POOL_STATUS_DESTROYED)
            continue;
        if (p->BlkCnt == 0 || p->BlkCnt > KZ_POOL_MAX_BLOCKS || p->FreeCnt < 0 || p->FreeCnt > (s32)p->BlkCnt) {
            rc = __LINE__;
            break;
        }
        held = 0;
        for (s = 0; s < KZ_POOL_MAX_BLOCKS; s++)
            if (p->BlkPhysAddr[s] != 0)
                held++;
        /* Blocks in slots and blocks in the free list must add up to the pool's count: 3 held and
           5 free in a pool of 8. */
        if (held + (u32)p->FreeCnt != p->BlkCnt)
            rc = __LINE__;
        /* Every block is in exactly one place: the free list or one slot. */
        for (k = 0; k < p->BlkCnt && !rc; k++) {
            /* Rebuilds each block's address as fill_pool laid them out. A sum of 0 means a lost
               block; 2 or more means that it could be handed out twice. */
            u64 addr = p->BlkBaseAddr + k * p->BlkSize;
            u32 seen = 0;
            for (s = 0; s < KZ_POOL_MAX_BLOCKS; s++)
                seen += p->BlkPhysAddr[s] == addr;
            for (s = 0; s < (u32)p->FreeCnt; s++)
                seen += p->FreeList[s] == addr;
            if (seen != 1)
                rc = __LINE__;
        }
        /* Eight counters of four bits fill 32 bits, so a bit above them means that an addition
           carried out of the last counter. */
        for (s = 0; s < KZ_POOL_MAX_BLOCKS && !rc; s++)
            if ((p->ModRefCnt[s] >> 32) != 0)
                rc = __LINE__;
    }
    pool_unlock();
    return rc;
}
