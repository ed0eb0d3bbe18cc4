// Warp, sub-pixel crop, pyramids, alpha blending and the DMA copy on the
// simulated NPU, each against a plain reference loop written here.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "kz_npu_cv_testing.h"
#include "kz_sys_host.h"
#include "kz_test.h"
#include "ops_test_util.h"
#include "warp_runner.h"

namespace {

using namespace opstest;
namespace ni = npu_instructor;

// Kept unsigned; the tests cast the returned codes to uint32_t before they compare them.
constexpr uint32_t kRefused = KZ_ERR_NPU_CV_PARAM;
// Type 0 runs with the hard mode the fixture starts with. Types 5 and 6 address the first and the
// second partition and need hardMode(3) beforehand; without it the calls are refused as
// mismatched.
const auto kType0 = KZ_NPU_SDK_EX_MODEL_TYPE_T(0);
const auto kType5 = KZ_NPU_SDK_EX_MODEL_TYPE_T(5);
const auto kType6 = KZ_NPU_SDK_EX_MODEL_TYPE_T(6);

// Counts the commands of one kind in a task model; the comparison adds 0 or 1.
int countOf(const ni::VortexModel &m, ni::Cmd::CmdCase kind)
{
    int n = 0;
    for (const ni::Cmd *c : commands(m))
        n += c->cmd_case() == kind;
    return n;
}

// Rounds halves up and clamps before the cast, because casting a double outside the target range
// is undefined. So 2.5 gives 3, -4 gives 0 and 300 gives 255.
uint8_t clamp8(double v) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::floor(v + 0.5)))); }

// ---- warp ----

struct Plane {
    // The plane only borrows its memory, so the image behind it must stay alive. at() adds x to
    // the row start in pixels and multiplies by the channel count last, which is why the stride
    // must not be given in bytes.
    const uint8_t *p;
    int w, h, stride, ch; // stride in pixels
    uint8_t at(int x, int y, int c) const { return p[(size_t(y) * stride + x) * ch + c]; }
};

// Destination-to-source inverse mapping of one plane.
Bytes warpRef(const Plane &s, int dw, int dh, const float *m, bool nearest, int konst)
{
    // The result is tightly packed whatever the strides of the images, so the output under test
    // goes through rows() before the comparison.
    Bytes out(size_t(dw) * dh * s.ch);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            // The third matrix row gives the divisor of the perspective mapping. It depends on x
            // and y, so it is worked out for each pixel; for the other matrices it is 1.
            const double d = double(m[6]) * x + double(m[7]) * y + double(m[8]);
            const double X = (double(m[0]) * x + double(m[1]) * y + double(m[2])) / d;
            const double Y = (double(m[3]) * x + double(m[4]) * y + double(m[5])) / d;
            // The last column and row still count as inside. A position even slightly beyond them
            // takes the constant and is not blended with the edge.
            const bool inside = X >= 0 && Y >= 0 && X <= s.w - 1 && Y <= s.h - 1;
            for (int c = 0; c < s.ch; ++c) {
                // The constant is clamped here because the caller adds 128 for chroma: 200 becomes
                // 328 and is used as 255.
                double v = std::min(255, std::max(0, konst));
                if (inside && nearest) {
                    // X and Y are not negative here, so adding 0.5 and cutting off the fraction
                    // rounds to the nearest pixel.
                    v = s.at(std::min(s.w - 1, int(X + 0.5)), std::min(s.h - 1, int(Y + 0.5)), c);
                } else if (inside) {
                    // At the last column x0 + 1 would leave the plane, so it is held at the edge.
                    // The fraction is 0 there, and the repeated pixel gets no weight.
                    const int x0 = int(X), y0 = int(Y), x1 = std::min(x0 + 1, s.w - 1), y1 = std::min(y0 + 1, s.h - 1);
                    // The four weights add up to 1: fx = 0.25 and fy = 0.5 give 0.375, 0.125,
                    // 0.375 and 0.125.
                    const double fx = X - x0, fy = Y - y0;
                    v = s.at(x0, y0, c) * (1 - fx) * (1 - fy) + s.at(x1, y0, c) * fx * (1 - fy) +
                        s.at(x0, y1, c) * (1 - fx) * fy + s.at(x1, y1, c) * fx * fy;
                }
                out[(size_t(y) * dw + x) * s.ch + c] = clamp8(v);
            }
        }
    return out;
}

// The first w x h pixels of each row of a strided plane.
Bytes rows(const uint8_t *p, int w, int h, int stride, int ch)
{
    // Drops the padding between the rows, so that a strided output can be compared with a packed
    // reference.
    Bytes b;
    for (int y = 0; y < h; ++y)
        b.insert(b.end(), p + size_t(y) * stride * ch, p + (size_t(y) * stride + w) * ch);
    return b;
}

// Samples that differ by more than 1.
int offBy2(const Bytes &a, const Bytes &b)
{
    // A difference in size is reported without stopping; the loop then stays within the shorter of
    // the two.
    EXPECT_EQ(a.size(), b.size());
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        n += std::abs(int(a[i]) - int(b[i])) > 1;
    return n;
}

