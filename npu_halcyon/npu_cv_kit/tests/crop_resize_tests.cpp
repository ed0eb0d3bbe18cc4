// Crop and crop-resize on the simulated NPU: the plan per ratio against
// libswscale, aspect-kept placement and fill, the split-plane form, plain
// crops, the width limits, the chroma-halving refusal, one task per call and
// the refusals of bad arguments.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "crop_resize_runner.h"
#include "kz_test.h"
#include "ops_test_util.h"

namespace {

using namespace opstest;
namespace ni = npu_instructor;

// Unsigned, so the refusal checks cast a call's return value to uint32_t before comparing.
constexpr uint32_t kRefused = KZ_ERR_NPU_CV_PARAM;
const auto kType0 = KZ_NPU_SDK_EX_MODEL_TYPE_T(0);
// The elements differ so that a test can tell which one filled a plane: 17 is looked for in luma
// rows, 200 in the chroma rows of an NV12 result.
const KZ_NPU_CV_Color kFill = {{17, 200, 0}};

class CropResize : public OpsTest {};

// Box (x, y, w, h) of a picture of `bpp` bytes per pixel, rows `pitch` bytes.
Bytes cut(const Bytes &pic, int pitch, int bpp, int x, int y, int w, int h)
{
    // x and w count pixels and are scaled by bpp, while pitch is already in bytes. Nothing is
    // clamped, so the box must lie inside pic. With pitch 64, bpp 2 and box (3, 2, 10, 5) the
    // first row copied is bytes 134 to 153.
    Bytes out;
    for (int r = 0; r < h; ++r)
        out.insert(out.end(), pic.begin() + (y + r) * pitch + x * bpp, pic.begin() + (y + r) * pitch + (x + w) * bpp);
    return out;
}

// The stages of the load commands of a model, by kind.
int stagesOf(const ni::VortexModel &m, ni::SubIP::SubIpCase kind)
{
    // A load's stream holds a list of stages, so the sum is of matching stages and not of
    // commands.
    int n = 0;
    for (const ni::Cmd *c : commands(m))
        if (c->has_ld())
            for (const auto &s : c->ld().dma_stream().sub_ips())
                n += s.sub_ip_case() == kind;
    return n;
}

// The box sizes steer the planner: 96 x 64 to 64 x 48 gives ratios 0.67 and 0.75, 128 x 64 to 64 x
// 32 gives exactly 1/2 on both axes, and 192 x 96 to 64 x 32 gives 1/3.
TEST_F(CropResize, EachPlanAgainstLibswscale)
{
    const int W = 256, H = 128;
    Img src(KZ_NPU_CV_FDT_GRAY, W, H);
    const Bytes pic = picture(W, H, 1, 0);
    src.set(pic);
    struct Case {
        const char *name;
        int x, y, w, h, dw, dh;
        int bilinear, area; // stages expected
        int flags;
        double minPsnr;
    } cases[] = {
        {"bilinear", 10, 6, 96, 64, 64, 48, 1, 0, SWS_BILINEAR, 30},
        {"area", 32, 16, 128, 64, 64, 32, 0, 1, SWS_AREA, 40},
        {"two-stage", 16, 8, 192, 96, 64, 32, 1, 1, SWS_AREA, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Img dst(KZ_NPU_CV_FDT_GRAY, c.dw, c.dh);
        KZ_NPU_CV_Box box{float(c.x), float(c.y), float(c.w), float(c.h)};
        // The call takes parallel arrays of pointers: entry i of dsts receives box i.
        KZ_NPU_CV_Box *boxes[] = {&box};
        KZ_NPU_CV_Image *dsts[] = {&dst.img};
        // Without alignment the box is stretched over the whole destination, so no fill pixels
        // enter the comparison with the reference.
        ASSERT_EQ(KZ_NPU_CV_CropResizeImage(kType0, &src.img, 1, dsts, boxes, KZ_NPU_CV_RESIZE_ALIGN_NONE,
                                            KZ_NPU_CV_RESIZE_ALIGN_NONE, kFill),
                  0);
        // The pixels alone do not show which plan ran, so the stage counts are read from the
        // command model of the task.
        const ni::VortexModel m = taskModel();
        EXPECT_EQ(stagesOf(m, ni::SubIP::kBilinearResize), c.bilinear);
        EXPECT_EQ(stagesOf(m, ni::SubIP::kAreaResize), c.area);
        // The reference crops before it scales, so its filter cannot draw on pixels outside the
        // box.
        const Bytes ref = swscale(cut(pic, W, 1, c.x, c.y, c.w, c.h), c.w, c.h, AV_PIX_FMT_GRAY8, c.dw, c.dh,
                                  AV_PIX_FMT_GRAY8, c.flags);
        // The two-stage floor is 30 dB where the pure area case asks for 40, as its two filters
        // are measured against a single area pass.
        EXPECT_GE(psnr(dst.bytes(), ref), c.minPsnr);
    }
}

TEST_F(CropResize, PlanChoiceAndTwoStageArithmetic)
{
    using npu_cv::choose_resize_plan;
    // Both ratios lie above one half, 0.51 only just, and a single bilinear stage covers them.
    EXPECT_EQ(choose_resize_plan(0.75f, 0.51f, true), npu_cv::RESIZE_BILINEAR);
    // 1/2 and 1/16 are both powers of two, so the area stage suffices even though the axes shrink
    // by different amounts.
    EXPECT_EQ(choose_resize_plan(0.5f, 0.0625f, true), npu_cv::RESIZE_AREA);
    EXPECT_EQ(choose_resize_plan(1.0f, 0.5f, true), npu_cv::RESIZE_AREA);
    // Same ratios as the call before; the false third argument alone turns the area plan into the
    // two-stage one.
    EXPECT_EQ(choose_resize_plan(1.0f, 0.5f, false), npu_cv::RESIZE_TWO_STAGE);
    // A third is below one half and not a power of two, so neither single stage is chosen.
    EXPECT_EQ(choose_resize_plan(1.0f / 3, 1.0f / 3, true), npu_cv::RESIZE_TWO_STAGE);
    // floor(log2) of the integer quotient; an enlarged axis (quotient 0) is
    // left unshifted, a shift of 32 or more gives 0.
    EXPECT_EQ(npu_cv::two_stage_log2(1920, 640), 1);
    // 1000 / 31 is 32 in integers, hence 5. The 1920 / 640 pair gives a quotient of 3, whose
    // logarithm is rounded down to 1.
    EXPECT_EQ(npu_cv::two_stage_log2(1000, 31), 5);
    // The shift is applied to the destination size: 640 << 1 is 1280, a size between 1920 and 640
    // that is an exact power-of-two multiple of the result.
    EXPECT_EQ(npu_cv::two_stage_shift(640, 1), 1280);
    // 100 / 300 is 0, which has no logarithm. Just the low byte of the returned value is pinned
    // here; the whole value is then passed on to show that 300 comes back unchanged.
    const int32_t k0 = npu_cv::two_stage_log2(100, 300);
    EXPECT_EQ(k0 & 0xFF, 0);
    EXPECT_EQ(npu_cv::two_stage_shift(300, k0), 300);
    // C++ leaves a 32-bit shift by 32 or more undefined, so the zero is checked at the boundary
    // and again past it.
    EXPECT_EQ(npu_cv::two_stage_shift(300, 32), 0);
    EXPECT_EQ(npu_cv::two_stage_shift(300, 40), 0);
}

TEST_F(CropResize, AspectKeptBoxesArePlacedAndTheRestFilled)
{
    // A 96 x 48 box into 64 x 64: the width is the tighter axis, the
    // result 64 x 32.
    const int W = 128, H = 64, D = 64;
    Img src(KZ_NPU_CV_FDT_GRAY, W, H);
    src.set(picture(W, H, 1, 2));
    struct Case {
        // Plain integers cast to the align type, so that 7 can be passed too. The result leaves 64
        // - 32 = 32 spare rows: a vertical 1 puts it at row 0, 2 at row 16 and 3 at row 32. The
        // width has no slack, so the horizontal value moves nothing, but a 0 on either axis
        // stretches the box.
        int h, v;
        int y; // row of the result, -1: stretched without fill
    } cases[] = {{1, 1, 0}, {2, 2, 16}, {3, 3, 32}, {2, 3, 32}, {3, 1, 0}, {7, 2, 16}, {0, 2, -1}, {2, 0, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.h) + "/" + std::to_string(c.v));
        // The 255 serves as a marker: the stretched cases look for it afterwards to find bytes the
        // call left unwritten.
        Img dst(KZ_NPU_CV_FDT_GRAY, D, D, 0, 255);
        KZ_NPU_CV_Box box{8, 8, 96, 48};
        KZ_NPU_CV_Box *boxes[] = {&box};
        KZ_NPU_CV_Image *dsts[] = {&dst.img};
        ASSERT_EQ(KZ_NPU_CV_CropResizeImage(kType0, &src.img, 1, dsts, boxes,
                                            KZ_NPU_CV_ImageResizeAlignParam(c.h), KZ_NPU_CV_ImageResizeAlignParam(c.v),
                                            kFill),
                  0);
        const Bytes d = dst.bytes();
        const ni::VortexModel m = taskModel();
        if (c.y < 0) {
            EXPECT_EQ(m.cmds().cmds_size(), 1); // no fill store
            EXPECT_EQ(std::count(d.begin(), d.end(), 17), 0);
            EXPECT_EQ(std::count(d.begin(), d.end(), 255), 0); // stretched over the whole destination
            continue;
        }
        // The load of the box and the store of the fill.
        EXPECT_EQ(m.cmds().cmds_size(), 2);
        for (int y = 0; y < D; ++y) {
            // 32 is the height of the scaled box: 48 x 64 / 96.
            const bool inside = y >= c.y && y < c.y + 32;
            const Bytes row(d.begin() + y * D, d.begin() + (y + 1) * D);
            if (!inside) {
                // The result spans the full width, so a row outside it must be fill from end to
                // end.
                EXPECT_EQ(std::count(row.begin(), row.end(), 17), D) << "row " << y;
            } else {
                // The picture may hold a 17 of its own, so a row inside is merely required to be
                // less than half fill.
                EXPECT_LT(std::count(row.begin(), row.end(), 17), D / 2) << "row " << y;
            }
        }
    }
    // The placement itself.
    auto b = npu_cv::get_aligned_dst_box(2, 2, 640, 640, 1920, 1080);
    // 1920 x 1080 into 640 x 640 scales by 1/3 to 640 x 360, and centring halves the 280 spare
    // rows into y = 140. The doubled parentheses keep the macro from splitting the braces at their
    // commas.
    EXPECT_TRUE((b.box == npu_cv::box_t{0, 140, 640, 360}));
    EXPECT_FLOAT_EQ(b.w_ratio, 1.0f / 3);
    b = npu_cv::get_aligned_dst_box(3, 3, 640, 640, 1080, 1920);
    // The upright picture becomes 360 x 640; the end alignment puts the full 640 - 360 = 280 spare
    // columns before it.
    EXPECT_TRUE((b.box == npu_cv::box_t{280, 0, 360, 640}));
}

// Runs the same picture and boxes through the NV12 call and the split-plane call and demands
// identical bytes, then measures the luma of one box against libswscale so that the two cannot
// merely agree on a wrong result.
TEST_F(CropResize, Nv12AndSplitPlanesAgree)
{
    const int W = 128, H = 64, DW = 48, DH = 32;
    Img src(KZ_NPU_CV_FDT_NV12, W, H);
    const Bytes pic = picture(W, H * 3 / 2, 1, 1);
    src.set(pic);
    // Into 48 x 32, box 0 scales by 1/2 to 48 x 24 at row 4, and box 1 by 3/4 to 48 x 30 at row 1.
    // The odd row of box 1 makes the halving of the chroma box visible.
    KZ_NPU_CV_Box b0{4, 6, 96, 48}, b1{30, 10, 64, 40};
    KZ_NPU_CV_Box *boxes[] = {&b0, &b1};
    Img d0(KZ_NPU_CV_FDT_NV12, DW, DH, 0, 1), d1(KZ_NPU_CV_FDT_NV12, DW, DH, 0, 1);
    KZ_NPU_CV_Image *dsts[] = {&d0.img, &d1.img};
    ASSERT_EQ(KZ_NPU_CV_CropResizeImage(kType0, &src.img, 2, dsts, boxes, KZ_NPU_CV_RESIZE_ALIGN_CENTER,
                                        KZ_NPU_CV_RESIZE_ALIGN_CENTER, kFill),
              0);
    // The chroma pass fills with element 1.
    EXPECT_EQ(d1.bytes()[DW * DH + 15 * DW], 200); // the last chroma row, below the halved box
    // Luma row 0 lies above the box, which starts at row 1, so it holds element 0.
    EXPECT_EQ(d1.bytes()[0], 17);

    // The same picture as two images, into separate planes.
    Img sy(KZ_NPU_CV_FDT_GRAY, W, H), suv(KZ_NPU_CV_FDT_UV, W / 2, H / 2);
    // NV12 keeps its W x H luma bytes first and the interleaved chroma after them, so one cut at W
    // * H yields both planes.
    sy.set(Bytes(pic.begin(), pic.begin() + W * H));
    suv.set(Bytes(pic.begin() + W * H, pic.end()));
    Img y0(KZ_NPU_CV_FDT_GRAY, DW, DH), y1(KZ_NPU_CV_FDT_GRAY, DW, DH), uv0(KZ_NPU_CV_FDT_UV, DW / 2, DH / 2),
        uv1(KZ_NPU_CV_FDT_UV, DW / 2, DH / 2);
    KZ_NPU_CV_Image *ys[] = {&y0.img, &y1.img}, *uvs[] = {&uv0.img, &uv1.img};
    // The boxes are the ones of the NV12 call, in luma coordinates; the chroma boxes are left to
    // the call to derive.
    ASSERT_EQ(KZ_NPU_CV_CropResizeImageForSplitYUV(kType0, &sy.img, &suv.img, 2, ys, uvs, boxes,
                                                   KZ_NPU_CV_RESIZE_ALIGN_CENTER, KZ_NPU_CV_RESIZE_ALIGN_CENTER,
                                                   kFill),
              0);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Bytes nv = (i ? d1 : d0).bytes(), yy = (i ? y1 : y0).bytes(), cc = (i ? uv1 : uv0).bytes();
        EXPECT_EQ(Bytes(nv.begin(), nv.begin() + DW * DH), yy);
        EXPECT_EQ(Bytes(nv.begin() + DW * DH, nv.end()), cc);
    }
    // Against libswscale's crop and scale of the luma of box 1.
    const Bytes ref = swscale(cut(pic, W, 1, 30, 10, 64, 40), 64, 40, AV_PIX_FMT_GRAY8, 48, 30, AV_PIX_FMT_GRAY8,
                              SWS_BILINEAR);
    // Rows 1 to 30 are the scaled box; rows 0 and 31 are fill and would spoil the comparison.
    const Bytes got = cut(y1.bytes(), DW, 1, 0, 1, DW, 30);
    EXPECT_GE(psnr(got, ref), 28.0);
}

