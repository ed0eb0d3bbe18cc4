// The simulated sensor and the front end per frame (rendering, packing and
// the statistics of a running pipe: AE, AWB engine 1, AF and the RLTM
// histogram; the frame taken from its queue and given back) at 1920 x 1080
// and 3840 x 2160, 10 bits, for the moving scene and for a frame with
// seeded noise (the per-pixel path), beside the frame budget at 30 fps and
// a plain copy of the same number of bytes; and a register write through
// the command buffers of a running pipe beside a plain store.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kz_bench_util.h"
#include "kz_cam_pdb.h"
#include "kz_instract_pdb.h"
#include "kz_isp_drv.h"
#include "kz_isp_drv_rltm.h"
#include "kz_isp_hal.h"
#include "kz_isp_sif.h"
#include "kz_isp_sim.h"
#include "kz_sns_sim_regs.h"

namespace {

// main hands this to kz_isp_fw_ctx_set cast to an IspFwCtx, so the state machine pointer has to
// stay the first member.
struct Fw {
    IspFsm *fsm;
};

IspDrvHandle *g_drv = nullptr;

// Twelve samples take 16 bytes, and a row is rounded up to whole groups of twelve. A row of 3840
// gives 320 groups or 5120 bytes, so 2160 rows take 11059200 bytes.
size_t packedSize(uint32_t w, uint32_t h) { return static_cast<size_t>((w + 11) / 12) * 16u * h; }

// AWB engine 1, AF (the AF module's default grid and filters for
// 3840 x 2160, which also cover a 1920 x 1080 frame) and the RLTM
// histogram's windows, set up before the pipe starts.
bool engines() {
    // The grid fields hold one less than the count or size: 32 by 24 blocks of 120 x 90 samples,
    // stored as 31, 23, 119 and 89, fill 3840 x 2160 exactly.
    awb_stat_config awb{};
    awb.roi_h_num = 31;
    awb.roi_v_num = 23;
    awb.roi_h_size = 3840 / 32 - 1;
    awb.roi_v_size = 2160 / 24 - 1;
    af_stat_config af{};
    af.en_bit1 = af.en_bit2 = af.en_bit3 = af.en_bit4 = af.en_bit5 = 1;
    af.coeff[0] = 30;
    af.coeff[1] = 2726;
    af.coeff[2] = 1339;
    // A 1/2.2 power curve at 33 points, scaled by 16384. The last point, i = 32, comes to 16384
    // and is cut to 16383, the largest 14-bit value.
    for (int i = 0; i < 33; ++i)
        af.gamma_lut[i] = static_cast<uint16_t>(std::min(16383.0, std::floor(16384 * std::pow(i / 32.0, 1 / 2.2))));
    af.scale_factor = 2;
    af.weight_lut[0] = af.weight_lut[1] = af.weight_lut[2] = 1024;
    af.weight_lut[3] = 1023;
    const int8_t h1[13] = {0x00, 0x26, 0x3F, 0x21, 0x3B, -14, -6, -63, -11, -24, 0x3F, 0x11, -45};
    const int8_t h2[13] = {-48, 19, -5, 39, -5, -41, -30, 38, 51, -31, -44, -23, -11};
    for (int t = 0; t < 13; ++t) {
        af.h1.fir[t] = h1[t];
        af.h2.fir[t] = h2[t];
    }
    af.coring_thr = 2048;
    af.roi_h_off = 128;
    af.roi_v_off = 16;
    af.roi_h_num = 13;
    af.roi_v_num = 11;
    // Sizes are rounded down to a multiple of 8 across and 2 down, then stored less one. 3712 / 14
    // gives 265, cut to 264 and stored as 263; fourteen such columns from 128 end at 3824, inside
    // 3840. Twelve rows of 178 from 16 end at 2152, inside 2160.
    af.roi_h_size = (3840 - 128) / 14 / 8 * 8 - 1;
    af.roi_v_size = (2160 - 16) / 12 / 2 * 2 - 1;
    rltm_common rltm{};
    rltm.dgain[0] = rltm.dgain[1] = 64;
    rltm.max_gain = 0x10000000;
    rltm.width = 3840;
    rltm.height = 2160;
    rltm.window_size = 256;
    rltm.hist_write_ctrl = 1;
    rltm_luma_weight weights{{16, 16, 16, 16}, 64};
    // Bit 0 of the AWB engine's base register is set only after its grid is configured, by a read
    // and write back that keeps the other bits. The AF and AWB offsets, 90112 and 290816, lie
    // within the 524288-byte entry main sets up, apart from the AE's start at 0x40000000.
    return kz_awb_init(g_drv, 0, 0x40000000 + 290816, 0, 0, 1) == 0 && kz_awb_config_setup(g_drv, 0, 0, 1, &awb) == 0 &&
           IFE_VREG_IO_WRITE32(0, 0, ISP_AWB_BASE(1), IFE_VREG_IO_READ32(0, 0, ISP_AWB_BASE(1)) | 1u) == 0 &&
           kz_af_init(g_drv, 0, 0x40000000 + 90112, 0, 0) == 0 && kz_af_config_setup(g_drv, 0, 0, &af) == 0 &&
           kz_isp_itp_rltm_set_params(0, 0, RLTM_PARAM_COMMON, &rltm) == 0 &&
           kz_isp_itp_rltm_set_params(0, 0, RLTM_PARAM_LUMA_WEIGHT, &weights) == 0;
}

// Port 0 at w x h, 10 bits, its AE engine gridded over the frame.
bool port(uint32_t w, uint32_t h) {
    // Capture is stopped before the size changes, since BM_Frame calls this again after main has
    // already set the port up.
    kz_isp_sif_stop(SIF_CTRL_CAP_STOP, 0);
    sif_mipi_attr m{};
    m.width = w;
    m.height = h;
    m.bit_width = 10;
    m.dol_num = 1;
    if (kz_isp_sif_setup(SIF_CTRL_MIPI, &m) != 0)
        return false;
    ae_stat_config ae{};
    ae.roi_h_num = 15;
    ae.roi_v_num = 7;
    // A 16 by 8 grid, stored less one: 1920 x 1080 gives blocks of 120 x 135, written as 119 and
    // 134. The histogram window below takes the height before the width.
    ae.roi_h_size = static_cast<uint16_t>(w / 16 - 1);
    ae.roi_v_size = static_cast<uint16_t>(h / 8 - 1);
    ae.hist[0] = {0, 0, static_cast<uint16_t>(h), static_cast<uint16_t>(w)};
    if (kz_ae_config_setup(g_drv, 0, 0, &ae) != 0 || IFE_VREG_IO_INC_REG_USER_CFG(0, 0) != 0)
        return false;
    return kz_isp_sim_frame_start(0) == 0;
}

void BM_Frame(benchmark::State &state) {
    const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
    const bool noise = state.range(2) != 0;
    if (!port(w, h)) {
        state.SkipWithError("port set-up");
        return;
    }
    // The fixed seed gives repeated runs the same noise, so their times can be compared.
    kz_isp_sim_sensor_noise(0, noise ? 2.0 : 0.0, 7);
    for (auto _ : state) {
        void *node = nullptr;
        // Each frame has to go back before the next round: the pool set up in main has only two
        // blocks.
        if (kz_isp_sim_frame(0) != 1 || ISP_SYS_FRAME_GET(0, 3, &node, 1000, 0) != 0 || !node) {
            state.SkipWithError("no frame");
            break;
        }
        ISP_SYS_FRAME_RELEASE(0, 3, node);
    }
    // The noise setting outlives this function, so it is cleared for whatever runs next, also
    // after a break out of the loop.
    kz_isp_sim_sensor_noise(0, 0.0, 0);
}

void BM_Copy(benchmark::State &state) {
    const size_t n = packedSize(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    // Both buffers are written here, so their first page faults fall outside the timed loop.
    std::vector<uint8_t> a(n, 0x5A), b(n);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

void BM_VregWrite(benchmark::State &state) {
    uint32_t k = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(IFE_VREG_IO_WRITE32(0, 0, 0x1000, k++));
}

void BM_PlainStore(benchmark::State &state) {
    std::vector<uint32_t> mem(1024);
    // volatile forces a real store in each round; without it the compiler could merge them into
    // one.
    volatile uint32_t *p = mem.data();
    uint32_t k = 0;
    for (auto _ : state)
        p[4] = k++;
}

BENCHMARK(BM_Frame)->Args({1920, 1080, 0})->Args({3840, 2160, 0})->Args({1920, 1080, 1})->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Copy)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VregWrite)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_PlainStore)->Unit(benchmark::kNanosecond);

