// The ISP frame step's whole full module list (kz_isp_fw_mod_process) of a
// 1920 x 1080 pipe on the simulated device, with the tuned records of the
// standard IQ bin file and every module that has an automatic mode (and
// groups to choose from) switched to it, gamma blending three LUTs by lux:
// with the 3A result (gains, lux, colour temperature) moving every frame,
// and on a stable scene; then two pipes at once (one thread each); each
// beside the frame budget at the sensor's 30 frames per second. The local
// tone mapping module's step (the tone curves of the window histograms)
// alone, beside the whole list, is its share of the frame step.
#include <stdlib.h>
#include <string.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "kz_bench_util.h"
#include "kz_cam_pdb.h"
#include "kz_instract_pdb.h"
#include "kz_iqbin_writer.h"
#include "kz_isp_alg.h"
#include "kz_isp_drv.h"
#include "kz_isp_fw_stat.h"
#include "kz_isp_hal.h"
#include "kz_isp_iq.h"
#include "kz_isp_pdb.h"
#include "kz_isp_sim.h"
#include "kz_sys.h"
#include "kz_test.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;
constexpr double kBudgetUs = 1e6 / 30;

struct Fw {
    IspFsm *fsm;
};

struct Pipe {
    uint8_t id = 0;
    IspDrvHandle *drv = nullptr;
    std::unique_ptr<IspFwStatCtx, void (*)(void *)> stat{nullptr, free};
    IspFwModCtx *mod = nullptr;
    IspAlgResultArea result{};
    IspFwModInput input{};
    uint32_t frame = 0;
    bool up = false;
};
Pipe g_pipe[2];
int g_autoModules = 0;

// The automatic mode of a stored entry with groups to choose from.
template <class E> auto autoOn(E *e, int) -> decltype(e->tAutoParam.nParamGrpNum, void()) {
    if (e->tAutoParam.nParamGrpNum > 0) {
        e->nAutoMode = 1;
        e->updated = 1;
        ++g_autoModules;
    }
}
template <class E> void autoOn(E *, long) {}

