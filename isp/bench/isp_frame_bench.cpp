// The camera road per frame as `make run` configures it: the front pipe at
// 3840 x 2160, 30 fps, through the NPU-path stand-ins, and the rear pipe's
// decoder frames at 1920 x 1080, 25 fps (one rear frame on 25 of every 30
// front frames). Per front frame, the CPU time of the library (KZ_ISP_Run,
// the frame-end dispatch on its event thread, the YUV gets and releases)
// and of the simulation (the sensor and capture with the statistics on the
// caller's thread, the frame starts, the back end on its worker) apart,
// each beside the frame budget, the simulation's also beside a plain copy
// of the bytes it writes per frame; and the back end's raw-to-NV12 step
// beside libswscale on the front frame's samples. A rear pipe that gives
// no frame is left idle and the rows name why (they are the front's alone).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_pipe.h"
#include "bench_raw_nv12.h"
#include "kz_bench_util.h"
#include "kz_interpreter_external.h"
#include "kz_isp_stat_buf.h"
#include "kz_sys.h"
#include "kz_test.h"

namespace {

using kzbenchpipe::threadCpu;
using kzbenchpipe::wall;

constexpr uint32_t kFrontW = 3840, kFrontH = 2160, kRearW = 1920, kRearH = 1080;

// CPU time of every thread of the process (ns, from the scheduler) and
// its name.
struct ThreadTimes {
    std::map<int, uint64_t> ns;
    std::map<int, std::string> name;
};

ThreadTimes threadTimes() {
    ThreadTimes t;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return t;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const int tid = atoi(e->d_name);
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        unsigned long long ns = 0;
        if (FILE *f = fopen((base + "/schedstat").c_str(), "r")) {
            if (fscanf(f, "%llu", &ns) != 1)
                ns = 0;
            fclose(f);
        }
        char comm[64] = "";
        if (FILE *f = fopen((base + "/comm").c_str(), "r")) {
            if (!fgets(comm, sizeof comm, f))
                comm[0] = 0;
            fclose(f);
        }
        comm[strcspn(comm, "\n")] = 0;
        t.ns[tid] = ns;
        t.name[tid] = comm;
    }
    closedir(d);
    return t;
}

struct Figures {
    double libCpu = -1, simCpu = -1, wallFrame = -1;
    double bytes = 0; // what the simulation writes per front frame
    bool rear = false;
    std::string why, rearWhy;
} g_fig;
std::vector<uint16_t> g_px; // the last front frame's samples

// One frame of a pipe: the sensor's frame and the frame start are the
// simulation's, the step and the YUV get and release the library's (a
// decoder's pipe: the sensor-frame get and release). Empty, or what stopped
// the frame.
std::string pipeFrame(uint8_t pipe, double &simMain, double &libMain, bool decoder = false) {
    double c0 = threadCpu();
    if (kz_isp_sim_frame(pipe) < 1)
        return "the sensor gave no frame";
    double c1 = threadCpu();
    simMain += c1 - c0;
    KZ_VIDEO_FRAME_T f{};
    // Every wait has its deadline: the step's 1100 ms, the get's 1000 ms.
    std::string why;
    char code[64];
    int32_t r = 0;
    if (decoder) {
        if ((r = KZ_VIN_GetSnsFrame(pipe, 0, &f, 1000)) != 0) {
            snprintf(code, sizeof code, "no decoder frame (0x%x)", static_cast<unsigned>(r));
            why = code;
        } else {
            KZ_VIN_ReleaseSnsFrame(pipe, 0, &f);
        }
    } else if ((r = KZ_ISP_Run(pipe)) != 0) {
        snprintf(code, sizeof code, "the ISP run gave 0x%x", static_cast<unsigned>(r));
        why = code;
    } else if ((r = KZ_VIN_GetYuvFrame(pipe, 0, &f, 1000)) != 0) {
        snprintf(code, sizeof code, "no YUV frame (0x%x)", static_cast<unsigned>(r));
        why = code;
    } else {
        KZ_VIN_ReleaseYuvFrame(pipe, 0, &f);
    }
    const double c2 = threadCpu();
    libMain += c2 - c1;
    kz_isp_sim_frame_start(pipe);
    simMain += threadCpu() - c2;
    return why;
}

