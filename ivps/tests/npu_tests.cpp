// Crop-resize on the NPU: initialisation, hard modes, boxes against ffmpeg,
// aspect and fill, and the refusals of the library and of the NPU.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "kz_interpreter_host.h"
#include "kz_npu_cv_host.h"
#include "kz_test.h"

using ivpstest::Cmm;
using ivpstest::frame;

namespace {

// The error codes have the top bit set, so a result is compared with them as unsigned; -41, for
// example, becomes 0xffffffd7.
uint32_t u(int32_t r) { return static_cast<uint32_t>(r); }

// A file that cannot be opened gives an empty string and no error, so callers check the size
// before they use the bytes.
std::string readAll(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Peak signal-to-noise ratio in dB over n samples. If each sample is off by 1, se equals n and the
// result is 10 * log10(65025), about 48. Equal buffers would divide by zero, so they give 99.
double psnr(const uint8_t *a, const uint8_t *b, size_t n)
{
    double se = 0;
    for (size_t i = 0; i < n; ++i)
        se += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / se);
}

class Npu : public ::testing::Test {
protected:
    // The buffers hold a full luma plane and half as many chroma bytes: 115200 bytes for the
    // source and 4608 for each destination.
    static constexpr uint32_t kW = 320, kH = 240, kDw = 64, kDh = 48;
    void SetUp() override
    {
        KZ_SYS_Init();
        KZ_NPU_HOST_Reset();
        src_.reset(new Cmm(kW * kH * 3 / 2));
        for (int i = 0; i < 17; ++i)
            dst_.emplace_back(new Cmm(kDw * kDh * 3 / 2));
    }
    void TearDown() override
    {
        // Hard mode and the simulated NPU's state belong to the process, not to the fixture, so
        // they are put back before another test runs.
        KZ_NPU_CV_SetHardMode(-1);
        KZ_NPU_HOST_Reset();
        // The buffers are released before the usage is read, because the mapping count has to be 0
        // by then. KZ_SYS_Deinit comes last, after that check.
        src_.reset();
        dst_.clear();
        KZ_SYS_USAGE_T use;
        KZ_SYS_GetUsage(&use);
        EXPECT_EQ(use.u32Mappings, 0u);
        KZ_SYS_Deinit();
    }
    KZ_VIDEO_FRAME_T source() const { return frame(*src_, kW, kH, kW); }
    // n destination records (and the pointer list the call takes).
    std::vector<KZ_VIDEO_FRAME_T> dests(uint32_t n) const
    {
        // dst_ is indexed without a check, so n must not exceed the 17 buffers made in SetUp.
        std::vector<KZ_VIDEO_FRAME_T> d;
        for (uint32_t i = 0; i < n; ++i)
            d.push_back(frame(*dst_[i], kDw, kDh, kDw, 0));
        return d;
    }
    // The pointers refer to the elements of d itself. Resizing d afterwards would leave them
    // dangling, so take them once d has its final size.
    static std::vector<KZ_VIDEO_FRAME_T *> ptrs(std::vector<KZ_VIDEO_FRAME_T> &d)
    {
        std::vector<KZ_VIDEO_FRAME_T *> p;
        for (auto &f : d)
            p.push_back(&f);
        return p;
    }
    std::unique_ptr<Cmm> src_;
    std::vector<std::unique_ptr<Cmm>> dst_;
};

TEST_F(Npu, AnUninitialisedNpuIsInitialisedWithHardModeZero)
{
    KZ_VIDEO_FRAME_T s = source();
    auto d = dests(1);
    auto p = ptrs(d);
    const KZ_IVPS_BOX_T box = {0, 0, 96, 64};
    KZ_IVPS_CROP_RESIZE_ATTR_T attr{};
    kztest::LogCapture log;
    ASSERT_EQ(KZ_IVPS_CropResizeNpu(&s, &box, 1, p.data(), &attr), 0);
    // The failed attribute query is logged but does not end the call: the library goes on to
    // initialise the NPU itself and still returns 0.
    EXPECT_TRUE(log.contains("Get NPU attr fail! ret=0x800600a3"));
    EXPECT_TRUE(log.contains("nModelType:0"));
    EXPECT_EQ(KZ_NPU_HOST_CallCount(KZ_NPU_HOST_OP_INIT), 1u);
    KZ_NPU_ATTR_T a{};
    ASSERT_EQ(KZ_NPU_Get_Attr(&a), 0);
    EXPECT_EQ(a.nHardMode, 0u);
    EXPECT_EQ(d[0].enImgFormat, KZ_IVPS_FMT_NV12);
    // The NPU is now initialised, so a second call must leave the count of initialisations at 1.
    ASSERT_EQ(KZ_IVPS_CropResizeNpu(&s, &box, 1, p.data(), &attr), 0);
    EXPECT_EQ(KZ_NPU_HOST_CallCount(KZ_NPU_HOST_OP_INIT), 1u);
    // The library made this initialisation during the call and TearDown does not undo it by name,
    // so the test does.
    KZ_NPU_Deinit();
}

TEST_F(Npu, HardModesMapToModelTypes)
{
    struct Case {
        int hard;
        uint32_t code;
        const char *log;
    } cases[] = {
        {0, 0, "nModelType:0"},
        {3, 0, "nModelType:5"},
        {1, KZ_ERR_IVPS_NPU_FAIL, "nModelType:1"}, // a model type the NPU operators refuse
        {2, KZ_ERR_IVPS_NPU_FAIL, "nModelType:3"},
        {4, KZ_ERR_IVPS_NOT_SUPPORT, "Unsupported NPU hard mode:4!"},
    };
    KZ_VIDEO_FRAME_T s = source();
    const KZ_IVPS_BOX_T box = {16, 8, 96, 64};
    KZ_IVPS_CROP_RESIZE_ATTR_T attr{};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hard);
        // Mode 4 is not passed to the setter. The NPU is set to 3 and the attribute query is
        // overridden to report 4, which is where the library meets the value. It stands last in
        // the table, so the override cannot disturb the other modes.
        KZ_NPU_CV_SetHardMode(c.hard < 4 ? c.hard : 3);
        if (c.hard == 4)
            KZ_NPU_HOST_OverrideValue(KZ_NPU_HOST_OP_GET_ATTR, 4);
        auto d = dests(1);
        auto p = ptrs(d);
        kztest::LogCapture log;
        EXPECT_EQ(u(KZ_IVPS_CropResizeNpu(&s, &box, 1, p.data(), &attr)), c.code);
        EXPECT_TRUE(log.contains(c.log));
    }
}

