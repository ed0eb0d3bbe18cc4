// The exposure split: shutter and gain priority with anti-flicker, line
// quantisation, the gain split tables, HCG/LCG switching, slow shutter and
// the start-up frames that leave the sensor alone.
#include <cmath>
#include <vector>

#include "ae_test_util.h"

using kzt::Pipe;

namespace {

kzae::AeTuning flicker(bool on, uint32_t period, uint32_t tol)
{
    kzae::AeTuning t{};
    t.antiFlickerEnable = on ? 1 : 0;
    t.flickerPeriod = period;
    t.flickerTolerance = tol;
    return t;
}

} // namespace

TEST(AeSplit, ShutterAndGainPriority)
{
    struct Case {
        bool gainPrior;
        bool anti;
        uint32_t period, tol;
        float E, gMin, gMax, tMin, tMax;
        float time, gain;
    } cases[] = {
        // Shutter priority: time first up to the ceiling, then gain.
        {false, false, 10000, 0, 5000, 1, 8, 100, 40000, 5000, 1},
        {false, false, 10000, 0, 80000, 1, 8, 100, 40000, 40000, 2},
        {false, false, 10000, 0, 1e6, 1, 8, 100, 40000, 40000, 8},
        {false, false, 10000, 0, 50, 1, 8, 100, 40000, 100, 1},
        // 50 Hz without tolerance: whole periods.
        {false, true, 10000, 0, 250000, 1, 8, 100, 40000, 40000, 6.25f},
        {false, true, 10000, 0, 25000, 1, 8, 100, 40000, 20000, 1.25f},
        {false, true, 10000, 0, 5000, 1, 8, 100, 40000, 5000, 1},
        // 60 Hz, and a tolerance that lets a time just short of a period through.
        {false, true, 8333, 0, 20000, 1, 8, 100, 40000, 16666, 20000.0f / 16666},
        {false, true, 10000, 500, 19700, 1, 8, 100, 40000, 19700, 1},
        {false, true, 10000, 500, 19000, 1, 8, 100, 40000, 10000, 1.9f},
        // Gain priority: gain first up to the ceiling, then time.
        {true, false, 10000, 0, 400, 1, 8, 100, 40000, 100, 4},
        {true, false, 10000, 0, 8000, 1, 8, 100, 40000, 1000, 8},
        {true, false, 10000, 0, 1e6, 1, 8, 100, 40000, 40000, 8},
        {true, false, 10000, 0, 50, 1, 8, 100, 40000, 100, 1},
        {true, true, 10000, 0, 160000, 1, 8, 100, 40000, 20000, 8},
        // At the gain ceiling the time goes up to the next period, not down.
        {true, true, 10000, 0, 240000, 1, 16, 100, 40000, 20000, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.gainPrior ? "gain" : "shutter") << " E " << c.E << " anti " << c.anti
                                        << " P " << c.period << " o " << c.tol);
        kzae::AeTuning t = flicker(c.anti, c.period, c.tol);
        float gain = 0, time = 0;
        if (c.gainPrior)
            kzae::kzae_gain_prior(t, c.E, c.gMin, c.gMax, c.tMin, c.tMax, &gain, &time);
        else
            kzae::kzae_shutter_prior(t, c.E, c.gMin, c.gMax, c.tMin, c.tMax, &gain, &time);
        EXPECT_FLOAT_EQ(time, c.time);
        EXPECT_NEAR(gain, c.gain, 1e-3);
    }
}

TEST(AeSplit, SweepsAreMonotonic)
{
    // Over a sweep of targets the time never shrinks as the target grows
    // (nor the gain without anti-flicker), time x gain meets the target
    // wherever the limits allow (at the gain ceiling too), and with
    // anti-flicker every time of a period or more is a whole number of
    // periods.
    for (bool gainPrior : {false, true})
        for (bool anti : {false, true}) {
            SCOPED_TRACE(testing::Message() << (gainPrior ? "gain" : "shutter") << " priority, anti-flicker " << anti);
            kzae::AeTuning t = flicker(anti, 10000, 0);
            float prevT = 0, prevG = 0;
            for (float E = 50; E < 2e6f; E *= 1.1f) {
                float g, s;
                if (gainPrior)
                    kzae::kzae_gain_prior(t, E, 1, 16, 25, 40000, &g, &s);
                else
                    kzae::kzae_shutter_prior(t, E, 1, 16, 25, 40000, &g, &s);
                EXPECT_GE(s, prevT - 1e-3f) << E;
                if (!anti) { // anti-flicker: the gain falls back when the time takes a period more
                    EXPECT_GE(g, prevG - 1e-4f) << E;
                }
                prevT = s;
                prevG = g;
                if (E >= 25 && E <= 16 * 40000.0f) {
                    EXPECT_NEAR(g * s / E, 1.0, 1e-4) << E;
                }
                if (anti && s >= 10000) {
                    EXPECT_FLOAT_EQ(std::fmod(s, 10000.0f), 0) << E;
                }
            }
        }
}

