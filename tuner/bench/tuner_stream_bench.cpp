// The tuning network beside the simulated board: frames per second that one
// stream client receives against the simulated sensor's frame rate, and the
// round trip of a GET of the largest parameter family the interim serves
// (Pfr) against a plain HELLO. A dead path prints "-" with its reason.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kz_nt.h"
#include "kz_root.h"
#include "kz_test.h"

namespace {

// Starts iq_tuner as a child process with one simulated camera and measures it as a client over
// loopback TCP. main builds the Server first and publishes it in g_server; both benchmarks check
// its ok flag, connect, and skip with a reason if that fails. All replies and frames are read
// through readAll, which line uses byte by byte. The two port numbers are those written into the
// server's configuration; kz_tcp_set_port gives each a free real port, which connectTo looks up
// again.
constexpr int kCtrl = 7101, kStream = 7100;

// The server's links start after its cameras: connect within 20 s.
int connectTo(int port)
{
    int fd = -1;
    kztest::waitUntil(
        [&] {
            // Each attempt takes a new socket, because a socket's state after a failed connect is
            // unspecified.
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(kz_tcp_port(port)));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                return true;
            close(fd);
            // Leaves -1 as the result if the time runs out after a failed attempt.
            fd = -1;
            return false;
        },
        20000);
    return fd;
}

bool readAll(int fd, void *buf, size_t n)
{
    char *b = static_cast<char *>(buf);
    while (n) {
        // TCP may deliver any part of the bytes, hence the loop. The 3 s limit holds for each
        // wait, not for the whole read, and a length of 0 succeeds at once.
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 3000) != 1)
            return false;
        ssize_t r = recv(fd, b, n, 0);
        // 0 means the peer closed the link, which here is a failure because bytes are still owed.
        if (r <= 0)
            return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}

std::string line(int fd)
{
    std::string l;
    char c;
    // Reading one byte at a time never takes anything from behind the newline, so a record that
    // follows is left for readAll. The cost is part of the measured time: a five-byte line takes
    // five polls and five receives. If the link fails, the text so far is returned.
    while (readAll(fd, &c, 1) && c != '\n')
        l.push_back(c);
    return l;
}

// iq_tuner serving one sensor-driven camera (640 x 360 NV12 channel 0 at the
// sensor's 30 frames a second) under a root of its own.
struct Server {
    kztest::TempRoot root;
    pid_t pid = -1;
    bool ok = false;
    Server()
    {
        const std::string bin = std::string(KZ_BINARY_DIR) + "/bin/", lib = std::string(KZ_BINARY_DIR) + "/lib/";
        const std::string data = std::string(KZ_SOURCE_DIR) + "/tuner/tests/data/";
        // Both ports are set before the child starts and before a client looks them up.
        kz_tcp_set_port(kCtrl, kztest::freeTcpPort());
        kz_tcp_set_port(kStream, kztest::freeTcpPort());
        root.write("/sys/devices/platform/hwinfo/board_id", "2\n");
        root.mkdirs("/opt/lib");
        // On this early return pid stays -1 and ok false, so the benchmarks skip and the
        // destructor has nothing to stop.
        if (symlink((lib + "libsns_os04a10.so").c_str(), root.path("/opt/lib/libsns_os04a10.so").c_str()) != 0)
            return;
        std::string sns = kztest::readFile(data + "sns_os04a10.ini");
        // Replaces only the first match and leaves the text as it is if there is none, so the
        // searched lines must follow the ini file exactly, order included.
        auto set = [&](const std::string &from, const std::string &to) {
            size_t at = sns.find(from);
            if (at != std::string::npos)
                sns.replace(at, from.size(), to);
        };
        set("nWidth = 2688\nnHeight = 1520\nbEnable = 1\nnWidthStride = 2688",
            "nWidth = 640\nnHeight = 360\nbEnable = 1\nnWidthStride = 640");
        set("nWidth = 1280\nnHeight = 720\nbEnable = 1", "nWidth = 1280\nnHeight = 720\nbEnable = 0");
        root.write("/etc/tuner/sns.ini", sns);
        root.write("/etc/tuner/ext.ini", kztest::readFile(data + "ext_ipt.ini"));
        root.write("/etc/tuner/entry.ini",
                   "[path]\ntuning_bin_path = /etc/tuner/\nsns_ini_path = /etc/tuner/\next_ipt_ini_path = /etc/tuner/\n"
                   "sns_drv_path = /opt/lib/\nraw_data_path = /opt/data/\nlens_ini_path = /etc/tuner/\n"
                   "lens_drv_path = /opt/lib/\n"
                   "[port]\nnNtStreamPort = " + std::to_string(kStream) + "\nnNtCtrlPort = " + std::to_string(kCtrl) +
                   "\n[cascade]\nnCasMode = 0\n[npu]\nnNpuMode = 0\n[isp0]\nsensorTuningBinName = sns.bin\n"
                   "sensorIniFileName = sns.ini\nextIptIniFileName = ext.ini\nnRxDev = 0\nnDevId = 0\nnPipeId = 0\n"
                   "nBusType = 0\nnDevNode = -1\nePhySel = 0\nnSnsClkIdx = 0\neSnsClkRate = 24000000\n");
        const std::string log = root.path("/tuner.log");
        pid = kztest::startProgramTo(bin + "iq_tuner", log, {"-m", "2", "-p", "/etc/tuner/entry.ini"});
        // Being started is not enough: ok needs the server's own message within 30 s, spelled
        // exactly so.
        ok = pid > 0 && kztest::waitUntil([&] { return kztest::readFile(log).find("tuning runing.") != std::string::npos; },
                                          30000);
        if (!ok)
            fprintf(stderr, "%s", kztest::readFile(log).c_str());
    }
    ~Server()
    {
        // SIGINT asks the server to end, and the wait keeps its root folder in place until it has,
        // since members are destroyed after this body.
        if (pid > 0) {
            kill(pid, SIGINT);
            waitpid(pid, nullptr, 0);
        }
    }
};