void printSummary(const kzbench::Collector &c) {
    const double budget = 1.0 / 30;
    const char *sizes[] = {"1920x1080", "3840x2160"};
    for (int s = 0; s < 2; ++s) {
        const std::string wh = s ? "3840/2160" : "1920/1080";
        const double copy = c.seconds("BM_Copy/" + wh);
        for (int n = 0; n < 2; ++n) {
            // The arguments joined by slashes form the benchmark's name, so this key has to follow
            // the order given to Args: BM_Frame/3840/2160/1 is the large frame with noise.
            const double f = c.seconds("BM_Frame/" + wh + (n ? "/1" : "/0"));
            const std::string what = std::string("simulated ") + sizes[s] + " 10-bit frame" +
                                     (n ? " with noise (per pixel)" : " of the moving scene") + ", ms";
            kzbench::printRow(what, f > 0 ? f * 1e3 : -1, "the frame budget at 30 fps", budget * 1e3, "ms");
            kzbench::printRow(what, f > 0 ? f * 1e3 : -1, "a plain copy of its bytes", copy > 0 ? copy * 1e3 : -1,
                              "ms");
        }
    }
    const double vw = c.seconds("BM_VregWrite"), st = c.seconds("BM_PlainStore");
    kzbench::printRow("IFE register write through the command buffers of a running pipe, ns",
                      vw > 0 ? vw * 1e9 : -1, "plain store", st > 0 ? st * 1e9 : -1, "ns");
}

} // namespace

