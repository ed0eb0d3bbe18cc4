// A sensor's default IQ_AWB record from its colour response.
#include "kz_sns_tuning.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kz_sns_sim_regs.h"

namespace {

// Turns a sensor's simulated colour table into a complete default white-balance record. The table
// becomes two smooth curves, R / G and B / G over mired, built once and shared by every lookup.
// The record builder samples those curves to fit a circle and a chord to the locus, then cuts it
// into slices with borders on both sides. The remaining fields are fixed tuning values, and ratios
// are stored as scaled integers.
constexpr int kRows = SNS_SIM_CCT_POINTS;

// The table's rows in increasing mired (decreasing CCT), with the monotone
// cubic (Fritsch-Carlson) slopes of R / G and B / G at each row.
struct Response {
    double x[kRows], y[2][kRows], m[2][kRows];

    Response()
    {
        for (int i = 0; i < kRows; ++i) {
            // Reading the table backwards gives rising x only if its rows are in rising CCT; at()
            // and the divisions in slopes() depend on that.
            const uint16_t *row = kz_sns_sim_cct_table[kRows - 1 - i];
            x[i] = 1e6 / row[0];
            y[0][i] = static_cast<double>(row[1]) / row[2];
            y[1][i] = static_cast<double>(row[3]) / row[2];
        }
        for (int c = 0; c < 2; ++c)
            slopes(y[c], m[c]);
    }

    void slopes(const double *v, double *s) const
    {
        double d[kRows - 1];
        for (int i = 0; i + 1 < kRows; ++i)
            d[i] = (v[i + 1] - v[i]) / (x[i + 1] - x[i]);
        s[0] = d[0];
        s[kRows - 1] = d[kRows - 2];
        // Where neighbouring secants change sign or one is flat, the row is a local extremum or
        // plateau; a zero slope there stops the curve overshooting.
        for (int i = 1; i + 1 < kRows; ++i)
            s[i] = d[i - 1] * d[i] <= 0 ? 0 : (d[i - 1] + d[i]) / 2;
        for (int i = 0; i + 1 < kRows; ++i) {
            // A flat segment needs zero slopes at both ends to stay flat, and skipping it avoids
            // dividing by zero below.
            if (d[i] == 0) {
                s[i] = s[i + 1] = 0;
                continue;
            }
            double a = s[i] / d[i], b = s[i + 1] / d[i], q = a * a + b * b;
            // Keeps the slope pair within a circle of radius 3, which is enough for a monotone
            // segment. With d = 1 and a = b = 3, q is 18, t is about 0.707 and both slopes drop to
            // about 2.12.
            if (q > 9) {
                double t = 3 / std::sqrt(q);
                s[i] = t * a * d[i];
                s[i + 1] = t * b * d[i];
            }
        }
    }

