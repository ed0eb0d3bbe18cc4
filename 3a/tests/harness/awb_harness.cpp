// The AWB side of the sensor harness.
#include "awb_harness.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kz_sns_sim_regs.h"
#include "kz_sns_tuning.h"

namespace kzh {

double respRg(double cct) { return kz_sns_tuning_rg(cct); }
double respBg(double cct) { return kz_sns_tuning_bg(cct); }

namespace {

// R / G (channel 0) or B / G (channel 2) of the scene's light.
double sceneLight(const AwbScene &s, int channel)
{
    if (!s.sensorLight)
        return channel == 0 ? respRg(s.cct) : respBg(s.cct);
    uint32_t g[3];
    // The simulated sensor takes whole kelvins, so the CCT is rounded first; dividing by g[1]
    // turns its channel values into ratios to green.
    kz_sns_sim_illuminant(static_cast<uint32_t>(std::lround(s.cct)), g);
    return static_cast<double>(g[channel]) / g[1];
}

} // namespace

double sceneRg(const AwbScene &s) { return sceneLight(s, 0); }
double sceneBg(const AwbScene &s) { return sceneLight(s, 2); }

void fillAwbInput(AwbAlgInput &in, const AwbScene &s, uint32_t seq, uint16_t pixels)
{
    in.nLux = static_cast<uint32_t>(s.lux * 1024.0f);
    in.nSeqNum = seq;
    in.nSkipNum = 0;
    AwbGridBlock &g = in.tGrid[0];
    g.nRows = static_cast<uint8_t>(s.rows);
    g.nCols = static_cast<uint8_t>(s.cols);
    double resp[3] = {sceneRg(s), 1.0, sceneBg(s)};
    int blocks = s.rows * s.cols;
    // Largest 14-bit value with 6 fraction bits, about 255.98.
    const double top = 16383.0 / 64.0;
    for (int k = 0; k < blocks && k < KZ_AWB_MAX_BLOCKS; ++k) {
        AwbGridCell &c = g.tCell[k];
        Patch p = s.patch.empty() ? Patch{0.5f, 0.5f, 0.5f} : s.patch[static_cast<size_t>(k) % s.patch.size()];
        double v[3] = {s.level * p.r * resp[0], s.level * p.g * resp[1], s.level * p.b * resp[2]};
        // A clipped block gets the same value in all three channels, so its ratios read 1 whatever
        // the illuminant.
        for (double &x : v)
            x = k < s.clipped ? top : std::min(top, x);
        // With the default scene and 64 pixels, a mean of 50 gives raw 202069, less 65536 of black
        // is 136533, times 1.5 rounds to 204800, which is 50 * 64 * 64.
        auto sum = [&](double mean) {
            // The engine: signal before the ISP gain plus the black level.
            double raw = std::lround((mean / s.ispGain + s.blackLevel) * 64.0 * pixels);
            // The module: black level times the count off, ISP gain on.
            double comp = (raw - std::lround(s.blackLevel * 64.0) * pixels) * s.ispGain;
            return static_cast<uint32_t>(std::max(0.0, std::lround(comp) * 1.0));
        };
        c.nSumR = sum(v[0]);
        c.nSumB = sum(v[2]);
        c.nSumGr = sum(v[1]);
        c.nSumGb = sum(v[1]);
        c.nCntR = c.nCntB = c.nCntGr = c.nCntGb = pixels;
    }
}

AwbPipe::AwbPipe(uint32_t pipe)
    : pipe_(pipe), h_(new Harness(pipe, defaultSensor())), rec_(new IqAwbParam), input_(new AwbAlgInput)
{
    kz_sns_tuning_build_awb(rec_.get());
    memset(input_.get(), 0, sizeof *input_);
    // The sensor gets the address of rec_, not a copy, so edits through record() belong before
    // init(), which loads these defaults.
    h_->awbDefault = rec_.get();
    h_->registerSensor();
}

AwbPipe::~AwbPipe()
{
    // Runs before the members are destroyed, so rec_ and h_ still exist while the AWB and the
    // sensor are taken down.
    KZ_ISP_ALG_AwbDeInit(pipe_);
    KZ_ISP_ALG_AeUnRegisterSensor(pipe_);
}

int AwbPipe::init() { return KZ_ISP_ALG_AwbInit(pipe_, nullptr, nullptr); }
int AwbPipe::deinit() { return KZ_ISP_ALG_AwbDeInit(pipe_); }

int AwbPipe::frame()
{
    // The sequence number advances even when the run fails.
    fillAwbInput(*input_, scene, seq_++);
    return KZ_ISP_ALG_AwbRun(pipe_, input_.get(), &result_);
}

int AwbPipe::frames(int n)
{
    int r = 0;
    // Stops at the first failing frame and returns its code.
    for (int i = 0; i < n && r == 0; ++i)
        r = frame();
    return r;
}

double AwbPipe::greyRgAfterGains() const
{
    // Needs a frame first, as nGrGain starts at zero, and the scene unchanged since. Gains of 384
    // and 256 scale the ratio by 1.5.
    return sceneRg(scene) * result_.nRGain / result_.nGrGain;
}

double AwbPipe::greyBgAfterGains() const
{
    return sceneBg(scene) * result_.nBGain / result_.nGrGain;
}

} // namespace kzh
