// The AE parameter record: its checks, its conversion into the working
// configuration, the sensor check, the restart rules, set and get, and the
// status, hardware-limit and lux-K queries.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kzae_internal.h"

namespace kzae {

namespace {

// Record words carry 10 fraction bits, so 1536 is 1.5.
float s10(int32_t w) { return static_cast<float>(w / 1024.0); }
// Adds one unit before scaling, for gains that kzae_sensor_check later floors to a table entry. An
// entry of 1.55 is cut to word 1587, which is 1.5498 and would floor to the entry below; 1588 is
// 1.5508 and finds 1.55 again.
float s10p1(int32_t w) { return static_cast<float>((static_cast<double>(w) + 1.0) / 1024.0); }
float s20(int32_t w) { return static_cast<float>(w / 1048576.0); }
// Turns a percentage with 20 fraction bits into a plain fraction: 5242880 is 5 percent and gives
// 0.05.
float pct20(int32_t w) { return static_cast<float>(w / 1048576.0 / 100.0); }
int32_t toS10(float v) { return static_cast<int32_t>(u10(v)); }
// Fractions with 20 fraction bits round to the nearest word: the float a set
// stored gives back the word it came from, so a get followed by a set of
// the same record changes nothing (truncation would lower the tolerance by
// one LSB and restart convergence).
int32_t sat31(double v) { return v >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(v); }
// Takes the magnitude, so a sign is not kept. 0.3 gives 314573, and values from 2048 up saturate
// at the largest int32_t.
int32_t toS20(float v) { return sat31(std::floor(std::fabs(static_cast<double>(v)) * 1048576.0 + 0.5)); }
// Inverse of pct20: 0.05 gives 5242880 again.
int32_t toPct20(float v) { return sat31(std::floor(std::fabs(static_cast<double>(v)) * 100.0 * 1048576.0 + 0.5)); }

// Converts all 16 entries whatever nodeNum says, so a later get can return the unused ones as
// well. The skip values are counts and are not scaled.
void convertSpeed(const IqAeSpeedTable &in, SpeedTable &out)
{
    out.nodeNum = in.nodeNum;
    for (int i = 0; i < 16; ++i) {
        out.lumaDiff[i] = s10(in.lumaDiff[i]);
        out.kp[i] = s10(in.kp[i]);
        out.kd[i] = s10(in.kd[i]);
        out.skip[i] = in.skip[i];
    }
}

void speedBack(const SpeedTable &in, IqAeSpeedTable &out)
{
    out.nodeNum = in.nodeNum;
    for (int i = 0; i < 16; ++i) {
        out.lumaDiff[i] = toS10(in.lumaDiff[i]);
        out.kp[i] = toS10(in.kp[i]);
        out.kd[i] = toS10(in.kd[i]);
        out.skip[i] = in.skip[i];
    }
}

// Insertion sort by lumaDiff that moves the four columns together, so each node keeps its own
// gains and skip. speedLookup depends on this order. Nodes with equal lumaDiff stay in their given
// order, and a get returns the sorted table.
void sortSpeed(SpeedTable &s)
{
    int n = std::max(0, std::min(s.nodeNum, 16));
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && s.lumaDiff[j] < s.lumaDiff[j - 1]; --j) {
            std::swap(s.lumaDiff[j], s.lumaDiff[j - 1]);
            std::swap(s.kp[j], s.kp[j - 1]);
            std::swap(s.kd[j], s.kd[j - 1]);
            std::swap(s.skip[j], s.skip[j - 1]);
        }
}

bool speedOk(const IqAeSpeedTable &s) { return s.nodeNum >= 0 && s.nodeNum <= 16; }

// Derives each node's EV as time times gain, so 10000 at gain 2 gives 20000. It has to run again
// after nodes are edited, because kzae_sensor_check judges the route by these values.
void computeRouteEv(AeTuning &t)
{
    for (auto &r : t.route)
        for (int i = 0; i < 16; ++i)
            r.node[i].ev = static_cast<float>(r.node[i].intTime) * r.node[i].gain;
}

// The sensor's current limits read fresh.
bool readSensor(uint32_t pipe, SnsAeParam *p)
{
    // Clearing first means that fields the call does not fill read as zero.
    memset(p, 0, sizeof *p);
    return kzae_sns_get_param(pipe, p) == 0;
}

} // namespace

// Drops the oldest entry at index 0 and puts v at n - 1: {1, 2, 3} with 4 becomes {2, 3, 4}. n
// must be at least 1. Callers choose the part of the array in use by the pointer they pass.
void kzae_push(float *hist, int n, float v)
{
    for (int i = 0; i + 1 < n; ++i)
        hist[i] = hist[i + 1];
    hist[n - 1] = v;
}

// Checks only the values that later serve as counts or sizes for fixed arrays. Gains, times and
// ratios are not judged here, and the route table id is left to kzae_sensor_check. A delay of at
// most 4 keeps the histories at five entries or fewer.
int kzae_check_record(const IqAeParam *p)
{
    if (p->gridRows > 48 || p->gridCols > 64 || p->tableNum > 8 || p->setpointCurveNum > 10 || p->snsDelayFrame > 4)
        return -1;
    for (const auto &r : p->routeTable)
        if (r.nodeNum > 16)
            return -1;
    // An enabled curve needs at least one point, since kzae_build_luma_curve reads the first and
    // the last. The count is not checked while the curve is off, so the builder clamps it itself.
    if (p->lumaWeightEnable && (p->lumaWeightNum < 1 || p->lumaWeightNum > 64))
        return -1;
    if (!speedOk(p->fastBrightSpeed) || !speedOk(p->fastDarkSpeed) || !speedOk(p->slowBrightSpeed) ||
        !speedOk(p->slowDarkSpeed))
        return -1;
    return 0;
}

