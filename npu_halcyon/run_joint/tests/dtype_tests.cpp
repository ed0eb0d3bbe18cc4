// Element types and the output conversion, against tables written here.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "joint_testing.h"
#include "kz_run_joint.h"

namespace {

// Value, bits (0: fails), packed (-1: fails).
struct TypeRow {
    int32_t v;
    uint32_t bits;
    int packed;
};
// The two columns are independent: 9 and 10 have a width but no packing answer, while 100 to 103
// are packed and have no width. So a failure of one lookup says nothing about the other.
const TypeRow kTypes[] = {
    {0, 0, -1},  {1, 8, 0},    {2, 16, 0},   {3, 32, 0},   {4, 16, 0},   {5, 8, 0},   {6, 32, 0},
    {7, 32, 0},  {8, 64, 0},   {9, 64, -1},  {10, 64, -1}, {11, 0, -1},  {99, 0, -1}, {100, 0, 1},
    {101, 0, 1}, {102, 0, 1},  {103, 0, 1},  {104, 0, -1}, {-1, 0, -1},
};

// Runs both lookups on each row and checks them apart. The packing branch tests r.packed >= 0,
// since 0 is a valid answer there, while 0 marks failure in the width column.
TEST(DataTypes, WidthsAndPacking) {
    for (const TypeRow &r : kTypes) {
        SCOPED_TRACE(r.v);
        uint32_t bits = 0;
        int packed = -1;
        const char *err = nullptr;
        if (r.bits) {
            ASSERT_EQ(kz_joint_testing_dtype_bits(r.v, &bits, &err), 0);
            EXPECT_EQ(bits, r.bits);
        } else {
            ASSERT_EQ(kz_joint_testing_dtype_bits(r.v, &bits, &err), -1);
            // err starts null and becomes a std::string only after the assertion above has seen
            // -1; building a string from a null pointer is undefined.
            EXPECT_EQ(std::string(err), "unsupported dtype " + std::to_string(r.v));
        }
        if (r.packed >= 0) {
            ASSERT_EQ(kz_joint_testing_dtype_is_packed(r.v, &packed, &err), 0);
            EXPECT_EQ(packed, r.packed);
        } else {
            ASSERT_EQ(kz_joint_testing_dtype_is_packed(r.v, &packed, &err), -1);
            EXPECT_EQ(std::string(err), "unknown dtype " + std::to_string(r.v));
        }
    }
}

// The numbering is not the same on both sides: 1 and 3 become 3 and 5, and 9 and 10 swap. The
// range from -2 to 109 takes in negatives, zero, the gap from 11 to 99 and the values past 103.
TEST(DataTypes, TopologyTranslation) {
    const int32_t want[][2] = {{1, 3}, {2, 1}, {3, 5}, {4, 2}, {5, 4}, {6, 7}, {7, 6}, {8, 8}, {9, 10}, {10, 9},
                               {100, 100}, {101, 101}, {102, 102}, {103, 103}};
    for (int32_t v = -2; v < 110; ++v) {
        // A value absent from the table must translate to 0, so 0 stands for "no type" and the
        // call has no error to report.
        int32_t expected = 0;
        for (const auto &w : want)
            if (w[0] == v)
                expected = w[1];
        EXPECT_EQ(kz_joint_testing_dtype_from_topology(v), expected) << v;
    }
}

// The byte size decides beside the bit width. Four 16-bit elements in 8 bytes give 2, but in 16
// bytes give 103. Eight 10-bit elements need 80 bits: 10 bytes is the tight form and is refused,
// 16 bytes gives 100. For 8-bit data, 10 elements in 10 or in 16 bytes both give 1. The messages
// end in the bit width, so "12810" reads as 128 followed by 10.
TEST(DataTypes, FromTheDriversDescription) {
    struct Row {
        uint32_t bits;
        uint64_t count, size;
        int32_t want;  // -1: fails
        const char *message;
    } rows[] = {
        {8, 10, 10, 1, nullptr},       {8, 10, 16, 1, nullptr},    {16, 4, 8, 2, nullptr},
        {16, 4, 16, 103, nullptr},     {32, 3, 12, 3, nullptr},    {10, 8, 10, -1, "unsupported bit in data not aligned to 12810"},
        {10, 8, 16, 100, nullptr},     {12, 2, 4, 101, nullptr},   {14, 4, 8, 102, nullptr},
        {24, 2, 6, -1, "unsupported bit 24"}, {64, 1, 8, -1, "unsupported bit 64"},
        {12, 2, 3, -1, "unsupported bit in data not aligned to 12812"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.bits) + " " + std::to_string(r.count) + " " + std::to_string(r.size));
        int32_t got = 0;
        const char *err = nullptr;
        if (r.want >= 0) {
            ASSERT_EQ(kz_joint_testing_dtype_from_bits(r.bits, r.count, r.size, &got, &err), 0);
            EXPECT_EQ(got, r.want);
        } else {
            ASSERT_EQ(kz_joint_testing_dtype_from_bits(r.bits, r.count, r.size, &got, &err), -1);
            EXPECT_STREQ(err, r.message);
        }
    }
}

