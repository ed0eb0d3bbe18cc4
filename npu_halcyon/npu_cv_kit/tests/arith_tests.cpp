// The threshold and the element-wise matrix operators on the simulated NPU
// against plain loops, their refusals, contexts and the kernel encoding.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "conv_kernel_encoder.h"
#include "kz_sys_host.h"
#include "kz_test.h"
#include "ops_test_util.h"
#include "thresh_runner.h"

namespace {

using namespace opstest;

// The calls return a signed int, so results are cast to uint32_t before they are compared with
// this.
constexpr uint32_t kRefused = KZ_ERR_NPU_CV_PARAM;
// Type 0 is used without setting a hard mode. Type 6 needs hardMode(3), and without it the
// threshold call reports a mismatch.
const auto kType0 = KZ_NPU_SDK_EX_MODEL_TYPE_T(0);
const auto kType6 = KZ_NPU_SDK_EX_MODEL_TYPE_T(6);

// The default of 4 stands for FLOAT32, the only other type these tests use.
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

// A matrix in contiguous memory with typed element access.
class Mat {
public:
    // The size has to be known before the body runs, because the allocation uses it. Memory starts
    // as zeros, so an output element that was not written reads as 0. The descriptor m is filled
    // last, as it needs both addresses.
    Mat(KZ_NPU_CV_DataType t, uint32_t rows, uint32_t cols) : size_(size_t(rows) * cols * bytesOf(t))
    {
        EXPECT_EQ(KZ_SYS_MemAlloc(&phy_, &vir_, uint32_t(size_), 128, "test"), 0);
        std::memset(vir_, 0, size_);
        m = {vir_, phy_, rows, cols, t};
    }
    ~Mat() { KZ_SYS_MemFree(phy_, vir_); }
    // The destructor frees the block, so a copy would free it a second time.
    Mat(const Mat &) = delete;
    Mat &operator=(const Mat &) = delete;
    size_t count() const { return size_t(m.nRows) * m.nColumns; }
    // A double holds each value of these element types exactly, so the tests can compare results
    // with == and no tolerance.
    double get(size_t i) const
    {
        const uint8_t *p = static_cast<const uint8_t *>(vir_);
        switch (m.eDataType) {
        case KZ_NPU_CV_DT_UINT8: return p[i];
        case KZ_NPU_CV_DT_INT8: return int8_t(p[i]);
        case KZ_NPU_CV_DT_UINT16: return reinterpret_cast<const uint16_t *>(p)[i];
        case KZ_NPU_CV_DT_INT16: return reinterpret_cast<const int16_t *>(p)[i];
        default: return reinterpret_cast<const float *>(p)[i];
        }
    }
    // The casts drop any fraction, and v must lie within the type's range, since an out-of-range
    // conversion from floating point is undefined. Callers clamp or generate in range first.
    void set(size_t i, double v)
    {
        uint8_t *p = static_cast<uint8_t *>(vir_);
        switch (m.eDataType) {
        case KZ_NPU_CV_DT_UINT8: p[i] = uint8_t(v); break;
        case KZ_NPU_CV_DT_INT8: p[i] = uint8_t(int8_t(v)); break;
        case KZ_NPU_CV_DT_UINT16: reinterpret_cast<uint16_t *>(p)[i] = uint16_t(v); break;
        case KZ_NPU_CV_DT_INT16: reinterpret_cast<int16_t *>(p)[i] = int16_t(v); break;
        default: reinterpret_cast<float *>(p)[i] = float(v); break;
        }
    }
    // Public because the library calls take its address; it points into memory owned by this
    // object and must not outlive it.
    KZ_NPU_CV_Matrix2D m{};

private:
    void *vir_ = nullptr;
    uint64_t phy_ = 0;
    size_t size_;
};

struct Range {
    double lo, hi;
};
// The last case answers for INT16, and would do so for FLOAT32 too, so it is meant for integer
// types only.
Range rangeOf(KZ_NPU_CV_DataType t)
{
    switch (t) {
    case KZ_NPU_CV_DT_UINT8: return {0, 255};
    case KZ_NPU_CV_DT_INT8: return {-128, 127};
    case KZ_NPU_CV_DT_UINT16: return {0, 65535};
    default: return {-32768, 32767};
    }
}

// Values over the whole range of a type, the thresholds and their
// neighbours among them.
void fillSpread(Mat &a, std::initializer_list<int> special, uint32_t seed)
{
    const Range r = rangeOf(a.m.eDataType);
    std::vector<double> sp;
    // Each threshold is tested with the values one below and one above it, where an off-by-one
    // error would show. Neighbours outside the type are dropped: for 65535 in UINT16 only 65534
    // and 65535 remain.
    for (int s : special)
        for (int d = -1; d <= 1; ++d)
            if (s + d >= r.lo && s + d <= r.hi)
                sp.push_back(s + d);
    sp.push_back(r.lo);
    sp.push_back(r.hi);
    for (size_t i = 0; i < a.count(); ++i) {
        // A linear congruential generator keeps the data the same from run to run for a given
        // seed. The shift by 8 skips its low bits, which have short periods.
        seed = seed * 1103515245u + 12345u;
        // The special values fill the first elements, and the generator's output the rest. The
        // modulus is the number of values in the type, 256 or 65536, so both ends can occur.
        a.set(i, i < sp.size() ? sp[i] : r.lo + double((seed >> 8) % uint32_t(r.hi - r.lo + 1)));
    }
}

class Thresh : public OpsTest {};

// Runs the eight modes over several type pairs and checks each element against a direct reading of
// the rule. One context serves the whole loop, so it also shows that a context made for one type
// pair and mode works for the others.
TEST_F(Thresh, EveryModeAgainstThePlainRule)
{
    // The last two pairs aim at the special branches of make_thresh_curve. A threshold of 65535
    // makes the first position above it 0x10000, which no longer fits in 16 bits: as a single
    // threshold in the sixth pair, and as the upper one of two in the seventh from mode 3 on.
    struct Pair {
        KZ_NPU_CV_DataType s, d;
        int lo, hi, vmin, vmid, vmax;
    } pairs[] = {
        {KZ_NPU_CV_DT_UINT8, KZ_NPU_CV_DT_UINT8, 60, 180, 5, 99, 250},
        {KZ_NPU_CV_DT_UINT16, KZ_NPU_CV_DT_UINT16, 100, 40000, 7, 1234, 65000},
        {KZ_NPU_CV_DT_INT16, KZ_NPU_CV_DT_INT16, -1000, 2000, -32768, 17, 32767},
        {KZ_NPU_CV_DT_UINT8, KZ_NPU_CV_DT_UINT16, 128, 200, 1, 30000, 65535},
        {KZ_NPU_CV_DT_INT16, KZ_NPU_CV_DT_UINT8, -5, 300, 0, 128, 255},
        {KZ_NPU_CV_DT_UINT16, KZ_NPU_CV_DT_UINT16, 65535, 65535, 3, 4, 5}, // nothing above the threshold
        {KZ_NPU_CV_DT_UINT16, KZ_NPU_CV_DT_UINT16, 0, 65535, 3, 4, 5},
    };
    _thresh_context_t *ctx = nullptr;
    for (const Pair &p : pairs)
        for (int mode = 0; mode < 8; ++mode) {
            // Modes 0 and 3 replace each range with a constant. The other modes keep some source
            // values, and these are run only with equal types.
            if (p.s != p.d && mode != 0 && mode != 3)
                continue;
            SCOPED_TRACE("types " + std::to_string(p.s) + "->" + std::to_string(p.d) + " mode " + std::to_string(mode) +
                         " thresholds " + std::to_string(p.lo) + ", " + std::to_string(p.hi));
            Mat src(p.s, 4, 48), dst(p.d, 4, 48);
            // The seed varies with the mode and the threshold, so runs differ in data yet repeat
            // exactly. A negative sum wraps in the cast, which is well defined for unsigned
            // values.
            fillSpread(src, {p.lo, p.hi}, uint32_t(mode * 7 + p.lo));
            KZ_NPU_CV_ThreshParams tp{p.lo, p.hi, p.vmin, p.vmid, p.vmax, mode};
            ASSERT_EQ(KZ_NPU_CV_Thresh(&ctx, kType0, &src.m, &tp, &dst.m), 0);
            const bool two = mode >= 3;
            // Modes 0 to 2 have one threshold. Setting hi to the low one leaves the middle range
            // empty, so the same three-way rule below covers both kinds.
            const int hi = two ? p.hi : p.lo;
            int wrong = 0;
            for (size_t i = 0; i < src.count(); ++i) {
                const double x = src.get(i);
                double want;
                // A value equal to a threshold belongs to the range below it. For the first pair
                // in mode 3, 60 gives 5, 61 and 180 give 99, and 181 gives 250.
                if (x <= p.lo)
                    want = (mode == 1 || mode == 4 || mode == 7) ? x : p.vmin;
                else if (x <= hi)
                    want = mode == 6 ? x : p.vmid;
                else
                    want = (mode == 2 || mode == 5 || mode == 7) ? x : p.vmax;
                // At most three mismatches are reported per run, so that a wrong curve does not
                // flood the output with 192 lines.
                if (dst.get(i) != want && wrong++ < 3)
                    ADD_FAILURE() << "element " << i << ": " << x << " gave " << dst.get(i) << ", not " << want;
            }
        }
    ASSERT_NE(ctx, nullptr);
    // 2304 bytes of encoded kernel and 16 floats of 4 bytes: 2304 + 64 = 2368.
    EXPECT_EQ(ctx->size, 2368);
    KZ_NPU_CV_DestroyThreshContext(ctx);
    // Destroying a null context must do no harm.
    KZ_NPU_CV_DestroyThreshContext(nullptr);
}

// Checks the curve's numbers directly, without the simulated NPU, so a failure here points at
// make_thresh_curve rather than at the commands.
TEST_F(Thresh, CurveTablesOfOneThreshold)
{
    // Mode 0 on UINT16 with LowThresh 100.
    const npu_cv::thresh_curve_t t = npu_cv::make_thresh_curve(100, 100, 11, 0, 22, false, false, false, false, false);
    // The low range ends at 100, so the next one starts at 101. Its lower half ends at 101 / 2 =
    // 50, and the upper range is cut at 101 + (65535 - 101) / 2 = 32818. The fifth start is the
    // filler for unused segments.
    EXPECT_EQ(std::vector<int>(t.start, t.start + 5), (std::vector<int>{0, 50, 101, 32818, 0xffff}));
    // The reciprocals of the four segment lengths: 50 - 0, 101 - 50, 32818 - 101 and 65535 -
    // 32818.
    const double steps[4] = {1 / 50.0, 1 / 51.0, 1 / 32717.0, 1 / 32717.0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(t.step[i], uint32_t(std::floor(0.5 + steps[i] * 4294967296.0))) << i;
    EXPECT_EQ(t.step[4], 0u);
    // Start and end entries of the first two segments, which share one constant.
    for (int i : {0, 1, 16, 17})
        EXPECT_EQ(t.curve[i], 11) << i;
    for (int i : {32, 33, 48, 49, 240, 241, 256})
        EXPECT_EQ(t.curve[i], 22) << i;
    // A signed source shifts the thresholds, a signed destination the values.
    const npu_cv::thresh_curve_t s = npu_cv::make_thresh_curve(-1, -1, -2, 0, 3, false, false, false, true, true);
    // -1 shifted by 0x8000 is 0x7fff, and the range above starts one later. The outputs -2 and 3
    // shift to 0x7ffe and 0x8003.
    EXPECT_EQ(s.start[2], 0x8000);
    EXPECT_EQ(s.curve[0], 0x7ffe);
    EXPECT_EQ(s.curve[256], 0x8003);
}

// Gives each call something to refuse and compares the one log line it leaves, including the name
// of the reporting function. Where a case breaks more than one rule, the expected line shows which
// check comes first.
TEST_F(Thresh, ChecksInTheirOrder)
{
    // Each matrix departs from a valid 2 x 32 one in a single respect: type, row count or column
    // count.
    Mat u8(KZ_NPU_CV_DT_UINT8, 2, 32), u16(KZ_NPU_CV_DT_UINT16, 2, 32), s16(KZ_NPU_CV_DT_INT16, 2, 32),
        f32(KZ_NPU_CV_DT_FLOAT32, 2, 32), odd(KZ_NPU_CV_DT_UINT8, 3, 32), thin(KZ_NPU_CV_DT_UINT8, 2, 30),
        other(KZ_NPU_CV_DT_UINT8, 2, 34);
    // A copy of the descriptor that keeps the virtual address, so that only the physical address
    // can be the reason for the refusal.
    KZ_NPU_CV_Matrix2D noPhy = u8.m;
    noPhy.pPhy = 0;
    using P = KZ_NPU_CV_ThreshParams;
    // func tells the two checking places apart: shapes and addresses are reported by the call
    // itself, and the parameters by _thresh_param_check. The case with 300 for both MidValue and
    // MaxValue expects the middle value to be named, and the mode 1 case with 999 for MinValue and
    // MidValue expects MaxValue, as that mode uses neither of the others.
    struct Case {
        const char *name;
        KZ_NPU_CV_Matrix2D *src, *dst;
        P p;
        const char *func, *line;
    } cases[] = {
        {"null matrix", nullptr, &u8.m, {}, "KZ_NPU_CV_Thresh", "Input matrix is NULL."},
        {"zero address", &u8.m, &noPhy, {}, "KZ_NPU_CV_Thresh", "Input matrix physical address is 0."},
        {"shapes", &u8.m, &other.m, {}, "KZ_NPU_CV_Thresh", "Invalid param: src matrix (2x32), dst matrix (2x34)."},
        {"odd", &odd.m, &odd.m, {}, "KZ_NPU_CV_Thresh", "Invalid param: matrix (3x32) must be 2-aligned."},
        {"narrow", &thin.m, &thin.m, {}, "KZ_NPU_CV_Thresh", "Invalid param: matrix (2x30) must be no less than 2x32."},
        {"mode 8",
         &u8.m,
         &u8.m,
         {0, 0, 0, 0, 0, 8},
         "_thresh_param_check",
         "Invalid param: ThreshMode (8) must be in the range of [0, 7]."},
        {"mode -1",
         &u8.m,
         &u8.m,
         {0, 0, 0, 0, 0, -1},
         "_thresh_param_check",
         "Invalid param: ThreshMode (-1) must be in the range of [0, 7]."},
        {"float",
         &f32.m,
         &u8.m,
         {},
         "_thresh_param_check",
         "Invalid param: src matrix data type (9) must be UINT8/16 or INT16, dst matrix data type (1) must be "
         "UINT8/16 or INT16."},
        {"types differ in mode 1",
         &u8.m,
         &u16.m,
         {0, 0, 0, 0, 0, 1},
         "_thresh_param_check",
         "Invalid param: src matrix data type (1) must be same with dst matrix data type (3)."},
        {"low of UINT8",
         &u8.m,
         &u8.m,
         {256, 0, 0, 0, 0, 0},
         "_thresh_param_check",
         "Invalid param: LowThresh (256) must be in the range of [0, 255] when src datatype is UINT8."},
        {"high of INT16",
         &s16.m,
         &s16.m,
         {0, 40000, 0, 0, 0, 3},
         "_thresh_param_check",
         "Invalid param: HighThresh (40000) must be in the range of [-32768, 32767] when src datatype is INT16."},
        {"min of UINT16",
         &u8.m,
         &u16.m,
         {0, 9, -1, 0, 0, 3},
         "_thresh_param_check",
         "Invalid param: MinValue (-1) must be in the range of [0, 65535] when dst datatype is UINT16."},
        {"mid before max",
         &u8.m,
         &u8.m,
         {0, 9, 0, 300, 300, 4},
         "_thresh_param_check",
         "Invalid param: MidValue (300) must be in the range of [0, 255] when dst datatype is UINT8."},
        {"max",
         &u8.m,
         &u8.m,
         {0, 0, 999, 999, 256, 1},
         "_thresh_param_check",
         "Invalid param: MaxValue (256) must be in the range of [0, 255] when dst datatype is UINT8."},
        {"high below low",
         &u8.m,
         &u8.m,
         {10, 9, 0, 0, 0, 7},
         "_thresh_param_check",
         "Invalid param: HighThresh(9) must not be less than LowThresh(10)."},
    };
    // Shared by the refusals below and expected to be null still at the end.
    _thresh_context_t *ctx = nullptr;
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that it holds the output of this one call only.
        kztest::LogCapture log;
        EXPECT_EQ(uint32_t(KZ_NPU_CV_Thresh(&ctx, kType0, c.src, &c.p, c.dst)), kRefused);
        EXPECT_TRUE(cvtest::matchesLine(cvtest::onlyLine(log), c.func, cvtest::lit(std::string(c.line) + "\n")))
            << cvtest::onlyLine(log);
    }
    // Fields the mode does not use are not looked at.
    EXPECT_EQ(_thresh_param_check({10, -5, 999, -999, 20, 1}, KZ_NPU_CV_DT_UINT8, KZ_NPU_CV_DT_UINT8), 0);
    // The first entry passes neither a context nor parameters and still expects the context's
    // message, so the context is checked first.
    struct Null {
        const char *name;
        _thresh_context_t **ctx;
        KZ_NPU_CV_ThreshParams *p;
        const char *line;
    } nulls[] = {{"context", nullptr, nullptr, "Thresh context is NULL."},
                 {"params", &ctx, nullptr, "Thresh param is NULL."}};
    for (const Null &n : nulls) {
        SCOPED_TRACE(n.name);
        kztest::LogCapture log;
        EXPECT_EQ(uint32_t(KZ_NPU_CV_Thresh(n.ctx, kType0, &u8.m, n.p, &u8.m)), kRefused);
        EXPECT_TRUE(
            cvtest::matchesLine(cvtest::onlyLine(log), "KZ_NPU_CV_Thresh", cvtest::lit(std::string(n.line) + "\n")));
    }
    kztest::LogCapture log;
    // These parameters are valid, which leaves the combination of model type and hard mode as the
    // only cause of the refusal.
    KZ_NPU_CV_ThreshParams ok{1, 1, 0, 0, 0, 0};
    EXPECT_EQ(uint32_t(KZ_NPU_CV_Thresh(&ctx, kType6, &u8.m, &ok, &u8.m)), kRefused);
    EXPECT_TRUE(cvtest::matchesLine(cvtest::onlyLine(log), "KZ_NPU_CV_Thresh",
                                    cvtest::lit("NPU hard mode and virtual npu mode 2 are mismatched for the "
                                                "KZ_NPU_CV_Thresh!\n")));
    // Refused calls must neither create a context nor start a task on the NPU.
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), 0u);
}

