// KZ_NPU_CV_CSC on the simulated NPU: every accepted pair against
// libswscale or a plain reference loop, the refusals with their lines, and
// the tiling per mode read from the task's command model.
#include <cmath>
#include <cstring>
#include <functional>

#include "kz_test.h"
#include "ops_test_util.h"

namespace {

using namespace opstest;
namespace ni = npu_instructor;

// Unsigned, like the cast applied to the return value in the refusal test.
constexpr uint32_t kRefused = KZ_ERR_NPU_CV_PARAM;
const auto kType0 = KZ_NPU_SDK_EX_MODEL_TYPE_T(0);

class Csc : public OpsTest {};

// Planar 4:4:4 (three planes) as packed pixels.
Bytes packPlanes(const Bytes &planar, int n)
{
    // n is the pixel count of a plane, and planar must hold 3 * n bytes. With n = 2 the bytes Y0
    // Y1 U0 U1 V0 V1 become Y0 U0 V0 Y1 U1 V1.
    Bytes out(static_cast<size_t>(n) * 3);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            out[i * 3 + c] = planar[c * n + i];
    return out;
}

struct SwsCase {
    const char *name;
    KZ_NPU_CV_FrameDataType from, to;
    int w, h;
    AVPixelFormat sf, df;
    bool planar444; // the reference is planar 4:4:4, the result packed
    double minPsnr;
    int maxDiff;
    // Applies to the rows that give no flags: point sampling takes the nearest chroma sample
    // instead of blending neighbours.
    int flags = SWS_POINT | SWS_ACCURATE_RND;
};

TEST_F(Csc, ColourPairsMatchLibswscale)
{
    const SwsCase cases[] = {
        // The chroma of a row pair is averaged: libswscale's bilinear filter.
        {"UYVY to NV12", KZ_NPU_CV_FDT_UYVY, KZ_NPU_CV_FDT_NV12, 48, 16, AV_PIX_FMT_UYVY422, AV_PIX_FMT_NV12, false,
         45, 8, SWS_BILINEAR | SWS_ACCURATE_RND},
        {"YUYV to NV21", KZ_NPU_CV_FDT_YUYV, KZ_NPU_CV_FDT_NV21, 48, 16, AV_PIX_FMT_YUYV422, AV_PIX_FMT_NV21, false,
         45, 8, SWS_BILINEAR | SWS_ACCURATE_RND},
        {"NV12 to BGR", KZ_NPU_CV_FDT_NV12, KZ_NPU_CV_FDT_BGR, 48, 16, AV_PIX_FMT_NV12, AV_PIX_FMT_BGR24, false, 35,
         8},
        {"NV21 to BGR", KZ_NPU_CV_FDT_NV21, KZ_NPU_CV_FDT_BGR, 34, 18, AV_PIX_FMT_NV21, AV_PIX_FMT_BGR24, false, 35,
         8},
        {"BGR to NV12 (one load)", KZ_NPU_CV_FDT_BGR, KZ_NPU_CV_FDT_NV12, 48, 16, AV_PIX_FMT_BGR24, AV_PIX_FMT_NV12,
         false, 45, 6},
        {"BGR to NV12 (blocks)", KZ_NPU_CV_FDT_BGR, KZ_NPU_CV_FDT_NV12, 40, 20, AV_PIX_FMT_BGR24, AV_PIX_FMT_NV12,
         false, 45, 6},
        {"BGR to YUV444 (odd width)", KZ_NPU_CV_FDT_BGR, KZ_NPU_CV_FDT_YUV444, 37, 9, AV_PIX_FMT_BGR24,
         AV_PIX_FMT_YUV444P, true, 40, 3},
        {"NV12 to YUV444", KZ_NPU_CV_FDT_NV12, KZ_NPU_CV_FDT_YUV444, 48, 16, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV444P,
         true, 40, 3},
        {"NV21 to YUV444", KZ_NPU_CV_FDT_NV21, KZ_NPU_CV_FDT_YUV444, 48, 16, AV_PIX_FMT_NV21, AV_PIX_FMT_YUV444P,
         true, 40, 3},
    };
    for (const SwsCase &c : cases) {
        SCOPED_TRACE(c.name);
        // src.size() / c.h spreads the image's bytes evenly over its rows, so one call fills a
        // format of any layout: NV12 at 48 x 16 has 1152 bytes, generated as 16 rows of 72.
        Img src(c.from, c.w, c.h), dst(c.to, c.w, c.h);
        // A picture, not noise: the smooth pattern over the image's bytes.
        const Bytes in = picture(static_cast<int>(src.size() / c.h), c.h, 1, 3);
        src.set(in);
        ASSERT_EQ(KZ_NPU_CV_CSC(kType0, &src.img, &dst.img), 0);
        Bytes ref = swscale(in, c.w, c.h, c.sf, c.w, c.h, c.df, c.flags);
        if (c.planar444)
            ref = packPlanes(ref, c.w * c.h);
        const Bytes got = dst.bytes();
        // Both measures pair the bytes by index, so a size mismatch ends the test first.
        ASSERT_EQ(got.size(), ref.size());
        const double p = psnr(got, ref);
        const int m = maxDiff(got, ref);
        // The two bounds complement each other. In the 48 x 16 BGR result of 2304 bytes, a single
        // byte off by 100 still leaves about 41.8 dB, above the 35 asked for, and just the limit
        // of 8 on the largest difference catches it.
        EXPECT_GE(p, c.minPsnr);
        EXPECT_LE(m, c.maxDiff);
        KZ_NPU_HOST_CV_TASK_T t{};
        // The newest task sits at the count less one; its hazard count is checked apart from the
        // pixels.
        ASSERT_EQ(KZ_NPU_HOST_GetCvTask(KZ_NPU_HOST_CvTaskCount() - 1, &t), 0);
        EXPECT_EQ(t.nHazards, 0u);
    }
}

// These conversions move bytes or take a rounded integer mean, so the results are compared for
// equality, without a tolerance.
TEST_F(Csc, ShufflesAreExact)
{
    // RGB <-> BGR swap, odd width.
    {
        const int W = 23, H = 5;
        Img rgb(KZ_NPU_CV_FDT_RGB, W, H), bgr(KZ_NPU_CV_FDT_BGR, W, H), back(KZ_NPU_CV_FDT_RGB, W, H);
        rgb.set(picture(W, H, 3, 1));
        ASSERT_EQ(KZ_NPU_CV_CSC(kType0, &rgb.img, &bgr.img), 0);
        Bytes want = rgb.bytes();
        for (int i = 0; i < W * H; ++i)
            std::swap(want[i * 3], want[i * 3 + 2]);
        EXPECT_EQ(bgr.bytes(), want);
        // The swap is its own inverse, so converting back must restore the source.
        ASSERT_EQ(KZ_NPU_CV_CSC(kType0, &bgr.img, &back.img), 0);
        EXPECT_EQ(back.bytes(), rgb.bytes());
    }
    // YUV444 to GRAY keeps the first byte of each pixel (odd width).
    {
        const int W = 37, H = 9;
        Img yuv(KZ_NPU_CV_FDT_YUV444, W, H), gray(KZ_NPU_CV_FDT_GRAY, W, H);
        yuv.set(picture(W, H, 3, 4));
        ASSERT_EQ(KZ_NPU_CV_CSC(kType0, &yuv.img, &gray.img), 0);
        Bytes want(W * H);
        for (int i = 0; i < W * H; ++i)
            want[i] = yuv.bytes()[i * 3];
        EXPECT_EQ(gray.bytes(), want);
    }
    // 4:2:2 repacking: luma copied, chroma the rounded mean of a row pair.
    for (bool uyvy : {true, false}) {
        SCOPED_TRACE(uyvy ? "UYVY" : "YUYV");
        const int W = 32, H = 8;
        Img src(uyvy ? KZ_NPU_CV_FDT_UYVY : KZ_NPU_CV_FDT_YUYV, W, H), dst(KZ_NPU_CV_FDT_NV12, W, H);
        const Bytes in = picture(2 * W, H, 1, 4);
        src.set(in);
        ASSERT_EQ(KZ_NPU_CV_CSC(kType0, &src.img, &dst.img), 0);
        // UYVY stores two pixels as U Y V Y and YUYV as Y U Y V: luma sits at offset 1 or 0 of
        // each byte pair, and the first chroma byte at offset 0 or 1 of the four-byte group.
        const int yo = uyvy ? 1 : 0, uo = uyvy ? 0 : 1;
        Bytes want(W * H * 3 / 2);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                want[y * W + x] = in[y * 2 * W + x * 2 + yo];
        for (int y = 0; y < H / 2; ++y)
            for (int x = 0; x < W / 2; ++x)
                for (int k = 0; k < 2; ++k) {
                    // k picks U, then V two bytes further on; a and b come from rows 2y and 2y + 1
                    // of the same group.
                    const int a = in[2 * y * 2 * W + x * 4 + uo + 2 * k], b = in[(2 * y + 1) * 2 * W + x * 4 + uo + 2 * k];
                    // Halves round up: 10 and 13 give 12. The sum is formed in int, so it cannot
                    // overflow a byte.
                    want[W * H + y * W + 2 * x + k] = static_cast<uint8_t>((a + b + 1) / 2);
                }
        EXPECT_EQ(dst.bytes(), want);
    }
    // Legacy 4:2:0: rows of (C, Y, Y) groups, C the U of an even row and the
    // V of an odd one.
    {
        const int W = 32, H = 16;
        // One chroma byte per group makes cp W / 2 wide, but it has the full H rows, since U and V
        // alternate by row.
        const Bytes yp = picture(W, H, 1, 2), cp = picture(W / 2, H, 1, 6);
        Bytes legacy;
        for (int r = 0; r < H; ++r)
            for (int g = 0; g < W / 2; ++g) {
                legacy.push_back(cp[r * W / 2 + g]);
                legacy.push_back(yp[r * W + 2 * g]);
                legacy.push_back(yp[r * W + 2 * g + 1]);
            }
        Img src(KZ_NPU_CV_FDT_YUV420_LEGACY, W, H), dst(KZ_NPU_CV_FDT_NV12, W, H);
        src.set(legacy);
        ASSERT_EQ(KZ_NPU_CV_CSC(kType0, &src.img, &dst.img), 0);
        // Starts from the luma plane as it is; the chroma pairs are appended after it.
        Bytes want(yp);
        for (int r = 0; r < H / 2; ++r)
            for (int g = 0; g < W / 2; ++g) {
                // Source rows 2r and 2r + 1 supply the U and the V of one pair, so they interleave
                // into a single NV12 chroma row.
                want.push_back(cp[2 * r * W / 2 + g]);
                want.push_back(cp[(2 * r + 1) * W / 2 + g]);
            }
        EXPECT_EQ(dst.bytes(), want);
    }
}

TEST_F(Csc, RawIsUnpackedToSixteenBits)
{
    for (int bits : {10, 12}) {
        SCOPED_TRACE(bits);
        // Both formats pack whole pixels into 128-bit words, 12 of 10 bits or 10 of 12 bits, which
        // uses 120 bits and leaves 8 spare. A width of 60 fills 5 or 6 words exactly.
        const int W = 60, H = 4, per = bits == 10 ? 12 : 10;
        Img src(bits == 10 ? KZ_NPU_CV_FDT_RAW10 : KZ_NPU_CV_FDT_RAW12, W, H), dst(KZ_NPU_CV_FDT_RAW16, W, H);
        std::vector<uint16_t> px(W * H);
        // Zeroed first, because the packing below just sets bits and leaves the spare ones alone.
        Bytes in(src.size(), 0);
        // 16 bytes per word, with the word count rounded up: 80 bytes a row for RAW10 and 96 for
        // RAW12.
        const size_t row = 16 * ((W - 1) / per + 1);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint16_t v = static_cast<uint16_t>((x * 37 + y * 91 + 5) & ((1 << bits) - 1));
                px[y * W + x] = v;
                // For RAW10 and x = 13 this is 128 + 10 = 138, which is bit 2 of byte 17 of the
                // row; a pixel's bits follow from the lowest up.
                const size_t bit = (x / per) * 128 + (x % per) * bits;
                for (int b = 0; b < bits; ++b)
                    if (v >> b & 1)
                        in[y * row + (bit + b) / 8] |= static_cast<uint8_t>(1 << ((bit + b) % 8));
            }
        src.set(in);
        ASSERT_EQ(KZ_NPU_CV_CSC(kType0, &src.img, &dst.img), 0);
        std::vector<uint16_t> got(W * H);
        std::memcpy(got.data(), dst.data(), got.size() * 2);
        // Equality also fixes where the value sits: in the low bits of the 16, not scaled up to
        // the full range.
        EXPECT_EQ(got, px);
    }
}

