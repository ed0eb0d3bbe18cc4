// The low-bit codec against a bit-by-bit reference of the stream layout.
#include "backend_test_util.h"

#include "npu_backend/cmodel_log.h"
#include "npu_backend/lowbit_utils.h"
#include "npu_backend/npu_errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <random>
#include <vector>

namespace ni = npu_instructor;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Value k, bit b is stream bit k*bits+b; stream bit s is bit s%8 of byte s/8.
std::vector<int32_t> referenceDecode(const std::vector<uint8_t> &bytes, int bits, bool is_signed)
{
    // The division drops trailing bits that don't fill a value. Three bytes at 12 bits give 24 /
    // 12 = 2 values.
    const size_t n = bytes.size() * 8 / static_cast<size_t>(bits);
    std::vector<int32_t> out(n);
    for (size_t k = 0; k < n; ++k) {
        uint64_t v = 0;
        for (int b = 0; b < bits; ++b) {
            const size_t s = k * static_cast<size_t>(bits) + static_cast<size_t>(b);
            // The cast widens the single bit before the left shift, so a bit up to position 31
            // lands in v without overflowing an int.
            v |= static_cast<uint64_t>(bytes[s / 8] >> (s % 8) & 1) << b;
        }
        // Sign extension by unsigned wraparound: at 4 bits v = 15 has its top bit set, and 15 - 16
        // wraps to all ones, whose low 32 bits read as -1.
        if (is_signed && bits < 64 && (v >> (bits - 1) & 1))
            v -= uint64_t{1} << bits;
        out[k] = static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    return out;
}

xt::xtensor<uint8_t, 1> toTensor(const std::vector<uint8_t> &v)
{
    // The shape comes from the vector's length, so an empty vector gives a tensor with no
    // elements, which EdgeCases relies on.
    xt::xtensor<uint8_t, 1> t = xt::zeros<uint8_t>({v.size()});
    std::copy(v.begin(), v.end(), t.begin());
    return t;
}

} // namespace

TEST(LowBit, EveryWidthAgainstTheBitLayout)
{
    // A fixed seed gives the same bytes on every run, so a failing width can be reproduced.
    std::mt19937 rng(20261218);
    for (int bits = 1; bits <= 32; ++bits) {
        // A whole number of groups (lcm(bits, 8) bits) in a few dozen bytes.
        const size_t groupBytes = static_cast<size_t>(bits) / std::gcd(bits, 8);
        // At 12 bits a group is 12 / gcd(12, 8) = 3 bytes, so this makes 21 bytes holding 14
        // values. Whole groups are needed because the decoder rejects a bit count that bits
        // doesn't divide.
        std::vector<uint8_t> bytes(groupBytes * 7);
        for (auto &b : bytes)
            b = static_cast<uint8_t>(rng());
        for (int is_signed = 0; is_signed <= 1; ++is_signed) {
            SCOPED_TRACE("bits " + std::to_string(bits) + (is_signed ? " signed" : " unsigned"));
            const auto got = simple_data_decode(toTensor(bytes), bits, is_signed);
            const auto want = referenceDecode(bytes, bits, is_signed);
            // Fatal on mismatch, because std::equal below walks got for as many elements as want
            // has.
            ASSERT_EQ(got.size(), want.size());
            EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
            // The encoder is the exact inverse for in-range values.
            xt::xarray<float> f = xt::zeros<float>({got.size()});
            for (size_t i = 0; i < got.size(); ++i)
                f(i) = static_cast<float>(got(i));
            // From 25 bits on, a value such as 2^24 + 1 would round in a float and the bytes could
            // not come back, so wider widths are checked for decoding only.
            if (bits <= 24) { // floats hold these values exactly
                const auto back = simple_data_encode(f, bits, is_signed);
                ASSERT_EQ(back.size(), bytes.size());
                EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin()));
            }
        }
    }
}

