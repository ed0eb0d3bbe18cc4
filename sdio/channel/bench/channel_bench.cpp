// The channel between two processes over the SDIO simulator: this program
// is the master, the demo (kz_channel_demo slave) the slave. Short-command
// round trips a second beside the pace the exchange's waits allow (two
// read-waits, each with the driver's 1 ms and the exchange's 1 ms pause:
// about 250 exchanges a second), a 10 MiB long send in MB/s beside that
// pace's 65,520 bytes an exchange and beside sdio.rate when set, the idle
// master's CPU time over 10 s beside a thread blocked on a condition, and a
// burst of 200 notifications: delivered, dropped, peak resident memory.
#include "kz_bench_util.h"
#include "kz_board.h"
#include "kz_channel.h"
#include "kz_test.h"
#include "kz_root.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const double kExchangesPerSecond = 250; // 4 ms of pauses an exchange
const uint32_t kLongSend = 10u << 20;
// Set by main before the benchmarks run. While it is false the benchmarks skip with an error, the
// summary leaves out its own channel calls, and g_why holds the reason for the printed rows.
bool g_ready = false;
std::string g_why;
// Atomic because notifications are counted while printSummary polls the value from the main
// thread.
std::atomic<unsigned> g_notes{0};

int on_notify(uint32_t, void *, uint32_t, void *)
{
    g_notes++;
    return 0;
}

