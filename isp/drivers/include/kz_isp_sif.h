/*
 * The sensor interface (SIF, 0x2000 of the ISP window: ports 0 to 3), its
 * test pattern generator (TPG, 0x1000), the IFE and ITP top units and the
 * DVP/BT enable word of the ISP-global window. These are written straight
 * into the windows, except the ITP top configuration word, which goes
 * through the ITP buffers of tile {0, 0}.
 */
#ifndef KZ_ISP_SIF_H
#define KZ_ISP_SIF_H

#include <stddef.h>
#include <stdint.h>

#include "kz_isp_drv.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SIF_CTRL_MIPI = 0,
    SIF_CTRL_LVDS = 1,
    SIF_CTRL_DVP = 2,
    SIF_CTRL_BT = 3,
    SIF_CTRL_CAP_STOP = 4,
    SIF_CTRL_TPG = 7,
    SIF_CTRL_TPG_STOP = 8,
    SIF_CTRL_VBUS = 9,
    SIF_CTRL_QOS = 10,
    SIF_CTRL_MAX = 11,
};

/* A data group: image {virtual channel, data types 0, 1, 2}; non-image
 * {enable, virtual channel, data type, bypass}. */
typedef struct {
    uint16_t v[4];
} sif_grp;

typedef struct {
    uint32_t port;
    uint32_t width;
    uint32_t height;
    uint32_t start_x;
    uint32_t start_y;
    uint32_t bit_width;
    uint32_t dol_num;
    uint8_t skip_non_img;
    uint8_t unused0;
    uint8_t data_mode;      /* 2 bits */
    uint8_t hdr_mode;       /* 4 bits */
    uint16_t hdr_l2s;
    uint16_t hdr_s2vs;
    uint8_t delay_en;
    uint8_t pad0;
    uint16_t delay_value;   /* 10 bits */
    uint8_t li_en;
    uint8_t pad1;
    uint16_t li[6];         /* set and mask of line-info words 0 to 2, 12 bits */
    uint8_t split;
    uint8_t share_phy;
    sif_grp img[3];
    sif_grp non_img[3];
} sif_mipi_attr;            /* 104 */

typedef struct {
    uint32_t port;
    uint32_t width;
    uint32_t height;
    uint32_t start_x;
    uint32_t start_y;
    uint32_t bit_width;
    uint8_t unused0;
    uint8_t data_mode;
    uint8_t hdr_mode;
    uint8_t pad0;
    uint32_t dol_num;
    uint16_t hdr_l2s;
    uint8_t delay_en;
    uint8_t pad1;
    uint16_t delay_value;
    uint8_t li_en;
    uint8_t pad2;
    uint16_t li[6];         /* main port */
    uint16_t li_sec[4];     /* secondary port: words 0 and 1 */
    uint8_t unused1;
    uint8_t opt12;
    uint8_t opt23;
    uint8_t split;
    sif_grp img[2];
    sif_grp non_img[2];
} sif_lvds_attr;            /* 96 */

typedef struct {
    uint32_t port;
    uint32_t width;
    uint32_t height;
    uint32_t start_x;
    uint32_t start_y;
    uint32_t bit_width;
    uint8_t unused0;
    uint8_t data_mode;
    uint8_t delay_en;
    uint8_t pad0;
    uint16_t delay_value;
    uint8_t split;
    uint8_t pad1;
    sif_grp img;
    sif_grp non_img;
} sif_dvp_attr;             /* 48 */

typedef struct {
    uint32_t port;
    uint32_t width;
    uint32_t height;
    uint32_t start_x;
    uint32_t start_y;
    uint32_t bit_width;
    uint8_t bt0;
    uint8_t unused0;
    uint8_t bt4;
    uint8_t bt5;
    uint8_t unused1[3];
    uint8_t bt16;
    uint8_t bt17;
    uint8_t split;
    uint8_t data_mode;
    uint8_t delay_en;
    uint8_t delay_value;
    uint8_t pad0;
    sif_grp img;
    sif_grp non_img;
} sif_bt_attr;              /* 56 */

typedef struct {
    uint32_t port;
    uint32_t width;
    uint32_t height;
    uint32_t bit_width;
    uint32_t pclk;          /* Hz */
    uint32_t fps;
    uint16_t value12;       /* TPG word 0x04 bits 20 and up */
    uint8_t ppc_mode;       /* 0, 1 or other: 2, 4 or 8 pixels a clock */
    uint8_t pad0;
    uint32_t vblank;        /* 20 bits */
    uint32_t mode2;         /* TPG word 0x04 bits 0-1 */
    uint8_t unused0[2];
    uint8_t flag0;          /* word 0x14 bit 0 */
    uint8_t pad1;
    uint16_t value12b;      /* word 0x14 bits 4-15 */
    uint8_t pattern_mode;   /* 0 bars, 1 ramps, 2 flat, other none */
    uint8_t value;          /* word 0x14 bits 20 and up */
    uint8_t flag16;         /* word 0x14 bit 16 */
    uint8_t pad2;
    uint16_t stop;
} sif_tpg_attr;             /* 48 */