TEST(LowBit, EdgeCases)
{
    auto dec = [](std::vector<uint8_t> b, int bits, int s) {
        auto r = simple_data_decode(toTensor(b), bits, s);
        return std::vector<int32_t>(r.begin(), r.end());
    };
    auto enc = [](xt::xarray<float> f, int bits, int s) {
        auto r = simple_data_encode(f, bits, s);
        return std::vector<uint8_t>(r.begin(), r.end());
    };
    EXPECT_TRUE(dec({}, 5, 0).empty());
    EXPECT_TRUE(dec({}, 3, 1).empty());
    EXPECT_EQ(dec({0xFF}, 4, 0), (std::vector<int32_t>{15, 15}));
    EXPECT_EQ(dec({0xFF}, 4, 1), (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(dec({0xFF, 0x80}, 8, 1), (std::vector<int32_t>{-1, -128}));
    EXPECT_EQ(dec({0, 0, 0}, 3, 0).size(), 8u);
    // Results are int32_t even for unsigned input, so a 32-bit value with its top bit set comes
    // out negative.
    EXPECT_EQ(dec({0x00, 0x00, 0x00, 0x80}, 32, 0), (std::vector<int32_t>{INT32_MIN}));
    // Low bits come first: 0xAB plus the low nibble of 0xCD makes 0xDAB, then the high nibble 0xC
    // sits under 0xEF to make 0xEFC.
    EXPECT_EQ(dec({0xAB, 0xCD, 0xEF}, 12, 0), (std::vector<int32_t>{0xDAB, 0xEFC}));
    EXPECT_EQ(enc(xt::xarray<float>{-1, 0, 0, 0, 0, 0, 0, 0}, 1, 1), (std::vector<uint8_t>{0x01}));
    // The fraction is cut toward zero: -2.5 becomes -2, which is 0xE in four bits and fills the
    // low nibble.
    EXPECT_EQ(enc(xt::xarray<float>{-2.5f, 0}, 4, 1), (std::vector<uint8_t>{0x0E}));
    // An unsigned width takes a negative value as 0, so -3 leaves the high nibble clear.
    EXPECT_EQ(enc(xt::xarray<float>{2.7f, -3.0f}, 4, 0), (std::vector<uint8_t>{0x02}));
    // Too large a value saturates. Wrapping 5e9 to eight bits would give 0x00 instead of 0xFF.
    EXPECT_EQ(enc(xt::xarray<float>{5e9f, 1}, 8, 0), (std::vector<uint8_t>{0xFF, 0x01}));
    EXPECT_EQ(enc(xt::xarray<float>{{1, 2, 3, 4}, {5, 6, 7, 8}}, 4, 0), (std::vector<uint8_t>{0x21, 0x43, 0x65, 0x87}));
    EXPECT_EQ(enc(xt::zeros<float>({8}), 3, 0).size(), 3u);
    // Zero bits is accepted by the encoder and yields no bytes, whereas the decoder refuses it.
    EXPECT_TRUE(enc(xt::xarray<float>{1, 2, 3}, 0, 0).empty());
}

TEST(LowBit, SizeChecksReportAndThrowWithoutEndingTheProcess)
{
    // Both inputs break the whole-size rule: 8 bits % 3 leaves 2, and 3 values * 4 bits % 8 leaves
    // 4. cond is the condition's text as it must appear in the message.
    struct Row {
        std::function<void()> call;
        std::string cond, func;
    } rows[] = {
        {[] { simple_data_decode(toTensor({0x12}), 3, 0); }, "d.size() * 8 % bits == 0", "simple_data_decode"},
        {[] { simple_data_encode(xt::xarray<float>{1, 2, 3}, 4, 0); }, "d_u32.size() * bits % 8 == 0",
         "simple_data_encode"},
    };
    for (const Row &r : rows) {
        const std::string before = nbt::logText();
        CaptureStderr();
        // Stays empty if nothing is thrown, which makes the last comparison fail.
        std::string what;
        try {
            r.call();
        } catch (const ni::AssertionError &e) {
            what = e.what();
        }
        const std::string err = GetCapturedStderr();
        const std::string red = "\33[31massert(" + r.cond + ") error in utils/lowbit_utils  " + r.func +
                                "() at line # \n\33[m\n";
        EXPECT_EQ(nbt::maskLines(err), red);
        // Compared unmasked: the log must grow by exactly the text sent to stderr, colour codes
        // included.
        EXPECT_EQ(nbt::logText(), before + err);
        EXPECT_EQ(nbt::maskLines(what), "[utils/lowbit_utils:# " + r.func + "]\n\tassert(" + r.cond +
                                            ") error in utils/lowbit_utils  " + r.func + "() at line # \n");
    }
}

TEST(LowBit, WidthsOutsideTheContractAreRefused)
{
    // The lower bound differs by direction, 1 for decoding and 0 for encoding. The 33-bit row also
    // breaks the decoder's size rule (32 % 33 is not 0), yet the range message is the one
    // expected.
    const struct {
        bool decode;
        int bits;
        const char *text;
    } rows[] = {
        {true, 0, "bits must be 1 to 32, now bits = 0"},
        {true, 33, "bits must be 1 to 32, now bits = 33"},
        {true, -4, "bits must be 1 to 32, now bits = -4"},
        {false, -1, "bits must be 0 to 32, now bits = -1"},
        {false, 40, "bits must be 0 to 32, now bits = 40"},
    };
    for (const auto &r : rows) {
        std::string what;
        try {
            if (r.decode)
                simple_data_decode(toTensor({1, 2, 3, 4}), r.bits, 0);
            else
                simple_data_encode(xt::xarray<float>{1, 2, 3, 4, 5, 6, 7, 8}, r.bits, 0);
        } catch (const ni::InvalidParamsError &e) {
            what = e.what();
        }
        EXPECT_EQ(nbt::maskLines(what), std::string("[utils/lowbit_utils:# ") +
                                            (r.decode ? "simple_data_decode" : "simple_data_encode") + "]\n\t" +
                                            r.text);
    }
}