// A slot of 0 takes the driver's type, a driver type of 0 leaves the slot alone, and 0 with 0
// stays 0 without failing. Otherwise the slot's own value survives if the two are compatible: 3
// against 6 are both 32 bits wide and stay 3, while 1 against 2 is 8 bits against 16 and fails.
TEST(DataTypes, MergeWithTheDriver) {
    struct Row {
        int32_t slot, driver, want;  // want -1: fails
        const char *message;
    } rows[] = {
        {5, 0, 5, nullptr},     {0, 2, 2, nullptr},    {5, 1, 5, nullptr},   {1, 1, 1, nullptr},
        {100, 1, 100, nullptr}, {1, 103, 1, nullptr},  {3, 6, 3, nullptr},
        {1, 2, -1, "data type in hint mismatches from driver's: 1 vs 2"},
        {9, 1, -1, "unknown dtype 9"}, {0, 0, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.slot) + " " + std::to_string(r.driver));
        // The merge writes its result into the slot it is given, so the constant row is copied
        // first.
        int32_t slot = r.slot;
        const char *err = nullptr;
        if (r.want >= 0) {
            ASSERT_EQ(kz_joint_testing_merge_dtype(&slot, r.driver, &err), 0);
            EXPECT_EQ(slot, r.want);
        } else {
            ASSERT_EQ(kz_joint_testing_merge_dtype(&slot, r.driver, &err), -1);
            EXPECT_STREQ(err, r.message);
        }
    }
}

// The scalar statement of the conversion.
std::vector<float> reference(const std::vector<uint8_t> &src, const std::vector<int32_t> &shape) {
    // Reads the shape as n outer items, p inner positions (the product of the middle dimensions)
    // and k channels last. With one dimension the same number would be both n and k, so n is set
    // to 1. With one or two dimensions the loop does not run and p stays 1.
    size_t nd = shape.size();
    uint64_t n = nd == 1 ? 1 : shape[0], k = shape[nd - 1], p = 1;
    for (size_t i = 1; i + 1 < nd; ++i)
        p *= static_cast<uint64_t>(shape[i]);
    std::vector<float> out(n * p * k);
    float f;
    // The factor is given by its bits, so the expected products rest on no rounding of a decimal
    // literal. The memcpy moves the bits without breaking the aliasing rules.
    uint32_t bits = 0x3B808081u;
    std::memcpy(&f, &bits, 4);
    for (uint64_t o = 0; o < n; ++o)
        for (uint64_t m = 0; m < p; ++m)
            for (uint64_t c = 0; c < k; ++c)
                out[o * k * p + c * p + m] = static_cast<float>(src[o * p * k + m * k + c]) * f;
    return out;
}

