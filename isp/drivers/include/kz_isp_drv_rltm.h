/*
 * The local tone mapping (RLTM) driver: registers at ITP 0x8E000, the
 * pre-gamma LUT at 0x8F000 (257 22-bit entries, one a word) and the log10
 * LUT at 0x8F800 (257 16-bit entries, two a word, entry 256 alone at LUT
 * offset 512). Only instance 0 is taken: instance 1 would read its LUT
 * bases past the three-entry base table, so it is refused (0x8001010A)
 * before any write.
 *
 * Registers: 0x00 bit 0 shadow, bits 8-11 shadow state; 0x04 / 0x08
 * histogram read / write base (bits 0-29, (address - 0x40000000) / 8);
 * 0x0C bits 0-7 bus QoS; 0x10 bits 0-1 Bayer pattern, bit 8 colour-gain
 * bypass; 0x14 / 0x18 log10 / pre-gamma bank select; 0x1C bit 0 SRAM init;
 * 0x20 bits 0-1 dither mode, bit 2 flag, bits 4-19 parameter; 0x24 seeds
 * (0-15, 16-31); 0x28 masks (0-15, 16-30); 0x2C / 0x30 pixel offsets
 * (0-21); 0x34 digital gains (0-15, 16-31); 0x38 luma weights (weight 0 in
 * bits 24-31 down to weight 3 in 0-7); 0x3C weight maximum; 0x40 inverse
 * delta; 0x44 maximum gain (0-29); 0x48 window size (0-10), counts H
 * (12-16) and V (20-23); 0x4C tile size, 0x50 tile start, 0x58 / 0x5C
 * histogram region x / y (13 bits at 0 and 16); 0x54 window offset (0-7),
 * last partition (16); 0x60 bit 0 write control, bit 1 SRAM-more; 0x64
 * picture size (13 bits at 0 and 16).
 */
#ifndef KZ_ISP_DRV_RLTM_H
#define KZ_ISP_DRV_RLTM_H

#include "kz_isp_drv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ISP_RLTM_BASE 0x8E000u
#define ISP_RLTM_PREGAMMA_BASE 0x8F000u
#define ISP_RLTM_LOG10_BASE 0x8F800u
#define ISP_RLTM_LUT_LEN 257
#define ISP_RLTM_HIST_WRITE_ADDR 0x0C028000u
#define ISP_RLTM_MAX_H_WINDOWS 17
#define ISP_RLTM_MAX_V_WINDOWS 13

/* Parameter ids of the set and get operations. */
enum {
    RLTM_PARAM_ALL = 0,
    RLTM_PARAM_SETUP = 1,
    RLTM_PARAM_HIST_WINDOW = 2,
    RLTM_PARAM_COMMON = 3,
    RLTM_PARAM_DITHER = 4,
    RLTM_PARAM_LUMA_WEIGHT = 5,
    RLTM_PARAM_LUT = 6,
    RLTM_PARAM_UPDATE = 7,
};

typedef struct {
    uint16_t dgain[2];
    uint32_t max_gain;       /* 30 bits */
    uint16_t offset_in;
    uint16_t offset_out;
    uint32_t width;          /* 13 bits */
    uint32_t height;
    uint32_t bayer_pattern;  /* 2 bits */
    uint32_t window_size;    /* 11 bits; 0 is refused */
    uint8_t hist_inv_delta;
    uint8_t sram_more;
    uint8_t hist_write_ctrl;
    uint8_t hist_sram_init;
} rltm_common;               /* 32 */

typedef struct {
    uint16_t param;
    uint8_t flag;
    uint32_t mode;           /* 2 bits */
    uint16_t seed[2];
    uint16_t mask16;
    uint16_t mask15;
} rltm_dither;               /* 16 */

typedef struct {
    uint8_t weight[4];
    uint8_t weight_max;
} rltm_luma_weight;          /* 5 */

typedef struct {
    uint64_t read_base;      /* physical */
    uint64_t second_addr;    /* not read; a get returns the write base here */
    uint32_t log10_select;
    uint32_t log10_lut[ISP_RLTM_LUT_LEN];
    uint32_t pregamma_select;
    uint32_t pregamma_lut[ISP_RLTM_LUT_LEN];
} rltm_lut_group;            /* 2080 */

