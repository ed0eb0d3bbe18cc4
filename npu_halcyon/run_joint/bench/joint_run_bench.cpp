// Per-run cost of the runtime over the NPU stand-in (which answers at once):
// KZ_JOINT_RunSync and KZ_JOINT_RunAsync to its callback beside the driver's
// own synchronous and asynchronous runs of the same compiled model on the
// same buffers; the same for a model with runtime variables (preparation
// and conversion included) and for a two-model graph; and handle creation
// from a package of about 32 MB beside tar -xOzf of its entries.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "joint_test_util.h"
#include "kz_bench_util.h"
#include "kz_interpreter_host.h"
#include "kz_run_joint.h"
#include "kz_sys.h"
#include "kz_test.h"

namespace {

using jt::Bytes;

// The model name "m" goes with the entry m.neu of onePkg, and "img" and "out" are the tensor names
// given to model() there.
const char *kOne = R"(
model_infos { model_type: NEU name: "m" inputs: "img" outputs: "out" post_process: NONE }
inputs { model: "m" tensor: "img" } outputs { model: "m" tensor: "out" }
original_input_names: "img" original_output_names: "out"
)";
// The graph takes three inputs, but only "img" is a tensor of the compiled model that rtvPkg
// builds; "aff" and "lut" are declared as runtime variables. "img" stays first because runDriver
// takes inputs[0] as the model's input.
const char *kRtv = R"(
model_infos { model_type: NEU name: "m" post_process: NONE
  input_nodes { tensor: "img" } input_nodes { tensor: "aff" data_type: FLOAT64 }
  input_nodes { tensor: "lut" data_type: UINT32 } output_nodes { tensor: "out" }
  runtime_vars { tensor_name: "aff" var_name: "a" type: AFFINE }
  runtime_vars { tensor_name: "lut" var_name: "l" type: YDRC_LUT } }
inputs { model: "m" tensor: "img" } inputs { model: "m" tensor: "aff" } inputs { model: "m" tensor: "lut" }
outputs { model: "m" tensor: "out" }
original_input_names: "img" original_input_names: "aff" original_input_names: "lut" original_output_names: "out"
)";
// The edge joins the output "mid" of "a" to the input "mid" of "b", so "mid" is neither a graph
// input nor a graph output and the caller supplies no buffer for it.
const char *kTwo = R"(
model_infos { model_type: NEU name: "a" inputs: "img" outputs: "mid" post_process: NONE }
model_infos { model_type: NEU name: "b" inputs: "mid" outputs: "out" post_process: NONE }
model_edges { from { model: "a" tensor: "mid" } to { model: "b" tensor: "mid" } }
inputs { model: "a" tensor: "img" } outputs { model: "b" tensor: "out" }
original_input_names: "img" original_output_names: "out"
)";

// Builds a compiled model with one input and one output, both of shape 1 x 4096. The equal shapes
// let the driver's runs use the buffers of any of the small graphs here.
Bytes model(const char *in, const char *out, bool rtv = false) {
    return jt::neu({{{in, true, {1, 4096}}, {out, false, {1, 4096}}}, 0, {}, rtv});
}

// Returns a value only so that a function-local static can run it once. Graph and
// BM_CreateHandle32MB each have such a static, so it may run twice in one process. It also turns
// task recording off, which BM_DriverRtvSync has to allow for.
bool start() {
    KZ_SYS_Init();
    KZ_NPU_SDK_EX_Init();
    KZ_NPU_HOST_SetRecording(0);
    return true;
}

// A handle, a context and buffers for a package.
struct Graph {
    explicit Graph(const Bytes &pkg) {
        // Runs before the first handle is created, whichever benchmark a filter selects first.
        static bool started = start();
        (void)started;
        KZ_JOINT_CreateHandle(&h, pkg.data(), static_cast<KZ_U32>(pkg.size()));
        KZ_JOINT_CreateExecutionContext(h, &ctx);
        // The buffers are laid out from the handle's IO info, so the handle must exist by now.
        bufs = std::make_unique<jt::Buffers>(KZ_JOINT_GetIOInfo(h));
        bufs->fill(1);
    }
    // Releases in the reverse order of construction: the buffers, the context, then the handle
    // that both were made from.
    ~Graph() {
        bufs.reset();
        KZ_JOINT_DestroyExecutionContext(ctx);
        KZ_JOINT_DestroyHandle(h);
    }
    KZ_JOINT_HANDLE h = nullptr;
    KZ_JOINT_EXECUTION_CONTEXT ctx = nullptr;
    std::unique_ptr<jt::Buffers> bufs;
};

