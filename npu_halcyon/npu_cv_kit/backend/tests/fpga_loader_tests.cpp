// The FPGA bias and weight loaders: bias pairs, padded sizes, the weight
// decoder against the closed-form index mapping, and weight blobs packed
// here from known levels.
#include "backend_test_util.h"

#include "npu_backend/lowbit_utils.h"
#include "npu_backend/npu_errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace ni = npu_instructor;

namespace {

// Folds exception type and message into one string, so a table row can pin both with a single
// comparison. Handlers are tried in order, so the general std::runtime_error has to stay last, or
// it would also take any listed type derived from it. Other exception types pass through and fail
// the test.
template <class F>
std::string outcome(F &&f)
{
    try {
        f();
        return "passes";
    } catch (const ni::AssertionError &e) {
        return std::string("AssertionError ") + nbt::maskLines(e.what());
    } catch (const ni::InvalidParamsError &e) {
        return std::string("InvalidParamsError ") + nbt::maskLines(e.what());
    } catch (const std::runtime_error &e) {
        return std::string("runtime_error ") + e.what();
    }
}

// This is xtensor's own wording, not the loader's. It appears where the element count does not fit
// the blob shape, and a library release that rewords it would fail these rows.
const char *const kReshape = "runtime_error Cannot reshape with incorrect number of elements. Do you mean to resize?";

// The group sizes of a width pair.
struct Groups {
    // Widths 8 and 8 give wb2 = 4 two-bit digits a weight, ocg = 8 outputs a group, c4 = 2, icg =
    // 16 inputs a group and mask = 255. Odd widths round down: 5 bits give wb2 = 2 and ocg = 16,
    // but mask = 31.
    int wb2, ocg, c4, icg, mask;
    Groups(int wbits, int ibits)
        : wb2(wbits / 2), ocg(32 / (wbits / 2)), c4(ibits / 4), icg(32 / (ibits / 4)), mask((1 << wbits) - 1)
    {
    }
    // Comes to 32 for each input width used here, since c4 divides 32: 16 x 2 for 8 bits, 4 x 8
    // for 32 bits.
    size_t k() const { return static_cast<size_t>(icg * c4); }
};

// The code at (a, b, c, j) of the blob shape flattened over its last three
// axes.
struct Codes {
    // s0 counts input groups, s1 output groups, s2 the outputs in a group, and L the 9 k codes of
    // one 3 x 3 kernel group. Storage is row-major: with s1 = 2, s2 = 8 and L = 288, at(1, 0, 3,
    // 5) is element (2 x 8 + 3) x 288 + 5 = 5477. Indexes are not checked.
    size_t s0, s1, s2, L;
    std::vector<int32_t> v;
    int32_t &at(size_t a, size_t b, size_t c, size_t j) { return v[((a * s1 + b) * s2 + c) * L + j]; }
};

// R[o, n, kh, kw] = OR over d of (digit p_d mod wb2 of code[a, b, c, p_d div wb2]) << 2d,
// with o = b s2 + c, n = a icg + e, p_d = (((d 3 + kh) 3 + kw) icg + e) c4;
// for wb2 = 1 the code itself. The result as levels 2 R - mask.
std::vector<int32_t> closedForm(Codes &codes, const Groups &g)
{
    const size_t ocp = codes.s1 * codes.s2, icp = codes.s0 * static_cast<size_t>(g.icg);
    std::vector<int32_t> out(ocp * icp * 9);
    for (size_t a = 0; a < codes.s0; ++a)
        for (size_t b = 0; b < codes.s1; ++b)
            for (size_t c = 0; c < codes.s2; ++c)
                for (size_t e = 0; e < static_cast<size_t>(g.icg); ++e)
                    for (size_t kh = 0; kh < 3; ++kh)
                        for (size_t kw = 0; kw < 3; ++kw) {
                            // The weight is gathered two bits at a time, lowest digit first, and
                            // the digits of one weight lie a whole 3 x 3 x k block apart rather
                            // than side by side.
                            uint32_t r = 0;
                            for (size_t d = 0; d < static_cast<size_t>(g.wb2); ++d) {
                                // For widths 8 and 8 with d = 1, kh = 0, kw = 1, e = 3: p = ((3 x
                                // 3 + 1) x 16 + 3) x 2 = 326. That is digit 326 mod 4 = 2 of code
                                // 326 div 4 = 81, so bits 4 and 5 of that code become bits 2 and 3
                                // of the weight. The largest p, 1150, falls in code 287, the last
                                // of the 288.
                                const size_t p = (((d * 3 + kh) * 3 + kw) * static_cast<size_t>(g.icg) + e) *
                                                 static_cast<size_t>(g.c4);
                                const int32_t code = codes.at(a, b, c, g.wb2 == 1 ? p : p / static_cast<size_t>(g.wb2));
                                // With a single digit the code is taken whole, not cut to two
                                // bits; otherwise a 3-bit weight would lose its top bit.
                                const uint32_t digit = g.wb2 == 1 ? static_cast<uint8_t>(code)
                                                                  : (code >> (2 * (p % static_cast<size_t>(g.wb2)))) & 3;
                                r |= digit << (2 * d);
                            }
                            const size_t o = b * codes.s2 + c, n = a * static_cast<size_t>(g.icg) + e;
                            // Levels are odd and step by two: 8 bits run from -255 to 255. For 5
                            // bits the two digits give R up to 15 while the mask is 31, so the
                            // levels run from -31 to -1.
                            out[((o * icp + n) * 3 + kh) * 3 + kw] = 2 * static_cast<int32_t>(r & 0xff) - g.mask;
                        }
    return out;
}

} // namespace

