// A sensor driver library for the host: the 28 operations of the sensor
// object, each recorded in the video-input stand-in's call log; the
// set-bus-info byte is kept per pipe and register reads answer from the
// simulated board's state (key "sns<device>.reg<address as two hex digits>",
// e.g. "sns1.reg40", a decimal value), else from a table.
// Built once per part with KZ_SNS_PART set to its name.
#include <cstdio>
#include <cstring>

#include "kz_board.h"

#include "kz_sns_testlib.h"
#include "kz_velarn.h"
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

int32_t getId(uint8_t pipe) { return pipeOk(pipe) ? 0 : -1; }
int32_t init(uint8_t pipe, int32_t mode)
{
    kz_velarn_note("sns %s init(%u, %d)", PART, pipe, mode);
    if (!pipeOk(pipe))
        return -1;
    ++g_state.nInit[pipe];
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
    return 0;
}
int32_t setMode(uint8_t pipe, const KZ_VIN_SNS_ATTR_T *attr)
{
    kz_velarn_note("sns %s set_mode(%u)", PART, pipe);
    if (!pipeOk(pipe) || !attr)
        return -1;
    g_state.nFrameRate[pipe] = attr->nFrameRate;
    return 0;
}
int32_t getMode(uint8_t pipe, KZ_VIN_SNS_ATTR_T *attr) { return pipeOk(pipe) && attr ? 0 : -1; }
int32_t setWdr(uint8_t pipe, int32_t) { return pipeOk(pipe) ? 0 : -1; }
int32_t testPattern(uint8_t pipe, int32_t, void *) { return pipeOk(pipe) ? 0 : -1; }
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
int32_t pipePtr(uint8_t pipe, void *) { return pipeOk(pipe) ? 0 : -1; }
int32_t setParam(uint8_t pipe, uint32_t, uint32_t) { return pipeOk(pipe) ? 0 : -1; }
int32_t getParam(uint8_t pipe, SnsAeParam *) { return pipeOk(pipe) ? 0 : -1; }
int32_t getGainTable(uint8_t pipe, SnsGainTable *) { return pipeOk(pipe) ? 0 : -1; }
int32_t setGain(uint8_t pipe, SnsGainRecord *) { return pipeOk(pipe) ? 0 : -1; }
uint64_t setShutter(uint8_t pipe, SnsShutterRecord *) { return pipeOk(pipe) ? 0 : UINT32_MAX; }
int32_t setLcgHcg(uint8_t pipe, int32_t, float *) { return pipeOk(pipe) ? 0 : -1; }
int32_t setFps(uint8_t pipe, void *, float) { return pipeOk(pipe) ? 0 : -1; }
int32_t getSlowShutter(uint8_t pipe, SnsSlowShutterParam *) { return pipeOk(pipe) ? 0 : -1; }

} // namespace

extern "C" {

KZ_API KZ_SNS_OBJ_T KZ_CAT(gSns, KZ_SNS_PART, Obj) = {
    getId,   init,    exitSns,    streaming, setMode,    getMode, setWdr,         nullptr, testPattern, nullptr,
    setBus,  nullptr, readReg,    pipePtr,   pipePtr,    setParam, getParam,     getGainTable, setGain,  nullptr,
    setGain, nullptr, setShutter, nullptr,   setLcgHcg,  setFps,  getSlowShutter, pipePtr,
};

KZ_API KZ_SNS_TEST_STATE_T *KZ_CAT(gSns, KZ_SNS_PART, State) = &g_state;

} // extern "C"
