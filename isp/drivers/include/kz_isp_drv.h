/*
 * The ISP block drivers' common frame (the per-pipe handle, the bypass bits
 * of the two halves, the partition loop of the back-end blocks) and the
 * statistics engine drivers (AE, AWB, AF). The drivers write the IFE
 * registers of a pipe and exposure channel and the ITP registers of a tile
 * through the virtual register layer, the top units straight into the
 * window. Every entry point returns 0 or one of the codes below; a refused
 * call writes nothing.
 */
#ifndef KZ_ISP_DRV_H
#define KZ_ISP_DRV_H

#include <stddef.h>
#include <stdint.h>

#include "kz_isp_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ISP_DRV_ERR_RANGE 0x8001010Au
#define ISP_DRV_ERR_NULL 0x8001010Bu
#define ISP_DRV_ERR_HANDLE 0x8001010Cu /* no block-driver handle where a context is kept */
#define ISP_DRV_ERR_NOMEM 0x80010118u
#define ISP_DRV_ERR_FAILED 0x80010180u
#define ISP_DRV_ERR_NO_PDB 0x100Eu

/* Register blocks (ISP window offsets). */
#define ISP_IFE_TOP_BASE 0x00000u
#define ISP_TPG_BASE 0x01000u
#define ISP_SIF_BASE 0x02000u
#define ISP_AWB_BASE(d) (0x12000u + 0x1000u * (d))
#define ISP_AE_BASE 0x18000u
#define ISP_AF_BASE 0x19000u
#define ISP_ITP_TOP_BASE 0x80000u
#define ISP_IFE_BYPASS_REG 0x0004u
#define ISP_ITP_BYPASS_REG 0x80004u

/* The block-driver handle of a pipe: twelve context slots (0 AE, 1 bilinear
 * lens shading, 2 and 3 AWB devices 0 and 1, 4 AF, 8 bicubic lens shading,
 * 10 gamma defaults, 11 LCE). */
#define ISP_DRV_SLOT_AE 0
#define ISP_DRV_SLOT_AWB0 2
#define ISP_DRV_SLOT_AWB1 3
#define ISP_DRV_SLOT_AF 4
typedef struct {
    void *slot[12];
} IspDrvHandle;

/* One exposure channel of a statistics engine. */
typedef struct {
    uint8_t bit_mux;
    uint8_t burst_len;
    uint8_t qos;
} IspStatChnCtx;

typedef struct {
    uint8_t roi_done;
    IspStatChnCtx chn[3];
} IspStatCtx;

/* The local tone mapping driver's descriptor record. */
typedef struct {
    uint32_t id; /* 16 */
    const char *version;
    const char *name;
    const char *vendor;
    uint32_t (*init)(uint32_t pipe, uint32_t inst);
    uint32_t (*enable_set)(uint32_t pipe, uint32_t inst, uint32_t enable);
    uint32_t (*shadow_enable)(uint32_t pipe, uint32_t inst, uint32_t on);
    uint32_t (*is_enabled)(void);
    uint32_t (*get_params)(uint32_t pipe, uint32_t inst, uint32_t id, void *rec);
    uint32_t (*set_params)(uint32_t pipe, uint32_t inst, uint32_t id, void *rec);
} RltmDrvDesc;

KZ_API uint32_t kz_isp_driver_create(IspDrvHandle **out);
KZ_API uint32_t kz_isp_driver_destroy(IspDrvHandle *handle);

/* ---- partition loop of the back-end blocks ---------------------------- */

typedef struct {
    uint32_t index;     /* k */
    IspTileIdx tile;    /* {k, 0} */
    uint16_t width;
    uint16_t height;
    uint32_t x;
    uint32_t y;
} IspPartition;

/* Calls `step` for every partition of the pipe's instruction record (the
 * count taken modulo 256 when `mod256`), ORing its results: 0x100E without
 * a record, 0 and no call for an empty grid. */
KZ_API uint32_t isp_drv_partition_loop(uint32_t pipe, int mod256,
                                       uint32_t (*step)(uint32_t pipe, const IspPartition *part, void *ctx),
                                       void *ctx);