// Measures one exchange with nothing sent and an empty answer. After SkipWithError the loop has to
// be left by hand, hence the break.
void BM_ShortCommandEmpty(benchmark::State &state)
{
    uint8_t recv[16];
    for (auto _ : state) {
        uint32_t len = 0;
        if (!g_ready || KZ_Channel_Master_SendAndRecv(4, 4, nullptr, 0, recv, sizeof recv, &len) != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}
// Real time is used because the caller mostly waits, and its CPU time would make a round trip look
// far too short.
BENCHMARK(BM_ShortCommandEmpty)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ShortCommand16(benchmark::State &state)
{
    uint8_t send[16] = {1, 2, 3}, recv[64];
    for (auto _ : state) {
        uint32_t len = 0;
        // An answer of the wrong length counts as a failure too, even when the call itself
        // succeeded.
        if (!g_ready || KZ_Channel_Master_SendAndRecv(4, 3, send, sizeof send, recv, sizeof recv, &len) != 0 ||
            len != 16) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}
BENCHMARK(BM_ShortCommand16)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LongSend10MiB(benchmark::State &state)
{
    std::vector<uint8_t> data(kLongSend, 0x5A);
    uint8_t recv[16];
    for (auto _ : state) {
        if (!g_ready || KZ_Channel_Master_SendAndRecv(5, 3, data.data(), kLongSend, recv, sizeof recv, nullptr) != 0) {
            state.SkipWithError("long send failed");
            break;
        }
    }
    // Turns the run into bytes a second: iterations times 10485760 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * kLongSend);
}
BENCHMARK(BM_LongSend10MiB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// CPU seconds of this process over `secs` of idle channel, and of a thread
// blocked on a condition as long.
void idleCpu(double secs, double *master, double *blocked)
{
    // Taken before the thread starts and again after it is joined, so the figure for the process
    // includes the small cost of the waiting thread.
    double before = kzbench::selfCpuSeconds();
    std::mutex mu;
    std::condition_variable cv;
    double threadCpu = -1;
    // RUSAGE_THREAD reports on the calling thread, so the waiter has to read its own usage. The
    // join below makes threadCpu ready to read.
    std::thread t([&] {
        std::unique_lock<std::mutex> g(mu);
        cv.wait_for(g, std::chrono::duration<double>(secs));
        rusage r{};
        getrusage(RUSAGE_THREAD, &r);
        threadCpu = kzbench::cpuSeconds(r);
    });
    t.join();
    *master = kzbench::selfCpuSeconds() - before;
    *blocked = threadCpu;
}

// Runs after the benchmarks while the channel is still up, since the idle and notification
// measurements below need it. A value of -1 stands for a measurement that was not made.
void printSummary(const kzbench::Collector &c)
{
    double empty = c.seconds("BM_ShortCommandEmpty"), with16 = c.seconds("BM_ShortCommand16");
    double longSecs = c.seconds("BM_LongSend10MiB");
    // Seconds for one round trip become round trips a second: 0.004 s gives 250.
    double emptyRate = empty > 0 ? 1 / empty : -1, rate16 = with16 > 0 ? 1 / with16 : -1;
    double mbps = longSecs > 0 ? kLongSend / longSecs / 1e6 : -1;
    // 250 exchanges of 65520 bytes make 16.38 MB/s. At that pace the 10 MiB send needs 161
    // exchanges and about 0.64 s.
    double ceiling = kExchangesPerSecond * 65520 / 1e6;
    // 0 means that no rate is set; the comparison with it is then left out.
    long sdioRate = kz_board_get_int("sdio.rate", 0);
    std::printf("\nshort command, empty answer (1 exchange): %.1f /s (pace %.0f /s)\n", emptyRate, kExchangesPerSecond);
    std::printf("short command, 16 bytes each way (2 exchanges): %.1f /s (pace %.0f /s)\n", rate16,
                kExchangesPerSecond / 2);
    std::printf("10 MiB long send: %.2f MB/s (pace %.2f MB/s", mbps, ceiling);
    if (sdioRate > 0)
        std::printf(", sdio.rate %.2f MB/s", sdioRate / 1e6);
    std::printf(")\n");
    kzbench::printRow("channel short command round trips, /s", emptyRate, "pace of the waits", kExchangesPerSecond,
                      "/s", "higher", g_why);
    kzbench::printRow("channel 16-byte round trips, /s", rate16, "pace of the waits", kExchangesPerSecond / 2, "/s",
                      "higher", g_why);
    kzbench::printRow("channel 10 MiB long send, MB/s", mbps, "pace of the waits", ceiling, "MB/s", "higher", g_why);
    if (sdioRate > 0)
        kzbench::printRow("channel 10 MiB long send at sdio.rate, MB/s", mbps, "sdio.rate", sdioRate / 1e6, "MB/s",
                          "near 1", g_why);

    double master = -1, blocked = -1;
    if (g_ready)
        idleCpu(10, &master, &blocked);
    std::printf("idle master over 10 s: %.3f CPU s; a thread blocked on a condition: %.3f CPU s\n", master, blocked);
    kzbench::printRow("channel idle master CPU over 10 s, s", master, "thread blocked on a condition", blocked, "s",
                      "lower", g_why);

    // 200 notifications raised at once by the slave (command 9, sub 200).
    double delivered = -1, dropped = -1;
    if (g_ready) {
        // Reset before the command goes out, because the first notifications may arrive before the
        // call returns.
        g_notes = 0;
        uint8_t data[8] = {9}, recv[16];
        uint32_t len = 0;
        if (KZ_Channel_Master_SendAndRecv(9, 200, data, sizeof data, recv, sizeof recv, &len) == 0) {
            // Until none came for a second (a minute at most).
            kzbench::Deadline limit(60);
            unsigned seen = 0;
            auto quiet = std::chrono::steady_clock::now();
            // Each change of the count restarts the quiet second, so a slow burst is waited for
            // until it stops or the minute is over. The count is looked at about every 5 ms.
            while (!limit.passed()) {
                unsigned n = g_notes.load();
                if (n != seen) {
                    seen = n;
                    quiet = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - quiet > std::chrono::seconds(1)) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            delivered = seen;
            // Subtracted as double so that a count above 200 would show as negative instead of
            // wrapping; 180 delivered gives 20 dropped.
            dropped = 200 - double(seen);
        }
    }
    rusage r{};
    // ru_maxrss is the peak over the life of the process in KiB on Linux, so it includes the 10
    // MiB buffer of the long send.
    getrusage(RUSAGE_SELF, &r);
    std::printf("burst of 200 notifications: %.0f delivered, %.0f dropped; peak resident %ld KiB\n", delivered,
                dropped, long(r.ru_maxrss));
    kzbench::printRow("channel notification burst, delivered of 200", delivered, "raised", 200, "events", "higher",
                      g_why);
    kzbench::printRow("channel master peak resident memory, KiB", double(r.ru_maxrss), "-", -1, "KiB", "lower");
}

} // namespace

int main(int argc, char **argv)
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a string literal.
    char dir[] = "/tmp/kzchbXXXXXX";
    if (!mkdtemp(dir))
        return 1;
    // The root is set before the slave starts, so that a child with the same environment uses the
    // same directory. The reload makes this process take the new value.
    setenv("KZ_ROOT", dir, 1);
    kz_root_reload();
    if (chdir(dir) != 0)
        return 1;
    setenv("CHANNEL_LOG_level", "0", 1);
    std::string out = std::string(dir) + "/slave.out";
    pid_t slave = -1;
    {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The slave's standard output goes to a file, which is polled below for the line that says
        // it is ready.
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        slave = kztest::startProgram(KZ_CHANNEL_DEMO, {"slave", "/dev/kz_chip_sdio"}, &fa);
        posix_spawn_file_actions_destroy(&fa);
    }
    // A failed start skips the wait. Otherwise the slave has up to 60 s, and the master is
    // initialised after it is ready.
    bool up = slave > 0 && kzbench::waitFor([&] { return kztest::readFile(out).find("slave ready") != std::string::npos; },
                                            kzbench::Deadline(60));
    KZ_CHANNEL_ATTR_T attr = {};
    snprintf(attr.device_path, sizeof attr.device_path, "%s", "/dev/sdio_host");
    // A failure here does not end the program: the benchmarks and the summary still run and report
    // g_why.
    if (!up)
        g_why = "the slave process did not start";
    else if (KZ_Channel_Master_Init(&attr, on_notify, nullptr) != 0)
        g_why = "the master did not initialise";
    else
        g_ready = true;
    std::vector<char *> args(argv, argv + argc);
    int rc = kzbench::runBenchmarks(args, 1, printSummary);
    if (g_ready)
        KZ_Channel_Master_DeInit();
    // The master is shut down first. waitpid then makes sure that the slave is gone before its
    // directory is removed.
    if (slave > 0) {
        kill(slave, SIGTERM);
        waitpid(slave, nullptr, 0);
    }
    // Leaves the directory before deleting it. The negation with the cast keeps the compiler quiet
    // about the unused result.
    if (chdir("/") == 0) {
        std::string rm = std::string("rm -rf ") + dir;
        (void)!system(rm.c_str());
    }
    return rc;
}
