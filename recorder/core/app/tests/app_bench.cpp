// Module message throughput and send-to-handler latency through the ring,
// beside the cost of copying one whole record; and the latency of the
// program's message loop, idle and busy, beside a bare condition-variable
// hand-off of the same record between two threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kz_app.h"
#include "kz_app_internal.h"
#include "kz_bench_util.h"
#include "kz_bus.h"
#include "kz_common.h"
#include "kz_modmsgid.h"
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

// Every wait of a run gives up after this long: a path that never completes
// prints "-" and the reason in its row.
constexpr double kRunDeadlineSecs = 30;

// The module table of the benchmarks' root: the bare echo module, which is
// sure to load (it needs nothing of the device), as md_echo.
void layOutEchoRoot(const kztest::TempRoot &root)
{
    const std::string lib = "/opt/dashcam/lib/libkz_bench_echo_module.so";
    root.write(MD_CONF_FILE, "{\"module\": {\"md_echo\": {\"isStart\": true, \"path\": \"" + lib + "\"}}}");
    root.write(lib, kztest::readFile(std::string(KZ_BINARY_DIR) + "/lib/libkz_bench_echo_module.so"));
}

// Handler of the benchmark: the loop hands every message to the echo module
// through the dispatcher (a message without a source gets no answer).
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
    layOutEchoRoot(root);
    SetAppLogLevel(APP_LOG_WARN); // the info lines of every send stay out of the figures
    msgQueueSetup(noIpc);
    modules_Init(sendMessage);

    std::unique_ptr<ModuleMsg> msg(new ModuleMsg());
    std::vector<int64_t> lat;
    lat.reserve((size_t)senders * kPerSender);
    for (auto _ : state) {
        kzbench::Deadline deadline(kRunDeadlineSecs);
        std::atomic<bool> go{false}, stop{false};
        std::vector<std::atomic<int>> handled(senders);
        for (auto &h : handled)
            h.store(0);
        std::vector<std::thread> threads;
        for (int s = 0; s < senders; ++s) {
            threads.emplace_back([&go, &stop, &handled, payload, paced, s] {
                std::vector<uint8_t> buf((size_t)std::max(payload, 8));
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < kPerSender && !stop.load(); ++i) {
                    int64_t t = nowNs();
                    memcpy(buf.data(), &t, 8);
                    while (sendMessage("", "md_echo", (uint32_t)s, buf.data(), payload) != 0 && !stop.load())
                        std::this_thread::yield();
                    while (paced && handled[s].load(std::memory_order_acquire) <= i && !stop.load())
                        std::this_thread::yield();
                }
            });
        }
        go.store(true);
        int got = 0;
        while (got < senders * kPerSender && !deadline.passed()) {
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
        stop.store(true);
        for (auto &t : threads)
            t.join();
        if (got < senders * kPerSender) {
            state.SkipWithError("not every message reached the handler in time");
            break;
        }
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

// ---- the message loop against a bare hand-off ---------------------------

constexpr int kLoopMessages = 400;
constexpr int kIdleGapUs = 2000; // an idle sender leaves the receiver waiting this long

// Latencies of one run, sorted, as p50 / p99 counters in microseconds.
void latencyCounters(benchmark::State &state, std::vector<int64_t> &lat)
{
    std::sort(lat.begin(), lat.end());
    if (lat.empty())
        return;
    state.counters["lat_p50_us"] = lat[lat.size() / 2] / 1000.0;
    state.counters["lat_p99_us"] = lat[lat.size() * 99 / 100] / 1000.0;
}

// A posted bus message carries the send time; its sink runs where the
// module's message operation runs the posted work, on the loop thread: the
// way a pipeline thread's work reaches the recorder's main thread (md_media
// does the same with its bus events).
constexpr const char *kBenchBusMsg = "bench_stamp";
constexpr int kBenchBusSize = MVC_MSG_HEAD_SIZE + 8;

struct LoopProbe {
    std::atomic<int> handled{0};
    std::vector<int64_t> lat;
};

int stampDispatch(MVCSinkFn sink, void *msg, int size, void *ctx)
{
    return size == kBenchBusSize ? sink(msg, ctx) : -1;
}

int stampSink(void *msg, void *ctx)
{
    auto *probe = static_cast<LoopProbe *>(ctx);
    int64_t sent;
    memcpy(&sent, static_cast<char *>(msg) + MVC_MSG_HEAD_SIZE, 8);
    probe->lat.push_back(nowNs() - sent);
    probe->handled.fetch_add(1, std::memory_order_release);
    return 0;
}

// The bus's hook hands each posted event to the echo module's message
// operation on the loop thread.
void busEventToLoop(uint32_t evt)
{
    sendMessage("md_echo", "md_echo", MD_MSG_BUS_ASYN_EVT, &evt, (int)sizeof evt);
}

bool postStamp()
{
    void *m = GetMVCMsg(kBenchBusMsg);
    if (!m)
        return false;
    int64_t t = nowNs();
    memcpy(static_cast<char *>(m) + MVC_MSG_HEAD_SIZE, &t, 8);
    return PostMVCMsg(m) == 0;
}

// Waits until `want` stamps were handled (false when the deadline passed
// first), then, idle, leaves the loop waiting on an empty ring a while.
bool paceWait(const std::atomic<int> &handled, int want, bool idle, const kzbench::Deadline &deadline)
{
    if (!kzbench::waitFor([&] { return handled.load(std::memory_order_acquire) >= want; }, deadline))
        return false;
    if (idle)
        std::this_thread::sleep_for(std::chrono::microseconds(kIdleGapUs));
    return true;
}

// Posts a stamp, retrying while the bus refuses it, until the deadline.
bool postStampBy(const kzbench::Deadline &deadline)
{
    return kzbench::waitFor(postStamp, deadline);
}

// How the loop finds the next stamp: idle (waiting on an empty ring),
// back to back (the stamp follows the handling of the one before at once)
// or busy (another sender keeps a message or two waiting all the time).
enum LoopMode { kIdle = 0, kBackToBack = 1, kBusy = 2 };

// msgLoop on its own thread with the echo module; one sender posts a stamp
// and waits until its sink ran before the next one.
void BM_LoopSendToHandler(benchmark::State &state)
{
    const int mode = (int)state.range(0);
    const bool idle = mode == kIdle;
    kztest::TempRoot root;
    layOutEchoRoot(root);
    SetAppLogLevel(APP_LOG_WARN);
    RegMVCMsg(kBenchBusMsg, kBenchBusSize, stampDispatch);
    LoopProbe probe;
    probe.lat.reserve(kLoopMessages);
    AddMVCSink(kBenchBusMsg, stampSink, &probe);
    SetAsynEvt(busEventToLoop);
    msgQueueSetup(noIpc);
    modules_Init(sendMessage);
    std::atomic<bool> loopDone{false};
    std::thread loop([&loopDone] {
        msgLoop();
        loopDone.store(true);
    });
    // The first stamp also loads the echo module.
    kzbench::Deadline setup(kRunDeadlineSecs);
    if (!postStampBy(setup) || !paceWait(probe.handled, 1, idle, setup))
        state.SkipWithError("the first stamp never reached its sink");
    std::atomic<bool> stopFiller{false};
    std::thread filler;
    if (mode == kBusy) {
        filler = std::thread([&stopFiller] {
            while (!stopFiller.load()) {
                if (msgQueueCount() < 2)
                    sendMessage("", "md_echo", 1, nullptr, 0);
                else
                    std::this_thread::yield();
            }
        });
    }
    for (auto _ : state) {
        kzbench::Deadline deadline(kRunDeadlineSecs);
        probe.lat.clear();
        int base = probe.handled.load();
        bool ok = true;
        for (int i = 0; ok && i < kLoopMessages; ++i)
            ok = postStampBy(deadline) && paceWait(probe.handled, base + i + 1, idle, deadline);
        if (!ok) {
            state.SkipWithError("a stamp did not reach its sink in time");
            break;
        }
        latencyCounters(state, probe.lat);
    }
    stopFiller.store(true);
    if (filler.joinable())
        filler.join();
    sendMessage("md_bench", "md_all", 0, nullptr, 0);
    if (kzbench::waitFor([&] { return loopDone.load(); }, kzbench::Deadline(kRunDeadlineSecs))) {
        loop.join();
    } else {
        state.SkipWithError("the message loop did not end");
        loop.detach();
    }
    msgQueueUninit();
    SetAsynEvt(nullptr);
    DropMVCAsynEvt();
    DelMVCSink(kBenchBusMsg, stampSink, &probe);
    UnRegMVCMsg(kBenchBusMsg, stampDispatch);
    SetAppLogLevel(APP_LOG_DEBUG);
}
BENCHMARK(BM_LoopSendToHandler)->ArgName("mode")->Arg(kIdle)->Arg(kBackToBack)->Arg(kBusy)->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The peer: the same record copied into a slot under a mutex and handed to a
// thread that waits on a condition variable and copies it out (idle or back
// to back).
void BM_CondVarHandOff(benchmark::State &state)
{
    const bool idle = state.range(0) == kIdle;
    std::unique_ptr<ModuleMsg> slot(new ModuleMsg()), in(new ModuleMsg()), out(new ModuleMsg());
    std::mutex mu;
    std::condition_variable cv;
    bool full = false, stop = false;
    std::atomic<int> handled{0};
    std::vector<int64_t> lat;
    lat.reserve(kLoopMessages);
    std::thread receiver([&] {
        for (;;) {
            std::unique_lock<std::mutex> lk(mu);
            cv.wait(lk, [&] { return full || stop; });
            if (stop)
                return;
            memcpy(out.get(), slot.get(), sizeof(ModuleMsg));
            full = false;
            lk.unlock();
            int64_t sent;
            memcpy(&sent, out->data, 8);
            lat.push_back(nowNs() - sent);
            handled.fetch_add(1, std::memory_order_release);
        }
    });
    for (auto _ : state) {
        kzbench::Deadline deadline(kRunDeadlineSecs);
        lat.clear();
        int base = handled.load();
        for (int i = 0; i < kLoopMessages; ++i) {
            int64_t t = nowNs();
            memcpy(in->data, &t, 8);
            {
                std::lock_guard<std::mutex> lk(mu);
                memcpy(slot.get(), in.get(), sizeof(ModuleMsg));
                full = true;
            }
            cv.notify_one();
            if (!paceWait(handled, base + i + 1, idle, deadline)) {
                state.SkipWithError("the receiver did not take a record in time");
                break;
            }
        }
        latencyCounters(state, lat);
    }
    {
        std::lock_guard<std::mutex> lk(mu);
        stop = true;
    }
    cv.notify_one();
    receiver.join();
}
BENCHMARK(BM_CondVarHandOff)->ArgName("mode")->Arg(kIdle)->Arg(kBackToBack)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void printSummary(const kzbench::Collector &c)
{
    std::printf("\nsend -> handler latency, one stamp at a time (median of the runs):\n");
    struct Row {
        int mode;
        int peerMode;
        const char *what;
        const char *peer;
    };
    const Row rows[] = {
        {kIdle, kIdle, "idle", "condition variable hand-off, idle"},
        {kBackToBack, kBackToBack, "back to back", "condition variable hand-off, back to back"},
        {kBusy, kBackToBack, "busy", "condition variable hand-off, back to back"},
    };
    for (const Row &r : rows) {
        const std::string a = "/mode:" + std::to_string(r.mode);
        const std::string pa = "/mode:" + std::to_string(r.peerMode);
        for (const char *q : {"p50", "p99"}) {
            const std::string key = std::string("lat_") + q + "_us";
            kzbench::printRow(std::string("message loop ") + r.what + " send->handler " + q,
                              c.counter("BM_LoopSendToHandler" + a, key), r.peer,
                              c.counter("BM_CondVarHandOff" + pa, key), "us", "lower",
                              c.why("BM_LoopSendToHandler" + a) + c.why("BM_CondVarHandOff" + pa));
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    return kzbench::runBenchmarks(std::vector<char *>(argv, argv + argc), 3, printSummary);
}