TEST(OutputConversion, BitIdenticalToTheScalarStatement) {
    // A fixed seed makes a failing round number reproducible.
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        // One to five dimensions of 1 to 7 each: no zero dimension, which the conversion refuses,
        // and at most 7^5 = 16807 elements.
        size_t nd = 1 + rng() % 5;
        std::vector<int32_t> shape(nd);
        uint64_t count = 1;
        for (auto &d : shape) {
            d = 1 + static_cast<int32_t>(rng() % 7);
            count *= static_cast<uint64_t>(d);
        }
        std::vector<uint8_t> src(count);
        for (auto &b : src)
            b = static_cast<uint8_t>(rng());
        // Puts the largest byte value in each round, whatever the generator gave.
        src[0] = 255;
        // No byte times the positive factor is negative, so an element left unwritten shows up as
        // -1.
        std::vector<float> got(count, -1.0f);
        ASSERT_EQ(
            kz_joint_testing_transpose_and_affine(src.data(), got.data(), shape.data(), static_cast<uint8_t>(nd)), 0);
        std::vector<float> want = reference(src, shape);
        // Compares the bits with no tolerance, so a result that is off in its last place fails
        // too.
        ASSERT_EQ(std::memcmp(got.data(), want.data(), count * 4), 0) << "round " << round;
    }
    // [1, 2, 2, 3] over 0..11: channel-first.
    std::vector<uint8_t> src(12);
    for (int i = 0; i < 12; ++i)
        src[i] = static_cast<uint8_t>(i);
    std::vector<int32_t> shape{1, 2, 2, 3};
    std::vector<float> out(12);
    ASSERT_EQ(kz_joint_testing_transpose_and_affine(src.data(), out.data(), shape.data(), 4), 0);
    // Position i of the output holds source byte order[i]. With 3 channels and 2 x 2 = 4
    // positions, channel 0 gathers 0, 3, 6, 9, and output 4 starts channel 1 with source byte 1.
    const int order[] = {0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(out[i], static_cast<float>(order[i]) * (1.0f / 255.0f));
    src[0] = 255;
    ASSERT_EQ(kz_joint_testing_transpose_and_affine(src.data(), out.data(), shape.data(), 4), 0);
    EXPECT_EQ(out[0], 1.0f);
}

// Each call breaks one condition and keeps the rest valid: a null pointer in each place, no
// dimensions, then a zero in the first, last and middle dimension. The good shape has 1 x 2 x 4 =
// 8 elements, as many as the buffers hold.
TEST(OutputConversion, RefusesBrokenPreconditions) {
    uint8_t src[8] = {};
    float dst[8] = {};
    const int32_t good[] = {1, 2, 4}, zeroFirst[] = {0, 2, 4}, zeroLast[] = {1, 2, 0}, zeroMid[] = {1, 0, 4};
    EXPECT_NE(kz_joint_testing_transpose_and_affine(nullptr, dst, good, 3), 0);
    EXPECT_NE(kz_joint_testing_transpose_and_affine(src, nullptr, good, 3), 0);
    EXPECT_NE(kz_joint_testing_transpose_and_affine(src, dst, nullptr, 3), 0);
    EXPECT_NE(kz_joint_testing_transpose_and_affine(src, dst, good, 0), 0);
    EXPECT_NE(kz_joint_testing_transpose_and_affine(src, dst, zeroFirst, 3), 0);
    EXPECT_NE(kz_joint_testing_transpose_and_affine(src, dst, zeroLast, 3), 0);
    EXPECT_NE(kz_joint_testing_transpose_and_affine(src, dst, zeroMid, 3), 0);
    for (float f : dst)
        EXPECT_EQ(f, 0.0f);
}

// The list need not be sorted: 8, 2, 4 gives 2 for a batch of 1. No listed size large enough gives
// 0, as with 9 against 2, 4, 8. An empty list falls back to the maximum, so 3 gives 6, and a
// listed 4 is used even where the maximum is 1.
TEST(RtvBatch, SmallestListedSizeThatHolds) {
    struct Row {
        std::vector<int32_t> sizes;
        uint32_t max, batch, want;
    } rows[] = {
        {{2, 4, 8}, 8, 3, 4}, {{2, 4, 8}, 8, 8, 8}, {{2, 4, 8}, 8, 9, 0}, {{8, 2, 4}, 8, 1, 2},
        {{}, 6, 3, 6},        {{4}, 1, 1, 4},       {{4}, 1, 5, 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(kz_joint_testing_choose_rtv_batch(r.sizes.data(), static_cast<uint32_t>(r.sizes.size()), r.max,
                                                    r.batch),
                  r.want)
            << r.batch;
}

} // namespace
