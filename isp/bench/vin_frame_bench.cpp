// One frame of a started video-input pipe on the simulated sensor at
// 1920 x 1080 and 3840 x 2160, 30 fps: the sensor's frame (the simulated
// device's own work, timed apart), the end-of-frame dispatch to the back
// end, KZ_ISP_Run and a YUV get and release of channel 0, beside the frame
// budget; and the CPU time per frame of the library's side alone (the
// caller's thread in KZ_ISP_Run, the get and the release).
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kz_bench_util.h"
#include "kz_isp_hal.h"
#include "kz_isp_sim.h"
#include "kz_isp_vin.h"
#include "kz_sns_sim_regs.h"
#include "kz_sys.h"

namespace {

KZ_VIN_SNS_ATTR_T g_attr{};

int32_t snsInit(uint8_t pipe, int32_t) {
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_WIDTH, g_attr.nWidth);
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_HEIGHT, g_attr.nHeight);
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_BITS, 10);
    kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_FPS, 30);
    return 0;
}
int32_t snsExit(uint8_t, int32_t) { return 0; }
int32_t snsStream(uint8_t pipe, int32_t on) {
    return kz_isp_sim_i2c_write(pipe, SNS_SIM_I2C_ADDR, SNS_SIM_REG_STREAM, on ? 1 : 0);
}
int32_t snsSetMode(uint8_t, const KZ_VIN_SNS_ATTR_T *a) {
    g_attr = *a;
    return 0;
}
int32_t snsGetMode(uint8_t, KZ_VIN_SNS_ATTR_T *a) {
    *a = g_attr;
    return 0;
}
int32_t snsBus(uint8_t, KZ_SNS_COMMBUS_T) { return 0; }
int32_t snsDefaults(uint8_t, void *) { return 0; }
int32_t snsBlack(uint8_t, void *out) {
    const uint32_t pedestal = 64;
    memcpy(out, &pedestal, sizeof pedestal);
    return 0;
}

double threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}
double wall() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

bool up(uint32_t w, uint32_t h) {
    KZ_SNS_OBJ_T o{};
    o.pfn_sensor_init = snsInit;
    o.pfn_sensor_exit = snsExit;
    o.pfn_sensor_set_streaming = snsStream;
    o.pfn_sensor_set_mode = snsSetMode;
    o.pfn_sensor_get_mode = snsGetMode;
    o.pfn_sensor_set_bus_info = snsBus;
    o.pfn_sensor_get_default_params = snsDefaults;
    o.pfn_sensor_get_black_level = snsBlack;
    KZ_VIN_SNS_ATTR_T s{w, h, 30, 1, 10, 0, 0, 0, 2};
    KZ_VIN_DEV_ATTR_T d{};
    d.bImgDataEnable = 1;
    d.eSnsMode = 1;
    d.ePixelFmt = 17;
    d.tDevImgRgn = {0, 0, w, h};
    KZ_VIN_DEV_BIND_PIPE_T b{};
    b.nNum = 1;
    KZ_VIN_CHN_ATTR_T c{};
    c.tChnAttr[0] = {1, w, h, (w + 15) & ~15u, 1, 2, 0};
    KZ_VIN_PIPE_ATTR_T p{};
    p.nWidth = w;
    p.nHeight = h;
    p.ePxlFmt = 17;
    p.eSnsMode = 1;
    return KZ_VIN_Init() == 0 && KZ_VIN_Create(0) == 0 && KZ_VIN_RegisterSensor(0, &o) == 0 &&
           KZ_VIN_SetRunMode(0, 1) == 0 && KZ_VIN_SetSnsAttr(0, &s) == 0 && KZ_VIN_OpenSnsClk(0, 0, 24000000) == 0 &&
           KZ_VIN_SetDevAttr(0, &d) == 0 && KZ_VIN_SetDevBindPipe(0, &b) == 0 && KZ_VIN_SetChnAttr(0, &c) == 0 &&
           KZ_VIN_SetPipeAttr(0, &p) == 0 && KZ_ISP_Open(0) == 0 && KZ_VIN_Start(0) == 0 && KZ_VIN_EnableDev(0) == 0 &&
           KZ_VIN_StreamOn(0) == 0;
}

