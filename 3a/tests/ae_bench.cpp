// The AE's cost per frame at the largest grid (linear and two-frame HDR)
// beside the frame budget of a 30 fps pipe and of eight pipes served by one
// thread, and beside the copy of the statistics area the AE module makes
// every frame; the gain-table build of an init or a set. The AWB's run at the
// largest grid the AWB module delivers (54 x 72), plain and with exclusion
// polygons and mixed light, beside the budget and the copy of its input; AE,
// AWB and AF of one frame together beside the budget of eight pipes.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "awb_harness.h"
#include "kz_bench_util.h"
#include "kzae_internal.h"
#include "sensor_harness.h"

namespace {

// Hands back a registered and initialised pipe with a 64 x 64 scene, or null when either step
// fails. The caller owns the harness and must keep it for as long as it uses the reference from
// input(). Mode 2 also switches on the dynamic HDR ratio.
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
    // The reflectances repeat every 97 blocks, so neighbouring rows of 64 differ; they run from
    // 0.05 to about 0.94.
    for (size_t i = 0; i < h->scene.reflect.size(); ++i)
        h->scene.reflect[i] = 0.05f + 0.9f * static_cast<float>(i % 97) / 97;
    if (h->registerSensor() != 0 || h->init() != 0)
        return nullptr;
    return h;
}

