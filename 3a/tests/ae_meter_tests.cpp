// Metering: block lumas and means, grid weights, the luma-weight curve, HDR
// histograms, the convergence state machine, speeds, step skipping, the
// start-up targets, the dynamic HDR ratio and the DC iris.
#include <cmath>
#include <cstring>
#include <vector>

#include "ae_test_util.h"
#include "kz_test.h"

using kzt::Pipe;

namespace {

// The same sum and count go into all four colour channels, so the block's luma does not depend on
// how the channels are mixed. The index is flat, row * columns + column, and the cell is copied to
// its byte offset from the first one, so the caller has to keep it inside the grid's cells.
void setCell(AeAlgInput &in, int f, int i, uint32_t sum, uint16_t cnt)
{
    AeGridCell c;
    c.nSumR = c.nSumB = c.nSumGr = c.nSumGb = sum;
    c.nCntR = c.nCntB = c.nCntGr = c.nCntGb = cnt;
    memcpy(reinterpret_cast<unsigned char *>(&in.tGrid[f].tCell[0]) + static_cast<size_t>(i) * sizeof c, &c, sizeof c);
}

// Runs the automatic step once with `cur` as the measured luma (setpoint 50).
int step(Pipe &p, float cur)
{
    // Planting the luma and the setpoint makes the error exactly 50 - cur without running a frame.
    // State, history and counters carry over from the step before, so a test that needs known
    // values there sets them itself.
    p.st().weightedMeanLuma = cur;
    p.st().targetLuma = 50;
    return kzae::kzae_auto_mode_core(p.pipe);
}

// The newest entry of the target history is the last one, so tests write their starting target
// there and read the new one from the same place.
float newestTarget(Pipe &p) { return p.st().evTarget[kzae::kHistory - 1]; }

} // namespace

TEST(AeMeter, BlockLumaAndGridLimits)
{
    kztest::LogCapture log;
    Pipe p;
    ASSERT_EQ(p.start(), 0);
    AeAlgInput &in = p.h->input();
    AeAlgResult res;
    struct Case {
        int rows, cols;
        uint32_t sum;
        uint16_t cnt;
        int rc;
        float luma;
    } cases[] = {
        {1, 1, 400, 4, 0, 25},      // sum / 4 / count
        {1, 1, 400, 0, 0, 100},     // no pixels: sum / 4
        {0, 0, 400, 4, 0, 25},      // 0 counts as 1
        {64, 64, 400, 4, 0, 25},    // the largest grid
        {64, 65, 400, 4, -1, 0},    // too many blocks
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " count " << c.cnt);
        in.tGrid[0].nRows = static_cast<uint8_t>(c.rows);
        in.tGrid[0].nCols = static_cast<uint8_t>(c.cols);
        // Zero rows or columns count as one, so the 0 x 0 case still needs one filled cell.
        int n = std::max(c.rows, 1) * std::max(c.cols, 1);
        // The 64 x 65 case would need 4160 cells. The fill stops at 4096, the 64 x 64 maximum, so
        // the test does not write past the largest grid itself.
        for (int i = 0; i < std::min(n, 4096); ++i)
            setCell(in, 0, i, c.sum, c.cnt);
        // A sequence number well past the eight start-up frames.
        in.nSeqNum = 100;
        log.clear();
        EXPECT_EQ(KZ_ISP_ALG_AeRun(0, &in, &res), c.rc);
        if (c.rc == 0) {
            EXPECT_NEAR(p.st().meanLuma, c.luma, 1e-3);
            // All blocks are equal here, so weights normalised to mean 1 leave the weighted mean
            // at the plain mean.
            EXPECT_NEAR(p.st().weightedMeanLuma, c.luma, 1e-3);
        } else {
            // One failure gives two lines, the block-count check's own and the one reporting that
            // the update failed. The log was cleared before the run, so both belong to this case.
            EXPECT_TRUE(log.contains("aeBlockNum exceeds, kzae_update_luma_and_hist failed!"));
            EXPECT_TRUE(log.contains("update luma histogram failed!"));
        }
    }
}