TEST(FpgaLoader, BiasPairsPaddedDimsAndBlobSizes)
{
    // Serialises the values as little-endian 32-bit words; cut then drops bytes from the end to
    // make a length that is no whole number of words.
    auto words = [](std::vector<int32_t> w, size_t cut = 0) {
        std::vector<uint8_t> b;
        for (int32_t v : w)
            for (int i = 0; i < 4; ++i)
                b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        b.resize(b.size() - cut);
        return b;
    };
    // Words alternate between the two results, so 1, 2, 3, 4 split into 1, 3 and 2, 4. An odd
    // count leaves the second result one shorter, and a length that is not a multiple of four is
    // refused.
    const struct {
        std::vector<uint8_t> bytes;
        std::vector<int32_t> first, second;
        std::string error;
    } bt[] = {
        {words({1, 2, 3, 4}), {1, 3}, {2, 4}, ""},
        {words({1, 2, 3}), {1, 3}, {2}, ""},
        {{}, {}, {}, ""},
        {words({-1, 0x7fffffff, -2147483647 - 1, 5}), {-1, -2147483647 - 1}, {0x7fffffff, 5}, ""},
        {words({1, 2}, 1), {}, {}, "InvalidParamsError [utils/lowbit_utils:# load_fpga_bt]\n\tsize 7 cant be int32_t"},
    };
    for (const auto &r : bt) {
        SCOPED_TRACE(r.bytes.size());
        if (!r.error.empty()) {
            EXPECT_EQ(outcome([&] { load_fpga_bt(r.bytes.data(), r.bytes.size()); }), r.error);
            continue;
        }
        // For the empty row data() may be a null pointer with size 0; the loader must then return
        // two empty results.
        const auto p = load_fpga_bt(r.bytes.data(), r.bytes.size());
        EXPECT_EQ(std::vector<int32_t>(p.first.begin(), p.first.end()), r.first);
        EXPECT_EQ(std::vector<int32_t>(p.second.begin(), p.second.end()), r.second);
    }

    // First row: 5 outputs round up to a group of 8 and 20 inputs to two groups of 16. The weights
    // take 2 x 8 x 288 codes of one byte, 4608, and the biases 8 bytes for each padded output, 64.
    // In the third row 5 x 48 x 288 codes of half a byte give 34560.
    const struct {
        int oc, ic, wbits, ibits;
        std::pair<int, int> dims, sizes;
        const char *sizeError;
    } rows[] = {
        {5, 20, 8, 8, {8, 32}, {4608, 64}, nullptr},
        {1, 1, 2, 4, {32, 32}, {2304, 256}, nullptr},
        {33, 33, 4, 16, {48, 40}, {34560, 384}, nullptr},
        {11, 1, 6, 32, {20, 4}, {4320, 160}, nullptr},
        {0, 0, 3, 4, {0, 0}, {0, 0}, nullptr},
        {64, 64, 7, 8, {70, 64}, {70560, 560}, nullptr},
        // The single-precision quotient rounds 2^24 + 1 down to a whole group.
        {16777217, 1, 8, 8, {16777216, 16}, {0, 0},
         "InvalidParamsError [utils/lowbit_utils:# fpga_blob_sizes]\n\tblob sizes of 16777216 x 16 channels do not fit "
         "32 bits"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.oc) + " " + std::to_string(r.ic) + " " + std::to_string(r.wbits) + " " +
                     std::to_string(r.ibits));
        EXPECT_EQ(fpga_padded_dims(r.oc, r.ic, r.wbits, r.ibits), r.dims);
        // The last row's padded dims still fit an int, but its weights would need 16777216 x 288 =
        // 4831838208 bytes, more than 32 bits hold. So one call succeeds and the other refuses the
        // same arguments.
        if (r.sizeError)
            EXPECT_EQ(outcome([&] { fpga_blob_sizes(r.oc, r.ic, r.wbits, r.ibits); }), r.sizeError);
        else
            EXPECT_EQ(fpga_blob_sizes(r.oc, r.ic, r.wbits, r.ibits), r.sizes);
    }
    // The largest int rounded up to a multiple of 8 is 2^31, one more than an int can hold.
    EXPECT_EQ(outcome([] { fpga_padded_dims(2147483647, 1, 8, 8); }),
              "InvalidParamsError [utils/lowbit_utils:# fpga_padded_dims]\n\tpadded output channel count of "
              "2147483647 does not fit an int");
}