// Compares the kernel encoders with bytes worked out by hand. They split each weight into 2-bit
// codes and spread these over planes, so a wrong order would still give a buffer of the right
// size; only the byte values reveal it.
TEST_F(Thresh, KernelPackingByHand)
{
    // Codes fill a byte from its low bits up: 1 + 2 x 4 + 3 x 16 + 0 x 64 = 57 = 0x39.
    EXPECT_EQ(npu_cv::pack_lowbits({1, 2, 3, 0, 3, 3, 3, 3}, 2), (std::vector<uint8_t>{0x39, 0xFF}));
    // Three 2-bit codes leave a byte unfinished, which is refused rather than padded.
    EXPECT_TRUE(cvtest::throwsInternal([] { npu_cv::pack_lowbits({1, 2, 3}, 2); }));
    // 8-bit weights, four planes: byte ((a * 3 + kh) * 3 + kw) * 8 + b / 4.
    const std::vector<uint8_t> id = npu_cv::encode_conv_kernel(npu_cv::identity_kernel(8), 8, 8, 3, 3);
    // 32 rows (eight lanes of four planes), nine taps and eight bytes per tap: 32 x 9 x 8 = 2304.
    ASSERT_EQ(id.size(), 2304u);
    // A weight is stored with 128 added, so 1 becomes 129 = 0x81 and 0 becomes 128 = 0x80. The
    // centre tap is number 1 x 3 + 1 = 4, hence 4 * 8.
    EXPECT_EQ(id[4 * 8], 0x81);      // lane 0, centre: codes 1, 0, 0, 2
    EXPECT_EQ(id[4 * 8 + 1], 0x80);  // lane 0 against lane 1: 0, 0, 0, 2
    EXPECT_EQ(id[0], 0x80);          // a corner
    EXPECT_EQ(id[49 * 8 + 1], 0x81); // row 5 (lane 1), centre, lanes 4 to 7
    // One weight -3 at the top-left tap turns to the bottom-right: 125 is
    // codes 1, 3, 3, 1.
    std::vector<int32_t> w(8 * 8 * 9, 0);
    w[0] = -3;
    const std::vector<uint8_t> k = npu_cv::encode_conv_kernel(w, 8, 8, 3, 3);
    // Tap 8 is the last of the nine, the bottom-right one, and -3 + 128 is 125 = 0x7D. The
    // top-left tap, where the weight was given, now holds the code of a zero weight.
    EXPECT_EQ(k[8 * 8], 0x7D);
    EXPECT_EQ(k[0], 0x80);
    // 4-bit weights, two planes: the identity's centre of lane 0 holds codes
    // 1, 2 at b = 0, 1 and 0, 2 at b = 2, 3.
    const std::vector<uint8_t> f = npu_cv::encode_fpga_weight(npu_cv::identity_kernel(16), 16, 16, 3, 3);
    ASSERT_EQ(f.size(), 2304u);
    // With 4 bits the offset is 8, so 1 becomes 9 and 0 becomes 8. Codes 1, 2, 0, 2 make 1 + 8 + 0
    // + 128 = 0x89, and two zero weights make 0x88.
    EXPECT_EQ(f[4 * 8], 0x89);
    EXPECT_EQ(f[4 * 8 + 1], 0x88);
    // The three vectors have the length their shape asks for, so it is the shape that gets
    // refused: seven lanes, a 2 x 2 kernel, and eight lanes for the 4-bit encoder.
    EXPECT_TRUE(
        cvtest::throwsInternal([] { npu_cv::encode_conv_kernel(std::vector<int32_t>(7 * 8 * 9), 7, 8, 3, 3); }));
    EXPECT_TRUE(cvtest::throwsInternal([] { npu_cv::encode_conv_kernel(std::vector<int32_t>(64 * 4), 8, 8, 2, 2); }));
    EXPECT_TRUE(
        cvtest::throwsInternal([] { npu_cv::encode_fpga_weight(std::vector<int32_t>(8 * 16 * 9), 8, 16, 3, 3); }));
}

