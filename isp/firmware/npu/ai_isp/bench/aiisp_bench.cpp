// Task preparation of one HDR-NR frame by the NPU ISP manager
// (kz_isp_npu_run up to the kit's call) for SDR and two-frame HDR members of
// version 2 and 3, with the YDRC parameters renewed every frame (the integer
// exposure ratio changes) and without, the kit double answering at once,
// beside a bare call of the double and beside the 30 fps frame budget; and
// the load of a four-member table from its files (kz_isp_npu_create with
// its destruction) beside reading the same files.
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "instract_double.h"
#include "kit_double.h"
#include "kz_bench_util.h"
#include "kz_cam_pdb.h"
#include "kz_isp_fw_hdrnr.h"
#include "kz_isp_ioctl.h"
#include "kz_isp_npu_mgr.h"
#include "kz_test.h"
#include "model_test_util.h"

namespace {

// One frame's share of a second in microseconds, about 33333.3, in the same unit as the times
// printSummary divides by it.
constexpr double kBudgetUs = 1e6 / 30.0;

// A zeroed frame node whose fields are written by byte offset. Allocating uint64_t words, with the
// size rounded up to whole words, gives the 8-byte alignment that the cast in f() relies on; a
// size of 20 bytes would take 3 words.
struct Node {
    std::unique_ptr<uint64_t[]> mem{new uint64_t[(ISP_NODE_SIZE + 7) / 8]()};
    KZ_VIDEO_FRAME_T *f() { return reinterpret_cast<KZ_VIDEO_FRAME_T *>(mem.get()); }
    // Copies through memcpy, so off needs no alignment for T. Nothing checks the range: off plus
    // the size of T must stay within ISP_NODE_SIZE. T also fixes how many bytes are written, which
    // is why expose names it explicitly.
    template <typename T> void put(size_t off, T v)
    {
        std::memcpy(reinterpret_cast<uint8_t *>(mem.get()) + off, &v, sizeof v);
    }
};

Node g_out[2];
isp_pipe_pdb_t g_attr{};

} // namespace

// Video input's services: the pool always has the two output nodes.
extern "C" {
// Hands out g_out[0], g_out[1], g_out[0] and so on, never null, and nothing has to be given back.
// The counter is a plain static, so calls must not overlap between threads.
void *ISP_SYS_BUF_GET(uint32_t, uint32_t)
{
    static int k = 0;
    return g_out[k++ & 1].f();
}
uint32_t kz_cam_pdb_get_pipe_attr_inner(uint32_t, isp_pipe_pdb_t **out)
{
    *out = &g_attr;
    return 0;
}
// Stands in for the YDRC calculation, so its cost stays out of the measured time. It writes just
// the integer ratio and leaves the rest of the block as the caller had it.
int32_t isp_mod_ydrc_update(uint32_t, YdrcHwParam *out, float ratio)
{
    out->ratio = static_cast<uint32_t>(ratio);
    return 0;
}
int32_t isp_mod_idrc_update(uint32_t, IdrcHwParam *out, float ratio)
{
    out->param[0] = static_cast<uint32_t>(ratio);
    return 0;
}
}

namespace {

// Fixture shared by the manager benchmarks. The destructor's body runs before the members are
// destroyed, so the manager is torn down while root still exists.
struct Setup {
    kztest::TempRoot root;
    IspNpuManager mgr{};
    std::vector<std::string> files;

