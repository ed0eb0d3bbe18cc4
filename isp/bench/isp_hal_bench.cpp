// The hardware layer's two hot paths beside their bare counterparts: one
// interrupt event from the simulated device's queue to its callback (read,
// walk, call on the event thread) beside a poll and read of a pipe
// descriptor, and a register read-modify-write through a live window beside
// a plain memory store.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "kz_bench_util.h"
#include "kz_cam_pdb.h"
#include "kz_isp_hal.h"
#include "kz_isp_sim.h"

namespace {

// Counts callbacks: raised on the event thread, watched by the benchmark's thread, hence atomic.
std::atomic<uint32_t> g_calls{0};

int32_t onEvent(uint32_t, uint32_t, uint32_t, void *) {
    g_calls.fetch_add(1, std::memory_order_release);
    return 0;
}

// Cast to an IspFwCtx in main, so fsm has to remain the first member.
struct Fw {
    IspFsm *fsm;
};

void BM_EventDispatch(benchmark::State &state) {
    for (auto _ : state) {
        // The count is read before the event goes in. Read afterwards, it could already include a
        // quick callback, and the loop would wait for a second one that is not coming.
        uint32_t before = g_calls.load(std::memory_order_acquire);
        kz_isp_sim_inject_event(0, 0, 0, 0x20);
        // Spinning keeps the cost of waking this thread out of the figure. The wait has no
        // deadline, so the injected 0x20 has to match the event main registers onEvent for.
        while (g_calls.load(std::memory_order_acquire) == before) {
        }
    }
}

void BM_PipePollRead(benchmark::State &state) {
    int fds[2];
    if (pipe(fds) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    uirq_event ev{};
    for (auto _ : state) {
        if (write(fds[1], &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev))
            break;
        // The event is already in the pipe, so poll returns at once and the 1000 ms limit matters
        // only if something fails. Writer and reader are one thread, so no thread switch is timed.
        struct pollfd p = {fds[0], POLLIN, 0};
        poll(&p, 1, 1000);
        if (read(fds[0], &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev))
            break;
        benchmark::DoNotOptimize(ev);
    }
    close(fds[0]);
    close(fds[1]);
}

void BM_WindowReadModifyWrite(benchmark::State &state) {
    uint32_t k = 0;
    for (auto _ : state) {
        // Replaces the low byte and keeps the other 24 bits: 0x12345678 with k at 0x1FF becomes
        // 0x123456FF.
        uint32_t v = REG_IO_READ32(0x1000);
        REG_IO_WRITE32(0x1000, (v & ~0xFFu) | (k++ & 0xFFu));
    }
}

void BM_PlainStore(benchmark::State &state) {
    std::vector<uint32_t> mem(1024);
    // volatile keeps both the load and the store in each round, and the masking matches the
    // register loop, so the two differ only in how the word is reached.
    volatile uint32_t *w = mem.data();
    uint32_t k = 0;
    for (auto _ : state) {
        uint32_t v = w[4];
        w[4] = (v & ~0xFFu) | (k++ & 0xFFu);
    }
}

// Wall time covers the event thread's share of the work too; the pipe loop uses the same clock to
// stay comparable.
BENCHMARK(BM_EventDispatch)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PipePollRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WindowReadModifyWrite)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_PlainStore)->Unit(benchmark::kNanosecond);

void printSummary(const kzbench::Collector &c) {
    const double ev = c.seconds("BM_EventDispatch"), pp = c.seconds("BM_PipePollRead");
    const double rmw = c.seconds("BM_WindowReadModifyWrite"), st = c.seconds("BM_PlainStore");
    std::printf("\n%-44s %12s\n", "", "per op");
    if (ev > 0)
        std::printf("%-44s %10.2f us\n", "event: device queue to callback", ev * 1e6);
    if (pp > 0)
        std::printf("%-44s %10.2f us\n", "poll and read of a pipe", pp * 1e6);
    if (rmw > 0)
        std::printf("%-44s %10.2f ns\n", "register read-modify-write, live window", rmw * 1e9);
    if (st > 0)
        std::printf("%-44s %10.2f ns\n", "plain memory read-modify-write", st * 1e9);
    // The table above leaves out a missing result, while these rows are still printed, with -1 in
    // its place.
    kzbench::printRow("ISP event from the device's queue to its callback, us", ev > 0 ? ev * 1e6 : -1,
                      "poll and read of a pipe", pp > 0 ? pp * 1e6 : -1, "us");
    kzbench::printRow("ISP register read-modify-write through a live window, ns", rmw > 0 ? rmw * 1e9 : -1,
                      "plain memory", st > 0 ? st * 1e9 : -1, "ns");
}

} // namespace

int main(int argc, char **argv) {
    KZ_SYS_Init();
    kz_cam_pdb_init();
    Fw fw{kz_isp_fsm_create(1, 1, "isp_fw_fsm")};
    _isp_fsm_state_set(fw.fsm, 0, 2);
    kz_isp_fw_ctx_set(reinterpret_cast<IspFwCtx *>(&fw));
    // The callback is registered only once the layer is up, and the firmware context is already in
    // place by then.
    if (HAL_init() != 0 || HAL_register_ISP_INT_callback(0, 0, 0x20, onEvent, nullptr) != 0) {
        std::fprintf(stderr, "the hardware layer did not come up\n");
        return 1;
    }
    std::vector<char *> args(argv, argv + argc);
    const int rc = kzbench::runBenchmarks(args, 3, printSummary);
    // The hardware layer goes down first, while the context and state machine still exist; then
    // the context is cleared before its state machine is destroyed.
    HAL_deinit();
    kz_isp_fw_ctx_set(nullptr);
    kz_isp_fsm_destroy(fw.fsm);
    kz_cam_pdb_deinit();
    KZ_SYS_Deinit();
    return rc;
}