/* ---- bypass bits ------------------------------------------------------ */

/* ITP top word 0x80004 through the ITP buffers of tile {0, 0}: bit 0 and
 * bits 21 to 31 cleared, the module's bit set when `enable` is 0. */
KZ_API uint32_t isp_itp_bypass_set(uint32_t pipe, uint32_t module, uint32_t enable);
/* IFE top word 0x0004, read and written straight in the window. */
KZ_API uint32_t isp_ife_bypass_set(uint32_t pipe, uint32_t module, uint32_t enable);
/* 1 when the RLTM bypass (bit 6 of 0x80004) is set in the window. */
KZ_API uint32_t isp_itp_rltm_bypass_get(void);

#define ISP_BYPASS_SETTER(name) KZ_API uint32_t name(uint32_t pipe, uint32_t enable);
ISP_BYPASS_SETTER(isp_itp_mod1_bypass_set)
ISP_BYPASS_SETTER(isp_itp_cac_bypass_set)
ISP_BYPASS_SETTER(isp_itp_lsc_bicubic_bypass_set)
ISP_BYPASS_SETTER(isp_itp_mod4_bypass_set)
ISP_BYPASS_SETTER(isp_itp_mod5_bypass_set)
ISP_BYPASS_SETTER(isp_itp_rltm_bypass_set)
ISP_BYPASS_SETTER(isp_itp_dem_bypass_set)
ISP_BYPASS_SETTER(isp_itp_clc_bypass_set)
ISP_BYPASS_SETTER(isp_itp_gamma_bypass_set)
ISP_BYPASS_SETTER(isp_itp_mod10_bypass_set)
ISP_BYPASS_SETTER(isp_itp_mod11_bypass_set)
ISP_BYPASS_SETTER(isp_itp_mod12_bypass_set)
ISP_BYPASS_SETTER(isp_itp_mod13_bypass_set)
ISP_BYPASS_SETTER(isp_itp_mod14_bypass_set)
ISP_BYPASS_SETTER(isp_itp_mod15_bypass_set)
ISP_BYPASS_SETTER(isp_itp_mod19_bypass_set)
ISP_BYPASS_SETTER(isp_itp_mod20_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod1_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod2_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod3_bypass_set)
ISP_BYPASS_SETTER(isp_ife_blc_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod5_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod6_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod7_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod8_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod9_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod10_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod11_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod12_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod13_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod14_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod15_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod16_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod17_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod18_bypass_set)
ISP_BYPASS_SETTER(isp_ife_lsc_bilinear_bypass_set)
ISP_BYPASS_SETTER(isp_ife_mod20_bypass_set)
#undef ISP_BYPASS_SETTER

/* ---- statistics engines ----------------------------------------------- */

typedef struct {
    uint16_t v_off;
    uint16_t h_off;
    uint16_t v_size;
    uint16_t h_size;
} isp_stat_win;

typedef struct {
    uint8_t input_sel;      /* 0: bit 0 of the control word set */
    uint8_t hdr_mode;
    uint16_t blc_offset;    /* 14 bits */
    uint16_t sat_thr[4];    /* R, B, Gr, Gb; 10 bits */
    uint16_t roi_h_off;
    uint16_t roi_v_off;
    uint16_t roi_h_num;     /* count - 1, 6 bits */
    uint16_t roi_v_num;
    uint16_t roi_h_size;    /* size - 1, 10 bits */
    uint16_t roi_v_size;
    isp_stat_win hist[3];
} ae_stat_config;           /* 48 */

typedef struct {
    uint8_t input_sel;
    uint8_t y_mode;
    uint8_t grgb_sel;
    uint8_t pad0;
    uint16_t coeff[3];      /* Bayer to Y: R, G, B; 12 bits */
    uint16_t roi_h_off;
    uint16_t roi_v_off;
    uint16_t roi_h_num;     /* count - 1, 7 bits */
    uint16_t roi_v_num;     /* 6 bits */
    uint16_t roi_v_size;    /* size - 1, 10 bits: vertical first */
    uint16_t roi_h_size;
    uint16_t low_thr[4];    /* R, B, Gr, Gb; 14 bits */
    uint16_t high_thr[4];
    uint16_t sat_thr[4];
} awb_stat_config;          /* 46 */