void down() {
    KZ_VIN_StreamOff(0);
    KZ_VIN_Stop(0);
    KZ_VIN_DisableDev(0);
    KZ_ISP_Close(0);
    KZ_VIN_Destory(0);
    KZ_VIN_UnRegisterSensor(0);
    KZ_VIN_CloseSnsClk(0);
    KZ_VIN_Deinit();
    kz_isp_sim_reset();
}

struct Figures {
    double frame = -1, device = -1, libCpu = -1;
    std::string why;
} g_fig[2];

// Arguments: width, height. Manual time: the whole frame; counters: the
// device's part and the library's CPU time, per frame.
void BM_FrameStep(benchmark::State &state) {
    const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
    Figures &fig = g_fig[w > 2000 ? 1 : 0];
    if (!up(w, h)) {
        fig.why = "the pipe did not come up";
        state.SkipWithError(fig.why.c_str());
        down();
        return;
    }
    // No local tone mapping module programs the histogram windows yet: the
    // step's histogram request would wait out its 200 ms for one.
    uint8_t key[4];
    if (KZ_ISP_GetModuleControl(0, key) == 0) {
        key[1] = static_cast<uint8_t>(key[1] & ~0x80u);
        kz_cam_pdb_set_pipe_ctrl(0, key);
    }
    double dev = 0, cpu = 0, all = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const double t0 = wall();
        if (kz_isp_sim_frame(0) < 1) {
            fig.why = "the sensor gave no frame";
            state.SkipWithError(fig.why.c_str());
            break;
        }
        const double t1 = wall(), c0 = threadCpu();
        KZ_VIDEO_FRAME_T f{};
        // Every wait has its deadline: the step's 1100 ms, the get's 1000 ms.
        if (KZ_ISP_Run(0) != 0 || KZ_VIN_GetYuvFrame(0, 0, &f, 1000) != 0) {
            fig.why = "no YUV frame within its deadline";
            state.SkipWithError(fig.why.c_str());
            break;
        }
        KZ_VIN_ReleaseYuvFrame(0, 0, &f);
        const double c1 = threadCpu(), t2 = wall();
        state.SetIterationTime(t2 - t0);
        dev += t1 - t0;
        cpu += c1 - c0;
        all += t2 - t0;
        ++n;
    }
    if (n > 0) {
        fig.frame = all / n;
        fig.device = dev / n;
        fig.libCpu = cpu / n;
        state.counters["device_ms"] = dev / n * 1e3;
        state.counters["lib_cpu_ms"] = cpu / n * 1e3;
    }
    down();
}

BENCHMARK(BM_FrameStep)->Args({1920, 1080})->Args({3840, 2160})->UseManualTime()->Unit(benchmark::kMillisecond);

void printSummary(const kzbench::Collector &) {
    const double budget = 1e3 / 30;
    const char *sizes[] = {"1920x1080", "3840x2160"};
    for (int s = 0; s < 2; ++s) {
        const Figures &f = g_fig[s];
        const std::string sz = sizes[s];
        kzbench::printRow("video-input frame (sensor, dispatch, ISP run, YUV get and release) " + sz + ", ms",
                          f.frame * 1e3, "the frame budget at 30 fps", budget, "ms", "lower", f.why);
        kzbench::printRow("the simulated device's own sensor frame " + sz + ", ms", f.device * 1e3,
                          "the frame budget at 30 fps", budget, "ms", "lower", f.why);
        kzbench::printRow("library CPU per frame (ISP run, get, release) " + sz + ", ms", f.libCpu * 1e3,
                          "the frame budget at 30 fps", budget, "ms", "lower", f.why);
    }
}

} // namespace

int main(int argc, char **argv) {
    KZ_SYS_SetLogLevel(0);
    kz_isp_sim_manual(0, 1);
    KZ_SYS_Init();
    KZ_POOL_FLOORPLAN_T plan{};
    plan.CommPool[0].u64MetaSize = 4096;
    plan.CommPool[0].u64BlkSize = 3840ull * 2160 * 2;
    plan.CommPool[0].u32BlkCnt = 8;
    if (KZ_POOL_SetConfig(&plan) != 0 || KZ_POOL_Init() != 0) {
        std::fprintf(stderr, "the pools did not come up\n");
        return 1;
    }
    std::vector<char *> args(argv, argv + argc);
    const int rc = kzbench::runBenchmarks(args, 1, printSummary);
    KZ_POOL_Exit();
    KZ_SYS_Deinit();
    return rc;
}
