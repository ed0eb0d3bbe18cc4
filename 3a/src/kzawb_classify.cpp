// AWB block classification: the locus geometry, lux types, zones, luma
// weights, mixed light and dominance, ending in one final weight per block
// and the per-zone sums.
#include <cmath>
#include <cstring>

#include "kzawb_internal.h"

namespace kzawb {

// A vertical pair would divide by zero, so it gets the slope 99999.9. The intercept is taken from
// b, so the line passes through b even then. For (1, 1) and (2, 3) the slope is 2 and the
// intercept -1.
Line lineThrough(Pt a, Pt b)
{
    Line l;
    l.k = a.rg == b.rg ? 99999.9f : (b.bg - a.bg) / (b.rg - a.rg);
    l.b = b.bg - l.k * b.rg;
    return l;
}

// Substituting the ray into the line equation leaves one unknown, t. Nothing limits t to positive
// values, so the meeting point may lie behind c. With c (0, 0), p (1, 1) and the line bg = 2, den
// is 1, t is 2 and the result (2, 2).
Pt rayLine(Pt c, Pt p, Line l)
{
    // Points c + t (p - c) with bg = k rg + b.
    float drg = p.rg - c.rg, dbg = p.bg - c.bg;
    float den = dbg - l.k * drg;
    // The ray runs parallel to the line; infinite coordinates stand for no meeting point.
    if (den == 0)
        return Pt{INFINITY, INFINITY};
    float t = (l.k * c.rg + l.b - c.bg) / den;
    return Pt{c.rg + t * drg, c.bg + t * dbg};
}

// Projects pt from the circle centre onto the chord bg = K rg + B and returns the bg value there,
// the coordinate cctOf searches by. For pt at the centre both numerator and denominator are 0,
// giving NaN, which cctOf sends to its first slice.
float chordPosition(const AwbParams &p, Pt pt)
{
    float crg = p.circleRg, cbg = p.circleBg, K = p.chordK, B = p.chordB;
    float x = ((pt.bg - B) * (crg - pt.rg) - pt.rg * (cbg - pt.bg)) / (K * (crg - pt.rg) - (cbg - pt.bg));
    return B + K * x;
}

// Interpolates the CCT between the two slices around the chord position. chordBg must ascend.
// sliceIndex becomes -1 at or below the first slice, sliceNum at or above the last, otherwise the
// lower slice of the interval, 0 to sliceNum - 2.
float cctOf(const AwbParams &p, const AwbCalib &cal, Pt pt, int *sliceIndex)
{
    int n = static_cast<int>(p.sliceNum);
    const float *z = cal.chordBg.data();
    const Slice *s = cal.slice.data();
    float d = chordPosition(p, pt);
    if (!(d > z[0])) {
        // At or below the first slice, and a position that is not a number.
        *sliceIndex = -1;
        return s[0].cct;
    }
    if (d >= z[n - 1]) {
        *sliceIndex = n;
        return s[n - 1].cct;
    }
    // Bisection: z[lo] <= d < z[lo + len].
    int lo = 0, len = n - 1;
    // With z = 0.2, 0.4, 0.6, 0.8 and d = 0.5, len starts at 3: lo moves to 1 as 0.4 <= d, then
    // stays there as 0.6 > d, and len reaches 1. The fraction below is then 0.1 / 0.2 = 0.5.
    while (len > 1) {
        int half = len / 2;
        lo = z[lo + half] <= d ? lo + half : lo;
        len -= half;
    }
    *sliceIndex = lo;
    float z0 = z[lo], z1 = z[lo + 1];
    return s[lo].cct + (d - z0) / (z1 - z0) * (s[lo + 1].cct - s[lo].cct);
}

// Returns the first line in seg order that the ray crosses before reaching P, so the order of the
// lines defines the regions; SEG_NUM means none did. i must be a valid interval index, which
// planckZone checks before calling.
int radialRegion(const AwbParams &p, const AwbCalib &cal, Pt pt, int i)
{
    // The ray c + t (P - c) meets a line at t = num / den; the meeting point
    // is nearer the centre than P when t^2 < 1.
    float drg = pt.rg - p.circleRg, dbg = pt.bg - p.circleBg;
    const SegLines &l = cal.seg[static_cast<size_t>(i)];
    for (int s = 0; s < SEG_NUM; ++s) {
        float den = dbg - l.l[s].k * drg;
        // Comparing squares avoids the division: a line parallel to the ray has den = 0 and simply
        // fails the test.
        if (l.num[s] * l.num[s] < den * den)
            return s;
    }
    return SEG_NUM;
}

// Goes from a CCT back to a colour: interpolates the chord point for t, then moves it along the
// ray from the centre to distance R. Temperatures outside the slices are clamped to the end ones.
// Slice CCTs must ascend.
Pt locusPoint(const AwbParams &p, const AwbCalib &cal, float t, float R)
{
    int n = static_cast<int>(p.sliceNum);
    const Slice *s = cal.slice.data();
    Pt q;
    if (t <= s[0].cct) {
        q = s[0].chord;
    } else if (t >= s[n - 1].cct) {
        q = s[n - 1].chord;
    } else {
        int i = 0;
        // Stopping at i + 2 < n keeps s[i + 1] valid. For slices at 4000 and 5000 and t = 4250, f
        // is 0.25.
        while (i + 2 < n && t >= s[i + 1].cct)
            ++i;
        float f = (t - s[i].cct) / (s[i + 1].cct - s[i].cct);
        q = Pt{s[i].chord.rg + f * (s[i + 1].chord.rg - s[i].chord.rg),
               s[i].chord.bg + f * (s[i + 1].chord.bg - s[i].chord.bg)};
    }
    float dx = q.rg - p.circleRg, dy = q.bg - p.circleBg;
    float len = std::sqrt(dx * dx + dy * dy);
    // Without a direction from the centre there is nothing to scale, so the centre itself is
    // returned.
    if (!(len > 0))
        return Pt{p.circleRg, p.circleBg};
    return Pt{p.circleRg + R * dx / len, p.circleBg + R * dy / len};
}

// Even-odd test: counts the edges crossed by a ray from pt towards larger rg, an odd count meaning
// inside. The bounding box rejects distant points cheaply, and j starting at n - 1 supplies the
// closing edge.
bool inPolygon(const Polygon &poly, Pt pt)
{
    if (pt.rg < poly.rgMin || pt.rg > poly.rgMax || pt.bg < poly.bgMin || pt.bg > poly.bgMax)
        return false;
    bool in = false;
    int n = poly.vertexNum;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        Pt a = poly.v[static_cast<size_t>(i)], b = poly.v[static_cast<size_t>(j)];
        // The first condition holds only for edges whose ends differ in bg, so the division cannot
        // be by zero. Its one-sided comparison also keeps a vertex shared by two edges from being
        // counted twice.
        if ((a.bg > pt.bg) != (b.bg > pt.bg) && pt.rg < (b.rg - a.rg) * (pt.bg - a.bg) / (b.bg - a.bg) + a.rg)
            in = !in;
    }
    return in;
}

