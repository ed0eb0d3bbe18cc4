// The per-frame 3A statistics step (a buffer of full grids taken from the
// simulated driver, the AE, both AWB and the AF snapshots written, the
// buffer given back) and the AE and AWB modules' input preparation (their
// copies included) for a linear and a two-exposure pipe in the full and
// the compact layout, beside the frame budget at 30 fps and beside a bare
// copy of the same bytes.
#include <stdlib.h>
#include <string.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kz_bench_util.h"
#include "kz_board.h"
#include "kz_cam_pdb.h"
#include "kz_isp_alg.h"
#include "kz_isp_fw_stat.h"
#include "kz_isp_hal.h"
#include "kz_isp_pdb.h"
#include "kz_isp_sim.h"
#include "kz_test.h"

namespace {

struct Fw {
    IspFsm *fsm;
};

isp_pipe_pdb_t *g_pipe = nullptr;

// The statistics context of the pipe for the layout and frame count in
// use (one at a time: the driver keeps one pool of a kind per pipe), its
// pool entries holding full grids.
struct Config {
    std::unique_ptr<IspFwStatCtx, void (*)(void *)> ctx{nullptr, free};
    bool compact = false;
    uint32_t frames = 0, entries = 0, next = 0;
};
Config g_cfg;

void pipeFor(bool compact, uint32_t frames) {
    kz_board_set_int("ddr.bits", compact ? 0 : 1);
    g_pipe->nFrameNum = frames;
    g_pipe->ePipeDataSrc = frames > 1 ? 1 : 0;
}

void release() {
    if (!g_cfg.ctx)
        return;
    pipeFor(g_cfg.compact, g_cfg.frames);
    isp_fw_stat_destory(0, g_cfg.ctx.get());
    g_cfg.ctx.reset();
}

Config *configFor(bool compact, uint32_t frames) {
    Config &c = g_cfg;
    if (c.ctx && c.compact == compact && c.frames == frames)
        return &c;
    release();
    pipeFor(compact, frames);
    c.ctx.reset(static_cast<IspFwStatCtx *>(calloc(1, sizeof(IspFwStatCtx))));
    if (!c.ctx || isp_fw_stat_create(0, c.ctx.get()) != 0) {
        c.ctx.reset();
        return nullptr;
    }
    c.compact = compact;
    c.frames = frames;
    c.next = 0;
    const uint32_t entry = ISP_STAT_ENTRY(compact);
    c.entries = c.ctx->t3aBuf.nSize / entry;
    IspStatBufHeader h{};
    h.nAeRows = 47;
    h.nAeCols = 63;
    h.nAeWidth = 29;
    h.nAeHeight = 21;
    for (auto &a : h.tAwb) {
        a.nRows = 53;
        a.nCols = 71;
        a.nWidth = 25;
        a.nHeight = 19;
    }
    h.nAfRows = 8;
    h.nAfCols = 19;
    uint8_t *mem = static_cast<uint8_t *>(c.ctx->t3aBuf.pVirAddr);
    for (uint32_t i = 0; i < c.ctx->t3aBuf.nSize; ++i)
        mem[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    // Every part the driver may hand out starts with the header.
    for (uint32_t e = 0; e < c.entries; ++e)
        for (uint32_t k = 0; k < frames; ++k)
            memcpy(mem + e * entry + k * (entry / frames), &h, sizeof h);
    return &c;
}

// The bytes the step reads from one frame's buffer.
size_t stepBytes(bool compact, uint32_t frames) {
    size_t n = 48 * 64 * 24 + 4096 + (frames > 1 ? 256 : 0) + 3 * 180 * 16;
    n += (compact ? 1 : 2) * 54 * 72 * 48;
    return n * frames;
}

// The simulated driver packs a multi-frame pipe's buffers into one entry;
// the last entry's second buffer would run past the pool, so that entry is
// passed over outside the timing.
void skipLast(benchmark::State &state, Config &c, uint32_t frames) {
    if (frames == 1 || c.next % c.entries != c.entries - 1)
        return;
    state.PauseTiming();
    kz_isp_sim_stat_fill(0, 2);
    isp_stat_get_arg g{};
    g.pipe = 0;
    g.kind = 2;
    g.timeout_ms = 100;
    if (ISP_SYS_3A_STATS_GET(0, &g) == 0)
        ISP_SYS_3A_STATS_RELEASE(0, &g);
    c.next++;
    state.ResumeTiming();
}

void BM_Step(benchmark::State &state) {
    const bool compact = state.range(0) != 0;
    const uint32_t frames = static_cast<uint32_t>(state.range(1));
    Config *c = configFor(compact, frames);
    if (!c) {
        state.SkipWithError("no statistics context");
        return;
    }
    for (auto _ : state) {
        skipLast(state, *c, frames);
        kz_isp_sim_stat_fill(0, 2);
        c->next++;
        if (isp_fw_stat_non_merge_run(0, c->ctx.get()) != 0) {
            state.SkipWithError("the step refused a frame");
            break;
        }
    }
}

void BM_StepCopy(benchmark::State &state) {
    const size_t n = stepBytes(state.range(0) != 0, static_cast<uint32_t>(state.range(1)));
    std::vector<uint8_t> a(n, 0x5A), b(n);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

// The AE module's input: the snapshot copied, its histograms and grids
// prepared for every frame.
void BM_AeInput(benchmark::State &state) {
    const bool compact = state.range(0) != 0;
    const uint32_t frames = static_cast<uint32_t>(state.range(1));
    Config *c = configFor(compact, frames);
    if (!c) {
        state.SkipWithError("no statistics context");
        return;
    }
    skipLast(state, *c, frames);
    kz_isp_sim_stat_fill(0, 2);
    c->next++;
    isp_fw_stat_non_merge_run(0, c->ctx.get());
    std::unique_ptr<AeAlgInput> in(new AeAlgInput());
    for (auto _ : state) {
        memcpy(in.get(), &c->ctx->tAeStat, sizeof(AeAlgInput));
        isp_alg_ae_prepare_input(in.get(), frames, 1536, 1024);
        benchmark::DoNotOptimize(in.get());
        benchmark::ClobberMemory();
    }
}

// The AWB module's input: engine 1's snapshot compensated in place (a
// unit gain and no black offset keep it as it is from one run to the
// next) and copied behind lux and luma.
void BM_AwbInput(benchmark::State &state) {
    const bool compact = state.range(0) != 0;
    const uint32_t frames = static_cast<uint32_t>(state.range(1));
    Config *c = configFor(compact, frames);
    if (!c) {
        state.SkipWithError("no statistics context");
        return;
    }
    skipLast(state, *c, frames);
    kz_isp_sim_stat_fill(0, 2);
    c->next++;
    isp_fw_stat_non_merge_run(0, c->ctx.get());
    std::unique_ptr<AwbAlgInput> in(new AwbAlgInput());
    for (auto _ : state) {
        isp_alg_awb_compensate(&c->ctx->tAwbStat[1], 1024, 0);
        in->nLux = 1024;
        memcpy(&in->nSeqNum, &c->ctx->tAwbStat[1], sizeof(AwbStatSnapshot));
        benchmark::DoNotOptimize(in.get());
        benchmark::ClobberMemory();
    }
}

template <size_t N> void BM_Copy(benchmark::State &state) {
    std::vector<uint8_t> a(N, 0x5A), b(N);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), N);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

void layouts(benchmark::internal::Benchmark *b) {
    for (int compact : {0, 1})
        for (int frames : {1, 2})
            b->Args({compact, frames});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Step)->Apply(layouts);
BENCHMARK(BM_StepCopy)->Apply(layouts);
BENCHMARK(BM_AeInput)->Apply(layouts);
BENCHMARK(BM_AwbInput)->Apply(layouts);
BENCHMARK_TEMPLATE(BM_Copy, sizeof(AeAlgInput))->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Copy, sizeof(AwbStatSnapshot))->Unit(benchmark::kMicrosecond);

void printSummary(const kzbench::Collector &c) {
    const double budget = 1e6 / 30;
    for (int compact : {0, 1})
        for (int frames : {1, 2}) {
            const std::string args = "/" + std::to_string(compact) + "/" + std::to_string(frames);
            const std::string pipe = std::string(frames == 1 ? "linear" : "two-exposure") + " pipe, " +
                                     (compact ? "compact" : "full") + " layout";
            auto us = [&](const std::string &name) {
                const double s = c.seconds(name);
                return s > 0 ? s * 1e6 : -1;
            };
            const double step = us("BM_Step" + args), copy = us("BM_StepCopy" + args);
            const double ae = us("BM_AeInput" + args), awb = us("BM_AwbInput" + args);
            const double aeCopy = us("BM_Copy<sizeof(AeAlgInput)>"), awbCopy = us("BM_Copy<sizeof(AwbStatSnapshot)>");
            const char *why = "the step refused a frame";
            kzbench::printRow("3A statistics step, " + pipe + ", us", step, "the frame budget at 30 fps", budget, "us",
                              "lower", why);
            kzbench::printRow("3A statistics step, " + pipe + ", us", step, "a bare copy of the bytes it reads", copy,
                              "us", "lower", why);
            kzbench::printRow("AE input preparation, " + pipe + ", us", ae, "the frame budget at 30 fps", budget, "us");
            kzbench::printRow("AE input preparation, " + pipe + ", us", ae, "a bare copy of AeAlgInput", aeCopy, "us");
            kzbench::printRow("AWB input preparation, " + pipe + ", us", awb, "the frame budget at 30 fps", budget,
                              "us");
            kzbench::printRow("AWB input preparation, " + pipe + ", us", awb, "a bare copy of the AWB snapshot",
                              awbCopy, "us");
        }
}

} // namespace

