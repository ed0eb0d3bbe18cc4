// The register record of one DMA job (units 3 and 4). Plain, fixed-width and
// naturally aligned: it is copied whole, printed into test-bench headers and
// compared across the host and the ARMv7 target, where 64-bit fields align
// to 8 as well, so the layout is the same on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "npu_backend/job_cfg_common.h"

namespace Tarnwick {

// Lays out one DMA job as nested plain structs, with no pointers and no methods: every table sits
// inline, so copying the outer record carries the whole job. teng_job_cfg_t at the end puts the
// job header, wait, update and skip parts around one teng_stream_cfg_t, which holds one group of
// settings per block. Field order and width are the contract here, because the record is shared as
// memory between targets. The static asserts after the last struct pin the total size and the
// top-level offsets, so most layout changes stop the build, but a swap of equal-sized fields
// inside a group does not.
struct dma_control_cfg_t {
    uint32_t DMA_ID;
    // Holds words 1 to 3, so that DMA_CMD_QUEUE_TAIL lands at byte 16.
    uint32_t Reserved_00000004[3];
    uint32_t DMA_CMD_QUEUE_TAIL;
    uint32_t DMA_QUEUE_START_ADDR;
    uint32_t DMA_QUEUE_CONF;
    uint32_t Reserved_00000007;
    uint32_t DMA_CONTROL;
};

struct dma_rdma_common_cfg_t {
    uint8_t rdma_boundary_max;
    uint8_t rdma_cmd_len_max;
    uint16_t rdma_cmd_patten;
    uint16_t rdma_bytes_max;
    uint8_t rdma_start_id;
    uint8_t rdma_src_sel;
};

// The 64-bit address needs offset 8, so four bytes of padding follow rdma0_bytes_max. The fields
// end at byte 44 and the struct rounds up to 48.
struct dma_rdma0_cfg_t {
    uint32_t rdma0_bytes_max;
    uint64_t rdma0_start_addr;
    // Only this stride has 64 bits. The other three wrap at 4294967296, and all four are unsigned,
    // unlike the signed strides of dma_chn_cfg_t.
    uint64_t rdma0_stride_0;
    uint32_t rdma0_stride_1;
    uint32_t rdma0_stride_2;
    uint32_t rdma0_stride_3;
    uint16_t rdma0_num_0_max;
    uint16_t rdma0_num_1_max;
    uint16_t rdma0_num_2_max;
    uint16_t rdma0_num_3_max;
};

struct dma_wdma_common_cfg_t {
    uint8_t wdma_boundary_max;
    uint8_t wdma_cmd_len_max;
    uint16_t wdma_cmd_patten;
    uint16_t wdma_bytes_max;
    uint8_t wdma_start_id;
};

struct dma_wdma0_cfg_t {
    uint32_t wdma0_bytes_max;
    uint64_t wdma0_start_addr;
    uint64_t wdma0_stride_0;
    uint32_t wdma0_stride_1;
    uint32_t wdma0_stride_2;
    uint32_t wdma0_stride_3;
    uint16_t wdma0_num_0_max;
    uint16_t wdma0_num_1_max;
    uint16_t wdma0_num_2_max;
    uint16_t wdma0_num_3_max;
};

// Each flag is a whole word, 28 of them in 112 bytes. Unlike the one-bit flags of the FMA structs,
// a value other than 0 or 1 is stored here unchanged.
struct dma_enables_cfg_t {
    uint32_t rdma0_en;
    uint32_t rbyte_en;
    uint32_t rgb_pack_en;
    uint32_t pack_en;
    uint32_t extr_en;
    uint32_t padding_en;
    uint32_t rggb_en;
    uint32_t bilinear_en;
    uint32_t unpack_en;
    uint32_t rgb0_unpack_en;
    uint32_t area_en;
    uint32_t affine_en;
    uint32_t ccm_en;
    uint32_t yuv_format_en;
    uint32_t wdma0_en;
    uint32_t rdma0_sub_en;
    uint32_t wdma0_sub_en;
    uint32_t haar_en;
    uint32_t fma_en;
    uint32_t rdma_stream_en;
    uint32_t rdma_stats_en;
    uint32_t stream_stats_en;
    uint32_t rdma1_en;
    uint32_t rdma2_en;
    uint32_t rdma3_en;
    uint32_t wdma1_en;
    uint32_t null_en;
    uint32_t transpos_en;
};

// Seventeen halfwords make 34 bytes. The next group needs 4-byte alignment, so two bytes of
// padding follow this one in the stream record.
struct dma_mux_sel_cfg_t {
    uint16_t dma_mux_rdma;
    uint16_t dma_mux_rbyte;
    uint16_t dma_mux_rgb_pack;
    uint16_t dma_mux_pack;
    uint16_t dma_mux_extr;
    uint16_t dma_mux_padding;
    uint16_t dma_mux_rggb;
    uint16_t dma_mux_bilinear;
    uint16_t dma_mux_unpack;
    uint16_t dma_mux_rgb0_unpack;
    uint16_t dma_mux_area;
    uint16_t dma_mux_affine;
    uint16_t dma_mux_ccm;
    uint16_t dma_mux_yuv;
    uint16_t dma_mux_haar;
    uint16_t dma_mux_fma;
    uint16_t dma_mux_transpos;
};

// The address and strides are 32 bits wide here, so a 64-bit value taken from dma_rdma0_cfg_t
// loses everything above bit 31.
struct dma_rdma0_sub_cfg_t {
    // Half the width of rdma0_bytes_max: 65535 is the largest count it holds, and 65536 would
    // store 0.
    uint16_t rdma0_sub_bytes_max;
    uint8_t rdma0_sub_src_sel;
    uint32_t rdma0_sub_start_addr;
    uint32_t rdma0_sub_stride_0;
    uint32_t rdma0_sub_stride_1;
    uint32_t rdma0_sub_stride_2;
    uint32_t rdma0_sub_stride_3;
    uint16_t rdma0_sub_num_0_max;
    uint16_t rdma0_sub_num_1_max;
    uint16_t rdma0_sub_num_2_max;
    uint16_t rdma0_sub_num_3_max;
};

// Without a source select, two padding bytes follow the first field, which still puts the start
// address at byte 4 as in dma_rdma0_sub_cfg_t.
struct dma_wdma0_sub_cfg_t {
    uint16_t wdma0_sub_bytes_max;
    uint32_t wdma0_sub_start_addr;
    uint32_t wdma0_sub_stride_0;
    uint32_t wdma0_sub_stride_1;
    uint32_t wdma0_sub_stride_2;
    uint32_t wdma0_sub_stride_3;
    uint16_t wdma0_sub_num_0_max;
    uint16_t wdma0_sub_num_1_max;
    uint16_t wdma0_sub_num_2_max;
    uint16_t wdma0_sub_num_3_max;
};

struct dma_dones_cfg_t {
    uint32_t frame_wdone_info;
    uint8_t frame_wdone_isp;
    uint8_t frame_rdone_isp1;
    uint8_t frame_rdone_isp2;
};

struct dma_pack_cfg_t {
    uint32_t pack_data_mode;
    uint32_t pack_pad_mode;
};

struct dma_extract_cfg_t {
    uint8_t dma_extr_sel;
    uint8_t dma_extr_inch;
    uint8_t dma_extr_outch;
    uint8_t dma_extr_rate;
};

struct dma_byr2rggb_cfg_t {
    uint16_t bayer_cycle_max;
    uint16_t bayer_line_max;
    uint8_t bayer_data_width;
    uint8_t bayer_select_func;
    uint8_t bayer_format;
    uint8_t bayer_bgr0_enable;
};

struct dma_resize_cfg_t {
    uint8_t area_channel_bit;
    uint8_t area_pixel_exp;
    uint8_t area_line_exp;
    uint8_t area_mask;
    uint16_t area_input_line_max;
    uint16_t area_input_cycle_max;
    // The eight mask values are separate members and not an array, so code has to name each one
    // and cannot index them.
    uint16_t area_mask_value0;
    uint16_t area_mask_value1;
    uint16_t area_mask_value2;
    uint16_t area_mask_value3;
    uint16_t area_mask_value4;
    uint16_t area_mask_value5;
    uint16_t area_mask_value6;
    uint16_t area_mask_value7;
};

// Holds coefficient set 0 alone. Sets 1 to 3 and the sign words of all four are in
// dma_affine1_cfg_t, so a change to the affine settings usually touches both groups.
struct dma_affine0_cfg_t {
    uint16_t affine_k0;
    uint16_t affine_max0;
    int64_t affine_b0;
};

struct dma_unpack_cfg_t {
    uint8_t unpack_data_mode;
    uint8_t unpack_pad_mode;
};

struct dma_rgb_unpack_pack_cfg_t {
    uint32_t rgb_pack_data_mode;
    uint32_t rgb0_unpack_data_mode;
};

struct dma_padding_cfg_t {
    uint16_t padding_hdr_len;
    uint16_t padding_data_len;
    uint16_t padding_footer_len;
    uint16_t padding_top_line;
    uint16_t padding_data_line;
    uint16_t padding_bottom_line;
    uint16_t padding_const;
    uint16_t padding_bytes_max;
    uint16_t padding_offset;
    uint16_t latch_patten_en;
    uint16_t latch_patten;
    uint16_t latch_patten_cycle_max;
};

struct dma_bilinear_cfg_t {
    uint32_t bilinear_effect_cycle_max;
    uint8_t bilinear_channel_bit;
    uint8_t bilinear_unused_pixel;
    uint8_t bilinear_tail_cycle;
    uint8_t bilinear_repeat_first_pixel;
    uint8_t bilinear_repeat_first_line;
    uint8_t bilinear_repeat_last_line;
    uint8_t bilinear_last_mask;
    uint16_t bilinear_input_cycle_max;
    uint16_t bilinear_input_line_max;
    uint16_t bilinear_output_cycle_max;
    uint16_t bilinear_output_line_max;
    uint32_t bilinear_v_offset;
    uint64_t bilinear_v_step;
    // Offset 0 has 32 bits and offsets 1 to 3 have 64, so the four cannot be treated as one array.
    // Four bytes of padding follow this one.
    uint32_t bilinear_h_offset_0;
    uint64_t bilinear_h_offset_1;
    uint64_t bilinear_h_offset_2;
    uint64_t bilinear_h_offset_3;
    uint64_t bilinear_h_step;
    uint64_t bilinear_h_step_large;
    uint16_t bilinear_mask_value0;
    uint16_t bilinear_mask_value1;
    uint16_t bilinear_mask_value2;
    uint16_t bilinear_mask_value3;
    uint16_t bilinear_mask_value4;
    uint16_t bilinear_mask_value5;
    uint16_t bilinear_mask_value6;
    uint16_t bilinear_mask_value7;
};

struct dma_yuv_formatter_cfg_t {
    uint16_t yuv_input_cycle_max;
    uint16_t yuv_input_line_max;
    uint16_t yuv_output_cycle_max;
    uint16_t yuv_output_line_max;
    uint8_t yuv_format;
    uint8_t yuv_data_width;
    uint8_t yuv_select_func;
};

struct dma_ccm_cfg_t {
    uint8_t ccm_data_width;
    uint8_t ccm_precision;
    uint8_t ccm_C_exp;
    uint8_t ccm_B_exp;
    uint8_t ccm_input_signed;
    uint8_t ccm_output_signed;
    uint16_t ccm_cycle_max;
    uint16_t ccm_line_max;
    // Within each run of four the last letter stays fixed while the middle one goes B, G, R, X.
    // The second member is therefore CGB and not CBG, which matters when a matrix is copied in by
    // position. Each coefficient holds -32768 to 32767.
    int16_t ccm_CBB;
    int16_t ccm_CGB;
    int16_t ccm_CRB;
    int16_t ccm_CXB;
    int16_t ccm_CBG;
    int16_t ccm_CGG;
    int16_t ccm_CRG;
    int16_t ccm_CXG;
    int16_t ccm_CBR;
    int16_t ccm_CGR;
    int16_t ccm_CRR;
    int16_t ccm_CXR;
    int16_t ccm_CBX;
    int16_t ccm_CGX;
    int16_t ccm_CRX;
    int16_t ccm_CXX;
    // The biases are 32-bit, twice the width of the coefficients. Two bytes of padding before this
    // one put it at byte 44.
    int32_t ccm_biasB;
    int32_t ccm_biasG;
    int32_t ccm_biasR;
    int32_t ccm_biasX;
};

struct dma_affine1_cfg_t {
    uint16_t affine_k1;
    uint16_t affine_max1;
    int64_t affine_b1;
    uint16_t affine_k2;
    uint16_t affine_max2;
    int64_t affine_b2;
    uint16_t affine_k3;
    uint16_t affine_max3;
    int64_t affine_b3;
    // Sign words 0 to 3 include set 0, whose other values are in dma_affine0_cfg_t.
    uint32_t affine_sign0;
    uint32_t affine_sign1;
    uint32_t affine_sign2;
    uint32_t affine_sign3;
};

struct dma_statistic_cfg_t {
    uint8_t statistic_en;
    uint8_t crc_en;
    uint8_t statistic_eu_id_dest;
};

struct dma_rbyte_cfg_t {
    uint16_t rbyte_bubble_byte;
    uint8_t rbyte_stride;
    uint16_t rbyte_input_valid_byte_max;
    uint16_t rbyte_output_valid_byte_max;
    uint32_t rbyte_line_max;
};

struct dma_resize_signed_cfg_t {
    uint16_t bilinear_signed_enable;
    uint16_t area_signed_enable;
};

struct dma_haar_cfg_t {
    uint8_t haar_update;
    uint8_t haar_cmd_mode_type;
    uint8_t haar_use_blend_weight;
    uint16_t haar_cmd_tile_index_max;
    uint8_t haar_blend_switch;
    uint16_t haar_param_offset;
    uint32_t haar_param_kp_0;
    uint32_t haar_param_kp_1;
    uint32_t haar_param_bg_0;
    uint32_t haar_param_bg_1;
    uint32_t haar_param_kp_sp_0;
    uint32_t haar_param_kp_sp_1;
    uint32_t haar_param_bg_sp_0;
    uint32_t haar_param_bg_sp_1;
    // The table below takes its 256 bytes in the record whatever this flag holds.
    uint8_t haar_ftz_update;
    uint16_t haar_ftz_data[128];
    uint8_t haar_alpha_weight_update;
    uint32_t haar_alpha_weight_data0[16];
    uint32_t haar_alpha_weight_data1[16];
    uint32_t haar_alpha_weight_data2[16];
    uint32_t haar_alpha_weight_data3[16];
    // A full word, where the matching alpha weight flag is one byte.
    uint32_t haar_shrinkage_weight_update;
    uint32_t haar_shrinkage_weight_data0[16];
    uint32_t haar_shrinkage_weight_data1[16];
    uint32_t haar_shrinkage_weight_data2[16];
    uint32_t haar_shrinkage_weight_data3[16];
};

struct dma_transpos_cfg_t {
    uint8_t mode;
};

// Three parallel arrays: the depth, start and end of one entry share the same index, 0 to 3.
struct dma_reorder_cfg_t {
    uint16_t reorder_depth[4];
    uint16_t reorder_start_addr[4];
    uint16_t reorder_end_addr[4];
};

// --- The fused multiply-add block -----------------------------------------

struct fma_split_cfg_t {
    uint8_t split_ch_en[4];
    uint16_t split_ch_cycle_max[4];
};

struct fma_sel_cfg_t {
    // Five one-bit flags share this byte. Assignment keeps only bit 0, so storing 2 leaves 0;
    // reduce a condition to 0 or 1 first.
    uint8_t res0_alu_en : 1;
    uint8_t res0_wdma_en : 1;
    uint8_t res1_stats_en : 1;
    uint8_t stats_fma_en : 1;
    uint8_t stats_wdma_en : 1;
    uint16_t sel[10];
};

struct fma_adder_cfg_t {
    uint8_t en : 1;
    // Two bits hold 0 to 3; a 4 would be stored as 0.
    uint8_t op : 2;
    uint8_t a_sel : 1;
    uint8_t b_sel : 1;
    uint32_t comp_greater;
    uint32_t comp_equal;
    uint32_t comp_less;
    // The words are unsigned integers, so assigning a float converts its value: 1.5 stores 1. To
    // keep a float's bit pattern, copy its bytes.
    uint32_t consts[8];
};

struct fma_mult_cfg_t {
    uint8_t en : 1;
    uint8_t a_sel : 1;
    // Two bits wide, where the adder and the divider have a one-bit b_sel.
    uint8_t b_sel : 2;
    uint32_t consts[8];
};

struct fma_div_cfg_t {
    uint8_t en : 1;
    uint8_t a_sel : 1;
    uint8_t b_sel : 1;
    uint32_t consts[8];
};

struct fma_idrc_teng_cfg_t {
    uint16_t input_signed;
    uint16_t output_signed;
    uint16_t sel;
    uint16_t ch_bit;
    uint16_t position[4][16];
    // Steps are 64-bit here but 32-bit in potato_idrc_cfg_t, so moving a table between the two
    // needs a copy element by element, not of raw bytes.
    uint64_t step[4][16];
    // Each of the four tables has 257 entries, with indices 0 to 256. An 8-bit loop counter cannot
    // reach the last one.
    uint16_t lut_data[4][257];
    uint8_t lut_index;
    uint8_t lut_replace;
};

struct fma_idrc_cfg_t {
    uint8_t en : 1;
    uint8_t src_offset[8];
    // The array above ends the bit-field run, so these flags start a new byte at offset 9 instead
    // of sharing the one that holds en.
    uint8_t src_ch_mode : 1;
    uint8_t res_ch_mode : 1;
    uint8_t sqrt_en : 1;
    uint8_t exp_epsilon;
    fma_idrc_teng_cfg_t teng_cfg;
};

struct fma_brd_cfg_t {
    uint8_t pixel_brd_en;
    uint8_t line_brd_en;
    uint32_t pixel_repeat_max;
    uint32_t pixel_ch_mode;
    uint32_t pixel_ch_max;
    uint32_t line_cycle_max;
    uint32_t window_repeat_max;
    uint32_t window_stride_max;
    uint32_t window_cycle_max;
    uint32_t window_num_max;
};

struct fma_stats_inner_cfg_t {
    uint32_t cycle_max;
    // Three bits hold 0 to 7, in the same byte as abs_en.
    uint8_t fun_type : 3;
    uint8_t abs_en : 1;
    uint32_t HW_max;
    uint32_t C_type;
    uint32_t K_fp;
    uint32_t cmp_value;
};

struct fma_stats_cfg_t {
    uint8_t en : 1;
    fma_brd_cfg_t brd_cfg;
    fma_stats_inner_cfg_t stats_cfg;
    uint16_t src_offset[8];
};

struct fma_crs_cfg_t {
    fma_sel_cfg_t sel_cfg;
    fma_adder_cfg_t adder_cfg;
    fma_mult_cfg_t mult_cfg;
    fma_div_cfg_t div_cfg;
    fma_idrc_cfg_t idrc_cfg;
    fma_stats_cfg_t stats_cfg;
};

struct fma_data_gen_cfg_t {
    uint8_t src_stats_en : 1;
    uint8_t src_fma_en : 1;
    uint8_t src_ch_mode[4];
    uint8_t line_brd_en[4];
    uint8_t pixel_brd_en[4];
    uint32_t pixel_repeat_max[4];
    uint8_t pixel_ch_mode[4];
    uint32_t pixel_ch_max[4];
    // Narrower than line_cycle_max in fma_brd_cfg_t, which has 32 bits: a value of 65536 fits
    // there but becomes 0 here.
    uint16_t line_cycle_max[4];
    uint32_t window_cycle_max[4];
    uint32_t window_num_max[4];
    uint32_t window_stride_max[4];
    uint32_t window_repeat_max[4];
    // One flat array of 32, while the other arrays in this struct have four entries, so its index
    // is not theirs.
    uint16_t src_offset[32];
};

struct fma_res_cfg_t {
    uint32_t ch_mode : 3;
    // Sixteen bits beside the three of ch_mode, so the largest value is 65535.
    uint32_t ch_max : 16;
    uint8_t exp_offset[8];
    uint16_t data_offset[8];
};

struct fma_cfg_t {
    fma_split_cfg_t split_cfg;
    fma_crs_cfg_t crs_cfg;
    fma_data_gen_cfg_t data_gen_cfg;
    fma_res_cfg_t res_cfg;
    fma_res_cfg_t stats_out_cfg;
};

// Read channels 1 to 3 and write channel 1 of the FMA block.
struct dma_chn_cfg_t {
    uint64_t start_addr;
    uint32_t byte_max;
    // Signed, so a channel can describe steps towards lower addresses.
    int64_t stride[4];
    uint32_t num_max[4];
    uint8_t start_id;
    uint8_t src_sel;
    uint8_t boundary_max;
};

struct dma_jump_cfg_t {
    uint32_t jump_en;
    // Skips are signed and thresholds unsigned; mixing the two in 32-bit arithmetic turns a skip
    // of -16 into 4294967280. Skips also come before thresholds, the reverse of the potato
    // records, so fill these by name and not by position.
    int32_t jump_skip[3];
    uint32_t jump_thr[3];
};

struct teng_fbc_cfg_t {
    uint8_t aw_tile_width_0;
    uint8_t aw_raw_bits_depth_0;
    uint16_t aw_hor_subimage_subtile_num_0;
    uint16_t aw_subimage_subtile_start_pos_x_0;
    uint16_t aw_hor_subtile_num_0;
    uint8_t aw_tile_width_1;
    uint8_t aw_raw_bits_depth_1;
    uint16_t aw_hor_subimage_subtile_num_1;
    uint16_t aw_subimage_subtile_start_pos_x_1;
    uint16_t aw_hor_subtile_num_1;
    uint16_t aw_subimage_tile_start_pos_y_0;
    uint16_t aw_subimage_tile_start_pos_y_1;
    uint8_t fbc_en;
    uint8_t fbdc_en;
    uint8_t aw_req_property_0;
    uint8_t aw_req_property_1;
    uint8_t ar_req_property_0;
    uint8_t ar_req_property_1;
    uint8_t ar_tile_width_0;
    uint8_t ar_raw_bits_depth_0;
    uint16_t ar_hor_subtile_num_0;
    uint16_t ar_hor_tile_start_pos_0;
    uint16_t ar_ver_tile_start_pos_0;
    uint8_t ar_tile_width_1;
    uint8_t ar_raw_bits_depth_1;
    uint16_t ar_hor_subtile_num_1;
    uint16_t ar_hor_tile_start_pos_1;
    uint16_t ar_ver_tile_start_pos_1;
};

struct crc_cfg_t {
    // Four read and two write words, as many as the rdma0 to rdma3 and wdma0 to wdma1 enables.
    uint32_t rdma_crc[4];
    uint32_t wdma_crc[2];
};

// Member order fixes every offset inside the 5376 bytes of this record, of which fma_cfg alone
// takes 3216. Moving or resizing a group shifts those after it.
struct teng_stream_cfg_t {
    dma_control_cfg_t dma_control_cfg;
    dma_rdma_common_cfg_t dma_rdma_common_cfg;
    dma_rdma0_cfg_t dma_rdma0_cfg;
    dma_wdma_common_cfg_t dma_wdma_common_cfg;
    dma_wdma0_cfg_t dma_wdma0_cfg;
    dma_enables_cfg_t dma_enables_cfg;
    dma_mux_sel_cfg_t dma_mux_sel_cfg;
    dma_rdma0_sub_cfg_t dma_rdma0_sub_cfg;
    dma_wdma0_sub_cfg_t dma_wdma0_sub_cfg;
    dma_dones_cfg_t dma_dones_cfg;
    dma_pack_cfg_t dma_pack_cfg;
    dma_extract_cfg_t dma_extract_cfg;
    dma_byr2rggb_cfg_t dma_byr2rggb_cfg;
    dma_resize_cfg_t dma_resize_cfg;
    dma_affine0_cfg_t dma_affine0_cfg;
    dma_unpack_cfg_t dma_unpack_cfg;
    dma_rgb_unpack_pack_cfg_t dma_rgb_unpack_pack_cfg;
    dma_padding_cfg_t dma_padding_cfg;
    dma_bilinear_cfg_t dma_bilinear_cfg;
    dma_yuv_formatter_cfg_t dma_yuv_formatter_cfg;
    dma_ccm_cfg_t dma_ccm_cfg;
    dma_affine1_cfg_t dma_affine1_cfg;
    dma_statistic_cfg_t dma_statistic_cfg;
    dma_rbyte_cfg_t dma_rbyte_cfg;
    dma_resize_signed_cfg_t dma_resize_signed_cfg;
    dma_haar_cfg_t dma_haar_cfg;
    dma_transpos_cfg_t dma_transpos_cfg;
    dma_reorder_cfg_t dma_reorder_cfg;
    fma_cfg_t fma_cfg;
    // The index is the channel number less one: read channel 1 is entry 0 and channel 3 is entry
    // 2. Channel 0 has its own group, dma_rdma0_cfg.
    dma_chn_cfg_t fma_rdma_cfg[3];
    dma_chn_cfg_t wdma1_cfg;
    dma_jump_cfg_t fma_rdma_jump_cfg[3];
    dma_jump_cfg_t wdma1_jump_cfg;
    dma_jump_cfg_t dma_rdma0_jump_cfg[2];
    dma_jump_cfg_t dma_wdma0_jump_cfg[2];
    teng_fbc_cfg_t teng_fbc_cfg;
    crc_cfg_t crc_cfg;
};

using dma_stream_cfg_t = teng_stream_cfg_t;

struct teng_job_cfg_t {
    uint32_t eu_id;
    uint32_t dma_cmd_type;
    wait_job_cfg_t wait_job_cfg;
    // Ends at byte 36; four bytes of padding then bring hw_dma_config to its 8-byte boundary at
    // 40.
    uint32_t wait_emitted;
    teng_stream_cfg_t hw_dma_config;
    update_job_cfg_t update_job_cfg;
    skip_cfg_t skip_cfg;
};

// A member with its own copy constructor, such as a std::string or std::vector, fails here.
// Standard layout is also what makes the offsetof checks below well defined.
static_assert(std::is_trivially_copyable<teng_job_cfg_t>::value && std::is_standard_layout<teng_job_cfg_t>::value,
              "teng_job_cfg_t is copied whole");
// Stops the build on a target that aligns 64-bit integers to 4, where the padding and so the
// offsets would differ.
static_assert(alignof(teng_job_cfg_t) == 8, "teng_job_cfg_t aligns its 64-bit fields to 8 on every target");
// The sum is 40 bytes up to the stream record, 5376 for it, then 24 to the skip part and 24 more
// to the end. Padding can hide a change: a fourth byte in dma_statistic_cfg_t would fill a gap and
// leave 5464 as it is.
static_assert(sizeof(teng_job_cfg_t) == 5464, "teng_job_cfg_t size");
// Checks the top level only; offsets inside hw_dma_config are held just indirectly, through its
// total size.
static_assert(offsetof(teng_job_cfg_t, eu_id) == 0 && offsetof(teng_job_cfg_t, dma_cmd_type) == 4 &&
                  offsetof(teng_job_cfg_t, wait_job_cfg) == 8 && offsetof(teng_job_cfg_t, wait_emitted) == 32 &&
                  offsetof(teng_job_cfg_t, hw_dma_config) == 40 && offsetof(teng_job_cfg_t, update_job_cfg) == 5416 &&
                  offsetof(teng_job_cfg_t, skip_cfg) == 5440,
              "teng_job_cfg_t top-level layout");

} // namespace Tarnwick
