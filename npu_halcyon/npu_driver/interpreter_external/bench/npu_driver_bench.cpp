// What the driver interface adds to the NPU library: handle creation from a
// 1 MB dot-neu, the overhead of a synchronous and an asynchronous run (the
// NPU answering at once) and the warp-tile rewrite of a run, each beside the
// bare call of the NPU library.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dot_neu_generated.h"
#include "io_meta_generated.h"
#include "kz_bench_util.h"
#include "kz_interpreter.h"
#include "kz_interpreter_external.h"
#include "kz_interpreter_host.h"
#include "kz_sys.h"
#include "runtime_var_generated.h"

namespace {

namespace dn = tarnwick::dot_neu;
namespace iom = vortex_iometa;
namespace rtv = corvane::runtime_var;
using Bytes = std::vector<uint8_t>;

// Serializes an object-API tree into a finished flatbuffer. The bytes are copied out because the
// builder owns its buffer and frees it on return; GetBufferPointer is valid only after Finish.
template <typename T, typename O> Bytes pack(const O &obj) {
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(T::Pack(fbb, &obj));
    return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

// io is the raw layer-type value: model() passes 1 for its input and 2 for its output. With 8 bits
// per element the byte size equals the product of the shape, so {1, 8, 8, 1} takes 64 bytes.
std::unique_ptr<iom::KZ590ALayerMetaT> layer(const char *name, int io, std::vector<int32_t> shape) {
    auto l = std::make_unique<iom::KZ590ALayerMetaT>();
    l->name = name;
    l->io_type = static_cast<iom::KZ590ALayerType>(io);
    l->shape = std::move(shape);
    l->bit = 8;
    return l;
}

// A model of one input of 64 bytes and one output, one weight block of
// `weights` bytes and, with `tiles`, a 64 x 64 warp layer of that many tiles.
Bytes model(size_t weights, int tiles) {
    iom::KZ590ATensorMetaT meta;
    meta.layer_metas.push_back(layer("src", 1, {1, 8, 8, 1}));
    meta.layer_metas.push_back(layer("dst", 2, {1, tiles ? 64 : 8, tiles ? 64 : 8, 1}));
    dn::DotNeuT m;
    if (tiles) {
        for (int i = 0; i < tiles; ++i) {
            auto t = std::make_unique<iom::WarpTileT>();
            t->name = "t" + std::to_string(i);
            // Tiles fill an 8 x 8 grid of 8-pixel squares and start over after 64. Tile 9 gets x =
            // 8, y = 8 and the box {8, 8, 15, 15}, corners included; tile 64 lands on tile 0
            // again, so 256 tiles cover the output four times.
            int x = (i % 8) * 8, y = (i / 8 % 8) * 8;
            t->box = {x, y, x + 7, y + 7};
            meta.layer_metas[1]->warp_tiles.push_back(std::move(t));
        }
        m.patch_table = std::make_unique<dn::ModelPatchTableT>();
        m.patch_table->warp_patches.push_back(std::make_unique<dn::RuntimePatchInfoListT>());
        // The same name as the warp variable that vars() writes; keep the two equal.
        m.patch_table->warp_patches.back()->name = "mat";
    }
    // The layer description is a flatbuffer of its own, stored as bytes inside the outer one. It
    // is a snapshot, so the warp tiles have to be in meta before this line.
    m.model_extra = pack<iom::KZ590ATensorMeta>(meta);
    auto p = std::make_unique<dn::ModelParamT>();
    p->name = "w0";
    p->wbt.assign(weights, 0x5A);
    m.model_params.push_back(std::move(p));
    return pack<dn::DotNeu>(m);
}

// Runtime variables with a rotation matrix (or none) and a few others.
Bytes vars(bool matrix) {
    rtv::AllRunTimeVarT v;
    v.name = "runtime_var_fbs";
    v.warp_mat33.push_back(std::make_unique<rtv::WarpMat33VarT>());
    v.warp_mat33[0]->name = "mat";
    // Without a matrix the variable "mat" is still listed, only with no values, so the two kinds
    // of run differ in this one field.
    if (matrix)
        v.warp_mat33[0]->values = {0.98, -0.17, 20, 0.17, 0.98, -10, 0.0001, 0, 1};
    for (int i = 0; i < 3; ++i) {
        v.affine_vars.push_back(std::make_unique<rtv::AffineVarT>());
        v.affine_vars.back()->values_a = {1.5, 1.5, 1.5, 1.5};
        v.affine_vars.back()->name = "a" + std::to_string(i);
    }
    v.ydrc_lut_vars.push_back(std::make_unique<rtv::YdrcLutVarT>());
    v.ydrc_lut_vars[0]->ints.assign(257, 7);
    return pack<rtv::AllRunTimeVar>(v);
}

struct Setup {
    Setup() {
        KZ_SYS_Init();
        KZ_NPU_SDK_EX_Init();
        KZ_NPU_HOST_SetRecording(0);
    }
};

// The function-local static runs the initialisation once, on the first call, however often the
// benchmark library re-enters a benchmark function.
void setup() { static Setup s; }

// A loaded model with its buffers and the records the library would hand on.
struct Loaded {
    // The model bytes may be a temporary, as in the run benchmarks, since the handle does not need
    // them after creation.
    explicit Loaded(const Bytes &bytes) {
        setup();
        KZ_NPU_SDK_EX_Create_handle(&h, bytes.data(), static_cast<uint32_t>(bytes.size()));
        const KZ_NPU_SDK_EX_IO_INFO_T *io = KZ_NPU_SDK_EX_Get_io_info(h);
        KZ_NPU_SDK_EX_Alloc_buffer(&io->pInputs[0], &in, KZ_NPU_AB_STRATEGY_DEFAULT);
        KZ_NPU_SDK_EX_Alloc_buffer(&io->pOutputs[0], &out, KZ_NPU_AB_STRATEGY_DEFAULT);
        // Only one driver id is asked for, so the bare runs count on this model being the only one
        // loaded. The benchmarks keep to that by holding one handle at a time.
        uint32_t n = KZ_NPU_HOST_ListModels(&driver, 1);
        (void)n;
        // Record order is input, output, weight selection. The last one points at the member wbt,
        // so a Loaded has to stay where it was built; a copy would also release the handle and
        // buffers twice.
        recs = {{in.innerPhyAddr, in.nInnerSize, 0}, {out.innerPhyAddr, out.nInnerSize, 0},
                {reinterpret_cast<uintptr_t>(&wbt), 4, 0}};
    }
    ~Loaded() {
        KZ_NPU_SDK_EX_Free_buffer(&in);
        KZ_NPU_SDK_EX_Free_buffer(&out);
        KZ_NPU_SDK_EX_Destroy_handle(h);
    }
    // The returned record points at the members in and out, so it is valid only while this object
    // lives. Its callback fields are null until an asynchronous benchmark sets them.
    KZ_NPU_SDK_EX_IO_T io() {
        KZ_NPU_SDK_EX_IO_T s{};
        s.pInputs = &in;
        s.nInputSize = 1;
        s.pOutputs = &out;
        s.nOutputSize = 1;
        return s;
    }
    KZ_NPU_SDK_EX_HANDLE_T h = nullptr;
    KZ_NPU_SDK_EX_BUF_T in{}, out{};
    uint32_t driver = 0;
    uint32_t wbt = 0;
    std::vector<KZ_NPU_BUF_T> recs;
};

// Counts completions instead of keeping a flag, so a callback that fires before the caller starts
// to wait is not lost.
struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t done = 0;
    void signal() {
        std::lock_guard<std::mutex> g(mu);
        ++done;
        // Notifying under the lock keeps the waiting thread from returning, and destroying the
        // Waiter, before notify_all is through with cv.
        cv.notify_all();
    }
    // false when the run did not end in time
    bool wait(uint64_t n) {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, kzbench::waitLimit(), [&] { return done >= n; });
    }
};

