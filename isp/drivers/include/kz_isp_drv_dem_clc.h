/*
 * Demosaic (ITP 0x90000) and colour correction (CLC, ITP 0x91000) drivers.
 * Both write through the ITP buffers; the setups of demosaic and the CLC
 * init run per NPU partition (tile {k, 0}), the rest in tile {0, 0}.
 *
 * demosaic: 0x00 bits 0-3 control mode; 0x04-0x20 gamma LUT 0-7 (14 bits);
 *      0x24 bit 5 horizontal gradient; 0x28 bits 0-4 gradient ratio;
 *      0x2C-0x48 inverse noise 0-7 (12 bits); 0x4C bits 0-3 clip level;
 *      0x50 bits 0-1 residual mode, bit 2 residual, bit 3 R/B clip;
 *      0x54 bits 0-4 residual inverse scale; 0x58 bits 0-7 false-colour
 *      strength; 0x5C-0x74 residual parameters 0-6 (the first value of a
 *      pair in the upper field); 0x78 bit 8 false-colour enable; 0x7C /
 *      0x80 bits 0-13 offsets in and out; 0x84 bit 0 DOL select, strength
 *      from bit 1; 0x9C bits 0-1 Bayer pattern; 0xA0 image size and 0xA4
 *      even-rounded size (height 0-15, width 16-31); 0xAC / 0xB0 blanking
 *      ready words; 0xB4 blanking size; 0xB8 clock gating; 0xBC misc;
 *      0xC0 bit 0 shadow enable; 0xC4 bits 0-7 shadow id.
 * CLC: 0x00 shadow (bit 0 enable, id from bit 1); 0x04 tile width/height
 *      (bits 0-15 / 16-31); 0x08 the same divided by the scale; 0x0C two
 *      14-bit values (bits 0-13, 14-27); 0x10 flag A; 0x14 flag B; 0x18
 *      block scale; 0x1C-0x3C matrix (12 bits); 0x40-0x1BC six LUTs of 16,
 *      LUT g at 0x40 + 64 g; 0x1C0-0x1D0 five 16-bit values; 0x1D4-0x1F0
 *      eight 8-bit values; 0x1F4-0x230 sixteen 8-bit values; 0x234-0x23C
 *      three 8-bit values.
 */
#ifndef KZ_ISP_DRV_DEM_CLC_H
#define KZ_ISP_DRV_DEM_CLC_H

#include "kz_isp_drv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ISP_DEM_BASE 0x90000u
#define ISP_CLC_BASE 0x91000u

typedef struct {
    uint32_t bayer_pattern;     /* 2 bits */
    uint8_t mode;               /* 4 bits */
    uint8_t spare;
    uint16_t gamma_lut[8];      /* 14 bits */
    uint8_t clip_level;         /* 4 bits */
    uint8_t rb_clip_enable;
    uint8_t fcs_enable;
    uint8_t gradf_ratio;        /* 5 bits */
    uint16_t inv_noise_lut[8];  /* unsigned 4.8, 12 bits */
    uint16_t offset_in;         /* 14 bits */
    uint16_t offset_out;
} DemCfg;
typedef DemCfg dem_config;

typedef struct {
    uint8_t gradf_update;       /* non-zero: write the ratio */
    uint8_t gradf_ratio;
    uint8_t lut_update;         /* non-zero: write the table */
    uint8_t spare;
    uint16_t inv_noise_lut[8];
} DemUpdateCfg;
typedef DemUpdateCfg dem_update;

typedef struct {
    uint8_t enable;             /* 0: the setup writes nothing */
    uint8_t ccm_enable;         /* flag A, word 0x10 */
    uint8_t fixed_flag;         /* flag B, word 0x14 */
    uint8_t pad0;
    uint16_t ccm_matrix[9];     /* row by row, 12 bits */
    uint16_t sector[6][16];     /* LUT g holds value g of zones 0-15 */
    uint16_t filter_taps[5];
    uint8_t ctrl_list8[8];
    uint8_t ctrl_list16[16];
    uint8_t luma_row[3];
    uint8_t pad1;
    uint16_t pair_gain[2];      /* 14 bits, word 0x0C */
} ClcHwConfig;
typedef ClcHwConfig clc_config;

/* The first word of the demosaic entry points is not read. */
KZ_API uint32_t kz_demosaic_init(void *unused, uint32_t pipe);
KZ_API uint32_t kz_demosaic_deinit(void *unused, uint32_t pipe);
KZ_API uint32_t kz_demosaic_setup(void *unused, uint32_t pipe, const DemCfg *cfg);
KZ_API uint32_t kz_demosaic_update(void *unused, uint32_t pipe, const DemUpdateCfg *upd);

/* `divisor` is the PFR mask scale (input width / mask width); 0 is refused. */
KZ_API uint32_t kz_clc_config_init(uint32_t pipe, uint32_t divisor);
KZ_API uint32_t kz_clc_config_deinit(uint32_t pipe);
KZ_API uint32_t kz_clc_config_setup(uint32_t pipe, const ClcHwConfig *cfg);

#ifdef __cplusplus
}
static_assert(sizeof(DemCfg) == 48 && offsetof(DemCfg, gamma_lut) == 6 && offsetof(DemCfg, inv_noise_lut) == 26 &&
                  offsetof(DemCfg, offset_out) == 44,
              "demosaic record");
static_assert(sizeof(DemUpdateCfg) == 20 && offsetof(DemUpdateCfg, inv_noise_lut) == 4, "demosaic update record");
static_assert(sizeof(ClcHwConfig) == 256 && offsetof(ClcHwConfig, ccm_matrix) == 4 && offsetof(ClcHwConfig, sector) == 22 &&
                  offsetof(ClcHwConfig, filter_taps) == 214 && offsetof(ClcHwConfig, ctrl_list8) == 224 &&
                  offsetof(ClcHwConfig, ctrl_list16) == 232 && offsetof(ClcHwConfig, luma_row) == 248 &&
                  offsetof(ClcHwConfig, pair_gain) == 252,
              "colour correction record");
#endif

#endif /* KZ_ISP_DRV_DEM_CLC_H */