// Seven thresholds split lux into types 0 to 7. A value equal to a threshold belongs to the next
// type; luxTh is expected to ascend.
int luxType(const AwbParams &p, float lux)
{
    for (int j = 0; j < 7; ++j)
        if (lux < p.luxTh[j])
            return j;
    return 7;
}

// Combines a CCT band with a radial sub-zone into 4 * band + sub, or returns -1 for a point off
// the locus. cct is written even on rejection. Band 2 with radial region 3 gives sub 2 and zone
// 10.
int planckZone(const AwbParams &p, const AwbCalib &cal, Pt pt, float *cct)
{
    int idx;
    float t = cctOf(p, cal, pt, &idx);
    *cct = t;
    // Rejects positions at or past either end of the chord; radialRegion below needs an interval
    // with a slice on both sides.
    if (idx < 0 || idx > static_cast<int>(p.sliceNum) - 2)
        return -1;
    if (!(t > static_cast<float>(p.CctMinOuter) && t < static_cast<float>(p.CctMaxOuter)))
        return -1;
    int r = radialRegion(p, cal, pt, idx);
    if (r == 0 || r == 5)
        return -1;
    int sub = r - 1;
    int band;
    if (t < static_cast<float>(p.HtoA))
        band = 0;
    else if (t < static_cast<float>(p.AtoF))
        band = 1;
    else if (t < static_cast<float>(p.FtoD5))
        band = 2;
    else if (t < static_cast<float>(p.D5toD6))
        band = 3;
    else if (t < static_cast<float>(p.D6toS))
        band = 4;
    else if (t <= static_cast<float>(p.maxCCT))
        band = 5;
    else
        return -1;
    bool outer = (band <= 1 && t < static_cast<float>(p.CctMinInner)) ||
                 (band >= 4 && t > static_cast<float>(p.CctMaxInner));
    // Beyond the inner CCT limits the two middle sub-zones are folded into their outer neighbours,
    // so zone 1 becomes 0 and zone 2 becomes 3.
    if (outer) {
        if (sub == 1)
            sub = 0;
        else if (sub == 2)
            sub = 3;
    }
    return 4 * band + sub;
}

