// A started video-input pipe on the simulated sensor for the benchmarks:
// the sensor object that drives simulated sensor `pipe` over its bus, the
// attribute records of a linear pipe (raw through the back end, or the
// decoder's YUV with the IFE and ITP bypassed), and the clocks.
#pragma once

#include <time.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "../tests/vin/vin_npu_record.h"
#include "kz_bench_util.h"
#include "kz_isp_hal.h"
#include "kz_isp_sim.h"
#include "kz_isp_vin.h"
#include "kz_sns_sim_regs.h"
#include "kz_sys.h"

namespace kzbenchpipe {

inline KZ_VIN_SNS_ATTR_T g_attr[KZ_VIN_MAX_PIPE]{};

inline int32_t snsInit(uint8_t pipe, int32_t) {
    const KZ_VIN_SNS_ATTR_T &a = g_attr[pipe];
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_WIDTH, a.nWidth);
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_HEIGHT, a.nHeight);
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_BITS, 10);
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_FPS, a.nFrameRate);
    return 0;
}
inline int32_t snsExit(uint8_t, int32_t) { return 0; }
inline int32_t snsStream(uint8_t pipe, int32_t on) {
    return kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_STREAM, on ? 1 : 0);
}
inline int32_t snsSetMode(uint8_t pipe, const KZ_VIN_SNS_ATTR_T *a) {
    g_attr[pipe] = *a;
    return 0;
}
inline int32_t snsGetMode(uint8_t pipe, KZ_VIN_SNS_ATTR_T *a) {
    *a = g_attr[pipe];
    return 0;
}
inline int32_t snsBus(uint8_t, KZ_SNS_COMMBUS_T) { return 0; }
inline int32_t snsDefaults(uint8_t, void *) { return 0; }
inline int32_t snsBlack(uint8_t, void *out) {
    const uint32_t pedestal = 64;
    memcpy(out, &pedestal, sizeof pedestal);
    return 0;
}

inline double threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}
inline double wall() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

inline KZ_SNS_OBJ_T sensorObject() {
    KZ_SNS_OBJ_T o{};
    o.pfn_sensor_init = snsInit;
    o.pfn_sensor_exit = snsExit;
    o.pfn_sensor_set_streaming = snsStream;
    o.pfn_sensor_set_mode = snsSetMode;
    o.pfn_sensor_get_mode = snsGetMode;
    o.pfn_sensor_set_bus_info = snsBus;
    o.pfn_sensor_get_default_params = snsDefaults;
    o.pfn_sensor_get_black_level = snsBlack;
    return o;
}

// The board's noise-reduction model of a pipe's size in the sensor's table
// (its file under the current root), which a started image pipe loads.
inline uint32_t g_nrSize[KZ_VIN_MAX_PIPE][2]{};
inline KZ_ISP_IQ_NPU_PARAM_T g_nr[KZ_VIN_MAX_PIPE]{};
inline int32_t nrDefaults(uint8_t pipe, void *table) {
    if (kzvinnpu::boardNrRecord(g_nr[pipe], g_nrSize[pipe][0], g_nrSize[pipe][1], 1))
        static_cast<SnsDefaultParams *>(table)->pIspParam[5] = &g_nr[pipe];
    return 0;
}

struct PipeSetup {
    uint8_t pipe = 0;
    uint32_t w = 1920, h = 1080, fps = 30;
    uint32_t runMode = 1; // 0 through the NPU path
    bool decoder = false; // YUV from a video decoder, IFE and ITP bypassed
    // The sensor's default records (the ISP parameter table) name the
    // board's noise-reduction model of the pipe; the NPU must be up.
    bool nrModel = false;
};