// Matrices whose entries the unit holds exactly (multiples of 1/4096).
struct Mat {
    // The name goes into the failure trace. The rotation uses 3547/4096 and 2048/4096, close to
    // the cosine and sine of 30 degrees.
    const char *name;
    float m[9];
};
const Mat kMats[] = {
    {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    {"shift", {1, 0, 5.25f, 0, 1, -3.5f, 0, 0, 1}},
    {"rotation", {3547 / 4096.0f, -2048 / 4096.0f, 20, 2048 / 4096.0f, 3547 / 4096.0f, -12, 0, 0, 1}},
    {"perspective", {1.125f, 0.0625f, -4, -0.03125f, 0.9375f, 3, 1 / 8192.0f, -1 / 16384.0f, 1}},
};

// The shared check runs one warp and compares its planes with warpRef. NV12 counts as two planes
// with different matrices and constants, the other formats as one.
class Warp : public OpsTest {
protected:
    // Warps src into dst and checks every plane against the reference.
    void check(KZ_NPU_SDK_EX_MODEL_TYPE_T type, Img &src, Img &dst, const Mat &mat, int interp, int konst,
               int expectWarps)
    {
        SCOPED_TRACE(std::string(mat.name) + (interp ? " nearest" : " bilinear"));
        // A failed ASSERT leaves this helper only; the calling test goes on with its next case.
        ASSERT_EQ(KZ_NPU_CV_Warp(type, &src.img, &dst.img, mat.m, KZ_NPU_CV_Interp(interp), konst), 0);
        EXPECT_EQ(countOf(taskModel(), ni::Cmd::kWarp), expectWarps);
        const KZ_NPU_CV_Image &s = src.img, &d = dst.img;
        // A stride of 0 stands for rows without padding, so the width takes its place in the
        // address arithmetic.
        const int ss = s.nStrideW ? s.nStrideW : s.nWidth, ds = d.nStrideW ? d.nStrideW : d.nWidth;
        const bool nv = s.eDtype == KZ_NPU_CV_FDT_NV12;
        const int ch = s.eDtype == KZ_NPU_CV_FDT_RGBA ? 4 : s.eDtype == KZ_NPU_CV_FDT_RGB ? 3 : 1;
        const Plane luma{src.data(), int(s.nWidth), int(s.nHeight), ss, ch};
        // Single steps of difference are tolerated because the unit may round differently from the
        // doubles of the reference. No sample may be off by 2 or more.
        EXPECT_EQ(offBy2(rows(dst.data(), d.nWidth, d.nHeight, ds, ch),
                         warpRef(luma, d.nWidth, d.nHeight, mat.m, interp != 0, konst)),
                  0);
        if (!nv)
            return;
        // Chroma has half the resolution, so x = 2x' and X' = X / 2. The linear entries cancel
        // out, the two offsets are halved and the two perspective entries doubled; a shift of 5.25
        // becomes 2.625.
        float uv[9];
        std::memcpy(uv, mat.m, sizeof uv);
        uv[2] /= 2;
        uv[5] /= 2;
        uv[6] *= 2;
        uv[7] *= 2;
        // The chroma rows follow the luma rows with the same byte stride. One pixel here is a U
        // and V pair, so the stride in pixels is half as large.
        const Plane chroma{src.data() + size_t(ss) * s.nHeight, int(s.nWidth / 2), int(s.nHeight / 2), ss / 2, 2};
        // The destination chroma is found the same way with the destination's own stride. Its
        // constant is moved by 128, so a constant of 10 becomes 138.
        EXPECT_EQ(offBy2(rows(dst.data() + size_t(ds) * d.nHeight, d.nWidth / 2, d.nHeight / 2, ds / 2, 2),
                         warpRef(chroma, d.nWidth / 2, d.nHeight / 2, uv, interp != 0, konst + 128)),
                  0);
    }
};

TEST_F(Warp, SinglePieceAgainstTheInverseMappingReference)
{
    struct Fmt {
        KZ_NPU_CV_FrameDataType fmt;
        // Bytes per pixel of the test picture. NV12 is made as a one-byte picture of 3/2 the
        // height, which covers both planes.
        int bpp;
    } fmts[] = {{KZ_NPU_CV_FDT_RGBA, 4}, {KZ_NPU_CV_FDT_RGB, 3}, {KZ_NPU_CV_FDT_NV12, 1}};
    for (const Fmt &f : fmts) {
        SCOPED_TRACE(f.fmt);
        const int W = 48, H = 32;
        // The destination has another size than the source, and its fill of 7 makes pixels that
        // were not written stand out.
        Img src(f.fmt, W, H), dst(f.fmt, 40, 36, 0, 7);
        src.set(picture(W, f.fmt == KZ_NPU_CV_FDT_NV12 ? H * 3 / 2 : H, f.bpp, 3));
        // NV12 needs a second warp for its chroma, hence 2 commands where the packed formats need
        // 1. An interpolation of 0 is bilinear and 7 is nearest.
        for (const Mat &m : kMats)
            for (int interp : {0, 7})
                check(kType0, src, dst, m, interp, 10, f.fmt == KZ_NPU_CV_FDT_NV12 ? 2 : 1);
    }
}

TEST_F(Warp, LargeDestinationsAreTiledWithTheChromaPieceAfterEachTile)
{
    // Destinations whose row stride makes the estimate pass the OCM (an
    // estimate that a stride of 0 taken as it is would make 0): a 520-pixel
    // RGBA row with an 8192-pixel stride gives two tiles, and NV12 in the
    // second partition two tiles with their chroma pieces.
    {
        Img src(KZ_NPU_CV_FDT_RGBA, 300, 160), dst(KZ_NPU_CV_FDT_RGBA, 520, 160, 8192, 9);
        src.set(picture(300, 160, 4, 1));
        // Two destination pixels step over one source pixel, with a slight turn. At x = 519, y = 0
        // the source row is about -22, so the constant 200 shows up in the picture as well.
        const Mat zoom{"zoom out and turn", {0.5f, 0.0625f, 2, -0.0625f, 0.5f, 10, 0, 0, 1}};
        check(kType0, src, dst, zoom, 0, 200, 2);
    }
    // Must come before the run: model type 6 is accepted only in this hard mode.
    hardMode(3);
    {
        Img src(KZ_NPU_CV_FDT_NV12, 320, 180), dst(KZ_NPU_CV_FDT_NV12, 520, 260, 8192, 9);
        src.set(picture(320, 270, 1, 5));
        // The offset of -0.75 puts the first two destination rows above the source (Y is negative
        // for y = 0 and 1), so they take the constant 30.
        const Mat zoom{"zoom", {0.5f, 0, 0.25f, 0, 0.5f, -0.75f, 1 / 16384.0f, 0, 1}};
        // Two tiles with one luma and one chroma warp each make 4.
        check(kType6, src, dst, zoom, 0, 30, 4);
        // Each luma warp is followed by its tile's chroma warp.
        const ni::VortexModel m = taskModel();
        std::vector<int> channels;
        for (const ni::Cmd *c : commands(m))
            if (c->has_warp())
                channels.push_back(c->warp().inputs(0).c());
        // One input channel marks a luma warp and two mark a chroma warp, so the list shows the
        // order in which the tiles run.
        EXPECT_EQ(channels, (std::vector<int>{1, 2, 1, 2}));
    }
}

TEST_F(Warp, FullHdNv12InTwelveTiles)
{
    KZ_NATIVE_ONLY("a 1080p frame through the simulated warp unit");
    // (1920 x 1080 x 2) x 3 / 2 bytes pass the whole NPU's OCM: 4 x 3 tiles,
    // the last column 384 wide and the last row 56 high, each followed by
    // its chroma piece with the constant + 128.
    Img src(KZ_NPU_CV_FDT_NV12, 1920, 1080, 1920), dst(KZ_NPU_CV_FDT_NV12, 1920, 1080, 1920, 5);
    // 1620 rows are the 1080 of luma and the 540 of chroma.
    src.set(picture(1920, 1620, 1, 0));
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The identity with nearest sampling reads whole positions only, so the output can be expected
    // to equal the source exactly.
    ASSERT_EQ(KZ_NPU_CV_Warp(kType0, &src.img, &dst.img, id, KZ_NPU_CV_INTERP_NEAREST, 20), 0);
    // These pointers lead into the commands of the model m, so m has to outlive them.
    std::vector<const ni::WarpCmd *> warps;
    const ni::VortexModel m = taskModel();
    for (const ni::Cmd *c : commands(m))
        if (c->has_warp())
            warps.push_back(&c->warp());
    // 4 x 3 = 12 tiles, each with its luma and its chroma command.
    ASSERT_EQ(warps.size(), 24u);
    // Even positions are luma with 20, odd ones chroma with 20 + 128 = 148.
    for (size_t i = 0; i < warps.size(); ++i)
        EXPECT_EQ(warps[i]->constant_value(), i % 2 ? 148 : 20) << i;
    // Commands 22 and 23 are the luma and chroma of the last tile. It starts at 3 x 512 = 1536 and
    // 2 x 512 = 1024, which leaves 1920 - 1536 = 384 columns and 1080 - 1024 = 56 rows.
    const ni::ScopeCoordinates &last = warps[22]->dst_tile(), &lastUv = warps[23]->dst_tile();
    EXPECT_EQ(last.base_x(), 1536);
    EXPECT_EQ(last.base_y(), 1024);
    // The upper coordinates are inclusive, so a size needs the + 1.
    EXPECT_EQ(last.upper_x() - last.base_x() + 1, 384);
    EXPECT_EQ(last.upper_y() - last.base_y() + 1, 56);
    // The chroma tile has half of each value: base 768 and 28 rows.
    EXPECT_EQ(lastUv.base_x(), 768);
    EXPECT_EQ(lastUv.upper_y() - lastUv.base_y() + 1, 28);
    EXPECT_EQ(dst.bytes(), src.bytes());
}

TEST_F(Warp, BlockWarpBoxesAtTheEdges)
{
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The x and y factors are all 0, so each destination pixel maps to the same source point:
    // (100, 100) here, (0, 50) and (99, 50) in the next two. This isolates the margin and the
    // widening from the size of the tile.
    const float point[9] = {0, 0, 100, 0, 0, 100, 0, 0, 1};
    const float left[9] = {0, 0, 0, 0, 0, 50, 0, 0, 1};
    const float right[9] = {0, 0, 99, 0, 0, 50, 0, 0, 1};
    struct Case {
        const char *name;
        int sh, sw;
        npu_cv::box_t tile;
        const float *m;
        // The box as x, y, width, height: the mapped area with 2 pixels added on each side and cut
        // at the source border. The last tile starts at 1536 - 2 = 1534 and ends at column 1919,
        // 386 wide. The single point covers 98 to 102, 5 wide.
        npu_cv::box_t want;
    } cases[] = {
        {"first tile", 1080, 1920, {0, 0, 512, 512}, id, {0, 0, 514, 514}},
        {"last tile", 1080, 1920, {1536, 1024, 384, 56}, id, {1534, 1022, 386, 58}},
        {"one point", 480, 640, {0, 0, 512, 512}, point, {98, 98, 5, 5}},
        {"left edge grows right", 100, 100, {0, 0, 8, 8}, left, {0, 48, 4, 5}},
        {"right edge grows left", 100, 100, {0, 0, 8, 8}, right, {96, 48, 4, 5}},
        {"four pixels", 4, 4, {0, 0, 8, 8}, id, {0, 0, 4, 4}},
    };
    // After clipping, a box is widened to at least 4 pixels, away from the border. For the left
    // edge 0 to 2 grows to 0 to 3; for the right edge 97 to 99 grows to 96 to 99.
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(npu_cv::block_warp(c.sh, c.sw, c.tile, c.m), c.want);
    }
    // A source of 3 columns would let the widening pass its last column.
    npu_cv::box_t t{0, 0, 8, 8};
    EXPECT_TRUE(cvtest::throwsInternal([&] { npu_cv::block_warp(100, 3, t, id); }));
    EXPECT_TRUE(cvtest::throwsInternal([&] { npu_cv::block_warp(3, 100, t, id); }));
}

