// Exposure split: a target exposure into gain and integration time (shutter
// priority, gain priority or a route table, with anti-flicker and slow
// shutter), line quantisation, the two gain split tables, and the sensor
// programming with its read-back.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "kzae_internal.h"

namespace kzae {

namespace {

// Builds of different pipes take turns on the shared scratch tables.
std::mutex g_buildLock;
// Contents count only while g_buildLock is held: each build refills both arrays, and finishTable
// copies the result into the pipe's own config.
SplitEntry g_scratchInc[kSplitEntries], g_scratchDec[kSplitEntries];

const char *kSplitName = "kzae_split_snsTotalGain_to_snsRegAgain_hcgLcgStatus_and_snsRegDgain";

// One ideal gain into register analogue gain, mode and digital gain.
void splitGain(const AeConfig &c, float g, uint32_t *mode, float *again, float *dgain)
{
    const AeTuning &t = c.t;
    float a = g;
    // mode is input and output: it comes in as the mode of the entry before, and that memory gives
    // the two switching points their hysteresis. In HCG the total gain is first divided by
    // hcgSplitRatio, which puts a on the HCG analogue scale that hcgOffGain uses.
    if (c.dcg && *mode == HCG)
        a /= t.hcgSplitRatio;
    a /= t.minDgain;
    *dgain = t.minDgain;
    if (c.dcg && *mode == LCG) {
        // Example with hcgOnGain 8, hcgRatio 4 and minDgain 1: a gain of 6 stays in LCG with again
        // 6, while 10 switches to HCG with again 10 / 4 = 2.5.
        if (a < t.hcgOnGain) {
            kzae_log(7, "[KZAE]: %s: in LCG mode  \n", kSplitName);
            *again = a;
        } else {
            kzae_log(7, "[KZAE]: %s:  switch to HCG mode  \n", kSplitName);
            *mode = HCG;
            *again = a / t.hcgRatio;
        }
        return;
    }
    if (a >= t.hcgOffGain && a <= t.maxAgain) {
        if (c.dcg && *mode == HCG)
            kzae_log(7, "[KZAE]: %s:  in HCG mode  \n", kSplitName);
        else
            kzae_log(7, "[KZAE]: %s:  Sensor Not support DCG, Do Nothing \n", kSplitName);
        *again = a;
    } else if (a < t.hcgOffGain && c.dcg && *mode == HCG) {
        kzae_log(7, "[KZAE]: %s:  back to LCG mode \n", kSplitName);
        *mode = LCG;
        *again = a * t.hcgSplitRatio;
    } else {
        kzae_log(7, "[KZAE]: %s:  Sensor Not support DCG, Do Nothing \n", kSplitName);
        *again = a;
    }
}

// Rounds the analogue gain down to a step of againTab and moves what was lost into the digital
// gain, itself rounded down and capped at maxDgain. With again 2.7, a step at 2.5 and dgain 1, the
// residual is 2.7 / 2.5 = 1.08. The mode can still change here, so it must be read after this
// call.
void quantiseSplit(const AeConfig &c, float *again, uint32_t *mode, float *dgain)
{
    const AeTuning &t = c.t;
    float s = *again;
    if (s >= t.maxAgain && (*mode == HCG || !c.dcg)) {
        kzae_log(7, "[KZAE]: use ispgain compensation again quantitative accuracy \n");
        return;
    }
    float q = kzae_floor_gain(c.againTab, c.againCnt, s);
    float residual;
    // Rounding can land below hcgOffGain although the exact value was above it. The entry then
    // goes to LCG, where the same total takes hcgSplitRatio times the analogue gain; the residual
    // needs the same factor because s is still on the HCG scale.
    if (c.dcg && *mode == HCG && q < t.hcgOffGain) {
        kzae_log(7, "[KZAE]: %s:  switch to LCG mode after sensor quantization\n",
                 "kzae_compensation_again_quantitative_accuracy");
        q = kzae_floor_gain(c.againTab, c.againCnt, std::max(q * t.hcgSplitRatio, t.minAgain));
        *mode = LCG;
        residual = s * t.hcgSplitRatio / q * *dgain;
    } else {
        residual = s / q * *dgain;
    }
    *dgain = std::min(t.maxDgain, kzae_floor_gain(c.dgainTab, c.dgainCnt, residual));
    *again = q;
}

// Splits one gain exactly, then rounds it to the tables. mode carries over into the next call, so
// the order in which gains are passed decides where entries change mode.
SplitEntry makeEntry(const AeConfig &c, float g, uint32_t *mode)
{
    SplitEntry e{};
    float a = 1, d = 1;
    splitGain(c, g, mode, &a, &d);
    quantiseSplit(c, &a, mode, &d);
    // An HCG analogue gain is on the smaller scale, so the factor returns real to the total gain
    // scale that findReal searches. Again 2.5, dgain 1 and ratio 4 give 10.
    float f = c.dcg && *mode == HCG ? c.t.hcgSplitRatio : 1.0f;
    e.ideal = g;
    e.real = a * d * f;
    e.again = a;
    e.mode = c.dcg ? *mode : NO_DCG;
    e.dgain = d;
    e.tol = 0;
    return e;
}

// Removes repeats and sets each entry's tolerance; returns the count.
int finishTable(SplitEntry *tab, int n, SplitEntry *out)
{
    int k = 0;
    for (int i = 0; i < n; ++i)
        if (i == 0 || tab[i].real != tab[i - 1].real)
            out[k++] = tab[i];
    // The tolerance is the larger relative jump to either neighbour. For reals 1.0, 1.25 and 1.5
    // the middle entry gets 0.25 / 1.25 = 0.2; a lone entry gets 0.
    for (int i = 0; i < k; ++i) {
        float tol = 0;
        float own = out[i].real != 0 ? out[i].real : 1.0f;
        if (i > 0)
            tol = std::max(tol, std::fabs(out[i].real - out[i - 1].real) / own);
        if (i + 1 < k)
            tol = std::max(tol, std::fabs(out[i + 1].real - out[i].real) / own);
        out[i].tol = tol;
    }
    return k;
}

// A zero flickerPeriod counts as 10000, so the callers can divide by the result.
float periodOf(const AeTuning &t) { return static_cast<float>(t.flickerPeriod ? t.flickerPeriod : 10000); }

// Binary search for the entry whose real equals g, else the last one below it. tab must rise by
// real. An empty table, or a g below the first entry, gives index 0.
int findReal(const SplitEntry *tab, int n, float g)
{
    int lo = 0, hi = n - 1, best = 0;
    bool any = false;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (tab[mid].real == g)
            return mid;
        if (tab[mid].real < g) {
            best = mid;
            any = true;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return any ? best : 0;
}

} // namespace

// Rounds v down to a value of tab, which must be sorted rising. Below the first value the result
// is raised to it, above the last it is cut to it, and an empty table hands v back.
float kzae_floor_gain(const float *tab, int n, float v)
{
    if (n <= 0)
        return v;
    if (v <= tab[0])
        return tab[0];
    if (v >= tab[n - 1])
        return tab[n - 1];
    int lo = 0, hi = n - 1;
    while (lo < hi) { // largest index with tab[i] <= v
        // The midpoint rounds up because lo = mid keeps mid in the range: with lo 3 and hi 4,
        // rounding down would give 3 again and the loop would not end.
        int mid = (lo + hi + 1) / 2;
        if (tab[mid] <= v)
            lo = mid;
        else
            hi = mid - 1;
    }
    return tab[lo];
}

// Walks the sensor gain range upwards into c.inc and, on a dcg sensor, back down over the same
// ideal gains into c.dec. The walks start in different modes and switch at different gains, so the
// tables can disagree in the band between the switching points; kzae_quantise chooses between
// them.
int kzae_build_gain_tables(AeConfig &c)
{
    std::lock_guard<std::mutex> g(g_buildLock);
    const SplitEntry one{1, 1, 1, 1, 1, 1};
    for (int i = 0; i < kSplitEntries; ++i)
        g_scratchInc[i] = g_scratchDec[i] = one;
    uint32_t start = c.dcg ? LCG : NO_DCG;
    int n = 0;
    float ideals[kSplitEntries];
    if (!(c.minSensorGain > c.maxSensorGain) && c.minSensorGain > 0) {
        uint32_t mode = start;
        float gval = c.minSensorGain;
        while (n < kSplitEntries) {
            // The last step is pinned to maxSensorGain, so the ladder ends on it and not past it.
            // From 1 to 16 in steps of 3% that takes 95 entries; a ladder longer than
            // kSplitEntries stops at the end of the array.
            bool last = gval >= c.maxSensorGain;
            if (last)
                gval = c.maxSensorGain;
            ideals[n] = gval;
            g_scratchInc[n++] = makeEntry(c, gval, &mode);
            if (last)
                break;
            gval *= 1.03f;
        }
    } else {
        ideals[0] = c.minSensorGain;
        n = 1;
    }
    c.incN = finishTable(g_scratchInc, n, c.inc);
    if (!c.dcg) {
        memcpy(c.dec, c.inc, sizeof c.inc);
        c.decN = c.incN;
    } else {
        uint32_t mode = HCG;
        for (int i = n - 1, k = 0; i >= 0; --i, ++k)
            g_scratchDec[k] = makeEntry(c, ideals[i], &mode);
        // The downward walk filled the array from the highest gain, but findReal needs rising
        // order.
        std::reverse(g_scratchDec, g_scratchDec + n);
        c.decN = finishTable(g_scratchDec, n, c.dec);
    }
    for (int i = 0; i < c.incN; ++i)
        kzae_log(5,
                 "[KZAE]:  iec: [%d] ideal gain = %f, realSnsTotalGain = %f, snsRegAgain= %f, hcgLcgMode = %d , "
                 "snsRegDgain = %f, gainTolerance = %f \n",
                 i, c.inc[i].ideal, c.inc[i].real, c.inc[i].again, static_cast<int>(c.inc[i].mode), c.inc[i].dgain,
                 c.inc[i].tol);
    for (int i = 0; i < c.decN; ++i)
        kzae_log(5,
                 "[KZAE]:  dec: [%d] ideal gain = %f, realSnsTotalGain = %f, snsRegAgain= %f, hcgLcgMode = %d , "
                 "snsRegDgain = %f, gainTolerance = %f \n",
                 i, c.dec[i].ideal, c.dec[i].real, c.dec[i].again, static_cast<int>(c.dec[i].mode), c.dec[i].dgain,
                 c.dec[i].tol);
    return 0;
}

// Splits E = gain x time by taking the longest time the limits allow and working out the gain from
// it. gMin and gMax must be above zero, since E is divided by both.
void kzae_shutter_prior(const AeTuning &t, float E, float gMin, float gMax, float tMin, float tMax, float *gain,
                        float *time)
{
    float tm;
    if (tMax <= E / gMax) {
        tm = tMax;
    } else if (tMin >= E / gMin) {
        tm = tMin;
    } else {
        float d = std::min(E / gMin, tMax);
        tm = d;
        if (t.antiFlickerEnable) {
            float P = periodOf(t);
            // e is the shortest time that still reaches E at gMax, so whole periods are looked for
            // between e and d; r and m count the full periods in each.
            float e = std::max(tMin, E / gMax);
            float r = std::floor(e / P), m = std::floor(d / P);
            float tt = r * P;
            float o = static_cast<float>(t.flickerTolerance);
            if (o == 0) {
                // If r equals m, the only whole multiple that can lie in the range is e itself;
                // failing that, the time stays at d. Otherwise the largest multiple is taken: e
                // 8000, d 25000 and a period of 10000 give 20000.
                if (r == m)
                    tm = (tt == e && r > 0) ? e : d;
                else
                    tm = m * P;
            } else {
                // With a tolerance, times close to a multiple are candidates too. For a period of
                // 10000 and o 500, a d of 29600 qualifies from below and an e of 20300 from above.
                float cand[4];
                int n = 0;
                if (r != m)
                    cand[n++] = std::floor(m * P);
                if (tt == e && r > 0)
                    cand[n++] = std::floor(e);
                if (d >= (m + 1) * P - o && d < (m + 1) * P)
                    cand[n++] = std::floor(d);
                if (r > 0 && tt < e && e <= tt + o)
                    cand[n++] = std::floor(e);
                if (n == 0) {
                    tm = d;
                } else {
                    for (int i = 0; i + 1 < n; ++i)
                        if (cand[i] < cand[i + 1])
                            std::swap(cand[i], cand[i + 1]);
                    tm = cand[0];
                }
            }
        }
    }
    *time = tm;
    *gain = std::min(std::max(E / tm, gMin), gMax);
}

void kzae_gain_prior(const AeTuning &t, float E, float gMin, float gMax, float tMin, float tMax, float *gain,
                     float *time)
{
    auto clampT = [&](float v) { return std::min(std::max(v, tMin), tMax); };
    auto clampG = [&](float v) { return std::min(std::max(v, gMin), gMax); };
    // This check and the next catch an E beyond the limits: the gain goes to its bound, and clampT
    // then puts the time on the matching one.
    if (gMax < E / tMax) {
        *gain = gMax;
        *time = clampT(E / gMax);
        return;
    }
    if (E / tMin < gMin) {
        *gain = gMin;
        *time = clampT(E / gMin);
        return;
    }
    float g = std::min(E / tMin, gMax);
    float s = E / g;
    if (!t.antiFlickerEnable) {
        *time = clampT(s);
        *gain = g;
        return;
    }
    float P = periodOf(t);
    float o = static_cast<float>(t.flickerTolerance);
    float u = std::floor(s / P);
    float op = E / std::max(gMin, E / tMax);
    // Example with period 10000, gMin 1, gMax 16, tMin 100, tMax 33000 and E 400000: s is 25000,
    // so u is 2, and op is 33000, so r is 3. Two periods at gain 16 reach only 320000, so the time
    // becomes 30000 and the gain about 13.3.
    float r = std::floor(op / P);
    float tm;
    bool keepGain = false;
    // No further multiple lies between s and op, so what remains is s if it is a multiple, a time
    // within the tolerance of one, or s without alignment. In that last case keepGain holds g, so
    // the gain is not worked out again from the time.
    if (u == r) {
        bool multiple = u * P == s;
        if (o == 0) {
            if (u == 0 || !multiple) {
                tm = clampT(s);
                keepGain = true;
            } else {
                tm = s;
            }
        } else if (multiple && u > 0) {
            tm = s;
        } else if (!multiple && u > 0 && s <= o + u * P) {
            tm = std::floor(s);
        } else {
            float nn = (r + 1) * P;
            if (nn - o <= op && op < nn) {
                tm = std::floor(op);
            } else {
                tm = clampT(s);
                keepGain = true;
            }
        }
    } else {
        // Whole periods: down to u periods while the gain can make up the
        // rest, else up to the next period (rounding down at the gain
        // ceiling would leave the targets between u x P x gMax and
        // (u + 1) x P x gMax out of reach, and the loop swinging across them).
        tm = (u > 0 && u * P * gMax >= E) ? u * P : (u + 1) * P;
    }
    *time = tm;
    *gain = keepGain ? g : clampG(E / tm);
}

int kzae_split(uint32_t pipe, float E, float *gain, float *time)
{
    AeContext &ctx = g_ctx[pipe];
    const AeConfig &c = ctx.cfg;
    const AeTuning &t = c.t;
    const AeStatus &st = ctx.st;
    float gMin = c.algoMinGain, gMax = c.algoMaxGain, tMin = st.algoMinShutter, tMax = st.algoMaxShutter;
    switch (t.strategy) {
    case KZAE_STRATEGY_SHUTTER_PRIOR:
        kzae_shutter_prior(t, E, gMin, gMax, tMin, tMax, gain, time);
        kzae_log(6, "[KZAE]: KZAE_STRATEGY_SHUTTER_PRIOR: pSplitTotalGain = %f,pSplitIntegrationTime = %f \n", *gain,
                 *time);
        break;
    case KZAE_STRATEGY_GAIN_PRIOR:
        kzae_gain_prior(t, E, gMin, gMax, tMin, tMax, gain, time);
        kzae_log(6, "[KZAE]: KZAE_STRATEGY_GAIN_PRIOR: pSplitTotalGain = %f,pSplitIntegrationTime = %f \n", *gain,
                 *time);
        break;
    case KZAE_AEROUTE: {
        const RouteTable &r = t.route[t.usedTableId < 8 ? t.usedTableId : 0];
        int n = std::min<int>(r.nodeNum, 16);
        // An empty route gives 0 for both values. At or beyond either end the end node's values
        // are used as they stand; kzae_quantise clips the gain later.
        if (n <= 0) {
            *gain = 0;
            *time = 0;
        } else if (E <= r.node[0].ev) {
            *gain = r.node[0].gain;
            *time = static_cast<float>(r.node[0].intTime);
        } else if (E >= r.node[n - 1].ev) {
            *gain = r.node[n - 1].gain;
            *time = static_cast<float>(r.node[n - 1].intTime);
        } else {
            int k = 0;
            // Finds the segment with node k below E and node k + 1 at or above it, which needs
            // nodes rising by ev. k stops at n - 2, so node k + 1 exists.
            while (k + 1 < n - 1 && E > r.node[k + 1].ev)
                ++k;
            const RouteNode &a = r.node[k], &b = r.node[k + 1];
            // The two nodes become the limits of the split, narrowed by the limits of the pipe.
            // The lower node's incrementPriority then decides whether time (0) or gain (1) grows
            // first.
            float g0 = std::max(a.gain, gMin), g1 = std::min(b.gain, gMax);
            float t0 = std::max(static_cast<float>(a.intTime), tMin), t1 = std::min(static_cast<float>(b.intTime), tMax);
            if (a.incrementPriority == 0) {
                kzae_shutter_prior(t, E, g0, g1, t0, t1, gain, time);
            } else if (a.incrementPriority == 1) {
                kzae_gain_prior(t, E, g0, g1, t0, t1, gain, time);
            } else {
                *gain = 0;
                *time = 0;
            }
        }
        kzae_log(6, "[KZAE]:  KZAE_AEROUTE:  pSplitTotalGain = %f,pSplitIntegrationTime = %f \n", *gain, *time);
        break;
    }
    default:
        *gain = 0;
        *time = 0;
        break;
    }
    return 0;
}

// Picks the frame rate for an exposure time; slowTime must fall with the index. A lower rate is
// returned at once, a higher one only after slowShutterExitFrames calls in a row have asked for
// it. With 3, two calls still return curFps and the third returns the new rate. Each call counts,
// so extra calls shorten the wait.
float kzae_slow_shutter_fps(uint32_t pipe, float time, float curFps)
{
    AeContext &ctx = g_ctx[pipe];
    const AeConfig &c = ctx.cfg;
    AeStatus &st = ctx.st;
    if (!c.t.slowShutterEnable || c.slowCnt <= 0)
        return static_cast<float>(c.nominalFps);
    // The node with the shortest frame that still holds the time.
    float need = c.slowFps[0];
    if (time >= c.slowTime[0]) {
        need = c.slowFps[0];
    } else if (time <= c.slowTime[c.slowCnt - 1]) {
        need = c.slowFps[c.slowCnt - 1];
    } else {
        for (int i = c.slowCnt - 1; i >= 0; --i)
            if (c.slowTime[i] >= time) {
                need = c.slowFps[i];
                break;
            }
    }
    if (need <= curFps) {
        st.slowRaiseCnt = 0;
        return need;
    }
    ++st.slowRaiseCnt;
    if (st.slowRaiseCnt >= c.t.slowShutterExitFrames) {
        st.slowRaiseCnt = 0;
        return need;
    }
    return curFps;
}

// Decides which mode suits total gain g, starting from the mode last read back from the sensor.
// Between the two thresholds the mode is kept: with hcgOnGain 8, hcgOffGain 1.5 and hcgRatio 4,
// LCG switches up at 8, and HCG switches back only below 1.5 x 4 = 6.
uint32_t kzae_calc_hcg_lcg_status(uint32_t pipe, float g)
{
    const AeConfig &c = g_ctx[pipe].cfg;
    const AeTuning &t = c.t;
    uint32_t mode = g_ctx[pipe].st.ap.hcgMode;
    const char *n = "kzae_calc_hcg_lcg_status";
    if (mode == LCG || !c.dcg) {
        if (mode == LCG) {
            if (g < t.hcgOnGain) {
                kzae_log(7, "[KZAE]: %s: in LCG mode  \n", n);
                return LCG;
            }
            kzae_log(7, "[KZAE]: %s:  switch to HCG mode  \n", n);
            return HCG;
        }
    } else {
        g /= t.hcgRatio;
    }
    if (g >= t.hcgOffGain && g <= t.maxAgain) {
        if (mode == HCG) {
            kzae_log(7, "[KZAE]: %s:  in HCG mode, only use again  \n", n);
            return HCG;
        }
    } else if (g < t.hcgOffGain) {
        if (mode == HCG) {
            kzae_log(7, "[KZAE]: %s:  back to LCG mode \n", n);
            return LCG;
        }
    } else if (mode == HCG) {
        kzae_log(7, "[KZAE]: %s:  in HCG mode, Again + ISPgain  \n", n);
        return HCG;
    }
    kzae_log(7, "[KZAE]: %s: Sensor Not support DCG, Do Nothing! \n", n);
    return mode;
}

void kzae_quantise(uint32_t pipe, float *gain, float *time, SplitEntry *entry, float *ispGain)
{
    AeContext &ctx = g_ctx[pipe];
    const AeConfig &c = ctx.cfg;
    const AeTuning &t = c.t;
    AeStatus &st = ctx.st;
    kzae_log(6, "[KZAE]: pipe %d, splitGain = %f, splitIntegrationTime = %f\n", static_cast<int>(pipe), *gain, *time);
    // For short times one line is a large share, so the time is cut to whole lines and the gain
    // raised to keep the product. A line of 30, time 100 and gain 2 become 90 and 2 x 100 / 90 =
    // 2.22. A time of one line or less becomes one line, with the gain as it was.
    if (*time <= c.shortLineLimit) {
        kzae_log(6, "[KZAE]: need compensation shutter quantitative accuracy \n");
        if (*time > c.linePeriodFloat) {
            float n = std::floor(*time / c.linePeriodFloat);
            *gain = *gain * *time / (n * c.linePeriodFloat);
            *time = n * c.linePeriodFloat;
        } else {
            *time = c.linePeriodFloat;
        }
        kzae_log(6, "[KZAE]: pipe %d, after shutter quantitative: splitGain = %f, splitIntegrationTime = %f \n",
                 static_cast<int>(pipe), *gain, *time);
    }
    *gain = std::max(std::min(*gain, c.algoMaxGain), c.algoMinGain);
    kzae_log(6, "[KZAE]: pipe %d, after clip limit: splitGain = %f, splitIntegrationTime = %f \n",
             static_cast<int>(pipe), *gain, *time);
    float g = *gain / t.minIspGain;
    int last = std::max(c.incN - 1, 0);
    // Above the sensor range the ISP makes up the difference: with maxSensorGain 16, minIspGain 1
    // and g 40 it gets 40 / 16 = 2.5, up to maxIspGain. Otherwise it stays at its minimum.
    if (g <= c.minSensorGain) {
        *entry = c.inc[0];
        *ispGain = t.minIspGain;
    } else if (g >= c.maxSensorGain) {
        *entry = c.inc[last];
        *ispGain = std::min(g / c.maxSensorGain * t.minIspGain, t.maxIspGain);
    } else {
        if (!c.dcg) {
            *entry = c.inc[findReal(c.inc, c.incN, g)];
        } else {
            uint32_t want = kzae_calc_hcg_lcg_status(pipe, g);
            *entry = c.inc[findReal(c.inc, c.incN, g)];
            // Between the switching points the upward table can hold the other mode than the one
            // wanted; the entry then comes from the downward table.
            if (entry->mode != want)
                *entry = c.dec[findReal(c.dec, c.decN, g)];
        }
        *ispGain = t.minIspGain;
    }
    // kzae_update_exposure widens effTol to this value, since the gain cannot be set in finer
    // steps around this entry.
    st.gainTol = entry->tol;
    kzae_log(6,
             "[KZAE]: pipe %d,after gain quantitative: snsRegAgain = %f, hcgLcgStatus= %d, snsDgain = %f, ispGain = "
             "%f \n",
             static_cast<int>(pipe), entry->again, static_cast<int>(entry->mode), entry->dgain, *ispGain);
    // One element more than the delay, because kzae_update_exposure reads the one at index
    // snsDelayFrame.
    kzae_push(st.ispGainHist, t.snsDelayFrame + 1, *ispGain);
}

namespace {

void programSensor(uint32_t pipe, uint32_t timeWord, const SplitEntry &e, float fps, float ratio, bool setFps)
{
    const AeConfig &c = g_ctx[pipe].cfg;
    int n = c.hdrMode;
    if (n < 1 || n > 3)
        return;
    if (setFps && c.t.slowShutterEnable == 1)
        kzae_sns_set_fps(pipe, fps);
    float again = e.again;
    // again is passed by address, so the records below carry the value as this call leaves it.
    kzae_sns_set_lcg_hcg(pipe, e.mode, &again);
    SnsGainRecord ag{}, dg{};
    SnsShutterRecord sh{};
    for (int i = 0; i < n; ++i) {
        ag.fGain[i] = again;
        dg.fGain[i] = e.dgain;
        ag.fHdrRatio[i] = dg.fHdrRatio[i] = sh.fHdrRatio[i] = ratio;
        sh.nIntTime[i] = timeWord;
    }
    kzae_sns_set_again(pipe, &ag);
    kzae_sns_set_dgain(pipe, &dg);
    kzae_sns_set_shutter(pipe, &sh);
}

// Rounds to the nearest whole line. With a line of 30, a time of 1000 is 33.3 lines and gives 33;
// 1005 is 33.5 and gives 34.
uint32_t linesOf(const AeConfig &c, float time)
{
    double l = std::floor(static_cast<double>(time) / c.linePeriodFloat + 0.5);
    return u32(l);
}

} // namespace

void kzae_auto_sns_ctrl(uint32_t pipe, float time, const SplitEntry &e, float fps, float ratio)
{
    const AeConfig &c = g_ctx[pipe].cfg;
    uint32_t lines = linesOf(c, time);
    // Whole lines make the word an exact multiple of the line period. It counts in 1/1024 steps:
    // with linePeriodFixedPoint 30720, 10 lines give 307200, which kzae_update_exposure reads back
    // as 300.
    uint32_t word = lines * c.linePeriodFixedPoint;
    programSensor(pipe, word, e, fps, ratio, true);
    if (c.hdrMode == 1) {
        kzae_log(5,
                 "[KZAE]: kzae_auto_sns_ctrl again: %f, dgain: %f,shutter: %u, lineNum: %u linePeriodFixedPoint: %u "
                 "tShutterTbl.nIntTime[0]: %u\n",
                 e.again, e.dgain, word, lines, c.linePeriodFixedPoint, word);
        SnsAeParam p;
        memset(&p, 0, sizeof p);
        kzae_sns_get_param(pipe, &p);
        kzae_log(5, "[KZAE]: nCurIntegrationTime=%u\n", static_cast<uint32_t>(p.nIntTime[0]));
    }
}

int kzae_exposure_split(uint32_t pipe, float E)
{
    AeContext &ctx = g_ctx[pipe];
    const AeConfig &c = ctx.cfg;
    AeStatus &st = ctx.st;
    if (E < 0) {
        kzae_log(3, "[KZAE]: Split Gain Shutter Failed!\n");
        return -1;
    }
    // Comparisons with NaN are false, so a NaN passes the check above and needs its own test. The
    // tiny value takes the split to its low end.
    if (std::isnan(E)) {
        kzae_log(3, "[KZAE]: ####clip the sensor to minimal value\n");
        E = 0.00001f;
    }
    float gain = 0, time = 0;
    kzae_split(pipe, E, &gain, &time);
    float fps = kzae_slow_shutter_fps(pipe, time, st.ap.fps);
    SplitEntry e{};
    float isp = 1;
    kzae_quantise(pipe, &gain, &time, &e, &isp);
    uint32_t s = g_lastSeq.load();
    // Only the sensor write is skipped: the slow-shutter count, gainTol and the ISP gain history
    // have already moved on.
    if (s == 2 || s == 4 || s == 6) {
        kzae_log(5, "[KZAE]: SeqNum %d Skip AE Control!\n", static_cast<int>(s));
        return 0;
    }
    float ratio = (c.hdrMode == 2 && c.t.hdrDynamicRatioEnable) ? st.hdrDynamicRatio : c.t.hdrRatio;
    kzae_auto_sns_ctrl(pipe, time, e, fps, ratio);
    return 0;
}

void kzae_init_sensor(uint32_t pipe)
{
    AeContext &ctx = g_ctx[pipe];
    const AeConfig &c = ctx.cfg;
    AeManualExposure &m = ctx.man;
    const AeTuning &t = c.t;
    m.again = t.again;
    m.dgain = t.dgain;
    m.mode = t.hcgLcg;
    m.ispGain = t.ispGain;
    kzae_log(5, "[KZAE]: pCtxConfig->linePeriodFloat: %f.\n", c.linePeriodFloat);
    uint32_t lines = linesOf(c, 1024000.0f);
    m.intTime = static_cast<float>(lines) * c.linePeriodFloat;
    kzae_log(5, "[KZAE]: lineNum: %u pCtxConfig->linePeriodFloat: %f, pCtxManual->fIntegrationTime: %f.\n", lines,
             c.linePeriodFloat, m.intTime);
    ctx.st.slowRaiseCnt = 0;
    m.fps = kzae_slow_shutter_fps(pipe, m.intTime, static_cast<float>(c.nominalFps));
    SplitEntry e{};
    e.again = m.again;
    e.dgain = m.dgain;
    e.mode = m.mode;
    uint32_t word = static_cast<uint32_t>(static_cast<double>(lines) * c.linePeriodFloat);
    programSensor(pipe, word, e, m.fps, t.hdrRatio, true);
    if (c.hdrMode == 1) {
        kzae_log(5,
                 "[KZAE]: kzae_init_sensor again: %f, dgain: %f,shutter: %u, lineNum: %u linePeriodFixedPoint: %u "
                 "tShutterTbl.nIntTime[0]: %u\n",
                 m.again, m.dgain, lines * c.linePeriodFixedPoint, lines, c.linePeriodFixedPoint, word);
        SnsAeParam p;
        memset(&p, 0, sizeof p);
        kzae_sns_get_param(pipe, &p);
        kzae_log(5, "[KZAE]: kzae_init_sensor, nCurIntegrationTime=%u\n", static_cast<uint32_t>(p.nIntTime[0]));
    }
}

// Reads back what the sensor applied and derives the current exposure, the limits for the next
// split and the HDR ratios. If the parameter read fails, it returns -1 with the status untouched.
int kzae_update_exposure(uint32_t pipe)
{
    AeContext &ctx = g_ctx[pipe];
    AeConfig &c = ctx.cfg;
    const AeTuning &t = c.t;
    AeStatus &st = ctx.st;
    SnsAeParam p;
    memset(&p, 0, sizeof p);
    if (kzae_sns_get_param(pipe, &p) != 0)
        return -1;
    AeApplied &a = st.ap;
    a.hcgMode = static_cast<uint32_t>(p.nHcgLcgMode);
    a.hcgFactor = (c.dcg && p.nHcgLcgMode == 0) ? t.hcgRatio : 1.0f;
    a.fps = p.fFrameRate;
    int32_t mode = 1;
    if (kzae_sns_get_hdr_mode(pipe, &mode) != 0) {
        kzae_log(3, "[KZAE]: Get HDR Mode Failed!");
        mode = 1;
    }
    int frames = mode >= 1 && mode <= 3 ? mode : 1;
    // Uses the history element that matches the sensor delay, to pair sensor and ISP gain of the
    // same frame. The index is held inside the history.
    float isp = st.ispGainHist[std::min<int>(t.snsDelayFrame, kHistory - 1)];
    for (int i = 0; i < 3; ++i) {
        if (i >= frames) {
            a.intTime[i] = a.intTimeOff[i] = a.regAgain[i] = a.totAgain[i] = a.dgain[i] = a.totGain[i] = a.ev[i] = 0;
            continue;
        }
        a.intTime[i] = static_cast<float>(p.nIntTime[i] / 1024.0);
        a.intTimeOff[i] = a.intTime[i] + c.intTimeOffset[i];
        a.regAgain[i] = p.fAgain[i];
        a.totAgain[i] = p.fAgain[i] * a.hcgFactor;
        a.dgain[i] = p.fDgain[i];
        a.totGain[i] = isp * a.totAgain[i] * a.dgain[i];
        a.ev[i] = a.totGain[i] * a.intTime[i];
    }
    st.totalEV = a.ev[0];
    g_pubTotalGain[pipe] = a.totGain[0];
    g_pubIntTime[pipe] = a.intTime[0];
    kzae_log(5,
             "[KZAE]: [upd ext]:snsRegAgain=%f, hcgStatus = %d, snsDgain= %f,ispGain =%f, totalGain =%f, shutter=%f, "
             "totalExposure = %f \n",
             a.regAgain[0], static_cast<int>(a.hcgMode), a.dgain[0], isp, a.totGain[0], a.intTime[0], st.totalEV);
    st.hdrHwMaxShutter = static_cast<float>(p.nMaxIntTime[0] / 1024.0);
    st.algoMaxShutter = std::min(static_cast<float>(t.maxShutter), st.hdrHwMaxShutter);
    if (t.slowShutterEnable && c.slowCnt > 0) {
        float r = t.hdrDynamicRatioEnable ? st.hdrDynamicRatio : t.hdrRatio;
        // With several frames, the first gets only its share of the slowest frame time: a ratio of
        // 4 leaves 4 / 5, so 50000 becomes 40000. In the next line this limit takes the place of
        // hdrHwMaxShutter.
        st.slowMax = frames > 1 ? c.slowTime[0] * r / (r + 1) : c.slowTime[0];
        st.algoMaxShutter = std::min(static_cast<float>(t.maxShutter), st.slowMax);
    }
    st.algoMinShutter = std::max(static_cast<float>(t.minShutter), c.snsMinShutter);
    if (t.antiFlickerEnable) {
        float P = periodOf(t), o = static_cast<float>(t.flickerTolerance);
        // Pulls the maximum down to a multiple plus the tolerance, unless it already lies within
        // the tolerance below the next one. With period 10000 and tolerance 500, 33000 becomes
        // 30500 and 39700 stays. A maximum under one period is left alone.
        if (!t.maxShutterFree) {
            float n = std::floor(st.algoMaxShutter / P);
            if (n >= 1 && st.algoMaxShutter < (n + 1) * P - o)
                st.algoMaxShutter = std::min(st.algoMaxShutter, n * P + o);
        }
        if (!t.minShutterFree) {
            float n = std::floor(st.algoMinShutter / P);
            // Raises the minimum to just below the next multiple, unless it already lies just
            // above one: with the same numbers 12000 becomes 19500 and 10300 stays.
            if (!(n >= 1 && st.algoMinShutter <= n * P + o))
                st.algoMinShutter = std::max(st.algoMinShutter, (n + 1) * P - o);
        }
    }
    st.maxEV = c.algoMaxGain * st.algoMaxShutter;
    st.minEV = c.algoMinGain * st.algoMinShutter;
    st.effTol = std::max(t.tolerance, st.gainTol);
    a.realRatio[0] = a.realRatio[1] = a.offRatio[0] = a.offRatio[1] = 1.0f;
    if (frames >= 2) {
        a.realRatio[0] = a.ev[1] > 0 ? a.ev[0] / a.ev[1] : 1.0f;
        float den = a.totGain[1] * a.intTimeOff[1];
        a.offRatio[0] = den > 0 ? a.totGain[0] * a.intTimeOff[0] / den : 1.0f;
        kzae_log(5, "[KZAE]: realHdrRatioLtoS = %.5f, totalExposure=%.5f , shortTotalExposure=%.5f,  shortShutter = %f\n",
                 a.realRatio[0], a.ev[0], a.ev[1], a.intTime[1]);
    }
    if (frames == 3) {
        a.realRatio[1] = a.ev[2] > 0 ? a.ev[1] / a.ev[2] : 1.0f;
        float den = a.totGain[2] * a.intTimeOff[2];
        a.offRatio[1] = den > 0 ? a.totGain[1] * a.intTimeOff[1] / den : 1.0f;
        kzae_log(5, "[KZAE]: realHdrRatioStoVS = %.5f, shortTotalExposure=%.5f , vsTotalExposure=%.5f, vsShutter = %f \n",
                 a.realRatio[1], a.ev[1], a.ev[2], a.intTime[2]);
    }
    return 0;
}

// Follows pipe 0 without a split of its own: the published gain is scaled by slaveExpRatio and the
// time taken over, then both are rounded with this pipe's own config and tables. The frame rate is
// left alone, hence fps 0 with setFps false.
int kzae_slave_step(uint32_t pipe)
{
    AeContext &ctx = g_ctx[pipe];
    const AeConfig &c = ctx.cfg;
    float gain = g_pubTotalGain[0].load() * c.t.slaveExpRatio;
    float time = g_pubIntTime[0].load();
    SplitEntry e{};
    float isp = 1;
    kzae_quantise(pipe, &gain, &time, &e, &isp);
    uint32_t lines = linesOf(c, time);
    programSensor(pipe, lines * c.linePeriodFixedPoint, e, 0, c.t.hdrRatio, false);
    return 0;
}

} // namespace kzae