// Clears the per-block arrays only up to the current block count, leaving later entries as they
// were. A count outside 1 to kBlocks clears none of them, while the sums and counters are reset
// regardless.
void clearFrame(AwbWork &w)
{
    size_t n = sizeof(float) * static_cast<size_t>(w.blocks > 0 && w.blocks <= kBlocks ? w.blocks : 0);
    for (float *a : {w.zone, w.zoneCct, w.zoneWt, w.lumaWt, w.mixWt, w.domWt, w.finalWt})
        memset(a, 0, n);
    memset(w.plkCnt, 0, sizeof w.plkCnt);
    memset(w.plkLuma, 0, sizeof w.plkLuma);
    memset(w.plkZoneWt, 0, sizeof w.plkZoneWt);
    memset(w.plkFinalWt, 0, sizeof w.plkFinalWt);
    memset(w.extCnt, 0, sizeof w.extCnt);
    memset(w.extLuma, 0, sizeof w.extLuma);
    memset(w.extZoneWt, 0, sizeof w.extZoneWt);
    memset(w.extFinalWt, 0, sizeof w.extFinalWt);
    memset(w.lumaCnt, 0, sizeof w.lumaCnt);
    w.overExpCnt = 0;
    w.totalZoneWt = w.avgBlkWt = 0;
    memset(w.dom, 0, sizeof w.dom);
    w.domTotal = 0;
    // Zero is a valid window index, so -1 marks that no window dominates; dominance tests for it.
    w.domIndex = -1;
}