// Adapters from the two callback signatures to the Waiter passed as user data. The result code is
// dropped: a wait tells that a run ended, not how.
void sdkDone(KZ_NPU_SDK_EX_HANDLE_T, KZ_NPU_SDK_EX_TASK_ID_T, int32_t, void *w) { static_cast<Waiter *>(w)->signal(); }
void npuDone(uint32_t, uint32_t, int32_t, void *w) { static_cast<Waiter *>(w)->signal(); }

// The summary's row label spells out this number, so change both together.
constexpr int kTiles = 256;

// Built once and shared, so both creation benchmarks load identical bytes and neither times the
// building.
const Bytes &bigModel() {
    static Bytes b = model(1 << 20, 0);
    return b;
}

void BM_CreateHandle1MB(benchmark::State &state) {
    setup();
    const Bytes &b = bigModel();
    for (auto _ : state) {
        KZ_NPU_SDK_EX_HANDLE_T h = nullptr;
        KZ_NPU_SDK_EX_Create_handle(&h, b.data(), static_cast<uint32_t>(b.size()));
        // Destroying is part of the timed step, here and in the bare peer, so handles do not pile
        // up and the two times stay comparable.
        KZ_NPU_SDK_EX_Destroy_handle(h);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.size()));
}
BENCHMARK(BM_CreateHandle1MB)->Unit(benchmark::kMicrosecond);