TEST_F(Npu, BoxesMatchFfmpegCropAndScale)
{
    kztest::TempRoot root;
    const std::string in = root.dir() + "/in.yuv", ref = root.dir() + "/ref.yuv";
    int st = 0;
    kztest::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=1 -frames:v 1 -pix_fmt nv12 "
                "-f rawvideo '" + in + "'", &st);
    ASSERT_EQ(st, 0);
    const std::string pic = readAll(in);
    ASSERT_EQ(pic.size(), size_t(kW) * kH * 3 / 2);
    // The size was checked just above, so the copy fills src_ exactly and stays inside it.
    std::memcpy(src_->virt, pic.data(), pic.size());
    KZ_NPU_CV_SetHardMode(3);
    KZ_VIDEO_FRAME_T s = source();
    KZ_IVPS_CROP_RESIZE_ATTR_T attr{};
    // One box, then 16, the largest number the library accepts.
    for (uint32_t n : {1u, 16u}) {
        std::vector<KZ_IVPS_BOX_T> boxes;
        // Position and size are even for each i and stay inside the picture: box 15 is 66 x 94 at
        // (188, 124) and ends at (254, 218) within 320 x 240.
        for (uint32_t i = 0; i < n; ++i)
            boxes.push_back({int16_t(8 + 12 * i), int16_t(4 + 8 * i), uint16_t(96 - 2 * i), uint16_t(64 + 2 * i)});
        auto d = dests(n);
        auto p = ptrs(d);
        ASSERT_EQ(KZ_IVPS_CropResizeNpu(&s, boxes.data(), n, p.data(), &attr), 0);
        for (uint32_t i = 0; i < n; ++i) {
            SCOPED_TRACE(std::to_string(n) + " boxes, box " + std::to_string(i));
            const KZ_IVPS_BOX_T &b = boxes[i];
            // Raw video has no header, so format and size are given on the command line. The crop
            // filter takes width and height before x and y, unlike the box record. The reference
            // file is overwritten for each box.
            kztest::run("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt nv12 -s 320x240 -i '" + in + "' -vf crop=" +
                            std::to_string(b.nW) + ":" + std::to_string(b.nH) + ":" + std::to_string(b.nX) + ":" +
                            std::to_string(b.nY) + ",scale=64:48:flags=bilinear -pix_fmt nv12 -f rawvideo '" + ref +
                            "'",
                        &st);
            ASSERT_EQ(st, 0);
            const std::string r = readAll(ref);
            ASSERT_EQ(r.size(), size_t(kDw) * kDh * 3 / 2);
            const auto *want = reinterpret_cast<const uint8_t *>(r.data());
            // Luma and chroma are measured apart, so that a chroma error is not diluted by the
            // larger luma plane. 30 dB allows a mean squared error of about 65, or some 8 levels.
            EXPECT_GT(psnr(dst_[i]->virt, want, kDw * kDh), 30.0);
            EXPECT_GT(psnr(dst_[i]->virt + kDw * kDh, want + kDw * kDh, kDw * kDh / 2), 30.0);
        }
    }
}