namespace {

void resetFrame(AwbContext &c)
{
    AwbWork &w = c.w;
    clearFrame(w);
    w.cctStd = 0;
    w.mixProba = 0;
    // 100 leaves saturation undiscounted.
    w.satDiscount = 100;
}

// Copies the table entries of the current lux type into the working weights read by the per-block
// steps, so luxType must be set first. Clearing before filling stops entries of an earlier, longer
// table from surviving.
void selectLuxType(AwbContext &c)
{
    const AwbParams &p = c.p;
    AwbWork &w = c.w;
    int T = w.luxType;
    for (int z = 0; z < kPlkZones; ++z) {
        w.curPlkWt[z] = p.PlkLxWt[z][T];
        KZAWB_LOG(6, "[KZAWB]: PlkZone[%d] LxWt = %d \n", z, w.curPlkWt[z]);
    }
    memset(w.curExtWt, 0, sizeof w.curExtWt);
    for (uint32_t i = 0; i < p.calibExtNum; ++i) {
        w.curExtWt[i] = c.cal.ext[i].lxWt[T];
        KZAWB_LOG(6, "[KZAWB]: %s LxWt = %d \n", c.cal.ext[i].name, w.curExtWt[i]);
    }
    KZAWB_LOG(6, "[KZAWB]: pCtxStatus->luxCurrType = %d \n", T);
    memset(w.curLumaWt, 0, sizeof w.curLumaWt);
    for (int i = 0; i < p.lumaNum && i < 32; ++i) {
        w.curLumaWt[i] = p.lumaWeight[T][i];
        KZAWB_LOG(6, "[KZAWB]: agzCurLumaWt Luma Weight[%d] = %f \n", i, static_cast<double>(w.curLumaWt[i]));
    }
    w.curProba0 = p.proba0[T];
    w.curProba100 = p.proba100[T];
    w.curSatDiscnt = p.satDiscnt[T];
    memset(w.curMixWt, 0, sizeof w.curMixWt);
    for (uint32_t i = 0; i < p.mixNum && i < 32; ++i)
        w.curMixWt[i] = p.mixWeight[T][i];
}

// Over-exposed blocks, judged by luma or by the largest channel, are counted and get weight 0.
// Others take the weight of the first bin whose upper split exceeds Y. With splits 50 and 200, Y =
// 50 falls in bin 1, while Y = 200 gets 0 and enters neither count. lumaNum must be at least 1.
float lumaWeightOf(AwbContext &c, int k)
{
    const AwbParams &p = c.p;
    AwbWork &w = c.w;
    int n = p.lumaNum;
    float top = p.splitLuma[n - 1];
    if (w.Y[k] > top || w.maxC[k] > top) {
        ++w.overExpCnt;
        KZAWB_LOG(6, "[KZAWB]: agzCurLumaOverExpCnt:%d\n", static_cast<int>(w.overExpCnt));
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        if (w.Y[k] < p.splitLuma[i]) {
            ++w.lumaCnt[i];
            return w.curLumaWt[i];
        }
    }
    return 0;
}

// Tries exclusion polygons, then illuminant circles, then the locus zones, and the first match
// wins; an excluded block therefore cannot be claimed by an illuminant. A zone and CCT of -1 with
// weight 0 mark a block that takes no part.
void zoneOf(AwbContext &c, int k)
{
    const AwbParams &p = c.p;
    const AwbCalib &cal = c.cal;
    AwbWork &w = c.w;
    Pt pt{w.rg[k], w.bg[k]};
    for (uint32_t i = 0; i < p.polyNum; ++i) {
        if (inPolygon(cal.poly[i], pt)) {
            w.zone[k] = -1;
            w.zoneCct[k] = -1;
            w.zoneWt[k] = 0;
            return;
        }
    }
    for (uint32_t i = 0; i < p.calibExtNum; ++i) {
        const Illuminant &e = cal.ext[i];
        float dx = pt.rg - e.rg, dy = pt.bg - e.bg;
        if (dx * dx + dy * dy < e.radius * e.radius) {
            // Illuminant zones follow the locus zones; classify subtracts kPlkZones to recover the
            // index.
            w.zone[k] = static_cast<float>(24 + i);
            w.zoneCct[k] = static_cast<float>(e.cct);
            w.zoneWt[k] = static_cast<float>(w.curExtWt[i]);
            return;
        }
    }
    float cct;
    int z = planckZone(p, cal, pt, &cct);
    if (z < 0) {
        w.zone[k] = -1;
        w.zoneCct[k] = -1;
        w.zoneWt[k] = 0;
        return;
    }
    w.zone[k] = static_cast<float>(z);
    w.zoneCct[k] = cct;
    w.zoneWt[k] = static_cast<float>(w.curPlkWt[z]);
}

// Reads the weight and CCT that zoneOf stored for this block. Windows may overlap: a block inside
// two adds 1 to both counts and 2 to domTotal.
void countDominant(AwbContext &c, int k)
{
    AwbWork &w = c.w;
    if (!(w.zoneWt[k] > 0.0001f))
        return;
    for (int d = 0; d < 4; ++d) {
        const DomZone &z = c.p.dom[d];
        if (w.zoneCct[k] >= static_cast<float>(z.minCctTh) && w.zoneCct[k] < static_cast<float>(z.maxCctTh)) {
            w.dom[d].count += 1;
            w.domTotal += 1;
        }
    }
}

// Estimates how far block CCTs spread around the CCT of the weighted mean colour, and turns that
// into a mixed-light probability. It needs the zone and luma weights of the whole frame, and its
// blended curMixWt is what mixWeightOf reads afterwards.
void mixedLight(AwbContext &c)
{
    const AwbParams &p = c.p;
    AwbWork &w = c.w;
    double se = 0, srg = 0, sbg = 0;
    for (int k = 0; k < w.blocks; ++k) {
        double e = static_cast<double>(w.zoneWt[k]) * 0.001 * w.lumaWt[k];
        se += e;
        srg += e * w.rg[k];
        sbg += e * w.bg[k];
    }
    if (se >= 0.000001 && srg >= 0.00001 && sbg >= 0.00001) {
        int idx;
        double mean = cctOf(p, c.cal, Pt{static_cast<float>(srg / se), static_cast<float>(sbg / se)}, &idx);
        double v = 0;
        for (int k = 0; k < w.blocks; ++k) {
            double e = static_cast<double>(w.zoneWt[k]) * 0.001 * w.lumaWt[k];
            double d = e * (w.zoneCct[k] - mean);
            v += d * d;
        }
        w.cctStd = static_cast<float>(std::sqrt(v / se));
    } else {
        // Too little weight to form a mean colour. With a lower limit of zero or more, -1 yields
        // probability 0.
        w.cctStd = -1;
    }
    float lo = static_cast<float>(w.curProba0), hi = static_cast<float>(w.curProba100);
    float pr;
    // The last branch is reached only when lo < cctStd < hi, so its divisor is positive. Limits
    // 300 and 800 with a spread of 550 give 0.5.
    if (w.cctStd <= lo)
        pr = 0;
    else if (w.cctStd >= hi)
        pr = 1;
    else
        pr = (w.cctStd - lo) / (hi - lo);
    w.mixProba = pr;
    for (uint32_t i = 0; i < p.mixNum && i < 32; ++i) {
        // Fades from a neutral 1 to the table weight as the probability rises: 0.5 with a table
        // weight of 0.4 gives 0.7.
        w.curMixWt[i] = 1 - pr + pr * p.mixWeight[w.luxType][i];
        KZAWB_LOG(6, "[KZAWB]: Mix Wt [%d] = %.3f\n", static_cast<int>(i), static_cast<double>(w.curMixWt[i]));
    }
    w.satDiscount = p.mixEn ? static_cast<float>(w.curSatDiscnt) * pr + 100 * (1 - pr) : 100.0f;
    KZAWB_LOG(6, "[KZAWB]: CctStd = %.1f, MixLightProba = %.3f, CcmSatDiscount=%.3f \n",
              static_cast<double>(w.cctStd), static_cast<double>(pr), static_cast<double>(w.satDiscount));
}

// Interpolates the blended weights over mixCct, holding the end values outside it. Nodes at 3000
// and 5000 weighing 1.0 and 0.5 give 0.75 at 4000. mixNum must be at least 1, and the negative CCT
// of an unzoned block yields 0.
float mixWeightOf(const AwbContext &c, float cct)
{
    const AwbParams &p = c.p;
    const AwbWork &w = c.w;
    int n = static_cast<int>(p.mixNum);
    if (cct < 0)
        return 0;
    if (cct <= static_cast<float>(p.mixCct[0]))
        return w.curMixWt[0];
    if (cct >= static_cast<float>(p.mixCct[n - 1]))
        return w.curMixWt[n - 1];
    for (int i = 0; i + 1 < n; ++i) {
        float a = static_cast<float>(p.mixCct[i]), b = static_cast<float>(p.mixCct[i + 1]);
        if (cct >= a && cct < b)
            return b > a ? w.curMixWt[i] + (cct - a) / (b - a) * (w.curMixWt[i + 1] - w.curMixWt[i]) : w.curMixWt[i];
    }
    return w.curMixWt[n - 1];
}

// Finds a CCT window holding enough blocks to dominate, then lowers the weight of blocks outside
// it. It relies on countDominant having run over the whole frame. When several windows qualify,
// the last one sets domIndex.
void dominance(AwbContext &c)
{
    const AwbParams &p = c.p;
    AwbWork &w = c.w;
    for (int d = 0; d < 4; ++d) {
        DomRec &r = w.dom[d];
        const DomZone &z = p.dom[d];
        r.rest = w.domTotal - r.count;
        // The floor avoids dividing by zero when no other window counted a block: 30 against 0
        // becomes 300000.
        r.minor = r.count / (r.rest > 0.0001f ? r.rest : 0.0001f);
        r.all = w.blocks > 0 ? r.count / static_cast<float>(w.blocks) : 0;
        r.flag = 0;
        r.weight = 1;
        if (z.en && r.minor > z.minorThLow && r.all > z.allThLow) {
            r.flag = 1;
            w.domIndex = d;
            if (r.minor > z.minorTh && r.all > z.allTh) {
                r.weight = z.minWt;
            } else {
                float a = z.minorGap > 0 ? (r.minor - z.minorThLow) / z.minorGap : 1.0f;
                float b = z.allGap > 0 ? (r.all - z.allThLow) / z.allGap : 1.0f;
                // The weaker of the two criteria sets the strength. With a = 0.5, b = 0.75 and
                // minWt = 0.2, t is 0.5 and the weight 0.6.
                float t = a < b ? a : b;
                r.weight = 1 - t + t * z.minWt;
            }
        }
    }
    if (w.domIndex < 0) {
        for (int k = 0; k < w.blocks; ++k)
            w.domWt[k] = 1;
        return;
    }
    const DomZone &z = p.dom[w.domIndex];
    float wt = w.dom[w.domIndex].weight;
    for (int k = 0; k < w.blocks; ++k) {
        float t = w.zoneCct[k];
        w.domWt[k] = t >= static_cast<float>(z.minCctTh) && t <= static_cast<float>(z.maxCctTh) ? 1.0f : wt;
    }
}

} // namespace

