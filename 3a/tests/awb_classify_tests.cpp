// AWB classification and white point against references written here in
// double precision from the formulas, on crafted blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "awb_harness.h"
#include "kzawb_internal.h"

using kzh::AwbPipe;

namespace {

struct RefPt {
    double rg, bg;
};

// The record's geometry in double precision.
struct Ref {
    const IqAwbParam &r;
    double crg() const { return r.circleRg / 1048576.0; }
    double cbg() const { return r.circleBg / 1048576.0; }
    double chordPos(RefPt p) const
    {
        double K = r.chordK / 1024.0, B = r.chordB / 1024.0;
        double x = ((p.bg - B) * (crg() - p.rg) - p.rg * (cbg() - p.bg)) / (K * (crg() - p.rg) - (cbg() - p.bg));
        return B + K * x;
    }
    double z(int i) const { return r.chordPoint[i][1] / 1048576.0; }
    // CCT with the slice index, by a linear search.
    double cct(RefPt p, int *idx) const
    {
        int n = static_cast<int>(r.sliceNum);
        double d = chordPos(p);
        if (d <= z(0))
            return *idx = -1, r.sliceCct[0];
        if (d >= z(n - 1))
            return *idx = n, r.sliceCct[n - 1];
        int i = 0;
        while (!(z(i) <= d && d < z(i + 1)))
            ++i;
        *idx = i;
        return r.sliceCct[i] + (d - z(i)) / (z(i + 1) - z(i)) * (double(r.sliceCct[i + 1]) - r.sliceCct[i]);
    }
};

// A pipe whose work area the test fills block by block.
struct Blocks {
    explicit Blocks(AwbPipe &p) : c(kzawb::g_ctx[p.pipe()]), w(c.w) { w.blocks = 0; }
    void add(double rg, double bg, double Y = 50)
    {
        int k = w.blocks++;
        w.rg[k] = static_cast<float>(rg);
        w.bg[k] = static_cast<float>(bg);
        w.Y[k] = static_cast<float>(Y);
        w.maxC[k] = static_cast<float>(Y);
    }
    // A point at CCT t at distance offset from the locus along the ray.
    void addAt(double t, double offset, double Y = 50)
    {
        RefPt q = at(t, offset);
        add(q.rg, q.bg, Y);
    }
    RefPt at(double t, double offset) const
    {
        double lr = kzh::respRg(t), lb = kzh::respBg(t);
        double dx = lr - c.p.circleRg, dy = lb - c.p.circleBg, len = std::sqrt(dx * dx + dy * dy);
        return RefPt{lr + offset * dx / len, lb + offset * dy / len};
    }
    kzawb::AwbContext &c;
    kzawb::AwbWork &w;
};

} // namespace

TEST(AwbClassify, ChordPositionAndCctOverAPointSweep)
{
    AwbPipe p(0);
    ASSERT_EQ(p.init(), 0);
    const kzawb::AwbContext &c = kzawb::g_ctx[0];
    Ref ref{p.record()};
    int checked = 0;
    for (double rg = 0.3; rg < 1.5; rg += 0.037) {
        for (double bg = 0.15; bg < 1.1; bg += 0.041) {
            RefPt q{rg, bg};
            int idx, refIdx;
            float got = kzawb::cctOf(c.p, c.cal, kzawb::Pt{float(rg), float(bg)}, &idx);
            double want = ref.cct(q, &refIdx);
            EXPECT_NEAR(kzawb::chordPosition(c.p, kzawb::Pt{float(rg), float(bg)}), ref.chordPos(q), 1e-4);
            double d = ref.chordPos(q);
            // Away from a slice boundary the index agrees exactly.
            bool nearEdge = false;
            for (int i = 0; i < 64; ++i)
                nearEdge |= std::fabs(d - ref.z(i)) < 1e-5;
            if (nearEdge)
                continue;
            EXPECT_EQ(idx, refIdx) << rg << " " << bg;
            EXPECT_NEAR(got, want, 0.5) << rg << " " << bg;
            ++checked;
        }
    }
    EXPECT_GT(checked, 500);
    // Between the first two slices: index 0; below the first: -1 and no zone.
    int idx;
    kzawb::Slice s0 = c.cal.slice[0], s1 = c.cal.slice[1];
    kzawb::Pt mid{(s0.arc.rg + s1.arc.rg) / 2, (s0.arc.bg + s1.arc.bg) / 2};
    float t = kzawb::cctOf(c.p, c.cal, mid, &idx);
    EXPECT_EQ(idx, 0);
    EXPECT_GT(t, s0.cct);
    EXPECT_LT(t, s1.cct);
    kzawb::Pt below{s0.arc.rg + 0.05f, s0.arc.bg - 0.05f};
    kzawb::cctOf(c.p, c.cal, below, &idx);
    EXPECT_EQ(idx, -1);
    float cct;
    EXPECT_EQ(kzawb::planckZone(c.p, c.cal, below, &cct), -1);
}

