// The compiled-model packer: the state of a register-queue object after
// machine-code assembly, its parameter bins, patch table and IO meta into
// one compiled-model ("dot-neu") flatbuffer, the format the NPU driver
// interface loads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dot_neu_generated.h"
#include "npu_backend/kz_npu.h"
#include "npu_backend/model_mcode_param.h"
#include "npu_backend/npu_wb_config.h"
#include "npu_backend/patch_tables.h"
#include "npu_backend/potato_cfg.h"
#include "npu_backend/teng_job_cfg.h"

namespace Tarnwick {

using param_bins_t = std::vector<std::vector<uint8_t>>;

// What generate_dot_neu needs besides the file parameters, the patch table
// and the bins: the IO meta, the three configuration lists (null when the
// file parameters count none of a kind) and the dump options.
struct dot_neu_inputs_t {
    const uint8_t *io_meta = nullptr;
    uint32_t io_meta_len = 0;
    std::vector<teng_job_cfg_t> *dma_cfgs = nullptr;
    std::vector<potato_cfg_t> *conv_cfgs = nullptr;
    std::vector<npu_wb_config_t> *wb_cfgs = nullptr;
    std::string dump_dir;
    uint32_t dump = 0;
};

// Packs the object (after assembler_generate_mcode); an empty model name
// is set to "kz580_model" in the object too. A model the format cannot
// hold (a count above 255, a region beyond 32 bits, fewer bins than
// param_num, lists that differ from their counts, machine code shorter
// than total_size) or an IO meta that does not verify is refused with
// InvalidParamsError and nothing is produced.
std::string dot_neu_serialize(KZ_NPU &npu, const param_bins_t &params, const patch_table_t &patch_table,
                              const uint8_t *io_meta, uint32_t io_meta_len);

// A fresh register-queue object, the file parameters and the patch table's
// enable bytes copied in, the machine code assembled and packed.
std::string generate_dot_neu(const model_file_param_t &file_param, const patch_table_t &patch_table,
                             const param_bins_t &params, const dot_neu_inputs_t &inputs);

using patch_lists_t = flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<tarnwick::dot_neu::RuntimePatchInfoList>>>;

// The kind builders of the runtime-variable kinds with list items (no
// enable byte is looked at); `kind` 1 or 2 for the Haar tables.
patch_lists_t gen_warp_block_table(const std::vector<uint8_t> &mcode, const cmd_positions_t (&positions)[EU_NUM_END],
                                   const std::vector<runtime_var_t> &records, flatbuffers::FlatBufferBuilder &fbb);
patch_lists_t gen_ld_details_table(const std::vector<uint8_t> &mcode, const cmd_positions_t (&positions)[EU_NUM_END],
                                   const std::vector<runtime_var_t> &records, flatbuffers::FlatBufferBuilder &fbb);
patch_lists_t gen_haar_coefficient_table(const std::vector<uint8_t> &mcode,
                                         const cmd_positions_t (&positions)[EU_NUM_END],
                                         const std::vector<runtime_var_t> &records, flatbuffers::FlatBufferBuilder &fbb,
                                         int kind);
patch_lists_t gen_haar_weights_table(const std::vector<uint8_t> &mcode, const cmd_positions_t (&positions)[EU_NUM_END],
                                     const std::vector<runtime_var_t> &records, flatbuffers::FlatBufferBuilder &fbb,
                                     int kind);

} // namespace Tarnwick
