/*
 * These tests drive KZ_NPU_CV_CSC, comparing converted pixels with expected bytes and rejected
 * calls with their error code and log text. The fixture brings the system layer up and sets a hard
 * mode before a test body runs, then clears both afterwards. Inside a test, buffers from Cmm are
 * wrapped by image() into descriptors that only borrow the memory. Being locals of the test body,
 * the buffers are freed before TearDown shuts the system layer down.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kz_npu_cv.h"
#include "kz_npu_cv_host.h"
#include "kz_test.h"

namespace {

// Owns one block for its scope. Pass it by reference: a copy would free the same block a second
// time.
struct Cmm {
    uint64_t phys = 0;
    uint8_t *virt = nullptr;
    explicit Cmm(uint32_t size) {
        void *v = nullptr;
        // EXPECT, not ASSERT, because gtest's fatal assertions return from the function and cannot
        // be used in a constructor; after a failed allocation the test therefore still runs on.
        EXPECT_EQ(KZ_SYS_MemAlloc(&phys, &v, size, 0, "anonymous"), 0);
        virt = static_cast<uint8_t *>(v);
    }
    ~Cmm() { KZ_SYS_MemFree(phys, virt); }
};

// Fields not set here stay zero. Callers that leave the stride at 0 size their buffers for rows
// without padding.
KZ_NPU_CV_Image image(const Cmm &m, KZ_NPU_CV_FrameDataType t, uint32_t w, uint32_t h, uint32_t stride = 0) {
    KZ_NPU_CV_Image i{};
    i.pVir = m.virt;
    i.pPhy = m.phys;
    i.nWidth = w;
    i.nHeight = h;
    i.eDtype = t;
    i.nStrideW = stride;
    return i;
}

class Csc : public ::testing::Test {
protected:
    void SetUp() override {
        KZ_SYS_Init();
        KZ_NPU_CV_SetHardMode(KZ_NPU_VIRTUAL_1_1);
    }
    void TearDown() override {
        // Needed whatever the test set: the rejection test switches the mode per case and ends in
        // that of its last one.
        KZ_NPU_CV_SetHardMode(-1);
        KZ_SYS_Deinit();
    }
};

TEST_F(Csc, Packed422ToSemiPlanar420) {
    // 4 x 2 UYVY: row 0 U=10 Y=1 V=20 Y=2 | U=30 Y=3 V=40 Y=4, row 1 chroma +10.
    Cmm src(4 * 2 * 2), dst(64 * 2 * 3 / 2);
    const uint8_t rows[2][8] = {{10, 1, 20, 2, 30, 3, 40, 4}, {20, 5, 30, 6, 40, 7, 50, 8}};
    memcpy(src.virt, rows, sizeof rows);
    KZ_NPU_CV_Image in = image(src, KZ_NPU_CV_FDT_UYVY, 4, 2);
    KZ_NPU_CV_Image out = image(dst, KZ_NPU_CV_FDT_NV12, 4, 2, 64);
    ASSERT_EQ(KZ_NPU_CV_CSC(KZ_NPU_MODEL_TYPE_1_1_1, &in, &out), 0);
    const uint8_t y0[4] = {1, 2, 3, 4}, y1[4] = {5, 6, 7, 8};
    EXPECT_EQ(memcmp(dst.virt, y0, 4), 0);
    EXPECT_EQ(memcmp(dst.virt + 64, y1, 4), 0);
    // First U: (10 + 20) / 2 = 15; first V: (20 + 30) / 2 = 25. The chroma plane starts at 128,
    // two luma rows of stride 64.
    const uint8_t uv[4] = {15, 25, 35, 45}; // U V U V, averaged over the two rows
    EXPECT_EQ(memcmp(dst.virt + 128, uv, 4), 0);

    // The same bytes read as YUYV into NV21: Y at even bytes, V before U.
    KZ_NPU_CV_Image yuyv = image(src, KZ_NPU_CV_FDT_YUYV, 4, 2);
    out.eDtype = KZ_NPU_CV_FDT_NV21;
    ASSERT_EQ(KZ_NPU_CV_CSC(KZ_NPU_MODEL_TYPE_1_1_2, &yuyv, &out), 0);
    const uint8_t y0b[4] = {10, 20, 30, 40};
    EXPECT_EQ(memcmp(dst.virt, y0b, 4), 0);
    EXPECT_EQ(dst.virt[128], 4); // V of the first pair: (2 + 6 + 1) / 2
    EXPECT_EQ(dst.virt[129], 3); // U: (1 + 5 + 1) / 2
}

// A single flat colour keeps chroma subsampling from mixing different pixels, so the tolerance of
// 3 only has to cover conversion and rounding loss.
TEST_F(Csc, BgrRoundTripStaysClose) {
    Cmm bgr(16 * 16 * 3), yuv(16 * 16 * 3 / 2), back(16 * 16 * 3);
    for (int i = 0; i < 16 * 16; ++i) {
        bgr.virt[3 * i] = 40;
        bgr.virt[3 * i + 1] = 120;
        bgr.virt[3 * i + 2] = 200;
    }
    KZ_NPU_CV_Image a = image(bgr, KZ_NPU_CV_FDT_BGR, 16, 16);
    KZ_NPU_CV_Image b = image(yuv, KZ_NPU_CV_FDT_NV12, 16, 16);
    KZ_NPU_CV_Image c = image(back, KZ_NPU_CV_FDT_BGR, 16, 16);
    ASSERT_EQ(KZ_NPU_CV_CSC(KZ_NPU_MODEL_TYPE_1_1_1, &a, &b), 0);
    ASSERT_EQ(KZ_NPU_CV_CSC(KZ_NPU_MODEL_TYPE_1_1_1, &b, &c), 0);
    EXPECT_NEAR(back.virt[0], 40, 3);
    EXPECT_NEAR(back.virt[1], 120, 3);
    EXPECT_NEAR(back.virt[2], 200, 3);
}

TEST_F(Csc, RejectedCallsLogAndGiveTheParameterCode) {
    Cmm m1(640 * 480 * 3), m2(640 * 480 * 3);
    struct Case {
        const char *what;
        KZ_NPU_CV_Image src, dst;
        int model, hard;
        const char *log;
    } cases[] = {
        {"physical address 0", image(m1, KZ_NPU_CV_FDT_UYVY, 64, 64), image(m2, KZ_NPU_CV_FDT_NV12, 64, 64), 5, 3,
         nullptr},
        {"odd NV12 width", image(m1, KZ_NPU_CV_FDT_UYVY, 63, 64), image(m2, KZ_NPU_CV_FDT_NV12, 63, 64), 5, 3,
         "image width and height (63x64) should be even for NV12/NV21!"},
        {"shapes", image(m1, KZ_NPU_CV_FDT_BGR, 640, 480), image(m2, KZ_NPU_CV_FDT_NV12, 480, 640), 5, 3,
         "Invalid param: src and dst shapes mismatch: 480x640 != 640x480"},
        {"NV12 to RGB", image(m1, KZ_NPU_CV_FDT_NV12, 64, 64), image(m2, KZ_NPU_CV_FDT_RGB, 64, 64), 5, 3,
         "Invalid param: unsupported color space conversion: 4 -> 6"},
        {"mode 5 on a whole NPU", image(m1, KZ_NPU_CV_FDT_UYVY, 64, 64), image(m2, KZ_NPU_CV_FDT_NV12, 64, 64), 5,
         0, "NPU hard mode and virtual npu mode 1 are mismatched for the KZ_NPU_CV_CSC!"},
        {"mode 0 on a split NPU", image(m1, KZ_NPU_CV_FDT_UYVY, 64, 64), image(m2, KZ_NPU_CV_FDT_NV12, 64, 64), 0,
         3, "NPU hard mode and virtual npu mode 0 are mismatched for the KZ_NPU_CV_CSC!"},
        {"model type 1", image(m1, KZ_NPU_CV_FDT_UYVY, 64, 64), image(m2, KZ_NPU_CV_FDT_NV12, 64, 64), 1, 3,
         "unsupported npu mode: 1"},
    };
    // image() copies the block's real address, so the zero has to be written after the table is
    // built.
    cases[0].src.pPhy = 0;
    cases[0].log = "image physical address is 0.";
    for (Case &c : cases) {
        KZ_NPU_CV_SetHardMode(c.hard);
        // A fresh capture per case, so a message logged by an earlier case cannot satisfy this
        // one.
        kztest::LogCapture log;
        EXPECT_EQ(static_cast<uint32_t>(
                      KZ_NPU_CV_CSC(static_cast<KZ_NPU_SDK_EX_MODEL_TYPE_T>(c.model), &c.src, &c.dst)),
                  KZ_ERR_NPU_CV_PARAM)
            << c.what;
        EXPECT_TRUE(log.contains(c.log)) << c.what;
    }
    KZ_NPU_CV_Image ok = image(m2, KZ_NPU_CV_FDT_NV12, 64, 64);
    kztest::LogCapture log;
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_CV_CSC(KZ_NPU_MODEL_TYPE_1_1_1, nullptr, &ok)), KZ_ERR_NPU_CV_PARAM);
    EXPECT_TRUE(log.contains("image is NULL."));
    EXPECT_STREQ(KZ_NPU_CV_Version(), "KZ580A_NPU_CV_KIT_v1.2.3");
}

} // namespace