TEST(FpgaLoader, WidthsOutsideTheContractAreRefused)
{
    // Each limit is needed for a different reason. Widths 0 and 1 would make wb2 zero, a divisor;
    // ibits 3 would do the same to c4. An ibits of 12 gives 3, which does not divide 32. An ibits
    // of -8 gives -2, which does divide 32, so only the lower bound stops it.
    const struct {
        int wbits, ibits;
        const char *what;
    } rows[] = {
        {1, 8, "wbits must be 2 to 8, now wbits = 1"},
        {9, 8, "wbits must be 2 to 8, now wbits = 9"},
        {0, 8, "wbits must be 2 to 8, now wbits = 0"},
        {4, 3, "ibits must be at least 4 with ibits / 4 dividing 32, now ibits = 3"},
        {4, 12, "ibits must be at least 4 with ibits / 4 dividing 32, now ibits = 12"},
        {4, -8, "ibits must be at least 4 with ibits / 4 dividing 32, now ibits = -8"},
    };
    const uint8_t blob[4] = {};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string tail = std::string("]\n\t") + r.what;
        // The array has a shape the decoder accepts for 2-bit weights and 4-bit inputs, and the
        // blob is far too short for any width. The widths must be judged first for these exact
        // messages to come out.
        xt::xarray<int32_t> w = xt::zeros<int32_t>({1, 1, 32, 3, 3, 32});
        EXPECT_EQ(outcome([&] { decode_fpga_weight(w, r.wbits, r.ibits); }),
                  "InvalidParamsError [utils/lowbit_utils:# decode_fpga_weight" + tail);
        EXPECT_EQ(outcome([&] { load_fpga_weight(blob, 4, r.wbits, r.ibits, 1, 1); }),
                  "InvalidParamsError [utils/lowbit_utils:# load_fpga_weight" + tail);
        EXPECT_EQ(outcome([&] { fpga_padded_dims(1, 1, r.wbits, r.ibits); }),
                  "InvalidParamsError [utils/lowbit_utils:# fpga_padded_dims" + tail);
        // The size function reports under the name fpga_padded_dims because it computes the padded
        // dims first, and the width check there fires.
        EXPECT_EQ(outcome([&] { fpga_blob_sizes(1, 1, r.wbits, r.ibits); }),
                  "InvalidParamsError [utils/lowbit_utils:# fpga_padded_dims" + tail);
    }
}

