// The flip-and-rotation of the image-processing library.
#include "enc_fixture.h"

#include "kz_ivps.h"
#include "kz_root.h"

using namespace enctest;

namespace {

struct Rotate : EncEnv {};

// A 64 x 32 NV12 picture whose luma encodes its coordinates.
void paint(Picture &p)
{
    for (uint32_t y = 0; y < p.h; ++y)
        for (uint32_t x = 0; x < p.w; ++x)
            p.vir[y * p.stride + x] = (uint8_t)(x + 100 * (y >= p.h / 2));
}

TEST_F(Rotate, QuarterTurnsFlipsAndErrors)
{
    Picture src(64, 32), out(64, 64);
    paint(src);
    MediaFrame *mf = src.frame(5000, 9);
    const KZ_VIDEO_FRAME_T *s = MF_DESC(mf, KZ_VIDEO_FRAME_T);
    struct Case {
        int flip, rot;
        uint32_t w, h;
        uint32_t x, y;   // output pixel
        uint8_t expect;  // its luma
    } cases[] = {
        {0, 1, 32, 64, 31, 0, 0},      // 90 clockwise: the source's left column becomes the top row
        {0, 1, 32, 64, 0, 0, 100},     // ... its bottom-left corner lands top-left
        {0, 3, 32, 64, 0, 63, 0},      // 270 clockwise: bottom-left is the source's top-left
        {0, 2, 64, 32, 0, 0, 163},     // half turn: the last pixel comes first
        {2, 0, 64, 32, 0, 0, 63},      // mirror
        {1, 0, 64, 32, 5, 0, 105},     // upside down
        {3, 0, 64, 32, 0, 0, 163},     // both
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.flip) + "/" + std::to_string(c.rot));
        KZ_VIDEO_FRAME_T d{};
        d.u64PhyAddr[0] = out.phys;
        const uint64_t before = kz_clock_us();
        ASSERT_EQ(KZ_IVPS_FlipAndRotation(s, c.flip, c.rot, &d), 0);
        EXPECT_EQ(d.u32Width, c.w);
        EXPECT_EQ(d.u32Height, c.h);
        EXPECT_EQ(d.u32PicStride[0], (c.w + 15) / 16 * 16);
        // The engine stamps the result with the time of the job and keeps
        // the sequence number.
        EXPECT_GE(d.u64PTS, before);
        EXPECT_EQ(d.u64SeqNum, 9u);
        EXPECT_EQ(out.vir[c.y * d.u32PicStride[0] + c.x], c.expect);
    }
    KZ_VIDEO_FRAME_T d{};
    d.u64PhyAddr[0] = out.phys;
    d.u32PicStride[0] = 40;
    EXPECT_EQ((uint32_t)KZ_IVPS_FlipAndRotation(s, 0, 1, &d), KZ_ERR_IVPS_ILLEGAL_PARAM);
    EXPECT_EQ((uint32_t)KZ_IVPS_FlipAndRotation(s, 0, 1, nullptr), KZ_ERR_IVPS_NULL_PTR);
    KZ_VIDEO_FRAME_T tiny = *s;
    tiny.u32Width = 16;
    d.u32PicStride[0] = 0;
    EXPECT_EQ((uint32_t)KZ_IVPS_FlipAndRotation(&tiny, 0, 1, &d), KZ_ERR_IVPS_ILLEGAL_PARAM);
    KZ_VIDEO_FRAME_T nowhere{};
    EXPECT_EQ((uint32_t)KZ_IVPS_FlipAndRotation(s, 0, 1, &nowhere), KZ_ERR_IVPS_ILLEGAL_PARAM);
    MFFree(mf);
}

} // namespace