// 80 x 48 to 40 x 24 is exactly one half on both axes, so the reference uses libswscale's area
// filter.
TEST_F(CropResize, RgbBoxesAgainstLibswscale)
{
    const int W = 96, H = 64;
    for (KZ_NPU_CV_FrameDataType fmt : {KZ_NPU_CV_FDT_RGB, KZ_NPU_CV_FDT_BGR}) {
        SCOPED_TRACE(fmt);
        Img src(fmt, W, H), dst(fmt, 40, 24);
        const Bytes pic = picture(W, H, 3, 5);
        src.set(pic);
        KZ_NPU_CV_Box box{8, 8, 80, 48};
        KZ_NPU_CV_Box *boxes[] = {&box};
        KZ_NPU_CV_Image *dsts[] = {&dst.img};
        ASSERT_EQ(KZ_NPU_CV_CropResizeImage(kType0, &src.img, 1, dsts, boxes, KZ_NPU_CV_RESIZE_ALIGN_NONE,
                                            KZ_NPU_CV_RESIZE_ALIGN_NONE, kFill),
                  0);
        // The reference treats both orders as RGB24 on input and output: scaling leaves the
        // channel order alone, so a BGR picture needs no format of its own.
        const Bytes ref =
            swscale(cut(pic, 3 * W, 3, 8, 8, 80, 48), 80, 48, AV_PIX_FMT_RGB24, 40, 24, AV_PIX_FMT_RGB24, SWS_AREA);
        EXPECT_GE(psnr(dst.bytes(), ref), 40.0);
    }
}

