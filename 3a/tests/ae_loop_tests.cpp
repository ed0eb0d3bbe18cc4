// Closed loops on the sensor harness: the AE brings far too dark and far too
// bright scenes to its setpoint and holds them, keeps flickering light
// steady with anti-flicker, splits exposure by its strategy, and drives a
// slave camera from its master.
#include <algorithm>
#include <cmath>
#include <vector>

#include "ae_test_util.h"

using kzt::Pipe;

namespace {

// The scene illuminance at which the start-up exposure (33 ms, gain 1)
// meets the setpoint of 50.
constexpr float kBase = 50.0f / (255.0f * 0.18f * 3.3f);

// Frames a loop may take: the start-up sequence (8 frames), then per step
// of the target the delay plus one frame, for the steps the fast speed
// needs to close a hundredfold error to the tolerance, and the frames in
// tolerance that enter CONVERGED.
int frameBound(const Pipe &p)
{
    const kzae::AeTuning &t = p.cfg().t;
    double kp = t.fastDarkSpeed.kp[0];
    int steps = static_cast<int>(std::ceil(std::log(100.0 / t.tolerance) / -std::log(1.0 - kp)));
    return 8 + (t.snsDelayFrame + 1) * (steps + t.convergeEnterFrames + 2);
}

} // namespace

TEST(AeLoop, DarkAndBrightScenesConvergeAndHold)
{
    struct Case {
        float illum;
        int delay;
    } cases[] = {{kBase / 100, 0}, {kBase / 100, 2}, {kBase * 100, 0}, {kBase * 100, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "illum " << c.illum << " delay " << c.delay);
        Pipe p(0, kzt::sensor25(c.delay));
        p.h->scene.illum = c.illum;
        ASSERT_EQ(p.start(), 0);
        int bound = frameBound(p);
        int n = p.h->runUntil(bound, [&] { return p.converged(); });
        ASSERT_GT(n, 0) << "not converged in " << bound << " frames, luma " << p.st().weightedMeanLuma;
        // Held: every later frame in tolerance, CONVERGED, and no sensor write.
        p.h->clearWrites();
        for (int i = 0; i < 60; ++i) {
            ASSERT_EQ(p.h->frame(), 0);
            ASSERT_TRUE(p.converged()) << "frame " << i << " luma " << p.st().weightedMeanLuma;
        }
        EXPECT_TRUE(p.h->writes().empty());
        // The result reports the exposure in effect.
        const AeAlgResult &r = p.h->result();
        EXPECT_NEAR(r.nLuma / 1024.0, p.h->lastLuma(), 0.5);
        EXPECT_EQ(r.nIntTime[0], static_cast<uint32_t>(p.h->registers().timeUs));
        EXPECT_EQ(r.nHdrRatio[2], 1024u);
    }
}

TEST(AeLoop, AntiFlickerHoldsFlickeringLightSteady)
{
    struct Case {
        uint8_t freq;       // 0 50 Hz, 1 60 Hz
        float rippleHz;
        float period;
        uint32_t fps;       // a rate the ripple does not lock to
    } cases[] = {{0, 100, 10000, 30}, {1, 120, 8333, 25}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rippleHz);
        for (int on = 1; on >= 0; --on) {
            SCOPED_TRACE(on ? "anti-flicker on" : "anti-flicker off");
            kzh::SensorModel model = kzt::sensor25();
            model.fps = c.fps;
            Pipe p(0, model);
            p.h->tuning().antiFlickerEnable = static_cast<uint8_t>(on);
            p.h->tuning().flickerFreq = c.freq;
            // The setpoint needs two and a half periods at gain 1.
            p.h->scene.illum = 50.0f / (255.0f * 0.18f * 2.5f * c.period / 10000);
            p.h->scene.flickerHz = c.rippleHz;
            p.h->scene.flickerDepth = 1.0f;
            ASSERT_EQ(p.start(), 0);
            p.h->runUntil(120, [&] { return on && p.converged(); });
            std::vector<double> luma;
            for (int i = 0; i < 40; ++i) {
                p.h->frame();
                luma.push_back(p.h->lastLuma());
            }
            auto mm = std::minmax_element(luma.begin(), luma.end());
            double spread = (*mm.second - *mm.first) / 50.0;
            float tol = p.cfg().t.tolerance;
            if (on) {
                ASSERT_TRUE(p.converged());
                float t = p.h->inEffect().timeUs;
                double k = std::round(t / c.period);
                EXPECT_GE(k, 1);
                EXPECT_LE(std::fabs(t - k * c.period), p.h->model().linePeriodUs) << t;
                EXPECT_LT(spread, tol);
            } else {
                EXPECT_GT(spread, 2 * tol); // the light really flickers
            }
        }
    }
}

