// The HDR-NR packing's formulas stated again, independently of the kit's
// code: 64-bit integers wrapped to 32 bits where the device wraps, double
// precision elsewhere, single precision where the formulas say so. Each
// tensor as the doubles it holds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kz_ai_kit.h"

namespace hr {

using D = std::vector<double>;

// The casts keep the low 32 bits and read them as a signed value: 2147483648 becomes -2147483648
// and 4294967295 becomes -1.
inline int32_t w32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// Rescales a 16-bit level to n bits, rounding down: 60000 at 12 bits is 60000 / 16 = 3750, and
// 1100 gives 68.75, so 68.
inline int32_t lvl(uint32_t level, int n) {
    return static_cast<int32_t>(std::floor(level * std::pow(2.0, n - 8) / 256.0));
}
// Truncates toward zero to a step of 1/256, so 1/3 becomes 85/256.
inline double q8(double x) { return std::trunc(x * 256.0) / 256.0; }
inline double sgl(double x) { return static_cast<double>(static_cast<float>(x)); }
// Drops the fraction and keeps the result within 0 to 4194303 (2^22 - 1); a negative value becomes
// 0.
inline double clip22(double v) { return v <= 0 ? 0.0 : std::min(std::trunc(v), 4194303.0); }
// Multiplies in 64 bits instead of shifting, so a negative v is well defined before the wrap. s
// must not be negative.
inline int32_t shl(int64_t v, int s) { return w32(v * (int64_t(1) << s)); }

// An affine tensor: four scales, four offsets, four clips.
inline D affine(const double scale[4], const double offset[4], const double clip[4]) {
    D t(scale, scale + 4);
    t.insert(t.end(), offset, offset + 4);
    t.insert(t.end(), clip, clip + 4);
    return t;
}

struct Tensors {
    // The zeros stand for a tensor that a version does not compute: shortOffset in version 1,
    // shortOffset and longAffine in version 3.
    D shortOffset = D(12, 0.0), shortWb = D(12, 0.0), longAffine = D(12, 0.0), longWb = D(12, 0.0);
    D srcRatio = D(10, 0.0);
};

inline Tensors reference(const KZ_AI_KIT_HDRNR_Params &p, int version, bool fbdc) {
    Tensors t;
    double sc[4], of[4], cl[4];
    double gi[4], go[4];
    for (int c = 0; c < 4; ++c) {
        gi[c] = q8(p.fInWbgain[c]);
        // The output gains are divisors; one below 1, such as 0.5, counts as 1.
        go[c] = std::max(p.fOutWbgain[c], 1.0);
    }
    // Version 3 takes the black levels at their stored scale and uses neither bit width, white
    // level nor exposure ratio, so it returns before those are derived.
    if (version == 3) {
        for (int c = 0; c < 4; ++c) {
            sc[c] = gi[c];
            of[c] = std::floor(-(p.nShortBlackLevel[c] * gi[c]) + 0.5);
            cl[c] = 65535;
        }
        t.shortWb = affine(sc, of, cl);
        for (int c = 0; c < 4; ++c)
            of[c] = std::floor(-(p.nLongBlackLevel[c] * gi[c]) + 0.5);
        t.longWb = affine(sc, of, cl);
        // Replaces the ten zeros with the two scales; the eight pushes below bring the tensor back
        // to ten values.
        t.srcRatio = {64.0, 4.0};
        for (int pass = 0; pass < 2; ++pass)
            for (int c = 0; c < 4; ++c) {
                // Short level 1100 with output gain 1.75: x = 70400, h = 4123903, h / 1.75 =
                // 2356516, and adding x back gives 2426916.
                int32_t x = static_cast<int32_t>(
                    std::trunc((pass ? p.nLongBlackLevel[c] : p.nShortBlackLevel[c]) * (pass ? 4.0 : 64.0)));
                double h = static_cast<float>(w32(int64_t(4194303) - x));
                double v = pass ? h * 0.0625 / go[c] : h / go[c];
                t.srcRatio.push_back(clip22(std::floor(v + x + 0.5)));
            }
        return t;
    }
    const int n = p.nRawBits, s = 16 - n;
    const double u = std::pow(2.0, s);
    const double r = std::max(p.fExposureRatio[0], 1.0);
    int32_t wl = lvl(p.nWhiteLevel, n);
    // A white level that rounds down to 0 falls back to full scale, 4095 at 12 bits.
    if (wl < 1)
        wl = (1 << n) - 1;
    // For wl 3750 and u 16 the quotient is about 69.905, cut to 17895/256 = 69.90234375.
    float k = std::trunc(4194303.0f / static_cast<float>(wl) / static_cast<float>(u) * 256.0f) / 256.0f;
    k = std::min(k, 512.0f);
    const double a = fbdc ? q8(1.0 / r) : q8(u / r);
    if (version == 1) {
        for (int c = 0; c < 4; ++c) {
            int32_t bl = lvl(p.nLongBlackLevel[c], n);
            sc[c] = a;
            // Both forms leave the black level in place: level 64 with u 16 and ratio 4 gives 768
            // either way, and 64 * 4 + 768 = 1024 = 64 * 16.
            of[c] = fbdc ? std::floor(shl(bl, s) * (1.0 - a) + 0.5) : std::floor(bl * (u - a) + 0.5);
            cl[c] = fbdc ? 65535 : shl(w32(int64_t(wl) - bl), s);
        }
        t.longAffine = affine(sc, of, cl);
        for (int c = 0; c < 4; ++c) {
            int32_t bs = lvl(p.nShortBlackLevel[c], n);
            sc[c] = gi[c];
            of[c] = std::floor(-(shl(bs, s) * gi[c]) + 0.5);
            cl[c] = shl(w32(int64_t(wl) - bs), s);
        }
        t.shortWb = affine(sc, of, cl);
        // sc still holds the input gains from the short loop. Level 64 leaves a range of 3686 and
        // a clip of 14744 in both forms.
        for (int c = 0; c < 4; ++c) {
            int32_t bl = lvl(p.nLongBlackLevel[c], n);
            of[c] = std::floor(-(shl(bl, s) * gi[c]) + 0.5);
            double range = w32(int64_t(wl) - bl);
            cl[c] = fbdc ? std::floor(range * a * u + 0.5) : std::floor(range * a + 0.5);
        }
        t.longWb = affine(sc, of, cl);
        t.srcRatio = {k, k};
        for (int pass = 0; pass < 2; ++pass)
            for (int c = 0; c < 4; ++c) {
                double x = lvl(pass ? p.nLongBlackLevel[c] : p.nShortBlackLevel[c], n) * double(k) * u;
                double y = sgl(4194303.0 - x) / go[c];
                if (pass)
                    y /= r;
                t.srcRatio.push_back(clip22(std::floor(y + x + 0.5)));
            }
        return t;
    }
    // Version 2: the offset pedestal.
    const uint32_t o = p.nOffset[0];
    // Integer division drops the low s bits of the pedestal, so at 12 bits 4100 counts as 256 * 16
    // = 4096 in oqs.
    const uint32_t oq = o / static_cast<uint32_t>(u);
    const int32_t D0 = w32(int64_t(wl) - oq);
    const int32_t Dc = shl(D0, s);
    const double oqs = static_cast<double>(static_cast<uint32_t>(uint64_t(oq) << s));
    for (int c = 0; c < 4; ++c) {
        sc[c] = 1.0;
        of[c] = w32(int64_t(o) - p.nShortBlackLevel[c]);
        cl[c] = 65535;
    }
    t.shortOffset = affine(sc, of, cl);
    for (int c = 0; c < 4; ++c) {
        sc[c] = a;
        of[c] =
            fbdc ? std::floor(o - p.nLongBlackLevel[c] * a + 0.5) : std::floor(o - p.nLongBlackLevel[c] * a / u + 0.5);
        cl[c] = fbdc ? Dc : 65535;
    }
    t.longAffine = affine(sc, of, cl);
    for (int c = 0; c < 4; ++c) {
        sc[c] = gi[c];
        of[c] = std::floor(-(gi[c] * oqs) + 0.5);
        cl[c] = Dc;
    }
    t.shortWb = affine(sc, of, cl);
    // Scales and offsets carry over from the short tensor; only the clips differ.
    for (int c = 0; c < 4; ++c)
        cl[c] = fbdc ? std::floor(D0 * a * u + 0.5) : std::floor(D0 * a + 0.5);
    t.longWb = affine(sc, of, cl);
    t.srcRatio = {k, k};
    const double x = oq * double(k) * u;
    const double h = sgl(4194303.0 - x);
    for (int pass = 0; pass < 2; ++pass)
        for (int c = 0; c < 4; ++c) {
            double hc = p.fOutWbgain[c] < 1.0 ? h : h / p.fOutWbgain[c];
            t.srcRatio.push_back(clip22(pass ? std::floor(hc / r + x + 0.5) : std::floor(x + hc + 0.5)));
        }
    return t;
}

// The previous-output and output offset affines; false where the kit
// refuses (a divisor of 0 or a 32-bit value out of range).
inline bool offsetAffine(bool previous, int n, uint32_t o1, uint32_t o2, D *out) {
    const long double M = (std::pow(2.0L, n) - 1) * std::pow(2.0L, 16 - n);
    const long double d = static_cast<long double>(o1) - o2;
    // The factor 256 comes before the division so that truncating leaves steps of 1/256: 12 bits
    // with 4096 and 2048 gives 59376 * 256 / 61439 = 247.4, so 247/256.
    const long double num = previous ? (M - o1 - d) * 256 : (65535.0L - o1) * 256;
    const long double den = previous ? 65535.0L - o1 : M - o1 - d;
    auto in32 = [](long double v) { return v >= -2147483648.0L && v <= 2147483647.0L; };
    // Runs before anything is written, so *out keeps its contents when the answer is false.
    if (den == 0 || !in32(num) || !in32(den) || !in32(d) || !in32(M - o1) || !in32(M - o1 - d))
        return false;
    const double scale = std::trunc(num / den) / 256.0;
    const double offset = previous ? static_cast<double>(d) - o1 * scale : o1 - static_cast<double>(d) * scale;
    const double clip = previous ? static_cast<double>(M - o1) : 65535.0;
    *out = D(4, scale);
    out->insert(out->end(), 4, offset);
    out->insert(out->end(), 4, clip);
    return true;
}

} // namespace hr
