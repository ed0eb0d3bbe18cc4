// The back end's costs: DMA load per command over the rear camera's
// colour-conversion commands beside the floor of parsing the same commands
// and clearing and copying one record; the low-bit decoder and encoder in
// MB/s beside memcpy of the same bytes; the compilation of a 1920 x 1080
// rear-camera colour conversion (load, configure, emit) in commands per
// second beside parsing the commands and appending as many entries, its
// time beside one frame at 30 fps, its allocated bytes beside the machine
// code, and the device object's construction; a convolution layer cut
// into output bands (fetch and convolution per band) compiled in commands
// per second beside parsing the commands and appending as many entries, and
// the convolution load per command beside clearing and copying its record;
// the same for a 1920 x 1080 warp cut into tiles, each warped through its
// matrix and blended with a YDRC curve; the typical vision-operator task
// (colour conversion, bilinear crop-resize, warp, blend, small convolution)
// through the unit group, the record copies, the emission, the collection
// and the model information in commands per second beside parsing it and
// appending as many entries, and its bytes allocated beside its machine
// code; the relocation scan over 100,000 entries beside one bare pass over
// them; the DMA job text in lines per second beside a plain fprintf loop;
// the result checker and the FPGA weight decoder (rows below).
#include "cmd.pb.h"
#include "kz_bench_util.h"
#include "mini_planner.h"
#include "npu_backend/checker.h"
#include "npu_backend/kz_npu.h"
#include "npu_backend/lowbit_utils.h"
#include "npu_backend/npu_conv.h"
#include "npu_backend/npu_wb.h"
#include "npu_backend/npu_dma.h"
#include "npu_backend/npu_eu_group.h"
#include "npu_backend/patch_tables.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace ni = npu_instructor;

// A counting allocator: bytes asked for while `g_counting` is set. Its new
// and delete are malloc and free, which the compiler cannot see once they
// are inlined into a caller.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<bool> g_counting{false};
// Total bytes requested through operator new while g_counting is on. Frees are not subtracted, so
// it measures allocation traffic, not peak use. Whoever measures sets it to zero first, then
// brackets the code with g_counting.
static std::atomic<size_t> g_allocated{0};

