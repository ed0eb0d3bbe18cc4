// The runtime-variable builders stated again, independently of the kit's
// code (double precision, exact), for the filling and inference tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kz_ai_kit.h"

namespace ref {

// Keeps the low 32 bits as a signed number, so 4294967295 becomes -1 instead of being clamped.
inline int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// Brings a 16-bit level to n bits, rounding down: 65535 at n = 12 is 65535 * 16 / 256 = 4095.9, so
// 4095.
inline int32_t toBits(int32_t level, int n) { return static_cast<int32_t>(std::floor(level * std::pow(2.0, n - 8) / 256.0)); }
// Cuts to steps of 1/256 toward zero: 0.3 becomes 76/256 = 0.296875.
inline double q8(double x) { return std::trunc(x * 256.0) / 256.0; }

struct Values {
    double ratio;
    double wb[4];
    int32_t white;
    int32_t blackLong[4], blackShort[4];
    uint32_t offset;
    double kbt[3];
};

// Returns twelve doubles: four scales, four offsets, four clips. negate and clip matter only for
// the offset type.
inline std::vector<double> refAffine(int type, int n, const Values &v, bool negate = false, bool clip = false) {
    int s = 16 - n;
    double u = std::pow(2.0, s);
    double r = v.ratio < 1.0 ? 1.0 : v.ratio;
    int32_t wl = toBits(v.white, n);
    std::vector<double> scale(4), offset(4), clips(4);
    for (int c = 0; c < 4; ++c) {
        int32_t bl = toBits(type == KZ_AI_KIT_FILLING_TYPE_SHORT_WB_AFFINE ? v.blackShort[c] : v.blackLong[c], n);
        int32_t range = wrap32(int64_t(wl) - bl);
        // With n = 12, black 4096 and white 65535: bl is 256, range 3839, blU 4096 and rangeU
        // 61424.
        int32_t blU = wrap32(int64_t(bl) * (int64_t(1) << s)), rangeU = wrap32(int64_t(range) * (int64_t(1) << s));
        double g = q8(v.wb[c]);
        switch (type) {
        case KZ_AI_KIT_FILLING_TYPE_LONG_AFFINE:
            // With those numbers and ratio 4, the scale is 4 and the offset 256 * 12 = 3072, so
            // black maps to 4096, which is blU.
            scale[c] = q8(u / r);
            offset[c] = std::floor(bl * (u - scale[c]) + 0.5);
            clips[c] = rangeU;
            break;
        case KZ_AI_KIT_FILLING_TYPE_LONG_AFFINE_FBDC:
            scale[c] = q8(1.0 / r);
            offset[c] = std::floor(blU * (1.0 - scale[c]) + 0.5);
            clips[c] = rangeU;
            break;
        case KZ_AI_KIT_FILLING_TYPE_SHORT_WB_AFFINE:
        case KZ_AI_KIT_FILLING_TYPE_LONG_WB_AFFINE:
        case KZ_AI_KIT_FILLING_TYPE_LONG_WB_AFFINE_FBDC:
            scale[c] = g;
            offset[c] = std::floor(-(blU * g) + 0.5);
            // The two long clips round at different points. With range 3839, u = 16 and r = 3, the
            // plain one gives 20470 and the FBDC one 20395.
            if (type == KZ_AI_KIT_FILLING_TYPE_SHORT_WB_AFFINE)
                clips[c] = rangeU;
            else if (type == KZ_AI_KIT_FILLING_TYPE_LONG_WB_AFFINE)
                clips[c] = static_cast<int32_t>(std::floor(range * q8(u / r) + 0.5));
            else
                clips[c] = static_cast<int32_t>(std::floor(range * q8(1.0 / r) * u + 0.5));
            break;
        case KZ_AI_KIT_FILLING_TYPE_OFFSET_AFFINE:
            scale[c] = 1.0;
            // Testing the offset first keeps 0 from turning into -0.
            offset[c] = negate && v.offset ? -double(v.offset) : double(v.offset);
            clips[c] = clip ? static_cast<int32_t>(static_cast<uint32_t>((std::pow(2.0, n) - 1) * u) - v.offset) : 65535;
            break;
        case KZ_AI_KIT_FILLING_TYPE_BLEND_AFFINE:
            scale[c] = v.kbt[0];
            offset[c] = v.kbt[1];
            clips[c] = std::min(std::max(std::trunc(v.kbt[2]), -2147483648.0), 2147483647.0);  // saturated
            break;
        }
    }
    std::vector<double> t = scale;
    t.insert(t.end(), offset.begin(), offset.end());
    t.insert(t.end(), clips.begin(), clips.end());
    return t;
}

// Returns k twice, then four clips from the short black levels and four from the long ones.
inline std::vector<double> refSrcRatio(int n, const Values &v) {
    int s = 16 - n;
    float u = std::ldexp(1.0f, s);
    int32_t wl = toBits(v.white, n);
    // Falls back to full scale, 4095 at 12 bits, which also prevents a division by zero.
    if (wl < 1)
        wl = (1 << n) - 1;
    float k = 4194303.0f / static_cast<float>(wl) / u;
    k = std::trunc(k * 256.0f) / 256.0f;
    k = std::min(k, 512.0f);
    double r = std::max(v.ratio, 1.0);
    std::vector<double> t = {k, k};
    for (int pass = 0; pass < 2; ++pass)
        for (int c = 0; c < 4; ++c) {
            double g = std::max(v.wb[c], 1.0);
            double x = toBits(pass ? v.blackLong[c] : v.blackShort[c], n) * double(k) * double(u);
            // The cast to float before the division is part of the expected rounding.
            double y = double(float(4194303.0 - x)) / g;
            if (pass)
                y /= r;
            double clip = std::floor(y + x + 0.5);
            t.push_back(std::min(std::max(clip, 0.0), 4194303.0));
        }
    return t;
}

} // namespace ref
