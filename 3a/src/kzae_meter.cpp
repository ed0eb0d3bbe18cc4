// AE metering and convergence: the run sequence, grid weights and the
// luma-weight curve, block lumas and means, HDR histograms, the convergence
// state machine with its speeds and step skipping, the EV target with the
// start-up sequence, the dynamic HDR ratio, the DC iris and the lux.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kzae_internal.h"

namespace kzae {

namespace {

// Looks x up in the setpoint curve: linear between neighbouring points and flat beyond both ends.
// With points (1, 40) and (4, 60), x = 2 gives 40 + 20 * 1 / 3 = 46.67. The points have to be in
// rising refVal order, because the search stops at the first one not below x. An empty curve
// returns the fixed setpoint.
float curveAt(const AeTuning &t, float x)
{
    int n = std::min<int>(t.setpointCurveNum, 10);
    if (n <= 0)
        return t.setpoint;
    float v;
    if (x <= t.refVal[0]) {
        v = t.setpointVal[0];
    } else if (x >= t.refVal[n - 1]) {
        v = t.setpointVal[n - 1];
    } else {
        int k = 1;
        while (k < n - 1 && t.refVal[k] < x)
            ++k;
        float x0 = t.refVal[k - 1], x1 = t.refVal[k];
        // Two points with the same refVal would divide by zero, so such a pair yields the
        // right-hand value.
        v = x1 > x0 ? t.setpointVal[k - 1] + (t.setpointVal[k] - t.setpointVal[k - 1]) * (x - x0) / (x1 - x0)
                    : t.setpointVal[k];
    }
    kzae_log(7, "[KZAE]: refVal=%.3f, Setpoint=%.3f \n", x, v);
    return v;
}

// Reads cell i of the grid that starts at byte `at` of the input (cells may
// run past the block's own array into the next one).
AeGridCell cellAt(const AeAlgInput *in, size_t at, int i)
{
    AeGridCell c;
    // The offset is counted in bytes from the start of the input, so i is not tied to the declared
    // length of one array, and the copy needs no alignment of the source.
    memcpy(&c, reinterpret_cast<const unsigned char *>(in) + at + static_cast<size_t>(i) * sizeof c, sizeof c);
    return c;
}

// Weights the four channel means with factors that add up to 1 (0.299 + 2 * 0.2935 + 0.114), so a
// grey cell keeps its value. A sum of 4000 over 10 pixels is a mean of 100. A zero count leaves
// out the division by the count.
double cellLuma(const AeGridCell &c)
{
    auto mean = [](uint32_t sum, uint16_t cnt) { return cnt ? sum / 4.0 / cnt : sum / 4.0; };
    double r = mean(c.nSumR, c.nCntR), b = mean(c.nSumB, c.nCntB);
    double gr = mean(c.nSumGr, c.nCntGr), gb = mean(c.nSumGb, c.nCntGb);
    return 0.299 * r + 0.2935 * (gr + gb) + 0.114 * b;
}

// Scales the weights to an average of 1, which lets kzae_run divide by the block count instead of
// a weight sum. {1, 3} becomes {0.5, 1.5}. Weights that add up to zero are replaced by ones.
void normalise(float *w, int n)
{
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += w[i];
    if (sum == 0) {
        for (int i = 0; i < n; ++i)
            w[i] = 1.0f;
        return;
    }
    for (int i = 0; i < n; ++i)
        w[i] = static_cast<float>(w[i] * (n / sum));
}

// Picks one node without interpolating: node 0 below the first lumaDiff, otherwise the first node
// whose lumaDiff is above d. With nodes at 5, 20 and 60, d = 3 takes node 0 and d = 30 takes node
// 2. This relies on the rising order made by sortSpeed.
void speedLookup(const SpeedTable &s, float d, float *kp, float *kd, int *skip)
{
    int n = std::min(s.nodeNum, 16);
    *skip = 0;
    if (n < 1 || d < s.lumaDiff[0]) {
        *kp = s.kp[0];
        *kd = s.kd[0];
        if (n >= 1)
            *skip = static_cast<int>(s.skip[0]);
        return;
    }
    for (int k = 1; k < n; ++k)
        if (s.lumaDiff[k] > d) {
            *kp = s.kp[k];
            *kd = s.kd[k];
            *skip = static_cast<int>(s.skip[k]);
            return;
        }
    *kp = s.kp[0];
    *kd = s.kd[0];
}

// Finds the first bin where the second histogram's cumulative share (out of 10000) reaches
// histCumThreshold and scales the ratio by bin / targetBin. With ratio 16, bin 120 and target 100
// the candidate is 19.2, and with ratioSmooth 0.5 the new ratio is 17.6. It needs the histograms
// that kzae_run fills earlier in the same run.
void dynamicHdrRatio(uint32_t pipe)
{
    AeContext &ctx = g_ctx[pipe];
    const AeTuning &t = ctx.cfg.t;
    AeStatus &st = ctx.st;
    int b = 0;
    for (int i = 0; i < 256; ++i)
        if (st.hist[3][i] >= t.histCumThreshold) {
            b = i;
            break;
        }
    float adjust = t.targetBin != 0 ? b / t.targetBin : 1.0f;
    float cand;
    bool converging;
    if (std::fabs(adjust - 1) < t.ratioTolerance) {
        cand = std::min(std::max(st.hdrDynamicRatio, t.MinRatio), t.MaxRatio);
        converging = true;
    } else {
        float raw = adjust * st.hdrDynamicRatio;
        cand = std::min(std::max(raw, t.MinRatio), t.MaxRatio);
        // A candidate held at a limit counts as converging too, since the ratio cannot move
        // further that way. The test for exactly 1 matters when ratioTolerance is 0, where the
        // strict comparison above is never true.
        converging = adjust == 1 || cand != raw || cand == t.MinRatio;
        if (!converging) {
            // One frame off target clears the count, so ratioConvergeFrames means consecutive
            // frames.
            st.hdrConverge = 0;
            st.hdrConvergeCnt = 0;
        }
    }
    if (converging) {
        ++st.hdrConvergeCnt;
        st.hdrConverge = st.hdrConvergeCnt >= t.ratioConvergeFrames ? 1 : 0;
    }
    if (++g_hdrTraceCnt % 20 == 0) {
        kzae_log(6, "[KZAE]: adjustBinId=%d, adjustRatio=%.3f, hdrDynamicRatio=%.3f, hdrDynamicIsConverge=%d \n", b,
                 adjust, st.hdrDynamicRatio, st.hdrConverge);
        if (kzae_log_level() >= 7)
            for (int i = 0; i < 256; ++i)
                kzae_log(7, "[KZAE]: Hist [%3d] = %4d, %4d, %4d, %4d \n", i, static_cast<int>(st.hist[0][i]),
                         static_cast<int>(st.hist[1][i]), static_cast<int>(st.hist[2][i]),
                         static_cast<int>(st.hist[3][i]));
    }
    st.hdrDynamicRatio = t.ratioSmooth * st.hdrDynamicRatio + (1 - t.ratioSmooth) * cand;
}

// One proportional-derivative step of the iris duty on the luma error. With target 50, luma 80,
// gain 0.1 and irisKd 0, the error of -30 lowers a duty of 60 to 57, within the duty limits. A
// failed duty write is returned and makes kzae_run fail.
int dcIrisStep(uint32_t pipe, float cur)
{
    AeContext &ctx = g_ctx[pipe];
    const AeTuning &t = ctx.cfg.t;
    AeStatus &st = ctx.st;
    float sp = st.targetLuma;
    float diff = sp - cur;
    float speed = diff - st.irisPrevDiff;
    float thr = cur < sp ? t.irisDarkThr : t.irisBrightThr;
    // The bkp gain applies only while the error is large and changing slowly; near the target or
    // during a fast change skp takes over.
    float kp = (std::fabs(diff) > thr && std::fabs(speed) < t.irisSpeedThr) ? t.bkp : t.skp;
    float duty = st.lastDuty;
    kzae_lens_dciris_get_duty(pipe, &duty);
    float delta = kp * diff + t.irisKd * speed;
    float next = std::min(std::max(duty + delta, t.irisMinDuty), t.irisMaxDuty);
    kzae_log(6,
             "[KZAE]: tag= %0.2f, cur= %0.2f, bkp= %0.6f, skp= %0.6f, kp= %0.6f, kd= %0.4f, ludif= %0.4f,luspd= "
             "%0.4f, curpwm=%0.2f, deltapwm =%0.2f,pwmToBeS=%0.2f\n",
             sp, cur, t.bkp, t.skp, kp, t.irisKd, diff, speed, duty, delta, next);
    int r = kzae_lens_dciris_set_duty(pipe, next);
    st.lastDuty = next;
    // The iris gives control back to exposure after irisStableFrames consecutive steps with a
    // steady error and the duty at or above irisOpenDuty. One step that misses either condition
    // restarts the count.
    if (std::fabs(speed) <= sp * t.irisStableLumaRatio && next >= t.irisOpenDuty)
        ++st.irisStableCnt;
    else
        st.irisStableCnt = 0;
    if (static_cast<uint32_t>(st.irisStableCnt) < t.irisStableFrames) {
        st.irisSettled = 0;
    } else {
        st.irisHandOver = 0;
        st.irisSettled = 1;
    }
    st.irisPrevDiff = diff;
    return r;
}

} // namespace

// Spreads the tuning's weights over the statistics grid, whose size kzae_run stores in the status
// first. Before the first run that size is 0 and counts as 1 x 1; the later size change triggers a
// rebuild. A grid of more than kBlocks leaves the old weights in modes 1 and 2.
void kzae_build_grid_weights(uint32_t pipe)
{
    AeContext &ctx = g_ctx[pipe];
    AeConfig &c = ctx.cfg;
    const AeTuning &t = c.t;
    AeStatus &st = ctx.st;
    int rows = std::max(st.statRows, 1), cols = std::max(st.statCols, 1);
    int n = rows * cols;
    switch (t.gridWeightMode) {
    case 1: {
        if (n > kBlocks)
            return;
        int gr = std::max<int>(t.gridRows, 1), gc = std::max<int>(t.gridCols, 1);
        kzae_log(6, "[KZAE]: grid_row_num = %d grid_column_num = %d\n", t.gridRows, t.gridCols);
        kzae_log(6, "[KZAE]: stat_row_num = %d stat_column_num = %d\n", rows, cols);
        auto round1000 = [](long v) { return static_cast<int>(v / 1000 + (v % 1000 > 500 ? 1 : 0)); };
        int rb[49], cb[65];
        // Tile edges are kept in thousandths of a block. 15 rows in 4 tiles give 3750, so the
        // edges are 0, 4, 7, 11 and 15; exactly half rounds down. Truncation loses less than 1 per
        // tile, so the last edge still rounds to the full count.
        long rs = rows * 1000L / gr, cs = cols * 1000L / gc;
        for (int k = 0; k <= gr && k <= 48; ++k) {
            rb[k] = round1000(k * rs);
            kzae_log(6, "[KZAE]: [ae]:row %d = %d\n", k, rb[k]);
        }
        for (int k = 0; k <= gc && k <= 64; ++k) {
            cb[k] = round1000(k * cs);
            kzae_log(6, "[KZAE]: [ae]:column %d = %d\n", k, cb[k]);
        }
        // Each tile covers the blocks from its own edge up to, but not including, the next one. A
        // tuning grid finer than the statistics grid has tiles with equal edges, which paint
        // nothing.
        for (int i = 0; i < gr && i < 48; ++i)
            for (int j = 0; j < gc && j < 64; ++j)
                for (int r = rb[i]; r < rb[i + 1]; ++r)
                    for (int q = cb[j]; q < cb[j + 1]; ++q) {
                        int blk = r * cols + q;
                        if (blk >= n || q >= cols) {
                            kzae_log(4, "[KZAE]: position weight block number error, block number= %d\n", blk);
                            continue;
                        }
                        c.gridWeight[blk] = t.gridWeights[i][j];
                    }
        normalise(c.gridWeight, n);
        break;
    }
    case 2: {
        if (n > kBlocks) {
            kzae_log(3, "[KZAE]: kz_isp_alg_ae_compute_grid_data_weight exceeds, compute grid data failed!\n");
            return;
        }
        // The region edges are rounded from their exact positions, start and size added before
        // rounding. 16 rows with roiY 0.25 and roiHeight 0.5 give rows 4 to 11, the end edge 12
        // being excluded.
        int r0 = static_cast<int>(rows * t.roiY + 0.5f), r1 = static_cast<int>(rows * t.roiY + rows * t.roiHeight + 0.5f);
        int c0 = static_cast<int>(cols * t.roiX + 0.5f), c1 = static_cast<int>(cols * t.roiX + cols * t.roiWidth + 0.5f);
        for (int r = 0; r < rows; ++r)
            for (int q = 0; q < cols; ++q)
                c.gridWeight[r * cols + q] = (r >= r0 && r < r1 && q >= c0 && q < c1) ? t.roiWeight : t.backgroundWeight;
        normalise(c.gridWeight, n);
        break;
    }
    default:
        for (float &w : c.gridWeight)
            w = 1.0f;
        break;
    }
}

// Zeroes the status and then sets the fields that must not start at zero. It reads setpoint,
// tolerance and irisDuty, so the tuning has to be loaded before this call.
void kzae_init_status(uint32_t pipe)
{
    AeContext &ctx = g_ctx[pipe];
    AeStatus &st = ctx.st;
    memset(static_cast<void *>(&st), 0, sizeof st);
    st.meanLuma = st.weightedMeanLuma = 40;
    st.targetLuma = ctx.cfg.t.setpoint;
    st.refreshMark = 1;
    st.state = FAST;
    for (int i = 0; i < kHistory; ++i) {
        st.evPreQuant[i] = st.evTarget[i] = 30000;
        st.ispGainHist[i] = 1.0f;
    }
    st.hdrDynamicRatio = 16;
    // The iris starts as settled, so it neither blocks convergence nor stops the lux update until
    // dcIrisStep takes control.
    st.irisSettled = 1;
    st.gainTol = 0.07f;
    st.effTol = std::max(ctx.cfg.t.tolerance, st.gainTol);
    st.lastDuty = ctx.cfg.t.irisDuty;
    for (float &w : st.blockWeight)
        w = 1.0f;
    for (float &w : ctx.cfg.gridWeight)
        w = 1.0f;
}

// Puts a DC iris at its configured duty and records it in lastDuty, which dcIrisStep starts from.
// The other cases only log.
void kzae_iris_start(uint32_t pipe)
{
    AeContext &ctx = g_ctx[pipe];
    const AeTuning &t = ctx.cfg.t;
    if (t.irisType == 0) {
        kzae_log(5, "[KZAE]: Fixed Aperature type, do nothing !\n");
    } else if (t.irisType == 1 && ctx.st.irisAvailable) {
        kzae_log(5, "[KZAE]: Dc Iris type, can start iris control ! \n");
        kzae_lens_dciris_set_duty(pipe, t.irisDuty);
        ctx.st.lastDuty = t.irisDuty;
    } else if (t.irisType == 1) {
        kzae_log(3, "[KZAE]: Dc Iris type, but init failed, cann't start iris control ! \n");
    } else {
        kzae_log(3, "[KZAE]: Not Support Iris Type ! \n");
    }
}

void kzae_write_result(uint32_t pipe, AeAlgResult *out)
{
    const AeContext &ctx = g_ctx[pipe];
    const AeStatus &st = ctx.st;
    const AeApplied &a = st.ap;
    float isp = st.ispGainHist[0];
    for (int i = 0; i < 4; ++i) {
        // The index test comes first because the record has four slots but exposure data for three
        // frames. A frame with no integration time reports zeros.
        bool used = i < 3 && a.intTime[i] > 0;
        out->nIntTime[i] = used ? u32(a.intTimeOff[i]) : 0;
        out->nAgain[i] = used ? u10(a.totAgain[i]) : 0;
        out->nDgain[i] = used ? u10(a.dgain[i]) : 0;
        out->nTotalGain[i] = used ? u10(a.totAgain[i] * a.dgain[i] * isp) : 0;
    }
    out->nIspGain = u10(isp);
    out->nHcgLcgMode = a.hcgMode;
    out->nHcgRatio = u10(a.hcgFactor);
    out->nHdrRatio[0] = u10(a.offRatio[0]);
    out->nHdrRatio[1] = u10(a.offRatio[1]);
    out->nHdrRatio[2] = 1024;
    out->nLux = u10(st.lux);
    out->nLuma = u10(st.meanLuma);
}

// Moves the convergence state, derives the next EV target and then hands it either to the iris or
// to the exposure split. Returns 0 without a new split once everything has converged, and -1 when
// the lens or the split fails.
int kzae_auto_mode_core(uint32_t pipe)
{
    AeContext &ctx = g_ctx[pipe];
    const AeConfig &c = ctx.cfg;
    const AeTuning &t = c.t;
    AeStatus &st = ctx.st;
    float sp = st.targetLuma;
    float cur = st.weightedMeanLuma;
    // Pipe 0 meters the average of itself and pipe 2 under sync, using whatever value pipe 2 last
    // published.
    if ((t.syncType == 1 || t.syncType == 2) && pipe == 0)
        cur = (st.weightedMeanLuma + g_pubWeightedMean[2].load()) / 2;
    if (c.hdrMode == 2 && t.hdrDynamicRatioEnable)
        dynamicHdrRatio(pipe);
    else
        st.hdrConverge = 1;
    // The EV histories use the last depth entries of their arrays, oldest first. With a delay of
    // 2, evTarget at kHistory - 3 is the target from three runs ago, and this run's luma is
    // corrected against that one, not the newest.
    const int depth = t.snsDelayFrame + 1;
    bool irisInUse = t.irisType == 1 && st.irisAvailable;
    // After a change of the minimum limits under iris control, the loop starts over from an open
    // iris and the lowest EV. The state machine is left out for this run.
    if (st.irisRestart) {
        kzae_push(st.evPreQuant + (kHistory - depth), depth, static_cast<float>(st.totalEV));
        kzae_push(st.evTarget + (kHistory - depth), depth, st.minEV);
        st.irisHandOver = 0;
        st.irisRestart = 0;
        if (kzae_lens_dciris_set_duty(pipe, 100.0f) != 0) {
            kzae_log(3, "[KZAE]: Calculate Ideal New Exposure Value Failed!\n");
            return -1;
        }
        st.lastDuty = 100.0f;
    } else {
        float diff = sp - cur;
        float rel = diff / (sp + 1e-6f);
        kzae_push(st.evPreQuant + (kHistory - depth), depth, static_cast<float>(st.totalEV));
        kzae_log(6, "[KZAE]: evPreQuant[snsDelayFrame] = %f, evPreQuant[0]= %f \n", st.evPreQuant[kHistory - 1],
                 st.evPreQuant[kHistory - depth]);
        float g = st.gainTol;
        // No band may be narrower than gainTol: a slowDarkThr of 0.05 with gainTol 0.07 acts as
        // 0.07.
        float FB = std::max(t.fastBrightThr, g), FD = std::max(t.fastDarkThr, g);
        float SB = std::max(t.slowBrightThr, g), SD = std::max(t.slowDarkThr, g);
        float T = std::max(t.tolerance, g);
        int dir = 0;
        switch (st.state) {
        case CONVERGED:
            if (rel > FD || rel < -FB) {
                st.state = FAST;
                st.cntA = st.cntB = 0;
            } else if (rel >= -SB && rel <= SD) {
                st.cntA = st.cntB = 0;
            } else {
                // Between the slow and fast bands the error has to persist on one side. With
                // slowEnterFrames 3 the fourth such frame enters SLOW, and a change of side
                // restarts the count.
                dir = rel > SD ? 1 : 0;
                st.cntA += 1;
                if (st.cntA > 1 && dir != st.lastDir)
                    st.cntA = 0;
                if (st.cntA > t.slowEnterFrames) {
                    st.state = SLOW;
                    st.cntA = 0;
                }
                st.cntB = 0;
            }
            break;
        case SLOW:
            if (rel > FD || rel < -FB) {
                st.state = FAST;
                st.cntA = st.cntB = 0;
                break;
            }
            [[fallthrough]]; // SLOW converges as FAST does
        default:
            // Both moving states need convergeEnterFrames consecutive frames inside the tolerance.
            // FAST never steps down to SLOW directly; it gets there only through CONVERGED.
            if (rel >= -T && rel <= T) {
                st.cntB += 1;
                if (st.cntB >= t.convergeEnterFrames) {
                    st.state = CONVERGED;
                    st.cntB = 0;
                }
                st.cntA = 0;
            } else {
                st.cntA = st.cntB = 0;
            }
            break;
        }
        st.lastDir = dir;
        float kp = 0, kd = 0;
        int skip = 0;
        if (st.state == CONVERGED) {
            kzae_log(6, "[KZAE]: CONVERGED ....... \n");
        } else if (diff == 0) {
            kzae_log(6, st.state == SLOW ? "[KZAE]: SLOW ....... \n" : "[KZAE]: FAST ....... \n");
        } else if (st.state == SLOW) {
            kzae_log(6, "[KZAE]: SLOW ....... \n");
            speedLookup(diff < 0 ? t.slowBrightSpeed : t.slowDarkSpeed, std::fabs(diff), &kp, &kd, &skip);
        } else {
            kzae_log(6, "[KZAE]: FAST ....... \n");
            speedLookup(diff < 0 ? t.fastBrightSpeed : t.fastDarkSpeed, std::fabs(diff), &kp, &kd, &skip);
        }
        float next = cur + diff * kp + (diff - st.prevDiff) * kd;
        // A step that would pass the setpoint stops on it: luma 30, target 50 and kp 1.2 would
        // give 54, so 50 is used.
        if ((cur < sp && sp < next) || (cur > sp && sp > next))
            next = sp;
        kzae_log(6, "[KZAE]: curLuma=%.3f , lumaDiff=%.3f, lumaSpeed=%.3f, nextLuma=%.3f\n", cur, diff,
                 diff - st.prevDiff, next);
        st.prevDiff = diff;
        float R = next / (cur + 1e-6f);
        // In near darkness the quotient explodes, so the fourth root tames it: a ratio of 16
        // becomes 2.
        if (cur <= 1 && R > 1)
            R = std::pow(R, 0.25f);
        kzae_log(6, "[KZAE]: lumaDev = %.4f, curKp = %.4f, curKd = %.4f, curSkip=%d, evAdjustRatio=%.5f \n", rel, kp,
                 kd, skip, R);
        // Restarting from -1 makes skip the number of held runs between two adjustments: with skip
        // 2, counts 0 and 1 hold and count 2 adjusts. The counter is one global, not one per pipe.
        int32_t cnt = ++g_skipCnt;
        if (cnt < skip) {
            R = 1;
            kzae_log(7, "[KZAE]: skipAdjustCnt = %d, evAdjustRatio = 1 \n", static_cast<int>(cnt));
        } else {
            g_skipCnt = -1;
            if (-t.tolerance < rel && rel < t.tolerance) {
                R = 1;
                kzae_log(7, "[KZAE]: Within Tolerance. Reset SkipCnt \n");
            } else if (st.state == CONVERGED) {
                R = 1;
                kzae_log(7, "[KZAE]: Out of Tolerance, But Considered as Converged. Reset SkipCnt \n");
            } else {
                kzae_log(7, "[KZAE]: ---------- No Skip \n");
            }
        }
        uint32_t s = g_lastSeq.load();
        float E0 = st.evTarget[kHistory - depth];
        float E;
        // The first frames bypass the speed tables. Below sequence 2 the target is computed from
        // the luma alone, with fixed values for very bright or dark images. Frames 3, 5 and 7
        // apply the full correction, and 2, 4 and 6 repeat the delayed target.
        if (s < 2) {
            E = cur > 230 ? 500.0f : cur < 1 ? 100000.0f : sp / cur * 994.3574f;
            kzae_log(5, "[KZAE]: num %d targetLuma = %f curMeanLuma = %f evPreTarget = %f, evTarget = %f\n",
                     static_cast<int>(s), sp, cur, E0, E);
        } else if (s == 3 || s == 5 || s == 7) {
            E = E0 * sp / std::max(cur, 1e-6f);
            kzae_log(5, "[KZAE]: num %d targetLuma = %f curMeanLuma = %f evPreTarget = %f, evTarget = %f\n",
                     static_cast<int>(s), sp, cur, E0, E);
        } else if (s == 2 || s == 4 || s == 6) {
            E = E0;
        } else {
            E = E0 * R;
        }
        kzae_log(5, "[KZAE]:  kp= %.4f, tarY= %.4f, curY= %.4f, R= %.4f, evTarget= %.8f \n", kp, sp, cur, R, E);
        if (E < st.minEV || E > st.maxEV) {
            E = std::min(std::max(E, st.minEV), st.maxEV);
            st.cntB += 1;
        }
        kzae_push(st.evTarget + (kHistory - depth), depth, E);
        // After clamping, the other branch means the target sits on the minimum. Ten such runs in
        // a row hand control to the iris, as exposure cannot go lower.
        if (E > st.minEV) {
            st.lowerEvCnt = 0;
        } else {
            st.lowerEvCnt += 1;
            if (st.lowerEvCnt >= 10)
                st.irisHandOver = 1;
        }
    }
    // All three loops must agree. If only the HDR ratio is still moving, R is 1 but the split runs
    // again.
    bool converged = st.state == CONVERGED && st.hdrConverge == 1 && (!irisInUse || st.irisSettled == 1);
    kzae_log(6, "[KZAE]: %s:  AE Converge Status: %s. \n", "kzae_auto_mode_core", converged ? "true" : "false");
    if (converged)
        return 0;
    if (irisInUse && st.irisHandOver)
        return dcIrisStep(pipe, cur);
    return kzae_exposure_split(pipe, st.evTarget[kHistory - 1]);
}

// Runs one frame: target, block statistics, histograms, exposure step, lux and result. The order
// matters, since each step reads what earlier ones stored. All failures return before the result
// is written, so out stays untouched then.
int kzae_run(uint32_t pipe, const AeAlgInput *in, AeAlgResult *out)
{
    AeContext &ctx = g_ctx[pipe];
    AeConfig &c = ctx.cfg;
    const AeTuning &t = c.t;
    AeStatus &st = ctx.st;
    // 1. Setpoint in use.
    if (t.setpointMode == 1) {
        // Gain and lux here are those left by the previous run, as both are updated further down.
        st.targetLuma = curveAt(t, st.ap.totGain[0]);
    } else if (t.setpointMode == 2) {
        st.targetLuma = curveAt(t, st.lux);
    } else {
        st.targetLuma = t.setpoint;
        kzae_log(5, "[KZAE]:  Fixed setpoint mode.\n");
    }
    // 2. Histogram work arrays.
    memset(st.hist, 0, sizeof st.hist);
    // 3. Grid size.
    const AeGridBlock &g0 = in->tGrid[0];
    // Zero dimensions count as 1, which keeps every division by the block count defined.
    int rows = g0.nRows ? g0.nRows : 1, cols = g0.nCols ? g0.nCols : 1;
    int n = rows * cols;
    bool hdr2 = c.hdrMode == 2;
    const AeGridBlock &g1 = in->tGrid[1];
    int srows = g1.nRows ? g1.nRows : 1, scols = g1.nCols ? g1.nCols : 1;
    if (n > kBlocks || (hdr2 && srows * scols > kBlocks)) {
        kzae_log(3, "[KZAE]: aeBlockNum exceeds, kzae_update_luma_and_hist failed!");
        kzae_log(3, "[KZAE]: update luma histogram failed!\n");
        return -1;
    }
    if (rows != st.statRows || cols != st.statCols)
        st.refreshMark = 1; // the weights are indexed by the statistics grid
    st.statRows = rows;
    st.statCols = cols;
    // 4. Weight refresh.
    if (t.gridRows != st.rememberedRows || t.gridCols != st.rememberedCols) {
        st.refreshMark = 1;
        kzae_log(6, "[KZAE]: roi weight row or column change!\n");
        st.rememberedRows = t.gridRows;
        st.rememberedCols = t.gridCols;
    }
    if (st.refreshMark) {
        kzae_build_grid_weights(pipe);
        st.refreshMark = 0;
    }
    // 5. Block lumas and means.
    const size_t longAt = offsetof(AeAlgInput, tGrid[0].tCell);
    double sumL = 0, sumW = 0;
    for (int i = 0; i < n; ++i) {
        double l = cellLuma(cellAt(in, longAt, i));
        st.blockLuma[i] = static_cast<float>(l);
        int idx = std::min(std::max(static_cast<int>(l), 0), 255);
        st.blockWeight[i] = c.lumaCurve[idx];
        sumL += l;
        sumW += st.blockWeight[i];
    }
    st.meanLuma = static_cast<float>(sumL / n);
    double acc = 0;
    // When the luma curve gives every block weight 0, only the grid weights count.
    if (sumW == 0) {
        for (int i = 0; i < n; ++i)
            acc += static_cast<double>(c.gridWeight[i]) * st.blockLuma[i];
    } else {
        for (int i = 0; i < n; ++i) {
            // The luma weights are scaled to an average of 1. Lumas 20 and 200 with weights 1 and
            // 3 become 0.5 and 1.5, giving (10 + 300) / 2 = 155 with grid weights of 1.
            st.blockWeight[i] = static_cast<float>(st.blockWeight[i] * n / sumW);
            acc += static_cast<double>(st.blockWeight[i]) * st.blockLuma[i] * c.gridWeight[i];
        }
    }
    st.weightedMeanLuma = static_cast<float>(acc / n);
    // 6. Short frame.
    if (hdr2) {
        const size_t shortAt = offsetof(AeAlgInput, tGrid[1].tCell);
        double s = 0;
        int sn = srows * scols;
        for (int i = 0; i < sn; ++i)
            s += cellLuma(cellAt(in, shortAt, i));
        st.meanLumaShortFrame = static_cast<float>(s / sn);
    }
    kzae_log(5, "[KZAE]: pipe %d, seqNum = %d, meanLuma = %f, weightedMeanLuma = %f,  meanLumaShortFrame = %f \n",
             static_cast<int>(pipe), static_cast<int>(in->nSeqNum), st.meanLuma, st.weightedMeanLuma,
             st.meanLumaShortFrame);
    // Both values have to be published before the exposure step: it reads the sequence number, and
    // pipe 0 reads pipe 2's mean.
    g_lastSeq = in->nSeqNum;
    g_pubWeightedMean[pipe] = st.weightedMeanLuma;
    // 8. HDR histograms.
    if (hdr2) {
        for (int h = 0; h < 2; ++h) {
            uint32_t *raw = st.hist[h * 2], *cum = st.hist[h * 2 + 1];
            uint64_t run = 0;
            for (int b = 0; b < 256; ++b) {
                raw[b] = in->tHist[h].tRaw[b].nCnt[2];
                run += raw[b];
                cum[b] = static_cast<uint32_t>(std::min<uint64_t>(run, 0xFFFFFFFFu));
            }
            // The total is saved before the loop rewrites the array. Shares are out of 10000, so
            // 300 of 1200 becomes 2500; an empty histogram stays at zero.
            uint64_t total = cum[255];
            for (int b = 0; b < 256; ++b)
                cum[b] = total ? static_cast<uint32_t>(static_cast<uint64_t>(cum[b]) * 10000 / total) : 0;
        }
    }
    // 9. Automatic or manual.
    if (ctx.autoSwitch) {
        kzae_log(7, "[KZAE]: Auto\n");
        // Sync applies only while pipes 0 and 2 are both running. Pipe 2 then follows through
        // kzae_slave_step, pipe 0 runs the normal loop, and other pipes are refused.
        bool sync = g_init[0].load() && g_init[2].load() && t.syncType != 0;
        if (sync && pipe == 2) {
            if (kzae_slave_step(pipe) != 0) {
                kzae_log(3, "[KZAE]: Set Slave Exp Under Master Slave Mode Failed!\n");
                return -1;
            }
        } else if (sync && pipe != 0) {
            kzae_log(3, "[KZAE]: Wrong AE Multi Cam Sync Type!\n");
            return -1;
        } else if (kzae_auto_mode_core(pipe) != 0) {
            kzae_log(3, "[KZAE]: Ae Enable Under Different Mode Failed!\n");
            return -1;
        }
        if (kzae_update_exposure(pipe) != 0) {
            kzae_log(3, "[KZAE]: Update Context Exposure Settings Failed!\n");
            return -1;
        }
    } else {
        kzae_log(6, "[KZAE]: Manual\n");
    }
    // 10. Lux.
    bool irisInControl = t.irisType == 1 && st.irisAvailable && st.irisSettled == 0;
    // Lux is luxK * luma / EV. While the iris is moving, EV alone no longer describes the light
    // admitted, so the last lux is kept. A zero EV keeps it as well.
    if (!irisInControl && st.totalEV != 0)
        st.lux = static_cast<float>(t.luxK * static_cast<double>(st.meanLuma) / st.totalEV);
    // 11. Result.
    kzae_write_result(pipe, out);
    return 0;
}

} // namespace kzae
