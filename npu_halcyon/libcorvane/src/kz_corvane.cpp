/*
 * Converts one native record into a finished flatbuffer and hands the caller a separate copy of
 * it. The entry point checks its arguments, lets build serialise the record's lists into a local
 * builder, then copies the bytes into a block from result_alloc; the outputs are written only
 * after the last step that can be refused. build passes each list through one template, whose
 * callback quantises doubles, carries integers over and copies the name. FlatBuffers forbids
 * nested construction, so each callback must finish its vectors and strings before its table is
 * started.
 */
#include "kz_corvane.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "corvane_testing.h"
#include "runtime_var_generated.h"

namespace corvane {

// A plain global without a lock, so swap it only while no conversion is running. The caller
// releases the block with free, so a replacement has to return memory that free accepts, or null
// to signal failure.
void *(*result_alloc)(size_t size) = std::malloc;

namespace {

namespace rv = corvane::runtime_var;
using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

constexpr const char *kFunc = "KZ_CORVANE_ConvertNativeParams";

// x on the grid of 2^-F with I integer bits, unsigned or signed (negative
// values toward zero), clamped to the grid's ends.
double quantise(double x, int I, int F, bool is_signed) {
    const double step = std::ldexp(1.0, F);
    // The largest value the grid holds lies one step below 2^I: with I = 8 and F = 8 it is 256 -
    // 1/256 = 255.99609375.
    const double top = std::ldexp(1.0, I) - std::ldexp(1.0, -F);
    if (x >= top)
        return top;
    if (!is_signed)
        return x < 0 ? 0.0 : std::floor(x * step) / step;
    // The signed range is not symmetric: with I = 3 and F = 12 it runs from exactly -8 up to 8 -
    // 1/4096.
    const double bottom = -std::ldexp(1.0, I);
    if (x <= bottom)
        return bottom;
    if (x >= 0)
        return std::floor(x * step) / step;
    // Truncating the magnitude mirrors the positive side. For -2.3 with F = 8, 2.3 * 256 = 588.8
    // becomes 588, giving -2.296875; flooring the negative product would give -589/256 instead.
    return -std::trunc(-x * step) / step;
}

std::vector<double> quantised(const double *v, size_t n, int I, int F, bool is_signed) {
    std::vector<double> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = quantise(v[i], I, F, is_signed);
    return out;
}

// 32-bit words declared unsigned in the schema take the signed values bit
// for bit, and the other way round.
template <typename To, typename From> std::vector<To> words(const From *v, size_t n) {
    // A clip of -1 comes out as 4294967295 in the unsigned direction, and a table entry of
    // 0xffffffff as -1 in the signed one.
    std::vector<To> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<To>(v[i]);
    return out;
}

uint32_t bits(int32_t v) { return static_cast<uint32_t>(v); }

// The entry's name up to its terminator, never beyond its 64 bytes.
Offset<flatbuffers::String> name(FlatBufferBuilder &b, const char (&n)[KZ_CORVANE_NAME_LEN]) {
    // The parameter is a reference to the array, so sizeof is the full 64; a plain pointer
    // parameter would give the pointer's size. A name that fills all 64 bytes is legal, because
    // CreateString takes the length and adds its own terminator.
    const void *nul = std::memchr(n, 0, sizeof n);
    size_t len = nul ? static_cast<size_t>(static_cast<const char *>(nul) - n) : sizeof n;
    return b.CreateString(n, len);
}

// One table per entry, in entry order, then the vector of them.
template <typename T, typename E, typename F>
Offset<flatbuffers::Vector<Offset<T>>> list(FlatBufferBuilder &b, const E *entries, uint32_t count, F make) {
    // The offsets are gathered here because the vector may only be started once all its tables are
    // complete. With a count of 0 the entries pointer is not read, and the result is an empty
    // vector, not an absent field.
    std::vector<Offset<T>> tables;
    tables.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        tables.push_back(make(entries[i]));
    return b.CreateVector(tables);
}

// Works for any entry type with lower, upper, index and name members. Calling name inside the
// argument list is allowed, since arguments are evaluated before the callee starts its table.
template <typename E> Offset<rv::U16PairListVar> u16pair(FlatBufferBuilder &b, const E &e) {
    auto lower = b.CreateVector(e.lower, 4);
    auto upper = b.CreateVector(e.upper, 4);
    return rv::CreateU16PairListVar(b, lower, upper, bits(e.index), name(b, e.name));
}

Offset<rv::ByteListVar> bytes(FlatBufferBuilder &b, const KZ_CORVANE_HaarWeight &e) {
    auto w = b.CreateVector(e.weight, 256);
    return rv::CreateByteListVar(b, w, bits(e.index), name(b, e.name));
}

// Needs a fresh builder, because it ends with Finish. The order in which the lists are created
// affects only where the bytes lie; the root call at the end ties each list to its field.
void build(FlatBufferBuilder &b, const KZ_CORVANE_NativeParams &p) {
    auto affine = list<rv::AffineVar>(b, p.affine, p.affine_count, [&](const KZ_CORVANE_Affine &e) {
        // The table takes the offset before the scale, the reverse of the record. Offsets are
        // signed with 24 integer bits, while scales are unsigned, so a negative scale becomes 0.
        auto offset = b.CreateVector(quantised(e.offset, 4, 24, 8, true));
        auto scale = b.CreateVector(quantised(e.scale, 4, 8, 8, false));
        auto clip = b.CreateVector(words<uint32_t>(e.clip, 4));
        return rv::CreateAffineVar(b, offset, scale, clip, bits(e.index), name(b, e.name));
    });
    auto mask = list<rv::BlendRatioVar>(b, p.wb_mask_ratio, p.wb_mask_ratio_count,
                                        [&](const KZ_CORVANE_WbMaskRatio &e) {
                                            auto n = name(b, e.name);
                                            return rv::CreateBlendRatioVar(b, quantise(e.w0, 1, 7, false),
                                                                           quantise(e.w1, 1, 7, false),
                                                                           bits(e.index), n);
                                        });
    auto src = list<rv::SrcRatioVar>(b, p.wb_src_ratio, p.wb_src_ratio_count, [&](const KZ_CORVANE_WbSrcRatio &e) {
        auto s = b.CreateVector(words<uint32_t>(e.short_clip, 4));
        auto l = b.CreateVector(words<uint32_t>(e.long_clip, 4));
        auto n = name(b, e.name);
        return rv::CreateSrcRatioVar(b, quantise(e.scale0, 9, 8, false), quantise(e.scale1, 9, 8, false), s, l,
                                     bits(e.index), n);
    });
    auto clip = list<rv::U16PairListVar>(b, p.wb_clip, p.wb_clip_count,
                                         [&](const KZ_CORVANE_WbClip &e) { return u16pair(b, e); });
    // The record has no list for these two root fields; empty vectors let a reader find length 0
    // instead of a missing field.
    auto unused5 = b.CreateVector(std::vector<Offset<rv::MixedListVar>>());
    auto unused7 = b.CreateVector(std::vector<Offset<rv::DoubleIntListVar>>());
    auto ccm = list<rv::DoubleIntListVar>(b, p.wb_ccm, p.wb_ccm_count, [&](const KZ_CORVANE_WbCcm &e) {
        auto m = b.CreateVector(quantised(e.matrix, 9, 3, 12, true));
        auto bias = b.CreateVector(e.bias, 3);
        return rv::CreateDoubleIntListVar(b, m, bias, bits(e.index), name(b, e.name));
    });
    auto warp = list<rv::WarpMat33Var>(b, p.warp_mat33, p.warp_mat33_count, [&](const KZ_CORVANE_WarpMat33 &e) {
        // The largest magnitude code needs 47 bits, which a double holds exactly, so the clamped
        // top 32768 - 2^-32 is not rounded.
        auto m = b.CreateVector(quantised(e.matrix, 9, 15, 32, true));
        return rv::CreateWarpMat33Var(b, m, bits(e.index), name(b, e.name));
    });
    auto hsk = list<rv::SyncEuListVar>(b, p.hsk_ocm_wait_itp_eus, p.hsk_ocm_wait_itp_eus_count,
                                       [&](const KZ_CORVANE_HskOcmWaitItpEus &e) {
                                           std::vector<Offset<rv::SyncEu>> pairs;
                                           // An entry with nPairs 0 may carry a null pairs
                                           // pointer, since the loop then reads nothing.
                                           for (uint32_t i = 0; i < e.nPairs; ++i)
                                               pairs.push_back(
                                                   rv::CreateSyncEu(b, e.pairs[i].first, e.pairs[i].second));
                                           auto v = b.CreateVector(pairs);
                                           return rv::CreateSyncEuListVar(b, v, bits(e.index), name(b, e.name));
                                       });
    auto ctx = list<rv::YdrcContextVar>(b, p.ydrc_context, p.ydrc_context_count, [&](const KZ_CORVANE_YdrcContext &e) {
        auto c = b.CreateVector(e.nClipValue, 4);
        auto coeff = b.CreateVector(quantised(e.fYCoeff, 5, 1, 7, false));
        // The schema field is a list, so the single ratio is wrapped in a one-element vector.
        auto ratio = b.CreateVector(std::vector<double>{quantise(e.fYRatio, 9, 14, false)});
        return rv::CreateYdrcContextVar(b, bits(e.nYdrcOrDrc), c, coeff, ratio, bits(e.index), name(b, e.name));
    });
    auto off = list<rv::YdrcOffsetVar>(b, p.ydrc_offset, p.ydrc_offset_count, [&](const KZ_CORVANE_YdrcOffset &e) {
        auto pre = b.CreateVector(&e.nPreOffset, 1);
        auto post = b.CreateVector(&e.nPostOffset, 1);
        return rv::CreateYdrcOffsetVar(b, pre, post, bits(e.index), name(b, e.name));
    });
    auto dither = list<rv::YdrcDitherVar>(b, p.ydrc_dither, p.ydrc_dither_count, [&](const KZ_CORVANE_YdrcDither &e) {
        auto scale = b.CreateVector(std::vector<double>{quantise(e.fDitherScale, 1, 15, false)});
        auto lsfr = b.CreateVector(e.nDitherLsfr, 8);
        auto pmask = b.CreateVector(e.nDitherPmask, 8);
        return rv::CreateYdrcDitherVar(b, bits(e.nDitherEn), scale, lsfr, pmask, bits(e.index), name(b, e.name));
    });
    auto lut = list<rv::YdrcLutVar>(b, p.ydrc_lut, p.ydrc_lut_count, [&](const KZ_CORVANE_YdrcLut &e) {
        auto v = b.CreateVector(words<int32_t>(e.lut, 257));
        return rv::CreateYdrcLutVar(b, v, bits(e.index), name(b, e.name));
    });
    auto wait = list<rv::WaitIfeDoneVar>(b, p.wait_ife_done, p.wait_ife_done_count, [&](const KZ_CORVANE_WaitIfeDone &e) {
        auto n = name(b, e.name);
        // The test uses the full 32-bit value before narrowing: 257 cut to a byte would pass as 1,
        // but here it becomes 0.
        uint8_t mode = e.mode == 1 || e.mode == 2 ? static_cast<uint8_t>(e.mode) : 0;
        return rv::CreateWaitIfeDoneVar(b, mode, bits(e.index), n);
    });
    auto shrinkCoeff = list<rv::U16PairListVar>(b, p.haar_shrinkage_coeff, p.haar_shrinkage_coeff_count,
                                                [&](const KZ_CORVANE_HaarCoeff &e) { return u16pair(b, e); });
    auto blendCoeff = list<rv::U16PairListVar>(b, p.haar_blend_coeff, p.haar_blend_coeff_count,
                                               [&](const KZ_CORVANE_HaarCoeff &e) { return u16pair(b, e); });
    auto strength = list<rv::HaarStrengthLutVar>(b, p.haar_strength_lut, p.haar_strength_lut_count,
                                                 [&](const KZ_CORVANE_HaarStrengthLut &e) {
                                                     auto v = b.CreateVector(e.lut, 128);
                                                     return rv::CreateHaarStrengthLutVar(b, v, bits(e.index),
                                                                                         name(b, e.name));
                                                 });
    auto blendWeight = list<rv::ByteListVar>(b, p.haar_blend_weight, p.haar_blend_weight_count,
                                             [&](const KZ_CORVANE_HaarWeight &e) { return bytes(b, e); });
    auto shrinkWeight = list<rv::ByteListVar>(b, p.haar_shrinkage_weight, p.haar_shrinkage_weight_count,
                                              [&](const KZ_CORVANE_HaarWeight &e) { return bytes(b, e); });
    auto haarOffset = list<rv::WordPairVar>(b, p.haar_offset, p.haar_offset_count, [&](const KZ_CORVANE_HaarOffset &e) {
        auto n = name(b, e.name);
        return rv::CreateWordPairVar(b, e.value, bits(e.index), n);
    });
    auto block = list<rv::WarpBlock>(b, p.param_block, p.param_block_count, [&](const KZ_CORVANE_ParamBlock &e) {
        auto v = b.CreateVector(words<uint32_t>(e.values, 4));
        return rv::CreateWarpBlock(b, v, e.a, e.b, e.c, e.d, name(b, e.name));
    });
    auto wordsList = list<rv::LdDetailTable>(b, p.param_words, p.param_words_count, [&](const KZ_CORVANE_ParamWords &e) {
        // Position i of the table takes word kOrder[i] of the entry: words 7, 8 and 9 move to
        // positions 5 to 7, and words 5 and 6 follow at 8 and 9.
        static const int kOrder[15] = {0, 1, 2, 3, 4, 7, 8, 9, 5, 6, 10, 11, 12, 13, 14};
        int32_t w[15];
        for (int i = 0; i < 15; ++i)
            w[i] = static_cast<int32_t>(e.w[kOrder[i]]);
        auto n = name(b, e.name);
        return rv::CreateLdDetailTable(b, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11],
                                       w[12], w[13], w[14], n);
    });
    auto root = b.CreateString("runtime_var_fbs");
    // The arguments are positional and several share a type, such as clip, shrinkCoeff and
    // blendCoeff, so a swapped pair would compile without complaint. Note that the shrinkage list
    // comes first for the coefficients but second for the weights.
    b.Finish(rv::CreateAllRunTimeVar(b, root, affine, mask, src, clip, unused5, ccm, unused7, warp, ctx, off, dither,
                                     lut, wait, shrinkCoeff, blendCoeff, strength, blendWeight, shrinkWeight,
                                     haarOffset, hsk, block, wordsList));
}

} // namespace
} // namespace corvane

extern "C" int KZ_CORVANE_ConvertNativeParams(const KZ_CORVANE_NativeParams *params, void **out, int *size) {
    if (!params || !out) {
        printf("%s input is NULL pointer\n", corvane::kFunc);
        return KZ_CORVANE_ERR_NULL;
    }
    // Checked before any list is touched, because the meaning of the other fields depends on the
    // version.
    if (params->version != KZ_CORVANE_VERSION) {
        printf("%s unsupported version %u\n", corvane::kFunc, params->version);
        return KZ_CORVANE_ERR_NULL;
    }
    flatbuffers::FlatBufferBuilder b(1024);
    corvane::build(b, *params);
    const uint32_t n = b.GetSize();
    void *block = corvane::result_alloc(n);
    // Returning here leaves *out and *size as they were; the builder releases its own memory.
    if (!block) {
        printf("Failed to allocate %u bytes\n", n);
        return KZ_CORVANE_ERR_NOMEM;
    }
    // The builder's buffer dies with b at the end of this function, so the caller must get a copy.
    std::memcpy(block, b.GetBufferPointer(), n);
    *out = block;
    if (size)
        *size = static_cast<int>(n);
    return 0;
}