    // Writes a package file of a short key line plus 64 KiB of filler and registers its
    // description with the kit double under the same key. The path is also kept in files, so that
    // BM_ReadFiles can read what a table load reads.
    std::string model(const std::string &key, const kitd::PackageDesc &d)
    {
        root.write(mgrt::modelPath(key), "PKG:" + key + "\n" + std::string(64 * 1024, 'w'));
        kitd::state().packages[key] = d;
        files.push_back(root.path(mgrt::modelPath(key)));
        return mgrt::modelPath(key);
    }
    kitd::PackageDesc v3(uint32_t hdr)
    {
        kitd::PackageDesc d;
        d.checker = 1;
        if (hdr == 1)
            d.handle.in = {{KZ_AI_KIT_ENTRY_TYPE_BLOB, "current"}, {KZ_AI_KIT_ENTRY_TYPE_BLOB, "previous_output"}};
        else
            d.handle.in = {{KZ_AI_KIT_ENTRY_TYPE_BLOB, "long"}, {KZ_AI_KIT_ENTRY_TYPE_BLOB, "short"},
                           {KZ_AI_KIT_ENTRY_TYPE_BLOB, "previous_output"}};
        d.handle.out = {{KZ_AI_KIT_ENTRY_TYPE_BLOB, "output", true, 0, 1, 0}};
        return d;
    }
    // A table of four members (LCG and HCG, two ISO ranges) of the mode and version.
    std::unique_ptr<IspNpuTableParam> table(uint32_t hdr, uint32_t version)
    {
        auto p = mgrt::param(hdr);
        const uint32_t type = hdr == 1 ? 3 : 7;
        instd::state().entries = {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}};
        const char *names[4] = {"a", "b", "c", "d"};
        for (int k = 0; k < 4; ++k) {
            // The key joins mode, version and name, as in "m23d" for HDR mode 2, version 3, member
            // d, so members of different tables do not share a file. The low bit of k alternates
            // the conversion gain while k < 2 picks the lower ISO range: c gets gain 0 with 800 to
            // 100000.
            const std::string key = std::string("m") + std::to_string(hdr) + std::to_string(version) + names[k];
            mgrt::entry(*p, false, model(key, version == 3 ? v3(hdr) : mgrt::semantic(type)), names[k],
                        static_cast<uint8_t>(k & 1), k < 2 ? 0 : 800, k < 2 ? 800 : 100000);
        }
        return p;
    }
    Setup()
    {
        // The double's state outlives a single benchmark, so it is cleared before the manager is
        // initialised and again after it is torn down.
        kitd::reset();
        kitd::state().keep = false;
        mgr.task_type = ISP_NPU_TASK_HDRNR;
        kz_isp_npu_init(&mgr);
    }
    ~Setup()
    {
        // The pipe goes before the manager. This also runs when pipe 0 holds nothing, as after
        // BM_TableLoad's last iteration or in BM_ReadFiles, so destroying such a pipe has to be
        // harmless.
        kz_isp_npu_destroy(&mgr, 0);
        kz_isp_npu_deinit(&mgr);
        kitd::reset();
    }
};

// Gives nodes identical gains, so the exposure ratio between two of them comes from time alone:
// 4000 against 1000 is 4.
void expose(Node &n, float time)
{
    n.put<uint64_t>(ISP_NODE_SEQ_OFF, 1);
    n.put<float>(NPU_NODE_EXP_TIME_OFF, time);
    n.put<uint8_t>(NPU_NODE_EXP_HCG_OFF, 1);
    n.put<float>(NPU_NODE_EXP_AGAIN_OFF, 2.0f);
    n.put<float>(NPU_NODE_EXP_DGAIN_OFF, 1.0f);
    n.put<float>(NPU_NODE_EXP_ISPGAIN_OFF, 1.0f);
    n.put<float>(NPU_NODE_EXP_TGAIN_OFF, 2.0f);
    n.put<float>(NPU_NODE_EXP_LUX_OFF, 50.0f);
}

// args: HDR mode (1 or 2), version (2 or 3), YDRC renewed every frame (0/1).
void BM_HdrnrPrep(benchmark::State &state)
{
    const uint32_t hdr = static_cast<uint32_t>(state.range(0)), version = static_cast<uint32_t>(state.range(1));
    const bool renew = state.range(2) != 0;
    Setup s;
    auto p = s.table(hdr, version);
    // Loading happens before the timed loop, so the figure covers kz_isp_npu_run and the filling
    // of its input, not file access.
    if (kz_isp_npu_create(&s.mgr, 0, p.get()) != 0) {
        state.SkipWithError("pipe creation failed");
        return;
    }
    Node lng, shrt, prev;
    expose(lng, 4000);
    expose(shrt, 1000);
    NpuWnrParam wnr{};
    uint64_t n = 0, failed = 0;
    for (auto _ : state) {
        // Alternating the short exposure gives consecutive two-frame runs different integer
        // ratios, 4000 / 1000 and 4000 / 500, so a ratio kept from the previous run never matches.
        // The field writes of expose are part of the timed body.
        if (renew)
            expose(shrt, (++n & 1) ? 1000.0f : 500.0f); // integer ratio 4, then 8
        IspNpuRunInput in{};
        in.hdrnr.hdr_mode = static_cast<uint8_t>(hdr);
        in.hdrnr.long_frame = lng.f();
        in.hdrnr.short_frame = hdr == 2 ? shrt.f() : nullptr;
        in.hdrnr.prev_output = prev.f();
        in.hdrnr.summary = &wnr;
        in.hdrnr.raw_bits = 12;
        // Failures are only counted here, so the loop runs its full course and the error is
        // reported once after it.
        failed += kz_isp_npu_run(&s.mgr, 0, &in) != 0;
    }
    if (failed)
        state.SkipWithError("a run failed");
}
// The arguments become part of the benchmark names that printSummary looks up, so a changed set
// must be changed there too.
BENCHMARK(BM_HdrnrPrep)
    ->Args({1, 2, 0})
    ->Args({1, 2, 1})
    ->Args({1, 3, 0})
    ->Args({2, 2, 0})
    ->Args({2, 2, 1})
    ->Args({2, 3, 0})
    ->Args({2, 3, 1})
    ->Unit(benchmark::kMicrosecond);