// An event that resets itself: signal() sets the flag, and wait() blocks until it is set and
// clears it for the next run. One object serves a whole loop as long as each wait() is matched by
// one signal().
struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    void wait() {
        std::unique_lock<std::mutex> l(m);
        // The predicate covers a callback that came before the wait began, as well as spurious
        // wakeups.
        cv.wait(l, [&] { return done; });
        done = false;
    }
    void signal() {
        std::lock_guard<std::mutex> l(m);
        done = true;
        // Notifying under the lock keeps the waiter from returning, and its Done from being
        // destroyed, while notify_all still uses the condition variable.
        cv.notify_all();
    }
};

// The result code is dropped, so the loop times the completion without checking its outcome. The
// user pointer must be a Done that outlives the callback.
void jointDone(KZ_S32, void *user) { static_cast<Done *>(user)->signal(); }
void driverDone(KZ_NPU_SDK_EX_HANDLE_T, KZ_NPU_SDK_EX_TASK_ID_T, int32_t, void *user) {
    static_cast<Done *>(user)->signal();
}

// Handle, context and buffers are made before the loop, so only KZ_JOINT_RunSync is timed.
void runJointSync(benchmark::State &state, const Bytes &pkg) {
    Graph g(pkg);
    KZ_JOINT_IO_T io = g.bufs->io();
    for (auto _ : state)
        if (KZ_JOINT_RunSync(g.h, g.ctx, &io) != 0)
            state.SkipWithError("run failed");
}

// The driver's run of the first model on the graph's buffers.
void runDriver(benchmark::State &state, const Bytes &neu, const Bytes &pkg, bool async, int times = 1,
               const Bytes &rtv = {}) {
    // The graph is here for its buffers; the runs go through a separate driver handle made from
    // the bare model.
    Graph g(pkg);
    KZ_NPU_SDK_EX_HANDLE_T h = nullptr;
    KZ_NPU_SDK_EX_Create_handle(&h, neu.data(), static_cast<uint32_t>(neu.size()));
    KZ_NPU_SDK_EX_BUF_T in{}, out{};
    // Only the first input and output are passed. For the package with runtime variables the other
    // inputs reach the driver through the block in rtv.
    const KZ_JOINT_IO_BUFFER_T &i = g.bufs->inputs[0], &o = g.bufs->outputs[0];
    in = {i.phyAddr, i.pVirAddr, i.nSize, i.phyAddr, i.pVirAddr, i.nSize};
    out = {o.phyAddr, o.pVirAddr, o.nSize, o.phyAddr, o.pVirAddr, o.nSize};
    KZ_NPU_SDK_EX_ADV_BUF_T ins{&in, {}}, outs{&out, {}};
    KZ_NPU_SDK_EX_ADV_RESOURCE_T req;
    // Fields not set below stay zero.
    std::memset(&req, 0, sizeof req);
    req.tIo.pInputs = &ins;
    req.tIo.nInputSize = 1;
    req.tIo.pOutputs = &outs;
    req.tIo.nOutputSize = 1;
    // An empty block is passed as null with size 0.
    req.tIo.pRtvBuf = rtv.empty() ? nullptr : rtv.data();
    req.tIo.nRtvSize = static_cast<uint32_t>(rtv.size());
    Done done;
    // Used by the asynchronous path alone; the synchronous call is given req.tIo without the
    // callback.
    req.pfnCallback = driverDone;
    req.pUserData = &done;
    // One iteration covers all the runs of the inner loop, so with times = 2 the reported figure
    // is for the pair.
    for (auto _ : state)
        for (int k = 0; k < times; ++k) {
            if (async) {
                KZ_NPU_SDK_EX_TASK_ID_T id = 0;
                if (KZ_NPU_SDK_EX_ADV_Run_task_async(h, &req, &id) != 0) {
                    state.SkipWithError("driver run failed");
                    break;
                }
                // Waiting here keeps one task in flight at a time, and the request and its buffers
                // on this stack stay alive until the callback.
                done.wait();
            } else if (KZ_NPU_SDK_EX_ADV_Run_task_sync(h, &req.tIo) != 0) {
                state.SkipWithError("driver run failed");
                break;
            }
        }
    KZ_NPU_SDK_EX_Destroy_handle(h);
}

// Built on first use and kept for the process, so repetitions share the same bytes.
const Bytes &onePkg() {
    static const Bytes p = jt::package(kOne, {{"m.neu", model("img", "out")}});
    return p;
}
const Bytes &rtvPkg() {
    static const Bytes p = jt::package(kRtv, {{"m.neu", model("img", "out", true)}});
    return p;
}
const Bytes &twoPkg() {
    static const Bytes p = jt::package(kTwo, {{"a.neu", model("img", "mid")}, {"b.neu", model("mid", "out")}});
    return p;
}

