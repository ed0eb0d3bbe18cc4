// A sensor driver library for the host: the 28 operations of the sensor
// object, each recorded in the camera path's call log; the
// set-bus-info byte is kept per pipe and register reads answer from the
// simulated board's state (key "sns<device>.reg<address as two hex digits>",
// e.g. "sns1.reg40", a decimal value), else from a table.
// Built once per part with KZ_SNS_PART set to its name. The image sensors
// (KZ_SNS_IMAGE 1) also drive the simulated image sensor over the bus their
// set-bus-info byte names, where the simulated sensor is in the process:
// init programs the mode of the sensor attribute, streaming, HDR mode and
// test pattern write their registers, the exposure slots queue their writes
// for the register sync record with the sensor's frame delay, and the
// default-parameter table holds their black level, white-balance gains,
// gamma curve and colour space matrix.
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kz_board.h"
#include "kz_npu_models.h"
#include "kz_root.h"

#include "kz_sns_sim_regs.h"
#include "kz_sns_testlib.h"
#include "kz_sns_tuning.h"
#include "kz_velarn.h"
#include "kz_velarn_iq.h"
#include "kz_velarn_testing.h"

#define KZ_CAT2(a, b, c) a##b##c
#define KZ_CAT(a, b, c) KZ_CAT2(a, b, c)
#define KZ_STR2(x) #x
#define KZ_STR(x) KZ_STR2(x)
#define PART KZ_STR(KZ_SNS_PART)