// Translates the record into working units without consulting the sensor, so kzae_sensor_check has
// to follow before the result is used. Out-of-range setpoint and sync modes fall back to 0 here
// instead of being rejected.
void kzae_convert(const IqAeParam *p, AeTuning *t)
{
    t->enable = p->nEnable;
    t->ispGain = s10(p->ispGain);
    t->again = s10(p->again);
    t->dgain = s10(p->dgain);
    t->hcgLcg = p->hcgLcg;
    t->shutter = p->shutter;
    t->irisDuty = s10(p->irisDuty);
    t->setpoint = s10(p->setpoint);
    // The record holds the tolerance in percent while the control loop compares fractions.
    t->tolerance = pct20(p->tolerance);
    t->hcgOnGain = s10p1(p->hcgOnGain);
    t->hcgOffGain = s10p1(p->hcgOffGain);
    t->hcgRatio = s10(p->hcgRatio);
    t->hcgSplitRatio = s10(p->hcgSplitRatio);
    t->luxK = p->luxK;
    t->maxIspGain = s10(p->maxIspGain);
    t->minIspGain = s10(p->minIspGain);
    t->maxDgain = s10p1(p->maxDgain);
    t->minDgain = s10p1(p->minDgain);
    t->maxAgain = s10p1(p->maxAgain);
    t->minAgain = s10p1(p->minAgain);
    t->maxTotalGain = s10(p->maxTotalGain);
    t->minTotalGain = s10(p->minTotalGain);
    t->maxShutter = p->maxShutter;
    t->minShutter = p->minShutter;
    t->gridWeightMode = p->gridWeightMode;
    t->roiX = s10(p->roiX);
    t->roiY = s10(p->roiY);
    t->roiWidth = s10(p->roiWidth);
    t->roiHeight = s10(p->roiHeight);
    t->roiWeight = s10(p->roiWeight);
    t->backgroundWeight = s10(p->backgroundWeight);
    t->gridRows = p->gridRows;
    t->gridCols = p->gridCols;
    for (int r = 0; r < 48; ++r)
        for (int c = 0; c < 64; ++c)
            t->gridWeights[r][c] = static_cast<float>(p->gridWeights[r][c] / 1024.0);
    t->antiFlickerEnable = p->antiFlickerEnable;
    t->flickerFreq = p->flickerFreq;
    // The period is derived and is not a field of the record. Each code other than 1 gives the
    // same period, so switching among those codes is no change to restartRules.
    t->flickerPeriod = p->flickerFreq == 1 ? 8333 : 10000;
    t->flickerTolerance = p->flickerTolerance;
    t->minShutterFree = p->minShutterFree;
    t->maxShutterFree = p->maxShutterFree;
    t->setpointMode = p->setpointMode > 2 ? 0 : p->setpointMode;
    t->strategy = p->strategy;
    t->tableNum = p->tableNum;
    t->usedTableId = p->usedTableId;
    for (int i = 0; i < 8; ++i) {
        const IqAeRouteTable &in = p->routeTable[i];
        RouteTable &out = t->route[i];
        memcpy(out.name, in.name, sizeof out.name);
        // The copied name may fill its whole array, so the last byte is forced to be the
        // terminator.
        out.name[sizeof out.name - 1] = 0;
        out.nodeNum = in.nodeNum;
        for (int k = 0; k < 16; ++k) {
            out.node[k].intTime = in.node[k].intTime;
            out.node[k].gain = s10(in.node[k].gain);
            out.node[k].incrementPriority = in.node[k].incrementPriority;
        }
    }
    // Needs the times and gains of all tables, so it runs after the loop.
    computeRouteEv(*t);
    t->setpointCurveNum = p->setpointCurveNum;
    for (int i = 0; i < 10; ++i) {
        t->refVal[i] = s10(p->refVal[i]);
        t->setpointVal[i] = s10(p->setpointVal[i]);
    }
    t->hdrDynamicRatioEnable = p->hdrDynamicRatioEnable;
    t->MinRatio = s10(p->MinRatio);
    t->MaxRatio = s10(p->MaxRatio);
    t->histCumThreshold = p->histCumThreshold;
    t->targetBin = s10(p->targetBin);
    t->ratioTolerance = pct20(p->ratioTolerance);
    t->ratioConvergeFrames = p->ratioConvergeFrames;
    t->ratioSmooth = s10(p->ratioSmooth);
    t->hdrRatio = s10(p->hdrRatio);
    t->syncType = p->syncType > 2 ? 0 : p->syncType;
    t->slaveExpRatio = s20(p->slaveExpRatio);
    t->snsDelayFrame = p->snsDelayFrame;
    t->slowShutterEnable = p->slowShutterEnable;
    t->slowShutterExitFrames = p->slowShutterExitFrames;
    t->irisType = p->irisType;
    t->bkp = s20(p->bkp);
    t->skp = s20(p->skp);
    t->irisBrightThr = s10(p->irisBrightThr);
    t->irisDarkThr = s10(p->irisDarkThr);
    t->irisSpeedThr = s10(p->irisSpeedThr);
    t->irisKd = s20(p->irisKd);
    t->irisMinDuty = s10(p->irisMinDuty);
    t->irisMaxDuty = s10(p->irisMaxDuty);
    t->irisOpenDuty = s10(p->irisOpenDuty);
    t->irisStableLumaRatio = s20(p->irisStableLumaRatio);
    t->irisStableFrames = p->irisStableFrames;
    t->lumaWeightEnable = p->lumaWeightEnable;
    t->lumaWeightNum = p->lumaWeightNum;
    for (int i = 0; i < 64; ++i) {
        t->lumaWeightX[i] = s10(p->lumaWeightX[i]);
        t->lumaWeightY[i] = s10(p->lumaWeightY[i]);
    }
    t->fastBrightThr = s10(p->fastBrightThr);
    t->fastDarkThr = s10(p->fastDarkThr);
    t->slowBrightThr = s10(p->slowBrightThr);
    t->slowDarkThr = s10(p->slowDarkThr);
    t->slowEnterFrames = p->slowEnterFrames;
    t->convergeEnterFrames = p->convergeEnterFrames;
    convertSpeed(p->fastBrightSpeed, t->fastBrightSpeed);
    convertSpeed(p->fastDarkSpeed, t->fastDarkSpeed);
    convertSpeed(p->slowBrightSpeed, t->slowBrightSpeed);
    convertSpeed(p->slowDarkSpeed, t->slowDarkSpeed);
    t->logLevel = p->logLevel;
    t->logTarget = p->logTarget;
    t->routeValid = true;
}

// Fits a staged tuning to the sensor, changing only t and never the running configuration. At
// init, unusable data is replaced by sensor defaults and failed reads return -1. Later, the
// running values stand in for bad ones and the result is always 0. The gain tables in the
// configuration must be loaded first.
int kzae_sensor_check(uint32_t pipe, AeTuning *t, bool atInit)
{
    AeConfig &c = g_ctx[pipe].cfg;
    SnsAeParam sp;
    if (!readSensor(pipe, &sp)) {
        if (atInit)
            return -1;
        // After init a failed read is bridged with the limits stored by kzae_initial_load.
        memcpy(&sp, &c.limitParam, sizeof sp);
    }
    if (t->MinRatio < sp.nMinratio) {
        t->MinRatio = sp.nMinratio;
        kzae_log(5, "[KZAE]: In Exposure Control HDR Tab: MinRatio should larger than or equal to "
                    "sns_ae_limit.nMinratio !");
    }
    if (t->MaxRatio > sp.nMaxratio) {
        t->MaxRatio = sp.nMaxratio;
        kzae_log(5, "[KZAE]: In Exposure Control HDR Tab: MinRatio should smaller than or equal to "
                    "sns_ae_limit.nMaxratio !");
    }
    // Clamping each end on its own can cross them: a record of 20 to 30 on a sensor with maximum
    // 16 leaves minimum 20 and maximum 16. Both ends are then replaced together, so the pair stays
    // consistent.
    if (t->MaxRatio < t->MinRatio) {
        if (atInit) {
            t->MinRatio = sp.nMinratio;
            t->MaxRatio = sp.nMaxratio;
        } else {
            t->MinRatio = c.t.MinRatio;
            t->MaxRatio = c.t.MaxRatio;
        }
        kzae_log(5, "[KZAE]: In Exposure Control HDR Tab: MinRatio should smaller or equal to MaxRatio!");
    }
    t->routeValid = true;
    if (t->tableNum == 0 || t->usedTableId >= t->tableNum) {
        kzae_log(5, "[KZAE]: In  Exposure Control AE Route Tab: usedTableId should smaller than tableNum \n");
        t->routeValid = false;
    } else if (t->route[t->usedTableId].nodeNum == 0) {
        t->routeValid = false;
    }
    // Every declared table must have strictly rising EV, not just the one in use; one bad table
    // rejects the whole set. The negated comparison also catches equal values and NaN.
    for (int i = 0; i < t->tableNum && i < 8; ++i) {
        const RouteTable &r = t->route[i];
        for (int k = 0; k + 1 < r.nodeNum && k + 1 < 16; ++k)
            if (!(r.node[k].ev < r.node[k + 1].ev)) {
                kzae_log(5,
                         "[KZAE]: In  Exposure Control AE Route Tab: Node Total EV Must Be Mono Increasing, Please "
                         "Check node [%d] and [%d]!\n",
                         k + 1, k + 2);
                t->routeValid = false;
                break;
            }
    }
    if (!t->routeValid) {
        if (atInit) {
            t->tableNum = 1;
            t->usedTableId = 0;
            RouteTable &r = t->route[0];
            memset(&r, 0, sizeof r);
            snprintf(r.name, sizeof r.name, "%s", "Default Ae Route");
            // The default route has two nodes, from the shortest time at the lowest gain to the
            // longest time at the highest. Their EVs are computed right after, since the memset
            // cleared them.
            r.nodeNum = 2;
            r.node[0] = {u32(sp.nMinIntTime[0] / 1024.0), sp.fMinAgain[0] * sp.fMinDgain[0], 0, 0};
            r.node[1] = {u32(sp.nMaxIntTime[0] / 1024.0), sp.fMaxAgain[0] * sp.fMaxDgain[0], 0, 0};
            computeRouteEv(*t);
        } else {
            // Count, id and tables are restored together, because an id is meaningful only with
            // its own set of tables. The restored nodes bring their EVs with them.
            t->tableNum = c.t.tableNum;
            t->usedTableId = c.t.usedTableId;
            memcpy(t->route, c.t.route, sizeof t->route);
        }
    }
    // From here on these gains are values from the sensor's tables, so restartRules compares
    // floored gains with floored gains, and a request that lands on the same entries is no change.
    t->maxDgain = kzae_floor_gain(c.dgainTab, c.dgainCnt, t->maxDgain);
    t->minDgain = kzae_floor_gain(c.dgainTab, c.dgainCnt, t->minDgain);
    t->minAgain = kzae_floor_gain(c.againTab, c.againCnt, t->minAgain);
    t->maxAgain = kzae_floor_gain(c.againTab, c.againCnt, t->maxAgain);
    t->hcgOffGain = kzae_floor_gain(c.againTab, c.againCnt, t->hcgOffGain);
    t->hcgOnGain = kzae_floor_gain(c.againTab, c.againCnt, t->hcgOnGain);
    if (t->hcgSplitRatio == 0)
        t->hcgSplitRatio = 0.1f;
    // A zero ratio would turn the upper gain limits in kzae_derive_gain_limits into zero.
    if (t->hcgRatio == 0)
        t->hcgRatio = 0.1f;
    // Only modes 0 and 1 count as dual gain. For other sensors the ratios become 1, so they have
    // no effect as factors; this comes after the zero replacement and overrides it.
    bool dcg = sp.nHcgLcgMode == 0 || sp.nHcgLcgMode == 1;
    if (!dcg) {
        t->hcgSplitRatio = 1;
        t->hcgRatio = 1;
    }
    sortSpeed(t->fastBrightSpeed);
    sortSpeed(t->fastDarkSpeed);
    sortSpeed(t->slowBrightSpeed);
    sortSpeed(t->slowDarkSpeed);
    int32_t mode = 1;
    if (kzae_sns_get_hdr_mode(pipe, &mode) != 0) {
        kzae_log(3, "[KZAE]: Get HDR Mode Failed!");
        if (atInit) {
            kzae_log(3, "[KZAE]: KZAE Check Data Failed!");
            return -1;
        }
    } else if (mode == 1) {
        // In mode 1 there is a single frame, so the ratio is pinned to 1 and its automatic
        // adjustment is switched off.
        t->hdrDynamicRatioEnable = 0;
        t->hdrRatio = 1;
    }
    return 0;
}