void BM_JointSync(benchmark::State &s) { runJointSync(s, onePkg()); }
BENCHMARK(BM_JointSync)->Unit(benchmark::kMicrosecond);
void BM_DriverSync(benchmark::State &s) { runDriver(s, model("img", "out"), onePkg(), false); }
BENCHMARK(BM_DriverSync)->Unit(benchmark::kMicrosecond);

void BM_JointAsync(benchmark::State &state) {
    Graph g(onePkg());
    KZ_JOINT_IO_T io = g.bufs->io();
    Done done;
    for (auto _ : state) {
        KZ_JOINT_TASK_HANDLE t = nullptr;
        if (KZ_JOINT_RunAsync(g.h, g.ctx, &io, jointDone, &done, &t) != 0) {
            state.SkipWithError("run failed");
            break;
        }
        done.wait();
        // Released only after the callback has come. Its cost counts in the iteration.
        KZ_JOINT_DestroyTaskHandle(g.h, g.ctx, t);
    }
}
// Wall time is used because the run completes on another thread, whose work this thread's CPU time
// would leave out.
BENCHMARK(BM_JointAsync)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_DriverAsync(benchmark::State &s) { runDriver(s, model("img", "out"), onePkg(), true); }
BENCHMARK(BM_DriverAsync)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_JointRtvSync(benchmark::State &s) {
    Graph g(rtvPkg());
    KZ_JOINT_IO_T io = g.bufs->io();
    for (auto _ : s)
        if (KZ_JOINT_RunSync(g.h, g.ctx, &io) != 0)
            s.SkipWithError("run failed");
}
BENCHMARK(BM_JointRtvSync)->Unit(benchmark::kMicrosecond);
// The driver with a block the runtime made once.
void BM_DriverRtvSync(benchmark::State &s) {
    Bytes block;
    {
        // The graph comes before recording is turned on: if it is the first one, its constructor
        // calls start(), which turns recording off.
        Graph g(rtvPkg());
        KZ_JOINT_IO_T io = g.bufs->io();
        KZ_NPU_HOST_SetRecording(1);
        // Cleared so that index 0 below is the task of this run.
        KZ_NPU_HOST_ClearTasks();
        KZ_JOINT_RunSync(g.h, g.ctx, &io);
        KZ_NPU_HOST_TASK_T t;
        // The block is copied out before the tasks are cleared and the graph is destroyed. If no
        // task or block was recorded, it stays empty and runDriver passes null.
        if (KZ_NPU_HOST_GetTask(0, &t) == 0 && t.pRtv)
            block.assign(static_cast<const uint8_t *>(t.pRtv), static_cast<const uint8_t *>(t.pRtv) + t.nRtvLen);
        KZ_NPU_HOST_ClearTasks();
        // Recording goes off again before the timed runs, since start() will not run a second time
        // for Graph.
        KZ_NPU_HOST_SetRecording(0);
    }
    runDriver(s, model("img", "out", true), rtvPkg(), false, 1, block);
}
BENCHMARK(BM_DriverRtvSync)->Unit(benchmark::kMicrosecond);

void BM_JointTwoModels(benchmark::State &s) { runJointSync(s, twoPkg()); }
BENCHMARK(BM_JointTwoModels)->Unit(benchmark::kMicrosecond);
// Two runs of one model stand beside the two-model graph, whose models have the same tensor sizes.
void BM_DriverTwoRuns(benchmark::State &s) { runDriver(s, model("img", "out"), onePkg(), false, 2); }
BENCHMARK(BM_DriverTwoRuns)->Unit(benchmark::kMicrosecond);

// About 32 MB: weight blocks of a slim model, eight ranges.
constexpr size_t kWeights = 31u << 20;
// The eight ranges tile w.neu without a gap: each is 32505856 / 8 = 4063232 bytes, and the last
// starts at 28442624 and ends at 32505856.
const Bytes &bigPkg() {
    static const Bytes p = [] {
        std::string t = "model_infos { model_type: NEU name: \"w\" inputs: \"img\" outputs: \"out\" post_process: NONE "
                        "neu_hint { slim_neu_path: \"w_slim.neu\"";
        for (int i = 0; i < 8; ++i)
            t += " wbts { offset: " + std::to_string(i * (kWeights / 8)) + " size: " + std::to_string(kWeights / 8) + " }";
        t += " } }\ninputs { model: \"w\" tensor: \"img\" } outputs { model: \"w\" tensor: \"out\" }\n"
             "original_input_names: \"img\" original_output_names: \"out\"\n";
        return jt::package(t, {{"w.neu", jfix::mixedData(kWeights, 2)},
                               {"w_slim.neu", jt::neu({{{"img", true, {1, 64}}, {"out", false, {1, 64}}}, 0, {Bytes()}})}});
    }();
    return p;
}

