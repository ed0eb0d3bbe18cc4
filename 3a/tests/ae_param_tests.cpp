// The IQ_AE record: get and set, the sensor check, the restart rules, the
// manual exposure, the status and hardware-limit queries and the lux-K
// calibration.
#include <cstring>
#include <functional>

#include "ae_test_util.h"
#include "kz_test.h"

using kzt::Pipe;

namespace {

// EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
// returns a record.
IqAeParam getRecord(uint32_t pipe)
{
    IqAeParam p;
    EXPECT_EQ(KZ_ISP_IQ_GetAeParam(pipe, &p), 0);
    return p;
}

// The tuning part of a record (live and manual fields left out).
bool sameTuning(const IqAeParam &a, const IqAeParam &b)
{
    // This depends on the layout of the record: everything from setpoint to the end is compared as
    // bytes. A live field placed after setpoint would make the result change from frame to frame,
    // and a tuning field placed before it would not be compared at all.
    size_t from = offsetof(IqAeParam, setpoint);
    return memcmp(reinterpret_cast<const char *>(&a) + from, reinterpret_cast<const char *>(&b) + from,
                  sizeof a - from) == 0;
}

} // namespace

TEST(AeParam, GetSetRoundTripRestartsNothing)
{
    Pipe p;
    p.h->scene.illum = 0.1f;
    ASSERT_EQ(p.start(), 0);
    // The loop has to be converged first, or the check that setting the record back leaves it
    // converged would mean nothing.
    ASSERT_GT(p.h->runUntil(100, [&] { return p.converged(); }), 0);
    IqAeParam a = getRecord(0);
    // Number forms as the default record gave them.
    const IqAeParam &def = p.h->tuning();
    EXPECT_EQ(a.setpoint, def.setpoint);                 // S.10
    EXPECT_EQ(a.tolerance, def.tolerance);               // % S.20
    EXPECT_EQ(a.slaveExpRatio, def.slaveExpRatio);       // S.20
    EXPECT_EQ(a.maxAgain, def.maxAgain + 1);             // S.10 + 1 arrives one LSB higher
    EXPECT_EQ(a.minDgain, def.minDgain + 1);
    EXPECT_EQ(a.maxShutter, def.maxShutter);             // integers as stored
    EXPECT_EQ(0, memcmp(a.routeTable, def.routeTable, sizeof a.routeTable));
    EXPECT_EQ(a.nEnable, 1);
    EXPECT_EQ(a.targetLuma, 50u * 1024);
    // The record carries whole microseconds, with the fraction cut off.
    EXPECT_EQ(a.shutter, static_cast<uint32_t>(p.h->registers().timeUs));
    EXPECT_EQ(a.algoMaxShutter, 33000u);
    // Set what the get gave: the sensor check floors the six gains back to
    // the sensor's table, so the record reads back the same and the AE
    // stays converged.
    ASSERT_EQ(KZ_ISP_IQ_SetAeParam(0, &a), 0);
    EXPECT_EQ(p.st().state, kzae::CONVERGED);
    IqAeParam b = getRecord(0);
    EXPECT_TRUE(sameTuning(a, b));
    // Modes above 2 become 0.
    b.setpointMode = 7;
    b.syncType = 5;
    ASSERT_EQ(KZ_ISP_IQ_SetAeParam(0, &b), 0);
    IqAeParam c = getRecord(0);
    EXPECT_EQ(c.setpointMode, 0u);
    EXPECT_EQ(c.syncType, 0u);
    // Null records and pipes that are not initialised.
    kztest::LogCapture log;
    EXPECT_EQ(KZ_ISP_IQ_SetAeParam(0, nullptr), -1);
    EXPECT_TRUE(log.contains("KZ_ISP_IQ_SetAeParam Ae Algo of Pipe 0 Param is KZ_NULL !"));
    EXPECT_EQ(KZ_ISP_IQ_GetAeParam(3, &c), -1);
    EXPECT_TRUE(log.contains("KZ_ISP_IQ_GetAeParam Ae Algo of Pipe 3 is NOT Init Yet !"));
    IqAeStatus st;
    // A pipe number of 8 is answered with the same line as a pipe that was not initialised.
    EXPECT_EQ(KZ_ISP_IQ_GetAeStatus(8, &st), -1);
    EXPECT_TRUE(log.contains("KZ_ISP_IQ_GetAeStatus Ae Algo of Pipe 8 is NOT Init Yet !"));
    EXPECT_EQ(KZ_ISP_IQ_GetAeStatus(0, nullptr), -1);
    EXPECT_TRUE(log.contains("Status is KZ_NULL !"));
}