    double at(double cct, int c) const
    {
        double v = 1e6 / cct;
        // Written as a negation so that a NaN also ends here. Outside the table the end row's
        // value is held, not extrapolated.
        if (!(v > x[0]))
            return y[c][0];
        if (v >= x[kRows - 1])
            return y[c][kRows - 1];
        int i = 0;
        // Stops within the table because v is already known to be below the last x.
        while (v > x[i + 1])
            ++i;
        double h = x[i + 1] - x[i], t = (v - x[i]) / h;
        double h00 = 2 * t * t * t - 3 * t * t + 1, h10 = t * t * t - 2 * t * t + t, h01 = -2 * t * t * t + 3 * t * t,
               h11 = t * t * t - t * t;
        return h00 * y[c][i] + h10 * h * m[c][i] + h01 * y[c][i + 1] + h11 * h * m[c][i + 1];
    }
};

const Response &response()
{
    // Built on the first call, under the language's guarantee of one initialisation even with
    // concurrent callers.
    static const Response r;
    return r;
}

// Fixed point with 20 fractional bits, rounded to nearest: 0.02 becomes 20972. s10 below keeps 10
// bits and the sign.
uint32_t w20(double v) { return static_cast<uint32_t>(std::lround(v * 1048576.0)); }
int32_t s10(double v) { return static_cast<int32_t>(std::lround(v * 1024.0)); }

void setPoint(uint32_t dst[2], double rg, double bg)
{
    dst[0] = w20(rg);
    dst[1] = w20(bg);
}

void illuminant(IqAwbIlluminant &d, const char *name, uint32_t cct)
{
    memset(&d, 0, sizeof d);
    // Copying one byte less than the array leaves the zero from memset as terminator.
    strncpy(d.name, name, sizeof d.name - 1);
    d.cct = cct;
    d.radius = w20(0.02);
    d.rg = w20(kz_sns_tuning_rg(cct));
    d.bg = w20(kz_sns_tuning_bg(cct));
}

// The centre of the circle through three points.
void circumcentre(const double a[2], const double b[2], const double c[2], double o[2])
{
    // Zero when the three points lie on one line, so callers must pass points that bend.
    double d = 2 * (a[0] * (b[1] - c[1]) + b[0] * (c[1] - a[1]) + c[0] * (a[1] - b[1]));
    double qa = a[0] * a[0] + a[1] * a[1], qb = b[0] * b[0] + b[1] * b[1], qc = c[0] * c[0] + c[1] * c[1];
    o[0] = (qa * (b[1] - c[1]) + qb * (c[1] - a[1]) + qc * (a[1] - b[1])) / d;
    o[1] = (qa * (c[0] - b[0]) + qb * (a[0] - c[0]) + qc * (b[0] - a[0])) / d;
}

// Borders around the locus, along the ray from the centre: the first and
// third away from it, the second and fourth towards it.
constexpr double kOuter1 = 0.03, kOuter2 = 0.08, kInner1 = 0.03, kInner2 = 0.08;
constexpr int kSlices = 64;
constexpr double kMinCct = 2000, kMaxCct = 10000;

} // namespace

extern "C" double kz_sns_tuning_rg(double cct) { return response().at(cct, 0); }
extern "C" double kz_sns_tuning_bg(double cct) { return response().at(cct, 1); }

