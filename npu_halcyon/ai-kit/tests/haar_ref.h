// The HAAR register block stated independently of the kit's code (single
// precision in the same order), and a seeded parameter set with values in
// every field: the reference of the HAAR tests and of the inferences that
// pass the block's pieces on.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>

#include "inner_types.h"
#include "kz_ai_kit.h"

namespace href {

using kz_ai_kit::rtv_haar_register_t;

// Packs a positive value as floor(log2) times 512 plus nine fraction bits. For 3.0, e is 1 and m
// is 1.5 * 512 = 768, so the code is 256 + 512 = 0x0300. Below 1 the exponent is negative and the
// cast wraps: 0.5 gives -512, stored as 0xFE00.
inline uint16_t refCode(float x) {
    // The negated comparison also sends NaN to 0, which x <= 0 would let through to log2.
    if (!(x > 0.0f))
        return 0;
    int e = static_cast<int>(std::floor(std::log2(x)));
    // A mantissa that rounds up to 1024 becomes 0 in the modulo and does not carry into e, so
    // 1.9999 codes as 0x0000.
    long m = std::lround(static_cast<double>(x) * std::pow(2.0, -e) * 512.0);
    return static_cast<uint16_t>((m % 512) + e * 512);
}

// Seven fraction bits, truncated, modulo 256: 1.999 gives 255, while 2.0 gives 256 and so wraps to
// 0.
inline uint8_t refWeight(float w) {
    float v = w * 128.0f;
    return v > 0.0f ? static_cast<uint8_t>(static_cast<uint32_t>(v) % 256u) : 0;
}

// The block the formulas give: G the gain, w the band weights, the three
// scales, the weight tables already as bytes.
inline rtv_haar_register_t refBlock(int32_t mode, const float *lin, const float *quad, float offset, float g,
                                    const float w[4], float strength, float shrink, float blend, const float *lut,
                                    const uint8_t *sw, const uint8_t *bw, bool inRange) {
    rtv_haar_register_t r;
    std::memset(&r, 0, sizeof r);
    r.offset = static_cast<uint16_t>(static_cast<uint32_t>(offset * 256.0f));
    // Odd positive modes turn the shrinkage pieces on, but only 2 and 3 turn the blend pieces on,
    // so mode 3 sets both groups and mode 5 the first alone.
    bool s = mode > 0 && mode % 2 == 1, b = mode == 2 || mode == 3;
    r.en_shrinkage_coeff = r.en_shrinkage_weight = s;
    r.en_blend_coeff = r.en_blend_weight = r.en_strength_lut = b;
    r.en_offset = 1;
    // Returning here leaves the tables zero and reads none of the pointers, so a caller with
    // inRange false may pass null for them.
    if (!inRange)
        return r;
    for (int c = 0; c < 4; ++c) {
        float slope = lin[2 * c], icpt = lin[2 * c + 1];
        float q2 = quad[3 * c], q1 = quad[3 * c + 1], q0 = quad[3 * c + 2];
        float a = icpt + g * slope;
        // The grouping fixes the single-precision rounding; a rearranged sum could move a code by
        // one.
        float bq = (g * q1 + (g * q2) * g) + q0;
        r.shrinkage_coeff[c] = refCode(shrink * (a * w[c]));
        r.shrinkage_coeff[c + 4] = refCode(shrink * ((bq * w[c]) * w[c]));
        r.blend_coeff[c] = refCode(blend * (a * w[c]));
        r.blend_coeff[c + 4] = refCode(blend * ((bq * w[c]) * w[c]));
    }
    for (int j = 0; j < 128; ++j)
        r.strength_lut[j] = refCode(lut[j] * strength / shrink);
    std::memcpy(r.shrinkage_weight, sw, 256);
    std::memcpy(r.blend_weight, bw, 256);
    return r;
}

// A parameter set with values in every field, seeded.
inline std::unique_ptr<KZ_AI_KIT_HAAR_Params> params(int32_t mode, uint32_t seed) {
    auto p = std::make_unique<KZ_AI_KIT_HAAR_Params>();
    std::memset(p.get(), 0, sizeof *p);
    p->mode = mode;
    // Yields 0.05 to about 1.62, so it is positive for any seed and index.
    auto f = [&](uint32_t k) { return 0.05f + static_cast<float>((seed * 31u + k * 17u) % 97u) / 61.0f; };
    // Taking 0.4 off entries 0, 3 and 6 can make them negative, which lets coefficients reach the
    // zero branch of refCode.
    for (int i = 0; i < 8; ++i)
        p->lin_coeff[i] = f(i) - (i % 3 == 0 ? 0.4f : 0.0f);
    for (int i = 0; i < 12; ++i)
        p->quad_coeff[i] = f(i + 8) * (i % 2 ? 1.0f : 0.25f);
    p->offset = 3.7f + static_cast<float>(seed);
    for (int c = 0; c < 4; ++c)
        p->band_weight[c] = f(c + 20);
    p->strength_scale = 1.25f;
    p->shrinkage_scale = 0.75f + 0.01f * static_cast<float>(seed);
    p->blend_scale = 2.5f;
    for (int e = 0; e < 256; ++e) {
        p->blend_weight[e] = static_cast<float>(e) / 129.0f;
        p->shrinkage_weight[e] = 1.999f - static_cast<float>(e) / 130.0f;
    }
    for (int j = 0; j < 128; ++j)
        p->strength_lut[j] = f(j + 30) * 8.0f;
    for (int k = 0; k < 9; ++k) {
        p->gain_points[k] = static_cast<float>(1 << k);
        for (int c = 0; c < 4; ++c)
            p->band_weight_by_gain[k][c] = f(k * 4 + c + 40);
        p->strength_scale_by_gain[k] = 1.0f + 0.125f * static_cast<float>(k);
        p->shrinkage_scale_by_gain[k] = 0.5f + 0.0625f * static_cast<float>(k);
        p->blend_scale_by_gain[k] = 3.0f - 0.25f * static_cast<float>(k);
        for (int e = 0; e < 256; ++e) {
            // These by-gain weights are whole multiples of 1/128, so each converts to its byte
            // without rounding loss.
            p->blend_weight_by_gain[k][e] = static_cast<float>((e * (k + 1)) % 255) / 128.0f;
            p->shrinkage_weight_by_gain[k][e] = static_cast<float>((e + 13 * k) % 256) / 128.0f;
        }
    }
    p->gain = 3.0f;
    return p;
}

// The gain comes from the argument, not from p.gain, so one parameter set can be checked at
// another gain.
inline rtv_haar_register_t plainRef(const KZ_AI_KIT_HAAR_Params &p, float g) {
    uint8_t sw[256], bw[256];
    for (int e = 0; e < 256; ++e) {
        sw[e] = refWeight(p.shrinkage_weight[e]);
        bw[e] = refWeight(p.blend_weight[e]);
    }
    return refBlock(p.mode, p.lin_coeff, p.quad_coeff, p.offset, g, p.band_weight, p.strength_scale, p.shrinkage_scale,
                    p.blend_scale, p.strength_lut, sw, bw, true);
}

} // namespace href
