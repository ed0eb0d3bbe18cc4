// The IQ_AWB record: set and get, the init load's differences, refusals and
// the status words of a known frame.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "awb_harness.h"
#include "kzawb_internal.h"

using kzh::AwbPipe;

namespace {

// A default record that also carries one polygon and two extra illuminants,
// so that init allocates their tables.
void withTables(IqAwbParam &r)
{
    r.calibExtNum = 2;
    for (int i = 0; i < 2; ++i) {
        IqAwbIlluminant &e = r.calibExt[i];
        snprintf(e.name, sizeof e.name, "Ext%d", i);
        e.cct = 3000 + 1000 * static_cast<uint32_t>(i);
        e.radius = 20000;
        e.rg = 700000 + 1000 * static_cast<uint32_t>(i);
        e.bg = 500000;
        for (int t = 0; t < 8; ++t)
            r.extLxWt[i][t] = 10 * t + i;
    }
    r.polyNum = 1;
    IqAwbPolygon &p = r.poly[0];
    p.rgMin = 100000, p.rgMax = 200000, p.bgMin = 300000, p.bgMax = 400000;
    p.vertexNum = 4;
    const uint32_t v[4][2] = {{100000, 300000}, {200000, 300000}, {200000, 400000}, {100000, 400000}};
    memcpy(p.vertex, v, sizeof v);
}

} // namespace

TEST(AwbParam, SetGetRoundTripOfEveryForm)
{
    AwbPipe p(0);
    withTables(p.record());
    ASSERT_EQ(p.init(), 0);
    std::unique_ptr<IqAwbParam> in(new IqAwbParam(p.record()));
    IqAwbParam &r = *in;
    // Values of every form: U.10, U.20, S.10 (negative too), S.20 with its
    // sign, K, counts, bytes and names.
    r.enable = 1;
    r.circleRadius = 1234567;
    r.highCut = 4;
    r.chordK = -1234;
    r.chordB = 4321;
    r.radiusLine[3][0] = -77;
    r.luxBase = 5 * 1024 + 3;
    r.PlkLxWt[5][3] = -7;
    r.agzLumaWeightNum = 5;
    r.splitLuma[4] = 250 * 1024;
    r.mixLightEn = 1;
    r.mixWeightNum = 2;
    r.mixCct[1] = 6000;
    r.mixWeight[2][1] = 333;
    r.Proba_100_SatDiscnt[4] = 60;
    r.dom[1].en = 1;
    r.dom[1].minCctTh = 2000;
    r.dom[1].maxCctTh = 4000;
    r.dom[1].Dom2MinorTh = 2048;
    r.dom[1].Smooth = 256;
    r.PlkLocusProjEn = 1;
    r.PlkLocusNotProjLx = 100 * 1024;
    r.agzPlkLocusFullProjLx = 1000 * 1024;
    r.spatialNum = 2;
    r.startLux[1] = 3000 * 1024;
    r.endLux[1] = 4000 * 1024;
    r.spatialRg[1] = 600000;
    r.prefNum = 2;
    r.prefSrcCct[0] = 3000;
    r.prefSrcCct[1] = 6000;
    r.prefTgtCct[3][1] = 5800;
    r.prefTgtCct[3][0] = 3000;
    r.prefGreenShift[3][1] = -10486;
    r.dualCamMode = 1;
    snprintf(r.calibExt[1].name, sizeof r.calibExt[1].name, "Sodium");
    r.poly[0].vertex[2][0] = 190000;
    r.manualGain[0] = 3000;
    ASSERT_EQ(KZ_ISP_IQ_SetAwbParam(0, &r), 0);
    std::unique_ptr<IqAwbParam> out(new IqAwbParam(r));
    ASSERT_EQ(KZ_ISP_IQ_GetAwbParam(0, out.get()), 0);
    // The manual gains come back as the output gains of the last run (the
    // start illuminant's before any).
    const kzawb::AwbWork &w = kzawb::g_ctx[0].w;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out->manualGain[i], static_cast<uint32_t>(w.gain[i] * 1024)) << i;
    out->manualGain[0] = r.manualGain[0];
    for (int i = 1; i < 4; ++i)
        out->manualGain[i] = r.manualGain[i];
    const unsigned char *a = reinterpret_cast<const unsigned char *>(in.get());
    const unsigned char *b = reinterpret_cast<const unsigned char *>(out.get());
    for (size_t i = 0; i < sizeof(IqAwbParam); ++i)
        ASSERT_EQ(a[i], b[i]) << "byte 0x" << std::hex << i;
    // The working form: derived values.
    const kzawb::AwbParams &wp = kzawb::g_ctx[0].p;
    EXPECT_FLOAT_EQ(wp.dom[1].minorThLow, 1.5f);
    EXPECT_FLOAT_EQ(wp.dom[1].minorGap, 0.5f);
    EXPECT_FLOAT_EQ(wp.luxTh[2], 200.0f); // pair (150, 250)
    EXPECT_FLOAT_EQ(wp.prefCctShift[3][1][0], -200.0f);
    EXPECT_FLOAT_EQ(wp.prefCctShift[3][1][8], -200.0f);
    EXPECT_TRUE(w.roiMark);
}

