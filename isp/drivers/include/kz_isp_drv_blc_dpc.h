/*
 * Black level correction (BLC, IFE 0x07000) and the two defect pixel
 * correction instances (DPC, IFE 0x06000 and 0x0E000). Both write through
 * the IFE buffers of (pipe, channel); offsets below are from the block (or
 * instance) base. Regions are written as a start word (x bits 0-13, y bits
 * 16-29) and a size word (x1 - x0 and y1 - y0 in the same bits).
 *
 * BLC: 0x00 shadow (bit 0 enable, bits 8-11 id); 0x04 bit 0 FPN bypass,
 *      bit 1 SBL, bit 2 DS, bit 3 GBL, bit 4 FPN enable, bit 7 output
 *      offset enable, bits 16-19 window modes; 0x08 level pair; 0x0C bit 0
 *      second SBL enable, bits 4-6 region enables; 0x10-0x24 SBL regions;
 *      0x28-0x64 the 16 static levels (20 bits); 0x68 / 0x6C bits 0-19 DS
 *      grid steps (0.20), 0x68 bit 20 the DS table bank; 0x70 DS grid
 *      columns (bits 0-4) and rows (5-9); 0x74 / 0x78 DS region; 0x7C GBL
 *      control; 0x80-0x94 GBL regions; 0x98-0xF4 GBL measuring windows
 *      (start, size, area / 4) of groups A and B; 0xF8-0x134 sixteen 21-bit
 *      values; 0x138-0x144 thresholds; 0x148 / 0x14C rates; 0x150-0x18C FPN
 *      and defaults; 0x18C / 0x190 output offsets; 0x198-0x1AC windows;
 *      0x1B0-0x1B8 defaults; 0x800 up the DS table, two entries a word,
 *      each row from a fresh word.
 * DPC: 0x00 shadow (bit 0); 0x04 control (below); 0x08 image size; 0x0C
 *      four bytes m1-m4; 0x10 quick-detect threshold 0; 0x14-0x24, 0x88-
 *      0x98, 0x9C-0xAC noise LUTs of channels 0, 1, 2 (entries 2j and 2j + 1
 *      in word j, swapped for channel 2; entry 8 alone); 0x28-0x30 limit
 *      margins; 0x34 black level; 0x38 white-balance bytes; 0x40 limit
 *      ratios; 0x44 / 0x48 PDAF window; 0x4C / 0x50 static bad pixel table
 *      address / 8 and count; 0x54 PDAF LUT address / 8; 0x64 dummy; 0x6C
 *      bus QoS; 0x70-0x84 regions; 0xB0 thresholds 1 and 2; 0xB4 offsets;
 *      0xB8-0xCC per-channel black levels; 0x800-0x9FC the PDAF LUT.
 *      Control word 0x04: bit 0 main, 1 SBPC, 2 PDAF, 3 quick detect, 4
 *      colour limit set when that enable is 0; bit 5 PDAF LUT access;
 *      bits 6-7 Bayer pattern; bit 8 the flag word; bit 9 ctrl[0]; bits 10,
 *      11, 12 region enables 2, 1, 0; bits 13-15 data_acc; bits 16, 17
 *      ctrl[1], ctrl[2]; bit 18 and 21 the SBPC flags; bit 19 black level
 *      enable.
 *
 * Every entry point refuses a pipe above 7, a channel above 2, an instance
 * above 1, a null record and a dark shading grid above 24 x 24 before any
 * write.
 */
#ifndef KZ_ISP_DRV_BLC_DPC_H
#define KZ_ISP_DRV_BLC_DPC_H

#include "kz_isp_drv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ISP_BLC_BASE 0x07000u
#define ISP_DPC_BASE(i) ((i) ? 0x0E000u : 0x06000u)
#define ISP_BLC_DS_TABLE 0x800u
#define ISP_DPC_PDAF_LUT 0x800u
#define BLC_DS_MESH_MAX 24u
#define DPC_INSTANCE_MAX 1u

typedef struct {
    uint32_t x0, y0, x1, y1;
} BlcWindow;

/* kz_blc_config: window modes, level pair and three windows. */
typedef struct {
    uint32_t frame_num;      /* 2 bits, word 0x04 bits 18-19 */
    uint32_t bayer_pattern;  /* 2 bits, word 0x04 bits 16-17 */
    uint32_t width;          /* 14 bits, word 0x08 bits 0-13 */
    uint32_t height;         /* 14 bits, bits 16-29 */
    BlcWindow region[3];
} BlcCommonCfg;              /* 64 */

typedef struct {
    uint32_t enable;
    uint32_t x0, y0, x1, y1;
} BlcRegion;