typedef struct {
    uint16_t partition;
    uint16_t unused;
    uint8_t last_partition;
    uint8_t window_offset;
    uint32_t start_x, start_y;
    uint32_t width, height;
    uint32_t roi_start_x, roi_start_y, roi_end_x, roi_end_y;
} rltm_hist_window;          /* 40 */

typedef struct {
    uint32_t unused;
    rltm_common common;
    rltm_dither dither;
    rltm_luma_weight luma;
    rltm_lut_group lut;
    rltm_hist_window window;
} rltm_params;               /* 2184 */

typedef struct {
    rltm_common common;
    rltm_dither dither;
    rltm_luma_weight luma;
    rltm_lut_group lut;
} RltmSetupParam;            /* 2136 */
typedef RltmSetupParam rltm_setup_params;

typedef struct {
    uint32_t window_size;
    uint8_t h_windows;       /* 5 bits */
    uint8_t v_windows;       /* 4 bits */
    uint16_t dither_param;
    uint8_t dither_flag;
    uint32_t dither_mode;
    uint16_t seed[2];
    uint64_t read_base;
    uint64_t second_addr;
    uint8_t pregamma_select;
    uint32_t pregamma_lut[ISP_RLTM_LUT_LEN];
    uint8_t log10_select;
    uint32_t log10_lut[ISP_RLTM_LUT_LEN];
} RltmUpdateParam;           /* 2104 */
typedef RltmUpdateParam rltm_update_params;

KZ_API extern const RltmDrvDesc kz_isp_itp_rltm_desc;

KZ_API uint32_t kz_isp_itp_rltm_init(uint32_t pipe, uint32_t inst);
KZ_API uint32_t kz_isp_itp_rltm_set_params(uint32_t pipe, uint32_t inst, uint32_t id, void *rec);
KZ_API uint32_t kz_isp_itp_rltm_get_params(uint32_t pipe, uint32_t inst, uint32_t id, void *rec);
KZ_API uint32_t kz_isp_itp_rltm_setup_params(uint32_t pipe, uint32_t inst, RltmSetupParam *rec);
KZ_API uint32_t kz_isp_itp_rltm_update_params(uint32_t pipe, uint32_t inst, RltmUpdateParam *rec);
KZ_API uint32_t kz_isp_itp_rltm_enable_set(uint32_t pipe, uint32_t inst, uint32_t enable);
KZ_API uint32_t kz_isp_itp_rltm_is_enabled(void);
KZ_API uint32_t rltm_shadow_enable(uint32_t pipe, uint32_t inst, uint32_t on);
KZ_API uint32_t rltm_write_base_addr_set(uint32_t pipe, uint32_t inst);

#ifdef __cplusplus
}
static_assert(sizeof(rltm_common) == 32 && offsetof(rltm_common, window_size) == 24, "RLTM common group");
static_assert(sizeof(rltm_dither) == 16 && offsetof(rltm_dither, mode) == 4, "RLTM dither group");
static_assert(sizeof(rltm_lut_group) == 2080 && offsetof(rltm_lut_group, pregamma_lut) == 1052, "RLTM LUT group");
static_assert(sizeof(rltm_hist_window) == 40 && offsetof(rltm_hist_window, roi_end_y) == 36, "RLTM window group");
static_assert(sizeof(rltm_params) == 2184 && offsetof(rltm_params, lut) == 64 && offsetof(rltm_params, window) == 2144,
              "RLTM record");
static_assert(sizeof(RltmSetupParam) == 2136 && offsetof(RltmSetupParam, lut) == 56, "RLTM setup record");
static_assert(sizeof(RltmUpdateParam) == 2104 && offsetof(RltmUpdateParam, read_base) == 24 &&
                  offsetof(RltmUpdateParam, pregamma_lut) == 44 && offsetof(RltmUpdateParam, log10_lut) == 1076,
              "RLTM update record");
#endif

#endif /* KZ_ISP_DRV_RLTM_H */
