// The AE's cost per frame at the largest grid (linear and two-frame HDR)
// beside the frame budget of a 30 fps pipe and of eight pipes served by one
// thread, and beside the copy of the statistics area the AE module makes
// every frame; the gain-table build of an init or a set.
#include <cstring>
#include <memory>
#include <vector>

#include "kz_bench_util.h"
#include "kzae_internal.h"
#include "sensor_harness.h"

namespace {

std::unique_ptr<kzh::Harness> pipeAt(uint32_t pipe, int hdrMode)
{
    kzh::SensorModel s = kzh::defaultSensor();
    s.linePeriodUs = 25;
    s.minTimeUs = 25;
    s.hdrMode = hdrMode;
    std::unique_ptr<kzh::Harness> h(new kzh::Harness(pipe, s));
    h->tuning().hdrDynamicRatioEnable = hdrMode == 2 ? 1 : 0;
    h->scene.rows = 64;
    h->scene.cols = 64;
    h->scene.reflect.resize(64 * 64);
    for (size_t i = 0; i < h->scene.reflect.size(); ++i)
        h->scene.reflect[i] = 0.05f + 0.9f * static_cast<float>(i % 97) / 97;
    if (h->registerSensor() != 0 || h->init() != 0)
        return nullptr;
    return h;
}

void BM_Run(benchmark::State &state)
{
    auto h = pipeAt(0, static_cast<int>(state.range(0)));
    if (!h) {
        state.SkipWithError("init failed");
        return;
    }
    for (int i = 0; i < 20; ++i)
        h->frame(); // past the start-up sequence
    AeAlgInput &in = h->input();
    AeAlgResult res;
    uint32_t seq = 100;
    for (auto _ : state) {
        in.nSeqNum = seq++;
        benchmark::DoNotOptimize(KZ_ISP_ALG_AeRun(0, &in, &res));
    }
    KZ_ISP_ALG_AeDeInit(0);
    KZ_ISP_ALG_AeUnRegisterSensor(0);
}
BENCHMARK(BM_Run)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_StatsCopy(benchmark::State &state)
{
    std::unique_ptr<AeAlgInput> a(new AeAlgInput), b(new AeAlgInput);
    memset(a.get(), 1, sizeof *a);
    for (auto _ : state) {
        memcpy(b.get(), a.get(), sizeof *a);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StatsCopy)->Unit(benchmark::kMicrosecond);

void BM_GainTables(benchmark::State &state)
{
    kzh::SensorModel s = kzh::defaultSensor();
    s.dcg = state.range(0) != 0;
    s.hcgFactor = 2.5f;
    kzh::Harness h(1, s);
    if (h.registerSensor() != 0 || h.init() != 0) {
        state.SkipWithError("init failed");
        return;
    }
    kzae::AeConfig &c = kzae::g_ctx[1].cfg;
    for (auto _ : state)
        benchmark::DoNotOptimize(kzae::kzae_build_gain_tables(c));
    state.counters["entries"] = c.incN;
    KZ_ISP_ALG_AeDeInit(1);
    KZ_ISP_ALG_AeUnRegisterSensor(1);
}
BENCHMARK(BM_GainTables)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void printSummary(const kzbench::Collector &c)
{
    const double lin = c.seconds("BM_Run/1"), hdr = c.seconds("BM_Run/2"), copy = c.seconds("BM_StatsCopy");
    const double budget = 1.0 / 30, budget8 = budget / 8;
    std::printf("\nAE run at 64 x 64 blocks (us)   run    copy   run/copy  run/(1/30 s)  run/(1/240 s)\n");
    if (lin > 0 && copy > 0)
        std::printf("linear               %12.1f %7.1f %9.2f %12.5f %13.5f\n", lin * 1e6, copy * 1e6, lin / copy,
                    lin / budget, lin / budget8);
    if (hdr > 0 && copy > 0)
        std::printf("two-frame HDR        %12.1f %7.1f %9.2f %12.5f %13.5f\n", hdr * 1e6, copy * 1e6, hdr / copy,
                    hdr / budget, hdr / budget8);
    const double g0 = c.seconds("BM_GainTables/0"), g1 = c.seconds("BM_GainTables/1");
    std::printf("\nGain-table build (us): without DCG %.1f, with DCG %.1f\n", g0 * 1e6, g1 * 1e6);
    kzbench::printRow("AE run, 64x64 linear, us/frame", lin > 0 ? lin * 1e6 : -1, "statistics copy",
                      copy > 0 ? copy * 1e6 : -1, "us");
    kzbench::printRow("AE run, 64x64 two-frame HDR, us/frame", hdr > 0 ? hdr * 1e6 : -1, "statistics copy",
                      copy > 0 ? copy * 1e6 : -1, "us");
    kzbench::printRow("AE run, 64x64 linear, share of a 30 fps frame", lin > 0 ? lin : -1, "1/30 s", budget, "s");
    kzbench::printRow("AE run, 64x64 HDR, share of 8 pipes on one thread", hdr > 0 ? hdr : -1, "1/240 s", budget8,
                      "s");
    kzbench::printRow("AE gain-table build with DCG, us", g1 > 0 ? g1 * 1e6 : -1, "without DCG",
                      g0 > 0 ? g0 * 1e6 : -1, "us");
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    return kzbench::runBenchmarks(args, 3, printSummary);
}
