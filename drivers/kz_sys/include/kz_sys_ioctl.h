/*
 * The system device "/dev/sys": module endpoints, the link records, the
 * command record and numbers, and the link result codes. One layout on
 * ARMv7 and x86-64; plain C, usable from C and C++.
 */
#ifndef KZ_SYS_IOCTL_H
#define KZ_SYS_IOCTL_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/stddef.h>
#define KZ_SYS_U32 __u32
#define KZ_SYS_S32 __s32
#else
#include <stddef.h>
#include <stdint.h>
#define KZ_SYS_U32 uint32_t
#define KZ_SYS_S32 int32_t
#endif

#ifdef __cplusplus
#define KZ_SYS_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define KZ_SYS_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* Module ids with a name. */
#define KZ_MOD_VO 3
#define KZ_MOD_VENC 7
#define KZ_MOD_VDEC 8
#define KZ_MOD_JENC 9
#define KZ_MOD_JDEC 10
#define KZ_MOD_IVPS 13
#define KZ_MOD_VIN 17
#define KZ_MOD_USER 18

#define MAX_LINK_NUM 64
#define KZ_LINK_DEST_MAXNUM 4
#define KZ_LINK_MAX_MOD 32 /* module ids 1..32 */
#define KZ_LINK_MAX_GRP 15
#define KZ_LINK_MAX_CHN 127

/* Link result codes (0 success). */
#define KZ_LINK_ERR_RANGE 0x800B030Au     /* endpoint out of range */
#define KZ_LINK_ERR_NULL 0x800B030Bu      /* null result pointer */
#define KZ_LINK_ERR_REFUSED 0x800B0314u   /* pair not allowed; fifo status above 3 */
#define KZ_LINK_ERR_TAKEN 0x800B0315u     /* 4 destinations; destination linked */
#define KZ_LINK_ERR_NOT_FOUND 0x800B0317u /* link or endpoint not found; empty table */
#define KZ_LINK_ERR_FULL 0x800B0380u      /* table full */
#define KZ_LINK_ERR_EMPTY 0x800B0381u     /* table empty on removal */
#define KZ_LINK_ERR_COPY 0x800B0382u      /* the command record could not be copied */

/* One endpoint: module, group, channel. */
typedef struct mod_info {
    KZ_SYS_S32 enModId;
    KZ_SYS_S32 s32GrpId;
    KZ_SYS_S32 s32ChnId;
} mod_info;

typedef struct link_dest_list {
    KZ_SYS_U32 count; /* 0..4 */
    mod_info dest[KZ_LINK_DEST_MAXNUM];
} link_dest_list;

typedef struct fifo_status_entry {
    KZ_SYS_U32 enModId;
    KZ_SYS_U32 s32GrpId;
    KZ_SYS_U32 s32ChnId;
    KZ_SYS_U32 status; /* 0..3 */
} fifo_status_entry;

typedef struct fifo_status_result {
    fifo_status_entry entry[KZ_LINK_DEST_MAXNUM];
    KZ_SYS_U32 count;
} fifo_status_result;

typedef struct dispatch_result {
    KZ_SYS_U32 Ret0Cnt; /* callbacks that returned 0 */
    KZ_SYS_U32 Ret1Cnt; /* returned 1, or no callback */
    KZ_SYS_U32 Ret2Cnt; /* returned 2 */
} dispatch_result;

/* The record of the link commands. */
typedef struct sys_ioctl_arg {
    mod_info src;                   /* 0 */
    mod_info dst;                   /* 12 */
    fifo_status_result fifo_status; /* 24 */
    link_dest_list dest_list;       /* 92 */
} sys_ioctl_arg;

KZ_SYS_STATIC_ASSERT(sizeof(mod_info) == 12, "mod_info");
KZ_SYS_STATIC_ASSERT(sizeof(link_dest_list) == 52, "link_dest_list");
KZ_SYS_STATIC_ASSERT(offsetof(link_dest_list, dest) == 4, "link_dest_list.dest");
KZ_SYS_STATIC_ASSERT(sizeof(fifo_status_result) == 68, "fifo_status_result");
KZ_SYS_STATIC_ASSERT(offsetof(fifo_status_result, count) == 64, "fifo_status_result.count");
KZ_SYS_STATIC_ASSERT(sizeof(dispatch_result) == 12, "dispatch_result");
KZ_SYS_STATIC_ASSERT(sizeof(sys_ioctl_arg) == 144, "sys_ioctl_arg");
KZ_SYS_STATIC_ASSERT(offsetof(sys_ioctl_arg, dst) == 12, "sys_ioctl_arg.dst");
KZ_SYS_STATIC_ASSERT(offsetof(sys_ioctl_arg, fifo_status) == 24, "sys_ioctl_arg.fifo_status");
KZ_SYS_STATIC_ASSERT(offsetof(sys_ioctl_arg, dest_list) == 92, "sys_ioctl_arg.dest_list");

/* Commands of "/dev/sys" (type 'p'; the size field reads 4). */
#define KZ_SYS_CMD_SET_PTS_OFFSET 0xC004702Fu /* u64 in */
#define KZ_SYS_CMD_GET_PTS_OFFSET 0xC0047030u /* u64 out */
#define KZ_SYS_CMD_GET_TMR64_CLK 0xC0047031u  /* u32 out, Hz */
#define KZ_SYS_CMD_LINK 0xC0047032u
#define KZ_SYS_CMD_UNLINK 0xC0047033u
#define KZ_SYS_CMD_GET_SRC 0xC0047034u  /* source written at offset 0 */
#define KZ_SYS_CMD_GET_DEST 0xC0047035u /* list written at offset 92 */
#define KZ_SYS_CMD_FIFO_STATUS 0xC0047036u /* result written at offset 24 */
/* Accepted and doing nothing. */
#define KZ_SYS_CMD_NOP_7002 0x00007002u
#define KZ_SYS_CMD_NOP_7007 0x40047007u
#define KZ_SYS_CMD_NOP_7003 0xC0047003u
#define KZ_SYS_CMD_NOP_7005 0xC0047005u
#define KZ_SYS_CMD_NOP_7006 0xC0047006u

#endif /* KZ_SYS_IOCTL_H */