TEST(AeMeter, GridWeightModes)
{
    Pipe p;
    p.h->scene.rows = 16;
    p.h->scene.cols = 16;
    ASSERT_EQ(p.start(), 0);
    p.h->frame(); // the statistics grid is known
    IqAeParam r;
    ASSERT_EQ(KZ_ISP_IQ_GetAeParam(0, &r), 0);
    // Window: rows and columns [4, 12) weigh 4, the rest 1, normalised to mean 1.
    r.gridWeightMode = 2;
    // The window is given in 1024ths of the frame: 256 / 1024 * 16 = 4 is the first row and
    // column, and 512 / 1024 * 16 = 8 is the size, hence [4, 12).
    r.roiX = r.roiY = 256;
    r.roiWidth = r.roiHeight = 512;
    r.roiWeight = 4 * 1024;
    r.backgroundWeight = 1024;
    ASSERT_EQ(KZ_ISP_IQ_SetAeParam(0, &r), 0);
    // 64 blocks weigh 4 and 192 weigh 1, a sum of 448, so k = 256 / 448 = 0.571. Window blocks end
    // at 2.286 and the others at 0.571, which adds up to 256 again.
    const float k = 256.0f / (64 * 4 + 192);
    double sum = 0;
    for (int row = 0; row < 16; ++row)
        for (int col = 0; col < 16; ++col) {
            bool in = row >= 4 && row < 12 && col >= 4 && col < 12;
            EXPECT_NEAR(p.cfg().gridWeight[row * 16 + col], (in ? 4 : 1) * k, 1e-5) << row << "," << col;
            sum += p.cfg().gridWeight[row * 16 + col];
        }
    EXPECT_NEAR(sum / 256, 1.0, 1e-5);
    // Table: a 2 x 3 table over the 16 x 16 grid (rows split at 8, columns at 5 and 11).
    r.gridWeightMode = 1;
    r.gridRows = 2;
    r.gridCols = 3;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            r.gridWeights[i][j] = static_cast<uint16_t>((1 + i * 3 + j) * 1024);
    ASSERT_EQ(KZ_ISP_IQ_SetAeParam(0, &r), 0);
    // The column bounds agree with rounding 16 / 3 = 5.33 to 5 and 32 / 3 = 10.67 to 11, so the
    // three table columns cover 5, 6 and 5 grid columns. The weighted total is 8 * (32 + 80) =
    // 896.
    int rb[] = {0, 8, 16}, cb[] = {0, 5, 11, 16};
    double total = 0;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            total += (1 + i * 3 + j) * (rb[i + 1] - rb[i]) * (cb[j + 1] - cb[j]);
    for (int row = 0; row < 16; ++row)
        for (int col = 0; col < 16; ++col) {
            int i = row < 8 ? 0 : 1, j = col < 5 ? 0 : col < 11 ? 1 : 2;
            EXPECT_NEAR(p.cfg().gridWeight[row * 16 + col], (1 + i * 3 + j) * 256 / total, 1e-4) << row << "," << col;
        }
    // The weighted mean follows the weights: a bright top-left quadrant counts once.
    p.h->scene.reflect.assign(256, 0.1f);
    // These 40 blocks are exactly those under table entry [0][0], the lightest weight: 256 / 896 =
    // 0.286.
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 5; ++col)
            p.h->scene.reflect[static_cast<size_t>(row * 16 + col)] = 0.3f;
    p.h->frame();
    double want = 0;
    for (int b = 0; b < 256; ++b)
        want += p.cfg().gridWeight[b] * p.st().blockLuma[b];
    EXPECT_NEAR(p.st().weightedMeanLuma, want / 256, 1e-3);
    // The bright blocks weigh less than the average of 1, so the weighted mean has to fall below
    // the plain one. Equal means would show that the weights were ignored.
    EXPECT_LT(p.st().weightedMeanLuma, p.st().meanLuma);
}

