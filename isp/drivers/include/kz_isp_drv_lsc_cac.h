/*
 * Lens shading, once bilinear in the front end (IFE 0x14000, gain table at
 * 0x15000, IFE buffers of a pipe and channel) and once bicubic in the back
 * end (ITP 0x88000, gain table at 0x89000, set up per NPU partition), and
 * chromatic aberration (CAC, ITP 0x86000, set up per partition).
 *
 * Lens shading: 0x00 shadow (bit 0, id 8-15); 0x04 / 0x08 the two black
 *      offsets; 0x0C half-block sizes (width bits 0-8, height 16-24); 0x10
 *      / 0x14 1 / hb and 1 / wb (unsigned 1.30); 0x18 / 0x1C the phase
 *      fractions (1.30); 0x20 phases rx (bits 0-9) and ry (16-25; 8 bits
 *      written by the bilinear block); 0x24 first block column (0-5) and
 *      row (8-13); 0x28 bits 0-1 Bayer pattern; 0x2C bit 0 control; 0x30
 *      bits 0-5 block columns (at most 18); 0x34 bit 0 the gain table bank;
 *      0x38 bit 0, 0x3C cleared at init. The table: four channels of 15
 *      rows of 19 gains and a 0 word, channel c from table word 300 c.
 * CAC: 0x00 shadow (whole word 0 / 1); 0x04 partition number + 1; 0x0C
 *      Bayer pattern; 0x10 bits 0-17 set at init; 0x14 partition width and
 *      height; 0x18 offsets in (bits 0-13) and out (16-29); 0x1C-0x30 the
 *      six 23-bit coefficients; 0x34 the three 5-bit shifts; 0x38 / 0x3C
 *      the two 21-bit radius inverses; 0x40 / 0x44 partition x and y mod
 *      4096; 0x48-0x54 the four 20-bit centres; 0x58-0xD4 and 0xD8-0x154
 *      the two 32-entry scaler LUTs (29 bits); 0x158 cleared at init.
 *
 * The grid geometry needs half-block sizes of at least 1: an image
 * narrower than 30 or lower than 22 pixels is refused (0x8001010A) before
 * any write, as are a pipe above 7, a channel above 2 and null records.
 */
#ifndef KZ_ISP_DRV_LSC_CAC_H
#define KZ_ISP_DRV_LSC_CAC_H

#include "kz_isp_drv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ISP_LSC_BILINEAR_BASE 0x14000u
#define ISP_LSC_BILINEAR_TABLE 0x15000u
#define ISP_LSC_BICUBIC_BASE 0x88000u
#define ISP_LSC_BICUBIC_TABLE 0x89000u
#define ISP_CAC_BASE 0x86000u
#define ISP_DRV_SLOT_LSC_BILINEAR 1
#define ISP_DRV_SLOT_LSC_BICUBIC 8
#define LSC_ROWS 15u
#define LSC_COLS 19u
#define LSC_TABLE_WORDS 1200u /* 4 channels x 15 rows x 20 words */
#define LSC_MIN_WIDTH 30u
#define LSC_MIN_HEIGHT 22u

/* Four Bayer channel gain grids, row by row. */
typedef struct {
    uint32_t gain[4][LSC_ROWS][LSC_COLS];
} lsc_gain_tables;          /* 4,560 */

typedef struct {
    uint32_t width;         /* the full image */
    uint32_t height;
    uint32_t ctrl;          /* word 0x2C bit 0 */
    uint32_t bayer_pattern; /* word 0x28 bits 0-1 */
    lsc_gain_tables mesh;
    uint16_t blc_offset[2]; /* words 0x04, 0x08 (14 bits) */
} lsc_bilinear_config;      /* 4,580 */

typedef struct {
    uint32_t width;
    uint32_t height;
    uint32_t ctrl;
    uint32_t bayer_pattern;
    uint16_t blc_offset[2]; /* words 0x04, 0x08 (whole) */
    lsc_gain_tables mesh;
} lsc_bicubic_config;       /* 4,580 */

KZ_API uint32_t isp_lsc_bilinear_init(IspDrvHandle *h, uint32_t pipe, uint32_t chn);
KZ_API uint32_t isp_lsc_bilinear_deinit(IspDrvHandle *h, uint32_t pipe);
KZ_API uint32_t isp_lsc_bilinear_setup(IspDrvHandle *h, uint32_t pipe, uint32_t chn, const lsc_bilinear_config *cfg);
KZ_API uint32_t isp_lsc_bilinear_update(IspDrvHandle *h, uint32_t pipe, uint32_t chn, const lsc_gain_tables *tables);
KZ_API uint32_t isp_lsc_bicubic_init(IspDrvHandle *h, uint32_t pipe);
KZ_API uint32_t isp_lsc_bicubic_deinit(IspDrvHandle *h, uint32_t pipe);
KZ_API uint32_t isp_lsc_bicubic_setup(IspDrvHandle *h, uint32_t pipe, const lsc_bicubic_config *cfg);
KZ_API uint32_t isp_lsc_bicubic_update(IspDrvHandle *h, uint32_t pipe, const lsc_gain_tables *tables);

typedef struct {
    uint32_t r_x, r_y, b_x, b_y;          /* 20 bits */
    uint32_t r_a, r_b, r_c, b_a, b_b, b_c; /* 23-bit two's complement */
    uint8_t a_shift, b_shift, c_shift;     /* 5 bits */
    uint8_t pad;
    uint32_t r_max_rad_inv, b_max_rad_inv; /* 21 bits */
    uint32_t r_scaler[32];                 /* 29 bits */
    uint32_t b_scaler[32];
} CacParamCfg;                             /* 308 */

typedef struct {
    uint32_t bayer_pattern; /* 2 bits */
    uint16_t offset_in;     /* 14 bits */
    uint16_t offset_out;
    CacParamCfg param;
} CacCfg;                   /* 316 */

/* The first word of the CAC entry points is not read. */
KZ_API uint32_t kz_cac_init(void *unused, uint32_t pipe);
KZ_API uint32_t kz_cac_deinit(void *unused, uint32_t pipe);
KZ_API uint32_t kz_cac_setup(void *unused, uint32_t pipe, const CacCfg *cfg);
KZ_API uint32_t kz_cac_update(void *unused, uint32_t pipe, const CacParamCfg *param);

#ifdef __cplusplus
}
static_assert(sizeof(lsc_gain_tables) == 4560, "lens shading tables");
static_assert(sizeof(lsc_bilinear_config) == 4580 && offsetof(lsc_bilinear_config, mesh) == 16 &&
                  offsetof(lsc_bilinear_config, blc_offset) == 4576,
              "bilinear lens shading record");
static_assert(sizeof(lsc_bicubic_config) == 4580 && offsetof(lsc_bicubic_config, blc_offset) == 16 &&
                  offsetof(lsc_bicubic_config, mesh) == 20,
              "bicubic lens shading record");
static_assert(sizeof(CacParamCfg) == 308 && offsetof(CacParamCfg, r_a) == 16 && offsetof(CacParamCfg, a_shift) == 40 &&
                  offsetof(CacParamCfg, r_max_rad_inv) == 44 && offsetof(CacParamCfg, r_scaler) == 52 &&
                  offsetof(CacParamCfg, b_scaler) == 180,
              "chromatic aberration parameters");
static_assert(sizeof(CacCfg) == 316 && offsetof(CacCfg, offset_in) == 4 && offsetof(CacCfg, param) == 8,
              "chromatic aberration record");
#endif

#endif /* KZ_ISP_DRV_LSC_CAC_H */