TEST(AwbClassify, RadialRegionsAndZonesWithInnerOuterRules)
{
    AwbPipe p(0);
    ASSERT_EQ(p.init(), 0);
    const kzawb::AwbContext &c = kzawb::g_ctx[0];
    Blocks b(p);
    // Borders at -0.08 (fourth), -0.03 (second), arc, +0.03 (first), +0.08 (third).
    struct Case {
        double offset;
        int region;
    } radial[] = {{-0.12, 5}, {-0.05, 4}, {-0.015, 3}, {0.015, 2}, {0.05, 1}, {0.12, 0}};
    for (double t : {2700.0, 4300.0, 7700.0}) {
        for (const Case &rc : radial) {
            RefPt q = b.at(t, rc.offset);
            kzawb::Pt pt{float(q.rg), float(q.bg)};
            int idx;
            kzawb::cctOf(c.p, c.cal, pt, &idx);
            ASSERT_GE(idx, 0);
            EXPECT_EQ(kzawb::radialRegion(c.p, c.cal, pt, idx), rc.region) << t << " " << rc.offset;
        }
    }
    // Zones: 4 x band + sub-band; sub-bands 1 and 2 turn into 0 and 3 below
    // CctMinInner (2300) in bands H and A and above CctMaxInner (8000) in D6 and S.
    struct Zone {
        double t, offset;
        int zone;
    } zones[] = {
        {2450, 0.015, 1},  {2450, -0.015, 2}, {2200, 0.015, 0},  {2200, -0.015, 3},  {2200, 0.05, 0},
        {3000, -0.015, 6}, {4000, 0.05, 8},   {5000, -0.05, 15}, {6500, 0.015, 17},  {7600, -0.015, 22},
        {8800, 0.015, 20}, {8800, -0.015, 23}, {8800, -0.05, 23}, {5000, 0.12, -1}, {5000, -0.12, -1},
    };
    for (const Zone &z : zones) {
        RefPt q = b.at(z.t, z.offset);
        float cct;
        EXPECT_EQ(kzawb::planckZone(c.p, c.cal, kzawb::Pt{float(q.rg), float(q.bg)}, &cct), z.zone)
            << z.t << " " << z.offset;
    }
}

TEST(AwbClassify, ExtraIlluminantsPolygonsAndLuxTypes)
{
    AwbPipe p(1);
    IqAwbParam &r = p.record();
    r.calibExtNum = 1;
    IqAwbIlluminant &e = r.calibExt[0];
    snprintf(e.name, sizeof e.name, "Sodium");
    e.cct = 2100;
    e.rg = 1u << 20; // (1.0, 0.5), radius 0.25: exact in floats
    e.bg = 1u << 19;
    e.radius = 1u << 18;
    for (int t = 0; t < 8; ++t)
        r.extLxWt[0][t] = 77;
    ASSERT_EQ(p.init(), 0);
    Blocks b(p);
    b.add(1.25, 0.5);   // on the circle: outside
    b.add(1.24, 0.5);   // inside
    b.add(1.0, 0.749);  // inside
    b.w.lux = 300;
    kzawb::classify(b.c);
    EXPECT_NE(b.w.zone[0], 24.0f);
    EXPECT_EQ(b.w.zone[1], 24.0f);
    EXPECT_EQ(b.w.zone[2], 24.0f);
    EXPECT_EQ(b.w.zoneCct[1], 2100.0f);
    EXPECT_EQ(b.w.zoneWt[1], 77.0f);
    EXPECT_EQ(b.w.extCnt[0], 2.0f);
    // Polygons: the bounding box is tested first, then the crossings; an
    // L shape has a notch that its box covers.
    kzawb::Polygon L;
    L.rgMin = 0, L.rgMax = 2, L.bgMin = 0, L.bgMax = 2;
    L.v = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    L.vertexNum = 6;
    struct Case {
        float rg, bg;
        bool in;
    } cases[] = {{0.5f, 0.5f, true}, {1.5f, 0.5f, true}, {0.5f, 1.5f, true}, {1.5f, 1.5f, false},
                 {2.5f, 0.5f, false}, {-0.1f, 0.5f, false}};
    for (const Case &c : cases)
        EXPECT_EQ(kzawb::inPolygon(L, kzawb::Pt{c.rg, c.bg}), c.in) << c.rg << " " << c.bg;
    L.rgMax = 1.2f; // a box smaller than the polygon excludes what lies beyond it
    EXPECT_FALSE(kzawb::inPolygon(L, kzawb::Pt{1.5f, 0.5f}));
    // Lux types: the midpoint of each pair falls into the higher type.
    const kzawb::AwbParams &wp = b.c.p;
    struct Lux {
        float lux;
        int type;
    } lux[] = {{0, 0}, {4.99f, 0}, {5, 1}, {29.9f, 1}, {30, 2}, {199.9f, 2}, {200, 3}, {1000, 4},
               {4000, 5}, {20000, 6}, {60000, 7}, {1e6f, 7}};
    for (const Lux &l : lux)
        EXPECT_EQ(kzawb::luxType(wp, l.lux), l.type) << l.lux;
}