// Covers the life of a context: made by the first call, reused by the next, and turned down by
// calls of the other operator family.
TEST_F(Thresh, ContextBufferAndForeignContexts)
{
    Mat a(KZ_NPU_CV_DT_UINT8, 2, 32);
    KZ_NPU_CV_ThreshParams p{9, 9, 0, 0, 1, 0};
    _thresh_context_t *ctx = nullptr;
    ASSERT_EQ(KZ_NPU_CV_Thresh(&ctx, kType0, &a.m, &p, &a.m), 0);
    ASSERT_NE(ctx, nullptr);
    // A second call with the same context must keep the pointer and allocate nothing. The count is
    // taken after the first call, so the allocations for the matrix and the context are already in
    // it.
    _thresh_context_t *first = ctx;
    const uint32_t allocs = KZ_SYS_HOST_CallCount(KZ_SYS_HOST_MEM_ALLOC);
    ASSERT_EQ(KZ_NPU_CV_Thresh(&ctx, kType0, &a.m, &p, &a.m), 0);
    EXPECT_EQ(ctx, first);
    EXPECT_EQ(KZ_SYS_HOST_CallCount(KZ_SYS_HOST_MEM_ALLOC), allocs);
    KZ_SYS_HOST_BLOCK_T blk{};
    ASSERT_EQ(KZ_SYS_HOST_DescribeBlock(ctx->phy_addr, &blk), 0);
    EXPECT_EQ(blk.u64Size, 2368u);
    EXPECT_EQ(blk.u32Align, 128u);
    EXPECT_STREQ(blk.szToken, "NPU-CV-Thresh");
    // The floats follow the 2304 bytes of the kernel. Their sixteen values alternate between
    // 32767.5 at even and 0.5 at odd places.
    const float *fl = reinterpret_cast<const float *>(static_cast<uint8_t *>(ctx->vir_addr) + 2304);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(fl[i], i % 2 ? 0.5f : 32767.5f) << i;
    // A matrix-arithmetic context is not read as a threshold context, nor
    // the other way round.
    conv_context_t *conv = nullptr;
    // Sixteen columns are enough for the matrix sum, while the threshold needs 32, so each call
    // gets a matrix of its own and can be refused only for its context.
    Mat u(KZ_NPU_CV_DT_UINT8, 2, 16);
    ASSERT_EQ(KZ_NPU_CV_MatAdd(&conv, kType0, &u.m, &u.m, &u.m), 0);
    // The casts go into separate pointer variables, so conv and ctx keep their values and each can
    // be destroyed by its own function afterwards.
    auto *asThresh = reinterpret_cast<_thresh_context_t *>(conv);
    EXPECT_EQ(uint32_t(KZ_NPU_CV_Thresh(&asThresh, kType0, &a.m, &p, &a.m)), kRefused);
    auto *asConv = reinterpret_cast<conv_context_t *>(ctx);
    EXPECT_EQ(uint32_t(KZ_NPU_CV_MatSub(&asConv, kType0, &u.m, &u.m, &u.m)), kRefused);
    KZ_NPU_CV_DestroyConvArithContext(conv);
    KZ_NPU_CV_DestroyThreshContext(ctx);
}

