// The stream parser's throughput (MB of container per second, every packet
// turned into Annex-B H.264 or ADTS AAC) beside ffmpeg doing the video half
// of that (-c copy -bsf:v h264_mp4toannexb -f h264) on the same file.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <cstdio>
#include <vector>

#include "kz_avparser.h"
#include "kz_bench_util.h"
#include "kz_common.h"
#include "play_bench_input.h"

namespace {

// Megabytes here are 1e6 bytes. A failed stat gives 0, which main takes as no result.
double fileMB(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (double)st.st_size / 1e6 : 0;
}

// One iteration is a whole pass over the recording: open, read to the end of the stream, close.
// The parser object itself is made once, outside the timed loop, and reopened for each pass.
void BM_Parser(benchmark::State &state)
{
    playbench::Input &in = playbench::input();
    if (!in.ok) {
        state.SkipWithError("ffmpeg could not make the recording");
        return;
    }
    SetAppLogLevel(0);
    AVParser *p = CreateAVParser();
    uint64_t packets = 0;
    for (auto _ : state) {
        // The parser gets the device path and puts it under the root itself, while ffmpeg and stat
        // need the real path in in.file.
        if (!OpenAVParser(p, in.dev.c_str())) {
            state.SkipWithError("parser did not open");
            break;
        }
        for (;;) {
            AVPackInfo pk;
            // bEOS is tested only after a return of 1, because a return of 0 leaves nothing usable
            // in pk. Such a read does not end the pass.
            if (ReadOnFrame(p, &pk) && pk.bEOS)
                break;
            ++packets;
        }
        CloseAVParser(p);
    }
    DestroyAVParser(p);
    // The rate counter divides the total by the elapsed time: 5 passes over 10 MB in 2 s give 25
    // MB/s.
    state.counters["MBps"] = benchmark::Counter(fileMB(in.file) * (double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["packets"] = (double)packets / (double)state.iterations();
}
BENCHMARK(BM_Parser)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FfmpegAnnexB(benchmark::State &state)
{
    playbench::Input &in = playbench::input();
    if (!in.ok) {
        state.SkipWithError("ffmpeg could not make the recording");
        return;
    }
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + in.file +
                            "' -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 /dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.counters["MBps"] = benchmark::Counter(fileMB(in.file) * (double)state.iterations(), benchmark::Counter::kIsRate);
}
// Wall time is needed here, since the work happens in a child process whose CPU time is not
// charged to this one.
BENCHMARK(BM_FfmpegAnnexB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    return kzbench::runBenchmarks(args, 3, [](const kzbench::Collector &c) {
        const double mb = fileMB(playbench::input().file);
        const double tp = c.seconds("BM_Parser"), tf = c.seconds("BM_FfmpegAnnexB");
        // A benchmark that was filtered out or skipped has no usable time, so no table is printed
        // and nothing is divided by zero.
        if (tp <= 0 || tf <= 0 || mb <= 0)
            return;
        std::printf("\n%.1f MB recording, 720p30 H.264 + AAC in MP4\n", mb);
        std::printf("%-52s %10s\n", "path", "MB/s");
        std::printf("%-52s %10.1f\n", "stream parser (Annex-B video + ADTS audio)", mb / tp);
        std::printf("%-52s %10.1f\n", "ffmpeg -c copy -bsf:v h264_mp4toannexb -f h264", mb / tf);
        // The file size cancels out, leaving the times swapped: 0.1 s for the parser against 0.25
        // s for ffmpeg gives 2.5, and above 1 the parser is faster.
        std::printf("%-52s %10.2f\n", "ratio parser / ffmpeg", tf / tp);
        kzbench::printRow("stream parser throughput", mb / tp, "ffmpeg h264_mp4toannexb copy", mb / tf, "MB/s",
                          "higher");
    });
}