// The library (once) and the pipe up to streaming.
inline bool up(const PipeSetup &s) {
    static KZ_SNS_OBJ_T obj[KZ_VIN_MAX_PIPE];
    obj[s.pipe] = sensorObject();
    if (s.nrModel) {
        g_nrSize[s.pipe][0] = s.w;
        g_nrSize[s.pipe][1] = s.h;
        obj[s.pipe].pfn_sensor_get_default_params = nrDefaults;
    }
    const uint32_t w = s.w, h = s.h;
    KZ_VIN_SNS_ATTR_T a{w, h, s.fps, 1, s.decoder ? 20u : 10u, 0, 0, 0, 2};
    KZ_VIN_DEV_ATTR_T d{};
    d.bImgDataEnable = 1;
    d.eSnsType = s.decoder ? 1 : 0;
    d.eSnsMode = 1;
    d.ePixelFmt = s.decoder ? 4 : 17;
    d.tDevImgRgn = {0, 0, w, h};
    KZ_VIN_DEV_BIND_PIPE_T b{};
    b.nNum = 1;
    b.nPipeId[0] = s.pipe;
    KZ_VIN_CHN_ATTR_T c{};
    c.tChnAttr[0] = {1, w, h, (w + 15) & ~15u, s.decoder ? 4u : 1u, 2, 0};
    KZ_VIN_PIPE_ATTR_T p{};
    p.nWidth = w;
    p.nHeight = h;
    p.ePxlFmt = s.decoder ? 4 : 17;
    p.eSnsMode = 1;
    if (s.decoder) {
        p.ePipeDataSrc = 1;
        p.tBypass |= KZ_VIN_BYPASS_IFE | KZ_VIN_BYPASS_ITP;
    }
    if (!isp_fw_vin_ctx() && KZ_VIN_Init() != 0)
        return false;
    const uint8_t q = s.pipe;
    if (KZ_VIN_Create(q) != 0 || KZ_VIN_RegisterSensor(q, &obj[q]) != 0 || KZ_VIN_SetRunMode(q, s.runMode) != 0 ||
        KZ_VIN_SetSnsAttr(q, &a) != 0 || KZ_VIN_OpenSnsClk(q, q, 24000000) != 0 || KZ_VIN_SetDevAttr(q, &d) != 0 ||
        KZ_VIN_SetDevBindPipe(q, &b) != 0 || KZ_VIN_SetChnAttr(q, &c) != 0 || KZ_VIN_SetPipeAttr(q, &p) != 0 ||
        KZ_ISP_Open(q) != 0 || KZ_VIN_Start(q) != 0)
        return false;
    // A decoder's pictures go past the IFE and ITP: they come out of the
    // device's raw dump as sensor frames.
    const KZ_VIN_DUMP_ATTR_T dump{1, 2};
    if ((s.decoder && KZ_VIN_SetPipeFrameSource(q, 0, 1) != 0) || KZ_VIN_EnableDev(q) != 0 ||
        (s.decoder && KZ_VIN_SetSnsDumpAttr(q, &dump) != 0) || KZ_VIN_StreamOn(q) != 0)
        return false;
    // No local tone mapping module programs the histogram windows yet: the
    // step's histogram request would wait out its 200 ms for one.
    uint8_t key[4];
    if (KZ_ISP_GetModuleControl(q, key) == 0) {
        key[1] = static_cast<uint8_t>(key[1] & ~0x80u);
        kz_cam_pdb_set_pipe_ctrl(q, key);
    }
    return true;
}

inline void down(uint8_t pipe) {
    KZ_VIN_StreamOff(pipe);
    KZ_VIN_Stop(pipe);
    KZ_VIN_DisableDev(pipe);
    KZ_ISP_Close(pipe);
    KZ_VIN_Destory(pipe);
    KZ_VIN_UnRegisterSensor(pipe);
    KZ_VIN_CloseSnsClk(pipe);
}

// Every pipe down, the library and the device reset.
inline void downAll() {
    for (uint8_t p = 0; p < KZ_VIN_MAX_PIPE; ++p)
        if (isp_fw_vin_pipe(p))
            down(p);
    KZ_VIN_Deinit();
    kz_isp_sim_reset();
}

// A benchmark program's main: the system library and a common pool of
// `blocks` blocks of a 3840 x 2160 frame at 16 bits a sample, the named
// benchmarks, then `summary` over their figures.
inline int benchMain(int argc, char **argv, uint32_t blocks,
                     const std::function<void(const kzbench::Collector &)> &summary) {
    KZ_SYS_Init();
    KZ_POOL_FLOORPLAN_T plan{};
    plan.CommPool[0].u64MetaSize = 4096;
    plan.CommPool[0].u64BlkSize = 3840ull * 2160 * 2;
    plan.CommPool[0].u32BlkCnt = blocks;
    if (KZ_POOL_SetConfig(&plan) != 0 || KZ_POOL_Init() != 0) {
        std::fprintf(stderr, "the pools did not come up\n");
        return 1;
    }
    std::vector<char *> args(argv, argv + argc);
    const int rc = kzbench::runBenchmarks(args, 1, summary);
    KZ_POOL_Exit();
    KZ_SYS_Deinit();
    return rc;
}

} // namespace kzbenchpipe