// ---- element-wise matrix arithmetic ----

class MatArith : public OpsTest {};

// Works on doubles, so a result far outside the type is cut to the nearest end without wrapping
// first. It does not round; callers pass whole numbers.
double saturate(double v, KZ_NPU_CV_DataType t)
{
    const Range r = rangeOf(t);
    return std::min(r.hi, std::max(r.lo, v));
}

// Checks alpha x A + B for the three supported type sets, then the refusals. The 5 x 37 and 3 x 21
// sizes are not multiples of the runner's tile step, so they go through its padding, while 4 x 32
// does not.
TEST_F(MatArith, SaxpyOverTheTypePairs)
{
    struct Case {
        KZ_NPU_CV_DataType ab, c;
        float alpha;
        uint32_t rows, cols;
    } cases[] = {
        {KZ_NPU_CV_DT_FLOAT32, KZ_NPU_CV_DT_FLOAT32, 1.5f, 5, 37},
        {KZ_NPU_CV_DT_INT8, KZ_NPU_CV_DT_INT16, -3.0f, 4, 32},
        {KZ_NPU_CV_DT_INT8, KZ_NPU_CV_DT_INT8, 2.0f, 3, 21}, // saturating, padded
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.ab) + "->" + std::to_string(c.c));
        Mat A(c.ab, c.rows, c.cols), B(c.ab, c.rows, c.cols), C(c.c, c.rows, c.cols);
        for (size_t i = 0; i < A.count(); ++i) {
            const bool fl = c.ab == KZ_NPU_CV_DT_FLOAT32;
            // The odd multipliers visit different INT8 values from one element to the next, with
            // no repeat within 256 elements, and the offset of 128 brings in negative ones.
            A.set(i, fl ? std::sin(double(i)) * 40 : double(int(i * 37 % 256) - 128));
            B.set(i, fl ? std::cos(double(i)) * 9 : double(int(i * 91 % 256) - 128));
        }
        ASSERT_EQ(KZ_NPU_CV_Saxpy(kType0, &A.m, &B.m, &C.m, c.alpha), 0);
        for (size_t i = 0; i < A.count(); ++i) {
            // INT8 inputs with alpha = -3 stay between -509 and 511, which INT16 holds. With alpha
            // = 2 they can reach 381, so the INT8 destination has to clip at 127.
            const double want = double(c.alpha) * A.get(i) + B.get(i);
            // Floats get a tolerance of 1e-4, relative above a magnitude of 1 and absolute below
            // it; integers must match exactly.
            if (c.c == KZ_NPU_CV_DT_FLOAT32)
                ASSERT_NEAR(C.get(i), want, 1e-4 * std::max(1.0, std::fabs(want))) << i;
            else
                ASSERT_EQ(C.get(i), saturate(want, c.c)) << i;
        }
    }
    // Read after the successful runs; the same count at the end of the test proves that no refused
    // call reached the NPU.
    const uint32_t tasks = KZ_NPU_HOST_CvTaskCount();
    Mat f(KZ_NPU_CV_DT_FLOAT32, 2, 16), i8(KZ_NPU_CV_DT_INT8, 2, 16), other(KZ_NPU_CV_DT_INT8, 2, 17);
    struct Bad {
        const char *name;
        KZ_NPU_SDK_EX_MODEL_TYPE_T type;
        KZ_NPU_CV_Matrix2D *a, *b, *c;
        const char *line;
    } bad[] = {
        {"mixed", kType0, &f.m, &i8.m, &f.m, "Invalide matrix data type: matrix A(9), matrix B(2), matrix C(9)."},
        {"shapes", kType0, &i8.m, &i8.m, &other.m, "Invalide param: matrix A(2x16), matrix B(2x16), matrix C(2x17)."},
        {"null", kType0, &i8.m, nullptr, &i8.m, "Input matrix is NULL."},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        kztest::LogCapture log;
        EXPECT_EQ(uint32_t(KZ_NPU_CV_Saxpy(b.type, b.a, b.b, b.c, 1.0f)), kRefused);
        EXPECT_TRUE(
            cvtest::matchesLine(cvtest::onlyLine(log), "KZ_NPU_CV_Saxpy", cvtest::lit(std::string(b.line) + "\n")));
    }
    // A scale that is not a number is refused although the matrices are valid.
    EXPECT_EQ(uint32_t(KZ_NPU_CV_Saxpy(kType0, &f.m, &f.m, &f.m, std::numeric_limits<float>::quiet_NaN())), kRefused);
    // Type 6 fits this hard mode, so the call gets past the mode check and fails on Saxpy's own
    // limit instead.
    hardMode(3);
    kztest::LogCapture log;
    EXPECT_EQ(uint32_t(KZ_NPU_CV_Saxpy(kType6, &f.m, &f.m, &f.m, 1.0f)), kRefused);
    EXPECT_TRUE(cvtest::matchesLine(cvtest::onlyLine(log), "KZ_NPU_CV_Saxpy",
                                    cvtest::lit("Unsupported vnpu 112 for the KZ_NPU_CV_Saxpy!\n")));
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), tasks);
}