// Times KZ_ISP_ALG_AeRun alone: the harness produces its frames before the loop, and the same
// input is then run repeatedly with a new sequence number each time.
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
    // The function is entered again on pipe 0 for the other argument, so it takes the pipe down
    // before it leaves.
    KZ_ISP_ALG_AeDeInit(0);
    KZ_ISP_ALG_AeUnRegisterSensor(0);
}
BENCHMARK(BM_Run)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_StatsCopy(benchmark::State &state)
{
    std::unique_ptr<AeAlgInput> a(new AeAlgInput), b(new AeAlgInput);
    // Filling the source first gives its bytes defined values and touches its pages before timing
    // starts.
    memset(a.get(), 1, sizeof *a);
    for (auto _ : state) {
        memcpy(b.get(), a.get(), sizeof *a);
        // Without this barrier the compiler could drop the copy, as nothing reads b.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StatsCopy)->Unit(benchmark::kMicrosecond);

// Rebuilds the tables in place in the configuration of pipe 1, which a successful init() must have
// filled first. The argument switches the sensor's DCG, so the two runs compare the build with and
// without it.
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

// An AWB pipe at 54 x 72 blocks of grey and coloured patches; `hard` adds
// eight exclusion polygons of 16 vertices (away from the locus, inside their
// boxes' reach), two extra illuminants and mixed light.
std::unique_ptr<kzh::AwbPipe> awbAt(uint32_t pipe, bool hard)
{
    std::unique_ptr<kzh::AwbPipe> p(new kzh::AwbPipe(pipe));
    IqAwbParam &r = p->record();
    // The hard settings go into the record before p->init() below, so the pipe starts with them.
    if (hard) {
        r.polyNum = 8;
        for (int i = 0; i < 8; ++i) {
            IqAwbPolygon &poly = r.poly[i];
            // The centres run from (0.3, 1.2) to (1.35, 0.5). The lowest edge is 0.3 - 0.2 = 0.1,
            // so no negative value reaches the unsigned casts. Ratios are scaled by 1048576, which
            // is 2 to the power of 20.
            double cx = 0.3 + 0.15 * i, cy = 1.2 - 0.1 * i, rad = 0.2;
            poly.rgMin = static_cast<uint32_t>((cx - rad) * 1048576), poly.rgMax = static_cast<uint32_t>((cx + rad) * 1048576);
            poly.bgMin = static_cast<uint32_t>((cy - rad) * 1048576), poly.bgMax = static_cast<uint32_t>((cy + rad) * 1048576);
            poly.vertexNum = 16;
            for (int v = 0; v < 16; ++v) {
                // The vertices lie 22.5 degrees apart on the circle; v = 0, 4, 8 and 12 touch the
                // sides of the box set above.
                double a = v * 2 * 3.14159265 / 16;
                poly.vertex[v][0] = static_cast<uint32_t>((cx + rad * std::cos(a)) * 1048576);
                poly.vertex[v][1] = static_cast<uint32_t>((cy + rad * std::sin(a)) * 1048576);
            }
        }
        r.calibExtNum = 2;
        for (int i = 0; i < 2; ++i) {
            r.calibExt[i].cct = 2100 + 2000 * static_cast<uint32_t>(i);
            r.calibExt[i].rg = static_cast<uint32_t>((1.2 - 0.4 * i) * 1048576);
            r.calibExt[i].bg = static_cast<uint32_t>(0.6 * 1048576);
            r.calibExt[i].radius = 1u << 16;
            for (int t = 0; t < 8; ++t)
                r.extLxWt[i][t] = 50;
        }
        r.mixLightEn = 1;
        r.mixWeightNum = 4;
        for (int i = 0; i < 4; ++i) {
            // The four CCT points run from 2500 to 8500 with weights 1024, 824, 624 and 424, the
            // same for each t.
            r.mixCct[i] = 2500 + 2000 * static_cast<uint32_t>(i);
            for (int t = 0; t < 8; ++t)
                r.mixWeight[t][i] = 1024 - 200 * static_cast<uint32_t>(i);
        }
    }
    if (p->init() != 0)
        return nullptr;
    p->scene.rows = 54;
    p->scene.cols = 72;
    std::vector<kzh::Patch> v;
    // Every third patch is coloured, with the first component rising and the last falling: patch 0
    // has 0.1 and 0.9, patch 39 has 0.88 and 0.12. That makes 14 coloured patches and 27 grey
    // ones.
    for (int i = 0; i < 41; ++i)
        v.push_back(i % 3 ? kzh::Patch{0.4f, 0.4f, 0.4f} : kzh::Patch{0.1f + 0.02f * i, 0.5f, 0.9f - 0.02f * i});
    p->scene.patch = v;
    p->scene.clipped = 40;
    p->scene.cct = 4500;
    // Five frames run here, so the measurement does not begin on a freshly initialised pipe.
    p->frames(5);
    return p;
}

void BM_AwbRun(benchmark::State &state)
{
    auto p = awbAt(1, state.range(0) != 0);
    if (!p) {
        state.SkipWithError("init failed");
        return;
    }
    AwbAlgInput &in = p->input();
    AwbAlgResult res;
    uint32_t seq = 100;
    for (auto _ : state) {
        in.nSeqNum = seq++;
        benchmark::DoNotOptimize(KZ_ISP_ALG_AwbRun(1, &in, &res));
    }
}
BENCHMARK(BM_AwbRun)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_AwbInputCopy(benchmark::State &state)
{
    std::unique_ptr<AwbAlgInput> a(new AwbAlgInput), b(new AwbAlgInput);
    memset(a.get(), 1, sizeof *a);
    for (auto _ : state) {
        memcpy(b.get(), a.get(), sizeof *a);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AwbInputCopy)->Unit(benchmark::kMicrosecond);

// One frame of a pipe: AE, AWB and the continuous-AF run.
void BM_Frame3A(benchmark::State &state)
{
    // AE uses pipe 0, AWB pipe 1 and AF pipe 2, one after another on one thread, so the sum stands
    // for one pipe's frame.
    auto h = pipeAt(0, 1);
    auto p = awbAt(1, true);
    if (!h || !p) {
        state.SkipWithError("init failed");
        return;
    }
    for (int i = 0; i < 20; ++i)
        h->frame();
    AeAlgInput &ae = h->input();
    AwbAlgInput &awb = p->input();
    AeAlgResult aeRes;
    AwbAlgResult awbRes;
    uint32_t seq = 100;
    for (auto _ : state) {
        ae.nSeqNum = awb.nSeqNum = seq++;
        benchmark::DoNotOptimize(KZ_ISP_ALG_AeRun(0, &ae, &aeRes));
        benchmark::DoNotOptimize(KZ_ISP_ALG_AwbRun(1, &awb, &awbRes));
        benchmark::DoNotOptimize(KZ_ISP_ALG_CAfRun(2));
    }
    KZ_ISP_ALG_AeDeInit(0);
    KZ_ISP_ALG_AeUnRegisterSensor(0);
}
BENCHMARK(BM_Frame3A)->Unit(benchmark::kMicrosecond);

// The names asked for must match the registered functions with their argument, such as BM_Run/2
// for two-frame HDR. A time that is not positive drops its table line and goes to printRow as -1,
// which also keeps the divisions by the copy time valid.
void printSummary(const kzbench::Collector &c)
{
    const double lin = c.seconds("BM_Run/1"), hdr = c.seconds("BM_Run/2"), copy = c.seconds("BM_StatsCopy");
    // One thread serving eight pipes has 1/240 s, about 4.17 ms, for each frame. A run of 500 us
    // would be 0.015 of the full frame and 0.12 of that share.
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
    // This row and the next pass seconds, not microseconds, because they stand beside a budget in
    // seconds.
    kzbench::printRow("AE run, 64x64 linear, share of a 30 fps frame", lin > 0 ? lin : -1, "1/30 s", budget, "s");
    kzbench::printRow("AE run, 64x64 HDR, share of 8 pipes on one thread", hdr > 0 ? hdr : -1, "1/240 s", budget8,
                      "s");
    kzbench::printRow("AE gain-table build with DCG, us", g1 > 0 ? g1 * 1e6 : -1, "without DCG",
                      g0 > 0 ? g0 * 1e6 : -1, "us");
    const double awb = c.seconds("BM_AwbRun/0"), awbHard = c.seconds("BM_AwbRun/1"),
                 awbCopy = c.seconds("BM_AwbInputCopy"), all = c.seconds("BM_Frame3A");
    std::printf("\nAWB run at 54 x 72 blocks (us)  run    copy   run/copy  run/(1/30 s)  run/(1/240 s)\n");
    if (awb > 0 && awbCopy > 0)
        std::printf("plain                %12.1f %7.1f %9.2f %12.5f %13.5f\n", awb * 1e6, awbCopy * 1e6,
                    awb / awbCopy, awb / budget, awb / budget8);
    if (awbHard > 0 && awbCopy > 0)
        std::printf("polygons, mixed light%12.1f %7.1f %9.2f %12.5f %13.5f\n", awbHard * 1e6, awbCopy * 1e6,
                    awbHard / awbCopy, awbHard / budget, awbHard / budget8);
    // The measured time is for one pipe, so a ratio under 1 means that eight pipes fit on one
    // thread at 30 fps.
    if (all > 0)
        std::printf("AE + AWB + AF of one frame: %.1f us, %.5f of 1/240 s\n", all * 1e6, all / budget8);
    kzbench::printRow("AWB run, 54x72, us/frame", awb > 0 ? awb * 1e6 : -1, "input copy",
                      awbCopy > 0 ? awbCopy * 1e6 : -1, "us");
    kzbench::printRow("AWB run, 54x72 with polygons and mixed light, us/frame", awbHard > 0 ? awbHard * 1e6 : -1,
                      "input copy", awbCopy > 0 ? awbCopy * 1e6 : -1, "us");
    kzbench::printRow("AWB run, 54x72 with polygons and mixed light, share of a 30 fps frame",
                      awbHard > 0 ? awbHard : -1, "1/30 s", budget, "s");
    kzbench::printRow("AE + AWB + AF per frame, share of 8 pipes at 30 fps", all > 0 ? all : -1, "1/240 s", budget8,
                      "s");
}

} // namespace

// printSummary is handed over as a callback and works on the timings the runner has collected.
int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    return kzbench::runBenchmarks(args, 3, printSummary);
}
