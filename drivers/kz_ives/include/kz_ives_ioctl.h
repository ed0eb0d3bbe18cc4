/*
 * The detection channel device "/dev/kz_ives": the motion-detection (MD)
 * and occlusion-detection (OD) channel records and the commands that
 * create, update and destroy them. One layout on ARMv7 and x86-64; plain C,
 * usable from C and C++.
 */
#ifndef KZ_IVES_IOCTL_H
#define KZ_IVES_IOCTL_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/stddef.h>
/* Fixed-width types from either side's own headers, so that kernel and user space agree on the
   records byte for byte. */
#define KZ_IVES_S32 __s32
#define KZ_IVES_U8 __u8
#else
#include <stddef.h>
#include <stdint.h>
#define KZ_IVES_S32 int32_t
#define KZ_IVES_U8 uint8_t
#endif

#ifdef __cplusplus
/* The C++ and C spellings of the same compile-time check. */
#define KZ_IVES_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define KZ_IVES_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* Both records have this size, but their fields lie differently: area_x is at 16 in the MD record
   and at 4 in the OD record. The command, not the size, has to tell them apart. */
#define KZ_IVES_RECORD_SIZE 36

/* Eight 32-bit fields (32 bytes), one byte and three reserved bytes make 36, leaving no hidden
   padding. */
typedef struct ives_md_chn_attr {
    KZ_IVES_S32 chn;       /* 0: the key */
    KZ_IVES_S32 algo;      /* 4 */
    KZ_IVES_S32 mb_width;  /* 8 */
    KZ_IVES_S32 mb_height; /* 12 */
    KZ_IVES_S32 area_x;    /* 16 */
    KZ_IVES_S32 area_y;    /* 20 */
    KZ_IVES_S32 area_w;    /* 24 */
    KZ_IVES_S32 area_h;    /* 28 */
    KZ_IVES_U8 thrd_y;     /* 32 */
    KZ_IVES_U8 rsv[3];     /* 33: stored, not shown */
} ives_md_chn_attr;

/* The two reserved bytes bring lux_thrd to 28, a multiple of 4, where the compiler would otherwise
   insert unnamed padding. */
typedef struct ives_od_chn_attr {
    KZ_IVES_S32 chn;        /* 0: the key */
    KZ_IVES_S32 area_x;     /* 4 */
    KZ_IVES_S32 area_y;     /* 8 */
    KZ_IVES_S32 area_w;     /* 12 */
    KZ_IVES_S32 area_h;     /* 16 */
    KZ_IVES_S32 rate;       /* 20 */
    KZ_IVES_U8 thrd_y;      /* 24 */
    KZ_IVES_U8 thrd_ratio;  /* 25: percent */
    KZ_IVES_U8 rsv[2];      /* 26: stored, not shown */
    KZ_IVES_S32 lux_thrd;   /* 28 */
    KZ_IVES_S32 lux_diff;   /* 32 */
} ives_od_chn_attr;

/* A moved or resized field breaks the build here instead of changing the layout between a program
   and the driver. Fields without a check of their own are held by their neighbours: mb_height has
   to fill the bytes from 12 to 16. */
KZ_IVES_STATIC_ASSERT(sizeof(ives_md_chn_attr) == KZ_IVES_RECORD_SIZE, "ives_md_chn_attr");
KZ_IVES_STATIC_ASSERT(offsetof(ives_md_chn_attr, algo) == 4, "md algo");
KZ_IVES_STATIC_ASSERT(offsetof(ives_md_chn_attr, mb_width) == 8, "md mb_width");
KZ_IVES_STATIC_ASSERT(offsetof(ives_md_chn_attr, area_x) == 16, "md area_x");
KZ_IVES_STATIC_ASSERT(offsetof(ives_md_chn_attr, area_h) == 28, "md area_h");
KZ_IVES_STATIC_ASSERT(offsetof(ives_md_chn_attr, thrd_y) == 32, "md thrd_y");
KZ_IVES_STATIC_ASSERT(offsetof(ives_md_chn_attr, rsv) == 33, "md rsv");
KZ_IVES_STATIC_ASSERT(sizeof(ives_od_chn_attr) == KZ_IVES_RECORD_SIZE, "ives_od_chn_attr");
KZ_IVES_STATIC_ASSERT(offsetof(ives_od_chn_attr, area_x) == 4, "od area_x");
KZ_IVES_STATIC_ASSERT(offsetof(ives_od_chn_attr, rate) == 20, "od rate");
KZ_IVES_STATIC_ASSERT(offsetof(ives_od_chn_attr, thrd_y) == 24, "od thrd_y");
KZ_IVES_STATIC_ASSERT(offsetof(ives_od_chn_attr, thrd_ratio) == 25, "od thrd_ratio");
KZ_IVES_STATIC_ASSERT(offsetof(ives_od_chn_attr, lux_thrd) == 28, "od lux_thrd");
KZ_IVES_STATIC_ASSERT(offsetof(ives_od_chn_attr, lux_diff) == 32, "od lux_diff");

/* Commands (the size field reads 4). */
#define KZ_IVES_OD_CREATE_CHN 0xC0047600u
#define KZ_IVES_OD_SET_CHN_ATTR 0xC0047601u
#define KZ_IVES_OD_DESTROY_CHN 0xC0047602u
#define KZ_IVES_MD_CREATE_CHN 0xC0047700u
#define KZ_IVES_MD_SET_CHN_ATTR 0xC0047701u
#define KZ_IVES_MD_DESTROY_CHN 0xC0047702u

#endif /* KZ_IVES_IOCTL_H */
