// The downloader's figures: a 32 MiB CODE image downloaded to the simulated
// boot loader (kz_sdio_bootloader, a process of its own) at a typical SDIO
// rate beside that configured rate, and with no modelled rate beside the
// simulator's raw rate for the same traffic (64 KiB blocks, each answered by
// a 64-byte frame, to a chip thread in this process); the integrity check of
// a 200 MiB package beside md5sum over the same range; crc16 beside zlib's
// crc32 over the same bytes.
#define KZ_LINK_CHANNEL 0
#include "bm_hal.h"
#include "bm_job.h"
#include "bm_pac.h"
#include "kz_link_devctrl.h"
#include "kzdl20.h"

#include "kz_bench_util.h"
#include "kz_board.h"
#include "kz_sdio_host_ioctl.h"
#include "kz_sdio_sim.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <md5.h>
#include <signal.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

const long kRate = 25000000; // bytes per second: a 4-bit SDIO bus at 50 MHz, as the chip's host runs it
const size_t kImage = 32u << 20;
const size_t kPackageImage = 200u << 20;
const size_t kBlock = 65536;

// main() sets this before the first benchmark runs. Every image, package and loader file is
// created below it, and main() deletes the whole directory at the end.
std::string g_dir;

// ---- the simulator's raw rate: a chip thread in this process ---------------

kz_sdio_chip *g_chip = nullptr;
std::thread g_chipThread;
// stopEcho() sets this and nothing clears it, so a chip thread started afterwards would leave its
// loop at once. The raw figure therefore has to be taken before startLoader() runs.
std::atomic<bool> g_chipStop{false};
int g_fd = -1;

// The chip has to listen before the host node is opened, since success also requires that the
// simulator reports a bound function. The descriptor stays open for later runs until stopEcho().
bool startEcho()
{
    g_chip = kz_sdio_chip_listen();
    if (!g_chip)
        return false;
    g_chipThread = std::thread([] {
        std::vector<uint8_t> buf(ZUROZO_XFER_MAX);
        uint8_t answer[64] = {0x9F, 0x8E, 0x6D, 0x5C, 0, 0, 0x80, 0};
        while (!g_chipStop) {
            // A negative result gets no answer, and the loop then looks at g_chipStop again. That
            // is how the thread comes to an end when no block arrives.
            if (kz_sdio_chip_read(g_chip, buf.data(), buf.size(), 50) >= 0)
                kz_sdio_chip_reply(g_chip, answer, sizeof answer, 0);
        }
    });
    g_fd = kz_dev_open(KZ_SDIO_HOST_NODE, O_RDWR);
    return g_fd >= 0 && kz_sdio_sim_bound();
}

// Called by startLoader() and once more by main(). The descriptor, the thread and the chip are
// each tested first, so the second call finds nothing left to close.
void stopEcho()
{
    if (g_fd >= 0)
        kz_dev_close(g_fd);
    g_fd = -1;
    g_chipStop = true;
    // The thread uses g_chip until its loop ends, so the join must come before
    // kz_sdio_chip_close().
    if (g_chipThread.joinable())
        g_chipThread.join();
    kz_sdio_sim_unload();
    if (g_chip)
        kz_sdio_chip_close(g_chip);
    g_chip = nullptr;
}

void BM_SimBlockAndAnswer(benchmark::State &state)
{
    // The benchmark library may call this function several times while it looks for an iteration
    // count. Only the first call starts the echo, and this happens outside the timed loop.
    if (g_fd < 0 && !startEcho()) {
        state.SkipWithError("no simulated chip");
        return;
    }
    kz_board_set("sdio.rate", "");
    std::vector<uint8_t> out(kBlock, 0x5a), back(64);
    for (auto _ : state) {
        if (kz_dev_write(g_fd, out.data(), kBlock) != ssize_t(kBlock) || kz_dev_read(g_fd, back.data(), 64) != 64) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock));
}
// Half of the exchange runs on the chip thread, whose work the calling thread's CPU time would
// miss, hence real time.
BENCHMARK(BM_SimBlockAndAnswer)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- the download to the boot loader ------------------------------------------

pid_t g_loader = -1;
CBMHAL *g_hal = nullptr;
// Loaded once by startLoader() and sent again by each download run. stopLoader() frees it.
_BMFILE_INFO_T g_code = {};
std::string g_why;

_BMFILE_INFO_T fileRecord(const char *id, const std::string &path)
{
    _BMFILE_INFO_T r = {};
    snprintf(r.fileId, sizeof r.fileId, "%s", id);
    snprintf(r.fileType, sizeof r.fileType, "%s", id);
    snprintf(r.path, sizeof r.path, "%s", path.c_str());
    r.hasFile = 1;
    r.pktLen = 65536;
    r.loadAddr = 0x80000000;
    return r;
}

