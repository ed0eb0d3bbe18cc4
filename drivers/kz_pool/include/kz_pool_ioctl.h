/*
 * The buffer pool device "/dev/kz_pool": its command record, the pool
 * configuration entry, the command numbers and the result codes. One layout
 * on ARMv7 and x86-64 (u64 fields at 8-aligned offsets, padding written out).
 */
#ifndef KZ_POOL_IOCTL_H
#define KZ_POOL_IOCTL_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/stddef.h>
/* Fixes the binary contract between the pool driver and its user-space callers. The type macros
   pick kernel or standard integers of equal width, and the static assertions stop the build if a
   compiler places a field elsewhere than the offset written beside it. A caller fills the fields
   its command uses, passes the record by pointer and reads the answer from the same record. Some
   commands answer through the ioctl's result code, others through a field that holds a "no block"
   or "no pool" value on failure. */
#define KZ_POOL_U32 __u32
#define KZ_POOL_S32 __s32
#define KZ_POOL_U64 __u64
#else
#include <stddef.h>
#include <stdint.h>
#define KZ_POOL_U32 uint32_t
#define KZ_POOL_S32 int32_t
#define KZ_POOL_U64 uint64_t
#endif

#ifdef __cplusplus
/* C++ and C spell the compile-time check differently; the macro lets one header serve both. */
#define KZ_POOL_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define KZ_POOL_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#define KZ_POOL_MAX_POOLS 16
/* A block's slot takes eight bits of its id, so 256 is also the most that an id can number. */
#define KZ_POOL_MAX_BLOCKS 256
#define KZ_POOL_COMM_ENTRIES 16
#define KZ_POOL_NAME_LEN 32
/* The top byte of a block id. The pool index lies in bits 8 to 15 and the slot in bits 0 to 7, so
   slot 5 of pool 2 is 0x5E000205. */
#define KZ_POOL_BLOCK_TAG 0x5Eu
/* Its top byte is 0xFF, not the tag, so this value cannot pass as a block id. */
#define KZ_POOL_NO_BLOCK 0xFFFFFFFFu
/* Passed as the pool of a block request, it means a search by partition name; returned by pool
   creation, it means failure. */
#define KZ_POOL_NO_POOL 0xFFFFFFFFu

/* One pool: metadata bytes per block, bytes per block, block count. */
typedef struct pool_config {
    KZ_POOL_U64 MetaSize;                /* 0 */
    KZ_POOL_U64 BlkSize;                 /* 8 */
    KZ_POOL_U32 BlkCnt;                  /* 16 */
    /* Counts for user pools only: such a pool also serves requests by partition name once no
       common pool can. */
    KZ_POOL_U32 IsSupplementary;         /* 20 */
    KZ_POOL_U32 CacheMode;               /* 24: 1 cached */
    char PartitionName[KZ_POOL_NAME_LEN]; /* 28 */
    /* Brings the entry to 64 bytes, so that entries in an array keep their u64 fields 8-aligned. */
    KZ_POOL_U32 Pad;                     /* 60 */
} pool_config;

/* The record every command with a record passes by pointer. */
typedef struct pool_ioctl_arg {
    KZ_POOL_U32 BlockId;                       /* 0 */
    KZ_POOL_U32 PoolId;                        /* 4 */
    /* The wanted block size of a request; the flush command takes its length from here, cut to 32
       bits. */
    KZ_POOL_U64 BlkSize;                       /* 8 */
    KZ_POOL_U64 PhysAddr;                      /* 16 */
    /* Answer of the check command: the sum of the block's counters, or -1 for an invalid id. */
    KZ_POOL_S32 RefCnt;                        /* 24 */
    KZ_POOL_U32 Pad;                           /* 28 */
    /* Used to set and to read the common configuration. 16 entries of 64 bytes from offset 32 end
       at 1056, where the next field starts. */
    pool_config CommPool[KZ_POOL_COMM_ENTRIES]; /* 32 */
    /* The one entry of a pool to create. */
    pool_config PoolConfig;                    /* 1056 */
    char PartitionName[KZ_POOL_NAME_LEN];       /* 1120 */
    /* 32 bits wide, so mappings must lie below 4 GiB, in a 64-bit process too. */
    KZ_POOL_U32 VirAddr;                       /* 1152 */
    KZ_POOL_U32 ModId;                         /* 1156 */
} pool_ioctl_arg;

/* A field that moves would make driver and callers read different bytes without an error, so a
   change here must change both sides. */