TEST(AeMeter, LumaWeightCurve)
{
    Pipe p;
    ASSERT_EQ(p.start(), 0);
    IqAeParam r;
    ASSERT_EQ(KZ_ISP_IQ_GetAeParam(0, &r), 0);
    r.lumaWeightEnable = 1;
    r.lumaWeightNum = 3;
    int32_t x[] = {20, 100, 200}, y[] = {1, 3, 0};
    for (int i = 0; i < 3; ++i) {
        // Both axes are stored in 1024ths: luma 100 is 102400 and weight 3 is 3072.
        r.lumaWeightX[i] = x[i] * 1024;
        r.lumaWeightY[i] = y[i] * 1024;
    }
    ASSERT_EQ(KZ_ISP_IQ_SetAeParam(0, &r), 0);
    struct Case {
        int i;
        float w;
    } cases[] = {{0, 1}, {20, 1}, {60, 2}, {100, 3}, {150, 1.5f}, {200, 0}, {255, 0}};
    // The curve is already filled by the set, with no frame run in between. It is linear between
    // nodes and flat outside them: 60 lies halfway from 20 to 100, giving (1 + 3) / 2 = 2, and 150
    // halfway from 100 to 200, giving 1.5.
    for (const Case &c : cases)
        EXPECT_NEAR(p.cfg().lumaCurve[c.i], c.w, 1e-5) << c.i;
    // Every block in the zero-weight range: the grid-weighted mean.
    p.h->scene.flat = 1.0f;
    p.h->scene.illum = 20;
    p.h->frame();
    EXPECT_NEAR(p.st().weightedMeanLuma, p.st().meanLuma, 1e-3);
    // Makes sure that the scene really lies above 200, where the curve is 0. Only then is the sum
    // of the luma weights zero, the case the check before it is about.
    EXPECT_GT(p.st().meanLuma, 200);
}