TEST(AwbClassify, LumaBinsAndOverExposure)
{
    AwbPipe p(1);
    ASSERT_EQ(p.init(), 0);
    Blocks b(p);
    // Bins below 8, 40, 220, 240 with weights 0.25, 1, 1, 0.5.
    struct Case {
        double Y, maxC;
        float weight;
    } cases[] = {{5, 5, 0.25f}, {8, 8, 1}, {100, 100, 1}, {230, 230, 0.5f}, {239.9, 239.9, 0.5f},
                 {241, 241, 0}, {200, 245, 0}};
    for (const Case &c : cases) {
        b.addAt(5000, 0.0, c.Y);
        b.w.maxC[b.w.blocks - 1] = static_cast<float>(c.maxC);
    }
    b.w.lux = 300;
    kzawb::classify(b.c);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_FLOAT_EQ(b.w.lumaWt[i], cases[i].weight) << i;
    EXPECT_EQ(b.w.lumaCnt[0], 1u);
    EXPECT_EQ(b.w.lumaCnt[1], 1u); // 8 is not below the first split
    EXPECT_EQ(b.w.lumaCnt[2], 1u);
    EXPECT_EQ(b.w.lumaCnt[3], 2u);
    EXPECT_EQ(b.w.overExpCnt, 2u); // the second one by its brightest channel alone
}

TEST(AwbClassify, MixedLightProbabilityAndWeights)
{
    AwbPipe p(1);
    IqAwbParam &r = p.record();
    r.mixLightEn = 1;
    r.mixWeightNum = 2;
    r.mixCct[0] = 3000;
    r.mixCct[1] = 6000;
    for (int t = 0; t < 8; ++t) {
        r.mixWeight[t][0] = 1024;  // 1.0
        r.mixWeight[t][1] = 256;   // 0.25
        r.Proba_0_CctStd[t] = 50;
        r.Proba_100_CctStd[t] = 400;
        r.Proba_100_SatDiscnt[t] = 60;
    }
    ASSERT_EQ(p.init(), 0);
    Blocks b(p);
    for (int i = 0; i < 6; ++i)
        b.addAt(3200, 0.015);
    for (int i = 0; i < 2; ++i)
        b.addAt(5400, 0.015);
    b.add(5, 5); // no zone
    b.w.lux = 300;
    kzawb::classify(b.c);
    // Reference: e_k = zone weight x 0.001 x luma weight; CctStd from the
    // weighted mean's CCT.
    double se = 0, srg = 0, sbg = 0;
    for (int k = 0; k < b.w.blocks; ++k) {
        double e = b.w.zoneWt[k] * 0.001 * b.w.lumaWt[k];
        se += e, srg += e * b.w.rg[k], sbg += e * b.w.bg[k];
    }
    int idx;
    double mean = kzawb::cctOf(b.c.p, b.c.cal, kzawb::Pt{float(srg / se), float(sbg / se)}, &idx), v = 0;
    for (int k = 0; k < b.w.blocks; ++k) {
        double e = b.w.zoneWt[k] * 0.001 * b.w.lumaWt[k];
        v += std::pow(e * (b.w.zoneCct[k] - mean), 2);
    }
    double std = std::sqrt(v / se);
    ASSERT_GT(std, 50);
    ASSERT_LT(std, 400);
    double prob = (std - 50) / 350;
    EXPECT_NEAR(b.w.cctStd, std, 0.05);
    EXPECT_NEAR(b.w.mixProba, prob, 1e-4);
    EXPECT_NEAR(b.w.satDiscount, 60 * prob + 100 * (1 - prob), 1e-2);
    // Per block: the type's weights pulled towards 1 by 1 - p, then
    // interpolated over 3000..6000 K by the zone CCT.
    double w0 = 1, w1 = 1 - prob + prob * 0.25;
    for (int k : {0, 7}) {
        double t = b.w.zoneCct[k];
        double want = t <= 3000 ? w0 : t >= 6000 ? w1 : w0 + (t - 3000) / 3000 * (w1 - w0);
        EXPECT_NEAR(b.w.mixWt[k], want, 1e-4) << k;
    }
    EXPECT_EQ(b.w.mixWt[8], 0.0f); // no zone
    EXPECT_NEAR(b.w.finalWt[7], b.w.zoneWt[7] * b.w.lumaWt[7] * b.w.mixWt[7], 1e-3);
}