// Narrows the requested total gain to what the separate stages can reach. With maxAgain 16,
// maxIspGain 8 and hcgRatio 4 the product is 512, so a maxTotalGain of 256 still decides. Has to
// run again whenever a gain limit or hcgRatio changes.
void kzae_derive_gain_limits(AeConfig &c)
{
    const AeTuning &t = c.t;
    c.minSensorGain = t.minDgain * t.minAgain;
    c.maxSensorGain = t.maxAgain * t.hcgRatio * t.minDgain;
    c.algoMinGain = std::max(t.minTotalGain, t.minDgain * t.minIspGain * t.minAgain);
    c.algoMaxGain = std::min(t.maxTotalGain, t.maxAgain * t.maxIspGain * t.hcgRatio);
}

// Tabulates the weight curve for the 256 luma values that kzae_run uses as an index, so no search
// is needed per block. Points (0, 1) and (100, 3) give luma 50 the weight 2. The ends are held
// flat, and a disabled curve gives 1 throughout. The points must be in rising order.
void kzae_build_luma_curve(AeConfig &c)
{
    const AeTuning &t = c.t;
    int n = std::min(std::max(t.lumaWeightNum, 1), 64);
    for (int i = 0; i < 256; ++i) {
        if (!t.lumaWeightEnable) {
            c.lumaCurve[i] = 1.0f;
            continue;
        }
        float x = static_cast<float>(i);
        if (x <= t.lumaWeightX[0]) {
            c.lumaCurve[i] = t.lumaWeightY[0];
        } else if (x >= t.lumaWeightX[n - 1]) {
            c.lumaCurve[i] = t.lumaWeightY[n - 1];
        } else {
            int k = 1;
            while (k < n - 1 && t.lumaWeightX[k] < x)
                ++k;
            float x0 = t.lumaWeightX[k - 1], x1 = t.lumaWeightX[k];
            float y0 = t.lumaWeightY[k - 1], y1 = t.lumaWeightY[k];
            // Points that share an x take the right-hand weight, which avoids a division by zero.
            c.lumaCurve[i] = x1 > x0 ? y0 + (y1 - y0) * (x - x0) / (x1 - x0) : y1;
        }
    }
}