// The scale is the smaller of 64/160 and 48/60, that is 0.4, so the picture becomes 64 x 24 and
// leaves 24 rows to fill. Centred, 12 of them lie above it.
TEST_F(Npu, KeptAspectIsPlacedAndTheRestFilled)
{
    // Luma 200 and chroma 60 differ from the fill values 0 and 128, so one sample tells picture
    // from fill.
    std::memset(src_->virt, 200, kW * kH);
    std::memset(src_->virt + kW * kH, 60, kW * kH / 2);
    KZ_NPU_CV_SetHardMode(0);
    KZ_VIDEO_FRAME_T s = source();
    const KZ_IVPS_BOX_T box = {0, 0, 160, 60}; // 64 x 24 in a 64 x 48 destination
    struct Case {
        uint32_t ver;   // attribute alignment: 0 centre, 1 start, 2 end
        uint32_t top;   // first row of the picture
    } cases[] = {{0, 12}, {1, 0}, {2, 24}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ver);
        KZ_IVPS_CROP_RESIZE_ATTR_T attr{};
        attr.eAspectMode = 1;
        attr.u32HorAlign = 0;
        attr.u32VerAlign = c.ver;
        auto d = dests(1);
        auto p = ptrs(d);
        ASSERT_EQ(KZ_IVPS_CropResizeNpu(&s, &box, 1, p.data(), &attr), 0);
        const uint8_t *y = dst_[0]->virt, *uv = y + kDw * kDh;
        for (uint32_t r = 0; r < kDh; ++r) {
            // The picture spans the whole width, so one column is enough. Each top is even, so the
            // chroma edge falls on a whole chroma row: top 12 gives chroma rows 6 to 17.
            const bool in = r >= c.top && r < c.top + 24;
            ASSERT_EQ(y[r * kDw + 10], in ? 200 : 0) << r;
            ASSERT_EQ(uv[(r / 2) * kDw + 10], in ? 60 : 128) << r;
        }
    }
}

TEST_F(Npu, RefusalsOfTheLibraryAndOfTheNpu)
{
    KZ_NPU_CV_SetHardMode(3);
    struct Case {
        const char *what;
        // Lambdas without captures convert to this plain function pointer. Each one spoils records
        // that are otherwise valid.
        void (*change)(KZ_VIDEO_FRAME_T &s, std::vector<KZ_IVPS_BOX_T> &b, std::vector<KZ_VIDEO_FRAME_T> &d,
                       KZ_IVPS_CROP_RESIZE_ATTR_T &a);
        uint32_t code;
        const char *log;
    } cases[] = {
        {"17 boxes", [](auto &, auto &b, auto &d, auto &) { b.resize(17, b[0]), d.resize(17, d[0]); },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "CropResize number should NOT larger than 16!"},
        {"ARGB1555 source", [](auto &s, auto &, auto &, auto &) { s.enImgFormat = KZ_IVPS_FMT_ARGB1555; },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "CropResize Unsupported color format!"},
        {"horizontal alignment 3", [](auto &, auto &, auto &, auto &a) { a.eAspectMode = 1, a.u32HorAlign = 3; },
         KZ_ERR_IVPS_ILLEGAL_PARAM, "Unsupport Horizontal Align:3!"},
        {"aspect mode 2", [](auto &, auto &, auto &, auto &a) { a.eAspectMode = 2; }, KZ_ERR_IVPS_ILLEGAL_PARAM,
         "Unsupport Aspect Mode :2!"},
        {"box outside the source", [](auto &, auto &b, auto &, auto &) { b[1].nX = 300; }, KZ_ERR_IVPS_NPU_FAIL,
         "Unknow Error Occur, plz contact NPU enginer!"},
        {"destinations of two sizes", [](auto &, auto &, auto &d, auto &) { d[1].u32Height = 32; },
         KZ_ERR_IVPS_NPU_FAIL, "have different size"},
        {"odd box", [](auto &, auto &b, auto &, auto &) { b[0].nW = 95; }, KZ_ERR_IVPS_NPU_FAIL,
         "NPU CropResize can not work!!! ret=0xffffffd7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KZ_VIDEO_FRAME_T s = source();
        // Two boxes are needed because some changes touch the second entry. With nX at 300 the
        // second box ends at 396, beyond the 320 columns of the source.
        std::vector<KZ_IVPS_BOX_T> b(2, KZ_IVPS_BOX_T{0, 0, 96, 64});
        auto d = dests(2);
        KZ_IVPS_CROP_RESIZE_ATTR_T a{};
        c.change(s, b, d, a);
        // Taken after the change, since growing d to 17 records may move them in memory.
        auto p = ptrs(d);
        kztest::LogCapture log;
        EXPECT_EQ(u(KZ_IVPS_CropResizeNpu(&s, b.data(), uint32_t(b.size()), p.data(), &a)), c.code);
        EXPECT_TRUE(log.contains(c.log));
    }
    KZ_VIDEO_FRAME_T s = source();
    KZ_IVPS_BOX_T b = {0, 0, 96, 64};
    // A list holding a null entry and a missing list are both refused with the same code.
    KZ_VIDEO_FRAME_T *none[1] = {nullptr};
    KZ_IVPS_CROP_RESIZE_ATTR_T a{};
    EXPECT_EQ(u(KZ_IVPS_CropResizeNpu(&s, &b, 1, none, &a)), KZ_ERR_IVPS_NULL_PTR);
    EXPECT_EQ(u(KZ_IVPS_CropResizeNpu(&s, &b, 1, nullptr, &a)), KZ_ERR_IVPS_NULL_PTR);
}

} // namespace