TEST_F(Warp, RefusalsRunNothing)
{
    // thin has 3 columns, one too few. nv is 6 wide, which would do for luma, but its chroma plane
    // has only 3 columns.
    Img rgba(KZ_NPU_CV_FDT_RGBA, 16, 16), thin(KZ_NPU_CV_FDT_RGBA, 3, 16), nv(KZ_NPU_CV_FDT_NV12, 6, 16),
        gray(KZ_NPU_CV_FDT_GRAY, 16, 16);
    // A copy of the header that still refers to the memory of rgba; only the physical address is
    // cleared.
    KZ_NPU_CV_Image noPhy = rgba.img;
    noPhy.pPhy = 0;
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // One entry is spoiled in each, at different positions, so the message must name the right
    // index.
    float nanm[9], infm[9];
    std::memcpy(nanm, id, sizeof id);
    std::memcpy(infm, id, sizeof id);
    nanm[4] = std::numeric_limits<float>::quiet_NaN();
    infm[7] = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        KZ_NPU_SDK_EX_MODEL_TYPE_T type;
        const KZ_NPU_CV_Image *src, *dst;
        const float *m;
        const char *func, *line; // "" for an internal error
    } cases[] = {
        {"null source", kType0, nullptr, &rgba.img, id, "KZ_NPU_CV_Warp", "Pointer is NULL."},
        {"null matrix", kType0, &rgba.img, &rgba.img, nullptr, "KZ_NPU_CV_Warp", "Pointer is NULL."},
        {"zero address", kType0, &noPhy, &rgba.img, id, "image_validity_check", "image physical address is 0."},
        {"zero destination address", kType0, &rgba.img, &noPhy, id, "image_validity_check",
         "image physical address is 0."},
        {"not a number", kType0, &rgba.img, &rgba.img, nanm, "KZ_NPU_CV_Warp",
         "Invalid param: matrix entry 4 is not finite."},
        {"infinite", kType0, &rgba.img, &rgba.img, infm, "KZ_NPU_CV_Warp",
         "Invalid param: matrix entry 7 is not finite."},
        {"mode", kType5, &rgba.img, &rgba.img, id, "KZ_NPU_CV_Warp",
         "NPU hard mode and virtual npu mode 1 are mismatched for the KZ_NPU_CV_Warp!"},
        {"gray", kType0, &gray.img, &gray.img, id, "KZ_NPU_CV_Warp", ""},
        {"three columns", kType0, &thin.img, &rgba.img, id, "KZ_NPU_CV_Warp",
         "Invalid param: src image 3x16 is smaller than 4x4."},
        {"three chroma columns", kType0, &nv.img, &nv.img, id, "KZ_NPU_CV_Warp",
         "Invalid param: src image 6x16 is smaller than 8x8."},
        {"no chroma plane", kType0, &nv.img, &gray.img, id, "KZ_NPU_CV_Warp",
         "Invalid param: dst color space 9 has no chroma plane for src color space 4."},
    };
    // Cases can log more than one line, as when a failure is reported again further up, so the
    // last line is the one compared.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kztest::LogCapture log;
        EXPECT_EQ(uint32_t(KZ_NPU_CV_Warp(c.type, c.src, c.dst, c.m, KZ_NPU_CV_INTERP_BILINEAR, 0)), kRefused);
        const auto lines = log.lines();
        ASSERT_FALSE(lines.empty());
        if (*c.line)
            EXPECT_TRUE(cvtest::matchesLine(lines.back(), c.func, cvtest::lit(std::string(c.line) + "\n")))
                << lines.back();
        else
            EXPECT_NE(lines.back().find("[E]KZ_NPU_CV_Warp: parameter error"), std::string::npos) << lines.back();
    }
    // The first partition has no warp unit.
    hardMode(3);
    // The hard mode is changed only now, because the mode case in the table relies on type 5 being
    // mismatched. Here the type fits its partition and the call is still refused.
    EXPECT_EQ(uint32_t(KZ_NPU_CV_Warp(kType5, &rgba.img, &rgba.img, id, KZ_NPU_CV_INTERP_BILINEAR, 0)), kRefused);
    // Holds for all the calls of this test: none of the refusals may have reached the device.
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

// ---- sub-pixel crop and pyramids ----

class Pyramid : public OpsTest {};

// The bilinear sample of a GRAY picture at (x, y), 0 outside.
double sampleZero(const Bytes &p, int w, int h, double x, double y)
{
    // Neighbours are tested one at a time, so a sample on the border blends real pixels with zeros
    // and does not drop to 0 as a whole.
    auto at = [&](int xi, int yi) -> double {
        return xi < 0 || yi < 0 || xi >= w || yi >= h ? 0.0 : p[size_t(yi) * w + xi];
    };
    // floor and not a cast: -0.5 must give -1 with a fraction of 0.5, while a cast would give 0.
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    return at(x0, y0) * (1 - fx) * (1 - fy) + at(x0 + 1, y0) * fx * (1 - fy) + at(x0, y0 + 1) * (1 - fx) * fy +
           at(x0 + 1, y0 + 1) * fx * fy;
}

TEST_F(Pyramid, SubpixelPatchesAgainstTheShiftedBilinearPatch)
{
    // An odd width and an even height: half the size is a whole number in one direction only, so
    // the rounding of the patch start is tested.
    const int W = 96, H = 64, PW = 15, PH = 12;
    Img src(KZ_NPU_CV_FDT_GRAY, W, H);
    const Bytes pic = picture(W, H, 1, 4);
    src.set(pic);
    // Inside, and past each border (padded with 0).
    KZ_NPU_CV_Point pts[] = {{40.25f, 30.75f}, {3.5f, 2.125f}, {92.625f, 60.5f}, {50.0f, 1.0f}};
    // dp keeps pointers into these images. They stay valid while the vector grows because each
    // image is a heap object of its own.
    std::vector<std::unique_ptr<Img>> dsts;
    std::vector<KZ_NPU_CV_Image *> dp;
    std::vector<KZ_NPU_CV_Point *> pp;
    for (auto &p : pts) {
        // The fill of 77 would show in a pixel that the crop does not write.
        dsts.emplace_back(new Img(KZ_NPU_CV_FDT_GRAY, PW, PH, 0, 77));
        dp.push_back(&dsts.back()->img);
        pp.push_back(&p);
    }
    ASSERT_EQ(KZ_NPU_CV_CropSubpixel(kType0, &src.img, 4, pp.data(), dp.data()), 0);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The patch starts at floor(p - size / 2) and is shifted by the
        // fraction of p.
        const double px = pts[i].fX, py = pts[i].fY;
        // For the first point 40.25 - 7.5 = 32.75 gives column 32, and 30.75 - 6 = 24.75 gives row
        // 24. With the fractions 0.25 and 0.75 the first sample is read at (32.25, 24.75).
        const int x0 = int(std::floor(px - PW * 0.5)), y0 = int(std::floor(py - PH * 0.5));
        const double fx = px - std::floor(px), fy = py - std::floor(py);
        Bytes ref(size_t(PW) * PH);
        for (int y = 0; y < PH; ++y)
            for (int x = 0; x < PW; ++x)
                ref[size_t(y) * PW + x] = clamp8(sampleZero(pic, W, H, x0 + x + fx, y0 + y + fy));
        EXPECT_LE(maxDiff(dsts[i]->bytes(), ref), 1);
    }
}

