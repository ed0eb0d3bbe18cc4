/*
 * The white-balance gain block (WBC instance 1, ITP 0x8C000), gamma with
 * dither (ITP 0x92000) and the two colour space converters (CSC0 at
 * 0x93000, CSC1 at 0x95000). All write through the ITP buffers of tile
 * {0, 0}, CSC1's setup per partition. Register layouts:
 *
 * WBC: 0x00 bit 0 shadow enable, bits 1-2 Bayer pattern, bits 8-15 shadow
 *      id; 0x04 bits 0-1 accumulate modes; 0x08 / 0x0C bits 0-21 offsets A
 *      and B; 0x10 bits 0-17 digital gain; 0x14 R (bits 0-11) and Gr
 *      (12-23); 0x18 B (0-11) and Gb (12-23); 0x1C bits 0-21 clip level;
 *      0x28 bit 0 manual clock enable.
 * gamma: 0x00 shadow (bit 0, id 8-15); 0x04 bit 0 flag, bits 4-17 and
 *      20-29 two values; 0x08 / 0x10 dither seed words; 0x0C / 0x14 seed
 *      pairs (15 bits at 0 and 16); 0x18 bit 0 dither, bit 1 seed enable;
 *      0x1C-0x98 LUT entries 0-63, two a word (bits 0-13, 16-29); 0x9C
 *      entry 64.
 * CSC0: 0x00-0x08 offsets (RGB 0-2 then YUV 0-2, two 11-bit values a word
 *      at bits 0 and 16; 8.2 fixed point); 0x0C-0x14 matrix rows (three
 *      10-bit two's-complement coefficients at bits 0, 10, 20; 256 = 1.0);
 *      0x18 / 0x1C the seven 7-bit horizontal decimation taps (bits 0, 8,
 *      16, 24); 0x20 bit 0 set at init; 0x24 bit 0 UV order; 0x28 bit 0
 *      shadow enable.
 * CSC1: 0x00 shadow (bit 0, id 8-15); 0x04 bits 0-1 mode A, 2-3 mode B;
 *      0x08 bits 0-1 set at init; 0x0C bits 0-12 half partition height.
 */
#ifndef KZ_ISP_DRV_COLOR_H
#define KZ_ISP_DRV_COLOR_H

#include "kz_isp_drv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ISP_WBC_BASE 0x8C000u
#define ISP_GAMMA_BASE 0x92000u
#define ISP_CSC0_BASE 0x93000u
#define ISP_CSC1_BASE 0x95000u
#define ISP_DRV_SLOT_GAMMA 10

/* The only white-balance instance the driver takes (instance 0 lies at an
 * IFE offset the ITP buffers do not take). */
#define ISP_WBC_INSTANCE 1u

typedef struct {
    uint8_t bayer;       /* 2 bits */
    uint32_t clip_level; /* 22 bits */
    uint16_t dgain;
    uint16_t offset_a;
    uint16_t offset_b;
    uint16_t gain_r;     /* 12 bits each */
    uint16_t gain_gr;
    uint16_t gain_b;
    uint16_t gain_gb;
} wbc_config;            /* 24 */

typedef struct {
    uint16_t r, gr, b, gb;
} wbc_gains;

KZ_API uint32_t kz_wbc_m0_init(uint32_t pipe, uint32_t inst);
KZ_API uint32_t kz_wbc_m0_config_setup(uint32_t pipe, uint32_t inst, const wbc_config *cfg);
KZ_API uint32_t kz_wbc_gain_update(uint32_t pipe, uint32_t inst, const wbc_gains *gains);
KZ_API uint32_t kz_wbc_dgain_update(uint32_t pipe, uint32_t inst, uint16_t dgain);

/* The dither defaults kept in slot 10 from init to deinit. */
typedef struct {
    uint32_t seed_word[2];
    uint16_t seed_pair[2][2];
    uint8_t dither_enable;
    uint8_t seed_enable;
} gamma_defaults;

typedef struct {
    uint8_t unused;
    uint8_t seed_enable;
    uint16_t flag;
    uint16_t value14;
    uint16_t value10;
    uint16_t lut[65];    /* 14 bits */
} gamma_config;          /* 138 */

KZ_API uint32_t kz_gamma_config_init(IspDrvHandle *h, uint32_t pipe);
KZ_API uint32_t kz_gamma_config_setup(IspDrvHandle *h, uint32_t pipe, const gamma_config *cfg);
KZ_API uint32_t kz_gamma_config_deinit(IspDrvHandle *h, uint32_t pipe);

typedef struct {
    uint16_t offset[6];  /* RGB 0-2, YUV 0-2; 11 bits */
    uint16_t matrix[9];  /* row by row; 10 bits */
    uint8_t clip[7];     /* 7 bits */
    uint8_t ctrl;
} csc0_config;           /* 38 */

typedef struct {
    uint8_t mode_a;      /* 2 bits */
    uint8_t mode_b;
} csc1_config;

KZ_API uint32_t csc0_init(uint32_t pipe);
KZ_API uint32_t csc0_setup(uint32_t pipe, const csc0_config *cfg);
KZ_API uint32_t csc0_deinit(uint32_t pipe);
KZ_API uint32_t csc1_init(uint32_t pipe);
KZ_API uint32_t csc1_setup(uint32_t pipe, const csc1_config *cfg);
KZ_API uint32_t csc1_update(uint32_t pipe, const csc1_config *cfg);
KZ_API uint32_t csc1_deinit(uint32_t pipe);

#ifdef __cplusplus
}
static_assert(sizeof(wbc_config) == 24 && offsetof(wbc_config, clip_level) == 4 && offsetof(wbc_config, gain_gb) == 20,
              "white-balance record");
static_assert(sizeof(gamma_config) == 138 && offsetof(gamma_config, lut) == 8, "gamma record");
static_assert(sizeof(csc0_config) == 38 && offsetof(csc0_config, clip) == 30, "CSC0 record");
#endif

#endif /* KZ_ISP_DRV_COLOR_H */
