// Arbitrary public attribute records and calls in an arbitrary order on the
// simulated sensor and ISP: the input names the calls, their pipes, devices
// and arguments, and the bytes of the records they pass. Every call returns
// a code; no call leaves a pipe busy; the teardown gives back every pool
// block and every NPU task context.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kz_isp_fw_hdrnr_testing.h"
#include "kz_isp_hal.h"
#include "kz_isp_sim.h"
#include "kz_isp_vin.h"
#include "kz_sns_sim_regs.h"
#include "kz_sys.h"

namespace {

// Turns each fuzz input into a run of up to 64 library calls against a simulated sensor, whose
// callbacks set its size and streaming through simulated I2C registers. Records start from working
// values and have a span overwritten from the input, so calls can get past the first checks and
// still meet odd fields. After each call pipes 0 and 1 are checked for being busy. At the end the
// pipes are brought down by their state, and the task and pool counters must be back at zero. A
// broken rule aborts, which the fuzzer reports as a crash.
constexpr uint32_t kW = 320, kH = 240;

int32_t snsInit(uint8_t pipe, int32_t) {
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_WIDTH, kW);
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_HEIGHT, kH);
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_BITS, 10);
    return 0;
}
int32_t snsExit(uint8_t, int32_t) { return 0; }
// Any non-zero request becomes 1 in the stream register, and the result of the write is what the
// library sees.
int32_t snsStream(uint8_t pipe, int32_t on) {
    return kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_STREAM, on ? 1 : 0);
}
KZ_VIN_SNS_ATTR_T g_mode[KZ_VIN_MAX_PIPE];
int32_t snsSetMode(uint8_t pipe, const KZ_VIN_SNS_ATTR_T *a) {
    // The modulo keeps every pipe number inside the table; the getter uses the same index, so it
    // reads back what was set for that pipe.
    g_mode[pipe % KZ_VIN_MAX_PIPE] = *a;
    return 0;
}
int32_t snsGetMode(uint8_t pipe, KZ_VIN_SNS_ATTR_T *a) {
    *a = g_mode[pipe % KZ_VIN_MAX_PIPE];
    return 0;
}
int32_t snsPattern(uint8_t, int32_t, void *) { return 0; }
int32_t snsBus(uint8_t, KZ_SNS_COMMBUS_T) { return 0; }
int32_t snsDefaults(uint8_t, void *) { return 0; }
// Writes four bytes, the value 64 << 4 = 1024, so out must have room for a uint32_t; memcpy asks
// for no alignment.
int32_t snsBlack(uint8_t, void *out) {
    const uint32_t v = 64 << 4;
    memcpy(out, &v, sizeof v);
    return 0;
}

// The object starts zeroed, so a callback not assigned here stays null.
KZ_SNS_OBJ_T sensorObject() {
    KZ_SNS_OBJ_T o{};
    o.pfn_sensor_init = snsInit;
    o.pfn_sensor_exit = snsExit;
    o.pfn_sensor_set_streaming = snsStream;
    o.pfn_sensor_set_mode = snsSetMode;
    o.pfn_sensor_get_mode = snsGetMode;
    o.pfn_sensor_set_test_pattern = snsPattern;
    o.pfn_sensor_set_bus_info = snsBus;
    o.pfn_sensor_get_default_params = snsDefaults;
    o.pfn_sensor_get_black_level = snsBlack;
    return o;
}
// Lives as long as the program, so its address stays valid across calls and inputs.
const KZ_SNS_OBJ_T kObj = sensorObject();

