// The AE's per-pipe state and the operations its parts share. Tests include
// this header to drive single steps (the exposure split, the gain tables,
// metering) and to read the state; nothing outside the library and its
// tests does.
#ifndef KZAE_INTERNAL_H
#define KZAE_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "kz_3a.h"

namespace kzae {

constexpr uint32_t kPipes = KZ_3A_PIPES;
constexpr int kBlocks = 4096;
constexpr int kHistory = 5;        // snsDelayFrame 0..4 plus the newest
constexpr int kSplitEntries = 400;
constexpr int kSnsGainMax = 20000;
constexpr int kSlowNodes = 30;

enum State { CONVERGED = 0, FAST = 1, SLOW = 2 };
enum HcgMode : uint32_t { HCG = 0, LCG = 1, NO_DCG = 2 };

struct SplitEntry {
    float ideal;
    float real;       // analogue x digital x split factor
    float again;      // register analogue gain
    uint32_t mode;
    float dgain;
    float tol;
};

struct RouteNode {
    uint32_t intTime;
    float gain;
    uint8_t incrementPriority;
    float ev;
};

struct RouteTable {
    char name[32];
    uint8_t nodeNum;
    RouteNode node[16];
};

struct SpeedTable {
    int32_t nodeNum;
    float lumaDiff[16];
    float kp[16];
    float kd[16];
    uint32_t skip[16];
};

// The IQ_AE record in its working form (the staging block of a set and the
// tuning part of the configuration).
struct AeTuning {
    uint8_t enable;
    float ispGain, again, dgain;
    uint8_t hcgLcg;
    uint32_t shutter;
    float irisDuty;
    float setpoint, tolerance;
    float hcgOnGain, hcgOffGain, hcgRatio, hcgSplitRatio;
    uint32_t luxK;
    float maxIspGain, minIspGain, maxDgain, minDgain, maxAgain, minAgain, maxTotalGain, minTotalGain;
    uint32_t maxShutter, minShutter;
    uint8_t gridWeightMode;
    float roiX, roiY, roiWidth, roiHeight, roiWeight, backgroundWeight;
    uint8_t gridRows, gridCols;
    float gridWeights[48][64];
    uint8_t antiFlickerEnable, flickerFreq;
    uint32_t flickerPeriod, flickerTolerance;
    uint8_t minShutterFree, maxShutterFree;
    uint32_t setpointMode, strategy;
    uint8_t tableNum, usedTableId;
    RouteTable route[8];
    uint8_t setpointCurveNum;
    float refVal[10], setpointVal[10];
    uint8_t hdrDynamicRatioEnable;
    float MinRatio, MaxRatio;
    uint32_t histCumThreshold;
    float targetBin, ratioTolerance;
    uint8_t ratioConvergeFrames;
    float ratioSmooth, hdrRatio;
    uint32_t syncType;
    float slaveExpRatio;
    uint8_t snsDelayFrame, slowShutterEnable, slowShutterExitFrames;
    uint32_t irisType;
    float bkp, skp, irisBrightThr, irisDarkThr, irisSpeedThr, irisKd, irisMinDuty, irisMaxDuty, irisOpenDuty,
        irisStableLumaRatio;
    uint32_t irisStableFrames;
    uint8_t lumaWeightEnable;
    int32_t lumaWeightNum;
    float lumaWeightX[64], lumaWeightY[64];
    float fastBrightThr, fastDarkThr, slowBrightThr, slowDarkThr;
    int32_t slowEnterFrames, convergeEnterFrames;
    SpeedTable fastBrightSpeed, fastDarkSpeed, slowBrightSpeed, slowDarkSpeed;
    int32_t logLevel, logTarget;
    bool routeValid;    // set by the sensor check
};

// The working configuration: the tuning plus what init takes from the sensor.
struct AeConfig {
    AeTuning t;
    uint32_t linePeriodFixedPoint;
    float linePeriodFloat;
    float snsMinShutter;
    float intTimeOffset[3];
    int32_t hdrMode;
    uint8_t dcg;
    uint32_t nominalFps;
    float shortLineLimit;
    int32_t againCnt, dgainCnt;
    float againTab[kSnsGainMax], dgainTab[kSnsGainMax];
    int32_t slowCnt;
    float slowTime[kSlowNodes], slowFps[kSlowNodes];
    SnsAeParam limitParam;      // the sensor's limits as init captured them
    float limitHcgRatio;
    uint8_t limitSlowShutter;
    float minSensorGain, maxSensorGain, algoMinGain, algoMaxGain;
    SplitEntry inc[kSplitEntries], dec[kSplitEntries];
    int incN, decN;
    float gridWeight[kBlocks];
    float lumaCurve[256];
    bool gainLimitsChanged;
};

struct AeApplied {
    float intTime[3], intTimeOff[3], regAgain[3], totAgain[3], dgain[3], totGain[3], ev[3];
    float hcgFactor;
    uint32_t hcgMode;
    float fps;
    float realRatio[2], offRatio[2];
};

struct AeStatus {
    float targetLuma, meanLuma, weightedMeanLuma, meanLumaShortFrame, lux;
    float blockLuma[kBlocks], blockWeight[kBlocks];
    int statRows, statCols;
    uint8_t rememberedRows, rememberedCols, refreshMark;
    uint32_t hist[4][256];
    int32_t state, cntA, cntB, lastDir;
    float prevDiff;
    float evPreQuant[kHistory], evTarget[kHistory];
    float hdrDynamicRatio;
    int32_t hdrConverge, hdrConvergeCnt;
    float lowerEvCnt;
    int32_t irisHandOver, irisSettled, irisStableCnt, irisRestart;
    float irisPrevDiff, lastDuty;
    float gainTol, effTol;
    float maxEV, minEV;
    double totalEV;
    float ispGainHist[kHistory];
    AeApplied ap;
    float hdrHwMaxShutter, slowMax, algoMaxShutter, algoMinShutter;
    int32_t slowRaiseCnt;
    uint8_t irisAvailable;
};

struct AeManualExposure {
    float ispGain, again, dgain;
    uint32_t mode;
    float intTime, fps, duty;
};

struct AeSensorContext {
    KZ_SNS_OBJ_T obj;
    SnsDefaultParams defaults;
};

struct AeContext {
    std::mutex lock;            // exists always; "created" by init for its lifetime
    bool lockCreated;
    uint8_t autoSwitch;
    AeConfig cfg;
    AeStatus st;
    AeManualExposure man;
};

// Library-wide state.
extern AeContext g_ctx[kPipes];
extern std::atomic<int32_t> g_init[kPipes];
extern AeSensorContext *g_sns[kPipes];
extern LensIrisObj *g_iris[kPipes];
extern AeTuning *g_staging[kPipes];
extern std::atomic<int32_t> g_initCount;
extern std::atomic<uint32_t> g_lastSeq;
extern std::atomic<int32_t> g_skipCnt;
extern std::atomic<uint32_t> g_hdrTraceCnt;
// What one pipe reads of another: published by the owner's run.
extern std::atomic<float> g_pubWeightedMean[kPipes];
extern std::atomic<float> g_pubTotalGain[kPipes];
extern std::atomic<float> g_pubIntTime[kPipes];

// Log channel.
void kzae_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int kzae_log_setup();
void kzae_log_from_record(int32_t level, int32_t target);
int32_t kzae_log_level();

// Sensor layer: 0, 1 the slot failed, 2 no sensor (or null record), 6 no slot.
int32_t kzae_sns_set_again(uint32_t pipe, SnsGainRecord *rec);
int32_t kzae_sns_set_dgain(uint32_t pipe, SnsGainRecord *rec);
int32_t kzae_sns_set_shutter(uint32_t pipe, SnsShutterRecord *rec);
int32_t kzae_sns_set_param(uint32_t pipe, uint32_t w0, uint32_t w1);
int32_t kzae_sns_get_param(uint32_t pipe, SnsAeParam *param);
int32_t kzae_sns_get_hdr_mode(uint32_t pipe, int32_t *mode);
int32_t kzae_sns_set_lcg_hcg(uint32_t pipe, uint32_t mode, float *again);
int32_t kzae_sns_set_fps(uint32_t pipe, float fps);
int32_t kzae_sns_get_gain_table(uint32_t pipe, SnsGainTable *table);
int32_t kzae_sns_get_sensor_slow_shutter_param(uint32_t pipe, SnsSlowShutterParam *param);
int32_t kzae_sns_get_ae_default_param(uint32_t pipe, const IqAeParam **param);
int32_t kzae_sns_get_awb_default_param(uint32_t pipe, const void **param);
int32_t kzae_sns_get_hcg_status_ratio(uint32_t pipe, uint8_t *dcg, uint32_t *mode, float *ratio);

// Iris layer: 0, 2 the slot failed, 0x8001010a pipe, 0x8001010b no table.
int32_t kzae_lens_iris_init(uint32_t pipe);
int32_t kzae_lens_dciris_set_duty(uint32_t pipe, float duty);
int32_t kzae_lens_dciris_get_duty(uint32_t pipe, float *duty);

// Parameters.
int kzae_check_record(const IqAeParam *p);                 // 0, or -1 for a count beyond its table
void kzae_convert(const IqAeParam *p, AeTuning *t);
int kzae_sensor_check(uint32_t pipe, AeTuning *t, bool atInit);
int kzae_initial_load(uint32_t pipe, const IqAeParam *p);
void kzae_derive_gain_limits(AeConfig &c);
void kzae_build_luma_curve(AeConfig &c);
void kzae_build_grid_weights(uint32_t pipe);

// Exposure split and programming.
float kzae_floor_gain(const float *tab, int n, float v);
int kzae_build_gain_tables(AeConfig &c);
void kzae_shutter_prior(const AeTuning &t, float E, float gMin, float gMax, float tMin, float tMax, float *gain,
                        float *time);
void kzae_gain_prior(const AeTuning &t, float E, float gMin, float gMax, float tMin, float tMax, float *gain,
                     float *time);
int kzae_split(uint32_t pipe, float E, float *gain, float *time);
float kzae_slow_shutter_fps(uint32_t pipe, float time, float curFps);
void kzae_quantise(uint32_t pipe, float *gain, float *time, SplitEntry *entry, float *ispGain);
uint32_t kzae_calc_hcg_lcg_status(uint32_t pipe, float g);
int kzae_exposure_split(uint32_t pipe, float E);
void kzae_auto_sns_ctrl(uint32_t pipe, float time, const SplitEntry &e, float fps, float ratio);
void kzae_init_sensor(uint32_t pipe);
int kzae_update_exposure(uint32_t pipe);
int kzae_slave_step(uint32_t pipe);
void kzae_push(float *hist, int n, float v);

// Metering and the run.
int kzae_run(uint32_t pipe, const AeAlgInput *in, AeAlgResult *out);
void kzae_init_status(uint32_t pipe);
void kzae_write_result(uint32_t pipe, AeAlgResult *out);
int kzae_auto_mode_core(uint32_t pipe);
void kzae_iris_start(uint32_t pipe);

// Test hooks: an init step (3 to 12) that fails on demand, and the live
// locks and staging blocks.
extern std::atomic<int> g_failInitStep;
extern std::atomic<int> g_liveLocks;
extern std::atomic<int> g_liveStaging;

inline uint32_t u10(double v)
{
    double a = v < 0 ? -v : v;
    double w = a * 1024.0;
    return !(w > 0) ? 0u : w >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(w);
}

// A non-negative value truncated to a word (saturating).
inline uint32_t u32(double v)
{
    return !(v > 0) ? 0u : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

} // namespace kzae

#endif
