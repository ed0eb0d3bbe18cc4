// Module message throughput and send-to-handler latency through the ring,
// beside the cost of copying one whole record.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kz_app.h"
#include "kz_app_internal.h"
#include "kz_common.h"
#include "kz_test.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int noIpc(const char *, const char *, uint32_t, const void *, int)
{
    return 0;
}

// Handler of the benchmark: the loop hands every message to the built-in
// md_media through the dispatcher (its handler only logs, below this level).
// Arguments: senders, payload bytes, paced (1: a sender waits until its
// message was handled before the next, so latency is not queueing time).
// The reader spins here; the program's loop sleeps 50 ms when idle.
void BM_RingSendToHandler(benchmark::State &state)
{
    const int senders = (int)state.range(0);
    const int payload = (int)state.range(1);
    const bool paced = state.range(2) != 0;
    constexpr int kPerSender = 2000;
    kztest::TempRoot root;
    root.write(MD_CONF_FILE, "{\"module\": {\"md_media\": {\"isStart\": true}}}");
    SetAppLogLevel(APP_LOG_WARN); // the info lines of every send stay out of the figures
    msgQueueSetup(noIpc);
    modules_Init(sendMessage);

    std::unique_ptr<ModuleMsg> msg(new ModuleMsg());
    std::vector<int64_t> lat;
    lat.reserve((size_t)senders * kPerSender);
    for (auto _ : state) {
        std::atomic<bool> go{false};
        std::vector<std::atomic<int>> handled(senders);
        for (auto &h : handled)
            h.store(0);
        std::vector<std::thread> threads;
        for (int s = 0; s < senders; ++s) {
            threads.emplace_back([&go, &handled, payload, paced, s] {
                std::vector<uint8_t> buf((size_t)std::max(payload, 8));
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < kPerSender; ++i) {
                    int64_t t = nowNs();
                    memcpy(buf.data(), &t, 8);
                    while (sendMessage("md_bench", "md_media", (uint32_t)s, buf.data(), payload) != 0)
                        std::this_thread::yield();
                    while (paced && handled[s].load(std::memory_order_acquire) <= i)
                        std::this_thread::yield();
                }
            });
        }
        go.store(true);
        int got = 0;
        while (got < senders * kPerSender) {
            if (msgDeQueue(msg.get()) != 0) {
                std::this_thread::yield();
                continue;
            }
            int64_t sent;
            memcpy(&sent, msg->data, 8);
            handleMessage(msg.get());
            lat.push_back(nowNs() - sent);
            handled[msg->msgId].fetch_add(1, std::memory_order_release);
            ++got;
        }
        for (auto &t : threads)
            t.join();
    }
    state.SetItemsProcessed(state.iterations() * senders * kPerSender);
    std::sort(lat.begin(), lat.end());
    if (!lat.empty()) {
        state.counters["lat_p50_us"] = lat[lat.size() / 2] / 1000.0;
        state.counters["lat_p99_us"] = lat[lat.size() * 99 / 100] / 1000.0;
    }
    modules_UnInit();
    SetAppLogLevel(APP_LOG_DEBUG);
}
BENCHMARK(BM_RingSendToHandler)
    ->ArgNames({"senders", "bytes", "paced"})
    ->Args({1, 64, 0})->Args({4, 64, 0})->Args({1, 51199, 0})->Args({4, 51199, 0})
    ->Args({1, 64, 1})->Args({4, 64, 1})->Args({1, 51199, 1})->Args({4, 51199, 1})
    ->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CopyWholeRecord(benchmark::State &state)
{
    std::unique_ptr<ModuleMsg> a(new ModuleMsg()), b(new ModuleMsg());
    for (auto _ : state) {
        memcpy(b.get(), a.get(), sizeof(ModuleMsg));
        benchmark::DoNotOptimize(b.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)sizeof(ModuleMsg));
}
BENCHMARK(BM_CopyWholeRecord);

} // namespace

BENCHMARK_MAIN();
