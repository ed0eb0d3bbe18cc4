// The loaders that fill a convolution job record from one command: waits,
// weight fetches, the convolution case, the input read channels with their
// pre-processing and concatenation stages, and the case from JSON.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "cmd.pb.h"
#include "npu_backend/potato_cfg.h"

namespace Tarnwick {

void load_potato_wait(const npu_instructor::SyncCmd &sync, potato_cfg_t &cfg);
void load_fetch(const npu_instructor::Cmd &cmd, potato_cfg_t &cfg);
// `fetch` is the unit's saved fetch; a convolution without one is refused.
void load_conv(const npu_instructor::Cmd &cmd, potato_cfg_t &cfg, const npu_instructor::FetchCmd *fetch);
void load_case_cfg(const npu_instructor::ConvCmd &conv, potato_case_cfg_t &cc, const npu_instructor::FetchCmd &fetch);
void load_oftr(const npu_instructor::ConvCmd &conv, potato_out_dma_cfg_t &out);
void load_conv_drc(const npu_instructor::ConvCmd &conv, potato_idrc_cfg_t &drc);
void load_weight_dma(const npu_instructor::FetchCmd &fetch, potato_cfg_t &cfg);

// Input read channels and pre-processing.
void load_iftr(const npu_instructor::Input &in, potato_iftr_rdma_cfg_t &ch);
void load_yuv(const npu_instructor::ConvCmd &conv, potato_pre_process_cfg_t &cfg,
              const google::protobuf::RepeatedPtrField<npu_instructor::Input> &inputs);
void load_pre_process(const npu_instructor::ConvCmd &conv, potato_pre_process_cfg_t &cfg,
                      const google::protobuf::RepeatedPtrField<npu_instructor::Input> &inputs, uint32_t ic_lc_mode);

// The description of one side of a concatenation, or of a merged result.
struct concat_info_t {
    uint8_t concat_en;
    uint32_t bits;
    uint32_t c;
    uint32_t width;
    uint32_t shuffle_mode;
    uint32_t pix_width;
};

concat_info_t make_concat(const npu_instructor::Input *in, const potato_iftr_rdma_cfg_t &ch);
// concat_1 is the odd side (the higher channel or pair), concat_0 the even.
concat_info_t _load_concat(concat_info_t concat_1, concat_info_t concat_0, potato_concat_cfg_t &stage);
void _do_concat(potato_concat_cfg_t &stage, const concat_info_t &concat_1, const concat_info_t &concat_0, int mode);
void _set_unpool_cfg(concat_info_t &concat, potato_concat_cfg_t &stage);
void update_concat_if_iclc(concat_info_t &concat, uint32_t ic_lc_mode);
// The nibble permutation word of a shuffle mode 0..4 ("map::at" beyond).
uint32_t shuffle_word(uint32_t mode);

// The command-derived fields of the case from a JSON layer description;
// a missing key or a value of the wrong kind is InvalidParamsError naming it.
void load_case_cfg_from_json(const nlohmann::json &j, potato_case_cfg_t &cc);

} // namespace Tarnwick
