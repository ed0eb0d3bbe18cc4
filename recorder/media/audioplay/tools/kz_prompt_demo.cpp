// kz_prompt_demo [-v LEVEL] FILE...
//
// Plays AAC (ADTS) prompt files through the prompt player as the recorder's
// prompt requests do: each file is put into the prompt folder of the board
// root, asked for by its device path with the next file index, and the next
// request goes out once the end callback of the one before has come. Without
// KZ_ROOT a temporary root under /tmp is made (and kept for inspection).
// Prints each end callback, then the sound card's playback file (raw 16 kHz
// stereo, 16-bit), the mixer state and the board state.
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "kz_alsa_sim.h"
#include "kz_astreamout.h"
#include "kz_audfilplayer.h"
#include "kz_board.h"
#include "kz_common.h"

namespace {

struct Done {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<uint32_t> ended;
    uint64_t t0 = 0;
};

void onEnd(void *ctx, uint32_t idx)
{
    auto *d = static_cast<Done *>(ctx);
    std::lock_guard<std::mutex> g(d->mu);
    std::printf("end callback: file index %u after %.3f s\n", idx, (kz_clock_us() - d->t0) / 1e6);
    std::fflush(stdout);
    d->ended.push_back(idx);
    d->cv.notify_all();
}

bool copyFile(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    if (!in || !out)
        return false;
    out << in.rdbuf();
    return bool(out);
}

void printFile(const char *title, const std::string &path)
{
    std::printf("%s (%s):\n", title, path.c_str());
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        std::printf("  %s\n", line.c_str());
}

int usage()
{
    std::fprintf(stderr, "usage: kz_prompt_demo [-v LEVEL] FILE...\n"
                         "  plays ADTS prompt files as prompt requests; LEVEL 0..4 sets the speaker volume\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int level = -1;
    int opt;
    while ((opt = getopt(argc, argv, "v:h")) != -1) {
        if (opt == 'v')
            level = std::atoi(optarg);
        else
            return usage();
    }
    if (optind >= argc)
        return usage();

    const char *env = getenv("KZ_ROOT");
    if (!env || !*env) {
        char tmpl[] = "/tmp/kzprompt.XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("mkdtemp");
            return 1;
        }
        setenv("KZ_ROOT", tmpl, 1);
        kz_root_reload();
    }
    std::printf("root: %s\n", kz_root());
    SetAppLogLevel(APP_LOG_ERROR);

    const std::string dir = "/opt/dashcam/sounds";
    std::string cur;
    for (char c : kz::path(dir) + "/") {
        if (c == '/' && !cur.empty())
            mkdir(cur.c_str(), 0755);
        cur += c;
    }
    std::vector<std::string> prompts;
    for (int i = optind; i < argc; ++i) {
        std::string name = argv[i];
        size_t slash = name.rfind('/');
        if (slash != std::string::npos)
            name = name.substr(slash + 1);
        std::string dev = dir + "/" + name;
        if (!copyFile(argv[i], kz::path(dev)))
            std::printf("%s cannot be read: its request will fail\n", argv[i]);
        prompts.push_back(dev);
    }

    Done done;
    KZAudFilPlayer *player = KZ_CreateAudFilPlayer(onEnd, &done);
    if (!player) {
        std::fprintf(stderr, "the prompt player did not start\n");
        return 1;
    }
    if (level >= 0)
        KZ_SetAudioStreamOutVol((int16_t)level);
    done.t0 = kz_clock_us();
    for (uint32_t idx = 0; idx < prompts.size(); ++idx) {
        std::printf("request: %s as file index %u\n", prompts[idx].c_str(), idx);
        std::fflush(stdout);
        KZ_StartAudFilPlayer(player, prompts[idx].c_str(), idx);
        std::unique_lock<std::mutex> lk(done.mu);
        done.cv.wait(lk, [&] { return done.ended.size() > idx; });
    }
    char path[512];
    printFile("mixer state", kz_alsa_sim_mixer_path(0, path, sizeof path));
    printFile("board state", kz_board_state_path());
    KZ_DestroyAudFilPlayer(player);

    kz_alsa_sim_playback_path(0, 0, path, sizeof path);
    std::printf("playback file: %s\n", path);
    std::printf("check: sox -t raw -r 16000 -e signed -b 16 -c 2 %s -n stat\n", path);
    return 0;
}
