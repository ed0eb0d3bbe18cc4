// Image sizes and validity, tensors and boxes made from the public records,
// chroma and sub-tensors against a 64-bit reference, the property
// functions and the chroma homography.
#include <cmath>
#include <limits>
#include <random>

#include "cv_test_util.h"
#include "img_helper.h"
#include "kz_npu_cv_utils.h"
#include "npu_cv_helper.h"

using namespace cvtest;
using npu_cv::box_t;
using npu_cv::tensor_info_t;

namespace {

class TensorTest : public CvTest {};

// The type is a plain int so that tests can pass values outside the enum, such as 0 or 21. No
// memory stands behind the address; these tests compute with it but do not read through it.
KZ_NPU_CV_Image image(int type, uint32_t w, uint32_t h, uint32_t stride = 0, uint64_t phy = 0x60000000)
{
    KZ_NPU_CV_Image img{};
    img.pPhy = phy;
    img.nWidth = w;
    img.nHeight = h;
    img.eDtype = static_cast<KZ_NPU_CV_FrameDataType>(type);
    img.nStrideW = stride;
    return img;
}

// Bytes of an image by format, stride and height, written from the table
// of formats: {numerator, denominator} bytes per pixel, or packed raw.
int64_t reference_size(int type, int64_t s, int64_t h)
{
    switch (type) {
    // Twelve pixels share a 16-byte group and a started group counts in full: a row of 100 pixels
    // takes 9 groups, or 144 bytes. The next format packs ten pixels to a group.
    case 1: return 16 * h * ((s + 11) / 12);
    case 2: return 16 * h * ((s + 9) / 10);
    // A full luma plane plus half as many chroma bytes; the product is exact as long as s * h is
    // even.
    case 4: case 5: case 19: return s * h * 3 / 2;
    case 9: return s * h;
    case 6: case 7: case 10: case 20: return 3 * s * h;
    case 8: return 4 * s * h;
    case 13: case 14: case 15: case 16: return 8 * s * h;
    default: return 2 * s * h; // 3, 11, 12, 17, 18
    }
}

TEST_F(TensorTest, ImageSizesOverEveryFormatAndStride)
{
    // The strides tried are 0, which stands for the width, then 100, 128 and the odd 101.
    const uint32_t w = 100, h = 6;
    // Both tables are indexed by the format number; entry 0 is a filler because the loop starts at
    // 1.
    const int kChannels[21] = {0, 1, 1, 1, 1, 1, 3, 3, 4, 1, 3, 2, 2, 4, 4, 4, 4, 2, 2, 1, 3};
    const int kBits[21] = {0, 10, 12, 16, 8, 8, 8, 8, 8, 8, 8, 8, 8, 16, 16, 16, 16, 8, 8, 8, 8};
    for (int type = 1; type <= 20; ++type) {
        for (uint32_t stride : {0u, w, w + 28, w + 1}) {
            SCOPED_TRACE("format " + std::to_string(type) + " stride " + std::to_string(stride));
            const KZ_NPU_CV_Image img = image(type, w, h, stride);
            const bool semi = type == 4 || type == 5;
            const uint32_t s = stride ? stride : w;
            kztest::LogCapture log;
            // Just stride 101 with formats 4 and 5 lands here: chroma pairs cannot fill an odd
            // row. The stride function reports this as 0, the size function as -1, and the tensor
            // maker throws.
            if (semi && (s & 1)) {
                EXPECT_EQ(get_image_stride_w(&img), 0u);
                EXPECT_EQ(get_image_data_size(&img), -1);
                EXPECT_TRUE(throwsInternal([&] { npu_cv::make_tensor_from_image(&img); }));
                // Several calls above may each have logged the refusal, so the first line is
                // checked rather than a single one.
                EXPECT_TRUE(matchesThrow(log.lines().at(0), "get_image_stride_w", "utils/img_helper.cpp",
                                         "Invalid param: image stride_w 101 should be even for NV12/NV21"));
                continue;
            }
            EXPECT_EQ(get_image_stride_w(&img), s);
            EXPECT_EQ(get_image_data_size(&img), reference_size(type, s, h));
            const tensor_info_t t = npu_cv::make_tensor_from_image(&img);
            EXPECT_EQ(t.h, int(h));
            EXPECT_EQ(t.w, int(w));
            // The tensor keeps its stride in pixels and already resolved, so a stride of 0 in the
            // image arrives here as the width.
            EXPECT_EQ(t.stride_w, int(s));
            EXPECT_EQ(t.c, kChannels[type]);
            EXPECT_EQ(t.bit_width, kBits[type]);
            EXPECT_EQ(int(t.color_space), type);
            EXPECT_EQ(t.phy_addr, img.pPhy);
            EXPECT_TRUE(log.lines().empty());
        }
    }
    // Packed raw rounds up to whole 16-byte groups; the worked sizes.
    const struct {
        int type;
        uint32_t w, h;
        int bytes;
    } kSizes[] = {{1, 100, 2, 288}, {1, 1280, 720, 1232640}, {1, 12, 1, 16}, {1, 13, 1, 32},
                  {2, 10, 1, 16},   {2, 11, 3, 96},          {4, 1920, 1080, 3110400}};
    // For 1280x720 in format 1 a row takes 107 groups, since 1280 / 12 is 106.7; 107 * 16 * 720
    // gives 1232640. One pixel past a full group, 13 instead of 12, doubles the row from 16 to 32
    // bytes.
    for (const auto &c : kSizes) {
        const KZ_NPU_CV_Image img = image(c.type, c.w, c.h);
        EXPECT_EQ(get_image_data_size(&img), c.bytes) << c.type << " " << c.w << "x" << c.h;
    }
}

TEST_F(TensorTest, ImageChecksAndTheirMessages)
{
    kztest::LogCapture log;
    // The stride may be wider than the image but not narrower: 1000 is below 1280, and the result
    // is 0.
    KZ_NPU_CV_Image narrow = image(KZ_NPU_CV_FDT_GRAY, 1280, 4, 1000);
    EXPECT_EQ(get_image_stride_w(&narrow), 0u);
    EXPECT_TRUE(matchesThrow(onlyLine(log), "get_image_stride_w", "utils/img_helper.cpp",
                             "Invalid param: image stride_w 1000 not less than image width 1280"));
    // Valid formats run from 1 to 20, so 0 and 21 are the nearest values outside on either side.
    for (int bad : {0, 21, 31}) {
        log.clear();
        const KZ_NPU_CV_Image img = image(bad, 8, 8);
        EXPECT_EQ(get_image_data_size(&img), -1);
        EXPECT_TRUE(matchesThrow(onlyLine(log), "get_image_data_size", "utils/img_helper.cpp",
                                 "unsupported color space " + std::to_string(bad) +
                                     " to calculate image data size\n"));
        EXPECT_TRUE(throwsInternal([&] { npu_cv::make_tensor_from_image(&img); }));
    }
    // A size beyond 32 bits fails instead of wrapping.
    const KZ_NPU_CV_Image huge = image(KZ_NPU_CV_FDT_RGBA, 40000, 40000);
    // Four bytes for each of 40000 * 40000 pixels is 6.4e9, above the signed 32-bit limit of
    // 2147483647.
    EXPECT_EQ(get_image_data_size(&huge), -1);
    EXPECT_EQ(get_image_data_size(nullptr), -1);

    const struct {
        KZ_NPU_CV_Image img;
        bool null;
        // The texts are patterns, so their parentheses and dots are escaped. The odd 1921x1081
        // passes as GRAY, while NV12 and NV21 need both sides even.
        const char *text; // null: valid
    } kChecks[] = {
        {image(KZ_NPU_CV_FDT_NV12, 1920, 1080), false, nullptr},
        {image(KZ_NPU_CV_FDT_GRAY, 1921, 1081), false, nullptr},
        {image(KZ_NPU_CV_FDT_NV12, 1921, 1080), false,
         "image width and height \\(1921x1080\\) should be even for NV12/NV21!\n"},
        {image(KZ_NPU_CV_FDT_NV21, 64, 33), false, "image width and height \\(64x33\\) should be even for NV12/NV21!\n"},
        {image(KZ_NPU_CV_FDT_NV12, 64, 32, 0, 0), false, "image physical address is 0\\.\n"},
        {image(KZ_NPU_CV_FDT_NV12, 64, 32), true, "image is NULL\\.\n"},
    };
    for (const auto &c : kChecks) {
        // The log is emptied for each case so that onlyLine sees the message of this check alone.
        log.clear();
        EXPECT_EQ(npu_cv::image_validity_check(c.null ? nullptr : &c.img), c.text == nullptr);
        if (c.text)
            EXPECT_TRUE(matchesLine(onlyLine(log), "image_validity_check", c.text)) << c.text;
        else
            EXPECT_TRUE(log.lines().empty());
    }
}

TEST_F(TensorTest, PropertyFunctionsOutsideTheirRanges)
{
    const struct {
        // Each call is wrapped so that functions with different signatures and argument types can
        // share one table and one check.
        std::function<void()> call;
        const char *func, *detail;
    } kCases[] = {
        {[] { npu_cv::get_image_channel(static_cast<KZ_NPU_CV_FrameDataType>(0)); }, "get_image_channel",
         "unsupported color space: 0"},
        {[] { npu_cv::get_image_bit_width(static_cast<KZ_NPU_CV_FrameDataType>(21)); }, "get_image_bit_width",
         "unsupported color space 21 to get image bit width"},
        {[] { npu_cv::color_space_adapter(static_cast<KZ_NPU_CV_FrameDataType>(0)); }, "color_space_adapter",
         "invalid color space 0\n"},
        {[] { npu_cv::get_data_sign(static_cast<KZ_NPU_CV_DataType>(11)); }, "get_data_sign",
         "unsupported data type 11 to get data sign"},
        {[] {
             KZ_NPU_CV_Image img = image(KZ_NPU_CV_FDT_GRAY, 64, 2, 66);
             npu_cv::prohibit_use_stride(&img);
         },
         "prohibit_use_stride", "Invalid param: image stride_w 66 should be equal to image width 64 in this version"},
    };
    for (const auto &c : kCases) {
        kztest::LogCapture log;
        EXPECT_TRUE(throwsInternal(c.call)) << c.func;
        EXPECT_TRUE(matchesThrow(onlyLine(log), c.func, "src/common/npu_cv_helper.cpp", lit(c.detail)))
            << onlyLine(log);
    }
    // Stride 0 stands for the width, so it passes just like the explicit 64. A throw here would
    // fail the test by itself.
    for (uint32_t stride : {0u, 64u}) {
        KZ_NPU_CV_Image img = image(KZ_NPU_CV_FDT_GRAY, 64, 2, stride);
        npu_cv::prohibit_use_stride(&img);
    }
    // A null image is accepted silently, so callers have to check for null elsewhere.
    npu_cv::prohibit_use_stride(nullptr);

    // Data types: sign and instruction bit type; those without one are an
    // internal error without a line.
    const struct {
        int type;
        bool sign;
        int bit_type; // -1: none
    } kTypes[] = {{1, false, 1}, {2, true, 2},   {3, false, 3}, {4, true, 4},  {5, false, -1},
                  {6, true, -1}, {7, false, -1}, {8, true, -1}, {9, true, 5}, {10, true, -1}};
    // The sign is defined for all ten types, while types 5 to 8 and 10 have no instruction bit
    // type and must throw. FLOAT32, type 9, has bit type 5.
    for (const auto &t : kTypes) {
        const auto type = static_cast<KZ_NPU_CV_DataType>(t.type);
        EXPECT_EQ(npu_cv::get_data_sign(type), t.sign) << t.type;
        kztest::LogCapture log;
        if (t.bit_type < 0)
            EXPECT_TRUE(throwsInternal([&] { npu_cv::get_bit_type(type); })) << t.type;
        else
            EXPECT_EQ(int(npu_cv::get_bit_type(type)), t.bit_type) << t.type;
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST_F(TensorTest, TotalBytesAndReshape)
{
    const struct {
        // A stride of 37 pixels fills three groups and starts a fourth in both packed formats, so
        // three rows take 3 * 64 = 192 bytes. Format 9 with 10 bits gives 138.75, which is cut to
        // 138.
        int cs, c, bits;
        int64_t bytes; // -1: internal error; h 3, stride 37
    } kCases[] = {{1, 1, 10, 3 * 16 * 4}, {2, 1, 12, 3 * 16 * 4}, {3, 1, 16, 3 * 37 * 2}, {4, 1, 8, 3 * 37},
                  {8, 4, 8, 3 * 37 * 4},  {11, 2, 8, 3 * 37 * 2}, {20, 3, 8, 3 * 37 * 3}, {13, 4, 16, 3 * 37 * 8},
                  {9, 1, 10, 3 * 37 * 10 / 8}, {12, 2, 8, -1}, {14, 4, 16, -1}, {19, 1, 8, -1}};
    for (const auto &c : kCases) {
        tensor_info_t t;
        t.h = 3;
        t.w = 30;
        t.stride_w = 37;
        t.c = c.c;
        t.bit_width = c.bits;
        t.color_space = static_cast<npu_cv::color_space_t>(c.cs);
        kztest::LogCapture log;
        // Formats 12, 14 and 19 are refused here although get_image_data_size knows their sizes,
        // so the two functions are not interchangeable.
        if (c.bytes < 0) {
            EXPECT_TRUE(throwsInternal([&] { t.total_bytes(); })) << c.cs;
            EXPECT_TRUE(matchesThrow(onlyLine(log), "total_bytes", "src/common/npu_cv_helper.cpp",
                                     "invalid color space " + std::to_string(c.cs)));
        } else {
            EXPECT_EQ(t.total_bytes(), c.bytes) << c.cs;
        }
    }

    tensor_info_t t;
    t.h = 20;
    t.w = t.stride_w = 30;
    t.c = 1;
    t.bit_width = 8;
    t.phy_addr = 0x1234;
    // The arguments are height, width and channels. 20 * 30 * 1 equals 1 * 600 * 1, so just the
    // shape and stride change and the address stays.
    t.reshape(1, 600, 1);
    EXPECT_EQ(t.h, 1);
    EXPECT_EQ(t.w, 600);
    EXPECT_EQ(t.stride_w, 600);
    EXPECT_EQ(t.phy_addr, 0x1234u);
    kztest::LogCapture log;
    // The target holds 8 elements against the current 600. The check of the shape afterwards
    // relies on the failed call having left the tensor alone.
    EXPECT_TRUE(throwsInternal([&] { t.reshape(2, 2, 2); }));
    EXPECT_TRUE(matchesThrow(onlyLine(log), "reshape", "src/common/npu_cv_helper.cpp",
                             lit("Both shapes must be the same size, now (1, 600, 1) vs (2, 2, 2)")));
    log.clear();
    // The element count still matches in the next call, so the refusal comes from the stride
    // alone: with 8 pixels of padding per row the elements are not contiguous.
    t.stride_w = 608;
    EXPECT_TRUE(throwsInternal([&] { t.reshape(600, 1, 1); }));
    EXPECT_TRUE(matchesThrow(onlyLine(log), "reshape", "src/common/npu_cv_helper.cpp",
                             "Tensor must be continues. Now width is 600, but stride_w is 608"));
}

// Sub-tensors, chroma tensors and halved boxes against 64-bit arithmetic.
TEST_F(TensorTest, DerivedTensorsOnRandomFieldsAgainstAReference)
{
    // A fixed seed repeats the same fields on each run, so a failing case can be reproduced.
    std::mt19937 rng(73);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int kBits[] = {8, 16, 32};
    for (int i = 0; i < 500; ++i) {
        tensor_info_t t;
        t.h = pick(1, 4096);
        t.w = pick(1, 4096);
        t.stride_w = t.w + pick(0, 300);
        t.c = pick(1, 4);
        t.bit_width = kBits[pick(0, 2)];
        t.color_space = npu_cv::COLOR_SPACE_NV12;
        t.phy_addr = 0x60000000ull + uint64_t(pick(0, 1 << 20)) * 128;
        // The corner lies inside the tensor but the size may reach past its edge. make_sub_tensor
        // takes the size as given and does not clip it, so callers have to check boxes first.
        const box_t b{pick(0, t.w - 1), pick(0, t.h - 1), pick(1, t.w), pick(1, t.h)};

        // Rows are skipped by stride, not by width. With 2 channels of 16 bits, stride 100 and
        // corner (5, 3) the offset is 2 * (5 + 300) * 16 / 8 = 1220 bytes.
        const int64_t offset = int64_t(t.c) * (b.x + int64_t(t.stride_w) * b.y) * t.bit_width / 8;
        if (offset > INT32_MAX) {
            EXPECT_TRUE(throwsInternal([&] { npu_cv::make_sub_tensor(t, b); }));
        } else {
            const tensor_info_t s = npu_cv::make_sub_tensor(t, b);
            EXPECT_EQ(s.phy_addr, t.phy_addr + uint64_t(offset));
            EXPECT_EQ(s.h, b.h);
            EXPECT_EQ(s.w, b.w);
            // A sub-tensor keeps its parent's stride; with the box width instead, the second row
            // would start in the wrong place.
            EXPECT_EQ(s.stride_w, t.stride_w);
            EXPECT_EQ(s.c, t.c);
            EXPECT_EQ(s.bit_width, t.bit_width);
        }

        const tensor_info_t y = npu_cv::make_y_tensor(t);
        EXPECT_EQ(y.c, 1);
        EXPECT_EQ(int(y.color_space), 4);
        EXPECT_EQ(y.phy_addr, t.phy_addr);
        // The chroma plane starts after h full luma rows, padding included. Its width and stride
        // are halved because one chroma pixel holds two channels, so a row still spans the same
        // bytes when the stride is even.
        const tensor_info_t uv = npu_cv::make_uv_tensor(t);
        EXPECT_EQ(uv.phy_addr, t.phy_addr + uint64_t(t.h) * uint64_t(t.stride_w));
        EXPECT_EQ(uv.h, t.h / 2);
        EXPECT_EQ(uv.w, t.w / 2);
        EXPECT_EQ(uv.stride_w, t.stride_w / 2);
        EXPECT_EQ(uv.c, 2);
        EXPECT_EQ(int(uv.color_space), 11);

        const box_t half = npu_cv::make_uv_bounding_box(b);
        // Integer division drops the odd part: a corner at x = 5 becomes 2, and a box one pixel
        // wide becomes empty.
        EXPECT_TRUE((half == box_t{b.x / 2, b.y / 2, b.w / 2, b.h / 2}));
        const auto halves = npu_cv::make_uv_bounding_boxes({b, half});
        ASSERT_EQ(halves.size(), 2u);
        EXPECT_TRUE(halves[1] == npu_cv::make_uv_bounding_box(half));
        // The list versions convert element by element and keep the order, so index 1 still
        // belongs to the second input.
        const auto ys = npu_cv::make_y_tensors({t, uv});
        const auto uvs = npu_cv::make_uv_tensors({t});
        ASSERT_EQ(ys.size(), 2u);
        EXPECT_EQ(ys[1].phy_addr, uv.phy_addr);
        EXPECT_EQ(uvs.at(0).phy_addr, uv.phy_addr);
    }
    // The worked case: NV12 1920 x 1080, stride 2048.
    KZ_NPU_CV_Image img = image(KZ_NPU_CV_FDT_NV12, 1920, 1080, 2048, 0x61000000);
    const tensor_info_t uv = npu_cv::make_uv_tensor(npu_cv::make_tensor_from_image(&img));
    // 1080 rows of 2048 bytes are 2211840, or 0x21C000, so the plane starts at 0x6121C000. Using
    // the width of 1920 would place it too early.
    EXPECT_EQ(uv.phy_addr, 0x61000000u + 1080u * 2048u);
    EXPECT_EQ(uv.stride_w, 1024);
    kztest::LogCapture log;
    EXPECT_TRUE(throwsInternal([] { npu_cv::make_y_tensors({}); }));
    EXPECT_TRUE(throwsInternal([] { npu_cv::make_uv_tensors({}); }));
    EXPECT_TRUE(throwsInternal([] { npu_cv::make_uv_bounding_boxes({}); }));
    // Empty lists are refused by all three list functions, each with one line in the log.
    EXPECT_EQ(log.lines().size(), 3u);
}

// Byte counts and offsets beyond the 32-bit fields fail instead of wrapping.
TEST_F(TensorTest, OversizedTensorsAreInternalErrors)
{
    tensor_info_t t;
    t.h = 40000;
    t.w = t.stride_w = 40000;
    t.c = 4;
    t.bit_width = 8;
    t.color_space = npu_cv::COLOR_SPACE_RGBA;
    t.phy_addr = 0x60000000;
    // The whole tensor would take 4 * 40000 * 40000 = 6.4e9 bytes, more than the result can hold.
    EXPECT_TRUE(throwsInternal([&] { t.total_bytes(); }));
    // The last row begins at 4 * 40000 * 39999, about 6.4e9 bytes, so even a box of one pixel is
    // refused there.
    const box_t far{0, 39999, 1, 1};
    EXPECT_TRUE(throwsInternal([&] { npu_cv::make_sub_tensor(t, far); }));
    // Only the offset has to fit, not the whole tensor: row 3 of the same oversized tensor lies
    // just 480020 bytes in and is accepted.
    EXPECT_EQ(npu_cv::make_sub_tensor(t, box_t{5, 3, 1, 1}).phy_addr, 0x60000000u + 4u * (5u + 40000u * 3u));
    t.h = 60000;
    t.w = t.stride_w = 60000;
    // The chroma offset is 60000 * 60000 = 3.6e9. That would fit an unsigned 32-bit value but not
    // a signed one, so the signed limit applies.
    EXPECT_TRUE(throwsInternal([&] { npu_cv::make_uv_tensor(t); }));
    // With 1080 rows the offset falls to 64800000, which fits again although the stride is
    // unchanged.
    t.h = 1080;
    EXPECT_NO_THROW(npu_cv::make_uv_tensor(t));
}

TEST_F(TensorTest, BoundingBoxes)
{
    KZ_NPU_CV_Image img = image(KZ_NPU_CV_FDT_NV21, 640, 480);
    // Without a list every requested box is the whole image, and a count of 0 gives an empty
    // result, not an error.
    const auto whole = npu_cv::get_bounding_boxes(&img, nullptr, 3);
    ASSERT_EQ(whole.size(), 3u);
    for (const box_t &b : whole)
        EXPECT_TRUE((b == box_t{0, 0, 640, 480}));
    EXPECT_TRUE(npu_cv::get_bounding_boxes(&img, nullptr, 0).empty());

    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    const struct {
        // Fractions are cut off, not rounded: a width of 640.9 becomes 640 and still fits the
        // image. The sign is judged before that, so -0.5 is refused although its message prints 0.
        KZ_NPU_CV_Box box;
        // For NV12 and NV21 the cut size has to be even. The box at x = 900 breaks this rule and
        // the range too, and gets the message about evenness, so that check comes first.
        int type;
        box_t want;         // when accepted
        // NaN, infinity and 3e9 do not fit an int and are printed as floats. The infinite width on
        // NV12 gets the range message, so such values are caught before the evenness check. For
        // 2e9 + 2e9 the sum must not wrap into the valid range.
        const char *detail; // null: accepted
    } kCases[] = {
        {{0.0f, 0.0f, 640.9f, 480.0f}, KZ_NPU_CV_FDT_GRAY, {0, 0, 640, 480}, nullptr},
        {{10.7f, 20.2f, 100.5f, 50.99f}, KZ_NPU_CV_FDT_GRAY, {10, 20, 100, 50}, nullptr},
        {{10.7f, 20.2f, 101.0f, 50.0f}, KZ_NPU_CV_FDT_NV12, {}, "Bad parameters[1]: NV12/NV21 box HxW(50x101) "
                                                                "should be even."},
        {{900.0f, 0.0f, 101.0f, 50.0f}, KZ_NPU_CV_FDT_NV21, {}, "Bad parameters[1]: NV12/NV21 box HxW(50x101) "
                                                                "should be even."},
        {{0.0f, 0.0f, 0.5f, 10.0f}, KZ_NPU_CV_FDT_GRAY, {}, "Bad parameters[1]: bounding xywh(0, 0, 0, 10) not in "
                                                            "src image HxW(480x640)"},
        {{-0.5f, 0.0f, 10.0f, 10.0f}, KZ_NPU_CV_FDT_GRAY, {}, "Bad parameters[1]: bounding xywh(0, 0, 10, 10) not "
                                                              "in src image HxW(480x640)"},
        {{600.0f, 0.0f, 41.0f, 10.0f}, KZ_NPU_CV_FDT_GRAY, {}, "Bad parameters[1]: bounding xywh(600, 0, 41, 10) "
                                                               "not in src image HxW(480x640)"},
        {{2e9f, 0.0f, 2e9f, 10.0f}, KZ_NPU_CV_FDT_GRAY, {}, "Bad parameters[1]: bounding xywh(2000000000, 0, "
                                                            "2000000000, 10) not in src image HxW(480x640)"},
        {{nan, 0.0f, 10.0f, 10.0f}, KZ_NPU_CV_FDT_GRAY, {}, "Bad parameters[1]: bounding xywh(nan, 0, 10, 10) not in "
                                                            "src image HxW(480x640)"},
        {{0.0f, 0.0f, inf, 10.0f}, KZ_NPU_CV_FDT_NV12, {}, "Bad parameters[1]: bounding xywh(0, 0, inf, 10) not in "
                                                           "src image HxW(480x640)"},
        {{0.0f, 0.0f, 10.0f, 3e9f}, KZ_NPU_CV_FDT_GRAY, {}, "Bad parameters[1]: bounding xywh(0, 0, 10, 3e+09) not in "
                                                            "src image HxW(480x640)"},
    };
    for (const auto &c : kCases) {
        img.eDtype = static_cast<KZ_NPU_CV_FrameDataType>(c.type);
        // A good box goes first, so the index 1 in the messages shows that the position of the bad
        // box is reported.
        KZ_NPU_CV_Box first{0.0f, 0.0f, 2.0f, 2.0f}, box = c.box;
        KZ_NPU_CV_Box *list[2] = {&first, &box};
        kztest::LogCapture log;
        if (!c.detail) {
            const auto boxes = npu_cv::get_bounding_boxes(&img, list, 2);
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_TRUE(boxes[1] == c.want) << boxes[1].x << "," << boxes[1].y << "," << boxes[1].w << ","
                                            << boxes[1].h;
            EXPECT_TRUE(log.lines().empty());
            continue;
        }
        EXPECT_TRUE(throwsInternal([&] { npu_cv::get_bounding_boxes(&img, list, 2); })) << c.detail;
        EXPECT_TRUE(matchesThrow(onlyLine(log), "get_bounding_boxes", "src/common/npu_cv_helper.cpp", lit(c.detail)))
            << onlyLine(log);
    }
    // A null element is the whole image; an oversized count is refused
    // before anything is read or reserved.
    KZ_NPU_CV_Box one{1.0f, 2.0f, 4.0f, 6.0f};
    KZ_NPU_CV_Box *mixed[2] = {nullptr, &one};
    const auto boxes = npu_cv::get_bounding_boxes(&img, mixed, 2);
    EXPECT_TRUE((boxes.at(0) == box_t{0, 0, 640, 480}));
    EXPECT_TRUE((boxes.at(1) == box_t{1, 2, 4, 6}));
    // The count stands for 268435456 boxes; a null list does not get it past the limit.
    EXPECT_TRUE(throwsInternal([&] { npu_cv::get_bounding_boxes(&img, nullptr, 0x10000000u); }));
    EXPECT_TRUE(throwsInternal([&] { npu_cv::get_bounding_boxes(nullptr, nullptr, 1); }));
}

TEST_F(TensorTest, MatrixTensors)
{
    // The virtual address stays null: the tensor is made from the physical address, the shape and
    // the type alone.
    KZ_NPU_CV_Matrix2D m{};
    m.pPhy = 0x62000000;
    m.nRows = 7;
    m.nColumns = 33;
    for (int type = 1; type <= 10; ++type) {
        m.eDataType = static_cast<KZ_NPU_CV_DataType>(type);
        const tensor_info_t t = npu_cv::make_tensor_from_matrix(&m);
        // The table is indexed by the data type, with a filler at 0.
        const int bits[] = {0, 8, 8, 16, 16, 32, 32, 64, 64, 32, 64};
        EXPECT_EQ(t.bit_width, bits[type]);
        EXPECT_EQ(t.h, 7);
        EXPECT_EQ(t.w, 33);
        EXPECT_EQ(t.stride_w, 33);
        EXPECT_EQ(t.c, 1);
        // The format is 9 for every element type, so the width of an element can be read from
        // bit_width but not from the format.
        EXPECT_EQ(int(t.color_space), 9);
        EXPECT_EQ(t.phy_addr, m.pPhy);
    }
    m.eDataType = static_cast<KZ_NPU_CV_DataType>(0);
    // This message goes to standard output and not to the log, so the capture has to start before
    // the call and is read right after it.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(throwsInternal([&] { npu_cv::make_tensor_from_matrix(&m); }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unsupported data type 0 to get data bit width\n");
    EXPECT_TRUE(throwsInternal([] { npu_cv::make_tensor_from_matrix(nullptr); }));
}

// A chroma point through the chroma matrix is half the doubled point
// through the luma matrix.
TEST_F(TensorTest, ChromaHomography)
{
    std::mt19937 rng(7);
    // The perspective terms stay small on purpose of the division: at 960 in both directions they
    // add at most 0.192, so the divisor stays between about 0.8 and 1.2 and the quotient stays
    // stable.
    std::uniform_real_distribution<float> small(-0.2f, 0.2f), shift(-50.0f, 50.0f), persp(-1e-4f, 1e-4f),
        pos(0.0f, 960.0f);
    for (int i = 0; i < 200; ++i) {
        const float m[9] = {1 + small(rng), small(rng), shift(rng), small(rng), 1 + small(rng),
                            shift(rng), persp(rng), persp(rng), 1.0f};
        float uv[9];
        // Chroma coordinates are half the luma ones, so the matrix is rescaled on both sides: the
        // shifts are halved, the perspective terms doubled and the rest kept. A luma shift of 50
        // becomes 25.
        npu_cv::convert_mat33_for_uv(m, uv);
        EXPECT_EQ(uv[0], m[0]);
        EXPECT_EQ(uv[4], m[4]);
        EXPECT_EQ(uv[8], m[8]);
        // Exact comparison works because scaling by 0.5 or 2 does not round these floats.
        EXPECT_EQ(uv[2], m[2] * 0.5f);
        EXPECT_EQ(uv[7], m[7] * 2.0f);
        const npu_cv::coordinate_t q{pos(rng) / 2, pos(rng) / 2};
        const npu_cv::coordinate_t a = npu_cv::point_dot(uv, q);
        const npu_cv::coordinate_t b = npu_cv::point_dot(m, {2 * q.x, 2 * q.y});
        // The allowance grows with the coordinate because float error does: for b.x = 1000 it is
        // 0.001 + 0.01 = 0.011.
        EXPECT_NEAR(a.x, b.x / 2, 1e-3f + std::fabs(b.x) * 1e-5f);
        EXPECT_NEAR(a.y, b.y / 2, 1e-3f + std::fabs(b.y) * 1e-5f);
    }
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The divisor is exactly 1 here and both inputs are exact in binary, so the point must come
    // back unchanged, the negative one included.
    const npu_cv::coordinate_t p = npu_cv::point_dot(identity, {12.25f, -3.5f});
    EXPECT_EQ(p.x, 12.25f);
    EXPECT_EQ(p.y, -3.5f);
}

} // namespace
