// kz_channel_demo: the channel library's two sides over the SDIO simulator,
// one process each, under one root (KZ_ROOT).
//
//   kz_channel_demo slave PATH
//     The companion chip: listens on the simulator's socket, serves the
//     chip's SDIO device at PATH and runs the channel's slave on it. Every
//     command is answered with its data, each byte plus one, except
//     sub-command 1, whose first four bytes (little-endian) ask for an
//     answer of that many pattern bytes. Command 9 also raises a
//     notification (event 9) carrying the command's data, SUB of them
//     (one for SUB 0). A master's DeInit ends the slave's listener (its
//     exit request): the slave is then started anew for the next master.
//     Prints "slave ready" each time it is; runs until SIGTERM or SIGINT.
//
//   kz_channel_demo master CMD SUB [--send N] [--answer N] [--recv N] [--notify]
//     The host: opens "/dev/sdio_host", sends CMD/SUB with N generated
//     bytes (for SUB 1 the answer size of --answer instead), receives the
//     answer into a buffer of --recv bytes (default: the answer's size),
//     checks it against the slave's rule and prints the sizes and the time;
//     with --notify it waits for the notification and checks its data.
//     Exit status 0 when everything checked.
//
// The log: channel_slave.log / channel_master.log in the current directory
// at level 4, or CHANNEL_LOG_level.
#include "kz_channel.h"
#include "kz_root.h"
#include "kz_sdio_host_ioctl.h"
#include "kz_sdio_sim.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The byte i of generated data and of a pattern answer.
uint8_t generated(uint32_t i)
{
    return uint8_t(i * 13 + 5);
}
uint8_t pattern(uint32_t i)
{
    return uint8_t(i * 7 + i / 251 + 1);
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int usage()
{
    fprintf(stderr, "usage: kz_channel_demo slave PATH\n"
                    "       kz_channel_demo master CMD SUB [--send N] [--answer N] [--recv N] [--notify]\n");
    return 2;
}

// ---- slave ------------------------------------------------------------------

volatile sig_atomic_t g_stop = 0;
kz_sdio_chip *g_chip = nullptr;
std::mutex g_mu;
std::condition_variable g_cv;
bool g_exitBlock = false; // the block being answered is a master's exit request
bool g_sessionEnded = false;

void on_signal(int)
{
    g_stop = 1;
}

// The chip's SDIO device: a read takes the next block from the host (and
// gives up when the program stops), a write presents the reply, the notify
// request raises the line.
int node_open(void *, int, int)
{
    return 0;
}
int node_close(void *, int)
{
    return 0;
}
ssize_t node_read(void *, int, void *buf, size_t n)
{
    while (!g_stop) {
        ssize_t r = kz_sdio_chip_read(g_chip, buf, n, 50);
        if (r < 0)
            continue;
        const uint8_t *b = static_cast<const uint8_t *>(buf);
        bool exitBlock = r >= 16 && le32(b) == 0x5C6D8E9Fu && b[12] == 0 && b[13] == 0xA0;
        std::lock_guard<std::mutex> g(g_mu);
        g_exitBlock = exitBlock;
        return r;
    }
    errno = EIO;
    return -1;
}
ssize_t node_write(void *, int, const void *buf, size_t n)
{
    if (kz_sdio_chip_reply(g_chip, buf, n, KZ_SDIO_CHIP_IRQ_ON_REPLY | KZ_SDIO_CHIP_IRQ_ON_READ) != 0) {
        errno = EIO;
        return -1;
    }
    std::lock_guard<std::mutex> g(g_mu);
    if (g_exitBlock) {
        g_exitBlock = false;
        g_sessionEnded = true;
        g_cv.notify_all();
    }
    return ssize_t(n);
}
int node_ioctl(void *, int, unsigned long req, void *)
{
    if (req != KZ_SDIO_SLAVE_GPIO_SET) {
        errno = EINVAL;
        return -1;
    }
    if (kz_sdio_chip_notify(g_chip) != 0) {
        errno = EIO;
        return -1;
    }
    return 0;
}
const kz_sim_dev_ops kNodeOps = {node_open, node_close, node_read, node_write, node_ioctl, nullptr, nullptr, nullptr};

int on_command(uint8_t cmd, uint8_t sub, void *data, uint32_t len, void *)
{
    const uint8_t *in = static_cast<const uint8_t *>(data);
    std::vector<uint8_t> answer;
    if (sub == 1) {
        uint32_t n = len >= 4 ? le32(in) : 0;
        answer.resize(n);
        for (uint32_t i = 0; i < n; i++)
            answer[i] = pattern(i);
    } else {
        answer.assign(in, in + len);
        for (auto &b : answer)
            b = uint8_t(b + 1);
    }
    uint32_t r = KZ_Channel_Slave_WriteData(cmd, sub, answer.data(), uint32_t(answer.size()));
    printf("slave: cmd %u sub %u: %u bytes, answered %zu bytes (0x%X)\n", cmd, sub, len, answer.size(), r);
    if (cmd == 9) {
        unsigned count = sub ? sub : 1;
        for (unsigned i = 0; i < count; i++)
            KZ_Channel_Slave_Notify(9, data, len);
        printf("slave: raised %u notification%s\n", count, count == 1 ? "" : "s");
    }
    fflush(stdout);
    return 0;
}

int run_slave(const char *path)
{
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    g_chip = kz_sdio_chip_listen();
    if (!g_chip)
        return 1;
    if (kz_dev_register(path, &kNodeOps, nullptr) != 0) {
        fprintf(stderr, "cannot register %s\n", path);
        kz_sdio_chip_close(g_chip);
        return 1;
    }
    KZ_CHANNEL_ATTR_T attr = {};
    snprintf(attr.device_path, sizeof attr.device_path, "%s", path);
    attr.log_level = 4;
    int status = 0;
    while (!g_stop) {
        uint32_t r = KZ_Channel_Slave_Init(&attr, on_command, nullptr);
        if (r != 0) {
            fprintf(stderr, "KZ_Channel_Slave_Init: 0x%X\n", r);
            status = 1;
            break;
        }
        printf("slave ready\n");
        fflush(stdout);
        {
            std::unique_lock<std::mutex> g(g_mu);
            while (!g_sessionEnded && !g_stop)
                g_cv.wait_for(g, std::chrono::milliseconds(50));
            g_sessionEnded = false;
        }
        KZ_Channel_Slave_DeInit();
        if (!g_stop) {
            printf("slave: the master left\n");
            fflush(stdout);
        }
    }
    kz_dev_unregister(path);
    kz_sdio_chip_close(g_chip);
    return status;
}

// ---- master -----------------------------------------------------------------

struct Notes {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> got;
};

int on_notify(uint32_t event, void *data, uint32_t len, void *user)
{
    Notes *n = static_cast<Notes *>(user);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    std::lock_guard<std::mutex> g(n->mu);
    n->got.emplace_back(event, std::vector<uint8_t>(p, p + len));
    n->cv.notify_all();
    return 0;
}

int run_master(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const unsigned cmd = unsigned(strtoul(argv[0], nullptr, 0));
    const unsigned sub = unsigned(strtoul(argv[1], nullptr, 0));
    if (cmd > 255 || sub > 255)
        return usage();
    uint32_t sendN = 0, answerN = 0, recvN = 0;
    bool haveRecv = false, notify = false;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--send" || a == "--answer" || a == "--recv") && i + 1 < argc) {
            uint32_t v = uint32_t(strtoul(argv[++i], nullptr, 0));
            if (a == "--send")
                sendN = v;
            else if (a == "--answer")
                answerN = v;
            else {
                recvN = v;
                haveRecv = true;
            }
        } else if (a == "--notify") {
            notify = true;
        } else {
            return usage();
        }
    }
    std::vector<uint8_t> out;
    if (sub == 1) {
        out = {uint8_t(answerN), uint8_t(answerN >> 8), uint8_t(answerN >> 16), uint8_t(answerN >> 24)};
    } else {
        out.resize(sendN);
        for (uint32_t i = 0; i < sendN; i++)
            out[i] = generated(i);
    }
    // The answer as the slave makes it; after a long send into a short
    // buffer the reply is the length of the answer data the slave keeps.
    std::vector<uint8_t> want;
    if (sub == 1) {
        want.resize(answerN);
        for (uint32_t i = 0; i < answerN; i++)
            want[i] = pattern(i);
    } else {
        want = out;
        for (auto &b : want)
            b = uint8_t(b + 1);
    }
    if (!haveRecv)
        recvN = want.empty() ? 16 : uint32_t(want.size());
    if (out.size() > 65520 && recvN <= 65520) {
        uint32_t n = uint32_t(want.size());
        want = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    }

    Notes notes;
    KZ_CHANNEL_ATTR_T attr = {};
    snprintf(attr.device_path, sizeof attr.device_path, "%s", KZ_SDIO_HOST_NODE);
    attr.log_level = 4;
    uint32_t r = KZ_Channel_Master_Init(&attr, on_notify, &notes);
    if (r != 0) {
        printf("master: KZ_Channel_Master_Init: 0x%X\n", r);
        return 1;
    }
    std::vector<uint8_t> in(recvN);
    uint32_t got = 0;
    auto t0 = std::chrono::steady_clock::now();
    r = KZ_Channel_Master_SendAndRecv(uint8_t(cmd), uint8_t(sub), out.empty() ? nullptr : out.data(),
                                      uint32_t(out.size()), in.empty() ? nullptr : in.data(), recvN, &got);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    int status = 0;
    if (r != 0) {
        printf("master: cmd %u sub %u: 0x%X after %.1f ms\n", cmd, sub, r, ms);
        status = 1;
    } else {
        bool ok = got == want.size() && std::equal(want.begin(), want.end(), in.begin());
        printf("master: cmd %u sub %u: sent %zu bytes, answer %u bytes into %u, %s, %.1f ms\n", cmd, sub,
               out.size(), got, recvN, ok ? "checked" : "WRONG", ms);
        if (!ok)
            status = 1;
    }
    if (notify && status == 0) {
        std::unique_lock<std::mutex> g(notes.mu);
        bool came = notes.cv.wait_for(g, std::chrono::seconds(10), [&] { return !notes.got.empty(); });
        if (!came) {
            printf("master: no notification\n");
            status = 1;
        } else {
            auto &n = notes.got.front();
            bool ok = n.first == 9 && n.second == out;
            printf("master: notification %u: %zu bytes, %s\n", n.first, n.second.size(), ok ? "checked" : "WRONG");
            if (!ok)
                status = 1;
        }
    }
    r = KZ_Channel_Master_DeInit();
    if (r != 0)
        status = 1;
    fflush(stdout);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "slave") == 0)
        return run_slave(argv[2]);
    if (argc >= 2 && strcmp(argv[1], "master") == 0)
        return run_master(argc - 2, argv + 2);
    return usage();
}