/* kz_blc_sbl_setup: the static black level stage. */
typedef struct {
    uint32_t enable;         /* word 0x04 bit 1 (low byte) */
    uint32_t enable2;        /* word 0x0C bit 0 */
    uint32_t sbl[4][4];      /* 20 bits: four groups of R, Gr, Gb, B */
    BlcRegion region[3];
    uint16_t offset_enable;  /* word 0x04 bit 7 */
    uint16_t offset[3];      /* word 0x18C bits 0-15; 0x190 bits 16-31, 0-15 */
} BlcSblCfg;                 /* 140 */

typedef struct {
    uint32_t sbl[4][4];
} BlcSblUpdate;              /* 64 */

/* kz_blc_ds_setup: dark shading, the mesh row by row (mesh[row][column]). */
typedef struct {
    uint8_t enable;
    uint8_t load_mesh;
    uint16_t mesh[BLC_DS_MESH_MAX][BLC_DS_MESH_MAX];
    uint16_t spare;
    uint32_t mesh_rows;
    uint32_t mesh_cols;
    uint32_t width, height;
    uint32_t x0, y0, x1, y1;
} BlcDsCfg;                  /* 1,188 */

typedef struct {
    uint32_t mesh_rows;
    uint32_t mesh_cols;
    uint16_t mesh[BLC_DS_MESH_MAX][BLC_DS_MESH_MAX];
} BlcDsUpdate;               /* 1,160 */

/* kz_blc_fpn_setup: fixed pattern noise. */
typedef struct {
    uint8_t enable;          /* word 0x04 bit 4 */
    uint8_t ctrl[3];         /* 0 sets word 0x04 bit 0; word 0x154 bits 13, 10 */
    uint32_t iir_rate;       /* 9 bits, word 0x158 */
    uint32_t range_min;      /* 17 bits, word 0x160 */
    uint32_t range_max;      /* 17 bits, word 0x15C */
    BlcWindow window;        /* words 0x168, 0x16C */
    uint8_t weight[3];       /* word 0x164 bits 0-23 */
    uint8_t spare;
    BlcWindow windows[3];    /* words 0x170 + 8 i, 0x174 + 8 i */
} BlcFpnCfg;                 /* 84 */

typedef struct {
    uint8_t enable;          /* word 0x7C bit 16 + i */
    uint8_t pad[3];
    BlcWindow window;
} BlcGblRegion;

/* kz_blc_gbl_setup: the global black level from measuring windows. */
typedef struct {
    uint8_t enable;          /* word 0x04 bit 3 */
    uint8_t ctrl;            /* word 0x7C bit 8 */
    uint8_t det_sel;         /* word 0x7C bit 4 */
    uint32_t mode;           /* word 0x7C bits 12-13 */
    uint8_t ctrl_a;          /* word 0x7C bit 0 */
    BlcWindow win_a[4];
    uint8_t ctrl_b;          /* word 0x7C bit 1 */
    BlcWindow win_b[4];
    BlcGblRegion region[3];
    uint8_t iir_rate[8];     /* 7 bits; words 0x148, 0x14C */
    uint16_t iir_th[8];      /* two a word, words 0x138-0x144 */
    uint32_t value[16];      /* 21 bits, words 0xF8-0x134 */
} BlcGblCfg;                 /* 292 */

KZ_API uint32_t kz_blc_init(void *unused, uint32_t pipe, uint32_t chn);
KZ_API uint32_t kz_blc_deinit(void *unused, uint32_t pipe, uint32_t chn);
KZ_API uint32_t kz_blc_config(void *unused, uint32_t pipe, uint32_t chn, const BlcCommonCfg *cfg);
KZ_API uint32_t kz_blc_sbl_setup(void *unused, uint32_t pipe, uint32_t chn, const BlcSblCfg *cfg);
KZ_API uint32_t kz_blc_sbl_update(void *unused, uint32_t pipe, uint32_t chn, const BlcSblUpdate *upd);
KZ_API uint32_t kz_blc_ds_setup(void *unused, uint32_t pipe, uint32_t chn, const BlcDsCfg *cfg);
KZ_API uint32_t kz_blc_ds_update(void *unused, uint32_t pipe, uint32_t chn, const BlcDsUpdate *upd);
KZ_API uint32_t kz_blc_fpn_setup(void *unused, uint32_t pipe, uint32_t chn, const BlcFpnCfg *cfg);
KZ_API uint32_t kz_blc_gbl_setup(void *unused, uint32_t pipe, uint32_t chn, const BlcGblCfg *cfg);

typedef struct {
    uint16_t y0, x0, y1, x1; /* 14 bits */
} DpcRegion;