TEST(AeParam, CountsBeyondTheirTablesAreRefused)
{
    kztest::LogCapture log;
    Pipe p;
    ASSERT_EQ(p.start(), 0);
    // The reference for all cases. Each one starts from it, so a refusal can come only from the
    // one field that the case breaks.
    const IqAeParam before = getRecord(0);
    // Most cases go one past a limit: 48 rows, 64 columns, 8 tables, 16 nodes, 10 curve nodes, 64
    // luma weights and a delay of 4. The other two go below the least count, with no luma weights
    // while they are enabled and a negative node count.
    std::function<void(IqAeParam &)> bad[] = {
        [](IqAeParam &r) { r.gridRows = 49; },
        [](IqAeParam &r) { r.gridCols = 65; },
        [](IqAeParam &r) { r.tableNum = 9; },
        [](IqAeParam &r) { r.routeTable[7].nodeNum = 17; },
        [](IqAeParam &r) { r.setpointCurveNum = 11; },
        [](IqAeParam &r) { r.lumaWeightEnable = 1, r.lumaWeightNum = 0; },
        [](IqAeParam &r) { r.lumaWeightEnable = 1, r.lumaWeightNum = 65; },
        [](IqAeParam &r) { r.fastBrightSpeed.nodeNum = 17; },
        [](IqAeParam &r) { r.slowDarkSpeed.nodeNum = -1; },
        [](IqAeParam &r) { r.snsDelayFrame = 5; },
    };
    int i = 0;
    for (auto &f : bad) {
        SCOPED_TRACE(i++);
        IqAeParam r = before;
        r.setpoint = 90 * 1024; // would show if anything were taken
        f(r);
        log.clear();
        EXPECT_EQ(KZ_ISP_IQ_SetAeParam(0, &r), -1);
        EXPECT_TRUE(log.contains("KZ_ISP_IQ_SetAeParam Ae Algo of Pipe 0 Param is invalid !"));
        EXPECT_TRUE(sameTuning(getRecord(0), before));
    }
    // Disabled luma weights may carry any count.
    IqAeParam r = before;
    // The count is far above 64, but it is not looked at while the weights are off.
    r.lumaWeightEnable = 0;
    r.lumaWeightNum = 1000;
    EXPECT_EQ(KZ_ISP_IQ_SetAeParam(0, &r), 0);
}

