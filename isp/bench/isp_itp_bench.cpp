// The simulated back end per frame (an ITP task of a raw frame into NV12,
// taken from its channel queue and given back) at 1920 x 1080 and
// 3840 x 2160 for the moving scene (rows repeating) and for a frame with
// seeded noise (no repeats), with one and four threads, beside the frame
// budget at 30 fps and a plain copy of the NV12 bytes; and its raw-to-NV12
// conversion beside libswscale's bayer_rggb16le to nv12 on the same frames.
// The tasks run with the pipe's partition grid fitted to the frame as the
// recorder fits it (four strips), each strip with its partition's settings.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_raw_nv12.h"
#include "kz_bench_util.h"
#include "kz_cam_pdb.h"
#include "kz_instract_pdb.h"
#include "kz_isp_hal.h"
#include "kz_isp_sif.h"
#include "kz_isp_sim.h"
#include "kz_sns_sim_regs.h"
// The back end's partition grid (a host control of the simulated device).
#include "../../platform/devices/isp/src/isp_sim_itp.h"

namespace {

struct Fw {
    IspFsm *fsm;
};

isp_chn_pdb_t *g_chn = nullptr;


// Port 0 at w x h, 10 bits, and channel 0 of the back end at that size.
bool port(uint32_t w, uint32_t h) {
    kz_isp_sif_stop(SIF_CTRL_CAP_STOP, 0);
    sif_mipi_attr m{};
    m.width = w;
    m.height = h;
    m.bit_width = 10;
    m.dol_num = 1;
    g_chn->tChn[0].bEnable = 1;
    g_chn->tChn[0].nWidth = static_cast<uint16_t>(w);
    g_chn->tChn[0].nHeight = static_cast<uint16_t>(h);
    g_chn->tChn[0].nWidthStride = static_cast<uint16_t>(w);
    g_chn->tChn[0].nDepth = 2;
    InstractPipeParam *rec = nullptr;
    if (kz_instract_pdb_npu_update_partion_param(0, w, h) != 0 || kz_instract_pdb_npu_get_param(0, &rec) != 0)
        return false;
    kz_isp_sim_itp_grid(0, &rec->itp_type[0]);
    return kz_isp_sif_setup(SIF_CTRL_MIPI, &m) == 0;
}

// A raw frame of the sensor (held by the caller until released).
void *rawFrame(bool noise) {
    kz_isp_sim_sensor_noise(0, noise ? 2.0 : 0.0, 7);
    void *node = nullptr;
    if (kz_isp_sim_frame(0) != 1 || ISP_SYS_FRAME_GET(0, 3, &node, 1000, 0) != 0)
        node = nullptr;
    kz_isp_sim_sensor_noise(0, 0.0, 0);
    return node;
}

uint32_t blkOf(const void *node) {
    uint32_t b;
    memcpy(&b, static_cast<const uint8_t *>(node) + ISP_NODE_BLK_OFF, 4);
    return b;
}

void BM_Task(benchmark::State &state) {
    const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
    const bool noise = state.range(2) != 0;
    kz_isp_sim_itp_threads(static_cast<uint32_t>(state.range(3)));
    void *raw = port(w, h) ? rawFrame(noise) : nullptr;
    if (!raw) {
        state.SkipWithError("no raw frame");
        return;
    }
    isp_itp_task_arg task{};
    task.width = w;
    task.height = h;
    task.blk = blkOf(raw);
    for (auto _ : state) {
        void *out = nullptr;
        if (ISP_SYS_ADD_ITP_TASK(&task) != 0 || ISP_SYS_FRAME_GET(0, 8, &out, 1000, 0) != 0 || !out) {
            state.SkipWithError("no NV12 frame");
            break;
        }
        ISP_SYS_FRAME_RELEASE(0, 8, out);
        ISP_SYS_WAIT_ITP_DONE(0, 1000);
    }
    ISP_SYS_FRAME_RELEASE(0, 3, raw);
    kz_isp_sim_itp_threads(1);
}

// The samples of a raw frame, 16 bits.
std::vector<uint16_t> samples(uint32_t w, uint32_t h, bool noise) {
    std::vector<uint16_t> px;
    void *raw = port(w, h) ? rawFrame(noise) : nullptr;
    if (!raw)
        return px;
    px.resize(static_cast<size_t>(w) * h);
    kz_isp_sim_unpack_raw(KZ_POOL_GetBlockVirAddr(static_cast<KZ_BLK>(blkOf(raw))), w, h, 10, px.data());
    ISP_SYS_FRAME_RELEASE(0, 3, raw);
    return px;
}

void BM_Convert(benchmark::State &state) {
    const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
    kzbenchnv12::convertLoop(state, samples(w, h, state.range(2) != 0), w, h);
}

void BM_Swscale(benchmark::State &state) {
    const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
    kzbenchnv12::swscaleLoop(state, samples(w, h, state.range(2) != 0), static_cast<int>(w), static_cast<int>(h));
}

void BM_Copy(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(1)) * 3 / 2;
    std::vector<uint8_t> a(n, 0x5A), b(n);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_Task)
    ->Args({1920, 1080, 0, 1})->Args({3840, 2160, 0, 1})->Args({1920, 1080, 1, 1})->Args({3840, 2160, 1, 1})
    ->Args({3840, 2160, 0, 4})->Args({3840, 2160, 1, 4})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convert)->Args({1920, 1080, 0})->Args({3840, 2160, 0})->Args({1920, 1080, 1})->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Swscale)->Args({1920, 1080, 0})->Args({3840, 2160, 0})->Args({1920, 1080, 1})->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void printSummary(const kzbench::Collector &c) {
    const double budget = 1.0 / 30;
    const char *sizes[] = {"1920x1080", "3840x2160"};
    for (int s = 0; s < 2; ++s) {
        const std::string wh = s ? "3840/2160" : "1920/1080";
        const double copy = c.seconds("BM_Copy/" + wh);
        for (int n = 0; n < 2; ++n)
            for (int t : {1, 4}) {
                if (t == 4 && s == 0)
                    continue;
                const double f = c.seconds("BM_Task/" + wh + (n ? "/1/" : "/0/") + std::to_string(t));
                const std::string what = std::string("simulated back end, ") + sizes[s] +
                                         (n ? " scene without repeats" : " moving scene") + ", " +
                                         std::to_string(t) + (t == 1 ? " thread" : " threads") + ", ms";
                kzbench::printRow(what, f > 0 ? f * 1e3 : -1, "the frame budget at 30 fps", budget * 1e3, "ms");
                kzbench::printRow(what, f > 0 ? f * 1e3 : -1, "a plain copy of its NV12 bytes",
                                  copy > 0 ? copy * 1e3 : -1, "ms");
            }
        for (int n = 0; n < 2; ++n) {
            const std::string arg = wh + (n ? "/1" : "/0");
            const double mine = c.seconds("BM_Convert/" + arg), sws = c.seconds("BM_Swscale/" + arg);
            kzbench::printRow(std::string("raw to NV12, ") + sizes[s] + (n ? " without repeats" : " moving scene") + ", ms",
                              mine > 0 ? mine * 1e3 : -1, "libswscale bayer_rggb16le to nv12", sws > 0 ? sws * 1e3 : -1,
                              "ms");
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    KZ_SYS_SetLogLevel(0);
    kz_isp_set_log_level(0);
    // Raw frames one at a time, when the benchmark asks for one.
    kz_isp_sim_manual(0, 1);
    KZ_SYS_Init();
    KZ_POOL_FLOORPLAN_T plan{};
    plan.CommPool[0].u64MetaSize = 4096;
    plan.CommPool[0].u64BlkSize = 3840u * 2160u * 3 / 2;
    plan.CommPool[0].u32BlkCnt = 4;
    kz_cam_pdb_init();
    Fw fw{kz_isp_fsm_create(1, 1, "isp_fw_fsm")};
    _isp_fsm_state_set(fw.fsm, 0, 2);
    kz_isp_fw_ctx_set(reinterpret_cast<IspFwCtx *>(&fw));
    isp_pipe_pdb_t *pipe = nullptr;
    isp_proc_buf_arg buf{};
    bool up = KZ_POOL_SetConfig(&plan) == 0 && KZ_POOL_Init() == 0 && HAL_init() == 0 &&
              kz_instract_pdb_init() == 0 && kz_instract_pdb_npu_create(0) == 0 && kz_instract_pdb_npu_prepare(0) == 0 &&
              kz_cam_pdb_pipe_create(0) == 0 && kz_cam_pdb_get_pipe_attr_inner(0, &pipe) == 0 &&
              kz_cam_pdb_chn_create(0) == 0 && kz_cam_pdb_get_chn_attr_inner(0, &g_chn) == 0 &&
              kz_cam_pdb_get_chn_paddr(0, &buf.chn_addr) == 0;
    if (up) {
        pipe->nFrameNum = 1;
        kz_isp_sim_itp_sync(1);
        up = ISP_SYS_VIN_PROC_BUF_SET(0, &buf) == 0 && kz_isp_sim_i2c_write(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_STREAM, 1) == 0 &&
             HAL_isp_sns_clk_enable(0, 1) == 0 && port(1920, 1080) && ISP_SYS_IFE2NPU_DISPATCHER_CREATE(0) == 0 &&
             ISP_SYS_ITP_DISPATCHER_CREATE(0) == 0;
    }
    if (!up) {
        std::fprintf(stderr, "the back end did not come up\n");
        return 1;
    }
    std::vector<char *> args(argv, argv + argc);
    const int rc = kzbench::runBenchmarks(args, 3, printSummary);
    HAL_deinit();
    kz_isp_sim_reset();
    kz_isp_fw_ctx_set(nullptr);
    kz_isp_fsm_destroy(fw.fsm);
    kz_cam_pdb_chn_destory(0);
    kz_cam_pdb_deinit();
    kz_instract_pdb_npu_destory(0);
    kz_instract_pdb_deinit();
    KZ_POOL_Exit();
    KZ_SYS_Deinit();
    return rc;
}
