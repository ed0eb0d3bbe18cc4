// The configuration checkers of the DMA unit and of the warp and blend unit:
// each returns when the record is one the unit can run, or throws
// npu_instructor::AssertionError naming the first rule it breaks.
#pragma once

#include "npu_backend/npu_wb_config.h"
#include "npu_backend/teng_job_cfg.h"

void dma_cfg_check(const Tarnwick::teng_stream_cfg_t &hw_dma_config);
void wb_cfg_check(const Tarnwick::npu_wb_config_t &cfg);