TEST_F(Pyramid, SubpixelRefusals)
{
    // d1 is one row lower than d0, which is enough for the equal-size rule to refuse the pair.
    Img src(KZ_NPU_CV_FDT_GRAY, 64, 48), d0(KZ_NPU_CV_FDT_GRAY, 16, 16), d1(KZ_NPU_CV_FDT_GRAY, 16, 15),
        rgb(KZ_NPU_CV_FDT_RGB, 16, 16);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Both positions miss by a little with 16 x 16 patches: x = -9 covers columns -17 to -2, and y
    // = 56 starts at row 48, one past the last row.
    KZ_NPU_CV_Point good{20, 20}, pnan{nan, 10}, pinf{10, -inf}, far{-9, 20}, below{20, 48 + 8};
    struct Case {
        const char *name;
        uint32_t count;
        const KZ_NPU_CV_Image *src;
        // An empty list stands for a null array in the call below.
        std::vector<KZ_NPU_CV_Image *> dst;
        std::vector<KZ_NPU_CV_Point *> pts;
        // The line is a pattern that goes to matchesLine as it is, without lit(), so its brackets
        // are escaped by hand.
        const char *func, *line;
    } cases[] = {
        {"no points", 0, &src.img, {&d0.img}, {&good}, "KZ_NPU_CV_CropSubpixel", "unsupported dest size 0."},
        {"null source", 1, nullptr, {&d0.img}, {&good}, "image_validity_check", "image is NULL."},
        {"null destinations", 1, &src.img, {}, {&good}, "KZ_NPU_CV_CropSubpixel", "dst images is NULL."},
        {"null points", 1, &src.img, {&d0.img}, {}, "KZ_NPU_CV_CropSubpixel", "key points is NULL."},
        {"rgb source",
         1,
         &rgb.img,
         {&rgb.img},
         {&good},
         "KZ_NPU_CV_CropSubpixel",
         "unsupported color space 6, expected GRAY."},
        {"sizes",
         2,
         &src.img,
         {&d0.img, &d1.img},
         {&good, &good},
         "KZ_NPU_CV_CropSubpixel",
         "dest image 1 have different size, expected hxw 16x16, get 15x16"},
        {"null point",
         2,
         &src.img,
         {&d0.img, &d0.img},
         {&good, nullptr},
         "KZ_NPU_CV_CropSubpixel",
         "key point 1 is NULL"},
        {"not a number",
         1,
         &src.img,
         {&d0.img},
         {&pnan},
         "KZ_NPU_CV_CropSubpixel",
         "key point 0 \\(nan, 10.000000\\) is not a finite position"},
        {"infinite",
         1,
         &src.img,
         {&d0.img},
         {&pinf},
         "KZ_NPU_CV_CropSubpixel",
         "key point 0 \\(10.000000, -inf\\) is not a finite position"},
        {"left of the source",
         1,
         &src.img,
         {&d0.img},
         {&far},
         "KZ_NPU_CV_CropSubpixel",
         "key point 0 \\(-9.000000, 20.000000\\): its patch lies outside the src image 64x48"},
        {"below the source",
         1,
         &src.img,
         {&d0.img},
         {&below},
         "KZ_NPU_CV_CropSubpixel",
         "key point 0 \\(20.000000, 56.000000\\): its patch lies outside the src image 64x48"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases are const, and data() of a const vector would give pointers that the interface
        // does not accept, so the lists are copied.
        std::vector<KZ_NPU_CV_Image *> dst = c.dst;
        std::vector<KZ_NPU_CV_Point *> pts = c.pts;
        kztest::LogCapture log;
        EXPECT_EQ(uint32_t(KZ_NPU_CV_CropSubpixel(kType0, c.src, c.count, pts.empty() ? nullptr : pts.data(),
                                                  dst.empty() ? nullptr : dst.data())),
                  kRefused);
        const auto lines = log.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(cvtest::matchesLine(lines.back(), c.func, c.line + std::string("\n"))) << lines.back();
    }
    // No refused crop may have started a task.
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

// Level i + 1 as the 2 x 2 average of level i (the last row and column of
// an odd size averaged with themselves).
Bytes halve(const Bytes &p, int w, int h)
{
    // An odd size is rounded up: 5 columns give 3.
    const int ow = (w + 1) / 2, oh = (h + 1) / 2;
    Bytes o(size_t(ow) * oh);
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            // For the last column of an odd width 2x + 1 would lie outside, so the column is
            // paired with itself; the same goes for rows.
            const int x1 = std::min(2 * x + 1, w - 1), y1 = std::min(2 * y + 1, h - 1);
            const int s = p[size_t(2 * y) * w + 2 * x] + p[size_t(2 * y) * w + x1] + p[size_t(y1) * w + 2 * x] +
                          p[size_t(y1) * w + x1];
            // Adding 2 rounds to the nearest value with halves up: a sum of 10 gives 3.
            o[size_t(y) * ow + x] = static_cast<uint8_t>((s + 2) / 4);
        }
    return o;
}

TEST_F(Pyramid, LevelsAgainstTheDownscaleChain)
{
    const int W = 160, H = 96;
    Img src(KZ_NPU_CV_FDT_GRAY, W, H);
    const Bytes pic = picture(W, H, 1, 8);
    src.set(pic);
    // x 8, y 4, width 128, height 80, inside the 160 x 96 source.
    const KZ_NPU_CV_Box box{8, 4, 128, 80};
    // Level 0 is the box at full size, so 3 levels of halving need 4 destinations.
    const int sizes[4][2] = {{128, 80}, {64, 40}, {32, 20}, {16, 10}};
    std::vector<std::unique_ptr<Img>> levels;
    std::vector<KZ_NPU_CV_Image *> lp;
    for (auto &s : sizes) {
        levels.emplace_back(new Img(KZ_NPU_CV_FDT_GRAY, s[0], s[1]));
        lp.push_back(&levels.back()->img);
    }
    ASSERT_EQ(KZ_NPU_CV_PyramidDown(kType0, &src.img, &box, 3, lp.data()), 0);
    Bytes ref;
    // Cuts the box out of the picture row by row, from column 8 up to but not including column
    // 136.
    for (int y = 0; y < 80; ++y)
        ref.insert(ref.end(), pic.begin() + (4 + y) * W + 8, pic.begin() + (4 + y) * W + 8 + 128);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(maxDiff(levels[i]->bytes(), ref), 1);
        // The next level is made from the reference and not from the output, so a rounding
        // difference of the unit does not enter the expected values.
        ref = halve(ref, sizes[i][0], sizes[i][1]);
    }
    // The size table: a destination one row too high is refused.
    Img wrong(KZ_NPU_CV_FDT_GRAY, 16, 11);
    // The first three levels stay correct, so the message must name image 3 and its 11 rows where
    // 10 are expected.
    lp[3] = &wrong.img;
    kztest::LogCapture log;
    EXPECT_EQ(uint32_t(KZ_NPU_CV_PyramidDown(kType0, &src.img, &box, 3, lp.data())), kRefused);
    EXPECT_TRUE(cvtest::matchesLine(cvtest::onlyLine(log), "KZ_NPU_CV_PyramidDown",
                                    cvtest::lit("dest image 3 have different size (HxW 11x16, expected 10x16)\n")));
}

TEST_F(Pyramid, FastPyramidRerunsItsTaskWithoutCompiling)
{
    const int W = 128, H = 64;
    Img src(KZ_NPU_CV_FDT_GRAY, W, H), other(KZ_NPU_CV_FDT_GRAY, W, H);
    src.set(picture(W, H, 1, 2));
    // Taken after the two images exist, so the later differences count the blocks of the pyramid
    // alone.
    const uint32_t held = cvtest::heldBlocks();
    KZ_VOID *ctx = nullptr;
    // A null context asks for a new one. The returned levels belong to that context: the test
    // never frees them itself, and they end with the destroy call. A null box takes the whole
    // source.
    KZ_NPU_CV_Image *lv = KZ_NPU_CV_FastPyramidDown(&ctx, kType0, &src.img, nullptr, 2);
    ASSERT_NE(lv, nullptr);
    ASSERT_NE(ctx, nullptr);
    // One memory block for each of the levels 0, 1 and 2.
    EXPECT_EQ(cvtest::heldBlocks(), held + 3);
    const int sizes[3][2] = {{128, 64}, {64, 32}, {32, 16}};
    KZ_SYS_HOST_BLOCK_T blk{};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(int(lv[i].nWidth), sizes[i][0]);
        EXPECT_EQ(int(lv[i].nHeight), sizes[i][1]);
        EXPECT_EQ(lv[i].nStrideW, lv[i].nWidth);
        // Looks up the block behind each level by its physical address, to check the alignment and
        // the owner token it was requested with.
        ASSERT_EQ(KZ_SYS_HOST_DescribeBlock(lv[i].pPhy, &blk), 0);
        EXPECT_EQ(blk.u32Align, 128u);
        EXPECT_STREQ(blk.szToken, "NPU-CV");
    }
    // New contents at the same address: the kept task reads them.
    const Bytes pic2 = picture(W, H, 1, 30);
    src.set(pic2);
    // Read after the first call, which had to compile, so an unchanged count shows that the second
    // call reused the kept task.
    const uint64_t compiled = KZ_NPU_CV_TEST_CompileCount();
    // The same pointer comes back, so the results of the first call are overwritten in place.
    ASSERT_EQ(KZ_NPU_CV_FastPyramidDown(&ctx, kType0, &src.img, nullptr, 2), lv);
    EXPECT_EQ(KZ_NPU_CV_TEST_CompileCount(), compiled);
    Bytes ref = pic2;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(
            maxDiff(Bytes(static_cast<uint8_t *>(lv[i].pVir), static_cast<uint8_t *>(lv[i].pVir) + lv[i].nSize), ref),
            1);
        ref = halve(ref, sizes[i][0], sizes[i][1]);
    }
    // Any input that shaped the task, changed, fails; the context stays.
    KZ_NPU_CV_Box whole{0, 0, float(W), float(H)};
    struct Change {
        const char *name;
        // Edits the header of the source only; its memory stays as it is.
        std::function<void(KZ_NPU_CV_Image &)> edit;
        const KZ_NPU_CV_Box *box;
        uint32_t level;
    } changes[] = {
        {"box pointer", [](KZ_NPU_CV_Image &) {}, &whole, 2},
        {"level", [](KZ_NPU_CV_Image &) {}, nullptr, 1},
        {"address", [&](KZ_NPU_CV_Image &i) { i.pPhy = other.img.pPhy; }, nullptr, 2},
        {"width", [](KZ_NPU_CV_Image &i) { i.nWidth = 112; }, nullptr, 2},
        {"stride", [](KZ_NPU_CV_Image &i) { i.nStrideW = 130; }, nullptr, 2},
        {"size", [](KZ_NPU_CV_Image &i) { i.nSize += 16; }, nullptr, 2},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        // The whole header is kept and put back right after the call, so each change is tested
        // alone.
        const KZ_NPU_CV_Image keep = src.img;
        c.edit(src.img);
        kztest::LogCapture log;
        const uint32_t tasks = KZ_NPU_HOST_CvTaskCount();
        // The box case passes a box that covers the whole image, the same area as null. It is
        // refused all the same, since the context was made with no box.
        EXPECT_EQ(KZ_NPU_CV_FastPyramidDown(&ctx, kType0, &src.img, c.box, c.level), nullptr);
        src.img = keep;
        char want[96];
        std::snprintf(want, sizeof want, "input params changed for context %p\n", ctx);
        EXPECT_TRUE(cvtest::matchesLine(cvtest::onlyLine(log), "KZ_NPU_CV_FastPyramidDown", cvtest::lit(want)));
        // A refused call must not run the kept task with its old settings.
        EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), tasks);
    }
    // After all the refusals the original arguments still work and give the same levels.
    ASSERT_EQ(KZ_NPU_CV_FastPyramidDown(&ctx, kType0, &src.img, nullptr, 2), lv);
    // Nor is it read as an alpha-blending context.
    KZ_VOID *asBlend = ctx;
    // A copy of the pointer is passed, so ctx itself keeps its value for the destroy call.
    EXPECT_EQ(uint32_t(KZ_NPU_CV_AlphaBlendingWithMask(&asBlend, kType0, &src.img, &src.img, &src.img, 0, 0)),
              kRefused);
    KZ_NPU_CV_DestroyPyramidDownContext(ctx);
    KZ_NPU_CV_DestroyPyramidDownContext(nullptr);
    // The context and the memory of its levels are gone, and destroying null did nothing.
    EXPECT_EQ(cvtest::heldBlocks(), held);
}

