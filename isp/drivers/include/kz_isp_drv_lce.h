/*
 * The luma/chroma enhancement block (LCE, ITP 0x94000) and its six
 * sub-functions. Word 0x00: bit 0 shadow enable, bit 1 second shadow
 * control. Word 0x04 enables: bits 0, 14, 15 partition control, 2 ynr, 5
 * shp, 8 dbpc, 9 luma clip, 10 cnr, 11 ccmp, 12 cset, 13 chroma clip.
 * Groups: ynr 0x10-0x2C (0x10-0x20 init only), shp 0x30-0x64 (0x30-0x40
 * init only), dbpc 0x68-0x70, ycproc 0x74, 0x78, 0xC0, ycrt ranges 0x7C
 * and 0xC4, cnr 0x80-0x88, ccmp 0x8C-0xA8, cset 0xAC-0xBC, partition
 * window 0xC8, 0xCC, 0xD0. All in tile {0, 0} but the partition window.
 */
#ifndef KZ_ISP_DRV_LCE_H
#define KZ_ISP_DRV_LCE_H

#include "kz_isp_drv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ISP_LCE_BASE 0x94000u
#define ISP_DRV_SLOT_LCE 11

typedef struct {
    uint8_t enable;
    uint8_t auto_mode;       /* the module's own, not written */
    uint8_t ref_mode;        /* the module's own, not written */
    uint8_t unused[21];
    uint8_t v44;
    uint8_t v48[3];          /* first in bits 0-7 */
    uint8_t v4c[2];
    uint16_t v50[2];         /* 11 bits */
    uint16_t v54[2];         /* low 8 bits */
    uint8_t v58;             /* 4 bits */
    uint8_t unused2;
    uint16_t kernel[9];      /* 10 bits, row r in word 0x5C + 4 r */
} lce_shp_config;            /* 58 */

typedef struct {
    uint8_t enable;
    uint8_t auto_mode;       /* the module's own, not written */
    uint8_t ref_mode;        /* the module's own, not written */
    uint8_t vac;             /* bit 0 */
    uint16_t vb0[2];         /* 10 bits */
    uint16_t vb4[3];         /* 10 bits */
    uint16_t vb8[3];         /* 9 bits */
    uint8_t vbc[3];          /* 4 bits */
} lce_cset_config;           /* 24 */

typedef struct {
    uint8_t value;
    uint8_t unused;
} lce_byte_slot;

typedef struct {
    uint8_t auto_mode;       /* the module's own, not written */
    uint8_t ref_mode;        /* the module's own, not written */
    uint8_t ynr_enable;
    uint8_t unused[21];
    uint16_t v28_2c[4];      /* 11 bits; 0x28 the first two */
    lce_byte_slot v24[4];    /* first in bits 0-7 */
    uint8_t dbpc_enable;
    uint8_t v68;
    uint16_t v6c_70[4];      /* 10 bits */
} lce_ynr_config;            /* 50 */

typedef struct {
    uint8_t yclip_enable;
    uint16_t v74[2];         /* 10 bits */
    uint16_t v78;            /* 13 bits */
    uint16_t range[2];       /* 10 bits, word 0x7C */
} lce_ycproc_y;              /* 12 */

typedef struct {
    uint8_t cclip_enable;
    uint8_t vc0[4];          /* first in bits 0-7 */
    uint16_t range[2];       /* 10 bits, word 0xC4 */
} lce_ycproc_c;              /* 10 */

typedef struct {
    uint8_t auto_mode;       /* the module's own, not written */
    uint8_t ref_mode;        /* the module's own, not written */
    uint8_t cnr_enable;
    uint8_t v80;             /* 5 bits */
    uint16_t v84_88[4];      /* 11 bits */
    uint8_t ccmp_enable;
    uint8_t unused1;
    uint16_t ccmp_a[8];      /* 10 bits, two a word from 0x8C */
    uint16_t ccmp_b[8];      /* from 0x9C */
} lce_cnr_config;            /* 46 */

KZ_API uint32_t yuv_lce_shadow_set(uint32_t pipe, uint32_t index, IspTileIdx tile, uint32_t mode, uint32_t value);
KZ_API uint32_t lce_init(IspDrvHandle *h, uint32_t pipe);
KZ_API uint32_t lce_deinit(IspDrvHandle *h, uint32_t pipe);
KZ_API uint32_t lce_partition_setup(uint32_t pipe);
KZ_API uint32_t lce_shp_setup(IspDrvHandle *h, uint32_t pipe, const lce_shp_config *cfg);
KZ_API uint32_t lce_shp_update(IspDrvHandle *h, uint32_t pipe, const lce_shp_config *cfg);
KZ_API uint32_t lce_cset_setup(IspDrvHandle *h, uint32_t pipe, const lce_cset_config *cfg);
KZ_API uint32_t lce_cset_update(IspDrvHandle *h, uint32_t pipe, const lce_cset_config *cfg);
KZ_API uint32_t lce_luma_nr_setup(IspDrvHandle *h, uint32_t pipe, const lce_ynr_config *cfg);
KZ_API uint32_t lce_ycproc_updae(IspDrvHandle *h, uint32_t pipe, const lce_ycproc_y *y, const lce_ycproc_c *c);
KZ_API uint32_t lce_ycrt_ycproc_setup(IspDrvHandle *h, uint32_t pipe, const lce_ycproc_y *y, const lce_ycproc_c *c,
                                      uint8_t range_flag, uint8_t proc_flag);
KZ_API uint32_t lce_chroma_nr_setup(IspDrvHandle *h, uint32_t pipe, const lce_cnr_config *cfg);

#ifdef __cplusplus
}
static_assert(sizeof(lce_shp_config) == 58 && offsetof(lce_shp_config, v44) == 24 && offsetof(lce_shp_config, v50) == 30 &&
                  offsetof(lce_shp_config, kernel) == 40,
              "LCE sharpening record");
static_assert(sizeof(lce_cset_config) == 24 && offsetof(lce_cset_config, vb0) == 4 && offsetof(lce_cset_config, vbc) == 20,
              "LCE colour set record");
static_assert(sizeof(lce_ynr_config) == 50 && offsetof(lce_ynr_config, v28_2c) == 24 && offsetof(lce_ynr_config, v24) == 32 &&
                  offsetof(lce_ynr_config, v6c_70) == 42,
              "LCE luma noise record");
static_assert(sizeof(lce_ycproc_y) == 12 && offsetof(lce_ycproc_y, range) == 8, "LCE luma processing record");
static_assert(sizeof(lce_ycproc_c) == 10 && offsetof(lce_ycproc_c, range) == 6, "LCE chroma processing record");
static_assert(sizeof(lce_cnr_config) == 46 && offsetof(lce_cnr_config, ccmp_a) == 14 && offsetof(lce_cnr_config, ccmp_b) == 30,
              "LCE chroma noise record");
#endif

#endif /* KZ_ISP_DRV_LCE_H */