void BM_CreateHandle32MB(benchmark::State &state) {
    // No Graph is made here, so the start-up is done separately.
    static bool started = start();
    (void)started;
    const Bytes &pkg = bigPkg();
    for (auto _ : state) {
        KZ_JOINT_HANDLE h = nullptr;
        if (KZ_JOINT_CreateHandle(&h, pkg.data(), static_cast<KZ_U32>(pkg.size())) != 0) {
            state.SkipWithError("creation failed");
            break;
        }
        // Destruction falls inside the timed loop, so the figure covers both creation and release.
        KZ_JOINT_DestroyHandle(h);
    }
}
BENCHMARK(BM_CreateHandle32MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The package in a temporary file for tar, written once and removed when
// the program exits (every repetition reads it).
struct PackageFile {
    PackageFile() {
        // A writable array, because mkstemp replaces the X characters in place with the name it
        // chose.
        char tmpl[] = "/tmp/kzjointrun.XXXXXX";
        int fd = mkstemp(tmpl);
        // On failure path stays empty, which the benchmark reports and the destructor skips.
        if (fd < 0)
            return;
        close(fd);
        path = tmpl;
        // The stream closes at the end of the constructor, so the data is written out before tar
        // opens the file.
        std::ofstream f(tmpl, std::ios::binary);
        f.write(reinterpret_cast<const char *>(bigPkg().data()), static_cast<std::streamsize>(bigPkg().size()));
    }
    ~PackageFile() {
        if (!path.empty())
            std::remove(path.c_str());
    }
    std::string path;
};

void BM_TarEntries32MB(benchmark::State &state) {
    // Constructed before the loop, so building and writing the package is not timed.
    static const PackageFile file;
    if (file.path.empty()) {
        state.SkipWithError("no temporary file");
        return;
    }
    for (auto _ : state) {
        // Starts as a failure, so a status that is never filled in is not taken for success.
        int status = -1;
        kztest::run("tar -xOzf '" + file.path + "' topo.bin w.neu w_slim.neu > /dev/null", &status);
        if (status != 0) {
            state.SkipWithError("tar failed");
            break;
        }
    }
}
// tar works in a child process, so wall time is needed to count it.
BENCHMARK(BM_TarEntries32MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rows find their results by benchmark name, so renaming a benchmark means changing its string
// here.
void printSummary(const kzbench::Collector &col) {
    struct Row {
        const char *what, *joint, *driver, *peer;
    } rows[] = {
        {"RunSync, one model", "BM_JointSync", "BM_DriverSync", "driver sync run"},
        {"RunAsync to its callback", "BM_JointAsync", "BM_DriverAsync", "driver async run"},
        {"RunSync with runtime variables", "BM_JointRtvSync", "BM_DriverRtvSync", "driver sync run, block made"},
        {"RunSync, two-model graph", "BM_JointTwoModels", "BM_DriverTwoRuns", "two driver sync runs"},
    };
    printf("\n%-34s %12s %12s %8s\n", "per run", "runtime us", "driver us", "ratio");
    for (const Row &r : rows) {
        // Seconds become microseconds; 6 us beside 4 us prints a ratio of 1.50, and a driver time
        // of zero prints 0.00 instead of dividing.
        double a = col.seconds(r.joint) * 1e6, b = col.seconds(r.driver) * 1e6;
        printf("%-34s %12.2f %12.2f %8.2f\n", r.what, a, b, b > 0 ? a / b : 0.0);
        kzbench::printRow(std::string("joint runtime: ") + r.what, a, r.peer, b, "us");
    }
    double create = col.ms("BM_CreateHandle32MB"), tar = col.ms("BM_TarEntries32MB");
    printf("%-34s %12.1f %12.1f %8.2f  (ms, beside tar -xOzf)\n", "handle from a 32 MB package", create, tar,
           tar > 0 ? create / tar : 0.0);
    kzbench::printRow("joint runtime: handle from a 32 MB package", create, "tar -xOzf of its entries", tar, "ms");
}

} // namespace

int main(int argc, char **argv) {
    return kzbench::runBenchmarks(std::vector<char *>(argv, argv + argc), 3, printSummary);
}
