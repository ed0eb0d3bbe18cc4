// The register record of one convolution job (units 0 and 1): a weight
// fetch, a whole convolution or a wait. Plain fixed-width fields, copied
// whole between the unit model and the planner's job lists; one-byte flags
// hold 0 or 1 (the writer takes bit 0). The same layout on every target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "npu_backend/job_cfg_common.h"

namespace Tarnwick {

// One input feature read channel.
struct potato_iftr_rdma_cfg_t {
    uint8_t rdma_en;
    uint32_t ic_num;
    uint64_t axi_start_addr;
    uint32_t line_num;
    uint8_t line_repeat;
    uint32_t line_stride;
    uint32_t burst_size;
    uint32_t burst_len;
    uint32_t ram_start_addr;
    uint32_t ram_end_addr;
    uint32_t ram_depth;
    uint32_t line_last_len;
    uint8_t jump_en;
    uint32_t jump_thr[3];
    int32_t jump_skip[3];
};

// One concatenation stage.
struct potato_concat_cfg_t {
    uint8_t pixel_64b;
    uint32_t concat_mode;
    uint32_t concat_mode_len;
    uint8_t last_proc_en;
    uint32_t line_data_num;
    uint32_t last_concat_mode;
    uint8_t last_proc_ch0;
    uint8_t last_proc_ch1;
};

struct potato_unpool_cfg_t {
    uint8_t unpool_en;
    potato_concat_cfg_t unpool_pixel_concat_cfg;
};

struct potato_yuv2rgb_cfg_t {
    uint8_t ch10_cv_en;
    int16_t C00, C01, C02, C10, C11, C12, C20, C21, C22;
    int16_t OF_Y, OF_U, OF_V;
};

struct potato_pre_process_cfg_t {
    potato_iftr_rdma_cfg_t iftr_rdma_cfg[8];
    potato_concat_cfg_t concat_cfg_ch10;
    potato_concat_cfg_t concat_cfg_ch32;
    potato_concat_cfg_t concat_cfg_ch54;
    potato_concat_cfg_t concat_cfg_ch76;
    potato_concat_cfg_t concat_cfg_ch3210;
    potato_concat_cfg_t concat_cfg_ch7654;
    potato_concat_cfg_t concat_cfg_ch76543210;
    potato_unpool_cfg_t unpool_cfg_ch54;
    potato_unpool_cfg_t unpool_cfg_ch76;
    potato_yuv2rgb_cfg_t yuv2rgb_cfg;
    uint32_t shuffle_mode_54;
    uint32_t shuffle_mode_76;
    uint32_t shuffle_mode_3210;
    uint32_t shuffle_mode_76543210;
    uint32_t batch_vtimes;
    uint32_t batch_line_cycles0;
    uint32_t batch_line_cycles1;
    uint8_t batch_pad_en;
    uint8_t batch_del_en;
};

// A weight or bias-table read of a fetched weight block.
struct potato_wt_dma_cfg_t {
    uint8_t load_weight;
    uint8_t bank_sel;
    uint32_t iwgt_bits_rdma;
    uint64_t axi_start_addr;
    uint32_t line_num;
    uint32_t line_stride;
    uint32_t burst_size;
    uint32_t burst_len;
};

struct potato_out_dma_cfg_t {
    uint64_t axi_start_addr;
    uint32_t line_num_0, line_num_1, line_num_2, line_num_3;
    uint32_t line_stride_0, line_stride_1, line_stride_2, line_stride_3;
    uint32_t burst_size;
    uint32_t burst_len;
    uint8_t jump_en;
    uint32_t jump_thr[3];
    int32_t jump_skip[3];
};

// The tone-curve table of the output.
struct potato_idrc_cfg_t {
    uint8_t input_signed;
    uint8_t output_signed;
    uint8_t output_bitwidth;
    uint16_t position[16];
    uint32_t step[16];
    uint16_t lut_data[257];
    uint8_t drc_section_len;
    uint8_t lut_replace;
};

struct potato_case_cfg_t {
    uint32_t iwgt_bit_width;
    uint32_t iftr_bit_width;
    uint32_t oftr_bit_width;
    uint32_t iftr_ic_num;
    uint32_t oftr_oc_num;
    uint32_t iftr_src_width;
    uint32_t iftr_src_height;
    uint32_t iftr_width;
    uint32_t iftr_height;
    uint16_t lastlayer_filter;
    potato_out_dma_cfg_t out_dma_cfg;
    uint32_t pixel_stride;
    uint32_t line_stride;
    uint8_t continus_mode;
    uint32_t pixel_pool;
    uint32_t line_pool;
    uint8_t top_pad;
    uint8_t bottom_pad;
    uint32_t conv_ftr_offset;
    uint8_t iftr_true_int_mode;
    uint8_t conv_1x1_opt;
    uint8_t right_pad;
    uint8_t left_pad;
    uint32_t pad_value;
    uint32_t oftr_pix_width;
    uint32_t oftr_pix_height;
    uint32_t ic_lc_mode;
    uint32_t oc_lc_mode;
    uint32_t post_process_mode;
    uint32_t plus_blend_mode;
    uint32_t fp32_add_mode;
    uint8_t oftr_sign_out;
    uint8_t conv_add_iftr_signed;
    uint8_t oftr_bit16_signed;
    uint8_t oftr_pad;
    uint32_t grp_conv_mode;
    uint8_t drc_en;
    potato_idrc_cfg_t teng_idrc_cfg;
    // Weight buffer selection (the loaders leave both 0).
    uint8_t buf_sel_en;
    uint8_t buf_sel;
    // Golden CRC words; the loaders leave them 0, the dump prints the
    // model's lists in their place.
    uint32_t golden_rdma_ch0_crc;
    uint32_t golden_rdma_ch1_crc;
    uint32_t golden_rdma_ch2_crc;
    uint32_t golden_rdma_ch3_crc;
    uint32_t golden_rdma_ch4_crc;
    uint32_t golden_rdma_ch5_crc;
    uint32_t golden_rdma_ch6_crc;
    uint32_t golden_rdma_ch7_crc;
    uint32_t golden_wdma_oftr_crc;
    uint32_t golden_rdma_weight_crc;
    uint32_t golden_rdma_bt_crc;
};

struct potato_cfg_t {
    uint32_t eu_id;
    // 0 fetch (weights and bias table), 1 convolution, 2 wait.
    uint32_t potato_cmd_type;
    potato_pre_process_cfg_t pre_process_cfg;
    potato_wt_dma_cfg_t bt_dma_cfg;
    potato_wt_dma_cfg_t w_dma_cfg;
    potato_case_cfg_t case_cfg;
    wait_job_cfg_t wait_job_cfg;
    // Set by the register writer when it emits the wait of a wait job.
    uint32_t wait_emitted;
    update_job_cfg_t update_job_cfg;
    skip_cfg_t skip_cfg;
};

static_assert(std::is_trivially_copyable<potato_cfg_t>::value && std::is_standard_layout<potato_cfg_t>::value,
              "job records are copied whole");
static_assert(sizeof(potato_iftr_rdma_cfg_t) == 80 && alignof(potato_iftr_rdma_cfg_t) == 8, "read channel layout");
static_assert(sizeof(potato_concat_cfg_t) == 28, "concatenation stage layout");
static_assert(sizeof(potato_idrc_cfg_t) == 616, "tone-curve table layout");
static_assert(sizeof(potato_cfg_t) == 1968, "potato_cfg_t layout");
static_assert(offsetof(potato_cfg_t, pre_process_cfg) == 8 && offsetof(potato_cfg_t, bt_dma_cfg) == 968 &&
                  offsetof(potato_cfg_t, w_dma_cfg) == 1000 && offsetof(potato_cfg_t, case_cfg) == 1032 &&
                  offsetof(potato_cfg_t, wait_job_cfg) == 1896 && offsetof(potato_cfg_t, wait_emitted) == 1920 &&
                  offsetof(potato_cfg_t, update_job_cfg) == 1924 && offsetof(potato_cfg_t, skip_cfg) == 1944,
              "potato_cfg_t top-level offsets");

} // namespace Tarnwick