TEST_F(Pyramid, FastPyramidFailuresLeaveNothingHeld)
{
    // 100 halves to 50, 25 and, rounded up, 13. The wide image halves to 8200.
    Img src(KZ_NPU_CV_FDT_GRAY, 100, 100), big(KZ_NPU_CV_FDT_GRAY, 16400, 2);
    const uint32_t held = cvtest::heldBlocks();
    KZ_VOID *ctx = nullptr;
    {
        // Level 3 is 13 wide.
        kztest::LogCapture log;
        EXPECT_EQ(KZ_NPU_CV_FastPyramidDown(&ctx, kType0, &src.img, nullptr, 3), nullptr);
        EXPECT_TRUE(cvtest::matchesLine(cvtest::onlyLine(log), "KZ_NPU_CV_FastPyramidDown",
                                        cvtest::lit("unsupported dst image[3] width 13, max level 3.\n")));
    }
    {
        // Level 1 is 8200 wide: refused once its levels are made.
        kztest::LogCapture log;
        EXPECT_EQ(KZ_NPU_CV_FastPyramidDown(&ctx, kType0, &big.img, nullptr, 1), nullptr);
        EXPECT_NE(cvtest::onlyLine(log).find("unsupported resize param: src (0, 0, 16400, 2)"), std::string::npos);
    }
    // The second level's memory cannot be had.
    KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_ALLOC, 2, -1);
    // The first level already has its memory when this allocation fails, so that block must be
    // given back too.
    EXPECT_EQ(KZ_NPU_CV_FastPyramidDown(&ctx, kType0, &src.img, nullptr, 2), nullptr);
    // Clears the planned failure, so that the next call fails for its own reason.
    KZ_SYS_HOST_ResetControls();
    // A failed run.
    KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_CV_RUN, 0, -5);
    // Here the levels and the task exist already, and the failure comes from the run itself.
    EXPECT_EQ(KZ_NPU_CV_FastPyramidDown(&ctx, kType0, &src.img, nullptr, 2), nullptr);
    // One check for all the failures above: none of them may leave a context behind or keep a
    // block.
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(cvtest::heldBlocks(), held);
    // A context of another operator is not read as a pyramid.
    KZ_VOID *blend = nullptr;
    Img bg(KZ_NPU_CV_FDT_GRAY, 32, 16), fg(KZ_NPU_CV_FDT_GRAY, 16, 16), mask(KZ_NPU_CV_FDT_GRAY, 16, 16);
    // A real context of the other operator, so the refusal below rests on its kind and not on a
    // null pointer.
    ASSERT_EQ(KZ_NPU_CV_AlphaBlendingWithMask(&blend, kType0, &bg.img, &fg.img, &mask.img, 0, 0), 0);
    EXPECT_EQ(KZ_NPU_CV_FastPyramidDown(&blend, kType0, &src.img, nullptr, 2), nullptr);
    // The refused call left the context intact, and its own destroy function still takes it.
    KZ_NPU_CV_DestroyAlphaBlendingContext(blend);
}

// ---- alpha blending ----

class Blend : public OpsTest {};

// One sample blended by a weight of 7 fraction bits (at most one).
uint8_t mix(int fg, int bg, int m)
{
    // 128 stands for full weight, so alpha values from 128 to 255 all count as opaque.
    m = std::min(m, 128);
    // Adding 64 rounds to the nearest value before the shift: fg 100, bg 50 and m 64 give (6400 +
    // 3200 + 64) >> 7 = 75.
    return static_cast<uint8_t>((fg * m + bg * (128 - m) + 64) >> 7);
}

// The same with the two FMA commands of the DMA unit, each result rounded
// down on its own.
uint8_t mixTwice(int fg, int bg, int m) { return static_cast<uint8_t>((128 - m) * bg / 128 + fg * m / 128); }

// BT.601 limited range to four-channel RGB (the fourth channel 0).
Bytes nv12ToRgb0(const Bytes &nv, int w, int h)
{
    Bytes o(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Four luma pixels share one U and V pair. The chroma rows are w bytes long and start
            // after w * h bytes, and x / 2 * 2 gives the even column where the pair begins.
            const double Y = nv[size_t(y) * w + x], U = nv[size_t(w) * h + (y / 2) * w + (x / 2) * 2],
                         V = nv[size_t(w) * h + (y / 2) * w + (x / 2) * 2 + 1];
            uint8_t *p = &o[(size_t(y) * w + x) * 4];
            // The offsets of 16 for luma and 128 for chroma are already multiplied out: 1.164 x 16
            // + 1.596 x 128 = 222.912.
            p[0] = clamp8(1.164 * Y + 1.596 * V - 222.912);
            p[1] = clamp8(1.164 * Y - 0.392 * U - 0.813 * V + 135.616);
            p[2] = clamp8(1.164 * Y + 2.017 * U - 276.8);
            p[3] = 0;
        }
    return o;
}

// A foreground whose alpha covers 0 to 255.
Bytes rgbaForeground(int w, int h)
{
    Bytes b = picture(w, h, 4, 11);
    // 37 has no common factor with 256, so any 256 pixels in a row hit each alpha value once; the
    // 24 x 16 foreground has 384.
    for (size_t i = 0; i < b.size() / 4; ++i)
        b[i * 4 + 3] = static_cast<uint8_t>((i * 37) % 256);
    return b;
}