#define KZ_AUTO(mod)                                                                                                 \
    do {                                                                                                               \
        decltype(std::declval<IspPdbStore>().mod) *e = nullptr;                                                        \
        if (kz_isp_pdb_get_##mod##_inner(p, &e) == 0 && e)                                                             \
            autoOn(e, 0);                                                                                              \
    } while (0)

void autoModes(uint32_t p) {
    g_autoModules = 0;
    KZ_AUTO(dpc);
    KZ_AUTO(lsc);
    KZ_AUTO(dehaze);
    KZ_AUTO(cac);
    KZ_AUTO(dem);
    KZ_AUTO(clc);
    KZ_AUTO(lce_shp);
    KZ_AUTO(lce_cset);
    KZ_AUTO(lce_luma_nr);
    KZ_AUTO(lce_ycproc);
    KZ_AUTO(lce_chroma_nr);
    // Demosaic: strength and gradient ratio over three gain references.
    DemStoredParam *d = nullptr;
    if (kz_isp_pdb_get_dem_inner(p, &d) == 0 && d && !d->valid) {
        d->nDemosaicEn = 1;
        d->nMode = 0;
        for (int i = 0; i < 8; ++i)
            d->nGammaLut[i] = static_cast<uint16_t>(128 * (i + 1));
        d->nGradfRatio = 16;
        d->nStrength = 32;
        d->nAutoMode = 1;
        d->nRefMode = 0;
        d->tAutoParam.nParamGrpNum = 3;
        const uint32_t ref[3] = {1024, 8192, 32768};
        for (int j = 0; j < 3; ++j) {
            d->tAutoParam.nRefVal[j] = ref[j];
            d->tAutoParam.nGradfRatio[j] = static_cast<uint8_t>(8 + 8 * j);
            d->tAutoParam.nStrength[j] = static_cast<uint8_t>(16 + 24 * j);
        }
        d->valid = d->updated = 1;
        ++g_autoModules;
    }
    // Gamma: three LUTs over lux bands, blended in the gaps.
    GammaStoredParam *g = nullptr;
    if (kz_isp_pdb_get_gamma_inner(p, &g) == 0 && g) {
        KZ_ISP_IQ_GAMMA_PARAM_T r{};
        r.nGammaEn = 1;
        r.nAutoMode = 1;
        r.nRefMode = 0;
        for (int i = 0; i < 65; ++i)
            r.tGammaLut.nGammaLut[i] = static_cast<uint16_t>(i * 255);
        r.tAutoParam.nParamGrpNum = 3;
        const uint32_t s[3] = {0, 20000, 40000}, e[3] = {10000, 30000, 60000};
        for (int j = 0; j < 3; ++j) {
            r.tAutoParam.nRefValStart[j] = s[j];
            r.tAutoParam.nRefValEnd[j] = e[j];
            for (int i = 0; i < 65; ++i)
                r.tAutoParam.tGammaLut[j].nGammaLut[i] = static_cast<uint16_t>(i * (200 + 28 * j) > 16383 ? 16383 : i * (200 + 28 * j));
        }
        kz_isp_pdb_set_gamma(p, &r);
        ++g_autoModules;
    }
}

// The pipe's records: the standard file for the part, its window for this
// size (the four extra records alone when the part's library is missing).
void loadRecords(uint32_t p, kztest::TempRoot &root) {
    kziqbin::StandardOptions o;
    o.width = kW;
    o.height = kH;
    const std::string path = "/alg_bench_iq.bin";
    if (kz_iqbin_write_standard(root.path(path).c_str(), "os04a10", &o) != 0)
        kz_iqbin_write_standard(root.path(path).c_str(), "", &o);
    kz_isp_iq_bin_register_all();
    const int32_t r = kz_isp_iq_bin_load_binfile(p, path.c_str());
    kz_isp_iq_bin_unregister_all();
    if (r != 0)
        std::fprintf(stderr, "pipe %u: the IQ bin file was refused (%d)\n", p, r);
}

bool bringUp(Pipe &pp, uint8_t p, kztest::TempRoot &root) {
    pp.id = p;
    isp_pipe_pdb_t *rec = nullptr;
    isp_chn_pdb_t *chn = nullptr;
    if (kz_instract_pdb_npu_create(p) != 0 || kz_instract_pdb_npu_prepare(p) != 0 ||
        kz_instract_pdb_npu_update_partion_param(p, kW, kH) != 0 || kz_cam_pdb_pipe_create(p) != 0 ||
        kz_cam_pdb_chn_create(p) != 0 || kz_cam_pdb_get_pipe_attr_inner(p, &rec) != 0 ||
        kz_cam_pdb_get_chn_attr_inner(p, &chn) != 0)
        return false;
    rec->bValid = 1;
    rec->nWidth = kW;
    rec->nHeight = kH;
    rec->nFrameNum = 1;
    rec->nPrivFmt = 10;
    const uint32_t sizes[3][2] = {{kW, kH}, {1280, 720}, {640, 360}};
    for (uint32_t c = 0; c < 3; ++c) {
        chn->tChn[c].bEnable = 1;
        chn->tChn[c].nWidth = static_cast<uint16_t>(sizes[c][0]);
        chn->tChn[c].nWidthStride = static_cast<uint16_t>(sizes[c][0]);
        chn->tChn[c].nHeight = static_cast<uint16_t>(sizes[c][1]);
        chn->tChn[c].nDepth = 4;
    }
    // The sensor's size (the tone mapping window is checked against it).
    isp_sns_pdb_t *sns = nullptr;
    if (kz_cam_pdb_get_sns_attr_inner(p, &sns) != 0 || !sns)
        return false;
    sns->bValid = 1;
    sns->nWidth = kW;
    sns->nHeight = kH;
    if (kz_isp_pdb_create(p) != 0 || kz_isp_pdb_default(p) != 0 || VREG_IO_CREATE(p, 1) != 0 ||
        kz_isp_driver_create(&pp.drv) != 0)
        return false;
    kz_isp_pdb_set_offset(p, 64 * 16);
    loadRecords(p, root);
    const KZ_ISP_IQ_CSC1_PARAM_T csc1{1, 1};
    kz_isp_pdb_set_csc1(p, &csc1);
    autoModes(p);
    pp.stat.reset(static_cast<IspFwStatCtx *>(calloc(1, sizeof(IspFwStatCtx))));
    if (!pp.stat || isp_fw_stat_create(p, pp.stat.get()) != 0)
        return false;
    for (uint32_t k = 0; k < 4; ++k) {
        pp.result.tAe.nAgain[k] = pp.result.tAe.nDgain[k] = pp.result.tAe.nTotalGain[k] = 1024;
        pp.result.tAe.nIntTime[k] = 29999;
    }
    pp.result.tAe.nIspGain = 1024;
    pp.result.tAe.nHcgLcgMode = 1;
    pp.result.tAe.nLux = 5000;
    pp.result.tAwb.nRGain = pp.result.tAwb.nBGain = pp.result.tAwb.nGrGain = pp.result.tAwb.nGbGain = 256;
    pp.result.tAwb.nColorTemp = 5000;
    pp.input = {p, pp.drv, pp.stat.get(), &pp.result};
    if (kz_isp_fw_mod_create(&pp.mod, ISP_PPL_FULL) != 0 || kz_isp_fw_mod_init(pp.mod, &pp.input) != 0)
        return false;
    pp.up = true;
    return true;
}

void tearDown(Pipe &pp) {
    if (pp.mod) {
        kz_isp_fw_mod_deinit(pp.mod, &pp.input);
        kz_isp_fw_mod_destory(pp.mod);
    }
    if (pp.stat)
        isp_fw_stat_destory(pp.id, pp.stat.get());
    pp.stat.reset();
    if (pp.drv)
        kz_isp_driver_destroy(pp.drv);
    if (VREG_IO_PIPE_CTX(pp.id))
        VREG_IO_DESTORY(pp.id, 1);
    kz_isp_pdb_destory(pp.id);
    kz_cam_pdb_chn_destory(pp.id);
    kz_cam_pdb_pipe_destory(pp.id);
    kz_instract_pdb_npu_destory(pp.id);
}

// The 3A result of the next frame: a scene that moves changes the gains,
// the lux and the colour temperature every frame (across the gamma bands
// and the tuned tables' references); a stable one keeps them.
void nextScene(Pipe &pp, bool moving) {
    if (!moving)
        return;
    const uint32_t f = ++pp.frame;
    IspAlgResultArea &r = pp.result;
    for (uint32_t k = 0; k < 4; ++k)
        r.tAe.nTotalGain[k] = 1024 + (f * 1531u) % 60000u;
    r.tAe.nAgain[0] = r.tAe.nTotalGain[0];
    r.tAe.nLux = 500 + (f * 7919u) % 59000u;
    r.tAwb.nColorTemp = 2800 + (f * 337u) % 4200u;
}

void processOne(Pipe &pp, bool moving) {
    nextScene(pp, moving);
    kz_isp_fw_mod_process(pp.mod, &pp.input);
}

void BM_List(benchmark::State &state) {
    Pipe &pp = g_pipe[0];
    if (!pp.up) {
        state.SkipWithError("the pipe did not come up");
        return;
    }
    const bool moving = state.range(0) != 0;
    for (auto _ : state)
        processOne(pp, moving);
}

void BM_TwoPipes(benchmark::State &state) {
    if (!g_pipe[0].up || !g_pipe[1].up) {
        state.SkipWithError("the second pipe did not come up");
        return;
    }
    for (auto _ : state) {
        std::thread other([] { processOne(g_pipe[1], true); });
        processOne(g_pipe[0], true);
        other.join();
    }
}

// The local tone mapping module's step alone (the 3A result moving as in
// the whole list).
void BM_ToneCurve(benchmark::State &state) {
    Pipe &pp = g_pipe[0];
    if (!pp.up) {
        state.SkipWithError("the pipe did not come up");
        return;
    }
    IspModArg arg{pp.id, pp.mod, pp.stat.get(), nullptr, pp.drv};
    for (auto _ : state) {
        nextScene(pp, true);
        isp_alg_ltm_process(&arg, &pp.result);
    }
}

BENCHMARK(BM_List)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoPipes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneCurve)->Unit(benchmark::kMillisecond);