KZ_POOL_STATIC_ASSERT(sizeof(pool_config) == 64, "pool_config layout");
KZ_POOL_STATIC_ASSERT(offsetof(pool_config, BlkSize) == 8, "pool_config layout");
KZ_POOL_STATIC_ASSERT(offsetof(pool_config, BlkCnt) == 16, "pool_config layout");
KZ_POOL_STATIC_ASSERT(offsetof(pool_config, IsSupplementary) == 20, "pool_config layout");
KZ_POOL_STATIC_ASSERT(offsetof(pool_config, CacheMode) == 24, "pool_config layout");
KZ_POOL_STATIC_ASSERT(offsetof(pool_config, PartitionName) == 28, "pool_config layout");
KZ_POOL_STATIC_ASSERT(offsetof(pool_config, Pad) == 60, "pool_config layout");
KZ_POOL_STATIC_ASSERT(sizeof(pool_ioctl_arg) == 1160, "pool_ioctl_arg layout");
KZ_POOL_STATIC_ASSERT(offsetof(pool_ioctl_arg, PoolId) == 4, "pool_ioctl_arg layout");
KZ_POOL_STATIC_ASSERT(offsetof(pool_ioctl_arg, BlkSize) == 8, "pool_ioctl_arg layout");
KZ_POOL_STATIC_ASSERT(offsetof(pool_ioctl_arg, PhysAddr) == 16, "pool_ioctl_arg layout");
KZ_POOL_STATIC_ASSERT(offsetof(pool_ioctl_arg, RefCnt) == 24, "pool_ioctl_arg layout");
KZ_POOL_STATIC_ASSERT(offsetof(pool_ioctl_arg, CommPool) == 32, "pool_ioctl_arg layout");
KZ_POOL_STATIC_ASSERT(offsetof(pool_ioctl_arg, PoolConfig) == 1056, "pool_ioctl_arg layout");
KZ_POOL_STATIC_ASSERT(offsetof(pool_ioctl_arg, PartitionName) == 1120, "pool_ioctl_arg layout");
KZ_POOL_STATIC_ASSERT(offsetof(pool_ioctl_arg, VirAddr) == 1152, "pool_ioctl_arg layout");
KZ_POOL_STATIC_ASSERT(offsetof(pool_ioctl_arg, ModId) == 1156, "pool_ioctl_arg layout");

/* Commands: two without a record, nineteen with it (size field 4). */
#define KZ_POOL_IOC_INIT 0x00007011u
#define KZ_POOL_IOC_EXIT 0x00007012u
/* From here to the check command the numbers run without a gap, and the driver accepts them by
   that range. A new command belongs at the end, with the range extended. */
#define KZ_POOL_IOC_SETCONFIG 0xC0047013u
#define KZ_POOL_IOC_GETCONFIG 0xC0047014u
#define KZ_POOL_IOC_GETBLOCK 0xC0047015u
#define KZ_POOL_IOC_RELEASEBLOCK 0xC0047016u
#define KZ_POOL_IOC_PHYSADDR2HANDLE 0xC0047017u
#define KZ_POOL_IOC_HANDLE2PHYSADDR 0xC0047018u
#define KZ_POOL_IOC_HANDLE2POOLID 0xC0047019u
#define KZ_POOL_IOC_MMAP_POOL 0xC004701Au
#define KZ_POOL_IOC_MMAP_META 0xC004701Bu
#define KZ_POOL_IOC_MUNMAP_POOL 0xC004701Cu
#define KZ_POOL_IOC_GETBLOCKVIRADDR 0xC004701Du
#define KZ_POOL_IOC_CREATE_POOL 0xC004701Eu
#define KZ_POOL_IOC_MARK_DESTROY_POOL 0xC004701Fu
#define KZ_POOL_IOC_FLUSH_CACHE 0xC0047020u
#define KZ_POOL_IOC_HANDLE2METAPHYSADDR 0xC0047021u
#define KZ_POOL_IOC_GETMETAVIRADDR 0xC0047022u
#define KZ_POOL_IOC_INCREF 0xC0047023u
#define KZ_POOL_IOC_DECREF 0xC0047024u
#define KZ_POOL_IOC_CHECKREF 0xC0047025u

/* Result codes; 0 is success. */
#define KZ_POOL_ERR_INVALID_PARAM 0x800B010Au
#define KZ_POOL_ERR_NOT_CONFIG 0x800B0110u
/* Some block of the pool still has references, so the pool can be neither unmapped nor destroyed. */
#define KZ_POOL_ERR_BUSY 0x800B0111u
#define KZ_POOL_ERR_UNSUPPORTED 0x800B0114u
#define KZ_POOL_ERR_NOT_PERM 0x800B0115u
#define KZ_POOL_ERR_POOL_ID 0x800B0117u
#define KZ_POOL_ERR_NO_MEM 0x800B0118u
#define KZ_POOL_ERR_MMAP 0x800B0180u
#define KZ_POOL_ERR_MUNMAP 0x800B0181u
#define KZ_POOL_ERR_FREE 0x800B0182u
#define KZ_POOL_ERR_COPY 0x800B0183u

/* Module ids of the reference counters. */
#define KZ_POOL_MOD_VO 3u
/* Each of these ids has its own 4-bit counter in the driver. Other ids from 1 to 32 are well
   formed but have no counter, and counting with them gives the unsupported code. */
#define KZ_POOL_MOD_VENC 7u
#define KZ_POOL_MOD_VDEC 8u
#define KZ_POOL_MOD_JENC 9u
#define KZ_POOL_MOD_JDEC 10u
#define KZ_POOL_MOD_IVPS 13u
#define KZ_POOL_MOD_VIN 17u
#define KZ_POOL_MOD_USER 18u

#endif /* KZ_POOL_IOCTL_H */