typedef struct {
    uint8_t enable;          /* word 0x04 bit 1 set when 0 */
    uint8_t flag_b21;        /* word 0x04 bit 21 */
    uint8_t flag_b18;        /* word 0x04 bit 18 */
    uint8_t pad;
    uint32_t sbp_size;       /* word 0x50 */
    uint8_t spare[8];
    uint64_t sbpc_phy_addr;  /* physical address - 0x40000000; / 8 in word 0x4C */
} DpcSbpc;                   /* 24 */

typedef struct {
    uint8_t enable;          /* word 0x04 bit 3 set when 0 */
    uint8_t pad;
    uint16_t th[3];          /* 14 bits: word 0x10, word 0xB0 bits 0-13, 16-29 */
} DpcQuickDet;               /* 8 */

typedef struct {
    uint8_t enable;          /* word 0x04 bit 4 set when 0 */
    uint8_t color_limit_ratio[3];
    uint16_t margin[6];      /* 14 bits: U0, L0, U1, L1, U2, L2 */
    uint16_t black_level;    /* 14 bits, word 0x34 (not written by the update) */
} DpcLimit;                  /* 18 */

/* kz_dpc_init_set and kz_dpc_setup: the whole block. */
typedef struct {
    uint8_t enable;          /* word 0x04 bit 0 set when 0 */
    uint32_t flag;           /* word 0x04 bit 8 */
    uint32_t data_acc;       /* (raw bits - 8) / 2, word 0x04 bits 13-15 */
    uint32_t bayer_pattern;  /* word 0x04 bits 6-7 */
    uint32_t width, height;  /* word 0x08 */
    uint8_t region_enable[3];
    DpcRegion region[3];
    uint16_t offset;         /* word 0xB4 bits 0-13 */
    uint16_t offset2;        /* word 0xB4 bits 16-29 */
    uint8_t ctrl[3];         /* word 0x04 bits 9, 16, 17 */
    uint8_t pdaf_enable;     /* word 0x04 bit 2 set when 0 */
    uint32_t pdaf_spare;
    uint32_t pdaf_win[4];    /* x, y, w, h: 16 bits */
    uint32_t pdaf_lut[128];
    uint64_t pdaf_lut_addr;  /* / 8 in word 0x54 */
    DpcSbpc sbpc;
    DpcQuickDet quick_det;
    uint16_t noise_lut[3][9];/* 14 bits */
    uint8_t m1, m2, m3, m4;  /* word 0x0C */
    uint8_t wb_gain[4];      /* word 0x38 */
    DpcLimit limit;
    uint8_t blc_enable;      /* word 0x04 bit 19 (kz_dpc_init_set only) */
    uint16_t blc_level[3][4];/* 14 bits */
} DpcSetupParam;             /* 744 */

/* kz_dpc_update: each group written when its flag is exactly 1. */
typedef struct {
    uint8_t qd_update;
    DpcQuickDet quick_det;
    uint8_t lut_update;
    uint16_t noise_lut[3][9];
    uint8_t limit_update;    /* the limit group without its black level, then m1-m4 */
    DpcLimit limit;
    uint8_t m1, m2, m3, m4;
    uint8_t wb_update;
    uint8_t wb_gain[4];
    uint8_t sbpc_update;     /* the table address and count */
    DpcSbpc sbpc;
} DpcUpdateParam;            /* 120 */

typedef struct {
    uint16_t unused;
    uint16_t level[3][4];    /* 14 bits: R, Gr, Gb, B of channels 0-2 */
} DpcBlcLevel;               /* 26 */

KZ_API uint32_t kz_dpc_init(void *unused, uint32_t pipe, uint32_t chn, uint32_t inst);
KZ_API uint32_t kz_dpc_deinit(void *unused, uint32_t pipe, uint32_t chn, uint32_t inst);
KZ_API uint32_t kz_dpc_init_set(void *unused, uint32_t pipe, uint32_t chn, uint32_t inst, const DpcSetupParam *cfg);
KZ_API uint32_t kz_dpc_setup(void *unused, uint32_t pipe, uint32_t chn, uint32_t inst, const DpcSetupParam *cfg);
KZ_API uint32_t kz_dpc_update(void *unused, uint32_t pipe, uint32_t chn, uint32_t inst, const DpcUpdateParam *upd);
KZ_API uint32_t dpc_set_blc_level(uint32_t pipe, uint32_t chn, uint32_t inst, const DpcBlcLevel *lvl);
KZ_API uint32_t isp_dpc_set_blc_enable(uint32_t pipe, uint32_t chn, uint32_t inst, uint32_t enable);

