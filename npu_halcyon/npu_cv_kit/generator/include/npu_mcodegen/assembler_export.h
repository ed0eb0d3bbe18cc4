// Machine-code assembly: the collected register configurations through the
// register queues into machine code and its layout record.
#pragma once

#include <cstdint>
#include <vector>

#include "npu_backend/kz_npu.h"
#include "npu_backend/model_mcode_param.h"
#include "npu_backend/npu_wb_config.h"
#include "npu_backend/potato_cfg.h"
#include "npu_backend/teng_job_cfg.h"

// Fills `mcode` and returns `param` filled from the assembly; with a dump
// directory "<dir>/net.mcode" and "<dir>/net.json" are written too.
Tarnwick::model_mcode_param_t &assemble_mcode(Tarnwick::model_mcode_param_t &param, std::vector<uint8_t> &mcode,
                                              const Tarnwick::model_file_param_t &file_param, const char *dump_dir,
                                              std::vector<Tarnwick::teng_job_cfg_t> &dma_cfgs,
                                              std::vector<Tarnwick::potato_cfg_t> &conv_cfgs,
                                              std::vector<Tarnwick::npu_wb_config_t> &wb_cfgs);

namespace Tarnwick {

// Emits the configuration lists whose counts are non-zero (DMA, warp and
// blend, convolution) and collects the used units' queues in unit order.
// A dump file that cannot be opened throws InvalidParamsError.
int assembler_generate_mcode(KZ_NPU &npu, void *dma_cfgs, void *potato_cfgs, void *wb_cfgs, const std::string &dump_dir,
                             bool dump);

} // namespace Tarnwick