// The double's own cost: one bare NR inference call on a prepared task.
void BM_BareDoubleCall(benchmark::State &state)
{
    kitd::reset();
    kitd::state().keep = false;
    KZ_AI_KIT_NR_Task t{};
    for (auto _ : state)
        benchmark::DoNotOptimize(KZ_AI_KIT_NR_Inference(&t));
}
BENCHMARK(BM_BareDoubleCall)->Unit(benchmark::kMicrosecond);

void BM_TableLoad(benchmark::State &state)
{
    Setup s;
    auto p = s.table(1, 2);
    for (auto _ : state) {
        // Creation and destruction are timed together, since pipe 0 must be free again for the
        // next pass. After SkipWithError the loop has to be left explicitly, hence the return.
        if (kz_isp_npu_create(&s.mgr, 0, p.get()) != 0) {
            state.SkipWithError("pipe creation failed");
            return;
        }
        kz_isp_npu_destroy(&s.mgr, 0);
    }
}
BENCHMARK(BM_TableLoad)->Unit(benchmark::kMicrosecond);

void BM_ReadFiles(benchmark::State &state)
{
    Setup s;
    // Called for its side effect: building the same table as BM_TableLoad fills s.files with the
    // four paths.
    auto p = s.table(1, 2);
    // At 1 MiB the buffer exceeds a package file of little more than 64 KiB, so one fread takes in
    // a whole file.
    std::vector<char> buf(1 << 20);
    for (auto _ : state)
        for (const std::string &f : s.files) {
            FILE *fp = std::fopen(f.c_str(), "rb");
            if (!fp)
                continue;
            benchmark::DoNotOptimize(std::fread(buf.data(), 1, buf.size(), fp));
            std::fclose(fp);
        }
}
BENCHMARK(BM_ReadFiles)->Unit(benchmark::kMicrosecond);

void printSummary(const kzbench::Collector &col)
{
    // A negative value from the collector marks a missing result. Scaling to microseconds keeps
    // the sign, so the tests below can still turn it into -1.
    const double bare = col.seconds("BM_BareDoubleCall") * 1e6;
    // Pairs a printed label with the full benchmark name, arguments joined by slashes:
    // BM_HdrnrPrep/2/3/1 is HDR mode 2, version 3, renewed.
    struct Row {
        const char *what, *name;
    } rows[] = {
        {"SDR v2", "BM_HdrnrPrep/1/2/0"},           {"SDR v2 YDRC renewed", "BM_HdrnrPrep/1/2/1"},
        {"SDR v3", "BM_HdrnrPrep/1/3/0"},           {"HDR 2-frame v2", "BM_HdrnrPrep/2/2/0"},
        {"HDR 2-frame v2 YDRC renewed", "BM_HdrnrPrep/2/2/1"}, {"HDR 2-frame v3", "BM_HdrnrPrep/2/3/0"},
        {"HDR 2-frame v3 YDRC renewed", "BM_HdrnrPrep/2/3/1"},
    };
    for (const Row &r : rows) {
        const double us = col.seconds(r.name) * 1e6;
        const std::string why = col.why(r.name);
        kzbench::printRow(std::string("ai-isp: HDR-NR task preparation, ") + r.what, us < 0 ? -1 : us,
                          "a bare call of the kit double", bare < 0 ? -1 : bare, "us", "lower", why);
        // The same time as a share of the frame budget; 333 us would print as about 0.01.
        kzbench::printRow(std::string("ai-isp: HDR-NR task preparation of the 30 fps frame budget, ") + r.what,
                          us < 0 ? -1 : us / kBudgetUs, "the frame budget", 1.0, "fraction", "lower", why);
    }
    const double load = col.seconds("BM_TableLoad") * 1e6, read = col.seconds("BM_ReadFiles") * 1e6;
    kzbench::printRow("ai-isp: load of a four-member model table from its files", load < 0 ? -1 : load,
                      "reading the same files", read < 0 ? -1 : read, "us", "lower", col.why("BM_TableLoad"));
}

} // namespace

int main(int argc, char **argv)
{
    return kzbench::runBenchmarks(std::vector<char *>(argv, argv + argc), 3, printSummary);
}