namespace {

// The groups of a tuning that a set copies (the configuration's own part
// stays). Manual and get fields are not part of the working state.
void copyGroups(AeConfig &c, const AeTuning &n)
{
    // Gain and shutter limits are left out on purpose of this list: copyLimits takes them, and
    // only for an automatic set. A new tuning field has to be added here, or a set will not reach
    // the running state.
    AeTuning &t = c.t;
    t.antiFlickerEnable = n.antiFlickerEnable;
    t.flickerFreq = n.flickerFreq;
    t.flickerPeriod = n.flickerPeriod;
    t.flickerTolerance = n.flickerTolerance;
    t.minShutterFree = n.minShutterFree;
    t.maxShutterFree = n.maxShutterFree;
    t.hdrDynamicRatioEnable = n.hdrDynamicRatioEnable;
    t.hdrRatio = n.hdrRatio;
    t.MinRatio = n.MinRatio;
    t.MaxRatio = n.MaxRatio;
    t.histCumThreshold = n.histCumThreshold;
    t.targetBin = n.targetBin;
    t.ratioTolerance = n.ratioTolerance;
    t.ratioConvergeFrames = n.ratioConvergeFrames;
    t.ratioSmooth = n.ratioSmooth;
    t.gridWeightMode = n.gridWeightMode;
    t.roiX = n.roiX;
    t.roiY = n.roiY;
    t.roiWidth = n.roiWidth;
    t.roiHeight = n.roiHeight;
    t.roiWeight = n.roiWeight;
    t.backgroundWeight = n.backgroundWeight;
    t.gridRows = n.gridRows;
    t.gridCols = n.gridCols;
    memcpy(t.gridWeights, n.gridWeights, sizeof t.gridWeights);
    t.slowShutterEnable = n.slowShutterEnable;
    t.slowShutterExitFrames = n.slowShutterExitFrames;
    t.irisType = n.irisType;
    t.irisDuty = n.irisDuty;
    t.bkp = n.bkp;
    t.skp = n.skp;
    t.irisBrightThr = n.irisBrightThr;
    t.irisDarkThr = n.irisDarkThr;
    t.irisSpeedThr = n.irisSpeedThr;
    t.irisKd = n.irisKd;
    t.irisMinDuty = n.irisMinDuty;
    t.irisMaxDuty = n.irisMaxDuty;
    t.irisOpenDuty = n.irisOpenDuty;
    t.irisStableLumaRatio = n.irisStableLumaRatio;
    t.irisStableFrames = n.irisStableFrames;
    t.lumaWeightEnable = n.lumaWeightEnable;
    t.lumaWeightNum = n.lumaWeightNum;
    memcpy(t.lumaWeightX, n.lumaWeightX, sizeof t.lumaWeightX);
    memcpy(t.lumaWeightY, n.lumaWeightY, sizeof t.lumaWeightY);
    t.strategy = n.strategy;
    t.tableNum = n.tableNum;
    t.usedTableId = n.usedTableId;
    memcpy(t.route, n.route, sizeof t.route);
    t.routeValid = n.routeValid;
    t.snsDelayFrame = n.snsDelayFrame;
    t.fastBrightThr = n.fastBrightThr;
    t.fastDarkThr = n.fastDarkThr;
    t.slowBrightThr = n.slowBrightThr;
    t.slowDarkThr = n.slowDarkThr;
    t.slowEnterFrames = n.slowEnterFrames;
    t.convergeEnterFrames = n.convergeEnterFrames;
    t.fastBrightSpeed = n.fastBrightSpeed;
    t.fastDarkSpeed = n.fastDarkSpeed;
    t.slowBrightSpeed = n.slowBrightSpeed;
    t.slowDarkSpeed = n.slowDarkSpeed;
    t.tolerance = n.tolerance;
    t.setpointMode = n.setpointMode;
    t.luxK = n.luxK;
    t.setpointCurveNum = n.setpointCurveNum;
    memcpy(t.refVal, n.refVal, sizeof t.refVal);
    memcpy(t.setpointVal, n.setpointVal, sizeof t.setpointVal);
    // While a curve drives the target, the last fixed setpoint is kept, and a get still returns
    // it.
    if (n.setpointMode == 0)
        t.setpoint = n.setpoint;
    t.syncType = n.syncType;
    t.slaveExpRatio = n.slaveExpRatio;
    t.hcgOnGain = n.hcgOnGain;
    t.hcgOffGain = n.hcgOffGain;
    t.hcgRatio = n.hcgRatio;
    t.hcgSplitRatio = n.hcgSplitRatio;
    t.logLevel = n.logLevel;
    t.logTarget = n.logTarget;
}

// Takes over the gain and shutter limits. kzae_derive_gain_limits has to follow, because the
// combined limits in the configuration are computed from these.
void copyLimits(AeTuning &t, const AeTuning &n)
{
    t.maxIspGain = n.maxIspGain;
    t.minIspGain = n.minIspGain;
    t.maxDgain = n.maxDgain;
    t.minDgain = n.minDgain;
    t.maxAgain = n.maxAgain;
    t.minAgain = n.minAgain;
    t.maxTotalGain = n.maxTotalGain;
    t.minTotalGain = n.minTotalGain;
    t.maxShutter = n.maxShutter;
    t.minShutter = n.minShutter;
}

// Compares the nodes in use by time, gain and priority. EV needs no test of its own, being the
// product of the first two. Names are ignored, so renaming a table does not restart convergence.
bool nodesDiffer(const RouteTable &a, const RouteTable &b)
{
    if (a.nodeNum != b.nodeNum)
        return true;
    for (int i = 0; i < a.nodeNum && i < 16; ++i)
        if (a.node[i].intTime != b.node[i].intTime || a.node[i].gain != b.node[i].gain ||
            a.node[i].incrementPriority != b.node[i].incrementPriority)
            return true;
    return false;
}

// Restart rules; returns whether the gain limits changed.
bool restartRules(uint32_t pipe, const AeTuning &n)
{
    // Compares the staged tuning with the running one, so it has to be called before copyGroups
    // overwrites the latter. Speed tables, state thresholds and luxK are not compared: changing
    // them takes effect without a restart.
    AeContext &ctx = g_ctx[pipe];
    const AeTuning &o = ctx.cfg.t;
    AeStatus &st = ctx.st;
    bool restart = false, gains = false;
    // Only a narrower tolerance restarts; a wider one still covers a state that has already
    // converged.
    if (n.tolerance < o.tolerance)
        restart = true;
    // Small setpoint moves are ignored. From 50 to 52 is a change of 0.04, which is below an
    // effTol of 0.07. The small addend avoids dividing by a zero setpoint.
    if (std::fabs(o.setpoint - n.setpoint) / (o.setpoint + 0.000001f) > st.effTol)
        restart = true;
    if (n.maxIspGain != o.maxIspGain || n.minIspGain != o.minIspGain || n.maxDgain != o.maxDgain ||
        n.minDgain != o.minDgain || n.maxAgain != o.maxAgain || n.minAgain != o.minAgain ||
        n.maxTotalGain != o.maxTotalGain || n.minTotalGain != o.minTotalGain || n.hcgRatio != o.hcgRatio ||
        n.hcgSplitRatio != o.hcgSplitRatio || n.hcgOnGain != o.hcgOnGain || n.hcgOffGain != o.hcgOffGain)
        restart = gains = true;
    if (n.maxShutter != o.maxShutter || n.minShutter != o.minShutter)
        restart = true;
    if (n.antiFlickerEnable != o.antiFlickerEnable)
        restart = true;
    else if (o.flickerPeriod != n.flickerPeriod || n.flickerTolerance != o.flickerTolerance ||
             n.minShutterFree != o.minShutterFree || n.maxShutterFree != o.maxShutterFree)
        restart = true;
    bool grid = n.gridWeightMode != o.gridWeightMode || n.roiX != o.roiX || n.roiY != o.roiY ||
                n.roiWidth != o.roiWidth || n.roiHeight != o.roiHeight || n.roiWeight != o.roiWeight ||
                n.backgroundWeight != o.backgroundWeight || n.gridRows != o.gridRows || n.gridCols != o.gridCols;
    // Only cells inside the active grid are compared, so leftovers outside it do not matter. The
    // test of grid in the outer loop ends the search once a difference is found.
    for (int r = 0; !grid && r < n.gridRows && r < 48; ++r)
        for (int c = 0; c < n.gridCols && c < 64; ++c)
            if (n.gridWeights[r][c] != o.gridWeights[r][c]) {
                grid = true;
                break;
            }
    if (grid)
        restart = true;
    if (n.usedTableId != o.usedTableId || (n.usedTableId < 8 && nodesDiffer(n.route[n.usedTableId], o.route[o.usedTableId < 8 ? o.usedTableId : 0])))
        restart = true;
    if (n.strategy != o.strategy || n.setpointMode != o.setpointMode || n.setpointCurveNum != o.setpointCurveNum)
        restart = true;
    for (int i = 0; i < n.setpointCurveNum && i < 10; ++i)
        if (n.refVal[i] != o.refVal[i] || n.setpointVal[i] != o.setpointVal[i])
            restart = true;
    if (n.hdrDynamicRatioEnable != o.hdrDynamicRatioEnable || n.hdrRatio != o.hdrRatio || n.MinRatio != o.MinRatio ||
        n.MaxRatio != o.MaxRatio || n.targetBin != o.targetBin || n.histCumThreshold != o.histCumThreshold ||
        n.ratioTolerance != o.ratioTolerance || n.ratioConvergeFrames != o.ratioConvergeFrames ||
        n.ratioSmooth != o.ratioSmooth) {
        restart = true;
        // The HDR ratio has a convergence count of its own, which must start again with its
        // parameters.
        st.hdrConverge = 0;
        st.hdrConvergeCnt = 0;
    }
    if (n.syncType != o.syncType || n.slaveExpRatio != o.slaveExpRatio)
        restart = true;
    if (n.slowShutterEnable != o.slowShutterEnable)
        restart = true;
    if (n.irisType != o.irisType || n.bkp != o.bkp || n.skp != o.skp || n.irisBrightThr != o.irisBrightThr ||
        n.irisDarkThr != o.irisDarkThr || n.irisSpeedThr != o.irisSpeedThr || n.irisKd != o.irisKd ||
        n.irisMinDuty != o.irisMinDuty || n.irisMaxDuty != o.irisMaxDuty || n.irisOpenDuty != o.irisOpenDuty ||
        n.irisStableLumaRatio != o.irisStableLumaRatio || n.irisStableFrames != o.irisStableFrames)
        restart = true;
    if (n.lumaWeightEnable != o.lumaWeightEnable || n.lumaWeightNum != o.lumaWeightNum)
        restart = true;
    for (int i = 0; i < n.lumaWeightNum && i < 64; ++i)
        if (n.lumaWeightX[i] != o.lumaWeightX[i] || n.lumaWeightY[i] != o.lumaWeightY[i])
            restart = true;
    if (restart) {
        // A restart only reopens the state machine. The EV history is kept, so the loop continues
        // from the present exposure, and a full run of in-tolerance frames is needed again.
        st.state = FAST;
        st.cntB = 0;
    }
    return gains;
}

// Rounds a time to the nearest whole number of sensor lines, because the shutter is programmed in
// lines. With a line of 14.8, 1000 is 67.57 lines, so 68 lines or 1006.4 are returned. The line
// period must not be 0, which kzae_initial_load makes sure of.
float roundToLines(const AeConfig &c, float time)
{
    float lp = c.linePeriodFloat;
    uint32_t lines = static_cast<uint32_t>(std::floor(time / lp + 0.5f));
    return static_cast<float>(lines) * lp;
}

// Writes the stored manual exposure to the sensor, with the same gains and time for each of the
// hdrMode frames. Modes outside 1 to 3 write nothing.
void programManual(uint32_t pipe)
{
    AeContext &ctx = g_ctx[pipe];
    AeConfig &c = ctx.cfg;
    AeManualExposure &m = ctx.man;
    int n = c.hdrMode;
    if (n < 1 || n > 3)
        return;
    if (c.t.slowShutterEnable)
        kzae_sns_set_fps(pipe, m.fps);
    SnsGainRecord ag{}, dg{};
    SnsShutterRecord sh{};
    // The time is already a multiple of the line period, so rounding recovers the exact count in
    // spite of float error. The register value is then an integer product with the fixed-point
    // period: 68 lines of 15155 give 1030540.
    uint32_t lines = static_cast<uint32_t>(std::floor(m.intTime / c.linePeriodFloat + 0.5f));
    for (int i = 0; i < n; ++i) {
        ag.fGain[i] = m.again;
        dg.fGain[i] = m.dgain;
        ag.fHdrRatio[i] = dg.fHdrRatio[i] = sh.fHdrRatio[i] = c.t.hdrRatio;
        sh.nIntTime[i] = lines * c.linePeriodFixedPoint;
    }
    kzae_sns_set_again(pipe, &ag);
    kzae_sns_set_dgain(pipe, &dg);
    kzae_sns_set_shutter(pipe, &sh);
    float again = m.again;
    kzae_sns_set_lcg_hcg(pipe, m.mode, &again);
}

} // namespace