TEST_F(Blend, ByTheForegroundsAlphaOntoRgbaAndNv12)
{
    // The foreground ends at column 54 and row 34, inside the 64 x 40 background, so there is
    // untouched background on all sides.
    const int BW = 64, BH = 40, FW = 24, FH = 16, X = 30, Y = 18;
    Img fg(KZ_NPU_CV_FDT_RGBA, FW, FH);
    const Bytes fpix = rgbaForeground(FW, FH);
    fg.set(fpix);
    for (KZ_NPU_CV_FrameDataType bt : {KZ_NPU_CV_FDT_RGBA, KZ_NPU_CV_FDT_NV12}) {
        SCOPED_TRACE(bt);
        // The fill of 5 tells written from unwritten pixels in the destination.
        Img bg(bt, BW, BH), dst(KZ_NPU_CV_FDT_RGBA, BW, BH, 0, 5);
        const Bytes bpix = picture(BW, bt == KZ_NPU_CV_FDT_RGBA ? BH : BH * 3 / 2, bt == KZ_NPU_CV_FDT_RGBA ? 4 : 1, 6);
        bg.set(bpix);
        ASSERT_EQ(KZ_NPU_CV_AlphaBlending(kType0, &bg.img, &fg.img, &dst.img, X, Y), 0);
        EXPECT_EQ(countOf(taskModel(), ni::Cmd::kBlend), 1);
        // The background as the blend sees it: RGBA as it is, NV12 converted
        // into the whole destination.
        Bytes ref = bt == KZ_NPU_CV_FDT_RGBA ? Bytes(size_t(BW) * BH * 4, 5) : nv12ToRgb0(bpix, BW, BH);
        // The blend reads the background from this copy, because ref is overwritten while the loop
        // runs.
        const Bytes base = bt == KZ_NPU_CV_FDT_RGBA ? bpix : ref;
        for (int y = 0; y < FH; ++y)
            for (int x = 0; x < FW; ++x)
                for (int c = 0; c < 4; ++c) {
                    // b is the sample's place in the whole destination, f the start of the
                    // foreground pixel whose fourth byte is the weight.
                    const size_t b = (size_t(Y + y) * BW + X + x) * 4 + c, f = (size_t(y) * FW + x) * 4;
                    // The fourth channel is blended like the others, with alpha weighting itself.
                    ref[b] = mix(fpix[f + c], base[b], fpix[f + 3]);
                }
        // An RGBA blend is integer arithmetic and must match exactly. After the colour conversion
        // of NV12 a difference of up to 2 is accepted.
        EXPECT_LE(maxDiff(dst.bytes(), ref), bt == KZ_NPU_CV_FDT_RGBA ? 0 : 2);
    }
}

TEST_F(Blend, MaskedBlendsOnBothUnitsAndTheMaskBuffers)
{
    // The offsets are odd on purpose: NV12 has to move them to even positions.
    const int BW = 64, BH = 32, FW = 32, FH = 16, X = 13, Y = 7;
    struct Case {
        const char *name;
        KZ_NPU_CV_FrameDataType fmt;
        int hard;
        KZ_NPU_SDK_EX_MODEL_TYPE_T type;
        bool smallMask;
    } cases[] = {
        {"RGBA on the warp unit", KZ_NPU_CV_FDT_RGBA, 0, kType0, false},
        {"RGB on the warp unit", KZ_NPU_CV_FDT_RGB, 0, kType0, false},
        {"NV12 on the warp unit", KZ_NPU_CV_FDT_NV12, 0, kType0, false},
        {"RGBA on the DMA unit", KZ_NPU_CV_FDT_RGBA, 3, kType5, false},
        {"NV12 on the DMA unit", KZ_NPU_CV_FDT_NV12, 3, kType5, false},
        {"stretched mask", KZ_NPU_CV_FDT_GRAY, 0, kType0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each case, since the partition decides which unit does the blend.
        hardMode(c.hard);
        const bool nv = c.fmt == KZ_NPU_CV_FDT_NV12, teng = c.type == kType5;
        const int ch = c.fmt == KZ_NPU_CV_FDT_RGBA ? 4 : c.fmt == KZ_NPU_CV_FDT_RGB ? 3 : 1;
        // NV12 has 3 rows of bytes for each 2 rows of pixels, so the pictures get rowsOf / 2 times
        // the image height.
        const int rowsOf = nv ? 3 : 2; // rows of the picture per two rows of the image
        Img bg(c.fmt, BW, BH), fg(c.fmt, FW, FH), dst(c.fmt, BW, BH, 0, 3);
        const Bytes bpix = picture(BW, BH * rowsOf / 2, ch, 1), fpix = picture(FW, FH * rowsOf / 2, ch, 9);
        bg.set(bpix);
        fg.set(fpix);
        // Weights constant on 2 x 2 quads (so that the half-size chroma mask
        // holds them exactly), at most one; a stretched mask is two halves.
        const int MW = c.smallMask ? 24 : FW, MH = c.smallMask ? 12 : FH;
        Img mask(KZ_NPU_CV_FDT_GRAY, MW, MH);
        Bytes mpix(size_t(MW) * MH);
        for (int y = 0; y < MH; ++y)
            for (int x = 0; x < MW; ++x)
                mpix[size_t(y) * MW + x] =
                    c.smallMask ? (x < MW / 2 ? 0 : 128) : static_cast<uint8_t>(((x / 2) * 29 + (y / 2) * 53) % 129);
        mask.set(mpix);
        KZ_VOID *ctx = nullptr;
        // Counted after the images were made, so the difference covers just the allocations of the
        // blend.
        const uint32_t allocs = KZ_SYS_HOST_CallCount(KZ_SYS_HOST_MEM_ALLOC);
        ASSERT_EQ(KZ_NPU_CV_AlphaBlendingWithMaskV2(&ctx, c.type, &bg.img, &fg.img, &mask.img, &dst.img, X, Y), 0);
        const ni::VortexModel m = taskModel();
        // The DMA path uses no blend command at all. On the warp unit NV12 needs one for luma and
        // one for chroma.
        EXPECT_EQ(countOf(m, ni::Cmd::kBlend), teng ? 0 : nv ? 2 : 1);
        // A chroma pair covers two columns and two rows, so NV12 offsets are rounded down to even:
        // 13 becomes 12 and 7 becomes 6.
        const int ox = nv ? X & ~1 : X, oy = nv ? Y & ~1 : Y;
        // Starts as the destination's fill, so samples outside the foreground must have been left
        // alone.
        Bytes ref(dst.size(), 3);
        for (int y = 0; y < FH; ++y)
            for (int x = 0; x < FW; ++x) {
                int w;
                // The 24-wide mask is stretched to 32, which moves its step from column 12 to
                // column 16. Columns 12 to 19 around it may hold mixed weights; -1 marks them, and
                // the loop below copies the output there so that they cannot fail.
                if (c.smallMask)
                    w = x < 12 ? 0 : x >= 20 ? 128 : -1; // the stretched edge is not checked
                else
                    w = mpix[size_t(y) * MW + x];
                for (int k = 0; k < ch; ++k) {
                    const size_t b = (size_t(oy + y) * BW + ox + x) * ch + k;
                    // The unit decides the formula, since two products rounded down one by one can
                    // give a smaller result than a single rounded sum.
                    ref[b] = w < 0 ? dst.data()[b]
                                   : (teng ? mixTwice : mix)(fpix[(size_t(y) * FW + x) * ch + k], bpix[b], w);
                }
            }
        // The chroma weight is read from the top left mask pixel of each 2 x 2 quad; all four are
        // equal, so halving the mask changes nothing.
        if (nv)
            for (int y = 0; y < FH / 2; ++y)
                for (int x = 0; x < FW / 2; ++x)
                    for (int k = 0; k < 2; ++k) {
                        // Both planes are addressed in bytes: the chroma starts after width x
                        // height bytes, its rows are as long as the luma rows, and k selects U or
                        // V.
                        const size_t b = size_t(BW) * BH + size_t(oy / 2 + y) * BW + (ox / 2 + x) * 2 + k;
                        const size_t f = size_t(FW) * FH + size_t(y) * FW + x * 2 + k;
                        ref[b] = (teng ? mixTwice : mix)(fpix[f], bpix[b], mpix[size_t(2 * y) * MW + 2 * x]);
                    }
        EXPECT_EQ(maxDiff(dst.bytes(), ref), 0);
        // A mask of another size takes a buffer of the context; a second
        // call of the same sizes reuses it.
        const uint32_t made = KZ_SYS_HOST_CallCount(KZ_SYS_HOST_MEM_ALLOC) - allocs;
        // One buffer for a mask that has to be stretched and one for the half-size chroma mask of
        // NV12; none when neither is needed.
        EXPECT_EQ(made, (c.smallMask ? 1u : 0u) + (nv ? 1u : 0u));
        ASSERT_EQ(KZ_NPU_CV_AlphaBlendingWithMaskV2(&ctx, c.type, &bg.img, &fg.img, &mask.img, &dst.img, X, Y), 0);
        // Still the total from before the first call, so the second call took no memory.
        EXPECT_EQ(KZ_SYS_HOST_CallCount(KZ_SYS_HOST_MEM_ALLOC) - allocs, made);
        KZ_NPU_CV_DestroyAlphaBlendingContext(ctx);
    }
    KZ_NPU_CV_DestroyAlphaBlendingContext(nullptr);
}

TEST_F(Blend, MaskBuffersGrowOnlyWithTheirCapacity)
{
    Img bg(KZ_NPU_CV_FDT_GRAY, 64, 32), mask(KZ_NPU_CV_FDT_GRAY, 12, 12);
    // Full weight everywhere, so the blended area must equal the foreground whatever the stretch
    // does.
    std::memset(mask.data(), 128, mask.size());
    // The 12 x 12 mask never has the size of the foreground, so it is stretched in each step. 16 x
    // 16 needs 256 bytes, and 16 x 12 with 192 fits in them. 32 x 16 needs 512, so the buffer is
    // replaced. The last 256 fit in the larger one.
    struct Step {
        uint32_t w, h;
        uint32_t allocs, frees; // by this call
    } steps[] = {{16, 16, 1, 0}, {16, 12, 0, 0}, {32, 16, 1, 1}, {16, 16, 0, 0}};
    KZ_VOID *ctx = nullptr;
    const uint32_t held = cvtest::heldBlocks();
    for (const Step &s : steps) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        Img fg(KZ_NPU_CV_FDT_GRAY, s.w, s.h, 0, 200);
        const uint32_t a = KZ_SYS_HOST_CallCount(KZ_SYS_HOST_MEM_ALLOC),
                       f = KZ_SYS_HOST_CallCount(KZ_SYS_HOST_MEM_FREE);
        ASSERT_EQ(KZ_NPU_CV_AlphaBlendingWithMask(&ctx, kType0, &bg.img, &fg.img, &mask.img, 4, 2), 0);
        EXPECT_EQ(KZ_SYS_HOST_CallCount(KZ_SYS_HOST_MEM_ALLOC) - a, s.allocs);
        EXPECT_EQ(KZ_SYS_HOST_CallCount(KZ_SYS_HOST_MEM_FREE) - f, s.frees);
        // The first pixel of the foreground, at column 4 and row 2.
        EXPECT_EQ(bg.data()[2 * 64 + 4], 200); // the stretched mask is all foreground
    }
    // The buffer's memory: one block of the context, as the blends asked.
    EXPECT_EQ(cvtest::heldBlocks(), held + 1);
    KZ_NPU_CV_DestroyAlphaBlendingContext(ctx);
    // Destroying the context gives the last buffer back as well.
    EXPECT_EQ(cvtest::heldBlocks(), held);
}

