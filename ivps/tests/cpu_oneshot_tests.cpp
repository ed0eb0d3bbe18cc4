// Crop-resize of the one-shot operations on the engines' pixel code.
#include <gtest/gtest.h>

#include <cstring>

#include "kz_ivps.h"
#include "kz_test.h"

namespace {

// Runs KZ_IVPS_CropResize on small NV12 pictures and checks the scaled pixels, then the return
// code and log text for bad arguments. Cmm owns one allocated block, nv12 wraps its physical
// address in a frame that merely borrows it, and the tests fill and read the same memory through
// virt. The fixture brings the system up before each test and down after it; the blocks are locals
// of the test body, so they are freed before TearDown counts mappings.
struct Cmm {
    uint64_t phys = 0;
    uint8_t *virt = nullptr;
    explicit Cmm(uint32_t size) {
        void *v = nullptr;
        // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(KZ_SYS_MemAlloc(&phys, &v, size, 0, "anonymous"), 0);
        virt = static_cast<uint8_t *>(v);
    }
    ~Cmm() { KZ_SYS_MemFree(phys, virt); }
};

// Just plane 0 gets an address and a stride, and the tests look for chroma right behind the luma
// rows. The crop offsets stay 0, which selects the whole picture.
KZ_VIDEO_FRAME_T nv12(const Cmm &m, uint32_t w, uint32_t h, uint32_t stride) {
    KZ_VIDEO_FRAME_T f{};
    f.u32Width = w;
    f.u32Height = h;
    f.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
    f.u32PicStride[0] = stride;
    f.u64PhyAddr[0] = m.phys;
    return f;
}

class CropResize : public ::testing::Test {
protected:
    void SetUp() override { KZ_SYS_Init(); }
    void TearDown() override {
        KZ_SYS_USAGE_T u;
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32Mappings, 0u);
        KZ_SYS_Deinit();
    }
};

TEST_F(CropResize, ScalesTheWholePictureOrItsWindow) {
    // Source 128 x 64: left half luma 50, right half 200; chroma U 90 V 160.
    const uint32_t w = 128, h = 64;
    Cmm src(w * h * 3 / 2), dst(64 * 32 * 3 / 2);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            src.virt[y * w + x] = x < w / 2 ? 50 : 200;
    // Chroma starts at byte 8192 and takes 4096 bytes, U on even offsets and V on odd ones.
    for (uint32_t i = 0; i < w * h / 2; i += 2) {
        src.virt[w * h + i] = 90;
        src.virt[w * h + i + 1] = 160;
    }
    KZ_VIDEO_FRAME_T in = nv12(src, w, h, w);
    KZ_VIDEO_FRAME_T out = nv12(dst, 64, 32, 0); // stride 0: the width rounded to 16
    KZ_IVPS_CROP_RESIZE_ATTR_T attr{};
    ASSERT_EQ(KZ_IVPS_CropResize(&in, &out, &attr), 0);
    EXPECT_EQ(dst.virt[0], 50);
    // Halving puts the luma step at output column 32. Columns 10 and 40 come from around source
    // columns 20 and 80, far enough from the step that scaling cannot blend the two values.
    EXPECT_EQ(dst.virt[31 * 64 + 10], 50);
    EXPECT_EQ(dst.virt[5 * 64 + 40], 200);
    EXPECT_EQ(dst.virt[64 * 32], 90);
    EXPECT_EQ(dst.virt[64 * 32 + 1], 160);

    // The window right half only: every output pixel is 200.
    in.s16OffsetLeft = 64;
    in.s16OffsetTop = 0;
    in.s16OffsetRight = 128;
    in.s16OffsetBottom = 64;
    ASSERT_EQ(KZ_IVPS_CropResize(&in, &out, &attr), 0);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            ASSERT_EQ(dst.virt[y * 64 + x], 200) << x << "," << y;

    // Into an NV21 destination the chroma order turns round.
    out.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR_VU;
    // The window is still set, but chroma is uniform, so the swapped bytes show the order alone.
    ASSERT_EQ(KZ_IVPS_CropResize(&in, &out, &attr), 0);
    EXPECT_EQ(dst.virt[64 * 32], 160);
    EXPECT_EQ(dst.virt[64 * 32 + 1], 90);
}