TEST(AeParam, SensorCheckCorrectsTheRecord)
{
    kztest::LogCapture log;
    Pipe p;
    // Set before the start, so that the messages of the init-time check get through to the log as
    // well.
    p.h->tuning().logLevel = 5;
    // An init record with invalid route tables gets the default route.
    p.h->tuning().tableNum = 0;
    ASSERT_EQ(p.start(), 0);
    EXPECT_TRUE(log.contains("usedTableId should smaller than tableNum"));
    IqAeParam r = getRecord(0);
    EXPECT_EQ(r.tableNum, 1);
    EXPECT_STREQ(r.routeTable[0].name, "Default Ae Route");
    ASSERT_EQ(r.routeTable[0].nodeNum, 2);
    // The default route runs from the shortest time, a single line of 25 us, to the longest one of
    // 33000 us.
    EXPECT_EQ(r.routeTable[0].node[0].intTime, 25u);
    EXPECT_EQ(r.routeTable[0].node[1].intTime, 33000u);
    EXPECT_EQ(r.routeTable[0].node[1].gain, 64 * 1024);
    // A linear sensor: no dynamic HDR ratio, ratio 1, no DCG factors.
    EXPECT_EQ(r.hdrDynamicRatioEnable, 0);
    EXPECT_EQ(r.hdrRatio, 1024);
    EXPECT_EQ(r.hcgRatio, 1024);

    // Unlike counts beyond their tables, these values are corrected and the set succeeds. The log
    // line is null where none is checked, and the last function looks at the record read back.
    struct Case {
        const char *what;
        std::function<void(IqAeParam &)> change;
        const char *line;
        std::function<void(const IqAeParam &)> check;
    } cases[] = {
        {"ratio floor", [](IqAeParam &x) { x.MinRatio = 512; }, "MinRatio should larger than or equal to",
         [](const IqAeParam &x) { EXPECT_EQ(x.MinRatio, 1024); }},
        {"ratio ceiling", [](IqAeParam &x) { x.MaxRatio = 40 * 1024; }, "MinRatio should smaller than or equal to",
         [](const IqAeParam &x) { EXPECT_EQ(x.MaxRatio, 16 * 1024); }},
        {"ratios crossed", [](IqAeParam &x) { x.MinRatio = 8 * 1024, x.MaxRatio = 4 * 1024; },
         "MinRatio should smaller or equal to MaxRatio!",
         [](const IqAeParam &x) {
             // Crossed limits are not swapped: 8 and 4 are both dropped for the full range of 1 to
             // 16.
             EXPECT_EQ(x.MinRatio, 1024);
             EXPECT_EQ(x.MaxRatio, 16 * 1024);
         }},
        {"route not increasing",
         [](IqAeParam &x) {
             x.tableNum = 1;
             IqAeRouteTable &t = x.routeTable[0];
             t.nodeNum = 5;
             // At gain 1 the exposures are 1000, 2000, 3000, 4000 and 5000, rising as a route
             // must. Copying the third node over the fourth gives 3000 twice, and one such pair is
             // enough to replace the table.
             for (int i = 0; i < 5; ++i)
                 t.node[i] = {1000u * (i + 1), 1024, 0, {}};
             t.node[3] = t.node[2]; // nodes 3 and 4 (from 1) have equal EV
         },
         "Please Check node [3] and [4]!", [](const IqAeParam &x) { EXPECT_STREQ(x.routeTable[0].name, "Default Ae Route"); }},
        {"used table without nodes", [](IqAeParam &x) { x.tableNum = 2, x.usedTableId = 1, x.routeTable[1].nodeNum = 0; },
         nullptr, [](const IqAeParam &x) {
             // The empty table is not just skipped: the count and the used index go back to a
             // single table at index 0.
             EXPECT_EQ(x.tableNum, 1);
             EXPECT_EQ(x.usedTableId, 0);
         }},
        {"gains floored to the tables", [](IqAeParam &x) { x.maxAgain = 10 * 1024 + 30, x.minDgain = 1024 + 7; },
         nullptr, [](const IqAeParam &x) {
             // The extra 30 / 1024 falls between two steps of the sensor's gain table, so the
             // limit goes down to the step at 10. In the same way 1 + 7 / 1024 goes down to 1.
             EXPECT_EQ(x.maxAgain, 10 * 1024);
             EXPECT_EQ(x.minDgain, 1024);
         }},
        {"speed tables sorted",
         [](IqAeParam &x) {
             IqAeSpeedTable &s = x.fastDarkSpeed;
             s.nodeNum = 3;
             // The nodes are given as 30, 10, 20, and the gains and skip of each are set from the
             // same number. After sorting, a value that did not move along with its node would
             // show up as a mismatch.
             int32_t d[3] = {30, 10, 20};
             for (int i = 0; i < 3; ++i)
                 s.lumaDiff[i] = d[i] * 1024, s.kp[i] = d[i], s.kd[i] = d[i] + 1, s.skip[i] = static_cast<uint32_t>(d[i]);
         },
         nullptr,
         [](const IqAeParam &x) {
             const IqAeSpeedTable &s = x.fastDarkSpeed;
             for (int i = 0; i < 3; ++i) {
                 EXPECT_EQ(s.lumaDiff[i], (i + 1) * 10 * 1024);
                 EXPECT_EQ(s.kp[i], (i + 1) * 10);
                 EXPECT_EQ(s.skip[i], static_cast<uint32_t>((i + 1) * 10));
             }
         }},
        {"name kept terminated", [](IqAeParam &x) { memset(x.routeTable[0].name, 'A', 32); }, nullptr,
         [](const IqAeParam &x) { EXPECT_EQ(strlen(x.routeTable[0].name), 31u); }},
        {"curve modes without nodes", [](IqAeParam &x) { x.setpointMode = 1, x.setpointCurveNum = 0, x.setpoint = 70 * 1024; },
         nullptr, [](const IqAeParam &x) {
             // A curve mode without nodes has nothing to look up, so the mode goes back to 0. The
             // new setpoint from the same record is still taken.
             EXPECT_EQ(x.setpointMode, 0u);
             EXPECT_EQ(x.setpoint, 70 * 1024);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Read again for every case, so the corrections add up: a later case starts from what the
        // earlier ones left, for example the default route. This matters when cases are added or
        // reordered.
        IqAeParam x = getRecord(0);
        c.change(x);
        log.clear();
        ASSERT_EQ(KZ_ISP_IQ_SetAeParam(0, &x), 0);
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line));
        }
        c.check(getRecord(0));
    }
}

