// The convolution unit register writer: one job record becomes the register
// writes of a weight fetch or a whole convolution in the queue of unit 0 or
// 1; beside it the configuration check against the unit's hardware limits,
// the register shadows, the spare command forms and the diagnostics of a
// live convolution register block.
#pragma once

#include <cstdint>

#include "npu_backend/kz_npu.h"
#include "npu_backend/potato_cfg.h"

namespace Tarnwick {

// One weight-block read: its three registers, 0x054 and the start word 2.
void potato_create_fetch(potato_dev_t *dev, potato_case_cfg_t *c, potato_wt_dma_cfg_t *read);
void potato_btw_rdma_config(potato_dev_t *dev, potato_wt_dma_cfg_t *read);
// Every entry of one convolution; 0. A record whose strides are 0 is refused
// (InvalidParamsError) before anything is appended; an output width other
// than 2, 4 or 8 with post-processing mode 0 is an AssertionError.
int potato_compute_store_start(potato_dev_t *dev, potato_cfg_t *cfg);
void potato_yuv2rgb_config(potato_dev_t *dev, const potato_yuv2rgb_cfg_t *c);
void potato_concat_config(potato_dev_t *dev, const potato_concat_cfg_t *c, uint32_t reg_m, uint32_t reg_p);
void potato_unpool_config(potato_dev_t *dev, const potato_concat_cfg_t *c, uint32_t reg_m, uint32_t reg_p);
void potato_shuffle_config(potato_dev_t *dev, const potato_pre_process_cfg_t *c);
void potato_iftr_rdma_config(potato_dev_t *dev, const potato_iftr_rdma_cfg_t *c, uint32_t channel);
void potato_drc_config(potato_dev_t *dev, potato_case_cfg_t *c);
void potato_oftr_wdma_config(potato_dev_t *dev, const potato_out_dma_cfg_t *c);

// 0 when the record keeps every hardware rule; otherwise the rule's line is
// printed and an AssertionError thrown ("false", the rule's line).
int potato_net_cfg_check(potato_dev_t *dev, potato_cfg_t *cfg);

// Register shadows: true when a write of `value` to `reg` is needed.
void potato_shadow_init(potato_dev_t *dev);
void potato_shadow_reset(potato_dev_t *dev);
bool potato_shadow_check(potato_dev_t *dev, uint32_t reg, uint32_t value);
bool potato_shadow_min_check(potato_dev_t *dev, uint32_t reg, uint32_t value);

// Spare command forms.
void potato_write_fence_2(potato_dev_t *dev);
void potato_write_fence_4(potato_dev_t *dev);
void potato_write_stagger_delay(potato_dev_t *dev, uint32_t n);
void potato_write_mode_regs(potato_dev_t *dev, uint32_t a, uint32_t b, uint32_t c);
void potato_test_value_f(float *out, float a, float b);
void potato_test_value_d(double *out, float a, float b);

// Diagnostics of the live register block at the device's register block
// address; each read is a fresh load.
void potato_check_error_id(potato_dev_t *dev, uint32_t error_id);
void potato_error_handler(potato_dev_t *dev);
int potato_get_version(potato_dev_t *dev);
void potato_get_status(potato_dev_t *dev);
void potato_get_error_info(potato_dev_t *dev, uint32_t *out);
int potato_get_queue_pos(potato_dev_t *dev);
void potato_wait_done(potato_dev_t *dev);
void potato_print_statistic(potato_dev_t *dev);
void potato_dump_regs(potato_dev_t *dev);

} // namespace Tarnwick
