// The AWB side of the sensor harness: scenes of grey and coloured patches
// under an illuminant, seen through the simulated sensor's colour response,
// turned into the AWB module's input, on pipes whose sensor hands out the
// sensor libraries' default IQ_AWB record.
#ifndef KZ_AWB_HARNESS_H
#define KZ_AWB_HARNESS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "kz_3a.h"
#include "sensor_harness.h"

namespace kzh {

// The sensor's colour response (kz_sns_tuning.h): R / G and B / G of a grey
// patch under light of the given CCT.
double respRg(double cct);
double respBg(double cct);

struct Patch {
    float r = 1, g = 1, b = 1;   // reflectance per channel (grey: equal)
};

struct AwbScene {
    int rows = 16, cols = 16;
    float cct = 5000;            // the illuminant
    float lux = 300;
    float level = 100;           // green of a white patch, 0..256
    std::vector<Patch> patch;    // per block, cycled; empty: all grey 0.5
    int clipped = 0;             // the first blocks saturate every channel
    float blackLevel = 16;       // per pixel, in the engine's 8-bit scale
    float ispGain = 1.5f;        // the AE's ISP gain the module applies
    bool sensorLight = false;    // the light as the simulated sensor makes it
                                 // (kz_sns_sim_illuminant: straight between
                                 // the table's rows) instead of the response
};

// R / G and B / G of a grey patch under the scene's light.
double sceneRg(const AwbScene &s);
double sceneBg(const AwbScene &s);

// Fills the statistics of one frame as the AWB module hands them over: the
// engine's raw sums (black level included, before the ISP gain, 6 fraction
// bits, over `pixels` pixels per channel) with the black level times the
// pixel count subtracted and the ISP gain applied.
void fillAwbInput(AwbAlgInput &in, const AwbScene &s, uint32_t seq, uint16_t pixels = 64);

// A pipe with a registered harness sensor whose defaults carry `rec`.
class AwbPipe {
public:
    explicit AwbPipe(uint32_t pipe);
    ~AwbPipe();
    AwbPipe(const AwbPipe &) = delete;
    AwbPipe &operator=(const AwbPipe &) = delete;

    IqAwbParam &record() { return *rec_; }
    int init();
    int deinit();
    // One frame of the scene; returns the run's result code.
    int frame();
    int frames(int n);

    AwbScene scene;
    const AwbAlgResult &result() const { return result_; }
    AwbAlgInput &input() { return *input_; }
    uint32_t pipe() const { return pipe_; }
    // The pipe's AE sensor (registered with the AE by the constructor).
    Harness &ae() { return *h_; }
    // The gains of the result applied to a grey patch: R / G and B / G after them.
    double greyRgAfterGains() const;
    double greyBgAfterGains() const;

private:
    uint32_t pipe_;
    std::unique_ptr<Harness> h_;
    std::unique_ptr<IqAwbParam> rec_;
    std::unique_ptr<AwbAlgInput> input_;
    AwbAlgResult result_{};
    uint32_t seq_ = 0;
};

} // namespace kzh

#endif