TEST(AwbClassify, DominanceWithOverlappingZoneRanges)
{
    AwbPipe p(1);
    IqAwbParam &r = p.record();
    r.dom[0] = IqAwbDomZone{1, {0, 0, 0}, 2000, 4000, 512, 1024, 256, 256}; // all 0.5, minor 1.0, minWt 0.25
    r.dom[1] = IqAwbDomZone{1, {0, 0, 0}, 3500, 6000, 512, 1024, 256, 256};
    ASSERT_EQ(p.init(), 0);
    Blocks b(p);
    for (int i = 0; i < 6; ++i)
        b.addAt(3800, 0.015); // in both ranges
    for (int i = 0; i < 2; ++i)
        b.addAt(7000, 0.015); // in neither
    b.w.lux = 300;
    kzawb::classify(b.c);
    EXPECT_EQ(b.w.dom[0].count, 6.0f);
    EXPECT_EQ(b.w.dom[1].count, 6.0f);
    EXPECT_EQ(b.w.domTotal, 12.0f);
    // minor = 6 / 6 = 1.0 (not above 1.0: the ramp), all = 6 / 8 = 0.75.
    EXPECT_FLOAT_EQ(b.w.dom[0].minor, 1.0f);
    EXPECT_FLOAT_EQ(b.w.dom[0].all, 0.75f);
    EXPECT_EQ(b.w.dom[0].flag, 1);
    EXPECT_EQ(b.w.dom[1].flag, 1);
    EXPECT_EQ(b.w.domIndex, 1); // the last dominant zone wins
    // t = min((1.0 - 0.75) / 0.25, (0.75 - 0.375) / 0.125) = 1 -> minWt.
    EXPECT_FLOAT_EQ(b.w.dom[1].weight, 0.25f);
    EXPECT_EQ(b.w.domWt[0], 1.0f);
    EXPECT_EQ(b.w.domWt[7], 0.25f);
}