typedef struct {
    uint32_t reserved;
    uint32_t iir[10];       /* 17-bit two's complement */
} isp_af_vfilter;

typedef struct {
    uint32_t reserved;
    uint32_t iir[10];
    int8_t fir[13];         /* 7-bit two's complement */
    uint8_t pad[3];
} isp_af_hfilter;

typedef struct {
    uint8_t input_sel;
    uint8_t pad0;
    uint16_t blc_offset;    /* 14 bits */
    uint8_t reserved[28];   /* frame geometry, not read */
    uint8_t en_bit2;
    uint8_t en_bit1;
    uint16_t coeff[3];      /* R, G, B; 12 bits */
    uint8_t en_bit3;
    uint8_t pad1;
    uint16_t gamma_lut[33]; /* 14 bits */
    uint8_t en_bit5;
    uint8_t scale_factor;   /* 3 bits */
    uint16_t weight_lut[16];/* 12 bits */
    uint8_t en_bit4;
    uint8_t pad2;
    isp_af_vfilter v;
    isp_af_hfilter h1;
    isp_af_hfilter h2;
    uint32_t coring_thr;    /* 18 bits */
    uint16_t coring_gain;   /* 12 bits */
    uint8_t coring_lut[17]; /* 5 bits */
    uint8_t pad3;
    uint16_t roi_h_off;
    uint16_t roi_v_off;
    uint16_t roi_h_num;     /* 6 bits */
    uint16_t roi_v_num;
    uint16_t roi_v_size;    /* 10 bits */
    uint16_t roi_h_size;
    uint8_t tail[16];
} af_stat_config;           /* 360 */

KZ_API uint32_t kz_ae_init(IspDrvHandle *h, uint32_t unused, uint64_t addr, uint8_t pipe, uint8_t chn);
KZ_API uint32_t kz_ae_config_setup(IspDrvHandle *h, uint32_t pipe, uint32_t chn, const ae_stat_config *cfg);
KZ_API uint32_t kz_ae_deinit(IspDrvHandle *h, uint32_t pipe, uint32_t chn);
KZ_API uint32_t kz_awb_init(IspDrvHandle *h, uint32_t unused, uint64_t addr, uint8_t pipe, uint8_t chn, uint32_t dev);
KZ_API uint32_t kz_awb_config_setup(IspDrvHandle *h, uint32_t pipe, uint32_t chn, uint32_t dev,
                                    const awb_stat_config *cfg);
KZ_API uint32_t kz_awb_deinit(IspDrvHandle *h, uint32_t pipe, uint32_t chn);
KZ_API uint32_t kz_af_init(IspDrvHandle *h, uint32_t unused, uint64_t addr, uint8_t pipe, uint8_t chn);
KZ_API uint32_t kz_af_config_setup(IspDrvHandle *h, uint32_t pipe, uint32_t chn, const af_stat_config *cfg);
KZ_API uint32_t kz_af_deinit(IspDrvHandle *h, uint32_t pipe, uint32_t chn);

#ifdef __cplusplus
}

static_assert(sizeof(IspDrvHandle) == 12 * sizeof(void *), "driver handle");
static_assert(sizeof(ae_stat_config) == 48 && offsetof(ae_stat_config, hist) == 24, "AE configuration record");
static_assert(sizeof(awb_stat_config) == 46 && offsetof(awb_stat_config, roi_h_off) == 10 &&
                  offsetof(awb_stat_config, sat_thr) == 38,
              "AWB configuration record");
static_assert(offsetof(af_stat_config, en_bit2) == 32 && offsetof(af_stat_config, gamma_lut) == 42 &&
                  offsetof(af_stat_config, v) == 144 && offsetof(af_stat_config, h1) == 188 &&
                  offsetof(af_stat_config, h2) == 248 && offsetof(af_stat_config, coring_thr) == 308 &&
                  offsetof(af_stat_config, roi_h_off) == 332 && sizeof(af_stat_config) == 360,
              "AF configuration record");
#endif

#endif /* KZ_ISP_DRV_H */
