// Stabilisation geometry: random motion grids against a double-precision
// reference, the ring and delay wrap-around, clamping, range keeping,
// per-channel scaling and the refused parameter records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kz_eis.h"

namespace {

// The tests drive the C interface through a handle that is initialised on construction and
// released on destruction, so each starts from the default parameters and an empty ring. Long
// random motion is compared with Reference, which keeps its own path and ring and must be stepped
// once for each KZ_runEIS call with the same grid. Special ring positions and large paths are
// instead written straight into the handle's state, where a zero grid leaves the path unchanged
// and the expected matrix can be worked out by hand.
struct Eis {
    Eis() { EXPECT_EQ(KZ_EISInit(&h), 0); }
    ~Eis() { KZ_EISRelease(&h); }
    KZ_EIS_HANDLE_T h{};
};

// The defaults of KZ_EISInit, but with up to three channels. Channel 2 has different scales in x
// and y, so an exchange of the axes would show.
KZ_EIS_SET_PARAM_T setParam(uint32_t channels = 3)
{
    KZ_EIS_SET_PARAM_T p;
    std::memset(&p, 0, sizeof p);
    p.delayNum = 4;
    p.preFrameNum = 5;
    p.videoNum = channels;
    p.inWidth = 672;
    p.inHeight = 380;
    p.outWidth = 42;
    p.outHeight = 24;
    p.imgWidth = 2688;
    p.imgHeight = 1520;
    p.downScale[0][0] = 2.0f;
    p.downScale[0][1] = 2.0f;
    p.downScale[1][0] = 0.5f;
    p.downScale[1][1] = 0.5f;
    p.downScale[2][0] = 0.25f;
    p.downScale[2][1] = 0.5f;
    p.cropRatioH = 0.1f;
    p.cropRatioW = 0.1f;
    return p;
}

// 42 x 24 = 1008 cells, which must match outWidth x outHeight: KZ_runEIS gets a bare pointer and
// reads that many.
std::vector<KZ_EIS_GRID_CELL_T> zeroGrid() { return std::vector<KZ_EIS_GRID_CELL_T>(42 * 24, {0, 0, 0, 0}); }

// The tolerance leaves room for float rounding in translations of some hundreds of pixels.
void expectMatrix(const float *m, const std::vector<double> &want, double tol = 1e-3)
{
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(m[k], want[k], tol) << "element " << k;
}

// The same step in double precision.
struct Reference {
    // Takes the record as it is, without the range checks of KZ_EISSetParam, so it must be given
    // one that is accepted there.
    explicit Reference(const KZ_EIS_SET_PARAM_T &p) : p(p) {}
    KZ_EIS_SET_PARAM_T p;
    int pos = 0;
    double px = 0, py = 0, pa = 0, rx[20] = {}, ry[20] = {}, ra[20] = {};
    // Follows the same formulas without bringing large paths back into range, as forty frames of a
    // few pixels each stay far below 65535.
    std::vector<std::vector<double>> step(const std::vector<KZ_EIS_GRID_CELL_T> &g)
    {
        double s[4] = {};
        for (const auto &c : g) {
            s[0] += c.a / 512.0;
            s[1] += c.b / 512.0;
            s[2] += c.c / 512.0;
            s[3] += c.d / 512.0;
        }
        double n = static_cast<double>(g.size());
        double W = p.inWidth - 16.0, H = p.inHeight - 16.0;
        double x1 = 16 + s[0] / n, y1 = 16 + s[1] / n, x2 = W + s[2] / n, y2 = H + s[3] / n;
        double dx = 16 - W, dy = 16 - H, k = 16 * H - 16 * W, inv = 1 / (dx * dx + dy * dy);
        double ex = x1 - x2, ey = y1 - y2;
        pa += std::atan2((dx * ey - dy * ex) * inv, (dy * ey + dx * ex) * inv);
        px += (ey * k - (H * x1 - 16 * x2) * dy - (W * x1 - 16 * x2) * dx) * inv;
        py += (-(W * y1 - 16 * y2) * dx - ex * k - (H * y1 - 16 * y2) * dy) * inv;
        int win = static_cast<int>(p.delayNum + p.preFrameNum);
        rx[pos] = px;
        ry[pos] = py;
        ra[pos] = pa;
        int d = pos - static_cast<int>(p.delayNum);
        if (d < 0)
            d += win;
        double mx = 0, my = 0, ma = 0;
        for (int j = 0; j < win; ++j) {
            mx += rx[j] / win;
            my += ry[j] / win;
            ma += ra[j] / win;
        }
        double cx = mx - rx[d], cy = my - ry[d], ct = ma - ra[d];
        pos = pos + 1 >= win ? 0 : pos + 1;
        double lx = p.inWidth * static_cast<double>(p.cropRatioW), ly = p.inHeight * static_cast<double>(p.cropRatioH);
        cx = std::max(-lx, std::min(lx, cx));
        cy = std::max(-ly, std::min(ly, cy));
        double tx = 2 * p.downScale[0][0] * cx, ty = 2 * p.downScale[0][1] * cy;
        std::vector<std::vector<double>> out;
        for (uint32_t c = 0; c < p.videoNum; ++c) {
            double fx = c ? p.downScale[c][0] : 1, fy = c ? p.downScale[c][1] : 1;
            // The truncation mirrors the conversion of the scaled image size to uint32_t.
            double w = c ? std::trunc(p.imgWidth * static_cast<double>(p.downScale[c][0])) : p.imgWidth;
            double h = c ? std::trunc(p.imgHeight * static_cast<double>(p.downScale[c][1])) : p.imgHeight;
            double M[9] = {std::cos(ct), std::sin(ct), -fx * tx, -std::sin(ct), std::cos(ct), -fy * ty, 0, 0, 1};
            double cw = p.cropRatioW, ch = p.cropRatioH;
            double S[9] = {1 - 2 * cw, 0, cw * w, 0, 1 - 2 * ch, ch * h, 0, 0, 1};
            std::vector<double> R(9);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    for (int q = 0; q < 3; ++q)
                        R[i * 3 + j] += M[i * 3 + q] * S[q * 3 + j];
            for (double &v : R)
                v /= R[8] ? R[8] : 1;
            out.push_back(R);
        }
        return out;
    }
};

TEST(Eis, ZeroMotionGivesThePureCropScale)
{
    Eis e;
    auto g = zeroGrid();
    KZ_EIS_RESULT_T r;
    // Fills the result with a known pattern, so that matrices beyond the channel count can be seen
    // to stay unwritten.
    std::memset(&r, 0x7F, sizeof r);
    ASSERT_EQ(KZ_runEIS(g.data(), &e.h, &r), 0);
    // Scale 1 - 2 x 0.1 = 0.8, with offsets 0.1 x 2688 = 268.8 and 0.1 x 1520 = 152.
    expectMatrix(r.matrix[0], {0.8, 0, 268.8, 0, 0.8, 152, 0, 0, 1});
    EXPECT_EQ(r.delayNum, 4u);
    EXPECT_FLOAT_EQ(r.cropRatioH, 0.1f);
    EXPECT_FLOAT_EQ(r.cropRatioW, 0.1f);
    uint32_t untouched;
    std::memcpy(&untouched, &r.matrix[1][0], 4);
    EXPECT_EQ(untouched, 0x7F7F7F7Fu); // one channel only
    uint32_t d = 0, ch = 0, cw = 0;
    EXPECT_EQ(KZ_EISGetDelayNum(&e.h, &d), 0);
    EXPECT_EQ(d, 4u);
    EXPECT_EQ(KZ_EISGetCropRatio(&e.h, &ch, &cw), 0);
    float f = 0.1f;
    uint32_t bits;
    // The ratios come back as float bit patterns, so they are compared with the bits of 0.1f and
    // not with a number.
    std::memcpy(&bits, &f, 4);
    EXPECT_EQ(ch, bits);
    EXPECT_EQ(cw, bits);
}

TEST(Eis, RandomGridsAgainstADoubleReference)
{
    Eis e;
    KZ_EIS_SET_PARAM_T p = setParam(3);
    ASSERT_EQ(KZ_EISSetParam(&e.h, &p), 0);
    Reference ref(p);
    // A fixed seed gives the same grids on every run, so a failing frame can be repeated.
    std::mt19937 rng(59);
    std::uniform_int_distribution<int> shake(-3000, 3000);
    // Forty frames go more than four times round the window of 9, so the wrap of position and
    // delay is covered as well as the start with a partly filled ring.
    for (int frame = 0; frame < 40; ++frame) {
        SCOPED_TRACE(frame);
        // A smooth drift plus noise per cell, as a moving camera gives.
        int bias = (frame % 7) * 150 - 450;
        auto g = zeroGrid();
        for (auto &c : g) {
            // The bias stays within -450 to 450, so even with the full shake of 3000 the sums fit
            // int16_t. Cells b drift by -bias / 2 while d has no drift, so the two reference
            // points move differently and the frame turns as well as shifts.
            c.a = static_cast<int16_t>(bias + shake(rng) / 4);
            c.b = static_cast<int16_t>(-bias / 2 + shake(rng) / 4);
            c.c = static_cast<int16_t>(bias + shake(rng));
            c.d = static_cast<int16_t>(shake(rng));
        }
        KZ_EIS_RESULT_T r;
        ASSERT_EQ(KZ_runEIS(g.data(), &e.h, &r), 0);
        // Both sides carry state from frame to frame, so a skipped or repeated step would upset
        // all later comparisons.
        auto want = ref.step(g);
        for (uint32_t c = 0; c < 3; ++c) {
            SCOPED_TRACE(c);
            for (int k = 0; k < 9; ++k) {
                // Elements 2 and 5 are translations, where float errors are multiplied by the
                // pixel scale, so they get the wider tolerance.
                double tol = (k == 2 || k == 5) ? 0.02 : 2e-4;
                EXPECT_NEAR(r.matrix[c][k], want[c][k], tol) << "element " << k;
            }
        }
    }
}

TEST(Eis, RingDelayWrapAndPerChannelScaling)
{
    Eis e;
    KZ_EIS_SET_PARAM_T p = setParam(3);
    ASSERT_EQ(KZ_EISSetParam(&e.h, &p), 0);
    // Ring position 2 of a window of 9 and delay 4: the delayed entry is 7.
    for (int k = 0; k < 9; ++k)
        e.h.state->ringX[k] = 10.0f * k;
    // The frame goes into slot 2, and 2 - 4 + 9 = 7 is the delayed slot.
    e.h.state->pos = 2;
    e.h.state->pathX = 20.0f; // the zero grid keeps it: entry 2 stays 20
    auto g = zeroGrid();
    KZ_EIS_RESULT_T r;
    ASSERT_EQ(KZ_runEIS(g.data(), &e.h, &r), 0);
    EXPECT_EQ(e.h.state->pos, 3);
    // Correction x = mean 40 - entry 7 (70) = -30; translation 4 x -30.
    expectMatrix(r.matrix[0], {0.8, 0, 268.8 + 120, 0, 0.8, 152, 0, 0, 1});
    // Channel 1 at half size takes half the translation; channel 2 a quarter
    // on a quarter-width image.
    expectMatrix(r.matrix[1], {0.8, 0, 134.4 + 60, 0, 0.8, 76, 0, 0, 1});
    // The image is 2688 x 0.25 = 672 wide, giving a crop offset of 67.2, and the shift is 120 x
    // 0.25 = 30. In y the scale is 0.5: 1520 x 0.5 = 760 gives 76.
    expectMatrix(r.matrix[2], {0.8, 0, 67.2 + 30, 0, 0.8, 76, 0, 0, 1});
    // The position wraps to 0 at the window's end.
    e.h.state->pos = 8;
    ASSERT_EQ(KZ_runEIS(g.data(), &e.h, &r), 0);
    // 8 + 1 reaches the window of 9; the ring's full length of 20 plays no part.
    EXPECT_EQ(e.h.state->pos, 0);
}

TEST(Eis, ClampingAndRangeKeeping)
{
    Eis e;
    auto g = zeroGrid();
    KZ_EIS_RESULT_T r;
    // x correction 100 (mean of 900 over 9 less entry 5) is clamped to 67.2,
    // y correction -100 to -38.
    e.h.state->pathX = 900.0f;
    e.h.state->pathY = -900.0f;
    ASSERT_EQ(KZ_runEIS(g.data(), &e.h, &r), 0);
    // The largest shift equals the crop margin: 4 x 67.2 = 268.8 brings the x offset to 0, and 4 x
    // 38 = 152 raises the y offset from 152 to 304. The clamp thus stops the crop at the image
    // edge.
    expectMatrix(r.matrix[0], {0.8, 0, 268.8 - 4 * 67.2, 0, 0.8, 152 + 4 * 38.0, 0, 0, 1});

    // A path above 65535 is brought back with its ring; this frame's
    // corrections come before.
    Eis f;
    f.h.state->pathX = 65535.5f;
    // A second large entry, to show that older slots are moved together with the one just written.
    f.h.state->ringX[3] = 65000.0f;
    ASSERT_EQ(KZ_runEIS(g.data(), &f.h, &r), 0);
    EXPECT_NEAR(f.h.state->pathX, 0.5f, 0.01f);
    EXPECT_NEAR(f.h.state->ringX[0], 0.5f, 0.01f);
    EXPECT_NEAR(f.h.state->ringX[3], -535.0f, 0.01f);
    // Slot 10 lies outside the window of 9 and was 0, yet it moves too. A later, larger window
    // would otherwise mix shifted and unshifted entries.
    EXPECT_NEAR(f.h.state->ringX[10], -65535.0f, 0.01f);
    expectMatrix(r.matrix[0], {0.8, 0, 268.8 - 4 * 67.2, 0, 0.8, 152, 0, 0, 1});
}

TEST(Eis, RefusedParameterRecordsKeepTheParameters)
{
    // Each limit is tried just beyond and at its edge: a delay or previous count of 21, a sum of 0
    // or 21, and 0 or 4 channels are refused, while a window of 20 made of either count alone
    // passes.
    struct Case {
        uint32_t delay, pre, channels;
        int32_t rc;
    } cases[] = {{21, 0, 1, -1}, {0, 21, 1, -1}, {0, 0, 1, -1}, {11, 10, 1, -1}, {4, 5, 0, -1},
                 {4, 5, 4, -1},  {20, 0, 3, 0},  {0, 20, 1, 0}, {4, 5, 3, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.delay << " " << c.pre << " " << c.channels);
        Eis e;
        // A copy by value, because e.h.param points at the very record that KZ_EISSetParam would
        // change.
        KZ_EIS_PARAM_T before = *e.h.param;
        KZ_EIS_SET_PARAM_T p = setParam(c.channels);
        p.delayNum = c.delay;
        p.preFrameNum = c.pre;
        EXPECT_EQ(KZ_EISSetParam(&e.h, &p), c.rc);
        if (c.rc) {
            // A byte comparison works here because the record consists only of four-byte fields,
            // with no padding between them.
            EXPECT_EQ(std::memcmp(&before, e.h.param, sizeof before), 0);
            continue;
        }
        EXPECT_EQ(e.h.param->windowNum, c.delay + c.pre);
        EXPECT_FLOAT_EQ(e.h.param->shiftLimitX, 67.2f);
        EXPECT_FLOAT_EQ(e.h.param->shiftLimitY, 38.0f);
        // Every accepted window runs over a whole ring without leaving it.
        auto g = zeroGrid();
        KZ_EIS_RESULT_T r;
        // 25 frames exceed the longest window of 20, so each accepted window wraps at least once.
        for (int k = 0; k < 25; ++k)
            ASSERT_EQ(KZ_runEIS(g.data(), &e.h, &r), 0);
        EXPECT_LT(static_cast<uint32_t>(e.h.state->pos), c.delay + c.pre);
    }
}

TEST(Eis, MatrixProduct)
{
    const float a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
    // The 9s show that a product of size 0 writes nothing.
    float o[4] = {9, 9, 9, 9};
    EXPECT_EQ(kz_eis_calc_matrix_multy(a, b, 0, o), 0);
    EXPECT_EQ(o[0], 9.0f);
    EXPECT_EQ(kz_eis_calc_matrix_multy(a, b, 2, o), 0);
    // Row by column in row-major order: 1 x 5 + 2 x 7 = 19, then 1 x 6 + 2 x 8 = 22.
    EXPECT_EQ(o[0], 19.0f);
    EXPECT_EQ(o[1], 22.0f);
    EXPECT_EQ(o[2], 43.0f);
    EXPECT_EQ(o[3], 50.0f);
    // A bare handle instead of Eis, so the pointers can be looked at after the release.
    KZ_EIS_HANDLE_T h{};
    ASSERT_EQ(KZ_EISInit(&h), 0);
    EXPECT_EQ(KZ_EISRelease(&h), 0);
    EXPECT_EQ(h.param, nullptr);
    EXPECT_EQ(h.state, nullptr);
}

} // namespace
