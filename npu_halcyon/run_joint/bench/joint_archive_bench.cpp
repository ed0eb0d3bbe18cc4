// The joint package reader on a package of about 32 MB (a weight entry of
// mixed data, a small topology, a compiled model last): the last entry into
// a vector and eight weight ranges into a contiguous block, beside gzip -dc
// and tar -xOzf of the same file and zlib inflating the whole member in
// process (the floor); and the topology decoding of a large graph.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "archive_helper.h"
#include "joint_fixture.h"
#include "kz_bench_util.h"
#include "kz_sys.h"
#include "model_topo.pb.h"
#include "topo_proxy.h"

namespace {

using jfix::Bytes;
using Ranges = std::vector<std::pair<int, int>>;

// The two sizes add up to 32 MiB of entry data, which printSummary reports as 32.0 MB. kWeights
// also sets the spacing of the ranges in eightRanges, so a new value moves them too.
constexpr size_t kWeights = 31u << 20;
constexpr size_t kModel = 1u << 20;

// Built on the first call and shared by reference afterwards. The benchmarks fetch it before their
// timed loop, so generating and compressing the data is not measured.
const Bytes &package() {
    static const Bytes pkg = [] {
        return jfix::package({jfix::Entry{"topo.bin", jfix::mixedData(2000, 1)},
                              jfix::Entry{"m.wbt", jfix::mixedData(kWeights, 2)},
                              jfix::Entry{"m.neu", jfix::mixedData(kModel, 3)}});
    }();
    return pkg;
}

// The package as a file, for the command-line tools.
const std::string &packageFile() {
    static const std::string path = [] {
        // mkstemp rewrites the X characters in place, so tmpl holds the real file name from here
        // on. The descriptor is not needed, because the stream below reopens the file by name.
        char tmpl[] = "/tmp/kzjointbench.XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        std::ofstream f(tmpl, std::ios::binary);
        f.write(reinterpret_cast<const char *>(package().data()), static_cast<std::streamsize>(package().size()));
        // The returned string is built before f is destroyed. That destruction flushes and closes
        // the file, so a caller receiving the path can hand it to another process at once.
        return std::string(tmpl);
    }();
    return path;
}

// Each pair is an offset and a length. The step is 32505856 / 8 = 4063232, so range 0 starts at
// 4096, runs for 4055040 bytes and ends at 4059136. Neighbours are 8192 bytes apart, and the last
// range ends at 32501760, 4096 short of the entry's end.
Ranges eightRanges() {
    Ranges r;
    const int step = static_cast<int>(kWeights / 8);
    for (int i = 0; i < 8; ++i)
        r.emplace_back(i * step + 4096, step - 8192);
    return r;
}

void BM_LastEntryToVector(benchmark::State &state) {
    const Bytes &pkg = package();
    for (auto _ : state) {
        Bytes v = kz590a::joint::archive_extract_tgz_by_filename(pkg.data(), pkg.size(), "m.neu");
        // Only the length is compared, which keeps the check cheap next to the extraction being
        // timed.
        if (v.size() != kModel)
            state.SkipWithError("wrong entry");
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_LastEntryToVector)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WeightRangesToBlock(benchmark::State &state) {
    const Bytes &pkg = package();
    const Ranges ranges = eightRanges();
    // The system layer is brought up once outside the timed loop and taken down only after the
    // last block is freed.
    KZ_SYS_Init();
    for (auto _ : state) {
        uint64_t phy = 0;
        void *vir = nullptr;
        size_t size = 0;
        kz590a::joint::archive_extract_tgz_by_filename_physical_in_one(pkg.data(), pkg.size(), "m.wbt", ranges, &phy,
                                                                      &vir, &size, "");
        // Freed on every pass so that blocks do not pile up across iterations; the cost of the
        // free is therefore part of the measured time.
        KZ_SYS_MemFree(phy, vir);
    }
    KZ_SYS_Deinit();
}
BENCHMARK(BM_WeightRangesToBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

// zlib inflating the whole member through a 256 KiB window: the floor.
void BM_InflateWholeMember(benchmark::State &state) {
    const Bytes &pkg = package();
    const size_t header = kz590a::joint::gzip_header_size(pkg.data(), pkg.size());
    std::vector<uint8_t> window(262144);
    for (auto _ : state) {
        z_stream zs{};
        // Negative window bits select raw deflate with a 32 KiB history. zlib then expects no gzip
        // header, which is why the input starts past it, and does not check the gzip trailer.
        inflateInit2(&zs, -15);
        zs.next_in = const_cast<Bytef *>(pkg.data() + header);
        zs.avail_in = static_cast<uInt>(pkg.size() - header);
        int rc = Z_OK;
        // Z_OK means there is more to do. The end of the stream leaves the loop, and so does any
        // error, including the Z_BUF_ERROR of input that runs out early.
        while (rc == Z_OK) {
            // Each call overwrites the previous output. This is harmless because inflate keeps its
            // own history for back references.
            zs.next_out = window.data();
            zs.avail_out = static_cast<uInt>(window.size());
            rc = inflate(&zs, Z_NO_FLUSH);
        }
        if (rc != Z_STREAM_END)
            state.SkipWithError("inflate");
        inflateEnd(&zs);
    }
}
BENCHMARK(BM_InflateWholeMember)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs a program found through PATH and waits for it. No shell is involved, so arguments need no
// quoting. argv points into the strings of args, which outlive the call.
bool runTool(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 1 of the child goes to /dev/null, so the tools' output costs no pipe or disk
    // traffic.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    // The order matters: waitpid runs only if the spawn succeeded, and st is examined only once
    // the child was reaped. A child killed by a signal counts as a failure.
    return rc == 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

void BM_GzipDc(benchmark::State &state) {
    const std::string &f = packageFile();
    for (auto _ : state)
        if (!runTool({"gzip", "-dc", f}))
            state.SkipWithError("gzip -dc failed");
}
// The work happens in a child process, so wall time is measured; the CPU time of this process
// would miss it. Process start-up is included.
BENCHMARK(BM_GzipDc)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TarExtractLast(benchmark::State &state) {
    const std::string &f = packageFile();
    for (auto _ : state)
        if (!runTool({"tar", "-xOzf", f, "m.neu"}))
            state.SkipWithError("tar -xOzf failed");
}
BENCHMARK(BM_TarExtractLast)->Unit(benchmark::kMillisecond)->UseRealTime();

// A graph of 200 models, each with eight nodes, runtime variables and a
// weight hint, and the edges between them.
const std::string &largeGraph() {
    // Totals 1600 nodes, 800 runtime variables, 1600 weight hint entries and 199 edges, serialized
    // once and reused.
    static const std::string wire = [] {
        joint::ModelGraph g;
        for (int m = 0; m < 200; ++m) {
            joint::ModelInfo *mi = g.add_model_infos();
            mi->set_model_type(joint::ModelInfo::NEU);
            mi->set_name("model" + std::to_string(m));
            for (int k = 0; k < 4; ++k) {
                for (auto *n : {mi->add_input_nodes(), mi->add_output_nodes()}) {
                    n->set_model(mi->name());
                    n->set_tensor("t" + std::to_string(k));
                    for (int d : {1, 3, 224, 224})
                        n->add_shape(d);
                }
                joint::RuntimeVar *rv = mi->add_runtime_vars();
                rv->set_tensor_name("rtv" + std::to_string(k));
                rv->set_var_name("var" + std::to_string(k));
                rv->set_type(joint::AFFINE);
                rv->set_size(80);
            }
            for (int w = 0; w < 8; ++w) {
                joint::NeuHintWBT *b = mi->mutable_neu_hint()->add_wbts();
                b->set_offset(w * 4096);
                b->set_size(4096);
            }
            // Model 0 has no predecessor; every later model gets an edge from the one before it,
            // making a single chain.
            if (m) {
                joint::ModelEdge *e = g.add_model_edges();
                e->mutable_from()->set_model("model" + std::to_string(m - 1));
                e->mutable_to()->set_model(mi->name());
            }
        }
        return g.SerializeAsString();
    }();
    return wire;
}

void BM_DecodeLargeGraph(benchmark::State &state) {
    const std::string &wire = largeGraph();
    for (auto _ : state) {
        auto g = topo::decode_topology(wire.data(), wire.size());
        benchmark::DoNotOptimize(g.get());
    }
    // printSummary looks this counter up by the same name.
    state.counters["bytes"] = static_cast<double>(wire.size());
}
BENCHMARK(BM_DecodeLargeGraph)->Unit(benchmark::kMicrosecond);

// Results are looked up by benchmark name, so renaming a benchmark function means changing the
// strings here as well.
void printSummary(const kzbench::Collector &col) {
    const double floorMs = col.ms("BM_InflateWholeMember");
    struct Row {
        const char *what;
        const char *name;
    } rows[] = {
        {"last entry into a vector", "BM_LastEntryToVector"},
        {"eight weight ranges into a block", "BM_WeightRangesToBlock"},
        {"gzip -dc to /dev/null", "BM_GzipDc"},
        {"tar -xOzf of the last entry", "BM_TarExtractLast"},
        {"zlib inflating the member (floor)", "BM_InflateWholeMember"},
    };
    printf("\npackage of %.1f MB (%zu bytes deflated); times in ms, ratio to the in-process inflate\n",
           (kWeights + kModel) / 1048576.0, package().size());
    printf("%-40s %10s %8s\n", "operation", "ms", "ratio");
    for (const Row &r : rows) {
        double ms = col.ms(r.name);
        // A negative time is shown as a dash, and so is every row when there is no positive floor
        // to divide by. With a floor of 100 ms, a 150 ms operation prints 1.50.
        if (ms < 0 || floorMs <= 0)
            printf("%-40s %10s %8s\n", r.what, "-", "-");
        else
            printf("%-40s %10.1f %8.2f\n", r.what, ms, ms / floorMs);
    }
    double decodeUs = col.seconds("BM_DecodeLargeGraph") * 1e6;
    printf("%-40s %10.1f us per call (%.0f bytes)\n", "topology of 200 models decoded", decodeUs,
           col.counter("BM_DecodeLargeGraph", "bytes"));
    kzbench::printRow("joint package: last entry into a vector", col.ms("BM_LastEntryToVector"),
                      "zlib inflate of the member", floorMs, "ms");
    kzbench::printRow("joint package: eight weight ranges into a block", col.ms("BM_WeightRangesToBlock"),
                      "zlib inflate of the member", floorMs, "ms");
    kzbench::printRow("joint package: last entry into a vector", col.ms("BM_LastEntryToVector"),
                      "tar -xOzf", col.ms("BM_TarExtractLast"), "ms");
    // Must stay after the last tool run. If no tool benchmark ran, this call itself creates the
    // file and then removes it.
    std::remove(packageFile().c_str());
}

} // namespace

int main(int argc, char **argv) {
    return kzbench::runBenchmarks(std::vector<char *>(argv, argv + argc), 3, printSummary);
}
