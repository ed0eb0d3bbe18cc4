// The DMA unit register writer: one stream configuration becomes the
// register writes of its enabled blocks in the queue of unit 3 or 4; beside
// it the forms no emission path uses, the register shadow and the
// diagnostics of a live DMA register block.
#pragma once

#include <cstdint>

#include "npu_backend/kz_npu.h"
#include "npu_backend/teng_job_cfg.h"

namespace Tarnwick {

void dma_create_stream(dma_dev_t *dev, dma_stream_cfg_t *cfg);
// dma_create_stream, register 0x008 <- 1 (job end), the fence.
void dma_write_stream(dma_dev_t *dev, dma_stream_cfg_t *cfg);
void dma_write_job_end(dma_dev_t *dev);
void dma_write_dones(dma_dev_t *dev, const dma_dones_cfg_t *cfg);
uint32_t teng_fbc_reg14e(uint32_t ar_raw_bits_depth_0, uint32_t ar_tile_width_0);

void dma_haar_config(dma_dev_t *dev, dma_haar_cfg_t *cfg);
void dma_fma_config(dma_dev_t *dev, dma_stream_cfg_t *cfg);
void dma_write_wdone(dma_dev_t *dev, uint32_t a, int32_t b, uint32_t c);
void dma_write_rdone(dma_dev_t *dev, uint32_t n);
struct dma_six_word_cfg_t {
    uint32_t word[6];
};
void dma_write_six_words(dma_dev_t *dev, const dma_six_word_cfg_t *cfg);
void dma_shadow_init(dma_dev_t *dev);
int dma_shadow_update(dma_dev_t *dev, uint32_t table, uint32_t reg, uint32_t value);

// Diagnostics of the live register block at the device's register block
// address; each read is a fresh load.
void dma_check_error_id(dma_dev_t *dev, uint32_t error_id);
void dma_error_handler(dma_dev_t *dev);
void dma_dump_regs(dma_dev_t *dev);
void dma_print_statistic(dma_dev_t *dev);
void dma_statistic_config(dma_dev_t *dev, const dma_statistic_cfg_t *cfg);
struct dma_version_t {
    uint32_t major, minor, stage;
};
dma_version_t dma_get_version(dma_dev_t *dev);
struct dma_status_t {
    uint8_t flag[11];
};
dma_status_t dma_get_status(dma_dev_t *dev);
void dma_wait_done(dma_dev_t *dev);

} // namespace Tarnwick