// CIE L*a*b* (D65) of an 8-bit sRGB pixel as the operator stores it.
void labOf(const uint8_t *rgb, double out[3])
{
    double lin[3];
    for (int i = 0; i < 3; ++i) {
        const double v = rgb[i] / 255.0;
        // Undoes the sRGB transfer curve, which is linear near black and a power above the
        // threshold.
        lin[i] = v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
    }
    // Dividing by the row sum, 0.950456, makes X equal 1 for white; Z is scaled likewise, and the
    // row of Y already sums to 1.
    const double X = (0.412453 * lin[0] + 0.357580 * lin[1] + 0.180423 * lin[2]) / 0.950456;
    const double Y = 0.212671 * lin[0] + 0.715160 * lin[1] + 0.072169 * lin[2];
    const double Z = (0.019334 * lin[0] + 0.119193 * lin[1] + 0.950227 * lin[2]) / 1.088754;
    // The straight segment near 0 replaces the cube root where its slope grows without bound.
    auto f = [](double t) { return t > 0.008856452 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    const double L = 116 * f(Y) - 16;
    // L runs from 0 to 100 and is stretched to a byte; the other two channels are centred on 128.
    // White has f = 1 throughout and gives 255, 128, 128. The values stay unrounded, so the
    // comparison also absorbs the rounding of the stored bytes.
    out[0] = std::min(255.0, std::max(0.0, L * 2.55));
    out[1] = std::min(255.0, std::max(0.0, 500 * (f(X) - f(Y)) + 128));
    out[2] = std::min(255.0, std::max(0.0, 200 * (f(Y) - f(Z)) + 128));
}

TEST_F(Csc, LabFollowsTheFloatReference)
{
    const int W = 32, H = 6;
    // From RGB, and from NV12 through the YUV matrix (the reference goes
    // through libswscale's BGR of the same picture).
    Img rgb(KZ_NPU_CV_FDT_RGB, W, H), lab(KZ_NPU_CV_FDT_LAB, W, H);
    rgb.set(picture(W, H, 3, 2));
    ASSERT_EQ(KZ_NPU_CV_CSC(kType0, &rgb.img, &lab.img), 0);
    // Returns the largest deviation over the three channels of the whole image, so one bad pixel
    // is enough to fail.
    auto check = [&](const Bytes &pixelsRgb, const Bytes &got) {
        double worst = 0;
        for (int i = 0; i < W * H; ++i) {
            double want[3];
            labOf(&pixelsRgb[i * 3], want);
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::fabs(want[k] - got[i * 3 + k]));
        }
        return worst;
    };
    EXPECT_LE(check(rgb.bytes(), lab.bytes()), 3.0);

    Img nv12(KZ_NPU_CV_FDT_NV12, W, H), lab2(KZ_NPU_CV_FDT_LAB, W, H), bgr(KZ_NPU_CV_FDT_BGR, W, H);
    Bytes in = picture(W, H * 3 / 2, 1, 8);
    nv12.set(in);
    ASSERT_EQ(KZ_NPU_CV_CSC(kType0, &nv12.img, &lab2.img), 0);
    // The reference pixels come from the operator's own NV12 to BGR conversion, so this part
    // measures the Lab step; ColourPairsMatchLibswscale checks that conversion itself.
    ASSERT_EQ(KZ_NPU_CV_CSC(kType0, &nv12.img, &bgr.img), 0);
    Bytes asRgb = bgr.bytes();
    // labOf reads red first, so the blue and red bytes trade places.
    for (int i = 0; i < W * H; ++i)
        std::swap(asRgb[i * 3], asRgb[i * 3 + 2]);
    EXPECT_LE(check(asRgb, lab2.bytes()), 3.0);
}