void BM_Road(benchmark::State &state) {
    kztest::TempRoot root;
    kzbenchpipe::PipeSetup front;
    front.pipe = 0;
    front.w = kFrontW;
    front.h = kFrontH;
    front.runMode = 0;
    front.nrModel = true; // its model file under the root above
    // The NPU the noise reduction runs on, as the recorder starts it.
    KZ_NPU_SDK_EX_ATTR_T npu{};
    if (KZ_NPU_SDK_EX_Init_with_attr(&npu) != 0 || !kzbenchpipe::up(front)) {
        g_fig.why = "the front pipe did not come up";
        state.SkipWithError(g_fig.why.c_str());
        kzbenchpipe::downAll();
        KZ_NPU_SDK_EX_Deinit();
        return;
    }
    kzbenchpipe::PipeSetup rear;
    rear.pipe = 1;
    rear.w = kRearW;
    rear.h = kRearH;
    rear.fps = 25;
    rear.runMode = 0;
    rear.decoder = true;
    g_fig.rear = kzbenchpipe::up(rear);
    if (!g_fig.rear) {
        g_fig.rearWhy = "the rear decoder pipe did not come up";
        kzbenchpipe::down(1);
    } else {
        double s = 0, l = 0;
        const std::string why = pipeFrame(1, s, l, true);
        if (!why.empty()) {
            g_fig.rear = false;
            g_fig.rearWhy = "rear decoder pipe: " + why; // left up, idle, until the end
        }
    }
    const int me = static_cast<int>(getpid());
    const ThreadTimes before = threadTimes();
    double simMain = 0, libMain = 0, all = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const double t0 = wall();
        const std::string why = pipeFrame(0, simMain, libMain);
        if (!why.empty()) {
            g_fig.why = "front pipe: " + why;
            state.SkipWithError(g_fig.why.c_str());
            break;
        }
        // 25 rear frames in 30 front ones.
        if (g_fig.rear && (n + 1) * 25 / 30 > n * 25 / 30) {
            const std::string rw = pipeFrame(1, simMain, libMain, true);
            if (!rw.empty()) {
                g_fig.rear = false;
                g_fig.rearWhy = "rear decoder pipe: " + rw;
            }
        }
        const double t1 = wall();
        state.SetIterationTime(t1 - t0);
        all += t1 - t0;
        ++n;
    }
    const ThreadTimes after = threadTimes();
    if (n > 0) {
        // The library's event thread does the frame-end dispatch; every
        // other thread but the caller's belongs to the simulated device.
        double libThreads = 0, simThreads = 0;
        for (const auto &[tid, ns] : after.ns) {
            if (tid == me)
                continue;
            const auto b = before.ns.find(tid);
            const double d = (ns - (b != before.ns.end() ? b->second : 0)) * 1e-9;
            (after.name.at(tid) == "EventTask" ? libThreads : simThreads) += d;
        }
        g_fig.libCpu = (libMain + libThreads) / n;
        g_fig.simCpu = (simMain + simThreads) / n;
        g_fig.wallFrame = all / n;
        state.counters["lib_cpu_ms"] = g_fig.libCpu * 1e3;
        state.counters["sim_cpu_ms"] = g_fig.simCpu * 1e3;
        // Bytes written per front frame: the packed raw frame, its
        // statistics buffer, channel 0's NV12, and the rear's YUV 4:2:2.
        uint32_t expo[3];
        const int raw = kz_isp_sim_last_raw(0, nullptr, 0, expo);
        g_fig.bytes = (raw > 0 ? raw : 0) + ISP_STAT_ENTRY(0) + kFrontW * kFrontH * 3.0 / 2 +
                      (g_fig.rear ? kRearW * kRearH * 2.0 * 25 / 30 : 0);
        if (raw > 0) {
            std::vector<uint8_t> packed(static_cast<size_t>(raw));
            kz_isp_sim_last_raw(0, packed.data(), packed.size(), expo);
            g_px.assign(static_cast<size_t>(kFrontW) * kFrontH, 0);
            kz_isp_sim_unpack_raw(packed.data(), kFrontW, kFrontH, 10, g_px.data());
        }
    }
    kzbenchpipe::downAll();
    KZ_NPU_SDK_EX_Deinit();
}

void BM_Convert(benchmark::State &state) { kzbenchnv12::convertLoop(state, g_px, kFrontW, kFrontH); }
void BM_Swscale(benchmark::State &state) {
    kzbenchnv12::swscaleLoop(state, g_px, static_cast<int>(kFrontW), static_cast<int>(kFrontH));
}

void BM_Copy(benchmark::State &state) {
    const size_t n = static_cast<size_t>(g_fig.bytes);
    if (n == 0) {
        state.SkipWithError("the road did not run");
        return;
    }
    std::vector<uint8_t> a(n, 0x5A), b(n);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_Road)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Swscale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond);

void printSummary(const kzbench::Collector &c) {
    const double budget = 1e3 / 30;
    const std::string road = g_fig.rear ? "front 3840x2160 NPU path + rear 1920x1080 decoder at 25 fps"
                                        : "front 3840x2160 NPU path (no rear: " + g_fig.rearWhy + ")";
    kzbench::printRow("library CPU per front frame (ISP run, frame-end dispatch, gets, releases), " + road + ", ms",
                      g_fig.libCpu * 1e3, "the frame budget at 30 fps", budget, "ms", "lower", g_fig.why);
    kzbench::printRow("simulation CPU per front frame (sensor, capture, statistics, back end), " + road + ", ms",
                      g_fig.simCpu * 1e3, "the frame budget at 30 fps", budget, "ms", "lower", g_fig.why);
    const double copy = c.seconds("BM_Copy");
    kzbench::printRow("simulation CPU per front frame, " + road + ", ms", g_fig.simCpu * 1e3,
                      "a plain copy of the " + std::to_string(static_cast<long>(g_fig.bytes / 1e3)) +
                          " kB it writes per frame",
                      copy > 0 ? copy * 1e3 : -1, "ms", "lower", g_fig.why);
    const double mine = c.seconds("BM_Convert"), sws = c.seconds("BM_Swscale");
    kzbench::printRow("back end raw to NV12, 3840x2160 front frame, ms", mine > 0 ? mine * 1e3 : -1,
                      "libswscale bayer_rggb16le to nv12", sws > 0 ? sws * 1e3 : -1, "ms");
}

} // namespace

int main(int argc, char **argv) {
    KZ_SYS_SetLogLevel(0);
    kz_isp_set_log_level(0);
    kz_isp_sim_manual(~0u, 1);
    return kzbenchpipe::benchMain(argc, argv, 12, printSummary);
}