namespace {

KZ_SNS_TEST_STATE_T g_state = {
    {-1, -1, -1, -1, -1, -1, -1, -1}, {}, {}, {}};

// Registers of the chip: identification words, then the address's low byte.
struct Reg {
    int32_t addr;
    int32_t value;
};
constexpr Reg kRegs[] = {{0xFE, 0x28}, {0xFF, 0x50}, {0x00, 0x11}, {0x01, 0x22}};

bool pipeOk(uint8_t pipe) { return pipe < KZ_SNS_TEST_PIPES; }

#ifndef KZ_SNS_IMAGE
#define KZ_SNS_IMAGE 0
#endif

// The simulated sensor's bus (its registers, kz_sns_sim_regs.h), looked up
// in the process: absent where the sensor is not simulated.
constexpr uint32_t kSlave = SNS_SIM_I2C_ADDR, kRegStream = SNS_SIM_REG_STREAM, kRegWidth = SNS_SIM_REG_WIDTH,
                   kRegHeight = SNS_SIM_REG_HEIGHT, kRegBits = SNS_SIM_REG_BITS, kRegFps = SNS_SIM_REG_FPS,
                   kRegExposures = SNS_SIM_REG_EXPOSURES, kRegInteg = SNS_SIM_REG_INTEG, kRegAgain = SNS_SIM_REG_AGAIN,
                   kRegDgain = SNS_SIM_REG_DGAIN, kRegHcg = SNS_SIM_REG_HCG, kRegTest = SNS_SIM_REG_TEST,
                   kRegPedestal = SNS_SIM_REG_PEDESTAL;
constexpr uint32_t kDelay = 1; // frame starts between a write and the frame it is for

typedef int (*I2cWrite)(uint32_t, uint32_t, uint32_t, uint32_t);
typedef int (*I2cRead)(uint32_t, uint32_t, uint32_t, uint32_t *);

uint32_t busOf(uint8_t pipe) {
    const int32_t b = g_state.nBusByte[pipe];
    return b < 0 ? pipe : static_cast<uint32_t>(b) & 0xFu;
}
void simWrite(uint8_t pipe, uint32_t reg, uint32_t value) {
    if (!KZ_SNS_IMAGE)
        return;
    static I2cWrite w = reinterpret_cast<I2cWrite>(dlsym(RTLD_DEFAULT, "kz_isp_sim_i2c_write"));
    if (w)
        w(busOf(pipe), kSlave, reg, value);
}
uint32_t simRead(uint8_t pipe, uint32_t reg, uint32_t dflt) {
    static I2cRead r = reinterpret_cast<I2cRead>(dlsym(RTLD_DEFAULT, "kz_isp_sim_i2c_read"));
    uint32_t v = dflt;
    // A register never written reads 0: the sensor's default then.
    if (KZ_SNS_IMAGE && r && (r(busOf(pipe), kSlave, reg, &v) != 0 || v == 0))
        v = dflt;
    return v;
}

KZ_VIN_SNS_ATTR_T g_attr[KZ_SNS_TEST_PIPES];
// Exposure writes not yet handed over: {register, value}.
std::mutex g_lock;
std::vector<std::pair<uint32_t, uint32_t>> g_pending[KZ_SNS_TEST_PIPES];
void queueWrite(uint8_t pipe, uint32_t reg, uint32_t value) {
    std::lock_guard<std::mutex> g(g_lock);
    g_pending[pipe].push_back({reg, value});
}
// The gains in the registers' steps: analogue 1 to 16 in sixteenths,
// digital 1 to 4 in 64ths (steps fine enough for an AE to settle on).
float g_again[241], g_dgain[193];
const bool g_gainSteps = [] {
    for (int i = 0; i < 241; ++i)
        g_again[i] = 1.0f + static_cast<float>(i) / 16.0f;
    for (int i = 0; i < 193; ++i)
        g_dgain[i] = 1.0f + static_cast<float>(i) / 64.0f;
    return true;
}();

int32_t getId(uint8_t pipe) { return pipeOk(pipe) ? 0 : -1; }
int32_t init(uint8_t pipe, int32_t mode)
{
    kz_velarn_note("sns %s init(%u, %d)", PART, pipe, mode);
    if (!pipeOk(pipe))
        return -1;
    ++g_state.nInit[pipe];
    const KZ_VIN_SNS_ATTR_T &a = g_attr[pipe];
    if (a.nWidth && a.nHeight) {
        simWrite(pipe, kRegWidth, a.nWidth);
        simWrite(pipe, kRegHeight, a.nHeight);
        simWrite(pipe, kRegBits, a.eRawType >= 8 && a.eRawType <= 16 ? a.eRawType : 10);
        simWrite(pipe, kRegFps, a.nFrameRate ? a.nFrameRate : 30);
        simWrite(pipe, kRegExposures, a.eSnsMode >= 1 && a.eSnsMode <= 3 ? a.eSnsMode : 1);
    }
    return 0;
}
int32_t exitSns(uint8_t pipe, int32_t value)
{
    kz_velarn_note("sns %s exit(%u, %d)", PART, pipe, value);
    if (!pipeOk(pipe))
        return -1;
    --g_state.nInit[pipe];
    return 0;
}
int32_t streaming(uint8_t pipe, int32_t on)
{
    kz_velarn_note("sns %s streaming(%u, %d)", PART, pipe, on);
    if (!pipeOk(pipe))
        return -1;
    g_state.nStreaming[pipe] = on ? 1 : 0;
    simWrite(pipe, kRegStream, on ? 1 : 0);
    return 0;
}
int32_t setMode(uint8_t pipe, const KZ_VIN_SNS_ATTR_T *attr)
{
    kz_velarn_note("sns %s set_mode(%u)", PART, pipe);
    if (!pipeOk(pipe) || !attr)
        return -1;
    g_state.nFrameRate[pipe] = attr->nFrameRate;
    g_attr[pipe] = *attr;
    return 0;
}
int32_t getMode(uint8_t pipe, KZ_VIN_SNS_ATTR_T *attr)
{
    if (!pipeOk(pipe) || !attr)
        return -1;
    *attr = g_attr[pipe];
    return 0;
}
int32_t setWdr(uint8_t pipe, int32_t mode)
{
    if (!pipeOk(pipe))
        return -1;
    simWrite(pipe, kRegExposures, mode >= 1 && mode <= 3 ? static_cast<uint32_t>(mode) : 1);
    return 0;
}
int32_t testPattern(uint8_t pipe, int32_t mode, void *)
{
    if (!pipeOk(pipe))
        return -1;
    simWrite(pipe, kRegTest, mode ? 1 : 0);
    return 0;
}
int32_t setBus(uint8_t pipe, KZ_SNS_COMMBUS_T bus)
{
    kz_velarn_note("sns %s set_bus_info(%u, %d)", PART, pipe, bus.I2cDev);
    if (!pipeOk(pipe))
        return -1;
    g_state.nBusByte[pipe] = bus.I2cDev;
    return 0;
}
int32_t readReg(int32_t dev, int32_t addr)
{
    char key[32];
    snprintf(key, sizeof key, "sns%d.reg%02x", static_cast<int>(dev), static_cast<unsigned>(addr & 0xFF));
    long v = kz_board_get_int(key, -1);
    if (v >= 0)
        return static_cast<int32_t>(v);
    for (const Reg &r : kRegs)
        if (r.addr == addr)
            return r.value;
    return addr & 0xFF;
}
// The default-parameter table: the black level (slot 1) at the sensor's
// pedestal, white-balance gains of 1.0 (slot 10), a gamma curve (slot 16),
// the BT.601 RGB to YUV matrix (slot 17), the luma and chroma enhancement
// stages switched off (slots 19 to 24: sharpening, colour set, luma noise
// reduction, YC processing, chroma noise reduction, YC range) and the AE
// and AWB records (slots 25 and 26) built from the sensor's limits, the
// noise-reduction model table (slot 5, below); every other slot empty. The
// decoders fill none.
uint32_t bitsOf(uint8_t pipe) {
    const KZ_VIN_SNS_ATTR_T &a = g_attr[pipe];
    if (a.eRawType >= 8 && a.eRawType <= 16)
        return a.eRawType;
    const uint32_t b = simRead(pipe, kRegBits, SNS_SIM_DEF_BITS);
    return b >= 8 && b <= 16 ? b : SNS_SIM_DEF_BITS;
}
KZ_ISP_IQ_BLC_PARAM_T g_blc[KZ_SNS_TEST_PIPES];
// Levels are unsigned 8.12 in 20 bits: a pedestal of p codes at b bits is
// p << (20 - b). Manual mode; the auto tables hold the same level at unity
// gain so that a switch to auto mode finds a valid table.
const KZ_ISP_IQ_BLC_PARAM_T *blcOf(uint8_t pipe) {
    const uint32_t bits = bitsOf(pipe);
    uint32_t level = simRead(pipe, kRegPedestal, SNS_SIM_DEF_PEDESTAL) << (20 - bits);
    if (level > 0xFFFFFu)
        level = 0xFFFFFu;
    KZ_ISP_IQ_BLC_PARAM_T &b = g_blc[pipe];
    memset(&b, 0, sizeof b);
    b.nBlcEnable = 1;
    b.nAutoMode = 0;
    for (int i = 0; i < 4; ++i) {
        b.tManualParam.nSblRValue[i] = level;
        b.tManualParam.nSblGrValue[i] = level;
        b.tManualParam.nSblGbValue[i] = level;
        b.tManualParam.nSblBValue[i] = level;
    }
    for (KZ_ISP_IQ_BLC_AUTO_TABLE_T *t : {&b.tHcgAutoTable, &b.tLcgAutoTable}) {
        t->nGainGrpNum = 1;
        t->nExposeTimeGrpNum = 1;
        t->nGain[0] = 1024;
        t->nExposeTime[0] = 1000;
        t->nAutoSblRValue[0][0] = t->nAutoSblGrValue[0][0] = t->nAutoSblGbValue[0][0] = t->nAutoSblBValue[0][0] = level;
    }
    return &b;
}
// Unity gains, unsigned 4.8.
const KZ_ISP_IQ_WB_GAIN_PARAM_T kWbGain = {256, 256, 256, 256};
// The BT.709 transfer curve on 65 evenly spaced points (LUT mode 0),
// unsigned 8.6, rising from 0 to 16383.
KZ_ISP_IQ_GAMMA_PARAM_T makeGamma() {
    KZ_ISP_IQ_GAMMA_PARAM_T g;
    memset(&g, 0, sizeof g);
    g.nGammaEn = 1;
    for (int i = 0; i < 65; ++i) {
        const double l = i / 64.0;
        const double v = l < 0.018 ? 4.5 * l : 1.099 * std::pow(l, 0.45) - 0.099;
        const double c = std::floor(v * 16383.0 + 0.5);
        g.tGammaLut.nGammaLut[i] = static_cast<uint16_t>(c < 0 ? 0 : c > 16383 ? 16383 : c);
    }
    return g;
}
const KZ_ISP_IQ_GAMMA_PARAM_T kGamma = makeGamma();
// BT.601 studio range, coefficients x 256 (rows Y, U, V over R, G, B);
// chroma decimated horizontally by a 1-2-1 filter (taps summing to 32).
const KZ_ISP_IQ_CSC0_PARAM_T kCsc0 = {{{66, 129, 25}, {-38, -74, 112}, {112, -94, -18}}, {0, 0, 8, 16, 8, 0, 0}, 0};
// The enhancement stages present but off: the module programs its blocks
// switched off on every frame, leaving the picture as the stages before made it.
const KZ_ISP_IQ_SHP_PARAM_T kShpOff{};
const KZ_ISP_IQ_CSET_PARAM_T kCsetOff{};
const KZ_ISP_IQ_LUMA_NR_PARAM_T kLumaNrOff{};
const KZ_ISP_IQ_YCPROC_PARAM_T kYcprocOff{};
const KZ_ISP_IQ_CHROMA_NR_PARAM_T kChromaNrOff{};
const KZ_ISP_IQ_YCRT_PARAM_T kYcrtOff{};

// The noise-reduction model the part's package ships for its mode: the
// IQ_NPU default record names the board's raw model of the pipe's geometry
// and depth (the NR on, automatic mode, one LCG and one HCG entry over every
// ISO, both naming the one file). On the device the image holds the file;
// under a root prefix (a simulated board) the library writes it there when
// it is missing. No record for a mode the model cannot take (a width that
// is not a multiple of 8).
//
// A camera may configure its pipe smaller than the mode (a crop of the
// sensor's frame): on a pipe the library drives (the host gave it the
// sensor's bus) the model is the one of the pipe's size as the ISP set it up
// on the simulated board; a caller that asks for a mode's defaults without
// a pipe (the IQ file writer) gets the mode's.
typedef int (*PipeSize)(uint32_t, uint32_t *, uint32_t *);
bool drivenPipeSize(uint8_t pipe, uint32_t *width, uint32_t *height) {
    static PipeSize size = reinterpret_cast<PipeSize>(dlsym(RTLD_DEFAULT, "kz_isp_sim_pipe_size"));
    uint32_t w = 0, h = 0;
    if (g_state.nBusByte[pipe] < 0 || !size || size(pipe, &w, &h) != 0 || !w || !h)
        return false;
    *width = w;
    *height = h;
    return true;
}
KZ_ISP_IQ_NPU_PARAM_T g_npu[KZ_SNS_TEST_PIPES];
const KZ_ISP_IQ_NPU_PARAM_T *npuOf(uint8_t pipe) {
    const KZ_VIN_SNS_ATTR_T &a = g_attr[pipe];
    if (!a.nWidth || !a.nHeight)
        return nullptr;
    uint32_t w = a.nWidth, h = a.nHeight;
    drivenPipeSize(pipe, &w, &h);
    h = kz_npu_models::pipeHeight(h);
    const uint32_t bits = bitsOf(pipe);
    const std::string path = kz_npu_models::nrModelPath(w, h, bits);
    const std::string name = "nr_" + std::to_string(w) + "x" + std::to_string(h) + "_" + std::to_string(bits) + "bit";
    const kz_npu_models::Bytes model =
        kz_npu_models::rawNrModel(name, static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<uint8_t>(bits));
    if (model.empty() || (kz_root()[0] != '\0' && kz_npu_models::write(path, model) != 0))
        return nullptr;
    KZ_ISP_IQ_NPU_PARAM_T &n = g_npu[pipe];
    memset(&n, 0, sizeof n);
    n.bNrEnable = 1;
    n.bAutoMode = 1;
    n.nHdrMode = static_cast<uint8_t>(a.eSnsMode >= 1 && a.eSnsMode <= 3 ? a.eSnsMode : 1);
    n.nAutoModelNum = 2;
    for (uint8_t cg = 0; cg < 2; ++cg) {
        KZ_ISP_IQ_NPU_MODEL_T &m = n.tAutoParam.tAutoModelTable[cg];
        snprintf(m.szWbtModelName, sizeof m.szWbtModelName, "%s", name.c_str());
        snprintf(m.szModelName, sizeof m.szModelName, "%s", path.c_str());
        m.nModelByte = cg;
        m.nIsoThresholdMin = 0;
        m.nIsoThresholdMax = UINT32_MAX;
    }
    return &n;
}

// The default AE record of the part: automatic exposure within the gain
// tables' range and the integration times the sensor reports, a
// setpoint of 50 and a sensor delay of one frame: the step that reads
// frame N's statistics hands its writes over with a frame start of delay
// (kDelay), and the simulated sensor latches them for frame N + 2.
constexpr float kSetpoint = 50.0f, kTolerance = 0.06f;
constexpr uint8_t kSnsDelayFrames = 1;
IqAeParam g_ae[KZ_SNS_TEST_PIPES];
const IqAeParam *aeOf(uint8_t pipe) {
    KZ_SNS_TUNING_LIMITS_T l{};
    l.fMinAgain = 1.0f;
    l.fMaxAgain = 16.0f;
    l.fMinDgain = 1.0f;
    l.fMaxDgain = 4.0f;
    l.fMaxIspGain = 1.0f;
    l.nMinShutter = 1;
    l.nMaxShutter = 1000;
    l.fHcgRatio = 1.0f;
    l.fSetpoint = kSetpoint;
    l.fTolerance = kTolerance;
    l.nDelayFrame = kSnsDelayFrames;
    kz_sns_tuning_build_ae(&l, &g_ae[pipe]);
    return &g_ae[pipe];
}
// The default AWB record: the simulated sensor's colour response.
// (In the library's own storage: the library may be unloaded and loaded again.)
IqAwbParam g_awb;
const IqAwbParam *awbDefault() {
    static std::once_flag once;
    std::call_once(once, [] { kz_sns_tuning_build_awb(&g_awb); });
    return &g_awb;
}

int32_t getDefaults(uint8_t pipe, void *rec)
{
    if (!pipeOk(pipe) || !rec)
        return -1;
    if (!KZ_SNS_IMAGE)
        return 0;
    SnsDefaultParams *d = static_cast<SnsDefaultParams *>(rec);
    memset(d, 0, sizeof *d);
    d->pIspParam[1] = blcOf(pipe);
    d->pIspParam[5] = npuOf(pipe);
    d->pIspParam[10] = &kWbGain;
    d->pIspParam[16] = &kGamma;
    d->pIspParam[17] = &kCsc0;
    d->pIspParam[19] = &kShpOff;
    d->pIspParam[20] = &kCsetOff;
    d->pIspParam[21] = &kLumaNrOff;
    d->pIspParam[22] = &kYcprocOff;
    d->pIspParam[23] = &kChromaNrOff;
    d->pIspParam[24] = &kYcrtOff;
    d->pAeParam = aeOf(pipe);
    d->pAwbParam = awbDefault();
    return 0;
}
// The black level: the simulated sensor's pedestal (output codes), in the
// 12.4 units of the ISP's offsets.
int32_t blackLevel(uint8_t pipe, void *out)
{
    if (!pipeOk(pipe) || !out)
        return -1;
    const uint32_t v = simRead(pipe, kRegPedestal, SNS_SIM_DEF_PEDESTAL) << 4;
    memcpy(out, &v, sizeof v);
    return 0;
}
int32_t setParam(uint8_t pipe, uint32_t, uint32_t) { return pipeOk(pipe) ? 0 : -1; }
// The simulated sensor's limits and delays.
int32_t getParam(uint8_t pipe, SnsAeParam *p)
{
    if (!pipeOk(pipe) || !p)
        return -1;
    if (!KZ_SNS_IMAGE)
        return 0;
    memset(p, 0, sizeof *p);
    const KZ_VIN_SNS_ATTR_T &a = g_attr[pipe];
    p->nFrameRate = a.nFrameRate ? a.nFrameRate : 30;
    p->nHdrMode = a.eSnsMode ? static_cast<int32_t>(a.eSnsMode) : 1;
    p->nHcgLcgMode = static_cast<int32_t>(a.eSnsHcgLcg);
    for (int i = 0; i < 4; ++i) {
        p->fMinAgain[i] = 1.0f;
        p->fMaxAgain[i] = 16.0f;
        p->fMinDgain[i] = 1.0f;
        p->fMaxDgain[i] = 4.0f;
        p->nMinIntTime[i] = 1 << 10;
        p->nMaxIntTime[i] = 1000 << 10;
        p->nLinePeriod[i] = 1u << 10; // the simulated sensor integrates a line a microsecond
    }
    p->nMinratio = 1.0f;
    p->nMaxratio = 16.0f;
    p->fFrameRate = static_cast<float>(p->nFrameRate);
    p->fAgain[0] = simRead(pipe, kRegAgain, SNS_SIM_DEF_AGAIN) / 16.0f;
    p->fDgain[0] = simRead(pipe, kRegDgain, SNS_SIM_DEF_DGAIN) / 256.0f;
    p->nIntTime[0] = static_cast<int32_t>(simRead(pipe, kRegInteg, SNS_SIM_DEF_INTEG) << 10);
    return 0;
}
int32_t getGainTable(uint8_t pipe, SnsGainTable *t)
{
    if (!pipeOk(pipe) || !t)
        return -1;
    if (KZ_SNS_IMAGE) {
        t->nAgainCnt = sizeof g_again / sizeof g_again[0];
        t->pAgainTable = g_again;
        t->nDgainCnt = sizeof g_dgain / sizeof g_dgain[0];
        t->pDgainTable = g_dgain;
    }
    return 0;
}
int32_t setAgain(uint8_t pipe, SnsGainRecord *g)
{
    if (!pipeOk(pipe) || !g)
        return -1;
    queueWrite(pipe, kRegAgain, static_cast<uint32_t>(g->fGain[0] * 16.0f + 0.5f));
    return 0;
}
int32_t setDgain(uint8_t pipe, SnsGainRecord *g)
{
    if (!pipeOk(pipe) || !g)
        return -1;
    queueWrite(pipe, kRegDgain, static_cast<uint32_t>(g->fGain[0] * 256.0f + 0.5f));
    return 0;
}
// The status in the low word. The record's time is in microseconds with 10
// fraction bits; the simulated sensor integrates one line a microsecond
// (its limits above), so the register takes the rounded microseconds.
uint64_t setShutter(uint8_t pipe, SnsShutterRecord *s)
{
    if (!pipeOk(pipe) || !s)
        return UINT32_MAX;
    queueWrite(pipe, kRegInteg, (s->nIntTime[0] + 512u) >> 10);
    return 0;
}
int32_t setLcgHcg(uint8_t pipe, int32_t mode, float *)
{
    if (!pipeOk(pipe))
        return -1;
    queueWrite(pipe, kRegHcg, mode == 0 ? 1 : 0);
    return 0;
}
int32_t setFps(uint8_t pipe, void *, float fps)
{
    if (!pipeOk(pipe))
        return -1;
    if (fps > 0)
        simWrite(pipe, kRegFps, static_cast<uint32_t>(fps + 0.5f));
    return 0;
}
// The queued writes into the register sync record; -1 when none is new.
int32_t updateSnsReg(uint8_t pipe, void *rec)
{
    if (!pipeOk(pipe) || !rec)
        return -1;
    std::lock_guard<std::mutex> g(g_lock);
    if (g_pending[pipe].empty())
        return -1;
    SnsRegSyncRecord *r = static_cast<SnsRegSyncRecord *>(rec);
    memset(r, 0, sizeof *r);
    r->nBus = busOf(pipe);
    r->nSlaveAddr = kSlave;
    for (const auto &w : g_pending[pipe]) {
        if (r->nNum == KZ_SNS_REG_SYNC_ENTRIES)
            break;
        r->tEntry[r->nNum++] = {w.first, w.second, kDelay, 0};
    }
    g_pending[pipe].clear();
    return 0;
}
int32_t getSlowShutter(uint8_t pipe, SnsSlowShutterParam *) { return pipeOk(pipe) ? 0 : -1; }

} // namespace

extern "C" {

KZ_API KZ_SNS_OBJ_T KZ_CAT(gSns, KZ_SNS_PART, Obj) = {
    getId,   init,    exitSns,    streaming, setMode,    getMode, setWdr,         nullptr, testPattern, nullptr,
    setBus,  nullptr, readReg,    getDefaults, blackLevel, setParam, getParam,     getGainTable, setAgain, nullptr,
    setDgain, nullptr, setShutter, nullptr,  setLcgHcg,  setFps,  getSlowShutter, updateSnsReg,
};

KZ_API KZ_SNS_TEST_STATE_T *KZ_CAT(gSns, KZ_SNS_PART, State) = &g_state;

} // extern "C"