TEST(AwbParam, HighCutAndManualGainsAfterInitSetAndRun)
{
    AwbPipe p(1);
    ASSERT_EQ(p.init(), 0);
    std::unique_ptr<IqAwbParam> r(new IqAwbParam);
    ASSERT_EQ(KZ_ISP_IQ_GetAwbParam(1, r.get()), 0);
    EXPECT_EQ(r->highCut, 59u); // 64 slices, 4 in the default record
    r->highCut = 4;
    r->enable = 0;
    r->manualGain[0] = 1536;
    r->manualGain[1] = r->manualGain[2] = 1024;
    r->manualGain[3] = 1280;
    ASSERT_EQ(KZ_ISP_IQ_SetAwbParam(1, r.get()), 0);
    std::unique_ptr<IqAwbParam> g(new IqAwbParam);
    ASSERT_EQ(KZ_ISP_IQ_GetAwbParam(1, g.get()), 0);
    EXPECT_EQ(g->highCut, 4u);
    // Not the gains just set: the output of the last run (none yet: the start point's).
    EXPECT_NE(g->manualGain[0], 1536u);
    ASSERT_EQ(p.frame(), 0);
    EXPECT_EQ(p.result().nGrGain, 256u);
    EXPECT_EQ(p.result().nRGain, 384u);
    EXPECT_EQ(p.result().nBGain, 320u);
    ASSERT_EQ(KZ_ISP_IQ_GetAwbParam(1, g.get()), 0);
    EXPECT_EQ(g->manualGain[0], 1536u);
    EXPECT_EQ(g->manualGain[3], 1280u);
    // Back to automatic at once.
    r->enable = 1;
    ASSERT_EQ(KZ_ISP_IQ_SetAwbParam(1, r.get()), 0);
    p.scene.cct = 3000;
    ASSERT_EQ(p.frames(80), 0);
    EXPECT_NEAR(p.result().nColorTemp, 3000, 90);
}