extern "C" void kz_sns_tuning_build_awb(IqAwbParam *p)
{
    IqAwbParam &r = *p;
    // Fields not assigned below stay zero, including unused array entries.
    memset(&r, 0, sizeof r);
    r.enable = 1;
    for (int i = 0; i < 4; ++i)
        r.manualGain[i] = 1024;
    const double lo[2] = {kz_sns_tuning_rg(kMinCct), kz_sns_tuning_bg(kMinCct)};
    // 300 mired, about 3333 K, is midway between the ends at 500 and 100 mired.
    const double mid[2] = {kz_sns_tuning_rg(1e6 / 300), kz_sns_tuning_bg(1e6 / 300)};
    const double hi[2] = {kz_sns_tuning_rg(kMaxCct), kz_sns_tuning_bg(kMaxCct)};
    double centre[2];
    circumcentre(lo, mid, hi, centre);
    r.circleRg = w20(centre[0]);
    r.circleBg = w20(centre[1]);
    double K = (hi[1] - lo[1]) / (hi[0] - lo[0]), B = lo[1] - K * lo[0];
    r.chordK = s10(K);
    r.chordB = s10(B);
    // The chord as the library sees it (S.10).
    double Kq = r.chordK / 1024.0, Bq = r.chordB / 1024.0;
    double radius = 0;
    for (int i = 0; i < kSlices; ++i) {
        // Even steps in mired, not in kelvin: slice 0 is 2000 K, slice 21 is 366.7 mired or 2727
        // K, slice 63 is 10000 K.
        double mired = 1e6 / kMinCct - (1e6 / kMinCct - 1e6 / kMaxCct) * i / (kSlices - 1);
        double T = std::round(1e6 / mired);
        r.sliceCct[i] = static_cast<uint32_t>(T);
        // Uses the rounded T, so the point matches the stored sliceCct.
        double lr = kz_sns_tuning_rg(T), lb = kz_sns_tuning_bg(T);
        double dx = lr - centre[0], dy = lb - centre[1], len = std::sqrt(dx * dx + dy * dy);
        double ux = dx / len, uy = dy / len;
        radius += len / kSlices;
        // The ray from the centre meets the chord line.
        double t = (Kq * centre[0] + Bq - centre[1]) / (uy - Kq * ux);
        // t solves centre + t * u = chord line, using the rounded coefficients so the point agrees
        // with the stored chordK and chordB.
        setPoint(r.chordPoint[i], centre[0] + t * ux, centre[1] + t * uy);
        setPoint(r.arcPoint[i], lr, lb);
        setPoint(r.border1[i], lr + kOuter1 * ux, lb + kOuter1 * uy);
        setPoint(r.border3[i], lr + kOuter2 * ux, lb + kOuter2 * uy);
        setPoint(r.border2[i], lr - kInner1 * ux, lb - kInner1 * uy);
        setPoint(r.border4[i], lr - kInner2 * ux, lb - kInner2 * uy);
        // The ray as slope and intercept, the same form as the chord.
        r.radiusLine[i][0] = s10(uy / ux);
        r.radiusLine[i][1] = s10(centre[1] - uy / ux * centre[0]);
    }
    // The mean distance from centre to locus over all slices, as the locus is not an exact circle.
    r.circleRadius = w20(radius);
    r.lowCut = 4;
    r.highCut = 4;
    r.maxCCT = static_cast<uint32_t>(kMaxCct);
    r.minCCT = static_cast<uint32_t>(kMinCct);
    r.sampleNum = kSlices;
    r.sliceNum = kSlices;
    r.borderNum = 4;
    r.calibNum = 5;
    illuminant(r.calib[0], "A", 2856);
    illuminant(r.calib[1], "TL84", 4000);
    illuminant(r.calib[2], "D50", 5000);
    illuminant(r.calib[3], "D65", 6500);
    illuminant(r.calib[4], "D75", 7500);
    // With 20 fractional bits: 0.875 * 1048576.
    r.smoothAlpha = 917504; // 0.875
    r.rgTolerance = w20(0.004);
    r.bgTolerance = w20(0.004);
    r.luxBase = 1024;
    const double trans[7][2] = {{2, 8},       {20, 40},       {150, 250},    {800, 1200},
                                {3000, 5000}, {15000, 25000}, {50000, 70000}};
    for (int j = 0; j < 7; ++j) {
        r.luxTrans[j][0] = static_cast<uint32_t>(trans[j][0] * 1024);
        r.luxTrans[j][1] = static_cast<uint32_t>(trans[j][1] * 1024);
    }
    r.CctMinInner = 2300;
    r.CctMaxInner = 8000;
    r.CctMinOuter = 1900;
    r.CctMaxOuter = 10500;
    // The last four limits each fall between neighbouring calibration CCTs above, for example 3500
    // between 2856 and 4000.
    r.HtoA = 2600;
    r.AtoF = 3500;
    r.FtoD5 = 4600;
    r.D5toD6 = 5800;
    r.D6toS = 7200;
    r.roiRows = 16;
    r.roiCols = 16;
    for (auto &row : r.roiWeight)
        for (auto &w : row)
            w = 1024;
    for (int z = 0; z < 24; ++z)
        for (int t = 0; t < 8; ++t)
            r.PlkLxWt[z][t] = (z % 4 == 1 || z % 4 == 2) ? 100 : 40;
    r.agzLumaWeightNum = 4;
    // Split points are scaled by 1024 when stored (8 becomes 8192), while the weights are already
    // in that scale, so 256 is a quarter.
    const uint32_t split[4] = {8, 40, 220, 240};
    const uint32_t wt[4] = {256, 1024, 1024, 512};
    for (int i = 0; i < 4; ++i) {
        r.splitLuma[i] = split[i] * 1024;
        for (int t = 0; t < 8; ++t)
            r.lumaWeight[t][i] = wt[i];
    }
    r.mixWeightNum = 1;
    r.mixCct[0] = 5000;
    for (int t = 0; t < 8; ++t) {
        r.mixWeight[t][0] = 1024;
        r.Proba_0_CctStd[t] = 2000;
        r.Proba_100_CctStd[t] = 10000;
        r.Proba_100_SatDiscnt[t] = 100;
    }
    r.agzMinAvgBlkWt = 1;
    r.fusAgzConfid_0_AvgBlkWt = 0;
    r.fusAgzConfid_100_AvgBlkWt = 5;
    r.fusWeightAgz = 1024;
    r.fusWeightSpat = 1024;
}