// Alternates sums and differences, destination types and widths on one context, which shows that
// its contents depend on none of these. The refusals follow on the same context.
TEST_F(MatArith, AddAndSubtractShareOneContext)
{
    struct Case {
        int op; // 0 add, 1 subtract
        KZ_NPU_CV_DataType dst;
        uint32_t cols;
    } cases[] = {
        {0, KZ_NPU_CV_DT_UINT8, 33},
        {1, KZ_NPU_CV_DT_UINT8, 16},
        {1, KZ_NPU_CV_DT_INT8, 48},
        {0, KZ_NPU_CV_DT_INT8, 20},
    };
    conv_context_t *ctx = nullptr;
    uint32_t allocs = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.op ? "sub" : "add") + " into " + std::to_string(c.dst) + ", " +
                     std::to_string(c.cols) + " columns");
        Mat A(KZ_NPU_CV_DT_UINT8, 3, c.cols), B(KZ_NPU_CV_DT_UINT8, 3, c.cols), D(c.dst, 3, c.cols);
        for (size_t i = 0; i < A.count(); ++i) {
            A.set(i, double(i * 53 % 256));
            B.set(i, double(i * 29 % 256));
        }
        auto fn = c.op ? KZ_NPU_CV_MatSub : KZ_NPU_CV_MatAdd;
        // Counted around the call alone, because the three matrices above allocate memory as well.
        const uint32_t before = KZ_SYS_HOST_CallCount(KZ_SYS_HOST_MEM_ALLOC);
        ASSERT_EQ(fn(&ctx, kType0, &A.m, &B.m, &D.m), 0);
        // The kernel is made by the first call only.
        allocs += KZ_SYS_HOST_CallCount(KZ_SYS_HOST_MEM_ALLOC) - before;
        for (size_t i = 0; i < A.count(); ++i) {
            const double a = A.get(i), b = B.get(i);
            // Differences clip to the destination's range: 10 - 200 gives 0 in UINT8 and -128 in
            // INT8.
            double want;
            if (c.op == 0) // the sum saturates at 255; an INT8 destination holds its low byte
                want = c.dst == KZ_NPU_CV_DT_UINT8 ? std::min(255.0, a + b) : double(int8_t(std::min(255.0, a + b)));
            else
                want = saturate(a - b, c.dst);
            ASSERT_EQ(D.get(i), want) << i << ": " << a << ", " << b;
        }
    }
    ASSERT_NE(ctx, nullptr);
    // The same 2304 bytes of kernel as for the threshold, but followed by 32 floats: 2304 + 128 =
    // 2432.
    EXPECT_EQ(ctx->size, 2432);
    EXPECT_EQ(allocs, 1u);
    const float *fl = reinterpret_cast<const float *>(static_cast<uint8_t *>(ctx->vir_addr) + 2304);
    EXPECT_EQ(fl[0], 127.5f);
    EXPECT_EQ(fl[31], 0.5f);
    // The refusals, a null context pointer among them.
    Mat u(KZ_NPU_CV_DT_UINT8, 2, 16), narrow(KZ_NPU_CV_DT_UINT8, 2, 15), s16(KZ_NPU_CV_DT_INT16, 2, 16);
    struct Bad {
        const char *name;
        conv_context_t **ctx;
        KZ_NPU_CV_Matrix2D *a, *d;
        const char *line;
    } bad[] = {
        {"null context", nullptr, &u.m, &u.m, "Conv arith context is NULL."},
        {"15 columns", &ctx, &narrow.m, &narrow.m, "Input matrix minimum colum is 16."},
        {"shapes", &ctx, &u.m, &narrow.m, "Invalide param: matrix Add1(2x16), matrix Add2(2x16), matrix Dst(2x15)."},
        {"types", &ctx, &u.m, &s16.m, "Invalide matrix data type: matrix A(1), matrix B(1), matrix C(4)."},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        kztest::LogCapture log;
        // Both inputs are the same matrix, so the messages show the same size and type for the two
        // of them.
        EXPECT_EQ(uint32_t(KZ_NPU_CV_MatSub(b.ctx, kType0, b.a, b.a, b.d)), kRefused);
        EXPECT_TRUE(
            cvtest::matchesLine(cvtest::onlyLine(log), "KZ_NPU_CV_MatSub", cvtest::lit(std::string(b.line) + "\n")))
            << cvtest::onlyLine(log);
    }
    KZ_NPU_CV_DestroyConvArithContext(ctx);
    KZ_NPU_CV_DestroyConvArithContext(nullptr);
}