TEST_F(Blend, BorderAndArgumentRefusals)
{
    // Each extra image breaks one rule: a destination 4 columns too narrow, a wrong background
    // format, and an RGB foreground or a wrong format pair.
    Img bg(KZ_NPU_CV_FDT_RGBA, 64, 32), fg(KZ_NPU_CV_FDT_RGBA, 16, 16), small(KZ_NPU_CV_FDT_RGBA, 60, 32),
        nv21(KZ_NPU_CV_FDT_NV21, 64, 32), gray(KZ_NPU_CV_FDT_GRAY, 16, 16), rgb(KZ_NPU_CV_FDT_RGB, 16, 16);
    const uint32_t near = 0xFFFFFFF8u; // x + 16 wraps to 8 in 32 bits
    struct Case {
        const char *name;
        const KZ_NPU_CV_Image *bg, *fg, *dst;
        // Unsigned offsets. The first rows miss by one pixel: 49 + 16 = 65 of 64 columns and 17 +
        // 16 = 33 of 32 rows. The message prints the offset as a signed number, so 0xFFFFFFF8
        // appears as -8.
        uint32_t x, y;
        const char *line;
    } plain[] = {
        {"right border", &bg.img, &fg.img, &bg.img, 49, 0,
         "Exceeds background border: foreground 16x16, background 64x32, offset (49,0)"},
        {"bottom border", &bg.img, &fg.img, &bg.img, 0, 17,
         "Exceeds background border: foreground 16x16, background 64x32, offset (0,17)"},
        {"offset near 2^32", &bg.img, &fg.img, &bg.img, near, 0,
         "Exceeds background border: foreground 16x16, background 64x32, offset (-8,0)"},
        {"offset near 2^32 down", &bg.img, &fg.img, &bg.img, 0, near,
         "Exceeds background border: foreground 16x16, background 64x32, offset (0,-8)"},
        {"small destination", &bg.img, &fg.img, &small.img, 0, 0,
         "Dst image 60x32 is smaller than the background 64x32"},
        {"NV21 background", &nv21.img, &fg.img, &bg.img, 0, 0, "Background image must be NV12 or RGBA"},
        {"RGB foreground", &bg.img, &rgb.img, &bg.img, 0, 0, "Foreground image must be RGBA"},
    };
    for (const Case &c : plain) {
        SCOPED_TRACE(c.name);
        kztest::LogCapture log;
        EXPECT_EQ(uint32_t(KZ_NPU_CV_AlphaBlending(kType0, const_cast<KZ_NPU_CV_Image *>(c.bg), c.fg,
                                                   const_cast<KZ_NPU_CV_Image *>(c.dst), c.x, c.y)),
                  kRefused);
        EXPECT_TRUE(cvtest::matchesLine(cvtest::onlyLine(log), "KZ_NPU_CV_AlphaBlending",
                                        cvtest::lit(std::string(c.line) + "\n")))
            << cvtest::onlyLine(log);
    }
    KZ_VOID *ctx = nullptr;
    Img rgbaMask(KZ_NPU_CV_FDT_RGBA, 16, 16);
    // The same structure is reused; here dst holds the mask.
    Case masked[] = {
        {"offset near 2^32", &bg.img, &fg.img, &gray.img, near, 0,
         "Exceeds background border: foreground 16x16, background 64x32, offset (-8,0)"},
        {"colour mask", &bg.img, &fg.img, &rgbaMask.img, 0, 0, "Mask must be Gray"},
        {"formats", &bg.img, &rgb.img, &gray.img, 0, 0,
         "Background and foreground images must be the same color space. background 8 vs foreground 6"},
    };
    for (const Case &c : masked) {
        SCOPED_TRACE(c.name);
        kztest::LogCapture log;
        // This function blends into the background. Its refusals are logged under the V2 name,
        // which shows that it passes its arguments on to that function.
        EXPECT_EQ(uint32_t(KZ_NPU_CV_AlphaBlendingWithMask(&ctx, kType0, const_cast<KZ_NPU_CV_Image *>(c.bg), c.fg,
                                                           c.dst, c.x, c.y)),
                  kRefused);
        EXPECT_TRUE(cvtest::matchesLine(cvtest::onlyLine(log), "KZ_NPU_CV_AlphaBlendingWithMaskV2",
                                        cvtest::lit(std::string(c.line) + "\n")))
            << cvtest::onlyLine(log);
    }
    // No refused call may have stored a context.
    EXPECT_EQ(ctx, nullptr);
    kztest::LogCapture log;
    // Here the address of the context pointer itself is null, so there is nowhere to keep a
    // context.
    EXPECT_EQ(uint32_t(KZ_NPU_CV_AlphaBlendingWithMask(nullptr, kType0, &bg.img, &fg.img, &gray.img, 0, 0)), kRefused);
    EXPECT_TRUE(cvtest::matchesLine(cvtest::onlyLine(log), "KZ_NPU_CV_AlphaBlendingWithMaskV2",
                                    cvtest::lit("Alpha blending context is NULL.\n")));
    {
        kztest::LogCapture mismatch;
        // The images are valid and the hard mode has not been changed yet, so the model type is
        // the one thing that does not fit.
        EXPECT_EQ(uint32_t(KZ_NPU_CV_AlphaBlending(kType6, &bg.img, &fg.img, &bg.img, 0, 0)), kRefused);
        EXPECT_TRUE(cvtest::matchesLine(cvtest::onlyLine(mismatch), "KZ_NPU_CV_AlphaBlending",
                                        cvtest::lit("NPU hard mode and virtual npu mode 2 are mismatched for the "
                                                    "KZ_NPU_CV_AlphaBlending!\n")));
    }
    // The first partition has no warp unit for the plain blend.
    hardMode(3);
    EXPECT_EQ(uint32_t(KZ_NPU_CV_AlphaBlending(kType5, &bg.img, &fg.img, &bg.img, 0, 0)), kRefused);
    // Covers the plain and the masked refusals alike: no task was made.
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

// ---- DMA copy ----

class Dma : public OpsTest {};

TEST_F(Dma, DirectCopyIsAPlainCrop)
{
    const int W = 96, H = 48;
    for (KZ_NPU_CV_FrameDataType fmt : {KZ_NPU_CV_FDT_GRAY, KZ_NPU_CV_FDT_RGB}) {
        SCOPED_TRACE(fmt);
        const int ch = fmt == KZ_NPU_CV_FDT_RGB ? 3 : 1;
        Img src(fmt, W, H), dst(fmt, 64, 32);
        const Bytes pic = picture(W, H, ch, 2);
        src.set(pic);
        KZ_NPU_CV_DMA_CTRL ctrl{};
        // Mode 0 is the direct copy, which uses only the box; the interval copy further down is
        // mode 1.
        ctrl.enMode = 0;
        ctrl.stBox = {16, 8, 64, 32};
        ASSERT_EQ(YV_MPI_IVE_DMA(kType0, &src.img, &dst.img, &ctrl), 0);
        Bytes ref;
        // Takes columns 16 to 79 of rows 8 to 39, multiplied by the channel count to get byte
        // positions.
        for (int y = 0; y < 32; ++y)
            ref.insert(ref.end(), pic.begin() + ((8 + y) * W + 16) * ch, pic.begin() + ((8 + y) * W + 80) * ch);
        EXPECT_EQ(dst.bytes(), ref);
    }
    // A destination not of the box's size is refused by the crop.
    Img src(KZ_NPU_CV_FDT_GRAY, W, H), tall(KZ_NPU_CV_FDT_GRAY, 64, 33);
    KZ_NPU_CV_DMA_CTRL ctrl{};
    // The box ends at row 16 + 32 = 48, exactly the source height, so it is valid and only the
    // 33-row destination is wrong. The mode is 0 from the initialization.
    ctrl.stBox = {16, 16, 64, 32};
    EXPECT_EQ(uint32_t(YV_MPI_IVE_DMA(kType0, &src.img, &tall.img, &ctrl)), kRefused);
}

TEST_F(Dma, IntervalCopyIsTheSubsamplingLoop)
{
    struct Case {
        KZ_NPU_CV_FrameDataType fmt;
        // V is the row step, H the length of a segment in pixels and N the number of pixels kept
        // from the start of each segment.
        int w, h, V, H, N;
        int moves; // per block
    } cases[] = {
        {KZ_NPU_CV_FDT_GRAY, 64, 48, 2, 4, 2, 1},
        {KZ_NPU_CV_FDT_GRAY, 60, 30, 3, 5, 5, 1},
        {KZ_NPU_CV_FDT_RGB, 48, 16, 1, 3, 1, 1},
        {KZ_NPU_CV_FDT_GRAY, 4096, 16, 1, 2, 1, 3}, // 32768 segments: moves of 16383, 16383 and 2
        // Wider than one strip: strips of whole segments (8190 and 810
        // pixels), each stored at its own columns.
        {KZ_NPU_CV_FDT_GRAY, 9000, 2, 2, 3, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " V" + std::to_string(c.V) + " H" +
                     std::to_string(c.H) + " N" + std::to_string(c.N));
        // The output keeps N of each H columns and one of each V rows: 9000 x 2 with 2, 3 and 2
        // gives 6000 x 1.
        const int ch = c.fmt == KZ_NPU_CV_FDT_RGB ? 3 : 1, ow = c.w / c.H * c.N, oh = c.h / c.V;
        // The fill makes gaps between the strips or moves visible.
        Img src(c.fmt, c.w, c.h), dst(c.fmt, ow, oh, 0, 0xEE);
        const Bytes pic = picture(c.w, c.h, ch, 7);
        src.set(pic);
        KZ_NPU_CV_DMA_CTRL ctrl{};
        ctrl.enMode = 1;
        ctrl.u8VerSegRows = uint8_t(c.V);
        ctrl.u8HorSegSize = uint8_t(c.H);
        ctrl.u8ElemSize = uint8_t(c.N);
        ASSERT_EQ(YV_MPI_IVE_DMA(kType0, &src.img, &dst.img, &ctrl), 0);
        Bytes ref;
        // Appends the kept pixels in reading order, which is the packed layout of the destination.
        for (int y = 0; y < c.h; y += c.V)
            for (int x = 0; x < c.w; ++x)
                if (x % c.H < c.N)
                    ref.insert(ref.end(), pic.begin() + (size_t(y) * c.w + x) * ch,
                               pic.begin() + (size_t(y) * c.w + x + 1) * ch);
        EXPECT_EQ(dst.bytes(), ref);
        // A single move takes at most 16383 segments, so 4096 / 2 x 16 = 32768 of them need three.
        // The wide image needs one move for each of its two strips.
        EXPECT_EQ(countOf(taskModel(), ni::Cmd::kMv), c.moves);
    }
}

TEST_F(Dma, Refusals)
{
    // With steps 2, 4 and 2 the 64 x 48 source gives 64 / 4 x 2 = 32 columns and 24 rows. dst fits
    // exactly, narrow lacks one column and low one row.
    Img src(KZ_NPU_CV_FDT_GRAY, 64, 48), dst(KZ_NPU_CV_FDT_GRAY, 32, 24), narrow(KZ_NPU_CV_FDT_GRAY, 31, 24),
        low(KZ_NPU_CV_FDT_GRAY, 32, 23), rgb(KZ_NPU_CV_FDT_RGB, 32, 24);
    struct Case {
        const char *name;
        int V, H, N;
        KZ_NPU_CV_Image *dst;
        const char *line; // "" for an internal error
    } cases[] = {
        {"segment size 0", 2, 0, 1, &dst.img, "Invalid param: u8HorSegSize is 0."},
        {"row step 0", 0, 4, 2, &dst.img, "Invalid param: u8VerSegRows is 0."},
        {"no elements", 2, 4, 0, &dst.img, "Invalid param: u8ElemSize 0 must be in [1, u8HorSegSize 4]."},
        {"more elements than the segment", 2, 4, 5, &dst.img,
         "Invalid param: u8ElemSize 5 must be in [1, u8HorSegSize 4]."},
        {"narrow destination", 2, 4, 2, &narrow.img,
         "Invalid param: dst image (31x24) is smaller than the interval copy (32x24)."},
        {"low destination", 2, 4, 2, &low.img,
         "Invalid param: dst image (32x23) is smaller than the interval copy (32x24)."},
        {"format", 2, 4, 2, &rgb.img, "Invalid param: dst color space 6 differs from src color space 9."},
        {"width not a multiple", 2, 3, 1, &dst.img, ""},
    };
    // The last case leaves a remainder of one column (64 / 3), while its 21 x 24 result would fit.
    // It is reported as an internal error, so only part of the line is compared.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KZ_NPU_CV_DMA_CTRL ctrl{};
        ctrl.enMode = 1;
        ctrl.u8VerSegRows = uint8_t(c.V);
        ctrl.u8HorSegSize = uint8_t(c.H);
        ctrl.u8ElemSize = uint8_t(c.N);
        kztest::LogCapture log;
        EXPECT_EQ(uint32_t(YV_MPI_IVE_DMA(kType0, &src.img, c.dst, &ctrl)), kRefused);
        const auto lines = log.lines();
        ASSERT_FALSE(lines.empty());
        if (*c.line)
            EXPECT_TRUE(cvtest::matchesLine(lines.back(), "YV_MPI_IVE_DMA", cvtest::lit(std::string(c.line) + "\n")))
                << lines.back();
        else
            EXPECT_NE(lines.back().find("[E]YV_MPI_IVE_DMA: throwing an exception"), std::string::npos);
    }
    KZ_NPU_CV_DMA_CTRL ctrl{};
    EXPECT_EQ(uint32_t(YV_MPI_IVE_DMA(kType0, &src.img, &dst.img, nullptr)), kRefused);
    EXPECT_EQ(uint32_t(YV_MPI_IVE_DMA(kType0, &src.img, nullptr, &ctrl)), kRefused);
    // A mode other than 0 and 1 is refused.
    ctrl.enMode = 2;
    EXPECT_EQ(uint32_t(YV_MPI_IVE_DMA(kType0, &src.img, &dst.img, &ctrl)), kRefused);
    kztest::LogCapture log;
    // The mode in ctrl is still 2, yet the one line logged names the partition mismatch, so that
    // check comes first.
    EXPECT_EQ(uint32_t(YV_MPI_IVE_DMA(kType5, &src.img, &dst.img, &ctrl)), kRefused);
    EXPECT_TRUE(cvtest::matchesLine(cvtest::onlyLine(log), "YV_MPI_IVE_DMA",
                                    cvtest::lit("NPU hard mode and virtual npu mode 1 are mismatched for the "
                                                "YV_MPI_IVE_DMA!\n")));
    // All refusals of this test happen before a task is made.
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

} // namespace
