// KZ_NPU_CV_Sigmoid and the curve builder: values against the logistic
// function, concurrent first calls, the curve's fixed points and the
// refusals.
#include <cmath>
#include <cstring>
#include <thread>

#include "drc_runner.h"
#include "kz_npu_cv_utils.h"
#include "kz_sys.h"
#include "kz_test.h"
#include "ops_test_util.h"

namespace {

using namespace opstest;

// The operator's result is cast to this unsigned type before comparing, so the signs of the two
// sides agree.
constexpr uint32_t kRefused = KZ_ERR_NPU_CV_PARAM;

// A FLOAT32 matrix in contiguous memory.
class Mat {
public:
    // UINT8 takes one byte per element and every other type is sized as four, so 2x16 gives 32 or
    // 128 bytes. A type with 64-bit elements would need a new case here.
    Mat(uint32_t rows, uint32_t cols, KZ_NPU_CV_DataType type = KZ_NPU_CV_DT_FLOAT32)
    {
        const uint32_t bytes = rows * cols * (type == KZ_NPU_CV_DT_UINT8 ? 1 : 4);
        EXPECT_EQ(KZ_SYS_MemAlloc(&m.pPhy, &m.pVir, bytes, 128, "test"), 0);
        std::memset(m.pVir, 0, bytes);
        m.nRows = rows;
        m.nColumns = cols;
        m.eDataType = type;
    }
    // Mat owns the memory. Tests that need a variant copy the inner record `m`, not the Mat, so
    // the memory is freed once.
    ~Mat() { KZ_SYS_MemFree(m.pPhy, m.pVir); }
    float *f() const { return static_cast<float *>(m.pVir); }
    KZ_NPU_CV_Matrix2D m{};
};

class Sigmoid : public OpsTest {};

// Values inside [-20, 20] on the 257-point curve: linear pieces 0.156 wide.
constexpr float kTolerance = 1e-3f;

// Fills the matrix evenly from `from` to `to`, both ends included. It needs at least two elements,
// since the divisor is n - 1; 4x64 from -19.5 to 19.5 steps by 39/255, about 0.153.
void fillRamp(const Mat &a, float from, float to)
{
    const uint32_t n = a.m.nRows * a.m.nColumns;
    for (uint32_t i = 0; i < n; ++i)
        a.f()[i] = from + (to - from) * float(i) / float(n - 1);
}

TEST_F(Sigmoid, FollowsTheLogisticFunction)
{
    Mat src(4, 64), dst(4, 64);
    fillRamp(src, -19.5f, 19.5f);
    ASSERT_EQ(KZ_NPU_CV_Sigmoid(KZ_NPU_SDK_EX_MODEL_TYPE_T(0), &src.m, &dst.m), 0);
    float worst = 0;
    for (uint32_t i = 0; i < 4 * 64; ++i)
        worst = std::max(worst, std::fabs(dst.f()[i] - 1.0f / (1.0f + std::exp(-src.f()[i]))));
    // A straight piece of width 0.156 misses the logistic curve by at most about 0.156² / 8 *
    // 0.096 = 0.0003, which leaves room for the rounding of table and unit.
    EXPECT_LE(worst, kTolerance);
    // In hard mode 3 the first partition runs it too.
    hardMode(3);
    Mat again(1, 16);
    Mat in(1, 16);
    fillRamp(in, -4, 4);
    // Model type 5 is accepted because hard mode 3 is set; in hard mode 0 the same type is
    // refused, as the refusal cases show.
    ASSERT_EQ(KZ_NPU_CV_Sigmoid(KZ_NPU_SDK_EX_MODEL_TYPE_T(5), &in.m, &again.m), 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(again.f()[i], 1.0f / (1.0f + std::exp(-in.f()[i])), kTolerance);
}

TEST_F(Sigmoid, ConcurrentFirstCallsShareOneCurve)
{
    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<Mat>> srcs, dsts;
    for (int i = 0; i < kThreads; ++i) {
        srcs.emplace_back(new Mat(2, 32));
        dsts.emplace_back(new Mat(2, 32));
        // Each thread gets another range, from [-10, 10] down to [-7, 7], so a result written to
        // the wrong matrix would show.
        fillRamp(*srcs.back(), -10.0f + i, 10.0f - i);
    }
    std::vector<std::thread> ts;
    // Starting at -1 makes a thread that never stored its result count as a failure.
    std::vector<int> results(kThreads, -1);
    // The index is captured by value because the loop goes on changing it while the thread starts.
    // Each thread writes its own element of results, so no lock is needed.
    for (int i = 0; i < kThreads; ++i)
        ts.emplace_back([&, i] {
            results[i] = KZ_NPU_CV_Sigmoid(KZ_NPU_SDK_EX_MODEL_TYPE_T(0), &srcs[i]->m, &dsts[i]->m);
        });
    for (auto &t : ts)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], 0);
        for (int k = 0; k < 64; ++k)
            EXPECT_NEAR(dsts[i]->f()[k], 1.0f / (1.0f + std::exp(-srcs[i]->f()[k])), kTolerance);
    }
    // Every task loaded the same table into the unit.
    const auto first = taskModel(0);
    // Only the serialized sizes are compared, since every call works on its own pair of matrices.
    for (int i = 1; i < kThreads; ++i)
        EXPECT_EQ(taskModel(i).SerializeAsString().size(), first.SerializeAsString().size());
}