TEST_F(CropResize, CropImageIsAPlainCrop)
{
    const int W = 64, H = 32;
    struct Case {
        KZ_NPU_CV_FrameDataType fmt;
        int bpp;
    } cases[] = {{KZ_NPU_CV_FDT_GRAY, 1}, {KZ_NPU_CV_FDT_RGB, 3}, {KZ_NPU_CV_FDT_YUV444, 3}, {KZ_NPU_CV_FDT_NV12, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fmt);
        Img src(c.fmt, W, H);
        // The image is generated as raw bytes, W * bpp to a row. NV12 has half as many rows again
        // for its chroma.
        const Bytes pic = picture(W * c.bpp, c.fmt == KZ_NPU_CV_FDT_NV12 ? H * 3 / 2 : H, 1, 7);
        src.set(pic);
        // The first box has even edges, so its chroma box is whole: (6, 4, 20, 10) halves to (3,
        // 2, 10, 5). The second covers the full image and must give back the source unchanged.
        KZ_NPU_CV_Box b0{6, 4, 20, 10}, b1{0, 0, 64, 32};
        KZ_NPU_CV_Box *boxes[] = {&b0, &b1};
        Img d0(c.fmt, 20, 10), d1(c.fmt, 64, 32);
        KZ_NPU_CV_Image *dsts[] = {&d0.img, &d1.img};
        ASSERT_EQ(KZ_NPU_CV_CropImage(kType0, &src.img, 2, dsts, boxes), 0);
        Bytes want = cut(pic, W * c.bpp, c.bpp, 6, 4, 20, 10);
        if (c.fmt == KZ_NPU_CV_FDT_NV12) {
            const Bytes uv(pic.begin() + W * H, pic.end());
            // A chroma row holds W / 2 pairs of two bytes, so the pitch stays W while bpp becomes
            // 2.
            const Bytes cuv = cut(uv, W, 2, 3, 2, 10, 5);
            want.insert(want.end(), cuv.begin(), cuv.end());
        }
        EXPECT_EQ(d0.bytes(), want);
        EXPECT_EQ(d1.bytes(), pic);
    }
    // A destination one pixel narrower than its box.
    Img src(KZ_NPU_CV_FDT_YUV444, W, H), d(KZ_NPU_CV_FDT_YUV444, 19, 10);
    KZ_NPU_CV_Box b{6, 4, 20, 10};
    KZ_NPU_CV_Box *boxes[] = {&b};
    KZ_NPU_CV_Image *dsts[] = {&d.img};
    kztest::LogCapture log;
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_CV_CropImage(kType0, &src.img, 1, dsts, boxes)), kRefused);
    // A plain crop does not scale, so a destination of another size is refused instead of being
    // resized into. The line names the destination by its index.
    EXPECT_TRUE(cvtest::matchesLine(cvtest::onlyLine(log), "KZ_NPU_CV_CropImage",
                                    cvtest::lit("dest image 0 have different size(wxh:19x10) with box(xywh:6x4x20x10)\n")));
}

