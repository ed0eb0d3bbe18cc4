// The camera's YUV thread against a bare loop over the same frames.
//
// BM_Camera/<picture>/<sinks>: the camera on the simulated sensor (1080p: a
// TP9950, one channel; 4K: an IMX415, 3840 x 2160 and 960 x 540) with 1 or 3
// sinks that read each frame. Counters: the YUV thread's CPU time per frame
// (its thread clock, read in the last sink) and the latency from the frame's
// time stamp (taken when the sensor hands it over, so a get that waits
// returns right after it) to the last sink callback.
// BM_Bare/<picture>: a thread that only gets and releases the same frames.
// The summary gives both and the CPU ratio camera / bare.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kz_bench_util.h"
#include "kz_camera.h"
#include "kz_mediacfg.h"
#include "kz_root.h"

namespace {

// Frames counted per run. CPU time is the difference between the readings at the first and the
// last counted frame, so 60 frames span 59 frame costs. When a picture has two channels, frames of
// both count toward the 60.
constexpr int kFrames = 60;
// The array position is the benchmark argument: 0 selects 1080p and 1 selects 4K. printSummary
// labels its rows by the same index, so the order here and the registered arguments must change
// together.
struct Picture {
    const char *name;
    int type;
} const kPictures[] = {{"1080p", SNS_TYPE_TP9950}, {"4K", SNS_TYPE_IMX415}};

// The clock covers the calling thread alone, so this has to run on the thread being measured, and
// only the difference of two readings from one thread has a meaning.
uint64_t threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

bool writeFile(const std::string &path, const std::string &text)
{
    // Makes every parent directory in turn; the search starts at 1 to pass over the leading slash.
    // For "/a/b/c" it makes "/a", then "/a/b". The results are ignored because the directories may
    // exist already; a real failure shows up in fopen.
    for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1))
        mkdir(path.substr(0, p).c_str(), 0755);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write, and so that an
    // error while flushing also counts as failure.
    return fclose(f) == 0 && ok;
}

// The platform the camera needs, under a root of its own.
struct Board {
    std::string root;
    bool up = false;
    Board()
    {
        char tmpl[] = "/tmp/kzcamb.XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        root = tmpl;
        // The variable has to be set before the reload, and both have to precede the platform
        // calls below, which are to work under the new root.
        setenv("KZ_ROOT", tmpl, 1);
        kz_root_reload();
        // The chain stops at the first step that fails and leaves up false, which main checks
        // before any benchmark runs.
        up = chdir(tmpl) == 0 && KZ_SYS_Init() == 0 && InitMFPool() && KZ_VIN_Init() == 0 && KZ_MIPI_RX_Init() == 0;
    }
    ~Board()
    {
        // Teardown runs in the reverse order of the constructor's bring-up.
        KZ_MIPI_RX_DeInit();
        KZ_VIN_Deinit();
        UninitMFPool();
        KZ_SYS_Deinit();
        std::string cmd = "rm -rf '" + root + "'";
        if (!root.empty() && system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", root.c_str());
    }
    // Loads a configuration with one front camera of `type` at 30 fps.
    bool configure(int type)
    {
        char cfg[512];
        snprintf(cfg, sizeof cfg,
                 "{\"modules\": [{\"type\": \"camera\", \"instance\": [{\"id\": 0, \"cam_type\": 1, "
                 "\"sns_enable\": 1, \"sns_type\": %d, \"sns_mode\": 1, \"frame_rate\": 30}]}, {\"type\": \"common\"}]}",
                 type);
        if (!writeFile(root + "/opt/dashcam/config/imx415_config.json", cfg) ||
            chdir((root + "/opt/dashcam").c_str()) != 0)
            return false;
        // Each benchmark run configures anew within one process, so the previous configuration is
        // dropped before the new file is loaded.
        DeinitConfig();
        return InitConfig() && LoadConfig();
    }
};

Board *g_board = nullptr;

struct Sinks {
    int count = 1;
    // Atomic because BM_Camera polls it without the lock while the sinks are still running; the
    // CPU readings and latencies are written under mu.
    std::atomic<int> frames{0};
    uint64_t cpuFirst = 0, cpuLast = 0;
    std::mutex mu;
    std::vector<double> latency;
};

// The context of one sink. The camera keeps only its address, so it must stay in place until the
// camera has stopped.
struct Reader {
    Sinks *all;
    bool last;
};

int onFrame(MediaFrame *mf, void *ctx)
{
    auto *r = static_cast<Reader *>(ctx);
    // The volatile access keeps the compiler from dropping a read whose value is unused.
    const volatile uint8_t *y =
        reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(mf->desc.stVFrame.u64VirAddr[0]));
    (void)y[0];
    // Only one reader records, so a frame counts once whether 1 or 3 sinks are attached. The clock
    // is read before the lock is taken, which keeps any wait for the lock out of the latency.
    if (r->last) {
        uint64_t now = kz_clock_us();
        uint64_t cpu = threadCpuNs();
        std::lock_guard<std::mutex> g(r->all->mu);
        // The baseline is taken at the first counted frame, so thread start-up and the frames
        // dropped before it stay out of the result.
        if (r->all->frames == 0)
            r->all->cpuFirst = cpu;
        r->all->cpuLast = cpu;
        r->all->latency.push_back(static_cast<double>(now - mf->u64PTS));
        ++r->all->frames;
    }
    return 0;
}

