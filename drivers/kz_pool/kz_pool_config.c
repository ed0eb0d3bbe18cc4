/*
 * The check of a common pool configuration: each entry's block count and
 * size, distinct block sizes within a partition, and the sort by block size
 * that leaves unused (zero-size) entries in place. Built into kz_pool (which
 * includes this file after defining POOL_ERR) and, on its own, into the
 * host's system library, which runs the device's check over the plans it is
 * given; it then logs through kz_pool_check_log.
 */
#include "kz_pool_ioctl.h"

#ifndef POOL_ERR
#include <stdarg.h>
#include <string.h>
typedef KZ_POOL_U32 u32;
typedef KZ_POOL_U64 u64;
#define POOL_U64(x) ((unsigned long long)(x))
#ifdef __cplusplus
extern "C" {
#endif
__attribute__((visibility("hidden"))) void kz_pool_check_log(const char *fmt, ...)
    __attribute__((format(printf, 1, 2)));
__attribute__((visibility("hidden"))) u32 _kz_pool_sortconfig(pool_config *cfg);
#ifdef __cplusplus
}
#endif
#define POOL_ERR(fmt, ...) \
    kz_pool_check_log("[Pool][Func]:%s [Line]:%d [Error]:" fmt "\n", __func__, __LINE__, ##__VA_ARGS__)
#endif

static u64 round_page64(u64 v)
{
    return (v + 4095ull) & ~4095ull;
}

/* Whether a pool of the entry fits the 32-bit size of a contiguous block. */
static int entry_size_ok(const pool_config *c, u64 *size)
{
    u64 meta, blk;
    *size = 0;
    if (c->BlkSize > 0xFFFFFFFFull || c->MetaSize > 0xFFFFFFFFull)
        return 0;
    meta = round_page64(c->MetaSize);
    blk = round_page64(c->BlkSize);
    *size = (u64)c->BlkCnt * (blk + meta);
    return *size < 0x100000000ull;
}

static u32 check_entry(const pool_config *cfg, u32 i)
{
    u64 size;
    if (cfg[i].BlkCnt > KZ_POOL_MAX_BLOCKS) {
        POOL_ERR("Invalid param!The BlkCnt of Pool[%d] is out of range!BlkCnt=%d", i, cfg[i].BlkCnt);
        POOL_ERR("res=0x%x", KZ_POOL_ERR_INVALID_PARAM);
        return KZ_POOL_ERR_INVALID_PARAM;
    }
    if (cfg[i].BlkSize != 0 && !entry_size_ok(&cfg[i], &size)) {
        POOL_ERR("Invalid param!The size of Pool[%d] is out of range!PoolSize=0x%llx", i, POOL_U64(size));
        POOL_ERR("res=0x%x", KZ_POOL_ERR_INVALID_PARAM);
        return KZ_POOL_ERR_INVALID_PARAM;
    }
    return 0;
}

static int names_equal(const char *a, const char *b)
{
    return strncmp(a, b, KZ_POOL_NAME_LEN) == 0;
}

u32 _kz_pool_sortconfig(pool_config *cfg)
{
    u32 i, j, res;
    for (i = 0; i + 1 < KZ_POOL_COMM_ENTRIES; i++) {
        res = check_entry(cfg, i);
        if (res)
            return res;
        for (j = i + 1; j < KZ_POOL_COMM_ENTRIES; j++) {
            if (cfg[i].BlkSize == 0 || cfg[j].BlkSize == 0)
                continue;
            if (cfg[i].BlkSize == cfg[j].BlkSize && names_equal(cfg[i].PartitionName, cfg[j].PartitionName)) {
                POOL_ERR("Invalid param!The block size of pool[%d] and pool[%d] must be different!", i, j);
                POOL_ERR("res=0x%x", KZ_POOL_ERR_INVALID_PARAM);
                return KZ_POOL_ERR_INVALID_PARAM;
            }
            if (cfg[i].BlkSize > cfg[j].BlkSize) {
                pool_config t = cfg[i];
                cfg[i] = cfg[j];
                cfg[j] = t;
            }
        }
    }
    return check_entry(cfg, KZ_POOL_COMM_ENTRIES - 1);
}
