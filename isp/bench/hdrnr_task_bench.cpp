// The HDR noise-reduction task's own cost per node on a started NPU pipe
// of the simulated device at 320 x 240: from npu_hdrnr_add_task to the
// node's finish (queue, thread wake-up, exposure block, run request, routing
// to the back end, frames given back), with the NPU ISP manager running the
// board's raw noise-reduction model of the pipe (the sensor's table, the
// model file under a temporary root) on the simulated NPU, for 1 and 3
// exposures; beside the frame budget at the sensor's 30 fps and beside a
// bare push and pop of a blocking queue.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_pipe.h"
#include "kz_bench_util.h"
#include "kz_interpreter_external.h"
#include "kz_isp_fw_hdrnr.h"
#include "kz_isp_list.h"
#include "kz_sys.h"
#include "kz_test.h"

namespace {

using kzbenchpipe::wall;

constexpr uint32_t kW = 320, kH = 240;

struct Figures {
    double node = -1;
    std::string why;
} g_fig[2];
double g_queue = -1;

// A node of n exposures whose frames the device handed out (the nodes as
// the device writes them: the NPU reads the frames at their physical
// addresses).
bool makeNode(uint32_t n, HdrNrTaskNode *t) {
    *t = HdrNrTaskNode{};
    t->nPipe = 0;
    t->nFrameNum = n;
    t->nWidth = kW;
    t->nHeight = kH;
    for (uint32_t k = 0; k < n; ++k) {
        KZ_BLK b = KZ_POOL_GetBlock(-1, kW * kH * 2, nullptr);
        if (b == KZ_INVALID_BLOCKID)
            return false;
        uint8_t *m = static_cast<uint8_t *>(KZ_POOL_GetMetaVirAddr(b));
        memset(m, 0, ISP_NODE_SIZE);
        memcpy(m + ISP_NODE_WIDTH_OFF, &kW, 4);
        memcpy(m + ISP_NODE_HEIGHT_OFF, &kH, 4);
        const uint64_t phys = KZ_POOL_Handle2PhysAddr(b);
        memcpy(m + ISP_NODE_PHYS_OFF, &phys, 8);
        memcpy(m + ISP_NODE_BLK_OFF, &b, 4);
        m[ISP_NODE_RAW_OFF] = 10;
        const bool queued = kz_isp_sim_inject_frame(k, 3, b) == 0;
        KZ_POOL_ReleaseBlock(b);
        void *f = nullptr;
        if (!queued || ISP_SYS_FRAME_GET(k, 3, &f, 0, 0) != 0)
            return false;
        t->pFrame[k] = f;
    }
    return true;
}

// Argument: exposures. Manual time: add to finish of one node.
void BM_Node(benchmark::State &state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    Figures &fig = g_fig[n == 1 ? 0 : 1];
    kztest::TempRoot root;
    kzbenchpipe::PipeSetup s;
    s.w = kW;
    s.h = kH;
    s.runMode = 0;
    s.nrModel = true;
    // The NPU the noise reduction runs on, as the recorder starts it.
    KZ_NPU_SDK_EX_ATTR_T npu{};
    if (KZ_NPU_SDK_EX_Init_with_attr(&npu) != 0) {
        fig.why = "the NPU did not come up";
        state.SkipWithError(fig.why.c_str());
        return;
    }
    if (!kzbenchpipe::up(s)) {
        fig.why = "the pipe did not come up";
        state.SkipWithError(fig.why.c_str());
        kzbenchpipe::downAll();
        KZ_NPU_SDK_EX_Deinit();
        return;
    }
    void *task = isp_fw_vin_ctx()->pHdrNrCtx;
    double all = 0;
    int64_t count = 0;
    for (auto _ : state) {
        HdrNrTaskNode node;
        if (!makeNode(n, &node)) {
            fig.why = "no frame from the device";
            state.SkipWithError(fig.why.c_str());
            break;
        }
        const double t0 = wall();
        // The wait ends at the node's finish (a deadline of 1 s).
        if (npu_hdrnr_add_task(task, &node, 1000) != 0) {
            fig.why = "the node did not finish within 1 s";
            state.SkipWithError(fig.why.c_str());
            break;
        }
        const double t1 = wall();
        state.SetIterationTime(t1 - t0);
        all += t1 - t0;
        ++count;
        // The back end's picture of the node, taken off (untimed).
        KZ_VIDEO_FRAME_T f{};
        if (KZ_VIN_GetYuvFrame(0, 0, &f, 1000) == 0)
            KZ_VIN_ReleaseYuvFrame(0, 0, &f);
    }
    if (count > 0)
        fig.node = all / count;
    kzbenchpipe::downAll();
    KZ_NPU_SDK_EX_Deinit();
}

BENCHMARK(BM_Node)->Arg(1)->Arg(3)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A bare push and pop of one element through a blocking queue of depth 3.
void BM_QueuePushPop(benchmark::State &state) {
    LlQueue *q = ll_queue_create(255, 0, 3, "bench");
    int element = 0;
    double all = 0;
    int64_t count = 0;
    for (auto _ : state) {
        const double t0 = wall();
        void *e = nullptr;
        ll_queue_push(q, &element);
        ll_queue_pop(q, &e, 0);
        const double t1 = wall();
        benchmark::DoNotOptimize(e);
        state.SetIterationTime(t1 - t0);
        all += t1 - t0;
        ++count;
    }
    if (count > 0)
        g_queue = all / count;
    ll_queue_destroy(q);
}

BENCHMARK(BM_QueuePushPop)->UseManualTime()->Unit(benchmark::kMicrosecond);

void printSummary(const kzbench::Collector &) {
    const double budget = 1e6 / 30;
    const char *names[2] = {"1 exposure", "3 exposures"};
    for (int i = 0; i < 2; ++i) {
        const Figures &f = g_fig[i];
        const std::string what = std::string("HDR-NR task per node (add to finish, ") + names[i] + "), us";
        kzbench::printRow(what, f.node * 1e6, "the frame budget at 30 fps", budget, "us", "lower", f.why);
        kzbench::printRow(what, f.node * 1e6, "a bare queue push and pop", g_queue * 1e6, "us", "lower", f.why);
    }
}

} // namespace

int main(int argc, char **argv) {
    KZ_SYS_SetLogLevel(0);
    kz_isp_set_log_level(0);
    kz_isp_sim_manual(0, 1);
    return kzbenchpipe::benchMain(argc, argv, 8, printSummary);
}
