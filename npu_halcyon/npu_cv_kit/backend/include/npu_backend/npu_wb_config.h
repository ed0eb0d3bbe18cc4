// The register record of one warp, remap, blend/YDRC, lens-shading or wait
// job of the warp and blend unit (unit 2). Plain fixed-width fields, copied
// whole between the unit model and the planner's job lists. The same layout
// on every target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "npu_backend/job_cfg_common.h"

namespace Tarnwick {

// One address channel: a slice, destination, displacement or alpha read.
struct wb_addr_cfg_t {
    uint64_t start_addr;
    uint32_t line_length;
    uint8_t burst_length;
    uint16_t line_num_m1;
    uint16_t stride;
    uint8_t jump_en;
    uint32_t jump_thr[3];
    int32_t jump_skip[3];
};

// Four channels of 48 bytes make 192, so update_job_cfg lands on 208 after a start at 16. The CRC
// words of wb_debug_config_t follow another order, destination last, so one index cannot serve
// both.
struct wb_addr_config_t {
    wb_addr_cfg_t slice_addr;
    wb_addr_cfg_t dst_addr;
    wb_addr_cfg_t dxdy_addr;
    wb_addr_cfg_t alpha_addr;
};

struct wb_point_t {
    int32_t X;
    int32_t Y;
};

struct wb_warp_cfg_t {
    int32_t pixel_mode;
    int32_t channel_num;
    int32_t interp_mode;
    int32_t border_mode;
    uint16_t border_const;
    // There is no member for M22, so a nine-entry matrix has to be brought to eight entries before
    // it fits.
    int64_t M00, M01, M02, M10, M11, M12, M20, M21;
    int32_t corner_mode;
    wb_point_t corner[6];
    int32_t deltax0;
    int32_t deltax1;
    uint16_t dst_x_base, dst_x_upper, dst_y_base, dst_y_upper;
    uint16_t src_x_base, src_x_upper, src_y_base, src_y_upper;
    uint8_t ctrl_bit1;
    uint8_t ctrl_bit2;
    uint8_t border_line_en;
    uint8_t dst_skip_en;
    int32_t coeffx[4];
    int32_t coeffy[4];
    int32_t coeffc[4];
    // The warp record has no gain table of its own; the only mesh in a job is
    // lsc_config.warp_lsc_config.mesh_lut.
    uint8_t lsc_enable;
};

struct wb_remap_cfg_t {
    int32_t pixel_mode;
    int32_t channel_num;
    int32_t interp_mode;
    int32_t border_mode;
    uint16_t border_const;
    uint8_t dxdy_upsize_en;
    int32_t upsize_h_start;
    int32_t upsize_v_start;
    int32_t upsize_h_step;
    int32_t upsize_v_step;
    uint16_t upsize_src_height_m1;
    uint16_t upsize_src_width_m1;
    uint16_t first_byte_idx;
    uint16_t last_byte_idx;
    uint16_t line_byte_num_m1;
    uint16_t dxdy_height_m1;
    int32_t corner_mode;
    wb_point_t corner[6];
    int32_t deltax0;
    int32_t deltax1;
    uint8_t dxdy_lsft_bits;
    int16_t dx_offset;
    int16_t dy_offset;
    uint16_t dst_x_base, dst_x_upper, dst_y_base, dst_y_upper;
    uint16_t src_x_base, src_x_upper, src_y_base, src_y_upper;
    uint8_t ctrl_bit1;
    uint8_t ctrl_bit2;
    uint8_t border_line_en;
    uint8_t dst_skip_en;
    int32_t coeffx[4];
    int32_t coeffy[4];
    int32_t coeffc[4];
    uint8_t lsc_enable;
};

struct wb_blend_cfg_t {
    uint16_t dst_height_base, dst_height_upper, dst_width_base, dst_width_upper;
    uint8_t mask1_gen_en;
    uint8_t mask_ch_repeat_en;
    uint8_t mask_ext_en;
    uint8_t mask_ext_dual;
    uint8_t alpha_clip_en;
    uint8_t mask_frac_bits;
    uint16_t first_byte_idx;
    uint16_t last_byte_idx;
    uint16_t line_byte_num_m1;
    uint16_t mask_height_m1;
    uint8_t mask_upsize_en;
    int32_t upsize_h_start;
    int32_t upsize_v_start;
    // Unsigned here, while wb_remap_cfg_t keeps its steps as int32_t; a step of -1 copied across
    // would read 4294967295.
    uint32_t upsize_h_step;
    uint32_t upsize_v_step;
    uint16_t upsize_src_height_m1;
    uint16_t upsize_src_width_m1;
    uint16_t upsize_dst_height_m1;
    uint16_t upsize_dst_width_m1;
    uint8_t mask_byr2rggb_en;
    uint16_t byr2rggb_src_height_m1;
    uint16_t byr2rggb_src_width_m1;
    uint32_t blend_pre_offset0;
    uint32_t blend_pre_offset1;
    uint32_t blend_post_offset;
    uint8_t mask0_ratio;
    uint8_t mask1_ratio;
    uint8_t blend_line_border_en;
    // Four ranges with start, xstep and ystep of eight entries each: 4 x 3 x 8 = 96 words, or 384
    // of this record's 456 bytes.
    int32_t range0_start[8], range1_start[8], range2_start[8], range3_start[8];
    int32_t range0_xstep[8], range1_xstep[8], range2_xstep[8], range3_xstep[8];
    int32_t range0_ystep[8], range1_ystep[8], range2_ystep[8], range3_ystep[8];
};

struct wb_ydrc_cfg_t {
    uint8_t ydrc_or_drc;
    uint16_t src_height_base, src_height_upper, src_width_base, src_width_upper;
    uint8_t extra_top;
    uint8_t extra_btm;
    uint8_t extra_left;
    uint8_t extra_right;
    uint32_t pre_offset;
    uint32_t post_offset;
    uint8_t y_coeff[5];
    uint32_t y_ratio;
    // The length matches the records of create_ydrc_lut_table, which take words 0 to 255 from
    // 0x070 writes and word 256 from the 0x06e write.
    uint32_t lut[257];
    uint8_t dither_en;
    uint8_t dither_clear;
    uint16_t dither_scale;
    uint16_t dither_lsfr_pix0[2];
    uint16_t dither_lsfr_pix1[2];
    uint16_t dither_lsfr_pix2[2];
    uint16_t dither_lsfr_pix3[2];
    uint16_t dither_pmask_16bit[4];
    uint16_t dither_pmask_15bit[4];
    uint16_t clip_value[4];
};

struct wb_blend_ydrc_cfg_t {
    int32_t pixel_mode;
    int32_t channel_num;
    uint16_t src_height_base, src_height_upper, src_width_base, src_width_upper;
    uint16_t wb0_clip_value[4];
    uint16_t wb1_clip_value[4];
    uint32_t src0_ratio;
    uint32_t src1_ratio;
    int32_t src0_offset;
    int32_t src1_offset;
    uint32_t src0_clip_value[4];
    uint32_t src1_clip_value[4];
    // Blending and YDRC share mode 2, so wp_mode alone does not tell which of them is on; this
    // flag and ydrc_enable do.
    uint8_t blend_enable;
    wb_blend_cfg_t blend_config;
    uint8_t ydrc_enable;
    wb_ydrc_cfg_t ydrc_config;
};

// The lens-shading mesh: 16 rows x 20 columns x 4 gains.
struct wb_warp_lsc_cfg_t {
    uint16_t height_base, width_base, height_upper, width_upper;
    uint8_t mesh_startx, mesh_starty, mesh_endx, mesh_endy;
    uint16_t startx, starty;
    uint16_t small_block_w, small_block_h;
    uint32_t delta_size;
    uint16_t cliped_value[4];
    // Row major: a row spans 20 x 4 = 80 words, so [1][0][0] is word 80 of 1280. The table takes
    // 5120 of the job record's 7520 bytes.
    uint32_t mesh_lut[16][20][4];
};

struct wb_lsc_cfg_t {
    int32_t pixel_mode;
    int32_t channel_num;
    wb_warp_lsc_cfg_t warp_lsc_config;
};

// The expected CRCs of a job's channels as the test bench reads them; the
// loaders leave them 0, and the text dump prints the unit's `crc_wb` words
// under these names.
struct wb_debug_config_t {
    uint32_t slice_crc;
    uint32_t dxdy_crc;
    uint32_t alpha_crc;
    uint32_t dst_crc;
};

// The sub-records of all modes lie side by side rather than in a union, so a job has the same size
// whatever its mode. npu_wb::load clears the record first, which keeps values of the previous job
// out of the next.
struct npu_wb_config_t {
    uint32_t eu_id;
    // 0 warp, 1 remap, 2 blend and/or YDRC, 3 lens shading only, 4 wait.
    uint32_t wp_mode;
    // These two bytes sit at 8 and 9; the 64-bit addresses that follow need alignment 8, so 10 to
    // 15 are padding, and a byte flag added there would pass the offset checks below.
    uint8_t ydrc_lut_update_en;
    uint8_t lsc_mesh_update_en;
    wb_addr_config_t wb_addr_config;
    update_job_cfg_t update_job_cfg;
    wait_job_cfg_t wait_job_cfg;
    // Set by the register writer when it emits the wait of a wait record.
    uint32_t wait_emitted;
    skip_cfg_t skip_cfg;
    wb_warp_cfg_t warp_config;
    wb_remap_cfg_t remap_config;
    wb_blend_ydrc_cfg_t blend_ydrc_config;
    wb_lsc_cfg_t lsc_config;
    wb_debug_config_t wb_debug_config;
};

// Records pass through the untyped pointers of getCfg and setCfg, so they must survive a byte
// copy; a std::string or std::vector member would fail here. Standard layout also makes the
// offsetof checks below well defined.
static_assert(std::is_trivially_copyable<npu_wb_config_t>::value && std::is_standard_layout<npu_wb_config_t>::value,
              "job records are copied whole");
// The members end at byte 44 and are padded to 48 because uint64_t aligns to 8; an ABI that aligns
// it to 4 inside structs, such as 32-bit x86 Linux, stops the build here.
static_assert(sizeof(wb_addr_cfg_t) == 48 && alignof(wb_addr_cfg_t) == 8, "address channel layout");
static_assert(sizeof(npu_wb_config_t) == 7520, "npu_wb_config_t layout");
// Only top-level members are pinned: a changed size of wb_warp_cfg_t (224 bytes, 280 to 504) is
// caught, while two fields of the same type swapped inside it are not.
static_assert(offsetof(npu_wb_config_t, ydrc_lut_update_en) == 8 && offsetof(npu_wb_config_t, lsc_mesh_update_en) == 9 &&
                  offsetof(npu_wb_config_t, wb_addr_config) == 16 && offsetof(npu_wb_config_t, update_job_cfg) == 208 &&
                  offsetof(npu_wb_config_t, wait_job_cfg) == 228 && offsetof(npu_wb_config_t, wait_emitted) == 252 &&
                  offsetof(npu_wb_config_t, skip_cfg) == 256 && offsetof(npu_wb_config_t, warp_config) == 280 &&
                  offsetof(npu_wb_config_t, remap_config) == 504 && offsetof(npu_wb_config_t, blend_ydrc_config) == 692 &&
                  offsetof(npu_wb_config_t, lsc_config) == 2344 &&
                  offsetof(npu_wb_config_t, wb_debug_config) == 7504,
              "npu_wb_config_t top-level offsets");

} // namespace Tarnwick