// Writes size bytes in pieces of at most 1 MiB; 8192 bytes take one short piece. The same seed
// gives the same file. The file is closed even after a failed write, and both results count.
bool writePattern(const std::string &path, size_t size, unsigned seed)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::vector<uint8_t> buf(1 << 20);
    uint32_t x = seed * 2654435761u + 1;
    bool ok = true;
    for (size_t left = size; left && ok;) {
        size_t n = left < buf.size() ? left : buf.size();
        for (size_t i = 0; i < n; i++) {
            x = x * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a generator repeat quickly: with
            // an odd factor and an odd increment, bit 0 simply alternates.
            buf[i] = uint8_t(x >> 24);
        }
        ok = fwrite(buf.data(), 1, n, f) == n;
        left -= n;
    }
    return fclose(f) == 0 && ok;
}

// Starts the boot loader, resets the chip, runs the boot ROM's part (the
// first-stage loader down, started and connected) and opens the image.
bool startLoader()
{
    // The echo chip in this process has to go first, so that the loader process can be the chip
    // under the same KZ_ROOT.
    stopEcho();
    std::string out = g_dir + "/loader.out", store = g_dir + "/store";
    std::string exe = std::string(KZ_BINARY_DIR) + "/bin/kz_sdio_bootloader";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Sends the child's standard output to loader.out, where heard() looks for its first line.
    // Truncation keeps an older "listening" from being taken for this one.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char *argv[] = {exe.c_str(), "--store", store.c_str(), nullptr};
    int rc = posix_spawn(&g_loader, exe.c_str(), &fa, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        g_why = "cannot start kz_sdio_bootloader";
        return false;
    }
    kzbench::Deadline listening(kzbench::kWaitSecs);
    // Opens the file anew on each poll. The comparison includes the newline, so a half-written
    // line does not count yet.
    auto heard = [&] {
        FILE *f = fopen(out.c_str(), "r");
        char line[32] = {};
        bool ok = f && fgets(line, sizeof line, f) && strcmp(line, "listening\n") == 0;
        if (f)
            fclose(f);
        return ok;
    };
    while (!heard()) {
        if (listening.passed()) {
            g_why = "the boot loader does not listen";
            return false;
        }
        usleep(10000);
    }
    if (!writePattern(g_dir + "/fdl.bin", 8192, 1) || !writePattern(g_dir + "/code.bin", kImage, 2)) {
        g_why = "cannot write the images";
        return false;
    }
    g_hal = new CBMHAL;
    CHANNEL_ATTRIBUTE_T attr = {CHANNEL_SDIO, const_cast<char *>(KZ_SDIO_HOST_NODE)};
    if (!g_hal->Init(attr, 1, nullptr)) {
        g_why = "cannot open the device";
        return false;
    }
    CDevCtrl ctl;
    // The reset goes through the driver that the HAL has just opened, not through a second one.
    ctl.m_pDrv = g_hal->m_drv.GetDevice();
    _BMFILE_INFO_T init = {};
    _BMFILE_INFO_T fdl = fileRecord("FDL", g_dir + "/fdl.bin");
    fdl.loadAddr = 0x40000000;
    g_code = fileRecord("CODE", g_dir + "/code.bin");
    // The order is the boot sequence, and the first step that fails ends it. The first-stage
    // loader must be running and connected before CODE is loaded for the benchmark. On failure
    // g_hal stays allocated until stopLoader().
    bool ok = ctl.Reset() == 0 && g_hal->Start() && g_hal->Handshake(&init) && CBMFile::LoadFile(&fdl) &&
              g_hal->Download32(&fdl) && g_hal->Execute(&fdl) && g_hal->Connect(&fdl) && CBMFile::LoadFile(&g_code);
    CBMFile::FreeFile(&fdl);
    if (!ok)
        g_why = "the boot ROM's part failed";
    return ok;
}