void printSummary(const kzbench::Collector &c) {
    auto us = [&](const std::string &name) {
        const double s = c.seconds(name);
        return s > 0 ? s * 1e6 : -1;
    };
    const double moving = us("BM_List/1"), stable = us("BM_List/0"), two = us("BM_TwoPipes");
    const double tone = us("BM_ToneCurve");
    const char *why = "the pipe did not come up";
    kzbench::printRow("full module list, 1920x1080, 3A moving every frame, us", moving,
                      "the frame budget at 30 fps", kBudgetUs, "us", "lower", why);
    kzbench::printRow("full module list, 1920x1080, stable scene, us", stable, "the frame budget at 30 fps", kBudgetUs,
                      "us", "lower", why);
    kzbench::printRow("full module list, two 1920x1080 pipes at once, wall us", two, "the frame budget at 30 fps",
                      kBudgetUs, "us", "lower", "the second pipe did not come up");
    kzbench::printRow("tone-curve computation (local tone mapping step), us", tone,
                      "the whole module list, 3A moving", moving, "us", "lower", why);
    std::printf("modules switched to automatic mode: %d (gamma by lux, demosaic by gain, each tuned record with "
                "groups; local tone mapping automatic from the standard file)\n",
                g_autoModules);
}

} // namespace

int main(int argc, char **argv) {
    kztest::TempRoot root;
    // KZ_ALG_BENCH_LOG=1: the library's log lines too.
    const bool logs = getenv("KZ_ALG_BENCH_LOG") != nullptr;
    KZ_SYS_SetLogLevel(logs ? 7 : 0);
    kz_isp_set_log_level(logs ? 7 : 0);
    kz_isp_sim_manual(~0u, 1);
    KZ_SYS_Init();
    kz_cam_pdb_init();
    Fw fw{kz_isp_fsm_create(1, 1, "isp_fw_fsm")};
    _isp_fsm_state_set(fw.fsm, 0, 2);
    kz_isp_fw_ctx_set(reinterpret_cast<IspFwCtx *>(&fw));
    KZ_POOL_FLOORPLAN_T plan{};
    plan.CommPool[0].u64MetaSize = 4096;
    plan.CommPool[0].u64BlkSize = 64 * 1024;
    plan.CommPool[0].u32BlkCnt = 16;
    const bool base = KZ_POOL_SetConfig(&plan) == 0 && KZ_POOL_Init() == 0 && HAL_init() == 0 && VREG_IO_INIT() == 0 &&
                      kz_instract_pdb_init() == 0;
    if (!base || !bringUp(g_pipe[0], 0, root))
        std::fprintf(stderr, "pipe 0 did not come up\n");
    else if (!bringUp(g_pipe[1], 1, root))
        std::fprintf(stderr, "pipe 1 did not come up\n");
    std::vector<char *> args(argv, argv + argc);
    const int rc = kzbench::runBenchmarks(args, 3, printSummary);
    tearDown(g_pipe[1]);
    tearDown(g_pipe[0]);
    kz_instract_pdb_deinit();
    HAL_deinit();
    kz_isp_sim_reset();
    KZ_POOL_Exit();
    kz_isp_fw_ctx_set(nullptr);
    kz_isp_fsm_destroy(fw.fsm);
    kz_cam_pdb_deinit();
    KZ_SYS_Deinit();
    return rc;
}
