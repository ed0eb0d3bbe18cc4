// The companion link over the SDIO simulator: 64 KiB blocks written and read
// back through the user-space kz_sdio_host to an echoing chip thread, beside
// a plain socket pair moving the same blocks (the simulator's own cost) and
// beside the configured sdio.rate; the write path's whole-buffer zeroing as
// a share of a 1,024-byte write; LogBufData below level 6.
#include "kz_link_log.h"

#include "kz_bench_util.h"
#include "kz_board.h"
#include "kz_sdio_host_ioctl.h"
#include "kz_sdio_sim.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Measures echo round trips on the simulated link and prints them beside a socket pair and the
// configured rate. main points the root at a temporary directory, starts the chip side, opens the
// host node and only then runs the benchmarks, which share g_fd on the host side while the
// chip_echo thread answers through g_chip. printSummary gets the collected times afterwards and
// looks them up by benchmark name. Teardown stops and joins the echo thread before either end is
// closed.
const size_t kBlock = 65536;
const long kRate = 25000000; // bytes per second of the modelled bus
int g_fd = -1;
kz_sdio_chip *g_chip = nullptr;
// Looked at only between two chip reads, so the join in main waits until the read in progress has
// returned.
std::atomic<bool> g_stop{false};

void chip_echo()
{
    std::vector<uint8_t> buf(ZUROZO_XFER_MAX);
    while (!g_stop) {
        ssize_t n = kz_sdio_chip_read(g_chip, buf.data(), buf.size(), 50);
        // A failed read is not answered and the loop goes on, while a read of zero bytes still
        // gets a reply.
        if (n >= 0)
            kz_sdio_chip_reply(g_chip, buf.data(), size_t(n), KZ_SDIO_CHIP_IRQ_ON_REPLY);
    }
}