TEST(FpgaLoader, DecoderFollowsTheIndexMapping)
{
    // A fixed seed makes the codes the same in each run, so a failing width pair can be
    // reproduced.
    std::mt19937 rng(83);
    for (int wbits = 2; wbits <= 8; ++wbits)
        for (int ibits : {4, 8, 16, 32}) {
            SCOPED_TRACE("wbits " + std::to_string(wbits) + " ibits " + std::to_string(ibits));
            const Groups g(wbits, ibits);
            // Two groups on the input and the output side, so a decoder that swapped the two group
            // axes or merged them in the wrong order would give different values.
            Codes codes{2, 2, static_cast<size_t>(g.ocg), 9 * g.k(), {}};
            codes.v.resize(codes.s0 * codes.s1 * codes.s2 * codes.L);
            for (int32_t &c : codes.v)
                c = static_cast<int32_t>(rng() % static_cast<unsigned>(g.mask + 1));
            // The last three axes, 3 x 3 x k, hold the same 9 k codes that Codes keeps flat. Both
            // are row-major, so element i of one is element i of the other.
            xt::xarray<int32_t> levels = xt::xarray<int32_t>::from_shape({2, 2, codes.s2, 3, 3, g.k()});
            for (size_t i = 0; i < codes.v.size(); ++i)
                levels.data()[i] = 2 * codes.v[i] - g.mask;
            const xt::xtensor<int32_t, 4> got = decode_fpga_weight(levels, wbits, ibits);
            ASSERT_EQ(got.shape()[0], codes.s1 * codes.s2);
            ASSERT_EQ(got.shape()[1], 2u * static_cast<size_t>(g.icg));
            // The decoder converts its argument in place from levels to codes, so a caller must
            // not read it as levels afterwards.
            EXPECT_TRUE(std::equal(codes.v.begin(), codes.v.end(), levels.begin())) << "the argument holds the codes";
            const std::vector<int32_t> want = closedForm(codes, g);
            EXPECT_EQ(std::vector<int32_t>(got.begin(), got.end()), want);
        }

    // Refusals leave the argument as it was.
    const struct {
        std::vector<size_t> shape;
        std::string want;
    } bad[] = {
        {{1, 1, 16, 3, 3, 32}, "AssertionError [utils/lowbit_utils:# decode_fpga_weight]\n\t"},
        {{1, 1, 32, 3, 2, 48}, "AssertionError [utils/lowbit_utils:# decode_fpga_weight]\n\t"},
        {{1, 1, 32, 1, 3, 96}, "AssertionError [utils/lowbit_utils:# decode_fpga_weight]\n\t"},
        {{1, 1, 32, 3, 3, 31}, kReshape},
        {{1, 32, 3, 3}, "InvalidParamsError [utils/lowbit_utils:# decode_fpga_weight]\n\tweights need at least 5 "
                        "dimensions, now 4"},
        {{1, 1, 32, 3, 3, 4, 8}, "passes"},
        {{0, 2, 32, 3, 3, 32}, "passes"},
        {{2, 1, 32, 3, 3}, kReshape},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.want);
        xt::xarray<int32_t> w = xt::xarray<int32_t>::from_shape(b.shape);
        std::fill(w.begin(), w.end(), 1);
        EXPECT_EQ(outcome([&] { decode_fpga_weight(w, 2, 4); }), b.want);
        // The array is filled with 1. Converted to a code it would read (1 + 3) / 2 = 2, so a
        // refusal that came after the conversion would show. Accepted rows are left out because
        // their argument does hold codes.
        if (b.want != "passes") {
            EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](int32_t x) { return x == 1; }));
        }
    }
}