// Replaces the global allocation function for the whole program, protobuf and xtensor code linked
// in included. The default operator new[] forwards here, so arrays are counted too; direct malloc
// calls and over-aligned allocations are not.
void *operator new(size_t n)
{
    // Relaxed order is enough because the counter publishes no other data; only the sum has to
    // come out right when several threads allocate.
    if (g_counting.load(std::memory_order_relaxed))
        g_allocated.fetch_add(n, std::memory_order_relaxed);
    // malloc(0) may return null, while operator new must give a non-null pointer for a zero-size
    // request, so zero is raised to one byte. The counter still adds the requested 0.
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both delete forms must hand it to
// free. The sized form ignores its size.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

// Returns each command of the colour-conversion fixture serialised on its own, so a benchmark can
// parse one command at a time. A missing file leaves the stream empty; an empty string parses to a
// message with no commands, so the result is empty and the callers skip on that.
std::vector<std::string> commandBytes()
{
    std::ifstream in(std::string(KZ_NPU_BACKEND_FIXTURES) + "/csc_uyvy_nv12.bin", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    ni::Cmds cmds;
    std::vector<std::string> out;
    if (cmds.ParseFromString(ss.str()))
        for (const ni::Cmd &c : cmds.cmds())
            out.push_back(c.SerializeAsString());
    return out;
}

void BM_DmaLoad(benchmark::State &state)
{
    const std::vector<std::string> bytes = commandBytes();
    if (bytes.empty()) {
        state.SkipWithError("fixture csc_uyvy_nv12.bin missing");
        return;
    }
    // One unit serves all iterations: its construction stays outside the timing, and load must
    // work on an object that still holds the previous command's state.
    npu_dma dma("dma", 4);
    static Tarnwick::teng_job_cfg_t job;
    ni::Cmd cmd;
    // One iteration covers the whole fixture, not one command; printSummary divides the time by
    // the number of commands.
    for (auto _ : state)
        for (const std::string &b : bytes) {
            // ParseFromString clears the message before filling it, so reusing cmd carries nothing
            // over from the previous command while letting protobuf keep memory it already has.
            cmd.ParseFromString(b);
            dma.load(cmd);
            // The copy stands for handing the finished record on to a job, and it is what
            // BM_ParseClearCopy repeats. job must have the type getCfg points to, since its size
            // sets the length copied.
            std::memcpy(&job, dma.getCfg(), sizeof job);
            benchmark::DoNotOptimize(job);
        }
    state.counters["commands"] = static_cast<double>(bytes.size());
}

// Floor for BM_DmaLoad: the same parse and the same record size, but a memset in place of the
// unit's load. The difference between the two is what filling in the fields costs.
void BM_ParseClearCopy(benchmark::State &state)
{
    const std::vector<std::string> bytes = commandBytes();
    if (bytes.empty()) {
        state.SkipWithError("fixture csc_uyvy_nv12.bin missing");
        return;
    }
    static Tarnwick::teng_job_cfg_t cfg, job;
    ni::Cmd cmd;
    for (auto _ : state)
        for (const std::string &b : bytes) {
            cmd.ParseFromString(b);
            std::memset(&cfg, 0, sizeof cfg);
            // Makes the compiler treat the cleared record as read and changed here. Without it the
            // memset and the memcpy could be merged into one clear of job, and the floor would
            // come out too low.
            benchmark::DoNotOptimize(cfg);
            std::memcpy(&job, &cfg, sizeof job);
            benchmark::DoNotOptimize(job);
        }
    state.counters["commands"] = static_cast<double>(bytes.size());
}

// 3145728 bytes. The factor 3 is there for the widths that do not divide a power of two: at 12
// bits two values fill 3 bytes, giving 2097152 values, and at 3 bits eight values fill 3 bytes.
// Rates in the summary are this size divided by the time.
constexpr size_t kBytes = 3 << 20; // a whole number of groups at every width up to 32 bits

xt::xtensor<uint8_t, 1> randomBytes()
{
    // A fixed seed gives the same bytes on each call and each run, so the decoder, the checker and
    // their memcpy and memcmp floors all work on identical data.
    std::mt19937 rng(7);
    xt::xtensor<uint8_t, 1> d = xt::zeros<uint8_t>({kBytes});
    for (auto &b : d)
        b = static_cast<uint8_t>(rng());
    return d;
}

// The input is kBytes of packed data at each width, so the number of decoded values changes with
// the argument: 6291456 at 4 bits, 786432 at 32 bits. The cost of allocating the result is part of
// the time.
void BM_Decode(benchmark::State &state)
{
    const int bits = static_cast<int>(state.range(0));
    const auto d = randomBytes();
    for (auto _ : state) {
        auto v = simple_data_decode(d, bits, 1);
        benchmark::DoNotOptimize(v.data());
    }
}

void BM_Encode(benchmark::State &state)
{
    const int bits = static_cast<int>(state.range(0));
    // The encoder's input is made by decoding random bytes at the same width, so the values fit
    // that width and the encoded output is again about kBytes long. This and the conversion to
    // float run before the timed loop.
    const auto v = simple_data_decode(randomBytes(), bits, 0);
    xt::xarray<float> f = xt::zeros<float>({v.size()});
    // A float holds integers exactly up to 2^24, so keeping the low 24 bits makes the conversion
    // free of rounding.
    for (size_t i = 0; i < v.size(); ++i)
        f(i) = static_cast<float>(v(i) & 0xFFFFFF);
    for (auto _ : state) {
        auto b = simple_data_encode(f, bits, 0);
        benchmark::DoNotOptimize(b.data());
    }
}

void BM_Memcpy(benchmark::State &state)
{
    const auto d = randomBytes();
    // The target is allocated once, ahead of the loop, so the floor is the copy alone. The decode,
    // encode and checker rows all use this one figure.
    std::vector<uint8_t> out(kBytes);
    for (auto _ : state) {
        std::memcpy(out.data(), d.data(), kBytes);
        benchmark::DoNotOptimize(out.data());
    }
}

// The fixture's 64 x 16 block repeated over a 1920 x 1080 frame (30 x 68
// blocks, the last row of blocks cut at the frame's edge): per block the
// load with its 4:2:2-to-4:4:4 stage, the move to NV12 and the two stores,
// with addresses and ids moved on per block.
const ni::Cmds &frameCommands()
{
    // Built on the first call and shared afterwards; initialisation of a function-local static is
    // thread-safe. Callers get a const reference, so no benchmark can alter the frame another one
    // compiles. If the fixture is missing the static stays empty for the whole run.
    static const ni::Cmds frame = [] {
        ni::Cmds block;
        std::ifstream in(std::string(KZ_NPU_BACKEND_FIXTURES) + "/csc_uyvy_nv12.bin", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        ni::Cmds out;
        if (!block.ParseFromString(ss.str()))
            return out;
        int id = 0;
        // 68 rows of 16 lines make 1088, the first multiple of 16 that covers 1080 lines; 30
        // blocks of 64 pixels make exactly 1920.
        for (uint32_t by = 0; by < 68; ++by)
            for (uint32_t bx = 0; bx < 30; ++bx)
                for (const ni::Cmd &c : block.cmds()) {
                    ni::Cmd *n = out.add_cmds();
                    *n = c;
                    // Copying the block also copies its ids, so they are replaced by a running
                    // number to keep them unique over the frame.
                    n->set_id(id++);
                    // Byte offset of the block at two bytes per pixel: for by = 1 and bx = 1 it is
                    // (30720 + 64) * 2 = 61568. The same offset goes to each external address of a
                    // load and of a store. Widening by first keeps the product in 64 bits.
                    const uint64_t shift = (static_cast<uint64_t>(by) * 16u * 1920u + bx * 64u) * 2u;
                    // Only commands that touch external memory are moved; those with neither a
                    // load nor a store keep the fixture's addresses.
                    if (n->has_ld())
                        for (auto &a : *n->mutable_ld()->mutable_from_ddr()->mutable_addr())
                            a += shift;
                    if (n->has_st())
                        for (auto &a : *n->mutable_st()->mutable_to_ddr()->mutable_addr())
                            a += shift;
                }
        return out;
    }();
    return frame;
}

void BM_CompileCsc1080p(benchmark::State &state)
{
    const ni::Cmds &cmds = frameCommands();
    if (cmds.cmds_size() == 0) {
        state.SkipWithError("fixture csc_uyvy_nv12.bin missing");
        return;
    }
    size_t bytes = 0, mcode = 0;
    for (auto _ : state) {
        // Reset in each iteration, so the reported figure is that of one compilation, the last
        // one, and not a sum over all. The bracket is inside the timed region, so the time
        // includes one atomic add per allocation.
        g_allocated = 0;
        g_counting = true;
        mini_planner::result_t r = mini_planner::compile(cmds);
        // Counting stops before the result is read and destroyed. mcode is measured from the same
        // compilation, so the two counters belong together.
        g_counting = false;
        bytes = g_allocated.load();
        mcode = r.mcode.size();
        benchmark::DoNotOptimize(r.mcode.data());
    }
    state.counters["commands"] = cmds.cmds_size();
    state.counters["alloc_bytes"] = static_cast<double>(bytes);
    state.counters["mcode_bytes"] = static_cast<double>(mcode);
}

// Floor for BM_CompileCsc1080p. The frame is serialised once before the loop; each iteration then
// parses it into a new message, and building and destroying that message is part of the time.
void BM_ParseAndAppendFloor(benchmark::State &state)
{
    const ni::Cmds &cmds = frameCommands();
    const std::string wire = cmds.SerializeAsString();
    const size_t entries = 1 << 20;
    for (auto _ : state) {
        ni::Cmds parsed;
        parsed.ParseFromString(wire);
        std::vector<Tarnwick::cmd_entry_t> q;
        q.reserve(entries);
        for (int i = 0; i < parsed.cmds_size(); ++i)
            q.push_back(Tarnwick::cmd_entry_t{static_cast<uint32_t>(i), 0});
        benchmark::DoNotOptimize(q.data());
    }
}

void BM_KzNpuConstruct(benchmark::State &state)
{
    for (auto _ : state) {
        // The object lives on the heap and dies at the end of each iteration, so the time covers
        // allocation, construction and destruction together.
        auto npu = std::make_unique<Tarnwick::KZ_NPU>();
        benchmark::DoNotOptimize(npu.get());
    }
}

// The convolution fixture's layer over a feature map of 32 x 1024: its
// fetch and convolution once per band of 16 output lines (64 bands), with
// the input and output addresses moved on per band.
constexpr int kConvBands = 64;
// Gives fetch and convolution in turn, band after band, 128 commands in all. BM_ConvLoad relies on
// that order: commands 0 and 1 are the first fetch and the first convolution.
const ni::Cmds &convCommands()
{
    static const ni::Cmds layer = [] {
        ni::Cmds fixture, out;
        std::ifstream in(std::string(KZ_NPU_BACKEND_FIXTURES) + "/conv_fetch_conv.bin", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        if (!fixture.ParseFromString(ss.str()))
            return out;
        // These point into the local fixture message, so they hold only while it is alive and
        // unchanged; the loop below copies from them into a separate message. The first fetch and
        // the first convolution found are the ones used.
        const ni::Cmd *fetch = nullptr, *conv = nullptr;
        for (const ni::Cmd &c : fixture.cmds()) {
            if (c.has_fetch() && !fetch)
                fetch = &c;
            if (c.has_conv() && !conv)
                conv = &c;
        }
        if (!fetch || !conv)
            return out;
        for (int b = 0; b < kConvBands; ++b) {
            ni::Cmd *f = out.add_cmds();
            *f = *fetch;
            // Ids run without gaps from 1: band 0 gets 1 and 2, band 63 gets 127 and 128.
            f->set_id(2 * b + 1);
            ni::Cmd *c = out.add_cmds();
            *c = *conv;
            c->set_id(2 * b + 2);
            // Sixteen lines further per band, at 512 address units per input line and 1024 per
            // output line: band 2 moves the input by 16384 and the output by 32768. Only the first
            // input is moved, so the fixture's convolution must have one; the fetch is repeated
            // with its addresses unchanged.
            for (auto &a : *c->mutable_conv()->mutable_inputs(0)->mutable_from_ocm()->mutable_addr())
                a += static_cast<uint64_t>(b) * 16u * 512u;
            for (auto &a : *c->mutable_conv()->mutable_output_ocm()->mutable_addr())
                a += static_cast<uint64_t>(b) * 16u * 1024u;
        }
        return out;
    }();
    return layer;
}

void BM_CompileConvLayer(benchmark::State &state)
{
    const ni::Cmds &cmds = convCommands();
    if (cmds.cmds_size() == 0) {
        state.SkipWithError("fixture conv_fetch_conv.bin missing");
        return;
    }
    for (auto _ : state) {
        mini_planner::result_t r = mini_planner::compile(cmds);
        benchmark::DoNotOptimize(r.mcode.data());
    }
    state.counters["commands"] = cmds.cmds_size();
}

// Number of entries the compiled layer takes, at 8 bytes each (two 32-bit words). The static makes
// the compilation run once, although the library may call a benchmark function several times to
// settle its iteration count. Without the fixture it is 0.
size_t convEntries()
{
    static const size_t n = convCommands().cmds_size() ? mini_planner::compile(convCommands()).mcode.size() / 8 : 0;
    return n;
}

void BM_ConvParseAndAppendFloor(benchmark::State &state)
{
    const std::string wire = convCommands().SerializeAsString();
    // Taken before the timed loop, since the first call compiles the whole layer.
    const size_t entries = convEntries();
    for (auto _ : state) {
        ni::Cmds parsed;
        parsed.ParseFromString(wire);
        std::vector<Tarnwick::cmd_entry_t> q;
        // The queue starts empty with no reserve, so its regrowth counts towards the floor.
        // Storing the parsed command count in each entry ties the appended data to the parse.
        for (size_t i = 0; i < entries; ++i)
            q.push_back(Tarnwick::cmd_entry_t{static_cast<uint32_t>(i), static_cast<uint32_t>(parsed.cmds_size())});
        benchmark::DoNotOptimize(q.data());
    }
    state.counters["entries"] = static_cast<double>(entries);
}

void BM_ConvLoad(benchmark::State &state)
{
    const ni::Cmds &cmds = convCommands();
    if (cmds.cmds_size() == 0) {
        state.SkipWithError("fixture conv_fetch_conv.bin missing");
        return;
    }
    // The commands are already parsed, so this measures the load and the record copy only, and its
    // floor BM_ConvClearCopy leaves out parsing as well.
    npu_conv conv("conv", 0);
    static Tarnwick::potato_cfg_t job;
    for (auto _ : state)
        for (int i = 0; i < 2; ++i) {
            conv.load(cmds.cmds(i));
            std::memcpy(&job, conv.getCfg(), sizeof job);
            benchmark::DoNotOptimize(job);
        }
}

// Floor for BM_ConvLoad: two clears and two copies per iteration, to match its two commands. The
// barrier between memset and memcpy stops the compiler from folding them together.
void BM_ConvClearCopy(benchmark::State &state)
{
    static Tarnwick::potato_cfg_t cfg, job;
    for (auto _ : state)
        for (int i = 0; i < 2; ++i) {
            std::memset(&cfg, 0, sizeof cfg);
            benchmark::DoNotOptimize(cfg);
            std::memcpy(&job, &cfg, sizeof job);
            benchmark::DoNotOptimize(job);
        }
}

// The warp and blend fixture's warp and blend over 1920 x 1080 in tiles of
// 64 x 32 (30 x 34 tiles, the last row cut at the frame's edge in the
// planning, not in the commands): per tile the warp through the matrix, then
// the blend with its YDRC curve, ids and addresses moved on per tile.
const ni::Cmds &warpCommands()
{
    // Yields warp and blend in turn, 30 * 34 * 2 = 2040 commands, built once and shared. An
    // unreadable fixture, or one lacking either command, leaves it empty, and the benchmarks test
    // for that.
    static const ni::Cmds frame = [] {
        ni::Cmds fixture, out;
        std::ifstream in(std::string(KZ_NPU_BACKEND_FIXTURES) + "/warp_blend.bin", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        if (!fixture.ParseFromString(ss.str()))
            return out;
        const ni::Cmd *warp = nullptr, *blend = nullptr;
        // Without a test for an earlier match, the last warp and the last blend in the fixture
        // win, unlike the first-match search in convCommands.
        for (const ni::Cmd &c : fixture.cmds()) {
            if (c.has_warp())
                warp = &c;
            if (c.has_blend())
                blend = &c;
        }
        if (!warp || !blend)
            return out;
        int id = 1;
        for (int ty = 0; ty < 34; ++ty)
            for (int tx = 0; tx < 30; ++tx) {
                ni::Cmd *w = out.add_cmds();
                *w = *warp;
                w->set_id(id++);
                ni::WarpCmd *wc = w->mutable_warp();
                wc->mutable_dst_tile()->set_base_x(tx * 64);
                wc->mutable_dst_tile()->set_upper_x(tx * 64 + 63);
                wc->mutable_dst_tile()->set_base_y(ty * 32);
                wc->mutable_dst_tile()->set_upper_y(ty * 32 + 31);
                ni::Cmd *b = out.add_cmds();
                *b = *blend;
                b->set_id(id++);
            }
        return out;
    }();
    return frame;
}

void BM_CompileWarpBlend1080p(benchmark::State &state)
{
    const ni::Cmds &cmds = warpCommands();
    if (cmds.cmds_size() == 0) {
        state.SkipWithError("fixture warp_blend.bin missing");
        return;
    }
    for (auto _ : state) {
        mini_planner::result_t r = mini_planner::compile(cmds);
        benchmark::DoNotOptimize(r.mcode.data());
    }
    state.counters["commands"] = cmds.cmds_size();
}

// Entries in the compiled warp frame, worked out once as in convEntries and 0 without the fixture.
size_t warpEntries()
{
    static const size_t n = warpCommands().cmds_size() ? mini_planner::compile(warpCommands()).mcode.size() / 8 : 0;
    return n;
}

void BM_WarpParseAndAppendFloor(benchmark::State &state)
{
    const std::string wire = warpCommands().SerializeAsString();
    const size_t entries = warpEntries();
    for (auto _ : state) {
        ni::Cmds parsed;
        parsed.ParseFromString(wire);
        std::vector<Tarnwick::cmd_entry_t> q;
        for (size_t i = 0; i < entries; ++i)
            q.push_back(Tarnwick::cmd_entry_t{static_cast<uint32_t>(i), static_cast<uint32_t>(parsed.cmds_size())});
        benchmark::DoNotOptimize(q.data());
    }
    state.counters["entries"] = static_cast<double>(entries);
}

void BM_WbLoad(benchmark::State &state)
{
    const ni::Cmds &cmds = warpCommands();
    if (cmds.cmds_size() == 0) {
        state.SkipWithError("fixture warp_blend.bin missing");
        return;
    }
    auto wb = std::make_unique<npu_wb>("wb", 2);
    static Tarnwick::npu_wb_config_t job;
    for (auto _ : state)
        for (int i = 0; i < 2; ++i) {
            wb->load(cmds.cmds(i));
            std::memcpy(&job, wb->getCfg(), sizeof job);
            benchmark::DoNotOptimize(job);
        }
}

// Floor for BM_WbLoad, with the same two records per iteration and no parsing on either side.
void BM_WbClearCopy(benchmark::State &state)
{
    static Tarnwick::npu_wb_config_t cfg, job;
    for (auto _ : state)
        for (int i = 0; i < 2; ++i) {
            std::memset(&cfg, 0, sizeof cfg);
            benchmark::DoNotOptimize(cfg);
            std::memcpy(&job, &cfg, sizeof job);
            benchmark::DoNotOptimize(job);
        }
}

// Loads the mixed task once and keeps it for the compile benchmark, its floor, the DMA text
// benchmark and the summary. A missing file gives a message without commands. Its first command
// must be one the DMA unit can load, because BM_PrintDmaCfg takes it.
const ni::Cmds &typicalCommands()
{
    static const ni::Cmds cmds = [] {
        std::ifstream in(std::string(KZ_NPU_BACKEND_FIXTURES) + "/typical_ops.bin", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        ni::Cmds c;
        c.ParseFromString(ss.str());
        return c;
    }();
    return cmds;
}

void BM_CompileTypical(benchmark::State &state)
{
    const ni::Cmds &cmds = typicalCommands();
    if (cmds.cmds_size() == 0) {
        state.SkipWithError("fixture typical_ops.bin missing");
        return;
    }
    for (auto _ : state) {
        mini_planner::result_t r = mini_planner::compile(cmds);
        benchmark::DoNotOptimize(r.mcode.data());
    }
}

void BM_TypicalParseAndAppendFloor(benchmark::State &state)
{
    const std::string wire = typicalCommands().SerializeAsString();
    // The entry count comes from a real compilation done before timing starts, so the floor
    // appends as many 8-byte entries as the compiler produced.
    const size_t entries = mini_planner::compile(typicalCommands()).mcode.size() / 8;
    for (auto _ : state) {
        ni::Cmds parsed;
        parsed.ParseFromString(wire);
        std::vector<Tarnwick::cmd_entry_t> q;
        for (size_t i = 0; i < entries; ++i)
            q.push_back(Tarnwick::cmd_entry_t{static_cast<uint32_t>(i), 0});
        benchmark::DoNotOptimize(q.data());
    }
}

// 100,000 entries: every eighth a DMA start address in one of four regions.
constexpr uint32_t kScanEntries = 100000;
// Builds synthetic machine code in memory, 8 bytes per entry, so the scan can be timed without a
// fixture or a compilation. The fixed seed keeps it the same from run to run.
const std::vector<uint8_t> &scanCode()
{
    static const std::vector<uint8_t> mc = [] {
        std::vector<uint8_t> m;
        m.reserve(kScanEntries * 8);
        std::mt19937 rng(7);
        for (uint32_t i = 0; i < kScanEntries; ++i) {
            // Of each eight entries the first writes register 0x00c, the second 0x00d and the
            // others 0x042 to 0x047. That makes 12500 start addresses among 100,000 entries.
            uint32_t reg = i % 8 == 0 ? 0x00c : i % 8 == 1 ? 0x00d : 0x040 + i % 8;
            const uint32_t cmd = Tarnwick::CMD_REG_WRITE | 1u << 12 | reg << 20;
            // Start addresses are drawn from 0x40000000 to 0x403fffff, exactly the span of the
            // four regions in BM_RelocationScan. An offset of 0x250000 lands in the third region,
            // which begins at 0x40200000. The other registers get any 32-bit value.
            const uint32_t value = reg == 0x00c ? 0x40000000u + (rng() % 0x400000u) : rng();
            // Command word first, then value, each with its low byte first: 0x40250000 is stored
            // as 00 00 25 40. BM_BarePass reads the command word back from the first four bytes of
            // an entry.
            for (uint32_t v : {cmd, value})
                for (int b = 0; b < 4; ++b)
                    m.push_back(static_cast<uint8_t>(v >> (8 * b)));
        }
        return m;
    }();
    return mc;
}

void BM_RelocationScan(benchmark::State &state)
{
    const std::vector<uint8_t> &mc = scanCode();
    for (auto _ : state) {
        // New regions for each pass, so nothing a scan records in them reaches the next one.
        // Making them is part of the time. They lie end to end, 0x100000 bytes each.
        std::vector<Tarnwick::reloc_region_t> regions;
        for (uint64_t k = 0; k < 4; ++k)
            regions.push_back(Tarnwick::reloc_region_t{0x40000000u + k * 0x100000u, 0x100000u, {}});
        Tarnwick::scan_addr_relocations(mc, kScanEntries, regions);
        benchmark::DoNotOptimize(regions.data());
    }
}

void BM_BarePass(benchmark::State &state)
{
    const std::vector<uint8_t> &mc = scanCode();
    for (auto _ : state) {
        uint32_t hits = 0;
        for (uint32_t i = 0; i < kScanEntries; ++i) {
            uint32_t cmd;
            // Copying out the word avoids an unaligned or aliasing read from a byte vector, and
            // compilers turn it into a plain load. The pass does the least a scan needs: read each
            // command word and test its type byte.
            std::memcpy(&cmd, mc.data() + static_cast<size_t>(i) * 8, 4);
            hits += (cmd & 0xff) == Tarnwick::CMD_REG_WRITE;
        }
        benchmark::DoNotOptimize(hits);
    }
}

// The typical task's colour-conversion job, printed to /dev/null.
size_t g_dmaLines = 0;
void BM_PrintDmaCfg(benchmark::State &state)
{
    npu_dma dma("dma", 4);
    dma.load(typicalCommands().cmds(0));
    FILE *f = std::fopen("/dev/null", "w");
    if (!f) {
        state.SkipWithError("no /dev/null");
        return;
    }
    // One untimed print into a temporary file finds the number of lines, so the figure follows the
    // printer when its output changes.
    FILE *count = std::tmpfile();
    print_dma_cfg(count, "hw_npu_cfg[0]", dma.cfg);
    // Switching a stream from writing to reading needs a reposition in between; rewind does that
    // and goes back to the start.
    std::rewind(count);
    size_t n = 0;
    // ch is an int so that EOF stays distinct from each byte value.
    for (int ch; (ch = std::fgetc(count)) != EOF;)
        n += ch == '\n';
    std::fclose(count);
    g_dmaLines = n;
    for (auto _ : state)
        print_dma_cfg(f, "hw_npu_cfg[0]", dma.cfg);
    std::fclose(f);
}

void BM_PlainFprintf(benchmark::State &state)
{
    FILE *f = std::fopen("/dev/null", "w");
    if (!f) {
        state.SkipWithError("no /dev/null");
        return;
    }
    // As many lines as the DMA text has, so both times can be divided by the same count. 250
    // stands in when BM_PrintDmaCfg has not run, for instance under a filter.
    const size_t n = g_dmaLines ? g_dmaLines : 250;
    for (auto _ : state)
        for (size_t i = 0; i < n; ++i)
            std::fprintf(f, "%s.%s = %#lx;\n", "hw_npu_cfg[0]", "hw_dma_config.dma_enables_cfg.rdma0_en",
                         static_cast<unsigned long>(i));
    std::fclose(f);
}

BENCHMARK(BM_CompileTypical)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypicalParseAndAppendFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelocationScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePass)->Unit(benchmark::kMicrosecond);
// Benchmarks run in the order they are registered, so this line must stay above BM_PlainFprintf,
// which takes its line count from g_dmaLines.
BENCHMARK(BM_PrintDmaCfg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainFprintf)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileWarpBlend1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarpParseAndAppendFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WbLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WbClearCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileCsc1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileConvLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvParseAndAppendFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvClearCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndAppendFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KzNpuConstruct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DmaLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseClearCopy)->Unit(benchmark::kMicrosecond);
// Each Arg becomes part of the benchmark's name, such as BM_Decode/12, and printSummary looks the
// times up under those names. A width added here needs adding to the list there as well.
BENCHMARK(BM_Decode)->Arg(1)->Arg(3)->Arg(4)->Arg(8)->Arg(12)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// The result checker: building it from a model with one 3 MiB layer of
// 8-bit, 16-bit or packed 4-bit reference data beside memcpy of the bytes;
// final_check of a 3 MiB output beside memcmp of the same bytes; the FPGA
// weight decoder for 512 x 512 channels (8-bit weights, 8-bit inputs)
// beside the closed-form index loop over the same codes.
ni::VortexModel checkerModel(int bit)
{
    ni::VortexModel m;
    ni::DataBin *b = m.mutable_debug_feat_bins()->add_layers();
    const xt::xtensor<uint8_t, 1> d = randomBytes();
    b->set_name("layer");
    b->set_data_bin(std::string(d.begin(), d.end()));
    b->set_bit(static_cast<ni::DataBin::BitType>(bit));
    // The shape has to describe exactly kBytes: 1 * 1024 rows of 3072 bytes. That is 1536 elements
    // of 2 bytes, 3072 of 1 byte, or 6144 of half a byte.
    const int cols = bit == 16 ? 1536 : bit == 4 ? 6144 : 3072; // elements per 3 KiB row
    for (int e : {1, 1024, cols})
        b->add_shape(e);
    return m;
}

void BM_CheckerBuild(benchmark::State &state)
{
    const ni::VortexModel m = checkerModel(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The model is made once outside the loop; each iteration constructs a Checker from it and
        // destroys it again.
        Checker c(m);
        benchmark::DoNotOptimize(c.layer_gt.size());
    }
}

void BM_FinalCheck(benchmark::State &state)
{
    ni::VortexModel m;
    const xt::xtensor<uint8_t, 1> d = randomBytes();
    ni::DataBin *b = m.mutable_debug_feat_bins()->add_outputs();
    b->set_name("out");
    b->set_data_bin(std::string(d.begin(), d.end()));
    ni::BaseAddr *a = m.mutable_base_addrs()->add_outputs();
    a->set_name("out");
    a->set_start_addr(0);
    // The address range from 0 to kBytes covers exactly the reference bytes and the whole of ddr,
    // and 3145728 fits the 32-bit field.
    a->set_end_addr(static_cast<int32_t>(kBytes));
    Checker c(m);
    // The simulated memory is a copy of the reference, so the outputs match and no difference cuts
    // the comparison short.
    const std::vector<uint8_t> ddr(d.begin(), d.end());
    // Each pass prints its success line: into /dev/null while timed.
    std::fflush(stdout);
    // Redirects descriptor 1 itself, which catches the text whatever stream writes it; the flush
    // before it sends earlier buffered output to the real stdout. If either call fails, the
    // redirection is skipped and the benchmark still runs.
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    if (saved >= 0 && null >= 0)
        dup2(null, 1);
    for (auto _ : state)
        c.final_check(ddr.data(), ddr.size(), m.base_addrs());
    // The checks' buffered lines must be flushed while descriptor 1 still points at /dev/null;
    // after the restore they would appear among the benchmark's results.
    std::fflush(stdout);
    if (saved >= 0 && null >= 0)
        dup2(saved, 1);
    if (saved >= 0)
        close(saved);
    if (null >= 0)
        close(null);
}

// Floor for BM_FinalCheck. The two buffers are equal, so memcmp has to read all kBytes before it
// can answer.
void BM_Memcmp(benchmark::State &state)
{
    const xt::xtensor<uint8_t, 1> d = randomBytes();
    const std::vector<uint8_t> ddr(d.begin(), d.end());
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memcmp(ddr.data(), d.data(), kBytes));
}

constexpr int kFpgaChannels = 512, kFpgaBits = 8;

// Makes random weight levels in the packed layout: 32 * 64 * 8 * 3 * 3 * 32 = 4718592 values, two
// for each of the 512 * 512 * 9 weights.
xt::xarray<int32_t> fpgaLevels()
{
    std::mt19937 rng(512);
    // (IC' / 16, OC' / 8, 8, 3, 3, 32) for 8-bit weights and inputs.
    xt::xarray<int32_t> w = xt::xarray<int32_t>::from_shape({32, 64, 8, 3, 3, 32});
    // Levels are the odd numbers from -255 to 255: a random byte q becomes 2q - 255, and (x + 255)
    // / 2 gives q back.
    for (int32_t &x : w)
        x = 2 * static_cast<int32_t>(rng() & 255) - 255;
    return w;
}

void BM_DecodeFpgaWeight(benchmark::State &state)
{
    // Not const, and made once outside the loop, because the decoder writes into its argument.
    xt::xarray<int32_t> w = fpgaLevels();
    for (auto _ : state) {
        // The decoder turns its argument into codes; the next pass reads
        // those as levels, which costs the same.
        const xt::xtensor<int32_t, 4> r = decode_fpga_weight(w, kFpgaBits, kFpgaBits);
        benchmark::DoNotOptimize(r.data());
    }
}

// Floor for BM_DecodeFpgaWeight: the same weights computed straight from index arithmetic into a
// buffer allocated beforehand. Each 8-bit weight is put together from four 2-bit digits.
void BM_FpgaIndexLoop(benchmark::State &state)
{
    const xt::xarray<int32_t> w = fpgaLevels();
    // s0 * icg = 512 input channels and s1 * s2 = 512 output channels. wb2 is the number of 2-bit
    // digits in a weight, and L = 288 is the 3 * 3 * 32 values under one (a, b, c).
    const size_t s0 = 32, s1 = 64, s2 = 8, icg = 16, c4 = 2, wb2 = 4, L = 9 * icg * c4;
    std::vector<int32_t> out(static_cast<size_t>(kFpgaChannels) * kFpgaChannels * 9);
    for (auto _ : state) {
        const int32_t *code = w.data();
        for (size_t a = 0; a < s0; ++a)
            for (size_t b = 0; b < s1; ++b)
                for (size_t c = 0; c < s2; ++c) {
                    const int32_t *row = code + ((a * s1 + b) * s2 + c) * L;
                    for (size_t e = 0; e < icg; ++e)
                        for (size_t k = 0; k < 9; ++k) {
                            uint32_t r = 0;
                            for (size_t dgt = 0; dgt < wb2; ++dgt) {
                                // p counts 2-bit slots, four to a code. For dgt = 1, k = 0, e = 1
                                // it is (9 * 16 + 1) * 2 = 290, so the digit sits in row[72], slot
                                // 2, bits 4 and 5, and goes to bits 2 and 3 of r. The largest p is
                                // 1150, giving row[287], the last value.
                                const size_t p = ((dgt * 9 + k) * icg + e) * c4;
                                r |= static_cast<uint32_t>(((row[p / wb2] + 255) / 2 >> (2 * (p % wb2))) & 3) << (2 * dgt);
                            }
                            // Output order is output channel, input channel, kernel position; the
                            // highest index is 511 * 512 + 511 = 262143, times 9 plus 8, the last
                            // element of out. The code r turns back into a level, 0 to -255 and
                            // 255 to 255.
                            out[(((b * s2 + c) * (s0 * icg) + a * icg + e)) * 9 + k] = 2 * static_cast<int32_t>(r) - 255;
                        }
                }
        benchmark::DoNotOptimize(out.data());
    }
}

// The widths appear in the names that printCheckerRows looks up, so the two lists have to agree.
BENCHMARK(BM_CheckerBuild)->Arg(8)->Arg(16)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinalCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFpgaWeight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FpgaIndexLoop)->Unit(benchmark::kMillisecond);

void printCheckerRows(const kzbench::Collector &c)
{
    const double copy = c.seconds("BM_Memcpy");
    // MB here means 10^6 bytes: 3145728 bytes in 1 ms are about 3146 MB/s. A time that is not
    // positive gives -1 instead of a division by zero, and the rows below follow the same rule.
    const double copyMBs = copy > 0 ? kBytes / copy / 1e6 : -1;
    for (int bit : {8, 16, 4}) {
        const double s = c.seconds("BM_CheckerBuild/" + std::to_string(bit));
        kzbench::printRow("NPU result checker built from a " + std::to_string(bit) + "-bit layer, MB/s of reference",
                          s > 0 ? kBytes / s / 1e6 : -1, "memcpy", copyMBs, "MB/s", "higher");
    }
    const double fc = c.seconds("BM_FinalCheck"), cmp = c.seconds("BM_Memcmp");
    kzbench::printRow("NPU final check of a 3 MiB output, bytes/s", fc > 0 ? kBytes / fc : -1, "memcmp",
                      cmp > 0 ? kBytes / cmp : -1, "bytes/s", "higher");
    const double dec = c.seconds("BM_DecodeFpgaWeight"), loop = c.seconds("BM_FpgaIndexLoop");
    kzbench::printRow("NPU FPGA weights decoded, 512 x 512 channels, ms", dec > 0 ? dec * 1e3 : -1,
                      "closed-form index loop", loop > 0 ? loop * 1e3 : -1, "ms");
}

// Turns the collected times into rows of result beside floor. Times are fetched by benchmark name,
// so renaming a benchmark means changing the string here too. The blocks keep names such as
// compile, floor and once apart.
void printSummary(const kzbench::Collector &c)
{
    printCheckerRows(c);
    {
        const double cmds = typicalCommands().cmds_size();
        const double compile = c.seconds("BM_CompileTypical"), floor = c.seconds("BM_TypicalParseAndAppendFloor");
        kzbench::printRow("NPU typical task through the unit group, emitted and collected, commands/s",
                          compile > 0 ? cmds / compile : -1, "parse + append the entries",
                          floor > 0 ? cmds / floor : -1, "commands/s", "higher");
        // Limits the extra compilation and its row to one, even if the summary is printed again.
        static bool once = false;
        if (!once && cmds > 0) {
            once = true;
            g_allocated = 0;
            g_counting = true;
            // typicalCommands was already loaded for cmds above, so reading the fixture does not
            // fall inside the counted stretch. The result is still alive when counting stops.
            const mini_planner::result_t r = mini_planner::compile(typicalCommands());
            g_counting = false;
            kzbench::printRow("NPU bytes allocated per compiled typical task (group, job lists, device, code)",
                              static_cast<double>(g_allocated.load()), "its machine code",
                              static_cast<double>(r.mcode.size()), "bytes");
        }
        const double scan = c.seconds("BM_RelocationScan"), bare = c.seconds("BM_BarePass");
        kzbench::printRow("NPU relocation scan of 100,000 entries, entries/s", scan > 0 ? kScanEntries / scan : -1,
                          "one bare pass", bare > 0 ? kScanEntries / bare : -1, "entries/s", "higher");
        const double print = c.seconds("BM_PrintDmaCfg"), plain = c.seconds("BM_PlainFprintf");
        // Both loops print this many lines per iteration, so one count turns both times into lines
        // per second.
        const double lines = static_cast<double>(g_dmaLines);
        kzbench::printRow("NPU DMA job text, lines/s", print > 0 ? lines / print : -1, "plain fprintf loop",
                          plain > 0 ? lines / plain : -1, "lines/s", "higher");
    }
    {
        const double cmds = frameCommands().cmds_size();
        const double compile = c.seconds("BM_CompileCsc1080p"), floor = c.seconds("BM_ParseAndAppendFloor");
        kzbench::printRow("NPU 1080p colour conversion compiled, commands/s", compile > 0 ? cmds / compile : -1,
                          "parse + append the entries", floor > 0 ? cmds / floor : -1, "commands/s", "higher");
        // A frame at 30 fps lasts 1000 / 30 = 33.3 ms, which shows whether a compilation would fit
        // within one frame.
        kzbench::printRow("NPU 1080p colour conversion compiled, ms", compile > 0 ? compile * 1e3 : -1,
                          "one frame at 30 fps", 1000.0 / 30, "ms");
        const double ctor = c.seconds("BM_KzNpuConstruct");
        kzbench::printRow("NPU device object built and destroyed, us", ctor > 0 ? ctor * 1e6 : -1,
                          "one frame at 30 fps", 1e6 / 30, "us");
        static bool once = false;
        if (!once) {
            once = true;
            g_allocated = 0;
            g_counting = true;
            const mini_planner::result_t r = mini_planner::compile(frameCommands());
            g_counting = false;
            kzbench::printRow("NPU bytes allocated per compiled 1080p model", static_cast<double>(g_allocated.load()),
                              "its machine code", static_cast<double>(r.mcode.size()), "bytes");
        }
    }
    {
        const double cmds = convCommands().cmds_size();
        const double compile = c.seconds("BM_CompileConvLayer"), floor = c.seconds("BM_ConvParseAndAppendFloor");
        kzbench::printRow("NPU convolution layer (64 bands) compiled, commands/s", compile > 0 ? cmds / compile : -1,
                          "parse + append the entries", floor > 0 ? cmds / floor : -1, "commands/s", "higher");
        const double load = c.seconds("BM_ConvLoad"), copy = c.seconds("BM_ConvClearCopy");
        // An iteration of either benchmark handles two commands, hence the division by 2 before
        // converting to microseconds.
        kzbench::printRow("NPU convolution load per fetch or conv command, us", load > 0 ? load / 2 * 1e6 : -1,
                          "clear + copy one record", copy > 0 ? copy / 2 * 1e6 : -1, "us");
    }
    {
        const double cmds = warpCommands().cmds_size();
        const double compile = c.seconds("BM_CompileWarpBlend1080p"), floor = c.seconds("BM_WarpParseAndAppendFloor");
        kzbench::printRow("NPU 1080p warp and blend tiles compiled, commands/s", compile > 0 ? cmds / compile : -1,
                          "parse + append the entries", floor > 0 ? cmds / floor : -1, "commands/s", "higher");
        const double load = c.seconds("BM_WbLoad"), copy = c.seconds("BM_WbClearCopy");
        kzbench::printRow("NPU warp and blend load per warp or blend command, us", load > 0 ? load / 2 * 1e6 : -1,
                          "clear + copy one record", copy > 0 ? copy / 2 * 1e6 : -1, "us");
    }
    // Has to equal the number of commands in csc_uyvy_nv12.bin, since one iteration of BM_DmaLoad
    // and of its floor goes through all of them.
    const double n = 4; // commands of the fixture
    const double load = c.seconds("BM_DmaLoad"), floor = c.seconds("BM_ParseClearCopy");
    kzbench::printRow("NPU DMA load per colour-conversion command, us", load > 0 ? load / n * 1e6 : -1,
                      "parse + clear + copy one record", floor > 0 ? floor / n * 1e6 : -1, "us");
    const double copy = c.seconds("BM_Memcpy");
    const double copyMBs = copy > 0 ? kBytes / copy / 1e6 : -1;
    // Must list the same widths as the Arg calls of BM_Decode. The rate is in packed input bytes,
    // so the widths can be compared with each other and with memcpy.
    for (int bits : {1, 3, 4, 8, 12, 16, 32}) {
        const double s = c.seconds("BM_Decode/" + std::to_string(bits));
        kzbench::printRow("NPU low-bit decode " + std::to_string(bits) + "-bit, MB/s packed", s > 0 ? kBytes / s / 1e6 : -1,
                          "memcpy", copyMBs, "MB/s", "higher");
    }
    for (int bits : {4, 12}) {
        const double s = c.seconds("BM_Encode/" + std::to_string(bits));
        kzbench::printRow("NPU low-bit encode " + std::to_string(bits) + "-bit, MB/s packed", s > 0 ? kBytes / s / 1e6 : -1,
                          "memcpy", copyMBs, "MB/s", "higher");
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Copies the argument pointers into a vector for the runner; the strings themselves still
    // belong to argv.
    std::vector<char *> args(argv, argv + argc);
    return kzbench::runBenchmarks(args, 3, printSummary);
}