// Checks the scaling by a ratio, with the limits the ratio is held to. In each case, ratio is what
// the caller passes and used is what the result must correspond to.
TEST_F(MatArith, MultRatioClampsTheRatio)
{
    // The upper limit 7.999755859375 is 32767 / 4096, and the lower one is -8 = -32768 / 4096.
    // Thus 10 and -9 are brought to the nearest end, while 1.5, 0.25 and -2 pass unchanged.
    struct Case {
        KZ_NPU_CV_DataType s, d;
        double ratio, used;
        uint32_t rows, cols;
    } cases[] = {
        {KZ_NPU_CV_DT_INT16, KZ_NPU_CV_DT_INT16, 1.5, 1.5, 2, 32},
        {KZ_NPU_CV_DT_UINT16, KZ_NPU_CV_DT_UINT16, 0.25, 0.25, 4, 64},
        {KZ_NPU_CV_DT_INT16, KZ_NPU_CV_DT_INT16, 10, 7.999755859375, 2, 32},
        {KZ_NPU_CV_DT_INT16, KZ_NPU_CV_DT_INT16, -9, -8, 2, 32},
        {KZ_NPU_CV_DT_UINT16, KZ_NPU_CV_DT_INT16, -2, -2, 2, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ratio);
        Mat s(c.s, c.rows, c.cols), d(c.d, c.rows, c.cols);
        // The first two elements are the type's ends, where saturation is most likely. The others
        // come from a multiplicative hash of the index, spread over the type.
        const Range r = rangeOf(c.s);
        for (size_t i = 0; i < s.count(); ++i)
            s.set(i, i == 0 ? r.hi : i == 1 ? r.lo : r.lo + double((i * 2654435761u) % uint32_t(r.hi - r.lo + 1)));
        ASSERT_EQ(KZ_NPU_CV_MultRatio(kType0, &s.m, &d.m, c.ratio), 0);
        // The product is cut towards zero and then clipped: 0.25 x 7 gives 1, 1.5 x 32767 gives
        // 32767, and -2 x 65535 gives -32768 in INT16.
        for (size_t i = 0; i < s.count(); ++i)
            ASSERT_EQ(d.get(i), saturate(std::trunc(c.used * s.get(i)), c.d)) << i << ": " << s.get(i);
    }
    const uint32_t tasks = KZ_NPU_HOST_CvTaskCount();
    Mat ok(KZ_NPU_CV_DT_INT16, 2, 32), narrow(KZ_NPU_CV_DT_INT16, 2, 30), odd(KZ_NPU_CV_DT_INT16, 3, 32),
        u8(KZ_NPU_CV_DT_UINT8, 2, 32);
    struct Bad {
        const char *name;
        KZ_NPU_CV_Matrix2D *m;
        double ratio;
        const char *line;
    } bad[] = {
        {"2 x 30", &narrow.m, 1, "Invalid param: matrix (2x30) must be no less than 2x32."},
        {"3 x 32", &odd.m, 1, "Invalid param: matrix (3x32) must be 2-aligned."},
        {"UINT8", &u8.m, 1,
         "Invalid param: src matrix data type (1) must be UINT16 or INT16, dst matrix data type (1) must be UINT16 or "
         "INT16."},
        {"not a number", &ok.m, std::nan(""), "Invalid param: ratio is not a number."},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        kztest::LogCapture log;
        // The one matrix is both source and destination, which is why the UINT8 message names type
        // 1 twice.
        EXPECT_EQ(uint32_t(KZ_NPU_CV_MultRatio(kType0, b.m, b.m, b.ratio)), kRefused);
        EXPECT_TRUE(
            cvtest::matchesLine(cvtest::onlyLine(log), "KZ_NPU_CV_MultRatio", cvtest::lit(std::string(b.line) + "\n")))
            << cvtest::onlyLine(log);
    }
    EXPECT_EQ(KZ_NPU_HOST_CvTaskCount(), tasks);
}

