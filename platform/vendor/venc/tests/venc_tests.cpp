#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <chrono>
#include <cstring>

#include "kz_venc.h"

namespace {

struct Cmm {
    uint64_t phys = 0;
    void *virt = nullptr;
    explicit Cmm(uint32_t size) { EXPECT_EQ(KZ_SYS_MemAlloc(&phys, &virt, size, 0, "anonymous"), 0); }
    ~Cmm() { KZ_SYS_MemFree(phys, virt); }
    uint8_t *bytes() { return static_cast<uint8_t *>(virt); }
};

class Jpeg : public ::testing::Test {
protected:
    void SetUp() override { KZ_SYS_Init(); }
    void TearDown() override {
        KZ_SYS_USAGE_T u;
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32Mappings, 0u);
        KZ_SYS_Deinit();
    }
};

// Fills an NV12 gradient (stride wider than the picture).
void fillNv12(uint8_t *p, uint32_t w, uint32_t h, uint32_t stride) {
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p[y * stride + x] = static_cast<uint8_t>((x + y) & 0xFF);
    uint8_t *uv = p + stride * h;
    for (uint32_t y = 0; y < h / 2; ++y)
        for (uint32_t x = 0; x < w; ++x)
            uv[y * stride + x] = static_cast<uint8_t>(x & 1 ? 200 : 60);
}

TEST_F(Jpeg, EncodesAnNv12PictureIntoTheOutputBuffer) {
    const uint32_t w = 320, h = 208, stride = 384;
    Cmm in(stride * h * 3 / 2), out(200000);
    fillNv12(in.bytes(), w, h, stride);
    KZ_VENC_JPEG_PARAM_T p{};
    p.u32Width = w;
    p.u32Height = h;
    p.enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
    p.u32PicStride[0] = p.u32PicStride[1] = stride;
    p.u64PhyAddr[0] = in.phys; // second plane follows the first
    p.u32Qfactor = 50;
    p.u64OutPhyAddr = out.phys;
    p.u32Len = 200000;
    ASSERT_EQ(KZ_VENC_JpegEncodeOneFrame(&p), 0);
    ASSERT_GT(p.u32Len, 100u);
    ASSERT_LT(p.u32Len, 200000u);
    EXPECT_EQ(out.bytes()[0], 0xFF);
    EXPECT_EQ(out.bytes()[1], 0xD8);
    EXPECT_EQ(out.bytes()[p.u32Len - 2], 0xFF);
    EXPECT_EQ(out.bytes()[p.u32Len - 1], 0xD9);

    tjhandle tj = tjInitDecompress();
    int jw = 0, jh = 0, sub = 0, cs = 0;
    ASSERT_EQ(tjDecompressHeader3(tj, out.bytes(), p.u32Len, &jw, &jh, &sub, &cs), 0);
    EXPECT_EQ(jw, 320);
    EXPECT_EQ(jh, 208);
    EXPECT_EQ(sub, TJSAMP_420);
    tjDestroy(tj);

    // Too small an output buffer: refused with the length it would need.
    uint32_t need = p.u32Len;
    memset(out.bytes(), 0, 16);
    p.u32Len = 64;
    EXPECT_EQ(static_cast<uint32_t>(KZ_VENC_JpegEncodeOneFrame(&p)), KZ_ERR_VENC_BUF_FULL);
    EXPECT_EQ(p.u32Len, need);
    EXPECT_EQ(out.bytes()[0], 0);
}

TEST_F(Jpeg, BadRequestsAreRefused) {
    Cmm in(64 * 64 * 3 / 2), out(4096);
    KZ_VENC_JPEG_PARAM_T good{};
    good.u32Width = good.u32Height = 64;
    good.enImgFormat = KZ_FORMAT_YUV420_PLANAR;
    good.u64PhyAddr[0] = in.phys;
    good.u32Qfactor = 50;
    good.u64OutPhyAddr = out.phys;
    good.u32Len = 4096;
    KZ_VENC_JPEG_PARAM_T p = good;
    ASSERT_EQ(KZ_VENC_JpegEncodeOneFrame(&p), 0);

    struct Case {
        const char *what;
        void (*change)(KZ_VENC_JPEG_PARAM_T &);
        uint32_t code;
    } cases[] = {
        {"width 0", [](KZ_VENC_JPEG_PARAM_T &q) { q.u32Width = 0; }, KZ_ERR_VENC_ILLEGAL_PARAM},
        {"quality 0", [](KZ_VENC_JPEG_PARAM_T &q) { q.u32Qfactor = 0; }, KZ_ERR_VENC_ILLEGAL_PARAM},
        {"format 4", [](KZ_VENC_JPEG_PARAM_T &q) { q.enImgFormat = 4; }, KZ_ERR_VENC_ILLEGAL_PARAM},
        {"stride below width", [](KZ_VENC_JPEG_PARAM_T &q) { q.u32PicStride[0] = 32; }, KZ_ERR_VENC_ILLEGAL_PARAM},
        {"no input", [](KZ_VENC_JPEG_PARAM_T &q) { q.u64PhyAddr[0] = 0; }, KZ_ERR_VENC_NULL_PTR},
        {"input larger than its block", [](KZ_VENC_JPEG_PARAM_T &q) { q.u32Height = 1024; }, KZ_ERR_VENC_UNEXIST},
        {"virtual address as input", [](KZ_VENC_JPEG_PARAM_T &q) { q.u64PhyAddr[0] = 0x1000; },
         KZ_ERR_VENC_UNEXIST},
    };
    for (const Case &c : cases) {
        p = good;
        c.change(p);
        EXPECT_EQ(static_cast<uint32_t>(KZ_VENC_JpegEncodeOneFrame(&p)), c.code) << c.what;
    }
    EXPECT_EQ(static_cast<uint32_t>(KZ_VENC_JpegEncodeOneFrame(nullptr)), KZ_ERR_VENC_NULL_PTR);
}

// The fetch time-out is platform time: sped up 600 times, a minute's wait for
// a stream takes a tenth of a second. Had it waited a real minute, the platform
// clock would have run 600 minutes; it stops short of half of that however
// loaded the machine.
TEST(VencVideo, GetStreamTimeOutFollowsThePlatformClock) {
    KZ_VENC_CHN_ATTR_T attr{};
    attr.enType = KZ_PT_H264;
    attr.u32PicWidth = 64;
    attr.u32PicHeight = 64;
    attr.enRcMode = KZ_VENC_RC_H264_FIXQP;
    KZ_VENC_FIXQP_T fix{30, 30, 30, 30, 30, 30};
    static_assert(sizeof fix <= sizeof attr.au32RcParam, "FIXQP record");
    std::memcpy(attr.au32RcParam, &fix, sizeof fix);
    ASSERT_EQ(KZ_VENC_CreateChn(3, &attr), 0);
    kz_clock_set_speed(600.0);
    KZ_VENC_STREAM_T s;
    const uint64_t p0 = kz_clock_ms();
    EXPECT_EQ(static_cast<uint32_t>(KZ_VENC_GetStream(3, &s, 60000)), KZ_ERR_VENC_QUEUE_EMPTY);
    const uint64_t waited = kz_clock_ms() - p0;
    kz_clock_set_speed(1.0);
    EXPECT_GE(waited, 59990u);
    EXPECT_LT(waited, 60000u * 600 / 2);
    EXPECT_EQ(KZ_VENC_DestroyChn(3), 0);
}

} // namespace
