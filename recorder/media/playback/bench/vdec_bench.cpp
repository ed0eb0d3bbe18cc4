// The video decoder channel's pictures per second (packets from the stream
// parser, pictures out of the channel's fetch thread into a sink) beside
// ffmpeg -threads 1 decoding the same file to nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "kz_avparser.h"
#include "kz_bench_util.h"
#include "kz_common.h"
#include "kz_mframe.h"
#include "kz_vdecobjt.h"
#include "play_bench_input.h"

namespace {

// Shared by the channel's fetch thread, which counts pictures in cb, and the benchmark thread,
// which waits on cv for the count. Every access to n holds mu.
struct Count {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t n = 0;
    static int cb(MediaFrame *, void *ctx)
    {
        auto *c = static_cast<Count *>(ctx);
        std::lock_guard<std::mutex> g(c->mu);
        ++c->n;
        c->cv.notify_all();
        return 0;
    }
};

// The video packets of the file, converted once.
std::vector<std::vector<uint8_t>> videoPackets(const std::string &dev)
{
    std::vector<std::vector<uint8_t>> v;
    AVParser *p = CreateAVParser();
    if (p && OpenAVParser(p, dev.c_str())) {
        for (;;) {
            AVPackInfo pk;
            // A return of 0 means a packet of another stream or a dropped one, so reading goes on.
            if (!ReadOnFrame(p, &pk))
                continue;
            if (pk.bEOS)
                break;
            // The bytes are copied because the parser's buffer is valid only until the next read
            // or close.
            if (pk.bVideo)
                v.emplace_back(pk.pData, pk.pData + pk.u32Len);
        }
    }
    DestroyAVParser(p);
    return v;
}

// Each iteration starts the channel, sends all packets, waits for the pictures and stops the
// channel, so starting and stopping count towards the time.
void BM_DecoderChannel(benchmark::State &state)
{
    playbench::Input &in = playbench::input();
    if (!in.ok) {
        state.SkipWithError("ffmpeg could not make the recording");
        return;
    }
    SetAppLogLevel(0);
    KZ_SYS_Init();
    InitMFPool();
    // Parsing is done ahead of the timed loop, so that the result holds the decoder's work and not
    // the parser's.
    const std::vector<std::vector<uint8_t>> pkts = videoPackets(in.dev);
    KZVDecObjt *v = CreateVDec();
    Count count;
    // The sink is added before the first start so that no early picture goes uncounted. It keeps a
    // pointer to count, which therefore has to outlive the channel.
    AddVDecSink(v, Count::cb, &count);
    uint64_t pictures = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> g(count.mu);
            count.n = 0;
        }
        StartVDec(v, VDEC_PT_H264);
        KZ_VDEC_STREAM_T s{};
        s.bEndOfFrame = 1;
        kzbench::Deadline deadline(kzbench::kWaitSecs);
        bool sent = true;
        for (const auto &p : pkts) {
            s.u32StreamLen = (uint32_t)p.size();
            s.pu8Addr = p.data();
            // A full decoder is retried every 200 microseconds until the deadline, which covers
            // the whole recording and not a single packet. Once it has passed, sent stays false
            // and the remaining packets are skipped.
            while (sent && SendMF2VDec(v, &s) == (int32_t)KZ_ERR_VDEC_BUF_FULL) {
                sent = !deadline.passed();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        std::unique_lock<std::mutex> lk(count.mu);
        // One picture is expected per packet, so a 600-packet recording is done at n = 600. The
        // wait comes before StopVDec, which is what sends the end of the stream. The limit keeps a
        // missing picture from hanging the run.
        const bool decoded = sent && count.cv.wait_for(lk, kzbench::waitLimit(), [&] { return count.n >= pkts.size(); });
        pictures += count.n;
        // The lock must go before StopVDec, which joins the fetch thread: that thread may be in cb
        // waiting for mu, and neither would then move on.
        lk.unlock();
        StopVDec(v);
        if (!decoded) {
            state.SkipWithError(sent ? "not every picture was decoded in time" : "the decoder stayed full");
            break;
        }
    }
    DestroyVDec(v);
    UninitMFPool();
    KZ_SYS_Deinit();
    // Pictures are summed over the iterations, so 3 runs of 600 in 6 s give 300 per second.
    state.counters["fps"] = benchmark::Counter((double)pictures, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecoderChannel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FfmpegDecode(benchmark::State &state)
{
    playbench::Input &in = playbench::input();
    if (!in.ok) {
        state.SkipWithError("ffmpeg could not make the recording");
        return;
    }
    // One thread keeps ffmpeg's decoder from spreading over the cores, and the null output
    // discards the pictures.
    const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -i '" + in.file + "' -map 0:v -f null -";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    // ffmpeg's pictures are not counted but taken as 20 s at 30 fps, 600 for each run.
    state.counters["fps"] = benchmark::Counter((double)playbench::Input::kFrames * (double)state.iterations(),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    return kzbench::runBenchmarks(args, 3, [](const kzbench::Collector &c) {
        const double td = c.seconds("BM_DecoderChannel"), tf = c.seconds("BM_FfmpegDecode");
        // Without both times there is nothing to compare, and the divisions below need them above
        // zero.
        if (td <= 0 || tf <= 0)
            return;
        const double n = playbench::Input::kFrames;
        std::printf("\n%d pictures of 1280 x 720 H.264\n", playbench::Input::kFrames);
        std::printf("%-52s %12s\n", "path", "pictures/s");
        std::printf("%-52s %12.1f\n", "decoder channel (decode + NV12 block + sink)", n / td);
        std::printf("%-52s %12.1f\n", "ffmpeg -threads 1 -f null", n / tf);
        // Equal picture counts cancel, so this is the channel's rate over ffmpeg's: 2 s against
        // ffmpeg's 3 s gives 1.50.
        std::printf("%-52s %12.2f\n", "ratio channel / ffmpeg", tf / td);
        kzbench::printRow("video decoder channel rate", n / td, "ffmpeg -threads 1 decode", n / tf,
                          "pictures/s", "higher");
    });
}