TEST_F(Sigmoid, CurveFixedPoints)
{
    // The 257 points are 40 / 256 apart, so point 128 lies at x = 0, where the value 0.5 scaled by
    // 65535 is 32767.5 and rounds up to 32768. The ends lie about 2e-9 from 0 and 1 and round to 0
    // and 65535.
    const npu_cv::npu_drc_param_t p =
        npu_cv::generate_drc_params(-20.0f, 20.0f, sigmoid, 1, 0, 1, 0, npu_cv::STATS_NONE, true, false, 0);
    EXPECT_EQ(p.lut[0], 0);
    EXPECT_EQ(p.lut[128], 32768);
    EXPECT_EQ(p.lut[256], 65535);
    for (int k = 0; k < 16; ++k) {
        // Sixteen starts 4096 apart cover an input range of 65536 evenly, so every segment has the
        // same step.
        EXPECT_EQ(p.start[k], 4096 * k);
        EXPECT_EQ(p.step[k], 16777216u);
    }
    EXPECT_FLOAT_EQ(p.y_max, 1.0f);
    bool refused = false;
    try {
        // A constant function has no height to scale the table by, so the builder must refuse it
        // instead of dividing by zero.
        npu_cv::generate_drc_params(0, 1, [](float) { return 2.0f; }, 1, 0, 1, 0, 0, false, false, 0);
    } catch (const npu_cv::NpuCvError &e) {
        refused = std::string(e.what()) == "y2-y1 != 0";
    }
    EXPECT_TRUE(refused);
}

TEST_F(Sigmoid, RefusalsLogTheirLine)
{
    Mat a(2, 16), b(2, 16), narrow(2, 15), narrow2(2, 15), tall(3, 16), u8(2, 16, KZ_NPU_CV_DT_UINT8);
    // These are copies of the record alone: clearing an address in them leaves b intact, and b
    // still frees its memory.
    KZ_NPU_CV_Matrix2D noPhy = b.m, noVir = b.m;
    noPhy.pPhy = 0;
    noVir.pVir = nullptr;
    struct Case {
        const char *name;
        const KZ_NPU_CV_Matrix2D *src;
        KZ_NPU_CV_Matrix2D *dst;
        int type, hard;
        const char *line;
    } cases[] = {
        {"null", &a.m, nullptr, 0, 0, "Input matrix is NULL."},
        {"physical 0", &a.m, &noPhy, 0, 0, "Input matrix physical address is 0."},
        {"virtual null", &a.m, &noVir, 0, 0, "Input matrix virtual address is nullptr."},
        {"types", &a.m, &u8.m, 0, 0, "Invalide matrix data type: matrix A(9), matrix B(1)."},
        {"shapes", &a.m, &tall.m, 0, 0, "Invalid param: src matrix (2x16), dst matrix (3x16)."},
        {"columns", &narrow.m, &narrow2.m, 0, 0, "Input matrix column invalide minimum(16)."},
        {"mode", &a.m, &b.m, 5, 0, "NPU hard mode and virtual npu mode 1 are mismatched for the KZ_NPU_CV_Sigmod!"},
        {"vnpu 112", &a.m, &b.m, 6, 3, "Unsupported vnpu 112 for the KZ_NPU_CV_Sigmoid!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The mode is set for each case because the last one needs hard mode 3, while the others
        // run in mode 0.
        hardMode(c.hard);
        kztest::LogCapture log;
        EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_CV_Sigmoid(KZ_NPU_SDK_EX_MODEL_TYPE_T(c.type), c.src, c.dst)), kRefused);
        // The expected text goes through lit because the matcher takes a pattern, in which the
        // parentheses of "(2x16)" would otherwise form a group.
        EXPECT_TRUE(cvtest::matchesLine(cvtest::onlyLine(log), "KZ_NPU_CV_Sigmoid", cvtest::lit(std::string(c.line) + "\n")))
            << cvtest::onlyLine(log);
    }
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

} // namespace
