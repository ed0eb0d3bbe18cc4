// The warp and blend unit register writer: one job record becomes a job
// image of its kind (register-ready values, the parts the kind does not take
// left 0) and then the register writes of a warp, remap, blend/YDRC or
// lens-shading job in the queue of unit 2; beside it the register forms no
// job writer uses, the register shadow and the diagnostics of a live warp
// register block.
#pragma once

#include <cstdint>

#include "npu_backend/kz_npu.h"
#include "npu_backend/npu_wb_config.h"

namespace Tarnwick {

// One address channel, register-ready.
struct warp_chn_img_t {
    uint32_t start;       // the address in 16-byte units (bits 4-34)
    uint32_t line_length;
    uint32_t burst_length;
    uint32_t stride;
    uint32_t line_count;  // line_num_m1 + 1, in 16 bits
    uint32_t jump_en;
    uint32_t jump_thr[3];  // in 16-byte units
    uint32_t jump_skip[3]; // in 16-byte units, two's complement
};

// The job image of one kind.
struct warp_job_img_t {
    uint32_t kind; // register 0x04b: 0 warp, 1 remap, 2 blend, 3 lens shading
    warp_chn_img_t slice, dst, dxdy, alpha;
    wb_warp_cfg_t warp;
    wb_remap_cfg_t remap;
    wb_blend_ydrc_cfg_t blend;
    uint8_t ydrc_lut_update_en;
    uint8_t lsc_mesh_update_en;
    int32_t lsc_pixel_mode;
    int32_t lsc_channel_num;
    wb_warp_lsc_cfg_t lsc;
    uint16_t lsc_width;  // width_upper - width_base
    uint16_t lsc_height; // height_upper - height_base
};

void wb_cfg_to_warp(const npu_wb_config_t *cfg, warp_job_img_t *img);
void wb_cfg_to_remap(const npu_wb_config_t *cfg, warp_job_img_t *img);
void wb_cfg_to_blend(const npu_wb_config_t *cfg, warp_job_img_t *img);
void wb_cfg_to_lsc(const npu_wb_config_t *cfg, warp_job_img_t *img);

// Each ends with register 0x04c <- 1 and the fence.
void warp_create_warp(warp_dev_t *dev, const warp_job_img_t *img);
void warp_create_remap(warp_dev_t *dev, const warp_job_img_t *img);
void warp_create_blend(warp_dev_t *dev, const warp_job_img_t *img);
void warp_create_lsc(warp_dev_t *dev, const warp_job_img_t *img);

// Register forms no job writer uses.
void warp_write_four_words(warp_dev_t *dev, const uint32_t words[4]);
void warp_write_two_words(warp_dev_t *dev, const uint32_t words[2]);
void warp_write_ccm(warp_dev_t *dev, const uint32_t mat[8], const uint32_t offset[4]);
void warp_write_table(warp_dev_t *dev, uint16_t first, uint16_t second, const uint32_t table[257],
                      const uint32_t a[16], const uint32_t b[16]);

// The register shadow: 1 when a write of `value` to `reg` is needed.
void warp_shadow_init(warp_dev_t *dev);
int warp_shadow_check(warp_dev_t *dev, uint32_t table, uint32_t reg, uint32_t value);

// Diagnostics of the live register block at the device's register block
// address; each read is a fresh load.
struct warp_version_t {
    uint32_t major, minor, stage;
};
warp_version_t warp_get_version(warp_dev_t *dev);
// Flags 0-4 of the status word; the result is flag 4.
uint32_t warp_get_status(warp_dev_t *dev, uint8_t flags[5]);
// The two status words (to `out` when given); the result is the second.
uint32_t warp_get_status_words(warp_dev_t *dev, uint32_t *out);
void warp_check_error_id(warp_dev_t *dev, uint32_t error_id);
void warp_error_handler(warp_dev_t *dev);
void warp_read_statistic(warp_dev_t *dev);
uint32_t warp_wait_done(warp_dev_t *dev);
int64_t warp_time_us();

} // namespace Tarnwick