// One iteration sends n bytes, waits for the reply and reads n bytes back. A short transfer counts
// as a failure; the returned contents are not compared.
void exchange(benchmark::State &state, size_t n)
{
    std::vector<uint8_t> out(n, 0x5a), back(n);
    for (auto _ : state) {
        // The short-circuit keeps the order: the wait starts only after a full write, the read
        // only after a successful wait.
        if (kz_dev_write(g_fd, out.data(), n) != ssize_t(n) || kz_dev_ioctl(g_fd, ZUROZO_READ_WAIT, nullptr) != 0 ||
            kz_dev_read(g_fd, back.data(), n) != ssize_t(n)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    // Both directions count, so a 65,536-byte block adds 131,072 bytes an iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * n));
}

void BM_Sdio64K(benchmark::State &state)
{
    // The temporary string lives until the end of this full expression, so its c_str() stays valid
    // throughout the call.
    kz_board_set("sdio.rate", state.range(0) ? std::to_string(state.range(0)).c_str() : "");
    exchange(state, kBlock);
    // Put back so that the rate does not carry over to the benchmarks that follow.
    kz_board_set("sdio.rate", "");
}
// Real time is used because the work is shared with the echo thread, whose time the caller's CPU
// clock would miss. The arguments appear in the names printSummary looks up, so a new kRate must
// be changed there too.
BENCHMARK(BM_Sdio64K)->Arg(0)->Arg(kRate)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same blocks through a sequenced-packet socket pair, in the simulator's
// pieces, to an echoing thread.
void BM_SocketPair64K(benchmark::State &state)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    const size_t piece = 60000;
    std::thread echo([&] {
        std::vector<uint8_t> buf(piece + 4);
        for (;;) {
            // A sequenced-packet socket keeps message boundaries, so one recv takes one piece with
            // its head; a smaller buffer would cut it.
            ssize_t r = recv(sv[1], buf.data(), buf.size(), 0);
            if (r <= 0)
                break;
            send(sv[1], buf.data(), size_t(r), 0);
        }
    });
    // The four extra bytes are needed by the last piece: it starts at 60,000 and sends 5,536 + 4
    // bytes, ending at 65,540.
    std::vector<uint8_t> out(kBlock + 4, 1), back(piece + 4);
    for (auto _ : state) {
        for (size_t at = 0; at < kBlock; at += piece) // each piece with its 4-byte head
            send(sv[0], out.data() + at, (kBlock - at < piece ? kBlock - at : piece) + 4, 0);
        for (size_t at = 0; at < kBlock; at += piece)
            recv(sv[0], back.data(), back.size(), 0);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kBlock));
    // Makes the echo thread's blocked recv return 0 and leave its loop; without it the join would
    // hang. The descriptors are closed only once the thread no longer uses them.
    shutdown(sv[0], SHUT_RDWR);
    echo.join();
    close(sv[0]);
    close(sv[1]);
}
BENCHMARK(BM_SocketPair64K)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A 1,024-byte write alone (the chip takes it at once), and the zeroing of
// the 1 MiB transfer buffer that every write does first.
void BM_Write1K(benchmark::State &state)
{
    std::vector<uint8_t> out(1024, 3), back(16);
    for (auto _ : state) {
        if (kz_dev_write(g_fd, out.data(), out.size()) != 1024 || kz_dev_ioctl(g_fd, ZUROZO_READ_WAIT, nullptr) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
}
BENCHMARK(BM_Write1K)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Zero1MiB(benchmark::State &state)
{
    std::vector<uint8_t> buf(ZUROZO_XFER_MAX);
    for (auto _ : state) {
        memset(buf.data(), 0, buf.size());
        // Together with the clobber this makes the zeroed bytes count as used, so the compiler
        // cannot drop the memset.
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Zero1MiB)->Unit(benchmark::kMicrosecond);

void BM_LogBufDataBelowLevel(benchmark::State &state)
{
    CKzLog *log = KZ_LOG();
    log->SetLevel(4);
    uint8_t buf[1024] = {};
    for (auto _ : state)
        log->LogBufData(6, buf, sizeof buf, 0);
}
BENCHMARK(BM_LogBufDataBelowLevel);

void printSummary(const kzbench::Collector &c)
{
    // Turns the time of one iteration into MB/s over both directions: 1 ms gives 131,072 / 0.001 /
    // 1e6, about 131.1. A benchmark without a time gives -1.
    auto mbps = [&](const char *name) {
        double s = c.seconds(name);
        return s > 0 ? 2.0 * kBlock / s / 1e6 : -1;
    };
    const double free_ = mbps("BM_Sdio64K/0"), rated = mbps("BM_Sdio64K/25000000");
    const double pair = mbps("BM_SocketPair64K");
    const double w1k = c.seconds("BM_Write1K"), zero = c.seconds("BM_Zero1MiB");
    const double logNs = c.seconds("BM_LogBufDataBelowLevel") * 1e9;
    std::printf("\n%-60s %10s\n", "", "MB/s");
    std::printf("%-60s %10.1f\n", "64 KiB write + read-wait + read, no modelled time", free_);
    std::printf("%-60s %10.1f (configured %.1f)\n", "the same at sdio.rate 25 MB/s", rated, kRate / 1e6);
    std::printf("%-60s %10.1f\n", "socket pair, the same blocks", pair);
    if (w1k > 0 && zero > 0)
        std::printf("1 KiB write + read-wait %.1f us; zeroing 1 MiB %.1f us (%.3f of it)\n", w1k * 1e6, zero * 1e6,
                    zero / w1k);
    std::printf("LogBufData of 1 KiB below level 6: %.1f ns a call\n", logNs);
    kzbench::printRow("SDIO 64 KiB exchange, MB/s", free_, "socket pair", pair, "MB/s", "higher");
    kzbench::printRow("SDIO 64 KiB exchange at sdio.rate, MB/s", rated, "configured rate", kRate / 1e6, "MB/s",
                      "near 1");
    kzbench::printRow("write zeroing, share of a 1 KiB write", w1k > 0 && zero > 0 ? zero / w1k : -1,
                      "whole write", 1.0, "share");
}

} // namespace

int main(int argc, char **argv)
{
    char dir[] = "/tmp/kzsdbXXXXXX";
    if (!mkdtemp(dir))
        return 1;
    // The root must be in the environment before the reload, and the reload must come before the
    // device is opened beneath it.
    setenv("KZ_ROOT", dir, 1);
    kz_root_reload();
    g_chip = kz_sdio_chip_listen();
    g_fd = kz_dev_open(KZ_SDIO_HOST_NODE, O_RDWR);
    if (!g_chip || g_fd < 0 || !kz_sdio_sim_bound())
        return 1;
    std::thread chip(chip_echo);
    std::vector<char *> args(argv, argv + argc);
    const int rc = kzbench::runBenchmarks(args, 3, printSummary);
    // chip_echo uses g_chip until it returns, so stop and join come before the close.
    g_stop = true;
    chip.join();
    kz_dev_close(g_fd);
    kz_sdio_sim_unload();
    kz_sdio_chip_close(g_chip);
    std::string rm = std::string("rm -rf ") + dir;
    (void)!system(rm.c_str());
    return rc;
}
