// The closed-loop sensor harness of the AE: a sensor object with every AE
// slot, a scene that turns the exposure in effect into the AE module's
// statistics, and the AE module's sequence (init, runs, the ISP gain of
// each result applied to the frames that follow).
#ifndef KZ_AE_SENSOR_HARNESS_H
#define KZ_AE_SENSOR_HARNESS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kz_3a.h"

namespace kzh {

// One write the AE made to the sensor.
struct Write {
    enum Kind { AGAIN, DGAIN, SHUTTER, HCG, FPS, PARAM } kind;
    int frame;          // the frame whose run made it (init: the first frame)
    float value[4];     // gains, times (µs, 10 fraction bits as written), mode, rate
    float ratio;
};

// The exposure a frame is taken with.
struct Exposure {
    float again = 1, dgain = 1;   // register gains
    uint32_t mode = 1;            // 0 HCG, 1 LCG, 2 none
    float timeUs = 10000;         // long frame
    float ratio = 1;              // long / short integration time
    float fps = 30;
};

struct SensorModel {
    std::vector<float> againTab;   // ascending
    std::vector<float> dgainTab;
    bool dcg = false;
    float hcgFactor = 1;           // total analogue = register x factor in HCG
    int hdrMode = 1;               // 1 linear, 2 two-frame
    float linePeriodUs = 30;       // kept in 10 fraction bits
    float minTimeUs = 30;
    float maxTimeUs = 33000;
    uint32_t fps = 30;
    std::vector<std::pair<float, float>> slow; // (time µs, rate), longest first
    int delay = 0;                 // frames from a write to its effect
};

// A gain table from `lo` to `hi` in steps of `step`.
std::vector<float> gainRange(float lo, float hi, float step);
// The sensor's limits as a default IQ_AE record sees them.
SensorModel defaultSensor();

struct Scene {
    int rows = 16, cols = 16;
    std::vector<float> reflect;    // per block, 0..1; empty: all `flat`
    float flat = 0.18f;
    float illum = 1.0f;            // scale: luma = 255 x reflect x illum x EV / 10000
    float flickerHz = 0;           // 100 or 120: the light's ripple frequency
    float flickerDepth = 0;        // 0..1
};

class Harness {
public:
    Harness(uint32_t pipe, const SensorModel &sensor);
    ~Harness();
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    // The sensor's default IQ_AE record (change it before init).
    IqAeParam &tuning() { return tuning_; }
    const SensorModel &model() const { return model_; }
    KZ_SNS_OBJ_T object() const;
    int registerSensor();
    int init();                    // the AE module's init: {-1, 0, 0, 0}
    int deinit();
    // One frame: statistics of the exposure in effect, the AE run, the writes
    // scheduled. Returns the run's result.
    int frame();
    // Frames until `done` holds after a frame, at most `limit`; returns the count or -1.
    template <class F> int runUntil(int limit, F done)
    {
        for (int i = 1; i <= limit; ++i) {
            frame();
            if (done())
                return i;
        }
        return -1;
    }

    Scene scene;
    uint32_t skipNum = 0;
    // Failures on demand.
    bool failGetParam = false, failGainTable = false, failDefaults = false, nullAeDefault = false;
    const void *awbDefault = nullptr; // the default IQ_AWB record handed out (null: none)
    int failGetParamAfter = -1;    // get-param calls that succeed before every later one fails
    bool zeroLinePeriod = false;
    int gainCountOverride = -1;    // analogue count reported (pointer kept)
    bool nullGainPointer = false;
    uint32_t slowCountOverride = 0xFFFFFFFF;
    int hcgModeWord = -1;          // reported HCG/LCG word instead of the model's

    const std::vector<Write> &writes() const { return writes_; }
    void clearWrites() { writes_.clear(); }
    const Exposure &inEffect() const { return effect_; }
    const Exposure &registers() const { return regs_; }
    const AeAlgResult &result() const { return result_; }
    AeAlgInput &input() { return *input_; }
    int frameNo() const { return frame_; }
    double lastLuma() const { return lastLuma_; }   // the scene's mean block luma of the last frame
    float ispGain() const { return ispGain_; }      // applied from the previous result
    int getParamCalls() const { return getParamCalls_; }

    // Slots (the pipe picks the harness).
    static int32_t sGetDefaults(uint8_t pipe, void *rec);
    static int32_t sGetParam(uint8_t pipe, SnsAeParam *p);
    static int32_t sGetGainTable(uint8_t pipe, SnsGainTable *t);
    static int32_t sSetAgain(uint8_t pipe, SnsGainRecord *g);
    static int32_t sSetDgain(uint8_t pipe, SnsGainRecord *g);
    static uint64_t sSetShutter(uint8_t pipe, SnsShutterRecord *s);
    static int32_t sSetLcgHcg(uint8_t pipe, int32_t mode, float *again);
    static int32_t sSetFps(uint8_t pipe, void *scratch, float fps);
    static int32_t sSetParam(uint8_t pipe, uint32_t a, uint32_t b);
    static int32_t sGetSlow(uint8_t pipe, SnsSlowShutterParam *p);

private:
    void fillStats();
    double blockValue(int block, float timeUs, float gain) const;
    void record(Write::Kind k, const float *v, float ratio);

    uint32_t pipe_;
    SensorModel model_;
    IqAeParam tuning_;
    SnsDefaultParams defaults_{};
    std::unique_ptr<AeAlgInput> input_;
    AeAlgResult result_{};
    Exposure regs_, effect_;
    struct Pending {
        int at;
        Exposure e;
    };
    std::vector<Pending> pending_;
    std::vector<Write> writes_;
    int frame_ = 0;
    bool wrote_ = false;
    float ispGain_ = 1;
    double lastLuma_ = 0;
    int getParamCalls_ = 0;
};

// The lines kz_isp_print was handed, formatted.
std::vector<std::string> ispPrintLines();
void clearIspPrintLines();

} // namespace kzh

#endif