void BM_NpuCreateHandle1MB(benchmark::State &state) {
    setup();
    const Bytes &b = bigModel();
    for (auto _ : state) {
        uint32_t h = 0;
        KZ_NPU_Create_handle_v3(&h, nullptr, 0, b.data(), static_cast<uint32_t>(b.size()), nullptr, nullptr);
        KZ_NPU_Destroy_handle(h);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.size()));
}
BENCHMARK(BM_NpuCreateHandle1MB)->Unit(benchmark::kMicrosecond);

void BM_RunSync(benchmark::State &state) {
    Loaded m(model(64, 0));
    KZ_NPU_SDK_EX_IO_T io = m.io();
    for (auto _ : state)
        KZ_NPU_SDK_EX_Run_task_sync(m.h, &io);
}
BENCHMARK(BM_RunSync)->Unit(benchmark::kMicrosecond);

void BM_NpuRunSync(benchmark::State &state) {
    Loaded m(model(64, 0));
    // The task points into m.recs, prepared before the loop, so only the library call itself is
    // timed.
    KZ_NPU_TASK_T task{m.recs.data(), static_cast<uint32_t>(m.recs.size())};
    for (auto _ : state)
        KZ_NPU_Run_task_with_cv(m.driver, &task, nullptr);
}
BENCHMARK(BM_NpuRunSync)->Unit(benchmark::kMicrosecond);

void BM_RunAsync(benchmark::State &state) {
    Loaded m(model(64, 0));
    Waiter w;
    KZ_NPU_SDK_EX_IO_T io = m.io();
    io.pfnCallback = sdkDone;
    io.pUserData = &w;
    uint64_t n = 0;
    KZ_NPU_SDK_EX_TASK_ID_T id = 0;
    for (auto _ : state) {
        KZ_NPU_SDK_EX_Run_task_async(m.h, &io, &id);
        // One run is in flight at a time: the n-th pass waits for n completions, so the time
        // includes the callback and the wake-up of this thread.
        if (!w.wait(++n)) {
            state.SkipWithError("the run did not end in time");
            break;
        }
    }
}
BENCHMARK(BM_RunAsync)->Unit(benchmark::kMicrosecond);