// Builds the configuration from the record and the sensor. The gain tables come before
// kzae_sensor_check, which floors gains against them, and the tuning is taken over only once that
// check passes. The staging tuning of the pipe must already exist. A return of -1 can leave parts
// of the configuration filled.
int kzae_initial_load(uint32_t pipe, const IqAeParam *p)
{
    AeContext &ctx = g_ctx[pipe];
    AeConfig &c = ctx.cfg;
    if (kzae_check_record(p) != 0) {
        kzae_log(3, "[KZAE]: %s Ae Algo of Pipe %d Param is invalid !\n", "KZ_ISP_ALG_AeInit", static_cast<int>(pipe));
        return -1;
    }
    SnsAeParam sp;
    if (!readSensor(pipe, &sp))
        return -1;
    SnsGainTable gt{};
    if (kzae_sns_get_gain_table(pipe, &gt) != 0) {
        kzae_log(3, "[KZAE]: Get Gain Table Failed!");
        return -1;
    }
    // The gain flooring needs at least one entry in each table, so an empty or absent table ends
    // the load.
    if (gt.nAgainCnt <= 0 || gt.nDgainCnt <= 0 || !gt.pAgainTable || !gt.pDgainTable) {
        kzae_log(3, "[KZAE]: %s: sensor gain table is empty\n", "kzae_initial_load");
        return -1;
    }
    if (gt.nAgainCnt > kSnsGainMax || gt.nDgainCnt > kSnsGainMax) {
        kzae_log(4, "[KZAE]: %s: sensor gain table of %d/%d entries cut to %d\n", "kzae_initial_load",
                 static_cast<int>(gt.nAgainCnt), static_cast<int>(gt.nDgainCnt), kSnsGainMax);
    }
    // The tables are copied into fixed arrays, cut to their size, so the sensor's own pointers are
    // not needed after this call.
    c.againCnt = std::min(gt.nAgainCnt, kSnsGainMax);
    c.dgainCnt = std::min(gt.nDgainCnt, kSnsGainMax);
    memcpy(c.againTab, gt.pAgainTable, sizeof(float) * static_cast<size_t>(c.againCnt));
    memcpy(c.dgainTab, gt.pDgainTable, sizeof(float) * static_cast<size_t>(c.dgainCnt));
    // The period is the divisor when times are converted to lines, so zero cannot be accepted.
    if (sp.nLinePeriod[0] == 0) {
        kzae_log(3, "[KZAE]: %s: sensor line period is 0\n", "kzae_initial_load");
        return -1;
    }
    SnsSlowShutterParam ss;
    memset(&ss, 0, sizeof ss);
    // Slow shutter is optional: if the query fails the count stays 0 and loading goes on.
    c.slowCnt = 0;
    if (kzae_sns_get_sensor_slow_shutter_param(pipe, &ss) != 0) {
        kzae_log(3, "[KZAE]: Get Slow Shutter Param Failed!");
    } else {
        uint32_t n = ss.nNodeNum;
        if (n > static_cast<uint32_t>(kSlowNodes)) {
            kzae_log(4, "[KZAE]: %s: %u slow-shutter nodes cut to %d\n", "kzae_initial_load", n, kSlowNodes);
            n = kSlowNodes;
        }
        c.slowCnt = static_cast<int32_t>(n);
        for (uint32_t i = 0; i < n; ++i) {
            c.slowTime[i] = static_cast<float>(ss.tNode[i].nIntTime / 1024.0);
            c.slowFps[i] = ss.tNode[i].fFrameRate;
        }
    }
    AeTuning *t = g_staging[pipe];
    kzae_convert(p, t);
    if (kzae_sensor_check(pipe, t, true) != 0)
        return -1;
    c.t = *t;
    // A curve mode without points would have nothing to look up, so it becomes the fixed setpoint
    // mode. A set applies the same rule.
    if (c.t.setpointMode != 0 && c.t.setpointCurveNum == 0)
        c.t.setpointMode = 0;
    kzae_build_luma_curve(c);
    c.linePeriodFixedPoint = sp.nLinePeriod[0];
    c.linePeriodFloat = static_cast<float>(sp.nLinePeriod[0] / 1024.0);
    c.snsMinShutter = static_cast<float>(sp.nMinIntTime[0] / 1024.0);
    // The sensor gives these offsets in lines; multiplying by each frame's line period turns them
    // into time.
    for (int i = 0; i < 3; ++i)
        c.intTimeOffset[i] = sp.fIntTimeOffset[i] * static_cast<float>(sp.nLinePeriod[i] / 1024.0);
    c.hdrMode = sp.nHdrMode;
    c.dcg = (sp.nHcgLcgMode == 0 || sp.nHcgLcgMode == 1) ? 1 : 0;
    c.nominalFps = sp.nFrameRate;
    c.shortLineLimit = 25.0f * c.linePeriodFloat;
    // This copy is the fallback when a later sensor read fails and the source for
    // KZ_ISP_IQ_GetAeHwLimit. Later sets do not refresh it.
    c.limitParam = sp;
    c.limitHcgRatio = c.t.hcgRatio;
    c.limitSlowShutter = c.t.slowShutterEnable;
    kzae_derive_gain_limits(c);
    // This call sees only the configuration, so the tuning and the derived gain limits have to be
    // in place before it.
    if (kzae_build_gain_tables(c) != 0)
        return -1;
    c.gainLimitsChanged = false;
    return 0;
}

} // namespace kzae

using namespace kzae;

namespace {

bool entryCheck(uint32_t pipe, const void *rec, const char *name, const char *what)
{
    if (!rec) {
        kzae_log(3, "[KZAE]: %s Ae Algo of Pipe %d %s is KZ_NULL !\n", name, static_cast<int>(pipe), what);
        return false;
    }
    return true;
}

void notInit(const char *name, uint32_t pipe)
{
    kzae_log(3, "[KZAE]: %s Ae Algo of Pipe %d is NOT Init Yet !\n", name, static_cast<int>(pipe));
}

} // namespace

