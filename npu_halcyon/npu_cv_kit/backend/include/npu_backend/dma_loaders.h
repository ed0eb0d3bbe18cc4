// The loaders that fill a DMA job record stage by stage. A loader takes the
// routing link (the `dma_mux_*` field to be written next, or null), writes
// its own routing code through it and points it at its own field; it takes
// the stream byte count (bytes per line from the previous stage) and
// returns the count it passes on.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "cmd.pb.h"
#include "npu_backend/teng_job_cfg.h"

namespace Tarnwick {

using route_link = uint16_t *;

// Read, write and synchronisation side.
uint32_t load_rdma(const npu_instructor::Detail *from, const npu_instructor::Detail *uv_from,
                   const npu_instructor::InterleaveInfo *interleave, bool from_ocm, teng_stream_cfg_t &cfg);
uint32_t load_rdma(const npu_instructor::VarDetail &from, teng_stream_cfg_t &cfg);
uint32_t rbyte_check(const npu_instructor::Detail &from, teng_stream_cfg_t &cfg, route_link &link, uint32_t count);
void load_wdma(const npu_instructor::Detail &to, const npu_instructor::Detail *uv_to, bool to_ocm,
               teng_stream_cfg_t &cfg, route_link &link, uint32_t count, uint32_t lines);
void load_var_detail(const npu_instructor::VarDetail &to, teng_stream_cfg_t &cfg);
void insert_bilinear_resize(teng_stream_cfg_t &cfg, route_link &link, uint32_t in_bytes, uint32_t out_bytes,
                            uint32_t lines);
void load_sync(const npu_instructor::SyncCmd &sync, teng_job_cfg_t &job);
void load_condition_skip(const nlohmann::json &j, teng_job_cfg_t &job);

// Stream stages.
uint32_t load_padding(const npu_instructor::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count);
uint32_t load_resize(const npu_instructor::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count);
uint32_t load_yuv_format(const npu_instructor::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count);
uint32_t load_ccm(const npu_instructor::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count);
uint32_t load_affine(const npu_instructor::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count);
uint32_t load_bayer2rggb(const npu_instructor::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count);
uint32_t load_pack(const npu_instructor::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count);
uint32_t load_bgr_pack(const npu_instructor::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count);
uint32_t load_unpack(const npu_instructor::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count);
uint32_t load_extract(const npu_instructor::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count);
uint32_t load_area_resize(const npu_instructor::AreaResizeSubIP &a, teng_stream_cfg_t &cfg, route_link &link,
                          uint32_t count);
uint32_t load_bilinear_resize(const npu_instructor::BilinearResizeSubIP &b, teng_stream_cfg_t &cfg, route_link &link,
                              uint32_t count);
uint32_t load_bgr_unpack(const npu_instructor::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count);
uint32_t load_byte_crop(const npu_instructor::ByteCropSubIp &b, teng_stream_cfg_t &cfg, route_link &link,
                        uint32_t count);
uint32_t load_haar(const npu_instructor::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count);

// The fused multiply-add block.
uint32_t load_fma(const npu_instructor::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count);
uint32_t load_fma_cfgt(const npu_instructor::SubIP &s, teng_stream_cfg_t &cfg, route_link &link, uint32_t count);
void load_jump_cfg(const npu_instructor::Detail &d, dma_jump_cfg_t &jump);
void load_idrc(const npu_instructor::DrcSet &g, fma_cfg_t &fma);
void load_idrc(const nlohmann::json &j, fma_cfg_t &fma);
uint32_t to_float32_bits(double x);

// The built-in tone curves of one table (positions, steps, 257 values).
struct idrc_curve_t {
    uint16_t position[16];
    uint64_t step[16];
    uint16_t lut_data[257];
};
const idrc_curve_t &idrc_tanh_curve();
const idrc_curve_t &idrc_exp_curve();
const idrc_curve_t &idrc_sqrt_curve();

} // namespace Tarnwick