// Takes a copy because sorting reorders it. An even count gives the upper middle value: with 60
// entries, index 30, the 31st smallest. An empty list gives 0.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_Camera(benchmark::State &state)
{
    const Picture &pic = kPictures[state.range(0)];
    int nSinks = static_cast<int>(state.range(1));
    if (!g_board->configure(pic.type)) {
        state.SkipWithError("configuration");
        return;
    }
    double cpuPerFrame = 0, lat = 0;
    for (auto _ : state) {
        TCamera *cam = CreateCamera();
        KZ_POOL_FLOORPLAN_T plan;
        memset(&plan, 0, sizeof plan);
        CameraInitReq req;
        memset(&req, 0, sizeof req);
        req.pPlan = &plan;
        // The order matters: nPoolCnt is in and out, so the pools can be made only after
        // InitCamera, and they must exist before the camera opens.
        if (!cam || !InitCamera(cam, &req) || !BuffPoolInit(&plan, req.nPoolCnt) || !OpenCamera(cam)) {
            state.SkipWithError("camera bring-up");
            if (cam)
                DestroyCamera(cam);
            return;
        }
        Sinks sinks;
        // Sized once and never grown, because the addresses of its elements are handed to the
        // camera.
        std::vector<Reader> readers(static_cast<size_t>(nSinks));
        for (int i = 0; i < nSinks; ++i) {
            readers[static_cast<size_t>(i)] = Reader{&sinks, i == nSinks - 1};
            AddCameraSink(cam, 0, onFrame, &readers[static_cast<size_t>(i)]);
            AddCameraSink(cam, 2, onFrame, &readers[static_cast<size_t>(i)]);
        }
        StartCamera(cam);
        kzbench::Deadline deadline(kzbench::kWaitSecs);
        // Polls every 5 ms; the deadline ends the wait if the sensor stalls.
        while (sinks.frames < kFrames && !deadline.passed())
            usleep(5000);
        StopCamera(cam);
        if (sinks.frames < kFrames) {
            state.SkipWithError("the camera did not deliver its pictures in time");
            DestroyCamera(cam);
            BuffPoolExit();
            return;
        }
        {
            std::lock_guard<std::mutex> g(sinks.mu);
            // Divides by the actual count, since more than 60 frames may arrive before the stop.
            // For example, 5,900,000 ns over 60 frames is 5900 us / 59 = 100 us per frame.
            cpuPerFrame = static_cast<double>(sinks.cpuLast - sinks.cpuFirst) / 1000.0 / (sinks.frames - 1);
            lat = median(sinks.latency);
        }
        DestroyCamera(cam);
        BuffPoolExit();
    }
    state.counters["cpu_us"] = cpuPerFrame;
    state.counters["latency_us"] = lat;
}
// One iteration already covers all the frames, so the count is fixed. Real time is used because
// the work happens on other threads than the one running the benchmark.
BENCHMARK(BM_Camera)->ArgsProduct({{0, 1}, {1, 3}})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Bare(benchmark::State &state)
{
    const Picture &pic = kPictures[state.range(0)];
    if (!g_board->configure(pic.type)) {
        state.SkipWithError("configuration");
        return;
    }
    double cpuPerFrame = 0, lat = 0;
    for (auto _ : state) {
        SnsHandle *sns = CreateSns(0);
        KZ_POOL_FLOORPLAN_T plan;
        memset(&plan, 0, sizeof plan);
        SnsInitReq req{0, 0, 0, 0, &plan, 0};
        if (!sns || !InitSns(sns, &req) || !_SetSnsChnAttr_(sns) || !BuffPoolInit(&plan, req.nPoolCnt) ||
            !OpenSns(sns)) {
            state.SkipWithError("sensor bring-up");
            DestroySns(sns);
            return;
        }
        std::vector<double> latency;
        // A thread of its own gives the loop a CPU clock that holds nothing but this work. It
        // writes the captured variables without a lock; they are read only after the join.
        std::thread loop([&] {
            int frames = 0;
            uint64_t first = 0, last = 0;
            kzbench::Deadline deadline(kzbench::kWaitSecs);
            while (frames < kFrames && !deadline.passed()) {
                for (uint8_t v = 0; v < KZ_VIN_MAX_CHN && frames < kFrames; ++v) {
                    if (GetSnsChnMap(v) < 0)
                        continue;
                    KZ_VIDEO_FRAME_T f;
                    // A time-out is not fatal: the loop moves on to the next channel, and the
                    // outer condition checks the deadline.
                    if (KZ_VIN_GetYuvFrame(0, v, &f, CAMERA_GET_TIMEOUT_MS) != 0)
                        continue;
                    const volatile uint8_t *y = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr[0]));
                    (void)y[0];
                    latency.push_back(static_cast<double>(kz_clock_us() - f.u64PTS));
                    KZ_VIN_ReleaseYuvFrame(0, v, &f);
                    // Read after the release, so each interval between readings holds one full get
                    // and release.
                    last = threadCpuNs();
                    if (frames == 0)
                        first = last;
                    ++frames;
                }
            }
            // With fewer than two frames there is no interval to divide by; -1 marks that case for
            // the check after the join.
            cpuPerFrame = frames > 1 ? static_cast<double>(last - first) / 1000.0 / (frames - 1) : -1;
        });
        loop.join();
        if (cpuPerFrame < 0) {
            state.SkipWithError("the sensor did not deliver its pictures in time");
            DestroySns(sns);
            BuffPoolExit();
            return;
        }
        lat = median(latency);
        DestroySns(sns);
        BuffPoolExit();
    }
    state.counters["cpu_us"] = cpuPerFrame;
    state.counters["latency_us"] = lat;
}
BENCHMARK(BM_Bare)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void printSummary(const kzbench::Collector &c)
{
    printf("\nCamera YUV thread per frame beside a bare get/release loop (%d frames, simulated sensor at 30 fps)\n",
           kFrames);
    printf("%-8s %6s %14s %16s %12s %14s %10s\n", "picture", "sinks", "camera cpu us", "camera latency us",
           "bare cpu us", "bare latency us", "cpu ratio");
    for (int p = 0; p < 2; ++p) {
        // These names must match the registered function names and arguments, or the counters are
        // not found.
        const std::string bare = "BM_Bare/" + std::to_string(p);
        double bareCpu = c.counter(bare, "cpu_us"), bareLat = c.counter(bare, "latency_us");
        for (int s : {1, 3}) {
            const std::string cam = "BM_Camera/" + std::to_string(p) + "/" + std::to_string(s);
            double cpu = c.counter(cam, "cpu_us"), lat = c.counter(cam, "latency_us");
            // The dash stays unless both CPU figures are positive, which also avoids a division by
            // zero. A camera at 150 us beside a bare loop at 100 us prints 1.50.
            char ratio[32] = "-";
            if (cpu > 0 && bareCpu > 0)
                snprintf(ratio, sizeof ratio, "%.2f", cpu / bareCpu);
            printf("%-8s %6d %14.1f %16.1f %12.1f %14.1f %10s\n", kPictures[p].name, s, cpu, lat, bareCpu, bareLat,
                   ratio);
            // The rows of the `make bench` table (scripts/bench-table).
            kzbench::printRow(std::string("camera YUV thread ") + kPictures[p].name + ", " + std::to_string(s) +
                                  " sink(s), CPU us/frame",
                              cpu, "bare get/release loop", bareCpu, "us");
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    Board board;
    if (!board.up) {
        fprintf(stderr, "camera_bench: bring-up failed under %s\n", board.root.c_str());
        return 1;
    }
    // The benchmarks reach the board through this pointer; the object lives in main until they
    // have all finished, and its destructor then removes the root.
    g_board = &board;
    std::vector<char *> args(argv, argv + argc);
    return kzbench::runBenchmarks(args, 3, printSummary);
}
