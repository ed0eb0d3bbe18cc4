// The ISP-parameter converter: buffers decoded by flatc against the tree's
// runtime-variable schema and read exactly through the generated reader,
// compared with what the test states of the record and the grids.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "corvane_testing.h"
#include "kz_corvane.h"
#include "kz_test_validators.h"
#include "runtime_var_generated.h"

namespace {

namespace rv = corvane::runtime_var;
using Json = nlohmann::json;

// The schema is read from the source tree at run time, so the decoding does not depend on the
// generated header that the converter was built with.
const std::string kSchema = std::string(KZ_SOURCE_DIR) + "/npu_halcyon/schemas/runtime_var.fbs";

// The grid of 2^-F with I integer bits, stated as integer codes: the value's
// code (toward zero) clamped to the codes the field holds.
double grid(double x, int I, int F, bool is_signed) {
    // With I = 8 and F = 8 the highest code is 65535, which stands for 255.99609375. The widest
    // grid used here has I + F = 47, so the codes fit in int64_t and convert to double exactly.
    const int64_t hi = (int64_t(1) << (I + F)) - 1;
    const int64_t lo = is_signed ? -(int64_t(1) << (I + F)) : 0;
    const double scaled = std::ldexp(x, F);
    int64_t code;
    // The clamp is decided on the scaled double before the cast, because converting a double
    // outside the range of int64_t is undefined.
    if (scaled >= static_cast<double>(hi))
        code = hi;
    else if (scaled <= static_cast<double>(lo))
        code = lo;
    else
        code = static_cast<int64_t>(x < 0 ? -std::floor(-scaled) : std::floor(scaled));
    // Scaling by a power of two is exact here, so results can be compared for equality.
    return std::ldexp(static_cast<double>(code), -F);
}

// Pins the test's own grid to numbers worked out by hand, since the later tests take their
// expected values from it. The last two cases sit on either side of one step of 2^-32, about
// 2.33e-10: -1e-10 falls to 0, while -3e-10 keeps one step.
TEST(Grid, ReferenceValues) {
    struct Case {
        double x;
        int I, F;
        bool s;
        double want;
    } cases[] = {
        {1.5, 8, 8, false, 1.5},          {300.0, 8, 8, false, 255.99609375},
        {-0.5, 8, 8, false, 0.0},         {-2.3, 24, 8, true, -2.296875},
        {2.3, 24, 8, true, 2.296875},     {1.0, 1, 7, false, 1.0},
        {2.5, 1, 7, false, 1.9921875},    {-9.0, 3, 12, true, -8.0},
        {-8.0, 3, 12, true, -8.0},        {8.0, 3, 12, true, 8.0 - 1.0 / 4096},
        {-1e-10, 15, 32, true, 0.0},       {-3e-10, 15, 32, true, -std::ldexp(1.0, -32)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(grid(c.x, c.I, c.F, c.s), c.want) << c.x;
}

// snprintf cuts a long name to 63 characters and always terminates it; the case without a
// terminator has to be filled by hand.
template <typename T> void setName(T &e, const std::string &n) { std::snprintf(e.name, sizeof e.name, "%s", n.c_str()); }

// A record with every list filled (two entries where order can show), the
// values across every grid's ends, negative and toward zero.
struct Record {
    KZ_CORVANE_Affine affine[2];
    KZ_CORVANE_WbClip clip[1];
    KZ_CORVANE_WbMaskRatio mask[2];
    KZ_CORVANE_WbSrcRatio src[1];
    KZ_CORVANE_WbCcm ccm[1];
    KZ_CORVANE_WarpMat33 warp[1];
    KZ_CORVANE_YdrcContext ctx[1];
    KZ_CORVANE_YdrcOffset off[1];
    KZ_CORVANE_YdrcDither dither[1];
    KZ_CORVANE_YdrcLut lut[1];
    // One entry for each of the modes 0 to 3.
    KZ_CORVANE_WaitIfeDone wait[4];
    KZ_CORVANE_HaarCoeff shrinkCoeff[1], blendCoeff[1];
    KZ_CORVANE_HaarStrengthLut strength[1];
    KZ_CORVANE_HaarWeight blendWeight[1], shrinkWeight[1];
    KZ_CORVANE_HaarOffset haarOffset[1];
    KZ_CORVANE_SyncEuPair pairs[3];
    KZ_CORVANE_HskOcmWaitItpEus hsk[2];
    KZ_CORVANE_ParamBlock block[1];
    KZ_CORVANE_ParamWords words[1];
    // Points into the arrays above, and hsk points into pairs, so a Record has to stay where it
    // was built: the pointers in a copy would still lead to the original.
    KZ_CORVANE_NativeParams p;

    Record() {
        // Has to come first: whatever is not assigned below, such as most indices and the unused
        // halves of the coefficient pairs, is expected to be 0.
        std::memset(this, 0, sizeof *this);
        // The first four go to entry 0, the rest to entry 1. On the unsigned 8.8 grid, 300,
        // 255.998 and 256 clamp to the top, -0.5 and 0.001 become 0, 1/256 is exactly one step,
        // and 7.77 becomes 1989/256 = 7.76953125.
        const double scales[] = {1.5, 300.0, -0.5, 255.998, 0.001, 256.0, 1.0 / 256, 7.77};
        // On the signed 24.8 grid the ends are -16777216 and 16777215.99609375, so the third and
        // fourth values lie just outside them and the two of size 1e9 far outside. -0.001 is less
        // than a step and moves to 0.
        const double offsets[] = {-2.3, 2.3, -16777216.5, 16777215.999, -0.001, 1e9, -1e9, 0.00390625};
        for (int i = 0; i < 2; ++i) {
            for (int k = 0; k < 4; ++k) {
                affine[i].scale[k] = scales[4 * i + k];
                affine[i].offset[k] = offsets[4 * i + k];
                // The last clip of each entry is -1, which must come out as 4294967295 in the
                // unsigned field.
                affine[i].clip[k] = k == 3 ? -1 : 1000 * (i + 1) + k;
            }
            affine[i].index = i;
            setName(affine[i], "affine" + std::to_string(i));
        }
        for (int k = 0; k < 4; ++k) {
            clip[0].lower[k] = static_cast<uint16_t>(k);
            clip[0].upper[k] = static_cast<uint16_t>(65535 - k);
        }
        clip[0].index = 3;
        setName(clip[0], "wb_clip");
        mask[0] = {1.0, 2.5, 0, {}};
        // -0.1 clamps to 0. The second ratio lies slightly above three steps of 1/128 and must
        // fall back to 0.0234375.
        mask[1] = {-0.1, 0.0078125 * 3 + 0.001, 1, {}};
        setName(mask[0], "mask0");
        setName(mask[1], "mask1");
        // Lies above the 9.8 grid's last point, 511.99609375, though still below 512. The other
        // scale is an ordinary value: 1.23456 * 256 = 316.05, which gives 316/256 = 1.234375.
        src[0].scale0 = 511.999;
        src[0].scale1 = 1.23456;
        for (int k = 0; k < 4; ++k) {
            src[0].short_clip[k] = -k;
            src[0].long_clip[k] = 4095 + k;
        }
        setName(src[0], "src");
        // Covers the 3.12 grid: -9 clamps to -8, 8 to 8 - 1/4096, and -8 is kept because the lower
        // end is reachable. The pair 0.12345 and -0.12345 must give the same magnitude, and -1e-5
        // is under a step and becomes 0.
        const double m[9] = {1.0, -9.0, 8.0, 0.12345, -0.12345, -8.0, 7.9999, -1e-5, 3.0};
        for (int k = 0; k < 9; ++k) {
            ccm[0].matrix[k] = m[k];
            // Reuses the matrix on a larger scale. The nudge of -1e-10 is smaller than the step of
            // 2^-32, and 1/3 has no exact binary form, so both need rounding toward zero. Element
            // 5 becomes -32768 - 1e-10, just past the lower end.
            warp[0].matrix[k] = m[k] * 4096.0 + (k % 2 ? -1e-10 : 1.0 / 3);
        }
        // Both lie beyond the ends of 32768 and are checked against literal results in the
        // full-record test.
        warp[0].matrix[0] = 40000.0;
        warp[0].matrix[1] = -40000.0;
        ccm[0].bias[0] = -7;
        ccm[0].bias[2] = 7;
        ccm[0].index = 5;
        setName(ccm[0], "ccm");
        setName(warp[0], "warp");
        ctx[0].nYdrcOrDrc = 1;
        for (int k = 0; k < 4; ++k)
            ctx[0].nClipValue[k] = -100 * k;
        // On the 1.7 grid 1.99 becomes 254/128 = 1.984375, 2.0 clamps to 1.9921875 and -1.0 to 0.
        // The last value is just under the step of 0.0078125, so it gives 0 as well.
        const double coeff[5] = {0.5, 1.99, 2.0, -1.0, 0.0078};
        std::memcpy(ctx[0].fYCoeff, coeff, sizeof coeff);
        ctx[0].fYRatio = 3.14159265;
        setName(ctx[0], "ctx");
        off[0] = {-5, 6, 2, {}};
        setName(off[0], "off");
        dither[0].nDitherEn = 1;
        dither[0].fDitherScale = 0.333333333;
        for (int k = 0; k < 8; ++k) {
            dither[0].nDitherLsfr[k] = k * 11;
            dither[0].nDitherPmask[k] = -k;
        }
        setName(dither[0], "dither");
        // The last of the 257 entries has all bits set and must appear as -1 in the signed field.
        for (int k = 0; k < 257; ++k)
            lut[0].lut[k] = k == 256 ? 0xffffffffu : static_cast<uint32_t>(k * 16);
        setName(lut[0], "lut");
        const uint32_t modes[4] = {0, 1, 2, 3};
        for (int i = 0; i < 4; ++i) {
            wait[i].mode = modes[i];
            wait[i].index = i;
            setName(wait[i], "wait" + std::to_string(i));
        }
        // One list gets only its lower half and the other only its upper half, so exchanging the
        // two lists, or the halves of a pair, would show.
        for (int k = 0; k < 4; ++k) {
            shrinkCoeff[0].lower[k] = static_cast<uint16_t>(10 + k);
            blendCoeff[0].upper[k] = static_cast<uint16_t>(20 + k);
        }
        setName(shrinkCoeff[0], "shrink_coeff");
        setName(blendCoeff[0], "blend_coeff");
        for (int k = 0; k < 128; ++k)
            strength[0].lut[k] = static_cast<uint16_t>(k * 500);
        setName(strength[0], "strength");
        // One table rises and the other falls, so exchanging the two weight lists would show.
        for (int k = 0; k < 256; ++k) {
            blendWeight[0].weight[k] = static_cast<uint8_t>(k);
            shrinkWeight[0].weight[k] = static_cast<uint8_t>(255 - k);
        }
        setName(blendWeight[0], "blend_weight");
        setName(shrinkWeight[0], "shrink_weight");
        haarOffset[0] = {0x80000001u, 9, {}};
        setName(haarOffset[0], "haar_offset");
        pairs[0] = {1, 2};
        pairs[1] = {3, 4};
        // The second half is 0, the field's default, so the decoded pair is expected to hold
        // sync_id alone.
        pairs[2] = {0xffffffffu, 0};
        hsk[0] = {3, pairs, 0, {}};
        // No pairs and a null pointer: the entry must still produce a table, with an empty list in
        // it.
        hsk[1] = {0, nullptr, 1, {}};
        setName(hsk[0], "hsk0");
        setName(hsk[1], "hsk1");
        block[0] = {1, 2, 3, {-1, 5, 6, 7}, 4, {}};
        setName(block[0], "block");
        // Each word has a value of its own, so one that lands in the wrong position is noticed.
        // The last is replaced by the bit pattern of -2 to check the signed conversion.
        for (int k = 0; k < 15; ++k)
            words[0].w[k] = static_cast<uint32_t>(100 + k);
        words[0].w[14] = 0xfffffffeu;
        std::memset(words[0].name, 'w', sizeof words[0].name); // no terminator: 64 bytes

        // Each count must equal the length of the array it is paired with, because the converter
        // and expected() both walk the entries by it.
        p.affine_count = 2, p.affine = affine;
        p.wb_clip_count = 1, p.wb_clip = clip;
        p.wb_mask_ratio_count = 2, p.wb_mask_ratio = mask;
        p.wb_src_ratio_count = 1, p.wb_src_ratio = src;
        p.wb_ccm_count = 1, p.wb_ccm = ccm;
        p.warp_mat33_count = 1, p.warp_mat33 = warp;
        p.ydrc_context_count = 1, p.ydrc_context = ctx;
        p.ydrc_offset_count = 1, p.ydrc_offset = off;
        p.ydrc_dither_count = 1, p.ydrc_dither = dither;
        p.ydrc_lut_count = 1, p.ydrc_lut = lut;
        p.wait_ife_done_count = 4, p.wait_ife_done = wait;
        p.haar_shrinkage_coeff_count = 1, p.haar_shrinkage_coeff = shrinkCoeff;
        p.haar_blend_coeff_count = 1, p.haar_blend_coeff = blendCoeff;
        p.haar_strength_lut_count = 1, p.haar_strength_lut = strength;
        p.haar_blend_weight_count = 1, p.haar_blend_weight = blendWeight;
        p.haar_shrinkage_weight_count = 1, p.haar_shrinkage_weight = shrinkWeight;
        p.haar_offset_count = 1, p.haar_offset = haarOffset;
        p.hsk_ocm_wait_itp_eus_count = 2, p.hsk_ocm_wait_itp_eus = hsk;
        p.param_block_count = 1, p.param_block = block;
        p.param_words_count = 1, p.param_words = words;
        p.version = 1;
    }
};

// strnlen stops at 64 bytes, so the name without a terminator is read whole and not beyond its
// array.
std::string nameOf(const char (&n)[KZ_CORVANE_NAME_LEN]) { return std::string(n, strnlen(n, sizeof n)); }

// A table's JSON as flatc prints it: scalars equal to 0 are not stored.
void put(Json &t, const char *field, double v) {
    // The parameter is a double, so integer fields also become JSON floats. Each 32-bit integer
    // fits a double exactly, and expectJson compares the two kinds as numbers. A negative zero
    // equals 0 and is left out too.
    if (v != 0)
        t[field] = v;
}
template <typename T> Json arr(const T *v, size_t n) {
    Json a = Json::array();
    for (size_t i = 0; i < n; ++i)
        a.push_back(v[i]);
    return a;
}
// Zeros stay in the array: only scalar fields are dropped at their default, not vector elements.
Json grids(const double *v, size_t n, int I, int F, bool s) {
    Json a = Json::array();
    for (size_t i = 0; i < n; ++i)
        a.push_back(grid(v[i], I, F, s));
    return a;
}
template <typename T> Json u32(const T *v, size_t n) {
    Json a = Json::array();
    for (size_t i = 0; i < n; ++i)
        a.push_back(static_cast<uint32_t>(v[i]));
    return a;
}
template <typename T> Json i32(const T *v, size_t n) {
    Json a = Json::array();
    for (size_t i = 0; i < n; ++i)
        a.push_back(static_cast<int32_t>(v[i]));
    return a;
}
// For tables that call the index param. Those that name it param_b or word_b build their object by
// hand. An index of 0 leaves the key out, but the name is always there.
template <typename E> Json tail(const E &e) {
    Json t = Json::object();
    put(t, "param", static_cast<uint32_t>(e.index));
    t["name"] = nameOf(e.name);
    return t;
}

// The buffer's expected JSON, stated from the record.
Json expected(const KZ_CORVANE_NativeParams &p) {
    Json r;
    r["name"] = "runtime_var_fbs";
    auto list = [&](const char *field, auto *entries, uint32_t n, auto make) {
        Json a = Json::array();
        for (uint32_t i = 0; i < n; ++i)
            a.push_back(make(entries[i]));
        // Set even when there are no entries, matching the converter, which writes an empty vector
        // and does not omit the field.
        r[field] = a;
    };
    list("affine_vars", p.affine, p.affine_count, [](const KZ_CORVANE_Affine &e) {
        Json t = tail(e);
        t["values_a"] = grids(e.offset, 4, 24, 8, true);
        t["values_b"] = grids(e.scale, 4, 8, 8, false);
        t["words"] = u32(e.clip, 4);
        return t;
    });
    list("mask_ratio_vars", p.wb_mask_ratio, p.wb_mask_ratio_count, [](const KZ_CORVANE_WbMaskRatio &e) {
        Json t = tail(e);
        put(t, "ratio_a", grid(e.w0, 1, 7, false));
        put(t, "ratio_b", grid(e.w1, 1, 7, false));
        return t;
    });
    list("src_ratio_vars", p.wb_src_ratio, p.wb_src_ratio_count, [](const KZ_CORVANE_WbSrcRatio &e) {
        Json t = tail(e);
        put(t, "value_a", grid(e.scale0, 9, 8, false));
        put(t, "value_b", grid(e.scale1, 9, 8, false));
        t["words_a"] = u32(e.short_clip, 4);
        t["words_b"] = u32(e.long_clip, 4);
        return t;
    });
    // A generic lambda, since the white-balance clips and both HAAR coefficient lists have
    // different or shared entry types but the same member names.
    auto pair16 = [](const auto &e) {
        Json t = tail(e);
        t["values_a"] = arr(e.lower, 4);
        t["values_b"] = arr(e.upper, 4);
        return t;
    };
    list("wb_clip_vars", p.wb_clip, p.wb_clip_count, pair16);
    // No list of the record feeds this field or double_int_list_vars_b, so both are expected empty
    // whatever the record holds.
    r["mixed_list_vars"] = Json::array();
    list("double_int_list_vars_a", p.wb_ccm, p.wb_ccm_count, [](const KZ_CORVANE_WbCcm &e) {
        Json t = tail(e);
        t["values"] = grids(e.matrix, 9, 3, 12, true);
        t["ints"] = arr(e.bias, 3);
        return t;
    });
    r["double_int_list_vars_b"] = Json::array();
    list("warp_mat33", p.warp_mat33, p.warp_mat33_count, [](const KZ_CORVANE_WarpMat33 &e) {
        Json t = tail(e);
        t["values"] = grids(e.matrix, 9, 15, 32, true);
        return t;
    });
    list("ydrc_context_vars", p.ydrc_context, p.ydrc_context_count, [](const KZ_CORVANE_YdrcContext &e) {
        Json t = Json::object();
        put(t, "param_a", static_cast<uint32_t>(e.nYdrcOrDrc));
        t["ints"] = arr(e.nClipValue, 4);
        t["values_a"] = grids(e.fYCoeff, 5, 1, 7, false);
        t["values_b"] = Json::array({grid(e.fYRatio, 9, 14, false)});
        put(t, "param_b", static_cast<uint32_t>(e.index));
        t["name"] = nameOf(e.name);
        return t;
    });
    list("ydrc_offset_vars", p.ydrc_offset, p.ydrc_offset_count, [](const KZ_CORVANE_YdrcOffset &e) {
        Json t = tail(e);
        t["ints_a"] = Json::array({e.nPreOffset});
        t["ints_b"] = Json::array({e.nPostOffset});
        return t;
    });
    list("ydrc_dither_vars", p.ydrc_dither, p.ydrc_dither_count, [](const KZ_CORVANE_YdrcDither &e) {
        Json t = Json::object();
        put(t, "param_a", static_cast<uint32_t>(e.nDitherEn));
        t["values"] = Json::array({grid(e.fDitherScale, 1, 15, false)});
        t["ints_a"] = arr(e.nDitherLsfr, 8);
        t["ints_b"] = arr(e.nDitherPmask, 8);
        put(t, "param_b", static_cast<uint32_t>(e.index));
        t["name"] = nameOf(e.name);
        return t;
    });
    list("ydrc_lut_vars", p.ydrc_lut, p.ydrc_lut_count, [](const KZ_CORVANE_YdrcLut &e) {
        Json t = tail(e);
        t["ints"] = i32(e.lut, 257);
        return t;
    });
    list("wait_ife_done_vars", p.wait_ife_done, p.wait_ife_done_count, [](const KZ_CORVANE_WaitIfeDone &e) {
        Json t = tail(e);
        // Modes 0 and 3 both end as the default 0, so for them the key must be missing.
        if (e.mode == 1 || e.mode == 2)
            t["mode"] = e.mode;
        return t;
    });
    list("haar_shrinkage_coeff_vars", p.haar_shrinkage_coeff, p.haar_shrinkage_coeff_count, pair16);
    list("haar_blend_coeff_vars", p.haar_blend_coeff, p.haar_blend_coeff_count, pair16);
    list("haar_strength_lut_vars", p.haar_strength_lut, p.haar_strength_lut_count,
         [](const KZ_CORVANE_HaarStrengthLut &e) {
             Json t = tail(e);
             t["values"] = arr(e.lut, 128);
             return t;
         });
    auto bytes = [](const KZ_CORVANE_HaarWeight &e) {
        Json t = tail(e);
        t["bytes"] = arr(e.weight, 256);
        return t;
    };
    list("haar_blend_weight_vars", p.haar_blend_weight, p.haar_blend_weight_count, bytes);
    list("haar_shrinkage_weight_vars", p.haar_shrinkage_weight, p.haar_shrinkage_weight_count, bytes);
    list("haar_offset_vars", p.haar_offset, p.haar_offset_count, [](const KZ_CORVANE_HaarOffset &e) {
        Json t = Json::object();
        put(t, "word_a", e.value);
        put(t, "word_b", static_cast<uint32_t>(e.index));
        t["name"] = nameOf(e.name);
        return t;
    });
    list("hsk_ocm_wait_itp_eus_vars", p.hsk_ocm_wait_itp_eus, p.hsk_ocm_wait_itp_eus_count,
         [](const KZ_CORVANE_HskOcmWaitItpEus &e) {
             Json t = tail(e);
             Json pairs = Json::array();
             for (uint32_t i = 0; i < e.nPairs; ++i) {
                 Json q = Json::object();
                 put(q, "sync_id", e.pairs[i].first);
                 put(q, "eu_idx", e.pairs[i].second);
                 pairs.push_back(q);
             }
             t["sync_eus"] = pairs;
             return t;
         });
    list("warp_blocks", p.param_block, p.param_block_count, [](const KZ_CORVANE_ParamBlock &e) {
        Json t = Json::object();
        t["box"] = u32(e.values, 4);
        put(t, "span_a", e.a);
        put(t, "span_b", e.b);
        put(t, "rows", e.c);
        put(t, "tile_index", e.d);
        t["name"] = nameOf(e.name);
        return t;
    });
    list("ld_details", p.param_words, p.param_words_count, [](const KZ_CORVANE_ParamWords &e) {
        // The table's words take the entry's in this order.
        const int order[15] = {0, 1, 2, 3, 4, 7, 8, 9, 5, 6, 10, 11, 12, 13, 14};
        // With the words 100 to 114 of the test record, word5 is expected to be 107 and word8 to
        // be 105.
        Json t = Json::object();
        for (int i = 0; i < 15; ++i)
            put(t, ("word" + std::to_string(i)).c_str(), static_cast<int32_t>(e.w[order[i]]));
        t["name"] = nameOf(e.name);
        return t;
    });
    return r;
}

// JSON equality, doubles to flatc's twelve printed decimals (the exact
// values are checked through the generated reader).
void expectJson(const Json &got, const Json &want, const std::string &path) {
    // Taken when either side is a float, since put stores integers as floats while flatc prints
    // them as integers.
    if (want.is_number_float() || got.is_number_float()) {
        ASSERT_TRUE(got.is_number()) << path << ": " << got;
        double g = got.get<double>(), w = want.get<double>();
        // The absolute part covers the twelve printed decimals; the relative part allows for the
        // precision of a double at large values, such as offsets near 16777216.
        EXPECT_NEAR(g, w, 1e-12 + std::fabs(w) * 1e-15) << path;
        return;
    }
    if (want.is_object()) {
        ASSERT_TRUE(got.is_object()) << path;
        for (auto it = want.begin(); it != want.end(); ++it) {
            // A failed ASSERT returns only from this call, so the callers go on with their
            // remaining keys and elements and one run can report several differences.
            ASSERT_TRUE(got.contains(it.key())) << path << "." << it.key() << " missing";
            expectJson(got[it.key()], it.value(), path + "." + it.key());
        }
        // The second pass catches keys that were decoded but not expected, which the first cannot
        // see.
        for (auto it = got.begin(); it != got.end(); ++it)
            EXPECT_TRUE(want.contains(it.key())) << path << "." << it.key() << " not expected: " << it.value();
        return;
    }
    if (want.is_array()) {
        ASSERT_TRUE(got.is_array()) << path;
        // The lengths have to agree before the loop indexes both arrays.
        ASSERT_EQ(got.size(), want.size()) << path;
        for (size_t i = 0; i < want.size(); ++i)
            expectJson(got[i], want[i], path + "[" + std::to_string(i) + "]");
        return;
    }
    // Strings and integers are compared exactly; the JSON library compares signed and unsigned
    // integers by value.
    EXPECT_EQ(got, want) << path;
}

// Owns the converter's block and frees it at scope end; after a failure data is still null, which
// free accepts. A copy would free the same block twice, so helpers take it by pointer or
// reference.
struct Buffer {
    void *data = nullptr;
    int size = -1;
    int rc = 0;
    ~Buffer() { std::free(data); }
};

void convert(const KZ_CORVANE_NativeParams *p, Buffer *b) { b->rc = KZ_CORVANE_ConvertNativeParams(p, &b->data, &b->size); }

const rv::AllRunTimeVar *verified(const Buffer &b) {
    // Checks that the offsets and vectors stay inside the buffer before anything is read through
    // them. The returned root points into b.data and is valid only as long as b is.
    flatbuffers::Verifier v(static_cast<const uint8_t *>(b.data), static_cast<size_t>(b.size));
    EXPECT_TRUE(rv::VerifyAllRunTimeVarBuffer(v));
    // No file identifier: bytes 4 to 7 are the root table's vtable offset,
    // not text.
    EXPECT_FALSE(flatbuffers::BufferHasIdentifier(b.data, "rtvf"));
    return rv::GetAllRunTimeVar(b.data);
}

TEST(Converter, FullRecordDecodesAsStated) {
    Record rec;
    Buffer b;
    convert(&rec.p, &b);
    // An ASSERT, because everything after it reads the buffer.
    ASSERT_EQ(b.rc, 0);
    ASSERT_GT(b.size, 0);
    expectJson(kztest::flatcDecode(kSchema, b.data, static_cast<size_t>(b.size)), expected(rec.p), "root");

    // The quantised doubles exactly, through the generated reader.
    const rv::AllRunTimeVar *root = verified(b);
    ASSERT_NE(root, nullptr);
    // Exact equality is right here: the reader returns the stored doubles, with no printing in
    // between.
    for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t k = 0; k < 4; ++k) {
            EXPECT_EQ(root->affine_vars()->Get(i)->values_a()->Get(k), grid(rec.affine[i].offset[k], 24, 8, true));
            EXPECT_EQ(root->affine_vars()->Get(i)->values_b()->Get(k), grid(rec.affine[i].scale[k], 8, 8, false));
        }
    for (uint32_t k = 0; k < 9; ++k) {
        EXPECT_EQ(root->warp_mat33()->Get(0)->values()->Get(k), grid(rec.warp[0].matrix[k], 15, 32, true)) << k;
        EXPECT_EQ(root->double_int_list_vars_a()->Get(0)->values()->Get(k), grid(rec.ccm[0].matrix[k], 3, 12, true));
    }
    // Literal ends of the 15.32 grid for the inputs 40000 and -40000, so these two checks do not
    // rely on grid().
    EXPECT_EQ(root->warp_mat33()->Get(0)->values()->Get(0), 32768.0 - std::ldexp(1.0, -32));
    EXPECT_EQ(root->warp_mat33()->Get(0)->values()->Get(1), -32768.0);
    EXPECT_EQ(root->ydrc_context_vars()->Get(0)->values_b()->Get(0), grid(3.14159265, 9, 14, false));
    EXPECT_EQ(root->ydrc_dither_vars()->Get(0)->values()->Get(0), grid(0.333333333, 1, 15, false));
    EXPECT_EQ(root->mask_ratio_vars()->Get(1)->ratio_b(), grid(rec.mask[1].w1, 1, 7, false));
    EXPECT_EQ(root->src_ratio_vars()->Get(0)->value_a(), grid(511.999, 9, 8, false));
}

TEST(Converter, EmptyRecord) {
    // Value initialisation gives zero counts and null list pointers, so a converter that read an
    // entry anyway would dereference null.
    KZ_CORVANE_NativeParams p{};
    p.version = 1;
    Buffer b;
    convert(&p, &b);
    ASSERT_EQ(b.rc, 0);
    Json j = kztest::flatcDecode(kSchema, b.data, static_cast<size_t>(b.size));
    EXPECT_EQ(j["name"], "runtime_var_fbs");
    EXPECT_EQ(j.size(), 23u); // the name and 22 vectors
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (it.key() != "name") {
            EXPECT_EQ(it.value(), Json::array()) << it.key();
        }
    }
    // Called for the expectations inside it; the returned root is not needed.
    verified(b);
    EXPECT_EQ(expected(p), j);

    // The size may be left unreported.
    Buffer unsized;
    // Building is deterministic, so the same record must give the same bytes, and the length from
    // the first conversion serves for the comparison.
    unsized.rc = KZ_CORVANE_ConvertNativeParams(&p, &unsized.data, nullptr);
    EXPECT_EQ(unsized.rc, 0);
    ASSERT_NE(unsized.data, nullptr);
    EXPECT_EQ(std::memcmp(unsized.data, b.data, static_cast<size_t>(b.size)), 0);
}

TEST(Converter, Refusals) {
    KZ_CORVANE_NativeParams p{};
    p.version = 1;
    // A recognisable non-null marker, never dereferenced: if it and the -1 in size survive, the
    // failing calls wrote no output.
    void *out = reinterpret_cast<void *>(0x1);
    int size = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(KZ_CORVANE_ConvertNativeParams(nullptr, &out, &size), -7000);
    EXPECT_EQ(KZ_CORVANE_ConvertNativeParams(&p, nullptr, &size), -7000);
    p.version = 2;
    EXPECT_EQ(KZ_CORVANE_ConvertNativeParams(&p, &out, &size), -7000);
    p.version = 1;
    // Makes the allocation fail after a valid record has been serialised, which is the only way
    // the test reaches this error code.
    corvane::result_alloc = [](size_t) -> void * { return nullptr; };
    EXPECT_EQ(KZ_CORVANE_ConvertNativeParams(&p, &out, &size), -7001);
    // The hook is shared by the whole process, so it is put back at once; the conversion at the
    // end of this test needs the real allocator too.
    corvane::result_alloc = std::malloc;
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, reinterpret_cast<void *>(0x1));
    EXPECT_EQ(size, -1);
    const std::string lines = "KZ_CORVANE_ConvertNativeParams input is NULL pointer\n"
                              "KZ_CORVANE_ConvertNativeParams input is NULL pointer\n"
                              "KZ_CORVANE_ConvertNativeParams unsupported version 2\n"
                              "Failed to allocate ";
    // Only the fixed part is compared here, because the byte count is not known until the same
    // record has been converted successfully below.
    EXPECT_EQ(said.substr(0, lines.size()), lines);
    EXPECT_EQ(said.back(), '\n');
    // The allocation asked for the finished buffer's size.
    Buffer b;
    convert(&p, &b);
    EXPECT_EQ(said.substr(lines.size()), std::to_string(b.size) + " bytes\n");
    EXPECT_EQ(kztest::flatcDecode(kSchema, b.data, static_cast<size_t>(b.size))["name"], "runtime_var_fbs");
}

} // namespace