TEST_F(Csc, RefusalsLogTheirLineAndRunNothing)
{
    // tall has as many pixels as the 64 x 16 images, so comparing sizes in bytes would not tell
    // them apart. The shapes line prints height before width, the evenness line width before
    // height.
    Img uyvy(KZ_NPU_CV_FDT_UYVY, 64, 16), nv12(KZ_NPU_CV_FDT_NV12, 64, 16), rgb(KZ_NPU_CV_FDT_RGB, 64, 16),
        tall(KZ_NPU_CV_FDT_NV12, 16, 64), odd(KZ_NPU_CV_FDT_NV12, 63, 16);
    // A copy of the descriptor that differs from a valid image in its physical address alone, so
    // nothing else can cause the refusal.
    KZ_NPU_CV_Image noPhy = nv12.img;
    noPhy.pPhy = 0;
    struct Case {
        const char *name;
        const KZ_NPU_CV_Image *src;
        KZ_NPU_CV_Image *dst;
        int type;
        const char *func, *line;
    } cases[] = {
        {"null source", nullptr, &nv12.img, 0, "image_validity_check", "image is NULL."},
        {"null destination", &uyvy.img, nullptr, 0, "image_validity_check", "image is NULL."},
        {"physical address 0", &uyvy.img, &noPhy, 0, "image_validity_check", "image physical address is 0."},
        {"odd NV12", &odd.img, &rgb.img, 0, "image_validity_check",
         "image width and height (63x16) should be even for NV12/NV21!"},
        {"virtual mode in hard mode 0", &uyvy.img, &nv12.img, 5, "KZ_NPU_CV_CSC",
         "NPU hard mode and virtual npu mode 1 are mismatched for the KZ_NPU_CV_CSC!"},
        {"shapes", &nv12.img, &tall.img, 0, "KZ_NPU_CV_CSC",
         "Invalid param: src and dst shapes mismatch: 16x64 != 64x16"},
        {"NV12 to RGB", &nv12.img, &rgb.img, 0, "KZ_NPU_CV_CSC",
         "Invalid param: unsupported color space conversion: 4 -> 6"},
        {"RGB to NV12", &rgb.img, &nv12.img, 0, "KZ_NPU_CV_CSC",
         "Invalid param: unsupported color space conversion: 6 -> 4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kztest::LogCapture log;
        EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_CV_CSC(KZ_NPU_SDK_EX_MODEL_TYPE_T(c.type), c.src, c.dst)), kRefused);
        EXPECT_TRUE(cvtest::matchesLine(cvtest::onlyLine(log), c.func, cvtest::lit(c.line) + "\n"))
            << cvtest::onlyLine(log);
    }
    // Checked once after the loop, as the count would show a task started by any of the rows.
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

