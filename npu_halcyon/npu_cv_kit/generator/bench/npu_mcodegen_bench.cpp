// Compile time of vision models through the generator's entry: a first
// compilation (which makes the runner's SimPar) beside a second one through
// the same context, and SimPar construction alone, each as a share of the
// rear camera's frame time at 25 fps (40 ms). The closing rows give the
// ratio the cached SimPar saves and each figure beside the frame time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "kz_bench_util.h"

#include "npu_mcodegen/dot_neu_pack.h"
#include "npu_mcodegen/npu_cv_interface.h"
#include "npu_mcodegen/sim_par.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 25.0;

// `n` DMA commands in colour-conversion blocks (load with a 4:2:2-to-4:4:4
// stage, move with a 4:4:4-to-4:2:0 stage, two stores) on units 4 and 3 in
// turn, one block a unit; ids count per unit from 1.
std::shared_ptr<npu_instructor::VortexModel> dma_model(int n)
{
    auto m = std::make_shared<npu_instructor::VortexModel>();
    npu_instructor::Cmds *cmds = m->mutable_cmds();
    int ids[2] = {0, 0};
    for (int i = 0; i < n; ++i) {
        const int block = i / 4, unit = 4 - block % 2;
        npu_instructor::Cmd *c = cmds->add_cmds();
        c->set_eu_idx(unit);
        c->set_id(++ids[unit - 3]);
        const uint64_t ddr = static_cast<uint64_t>(block) * 2048u, ocm = static_cast<uint64_t>(block % 64) * 8192u;
        auto detail = [](npu_instructor::Detail *d, uint64_t addr, int subsize, int times) {
            d->add_addr(addr);
            d->set_subsize(subsize);
            d->add_step(subsize);
            d->add_times(times);
        };
        switch (i % 4) {
        case 0: {
            npu_instructor::LdCmd *ld = c->mutable_ld();
            detail(ld->mutable_from_ddr(), ddr, 128, 16);
            npu_instructor::YUVFormatSubIP *y = ld->mutable_dma_stream()->add_sub_ips()->mutable_yuv_format();
            y->set_yuv_format_in_h(16);
            y->set_yuv_format_in_w(64);
            y->set_yuv_format_out_h(16);
            y->set_yuv_format_out_w(64);
            y->set_yuv_format_bit(8);
            y->set_yuv_format_func_select(npu_instructor::YUVFormatSubIP::YUV42XTO444);
            y->set_yuv_format_42x(npu_instructor::YUVFormatSubIP::UYVY);
            detail(ld->mutable_to_ocm(), ocm, 256, 16);
            break;
        }
        case 1: {
            npu_instructor::MvCmd *mv = c->mutable_mv();
            detail(mv->mutable_from_ocm(), ocm, 256, 16);
            npu_instructor::YUVFormatSubIP *y = mv->mutable_dma_stream()->add_sub_ips()->mutable_yuv_format();
            y->set_yuv_format_in_h(16);
            y->set_yuv_format_in_w(64);
            y->set_yuv_format_out_h(16);
            y->set_yuv_format_out_w(64);
            y->set_yuv_format_bit(8);
            y->set_yuv_format_func_select(npu_instructor::YUVFormatSubIP::YUV444TO42X);
            y->set_yuv_format_42x(npu_instructor::YUVFormatSubIP::NV12);
            detail(mv->mutable_to_ocm(), ocm + 4096, 64, 24);
            break;
        }
        default: {
            npu_instructor::StCmd *st = c->mutable_st();
            const bool luma = i % 4 == 2;
            detail(st->mutable_from_ocm(), ocm + (luma ? 4096 : 5120), 64, luma ? 16 : 8);
            detail(st->mutable_to_ddr(), 0x100000 + ddr + (luma ? 0 : 1024), 64, luma ? 16 : 8);
            break;
        }
        }
    }
    return m;
}