TEST(AwbWhitePoint, HistoryFallbackProjectionSpatialAndFusion)
{
    AwbPipe p(4);
    IqAwbParam &r = p.record();
    r.PlkLocusProjEn = 1;
    r.PlkLocusNotProjLx = 100 * 1024;
    r.agzPlkLocusFullProjLx = 1100 * 1024;
    ASSERT_EQ(p.init(), 0);
    Blocks b(p);
    kzawb::AwbWork &w = b.w;
    // Every block clipped: the AGZ point is the slow history, which moved by 1 %.
    for (int i = 0; i < 10; ++i)
        b.addAt(3000, 0.0, 250);
    w.lux = 50;
    kzawb::WPoint agz0 = w.agz, hist0 = w.history;
    w.agz = kzawb::WPoint{0.8f, 0.5f, 4000};
    agz0 = w.agz;
    kzawb::classify(b.c);
    kzawb::whitePoint(4, b.c);
    EXPECT_NEAR(w.agz.rg, 0.01 * agz0.rg + 0.99 * hist0.rg, 1e-6);
    EXPECT_NEAR(w.agz.cct, 0.01 * agz0.cct + 0.99 * hist0.cct, 1e-3);
    EXPECT_FLOAT_EQ(w.history.rg, w.agz.rg);
    // Projection: a point beyond the arc moves onto it fully above 1100 lux,
    // halfway at 600 lux, not at all below 100 lux or when inside the arc.
    RefPt out = b.at(4300, 0.02), in = b.at(4300, -0.02);
    struct Case {
        RefPt q;
        float lux;
        double share;
    } cases[] = {{out, 2000, 1}, {out, 600, 0.5}, {out, 50, 0}, {in, 2000, 0}};
    for (const Case &c : cases) {
        w.blocks = 0;
        for (int i = 0; i < 10; ++i)
            b.add(c.q.rg, c.q.bg);
        w.lux = c.lux;
        kzawb::classify(b.c);
        kzawb::whitePoint(4, b.c);
        kzawb::Pt cen{b.c.p.circleRg, b.c.p.circleBg};
        int idx;
        kzawb::cctOf(b.c.p, b.c.cal, kzawb::Pt{float(c.q.rg), float(c.q.bg)}, &idx);
        kzawb::Pt x = kzawb::rayLine(cen, kzawb::Pt{float(c.q.rg), float(c.q.bg)},
                                     b.c.cal.seg[size_t(idx)].l[kzawb::SEG_ARC]);
        EXPECT_NEAR(w.agz.rg, c.share * x.rg + (1 - c.share) * c.q.rg, 1e-5) << c.lux;
        EXPECT_NEAR(w.agz.bg, c.share * x.bg + (1 - c.share) * c.q.bg, 1e-5) << c.lux;
    }
}

TEST(AwbWhitePoint, SpatialTableFusionSharesAndPreference)
{
    AwbPipe p(4);
    IqAwbParam &r = p.record();
    r.spatialNum = 2;
    r.startLux[0] = 100 * 1024, r.endLux[0] = 200 * 1024;
    r.startLux[1] = 400 * 1024, r.endLux[1] = 600 * 1024;
    r.spatialRg[0] = 1u << 19, r.spatialBg[0] = 1u << 20;       // (0.5, 1.0)
    r.spatialRg[1] = 1u << 20, r.spatialBg[1] = 1u << 19;       // (1.0, 0.5)
    r.fusSpatConfid_0_Lx = 0;
    r.fusSpatConfid_100_Lx = 1000 * 1024;
    r.fusWeightAgz = 1024;
    r.fusWeightSpat = 1024;
    ASSERT_EQ(p.init(), 0);
    Blocks b(p);
    kzawb::AwbWork &w = b.w;
    struct Case {
        float lux;
        double rg, bg;
    } cases[] = {{50, 0.5, 1.0}, {150, 0.5, 1.0}, {300, 0.75, 0.75}, {350, 0.875, 0.625}, {500, 1.0, 0.5},
                 {5000, 1.0, 0.5}};
    for (const Case &c : cases) {
        w.blocks = 0;
        for (int i = 0; i < 10; ++i)
            b.addAt(5000, 0.0);
        w.lux = c.lux;
        kzawb::classify(b.c);
        kzawb::whitePoint(4, b.c);
        EXPECT_NEAR(w.spatial.rg, c.rg, 1e-5) << c.lux;
        EXPECT_NEAR(w.spatial.bg, c.bg, 1e-5) << c.lux;
        // AGZ confidence 1 (average block weight 100 above 5); spatial lux / 1000.
        double s = std::min(1.0, c.lux / 1000.0);
        EXPECT_NEAR(w.agzShare, 1 / (1 + s), 1e-5) << c.lux;
        EXPECT_NEAR(w.fused.rg, w.agzShare * w.agz.rg + w.spatShare * w.spatial.rg, 1e-5);
    }
    // Preference: a CCT shift of -300 K at 5000 K moves the point along the
    // locus to 4700 K at the same distance; no points, no shift.
    std::unique_ptr<IqAwbParam> rec(new IqAwbParam);
    ASSERT_EQ(KZ_ISP_IQ_GetAwbParam(4, rec.get()), 0);
    rec->spatialNum = 0;
    rec->prefNum = 1;
    rec->prefSrcCct[0] = 5000;
    for (int t = 0; t < 8; ++t)
        rec->prefTgtCct[t][0] = 4700;
    ASSERT_EQ(KZ_ISP_IQ_SetAwbParam(4, rec.get()), 0);
    w.blocks = 0;
    for (int i = 0; i < 10; ++i)
        b.addAt(5000, 0.0);
    w.lux = 300;
    kzawb::classify(b.c);
    kzawb::whitePoint(4, b.c);
    EXPECT_NEAR(w.preferred.cct, w.fused.cct - 300, 1e-2);
    float R = std::hypot(w.fused.rg - b.c.p.circleRg, w.fused.bg - b.c.p.circleBg);
    kzawb::Pt q = kzawb::locusPoint(b.c.p, b.c.cal, w.fused.cct - 300, R);
    EXPECT_NEAR(w.preferred.rg, q.rg, 1e-6);
    EXPECT_NEAR(w.preferred.bg, q.bg, 1e-6);
    rec->prefNum = 0;
    ASSERT_EQ(KZ_ISP_IQ_SetAwbParam(4, rec.get()), 0);
    kzawb::classify(b.c);
    kzawb::whitePoint(4, b.c);
    EXPECT_EQ(w.preferred.rg, w.fused.rg);
}