TEST(AeParam, RestartRules)
{
    Pipe p;
    p.h->tuning().logLevel = 3;
    ASSERT_EQ(p.start(), 0);
    const IqAeParam base = getRecord(0);
    struct Case {
        const char *what;
        std::function<void(IqAeParam &)> change;
        // Whether the change must send a converged loop back to FAST. A wider tolerance or a
        // setpoint 1 away keeps the current luma in band, while a narrower tolerance or a setpoint
        // 10 away, 20 % of 50, may not. The weight at [40][60] lies outside the grid in use,
        // unlike the one at [3][4].
        bool restart;
    } cases[] = {
        {"unchanged", [](IqAeParam &) {}, false},
        {"tolerance up", [](IqAeParam &x) { x.tolerance += 1 << 20; }, false},
        {"tolerance down", [](IqAeParam &x) { x.tolerance -= 1 << 20; }, true},
        {"setpoint within tolerance", [](IqAeParam &x) { x.setpoint += 1024; }, false},
        {"setpoint beyond tolerance", [](IqAeParam &x) { x.setpoint += 10 * 1024; }, true},
        {"isp gain ceiling", [](IqAeParam &x) { x.maxIspGain -= 1024; }, true},
        {"analogue ceiling", [](IqAeParam &x) { x.maxAgain = 8 * 1024 - 1; }, true},
        {"total gain floor", [](IqAeParam &x) { x.minTotalGain += 512; }, true},
        {"time ceiling", [](IqAeParam &x) { x.maxShutter -= 1000; }, true},
        {"anti-flicker", [](IqAeParam &x) { x.antiFlickerEnable ^= 1; }, true},
        {"flicker frequency", [](IqAeParam &x) { x.flickerFreq ^= 1; }, true},
        {"flicker tolerance", [](IqAeParam &x) { x.flickerTolerance += 100; }, true},
        {"floor free", [](IqAeParam &x) { x.minShutterFree ^= 1; }, true},
        {"weight mode", [](IqAeParam &x) { x.gridWeightMode = 2; }, true},
        {"used weight", [](IqAeParam &x) { x.gridWeights[3][4] = 2048; }, true},
        {"unused weight", [](IqAeParam &x) { x.gridWeights[40][60] = 2048; }, false},
        {"route node", [](IqAeParam &x) { x.routeTable[0].node[2].intTime += 1000; }, true},
        {"strategy", [](IqAeParam &x) { x.strategy = 1; }, true},
        {"curve node", [](IqAeParam &x) { x.setpointCurveNum = 1, x.refVal[0] = 1024; }, true},
        {"hdr smoothing", [](IqAeParam &x) { x.ratioSmooth += 100; }, true},
        {"slave ratio", [](IqAeParam &x) { x.slaveExpRatio += 1000; }, true},
        {"slow shutter", [](IqAeParam &x) { x.slowShutterEnable ^= 1; }, true},
        {"iris gain", [](IqAeParam &x) { x.bkp += 1000; }, true},
        {"luma weights", [](IqAeParam &x) { x.lumaWeightEnable = 1, x.lumaWeightNum = 1, x.lumaWeightY[0] = 2048; }, true},
        {"speed only", [](IqAeParam &x) { x.fastDarkSpeed.kp[0] += 10; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Going back to the base record can itself cause a restart, so the state and both counters
        // are planted after it and not before.
        ASSERT_EQ(KZ_ISP_IQ_SetAeParam(0, &base), 0);
        p.st().state = kzae::CONVERGED;
        // Marker values: a counter still at 2 or 5 after the set was left alone, and one at 0 was
        // cleared.
        p.st().cntB = 2;
        p.st().hdrConvergeCnt = 5;
        IqAeParam x = base;
        c.change(x);
        ASSERT_EQ(KZ_ISP_IQ_SetAeParam(0, &x), 0);
        EXPECT_EQ(p.st().state, c.restart ? kzae::FAST : kzae::CONVERGED);
        EXPECT_EQ(p.st().cntB, c.restart ? 0 : 2);
        // This counter follows its own rule. Among these cases only the changed ratio smoothing
        // clears it, and the other restarts leave it at 5.
        EXPECT_EQ(p.st().hdrConvergeCnt, std::string(c.what) == "hdr smoothing" ? 0 : 5);
    }
    // A changed gain limit rebuilds the split tables.
    IqAeParam x = base;
    // Gains arrive one LSB higher than they are set, so 4095 becomes 4096, exactly 4.
    x.maxAgain = 4 * 1024 - 1;
    ASSERT_EQ(KZ_ISP_IQ_SetAeParam(0, &x), 0);
    // The last entry of the table holds the largest analogue gain, so it must end at the new limit
    // of 4.
    EXPECT_FLOAT_EQ(p.cfg().inc[p.cfg().incN - 1].again, 4);
}

TEST(AeParam, ManualExposureRoundedToLines)
{
    Pipe p;
    ASSERT_EQ(p.start(), 0);
    struct Case {
        uint32_t shutter;
        // The whole lines expected at 25 us each: 1010 / 25 = 40.4 gives 40, 1013 / 25 = 40.52
        // gives 41, and 3 / 25 = 0.12 would round to 0 but is raised to the minimum of one line.
        uint32_t lines;
    } cases[] = {{1010, 40}, {1013, 41}, {3, 1}, {20000, 800}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shutter);
        IqAeParam x = getRecord(0);
        x.nEnable = 0;
        x.again = 3 * 1024;
        x.dgain = 1024;
        // This gain does not go to the sensor, so it adds none to the four writes counted below.
        x.ispGain = 2 * 1024;
        x.shutter = c.shutter;
        p.h->clearWrites();
        ASSERT_EQ(KZ_ISP_IQ_SetAeParam(0, &x), 0);
        const auto &w = p.h->writes();
        // The set programs the sensor at once, with no frame in between, and in a fixed order:
        // analogue gain, digital gain, time, then the conversion gain mode, which is written even
        // for this sensor without dual gain.
        ASSERT_EQ(w.size(), 4u);
        EXPECT_EQ(w[0].kind, kzh::Write::AGAIN);
        EXPECT_FLOAT_EQ(w[0].value[0], 3);
        EXPECT_EQ(w[1].kind, kzh::Write::DGAIN);
        EXPECT_EQ(w[2].kind, kzh::Write::SHUTTER);
        // The time is passed in microseconds times 1024: 40 lines are 1000 us, written as 1024000.
        EXPECT_FLOAT_EQ(w[2].value[0], static_cast<float>(c.lines * 25 * 1024));
        EXPECT_EQ(w[3].kind, kzh::Write::HCG);
        // Manual: runs meter but program nothing.
        p.h->clearWrites();
        ASSERT_EQ(p.h->frame(), 0);
        EXPECT_TRUE(p.h->writes().empty());
        EXPECT_EQ(getRecord(0).nEnable, 0);
    }
}

TEST(AeParam, StatusAndHardwareLimits)
{
    kzh::SensorModel s = kzt::sensor25();
    s.dcg = true;
    s.hcgFactor = 2.5f;
    Pipe p(0, s);
    p.h->scene.illum = 0.2f;
    ASSERT_EQ(p.start(), 0);
    // Twelve frames take the loop past its eight start-up frames.
    for (int i = 0; i < 12; ++i)
        p.h->frame();
    IqAeStatus st;
    ASSERT_EQ(KZ_ISP_IQ_GetAeStatus(0, &st), 0);
    const kzae::AeStatus &a = p.st();
    EXPECT_EQ(st.meanLuma, kzae::u10(a.meanLuma));
    EXPECT_EQ(st.weightedMeanLuma, kzae::u10(a.weightedMeanLuma));
    // Needs 64 bits: the largest exposure of this sensor times 1024 is about 3.5e11, far above the
    // 32-bit range.
    EXPECT_EQ(st.totalEV, static_cast<uint64_t>(a.totalEV * 1024));
    EXPECT_EQ(st.frameRate, 30u * 1024);
    EXPECT_EQ(st.again, kzae::u10(p.h->registers().again));
    EXPECT_EQ(st.hcgLcg, p.h->registers().mode);
    EXPECT_EQ(st.shutter, static_cast<uint32_t>(p.h->registers().timeUs));
    EXPECT_EQ(st.targetLuma, 50u * 1024);
    EXPECT_EQ(st.algoMaxShutter, 33000u);
    EXPECT_EQ(st.hdrHwMaxShutter, 33000u);
    // A linear sensor has a single exposure, so the long to short ratio is 1.
    EXPECT_EQ(st.hdrRealRatioLtoS, 1024u);

    IqAeHwLimit h;
    ASSERT_EQ(KZ_ISP_IQ_GetAeHwLimit(0, &h), 0);
    EXPECT_EQ(h.limitWord, 0x34);
    EXPECT_EQ(h.dcgSupport, 1);
    EXPECT_EQ(h.limitFloatB, 3584u);
    EXPECT_EQ(h.limitFloatA, 7424u);
    // The shortest time of one 25 us line at gain 1, times 1024.
    EXPECT_EQ(h.minEV, 25u * 1024);
    // The longest time multiplied by the highest analogue, digital, ISP and conversion gains:
    // 33000 * 10240 = 337920000 before the scaling by 1024.
    EXPECT_EQ(h.maxEV, static_cast<uint64_t>(33000.0 * 16 * 4 * 64 * 2.5 * 1024));
    EXPECT_EQ(h.maxTotalGain, static_cast<uint32_t>(16 * 4 * 64 * 2.5 * 1024));
    // The same product as the total gain but without the ISP's 64, giving 16 * 4 * 2.5 = 160.
    EXPECT_EQ(h.maxSensorGain, static_cast<uint32_t>(16 * 4 * 2.5 * 1024));
    EXPECT_EQ(h.minRatio, 1024u);
    EXPECT_EQ(h.maxRatio, 16u * 1024);
    EXPECT_EQ(h.maxIspGain, 64u * 1024);
    EXPECT_EQ(h.longTimes.maxShutter, 33000u);
    EXPECT_EQ(h.longTimes.minShutter, 25u);
    EXPECT_EQ(h.longTimes.linePeriod, 25u);
    EXPECT_EQ(h.longGains.maxAgain, 16u * 1024);
    EXPECT_EQ(h.longGains.gainWordA, 1536u);
    EXPECT_EQ(h.shortGains.gainWordB, 3584u);
    EXPECT_EQ(h.veryShortGains.gainWordA, 3584u);
    EXPECT_EQ(h.veryShortTimes.maxShutter, 33000u);
    EXPECT_EQ(KZ_ISP_IQ_GetAeHwLimit(8, &h), -1);
    EXPECT_EQ(KZ_ISP_IQ_GetAeHwLimit(0, nullptr), -1);
}

TEST(AeParam, LuxKCalibration)
{
    Pipe p;
    ASSERT_EQ(p.start(), 0);
    IqAeLuxKCalib k{};
    for (int i = 0; i < 10; ++i) {
        double ev = 1000.0 * (i + 1), luma = 20 + 3 * i;
        k.ev[i] = static_cast<uint64_t>(ev * 1024);
        k.luma[i] = static_cast<int32_t>(luma * 1024);
        // Each point is built to give the same constant, lux * EV / luma = 2000. For the first
        // one, luma 20 at EV 1000 belongs to 40 lux.
        k.lux[i] = static_cast<int32_t>(2 * luma / ev * 1024 * 1000); // luxK 2000
    }
    // A point without exposure has to be left out: counted as 0, it would pull the mean of ten
    // points down to 1800.
    k.ev[4] = 0; // skipped
    ASSERT_EQ(KZ_ISP_IQ_CalibrateAeLuxK(0, &k), 0);
    EXPECT_NEAR(KZ_ISP_IQ_GetAeLuxK(0), 2000u, 1);
    // The lumas stay 0 and only the exposures are filled in, so no point can be used. The call
    // fails and the constant found before must survive it.
    IqAeLuxKCalib dark{};
    for (auto &e : dark.ev)
        e = 1024;
    EXPECT_EQ(KZ_ISP_IQ_CalibrateAeLuxK(0, &dark), -1); // no luma: luxK unchanged
    EXPECT_NEAR(KZ_ISP_IQ_GetAeLuxK(0), 2000u, 1);
    EXPECT_EQ(KZ_ISP_IQ_CalibrateAeLuxK(0, nullptr), -1);
    EXPECT_EQ(KZ_ISP_IQ_CalibrateAeLuxK(8, &k), -1);
    // The getter returns the constant itself and has no error code, so 0 stands for a pipe it
    // cannot serve.
    EXPECT_EQ(KZ_ISP_IQ_GetAeLuxK(8), 0u);
    // The lux follows: luxK x mean luma / EV.
    p.h->frame();
    EXPECT_NEAR(p.st().lux, KZ_ISP_IQ_GetAeLuxK(0) * p.st().meanLuma / p.st().totalEV, 1e-3);
}

TEST(AeParam, LongSensorTablesAreCut)
{
    kztest::LogCapture log;
    kzh::SensorModel s = kzt::sensor25();
    s.againTab = kzh::gainRange(1, 1 + 24999.0f / 1024, 1.0f / 1024); // 25,000 entries
    // Thirty-one nodes from 100000 us down to 40000 us, so the list alone already exceeds the 30
    // that are kept.
    for (int i = 0; i < 31; ++i)
        s.slow.push_back({100000.0f - 2000 * i, 10.0f + i});
    Pipe p(0, s);
    // Makes the harness report 40 nodes, the number that the log line must repeat.
    p.h->slowCountOverride = 40;
    // The table comes from a floating-point range, so its length is confirmed before the cut to
    // 20000 is judged.
    ASSERT_EQ(s.againTab.size(), 25000u);
    // Tables that are too long do not fail the start: they are cut and logged.
    ASSERT_EQ(p.start(), 0);
    EXPECT_EQ(p.cfg().againCnt, 20000);
    // The first 20000 entries are the ones kept. The last of them is still the sensor's own entry,
    // 1 + 19999 / 1024 = 20.53, and the higher gains are dropped.
    EXPECT_FLOAT_EQ(p.cfg().againTab[19999], s.againTab[19999]);
    EXPECT_EQ(p.cfg().slowCnt, 30);
    EXPECT_TRUE(log.contains("cut to 20000"));
    EXPECT_TRUE(log.contains("40 slow-shutter nodes cut to 30"));
}