void BM_DownloadCode32MiB(benchmark::State &state)
{
    // Runs once for both rates. A failed start is remembered, not repeated, and each later run is
    // skipped with the reason in g_why.
    static bool started = startLoader();
    if (!started || !g_hal || !g_code.pFile) {
        state.SkipWithError(g_why.empty() ? "no boot loader" : g_why.c_str());
        return;
    }
    // The argument is the rate in bytes per second, with 0 choosing the empty setting. The
    // temporary string lives until the call returns.
    kz_board_set("sdio.rate", state.range(0) ? std::to_string(state.range(0)).c_str() : "");
    for (auto _ : state) {
        if (!g_hal->Download64(&g_code)) {
            static char why[64];
            snprintf(why, sizeof why, "the download failed with 0x%x", g_hal->m_drv.GetResult());
            state.SkipWithError(why);
            break;
        }
    }
    kz_board_set("sdio.rate", "");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImage));
}
// The argument becomes part of the benchmark's name, and printSummary() looks for "/0" and
// "/25000000". A different kRate needs a different name there.
BENCHMARK(BM_DownloadCode32MiB)->Arg(0)->Arg(kRate)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void stopLoader()
{
    if (g_hal) {
        CBMFile::FreeFile(&g_code);
        g_hal->DeInit();
        delete g_hal;
        g_hal = nullptr;
    }
    // The test matters: kill() with -1 would signal every process this user may signal. waitpid()
    // reaps the child, so it is gone before main() deletes its store.
    if (g_loader > 0) {
        kill(g_loader, SIGTERM);
        waitpid(g_loader, nullptr, 0);
        g_loader = -1;
    }
    kz_sdio_sim_unload();
}

// ---- the integrity check ------------------------------------------------------------

std::string g_pac;

// Builds the package once for both integrity benchmarks; g_pac is set only at the end, so a
// non-empty path means a finished file. The layout is head, one table entry, image.
bool makePackage()
{
    if (!g_pac.empty())
        return true;
    std::string image = g_dir + "/big.bin", pac = g_dir + "/big.pac";
    if (!writePattern(image, kPackageImage, 3))
        return false;
    const size_t table = PAC_HEAD_SIZE, data = table + PAC_FILE_SIZE;
    _PAC_FILE_T e = {};
    snprintf(e.fileId, sizeof e.fileId, "CODE");
    snprintf(e.fileType, sizeof e.fileType, "CODE");
    e.dataOffset = data;
    e.dataSize = kPackageImage;
    e.flags = 1;
    e.selected = 1;
    uint8_t entry[PAC_FILE_SIZE];
    PacWriteFile(e, entry);
    MD5_CTX md5;
    MD5Init(&md5);
    // The digest covers the serialised entry and the image but not the head, because the head
    // carries the digest. The byte counts below add PAC_FILE_SIZE for the same reason.
    MD5Update(&md5, entry, sizeof entry);
    FILE *in = fopen(image.c_str(), "rb");
    FILE *out = fopen(pac.c_str(), "wb");
    if (!in || !out)
        return false;
    uint8_t head[PAC_HEAD_SIZE] = {};
    // A zeroed head holds the place until the digest is known; the real one is written over it
    // after the copy.
    fwrite(head, 1, sizeof head, out);
    fwrite(entry, 1, sizeof entry, out);
    std::vector<uint8_t> buf(1 << 20);
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), in)) > 0) {
        MD5Update(&md5, buf.data(), n);
        fwrite(buf.data(), 1, n, out);
    }
    fclose(in);
    uint8_t d[16];
    MD5Final(d, &md5);
    _PAC_HEAD_T h = {};
    h.magic = PAC_MAGIC;
    h.pacSize = data + kPackageImage;
    h.tableOffset = uint32_t(table);
    h.fileCount = 1;
    h.checkMode = 1;
    for (int i = 0; i < 16; i++) {
        char two[3];
        snprintf(two, sizeof two, "%02x", d[i]);
        // Each digest byte becomes two lower-case hex digits, without snprintf's terminator: 0x0a
        // at i = 1 puts "0a" into md5[2] and md5[3].
        memcpy(h.md5 + 2 * i, two, 2);
    }
    PacWriteHead(h, head);
    fseek(out, 0, SEEK_SET);
    fwrite(head, 1, sizeof head, out);
    if (fclose(out) != 0)
        return false;
    unlink(image.c_str());
    g_pac = pac;
    return true;
}