#ifdef __cplusplus
}
static_assert(sizeof(BlcCommonCfg) == 64 && offsetof(BlcCommonCfg, region) == 16, "BLC common record");
static_assert(sizeof(BlcSblCfg) == 140 && offsetof(BlcSblCfg, sbl) == 8 && offsetof(BlcSblCfg, region) == 72 &&
                  offsetof(BlcSblCfg, offset_enable) == 132 && offsetof(BlcSblCfg, offset) == 134,
              "static black level record");
static_assert(sizeof(BlcSblUpdate) == 64, "static black level update");
static_assert(sizeof(BlcDsCfg) == 1188 && offsetof(BlcDsCfg, mesh) == 2 && offsetof(BlcDsCfg, mesh_rows) == 1156 &&
                  offsetof(BlcDsCfg, mesh_cols) == 1160 && offsetof(BlcDsCfg, width) == 1164 &&
                  offsetof(BlcDsCfg, x0) == 1172 && offsetof(BlcDsCfg, y1) == 1184,
              "dark shading record");
static_assert(sizeof(BlcDsUpdate) == 1160 && offsetof(BlcDsUpdate, mesh) == 8, "dark shading update");
static_assert(sizeof(BlcFpnCfg) == 84 && offsetof(BlcFpnCfg, iir_rate) == 4 && offsetof(BlcFpnCfg, window) == 16 &&
                  offsetof(BlcFpnCfg, weight) == 32 && offsetof(BlcFpnCfg, windows) == 36,
              "fixed pattern noise record");
static_assert(sizeof(BlcGblCfg) == 292 && offsetof(BlcGblCfg, mode) == 4 && offsetof(BlcGblCfg, ctrl_a) == 8 &&
                  offsetof(BlcGblCfg, win_a) == 12 && offsetof(BlcGblCfg, ctrl_b) == 76 &&
                  offsetof(BlcGblCfg, win_b) == 80 && offsetof(BlcGblCfg, region) == 144 &&
                  offsetof(BlcGblCfg, iir_rate) == 204 && offsetof(BlcGblCfg, iir_th) == 212 &&
                  offsetof(BlcGblCfg, value) == 228,
              "global black level record");
static_assert(sizeof(DpcSbpc) == 24 && offsetof(DpcSbpc, sbp_size) == 4 && offsetof(DpcSbpc, sbpc_phy_addr) == 16,
              "static bad pixel group");
static_assert(sizeof(DpcQuickDet) == 8 && sizeof(DpcLimit) == 18 && offsetof(DpcLimit, margin) == 4,
              "defect pixel groups");
static_assert(sizeof(DpcSetupParam) == 744 && offsetof(DpcSetupParam, flag) == 4 &&
                  offsetof(DpcSetupParam, width) == 16 && offsetof(DpcSetupParam, region_enable) == 24 &&
                  offsetof(DpcSetupParam, region) == 28 && offsetof(DpcSetupParam, offset) == 52 &&
                  offsetof(DpcSetupParam, ctrl) == 56 && offsetof(DpcSetupParam, pdaf_enable) == 59 &&
                  offsetof(DpcSetupParam, pdaf_win) == 64 && offsetof(DpcSetupParam, pdaf_lut) == 80 &&
                  offsetof(DpcSetupParam, pdaf_lut_addr) == 592 && offsetof(DpcSetupParam, sbpc) == 600 &&
                  offsetof(DpcSetupParam, quick_det) == 624 && offsetof(DpcSetupParam, noise_lut) == 632 &&
                  offsetof(DpcSetupParam, m1) == 686 && offsetof(DpcSetupParam, wb_gain) == 690 &&
                  offsetof(DpcSetupParam, limit) == 694 && offsetof(DpcSetupParam, blc_enable) == 712 &&
                  offsetof(DpcSetupParam, blc_level) == 714,
              "defect pixel record");
static_assert(sizeof(DpcUpdateParam) == 120 && offsetof(DpcUpdateParam, quick_det) == 2 &&
                  offsetof(DpcUpdateParam, lut_update) == 10 && offsetof(DpcUpdateParam, noise_lut) == 12 &&
                  offsetof(DpcUpdateParam, limit_update) == 66 && offsetof(DpcUpdateParam, limit) == 68 &&
                  offsetof(DpcUpdateParam, m1) == 86 && offsetof(DpcUpdateParam, wb_update) == 90 &&
                  offsetof(DpcUpdateParam, sbpc_update) == 95 && offsetof(DpcUpdateParam, sbpc) == 96,
              "defect pixel update");
static_assert(sizeof(DpcBlcLevel) == 26 && offsetof(DpcBlcLevel, level) == 2, "defect pixel black levels");
#endif

#endif /* KZ_ISP_DRV_BLC_DPC_H */