TEST_F(CropResize, WidthLimitsAndChromaHalvingAreRefusedBeforeAnyCommand)
{
    // An RGB box of 2100 pixels resized to 1500: bilinear, 2100 x 4 > 8192.
    Img rgb(KZ_NPU_CV_FDT_RGB, 2112, 4), rdst(KZ_NPU_CV_FDT_RGB, 1500, 4);
    KZ_NPU_CV_Box box{0, 0, 2100, 4};
    KZ_NPU_CV_Box *boxes[] = {&box};
    KZ_NPU_CV_Image *rd[] = {&rdst.img};
    {
        kztest::LogCapture log;
        EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_CV_CropResizeImage(kType0, &rgb.img, 1, rd, boxes,
                                                                  KZ_NPU_CV_RESIZE_ALIGN_NONE,
                                                                  KZ_NPU_CV_RESIZE_ALIGN_NONE, kFill)),
                  kRefused);
        const auto lines = log.lines();
        // Stops the test here if the count is off, as both entries are indexed below.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(cvtest::matchesLine(
            lines[0], "KZ_NPU_CV_CropResizeImage",
            cvtest::lit("max src box width for this channel is (2048), while your box width is(2100)\n")));
        // The ratios are destination over source: 1500 / 2100 is 0.714 and 4 / 4 is 1.
        EXPECT_TRUE(cvtest::matchesLine(lines[1], "KZ_NPU_CV_CropResizeImage",
                                        cvtest::lit("unsupported resize param: src (0, 0, 2100, 4), dst (0, 0, 1500, "
                                                    "4), w ratio 0.714, h ratio 1.000, color space 6, horizontal "
                                                    "align 0, vertical align 0.\n")));
    }
    // Thirty-four times narrower: beyond the two-stage plan's 1/16.
    Img gray(KZ_NPU_CV_FDT_GRAY, 1088, 34), small(KZ_NPU_CV_FDT_GRAY, 32, 2);
    // 1088 / 32 is 34 and 34 / 2 is 17, so both axes shrink by more than 16.
    KZ_NPU_CV_Box wide{0, 0, 1088, 34};
    KZ_NPU_CV_Box *wb[] = {&wide};
    KZ_NPU_CV_Image *sd[] = {&small.img};
    {
        kztest::LogCapture log;
        EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_CV_CropResizeImage(kType0, &gray.img, 1, sd, wb,
                                                                  KZ_NPU_CV_RESIZE_ALIGN_NONE,
                                                                  KZ_NPU_CV_RESIZE_ALIGN_NONE, kFill)),
                  kRefused);
        EXPECT_EQ(log.lines().size(), 2u);
        // For one-byte pixels the quoted limit is 8192, four times the 2048 of RGB; this box is
        // well within it and is turned down for its ratio.
        EXPECT_TRUE(log.contains("max src box width for this channel is (8192), while your box width is(1088)"));
    }
    // An NV12 result one row high: its chroma box halves to nothing.
    Img nv(KZ_NPU_CV_FDT_NV12, 96, 4), nd(KZ_NPU_CV_FDT_NV12, 64, 64);
    // 96 x 2 scales by 2/3 to 64 x 1, centred at row (64 - 1) / 2 = 31. Halved for chroma that is
    // row 15 and height 0, the dst (0, 15, 32, 0) of the expected line.
    KZ_NPU_CV_Box flat{0, 0, 96, 2};
    KZ_NPU_CV_Box *fb[] = {&flat};
    KZ_NPU_CV_Image *nds[] = {&nd.img};
    {
        kztest::LogCapture log;
        EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_CV_CropResizeImage(kType0, &nv.img, 1, nds, fb,
                                                                  KZ_NPU_CV_RESIZE_ALIGN_CENTER,
                                                                  KZ_NPU_CV_RESIZE_ALIGN_CENTER, kFill)),
                  kRefused);
        // A pattern and not a literal: the parentheses are escaped by hand and the tail of the
        // line is left open.
        EXPECT_TRUE(cvtest::matchesLine(cvtest::onlyLine(log), "KZ_NPU_CV_CropResizeImage",
                                        "unsupported resize param: src \\(0, 0, 48, 1\\), dst \\(0, 15, 32, 0\\).*\n"))
            << cvtest::onlyLine(log);
    }
    // Covers the three calls above together: none of them got as far as a task.
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

