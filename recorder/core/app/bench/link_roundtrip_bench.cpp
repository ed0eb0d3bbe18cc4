// Round trip of a module message over the recorder's IPC link: an "md_ui"
// client sends md_media a configuration reply (102) with an acknowledgement
// id and waits for the answer, beside the same client's round trip to a bare
// echo module loaded into the same recorder (same link, same queue and
// message loop, a handler that only answers). kz_dashcam runs under a root
// laid out as `make run` lays it out, at real-time speed; the round trips of
// the two alternate, so both meet the same load.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "kz_bench_util.h"
#include "kz_msg.h"
#include "kz_test.h"

namespace {

constexpr int kRounds = 100;
constexpr int kWaitMs = 2000; // an answer later than this counts as none

using Clock = std::chrono::steady_clock;

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<uint32_t> g_got;

int onMsg(const char *src, const char *des, uint32_t id, void *data, int len)
{
    (void)src;
    (void)des;
    (void)data;
    (void)len;
    std::lock_guard<std::mutex> g(g_mu);
    g_got.push_back(id);
    g_cv.notify_all();
    return 0;
}

// One round trip to `des`; its microseconds, or -1 when no answer came.
double roundTrip(const char *des, uint32_t ack, const std::string &payload)
{
    std::unique_lock<std::mutex> lk(g_mu);
    g_got.clear();
    auto t0 = Clock::now();
    if (msg_write_ack("md_ui", des, 102, payload.data(), int(payload.size()), ack) < 0)
        return -1;
    bool ok = g_cv.wait_for(lk, std::chrono::milliseconds(kWaitMs),
                            [&] { return std::find(g_got.begin(), g_got.end(), ack) != g_got.end(); });
    if (!ok)
        return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main()
{
    kztest::TempRoot root;
    int status = 0;
    std::string out = kztest::run(std::string("'") + KZ_SOURCE_DIR + "/scripts/layout-root' '" + KZ_BINARY_DIR +
                                      "' '" + root.dir() + "' 2>&1",
                                  &status);
    if (status != 0) {
        fprintf(stderr, "layout-root failed: %s\n", out.c_str());
        return 1;
    }
    // the echo module beside the others
    const std::string conf = "/opt/dashcam/bin/conf.json";
    std::string text = root.read(conf);
    const std::string media = "\"md_media\":   {\"isStart\": true},";
    size_t at = text.find(media);
    if (at == std::string::npos) {
        fprintf(stderr, "module file without md_media\n");
        return 1;
    }
    text.insert(at + media.size(),
                "\n    \"md_echo\": {\"isStart\": true, \"path\": \"/opt/dashcam/lib/libkz_bench_echo_module.so\"},");
    root.write(conf, text);
    root.write("/opt/dashcam/lib/libkz_bench_echo_module.so",
               kztest::readFile(std::string(KZ_BINARY_DIR) + "/lib/libkz_bench_echo_module.so"));

    const std::string bin = root.path("/opt/dashcam/bin");
    if (chdir(bin.c_str()) != 0)
        return 1;
    setenv("KZ_MD_CONFIG_SETTINGS", (bin + "/md_config_settings.json").c_str(), 1);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string log = root.path("/out.txt");
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = kztest::startProgram(std::string(KZ_BINARY_DIR) + "/bin/kz_dashcam", {}, &fa);
    posix_spawn_file_actions_destroy(&fa);
    if (pid <= 0)
        return 1;

    std::vector<double> media_us, echo_us;
    const std::string payload = "{\"config\":[{\"name\":\"Speaker volume\",\"parameter\":\"2\"}]}";
    bool up = kztest::waitUntil(
        [&] {
            return kztest::readFile(root.path("/tmp/kz_dashcam.log")).find("------------kz_dashcam init over") !=
                   std::string::npos;
        },
        60000);
    if (up && msg_init_client("ipc:///tmp/pair1.ipc", onMsg) >= 0 && msg_run() >= 0) {
        // the link is up once the echo answers; md_media has loaded by then
        up = kztest::waitUntil([&] { return roundTrip("md_echo", 1, payload) >= 0; }, 60000);
        // md_media answers once its load step is done (or never, without
        // the acknowledgement): then only the echo is measured
        bool media = up && kztest::waitUntil([&] { return roundTrip("md_media", 2, payload) >= 0; }, 20000);
        for (uint32_t i = 0; up && i < 10; ++i) { // warm-up
            if (media)
                roundTrip("md_media", 10 + i, payload);
            roundTrip("md_echo", 30 + i, payload);
        }
        for (uint32_t i = 0; up && i < uint32_t(kRounds); ++i) {
            double m = media ? roundTrip("md_media", 1000 + i, payload) : -1;
            double e = roundTrip("md_echo", 5000 + i, payload);
            if (m >= 0)
                media_us.push_back(m);
            if (e >= 0)
                echo_us.push_back(e);
        }
        msg_uninit();
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (!up)
        fprintf(stderr, "the recorder did not come up\n");

    double m = median(media_us), e = median(echo_us);
    printf("link round trips: md_media answered %zu of %d, echo %zu of %d; median %.0f us / %.0f us\n",
           media_us.size(), kRounds, echo_us.size(), kRounds, m, e);
    kzbench::printRow("module message round trip md_ui -> md_media (102, acknowledged)", m,
                      "bare echo module, same link", e, "us");
    return 0;
}
