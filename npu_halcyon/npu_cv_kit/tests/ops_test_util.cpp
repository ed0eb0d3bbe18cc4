/*
 * Supplies the operator tests with input images, reference results and a view of the work
 * submitted to the NPU. Img holds a device buffer sized by imageBytes, and picture makes
 * repeatable content to load into it with set. Results can then be compared with swscale output
 * through psnr or maxDiff, while taskModel and commands expose the parsed model of a recorded
 * task. OpsTest sets the hard mode before each test and resets the host state afterwards.
 */
#include "ops_test_util.h"

#include <cmath>
#include <cstring>

#include "kz_npu_cv_host.h"
#include "kz_sys.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace opstest {

size_t imageBytes(KZ_NPU_CV_FrameDataType fmt, uint32_t w, uint32_t h, uint32_t stride)
{
    const size_t s = stride ? stride : w;
    switch (fmt) {
    // Rows are packed in 16-byte groups of 12 pixels, rounded up: a stride of 13 gives (13 - 1) /
    // 12 + 1 = 2 groups, or 32 bytes per row. RAW12 does the same with 10 pixels per group.
    case KZ_NPU_CV_FDT_RAW10: return 16 * h * ((s - 1) / 12 + 1);
    case KZ_NPU_CV_FDT_RAW12: return 16 * h * ((s - 1) / 10 + 1);
    case KZ_NPU_CV_FDT_NV12:
    case KZ_NPU_CV_FDT_NV21:
    case KZ_NPU_CV_FDT_YUV420_LEGACY: return s * h * 3 / 2;
    case KZ_NPU_CV_FDT_GRAY: return s * h;
    case KZ_NPU_CV_FDT_RAW16:
    case KZ_NPU_CV_FDT_UV:
    case KZ_NPU_CV_FDT_YUV422:
    case KZ_NPU_CV_FDT_UYVY:
    case KZ_NPU_CV_FDT_YUYV: return 2 * s * h;
    case KZ_NPU_CV_FDT_RGBA: return 4 * s * h;
    default: return 3 * s * h;
    }
}

// Img owns the block until its destructor frees it, and `img` only borrows the two addresses. A
// stride of 0 is stored as 0, though the size is then computed from the width.
Img::Img(KZ_NPU_CV_FrameDataType fmt, uint32_t w, uint32_t h, uint32_t stride, uint8_t fill)
{
    size_ = imageBytes(fmt, w, h, stride);
    EXPECT_EQ(KZ_SYS_MemAlloc(&phy_, &vir_, static_cast<uint32_t>(size_), 128, "test"), 0);
    std::memset(vir_, fill, size_);
    img.pVir = data();
    img.pPhy = phy_;
    img.nSize = static_cast<uint32_t>(size_);
    img.nWidth = w;
    img.nHeight = h;
    img.eDtype = fmt;
    img.nStrideW = stride;
}

Img::~Img() { KZ_SYS_MemFree(phy_, vir_); }

// On a size mismatch the ASSERT returns before the copy, so the image keeps its old content.
void Img::set(const Bytes &b)
{
    ASSERT_EQ(b.size(), size_);
    std::memcpy(data(), b.data(), size_);
}

void OpsTest::SetUp()
{
    cvtest::CvTest::SetUp();
    hardMode(0);
}

// Turns strict hazards on with every mode change, so a test that switches mode midway keeps them.
void OpsTest::hardMode(int hard)
{
    KZ_NPU_CV_SetHardMode(hard);
    KZ_NPU_HOST_SetStrictHazards(1);
}

void OpsTest::TearDown()
{
    KZ_NPU_CV_SetHardMode(-1);
    KZ_NPU_HOST_Reset();
    cvtest::CvTest::TearDown();
}

Bytes picture(int w, int h, int bpp, int phase)
{
    Bytes b(static_cast<size_t>(w) * h * bpp);
    // Values stay within 128 ± 60 ± 39, that is 29 to 227, so the cast to uint8_t never wraps. The
    // remainder can be negative, as it takes the sign of x - y.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < bpp; ++c)
                b[(static_cast<size_t>(y) * w + x) * bpp + c] = static_cast<uint8_t>(std::lround(
                    128 + 60 * std::sin((x + phase + 7 * c) * 0.31) * std::cos((y + 3 * c) * 0.27) + (x - y) % 40));
    return b;
}

double psnr(const Bytes &a, const Bytes &b)
{
    EXPECT_EQ(a.size(), b.size());
    double se = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    // Identical buffers would divide by zero, so they report 99. If every byte is off by one, the
    // result is about 48.1 dB.
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * a.size() / se);
}

int maxDiff(const Bytes &a, const Bytes &b)
{
    EXPECT_EQ(a.size(), b.size());
    int m = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

Bytes swscale(const Bytes &src, int w, int h, AVPixelFormat sf, int ow, int oh, AVPixelFormat df, int flags)
{
    SwsContext *c = sws_getContext(w, h, sf, ow, oh, df, flags, nullptr, nullptr, nullptr);
    EXPECT_NE(c, nullptr);
    if (!c)
        return {};
    uint8_t *sp[4] = {}, *dp[4] = {};
    int ss[4] = {}, ds[4] = {};
    // Alignment 1 means rows without padding, for the source here and for the output below.
    av_image_fill_arrays(sp, ss, src.data(), sf, w, h, 1);
    Bytes out(static_cast<size_t>(av_image_get_buffer_size(df, ow, oh, 1)));
    av_image_fill_arrays(dp, ds, out.data(), df, ow, oh, 1);
    sws_scale(c, sp, ss, 0, h, dp, ds);
    sws_freeContext(c);
    return out;
}

npu_instructor::VortexModel taskModel(int index)
{
    npu_instructor::VortexModel m;
    const uint32_t n = KZ_NPU_HOST_CvTaskCount();
    EXPECT_GT(n, 0u);
    // Returns an empty model early; otherwise a negative index, which selects the latest task,
    // would wrap n - 1 around.
    if (n == 0)
        return m;
    KZ_NPU_HOST_CV_TASK_T t{};
    EXPECT_EQ(KZ_NPU_HOST_GetCvTask(index < 0 ? n - 1 : static_cast<uint32_t>(index), &t), 0);
    EXPECT_TRUE(t.pModel != nullptr);
    if (t.pModel) {
        EXPECT_TRUE(m.ParseFromArray(t.pModel, static_cast<int>(t.nModelLen)));
    }
    return m;
}

// The pointers refer into `m`, so the model must outlive the list; don't pass a temporary and keep
// the result.
std::vector<const npu_instructor::Cmd *> commands(const npu_instructor::VortexModel &m)
{
    std::vector<const npu_instructor::Cmd *> out;
    for (const auto &c : m.cmds().cmds())
        out.push_back(&c);
    return out;
}

} // namespace opstest