TEST_F(CropResize, ArgumentChecksGiveTheLibraryCodes) {
    // Each block has 64 x 64 x 3 / 2 = 6144 bytes. The last table row asks for a 256 x 256
    // destination, 98304 bytes, which therefore cannot be mapped.
    Cmm src(64 * 64 * 3 / 2), dst(64 * 64 * 3 / 2);
    const KZ_VIDEO_FRAME_T goodIn = nv12(src, 64, 64, 64);
    const KZ_VIDEO_FRAME_T goodOut = nv12(dst, 32, 32, 32);
    KZ_IVPS_CROP_RESIZE_ATTR_T attr{};
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(KZ_VIDEO_FRAME_T &in, KZ_VIDEO_FRAME_T &out, KZ_IVPS_CROP_RESIZE_ATTR_T &a);
        uint32_t code;
        const char *log;
    } cases[] = {
        {"zero source address", [](auto &in, auto &, auto &) { in.u64PhyAddr[0] = 0; }, KZ_ERR_IVPS_ILLEGAL_PARAM,
         "Is not postive interger 0"},
        {"width 31", [](auto &in, auto &, auto &) { in.u32Width = 31; }, KZ_ERR_IVPS_ILLEGAL_PARAM,
         "Invalid width 31, [32 - 4096]"},
        {"height 4097", [](auto &in, auto &, auto &) { in.u32Height = 4097; }, KZ_ERR_IVPS_ILLEGAL_PARAM,
         "Invalid height 4097, [32 - 4096]"},
        {"empty window",
         [](auto &in, auto &, auto &) {
             // Left 100 also lies outside the 64-pixel width, yet the empty-rectangle message is
             // expected, so that check must come before the range check.
             in.s16OffsetLeft = 100, in.s16OffsetTop = 50, in.s16OffsetRight = 100, in.s16OffsetBottom = 60;
         },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "Invalid rectangle [100,50] [100,60]"},
        {"window outside",
         [](auto &in, auto &, auto &) { in.s16OffsetRight = 65, in.s16OffsetBottom = 10; },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "(Right:65 Bottom:10) is out of range (W:64,H:64)"},
        {"aspect mode 3", [](auto &, auto &, auto &a) { a.eAspectMode = 3; }, KZ_ERR_IVPS_ILLEGAL_PARAM,
         "Aspect Mode:3 is illegal!"},
        {"stride 40", [](auto &, auto &out, auto &) { out.u32PicStride[0] = 40; }, KZ_ERR_IVPS_ILLEGAL_PARAM,
         "stride[40] is not 16 aligned!"},
        {"destination outside its block", [](auto &, auto &out, auto &) { out.u32Width = out.u32Height = 256, out.u32PicStride[0] = 0; },
         KZ_ERR_IVPS_NULL_PTR, "frame can not be mapped"},
    };
    for (const Case &c : cases) {
        // Fresh copies keep one case's change from reaching the next.
        KZ_VIDEO_FRAME_T in = goodIn, out = goodOut;
        KZ_IVPS_CROP_RESIZE_ATTR_T a = attr;
        c.change(in, out, a);
        kztest::LogCapture log;
        EXPECT_EQ(static_cast<uint32_t>(KZ_IVPS_CropResize(&in, &out, &a)), c.code) << c.what;
        EXPECT_TRUE(log.contains(c.log)) << c.what;
    }
    KZ_VIDEO_FRAME_T in = goodIn, out = goodOut;
    EXPECT_EQ(static_cast<uint32_t>(KZ_IVPS_CropResize(nullptr, &out, &attr)), KZ_ERR_IVPS_NULL_PTR);
    EXPECT_EQ(static_cast<uint32_t>(KZ_IVPS_CropResize(&in, &out, nullptr)), KZ_ERR_IVPS_NULL_PTR);
    // A window whose right edge is 0 is ignored.
    in.s16OffsetLeft = 100;
    in.s16OffsetBottom = 60;
    EXPECT_EQ(KZ_IVPS_CropResize(&in, &out, &attr), 0);
}

} // namespace