typedef struct {
    uint8_t enable;
    uint8_t sel;
    uint8_t port_sel0;
    uint8_t port_sel1;
} sif_vbus_attr;

typedef struct {
    uint8_t q[6];
} sif_qos_attr;

typedef struct {
    uint8_t enable;
    uint8_t info_en;
    uint8_t data_type;
    uint8_t info_trig;
    uint8_t info_hblank;
    uint8_t pad0;
    uint16_t height1;
    uint16_t width1;
    uint16_t height2;
    uint16_t width2;
} itp_csitx_attr;           /* 14 */

KZ_API uint32_t kz_isp_sif_setup(uint32_t ctrl, const void *rec);
KZ_API uint32_t kz_isp_sif_stop(uint32_t ctrl, uint32_t port);
KZ_API uint32_t tpg_bar_setup(const sif_tpg_attr *rec);
KZ_API uint32_t isp_gbl_dvp_enable_set(uint32_t value);
KZ_API uint32_t isp_gbl_bt_enable_set(uint32_t value);
KZ_API uint32_t isp_set_ife_sub_pipe_sel(uint32_t pipe, const uint8_t fields[10]);
KZ_API uint32_t isp_get_ife_sub_pipe_sel(uint32_t pipe, uint8_t fields[10]);
KZ_API uint32_t isp_ife_top_csitx_mux_set(uint32_t pipe, const uint8_t fields[9]);
KZ_API uint32_t isp_ife_top_csitx_mux0_set(uint32_t pipe, uint32_t value);
KZ_API uint32_t isp_ife_top_csitx_mux1_set(uint32_t pipe, uint32_t value);
KZ_API uint32_t isp_ife_top_csitx_mux2_set(uint32_t pipe, uint32_t value);
KZ_API uint32_t isp_ife_top_csitx_mux_get(uint32_t pipe, uint8_t fields[9]);
KZ_API uint32_t isp_itp_top_csitx_ctrl_set(uint32_t pipe, const itp_csitx_attr *rec);
KZ_API uint32_t isp_itp_top_cfg_set(uint32_t pipe, const uint8_t fields[7]);
KZ_API uint32_t itp_top_read_int_reg(uint32_t out[10]);
KZ_API uint32_t itp_top_write_int_reg(const uint32_t in[10]);
KZ_API uint32_t ife_top_read_int_reg(uint32_t out[9]);
KZ_API uint32_t ife_top_write_int_reg(const uint32_t in[9]);
KZ_API uint32_t top_itp_hsk_setup(uint32_t pipe, const void *rec);

/* The ITP / IFE top words saved and restored, in order. */
#define ITP_TOP_SAVED_WORDS {0x80020u, 0x80030u, 0x80040u, 0x80050u, 0x80004u, 0x80008u, 0x8000Cu, 0x80060u, 0x80064u, 0x80068u}
#define IFE_TOP_SAVED_WORDS {0x20u, 0x30u, 0x40u, 0x50u, 0x04u, 0x08u, 0x0Cu, 0x6Cu, 0x70u}

#ifdef __cplusplus
}

static_assert(sizeof(sif_mipi_attr) == 104 && offsetof(sif_mipi_attr, li) == 42 && offsetof(sif_mipi_attr, img) == 56,
              "MIPI record");
static_assert(sizeof(sif_lvds_attr) == 96 && offsetof(sif_lvds_attr, li_sec) == 52 && offsetof(sif_lvds_attr, img) == 64,
              "LVDS record");
static_assert(sizeof(sif_dvp_attr) == 48 && offsetof(sif_dvp_attr, img) == 32, "DVP record");
static_assert(sizeof(sif_bt_attr) == 56 && offsetof(sif_bt_attr, img) == 38, "BT record");
static_assert(sizeof(sif_tpg_attr) == 48 && offsetof(sif_tpg_attr, vblank) == 28 && offsetof(sif_tpg_attr, stop) == 46,
              "TPG record");
static_assert(sizeof(itp_csitx_attr) == 14, "CSI transmit record");
#endif

#endif /* KZ_ISP_SIF_H */