TEST_F(CropResize, OneTaskPerCallWhateverTheBoxCount)
{
    const int W = 256, H = 128;
    Img src(KZ_NPU_CV_FDT_NV12, W, H);
    src.set(picture(W, H * 3 / 2, 1, 3));
    // The images are held by pointer, so the addresses kept in dsts stay valid while this vector
    // grows.
    std::vector<std::unique_ptr<Img>> imgs;
    std::vector<KZ_NPU_CV_Image *> dsts;
    // Sized up front, because bp keeps the addresses of the elements and a reallocation would
    // leave them dangling.
    std::vector<KZ_NPU_CV_Box> boxes(16);
    std::vector<KZ_NPU_CV_Box *> bp;
    for (int i = 0; i < 16; ++i) {
        imgs.emplace_back(new Img(KZ_NPU_CV_FDT_NV12, 32, 16));
        dsts.push_back(&imgs.back()->img);
        // The last offsets are x = 120 and y = 28, so the boxes end at 184 x 60 at most, inside
        // 256 x 128, and their edges are even as NV12 requires.
        boxes[i] = {float(8 * i), float(4 * (i % 8)), 64, 32};
        bp.push_back(&boxes[i]);
    }
    uint32_t tasks = 0;
    for (uint32_t n : {1u, 4u, 16u}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(KZ_NPU_CV_CropResizeImage(kType0, &src.img, n, dsts.data(), bp.data(), KZ_NPU_CV_RESIZE_ALIGN_NONE,
                                            KZ_NPU_CV_RESIZE_ALIGN_NONE, kFill),
                  0);
        // The count runs on across the calls, so it must rise by one per round, be it for 1, 4 or
        // 16 boxes.
        EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), ++tasks);
        const ni::VortexModel m = taskModel();
        EXPECT_EQ(m.cmds().cmds_size(), static_cast<int>(2 * n)); // a luma and a chroma load per box
        KZ_NPU_HOST_CV_TASK_T t{};
        // Tasks are indexed from 0, so the newest is at the count less one.
        ASSERT_EQ(KZ_NPU_HOST_GetCvTask(tasks - 1, &t), 0);
        ASSERT_EQ(t.nEntries, 1u);
        EXPECT_EQ(t.pEntries[0].eu_idx, 3u);
    }
}