TEST(AeMeter, StateMachine)
{
    struct Case {
        const char *what;
        int start;
        std::vector<float> lumas;
        // The state expected after each step, by number: 0 is CONVERGED, 1 FAST and 2 SLOW.
        std::vector<int> states;
    } cases[] = {
        // 20 % too dark each frame: SLOW after slowEnterFrames + 1 frames.
        {"slow entry", kzae::CONVERGED, {40, 40, 40, 40, 40, 40}, {0, 0, 0, 0, 2, 2}},
        {"alternating", kzae::CONVERGED, {40, 60, 40, 60, 40, 60, 40, 60}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"in band", kzae::CONVERGED, {46, 54, 46, 54}, {0, 0, 0, 0}},
        {"fast from converged", kzae::CONVERGED, {10}, {1}},
        {"fast from slow", kzae::SLOW, {90}, {1}},
        {"converge from fast", kzae::FAST, {49, 51, 49}, {1, 1, 0}},
        {"interrupted", kzae::FAST, {49, 51, 40, 49, 50, 51}, {1, 1, 1, 1, 1, 0}},
        {"converge from slow", kzae::SLOW, {49, 50, 51}, {2, 2, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new pipe for each case keeps the frame counters of one sequence out of the next.
        Pipe p;
        // The thresholds are relative to the setpoint of 50. Lumas 10 and 90 are 80 % off and go
        // to FAST, 40 and 60 are 20 % off and can only lead to SLOW, and 46 and 54 at 8 % do
        // neither.
        p.h->tuning().fastDarkThr = p.h->tuning().fastBrightThr = 512;  // 0.5
        p.h->tuning().slowDarkThr = p.h->tuning().slowBrightThr = 154;  // 0.15
        // Four frames off to the same side are tolerated and the fifth enters SLOW. A change of
        // side starts the count again, so the alternating sequence never gets there.
        p.h->tuning().slowEnterFrames = 4;
        // The frames in tolerance must be consecutive. In the interrupted case 49 and 51 count
        // two, 40 clears them, and the state changes only after 49, 50 and 51.
        p.h->tuning().convergeEnterFrames = 3;
        ASSERT_EQ(p.start(), 0);
        kzae::g_lastSeq = 100;
        p.st().state = c.start;
        p.st().gainTol = 0;
        for (size_t i = 0; i < c.lumas.size(); ++i) {
            p.st().gainTol = 0;
            step(p, c.lumas[i]);
            EXPECT_EQ(p.st().state, c.states[i]) << "frame " << i;
        }
    }
}

TEST(AeMeter, SpeedsSkipsAndStartUpTargets)
{
    Pipe p;
    IqAeSpeedTable &s = p.h->tuning().fastDarkSpeed;
    s.nodeNum = 3;
    float thr[] = {10, 30, 45}, kp[] = {0.125f, 0.25f, 0.375f};
    for (int i = 0; i < 3; ++i) {
        s.lumaDiff[i] = static_cast<int32_t>(thr[i] * 1024);
        s.kp[i] = static_cast<int32_t>(kp[i] * 1024);
        s.kd[i] = 0;
        s.skip[i] = 0;
    }
    p.h->tuning().maxShutter = 33000;
    ASSERT_EQ(p.start(), 0);
    const int last = kzae::kHistory - 1;
    struct Case {
        float cur;
        float kp;
    } speeds[] = {{45, 0.125f}, {30, 0.25f}, {10, 0.375f}, {2, 0.125f}};
    // The error picks the first node whose luma difference covers it: 5 takes node 10, 20 takes
    // node 30 and 40 takes node 45. An error of 48 lies past the last node and takes the gain of
    // the first.
    for (const Case &c : speeds) {
        SCOPED_TRACE(c.cur);
        kzae::g_lastSeq = 100;
        p.st().state = kzae::FAST;
        // Equal to the current error, so the error does not appear to have changed since the last
        // frame.
        p.st().prevDiff = 50 - c.cur;
        p.st().evTarget[last] = 1000;
        step(p, c.cur);
        // The target scales by next luma over current luma. For 30 the next luma is 30 + 20 * 0.25
        // = 35, so 1000 becomes 1000 * 35 / 30 = 1166.7.
        float next = c.cur + (50 - c.cur) * c.kp;
        EXPECT_NEAR(newestTarget(p), 1000 * next / c.cur, 0.5);
    }
    // A dark frame: next luma stops at the setpoint and the ratio is its fourth root.
    {
        IqAeParam r;
        ASSERT_EQ(KZ_ISP_IQ_GetAeParam(0, &r), 0);
        r.fastDarkSpeed.nodeNum = 1;
        // A single node reaching 100 covers the error of 49.5, and with kp at 1 the next luma is
        // the setpoint itself.
        r.fastDarkSpeed.lumaDiff[0] = 100 * 1024;
        r.fastDarkSpeed.kp[0] = 1024;
        r.fastDarkSpeed.skip[0] = 2;
        ASSERT_EQ(KZ_ISP_IQ_SetAeParam(0, &r), 0);
        kzae::g_lastSeq = 100;
        kzae::g_skipCnt = 1; // the next count reaches the node's skip
        p.st().evTarget[last] = 1000;
        step(p, 0.5f);
        // The full ratio would be 50 / 0.5 = 100. Its fourth root is 3.16, so the target goes to
        // about 3162 and not to 100000.
        EXPECT_NEAR(newestTarget(p), 1000 * std::pow(50 / 0.500001, 0.25), 0.5);
        // Skip 2: the target moves on one frame in three.
        std::vector<bool> moved;
        // The skip count runs on from the step above, which moved the target, so two frames hold
        // and the third moves. State and target are reset each time, and a move shows as 1000
        // going to 2000.
        for (int i = 0; i < 6; ++i) {
            p.st().state = kzae::FAST;
            p.st().evTarget[last] = 1000;
            step(p, 25);
            moved.push_back(std::fabs(newestTarget(p) - 1000) > 1);
        }
        EXPECT_EQ(moved, (std::vector<bool>{false, false, true, false, false, true}));
    }
    // Start-up: frames 0 and 1 from the luma alone, 3, 5 and 7 rescale, 2, 4 and 6 keep.
    struct Start {
        uint32_t seq;
        float cur;
        float want;
    } starts[] = {{0, 240, 500}, {1, 0.5f, 100000}, {0, 25, 50.0f / 25 * 994.3574f}, {3, 25, 2000}, {4, 25, 1000},
                  {7, 100, 500}};
    for (const Start &c : starts) {
        SCOPED_TRACE(c.seq);
        // The sequence number selects the start-up branch, so here it is the case's own frame
        // number and not the 100 used above.
        kzae::g_lastSeq = c.seq;
        kzae::g_skipCnt = -1;
        p.st().state = kzae::FAST;
        // With the whole history at 1000, the rescaled result is the same whichever entry the step
        // starts from: 1000 * 50 / 25 = 2000.
        for (float &e : p.st().evTarget)
            e = 1000;
        step(p, c.cur);
        EXPECT_NEAR(newestTarget(p), std::min(c.want, p.st().maxEV), 0.5);
    }
}

TEST(AeMeter, HdrHistogramsAndDynamicRatio)
{
    kzh::SensorModel s = kzt::sensor25();
    s.hdrMode = 2;
    Pipe p(0, s);
    IqAeParam &t = p.h->tuning();
    t.hdrDynamicRatioEnable = 1;
    t.MinRatio = 1024;
    t.MaxRatio = 16 * 1024;
    t.targetBin = 200 * 1024;
    // 95 % of the pixels. The lights added below are 16 of 256 blocks, or 6.25 %, so the dark rest
    // ends at 93.75 % and the threshold is first crossed among the lights.
    t.histCumThreshold = 9500;
    t.ratioTolerance = 8 << 20; // 8 %
    t.ratioConvergeFrames = 3;
    t.ratioSmooth = 512;
    // A dim scene with a few bright lights the long frame clips.
    p.h->scene.reflect.assign(256, 0.1f);
    for (int i = 0; i < 16; ++i)
        p.h->scene.reflect[static_cast<size_t>(i * 16 + 3)] = 2.0f;
    ASSERT_EQ(p.start(), 0);
    p.h->frame();
    // Cumulative shares in parts per ten thousand, the last bin all of them.
    const kzae::AeStatus &st = p.st();
    EXPECT_EQ(st.hist[1][255], 10000u);
    EXPECT_EQ(st.hist[3][255], 10000u);
    uint64_t total = 0, run = 0;
    for (int b = 0; b < 256; ++b)
        total += st.hist[2][b];
    // Each of the 256 blocks of the scene contributes 64 counts to the short frame's histogram.
    ASSERT_EQ(total, 256u * 64);
    for (int b = 0; b < 256; ++b) {
        run += st.hist[2][b];
        // Each share is computed from the running count and rounded down once. Adding up rounded
        // shares would drift and miss 10000 in the last bin.
        ASSERT_EQ(st.hist[3][b], run * 10000 / total) << b;
    }
    int n = p.h->runUntil(300, [&] { return st.hdrConverge == 1 && p.converged(); });
    ASSERT_GT(n, 0) << "ratio " << st.hdrDynamicRatio;
    // The lights' short-frame bin sits near the target bin.
    int bin = 0;
    for (int b = 0; b < 256; ++b)
        if (st.hist[3][b] >= 9500) {
            bin = b;
            break;
        }
    EXPECT_NEAR(bin / 200.0, 1.0, 0.1) << "ratio " << st.hdrDynamicRatio;
    // A ratio clear of both limits, 1 and 16, shows that the regulation found it and that it was
    // not merely clamped.
    EXPECT_GT(st.hdrDynamicRatio, 1.5f);
    EXPECT_LT(st.hdrDynamicRatio, 15.5f);
    // The sensor got the ratio.
    EXPECT_NEAR(p.h->registers().ratio, st.hdrDynamicRatio, st.hdrDynamicRatio * 0.1f);
}

TEST(AeMeter, ShortGridBeyondTheLimitFailsTheRun)
{
    kzh::SensorModel s = kzt::sensor25();
    s.hdrMode = 2;
    Pipe p(0, s);
    ASSERT_EQ(p.start(), 0);
    // A good frame first, so the input holds valid statistics and the short grid's size is the one
    // thing wrong in the next run.
    ASSERT_EQ(p.h->frame(), 0);
    kztest::LogCapture log;
    AeAlgInput &in = p.h->input();
    // 64 x 65 is 4160 blocks, over the limit of 4096. The long frame's grid stays valid, so the
    // failure must come from checking the short one.
    in.tGrid[1].nRows = 64;
    in.tGrid[1].nCols = 65;
    AeAlgResult res;
    EXPECT_EQ(KZ_ISP_ALG_AeRun(0, &in, &res), -1);
    EXPECT_TRUE(log.contains("aeBlockNum exceeds"));
}

namespace {

// The iris of the test: the set callback stores the duty here, the get callback returns it, and
// the test loop dims its scene by it.
float g_irisDuty = 100;
int32_t irisInit(uint8_t) { return 0; }
int32_t irisSet(uint8_t, float d)
{
    g_irisDuty = d;
    return 0;
}
int32_t irisGet(uint8_t, float *d)
{
    *d = g_irisDuty;
    return 0;
}

} // namespace

TEST(AeMeter, DcIrisTakesOverAtTheExposureFloor)
{
    Pipe p;
    IqAeParam &t = p.h->tuning();
    t.irisType = 1;
    t.irisDuty = 100 * 1024;
    t.bkp = 1 << 16;        // duty percent per luma step
    t.skp = 1 << 15;
    t.irisBrightThr = t.irisDarkThr = 10 * 1024;
    t.irisSpeedThr = 20 * 1024;
    t.irisKd = 0;
    t.irisMinDuty = 1024;
    t.irisMaxDuty = 100 * 1024;
    t.irisOpenDuty = 2 * 1024;
    t.irisStableLumaRatio = 1 << 16; // 6 %
    t.irisStableFrames = 5;
    LensIrisObj iris{};
    iris.iris_init = irisInit;
    iris.dciris_set_duty = irisSet;
    iris.dciris_get_duty = irisGet;
    ASSERT_EQ(KZ_ISP_ALG_AeRegisterLensIris(0, &iris), 0);
    // Any value but 100 would do: the check after the start then proves that the start itself
    // wrote the duty.
    g_irisDuty = 0;
    ASSERT_EQ(p.start(), 0);
    EXPECT_EQ(g_irisDuty, 100); // the record's duty at start
    // Far too bright even at the shortest time and lowest gain: the iris closes.
    const float bright = 4000;
    // Collected over all frames, because the flag may have dropped again by the end of the loop.
    bool handedOver = false;
    for (int i = 0; i < 400; ++i) {
        // Closes the loop through the iris: the light falls in proportion to the duty, so a duty
        // of 50 halves the illuminance to 2000.
        p.h->scene.illum = bright * g_irisDuty / 100;
        p.h->frame();
        handedOver |= p.st().irisHandOver != 0;
    }
    EXPECT_TRUE(handedOver);
    EXPECT_LT(g_irisDuty, 50);
    EXPECT_NEAR(p.st().weightedMeanLuma, 50, 50 * 0.15);
    IqAeStatus st;
    ASSERT_EQ(KZ_ISP_IQ_GetAeStatus(0, &st), 0);
    EXPECT_EQ(st.irisDuty, kzae::u10(g_irisDuty));
}
