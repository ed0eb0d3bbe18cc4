// AWB white point: the AGZ average with its slow history, the locus
// projection, the spatial estimate, fusion, the preference shift, the
// stability hold, smoothing, the dual-camera average and the gains.
#include <cmath>

#include "kzawb_internal.h"

namespace kzawb {

namespace {

// prefLookup divides by the gap between neighbouring bins without a check, so the values must stay
// strictly ascending.
const float kRadialBin[kRadialBins] = {-0.2f, -0.15f, -0.1f, -0.05f, 0.0f, 0.05f, 0.1f, 0.15f, 0.2f};

float ramp(float x, float lo, float hi)
{
    if (x < lo)
        return 0;
    if (x > hi)
        return 1;
    // Equal bounds make a step: with lo = hi = 5, x = 5 gives 1 and anything below gives 0.
    return hi > lo ? (x - lo) / (hi - lo) : 1.0f;
}

void agzAverage(AwbContext &c)
{
    const AwbParams &p = c.p;
    AwbWork &w = c.w;
    double W = 0, srg = 0, sbg = 0;
    for (int k = 0; k < w.blocks; ++k) {
        W += w.finalWt[k];
        srg += static_cast<double>(w.finalWt[k]) * w.rg[k];
        sbg += static_cast<double>(w.finalWt[k]) * w.bg[k];
    }
    float f = p.historyFactor;
    // The history takes in w.agz before this call overwrites it, so it also picks up any shift
    // project() made to that value. With f = 0.9, a history of 0.6 and an average of 0.5, it
    // becomes 0.59.
    w.history.rg = (1 - f) * w.agz.rg + f * w.history.rg;
    w.history.bg = (1 - f) * w.agz.bg + f * w.history.bg;
    w.history.cct = (1 - f) * w.agz.cct + f * w.history.cct;
    // Too little weight, or sums near zero, would make the quotients below meaningless, so the
    // history stands in for the average.
    if (w.avgBlkWt < static_cast<float>(p.agzMinAvgBlkWt) || std::fabs(W) < 0.000001 || srg < 0.00001 ||
        sbg < 0.00001) {
        w.agz = w.history;
        KZAWB_LOG(6, "[KZAWB]: White Points Unstable !\n");
    } else {
        w.agz.rg = static_cast<float>(srg / W);
        w.agz.bg = static_cast<float>(sbg / W);
        int idx;
        w.agz.cct = cctOf(p, c.cal, Pt{w.agz.rg, w.agz.bg}, &idx);
    }
    KZAWB_LOG(6, "[KZAWB]: AGZ: AvgRg=%.3f, AvgBg=%.3f, AvgCct=%.3f \n", static_cast<double>(w.agz.rg),
              static_cast<double>(w.agz.bg), static_cast<double>(w.agz.cct));
}

void project(AwbContext &c)
{
    const AwbParams &p = c.p;
    AwbWork &w = c.w;
    float gap = p.fullProjLx - p.notProjLx;
    if (!p.projEn || !(gap >= 0.0001f) || !(w.lux >= p.notProjLx))
        return;
    Pt a{w.agz.rg, w.agz.bg};
    int idx;
    cctOf(p, c.cal, a, &idx);
    if (idx < 0 || idx > static_cast<int>(p.sliceNum) - 2)
        return;
    Pt cen{p.circleRg, p.circleBg};
    Pt x = rayLine(cen, a, c.cal.seg[static_cast<size_t>(idx)].l[SEG_ARC]);
    float da = (a.rg - cen.rg) * (a.rg - cen.rg) + (a.bg - cen.bg) * (a.bg - cen.bg);
    float dx = (x.rg - cen.rg) * (x.rg - cen.rg) + (x.bg - cen.bg) * (x.bg - cen.bg);
    // Only a point on or beyond the line, seen from the circle centre, moves; squared distances
    // suffice for that test. A crossing that is not finite changes nothing.
    if (!std::isfinite(dx) || da < dx)
        return;
    if (w.lux > p.fullProjLx) {
        w.agz.rg = x.rg;
        w.agz.bg = x.bg;
    } else {
        // Limits of 1000 and 3000 with lux 1500 give m = 0.25, a quarter of the way to the line.
        float m = (w.lux - p.notProjLx) / gap;
        w.agz.rg = m * x.rg + (1 - m) * a.rg;
        w.agz.bg = m * x.bg + (1 - m) * a.bg;
    }
}

// Looks up a white point by lux and needs bands in ascending order: below the first band the first
// entry holds, and from the last band's start upwards the last one.
void spatial(AwbContext &c)
{
    const AwbParams &p = c.p;
    AwbWork &w = c.w;
    int n = p.spatialNum;
    if (n <= 0)
        return;
    float lux = w.lux;
    Pt s{w.spatial.rg, w.spatial.bg};
    bool found = true;
    if (lux < p.startLux[0]) {
        s = Pt{p.spatialRg[0], p.spatialBg[0]};
    } else if (lux >= p.startLux[n - 1]) {
        s = Pt{p.spatialRg[n - 1], p.spatialBg[n - 1]};
    } else {
        found = false;
        for (int i = 0; i < n && !found; ++i) {
            if (lux >= p.startLux[i] && lux <= p.endLux[i]) {
                s = Pt{p.spatialRg[i], p.spatialBg[i]};
                found = true;
            } else if (i + 1 < n && lux > p.endLux[i] && lux < p.startLux[i + 1]) {
                // A band ending at 100 and the next starting at 300 give u = 0.75 at lux 150, so
                // the nearer band supplies three quarters. The strict comparisons above keep the
                // divisor positive.
                float u = (p.startLux[i + 1] - lux) / (p.startLux[i + 1] - p.endLux[i]);
                s = Pt{(1 - u) * p.spatialRg[i + 1] + u * p.spatialRg[i],
                       (1 - u) * p.spatialBg[i + 1] + u * p.spatialBg[i]};
                found = true;
            }
        }
    }
    // When no band or gap matches, w.spatial keeps its earlier value.
    if (!found)
        return;
    int idx;
    w.spatial = WPoint{s.rg, s.bg, cctOf(p, c.cal, s, &idx)};
}

void fuse(AwbContext &c)
{
    const AwbParams &p = c.p;
    AwbWork &w = c.w;
    w.agzConf = ramp(w.avgBlkWt, static_cast<float>(p.fusAgz0), static_cast<float>(p.fusAgz100));
    w.spatConf = p.spatialNum <= 0 ? 0.0f : ramp(w.lux, p.fusSpat0, p.fusSpat100);
    float A = w.agzConf * p.fusWeightAgz;
    float m = A + w.spatConf * p.fusWeightSpat;
    // With almost no weight on either side the division would be unstable, so AGZ takes the whole
    // share. Otherwise, weighted confidences of 1 and 3 give shares of 0.25 and 0.75.
    if (m < 0.0001f) {
        w.agzShare = 1;
        w.spatShare = 0;
    } else {
        w.agzShare = A / m;
        w.spatShare = 1 - w.agzShare;
    }
    w.fused.rg = w.agzShare * w.agz.rg + w.spatShare * w.spatial.rg;
    w.fused.bg = w.agzShare * w.agz.bg + w.spatShare * w.spatial.bg;
    w.fused.cct = w.agzShare * w.agz.cct + w.spatShare * w.spatial.cct;
}

// Bilinear lookup over (preference CCT point, radial bin), both clamped.
float prefLookup(const AwbParams &p, const float (*tab)[kRadialBins], float v, float u)
{
    int n = p.prefNum;
    int i0, i1;
    float fi;
    if (v <= static_cast<float>(p.prefSrcCct[0])) {
        i0 = i1 = 0;
        fi = 0;
    } else if (v >= static_cast<float>(p.prefSrcCct[n - 1])) {
        i0 = i1 = n - 1;
        fi = 0;
    } else {
        i0 = 0;
        while (i0 + 2 < n && v >= static_cast<float>(p.prefSrcCct[i0 + 1]))
            ++i0;
        i1 = i0 + 1;
        float a = static_cast<float>(p.prefSrcCct[i0]), b = static_cast<float>(p.prefSrcCct[i1]);
        fi = b > a ? (v - a) / (b - a) : 0;
    }
    int j0, j1;
    float fj;
    if (u <= kRadialBin[0]) {
        j0 = j1 = 0;
        fj = 0;
    } else if (u >= kRadialBin[kRadialBins - 1]) {
        j0 = j1 = kRadialBins - 1;
        fj = 0;
    } else {
        j0 = 0;
        // For u = 0.07 this stops at j0 = 5, the 0.05 bin, and fj becomes 0.4.
        while (j0 + 2 < kRadialBins && u >= kRadialBin[j0 + 1])
            ++j0;
        j1 = j0 + 1;
        fj = (u - kRadialBin[j0]) / (kRadialBin[j1] - kRadialBin[j0]);
    }
    float a = tab[i0][j0] + fj * (tab[i0][j1] - tab[i0][j0]);
    float b = tab[i1][j0] + fj * (tab[i1][j1] - tab[i1][j0]);
    return a + fi * (b - a);
}

void prefer(AwbContext &c)
{
    const AwbParams &p = c.p;
    AwbWork &w = c.w;
    w.preferred = w.fused;
    if (p.prefNum <= 0)
        return;
    float dx = w.fused.rg - p.circleRg, dy = w.fused.bg - p.circleBg;
    float R = std::sqrt(dx * dx + dy * dy);
    float u = R - p.circleRadius, v = w.fused.cct;
    float D = prefLookup(p, p.prefCctShift[w.luxType], v, u);
    float G = prefLookup(p, p.prefGreenShift[w.luxType], v, u);
    // Shifts this small keep the fused point exactly, without a pass through locusPoint. Larger
    // ones move it by D in CCT and by G in distance from the circle centre.
    if (std::fabs(D) > 0.001f || std::fabs(G) > 0.00001f) {
        Pt q = locusPoint(p, c.cal, v + D, R + G);
        w.preferred = WPoint{q.rg, q.bg, v + D};
    }
}

// After a jump beyond either tolerance the point is followed for holdN more calls and then freezes
// until the next jump. With holdN = 3, the fourth quiet call changes nothing. The cct takes no
// part in the comparison.
void hold(AwbContext &c)
{
    const AwbParams &p = c.p;
    AwbWork &w = c.w;
    if (std::fabs(w.preferred.rg - w.held.rg) > p.rgTol || std::fabs(w.preferred.bg - w.held.bg) > p.bgTol) {
        w.stableCnt = 0;
        w.held = w.preferred;
    } else if (w.stableCnt < p.holdN) {
        ++w.stableCnt;
        w.held = w.preferred;
    }
}

} // namespace

void gainsFrom(const WPoint &out, float gain[4])
{
    float R = 1.0f / out.rg, B = 1.0f / out.bg;
    float m = R < 1.0f ? R : 1.0f;
    m = B < m ? B : m;
    // Dividing by the smallest value keeps the gains at 1 or above: rg = 0.5 and bg = 2 give 2, 1,
    // 1, 0.5 and then 4, 2, 2, 1.
    float g[4] = {R / m, 1.0f / m, 1.0f / m, B / m};
    // The negated test sends NaN to the cap of 15 as well.
    for (int i = 0; i < 4; ++i)
        gain[i] = !(g[i] <= 15.0f) ? 15.0f : g[i];
}

// The steps hand results on through c.w, so their order is fixed: project() alters the average
// that fuse() reads, prefer() shifts the fused point, and hold() compares the shifted one with the
// last it accepted.
void whitePoint(uint32_t pipe, AwbContext &c)
{
    AwbWork &w = c.w;
    const AwbParams &p = c.p;
    agzAverage(c);
    project(c);
    spatial(c);
    fuse(c);
    prefer(c);
    hold(c);
    float a = p.alpha;
    w.smoothed.rg = a * w.smoothed.rg + (1 - a) * w.held.rg;
    w.smoothed.bg = a * w.smoothed.bg + (1 - a) * w.held.bg;
    w.smoothed.cct = a * w.smoothed.cct + (1 - a) * w.held.cct;
    // The smoothed point is published, not the dual-camera average, so averaging does not feed
    // back into a pipe's own smoothing.
    publish(pipe, w.smoothed);
    if (p.dualCam == 1 && g_init[0].load() && g_init[2].load()) {
        WPoint a = readPublished(0), b = readPublished(2);
        w.output = WPoint{(a.rg + b.rg) / 2, (a.bg + b.bg) / 2, (a.cct + b.cct) / 2};
    } else {
        w.output = w.smoothed;
    }
    gainsFrom(w.output, w.gain);
}

} // namespace kzawb