TEST(AwbParam, SetRefusesCountsBeyondTheTables)
{
    AwbPipe p(2);
    withTables(p.record());
    ASSERT_EQ(p.init(), 0);
    std::unique_ptr<IqAwbParam> before(new IqAwbParam), after(new IqAwbParam), r(new IqAwbParam);
    ASSERT_EQ(KZ_ISP_IQ_GetAwbParam(2, before.get()), 0);
    struct Case {
        const char *what;
        void (*spoil)(IqAwbParam &);
    } cases[] = {
        {"slices beyond init's", [](IqAwbParam &x) { x.sliceNum = 65; }},
        {"513 slices", [](IqAwbParam &x) { x.sliceNum = 513; }},
        {"illuminants beyond init's", [](IqAwbParam &x) { x.calibNum = 6; }},
        {"extra illuminants beyond init's", [](IqAwbParam &x) { x.calibExtNum = 3; }},
        {"polygons beyond init's", [](IqAwbParam &x) { x.polyNum = 2; }},
        {"vertices beyond init's", [](IqAwbParam &x) { x.poly[0].vertexNum = 5; }},
        {"negative vertex count", [](IqAwbParam &x) { x.poly[0].vertexNum = -1; }},
        {"no luma bin", [](IqAwbParam &x) { x.agzLumaWeightNum = 0; }},
        {"33 luma bins", [](IqAwbParam &x) { x.agzLumaWeightNum = 33; }},
        {"mixed light without a point", [](IqAwbParam &x) { x.mixLightEn = 1, x.mixWeightNum = 0; }},
        {"33 mixed-light points", [](IqAwbParam &x) { x.mixWeightNum = 33; }},
        {"negative spatial count", [](IqAwbParam &x) { x.spatialNum = -1; }},
        {"33 preference points", [](IqAwbParam &x) { x.prefNum = 33; }},
        {"37 ROI columns", [](IqAwbParam &x) { x.roiCols = 37; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        *r = *before;
        r->enable = 0; // would switch to manual if it were taken
        c.spoil(*r);
        EXPECT_EQ(KZ_ISP_IQ_SetAwbParam(2, r.get()), -1);
        ASSERT_EQ(KZ_ISP_IQ_GetAwbParam(2, after.get()), 0);
        EXPECT_EQ(memcmp(before.get(), after.get(), sizeof(IqAwbParam)), 0);
        EXPECT_EQ(kzawb::g_ctx[2].w.autoSwitch, 1);
    }
    // Fewer than allocated is taken, and so is mixed light with one point.
    *r = *before;
    r->sliceNum = 40;
    r->calibExtNum = 1;
    r->poly[0].vertexNum = 3;
    r->mixLightEn = 1;
    ASSERT_EQ(KZ_ISP_IQ_SetAwbParam(2, r.get()), 0);
    EXPECT_EQ(p.frames(3), 0);
    EXPECT_EQ(KZ_ISP_IQ_SetAwbParam(2, nullptr), -1);
    EXPECT_EQ(KZ_ISP_IQ_SetAwbParam(9, r.get()), -1);
    EXPECT_EQ(KZ_ISP_IQ_GetAwbParam(2, nullptr), -1);
    EXPECT_EQ(KZ_ISP_IQ_GetAwbStatus(2, nullptr), -1);
}

TEST(AwbParam, StatusWordsOfAKnownFrame)
{
    AwbPipe p(3);
    ASSERT_EQ(p.init(), 0);
    p.scene.rows = 4;
    p.scene.cols = 6;
    p.scene.cct = 5000;
    p.scene.lux = 300; // between 250 (type 3 from 200) and 1000: transin
    p.scene.level = 100;
    p.scene.patch = {kzh::Patch{0.5f, 0.5f, 0.5f}, kzh::Patch{0.2f, 0.2f, 0.2f}};
    p.scene.clipped = 2;
    ASSERT_EQ(p.frame(), 0);
    std::unique_ptr<IqAwbStatus> s(new IqAwbStatus);
    memset(s.get(), 0xAB, sizeof *s);
    ASSERT_EQ(KZ_ISP_IQ_GetAwbStatus(3, s.get()), 0);
    const kzawb::AwbWork &w = kzawb::g_ctx[3].w;
    EXPECT_EQ(s->rows, 4u);
    EXPECT_EQ(s->cols, 6u);
    EXPECT_EQ(s->block[5][0], static_cast<uint32_t>(w.rg[5] * 1048576.0));
    EXPECT_NEAR(s->block[5][0] / 1048576.0, kzh::respRg(5000), 2e-3);
    EXPECT_NEAR(s->block[5][1] / 1048576.0, kzh::respBg(5000), 2e-3);
    EXPECT_EQ(s->block[24][0], 0xABABABABu); // beyond the grid: the caller's
    EXPECT_EQ(s->lux, 300u * 1024);
    EXPECT_EQ(s->luxType, 3u);
    EXPECT_EQ(s->cct, p.result().nColorTemp);
    EXPECT_EQ(s->satDiscount, 100u);
    // 22 grey blocks in one Planckian zone (band D5 from 4600 K, sub-band 1
    // or 2); the two clipped blocks read rg = bg = 1, just inside the locus
    // near 5,300 K: the same band's outer sub-band 3 (zone weight 40).
    uint32_t sum = 0;
    int zones = 0;
    for (int z = 0; z < 24; ++z) {
        sum += s->plkCnt[z];
        zones += s->plkCnt[z] != 0;
        EXPECT_EQ(s->plkLxWt[z], (z % 4 == 1 || z % 4 == 2) ? 100u : 40u);
    }
    EXPECT_EQ(sum, 24u);
    EXPECT_EQ(zones, 2);
    EXPECT_EQ(s->plkCnt[3 * 4 + 1] + s->plkCnt[3 * 4 + 2], 22u);
    EXPECT_EQ(s->plkCnt[3 * 4 + 3], 2u);
    EXPECT_EQ(s->extCnt[0], 0xABABABABu); // no extra illuminant configured
    // Luma: level 100 x 0.5 = 50 (bin 2, below 220) and 20 (bin 1, below 40).
    EXPECT_EQ(s->lumaCnt[1], 11u);
    EXPECT_EQ(s->lumaCnt[2], 11u);
    EXPECT_EQ(s->lumaCnt[4], 2u); // over-exposed
    EXPECT_EQ(s->lumaWt[0], 256u);
    EXPECT_EQ(s->lumaWt[1], 1024u);
    EXPECT_EQ(s->lumaWt[4], 0u);
    EXPECT_EQ(s->avgBlkWt, static_cast<uint32_t>((22 * 100 + 2 * 40) / 24.0));
    EXPECT_EQ(s->agzShare, 1024u);
    EXPECT_EQ(s->spatShare, 0u);
    // R, greens, B: the smallest gain 1 (R here: rg(5000) > 1), the grey
    // patches neutral after the gains.
    EXPECT_EQ(s->gain[0], 1024u);
    EXPECT_EQ(s->gain[1], s->gain[2]);
    EXPECT_NEAR(s->gain[0] * kzh::respRg(5000) / s->gain[1], 1.0, 4e-3);
    EXPECT_NEAR(s->gain[3] * kzh::respBg(5000) / s->gain[1], 1.0, 4e-3);
}
