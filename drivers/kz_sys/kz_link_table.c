/*
 * The module link table: 64 links kept in descending order of source key
 * << 32 | destination key, the range and pair rules, add, remove and both
 * lookups. Built into kz_sys (which includes this file after defining
 * SYS_ERR, SYS_DBG and the lock) and, on its own, into the host's system
 * library, whose link calls go through it; it then locks with a mutex and
 * logs through kz_link_log.
 */
#ifndef SYS_ERR
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include "kz_sys_ioctl.h"
typedef uint32_t u32;
typedef int32_t s32;
typedef uint64_t u64;
#define KZ_LINK_STANDALONE 1
#ifdef __cplusplus
extern "C" {
#endif
/* The host's log: debug lines (1) or errors (0). */
__attribute__((visibility("hidden"))) void kz_link_log(int debug, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
#define SYS_ERR(fmt, ...) kz_link_log(0, "%s(%d): " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define SYS_DBG(fmt, ...) kz_link_log(1, "%s(%d): " fmt, __func__, __LINE__, ##__VA_ARGS__)
/* EP_FMT and EP_ARGS go together: the format takes three ints, and EP_ARGS expands its operand
   three times, so pass a plain variable. */
#define EP_FMT "(enModId=%d,s32GrpId=%d,s32ChnId=%d)"
#define EP_ARGS(m) (m).enModId, (m).s32GrpId, (m).s32ChnId
static pthread_mutex_t g_link_mutex = PTHREAD_MUTEX_INITIALIZER;
static void link_lock(void) { pthread_mutex_lock(&g_link_mutex); }
static void link_unlock(void) { pthread_mutex_unlock(&g_link_mutex); }
#define LINK_API __attribute__((visibility("hidden")))
#else
#define LINK_API
#endif

/* Each entry: destination key, source key. */
static u32 link_table[MAX_LINK_NUM][2];
/* Entries 0 to cur_total_link_num - 1 are in use and the rest are zero. Changes happen under the
   lock; kz_link_count and the early test in remove read it without. */
static u32 cur_total_link_num;

/* Packs the module from bit 16 up, the group into bits 8 to 15 and the channel into bits 0 to 7:
   module 8, group 1, channel 2 gives 0x080102. Keys of different endpoints differ as long as each
   field fits its byte, which endpoint_in_range guarantees for stored links. */
static u32 link_key(const mod_info *m)
{
    return ((u32)m->enModId << 16) | ((u32)m->s32GrpId << 8) | (u32)m->s32ChnId;
}

static mod_info key_endpoint(u32 key)
{
    mod_info m;
    m.enModId = (s32)((key >> 16) & 0xFFu);
    m.s32GrpId = (s32)((key >> 8) & 0xFFu);
    m.s32ChnId = (s32)(key & 0xFFu);
    return m;
}

/* With the source in the upper half, links of one source sit next to each other and are ordered by
   destination among themselves. */
static u64 entry_value(u32 i)
{
    return ((u64)link_table[i][1] << 32) | link_table[i][0];
}

/* One unsigned compare covers both ends: 0 wraps to 0xFFFFFFFF and negative ids become large, so
   both fail, while 32 gives 31 and passes. The callback arrays in kz_sys.c are indexed by ids that
   passed this test. */
static int mod_in_range(s32 id)
{
    return (u32)id - 1u < (u32)KZ_LINK_MAX_MOD;
}

static int endpoint_in_range(const mod_info *m)
{
    return mod_in_range(m->enModId) && (u32)m->s32GrpId <= KZ_LINK_MAX_GRP &&
           (u32)m->s32ChnId <= KZ_LINK_MAX_CHN;
}

static int pair_allowed(s32 src, s32 dst)
{
    switch (src) {
    case KZ_MOD_VO:
    case KZ_MOD_IVPS:
    case KZ_MOD_VIN:
        return dst == KZ_MOD_VO || dst == KZ_MOD_VENC || dst == KZ_MOD_JENC || dst == KZ_MOD_IVPS;
    case KZ_MOD_VDEC:
        return dst == KZ_MOD_VO || dst == KZ_MOD_VENC || dst == KZ_MOD_IVPS;
    case KZ_MOD_JDEC:
        return dst == KZ_MOD_VO || dst == KZ_MOD_JENC || dst == KZ_MOD_IVPS;
    default:
        return 0;
    }
}

/* The range comes first, so a pair with an endpoint out of range reports KZ_LINK_ERR_RANGE even if
   its modules could not be linked either. */
static u32 kz_link_check_param(const mod_info *src, const mod_info *dst)
{
    if (!endpoint_in_range(src) || !endpoint_in_range(dst))
        return KZ_LINK_ERR_RANGE;
    if (!pair_allowed(src->enModId, dst->enModId))
        return KZ_LINK_ERR_REFUSED;
    return 0;
}

/* buf must hold 10 bytes, because strncpy pads the name with zeros up to that length. The buffer
   is returned so that the call can stand inside an argument list; two calls in one list need two
   buffers. */
LINK_API char *kz_modid2str(u32 mod_id, char *buf)
{
    const char *name;
    switch (mod_id) {
    case KZ_MOD_VO: name = "VO"; break;
    case KZ_MOD_VENC: name = "VENC"; break;
    case KZ_MOD_VDEC: name = "VDEC"; break;
    case KZ_MOD_JENC: name = "JENC"; break;
    case KZ_MOD_JDEC: name = "JDEC"; break;
    case KZ_MOD_IVPS: name = "IVPS"; break;
    case KZ_MOD_VIN: name = "VIN"; break;
    case KZ_MOD_USER: name = "USER"; break;
    default: name = "Unknown"; break;
    }
    strncpy(buf, name, 10);
    buf[9] = '\0';
    return buf;
}

static void debug_endpoints(const mod_info *src, const mod_info *dst)
{
    SYS_DBG("src.enModId=%d,src.s32GrpId=%d,src.s32ChnId=%d", src->enModId, src->s32GrpId, src->s32ChnId);
    SYS_DBG("dst.enModId=%d,dst.s32GrpId=%d,dst.s32ChnId=%d", dst->enModId, dst->s32GrpId, dst->s32ChnId);
}

/* Parameters are checked without the lock; the rules that depend on the table and the insertion
   run under one hold of it, so two callers cannot both claim the last slot or the same
   destination. A refused call leaves the table as it was. */
LINK_API u32 kz_link_table_add(mod_info src, mod_info dst)
{
    u32 rc = kz_link_check_param(&src, &dst);
    u32 skey, dkey, i, n;
    u64 value;
    if (rc == KZ_LINK_ERR_REFUSED) {
        SYS_ERR("link failed!Unsupported param,src" EP_FMT ",dst" EP_FMT, EP_ARGS(src), EP_ARGS(dst));
        return rc;
    }
    if (rc == KZ_LINK_ERR_RANGE) {
        SYS_ERR("link failed!Invalid param,src" EP_FMT ",dst" EP_FMT, EP_ARGS(src), EP_ARGS(dst));
        return rc;
    }
    skey = link_key(&src);
    dkey = link_key(&dst);
    /* For source 0x080102 and destination 0x070003 this is 0x0008010200070003, the same form
       entry_value gives for a stored link. */
    value = ((u64)skey << 32) | dkey;
    link_lock();
    if (cur_total_link_num >= MAX_LINK_NUM) {
        SYS_ERR("link failed!The current total link number is MAX_LINK_NUM(%d)!", MAX_LINK_NUM);
        link_unlock();
        return KZ_LINK_ERR_FULL;
    }
    for (i = 0, n = 0; i < cur_total_link_num; i++)
        if (link_table[i][1] == skey)
            n++;
    if (n >= KZ_LINK_DEST_MAXNUM) {
        SYS_ERR("link failed!The current dst number of src" EP_FMT " is KZ_LINK_DEST_MAXNUM(%d)!",
                EP_ARGS(src), KZ_LINK_DEST_MAXNUM);
        link_unlock();
        return KZ_LINK_ERR_TAKEN;
    }
    /* A destination has at most one source. Adding an existing link again is therefore refused as
       well, not treated as success. */
    for (i = 0; i < cur_total_link_num; i++)
        if (link_table[i][0] == dkey) {
            SYS_ERR("link failed!The dst" EP_FMT " has established a link relationship!", EP_ARGS(dst));
            link_unlock();
            return KZ_LINK_ERR_TAKEN;
        }
    /* Finds the first smaller entry. Equality cannot occur since the destination is new, and if no
       entry is smaller, i ends at the count and the link is appended. */
    for (i = 0; i < cur_total_link_num; i++)
        if (entry_value(i) < value)
            break;
    /* Moves from the end downwards so that no entry is overwritten before it is copied. The full
       check above keeps n at 63 or less. */
    for (n = cur_total_link_num; n > i; n--) {
        link_table[n][0] = link_table[n - 1][0];
        link_table[n][1] = link_table[n - 1][1];
    }
    link_table[i][0] = dkey;
    link_table[i][1] = skey;
    cur_total_link_num++;
    debug_endpoints(&src, &dst);
    for (i = 0; i < cur_total_link_num; i++)
        SYS_DBG("link_table[%d]= 0x%llx", (int)i, (unsigned long long)entry_value(i));
    SYS_DBG("");
    link_unlock();
    return 0;
}

/* Both endpoints must match one entry: a destination linked to another source counts as not found.
   The same range and pair rules as for adding apply before the table is looked at. */
LINK_API u32 kz_link_table_remove(mod_info src, mod_info dst)
{
    u32 rc = kz_link_check_param(&src, &dst);
    u32 skey, dkey, i;
    if (rc == KZ_LINK_ERR_REFUSED) {
        SYS_ERR("unlink failed!Unsupported param,src" EP_FMT ",dst" EP_FMT, EP_ARGS(src), EP_ARGS(dst));
        return rc;
    }
    if (rc == KZ_LINK_ERR_RANGE) {
        SYS_ERR("unlink failed!Invalid param,src" EP_FMT ",dst" EP_FMT, EP_ARGS(src), EP_ARGS(dst));
        return rc;
    }
    /* Read before the lock: a removal racing with it finds nothing below. */
    if (__atomic_load_n(&cur_total_link_num, __ATOMIC_RELAXED) == 0) {
        SYS_ERR("unlink failed!The current total link number is 0!");
        return KZ_LINK_ERR_EMPTY;
    }
    skey = link_key(&src);
    dkey = link_key(&dst);
    link_lock();
    for (i = 0; i < cur_total_link_num; i++)
        if (link_table[i][0] == dkey && link_table[i][1] == skey)
            break;
    if (i == cur_total_link_num) {
        SYS_ERR("unlink failed!Unexist link relationship,src" EP_FMT ",dst" EP_FMT, EP_ARGS(src),
                EP_ARGS(dst));
        link_unlock();
        return KZ_LINK_ERR_NOT_FOUND;
    }
    /* Logged before the shift below, which can overwrite entry i. */
    debug_endpoints(&src, &dst);
    SYS_DBG("link_table[%d]= 0x%llx", (int)i, (unsigned long long)entry_value(i));
    /* Closing the gap by moving later entries down one index keeps the descending order: with four
       entries, removing index 1 moves 2 and 3 to 1 and 2, then slot 3 is zeroed. */
    for (; i + 1 < cur_total_link_num; i++) {
        link_table[i][0] = link_table[i + 1][0];
        link_table[i][1] = link_table[i + 1][1];
    }
    link_table[cur_total_link_num - 1][0] = 0;
    link_table[cur_total_link_num - 1][1] = 0;
    __atomic_store_n(&cur_total_link_num, cur_total_link_num - 1, __ATOMIC_RELAXED);
    link_unlock();
    return 0;
}

/* The error depends on the whole table: an empty table gives KZ_LINK_ERR_NOT_FOUND, but a source
   without links in a table that has others gives 0 with count 0. Callers that ignore the code can
   still rely on the cleared list. */
static u32 search_dst_by_src(mod_info src, link_dest_list *pDest)
{
    u32 skey = link_key(&src), i, total;
    if (!pDest) {
        SYS_ERR("invalid param 'pDest' is NULL!");
        return KZ_LINK_ERR_NULL;
    }
    memset(pDest, 0, sizeof *pDest);
    link_lock();
    total = cur_total_link_num;
    for (i = 0; i < total && pDest->count < KZ_LINK_DEST_MAXNUM; i++)
        if (link_table[i][1] == skey)
            pDest->dest[pDest->count++] = key_endpoint(link_table[i][0]);
    link_unlock();
    return total == 0 ? KZ_LINK_ERR_NOT_FOUND : 0;
}

LINK_API u32 kz_link_get_dst_by_src(mod_info src, link_dest_list *pDest)
{
    if (!pDest) {
        SYS_ERR("Invalid param 'pDest' is NULL!");
        return KZ_LINK_ERR_NULL;
    }
    if (!mod_in_range(src.enModId)) {
        SYS_ERR("Invalid param,src" EP_FMT, EP_ARGS(src));
        return KZ_LINK_ERR_RANGE;
    }
    return search_dst_by_src(src, pDest);
}

LINK_API u32 kz_link_get_src_by_dst(mod_info dst, mod_info *pSrc)
{
    u32 dkey = link_key(&dst), i;
    u32 rc = KZ_LINK_ERR_NOT_FOUND;
    if (!pSrc) {
        SYS_ERR("Invalid param 'pSrc' is NULL!");
        return KZ_LINK_ERR_NULL;
    }
    if (!mod_in_range(dst.enModId)) {
        SYS_ERR("Invalid param,dst" EP_FMT, EP_ARGS(dst));
        return KZ_LINK_ERR_RANGE;
    }
    /* An unknown destination leaves *pSrc all zero, and module 0 is not a valid id. */
    memset(pSrc, 0, sizeof *pSrc);
    link_lock();
    for (i = 0; i < cur_total_link_num; i++)
        if (link_table[i][0] == dkey) {
            *pSrc = key_endpoint(link_table[i][1]);
            rc = 0;
            break;
        }
    link_unlock();
    return rc;
}

/* The caller must hold the lock. The slots are zeroed along with the count because
   kz_link_check_table expects zeros in those out of use. */
static void link_table_clear_locked(void)
{
    memset(link_table, 0, sizeof link_table);
    __atomic_store_n(&cur_total_link_num, 0u, __ATOMIC_RELAXED);
}

/* Returns 0 for a consistent table, otherwise the source line of the test that failed. It takes no
   lock itself, so the table must stay still while it runs. */
LINK_API int kz_link_check_table(void)
{
    u32 i, k, n = cur_total_link_num;
    if (n > MAX_LINK_NUM)
        return __LINE__;
    for (i = 0; i < n; i++) {
        mod_info s = key_endpoint(link_table[i][1]), d = key_endpoint(link_table[i][0]);
        u32 dests = 0;
        if (!endpoint_in_range(&s) || !endpoint_in_range(&d) || !pair_allowed(s.enModId, d.enModId))
            return __LINE__;
        if (i > 0 && entry_value(i - 1) <= entry_value(i))
            return __LINE__;
        for (k = 0; k < n; k++) {
            if (link_table[k][1] == link_table[i][1])
                dests++;
            if (k != i && link_table[k][0] == link_table[i][0])
                return __LINE__;
        }
        if (dests > KZ_LINK_DEST_MAXNUM)
            return __LINE__;
    }
    for (; i < MAX_LINK_NUM; i++)
        if (link_table[i][0] || link_table[i][1])
            return __LINE__;
    return 0;
}

LINK_API u32 kz_link_count(void)
{
    return __atomic_load_n(&cur_total_link_num, __ATOMIC_RELAXED);
}


#ifdef KZ_LINK_STANDALONE
/* Empties the table. */
LINK_API void kz_link_table_clear(void)
{
    link_lock();
    link_table_clear_locked();
    link_unlock();
}
#ifdef __cplusplus
}
#endif
#endif