// Sane records of a small linear pipe, which the input may overwrite.
KZ_VIN_SNS_ATTR_T snsAttr() {
    KZ_VIN_SNS_ATTR_T a{};
    a.nWidth = kW;
    a.nHeight = kH;
    a.nFrameRate = 30;
    a.eSnsMode = 1;
    a.eRawType = 10;
    return a;
}
KZ_VIN_DEV_ATTR_T devAttr() {
    KZ_VIN_DEV_ATTR_T d{};
    d.bImgDataEnable = 1;
    d.eSnsMode = 1;
    d.ePixelFmt = 17;
    d.tDevImgRgn = {0, 0, kW, kH};
    return d;
}
KZ_VIN_CHN_ATTR_T chnAttr() {
    KZ_VIN_CHN_ATTR_T c{};
    // Three enabled outputs, each half the size of the one before: 320x240, 160x120 and 80x60.
    const uint32_t sizes[3][2] = {{kW, kH}, {kW / 2, kH / 2}, {kW / 4, kH / 4}};
    for (int i = 0; i < 3; ++i) {
        c.tChnAttr[i].bEnable = 1;
        c.tChnAttr[i].nWidth = sizes[i][0];
        c.tChnAttr[i].nHeight = sizes[i][1];
        // Rounds the width up to a multiple of 16. The three widths used here already are, so they
        // stay 320, 160 and 80; a width of 100 would give 112.
        c.tChnAttr[i].nWidthStride = (sizes[i][0] + 15) & ~15u;
        c.tChnAttr[i].eImgFormat = 1;
        c.tChnAttr[i].nDepth = 3;
    }
    return c;
}
KZ_VIN_PIPE_ATTR_T pipeAttr() {
    KZ_VIN_PIPE_ATTR_T p{};
    p.nWidth = kW;
    p.nHeight = kH;
    p.ePxlFmt = 17;
    p.eSnsMode = 1;
    return p;
}

// The input read front to back; zeros past its end.
struct Input {
    const uint8_t *p;
    size_t left;
    uint8_t u8() {
        if (!left)
            return 0;
        --left;
        return *p++;
    }
    // Past the end of the input this is false, so an exhausted input passes null records and takes
    // the second branch of each choice.
    bool flag() { return u8() & 1; }
    uint32_t u32() {
        // Lowest byte first: the bytes 01 02 00 00 give 0x0201 = 513.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(u8()) << (8 * i);
        return v;
    }
};

// A record: the sane one with a span of its bytes replaced by the input's
// (a length byte and an offset byte first).
template <typename T> T record(Input &in, T r) {
    // The + 1 in both lines allows a span up to the whole record, keeps the divisors above zero
    // and the span inside the record. For a 100-byte record, length byte 110 gives n = 9 and
    // offset byte 200 gives 200 % 92 = 16, so bytes 16 to 24 are replaced. A length of 0 leaves
    // the record as it was.
    const size_t n = in.u8() % (sizeof r + 1);
    const size_t at = in.u8() % (sizeof r - n + 1);
    uint8_t *b = reinterpret_cast<uint8_t *>(&r) + at;
    for (size_t i = 0; i < n; ++i)
        b[i] = in.u8();
    return r;
}

// Aborting makes the fuzzer keep the input. The call number is the index in the loop, or -1 for a
// check outside it.
[[noreturn]] void fault(const char *what, int call) {
    fprintf(stderr, "vin_attr_fuzz: %s (call %d)\n", what, call);
    abort();
}

// A pipe that does not exist reads as state 0 and not busy, so callers that must tell it from a
// real state 0 look the pipe up themselves.
uint32_t stateOf(uint8_t pipe, bool *busy) {
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    IspFsmState s{};
    if (p)
        _isp_fsm_state_get(p->pFsm, &s);
    *busy = p && s.busy != 0;
    return p ? s.state : 0;
}

// Back down to a destroyed pipe from wherever it is.
void down(uint8_t pipe) {
    bool busy;
    // The state is read once and decides all the steps below, though they change it as they run.
    // State 6 goes through every step, from stream off to clock off; state 2 is only destroyed and
    // has its clock closed.
    const uint32_t s = stateOf(pipe, &busy);
    if (!isp_fw_vin_pipe(pipe))
        return;
    if (s == 6)
        KZ_VIN_StreamOff(pipe);
    if (s >= 5) {
        KZ_VIN_Stop(pipe);
        KZ_VIN_DisableDev(pipe);
    }
    if (s >= 4)
        KZ_ISP_Close(pipe);
    if (s == 2 || s >= 4)
        KZ_VIN_Destory(pipe);
    KZ_VIN_CloseSnsClk(pipe);
}