// Every OCM range a command touches lies inside the mode's window, and all
// commands run on the mode's DMA unit.
void expectInsideWindow(const ni::VortexModel &m, uint64_t window, int eu)
{
    // Addresses count from the start of the window, so the end of a range is compared with the
    // window's size. Where there are fewer sizes than addresses, the first size stands in for the
    // missing ones.
    auto inside = [&](const ni::Detail &d) {
        for (int i = 0; i < d.addr_size(); ++i)
            EXPECT_LE(d.addr(i) + uint64_t(d.addrsize(i < d.addrsize_size() ? i : 0)), window);
    };
    for (const ni::Cmd *c : commands(m)) {
        EXPECT_EQ(c->eu_idx(), eu);
        if (c->has_ld())
            inside(c->ld().to_ocm());
        if (c->has_mv()) {
            // A move is checked at its source and at both destinations; an unset chroma
            // destination has no addresses, so its loop does nothing.
            inside(c->mv().from_ocm());
            inside(c->mv().to_ocm());
            inside(c->mv().uv_to_ocm());
        }
        if (c->has_st())
            inside(c->st().from_ocm());
    }
}

TEST_F(Csc, BlocksOfEachModeFitItsWindow)
{
    KZ_NATIVE_ONLY("a 1080p frame through the simulated NPU in three modes");
    const uint32_t W = 1920, H = 1080;
    Img src(KZ_NPU_CV_FDT_UYVY, W, H), dst(KZ_NPU_CV_FDT_NV12, W, H);
    src.set(picture(2 * W, H, 1, 9));
    // The windows are 5, 2 and 3 MiB, while the UYVY frame alone takes 1920 x 1080 x 2 = 4147200
    // bytes, so types 5 and 6 cannot hold it at once. A blocks value of 0 leaves the command count
    // unchecked.
    struct Mode {
        int hard, type;
        uint64_t window;
        int eu, blocks;
    } modes[] = {{0, 0, 0x500000, 3, 4}, {3, 5, 0x200000, 3, 0}, {3, 6, 0x300000, 4, 5}};
    Bytes first;
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.type);
        // Must come before the call: a virtual mode that does not match the hard mode is refused.
        hardMode(m.hard);
        ASSERT_EQ(KZ_NPU_CV_CSC(KZ_NPU_SDK_EX_MODEL_TYPE_T(m.type), &src.img, &dst.img), 0);
        const ni::VortexModel model = taskModel();
        expectInsideWindow(model, m.window, m.eu);
        if (m.blocks) {
            // Four commands per block: 16 for type 0 and 20 for type 6.
            EXPECT_EQ(model.cmds().cmds_size(), 4 * m.blocks);
        }
        // The first mode's output serves as the reference, since where the frame is cut must not
        // change a pixel.
        if (first.empty()) {
            first = dst.bytes();
        } else {
            EXPECT_EQ(dst.bytes(), first);
        }
    }
}

} // namespace
