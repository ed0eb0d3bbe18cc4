// The loaders that fill a warp and blend job record from one command (or
// from the JSON form of one): the job frame, the address channels, waits,
// warp and remap geometry, blend sources and mask, YDRC and the lens-shading
// mesh.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "cmd.pb.h"
#include "npu_backend/npu_wb_config.h"

namespace Tarnwick {

void load_wb(const npu_instructor::Cmd &cmd, npu_wb_config_t &cfg);
void load_wait(const npu_instructor::Cmd &cmd, npu_wb_config_t &cfg);
void load_input(const npu_instructor::Input &in, wb_addr_cfg_t &addr);
// Everything but `start_addr`, which the caller sets.
void load_output(const npu_instructor::Detail &out, wb_addr_cfg_t &addr);
void load_warp(const npu_instructor::WarpCmd &warp, wb_warp_cfg_t &cfg);
void load_remap(const npu_instructor::RemapCmd &remap, wb_remap_cfg_t &cfg);
void load_blend_src(const npu_instructor::BlendCmd &blend, wb_blend_ydrc_cfg_t &cfg);
void load_blend(const npu_instructor::BlendCmd &blend, wb_blend_cfg_t &cfg);
void load_ydrc(const npu_instructor::YdrcParam &p, wb_ydrc_cfg_t &cfg);

// The JSON form: a missing key or a value of the wrong kind is
// InvalidParamsError naming the key; a "sub_cmd" outside the four kinds is
// "map::at".
void load_wb(const nlohmann::json &j, npu_wb_config_t &cfg);
void load_input(const nlohmann::json &in, wb_addr_cfg_t &addr);
void load_output(const nlohmann::json &cmd, wb_addr_cfg_t &addr);
void load_condition_skip(const nlohmann::json &j, npu_wb_config_t &cfg);
void load_wait_from_json(const nlohmann::json &j, npu_wb_config_t &cfg);
void load_warp_from_json(const nlohmann::json &j, wb_warp_cfg_t &cfg);
void load_remap_from_json(const nlohmann::json &j, wb_remap_cfg_t &cfg);
void load_blend_src_from_json(const nlohmann::json &j, wb_blend_ydrc_cfg_t &cfg);
void load_blend(const nlohmann::json &cmd, wb_blend_cfg_t &cfg);
void load_ydrc(const nlohmann::json &details, wb_ydrc_cfg_t &cfg);
void load_lsc_mesh(const nlohmann::json &details, wb_warp_lsc_cfg_t &cfg);

} // namespace Tarnwick