TEST_F(MatArith, BothPartitionsRunThem)
{
    // The convolution units of each partition for the threshold and the
    // matrix sums, its DMA unit for the ratio and (first partition only)
    // Saxpy.
    hardMode(3);
    // Types 5 and 6 select the two partitions. The contexts are created and destroyed inside the
    // loop, so none is carried from one partition to the other.
    for (auto type : {KZ_NPU_SDK_EX_MODEL_TYPE_T(5), kType6}) {
        SCOPED_TRACE(int(type));
        Mat a(KZ_NPU_CV_DT_UINT8, 2, 32), b(KZ_NPU_CV_DT_UINT8, 2, 32), d(KZ_NPU_CV_DT_UINT8, 2, 32);
        for (size_t i = 0; i < a.count(); ++i) {
            a.set(i, double(i * 7 % 256));
            b.set(i, double(i * 3 % 256));
        }
        _thresh_context_t *tc = nullptr;
        // Both thresholds are 100 and mode 0 uses one of them, so the outputs are 1 up to 100 and
        // 2 above; the middle value 0 must not appear.
        KZ_NPU_CV_ThreshParams p{100, 100, 1, 0, 2, 0};
        ASSERT_EQ(KZ_NPU_CV_Thresh(&tc, type, &a.m, &p, &d.m), 0);
        for (size_t i = 0; i < a.count(); ++i)
            ASSERT_EQ(d.get(i), a.get(i) <= 100 ? 1 : 2) << i;
        KZ_NPU_CV_DestroyThreshContext(tc);
        conv_context_t *cc = nullptr;
        ASSERT_EQ(KZ_NPU_CV_MatSub(&cc, type, &a.m, &b.m, &d.m), 0);
        // A negative difference becomes 0 in the UINT8 destination. Such cases arise once i * 7
        // has wrapped past 255.
        for (size_t i = 0; i < a.count(); ++i)
            ASSERT_EQ(d.get(i), std::max(0.0, a.get(i) - b.get(i))) << i;
        KZ_NPU_CV_DestroyConvArithContext(cc);
        Mat s(KZ_NPU_CV_DT_INT16, 2, 32), r(KZ_NPU_CV_DT_INT16, 2, 32);
        // Values from -10000 to 9999, whose halves fit easily in INT16, so this checks the
        // truncation of odd values and not the clipping: -0.5 x 3 gives -1.
        for (size_t i = 0; i < s.count(); ++i)
            s.set(i, double(int(i * 977 % 20000) - 10000));
        ASSERT_EQ(KZ_NPU_CV_MultRatio(type, &s.m, &r.m, -0.5), 0);
        for (size_t i = 0; i < s.count(); ++i)
            ASSERT_EQ(r.get(i), std::trunc(-0.5 * s.get(i))) << i;
    }
    Mat x(KZ_NPU_CV_DT_INT8, 2, 16), y(KZ_NPU_CV_DT_INT8, 2, 16), z(KZ_NPU_CV_DT_INT16, 2, 16);
    for (size_t i = 0; i < x.count(); ++i) {
        x.set(i, double(int(i) - 16));
        y.set(i, 3);
    }
    // Outside the loop because Saxpy refuses type 6. With x from -16 to 15 the results run from
    // -61 to 63, so nothing saturates.
    ASSERT_EQ(KZ_NPU_CV_Saxpy(KZ_NPU_SDK_EX_MODEL_TYPE_T(5), &x.m, &y.m, &z.m, 4.0f), 0);
    for (size_t i = 0; i < x.count(); ++i)
        ASSERT_EQ(z.get(i), 4.0 * x.get(i) + 3) << i;
}

} // namespace
