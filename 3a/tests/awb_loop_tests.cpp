// The AWB in a closed loop on the harness: grey scenes under illuminants
// across the calibrated range, a step of illuminant, coloured patches and
// clipped blocks, and the dual camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <thread>

#include "awb_harness.h"
#include "kz_sns_sim_regs.h"
#include "kz_sns_tuning.h"
#include "kzawb_internal.h"

using kzh::AwbPipe;

namespace {

// Grey patches of a few levels.
std::vector<kzh::Patch> greys()
{
    std::vector<kzh::Patch> v;
    for (float l : {0.3f, 0.5f, 0.8f, 1.2f})
        v.push_back(kzh::Patch{l, l, l});
    return v;
}

} // namespace

// The response the scenes and the default record use is the simulated
// sensor's light: its table's ratios at every row, between two rows within
// them (no overshoot), and the default record's locus and illuminants on it.
TEST(AwbLoop, DefaultLocusIsTheSimulatedSensorsLight)
{
    const auto &t = kz_sns_sim_cct_table;
    EXPECT_LE(t[0][0], 2000);
    EXPECT_GE(t[SNS_SIM_CCT_POINTS - 1][0], 10000);
    for (int i = 0; i < SNS_SIM_CCT_POINTS; ++i) {
        uint32_t g[3];
        kz_sns_sim_illuminant(t[i][0], g);
        EXPECT_NEAR(kzh::respRg(t[i][0]), static_cast<double>(g[0]) / g[1], 1e-9) << t[i][0];
        EXPECT_NEAR(kzh::respBg(t[i][0]), static_cast<double>(g[2]) / g[1], 1e-9) << t[i][0];
        if (i + 1 == SNS_SIM_CCT_POINTS)
            continue;
        for (double f : {0.25, 0.5, 0.75}) {
            double T = t[i][0] + f * (t[i + 1][0] - t[i][0]);
            double rg = kzh::respRg(T), bg = kzh::respBg(T);
            EXPECT_TRUE(rg < kzh::respRg(t[i][0]) && rg > kzh::respRg(t[i + 1][0])) << T;
            EXPECT_TRUE(bg > kzh::respBg(t[i][0]) && bg < kzh::respBg(t[i + 1][0])) << T;
            // Within 2 % of the sensor's own straight line between the rows.
            uint32_t g[3];
            kz_sns_sim_illuminant(static_cast<uint32_t>(T), g);
            EXPECT_NEAR(rg, static_cast<double>(g[0]) / g[1], 0.02 * rg) << T;
            EXPECT_NEAR(bg, static_cast<double>(g[2]) / g[1], 0.02 * bg) << T;
        }
    }
    std::unique_ptr<IqAwbParam> r(new IqAwbParam);
    kz_sns_tuning_build_awb(r.get());
    ASSERT_GE(r->sliceNum, 2u);
    EXPECT_EQ(r->sliceCct[0], 2000u);
    EXPECT_EQ(r->sliceCct[r->sliceNum - 1], 10000u);
    for (uint32_t i = 0; i < r->sliceNum; ++i) {
        EXPECT_NEAR(r->arcPoint[i][0] / 1048576.0, kzh::respRg(r->sliceCct[i]), 1e-6) << i;
        EXPECT_NEAR(r->arcPoint[i][1] / 1048576.0, kzh::respBg(r->sliceCct[i]), 1e-6) << i;
    }
    for (uint32_t i = 0; i < r->calibNum; ++i) {
        EXPECT_NEAR(r->calib[i].rg / 1048576.0, kzh::respRg(r->calib[i].cct), 1e-6) << r->calib[i].name;
        EXPECT_NEAR(r->calib[i].bg / 1048576.0, kzh::respBg(r->calib[i].cct), 1e-6) << r->calib[i].name;
    }
}

TEST(AwbLoop, GreyScenesFindTheIlluminant)
{
    // The response itself, and the simulated sensor's light (straight
    // between its table's rows) that the default locus stands for.
    for (bool sensor : {false, true})
    for (float cct : {2000.f, 2500.f, 3000.f, 3800.f, 4000.f, 5000.f, 5750.f, 6500.f, 8000.f, 9000.f, 10000.f}) {
        AwbPipe p(0);
        ASSERT_EQ(p.init(), 0);
        p.scene.cct = cct;
        p.scene.patch = greys();
        p.scene.sensorLight = sensor;
        ASSERT_EQ(p.frames(80), 0);
        double found = p.result().nColorTemp;
        printf("illuminant %.0f K%s: found %.0f K, grey R/G %.4f B/G %.4f after the gains\n", cct,
               sensor ? " (sensor's light)" : "", found, p.greyRgAfterGains(), p.greyBgAfterGains());
        EXPECT_NEAR(found, cct, 0.03 * cct);
        EXPECT_NEAR(p.greyRgAfterGains(), 1.0, 0.02);
        EXPECT_NEAR(p.greyBgAfterGains(), 1.0, 0.02);
    }
}

