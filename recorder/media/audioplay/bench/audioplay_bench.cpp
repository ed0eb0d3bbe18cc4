// The prompt player's decode, resample and widen path for a 48 kHz mono
// prompt, beside sox converting the same audio (as WAV) to 16 kHz stereo:
// real-time factor and CPU time per second of prompt.
//
// The player runs whole (send and receive threads, decoder channel, output)
// with the platform clock sped up so that the sound card's pacing costs
// almost nothing; sox runs as a program on the same audio.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <ctime>
#include <mutex>
#include <string>

#include "kz_astreamout.h"
#include "kz_audfilplayer.h"
#include "kz_bench_util.h"
#include "kz_common.h"
#include "kz_test.h"

namespace {

// Length of the generated prompt and the divisor of both the real-time factors and the CPU
// figures.
constexpr double kPromptSeconds = 20.0;

// Members are initialised in this order, and wav needs root to exist already. The player is given
// aac as a device path, while the programs need root.path() of it.
struct Fixture {
    kztest::TempRoot root;
    std::string aac = "/opt/dashcam/sounds/bench48k.aac";  // device path of the prompt
    std::string wav = root.path("/bench48k.wav");           // the same audio for sox
    bool ok = false;

    Fixture()
    {
        root.mkdirs("/opt/dashcam/sounds");
        const std::string src = "-f lavfi -i 'sine=frequency=440:sample_rate=48000:duration=" +
                                std::to_string(kPromptSeconds) + "' -ac 1";
        // Both start as failures. The WAV is decoded from the AAC file, not from the sine source,
        // so sox converts the audio that the player decodes.
        int a = 1, b = 1;
        kztest::run("ffmpeg -v error -y " + src + " -c:a aac -b:a 32k -f adts '" + root.path(aac) + "'", &a);
        kztest::run("ffmpeg -v error -y -i '" + root.path(aac) + "' '" + wav + "'", &b);
        ok = a == 0 && b == 0;
    }
};

Fixture &fixture()
{
    // Built at first use and shared by both benchmarks, so ffmpeg runs once and outside the timed
    // loops.
    static Fixture f;
    return f;
}

// Counts all threads of the process, which is needed because the player works in threads of its
// own.
double processCpu()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Covers only children that have ended and been waited for, which holds once std::system has
// returned. User and system time are added.
double childrenCpu()
{
    rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Counts ended prompts rather than setting a flag, so an end that comes before the wait begins is
// not lost.
struct Done {
    std::mutex mu;
    std::condition_variable cv;
    uint32_t ended = 0;
    static void cb(void *ctx, uint32_t)
    {
        auto *d = static_cast<Done *>(ctx);
        std::lock_guard<std::mutex> g(d->mu);
        ++d->ended;
        d->cv.notify_all();
    }
};

void BM_PromptPlayer48kMono(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ok) {
        state.SkipWithError("ffmpeg could not make the prompt");
        return;
    }
    SetAppLogLevel(0);
    // At this speed, pacing that takes 20 s on the normal clock shrinks to about 2 ms.
    kz_clock_set_speed(10000.0);
    // Declared before the player, which keeps its address, and so still alive when the player is
    // destroyed.
    Done done;
    KZAudFilPlayer *player = KZ_CreateAudFilPlayer(Done::cb, &done);
    if (!player) {
        state.SkipWithError("no player");
        return;
    }
    double cpu = 0;
    uint32_t idx = 0;
    for (auto _ : state) {
        const double c0 = processCpu();
        KZ_StartAudFilPlayer(player, f.aac.c_str(), idx);
        std::unique_lock<std::mutex> lk(done.mu);
        // idx is the number of prompts already finished: the first run waits for a count of 1, the
        // second for 2.
        if (!done.cv.wait_for(lk, kzbench::waitLimit(), [&] { return done.ended > idx; })) {
            state.SkipWithError("the prompt did not end in time");
            // Leaves the loop instead of returning, so that the player is still destroyed and the
            // clock set back.
            break;
        }
        cpu += processCpu() - c0;
        ++idx;
    }
    KZ_DestroyAudFilPlayer(player);
    kz_clock_set_speed(1.0);
    // Total CPU milliseconds over total prompt seconds: 0.5 s of CPU in 5 runs is 500 / (20 * 5) =
    // 5 ms per second.
    state.counters["cpu_ms_per_s"] = cpu * 1e3 / (kPromptSeconds * (double)state.iterations());
}
// Wall time is measured because the benchmark's own thread mostly waits for the player's.
BENCHMARK(BM_PromptPlayer48kMono)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Sox48kMonoTo16kStereo(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ok) {
        state.SkipWithError("ffmpeg could not make the prompt");
        return;
    }
    // The format options stand after the input and so describe the output: 16 kHz, stereo, signed
    // 16-bit samples without a header.
    const std::string cmd = "sox -q '" + f.wav + "' -r 16000 -c 2 -b 16 -e signed -t raw '" + f.root.path("/sox.raw") + "'";
    double cpu = 0;
    for (auto _ : state) {
        // The difference also contains the shell that std::system starts, and the start of sox
        // itself.
        const double c0 = childrenCpu();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("sox failed");
            return;
        }
        cpu += childrenCpu() - c0;
    }
    state.counters["cpu_ms_per_s"] = cpu * 1e3 / (kPromptSeconds * (double)state.iterations());
}
// Wall time again, as the work is done in a child process.
BENCHMARK(BM_Sox48kMonoTo16kStereo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    return kzbench::runBenchmarks(args, 3, [](const kzbench::Collector &c) {
        const char *player = "BM_PromptPlayer48kMono";
        const char *sox = "BM_Sox48kMonoTo16kStereo";
        const double tp = c.seconds(player), ts = c.seconds(sox);
        // Both times are divisors below, so no table is printed unless each is above zero.
        if (tp <= 0 || ts <= 0)
            return;
        std::printf("\n%.0f s prompt, 48 kHz mono -> 16 kHz stereo\n", kPromptSeconds);
        std::printf("%-44s %14s %22s\n", "path", "real-time x", "CPU ms per s of prompt");
        std::printf("%-44s %14.1f %22.2f\n", "prompt player (decode + resample + widen)", kPromptSeconds / tp,
                    c.counter(player, "cpu_ms_per_s"));
        std::printf("%-44s %14.1f %22.2f\n", "sox (resample + widen of the decoded WAV)", kPromptSeconds / ts,
                    c.counter(sox, "cpu_ms_per_s"));
        // Above 1 in the first column means the player is faster; below 1 in the second means it
        // uses less CPU. With 0.1 s for the player and 0.2 s for sox the first is 2.
        std::printf("%-44s %14.2f %22.2f\n", "ratio player / sox", ts / tp,
                    c.counter(player, "cpu_ms_per_s") / c.counter(sox, "cpu_ms_per_s"));
        kzbench::printRow("prompt player 48 kHz mono to 16 kHz stereo", kPromptSeconds / tp,
                          "sox, same conversion", kPromptSeconds / ts, "x real time", "higher");
        kzbench::printRow("prompt player CPU per s of prompt", c.counter(player, "cpu_ms_per_s"),
                          "sox, same conversion", c.counter(sox, "cpu_ms_per_s"), "ms");
    });
}
