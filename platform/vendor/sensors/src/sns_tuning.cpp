// A sensor's default IQ_AE record from its limits.
#include "kz_sns_tuning.h"

#include <cstring>

namespace {

// Ten fraction bits, truncated toward zero rather than rounded: 1.0 gives 1024, and 0.15 gives 153
// (from 153.6).
int32_t s10(double v) { return static_cast<int32_t>(v * 1024.0); }
// Fields read as (word + 1) / 1024.
int32_t s10p1(double v) { return static_cast<int32_t>(v * 1024.0) - 1; }
// Takes a fraction and stores it as a percentage with 20 fraction bits: 0.05 becomes 5 x 1048576 =
// 5242880. Fractions of 20.48 and above would overflow the 32-bit result.
int32_t pct20(double fraction) { return static_cast<int32_t>(fraction * 100.0 * 1048576.0); }

void speed(IqAeSpeedTable &t, double kp)
{
    t.nodeNum = 1;
    // Luma runs from 0 to 255, so a bound of 256 lies above the largest possible difference.
    t.lumaDiff[0] = s10(256.0); // every difference takes node 0
    t.kp[0] = s10(kp);
    t.kd[0] = 0;
    t.skip[0] = 0;
}

} // namespace

extern "C" void kz_sns_tuning_build_ae(const KZ_SNS_TUNING_LIMITS_T *l, IqAeParam *p)
{
    // Must come first: the fields not set below, and the terminator of the route name, rely on
    // this zero fill.
    memset(p, 0, sizeof *p);
    // A ratio left at zero counts as 1, which keeps the gain products below from collapsing to
    // zero.
    const double hcg = l->fHcgRatio > 0 ? l->fHcgRatio : 1.0;
    p->nEnable = 1;
    p->ispGain = s10(1.0);
    p->again = s10(l->fMinAgain);
    p->dgain = s10(l->fMinDgain);
    p->irisDuty = s10(100.0);
    p->setpoint = s10(l->fSetpoint);
    p->tolerance = pct20(l->fTolerance);
    // Without a switch gain from the caller, the threshold is the analogue maximum: 16.0 is stored
    // as 16383, which reads back as (16383 + 1) / 1024.
    p->hcgOnGain = s10p1(l->fHcgOnGain > 0 ? l->fHcgOnGain : l->fMaxAgain);
    p->hcgOffGain = s10p1(l->fMinAgain);
    p->hcgRatio = s10(hcg);
    p->hcgSplitRatio = s10(hcg);
    p->luxK = 1000;
    p->maxIspGain = s10(l->fMaxIspGain > 1 ? l->fMaxIspGain : 1.0);
    p->minIspGain = s10(1.0);
    p->maxDgain = s10p1(l->fMaxDgain);
    p->minDgain = s10p1(l->fMinDgain);
    p->maxAgain = s10p1(l->fMaxAgain);
    p->minAgain = s10p1(l->fMinAgain);
    // Includes the ISP gain, unlike the route's maximum below. Gains of 16 and 4 with both other
    // factors at 1 give 64.0, stored as 65536.
    p->maxTotalGain = s10(l->fMaxAgain * l->fMaxDgain * hcg * (l->fMaxIspGain > 1 ? l->fMaxIspGain : 1.0));
    p->minTotalGain = s10(l->fMinAgain * l->fMinDgain);
    p->maxShutter = l->nMaxShutter;
    p->minShutter = l->nMinShutter;
    p->gridWeightMode = 0;
    p->gridRows = 16;
    p->gridCols = 16;
    for (auto &row : p->gridWeights)
        for (auto &w : row)
            w = 1024;
    p->roiWidth = s10(1.0);
    p->roiHeight = s10(1.0);
    p->roiWeight = s10(1.0);
    p->backgroundWeight = s10(1.0);
    p->antiFlickerEnable = l->nAntiFlicker;
    p->flickerFreq = l->nFlickerFreq;
    p->minShutterFree = 1;
    p->maxShutterFree = 1;
    p->setpointMode = 0;
    p->strategy = l->nStrategy;
    p->tableNum = 1;
    p->usedTableId = 0;
    IqAeRouteTable &r = p->routeTable[0];
    strncpy(r.name, "Sensor Route", sizeof r.name - 1);
    const double minGain = l->fMinAgain * l->fMinDgain;
    const double maxGain = l->fMaxAgain * l->fMaxDgain * hcg;
    r.nodeNum = 3;
    r.node[0] = {l->nMinShutter, s10(minGain), 0, {}};
    // The factor 1.001 keeps this gain above node 0's after truncation: a minimum of 1.0 gives
    // 1025 against 1024.
    r.node[1] = {l->nMaxShutter, s10(minGain * 1.001), 1, {}};
    r.node[2] = {l->nMaxShutter, s10(maxGain), 1, {}};
    p->MinRatio = s10(1.0);
    p->MaxRatio = s10(16.0);
    p->histCumThreshold = 9900;
    p->targetBin = s10(200.0);
    p->ratioTolerance = pct20(0.05);
    p->ratioConvergeFrames = 3;
    p->ratioSmooth = s10(0.5);
    p->hdrRatio = s10(16.0);
    p->syncType = 0;
    p->slaveExpRatio = 1 << 20;
    p->snsDelayFrame = l->nDelayFrame;
    p->slowShutterExitFrames = 3;
    p->irisType = 0;
    p->lumaWeightEnable = 0;
    p->lumaWeightNum = 1;
    p->lumaWeightY[0] = s10(1.0);
    p->fastBrightThr = s10(0.5);
    p->fastDarkThr = s10(0.5);
    p->slowBrightThr = s10(0.15);
    p->slowDarkThr = s10(0.15);
    p->slowEnterFrames = 4;
    p->convergeEnterFrames = 3;
    speed(p->fastBrightSpeed, 0.7);
    speed(p->fastDarkSpeed, 0.7);
    speed(p->slowBrightSpeed, 0.4);
    speed(p->slowDarkSpeed, 0.4);
    p->logLevel = 4;
    p->logTarget = 2;
}
