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

#include "bench_pipe.h"
#include "kz_bench_util.h"
#include "kz_interpreter_external.h"
#include "kz_sys.h"
#include "kz_test.h"

namespace {

using kzbenchpipe::threadCpu;
using kzbenchpipe::wall;

bool up(uint32_t w, uint32_t h) {
    kzbenchpipe::PipeSetup s;
    s.w = w;
    s.h = h;
    s.nrModel = true; // its model file under the case's root
    KZ_NPU_SDK_EX_ATTR_T npu{};
    return KZ_NPU_SDK_EX_Init_with_attr(&npu) == 0 && kzbenchpipe::up(s);
}

void down() {
    kzbenchpipe::downAll();
    KZ_NPU_SDK_EX_Deinit();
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
    kztest::TempRoot root;
    if (!up(w, h)) {
        fig.why = "the pipe did not come up";
        state.SkipWithError(fig.why.c_str());
        down();
        return;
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
    return kzbenchpipe::benchMain(argc, argv, 8, printSummary);
}