// Runs the frame in dependent passes: lux tables first, then luma, zone and window counts per
// block, then the frame-wide mixed-light and dominance results, and last the products and sums.
// w.lux, w.blocks and the block colours must be filled in beforehand.
void classify(AwbContext &c)
{
    const AwbParams &p = c.p;
    AwbWork &w = c.w;
    resetFrame(c);
    if (p.roiRows != w.roiRows || p.roiCols != w.roiCols) {
        KZAWB_LOG(6, "[KZAWB]: roi weight row or column change!\n");
        w.roiMark = true;
        w.roiRows = p.roiRows;
        w.roiCols = p.roiCols;
    }
    if (w.roiMark) {
        // Resets the full array, not just the blocks in use, so a later change of block count
        // finds neutral weights.
        for (int k = 0; k < kBlocks; ++k)
            w.roiWt[k] = 1.0f;
        w.roiMark = false;
    }
    w.luxType = luxType(p, w.lux);
    KZAWB_LOG(6, "[KZAWB]: Lux = %.1f, Type = %d \n", static_cast<double>(w.lux), w.luxType);
    selectLuxType(c);
    // The order inside the loop matters, as countDominant uses what zoneOf has just written.
    for (int k = 0; k < w.blocks; ++k) {
        w.lumaWt[k] = lumaWeightOf(c, k);
        zoneOf(c, k);
        countDominant(c, k);
    }
    mixedLight(c);
    for (int k = 0; k < w.blocks; ++k)
        w.mixWt[k] = p.mixEn ? mixWeightOf(c, w.zoneCct[k]) : 1.0f;
    dominance(c);
    for (int k = 0; k < w.blocks; ++k) {
        // A zero factor removes the block. Zone weight 100 with 0.8, 0.7 and 0.6 gives 33.6.
        w.finalWt[k] = w.zoneWt[k] * w.lumaWt[k] * w.mixWt[k] * w.domWt[k];
        int z = static_cast<int>(w.zone[k]);
        if (w.zone[k] < 0)
            continue;
        if (z < kPlkZones) {
            w.plkCnt[z] += 1;
            w.plkLuma[z] += w.Y[k];
            w.plkZoneWt[z] += w.zoneWt[k];
            w.plkFinalWt[z] += w.finalWt[k];
        } else if (z - kPlkZones < static_cast<int>(p.calibExtNum)) {
            int e = z - kPlkZones;
            w.extCnt[e] += 1;
            w.extLuma[e] += static_cast<uint32_t>(w.Y[k]);
            w.extZoneWt[e] += w.zoneWt[k];
            w.extFinalWt[e] += w.finalWt[k];
        } else {
            continue;
        }
        // Sums zone weights alone, without the luma, mix or dominance factors.
        w.totalZoneWt += w.zoneWt[k];
    }
    // Averages over the whole frame, so blocks without a zone pull the value down.
    w.avgBlkWt = w.blocks > 0 ? w.totalZoneWt / static_cast<float>(w.blocks) : 0;
}

} // namespace kzawb
