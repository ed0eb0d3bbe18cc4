// The Laplacian, the matrix products and the transpose, the L2
// normalisation and the correlation sums, the row statistics, the softmax
// and the variance on the simulated NPU (strict hazards), each against a
// plain loop.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "data_uniform_runner.h"
#include "kz_npu_cv.h"
#include "kz_sys.h"
#include "kz_test.h"
#include "ops_test_util.h"

namespace {

using namespace opstest;
namespace ni = npu_instructor;

// Calls return int, so the tests cast the result to uint32_t before they compare it with this
// code.
constexpr uint32_t kRefused = KZ_ERR_NPU_CV_PARAM;
const auto kType0 = KZ_NPU_SDK_EX_MODEL_TYPE_T(0);
const auto kType5 = KZ_NPU_SDK_EX_MODEL_TYPE_T(5);
const auto kType6 = KZ_NPU_SDK_EX_MODEL_TYPE_T(6);

// Element size in bytes. Types other than the four integer ones listed count as 4 bytes, which is
// what FLOAT32 needs.
int bytesOf(KZ_NPU_CV_DataType t)
{
    switch (t) {
    case KZ_NPU_CV_DT_UINT8:
    case KZ_NPU_CV_DT_INT8: return 1;
    case KZ_NPU_CV_DT_UINT16:
    case KZ_NPU_CV_DT_INT16: return 2;
    default: return 4;
    }
}

// A matrix in contiguous memory, zero-filled.
class Mat {
public:
    // Allocates at least 4 bytes, so a matrix with no rows still has a non-zero address: the 0x16
    // cases below then reach the shape check instead of stopping at the address check. EXPECT is
    // used because a constructor cannot return early as ASSERT would.
    Mat(uint32_t rows, uint32_t cols, KZ_NPU_CV_DataType type = KZ_NPU_CV_DT_FLOAT32)
    {
        const uint32_t bytes = std::max<uint32_t>(rows * cols * bytesOf(type), 4);
        EXPECT_EQ(KZ_SYS_MemAlloc(&m.pPhy, &m.pVir, bytes, 128, "test"), 0);
        // Tests rely on the zeros: the variance pair sets only its second element, and a refused
        // result is checked to be still 0.
        std::memset(m.pVir, 0, bytes);
        m.nRows = rows;
        m.nColumns = cols;
        m.eDataType = type;
    }
    // The object owns its block and cannot be copied, so the block is freed once. Tests do copy
    // the descriptor m to blank an address in it; such a copy owns nothing and must not outlive
    // the Mat.
    ~Mat() { KZ_SYS_MemFree(m.pPhy, m.pVir); }
    Mat(const Mat &) = delete;
    Mat &operator=(const Mat &) = delete;
    // Widens before multiplying, so the element count is not computed in 32 bits.
    size_t n() const { return size_t(m.nRows) * m.nColumns; }
    float *f() const { return static_cast<float *>(m.pVir); }
    template <typename T> T *as() const { return static_cast<T *>(m.pVir); }
    // Element i as a double, by the matrix's type.
    double at(size_t i) const
    {
        // A double holds the 8-bit, 16-bit and FLOAT32 values exactly, so callers may compare the
        // result with EXPECT_EQ.
        switch (m.eDataType) {
        case KZ_NPU_CV_DT_UINT8: return as<uint8_t>()[i];
        case KZ_NPU_CV_DT_INT8: return as<int8_t>()[i];
        case KZ_NPU_CV_DT_UINT16: return as<uint16_t>()[i];
        case KZ_NPU_CV_DT_INT16: return as<int16_t>()[i];
        default: return f()[i];
        }
    }
    // Stores v converted to the matrix's type. The conversion drops any fraction and does not
    // saturate, so v must lie in the type's range.
    void set(size_t i, double v)
    {
        switch (m.eDataType) {
        case KZ_NPU_CV_DT_UINT8: as<uint8_t>()[i] = uint8_t(v); break;
        case KZ_NPU_CV_DT_INT8: as<int8_t>()[i] = int8_t(v); break;
        case KZ_NPU_CV_DT_UINT16: as<uint16_t>()[i] = uint16_t(v); break;
        case KZ_NPU_CV_DT_INT16: as<int16_t>()[i] = int16_t(v); break;
        default: f()[i] = float(v);
        }
    }
    // Uniform values in [lo, hi] (integers for integer types), fixed seed.
    void random(double lo, double hi, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(lo, hi);
        // Adding 0.5 and taking the floor rounds to the nearest integer: 254.6 becomes 255 and
        // -3.2 becomes -3, so integer matrices stay within integer bounds lo and hi. The two end
        // values come up about half as often as the others, which is why tests that need corners
        // set them by hand.
        for (size_t i = 0; i < n(); ++i)
            set(i, m.eDataType == KZ_NPU_CV_DT_FLOAT32 ? u(rng) : std::floor(u(rng) + 0.5));
    }
    // The descriptor handed to the library by address. It is public so that tests can pass it,
    // read it and make altered copies.
    KZ_NPU_CV_Matrix2D m{};
};

// Refusal cases: the call, its only line and no task run.
void expectRefusal(const char *func, const std::string &line, const std::function<int()> &call)
{
    // The capture has to exist before the call to see its output. onlyLine gives an empty string
    // for no line or several, so the match below also fails when a refusal logs twice. The callers
    // compare the task count themselves after their loop.
    kztest::LogCapture log;
    EXPECT_EQ(static_cast<uint32_t>(call()), kRefused);
    EXPECT_TRUE(cvtest::matchesLine(cvtest::onlyLine(log), func, cvtest::lit(line + "\n"))) << cvtest::onlyLine(log);
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class MatrixOps : public OpsTest {};

// ---- Laplacian ------------------------------------------------------------

// The kernel context's leading fields.
struct LaplacianContextView {
    // Laid over the opaque context by a cast, so the order and types of these fields must follow
    // the library's own structure. A change there makes the checks below read the wrong bytes.
    void *kernel_vir;
    uint64_t kernel_phy;
    int32_t kernel_size;
    KZ_NPU_CV_LaplacianParams params;
};

// The correlation of the kernel with the matrix padded by zeros, saturated.
std::vector<int32_t> laplacianLoop(const Mat &src, const int8_t *k, bool is_signed)
{
    // Signed sizes, because the neighbour coordinates below go down to -1 at the top and left
    // edges.
    const int R = int(src.m.nRows), C = int(src.m.nColumns);
    std::vector<int32_t> out(size_t(R) * C);
    for (int y = 0; y < R; ++y)
        for (int x = 0; x < C; ++x) {
            int32_t acc = 0;
            for (int w = 0; w < 9; ++w) {
                // Index w walks the kernel row by row around the centre: w = 5 gives row offset 0
                // and column offset +1, the right-hand neighbour. The kernel is not flipped.
                // Neighbours outside the matrix are skipped, which equals padding with zeros.
                const int yy = y - 1 + w / 3, xx = x - 1 + w % 3;
                if (yy >= 0 && yy < R && xx >= 0 && xx < C)
                    acc += k[w] * int32_t(src.as<uint8_t>()[size_t(yy) * C + xx]);
            }
            // With the kernels below the sum stays within 16 x 255 = 4080 in size, so the clamp
            // that takes effect is the one at 0 for UINT16: a lone 255 under the Laplacian's
            // centre gives -2040, stored as 0 there and kept in INT16.
            out[size_t(y) * C + x] = is_signed ? std::clamp(acc, -32768, 32767) : std::clamp(acc, 0, 65535);
        }
    return out;
}

// A kernel in row order, with the name shown in the failure trace.
struct Kernel {
    const char *name;
    int8_t k[9];
};
// The Laplacian sums to 0, the identity must return the source unchanged, and the edge kernel
// changes sign when mirrored, so it tells a correlation from a flipped convolution. Keep the edge
// kernel last: the single-case run picks it by its index.
const Kernel kKernels[] = {
    {"laplacian", {1, 1, 1, 1, -8, 1, 1, 1, 1}},
    {"identity", {0, 0, 0, 0, 1, 0, 0, 0, 0}},
    {"signed edge", {-1, 0, 1, -2, 0, 2, -1, 0, 1}},
};

// Every kernel into both types, or (`one`) the last kernel into INT16.
void runLaplacianCases(KZ_NPU_SDK_EX_MODEL_TYPE_T type, uint32_t rows, uint32_t cols, int expectedConvs,
                       bool one = false)
{
    // One source serves all the cases, seeded from its shape so that a failure can be repeated.
    Mat src(rows, cols, KZ_NPU_CV_DT_UINT8);
    src.random(0, 255, rows * 7 + cols);
    for (const Kernel &k : kKernels)
        for (KZ_NPU_CV_DataType dt : {KZ_NPU_CV_DT_UINT16, KZ_NPU_CV_DT_INT16}) {
            // The kernel is recognised by its address in the table, which works because the loop
            // variable is a reference and not a copy.
            if (one && (&k != &kKernels[2] || dt != KZ_NPU_CV_DT_INT16))
                continue;
            SCOPED_TRACE(std::string(k.name) + (dt == KZ_NPU_CV_DT_INT16 ? " INT16" : " UINT16"));
            Mat dst(rows, cols, dt);
            // A null context in each case makes the call build the weights for this kernel instead
            // of finding those of the previous one.
            KZ_NPU_CV_LaplacianContext ctx = nullptr;
            KZ_NPU_CV_LaplacianParams p;
            std::memcpy(p.as8Kernel, k.k, 9);
            ASSERT_EQ(KZ_NPU_CV_Laplacian(&ctx, type, &src.m, &dst.m, &p), 0);
            const auto want = laplacianLoop(src, k.k, dt == KZ_NPU_CV_DT_INT16);
            // Counts the mismatches but keeps only the first position, so a broken strip gives one
            // message and not thousands. With no mismatch, first stays 0, still a valid index.
            size_t bad = 0, first = 0;
            for (size_t i = 0; i < want.size(); ++i)
                if (dst.at(i) != want[i] && bad++ == 0)
                    first = i;
            EXPECT_EQ(bad, 0u) << "first at row " << first / cols << " column " << first % cols << ": " << dst.at(first)
                               << " for " << want[first];
            // Correct values alone would not show how the work was divided. Counting the
            // convolution commands of the recorded task proves that the matrix was cut into the
            // expected number of pieces.
            int convs = 0;
            const ni::VortexModel model = taskModel();
            for (const ni::Cmd *c : commands(model))
                convs += c->has_conv();
            EXPECT_EQ(convs, expectedConvs);
            // Released inside the loop, as the next case declares a new handle.
            KZ_NPU_CV_DestroyLaplacianContext(ctx);
        }
}

// Runs three kernels into two types. The strip width leaves 2080 - 2048 = 32 columns for the
// second strip, so each task has two convolutions, and a mistake at the seam would show around
// column 2048.
TEST_F(MatrixOps, LaplacianKernelsOverSeveralStrips)
{
    // 2080 columns: a strip of 2048 and one of 32 that recomputes the 8
    // columns before it.
    runLaplacianCases(kType0, 4, 2080, 2);
}

TEST_F(MatrixOps, LaplacianKernelsOverSeveralBlocks)
{
    // By the figures below, 72 rows take 72 x 2048 x 14 = 2,064,384 bytes and fit in 2 MiB
    // (2,097,152), while 74 rows would take 2,121,728 and do not.
    KZ_NATIVE_ONLY("a 150,000-pixel convolution on the simulated unit");
    // The first partition's on-chip memory holds 72 rows of 2048 at 14
    // bytes a pixel: 74 rows are two blocks that overlap by a row.
    hardMode(3);
    // The last argument limits the run to the edge kernel into INT16, whose signed results also
    // show a wrong row at the seam between blocks.
    runLaplacianCases(kType5, 74, 2048, 2, true);
}

// Follows one context through its life: built by the first call, kept for equal or absent weights,
// rebuilt for different ones and released at the end. The block count shows that a rebuild
// replaces the old buffer and does not add one.
TEST_F(MatrixOps, LaplacianContextIsKeptForItsWeightsAndRebuiltForOthers)
{
    Mat src(2, 32, KZ_NPU_CV_DT_UINT8), dst(2, 32, KZ_NPU_CV_DT_INT16);
    KZ_NPU_CV_LaplacianParams lap{{1, 1, 1, 1, -8, 1, 1, 1, 1}}, edge{{-1, 0, 1, -2, 0, 2, -1, 0, 1}};
    KZ_NPU_CV_LaplacianContext ctx = nullptr;
    // Taken after the two matrices are allocated, so whatever comes on top of it belongs to the
    // context.
    const uint32_t held = cvtest::heldBlocks();
    ASSERT_EQ(KZ_NPU_CV_Laplacian(&ctx, kType0, &src.m, &dst.m, &lap), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(cvtest::heldBlocks(), held + 1);
    const auto *view = static_cast<const LaplacianContextView *>(ctx);
    // The two floats read further down start at byte 2304, which leaves 32 bytes from there to the
    // end.
    EXPECT_EQ(view->kernel_size, 2336);
    // w_j = k(8 - j) + 128 in slices of bit pairs: 129 everywhere but 120
    // in the middle; the sum of the weights is 0.
    const auto *bytes = static_cast<const uint8_t *>(view->kernel_vir);
    // Slice p starts at byte 72 x p and holds bit pair p of each weight, written twice in a
    // nibble, hence the factor 5. For 129 (binary 10 00 00 01) the nibbles are 5, 0, 0 and 0xA
    // from p = 0 up; for 120 (01 11 10 00) they are 0, 0xA, 0xF and 5.
    for (int j = 0; j < 9; ++j) {
        const int w = j == 4 ? 120 : 129;
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ(bytes[72 * p + 8 * j] & 0xF, ((w >> (2 * p)) & 3) * 5) << "j " << j << " p " << p;
        // The other three nibbles in the last slice equal what a weight of 0 gives: 0 + 128 has 2
        // as its top bit pair, and 2 x 5 = 0xA.
        EXPECT_EQ(bytes[216 + 8 * j] >> 4, 0xA);
        EXPECT_EQ(bytes[217 + 8 * j], 0xAA);
    }
    // Copied out with memcpy, since the buffer is viewed as bytes and should not be read through a
    // float pointer. The first float is the sum of the weights, 8 x 1 - 8 = 0.
    float floats[2];
    std::memcpy(floats, bytes + 2304, sizeof floats);
    EXPECT_EQ(floats[0], 0.0f);
    EXPECT_EQ(floats[1], 0.5f);

    // The same weights and no weights keep the buffer; others replace it.
    const uint64_t phy = view->kernel_phy;
    ASSERT_EQ(KZ_NPU_CV_Laplacian(&ctx, kType0, &src.m, &dst.m, &lap), 0);
    // Null weights are accepted here because the context already has some. With a context still
    // null the same argument is refused, as the last refusal case shows.
    ASSERT_EQ(KZ_NPU_CV_Laplacian(&ctx, kType0, &src.m, &dst.m, nullptr), 0);
    EXPECT_EQ(static_cast<const LaplacianContextView *>(ctx)->kernel_phy, phy);
    ASSERT_EQ(KZ_NPU_CV_Laplacian(&ctx, kType0, &src.m, &dst.m, &edge), 0);
    // Read again from the handle, so the checks do not depend on the structure staying at its old
    // address.
    view = static_cast<const LaplacianContextView *>(ctx);
    EXPECT_EQ(std::memcmp(view->params.as8Kernel, edge.as8Kernel, 9), 0);
    EXPECT_EQ(cvtest::heldBlocks(), held + 1);
    // The edge weights cancel as well: -1 + 1 - 2 + 2 - 1 + 1 = 0.
    float s;
    std::memcpy(&s, static_cast<const uint8_t *>(view->kernel_vir) + 2304, sizeof s);
    EXPECT_EQ(s, 0.0f);
    KZ_NPU_CV_DestroyLaplacianContext(ctx);
    // Destroying a null context must be harmless.
    KZ_NPU_CV_DestroyLaplacianContext(nullptr);
    EXPECT_EQ(cvtest::heldBlocks(), held);
}

// Each case departs from a valid call in one respect and names the exact line it must log. The
// numbers printed for types are the enumeration's values: 9 for FLOAT32, 3 for UINT16.
TEST_F(MatrixOps, LaplacianRefusals)
{
    Mat src(2, 32, KZ_NPU_CV_DT_UINT8), dst(2, 32, KZ_NPU_CV_DT_UINT16), small(2, 30, KZ_NPU_CV_DT_UINT8),
        small_d(2, 30, KZ_NPU_CV_DT_UINT16), odd(4, 33, KZ_NPU_CV_DT_UINT8), odd_d(4, 33, KZ_NPU_CV_DT_UINT16),
        f32(2, 32), tall(4, 32, KZ_NPU_CV_DT_UINT16);
    // Copies the descriptor only. It shares dst's memory and differs in the physical address
    // alone.
    KZ_NPU_CV_Matrix2D noPhy = dst.m;
    noPhy.pPhy = 0;
    KZ_NPU_CV_LaplacianParams p{{0, 0, 0, 0, 1, 0, 0, 0, 0}};
    // Stays null through the whole table. The last case depends on that, because missing weights
    // are refused only while the context has none.
    KZ_NPU_CV_LaplacianContext ctx = nullptr;
    struct Case {
        const char *name;
        KZ_NPU_CV_LaplacianContext *ctx;
        int type, hard;
        const KZ_NPU_CV_Matrix2D *src;
        KZ_NPU_CV_Matrix2D *dst;
        KZ_NPU_CV_LaplacianParams *p;
        const char *line;
    } cases[] = {
        {"context", nullptr, 0, 0, &src.m, &dst.m, &p, "Laplacian context is NULL."},
        {"matrix", &ctx, 0, 0, &src.m, nullptr, &p, "Input matrix is NULL."},
        {"physical", &ctx, 0, 0, &src.m, &noPhy, &p, "Input matrix physical address is 0."},
        {"shapes", &ctx, 0, 0, &src.m, &tall.m, &p, "Invalid param: src matrix (2x32), dst matrix (4x32)."},
        {"odd", &ctx, 0, 0, &odd.m, &odd_d.m, &p, "Invalid param: matrix (4x33) must be 2-aligned."},
        {"small", &ctx, 0, 0, &small.m, &small_d.m, &p, "Invalid param: matrix (2x30) must be no less than 2x32."},
        {"types", &ctx, 0, 0, &f32.m, &dst.m, &p,
         "Invalid param: src matrix data type (9) must be UINT8, dst matrix data type (3) must be UINT16 or INT16."},
        {"mode", &ctx, 5, 0, &src.m, &dst.m, &p,
         "NPU hard mode and virtual npu mode 1 are mismatched for the KZ_NPU_CV_Laplacian!"},
        {"no weights", &ctx, 0, 0, &src.m, &dst.m, nullptr, "Laplacian param is NULL."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before each call because the mode check compares it with the requested model type:
        // type 5 does not go with hard mode 0.
        hardMode(c.hard);
        expectRefusal("KZ_NPU_CV_Laplacian", c.line, [&] {
            return KZ_NPU_CV_Laplacian(c.ctx, KZ_NPU_SDK_EX_MODEL_TYPE_T(c.type), c.src, c.dst, c.p);
        });
    }
    // A refused call must not leave a half-made context behind.
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

// ---- matrix products ---------------------------------------------------------

// scale x A x B^T in double precision; 8-bit inputs read as INT8.
std::vector<double> productLoop(const Mat &A, const Mat &B, double scale)
{
    // The library takes B already transposed, so both matrices have K columns and N is B's row
    // count. Element (i, j) is the dot product of row i of A and row j of B.
    const size_t M = A.m.nRows, K = A.m.nColumns, N = B.m.nRows;
    // Reinterprets the byte without changing its bits: 200 is read as 200 - 256 = -56.
    auto elem = [](const Mat &m, size_t i) {
        return m.m.eDataType == KZ_NPU_CV_DT_UINT8 ? double(int8_t(m.as<uint8_t>()[i])) : m.at(i);
    };
    std::vector<double> c(M * N);
    for (size_t i = 0; i < M; ++i)
        for (size_t j = 0; j < N; ++j) {
            double s = 0;
            for (size_t k = 0; k < K; ++k)
                s += elem(A, i * K + k) * elem(B, j * K + k);
            c[i * N + j] = scale * s;
        }
    return c;
}

// Worst |C - want| relative to the largest |want|.
double worstRelative(const Mat &C, const std::vector<double> &want)
{
    // The tiny starting value keeps the division defined when the expected values are all zero. A
    // result of exactly 0 means that no element differs, which is how the integer products are
    // tested for equality.
    double big = 1e-30, worst = 0;
    for (double w : want)
        big = std::max(big, std::fabs(w));
    for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, std::fabs(C.at(i) - want[i]));
    return worst / big;
}

// Covers sizes that fill whole tiles and sizes that need padding. The integer ranges keep the sums
// inside INT16: at most 33 x 20 x 20 = 13,200 for INT8, and 8 x 56 x 56 = 25,088 for the bytes
// from 200 to 220 read as -56 to -36.
TEST_F(MatrixOps, MatMulOfEachTypeAgainstTheLoop)
{
    struct Case {
        const char *name;
        uint32_t M, K, N;
        KZ_NPU_CV_DataType ab, c;
        double lo, hi;
        float scale;
    } cases[] = {
        {"float, padded K and N", 5, 20, 9, KZ_NPU_CV_DT_FLOAT32, KZ_NPU_CV_DT_FLOAT32, -2, 2, 0.5f},
        {"float, whole tiles", 8, 32, 16, KZ_NPU_CV_DT_FLOAT32, KZ_NPU_CV_DT_FLOAT32, -1, 1, 1.0f},
        {"int8", 4, 33, 17, KZ_NPU_CV_DT_INT8, KZ_NPU_CV_DT_INT16, -20, 20, 1.0f},
        // UINT8 is multiplied as INT8: 200 acts as -56.
        {"uint8 as int8", 6, 8, 8, KZ_NPU_CV_DT_UINT8, KZ_NPU_CV_DT_INT16, 200, 220, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // B has N rows and K columns, the transposed layout that the multiply expects.
        Mat A(c.M, c.K, c.ab), B(c.N, c.K, c.ab), C(c.M, c.N, c.c);
        // Different seeds, so that a product which read the same operand twice would not pass.
        A.random(c.lo, c.hi, 1);
        B.random(c.lo, c.hi, 2);
        ASSERT_EQ(KZ_NPU_CV_MatMul(kType0, c.scale, &A.m, &B.m, &C.m), 0);
        const auto want = productLoop(A, B, c.scale);
        // FLOAT32 results may differ by rounding; the integer products have to be exact.
        if (c.c == KZ_NPU_CV_DT_FLOAT32)
            EXPECT_LE(worstRelative(C, want), 1e-5);
        else
            EXPECT_EQ(worstRelative(C, want), 0.0);
    }
    // Each of the four products fits in a single task.
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 4u);
}

TEST_F(MatrixOps, MatMulRowChunksAreTasksInRowOrder)
{
    KZ_NATIVE_ONLY("three million-element products on the simulated unit");
    // N = 600 caps a chunk at 65535 / 600 = 109 rows: 109, 109 and 32.
    Mat A(250, 12), B(600, 12), C(250, 600);
    A.random(-1, 1, 3);
    B.random(-1, 1, 4);
    ASSERT_EQ(KZ_NPU_CV_MatMul(kType0, 2.0f, &A.m, &B.m, &C.m), 0);
    EXPECT_LE(worstRelative(C, productLoop(A, B, 2.0)), 1e-5);
    ASSERT_EQ(KZ_NPU_HOST_CvTaskCount(), 3u);
    // A row of C is 600 FLOAT32, 2400 bytes. The second task must therefore start 109 x 2400 =
    // 261,600 bytes into C and the third 218 x 2400 = 523,200.
    const uint64_t rowBytes = 600 * 4;
    const uint64_t firstRows[] = {0, 109, 218};
    for (int t = 0; t < 3; ++t) {
        // Gathers the destination address of each store in the task. The order of the stores does
        // not matter, because only the lowest address, the start of the chunk, is compared.
        std::vector<uint64_t> stores;
        const ni::VortexModel model = taskModel(t);
        for (const ni::Cmd *c : commands(model))
            if (c->has_st())
                stores.push_back(c->st().to_ddr().addr(0));
        ASSERT_FALSE(stores.empty());
        // The addresses in the commands are 0x40000000 below the physical ones, so the offset is
        // added back before the comparison.
        EXPECT_EQ(*std::min_element(stores.begin(), stores.end()) + 0x40000000u, C.m.pPhy + firstRows[t] * rowBytes)
            << "task " << t;
    }
}

TEST_F(MatrixOps, MatMulSplitsABLargerThanHalfTheOnChipMemory)
{
    KZ_NATIVE_ONLY("half a million products on the simulated unit");
    // 16,400 rows of 16 FLOAT32 are over half of the first partition's
    // 2 MiB: blocks of 16,384 rows, then one of 16.
    hardMode(3);
    // B takes 16,400 x 16 x 4 = 1,049,600 bytes, just over the half at 1,048,576, and 16,384 rows
    // fill that half exactly. A stays at two rows to keep the product small.
    Mat A(2, 16), B(16400, 16), C(2, 16400);
    A.random(-1, 1, 81);
    B.random(-1, 1, 82);
    ASSERT_EQ(KZ_NPU_CV_MatMul(kType5, 1.0f, &A.m, &B.m, &C.m), 0);
    EXPECT_LE(worstRelative(C, productLoop(A, B, 1.0)), 1e-5);
    // One multiply command for each block of B.
    int products = 0;
    const ni::VortexModel m = taskModel();
    for (const ni::Cmd *c : commands(m))
        products += c->has_mv();
    EXPECT_EQ(products, 2);
}

// Checks the optional transposes of both operands and the buffers that the context keeps for them.
// The multiply wants B transposed, but this call takes matrices as they are named here, so the
// references Aref, Ar and Br are transposed by hand for productLoop.
TEST_F(MatrixOps, SgemmTransposesIntoItsContext)
{
    Mat At(12, 5), B(7, 12), D(5, 7), Aref(5, 12), At20(20, 5), Bt20(20, 7), Ar(5, 20), Br(7, 20), D2(5, 7);
    At.random(-1, 1, 5);
    B.random(-1, 1, 7);
    At20.random(-1, 1, 8);
    Bt20.random(-1, 1, 9);
    // Row i of Aref is column i of At: element (i, k) comes from position k x 5 + i.
    for (uint32_t i = 0; i < 5; ++i)
        for (uint32_t k = 0; k < 12; ++k)
            Aref.f()[i * 12 + k] = At.f()[k * 5 + i];
    for (uint32_t k = 0; k < 20; ++k) {
        for (uint32_t i = 0; i < 5; ++i)
            Ar.f()[i * 20 + k] = At20.f()[k * 5 + i];
        for (uint32_t j = 0; j < 7; ++j)
            Br.f()[j * 20 + k] = Bt20.f()[k * 7 + j];
    }
    // Counted after the ten matrices exist, so that the differences below are the context's
    // buffers.
    const uint32_t held = cvtest::heldBlocks();
    // op(A) = At^T (5 x 12) by B (7 x 12); C is not read, beta not used.
    void *ctx = nullptr;
    // Passing null for C together with a beta of 3 shows that neither affects the result.
    ASSERT_EQ(KZ_NPU_CV_Sgemm(&ctx, kType0, 1, 0, 1.5f, &At.m, &B.m, 3.0f, nullptr, &D.m), 0);
    ASSERT_NE(ctx, nullptr);
    // The context begins with the descriptor of A's transposed buffer, view[0]. The pointer is
    // used again after later calls, so the context structure has to stay in place while its
    // buffers change.
    const auto *view = static_cast<const KZ_NPU_CV_Matrix2D *>(ctx);
    EXPECT_LE(worstRelative(D, productLoop(Aref, B, 1.5)), 1e-5);
    const uint64_t bufferA = view[0].pPhy;
    // The same shapes again keep the buffer; both flags on other shapes
    // make both.
    ASSERT_EQ(KZ_NPU_CV_Sgemm(&ctx, kType0, 1, 0, 1.0f, &At.m, &B.m, 0.0f, nullptr, &D.m), 0);
    EXPECT_EQ(view[0].pPhy, bufferA);
    // Only A is transposed so far, which accounts for one buffer.
    EXPECT_EQ(cvtest::heldBlocks(), held + 1);
    ASSERT_EQ(KZ_NPU_CV_Sgemm(&ctx, kType0, 1, 1, -1.0f, &At20.m, &Bt20.m, 0.0f, &D.m, &D2.m), 0);
    EXPECT_LE(worstRelative(D2, productLoop(Ar, Br, -1.0)), 1e-5);
    // A's buffer now has the new shape, 5 x 20 in place of 5 x 12. The count below rises by one
    // and not two, because the old buffer of A was replaced and only B's is additional.
    EXPECT_EQ(view[0].nRows, 5u);
    EXPECT_EQ(view[0].nColumns, 20u);
    EXPECT_EQ(cvtest::heldBlocks(), held + 2);
    // A product the multiply refuses ends the call; the buffers stay.
    EXPECT_EQ(
        static_cast<uint32_t>(KZ_NPU_CV_Sgemm(&ctx, kType0, 1, 1, 1.0f, &At20.m, &Bt20.m, 0.0f, nullptr, &Aref.m)),
        kRefused);
    EXPECT_EQ(cvtest::heldBlocks(), held + 2);
    // Gives back the context with both buffers; the last count confirms it.
    KZ_NPU_CV_DestroySgemmContext(ctx);
    KZ_NPU_CV_DestroySgemmContext(nullptr);
    EXPECT_EQ(cvtest::heldBlocks(), held);
}

TEST_F(MatrixOps, MatMulAndSgemmRefusals)
{
    // C needs as many columns as B has rows, 8, so the 4 x 9 matrix is the wrong shape. The empty
    // matrices have a valid address and fail on their size alone.
    Mat A(4, 16), B(8, 16), C(4, 8), Cbad(4, 9), U8(4, 16, KZ_NPU_CV_DT_UINT8), empty(0, 16), emptyC(0, 8);
    KZ_NPU_CV_Matrix2D noPhy = C.m;
    noPhy.pPhy = 0;
    void *ctx = nullptr;
    struct MatMulCase {
        const char *name;
        int type, hard;
        const KZ_NPU_CV_Matrix2D *a, *b;
        KZ_NPU_CV_Matrix2D *c;
        const char *line;
    } mm[] = {
        {"null", 0, 0, &A.m, nullptr, &C.m, "Input matrix is NULL."},
        {"physical", 0, 0, &A.m, &B.m, &noPhy, "Input matrix physical address is 0."},
        {"shapes", 0, 0, &A.m, &B.m, &Cbad.m, "Invalide param: matrix A(4x16), matrix B(8x16), matrix C(4x9)."},
        {"empty", 0, 0, &empty.m, &B.m, &emptyC.m, "Invalide param: matrix A(0x16), matrix B(8x16), matrix C(0x8)."},
        {"mode", 5, 0, &A.m, &B.m, &C.m,
         "NPU hard mode and virtual npu mode 1 are mismatched for the KZ_NPU_CV_MatMul!"},
        {"vnpu 2", 6, 3, &A.m, &B.m, &C.m, "Unsupported vnpu 112 for the KZ_NPU_CV_MatMul!"},
    };
    // The last two cases tell two refusals apart: type 5 disagrees with hard mode 0, while type 6
    // agrees with hard mode 3 but names a partition the multiply does not support.
    for (const MatMulCase &c : mm) {
        SCOPED_TRACE(c.name);
        hardMode(c.hard);
        expectRefusal("KZ_NPU_CV_MatMul", c.line,
                      [&] { return KZ_NPU_CV_MatMul(KZ_NPU_SDK_EX_MODEL_TYPE_T(c.type), 1.0f, c.a, c.b, c.c); });
    }
    // The last case above left hard mode 3 set, and the cases below use type 0.
    hardMode(0);
    struct SgemmCase {
        const char *name;
        void **ctx;
        const KZ_NPU_CV_Matrix2D *a;
        KZ_NPU_CV_Matrix2D *d;
        const char *line;
    } sg[] = {
        {"context", nullptr, &A.m, &C.m, "KZ_NPU_CV_Sgemm context is NULL."},
        {"null", &ctx, nullptr, &C.m, "Input matrix pointer is null."},
        {"physical", &ctx, &A.m, &noPhy, "Input matrix physical address is 0."},
        {"types", &ctx, &U8.m, &C.m, "Invalide matrix data type: matrix A(1), matrix B(9), matrix D(9)."},
    };
    // Neither transpose flag is set, so no case has a reason to create a buffer, and the context
    // must still be null afterwards.
    for (const SgemmCase &c : sg) {
        SCOPED_TRACE(c.name);
        expectRefusal("KZ_NPU_CV_Sgemm", c.line,
                      [&] { return KZ_NPU_CV_Sgemm(c.ctx, kType0, 0, 0, 1.0f, c.a, &B.m, 0.0f, nullptr, c.d); });
    }
    EXPECT_EQ(ctx, nullptr);
    // A type pair the unit has no product for ends as an internal error.
    Mat I16(4, 16, KZ_NPU_CV_DT_INT16);
    // INT16 by FLOAT32 passes the shape and address checks and ends in the same code as the
    // refusals. Its log line is not compared here.
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_CV_MatMul(kType0, 1.0f, &I16.m, &B.m, &C.m)), kRefused);
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

// src0 x src1 / 128: the FMA stage truncates the quotient, the blend rounds
// half up; both saturate to dst's type.
int32_t hadamard(int32_t a, int32_t m, bool rounded, bool dst_signed)
{
    // Worked in 64 bits and narrowed after the clamp. The two modes differ at p = 64, which
    // truncates to 0 but rounds to 1, and at p = -65, which truncates to 0 but gives (-65 + 64) >>
    // 7 = -1. At p = -64 rounding half up gives 0, where rounding away from zero would give -1.
    const int64_t p = int64_t(a) * m;
    int64_t q;
    if (rounded)
        q = (p + 64) >> 7; // floor(p / 128 + 1/2)
    else
        q = p / 128; // toward zero
    return int32_t(dst_signed ? std::clamp<int64_t>(q, -32768, 32767) : std::clamp<int64_t>(q, 0, 65535));
}

// Runs the twelve combinations of path, source type and destination type. The rounding depends on
// the unit that does the work, so the same inputs may differ by one between paths, and each path
// is held to its own rule.
TEST_F(MatrixOps, HadamardProductOnBothUnits)
{
    // Hard mode and model type together select the path; rounded says which quotient it must
    // produce.
    struct Path {
        const char *name;
        int hard, type;
        bool rounded;
    } paths[] = {{"DMA unit", 3, 5, false}, {"warp unit", 0, 0, true}, {"second partition", 3, 6, true}};
    for (const Path &path : paths)
        for (KZ_NPU_CV_DataType t0 : {KZ_NPU_CV_DT_UINT16, KZ_NPU_CV_DT_INT16})
            for (KZ_NPU_CV_DataType td : {KZ_NPU_CV_DT_UINT16, KZ_NPU_CV_DT_INT16}) {
                SCOPED_TRACE(std::string(path.name) + " " + std::to_string(t0) + " " + std::to_string(td));
                hardMode(path.hard);
                Mat s0(4, 48, t0), s1(4, 48, KZ_NPU_CV_DT_UINT8), d(4, 48, td);
                if (t0 == KZ_NPU_CV_DT_INT16)
                    s0.random(-32768, 32767, 11);
                else
                    s0.random(0, 65535, 12);
                s1.random(0, 255, 13);
                // The corners of the ranges.
                s0.set(0, t0 == KZ_NPU_CV_DT_INT16 ? -32768 : 65535);
                // 65535 x 255 / 128 is about 130,558 and saturates to 65535 or 32767. -32768 x 255
                // / 128 is -65,280 and saturates to -32768 or 0.
                s1.set(0, 255);
                s0.set(1, t0 == KZ_NPU_CV_DT_INT16 ? -1 : 1);
                // Products of 64 and -64 are exactly half of the divisor, the point where
                // truncating and rounding half up part: 1 x 64 gives 0 on the first path and 1 on
                // the others, and -1 x 64 gives 0 on all three.
                s1.set(1, 64);
                ASSERT_EQ(KZ_NPU_CV_HadamardProduct(KZ_NPU_SDK_EX_MODEL_TYPE_T(path.type), &s0.m, &s1.m, &d.m), 0);
                size_t bad = 0, first = 0;
                // Compares all 192 elements but reports the inputs of the first wrong one only.
                for (size_t i = 0; i < d.n(); ++i) {
                    const int32_t want =
                        hadamard(int32_t(s0.at(i)), int32_t(s1.at(i)), path.rounded, td == KZ_NPU_CV_DT_INT16);
                    if (d.at(i) != want && bad++ == 0)
                        first = i;
                }
                EXPECT_EQ(bad, 0u) << s0.at(first) << " x " << s1.at(first) << " gave " << d.at(first);
            }
}

TEST_F(MatrixOps, HadamardProductRefusals)
{
    // The matrices come in sets of equal shape, so that the alignment and width cases get past the
    // check that the three shapes agree. The 1 x 64 set holds as many elements as 2 x 32 and is
    // still refused for its odd row count.
    Mat a(2, 32, KZ_NPU_CV_DT_INT16), m(2, 32, KZ_NPU_CV_DT_UINT8), d(2, 32, KZ_NPU_CV_DT_INT16),
        a30(2, 30, KZ_NPU_CV_DT_INT16), m30(2, 30, KZ_NPU_CV_DT_UINT8), d30(2, 30, KZ_NPU_CV_DT_INT16),
        a3(3, 32, KZ_NPU_CV_DT_INT16), m3(3, 32, KZ_NPU_CV_DT_UINT8), d3(3, 32, KZ_NPU_CV_DT_INT16),
        a1(1, 64, KZ_NPU_CV_DT_INT16), m1(1, 64, KZ_NPU_CV_DT_UINT8), d1(1, 64, KZ_NPU_CV_DT_INT16),
        m16(2, 32, KZ_NPU_CV_DT_UINT16), wide(2, 64, KZ_NPU_CV_DT_INT16);
    KZ_NPU_CV_Matrix2D noPhy = d.m;
    noPhy.pPhy = 0;
    // There is no hard mode field: the table runs in the mode the test starts with, which the last
    // case needs in order to mismatch type 5.
    struct Case {
        const char *name;
        int type;
        KZ_NPU_CV_Matrix2D *a, *m, *d;
        const char *line;
    } cases[] = {
        {"null", 0, &a.m, nullptr, &d.m, "Input matrix is NULL."},
        {"physical", 0, &a.m, &m.m, &noPhy, "Input matrix physical address is 0."},
        {"shapes", 0, &a.m, &m.m, &wide.m, "Invalid param: src0 matrix (2x32), src1 matrix (2x32), dst matrix (2x64)."},
        {"odd rows", 0, &a3.m, &m3.m, &d3.m, "Invalid param: matrix (3x32) must be 2-aligned."},
        {"narrow", 0, &a30.m, &m30.m, &d30.m, "Invalid param: matrix (2x30) must be no less than 2x32."},
        {"one row", 0, &a1.m, &m1.m, &d1.m, "Invalid param: matrix (1x64) must be 2-aligned."},
        {"types", 0, &a.m, &m16.m, &d.m,
         "Invalid param: src0 matrix data type (4) must be UINT16 or INT16, src1 matrix data type (3) must be UINT8, "
         "dst matrix data type (4) must be UINT16 or INT16."},
        {"mode", 5, &a.m, &m.m, &d.m,
         "NPU hard mode and virtual npu mode 1 are mismatched for the KZ_NPU_CV_HadamardProduct!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectRefusal("KZ_NPU_CV_HadamardProduct", c.line,
                      [&] { return KZ_NPU_CV_HadamardProduct(KZ_NPU_SDK_EX_MODEL_TYPE_T(c.type), c.a, c.m, c.d); });
    }
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

// A transpose only moves values, so the comparison allows no tolerance. The shapes include a
// single element, squares, and sizes that are not multiples of 4.
TEST_F(MatrixOps, TransposeIsExactForEveryShape)
{
    const std::pair<uint32_t, uint32_t> shapes[] = {{1, 1}, {3, 5}, {5, 3}, {4, 4}, {8, 12}, {13, 7}, {6, 33}};
    for (const auto &s : shapes) {
        SCOPED_TRACE(std::to_string(s.first) + " x " + std::to_string(s.second));
        // Destination rows and columns are swapped, hence the index j x rows + i when reading it
        // back.
        Mat src(s.first, s.second), dst(s.second, s.first);
        src.random(-100, 100, s.first * 31 + s.second);
        ASSERT_EQ(KZ_NPU_CV_Transpose(kType0, &src.m, &dst.m), 0);
        for (uint32_t i = 0; i < s.first; ++i)
            for (uint32_t j = 0; j < s.second; ++j)
                ASSERT_EQ(dst.f()[j * s.first + i], src.f()[i * s.second + j]) << i << ", " << j;
    }
    Mat a(3, 5), b(5, 3), wrong(3, 5), u8(5, 3, KZ_NPU_CV_DT_UINT8);
    // A virtual address is required here as well as a physical one, and each is blanked in its own
    // copy of the descriptor.
    KZ_NPU_CV_Matrix2D noPhy = b.m, noVir = b.m;
    noPhy.pPhy = 0;
    noVir.pVir = nullptr;
    struct Case {
        const char *name;
        KZ_NPU_CV_Matrix2D *dst;
        const char *line;
    } cases[] = {
        {"null", nullptr, "Input matrix is NULL."},
        {"physical", &noPhy, "Input matrix physical address is 0."},
        {"virtual", &noVir, "Input matrix virtual address is nullptr."},
        {"types", &u8.m, "Invalide matrix data type: matrix A(9), matrix B(1)."},
        {"shapes", &wrong.m, "Invalid param: src matrix (3x5), dst matrix (3x5)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectRefusal("KZ_NPU_CV_Transpose", c.line, [&] { return KZ_NPU_CV_Transpose(kType0, &a.m, c.dst); });
    }
    // The count covers the seven accepted transposes as well as the refusals, so the operation
    // submits no NPU task.
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

// ---- L2 normalisation and correlation -----------------------------------------

TEST_F(MatrixOps, L2NormalizeAgainstTheLoopWithItsContext)
{
    void *ctx = nullptr;
    // A 2 x 32 matrix of ones: 1 / 8 everywhere.
    Mat ones(2, 32), out(2, 32), zeros(2, 32), zout(2, 32);
    // Taken while the context is null; the matrices made inside the loop below are freed before
    // the count is compared again.
    const uint32_t held = cvtest::heldBlocks();
    for (size_t i = 0; i < ones.n(); ++i)
        ones.f()[i] = 1.0f;
    // The squares of 64 ones sum to 64, the norm is 8, and 1 / 8 is exact in binary, so the
    // results are compared for equality.
    ASSERT_EQ(KZ_NPU_CV_L2Normalize(&ctx, kType0, &ones.m, &out.m), 0);
    ASSERT_NE(ctx, nullptr);
    for (size_t i = 0; i < out.n(); ++i)
        ASSERT_EQ(out.f()[i], 0.125f);
    // The context is itself a matrix descriptor, with room for 100 partial sums.
    const KZ_NPU_CV_Matrix2D *sums = static_cast<const KZ_NPU_CV_Matrix2D *>(ctx);
    EXPECT_EQ(sums->nRows * sums->nColumns, 100u);
    const uint64_t phy = sums->pPhy;
    // Random matrices reuse it.
    for (const auto &shape : {std::pair<uint32_t, uint32_t>{6, 40}, {4, 64}}) {
        Mat src(shape.first, shape.second), dst(shape.first, shape.second);
        src.random(-3, 3, shape.second);
        ASSERT_EQ(KZ_NPU_CV_L2Normalize(&ctx, kType0, &src.m, &dst.m), 0);
        // The reference sums in double precision, so the tolerance is left to the rounding of the
        // operation under test.
        double ss = 0;
        for (size_t i = 0; i < src.n(); ++i)
            ss += double(src.f()[i]) * src.f()[i];
        const double norm = std::sqrt(ss);
        for (size_t i = 0; i < src.n(); ++i)
            ASSERT_NEAR(dst.f()[i], src.f()[i] / norm, 1e-5) << i;
    }
    // The same address after two other shapes means that the buffer was reused and not made anew.
    EXPECT_EQ(sums->pPhy, phy);
    // A matrix of zeros normalises to zeros, not to NaN.
    for (size_t i = 0; i < zout.n(); ++i)
        zout.f()[i] = 7.0f;
    // The output was filled with 7 first, so a call that returned without writing would not pass
    // for one that wrote zeros.
    ASSERT_EQ(KZ_NPU_CV_L2Normalize(&ctx, kType0, &zeros.m, &zout.m), 0);
    for (size_t i = 0; i < zout.n(); ++i)
        ASSERT_EQ(zout.f()[i], 0.0f) << i;
    EXPECT_EQ(cvtest::heldBlocks(), held + 1);
    KZ_NPU_CV_DestroyL2NormalizeContext(static_cast<KZ_NPU_CV_Matrix2D *>(ctx));
    KZ_NPU_CV_DestroyL2NormalizeContext(nullptr);
    EXPECT_EQ(cvtest::heldBlocks(), held);
}

TEST_F(MatrixOps, L2NormalizeGrowsAContextWithoutRoomForItsBlocks)
{
    // Rows of 8200 are two blocks (8192 columns and 8); a context of one
    // element is made again with room, never written past.
    Mat src(2, 8200), dst(2, 8200);
    const uint32_t held = cvtest::heldBlocks();
    // Builds by hand a context that is valid but too small. The call may replace its buffer, and
    // the destroy function takes the whole structure at the end.
    auto *ctx = static_cast<KZ_NPU_CV_Matrix2D *>(std::calloc(1, sizeof(KZ_NPU_CV_Matrix2D)));
    // Room for a single FLOAT32, while two blocks need two sums.
    ASSERT_EQ(KZ_SYS_MemAlloc(&ctx->pPhy, &ctx->pVir, 4, 128, "test"), 0);
    ctx->nRows = ctx->nColumns = 1;
    ctx->eDataType = KZ_NPU_CV_DT_FLOAT32;
    src.random(-1, 1, 21);
    void *c = ctx;
    ASSERT_EQ(KZ_NPU_CV_L2Normalize(&c, kType0, &src.m, &dst.m), 0);
    // The structure stays where it was; only its buffer and shape change, to the usual 1 x 100.
    EXPECT_EQ(c, ctx);
    EXPECT_EQ(ctx->nRows, 1u);
    EXPECT_EQ(ctx->nColumns, 100u);
    double ss = 0;
    for (size_t i = 0; i < src.n(); ++i)
        ss += double(src.f()[i]) * src.f()[i];
    // Samples about 170 of the 16,400 elements. The stride of 97 shares no factor with the row
    // width, so the samples fall in different columns, and the first row's second block is covered
    // by neighbouring ones.
    for (size_t i = 0; i < src.n(); i += 97)
        ASSERT_NEAR(dst.f()[i], src.f()[i] / std::sqrt(ss), 1e-5) << i;
    // Still one block more than before: the 4-byte buffer was released when the larger one was
    // made.
    EXPECT_EQ(cvtest::heldBlocks(), held + 1);
    KZ_NPU_CV_DestroyL2NormalizeContext(ctx);
    EXPECT_EQ(cvtest::heldBlocks(), held);
}

TEST_F(MatrixOps, BlocksOfTheFmaStageHoldAtMost65536Results)
{
    // 10 rows of 8192 fit the on-chip memory in one block of 81,920
    // elements, more than one FMA command writes.
    hardMode(3);
    // 10 x 8192 = 81,920 elements exceed the 65,536 of one command, so the rows have to be divided
    // although memory alone would not force it.
    Mat src(10, 8192), dst(10, 8192);
    src.random(-1, 1, 71);
    void *ctx = nullptr;
    ASSERT_EQ(KZ_NPU_CV_L2Normalize(&ctx, kType5, &src.m, &dst.m), 0);
    double ss = 0;
    for (size_t i = 0; i < src.n(); ++i)
        ss += double(src.f()[i]) * src.f()[i];
    // An odd stride shares no factor with 8192, so the samples spread over the columns and reach
    // both sides of the point where the block is divided.
    for (size_t i = 0; i < src.n(); i += 101)
        ASSERT_NEAR(dst.f()[i], src.f()[i] / std::sqrt(ss), 1e-5) << i;
    KZ_NPU_CV_DestroyL2NormalizeContext(static_cast<KZ_NPU_CV_Matrix2D *>(ctx));
    // The product on the DMA unit likewise.
    Mat a(10, 8192, KZ_NPU_CV_DT_UINT16), m(10, 8192, KZ_NPU_CV_DT_UINT8), d(10, 8192, KZ_NPU_CV_DT_UINT16);
    a.random(0, 65535, 72);
    m.random(0, 255, 73);
    // Type 5 in hard mode 3 is the path that truncates, so the expected value is computed without
    // rounding and for an unsigned destination.
    ASSERT_EQ(KZ_NPU_CV_HadamardProduct(kType5, &a.m, &m.m, &d.m), 0);
    for (size_t i = 0; i < d.n(); i += 37)
        ASSERT_EQ(d.at(i), hadamard(int32_t(a.at(i)), int32_t(m.at(i)), false, false)) << i;
}

TEST_F(MatrixOps, L2NormalizeRefusals)
{
    // Both matrices of the odd and narrow pairs have the same shape, so these cases get past the
    // shape comparison. The narrow one has an even row count and fails on its width.
    Mat a(2, 32), b(2, 32), tall(4, 32), odd(3, 32), odd_d(3, 32), narrow(2, 16), narrow_d(2, 16),
        u8(2, 32, KZ_NPU_CV_DT_UINT8);
    KZ_NPU_CV_Matrix2D noPhy = b.m;
    noPhy.pPhy = 0;
    void *ctx = nullptr;
    struct Case {
        const char *name;
        void **ctx;
        int type, hard;
        const KZ_NPU_CV_Matrix2D *src;
        KZ_NPU_CV_Matrix2D *dst;
        const char *line;
    } cases[] = {
        {"null", &ctx, 0, 0, &a.m, nullptr, "Input matrix is NULL."},
        {"context", nullptr, 0, 0, &a.m, &b.m, "Input context is NULL."},
        {"physical", &ctx, 0, 0, &a.m, &noPhy, "Input matrix physical address is 0."},
        {"shapes", &ctx, 0, 0, &a.m, &tall.m, "Invalid param: src matrix (2x32), dst matrix (4x32)."},
        {"odd", &ctx, 0, 0, &odd.m, &odd_d.m, "Invalid param: matrix (3x32) must be 2-aligned."},
        {"narrow", &ctx, 0, 0, &narrow.m, &narrow_d.m, "Invalid param: matrix (2x16) must be no less than 2x32."},
        {"types", &ctx, 0, 0, &u8.m, &b.m,
         "Invalid param: src matrix data type (1) must be FLOAT32, dst matrix data type (9) must be FLOAT32."},
        {"mode", &ctx, 5, 0, &a.m, &b.m,
         "NPU hard mode and virtual npu mode 1 are mismatched for the KZ_NPU_CV_L2Normalize!"},
        {"vnpu 2", &ctx, 6, 3, &a.m, &b.m, "Unsupported vnpu 112 for the KZ_NPU_CV_L2Normalize!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hardMode(c.hard);
        expectRefusal("KZ_NPU_CV_L2Normalize", c.line,
                      [&] { return KZ_NPU_CV_L2Normalize(c.ctx, KZ_NPU_SDK_EX_MODEL_TYPE_T(c.type), c.src, c.dst); });
    }
    // None of the refusals may create the context for the partial sums.
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

TEST_F(MatrixOps, NccSumsAgainstTheLoop)
{
    // 90 x 100: padded to 16 columns and 2 rows inside its block.
    Img a(KZ_NPU_CV_FDT_GRAY, 100, 90), b(KZ_NPU_CV_FDT_GRAY, 100, 90), ones(KZ_NPU_CV_FDT_GRAY, 100, 90, 0, 1);
    a.set(picture(100, 90, 1, 0));
    b.set(picture(100, 90, 1, 3));
    // The reference in exact 64-bit integers, in the order the call reports: the sum of products,
    // then the sums of squares of the first and the second image.
    auto loop = [](const Img &x, const Img &y, int64_t *r) {
        r[0] = r[1] = r[2] = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            r[0] += int64_t(x.data()[i]) * y.data()[i];
            r[1] += int64_t(x.data()[i]) * x.data()[i];
            r[2] += int64_t(y.data()[i]) * y.data()[i];
        }
    };
    // Starts at -1, a value that no sum of squares can have, so an entry left unwritten would be
    // noticed.
    int64_t got[3] = {-1, -1, -1}, want[3];
    ASSERT_EQ(KZ_NPU_CV_NCC(kType0, &a.img, &b.img, got), 0);
    loop(a, b, want);
    // A block's sums are single precision: exact up to 2^24, then within
    // the rounding of 9,000 additions.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(double(got[i]), double(want[i]), 1e-4 * double(want[i])) << i;
    // An image with itself: three equal sums; the sums start again at 0.
    ASSERT_EQ(KZ_NPU_CV_NCC(kType0, &a.img, &a.img, got), 0);
    // The three sums run over identical data, so they must agree exactly, even where each differs
    // slightly from the integer reference.
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[1], got[2]);
    loop(a, a, want);
    EXPECT_NEAR(double(got[0]), double(want[0]), 1e-4 * double(want[0]));
    // 100 x 90 ones give 9000 for each sum, far below 2^24 and therefore exact.
    ASSERT_EQ(KZ_NPU_CV_NCC(kType0, &ones.img, &ones.img, got), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(got[i], 9000) << i;
    // Small sums are exact: a 16 x 8 patch of values below 16.
    Img p(KZ_NPU_CV_FDT_GRAY, 16, 8), q(KZ_NPU_CV_FDT_GRAY, 16, 8);
    // Values stay at or below 15, so a sum over 128 pixels is at most 128 x 225 = 28,800, well
    // inside the range where single precision holds integers exactly.
    for (size_t i = 0; i < p.size(); ++i) {
        p.data()[i] = uint8_t(i % 16);
        q.data()[i] = uint8_t((i * 5) % 13);
    }
    ASSERT_EQ(KZ_NPU_CV_NCC(kType0, &p.img, &q.img, got), 0);
    loop(p, q, want);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(got[i], want[i]) << i;
}

TEST_F(MatrixOps, NccFailedBlockEndsTheCallWithItsResult)
{
    Img a(KZ_NPU_CV_FDT_GRAY, 64, 4), b(KZ_NPU_CV_FDT_GRAY, 64, 4);
    a.set(picture(64, 4, 1, 0));
    b.set(picture(64, 4, 1, 1));
    // Makes the first run of a task fail with a code of its own, so that the test can tell a
    // passed-on result from the library's parameter error.
    KZ_NPU_HOST_FailCall(KZ_NPU_HOST_OP_CV_RUN, 0, int32_t(0x80060040));
    int64_t got[3] = {5, 5, 5};
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_CV_NCC(kType0, &a.img, &b.img, got)), 0x80060040u);
    // The entry was 5 before the call: the sums are cleared before the first block runs, so a
    // failed call does not leave the caller's old value there.
    EXPECT_EQ(got[0], 0);
}

TEST_F(MatrixOps, NccRefusals)
{
    Img a(KZ_NPU_CV_FDT_GRAY, 64, 4), b(KZ_NPU_CV_FDT_GRAY, 64, 4), tall(KZ_NPU_CV_FDT_GRAY, 64, 6);
    // Here the virtual address is checked as well, in addition to the physical one.
    KZ_NPU_CV_Image noPhy = b.img, noVir = b.img;
    noPhy.pPhy = 0;
    noVir.pVir = nullptr;
    // Handed to the cases that need a result array; the first case passes null in its place.
    int64_t r[3] = {7, 7, 7};
    struct Case {
        const char *name;
        int type;
        KZ_NPU_CV_Image *b;
        int64_t *r;
        const char *line;
    } cases[] = {
        {"null", 0, &b.img, nullptr, "Input image is NULL."},
        {"physical", 0, &noPhy, r, "Input image physical address is 0."},
        {"virtual", 0, &noVir, r, "Input image virtual address is nullptr."},
        {"heights", 0, &tall.img, r, "Invalid param: src image (4x64), dst image (6x64)."},
        {"mode", 5, &b.img, r, "Unsupported vnpu 112 for the KZ_NPU_CV_NCC!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectRefusal("KZ_NPU_CV_NCC", c.line,
                      [&] { return KZ_NPU_CV_NCC(KZ_NPU_SDK_EX_MODEL_TYPE_T(c.type), &a.img, c.b, c.r); });
    }
    // The second partition passes the check but has no FMA stage of unit 3:
    // the command builder ends the call as an internal error.
    hardMode(3);
    // Only the code is checked here, because the error arises after the parameter checks.
    EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_CV_NCC(kType6, &a.img, &b.img, r)), kRefused);
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

// ---- row statistics ------------------------------------------------------------

// The statistic of row r over its real columns; positions of the first
// extreme.
double statsLoop(const Mat &src, int method, uint32_t r)
{
    // The methods are 0 for the sum, 1 and 2 for the maximum and its position, 3 and 4 for the
    // minimum and its position. The strict comparisons keep the first of several equal extremes,
    // and starting from column 0 makes the loop right for negative rows too.
    const uint32_t C = src.m.nColumns;
    double best = src.at(size_t(r) * C), sum = 0;
    uint32_t at = 0;
    for (uint32_t c = 0; c < C; ++c) {
        const double v = src.at(size_t(r) * C + c);
        sum += v;
        if ((method <= 2 && v > best) || (method >= 3 && v < best)) {
            best = v;
            at = c;
        }
    }
    switch (method) {
    case 0: return sum;
    case 2:
    case 4: return at;
    default: return best;
    }
}

// Runs five types, three shapes and five methods. The FLOAT32 values are all negative, so a row
// padded with zeros would give a wrong maximum, and the integer types use their full range.
TEST_F(MatrixOps, StatsOfEveryMethodAndTypeAgainstTheLoop)
{
    struct Type {
        KZ_NPU_CV_DataType t;
        double lo, hi;
    } types[] = {{KZ_NPU_CV_DT_UINT8, 0, 255},
                 {KZ_NPU_CV_DT_INT8, -128, 127},
                 {KZ_NPU_CV_DT_UINT16, 0, 65535},
                 {KZ_NPU_CV_DT_INT16, -32768, 32767},
                 {KZ_NPU_CV_DT_FLOAT32, -1000, -1}};
    // 20 columns repeat 12 of their own in the added ones, 5 columns need
    // three moves; 3 rows get an added row.
    const std::pair<uint32_t, uint32_t> shapes[] = {{3, 20}, {4, 5}, {2, 48}};
    // Advanced for each matrix, so no two of them share their random values.
    unsigned seed = 40;
    for (const Type &ty : types)
        for (const auto &shape : shapes) {
            Mat src(shape.first, shape.second, ty.t);
            src.random(ty.lo, ty.hi, ++seed);
            // A row of few values has ties: the first occurrence counts.
            for (uint32_t c = 0; c < shape.second; ++c)
                src.set(c, ty.lo + double((c * 7) % 3));
            // Row 0 now reads lo, lo + 1, lo + 2, lo and so on, as (c x 7) % 3 cycles through 0,
            // 1, 2. Its first maximum is at column 2 and its first minimum at column 0, which are
            // the positions methods 2 and 4 must return.
            for (int method = 0; method <= 4; ++method) {
                SCOPED_TRACE("type " + std::to_string(ty.t) + ", " + std::to_string(shape.first) + " x " +
                             std::to_string(shape.second) + ", method " + std::to_string(method));
                // The result type follows the method: FLOAT32 for a sum, UINT16 for a position,
                // and the source's own type for an extreme.
                const KZ_NPU_CV_DataType dt = method == 0                    ? KZ_NPU_CV_DT_FLOAT32
                                              : (method == 2 || method == 4) ? KZ_NPU_CV_DT_UINT16
                                                                             : ty.t;
                Mat dst(shape.first, 1, dt);
                ASSERT_EQ(KZ_NPU_CV_Stats(kType0, method, &src.m, &dst.m), 0);
                for (uint32_t r = 0; r < shape.first; ++r) {
                    const double want = statsLoop(src, method, r);
                    // Integer sums are compared exactly: the largest possible, 48 x 65535 =
                    // 3,145,680, is below 2^24 and fits FLOAT32. Sums of FLOAT32 elements may
                    // round.
                    if (ty.t == KZ_NPU_CV_DT_FLOAT32 && method == 0)
                        EXPECT_NEAR(dst.at(r), want, 1e-3 * std::fabs(want)) << "row " << r;
                    else
                        EXPECT_EQ(dst.at(r), want) << "row " << r;
                }
            }
        }
}

TEST_F(MatrixOps, StatsRefusals)
{
    // The destination must have one column and as many rows as the source, so 4 x 2 and 5 x 1 each
    // break one half of that rule.
    Mat src(4, 20, KZ_NPU_CV_DT_UINT8), dst(4, 1, KZ_NPU_CV_DT_UINT8), two(4, 2, KZ_NPU_CV_DT_UINT8),
        rows(5, 1, KZ_NPU_CV_DT_UINT8), wide(2, 8200, KZ_NPU_CV_DT_UINT8), wide_d(2, 1, KZ_NPU_CV_DT_FLOAT32);
    KZ_NPU_CV_Matrix2D noPhy = dst.m, noVir = dst.m;
    noPhy.pPhy = 0;
    noVir.pVir = nullptr;
    struct Case {
        const char *name;
        int type, hard;
        KZ_NPU_CV_Matrix2D *src, *dst;
        const char *line;
    } cases[] = {
        {"null", 0, 0, &src.m, nullptr, "Input matrix is NULL."},
        {"physical", 0, 0, &src.m, &noPhy, "Input matrix physical address is 0."},
        {"virtual", 0, 0, &src.m, &noVir, "Input matrix virtual address is nullptr."},
        {"two columns", 0, 0, &src.m, &two.m, "Invalid param: src matrix (4x20), dst matrix (4x2)."},
        {"rows", 0, 0, &src.m, &rows.m, "Invalid param: src matrix (4x20), dst matrix (5x1)."},
        {"wider than a row range", 0, 0, &wide.m, &wide_d.m,
         "Invalid param: src matrix width (8200) is above the limit (8192)."},
        {"mode", 5, 0, &src.m, &dst.m, "NPU hard mode and virtual npu mode 1 are mismatched for the KZ_NPU_CV_Stats!"},
        {"vnpu 2", 6, 3, &src.m, &dst.m, "Unsupported vnpu 112 for the KZ_NPU_CV_Stats!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hardMode(c.hard);
        expectRefusal("KZ_NPU_CV_Stats", c.line,
                      [&] { return KZ_NPU_CV_Stats(KZ_NPU_SDK_EX_MODEL_TYPE_T(c.type), 1, c.src, c.dst); });
    }
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
    // The equal-value statistic and methods outside the enumeration have no
    // function on the unit: the compilation refuses them.
    hardMode(0);
    // The inputs are the valid pair from above, so the method number alone causes the error.
    for (int method : {5, 6, -1}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(static_cast<uint32_t>(KZ_NPU_CV_Stats(kType0, method, &src.m, &dst.m)), kRefused);
    }
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

// ---- softmax and variance ---------------------------------------------------------

TEST_F(MatrixOps, SoftmaxOfEachRowAgainstDoublePrecision)
{
    const std::pair<uint32_t, uint32_t> shapes[] = {{4, 20}, {3, 32}, {5, 5}, {2, 100}};
    for (const auto &shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.first) + " x " + std::to_string(shape.second));
        Mat src(shape.first, shape.second), dst(shape.first, shape.second);
        src.random(-8, 8, shape.second);
        // The other values are within [-8, 8], so this one lies at most 58 below the maximum and
        // stays inside the curve's 60.
        src.set(0, -50); // far below the row's maximum, inside the curve
        ASSERT_EQ(KZ_NPU_CV_Softmax(kType0, &src.m, &dst.m), 0);
        const uint32_t C = shape.second;
        for (uint32_t r = 0; r < shape.first; ++r) {
            // Subtracting the row's maximum leaves exponents at or below 0 and does not change the
            // quotient. The largest term is then 1, so the sum is at least 1 and cannot overflow
            // or vanish.
            double mx = -1e30, sum = 0, got = 0;
            for (uint32_t c = 0; c < C; ++c)
                mx = std::max(mx, double(src.f()[r * C + c]));
            for (uint32_t c = 0; c < C; ++c)
                sum += std::exp(double(src.f()[r * C + c]) - mx);
            for (uint32_t c = 0; c < C; ++c) {
                // The absolute part of the tolerance is for very small results: near e^-58 one per
                // cent would be far finer than the unit can resolve.
                const double want = std::exp(double(src.f()[r * C + c]) - mx) / sum;
                // 257 points over [-60, 0]: linear pieces of 0.23 hold
                // e^x within 0.7 %.
                EXPECT_NEAR(dst.f()[r * C + c], want, 0.01 * want + 2e-5) << r << ", " << c;
                got += dst.f()[r * C + c];
            }
            // Checks the row as a whole, because many small errors in one direction could each
            // pass on their own.
            EXPECT_NEAR(got, 1.0, 0.01) << "row " << r;
        }
    }
}

TEST_F(MatrixOps, SoftmaxRefusals)
{
    // The 8200-column pair matches in shape and type, so that it is refused for its width alone.
    Mat a(2, 16), b(2, 16), tall(3, 16), u8(2, 16, KZ_NPU_CV_DT_UINT8), wide(1, 8200), wide_d(1, 8200);
    KZ_NPU_CV_Matrix2D noPhy = b.m, noVir = b.m;
    noPhy.pPhy = 0;
    noVir.pVir = nullptr;
    struct Case {
        const char *name;
        int type, hard;
        const KZ_NPU_CV_Matrix2D *src;
        KZ_NPU_CV_Matrix2D *dst;
        const char *line;
    } cases[] = {
        {"null", 0, 0, &a.m, nullptr, "Input matrix is NULL."},
        {"physical", 0, 0, &a.m, &noPhy, "Input matrix physical address is 0."},
        {"virtual", 0, 0, &a.m, &noVir, "Input matrix virtual address is nullptr."},
        {"types", 0, 0, &a.m, &u8.m, "Invalide matrix data type: matrix A(9), matrix B(1)."},
        {"shapes", 0, 0, &a.m, &tall.m, "Invalid param: src matrix (2x16), dst matrix (3x16)."},
        {"wider than a row range", 0, 0, &wide.m, &wide_d.m,
         "Invalid param: src matrix width (8200) is above the limit (8192)."},
        {"mode", 5, 0, &a.m, &b.m, "NPU hard mode and virtual npu mode 1 are mismatched for the KZ_NPU_CV_Softmax!"},
        {"vnpu 2", 6, 3, &a.m, &b.m, "Unsupported vnpu 112 for the KZ_NPU_CV_Softmax!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hardMode(c.hard);
        expectRefusal("KZ_NPU_CV_Softmax", c.line,
                      [&] { return KZ_NPU_CV_Softmax(KZ_NPU_SDK_EX_MODEL_TYPE_T(c.type), c.src, c.dst); });
    }
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

// Variance over the whole population: the squared deviations are divided by n, not n - 1. The
// matrix must have at least one element.
double varianceLoop(const Mat &src)
{
    double mean = 0, ss = 0;
    for (size_t i = 0; i < src.n(); ++i)
        mean += src.at(i);
    mean /= double(src.n());
    for (size_t i = 0; i < src.n(); ++i)
        ss += (src.at(i) - mean) * (src.at(i) - mean);
    return ss / double(src.n());
}

TEST_F(MatrixOps, VarianceAgainstTheTwoPassLoop)
{
    Mat result(1, 1);
    Mat pair(1, 2, KZ_NPU_CV_DT_UINT8);
    // The pair is 0 and 2: the mean is 1 and the variance (1 + 1) / 2 = 1. Dividing by n - 1 would
    // give 2, so this small case settles which definition applies.
    pair.set(1, 2);
    ASSERT_EQ(KZ_NPU_CV_Variance(kType0, &pair.m, &result.m), 0);
    EXPECT_FLOAT_EQ(result.f()[0], 1.0f);
    Mat constant(6, 40, KZ_NPU_CV_DT_UINT8);
    for (size_t i = 0; i < constant.n(); ++i)
        constant.set(i, 77);
    ASSERT_EQ(KZ_NPU_CV_Variance(kType0, &constant.m, &result.m), 0);
    // The expected value is 0, so the tolerance is absolute; a relative one would allow no
    // rounding at all.
    EXPECT_NEAR(result.f()[0], 0.0f, 1e-3);
    Mat src(37, 50, KZ_NPU_CV_DT_UINT8);
    src.random(0, 255, 77);
    ASSERT_EQ(KZ_NPU_CV_Variance(kType0, &src.m, &result.m), 0);
    EXPECT_NEAR(result.f()[0], varianceLoop(src), 1e-4 * varianceLoop(src));
    // The result may be any matrix with room for one FLOAT32.
    Mat bytes(1, 4, KZ_NPU_CV_DT_UINT8);
    ASSERT_EQ(KZ_NPU_CV_Variance(kType0, &pair.m, &bytes.m), 0);
    float v;
    // The matrix is declared as four UINT8, so the FLOAT32 written there is copied out as bytes.
    std::memcpy(&v, bytes.m.pVir, 4);
    EXPECT_FLOAT_EQ(v, 1.0f);
}

TEST_F(MatrixOps, VarianceOfMoreThanSixtyFourBlocks)
{
    KZ_NATIVE_ONLY("two million elements through two tasks on the simulated unit");
    // 125 rows of 16385 in the first partition: the squared deviations are
    // summed in 65 blocks, past the 64 sums of a fixed temporary.
    hardMode(3);
    // 125 x 16385 = 2,048,125 elements; the relative tolerance is ten times that of the small
    // matrix above.
    Mat src(125, 16385, KZ_NPU_CV_DT_UINT8), result(1, 1);
    src.random(0, 255, 99);
    ASSERT_EQ(KZ_NPU_CV_Variance(kType5, &src.m, &result.m), 0);
    EXPECT_NEAR(result.f()[0], varianceLoop(src), 1e-3 * varianceLoop(src));
    int stores = 0;
    // Index 1 is the second of the two tasks, the one that sums the squared deviations.
    const ni::VortexModel second = taskModel(1);
    for (const ni::Cmd *c : commands(second))
        stores += c->has_st();
    // One store for each block's sum.
    EXPECT_EQ(stores, 65);
}

TEST_F(MatrixOps, VarianceRefusals)
{
    // The last matrix describes a single UINT16, 2 bytes, which is too little for the result. The
    // check goes by the shape and type in the descriptor, not by the 4 bytes that Mat allocates at
    // least.
    Mat src(2, 32, KZ_NPU_CV_DT_UINT8), result(1, 1), f32(2, 32), empty(0, 32, KZ_NPU_CV_DT_UINT8),
        tiny(1, 1, KZ_NPU_CV_DT_UINT16);
    KZ_NPU_CV_Matrix2D noPhy = result.m, noVir = result.m;
    noPhy.pPhy = 0;
    noVir.pVir = nullptr;
    struct Case {
        const char *name;
        int type, hard;
        const KZ_NPU_CV_Matrix2D *src;
        KZ_NPU_CV_Matrix2D *result;
        const char *line;
    } cases[] = {
        {"null", 0, 0, &src.m, nullptr, "Input matrix is NULL."},
        {"physical", 0, 0, &src.m, &noPhy, "Input matrix physical address is 0."},
        {"virtual", 0, 0, &src.m, &noVir, "Input matrix virtual address is nullptr."},
        {"type", 0, 0, &f32.m, &result.m, "only support data type uint8 for variance."},
        {"mode", 5, 0, &src.m, &result.m,
         "NPU hard mode and virtual npu mode 1 are mismatched for the KZ_NPU_CV_Variance!"},
        {"vnpu 2", 6, 3, &src.m, &result.m, "Unsupported vnpu 112 for the KZ_NPU_CV_Variance!"},
        {"empty", 0, 0, &empty.m, &result.m, "Invalid param: src matrix (0x32) is empty."},
        {"result too small", 0, 0, &src.m, &tiny.m,
         "Invalid param: result matrix (1x1) of data type (3) cannot hold one FLOAT32."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hardMode(c.hard);
        expectRefusal("KZ_NPU_CV_Variance", c.line,
                      [&] { return KZ_NPU_CV_Variance(KZ_NPU_SDK_EX_MODEL_TYPE_T(c.type), c.src, c.result); });
    }
    // Still the constructor's zero, so the refused call did not write to the result.
    EXPECT_EQ(tiny.as<uint16_t>()[0], 0);
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

// The runner's programs no operator calls: affine, row-wise arithmetic
// (with the exponential after it) and row statistics.
TEST_F(MatrixOps, DataUniformProgramsAgainstTheLoop)
{
    const uint32_t R = 5, C = 20;
    // The exponential's curve covers [-60, 0]: its operand keeps a - v below 0.
    Mat src(R, C), v(R, 1), vbig(R, 1);
    // With src at most 4 and vbig at least 4.5, a - v lies between -10 and -0.5. The values of v
    // start at 0.5, so the division below does not meet a zero divisor.
    src.random(-4, 4, 61);
    v.random(0.5, 2, 62);
    vbig.random(4.5, 6, 63);
    // Makes a new runner for each program, lets the caller add its commands and then runs the
    // task, so no command carries over from one case to the next.
    auto run = [](const std::function<void(npu_cv::DataUniformRunner &)> &fill) {
        npu_cv::DataUniformRunner r(npu_cv::NPU_MODE_FULL);
        fill(r);
        return r.run_npu_cv_task(false);
    };
    npu_cv::tensor_info_t s = npu_cv::make_tensor_from_matrix(&src.m), vt = npu_cv::make_tensor_from_matrix(&v.m),
                          vb = npu_cv::make_tensor_from_matrix(&vbig.m);
    {
        // The affine program: 2 x a + 1 for each element.
        Mat dst(R, C);
        npu_cv::tensor_info_t d = npu_cv::make_tensor_from_matrix(&dst.m);
        ASSERT_EQ(run([&](npu_cv::DataUniformRunner &r) { r.insert_cmd(s, 2.0f, 1.0f, d); }), 0);
        for (size_t i = 0; i < src.n(); ++i)
            ASSERT_FLOAT_EQ(dst.f()[i], 2.0f * src.f()[i] + 1.0f) << i;
    }
    // Five rows are padded to 16: the divisor's added rows hold 1. The
    // curve's values are 16-bit steps of its range (1.5e-5).
    for (int op = 0; op <= 3; ++op) {
        // Five programs run in all: the four operations, and the subtraction again with the
        // exponential. The others are left out because their results would fall outside the
        // curve's range.
        for (bool curve : {false, true}) {
            if (curve && op != 1)
                continue;
            SCOPED_TRACE("op " + std::to_string(op) + (curve ? " with the exponential" : ""));
            Mat dst(R, C);
            npu_cv::tensor_info_t d = npu_cv::make_tensor_from_matrix(&dst.m);
            ASSERT_EQ(run([&](npu_cv::DataUniformRunner &r) {
                          if (curve)
                              r.insert_cmd_arith_drc(s, vb, d, op);
                          else
                              r.insert_cmd_arith(s, vt, d, op);
                      }),
                      0);
            for (uint32_t y = 0; y < R; ++y)
                for (uint32_t x = 0; x < C; ++x) {
                    // The second operand has one value for each row, so it is indexed by y alone.
                    const float a = src.f()[y * C + x], b = (curve ? vbig : v).f()[y];
                    const float want = op == 0 ? a + b : op == 1 ? a - b : op == 2 ? a * b : a / b;
                    // Compared with the exponential of the plain difference. The absolute part
                    // allows for the 16-bit steps, which outweigh the relative part when the value
                    // is small: for -10, one per cent of e^-10 is only about 4.5e-7.
                    if (curve)
                        ASSERT_NEAR(dst.f()[y * C + x], std::exp(want), 0.01 * std::exp(want) + 4e-5) << y << ", " << x;
                    else
                        ASSERT_FLOAT_EQ(dst.f()[y * C + x], want) << y << ", " << x;
                }
        }
    }
    // One maximum for each row, in a single column.
    Mat rowMax(R, 1);
    npu_cv::tensor_info_t m = npu_cv::make_tensor_from_matrix(&rowMax.m);
    ASSERT_EQ(run([&](npu_cv::DataUniformRunner &r) { EXPECT_EQ(r.insert_cmd_stats_v2(s, m, npu_cv::STATS_MAX), 1); }),
              0);
    // The maximum is one of the row's own elements, so it must match exactly.
    for (uint32_t y = 0; y < R; ++y)
        EXPECT_EQ(rowMax.f()[y], *std::max_element(src.f() + y * C, src.f() + (y + 1) * C)) << y;
}

} // namespace