TEST(AeLoop, StrategiesSplitTheExposure)
{
    // Scenes from bright to dark: the converged time and gain of each.
    const float illums[] = {kBase * 20, kBase * 2, kBase / 2, kBase / 8, kBase / 40};
    for (uint32_t strategy : {0u, 1u, 2u}) {
        SCOPED_TRACE(strategy);
        float prevTime = 0, prevGain = 0;
        for (float illum : illums) {
            Pipe p;
            IqAeParam &t = p.h->tuning();
            t.strategy = strategy;
            if (strategy == KZAE_AEROUTE) {
                // 1 ms at gain 1, then gain to 4, then time to 20 ms, then gain.
                IqAeRouteTable &r = t.routeTable[0];
                r.nodeNum = 4;
                r.node[0] = {1000, 1024, 1, {}};
                r.node[1] = {1000, 4 * 1024, 0, {}};
                r.node[2] = {20000, 4 * 1024, 1, {}};
                r.node[3] = {33000, 128 * 1024, 1, {}};
            }
            p.h->scene.illum = illum;
            ASSERT_EQ(p.start(), 0);
            ASSERT_GT(p.h->runUntil(200, [&] { return p.converged(); }), 0) << illum;
            const kzae::AeApplied &a = p.st().ap;
            float time = a.intTime[0], gain = a.totGain[0];
            SCOPED_TRACE(testing::Message() << "illum " << illum << " time " << time << " gain " << gain);
            float maxT = p.st().algoMaxShutter, minT = p.st().algoMinShutter;
            float lp = p.h->model().linePeriodUs;
            if (strategy == KZAE_STRATEGY_SHUTTER_PRIOR)
                EXPECT_TRUE(gain < 1.1f || time >= maxT - lp); // time first, then gain
            else if (strategy == KZAE_STRATEGY_GAIN_PRIOR)
                EXPECT_TRUE(time <= minT + 25 * lp || gain >= p.cfg().algoMaxGain * 0.9f); // gain first
            else if (time < 1000 - lp)
                EXPECT_LT(gain, 1.1f);
            else if (gain < 3.9f)
                EXPECT_NEAR(time, 1000, lp);
            else if (time < 20000 - lp)
                EXPECT_NEAR(gain, 4, 0.3);
            else
                EXPECT_NEAR(time, 20000, lp);
            // Darker scenes never take less of either.
            EXPECT_GE(time, prevTime - lp);
            EXPECT_GE(gain, prevGain * 0.9f);
            prevTime = time;
            prevGain = gain;
        }
    }
}

TEST(AeLoop, SlaveFollowsTheMastersGain)
{
    Pipe master(0), slave(2);
    for (Pipe *p : {&master, &slave}) {
        p->h->tuning().syncType = 1;
        p->h->tuning().slaveExpRatio = 1 << 19; // 0.5
        p->h->scene.illum = kBase / 6;
        ASSERT_EQ(p->start(), 0);
    }
    EXPECT_EQ(kz_isp_alg_ae_get_sync_mode(0), 1);
    EXPECT_EQ(kz_isp_alg_ae_get_sync_mode(2), 1);
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(master.h->frame(), 0);
        ASSERT_EQ(slave.h->frame(), 0);
        if (i < 10)
            continue;
        const kzh::Exposure &m = master.h->registers(), &s = slave.h->registers();
        float mg = master.st().ap.totGain[0];
        float sg = slave.st().ap.totAgain[0] * slave.st().ap.dgain[0] * slave.st().ispGainHist[slave.cfg().t.snsDelayFrame];
        EXPECT_NEAR(s.timeUs, m.timeUs, slave.h->model().linePeriodUs) << i;
        EXPECT_NEAR(sg, mg * 0.5f, mg * 0.5f * 0.08f) << i;
    }
    // The master meters the mean of both pipes: it converges to its setpoint between them.
    EXPECT_LT(master.st().weightedMeanLuma, 50 * 1.5f);
}

TEST(AeLoop, DualConversionGainSwitchesWithTheScene)
{
    kzh::SensorModel s = kzt::sensor25();
    s.dcg = true;
    s.hcgFactor = 2.5f;
    Pipe p(0, s);
    p.h->scene.illum = kBase / 40; // needs about 40 x gain at the longest time
    ASSERT_EQ(p.start(), 0);
    ASSERT_GT(p.h->runUntil(200, [&] { return p.converged(); }), 0);
    EXPECT_EQ(p.h->registers().mode, 0u); // HCG
    EXPECT_EQ(p.h->result().nHcgLcgMode, 0u);
    EXPECT_EQ(p.h->result().nHcgRatio, 2560u);
    // The total analogue gain reported carries the factor.
    EXPECT_EQ(p.h->result().nAgain[0], kzae::u10(p.h->registers().again * 2.5f));
    p.h->scene.illum = kBase * 4; // bright: back to LCG
    ASSERT_GT(p.h->runUntil(200, [&] { return p.converged(); }), 0);
    EXPECT_EQ(p.h->registers().mode, 1u);
    EXPECT_EQ(p.h->result().nHcgRatio, 1024u);
    // Held without switching back and forth.
    p.h->clearWrites();
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(p.h->frame(), 0);
    EXPECT_TRUE(p.h->writes().empty());
}