TEST(AwbLoop, StepOfIlluminantFollowedAtTheSmoothingRate)
{
    AwbPipe p(1);
    ASSERT_EQ(p.init(), 0);
    p.scene.cct = 3000;
    p.scene.patch = greys();
    ASSERT_EQ(p.frames(100), 0);
    const kzawb::AwbWork &w = kzawb::g_ctx[1].w;
    double start = w.smoothed.rg;
    p.scene.cct = 6500;
    ASSERT_EQ(p.frame(), 0);
    double target = w.held.rg; // the new white point, held from the first frame on
    EXPECT_NEAR(target, kzh::respRg(6500), 0.01);
    double alpha = 0.875;
    double expect = alpha * start + (1 - alpha) * target;
    EXPECT_NEAR(w.smoothed.rg, expect, 1e-4);
    for (int n = 2; n <= 20; ++n) {
        ASSERT_EQ(p.frame(), 0);
        expect = alpha * expect + (1 - alpha) * target;
        EXPECT_NEAR(w.smoothed.rg, expect, 1e-4) << n;
    }
    ASSERT_EQ(p.frames(60), 0);
    EXPECT_NEAR(p.result().nColorTemp, 6500, 0.03 * 6500);
}

TEST(AwbLoop, ColouredPatchesAndClippedBlocksDoNotMoveTheResult)
{
    for (float cct : {3000.f, 5000.f, 7000.f}) {
        AwbPipe p(2);
        ASSERT_EQ(p.init(), 0);
        p.scene.cct = cct;
        std::vector<kzh::Patch> v = greys();
        // Saturated colours, far from the locus, and a skin tone.
        v.push_back(kzh::Patch{0.8f, 0.15f, 0.1f});
        v.push_back(kzh::Patch{0.1f, 0.7f, 0.15f});
        v.push_back(kzh::Patch{0.1f, 0.2f, 0.8f});
        v.push_back(kzh::Patch{0.7f, 0.45f, 0.35f});
        p.scene.patch = v;
        p.scene.clipped = 12;
        ASSERT_EQ(p.frames(80), 0);
        double found = p.result().nColorTemp;
        printf("illuminant %.0f K with coloured and clipped blocks: found %.0f K\n", cct, found);
        EXPECT_NEAR(found, cct, 0.03 * cct);
        EXPECT_NEAR(p.greyRgAfterGains(), 1.0, 0.03);
        EXPECT_NEAR(p.greyBgAfterGains(), 1.0, 0.03);
        IqAwbStatus *st = new IqAwbStatus();
        ASSERT_EQ(KZ_ISP_IQ_GetAwbStatus(2, st), 0);
        EXPECT_EQ(st->lumaCnt[4], 12u); // the over-exposure count after the four bins
        delete st;
    }
}

TEST(AwbLoop, DualCameraGivesIdenticalGains)
{
    AwbPipe a(0), b(2);
    a.record().dualCamMode = 1;
    b.record().dualCamMode = 1;
    ASSERT_EQ(a.init(), 0);
    ASSERT_EQ(b.init(), 0);
    a.scene.cct = 4000;
    b.scene.cct = 5000;
    a.scene.patch = b.scene.patch = greys();
    for (int i = 0; i < 120; ++i) {
        ASSERT_EQ(a.frame(), 0);
        ASSERT_EQ(b.frame(), 0);
    }
    EXPECT_EQ(a.result().nRGain, b.result().nRGain);
    EXPECT_EQ(a.result().nGrGain, b.result().nGrGain);
    EXPECT_EQ(a.result().nBGain, b.result().nBGain);
    EXPECT_EQ(a.result().nColorTemp, b.result().nColorTemp);
    double mid = (kzawb::g_ctx[0].w.smoothed.cct + kzawb::g_ctx[2].w.smoothed.cct) / 2;
    EXPECT_NEAR(a.result().nColorTemp, mid, 1.0);
    // Without the mode each pipe keeps its own point.
    b.record().dualCamMode = 0;
    IqAwbParam rec;
    ASSERT_EQ(KZ_ISP_IQ_GetAwbParam(2, &rec), 0);
    rec.dualCamMode = 0;
    ASSERT_EQ(KZ_ISP_IQ_SetAwbParam(2, &rec), 0);
    ASSERT_EQ(b.frames(5), 0);
    EXPECT_NEAR(b.result().nColorTemp, 5000, 150);
}

TEST(AwbLoop, DualCameraPipesOnTwoThreads)
{
    // Each pipe runs on its own thread and reads the other's published point
    // without its lock; once settled they agree as in lock step.
    AwbPipe a(0), b(2);
    a.record().dualCamMode = 1;
    b.record().dualCamMode = 1;
    ASSERT_EQ(a.init(), 0);
    ASSERT_EQ(b.init(), 0);
    a.scene.cct = 3500;
    b.scene.cct = 6000;
    a.scene.patch = b.scene.patch = greys();
    int ra = -1, rb = -1;
    std::thread ta([&] { ra = a.frames(150); });
    std::thread tb([&] { rb = b.frames(150); });
    ta.join();
    tb.join();
    ASSERT_EQ(ra, 0);
    ASSERT_EQ(rb, 0);
    ASSERT_EQ(a.frame(), 0);
    ASSERT_EQ(b.frame(), 0);
    EXPECT_EQ(a.result().nRGain, b.result().nRGain);
    EXPECT_EQ(a.result().nBGain, b.result().nBGain);
    EXPECT_EQ(a.result().nColorTemp, b.result().nColorTemp);
    const kzawb::WPoint p0 = kzawb::readPublished(0), p2 = kzawb::readPublished(2);
    EXPECT_FLOAT_EQ(p0.cct, kzawb::g_ctx[0].w.smoothed.cct);
    EXPECT_FLOAT_EQ(p2.cct, kzawb::g_ctx[2].w.smoothed.cct);
}