int main(int argc, char **argv) {
    kztest::TempRoot root; // the board state (the layout) of this run
    KZ_SYS_SetLogLevel(0);
    kz_isp_set_log_level(0);
    KZ_SYS_Init();
    kz_cam_pdb_init();
    Fw fw{kz_isp_fsm_create(1, 1, "isp_fw_fsm")};
    _isp_fsm_state_set(fw.fsm, 0, 2);
    kz_isp_fw_ctx_set(reinterpret_cast<IspFwCtx *>(&fw));
    const bool up = HAL_init() == 0 && kz_cam_pdb_pipe_create(0) == 0 && kz_cam_pdb_get_pipe_attr_inner(0, &g_pipe) == 0 &&
                    kz_isp_pdb_create(0) == 0;
    if (!up) {
        std::fprintf(stderr, "the statistics pipe did not come up\n");
        return 1;
    }
    g_pipe->nWidth = 1920;
    g_pipe->nHeight = 1080;
    kz_isp_pdb_default(0);
    AfStatStoredParam *af = nullptr;
    kz_isp_pdb_get_af_stat_inner(0, &af);
    af->nAfStatScaleEnable = 1;
    std::vector<char *> args(argv, argv + argc);
    const int rc = kzbench::runBenchmarks(args, 3, printSummary);
    release();
    HAL_deinit();
    kz_isp_sim_reset();
    kz_isp_fw_ctx_set(nullptr);
    kz_isp_fsm_destroy(fw.fsm);
    kz_isp_pdb_destory(0);
    kz_cam_pdb_deinit();
    KZ_SYS_Deinit();
    return rc;
}