// Times the part of each iteration that `body` marks (it returns the seconds
// it measured) as the iteration's manual time; the row's counter is the mean
// iteration as a share of one frame.
template <typename F> void timed(benchmark::State &state, F &&body)
{
    double total = 0;
    for (auto _ : state) {
        const double s = body();
        state.SetIterationTime(s);
        total += s;
    }
    state.counters["of_25fps_frame"] = total / static_cast<double>(state.iterations()) / kFrameSeconds;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A new context each time: the compilation makes the SimPar. The context's
// release is outside the measured time.
void BM_FirstCompilation(benchmark::State &state)
{
    auto m = dma_model(static_cast<int>(state.range(0)));
    const uint64_t made = SimPar::created_count();
    timed(state, [&] {
        void *ctx = nullptr;
        const auto t0 = std::chrono::steady_clock::now();
        auto r = generate_mcode_for_npu_cv(&ctx, m, false);
        benchmark::DoNotOptimize(r.first.data());
        const double s = seconds_since(t0);
        destroy_mcode_context(ctx);
        return s;
    });
    if (SimPar::created_count() - made != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("a first compilation made no SimPar");
}

// The same context again: the compilation reuses its SimPar.
void BM_CachedCompilation(benchmark::State &state)
{
    auto m = dma_model(static_cast<int>(state.range(0)));
    void *ctx = nullptr;
    generate_mcode_for_npu_cv(&ctx, m, false);
    const uint64_t made = SimPar::created_count();
    timed(state, [&] {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = generate_mcode_for_npu_cv(&ctx, m, false);
        benchmark::DoNotOptimize(r.first.data());
        return seconds_since(t0);
    });
    destroy_mcode_context(ctx);
    if (SimPar::created_count() != made)
        state.SkipWithError("a compilation through the same context made a new SimPar");
}

void BM_SimParConstruction(benchmark::State &state)
{
    auto m = std::make_shared<npu_instructor::VortexModel>();
    timed(state, [&] {
        const auto t0 = std::chrono::steady_clock::now();
        {
            SimPar sp(m, false);
            benchmark::DoNotOptimize(&sp);
        }
        return seconds_since(t0);
    });
}

// The compiled model of a compiled model container (the packer assembles
// the machine code again from the run's configurations) and its
// runtime-variable step, both run once per compiled model.
void BM_PackAndRuntimeVars(benchmark::State &state)
{
    auto m = dma_model(static_cast<int>(state.range(0)));
    SimPar sp(m, false);
    sp.run_serial();
    Tarnwick::dot_neu_inputs_t in;
    in.dma_cfgs = &sp.m_dma_cfgs;
    in.conv_cfgs = &sp.m_conv_cfgs;
    in.wb_cfgs = &sp.m_wb_cfgs;
    size_t bytes = 0;
    timed(state, [&] {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string neu = Tarnwick::generate_dot_neu(sp.m_model_file_param, sp.m_patch_table, {}, in);
        sp.gen_runtime_var_fbs();
        benchmark::DoNotOptimize(neu.data());
        bytes = neu.size();
        return seconds_since(t0);
    });
    if (bytes < sp.m_mcode.size())
        state.SkipWithError("the compiled model is smaller than its machine code");
}

const int kSizes[] = {16, 64, 256, 1024};

void printSummary(const kzbench::Collector &c)
{
    const double frame_ms = kFrameSeconds * 1e3;
    for (int n : kSizes) {
        const std::string arg = "/" + std::to_string(n);
        const double first = c.ms("BM_FirstCompilation" + arg), cached = c.ms("BM_CachedCompilation" + arg);
        const std::string why = c.why("BM_FirstCompilation" + arg) + c.why("BM_CachedCompilation" + arg);
        const std::string model = "NPU vision model of " + std::to_string(n) + " DMA commands";
        kzbench::printRow(model + ", first compilation (new SimPar), ms", first,
                          "second compilation, same context", cached, "ms", "lower", why);
        kzbench::printRow(model + ", first compilation, ms", first, "rear camera frame at 25 fps", frame_ms, "ms",
                          "lower", c.why("BM_FirstCompilation" + arg));
        kzbench::printRow(model + ", second compilation, ms", cached, "rear camera frame at 25 fps", frame_ms, "ms",
                          "lower", c.why("BM_CachedCompilation" + arg));
    }
    kzbench::printRow("NPU vision model of 1024 DMA commands, packing and runtime-variable buffer, ms",
                      c.ms("BM_PackAndRuntimeVars/1024"), "its first compilation", c.ms("BM_FirstCompilation/1024"),
                      "ms", "lower", c.why("BM_PackAndRuntimeVars/1024") + c.why("BM_FirstCompilation/1024"));
    const double ctor = c.seconds("BM_SimParConstruction");
    kzbench::printRow("NPU SimPar construction alone, us", ctor >= 0 ? ctor * 1e6 : -1, "rear camera frame at 25 fps",
                      kFrameSeconds * 1e6, "us", "lower", c.why("BM_SimParConstruction"));
}

} // namespace

BENCHMARK(BM_FirstCompilation)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedCompilation)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackAndRuntimeVars)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimParConstruction)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    return kzbench::runBenchmarks(args, 3, printSummary);
}