void BM_PackageCheck200MiB(benchmark::State &state)
{
    if (!makePackage()) {
        state.SkipWithError("cannot write the package");
        return;
    }
    for (auto _ : state) {
        _PROJECT_INFO_T p;
        if (CBMUnpacker::Unpack(g_pac.c_str(), &p) != 0) {
            state.SkipWithError("the package was refused");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPackageImage + PAC_FILE_SIZE));
}
BENCHMARK(BM_PackageCheck200MiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Md5sum200MiB(benchmark::State &state)
{
    if (!makePackage()) {
        state.SkipWithError("cannot write the package");
        return;
    }
    // tail counts bytes from 1, so the head size plus 1 starts right after the head, at the entry,
    // where the package's own digest starts. The time includes the shell, tail and the pipe.
    std::string cmd = "tail -c +" + std::to_string(PAC_HEAD_SIZE + 1) + " '" + g_pac + "' | md5sum > /dev/null";
    for (auto _ : state) {
        if (system(cmd.c_str()) != 0) {
            state.SkipWithError("md5sum failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPackageImage + PAC_FILE_SIZE));
}
BENCHMARK(BM_Md5sum200MiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- the checksums ------------------------------------------------------------------

std::vector<uint8_t> &bytes16MiB()
{
    // Filled on first use and then shared, so both checksums read identical bytes.
    static std::vector<uint8_t> b = [] {
        std::vector<uint8_t> v(16u << 20);
        uint32_t x = 7;
        for (auto &c : v) {
            x = x * 1664525u + 1013904223u;
            c = uint8_t(x >> 24);
        }
        return v;
    }();
    return b;
}

void BM_Crc16(benchmark::State &state)
{
    auto &b = bytes16MiB();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc16(0, b.data(), b.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_Crc16)->Unit(benchmark::kMillisecond);

void BM_ZlibCrc32(benchmark::State &state)
{
    auto &b = bytes16MiB();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, b.data(), uInt(b.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);

void printSummary(const kzbench::Collector &c)
{
    // Turns seconds per iteration into MB/s of 10^6 bytes: 65536 bytes in 0.0005 s give 131.1.
    // Without a positive time the result is -1.
    auto mbps = [&](const char *name, double bytes) {
        double s = c.seconds(name);
        return s > 0 ? bytes / s / 1e6 : -1;
    };
    const double raw = mbps("BM_SimBlockAndAnswer", kBlock);
    const double free_ = mbps("BM_DownloadCode32MiB/0", kImage);
    const double rated = mbps("BM_DownloadCode32MiB/25000000", kImage);
    const double check = c.seconds("BM_PackageCheck200MiB");
    const double md5sum = c.seconds("BM_Md5sum200MiB");
    const double crc = mbps("BM_Crc16", 16u << 20), z = mbps("BM_ZlibCrc32", 16u << 20);
    std::printf("\n%-64s %10s\n", "", "MB/s");
    std::printf("%-64s %10.1f\n", "simulator: 64 KiB block + 64-byte answer, no modelled time", raw);
    std::printf("%-64s %10.1f\n", "32 MiB CODE image to kz_sdio_bootloader, no modelled time", free_);
    std::printf("%-64s %10.1f (configured %.1f)\n", "the same at sdio.rate 25 MB/s", rated, kRate / 1e6);
    std::printf("%-64s %10.1f (md5sum %.1f)\n", "integrity check of a 200 MiB package (MD5)",
                check > 0 ? (kPackageImage + PAC_FILE_SIZE) / check / 1e6 : -1,
                md5sum > 0 ? (kPackageImage + PAC_FILE_SIZE) / md5sum / 1e6 : -1);
    std::printf("%-64s %10.1f (zlib crc32 %.1f)\n", "crc16", crc, z);
    const std::string whyDl = c.why("BM_DownloadCode32MiB/0");
    kzbench::printRow("CODE image download at sdio.rate, MB/s", rated, "configured rate", kRate / 1e6, "MB/s",
                      "near 1", whyDl);
    kzbench::printRow("CODE image download, no modelled rate, MB/s", free_, "simulator block + answer", raw, "MB/s",
                      "higher", whyDl);
    kzbench::printRow("200 MiB package check (MD5), s", check, "md5sum of the range", md5sum, "s", "lower",
                      c.why("BM_PackageCheck200MiB"));
    kzbench::printRow("crc16, MB/s", crc, "zlib crc32", z, "MB/s", "higher");
}

} // namespace

int main(int argc, char **argv)
{
    char dir[] = "/tmp/kzdlbXXXXXX";
    if (!mkdtemp(dir))
        return 1;
    g_dir = dir;
    // Must come before the simulator is used; kz_root_reload() then picks it up. The boot loader
    // inherits it through environ.
    setenv("KZ_ROOT", dir, 1);
    kz_root_reload();
    KZ_LOG()->ActivePrint2Console(KZ_FALSE);
    if (getenv("KZDL20_BENCH_LOG"))
        KZ_LOG()->Open(getenv("KZDL20_BENCH_LOG"), "w", 5);
    BM_CONFIG()->SetDataSum(0); // as every download sets it
    std::vector<char *> args(argv, argv + argc);
    const int rc = kzbench::runBenchmarks(args, 3, printSummary);
    // Needed here too, because a run that leaves out the download never reaches the stopEcho() in
    // startLoader().
    stopEcho();
    stopLoader();
    std::string rm = std::string("rm -rf ") + dir;
    (void)!system(rm.c_str());
    return rc;
}