TEST(AwbWhitePoint, HoldFreezesAndReleasesAndGains)
{
    AwbPipe p(5);
    ASSERT_EQ(p.init(), 0);
    const kzawb::AwbParams &wp = kzawb::g_ctx[5].p;
    EXPECT_EQ(wp.holdN, 30); // alpha 0.875: max(30, 8)
    std::unique_ptr<IqAwbParam> rec(new IqAwbParam);
    ASSERT_EQ(KZ_ISP_IQ_GetAwbParam(5, rec.get()), 0);
    rec->smoothAlpha = static_cast<uint32_t>(0.984375 * 1048576);
    ASSERT_EQ(KZ_ISP_IQ_SetAwbParam(5, rec.get()), 0);
    EXPECT_EQ(wp.holdN, 64);
    rec->smoothAlpha = 1u << 19;
    ASSERT_EQ(KZ_ISP_IQ_SetAwbParam(5, rec.get()), 0);
    EXPECT_EQ(wp.holdN, 30);
    Blocks b(p);
    kzawb::AwbWork &w = b.w;
    // A point that drifts by less than the tolerance (0.004) every frame is
    // followed for 30 frames, then held; a jump releases it.
    w.stableCnt = 0;
    auto frameAt = [&](double drg) {
        w.blocks = 0;
        RefPt q = b.at(5000, 0.0);
        for (int i = 0; i < 10; ++i)
            b.add(q.rg + drg, q.bg);
        w.lux = 300;
        kzawb::classify(b.c);
        kzawb::whitePoint(5, b.c);
    };
    frameAt(0.1); // away from the start point: reset
    EXPECT_EQ(w.stableCnt, 0);
    for (int i = 1; i <= 30; ++i) {
        frameAt(0.1 + 0.0001 * i);
        EXPECT_EQ(w.stableCnt, i);
        EXPECT_NEAR(w.held.rg, w.preferred.rg, 1e-7);
    }
    float frozen = w.held.rg;
    frameAt(0.1 + 0.0001 * 31);
    EXPECT_EQ(w.held.rg, frozen);
    frameAt(0.1 + 0.0001 * 32);
    EXPECT_EQ(w.held.rg, frozen);
    frameAt(0.2);
    EXPECT_EQ(w.stableCnt, 0);
    EXPECT_NEAR(w.held.rg, w.preferred.rg, 1e-7);
    // Gains from the output point, limited to 15.
    struct G {
        float rg, bg;
        float gain[4];
    } gains[] = {{0.5f, 0.8f, {2.0f, 1.0f, 1.0f, 1.25f}},
                 {2.0f, 0.5f, {1.0f, 2.0f, 2.0f, 4.0f}},
                 {0.05f, 1.0f, {15.0f, 1.0f, 1.0f, 1.0f}}};
    for (const G &g : gains) {
        float out[4];
        kzawb::gainsFrom(kzawb::WPoint{g.rg, g.bg, 5000}, out);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(out[i], g.gain[i]) << g.rg << " " << i;
    }
}