Server *g_server;

void BM_StreamFrames(benchmark::State &state)
{
    int fd = g_server->ok ? connectTo(kStream) : -1;
    if (fd < 0) {
        state.SkipWithError("- the stream link did not start");
        return;
    }
    std::vector<char> data;
    uint64_t frames = 0;
    // The clock starts once the link is up, so the wait for the first frame counts.
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        KZ_NT_FRAME_HEAD_T h;
        // The magic number shows that the reader still stands at the start of a frame; after a
        // wrong length it would land inside the picture data.
        if (!readAll(fd, &h, sizeof h) || h.u32Magic != KZ_NT_FRAME_MAGIC) {
            state.SkipWithError("- the stream ended");
            break;
        }
        data.resize(h.u32Bytes);
        if (!readAll(fd, data.data(), data.size())) {
            state.SkipWithError("- a frame was cut");
            break;
        }
        ++frames;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Sixty frames in 2 s give fps 30 and of_sensor_rate 1.0; a ratio below 1 means the client got
    // fewer frames than the sensor makes.
    state.counters["fps"] = frames / s;
    state.counters["of_sensor_rate"] = frames / s / 30.0;
    close(fd);
}
// The fixed count makes a run about 2 s at 30 frames a second. Real time is used because the
// client mostly waits, which takes hardly any processor time.
BENCHMARK(BM_StreamFrames)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ControlRoundTrip(benchmark::State &state)
{
    int fd = g_server->ok ? connectTo(kCtrl) : -1;
    if (fd < 0) {
        state.SkipWithError("- the control link did not start");
        return;
    }
    const std::string req = state.range(0) ? "GET 0 Pfr\n" : "HELLO\n";
    std::vector<char> rec(1 << 16);
    for (auto _ : state) {
        // MSG_NOSIGNAL turns a closed link into an error return instead of a SIGPIPE that would
        // end the whole benchmark.
        send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        std::string l = line(fd);
        // HELLO is answered by the line alone. GET's line gives a byte count, as in "OK 1200", and
        // the record follows; it must be read to its end, or the next round would take record
        // bytes for its answer line.
        if (state.range(0)) {
            size_t n = strtoul(l.c_str() + 3, nullptr, 10);
            if (l.compare(0, 2, "OK") != 0 || !readAll(fd, rec.data(), n)) {
                state.SkipWithError("- no record");
                break;
            }
        }
    }
    close(fd);
}
// Argument 0 measures HELLO and 1 the GET, so the difference between the two is the cost of the
// record.
BENCHMARK(BM_ControlRoundTrip)->Arg(0)->Arg(1)->ArgNames({"get_pfr"})->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // A local object, so the server is stopped when main returns, after both benchmarks have
    // closed their links.
    Server server;
    g_server = &server;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
