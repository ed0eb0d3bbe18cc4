// Records that the runtime-variable builders fill before they become tensor
// bytes.
#pragma once

#include <cstdint>

namespace kz_ai_kit {

// out = scale[c] x in + offset[c], clipped at clip[c].
struct rtv_affine_t {
    double scale[4];
    double offset[4];
    int32_t clip[4];
};

// White-balance source ratio: the two ratio scales (short, long frame) and
// the per-channel clips of each frame (22-bit full scale).
struct rtv_wb_src_ratio_t {
    double scale[2];
    uint32_t short_clip[4];
    uint32_t long_clip[4];
};

// The HAAR register block: six tensor images, then their enable flags.
struct rtv_haar_register_t {
    uint16_t shrinkage_coeff[8];
    uint16_t blend_coeff[8];
    uint16_t strength_lut[128];
    uint8_t shrinkage_weight[256];
    uint8_t blend_weight[256];
    uint32_t offset;
    uint8_t en_shrinkage_coeff;
    uint8_t en_blend_coeff;
    uint8_t en_strength_lut;
    uint8_t en_shrinkage_weight;
    uint8_t en_blend_weight;
    uint8_t en_offset;
};

static_assert(sizeof(rtv_affine_t) == 80, "affine record");
static_assert(sizeof(rtv_haar_register_t) == 812, "HAAR register block");

} // namespace kz_ai_kit