TEST_F(CropResize, BadArgumentsAreRefusedWithTheirLines)
{
    const int W = 64, H = 32;
    Img src(KZ_NPU_CV_FDT_NV12, W, H), d0(KZ_NPU_CV_FDT_NV12, 32, 16), d1(KZ_NPU_CV_FDT_NV12, 32, 16),
        other(KZ_NPU_CV_FDT_NV12, 32, 18), rgb(KZ_NPU_CV_FDT_RGB, 32, 16), yuv(KZ_NPU_CV_FDT_YUV444, W, H);
    // Ordered comparisons with NaN are false, so a range check written as "below 0 or above the
    // width" would let it pass.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The rows with boxes fail on the boxes themselves: 40 + 32 = 72 passes the width of 64, NaN
    // is not a position, and a width of 31 cannot be halved for NV12 chroma.
    struct Case {
        const char *name;
        const KZ_NPU_CV_Image *src;
        uint32_t count;
        std::vector<KZ_NPU_CV_Image *> dst; // empty: a null list
        std::vector<KZ_NPU_CV_Box> boxes;   // empty: a null list
        // An empty line marks the refusals that come from a thrown exception; for those the test
        // looks for the function name and the exception notice instead.
        const char *func, *line;
    } cases[] = {
        {"no boxes", &src.img, 0, {&d0.img}, {}, "KZ_NPU_CV_CropResizeImage", "unsupported dest size 0."},
        {"null source", nullptr, 1, {&d0.img}, {}, "image_validity_check", "image is NULL."},
        {"null destinations", &src.img, 1, {}, {}, "KZ_NPU_CV_CropResizeImage", "dst images is NULL."},
        {"YUV444 source", &yuv.img, 1, {&d0.img}, {}, "KZ_NPU_CV_CropResizeImage",
         "unsupported color space 10, expected NV12/NV21/RGB/BGR/GRAY."},
        {"a null destination", &src.img, 2, {&d0.img, nullptr}, {}, "KZ_NPU_CV_CropResizeImage",
         "validity check failed for dest image 1"},
        {"sizes", &src.img, 2, {&d0.img, &other.img}, {}, "KZ_NPU_CV_CropResizeImage",
         "dest image 1 have different size (HxW 18x32, expected 16x32)"},
        {"formats", &src.img, 2, {&d0.img, &rgb.img}, {}, "KZ_NPU_CV_CropResizeImage",
         "dest image 1 have different color space 6, expected 4"},
        {"outside", &src.img, 2, {&d0.img, &d1.img}, {{0, 0, 32, 16}, {40, 0, 32, 16}}, "get_bounding_boxes", ""},
        {"not finite", &src.img, 1, {&d0.img}, {{nan, 0, 32, 16}}, "get_bounding_boxes", ""},
        {"odd", &src.img, 1, {&d0.img}, {{0, 0, 31, 16}}, "get_bounding_boxes", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<KZ_NPU_CV_Image *> dst = c.dst;
        std::vector<KZ_NPU_CV_Box> boxes = c.boxes;
        std::vector<KZ_NPU_CV_Box *> bp;
        for (auto &b : boxes)
            bp.push_back(&b);
        kztest::LogCapture log;
        EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_CV_CropResizeImage(kType0, c.src, c.count, dst.empty() ? nullptr : dst.data(),
                                                                  bp.empty() ? nullptr : bp.data(),
                                                                  KZ_NPU_CV_RESIZE_ALIGN_NONE,
                                                                  KZ_NPU_CV_RESIZE_ALIGN_NONE, kFill)),
                  kRefused);
        // A refusal may log more than one line, so the last one is compared.
        const auto lines = log.lines();
        ASSERT_FALSE(lines.empty());
        if (*c.line) {
            EXPECT_TRUE(cvtest::matchesLine(lines.back(), c.func, cvtest::lit(std::string(c.line) + "\n")))
                << lines.back();
        } else {
            // The exception must not leave the call: it shows up as a log line, and the caller
            // still gets the error code checked above.
            EXPECT_NE(lines.back().find(std::string("[E]") + c.func + ": throwing an exception"), std::string::npos)
                << lines.back();
        }
    }
    // The split form: a chroma destination one pixel too narrow.
    Img sy(KZ_NPU_CV_FDT_GRAY, W, H), suv(KZ_NPU_CV_FDT_UV, W / 2, H / 2);
    std::vector<std::unique_ptr<Img>> keep;
    std::vector<KZ_NPU_CV_Image *> ys, uvs;
    // The first two pairs fit, 32 x 16 luma with 16 x 8 chroma; the third has 15 columns, so the
    // check has to reach the last entry.
    for (int i = 0; i < 3; ++i) {
        keep.emplace_back(new Img(KZ_NPU_CV_FDT_GRAY, 32, 16));
        ys.push_back(&keep.back()->img);
        keep.emplace_back(new Img(KZ_NPU_CV_FDT_UV, i == 2 ? 15 : 16, 8));
        uvs.push_back(&keep.back()->img);
    }
    kztest::LogCapture log;
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_CV_CropResizeImageForSplitYUV(
                  kType0, &sy.img, &suv.img, 3, ys.data(), uvs.data(), nullptr, KZ_NPU_CV_RESIZE_ALIGN_NONE,
                  KZ_NPU_CV_RESIZE_ALIGN_NONE, kFill)),
              kRefused);
    EXPECT_TRUE(cvtest::matchesLine(cvtest::onlyLine(log), "KZ_NPU_CV_CropResizeImageForSplitYUV",
                                    cvtest::lit("dest images Y shape must double for UV: Y(HxW: 16x32), (HxW: 8x15)\n")));
    // Covers the table and the split call: no refusal here ran a task.
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

} // namespace