TEST(FpgaLoader, WeightBlobsGiveBackTheirLevels)
{
    std::mt19937 rng(1583);
    for (int wbits = 2; wbits <= 8; ++wbits)
        for (int ibits : {4, 8, 16, 32}) {
            SCOPED_TRACE("wbits " + std::to_string(wbits) + " ibits " + std::to_string(ibits));
            const Groups g(wbits, ibits);
            // Neither count is a whole group, so both axes have padding to be cut off. For widths
            // 8 and 8, 11 x 15 channels pad to 16 x 16.
            const int oc = g.ocg + 3, ic = g.icg - 1;
            const auto dims = fpga_padded_dims(oc, ic, wbits, ibits);
            const size_t ocp = static_cast<size_t>(dims.first), icp = static_cast<size_t>(dims.second);
            ASSERT_EQ(ocp, 2u * static_cast<size_t>(g.ocg));
            ASSERT_EQ(icp, static_cast<size_t>(g.icg));
            // Levels the format carries: 2 x wb2 bits of code (all of an even
            // width, the low bits of 5 and 7; the whole code for 2 and 3).
            const int top = g.wb2 == 1 ? g.mask : (1 << (2 * g.wb2)) - 1;
            std::vector<int32_t> code(ocp * icp * 9);
            for (int32_t &k : code)
                k = static_cast<int32_t>(rng() % static_cast<unsigned>(top + 1));
            // The blob's codes: random filler, then each digit of each
            // weight at its place in the blob layout.
            Codes blob{icp / static_cast<size_t>(g.icg), ocp / static_cast<size_t>(g.ocg), static_cast<size_t>(g.ocg),
                       9 * g.k(), {}};
            // Places that no weight maps to keep their filler, for instance the odd digit
            // positions when c4 is 2. A decoder that reads one of them produces a wrong level
            // instead of a harmless zero.
            blob.v.resize(blob.s0 * blob.s1 * blob.s2 * blob.L);
            for (int32_t &c : blob.v)
                c = static_cast<int32_t>(rng() % static_cast<unsigned>(g.mask + 1));
            for (size_t o = 0; o < ocp; ++o)
                for (size_t n = 0; n < icp; ++n)
                    for (size_t kh = 0; kh < 3; ++kh)
                        for (size_t kw = 0; kw < 3; ++kw) {
                            const size_t a = n / static_cast<size_t>(g.icg), e = n % static_cast<size_t>(g.icg);
                            const size_t b = o / blob.s2, c = o % blob.s2;
                            const int32_t k = code[((o * icp + n) * 3 + kh) * 3 + kw];
                            for (size_t d = 0; d < static_cast<size_t>(g.wb2); ++d) {
                                // The same position formula as in closedForm, here used to write.
                                // The two must change together, or the packed blob and the
                                // expected mapping no longer describe one layout.
                                const size_t p = (((d * 3 + kh) * 3 + kw) * static_cast<size_t>(g.icg) + e) *
                                                 static_cast<size_t>(g.c4);
                                if (g.wb2 == 1) {
                                    blob.at(a, b, c, p) = k;
                                    continue;
                                }
                                int32_t &slot = blob.at(a, b, c, p / static_cast<size_t>(g.wb2));
                                const int shift = static_cast<int>(2 * (p % static_cast<size_t>(g.wb2)));
                                // Replaces only the two bits of this digit. The neighbouring
                                // digits belong to other weights or are filler, and for widths 5
                                // and 7 the top bit of the code stays random, so the loader has to
                                // ignore it.
                                slot = (slot & ~(3 << shift)) | (((k >> (2 * d)) & 3) << shift);
                            }
                        }
            // Packed 8 / wbits codes a byte, the unused top bits random.
            const size_t per = static_cast<size_t>(8 / wbits);
            std::vector<uint8_t> bytes(blob.v.size() / per);
            for (size_t r = 0; r < bytes.size(); ++r) {
                uint32_t v = rng() & 0xff;
                // The first code goes into the lowest bits. For 3-bit codes, bits 0 to 2 and 3 to
                // 5 are filled, and bits 6 and 7 keep the random value.
                for (size_t t = 0; t < per; ++t) {
                    v &= ~(static_cast<uint32_t>(g.mask) << (t * static_cast<size_t>(wbits)));
                    v |= static_cast<uint32_t>(blob.v[r * per + t]) << (t * static_cast<size_t>(wbits));
                }
                bytes[r] = static_cast<uint8_t>(v);
            }
            // The size formula counts the codes densely packed, which is the
            // blob's layout where the width divides 8.
            if (8 % wbits == 0) {
                EXPECT_EQ(static_cast<int>(bytes.size()), fpga_blob_sizes(oc, ic, wbits, ibits).first);
            }

            const xt::xtensor<int32_t, 4> got = load_fpga_weight(bytes.data(), bytes.size(), wbits, ibits, oc, ic);
            ASSERT_EQ(got.shape()[0], static_cast<size_t>(oc));
            ASSERT_EQ(got.shape()[1], static_cast<size_t>(ic));
            size_t wrong = 0;
            // The loop runs over the cropped channels, but the expected codes are indexed with the
            // padded input count icp, their row length; using ic there would drift further with
            // each output.
            for (size_t o = 0; o < static_cast<size_t>(oc); ++o)
                for (size_t n = 0; n < static_cast<size_t>(ic); ++n)
                    for (size_t kh = 0; kh < 3; ++kh)
                        for (size_t kw = 0; kw < 3; ++kw)
                            wrong += got(o, n, kh, kw) != 2 * code[((o * icp + n) * 3 + kh) * 3 + kw] - g.mask;
            EXPECT_EQ(wrong, 0u);
            // The full padded array, and a blob one byte short.
            EXPECT_EQ(load_fpga_weight(bytes.data(), bytes.size(), wbits, ibits, static_cast<int>(ocp),
                                       static_cast<int>(icp)).shape()[0], ocp);
            // One missing byte means at least one missing code, and the loader must refuse the
            // blob rather than fill the gap.
            EXPECT_EQ(outcome([&] { load_fpga_weight(bytes.data(), bytes.size() - 1, wbits, ibits, oc, ic); }),
                      kReshape);
        }

    // Two-bit codes 0 to 3 keep their own levels -3, -1, 1, 3.
    std::vector<uint8_t> blob(2304);
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = 0xE4; // codes 0, 1, 2, 3
    const xt::xtensor<int32_t, 4> w = load_fpga_weight(blob.data(), blob.size(), 2, 4, 32, 32);
    std::vector<int> seen(4, 0);
    for (int32_t v : w)
        seen[static_cast<size_t>((v + 3) / 2)] += 1;
    EXPECT_EQ(seen, (std::vector<int>{2304, 2304, 2304, 2304}));
}