TEST(AeSplit, LineQuantisationCompensatesWithGain)
{
    Pipe p(0);
    ASSERT_EQ(p.start(), 0);
    const float lp = 25;
    struct Case {
        float time, gain, wantTime, wantGain;
    } cases[] = {
        {10.4f * lp, 4, 10 * lp, 4.16f},     // ten lines and a bit: the gain takes the rest
        {0.5f * lp, 4, lp, 4},               // below a line: one line, gain unchanged
        {30.4f * lp, 4, 30.4f * lp, 4},      // beyond 25 lines: left to the sensor programming
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time);
        float g = c.gain, t = c.time, isp = 0;
        kzae::SplitEntry e{};
        kzae::kzae_quantise(0, &g, &t, &e, &isp);
        EXPECT_NEAR(t, c.wantTime, 1e-3);
        EXPECT_NEAR(g, c.wantGain, 1e-3);
        // The sensor gain is a table entry at or just below the request, the
        // ISP gain the minimum while the sensor covers it.
        EXPECT_LE(e.real, g + 1e-4f);
        EXPECT_GE(e.real, g / 1.04f);
        EXPECT_FLOAT_EQ(isp, 1.0f);
    }
    // Past the sensor's maximum the ISP gain takes the rest, up to its ceiling.
    float g = 64, t = 30000, isp = 0;
    kzae::SplitEntry e{};
    kzae::kzae_quantise(0, &g, &t, &e, &isp);
    EXPECT_FLOAT_EQ(e.again, 16);
    EXPECT_FLOAT_EQ(isp, 4);
}

namespace {

// What the gain tables should hold without dual conversion gain: the walk
// by 3 % from the smallest to the largest sensor gain, each quantised to
// the sensor's tables, repeats removed, tolerances to the neighbours.
std::vector<kzae::SplitEntry> reference(const std::vector<float> &a, const std::vector<float> &d, float lo, float hi)
{
    auto floorIn = [](const std::vector<float> &tab, float v) {
        float r = tab.front();
        for (float x : tab)
            if (x <= v)
                r = x;
        return r;
    };
    std::vector<kzae::SplitEntry> walk;
    for (float g = lo;; g *= 1.03f) {
        bool last = g >= hi;
        if (last)
            g = hi;
        float q = g >= a.back() ? g : floorIn(a, g);
        float dg = g >= a.back() ? d.front() : std::min(d.back(), floorIn(d, g / q * d.front()));
        walk.push_back({g, q * dg, q, kzae::NO_DCG, dg, 0});
        if (last)
            break;
    }
    std::vector<kzae::SplitEntry> out;
    for (size_t i = 0; i < walk.size(); ++i)
        if (i == 0 || walk[i].real != walk[i - 1].real)
            out.push_back(walk[i]);
    for (size_t i = 0; i < out.size(); ++i) {
        float tol = 0;
        if (i > 0)
            tol = std::max(tol, std::fabs(out[i].real - out[i - 1].real) / out[i].real);
        if (i + 1 < out.size())
            tol = std::max(tol, std::fabs(out[i + 1].real - out[i].real) / out[i].real);
        out[i].tol = tol;
    }
    return out;
}

} // namespace

TEST(AeSplit, GainTablesWithoutDcgMatchTheWalk)
{
    // Coarse analogue steps (so repeats occur) and fine digital steps.
    kzh::SensorModel s = kzt::sensor25();
    s.againTab = {1, 1.25f, 1.5f, 1.75f, 2};
    s.dgainTab = kzh::gainRange(1, 2, 1.0f / 256);
    Pipe p(0, s);
    ASSERT_EQ(p.start(), 0);
    const kzae::AeConfig &c = p.cfg();
    EXPECT_FLOAT_EQ(c.minSensorGain, 1);
    EXPECT_FLOAT_EQ(c.maxSensorGain, 2);
    auto want = reference(s.againTab, s.dgainTab, 1, 2);
    ASSERT_EQ(c.incN, static_cast<int>(want.size()));
    for (int i = 0; i < c.incN; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(c.inc[i].ideal, want[i].ideal);
        EXPECT_FLOAT_EQ(c.inc[i].real, want[i].real);
        EXPECT_FLOAT_EQ(c.inc[i].again, want[i].again);
        EXPECT_FLOAT_EQ(c.inc[i].dgain, want[i].dgain);
        EXPECT_FLOAT_EQ(c.inc[i].tol, want[i].tol);
        EXPECT_EQ(c.inc[i].mode, kzae::NO_DCG);
    }
    // The 3 % walk from 1 to 2 makes 25 entries before repeats go.
    int walk = 0;
    for (float g = 1; g < 2; g *= 1.03f)
        ++walk;
    EXPECT_EQ(walk + 1, 25);
    ASSERT_EQ(c.decN, c.incN);
    EXPECT_EQ(0, memcmp(c.dec, c.inc, sizeof(kzae::SplitEntry) * static_cast<size_t>(c.incN)));
}