int main(int argc, char **argv) {
    KZ_SYS_SetLogLevel(0);
    kz_isp_set_log_level(0);
    // Frames one at a time, in the benchmark's loop.
    kz_isp_sim_manual(0, 1);
    KZ_SYS_Init();
    KZ_POOL_FLOORPLAN_T plan{};
    plan.CommPool[0].u64MetaSize = 4096;
    // Sized for the larger frame, so the 1920 x 1080 runs fit the same blocks.
    plan.CommPool[0].u64BlkSize = packedSize(3840, 2160);
    plan.CommPool[0].u32BlkCnt = 2;
    kz_cam_pdb_init();
    Fw fw{kz_isp_fsm_create(1, 1, "isp_fw_fsm")};
    _isp_fsm_state_set(fw.fsm, 0, 2);
    kz_isp_fw_ctx_set(reinterpret_cast<IspFwCtx *>(&fw));
    isp_pipe_pdb_t *pipe = nullptr;
    uint64_t phys = 0, rltmPhys = 0;
    void *virt = nullptr, *rltmVirt = nullptr;
    const uint32_t entry = 524288, rltmEntry = 60112;
    isp_stat_create_arg stats{0, 2, 0, entry, 2, 1, 0}, rltm{0, 3, 0, rltmEntry, 2, 1, 0};
    // The chain stops at the first failure, so pipe is dereferenced below only once it has been
    // looked up.
    bool up = KZ_POOL_SetConfig(&plan) == 0 && KZ_POOL_Init() == 0 && HAL_init() == 0 &&
              kz_cam_pdb_pipe_create(0) == 0 && kz_cam_pdb_get_pipe_attr_inner(0, &pipe) == 0;
    if (up) {
        pipe->nFrameNum = 1;
        up = VREG_IO_INIT() == 0 && kz_instract_pdb_init() == 0 && kz_instract_pdb_npu_create(0) == 0 &&
             kz_instract_pdb_npu_prepare(0) == 0 && VREG_IO_CREATE(0, 1) == 0 && kz_isp_driver_create(&g_drv) == 0 &&
             kz_ae_init(g_drv, 0, 0x40000000, 0, 0) == 0 && engines();
    }
    if (up) {
        // This comes after the engines' set-up and before the port is configured and the stream
        // started.
        VREG_IO_PIPE_IFE_INIT_FINISH(0, 1);
        VREG_IO_PIPE_ITP_INIT_FINISH(0);
        up = KZ_SYS_MemAlloc(&phys, &virt, 2 * entry, 128, "3A-stats") == 0 &&
             KZ_SYS_MemAlloc(&rltmPhys, &rltmVirt, 2 * rltmEntry, 128, "rltm-hist") == 0;
        // The buffer descriptors were filled in with address 0 and get the real one here, before
        // the create calls read them; after a failed allocation those calls are skipped.
        stats.addr = phys;
        rltm.addr = rltmPhys;
        up = up && ISP_SYS_3A_STATS_CREATE(0, &stats) == 0 && ISP_SYS_RLTM_HIST_BUF_CREAT(&rltm) == 0 &&
             kz_isp_sim_i2c_write(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_STREAM, 1) == 0 &&
             HAL_isp_sns_clk_enable(0, 1) == 0 && port(1920, 1080) && ISP_SYS_IFE2NPU_DISPATCHER_CREATE(0) == 0;
    }
    if (!up) {
        std::fprintf(stderr, "the front end did not come up\n");
        return 1;
    }
    std::vector<char *> args(argv, argv + argc);
    const int rc = kzbench::runBenchmarks(args, 3, printSummary);
    HAL_deinit();
    kz_isp_sim_reset();
    // The context points at fw, a local of main, so it is withdrawn before the state machine it
    // refers to is destroyed.
    kz_isp_fw_ctx_set(nullptr);
    kz_isp_fsm_destroy(fw.fsm);
    kz_cam_pdb_deinit();
    KZ_POOL_Exit();
    KZ_SYS_Deinit();
    return rc;
}