extern "C" {

// Applies a new record to a running pipe: check, convert into the staging tuning, fit to the
// sensor, compare with the running tuning, then copy. A record that fails the check changes
// nothing. Manual records program the sensor at once, while automatic ones take effect through the
// following runs.
int32_t KZ_ISP_IQ_SetAeParam(uint32_t pipe, const KZ_ISP_IQ_AE_PARAM_T *param)
{
    static const char *kName = "KZ_ISP_IQ_SetAeParam";
    if (!entryCheck(pipe, param, kName, "Param"))
        return -1;
    // The range test has to come first, as it protects the array index in the second one.
    if (pipe >= kPipes || !g_init[pipe].load()) {
        notInit(kName, pipe);
        return -1;
    }
    AeContext &ctx = g_ctx[pipe];
    std::lock_guard<std::mutex> g(ctx.lock);
    // The state is tested again under the lock, because the pipe may have been shut down between
    // the first test and getting the lock.
    if (!g_init[pipe].load() || !g_staging[pipe]) {
        notInit(kName, pipe);
        return -1;
    }
    if (kzae_check_record(param) != 0) {
        kzae_log(3, "[KZAE]: %s Ae Algo of Pipe %d Param is invalid !\n", kName, static_cast<int>(pipe));
        return -1;
    }
    AeConfig &c = ctx.cfg;
    AeStatus &st = ctx.st;
    AeTuning &n = *g_staging[pipe];
    ctx.autoSwitch = param->nEnable;
    kzae_log_from_record(param->logLevel, param->logTarget);
    kzae_convert(param, &n);
    // The result can be ignored: without the init flag this check replaces bad values and returns
    // 0.
    kzae_sensor_check(pipe, &n, false);
    if (n.setpointMode != 0 && n.setpointCurveNum == 0)
        n.setpointMode = 0;
    bool gains = restartRules(pipe, n);
    // The old values are saved before copyGroups overwrites them; the slow-shutter, iris and limit
    // comparisons below need them.
    uint8_t oldSlow = c.t.slowShutterEnable;
    uint32_t oldIris = c.t.irisType;
    AeTuning old = c.t;
    copyGroups(c, n);
    // The weights are rebuilt for the last known grid, and the mark makes the next run build them
    // once more with the grid it finds.
    st.refreshMark = 1;
    kzae_build_grid_weights(pipe);
    // Slow shutter may have lowered the frame rate, so switching it off restores the nominal one.
    if (oldSlow && !n.slowShutterEnable)
        kzae_sns_set_fps(pipe, static_cast<float>(c.nominalFps));
    if (n.irisType == 1 && oldIris != 1 && st.irisAvailable)
        kzae_lens_dciris_set_duty(pipe, 100.0f);
    kzae_build_luma_curve(c);
    bool irisInUse = c.t.irisType == 1 && st.irisAvailable;
    if (!n.enable) {
        // The ISP gain enters at the far end of the history and is reported from index 0. With a
        // delay of 2, {1, 1, 1} becomes {1, 1, 2}, so the new gain reaches the front after two
        // more pushes.
        kzae_push(st.ispGainHist, c.t.snsDelayFrame + 1, n.ispGain);
        AeManualExposure &m = ctx.man;
        m.ispGain = n.ispGain;
        m.again = n.again;
        m.dgain = n.dgain;
        m.mode = n.hcgLcg;
        // The time is raised to the sensor minimum before rounding, and the frame rate is then
        // chosen for the rounded time.
        m.intTime = roundToLines(c, std::max(static_cast<float>(n.shutter), c.snsMinShutter));
        m.fps = kzae_slow_shutter_fps(pipe, m.intTime, static_cast<float>(c.nominalFps));
        if (irisInUse) {
            m.duty = n.irisDuty;
            kzae_lens_dciris_set_duty(pipe, m.duty);
        }
        kzae_log(6, "[KZAE]: set_param Again=%f, Dgain=%f, hcg=%d, shutter=%f, ispGain=%f \n", m.again, m.dgain,
                 static_cast<int>(m.mode), m.intTime, m.ispGain);
        programManual(pipe);
    } else {
        // While the iris is in control, exposure rests at the minimum EV. If a minimum limit
        // moves, that resting point is no longer valid, so the next run reopens the iris and
        // starts again.
        st.irisRestart = 0;
        if (irisInUse && st.irisHandOver &&
            (n.minIspGain != old.minIspGain || n.minDgain != old.minDgain || n.minAgain != old.minAgain ||
             n.minTotalGain != old.minTotalGain || n.minShutter != old.minShutter))
            st.irisRestart = 1;
        // The limits are taken over only in automatic mode, after the comparison with the old
        // ones. The derived limits and then the gain tables follow in that order, as each builds
        // on the one before.
        copyLimits(c.t, n);
        kzae_derive_gain_limits(c);
        kzae_log(6, "[KZAE]: pCtxConfig->algoMaxGain = %f, pCtxConfig->algoMinGain = %f\n", c.algoMaxGain,
                 c.algoMinGain);
        if (gains)
            kzae_build_gain_tables(c);
    }
    return kzae_update_exposure(pipe);
}

// Returns the running tuning in record format together with live sensor values. Settings come from
// the configuration, so clamped, floored or sorted values are returned as they are in use. The
// record is filled even when the result is -1 because of a failed sensor or lens query.
int32_t KZ_ISP_IQ_GetAeParam(uint32_t pipe, KZ_ISP_IQ_AE_PARAM_T *p)
{
    static const char *kName = "KZ_ISP_IQ_GetAeParam";
    if (!entryCheck(pipe, p, kName, "Param"))
        return -1;
    if (pipe >= kPipes || !g_init[pipe].load()) {
        notInit(kName, pipe);
        return -1;
    }
    AeContext &ctx = g_ctx[pipe];
    std::lock_guard<std::mutex> g(ctx.lock);
    if (!g_init[pipe].load()) {
        notInit(kName, pipe);
        return -1;
    }
    const AeConfig &c = ctx.cfg;
    const AeTuning &t = c.t;
    const AeStatus &st = ctx.st;
    memset(p, 0, sizeof *p);
    // The switch is read from the context, because copyGroups does not carry the enable flag into
    // the running tuning.
    p->nEnable = ctx.autoSwitch;
    p->setpoint = toS10(t.setpoint);
    p->tolerance = toPct20(t.tolerance);
    p->hcgOnGain = toS10(t.hcgOnGain);
    p->hcgOffGain = toS10(t.hcgOffGain);
    p->hcgRatio = toS10(t.hcgRatio);
    p->hcgSplitRatio = toS10(t.hcgSplitRatio);
    p->luxK = t.luxK;
    p->maxIspGain = toS10(t.maxIspGain);
    p->minIspGain = toS10(t.minIspGain);
    p->maxDgain = toS10(t.maxDgain);
    p->minDgain = toS10(t.minDgain);
    p->maxAgain = toS10(t.maxAgain);
    p->minAgain = toS10(t.minAgain);
    p->maxTotalGain = toS10(t.maxTotalGain);
    p->minTotalGain = toS10(t.minTotalGain);
    p->maxShutter = t.maxShutter;
    p->minShutter = t.minShutter;
    p->gridWeightMode = t.gridWeightMode;
    p->roiX = toS10(t.roiX);
    p->roiY = toS10(t.roiY);
    p->roiWidth = toS10(t.roiWidth);
    p->roiHeight = toS10(t.roiHeight);
    p->roiWeight = toS10(t.roiWeight);
    p->backgroundWeight = toS10(t.backgroundWeight);
    p->gridRows = t.gridRows;
    p->gridCols = t.gridCols;
    // The record stores these weights in 16 bits, so a weight of 64 or more is held at 65535.
    for (int r = 0; r < 48; ++r)
        for (int k = 0; k < 64; ++k)
            p->gridWeights[r][k] = static_cast<uint16_t>(std::min<uint32_t>(u10(t.gridWeights[r][k]), 0xFFFF));
    p->antiFlickerEnable = t.antiFlickerEnable;
    p->flickerFreq = t.flickerFreq;
    p->flickerTolerance = t.flickerTolerance;
    p->minShutterFree = t.minShutterFree;
    p->maxShutterFree = t.maxShutterFree;
    p->setpointMode = t.setpointMode;
    p->strategy = t.strategy;
    p->tableNum = t.tableNum;
    p->usedTableId = t.usedTableId;
    for (int i = 0; i < 8; ++i) {
        IqAeRouteTable &o = p->routeTable[i];
        const RouteTable &r = t.route[i];
        memcpy(o.name, r.name, sizeof o.name);
        o.name[sizeof o.name - 1] = 0;
        o.nodeNum = r.nodeNum;
        for (int k = 0; k < 16; ++k) {
            o.node[k].intTime = r.node[k].intTime;
            o.node[k].gain = toS10(r.node[k].gain);
            o.node[k].incrementPriority = r.node[k].incrementPriority;
        }
    }
    p->setpointCurveNum = t.setpointCurveNum;
    for (int i = 0; i < 10; ++i) {
        p->refVal[i] = toS10(t.refVal[i]);
        p->setpointVal[i] = toS10(t.setpointVal[i]);
    }
    p->hdrDynamicRatioEnable = t.hdrDynamicRatioEnable;
    p->MinRatio = toS10(t.MinRatio);
    p->MaxRatio = toS10(t.MaxRatio);
    p->histCumThreshold = t.histCumThreshold;
    p->targetBin = toS10(t.targetBin);
    p->ratioTolerance = toPct20(t.ratioTolerance);
    p->ratioConvergeFrames = t.ratioConvergeFrames;
    p->ratioSmooth = toS10(t.ratioSmooth);
    p->hdrRatio = toS10(t.hdrRatio);
    p->syncType = t.syncType;
    p->slaveExpRatio = toS20(t.slaveExpRatio);
    p->snsDelayFrame = t.snsDelayFrame;
    p->slowShutterEnable = t.slowShutterEnable;
    p->slowShutterExitFrames = t.slowShutterExitFrames;
    p->irisType = t.irisType;
    p->bkp = toS20(t.bkp);
    p->skp = toS20(t.skp);
    p->irisBrightThr = toS10(t.irisBrightThr);
    p->irisDarkThr = toS10(t.irisDarkThr);
    p->irisSpeedThr = toS10(t.irisSpeedThr);
    p->irisKd = toS20(t.irisKd);
    p->irisMinDuty = toS10(t.irisMinDuty);
    p->irisMaxDuty = toS10(t.irisMaxDuty);
    p->irisOpenDuty = toS10(t.irisOpenDuty);
    p->irisStableLumaRatio = toS20(t.irisStableLumaRatio);
    p->irisStableFrames = t.irisStableFrames;
    p->lumaWeightEnable = t.lumaWeightEnable;
    p->lumaWeightNum = t.lumaWeightNum;
    for (int i = 0; i < 64; ++i) {
        p->lumaWeightX[i] = toS10(t.lumaWeightX[i]);
        p->lumaWeightY[i] = toS10(t.lumaWeightY[i]);
    }
    p->fastBrightThr = toS10(t.fastBrightThr);
    p->fastDarkThr = toS10(t.fastDarkThr);
    p->slowBrightThr = toS10(t.slowBrightThr);
    p->slowDarkThr = toS10(t.slowDarkThr);
    p->slowEnterFrames = t.slowEnterFrames;
    p->convergeEnterFrames = t.convergeEnterFrames;
    speedBack(t.fastBrightSpeed, p->fastBrightSpeed);
    speedBack(t.fastDarkSpeed, p->fastDarkSpeed);
    speedBack(t.slowBrightSpeed, p->slowBrightSpeed);
    speedBack(t.slowDarkSpeed, p->slowDarkSpeed);
    p->logLevel = t.logLevel;
    p->logTarget = t.logTarget;
    // Live values.
    SnsAeParam sp;
    // If the query leaves the structure untouched, the live gains and time are reported as zero.
    memset(&sp, 0, sizeof sp);
    int32_t r = kzae_sns_get_param(pipe, &sp);
    float hcgFactor = st.ap.hcgFactor;
    p->ispGain = toS10(st.ispGainHist[0]);
    p->again = toS10(sp.fAgain[0]);
    p->dgain = toS10(sp.fDgain[0]);
    p->snsTotalGain = u10(sp.fAgain[0] * hcgFactor * sp.fDgain[0]);
    p->hcgLcg = static_cast<uint8_t>(sp.nHcgLcgMode);
    uint32_t lp = sp.nLinePeriod[0];
    // A zero line period is replaced by 1 so that the division below is defined.
    if (lp == 0) {
        kzae_log(3, "[KZAE]:  AE Get Line Period Failed !\n");
        lp = 1;
    }
    // Dividing the fixed-point time by the fixed-point period gives lines, and the float period
    // turns them back into time: 1030540 / 15155 = 68 lines, about 1006.4.
    float shutter = static_cast<float>(static_cast<double>(sp.nIntTime[0]) / lp * c.linePeriodFloat);
    p->shutter = u32(shutter);
    p->hdrRealRatioLtoS = u10(st.ap.realRatio[0]);
    p->hdrRealRatioStoVS = u10(st.ap.realRatio[1]);
    p->targetLuma = u10(st.targetLuma);
    p->curHdrRatio = u10(t.hdrRatio);
    // With slow shutter on and its maximum known, that longer limit replaces the normal hardware
    // one.
    p->hdrHwMaxShutter = u32(t.slowShutterEnable && st.slowMax > 0 ? st.slowMax : st.hdrHwMaxShutter);
    p->algoMaxShutter = u32(st.algoMaxShutter);
    float duty = st.lastDuty;
    if (t.irisType == 1 && st.irisAvailable)
        r = kzae_lens_dciris_get_duty(pipe, &duty);
    p->irisDuty = toS10(duty);
    kzae_log(7,
             "[KZAE]: get_param Again=%f, Dgain=%f, hcg=%d, shutter=%f, ispGain=%f, snsTotalGain = %f,             "
             "hdrRealRatioLtoS = %f, hdrRealRatioStoVS= %f, pCtxConfig->targetLuma= %f,             "
             "pAlgCtx->tStatus.hdrHwMaxShutter= %d, pAlgCtx->tStatus.algoMaxShutter= %d \n",
             sp.fAgain[0], sp.fDgain[0], static_cast<int>(sp.nHcgLcgMode), shutter, st.ispGainHist[0],
             sp.fAgain[0] * hcgFactor * sp.fDgain[0], st.ap.realRatio[0], st.ap.realRatio[1], st.targetLuma,
             static_cast<int>(p->hdrHwMaxShutter), static_cast<int>(p->algoMaxShutter));
    return r == 0 ? 0 : -1;
}

// Reports measured and applied values, taking luma, lux and EV from the last run and gains and
// time from the sensor at the moment of the call. As in the get above, the structure is filled
// even if a query fails.
int32_t KZ_ISP_IQ_GetAeStatus(uint32_t pipe, IqAeStatus *s)
{
    static const char *kName = "KZ_ISP_IQ_GetAeStatus";
    if (!entryCheck(pipe, s, kName, "Status"))
        return -1;
    if (pipe >= kPipes || !g_init[pipe].load()) {
        notInit(kName, pipe);
        return -1;
    }
    AeContext &ctx = g_ctx[pipe];
    std::lock_guard<std::mutex> g(ctx.lock);
    if (!g_init[pipe].load()) {
        notInit(kName, pipe);
        return -1;
    }
    const AeConfig &c = ctx.cfg;
    const AeStatus &st = ctx.st;
    SnsAeParam sp;
    memset(&sp, 0, sizeof sp);
    int32_t r = kzae_sns_get_param(pipe, &sp);
    memset(s, 0, sizeof *s);
    s->meanLuma = u10(st.meanLuma);
    s->weightedMeanLuma = u10(st.weightedMeanLuma);
    s->lux = u10(st.lux);
    // The scaled EV needs 64 bits: an EV of 5000000 becomes 5120000000. Negative values are
    // reported as 0.
    double ev = st.totalEV * 1024.0;
    s->totalEV = ev > 0 ? static_cast<uint64_t>(ev) : 0;
    s->frameRate = u10(sp.fFrameRate);
    s->ispGain = u10(st.ispGainHist[0]);
    s->again = u10(sp.fAgain[0]);
    s->dgain = u10(sp.fDgain[0]);
    s->snsTotalGain = u10(sp.fAgain[0] * st.ap.hcgFactor * sp.fDgain[0]);
    s->hcgLcg = static_cast<uint8_t>(sp.nHcgLcgMode);
    uint32_t lp = sp.nLinePeriod[0] ? sp.nLinePeriod[0] : 1;
    float shutter = static_cast<float>(static_cast<double>(sp.nIntTime[0]) / lp * c.linePeriodFloat);
    s->shutter = u32(shutter);
    // Without a usable DC iris the duty stays 0 from the memset.
    if (c.t.irisType == 1 && st.irisAvailable) {
        float duty = st.lastDuty;
        r = kzae_lens_dciris_get_duty(pipe, &duty);
        s->irisDuty = u10(duty);
    }
    s->hdrRealRatioLtoS = u10(st.ap.offRatio[0]);
    s->hdrRealRatioStoVS = u10(st.ap.offRatio[1]);
    s->targetLuma = u10(st.targetLuma);
    s->hdrHwMaxShutter = u32(c.t.slowShutterEnable && st.slowMax > 0 ? st.slowMax : st.hdrHwMaxShutter);
    s->algoMaxShutter = u32(st.algoMaxShutter);
    kzae_log(7, "[KZAE]: get_status Again=%f, Dgain=%f, hcg=%d, shutter=%f, ispGain=%f \n", sp.fAgain[0],
             sp.fDgain[0], static_cast<int>(sp.nHcgLcgMode), shutter, st.ispGainHist[0]);
    return r == 0 ? 0 : -1;
}

// Answers from the limits stored at load time, without asking the sensor again, so it shows the
// state at init and not the effect of later sets.
int32_t KZ_ISP_IQ_GetAeHwLimit(uint32_t pipe, IqAeHwLimit *h)
{
    if (!h) {
        kzae_log(3, "[KZAE]: %s Ae Algo of Pipe %d Isp3aAeHwLimi is KZ_NULL !\n", "KZ_ISP_IQ_GetAeHwLimit",
                 static_cast<int>(pipe));
        return -1;
    }
    if (pipe >= kPipes)
        return -1;
    const AeConfig &c = g_ctx[pipe].cfg;
    const SnsAeParam &sp = c.limitParam;
    memset(h, 0, sizeof *h);
    auto us = [](int32_t w) { return static_cast<uint32_t>(std::max(0.0, w / 1024.0)); };
    h->limitWord = static_cast<uint8_t>(sp.nLimitWord & 0xFF);
    h->dcgSupport = (sp.nHcgLcgMode == 0 || sp.nHcgLcgMode == 1) ? 1 : 0;
    h->limitFloatB = u10(sp.fLimitFloatB);
    // The first slow-shutter node is taken as the longest exposure, provided slow shutter was
    // enabled at load time and nodes exist.
    double maxT = c.limitSlowShutter && c.slowCnt > 0 ? c.slowTime[0] : sp.nMaxIntTime[0] / 1024.0;
    double minEv = sp.nMinIntTime[0] / 1024.0 * sp.fMinAgain[0] * sp.fMinDgain[0] * 1.0;
    // 64 is the same ISP gain ceiling that is reported as maxIspGain below. A time of 33000 with
    // gains 16 and 4 and ratio 1 gives 135168000, and with 10 fraction bits that no longer fits 32
    // bits.
    double maxEv = maxT * sp.fMaxAgain[0] * sp.fMaxDgain[0] * 64.0 * c.limitHcgRatio;
    h->minEV = static_cast<uint64_t>(std::fabs(minEv) * 1024.0);
    h->maxEV = static_cast<uint64_t>(std::fabs(maxEv) * 1024.0);
    h->minTotalGain = u10(sp.fMinAgain[0] * sp.fMinDgain[0]);
    h->maxTotalGain = u10(sp.fMaxAgain[0] * sp.fMaxDgain[0] * 64.0 * c.limitHcgRatio);
    h->minRatio = u10(sp.nMinratio);
    h->maxRatio = u10(sp.nMaxratio);
    h->minSensorGain = u10(sp.fMinAgain[0] * sp.fMinDgain[0]);
    h->maxSensorGain = u10(sp.fMaxAgain[0] * sp.fMaxDgain[0] * c.limitHcgRatio);
    h->maxIspGain = u10(64.0);
    h->minIspGain = u10(1.0);
    h->limitFloatA = u10(sp.fLimitFloatA);
    // The pointer arrays let one loop fill the three frames, in the same index order as the
    // sensor's arrays.
    IqAeHwTimes *times[3] = {&h->longTimes, &h->shortTimes, &h->veryShortTimes};
    IqAeHwGains *gains[3] = {&h->longGains, &h->shortGains, &h->veryShortGains};
    for (int i = 0; i < 3; ++i) {
        times[i]->maxShutter = us(sp.nMaxIntTime[i]);
        times[i]->minShutter = us(sp.nMinIntTime[i]);
        times[i]->linePeriod = static_cast<uint32_t>(sp.nLinePeriod[i] / 1024.0);
        gains[i]->maxAgain = u10(sp.fMaxAgain[i]);
        gains[i]->minAgain = u10(sp.fMinAgain[i]);
        gains[i]->gainWordA = u10(sp.fGainWordA[i]);
        gains[i]->maxDgain = u10(sp.fMaxDgain[i]);
        gains[i]->minDgain = u10(sp.fMinDgain[i]);
        gains[i]->gainWordB = u10(sp.fGainWordB[i]);
    }
    h->slowShutter.maxShutter = c.slowCnt > 0 ? u32(c.slowTime[0]) : 0;
    h->slowShutter.minShutter = us(sp.nMinIntTime[0]);
    h->slowShutter.linePeriod = static_cast<uint32_t>(sp.nLinePeriod[0] / 1024.0);
    return 0;
}

// Fits luxK by least squares through the origin over up to ten samples, using the model of
// kzae_run, lux = K * luma / EV. One sample with lux 100, luma 50 and EV 20000 has the quotient
// 0.0025, so K = 0.25 / 0.00000625 = 40000.
int32_t KZ_ISP_IQ_CalibrateAeLuxK(uint32_t pipe, const IqAeLuxKCalib *k)
{
    if (!k) {
        kzae_log(3, "[KZAE]: %s Ae Algo of Pipe %d IspAeLuxk is NULL !\n", "KZ_ISP_IQ_CalibrateAeLuxK",
                 static_cast<int>(pipe));
        return -1;
    }
    if (pipe >= kPipes)
        return -1;
    double sxy = 0, sxx = 0;
    for (int i = 0; i < 10; ++i) {
        // A sample without EV is treated as unused; it would also divide by zero.
        if (k->ev[i] == 0)
            continue;
        double b = (k->luma[i] / 1024.0) / (static_cast<double>(k->ev[i]) / 1024.0);
        sxy += (k->lux[i] / 1024.0) * b;
        sxx += b * b;
    }
    // With no usable sample, or only black ones, there is nothing to fit and the old constant
    // stays.
    if (sxx == 0)
        return -1;
    double v = sxy / sxx;
    // The result is limited to the 32-bit range before the cast, and its fraction is dropped.
    g_ctx[pipe].cfg.t.luxK = v <= 0 ? 0 : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    return 0;
}

// A pipe number out of range gives 0, which is also what a fit that is not positive stores.
uint32_t KZ_ISP_IQ_GetAeLuxK(uint32_t pipe) { return pipe < kPipes ? g_ctx[pipe].cfg.t.luxK : 0; }

} // extern "C"