TEST(AeSplit, GainTablesWithDcgSwitchModes)
{
    kzh::SensorModel s = kzt::sensor25();
    s.dcg = true;
    s.hcgFactor = 2.5f;
    Pipe p(0, s);
    ASSERT_EQ(p.start(), 0);
    const kzae::AeConfig &c = p.cfg();
    ASSERT_GT(c.incN, 10);
    auto check = [&](const kzae::SplitEntry *tab, int n, const char *name) {
        SCOPED_TRACE(name);
        bool sawHcg = false, sawLcg = false;
        for (int i = 0; i < n; ++i) {
            const kzae::SplitEntry &e = tab[i];
            float f = e.mode == kzae::HCG ? c.t.hcgSplitRatio : 1;
            EXPECT_FLOAT_EQ(e.real, e.again * e.dgain * f) << i;
            EXPECT_GE(e.again, 1);
            EXPECT_LE(e.again, 16);
            if (i > 0) {
                EXPECT_GT(e.real, tab[i - 1].real) << i;
            }
            // Quantisation floors: the real gain is at most the ideal one and
            // within a step of the sensor's tables below it.
            EXPECT_LE(e.real, e.ideal * 1.0001f) << i;
            EXPECT_GE(e.real, e.ideal * 0.93f) << i;
            float tol = 0;
            if (i > 0)
                tol = std::max(tol, (e.real - tab[i - 1].real) / e.real);
            if (i + 1 < n)
                tol = std::max(tol, (tab[i + 1].real - e.real) / e.real);
            EXPECT_FLOAT_EQ(e.tol, tol) << i;
            sawHcg |= e.mode == kzae::HCG;
            sawLcg |= e.mode == kzae::LCG;
        }
        EXPECT_TRUE(sawHcg && sawLcg);
    };
    check(c.inc, c.incN, "increasing");
    check(c.dec, c.decN, "decreasing");
    // Up the table LCG switches to HCG at hcgOnGain; down it stays in HCG to
    // lower gains (hysteresis).
    auto firstHcg = [](const kzae::SplitEntry *tab, int n) {
        for (int i = 0; i < n; ++i)
            if (tab[i].mode == kzae::HCG)
                return tab[i].real;
        return 0.0f;
    };
    EXPECT_GE(firstHcg(c.inc, c.incN), c.t.hcgOnGain * 0.97f);
    EXPECT_LT(firstHcg(c.dec, c.decN), firstHcg(c.inc, c.incN));
    // The switching rule of a frame: up at hcgOnGain from LCG, down below
    // hcgOffGain (in HCG, the gain divided by the factor) from HCG.
    kzae::AeStatus &st = p.st();
    struct Case {
        uint32_t mode;
        float g;
        uint32_t want;
    } cases[] = {
        {kzae::LCG, 3.9f, kzae::LCG}, {kzae::LCG, 4.0f, kzae::HCG}, {kzae::HCG, 3.0f, kzae::HCG},
        {kzae::HCG, 2.4f, kzae::LCG}, {kzae::HCG, 50.0f, kzae::HCG},
    };
    for (const Case &k : cases) {
        st.ap.hcgMode = k.mode;
        EXPECT_EQ(kzae::kzae_calc_hcg_lcg_status(0, k.g), k.want) << k.mode << " " << k.g;
    }
}

TEST(AeSplit, SlowShutterRateAndExitCount)
{
    kzh::SensorModel s = kzt::sensor25();
    s.maxTimeUs = 33000;
    s.slow = {{100000, 10}, {66000, 15}, {33000, 30}};
    Pipe p(0, s);
    p.h->tuning().slowShutterEnable = 1;
    p.h->tuning().slowShutterExitFrames = 3;
    p.h->tuning().maxShutter = 100000;
    ASSERT_EQ(p.start(), 0);
    EXPECT_FLOAT_EQ(p.st().algoMaxShutter, 100000);
    struct Step {
        float time, cur, want;
    } steps[] = {
        {90000, 30, 10},  // a longer time lowers the rate at once
        {50000, 10, 10},  // a raise waits: 1
        {50000, 10, 10},  // 2
        {50000, 10, 15},  // 3: the exit count is reached
        {20000, 15, 15},  // 1
        {200000, 15, 10}, // lowering again resets the count
        {20000, 10, 10},
    };
    for (const Step &k : steps)
        EXPECT_FLOAT_EQ(kzae::kzae_slow_shutter_fps(0, k.time, k.cur), k.want) << k.time << " " << k.cur;
    // In a loop on a dark scene the rate drops and the time goes past 33 ms.
    p.h->scene.illum = 0.01f;
    p.h->runUntil(80, [&] { return false; });
    EXPECT_FLOAT_EQ(p.h->registers().fps, 10);
    EXPECT_GT(p.h->registers().timeUs, 33000);
}

TEST(AeSplit, StartUpFramesTwoFourAndSixLeaveTheSensorAlone)
{
    Pipe p(0);
    p.h->scene.illum = 0.002f; // far from the setpoint: every other frame writes
    ASSERT_EQ(p.start(), 0);
    for (int f = 0; f < 10; ++f) {
        p.h->clearWrites();
        ASSERT_EQ(p.h->frame(), 0);
        bool quiet = f == 2 || f == 4 || f == 6;
        EXPECT_EQ(p.h->writes().empty(), quiet) << f;
    }
}
