// The AE, AWB and AF module steps of one KZ_ISP_Run a frame on the simulated
// sensor and ISP (the modules' copies of the statistics areas and the 3A
// library's runs), as the difference between a run with the three libraries
// registered and one without, beside the frame budget at 30 fps for one pipe
// and for eight.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "kz_3a.h"
#include "kz_bench_util.h"
#include "kz_cam_pdb.h"
#include "vin_fixture.h"

namespace {

// The video-input tests' pipe, brought up outside a test.
struct Pipe : vintest::Vin {
    void TestBody() override {}
    bool up3a(bool with3a)
    {
        SetUp();
        // The sensor library beside the tree's other libraries (lib/ next to bin/).
        char exe[4096];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(".");
        dir = dir.substr(0, dir.rfind('/'));
        void *h = dlopen((dir + "/../lib/libsns_imx415.so").c_str(), RTLD_NOW);
        const KZ_SNS_OBJ_T *o = h ? static_cast<const KZ_SNS_OBJ_T *>(dlsym(h, "gSnsimx415Obj")) : nullptr;
        if (!o)
            return false;
        obj = *o;
        KZ_SNS_COMMBUS_T bus{};
        obj.pfn_sensor_set_bus_info(0, bus);
        // The ITP's work on its own worker thread, as on the device: the
        // caller's processor time in KZ_ISP_Run is then the firmware's
        // (statistics step, module list, sensor registers), not the
        // simulated back end's, whose cost follows the picture that the AE
        // has made.
        kz_isp_sim_itp_sync(0);
        if (up(4) != 0)
            return false;
        if (with3a) {
            const KZ_ISP_ALG_LIB_FUNCS_T ae{KZ_ISP_ALG_AeInit, KZ_ISP_ALG_AeRun, KZ_ISP_ALG_AeDeInit};
            const KZ_ISP_ALG_LIB_FUNCS_T awb{KZ_ISP_ALG_AwbInit, KZ_ISP_ALG_AwbRun, KZ_ISP_ALG_AwbDeInit};
            if (KZ_ISP_ALG_AeRegisterSensor(0, &obj) != 0 || KZ_ISP_RegisterAeLibCallback(0, &ae) != 0 ||
                KZ_ISP_RegisterAwbLibCallback(0, &awb) != 0)
                return false;
        }
        if (KZ_VIN_Start(0) != 0 || KZ_VIN_EnableDev(0) != 0 || KZ_VIN_StreamOn(0) != 0)
            return false;
        uint8_t key[4];
        KZ_ISP_GetModuleControl(0, key);
        key[1] = static_cast<uint8_t>(key[1] & ~0x80u);
        kz_cam_pdb_set_pipe_ctrl(0, key);
        return true;
    }
    void down3a(bool with3a)
    {
        down(0);
        if (with3a) {
            KZ_ISP_UnRegisterAeLibCallback(0);
            KZ_ISP_UnRegisterAwbLibCallback(0);
            KZ_ISP_ALG_AeUnRegisterSensor(0);
        }
        TearDown();
    }
    // One frame; the processor seconds of its KZ_ISP_Run alone, in the
    // caller's thread (the wait for the back end costs none).
    double frame()
    {
        kz_isp_sim_frame(0);
        const double t0 = threadSeconds();
        KZ_ISP_Run(0);
        const double t1 = threadSeconds();
        kz_isp_sim_frame_start(0);
        for (uint8_t c = 0; c < 3; ++c) {
            KZ_VIDEO_FRAME_T f{};
            if (KZ_VIN_GetYuvFrame(0, c, &f, c == 0 ? 1000 : 0) == 0)
                KZ_VIN_ReleaseYuvFrame(0, c, &f);
        }
        return t1 - t0;
    }
    static double threadSeconds()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
};

// range(0): 1 with the AE and AWB registered (the AF module has no library
// on the recorder's pipes and runs empty), 0 without.
void BM_IspRun(benchmark::State &state)
{
    const bool with3a = state.range(0) != 0;
    Pipe p;
    if (!p.up3a(with3a)) {
        state.SkipWithError("bring-up failed");
        return;
    }
    for (int i = 0; i < 10; ++i)
        p.frame();
    for (auto _ : state)
        state.SetIterationTime(p.frame());
    p.down3a(with3a);
}
BENCHMARK(BM_IspRun)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void printSummary(const kzbench::Collector &c)
{
    const double without = c.seconds("BM_IspRun/0"),
                 with = c.seconds("BM_IspRun/1");
    const double budget = 1.0 / 30, budget8 = budget / 8, steps = with - without;
    std::printf("\nKZ_ISP_Run at 320 x 240 (us): without 3A %.1f, with AE and AWB %.1f, module steps %.1f\n",
                without * 1e6, with * 1e6, steps * 1e6);
    kzbench::printRow("AE, AWB and AF module steps of one KZ_ISP_Run, share of a 30 fps frame",
                      with > 0 && without > 0 ? steps : -1, "1/30 s", budget, "s");
    kzbench::printRow("AE, AWB and AF module steps of one KZ_ISP_Run, share of 8 pipes at 30 fps",
                      with > 0 && without > 0 ? steps : -1, "1/240 s", budget8, "s");
    kzbench::printRow("KZ_ISP_Run with the 3A libraries, us/frame", with > 0 ? with * 1e6 : -1, "without",
                      without > 0 ? without * 1e6 : -1, "us");
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    return kzbench::runBenchmarks(args, 3, printSummary);
}
