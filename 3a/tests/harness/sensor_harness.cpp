// The AE's closed-loop sensor harness.
#include "sensor_harness.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kz_sns_tuning.h"

namespace {

// Simulates a sensor and a scene around the AE library so that its control loop can run without
// hardware. frame() turns the exposure in effect into statistics and runs the AE, which calls back
// into the static slots; these find their harness through g_h, log the write and change regs_. A
// copy of regs_ is then queued and becomes effect_ after the model's delay, which closes the loop.
// A test constructs a harness, registers the sensor, calls init() and then frame() repeatedly.
// Captured log lines are global and stay until cleared.
std::mutex g_printMu;
std::vector<std::string> g_printLines;
kzh::Harness *g_h[KZ_3A_PIPES];

kzh::Harness *at(uint8_t pipe) { return pipe < KZ_3A_PIPES ? g_h[pipe] : nullptr; }

} // namespace

// The ISP's log printer as the process provides it.
extern "C" int kz_isp_print(int level, const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    // Output longer than 1023 characters is cut, not overrun.
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(g_printMu);
    g_printLines.push_back(std::to_string(level) + " " + buf);
    return 0;
}

namespace kzh {

std::vector<std::string> ispPrintLines()
{
    std::lock_guard<std::mutex> g(g_printMu);
    return g_printLines;
}

void clearIspPrintLines()
{
    std::lock_guard<std::mutex> g(g_printMu);
    g_printLines.clear();
}

// Each value is computed from its index, so rounding errors don't add up, and the small slack
// keeps `hi` itself in the table. From 1 to 16 in steps of 1/16 this gives 241 entries. The step
// must be positive or the loop doesn't end; `lo` above `hi` gives an empty table.
std::vector<float> gainRange(float lo, float hi, float step)
{
    std::vector<float> v;
    for (int i = 0;; ++i) {
        float g = lo + step * static_cast<float>(i);
        if (g > hi + 1e-6f)
            break;
        v.push_back(g);
    }
    return v;
}

SensorModel defaultSensor()
{
    SensorModel s;
    s.againTab = gainRange(1.0f, 16.0f, 1.0f / 16);
    s.dgainTab = gainRange(1.0f, 4.0f, 1.0f / 64);
    return s;
}

Harness::Harness(uint32_t pipe, const SensorModel &sensor) : pipe_(pipe), model_(sensor), input_(new AeAlgInput)
{
    memset(input_.get(), 0, sizeof *input_);
    KZ_SNS_TUNING_LIMITS_T l{};
    // The limits are read from the ends of the tables, so both must be non-empty and ascending.
    l.fMinAgain = sensor.againTab.front();
    l.fMaxAgain = sensor.againTab.back();
    l.fMinDgain = sensor.dgainTab.front();
    l.fMaxDgain = sensor.dgainTab.back();
    l.fMaxIspGain = 4;
    l.nMinShutter = static_cast<uint32_t>(sensor.minTimeUs);
    l.nMaxShutter = static_cast<uint32_t>(sensor.maxTimeUs);
    l.fHcgRatio = sensor.dcg ? sensor.hcgFactor : 1;
    l.fHcgOnGain = sensor.dcg ? 4.0f : 0;
    l.fSetpoint = 50;
    l.fTolerance = 0.06f;
    l.nDelayFrame = static_cast<uint8_t>(sensor.delay);
    kz_sns_tuning_build_ae(&l, &tuning_);
    regs_.mode = sensor.dcg ? 1 : 2;
    // The first exposure is the longest time at unit gains, in LCG if the sensor has two
    // conversion gains.
    regs_.timeUs = sensor.maxTimeUs;
    regs_.fps = static_cast<float>(sensor.fps);
    effect_ = regs_;
    // The pipe indexes the array directly and must be below KZ_3A_PIPES. A second harness on the
    // same pipe takes the slot over.
    g_h[pipe] = this;
}

Harness::~Harness()
{
    // A harness that has been replaced must not unhook its successor.
    if (g_h[pipe_] == this)
        g_h[pipe_] = nullptr;
}

KZ_SNS_OBJ_T Harness::object() const
{
    KZ_SNS_OBJ_T o;
    memset(&o, 0, sizeof o);
    o.pfn_sensor_get_default_params = sGetDefaults;
    o.pfn_sensor_set_param = sSetParam;
    o.pfn_sensor_get_param = sGetParam;
    o.pfn_sensor_get_gain_table = sGetGainTable;
    o.pfn_sensor_set_again = sSetAgain;
    o.pfn_sensor_set_dgain = sSetDgain;
    o.pfn_sensor_set_shutter = sSetShutter;
    o.pfn_sensor_set_lcg_hcg = sSetLcgHcg;
    o.pfn_sensor_set_fps = sSetFps;
    o.pfn_sensor_get_slow_shutter_param = sGetSlow;
    return o;
}

int Harness::registerSensor()
{
    KZ_SNS_OBJ_T o = object();
    return KZ_ISP_ALG_AeRegisterSensor(pipe_, &o);
}

int Harness::init()
{
    AeAlgInitParam p = {{-1, 0, 0, 0}};
    // Cleared first so that only writes made during AeInit are scheduled.
    wrote_ = false;
    int r = KZ_ISP_ALG_AeInit(pipe_, &p, &result_);
    if (wrote_) {
        // On a new harness with a delay of 2, frames 0 and 1 still use the constructor's exposure
        // and frame 2 is the first with the AE's.
        pending_.push_back({model_.delay, regs_});
        wrote_ = false;
    }
    // The low two bits are dropped and 256 then stands for unit gain: 1024 gives 1.0, and 1030
    // gives 257/256.
    ispGain_ = static_cast<float>((result_.nIspGain >> 2) / 256.0);
    // A zero gain would turn the whole scene black, so it counts as 1.
    if (ispGain_ <= 0)
        ispGain_ = 1;
    return r;
}

int Harness::deinit() { return KZ_ISP_ALG_AeDeInit(pipe_); }

// Brightness of one block on a 0 to 255 scale, clipped at the top like a saturated pixel.
// Reflectance 0.18, light 1, gain 1 and 10000 µs give 45.9. A non-empty reflect needs an entry for
// each block.
double Harness::blockValue(int block, float timeUs, float gain) const
{
    float refl = scene.reflect.empty() ? scene.flat : scene.reflect[static_cast<size_t>(block)];
    double light = scene.illum;
    if (scene.flickerHz > 0 && scene.flickerDepth > 0 && timeUs > 0) {
        // The ripple integrated over the integration window of this frame.
        const double pi = 3.14159265358979323846;
        double w = 2 * pi * scene.flickerHz;
        double t0 = frame_ / static_cast<double>(effect_.fps > 0 ? effect_.fps : 30);
        double T = timeUs * 1e-6;
        // This is the mean of 1 + depth * cos(wt) over the exposure. When the exposure spans whole
        // ripple periods, such as 10000 µs at 100 Hz, the sines cancel and the light stays steady;
        // other times make it vary from frame to frame.
        light *= 1 + scene.flickerDepth * (std::sin(w * (t0 + T)) - std::sin(w * t0)) / (w * T);
    }
    double v = 255.0 * refl * light * gain * timeUs / 10000.0;
    return v > 255.0 ? 255.0 : v;
}

void Harness::fillStats()
{
    AeAlgInput &in = *input_;
    in.nSeqNum = static_cast<uint32_t>(frame_);
    in.nSkipNum = skipNum;
    // The conversion gain factor counts only in mode 0, and the register gain doesn't include it.
    float hcg = (model_.dcg && effect_.mode == 0) ? model_.hcgFactor : 1.0f;
    float gain = effect_.again * hcg * effect_.dgain * ispGain_;
    const int frames = model_.hdrMode == 2 ? 2 : 1;
    double sum = 0;
    const uint16_t kPix = 64;
    for (int f = 0; f < frames; ++f) {
        AeGridBlock &g = in.tGrid[f];
        g.nRows = static_cast<uint8_t>(scene.rows);
        g.nCols = static_cast<uint8_t>(scene.cols);
        // The second frame is the short one: 16000 µs at ratio 16 becomes 1000 µs.
        float t = f == 0 ? effect_.timeUs : effect_.timeUs / (effect_.ratio > 0 ? effect_.ratio : 1);
        if (f == 1)
            for (auto &b : in.tHist[1].tRaw)
                b.nCnt[2] = 0;
        // The bins are accumulated below, so counts left from the previous frame must go first.
        if (f == 0 && frames == 2)
            for (auto &b : in.tHist[0].tRaw)
                b.nCnt[2] = 0;
        int n = scene.rows * scene.cols;
        // Cells may run past the block's array (the largest grids): write bytes.
        unsigned char *base = reinterpret_cast<unsigned char *>(&g.tCell[0]);
        for (int i = 0; i < n; ++i) {
            double v = blockValue(i, t, gain);
            // Only the long frame counts towards lastLuma_.
            if (f == 0)
                sum += v;
            AeGridCell c;
            // Sum over 64 pixels at four times the block value, rounded: 45.9 gives 11750, and
            // dividing by the count gives about 4 x 45.9.
            uint32_t s = static_cast<uint32_t>(v * 4.0 * kPix + 0.5);
            c.nSumR = c.nSumB = c.nSumGr = c.nSumGb = s;
            c.nCntR = c.nCntB = c.nCntGr = c.nCntGb = kPix;
            memcpy(base + static_cast<size_t>(i) * sizeof c, &c, sizeof c);
            if (frames == 2) {
                // The fraction is dropped, so 45.9 lands in bin 45.
                int bin = static_cast<int>(v);
                in.tHist[f].tRaw[bin > 255 ? 255 : bin].nCnt[2] += kPix;
            }
        }
    }
    lastLuma_ = sum / (scene.rows * scene.cols);
}

int Harness::frame()
{
    for (size_t i = 0; i < pending_.size();) {
        // Entries are applied in the order queued, so if several are due the latest wins. This
        // must precede fillStats(), which reads effect_.
        if (pending_[i].at <= frame_) {
            effect_ = pending_[i].e;
            pending_.erase(pending_.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    fillStats();
    wrote_ = false;
    int r = KZ_ISP_ALG_AeRun(pipe_, input_.get(), &result_);
    // Writes from one run travel together as one snapshot. Made in frame 5, they take effect in
    // frame 6 without delay and in frame 8 with a delay of 2.
    if (wrote_)
        pending_.push_back({frame_ + 1 + model_.delay, regs_});
    wrote_ = false;
    // The ISP gain skips the sensor's delay and applies from the next frame.
    float isp = static_cast<float>((result_.nIspGain >> 2) / 256.0);
    ispGain_ = isp > 0 ? isp : 1;
    ++frame_;
    return r;
}

// Logs a write under the current frame number and marks that regs_ needs scheduling. A non-null
// `v` must point to four floats; null logs zeros.
void Harness::record(Write::Kind k, const float *v, float ratio)
{
    Write w{};
    w.kind = k;
    w.frame = frame_;
    for (int i = 0; i < 4; ++i)
        w.value[i] = v ? v[i] : 0;
    w.ratio = ratio;
    writes_.push_back(w);
    wrote_ = true;
}

int32_t Harness::sGetDefaults(uint8_t pipe, void *rec)
{
    Harness *h = at(pipe);
    if (!h || h->failDefaults)
        return -1;
    SnsDefaultParams *d = static_cast<SnsDefaultParams *>(rec);
    memset(d, 0, sizeof *d);
    // Hands out the address of tuning_ itself, so the harness must outlive its use.
    d->pAeParam = h->nullAeDefault ? nullptr : &h->tuning_;
    d->pAwbParam = h->awbDefault;
    return 0;
}

int32_t Harness::sGetParam(uint8_t pipe, SnsAeParam *p)
{
    Harness *h = at(pipe);
    if (!h)
        return -1;
    // Counted before the failure checks, so failed calls count too. With failGetParamAfter at 2,
    // calls 1 and 2 succeed and the third fails; a negative value turns this off.
    ++h->getParamCalls_;
    if (h->failGetParam || (h->failGetParamAfter >= 0 && h->getParamCalls_ > h->failGetParamAfter))
        return -1;
    const SensorModel &s = h->model_;
    memset(p, 0, sizeof *p);
    p->nFrameRate = s.fps;
    p->nHdrMode = s.hdrMode;
    // The override comes first, then the live mode of a dual-gain sensor, else 2 for none.
    p->nHcgLcgMode = h->hcgModeWord >= 0 ? h->hcgModeWord : s.dcg ? static_cast<int32_t>(h->regs_.mode) : 2;
    for (int i = 0; i < 3; ++i) {
        p->fMinAgain[i] = s.againTab.front();
        p->fMaxAgain[i] = s.againTab.back();
        p->fMinDgain[i] = s.dgainTab.front();
        p->fMaxDgain[i] = s.dgainTab.back();
        // Times carry 10 fraction bits: 30 µs is reported as 30720.
        p->nMinIntTime[i] = static_cast<int32_t>(s.minTimeUs * 1024);
        p->nMaxIntTime[i] = static_cast<int32_t>(s.maxTimeUs * 1024);
        p->nLinePeriod[i] = h->zeroLinePeriod ? 0 : static_cast<uint32_t>(s.linePeriodUs * 1024);
        // Reports what was last written, even if the delay keeps it from being in effect yet.
        p->fAgain[i] = h->regs_.again;
        p->fDgain[i] = h->regs_.dgain;
        float t = i == 0 ? h->regs_.timeUs : h->regs_.timeUs / (h->regs_.ratio > 0 ? h->regs_.ratio : 1);
        p->nIntTime[i] = static_cast<int32_t>(t * 1024);
        p->fGainWordA[i] = 1.5f + i;
        p->fGainWordB[i] = 2.5f + i;
    }
    p->nMinratio = 1;
    p->nMaxratio = 16;
    p->nLimitWord = 0x1234;
    p->fLimitFloatA = 7.25f;
    p->fLimitFloatB = 3.5f;
    p->fFrameRate = h->regs_.fps;
    return 0;
}

int32_t Harness::sGetGainTable(uint8_t pipe, SnsGainTable *t)
{
    Harness *h = at(pipe);
    if (!h || h->failGainTable)
        return -1;
    // The override changes only the count, so it can disagree with the table behind the pointer.
    t->nAgainCnt = h->gainCountOverride >= 0 ? h->gainCountOverride : static_cast<int32_t>(h->model_.againTab.size());
    t->pAgainTable = h->nullGainPointer ? nullptr : h->model_.againTab.data();
    t->nDgainCnt = static_cast<int32_t>(h->model_.dgainTab.size());
    t->pDgainTable = h->model_.dgainTab.data();
    return 0;
}

namespace {

// Limits the range only; a value between two table steps is kept as it is.
float clampTo(const std::vector<float> &tab, float v)
{
    if (v < tab.front())
        return tab.front();
    if (v > tab.back())
        return tab.back();
    return v;
}

} // namespace

int32_t Harness::sSetAgain(uint8_t pipe, SnsGainRecord *g)
{
    Harness *h = at(pipe);
    if (!h)
        return -1;
    // The log keeps the request and regs_ the limited value: asking the default sensor for 20 logs
    // 20 and sets 16.
    h->record(Write::AGAIN, g->fGain, g->fHdrRatio[0]);
    h->regs_.again = clampTo(h->model_.againTab, g->fGain[0]);
    return 0;
}

int32_t Harness::sSetDgain(uint8_t pipe, SnsGainRecord *g)
{
    Harness *h = at(pipe);
    if (!h)
        return -1;
    h->record(Write::DGAIN, g->fGain, g->fHdrRatio[0]);
    h->regs_.dgain = clampTo(h->model_.dgainTab, g->fGain[0]);
    return 0;
}

uint64_t Harness::sSetShutter(uint8_t pipe, SnsShutterRecord *s)
{
    Harness *h = at(pipe);
    // The return type is unsigned, so failure is 1 here instead of -1.
    if (!h)
        return 1;
    float v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = static_cast<float>(s->nIntTime[i]);
    h->record(Write::SHUTTER, v, s->fHdrRatio[0]);
    float t = static_cast<float>(s->nIntTime[0] / 1024.0);
    // Slow shutter lengthens the frame: its longest time is the ceiling then.
    float maxT = h->model_.maxTimeUs;
    if (!h->model_.slow.empty())
        maxT = std::fmax(maxT, h->model_.slow.front().first);
    // The log above holds the raw request; only the register value is limited.
    h->regs_.timeUs = std::fmin(std::fmax(t, h->model_.minTimeUs), maxT);
    // A ratio that isn't positive becomes 1, which makes long and short times equal.
    h->regs_.ratio = s->fHdrRatio[0] > 0 ? s->fHdrRatio[0] : 1;
    return 0;
}

int32_t Harness::sSetLcgHcg(uint8_t pipe, int32_t mode, float *again)
{
    Harness *h = at(pipe);
    if (!h)
        return -1;
    float v[4] = {static_cast<float>(mode), again ? *again : 0, 0, 0};
    h->record(Write::HCG, v, 0);
    // Other modes, and sensors without dual gain, log the write but keep their mode.
    if (h->model_.dcg && (mode == 0 || mode == 1))
        h->regs_.mode = static_cast<uint32_t>(mode);
    return 0;
}

int32_t Harness::sSetFps(uint8_t pipe, void *, float fps)
{
    Harness *h = at(pipe);
    if (!h)
        return -1;
    float v[4] = {fps, 0, 0, 0};
    h->record(Write::FPS, v, 0);
    // Once in effect, the rate sets each frame's start time in the flicker model; it doesn't limit
    // the exposure.
    h->regs_.fps = fps;
    return 0;
}

int32_t Harness::sSetParam(uint8_t pipe, uint32_t a, uint32_t b)
{
    Harness *h = at(pipe);
    if (!h)
        return -1;
    float v[4] = {static_cast<float>(a), static_cast<float>(b), 0, 0};
    // Changes no register, but still queues a copy of the current exposure.
    h->record(Write::PARAM, v, 0);
    return 0;
}

int32_t Harness::sGetSlow(uint8_t pipe, SnsSlowShutterParam *p)
{
    Harness *h = at(pipe);
    if (!h)
        return -1;
    memset(p, 0, sizeof *p);
    // At most 31 nodes are filled; the rest stay zero.
    size_t n = std::min<size_t>(h->model_.slow.size(), 31);
    for (size_t i = 0; i < n; ++i) {
        p->tNode[i].nIntTime = static_cast<int32_t>(h->model_.slow[i].first * 1024);
        p->tNode[i].fFrameRate = h->model_.slow[i].second;
    }
    // 0xFFFFFFFF means no override; another value is reported as the count whatever was filled in.
    p->nNodeNum = h->slowCountOverride != 0xFFFFFFFF ? h->slowCountOverride : static_cast<uint32_t>(n);
    return 0;
}

} // namespace kzh