// Runs both as a call in the middle of an input and at its end, so it must cope with a library
// that was never initialised or is already closed: without a context only the transmitters are
// closed.
void teardown() {
    for (uint8_t tx = 0; tx < 2; ++tx)
        KZ_VIN_TxClose(tx);
    if (isp_fw_vin_ctx()) {
        // Covers every pipe, not just 0 and 1, because a pipe byte in the input can name the
        // others.
        for (uint8_t p = 0; p < KZ_VIN_MAX_PIPE; ++p) {
            down(p);
            if (isp_fw_vin_pipe(p))
                KZ_VIN_UnRegisterSensor(p);
        }
        // With all pipes brought down and their sensors unregistered, closing has to succeed; a
        // refusal counts as a finding.
        if (KZ_VIN_Deinit() != 0)
            fault("the library did not close", -1);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The device paths of the simulated board under a root of this run.
    char root[] = "/tmp/vin_attr_fuzz.XXXXXX";
    // mkdtemp writes the final name into the array, which is why it is a local array and not a
    // pointer to a literal.
    if (!mkdtemp(root))
        abort();
    // setenv copies the text, so the local array may go away. This runs before the first input,
    // and so before the first library call made for one.
    setenv("KZ_ROOT", root, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kz_isp_sim_reset();
    kz_isp_sim_sensor_reset();
    kz_isp_sim_manual(~0u, 1);
    kz_isp_fw_hdrnr_reset();
    // A failed setup says nothing about the input, so it stops the run here without going through
    // fault.
    if (KZ_SYS_Init() != 0)
        abort();
    KZ_POOL_FLOORPLAN_T plan{};
    // One common pool of 32 blocks of 256 KiB, 8 MiB in all, set before KZ_POOL_Init brings the
    // pools up.
    plan.CommPool[0].u64MetaSize = 4096;
    plan.CommPool[0].u64BlkSize = 256 * 1024;
    plan.CommPool[0].u32BlkCnt = 32;
    if (KZ_POOL_SetConfig(&plan) != 0 || KZ_POOL_Init() != 0)
        abort();

    // Each call: a selector byte (bit 7: a pipe byte follows, else bit 5
    // names pipe 0 or 1; bit 6: a device byte follows, else the pipe's own),
    // the call's number (modulo 24), then its arguments.
    Input in{data, size};
    // The limit of 64 bounds the time spent on a long input. A call that starts with the last
    // bytes still runs, with zeros for what it lacks.
    for (int i = 0; i < 64 && in.left > 0; ++i) {
        const uint8_t sel = in.u8();
        // For example, the bytes 20 02 name pipe 1, device 1 and call 2, which is
        // KZ_VIN_Create(1).
        const uint8_t pipe = sel & 0x80 ? in.u8() : (sel >> 5) & 1;
        const uint8_t dev = sel & 0x40 ? in.u8() : pipe;
        switch (in.u8() % 24) {
        case 0: KZ_VIN_Init(); break;
        case 1: teardown(); break;
        case 2: KZ_VIN_Create(pipe); break;
        case 3: KZ_VIN_Destory(pipe); break;
        case 4: KZ_VIN_RegisterSensor(pipe, in.flag() ? &kObj : nullptr); break;
        case 5: {
            // The record is read before the flag, so the call uses up the same bytes whether it
            // then passes the record or null.
            const KZ_VIN_SNS_ATTR_T a = record(in, snsAttr());
            KZ_VIN_SetSnsAttr(pipe, in.flag() ? &a : nullptr);
            break;
        }
        case 6: {
            const KZ_VIN_DEV_ATTR_T a = record(in, devAttr());
            KZ_VIN_SetDevAttr(dev, in.flag() ? &a : nullptr);
            break;
        }
        case 7: {
            const KZ_VIN_CHN_ATTR_T a = record(in, chnAttr());
            KZ_VIN_SetChnAttr(pipe, in.flag() ? &a : nullptr);
            break;
        }
        case 8: {
            const KZ_VIN_PIPE_ATTR_T a = record(in, pipeAttr());
            KZ_VIN_SetPipeAttr(pipe, in.flag() ? &a : nullptr);
            break;
        }
        case 9: {
            KZ_VIN_DEV_BIND_PIPE_T b{};
            b.nNum = 1;
            b.nPipeId[0] = pipe;
            // The span may also replace the count and the pipe numbers, so the bind call meets
            // values out of range.
            b = record(in, b);
            KZ_VIN_SetDevBindPipe(dev, &b);
            break;
        }
        case 10: KZ_VIN_SetRunMode(pipe, in.u32()); break;
        case 11: {
            // Read into a local first: the order in which function arguments are evaluated is not
            // fixed, and the same input must always make the same call.
            const uint32_t index = in.u32();
            KZ_VIN_SetPipeFrameSource(pipe, index, in.u32());
            break;
        }
        case 12: KZ_ISP_Open(pipe); break;
        case 13: KZ_ISP_Close(pipe); break;
        case 14: KZ_VIN_Start(pipe); break;
        case 15: KZ_VIN_Stop(pipe); break;
        case 16: in.flag() ? KZ_VIN_StreamOn(pipe) : KZ_VIN_StreamOff(pipe); break;
        case 17: in.flag() ? KZ_VIN_EnableDev(dev) : KZ_VIN_DisableDev(dev); break;
        case 18: {
            const uint8_t clk = in.u8();
            KZ_VIN_OpenSnsClk(pipe, clk, in.u32());
            break;
        }
        case 19: {
            // Braces evaluate from left to right, so both reads can stand in one line here.
            KZ_VIN_DUMP_ATTR_T d{in.u32(), in.u32()};
            in.flag() ? KZ_VIN_SetSnsDumpAttr(dev, &d) : KZ_VIN_SetPipeDumpAttr(pipe, &d);
            break;
        }
        case 20: {
            const KZ_VIN_TX_ATTR_T t = record(in, KZ_VIN_TX_ATTR_T{1, 1, kW, kH, 2, 600});
            in.flag() ? KZ_VIN_TxOpen(dev, &t) : KZ_VIN_TxClose(dev);
            break;
        }
        case 21: {
            KZ_VIN_CHN_ATTR_T c{};
            KZ_VIN_PIPE_ATTR_T p{};
            KZ_VIN_DEV_STATE_T s{};
            KZ_VIN_SNS_ATTR_T a{};
            KZ_VIN_DEV_ATTR_T d{};
            KZ_VIN_GetChnAttr(pipe, &c);
            KZ_VIN_GetPipeAttr(pipe, &p);
            KZ_VIN_GetSnsAttr(pipe, &a);
            KZ_VIN_GetDevAttr(dev, &d);
            KZ_VIN_QueryDevState(dev, &s);
            break;
        }
        case 22: {
            // A frame that is there now or never: no wait.
            KZ_VIDEO_FRAME_T f{};
            const uint8_t chn = in.u8();
            // Only a frame that was handed out is given back; keeping it would hold its block past
            // the final pool check.
            if (KZ_VIN_GetYuvFrame(pipe, chn, &f, 0) == 0)
                KZ_VIN_ReleaseYuvFrame(pipe, chn, &f);
            break;
        }
        case 23: KZ_VIN_UnRegisterSensor(pipe); break;
        }
        // Checked after each call so that the message names the call at fault; these are the two
        // pipes a selector can name without a pipe byte.
        for (uint8_t p = 0; p < 2; ++p) {
            bool busy;
            stateOf(p, &busy);
            if (busy)
                fault("a call left a pipe busy", i);
        }
    }
    teardown();
    kz_isp_fw_hdrnr_counters_t h{};
    // Read after the teardown, when no pipe should hold a task, context or buffer any more.
    kz_isp_fw_hdrnr_counters(&h);
    if (h.tasks || h.contexts || h.buffers)
        fault("NPU task contexts left after the teardown", -1);
    kz_isp_sim_reset();
    KZ_SYS_USAGE_T u{};
    KZ_SYS_GetUsage(&u);
    // Has to come before KZ_POOL_Exit, while the pools and their block count still exist.
    if (u.u32PoolBlocks != 0)
        fault("pool blocks left after the teardown", -1);
    // Undone in the reverse order of the setup, so that the next input can initialise both again.
    KZ_POOL_Exit();
    KZ_SYS_Deinit();
    return 0;
}
