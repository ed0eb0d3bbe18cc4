// The AT query round trip through a terminal pair: the module's AT task
// answering "AT^SMTWIFI?" (its reply followed by sync()) beside a plain echo
// thread on a terminal of its own, each alone and with a writer filling the
// card meanwhile (what the sync() after every reply costs then).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "kz_factory_md.h"
#include "kz_root.h"
#include "kz_test.h"

extern "C" uint64_t MVF_GetSDTotalSize(void) { return 32ull << 30; }

namespace {

const char kQuery[] = "AT^SMTWIFI?\r\n";
const char kReply[] = "SMT WIFI FLAG:P\nOK\n";

void makeRaw(int fd)
{
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

// Reads from `fd` until `want` arrived.
bool readUntil(int fd, const char *want)
{
    std::string got;
    char buf[256];
    while (got.find(want) == std::string::npos) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return false;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        got.append(buf, size_t(n));
    }
    return true;
}

struct Board {
    kztest::TempRoot root;
    int atMaster = -1, atSlave = -1, echoMaster = -1, echoSlave = -1;
    std::thread echo;
    std::atomic<bool> stop{false};

    Board()
    {
        root.mkdirs("/mnt/sd");
        root.mkdirs("/dev");
        openpty(&atMaster, &atSlave, nullptr, nullptr, nullptr);
        openpty(&echoMaster, &echoSlave, nullptr, nullptr, nullptr);
        makeRaw(atSlave);
        makeRaw(echoSlave);
        char name[128];
        ttyname_r(atSlave, name, sizeof name);
        if (symlink(name, root.path("/dev/ttyGS0").c_str()) != 0)
            perror("symlink");
        Otv_Factory_GetTestInfo()->cSmtWifiPass = 'P';
        kz_clock_set_speed(1000.0); // the settle after the prompt at once
        Otv_AT_Start();
        readUntil(atMaster, "#\n");
        while (!OtvWaitAtReady())
            usleep(1000);
        kz_clock_set_speed(1.0);
        // The plain echo: a whole query in, the same reply out, no sync().
        echo = std::thread([this] {
            std::string line;
            char buf[256];
            while (!stop.load()) {
                struct pollfd p = {echoSlave, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0)
                    continue;
                ssize_t n = read(echoSlave, buf, sizeof buf);
                if (n <= 0)
                    continue;
                line.append(buf, size_t(n));
                if (line.find('\n') != std::string::npos) {
                    line.clear();
                    if (write(echoSlave, kReply, strlen(kReply)) < 0)
                        break;
                }
            }
        });
    }
    ~Board()
    {
        stop.store(true);
        echo.join();
        Otv_AT_Stop();
        for (int fd : {atMaster, atSlave, echoMaster, echoSlave})
            close(fd);
    }
};

Board &board()
{
    static Board *b = new Board;
    return *b;
}

// Writes the card full of 1 MiB blocks (a 64 MiB file rewritten) while it lives.
struct CardWriter {
    std::atomic<bool> stop{false};
    std::thread t;
    explicit CardWriter(const std::string &path)
    {
        t = std::thread([this, path] {
            std::string block(1 << 20, 'w');
            while (!stop.load()) {
                int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                for (int i = 0; i < 64 && fd >= 0 && !stop.load(); i++)
                    if (write(fd, block.data(), block.size()) < 0)
                        break;
                if (fd >= 0)
                    close(fd);
            }
        });
    }
    ~CardWriter()
    {
        stop.store(true);
        t.join();
    }
};

void roundTrip(benchmark::State &state, bool module, bool writer)
{
    Board &b = board();
    const int fd = module ? b.atMaster : b.echoMaster;
    CardWriter *w = writer ? new CardWriter(b.root.path("/mnt/sd/fill.bin")) : nullptr;
    for (auto _ : state) {
        if (write(fd, kQuery, strlen(kQuery)) < 0 || !readUntil(fd, kReply)) {
            state.SkipWithError("no reply");
            break;
        }
    }
    delete w;
    unlink(b.root.path("/mnt/sd/fill.bin").c_str());
}

void BM_AtQuery(benchmark::State &s) { roundTrip(s, true, false); }
void BM_PlainEcho(benchmark::State &s) { roundTrip(s, false, false); }
void BM_AtQueryWhileTheCardFills(benchmark::State &s) { roundTrip(s, true, true); }
void BM_PlainEchoWhileTheCardFills(benchmark::State &s) { roundTrip(s, false, true); }

BENCHMARK(BM_AtQuery)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainEcho)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AtQueryWhileTheCardFills)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainEchoWhileTheCardFills)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