void BM_NpuRunAsync(benchmark::State &state) {
    Loaded m(model(64, 0));
    Waiter w;
    KZ_NPU_ASYNC_TASK_T task{m.recs.data(), static_cast<uint32_t>(m.recs.size()), npuDone, &w};
    uint64_t n = 0;
    uint32_t id = 0;
    for (auto _ : state) {
        KZ_NPU_Create_task_with_cv(m.driver, &task, &id, nullptr);
        if (!w.wait(++n)) {
            state.SkipWithError("the task did not end in time");
            break;
        }
    }
}
BENCHMARK(BM_NpuRunAsync)->Unit(benchmark::kMicrosecond);

// A warp model of 256 tiles run with a matrix (rewritten) or without one
// (checked and handed on as it is).
void warpRun(benchmark::State &state, bool matrix) {
    Loaded m(model(64, kTiles));
    // p keeps a bare pointer to these bytes, so v has to outlive the loop.
    Bytes v = vars(matrix);
    KZ_NPU_SDK_EX_IO_T io = m.io();
    KZ_NPU_SDK_EX_RUN_PARAMS_T p{};
    p.pRtvBuf = v.data();
    p.nRtvSize = static_cast<uint32_t>(v.size());
    for (auto _ : state)
        KZ_NPU_SDK_EX_Run_task_sync_v3(m.h, &io, &p);
}
void BM_WarpRunRewritten(benchmark::State &state) { warpRun(state, true); }
void BM_WarpRunHandedOn(benchmark::State &state) { warpRun(state, false); }
BENCHMARK(BM_WarpRunRewritten)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarpRunHandedOn)->Unit(benchmark::kMicrosecond);

std::string cell(double us, bool ok) {
    char b[32];
    if (!ok)
        return "-";
    snprintf(b, sizeof b, "%.2f", us);
    return b;
}

void printSummary(const kzbench::Collector &col) {
    struct Row {
        const char *what;
        const char *lib;
        const char *peer;
    } rows[] = {
        {"handle from a 1 MB dot-neu", "BM_CreateHandle1MB", "BM_NpuCreateHandle1MB"},
        {"synchronous run", "BM_RunSync", "BM_NpuRunSync"},
        {"asynchronous run (until its callback)", "BM_RunAsync", "BM_NpuRunAsync"},
        {"warp run, 256 tiles rewritten", "BM_WarpRunRewritten", "BM_WarpRunHandedOn"},
    };
    printf("\ntimes in us per call; the peer is the bare NPU library call (for the warp\n"
           "run: the same run whose runtime variables are handed on unchanged)\n");
    printf("%-40s %12s %12s %8s %12s\n", "operation", "library", "peer", "ratio", "added");
    for (const Row &r : rows) {
        double lib = col.seconds(r.lib) * 1e6, peer = col.seconds(r.peer) * 1e6;
        // Both times are needed for a ratio; otherwise all figures of the row become "-". With 6
        // us against 4 us the row shows ratio 1.50 and added 2.00.
        bool ok = lib > 0 && peer > 0;
        char ratio[16] = "-";
        if (ok)
            snprintf(ratio, sizeof ratio, "%.2f", lib / peer);
        printf("%-40s %12s %12s %8s %12s\n", r.what, cell(lib, ok).c_str(), cell(peer, ok).c_str(), ratio,
               cell(lib - peer, ok).c_str());
    }
    // Here each time is judged alone: a missing one is passed as -1 while the other is still
    // reported.
    for (const Row &r : rows) {
        double lib = col.seconds(r.lib) * 1e6, peer = col.seconds(r.peer) * 1e6;
        kzbench::printRow(std::string("NPU driver: ") + r.what, lib > 0 ? lib : -1, "bare NPU library call",
                          peer > 0 ? peer : -1, "us");
    }
}

} // namespace

int main(int argc, char **argv) {
    return kzbench::runBenchmarks(std::vector<char *>(argv, argv + argc), 5, printSummary);
}
